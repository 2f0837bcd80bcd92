// The interface of the stream recorder module (libtw_streamrec.so), a library of its own in the
// program's folder that records MP3 streams from RTSP servers. The program loads it on first
// use and takes its three entry points by name; everything that crosses is plain C.
#pragma once

#include <cstddef>
#include <cstdint>

// The file name of the module, looked for in the program's folder.
#define TW_STREAM_RECORDER_FILE "libtw_streamrec.so"

extern "C" {

// What a piece handed back to the program holds.
enum TwStreamPiece : std::uint32_t {
    TW_STREAM_PIECE_DATA = 1,  // recorded bytes
    TW_STREAM_PIECE_TEXT = 2,  // a text to show (bytes without a terminating zero)
    // Where the recording stands: 16 bytes, the stream time recorded and the stream's length,
    // each in milliseconds as a little-endian 64-bit integer (the length -1 when not known).
    TW_STREAM_PIECE_TIME = 3,
};

// Hands a piece to the program for `window`; the bytes are copied before it returns. Called on
// the thread that runs OpenMFile.
typedef void (*TwStreamPostFn)(std::uintptr_t window, std::uint32_t piece, const char* bytes,
                               std::size_t count);

// Prepares a recording of `url` for `window`; 0 when none can be made.
typedef std::int32_t (*TwInitMFileFn)(std::uintptr_t window, const char* url, const char* user,
                                      const char* password, TwStreamPostFn post);
// Records until the stream ends, fails or CloseMFile is called; then forgets the handle.
typedef void (*TwOpenMFileFn)(std::int32_t handle);
// Makes a running OpenMFile return soon; any thread; an unknown handle is ignored.
typedef void (*TwCloseMFileFn)(std::int32_t handle);

}  // extern "C"
