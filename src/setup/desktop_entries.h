// The desktop side of an install: menu entries, the desktop link, document types, the icon,
// the command on PATH and the automation service file, each logged in the install log; and
// their removal for the uninstaller.
//
// The shortcut list is the design's: lines "caption,target[ arguments][,icon[,words]]" where
// a caption may hold a backslash (a submenu on Windows) and a target is relative to the install
// folder, "%20" standing for a blank. The first line is the program; a line whose words hold
// "Desktop", and always the first, also gets the desktop link. Each line becomes one desktop
// entry in $XDG_DATA_HOME/applications: the program's carries the document types, the line
// that runs "--uninstall" becomes the "Uninstall" entry (left out when not wanted).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/install_places.h"

namespace tw {

class TInstallLog;

// The uninstall switch of the program's command line in desktop entries.
inline constexpr std::string_view kUninstallSwitch = "--uninstall";

struct ShortcutLine {
    std::string caption;    // "Uninstall\Uninstall Tarnwell"
    std::string target;     // relative to the install folder, blanks restored
    std::string arguments;  // "--uninstall"
    int icon = 0;
    bool desktop = false;   // also a desktop link
};

// The lines for an install folder: the program, "Introduction" when "intro\index.html" is
// there, and the uninstall line.
std::vector<std::string> BuildShortcutList(const std::filesystem::path& installFolder);
std::optional<ShortcutLine> ParseShortcutLine(std::string_view line, bool first);

// The desktop id a line becomes: the program's, the uninstall entry's, or the stem and the
// caption's last part in lower-case letters and digits.
std::string DesktopIdFor(const ShortcutLine& line, bool first);
// The desktop entry text of a line for an install.
std::string DesktopEntryText(const ShortcutLine& line, bool first, const InstallPlaces& places);
// The shared-mime-info package with the program's document types.
std::string MimePackageText();
// A mimeapps.list text with the program as the default application of its document types
// (and added to their associations); every other line kept.
std::string AddDefaultApplications(std::string_view text);
// The text without the program's desktop id in any list of the [Default Applications] and
// [Added Associations] groups (keys left empty are dropped); *othersLeft tells whether any
// entry remains in the file.
std::string RemoveDefaultApplications(std::string_view text, bool* othersLeft);

struct ShortcutChoices {
    bool uninstallEntry = true;  // "Add uninstall shortcut"
    bool desktopLink = true;     // "Add shortcut to Desktop"
};

// Writes every desktop file of an install (after the program was copied), logging each file
// and each folder it makes, then refreshes the MIME and desktop databases. The names of the
// files that could not be written go to *problems; the install still goes on.
void CreateShortcuts(const InstallPlaces& places, const ShortcutChoices& choices,
                     TInstallLog* log, std::vector<std::string>* problems);

// Every file path the installer may write outside the install folder (the uninstaller deletes
// nothing else there), and every folder it may make there.
std::vector<std::filesystem::path> DesktopFilesOf(const InstallPlaces& places);
std::vector<std::filesystem::path> DesktopFoldersOf(const InstallPlaces& places);
// True for a file or folder the database tools generate (below the MIME folder, not in its
// packages; the desktop database's cache). The install logs those that it caused to exist, and
// the uninstall deletes them again instead of refreshing the databases.
bool IsGeneratedDatabaseEntry(const InstallPlaces& places, const std::filesystem::path& path);

// Run update-mime-database and update-desktop-database (when installed) on the user's folders
// that exist.
void RefreshMimeDatabase(const InstallPlaces& places);
void RefreshApplicationsDatabase(const InstallPlaces& places);
void RefreshDesktopDatabases(const InstallPlaces& places);

}  // namespace tw
