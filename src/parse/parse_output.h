// The parse output writer: every byte of a rewritten page (unchanged stretches, replaced link
// values, inserted attributes) goes through OutWrite, buffered in 32,768-byte blocks. Large
// writes bypass the buffer in whole multiples of the block size, so no byte is copied twice.
// While Writable is false every write is ignored. The files of a page are opened through three
// wrappers that choose the plain or the UTF-8 form of a name (the same bytes on Linux).
#pragma once

#include <string_view>

#include "parse/parse_state.h"

namespace tw {

// Gives the state its output buffer (OutBuf, OutPos) and a zero OutCount.
void AllocOutputBuffer(ParseState& State);
// Appends Len bytes. Nothing happens when Len <= 0, Buf is null or Writable is false; OutCount
// grows by Len whenever the bytes were accepted. A failed file write sets OutFailed.
void OutWrite(ParseState& State, const char* Buf, std::int64_t Len);
inline void OutWrite(ParseState& State, std::string_view S) {
    OutWrite(State, S.data(), static_cast<std::int64_t>(S.size()));
}
// Writes out what the buffer holds (the parse step's last write before it closes the output).
void OutFlush(ParseState& State);
// Drops what the buffer holds and writes from the output's start again (bytes written before
// stay where the new ones do not reach). A failed seek fails the output.
void RewindOutput(ParseState& State);
// Creates or truncates Name for reading and writing.
FileHandle CreateOutputFile(const ParseState& State, std::string_view Name);
// Opens Name for reading.
FileHandle OpenSourceFile(const ParseState& State, std::string_view Name);
// True when Name is an existing folder.
bool LocalDirExists(const ParseState& State, std::string_view Name);

}  // namespace tw
