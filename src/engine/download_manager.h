// Hand-off of downloads to an external download manager: aria2, driven through its JSON-RPC
// interface on the loopback address. HandOffToDownloadManager queues a request; one background
// thread (TRunMD) finds the manager (starting "aria2c --enable-rpc" when none answers) and
// sends the requests one by one, in call order, as "aria2.addUri" calls carrying the URL, the
// referrer, the target folder and file name, the cookies of the URL and the transfer's
// credentials (in aria2's own user and password fields, never inside the URL).
//
// The RPC secret is random per process; it reaches a started aria2c through a configuration
// file readable by the user only, never its command line. Requests with POST data are not
// handed off (aria2 fetches with GET only).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tw {

struct TDownloadManagerConfig {
    // The program started when no manager answers (looked up on the PATH when bare).
    std::string Program = "aria2c";
    // Its RPC port on 127.0.0.1 and the RPC secret (a random one is made when empty).
    int Port = 6800;
    std::string Secret;
    // Waiting for a started manager: attempts and the pause between them (milliseconds).
    int StartAttempts = 501;
    int StartPauseMs = 100;
    // Time limit of one RPC call (milliseconds).
    int CallTimeoutMs = 5000;
    // A manager started here ends with this process (tests); by default it keeps running.
    bool StopWithThisProcess = false;
};

// Publishes the settings (an immutable snapshot; the running thread keeps the one it began
// with). The secret of the current snapshot is made once when it is empty.
void SetDownloadManagerConfig(TDownloadManagerConfig Config);
std::shared_ptr<const TDownloadManagerConfig> DownloadManagerConfig();

// One request. Path is the full local file name (internal spelling).
struct THandOff {
    std::string Url, Referer, Path, PostData, User, Password;
    std::int32_t ProjectId = 0;
};

// Queues a request for the hand-off thread (started when none runs). False for a request that
// cannot be handed off (no URL, or POST data).
bool HandOffToDownloadManager(THandOff Request);
// The same with the classic argument list (no credentials).
bool HandOffToDownloadManager(const std::string& Url, const std::string& Referer,
                              const std::string& Path, std::int32_t ProjectId,
                              const std::string& PostData);

// True while a hand-off thread runs.
bool DownloadManagerThreadRunning();

// Offers a URL copied by the user to a download manager that is already running (one this
// program started, which knows its secret): the manager takes it into its own download folder.
// True when the manager accepted it; false at once when none answers (none is started here).
// It waits for the manager's answer: call it from a worker.
bool OfferUrlToDownloadManager(const std::string& Url);

// Sends one JSON-RPC call (Method with the JSON text Params after the secret) to the manager;
// answers whether it replied with a result. Reply receives the reply body.
bool CallDownloadManager(const std::string& Method, const std::string& Params, std::string& Reply);

// Observer of each sent request (the thread calls it after the manager answered), for tests.
void SetHandOffObserver(std::function<void(const THandOff&, bool Sent)> Observer);

}  // namespace tw
