#include "engine/content_class.h"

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

bool EndsAny(std::string_view S, std::initializer_list<std::string_view> Suffixes) {
    for (std::string_view Suffix : Suffixes)
        if (Ends(S, Suffix)) return true;
    return false;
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

bool ParsableByRule(std::string_view M, std::string_view N) {
    if (M.empty() ||
        HasAny(M, {"/javascript", "x-javascript", "text/xml", "application/xml", "/rss+xml",
                   "application/xhtml", "svg+xml", "kml+xml", "text/html", "text/vnd.wap.wml",
                   "application/json"}))
        return true;
    if (HasAny(M, {"model/vrml", "application/x-shockwave-flash", "application/x-director"}) ||
        Ends(N, ".ivr"))
        return true;
    if (EndsAny(N, {".swf", ".css"}) || Has(M, "text/css")) return true;
    if (EndsAny(N, {".ssi", ".xsl", ".rt", ".wma"}) && Has(M, "text/plain")) return true;
    if (EndsAny(N, {".toc", ".js", ".smil", ".dtd"}) && Has(M, "application/octet-stream"))
        return true;
    if (EndsAny(N, {".shtml", "xml"}) && Has(M, "text/plain")) return true;
    if (Ends(N, ".asx") || HasAny(M, {"video/x-ms-asf", "audio/x-ms-wax", "video/x-ms-wvx"}))
        return true;
    if (HasAny(M, {"video/x-ms-wmv", "video/x-wvx", "application/vnd.rn-realtext",
                   "application/vnd.rn-rmadriver", "application/smil", "application/x-url",
                   "application/x-bittorrent", "audio/x-scpls", "application/metalink",
                   "audio/x-pn-realaudio", "video/quicktime"}))
        return true;
    if (Has(N, ".asx@") || EndsAny(N, {".torrent", ".ram", ".pdf", ".nsc"})) return true;
    if (Has(M, "real") && Ends(N, ".smil")) return true;
    if (Has(M, "text/plain") && Ends(N, ".json")) return true;
    if (EndsAny(N, {".m3u", ".m3u8", ".rpm"}) || Has(M, "audio/x-mpegurl")) return true;
    if (EndsAny(N, {".aam", ".class", ".wpa"}) &&
        HasAny(M, {"application/octet-stream", "application/x-authorware-map", "text/plain"}))
        return true;
    return Has(M, "application/x-dmbproject");
}

}  // namespace

std::string_view UrlPathPart(std::string_view Url) {
    // Byte by byte: a search for either of two bytes asks memchr once per byte of the URL.
    std::size_t End = 0;
    while (End < Url.size() && Url[End] != '?' && Url[End] != '#') ++End;
    return Url.substr(0, End);
}

bool IsParsableContent(std::string_view MimeType, std::string_view FileName,
                       std::string_view Url) {
    const LoweredText Name(FileName);
    const std::string_view N = Name.View();
    const std::string_view M = MimeType;
    // A URL with a query gives the local name a tail of its own ("get.php@f=a.css"): the
    // name's ending then says nothing, the path's extension does.
    const std::string_view Path = UrlPathPart(Url);
    const bool QueryTail = Path.size() < Url.size();
    const bool ByName = !QueryTail && ParsableByRule(M, N);
    if (!ByName && (Url.empty() || !ParsableByRule(M, LoweredText(Path).View()))) return false;
    if (M.empty() && Has(N, "\\ftp@") && !Has(N, ".htm")) return false;
    if ((Ends(N, ".js") || Has(N, ".js@")) &&
        HasAny(N, {"\\main.min", "\\vendor.min", "\\jquery", "\\main.js", "\\popper.min.js",
                    "\\bootstrap.min.js", "sdk.js", "autoptimize_", "_layouts\\15\\",
                    "\\siteassets\\js\\", "\\mquery", "ribbon.js", "\\jwplayer",
                    "\\fusioncharts"}) &&
        Has(M, "script"))
        return false;
    if (Has(N, "gtm.js") && Has(M, "script")) return false;
    return true;
}

bool IsFlashContent(std::string_view MimeType, std::string_view FileName) {
    return Has(MimeType, "application/x-shockwave-flash") ||
           Has(MimeType, "application/x-director") || EndsWithLower(FileName, ".swf");
}

}  // namespace tw
