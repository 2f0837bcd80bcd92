// Tag scanners over the twin text buffers of the parse state.
#include "parse/tag_scan.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/strsearch.h"
#include "parse/walk_helpers.h"
#include "store/local_path.h"

namespace tw {

namespace {

// ---- Character classes (bit sets tested per byte) ----

struct CharSet {
    std::array<bool, 256> Bits{};
    constexpr CharSet(std::string_view Chars, bool Digits, bool Lower) {
        for (char C : Chars) Bits[static_cast<unsigned char>(C)] = true;
        if (Digits)
            for (int C = '0'; C <= '9'; ++C) Bits[static_cast<std::size_t>(C)] = true;
        if (Lower)
            for (int C = 'a'; C <= 'z'; ++C) Bits[static_cast<std::size_t>(C)] = true;
    }
    bool operator()(char C) const { return Bits[static_cast<unsigned char>(C)]; }
};

constexpr CharSet kWordChars("", true, true);                  // 0-9 a-z
constexpr CharSet kWordCharsDot(".", true, true);              // and "."
constexpr CharSet kBlanks("\b\t\n\r ", false, false);          // white space between tokens
constexpr CharSet kValueStart("\"#'(./?_", true, true);        // what may begin a link value
constexpr CharSet kAttrNameChars("-123456789", false, true);   // SkipAttrName's run
constexpr CharSet kSplitChars("\t\n\r ", false, false);        // between the words of a tag

bool IsLower(char C) { return C >= 'a' && C <= 'z'; }

// ---- Row look-up by the character after "<" and after "on" ----

struct RowIndex {
    // Rows starting with "<" whose second character is the key, in table order.
    std::array<std::vector<std::uint8_t>, 256> ByChar;
    // Event rows (58 down to 51) by their third character.
    std::array<std::vector<std::uint8_t>, 256> EventByChar;
    std::array<std::uint8_t, kTagCount> Length{};
    // The first eight bytes of each row's tag text as one word, and the mask of the bytes the
    // text fills, so that one comparison decides a text of up to eight bytes.
    std::array<std::uint64_t, kTagCount> Head{}, HeadMask{};
    RowIndex() {
        const TTagTable& T = TemplateTagTable();
        for (int I = 0; I < kTagCount; ++I) {
            const std::string_view Tag = T[static_cast<std::size_t>(I)].TagText();
            Length[static_cast<std::size_t>(I)] = static_cast<std::uint8_t>(Tag.size());
            const std::size_t N = std::min<std::size_t>(Tag.size(), 8);
            unsigned char Bytes[8] = {}, Mask[8] = {};
            std::memcpy(Bytes, Tag.data(), N);
            std::memset(Mask, 0xFF, N);
            std::memcpy(&Head[static_cast<std::size_t>(I)], Bytes, 8);
            std::memcpy(&HeadMask[static_cast<std::size_t>(I)], Mask, 8);
        }
        for (int I = 0; I < kFirstEventRow; ++I) {
            const std::string_view Tag = T[static_cast<std::size_t>(I)].TagText();
            ByChar[static_cast<unsigned char>(Tag[1])].push_back(static_cast<std::uint8_t>(I));
        }
        for (int I = kTagCount - 1; I >= kFirstEventRow; --I) {
            const std::string_view Tag = T[static_cast<std::size_t>(I)].TagText();
            EventByChar[static_cast<unsigned char>(Tag[2])].push_back(static_cast<std::uint8_t>(I));
            // NextCandidate passes over an "on" whose third or fourth byte begins no event row.
            assert(IsEventThird(Tag[2]) && IsEventFourth(Tag[3]));
        }
    }
    static constexpr bool IsEventThird(char C) { return C == 'c' || C == 'm' || C == 's' || C == 'l'; }
    static constexpr bool IsEventFourth(char C) { return C == 'l' || C == 'o' || C == 'h' || C == 'u'; }
};

const RowIndex& Rows() {
    static const RowIndex R;
    return R;
}

// The row that starts at P (P[0] is "<"), or -1.
int MatchAngle(const ParseState& State, const RowIndex& R, const char* P) {
    const char* End = State.TextEnd;
    if (P + 1 >= End) return -1;
    const std::vector<std::uint8_t>& Candidates = R.ByChar[static_cast<unsigned char>(P[1])];
    if (Candidates.empty()) return -1;
    const bool Whole = End - P >= 8;
    std::uint64_t Word = 0;
    if (Whole) std::memcpy(&Word, P, 8);
    for (std::uint8_t I : Candidates) {
        const std::size_t Len = R.Length[I];
        if (static_cast<std::size_t>(End - P) < Len) continue;
        if (Whole) {
            if ((Word & R.HeadMask[I]) != R.Head[I]) continue;
            if (Len > 8 && std::memcmp(P + 8, State.TagTable[I].Tag + 8, Len - 8) != 0) continue;
        } else if (std::memcmp(P, State.TagTable[I].Tag, Len) != 0) {
            continue;
        }
        if (Len == 2 && P + 2 < End && IsLower(P[2])) continue;  // "<abbr" is not "<a"
        return I;
    }
    return -1;
}

// The event row that starts at P (P[0..1] is "on"), or -1.
int MatchEvent(const ParseState& State, const RowIndex& R, const char* P) {
    const char* End = State.TextEnd;
    if (P + 2 >= End) return -1;
    for (std::uint8_t I : R.EventByChar[static_cast<unsigned char>(P[2])]) {
        const std::size_t Len = R.Length[I];
        if (static_cast<std::size_t>(End - P) < Len) continue;
        if (std::memcmp(P, State.TagTable[I].Tag, Len) == 0) return I;
    }
    return -1;
}

// The first place in [P, Limit) holding "<", or "o" followed by "n" (in the 16-byte steps only
// an "on" whose third and fourth bytes can begin an event row, so that the "ons" of "const" or
// "functions" is passed over). Reads at most up to Limit, which lies at or before the text's
// NUL (so P[1] may be read for every P < Limit).
const char* NextCandidate(const char* P, const char* Limit) {
#if defined(__SSE2__)
    const __m128i Lt = _mm_set1_epi8('<');
    const __m128i O = _mm_set1_epi8('o');
    const __m128i N = _mm_set1_epi8('n');
    while (Limit - P >= 19) {
        // P + 19 <= Limit <= the NUL, so the loads at P + 1 to P + 3 stay inside the buffer.
        const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 1));
        const __m128i On = _mm_and_si128(_mm_cmpeq_epi8(A, O), _mm_cmpeq_epi8(B, N));
        const __m128i Less = _mm_cmpeq_epi8(A, Lt);
        // Most blocks hold neither; the bytes after an "on" are looked at only when one stands.
        if (_mm_movemask_epi8(_mm_or_si128(Less, On)) != 0) {
            unsigned Mask = static_cast<unsigned>(_mm_movemask_epi8(Less));
            if (const unsigned OnMask = static_cast<unsigned>(_mm_movemask_epi8(On))) {
                const __m128i T = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 2));
                const __m128i F = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 3));
                const __m128i Third =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(T, _mm_set1_epi8('c')), _mm_cmpeq_epi8(T, _mm_set1_epi8('m'))),
                                 _mm_or_si128(_mm_cmpeq_epi8(T, _mm_set1_epi8('s')), _mm_cmpeq_epi8(T, _mm_set1_epi8('l'))));
                const __m128i Fourth =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(F, _mm_set1_epi8('l')), _mm_cmpeq_epi8(F, _mm_set1_epi8('o'))),
                                 _mm_or_si128(_mm_cmpeq_epi8(F, _mm_set1_epi8('h')), _mm_cmpeq_epi8(F, _mm_set1_epi8('u'))));
                Mask |= OnMask & static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(Third, Fourth)));
            }
            if (Mask != 0) return P + __builtin_ctz(Mask);
        }
        P += 16;
    }
