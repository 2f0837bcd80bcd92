// THTTPClient: the life of a transfer. Start, name resolution, the connection and the proxy
// handshakes, the message procedure, timers, retries, and the ways a transfer ends.
#include <time.h>

#include "foundation/strsearch.h"
#include "net/cookie_store.h"
#include "net/dns.h"
#include "net/http_client.h"
#include "net/http_client_https.h"
#include "net/http_client_internal.h"
#include "net/torrent_hook.h"
#include "platform/socket.h"

namespace tw {

double ClientClockSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {

double NowSeconds() { return ClientClockSeconds(); }

// A connect error this soon after the connect started waits a second before it is reported.
constexpr double kFastFailure = 1.04;

}  // namespace

// ---- Start --------------------------------------------------------------------------------------

bool THTTPClient::Start(bool Resume) {
    if (!Resume || !settings_) settings_ = ClientSettingsSnapshot();
    if (!UrlError().empty() && Protocol() != PROTO_FILE && Protocol() != PROTO_TORRENT) {
        // A URL that names no server is refused at once, also when a start delay is set.
        PostData.clear();
        busy_ = false;
        Report("Bad URL: " + UrlError(), LOG_END, 0);
        return false;
    }
    ResetTransfer(Resume);
    if (RangeStart > 0 && RangeEnd > 0 && RangeEnd < RangeStart) {
        busy_ = false;
        return false;
    }
    if (!Resume) {
        retriesLeft_ = EffectiveConnectionRetries(Settings().ConnectionRetries);
        failuresInRow_ = 0;
        restartsLeft_ = kMaxRestarts;
        contentLength_ = 0;
        remaining_ = kUnknownRemaining;
        status_ = 0;
        complete_ = false;
        header_.clear();
        tunnel_ = false;
        phase_ = ConnectPhase::Idle;
        position_ = RangeStart;
        connectedAddress_ = 0;
        connectedIp_ = IpAddress{};
        tlsFailure_ = TlsFailure::None;
        tlsFailureText_.clear();
        if (InMemoryBody) Body.clear();
        if (StartDelay > 0) {
            phase_ = ConnectPhase::Waiting;
            if (!Report("Delay " + std::to_string(StartDelay / 1000) + " seconds before " +
                            GetURL() + ".",
                        LOG_DELAY, 0)) {
                return true;  // the owner ended or restarted the transfer meanwhile
            }
            ArmTimer(static_cast<unsigned>(StartDelay < 1000 ? StartDelay : 1000));
            return true;
        }
    }
    return Launch(Resume);
}

void THTTPClient::ResetTransfer(bool Resume) {
    ++generation_;
    resumedHeader_.clear();
    requestLogText_.clear();
    headerReceived_ = false;
    busy_ = true;
    paused_ = false;
    heldNotification_ = false;
    retryPending_ = false;
    decoder_.reset();
    decoderPending_ = false;
    chunkedAnnounced_ = false;
    ultravoxAnnounced_ = false;
    failureReason_ = ClientFailure::None;
    cut_ = false;
    bodyDecoded_ = false;
    finishing_ = false;
    collector_.Reset();
    output_.clear();
    proxyAnswer_.clear();
    socksStage_ = 0;
    attemptBytes_ = 0;
    reusedAttempt_ = false;
    bodySurplus_ = false;
    connectError_ = 0;
    closeError_ = 0;
    headerLimited_ = false;
    noBody_ = false;
    interimReplies_ = 0;
    framing_ = HttpFraming{};
    gunzip_.reset();
    CloseSockets();

    if (Protocol() == PROTO_TORRENT) {
        torrent_ = OpenTorrent(Path(), Resume);
        // Without a torrent the URL names a local file.
        if (!torrent_) SetProtocol(PROTO_FILE);
    }
    const TProtocolKind p = Protocol();
    if ((p == PROTO_HTTP || p == PROTO_HTTPS || p == PROTO_MMS || p == PROTO_MMST) &&
        (ProxyKind == PROXY_FTP || ProxyKind == PROXY_HTTP_OTHER)) {
        ProxyKind = PROXY_NONE;
    }
}

bool THTTPClient::Launch(bool Resume) {
    resuming_ = Resume;
    tunnel_ = false;
    connected_ = false;

    const TProtocolKind p = Protocol();
    // HTTPS, and HTTP that needs NTLM or the alternative connection method, go through the
    // shared transfer worker.
    if (UsesSystemHttpLayer(p, ForceWinInet, Settings().AlternativeConnection))
        return StartHttpsOnceResolved();
    bool httpWay = p == PROTO_HTTP ||
                   (p == PROTO_FTP && (ProxyKind == PROXY_HTTP || ProxyKind == PROXY_HTTP_OTHER));
    if (!httpWay) return StartOtherProtocol();
    return StartHttp();
}

bool THTTPClient::StartOtherProtocol() {
    // FTP, HTTPS, local files, whois, the streaming protocols and torrents have their own
    // handlers, each started from here; a protocol without one is refused.
    switch (Protocol()) {
        // HTTPS: started here.
        case PROTO_HTTPS:
            return StartHttpsOnceResolved();
        // FTP: started here.
        case PROTO_FTP:
            return StartFtp();
        // Local files: started here.
        case PROTO_FILE:
            return ServeLocalFile();
        case PROTO_TORRENT:
            return StartTorrent();
        // Streams: started here.
        case PROTO_PNM:
            return StartPnm();
        case PROTO_RTSP:
            return StartRtsp(resuming_);
        case PROTO_MMS:
        case PROTO_MMST:
            return StartMms();
        default:
            break;
    }
    PostData.clear();
    busy_ = false;
    Report(ProtocolName(Protocol()) + " URLs are not supported by this version: " + GetURL(),
           LOG_END, 0);
    return false;
}

bool THTTPClient::StartHttp() {
    if (!UrlError().empty()) {
        PostData.clear();
        busy_ = false;
        Report("Bad URL: " + UrlError(), LOG_END, 0);
        return false;
    }
    IfModifiedSince = CleanIfModifiedSince(IfModifiedSince);

    Life life = Watch();
    std::string cookie = BuildCookieLine();
    if (Gone(life) || destroying_) return false;
    request_ = ComposeRequest(*this, Settings(), cookie, resuming_, position_);
    if (mms_ && Protocol() == PROTO_MMS) request_ = MmsRequestText(std::move(request_));
    return ConnectTransfer();
}

bool THTTPClient::ConnectTransfer() {
    const bool tunnelled =
        ProxyKind == PROXY_SOCKS4 || ProxyKind == PROXY_SOCKS5 || ProxyKind == PROXY_HTTP_CONNECT;
    const bool viaProxy = ProxyKind != PROXY_NONE;
    if (tunnelled) {
        targetPort_ = Port();
        std::uint32_t target = LookupHostCached(ResolverHostName(Host()));
        if (target == kNoAddress) {
            phase_ = ConnectPhase::ResolvingTarget;
            if (!Report("Looking up host " + Host() + "...", LOG_STATUS, 0)) return true;
            ArmTimer(0);
            ResolveHostAsync(window_, WM_CLIENT_TARGET_RESOLVED, ResolverHostName(Host()),
                             static_cast<LParam>(generation_));
            return true;
        }
        targetAddress_ = target;
        haveTargetAddress_ = true;
    }
    if (ReuseKeptConnection()) return true;
    connectName_ = viaProxy ? ProxyHost : ResolverHostName(Host());
    if (!ConnectToKnown()) {
        phase_ = ConnectPhase::Resolving;
        if (!Report("Looking up host " + connectName_ + "...", LOG_STATUS, 0)) return true;
        ArmTimer(0);
        ResolveHostAsync(window_, WM_CLIENT_RESOLVED, connectName_,
                         static_cast<LParam>(generation_));
    }
    return true;
}

bool THTTPClient::ConnectToKnown() {
    addresses_.clear();
    addressIndex_ = 0;
    if (!LookupHostAddresses(connectName_, addresses_) || addresses_.empty()) return false;
    ConnectNext();
    return true;
}

std::string THTTPClient::BuildCookieLine() {
    if (!Cookie.empty()) return CookieLine(*this, Cookie);
    if (Protocol() != PROTO_HTTP && Protocol() != PROTO_HTTPS) return {};
    // The shared store serves both schemes, so a session holds whichever one carries it.
    const std::string url = GetURL();
    const bool store = CookieStoreEnabled();
    std::string value = store ? CookiesForRequest(url) : std::string();
    const std::string given = value;
    if (!Call(OnGetCookie, value)) return {};
    // A cookie the owner changed is written back for the URL.
    if (store && value != given) StoreCookieText(url, value);
    return CookieLine(*this, value);
}

void THTTPClient::TakeReplyCookies(const std::string& header) {
    if (Protocol() != PROTO_HTTP && Protocol() != PROTO_HTTPS) return;
    if (CookieStoreEnabled()) StoreReplyCookies(GetURL(), header);
}

// ---- Name resolution and connection -----------------------------------------------------------

void THTTPClient::OnResolved(std::uint32_t address) {
    phase_ = ConnectPhase::Idle;
    StopTimer();
    if (address == kNoAddress) {
        const std::string name = ProxyKind != PROXY_NONE ? ProxyHost : Host();
        failureReason_ = ClientFailure::HostNotFound;
        busy_ = false;
        CloseSockets();
        PostData.clear();
        ++generation_;
        if (!Report("Host " + name + " not found.", LOG_END, 0)) return;
        CallDone(TDoneCode::NoConnection);
        return;
    }
    // Every address the name has, IPv4 and IPv6, in the resolver's order.
    addresses_.clear();
    addressIndex_ = 0;
    LookupHostAddresses(connectName_, addresses_);
    if (addresses_.empty()) addresses_.push_back(IpAddress::FromIpv4(address));
    ConnectNext();
}

void THTTPClient::OnTargetResolved(std::uint32_t address) {
    phase_ = ConnectPhase::Idle;
    StopTimer();
    if (address != kNoAddress || ProxyKind == PROXY_SOCKS5) {
        targetAddress_ = address;
        haveTargetAddress_ = address != kNoAddress;
        connectName_ = ProxyHost;
        if (!ConnectToKnown()) {
            phase_ = ConnectPhase::Resolving;
            ArmTimer(0);
            if (!Report("Looking up host " + ProxyHost + "...", LOG_STATUS, 0)) return;
            ResolveHostAsync(window_, WM_CLIENT_RESOLVED, ProxyHost,
                             static_cast<LParam>(generation_));
        }
        return;
    }
    failureReason_ = ClientFailure::HostNotFound;
    CloseSockets();
    busy_ = false;
    PostData.clear();
    ++generation_;
    if (!Report("Host " + Host() + " not found.", LOG_END, 0)) return;
    CallDone(TDoneCode::NoConnection);
}

void THTTPClient::ConnectNext() {
    if (addressIndex_ >= addresses_.size()) {
        failureReason_ = ClientFailure::HostNotFound;
        EndTransfer();
        if (!Report("Host " + Host() + " not found.", LOG_END, 0)) return;
        CallDone(TDoneCode::NoConnection);
        return;
    }
    const IpAddress address = addresses_[addressIndex_];
    CloseSockets();
    socket_ = CreateTcpSocket(address.family);
    if (socket_ < 0) {
        failureReason_ = ClientFailure::NoSocket;
        EndTransfer();
        if (!Report("Socket Error.", LOG_STATUS, 0)) return;
        CallDone(TDoneCode::NoConnection);
        return;
    }
    connectedIp_ = address;
    connectedAddress_ = address.family == AddressFamily::IPv4 ? address.ToIpv4() : 0;
    phase_ = ConnectPhase::Connecting;
    const bool same = ProxyKind != PROXY_NONE
                          ? Report("Connecting to Proxy server (" + ProxyHost + ":" +
                                       std::to_string(ProxyPort) + ")...",
                                   LOG_STATUS, 0)
                          : Report("Connecting to host " + Host() + "...", LOG_STATUS, 0);
    if (!same) return;
    if (!AsyncSelect(socket_, window_, WM_CLIENT_SOCKET,
                     FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE)) {
        failureReason_ = ClientFailure::NoSocket;
        EndTransfer();
        if (!Report("Socket Error.", LOG_STATUS, 0)) return;
        CallDone(TDoneCode::NoConnection);
        return;
    }
    ArmTimer(0);
    connectStarted_ = NowSeconds();
    const int port = ProxyKind != PROXY_NONE ? ProxyPort : Port();
    if (int error = ConnectSocket(socket_, address, port); error != 0) {
        // Refused at once: handled as a connect error that came quickly.
        OnConnected(error);
    }
}

void THTTPClient::OnConnected(int error) {
    phase_ = ConnectPhase::Idle;
    StopTimer();
    if (error != 0) {
        connectError_ = error;
        if (addressIndex_ + 1 < addresses_.size()) {
            // The name has another address: that one is tried next.
            ++addressIndex_;
            ConnectNext();
            return;
        }
        if (NowSeconds() - connectStarted_ < kFastFailure) {
            phase_ = ConnectPhase::ConnectRetryWait;
            ArmTimer(1000);
            return;
        }
        failureReason_ = ClientFailure::ConnectFailed;
        EndTransfer();
        if (!Report("Connection to host " + Host() + " failed: " + SocketErrorReason(error) + ".",
                    LOG_STATUS, 0)) {
            return;
        }
        if (MmsConnectFailed()) return;
        CallDone(TDoneCode::NoConnection);
        return;
    }
    connected_ = true;
    Life life = Watch();
    switch (ProxyKind) {
        case PROXY_HTTP_CONNECT: {
            if (!Report("Proxy server connected. Waiting for reply.", LOG_STATUS, 0)) return;
            std::string connect = BuildConnectRequest(*this, Settings());
            SendBytes(connect);
            ReportRequest(connect);
            break;
        }
        case PROXY_SOCKS4:
            if (!Report("Proxy server connected. Waiting for reply.", LOG_STATUS, 0)) return;
            SendBytes(BuildSocks4Request(targetPort_, targetAddress_));
            SendBytes(Socks4UserId());
            break;
        case PROXY_SOCKS5:
            if (!Report("Proxy server connected. Waiting for reply.", LOG_STATUS, 0)) return;
            socksStage_ = 1;
            SendBytes(BuildSocks5Greeting(!ProxyUser.empty()));
            break;
        default:
            SendRequest();
            break;
    }
    if (Gone(life)) return;
    ArmTimer(0);
}

void THTTPClient::SendRequest() {
    const std::string& url = GetURL();
    std::string status;
    status.reserve(32 + Host().size() + url.size());
    status.append("Host ").append(Host()).append(" connected. Waiting for ").append(url);
    status += '.';
    if (!Report(status, LOG_STATUS, 0)) return;
    headerStarted_ = NowSeconds();
    headerLimited_ = true;
    SendBytes(request_);
    if (!requestLogText_.empty()) {
        Report(requestLogText_, LOG_DIALOGUE, LOGF_REQUEST);
        return;
    }
    ReportRequest(request_);
}

void THTTPClient::ReportRequest(const std::string& text) {
    // The request goes to the log without its body; Report masks credentials and cookies.
    if (PostData.empty()) {
        Report(text, LOG_DIALOGUE, LOGF_REQUEST);
        return;
    }
    Report(text.substr(0, text.size() - PostData.size()), LOG_DIALOGUE, LOGF_REQUEST);
}

void THTTPClient::SendBytes(const std::string& bytes) {
    output_ += bytes;
    FlushOutput();
}

void THTTPClient::FlushOutput() {
    while (!output_.empty() && socket_ >= 0) {
        long n = SendSocket(socket_, output_.data(), output_.size());
        if (n <= 0) return;  // the rest goes when the socket can take it (FD_WRITE)
        output_.erase(0, static_cast<std::size_t>(n));
    }
}

// ---- Proxy handshakes -------------------------------------------------------------------------

void THTTPClient::HandleProxyAnswer(const char* data, std::size_t count) {
    if (ProxyKind == PROXY_HTTP_CONNECT) {
        // The proxy's answer is read up to its blank line, so that none of it is taken for
        // the server's reply; an answer that is not HTTP is judged at once.
        proxyAnswer_.append(data, count);
        int len = 0;
        bool whole = FindHeaderEnd(proxyAnswer_, len) > 0 || proxyAnswer_.size() > 16384 ||
                     (proxyAnswer_.size() >= 5 &&
                      LowerAscii(std::string_view(proxyAnswer_).substr(0, 5)) != "http/");
        if (!whole) return;
        std::string head = LowerAscii(std::string_view(proxyAnswer_).substr(0, 12));
        std::string answer;
        answer.swap(proxyAnswer_);
        if (head == "http/1.0 200" || head == "http/1.1 200") {
            tunnel_ = true;
            SendRequest();
            return;
        }
        if (!Report(answer, LOG_DIALOGUE, LOGF_REPLY)) return;
        ProxyRefused("HTTP/1.0 500 Proxy/Gateway error\r\n\r\n", 500);
        return;
    }
    if (ProxyKind == PROXY_SOCKS4) {
        if (count >= 2 && static_cast<unsigned char>(data[1]) == 90) {
            tunnel_ = true;
            SendRequest();
        }
        // Any other answer is left to the time-out.
        return;
    }
    // SOCKS 5: answers may arrive in pieces; each stage takes what it needs.
    proxyAnswer_.append(data, count);
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(proxyAnswer_[i]); };
    if (socksStage_ == 1 || socksStage_ == 2) {
        if (proxyAnswer_.size() < 2) return;
        const bool withUser = !ProxyUser.empty();
        if (socksStage_ == 1 && withUser && b(0) == 5 && b(1) == 2) {
            proxyAnswer_.erase(0, 2);
            socksStage_ = 2;
            SendBytes(BuildSocks5Auth(ProxyUser, ProxyPassword));
            return;
        }
        bool accepted = socksStage_ == 2 ? (b(0) == 1 && b(1) == 0) : (b(0) == 5 && b(1) == 0);
        if (!accepted) {
            ProxyRefused("HTTP/1.0 407 Proxy Unauthorized\r\n\r\n", 407);
            return;
        }
        proxyAnswer_.erase(0, 2);
        socksStage_ = 3;
        SendBytes(BuildSocks5Connect(Host(), targetPort_, targetAddress_, haveTargetAddress_));
        return;
    }
    if (socksStage_ == 3) {
        if (proxyAnswer_.size() < 2) return;
        if (b(0) != 5 || b(1) != 0) {
            // The proxy could not reach the target: left to the time-out as before, but the
            // connection is useless, so it ends now as a refused tunnel.
            ProxyRefused("HTTP/1.0 500 Proxy/Gateway error\r\n\r\n", 500);
            return;
        }
        // The reply carries the bound address: 4 bytes of IPv4, a name, or 16 of IPv6.
        if (proxyAnswer_.size() < 5) return;
        std::size_t need = b(3) == 1 ? 10 : b(3) == 3 ? 7u + b(4) : b(3) == 4 ? 22 : 10;
        if (proxyAnswer_.size() < need) return;
        std::string early = proxyAnswer_.substr(need);
        proxyAnswer_.clear();
        socksStage_ = 4;
        tunnel_ = true;
        SendRequest();
        (void)early;  // a server speaks only after the request
    }
}

