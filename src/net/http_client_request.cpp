/*
 * Turns a URL into the parts of a request and writes the bytes sent for it: HTTP-style request
 * text, the CONNECT request and the SOCKS4 and SOCKS5 messages. SetURL splits the text and hands
 * the parts to the setters, which drop the cached URL when the address changes and tie the user
 * and password to a host and port. Each header rule appends its lines, or nothing, to one shared
 * string; ComposeRequest runs these rules in one order for proxies and another for direct
 * requests. Protocol comes before path, and host and port before credentials, because the later
 * steps read the earlier ones.
 */
#include "net/http_client_request.h"

#include "foundation/punycode.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <system_error>

#include "foundation/encodings.h"
#include "foundation/punycode.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/url_resolve.h"
#include "foundation/utf8.h"

namespace tw {

namespace {

// The cast matters where char is signed: without it the bytes of UTF-8 text, 0x80 and above, would
// be negative and count as blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The result is a view into the caller's text, so it lives no longer than that text. Input of
// blanks alone gives an empty view.
std::string_view TrimView(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlankOrControl(s[b])) ++b;
    while (e > b && IsBlankOrControl(s[e - 1])) --e;
    return s.substr(b, e - b);
}


// Works in one pass over the original text, so inserted text is not searched again and a
// replacement may contain what it replaces. An empty `from` would match at every position without
// moving forward, hence the early return.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    if (from.empty() || s.find(from) == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    for (;;) {
        std::size_t j = s.find(from, i);
        if (j == std::string::npos) break;
        out.append(s, i, j - i);
        out.append(to);
        i = j + from.size();
    }
    // The tail after the last match; without it everything behind the final replacement would be
    // lost.
    out.append(s, i, std::string::npos);
    return out;
}

// Text up to its first CR or LF: a value from outside may not add a header line. (Each of the
// two is looked for with memchr, the LF only before the first CR: values such as a user agent
// or a referrer run to a hundred bytes, and nearly never hold either.)
std::string_view OneLineView(std::string_view s) {
    // An empty view may hold a null pointer, which memchr must not be given.
    if (s.empty()) return s;
    std::size_t end = s.size();
    if (const void* cr = std::memchr(s.data(), '\r', end)) {
        end = static_cast<std::size_t>(static_cast<const char*>(cr) - s.data());
    }
    // `end` is already the place of the first CR, if there was one, so an LF found here is the
    // earlier of the two. "a\r\nb" is cut to "a" by the CR alone.
    if (const void* lf = std::memchr(s.data(), '\n', end)) {
        end = static_cast<std::size_t>(static_cast<const char*>(lf) - s.data());
    }
    return s.substr(0, end);
}

// The first place at or after `from` of one of the bytes that end a URL's authority ("/", "?",
// "#"); npos when none. (A byte loop: find_first_of looks each byte up in the set apart.)
std::size_t FindAuthorityEnd(std::string_view s, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] == '/' || s[i] == '?' || s[i] == '#') return i;
    return std::string_view::npos;
}

std::string OneLine(std::string_view s) { return std::string(OneLineView(s)); }

// True when the text holds nothing but blanks and control characters.
bool AllBlank(std::string_view s) {
    for (char c : s)
        if (!IsBlankOrControl(c)) return false;
    return true;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool AllAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The user name as it is encoded: the password-only marker counts as empty.
std::string_view EncodedUser(std::string_view user) {
    return user == kPasswordOnlyUser ? std::string_view() : user;
}

// Builds "user:password" and encodes it in Base64: user "a" with password "b" gives "a:b" and then
// "YTpi". With the password-only marker as user, the text starts with the colon.
std::string BasicCredentials(std::string_view user, std::string_view password) {
    std::string plain(EncodedUser(user));
    plain += ':';
    plain += password;
    return Base64Encode(plain);
}

// The value 0 to 15 of a hexadecimal digit in either case, or -1 for any other character;
// PercentDecode relies on the negative value to tell the two apart.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" escapes decoded; a "%" not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so "100%" and "a%4" are left alone. Decoding
        // happens once only: "%2541" becomes "%41", not "A".
        if (s[i] == '%' && i + 2 < s.size() + 0 && HexDigit(s[i + 1]) >= 0 &&
            HexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Lower-cases the labels of a host that hold characters outside ASCII (read as UTF-8), with
// the Unicode case mapping of the C.UTF-8 locale; ASCII-only labels stay as they are.
std::string LowerInternationalLabels(std::string_view host) {
    // Created on the first call and then kept for the life of the process. When the system has no
    // such locale it stays null, and the labels are copied unchanged.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(host.size());
    std::size_t i = 0;
    // The bound is inclusive so that an empty last label is still handled. Dots are written back
    // only where the host had them, so "a." and "a..b" keep their form.
    while (i <= host.size()) {
        std::size_t e = host.find('.', i);
        if (e == std::string_view::npos) e = host.size();
        std::string_view label = host.substr(i, e - i);
        bool wide = false;
        for (char c : label) wide |= static_cast<unsigned char>(c) >= 0x80;
        if (!wide || utf8 == static_cast<locale_t>(nullptr)) {
            out.append(label);
        } else if (!IsUtf8(label)) {
            out.append(label);  // not UTF-8: read in the ANSI code page later, as it is
        } else {
            std::size_t k = 0;
            while (k < label.size()) {
                std::size_t n = 0;
                char32_t c = DecodeUtf8At(label, k, n);
                // A decoder that reports no progress would make this loop endless, so at least one
                // byte is consumed each time round.
                if (n == 0) n = 1;
                AppendUtf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)));
                k += n;
            }
        }
        if (e < host.size()) out += '.';
        i = e + 1;
    }
    return out;
}

