/*
 * Keeps cookies in memory, grouped by domain, and mirrors those with an expiry time in a file.
 * Replies enter through StoreReplyCookies, which hands each Set-Cookie line to SetCookie; that
 * parses and checks it, then either inserts or erases a row. Requests go through CookiesForRequest
 * to CookieHeader, which gathers the matching rows. Both paths use one shared store and do nothing
 * until EnableCookieStore has opened it and set the UseBrowserCookies setting. In a row, an expiry
 * of 0 means a session cookie, which is never written to the file.
 */
#include "net/cookie_store.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

#include "foundation/program_options.h"
#include "foundation/public_suffix.h"
#include "foundation/strsearch.h"
#include "net/http_client_settings.h"
#include "platform/paths.h"

namespace tw {

namespace {

// The pieces of a URL that the cookie rules compare. The host doubles as a key into byDomain_, so
// it must be in the same form as the stored domains: lower case with no trailing dot.
struct UrlParts {
    bool secure = false;
    std::string host;  // lower case, no port
    std::string path;  // no query or fragment; "/" when empty
};

bool SplitUrl(std::string_view url, UrlParts& out) {
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string scheme = LowerAscii(url.substr(0, sep));
    if (scheme != "http" && scheme != "https") return false;
    out.secure = scheme == "https";
    std::string_view rest = url.substr(sep + 3);
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // Drops user information. The last "@" is used, so one inside a password does not cut the host
    // short.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // An IPv6 literal contains colons, so it is cut after its "]" and not at the first colon; the
    // brackets stay in the host.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        authority = authority.substr(0, close == std::string_view::npos ? close : close + 1);
    } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        authority = authority.substr(0, colon);
    }
    out.host = LowerAscii(authority);
    while (!out.host.empty() && out.host.back() == '.') out.host.pop_back();
    if (out.host.empty()) return false;
    // When the URL has a query but no path, this starts as "?x=1", is cut to nothing on the next
    // line and ends as "/".
    std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    path = path.substr(0, path.find_first_of("?#"));
    out.path = path.empty() || path.front() != '/' ? "/" : std::string(path);
    return true;
}

// Returns a view into the same text, so it is valid only as long as that text is. Carriage returns
// are not trimmed.
std::string_view TrimSp(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The default path of RFC 6265 5.1.4: the request path up to its last "/" (not included), or
// "/".
std::string DefaultPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return "/";
    const std::size_t last = path.rfind('/');
    // "/a/b" gives "/a"; "/a" has its only slash at 0 and gives "/".
    return last == 0 ? "/" : path.substr(0, last);
}

// Tab is allowed, and so are bytes from 0x80 up. SetCookie refuses the whole line on a hit, which
// keeps line breaks out of the header that CookieHeader later builds.
bool HasControl(std::string_view s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

}  // namespace

// ---- Rules ------------------------------------------------------------------------------------

