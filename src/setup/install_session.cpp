// The install steps shared by the wizard and the silent run, the switches, and the choices.
#include "setup/install_session.h"

#include <cstdio>
#include <system_error>

#include "foundation/program_options.h"
#include "foundation/registry_values.h"
#include "platform/paths.h"
#include "setup/install_log.h"
#include "setup/pending_renames.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

// A static inside the function is made on first use, so the hook can be set or read at any time,
// even while other globals are being initialised.
RunningCopyHook& HookStorage() {
    static RunningCopyHook hook;
    return hook;
}

// Gives a running copy the chance to save and quit; false when one runs on and will not end.
bool CloseRunningCopy() {
    const RunningCopyHook& hook = RunningCopy();
    // With no isRunning function set, the program counts as not running and setup goes on.
    if (!hook.isRunning || !hook.isRunning()) return true;
    // A running copy that cannot be asked, because askToQuit is not set, blocks the install or
    // uninstall just as one that refuses does.
    return hook.askToQuit && hook.askToQuit(kQuitTimeoutMs);
}

}  // namespace

// Names are compared with their case, unknown arguments are passed over, and of repeated values
// the last valid one wins. A plain switch ignores a value, so "/S=0" still means silent.
SetupOptions ParseSetupOptions(const std::vector<std::string>& args) {
    SetupOptions o;
    for (const std::string& arg : args) {
        // Splits at the first "=" only, so a folder name may hold more of them:
        // "/instdir=/opt/a=b" gives "/opt/a=b".
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
        if (name == "/S") {
            o.silent = true;
        } else if (name == "/H") {
            o.hidden = true;
        } else if (name == "/instdir" && !value.empty()) {
            o.installFolder = value;
        } else if (name == "/reboot" && value.size() == 1 &&
                   (value[0] == 'p' || value[0] == 'n' || value[0] == 'f')) {
            o.rebootMode = value[0];
        } else if (name == "/DoNotRunZq") {
            o.doNotRun = true;
        } else if (name == "/UnInstall" || name == "/UnInstall2" || name == kUninstallSwitch) {
            o.uninstall = true;
        } else if (name == "/removeapp") {
            o.removeApp = true;
        }
    }
    // Hidden means nothing without silent.
    o.hidden = o.hidden && o.silent;
    return o;
}

void SetRunningCopyHook(RunningCopyHook hook) { HookStorage() = std::move(hook); }
const RunningCopyHook& RunningCopy() { return HookStorage(); }

// The order matters: the earlier log is read before Attach empties that file, the install folder
// is made before the log is created in it, and the log is attached before unpacking so that it
// records files as they are placed. The result tells how the unpacking went; desktop files that
// could not be written are only listed in `problems`.
InstallOutcome RunInstall(const InstallRequest& request, TInstallLog& log,
                          const UnpackEvents& events) {
    InstallOutcome out;
    const InstallPlaces& places = request.places;
    const std::string logFile = places.LogFile().string();
    if (!IsInstallFolderAllowed(places)) {
        out.unpack.outcome = UnpackOutcome::Failed;
        out.unpack.failedName = places.installFolder.string();
        out.unpack.reason = "not a folder to install into (it holds other files of the user)";
        return out;
    }
    // An install over an earlier one keeps the earlier entries: files it placed that this
    // package no longer has still go with the uninstall.
    log.Clear();
    const std::optional<std::vector<std::string>> earlier = TInstallLog::Load(logFile);
    if (!EnsureFolderLogged(places.installFolder, &log)) {
        out.unpack.outcome = UnpackOutcome::Failed;
        out.unpack.failedName = places.installFolder.string();
        out.unpack.reason = "the folder cannot be made";
        return out;
    }
    for (const std::string& e : earlier.value_or(std::vector<std::string>())) {
        // Left out here because the log's own path is added again as the last entry.
        if (e == logFile) continue;
        // The closing slash is what tells a folder from a file in the log. Other entries, "Reg:"
        // lines among them, pass through AddFile unchanged.
        if (e.size() > 1 && e.back() == '/') {
            log.AddFolder(e);
        } else {
            log.AddFile(e);
        }
    }
    // If the file cannot be opened, the log still collects in memory and Save below tries to write
    // it whole.
    log.Attach(logFile);

    UnpackRequest unpack;
    unpack.source = request.source;
    unpack.installFolder = places.installFolder;
    out.unpack = UnpackArchive(unpack, &log, events);
    // Desktop entries lead to the program, so they are made only once it has been unpacked
    // completely.
    if (out.unpack.outcome == UnpackOutcome::Done)
        CreateShortcuts(places, request.choices, &log, &out.problems);
    // Also reached after a failed unpacking, so that what was placed until then is on record for
    // an uninstall.
    log.AddFile(logFile);
    log.Save(logFile);
    return out;
}

