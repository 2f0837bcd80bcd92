// Fuzz target: unescaping of URL texts found in pages and scripts, and the percent forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/encodings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    // Every escape is at least as long as what it stands for, so the text never grows.
    const std::string decoded = tw::DecodeUrlEscapes(in);
    if (decoded.size() > in.size()) std::abort();

    const std::string high = tw::PercentDecodeHighBytes(in);
    if (high.size() > in.size()) std::abort();
    // Escaping high bytes and unescaping them again gives the text back when it holds no "%".
    if (in.find('%') == std::string_view::npos &&
        tw::PercentDecodeHighBytes(tw::PercentEncodeHighBytes(in)) != in)
        std::abort();

    (void)tw::PercentEscapeSpecials(in);
    (void)tw::FormEncodeSpecials(in);
    return 0;
}
