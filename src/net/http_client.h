// THTTPClient: the program's Internet client. One object performs one transfer at a time for
// one URL and reports what it learns through callbacks set by its owner.
//
// A client lives on the main thread. It owns a message target (its hidden window); its socket
// notifications, timers and name-resolution answers arrive there, so every callback runs on
// the main thread, one at a time. Each transfer works with a snapshot of the process-wide
// client settings taken when it starts: a later change applies to the next transfer.
//
// Calling order: set the URL and the request settings (HttpClientRequest), Start(false); then
// OnLog throughout, OnHeader once, OnFirstData for each block of body bytes, OnDone once with
// an end code (TDoneCode). A Start that answers false is followed by no OnDone. A callback may
// end, restart or delete the client: every callback is made through one path that tells
// whether the client is gone or runs another transfer afterwards, and the client then
// touches nothing (it also honours the Stop arguments).
//
// OnHeader comes once per reply whose body starts from the beginning of the resource. When a
// resumed transfer cannot go on where it stopped (the server ignores the range or answers
// with another one), the bytes received are dropped and the transfer starts again from its
// first byte: OnHeader then comes again, and the owner drops what it was given before (an
// in-memory body is emptied by the client).
//
// This build speaks HTTP (directly, through an HTTP proxy, a CONNECT tunnel, SOCKS 4 and
// SOCKS 5), HTTPS, FTP (directly or through an HTTP proxy) and local files, and records the
// streaming schemes: mms (MMS over HTTP), mmst (MMS over TCP), rtsp and pnm, each falling back
// to the next where its server does not answer; streams go through the configured proxy (SOCKS,
// a CONNECT tunnel, or for RTSP the tunnel of an HTTP proxy), never around it.
// A "bttp://" URL naming a local ".torrent" file runs that torrent as the transfer (see
// net/torrent_hook.h); whois URLs are recognised and refused by Start with a log line. Each
// protocol other than plain HTTP starts at StartOtherProtocol.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/client_failure.h"
#include "net/http_client_request.h"
#include "foundation/gunzip.h"
#include "net/http_client_response.h"
#include "platform/message.h"
#include "platform/socket.h"

namespace tw {

class TorrentTransfer;
class THTTPClient;

// The phases of a transfer before its reply arrives.
enum class ConnectPhase {
    Idle,             // connected, or no transfer
    Resolving,        // looking up the host or the proxy
    ResolvingTarget,  // looking up the target of a SOCKS or CONNECT proxy
    Connecting,
    ConnectRetryWait,  // a connect that failed at once waits before it is reported
    Waiting,           // waiting out the start delay or a retry pause
};

// Why an HTTPS transfer could not make a secure connection.
enum class TlsFailure {
    None,
    UnknownAuthority,  // the certificate is signed by no authority the program trusts
    WrongHost,         // the certificate is for another host name
    Expired,           // the certificate has expired
    NotYetValid,       // the certificate is not valid yet
    Revoked,           // the certificate has been revoked
    Certificate,       // the certificate was refused for another reason
    Handshake,         // the TLS handshake failed (protocol, cipher, a client certificate asked for)
};

// A few words on the cause, for summaries: "unknown authority", "wrong host name", "expired
// certificate", "certificate not yet valid", "revoked certificate", "certificate refused", "TLS
// handshake failed"; empty for None.
std::string TlsFailureCause(TlsFailure failure);

// Window messages of a client (numbers kept from the design).
inline constexpr MsgId WM_CLIENT_RESOLVED = 1025;         // host or proxy address
inline constexpr MsgId WM_CLIENT_TARGET_RESOLVED = 1026;  // target of a SOCKS/CONNECT proxy
inline constexpr MsgId WM_CLIENT_HTTPS_RESOLVED = 1027;   // host of a direct HTTPS transfer
inline constexpr MsgId WM_CLIENT_DEFERRED_CLOSE = 1033;
inline constexpr MsgId WM_CLIENT_SOCKET = 1035;
inline constexpr std::uintptr_t kClientTimer = 1;
inline constexpr std::uintptr_t kKeepTimer = 2;

// How long a kept HTTP connection waits for the next request.
inline constexpr unsigned kHttpKeepIdleMs = 15000;
// The remaining count while the length is unknown.
inline constexpr std::int64_t kUnknownRemaining = 0x7FFFFFFFFFFFFFFFll;
// In-memory bodies larger than this end the transfer with an error.
inline constexpr std::size_t kMaxMemoryBody = 512u << 20;
// Bytes one socket read may take: one buffer of this size serves every client of a thread.
inline constexpr std::size_t kReceiveBufferSize = 256 * 1024;
// Reads one readiness notification may do before other events get their turn.
inline constexpr int kMaxReadsPerEvent = 64;
// A transfer that has to start again from its first byte does so at most this often.
inline constexpr int kMaxRestarts = 3;
// Interim (1xx) replies accepted before the final reply of one request.
inline constexpr int kMaxInterimReplies = 32;

class THTTPClient : public HttpClientRequest {
public:
    using HeaderEvent = std::function<void(THTTPClient* Sender, bool& Stop)>;
    using DataEvent =
        std::function<void(THTTPClient* Sender, const char* Data, bool& Stop, std::int64_t Count)>;
    using DoneEvent = std::function<void(THTTPClient* Sender, TDoneCode Code, std::intptr_t Extra)>;
    using LogEvent =
        std::function<void(THTTPClient* Sender, const std::string& Text, int Flags, int Code)>;
    using CookieEvent = std::function<void(THTTPClient* Sender, std::string& Cookie)>;
    using DelayDoneEvent = std::function<void(THTTPClient* Sender, bool& Skip, bool& Release)>;
    using FileNameEvent = std::function<void(THTTPClient* Sender, const std::string& FileName)>;
    using LocalFileEvent = std::function<void(THTTPClient* Sender, std::string& FileName)>;

