// Wildcard masks: the full mask language of URL filters, skip lists and protocol-reply tests,
// and the simpler star mask of the URL substitution rules.
//
// Full mask ("^abc*.html$"):
//   "^" as the first character anchors the match at the start of the text, "$" as the last
//   character at its end. Without "^" the mask may match anywhere; without "$" whatever follows
//   the match is ignored ("*.jpg" matches "a.jpg.html").
//   "*" is any run of characters, the empty run included. Stars at either end of the mask are
//   dropped (a leading star also drops "^", a trailing star "$"). The character right after an
//   inner star is always taken literally, so "a**b" is "a", any run, a literal "*", "b".
//   "+" repeats the element before it: one or more times, but zero or more times in the last
//   star-separated part of a mask that ends with "$" ("ab+c$" matches "ac"). A "+" with no
//   element before it in its part is an ordinary character.
//   "[...]" is one character of a class: single members and ranges "a-z", "[^...]" negated.
//   A "-" that is the first member is a literal "-"; a "-" that is the last member reaches up
//   to code 255. The class ends at the first "]" after its first member, and that "]" is a
//   member too (so "[]" matches "]"); a class without "]" takes the rest of the mask.
//   Every other character ("?", "." and "\" included) matches itself; matching is
//   case-sensitive and compares unsigned bytes. An empty text never matches, except the mask
//   "*" in MatchesMask; a mask made only of "^" and "$" matches every non-empty text.
//
// Star mask (PosStarMask and friends): the mask is written in lower case, the text's ASCII
//   letters are lowered before comparing, "*" is any run and everything else matches itself.
//   Every mask character, a star included, needs one character of text when the lengths are
//   compared, so "a*" does not match "a".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tw {

class TStringList;

// 1 when Mask matches Text, -1 otherwise (also when either is empty).
int MaskMatch(std::string_view mask, std::string_view text);

// True when Mask is exactly "*" (even for an empty Text), otherwise when MaskMatch gives 1.
bool MatchesMask(std::string_view text, std::string_view mask);

// True at the first mask of the list that MatchesMask accepts; false for a missing list or
// when none matches.
bool MatchesAnyMask(std::string_view text, const TStringList* masks);
bool MatchesAnyMask(std::string_view text, std::span<const std::string> masks);

// As MatchesAnyMask with Text's ASCII letters lowered first; the masks must be lower case.
bool MatchesAnyMaskLower(std::string_view text, const TStringList* masks);
bool MatchesAnyMaskLower(std::string_view text, std::span<const std::string> masks);

// True when Text begins with the star mask (see above); false for an empty mask.
bool StartsWithStarMask(std::string_view text, std::string_view mask);

// 1-based position of the first place in Text where the star mask matches (the mask begins
// there); 0 when there is none or either string is empty. A mask that begins with "*" only
// finds places where Text holds a literal "*".
std::ptrdiff_t PosStarMask(std::string_view mask, std::string_view text);

// As PosStarMask, trying the positions from From on (From below 1 counts as 1). A mask that
// begins with "\*" also matches a literal "*" in Text followed by the rest of the mask. 0 when
// Text is empty, shorter than From, or Mask is empty.
std::ptrdiff_t PosStarMaskFrom(std::string_view mask, std::string_view text, std::ptrdiff_t from);

}  // namespace tw
