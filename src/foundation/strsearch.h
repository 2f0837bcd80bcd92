// Small, allocation-light string tests and searches over single-byte texts.
//
// Two shapes:
//  - counted strings (std::string_view; may hold NUL bytes): positions are 1-based
//    std::ptrdiff_t values, "not found" is 0 (or -1 where stated);
//  - NUL-terminated buffers (const char*): results are pointers into the buffer, nullptr when
//    not found. Every buffer passed here must end in a NUL byte at or after its end pointer, as
//    every std::string and every buffer the file routines load does. A search never reads a
//    byte past that NUL; a search given an end pointer never starts a match past it.
//
// Case rule: routines named ...Lower fold only the ASCII letters A-Z of the searched text to
// a-z (LowerAsciiChar); their patterns must already be in lower case, and an upper-case pattern
// letter never matches (except where a routine says otherwise). All other routines compare bytes
// exactly. Empty entries of a pattern list never match. A match never continues across a NUL
// byte of a searched buffer. None of these routines throws.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TStringList;

// A read-only array of texts given to the ...Any routines: a braced list of literals, a vector
// of strings or of views, or a span of views. It only refers to the caller's texts, so it lives
// for the duration of one call. A braced list's views are copied (short lists in place), since
// the list's own array may end before the call does.
class TextArray {
public:
    TextArray(std::initializer_list<std::string_view> List) : count_(List.size()) {
        if (count_ <= kInline) {
            std::copy(List.begin(), List.end(), inline_.begin());
            views_ = inline_.data();
        } else {
            owned_.assign(List.begin(), List.end());
            views_ = owned_.data();
        }
    }
    TextArray(const TextArray& Other)
        : strings_(Other.strings_),
          count_(Other.count_),
          inline_(Other.inline_),
          owned_(Other.owned_) {
        views_ = Other.views_ == Other.inline_.data()                     ? inline_.data()
                 : Other.views_ == Other.owned_.data() && !owned_.empty() ? owned_.data()
                                                                          : Other.views_;
    }
    TextArray& operator=(const TextArray&) = delete;
    TextArray(std::span<const std::string_view> List) : views_(List.data()), count_(List.size()) {}
    TextArray(const std::vector<std::string_view>& List)
        : views_(List.data()), count_(List.size()) {}
    TextArray(const std::vector<std::string>& List) : strings_(List.data()), count_(List.size()) {}
    TextArray(std::span<const std::string> List) : strings_(List.data()), count_(List.size()) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t I) const {
        return views_ ? views_[I] : std::string_view(strings_[I]);
    }

private:
    static constexpr std::size_t kInline = 16;
    const std::string_view* views_ = nullptr;
    const std::string* strings_ = nullptr;
    std::size_t count_ = 0;
    std::array<std::string_view, kInline> inline_{};
    std::vector<std::string_view> owned_;
};

// ---- Single characters ----------------------------------------------------------------------

// "A" to "Z" lowered; every other byte unchanged.
constexpr char LowerAsciiChar(char Ch) {
    return (Ch >= 'A' && Ch <= 'Z') ? static_cast<char>(Ch + ('a' - 'A')) : Ch;
}

// ---- Prefix and suffix tests on buffers ----------------------------------------------------

// True when the NUL-terminated text P begins with Prefix. False when P or Prefix is nullptr;
// an empty Prefix gives true.
bool PStrStartsWith(const char* P, const char* Prefix);
bool PStrStartsWith(const char* P, std::string_view Prefix);
// As PStrStartsWith with P's ASCII letters lowered; LowerPrefix in lower case.
bool PStrStartsWithLower(const char* P, const char* LowerPrefix);
bool PStrStartsWithLower(const char* P, std::string_view LowerPrefix);
// True at the first non-empty prefix that P begins with; false for a nullptr P.
bool PStrStartsWithAny(const char* P, const TextArray& Prefixes);
bool PStrStartsWithAnyLower(const char* P, const TextArray& LowerPrefixes);
// True when the first Count bytes at P1 and P2 are equal (NUL like any byte). False when either
// is nullptr; a Count of 0 or less gives true.
bool PSameBytes(const char* P1, const char* P2, std::ptrdiff_t Count);