// Empty text is not a number here, so callers need no test of their own for it.
bool IsAllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// ---- Address -------------------------------------------------------------------------------

void HttpClientRequest::SetProtocol(TProtocolKind protocol) {
    // Setting the same protocol again changes nothing, so the connection and the cached URL
    // survive. The port is not touched by a change; SetURL sets it in a later step.
    if (protocol == protocol_) return;
    EndKeptConnection();
    protocol_ = protocol;
    cachedUrl_.clear();
}

// Credentials given before there was a host are tied to the first non-empty host set here,
// together with the port held at that moment. Once tied, they stay with that host when the address
// changes, so a move to another server does not carry them along.
void HttpClientRequest::SetHost(std::string_view host) {
    if (host == host_) return;
    EndKeptConnection();
    host_ = host;
    cachedUrl_.clear();
    if (!user_.empty() && !credentialHostSet_) BindCredentials();
}

void HttpClientRequest::SetPort(int port) {
    if (port == port_) return;
    EndKeptConnection();
    port_ = port;
    cachedUrl_.clear();
    if (!user_.empty() && !credentialHostSet_) BindCredentials();
}

// The binding is renewed even when the name is the same: giving the user again is what ties it to
// the current host. The cached URL can stay, because its plain form holds no credentials.
void HttpClientRequest::SetUser(std::string_view user) {
    if (user != user_) {
        EndKeptConnection();
        user_ = user;
    }
    BindCredentials();
}

// As with the user, an unchanged password still renews the binding, while only a changed one ends
// the kept connection.
void HttpClientRequest::SetPassword(std::string_view password) {
    if (password != password_) {
        EndKeptConnection();
        password_ = password;
    }
    BindCredentials();
}

void HttpClientRequest::BindCredentials() {
    // Without a host there is nothing to be tied to; the flag then stays false and SetHost makes
    // the binding later.
    credentialHostSet_ = !host_.empty();
    // "<host in lower case>:<port>", written over the text of the last binding: the owner sets
    // the user and the password for every request, and its buffer then serves them all.
    credentialHost_.assign(host_);
    for (char& c : credentialHost_) c = LowerAsciiChar(c);
    credentialHost_ += ':';
    // Room for any 32-bit int: the longest text, "-2147483648", has 11 characters.
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, port_);
    if (error == std::errc()) credentialHost_.append(digits, end);
}

// Compares with the text BindCredentials wrote, so both must build it alike: host in lower case, a
// colon, the port, as in "example.com:8080". A different port on the same host does not match.
bool HttpClientRequest::CredentialsBelongToHost() const {
    return credentialHostSet_ && credentialHost_ == LowerAscii(host_) + ":" + std::to_string(port_);
}

void HttpClientRequest::SetPath(std::string_view path) {
    TakePath(path.empty() ? std::string("/") : std::string(path));
}

// Stores the path in the form its protocol uses, then splits it into directory and file. The
// protocol must already be set, since it decides how blanks are written. "/a/b/c.txt" gives
// directory "a/b" and file "c.txt"; "/a/b/" gives "a/b" and an empty file; "/c.txt" gives an empty
// directory.
void HttpClientRequest::TakePath(std::string p) {
    listing_ = !p.empty() && p.back() == '/';
    if (protocol_ == PROTO_HTTP || protocol_ == PROTO_HTTPS || protocol_ == PROTO_MMS) {
        p = ReplaceAll(std::move(p), " ", "%20");
    } else if (protocol_ == PROTO_MMST) {
        // MMST takes the opposite direction: its path is kept with real blanks.
        p = ReplaceAll(std::move(p), "%20", " ");
    }
    path_ = std::move(p);
    // `rest` is a view into path_, so path_ must not change again until both parts are copied out.
    std::string_view rest(path_);
    if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
    std::size_t cut = std::string_view::npos;
    // Looks backwards for the last separator of either kind, since file and torrent paths use
    // backslashes. The index runs one ahead of the character so that the unsigned counter can stop
    // at 0.
    for (std::size_t i = rest.size(); i > 0; --i) {
        if (rest[i - 1] == '/' || rest[i - 1] == '\\') {
            cut = i - 1;
            break;
        }
    }
    if (cut == std::string_view::npos) {
        dirPart_.clear();
        filePart_.assign(rest);
    } else {
        dirPart_.assign(rest.substr(0, cut));
        filePart_.assign(rest.substr(cut + 1));
    }
    cachedUrl_.clear();
}

