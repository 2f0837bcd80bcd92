// The system's proxy server and the offer to use it. On this system the proxy comes from the
// environment as other programs read it (http_proxy, https_proxy, ftp_proxy and no_proxy, each
// also in capitals, the small letters first); ProxyForUrl answers what libproxy answers for the
// same environment. DetectSystemProxy reads the proxies of the HTTP and FTP groups from a proxy
// text ("host:port" for all, or "http=host:port ftp=host:port socks=host:port"), which
// SystemProxyText makes from the environment. OfferSystemProxy asks the user whether to take a
// proxy the options do not have yet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tw {

// Reads an environment variable (empty when unset).
using TEnvironment = std::function<std::string(const char* Name)>;
// The process environment.
std::string ProcessEnvironment(const char* Name);

// The proxy for a URL: "direct://" or the proxy as the environment names it (empty, as libproxy
// answers nothing, for a no_proxy list with an entry of blanks only). Host names are compared as
// written; only numeric hosts meet the address entries of no_proxy (names are not resolved).
std::string ProxyForUrl(std::string_view Url, const TEnvironment& Env = ProcessEnvironment);
// Whether one no_proxy entry leaves the URL's host and port out of the proxy (a host, ".suffix",
// "*suffix", each with an optional ":port"; an IPv4 address or network "a.b.c.d/bits" for a
// numeric IPv4 host).
bool NoProxyEntryMatches(std::string_view Entry, std::string_view Host, int Port);

// The proxy kinds of the options: 1 an HTTP proxy, 2 a SOCKS proxy.
struct TDetectedProxy {
    int Kind = 0;
    std::string Host;
    int Port = 0;
};

// A host and port after Key in a proxy text: the value runs to the first character of code 32
// or less; the host is what stands before its last ":" (after any earlier ":"), the port text
// what follows it. False when Key is not in the text.
bool ParseProxyEntry(std::string_view Text, std::string_view Key, std::string& Host, std::string& Port);
// The HTTP and FTP proxies of a proxy text (lower case): with "=" the "http=", "ftp=" and
// "socks=" entries (a SOCKS proxy serves a group that has none of its own, with kind 2); without
// one, the one proxy serves both with kind 1. A port that is not a number is 0.
void DetectSystemProxy(std::string_view ProxyText, TDetectedProxy& Http, TDetectedProxy& Ftp);
// The proxy text of the environment ("http=h:p ftp=h:p socks=h:p", without schemes); empty when
// no proxy is set.
std::string SystemProxyText(const TEnvironment& Env = ProcessEnvironment);
// "HTTP Proxy", "SOCKS Proxy" or empty.
std::string ProxyKindName(int Kind);

// What the offer would change, for the question and for the answer Yes.
struct TProxyOffer {
    std::string Message;        // the question's lines; empty: nothing to offer
    TDetectedProxy Http, Ftp;
    std::string HttpLine, FtpLine;  // lines for "Proxy.dat" ("1,host:port"), when noted
};
// The offer against the options' proxies and the proxy list's lines (ProxyListText: the
// "Proxy.dat" text, or nothing when there is no list).
TProxyOffer MakeProxyOffer(const TDetectedProxy& Http, const TDetectedProxy& Ftp,
                           const std::string* ProxyListText);
// The whole offer: detection, the question (caption "Proxy server detected"), and on Yes the
// options saved and the lines appended to "Proxy.dat" in DataFolder. Answers whether anything
// was changed.
bool OfferSystemProxy(const std::string& DataFolder, const TEnvironment& Env = ProcessEnvironment);

}  // namespace tw
