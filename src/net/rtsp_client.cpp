// RTSP transfers of the Internet client: the connection to the server (with the port
// fall-backs of streaming servers), the session driven by its bytes, the time-out and restart
// from the stream position, and the stream library for MP3 streams.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include "foundation/encodings.h"
#include "net/dns.h"
#include "net/http_client.h"
#include "net/http_client_internal.h"
#include "net/rtsp_constants.h"
#include "net/rtsp_proxy.h"
#include "net/rtsp_session.h"
#include "net/rtsp_text.h"
#include "net/stream_library.h"
#include "platform/socket.h"
#include "platform/thread_pool.h"

namespace tw {

namespace {

// Runs one RTSP transfer at a time for the client, driven by messages to a private target window.
// A start picks a kept, direct or proxied connection, and received bytes pass through any proxy or
// tunnel reply first and then into the session, which answers through a bridge that sends requests
// and delivers data to the client. The stream record outlives sessions, so a restart after a
// time-out can go on from the recorded time. A generation number copied from the client marks
// messages and callbacks of an earlier transfer as stale. Client callbacks may end or replace the
// transfer, so state is checked again after them.
constexpr MsgId WM_RTSP_SOCKET = WM_USER + 321;
constexpr MsgId WM_RTSP_RESOLVED = WM_USER + 322;
constexpr MsgId WM_RTSP_EXISTING = WM_USER + 323;
// An existing recording larger than this is not continued (it is read whole).
constexpr std::uint64_t kMaxContinuedFile = 256ull << 20;
constexpr std::uintptr_t kRtspTimeoutTimer = 1;
constexpr std::uintptr_t kRtspPollTimer = 3;
constexpr unsigned kRtspPollMs = 200;
constexpr int kRtspReadsPerEvent = 64;
constexpr std::size_t kRtspReadSize = 64 * 1024;
// A connect error sooner than this after the connect is a fast failure.
constexpr double kFastFailureSeconds = 1.04;
// A session without retries left that recorded this much beyond its first stream time ends
// as complete at a time-out.
constexpr std::uint32_t kStreamTimeoutMs = 30000;
// How long the connection of a finished session waits for the next request when the client
// names no time of its own, and the longest time it may name.
constexpr unsigned kKeepOpenDefaultMs = 10000;
constexpr int kKeepOpenMaxSeconds = 24 * 3600;

// True when an idle socket has neither bytes nor an end waiting.
bool IdleSocketQuiet(SocketHandle socket) {
    // MSG_PEEK leaves a waiting byte in the socket for the real reader. A result of 0 is the
    // peer's orderly close and a positive one is unread data, so both make the socket unfit to
    // keep, as does an error other than "would block".
    char c = 0;
    const long n = ::recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The next port to try after a failed connect; 0 when there is none.
int NextPort(int port, bool fast) {
    // The fast order is a ring, 554, 8080, 80 and back to 554, and it ends only because Connected
    // looks in triedPorts_: when all three fail at once, the fourth candidate is 554 again and is
    // turned down.
    if (fast) {
        switch (port) {
            case 554: return 8080;
            case 8080: return 80;
            case 80: return 554;
            default: return 0;
        }
    }
    // The slow order is a chain that ends at 80. The orders can mix: if 554 fails slowly, 7070 is
    // next, and if 7070 then fails fast, the fast switch has no entry for it and the search stops.
    switch (port) {
        case 554: return 7070;
        case 7070: return 80;
        default: return 0;
    }
}

// The tunnel port after a server error: 80, 8080, 7070, 554, then 80 again.
int NextTunnelPort(int port) {
    // Getting 80 back tells TunnelReply that the round is over, because tunnelPort_ starts at 80.
    // A start value outside this list would also lead to 80 and end the search after one attempt.
    switch (port) {
        case 80: return 8080;
        case 8080: return 7070;
        case 7070: return 554;
        default: return 80;
    }
}
// A tunnel's HTTP reply header larger than this ends the transfer.
constexpr std::size_t kMaxTunnelReply = 16384;

// What the worker reads of an existing recording that a new one continues.
struct ExistingJob {
    // The client thread fills in the name, stream count, target and generation before the worker
    // starts; the worker fills in the rest. One side owns the job at a time, so its fields need no
    // lock.
    std::string fileName;
    std::size_t streamCount = 0;
    WindowHandle target = kNoWindow;
    // Compared with the way's current generation when the result arrives, so a slow read for an
    // earlier transfer is not given to the session of a later one.
    std::uint64_t generation = 0;
    bool usable = false;
    RmExisting existing;
    std::string packets;
};

void ReadExistingRecording(void* arg) {
    // Ownership comes with the raw pointer: ReadExisting releases the job once the worker has been
    // started. The unique_ptr holds it until it is handed to the message.
    std::unique_ptr<ExistingJob> job(static_cast<ExistingJob*>(arg));
    job->usable = ReadExistingRmFile(job->fileName, job->streamCount, kMaxContinuedFile,
                                     job->existing, job->packets) == RmFileRead::Usable;
    const WindowHandle target = job->target;
    // From here the message owns the job. Handle wraps it in a unique_ptr again, and the function
    // passed to PostMessage knows the real type behind the LParam so that it can delete the job.
    ExistingJob* raw = job.release();
    PostMessage(target, WM_RTSP_EXISTING, 0, reinterpret_cast<LParam>(raw),
                [](MsgId, WParam, LParam l) { delete reinterpret_cast<ExistingJob*>(l); });
}

}  // namespace

// One instance serves a client's successive RTSP transfers; StartRtsp creates it at the first one.
// It holds the sockets, the timers and the session, while the transfer's flags and counters
// (busy_, complete_, position_) stay in the client. A new transfer is told apart by generation_,
// not by a new object.
class THTTPClient::RtspWay {
public:
    explicit RtspWay(THTTPClient& client) : c_(client) {
        target_ = AllocateMessageTarget(
            [this](MsgId m, WParam w, LParam l) -> LResult { return Handle(m, w, l); });
    }
    ~RtspWay() {
        // The library thread is told to stop while target_ still exists, since it posts its
        // messages there. The target goes before the sockets, so no socket event can reach a
        // half-destroyed object through the lambda that captured this.
        StopLibrary();
        DeallocateMessageTarget(target_);
        CloseSocket();
    }

    bool Start(bool resume);
    // Closes the connection kept open after a finished session.
    void Times(TStreamTimes& T) const {
        if (!record_) return;
        T.DurationMs = record_->durationMs;
        // The source depends on who records: the library's own clock once it has taken over, the
        // session's play time while there is a session, and after that the highest time left in
        // the record.
        T.ElapsedMs = usedLibrary_ ? libraryElapsedMs_ : session_ ? session_->PlayTime() : record_->highestTime;
        T.Live = (session_ && session_->Live()) || record_->rm.live;
    }
    void EndKept() {
        // Does nothing unless a connection is really being kept, so a running transfer's socket is
        // not closed by a late call. CloseSocket clears kept_, which makes a second call harmless.
        if (!kept_) return;
        CloseSocket();
        KillTimer(c_.window_, kKeepTimer);
        c_.keepTimerSet_ = false;
    }

private:
    // The session's view of the client. It outlives the way while a session call runs, and
    // touches the client only while the client runs the same transfer.
    class Bridge : public rtsp::SessionHost {
    public:
        Bridge(RtspWay& way, Life life) : way_(&way), life_(life) {}
        // Two separate things can cut the bridge off. Detach clears way_ when the way drops the
        // session, and life_ shows that the client was destroyed or moved on to another transfer.
        // way_ is read first, and a false result means that neither pointer may be used.
        bool Alive() const { return way_ && !Gone(life_); }
        void Detach() { way_ = nullptr; }