// Splits the URL and sets protocol, host, port, credentials and path in that order. A malformed
// address does not stop it: urlError_ receives a message, and the fields are still filled with
// whatever could be read.
void HttpClientRequest::SetURL(std::string_view urlIn) {
    // The text may be this request's own (GetURL): it is copied before anything is cleared.
    const std::string_view url = TrimView(urlIn);
    std::string scheme;
    std::string rest;
    std::size_t sep = url.find("://");
    // A "://" inside the path, the query or the fragment does not name a scheme.
    if (sep != std::string::npos && FindAuthorityEnd(url) < sep) sep = std::string::npos;
    if (sep != std::string::npos) {
        // The scheme is the run of letters before "://", in lower case.
        std::size_t b = sep;
        while (b > 0 && IsAsciiLetter(url[b - 1])) --b;
        scheme = LowerAscii(url.substr(b, sep - b));
        rest = url.substr(sep + 3);
    } else {
        rest = url;
    }
    // `url` may look into the text cleared here, so only `scheme` and `rest`, which are copies,
    // may be used from now on.
    cachedUrl_.clear();
    urlError_.clear();
    SetProtocol(ProtocolOfScheme(scheme));

    std::string path;
    if (protocol_ == PROTO_FILE || protocol_ == PROTO_TORRENT) {
        for (char& c : rest) {
            // The old way of writing a drive is accepted: "/C|/dir/x" becomes "\C:\dir\x".
            if (c == '|') c = ':';
            if (c == '/') c = '\\';
        }
        SetHost("");
        path = rest;
    } else {
        // The authority ends at the path, the query or the fragment.
        std::size_t end = FindAuthorityEnd(rest);
        // When no ending character is found, `end` is npos and the whole rest is the authority;
        // the path then stays empty and becomes "/" near the end.
        std::string_view authority = std::string_view(rest).substr(0, end);
        path = end == std::string::npos ? std::string() : rest.substr(end);
        // The fragment belongs to the reader, never to the request.
        if (std::size_t hash = path.find('#'); hash != std::string::npos) path.erase(hash);
        // A query straight after the host gets its slash: "host?q=1" yields "/?q=1". This runs
        // after the fragment is removed, so "host#top" leaves the path empty at this point.
        if (!path.empty() && path[0] != '/') path.insert(path.begin(), '/');
        // "." and ".." segments of the path are resolved before it is asked for (RFC 3986
        // section 5.2.4); the query keeps its text.
        if (protocol_ != PROTO_WHOIS) {
            // Dots are looked for only before the "?": "/a/../b?x=/../" becomes "/b?x=/../".
            const std::size_t query = path.find('?');
            const std::string_view segments = std::string_view(path).substr(0, query);
            if (segments.find("/.") != std::string_view::npos) {
                path = RemoveDotSegments(segments) +
                       (query == std::string::npos ? std::string() : path.substr(query));
            }
        }
        std::string_view userInfo;
        bool haveUserInfo = false;
        // The last "@" separates the user part, so a password may hold one itself: "u:p@ss@host"
        // gives user part "u:p@ss" and host "host". An "@" in the path is not seen, as the
        // authority was cut before it.
        std::size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            userInfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            haveUserInfo = true;
        }
        // The port follows the host; an IPv6 literal holds colons of its own inside brackets.
        std::size_t colon = std::string::npos;
        std::string_view host;
        if (!authority.empty() && authority[0] == '[') {
            std::size_t close = authority.find(']');
            if (close == std::string::npos) {
                urlError_ = "the IPv6 address has no closing bracket";
                host = authority;
            } else {
                // The brackets stay part of the host: "[::1]:8080" gives host "[::1]" with the
                // colon at index 5. ResolverHostName takes them off for the lookup.
                host = authority.substr(0, close + 1);
                if (close + 1 < authority.size()) {
                    if (authority[close + 1] == ':') {
                        colon = close + 1;
                    } else {
                        urlError_ = "unexpected text after the IPv6 address";
                    }
                }
                // The shortest address is "::", whose closing bracket is at index 3; "[]" and
                // "[:]" are rejected.
                if (close < 3) urlError_ = "empty IPv6 address";
            }
        } else {
            colon = authority.find(':');
            host = authority.substr(0, colon);
        }
        // The default port holds unless the text names a usable one; it also stays in place when
        // the port text is bad.
        int port = DefaultPortOf(protocol_);
        if (colon != std::string::npos) {
            std::string_view portText = authority.substr(colon + 1);
            // "host:" keeps the default port; anything else must be a port number.
            if (!portText.empty()) {
                // 0 stands for "not a usable number" as well as for a literal zero. At most five
                // digits are read, so the sum cannot overflow: "99999" is computed and then
                // refused as above 65535, while "80a" and "000080" stay 0 and are refused too.
                int number = 0;
                if (IsAllDigits(portText) && portText.size() <= 5) {
                    for (char c : portText) number = number * 10 + (c - '0');
                }
                if (number == 0 || number > 65535) {
                    if (urlError_.empty()) {
                        urlError_ = "bad port \"" + std::string(portText) + "\"";
                    }
                } else {
                    port = number;
                }
            }
        }
        // WHOIS may come without a host. An error found earlier is kept, since it says more than
        // this one.
        if (host.empty() && protocol_ != PROTO_WHOIS && urlError_.empty()) {
            urlError_ = "empty host";
        }
        // Host and port are set before the credentials because SetUser and SetPassword tie them to
        // the address held at that moment. A URL without a user part leaves earlier credentials in
        // place, but their old binding keeps them from being sent to a different host or port.
        SetHost(host);
        SetPort(port);
        if (haveUserInfo) {
            // Split first, decode afterwards: in "a%3Ab:c" the escaped colon belongs to the user,
            // which becomes "a:b" with password "c".
            std::size_t c = userInfo.find(':');
            if (c == std::string::npos) {
                SetUser(PercentDecode(userInfo));
                // A user alone clears the password of an earlier URL, which would otherwise be
                // sent with the new name.
                SetPassword("");
            } else {
                SetUser(PercentDecode(userInfo.substr(0, c)));
                SetPassword(PercentDecode(userInfo.substr(c + 1)));
            }
        }
    }

    // TakePath escapes blanks for HTTP, HTTPS and MMS but not for RTSP, so it is done here.
    if (protocol_ == PROTO_RTSP) path = ReplaceAll(std::move(path), " ", "%20");
    path = ReplaceAll(std::move(path), "&auml;", "a");
    path = ReplaceAll(std::move(path), "&ouml;", "o");
    path = ReplaceAll(std::move(path), "\\u003d", "=");
    // Must come before the escaping, which leaves no byte of 0x80 or above to convert.
    if (Utf8Kind(path) == 2) path = AnsiToUtf8(path);
    // A blank is not among these bytes; where it needs escaping, the steps for the protocol do so.
    auto escapedByte = [](unsigned char c) { return c >= 0x80 || c < 0x20 || c == 0x7f; };
    if (protocol_ != PROTO_TORRENT && std::any_of(path.begin(), path.end(), [&](char c) {
            return escapedByte(static_cast<unsigned char>(c));
        })) {
        // Bytes of 0x80 and above are escaped; so are control bytes, which could otherwise
        // end the request line early.
        std::string escaped;
        escaped.reserve(path.size());
        for (unsigned char c : path) {
            if (escapedByte(c)) {
                // Three characters and the closing zero. The byte is unsigned, so 0xC3 prints as
                // "%C3" and is not widened by a sign.
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                escaped += hex;
            } else {
                escaped += static_cast<char>(c);
            }
        }
        path = std::move(escaped);
    }
    if (path.empty()) path = "/";
    TakePath(std::move(path));
    // The URL text is written straight into its cache (TakePath emptied it).
    cachedUrl_.clear();
    FormatURL(false, cachedUrl_);
}

