// FTP transfers of the Internet client: the control connection's state machine, the data
// connection (passive, or active as the fall-back), proxies on both, listings turned into
// pages, kept connections, and the made-up HTTP replies the owner receives.
#include "net/ftp_client.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "net/dns.h"
#include "net/ftp_listing.h"
#include "net/ftp_reply.h"
#include "net/http_client.h"
#include "net/listen_socket.h"
#include "platform/socket.h"

namespace tw {

namespace {

// Private messages of the FtpWay's own message target. Both resolver messages carry the generation
// of the asking transfer in lParam, and Handle drops an answer whose generation is no longer the
// present one.
constexpr MsgId WM_FTP_SOCKET = WM_USER + 301;
constexpr MsgId WM_FTP_RESOLVED = WM_USER + 302;
constexpr MsgId WM_FTP_TARGET_RESOLVED = WM_USER + 303;
// The three timers share one target and are told apart by id in OnTimer. The time-out id also
// serves the shorter wait in ReuseWait, since a transfer is in one of the two waits at a time.
constexpr std::uintptr_t kFtpTimeoutTimer = 1;
constexpr std::uintptr_t kFtpKeepTimer = 2;
constexpr std::uintptr_t kFtpPollTimer = 3;
// Interval at which a running transfer looks at the client's flags. Abort, Disconnect and the end
// of a pause are noticed here, so each can take up to about 200 ms to have its effect.
constexpr unsigned kFtpPollMs = 200;
// A proxy's answer is read up to this size.
constexpr std::size_t kMaxProxyAnswer = 16384;

// The local IPv4 address of a connected socket (the socket layer has no call for it).
Ipv4Address LocalAddressOf(SocketHandle s) {
    // Gives the address the server sees on our end of the control connection, in network byte
    // order, for the PORT command. A failed call or a socket of another family gives kNoAddress.
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) {
        return kNoAddress;
    }
    return a.sin_addr.s_addr;
}

// How far a connection has got through its proxy. In the stages between None and Open the incoming
// bytes belong to the proxy's answer; once Open they are FTP replies or file data. A connection
// that needs no tunnel is set to Open directly. Socks5Auth is entered only when a proxy user is
// set and the proxy picks that method.
enum class Tunnel : std::uint8_t { None, Socks4, Socks5Greeting, Socks5Auth, Socks5Connect,
                                   Connect, Open };

}  // namespace

// Runs one client's FTP transfers, driven by messages to its own target. A new file usually takes
// two rounds: TYPE, PASV and LIST of the file to learn its length (SIZE if that fails), then TYPE,
// PASV and RETR. A directory needs one round with LIST. Control replies move state_ on in
// HandleReply, while data events fill the body. Callbacks reached through Report, Call and
// CallDone may end the transfer or delete this object, so code that continues after them must
// check first.
class THTTPClient::FtpWay {
public:
    // The handler captures this, so the object has to stay at one address for as long as the
    // target exists.
    explicit FtpWay(THTTPClient& client) : c_(client) {
        target_ = AllocateMessageTarget(
            [this](MsgId m, WParam w, LParam l) -> LResult { return Handle(m, w, l); });
    }
    ~FtpWay() {
        DeallocateMessageTarget(target_);
        CloseAll();
    }

    bool Start();

private:
    // ---- helpers on the client ----
    bool Current() const { return c_.busy_ && c_.generation_ == generation_ && !c_.destroying_; }
    // Where the result is tested, false means the transfer no longer belongs to the caller, which
    // returns at once without touching further state.
    bool Report(const std::string& text, int code, int flags = 0) {
        return c_.Report(text, code, flags);
    }
    // OnSocket calls this again for each read, connect or accept event, so the limit measures
    // silence and not the whole transfer. With TimeOut 0 or less no timer is set.
    void ArmTimeout() {
        if (c_.TimeOut > 0) SetTimer(target_, kFtpTimeoutTimer, static_cast<unsigned>(c_.TimeOut));
    }
    void StopTimeout() { KillTimer(target_, kFtpTimeoutTimer); }

    LResult Handle(MsgId msg, WParam w, LParam l);
    void OnSocket(SocketHandle s, int event, int error);
    void OnTimer(std::uintptr_t id);

    // ---- connection ----
    bool Connect();
    void ConnectTo(Ipv4Address address);
    void ControlConnected(int error);
    void ControlReadable();
    void ControlClosed();
    void SendCommand(const std::string& text);
    bool SendTunnelRequest(SocketHandle s, bool data, Tunnel& stage);
    // Takes proxy answer bytes; 1 confirmed (rest holds what followed), 0 wait, -1 ended.
    int TunnelAnswer(Tunnel& stage, std::string& answer, SocketHandle s, bool data,
                     std::string& rest);

    // ---- the state machine ----
    void HandleReply(int code, const std::string& text);
    void SendUser();
    void SendType();
    void SendPortOrPasv();
    void SendRestOrRetr();
    void SendRetr();
    void SendSize();
    bool OpenPassiveData(const std::string& reply);
    bool OpenActiveData();

    // ---- data ----
    void DataConnected(int error);
    void DataAccepted();
    void DataEstablished();
    void DataReadable(SocketHandle s, bool untilClosed);
    void DataClosed(SocketHandle s);
    bool Received(const char* data, std::size_t n);
    bool DeliverListing(const char* data, std::size_t n, bool flush);
    void LengthListingDone();
    void FinishAfterDataClose();
    void MaybeDeliverHeader();
    bool SendReplyHeader();
    void DeliverErrorHeader(const std::string& header, int status);
    void CheckSizeLimit(std::int64_t size);
    void Fail(const std::string& message);
    void EndOfData();
    void KeepOrClose();

    // Closes whichever of the passive, listening and accepted sockets exist. Setting the handles
    // to kInvalidSocket matters as much as closing them: OnSocket routes by comparing handles, so
    // a late event of a closed socket then matches nothing.
    void CloseData() {
        for (SocketHandle* s : {&data_, &listen_, &accepted_}) {
            if (*s >= 0) CloseSocket(*s);
            *s = kInvalidSocket;
        }
        dataTunnel_ = Tunnel::None;
    }
    // Ends both connections and every timer, the poll timer included, so a caller that goes on
    // with a transfer must set that one again. The reply reader is reset so that half a reply of
    // this connection is not joined to the first bytes of the next.
    void CloseAll() {
        CloseData();
        if (ctrl_ >= 0) CloseSocket(ctrl_);
        ctrl_ = kInvalidSocket;
        kept_ = false;
        reader_.Reset();
        if (target_ != kNoWindow) {
            KillTimer(target_, kFtpKeepTimer);
            KillTimer(target_, kFtpPollTimer);
            KillTimer(target_, kFtpTimeoutTimer);
        }
    }
    // The socket that carries data: the accepted one in active mode, else the passive one. The
    // listening socket is left out, as no data arrives on it.
    SocketHandle DataSocket() const { return accepted_ >= 0 ? accepted_ : data_; }
    // PROXY_FTP is not among these: with it the control connection speaks FTP to the proxy from
    // the first byte and the server is named in the USER argument.
    bool Tunnelled() const {
        return c_.ProxyKind == PROXY_SOCKS4 || c_.ProxyKind == PROXY_SOCKS5 ||
               c_.ProxyKind == PROXY_HTTP_CONNECT;
    }
    // Identifies the session a kept connection belongs to. The line breaks keep neighbouring
    // fields apart: without them host "h", port 21, user "1x" and host "h", port 211, user "x"
    // would both give "h211x". The directory is compared separately through keptDir_.
    std::string ServerKey() const {
        return c_.Host() + "\n" + std::to_string(c_.Port()) + "\n" + c_.User() + "\n" +
               c_.Password() + "\n" + std::to_string(c_.ProxyKind) + "\n" + c_.ProxyHost + "\n" +
               std::to_string(c_.ProxyPort);
    }

    THTTPClient& c_;
    WindowHandle target_ = kNoWindow;
    // The client's generation when this transfer started. Ending a transfer raises the client's
    // number, which makes Current() false and turns late messages into no-ops.
    std::uint64_t generation_ = 0;

