// Video players in saved pages; see video_player.h.
#include "parse/video_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "engine/get_rec.h"
#include "foundation/encodings.h"
#include "foundation/textconv.h"
#include "parse/html_walk.h"
#include "parse/page_marks.h"
#include "parse/parse_state.h"
#include "parse/parse_step.h"
#include "parse/tag_scan.h"
#include "parse/video_apply.h"
#include "parse/video_finder.h"
#include "parse/walk_helpers.h"
#include "store/project.h"

namespace tw {
namespace {

char Low(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

std::string Lowered(std::string_view S) {
    std::string R(S);
    for (char& C : R) C = Low(C);
    return R;
}

bool IsHttp(std::string_view S) { return S.starts_with("http://") || S.starts_with("https://"); }

// A rule chain's session number, never one of the short site markers.
bool IsRuleSession(std::string_view Marker) { return IsVideoSessionId(FirstLine(Marker)); }

// The lines of a CR LF list (empty lines dropped).
std::vector<std::string> Lines(std::string_view S) {
    std::vector<std::string> Out;
    std::size_t P = 0;
    while (P < S.size()) {
        std::size_t E = S.find_first_of("\r\n", P);
        if (E == std::string_view::npos) E = S.size();
        if (E > P) Out.emplace_back(S.substr(P, E - P));
        P = E + 1;
    }
    return Out;
}

// The digits (and a trailing "%") of an attribute value: nothing else of a hostile page reaches
// the new element.
std::string SizeNumber(std::string_view V) {
    std::size_t P = 0;
    while (P < V.size() && (V[P] == '"' || V[P] == '\'' || V[P] == ' ' || V[P] == '\\')) ++P;
    std::string D;
    while (P < V.size() && V[P] >= '0' && V[P] <= '9' && D.size() < 6) D.push_back(V[P++]);
    if (!D.empty() && P < V.size() && V[P] == '%') D.push_back('%');
    return D;
}

// The value after the first Name in Low (an attribute name: preceded by a blank, a quote or "<").
std::string AttrNumber(std::string_view Low, std::string_view Name) {
    std::size_t P = 0;
    while ((P = FindText(Low, Name, P)) != std::string_view::npos) {
        if (P > 0 && (Low[P - 1] == ' ' || Low[P - 1] == '\t' || Low[P - 1] == '\n' || Low[P - 1] == '\r' ||
                      Low[P - 1] == '"' || Low[P - 1] == '\''))
            return SizeNumber(Low.substr(P + Name.size()));
        P += Name.size();
    }
    return {};
}

std::string SizePair(const std::string& W, const std::string& H) {
    std::string S = " width=\"" + W + "\"";
    if (!H.empty()) S += " height=\"" + H + "\"";
    return S + " ";
}

std::string AttributeText(std::string_view S) {
    std::string R;
    for (char C : S) {
        if (C == '"') R += "&quot;";
        else if (C == '<') R += "%3C";
        else if (C == '>') R += "%3E";
        else if (static_cast<unsigned char>(C) >= 0x20) R.push_back(C);
    }
    return R;
}

std::size_t TextPosOffset(const ParseState& St) { return St.OffsetOf(St.TextPos); }

std::string_view Cased(const ParseState& St) { return {St.CasedText, St.TextLength()}; }
std::string_view Working(const ParseState& St) { return {St.LowText, St.TextLength()}; }

// The process's rule engine and site data, made on first use.
struct TVideoData {
    std::once_flag Once;
    std::string Folder;
    TVideoRuleEngine* Engine = nullptr;
};
TVideoData& Data() {
    static TVideoData D;
    return D;
}

std::string OsPath(std::string S) {
    std::replace(S.begin(), S.end(), '\\', '/');
    return S;
}

TVideoRuleEngine* Engine() {
    TVideoData& D = Data();
    if (D.Folder.empty()) return nullptr;
    std::call_once(D.Once, [&] {
        std::string Root = D.Folder;
        if (!Root.empty() && Root.back() != '\\' && Root.back() != '/') Root += '\\';
        std::ifstream In(OsPath(Root + "video-sites.txt"), std::ios::binary);
        if (In) {
            std::string Text(64u << 10, '\0');
            In.read(Text.data(), static_cast<std::streamsize>(Text.size()));
            Text.resize(static_cast<std::size_t>(In.gcount()));
            SetVideoSites(ParseVideoSites(Text));
        }
        D.Engine = &VideoRuleEngineOnce(OsPath(Root + "rules"));
    });
    return D.Engine;
}

// The element [Start, End) of the page is replaced by the video element for Src, the rest of
// it blanked, with the size from the element or the given text.
bool ReplaceWithVideo(ParseState& St, std::size_t Start, std::size_t End, std::string_view Src, std::string_view Size,
                      bool UseMaxWidth, bool KeepGivenSize) {
    return ReplaceVideoEmbeds(St, Start, End, Src, Size, UseMaxWidth, KeepGivenSize);
}

// The embedded players of configured video-hosting services (an iframe of one, a player script
// of another), each queued and replaced.
void EmbeddedPlayers(ParseState& St, const TVideoSites& Sites) {
    struct TRow {
        std::string_view Open, Close, AltClose;
        std::string Marker;
        const char* Queue;
    };
    std::vector<TRow> Rows;
    if (!Sites.ScriptPlayerPath.empty()) Rows.push_back({"<script ", "</script>", "", Lowered(Sites.ScriptPlayerPath), "3"});
    if (!Sites.IFramePlayerPrefix.empty())
        Rows.push_back({"<iframe", "</iframe>", "<\\/iframe>", "src=\"" + Lowered(Sites.IFramePlayerPrefix), "2"});
    for (const TRow& R : Rows) {
        std::size_t From = TextPosOffset(St);
        for (int N = 0; N < kMaxEmbeddedPlayers; ++N) {
            const auto E = FindElementWithAnyMarker(Working(St), From, R.Open, R.Close, St.TextLength(),
                                                    {std::string_view(R.Marker)}, R.AltClose);
            if (!E) break;
            const std::string_view C = Cased(St);
            std::string Url;
            if (R.Queue[0] == '3') {
                const std::size_t Q1 = C.rfind('"', E->Marker);
                const std::size_t Q2 = C.find('"', E->Marker);
                if (Q1 != std::string_view::npos && Q1 >= E->Open && Q2 != std::string_view::npos && Q2 < E->End)
                    Url = std::string(C.substr(Q1 + 1, Q2 - Q1 - 1));
            } else {
                const std::size_t From5 = E->Marker + 5;
                const std::size_t Q = C.find('"', From5);
                if (Q != std::string_view::npos && Q < E->End) Url = std::string(C.substr(From5, Q - From5));
            }
            for (std::size_t A; (A = Url.find("&amp;")) != std::string::npos;) Url.replace(A, 5, "&");
            std::size_t Next = E->End;
            if (IsHttp(Url) && Url.size() <= kMaxVideoUrl) {
                const std::string Queued = ExtractVideoInfoLinks(Url, St.ParsedRec->URL, Sites);
                QueueVideoDownload(St, Queued, R.Queue);
                const std::size_t Before = St.TextLength();
                if (ReplaceWithVideo(St, E->Open, E->End, Queued, "", false, false))
                    Next = E->End + St.TextLength() - Before;
            }
            From = std::min(Next, St.TextLength());
        }
    }
}

// The players of the video site embedded in the page (iframes, video elements, objects and
// embeds naming its embed or player path): each video id is looked up under the site's watch-page
// address, and a player whose video is found is queued and replaced.
void EmbeddedSitePlayers(ParseState& St, const TVideoSites& Sites, TVideoRuleEngine* Rules) {
    if (Sites.VideoSiteHost.empty() || Sites.VideoSiteWatchHost.empty()) return;
    const std::string H = Lowered(Sites.VideoSiteHost);
    const std::string E = Lowered(Sites.VideoSiteEmbedPath), P = Lowered(Sites.VideoSitePlayerPath);
    struct TRow {
        std::string_view Open, Close, AltClose;
        std::vector<std::string> Markers;
        std::string_view IdEnds;
    };
    std::vector<TRow> Rows;
    if (!E.empty()) {
        Rows.push_back({"<iframe", "</iframe>", "<\\/iframe>", {"http://" + H + E, "https://" + H + E, "//" + H + E}, "\"?"});
        // A video element ends at "/>", or at its end tag when that comes first.
        Rows.push_back({"<video", "</video>", "/>", {"http://" + H + E, "https://" + H + E}, "\"?"});
    }
    if (!P.empty()) {
        Rows.push_back({"<object ", "</object>", "<\\/object>",
                        {"src=\"http://" + H + P, "src=\"https://" + H + P, "data=\"http://" + H + P,
                         "data=\"https://" + H + P},
                        "\"?"});
        Rows.push_back({"<embed ", ">", ">",
                        {"src=\"http://" + H + P, "src=http://" + H + P, "src='http://" + H + P}, "?&"});
    }
    for (const TRow& R : Rows) {
        std::vector<std::string_view> Markers(R.Markers.begin(), R.Markers.end());
        std::size_t From = TextPosOffset(St);
        for (int N = 0; N < kMaxEmbeddedPlayers && From < St.TextLength(); ++N) {
            const auto El = FindElementWithAnyMarker(Working(St), From, R.Open, R.Close, St.TextLength(), Markers, R.AltClose);
            if (!El) break;
            From = El->End;
            // The video id: after the marker up to the row's end characters (a quote or a query).
            const std::string_view W = Working(St);
            std::size_t IdAt = El->Marker;
            for (std::string_view M : Markers)
                if (W.substr(El->Marker, M.size()) == M) {
                    IdAt = El->Marker + M.size();
                    break;
                }
            std::size_t IdEnd = IdAt;
            while (IdEnd < El->End && R.IdEnds.find(W[IdEnd]) == std::string_view::npos && W[IdEnd] != '"' &&
                   W[IdEnd] != '\'' && W[IdEnd] != ' ' && W[IdEnd] != '>')
                ++IdEnd;
            const std::string Id(Cased(St).substr(IdAt, IdEnd - IdAt));
            if (Id.empty() || Id.size() > 256) continue;
            const std::string Watch = "http://" + Sites.VideoSiteWatchHost + "/watch?v=" + Id + "&feature=feedrec_grec_index";
            const std::size_t PosOff = TextPosOffset(St);
            const TVideoFind F =
                FindVideoDownloadUrl(Cased(St).substr(PosOff), Watch, "", Sites, Rules, Working(St).substr(PosOff));
            std::string Media = FirstLine(F.DownloadUrl);
            if (!Media.empty() && !IsHttp(Media)) Media = Base64DecodeLoose(Media);
            if (!IsHttp(Media) || Media.size() > kMaxVideoUrl) continue;
            const std::string Queued = ExtractVideoInfoLinks(Media, St.ParsedRec->URL, Sites);
            QueueVideoDownload(St, Queued, F.Marker);
            const std::size_t Before = St.TextLength();
            if (ReplaceVideoEmbeds(St, El->Open, El->End, Queued, "", false, false))
                From = El->End + St.TextLength() - Before;
        }
    }
}

// The video site's own pages: the URL's host is its host or one of its subdomains.
bool IsVideoSitePage(std::string_view Url, const TVideoSites& Sites) {
    if (Sites.VideoSiteHost.empty()) return false;
    std::string Host = Lowered(SplitUrlHost(Url).Host);
    if (const std::size_t At = Host.rfind('@'); At != std::string::npos) Host.erase(0, At + 1);
    if (const std::size_t Colon = Host.find(':'); Colon != std::string::npos) Host.resize(Colon);
    const std::string Site = Lowered(Sites.VideoSiteHost);
    return Host == Site || (Host.size() > Site.size() && Host.ends_with("." + Site));
}

// The player of a page whose video list is known: the element the finder named, else the
// generic player (the hidden video_player div, else the first object, up to the end of the
// next script).
void ReplacePagePlayer(ParseState& St, const TVideoFind& F, const std::string& V, std::size_t PosOff,
                       const TVideoSites& Sites) {
    if (V.empty()) return;
    if (F.ElementStart >= 1 && F.ElementEnd >= 1 && F.ElementEnd > F.ElementStart) {
        const std::size_t S = PosOff + static_cast<std::size_t>(F.ElementStart - 1);
        const std::size_t E = PosOff + static_cast<std::size_t>(F.ElementEnd - 1);
        if (E <= St.TextLength())
            ReplaceWithVideo(St, S, E, V, " width=\"600\" height=\"480\"", false, false);
        return;
    }
    const std::string_view W = Working(St);
    const std::string& Url = St.ParsedRec->URL;
    const auto UrlHas = [&](const std::string& Host) { return !Host.empty() && Lowered(Url).find(Lowered(Host)) != std::string::npos; };
    // Pages of the news site: from the link that opens the player to the end of its script.
    if (UrlHas(Sites.NewsSiteHost)) {
        const std::size_t Click = W.find("onclick=\"s_objectid='/video/?", PosOff);
        if (Click == std::string_view::npos) return;
        const std::size_t A = W.rfind("<a", Click);
        const std::size_t Close = W.find("</script>", Click);
        if (A == std::string_view::npos || A < PosOff || Close == std::string_view::npos) return;
        ReplaceWithVideo(St, A, Close + 9, V, " width=\"640\" height=\"360\"", false, false);
        return;
    }
    // Pages of the video-hosting service: the object (with the div around it).
    if (!Sites.HostingPagePrefix.empty() && Url.starts_with(Sites.HostingPagePrefix)) {
        const std::size_t Obj = W.find("<object", PosOff);
        if (Obj == std::string_view::npos) return;
        const std::size_t Div = W.rfind("<div ", Obj);
        const std::size_t Start = Div != std::string_view::npos && Div >= PosOff ? Div : Obj;
        const std::size_t Close = W.find("</object>", Obj);
        if (Close != std::string_view::npos) ReplaceWithVideo(St, Start, Close + 9, V, "", false, false);
        return;
    }
    // Player pages of the service: the last script is the player, and the page's scripts no
    // longer find the old player element.
    if ((!Sites.HostingPlayerPrefix1.empty() && Url.starts_with(Sites.HostingPlayerPrefix1)) ||
        (!Sites.HostingPlayerPrefix2.empty() && Url.starts_with(Sites.HostingPlayerPrefix2))) {
        const std::size_t Script = W.rfind("<script>");
        if (Script == std::string_view::npos || Script < PosOff) return;
        const std::size_t Close = W.find("</script>", Script);
        if (Close == std::string_view::npos) return;
        if (!ReplaceWithVideo(St, Script, Close + 9, V, " width=100% height=100% ", false, true)) return;
        const std::string_view After = Working(St);
        if (const std::size_t C = After.rfind(" class=player"); C != std::string_view::npos && C >= PosOff)
            St.EditBoth(C + 7, "a", "a");
        if (const std::size_t I = After.rfind(" id=player"); I != std::string_view::npos && I >= PosOff)
            St.EditBoth(I + 4, "a", "a");
        return;
    }
    // Watch pages of the video site: the player of the page's layout, with its old area commented out.
    if (IsVideoSitePage(Url, Sites)) {
        ReplaceWatchPagePlayer(St, V);
        return;
    }
    // The two sites whose player is a div: from it to where the area under the player begins.
    if (UrlHas(Sites.PlayerDivSite1) || UrlHas(Sites.PlayerDivSite2)) {
        std::size_t Start = W.find("<div id='playerswf'", PosOff);
        if (Start == std::string_view::npos) Start = W.find("<div id=\"player\"", PosOff);
        if (Start == std::string_view::npos) Start = W.find("<embed ", PosOff);
        if (Start == std::string_view::npos) return;
        std::size_t End = W.find("<div class=\"under-player-container", Start + 1);
        if (End == std::string_view::npos) {
            const std::size_t Div = W.find("</div>", Start);
            if (Div == std::string_view::npos) return;
            End = Div + 6;
        }
        ReplacePageElement(St, Start, End, VideoElementMarkup(V, ""));
        return;
    }
    // A video of the service's domain: its player object (with the div around it).
    if (!Sites.HostingDomain.empty() && !Sites.HostingObjectName.empty() &&
        Lowered(V).find(Lowered(Sites.HostingDomain) + "/") != std::string::npos) {
        const std::string_view C = Cased(St);
        const std::size_t Obj = C.find("<object id=\"" + Sites.HostingObjectName, PosOff);
        if (Obj == std::string_view::npos) return;
        const std::size_t Div = W.rfind("<div ", Obj);
        const std::size_t Start = Div != std::string_view::npos && Div >= PosOff ? Div : Obj;
        const std::size_t ObjEnd = W.find("</object>", Obj);
        if (ObjEnd == std::string_view::npos) return;
        const std::size_t DivEnd = W.find("</div>", ObjEnd);
        const std::size_t End = DivEnd != std::string_view::npos ? DivEnd + 6 : ObjEnd + 9;
        ReplacePageElement(St, Start, End, VideoElementMarkup(V, ""));
        return;
    }
    if (!Sites.GenericPlayerExcluded.empty() && Lowered(Url).find(Lowered(Sites.GenericPlayerExcluded)) != std::string::npos)
        return;
    const auto Range = GenericPlayerRange(W, PosOff);
    if (!Range) return;
    const auto [Start, End] = *Range;
    const std::string Size = VideoSizeText(W.substr(Start, End - Start), "", false, false, {});
    ReplacePageElement(St, Start, End, VideoElementMarkup(V, Size));
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> GenericPlayerRange(std::string_view W, std::size_t From) {
    std::size_t Start = std::string_view::npos;
    const std::size_t Div = W.find("id=\"video_player\"", From);
    if (Div != std::string_view::npos) {
        const std::size_t Open = W.rfind("<div", Div);
        if (Open != std::string_view::npos && Open >= From && W.substr(Open, Div - Open).find("display:none") != std::string_view::npos)
            Start = Open;
    }
    if (Start == std::string_view::npos) Start = W.find("<object", From);
    if (Start == std::string_view::npos) return std::nullopt;
    // The player's script follows its object closely; a script further on is the page's own,
    // and the player then ends with its object (the page between them stays).
    const std::size_t Close = W.find("</script>", Start);
    const std::size_t ObjectEnd = W.find("</object>", Start);
    if (Close != std::string_view::npos &&
        (ObjectEnd == std::string_view::npos || ObjectEnd > Close || W.find("<script", ObjectEnd) <= ObjectEnd + 9 + kMaxPlayerGap))
        return std::make_pair(Start, Close + 9);
    if (ObjectEnd != std::string_view::npos) return std::make_pair(Start, ObjectEnd + 9);
    return std::nullopt;
}

std::string ExtractVideoInfoLinks(std::string_view Url, std::string_view PageUrl, const TVideoSites& Sites) {
    std::string U = FirstLine(Url);
    if (Sites.VideoInfoHost.empty()) return U;
    const TUrlHostParts P = SplitUrlHost(U);
    if (Lowered(P.Host) != Lowered(Sites.VideoInfoHost) || U.find("get_video_info?") == std::string::npos) return U;
    if (Lowered(SplitUrlHost(PageUrl).Host) == Lowered(Sites.VideoInfoHost)) return U;
    return U + "&eurl=" + PercentEscapeSpecials(PageUrl);
}

std::optional<TFoundElement> FindElementWithAnyMarker(std::string_view T, std::size_t From, std::string_view Open,
                                                      std::string_view Close, std::size_t Limit,
                                                      const std::vector<std::string_view>& Markers,
                                                      std::string_view AltClose) {
    Limit = std::min(Limit, T.size());
    while (From < Limit) {
        const std::size_t O = T.find(Open, From);
        if (O == std::string_view::npos || O >= Limit) return std::nullopt;
        std::size_t C = T.find(Close, O + Open.size());
        std::size_t CloseLen = Close.size();
        if (!AltClose.empty()) {
            const std::size_t A = T.find(AltClose, O + Open.size());
            if (A < C) {
                C = A;
                CloseLen = AltClose.size();
            }
        }
        if (C == std::string_view::npos) return std::nullopt;
        const std::string_view Inside = T.substr(O, C - O);
        for (std::string_view M : Markers) {
            if (M.empty()) continue;
            const std::size_t At = Inside.find(M);
            if (At != std::string_view::npos) return TFoundElement{O, O + At, C + CloseLen};
        }
        From = C + CloseLen;
    }
    return std::nullopt;
}

std::string VideoSizeText(std::string_view Element, std::string_view SizeText, bool UseMaxWidth, bool KeepGivenSize,
                          std::string_view PageFromPos) {
    if (KeepGivenSize) return std::string(SizeText);
    const std::string L = Lowered(Element);
    std::string W = AttrNumber(L, "width="), H = AttrNumber(L, "height=");
    if (!W.empty() && !H.empty()) return SizePair(W, H);
    const bool Player = L.starts_with("<object") || L.starts_with("<embed") || L.starts_with("<iframe");
    if (!SizeText.empty() || !Player) {
        const std::size_t Ws = L.find("width: "), Hs = L.find("height: ");
        if (Ws != std::string::npos && Hs != std::string::npos) {
            W = SizeNumber(std::string_view(L).substr(Ws + 7));
            H = SizeNumber(std::string_view(L).substr(Hs + 8));
            if (!W.empty() && !H.empty()) return SizePair(W, H);
        }
    }
    if (UseMaxWidth) {
        const std::string P = Lowered(PageFromPos.substr(0, std::min<std::size_t>(PageFromPos.size(), 4u << 20)));
        const std::size_t M = P.find("(max-width: ");
        if (M != std::string::npos) {
            const std::string Num = SizeNumber(std::string_view(P).substr(M + 12));
            const std::size_t Px = P.find("px", M + 12);
            if (!Num.empty() && Num.back() != '%' && Px != std::string::npos && Px <= M + 12 + 10) {
                const long Wn = std::stol(Num);
                return SizePair(Num, Wn > 0 ? std::to_string(std::lround(static_cast<double>(Wn) / 1.65)) : "");
            }
        }
    }
    if (SizeText.empty()) return {};
    std::string S(SizeText);
    while (!S.empty() && S.front() == ' ') S.erase(S.begin());
    while (!S.empty() && S.back() == ' ') S.pop_back();
    return S.empty() ? S : " " + S + " ";
}

std::string VideoElementMarkup(std::string_view Src, std::string_view SizeText) {
    // An explicit end tag: "<video ... />" would take the rest of the page in as its fallback.
    std::string M = "<video src=\"" + AttributeText(Src) + "\" controls=\"controls\"";
    if (SizeText.empty()) M += " ";
    else M += SizeText;
    M += "></video>";
    return M;
}

bool ReplacePageElement(ParseState& St, std::size_t Start, std::size_t End, std::string_view Markup) {
    if (!St.LowText || !St.CasedText || !St.TextPos) return false;
    const std::size_t Len = St.TextLength();
    if (Start < TextPosOffset(St) || End > Len || Start > End) return false;
    const std::size_t Old = End - Start;
    if (Markup.size() > Old) {
        const std::size_t Extra = Markup.size() - Old;
        const std::size_t Cap = std::min(St.LowCap, St.CasedCap);
        if (Cap == 0 || Len + 1 + Extra > Cap) return false;  // does not fit: the page stays as it is
        std::memmove(St.LowText + End + Extra, St.LowText + End, Len - End + 1);
        std::memmove(St.CasedText + End + Extra, St.CasedText + End, Len - End + 1);
        St.TextEnd += Extra;
    }
    const std::size_t Span = std::max(Old, Markup.size());
    std::string Cased(Markup);
    Cased.resize(Span, ' ');
    St.EditBoth(Start, Lowered(Cased), Cased);
    return true;
}

bool ReplaceVideoEmbeds(ParseState& St, std::size_t Start, std::size_t End, std::string_view Src,
                        std::string_view SizeText, bool UseMaxWidth, bool KeepGivenSize) {
    if (!St.CasedText || End > St.TextLength() || Start > End) return false;
    const std::string_view C = Cased(St);
    const std::string Size =
        VideoSizeText(C.substr(Start, End - Start), SizeText, UseMaxWidth, KeepGivenSize, C.substr(TextPosOffset(St)));
    return ReplacePageElement(St, Start, End, VideoElementMarkup(Src, Size));
}

// ---- Watch pages of the video site -------------------------------------------------------------

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f'; }

// The value of the first attribute Name of a start tag (lower-cased text, "<" to ">"), or
// nothing. Quoted values run to their closing quote, others to a blank or the tag's end.
std::optional<std::string_view> TagAttribute(std::string_view Tag, std::string_view Name) {
    for (std::size_t P = Tag.find(Name); P != kNone; P = Tag.find(Name, P + 1)) {
        if (P == 0 || !IsBlank(Tag[P - 1])) continue;
        std::size_t V = P + Name.size();
        while (V < Tag.size() && IsBlank(Tag[V])) ++V;
        if (V >= Tag.size() || Tag[V] != '=') continue;
        ++V;
        while (V < Tag.size() && IsBlank(Tag[V])) ++V;
        if (V >= Tag.size()) return std::string_view();
        if (Tag[V] == '"' || Tag[V] == '\'') {
            const std::size_t Q = Tag.find(Tag[V], V + 1);
            const std::size_t E = Q == kNone ? Tag.size() - 1 : Q;
            return Tag.substr(V + 1, E - V - 1);
        }
        std::size_t E = V;
        while (E < Tag.size() && !IsBlank(Tag[E]) && Tag[E] != '>') ++E;
        return Tag.substr(V, E - V);
    }
    return std::nullopt;
}

bool TagIdIs(std::string_view Tag, std::string_view Id) { return TagAttribute(Tag, "id") == Id; }

// One of the blank-separated words of the tag's class attribute is Name.
bool TagHasClass(std::string_view Tag, std::string_view Name) {
    const auto V = TagAttribute(Tag, "class");
    if (!V) return false;
    std::size_t P = 0;
    while (P < V->size()) {
        while (P < V->size() && IsBlank((*V)[P])) ++P;
        std::size_t E = P;
        while (E < V->size() && !IsBlank((*V)[E])) ++E;
        if (E > P && V->substr(P, E - P) == Name) return true;
        P = E;
    }
    return false;
}

// A start tag: its "<" and one past its ">".
struct TTagSpan {
    std::size_t Start = kNone, End = kNone;
    explicit operator bool() const { return Start != kNone; }
};

// The first start tag named Name (any element when empty) that begins in [From, Limit) and
// satisfies Want. Every tag is read once, so the search is linear in the text it passes.
template <class Pred>
TTagSpan FindTag(std::string_view W, std::size_t From, std::size_t Limit, std::string_view Name, Pred Want) {
    Limit = std::min(Limit, W.size());
    std::size_t P = From;
    while (P < Limit) {
        const std::size_t L = W.find('<', P);
        if (L == kNone || L >= Limit) break;
        const std::size_t After = L + 1 + Name.size();
        const bool Named = Name.empty() ? (L + 1 < W.size() && W[L + 1] >= 'a' && W[L + 1] <= 'z')
                                        : (W.substr(L + 1, Name.size()) == Name && After < W.size() &&
                                           (IsBlank(W[After]) || W[After] == '>' || W[After] == '/'));
        if (!Named) {
            P = L + 1;
            continue;
        }
        const std::size_t G = W.find('>', L);
        if (G == kNone) break;  // an unterminated tag ends the search
        if (Want(W.substr(L, G + 1 - L))) return {L, G + 1};
        P = G + 1;
    }
    return {};
}

TTagSpan DivWithId(std::string_view W, std::size_t From, std::size_t Limit, std::string_view Id) {
    return FindTag(W, From, Limit, "div", [&](std::string_view T) { return TagIdIs(T, Id); });
}

// The last such div that begins before Limit.
TTagSpan LastDivWithId(std::string_view W, std::size_t From, std::size_t Limit, std::string_view Id) {
    TTagSpan Last;
    for (TTagSpan T; (T = DivWithId(W, From, Limit, Id)); From = T.End) Last = T;
    return Last;
}

// How a watch page lays out its player, by the marker that found it.
enum class TWatchLayout { ScriptPlayer, ObjectPlayer, VideoContainer, PlayerApi, InsertAfterMarker };

struct TWatchMarker {
    TWatchLayout Layout = TWatchLayout::ScriptPlayer;
    std::size_t At = 0;      // the marker (the tag's "<" for an element marker)
    std::size_t TagEnd = 0;  // one past the marker tag's ">" (element markers)
};

constexpr std::string_view kSwfScriptMarker = "var swfhtml = (isie) ? \"<object";

// The first of the layout markers, in their order, found in the page from From.
std::optional<TWatchMarker> FindWatchMarker(std::string_view W, std::size_t From) {
    const std::size_t N = W.size();
    if (const std::size_t P = W.find(kSwfScriptMarker, From); P != kNone)
        return TWatchMarker{TWatchLayout::ScriptPlayer, P, P + kSwfScriptMarker.size()};
    const auto Tagged = [](TWatchLayout L, TTagSpan T) { return TWatchMarker{L, T.Start, T.End}; };
    if (auto T = FindTag(W, From, N, "", [](std::string_view Tag) { return TagIdIs(Tag, "movie_player"); }))
        return Tagged(TWatchLayout::ObjectPlayer, T);
    if (auto T = FindTag(W, From, N, "div", [](std::string_view Tag) {
            return TagIdIs(Tag, "watch-player") && TagHasClass(Tag, "flash-player");
        }))
        return Tagged(TWatchLayout::ScriptPlayer, T);
    if (auto T = DivWithId(W, From, N, "watch7-video")) return Tagged(TWatchLayout::VideoContainer, T);
    if (auto T = DivWithId(W, From, N, "info-container")) return Tagged(TWatchLayout::InsertAfterMarker, T);
    if (auto T = DivWithId(W, From, N, "theater-background")) return Tagged(TWatchLayout::InsertAfterMarker, T);
    if (auto T = FindTag(W, From, N, "div", [](std::string_view Tag) {
            return TagHasClass(Tag, "player-api") || TagIdIs(Tag, "player-api");
        }))
        return Tagged(TWatchLayout::PlayerApi, T);
    return std::nullopt;
}

using TRange = std::pair<std::size_t, std::size_t>;  // [first, second)

// The area of the old player and its browser notice: from the staged-player div before the
// marker to the script that holds the upgrade notice's function, else the upgrade box up to and
// with its "</button></div>".
std::optional<TRange> StagedPlayerArea(std::string_view W, std::size_t From, std::size_t Marker) {
    if (const TTagSpan Staged = LastDivWithId(W, From, Marker, "staged-player")) {
        const std::size_t F = W.find("function sendbrowserupgradegen", Staged.End);
        if (F != kNone) {
            const std::size_t S = W.rfind("<script", F);
            if (S != kNone && S >= Staged.End) return TRange{Staged.Start, S};
        }
    }
    if (const TTagSpan Box = DivWithId(W, From, W.size(), "browser-upgrade-outer-box")) {
        constexpr std::string_view End = "</button></div>";
        const std::size_t E = W.find(End, Box.End);
        if (E != kNone) return TRange{Box.Start, E + End.size()};
    }
    return std::nullopt;
}

// The element [first, second) to replace and the area to comment out, by the marker's layout.
// No element: the page stays as it is.
struct TWatchPlan {
    std::optional<TRange> Element, Area;
    std::size_t MoleMark = kNone;  // where the player-mole container's tag gets its "-"
};

TWatchPlan PlanWatchPage(std::string_view W, std::size_t From, const TWatchMarker& M) {
    TWatchPlan Plan;
    switch (M.Layout) {
    case TWatchLayout::ScriptPlayer: {
        Plan.Area = StagedPlayerArea(W, From, M.At);
        const std::size_t S = W.rfind("<script>", M.At);
        const std::size_t E = W.find("</script>", M.At);
        if (S != kNone && S >= From && E != kNone) Plan.Element = TRange{S, E + 9};
        break;
    }
    case TWatchLayout::ObjectPlayer: {
        Plan.Area = StagedPlayerArea(W, From, M.At);
        const std::size_t O = W.rfind("<object", M.At);
        const std::size_t OE = W.find("</object>", M.At);
        if (O != kNone && O >= From && OE != kNone) {
            Plan.Element = TRange{O, OE + 9};
            break;
        }
        const std::size_t Em = W.rfind("<embed", M.At);
        const std::size_t EE = W.find("</embed>", M.At);
        if (Em != kNone && Em >= From && EE != kNone) Plan.Element = TRange{Em, EE + 8};
        break;
    }
    case TWatchLayout::VideoContainer: {
        // The container's content, up to the second "</div>" before the main container.
        const TTagSpan Main = DivWithId(W, M.TagEnd, W.size(), "watch7-main-container");
        if (!Main) break;
        const std::size_t D1 = W.rfind("</div>", Main.Start - 1);
        if (D1 == kNone || D1 <= M.TagEnd) break;
        const std::size_t D2 = W.rfind("</div>", D1 - 1);
        if (D2 == kNone || D2 <= M.TagEnd) break;
        Plan.Element = Plan.Area = TRange{M.TagEnd, D2};
        break;
    }
    case TWatchLayout::PlayerApi: {
        if (const std::size_t D = W.find("</div>", M.TagEnd); D != kNone) Plan.Area = TRange{M.At, D + 6};
        const std::size_t S = W.find("<script>", M.At);
        if (S == kNone) break;
        const std::size_t E = W.find("<div ", S + 100);
        if (E == kNone) break;
        Plan.Element = TRange{S, E};
        if (const TTagSpan Mole = DivWithId(W, From, W.size(), "player-mole-container")) Plan.MoleMark = Mole.Start + 1;
        break;
    }
    case TWatchLayout::InsertAfterMarker:
        Plan.Element = TRange{M.TagEnd, M.TagEnd};
        break;
    }
    return Plan;
}

// Whether the element and the area share text (an empty element: lies inside the area).
bool Overlaps(const TRange& Area, const TRange& Element) {
    if (Element.first == Element.second) return Area.first < Element.first && Element.first < Area.second;
    return std::max(Area.first, Element.first) < std::min(Area.second, Element.second);
}

// Same-length edits of both copies that can be taken back.
class TEditLog {
public:
    explicit TEditLog(ParseState& St) : St_(St) {}
    void Write(std::size_t At, std::string_view Bytes) {
        Saved_.push_back({At, std::string(St_.LowText + At, Bytes.size()), std::string(St_.CasedText + At, Bytes.size())});
        St_.EditBoth(At, Bytes, Bytes);
    }
    void Undo() {
        for (auto It = Saved_.rbegin(); It != Saved_.rend(); ++It) St_.EditBoth(It->At, It->Low, It->Cased);
        Saved_.clear();
    }

private:
    struct TSaved {
        std::size_t At;
        std::string Low, Cased;
    };
    ParseState& St_;
    std::vector<TSaved> Saved_;
};

}  // namespace

bool ReplaceWatchPagePlayer(ParseState& St, std::string_view Src) {
    if (!St.LowText || !St.CasedText || !St.TextPos) return false;
    const std::size_t From = TextPosOffset(St);
    const std::string_view W = Working(St);
    const auto M = FindWatchMarker(W, From);
    if (!M) return false;
    const TWatchPlan Plan = PlanWatchPage(W, From, *M);
    if (!Plan.Element) return false;
    const TRange El = *Plan.Element;
    TEditLog Log(St);
    // The old container no longer reads as an element, so the page's scripts do not find it.
    if (Plan.MoleMark != kNone && !(El.first <= Plan.MoleMark && Plan.MoleMark < El.second)) Log.Write(Plan.MoleMark, "-");
    // The area becomes a comment: "!--" over its first tag's name, "-->" over its last three
    // characters. Not when the new element would sit inside it or would cut one of its marks.
    if (Plan.Area && !Overlaps(*Plan.Area, El)) {
        const auto [A, B] = *Plan.Area;
        const std::size_t Tag = W.find('<', A);
        if (Tag != kNone && Tag + 7 <= B) {
            Log.Write(Tag + 1, "!--");
            Log.Write(B - 3, "-->");
        }
    }
    if (!ReplaceVideoEmbeds(St, El.first, El.second, Src, "", true, false)) {
        Log.Undo();
        return false;
    }
    return true;
}

// Blanks over [From, To) of both copies.
static void Blank(ParseState& St, std::size_t From, std::size_t To) {
    const std::string B(To - From, ' ');
    St.EditBoth(From, B, B);
}

static void ImagePostVideo(ParseState& St, std::size_t PosOff) {
    const std::string_view C = Cased(St);
    const std::size_t Video = C.find("<video ", PosOff);
    if (Video == std::string_view::npos) return;
    const std::size_t Gt = C.find('>', Video);
    if (Gt == std::string_view::npos) return;
    const std::size_t Class = Working(St).substr(0, Gt).find(" class=", Video);
    if (Class != std::string_view::npos) {
        const std::size_t From = Class + 7;
        std::size_t To = std::min(C.find_first_of(" \t\r\n>", From), Gt);
        // A quoted value goes whole, quotes and all, so no stray text is left in the tag.
        if (From < Gt && (C[From] == '"' || C[From] == '\'')) To = std::min(C.find(C[From], From + 1), Gt - 1) + 1;
        Blank(St, From, To);
        // "autoplay " only where it fits the value it replaces.
        if (To - From >= 9) St.EditBoth(From, "autoplay ", "autoplay ");
    }
    for (std::string_view Tag : {std::string_view("<img "), std::string_view("<a ")}) {
        const std::string_view W = Working(St);
        const std::size_t P = W.find(Tag, Gt);
        if (P == std::string_view::npos) continue;
        const std::size_t E = W.find('>', P);
        if (E != std::string_view::npos) Blank(St, P, E + 1);
    }
}

void QueueVideoDownload(ParseState& St, const std::string& Url, std::string_view Marker, bool TakePageName) {
    if (!St.ParsedRec || Url.empty()) return;
    TGetRecPtr R(new TGetRec());
    R->URL = Url;
    R->Project = St.ParsedRec->Project;
    R->Referer = St.ParsedRec->URL;
    const std::string First = FirstLine(Marker);
    if (!First.empty()) R->Work().VideoRule = First;
    if (TakePageName && !St.ParsedRec->FName.empty()) {
        // As the media of a video page: the page's own file, at the page's depth.
        R->Work().PresetName = St.ParsedRec->FName;
        R->PresetDepth = St.ParsedRec->Depth - (Lowered(St.PageLocalPath).find("\\%&ovr") != std::string::npos ? 1 : 0);
        R->KeepLocalName = true;
    }
    const int SavedTag = St.CurTag;
    const TLinkKind SavedKind = St.CurKind;
    const int Video = FindTagIndex("<video", St);
    if (Video >= 0) SelectTag(St, Video);
    St.CurKind = TLinkKind::lkMedia;
    HandFoundLink(St, std::move(R));
    if (SavedTag >= 0) SelectTag(St, SavedTag);
    St.CurTag = SavedTag;
    St.CurKind = SavedKind;
}

void VideoPlayerSubstitution(ParseState& St) {
    if (!St.ParsedRec || !St.ParsedRec->Project || St.ParsedRec->Project->SkipVideoBlocks) return;
    if (!St.LowText || !St.CasedText || !St.TextPos) return;
    // "<amp-video" reads as a video element (same length).
    // The page's marks tell where the first stands (or that none does).
    const std::size_t AmpFrom = TextPosOffset(St);
    const std::optional<std::size_t> Amp = KnownMarkPlace(St, TPageMark::AmpVideo, AmpFrom);
    for (std::size_t P = Amp ? *Amp : FindText(Working(St), "<amp-video", AmpFrom); P != std::string_view::npos;
         P = FindText(Working(St), "<amp-video", P + 10))
        St.EditBoth(P, "<video    ", "<video    ");

    TVideoRuleEngine* Rules = Engine();  // the first use loads the rules and the site data
    const std::shared_ptr<const TVideoSites> Loaded = CurrentVideoSites();
    const std::size_t PosOff = TextPosOffset(St);
    // Post pages of the image-sharing site: the video plays by itself without its class, and
    // the still image and link after it go.
    if (!Loaded->ImagePostPrefix.empty() && St.ParsedRec->URL.find(Loaded->ImagePostPrefix) != std::string::npos)
        ImagePostVideo(St, PosOff);
    const std::string_view Page = Cased(St).substr(PosOff);
    // A page that came back for a video record has been through the finder and its rules already
    // (with its session, when it carries one): the rules do not start a second chain here.
    const bool Marked = IsVideoPageMark(St.ParsedRec->Ext().VideoRule);
    // The working text is the page lower-cased: the finder needs no copy of its own.
    std::optional<std::size_t> SwfAt = KnownMarkPlace(St, TPageMark::PlayerSwf, PosOff);
    if (SwfAt && *SwfAt != std::string_view::npos) *SwfAt -= PosOff;
    const TVideoFind F = FindVideoDownloadUrl(Page, St.ParsedRec->URL, "", *Loaded, Marked ? nullptr : Rules,
                                              Working(St).substr(PosOff), SwfAt);

    std::vector<std::string> List;
    for (std::string L : Lines(F.DownloadUrl)) {
        if (!IsHttp(L)) L = Base64DecodeLoose(L);
        if (IsHttp(L) && L.size() <= kMaxVideoUrl) List.push_back(std::move(L));
    }
    if (List.empty()) {
        EmbeddedPlayers(St, *Loaded);
        EmbeddedSitePlayers(St, *Loaded, Rules);
        return;
    }
    const std::vector<std::string> Markers = Lines(F.Marker);
    for (std::size_t I = 0; I < List.size(); ++I) {
        if (List[I].starts_with("http:///videoplayback?") || List[I].starts_with("http://videoplayback?")) continue;
        QueueVideoDownload(St, List[I], I < Markers.size() ? std::string_view(Markers[I]) : std::string_view());
    }
    const std::string& V = List.front();
    if (V.starts_with("http:///videoplayback?") || V.starts_with("http://videoplayback?")) return;
    ReplacePagePlayer(St, F, V, PosOff, *Loaded);
}

std::string VideoPageMediaUrl(ParseState& St, std::string_view Rule) {
    if (!St.ParsedRec || !St.LowText || !St.TextPos) return {};
    TVideoRuleEngine* Rules = Engine();
    const std::shared_ptr<const TVideoSites> Sites = CurrentVideoSites();
    const std::size_t PosOff = TextPosOffset(St);
    const char* Text = St.CasedText ? St.CasedText : St.LowText;
    const std::string_view Page(Text + PosOff, St.TextLength() - PosOff);
    const std::string_view LowPage = St.CasedText ? Working(St).substr(PosOff) : std::string_view();
    const TVideoFind F = FindVideoDownloadUrl(Page, St.ParsedRec->URL, Rule, *Sites, Rules, LowPage);
    const std::string First = FirstLine(F.DownloadUrl);
    if (!First.empty() && !IsHttp(First) && IsRuleSession(F.Marker)) {
        // A further step of the rule: its requests are queued with the session, so the chain
        // goes on when their pages arrive; this page itself yields no media. The first request
        // takes this page's local name, so the media at the chain's end replaces the file the
        // player's link points at (as it does after one further step).
        std::size_t P = 0;
        for (int N = 0; N < kMaxEmbeddedPlayers && P < F.DownloadUrl.size(); ++N) {
            std::size_t E = F.DownloadUrl.find_first_of("\r\n", P);
            if (E == std::string::npos) E = F.DownloadUrl.size();
            const std::string Line = F.DownloadUrl.substr(P, E - P);
            P = F.DownloadUrl.find_first_not_of("\r\n", E);
            if (P == std::string::npos) P = F.DownloadUrl.size();
            const std::string Url = IsHttp(Line) ? Line : Base64DecodeLoose(Line);
            if (IsHttp(Url) && Url.size() <= kMaxVideoUrl) QueueVideoDownload(St, Url, F.Marker, N == 0);
        }
        return {};
    }
    return First;
}

void InstallVideoPlayerStages(const std::string& DataFolder) {
    Data().Folder = DataFolder;
    std::shared_ptr<const TParseStages> Cur = CurrentParseStages();
    TParseStages S = Cur ? *Cur : TParseStages{};
    S.VideoPlayerSubstitution = VideoPlayerSubstitution;
    S.FindVideoDownloadUrl = VideoPageMediaUrl;
    SetParseStages(std::move(S));
}

}  // namespace tw
