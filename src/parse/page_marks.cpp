// One pass over a page for the markers of the stages before the tag walk.
#include "parse/page_marks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parse/parse_state.h"
#include "parse/walk_helpers.h"

namespace tw {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

constexpr std::size_t LongestMark() {
    std::size_t N = 0;
    for (std::string_view M : kPageMarkTexts) N = std::max(N, M.size());
    return N;
}
constexpr std::size_t ShortestMark() {
    std::size_t N = kPageMarkTexts[0].size();
    for (std::string_view M : kPageMarkTexts) N = std::min(N, M.size());
    return N;
}
// The second byte a place is tested on before it is compared whole: the same for every marker,
// so a block is read at two places only.
constexpr std::size_t kProbe = ShortestMark() - 1;
static_assert(kProbe >= 1);

bool MarkAt(const char* C, std::string_view M) {
    return C[0] == M[0] && C[kProbe] == M[kProbe] && std::memcmp(C + 1, M.data() + 1, M.size() - 1) == 0;
}

#if defined(__SSE2__)
// The places of the 16 bytes at Q whose first and probe bytes are some marker's.
template <std::size_t... I>
unsigned CandidateMask(const char* Q, std::index_sequence<I...>) {
    const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q + kProbe));
    const __m128i Any = (_mm_setzero_si128() | ... |
                         _mm_and_si128(_mm_cmpeq_epi8(A, _mm_set1_epi8(kPageMarkTexts[I][0])),
                                       _mm_cmpeq_epi8(B, _mm_set1_epi8(kPageMarkTexts[I][kProbe]))));
    return static_cast<unsigned>(_mm_movemask_epi8(Any));
}
unsigned CandidateMask(const char* Q) { return CandidateMask(Q, std::make_index_sequence<kPageMarkCount>()); }
#endif

}  // namespace

TPageMarkPlaces FindPageMarks(std::string_view Text, TPageMarkPlaces* LastPlaces) {
    static_assert(kPageMarkCount <= 8);
    TPageMarkPlaces First, Last;
    First.fill(kNone);
    Last.fill(kNone);
    const char* const Begin = Text.data();
    const char* const To = Begin + Text.size();
    const char* P = Begin;
    auto Found = [&](std::size_t I, const char* C) {
        const std::size_t At = static_cast<std::size_t>(C - Begin);
        if (First[I] == kNone) First[I] = At;
        Last[I] = At;
    };
#if defined(__SSE2__)
    // The candidates of Mask (bit N: the place P + N) compared whole, in text order.
    auto Compare = [&](std::uint64_t Mask) {
        for (; Mask != 0; Mask &= Mask - 1) {
            const char* C = P + __builtin_ctzll(Mask);
            for (std::size_t I = 0; I < kPageMarkCount; ++I)
                if (MarkAt(C, kPageMarkTexts[I])) Found(I, C);
        }
    };
    // A candidate at P + N (N < 32) is compared up to P + N + LongestMark() <= To; the loads of
    // the blocks end before P + 32 + kProbe.
    constexpr std::ptrdiff_t Longest = static_cast<std::ptrdiff_t>(LongestMark());
    for (; To - P >= Longest + 31; P += 32)
        if (const std::uint64_t Mask = CandidateMask(P) | std::uint64_t(CandidateMask(P + 16)) << 16)
            Compare(Mask);
    for (; To - P >= Longest + 15; P += 16)
        if (const std::uint64_t Mask = CandidateMask(P)) Compare(Mask);
#endif
    // The rest (or every place without the block compare), marker by marker.
    for (std::size_t I = 0; I < kPageMarkCount; ++I)
        for (const char* C = P; (C = FindBetween(C, To, kPageMarkTexts[I])) != nullptr; ++C) Found(I, C);
    if (LastPlaces) *LastPlaces = Last;
    return First;
}

void NotePageMarks(ParseState& St) {
    St.Marks.Forget();
    if (!St.LowText || !St.TextPos || St.TextPos > St.TextEnd) return;
    const std::size_t From = St.OffsetOf(St.TextPos);
    TPageMarkPlaces Last;
    TPageMarkPlaces First = FindPageMarks(std::string_view(St.TextPos, St.TextLength() - From), &Last);
    for (std::size_t I = 0; I < kPageMarkCount; ++I)
        if (First[I] != kNone) {
            First[I] += From;
            Last[I] += From;
        }
    St.Marks.First = First;
    St.Marks.Last = Last;
    St.Marks.From = St.TextPos;
    St.Marks.End = St.TextEnd;
    St.Marks.Text = St.LowText;
}

std::optional<std::size_t> KnownMarkPlace(const ParseState& St, TPageMark Mark, std::size_t At) {
    const TPageMarks& M = St.Marks;
    if (!M.Text || M.Text != St.LowText || M.End != St.TextEnd || At > St.TextLength() ||
        St.LowText + At < M.From)
        return std::nullopt;
    const std::size_t F = M.First[static_cast<std::size_t>(Mark)];
    if (F == kNone || At <= F) return F;
    if (At > M.Last[static_cast<std::size_t>(Mark)]) return kNone;
    return std::nullopt;
}

}  // namespace tw