    FtpState state_ = FtpState::Idle;
    SocketHandle ctrl_ = kInvalidSocket;
    SocketHandle data_ = kInvalidSocket;
    SocketHandle listen_ = kInvalidSocket;
    SocketHandle accepted_ = kInvalidSocket;
    // The address at the far end of the control connection, which is the proxy when one is used.
    // Passive data connections go to it, and active ones are accepted from it alone.
    Ipv4Address ctrlPeer_ = kNoAddress;
    // The FTP server's own address, needed for the SOCKS requests. It may stay kNoAddress with
    // SOCKS5, where the host name is passed as well.
    Ipv4Address targetAddress_ = kNoAddress;
    bool connecting_ = false;
    // True while the control connection idles between transfers under the keep timer. Current() is
    // false then, so event handlers test both before they close things.
    bool kept_ = false;
    std::string keptKey_;
    // The directory the kept session is in, empty when no CWD succeeded. A request for another
    // directory cannot reuse the session, because reuse goes straight to TYPE without a CWD.
    std::string keptDir_;
    Tunnel ctrlTunnel_ = Tunnel::None;
    Tunnel dataTunnel_ = Tunnel::None;
    std::string ctrlAnswer_, dataAnswer_;
    // The port named by the last PASV reply. Through a tunnel the socket itself connects to the
    // proxy's port, and this one goes into the tunnel request.
    int dataPort_ = 0;
    // Command bytes the control socket has not taken yet; FD_WRITE sends them on.
    std::string out_;
    FtpReplyReader reader_;

    // per transfer
    bool passive_ = true;
    // -1 means the length is still to be found, which makes a file go through the length listing
    // first. 0 means a directory, or a file whose length could not be learned; it stops further
    // searching. Above 0 it is the size of the whole file, not of the range asked for.
    std::int64_t expectedSize_ = -1;
    // Bit 1 is set by the server's preliminary reply and bit 2 by the established data connection.
    // They can come in either order, and the header goes out when the value is 3.
    int startBits_ = 0;
    bool lengthListing_ = false;
    // The length listing showed more than one line, a hint that the name is a directory. It is
    // used when SIZE then fails with a 5xx reply.
    bool severalLines_ = false;
    bool restSent_ = false;
    bool cwdSent_ = false;
    bool partial_ = false;
    bool headerDelivered_ = false;
    bool typeAscii_ = false;
    bool dataClosedEarly_ = false;
    // A read event came while the client was paused and was not served; the poll timer posts a new
    // one after the pause.
    bool heldRead_ = false;
    bool firstPage_ = true;
    std::string lastModified_;
    // The decoded arguments for CWD and for RETR, SIZE or LIST, and the full path without its
    // leading slash. The last one replaces fileArg_ when the directory cannot be entered.
    std::string dirArg_, fileArg_, wholeArg_;
    std::string listing_;   // listing bytes not yet converted, or a file's own listing
    std::string early_;     // data that came with the close before the header
    std::vector<char> buffer_ = std::vector<char>(kFtpDataRead);
};

// Deleting needs the complete type, and FtpWay is defined in this source file.
void THTTPClient::DeleteFtpWay(FtpWay* way) { delete way; }

bool THTTPClient::StartFtp() {
    if (!UrlError().empty()) {
        PostData.clear();
        busy_ = false;
        Report("Bad URL: " + UrlError(), LOG_END, 0);
        return false;
    }
    // The object is made once and then reused, which lets a kept control connection live on from
    // one transfer to the next.
    if (!ftp_) ftp_.reset(new FtpWay(*this));
    return ftp_->Start();
}

// ---- Start ------------------------------------------------------------------------------------

bool THTTPClient::FtpWay::Start() {
    generation_ = c_.generation_;
    std::string path = c_.Path();
    // Without the leading slash the path is taken from the login directory, in line with the CWD
    // argument.
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    // The arguments are put into command lines that end with a line break, so one inside an
    // argument would cut the command short and turn the remainder into a second one. The transfer
    // is refused before any connection is touched.
    if (!DecodeFtpArgument(c_.DirPart(), dirArg_) || !DecodeFtpArgument(c_.FilePart(), fileArg_) ||
        !DecodeFtpArgument(path, wholeArg_)) {
        c_.PostData.clear();
        c_.busy_ = false;
        Report("Bad URL: the FTP path holds a line break or a zero byte: " + c_.GetURL(),
               LOG_END);
        return false;
    }
    passive_ = c_.FtpPassive;
    // A directory starts at 0, so no length is looked for; a file starts at -1.
    expectedSize_ = c_.IsListing() ? 0 : -1;
    startBits_ = 0;
    lengthListing_ = severalLines_ = restSent_ = cwdSent_ = partial_ = false;
    headerDelivered_ = typeAscii_ = dataClosedEarly_ = heldRead_ = false;
    firstPage_ = true;
    lastModified_.clear();
    listing_.clear();
    early_.clear();
    SetTimer(target_, kFtpPollTimer, kFtpPollMs);

    // Login and CWD are skipped on reuse, so server, user, password, proxy and directory must all
    // be the same as before. On any difference the old connection is closed below and a new one is
    // made.
    if (kept_ && ctrl_ >= 0 && keptKey_ == ServerKey() && keptDir_ == dirArg_) {
        // The kept control connection serves this request.
        kept_ = false;
        KillTimer(target_, kFtpKeepTimer);
        CloseData();
        ArmTimeout();
        // Idle means the closing reply of the last transfer has been read. Otherwise that reply is
        // still on its way and would be taken for the answer to TYPE, so ReuseWait waits for it,
        // with its own limit in place of the normal time-out.
        if (state_ == FtpState::Idle) {
            SendType();
        } else {
            state_ = FtpState::ReuseWait;
            SetTimer(target_, kFtpTimeoutTimer, kFtpReuseWaitMs);
        }
        return true;
    }
    CloseAll();
    // CloseAll has just stopped the poll timer, so it is set a second time.
    SetTimer(target_, kFtpPollTimer, kFtpPollMs);
    return Connect();
}

// Creates the control socket, then finds the needed addresses from the cache or by a posted
// look-up that continues in Handle. False means that no socket could be made. A look-up under way
// counts as started, and so does a transfer that ended inside a Report call.
bool THTTPClient::FtpWay::Connect() {
    ctrl_ = CreateTcpSocket();
    if (ctrl_ < 0) {
        c_.PostData.clear();
        c_.busy_ = false;
        return false;
    }
    const bool viaProxy = c_.ProxyKind != PROXY_NONE;
    // A SOCKS4 request carries the server as an IPv4 address, so the server's name is resolved
    // before the proxy's. The proxy's own look-up then follows in Handle, under
    // WM_FTP_TARGET_RESOLVED.
    if (c_.ProxyKind == PROXY_SOCKS4) {
        targetAddress_ = LookupHostCached(ResolverHostName(c_.Host()));
        if (targetAddress_ == kNoAddress) {
            c_.phase_ = ConnectPhase::ResolvingTarget;
            if (!Report("Looking up host " + c_.Host() + "...", LOG_STATUS)) return true;
            ArmTimeout();
            ResolveHostAsync(target_, WM_FTP_TARGET_RESOLVED, ResolverHostName(c_.Host()),
                             static_cast<LParam>(generation_));
            return true;
        }
    } else if (Tunnelled()) {
        // Here a cached address is a bonus: when there is none, the SOCKS5 request is built with
        // haveAddress false and no look-up is started for it.
        targetAddress_ = LookupHostCached(ResolverHostName(c_.Host()));
    }
    const std::string host = viaProxy ? c_.ProxyHost : ResolverHostName(c_.Host());
    const Ipv4Address address = LookupHostCached(host);
    // LookupHostCached does not wait for the network, so no address here may just mean that the
    // name is not in the cache yet. ResolveHostAsync then posts the answer with the generation as
    // its lParam.
    if (address == kNoAddress) {
        c_.phase_ = ConnectPhase::Resolving;
        if (!Report("Looking up host " + host + "...", LOG_STATUS)) return true;
        ArmTimeout();
        ResolveHostAsync(target_, WM_FTP_RESOLVED, host, static_cast<LParam>(generation_));
        return true;
    }
    ConnectTo(address);
    return true;
}