void THTTPClient::ProxyRefused(const char* reply, int status) {
    header_ = reply;
    status_ = status;
    headerReceived_ = true;
    bool stop = false;
    if (!Call(OnHeader, stop) || stop) return;
    complete_ = true;
    EndTransfer();
    if (!Report("Read Transaction complete. Status: " + GetHttpStatusText(status_, true) + ".",
                LOG_END, 0)) {
        return;
    }
    CallDone(TDoneCode::Complete);
}

// ---- Message procedure and timers ---------------------------------------------------------------

LResult THTTPClient::WndProc(MsgId Msg, WParam W, LParam L) {
    if (destroying_) return 0;
    switch (Msg) {
        case WM_CLIENT_SOCKET:
        case WM_CLIENT_DEFERRED_CLOSE: {
            if (keptSocket_ >= 0 && static_cast<int>(W) == keptSocket_) {
                CheckKeptConnection();
                return 0;
            }
            if (static_cast<int>(W) != socket_ || socket_ < 0) return 0;
            const int event = SocketEventOf(L);
            const int error = SocketErrorOf(L);
            Life life = Watch();
            if (event & FD_CONNECT) {
                if (phase_ == ConnectPhase::Connecting) OnConnected(error);
                return 0;
            }
            if (event & FD_WRITE) {
                FlushOutput();
            }
            bool closed = (event & FD_CLOSE) != 0;
            // A close with an error (a reset) may have cut what it ended.
            if (closed && error != 0 && closeError_ == 0) closeError_ = error;
            if ((event & FD_READ) && DrainSocket(false)) closed = true;
            if (closed && !Gone(life)) {
                if (phase_ == ConnectPhase::Connecting) return 0;  // the failed connect reports itself
                // Read what the server sent before it closed, then handle the close.
                paused_ = false;
                DrainSocket(true);
                if (!Gone(life)) HandleClose();
            }
            return 0;
        }
        case WM_TIMER:
            HandleTimer(static_cast<std::uintptr_t>(W));
            return 0;
        case WM_CLIENT_RESOLVED:
            if (static_cast<std::uint64_t>(L) == generation_ &&
                (phase_ == ConnectPhase::Resolving || phase_ == ConnectPhase::ResolvingTarget)) {
                OnResolved(static_cast<std::uint32_t>(W));
            }
            return 0;
        case WM_CLIENT_HTTPS_RESOLVED:
            if (static_cast<std::uint64_t>(L) == generation_ && phase_ == ConnectPhase::Resolving)
                OnHttpsResolved(static_cast<std::uint32_t>(W));
            return 0;
        case WM_CLIENT_TARGET_RESOLVED:
            if (static_cast<std::uint64_t>(L) == generation_ &&
                phase_ == ConnectPhase::ResolvingTarget) {
                OnTargetResolved(static_cast<std::uint32_t>(W));
            }
            return 0;
        default:
            return 0;
    }
}

