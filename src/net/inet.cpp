#include "net/inet.h"

#include "platform/curl_library.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tw {

namespace {

// ---- Requests -----------------------------------------------------------------------------------

bool HasControlBreak(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsTokenChar(unsigned char c) {
    if (c <= 32 || c >= 127) return false;
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool StartsWithLower(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

// Some proxies refuse a tunnel with 401 rather than 407 when the credentials are wrong.
bool ProxyAsksCredentials(long connectCode) { return connectCode == 407 || connectCode == 401; }

InetError ErrorOf(CURLcode code, long connectCode) {
    switch (code) {
        case CURLE_OK:
            return InetError::None;
        case CURLE_COULDNT_RESOLVE_HOST:
            return InetError::HostNotFound;
        case CURLE_COULDNT_RESOLVE_PROXY:
            return InetError::ProxyNotFound;
        case CURLE_COULDNT_CONNECT:
            return InetError::ConnectFailed;
        case CURLE_PEER_FAILED_VERIFICATION:
            return InetError::Certificate;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CLIENTCERT:
            return InetError::TlsFailed;
        case CURLE_OPERATION_TIMEDOUT:
            return InetError::TimedOut;
        case CURLE_SEND_ERROR:
            return InetError::SendFailed;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
            return ProxyAsksCredentials(connectCode)
                       ? InetError::ProxyAuthRequired
                       : (connectCode >= 300 ? InetError::ProxyFailed : InetError::ReceiveFailed);
        case CURLE_PROXY:
            return ProxyAsksCredentials(connectCode) ? InetError::ProxyAuthRequired
                                                     : InetError::ProxyFailed;
        default:
            return InetError::Other;
    }
}

// The reason of a refused certificate: OpenSSL's verification result, which libcurl keeps. A
// failed verification with a result of "ok" or "unspecified" is libcurl's own check of the host
// name, made after the chain verified (libcurl with OpenSSL 3 leaves "unspecified" then).
InetCertificateProblem CertificateProblemOf(long verifyResult) {
    switch (verifyResult) {
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return InetCertificateProblem::WrongHost;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return InetCertificateProblem::UnknownAuthority;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return InetCertificateProblem::Expired;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return InetCertificateProblem::NotYetValid;
        case X509_V_ERR_CERT_REVOKED:
            return InetCertificateProblem::Revoked;
        default:
            return InetCertificateProblem::Other;
    }
}

// ---- One transfer (worker thread only) ----------------------------------------------------------

struct Transfer {
    const CurlApi* api = nullptr;  // set when the worker takes the transfer
    InetTransferId id = 0;
    WindowHandle target = kNoWindow;
    InetRequest request;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    // The reply header being collected and the last complete one.
    std::string collecting;
    int collectingStatus = 0;
    std::string header;
    int status = 0;
    bool headerPosted = false;

    // Body bytes not yet posted; its room is kept from block to block, and each posted block
    // gets a buffer of its own size (a fresh buffer of the full block size for every round
    // would cost the process a page fault per page).
    std::string pending;
    std::size_t inFlight = 0;  // posted, not yet consumed

    bool userPaused = false;
    bool flowPaused = false;
    bool released = false;
    std::size_t discarded = 0;

    ~Transfer() {
        if (headers && api) api->slist_free_all(headers);
    }
};

void PostEvent(const Transfer& t, WParam code, InetEvent* ev) {
    PostMessage(t.target, WM_INET_EVENT, code, reinterpret_cast<LParam>(ev),
                [](MsgId, WParam, LParam l) { delete reinterpret_cast<InetEvent*>(l); });
}

void PostBlock(Transfer& t) {
    if (t.pending.empty()) return;
    const std::size_t n = t.pending.size();
    char* data = new char[n + 1];
    std::memcpy(data, t.pending.data(), n);
    data[n] = 0;
    t.pending.clear();
    t.inFlight += n;
    PostMessage(t.target, WM_INET_BLOCK, static_cast<WParam>(n) + kInetBlockBase,
                reinterpret_cast<LParam>(data),
                [](MsgId, WParam, LParam l) { delete[] reinterpret_cast<char*>(l); });
}

void PostHeader(Transfer& t) {
    if (t.headerPosted) return;
    t.headerPosted = true;
    auto* ev = new InetEvent;
    ev->status = t.status;
    ev->text = t.header;
    curl_off_t length = -1;
    if (t.api->easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    ev->contentLength = length;
    char* ip = nullptr;
    if (t.api->easy_getinfo(t.easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) ev->peerAddress = ip;
    PostEvent(t, INET_EV_HEADER, ev);
}

// A body of more bytes than this after release is not one that is about to end.
constexpr std::size_t kMaxDiscard = 1 << 20;

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (StartsWithLower(line, "http/")) {
        t.collecting.clear();
        t.collectingStatus = 0;
        std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            // A status code has three digits; more are not read (a long run of digits would
            // overflow).
            int status = 0;
            for (std::size_t i = sp + 1;
                 i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                status = status * 10 + (line[i] - '0');
            t.collectingStatus = status;
        }
    }
    t.collecting.append(line);
    if (line == "\r\n" || line == "\n") {
        // A complete header; an interim (1xx) one is not the reply.
        if (t.collectingStatus >= 200 || t.collectingStatus == 0) {
            t.header = std::move(t.collecting);
            t.status = t.collectingStatus;
        }
        t.collecting.clear();
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t.released) {
        t.discarded += n;
        return t.discarded > kMaxDiscard ? 0 : n;
    }
    PostHeader(t);
    if (t.inFlight >= kInetMaxInFlight) {
        // The receiver is behind: libcurl keeps these bytes and hands them over again on
        // resume.
        t.flowPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    while (n > 0) {
        if (t.pending.capacity() < kInetBlockSize) t.pending.reserve(kInetBlockSize);
        const std::size_t take = std::min(n, kInetBlockSize - t.pending.size());
        t.pending.append(data, take);
        data += take;
        n -= take;
        if (t.pending.size() == kInetBlockSize) PostBlock(t);
    }
    return size * count;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_OUT) return 0;
    auto& t = *static_cast<Transfer*>(user);
    if (t.released) return 0;
    auto* ev = new InetEvent;
    ev->text.assign(data, size);
    PostEvent(t, INET_EV_REQUEST, ev);
    return 0;
}

// ---- The worker ------------------------------------------------------------------------------

constexpr long kIdleConnections = 256;
// The end of a transfer the worker could not finish because the program is ending.
constexpr const char* kStoppedText = "The transfer was stopped: the program is ending.";

enum class CommandKind { Add, Cancel, Release, Pause, Resume, Consumed, Limit };

struct Command {
    CommandKind kind;
    InetTransferId id = 0;
    std::size_t count = 0;
    std::unique_ptr<Transfer> transfer;
};

class Worker {
public:
    explicit Worker(const CurlApi& api) : api_(api) {
        multi_ = api_.multi_init();
        api_.multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(limit_));
        // Idle connections kept for reuse: enough for a crawl over many hosts, however few
        // transfers run at the moment (libcurl's own bound follows the transfers under way).
        api_.multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnections);
        thread_ = std::thread([this] { Run(); });
    }
    ~Worker() {
        stop_.store(true);
        api_.multi_wakeup(multi_);
        if (thread_.joinable()) thread_.join();
        api_.multi_cleanup(multi_);
    }

    void Push(Command c) {
        {
            std::lock_guard<std::mutex> g(mu_);
            commands_.push_back(std::move(c));
        }
        api_.multi_wakeup(multi_);
    }

    void SetLimit(int n) {
        limit_ = n;
        Push(Command{CommandKind::Limit, 0, static_cast<std::size_t>(n), nullptr});
    }

    std::atomic<long> connectionsOpened{0};
    std::atomic<int> running{0};

private:
    void Run() {
        while (!stop_.load()) {
            ApplyCommands();
            int still = 0;
            api_.multi_perform(multi_, &still);
            // What arrived in this round goes to the receivers now, not when a block is full.
            for (auto& [id, t] : transfers_)
                if (t->headerPosted && !t->released) PostBlock(*t);
            int left = 0;
            while (CURLMsg* m = api_.multi_info_read(multi_, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                Transfer* t = nullptr;
                api_.easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
                if (t) Finish(t->id, m->data.result);
            }
            api_.multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        EndEverything();
    }

    std::vector<Command> TakeCommands() {
        std::vector<Command> commands;
        std::lock_guard<std::mutex> g(mu_);
        commands.swap(commands_);
        return commands;
    }

    // The worker stops: every transfer it was given and that its receiver did not cancel or
    // release reports its end once, also those still waiting to be added. No command can
    // arrive any more (the worker left g_worker before it was told to stop).
    void EndEverything() {
        std::vector<Command> commands = TakeCommands();
        for (auto& c : commands) {
            if (c.kind == CommandKind::Add) {
                if (c.transfer) PostStopped(*c.transfer);
                continue;
            }
            auto it = transfers_.find(c.id);
            if (it == transfers_.end()) continue;
            if (c.kind == CommandKind::Cancel) Remove(c.id);
            if (c.kind == CommandKind::Release) it->second->released = true;
        }
        for (auto& [id, t] : transfers_) {
            if (!t->released) PostStopped(*t);
            api_.multi_remove_handle(multi_, t->easy);
            Cleanup(*t);
        }
        transfers_.clear();
        running.store(0);
    }

    static void PostStopped(const Transfer& t) {
        auto* ev = new InetEvent;
        ev->error = InetError::Other;
        ev->text = kStoppedText;
        PostEvent(t, INET_EV_DONE, ev);
    }

    void ApplyCommands() {
        std::vector<Command> commands = TakeCommands();
        for (auto& c : commands) {
            if (c.kind == CommandKind::Add) {
                Add(std::move(c.transfer));
                continue;
            }
            if (c.kind == CommandKind::Limit) {
                api_.multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                                  static_cast<long>(c.count));
                continue;
            }
            auto it = transfers_.find(c.id);
            if (it == transfers_.end()) continue;
            Transfer& t = *it->second;
            switch (c.kind) {
                case CommandKind::Cancel:
                    Remove(c.id);
                    break;
                case CommandKind::Release:
                    t.released = true;
                    t.pending = std::string();
                    t.userPaused = false;
                    Unpause(t);
                    break;
                case CommandKind::Pause:
                    if (!t.userPaused) {
                        t.userPaused = true;
                        api_.easy_pause(t.easy, CURLPAUSE_RECV);
                    }
                    break;
                case CommandKind::Resume:
                    if (t.userPaused) {
                        t.userPaused = false;
                        Unpause(t);
                    }
                    break;
                case CommandKind::Consumed:
                    t.inFlight -= std::min(t.inFlight, c.count);
                    if (t.flowPaused && t.inFlight < kInetMaxInFlight / 2) Unpause(t);
                    break;
                default:
                    break;
            }
        }
    }

    // Reads on, unless the receiver paused the transfer. A flow pause ends here too; libcurl
    // may hand over the bytes it kept at once (OnBody runs inside).
    void Unpause(Transfer& t) {
        if (t.userPaused) return;
        t.flowPaused = false;
        api_.easy_pause(t.easy, CURLPAUSE_CONT);
    }

    void Add(std::unique_ptr<Transfer> t) {
        CURL* e = api_.easy_init();
        if (!e) {
            auto* ev = new InetEvent;
            ev->error = InetError::Other;
            ev->text = "The transfer could not be set up.";
            PostEvent(*t, INET_EV_DONE, ev);
            return;
        }
        t->easy = e;
        t->api = &api_;
        const InetRequest& r = t->request;
        api_.easy_setopt(e, CURLOPT_PRIVATE, t.get());
        api_.easy_setopt(e, CURLOPT_URL, r.url.c_str());
        api_.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        api_.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        api_.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        api_.easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        api_.easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
        api_.easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
        api_.easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
        api_.easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        api_.easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
        api_.easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        api_.easy_setopt(e, CURLOPT_DEBUGFUNCTION, &OnDebug);
        api_.easy_setopt(e, CURLOPT_DEBUGDATA, t.get());
        api_.easy_setopt(e, CURLOPT_VERBOSE, 1L);
        api_.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (r.decodeContent) {
            // Decoding on; the request's own Accept-Encoding line (when it has one) is sent
            // instead of libcurl's.
            api_.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
            api_.easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 1L);
        } else {
            // Bodies go to the receiver as the server sent them.
            api_.easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        }
        api_.easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
        if (r.connectTimeoutMs > 0)
            api_.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeoutMs));

        if (r.method == "GET" && r.body.empty()) {
            api_.easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            api_.easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            // A request with a body never goes on a kept connection: one the server has
            // closed meanwhile could make the body reach it twice when the request is sent again.
            api_.easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
            if (!r.body.empty() || r.method == "POST") {
                api_.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(r.body.size()));
                api_.easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
            }
            if (r.method != "POST") api_.easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
        // No header of libcurl's own that the caller did not ask for.
        t->headers = api_.slist_append(t->headers, "Accept:");
        t->headers = api_.slist_append(t->headers, "Expect:");
        for (const auto& h : r.headers) t->headers = api_.slist_append(t->headers, h.c_str());
        // A body goes without a content type unless the request names one (libcurl would add
        // its form type).
        const bool namesType = std::any_of(r.headers.begin(), r.headers.end(), [](const auto& h) {
            return StartsWithLower(h, "content-type:");
        });
        if (!namesType) t->headers = api_.slist_append(t->headers, "Content-Type:");
        api_.easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

        if (r.auth != InetAuth::None && !r.user.empty()) {
            unsigned long kinds = CURLAUTH_BASIC;
            if (r.auth == InetAuth::Ntlm) kinds = CURLAUTH_NTLM;
            if (r.auth == InetAuth::Any) kinds = CURLAUTH_ANY;
            api_.easy_setopt(e, CURLOPT_HTTPAUTH, kinds);
            api_.easy_setopt(e, CURLOPT_USERNAME, r.user.c_str());
            api_.easy_setopt(e, CURLOPT_PASSWORD, r.password.c_str());
        }

        if (r.proxyKind != InetProxyKind::None) {
            api_.easy_setopt(e, CURLOPT_PROXY, r.proxyHost.c_str());
            api_.easy_setopt(e, CURLOPT_PROXYPORT, static_cast<long>(r.proxyPort));
            long type = CURLPROXY_HTTP;
            if (r.proxyKind == InetProxyKind::Socks4) type = CURLPROXY_SOCKS4;
            if (r.proxyKind == InetProxyKind::Socks5) type = CURLPROXY_SOCKS5;
            api_.easy_setopt(e, CURLOPT_PROXYTYPE, type);
            if (!r.proxyUser.empty()) {
                api_.easy_setopt(e, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
                api_.easy_setopt(e, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
                api_.easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_NTLM);
            }
        } else {
            // Never a proxy from the environment: the program's own settings decide.
            api_.easy_setopt(e, CURLOPT_PROXY, "");
        }

        api_.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, r.verifyCertificates ? 1L : 0L);
        api_.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, r.verifyCertificates ? 2L : 0L);
        if (!r.trustFile.empty()) api_.easy_setopt(e, CURLOPT_CAINFO, r.trustFile.c_str());
        if (!r.clientCertFile.empty()) {
            api_.easy_setopt(e, CURLOPT_SSLCERT, r.clientCertFile.c_str());
            api_.easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
            if (!r.clientKeyFile.empty())
                api_.easy_setopt(e, CURLOPT_SSLKEY, r.clientKeyFile.c_str());
        }

        if (api_.multi_add_handle(multi_, e) != CURLM_OK) {
            auto* ev = new InetEvent;
            ev->error = InetError::Other;
            ev->text = "The transfer could not be started.";
            PostEvent(*t, INET_EV_DONE, ev);
            Cleanup(*t);
            return;
        }
        const InetTransferId id = t->id;
        transfers_.emplace(id, std::move(t));
        running.store(static_cast<int>(transfers_.size()));
    }

