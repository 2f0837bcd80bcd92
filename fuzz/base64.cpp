// Fuzz target: the strict and tolerant Base64 decoders, the private-table decoder and the
// nibble-letter decoder, with round trips through the encoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/encodings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    const std::string strict = tw::Base64Decode(in);
    if (!strict.empty()) {
        if (in.size() % 4 != 0 || strict.size() > in.size() / 4 * 3) std::abort();
        // What decodes re-encodes to text that decodes to the same bytes.
        if (tw::Base64Decode(tw::Base64Encode(strict)) != strict) std::abort();
    }

    const std::string loose = tw::Base64DecodeLoose(in);
    if (loose.size() > (in.size() + 3) / 4 * 3) std::abort();
    if (!loose.empty() && loose.back() == '\0') std::abort();

    // The input as data: every encoder's output decodes back to it.
    const std::string encoded = tw::Base64Encode(in);
    if (tw::Base64Decode(encoded) != in) std::abort();
    if (tw::AltBase64Decode(tw::AltBase64Encode(in)) != in) std::abort();
    if (tw::NibbleLetterDecode(tw::NibbleLetterEncode(in)) != in) std::abort();

    (void)tw::AltBase64Decode(in);
    (void)tw::NibbleLetterDecode(in);
    return 0;
}