#endif
    for (; P < Limit; ++P)
        if (*P == '<' || (*P == 'o' && P[1] == 'n')) return P;
    return nullptr;
}

bool IsUrlAttribute(std::string_view Name) {
    return Name == "src" || Name == "href" || Name == "action" || Name == "background" ||
           Name == "style";
}

bool StartsAt(const char* P, const char* End, std::string_view S) {
    return static_cast<std::size_t>(End - P) >= S.size() && std::memcmp(P, S.data(), S.size()) == 0;
}

// Whether P (a quote) follows "=" (blanks between them allowed), not before Begin.
bool FollowsEquals(const char* P, const char* Begin) {
    while (P > Begin && (P[-1] == ' ' || P[-1] == '\t')) --P;
    return P > Begin && P[-1] == '=';
}

// What one pass met on its way besides its result: whether it read a line end or a quote. A
// pass that read no line end gives the same answer with MultiLine either way, and a pass that
// read no quote the same answer with IgnoreQuotes either way.
struct TPassSeen {
    bool LineEnd = false;
    bool Quote = false;
    const char* End = nullptr;  // where a pass that found nothing ended
};

// The pass with quotes ignored, read along a pass that honours them: that pass reads every
// byte the other would (it ends at a ">", a "<" or a NUL too, and the first of them ends the
// other), so one reading answers both. Only for names of letters, digits and "-", which can
// never be one of the bytes that decide where a pass ends.
struct TQuotesIgnored {
    const char* Stop = nullptr;   // where it ends: the first ">", NUL or "<" opening no closing tag word
    const char* Match = nullptr;  // the first place the name stands, before Stop
    bool Event = false;           // an event handler's name stood before Match
};

