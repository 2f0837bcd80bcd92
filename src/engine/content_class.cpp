#include "engine/content_class.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "foundation/strsearch.h"

namespace tw {

namespace {

bool Has(std::string_view S, std::string_view Sub) { return S.find(Sub) != std::string_view::npos; }

bool HasAny(std::string_view S, std::initializer_list<std::string_view> Subs) {
    for (std::string_view Sub : Subs)
        if (Has(S, Sub)) return true;
    return false;
}

bool Ends(std::string_view S, std::string_view Suffix) {
    return S.size() >= Suffix.size() && S.substr(S.size() - Suffix.size()) == Suffix;
}

// A text with its ASCII letters lowered, on the stack when it is short (every stored reply
// asks about its file name).
class LoweredText {
public:
    explicit LoweredText(std::string_view S) {
        if (S.size() > sizeof small_) {
            heap_ = LowerAscii(S);
            view_ = heap_;
            return;
        }
        for (std::size_t I = 0; I < S.size(); ++I) small_[I] = LowerAsciiChar(S[I]);
        view_ = std::string_view(small_, S.size());
    }
    LoweredText(const LoweredText&) = delete;
    LoweredText& operator=(const LoweredText&) = delete;
    std::string_view View() const { return view_; }

private:
    char small_[256];
    std::string heap_;
    std::string_view view_;
};

// Whether the content type alone makes a file parsable, whatever its name.
bool ParsableByType(std::string_view M) {
    // The most common types first.
    return M.empty() || HasAny(M, {"text/html",
                                   "text/css",
                                   "/javascript",
                                   "application/xhtml",
                                   "svg+xml",
                                   "x-javascript",
                                   "text/xml",
                                   "application/xml",
                                   "/rss+xml",
                                   "kml+xml",
                                   "text/vnd.wap.wml",
                                   "application/json",
                                   "model/vrml",
                                   "application/x-shockwave-flash",
                                   "application/x-director",
                                   "video/x-ms-asf",
                                   "audio/x-ms-wax",
                                   "video/x-ms-wvx",
                                   "video/x-ms-wmv",
                                   "video/x-wvx",
                                   "application/vnd.rn-realtext",
                                   "application/vnd.rn-rmadriver",
                                   "application/smil",
                                   "application/x-url",
                                   "application/x-bittorrent",
                                   "audio/x-scpls",
                                   "application/metalink",
                                   "audio/x-pn-realaudio",
                                   "video/quicktime",
                                   "audio/x-mpegurl",
                                   "application/x-dmbproject"});
}

// What the rules on a name's ending ask of the content type.
struct TypeTraits {
    explicit TypeTraits(std::string_view M)
        : TextPlain(Has(M, "text/plain")),
          OctetStream(Has(M, "application/octet-stream")),
          Real(Has(M, "real")),
          AuthorwareMap(Has(M, "application/x-authorware-map")) {}
    bool TextPlain, OctetStream, Real, AuthorwareMap;
};

// The longest name ending a rule looks at (".torrent").
constexpr std::size_t kLongestEnding = 8;

// Whether the name (any letter case) makes a file of a type with these traits parsable: the
// rules look at its ending, and at ".asx@" anywhere in it.
bool ParsableByName(const TypeTraits& T, std::string_view Name) {
    // Only the ending is compared: it is lowered on its own.
    const std::size_t Kept = std::min(Name.size(), kLongestEnding);
    char Tail[kLongestEnding];
    for (std::size_t I = 0; I < Kept; ++I) Tail[I] = LowerAsciiChar(Name[Name.size() - Kept + I]);
    const std::string_view N(Tail, Kept);
    const bool Either = T.OctetStream || T.AuthorwareMap || T.TextPlain;
    // By the last byte: only the endings that end in it are compared.
    switch (Kept ? N.back() : '\0') {
        case 'r':
            if (Ends(N, ".ivr")) return true;
            break;
        case 'f':
            if (Ends(N, ".swf") || Ends(N, ".pdf")) return true;
            break;
        case 's':
            if (Ends(N, ".css") || (T.OctetStream && Ends(N, ".js")) ||
                (Either && Ends(N, ".class")))
                return true;
            break;
        case 'x':
            if (Ends(N, ".asx")) return true;
            break;
        case 't':
            if (Ends(N, ".torrent") || (T.TextPlain && Ends(N, ".rt"))) return true;
            break;
        case 'm':
            if (Ends(N, ".ram") || Ends(N, ".rpm") || (Either && Ends(N, ".aam"))) return true;
            break;
        case 'c':
            if (Ends(N, ".nsc") || (T.OctetStream && Ends(N, ".toc"))) return true;
            break;
        case 'u':
            if (Ends(N, ".m3u")) return true;
            break;
        case '8':
            if (Ends(N, ".m3u8")) return true;
            break;
        case 'i':
            if (T.TextPlain && Ends(N, ".ssi")) return true;
            break;
        case 'l':
            if (T.TextPlain && (Ends(N, ".xsl") || Ends(N, ".shtml") || Ends(N, "xml")))
                return true;
            if ((T.OctetStream || T.Real) && Ends(N, ".smil")) return true;
            break;
        case 'a':
            if ((T.TextPlain && Ends(N, ".wma")) || (Either && Ends(N, ".wpa"))) return true;
            break;
        case 'n':
            if (T.TextPlain && Ends(N, ".json")) return true;
            break;
        case 'd':
            if (T.OctetStream && Ends(N, ".dtd")) return true;
            break;
        default:
            break;
    }
    return PosLower(".asx@", Name) != 0;
}

}  // namespace

std::string_view UrlPathPart(std::string_view Url) {
    // Two searches for one byte each, the second only before the first's find.
    std::size_t End = Url.find('?');
    if (End == std::string_view::npos) End = Url.size();
    const std::size_t Fragment = Url.substr(0, End).find('#');
    return Url.substr(0, Fragment == std::string_view::npos ? End : Fragment);
}

bool IsParsableContent(std::string_view MimeType, std::string_view FileName, std::string_view Url) {
    const std::string_view M = MimeType;
    if (!ParsableByType(M)) {
        // Then the name's ending decides. A URL with a query gives the local name a tail of its
        // own ("get.php@f=a.css"): the name's ending then says nothing, the path's extension
        // does.
        const TypeTraits T(M);
        const std::string_view Path = UrlPathPart(Url);
        const bool QueryTail = Path.size() < Url.size();
        if (!(!QueryTail && ParsableByName(T, FileName)) &&
            (Url.empty() || !ParsableByName(T, Path)))
            return false;
    }
    // Files not parsed after all: FTP downloads without a type that are no pages, and known
    // third-party script libraries.
    const bool Script = Has(M, "script");
    if (!M.empty() && !Script) return true;
    const LoweredText Name(FileName);
    const std::string_view N = Name.View();
    if (M.empty() && Has(N, "\\ftp@") && !Has(N, ".htm")) return false;
    if (!Script) return true;
    if ((Ends(N, ".js") || Has(N, ".js@")) &&
        HasAny(N, {"\\main.min", "\\vendor.min", "\\jquery", "\\main.js", "\\popper.min.js",
                   "\\bootstrap.min.js", "sdk.js", "autoptimize_", "_layouts\\15\\",
                   "\\siteassets\\js\\", "\\mquery", "ribbon.js", "\\jwplayer", "\\fusioncharts"}))
        return false;
    return !Has(N, "gtm.js");
}

bool IsFlashContent(std::string_view MimeType, std::string_view FileName) {
    return Has(MimeType, "application/x-shockwave-flash") ||
           Has(MimeType, "application/x-director") || EndsWithLower(FileName, ".swf");
}

}  // namespace tw