    THTTPClient();
    ~THTTPClient() override;
    THTTPClient(const THTTPClient&) = delete;
    THTTPClient& operator=(const THTTPClient&) = delete;

    // ---- Callbacks (a missing one is skipped) ----
    HeaderEvent OnHeader;
    DataEvent OnFirstData;
    DoneEvent OnDone;
    LogEvent OnLog;
    CookieEvent OnGetCookie;
    DelayDoneEvent OnDelayDone;
    FileNameEvent OnSaveAs;
    LocalFileEvent OnGetLocalFile;
    DataEvent OnWrite;
    // Told when the client turns busy or idle and when its kept connection comes or goes, so
    // that its pool can index its idle clients. A plain notice: it may not call the client.
    std::function<void(const THTTPClient& Client)> OnPoolStateChanged;

    // In-memory body mode: the body collects in Body instead of going to OnFirstData. The
    // owner reads it in OnDone and may take it over (std::move).
    bool InMemoryBody = false;
    std::string Body;
    // When false, body progress is not reported through OnLog (code 1) for every block; the
    // owner asks ProgressText() when it wants to show it.
    bool ProgressLog = true;
    // Asked before protocol dialogue (code 3) goes to OnLog: when it answers false, the lines
    // are neither masked nor split for a log that would drop them. Missing: every line goes.
    std::function<bool(const THTTPClient& Client)> DialogueWanted;

    // ---- Transfer control ----
    // Starts the transfer of the set URL; true when it is under way (or waiting out its start
    // delay), false when it could not start (no OnDone follows).
    bool Start(bool Resume);
    // Ends the transfer as aborted (OnDone Aborted; "Suspended." while Suspending is set).
    void Abort();
    // Ends the transfer as refused by the owner (OnDone Failed, "Aborted. <message>").
    void Fail(const std::string& Message);
    // Ends the transfer now: the socket is closed and OnDone receives Code.
    void Finish(TDoneCode Code, const std::string& Message);
    // Ends the connection as if the server had closed it: what arrived is finished normally.
    void Disconnect();
    void SetPaused(bool Value);
    void SetBusy(bool Value) { busy_ = Value; }
    // Sets the content length and moves the remaining count by the difference.
    void SetExpectedSize(std::int64_t Size);

