// Asynchronous host-name resolution with a cache of resolved names.
//
// ResolveHostAsync answers with a posted message: wParam the IPv4 address in network byte
// order as an unsigned 32-bit value (kNoAddress, 0xFFFFFFFF, when the name cannot be
// resolved; read it as static_cast<Ipv4Address>(wParam)), lParam passed back unchanged. One
// resolver thread runs per name being looked up; equal questions asked meanwhile join it.
// Resolved names are cached for 0.1 day (2 hours 24 minutes); failures are not cached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/message.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace tw {

// Names a resolver thread started by ResolveHostAsync; 0 is none.
using ResolverId = std::uint64_t;

// Starts or joins a look-up of `host` for `window`; the answer is always message `message`
// posted to `window`. A question for the same host with the same window, message and lParam
// already waiting is not asked twice (one answer). A waiting question of the same window,
// message and lParam for another host is withdrawn: only the newer one is answered. Dotted
// IPv4 literals and fresh cache entries are answered at once (posted, no thread). Returns the
// id of the resolver thread when it started one, else 0.
ResolverId ResolveHostAsync(WindowHandle window, MsgId message, const std::string& host,
                            LParam lParam);

// The address at once when host is a dotted IPv4 literal or has a fresh cache entry, else
// kNoAddress; a stale entry is removed. Never waits for the network.
Ipv4Address LookupHostCached(const std::string& host);

// Withdraws every question of `window`: answers not yet delivered (waiting for a resolver, or
// already posted and still queued) are dropped, so that a late answer never reaches a later
// transfer of the same window. The resolver threads run on (the system resolver cannot be
// interrupted) and still fill the cache.
void CancelHostRequests(WindowHandle window);

// Number of resolver threads still running.
int RunningResolverCount();

// The resolver thread: looks up one host name, caches the result and answers every question
// waiting for that name, then frees itself.
class GetHostThread : public Thread {
public:
    GetHostThread(std::string host, ResolverId id) : host_(std::move(host)), id_(id) {}
    ResolverId id() const { return id_; }

protected:
    void Execute() override;

private:
    std::string host_;
    ResolverId id_;
};

// Hooks for tests: replace the system resolver (an empty function restores it), empty the
// cache, make an entry look older, count the waiting questions.
namespace dns_testing {
void SetResolver(std::function<Ipv4Address(const std::string&)> resolver);
void ClearCache();
bool AgeCacheEntry(const std::string& host, double seconds);
int PendingRequestCount();
}  // namespace dns_testing

}  // namespace tw
