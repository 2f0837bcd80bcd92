// The address and request settings of an Internet client, URL parsing and formatting, and the
// text of the HTTP request and of the proxy handshakes built from them.
//
// HttpClientRequest is the part of THTTPClient that holds what the owner sets before a start;
// the builders below are pure functions of it and of the process-wide settings, so that the
// bytes a client sends can be checked without a connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client_settings.h"

namespace tw {

// The user name that stands for "no user name, but a password".
inline constexpr char kPasswordOnlyUser[] = "\x01";

class HttpClientRequest {
public:
    HttpClientRequest() = default;
    virtual ~HttpClientRequest() = default;

    // ---- Address ----
    // Parses a URL into protocol, user name, password, host, port and path. The fragment is
    // dropped (it is never sent); percent-escapes of the user information are decoded; an
    // IPv6 literal keeps its brackets in Host(). A URL that cannot be fetched (an empty host,
    // a port that is not a number from 1 to 65535) sets UrlError(); Start then refuses it.
    void SetURL(std::string_view url);
    // Why the URL last set cannot be fetched; empty when it can.
    const std::string& UrlError() const { return urlError_; }
    // The URL as text (BuildURL without the request form); never shows a password. The text
    // stays the client's: it changes with the next change of the URL.
    const std::string& GetURL() {
        if (cachedUrl_.empty()) BuildURL(false);
        return cachedUrl_;
    }
    // Formats the URL from the fields; with forRequest the absolute form of a request line to
    // an HTTP proxy (FTP then carries the user name and password).
    std::string BuildURL(bool forRequest);
    // Sets the path ("/" when empty) and derives the listing flag and the two path parts.
    void SetPath(std::string_view path);
    // Each sets one field when it differs from the current value; a change first ends a
    // connection that is being kept open (EndKeptConnection).
    void SetProtocol(TProtocolKind protocol);
    void SetHost(std::string_view host);
    void SetPort(int port);
    void SetUser(std::string_view user);
    void SetPassword(std::string_view password);