    // ---- State for the owner ----
    bool IsBusy() const { return busy_; }
    bool IsComplete() const { return complete_; }
    // The transfer ended after the reply header with less body than the reply's own framing
    // (its length, its chunks) promised, or on a broken connection or a broken coding: what
    // arrived is cut off and never a whole file. False for a body the owner ended (Fail,
    // Abort), for a size limit and for a body that ends with the server's orderly close.
    bool IsCut() const { return cut_; }
    // The body reached the owner with its content coding (gzip, deflate, ...) undone: the
    // HTTPS browser way decodes bodies; the other ways hand them over as the server sent them.
    bool BodyDecoded() const { return bodyDecoded_; }
    bool IsPaused() const { return paused_; }
    bool HeaderReceived() const { return headerReceived_; }
    int Status() const { return status_; }
    // The reply header as received (the first one of a resumed transfer).
    const std::string& HeaderText() const { return header_; }
    // The header of the request that resumed the transfer.
    const std::string& ResumedHeader() const { return resumedHeader_; }
    // The request text last built (with its credentials; mask it before showing it).
    const std::string& RequestText() const { return request_; }
    // The latest status text (every report other than protocol dialogue).
    const std::string& StatusText() const { return statusText_; }
    ClientFailure FailureReason() const { return failureReason_; }
    // The errno of the last transfer's failed connect, else of its broken connection; 0: none.
    int SocketError() const { return connectError_ != 0 ? connectError_ : closeError_; }
    ConnectPhase ConnectionPhase() const { return phase_; }
    // "<p>% of <length> bytes of <url>." or "<position> bytes of <url>.".
    std::string ProgressText();
    // The IPv4 address connected to, network byte order; 0 before a connection.
    std::uint32_t ConnectedAddress() const { return connectedAddress_; }
    // The address connected to, of either family.
    const IpAddress& ConnectedIp() const { return connectedIp_; }
    // Why the last HTTPS transfer could not make a secure connection (None when it could, or
    // for other schemes), and a sentence that says so naming the host (empty for None).
    TlsFailure SecureFailure() const { return tlsFailure_; }
    const std::string& SecureFailureText() const { return tlsFailureText_; }
    std::int64_t GetContentLength() const { return contentLength_; }
    std::int64_t GetRemaining() const { return remaining_; }
    std::int64_t GetPosition() const { return position_; }
    int RetriesLeft() const { return retriesLeft_; }
    // True when the reply body has no length of its own (no Content-Length, no chunked
    // coding), so that the server's close is its normal end.
    bool EndsWithClose() const {
        return headerReceived_ && contentLength_ <= 0 && !decoder_ && !decoderPending_;
    }
    // Where the recording of a stream (MMS, MMST, RTSP, PNM) stands: the stream time recorded,
    // the stream's length when the server told it (-1: not known, 0: it told none) and whether
    // it is a live broadcast. All zero (length -1) for other transfers.
    struct TStreamTimes {
        std::int64_t ElapsedMs = 0;
        std::int64_t DurationMs = -1;
        bool Live = false;
    };
    TStreamTimes StreamTimes() const;
    // HTTP, HTTPS, or FTP through an HTTP proxy: a reply whose framing tells its end.
    bool IsHttpWay() const {
        const TProtocolKind p = Protocol();
        return p == PROTO_HTTP || p == PROTO_HTTPS ||
               (p == PROTO_FTP && (ProxyKind == PROXY_HTTP || ProxyKind == PROXY_HTTP_OTHER));
    }
    // The owner's size limit in bytes, or else the program's cap for any body.
    std::int64_t BodyLimit() const {
        return SizeLimitKb > 0 ? SizeLimitKb * 1024 : Settings().MaxBodyBytes;
    }
    bool OverBodyLimit(std::int64_t bytes) const {
        const std::int64_t limit = BodyLimit();
        return limit > 0 && bytes > limit;
    }
    bool HasTorrent() const override { return torrent_ != nullptr; }
    WindowHandle Window() const { return window_; }

    // Hands a text to OnLog: protocol dialogue (code 3) line by line, with Flags on the first
    // line and Flags + 0x8000 on the others; any other code as it is, also kept as the status
    // text. False when the client is gone or runs another transfer after OnLog.
    bool Report(const std::string& Text, int Code, int Flags);
    // The settings of the current transfer.
    const HttpClientSettings& Settings() const { return *settings_; }

