// Where a per-user install puts things, and the names it gives them.
//
//   the program and its files    ~/.local/lib/tarnwell/            (or the "/instdir=" folder)
//   the command                  ~/.local/bin/tarnwell              (a link to the program)
//   menu entries                 $XDG_DATA_HOME/applications/brevlin-tarnwell*.desktop
//   document types               $XDG_DATA_HOME/mime/packages/brevlin-tarnwell.xml
//   the icon                     $XDG_DATA_HOME/icons/hicolor/scalable/apps/brevlin-tarnwell.svg
//   the automation service       $XDG_DATA_HOME/dbus-1/services/ (the package's data/dbus files)
//   default applications         $XDG_CONFIG_HOME/mimeapps.list      (entries, not the file)
//   a desktop link               the user's desktop folder (xdg-user-dir DESKTOP), when it exists
//
// With TARNWELL_HOME set every one of them lies under that folder (a test or a portable copy
// never touches the user's own files): "lib/tarnwell", "xdg/bin", "xdg/desktop", and the XDG
// homes of platform/paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class TInstallLog;

// The installed program's file name.
inline constexpr std::string_view kInstalledProgramName = "tarnwell";
// The product's names as the installer shows them.
inline constexpr std::string_view kProductTitle = "Brevlin Tarnwell";
inline constexpr std::string_view kProductDisplayName = "Tarnwell";
inline constexpr std::string_view kProductDescription =
    "Download Web sites to your hard disk for offline browsing";
// The folder name appended to a parent folder chosen in the wizard.
inline constexpr std::string_view kProductFolderName = "tarnwell";
// Desktop ids, icon name and MIME package name share this stem.
inline constexpr std::string_view kDesktopStem = "brevlin-tarnwell";
// The program's document types: extension and MIME type (the names the program's own
// file-type registration uses too).
struct ProgramDocumentType {
    std::string_view extension;
    std::string_view mimeType;
    std::string_view comment;
};
inline constexpr ProgramDocumentType kProgramDocumentTypes[] = {
    {"qbq", "application/x-tarnwell-qbq", "Tarnwell download queue"},
    {"szq", "application/x-tarnwell-szq", "Tarnwell sequence"},
    {"zqtpl", "application/x-tarnwell-zqtpl", "Tarnwell project template"},
    {"zqt", "application/x-tarnwell-zqt", "Tarnwell project text"},
    {"bzq", "application/x-tarnwell-bzq", "Tarnwell backup"},
};

struct InstallPlaces {
    std::filesystem::path installFolder;
    std::filesystem::path dataHome;    // $XDG_DATA_HOME
    std::filesystem::path configHome;  // $XDG_CONFIG_HOME
    std::filesystem::path binFolder;   // ~/.local/bin
    std::filesystem::path desktopFolder;
    // The folder below which the installer may make the folders on the way to these places
    // (the home folder, or TARNWELL_HOME); never removed itself.
    std::filesystem::path base;

    std::filesystem::path ProgramFile() const { return installFolder / kInstalledProgramName; }
    std::filesystem::path LogFile() const;
    std::filesystem::path ApplicationsFolder() const { return dataHome / "applications"; }
    std::filesystem::path ProgramEntry() const;    // brevlin-tarnwell.desktop
    std::filesystem::path UninstallEntry() const;  // brevlin-tarnwell-uninstall.desktop
    std::filesystem::path MimeFolder() const { return dataHome / "mime"; }
    std::filesystem::path MimePackage() const;
    std::filesystem::path IconFolder() const;
    std::filesystem::path IconFile() const;
    std::filesystem::path DbusServicesFolder() const { return dataHome / "dbus-1" / "services"; }
    std::filesystem::path CommandLink() const { return binFolder / kInstalledProgramName; }
    std::filesystem::path DesktopLink() const;
    std::filesystem::path MimeAppsList() const { return configHome / "mimeapps.list"; }
};

// True when `places.installFolder` may hold an install: an absolute folder that is not the
// file system's root, not the base (home) folder or a folder above it, and none of the desktop
// places. An install never goes elsewhere, and an uninstall deletes nothing by a log whose
// folder is not such a folder, since everything inside it counts as the install's.
bool IsInstallFolderAllowed(const InstallPlaces& places);

// The places of this user (see above); the install folder is the default one.
InstallPlaces DefaultInstallPlaces();
// The same places with the install folder taken from the running program's folder (the
// uninstaller's view).
InstallPlaces PlacesOfRunningProgram();

// The desktop id of the program's entry, "brevlin-tarnwell.desktop".
std::string ProgramDesktopId();

// Makes `folder` and every missing folder above it, each logged (top first) before it is made;
// a folder that exists already is logged only when `logExisting` is set. True when `folder`
// is a folder afterwards (a link to one counts).
bool EnsureFolderLogged(const std::filesystem::path& folder, TInstallLog* log,
                        bool logExisting = true);

// `rel` (internal spelling) below the internal path `root`.
std::string InternalJoin(std::string_view root, std::string_view rel);

// A name for a temporary file beside `target` (a path): ".~tw" + its name + "." + a random
// number below 10,000 + ".tmp", for which no file exists yet. Crash leftovers of this form
// are recognised by IsTemporarySibling.
std::filesystem::path MakeUniqueSiblingName(const std::filesystem::path& target);
bool IsTemporarySibling(std::string_view fileName);

// The internal spelling of `path` ("\\home\\me\\x") for the file routines that work beneath
// `root`, when `path` is absolute, holds no "." or ".." component, no empty component and no
// control character or backslash, and lies strictly below `root`; none otherwise. Paths are
// compared as spelled.
std::optional<std::string> InternalPathInside(const std::filesystem::path& root,
                                             const std::filesystem::path& path);

}  // namespace tw
