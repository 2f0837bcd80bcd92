// TLogRouter: where the engine's log lines go on screen. The queue manager's log callback, the
// "source:text" lines that threads post (the log-line message) and the engine's errors come
// here on the main thread; the router updates the connection's row in the connections list and
// adds the line to the on-screen log when logging is on and the line's group passes the log
// filters of the program options. (The log files are written by the program shell before.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log_file.h"

namespace tw {

class TColorLog;
class THTTPClient;
struct ProgramOptions;

// Who reported a line: the source shown ("HTTP3"), the reporting connection's pool index
// (-1 none) and its URL.
struct TLogOrigin {
    std::string Source;
    int PoolIndex = -1;
    std::string Url;
};
// The origin of a client's line: its protocol name followed by its pool index.
TLogOrigin LogOriginOf(const THTTPClient& Client);

// Whether the on-screen log shows a line of group Code (0 to 20) by the options' filters.
// A delay notice (10) shows only with the connect filter and only when it opens the delay.
bool LogGroupShown(const ProgramOptions& Options, int Code, bool OpensDelay);

// A posted log line "source:text": the source is the part before a colon at byte 1 to 9
// (1-based; a leading colon gives an empty source), else the source is empty and the whole
// line is the text.
void SplitPostedLogLine(std::string_view Line, std::string& Source, std::string& Text);

class TLogRouter {
public:
    explicit TLogRouter(TColorLog& Log);

    // Updates the row of connection Index: caption ("HTTP3:") and status message.
    std::function<void(int Index, const std::string& Caption, const std::string& Status)> UpdateConnectionRow;
    // Code 101: the queue manager's status text for the status bar.
    std::function<void(const std::string& Text)> SetStatusText;
    // Code 103: the whole queue or a project's queue was paused or resumed.
    std::function<void()> PauseChanged;

    // The queue manager's log callback.
    void HandleQueueLog(THTTPClient* Client, const std::string& Text, int Flags, int Code);
    // The same with the client already reduced to its origin (tests; lines without a client).
    void HandleLine(const TLogOrigin* Origin, const std::string& Text, int Flags, int Code);
    // A line posted by a thread (the log-line message): Code the group, Line "source:text".
    void HandlePostedLine(int Code, std::string_view Line);

private:
    TColorLog& log_;
    // Per pool index: the last line was a delay notice (the next ones only count down).
    std::vector<bool> inDelay_;
};

}  // namespace tw
