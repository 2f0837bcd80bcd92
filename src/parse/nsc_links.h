// Stream addresses of Windows Media station files (".nsc"): the "unicast url=" entries hold the
// address as a 16-bit text in the program's alternative base64.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Low and Cased: the file lower-cased and in its own case (same length). The decoded addresses
// in file order.
std::vector<std::string> FindNscAddresses(std::string_view Low, std::string_view Cased);
// The decoding of one encoded value (empty when it gives nothing).
std::string DecodeNscAddress(std::string_view Encoded);

inline constexpr std::size_t kMinNscValue = 10;     // shorter values are not addresses
inline constexpr std::size_t kMaxNscValue = 16384;  // longer values are cut

}  // namespace tw