// Takes the result of a look-up as it is, with kNoAddress standing for a name that was not found.
// That way the cached path and both resolver messages share one failure path.
void THTTPClient::FtpWay::ConnectTo(Ipv4Address address) {
    c_.phase_ = ConnectPhase::Idle;
    if (address == kNoAddress) {
        c_.failureReason_ = ClientFailure::HostNotFound;
        CloseAll();
        c_.EndTransfer();
        const std::string name = c_.ProxyKind != PROXY_NONE ? c_.ProxyHost : c_.Host();
        if (!Report("Host " + name + " not found.", LOG_END)) return;
        c_.CallDone(TDoneCode::NoConnection);
        return;
    }
    c_.connectedAddress_ = address;
    c_.phase_ = ConnectPhase::Connecting;
    const bool same = c_.ProxyKind != PROXY_NONE
                          ? Report("Connecting to Proxy server (" + c_.ProxyHost + ":" +
                                       std::to_string(c_.ProxyPort) + ")...",
                                   LOG_STATUS)
                          : Report("Connecting to host " + c_.Host() + "...", LOG_STATUS);
    if (!same) return;
    // Events are requested before the connect, so that its outcome arrives as FD_CONNECT at the
    // target.
    if (!AsyncSelect(ctrl_, target_, WM_FTP_SOCKET, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE)) {
        c_.failureReason_ = ClientFailure::NoSocket;
        CloseAll();
        c_.EndTransfer();
        if (!Report("Socket Error.", LOG_STATUS)) return;
        c_.CallDone(TDoneCode::NoConnection);
        return;
    }
    ArmTimeout();
    // Set before connecting, because an immediate error goes through ControlConnected just as a
    // later FD_CONNECT does. Once that has cleared the flag, a further connect event is ignored.
    connecting_ = true;
    const int port = c_.ProxyKind != PROXY_NONE ? c_.ProxyPort : c_.Port();
    if (int error = ConnectSocket(ctrl_, address, port); error != 0) ControlConnected(error);
}

// ---- Messages ----------------------------------------------------------------------------------

LResult THTTPClient::FtpWay::Handle(MsgId msg, WParam w, LParam l) {
    switch (msg) {
        case WM_FTP_SOCKET:
            OnSocket(static_cast<SocketHandle>(w), SocketEventOf(l), SocketErrorOf(l));
            return 0;
        case WM_TIMER:
            OnTimer(static_cast<std::uintptr_t>(w));
            return 0;
        case WM_FTP_TARGET_RESOLVED:
            // The answer may belong to a transfer that has ended since; it is dropped unless both
            // the generation and the running state still fit.
            if (static_cast<std::uint64_t>(l) != generation_ || !Current()) return 0;
            c_.phase_ = ConnectPhase::Idle;
            targetAddress_ = static_cast<Ipv4Address>(w);
            if (targetAddress_ == kNoAddress) {
                ConnectTo(kNoAddress);
                return 0;
            }
            if (Ipv4Address proxy = LookupHostCached(c_.ProxyHost); proxy != kNoAddress) {
                ConnectTo(proxy);
            } else {
                c_.phase_ = ConnectPhase::Resolving;
                ResolveHostAsync(target_, WM_FTP_RESOLVED, c_.ProxyHost,
                                 static_cast<LParam>(generation_));
            }
            return 0;
        case WM_FTP_RESOLVED:
            if (static_cast<std::uint64_t>(l) != generation_ || !Current()) return 0;
            ConnectTo(static_cast<Ipv4Address>(w));
            return 0;
        default:
            return 0;
    }
}

void THTTPClient::FtpWay::OnTimer(std::uintptr_t id) {
    // Killing the timer first makes each of them fire once. The poll timer sets itself again at
    // the end of its branch, as long as the transfer goes on.
    KillTimer(target_, id);
    if (id == kFtpPollTimer) {
        if (kept_) return;
        if (!Current()) {
            // The owner ended the transfer (abort, failure, another start).
            CloseAll();
            return;
        }
        if (c_.complete_) {
            // The owner ended the connection (Disconnect): what arrived is finished as if the
            // server had closed.
            CloseData();
            FinishAfterDataClose();
            return;
        }
        if (heldRead_ && !c_.paused_) {
            heldRead_ = false;
            if (SocketHandle s = DataSocket(); s >= 0) {
                // The event that came during the pause has been used up, so a made-up one restarts
                // the reading.
                PostMessage(target_, WM_FTP_SOCKET, s, MakeSocketEvent(FD_READ, 0));
            }
        }
        SetTimer(target_, kFtpPollTimer, kFtpPollMs);
        return;
    }
    if (id == kFtpKeepTimer) {
        // A transfer may have taken the connection over in the meantime; kept_ is then false and
        // nothing is closed.
        if (kept_) CloseAll();
        return;
    }
    // Time-out.
    if (!Current()) return;
    // The closing reply of the previous exchange did not come in time. The transfer ends with its
    // own code, FtpReuseLost, so that the owner can tell it from an ordinary time-out. The
    // generation is raised before the callbacks, so that messages still queued for this transfer
    // are ignored.
    if (state_ == FtpState::ReuseWait) {
        CloseAll();
        c_.busy_ = false;
        c_.PostData.clear();
        ++c_.generation_;
        if (!Report("FTP connection reusing failed.", LOG_STATUS)) return;
        c_.CallDone(TDoneCode::FtpReuseLost);
        return;
    }
    CloseAll();
    // Every announced byte has arrived and just the end was not heard, so the transfer is logged
    // as complete and not retried.
    if (c_.remaining_ == 0) c_.complete_ = true;
    c_.busy_ = false;
    c_.phase_ = ConnectPhase::Idle;
    ++c_.generation_;
    Life life = c_.Watch();
    if (!Report(c_.complete_ ? "Download complete.." : "Connection Timed out.", LOG_END)) return;
    // The count goes down before it is tested: with retriesLeft_ at 1 it becomes 0 and no restart
    // follows, while 2 allows one. A restart also needs a known length, data beyond RangeStart, a
    // status from 200 to 255 and ResumeAllowed. When Start takes over, OnDone is not called for
    // this attempt.
    --c_.retriesLeft_;
    if (!c_.complete_ && c_.contentLength_ > 0 && c_.position_ > c_.RangeStart &&
        c_.status_ >= 200 && c_.status_ <= 255 && c_.ResumeAllowed && c_.retriesLeft_ > 0) {
        if (c_.Start(true) || life.alive.expired()) return;
        c_.busy_ = false;
    }
    c_.PostData.clear();
    c_.CallDone(TDoneCode::Timeout);
}

void THTTPClient::FtpWay::OnSocket(SocketHandle s, int event, int error) {
    if (s < 0) return;
    // An owner's callback may delete the client (and this object with it).
    const Life life = c_.Watch();
    auto gone = [&life] { return life.alive.expired(); };
    // An event for a transfer that is over closes what is left, except on a kept connection, whose
    // last reply must still be read.
    if (!Current() && !kept_) {
        CloseAll();
        return;
    }
    if (c_.TimeOut > 0 && (event & (FD_READ | FD_CONNECT | FD_ACCEPT))) ArmTimeout();
    if (s == ctrl_) {
        if (event & FD_CONNECT) {
            if (connecting_) ControlConnected(error);
            return;
        }
        if (event & FD_WRITE) {
            // Sends what SendCommand had to leave behind. A result of 0 or less ends the loop, and
            // the rest waits for the next write event.
            while (!out_.empty() && ctrl_ >= 0) {
                long n = SendSocket(ctrl_, out_.data(), out_.size());
                if (n <= 0) break;
                out_.erase(0, static_cast<std::size_t>(n));
            }
        }
        if (event & (FD_READ | FD_CLOSE)) ControlReadable();
        // Replies that came before the close are read first (the read sees the end itself).
        if (!gone() && (event & FD_CLOSE) && s == ctrl_) ControlClosed();
        return;
    }
    if (s == listen_) {
        if (event & FD_ACCEPT) DataAccepted();
        return;
    }
    // The handle is compared again before the close is handled, because reading can end the
    // transfer and close this very socket.
    if (s == data_ || s == accepted_) {
        if (event & FD_CONNECT) {
            DataConnected(error);
            return;
        }
        if (event & FD_READ) DataReadable(s, false);
        if (!gone() && (event & FD_CLOSE) && (s == data_ || s == accepted_)) DataClosed(s);
    }
}

// ---- The control connection ---------------------------------------------------------------------

void THTTPClient::FtpWay::ControlConnected(int error) {
    connecting_ = false;
    c_.phase_ = ConnectPhase::Idle;
    if (error != 0) {
        c_.failureReason_ = ClientFailure::ConnectFailed;
        CloseAll();
        c_.EndTransfer();
        if (!Report("Connection to host " + c_.Host() + " failed.", LOG_STATUS)) return;
        c_.CallDone(TDoneCode::NoConnection);
        return;
    }
    c_.connected_ = true;
    // Remembered now because the data connection depends on it, also for later transfers over the
    // same kept connection.
    ctrlPeer_ = SocketPeerAddress(ctrl_);
    state_ = FtpState::Greeting;
    partial_ = false;
    // The state is already Greeting although the proxy answers first: ControlReadable keeps the
    // proxy's bytes away from the state machine until the tunnel is open, and the server's
    // greeting comes through it afterwards.
    if (Tunnelled()) {
        if (!Report("Proxy server connected. Waiting for reply.", LOG_STATUS)) return;
        SendTunnelRequest(ctrl_, false, ctrlTunnel_);
    } else {
        ctrlTunnel_ = Tunnel::Open;
        const std::string who = c_.ProxyKind == PROXY_FTP ? "Proxy server" : "Host " + c_.Host();
        if (!Report(who + " connected. Waiting for " + c_.GetURL() + ".", LOG_STATUS)) return;
    }
    ArmTimeout();
}