void StoreInstallChoices(const InstallChoices& choices) {
    WriteRegInteger(HKEY_CURRENT_USER, kMakerKey, "InstZqNVCheck", choices.versionCheck ? 30 : 1);
    // An empty name leaves the language stored earlier in place.
    if (!choices.languageFile.empty())
        WriteRegString(HKEY_CURRENT_USER, kMakerKey, "InstLang", choices.languageFile);
    // Stored the way earlier installs read them: true when the box was cleared.
    WriteRegBool(HKEY_CURRENT_USER, kSettingsKey, "InstallDesktopIcon", !choices.desktopLink);
    WriteRegBool(HKEY_CURRENT_USER, kSettingsKey, "NoUninstallShortcut", !choices.uninstallEntry);
}

// The inverse of what StoreInstallChoices writes. A missing value reads as 0, which is below 1, so
// a first install gets both the desktop link and the uninstall entry.
ShortcutChoices PreviousShortcutChoices() {
    ShortcutChoices c;
    c.desktopLink = ReadRegInteger(HKEY_CURRENT_USER, kSettingsKey, "InstallDesktopIcon", 0) < 1;
    c.uninstallEntry = ReadRegInteger(HKEY_CURRENT_USER, kSettingsKey, "NoUninstallShortcut", 0) < 1;
    return c;
}

// Gives an absolute path without dots where it can, since IsInstallFolderAllowed refuses a
// relative one: "/opt/x/../y" becomes "/opt/y".
fs::path ChosenInstallFolder(const SetupOptions& options) {
    if (options.installFolder.empty()) return DefaultInstallPlaces().installFolder;
    std::error_code ec;
    const fs::path p = fs::absolute(fs::path(options.installFolder), ec);
    return (ec ? fs::path(options.installFolder) : p).lexically_normal();
}

fs::path WithProductFolder(const fs::path& picked) {
    std::string s = picked.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.find(kProductFolderName) != std::string::npos) return fs::path(s);
    return fs::path(s) / kProductFolderName;
}

int RunSilentInstall(const SetupOptions& options) {
    InstallRequest request;
    request.places = DefaultInstallPlaces();
    request.places.installFolder = ChosenInstallFolder(options);
    request.choices = PreviousShortcutChoices();
    // Asked before RunInstall, so that a refusal leaves the disk and the stored choices untouched.
    if (!CloseRunningCopy()) {
        std::fprintf(stderr, "%s is running and did not close; nothing was installed.\n",
                     std::string(kProductDisplayName).c_str());
        return 1;
    }
    TInstallLog log;
    const InstallOutcome out = RunInstall(request, log, {});
    if (out.unpack.outcome != UnpackOutcome::Done) {
        std::fprintf(stderr, "Setup failed: %s: %s\n", out.unpack.failedName.c_str(),
                     out.unpack.reason.c_str());
        return 1;
    }
    // Desktop files that failed are reported, but the program itself is installed, so the exit
    // code stays 0.
    for (const std::string& p : out.problems)
        std::fprintf(stderr, "Setup could not write %s\n", p.c_str());
    InstallChoices choices;
    choices.desktopLink = request.choices.desktopLink;
    choices.uninstallEntry = request.choices.uninstallEntry;
    // Stored only after a successful install; a failed one returns above and keeps the earlier
    // choices.
    StoreInstallChoices(choices);
    return 0;
}

// On 1 nothing was removed and `*report` is unchanged, so callers should look at the code before
// the report.
int RunUninstallOf(const InstallPlaces& places, UninstallReport* report) {
    if (!CloseRunningCopy()) return 1;
    *report = RunUninstall(places);
    return 0;
}

SetupRole DecideSetupRole(const SetupOptions& options, bool carriesArchive) {
    // A carried archive outweighs the uninstall switches. ParseSetupOptions leaves `hidden` set
    // only together with `silent`, so "/S /H" installs without a window while "/S" alone still
    // opens the wizard.
    if (carriesArchive) return options.hidden ? SetupRole::SilentInstall : SetupRole::InstallWizard;
    if (options.uninstall) return options.silent ? SetupRole::SilentUninstall : SetupRole::ConfirmUninstall;
    return SetupRole::None;
}

int RunSetupRoleWithoutWindow(SetupRole role, const SetupOptions& options) {
    if (role == SetupRole::SilentInstall) return RunSilentInstall(options);
    // Roles that need a window are not handled here and give 1.
    if (role != SetupRole::SilentUninstall) return 1;
    UninstallReport report;
    const int code = RunUninstallOf(PlacesOfRunningProgram(), &report);
    if (code != 0) {
        std::fprintf(stderr, "%s is running and did not close; nothing was removed.\n",
                     std::string(kProductDisplayName).c_str());
        return code;
    }
    // Entries kept or not removed are listed for the user but do not change the exit code.
    for (const std::string& e : report.kept)
        std::fprintf(stderr, "Kept (not the install's): %s\n", e.c_str());
    for (const std::string& e : report.failed)
        std::fprintf(stderr, "Could not remove: %s\n", e.c_str());
    return 0;
}

// Takes the running program's own folder, not the default one, so a copy installed elsewhere is
// covered too.
void PrepareProgramStart() { ApplyPendingRenames(ProgramFolderPath()); }

}  // namespace tw
