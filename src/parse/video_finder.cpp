// The video page address finder; see video_finder.h.
#include "parse/video_finder.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <mutex>
#include <optional>

#include "foundation/encodings.h"
#include "foundation/strsearch.h"
#include "parse/page_marks.h"
#include "parse/walk_helpers.h"
#include "parse/video_apply.h"

namespace tw {
namespace {

// An empty Needle counts as not found. Plain find would report it at position 0, so a site text
// left out of the configuration would claim each page.
bool Has(std::string_view Hay, std::string_view Needle) {
    return !Needle.empty() && Hay.find(Needle) != std::string_view::npos;
}
// The same guard as in Has: starts_with is true for an empty prefix, so an unset prefix must be
// refused first. The comparison is case-sensitive.
bool Begins(std::string_view Hay, std::string_view Prefix) { return !Prefix.empty() && Hay.starts_with(Prefix); }

// S is returned whole when Mark is missing, so calls can be nested to end a value at whichever of
// two marks comes first. The result points into S and lives only as long as that text.
std::string_view CutAt(std::string_view S, std::string_view Mark) {
    const std::size_t P = S.find(Mark);
    return P == std::string_view::npos ? S : S.substr(0, P);
}

// The cut is silent: a longer text comes back shortened to kMaxVideoUrl bytes, not refused, which
// bounds what one page can make the finder store.
std::string Capped(std::string_view S) { return std::string(S.substr(0, kMaxVideoUrl)); }

// The JSON string value of Key ("key": "value"), up to its closing double quote.
std::string_view JsonValue(std::string_view Page, std::string_view Key) {
    // The quotes on both sides belong to the searched text, so looking for "url" passes over
    // "base_url". Just the first place of the key is examined.
    const std::string Quoted = "\"" + std::string(Key) + "\"";
    std::size_t P = FindText(Page, Quoted);
    if (P == std::string_view::npos) return {};
    P += Quoted.size();
    while (P < Page.size() && (Page[P] == ' ' || Page[P] == ':' || Page[P] == '\t')) ++P;
    // A number, an object or null is no string and gives an empty result. SiteDPlayerPage relies
    // on this to go on to the numeric form of its timestamp.
    if (P >= Page.size() || Page[P] != '"') return {};
    ++P;
    // When the page ends before the closing quote, the rest of the page is the value.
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
    // At must not itself be a double quote: both searches would stop on it and the length would
    // wrap. The callers pass the place of a dot or a letter. With no quote before At the text
    // starts at the page's beginning.
    const std::size_t Open = Page.rfind('"', At);
    const std::size_t From = Open == std::string_view::npos ? 0 : Open + 1;
    const std::size_t Close = Page.find('"', At);
    return Page.substr(From, (Close == std::string_view::npos ? Page.size() : Close) - From);
}

// Player site D's player address after "content=" and a double quote.
std::string SiteDPlayerOf(std::string_view Page, const TVideoSites& S) {
    // The prefix is part of the searched text, so "content=" attributes holding anything else are
    // passed over.
    const std::string Mark = "content=\"" + S.SiteDPlayerPrefix;
    const std::size_t P = FindText(Page, Mark);
    if (P == std::string_view::npos) return {};
    // 9 is the length of "content=" with its quote; the prefix itself stays in the result. A value
    // P/12?autoplay=1 comes out as P/12.
    std::string_view V = Page.substr(P + 9);
    V = CutAt(CutAt(V, "\""), "?autoplay=");
    return Capped(V);
}

// Takes a quoted address holding ".mp4" when the page has one; otherwise builds a redirect address
// from the id in Url and the page's timestamp and signature. Url must begin with
// SiteDPlayerPrefix, as the caller has checked: the id is cut at that length, and substr throws
// past the end.
std::string SiteDPlayerPage(std::string_view Page, std::string_view Url, const TVideoSites& S) {
    // An address ending right at the extension wins over one with a query, even when the latter
    // stands earlier in the page.
    std::size_t At = FindText(Page, ".mp4\"");
    if (At == std::string_view::npos) At = FindText(Page, ".mp4?");
    if (At != std::string_view::npos) return Capped(QuotedAround(Page, At));
    std::string_view Id = Url.substr(S.SiteDPlayerPrefix.size());
    // With Url equal to the prefix plus "/123?x=1", the id goes from "/123?x=1" to "123?x=1" and
    // then to "123".
    if (!Id.empty() && Id[0] == '/') Id.remove_prefix(1);
    Id = CutAt(Id, "?");
    const std::string_view Time = CutAt(JsonValue(Page, "timestamp"), ",");
    const std::string_view Sig = JsonValue(Page, "signature");
    std::string_view TimeRaw = Time;
    if (TimeRaw.empty()) {
        // A numeric value: "timestamp":123,
        const std::size_t P = FindText(Page, "\"timestamp\":");
        // 12 is the length of the quoted key with its colon. The number ends at the next comma or
        // closing brace, whichever comes first.
        if (P != std::string_view::npos) TimeRaw = CutAt(CutAt(Page.substr(P + 12), ","), "}");
    }
    // Each part is required: one missing part gives an empty result, not an incomplete address.
    if (Id.empty() || TimeRaw.empty() || Sig.empty() || S.SiteDRedirect.empty()) return {};
    return Capped(S.SiteDRedirect + "clip_id=" + std::string(Id) + "&sig=" + std::string(Sig) + "&time=" +
                  std::string(TimeRaw));
}

// A Flash player "/player.swf" in an object or a script. True when it decided.
// SwfAt: the first place of the player file's name in LowPage when the caller knows it.
bool FlashPlayer(std::string_view Page, std::string_view LowPage, TVideoFind& F, std::optional<std::size_t> SwfAt) {
    // The text comes from the shared mark table, so a position the caller brings in SwfAt and the
    // search made here refer to the same text.
    static constexpr std::string_view kSwf = kPageMarkTexts[static_cast<std::size_t>(TPageMark::PlayerSwf)];
    // An SwfAt holding npos means the name is known to be absent and saves the search; an SwfAt
    // without a value means nobody has looked yet.
    const std::size_t Swf = SwfAt ? *SwfAt : FindText(LowPage, kSwf);
    if (Swf == std::string_view::npos) return false;
    // The nearest "<" before the name decides the form, so the name has to stand in the opening
    // object tag itself or in the script's text with no other "<" between.
    const std::size_t Lt = LowPage.rfind('<', Swf);
    if (Lt == std::string_view::npos) return false;
    std::string Url;
    std::string_view Close;
    if (LowPage.substr(Lt).starts_with("<object")) {
        // The three searches each start where the previous one ended up: the flashvars parameter,
        // then its value, then the file variable in it. A missing link means no decision.
        const std::size_t Param = FindText(LowPage, "<param name=\"flashvars\"", Lt);
        if (Param == std::string_view::npos) return false;
        const std::size_t Value = FindText(LowPage, " value=", Param);
        if (Value == std::string_view::npos) return false;
        const std::size_t File = FindText(LowPage, "file=http://", Value);
        if (File == std::string_view::npos) return false;
        // Skips "file=", 5 characters, so the address starts at its scheme. Positions come from
        // LowPage but the text is cut from Page: lowering keeps the length, and the address must
        // keep its case. The next "&" starts another player variable.
        const std::size_t From = File + 5;
        const std::size_t E = Page.find('&', From);
        Url = Capped(Page.substr(From, (E == std::string_view::npos ? Page.size() : E) - From));
        Close = "</object>";
    } else if (LowPage.substr(Lt).starts_with("<script")) {
        const std::size_t File = FindText(LowPage, "file: \"http://", Lt);
        if (File == std::string_view::npos) return false;
        // Skips the 7 characters up to and including the opening quote; here the closing quote
        // ends the address.
        const std::size_t From = File + 7;
        const std::size_t E = Page.find('"', From);
        Url = Capped(Page.substr(From, (E == std::string_view::npos ? Page.size() : E) - From));
        Close = "</script>";
    } else {
        return false;
    }
    const std::size_t End = FindText(LowPage, Close, Lt);
    // F is written only after this check, so a false answer leaves it untouched and the caller can
    // go on filling it.
    if (Url.empty() || End == std::string_view::npos) return false;
    F.DownloadUrl = Url;
    // Places are counted from 1, and the end is one past the element. With "<object" at offset 100
    // and "</object>" at offset 200, the start is 101 and the end 200 + 9 + 1 = 210.
    F.ElementStart = static_cast<long>(Lt) + 1;
    F.ElementEnd = static_cast<long>(End + Close.size()) + 1;
    return true;
}

// The stream-map reader's helpers.
void ReplaceAll(std::string& S, std::string_view From, std::string_view To) {
    // The search goes on behind the inserted text, so the loop ends even if To contains From. From
    // must not be empty, since an empty text is found at each place.
    std::size_t P = 0;
    while ((P = S.find(From, P)) != std::string::npos) {
        S.replace(P, From.size(), To);
        P += To.size();
    }
}

// "\u0026" and "\&" become "&", escaped slashes "/".
std::string Unescaped(std::string S) {
    ReplaceAll(S, "\\u0026", "&");
    ReplaceAll(S, "\\&", "&");
    ReplaceAll(S, "\\/", "/");
    return S;
}

// Accepts plain http, also with its slashes escaped as in a script string. The comparison is
// case-sensitive.
bool BeginsHttp(std::string_view S) { return S.starts_with("http://") || S.starts_with("http:\\/\\/"); }

// A second "&itag=" parameter is dropped (up to the next "&" or the end).
void DropSecondItag(std::string& S) {
    // First becomes the earlier of the two forms, and the search for the duplicate starts 6
    // characters on, behind that parameter's name. "v?itag=22&x=1&itag=22&y=2" becomes
    // "v?itag=22&x=1&y=2"; a third one would stay.
    std::size_t First = S.find("?itag=");
    const std::size_t Amp = S.find("&itag=");
    if (First == std::string::npos || (Amp != std::string::npos && Amp < First)) First = Amp;
    if (First == std::string::npos) return;
    const std::size_t Second = S.find("&itag=", First + 6);
    if (Second == std::string::npos) return;
    const std::size_t E = S.find('&', Second + 1);
    S.erase(Second, (E == std::string::npos ? S.size() : E) - Second);
}

// How the value is written in the page: Single needs one round of percent-decoding, Double needs
// two, and Json has only backslash escapes to undo.
enum class TStreamMarker { Single, Double, Json };
struct TStreamMarkerForm {
    std::string_view Text;  // lower case, as searched in the lowered page
    std::size_t ValueAt;    // where the value begins, counted from the marker's start
    TStreamMarker Kind;
    // Such a form is searched in the first round only; once a round has found a marker, later
    // rounds ignore it.
    bool FirstOnly;
};
constexpr TStreamMarkerForm kStreamMarkers[] = {
    {"\\u0026url=https%3a%2f", 10, TStreamMarker::Single, false},
    {"\\u0026url=http%3a%2f", 10, TStreamMarker::Single, false},
    {"%26url%3dhttp%253a%252f", 9, TStreamMarker::Double, false},
    {"%2curl%3dhttp%253a%252f", 9, TStreamMarker::Double, false},
    {",url=http%3a%2f%2f", 5, TStreamMarker::Single, false},
    {"\"url=https%3a%2f%2f", 5, TStreamMarker::Single, false},
    {",url=https%3a%2f%2f", 5, TStreamMarker::Single, false},
    {"\\\"url\\\":\\\"https:", 10, TStreamMarker::Json, true},
    {"\"url\":\"https:", 7, TStreamMarker::Json, true},
};

// The range is From up to but not including To, clamped to S, so callers may pass an npos search
// result as To to mean the end. An empty or reversed range gives an empty view.
std::string_view Window(std::string_view S, std::size_t From, std::size_t To) {
    To = std::min(To, S.size());
    return From >= To ? std::string_view() : S.substr(From, To - From);
}

// The signature of the entry around At when it stands apart as "sig=" (a field of its own).
std::string_view EntrySignature(std::string_view Page, std::string_view Low, std::size_t At) {
    // Commas separate the entries of the map; the entry runs from the last comma before At to the
    // next one, or to the edges of the page.
    const std::size_t Before = Low.rfind(',', At);
    const std::size_t From = Before == std::string_view::npos ? 0 : Before + 1;
    const std::size_t After = Low.find(',', At);
    const std::size_t To = After == std::string_view::npos ? Low.size() : After;
    std::size_t P = From;
    while ((P = FindText(Low, "sig=", P)) != std::string_view::npos && P < To) {
        // Tells a field of its own from the tail of a longer name: "&sig=" counts, "mysig=" does
        // not. P == From is tested first so that Low[P - 1] is never read at position 0, and the
        // From + 6 bound keeps the look back inside the entry.
        const bool Apart = P == From || Low[P - 1] == '"' || Low[P - 1] == ',' ||
                           (P >= From + 6 && Low.substr(P - 6, 6) == "\\u0026") || Low[P - 1] == '&';
        if (Apart) {
            // Found in Low but cut from Page, since the signature's case matters. A backslash ends
            // it because an escaped ampersand may follow.
            const std::size_t V = P + 4;
            const std::size_t E = Low.find_first_of("\\,\"&", V);
            return Window(Page, V, std::min(E == std::string_view::npos ? To : E, To));
        }
        P += 4;
    }
    return {};
}

// Walks the map's entries in page order and stops at the first whose format is recognised as
// complete; failing that, it falls back to the first address remembered as a candidate. Low must
// be Page in lower case with the same length, since positions found in one are used in the other.
// Empty means nothing was found.
std::string StreamFromMap(std::string_view Page, std::string_view Low) {
    std::string Taken, Candidate, VideoCandidate;
    bool HaveCandidate = false, HaveVideoCandidate = false, AnyMarker = false;
    std::size_t From = 0;
    // The bound limits the work on a page stuffed with markers, as each round searches the rest of
    // the page for several texts.
    for (int N = 0; N < kMaxStreamEntries; ++N) {
        // The earliest of the markers from here on.
        std::size_t At = std::string_view::npos;
        const TStreamMarkerForm* M = nullptr;
        for (const TStreamMarkerForm& Form : kStreamMarkers) {
            if (Form.FirstOnly && N > 0) continue;
            const std::size_t P = FindText(Low, Form.Text, From);
            // At starts as npos, the largest value, so a missing marker never wins and M stays
            // null when none is left.
            if (P < At) At = P, M = &Form;
        }
        if (!M) break;
        AnyMarker = true;
        From = At + M->Text.size();
        const std::size_t ValueAt = At + M->ValueAt;
        // The format is judged from the text just before the marker, where an entry may name its
        // type. Both look-backs stop at the page's beginning, so the unsigned subtraction cannot
        // wrap.
        const bool Flv = Window(Low, At >= 20 ? At - 20 : 0, At).find("x-flv") != std::string_view::npos;
        bool Combined = false;
        if (!Flv) {
            const std::string_view Pre = Window(Low, At >= 100 ? At - 100 : 0, At);
            const bool Mp4 = Pre.find("type=video%2fmp4") != std::string_view::npos;
            // When an avc video codec is named, an mp4a audio codec must be named too for the
            // entry to count as picture and sound in one. An mp4 type without an avc codec list is
            // accepted as it is.
            Combined = Pre.find("+codecs%3d%22avc") != std::string_view::npos
                           ? Mp4 && Pre.find("+mp4a") != std::string_view::npos
                           : Mp4;
        }
        std::string Address;
        if (M->Kind == TStreamMarker::Json) {
            std::size_t E = Low.find('"', ValueAt);
            if (E == std::string_view::npos) E = Low.size();
            std::string_view V = Window(Page, ValueAt, E);
            // In the escaped form the closing quote is written \", so the cut at the quote leaves
            // its backslash behind.
            if (!V.empty() && V.back() == '\\') V.remove_suffix(1);
            Address = Unescaped(std::string(V.substr(0, kMaxVideoUrl)));
        } else if (M->Kind == TStreamMarker::Double && Flv) {
            // The value is encoded twice, so a bare "%26" is the separator to the next outer
            // field, while an ampersand inside the address reads "%2526" and does not match. With
            // no separator the window runs to the page's end. This entry is final and is returned
            // at once.
            const std::size_t E = FindText(Low, "%26", ValueAt);
            std::string A = DecodeUrlEscapes(DecodeUrlEscapes(Window(Page, ValueAt, E).substr(0, kMaxVideoUrl)));
            const std::size_t Fb = A.find(",fallback_host");
            if (Fb != std::string::npos) A.resize(Fb);
            return A;
        } else {
            const std::size_t Comma = Low.find(',', ValueAt);
            // A double quote ends the map's text as well.
            std::string_view Raw = CutAt(Window(Page, ValueAt, Comma), "\"");
            const std::size_t RawEnd = ValueAt + Raw.size();
            // Looks 50 characters past the address as well, since the type may follow it.
            const bool Webm = Window(Low, ValueAt, RawEnd + 50).find("webm") != std::string_view::npos;
            // For webm the fields behind an escaped ampersand are dropped; for the other formats
            // they stay and become ordinary parameters in Unescaped.
            if (Webm) Raw = CutAt(Raw, "\\");
            Address = DecodeUrlEscapes(Raw.substr(0, kMaxVideoUrl));
            // "%253a" is "%3a" after the first round and ":" only after this one.
            if (M->Kind == TStreamMarker::Double) Address = DecodeUrlEscapes(Address);
            const std::string_view Sig = EntrySignature(Page, Low, ValueAt);
            if (!Sig.empty()) Address += "&signature=" + std::string(Sig.substr(0, kMaxVideoUrl));
            Address = Unescaped(std::move(Address));
            DropSecondItag(Address);
            if (Webm) return Address;
        }
        const std::string LowAddress = LowerAscii(Address);
        if (Flv || Combined) {
            Taken = Address;
            break;
        }
        // Here the address itself names the format. "mime=video/mp4" with a plain slash ends the
        // walk, while the still encoded "mime=video%2fmp4" only makes a candidate below.
        const bool Ends = LowAddress.find("x-flv") != std::string::npos || LowAddress.find("webm") != std::string::npos ||
                          LowAddress.find("mime=video/mp4") != std::string::npos;
        if (Ends) {
            Taken = Address;
            break;
        }
        // The first fallback: the earliest address not marked as mp4 audio and without the encoded
        // ratebypass mark. Later ones do not replace it.
        if (!HaveCandidate && LowAddress.find("mime=audio%2fmp4") == std::string::npos &&
            LowAddress.find("ratebypass%3dyes") == std::string::npos) {
            Candidate = Address;
            HaveCandidate = true;
        }
        // Tested apart from the first fallback, so one address can fill both. It matters only when
        // no address qualified above, for instance when the mp4 video address carries the
        // ratebypass mark.
        if (!HaveVideoCandidate && LowAddress.find("mime=video%2fmp4") != std::string::npos) {
            VideoCandidate = Address;
            HaveVideoCandidate = true;
        }
    }
    // Reached only when the first round found no marker at all; a map whose entries gave no usable
    // address does not come here.
    if (!AnyMarker) {
        // No stream map: the quoted address around the first "videoplayback".
        const std::size_t P = FindText(Low, "videoplayback");
        if (P == std::string_view::npos) return {};
        std::string_view V = QuotedAround(Page, P);
        if (!BeginsHttp(V)) return {};
        if (!V.empty() && V.back() == '\\') V.remove_suffix(1);
        std::string A = Unescaped(std::string(V.substr(0, kMaxVideoUrl)));
        const std::size_t C = A.find(',');
        if (C != std::string::npos) A.resize(C);
        return A;
    }
    if (!Taken.empty()) return Taken;
    return HaveCandidate ? Candidate : VideoCandidate;
}

// The video site's watch pages (both schemes) and its domain followed by "/".
bool IsStreamSiteWatchPage(std::string_view Url, const TVideoSites& S) {
    if (S.VideoSiteHost.empty()) return false;
    const std::string L = LowerAscii(Url.substr(0, 16 + S.VideoSiteHost.size()));
    const std::string H = LowerAscii(S.VideoSiteHost) + "/watch";
    return L.starts_with("http://" + H) || L.starts_with("https://" + H);
}

// Guards the pointer in the slot, not the settings: those are const once published, so readers use
// them without the lock.
std::mutex SitesLock;
// The slot starts with empty settings, so it holds an object before SetVideoSites is first called,
// and CurrentVideoSites never answers null.
std::shared_ptr<const TVideoSites>& SitesSlot() {
    static std::shared_ptr<const TVideoSites> Slot = std::make_shared<TVideoSites>();
    return Slot;
}

}  // namespace

// Works on the first line of Url only, and only when it ends with "videoplayback?". An address
// found in the page replaces that line; when none is found Url stays as it was, which callers can
// detect by the text still being there.
void ExtractStreamUrlsFromPlayer(std::string& Url, std::string_view Page) {
    const std::size_t Cr = Url.find('\r');
    const std::string_view First = std::string_view(Url).substr(0, Cr);
    if (!First.ends_with("videoplayback?")) return;
    // The suffix begins with the CR itself, so the line end and the lines after it survive the
    // replacement.
    const std::string Suffix = Cr == std::string::npos ? std::string() : Url.substr(Cr);
    const std::string Low = LowerAscii(Page);
    // The direct form.
    const std::size_t Gen = FindText(Low, "enerate_204?");
    if (Gen != std::string::npos) {
        const std::string_view V = QuotedAround(Page, Gen);
        if (BeginsHttp(V)) {
            std::string A(V.substr(0, kMaxVideoUrl));
            ReplaceAll(A, "\\u0026", "&");
            ReplaceAll(A, "\\/", "/");
            const std::size_t G = A.find("/generate_204?");
            if (G != std::string::npos) A.replace(G, 14, "/videoplayback?");
            Url = A + Suffix;
            return;
        }
    }
    const std::string A = StreamFromMap(Page, Low);
    if (!A.empty()) Url = A + Suffix;
}

// Compares a single mark without its line end. A player found in an iframe does not count, while
// "vimeo" and a rule session's id do.
bool IsVideoPageMark(std::string_view Mark) { return !Mark.empty() && Mark != "vimeoframe"; }

// Reads "key=value" lines. Keys match in any case and unknown ones are ignored; when a key is
// repeated the last line wins, and an empty value clears the field. Only the first "=" separates,
// so values may hold more of them, and spaces are kept.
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
        // Member pointers tie each key to its field, so a new setting needs one row here. Names
        // must be in lower case because Key has been lowered.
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
            {"siteeprefix1", &TVideoSites::SiteEPrefix1},
            {"siteeprefix2", &TVideoSites::SiteEPrefix2},
            {"siteebase", &TVideoSites::SiteEBase},
            {"siteetable1", &TVideoSites::SiteETable1},
            {"siteetable2", &TVideoSites::SiteETable2},
            {"siteetable3", &TVideoSites::SiteETable3},
            {"siteenameorder", &TVideoSites::SiteENameOrder},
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
            {"imagepostprefix", &TVideoSites::ImagePostPrefix},
            {"genericplayerexcluded", &TVideoSites::GenericPlayerExcluded},
            {"newssitehost", &TVideoSites::NewsSiteHost},
            {"playerdivsite1", &TVideoSites::PlayerDivSite1},
            {"playerdivsite2", &TVideoSites::PlayerDivSite2},
        };
        for (const auto& T : Table)
            if (Key == T.Name) S.*(T.Field) = V;
    }
    return S;
}