// ---- Prefix and suffix tests on counted strings ------------------------------------------------

// True when S begins with Prefix, compared exactly up to the first NUL of Prefix (a NUL in S
// before that gives false). False when Prefix is empty or longer than S.
bool StartsWith(std::string_view S, std::string_view Prefix);
// As StartsWith with S's ASCII letters lowered.
bool StartsWithLower(std::string_view S, std::string_view LowerPrefix);
// True when S begins with Prefix, every byte compared (NUL too). An empty Prefix gives true;
// false when Prefix is longer than S.
bool HasPrefix(std::string_view S, std::string_view Prefix);
// True when S ends with Suffix. False when S or Suffix is empty or Suffix is longer than S.
bool EndsWith(std::string_view S, std::string_view Suffix);
bool EndsWithLower(std::string_view S, std::string_view LowerSuffix);
// True at the first suffix (in order) that S ends with.
bool EndsWithAny(std::string_view S, const TextArray& Suffixes);
bool EndsWithAnyLower(std::string_view S, const TextArray& LowerSuffixes);
// True when some non-empty pattern lies completely inside S starting at the 1-based Index.
// False for an Index below 1 or past the end of S.
bool MatchesAtAny(std::string_view S, std::ptrdiff_t Index, const TextArray& Patterns);
// As MatchesAtAny with S's ASCII letters lowered; a NUL in S ends the comparison (no match).
bool MatchesAtAnyLower(std::string_view S, std::ptrdiff_t Index, const TextArray& LowerPatterns);

// ---- Searches in counted strings (1-based positions) ----------------------------------------

// True when any pattern occurs in S (exact). False for an empty S or an empty array.
bool ContainsAny(std::string_view S, const TextArray& Patterns);
// True when any pattern occurs in S through PosLower.
bool ContainsAnyLower(std::string_view S, const TextArray& LowerPatterns);
// First position of SubLower in S with S lowered; the first character of SubLower also matches
// its own byte exactly (so an upper-case first letter matches that letter). 0 when not found or
// when either text is empty.
std::ptrdiff_t PosLower(std::string_view SubLower, std::string_view S);
// As PosLower from position From on (a From below 1 counts as 1). 0 when not found or when S is
// shorter than From.
std::ptrdiff_t PosLowerFrom(std::string_view SubLower, std::string_view S, std::ptrdiff_t From);
// As PosLowerFrom, with match starts up to To when From < To and To is not past the end of S
// (otherwise up to the end of S). The match itself may run past To, within S. 0 when not found.
std::ptrdiff_t PosLowerFromTo(std::string_view SubLower, std::string_view S, std::ptrdiff_t From,
                              std::ptrdiff_t To);
// The last position at or before From where SubLower occurs in S lowered, searched backwards
// from From to 1; the match may run past From, within S. 0 when not found, when From is past
// the end of S or below 1.
std::ptrdiff_t LastPosLowerUpTo(std::string_view SubLower, std::string_view S, std::ptrdiff_t From);
// First position at or after From (below 1 counts as 1) whose byte equals Sub's first byte
// exactly and where the rest of Sub matches S lowered. 0 when not found.
std::ptrdiff_t PosFromExactFirst(std::string_view Sub, std::string_view S, std::ptrdiff_t From);
// First position where any pattern occurs in S lowered; at one position the earlier pattern
// wins. The search ends at the first NUL of S. 0 when not found.
std::ptrdiff_t PosAnyLower(std::string_view S, const TextArray& LowerPatterns);
// The same for the entries of a string list, exact. 0 when not found.
std::ptrdiff_t PosAnyInList(std::string_view S, const TStringList& List);
// First position of any byte of Chars. 0 when none.
std::ptrdiff_t PosOfAnyChar(std::string_view S, std::string_view Chars);
// First position of Ch at or after From. -1 (not 0) when none, when From is below 1 or past
// the end of S.
std::ptrdiff_t CharPosFrom(std::string_view S, std::ptrdiff_t From, char Ch);
// Last position of Ch in S. 0 when none.
std::ptrdiff_t LastCharPos(char Ch, std::string_view S);

