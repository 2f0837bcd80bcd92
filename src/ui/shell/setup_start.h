// What a start of the program does for setup before anything else: the program file that
// carries the install archive runs as the installer, "/UnInstall" (or "--uninstall") as the
// uninstaller; every other start first completes the renames an install put off.
//
// The installer and uninstaller reach running copies of the program through their per-user
// sockets (ui/shell/instance.h): the window's single-instance socket and the socket of each run
// without a window. A copy is running when something listens there, and it is asked to save and
// quit by handing it "/exit" (the probe, then the argument), after which the socket is watched
// until nobody listens any more.
//
// The roles that show a window (the install wizard, the uninstaller's question) run in the
// window module through its second entry, tw_setup_main.
#pragma once

#include <string>
#include <vector>

extern "C" {

// What the program hands to the window module's setup entry.
struct TwSetupStart {
    int argc;
    char** argv;
    const char* version;
    int role;  // a tw::SetupRole value
};

typedef int (*TwSetupMainFn)(const TwSetupStart* start);
}

namespace tw {

// Name of the window module's setup entry.
inline constexpr const char* kSetupEntryName = "tw_setup_main";

// Sets the installer's running-copy hook over the single-instance socket of this user and
// settings folder.
void InstallRunningCopyHook();

// True when something listens at the single-instance socket (a copy of the program runs).
bool RunningCopyListens(const std::string& SocketPath);
bool AnyRunningCopyListens(const std::vector<std::string>& SocketPaths);
// Hands "/exit" to the copy at SocketPath and waits until it no longer listens; true when it
// has gone within TimeoutMs (or was not there).
bool AskRunningCopyToQuit(const std::string& SocketPath, int TimeoutMs);
// The same for every copy listening at SocketPaths (the window's and those of runs without a
// window): all are asked first, then waited for together within TimeoutMs.
bool AskRunningCopiesToQuit(const std::vector<std::string>& SocketPaths, int TimeoutMs);

// Decides the setup role of this start and runs it; true when the start was a setup start
// (ExitCode is then the process's exit code). False for the program's own starts, after the
// renames put off by an install were done.
bool RunSetupStart(int argc, char** argv, const char* Version, int& ExitCode);

}  // namespace tw
