// Fuzz target: the reader of the program's redirect stubs, and the link mapping over a stub file
// whose bytes are the input (its target never leads above the project's base folder).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/file_util.h"
#include "tools/export_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string target = tw::TExportNaming::StubTarget(in);
    if (target.size() > in.size()) std::abort();
    namespace fs = std::filesystem;
    static const fs::path dir = fs::temp_directory_path() / "tw-fuzz-redirect-stub";
    fs::create_directories(dir / "h.com" / "a");
    std::ofstream(dir / "h.com" / "a" / "s.htm", std::ios::binary | std::ios::trunc) << in.substr(0, 600);
    const std::string base = tw::FromSystemPath(dir.string()) + "\\";
    tw::TExportNaming n({});
    n.SetProject(base, base, false, false, false);
    std::string link = "h.com/a/s.htm";
    n.MapExportedLink(nullptr, link, 2, false);
    if (link.find("..") != std::string::npos) std::abort();
    return 0;
}
