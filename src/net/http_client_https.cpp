// THTTPClient: HTTPS transfers. The request is built here from the client's settings and handed
// to the shared transfer worker (net/inet); the worker's messages come back to a message
// target of this transfer alone, so that a late message of an ended transfer can never reach
// the next one (the target goes with its transfer and the message layer drops what was queued).
//
// Everything the owner sees is as for the client's own HTTP: the same log texts, OnHeader once,
// OnFirstData per block, OnDone once. Redirects are not followed: the owner sees the 3xx reply.
#include "net/http_client_https.h"

#include <chrono>
#include <map>
#include <vector>

#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "net/dns.h"
#include "net/http_client.h"
#include "net/http_client_request.h"
#include "net/inet.h"

namespace tw {

namespace {

// How often a running transfer looks at its client (ended elsewhere, paused, resumed).
constexpr unsigned kPollMs = 100;
constexpr std::uintptr_t kPollTimer = 1;

struct HttpsSettings {
    std::string trustFile;
    // lower-case host -> certificate and key files
    std::map<std::string, std::pair<std::string, std::string>> clientCerts;
};

HttpsSettings& HttpsConfig() {
    static HttpsSettings s;
    return s;
}

std::string HostKey(std::string_view host) {
    std::string h = LowerAscii(host);
    if (!h.empty() && h.front() != '[') {
        if (std::size_t colon = h.find(':'); colon != std::string::npos) h.resize(colon);
    }
    return h;
}

double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The content type the browser way sends with a body: XML for a SOAP call, else the owner's,
// else JSON for a body that looks like an object, else none.
std::string BrowserContentType(const HttpClientRequest& r) {
    if (r.PostData.empty()) return {};
    if (StartsWithLower(LowerAscii(r.ExtraHeaderText.substr(0, 11)), "soapaction:"))
        return "text/xml; charset=\"utf-8\"";
    if (!r.PostContentType.empty()) return r.PostContentType;
    const std::string& b = r.PostData;
    if (b.front() == '{' && b.back() == '}') return "application/json; charset=utf-8";
    return {};
}

}  // namespace

bool UsesSystemHttpLayer(TProtocolKind protocol, bool forceWinInet, bool alternativeConnection) {
    if (protocol == PROTO_HTTPS) return true;
    return protocol == PROTO_HTTP && (forceWinInet || alternativeConnection);
}

bool UsesBrowserWay(int browserMode, bool httpsThroughBrowser) {
    return browserMode == 2 || (browserMode == 0 && httpsThroughBrowser);
}

void SetHttpsTrustFile(const std::string& path) { HttpsConfig().trustFile = path; }

const std::string& HttpsTrustFile() { return HttpsConfig().trustFile; }

void SetHttpsClientCertificate(const std::string& host, const std::string& certFile,
                               const std::string& keyFile) {
    if (certFile.empty()) {
        HttpsConfig().clientCerts.erase(HostKey(host));
    } else {
        HttpsConfig().clientCerts[HostKey(host)] = {certFile, keyFile};
    }
}

bool SplitSafeHeaderLines(const std::string& text, std::string& refused,
                          std::vector<std::string>& lines) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t e = text.find("\r\n", i);
        std::string line = text.substr(i, e == std::string::npos ? std::string::npos : e - i);
        i = e == std::string::npos ? text.size() : e + 2;
        if (line.empty()) continue;
        if (!IsSafeHeaderLine(line)) {
            refused = line;
            return false;
        }
        lines.push_back(std::move(line));
    }
    return true;
}

// ---- The transfer's own message target -----------------------------------------------------

struct THTTPClient::HttpsWay {
    InetTransferId id = 0;
    WindowHandle target = kNoWindow;
    std::uint64_t generation = 0;
    bool paused = false;
    bool browser = false;  // the browser engine's way: its headers, decoded bodies, its ends
};

