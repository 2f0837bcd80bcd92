// Fuzz target: adding entries to any existing contents page (its lines split from the input),
// with headings, doubled links and placeholders in the templates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/contents_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= in.size(); ++i)
        if (i == in.size() || in[i] == '\n') {
            lines.push_back(in.substr(start, i - start));
            start = i + 1;
        }
    tw::TContentsEntry e;
    e.Link = in.substr(0, std::min<std::size_t>(in.size(), 12));
    e.Caption = in.substr(in.size() / 2, 8);
    e.NotFirst = size & 1;
    e.AddOriginalUrl = size & 2;
    const tw::TContentsTemplates t = tw::DefaultContentsTemplates();
    const auto once = tw::AddContentsEntryToLines(lines, e, t);
    if (once.empty() || once.back() != "<ContentsFile />") std::abort();
    // A page of this writer keeps its mark, and an entry already there is not added twice.
    const auto twice = tw::AddContentsEntryToLines(once, e, t);
    if (!e.Link.empty() && twice.size() != once.size()) std::abort();
    tw::TContentsEntry heading;
    heading.Caption = e.Caption;
    const auto withHeading = tw::AddContentsEntryToLines(once, heading, t);
    if (withHeading.back() != "<ContentsFile />") std::abort();
    return 0;
}