    // The client's message procedure.
    LResult WndProc(MsgId Msg, WParam W, LParam L);

protected:
    void EndKeptConnection() override;

private:
    // A snapshot that tells whether the client still exists and runs the same transfer.
    struct Life {
        std::weak_ptr<int> alive;
        std::uint64_t generation;
        const THTTPClient* client;
    };
    Life Watch() const { return Life{life_, generation_, this}; }
    // Static, so that the test never calls a member of a client that is gone.
    static bool Gone(const Life& l) {
        return l.alive.expired() || l.generation != l.client->generation_;
    }
    // The one way a callback of the owner is called: true when the client still exists and
    // runs the same transfer afterwards. A missing callback is skipped (true).
    template <class F, class... A>
    bool Call(const F& callback, A&&... args) {
        if (!callback) return true;
        Life life = Watch();
        callback(this, std::forward<A>(args)...);
        return !Gone(life);
    }

    // Transfer steps.
    void ResetTransfer(bool resume);
    bool Launch(bool resume);
    bool StartOtherProtocol();
    bool StartHttp();
    // Connects to addresses_[addressIndex_] (a socket of its family).
    void ConnectNext();
    // Connects at once when the addresses of connectName_ are known; false when they are not.
    bool ConnectToKnown();
    void OnResolved(std::uint32_t address);
    void OnTargetResolved(std::uint32_t address);
    void OnConnected(int error);
    void SendRequest();
    // Connects to the host (or proxy) for the request text built; false when it cannot start.
    bool ConnectTransfer();
    void SendBytes(const std::string& bytes);
    void FlushOutput();
    void HandleTimer(std::uintptr_t id);
    void HandleStartDelayTick();
    // Starts the transfer again from a timer: true when it runs, or when the client is gone
    // or the owner took it over meanwhile; false when the caller has to end it with OnDone.
    bool StartAgain(bool resume);
    void HandleTimeout();
    // True when a whole time-out span went by with fewer than kMinBytesPerTimeOut bytes read
    // (the span then starts again).
    bool Trickling(double now);
    // Counts bytes read for the minimum rate.
    void CountRead(std::size_t n);
    // Reads once into buffer.
    enum class ReadResult { Nothing, Data, Closed };
    ReadResult HandleRead(char* buffer, std::size_t size);
    // Reads while the socket has data, at most kMaxReadsPerEvent times unless untilClosed;
    // true when the server closed the connection.
    bool DrainSocket(bool untilClosed);
    void HandleClose();
    void HandleProxyAnswer(const char* data, std::size_t count);
    void ProxyRefused(const char* reply, int status);
    void HandleHeaderBlock(const char* data, std::size_t count);
    // Takes a complete reply header; false when the transfer ended or changed meanwhile.
    bool TakeReplyHeader(std::string header, const char*& body, std::size_t& count);
    bool EvaluateHeader();
    bool CheckResumedReply();
    void RestartFromBeginning(const std::string& why);
    void NotModified();
    // Ends a reply whose body is not delivered; following: the bytes after its header.
    void EndWithoutBody(std::size_t following);
    void HandleBody(const char* data, std::size_t count);
    // Delivers body bytes; false when the transfer ended or changed meanwhile.
    bool DeliverBody(const char* data, std::size_t count);
    bool DeliverDecoded(const char* data, std::size_t count);
    bool DeliverPiece(const char* data, std::size_t count);
    bool ReportProgress();
    void BodyComplete();
    void ProtocolError(const std::string& message,
                       ClientFailure kind = ClientFailure::ProtocolError);
    void EndTransfer();
    // Restarts from the position after a pause that grows with failures in a row; false when
    // no retry is left or allowed.
    bool ScheduleRetry(TDoneCode doneCode);
    void CloseSockets();
    void ShutdownSending();
    void CallDone(TDoneCode code);
    std::string CompletionText(bool withStatus) const;
    // The Cookie line of a request: the explicit cookie text, or the shared store's cookies for
    // the URL as the owner's OnGetCookie leaves them (a change is written back to the store).
    std::string BuildCookieLine();
    // Every Set-Cookie of a final reply header goes to the shared store (HTTP and HTTPS alike).
    void TakeReplyCookies(const std::string& header);
    void ReportRequest(const std::string& text);
    void ArmTimer(unsigned ms);
    void StopTimer();
    // Sets the client timer to fire in ms.
    void SetClientTimer(unsigned ms);

