// Fuzz target: a page's words through the help writer's index (character sets, title, entities,
// numbers) and the index tree written from them: nodes of 4096 bytes after the 1024-byte header,
// the root inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/chm/chm_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = [] {
        const auto d = std::filesystem::temp_directory_path() / "tw-fuzz-chm-words";
        std::filesystem::create_directories(d);
        return d.string() + "/";
    }();
    const std::string page(reinterpret_cast<const char*>(data), size);
    tw::chm::TChmFile f(root, root + "w.chm");
    f.SetFullText(true);
    if (!page.empty() && (page[0] & 1)) f.Header().SetLanguage(1049);
    f.AddTopic("t", "t.htm");
    f.IndexPageText(page);
    f.AddTopic("u", "u.htm");
    f.IndexPageText(page.substr(page.size() / 2));
    for (const std::string& k : f.WordKeys())
        if (k.empty() || k.size() > 101) std::abort();
    const std::string index = f.FtsIndex();
    if (!index.empty()) {
        if (index.size() < 1024 + 4096) std::abort();
        const auto u32 = [&](std::size_t at) {
            return std::uint32_t(std::uint8_t(index[at])) | std::uint32_t(std::uint8_t(index[at + 1])) << 8 |
                   std::uint32_t(std::uint8_t(index[at + 2])) << 16 | std::uint32_t(std::uint8_t(index[at + 3])) << 24;
        };
        if (std::size_t(u32(20)) + 4096 > index.size()) std::abort();
    }
    f.Abandon();
    return 0;
}
