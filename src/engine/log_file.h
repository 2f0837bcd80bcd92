// The program's log file named on the command line ("/log=", "/logfilter=", "/maxlogsize=",
// "/logdisconnects", "/nolog") and the hand-over of connection lines to a project's own log file.
//
// The settings are published once as an immutable snapshot; the handlers run on the main thread
// (the queue manager's log callback, its rejected-URL reports, engine errors) and only hand
// finished lines to the log writer (store/log_writer.h), which writes them on its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/log_group.h"

namespace tw {

class THTTPClient;

// The log filter of a log file: one character per message group, '1' = written.
inline constexpr std::string_view kDefaultLogFileFilter = "111110011111111111111111111111111";
inline constexpr std::int64_t kDefaultLogFileMaxBytes = 100000000;

struct TLogFileSettings {
    std::string FileName;  // empty: no log file
    std::string Filter = std::string(kDefaultLogFileFilter);
    std::int64_t MaxBytes = kDefaultLogFileMaxBytes;  // 0 or below: no limit
    bool WriteAll = true;  // false ("/logdisconnects"): only failed ends of transfers
};

void PublishLogFileSettings(TLogFileSettings Settings);
std::shared_ptr<const TLogFileSettings> CurrentLogFileSettings();


// The first line of a new log file: the program's name, "." and its version.
std::string LogFileHeader();

// The file part of the queue manager's log callback (main thread). Lines of a connection whose
// record belongs to a project with its own log file go there (groups 0 to 3 and 10) instead of
// the program's log file.
void LogToFiles(THTTPClient* Client, const std::string& Text, int Code);

// Whether LogToFiles may write a line of the client's protocol dialogue (group 3): its
// project has a log file of its own, or the program's log file takes the group.
bool LogFilesTakeDialogue(const THTTPClient& Client);

}  // namespace tw
