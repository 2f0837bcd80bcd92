// Fuzz target for the HTTP date reader.
//
// The text is copied into an exact-size heap buffer so that AddressSanitizer reports any read
// past it. A date that was read is written back in the HTTP form and must read as the same
// value (years from 100 on; shorter years go through the two-digit window).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/datetime.h"
#include "foundation/http_date.h"
#include "foundation/web_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::unique_ptr<char[]> buf(new char[Size ? Size : 1]);
    if (Size) std::memcpy(buf.get(), Data, Size);
    const std::string_view text(buf.get(), Size);

    const tw::TDateTime value = tw::ParseHttpDate(text);
    if (value == 0) return 0;
    const tw::DateTimeParts p = tw::DecodeDateTime(value);
    if (p.millisecond != 0) std::abort();  // whole seconds only
    if (p.year >= 100) {
        const std::string again = tw::FormatHttpDate(value) + "GMT";
        if (tw::ParseHttpDate(again) != value) std::abort();
    }
    return 0;
}
