// Pause texts ("delay=" option lines, the options dialog, automation) and debug log texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/debug_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::int32_t upper = -1, lower = -1;
    bool zero = false;
    tw::ParseDelayRange(text, upper, lower, zero);
    if (upper < 0 || lower < 0) __builtin_trap();
    // The formatted text reads back as the same setting.
    std::string formatted = tw::FormatDelayRange(upper, lower, zero);
    tw::DelayRange back = tw::ParseDelayRange(formatted);
    if (back.Upper != upper || back.Lower != lower) __builtin_trap();
    if ((lower > 0 || zero) != (back.Lower > 0 || back.ZeroLower)) __builtin_trap();
    tw::DelayRange d{upper, lower, zero};
    std::int32_t pause = tw::RandomPauseFor(d);
    if (pause < 0) __builtin_trap();

    std::string stripped = tw::StripUrlCredentials(text);
    if (stripped.size() > text.size()) __builtin_trap();
    return 0;
}