        // Report runs the client's code, which may end the transfer or destroy the client, so
        // Alive is asked again before way_ is touched. False tells the session to stop what it is
        // doing.
        bool SendRequest(const std::string& text) override {
            if (!Alive()) return false;
            THTTPClient& c = way_->c_;
            c.request_ = text;
            if (!c.Report(text, LOG_DIALOGUE, LOGF_REQUEST) || !Alive()) return false;
            way_->Send(text);
            return Alive();
        }
        bool LogMessage(const std::string& text) override {
            return Alive() && way_->c_.Report(text, LOG_DIALOGUE, LOGF_REPLY) && Alive();
        }
        bool Progress(const std::string& text) override {
            if (!Alive()) return false;
            // Without progress logging the answer is still true, because false would be read by
            // the session as an order to stop.
            if (!way_->c_.ProgressLog) return true;
            return way_->c_.Report(text, LOG_PROGRESS, 0) && Alive();
        }
        bool Header(const std::string& header, int status) override {
            if (!Alive()) return false;
            THTTPClient& c = way_->c_;
            // The reply is stored before OnHeader runs, so the handler sees the new header and
            // status in the client. headerReceived_ also rules out the change to HTTP in Closed.
            c.header_ = header;
            c.status_ = status;
            c.headerReceived_ = true;
            bool stop = false;
            return c.Call(c.OnHeader, stop) && !stop && Alive();
        }
        bool Deliver(std::string_view bytes) override {
            if (!Alive()) return false;
            THTTPClient& c = way_->c_;
            // The counters go up before the piece is handed on, so a handler that asks for the
            // position sees it with this piece included.
            c.position_ += static_cast<std::int64_t>(bytes.size());
            c.attemptBytes_ += static_cast<std::int64_t>(bytes.size());
            return c.DeliverPiece(bytes.data(), bytes.size()) && Alive();
        }
        bool Rewrite(std::string_view header) override {
            if (!Alive()) return false;
            THTTPClient& c = way_->c_;
            bool stop = false;
            // The header goes straight to OnWrite with its size rather than through DeliverPiece,
            // so position_ and attemptBytes_ do not change.
            return c.Call(c.OnWrite, header.data(), stop, static_cast<std::int64_t>(header.size())) &&
                   Alive();
        }
        std::string Cookie() override {
            std::string cookie;
            if (Alive()) way_->c_.Call(way_->c_.OnGetCookie, cookie);
            return cookie;
        }
        Existing ReadExisting(std::size_t streamCount) override {
            if (!Alive()) return Existing::Gone;
            THTTPClient& c = way_->c_;
            std::string name;
            // None means there is nothing to continue and the session records from the start: the
            // body stays in memory, no handler is set or the handler names no file. Gone means
            // that the client ended meanwhile, and the session must stop.
            if (c.InMemoryBody || !c.OnGetLocalFile) return Existing::None;
            if (!c.Call(c.OnGetLocalFile, name) || !Alive()) return Existing::Gone;
            if (name.empty()) return Existing::None;
            auto job = std::make_unique<ExistingJob>();
            job->fileName = name;
            job->streamCount = streamCount;
            job->target = way_->target_;
            job->generation = way_->generation_;
            // The unique_ptr keeps the job until the worker has been started, so a refused start
            // frees it here. After release the job belongs to the worker, and the answer arrives
            // later as WM_RTSP_EXISTING.
            if (!RunOnPooledWorker(&ReadExistingRecording, job.get())) return Existing::None;
            job.release();
            return Existing::Reading;
        }
        double Now() override { return ClientClockSeconds(); }
        void End(const rtsp::SessionEnd& end) override {
            if (Alive()) way_->SessionEnded(end);
        }

    private:
        RtspWay* way_;
        Life life_;
    };

    // True while the client still runs the transfer this way was started for. An ended transfer, a
    // newer generation and a client under destruction all make it false, and callers then return
    // without touching the transfer further.
    bool Current() const { return c_.busy_ && c_.generation_ == generation_ && !c_.destroying_; }
    bool Report(const std::string& text, int code) { return c_.Report(text, code, 0); }
    void ArmTimeout() {
        // Called again for arriving data, so the time-out measures silence and not the whole
        // length of the transfer. With TimeOut at 0 or below no timer is set and the transfer may
        // wait without limit.
        if (c_.TimeOut > 0) SetTimer(target_, kRtspTimeoutTimer, static_cast<unsigned>(c_.TimeOut));
    }
    void CloseSocket() {
        // Everything tied to one connection is reset together: both sockets, unsent bytes, a
        // partial tunnel reply and the proxy handshake. The session, the bridge and this object's
        // timers are left alone, so callers can move to another port or still tell the session
        // that the server closed.
        kept_ = false;
        keptKey_.clear();
        // The tw:: prefix is needed because the member function of the same name hides the free
        // one; without it the call would look up the member.
        if (sock_ >= 0) tw::CloseSocket(sock_);
        sock_ = kInvalidSocket;
        if (post_ >= 0) tw::CloseSocket(post_);
        post_ = kInvalidSocket;
        postConnected_ = false;
        postOut_.clear();
        tunnelReply_.clear();
        out_.clear();
        connecting_ = false;
        proxy_.reset();
    }
    void CloseAll() {
        CloseSocket();
        // The bridge is detached before it is let go, because a session call further up the stack
        // may hold its own reference to it. Through a detached bridge such a session can no longer
        // reach the client.
        if (bridge_) bridge_->Detach();
        bridge_.reset();
        session_.reset();
        if (target_ != kNoWindow) {
            // Both timers stop here, so a path that goes on with the same transfer after CloseAll
            // must pass through Start, which sets the poll timer again.
            KillTimer(target_, kRtspTimeoutTimer);
            KillTimer(target_, kRtspPollTimer);
        }
    }

    LResult Handle(MsgId msg, WParam w, LParam l);
    void Connect();
    void ConnectTo(Ipv4Address address);
    void Connected(int error);
    void Readable();
    void Closed();
    void Send(const std::string& text);
    void Flush();
    void OnTimer(std::uintptr_t id);
    void TimedOut();
    void SessionEnded(const rtsp::SessionEnd& end);
    void StartLibrary();
    void StopLibrary();
    void LibraryMessage(MsgId msg, WParam w, LParam l);
    void EndWith(TDoneCode code, const std::string& text);
    // The server of a kept connection and how it is reached.
    std::string KeepKey() const {
        // The proxy kind and address are part of the key, so a changed proxy setting makes a kept
        // connection unfit although the server is the same. For a direct connection the last part
        // is empty.
        return c_.ConnectionKey() + " " + std::to_string(c_.ProxyKind) + " " +
               (ViaProxy() ? c_.ProxyHost + ":" + std::to_string(c_.ProxyPort) : std::string());
    }
    // Leaves the connection of a session that ended complete open for the next request to the
    // same server, until the client's keep-open time passes.
    void KeepOpen();
    // True when a start can take the kept connection.
    bool KeptFitFor() const {
        // The cheap checks come first, and the socket is peeked at last. A connection on which the
        // server has closed or spoken is refused, because the next session would take stray bytes
        // for a reply to its own request.
        return kept_ && sock_ >= 0 && out_.empty() && keptKey_ == KeepKey() && IdleSocketQuiet(sock_);
    }