// Sends the first proxy message for either connection and sets the stage its answer will be read
// in. For SOCKS5 this is just the greeting; the target follows from TunnelAnswer. The result is
// true when the socket took all the bytes at once.
bool THTTPClient::FtpWay::SendTunnelRequest(SocketHandle s, bool data, Tunnel& stage) {
    const int port = data ? dataPort_ : c_.Port();
    std::string bytes;
    switch (c_.ProxyKind) {
        case PROXY_SOCKS4:
            bytes = BuildSocks4Request(port, targetAddress_) + Socks4UserId();
            stage = Tunnel::Socks4;
            break;
        case PROXY_SOCKS5:
            bytes = BuildSocks5Greeting(!c_.ProxyUser.empty());
            stage = Tunnel::Socks5Greeting;
            break;
        default: {
            bytes = BuildConnectRequest(c_, c_.Settings());
            // The built request names the control port. For data the part before " HTTP/" is
            // replaced, so with data port 50000 the line begins "CONNECT host:50000", while the
            // version and the header lines after it stay as they were.
            if (data) {
                // The same request for the data port.
                const std::size_t e = bytes.find(" HTTP/");
                bytes = "CONNECT " + WireHostName(c_.Host()) + ":" + std::to_string(port) +
                        bytes.substr(e);
            }
            stage = Tunnel::Connect;
            // The log masks the proxy's credentials.
            if (Current()) Report(bytes, LOG_DIALOGUE, LOGF_REQUEST);
            break;
        }
    }
    return SendSocket(s, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

// Judges the bytes gathered so far in answer, which the caller keeps across calls because an
// answer can arrive in pieces. Bytes after the proxy's answer already belong to the tunnelled
// connection and are handed back in rest. On -1 an error header has been delivered and the
// transfer is over.
int THTTPClient::FtpWay::TunnelAnswer(Tunnel& stage, std::string& answer, SocketHandle s,
                                      bool data, std::string& rest) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(answer[i]); };
    if (answer.size() > kMaxProxyAnswer) {
        DeliverErrorHeader("HTTP/1.0 500 Proxy/Gateway error\r\n\r\n", 500);
        return -1;
    }
    switch (stage) {
        case Tunnel::Socks4:
            // A SOCKS4 answer has 8 bytes, and code 90 in the second one means granted.
            if (answer.size() < 8) return 0;
            if (b(1) != 90) {
                DeliverErrorHeader("HTTP/1.0 407 Proxy Unauthorized\r\n\r\n", 407);
                return -1;
            }
            rest = answer.substr(8);
            return 1;
        case Tunnel::Socks5Greeting:
        case Tunnel::Socks5Auth: {
            if (answer.size() < 2) return 0;
            // The proxy chose user name and password (method 2). The two bytes are removed so that
            // the next answer is again read from index 0. Without a proxy user, method 2 falls
            // through to the refusal below.
            if (stage == Tunnel::Socks5Greeting && !c_.ProxyUser.empty() && b(0) == 5 &&
                b(1) == 2) {
                answer.erase(0, 2);
                stage = Tunnel::Socks5Auth;
                std::string auth = BuildSocks5Auth(c_.ProxyUser, c_.ProxyPassword);
                SendSocket(s, auth.data(), auth.size());
                return 0;
            }
            // The two answers differ in their first byte: 5 for the chosen method, 1 for the
            // result of the login. In both cases 0 in the second byte lets the connect request go
            // out.
            const bool ok = stage == Tunnel::Socks5Auth ? (b(0) == 1 && b(1) == 0)
                                                        : (b(0) == 5 && b(1) == 0);
            if (!ok) {
                DeliverErrorHeader("HTTP/1.0 407 Proxy Unauthorized\r\n\r\n", 407);
                return -1;
            }
            answer.erase(0, 2);
            stage = Tunnel::Socks5Connect;
            const bool haveAddress = targetAddress_ != kNoAddress;
            std::string req = BuildSocks5Connect(WireHostName(c_.Host()),
                                                 data ? dataPort_ : c_.Port(), targetAddress_,
                                                 haveAddress);
            SendSocket(s, req.data(), req.size());
            return 0;
        }
        case Tunnel::Socks5Connect: {
            if (answer.size() < 5) return 0;
            if (b(0) != 5 || b(1) != 0) {
                DeliverErrorHeader("HTTP/1.0 407 Proxy Unauthorized\r\n\r\n", 407);
                return -1;
            }
            // The length of the answer depends on the address type in the fourth byte: 4 header
            // bytes, the address and 2 port bytes. IPv4 gives 4+4+2 = 10 and IPv6 4+16+2 = 22. A
            // name has a length byte of its own, so one of 9 characters gives 7+9 = 16. Five bytes
            // are awaited first because that length byte is the fifth.
            const std::size_t need = b(3) == 1 ? 10 : b(3) == 3 ? 7u + b(4) : b(3) == 4 ? 22 : 10;
            if (answer.size() < need) return 0;
            rest = answer.substr(need);
            return 1;
        }
        case Tunnel::Connect: {
            const std::size_t end = answer.find("\r\n\r\n");
            if (end == std::string::npos) return 0;
            // The first 12 characters hold the version and the status: "HTTP/1.1 200 Connection
            // established" gives "http/1.1 200". Any other status, 201 included, counts as a
            // refusal.
            std::string head = answer.substr(0, 12);
            for (char& ch : head) {
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            }
            if (head != "http/1.0 200" && head != "http/1.1 200") {
                DeliverErrorHeader("HTTP/1.0 500 Proxy/Gateway error\r\n\r\n", 500);
                return -1;
            }
            rest = answer.substr(end + 4);
            return 1;
        }
        default:
            return 1;
    }
}

void THTTPClient::FtpWay::ControlReadable() {
    Life life = c_.Watch();
    // A limited number of reads per event lets other messages have their turn. A receive result of
    // 0 is the server's end; a negative one leaves the connection as it is.
    for (int i = 0; i < kFtpReadsPerEvent && ctrl_ >= 0; ++i) {
        char buf[4096];
        long n = RecvSocket(ctrl_, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0) ControlClosed();
            return;
        }
        std::string bytes(buf, static_cast<std::size_t>(n));
        if (ctrlTunnel_ != Tunnel::Open) {
            ctrlAnswer_ += bytes;
            std::string rest;
            int r = TunnelAnswer(ctrlTunnel_, ctrlAnswer_, ctrl_, false, rest);
            if (r <= 0) return;
            ctrlAnswer_.clear();
            ctrlTunnel_ = Tunnel::Open;
            c_.tunnel_ = true;
            if (!Report("Host " + c_.Host() + " connected. Waiting for " + c_.GetURL() + ".",
                        LOG_STATUS)) {
                return;
            }
            // The server's greeting can come in the same read as the proxy's answer; it is
            // processed in this same pass.
            bytes = rest;
            if (bytes.empty()) continue;
        }
        std::vector<FtpReply> replies;
        reader_.Feed(bytes, replies);
        if (state_ == FtpState::Transfer && replies.empty() && reader_.PendingPreliminary()) {
            // A "150-" that has not ended yet already opens the transfer.
            reader_.Reset();
            replies.push_back({1, bytes});
        }
        for (FtpReply& r : replies) {
            if (Current() && !Report(r.text, LOG_DIALOGUE, LOGF_REPLY)) return;
            // A reply without a usable code is logged but does not move the state machine.
            if (r.code == 0) continue;
            HandleReply(r.code, r.text);
            // Handling a reply can delete the client or close the connection, and either makes the
            // replies left in this batch meaningless.
            if (Gone(life) || ctrl_ < 0) return;
            if (!Current() && !kept_) return;
        }
    }
}

void THTTPClient::FtpWay::ControlClosed() {
    if (ctrl_ >= 0) CloseSocket(ctrl_);
    ctrl_ = kInvalidSocket;
    if (kept_ || !Current()) {
        CloseAll();
        return;
    }
    // The data connection, when one is open, still ends the transfer by itself.
    if (DataSocket() >= 0 && dataTunnel_ != Tunnel::None) return;
    FinishAfterDataClose();
}