// Answers from the cache when it is filled and the wanted form cannot differ from the plain one.
// With any user set, a request form is written anew, although only FTP puts the user into the
// text.
std::string HttpClientRequest::BuildURL(bool forRequest) {
    if (!cachedUrl_.empty() &&
        !(forRequest && (!user_.empty() || protocol_ == PROTO_MMS || protocol_ == PROTO_RTSP))) {
        return cachedUrl_;
    }
    std::string text;
    FormatURL(forRequest, text);
    // Only the plain form is kept: the request form may differ from it (MMS, RTSP, FTP with
    // credentials).
    if (!forRequest) cachedUrl_ = text;
    return text;
}

// `text` must be empty on entry: the default case appends to it, while the others assign.
// Credentials go only into the request form of an FTP URL, so the cached plain form never holds a
// password.
void HttpClientRequest::FormatURL(bool forRequest, std::string& text) const {
    std::string ui;
    if (protocol_ == PROTO_FTP && forRequest && !user_.empty()) {
        ui = std::string(EncodedUser(user_)) + ":" + password_ + "@";
    }
    // The colon and port, or nothing when the port is the one left out for the scheme: 21 is
    // omitted for FTP, while 2121 gives ":2121".
    auto portPart = [&](int omitted) {
        return port_ == omitted ? std::string() : ":" + std::to_string(port_);
    };
    switch (protocol_) {
        case PROTO_FTP:
            text = "ftp://" + ui + host_ + portPart(21) + path_;
            break;
        case PROTO_FILE:
            text = "file://" + path_;
            break;
        case PROTO_HTTPS:
            text = "https://" + ui + host_ + portPart(443) + path_;
            break;
        case PROTO_MMS:
            text = (forRequest ? "http://" : "mms://") + ui + host_ + portPart(80) + path_;
            break;
        case PROTO_RTSP:
            // The request form names the port even when it is 554; only the plain form leaves it
            // out.
            text = "rtsp://" + ui + host_ +
                   (port_ == 554 && !forRequest ? std::string() : ":" + std::to_string(port_)) +
                   path_;
            break;
        case PROTO_MMST:
            text = "mmst://" + ui + host_ + portPart(1755) + path_;
            break;
        case PROTO_PNM:
            text = "pnm://" + ui + host_ + portPart(7070) + path_;
            break;
        case PROTO_TORRENT:
            text = "bttp://" + path_;
            break;
        case PROTO_WHOIS:
            text = "whois://" + host_;
            break;
        default:
            // The common case, in one piece.
            text.reserve(7 + ui.size() + host_.size() + 6 + path_.size());
            text.append("http://").append(ui).append(host_);
            if (port_ != 80) text.append(":").append(std::to_string(port_));
            text.append(path_);
            break;
    }
}

