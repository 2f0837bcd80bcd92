// Hand-off to the external download manager. See download_manager.h.
#include "engine/download_manager.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "net/cookie_store.h"
#include "platform/desktop_apps.h"
#include "platform/detached_process.h"
#include "platform/loopback_http.h"
#include "platform/thread.h"
#include "store/engine_globals.h"

namespace tw {

namespace {

// Guards gConfig and gObserver. The request queue has its own lock, so reading settings never
// waits for queue work.
std::mutex gConfigMutex;
std::shared_ptr<const TDownloadManagerConfig> gConfig;
std::function<void(const THandOff&, bool)> gObserver;

// Each of the 32 characters takes the low 4 bits of a fresh random value, 128 bits in all.
std::string RandomSecret() {
    std::random_device Rd;
    static const char* const kHex = "0123456789abcdef";
    std::string S;
    for (int I = 0; I < 32; ++I) S += kHex[Rd() & 15];
    return S;
}

std::string JsonString(std::string_view S) {
    std::string Out = "\"";
    for (unsigned char C : S) {
        switch (C) {
            case '"': Out += "\\\""; break;
            case '\\': Out += "\\\\"; break;
            case '\n': Out += "\\n"; break;
            case '\r': Out += "\\r"; break;
            case '\t': Out += "\\t"; break;
            default:
                if (C < 0x20) {
                    char B[8];
                    std::snprintf(B, sizeof B, "\\u%04x", C);
                    Out += B;
                } else {
                    Out += char(C);
                }
        }
    }
    return Out + "\"";
}

class TRunMD;
// The one running thread; guarded by the hand-off lock with the list below.
TRunMD* gThread = nullptr;
std::deque<THandOff> gWaiting;

// Guards gThread and gWaiting together: whether a thread runs and what is queued for it must be
// read and changed as one step.
CriticalSection& HandOffLock() { return EngineLocks().DownloadManagerLock; }

// The options of one addUri call.
std::string AddUriParams(const THandOff& R) {
    // The path is split after conversion, since the search is for '/'. "/home/u/site/a.zip" gives
    // dir "/home/u/site" and out "a.zip"; a path without a slash gives only out.
    std::string Sys = ToSystemPath(R.Path);
    std::string Dir, Out;
    const std::size_t Slash = Sys.rfind('/');
    if (Slash != std::string::npos) {
        Dir = Sys.substr(0, Slash);
        Out = Sys.substr(Slash + 1);
    } else {
        Out = Sys;
    }
    // Together these two options make aria2 write to exactly the given name: it neither appends a
    // number nor refuses when the file exists.
    std::string O = "{\"auto-file-renaming\":\"false\",\"allow-overwrite\":\"true\"";
    if (!R.Referer.empty()) O += ",\"referer\":" + JsonString(R.Referer);
    if (!Dir.empty()) O += ",\"dir\":" + JsonString(Dir);
    if (!Out.empty()) O += ",\"out\":" + JsonString(Out);
    // Looked up when the request is sent, not when it was queued, so cookies that arrived in
    // between are included.
    const std::string Cookies = CookiesForRequest(R.Url);
    if (!Cookies.empty()) O += ",\"header\":[" + JsonString("Cookie: " + Cookies) + "]";
    if (!R.User.empty()) {
        // rfind with position 0 tests only the start of the URL. aria2 keeps separate user and
        // password options for FTP and HTTP.
        const bool Ftp = R.Url.rfind("ftp://", 0) == 0;
        O += Ftp ? ",\"ftp-user\":" : ",\"http-user\":";
        O += JsonString(R.User);
        O += Ftp ? ",\"ftp-passwd\":" : ",\"http-passwd\":";
        O += JsonString(R.Password);
    }
    O += "}";
    // Two parameters, the array of URLs and the options object, without outer brackets:
    // CallDownloadManager puts them after the secret.
    return "[" + JsonString(R.Url) + "]," + O;
}

// The call carries the secret, so an aria2 on the same port with another secret replies with an
// error, has no "result" and counts as not answering.
bool ManagerAnswers(const TDownloadManagerConfig& C) {
    std::string Reply;
    const std::string Body = "{\"jsonrpc\":\"2.0\",\"id\":\"tw\",\"method\":\"aria2.getVersion\","
                             "\"params\":[" + JsonString("token:" + C.Secret) + "]}";
    return PostLoopbackJson(C.Port, "/jsonrpc", Body, Reply, C.CallTimeoutMs) == 200 &&
           Reply.find("\"result\"") != std::string::npos;
}

// Starts the manager as a daemon with RPC on the loopback address; the secret goes through a
// private configuration file.
bool StartManager(const TDownloadManagerConfig& C) {
    std::string Program = C.Program;
    if (Program.find('/') == std::string::npos) {
        const auto Found = FindProgramOnPath(Program);
        if (Found.empty()) return false;
        Program = Found.string();
    }
    std::string Folder = GetDataDir();
    if (!Folder.empty() && Folder.back() != '\\') Folder += '\\';
    const std::string Conf = Folder + "aria2-rpc.conf";
    ForceFileDirectories(Conf);
    const std::string Text = "rpc-secret=" + C.Secret + "\n";
    const FileHandle H = CreateNewPrivateFile(Conf);
    if (H == InvalidHandle) return false;
    // The file is written and closed before the program starts, so aria2 reads the whole secret.
    const bool Ok = WriteExact(H, Text.data(), std::int64_t(Text.size()));
    CloseFile(H);
    if (!Ok) return false;
    std::vector<std::string> Argv = {Program, "--conf-path=" + ToSystemPath(Conf),
                                     "--enable-rpc=true", "--rpc-listen-all=false",
                                     "--rpc-listen-port=" + std::to_string(C.Port),
                                     "--quiet=true"};
    if (C.StopWithThisProcess) Argv.push_back("--stop-with-process=" + std::to_string(::getpid()));
    return StartDetachedProgram(Argv);
}

// Finds or starts the manager, then drains gWaiting one request at a time. It clears gThread under
// the same lock hold in which it sees the queue empty, so a request queued at that moment is
// either taken by this thread or starts a new one.
class TRunMD : public Thread {
protected:
    void Execute() override {
        const auto C = DownloadManagerConfig();
        bool Found = ManagerAnswers(*C);
        if (!Found && StartManager(*C)) {
            // With the defaults, 501 pauses of 100 ms allow about 50 seconds, plus the time the
            // calls take. The loop ends early on an answer or when the thread is told to stop.
            for (int I = 0; I < C->StartAttempts && !Found && !Terminated(); ++I) {
                std::this_thread::sleep_for(std::chrono::milliseconds(C->StartPauseMs));
                Found = ManagerAnswers(*C);
            }
        }
        if (!Found) {
            // Queue and thread pointer are cleared together, so the next request starts a new
            // thread and a new search.
            std::lock_guard<CriticalSection> G(HandOffLock());
            gThread = nullptr;
            gWaiting.clear();
            return;
        }
        for (;;) {
            THandOff R;
            {
                std::lock_guard<CriticalSection> G(HandOffLock());
                if (gWaiting.empty() || Terminated()) {
                    gThread = nullptr;
                    return;
                }
                // Moved out under the lock but sent after it is released, so callers that queue
                // requests do not wait for a network call.
                R = std::move(gWaiting.front());
                gWaiting.pop_front();
            }
            std::string Reply;
            const bool Sent = CallDownloadManager("aria2.addUri", AddUriParams(R), Reply);
            std::function<void(const THandOff&, bool)> Obs;
            {
                // The observer is copied and then called without the lock, so it may itself call
                // SetHandOffObserver or read the settings.
                std::lock_guard<std::mutex> G(gConfigMutex);
                Obs = gObserver;
            }
            if (Obs) Obs(R, Sent);
        }
    }
};

}  // namespace

void SetDownloadManagerConfig(TDownloadManagerConfig Config) {
    if (Config.Secret.empty()) Config.Secret = RandomSecret();
    std::lock_guard<std::mutex> G(gConfigMutex);
    // Replaces the pointer and leaves the old object untouched, so whoever still holds the
    // previous snapshot can go on reading it.
    gConfig = std::make_shared<const TDownloadManagerConfig>(std::move(Config));
}

// The first call without settings stores the defaults with their new secret, so later calls return
// the same secret.
std::shared_ptr<const TDownloadManagerConfig> DownloadManagerConfig() {
    std::lock_guard<std::mutex> G(gConfigMutex);
    if (!gConfig) {
        TDownloadManagerConfig C;
        C.Secret = RandomSecret();
        gConfig = std::make_shared<const TDownloadManagerConfig>(std::move(C));
    }
    return gConfig;
}

void SetHandOffObserver(std::function<void(const THandOff&, bool)> Observer) {
    std::lock_guard<std::mutex> G(gConfigMutex);
    gObserver = std::move(Observer);
}

// Params is raw JSON, already escaped and comma-separated; empty means the secret is the only
// parameter. Success needs both HTTP status 200 and a "result" member in the reply.
bool CallDownloadManager(const std::string& Method, const std::string& Params, std::string& Reply) {
    const auto C = DownloadManagerConfig();
    std::string Body = "{\"jsonrpc\":\"2.0\",\"id\":\"tw\",\"method\":" + JsonString(Method) +
                       ",\"params\":[" + JsonString("token:" + C->Secret);
    if (!Params.empty()) Body += "," + Params;
    Body += "]}";
    return PostLoopbackJson(C->Port, "/jsonrpc", Body, Reply, C->CallTimeoutMs) == 200 &&
           Reply.find("\"result\"") != std::string::npos;
}

// The thread is registered under the lock but started after it is released. Requests from other
// callers in between see gThread set and just join the queue.
bool HandOffToDownloadManager(THandOff Request) {
    if (Request.Url.empty() || !Request.PostData.empty()) return false;
    TRunMD* Created = nullptr;
    {
        std::lock_guard<CriticalSection> G(HandOffLock());
        if (!gThread) {
            Created = new TRunMD();
            Created->SetFreeOnTerminate(true);
            gThread = Created;
        }
        gWaiting.push_back(std::move(Request));
    }
    // A started thread frees itself, so Created must not be touched after Start succeeds. When
    // Start fails the object still belongs to this function, which resets the shared state before
    // deleting it.
    if (Created && !Created->Start()) {
        std::lock_guard<CriticalSection> G(HandOffLock());
        gThread = nullptr;
        gWaiting.clear();
        delete Created;
        return false;
    }
    return true;
}

bool HandOffToDownloadManager(const std::string& Url, const std::string& Referer,
                              const std::string& Path, std::int32_t ProjectId,
                              const std::string& PostData) {
    // User and Password stay empty, so AddUriParams writes no credential options.
    THandOff R;
    R.Url = Url;
    R.Referer = Referer;
    R.Path = Path;
    R.ProjectId = ProjectId;
    R.PostData = PostData;
    return HandOffToDownloadManager(std::move(R));
}

bool OfferUrlToDownloadManager(const std::string& Url) {
    if (Url.empty()) return false;
    std::string Reply;
    return CallDownloadManager("aria2.addUri", "[" + JsonString(Url) + "]", Reply);
}

// Already true between the registration of the thread and its start, as it tests the pointer.
bool DownloadManagerThreadRunning() {
    std::lock_guard<CriticalSection> G(HandOffLock());
    return gThread != nullptr;
}

}  // namespace tw