void THTTPClient::HandleTimer(std::uintptr_t id) {
    KillTimer(window_, id);
    if (id == kKeepTimer) {
        KeepTimerFired();
        return;
    }
    if (id != kClientTimer) return;
    if (clientTimerIdle_) {
        // Left running by a transfer that has ended, for none since.
        clientTimerIdle_ = false;
        return;
    }
    if (timeoutArmed_) {
        timeoutArmed_ = false;
        const double now = NowSeconds();
        const double idleMs = (now - lastActivity_) * 1000.0;
        if (TimeOut > 0 && idleMs < TimeOut) {
            if (Trickling(now)) {
                if (!Report("The server sent fewer than " + std::to_string(kMinBytesPerTimeOut) +
                                " bytes in " + std::to_string(TimeOut) + " ms.",
                            LOG_STATUS, 0))
                    return;
                HandleTimeout();
                return;
            }
            ArmTimer(static_cast<unsigned>(TimeOut - idleMs) + 1);
            timeoutArmed_ = true;
            return;
        }
    }
    if (retryPending_) {
        retryPending_ = false;
        if (StartAgain(true)) return;
        PostData.clear();
        busy_ = false;
        CallDone(retryDoneCode_);
        return;
    }
    if (phase_ == ConnectPhase::Waiting && StartDelay > 0) {
        HandleStartDelayTick();
        return;
    }
    if (phase_ == ConnectPhase::ConnectRetryWait) {
        failureReason_ = ClientFailure::ConnectFailedAtOnce;
        CloseSockets();
        busy_ = false;
        PostData.clear();
        ++generation_;
        phase_ = ConnectPhase::Idle;
        if (!Report("Connection to host " + Host() + " failed: " +
                        SocketErrorReason(connectError_) + ".",
                    LOG_STATUS, 0)) {
            return;
        }
        CallDone(TDoneCode::NoConnection);
        return;
    }
    HandleTimeout();
}

