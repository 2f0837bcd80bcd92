// The message groups of the log: the codes that the clients, the queue manager and the web
// server hand to their log callbacks, and that the log filters and the log window sort by.
#pragma once

namespace tw {

// The numbers are the log callbacks' codes and are kept as they are: a log filter ("/logfilter=",
// a project's "logfilter=") gives each group its place by number.
enum class TLogGroup : int {
    Connect = 0,          // connecting and other status lines of a connection
    Progress = 1,         // body progress of a transfer
    EndOfTransfer = 2,    // the end of a transfer
    Protocol = 3,         // protocol dialogue, line by line
    ConnectionOther = 4,  // the last group that carries its connection; no line of ours is sent in it
    Delay = 10,           // a connection's start delay counting down
    FileOnly = 17,        // lines written only to log files (filter place 8), never to the screen
    Queue = 18,           // the queue manager's own messages
    WebServer = 19,       // requests to the local web server
    Status = 101,         // the status bar text; no log line
    EngineError = 102,    // an engine error, shown whatever the filters say
    Paused = 103,         // the downloads were paused or resumed; no log line
};

}  // namespace tw