// ---- Builders ---------------------------------------------------------------------------------
// Each rule appends its lines to the request being built; the Build functions answer the same
// lines as a text of their own.

namespace {

template <class F>
std::string Built(F&& append) {
    std::string out;
    append(out);
    return out;
}

void Line(std::string& q, std::string_view name, std::string_view value) {
    q.append(name);
    q.append(value);
    q.append("\r\n", 2);
}

// The If-Modified-Since text as it may be sent: cut before its first CR or LF, empty when it
// holds any other control character.
std::string_view CleanIfModifiedSinceView(std::string_view text) {
    // Unlike a line end, which only cuts the text, any other control character, a tab included,
    // discards the value, and then no header is written.
    std::string_view t = OneLineView(text);
    for (char c : t)
        if (static_cast<unsigned char>(c) < 0x20) return {};
    return t;
}

void AppendIfModifiedSinceLine(std::string& q, const HttpClientRequest& r) {
    if (r.Protocol() == PROTO_MMS || r.Protocol() == PROTO_MMST) return;
    std::string_view trimmed = TrimView(CleanIfModifiedSinceView(r.IfModifiedSince));
    if (!trimmed.empty()) Line(q, "If-Modified-Since: ", trimmed);
}

void AppendAuthorizationLine(std::string& q, const HttpClientRequest& r) {
    // Credentials are sent only to the host and port they were tied to. The password-only marker
    // passes the empty test here, and BasicCredentials then writes it as an empty name.
    if (r.User().empty() || !r.CredentialsBelongToHost()) return;
    Line(q, "Authorization: Basic ", BasicCredentials(r.User(), r.Password()));
}

void AppendAcceptLine(std::string& q, const HttpClientRequest& r) {
    Line(q, "Accept: ", r.Accept.empty() ? std::string_view("*/*") : OneLineView(r.Accept));
}

void AppendRefererLine(std::string& q, const HttpClientRequest& r) {
    if (r.Protocol() == PROTO_MMS) return;
    std::string_view ref = OneLineView(r.Referer);
    // An empty referrer counts as blank as well, so no bare "Referer:" line is written.
    if (!AllBlank(ref)) Line(q, "Referer: ", ref);
}

void AppendAcceptLanguageLines(std::string& q, const HttpClientRequest& r,
                               const HttpClientSettings& s) {
    if (r.Protocol() != PROTO_HTTP && r.Protocol() != PROTO_HTTPS) return;
    // The request's own language wins over the configured default; the character set below has no
    // such default.
    const std::string& lang = r.AcceptLanguage.empty() ? s.DefaultAcceptLanguage : r.AcceptLanguage;
    if (!lang.empty()) Line(q, "Accept-Language: ", OneLineView(lang));
    if (!r.AcceptCharset.empty()) Line(q, "Accept-Charset: ", OneLineView(r.AcceptCharset));
}

void AppendAcceptEncodingLine(std::string& q, const HttpClientRequest& r,
                              const HttpClientSettings& s) {
    if (!s.AcceptGzip || r.NoGzip || r.HasTorrent()) return;
    q.append("Accept-Encoding: gzip\r\n");
}

void AppendRangeLines(std::string& q, const HttpClientRequest& r, bool resuming,
                      std::int64_t position) {
    if (r.Protocol() == PROTO_MMS) return;
    if (!(resuming || r.RangeStart > 0 || r.RangeEnd != 0)) return;
    std::string range;
    // The start written is `position`; RangeStart only helps decide whether the lines are needed.
    // With position 100, RangeEnd 0 gives "100-" and 199 gives "100-199". A negative RangeEnd
    // brings its own minus sign and skips the start, so -500 gives "-500", the last 500 bytes.
    if (r.RangeEnd >= 0) range = std::to_string(position) + "-";
    if (r.RangeEnd != 0) range += std::to_string(r.RangeEnd);
    Line(q, "Range: bytes=", range);
    Line(q, "Request-Range: bytes=", range);
}

void AppendUserAgentLine(std::string& q, const HttpClientRequest& r, const HttpClientSettings& s) {
    // A configured agent loses one trailing 0x01 byte and whatever follows a line end.
    auto cut = [](std::string_view a) {
        if (!a.empty() && a.back() == '\x01') a.remove_suffix(1);
        return OneLineView(a);
    };
    // The order of these tests decides which agent wins: torrent first, then RTSP, then audio over
    // plain HTTP, then the MMS kinds, and only after them the configured agent. Moving a test
    // changes what servers see.
    if (r.HasTorrent()) {
        q.append("User-Agent: BitTorrent/4.4.1\r\n");
        return;
    }
    TProtocolKind p = r.Protocol();
    if (p == PROTO_RTSP) {
        q.append("User-Agent: RealMedia Player Version 6.0.8.1649 (win32)\r\n");
        return;
    }
    if (p == PROTO_HTTP && (EndsWithLower(r.Path(), ".mp3") || EndsWithLower(r.Referer, ".m3u"))) {
        // For these audio requests an agent set on the request is used, but the fixed player name
        // takes the place of the configured default.
        if (!r.UserAgent.empty()) {
            Line(q, "User-Agent: ", cut(r.UserAgent));
        } else {
            q.append("User-Agent: NSPlayer/10.0.0.3646\r\n");
        }
        return;
    }
    if (p == PROTO_MMS || p == PROTO_MMST) {
        q.append("User-Agent: NSPlayer/11.0.5721.5145\r\n");
        return;
    }
    const std::string& agent = r.UserAgent.empty() ? s.DefaultUserAgent : r.UserAgent;
    // This comes before the ".rm" test, so with no agent configured at all such a path gets no
    // agent line either.
    if (agent.empty()) return;
    if (EndsWithLower(r.Path(), ".rm") && r.Path().find('?') == std::string::npos) {
        q.append("User-Agent: RMA/1.0 (compatible; RealMedia)\r\n");
        return;
    }
    Line(q, "User-Agent: ", cut(agent));
}

void AppendHostPortSuffix(std::string& q, const HttpClientRequest& r) {
    int def;
    switch (r.Protocol()) {
        case PROTO_HTTP:
        case PROTO_MMS:
            def = 80;
            break;
        case PROTO_FTP:
            def = 21;
            break;
        case PROTO_HTTPS:
            def = 443;
            break;
        case PROTO_RTSP:
            def = 554;
            break;
        // Other protocols get no port in the Host line, whatever port is set.
        default:
            return;
    }
    // HTTP on port 8080 gives ":8080", and HTTPS on 443 gives nothing.
    if (r.Port() == def) return;
    char digits[16];
    digits[0] = ':';
    const auto [end, error] = std::to_chars(digits + 1, digits + sizeof digits, r.Port());
    if (error == std::errc()) q.append(digits, end);
}

void AppendContentLines(std::string& q, const HttpClientRequest& r) {
    // An empty body means a GET without content lines. RequestMethod and the request line in
    // ComposeRequest make the same test, and the three must agree.
    if (r.PostData.empty()) return;
    Line(q, "Content-Type: ", PostContentTypeOf(r));
    Line(q, "Content-Length: ", std::to_string(r.PostData.size()));
}

void AppendExtraHeaderLines(std::string& q, const HttpClientRequest& r) {
    // Each entry is a complete header line without its line end; the empty value makes Line add
    // just the CRLF.
    for (const auto& line : r.ExtraHeaders) Line(q, line, {});
}

void AppendMmsPragmaLines(std::string& q, const HttpClientRequest& r, bool resuming) {
    if (r.Protocol() != PROTO_MMS || resuming) return;
    q.append(
        "Pragma: version11-enabled=1\r\n"
        "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,"
        "max-duration=0\r\n"
        "Pragma: xClientGUID={3300AD50-2C39-46c0-AE0A-6273DA10EE11}\r\n"
        "Pragma: packet-pair-experiment=1\r\n"
        "Pragma: pipeline-experiment=1\r\n"
        "Connection: Close\r\n");
}

void AppendProxyAuthLine(std::string& q, const HttpClientRequest& r) {
    if ((r.ProxyKind != PROXY_HTTP && r.ProxyKind != PROXY_HTTP_OTHER) || r.ProxyUser.empty()) {
        return;
    }
    Line(q, "Proxy-Authorization: Basic ", BasicCredentials(r.ProxyUser, r.ProxyPassword));
}

// The host name as written into requests, appended (see WireHostName).
void AppendWireHostName(std::string& q, std::string_view host) {
    // Host names travel in their ASCII (punycode) form; a name from outside may not add a
    // header line. A name all in ASCII is its own wire form.
    std::string_view line = OneLineView(host);
    if (AllAscii(line)) {
        q.append(line);
    } else {
        // Lower case comes first, because punycode encodes the exact characters: names differing
        // only in case would otherwise get different ASCII forms.
        q.append(PunycodeHost(LowerInternationalLabels(line)));
    }
}

}  // namespace