std::int64_t ParseCookieDate(std::string_view text) {
    // RFC 6265 5.1.1: tokens split at delimiters; the first time, day, month and year found.
    auto delimiter = [](unsigned char c) {
        // The ranges leave out the digits and ":" (0x3A), so "10:18:14" stays one token, while
        // "09-Jun-21" splits into three.
        return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
               (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    };
    // -1 marks a part not found yet. Each token goes to the first missing part that accepts it,
    // tried in the order time, day, month, year. "Wed, 09 Jun 2021 10:18:14 GMT" fills day 9,
    // month 6, year 2021 and then the time; "Wed" and "GMT" fit nothing and are passed over.
    int hour = -1, minute = -1, second = -1, day = -1, month = -1, year = -1;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && delimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !delimiter(static_cast<unsigned char>(text[j]))) ++j;
        std::string_view tok = text.substr(i, j - i);
        i = j;
        if (tok.empty()) continue;
        // Reads minN to maxN digits from position from and sets used to the position after them.
        // It does not look at what follows, so callers check that no further digit comes next.
        auto digits = [&](std::size_t from, std::size_t minN, std::size_t maxN, int& value,
                          std::size_t& used) {
            std::size_t k = from;
            int v = 0;
            while (k < tok.size() && k - from < maxN && std::isdigit(static_cast<unsigned char>(tok[k])))
                v = v * 10 + (tok[k++] - '0');
            if (k - from < minN) return false;
            value = v;
            used = k;
            return true;
        };
        std::size_t used = 0;
        if (hour < 0) {
            int h, m, s;
            std::size_t u1, u2, u3;
            if (digits(0, 1, 2, h, u1) && u1 < tok.size() && tok[u1] == ':' &&
                digits(u1 + 1, 1, 2, m, u2) && u2 < tok.size() && tok[u2] == ':' &&
                digits(u2 + 1, 1, 2, s, u3) &&
                (u3 == tok.size() || !std::isdigit(static_cast<unsigned char>(tok[u3])))) {
                hour = h, minute = m, second = s;
                continue;
            }
        }
        if (day < 0) {
            int d;
            // "2021" fails here because a third digit follows the first two, which leaves it for
            // the year.
            if (digits(0, 1, 2, d, used) &&
                (used == tok.size() || !std::isdigit(static_cast<unsigned char>(tok[used])))) {
                day = d;
                continue;
            }
        }
        if (month < 0 && tok.size() >= 3) {
            static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
            const std::string head = LowerAscii(tok.substr(0, 3));
            bool found = false;
            for (int m = 0; m < 12; ++m)
                if (head == names[m]) month = m + 1, found = true;
            if (found) continue;
        }
        if (year < 0) {
            int y;
            if (digits(0, 2, 4, y, used) &&
                (used == tok.size() || !std::isdigit(static_cast<unsigned char>(tok[used])))) {
                year = y;
                continue;
            }
        }
    }
    // Two-digit years: 94 becomes 1994 and 21 becomes 2021. A missing year is still -1 and fails
    // the range check below.
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    if (day < 1 || day > 31 || month < 1 || year < 1601 || hour < 0 || hour > 23 || minute > 59 ||
        second > 59)
        return -1;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the local time zone has no effect.
    return static_cast<std::int64_t>(timegm(&tm));
}

bool CookieDomainMatch(std::string_view host, std::string_view domain) {
    if (domain.empty()) return false;
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.' && !IsNumericHostAddress(host);
}

bool CookiePathMatch(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) return true;
    if (!requestPath.starts_with(cookiePath)) return false;
    // The request path is longer than the cookie path here, so the index is in range. "/docs"
    // covers "/docs/a" but not "/docsets".
    return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// ---- The store --------------------------------------------------------------------------------

bool CookieStore::Open(const std::string& file) {
    // Drops what an earlier Open loaded, so rows of two files never mix. With an empty name the
    // file stays closed and the call still succeeds.
    Close();
    if (file.empty()) return true;
    if (!file_.Open(file)) return false;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    file_.DeleteExpired(now);
    std::vector<CookieRow> rows;
    file_.LoadAll(rows);
    // Sorted by age before sequence numbers are given out, so that a lower number means an older
    // cookie among the loaded rows too.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CookieRow& a, const CookieRow& b) { return a.created < b.created; });
    for (auto& r : rows) {
        // The removal of expired rows above is queued; what it will remove is not taken.
        if (r.expires != 0 && r.expires <= now) continue;
        r.sequence = nextSequence_++;
        std::vector<CookieRow>& list = byDomain_[r.domain];
        list.push_back(std::move(r));
        ++count_;
    }
    return true;
}

// Clears only the memory and sends no deletes, so this does not remove the saved rows.
void CookieStore::Close() {
    file_.Close();
    byDomain_.clear();
    count_ = 0;
}

void CookieStore::Erase(const std::string& domain, const std::string& path,
                        const std::string& name) {
    auto it = byDomain_.find(domain);
    if (it == byDomain_.end()) return;
    auto& list = it->second;
    for (auto c = list.begin(); c != list.end(); ++c) {
        if (c->path == path && c->name == name) {
            // Only rows with an expiry were written to the file, so session cookies need no delete
            // there.
            if (c->expires != 0) file_.Delete(domain, path, name);
            list.erase(c);
            --count_;
            break;
        }
    }
    // No empty list may stay in the map: Trim dereferences the oldest row of every list it scans.
    if (list.empty()) byDomain_.erase(it);
}

