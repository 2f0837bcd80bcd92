// The "/addpage" body.
#include "ui/shell/add_page_body.h"

#include "foundation/encodings.h"
#include "foundation/strsearch.h"

namespace tw {

TAddPageData ParseAddPageBody(std::string_view Body) {
    // The cut may fall inside a line; what is left of that line is still parsed.
    if (Body.size() > kMaxAddPageBytes) Body = Body.substr(0, kMaxAddPageBytes);
    TAddPageData D;
    // One flag per entry of kNames, set even when the value is empty, so a later line of the same
    // name cannot replace an empty first one.
    bool Seen[5] = {};
    std::size_t From = 0;
    while (From < Body.size()) {
        std::size_t End = Body.find('\n', From);
        if (End == std::string_view::npos) End = Body.size();
        std::string_view Line = Body.substr(From, End - From);
        // After a last line without a line feed this passes Body.size() and ends the loop.
        From = End + 1;
        if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
        const std::size_t Eq = Line.find('=');
        if (Eq == std::string_view::npos) continue;
        const std::string Name = LowerAscii(Line.substr(0, Eq));
        const std::string_view Value = Line.substr(Eq + 1);
        static constexpr std::string_view kNames[] = {"url", "title", "cookie", "html", "sel"};
        for (int I = 0; I < 5; ++I) {
            if (Name != kNames[I] || Seen[I]) continue;
            Seen[I] = true;
            switch (I) {
                case 0: D.Url = std::string(Value); break;
                case 1: D.Title = std::string(Value); break;
                case 2: D.Cookie = std::string(Value); break;
                case 3: D.Html = Base64Decode(Value); break;
                case 4: D.Selection = Base64Decode(Value); break;
            }
        }
    }
    return D;
}

bool IsAddablePageUrl(std::string_view Url) {
    const std::string L = LowerAscii(Url.substr(0, 8));
    std::size_t Host = 0;
    if (L.starts_with("http://"))
        Host = 7;
    else if (L.starts_with("https://"))
        Host = 8;
    else
        return false;
    if (Host >= Url.size()) return false;
    const char C = Url[Host];
    if (C == '/' || C == '?' || C == '#' || C == ':' || C == '@') return false;
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed, so UTF-8
    // text passes.
    for (char Ch : Url)
        if (static_cast<unsigned char>(Ch) < 0x20 || Ch == 0x7f) return false;  // no line breaks or controls
    return true;
}

}  // namespace tw