void THTTPClient::DeleteHttpsWay(HttpsWay* way) {
    if (!way) return;
    CancelInetTransfer(way->id);
    DeallocateMessageTarget(way->target);
    delete way;
}

void THTTPClient::StopHttps(bool release) {
    if (!https_) return;
    if (release) {
        ReleaseInetTransfer(https_->id);
        https_->id = 0;  // not cancelled by the deletion below
    }
    https_.reset();
}

void THTTPClient::EndHttps(bool release) {
    StopHttps(release);
    busy_ = false;
    StopTimer();
    PostData.clear();
    ++generation_;
}

bool THTTPClient::HttpsCurrent() const {
    return https_ && busy_ && !destroying_ && generation_ == https_->generation;
}

// ---- Start ------------------------------------------------------------------------------------

// A direct HTTPS transfer looks its host up first, through the same resolver and cache as plain
// HTTP: a name that does not resolve then ends the transfer as it ends a plain one ("Host ... not
// found."), without loading the HTTPS library. That library maps some thirty others (TLS stacks,
// LDAP, Kerberos...), several megabytes, and its loading would stall this thread; a crawl whose
// pages name hosts out of reach (an offline machine, a site that names a dead host) no longer
// pays for it. Through a proxy the proxy resolves the name, so the transfer starts at once.
bool THTTPClient::StartHttpsOnceResolved() {
    if (ProxyKind != PROXY_NONE) return StartHttps();
    const std::string name = ResolverHostName(Host());
    std::vector<IpAddress> known;
    if (name.empty() || LookupHostAddresses(name, known)) return StartHttps();
    phase_ = ConnectPhase::Resolving;
    if (!Report("Looking up host " + Host() + "...", LOG_STATUS, 0)) return true;
    ArmTimer(0);
    ResolveHostAsync(window_, WM_CLIENT_HTTPS_RESOLVED, name, static_cast<LParam>(generation_));
    return true;
}

void THTTPClient::OnHttpsResolved(std::uint32_t address) {
    // A name with IPv6 addresses only is answered with no IPv4 address; its addresses are known.
    std::vector<IpAddress> known;
    if (address == kNoAddress && !LookupHostAddresses(ResolverHostName(Host()), known)) {
        OnResolved(kNoAddress);  // the failure of a plain transfer's look-up, word for word
        return;
    }
    phase_ = ConnectPhase::Idle;
    StopTimer();
    Life life = Watch();
    if (StartHttps() || Gone(life)) return;
    // Refused before anything was sent (StartHttps said why); the owner learns the end here, as
    // the caller of a transfer refused at once would have.
    busy_ = false;
    PostData.clear();
    CallDone(TDoneCode::NoConnection);
}

