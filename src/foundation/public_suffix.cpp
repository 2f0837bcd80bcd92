#include "foundation/public_suffix.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/host_name_libraries.h"

namespace tw {

namespace {

// The library (opened on first use) and its list, loaded once per loaded library: the system's
// file when it is there (kept current by the distribution), else the list compiled into the
// library. Null entry points when the library cannot be opened. Asked for every found link a
// start-domain filter judges: after the first call it is one atomic read, no lock.
struct LoadedList {
    const PslApi* api = nullptr;
    const psl_ctx_t* list = nullptr;
    const LoadedList* before = nullptr;  // the list of a library loaded earlier, kept too
};

LoadedList List() {
    const PslApi* api = Psl();
    if (!api) return {};
    // Kept for good, never destroyed: a thread may still read a list while the process ends
    // (and one loaded before a test loaded the library again).
    static std::atomic<const LoadedList*> current{nullptr};
    if (const LoadedList* c = current.load(std::memory_order_acquire); c && c->api == api) return *c;
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    const LoadedList* c = current.load(std::memory_order_acquire);
    if (!c || c->api != api) {
        const psl_ctx_t* l = api->latest(nullptr);
        c = new LoadedList{api, l ? l : api->builtin(), c};
        current.store(c, std::memory_order_release);
    }
    return *c;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
    // A trailing dot names the same host.
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

bool IsNumericHostAddress(std::string_view host) {
    std::string h(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h.empty() || h.find('\0') != std::string::npos) return false;
    unsigned char buf[16];
    return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

bool IsPublicSuffix(std::string_view host) {
    const std::string h = Lower(host);
    if (h.empty() || h.find('\0') != std::string::npos) return false;
    if (IsNumericHostAddress(h)) return false;
    const LoadedList l = List();
    // Without the list every name counts as a suffix: nothing is widened to a domain that
    // might be one (a cookie for it, a filter reaching its other hosts).
    if (!l.api || !l.list) return true;
    return l.api->is_public_suffix(l.list, h.c_str()) != 0;
}

std::string RegistrableDomain(std::string_view host) {
    const std::string h = Lower(host);
    if (h.empty() || h.find('\0') != std::string::npos) return {};
    if (IsNumericHostAddress(h)) return h;
    const LoadedList l = List();
    if (!l.api || !l.list) return {};  // unknown, as for a name the list does not know
    const char* d = l.api->registrable_domain(l.list, h.c_str());
    return d ? std::string(d) : std::string();
}

}  // namespace tw