// Applies the limit per domain first, then the limit for the whole store, removing the oldest
// cookie each time. Creation times are whole seconds, so the sequence number settles ties.
void CookieStore::Trim(const std::string& domain) {
    auto oldest = [](const std::vector<CookieRow>& list) {
        return std::min_element(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return a.created != b.created ? a.created < b.created : a.sequence < b.sequence;
        });
    };
    auto it = byDomain_.find(domain);
    while (it != byDomain_.end() && it->second.size() > kMaxCookiesPerDomain) {
        // Copied because Erase takes references and removes the very row they would point into.
        CookieRow victim = *oldest(it->second);
        Erase(victim.domain, victim.path, victim.name);
        // Looked up again, since Erase drops the domain once its list is empty and the old
        // iterator would then be invalid.
        it = byDomain_.find(domain);
    }
    while (count_ > kMaxCookies) {
        // The oldest cookie of all (a full scan, only when the store is over its bound).
        const CookieRow* victim = nullptr;
        for (const auto& [d, list] : byDomain_) {
            auto o = oldest(list);
            if (!victim || o->created < victim->created ||
                (o->created == victim->created && o->sequence < victim->sequence)) {
                victim = &*o;
            }
        }
        // Never null: count_ is above the limit, so at least one list has a row.
        CookieRow copy = *victim;
        Erase(copy.domain, copy.path, copy.name);
    }
}

// Domain, path and name together identify a cookie. A match is replaced in place and leaves count_
// as it was; only a new cookie can lead to trimming.
void CookieStore::Insert(CookieRow row) {
    auto& list = byDomain_[row.domain];
    for (auto& c : list) {
        if (c.path == row.path && c.name == row.name) {
            // A replaced cookie keeps its creation time (RFC 6265 5.3 step 11).
            row.created = c.created;
            row.sequence = c.sequence;
            // A saved cookie that turns into a session cookie must leave the file, or the next
            // Open would bring the old value back.
            if (c.expires != 0 && row.expires == 0) file_.Delete(c.domain, c.path, c.name);
            c = row;
            if (row.expires != 0) file_.Put(row);
            return;
        }
    }
    if (row.expires != 0) file_.Put(row);
    row.sequence = nextSequence_++;
    // The domain is copied before the row is moved away. Trim runs last, because it may remove
    // rows from this list or the list itself.
    const std::string domain = row.domain;
    list.push_back(std::move(row));
    ++count_;
    Trim(domain);
}