    void Finish(InetTransferId id, CURLcode result) {
        auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        Transfer& t = *it->second;
        long connects = 0;
        api_.easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &connects);
        connectionsOpened.fetch_add(connects);
        if (!t.released) {
            long connectCode = 0;
            api_.easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
            if (result == CURLE_OK) PostHeader(t);
            PostBlock(t);
            auto* ev = new InetEvent;
            ev->error = ErrorOf(result, connectCode);
            ev->status = ev->error == InetError::None ? t.status : static_cast<int>(connectCode);
            if (result != CURLE_OK)
                ev->text = t.errorText[0] ? t.errorText : api_.easy_strerror(result);
            if (ev->error == InetError::Certificate) {
                long verify = X509_V_OK;
                api_.easy_getinfo(t.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
                ev->certificate = CertificateProblemOf(verify);
            }
            ev->connectionsOpened = connects;
            PostEvent(t, INET_EV_DONE, ev);
        }
        Remove(id);
    }

    void Remove(InetTransferId id) {
        auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        api_.multi_remove_handle(multi_, it->second->easy);
        Cleanup(*it->second);
        transfers_.erase(it);
        running.store(static_cast<int>(transfers_.size()));
    }

    void Cleanup(Transfer& t) {
        if (t.easy) api_.easy_cleanup(t.easy);
        t.easy = nullptr;
    }

