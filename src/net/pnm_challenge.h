// The PNM client's answer to the server's 64-byte challenge.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

inline constexpr std::size_t kPnmChallengeAnswerSize = 32;

// The 32 lower-case hexadecimal digits that answer `challenge`: the MD5 digest of the key prefix,
// the last 32 challenge bytes and 16 zero bytes XORed with the key table, and 8 zero bytes. A
// challenge shorter than 32 bytes counts as padded with zero bytes in front.
std::string PnmChallengeResponse(std::string_view challenge);

// The 35 bytes the client sends back: 0x23, 0x00, 0x20 and the answer.
std::string PnmChallengeReply(std::string_view challenge);

}  // namespace tw