bool THTTPClient::StartAgain(bool resume) {
    Life life = Watch();
    if (Start(resume)) return true;
    if (life.alive.expired()) return true;
    // Start opens a new transfer (one generation on); more means that the owner took the
    // client over from a callback meanwhile.
    return generation_ != life.generation + 1;
}

void THTTPClient::HandleStartDelayTick() {
    StartDelay -= 1000;
    if (StartDelay > 0) {
        if (!Report("Delay " + std::to_string(StartDelay / 1000) + " seconds before " + GetURL() +
                        ".",
                    LOG_DELAY, 0)) {
            return;
        }
        ArmTimer(static_cast<unsigned>(StartDelay < 1000 ? StartDelay : 1000));
        return;
    }
    StartDelay = 0;
    bool skip = false, release = false;
    Life life = Watch();
    if (!Call(OnDelayDone, skip, release)) return;
    if (release) busy_ = false;
    if (skip) return;
    if (Suspending) {
        Abort();
        return;
    }
    if (StartAgain(false)) return;
    busy_ = false;
    PostData.clear();
    failureReason_ = ClientFailure::NotStarted;
    CallDone(TDoneCode::NoConnection);
}

void THTTPClient::CountRead(std::size_t n) {
    if (rateWindowStart_ == 0) rateWindowStart_ = NowSeconds();
    rateWindowBytes_ += static_cast<std::int64_t>(n);
}

