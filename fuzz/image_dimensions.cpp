// Image dimensions from arbitrary bytes under every content type the reader knows: no read
// beyond the data (the bytes are copied into a buffer of their exact size), no endless walk.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/image_dimensions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static constexpr const char* kTypes[] = {"image/gif", "image/bmp", "image/png",
                                             "image/jpeg", "image/jpg", "image/jp2",
                                             "image/j2k", "image/j2c", "text/html",
                                             "image/jpeg2000-jp2"};
    if (Size < 1) return 0;
    const char* Type = kTypes[Data[0] % (sizeof kTypes / sizeof kTypes[0])];
    std::vector<std::uint8_t> Buf(Data + 1, Data + Size);
    std::int32_t W = 0, H = 0;
    tw::GetImageDimensions(Type, Buf.data(), Buf.size(), W, H);
    return 0;
}