    TProtocolKind Protocol() const { return protocol_; }
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    const std::string& Path() const { return path_; }
    bool IsListing() const { return listing_; }
    const std::string& DirPart() const { return dirPart_; }
    const std::string& FilePart() const { return filePart_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    // True when the server credentials may be sent to the current host: they were given for
    // this host (and port), or given while no host was set.
    bool CredentialsBelongToHost() const;

    // ---- Request settings, set by the owner before Start ----
    std::string Referer;
    std::string PostData;         // not empty: the request is a POST
    std::string PostContentType;  // empty: chosen from the body
    std::string Cookie;           // sent as it stands instead of any other cookie
    std::string IfModifiedSince;
    std::string UserAgent;  // empty: the process-wide default
    std::string Accept;
    std::string AcceptLanguage;
    std::string AcceptCharset;
    std::vector<std::string> ExtraHeaders;  // each sent as a line of its own
    std::string ExtraHeaderText;            // sent as it stands
    bool NoGzip = false;
    int TimeOut = 0;               // milliseconds; 0: no time-out
    int StartDelay = 0;            // milliseconds
    std::int64_t SizeLimitKb = 0;  // 0: none
    std::int64_t RangeStart = 0;
    std::int64_t RangeEnd = 0;    // below 0: that many bytes at the end of the file
    bool ResumeAllowed = true;    // an interrupted transfer may go on from where it stopped
    std::int32_t KnownSize = 0;   // size of the local copy; 0: unknown
    bool KeepErrorPages = false;  // deliver the body of error replies other than 301-304
    bool Suspending = false;      // the owner suspends: an abort reports "Suspended."
    int BrowserMode = 0;
    bool ForceWinInet = false;
    bool ProjectSwitch = false;
    std::string TorrentFolder;

    TProxyKind ProxyKind = PROXY_NONE;
    std::string ProxyHost;
    int ProxyPort = 0;
    std::string ProxyUser;
    std::string ProxyPassword;

    // Owner references, kept for the owner only.
    void* OwnerRecord = nullptr;
    int ProjectId = 0;
    int PoolIndex = 0;

    // True when a torrent is attached (the client overrides it).
    virtual bool HasTorrent() const { return false; }

protected:
    // Ends a connection kept open for reuse; the client overrides it.
    virtual void EndKeptConnection() {}

private:
    TProtocolKind protocol_ = PROTO_HTTP;
    std::string host_;
    int port_ = 80;
    std::string path_ = "/";
    bool listing_ = true;
    std::string dirPart_;
    std::string filePart_;
    std::string cachedUrl_;
    std::string urlError_;
    std::string user_;
    std::string password_;
    std::string credentialHost_;  // lower-case "host:port" the credentials were given for
    bool credentialHostSet_ = false;

    void BindCredentials();
    // SetPath with a text of its own (not empty).
    void TakePath(std::string path);
    // Writes the URL as BuildURL forms it into text (an empty one).
    void FormatURL(bool forRequest, std::string& text) const;
};

// ---- Builders: each answers complete lines ending in CR LF, or "" when its condition fails --

std::string RequestMethod(const HttpClientRequest& r);
// The If-Modified-Since text as it may be sent: cut before its first CR or LF, emptied when it
// holds any other character below 0x20.
std::string CleanIfModifiedSince(std::string_view text);
std::string BuildIfModifiedSinceLine(const HttpClientRequest& r);
// "Authorization: Basic ..." when a user name is set and the credentials belong to the host.
std::string BuildAuthorizationLine(const HttpClientRequest& r);
std::string BuildAcceptLine(const HttpClientRequest& r);
std::string BuildRefererLine(const HttpClientRequest& r);
std::string BuildAcceptLanguageLines(const HttpClientRequest& r, const HttpClientSettings& s);
std::string BuildAcceptEncodingLine(const HttpClientRequest& r, const HttpClientSettings& s);
// Range and Request-Range lines; position is where a resumed transfer goes on.
std::string BuildRangeLines(const HttpClientRequest& r, bool resuming, std::int64_t position);
std::string BuildUserAgentLine(const HttpClientRequest& r, const HttpClientSettings& s);
// ":" and the port when it is not the default of the protocol (HTTP, MMS, FTP, HTTPS, RTSP).
std::string HostPortSuffix(const HttpClientRequest& r);
// The content type a POST body is sent with.
std::string PostContentTypeOf(const HttpClientRequest& r);
std::string BuildContentLines(const HttpClientRequest& r);
std::string BuildExtraHeaderLines(const HttpClientRequest& r);
// The pragma block of a first MMS request (empty for other protocols and for resumed ones).
std::string BuildMmsPragmaLines(const HttpClientRequest& r, bool resuming);
// "Proxy-Authorization: Basic ..." for proxy kinds 1 and 5 with a proxy user name.
std::string BuildProxyAuthLine(const HttpClientRequest& r);
// "Cookie: <value>" for HTTP and HTTPS when value is not empty.
std::string CookieLine(const HttpClientRequest& r, std::string_view value);

// The host name as written into requests: international labels lower-cased and in their
// punycode form; an IPv6 literal keeps its brackets.
std::string WireHostName(std::string_view host);
// The host name as handed to the resolver: the wire form without the brackets of an IPv6
// literal.
std::string ResolverHostName(std::string_view host);

// The whole request for a connection to the server or to an HTTP proxy: the direct form for
// proxy kinds 0, 2, 4 and 6, the absolute form for 1, 3 and 5, the bare query for whois.
// cookieLine is the result of the client's cookie step.
std::string ComposeRequest(HttpClientRequest& r, const HttpClientSettings& s,
                           const std::string& cookieLine, bool resuming, std::int64_t position);

// The CONNECT request of proxy kind 6. A proxy user name adds a Proxy-Authorization line.
std::string BuildConnectRequest(const HttpClientRequest& r, const HttpClientSettings& s);
// SOCKS 4: the 8-byte connect request, and the user id field sent after it.
std::string BuildSocks4Request(int port, std::uint32_t addressNetworkOrder);
std::string Socks4UserId();
// SOCKS 5: the greeting, the user/password answer (both cut to 47 bytes) and the connect
// request (by address when known, else by host name).
std::string BuildSocks5Greeting(bool withUser);
std::string BuildSocks5Auth(std::string_view user, std::string_view password);
std::string BuildSocks5Connect(std::string_view host, int port, std::uint32_t addressNetworkOrder,
                               bool haveAddress);

}  // namespace tw
