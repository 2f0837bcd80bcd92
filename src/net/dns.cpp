#include "net/dns.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

// A cache entry is fresh for 0.1 day.
constexpr auto kCacheLifetime = std::chrono::seconds(8640);
// A resolver thread with nothing to do for this long ends.
constexpr auto kIdleLifetime = std::chrono::seconds(5);

// Set to false when the question is withdrawn; the answer is then dropped, also when it is
// already queued for the window.
using Token = std::shared_ptr<std::atomic<bool>>;

// Who asked: the window, the message and the parameter. One waiting question per asker.
struct Asker {
    WindowHandle window;
    MsgId message;
    LParam lParam;
    friend bool operator==(const Asker&, const Asker&) = default;
};

struct AskerHash {
    std::size_t operator()(const Asker& A) const noexcept {
        std::size_t h = std::hash<std::uintptr_t>()(A.window);
        h = h * 1000003u ^ std::hash<std::uint32_t>()(A.message);
        return h * 1000003u ^ std::hash<std::intptr_t>()(A.lParam);
    }
};

struct Request {
    Asker asker;
    Token token;
};

struct CacheEntry {
    std::vector<IpAddress> addresses;
    Clock::time_point resolvedAt;
};

// The module state under one lock. Never destroyed, so that resolver threads still running at
// exit find it intact.
struct DnsState {
    std::mutex mutex;
    std::condition_variable work;
    std::unordered_map<std::string, CacheEntry> cache;
    // Cache names in the order they were stored, for the size bound (an entry stored again
    // appears twice; the older mention is skipped when its time no longer matches).
    std::deque<std::pair<std::string, Clock::time_point>> cacheOrder;
    // Questions waiting for a look-up, by host (in the order asked), and the host each asker
    // waits for.
    std::unordered_map<std::string, std::vector<Request>> pending;
    std::unordered_map<Asker, std::string, AskerHash> waitingFor;
    std::size_t pendingCount = 0;
    // The token of every question not yet answered or still on its way, by asker.
    std::unordered_map<Asker, std::weak_ptr<std::atomic<bool>>, AskerHash> issued;
    std::deque<std::string> queue;  // hosts waiting for a resolver thread
    std::function<Ipv4Address(const std::string&)> resolver;
    std::function<std::vector<IpAddress>(const std::string&)> addressResolver;
    int running = 0;  // look-ups queued or under way
    int threads = 0;
    int idleThreads = 0;
    int peakThreads = 0;
    ResolverId nextId = 1;
};

DnsState& State() {
    static DnsState* s = new DnsState;
    return *s;
}

Ipv4Address FirstIpv4(const std::vector<IpAddress>& Addresses) {
    for (const IpAddress& a : Addresses)
        if (a.family == AddressFamily::IPv4) return a.ToIpv4();
    return kNoAddress;
}

void Answer(const Asker& A, Ipv4Address address, const Token& token) {
    PostMessageIf(A.window, A.message, static_cast<WParam>(address), A.lParam,
                  [token] { return token->load(); });
}

// Withdraws the earlier question of the same asker (waiting or already answered and queued)
// and records the token of the new one; with the lock held.
Token NewTokenLocked(DnsState& s, const Asker& A) {
    auto it = s.issued.find(A);
    if (it != s.issued.end()) {
        if (auto live = it->second.lock()) live->store(false);
        s.issued.erase(it);
    }
    // Now and then forget the tokens whose answers were delivered.
    if (s.issued.size() > 1024 && s.issued.size() % 1024 == 0) {
        for (auto i = s.issued.begin(); i != s.issued.end();)
            i = i->second.expired() ? s.issued.erase(i) : std::next(i);
    }
    auto token = std::make_shared<std::atomic<bool>>(true);
    s.issued.emplace(A, token);
    return token;
}

