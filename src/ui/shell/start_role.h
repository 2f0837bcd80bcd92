// The role a start of the program takes, decided from its arguments before anything else
// runs: one of the program's own commands ("fetch", "--version"), a second start that hands its
// arguments to the running program, the program with its window, or the program without a
// window (the headless run of the command line).
#pragma once

#include <string>
#include <vector>

namespace tw {

struct TStartFlags {
    bool SkipHandOff = false;  // "/instance" (any case), or an argument beginning "--type"
    bool NoSplash = false;     // "/nosplash" (any case)
    bool NeverShow = false;    // "/donotshow" (any case): the run goes without a window
};

// Scans every argument (argv[1..]) for the flags of the start.
TStartFlags ScanStartArguments(const std::vector<std::string>& Arguments);

// True when a window can be shown: a Qt platform is named (QT_QPA_PLATFORM), or an X or
// Wayland display is set.
bool DisplayAvailable();

enum class TStartRole {
    Window,    // the program with its window
    Headless,  // the program without a window: the command line's projects, then the end
    Usage,     // no arguments and no display: print how the program is used
};

// The role of a start that is not a second start and not one of the program's own commands.
TStartRole DecideStartRole(const std::vector<std::string>& Arguments, bool Display);

}  // namespace tw
