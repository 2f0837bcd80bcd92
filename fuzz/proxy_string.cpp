// Proxy texts and proxy environments: a proxy text read for its HTTP and FTP proxies, and the
// environment's values for the proxy of a URL, all from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/shell/proxy_offer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    tw::TDetectedProxy Http, Ftp;
    tw::DetectSystemProxy(Text, Http, Ftp);
    if (Http.Kind < 0 || Http.Kind > 2 || Ftp.Kind < 0 || Ftp.Kind > 2) __builtin_trap();
    // The input split into the environment's values at NUL bytes: http_proxy, no_proxy, a URL.
    std::string Parts[3];
    std::size_t P = 0;
    for (char C : Text) {
        if (C == '\0' && P < 2) ++P;
        else Parts[P] += C;
    }
    const tw::TEnvironment Env = [&Parts](const char* Name) {
        const std::string N(Name);
        if (N == "http_proxy" || N == "https_proxy" || N == "ftp_proxy") return Parts[0];
        if (N == "no_proxy") return Parts[1];
        return std::string();
    };
    const std::string R = tw::ProxyForUrl(Parts[2], Env);
    // "direct://", the proxy as named, or no answer (a no_proxy entry of blanks only).
    if (R != "direct://" && R != Parts[0] && !R.empty()) __builtin_trap();
    (void)tw::SystemProxyText(Env);
    return 0;
}