constexpr CharSet kPlainNameChars("-", true, true);  // 0-9 a-z "-"

bool IsPlainAttributeName(std::string_view Name) {
    if (Name.empty()) return false;
    for (char C : Name)
        if (!kPlainNameChars(C)) return false;
    return true;
}

// Whether Name stands at P (P[0] == Name[0]), honouring WordStart; the name holds no "=".
bool PlainNameAt(const ParseState& State, const char* P, std::string_view Name, bool WordStart) {
    if (WordStart && P > State.LowText && (P[-1] == '_' || IsLower(P[-1]))) return false;
    return static_cast<std::size_t>(State.TextEnd - P) >= Name.size() &&
           std::memcmp(P + 1, Name.data() + 1, Name.size() - 1) == 0;
}

// Where an attribute pass has to look: the bytes it acts on (NUL, a line break, a quote, an
// angle) and the places where the name it looks for may start. With Pair, a place counts only
// when the name's first two bytes stand there, else wherever its first byte stands; with Events,
// also where "on" stands (an event handler's name may start there).
struct TPassStops {
    char First = 0, Second = 0;
    bool Pair = false, Events = false;
};

// The places a pass stops at, in text order, from From up to End (the text's NUL, so that P[1]
// can be read for every P < End). The set of bytes does not change along a pass, so each
// 16-byte block is compared once and its places are handed out one after another.
class TPassStopCursor {
public:
    TPassStopCursor(const char* From, const char* End, const TPassStops& Stops)
        : Block_(From), End_(End), Stops_(Stops) {}

    // The next place, or End once there is none.
    const char* Next() {
        while (Mask_ == 0) {
            if (End_ - Block_ < 17) return NextInTail();
            Base_ = Block_;
            Mask_ = BlockMask(Block_);
            Block_ += 16;
        }
        const char* P = Base_ + __builtin_ctz(Mask_);
        Mask_ &= Mask_ - 1;
        return P;
    }

private:
    // The places of the 16 bytes at P as bits; P + 17 <= End, so the load at P + 1 stays inside.
    unsigned BlockMask(const char* P) const {
#if defined(__SSE2__)
        const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 1));
        __m128i Hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(X, _mm_setzero_si128()),
                                      _mm_cmpeq_epi8(X, _mm_set1_epi8('\n'))),
                         _mm_or_si128(_mm_cmpeq_epi8(X, _mm_set1_epi8('\r')),
                                      _mm_cmpeq_epi8(X, _mm_set1_epi8('"')))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(X, _mm_set1_epi8('\'')),
                                      _mm_cmpeq_epi8(X, _mm_set1_epi8('<'))),
                         _mm_cmpeq_epi8(X, _mm_set1_epi8('>'))));
        __m128i Name = _mm_cmpeq_epi8(X, _mm_set1_epi8(Stops_.First));
        if (Stops_.Pair) Name = _mm_and_si128(Name, _mm_cmpeq_epi8(Y, _mm_set1_epi8(Stops_.Second)));
        Hit = _mm_or_si128(Hit, Name);
        if (Stops_.Events)
            Hit = _mm_or_si128(Hit, _mm_and_si128(_mm_cmpeq_epi8(X, _mm_set1_epi8('o')),
                                                  _mm_cmpeq_epi8(Y, _mm_set1_epi8('n'))));
        return static_cast<unsigned>(_mm_movemask_epi8(Hit));
#else
        unsigned M = 0;
        for (int I = 0; I < 16; ++I)
            if (IsStop(P + I)) M |= 1u << I;
        return M;
#endif
    }

    bool IsStop(const char* P) const {
        const char C = *P;
        return C == '\0' || C == '\n' || C == '\r' || C == '"' || C == '\'' || C == '<' || C == '>' ||
               (C == Stops_.First && (!Stops_.Pair || P[1] == Stops_.Second)) ||
               (Stops_.Events && C == 'o' && P[1] == 'n');
    }

    // The last bytes, fewer than 17 before End, one at a time.
    const char* NextInTail() {
        for (; Block_ < End_; ++Block_)
            if (IsStop(Block_)) return Block_++;
        return End_;
    }

    const char* Block_;       // where the next block (or the tail) starts
    const char* Base_ = nullptr;  // the block Mask_ belongs to
    const char* const End_;
    const TPassStops Stops_;
    unsigned Mask_ = 0;       // the places of the block at Base_ not yet handed out
};

