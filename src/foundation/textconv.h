// Text conversions: the single-value storage forms that project files, options and object
// streams use, header-value extraction, hexadecimal and decimal texts, and conversions between
// the system's single-byte strings, UTF-8, UTF-16 and the Windows code pages.
//
// Code pages are Windows code page numbers (1252, 1251, 932, 65001, ...); conversions go
// through iconv. "The ANSI code page" is a process-wide setting, Windows-1252 unless changed.
// Undefined bytes 0x80-0x9F of a single-byte code page decode to the C1 control of the same
// value (and encode back to that byte), as the Windows conversions do.
//
// None of these routines throws; a bad input gives the documented fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/utf8.h"  // IsUtf8Text

namespace tw {

// ---- Hexadecimal --------------------------------------------------------------------------

// Value of one lower-case hexadecimal digit ("0"-"9", "a"-"f"); -1 for any other byte.
int HexDigitValue(char Ch);
// The byte written by the first two characters of S, in either case; 0 when S has fewer than
// two characters or either is not a hexadecimal digit.
std::uint8_t HexPairToByte(std::string_view S);
// Default for an empty S; otherwise S left-padded with "0" to 8 characters and its first 8
// characters read as 4 bytes, most significant first (an invalid pair reads as 0).
std::int32_t HexToIntDef(std::string_view S, std::int32_t Default);

// ---- Header values --------------------------------------------------------------------------

// Finds the header line named NameLower (given with its colon, in lower case: "location:") in
// Header, without regard to ASCII case, from the 1-based Pos on (Pos 0 or less: from the start).
// A first hit preceded by "-" is skipped once (so "content-type:" does not stop inside
// "x-content-type:"). On success Value is the rest of that line, trimmed of blanks and control
// characters, Pos moves past the name (call again to walk every line of that name) and the
// answer is true. Otherwise Value is empty, Pos unchanged and the answer false.
bool GetHeaderValueAt(std::string_view Header, std::string_view NameLower, std::ptrdiff_t& Pos,
                      std::string& Value);
// The value alone; empty when the line is missing.
std::string GetHeaderValueAt(std::string_view Header, std::string_view NameLower,
                             std::ptrdiff_t& Pos);
// GetHeaderValueAt from the start of Header.
bool GetHeaderValue(std::string_view Header, std::string_view NameLower, std::string& Value);
std::string GetHeaderValue(std::string_view Header, std::string_view NameLower);

// ---- Small text forms -------------------------------------------------------------------------

// Trims blanks and control characters, then removes every leading and every trailing quote
// character (" or ').
void TrimQuotes(std::string& S);
// "True" or "False".
std::string BoolToText(bool B);
// Decimal text with a thousands separator every three digits (InsertThousandSeparators).
std::string IntToStrSep(std::int32_t N);
std::string Int64ToStrSep(std::int64_t N);
// Texts of three characters or fewer unchanged; otherwise the separator is put after every
// third character counted from the right, and a "-" directly followed by the separator loses
// that separator: 1234567 gives 1,234,567 and -123456 gives -123,456 under a comma separator.
std::string InsertThousandSeparators(std::string_view Digits);
// The thousands separator in use: the user's locale separator (a blank when that is a control
// character or has no single-byte form in the ANSI code page) unless changed.
char ThousandSeparator();
void SetThousandSeparator(char Separator);

// S up to, not including, its first CR or LF; S itself when it has none.
std::string FirstLine(std::string_view S);
// For a decimal text holding ".": trailing "0" characters removed, then a trailing "." (1.500
// gives 1.5, 2.000 gives 2); a text without "." unchanged.
std::string TrimTrailingZeros(std::string_view S);
// FillChar repeated in front of S up to Width characters; S unchanged when already that long.
std::string PadLeft(std::string_view S, char FillChar, std::ptrdiff_t Width);

// ---- Single-value storage forms -----------------------------------------------------------------

// Multi-line text made single-line: every LF stored as the byte 1, every CR as the byte 2.
std::string EncodeLineBreaks(std::string_view S);
// Undoes EncodeLineBreaks, and also reads "[1]" as CR LF, byte 15 + "!" as LF and byte 15 + '"'
// as CR. With SpacesAreBreaks, two blanks in a row become CR LF, and afterwards every remaining
// blank becomes CR LF.
std::string DecodeLineBreaks(std::string_view S, bool SpacesAreBreaks = false);

// One "x" (true) or "o" (false) per value, in order.
std::string BoolsToXO(std::initializer_list<bool> Values);
std::string BoolsToXO(const std::vector<bool>& Values);
// Sets each target from the character at its place: "x" is true; anything else, or a missing
// character, is false.
void XOToBools(std::string_view S, std::initializer_list<bool*> Targets);
void XOToBools(std::string_view S, std::span<bool* const> Targets);

// Decimal values joined by "," with no trailing comma.
std::string IntsToCommaText(std::span<const std::int32_t> Values);
std::string IntsToCommaText(std::initializer_list<std::int32_t> Values);
// Splits S at "," into Values (in order); a part that is missing or not a number gives 0, and
// parts beyond the array are ignored.
void CommaTextToInts(std::string_view S, std::span<std::int32_t> Values);
// The same, writing through references to integer variables.
void CommaTextToIntPtrs(std::string_view S, std::initializer_list<std::int32_t*> Targets);
void CommaTextToIntPtrs(std::string_view S, std::span<std::int32_t* const> Targets);

// The 8 bytes of the IEEE 754 double, least significant first, each as a decimal number 0-255
// followed by ":" (1.0 gives "0:0:0:0:0:0:240:63:").
std::string DoubleToByteText(double X);
// Reads that form: the first 8 parts split at ":" (a part that is not a number gives the byte
// 0; missing bytes are 0); further parts are ignored.
double ByteTextToDouble(std::string_view S);

// ---- Code pages ---------------------------------------------------------------------------------

inline constexpr int CP_UTF8 = 65001;
inline constexpr int CP_UTF16LE = 1200;
inline constexpr int CP_UTF16BE = 1201;

// The process-wide ANSI code page (1252 unless changed). Safe to read from any thread.
int AnsiCodePage();
// Changes the ANSI code page for the whole process; false (and no change) when iconv does not
// know the code page.
bool SetAnsiCodePage(int CodePage);
// The iconv name of a Windows code page number ("CP1252", "SHIFT_JIS", "UTF-8", ...).
std::string CodePageIconvName(int CodePage);
// True when iconv can convert from and to the code page.
bool CodePageSupported(int CodePage);

// Strict conversion of S from CodePage to UTF-16: false (Out emptied) when the code page is
// unknown or S holds a byte sequence the code page does not define.
bool CodePageToWide(int CodePage, std::string_view S, std::u16string& Out);
// Lenient conversion: an undefined sequence becomes U+FFFD.
std::u16string CodePageToWide(int CodePage, std::string_view S);
// Converts UTF-16 to CodePage. A character the code page cannot hold becomes DefaultChar and
// sets *UsedDefault (when given); an unpaired surrogate counts as such a character. An unknown
// code page gives the empty text with *UsedDefault set.
std::string WideToCodePage(int CodePage, std::u16string_view W, char DefaultChar = '?',
                           bool* UsedDefault = nullptr);
// Strict conversion of S from one code page to another; false (Out emptied) when S is not valid
// in FromCodePage, a character has no form in ToCodePage, or a code page is unknown.
bool ConvertCodePage(int FromCodePage, int ToCodePage, std::string_view S, std::string& Out);

// S from the ANSI code page to UTF-8 (lenient: undefined bytes become U+FFFD).
std::string AnsiToUtf8(std::string_view S);
// UTF-8 to the ANSI code page; characters without a form there become "?"; a malformed
// sequence becomes "?" too.
std::string Utf8ToAnsi(std::string_view S);
// S from the ANSI code page to UTF-16 (lenient).
std::u16string AnsiToWide(std::string_view S);
// UTF-16 to the ANSI code page; characters without a form there become "?" (or DefaultChar).
std::string WideToAnsi(std::u16string_view W, char DefaultChar = '?', bool* UsedDefault = nullptr);

// S decoded as UTF-8 and converted to the ANSI code page ("?" for characters it cannot hold);
// S itself when S is not well-formed UTF-8, or when the result is empty or only blanks and
// control characters while S is not.
std::string Utf8ToAnsiSafe(std::string_view S);
// S converted from CodePage to UTF-8; S itself when the conversion fails (unknown code page or
// undefined bytes), when the result holds any character below 32, or when the result is empty
// or only blanks.
std::string CodePageToUtf8(int CodePage, std::string_view S);

// Converts the UTF-16LE text at W (ByteCount bytes; an odd last byte is ignored) to the code
// page of its script: the first of Greek (1253), Cyrillic (1251), Hebrew (1255), Arabic (1256)
// and Thai (874) to count more than 10 characters while scanning from the start decides,
// otherwise the ANSI code page. Characters the code page cannot hold become "?". Out receives
// the text (its size is the length). False for a nullptr W or a negative ByteCount.
bool WideToAnsiByScript(const char* W, std::ptrdiff_t ByteCount, std::string& Out);
// The code page WideToAnsiByScript would choose for the text.
int ScriptCodePage(const char* W, std::ptrdiff_t ByteCount);

}  // namespace tw