bool THTTPClient::Trickling(double now) {
    if (paused_) {
        // Nothing is read while paused: the span starts again with the next byte.
        rateWindowStart_ = 0;
        rateWindowBytes_ = 0;
        return false;
    }
    if (rateWindowStart_ == 0 || (now - rateWindowStart_) * 1000.0 < TimeOut) return false;
    const bool slow = rateWindowBytes_ < kMinBytesPerTimeOut;
    rateWindowStart_ = now;
    rateWindowBytes_ = 0;
    return slow;
}

void THTTPClient::HandleTimeout() {
    // Looking up, connecting or waiting: nothing was heard in time. (Late resolver answers are
    // recognised by the transfer's generation and ignored.)
    CancelHostRequests(window_);
    if (PnmTimedOut()) return;
    if (phase_ != ConnectPhase::Idle) {
        busy_ = false;
        phase_ = ConnectPhase::Idle;
        CloseSockets();
        PostData.clear();
        ++generation_;
        if (!Report("Connection Timed out.", LOG_END, 0)) return;
        CallDone(TDoneCode::Timeout);
        return;
    }
    if (remaining_ == 0) complete_ = true;
    // A body with a length or chunks of its own that stalls is cut; one that ends with the
    // close is left to the owner's completeness check.
    cut_ = !complete_ && headerReceived_ && IsHttpWay() && !EndsWithClose();
    CloseSockets();
    if (MmsEndsNearItsEnd()) return;
    busy_ = false;
    const std::string text =
        !complete_ ? "Connection Timed out."
                   : (KnownSize || !IfModifiedSince.empty() ? "Download complete.."
                                                            : "Download complete  .");
    ++generation_;
    if (!Report(text, LOG_END, 0)) return;
    --retriesLeft_;
    if (MmsTimedOut()) return;
    if (!complete_ && (contentLength_ > 0 || cut_) && position_ > RangeStart && status_ >= 200 &&
        status_ <= 255 && ScheduleRetry(TDoneCode::Timeout)) {
        return;
    }
    PostData.clear();
    ++generation_;
    CallDone(TDoneCode::Timeout);
}

