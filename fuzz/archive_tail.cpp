// Fuzz target for the appended archive: the input is a whole program file. Its trailer is
// located, and a file that carries an archive is unpacked for real (members, checksum list,
// patch list, ZIP bundles) into a scratch folder, which afterwards must hold nothing outside
// the install folder and no link.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "setup/archive.h"
#include "setup/unpack.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::size_t tailSize =
        std::min<std::size_t>(size, std::size_t(tw::kArchiveTailWindow + 4));
    const auto bounds = tw::LocateArchive(std::int64_t(size), file.substr(size - tailSize));
    if (!bounds) return 0;
    if (bounds->start < 4 || bounds->end > std::int64_t(size) || bounds->start > bounds->end - 8)
        std::abort();

    static const fs::path scratch = [] {
        fs::path p = fs::temp_directory_path() / ("fuzz-archive-" + std::to_string(::getpid()));
        fs::create_directories(p);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("fuzz-archive-" + std::to_string(::getpid())), ec);
        });
        return p;
    }();
    const int fd = ::memfd_create("program", 0);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return 0;
    }
    tw::UnpackRequest request;
    request.source = "/proc/self/fd/" + std::to_string(fd);
    request.installFolder = scratch / "inst";
    tw::UnpackArchive(request, nullptr, {});
    ::close(fd);

    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(scratch, ec)) {
        if (e.is_symlink()) std::abort();
        const fs::path rel = e.path().lexically_relative(scratch);
        if (rel.empty() || *rel.begin() != "inst") std::abort();
    }
    fs::remove_all(scratch / "inst", ec);
    return 0;
}
