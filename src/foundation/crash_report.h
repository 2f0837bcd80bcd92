// The crash report: when the program dies of a fatal signal (a bad memory access, an abort, an
// illegal instruction, a bus or arithmetic error) or of an exception nothing caught, a report is
// appended to a dated crash log file in the data folder and a line naming that file is written
// to standard error; then the process ends as the signal (or the abort) would have ended it, so
// that a parent or a core dump sees the real cause. An exception that a message handler or a
// queued call throws is caught by its event loop: it is reported the same way and the program
// goes on.
//
// Report layout (lines end with CR LF; n is a value as upper-case hexadecimal, 16 digits on a
// 64-bit system):
//   1  the title "Tarnwell: <version>", a space and the program's path (lower-cased)
//   2  "System : <system name> <release>, Version: <release numbers>, "<build text>""
//   3  the fault: the signal and the faulting address, or the exception's text
//   4  "Processor= <count> Architecture= <code>\<family>\<model and stepping as 4 hex digits>"
//   5  "Modules"
//   6… one line per mapped file of the process: its lowest address as n, a space, its path
//   then "Stack 0x<stack position> - 0x<stack end>" and, one per line, every machine word from
//   the stack position up to the end of its mapping (at most kCrashStackBytes).
//
// Everything that does not change while the program runs (title, paths, system and processor
// lines, the log folder) is gathered once by InstallCrashHandler. The signal handler itself uses
// only async-signal-safe calls (open, read, write, close, time, sigaction, raise) and runs on an
// alternate stack, so a stack overflow is reported too. A per-thread guard keeps a fault inside
// the handler from starting a second report.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// Most stack bytes dumped.
inline constexpr std::size_t kCrashStackBytes = 64 * 1024;

// Gathers the fixed facts and installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT and the terminate handler for exceptions. LogFolder (internal spelling, trailing "\")
// receives the crash logs; empty means the data folder. A second call only changes the folder.
void InstallCrashHandler(std::string_view LogFolder = {});

// The crash log file that a report written now would go to: "<folder>zqc<yyyy-mm-dd>.log" with
// the date in UTC (one file per day, later reports appended).
std::string CrashLogFileName();

// The fixed parts of the report, for tests: rows 1, 2 and 4.
std::string CrashHeader();
std::string CrashSystemLine();
std::string DescribeProcessor();

// Appends Text and CR LF to the crash log as one write, creating the folder when missing.
bool WriteCrashLog(std::string_view Text);

}  // namespace tw