    std::shared_ptr<int> life_;
    std::uint64_t generation_ = 0;
    WindowHandle window_ = kNoWindow;

    // The busy flag; every change is told to the client's pool (OnPoolStateChanged).
    class BusyFlag {
    public:
        explicit BusyFlag(THTTPClient* owner) : owner_(owner) {}
        BusyFlag& operator=(bool value) {
            if (value != value_) {
                value_ = value;
                owner_->PoolStateChanged();
            }
            return *this;
        }
        operator bool() const { return value_; }

    private:
        THTTPClient* owner_;
        bool value_ = false;
    };
    void PoolStateChanged() {
        if (OnPoolStateChanged) OnPoolStateChanged(*this);
    }
    BusyFlag busy_{this};
    bool complete_ = false;
    bool cut_ = false;  // see IsCut
    bool bodyDecoded_ = false;  // see BodyDecoded
    bool resuming_ = false;
    bool destroying_ = false;
    bool finishing_ = false;
    bool headerReceived_ = false;
    bool connected_ = false;
    bool tunnel_ = false;
    bool paused_ = false;
    bool heldNotification_ = false;
    bool retryPending_ = false;
    TDoneCode retryDoneCode_ = TDoneCode::Closed;
    int failuresInRow_ = 0;

    int status_ = 200;
    std::string header_;
    std::string resumedHeader_;
    std::string request_;
    std::string requestLogText_;  // shown instead of a binary request (streams)
    std::string statusText_;
    std::int64_t position_ = 0;
    std::int64_t contentLength_ = 0;
    std::int64_t remaining_ = kUnknownRemaining;
    std::int64_t attemptBytes_ = 0;  // body bytes of the current connection
    ConnectPhase phase_ = ConnectPhase::Idle;
    std::shared_ptr<const HttpClientSettings> settings_;
    int restartsLeft_ = kMaxRestarts;
    int connectError_ = 0;        // errno of the failed connect
    int closeError_ = 0;          // errno of a connection that broke (reset)
    double headerStarted_ = 0;    // seconds, coarse: the request went out
    bool headerLimited_ = false;  // the header time limit applies
    bool noBody_ = false;         // the reply has no body whatever follows (204, 304)
    int interimReplies_ = 0;      // 1xx replies before the final one
    HttpFraming framing_;
    std::unique_ptr<GunzipStream> gunzip_;
    std::string unpacked_;
    ClientFailure failureReason_ = ClientFailure::None;
    int retriesLeft_ = 0;
    double connectStarted_ = 0;  // seconds, monotonic
    double lastActivity_ = 0;    // seconds, monotonic: the time-out counts from here
    bool timeoutArmed_ = false;  // timer 1 runs for the time-out (else a delay or a pause)
    // Timer 1 runs on for no transfer: a time-out timer the last transfer left for the next
    // one instead of killing it (StopTimer); it does nothing when it fires first.
    bool clientTimerIdle_ = false;
    double clientTimerDue_ = 0;  // seconds, monotonic: when timer 1 fires
    double rateWindowStart_ = 0;       // seconds, monotonic; 0 until a byte came in the window
    std::int64_t rateWindowBytes_ = 0;  // bytes read since rateWindowStart_
    std::uint32_t connectedAddress_ = 0;
    TlsFailure tlsFailure_ = TlsFailure::None;
    std::string tlsFailureText_;
    IpAddress connectedIp_;
    std::string connectName_;           // the name the connection goes to (host or proxy)
    std::vector<IpAddress> addresses_;  // its addresses, tried in order
    std::size_t addressIndex_ = 0;
    std::uint32_t targetAddress_ = 0;
    bool haveTargetAddress_ = false;
    int targetPort_ = 0;

