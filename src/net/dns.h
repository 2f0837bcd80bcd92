// Asynchronous host-name resolution with a cache of resolved names.
//
// ResolveHostAsync answers with a posted message: wParam the first IPv4 address of the answer
// in network byte order as an unsigned 32-bit value (kNoAddress, 0xFFFFFFFF, when the name has
// none; read it as static_cast<Ipv4Address>(wParam)), lParam passed back unchanged. Every
// address of the answer, IPv4 and IPv6, is then at hand through LookupHostAddresses (a name
// with IPv6 addresses only is answered with kNoAddress in wParam and its addresses there).
//
// Look-ups run on a bounded pool of resolver threads (kMaxResolverThreads, started as needed
// and ended when idle); names waiting for a free thread queue in the order asked. Equal
// questions asked meanwhile join the look-up under way. Resolved names are cached for 0.1 day
// (2 hours 24 minutes) in a hash map of at most kMaxCachedNames names (the oldest go first);
// failures are not cached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/message.h"
#include "platform/socket.h"
#include "platform/thread.h"  // kept for callers that reach threads through this header

namespace tw {

// Names a look-up started by ResolveHostAsync; 0 is none.
using ResolverId = std::uint64_t;

inline constexpr int kMaxResolverThreads = 16;
inline constexpr std::size_t kMaxCachedNames = 65536;

// Starts or joins a look-up of `host` for `window`; the answer is always message `message`
// posted to `window`. A question for the same host with the same window, message and lParam
// already waiting is not asked twice (one answer). A waiting question of the same window,
// message and lParam for another host is withdrawn: only the newer one is answered. Dotted
// IPv4 and IPv6 literals ("::1", "[::1]") and fresh cache entries are answered at once (posted,
// no look-up). Returns the id of the look-up when it started one, else 0.
ResolverId ResolveHostAsync(WindowHandle window, MsgId message, const std::string& host,
                            LParam lParam);

// The address at once when host is a dotted IPv4 literal or has a fresh cache entry, else
// kNoAddress; a stale entry is removed. Never waits for the network.
Ipv4Address LookupHostCached(const std::string& host);

// Every address of host at once (IPv4 and IPv6, in the order the system resolver preferred):
// the address itself for a literal ("10.0.0.1", "::1", "[::1]"), a fresh cache entry's list,
// else nothing (false and an empty list). Never waits for the network. After an answer of
// ResolveHostAsync arrives, this gives its addresses.
bool LookupHostAddresses(const std::string& host, std::vector<IpAddress>& addresses);

// Withdraws every question of `window`: answers not yet delivered (waiting for a resolver, or
// already posted and still queued) are dropped, so that a late answer never reaches a later
// transfer of the same window. The resolver threads run on (the system resolver cannot be
// interrupted) and still fill the cache.
void CancelHostRequests(WindowHandle window);

// Number of look-ups not yet finished (waiting for a resolver thread or running on one).
int RunningResolverCount();

// Hooks for tests: replace the system resolver (an empty function restores it), empty the
// cache, make an entry look older, count the waiting questions and the pool's threads.
namespace dns_testing {
void SetResolver(std::function<Ipv4Address(const std::string&)> resolver);
void SetAddressResolver(std::function<std::vector<IpAddress>(const std::string&)> resolver);
int ResolverThreadCount();
int PeakResolverThreadCount();
void ClearCache();
bool AgeCacheEntry(const std::string& host, double seconds);
int PendingRequestCount();
}  // namespace dns_testing

}  // namespace tw
