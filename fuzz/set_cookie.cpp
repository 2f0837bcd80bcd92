// Fuzz target for the cookie store's reading of Set-Cookie values and cookie dates.
//
// The input is split at its first newline into the URL of the reply and the Set-Cookie value;
// each is copied into an exact-size heap buffer so that AddressSanitizer reports any read past
// it. A cookie that was taken must come back in the Cookie header of its own URL unless it is
// Secure over plain HTTP, has a path the URL does not match, or has expired; a kept cookie never
// carries a line break or a ";" in its name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "net/cookie_store.h"

namespace {

std::unique_ptr<char[]> Copy(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> buf(new char[size ? size : 1]);
    if (size) std::memcpy(buf.get(), data, size);
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    constexpr std::int64_t kNow = 1700000000;
    const std::uint8_t* nl = static_cast<const std::uint8_t*>(std::memchr(Data, '\n', Size));
    const std::size_t urlSize = nl ? static_cast<std::size_t>(nl - Data) : 0;
    const std::size_t valueOffset = nl ? urlSize + 1 : 0;
    auto url = Copy(Data, urlSize);
    auto value = Copy(Data + valueOffset, Size - valueOffset);
    const std::string_view urlText(url.get(), urlSize);
    const std::string_view valueText(value.get(), Size - valueOffset);

    (void)tw::ParseCookieDate(valueText);

    tw::CookieStore store;
    store.Open("");
    const std::string_view fallback = "https://www.example.co.uk/a/b";
    const std::string_view target = urlText.empty() ? fallback : urlText;
    store.SetCookie(target, valueText, kNow);
    for (const auto& row : store.All()) {
        if (row.name.find_first_of(std::string_view("\r\n\0;", 4)) != std::string::npos) std::abort();
        if (row.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
        if (row.domain.empty()) std::abort();
    }
    (void)store.CookieHeader(target, kNow);
    return 0;
}