// ---- Searches in buffers (pointer results) ----------------------------------------------------

// First place from P where Sub occurs, exact. With EndP, matches start before EndP and end
// before it (no byte at or past EndP is read); without EndP the scan ends at the first NUL.
// With StepOverNul and an EndP, NUL bytes before EndP do not end the scan. nullptr when not
// found, when P is nullptr or Sub is empty.
const char* PStrFind(const char* P, std::string_view Sub, const char* EndP = nullptr,
                     bool StepOverNul = false);
// As PStrFind with P's ASCII letters lowered.
const char* PStrFindLower(const char* P, std::string_view SubLower, const char* EndP = nullptr,
                          bool StepOverNul = false);
// First place where any pattern occurs; at one place the earlier pattern wins. Index receives
// the pattern's index (-1 when none) and MatchEnd the match's last byte (nullptr when none).
// Matches may start anywhere from P up to and including EndP and may run past EndP up to the
// text's NUL. Without EndP, or without StepOverNul, the scan ends at the first NUL.
const char* PStrFindAny(const char* P, const TextArray& Patterns, bool StepOverNul,
                        const char* EndP, int& Index, const char*& MatchEnd);
// As PStrFindAny with P's ASCII letters lowered.
const char* PStrFindAnyLower(const char* P, const TextArray& LowerPatterns, bool StepOverNul,
                             const char* EndP, int& Index, const char*& MatchEnd);
// As PStrFindAny for the entries of a string list.
const char* PStrFindAnyInList(const char* P, const TStringList& List, const char*& MatchEnd,
                              bool StepOverNul, const char* EndP, int& Index);
// As PStrFindAnyInList with P's ASCII letters lowered.
const char* PStrFindAnyInListLower(const char* P, const TStringList& List, const char*& MatchEnd,
                                   bool StepOverNul, const char* EndP, int& Index);
// The last place whose match of Sub lies within Begin..Last (Last is the last byte that may be
// read), searching backwards to Begin; exact. nullptr when Begin is not before Last.
const char* PStrFindBack(const char* Begin, std::string_view Sub, const char* Last);
// As PStrFindBack with the text's ASCII letters lowered.
const char* PStrFindBackLower(const char* Begin, std::string_view SubLower, const char* Last);
// Walking back from P to Begin: the first place where Sub begins (exact). The walk gives up
// (nullptr) at the first byte that is one of StopChars and is not the start of Sub.
const char* PStrFindBackBeforeStop(const char* P, const char* Begin, std::string_view Sub,
                                   std::string_view StopChars);

// ---- Other small routines ---------------------------------------------------------------------

// Trims blanks and control characters at both ends, then removes one leading and one trailing
// quote character (" or '), each independently.
std::string TrimOneQuote(std::string_view S);
// S becomes the Len bytes at P; a Len of 0 or less (or a nullptr P) gives the empty text.
void SetStrFromBuf(const char* P, std::ptrdiff_t Len, std::string& S);
std::string SetStrFromBuf(const char* P, std::ptrdiff_t Len);

// Flags of FastStringReplace.
inline constexpr unsigned rfReplaceAll = 1;  // every occurrence, not only the first
inline constexpr unsigned rfIgnoreCase = 2;  // ASCII letters compared without case
// S with Old replaced by New: the first occurrence, or every one with rfReplaceAll; with
// rfIgnoreCase the ASCII letters match without regard to case. An empty Old changes nothing.
std::string FastStringReplace(std::string_view S, std::string_view Old, std::string_view New,
                              unsigned Flags = 0);

// Blanks and control characters (bytes up to 0x20) removed from both ends.
std::string_view TrimBlanks(std::string_view S);
// S with its ASCII letters lowered.
std::string LowerAscii(std::string_view S);
// S with its ASCII letters raised.
std::string UpperAscii(std::string_view S);

}  // namespace tw
