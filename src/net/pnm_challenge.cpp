#include "net/pnm_challenge.h"

#include <cstdint>

#include "net/pnm_constants.h"
#include "platform/digest.h"

namespace tw {

namespace {

constexpr std::size_t kUsedChallengeBytes = 32;
constexpr std::size_t kTrailingZeros = 8;

}  // namespace

std::string PnmChallengeResponse(std::string_view challenge) {
    std::string block(kPnmChallengeTableSize, '\0');
    const std::string_view used = challenge.size() > kUsedChallengeBytes
                                      ? challenge.substr(challenge.size() - kUsedChallengeBytes)
                                      : challenge;
    block.replace(kUsedChallengeBytes - used.size(), used.size(), used);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(static_cast<std::uint8_t>(block[i]) ^ kPnmChallengeTable[i]);
    std::string message(reinterpret_cast<const char*>(kPnmChallengePrefix),
                        kPnmChallengePrefixSize);
    message += block;
    message.append(kTrailingZeros, '\0');
    return DigestToHex(Md5Digest(message));
}

std::string PnmChallengeReply(std::string_view challenge) {
    return std::string("\x23\x00\x20", 3) + PnmChallengeResponse(challenge);
}

}  // namespace tw
