// The window as a module: every window of the program (Qt Widgets, and later the browser and
// source editor) lives in "libtw_window.so" beside the program and is opened on first need, so
// that a run without a window maps none of those libraries. The module takes the shell and the
// engine from the program that opened it (one copy of every global) and is entered through one
// C function that creates the application object and the main window and runs the event loop.
#pragma once

#include <filesystem>
#include <string>

extern "C" {

// What the program hands to the window module.
struct TwWindowStart {
    int argc;
    char** argv;
    const char* version;  // the program's version text
    int no_splash;        // "/nosplash" was given
};

// The module's entry: runs the program with its window until it ends; answers the exit status.
typedef int (*TwWindowMainFn)(const TwWindowStart* start);
}

namespace tw {

// File name of the module, in the program's folder.
inline constexpr const char* kWindowModuleFile = "libtw_window.so";
// Name of its entry function.
inline constexpr const char* kWindowEntryName = "tw_window_main";

// Opens the module beside the program and runs its entry. When the module cannot be opened or
// has no entry, Error says why and the answer is -1 (nothing was run).
int RunWindowModule(const TwWindowStart& Start, std::string& Error);

// The named entry of the module in Folder (the program's folder, or where the installer unpacked
// its own copy), opened now if it is not yet; nullptr (and Error says why) when the module
// cannot be opened or has no such entry.
void* WindowModuleEntry(const std::filesystem::path& Folder, const char* Name, std::string& Error);

}  // namespace tw