// Removes the waiting question of asker A (for whatever host); with the lock held.
void RemovePendingLocked(DnsState& s, const Asker& A) {
    auto w = s.waitingFor.find(A);
    if (w == s.waitingFor.end()) return;
    auto p = s.pending.find(w->second);
    if (p != s.pending.end()) {
        auto& v = p->second;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it->asker == A) {
                it->token->store(false);
                v.erase(it);
                --s.pendingCount;
                break;
            }
        }
        // The host stays in `pending` (maybe with no question) while its look-up runs.
    }
    s.waitingFor.erase(w);
}

// A fresh cache entry of host, or null (a stale one is removed); with the lock held.
const CacheEntry* FreshLocked(DnsState& s, const std::string& host) {
    auto it = s.cache.find(host);
    if (it == s.cache.end()) return nullptr;
    if (Clock::now() - it->second.resolvedAt <= kCacheLifetime) return &it->second;
    s.cache.erase(it);
    return nullptr;
}

void StoreLocked(DnsState& s, const std::string& host, std::vector<IpAddress> addresses) {
    Clock::time_point now = Clock::now();
    s.cache[host] = CacheEntry{std::move(addresses), now};
    s.cacheOrder.emplace_back(host, now);
    while (s.cache.size() > kMaxCachedNames && !s.cacheOrder.empty()) {
        auto [name, at] = std::move(s.cacheOrder.front());
        s.cacheOrder.pop_front();
        auto it = s.cache.find(name);
        if (it != s.cache.end() && it->second.resolvedAt == at) s.cache.erase(it);
    }
    // Mentions of names stored again or removed pile up only as fast as names are stored.
    if (s.cacheOrder.size() > 2 * kMaxCachedNames + 16) {
        std::deque<std::pair<std::string, Clock::time_point>> kept;
        for (auto& e : s.cacheOrder) {
            auto it = s.cache.find(e.first);
            if (it != s.cache.end() && it->second.resolvedAt == e.second) kept.push_back(e);
        }
        s.cacheOrder.swap(kept);
    }
}

std::vector<IpAddress> Resolve(const std::string& host) {
    DnsState& s = State();
    std::function<Ipv4Address(const std::string&)> resolver;
    std::function<std::vector<IpAddress>(const std::string&)> addressResolver;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        resolver = s.resolver;
        addressResolver = s.addressResolver;
    }
    if (addressResolver) return addressResolver(host);
    if (resolver) {
        Ipv4Address a = resolver(host);
        if (a == kNoAddress) return {};
        return {IpAddress::FromIpv4(a)};
    }
    return ResolveHostAddressesBlocking(host);
}

// One resolver thread: takes hosts from the queue until it has been idle for a while.
void ResolverLoop() {
    DnsState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        if (s.queue.empty()) {
            ++s.idleThreads;
            bool woke =
                s.work.wait_for(lock, kIdleLifetime, [&] { return !s.queue.empty(); });
            --s.idleThreads;
            if (!woke) break;
        }
        std::string host = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        std::vector<IpAddress> addresses = Resolve(host);
        lock.lock();
        Ipv4Address first = FirstIpv4(addresses);
        if (!addresses.empty()) StoreLocked(s, host, std::move(addresses));
        auto p = s.pending.find(host);
        if (p != s.pending.end()) {
            for (const Request& r : p->second) {
                Answer(r.asker, first, r.token);
                s.waitingFor.erase(r.asker);
                --s.pendingCount;
            }
            s.pending.erase(p);
        }
        --s.running;
    }
    --s.threads;
}

