// The program run from its command line without a window: the switches and file arguments are
// handled as the main window handles them, the projects it starts are downloaded, progress goes
// to standard error once a second, and with "/close" the program ends when the downloads are
// done.
#pragma once

#include <string_view>

namespace tw {

// True when the first argument is one for the command-line run (a switch, a file argument or a
// project selection) rather than one of the program's own commands.
bool IsCommandLineRunArgument(std::string_view First);

// Runs the program over argv[1..]; answers the exit status.
int RunCommandLine(int argc, char** argv, std::string_view Version);

// Exit statuses of a command-line run.
inline constexpr int kRunOk = 0;           // every file of every project started was saved
inline constexpr int kRunSomeFailed = 3;   // files were saved, and some failed (the summary says why)
inline constexpr int kRunDiskFull = 6;     // files were lost to a full disk
inline constexpr int kRunFailed = 8;       // a project could not start, or saved nothing
inline constexpr int kRunNotStarted = 9;   // "/close" given but nothing to download
inline constexpr int kRunSignalBase = 128;  // plus the signal that interrupted the run

}  // namespace tw
