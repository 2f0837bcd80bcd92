// Log files (the program's log named on the command line and a project's own "logfile=") are
// appended to on a writer thread of their own: the main thread only hands over finished lines
// and never waits for the disk.
//
// Each file is checked against its size limit before a batch of lines goes to it (a file larger
// than the limit is deleted and begins again), opened for appending without following a link in
// its last component, or created with its header line, written and closed. File errors lose the
// lines and nothing else. What waits for the writer is bounded: beyond kMaxPendingLogBytes lines
// are dropped and counted, and the next line written to that file says how many went.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "store/log_group.h"

namespace tw {

inline constexpr std::size_t kMaxPendingLogBytes = 8u << 20;
// Longest line kept; longer ones are cut (a protocol line of a hostile server can be huge).
inline constexpr std::size_t kMaxLogLineBytes = 16u << 10;

struct TLogLine {
    std::string FileName;    // internal form ("\" separators) or a plain path
    std::int64_t MaxBytes;   // 0 or below: no limit
    std::string Header;      // first line of a new file; empty: none
    std::string Text;        // without its line end
};

class TLogWriter {
public:
    TLogWriter() = default;
    ~TLogWriter();
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    // Queues one line; never blocks on the disk. The writer thread starts on first use.
    void Append(TLogLine Line);
    // Waits until every line queued so far has been written (or given up), at most TimeoutMs.
    // True when the queue emptied in time.
    bool Flush(unsigned TimeoutMs);
    // Lines dropped because too much was waiting.
    std::uint64_t Dropped() const;
    // Ends the writer thread after writing what is queued.
    void Stop();

private:
    void Run();
    void WriteBatch(std::deque<TLogLine>& Batch, std::uint64_t DroppedNow);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<TLogLine> pending_;
    std::size_t pendingBytes_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedReported_ = 0;
    bool writing_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// The process-wide writer of log files.
TLogWriter& LogWriter();

// A log line (or a block of lines) with its secrets replaced by "********": the value of an
// "Authorization:" or "Proxy-Authorization:" header (its scheme word kept), the cookie values of
// "Cookie:" and "Set-Cookie:" headers (the names kept), the password of user information in a
// URL, and the value of every name=value pair whose name holds "pass", "pwd", "psw" or "secret"
// (query strings and POST bodies).
std::string RedactLogSecrets(std::string_view Line);

// Position (1-based) of the log filter character for a kind of log line; 0 when the kind is
// never written. Project logs and the program log share it.
int LogFilterPosition(std::int32_t Kind);

}  // namespace tw