// Queues a look-up of host and wakes or starts a resolver thread; with the lock held.
void StartLookupLocked(DnsState& s, const std::string& host) {
    s.queue.push_back(host);
    ++s.running;
    if (s.idleThreads >= int(s.queue.size())) {
        s.work.notify_one();
        return;
    }
    if (s.threads >= kMaxResolverThreads) return;  // a busy thread takes it next
    try {
        std::thread(ResolverLoop).detach();
        ++s.threads;
        s.peakThreads = std::max(s.peakThreads, s.threads);
    } catch (const std::system_error&) {
        // No thread to be had: a running one takes the host; with none at all it is answered
        // as not found rather than never.
        if (s.threads == 0) {
            s.queue.pop_back();
            --s.running;
            auto p = s.pending.find(host);
            if (p != s.pending.end()) {
                for (const Request& r : p->second) {
                    Answer(r.asker, kNoAddress, r.token);
                    s.waitingFor.erase(r.asker);
                    --s.pendingCount;
                }
                s.pending.erase(p);
            }
        }
    }
}

// The name without the brackets of an IPv6 literal in a URL host.
bool LiteralAddress(const std::string& host, IpAddress& out) {
    out = ParseIpAddress(host);
    return out.Valid();
}

}  // namespace

Ipv4Address LookupHostCached(const std::string& host) {
    Ipv4Address literal = ParseIpv4(host);
    if (literal != kNoAddress) return literal;
    DnsState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    const CacheEntry* e = FreshLocked(s, host);
    return e ? FirstIpv4(e->addresses) : kNoAddress;
}

bool LookupHostAddresses(const std::string& host, std::vector<IpAddress>& addresses) {
    addresses.clear();
    IpAddress literal;
    if (LiteralAddress(host, literal)) {
        addresses.push_back(literal);
        return true;
    }
    DnsState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    const CacheEntry* e = FreshLocked(s, host);
    if (!e) return false;
    addresses = e->addresses;
    return !addresses.empty();
}

ResolverId ResolveHostAsync(WindowHandle window, MsgId message, const std::string& host,
                            LParam lParam) {
    DnsState& s = State();
    const Asker asker{window, message, lParam};
    std::lock_guard<std::mutex> lock(s.mutex);
    auto w = s.waitingFor.find(asker);
    if (w != s.waitingFor.end() && w->second == host) return 0;  // the awaited answer serves
    RemovePendingLocked(s, asker);  // a newer question replaces the older one
    Token token = NewTokenLocked(s, asker);
    IpAddress literal;
    if (LiteralAddress(host, literal)) {
        Answer(asker, literal.ToIpv4(), token);
        return 0;
    }
    auto p = s.pending.find(host);
    if (p != s.pending.end()) {  // a look-up runs already: it answers this question too
        p->second.push_back({asker, token});
        s.waitingFor.emplace(asker, host);
        ++s.pendingCount;
        return 0;
    }
    if (const CacheEntry* e = FreshLocked(s, host)) {
        Answer(asker, FirstIpv4(e->addresses), token);
        return 0;
    }
    s.pending[host].push_back({asker, token});
    s.waitingFor.emplace(asker, host);
    ++s.pendingCount;
    ResolverId id = s.nextId++;
    StartLookupLocked(s, host);
    return id;
}

void CancelHostRequests(WindowHandle window) {
    DnsState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.issued.begin(); it != s.issued.end();) {
        if (it->first.window != window) {
            ++it;
            continue;
        }
        if (auto live = it->second.lock()) live->store(false);
        RemovePendingLocked(s, it->first);
        it = s.issued.erase(it);
    }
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

void SetAddressResolver(std::function<std::vector<IpAddress>(const std::string&)> resolver) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().addressResolver = std::move(resolver);
}

int ResolverThreadCount() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().threads;
}

int PeakResolverThreadCount() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().peakThreads;
}

void ClearCache() {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().cache.clear();
    State().cacheOrder.clear();
}

bool AgeCacheEntry(const std::string& host, double seconds) {
    std::lock_guard<std::mutex> lock(State().mutex);
    auto it = State().cache.find(host);
    if (it == State().cache.end()) return false;
    it->second.resolvedAt -=
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return true;
}

int PendingRequestCount() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return static_cast<int>(State().pendingCount);
}

}  // namespace dns_testing

}  // namespace tw