// One pass of FindAttributeValue. Sets Pended when the match became the pending tag.
// With Other (a plain name only, quotes honoured), the pass with quotes ignored is read along.
const char* FindAttributeOnce(ParseState& State, const char* TagStart, std::string_view Name,
                              bool IgnoreQuotes, bool WordStart, bool MultiLine, bool& Pended,
                              TPassSeen& Seen, TQuotesIgnored* Other = nullptr) {
    const char* End = State.TextEnd;
    const bool UrlAttr = IsUrlAttribute(Name);
    bool InDouble = false, InSingle = false;
    // The last double quote and the quote that opened the value the pass is in: whether the
    // one followed "alt=" and the other a "=" is asked only at a line end and at a ">".
    const char* LastDouble = nullptr;
    const char* OpenQuote = nullptr;
    bool EventSeen = false;
    bool OtherOpen = Other != nullptr;  // the other pass has not ended yet
    // A name is compared only where its first two bytes stand (where its second byte may follow
    // blanks, after a "=", where its first does); handlers' names only where "on" stands, and
    // only for the attributes a handler before them puts off.
    TPassStops Stops;
    Stops.First = Name.empty() ? '\0' : Name[0];
    Stops.Pair = Name.size() >= 2 && Name[0] != '=';
    Stops.Second = Stops.Pair ? Name[1] : '\0';
    Stops.Events = UrlAttr;
    // Bytes that neither reading acts on are passed over at once.
    TPassStopCursor Cursor(TagStart + 1, End, Stops);
    for (const char* P = Cursor.Next(); P < End; P = Cursor.Next()) {
        const char C = *P;
        if (OtherOpen) {
            if (C == '\0' || C == '>' || (C == '<' && !IsClosingTagWord(State, P))) {
                Other->Stop = P;
                OtherOpen = false;
            } else if (!Other->Match) {
                if (UrlAttr && !Other->Event && C == 'o' &&
                    (StartsAt(P, End, "onmouse") || StartsAt(P, End, "onclick") ||
                     StartsAt(P, End, "onsubmit")))
                    Other->Event = true;
                if (C == Name[0] && PlainNameAt(State, P, Name, WordStart)) Other->Match = P;
            }
        }
        if (C == '\0') {
            Seen.End = P;
            return nullptr;
        }
        if (C == '\n' || C == '\r') {
            Seen.LineEnd = true;
            if (MultiLine && !(LastDouble && LastDouble - TagStart >= 4 &&
                               std::memcmp(LastDouble - 4, "alt=", 4) == 0))
                InDouble = InSingle = false;
            continue;
        }
        if (C == '"') {
            if (Name == "\"") return P;
            Seen.Quote = true;
            LastDouble = P;
            if (!IgnoreQuotes && !InSingle) {
                InDouble = !InDouble;
                if (InDouble) OpenQuote = P;
            }
            continue;
        }
        if (C == '\'') {
            Seen.Quote = true;
            if (!IgnoreQuotes && !InDouble) {
                InSingle = !InSingle;
                if (InSingle) OpenQuote = P;
            }
            continue;
        }
        const bool InQuote = InDouble || InSingle;
        if (C == '>') {
            if (InQuote && FollowsEquals(OpenQuote, TagStart)) continue;  // part of the value
            if (Name == ">") return P;
            Seen.End = P;
            return nullptr;
        }
        if (InQuote) continue;
        if (C == '<') {
            if (IsClosingTagWord(State, P)) continue;
            Seen.End = P;
            return nullptr;
        }
        if (UrlAttr && !EventSeen && C == 'o' &&
            (StartsAt(P, End, "onmouse") || StartsAt(P, End, "onclick") ||
             StartsAt(P, End, "onsubmit")))
            EventSeen = true;
        if (Name.empty() || C != Name[0]) continue;
        if (WordStart && P > State.LowText && (P[-1] == '_' || IsLower(P[-1]))) continue;
        // The rest of the name; after a "=" in the name, blanks and tabs of the text are skipped.
        const char* Q = P + 1;
        std::size_t J = 1;
        for (; J < Name.size(); ++J) {
            if (Name[J - 1] == '=')
                while (Q < End && (*Q == ' ' || *Q == '\t')) ++Q;
            if (Q >= End || *Q != Name[J]) break;
            ++Q;
        }
        if (J < Name.size()) continue;
        if (EventSeen) {
            State.PendingTag = kTagVar;
            State.PendingTagPos = P;
            Pended = true;
            return nullptr;
        }
        return P;
    }
    Seen.End = End;
    return nullptr;
}

// Browsers end a quoted value at its closing quote only, so a link such as
// "a.htm#CMAKE_<LANG>_FLAGS" keeps its ">". A page whose closing quote is missing would then
// run the value into the following text; so at the value's first ">" (Gt) the next quote decides:
// it closes this value when it is followed by a blank, "/", ">" or the end and does not itself
// open a value ("=" before it); otherwise the quote is missing and the value ends at the ">".
// The look-ahead is bounded, so a page of unterminated values stays linear.
inline constexpr std::ptrdiff_t kQuoteLookAhead = 4096;

