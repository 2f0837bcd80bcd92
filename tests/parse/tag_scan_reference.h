// The attribute readers of the tag scanners as they stood before their passes took a 16-byte
// block's stops at once and before a known-absent name was looked for a block at a time. The
// differential fuzz target and the tests run these and the current readers on the same tags
// and require the same answers and pending positions. Test code only.
#pragma once

#include <array>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parse/parse_state.h"
#include "parse/tag_scan.h"
#include "parse/walk_helpers.h"

namespace tw::scan_reference {

namespace detail {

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

inline bool IsLower(char C) { return C >= 'a' && C <= 'z'; }

inline bool IsUrlAttribute(std::string_view Name) {
    return Name == "src" || Name == "href" || Name == "action" || Name == "background" ||
           Name == "style";
}

inline bool StartsAt(const char* P, const char* End, std::string_view S) {
    return static_cast<std::size_t>(End - P) >= S.size() && std::memcmp(P, S.data(), S.size()) == 0;
}

// Whether P (a quote) follows "=" (blanks between them allowed), not before Begin.
inline bool FollowsEquals(const char* P, const char* Begin) {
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

inline bool IsPlainAttributeName(std::string_view Name) {
    if (Name.empty()) return false;
    for (char C : Name)
        if (!kPlainNameChars(C)) return false;
    return true;
}

// Whether Name stands at P (P[0] == Name[0]), honouring WordStart; the name holds no "=".
inline bool PlainNameAt(const ParseState& State, const char* P, std::string_view Name, bool WordStart) {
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

// The first place in [P, End) that Stops name, or End. End is the text's NUL, so P[1] can be
// read for every P < End.
inline const char* NextPassStop(const char* P, const char* End, const TPassStops& Stops) {
    const char A = Stops.First, B = Stops.Second;
#if defined(__SSE2__)
    const __m128i Nul = _mm_setzero_si128(), Lf = _mm_set1_epi8('\n'), Cr = _mm_set1_epi8('\r'),
                  Dq = _mm_set1_epi8('"'), Sq = _mm_set1_epi8('\''), Lt = _mm_set1_epi8('<'),
                  Gt = _mm_set1_epi8('>'), VA = _mm_set1_epi8(A), VB = _mm_set1_epi8(B),
                  O = _mm_set1_epi8('o'), N = _mm_set1_epi8('n');
    // End - P >= 17: the load at P + 1 ends at P + 17 <= End.
    while (End - P >= 17) {
        const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 1));
        __m128i Hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(X, Nul), _mm_cmpeq_epi8(X, Lf)),
                         _mm_or_si128(_mm_cmpeq_epi8(X, Cr), _mm_cmpeq_epi8(X, Dq))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(X, Sq), _mm_cmpeq_epi8(X, Lt)),
                         _mm_cmpeq_epi8(X, Gt)));
        __m128i Name = _mm_cmpeq_epi8(X, VA);
        if (Stops.Pair) Name = _mm_and_si128(Name, _mm_cmpeq_epi8(Y, VB));
        Hit = _mm_or_si128(Hit, Name);
        if (Stops.Events)
            Hit = _mm_or_si128(Hit, _mm_and_si128(_mm_cmpeq_epi8(X, O), _mm_cmpeq_epi8(Y, N)));
        const int Mask = _mm_movemask_epi8(Hit);
        if (Mask != 0) return P + __builtin_ctz(static_cast<unsigned>(Mask));
        P += 16;
    }
#endif
    for (; P < End; ++P) {
        const char C = *P;
        if (C == '\0' || C == '\n' || C == '\r' || C == '"' || C == '\'' || C == '<' || C == '>')
            return P;
        if (C == A && (!Stops.Pair || P[1] == B)) return P;
        if (Stops.Events && C == 'o' && P[1] == 'n') return P;
    }
    return End;
}