bool THTTPClient::ScheduleRetry(TDoneCode doneCode) {
    if (!ResumeAllowed || retriesLeft_ <= 0) return false;
    ++failuresInRow_;
    const unsigned wait = RetryBackoffMs(failuresInRow_);
    CloseSockets();
    ++generation_;
    busy_ = true;
    retryPending_ = true;
    retryDoneCode_ = doneCode;
    phase_ = ConnectPhase::Waiting;
    ArmTimer(wait);
    Report("Retrying " + GetURL() + " from byte " + std::to_string(position_) + " in " +
               std::to_string(wait) + " ms.",
           LOG_STATUS, 0);
    return true;
}

// ---- Ending
// ---------------------------------------------------------------------------------------

void THTTPClient::Finish(TDoneCode Code, const std::string& Message) {
    finishing_ = true;
    CancelHostRequests(window_);
    if (torrent_) {
        StopTorrent(torrent_, true);
        torrent_ = nullptr;
    }
    CloseSockets();
    if (!busy_) return;
    retryPending_ = false;
    EndTransfer();
    if (remaining_ == 0) complete_ = true;
    if (!complete_) {
        if (!Report(Code == TDoneCode::Aborted && Suspending ? std::string("Suspended.")
                                                             : "Aborted. " + Message,
                    LOG_END, 0)) {
            return;
        }
    } else {
        if (!Report(KnownSize || !IfModifiedSince.empty() ? "Download complete.."
                                                          : "Download complete .",
                    LOG_END, 0)) {
            return;
        }
    }
    CallDone(Code);
}

