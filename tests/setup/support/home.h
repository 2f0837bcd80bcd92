// A throwaway home folder for install tests: the install places below it, a listing of
// everything in it (find -printf), the outside desktop tools run with its environment, and a
// whole install the way the installer does it (unpack, desktop files, log).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "setup/desktop_entries.h"
#include "setup/install_places.h"
#include "setup/unpack.h"
#include "support/test_support.h"

namespace twtest {

class ThrowawayHome {
public:
    ThrowawayHome();
    const std::filesystem::path& Path() const { return home_.path(); }
    const tw::InstallPlaces& Places() const { return places_; }
    tw::InstallPlaces& Places() { return places_; }

    // Every entry below the home folder: type, mode and path, sorted.
    std::vector<std::string> Listing() const;
    // Runs a program with HOME and the XDG variables of this home (and no desktop session).
    RunResult Run(const std::vector<std::string>& argv) const;

    // Installs a package the installer's way; the unpack's outcome.
    tw::UnpackResult Install(const std::string& package,
                             const tw::ShortcutChoices& choices = tw::ShortcutChoices());

private:
    TempDir home_;
    tw::InstallPlaces places_;
};

}  // namespace twtest
