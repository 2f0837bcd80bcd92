// The browser cookie store: cookies received in replies and given by "setcookie=" option lines,
// kept for every project together (and later for the built-in browser) in the data folder's
// "cookies.sqlite", and served to requests.
//
// The rules are those of RFC 6265: a Domain attribute must domain-match the host that set the
// cookie and may not be a public suffix (then the cookie is refused, unless the suffix is the
// host itself, which makes it a host-only cookie); a host-only cookie goes back to its host
// alone; Path defaults to the directory of the request path; Secure cookies go only over https
// and may only be set by https replies; Max-Age wins over Expires, and a date in the past
// removes the cookie. Cookies without an expiry live until the program ends and are never
// written to the file. The store keeps at most kMaxCookiesPerDomain cookies per domain and
// kMaxCookies in all, dropping the oldest.
//
// CookieStore itself is not thread-safe; the shared store is used on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cookie_jar.h"

namespace tw {

inline constexpr std::size_t kMaxCookiesPerDomain = 180;
inline constexpr std::size_t kMaxCookies = 5000;
// Longest name plus value kept (longer cookies are refused).
inline constexpr std::size_t kMaxCookieSize = 4096;

class CookieStore {
public:
    // file empty: in memory only.
    bool Open(const std::string& file);
    void Close();

    // Takes one Set-Cookie value received for url; false when it is refused.
    bool SetCookie(std::string_view url, std::string_view setCookie, std::int64_t now);
    // The value of the Cookie header for a request to url ("a=1; b=2"), empty when none.
    std::string CookieHeader(std::string_view url, std::int64_t now) const;
    // Every cookie kept (for tests and the cookie view).
    std::vector<CookieRow> All() const;
    std::size_t Count() const { return count_; }

private:
    void Insert(CookieRow row);
    void Erase(const std::string& domain, const std::string& path, const std::string& name);
    void Trim(const std::string& domain);

    std::map<std::string, std::vector<CookieRow>> byDomain_;
    std::size_t count_ = 0;
    std::uint64_t nextSequence_ = 1;
    CookieJarFile file_;
};

// Parses an RFC 6265 cookie date; -1 when it is not one.
std::int64_t ParseCookieDate(std::string_view text);

// Domain-match of RFC 6265: host equals domain, or ends with "." + domain and is a name.
bool CookieDomainMatch(std::string_view host, std::string_view domain);
// Path-match of RFC 6265.
bool CookiePathMatch(std::string_view requestPath, std::string_view cookiePath);

// ---- The shared store (main thread) ----

// Opens the shared store in the data folder and switches it on, or switches it off; answers
// the state reached. Registered as the program options' cookie-store hook by
// InstallCookieStoreHook, which also applies the current option; without the hook the store
// stays off.
bool EnableCookieStore(bool on);
void InstallCookieStoreHook();
bool CookieStoreEnabled();
CookieStore* SharedCookieStore();
// The Cookie header value for a request (empty when the store is off).
std::string CookiesForRequest(const std::string& url);
// Stores every Set-Cookie line of a reply header.
void StoreReplyCookies(const std::string& url, const std::string& header);
// Stores "name=value; name2=value2" as cookies of the URL's host and path "/" (what the owner
// handed back through OnGetCookie, and "setcookie=" option lines).
void StoreCookieText(const std::string& url, const std::string& text);

}  // namespace tw
