// The installer's and uninstaller's run without windows: the setup switches, the install steps
// after the folder is chosen (shared by the wizard and the silent run), the choices handed to
// the installed program's first start, and the whole silent install and uninstall.
//
// Setup switches (an argument is split at its first "=" into name and value; names compared
// exactly):
//   /S              silent: no questions, no messages
//   /H              with /S: no window at all
//   /instdir=DIR    the install folder
//   /reboot=p|n|f   accepted and ignored: a Linux install never needs a restart
//   /DoNotRunZq     the last page does not offer to start the program
//   /UnInstall, /UnInstall2, --uninstall   the uninstaller
//   /removeapp      accepted: the uninstaller removes the program at once, nothing is left to do
//
// A running copy of the program is asked to save and quit (through the hook that the program
// sets, over its per-user socket) before any file is replaced or removed; in silent mode it is
// never asked whether to.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/desktop_entries.h"
#include "setup/install_places.h"
#include "setup/uninstall.h"
#include "setup/unpack.h"

namespace tw {

class TInstallLog;

struct SetupOptions {
    bool silent = false;
    bool hidden = false;
    std::string installFolder;  // from /instdir=, empty when not given
    char rebootMode = 'p';
    bool doNotRun = false;
    bool uninstall = false;  // /UnInstall, /UnInstall2 or --uninstall
    bool removeApp = false;
};

SetupOptions ParseSetupOptions(const std::vector<std::string>& args);

// The program's hook to a running copy of itself (set by the program at start).
struct RunningCopyHook {
    // True when a copy of the program runs for this user.
    std::function<bool()> isRunning;
    // Asks it to save everything and quit; true when it has ended within the time given.
    std::function<bool(int timeoutMs)> askToQuit;
};
void SetRunningCopyHook(RunningCopyHook hook);
const RunningCopyHook& RunningCopy();
// How long a running copy is given to save and quit.
inline constexpr int kQuitTimeoutMs = 15000;

struct InstallRequest {
    InstallPlaces places;
    ShortcutChoices choices;
    std::filesystem::path source = "/proc/self/exe";
};

struct InstallOutcome {
    UnpackResult unpack;
    std::vector<std::string> problems;  // desktop files that could not be written
};

// Unpacks and copies the program into the install folder, writes the desktop files and the
// install log ("Install.alg" in the install folder, appended to as the install goes, saved
// whole at the end with its own path last). Blocks on the disk (a worker thread's job in a
// window).
InstallOutcome RunInstall(const InstallRequest& request, TInstallLog& log,
                          const UnpackEvents& events);

// The choices of the last page, for the installed program's first start: the periodic
// new-version check, the language file chosen, the desktop link and the uninstall entry.
struct InstallChoices {
    bool versionCheck = true;
    std::string languageFile;  // "zq_de.int"; empty when none was chosen
    bool desktopLink = true;
    bool uninstallEntry = true;
};
void StoreInstallChoices(const InstallChoices& choices);
// The choices a new install starts with: those of an earlier install, else all on.
ShortcutChoices PreviousShortcutChoices();

// The default install folder for the wizard: /instdir= when given, else the per-user one.
std::filesystem::path ChosenInstallFolder(const SetupOptions& options);
// A folder picked in the wizard's browser: the product folder name is appended unless the
// path already holds it.
std::filesystem::path WithProductFolder(const std::filesystem::path& picked);

// The role a start of the program takes for setup, decided before anything else: the program
// file carries the archive (installer), or the switches ask for the uninstaller.
enum class SetupRole {
    None,              // the program itself
    InstallWizard,     // the install wizard (with "/S" it presses Next by itself)
    SilentInstall,     // "/S /H": no window at all
    ConfirmUninstall,  // the uninstaller asks first
    SilentUninstall,   // "/S": no question
};
SetupRole DecideSetupRole(const SetupOptions& options, bool carriesArchive);
// Runs a role that needs no window; answers the process exit code.
int RunSetupRoleWithoutWindow(SetupRole role, const SetupOptions& options);
// What every start of the installed program does first: renames put off by an install.
void PrepareProgramStart();

// The whole silent install (/S /H): closes a running copy, installs, stores the choices;
// reports on standard error. Answers the process exit code: 0 done, 1 failed.
int RunSilentInstall(const SetupOptions& options);
// The uninstall after it was confirmed (or silent): closes a running copy, removes the
// install; answers the exit code (0, or 1 when a running copy would not end).
int RunUninstallOf(const InstallPlaces& places, UninstallReport* report);

}  // namespace tw
