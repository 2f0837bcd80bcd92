// Routines of the HTML walk over the parse state.
#include "parse/walk_helpers.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parse/parse_output.h"
#include "parse/tag_scan.h"

namespace tw {

// A null or empty range, an empty needle and one longer than the range all give null before any
// byte is read. A one-byte needle goes straight to memchr. Longer ones are filtered by block where
// SSE2 exists, and the byte loop at the end takes the places the blocks left over.
const char* FindBetween(const char* From, const char* To, std::string_view Needle,
                        const char* Readable) {
    const std::size_t N = Needle.size();
    if (!From || From >= To || N == 0 || std::size_t(To - From) < N) return nullptr;
    if (N == 1) return static_cast<const char*>(std::memchr(From, Needle[0], std::size_t(To - From)));
    // A place is compared whole only when its first and last bytes are the needle's.
    const char First = Needle[0], Final = Needle[N - 1];
    const char* Middle = Needle.data() + 1;
    // Zero for a two-byte needle, where the first and last bytes already decide the match.
    const std::size_t MiddleLen = N - 2;
    const char* Last = To - N;  // the last place the needle can start
    const char* P = From;
#if defined(__SSE2__)
    const __m128i V1 = _mm_set1_epi8(First), V2 = _mm_set1_epi8(Final);
    // The places of a block whose first and last bytes are the needle's, compared whole.
    auto Matches = [&](const char* Block, unsigned Mask) -> const char* {
        // Clearing the lowest set bit visits the candidates from left to right, so the first full
        // match is also the earliest.
        for (; Mask != 0; Mask &= Mask - 1) {
            const char* C = Block + __builtin_ctz(Mask);
            if (MiddleLen == 0 || std::memcmp(C + 1, Middle, MiddleLen) == 0) return C;
        }
        return nullptr;
    };
    auto BlockMask = [&](const char* Block) {
        const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Block));
        // Loading N - 1 bytes further on lines the two blocks up: bit i of the combined mask
        // stands for a needle starting at Block + i.
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Block + N - 1));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(A, V1), _mm_cmpeq_epi8(B, V2))));
    };
    if (Readable && Readable > To) {
        // The 16 places at P are read up to P + N + 14, which must lie before Readable; the
        // places past Last are left out.
        for (; P <= Last && Readable - P >= static_cast<std::ptrdiff_t>(N + 15); P += 16) {
            unsigned Mask = BlockMask(P);
            // Keeps the bits up to Last only. With Last - P = 3, (2u << 3) - 1 = 15 keeps bits 0
            // to 3, the four places still allowed.
            if (Last - P < 15) Mask &= (2u << (Last - P)) - 1;
            if (const char* C = Matches(P, Mask)) return C;
        }
    } else {
        // Last - P >= 15: the loads at P and P + N - 1 end at P + N + 15 <= Last + N = To.
        for (; Last - P >= 15; P += 16)
            if (const char* C = Matches(P, BlockMask(P))) return C;
    }
#endif
    // Continues from where the block steps stopped, and does the whole search without SSE2. When
    // the last block already passed Last, it does not run.
    for (; P <= Last; ++P)
        if (P[0] == First && P[N - 1] == Final &&
            (MiddleLen == 0 || std::memcmp(P + 1, Middle, MiddleLen) == 0))
            return P;
    return nullptr;
}

void WriteUpTo(ParseState& State, const char* P) {
    if (P == nullptr || State.TextPos == nullptr) return;
    if (P > State.TextEnd) P = State.TextEnd;
    if (P <= State.TextPos) return;
    // Must come before TextPos moves, since both the source position and the length are taken from
    // the old TextPos.
    OutWrite(State, ToOrigPos(State, State.TextPos), P - State.TextPos);
    State.TextPos = const_cast<char*>(P);
}

// substr shortens to the row's own length, so a tag text shorter than Name cannot match; an empty
// Name matches the first row.
int FindTagIndex(std::string_view Name, const ParseState& State) {
    for (int I = 0; I < kTagCount; ++I)
        if (State.TagTable[static_cast<std::size_t>(I)].TagText().substr(0, Name.size()) == Name)
            return I;
    return State.CurTag;
}