    const CurlApi& api_;
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Command> commands_;
    std::unordered_map<InetTransferId, std::unique_ptr<Transfer>> transfers_;
    int limit_ = 10;
};

std::mutex g_workerLock;
std::unique_ptr<Worker> g_worker;
// Set when the program ends (the exit handler): no worker starts again after that, since the
// library is shut down.
bool g_ended = false;
std::atomic<InetTransferId> g_nextId{1};
std::atomic<int> g_limit{10};

void StopAtExit();

// libcurl (and OpenSSL under it) are set up once, when the library is loaded. OpenSSL frees
// its state, the per-thread state of every thread still running included, in an exit handler of
// its own that it registers when it starts; the worker must be gone before that handler runs, or
// its thread's state is lost and the clean-up of its handles would run against a library already
// shut down. Exit handlers run in the reverse order of their registration, so ours is registered
// after the library's set-up.
std::once_flag g_atExitOnce;
const CurlApi* g_cleanupApi = nullptr;

// Hands a new transfer to the worker, starting it with the first transfer; false with Error
// set when libcurl is missing or the program is ending. The hand-over happens under the
// worker's lock, so a worker being stopped never receives it.
bool PushToWorker(Command c, std::string& Error) {
    const CurlApi* api = Curl(&Error);
    if (!api) return false;
    std::call_once(g_atExitOnce, [api] {
        g_cleanupApi = api;
        std::atexit(&StopAtExit);
    });
    std::lock_guard<std::mutex> g(g_workerLock);
    if (g_ended) {
        Error = kStoppedText;
        return false;
    }
    if (!g_worker) {
        g_worker = std::make_unique<Worker>(*api);
        g_worker->SetLimit(g_limit.load());
    }
    g_worker->Push(std::move(c));
    return true;
}