// Computes the address from the id alone, without the page. For id 1234567 the folder is
// "0001234", and the ten-character name is picked from the configured tables by the id's digits
// and a checksum. Any unusable id, table or order gives an empty result.
std::string SiteEVideoAddress(std::string_view Url, const TVideoSites& S) {
    // The id is the last path segment, digits only, not zero; more than 18 digits is no id.
    std::string_view Path = Url.substr(0, Url.find_first_of("?#"));
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole text is the segment. An
    // address ending in a slash has an empty segment and gives nothing.
    const std::string_view Seg = Path.substr(Path.rfind('/') + 1);
    // 18 digits stay below 10^18, so Id cannot overflow its 64 bits in the loop.
    if (Seg.empty() || Seg.size() > 18) return {};
    std::uint64_t Id = 0;
    for (char C : Seg) {
        if (C < '0' || C > '9') return {};
        Id = Id * 10 + std::uint64_t(C - '0');
    }
    if (Id == 0 || S.SiteEBase.empty()) return {};
    const auto Padded = [](std::uint64_t N) {
        std::string T = std::to_string(N);
        return T.size() < 7 ? std::string(7 - T.size(), '0') + T : T;
    };
    // At least seven digits, so places 1 to 7 exist for each id: 42 becomes "0000042".
    const std::string Digits = Padded(Id);
    // Each digit is weighted by its place from 1. For "1234567" this is 1 + 4 + 9 + 16 + 25 + 36 +
    // 49 = 140, whose digits give S2 = 1 + 4 + 0 = 5, and T holds "0" and "5".
    std::uint64_t S1 = 0;
    for (std::size_t I = 0; I < Digits.size(); ++I) S1 += (I + 1) * std::uint64_t(Digits[I] - '0');
    unsigned S2 = 0;
    for (char C : std::to_string(S1)) S2 += unsigned(C - '0');
    const char T[2] = {char('0' + S2 / 10 % 10), char('0' + S2 % 10)};
    const std::string* Tables[3] = {&S.SiteETable1, &S.SiteETable2, &S.SiteETable3};
    // The name's ten characters, in the configured order; a malformed order gives nothing.
    std::string Name;
    std::size_t P = 0;
    // The order is a list of two-character items split by spaces or commas. "t1" and "t2" name a
    // character of T; "23" names table 2 and the id's third digit.
    const std::string_view Order = S.SiteENameOrder;
    while (P < Order.size()) {
        if (Order[P] == ' ' || Order[P] == ',') {
            ++P;
            continue;
        }
        if (P + 1 >= Order.size()) return {};
        const char A = Order[P], B = Order[P + 1];
        P += 2;
        // An item longer than two characters makes the whole order malformed.
        if (P < Order.size() && Order[P] != ' ' && Order[P] != ',') return {};
        if (A == 't' && (B == '1' || B == '2')) {
            Name += T[B - '1'];
        } else if (A >= '1' && A <= '3' && B >= '1' && B <= '9') {
            const std::string& Table = *Tables[A - '1'];
            const std::size_t Place = std::size_t(B - '1');
            // An empty table would mean a division by zero below, and places 8 and 9 exist only
            // for ids of that many digits.
            if (Table.empty() || Place >= Digits.size()) return {};
            // Adds the checksum to the digit and wraps at the table's end: digit 7 with S2 = 5 in
            // a table of 10 characters takes index 12 % 10 = 2.
            Name += Table[(std::size_t(Digits[Place] - '0') + S2) % Table.size()];
        } else {
            return {};
        }
    }
    if (Name.size() != 10) return {};
    return Capped(S.SiteEBase + Padded(Id / 1000) + "/" + Name + ".flv");
}