    int socket_ = -1;
    std::string output_;  // request bytes not yet taken by the socket
    HttpHeaderCollector collector_;
    std::unique_ptr<HttpBodyDecoder> decoder_;
    bool decoderPending_ = false;  // chunked/Ultravox decided at the first body byte
    bool chunkedAnnounced_ = false;
    bool ultravoxAnnounced_ = false;
    std::string proxyAnswer_;  // SOCKS 5 answer collected so far
    int socksStage_ = 0;

    TorrentTransfer* torrent_ = nullptr;

    // HTTPS transfers through the worker: members here.
public:
    // Relaxes the certificate checks of HTTPS transfers (set from the project's switch for that
    // project only; the log says so at every start). Off: certificates are verified.
    bool AllowInvalidCertificates = false;

private:
    struct HttpsWay;
    static void DeleteHttpsWay(HttpsWay* way);
    bool StartHttps();
    // Starts an HTTPS transfer once its host's name is known to resolve (see the definition).
    bool StartHttpsOnceResolved();
    void OnHttpsResolved(std::uint32_t address);
    LResult HandleHttpsMessage(MsgId Msg, WParam W, LParam L);
    bool HttpsCurrent() const;
    void HttpsRequestSent(const std::string& text);
    void HttpsHeader(int status, const std::string& text, std::int64_t length);
    void HttpsBlock(const char* data, std::size_t count);
    void HttpsDone(int error, int status, const std::string& text, int certificate);
    // Keeps why the secure connection failed and reports it in words.
    void NoteTlsFailure(TlsFailure failure, const std::string& detail);
    void HttpsSyntheticReply(const char* reply, int status);
    void HttpsPoll();
    void StopHttps(bool release);
    void EndHttps(bool release);
    std::unique_ptr<HttpsWay, void (*)(HttpsWay*)> https_{nullptr, &DeleteHttpsWay};
    // FTP: members here.
public:
    // Keeps the FTP control connection open after a transfer for the next FTP request.
    bool FtpKeepConnection = false;
    // FTP data connections in passive mode first (active when the server refuses PASV).
    bool FtpPassive = true;

private:
    class FtpWay;
    static void DeleteFtpWay(FtpWay* way);
    bool StartFtp();
    std::unique_ptr<FtpWay, void (*)(FtpWay*)> ftp_{nullptr, &DeleteFtpWay};
    // Local files: members here.
    bool ServeLocalFile();
    // Torrents (torrent_hook.cpp).
    class TorrentWay;
    static void DeleteTorrentWay(TorrentWay* way);
    bool StartTorrent();
    std::unique_ptr<TorrentWay, void (*)(TorrentWay*)> torrentWay_{nullptr, &DeleteTorrentWay};

public:
    // The target that receives the messages of the running torrent (none before one ran).
    WindowHandle TorrentTarget() const;

private:
    // Streams: members here.
    // PNM (pnm_client.cpp).
    class PnmWay;
    static void DeletePnmWay(PnmWay* way);
    bool StartPnm();
    void PnmReceived(const char* data, std::size_t count);
    void PnmClosed();
    // A time-out of a PNM transfer that tries another hello or RTSP; true when handled.
    bool PnmTimedOut();
    TStreamTimes PnmStreamTimes() const;
    std::unique_ptr<PnmWay, void (*)(PnmWay*)> pnm_{nullptr, &DeletePnmWay};
    // MMS over HTTP and over TCP.
    class MmsWay;
    static void DeleteMmsWay(MmsWay* way);
    bool StartMms();
    std::string MmsRequestText(std::string composed);
    bool MmsReplyHeader(std::string header);
    bool MmsBody(const char* data, std::size_t count);
    void MmstData(const char* data, std::size_t count);
    bool MmsClosed();
    bool MmsConnectFailed();
    bool MmsTimedOut();
    bool MmsEndsNearItsEnd();
    TStreamTimes MmsStreamTimes() const;
    std::unique_ptr<MmsWay, void (*)(MmsWay*)> mms_{nullptr, &DeleteMmsWay};
    // RTSP (rtsp_client.cpp).
    class RtspWay;
    static void DeleteRtspWay(RtspWay* way);
    bool StartRtsp(bool resume);
    // Closes the connection a finished RTSP session left open, if any.
    void EndKeptRtsp();
    TStreamTimes RtspStreamTimes() const;
    std::unique_ptr<RtspWay, void (*)(RtspWay*)> rtsp_{nullptr, &DeleteRtspWay};

public:
    // Seconds the connection of a finished RTSP recording stays open for the next request to
    // the same server (below 1: ten seconds).
    int KeepOpenTime = 0;

private:
    // Plain HTTP connections kept open between transfers.
public:
    // True while a connection of an earlier transfer waits for the next request.
    bool HasKeptConnection() const { return keptSocket_ >= 0; }
    // "<host>:<port>" of the kept connection (empty when none).
    const std::string& KeptConnectionKey() const { return keptKey_; }
    // The key a transfer of the set URL would need to reuse a kept connection.
    std::string ConnectionKey() const;
    // The same key for a URL, without a client: empty for a URL whose transfer would keep no
    // connection of the client's own (any scheme but http).
    static std::string ConnectionKeyOf(std::string_view Url);
    // True when Key is the key of a connection to Host and Port (the form ConnectionKey
    // answers), told without building that key.
    static bool IsConnectionKey(std::string_view Key, std::string_view Host, int Port);
    // How long a kept connection waits for the next request before it is closed.
    unsigned KeepIdleMs = kHttpKeepIdleMs;

private:
    // True when the reply just read leaves the connection fit for another request.
    bool ReplyKeepsConnection() const;
    // The same for a reply whose body is skipped: only when that body is exactly the
    // `following` bytes that came with its header.
    bool EmptyReplyKeepsConnection(std::size_t following) const;
    // The checks of the connection and the reply header common to both.
    bool ConnectionFitForKeep() const;
    // Moves the transfer's socket aside for the next request to the same server.
    void KeepConnection();
    // Sends the built request on the kept connection; false when there is none fit for it.
    bool ReuseKeptConnection();
    void CloseKeptConnection();
    // A notification of the idle kept connection: it ends when the server spoke or closed.
    void CheckKeptConnection();
    // The keep timer: the kept connection ends once it has been idle for KeepIdleMs.
    void KeepTimerFired();
    int keptSocket_ = -1;
    double keptSince_ = 0;  // seconds, monotonic: the kept connection's idle time counts from here
    // The keep timer runs for a plain HTTP connection. A reuse leaves it running: when it fires
    // early for the connection kept since, it waits out the rest instead of being killed and
    // set again for every request.
    bool keepTimerSet_ = false;
    std::string keptKey_;
    IpAddress keptIp_;
    bool reusedAttempt_ = false;     // sent on a kept connection, no reply byte yet
    // The last read left the connection's receive queue empty, with no end of the server's
    // reported (RecvSocket's `drained`).
    bool lastReadEmptied_ = false;
    // The client message in which the connection was kept by a read that emptied its queue
    // (0: another way); within that message it needs no look for bytes or an end since.
    std::uint64_t keptQuietIn_ = 0;
    bool bodySurplus_ = false;       // bytes followed the end of a chunked body
};


// The protocol name of a client ("TORRENT" whenever a torrent is attached).
std::string GetProtocolName(const THTTPClient& Client);

// Creates a client for one request in in-memory body mode without gzip, with a time-out of
// 10,000 ms and OnDone, and starts it. Null when the start failed (the client is then freed);
// otherwise the caller owns the client and frees it after OnDone.
THTTPClient* CreateHttpRequest(const std::string& URL, const std::string& PostData,
                               const std::string& ContentType, THTTPClient::DoneEvent OnDone);

// Called on a client's thread each time a client's message (a socket event, a timer, a
// resolver's answer) has been handled in full and no other client message is being handled on
// that thread: every callback of it has returned, so the clients, their owners' records and
// queues are no longer mid-update. A pool starts there what the transfers that ended in the
// message left to start, without waiting behind the other messages queued for the thread. Not
// called when the handler ends with an exception. Null: none (the default).
void SetAfterClientMessageHook(void (*Hook)());

}  // namespace tw