// New text goes behind bytes still unsent, so commands reach the server whole and in order. What
// the socket does not take now is sent on FD_WRITE.
void THTTPClient::FtpWay::SendCommand(const std::string& text) {
    if (ctrl_ < 0) return;
    out_ += text;
    while (!out_.empty()) {
        long n = SendSocket(ctrl_, out_.data(), out_.size());
        if (n <= 0) break;
        out_.erase(0, static_cast<std::size_t>(n));
    }
    if (Current()) Report(FtpCommandForLog(text), LOG_DIALOGUE, LOGF_REQUEST);
}

// ---- The state machine ----------------------------------------------------------------------------

void THTTPClient::FtpWay::SendUser() {
    // With PROXY_FTP the connection leads to the proxy, so the argument builder also gets the host
    // and port of the server to reach.
    SendCommand("USER " +
                FtpUserArgument(c_.User(), c_.ProxyKind == PROXY_FTP, c_.Host(), c_.Port()) +
                "\r\n");
    state_ = FtpState::User;
    Report("Logging on...", LOG_STATUS);
}

// Sent twice for a file whose length is found by listing: once before the LIST and once more
// before the RETR. typeAscii_ just selects the message if the command is refused.
void THTTPClient::FtpWay::SendType() {
    typeAscii_ = c_.IsListing();
    if (typeAscii_) {
        SendCommand("TYPE A\r\n");
        state_ = FtpState::Type;
        Report("Setting ASCII mode...", LOG_STATUS);
    } else {
        SendCommand("TYPE I\r\n");
        state_ = FtpState::Type;
        Report("Setting binary connection...", LOG_STATUS);
    }
}

void THTTPClient::FtpWay::SendPortOrPasv() {
    if (passive_) {
        SendCommand("PASV\r\n");
        Report("Requesting passive mode...", LOG_STATUS);
        return;
    }
    if (!OpenActiveData()) return;
}

// The listening socket is ready before PORT is sent, because the server may connect as soon as it
// knows the port. No proxy handshake takes place on this connection, so its stage is Open from the
// start.
bool THTTPClient::FtpWay::OpenActiveData() {
    CloseData();
    early_.clear();
    int port = 0;
    listen_ = OpenListenSocket(0, 7000, false, &port);
    if (listen_ < 0 || !AsyncSelect(listen_, target_, WM_FTP_SOCKET, FD_READ | FD_ACCEPT | FD_CLOSE)) {
        Fail("Cannot create data socket.");
        return false;
    }
    dataTunnel_ = Tunnel::Open;
    SendCommand("PORT " + FormatPortArgument(LocalAddressOf(ctrl_), port) + "\r\n");
    Report("Setting port...", LOG_STATUS);
    return true;
}

// Starts the passive data connection before LIST or RETR is sent. Just the port of the reply is
// used for connecting; the address in it serves the log line. On false the transfer has already
// been ended through Fail, and the caller must return.
bool THTTPClient::FtpWay::OpenPassiveData(const std::string& reply) {
    CloseData();
    early_.clear();
    std::uint32_t named = 0;
    int port = 0;
    if (!ParsePasvReply(reply, named, port)) {
        Fail("Passive mode failed: the server's address reply could not be read.");
        return false;
    }
    if (named != ctrlPeer_ && c_.ProxyKind == PROXY_NONE && Current()) {
        // The data connection goes to the server the control connection reached, never to a
        // third address named by the server.
        Report("The server named another address for the data connection; using " +
                   FormatIpv4(ctrlPeer_) + ".",
               LOG_DIALOGUE, LOGF_REPLY);
    }
    data_ = CreateTcpSocket();
    if (data_ < 0 || !AsyncSelect(data_, target_, WM_FTP_SOCKET, FD_READ | FD_CONNECT | FD_CLOSE)) {
        Fail("Cannot create data socket.");
        return false;
    }
    dataPort_ = port;
    dataTunnel_ = Tunnel::None;
    // Through a SOCKS or CONNECT proxy the data connection goes through the proxy too.
    const int connectPort = Tunnelled() ? c_.ProxyPort : port;
    if (int error = ConnectSocket(data_, ctrlPeer_, connectPort); error != 0) {
        DataConnected(error);
        return false;
    }
    return true;
}

void THTTPClient::FtpWay::SendRestOrRetr() {
    // A negative RangeEnd asks for the last bytes of the file: with a size of 1000 and RangeEnd
    // -200 the position becomes 800 and "REST 800" is sent. When the file is not longer than the
    // part asked for, the position stays as it is.
    if (c_.RangeEnd < 0 && -c_.RangeEnd < expectedSize_) {
        c_.position_ = expectedSize_ + c_.RangeEnd;
    }
    // A range that starts at 0 needs no REST even when it has an end; SendReplyHeader limits the
    // byte count instead.
    if (!c_.resuming_ && c_.RangeStart <= 0 && c_.RangeEnd >= 0) {
        SendRetr();
        return;
    }
    SendCommand("REST " + std::to_string(c_.position_) + "\r\n");
    Report("Restarting from " + std::to_string(c_.position_) + ".", LOG_STATUS);
    restSent_ = true;
    // The reply to REST is handled in PortForList, where restSent_ tells it apart from a reply to
    // PASV or PORT.
    state_ = FtpState::PortForList;
}

void THTTPClient::FtpWay::SendRetr() {
    SendCommand("RETR " + fileArg_ + "\r\n");
    Report("Starting transfer...", LOG_STATUS);
    state_ = FtpState::Transfer;
}

void THTTPClient::FtpWay::SendSize() {
    SendCommand("SIZE " + fileArg_ + "\r\n");
    Report("Getting file length...", LOG_STATUS);
    state_ = FtpState::Size;
}

