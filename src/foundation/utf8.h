// The UTF-8 test and small UTF-8 / UTF-16 helpers.
//
// One grammar answers every UTF-8 question of the system. After a leading run of bytes below
// 0x80, sequences are read one after the other:
//   00-7F                      alone
//   C2-DF                      + one byte 80-BF
//   E0                         + A0-BF + 80-BF
//   E1-EF                      + two bytes 80-BF   (encoded surrogates ED A0-BF .. are accepted)
//   F0                         + 90-BF + two bytes 80-BF
//   F1-F3                      + three bytes 80-BF
//   F4                         + 80-8F + two bytes 80-BF
//   80-C1, F5-FF               never a lead byte
// A sequence that breaks a rule or is cut short by the end of the text makes the text not
// UTF-8. Overlong forms and code points above U+10FFFF are therefore refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// 0 when every byte is below 0x80 (also for the empty text), 1 when the text is well-formed
// UTF-8 holding at least one byte of 0x80 or above, 2 otherwise.
int Utf8Kind(std::string_view S);
// True when Utf8Kind(S) is 1.
bool IsUtf8(std::string_view S);
// The same test under its other name: true when S holds at least one byte of 128 or more and is
// well-formed UTF-8 throughout; false for an empty or pure ASCII text.
bool IsUtf8Text(std::string_view S);

// Length of the well-formed sequence starting at S[Pos] by the grammar above; 0 when the bytes
// there do not form one (or Pos is at or past the end).
std::size_t Utf8SequenceLength(std::string_view S, std::size_t Pos);
// Decodes the well-formed sequence at S[Pos] (see Utf8SequenceLength): the code point, or
// U+FFFD with Length 1 for a malformed byte. Length receives the bytes consumed (0 at the end).
char32_t DecodeUtf8At(std::string_view S, std::size_t Pos, std::size_t& Length);

// Appends the UTF-8 form of the code point (1 to 4 bytes). Values above U+10FFFF append U+FFFD;
// surrogate values are written as their three-byte form.
void AppendUtf8(std::string& Out, char32_t CodePoint);
// UTF-8 of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view W);
// UTF-16 of a UTF-8 text; a malformed byte becomes U+FFFD.
std::u16string Utf8ToWide(std::string_view S);

}  // namespace tw