const char* QuotedValueEnd(const char* Gt, const char* End, char Close, bool StopAtLineEnd) {
    const char* Limit = End - Gt > kQuoteLookAhead ? Gt + kQuoteLookAhead : End;
    for (const char* A = Gt + 1; A < Limit; ++A) {
        const char C = *A;
        if (C == '\0' || (StopAtLineEnd && (C == '\n' || C == '\r'))) return Gt;
        if (C != Close) continue;
        if (A[-1] == '=') return Gt;
        const char N = A + 1 < End ? A[1] : '\0';
        return (N == '\0' || N == '>' || N == '/' || kBlanks(N)) ? A : Gt;
    }
    return Gt;
}

// Skips the white space of kBlanks from P, not past End.
const char* SkipBlanks(const char* P, const char* End) {
    while (P < End && kBlanks(*P)) ++P;
    return P;
}

// The value of "Key" inside the tag at TagPos, for TagAltText and friends: start and end.
bool FindTagValue(const ParseState& State, const char* TagPos, std::string_view Key,
                  const char*& Start, const char*& Stop) {
    const char* End = State.TextEnd;
    const void* Gt = std::memchr(TagPos, '>', static_cast<std::size_t>(End - TagPos));
    const char* TagEnd = Gt ? static_cast<const char*>(Gt) : End;
    const std::string_view Tag(TagPos, static_cast<std::size_t>(TagEnd - TagPos));
    const std::size_t At = Tag.find(Key);
    if (At == std::string_view::npos) return false;
    const char* V = TagPos + At + Key.size();
    char Close = ' ';
    if (V < End && (*V == '"' || *V == '\'')) Close = *V++;
    const char* E = V;
    while (E < End && *E != Close && static_cast<unsigned char>(*E) >= 32 && *E != '>') ++E;
    Start = V;
    Stop = E;
    return true;
}

}  // namespace

// ---- Tags and positions ---------------------------------------------------------------------

int NextTag(ParseState& State, const char* P) {
    const bool Pending = State.PendingTag >= 0 && State.PendingTagPos != nullptr;
    const char* Limit = State.TextEnd;
    if (Pending && State.PendingTagPos < Limit) Limit = State.PendingTagPos;
    if (P < State.LowText) P = State.LowText;
    const RowIndex& R = Rows();
    while (P < Limit) {
        const char* C = NextCandidate(P, Limit);
        if (C == nullptr) break;
        const int Row = *C == '<' ? MatchAngle(State, R, C) : MatchEvent(State, R, C);
        if (Row >= 0) {
            State.TagTable[static_cast<std::size_t>(Row)].Found = C;
            return Row;
        }
        P = C + 1;
    }
    if (Pending) {
        const int Row = State.PendingTag;
        State.TagTable[static_cast<std::size_t>(Row)].Found = State.PendingTagPos;
        State.PendingTag = -1;
        State.PendingTagPos = nullptr;
        return Row;
    }
    return -1;
}

void SelectTag(ParseState& State, int Index) {
    State.CurTag = Index;
    if (Index >= 0 && Index < kTagCount)
        State.CurKind = State.TagTable[static_cast<std::size_t>(Index)].Kind;
    State.UsingAttr3 = false;
}

bool InVisualBlock(const ParseState& State, std::int64_t Offset) {
    if (State.VisualBlocks == nullptr) return true;
    for (const TVisualBlock& B : *State.VisualBlocks)
        if (B.Start <= Offset) return Offset < B.Start + B.Length;
    return false;
}

const char* ToOrigPos(const ParseState& State, const char* P) {
    if (State.CasedText == nullptr || P == nullptr) return P;
    return State.CasedText + (P - State.LowText);
}

// ---- Attribute readers ------------------------------------------------------------------------

