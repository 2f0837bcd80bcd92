// Byte encodings of texts and URLs: standard Base64 (strict and tolerant decoding), Base64
// over the program's private table, the nibble-letter form of stored credentials, and the
// percent, form and character-reference forms used when URLs are built, compared and
// unescaped. Everything works on single-byte strings, returns a new string and never throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// ---- Standard Base64 (A-Z a-z 0-9 + /, "=" padding, no line breaks) ----

// Base64 of `s`: 4 * ((length + 2) / 3) characters; empty for an empty `s`.
std::string Base64Encode(std::string_view s);

// Strict decoding. Empty when `s` is empty, when its length is not a multiple of 4, or when
// it holds a character other than letters, digits, "+", "/", "=" ("\" is read as "/").
// Each group gives 3 bytes, one less for each of up to two trailing "=" of the last group;
// an "=" anywhere else reads as zero bits.
std::string Base64Decode(std::string_view s);

// Tolerant decoding: groups of 4 characters from the start (the last may be short); a
// missing character or "=" counts as 0; every group gives 3 bytes; trailing zero bytes of
// the result are removed. No validation: characters outside the alphabet give unspecified
// (but deterministic) bits.
std::string Base64DecodeLoose(std::string_view s);

// Block coder behind Base64Encode: writes 4 * ((count + 2) / 3) characters for `count`
// bytes of `src` into `dst` (no terminator).
void Base64EncodeBuf(const void* src, char* dst, size_t count);

// Block decoder behind Base64Decode: decodes `groups` groups of 4 characters of `src` into
// `dst` (room for 3 * groups bytes) and returns the number of bytes written, or -1 when a
// character is outside the alphabet ("\" is read as "/").
std::ptrdiff_t Base64DecodeBuf(const char* src, void* dst, size_t groups);

// ---- Base64 over the private table ----

// The private table's 64 characters, index order.
std::string_view AltBase64Table();
// The Base64 layout (3 bytes to 4 characters, "=" padding) over the private table.
std::string AltBase64Encode(std::string_view s);
// The reverse: a group with one padding character (or a missing fourth) gives its third
// byte only when it is not 0; with two or three, the second and third bytes only when
// not 0. Characters outside the table give unspecified bits.
std::string AltBase64Decode(std::string_view s);

// ---- Nibble letters (stored user names and passwords) ----

// Each byte becomes "A" + its low four bits, then "A" + its high four bits.
std::string NibbleLetterEncode(std::string_view s);
// The reverse: a character above "@" (64) starts a pair giving
// (first - 65) + 16 * (second - 65) modulo 256; any other character (such as the marker
// byte 1 in front of stored values) is skipped; a lone last character is ignored.
std::string NibbleLetterDecode(std::string_view s);

// ---- Percent, form and character-reference forms ----

// LF, CR, blank, "&", ".", "/", ":" and "?" as "%" and two upper-case hex digits; "<" and
// ">" as "&lt;" and "&gt;"; everything else unchanged.
std::string PercentEscapeSpecials(std::string_view s);
// Every byte 0x80 or above as "%" and two upper-case hex digits; others unchanged.
std::string PercentEncodeHighBytes(std::string_view s);
// Every "%" followed by a first digit 8-9 or A-F (either case) and a second hex digit
// becomes that byte; everything else ("%20" included) unchanged.
std::string PercentDecodeHighBytes(std::string_view s);
// Unescapes URL texts found in pages and scripts, left to right:
//  - "%uXXXX" and "\uXXXX" (four letters or digits) give the UTF-8 form of that code unit
//    when it is not 0, and switch on the "%u" mode for the rest of the text;
//  - "%" and two letters or digits give that byte (0 when not hex); in "%u" mode "%AB" and
//    "%BB" give the UTF-8 quotation marks U+201C and U+201D, and "%A0%25" gives a blank
//    followed by "%";
//  - "&#NNN;" and "&#xhh;" give the byte of values up to 255, the UTF-8 form of larger code
//    points (U+FFFD for surrogates and values past U+10FFFF); a decimal number that cannot
//    be read gives a blank;
//  - everything else is copied.
std::string DecodeUrlEscapes(std::string_view s);
// A blank becomes "+", and each of ' ( ) , < = > [ ] becomes "%" and two upper-case hex
// digits; everything else unchanged.
std::string FormEncodeSpecials(std::string_view s);

// True for "0"-"9", "A"-"Z" and "a"-"z".
bool IsAsciiAlnum(char ch);

}  // namespace tw