void THTTPClient::FtpWay::HandleReply(int code, const std::string& text) {
    // code is the class of the reply, its first digit: a 226 arrives as 2. Classes 1 to 3 count as
    // success here.
    const bool success = code >= 1 && code <= 3;
    if (!Current()) {
        // A kept connection only follows the end of its last exchange.
        if (state_ == FtpState::TransferEnd && code == 2) state_ = FtpState::Idle;
        return;
    }
    Life life = c_.Watch();
    switch (state_) {
        case FtpState::Greeting:
            if (code == 1) return;  // "service ready in n minutes": the greeting follows
            if (success) {
                SendUser();
            } else {
                Fail("FTP server access denied.");
            }
            return;
        case FtpState::User:
            if (code == 1 || code == 3) {
                std::string password = c_.Password();
                // A one-time password answer computed from the server's text replaces the stored
                // password. If there is none, an empty password with an empty or password-only
                // user becomes the anonymous one.
                const std::string otp = OtpMd5Response(text, password);
                if (!otp.empty()) {
                    password = otp;
                } else if ((c_.User().empty() || c_.User() == kPasswordOnlyUser) &&
                           password.empty()) {
                    password = kFtpAnonymousPassword;
                }
                SendCommand("PASS " + password + "\r\n");
                Report("Sending password...", LOG_STATUS);
                // Without a directory no CWD is sent, and the reply to PASS is handled in the Cwd
                // state as if the change had succeeded. cwdSent_ stays false, so a refusal there
                // is known to concern the login.
                state_ = dirArg_.empty() ? FtpState::Cwd : FtpState::Pass;
                return;
            }
            if (code == 2) {
                // Logged on without a password.
                state_ = dirArg_.empty() ? FtpState::Cwd : FtpState::Pass;
                // The reply is fed in again as if it answered PASS, which leads to CWD, or to TYPE
                // when there is no directory.
                HandleReply(2, text);
                return;
            }
            // A refusal that speaks of the login becomes a 401 reply with a challenge, the same
            // form a web server uses. A reply with the one-session phrase is left out, so it ends
            // as a plain failure.
            if (HasLoginPhrase(text) && !HasOneSessionPhrase(text)) {
                DeliverErrorHeader("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"FTP " +
                                       c_.Host() + "\"\r\n\r\n",
                                   401);
            } else {
                Fail("User access denied.");
            }
            return;
        case FtpState::Pass:
            if (success) {
                SendCommand("CWD " + dirArg_ + "\r\n");
                cwdSent_ = true;
                Report("Changing directory...", LOG_STATUS);
                state_ = FtpState::Cwd;
                return;
            }
            if (HasLoginPhrase(text) && !HasOneSessionPhrase(text)) {
                DeliverErrorHeader("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"FTP " +
                                       c_.Host() + "\"\r\n\r\n",
                                   401);
            } else {
                Fail("Logon failed.");
            }
            return;
        case FtpState::Cwd:
            if (success) {
                keptDir_ = cwdSent_ ? dirArg_ : std::string();
                SendType();
                return;
            }
            // The session stays in the login directory and the file is asked for by its full path:
            // with directory "pub" and file "a.txt" the next commands use "pub/a.txt". keptDir_ is
            // cleared because the session did not move.
            if (cwdSent_) {
                if (!Report("Change directory failed.", LOG_STATUS)) return;
                keptDir_.clear();
                fileArg_ = wholeArg_;
                cwdSent_ = false;
                SendCommand("TYPE I\r\n");
                typeAscii_ = false;
                Report("Setting binary connection...", LOG_STATUS);
                state_ = FtpState::Type;
                return;
            }
            if (HasLoginPhrase(text)) {
                DeliverErrorHeader("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"FTP " +
                                       c_.Host() + "\"\r\n\r\n",
                                   401);
            } else {
                Fail("Logon failed.");
            }
            return;
        case FtpState::Size:
            if (success) {
                // This state serves two replies: the answer to SIZE, and the closing reply of a
                // length listing that already gave the size. In the second case expectedSize_ is 0
                // or more and the text is not parsed.
                if (expectedSize_ < 0) {
                    const std::int64_t n = ParseFtpSizeReply(text);
                    if (n >= 0) {
                        expectedSize_ = n;
                        if (!Report("Length=" + std::to_string(n) + ".", LOG_STATUS)) return;
                        CheckSizeLimit(n);
                        if (Gone(life) || !Current()) return;
                    } else {
                        expectedSize_ = 0;
                    }
                }
                SendType();
                return;
            }
            // SIZE was refused and the listing had several lines, so the name is treated as a
            // directory and the owner is redirected to the same URL with a slash at its end.
            if (code == 5 && severalLines_) {
                severalLines_ = false;
                DeliverErrorHeader("HTTP/1.0 302 Moved\r\nLocation: " + c_.GetURL() +
                                       "/\r\nContent-Length: 0\r\n\r\n",
                                   302);
                return;
            }
            // 0 and not -1, because -1 would make the Type state start another length listing.
            expectedSize_ = 0;
            SendType();
            return;
        case FtpState::Type:
            if (!success) {
                Fail(typeAscii_ ? "ASCII mode failed." : "Binary mode failed.");
                return;
            }
            // An unknown length leads to PortForList, where the file itself is listed; a length
            // that is known or given up leads to PortForRetr and the download.
            state_ = c_.IsListing() || expectedSize_ < 0 ? FtpState::PortForList
                                                           : FtpState::PortForRetr;
            SendPortOrPasv();
            return;
        case FtpState::PortForRetr:
            if (code == 2) {
                if (passive_ && !OpenPassiveData(text)) return;
                SendRestOrRetr();
                return;
            }
            // passive_ stays false for the rest of the transfer, so the fall-back is tried once
            // and a refused PORT ends in Fail.
            if (passive_ && code >= 4) {
                if (!Report("Passive mode failed. Trying active mode.", LOG_STATUS)) return;
                passive_ = false;
                OpenActiveData();
                return;
            }
            Fail(passive_ ? "Passive mode failed." : "Port setting failed.");
            return;
        case FtpState::PortForList:
            if (restSent_) {
                restSent_ = false;
                if (success) {
                    partial_ = true;
                    SendRetr();
                    return;
                }
                // With ResumeAllowed the transfer ends here, without delivering data from the
                // wrong offset. Otherwise it goes on from byte 0 as a whole file.
                if (c_.ResumeAllowed) {
                    CloseAll();
                    c_.EndTransfer();
                    if (!Report("Reget is not supported.", LOG_END)) return;
                    c_.CallDone(TDoneCode::Closed);
                    return;
                }
                if (!Report("Reget is not supported.", LOG_STATUS)) return;
                partial_ = false;
                c_.position_ = 0;
                SendRetr();
                return;
            }
            if (code == 2 || code == 3) {
                if (passive_ && !OpenPassiveData(text)) return;
                // For a file of unknown length, LIST with its own name is read into listing_ and
                // not delivered; LengthListingDone takes it from there.
                if (!c_.IsListing() && expectedSize_ < 0) {
                    lengthListing_ = true;
                    SendCommand("LIST " + fileArg_ + "\r\n");
                } else {
                    SendCommand(fileArg_.empty() ? std::string("LIST\r\n")
                                                 : "LIST " + fileArg_ + "\r\n");
                }
                Report("Starting transfer...", LOG_STATUS);
                state_ = FtpState::Transfer;
                return;
            }
            if (passive_) {
                if (!Report("Passive mode failed. Trying active mode.", LOG_STATUS)) return;
                passive_ = false;
                OpenActiveData();
                return;
            }
            Fail("Port setting failed.");
            return;
        case FtpState::Transfer:
            if (code == 1) {
                state_ = FtpState::TransferEnd;
                // Last chance to learn the size before the header is built, from a byte count in
                // the preliminary reply's text.
                if (!lengthListing_ && expectedSize_ <= 0 && !c_.IsListing()) {
                    const std::int64_t n = ParseFtpBytesReply(text);
                    if (n >= 0) {
                        expectedSize_ = n;
                        if (!Report("Length=" + std::to_string(n) + ".", LOG_STATUS)) return;
                        CheckSizeLimit(n);
                        if (Gone(life) || !Current()) return;
                    }
                }
                // The data of a length listing must not lead to a header, so its bit stays unset.
                // DataEstablished uses the same test.
                if (!(lengthListing_ || (!c_.IsListing() && expectedSize_ < 0))) startBits_ |= 1;
                MaybeDeliverHeader();
                return;
            }
            if (code == 2 || code == 3) return;
            if (code == 5 && HasNotFoundPhrase(text)) {
                DeliverErrorHeader("HTTP/1.0 404 Not Found\r\n\r\n", 404);
                return;
            }
            if (code == 5 && HasDirectoryPhrase(text) && !c_.IsListing()) {
                DeliverErrorHeader("HTTP/1.0 302 Moved\r\nLocation: " + c_.Path() + "/\r\n\r\n",
                                   302);
                return;
            }
            // The server refused the length listing; SIZE is the next way to the length.
            if (!c_.IsListing() && expectedSize_ < 0) {
                CloseData();
                lengthListing_ = false;
                SendSize();
                return;
            }
            Fail("Data receive failed.");
            return;
        case FtpState::TransferEnd:
            // The closing reply frees the control connection but does not end the transfer; the
            // data connection's close or the last announced byte does.
            if (code == 2) state_ = FtpState::Idle;
            return;
        case FtpState::Idle:
            return;
        case FtpState::ReuseWait:
            if (code == 2) {
                // The closing reply of the previous exchange came, so the short reuse wait gives
                // way to the normal time-out and this transfer begins with TYPE.
                KillTimer(target_, kFtpTimeoutTimer);
                ArmTimeout();
                SendType();
            }
            return;
        case FtpState::AfterLengthListing:
            // Any final reply to LIST, good or bad, frees the control connection for SIZE; a
            // preliminary one does not.
            if (code != 1 && expectedSize_ < 0) SendSize();
            return;
    }
}

// A limit of 100 is 102400 bytes: a file of exactly that size passes and one of 102401 ends the
// transfer. Zero or less means no limit. The transfer may be over on return, so callers test Gone
// and Current before going on.
void THTTPClient::FtpWay::CheckSizeLimit(std::int64_t size) {
    if (c_.SizeLimitKb <= 0 || c_.SizeLimitKb * 1024 >= size || !c_.busy_) return;
    CloseAll();
    c_.EndTransfer();
    c_.complete_ = true;
    if (!Report("File size limit exceed.", LOG_END)) return;
    c_.CallDone(TDoneCode::SizeLimit);
}

// Ends the transfer with the code NoConnection and the reason ProtocolError. All state is settled
// before Report and CallDone, since the owner may start a new transfer from inside them; nothing
// may touch this transfer after the call.
void THTTPClient::FtpWay::Fail(const std::string& message) {
    CloseAll();
    c_.busy_ = false;
    c_.StopTimer();
    c_.PostData.clear();
    c_.complete_ = false;
    c_.failureReason_ = ClientFailure::ProtocolError;
    ++c_.generation_;
    if (!Report(message, LOG_END)) return;
    c_.CallDone(TDoneCode::NoConnection);
}

