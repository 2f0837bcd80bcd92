// Decoding of one LZH stream (the format of the members of the program's appended archive; see
// setup/lzh_tree.h for the model).
//
// A stream decodes to exactly the unpacked size its member header gives: a last match that
// would reach past it is cut there, and bits left over after it (the padding of the last byte)
// are ignored. A stream whose bits run out before that size is reached is an error, not a file
// completed with zero bits. A damaged stream that still has bits decodes to wrong bytes without
// an error: the members' checksums (setup/member_checksums.h) tell.
//
// Each call keeps its whole state (about 9 KB of tables, the ring and two 32 KB buffers) to
// itself, so decodes may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tw {

enum class LzhResult {
    Ok,           // exactly the unpacked size was produced
    Truncated,    // the packed bytes ended first; what was produced so far was handed on
    WriteFailed,  // the sink refused a piece
};

// Delivers up to `capacity` packed bytes into `buffer`; 0 at the end of the stream.
using LzhSource = std::function<std::size_t(unsigned char* buffer, std::size_t capacity)>;
// Takes a piece of unpacked bytes (at most kLzhOutputPiece at a time); false stops the decode.
using LzhSink = std::function<bool(const char* data, std::size_t count)>;

inline constexpr std::size_t kLzhOutputPiece = 32 * 1024;

LzhResult LzhDecode(std::uint64_t unpackedSize, const LzhSource& source, const LzhSink& sink);
LzhResult LzhDecode(std::string_view packed, std::uint64_t unpackedSize, const LzhSink& sink);

}  // namespace tw
