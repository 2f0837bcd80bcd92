// The width and height of an image from its first bytes, so that the image-size filter can be
// applied while a transfer is still running (the caller keeps up to 70,000 first bytes and asks
// again as data arrives).
//
// GIF, BMP (a negative height, a bitmap stored top-down, is reported as its row count), PNG, JPEG (baseline and
// progressive: the first frame header found by walking the segments) and JPEG 2000 (a bare code
// stream or a JP2 file, whose boxes lead to the image header or the code stream). The type is
// chosen by the transfer's content type. Reads never go past Size; every walk advances by at
// least one segment header, so a hostile image ends the walk, never loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw {

// True with Width and Height set when the dimensions could be read; false (both untouched)
// when the data is too short so far, not of the type named, or broken.
bool GetImageDimensions(std::string_view TypeText, const std::uint8_t* Data, std::size_t Size,
                        std::int32_t& Width, std::int32_t& Height);

}  // namespace tw
