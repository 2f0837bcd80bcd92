// The new-version check: asks the version service whether a newer build of the program
// exists, through the program's own Internet client over HTTPS.
//
// Request: GET <host>/brv/checkversion?id=<product id>[&<extra>], where the host is the
// setting "VersionHost" (under the program's settings key; "https://name[:port][/path]") unless
// the creator sets one. With no host the check does nothing; a host that is not https:// is
// never asked. The certificate and the host name are always checked (a check never relaxes
// them, whatever the program's options say).
//
// Reply: name=value lines; "Build" (the build number, optionally preceded by "." and followed by
// a blank and more text), "Version" (the text to show) and "URL" (where to get it). Only a
// status 200 reply of at most kMaxVersionReply bytes counts; anything else (a failed or timed-out
// request, a refused certificate, an error status, a larger body) reports nothing newer. The
// address is reported only when it is https://, for the caller to offer to the desktop's
// browser: the check itself never downloads or runs anything.
//
// Everything runs on the main thread: the client reports there.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/done_code.h"

namespace tw {

class THTTPClient;

inline constexpr std::size_t kMaxVersionReply = 64 * 1024;
// The settings value naming the version host.
inline constexpr std::string_view kVersionHostValue = "VersionHost";
// The product's id on the version service.
inline constexpr std::string_view kVersionProductId = "17";

struct VersionReply {
    std::string version;  // empty when nothing newer
    std::string url;      // empty unless an https:// address came with a newer build
};

// Reads a reply body for a program of build `currentBuild`.
VersionReply ParseVersionReply(std::string_view body, int currentBuild);

// The version host from the settings; empty when none is set.
std::string ConfiguredVersionHost();

class TCheckUpdate {
public:
    using ResultEvent =
        std::function<void(TCheckUpdate* Sender, const std::string& Version, const std::string& URL)>;
    using LogEvent =
        std::function<void(TCheckUpdate* Sender, const std::string& Text, int Code, int Kind)>;

    TCheckUpdate();
    // Clears both callbacks and ends a running request.
    ~TCheckUpdate();
    TCheckUpdate(const TCheckUpdate&) = delete;
    TCheckUpdate& operator=(const TCheckUpdate&) = delete;

    std::string ProductId{kVersionProductId};
    std::string Extra;      // one more query parameter, "name=value"
    int CurrentBuild = 0;
    std::string Host;       // empty: ConfiguredVersionHost()
    int TimeOutMs = 0;      // 0: the program options' time-out
    ResultEvent OnResult;
    LogEvent OnLog;

    // Starts the request unless one runs. False when nothing was started: one runs already,
    // no host is set, or (then OnResult reports nothing newer) the host is not https:// or the
    // client could not start.
    bool Check();
    bool Running() const { return client_ != nullptr; }
    // The last check could not be made or got no valid answer (OnResult then reports nothing
    // newer, which does not mean that the program is up to date).
    bool Failed() const { return failed_; }

private:
    void OnClientHeader(bool& Stop);
    void OnClientData(const char* Data, std::int64_t Count, bool& Stop);
    void OnClientDone(TDoneCode Code);
    void Report(const std::string& Version, const std::string& Url);

    std::unique_ptr<THTTPClient> client_;
    std::string reply_;
    bool tooLarge_ = false;
    bool failed_ = false;
};

}  // namespace tw
