// Removing an install by its log. The log is outside input (a user may edit it), so an entry
// is deleted only when it lies inside the install folder, or is exactly one of the files the
// installer writes in the desktop places (setup/desktop_entries.h); folders only when they are
// such places or lie inside the install folder, and only once empty. Nothing is deleted
// through a link: a link inside the install folder is removed as a link, a folder reached
// through one is not entered. Every other entry is named in the report and kept.
//
// The running program (the uninstaller itself) deletes its own file and folder: Linux keeps
// a running program's file until it ends. The program's settings, data folder and downloads
// are not the install's and stay.
//
// Afterwards the MIME and desktop databases are refreshed; where the install made their folder
// and nothing of anyone else's remains in it, the generated database files go too, so that a
// home folder is left as it was before the install.
#pragma once

#include <string>
#include <vector>

#include "setup/install_places.h"

namespace tw {

struct UninstallReport {
    std::vector<std::string> removed;  // files and folders removed
    std::vector<std::string> kept;     // entries refused, named for the user
    std::vector<std::string> failed;   // entries that could not be removed
};

UninstallReport RunUninstall(const InstallPlaces& places);

}  // namespace tw