void SetVideoSites(TVideoSites Sites) {
    // Built before the lock is taken, so readers wait only for the pointer change. Callers still
    // holding the earlier settings keep them until they let go.
    auto Next = std::make_shared<const TVideoSites>(std::move(Sites));
    std::lock_guard<std::mutex> G(SitesLock);
    SitesSlot() = std::move(Next);
}

// The caller should hold the returned pointer while it uses the settings: a later SetVideoSites
// drops the slot's own reference.
std::shared_ptr<const TVideoSites> CurrentVideoSites() {
    std::lock_guard<std::mutex> G(SitesLock);
    return SitesSlot();
}

// Tries the configured sites by address first, and a site that matches ends the search even when
// its page gave nothing. Other pages go through the Flash player, the embedded players, the watch
// page's stream map and last the rule files, each reached only if the earlier ones found nothing.
// An empty DownloadUrl means no find; it may also hold several lines.
TVideoFind FindVideoDownloadUrl(std::string_view Page, std::string_view Url, std::string_view SessionId,
                                const TVideoSites& S, TVideoRuleEngine* Rules, std::string_view LowPageText,
                                std::optional<std::size_t> PlayerSwfAt) {
    TVideoFind F;
    // Player site A.
    if (Has(Url, S.PlayerSiteA)) {
        F.DownloadUrl = Capped(WithoutBackslashes(JsonValue(Page, "encoded_location")));
        return F;
    }
    // Video site B.
    if (Begins(Url, S.SiteBPrefix)) {
        const std::size_t P = FindText(Page, "flv_url=");
        if (P != std::string_view::npos) {
            // The value is cut before it is decoded, so an encoded ampersand inside the address
            // does not end it.
            const std::string V = DecodeUrlEscapes(CutAt(Page.substr(P + 8), "&amp;"));
            if (V.find(".flv") != std::string::npos) F.DownloadUrl = Capped(V);
        }
        return F;
    }
    // Video site C.
    if (!S.SiteCFragment.empty() && LowerAscii(Url).find(LowerAscii(S.SiteCFragment)) != std::string::npos) {
        const std::size_t P = FindText(Page, "file: '");
        if (P != std::string_view::npos) {
            const std::size_t E = Page.find('\'', P + 9);
            if (E != std::string_view::npos && E >= P + 7) {
                const std::string V = DecodeUrlEscapes(Page.substr(P + 7, E - P - 7));
                const std::string L = LowerAscii(V);
                // The extension is checked on the decoded, lowered text, while the address handed
                // out keeps its case.
                if (L.find(".mp4") != std::string::npos || L.find(".flv") != std::string::npos) F.DownloadUrl = Capped(V);
            }
        }
        return F;
    }
    // Video site D: its watch pages, then its player pages.
    if (Begins(Url, S.SiteDWatchPrefix) && !S.SiteDPlayerPrefix.empty()) {
        // The address found here is a player page, not the video; when that page is processed in
        // its turn, it matches SiteDPlayerPrefix below.
        F.DownloadUrl = SiteDPlayerOf(Page, S);
        if (!F.DownloadUrl.empty()) F.Marker = "vimeo";
        return F;
    }
    if (Begins(Url, S.SiteDPlayerPrefix)) {
        F.DownloadUrl = SiteDPlayerPage(Page, Url, S);
        return F;
    }
    // Video site E: the address is computed from the page's video id.
    if (Begins(Url, S.SiteEPrefix1) || Begins(Url, S.SiteEPrefix2)) {
        F.DownloadUrl = SiteEVideoAddress(Url, S);
        return F;
    }
    // Player site F.
    if (Begins(Url, S.SiteFPlayerPrefix)) {
        const std::string_view V = JsonValue(Page, "url");
        // An address outside the configured delivery prefix is dropped, and with no prefix
        // configured nothing is accepted.
        if (Begins(V, S.SiteFDelivery)) F.DownloadUrl = Capped(V);
        return F;
    }
    // Any other page.
    std::string OwnLowPage;
    std::string_view LowPage = LowPageText;
    // A lowered text of another length does not belong to this page, which covers a caller that
    // passes none. The caller's position is then dropped with it, since it refers to that other
    // text. A text of equal length is taken as it is, checked only by the asserts.
    if (LowPage.size() != Page.size()) {
        OwnLowPage = LowerAscii(Page);
        LowPage = OwnLowPage;
        PlayerSwfAt.reset();
    }
    assert(LowPage == LowerAscii(Page));
    assert(!PlayerSwfAt || *PlayerSwfAt == FindText(LowPage, kPageMarkTexts[static_cast<std::size_t>(TPageMark::PlayerSwf)]));
    if (FlashPlayer(Page, LowPage, F, PlayerSwfAt)) return F;
    // The two branches exclude each other: iframes are searched only when the page does not
    // mention the configured Flash player.
    if (S.SiteFFlashPlayer.empty() || FindText(LowPage, LowerAscii(S.SiteFFlashPlayer)) == std::string::npos) {
        if (!S.SiteDPlayerPrefix.empty()) {
            const std::string Src = "src=\"" + LowerAscii(S.SiteDPlayerPrefix);
            std::size_t P = 0;
            // The bound counts the iframes looked at, matching or not.
            for (int N = 0; N < kMaxEmbeddedPlayers; ++N) {
                P = FindText(LowPage, "<iframe ", P);
                if (P == std::string::npos) break;
                const std::size_t Gt = LowPage.find('>', P);
                const std::size_t End = Gt == std::string::npos ? LowPage.size() : Gt;
                const std::size_t At = FindText(LowPage, Src, P);
                // The search for the source runs past the tag, so a hit counts only before this
                // tag's end; otherwise a later iframe's address would be taken here too.
                if (At != std::string::npos && At < End) {
                    std::string_view V = std::string_view(Page).substr(At + 5, End - At - 5);
                    V = CutAt(CutAt(V, "\""), "?autoplay=");
                    // Address and marker each get one line per player, so the nth marker belongs
                    // to the nth address.
                    F.DownloadUrl += Capped(V) + "\r\n";
                    F.Marker += "vimeoframe\r\n";
                }
                P = End;
            }
        }
    } else {
        const std::size_t P = FindText(LowPage, "&videourl=https");
        if (P != std::string::npos) {
            // 10 is the length of "&videourl=", so the value starts at "https". As above, it is
            // cut before decoding to keep encoded ampersands inside.
            std::string_view V = std::string_view(Page).substr(P + 10);
            V = CutAt(CutAt(V, "\""), "&");
            F.DownloadUrl = Capped(DecodeUrlEscapes(V));
        }
    }
    if (!F.DownloadUrl.empty()) return F;
    // The video site's watch pages: the stream map of the page.
    if (IsStreamSiteWatchPage(Url, S)) {
        // The placeholder stands in for the address until the page's stream map replaces it. When
        // the page yields none, it remains as the answer on this path.
        F.DownloadUrl = std::string(kStreamPlaceholder);
        ExtractStreamUrlsFromPlayer(F.DownloadUrl, Page);
        return F;
    }
    // The rule files.
    // A page fetched for a rule chain's step goes on with its session, whatever its address; a
    // site marker is no session, so its page goes to the rules only when its address has a key.
    const bool Session = IsVideoSessionId(SessionId);
    if (Rules && Rules->Rules() && (Session || FindVideoRule(*Rules->Rules(), Url, ""))) {
        const TVideoAnswer A = Rules->Apply(Page, Url, "", SessionId, "");
        // Direct addresses win: the further pages a rule asks for are used only when there are
        // none.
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
                // Steps over the CR only, so the LF of each CR LF yields an empty line, which the
                // next test skips.
                P = E + 1;
                if (Line.empty()) continue;
                if (!Watch.empty()) {
                    const std::string Url = Base64DecodeLoose(Line);
                    if (LowerAscii(Url.substr(0, Watch.size())) == Watch) Line = Base64Encode("https://" + Url.substr(7));
                }
                F.DownloadUrl += Line + "\r\n";
            }
        }
        const std::string Domain = S.VideoSiteHost.empty() ? std::string() : LowerAscii(S.VideoSiteHost) + "/";
        if ((!Domain.empty() && LowerAscii(F.DownloadUrl).find(Domain) != std::string::npos) ||
            F.DownloadUrl.starts_with(kStreamPlaceholder)) {
            ExtractStreamUrlsFromPlayer(F.DownloadUrl, Page);
            // A placeholder that could not be filled is no address, so the result is emptied here.
            if (F.DownloadUrl.starts_with(kStreamPlaceholder)) F.DownloadUrl.clear();
        }
        // The marker carries the session's id, so that the requested page can come back with it as
        // SessionId and continue the rule. It is empty when the step left no session.
        F.Marker = A.SessionId;
    }
    return F;
}

}  // namespace tw