bool THTTPClient::StartHttps() {
    StopHttps(false);
    IfModifiedSince = CleanIfModifiedSince(IfModifiedSince);

    Life life = Watch();
    const std::string cookieLine = BuildCookieLine();
    if (Gone(life) || destroying_) return false;

    const HttpClientSettings& s = Settings();
    const bool browser = UsesBrowserWay(BrowserMode, s.HttpsThroughBrowser);
    InetRequest r;
    const std::string host = WireHostName(Host());
    r.url = std::string(Protocol() == PROTO_HTTPS ? "https://" : "http://") + host +
            HostPortSuffix(*this) + Path();
    r.method = PostData.empty() ? "GET" : "POST";
    r.body = PostData;

    // The header lines in the order each way sends them; every one is checked before anything
    // is sent, so no value can add a line of its own.
    std::string text;
    if (browser) {
        text = BuildIfModifiedSinceLine(*this) + BuildRefererLine(*this);
        const std::string type = BrowserContentType(*this);
        if (!type.empty()) text += "Content-Type: " + type + "\r\n";
        text += BuildRangeLines(*this, resuming_, position_) + cookieLine + BuildAcceptLine(*this) +
                BuildAcceptLanguageLines(*this, s) +
                // Bodies reach the owner decoded on this way.
                "Accept-Encoding: identity\r\n" + BuildUserAgentLine(*this, s);
        r.decodeContent = true;
    } else {
        text = BuildIfModifiedSinceLine(*this) + BuildUserAgentLine(*this, s) +
               BuildRefererLine(*this) + BuildRangeLines(*this, resuming_, position_) + cookieLine +
               BuildAcceptLine(*this) + BuildAcceptEncodingLine(*this, s) +
               BuildAcceptLanguageLines(*this, s);
        if (!PostData.empty()) text += "Content-Type: " + PostContentTypeOf(*this) + "\r\n";
    }
    std::string refused;
    bool safe = SplitSafeHeaderLines(text, refused, r.headers);
    for (const auto& line : ExtraHeaders) {
        if (!safe) break;
        if (!IsSafeHeaderLine(line)) {
            refused = line;
            safe = false;
        } else {
            r.headers.push_back(line);
        }
    }
    if (safe) safe = SplitSafeHeaderLines(ExtraHeaderText, refused, r.headers);
    if (!safe) {
        // Only the header name is shown: the value may be a secret.
        Report("Header refused (line break or NUL in its value): " +
                   refused.substr(0, refused.find(':')),
               LOG_END, 0);
        PostData.clear();
        busy_ = false;
        return false;
    }

    if (!User().empty() && CredentialsBelongToHost()) {
        // The system way sends Basic credentials with the first request, or negotiates NTLM
        // when the engine asks for it; the browser way answers whatever the server asks for.
        r.auth = browser ? InetAuth::Any : (ForceWinInet ? InetAuth::Ntlm : InetAuth::Basic);
        if (User() != kPasswordOnlyUser) r.user = User();
        r.password = Password();
        if (r.user.empty()) r.auth = InetAuth::None;
    }
    switch (ProxyKind) {
        case PROXY_HTTP:
        case PROXY_HTTP_CONNECT:
            r.proxyKind = InetProxyKind::Http;
            break;
        case PROXY_SOCKS4:
            r.proxyKind = InetProxyKind::Socks4;
            break;
        case PROXY_SOCKS5:
            r.proxyKind = InetProxyKind::Socks5;
            break;
        default:
            break;
    }
    if (r.proxyKind != InetProxyKind::None) {
        r.proxyHost = WireHostName(ProxyHost);
        r.proxyPort = ProxyPort;
        r.proxyUser = ProxyUser;
        r.proxyPassword = ProxyPassword;
    }
    r.verifyCertificates = !AllowInvalidCertificates;
    r.trustFile = HttpsConfig().trustFile;
    if (auto it = HttpsConfig().clientCerts.find(HostKey(host)); it != HttpsConfig().clientCerts.end()) {
        r.clientCertFile = it->second.first;
        r.clientKeyFile = it->second.second;
    }
    r.connectTimeoutMs = TimeOut;

    auto way = std::unique_ptr<HttpsWay, void (*)(HttpsWay*)>(new HttpsWay, &DeleteHttpsWay);
    way->target = AllocateMessageTarget(
        [this](MsgId m, WParam w, LParam l) -> LResult { return HandleHttpsMessage(m, w, l); });
    way->id = StartInetTransfer(way->target, std::move(r));
    if (way->id == 0) {
        Report("The request to " + GetURL() + " could not be made.", LOG_END, 0);
        PostData.clear();
        busy_ = false;
        return false;
    }
    way->generation = generation_;
    way->browser = browser;
    https_ = std::move(way);
    SetTimer(https_->target, kPollTimer, kPollMs);

    if (AllowInvalidCertificates) {
        Report("Certificate checks are off for this project: " + Host() + ".", LOG_STATUS, 0);
        if (Gone(life)) return true;
    }
    if (ProxyKind == PROXY_HTTP || ProxyKind == PROXY_HTTP_CONNECT || ProxyKind == PROXY_SOCKS4 ||
        ProxyKind == PROXY_SOCKS5) {
        Report("Connecting to " + Host() + " via proxy (" + ProxyHost + ":" +
                   std::to_string(ProxyPort) + ")...",
               LOG_STATUS, 0);
    } else {
        Report("Connecting to host " + Host() + "...", LOG_STATUS, 0);
    }
    if (Gone(life)) return true;
    connectStarted_ = NowSeconds();
    ArmTimer(0);
    return true;
}