    // The session through an HTTP proxy: replies arrive in the body of a GET on the main
    // connection, requests go base64-encoded in the body of a POST on a second one.
    enum class Tunnel : std::uint8_t { Off, WaitReply, Open };
    bool Tunnelled() const { return c_.ProxyKind == PROXY_HTTP; }
    // SOCKS 4, SOCKS 5 and HTTP proxies for other protocols carry the connection as it is,
    // opened by a handshake with the proxy; an FTP proxy cannot carry it.
    bool Proxied() const {
        return c_.ProxyKind == PROXY_SOCKS4 || c_.ProxyKind == PROXY_SOCKS5 ||
               c_.ProxyKind == PROXY_HTTP_CONNECT || c_.ProxyKind == PROXY_HTTP_OTHER;
    }
    bool ViaProxy() const { return Tunnelled() || Proxied(); }
    bool SocksProxy() const {
        return c_.ProxyKind == PROXY_SOCKS4 || c_.ProxyKind == PROXY_SOCKS5;
    }
    void BeginProxyHandshake();
    // Takes the proxy's answer; false when the transfer ended or nothing more is to be read.
    bool ProxyAnswer(std::string_view bytes);
    void OpenPostConnection();
    void PostSocketEvent(int event, int error);
    void FlushPost();
    // Takes bytes of the main connection while the GET's reply header is read; false when the
    // transfer ended or starts again.
    bool TunnelReply(std::string_view bytes);
    void StartSession();
    // Hands bytes of the main connection to the session; false when it ended or the client
    // went meanwhile.
    bool Feed(std::string_view bytes);
    // Turns true with the first bytes given to a session. In an open tunnel, Feed drops what comes
    // before the first "rtsp/" until then. Start clears it for each transfer.
    bool sawReply_ = false;