void THTTPClient::Abort() { Finish(TDoneCode::Aborted, ""); }

void THTTPClient::Fail(const std::string& Message) { Finish(TDoneCode::Failed, Message); }

void THTTPClient::ProtocolError(const std::string& message, ClientFailure kind) {
    // A reply that breaks the protocol ends as a failed transfer, never as a complete one.
    remaining_ = kUnknownRemaining;
    complete_ = false;
    failureReason_ = kind;
    cut_ = headerReceived_;
    Finish(TDoneCode::Failed, message);
}

void THTTPClient::Disconnect() {
    complete_ = true;
    if (socket_ >= 0 && busy_) {
        Life life = Watch();
        HandleClose();
        (void)life;
    }
}

void THTTPClient::EndTransfer() {
    busy_ = false;
    retryPending_ = false;
    StopTimer();
    CloseSockets();
    PostData.clear();
    ++generation_;
}

void THTTPClient::CallDone(TDoneCode code) { Call(OnDone, code, std::intptr_t{0}); }

void THTTPClient::SetPaused(bool Value) {
    if (Value == paused_) return;
    paused_ = Value;
    if (!paused_ && busy_ && heldNotification_ && socket_ >= 0) {
        PostMessage(window_, WM_CLIENT_SOCKET, socket_, FD_READ);
        ArmTimer(0);
    }
    heldNotification_ = false;
    if (torrent_) SetTorrentPaused(torrent_, Value);
}