namespace {

// The answer of the pass with quotes ignored that Other read along; its pending tag made as
// that pass would make it.
const char* AnswerQuotesIgnored(ParseState& State, const TQuotesIgnored& Other, bool& Pended) {
    if (!Other.Match) return nullptr;
    if (Other.Event) {
        State.PendingTag = kTagVar;
        State.PendingTagPos = Other.Match;
        Pended = true;
        return nullptr;
    }
    return Other.Match;
}

// Whether the passes over the tag already read tell that Name is not found: it does not stand
// in the stretch they read, and no pass over the tag reads further.
// (Plain: IsPlainAttributeName(Name), worked out once per look-up.)
bool KnownAbsent(const ParseState& State, const TTagReading* Reading, const char* TagStart,
                 std::string_view Name, bool Plain) {
    return Plain && Reading && Reading->Limit && Reading->TagStart == TagStart &&
           FindBetween(TagStart + 1, Reading->Limit, Name, State.TextEnd + 1) == nullptr;
}

// Keeps what a pass with quotes as given told about the tag, when it found nothing, made no
// pending tag and met no line end: every pass over the tag, quotes honoured or ignored and line
// ends closing quotes or not, then ends at or before where it ended.
void RememberReading(TTagReading* Reading, const char* TagStart, bool Plain, const char* Result,
                     bool Pended, const TPassSeen& Seen) {
    if (!Plain || !Reading || Result || Pended || Seen.LineEnd || !Seen.End) return;
    Reading->TagStart = TagStart;
    Reading->Limit = Seen.End;
}

// A pass with quotes as given and, when it finds nothing and made no pending tag, its retry
// with quotes ignored (read along the first where the name allows).
const char* FindWithRetry(ParseState& State, const char* TagStart, std::string_view Name, bool Plain,
                          bool WordStart, bool MultiLine, bool& Pended, TPassSeen& Seen) {
    TQuotesIgnored Other;
    const bool Along = Plain;
    const char* R = FindAttributeOnce(State, TagStart, Name, false, WordStart, MultiLine, Pended,
                                      Seen, Along ? &Other : nullptr);
    // A second pass with quotes ignored would find the name inside the handler's own text and
    // move the pending position there; the handler already decided this tag. Without a quote
    // in the text read, it would read the same.
    if (R || Pended || !Seen.Quote) return R;
    if (Along) return AnswerQuotesIgnored(State, Other, Pended);
    TPassSeen Again;
    return FindAttributeOnce(State, TagStart, Name, true, WordStart, MultiLine, Pended, Again);
}

}  // namespace

const char* FindAttributeValue(ParseState& State, const char* TagStart, std::string_view Name,
                               bool IgnoreQuotes, bool WordStart, bool Retry, bool MultiLine,
                               TTagReading* Reading) {
    if (TagStart == nullptr || TagStart < State.LowText || TagStart >= State.TextEnd)
        return nullptr;
    const bool Plain = IsPlainAttributeName(Name);
    if (KnownAbsent(State, Reading, TagStart, Name, Plain)) return nullptr;
    bool Pended = false;
    TPassSeen Seen;
    if (!IgnoreQuotes && Retry) {
        const char* R = FindWithRetry(State, TagStart, Name, Plain, WordStart, MultiLine, Pended, Seen);
        RememberReading(Reading, TagStart, Plain, R, Pended, Seen);
        return R;
    }
    const char* R = FindAttributeOnce(State, TagStart, Name, IgnoreQuotes, WordStart, MultiLine,
                                      Pended, Seen);
    if (!IgnoreQuotes) RememberReading(Reading, TagStart, Plain, R, Pended, Seen);
    return R;
}

const char* FindAttributeOnEitherLines(ParseState& State, const char* TagStart,
                                       std::string_view Name, bool IgnoreQuotes, bool WordStart,
                                       TTagReading* Reading) {
    if (TagStart == nullptr || TagStart < State.LowText || TagStart >= State.TextEnd)
        return nullptr;
    const bool Plain = IsPlainAttributeName(Name);
    if (KnownAbsent(State, Reading, TagStart, Name, Plain)) return nullptr;
    // The passes: (a) quotes as given, line ends close them; (b) its retry, quotes ignored;
    // (c) quotes as given, line ends inside values; (d) its retry. A pass that met no line end
    // answers as its other-lines twin; and with quotes ignored line ends change nothing, so (d)
    // reads as (b) did. A pass left out would only have repeated an answer (and the same
    // pending position) already known.
    if (IgnoreQuotes) {
        // Line ends only close quotes, so (c) reads as (a).
        bool Pended = false;
        TPassSeen Seen;
        return FindAttributeOnce(State, TagStart, Name, true, WordStart, true, Pended, Seen);
    }
    bool PendedA = false;
    TPassSeen SeenA;
    const char* R = FindWithRetry(State, TagStart, Name, Plain, WordStart, true, PendedA, SeenA);
    if (R || !SeenA.LineEnd) {
        RememberReading(Reading, TagStart, Plain, R, PendedA, SeenA);
        return R;
    }
    bool PendedC = false;
    TPassSeen SeenC;
    // (b) found nothing; unless (a) or (b) made a pending tag, (d) would find nothing again.
    if (!PendedA)
        return FindAttributeOnce(State, TagStart, Name, false, WordStart, false, PendedC, SeenC);
    return FindWithRetry(State, TagStart, Name, Plain, WordStart, false, PendedC, SeenC);
}

const char* FindAttributeValueBack(ParseState& State, const char* P, std::string_view Name,
                                   bool IgnoreQuotes, bool Retry, bool MultiLine) {
    if (P == nullptr || P < State.LowText) return nullptr;
    if (P >= State.TextEnd) P = State.TextEnd - 1;
    while (P >= State.LowText && *P != '<') --P;
    if (P < State.LowText) return nullptr;
    return FindAttributeValue(State, P, Name, IgnoreQuotes, false, Retry, MultiLine);
}