// The trailing blank is part of the answer, so the request target can follow directly.
std::string RequestMethod(const HttpClientRequest& r) {
    return r.PostData.empty() ? "GET " : "POST ";
}

std::string CleanIfModifiedSince(std::string_view text) {
    return std::string(CleanIfModifiedSinceView(text));
}

std::string BuildIfModifiedSinceLine(const HttpClientRequest& r) {
    return Built([&](std::string& q) { AppendIfModifiedSinceLine(q, r); });
}

std::string BuildAuthorizationLine(const HttpClientRequest& r) {
    return Built([&](std::string& q) { AppendAuthorizationLine(q, r); });
}

std::string BuildAcceptLine(const HttpClientRequest& r) {
    return Built([&](std::string& q) { AppendAcceptLine(q, r); });
}

std::string BuildRefererLine(const HttpClientRequest& r) {
    return Built([&](std::string& q) { AppendRefererLine(q, r); });
}

std::string BuildAcceptLanguageLines(const HttpClientRequest& r, const HttpClientSettings& s) {
    return Built([&](std::string& q) { AppendAcceptLanguageLines(q, r, s); });
}

std::string BuildAcceptEncodingLine(const HttpClientRequest& r, const HttpClientSettings& s) {
    return Built([&](std::string& q) { AppendAcceptEncodingLine(q, r, s); });
}