// One pass of FindAttributeValue. Sets Pended when the match became the pending tag.
// With Other (a plain name only, quotes honoured), the pass with quotes ignored is read along.
inline const char* FindAttributeOnce(ParseState& State, const char* TagStart, std::string_view Name,
                              bool IgnoreQuotes, bool WordStart, bool MultiLine, bool& Pended,
                              TPassSeen& Seen, TQuotesIgnored* Other = nullptr) {
    const char* End = State.TextEnd;
    const bool UrlAttr = IsUrlAttribute(Name);
    bool InDouble = false, InSingle = false, QuoteAfterEq = false;
    bool DoubleAfterAlt = false;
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
    for (const char* P = TagStart + 1; P < End; ++P) {
        // Bytes that neither reading acts on are passed over at once.
        P = NextPassStop(P, End, Stops);
        if (P >= End) break;
        const char C = *P;
        if (OtherOpen) {
            if (C == '\0' || C == '>' || (C == '<' && !tw::IsClosingTagWord(State, P))) {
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
            if (MultiLine && !DoubleAfterAlt) InDouble = InSingle = false;
            continue;
        }
        if (C == '"') {
            if (Name == "\"") return P;
            Seen.Quote = true;
            DoubleAfterAlt = P - TagStart >= 4 && std::memcmp(P - 4, "alt=", 4) == 0;
            if (!IgnoreQuotes && !InSingle) {
                InDouble = !InDouble;
                if (InDouble) QuoteAfterEq = FollowsEquals(P, TagStart);
            }
            continue;
        }
        if (C == '\'') {
            Seen.Quote = true;
            if (!IgnoreQuotes && !InDouble) {
                InSingle = !InSingle;
                if (InSingle) QuoteAfterEq = FollowsEquals(P, TagStart);
            }
            continue;
        }
        const bool InQuote = InDouble || InSingle;
        if (C == '>') {
            if (InQuote && QuoteAfterEq) continue;  // part of the value
            if (Name == ">") return P;
            Seen.End = P;
            return nullptr;
        }
        if (InQuote) continue;
        if (C == '<') {
            if (tw::IsClosingTagWord(State, P)) continue;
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

// The answer of the pass with quotes ignored that Other read along; its pending tag made as
// that pass would make it.
inline const char* AnswerQuotesIgnored(ParseState& State, const TQuotesIgnored& Other, bool& Pended) {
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
inline bool KnownAbsent(const TTagReading* Reading, const char* TagStart, std::string_view Name, bool Plain) {
    return Plain && Reading && Reading->Limit && Reading->TagStart == TagStart &&
           FindBetween(TagStart + 1, Reading->Limit, Name) == nullptr;
}

// Keeps what a pass with quotes as given told about the tag, when it found nothing, made no
// pending tag and met no line end: every pass over the tag, quotes honoured or ignored and line
// ends closing quotes or not, then ends at or before where it ended.
inline void RememberReading(TTagReading* Reading, const char* TagStart, bool Plain, const char* Result,
                     bool Pended, const TPassSeen& Seen) {
    if (!Plain || !Reading || Result || Pended || Seen.LineEnd || !Seen.End) return;
    Reading->TagStart = TagStart;
    Reading->Limit = Seen.End;
}

// A pass with quotes as given and, when it finds nothing and made no pending tag, its retry
// with quotes ignored (read along the first where the name allows).
inline const char* FindWithRetry(ParseState& State, const char* TagStart, std::string_view Name, bool Plain,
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


}  // namespace detail

inline const char* FindAttributeValue(ParseState& State, const char* TagStart, std::string_view Name,
                               bool IgnoreQuotes, bool WordStart, bool Retry, bool MultiLine,
                               TTagReading* Reading) {
    if (TagStart == nullptr || TagStart < State.LowText || TagStart >= State.TextEnd)
        return nullptr;
    const bool Plain = detail::IsPlainAttributeName(Name);
    if (detail::KnownAbsent(Reading, TagStart, Name, Plain)) return nullptr;
    bool Pended = false;
    detail::TPassSeen Seen;
    if (!IgnoreQuotes && Retry) {
        const char* R = detail::FindWithRetry(State, TagStart, Name, Plain, WordStart, MultiLine, Pended, Seen);
        detail::RememberReading(Reading, TagStart, Plain, R, Pended, Seen);
        return R;
    }
    const char* R = detail::FindAttributeOnce(State, TagStart, Name, IgnoreQuotes, WordStart, MultiLine,
                                      Pended, Seen);
    if (!IgnoreQuotes) detail::RememberReading(Reading, TagStart, Plain, R, Pended, Seen);
    return R;
}

inline const char* FindAttributeOnEitherLines(ParseState& State, const char* TagStart,
                                       std::string_view Name, bool IgnoreQuotes, bool WordStart,
                                       TTagReading* Reading) {
    if (TagStart == nullptr || TagStart < State.LowText || TagStart >= State.TextEnd)
        return nullptr;
    const bool Plain = detail::IsPlainAttributeName(Name);
    if (detail::KnownAbsent(Reading, TagStart, Name, Plain)) return nullptr;
    // The passes: (a) quotes as given, line ends close them; (b) its retry, quotes ignored;
    // (c) quotes as given, line ends inside values; (d) its retry. A pass that met no line end
    // answers as its other-lines twin; and with quotes ignored line ends change nothing, so (d)
    // reads as (b) did. A pass left out would only have repeated an answer (and the same
    // pending position) already known.
    if (IgnoreQuotes) {
        // Line ends only close quotes, so (c) reads as (a).
        bool Pended = false;
        detail::TPassSeen Seen;
        return detail::FindAttributeOnce(State, TagStart, Name, true, WordStart, true, Pended, Seen);
    }
    bool PendedA = false;
    detail::TPassSeen SeenA;
    const char* R = detail::FindWithRetry(State, TagStart, Name, Plain, WordStart, true, PendedA, SeenA);
    if (R || !SeenA.LineEnd) {
        detail::RememberReading(Reading, TagStart, Plain, R, PendedA, SeenA);
        return R;
    }
    bool PendedC = false;
    detail::TPassSeen SeenC;
    // (b) found nothing; unless (a) or (b) made a pending tag, (d) would find nothing again.
    if (!PendedA)
        return detail::FindAttributeOnce(State, TagStart, Name, false, WordStart, false, PendedC, SeenC);
    return detail::FindWithRetry(State, TagStart, Name, Plain, WordStart, false, PendedC, SeenC);
}

}  // namespace tw::scan_reference