// ---- Messages from the worker -----------------------------------------------------------------

LResult THTTPClient::HandleHttpsMessage(MsgId Msg, WParam W, LParam L) {
    if (Msg == WM_TIMER) {
        HttpsPoll();
        return 0;
    }
    if (Msg == WM_INET_BLOCK) {
        std::unique_ptr<char[]> data(reinterpret_cast<char*>(L));
        const auto count = static_cast<std::size_t>(W - kInetBlockBase);
        if (!https_) return 0;
        InetBlockConsumed(https_->id, count);
        if (!HttpsCurrent()) {
            StopHttps(false);
            return 0;
        }
        HttpsBlock(data.get(), count);
        return 0;
    }
    if (Msg != WM_INET_EVENT) return 0;
    std::unique_ptr<InetEvent> ev(reinterpret_cast<InetEvent*>(L));
    if (!ev) return 0;
    if (!HttpsCurrent()) {
        StopHttps(false);
        return 0;
    }
    switch (W) {
        case INET_EV_REQUEST:
            HttpsRequestSent(ev->text);
            break;
        case INET_EV_HEADER:
            connectedIp_ = ParseIpAddress(ev->peerAddress);
            connectedAddress_ = connectedIp_.family == AddressFamily::IPv4 ? connectedIp_.ToIpv4() : 0;
            HttpsHeader(ev->status, ev->text, ev->contentLength);
            break;
        case INET_EV_DONE:
            HttpsDone(static_cast<int>(ev->error), ev->status, ev->text,
                      static_cast<int>(ev->certificate));
            break;
        default:
            break;
    }
    return 0;
}

void THTTPClient::HttpsPoll() {
    if (!https_) return;
    if (!HttpsCurrent()) {
        // The transfer ended elsewhere (time-out, abort, a new start): the worker stops too.
        StopHttps(false);
        return;
    }
    if (paused_ != https_->paused) {
        https_->paused = paused_;
        PauseInetTransfer(https_->id, paused_);
    }
    // A pause is not silence from the server.
    if (paused_) ArmTimer(0);
}

void THTTPClient::HttpsRequestSent(const std::string& text) {
    Life life = Watch();
    ArmTimer(0);
    request_ = text;
    Report("Host " + Host() + " connected. Waiting for " + GetURL() + ".", LOG_STATUS, 0);
    if (Gone(life)) return;
    // Report masks credentials and cookie values.
    Report(text, LOG_DIALOGUE, LOGF_REQUEST);
}

