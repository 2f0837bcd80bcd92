// A client with recording callbacks, for the network tests: it keeps the body bytes, the log
// lines and the end code, and runs the event loop until the transfer ends.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/support/servers.h"

namespace tw {
// An end code in a test's failure message: its number.
inline void PrintTo(TDoneCode code, std::ostream* out) { *out << DoneNumber(code); }
}  // namespace tw

namespace twtest {

struct LogLine {
    std::string text;
    int flags;
    int code;
};

class RecordingTransfer {
public:
    RecordingTransfer() {
        client.OnLog = [this](tw::THTTPClient*, const std::string& t, int f, int c) {
            log.push_back({t, f, c});
        };
        client.OnHeader = [this](tw::THTTPClient* c, bool& stop) {
            ++headers;
            // A header that comes again starts the body again from its first byte.
            data.clear();
            if (onHeader) onHeader(c, stop);
        };
        client.OnFirstData = [this](tw::THTTPClient* c, const char* d, bool& stop, std::int64_t n) {
            data.append(d, static_cast<std::size_t>(n));
            ++blocks;
            if (onData) onData(c, stop);
        };
        client.OnDone = [this](tw::THTTPClient*, tw::TDoneCode code, std::intptr_t) {
            doneCodes.push_back(code);
        };
    }

    // Starts the URL and waits for OnDone; false when the start failed or it timed out.
    bool Fetch(const std::string& url, int timeoutMs = 20000) {
        client.SetURL(url);
        if (!client.Start(false)) return false;
        return Wait(timeoutMs);
    }
    bool Wait(int timeoutMs = 20000) {
        return RunEventsUntil([this] { return !doneCodes.empty(); }, timeoutMs);
    }
    // The last end code; none before the transfer ended.
    std::optional<tw::TDoneCode> Done() const {
        if (doneCodes.empty()) return std::nullopt;
        return doneCodes.back();
    }
    bool Logged(const std::string& part, int code = -1) const {
        for (const auto& l : log)
            if (l.text.find(part) != std::string::npos && (code < 0 || l.code == code)) return true;
        return false;
    }
    std::string AllLog() const {
        std::string s;
        for (const auto& l : log) s += std::to_string(l.code) + ": " + l.text + "\n";
        return s;
    }

    tw::THTTPClient client;
    std::string data;
    std::vector<LogLine> log;
    std::vector<tw::TDoneCode> doneCodes;
    int headers = 0;
    int blocks = 0;
    std::function<void(tw::THTTPClient*, bool&)> onHeader;
    std::function<void(tw::THTTPClient*, bool&)> onData;
};

// A recording transfer whose OnWrite puts a final header over the start of the recorded bytes,
// as the owner writes it over the start of the file (stream recordings rewrite their header at
// the end).
struct HeaderRewritingTransfer : RecordingTransfer {
    HeaderRewritingTransfer() {
        client.TimeOut = 5000;
        client.OnWrite = [this](tw::THTTPClient*, const char* d, bool&, std::int64_t n) {
            ++writes;
            if (data.size() >= static_cast<std::size_t>(n))
                data.replace(0, static_cast<std::size_t>(n), d, static_cast<std::size_t>(n));
        };
    }
    int writes = 0;
};

// Sets the process-wide client settings for one test and puts the old ones back after it.
class SettingsScope {
public:
    SettingsScope() : saved_(tw::ClientSettings()) {}
    ~SettingsScope() { tw::ClientSettings() = saved_; }

private:
    tw::HttpClientSettings saved_;
};

}  // namespace twtest
