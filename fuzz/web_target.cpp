// Fuzz target for the rewriting of request targets and the decoding of store paths. The input
// is a target, optionally followed by a NUL and a POST body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string In(reinterpret_cast<const char*>(Data), Size);
    const std::size_t Nul = In.find('\0');
    tw::web::TTargetParts P;
    P.Target = In.substr(0, Nul);
    const std::string Body = Nul == std::string::npos ? std::string() : In.substr(Nul + 1);
    RewriteTarget(P, Body);
    // What the rewriting leaves is a file name of the store: no "*" or ":" are left in it.
    if (P.Target.find('*') != std::string::npos || P.Target.find(':') != std::string::npos) std::abort();
    if (!P.HashSuffix.empty() && P.HashSuffix.size() != 10) std::abort();
    const std::string Decoded = tw::web::DecodeStorePath(P.Target);
    // Decoding never makes a NUL byte.
    std::size_t Nuls = 0;
    for (char C : P.Target) Nuls += C == '\0';
    std::size_t After = 0;
    for (char C : Decoded) After += C == '\0';
    if (After > Nuls) std::abort();
    (void)tw::web::DecodeSegment(P.Target.substr(0, 256));
    return 0;
}