void THTTPClient::HttpsHeader(int status, const std::string& text, std::int64_t length) {
    Life life = Watch();
    ArmTimer(0);
    CountRead(text.size());
    TakeReplyCookies(text);

    if (resuming_) {
        resumedHeader_ = text;
        headerReceived_ = true;
        Report(text, LOG_DIALOGUE, LOGF_REPLY);
        if (Gone(life)) return;
        if (status != 206) {
            EndHttps(false);
            life = Watch();
            complete_ = false;
            cut_ = true;  // only the start of the body arrived
            Report("Reget is not supported.", LOG_END, 0);
            if (Gone(life)) return;
            CallDone(TDoneCode::Closed);
        }
        return;
    }

    const bool browser = https_ && https_->browser;
    if (browser) {
        // The body arrives decoded: the length of a compressed one says nothing about it.
        bodyDecoded_ = true;
        const std::string encoding = LowerAscii(GetHeaderValue(text, "content-encoding:"));
        if (encoding.find("gzip") != std::string::npos || encoding.find("br") != std::string::npos ||
            encoding.find("deflate") != std::string::npos)
            length = -1;
    }
    header_ = text;
    if (status_ != 495) status_ = status;
    Report(header_, LOG_DIALOGUE, LOGF_REPLY);
    if (Gone(life)) return;
    // On the system way 503 ends the transfer as a failure; the browser way treats it as any
    // other error reply.
    if (status_ == 503 && !browser) {
        EndHttps(false);
        life = Watch();
        failureReason_ = ClientFailure::SecureFailed;
        Report("Error when receiving header.", LOG_END, 0);
        if (Gone(life)) return;
        CallDone(TDoneCode::NoConnection);
        return;
    }
    if (length >= 0) {
        contentLength_ = length;
        remaining_ = length;
        if (OverBodyLimit(length)) {
            EndHttps(false);
            life = Watch();
            complete_ = true;
            Report("File size limit exceed.", LOG_END, 0);
            if (Gone(life)) return;
            CallDone(TDoneCode::SizeLimit);
            return;
        }
        if (KnownSize != 0 && length == KnownSize && !browser) {
            EndHttps(false);
            life = Watch();
            header_ = "HTTP/1.0 304 Not Modified\r\n\r\n";
            status_ = 304;
            headerReceived_ = true;
            bool stop = false;
            if (OnHeader) OnHeader(this, stop);
            if (stop || Gone(life)) return;
            complete_ = true;
            Report("Read Transaction complete. Status: " + GetHttpStatusText(304, true) + ".",
                   LOG_END, 0);
            if (Gone(life)) return;
            CallDone(TDoneCode::Complete);
            return;
        }
    }
    headerReceived_ = true;
    if (OnHeader) {
        bool stop = false;
        OnHeader(this, stop);
        if (stop || Gone(life)) return;
    }
    if (status_ > 299 && (!KeepErrorPages || (status_ >= 301 && status_ <= 304))) {
        // The body of this reply is not wanted; the connection may still serve the next one.
        EndHttps(true);
        life = Watch();
        complete_ = true;
        Report("Read Transaction complete. Status: " + GetHttpStatusText(status_, true) + ".",
               LOG_END, 0);
        if (Gone(life)) return;
        CallDone(TDoneCode::Complete);
        return;
    }
    if (RangeStart > 0 && status_ != 206) {
        EndHttps(false);
        life = Watch();
        complete_ = false;
        Report("Reget is not supported.", LOG_END, 0);
        if (Gone(life)) return;
        CallDone(TDoneCode::Closed);
        return;
    }
    if (length == 0) {
        EndHttps(true);
        life = Watch();
        complete_ = true;
        Report(KnownSize || !IfModifiedSince.empty() ? "Download complete.." : "Download complete.",
               LOG_END, 0);
        if (Gone(life)) return;
        CallDone(TDoneCode::Complete);
    }
}

void THTTPClient::HttpsBlock(const char* data, std::size_t count) {
    if (!headerReceived_ || count == 0) return;
    Life life = Watch();
    ArmTimer(0);
    CountRead(count);
    if (remaining_ != kUnknownRemaining && remaining_ > 0 &&
        static_cast<std::int64_t>(count) > remaining_) {
        count = static_cast<std::size_t>(remaining_);
    }
    if (remaining_ != kUnknownRemaining) remaining_ -= static_cast<std::int64_t>(count);
    position_ += static_cast<std::int64_t>(count);
    attemptBytes_ += static_cast<std::int64_t>(count);
    if (count > 10) {
        retriesLeft_ = EffectiveConnectionRetries(Settings().ConnectionRetries);
        failuresInRow_ = 0;
    }
    if (OnLog) {
        if (contentLength_ > 0) {
            std::int64_t left = remaining_ == kUnknownRemaining ? contentLength_ : remaining_;
            Report(std::to_string(100 - (left * 100) / contentLength_) + "% of " +
                       std::to_string(contentLength_) + " bytes of " + GetURL() + ".",
                   LOG_PROGRESS, 0);
        } else {
            Report(std::to_string(position_) + " bytes of " + GetURL() + ".", LOG_PROGRESS, 0);
        }
        if (Gone(life)) return;
    }
    if (!DeliverPiece(data, count) || Gone(life)) return;
    const bool overLimit = OverBodyLimit(position_);
    if (remaining_ != 0 && !overLimit) return;
    EndHttps(!overLimit);
    life = Watch();
    complete_ = true;
    if (overLimit) {
        Report("File size limit exceed.", LOG_END, 0);
        if (Gone(life)) return;
        CallDone(TDoneCode::SizeLimit);
        return;
    }
    Report(status_ > 299 ? "Download complete. Status: " + GetHttpStatusText(status_, true) + "."
                         : std::string("Download complete."),
           LOG_END, 0);
    if (Gone(life)) return;
    CallDone(TDoneCode::Complete);
}