const char* SkipToAttrValue(const ParseState& State, const char*& P, bool StopAtLineEnd) {
    const char* End = State.TextEnd;
    if (P == nullptr || P >= End) {
        P = nullptr;
        return nullptr;
    }
    const char* Q = P;
    while (Q < End && kWordChars(*Q)) ++Q;
    Q = SkipBlanks(Q, End);
    if (Q >= End || *Q != '=') {
        P = nullptr;
        return nullptr;
    }
    Q = SkipBlanks(Q + 1, End);
    if (Q >= End || !kValueStart(*Q)) {
        P = nullptr;
        return nullptr;
    }
    char Close = ' ';
    if (*Q == '"' || *Q == '\'') {
        Close = *Q++;
    } else if (*Q == '(') {
        Close = ')';
        ++Q;
    }
    P = Q;
    const char* E = Q;
    while (E < End) {
        const char C = *E;
        if (C == Close || C == '\0') break;
        if (StopAtLineEnd && (C == '\n' || C == '\r')) break;
        if (C == '>') {
            if (Close == ' ') break;
            return QuotedValueEnd(E, End, Close, StopAtLineEnd);
        }
        ++E;
    }
    return E;
}

void MatchAttrName(const ParseState& State, const char*& P, std::string_view Name) {
    const char* End = State.TextEnd;
    if (P == nullptr || static_cast<std::size_t>(End - P) < Name.size()) {
        P = nullptr;
        return;
    }
    const char* Q = P + Name.size();
    if (Q < End && *Q >= '1' && *Q <= '9' && Name.substr(0, 3) == "src") ++Q;
    Q = SkipBlanks(Q, End);
    if (Q >= End || *Q != '=') P = nullptr;
}

void MatchAttrNameEq(const ParseState& State, const char*& P, std::string_view Name) {
    const char* End = State.TextEnd;
    if (P == nullptr || static_cast<std::size_t>(End - P) < Name.size()) {
        P = nullptr;
        return;
    }
    const char* Q = P + Name.size();
    if (Q < End && *Q >= '1' && *Q <= '9' && Name.substr(0, 3) == "src") ++Q;
    Q = SkipBlanks(Q, End);
    P = (Q < End && *Q == '=') ? Q + 1 : nullptr;
}

void SkipAttrName(const ParseState& State, const char*& P) {
    const char* End = State.TextEnd;
    if (P == nullptr) return;
    const char* Q = P;
    while (Q < End && kAttrNameChars(*Q)) ++Q;
    Q = SkipBlanks(Q, End);
    P = (Q < End && *Q == '=') ? Q + 1 : nullptr;
}

bool IsClosingTagWord(const ParseState& State, const char* P) {
    const char* End = State.TextEnd;
    if (P == nullptr || End - P < 4 || P[1] != '/') return false;
    const char* Q = P + 2;
    while (Q < End && IsLower(*Q)) ++Q;
    return Q > P + 2 && Q < End && *Q == ' ';
}

bool IsPrecededByWord(const ParseState& State, const char* P, std::string_view Word,
                      bool DotsInWord) {
    if (P == nullptr || Word.empty()) return false;
    const CharSet& InWord = DotsInWord ? kWordCharsDot : kWordChars;
    if (P > State.TextEnd) P = State.TextEnd;
    for (const char* Q = P - 1; Q >= State.LowText && *Q != '\0'; --Q) {
        const char C = *Q;
        if (C == Word.back() && (Q + 1 >= State.TextEnd || !kWordChars(Q[1]))) {
            const char* S = Q;
            while (S > State.LowText && InWord(S[-1])) --S;
            return std::string_view(S, static_cast<std::size_t>(Q + 1 - S)) == Word;
        }
        if (kWordChars(C) || static_cast<unsigned char>(C) >= 127) return false;
    }
    return false;
}

std::vector<std::string> SplitTagAttributes(const ParseState& State, const char* P) {
    std::vector<std::string> Words;
    const char* End = State.TextEnd;
    if (P == nullptr || P < State.LowText || P >= End) return Words;
    while (P > State.LowText && *P != '<') --P;
    const char* W = nullptr;
    const char* Q = P;
    for (; Q < End && *Q != '>'; ++Q) {
        if (kSplitChars(*Q)) {
            if (W) Words.emplace_back(ToOrigPos(State, W), static_cast<std::size_t>(Q - W));
            W = nullptr;
        } else if (W == nullptr) {
            W = Q;
        }
    }
    if (W) Words.emplace_back(ToOrigPos(State, W), static_cast<std::size_t>(Q - W));
    return Words;
}

// ---- Texts around a tag ----------------------------------------------------------------------