void THTTPClient::CloseSockets() {
    if (socket_ >= 0) CloseSocket(socket_);
    socket_ = -1;
    connected_ = false;
    output_.clear();
}

void THTTPClient::ShutdownSending() {
    if (socket_ >= 0) ShutdownSocketSend(socket_);
}

void THTTPClient::ArmTimer(unsigned ms) {
    if (ms == 0) {
        // The time-out counts from the latest activity. A time-out timer that runs already is
        // not set again for every read: when it fires early it waits out the rest.
        if (TimeOut <= 0) return;
        lastActivity_ = NowSeconds();
        if (timeoutArmed_) return;
        timeoutArmed_ = true;
        // A new span of the minimum rate begins with the next byte (after a connect, a pause).
        rateWindowStart_ = 0;
        rateWindowBytes_ = 0;
        // The time-out timer the last transfer left running serves when it fires no later than
        // this time-out would: it fires early and waits out the rest.
        if (clientTimerIdle_ && clientTimerDue_ <= lastActivity_ + TimeOut / 1000.0) {
            clientTimerIdle_ = false;
            return;
        }
        SetClientTimer(static_cast<unsigned>(TimeOut));
        return;
    }
    timeoutArmed_ = false;
    SetClientTimer(ms);
}

void THTTPClient::SetClientTimer(unsigned ms) {
    clientTimerIdle_ = false;
    clientTimerDue_ = NowSeconds() + ms / 1000.0;
    SetTimer(window_, kClientTimer, ms);
}

void THTTPClient::StopTimer() {
    if (timeoutArmed_) {
        // The time-out timer is not killed and set again for every request: it runs on, idle,
        // for the next transfer's time-out.
        timeoutArmed_ = false;
        clientTimerIdle_ = true;
        return;
    }
    if (!clientTimerIdle_) KillTimer(window_, kClientTimer);
}

}  // namespace tw
