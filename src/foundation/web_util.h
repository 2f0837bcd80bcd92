// Small shared routines around URLs and web texts: the HTTP date text, Unix millisecond time,
// the split of a URL into host, folder and file name, path and URL text helpers, the ELF
// hash, the rotating checksum of data or files, and growable zero-terminated buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/datetime.h"

namespace tw {

// "Ddd, dd Mmm yyyy hh:nn:ss " with English day and month names, the year without leading
// zeros and one final blank. No zone conversion and no zone name: the caller passes UTC
// and appends the zone word ("GMT").
std::string FormatHttpDate(TDateTime utc);

// "0" + s when s has exactly one character; s otherwise.
std::string ZeroPadTwo(std::string_view s);

// A local date-time as milliseconds since 1970-01-01 00:00 UTC, converted through the
// system's time zone rules (daylight saving included) and rounded to the millisecond.
std::int64_t DateTimeToUnixMs(TDateTime local);

// Splits a URL into its host (user information, blanks and the scheme's default port
// removed), its folder (path up to and including the last "/" before any "?" or "#"; "/"
// when there is none) and its file name (the rest, query and fragment included;
// "default.htm" when empty, and put in front of a name that starts with "#"). Backslashes
// count as slashes and runs of slashes collapse into one.
void SplitUrlParts(std::string_view url, std::string& host, std::string& folder,
                   std::string& fileName);

// s with every "/" replaced by "\".
std::string SlashesToBackslashes(std::string_view s);

// s unchanged when it is empty or ends in "/" or "\"; otherwise s + "\".
std::string AddTrailingSlash(std::string_view s);

// The extension of the URL's last path segment: the text after the last "." that follows
// the last "/" or "\", up to the first "?" or "#"; empty when there is none.
std::string ExtractUrlFileExt(std::string_view url);

// Splits a command text "program.ext arguments" at the blank that follows the first "."
// + letters/digits run that is followed by a blank with more text after it: `params`
// receives the text after that blank and `s` is cut before the blank. Returns false and
// leaves both untouched when there is no such place.
bool SplitOffParams(std::string& s, std::string& params);

// PJW/ELF hash of the bytes of s, continued from `seed`.
std::uint32_t ElfHash(std::string_view s, std::uint32_t seed = 0);

// Rotating checksum: starting from 0, for each byte value := rotate-left-1(value + byte) in
// 32 bits; a result of 0 for non-empty data is returned as 1; empty data give 0. With a
// `buffer` the data are its `count` bytes; without one, the file `fileName` is mapped
// read-only and its bytes are the data (0 when it cannot be mapped). The length is taken
// modulo 2^31.
std::uint32_t RotatingChecksum(const std::string& fileName, const void* buffer, size_t count);
// The same over bytes in memory.
std::uint32_t RotatingChecksum(std::string_view data);

// A new zero-filled buffer of `size` bytes with one more zero byte after them, so it is
// always zero-terminated; nullptr when memory is short. Release with FreeBuffer.
char* AllocBuffer(size_t size);
// A new buffer of `newSize` bytes (plus the terminating zero) holding the old buffer's first
// `size` bytes, the rest zero; the old buffer (when present) is released and `size` becomes
// `newSize`. A `newSize` below `size` keeps only the first `newSize` bytes. On shortage of
// memory returns nullptr and leaves the old buffer and `size` untouched.
char* GrowBuffer(char* buffer, size_t& size, size_t newSize);
// Releases a buffer of AllocBuffer or GrowBuffer; nullptr is allowed.
void FreeBuffer(char* buffer);

}  // namespace tw
