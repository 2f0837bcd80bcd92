#include "ui/shell/setup_start.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/ipc.h"
#include "platform/paths.h"
#include "setup/archive.h"
#include "setup/install_session.h"
#include "setup/unpack.h"
#include "ui/shell/instance.h"
#include "ui/shell/window_module.h"

namespace tw {

namespace {

// How often the installer looks whether a copy that was asked to quit has gone.
constexpr int kQuitPollMs = 100;

// The window's socket of this user and settings folder, then those of the runs without a
// window.
std::vector<std::string> SocketsOfThisUser() {
    std::string Error;
    const std::string Folder = InstanceSocketFolder(Error);
    if (Folder.empty()) return {};
    std::vector<std::string> Sockets{InstanceSocketPath(Folder)};
    for (std::string& S : HeadlessSocketPaths(Folder)) Sockets.push_back(std::move(S));
    return Sockets;
}

// A private folder for the window module the installer carries, removed when the install ends
// (the module stays mapped).
class TModuleFolder {
public:
    TModuleFolder() {
        std::error_code Ec;
        std::string Pattern = (std::filesystem::temp_directory_path(Ec) / "tarnwell-setup-XXXXXX").string();
        if (Ec) Pattern = "/tmp/tarnwell-setup-XXXXXX";
        if (mkdtemp(Pattern.data())) path_ = Pattern;
    }
    ~TModuleFolder() {
        std::error_code Ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, Ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The folder whose window module the role uses: the installer's own (unpacked from its archive,
// checked like every member) when it carries one, else the program's folder.
std::filesystem::path ModuleFolderFor(SetupRole Role, const TModuleFolder& Private) {
    if (Role != SetupRole::InstallWizard || Private.path().empty()) return ProgramFolderPath();
    UnpackRequest Request;
    Request.installFolder = Private.path();
    Request.extensionFilter = "SO";
    const UnpackResult Result = UnpackArchive(Request, nullptr, {});
    std::error_code Ec;
    if (Result.outcome == UnpackOutcome::Done &&
        std::filesystem::exists(Private.path() / kWindowModuleFile, Ec))
        return Private.path();
    return ProgramFolderPath();
}

}  // namespace

bool RunningCopyListens(const std::string& SocketPath) {
    if (SocketPath.empty()) return false;
    int Fd = -1;
    std::string Error;
    if (IpcConnect(SocketPath, Fd, Error) != IpcConnectResult::Connected) return false;
    IpcClose(Fd);
    return true;
}

bool AnyRunningCopyListens(const std::vector<std::string>& SocketPaths) {
    for (const std::string& S : SocketPaths)
        if (RunningCopyListens(S)) return true;
    return false;
}

bool AskRunningCopiesToQuit(const std::vector<std::string>& SocketPaths, int TimeoutMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    auto LeftMs = [&] {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              Deadline - std::chrono::steady_clock::now()).count();
        return int(std::max<std::int64_t>(Left, 1));
    };
    // Every copy is asked first, so that they save and close side by side; each saves and closes
    // while it handles the argument, and whatever the answer, what counts is that it stops
    // listening.
    std::vector<std::string> Asked;
    for (const std::string& S : SocketPaths) {
        std::string Error;
        if (HandOffToRunningInstance(S, {"/exit"}, Error, LeftMs()) != THandOffResult::NoInstance)
            Asked.push_back(S);
    }
    while (AnyRunningCopyListens(Asked)) {
        if (std::chrono::steady_clock::now() >= Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuitPollMs));
    }
    return true;
}

bool AskRunningCopyToQuit(const std::string& SocketPath, int TimeoutMs) {
    return AskRunningCopiesToQuit({SocketPath}, TimeoutMs);
}

void InstallRunningCopyHook() {
    RunningCopyHook Hook;
    Hook.isRunning = [] { return AnyRunningCopyListens(SocketsOfThisUser()); };
    Hook.askToQuit = [](int TimeoutMs) { return AskRunningCopiesToQuit(SocketsOfThisUser(), TimeoutMs); };
    SetRunningCopyHook(std::move(Hook));
}

bool RunSetupStart(int argc, char** argv, const char* Version, int& ExitCode) {
    const SetupOptions Options = ParseSetupOptions(std::vector<std::string>(argv + 1, argv + argc));
    const SetupRole Role = DecideSetupRole(Options, OpenArchiveTail().has_value());
    if (Role == SetupRole::None) {
        PrepareProgramStart();
        return false;
    }
    InstallRunningCopyHook();
    if (Role == SetupRole::SilentInstall || Role == SetupRole::SilentUninstall) {
        ExitCode = RunSetupRoleWithoutWindow(Role, Options);
        return true;
    }
    const TModuleFolder Private;
    std::string Error;
    auto Entry = reinterpret_cast<TwSetupMainFn>(
        WindowModuleEntry(ModuleFolderFor(Role, Private), kSetupEntryName, Error));
    if (!Entry) {
        std::fprintf(stderr, "tarnwell: %s\n", Error.c_str());
        ExitCode = 1;
        return true;
    }
    const TwSetupStart Start{argc, argv, Version, static_cast<int>(Role)};
    ExitCode = Entry(&Start);
    return true;
}

}  // namespace tw