void SkipCurrentTag(ParseState& State) {
    if (State.CurTag < 0 || State.CurTag >= kTagCount) return;
    const TTagEntry& E = State.TagTable[static_cast<std::size_t>(State.CurTag)];
    if (E.Found == nullptr) return;
    const char* NameEnd = E.Found + E.TagText().size();
    if (NameEnd > State.TextEnd) NameEnd = State.TextEnd;
    WriteUpTo(State, NameEnd);
    // TextPos may already be past the name, in which case WriteUpTo changed nothing. Searching
    // from the later of the two keeps the walk from going back over text it has passed.
    const char* From = NameEnd > State.TextPos ? NameEnd : State.TextPos;
    SelectTag(State, NextTag(State, From));
}

void FlushPendingInsertion(ParseState& State) {
    if (!State.Writable || !State.HasPendingInsertion) return;
    const char* At = State.PendingInsertionPos;
    if (At == nullptr || State.TextPos >= At) return;
    if (State.CurTag >= 0 && State.CurTag < kTagCount) {
        // A current tag that starts before the insertion point has to be dealt with first; writing
        // now would carry TextPos past it. The insertion stays pending for a later call.
        const char* Found = State.TagTable[static_cast<std::size_t>(State.CurTag)].Found;
        if (Found != nullptr && Found < At) return;
    }
    // The text before the insertion point goes out first, so that the insertion lands exactly
    // there. Clearing the pending state afterwards makes it go out once.
    WriteUpTo(State, At);
    OutWrite(State, State.PendingInsertion);
    State.HasPendingInsertion = false;
    State.PendingInsertionPos = nullptr;
    State.PendingInsertion.clear();
}

void RemoveScriptBlocks(ParseState& State, const char* Position) {
    static constexpr std::string_view kOpen = "<script";
    static constexpr std::string_view kClose = "</script>";
    char* const Low = State.LowText;
    const char* End = State.TextEnd;
    if (Position == nullptr || State.TextPos == nullptr || Position < State.TextPos) return;
    // The last "<script" that starts between TextPos and Position.
    char* Open = nullptr;
    // A Position at or past the end is pulled back to the last byte, so the backward search starts
    // inside the text.
    const char* Last = Position < End ? Position : End - 1;
    for (char* P = const_cast<char*>(Last); P >= State.TextPos; --P) {
        // The length test comes first so that memcmp does not read past End.
        if (static_cast<std::size_t>(End - P) >= kOpen.size() &&
            std::memcmp(P, kOpen.data(), kOpen.size()) == 0) {
            Open = P;
            break;
        }
        // Stops before P would step in front of the buffer.
        if (P == Low) break;
    }
    if (Open == nullptr) return;
    // The same offset is used in both copies, so each edit must be made in both and must keep the
    // length.
    char* const Cased = State.CasedText ? State.CasedText + (Open - Low) : nullptr;
    std::memcpy(Open, "<!--", 4);
    if (Cased) std::memcpy(Cased, "<!--", 4);
    // The closing tag after it.
    char* Close = nullptr;
    for (char* P = Open + 4; static_cast<std::size_t>(End - P) >= kClose.size(); ++P) {
        // Jumps from one "<" to the next; the loop's ++P then steps past one that does not begin
        // the closing tag.
        P = static_cast<char*>(std::memchr(P, '<', static_cast<std::size_t>(End - P)));
        if (P == nullptr || static_cast<std::size_t>(End - P) < kClose.size()) break;
        if (std::memcmp(P, kClose.data(), kClose.size()) == 0) {
            Close = P;
            break;
        }
    }
    if (Close == nullptr) return;
    const std::size_t From = static_cast<std::size_t>(Open + 4 - Low);
    // The blanks run from after "<!--" through the first six bytes of the closing tag, and "-->"
    // takes its last three. For "<script>a</script>" with Open at 0, Close is 9, From 4 and Blank
    // 11: 4 + 11 + 3 = 18 bytes, as before.
    const std::size_t Blank = static_cast<std::size_t>(Close + 6 - Low) - From;
    std::memset(Low + From, ' ', Blank);
    std::memcpy(Close + 6, "-->", 3);
    if (State.CasedText) {
        std::memset(State.CasedText + From, ' ', Blank);
        std::memcpy(State.CasedText + (Close + 6 - Low), "-->", 3);
    }
}

}  // namespace tw