// Gives the owner an FTP outcome as a complete HTTP reply without a body: header, OnHeader, then
// OnDone with Complete. If the owner stops in OnHeader, nothing further is reported.
void THTTPClient::FtpWay::DeliverErrorHeader(const std::string& header, int status) {
    c_.header_ = header;
    c_.status_ = status;
    c_.headerReceived_ = true;
    if (status == 304) c_.busy_ = false;
    Life life = c_.Watch();
    if (!Report(header, LOG_DIALOGUE, LOGF_REPLY)) return;
    bool stop = false;
    if (!c_.Call(c_.OnHeader, stop) || stop) return;
    c_.complete_ = true;
    // A missing file leaves the session in order, so its connection can be kept. For the other
    // statuses it is closed.
    if (status == 404 && c_.FtpKeepConnection && ctrl_ >= 0) {
        CloseData();
        state_ = FtpState::Idle;
        KeepOrClose();
    } else {
        CloseAll();
    }
    c_.EndTransfer();
    if (!Report("Read Transaction complete. Status: " + GetHttpStatusText(status, true) + ".",
                LOG_END)) {
        return;
    }
    c_.CallDone(TDoneCode::Complete);
}

void THTTPClient::FtpWay::KeepOrClose() {
    if (!c_.FtpKeepConnection || ctrl_ < 0) {
        CloseAll();
        return;
    }
    CloseData();
    if (!kept_) {
        kept_ = true;
        // The key is taken while the client still holds the settings of this transfer; they may be
        // changed before the next one. If the connection is already kept, its key and its running
        // timer are left alone.
        keptKey_ = ServerKey();
        KillTimer(target_, kFtpPollTimer);
        KillTimer(target_, kFtpTimeoutTimer);
        SetTimer(target_, kFtpKeepTimer, kFtpKeepMs);
    }
}

// ---- The data connection ----------------------------------------------------------------------

void THTTPClient::FtpWay::DataConnected(int error) {
    if (!Current()) return;
    if (error != 0) {
        Fail("Data receive failed.");
        return;
    }
    if (Tunnelled()) {
        if (!Report("Proxy server connected. Waiting for reply.", LOG_STATUS)) return;
        SendTunnelRequest(data_, true, dataTunnel_);
        return;
    }
    dataTunnel_ = Tunnel::Open;
    DataEstablished();
}

void THTTPClient::FtpWay::DataAccepted() {
    if (!Current()) return;
    Ipv4Address peer = kNoAddress;
    SocketHandle s = AcceptSocket(listen_, &peer);
    if (s < 0) {
        // Nothing is waiting to be accepted; the listening socket stays open for a later event.
        if (IsWouldBlock(LastSocketError())) return;
        Fail("Data receive failed.");
        return;
    }
    if (peer != ctrlPeer_) {
        // Only the server itself may open the data connection.
        CloseSocket(s);
        Report("A data connection from " + FormatIpv4(peer) + " was refused.", LOG_DIALOGUE,
               LOGF_REPLY);
        return;
    }
    accepted_ = s;
    // One data connection is expected per transfer, so listening ends with the first one accepted.
    // A refused peer above leaves the listener open for the server.
    CloseSocket(listen_);
    listen_ = kInvalidSocket;
    if (!Report("FTP connection accepted.", LOG_DIALOGUE)) return;
    // Data may already wait on the new socket.
    PostMessage(target_, WM_FTP_SOCKET, accepted_, MakeSocketEvent(FD_READ, 0));
    DataEstablished();
}

void THTTPClient::FtpWay::DataEstablished() {
    if (!(lengthListing_ || (!c_.IsListing() && expectedSize_ < 0))) startBits_ |= 2;
    MaybeDeliverHeader();
}

// Called from both sides, by the preliminary reply and by the data connection; whichever comes
// second sends the header. Data or a close that came too early is worked off afterwards in its
// order of arrival: header, bytes, end.
void THTTPClient::FtpWay::MaybeDeliverHeader() {
    if (startBits_ != 3 || headerDelivered_) return;
    if (!SendReplyHeader()) return;
    if (!early_.empty() || dataClosedEarly_) {
        std::string early;
        early.swap(early_);
        Life life = c_.Watch();
        if (!early.empty() && !Received(early.data(), early.size())) return;
        if (Gone(life) || !Current()) return;
        if (dataClosedEarly_) {
            dataClosedEarly_ = false;
            FinishAfterDataClose();
        }
    }
}

bool THTTPClient::FtpWay::SendReplyHeader() {
    const std::int64_t size = expectedSize_;
    std::int64_t lastByte = 0;
    if (size > 0) {
        std::int64_t length = size;
        // After an accepted REST the server sends just the tail: size 1000 and position 400 leave
        // 600 bytes, reported as "bytes 400-999/1000".
        if (c_.position_ > 0 && partial_) length -= c_.position_;
        if (c_.RangeStart == 0 && c_.RangeEnd > 0) partial_ = true;
        if (partial_) {
            if (c_.RangeEnd > 0 && c_.RangeEnd + 1 < size) {
                // Cuts what lies after the range. With size 1000 and range 0-99, 1000 - 99 - 1 =
                // 900 bytes are taken off and 100 remain; with range 400-499 the remaining 600
                // lose 500 and again leave 100.
                length -= size - c_.RangeEnd - 1;
                lastByte = c_.RangeEnd;
            } else {
                lastByte = size - 1;
            }
        }
        c_.contentLength_ = length;
        c_.remaining_ = length;
    } else {
        // Without a size there is no Content-Length and no range, and the body ends when the data
        // connection closes.
        c_.position_ = 0;
        c_.contentLength_ = 0;
        c_.remaining_ = kUnknownRemaining;
    }
    const int status = partial_ && lastByte > 0 ? 206 : 200;
    std::string type = "application/ftp-data";
    if (c_.IsListing()) {
        type = "text/html";
    } else {
        const std::string url = c_.GetURL();
        // The last dot must come after the last slash, so "a/index.html" is HTML while
        // "x.htm/readme" is not. The search for "htm" is case-sensitive.
        const std::size_t at = url.find_last_of("./\\");
        if (at != std::string::npos && url[at] == '.' &&
            url.find("htm", at) != std::string::npos) {
            type = "text/html";
        }
    }
    std::string header = "HTTP/1.0 " + std::to_string(status) + " OK\r\n" + lastModified_;
    if (c_.contentLength_ != 0) {
        header += "Content-Length: " + std::to_string(c_.contentLength_) + "\r\n";
    }
    header += "Content-type: " + type + "\r\n";
    if (status == 206) {
        header += "Content-Range: bytes " + std::to_string(c_.position_) + "-" +
                  std::to_string(lastByte) + "/" + std::to_string(size) + "\r\n";
    }
    header += "\r\n";
    c_.status_ = status;
    headerDelivered_ = true;
    c_.headerReceived_ = true;
    // A resumed transfer continues a reply the owner already knows, so the new header is stored
    // apart and OnHeader is not called again. If the server did not resume, the body collected so
    // far is cleared, as the file begins anew.
    const bool resumed = c_.resuming_ && partial_;
    if (resumed) {
        c_.resumedHeader_ = header;
    } else {
        c_.header_ = header;
        if (c_.resuming_ && c_.InMemoryBody) c_.Body.clear();
    }
    if (!Report(header, LOG_DIALOGUE, LOGF_REPLY)) return false;
    if (!resumed) {
        bool stop = false;
        if (!c_.Call(c_.OnHeader, stop) || stop) return false;
    }
    if (!Current()) return false;
    if (SocketHandle s = DataSocket(); s >= 0) {
        // Read events that came before the header were passed over in DataReadable, so one is
        // posted now for the bytes already waiting.
        PostMessage(target_, WM_FTP_SOCKET, s, MakeSocketEvent(FD_READ, 0));
    }
    return true;
}