std::string BuildRangeLines(const HttpClientRequest& r, bool resuming, std::int64_t position) {
    return Built([&](std::string& q) { AppendRangeLines(q, r, resuming, position); });
}

std::string BuildUserAgentLine(const HttpClientRequest& r, const HttpClientSettings& s) {
    return Built([&](std::string& q) { AppendUserAgentLine(q, r, s); });
}

std::string HostPortSuffix(const HttpClientRequest& r) {
    return Built([&](std::string& q) { AppendHostPortSuffix(q, r); });
}

std::string PostContentTypeOf(const HttpClientRequest& r) {
    // A SOAP call is recognised by its header at the very start of the extra text, 11 characters
    // with the colon, and this beats even a content type set on the request.
    if (StartsWithLower(std::string_view(r.ExtraHeaderText).substr(0, 11), "soapaction:")) {
        return "text/xml; charset=\"utf-8\"";
    }
    if (!r.PostContentType.empty()) return OneLine(r.PostContentType);
    const std::string& b = r.PostData;
    // Only the first and last byte are looked at: a body with a line end after the closing brace
    // is not taken for JSON.
    if (!b.empty() && b.front() == '{' && b.back() == '}') return "application/json; charset=utf-8";
    if (b.compare(0, 4, "JFIF") == 0) return "application/octet-stream";
    return "application/x-www-form-urlencoded";
}

std::string BuildContentLines(const HttpClientRequest& r) {
    return Built([&](std::string& q) { AppendContentLines(q, r); });
}

std::string BuildExtraHeaderLines(const HttpClientRequest& r) {
    return Built([&](std::string& q) { AppendExtraHeaderLines(q, r); });
}

std::string BuildMmsPragmaLines(const HttpClientRequest& r, bool resuming) {
    return Built([&](std::string& q) { AppendMmsPragmaLines(q, r, resuming); });
}

std::string BuildProxyAuthLine(const HttpClientRequest& r) {
    return Built([&](std::string& q) { AppendProxyAuthLine(q, r); });
}

// The result is either empty or a complete line with its CRLF, the form ComposeRequest expects for
// its cookieLine argument.
std::string CookieLine(const HttpClientRequest& r, std::string_view value) {
    if (r.Protocol() != PROTO_HTTP && r.Protocol() != PROTO_HTTPS) return {};
    if (value.empty()) return {};
    return Built([&](std::string& q) { Line(q, "Cookie: ", OneLineView(value)); });
}

std::string WireHostName(std::string_view host) {
    return Built([&](std::string& q) { AppendWireHostName(q, host); });
}

std::string ResolverHostName(std::string_view host) {
    std::string wire = WireHostName(host);
    // The length test keeps a lone bracket from being cut. "[::1]" becomes "::1", as resolvers
    // take an address without brackets.
    if (wire.size() >= 2 && wire.front() == '[' && wire.back() == ']') {
        return wire.substr(1, wire.size() - 2);
    }
    return wire;
}

std::string ComposeRequest(HttpClientRequest& r, const HttpClientSettings& s,
                           const std::string& cookieLine, bool resuming, std::int64_t position) {
    // A WHOIS query is no HTTP request: the path without its slash and a line end are everything,
    // so "/example.com" is sent as "example.com" and CRLF.
    if (r.Protocol() == PROTO_WHOIS) {
        std::string q = r.Path();
        if (!q.empty() && q[0] == '/') q.erase(0, 1);
        return q + "\r\n";
    }
    using namespace std::string_view_literals;
    auto requestLine = [&](std::string& q, std::string_view target) {
        q.append(r.PostData.empty() ? "GET "sv : "POST "sv);
        q.append(target);
        q.append(" HTTP/"sv);
        q.append(s.HttpVersion);
        q.append("\r\n"sv);
    };
    auto hostLine = [&](std::string& q) {
        q.append("Host: "sv);
        AppendWireHostName(q, r.Host());
        AppendHostPortSuffix(q, r);
        q.append("\r\n"sv);
    };
    std::string q;
    // Room for the usual request in one piece.
    q.reserve(384 + r.Path().size() + r.Referer.size() + cookieLine.size() +
              r.ExtraHeaderText.size() + r.PostData.size());
    TProxyKind k = r.ProxyKind;
    if (k == PROXY_HTTP || k == PROXY_FTP || k == PROXY_HTTP_OTHER) {
        // These proxies need the full URL to know where to go, whereas the other branch sends only
        // the path. The two branches also differ in header order and contents: only the direct one
        // offers gzip.
        requestLine(q, r.BuildURL(true));
        AppendIfModifiedSinceLine(q, r);
        AppendAuthorizationLine(q, r);
        AppendUserAgentLine(q, r, s);
        AppendRefererLine(q, r);
        AppendRangeLines(q, r, resuming, position);
        hostLine(q);
        AppendAcceptLine(q, r);
        AppendAcceptLanguageLines(q, r, s);
        AppendProxyAuthLine(q, r);
        AppendContentLines(q, r);
        AppendExtraHeaderLines(q, r);
        // Appended unchanged, as is the cookie line, so each must be empty or end with CRLF;
        // otherwise the next header would run into its last line.
        q += r.ExtraHeaderText;
        AppendMmsPragmaLines(q, r, resuming);
        q += cookieLine;
        if (!s.ProxyCacheAllowed) {
            q += "Proxy-Connection: Keep-Alive\r\nCache-Control: no-cache\r\n";
            q += "Pragma: no-cache\r\n";
        }
    } else {
        requestLine(q, r.Path());
        AppendIfModifiedSinceLine(q, r);
        AppendAuthorizationLine(q, r);
        AppendAcceptLine(q, r);
        AppendRefererLine(q, r);
        AppendAcceptLanguageLines(q, r, s);
        AppendAcceptEncodingLine(q, r, s);
        AppendRangeLines(q, r, resuming, position);
        AppendUserAgentLine(q, r, s);
        hostLine(q);
        AppendContentLines(q, r);
        q += cookieLine;
        AppendExtraHeaderLines(q, r);
        q += r.ExtraHeaderText;
        q += "Pragma: no-cache\r\n"sv;
        AppendMmsPragmaLines(q, r, resuming);
    }
    // The blank line ends the headers. The body follows with nothing added, since Content-Length
    // counts exactly the bytes of PostData.
    q += "\r\n"sv;
    q += r.PostData;
    return q;
}

