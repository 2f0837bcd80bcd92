// The one hello packet a PNM client sends after connecting: a fixed 384-byte block of
// tagged fields (client challenge, codec list, time stamp, client identifiers) followed by the
// stream's path. Two variants exist; the second is tried when a server does not deliver.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

inline constexpr std::size_t kPnmHelloFixedSize = 384;

enum class PnmHelloVariant { First, Second };

// The hello packet for `path` (the URL's path without its leading "/") on the given date.
// Empty when the path does not fit its u16 length field.
std::string BuildPnmHello(std::string_view path, PnmHelloVariant variant, int day, int month, int year);

}  // namespace tw