    THTTPClient& c_;
    WindowHandle target_ = kNoWindow;
    // The client's generation at the last Start. Lookups and file reads carry it along, so their
    // answers can be matched with the transfer that asked.
    std::uint64_t generation_ = 0;
    SocketHandle sock_ = kInvalidSocket;
    // The second connection of a tunnel, used for requests; sock_ carries the replies. It stays
    // invalid outside a tunnel.
    SocketHandle post_ = kInvalidSocket;
    std::string postOut_;
    bool postConnected_ = false;
    Tunnel tunnel_ = Tunnel::Off;
    int tunnelPort_ = 80;
    // Used twice: first it gathers the GET's reply header across reads, then it carries the bytes
    // that followed the header from TunnelReply back to Readable, which feeds them to the new
    // session.
    std::string tunnelReply_;
    bool connecting_ = false;
    double connectStarted_ = 0;
    std::unique_ptr<rtsp::ProxyHandshake> proxy_;
    // The server's address for a SOCKS proxy, looked up by the client first.
    bool resolvingTarget_ = false;
    bool targetLooked_ = false;
    Ipv4Address proxyTarget_ = kNoAddress;
    // Bytes for sock_ that the socket has not yet taken, in sending order. It must be empty before
    // a connection can be kept or taken over, otherwise the rest of an old request would run into
    // the next one.
    std::string out_;
    std::set<int> triedPorts_;
    bool kept_ = false;
    std::string keptKey_;
    // Shared with the session and kept after it, because a resumed start reads the highest
    // recorded time and the recording state from here. Start replaces it for a new URL or a start
    // that does not resume.
    std::shared_ptr<rtsp::StreamRecord> record_;
    std::string recordUrl_;
    std::shared_ptr<Bridge> bridge_;
    std::shared_ptr<rtsp::Session> session_;
    // Set while the library records. It is shared with the library thread, so either side can let
    // go first; once it is empty, later library messages are ignored.
    std::shared_ptr<TMP3RTSPThread::Shared> library_;
    std::int64_t libraryElapsedMs_ = 0;  // the stream time the library recorded
    bool usedLibrary_ = false;           // the transfer is the library's recording
    // One buffer for the reads of the main connection. Feed and the reply parsers get views into
    // it that hold only until the next read, so what must last longer has to be copied.
    std::vector<char> buffer_ = std::vector<char>(kRtspReadSize);
};

// RtspWay is defined in this source file alone, so the delete has to be compiled here, where its
// destructor is known.
void THTTPClient::DeleteRtspWay(RtspWay* way) { delete way; }

bool THTTPClient::StartRtsp(bool resume) {
    if (!UrlError().empty()) {
        // A bad URL ends the transfer before any connection is opened: the post data is dropped,
        // busy_ is cleared before the log callback runs, and the caller learns of it through the
        // false result.
        PostData.clear();
        busy_ = false;
        Report("Bad URL: " + UrlError(), LOG_END, 0);
        return false;
    }
    if (!rtsp_) rtsp_.reset(new RtspWay(*this));
    return rtsp_->Start(resume);
}

bool THTTPClient::RtspWay::Start(bool resume) {
    usedLibrary_ = false;
    // Decided before anything is reset, because CloseAll clears kept_ and keptKey_, on which the
    // answer depends.
    const bool reuse = KeptFitFor();
    if (kept_) {
        KillTimer(c_.window_, kKeepTimer);
        c_.keepTimerSet_ = false;
    }
    if (reuse) {
        kept_ = false;
        // Only the old session goes; the socket and an open proxy handshake stay, since the
        // connection is about to carry the next session. CloseAll would close them.
        if (bridge_) bridge_->Detach();
        bridge_.reset();
        session_.reset();
    } else {
        CloseAll();
    }
    StopLibrary();
    // Must be set before any message, lookup or callback of this start, since Current compares it
    // with the client's value.
    generation_ = c_.generation_;
    // A resumed start goes on with the recording of the same URL only.
    if (!resume || !record_ || recordUrl_ != c_.GetURL()) {
        // A new record begins at time 0 with the whole list of ports open again. When the start
        // resumes, this block is skipped, so the recorded time and the ports already tried are
        // kept.
        recordUrl_ = c_.GetURL();
        record_ = std::make_shared<rtsp::StreamRecord>();
        triedPorts_.clear();
        tunnelPort_ = 80;
    }
    tunnel_ = Tunnelled() ? Tunnel::WaitReply : Tunnel::Off;
    sawReply_ = false;
    resolvingTarget_ = false;
    targetLooked_ = false;
    proxyTarget_ = kNoAddress;
    // The poll timer runs for the whole transfer. It notices that the owner ended the transfer and
    // wakes reading again after a pause.
    SetTimer(target_, kRtspPollTimer, kRtspPollMs);
    if (reuse) {
        // The connection of the last session goes on with this one at once.
        c_.phase_ = ConnectPhase::Idle;
        c_.connected_ = true;
        ArmTimeout();
        StartSession();
        return true;
    }
    Connect();
    return true;
}

void THTTPClient::RtspWay::KeepOpen() {
    if (bridge_) bridge_->Detach();
    bridge_.reset();
    session_.reset();
    // The poll timer must stop before the client ends the transfer: its next tick would find no
    // current transfer and close through CloseAll the very connection that is to be kept.
    KillTimer(target_, kRtspTimeoutTimer);
    KillTimer(target_, kRtspPollTimer);
    // A tunnel's two connections and a connection with requests still unsent are not kept.
    if (sock_ < 0 || Tunnelled() || !out_.empty() || (proxy_ && !proxy_->Open())) {
        CloseSocket();
        return;
    }
    kept_ = true;
    keptKey_ = KeepKey();
    // The cap also keeps the product below in range: 86400 seconds are 86,400,000 ms, which fits
    // 32 bits. A KeepOpenTime of 90 gives 90,000 ms, and 0 or a negative value gives the default
    // of 10,000 ms.
    const int seconds = std::min(c_.KeepOpenTime, kKeepOpenMaxSeconds);
    SetTimer(c_.window_, kKeepTimer,
             seconds < 1 ? kKeepOpenDefaultMs : static_cast<unsigned>(seconds) * 1000u);
    // The timer is this connection's now (not an HTTP connection's that a reuse left running).
    c_.keepTimerSet_ = false;
}

void THTTPClient::EndKeptRtsp() {
    if (rtsp_) rtsp_->EndKept();
}

THTTPClient::TStreamTimes THTTPClient::RtspStreamTimes() const {
    TStreamTimes T;
    if (rtsp_) rtsp_->Times(T);
    return T;
}

void THTTPClient::RtspWay::Connect() {
    // Connect may run twice for a SOCKS proxy: the first pass looks up the server and returns, and
    // Handle calls it again with the answer. targetLooked_ ends this even when the name was not
    // found, where proxyTarget_ alone could not tell "not yet asked" from "no address".
    if (SocksProxy() && !targetLooked_) {
        // A SOCKS proxy is given the server's address (SOCKS 5 takes its name when it has none).
        const std::string name = ResolverHostName(c_.Host());
        const Ipv4Address address = LookupHostCached(name);
        if (address == kNoAddress) {
            // Both lookups answer with the same message, and this flag tells Handle whether the
            // address is the server's for the SOCKS request or the one to connect to.
            resolvingTarget_ = true;
            c_.phase_ = ConnectPhase::ResolvingTarget;
            if (!Report("Looking up host " + c_.Host() + "...", LOG_STATUS)) return;
            ArmTimeout();
            ResolveHostAsync(target_, WM_RTSP_RESOLVED, name, static_cast<LParam>(generation_));
            return;
        }
        targetLooked_ = true;
        proxyTarget_ = address;
    }
    sock_ = CreateTcpSocket();
    if (sock_ < 0) {
        EndWith(TDoneCode::NoConnection, "Socket Error.");
        return;
    }
    // Through a proxy it is the proxy's name that is looked up. A cached address leads straight to
    // ConnectTo; otherwise the open socket waits in sock_ until the answer arrives in Handle.
    const std::string host = ViaProxy() ? c_.ProxyHost : ResolverHostName(c_.Host());
    const Ipv4Address address = LookupHostCached(host);
    if (address == kNoAddress) {
        c_.phase_ = ConnectPhase::Resolving;
        if (!Report("Looking up host " + host + "...", LOG_STATUS)) return;
        ArmTimeout();
        ResolveHostAsync(target_, WM_RTSP_RESOLVED, host, static_cast<LParam>(generation_));
        return;
    }
    ConnectTo(address);
}

void THTTPClient::RtspWay::ConnectTo(Ipv4Address address) {
    c_.phase_ = ConnectPhase::Idle;
    if (address == kNoAddress) {
        c_.failureReason_ = ClientFailure::HostNotFound;
        EndWith(TDoneCode::NoConnection, "Host " + c_.Host() + " not found.");
        return;
    }
    // Kept for the tunnel as well: OpenPostConnection connects to this address without a second
    // lookup.
    c_.connectedAddress_ = address;
    c_.phase_ = ConnectPhase::Connecting;
    if (!Report(ViaProxy() ? "Connecting to Proxy server (" + c_.ProxyHost + ":" +
                                  std::to_string(c_.ProxyPort) + ")..."
                            : "Connecting to host " + c_.Host() + "...",
                LOG_STATUS)) {
        return;
    }
    // Events are requested before the connect begins, so that its result arrives as FD_CONNECT.
    if (!AsyncSelect(sock_, target_, WM_RTSP_SOCKET, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE)) {
        c_.failureReason_ = ClientFailure::NoSocket;
        EndWith(TDoneCode::NoConnection, "Socket Error.");
        return;
    }
    ArmTimeout();
    // Set before ConnectSocket because both ways of learning the result depend on it: Handle
    // passes an FD_CONNECT on only while it is true, and Connected clears it so that a second
    // event is ignored.
    connecting_ = true;
    connectStarted_ = ClientClockSeconds();
    const int port = ViaProxy() ? c_.ProxyPort : c_.Port();
    if (!ViaProxy()) triedPorts_.insert(port);
    // A non-zero result is a failure known at once and takes the same path as a failure reported
    // later, including the next port. With zero the outcome comes as a socket event.
    if (int error = ConnectSocket(sock_, address, port); error != 0) Connected(error);
}

LResult THTTPClient::RtspWay::Handle(MsgId msg, WParam w, LParam l) {
    switch (msg) {
        case WM_RTSP_SOCKET: {
            // The socket is compared with the current ones because events of a socket closed
            // earlier may still be queued; they match neither and are dropped.
            const auto s = static_cast<SocketHandle>(w);
            if (s >= 0 && s == post_) {
                if (!Current()) {
                    CloseAll();
                    return 0;
                }
                PostSocketEvent(SocketEventOf(l), SocketErrorOf(l));
                return 0;
            }
            if (s < 0 || s != sock_) return 0;
            // Asked before Current, since a kept connection belongs to no running transfer and the
            // check below would close it at its first event.
            if (kept_) {
                // A kept connection on which the server spoke or that it closed ends.
                if (!IdleSocketQuiet(sock_)) EndKept();
                return 0;
            }
            if (!Current()) {
                CloseAll();
                return 0;
            }
            const Life life = c_.Watch();
            const int event = SocketEventOf(l);
            if (event & FD_CONNECT) {
                if (connecting_) Connected(SocketErrorOf(l));
                return 0;
            }
            if (event & FD_WRITE) Flush();
            // The client may have gone or the socket may have been replaced, and then the read
            // part of the event no longer concerns this connection.
            if (Gone(life) || s != sock_) return 0;
            if (event & (FD_READ | FD_CLOSE)) Readable();
            return 0;
        }
        case WM_RTSP_RESOLVED:
            // An answer to a lookup of an earlier transfer is dropped here. Without the check it
            // would connect the new transfer to the old host.
            if (static_cast<std::uint64_t>(l) != generation_ || !Current()) return 0;
            if (resolvingTarget_) {
                resolvingTarget_ = false;
                targetLooked_ = true;
                proxyTarget_ = static_cast<Ipv4Address>(w);
                c_.phase_ = ConnectPhase::Idle;
                // A SOCKS 4 request as built here needs the server's address, so a failed lookup
                // ends the transfer. SOCKS 5 goes on and passes the name to the proxy.
                if (proxyTarget_ == kNoAddress && c_.ProxyKind == PROXY_SOCKS4) {
                    c_.failureReason_ = ClientFailure::HostNotFound;
                    EndWith(TDoneCode::NoConnection, "Host " + c_.Host() + " not found.");
                    return 0;
                }
                Connect();
                return 0;
            }
            ConnectTo(static_cast<Ipv4Address>(w));
            return 0;
        case WM_TIMER:
            OnTimer(static_cast<std::uintptr_t>(w));
            return 0;
        case WM_RTSP_EXISTING: {
            // Taken into a unique_ptr before the checks, so a stale result is freed on the early
            // return too.
            std::unique_ptr<ExistingJob> job(reinterpret_cast<ExistingJob*>(l));
            if (job->generation != generation_ || !Current() || !session_) return 0;
            // Local references keep the session and its bridge alive through the call, during
            // which a client callback may make the way drop both.
            std::shared_ptr<rtsp::Session> session = session_;
            std::shared_ptr<Bridge> bridge = bridge_;
            session->ExistingRead(job->usable, job->existing, std::move(job->packets));
            return 0;
        }
        case WM_STREAM_DATA:
        case WM_STREAM_TEXT:
        case WM_STREAM_TIME:
        case WM_STREAM_ENDED:
            LibraryMessage(msg, w, l);
            return 0;
        default:
            return 0;
    }
}

void THTTPClient::RtspWay::Connected(int error) {
    connecting_ = false;
    c_.phase_ = ConnectPhase::Idle;
    if (error != 0) {
        // A refusal after 0.02 s counts as fast and leads from 554 to 8080; a failure after 3 s
        // leads from 554 to 7070.
        const bool fast = ClientClockSeconds() - connectStarted_ < kFastFailureSeconds;
        const int next = NextPort(c_.Port(), fast);
        CloseSocket();
        // Before any stream byte the other usual ports of streaming servers are tried, each
        // once per transfer.
        if (!ViaProxy() && !record_->anyStreamByte && next != 0 && triedPorts_.count(next) == 0) {
            c_.failureReason_ = ClientFailure::ConnectFailedAtOnce;
            if (!Report("Connection to host " + c_.Host() + " failed  .", LOG_STATUS)) return;
            // The client's own port is changed, so the next connect, a later failure and the
            // session all work with the port now in use.
            c_.SetPort(next);
            Connect();
            return;
        }
        c_.failureReason_ = ClientFailure::ConnectFailed;
        EndWith(TDoneCode::NoConnection,
                ViaProxy() ? "Connection to Proxy server " + c_.ProxyHost + " failed."
                           : "Connection to host " + c_.Host() + " failed.");
        return;
    }
    c_.connected_ = true;
    ArmTimeout();
    if (Proxied()) {
        BeginProxyHandshake();
        return;
    }
    if (Tunnelled()) {
        // The GET whose reply body carries the session, then the POST that carries requests.
        const std::string host = WireHostName(c_.Host()) + ":" + std::to_string(tunnelPort_);
        // The request goes to the proxy with an absolute URL naming the server and the tunnel
        // port, while the stream's real URL travels in X-Actual-URL. The session itself starts
        // only when this GET has been answered.
        const std::string get = "GET http://" + host + "/SmpDsBhgRl" + rtsp::kTunnelGuid +
                                "?1=\"1\" HTTP/1.0\r\nUser-Agent: " + rtsp::kTunnelUserAgent +
                                "\r\nExpires: Mon, 18 May 1974 00:00:00 GMT\r\nPragma: no-cache\r\n"
                                "Accept: application/x-rtsp-tunnelled, */*\r\nClientID: " +
                                rtsp::kTunnelClientId + "\r\n" + BuildProxyAuthLine(c_) +
                                "X-Actual-URL: " + c_.GetURL() + "\r\n\r\n";
        c_.request_ = get;
        if (!c_.Report(get, LOG_DIALOGUE, LOGF_REQUEST) || !Current()) return;
        out_ += get;
        Flush();
        OpenPostConnection();
        return;
    }
    StartSession();
}

void THTTPClient::RtspWay::BeginProxyHandshake() {
    const bool withUser = !c_.ProxyUser.empty();
    std::string first;
    std::string connect;
    rtsp::ProxyWay way = rtsp::ProxyWay::Connect;
    const bool haveAddress = proxyTarget_ != kNoAddress;
    if (c_.ProxyKind == PROXY_SOCKS4) {
        way = rtsp::ProxyWay::Socks4;
        // "first" is what goes out at once. SOCKS 4 needs just this one request, while for SOCKS 5
        // the greeting goes first and the connect request is given to the handshake object, which
        // sends it when its turn comes.
        first = BuildSocks4Request(c_.Port(), proxyTarget_) + Socks4UserId();
    } else if (c_.ProxyKind == PROXY_SOCKS5) {
        way = rtsp::ProxyWay::Socks5;
        first = BuildSocks5Greeting(withUser);
        connect = BuildSocks5Connect(c_.Host(), c_.Port(), proxyTarget_, haveAddress);
    } else {
        first = BuildConnectRequest(c_, c_.Settings());
    }
    proxy_ = std::make_unique<rtsp::ProxyHandshake>(
        way, withUser, withUser ? BuildSocks5Auth(c_.ProxyUser, c_.ProxyPassword) : std::string(),
        std::move(connect));
    if (!Report("Proxy server connected. Waiting for reply.", LOG_STATUS) || !Current()) return;
    // Only the HTTP request is shown in the log; the SOCKS messages are binary and are sent
    // without a report.
    if (way == rtsp::ProxyWay::Connect) {
        c_.ReportRequest(first);
        if (!Current()) return;
    }
    out_ += first;
    Flush();
}

bool THTTPClient::RtspWay::ProxyAnswer(std::string_view bytes) {
    // One read may hold several steps or part of one, so the handshake object keeps the state and
    // the loop acts on each step until it needs more bytes, is refused or opens.
    rtsp::ProxyResult r = proxy_->Feed(bytes);
    for (;;) {
        switch (r.step) {
            case rtsp::ProxyStep::NeedMore:
                return false;
            case rtsp::ProxyStep::Send:
                out_ += r.bytes;
                Flush();
                // Feeding nothing asks for the next step from bytes the handshake already holds.
                // Waiting for another read here could stall if the proxy's answer had already
                // arrived whole.
                r = proxy_->Feed({});
                continue;
            case rtsp::ProxyStep::Refused: {
                if (!r.answer.empty() &&
                    (!c_.Report(r.answer, LOG_DIALOGUE, LOGF_REPLY) || !Current())) {
                    return false;
                }
                CloseAll();
                // The client gets an HTTP reply made up here whatever the proxy's protocol: 407
                // when the proxy asks for a login, and 500 for other refusals.
                c_.ProxyRefused(r.status == 407 ? "HTTP/1.0 407 Proxy Unauthorized\r\n\r\n"
                                                : "HTTP/1.0 500 Proxy/Gateway error\r\n\r\n",
                                r.status == 407 ? 407 : 500);
                return false;
            }
            case rtsp::ProxyStep::Open:
                StartSession();
                if (!Current() || !session_) return false;
                // Bytes behind the proxy's answer already belong to the RTSP session and are fed
                // to it after it has been started; dropping them would lose the beginning of the
                // reply.
                return r.bytes.empty() || Feed(r.bytes);
        }
        return false;
    }
}

void THTTPClient::RtspWay::StartSession() {
    rtsp::SessionConfig cfg;
    cfg.url = c_.BuildURL(true);
    cfg.host = WireHostName(c_.Host());
    cfg.port = c_.Port();
    cfg.path = c_.Path();
    // The user name and password go into the session only when the client says they belong to this
    // host; otherwise the fields stay empty.
    if (c_.CredentialsBelongToHost()) {
        cfg.user = c_.User();
        cfg.password = c_.Password();
    }
    cfg.ifModifiedSince = c_.IfModifiedSince;
    cfg.bandwidth = c_.Settings().StreamBandwidth;
    // A recording that reached 95,000 ms asks the server to go on from there. Without any stream
    // byte the value is 0, and the stream starts at its beginning.
    cfg.resumeFromMs = record_->anyStreamByte ? record_->highestTime : 0;
    if (Tunnelled()) {
        cfg.host = c_.Host();
        cfg.proxyAuthLine = BuildProxyAuthLine(c_);
    }
    bridge_ = std::make_shared<Bridge>(*this, c_.Watch());
    // The session gets the bridge by reference, so the bridge has to exist first and stay alive as
    // long as session calls run. The record is shared and survives this session.
    session_ = std::make_shared<rtsp::Session>(*bridge_, std::move(cfg), record_);
    // Sending reports the request to the client, whose code may close this way and reset bridge_;
    // the local reference keeps the bridge alive until SendRequest returns.
    std::shared_ptr<Bridge> bridge = bridge_;
    const std::string opening = session_->OpeningRequest();
    bridge->SendRequest(opening);
}

void THTTPClient::RtspWay::Send(const std::string& text) {
    if (Tunnelled()) {
        // Each request is encoded by itself and added to the POST body, so requests reach the
        // proxy as a row of separate base64 blocks.
        postOut_ += Base64Encode(text);
        FlushPost();
        return;
    }
    out_ += text;
    Flush();
}

void THTTPClient::RtspWay::OpenPostConnection() {
    post_ = CreateTcpSocket();
    if (post_ < 0 || !AsyncSelect(post_, target_, WM_RTSP_SOCKET, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE)) {
        EndWith(TDoneCode::NoConnection, "Socket Error.");
        return;
    }
    const std::string host = WireHostName(c_.Host()) + ":" + std::to_string(tunnelPort_);
    // The POST header is put in the queue before the connection stands. FlushPost holds it back
    // until postConnected_ is true, and requests sent meanwhile are appended behind it.
    postOut_ = "POST http://" + host + "/SmpDsBhgRl HTTP/1.0\r\nUser-Agent: " + std::string(rtsp::kTunnelUserAgent) +
               "\r\nPragma: no-cache\r\nExpires: Mon, 18 May 1974 00:00:00 GMT\r\n"
               "Accept: application/x-rtsp-tunnelled, */*\r\nContent-type: application/x-pncmd\r\n"
               "Content-length: 32767\r\n" +
               BuildProxyAuthLine(c_) + "\r\n" + rtsp::kTunnelGuid + "\r\n\r\n";
    if (int error = ConnectSocket(post_, c_.connectedAddress_, c_.ProxyPort); error != 0) PostSocketEvent(FD_CONNECT, error);
}

void THTTPClient::RtspWay::PostSocketEvent(int event, int error) {
    if (event & FD_CONNECT) {
        if (error != 0) {
            c_.failureReason_ = ClientFailure::ConnectFailed;
            EndWith(TDoneCode::NoConnection,
                    "Connection to Proxy server " + c_.ProxyHost + " failed.");
            return;
        }
        postConnected_ = true;
    }
    // The finished connect also flushes, because the POST header and perhaps the first request are
    // already waiting.
    if (event & (FD_CONNECT | FD_WRITE)) FlushPost();
    if (event & FD_READ) {
        char buf[1024];
        // What the proxy sends on this connection is read and thrown away, since the session's
        // replies come in the body of the GET on sock_.
        while (post_ >= 0 && RecvSocket(post_, buf, sizeof buf) > 0) {
        }
    }
}

void THTTPClient::RtspWay::FlushPost() {
    while (postConnected_ && !postOut_.empty() && post_ >= 0) {
        long n = SendSocket(post_, postOut_.data(), postOut_.size());
        // A result of 0 or less leaves the rest in postOut_ for the next FD_WRITE. A partial send
        // removes just the bytes that were taken, so the order is kept.
        if (n <= 0) break;
        postOut_.erase(0, static_cast<std::size_t>(n));
    }
}

bool THTTPClient::RtspWay::TunnelReply(std::string_view bytes) {
    tunnelReply_.append(bytes);
    // The header may arrive in several reads, so the search runs over all that has been gathered.
    // If the blank line is found at offset 100, the header is the first 104 bytes and the rest is
    // session data.
    const std::size_t end = tunnelReply_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (tunnelReply_.size() > kMaxTunnelReply) {
            CloseAll();
            c_.ProtocolError("The proxy's reply is too long.");
            return false;
        }
        return true;
    }
    std::string header = tunnelReply_.substr(0, end + 4);
    std::string rest = tunnelReply_.substr(end + 4);
    tunnelReply_.clear();
    if (!c_.Report(header, LOG_DIALOGUE, LOGF_REPLY) || !Current()) return false;
    const int status = rtsp::ReplyStatus(header);
    if (status >= 500 || status == 0) {
        // A server error or an unreadable status moves to the next port: 80, 8080, 7070, 554.
        // After 554 the value is 80 again, which means that all four have failed, and the proxy's
        // reply becomes the result of the transfer.
        tunnelPort_ = NextTunnelPort(tunnelPort_);
        if (tunnelPort_ != 80) {
            // The next usual tunnel port, through the same proxy.
            CloseSocket();
            tunnel_ = Tunnel::WaitReply;
            if (!Report("Trying the tunnel port " + std::to_string(tunnelPort_) + ".", LOG_STATUS)) return false;
            Connect();
            return false;
        }
        c_.header_ = header;
        c_.status_ = status;
        c_.headerReceived_ = true;
        c_.complete_ = true;
        CloseAll();
        c_.EndTransfer();
        if (!Report("Read Transaction complete. Status: " + std::to_string(status) + ".", LOG_END)) return false;
        c_.CallDone(TDoneCode::Complete);
        return false;
    }
    tunnel_ = Tunnel::Open;
    StartSession();
    if (!Current() || !session_) return false;
    // The session bytes are left in tunnelReply_, now free of the header, for Readable to take
    // once this call has returned true.
    if (!rest.empty()) tunnelReply_ = rest;
    return true;
}

void THTTPClient::RtspWay::Flush() {
    // Sends until the socket takes no more. What is left waits in out_ for the next FD_WRITE, so
    // callers add their bytes and call this without checking whether the socket is ready.
    while (!out_.empty() && sock_ >= 0) {
        long n = SendSocket(sock_, out_.data(), out_.size());
        if (n <= 0) break;
        out_.erase(0, static_cast<std::size_t>(n));
    }
}

void THTTPClient::RtspWay::Readable() {
    // Reading passes through stages on the same socket: the proxy handshake, the tunnel's reply
    // header, and then the session. When a stage finishes within this call, the next goes on at
    // once, so waiting bytes need no new event.
    if (proxy_ && !proxy_->Open()) {
        // The proxy's answers come first.
        long n = RecvSocket(sock_, buffer_.data(), buffer_.size());
        if (n < 0) return;
        if (n == 0) {
            Closed();
            return;
        }
        ArmTimeout();
        if (!ProxyAnswer(std::string_view(buffer_.data(), static_cast<std::size_t>(n)))) return;
    }
    if (tunnel_ == Tunnel::WaitReply) {
        // The proxy's reply to the GET comes first.
        const Life life = c_.Watch();
        long n = RecvSocket(sock_, buffer_.data(), buffer_.size());
        if (n < 0) return;
        if (n == 0) {
            Closed();
            return;
        }
        ArmTimeout();
        if (!TunnelReply(std::string_view(buffer_.data(), static_cast<std::size_t>(n))) || Gone(life)) return;
        if (tunnel_ != Tunnel::Open) return;
        std::string rest;
        // The swap empties tunnelReply_ before Feed runs, since Feed may start another transfer
        // that uses the same member.
        rest.swap(tunnelReply_);
        if (!rest.empty() && !Feed(rest)) return;
    }
    // At most 64 reads of 64 KiB, 4 MiB in all, are taken per event, so a fast server can not keep
    // the other messages of this thread waiting.
    for (int i = 0; i < kRtspReadsPerEvent; ++i) {
        // Tested before each read, because the client may pause or close the connection while it
        // handles the last piece. The poll timer posts a new read event when the pause is over.
        if (c_.paused_ || sock_ < 0) return;
        long n = RecvSocket(sock_, buffer_.data(), buffer_.size());
        if (n < 0) return;  // nothing more now
        if (n == 0) {
            Closed();
            return;
        }
        ArmTimeout();
        if (!Feed(std::string_view(buffer_.data(), static_cast<std::size_t>(n)))) return;
    }
    // More may be waiting: come back after other events had their turn.
    if (sock_ >= 0) PostMessage(target_, WM_RTSP_SOCKET, sock_, MakeSocketEvent(FD_READ, 0));
}

bool THTTPClient::RtspWay::Feed(std::string_view bytes) {
    // The session and its bridge stay alive through the call even when the client goes.
    std::shared_ptr<rtsp::Session> session = session_;
    std::shared_ptr<Bridge> bridge = bridge_;
    if (!session || !bridge) return false;
    if (tunnel_ == Tunnel::Open && !sawReply_) {
        // In a tunnel the session starts at the first block that holds a reply.
        const std::size_t at = rtsp::FindCi(bytes, "rtsp/");
        // Blocks without a reply are skipped, and true keeps the reading going. Each block is
        // searched by itself, and what stands before the match is dropped.
        if (at == std::string_view::npos) return true;
        bytes.remove_prefix(at);
    }
    sawReply_ = true;
    session->Receive(bytes);
    // The last comparison catches a callback that started another transfer: the bridge and the old
    // session alone would not show that session_ is now a different one, and the caller must stop
    // reading for the old one.
    return bridge->Alive() && !session->Ended() && session_ == session;
}

void THTTPClient::RtspWay::Closed() {
    // The references are taken before the close and the fall-back below, so ServerClosed can still
    // run on the session and its bridge.
    std::shared_ptr<rtsp::Session> session = session_;
    std::shared_ptr<Bridge> bridge = bridge_;
    CloseSocket();
    if (!session) {
        // A proxy that closed before the tunnel was open.
        EndWith(TDoneCode::Closed, "The proxy closed the connection.");
        return;
    }
    if (session->CurrentPhase() == rtsp::Phase::Options && !c_.headerReceived_ && c_.Port() != 80) {
        // Not an RTSP server on this port: try the URL over HTTP on port 80.
        CloseAll();
        // Protocol and port are changed after everything of this transfer is closed, since Start
        // begins a new transfer in the same client.
        c_.SetProtocol(PROTO_HTTP);
        c_.SetPort(80);
        const Life life = c_.Watch();
        if (c_.Start(false) || Gone(life)) return;
        EndWith(TDoneCode::NoConnection, "Connection to host " + c_.Host() + " failed.");
        return;
    }
    // The session decides how a close ends the transfer, from how far it got; its verdict comes
    // back through SessionEnded.
    session->ServerClosed();
}

void THTTPClient::RtspWay::EndWith(TDoneCode code, const std::string& text) {
    // The transfer is over before the client hears of it, so a handler may start the next one at
    // once. If the report shows that the client moved on, CallDone is left out, as it would be
    // taken for the new transfer's end.
    CloseAll();
    c_.EndTransfer();
    if (!Report(text, code == TDoneCode::NoConnection ? LOG_STATUS : LOG_END)) return;
    c_.CallDone(code);
}

void THTTPClient::RtspWay::SessionEnded(const rtsp::SessionEnd& end) {
    using rtsp::EndKind;
    // This runs inside a call of the session itself. The branches may drop session_ and bridge_,
    // because the callers into the session hold their own references until it returns.
    switch (end.kind) {
        case EndKind::SetupError:
        case EndKind::NoStreams:
            c_.failureReason_ = ClientFailure::ProtocolError;
            EndWith(TDoneCode::NoConnection, end.text);
            return;
        case EndKind::Reply: {
            // The reply the session ended with is the client's reply header.
            c_.status_ = end.status;
            c_.complete_ = true;
            CloseAll();
            c_.EndTransfer();
            if (!Report("Read Transaction complete. Status: " + end.text + ".", LOG_END)) return;
            c_.CallDone(TDoneCode::Complete);
            return;
        }
        case EndKind::Closed:
            CloseAll();
            c_.EndTransfer();
            if (!Report("Download complete. Status: " + std::to_string(c_.status_) + ".", LOG_END)) return;
            c_.CallDone(TDoneCode::Closed);
            return;
        case EndKind::Complete:
            c_.complete_ = true;
            // The connection is put aside before the client is told, so a handler that starts the
            // next request to the same server finds it ready to take.
            KeepOpen();
            c_.EndTransfer();
            if (!Report("Download complete.", LOG_END)) return;
            c_.CallDone(TDoneCode::Complete);
            return;
        case EndKind::Broken:
            CloseAll();
            c_.ProtocolError(end.text);
            return;
        case EndKind::HttpFallback: {
            CloseAll();
            // Here the protocol changes but the port stays, unlike in Closed, where the attempt
            // moves to port 80.
            c_.SetProtocol(PROTO_HTTP);
            const Life life = c_.Watch();
            if (c_.Start(false) || Gone(life)) return;
            c_.CallDone(TDoneCode::NoConnection);
            return;
        }
        case EndKind::StreamLibrary:
            if (ViaProxy()) {
                // The stream library connects by itself and would pass the proxy by: the
                // transfer ends instead of going to the server directly.
                c_.failureReason_ = ClientFailure::ProtocolError;
                EndWith(TDoneCode::NoConnection,
                        "This stream can not be recorded through the proxy server.");
                return;
            }
            // CloseSocket instead of CloseAll leaves the poll timer running, through which an
            // abort by the owner still stops the library. The detached bridge keeps the old
            // session from reporting into the library's transfer.
            CloseSocket();
            if (bridge_) bridge_->Detach();
            StartLibrary();
            return;
    }
}

void THTTPClient::RtspWay::OnTimer(std::uintptr_t id) {
    if (id == kRtspPollTimer) {
        if (!Current()) {
            // The owner ended the transfer (abort, failure, another start).
            KillTimer(target_, kRtspPollTimer);
            StopLibrary();
            CloseAll();
            return;
        }
        if (c_.complete_ && !library_) {
            // The owner ended the connection (Disconnect): finished as if the server closed.
            std::shared_ptr<rtsp::Session> session = session_;
            CloseSocket();
            if (session) session->ServerClosed();
            return;
        }
        if (c_.complete_ && library_) {
            StopLibrary();
            return;
        }
        // The posted event makes Readable look for bytes that were left waiting, for example while
        // the transfer was paused. A paused transfer gets none.
        if (!c_.paused_ && sock_ >= 0 && session_) {
            PostMessage(target_, WM_RTSP_SOCKET, sock_, MakeSocketEvent(FD_READ, 0));
        }
        return;
    }
    if (id == kRtspTimeoutTimer) {
        // A window timer repeats until it is killed, so it is stopped first and one silence counts
        // as one time-out.
        KillTimer(target_, kRtspTimeoutTimer);
        if (Current()) TimedOut();
    }
}

void THTTPClient::RtspWay::TimedOut() {
    StopLibrary();
    std::shared_ptr<rtsp::Session> session = session_;
    CloseSocket();
    const rtsp::StreamRecord& rec = *record_;
    // Counted down before the test, so a value of 3 allows two restarts: it drops to 2 and then 1,
    // and the third time-out finds 0.
    --c_.retriesLeft_;
    // A restart needs a known length and stream bytes already recorded, since it asks the server
    // for a time within the stream. A live stream or one of unknown length does not qualify.
    const bool resumable = rec.durationMs > 0 && rec.anyStreamByte && !rec.complete &&
                           rec.status >= 200 && rec.status <= 255 && c_.ResumeAllowed &&
                           c_.retriesLeft_ > 0;
    if (resumable) {
        if (!Report("Connection Timed out.", LOG_END)) return;
        // Starts again from the stream time already recorded.
        CloseAll();
        c_.phase_ = ConnectPhase::Idle;
        if (!Report("Retrying " + c_.GetURL() + " from " + std::to_string(rec.highestTime / 1000) +
                        " seconds.",
                    LOG_STATUS)) {
            return;
        }
        // The same URL with resume set keeps record_, and StartSession then asks for the stream
        // from its highest time.
        Start(true);
        return;
    }
    // With a first stream time of 5,000 ms, a recording that reached 40,000 ms is past 35,000 and
    // ends as if the server had closed, which lets the session finish its file. At 35,000 ms
    // exactly it still counts as a time-out.
    if (session && rec.referenceTime >= 0 &&
        rec.highestTime > static_cast<std::uint32_t>(rec.referenceTime) + kStreamTimeoutMs) {
        if (!Report("Stream timeout happened.", LOG_STATUS)) return;
        session->ServerClosed();
        return;
    }
    CloseAll();
    c_.busy_ = false;
    c_.phase_ = ConnectPhase::Idle;
    // Raising the generation makes messages still under way for this transfer stale. The watch is
    // taken after it, so that it stands for the state just set and not for the transfer that
    // ended.
    ++c_.generation_;
    const Life ended = c_.Watch();
    if (!Report("Connection Timed out.", LOG_END) || Gone(ended)) return;
    c_.PostData.clear();
    c_.CallDone(TDoneCode::Timeout);
}

void THTTPClient::RtspWay::StartLibrary() {
    c_.SetExpectedSize(0);
    // The library finds the length itself, if at all; set here, never from its thread.
    record_->durationMs = -1;
    // Without the library its thread would record nothing and never say it ended.
    if (!StreamLibrary().Loaded()) {
        EndWith(TDoneCode::NoConnection, "The stream library is not installed.");
        return;
    }
    usedLibrary_ = true;
    libraryElapsedMs_ = 0;
    // The thread and this object share the block, so the stop request can be made without knowing
    // whether the thread object still exists.
    library_ = std::make_shared<TMP3RTSPThread::Shared>();
    auto* thread = new TMP3RTSPThread(target_, c_.GetURL(), c_.User(), c_.Password(), library_);
    // A started thread deletes itself when it ends, so the pointer is not kept. Only when Start
    // fails is it deleted here.
    thread->SetFreeOnTerminate(true);
    if (!thread->Start()) {
        delete thread;
        library_.reset();
        EndWith(TDoneCode::NoConnection, "The stream library could not start.");
        return;
    }
    ArmTimeout();
}

void THTTPClient::RtspWay::StopLibrary() {
    // The stop is requested and not waited for. With library_ empty, messages the thread still
    // posts are freed and ignored by LibraryMessage.
    if (library_) TMP3RTSPThread::Stop(*library_);
    library_.reset();
}

void THTTPClient::RtspWay::LibraryMessage(MsgId msg, WParam w, LParam l) {
    // The block behind wParam is ours now.
    std::unique_ptr<std::string> block(reinterpret_cast<std::string*>(w));
    if (!library_ || !Current()) return;
    if (msg == WM_STREAM_ENDED) {
        // The thread has ended by itself, so its share is dropped without a stop request.
        library_.reset();
        c_.complete_ = true;
        CloseAll();
        c_.EndTransfer();
        if (!Report("Download complete. Status: " + std::to_string(c_.status_) + ".", LOG_END)) return;
        c_.CallDone(TDoneCode::Closed);
        return;
    }
    if (msg == WM_STREAM_TIME) {
        std::int64_t Elapsed = 0, Duration = -1;
        if (block && ReadStreamTime(*block, Elapsed, Duration)) {
            libraryElapsedMs_ = Elapsed;
            // Durations of 0 or less become -1, the mark for an unknown length. This branch
            // returns before ArmTimeout, so time messages alone do not keep a silent stream from
            // timing out.
            record_->durationMs = Duration > 0 ? Duration : -1;
        }
        return;
    }
    ArmTimeout();
    if (msg == WM_STREAM_TEXT) {
        if (block) c_.Report(*block, LOG_DIALOGUE, 0);
        return;
    }
    if (!block || l <= 0 || block->empty()) return;
    c_.position_ += static_cast<std::int64_t>(block->size());
    // Taken before the progress report and the delivery, both of which run the client's code;
    // library_ and the client may be touched afterwards only if this watch still holds.
    const Life life = c_.Watch();
    if (c_.ProgressLog &&
        !c_.Report(std::to_string(c_.position_) + " bytes of " + c_.GetURL() + ".", LOG_PROGRESS, 0)) {
        return;
    }
    if (Gone(life)) return;
    if (!c_.DeliverPiece(block->data(), block->size()) && !Gone(life) && Current()) {
        // The owner stopped: the recording stops too.
        StopLibrary();
    }
}

}  // namespace tw