void PushIfRunning(Command c) {
    std::lock_guard<std::mutex> g(g_workerLock);
    if (g_worker) g_worker->Push(std::move(c));
}

// Stops the worker when the program ends without ShutdownInet.
void StopAtExit() {
    {
        std::lock_guard<std::mutex> g(g_workerLock);
        g_ended = true;
    }
    ShutdownInet();
    if (g_cleanupApi) g_cleanupApi->global_cleanup();
}

}  // namespace

bool IsSafeHeaderLine(std::string_view line) {
    if (HasControlBreak(line)) return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!IsTokenChar(static_cast<unsigned char>(line[i]))) return false;
    return true;
}

InetTransferId StartInetTransfer(WindowHandle target, InetRequest request) {
    if (target == kNoWindow) return 0;
    if (!StartsWithLower(request.url, "https://") && !StartsWithLower(request.url, "http://"))
        return 0;
    // Nothing the caller passes may add a line to the request or cut a value short.
    for (std::string_view s : {std::string_view(request.url), std::string_view(request.method),
                               std::string_view(request.user), std::string_view(request.password),
                               std::string_view(request.proxyHost),
                               std::string_view(request.proxyUser),
                               std::string_view(request.proxyPassword)}) {
        if (HasControlBreak(s)) return 0;
    }
    if (request.method.empty()) return 0;
    for (char c : request.method)
        if (!IsTokenChar(static_cast<unsigned char>(c))) return 0;
    for (const auto& h : request.headers)
        if (!IsSafeHeaderLine(h)) return 0;
    auto t = std::make_unique<Transfer>();
    t->id = g_nextId.fetch_add(1);
    t->target = target;
    t->request = std::move(request);
    const InetTransferId id = t->id;
    std::string error;
    if (!PushToWorker(Command{CommandKind::Add, id, 0, std::move(t)}, error)) {
        // No library or the program ends: no transfer; the receiver gets the end at once,
        // with the reason.
        Transfer ended;
        ended.id = id;
        ended.target = target;
        auto* ev = new InetEvent;
        ev->error = InetError::Other;
        ev->text = std::move(error);
        PostEvent(ended, INET_EV_DONE, ev);
    }
    return id;
}

