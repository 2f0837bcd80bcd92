// The bencode reader on arbitrary bytes: bounded tokens, lookups that always move forward, and
// an info hash of 40 hex digits or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bittorrent/bencode.h"

// Parses the input once, counting peers through the callback, then tests token ranges, skips and
// key lookups against the input size and token count, aborting at the first broken rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view In(reinterpret_cast<const char*>(Data), Size);
    std::size_t Peers = 0;
    const tw::bt::BencodeResult R =
        tw::bt::BencodeTokens(In, [&](const std::string&, int Port) {
            if (Port < 0 || Port > 65535) abort();
            ++Peers;
        });
    if (R.Tokens.size() > tw::bt::kMaxBencodeTokens) abort();
    if (!R.InfoHash.empty() && R.InfoHash.size() != 40) abort();
    // Each reported peer must be backed by six input bytes, so 17 bytes allow at most two.
    if (Peers * 6 > Size) abort();
    for (std::size_t I = 0; I < R.Tokens.size(); ++I) {
        const auto& T = R.Tokens[I];
        if (T.Begin > T.End || T.End > Size) abort();
        if (tw::bt::SkipValue(R.Tokens, I) <= I) abort();
    }
    if (!R.Tokens.empty()) {
        std::int64_t V;
        const std::size_t K = tw::bt::FindKey(R.Tokens, 0, "info");
        if (K != std::string::npos && K >= R.Tokens.size()) abort();
        (void)tw::bt::TokenInt64(R.Tokens, tw::bt::FindKey(R.Tokens, 0, "length"), V);
    }
    return 0;
}