std::string BuildConnectRequest(const HttpClientRequest& r, const HttpClientSettings& s) {
    std::string host = WireHostName(r.Host());
    // The port is always named, even when it is the default 443, because CONNECT takes a host and
    // port rather than a URL.
    std::string q = "CONNECT " + host + ":" + std::to_string(r.Port()) + " HTTP/1.0\r\n";
    q += BuildUserAgentLine(r, s);
    q += "Host: " + host + "\r\n";
    // Depends on the proxy user alone; the test of the proxy kind in AppendProxyAuthLine does not
    // apply to this request.
    if (!r.ProxyUser.empty()) {
        q +=
            "Proxy-Authorization: Basic " + BasicCredentials(r.ProxyUser, r.ProxyPassword) + "\r\n";
    }
    q += "Content-Length: 0\r\n";
    q += "Proxy-Connection: Keep-Alive\r\n";
    q += "Pragma: no-cache\r\n\r\n";
    return q;
}

// The fixed eight bytes: version 4, command 1 for connect, the port with its high byte first and
// the IPv4 address. Port 443 is written as 0x01 0xBB. The user id that the protocol puts after
// them comes from Socks4UserId.
std::string BuildSocks4Request(int port, std::uint32_t addr) {
    std::string q(8, '\0');
    q[0] = 0x04;
    q[1] = 0x01;
    q[2] = static_cast<char>((port >> 8) & 0xff);
    q[3] = static_cast<char>(port & 0xff);
    // The address is in network order: its bytes lie in memory as they go on the wire.
    const auto* b = reinterpret_cast<const unsigned char*>(&addr);
    for (int i = 0; i < 4; ++i) q[4 + i] = static_cast<char>(b[i]);
    return q;
}

// The length is given so that the zero byte, which ends the user id on the wire, is part of the
// string.
std::string Socks4UserId() { return std::string("SSL\0", 4); }

std::string BuildSocks5Greeting(bool withUser) {
    std::string q = "\x05\x01";
    // Appended as a single char, so the zero for "no login" is kept. Exactly one method is
    // offered: 2 for user and password, or 0.
    q += withUser ? '\x02' : '\x00';
    return q;
}

std::string BuildSocks5Auth(std::string_view user, std::string_view password) {
    // Both texts are cut to 47 bytes, which also keeps each length within the single byte written
    // before it.
    std::string u(EncodedUser(user).substr(0, 47));
    std::string p(password.substr(0, 47));
    std::string q;
    q += '\x01';
    q += static_cast<char>(u.size());
    q += u;
    q += static_cast<char>(p.size());
    q += p;
    return q;
}

std::string BuildSocks5Connect(std::string_view host, int port, std::uint32_t addr,
                               bool haveAddress) {
    // Version 5, command 1 for connect and a reserved zero; without the explicit length the string
    // would end before that zero.
    std::string q("\x05\x01\x00", 3);
    if (haveAddress) {
        q += '\x01';
        const auto* b = reinterpret_cast<const unsigned char*>(&addr);
        for (int i = 0; i < 4; ++i) q += static_cast<char>(b[i]);
    } else {
        // Address type 3 leaves the lookup to the proxy. The name is cut to 255 bytes because its
        // length must fit into one byte.
        std::string name = WireHostName(host).substr(0, 255);
        q += '\x03';
        q += static_cast<char>(name.size());
        q += name;
    }
    q += static_cast<char>((port >> 8) & 0xff);
    q += static_cast<char>(port & 0xff);
    return q;
}

}  // namespace tw