// Returns true when the line was accepted, which includes a line that only removes a cookie. Any
// refusal happens before the store is changed.
bool CookieStore::SetCookie(std::string_view url, std::string_view setCookie, std::int64_t now) {
    UrlParts u;
    if (!SplitUrl(url, u)) return false;
    if (HasControl(setCookie)) return false;
    // name=value up to the first ";", then the attributes.
    const std::size_t semi = setCookie.find(';');
    std::string_view pair = setCookie.substr(0, semi);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string name(TrimSp(pair.substr(0, eq)));
    // Only the first "=" separates, so "a=b=c" has the name "a" and the value "b=c". An empty
    // value is allowed, an empty name is not.
    const std::string value(TrimSp(pair.substr(eq + 1)));
    if (name.empty() || name.size() + value.size() > kMaxCookieSize) return false;

    CookieRow row;
    row.name = name;
    row.value = value;
    row.created = now;
    std::string domainAttr, pathAttr;
    bool haveMaxAge = false;
    std::int64_t maxAgeExpiry = 0, expiresAttr = 0;
    bool haveExpires = false;
    std::string_view attrs = semi == std::string_view::npos ? std::string_view()
                                                             : setCookie.substr(semi + 1);
    // Takes one attribute per turn. Unknown ones are passed over, and a repeated one with a usable
    // value replaces the earlier one.
    while (!attrs.empty()) {
        const std::size_t next = attrs.find(';');
        std::string_view av = attrs.substr(0, next);
        attrs = next == std::string_view::npos ? std::string_view() : attrs.substr(next + 1);
        const std::size_t aeq = av.find('=');
        const std::string key = LowerAscii(TrimSp(av.substr(0, aeq)));
        const std::string_view val =
            aeq == std::string_view::npos ? std::string_view() : TrimSp(av.substr(aeq + 1));
        if (key == "expires") {
            const std::int64_t t = ParseCookieDate(val);
            // A date that cannot be read is ignored, so without a Max-Age the cookie lasts for the
            // session.
            if (t >= 0) haveExpires = true, expiresAttr = t;
        } else if (key == "max-age") {
            std::string_view v = val;
            bool negative = !v.empty() && v.front() == '-';
            if (negative) v.remove_prefix(1);
            if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) {
                    return c >= '0' && c <= '9';
                }))
                continue;
            std::int64_t seconds = 0;
            for (char c : v) {
                seconds = seconds * 10 + (c - '0');
                // Capped at 400 days (34560000 seconds) after every digit, so a very long number
                // cannot overflow.
                if (seconds > 400ll * 24 * 3600) seconds = 400ll * 24 * 3600;
            }
            haveMaxAge = true;
            // -1 asks for removal; 0 cannot be used for that, as it marks a session cookie.
            // Max-Age=3600 at time 1000 gives 4600.
            maxAgeExpiry = negative || seconds == 0 ? -1 : now + seconds;
        } else if (key == "domain") {
            std::string d = LowerAscii(val);
            if (!d.empty() && d.front() == '.') d.erase(0, 1);
            while (!d.empty() && d.back() == '.') d.pop_back();
            if (!d.empty()) domainAttr = d;
        } else if (key == "path") {
            if (!val.empty() && val.front() == '/') pathAttr = std::string(val);
        } else if (key == "secure") {
            row.secure = true;
        } else if (key == "httponly") {
            row.httpOnly = true;
        }
    }
    // The last Max-Age wins over any Expires.
    if (haveMaxAge)
        row.expires = maxAgeExpiry;
    else if (haveExpires)
        row.expires = expiresAttr <= now ? -1 : expiresAttr;
    // A Secure cookie is only taken from a secure reply.
    if (row.secure && !u.secure) return false;

    if (!domainAttr.empty()) {
        // If "co.uk" is such a suffix, "shop.co.uk" cannot set a cookie for it, while the host
        // "co.uk" itself gets a host-only cookie.
        if (IsPublicSuffix(domainAttr)) {
            // A public suffix names no one's site: allowed only as the host itself.
            if (domainAttr != u.host) return false;
            domainAttr.clear();
        }
    }
    if (!domainAttr.empty()) {
        if (!CookieDomainMatch(u.host, domainAttr)) return false;
        row.domain = domainAttr;
        row.hostOnly = false;
    } else {
        row.domain = u.host;
        row.hostOnly = true;
    }
    row.path = pathAttr.empty() ? DefaultPath(u.path) : pathAttr;

    // Tested only after the secure and domain checks, so a removal has to pass the same rules as a
    // new cookie.
    if (row.expires == -1) {
        // An expiry in the past removes the cookie.
        Erase(row.domain, row.path, row.name);
        return true;
    }
    Insert(std::move(row));
    return true;
}

std::string CookieStore::CookieHeader(std::string_view url, std::int64_t now) const {
    if (byDomain_.empty()) return {};
    UrlParts u;
    if (!SplitUrl(url, u)) return {};
    std::vector<const CookieRow*> found;
    // The host and each parent domain: as many look-ups as the host has labels.
    std::string_view d = u.host;
    // For "a.example.com" this looks up "a.example.com", "example.com" and "com". A numeric
    // address has no parent domains, so it stops after the first look-up.
    for (;;) {
        if (auto it = byDomain_.find(std::string(d)); it != byDomain_.end()) {
            for (const auto& c : it->second) {
                // Reached through a parent domain, a host-only cookie is left out: it goes back
                // only to the host that set it.
                if (c.hostOnly && c.domain != u.host) continue;
                if (!c.hostOnly && !CookieDomainMatch(u.host, c.domain)) continue;
                if (c.secure && !u.secure) continue;
                // An expired cookie is only skipped, not erased, since this method is const.
                if (c.expires != 0 && c.expires <= now) continue;
                if (!CookiePathMatch(u.path, c.path)) continue;
                // Pointers into the lists are enough, because nothing changes the store before
                // they are used below.
                found.push_back(&c);
            }
        }
        const std::size_t dot = d.find('.');
        if (dot == std::string_view::npos || IsNumericHostAddress(u.host)) break;
        d.remove_prefix(dot + 1);
    }
    // Longer paths first, then the older cookie (RFC 6265 5.4 step 2).
    std::stable_sort(found.begin(), found.end(), [](const CookieRow* a, const CookieRow* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        if (a->created != b->created) return a->created < b->created;
        return a->sequence < b->sequence;
    });
    std::string out;
    for (const CookieRow* c : found) {
        if (!out.empty()) out += "; ";
        out += c->name + "=" + c->value;
    }
    return out;
}

