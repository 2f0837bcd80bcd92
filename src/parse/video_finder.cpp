// The video page address finder; see video_finder.h.
#include "parse/video_finder.h"

#include <atomic>
#include <mutex>

#include "foundation/encodings.h"
#include "foundation/strsearch.h"
#include "parse/video_apply.h"

namespace tw {
namespace {

bool Has(std::string_view Hay, std::string_view Needle) {
    return !Needle.empty() && Hay.find(Needle) != std::string_view::npos;
}
bool Begins(std::string_view Hay, std::string_view Prefix) { return !Prefix.empty() && Hay.starts_with(Prefix); }

std::string_view CutAt(std::string_view S, std::string_view Mark) {
    const std::size_t P = S.find(Mark);
    return P == std::string_view::npos ? S : S.substr(0, P);
}

std::string Capped(std::string_view S) { return std::string(S.substr(0, kMaxVideoUrl)); }

// The JSON string value of Key ("key": "value"), up to its closing double quote.
std::string_view JsonValue(std::string_view Page, std::string_view Key) {
    const std::string Quoted = "\"" + std::string(Key) + "\"";
    std::size_t P = Page.find(Quoted);
    if (P == std::string_view::npos) return {};
    P += Quoted.size();
    while (P < Page.size() && (Page[P] == ' ' || Page[P] == ':' || Page[P] == '\t')) ++P;
    if (P >= Page.size() || Page[P] != '"') return {};
    ++P;
    const std::size_t E = Page.find('"', P);
    return Page.substr(P, (E == std::string_view::npos ? Page.size() : E) - P);
}

std::string WithoutBackslashes(std::string_view S) {
    std::string R;
    for (char C : S)
        if (C != '\\') R.push_back(C);
    return R;
}

// The quoted text around position At: from after the last double quote before it to the next.
std::string_view QuotedAround(std::string_view Page, std::size_t At) {
    const std::size_t Open = Page.rfind('"', At);
    const std::size_t From = Open == std::string_view::npos ? 0 : Open + 1;
    const std::size_t Close = Page.find('"', At);
    return Page.substr(From, (Close == std::string_view::npos ? Page.size() : Close) - From);
}

// Player site D's player address after "content=" and a double quote.
std::string SiteDPlayerOf(std::string_view Page, const TVideoSites& S) {
    const std::string Mark = "content=\"" + S.SiteDPlayerPrefix;
    const std::size_t P = Page.find(Mark);
    if (P == std::string_view::npos) return {};
    std::string_view V = Page.substr(P + 9);
    V = CutAt(CutAt(V, "\""), "?autoplay=");
    return Capped(V);
}

std::string SiteDPlayerPage(std::string_view Page, std::string_view Url, const TVideoSites& S) {
    std::size_t At = Page.find(".mp4\"");
    if (At == std::string_view::npos) At = Page.find(".mp4?");
    if (At != std::string_view::npos) return Capped(QuotedAround(Page, At));
    std::string_view Id = Url.substr(S.SiteDPlayerPrefix.size());
    if (!Id.empty() && Id[0] == '/') Id.remove_prefix(1);
    Id = CutAt(Id, "?");
    const std::string_view Time = CutAt(JsonValue(Page, "timestamp"), ",");
    const std::string_view Sig = JsonValue(Page, "signature");
    std::string_view TimeRaw = Time;
    if (TimeRaw.empty()) {
        // A numeric value: "timestamp":123,
        const std::size_t P = Page.find("\"timestamp\":");
        if (P != std::string_view::npos) TimeRaw = CutAt(CutAt(Page.substr(P + 12), ","), "}");
    }
    if (Id.empty() || TimeRaw.empty() || Sig.empty() || S.SiteDRedirect.empty()) return {};
    return Capped(S.SiteDRedirect + "clip_id=" + std::string(Id) + "&sig=" + std::string(Sig) + "&time=" +
                  std::string(TimeRaw));
}

// Step 8.1: a Flash player "/player.swf" in an object or a script. True when it decided.
bool FlashPlayer(std::string_view Page, std::string_view LowPage, TVideoFind& F) {
    const std::size_t Swf = LowPage.find("/player.swf\"");
    if (Swf == std::string_view::npos) return false;
    const std::size_t Lt = LowPage.rfind('<', Swf);
    if (Lt == std::string_view::npos) return false;
    std::string Url;
    std::string_view Close;
    if (LowPage.substr(Lt).starts_with("<object")) {
        const std::size_t Param = LowPage.find("<param name=\"flashvars\"", Lt);
        if (Param == std::string_view::npos) return false;
        const std::size_t Value = LowPage.find(" value=", Param);
        if (Value == std::string_view::npos) return false;
        const std::size_t File = LowPage.find("file=http://", Value);
        if (File == std::string_view::npos) return false;
        const std::size_t From = File + 5;
        const std::size_t E = Page.find('&', From);
        Url = Capped(Page.substr(From, (E == std::string_view::npos ? Page.size() : E) - From));
        Close = "</object>";
    } else if (LowPage.substr(Lt).starts_with("<script")) {
        const std::size_t File = LowPage.find("file: \"http://", Lt);
        if (File == std::string_view::npos) return false;
        const std::size_t From = File + 7;
        const std::size_t E = Page.find('"', From);
        Url = Capped(Page.substr(From, (E == std::string_view::npos ? Page.size() : E) - From));
        Close = "</script>";
    } else {
        return false;
    }
    const std::size_t End = LowPage.find(Close, Lt);
    if (Url.empty() || End == std::string_view::npos) return false;
    F.DownloadUrl = Url;
    F.ElementStart = static_cast<long>(Lt) + 1;
    F.ElementEnd = static_cast<long>(End + Close.size()) + 1;
    return true;
}

std::mutex SitesLock;
std::shared_ptr<const TVideoSites>& SitesSlot() {
    static std::shared_ptr<const TVideoSites> Slot = std::make_shared<TVideoSites>();
    return Slot;
}

}  // namespace

TVideoSites ParseVideoSites(std::string_view Text) {
    TVideoSites S;
    std::size_t P = 0;
    while (P < Text.size()) {
        std::size_t E = Text.find('\n', P);
        if (E == std::string_view::npos) E = Text.size();
        std::string_view L = Text.substr(P, E - P);
        P = E + 1;
        if (!L.empty() && L.back() == '\r') L.remove_suffix(1);
        if (L.empty() || L[0] == '#') continue;
        const std::size_t Eq = L.find('=');
        if (Eq == std::string_view::npos) continue;
        const std::string Key = LowerAscii(L.substr(0, Eq));
        const std::string V(L.substr(Eq + 1, kMaxVideoSiteValue));
        struct {
            const char* Name;
            std::string TVideoSites::*Field;
        } const Table[] = {
            {"playersitea", &TVideoSites::PlayerSiteA},
            {"sitebprefix", &TVideoSites::SiteBPrefix},
            {"sitecfragment", &TVideoSites::SiteCFragment},
            {"sitedwatchprefix", &TVideoSites::SiteDWatchPrefix},
            {"sitedplayerprefix", &TVideoSites::SiteDPlayerPrefix},
            {"sitedredirect", &TVideoSites::SiteDRedirect},
            {"sitefplayerprefix", &TVideoSites::SiteFPlayerPrefix},
            {"sitefdelivery", &TVideoSites::SiteFDelivery},
            {"siteflashplayer", &TVideoSites::SiteFFlashPlayer},
            {"scriptplayerpath", &TVideoSites::ScriptPlayerPath},
            {"iframeplayerprefix", &TVideoSites::IFramePlayerPrefix},
            {"videoinfohost", &TVideoSites::VideoInfoHost},
            {"videositehost", &TVideoSites::VideoSiteHost},
            {"videositeembedpath", &TVideoSites::VideoSiteEmbedPath},
            {"videositeplayerpath", &TVideoSites::VideoSitePlayerPath},
            {"videositewatchhost", &TVideoSites::VideoSiteWatchHost},
            {"hostingpageprefix", &TVideoSites::HostingPagePrefix},
            {"hostingplayerprefix1", &TVideoSites::HostingPlayerPrefix1},
            {"hostingplayerprefix2", &TVideoSites::HostingPlayerPrefix2},
            {"hostingdomain", &TVideoSites::HostingDomain},
            {"hostingobjectname", &TVideoSites::HostingObjectName},
        };
        for (const auto& T : Table)
            if (Key == T.Name) S.*(T.Field) = V;
    }
    return S;
}

void SetVideoSites(TVideoSites Sites) {
    auto Next = std::make_shared<const TVideoSites>(std::move(Sites));
    std::lock_guard<std::mutex> G(SitesLock);
    SitesSlot() = std::move(Next);
}

std::shared_ptr<const TVideoSites> CurrentVideoSites() {
    std::lock_guard<std::mutex> G(SitesLock);
    return SitesSlot();
}

TVideoFind FindVideoDownloadUrl(std::string_view Page, std::string_view Url, std::string_view SessionId,
                                const TVideoSites& S, TVideoRuleEngine* Rules) {
    TVideoFind F;
    // 1. Player site A.
    if (Has(Url, S.PlayerSiteA)) {
        F.DownloadUrl = Capped(WithoutBackslashes(JsonValue(Page, "encoded_location")));
        return F;
    }
    // 2. Video site B.
    if (Begins(Url, S.SiteBPrefix)) {
        const std::size_t P = Page.find("flv_url=");
        if (P != std::string_view::npos) {
            const std::string V = DecodeUrlEscapes(CutAt(Page.substr(P + 8), "&amp;"));
            if (V.find(".flv") != std::string::npos) F.DownloadUrl = Capped(V);
        }
        return F;
    }
    // 3. Video site C.
    if (!S.SiteCFragment.empty() && LowerAscii(Url).find(LowerAscii(S.SiteCFragment)) != std::string::npos) {
        const std::size_t P = Page.find("file: '");
        if (P != std::string_view::npos) {
            const std::size_t E = Page.find('\'', P + 9);
            if (E != std::string_view::npos && E >= P + 7) {
                const std::string V = DecodeUrlEscapes(Page.substr(P + 7, E - P - 7));
                const std::string L = LowerAscii(V);
                if (L.find(".mp4") != std::string::npos || L.find(".flv") != std::string::npos) F.DownloadUrl = Capped(V);
            }
        }
        return F;
    }
    // 4. and 5. Video site D.
    if (Begins(Url, S.SiteDWatchPrefix) && !S.SiteDPlayerPrefix.empty()) {
        F.DownloadUrl = SiteDPlayerOf(Page, S);
        if (!F.DownloadUrl.empty()) F.Marker = "vimeo";
        return F;
    }
    if (Begins(Url, S.SiteDPlayerPrefix)) {
        F.DownloadUrl = SiteDPlayerPage(Page, Url, S);
        return F;
    }
    // 7. Player site F.
    if (Begins(Url, S.SiteFPlayerPrefix)) {
        const std::string_view V = JsonValue(Page, "url");
        if (Begins(V, S.SiteFDelivery)) F.DownloadUrl = Capped(V);
        return F;
    }
    // 8. Any other page.
    const std::string LowPage = LowerAscii(Page);
    if (FlashPlayer(Page, LowPage, F)) return F;
    if (S.SiteFFlashPlayer.empty() || LowPage.find(LowerAscii(S.SiteFFlashPlayer)) == std::string::npos) {
        if (!S.SiteDPlayerPrefix.empty()) {
            const std::string Src = "src=\"" + LowerAscii(S.SiteDPlayerPrefix);
            std::size_t P = 0;
            for (int N = 0; N < kMaxEmbeddedPlayers; ++N) {
                P = LowPage.find("<iframe ", P);
                if (P == std::string::npos) break;
                const std::size_t Gt = LowPage.find('>', P);
                const std::size_t End = Gt == std::string::npos ? LowPage.size() : Gt;
                const std::size_t At = LowPage.find(Src, P);
                if (At != std::string::npos && At < End) {
                    std::string_view V = std::string_view(Page).substr(At + 5, End - At - 5);
                    V = CutAt(CutAt(V, "\""), "?autoplay=");
                    F.DownloadUrl += Capped(V) + "\r\n";
                    F.Marker += "vimeoframe\r\n";
                }
                P = End;
            }
        }
    } else {
        const std::size_t P = LowPage.find("&videourl=https");
        if (P != std::string::npos) {
            std::string_view V = std::string_view(Page).substr(P + 10);
            V = CutAt(CutAt(V, "\""), "&");
            F.DownloadUrl = Capped(DecodeUrlEscapes(V));
        }
    }
    if (!F.DownloadUrl.empty()) return F;
    // The rule files.
    if (Rules && Rules->Rules() && FindVideoRule(*Rules->Rules(), Url, "")) {
        const TVideoAnswer A = Rules->Apply(Page, Url, "", SessionId, "");
        if (!A.DirectUrls.empty()) {
            F.DownloadUrl = A.DirectUrls;
        } else {
            // A request for the video site's watch page over plain http goes over https.
            const std::string Watch = S.VideoSiteHost.empty() ? std::string() : "http://" + LowerAscii(S.VideoSiteHost) + "/watch";
            std::size_t P = 0;
            while (P < A.RequestUrls.size()) {
                std::size_t E = A.RequestUrls.find_first_of("\r\n", P);
                if (E == std::string::npos) E = A.RequestUrls.size();
                std::string Line = A.RequestUrls.substr(P, E - P);
                P = E + 1;
                if (Line.empty()) continue;
                if (!Watch.empty()) {
                    const std::string Url = Base64DecodeLoose(Line);
                    if (LowerAscii(Url.substr(0, Watch.size())) == Watch) Line = Base64Encode("https://" + Url.substr(7));
                }
                F.DownloadUrl += Line + "\r\n";
            }
        }
        F.Marker = A.SessionId;
    }
    return F;
}

}  // namespace tw
