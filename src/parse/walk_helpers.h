// Small routines of the HTML walk: find a tag-table row by name, step over the current tag,
// write a pending insertion once the walk reaches it, and turn a script block into a comment
// of the same length. They run on the thread that owns the parse state.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parse/parse_state.h"

namespace tw {

// The first place in [P, End) holding one of Bytes, or End; 16 places at a time, so that the
// walks' runs of bytes they do not act on cost no step each.
template <std::size_t N>
const char* FirstOfBytes(const char* P, const char* End, const std::array<char, N>& Bytes) {
#if defined(__SSE2__)
    std::array<__m128i, N> Wanted;
    for (std::size_t I = 0; I < N; ++I) Wanted[I] = _mm_set1_epi8(Bytes[I]);
    while (End - P >= 16) {
        const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        __m128i Hit = _mm_cmpeq_epi8(X, Wanted[0]);
        for (std::size_t I = 1; I < N; ++I) Hit = _mm_or_si128(Hit, _mm_cmpeq_epi8(X, Wanted[I]));
        const int Mask = _mm_movemask_epi8(Hit);
        if (Mask != 0) return P + __builtin_ctz(static_cast<unsigned>(Mask));
        P += 16;
    }
#endif
    for (; P < End; ++P)
        for (char B : Bytes)
            if (*P == B) return P;
    return End;
}

// The first place of Needle in [From, To), or null (also for an empty needle or range). A
// page-wide search: it looks for the needle's first and last bytes together, 16 places at a
// time, so the "<" that comes every few bytes of a page costs no call of its own. Readable,
// when given (at or after To), is where the bytes that may be read end: the 16-place steps then
// go on up to it, so that a range as short as one tag is not read a byte at a time; a place
// whose needle would end past To is still no answer.
const char* FindBetween(const char* From, const char* To, std::string_view Needle,
                        const char* Readable = nullptr);

// The first place of Needle in Text at or after From, as std::string_view::find answers.
inline std::size_t FindText(std::string_view Text, std::string_view Needle, std::size_t From = 0) {
    if (From > Text.size()) return std::string_view::npos;
    if (Needle.empty()) return From;
    if (Text.size() - From < Needle.size()) return std::string_view::npos;  // an empty text too
    const char* P = FindBetween(Text.data() + From, Text.data() + Text.size(), Needle);
    return P ? static_cast<std::size_t>(P - Text.data()) : std::string_view::npos;
}

// The first bytes of a text with its ASCII letters lowered, for tests of the text's start
// against lower-case prefixes: StartsWith answers as LowerAscii(Text).starts_with(Prefix) would,
// without lowering (or copying) the whole text.
class TLowerHead {
public:
    explicit TLowerHead(std::string_view Text) : Text_(Text) {
        Len_ = Text.size() < kCap ? Text.size() : kCap;
        for (std::size_t I = 0; I < Len_; ++I) {
            const char C = Text[I];
            Bytes_[I] = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + ('a' - 'A')) : C;
        }
    }
    // Inlined where it is called, so that a literal prefix is compared as a constant.
    [[gnu::always_inline]] bool StartsWith(std::string_view Prefix) const {
        if (Prefix.size() <= Len_) return std::memcmp(Bytes_, Prefix.data(), Prefix.size()) == 0;
        return LongStartsWith(Prefix);
    }

    // The first byte of the lowered head ('\0' for an empty text).
    char First() const { return Len_ > 0 ? Bytes_[0] : '\0'; }

private:
    // A prefix longer than the lowered head.
    bool LongStartsWith(std::string_view Prefix) const {
        if (Prefix.size() > Text_.size()) return false;
        for (std::size_t I = 0; I < Prefix.size(); ++I) {
            const char C = Text_[I];
            if (((C >= 'A' && C <= 'Z') ? static_cast<char>(C + ('a' - 'A')) : C) != Prefix[I]) return false;
        }
        return true;
    }

    static constexpr std::size_t kCap = 32;
    std::string_view Text_;
    std::size_t Len_ = 0;
    char Bytes_[kCap];
};

// Copies the text from TextPos up to P (a LowText position) to the output, taking the bytes
// from the cased text, and moves TextPos to P. Nothing is written when Writable is false, but
// TextPos still moves; a P at or before TextPos changes nothing.
void WriteUpTo(ParseState& State, const char* P);
// The first row whose tag text begins with Name (case-sensitive); CurTag when none does.
int FindTagIndex(std::string_view Name, const ParseState& State);
// Copies the current tag's name through to the output, moves TextPos after it, and makes the
// next tag current. Nothing happens without a current tag.
void SkipCurrentTag(ParseState& State);
// Writes the pending insertion when the walk has reached its position: only when Writable, an
// insertion is pending, TextPos lies before its position and the current tag (if any) does not
// start before it.
void FlushPendingInsertion(ParseState& State);
// Turns the script block that contains Position into a comment of the same length, in both
// copies of the text: the last "<script" between TextPos and Position becomes "<!--", the text
// up to the next "</script>" blanks and that "</script>" ends as "-->". Without a "<script"
// nothing changes; without a closing "</script>" only the opening becomes "<!--".
void RemoveScriptBlocks(ParseState& State, const char* Position);

}  // namespace tw
