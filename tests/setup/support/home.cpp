/*
 * Gives each install test a home folder of its own and drives the installer and outside programs
 * against it. The constructor derives every install place from one temporary folder, and these
 * places then feed both the environment of programs that are run and the request of an install. A
 * test usually takes a listing, installs, acts and compares with a second listing.
 */
#include "setup/support/home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "setup/install_log.h"
#include "setup/install_session.h"

namespace twtest {

namespace fs = std::filesystem;

// Only paths are set here and none of these folders is made, so code that needs one has to create
// it.
ThrowawayHome::ThrowawayHome() {
    const fs::path h = home_.path();
    places_.base = h;
    places_.installFolder = h / ".local" / "lib" / "tarnwell";
    places_.dataHome = h / ".local" / "share";
    places_.configHome = h / ".config";
    places_.binFolder = h / ".local" / "bin";
    places_.desktopFolder = h / "Desktop";
}

// "-mindepth 1" leaves out the home folder itself. The sort is needed because find reports entries
// in directory order, which may differ between two equal trees.
std::vector<std::string> ThrowawayHome::Listing() const {
    const RunResult r =
        RunProgram({"find", home_.str(), "-mindepth", "1", "-printf", "%y %m %P\\n"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

RunResult ThrowawayHome::Run(const std::vector<std::string>& argv) const {
    // "env -i" drops the caller's whole environment, so PATH has to be given again for the program
    // to be found.
    std::vector<std::string> full = {"env",
                                     "-i",
                                     "HOME=" + home_.str(),
                                     "XDG_DATA_HOME=" + places_.dataHome.string(),
                                     "XDG_CONFIG_HOME=" + places_.configHome.string(),
                                     "XDG_DATA_DIRS=/usr/share",
                                     "PATH=/usr/local/bin:/usr/bin:/bin"};
    full.insert(full.end(), argv.begin(), argv.end());
    return RunProgram(full);
}

tw::UnpackResult ThrowawayHome::Install(const std::string& package,
                                        const tw::ShortcutChoices& choices) {
    // The package lies in a temporary folder of its own, so it does not turn up in the home's
    // listing.
    TempDir src;
    const fs::path file = src.path() / "setup";
    WriteFileBytes(file, package);
    tw::InstallRequest request;
    request.places = places_;
    request.choices = choices;
    request.source = file;
    tw::TInstallLog log;
    const tw::InstallOutcome out = tw::RunInstall(request, log, {});
    EXPECT_TRUE(out.problems.empty()) << out.problems.front();
    return out.unpack;
}

}  // namespace twtest