// Copies every row, session cookies and rows that have expired since loading included.
std::vector<CookieRow> CookieStore::All() const {
    std::vector<CookieRow> out;
    for (const auto& [d, list] : byDomain_) out.insert(out.end(), list.begin(), list.end());
    return out;
}

// ---- The shared store -------------------------------------------------------------------------

namespace {

// Holds null until EnableCookieStore puts an opened store in it, and again after the store is
// turned off.
std::unique_ptr<CookieStore>& Shared() {
    static std::unique_ptr<CookieStore> store;
    return store;
}

std::int64_t CookieClock() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// Returns whether the store is on afterwards. Turning it off destroys the store, so pointers taken
// from SharedCookieStore are no longer valid; turning it on again while open keeps the same store.
bool EnableCookieStore(bool on) {
    if (!on) {
        Shared().reset();
        ClientSettings().UseBrowserCookies = false;
        return false;
    }
    if (!Shared()) {
        auto store = std::make_unique<CookieStore>();
        const std::filesystem::path folder = DataFolderPath();
        std::error_code ec;
        // The error code form reports a failure without throwing; the result is not read, since
        // Open decides whether the store can be used.
        std::filesystem::create_directories(folder, ec);
        if (!store->Open((folder / "cookies.sqlite").string())) {
            ClientSettings().UseBrowserCookies = false;
            return false;
        }
        // Shared only once it is open, so a failed Open leaves no store behind.
        Shared() = std::move(store);
    }
    ClientSettings().UseBrowserCookies = true;
    return true;
}

// Registers the hook for later changes of the option, then applies its current value. The options
// must be ready before this is called.
void InstallCookieStoreHook() {
    SetCookieStoreHook([](bool on) { return EnableCookieStore(on); });
    EnableCookieStore(CurrentOptions()->IECookies);
}

bool CookieStoreEnabled() { return Shared() != nullptr && ClientSettings().UseBrowserCookies; }

// Null while the store is off, so callers have to check.
CookieStore* SharedCookieStore() { return Shared().get(); }

std::string CookiesForRequest(const std::string& url) {
    if (!CookieStoreEnabled()) return {};
    return Shared()->CookieHeader(url, CookieClock());
}

void StoreReplyCookies(const std::string& url, const std::string& header) {
    if (!CookieStoreEnabled()) return;
    // Most replies set no cookie: a header without the name anywhere has no line to take.
    if (PosLower("set-cookie:", header) == 0) return;
    std::size_t i = 0;
    while (i < header.size()) {
        std::size_t e = header.find('\n', i);
        std::string_view line(header.data() + i,
                              (e == std::string::npos ? header.size() : e) - i);
        i = e == std::string::npos ? header.size() : e + 1;
        // Needed for lines that end in CR LF: HasControl counts the carriage return as a control
        // character, and SetCookie would refuse the cookie.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > 11 && StartsWithLower(line.substr(0, 11), "set-cookie:"))
            Shared()->SetCookie(url, TrimSp(line.substr(11)), CookieClock());
    }
}

// Takes text in the form of a request's Cookie header: "a=1; b=2" becomes two separate cookies.
// With no Domain or expiry added, they are session cookies for the URL's host alone.
void StoreCookieText(const std::string& url, const std::string& text) {
    if (!CookieStoreEnabled()) return;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t semi = rest.find(';');
        std::string_view pair = TrimSp(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        if (pair.find('=') == std::string_view::npos) continue;
        // Without the Path attribute, DefaultPath would limit the cookie to the folder of this
        // URL.
        Shared()->SetCookie(url, std::string(pair) + "; Path=/", CookieClock());
    }
}

}  // namespace tw
