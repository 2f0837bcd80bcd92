// Where the program's own files live on this system: the program folder, the data folder, the
// settings store folder and the default download root.
//
// The environment variable TARNWELL_HOME, when set, moves the data folder, the settings store,
// the default download root and the desktop integration files (XDG data and config homes)
// under that folder, so that a test run or a portable copy never touches the user's own files.
//
// Every routine looks at the environment again on each call; nothing is cached.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

// The project list file: when it lies in the program folder, that folder is the data folder.
inline constexpr std::string_view kProjectListFile = "quelby.dat";

// --- Native forms, for the platform layers that call the operating system ---

// The running program file (from /proc/self/exe); empty when it cannot be found.
std::filesystem::path ProgramFilePath();
// The folder of the program file.
std::filesystem::path ProgramFolderPath();
// The data folder: under TARNWELL_HOME "data"; else the program folder when it holds the
// project list file; else $XDG_DATA_HOME/Brevlin/Tarnwell.
std::filesystem::path DataFolderPath();
// The same rule for a given program folder.
std::filesystem::path DataFolderPathFor(const std::filesystem::path& programFolder);
// The settings store folder: under TARNWELL_HOME "settings"; else
// $XDG_CONFIG_HOME/Brevlin/Tarnwell.
std::filesystem::path SettingsFolderPath();
// The default download root: under TARNWELL_HOME "Download"; else $HOME/Download.
std::filesystem::path DownloadRootPath();
// The user's home folder ($HOME, else the password database's entry).
std::filesystem::path HomeFolderPath();
// $XDG_DATA_HOME (default ~/.local/share); under TARNWELL_HOME "xdg/data" unless
// XDG_DATA_HOME itself lies inside TARNWELL_HOME.
std::filesystem::path XdgDataHomePath();
// $XDG_CONFIG_HOME (default ~/.config); under TARNWELL_HOME "xdg/config" unless
// XDG_CONFIG_HOME itself lies inside TARNWELL_HOME.
std::filesystem::path XdgConfigHomePath();

// Creates the folder and its parents; the last level is made readable by the user only
// (mode 0700) when it is created here. True when the folder exists afterwards.
bool EnsurePrivateFolder(const std::filesystem::path& folder);

// --- Internal spelling (backslash separators), for the engine ---

// A native path in the internal spelling: every "/" becomes "\".
std::string ToInternalSpelling(const std::filesystem::path& p);
// The program file's name without folder, e.g. "tarnwell".
std::string ProgramFileName();
// The program folder without a trailing "\".
std::string ProgramFolder();
// The data folder with a trailing "\".
std::string DefaultDataFolder();
// The settings store folder with a trailing "\".
std::string SettingsFolder();
// The default download root with a trailing "\".
std::string DefaultDownloadRoot();
// The system's folder for temporary files ($TMPDIR, else /tmp) with a trailing "\".
std::string SystemTempFolder();

}  // namespace tw
