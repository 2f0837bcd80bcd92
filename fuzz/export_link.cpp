// Fuzz target: the exporter's link mapping over a small fixture store (a redirect stub, a folder
// with its default document, overflow folders), for every link kind and target. The first byte
// chooses the kind, the target and the naming; the rest is the link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/file_util.h"
#include "tools/export_names.h"

namespace {

std::string Store() {
    static const std::string base = [] {
        namespace fs = std::filesystem;
        const fs::path d = fs::temp_directory_path() / "tw-fuzz-export-link";
        auto put = [&](const std::string& rel, const std::string& bytes) {
            fs::create_directories((d / rel).parent_path());
            std::ofstream(d / rel, std::ios::binary) << bytes;
        };
        put("h.com/b/c.htm", "page");
        put("h.com/a/old.htm",
            "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=../b/c.htm\"><TITLE>302 File moved</TITLE></HEAD></HTML>");
        put("h.com/dir/default.htm", "folder");
        put("h.com/big/%&Ovr0/f.htm", "overflow");
        return tw::FromSystemPath(d.string()) + "\\";
    }();
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string base = Store();
    tw::TNamingSettings s;
    const std::uint8_t c = data[0];
    static constexpr tw::TExportTarget kTargets[] = {tw::TExportTarget::Folder, tw::TExportTarget::Zip,
                                                     tw::TExportTarget::Mht, tw::TExportTarget::ChmWithContents};
    s.Target = kTargets[c & 3];
    s.NamesFormat = (c & 4) ? 2 : 0;
    s.NoSubfolders = c & 8;
    s.StandardExtensions = c & 16;
    s.FasterExport = c & 32;
    tw::TExportNaming n(s);
    n.SetProject(base, base, c & 64, c & 128, false);
    n.SetWalkCaches(true);
    std::string link(reinterpret_cast<const char*>(data + 1), size - 1);
    static constexpr std::int32_t kKinds[] = {0, 2, 3, 6, 8, 15};
    n.MapExportedLink(nullptr, link, kKinds[c % 6], c & 1);
    std::string again(reinterpret_cast<const char*>(data + 1), size - 1);
    n.MapExportedLink(nullptr, again, kKinds[c % 6], c & 1);
    if (again != link) std::abort();  // the same link maps to the same name
    // Separators are "/" outside a query; a fragment ("#...") is the page's own text and is
    // passed on as it came. A link back to the site keeps a backslash of its query ("?...") as
    // the site sent it, since a slash there was saved as "_2F".
    // A leading byte 0x13 is the stored names' own mark for "all of this is a query".
    const std::string path = size > 1 && data[1] == 0x13 ? std::string() : link.substr(0, link.find_first_of("#?"));
    if (s.Target != tw::TExportTarget::Mht && path.find('\\') != std::string::npos &&
        path.find('@') == std::string::npos)
        std::abort();
    return 0;
}