// Reads the data socket in limited turns, or to its end when untilClosed is set. After a close no
// further event can be counted on, so neither the pause nor the turn limit holds then. Every round
// checks again that the transfer and the socket are still the same, because delivering a piece
// runs the owner's code.
void THTTPClient::FtpWay::DataReadable(SocketHandle s, bool untilClosed) {
    Life life = c_.Watch();
    if (!Current()) return;
    Tunnel& stage = dataTunnel_;
    if (stage != Tunnel::Open) {
        char buf[1024];
        long n = RecvSocket(s, buf, sizeof buf);
        if (n <= 0) return;
        dataAnswer_.append(buf, static_cast<std::size_t>(n));
        std::string rest;
        int r = TunnelAnswer(stage, dataAnswer_, s, true, rest);
        if (r <= 0) return;
        dataAnswer_.clear();
        stage = Tunnel::Open;
        if (lengthListing_) {
            // Bytes that followed the proxy's answer are the first data. They go to the listing,
            // or are held in early_ until the header is out.
            listing_ += rest.substr(0, kMaxLengthListing - std::min(kMaxLengthListing, listing_.size()));
        } else {
            early_ += rest;
        }
        DataEstablished();
        return;
    }
    const bool reading = lengthListing_ || headerDelivered_;
    if (!reading && !untilClosed) return;  // read once the header is out
    if (c_.paused_ && !untilClosed) {
        heldRead_ = true;
        return;
    }
    for (int i = 0; untilClosed || i < kFtpReadsPerEvent; ++i) {
        if (!Current() || DataSocket() != s) return;
        long n = RecvSocket(s, buffer_.data(), buffer_.size());
        if (n <= 0) return;
        if (lengthListing_) {
            // The inner minimum keeps the unsigned subtraction from going below zero. Once the
            // listing is full, room is 0 and further bytes are read and dropped, so the connection
            // still reaches its end.
            const std::size_t room = kMaxLengthListing - std::min(kMaxLengthListing, listing_.size());
            listing_.append(buffer_.data(), std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (!headerDelivered_) {
            early_.append(buffer_.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (!Received(buffer_.data(), static_cast<std::size_t>(n))) return;
        if (Gone(life)) return;
    }
}

// Counts a piece and hands it on, to the listing converter or to the owner. False means the caller
// must stop: the transfer has ended or been taken away, and this includes the normal end when the
// last expected byte has arrived.
bool THTTPClient::FtpWay::Received(const char* data, std::size_t n) {
    Life life = c_.Watch();
    c_.failuresInRow_ = 0;
    // Bytes beyond the announced length or range are cut: with 10 remaining, a piece of 15
    // delivers 10 and then ends the transfer.
    if (c_.remaining_ != kUnknownRemaining && static_cast<std::int64_t>(n) > c_.remaining_) {
        n = static_cast<std::size_t>(c_.remaining_);
    }
    if (c_.remaining_ != kUnknownRemaining) c_.remaining_ -= static_cast<std::int64_t>(n);
    c_.position_ += static_cast<std::int64_t>(n);
    if (!c_.ReportProgress()) return false;
    if (c_.IsListing()) {
        if (!DeliverListing(data, n, false)) return false;
    } else if (n > 0 && !c_.DeliverPiece(data, n)) {
        return false;
    }
    if (Gone(life) || !Current()) return false;
    if (c_.remaining_ == 0) {
        EndOfData();
        return false;
    }
    return true;
}

// Turns the complete lines into HTML and holds an unfinished one for the next piece. The converter
// returns how many bytes at the end it did not use: of 100 bytes with 30 kept, the first 70 are
// erased. A buffer that reaches kMaxListingLine without a line end is converted anyway, which
// bounds its growth.
bool THTTPClient::FtpWay::DeliverListing(const char* data, std::size_t n, bool flush) {
    listing_.append(data, n);
    std::string html;
    std::size_t kept = FtpListingToHtml(listing_, firstPage_, flush || listing_.size() >= kMaxListingLine,
                                        html);
    if (!html.empty()) firstPage_ = false;
    listing_.erase(0, listing_.size() - kept);
    if (html.empty()) return true;
    return c_.DeliverPiece(html.data(), html.size());
}

void THTTPClient::FtpWay::EndOfData() {
    // A range ended or the announced length arrived; a server still sending is stopped.
    const bool abort = c_.FtpKeepConnection && !kept_ && ctrl_ >= 0 &&
                       state_ == FtpState::TransferEnd && c_.position_ < expectedSize_;
    if (abort) {
        SendCommand("ABOR\r\n");
        Report("Aborting download...", LOG_STATUS);
    }
    c_.busy_ = false;
    c_.StopTimer();
    KillTimer(target_, kFtpTimeoutTimer);
    if (!c_.FtpKeepConnection) {
        CloseAll();
    } else {
        KeepOrClose();
    }
    c_.complete_ = true;
    // Makes queued messages of this transfer stale before the owner hears of its end. The closing
    // reply still to come is then taken by HandleReply's branch for kept connections.
    ++c_.generation_;
    if (!Report("Download complete.", LOG_END)) return;
    c_.CallDone(TDoneCode::Complete);
}

void THTTPClient::FtpWay::DataClosed(SocketHandle s) {
    if (!Current()) {
        CloseData();
        return;
    }
    // The connection closed before the proxy had confirmed it, so no file data can have arrived.
    if (dataTunnel_ != Tunnel::Open) {
        Fail("Data receive failed.");
        return;
    }
    Life life = c_.Watch();
    // What the server sent before it closed is read first.
    if (lengthListing_ || headerDelivered_) {
        DataReadable(s, true);
        if (Gone(life) || !Current()) return;
    } else {
        // The header is not out yet, so the remaining bytes are saved in early_ before the socket
        // is closed and they are lost.
        for (;;) {
            long n = RecvSocket(s, buffer_.data(), buffer_.size());
            if (n <= 0) break;
            early_.append(buffer_.data(), static_cast<std::size_t>(n));
        }
    }
    CloseData();
    if (lengthListing_) {
        LengthListingDone();
        return;
    }
    if (!headerDelivered_) {
        // The 1xx reply has not come yet: the end waits for the header.
        dataClosedEarly_ = true;
        return;
    }
    FinishAfterDataClose();
}

// Evaluates the finished LIST of a single file: size, Last-Modified line and whether it is
// unchanged since IfModifiedSince. The exchange then goes on to SIZE or to the actual download.
void THTTPClient::FtpWay::LengthListingDone() {
    lengthListing_ = false;
    if (!Report("Getting length from listing.", LOG_STATUS)) return;
    if (listing_.size() < 2048 && !Report(listing_, LOG_DIALOGUE, LOGF_REPLY)) return;
    const ListingFacts facts =
        GetLengthFromListing(listing_, c_.FilePart(), c_.IfModifiedSince, std::time(nullptr));
    listing_.clear();
    severalLines_ = facts.severalLines;
    lastModified_ = facts.lastModified;
    if (facts.length == kListingNotModified) {
        CloseAll();
        DeliverErrorHeader("HTTP/1.0 304 Not Modified\r\nContent-Length: 0\r\n\r\n", 304);
        return;
    }
    Life life = c_.Watch();
    ArmTimeout();
    if (facts.length >= 0) {
        expectedSize_ = facts.length;
        if (!Report("Length=" + std::to_string(facts.length) + ".", LOG_STATUS)) return;
        CheckSizeLimit(facts.length);
        if (Gone(life) || !Current()) return;
    }
    // Idle means that LIST's closing reply has already come, so the next command can go out now.
    // Otherwise the state is set so that this reply triggers it: AfterLengthListing leads to SIZE,
    // and Size with a known length leads to TYPE.
    if (state_ == FtpState::Idle) {
        if (expectedSize_ < 0) {
            SendSize();
        } else {
            SendType();
        }
    } else {
        state_ = expectedSize_ < 0 ? FtpState::AfterLengthListing : FtpState::Size;
    }
}

// Ends a transfer whose data connection has closed, whose control connection was lost or which the
// owner disconnected. It settles the connections first, then either restarts for the missing part
// or reports Closed.
void THTTPClient::FtpWay::FinishAfterDataClose() {
    Life life = c_.Watch();
    if (c_.IsListing() && !listing_.empty()) {
        // The last line may lack its line end; the added one completes it, and the flush leaves
        // nothing behind in listing_.
        if (!DeliverListing("\r\n", 2, true)) return;
        if (Gone(life) || !Current()) return;
    }
    if (c_.remaining_ == 0) c_.complete_ = true;
    if (ctrl_ >= 0 && c_.FtpKeepConnection) {
        KeepOrClose();
    } else {
        CloseAll();
    }
    if (!c_.busy_) return;
    c_.busy_ = false;
    c_.StopTimer();
    KillTimer(target_, kFtpTimeoutTimer);
    if (!c_.complete_) {
        if (!Report("Download complete. Status: " + GetHttpStatusText(c_.status_, true) + ".",
                    LOG_END)) {
            return;
        }
        // A known length with bytes still missing allows a restart from the reached position. The
        // count is tested before it goes down, so a value of 1 still gives one attempt. If Start
        // takes over, OnDone is left to the new attempt.
        if (c_.position_ > 0 && c_.status_ >= 200 && c_.status_ <= 255 && c_.ResumeAllowed &&
            c_.contentLength_ > 0 && c_.retriesLeft_ > 0) {
            --c_.retriesLeft_;
            if (c_.Start(true) || life.alive.expired()) return;
            c_.busy_ = false;
        }
    } else {
        if (!Report("Close Transaction complete.", LOG_END)) return;
    }
    ++c_.generation_;
    c_.CallDone(TDoneCode::Closed);
}

}  // namespace tw
