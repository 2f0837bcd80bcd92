#include "foundation/public_suffix.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>

namespace tw {

namespace {

// The list is loaded once: the system's file when it is there (kept current by the
// distribution), else the list compiled into the library.
const psl_ctx_t* List() {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* l = psl_latest(nullptr);
        return l ? l : psl_builtin();
    }();
    return list;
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
    return psl_is_public_suffix(List(), h.c_str()) != 0;
}

std::string RegistrableDomain(std::string_view host) {
    const std::string h = Lower(host);
    if (h.empty() || h.find('\0') != std::string::npos) return {};
    if (IsNumericHostAddress(h)) return h;
    const char* d = psl_registrable_domain(List(), h.c_str());
    return d ? std::string(d) : std::string();
}

}  // namespace tw