void THTTPClient::HttpsSyntheticReply(const char* reply, int status) {
    Life life = Watch();
    EndHttps(false);
    life = Watch();
    header_ = reply;
    status_ = status;
    headerReceived_ = true;
    Report(header_, LOG_DIALOGUE, LOGF_REPLY);
    if (Gone(life)) return;
    if (OnHeader) {
        bool stop = false;
        OnHeader(this, stop);
        if (stop || Gone(life)) return;
    }
    complete_ = true;
    Report("Read Transaction complete. Status: " + GetHttpStatusText(status_, true) + ".", LOG_END,
           0);
    if (Gone(life)) return;
    CallDone(TDoneCode::Complete);
}

std::string TlsFailureCause(TlsFailure failure) {
    switch (failure) {
        case TlsFailure::None:
            return {};
        case TlsFailure::UnknownAuthority:
            return "unknown authority";
        case TlsFailure::WrongHost:
            return "wrong host name";
        case TlsFailure::Expired:
            return "expired certificate";
        case TlsFailure::NotYetValid:
            return "certificate not yet valid";
        case TlsFailure::Revoked:
            return "revoked certificate";
        case TlsFailure::Certificate:
            return "certificate refused";
        case TlsFailure::Handshake:
            return "TLS handshake failed";
    }
    return {};
}

void THTTPClient::NoteTlsFailure(TlsFailure failure, const std::string& detail) {
    const std::string certificate = "The certificate of " + Host();
    switch (failure) {
        case TlsFailure::UnknownAuthority:
            tlsFailureText_ = certificate + " is signed by an unknown authority.";
            break;
        case TlsFailure::WrongHost:
            tlsFailureText_ = certificate + " is for another host name.";
            break;
        case TlsFailure::Expired:
            tlsFailureText_ = certificate + " has expired.";
            break;
        case TlsFailure::NotYetValid:
            tlsFailureText_ = certificate + " is not valid yet.";
            break;
        case TlsFailure::Revoked:
            tlsFailureText_ = certificate + " has been revoked.";
            break;
        case TlsFailure::Certificate:
            tlsFailureText_ = certificate + " was refused: " + detail;
            break;
        case TlsFailure::Handshake:
            tlsFailureText_ = "The secure connection to " + Host() + " failed: " + detail;
            break;
        case TlsFailure::None:
            tlsFailureText_.clear();
            break;
    }
    tlsFailure_ = failure;
    if (!tlsFailureText_.empty()) Report(tlsFailureText_, LOG_END, 0);
}

namespace {

TlsFailure TlsFailureOf(InetCertificateProblem problem) {
    switch (problem) {
        case InetCertificateProblem::UnknownAuthority:
            return TlsFailure::UnknownAuthority;
        case InetCertificateProblem::WrongHost:
            return TlsFailure::WrongHost;
        case InetCertificateProblem::Expired:
            return TlsFailure::Expired;
        case InetCertificateProblem::NotYetValid:
            return TlsFailure::NotYetValid;
        case InetCertificateProblem::Revoked:
            return TlsFailure::Revoked;
        default:
            return TlsFailure::Certificate;
    }
}

}  // namespace

