// The install of a whole package, timed by bench/silent_install.sh:
//   bench_install_package PACKAGE HOME   installs PACKAGE for a user whose home is HOME
// (the steps of the silent install, without a running copy to close). Exit status 0 when
// the install completed.
#include <cstdio>
#include <filesystem>
#include <string>

#include "setup/install_log.h"
#include "setup/install_session.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_install_package PACKAGE HOME\n");
        return 2;
    }
    const std::filesystem::path home = argv[2];
    tw::InstallRequest request;
    request.source = argv[1];
    request.places.base = home;
    request.places.installFolder = home / ".local" / "lib" / "tarnwell";
    request.places.dataHome = home / ".local" / "share";
    request.places.configHome = home / ".config";
    request.places.binFolder = home / ".local" / "bin";
    request.places.desktopFolder = home / "Desktop";
    tw::TInstallLog log;
    const tw::InstallOutcome out = tw::RunInstall(request, log, {});
    if (out.unpack.outcome != tw::UnpackOutcome::Done) {
        std::fprintf(stderr, "%s: %s\n", out.unpack.failedName.c_str(), out.unpack.reason.c_str());
        return 1;
    }
    return 0;
}