void CancelInetTransfer(InetTransferId id) {
    if (id) PushIfRunning(Command{CommandKind::Cancel, id, 0, nullptr});
}

void ReleaseInetTransfer(InetTransferId id) {
    if (id) PushIfRunning(Command{CommandKind::Release, id, 0, nullptr});
}

void PauseInetTransfer(InetTransferId id, bool paused) {
    if (id)
        PushIfRunning(
            Command{paused ? CommandKind::Pause : CommandKind::Resume, id, 0, nullptr});
}

void InetBlockConsumed(InetTransferId id, std::size_t count) {
    if (id) PushIfRunning(Command{CommandKind::Consumed, id, count, nullptr});
}

void SetInetConnectionLimit(int perHost) {
    perHost = std::clamp(perHost, 1, 500);
    g_limit.store(perHost);
    std::lock_guard<std::mutex> g(g_workerLock);
    if (g_worker) g_worker->SetLimit(perHost);
}

InetStatistics GetInetStatistics() {
    InetStatistics s;
    std::lock_guard<std::mutex> g(g_workerLock);
    if (g_worker) {
        s.connectionsOpened = g_worker->connectionsOpened.load();
        s.running = g_worker->running.load();
    }
    return s;
}

void ShutdownInet() {
    std::unique_ptr<Worker> w;
    {
        std::lock_guard<std::mutex> g(g_workerLock);
        w = std::move(g_worker);
    }
    w.reset();
}

}  // namespace tw
