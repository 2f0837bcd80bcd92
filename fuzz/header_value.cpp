// Fuzz target for the header-value extraction.
//
// Input layout: the name up to the first LF (used in lower case), then the header text. The
// header is copied into an exact-size heap buffer so that AddressSanitizer reports any read
// past it. Every line of the name is walked, as the protocol code does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/strsearch.h"
#include "foundation/textconv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const char* d = reinterpret_cast<const char*>(Data);
    const void* nl = std::memchr(d, '\n', Size);
    const std::size_t nameLen = nl ? static_cast<const char*>(nl) - d : Size;
    const std::string name = tw::LowerAscii(std::string_view(d, nameLen));
    const std::size_t hLen = nl ? Size - nameLen - 1 : 0;
    std::unique_ptr<char[]> buf(new char[hLen ? hLen : 1]);
    if (hLen) std::memcpy(buf.get(), d + nameLen + 1, hLen);
    const std::string_view header(buf.get(), hLen);

    std::string value;
    std::ptrdiff_t pos = 0;
    int lines = 0;
    while (tw::GetHeaderValueAt(header, name, pos, value)) {
        // Each call moves on, the value is one trimmed line.
        if (pos <= 0 || value.find_first_of("\r\n") != std::string::npos) std::abort();
        if (!value.empty() && (static_cast<unsigned char>(value.front()) <= ' ' ||
                               static_cast<unsigned char>(value.back()) <= ' ')) {
            std::abort();
        }
        if (++lines > static_cast<int>(hLen) + 1) std::abort();  // no endless walk
    }
    const std::string first = tw::GetHeaderValue(header, name);
    std::ptrdiff_t p0 = 0;
    if (first != tw::GetHeaderValueAt(header, name, p0)) std::abort();
    return 0;
}
