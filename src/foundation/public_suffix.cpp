#include "foundation/public_suffix.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/host_name_libraries.h"

namespace tw {

namespace {

// The library (opened on first use) and its list, loaded once per loaded library: the system's
// file when it is there (kept current by the distribution), else the list compiled into the
// library. Null entry points when the library cannot be opened.
std::pair<const PslApi*, const psl_ctx_t*> List() {
    const PslApi* api = Psl();
    if (!api) return {nullptr, nullptr};
    static std::mutex lock;
    // Kept for good, never destroyed: a thread may still read a list while the process ends.
    static auto* const lists = new std::vector<std::pair<const PslApi*, const psl_ctx_t*>>;
    std::lock_guard<std::mutex> hold(lock);
    if (lists->empty() || lists->back().first != api) {
        const psl_ctx_t* l = api->latest(nullptr);
        lists->emplace_back(api, l ? l : api->builtin());
    }
    return lists->back();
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
    const auto [api, list] = List();
    // Without the list every name counts as a suffix: nothing is widened to a domain that
    // might be one (a cookie for it, a filter reaching its other hosts).
    if (!api || !list) return true;
    return api->is_public_suffix(list, h.c_str()) != 0;
}

std::string RegistrableDomain(std::string_view host) {
    const std::string h = Lower(host);
    if (h.empty() || h.find('\0') != std::string::npos) return {};
    if (IsNumericHostAddress(h)) return h;
    const auto [api, list] = List();
    if (!api || !list) return {};  // unknown, as for a name the list does not know
    const char* d = api->registrable_domain(list, h.c_str());
    return d ? std::string(d) : std::string();
}

}  // namespace tw
