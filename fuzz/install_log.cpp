// Fuzz target for the install log and the uninstaller: the input is an "Install.alg" in a
// scratch home that holds an install folder, a document outside it and a link from the install
// folder to the documents. The uninstall runs for real; the documents must survive every log.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "setup/install_log.h"
#include "setup/uninstall.h"

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto entries = tw::TInstallLog::Parse(text);
    if (entries) {
        for (const std::string& e : *entries) {
            if (e.empty() || e.size() > tw::kMaxInstallLogLine || e.find('\n') != std::string::npos)
                std::abort();
        }
    }

    static const fs::path home = [] {
        // A fixed place, so that the seeds can name files in it.
        fs::path p = fs::temp_directory_path() / "tw-fuzz-uninstall";
        fs::create_directories(p);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / "tw-fuzz-uninstall", ec);
        });
        return p;
    }();
    tw::InstallPlaces places;
    places.base = home;
    places.installFolder = home / "inst";
    places.dataHome = home / "share";
    places.configHome = home / "config";
    places.binFolder = home / "bin";
    places.desktopFolder = home / "Desktop";
    const fs::path doc = home / "Documents" / "keep.txt";
    std::error_code ec;
    fs::remove_all(places.installFolder, ec);
    Put(doc, "mine");
    Put(places.installFolder / "tarnwell", "program");
    Put(places.installFolder / "data" / "a.txt", "a");
    fs::create_directory_symlink(home / "Documents", places.installFolder / "docs", ec);
    Put(places.LogFile(), text);

    tw::RunUninstall(places);
    if (!fs::exists(doc) || !fs::exists(home / "Documents")) std::abort();
    return 0;
}
