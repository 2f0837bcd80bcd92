// The body a browser extension posts to "/addpage", from arbitrary bytes: the reader never
// throws, each value of a line stays one line, decoded parts stay within the body's bound, and
// a page address it accepts is a web address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/strsearch.h"
#include "ui/shell/add_page_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Body(reinterpret_cast<const char*>(Data), Size);
    const tw::TAddPageData Page = tw::ParseAddPageBody(Body);
    for (const std::string* V : {&Page.Url, &Page.Title, &Page.Cookie})
        if (V->find('\n') != std::string::npos || V->size() > Size) abort();
    // Base64 decodes to three quarters of its text at most.
    if (Page.Html.size() > Size || Page.Selection.size() > Size) abort();
    if (tw::IsAddablePageUrl(Page.Url) && !tw::StartsWithLower(Page.Url, "http://") &&
        !tw::StartsWithLower(Page.Url, "https://"))
        abort();
    const std::string& Stored = tw::AddPageContent(Page);
    if (&Stored != &Page.Html && &Stored != &Page.Selection) abort();
    return 0;
}