void THTTPClient::HttpsDone(int error, int status, const std::string& text, int certificate) {
    Life life = Watch();
    const auto e = static_cast<InetError>(error);
    if (e == InetError::None) {
        if (KnownSize != 0 && contentLength_ == 0 && position_ == KnownSize) status_ = 304;
        if (remaining_ == 0) complete_ = true;
        EndHttps(false);
        life = Watch();
        Report(complete_ ? std::string("Close Transaction complete.")
                         : "Download complete. Status: " + GetHttpStatusText(status_, true) + ".",
               LOG_END, 0);
        if (Gone(life)) return;
        CallDone(TDoneCode::Closed);
        return;
    }
    Report("Connect error: " + text, LOG_DIALOGUE, 0);
    if (Gone(life)) return;
    if (!headerReceived_) {
        switch (e) {
            case InetError::Certificate:
                // The certificate did not verify: the owner sees a reply with status 495.
                NoteTlsFailure(TlsFailureOf(static_cast<InetCertificateProblem>(certificate)),
                               text);
                if (Gone(life)) return;
                HttpsSyntheticReply("HTTP/1.0 495 Certificate error\r\n\r\n", 495);
                return;
            case InetError::ProxyAuthRequired:
                HttpsSyntheticReply("HTTP/1.0 407 Proxy Unauthorized\r\n\r\n", 407);
                return;
            case InetError::ProxyFailed:
                HttpsSyntheticReply("HTTP/1.0 500 Proxy/Gateway error\r\n\r\n", 500);
                return;
            case InetError::TimedOut:
                EndHttps(false);
                life = Watch();
                Report("Connection Timed out.", LOG_END, 0);
                if (Gone(life)) return;
                CallDone(TDoneCode::Timeout);
                return;
            case InetError::HostNotFound:
            case InetError::ProxyNotFound:
                EndHttps(false);
                life = Watch();
                failureReason_ = ClientFailure::HostNotFound;
                Report("Host " + (e == InetError::HostNotFound ? Host() : ProxyHost) +
                           " not found.",
                       LOG_END, 0);
                if (Gone(life)) return;
                CallDone(TDoneCode::NoConnection);
                return;
            default:
                if (e == InetError::TlsFailed) {
                    NoteTlsFailure(TlsFailure::Handshake, text);
                    if (Gone(life)) return;
                }
                EndHttps(false);
                life = Watch();
                failureReason_ = ClientFailure::SecureFailed;
                status_ = 503;
                Report("Error when receiving header.", LOG_END, 0);
                if (Gone(life)) return;
                CallDone(TDoneCode::NoConnection);
                return;
        }
    }
    (void)status;
    // After the header any error cuts the body (a close inside a chunk, fewer bytes than the
    // length said, a reset).
    cut_ = true;
    if (https_ && https_->browser) {
        // The browser way does not go on from where a body broke off: the transfer failed.
        EndHttps(false);
        life = Watch();
        complete_ = false;
        failureReason_ = ClientFailure::SecureFailed;
        CallDone(TDoneCode::NoConnection);
        return;
    }
    // The body broke off: it goes on from where it stopped while retries are left, as the
    // client's own HTTP does.
    StopHttps(false);
    --retriesLeft_;
    if (status_ >= 200 && status_ <= 255 && position_ > RangeStart &&
        ScheduleRetry(TDoneCode::Closed)) {
        return;
    }
    EndHttps(false);
    life = Watch();
    complete_ = false;
    Report("The connection broke off after " + std::to_string(position_) +
               (contentLength_ > 0 ? " of " + std::to_string(contentLength_) : std::string()) +
               " bytes: " + text,
           LOG_END, 0);
    if (Gone(life)) return;
    CallDone(TDoneCode::Closed);
}

}  // namespace tw
