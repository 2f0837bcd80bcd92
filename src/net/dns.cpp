#include "net/dns.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

// A cache entry is fresh for 0.1 day.
constexpr auto kCacheLifetime = std::chrono::seconds(8640);

// Set to false when the question is withdrawn; the answer is then dropped, also when it is
// already queued for the window.
using Token = std::shared_ptr<std::atomic<bool>>;

struct Request {
    WindowHandle window;
    MsgId message;
    std::string host;
    LParam lParam;
    Token token;
};

struct IssuedToken {  // every question not yet answered or still on its way
    WindowHandle window;
    MsgId message;
    LParam lParam;
    std::weak_ptr<std::atomic<bool>> token;
};

struct CacheEntry {
    std::string host;
    Ipv4Address address;
    Clock::time_point resolvedAt;
};

// The module state: the cache and the waiting questions under one lock. Never destroyed, so
// that resolver threads still running at exit find it intact.
struct DnsState {
    std::mutex mutex;
    std::vector<CacheEntry> cache;
    std::vector<Request> pending;
    std::vector<IssuedToken> issued;
    std::function<Ipv4Address(const std::string&)> resolver;
    int running = 0;
    ResolverId nextId = 1;
};

DnsState& State() {
    static DnsState* s = new DnsState;
    return *s;
}

void Answer(WindowHandle window, MsgId message, Ipv4Address address, LParam lParam,
            const Token& token) {
    PostMessageIf(window, message, static_cast<WParam>(address), lParam,
                  [token] { return token->load(); });
}

// Withdraws every earlier question of the same window, message and lParam (waiting or
// already answered and queued) and records the token of the new one; with the lock held.
Token NewTokenLocked(DnsState& s, WindowHandle window, MsgId message, LParam lParam) {
    auto& v = s.issued;
    v.erase(
        std::remove_if(v.begin(), v.end(),
                       [&](const IssuedToken& t) {
                           auto live = t.token.lock();
                           if (!live) return true;
                           if (t.window == window && t.message == message && t.lParam == lParam) {
                               live->store(false);
                               return true;
                           }
                           return false;
                       }),
        v.end());
    auto token = std::make_shared<std::atomic<bool>>(true);
    v.push_back({window, message, lParam, token});
    return token;
}

}  // namespace

Ipv4Address LookupHostCached(const std::string& host) {
    Ipv4Address literal = ParseIpv4(host);
    if (literal != kNoAddress) return literal;
    DnsState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = std::find_if(s.cache.begin(), s.cache.end(),
                           [&](const CacheEntry& e) { return e.host == host; });
    if (it == s.cache.end()) return kNoAddress;
    if (Clock::now() - it->resolvedAt <= kCacheLifetime) return it->address;
    s.cache.erase(it);
    return kNoAddress;
}

ResolverId ResolveHostAsync(WindowHandle window, MsgId message, const std::string& host,
                            LParam lParam) {
    DnsState& s = State();
    Token token;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        bool sameHost = false;
        for (auto it = s.pending.begin(); it != s.pending.end();) {
            bool sameAsker = it->window == window && it->message == message && it->lParam == lParam;
            if (sameAsker && it->host == host) return 0;  // the awaited answer serves
            if (it->host == host) sameHost = true;
            if (sameAsker) {
                it->token->store(false);  // a newer question replaces the older one
                it = s.pending.erase(it);
            } else {
                ++it;
            }
        }
        token = NewTokenLocked(s, window, message, lParam);
        if (sameHost) {  // a look-up runs already: it answers this question too
            s.pending.push_back({window, message, host, lParam, token});
            return 0;
        }
    }
    Ipv4Address known = LookupHostCached(host);
    if (known != kNoAddress) {
        Answer(window, message, known, lParam, token);
        return 0;
    }
    ResolverId id;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Another look-up of this name may have started or ended meanwhile.
        auto fresh = std::find_if(s.cache.begin(), s.cache.end(), [&](const CacheEntry& e) {
            return e.host == host && Clock::now() - e.resolvedAt <= kCacheLifetime;
        });
        if (fresh != s.cache.end()) {
            Answer(window, message, fresh->address, lParam, token);
            return 0;
        }
        bool sameHost = std::any_of(s.pending.begin(), s.pending.end(),
                                    [&](const Request& r) { return r.host == host; });
        s.pending.push_back({window, message, host, lParam, token});
        if (sameHost) return 0;
        id = s.nextId++;
        ++s.running;
    }
    auto* thread = new GetHostThread(host, id);
    thread->SetFreeOnTerminate(true);
    if (!thread->Start()) {
        delete thread;
        std::lock_guard<std::mutex> lock(s.mutex);
        --s.running;
        for (auto it = s.pending.begin(); it != s.pending.end();) {
            if (it->host == host) {
                Answer(it->window, it->message, kNoAddress, it->lParam, it->token);
                it = s.pending.erase(it);
            } else {
                ++it;
            }
        }
        return 0;
    }
    return id;
}

void GetHostThread::Execute() {
    DnsState& s = State();
    std::function<Ipv4Address(const std::string&)> resolver;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        resolver = s.resolver;
    }
    Ipv4Address address = resolver ? resolver(host_) : ResolveHostBlocking(host_);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (address != kNoAddress) {
        s.cache.erase(std::remove_if(s.cache.begin(), s.cache.end(),
                                     [&](const CacheEntry& e) { return e.host == host_; }),
                      s.cache.end());
        s.cache.push_back({host_, address, Clock::now()});
    }
    for (auto it = s.pending.begin(); it != s.pending.end();) {
        if (it->host == host_) {
            Answer(it->window, it->message, address, it->lParam, it->token);
            it = s.pending.erase(it);
        } else {
            ++it;
        }
    }
    --s.running;
}

void CancelHostRequests(WindowHandle window) {
    DnsState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pending.erase(std::remove_if(s.pending.begin(), s.pending.end(),
                                   [&](const Request& r) { return r.window == window; }),
                    s.pending.end());
    auto& v = s.issued;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const IssuedToken& t) {
                               auto live = t.token.lock();
                               if (!live) return true;
                               if (t.window != window) return false;
                               live->store(false);
                               return true;
                           }),
            v.end());
}

int RunningResolverCount() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().running;
}

namespace dns_testing {

void SetResolver(std::function<Ipv4Address(const std::string&)> resolver) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().resolver = std::move(resolver);
}

void ClearCache() {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().cache.clear();
}

bool AgeCacheEntry(const std::string& host, double seconds) {
    std::lock_guard<std::mutex> lock(State().mutex);
    for (auto& e : State().cache) {
        if (e.host == host) {
            e.resolvedAt -=
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            return true;
        }
    }
    return false;
}

int PendingRequestCount() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return static_cast<int>(State().pending.size());
}

}  // namespace dns_testing

}  // namespace tw