std::string TagLinkText(const ParseState& State, const char* TagPos) {
    const char* End = State.TextEnd;
    if (TagPos == nullptr || TagPos < State.LowText) return {};
    const char* Start = nullptr;
    const char* Stop = nullptr;
    for (const char* P = TagPos; P < End; ++P) {
        if (Start == nullptr) {
            // The next ">" that no "<" follows at once starts the text.
            const void* Gt = std::memchr(P, '>', static_cast<std::size_t>(End - P));
            if (Gt == nullptr) break;
            P = static_cast<const char*>(Gt);
            if (!(P + 1 < End && P[1] == '<')) Start = P + 1;
            continue;
        }
        P = FirstOfBytes<2>(P, End, {'<', '>'});
        if (P >= End) break;
        if (*P == '<') {
            if (StartsAt(P, End, "<font")) {
                Start = nullptr;
                continue;
            }
            Stop = P;
            break;
        }
        if (*P == '>') return {};
    }
    if (Stop == nullptr) return {};
    std::size_t Len = static_cast<std::size_t>(Stop - Start);
    if (Len > 500) Len = 500;
    const char* Src = ToOrigPos(State, Start);
    std::string R;
    R.reserve(Len);
    // Control bytes are left out; the runs between them are copied whole.
    const char* const SrcEnd = Src + Len;
    for (const char* A = Src; A < SrcEnd;) {
        const char* B = A;
        while (B < SrcEnd && static_cast<unsigned char>(*B) >= 32) ++B;
        R.append(A, static_cast<std::size_t>(B - A));
        A = B;
        while (A < SrcEnd && static_cast<unsigned char>(*A) < 32) ++A;
    }
    return R;
}

std::string TagAltText(const ParseState& State, const char* TagPos) {
    const char *S = nullptr, *E = nullptr;
    if (TagPos == nullptr || TagPos < State.LowText || TagPos >= State.TextEnd ||
        !FindTagValue(State, TagPos, "alt=", S, E))
        return {};
    return std::string(S, static_cast<std::size_t>(E - S));
}

std::string TagNameText(const ParseState& State, const char* TagPos) {
    const char *S = nullptr, *E = nullptr;
    if (TagPos == nullptr || TagPos < State.LowText || TagPos >= State.TextEnd ||
        !FindTagValue(State, TagPos, "name=", S, E))
        return {};
    return std::string(S, static_cast<std::size_t>(E - S));
}

const char* FlashVarsValue(const ParseState& State, const char* TagPos, const char*& EndPos) {
    EndPos = nullptr;
    const char *S = nullptr, *E = nullptr;
    if (TagPos == nullptr || TagPos < State.LowText || TagPos >= State.TextEnd ||
        !FindTagValue(State, TagPos, "flashvars=", S, E) || S == E)
        return nullptr;
    EndPos = E;
    return S;
}

std::string ReadToQuote(const ParseState& State, const char*& P) {
    if (P == nullptr) return {};
    const char* Q = P;
    while (Q < State.TextEnd && *Q != '\0' && *Q != '"' && *Q != '\'') ++Q;
    std::string R(P, static_cast<std::size_t>(Q - P));
    P = Q;
    return R;
}

std::string CopyToQuote(const ParseState& State, const char* P) { return ReadToQuote(State, P); }

// ---- Other routines ---------------------------------------------------------------------------

std::string CutQuery(std::string_view Url) { return std::string(Url.substr(0, Url.find('?'))); }

std::string NormalizeSlashes(std::string_view Text) {
    std::string R(Text);
    for (char& C : R)
        if (C == '\\') C = '/';
    if (StartsWithLower(R, "/x2f")) R = FastStringReplace(R, "/x2f", "/", rfReplaceAll | rfIgnoreCase);
    return R;
}

bool IsHashedLocalName(std::string_view Name) {
    if (Name.size() <= 10) return false;
    for (char C : Name.substr(Name.size() - 8))
        if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'))) return false;
    return true;
}

std::string LocalPathOfUrl(const ParseState& State, std::string_view Url) {
    std::string Name(Url);
    if (Name.find('/') == std::string::npos) Name.push_back('/');
    if (const std::size_t H = Name.find('#'); H != std::string::npos) Name.resize(H);
    if (State.Project != nullptr)
        UrlToRelativeName(State.Project, Name, false, true, false, State.Substs, nullptr, {});
    for (char& C : Name)
        if (C == '/') C = '\\';
    if (Name.empty() || Name.back() == '\\') Name += State.DefaultDoc;
    if (State.Project != nullptr) {
        std::string Dir = State.DownloadDir;
        if (!Dir.empty() && Dir.back() != '\\' && Dir.back() != '/') Dir.push_back('\\');
        Name.insert(0, Dir);
    }
    return Name;
}

}  // namespace tw
