// Text extraction and word search (see text_extract.h).
#include "server/text_extract.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/utf8.h"
#include "server/text_charset.h"
#include "server/text_pdf.h"

namespace tw {

namespace {

// ---- Prefix tables ------------------------------------------------------------------------

struct TPrefixEntry {
    std::string_view Prefix;
    int Flags;
};

// An inline tag: no word break where it stands.
constexpr int kInlineTag = 2;
// A tag that switches the skipping of content on and off.
constexpr int kSkipTag = 1;

// Ordered by first letter: the lookup stops at the first entry whose first letter is greater.
constexpr TPrefixEntry kTagTable[] = {
    {"b>", 2},      {"big>", 2},   {"cite>", 2},   {"dfn>", 2},    {"em>", 2},    {"i>", 2},
    {"img ", 2},    {"kbd>", 2},   {"s>", 2},      {"samp>", 2},   {"select", 1}, {"script", 1},
    {"small>", 2},  {"style", 1},  {"strike>", 2}, {"strong>", 2}, {"sub>", 2},   {"sup>", 2},
    {"tt>", 2},     {"u>", 2},     {"var>", 2},    {"wbr>", 2},
};

constexpr TPrefixEntry kEntityTable[] = {
    {"amp;", 0}, {"copy;", 0}, {"gt;", 0},  {"lt;", 0},
    {"nbsp;", 0}, {"quot;", 0}, {"reg;", 0}, {"trade;", 0},
};

// The longest tag text looked up, and the longest entity after "&".
constexpr std::size_t kTagTextMax = 8;
constexpr std::size_t kEntityMax = 10;

// The entry that agrees with Text on every position until either ends; -1 when none. The
// scan stops at the first entry whose first letter is greater than Text's.
template <std::size_t N>
int FindInPrefixTable(const TPrefixEntry (&Table)[N], std::string_view Text, bool SkipSelect) {
    if (Text.empty()) return -1;
    const char* T = Text.data();
    for (std::size_t I = 0; I < N; ++I) {
        const char* P = Table[I].Prefix.data();
        if (P[0] > T[0]) return -1;
        const std::size_t Common = std::min(Table[I].Prefix.size(), Text.size());
        if (std::memcmp(P, T, Common) != 0) continue;
        if (!SkipSelect && Table[I].Prefix == "select") continue;
        return static_cast<int>(I);
    }
    return -1;
}

bool IsBlankChar(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// The characters a text run treats one by one: entities, breaks and zero bytes (a space is
// one of them only after another space).
constexpr struct TRunSpecial {
    bool Is[256] = {};
    constexpr TRunSpecial() {
        for (const unsigned char C : {'&', '\t', '\r', '\n', '\0'}) Is[C] = true;
    }
} kRunSpecial;

// 0x80 in every byte of V that is zero, nothing elsewhere.
constexpr std::uint64_t ZeroBytes(std::uint64_t V) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((V & kLow7) + kLow7) | V | kLow7);
}

// 0x80 in every byte of V that is C.
constexpr std::uint64_t BytesEqual(std::uint64_t V, unsigned char C) {
    return ZeroBytes(V ^ (0x0101010101010101ull * C));
}

// The first position in B[From, To) where a text run must look at a byte on its own (a
// special byte, or a space after a space; Space tells whether the byte before From is one),
// eight bytes at a time; a position less than eight bytes before To when none was found.
std::size_t SkipPlainWords(const char* B, std::size_t From, std::size_t To, bool Space) {
    static_assert(std::endian::native == std::endian::little);
    std::size_t R = From;
#if defined(__SSE2__)
    // Sixteen bytes at a time.
    for (; R + 16 <= To; R += 16) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + R));
        const auto Mask = [&V](char C) {
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(V, _mm_set1_epi8(C))));
        };
        const unsigned Spaces = Mask(' ');
        const unsigned Stop = Mask('\0') | Mask('&') | Mask('\t') | Mask('\r') | Mask('\n') |
                              (Spaces & ((Spaces << 1) | (Space ? 1u : 0u)));
        if (Stop) return R + static_cast<std::size_t>(std::countr_zero(Stop));
        Space = (Spaces >> 15) != 0;
    }
#endif
    for (; R + 8 <= To; R += 8) {
        std::uint64_t W;
        std::memcpy(&W, B + R, 8);
        const std::uint64_t Spaces = BytesEqual(W, ' ');
        const std::uint64_t Stop = ZeroBytes(W) | BytesEqual(W, '&') | BytesEqual(W, '\t') |
                                   BytesEqual(W, '\r') | BytesEqual(W, '\n') |
                                   (Spaces & ((Spaces << 8) | (Space ? 0x80u : 0u)));
        if (Stop) return R + static_cast<std::size_t>(std::countr_zero(Stop)) / 8;
        Space = (Spaces >> 63) != 0;
    }
    return R;
}

// Finds the ASCII-lower-case Pattern in B[From, Lim) with B's letters folded.
std::size_t FindFolded(const char* B, std::size_t From, std::size_t Lim, std::string_view Pattern) {
    if (Pattern.empty() || Lim < Pattern.size()) return kToZero;
    const char First = Pattern[0];
    const bool Letter = First >= 'a' && First <= 'z';
    const char FirstUp = Letter ? static_cast<char>(First - 32) : First;
    for (std::size_t I = From; I + Pattern.size() <= Lim; ++I) {
        if (!Letter) {
            // A pattern that begins with a sign: the library finds its first character.
            const void* P = std::memchr(B + I, First, Lim - Pattern.size() + 1 - I);
            if (!P) return kToZero;
            I = static_cast<std::size_t>(static_cast<const char*>(P) - B);
        } else if (B[I] != First && B[I] != FirstUp) {
            continue;
        }
        std::size_t K = 1;
        while (K < Pattern.size() && LowerAsciiChar(B[I + K]) == Pattern[K]) ++K;
        if (K == Pattern.size()) return I;
    }
    return kToZero;
}

// The end of the search range: End, or the first zero byte before it without StepOverZero.
std::size_t SearchLimit(const char* Buf, std::size_t End, bool StepOverZero) {
    if (StepOverZero) return End;
    const void* Z = std::memchr(Buf, 0, End);
    return Z ? static_cast<std::size_t>(static_cast<const char*>(Z) - Buf) : End;
}

std::size_t ResolveEnd(const char* Buf, std::size_t End) {
    return End == kToZero ? std::strlen(Buf) : End;
}

// ---- The tag walk ---------------------------------------------------------------------------

class TTextWalk {
public:
    TTextWalk(char* Buf, std::size_t End, bool StepOverZero, const THtmlTextOptions& Options)
        : b_(Buf), end_(End), stepOverZero_(StepOverZero), o_(Options) {}

    std::size_t Run();

private:
    // Writes one character by the run rules (zero bytes dropped, spaces and breaks folded).
    void Put(char C);
    void PutRaw(char C) {
        // The output never overtakes the input: only bytes already read are written over.
        assert(w_ < r_);
        b_[w_++] = C;
        lastSpace_ = C == ' ';
        prev_ = C;
    }
    void PutByte(unsigned Value);
    // Copies B[From, To) to the write position.
    void CopyTextRun(std::size_t From, std::size_t To);
    // Decodes or copies the entity that begins at B[Amp]; answers the first position after it.
    std::size_t Entity(std::size_t Amp, std::size_t To);
    void HandleTagEnd(std::size_t TagStart, std::size_t TagEnd);
    bool OpensTag(std::size_t Lt, std::size_t Lim) const;
    bool IsBreakTag(std::size_t Lt, std::size_t Lim) const;

    char* b_;
    std::size_t end_;
    bool stepOverZero_;
    const THtmlTextOptions& o_;
    std::size_t w_ = 0;
    std::size_t r_ = 0;  // the first byte not read yet
    bool lastSpace_ = false;
    char prev_ = 0;
    bool breakPending_ = false;
    bool crLfPending_ = false;
    bool skipping_ = false;
};

void TTextWalk::Put(char C) {
    if (C == 0) return;
    if (C == ' ') {
        if (!lastSpace_) PutRaw(' ');
        return;
    }
    if (o_.CollapseBreaks && (C == '\t' || C == '\r' || C == '\n')) {
        // A break after "-" joins the two parts of a divided word.
        if (!lastSpace_ && prev_ != '-') PutRaw(' ');
        return;
    }
    PutRaw(C);
}

void TTextWalk::PutByte(unsigned Value) {
    if (o_.Utf8 && Value >= 0x80) {
        PutRaw(static_cast<char>(0xC0 | (Value >> 6)));
        PutRaw(static_cast<char>(0x80 | (Value & 0x3F)));
        return;
    }
    Put(static_cast<char>(Value));
}

std::size_t TTextWalk::Entity(std::size_t Amp, std::size_t To) {
    if (Amp + 1 >= To) {  // "&" as the run's last character
        Put('&');
        return To;
    }
    // The entity ends at a space or ";", at the run's last character, or once it holds
    // kEntityMax characters after "&".
    std::size_t K = Amp + 1;
    while (b_[K] != ' ' && b_[K] != ';' && K + 1 < To && K - Amp < kEntityMax) ++K;
    std::string_view Text(b_ + Amp + 1, K - Amp);  // after "&", terminator included
    bool Terminated = b_[K] == ' ' || b_[K] == ';';
    std::size_t Next = K + 1;
    if (o_.Utf8) {
        // Entities are ASCII: in UTF-8 text one ends before a character of several bytes,
        // which is never split.
        for (std::size_t I = Amp + 1; I <= K; ++I) {
            if (static_cast<unsigned char>(b_[I]) < 0x80) continue;
            Text = std::string_view(b_ + Amp + 1, I - Amp - 1);
            Terminated = false;
            Next = I;
            break;
        }
        if (Text.empty()) {
            Put('&');
            return Next;
        }
    }
    const std::string_view Body = Terminated ? Text.substr(0, Text.size() - 1) : Text;
    r_ = std::max(r_, Next);
    if (FindInPrefixTable(kEntityTable, Text, false) >= 0) {
        // Named entities only separate words.
        Put(' ');
        return Next;
    }
    if (Body.size() >= 1 && Body[0] == '#') {
        bool Written = false;
        if (Body.size() >= 2 && Body[1] == 'X') {
            if (Body.size() == 4 && HexDigitValue(Body[2]) >= 0 && HexDigitValue(Body[3]) >= 0) {
                PutByte(static_cast<unsigned>(HexDigitValue(Body[2]) * 16 + HexDigitValue(Body[3])));
                Written = true;
            }
        } else if (Body.size() >= 3) {
            // A decimal number of two digits or more; anything else in it reads as 0.
            long Value = 0;
            bool Digits = true;
            for (std::size_t I = 1; I < Body.size() && Digits; ++I) {
                if (Body[I] < '0' || Body[I] > '9') Digits = false;
                else Value = std::min<long>(Value * 10 + (Body[I] - '0'), 100000);
            }
            if (!Digits) Value = 0;
            if (Value >= 1 && Value <= 255) PutByte(static_cast<unsigned>(Value));
            else Put(' ');
            Written = true;
        }
        if (Written && Terminated && b_[K] == ' ') Put(' ');
        return Next;
    }
    // An unknown name is copied as it is, terminator included.
    for (std::size_t I = Amp; I < Next; ++I) Put(b_[I]);
    return Next;
}

void TTextWalk::CopyTextRun(std::size_t From, std::size_t To) {
    r_ = From;
    if (crLfPending_) {
        PutRaw('\r');
        PutRaw('\n');
        crLfPending_ = false;
    }
    if (breakPending_) {
        if (!lastSpace_) PutRaw(' ');
        breakPending_ = false;
    }
    for (std::size_t R = From; R < To;) {
        // A stretch of ordinary characters and single spaces is copied as it is.
        const std::size_t Start = R;
        R = SkipPlainWords(b_, R, To, lastSpace_);
        bool Space = R > Start ? b_[R - 1] == ' ' : lastSpace_;
        for (; R < To; ++R) {
            const auto B = static_cast<unsigned char>(b_[R]);
            if (kRunSpecial.Is[B]) break;
            if (B == ' ') {
                if (Space) break;
                Space = true;
            } else {
                Space = false;
            }
        }
        if (R != Start) {
            assert(w_ <= Start);
            if (w_ != Start) std::memmove(b_ + w_, b_ + Start, R - Start);
            w_ += R - Start;
            lastSpace_ = Space;
            prev_ = b_[w_ - 1];
            continue;
        }
        const char C = b_[R];
        if (C == '&') {
            // Everything up to the entity's end is read before its text is written.
            r_ = std::max(r_, R + 2);
            R = Entity(R, To);
            continue;
        }
        r_ = R + 1;
        Put(C);
        ++R;
    }
}

bool TTextWalk::OpensTag(std::size_t Lt, std::size_t Lim) const {
    std::size_t J = Lt + 1;
    while (J < Lim && IsBlankChar(b_[J])) ++J;
    if (J >= Lim) return false;
    const char C = b_[J];
    return (C >= 'A' && C <= 'z') || C == '/' || C == '!';
}

bool TTextWalk::IsBreakTag(std::size_t Lt, std::size_t Lim) const {
    const auto At = [&](std::size_t I) { return Lt + I < Lim ? LowerAsciiChar(b_[Lt + I]) : 0; };
    return (At(1) == 'b' && At(2) == 'r') || At(1) == 'p' ||
           (At(1) == 'd' && At(2) == 'i' && At(3) == 'v');
}

// The first letters of the tag table (lower case): a tag that begins with another byte is
// not in it.
bool MayBeInTagTable(char C) {
    switch (C | 0x20) {
        case 'b': case 'c': case 'd': case 'e': case 'i': case 'k': case 's': case 't': case 'u':
        case 'v': case 'w': return true;
        default: return false;
    }
}

void TTextWalk::HandleTagEnd(std::size_t TagStart, std::size_t TagEnd) {
    std::size_t From = TagStart + 1;
    if (From < TagEnd && b_[From] == '/') ++From;
    if (From > TagEnd || !MayBeInTagTable(b_[From])) return;
    char Text[kTagTextMax];
    std::size_t N = 0;
    // The tag's text runs through its ">".
    for (std::size_t I = From; I <= TagEnd && N < kTagTextMax; ++I) Text[N++] = LowerAsciiChar(b_[I]);
    const int Entry = FindInPrefixTable(kTagTable, std::string_view(Text, N), o_.SkipSelect);
    if (Entry < 0) return;
    if (kTagTable[Entry].Flags == kInlineTag) breakPending_ = false;
    if (kTagTable[Entry].Flags == kSkipTag) skipping_ = !skipping_;
}

std::size_t TTextWalk::Run() {
    const std::size_t Lim = SearchLimit(b_, end_, stepOverZero_);
    std::size_t RunStart = 0;
    std::size_t TagStart = 0;
    bool InTag = false;
    std::size_t R = 0;
    for (; R < Lim; ++R) {
        // The next "<" outside a tag, the next ">" inside one.
        const void* Next = std::memchr(b_ + R, InTag ? '>' : '<', Lim - R);
        if (!Next) {
            R = Lim;
            break;
        }
        R = static_cast<std::size_t>(static_cast<const char*>(Next) - b_);
        if (!InTag) {
            if (!skipping_) CopyTextRun(RunStart, R);
            RunStart = R + 1;
            if (OpensTag(R, Lim)) {
                InTag = true;
                TagStart = R;
                // The break stands where the tag stood: written before the text that follows.
                if (o_.KeepBreaks && IsBreakTag(R, Lim)) crLfPending_ = true;
            }
        } else {
            InTag = false;
            breakPending_ = true;
            HandleTagEnd(TagStart, R);
            RunStart = R + 1;
        }
    }
    // The text of a tag left open at the end is no text.
    if (!skipping_ && !InTag) CopyTextRun(RunStart, R);
    else if (crLfPending_ && w_ + 2 <= R) {
        r_ = R;
        PutRaw('\r');
        PutRaw('\n');
    }
    if (w_ < R) b_[w_] = 0;
    return w_;
}

// ---- Search -------------------------------------------------------------------------------

// The context of a match at Pos: back to the fourth space before it (that space included) or
// the start; on to the fourth space after it (not included) or the end.
void ExtractMatchContext(std::string_view Text, std::size_t Pos, std::size_t Len,
                         TMatchContext& Out) {
    Out.Match.assign(Text.substr(Pos, Len));
    std::size_t B = Pos;
    int Spaces = 0;
    while (B > 0) {
        --B;
        if (Text[B] == ' ' && ++Spaces == 4) break;
    }
    if (Spaces < 4) B = 0;
    Out.Before.assign(Text.substr(B, Pos - B));
    std::size_t A = Pos + Len;
    Spaces = 0;
    std::size_t E = A;
    while (E < Text.size()) {
        if (Text[E] == ' ' && ++Spaces == 4) break;
        ++E;
    }
    Out.After.assign(Text.substr(A, E - A));
}

}  // namespace

// ---- Public routines ------------------------------------------------------------------------

std::size_t StripCommentsAndScripts(char* Buf, std::size_t End, bool StepOverZero) {
    End = ResolveEnd(Buf, End);
    std::size_t Lim = SearchLimit(Buf, End, StepOverZero);
    std::size_t R = 0, W = 0;
    for (;;) {
        // The next "<!--", "<script " or "<script>".
        std::size_t At = R;
        bool Comment = false;
        for (;; ++At) {
            const void* Lt = At < Lim ? std::memchr(Buf + At, '<', Lim - At) : nullptr;
            if (!Lt) {
                At = kToZero;
                break;
            }
            At = static_cast<std::size_t>(static_cast<const char*>(Lt) - Buf);
            if (At + 4 <= Lim && std::memcmp(Buf + At, "<!--", 4) == 0) {
                Comment = true;
                break;
            }
            if (At + 8 <= Lim && FindFolded(Buf, At, At + 7, "<script") == At &&
                (Buf[At + 7] == ' ' || Buf[At + 7] == '>'))
                break;
        }
        if (At == kToZero) {
            if (W != R) std::memmove(Buf + W, Buf + R, End - R);
            W += End - R;
            break;
        }
        if (W != R) std::memmove(Buf + W, Buf + R, At - R);
        W += At - R;
        std::size_t BlockEnd = kToZero;
        if (Comment) {
            const std::size_t E = FindFolded(Buf, At + 4, Lim, "-->");
            if (E != kToZero) BlockEnd = E + 3;
        } else {
            for (std::size_t From = At + 7;;) {
                const std::size_t E = FindFolded(Buf, From, Lim, "/script>");
                if (E == kToZero) break;
                const bool Escaped = Buf[E - 1] == '\\';
                const bool Written = E >= At + 7 + 8 && FindFolded(Buf, E - 8, E, "write('<") == E - 8;
                if (!Escaped && !Written) {
                    BlockEnd = E + 8;
                    break;
                }
                From = E + 1;
            }
        }
        if (BlockEnd == kToZero) break;  // unterminated: the rest goes
        R = BlockEnd;
    }
    End = W;
    Buf[End] = 0;
    Lim = End;
    for (std::size_t From = 0;;) {
        const std::size_t E = FindFolded(Buf, From, Lim, "</script>");
        if (E == kToZero) break;
        std::memset(Buf + E, ' ', 9);
        From = E + 9;
    }
    return End;
}

std::size_t HtmlToText(char* Buf, std::size_t End, bool StepOverZero,
                       const THtmlTextOptions& Options) {
    TTextWalk Walk(Buf, ResolveEnd(Buf, End), StepOverZero, Options);
    return Walk.Run();
}

std::size_t HtmlToText(char* Buf, std::size_t End, bool StepOverZero, bool CollapseBreaks) {
    THtmlTextOptions O;
    O.CollapseBreaks = CollapseBreaks;
    return HtmlToText(Buf, End, StepOverZero, O);
}

std::size_t IndexHtmlToText(char* Buf, std::size_t End, bool StepOverZero, bool Utf8) {
    THtmlTextOptions O;
    O.Utf8 = Utf8;
    return HtmlToText(Buf, End, StepOverZero, O);
}

std::size_t HtmlToTextWithBreaks(char* Buf, std::size_t End, bool StepOverZero, bool SkipSelect,
                                 bool Utf8) {
    THtmlTextOptions O;
    O.CollapseBreaks = false;
    O.KeepBreaks = true;
    O.SkipSelect = SkipSelect;
    O.Utf8 = Utf8;
    return HtmlToText(Buf, End, StepOverZero, O);
}

void SplitSearchQuery(std::string_view Query, TQueryWords& List, bool AddUtf8Forms) {
    const auto Add = [&](const std::string& Entry) {
        const std::string_view T = TrimBlanks(Entry);
        if (T.empty()) return;
        if (AddUtf8Forms) {
            std::string Form = Windows1252ToUtf8(T);
            if (Form != T) List.push_back({std::move(Form), true});
        }
        List.push_back({std::string(T), false});
    };
    std::string Current;
    bool InPhrase = false;
    const std::size_t N = Query.size();
    for (std::size_t I = 0; I < N; ++I) {
        const char C = Query[I];
        if (C == '"') {
            if (I + 1 < N && Query[I + 1] == '"' && I + 1 != N - 1) {
                Current += '"';  // a doubled quote is one literal quote
                ++I;
                if (!InPhrase && I == N - 1) Add(Current);
                continue;
            }
            if (InPhrase) {
                Add(Current);
                Current.clear();
                InPhrase = false;
            } else {
                Add(Current);
                Current.clear();
                InPhrase = true;
            }
            continue;
        }
        if (InPhrase) {
            Current += C;
            continue;
        }
        if (C == ' ') {
            Add(Current);
            Current.clear();
            continue;
        }
        Current += C;
        if (I == N - 1) Add(Current);
    }
}

void FoldTextCase(char* Text, std::size_t Length) {
    std::size_t I = 0;
    while (I < Length) {
        // ASCII letters up to the next lead byte of a Latin-1 letter, in one simple loop the
        // compiler can widen.
        const void* Lead = std::memchr(Text + I, 0xC3, Length - I);
        const std::size_t Stop = Lead ? static_cast<std::size_t>(static_cast<const char*>(Lead) - Text)
                                      : Length;
        for (; I < Stop; ++I) {
            const auto C = static_cast<unsigned char>(Text[I]);
            Text[I] = static_cast<char>(static_cast<unsigned char>(C - 'A') < 26 ? C + 32 : C);
        }
        if (I + 1 >= Length) break;
        // U+00C0..U+00DE (but U+00D7, the multiplication sign) to U+00E0..U+00FE.
        const auto D = static_cast<unsigned char>(Text[I + 1]);
        if (D >= 0x80 && D <= 0x9E && D != 0x97) Text[I + 1] = static_cast<char>(D + 0x20);
        I += 2;
    }
}

std::string FoldTextCase(std::string_view Text) {
    std::string S(Text);
    FoldTextCase(S.data(), S.size());
    return S;
}

int FindWordsInBuffer(char* Text, const TQueryWords& Words, std::size_t End, bool AlreadyPlain,
                      TMatchContext& Context, bool MatchAll, bool StepOverZero) {
    Context = {};
    End = ResolveEnd(Text, End);
    if (!AlreadyPlain) {
        End = StripCommentsAndScripts(Text, End, StepOverZero);
        THtmlTextOptions O;
        O.Utf8 = true;
        End = HtmlToText(Text, End, StepOverZero, O);
    } else {
        End = SearchLimit(Text, End, StepOverZero);
    }
    const std::string_view Plain(Text, End);
    const std::string Folded = FoldTextCase(Plain);
    const auto Find = [&](const std::string& Word) {
        if (Word.empty()) return std::string::npos;
        const void* At = memmem(Folded.data(), Folded.size(), Word.data(), Word.size());
        return At ? static_cast<std::size_t>(static_cast<const char*>(At) - Folded.data())
                  : std::string::npos;
    };
    if (MatchAll) {
        int Result = 1;
        bool AnyFound = false;
        bool First = true;
        for (std::size_t I = 0; I < Words.size(); ++I) {
            if (Words[I].Utf8Form) continue;
            std::size_t Pos = Find(Words[I].Text);
            std::size_t Len = Words[I].Text.size();
            if (Pos == std::string::npos && I > 0 && Words[I - 1].Utf8Form) {
                Pos = Find(Words[I - 1].Text);
                Len = Words[I - 1].Text.size();
            }
            if (Pos == std::string::npos) {
                Result = 0;
                if (AnyFound) break;
            } else {
                AnyFound = true;
                if (First) ExtractMatchContext(Plain, Pos, Len, Context);
            }
            First = false;
        }
        return AnyFound ? Result : -1;
    }
    std::size_t Best = std::string::npos, BestLen = 0;
    for (const TQueryWord& W : Words) {
        const std::size_t Pos = Find(W.Text);
        if (Pos < Best) {
            Best = Pos;
            BestLen = W.Text.size();
        }
    }
    if (Best == std::string::npos) return -1;
    ExtractMatchContext(Plain, Best, BestLen, Context);
    return 1;
}

std::uint32_t ContentChecksum(std::string_view Bytes) {
    const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
    const std::size_t N = Bytes.size();
    std::uint32_t V = 0;
    std::size_t I = 0;
    // Eight bytes at a time. While no sum carries out of 32 bits, a rotation by one is a
    // doubling modulo 2^32 - 1, and eight steps are a rotation by eight plus a weighted sum of
    // the bytes. A sum can carry only when V, or one of its next seven rotations, lies within
    // 2^17 of 2^32, which needs fifteen one bits in a row somewhere in V: such blocks go step
    // by step.
    for (; I + 8 <= N; I += 8) {
        std::uint32_t Run = V & std::rotl(V, 1);
        Run &= std::rotl(Run, 2);
        Run &= std::rotl(Run, 4);
        Run &= std::rotl(Run, 7);
        if (Run != 0) {
            for (std::size_t K = 0; K < 8; ++K) V = std::rotl(V + P[I + K], 1);
            continue;
        }
        std::uint64_t Sum = 0;
        for (std::size_t K = 0; K < 8; ++K) Sum += std::uint64_t{P[I + K]} << (8 - K);
        std::uint64_t U = std::uint64_t{std::rotl(V, 8)} + Sum;
        if (U >= 0xFFFFFFFFull) U -= 0xFFFFFFFFull;
        V = static_cast<std::uint32_t>(U);
    }
    for (; I < N; ++I) V = std::rotl(V + P[I], 1);
    return V == 0 ? 1 : V;
}

int FindWordsInFile(const std::string& FileName, const char* Data, std::size_t DataLength,
                    bool AlreadyPlain, TFileSearch& Out, bool MatchAll, std::string_view Query) {
    Out = {};
    std::string Bytes;
    if (Data) {
        Bytes.assign(Data, DataLength);
    } else {
        FileHandle H = OpenFileRead(FileName);
        if (H == InvalidHandle) return -1;
        const std::int64_t Size = HandleFileSize64(H);
        if (Size < 0 || Size > kMaxSearchedFileBytes) {
            CloseFile(H);
            return -1;
        }
        // Room for the zero byte that ends the text, so that it never moves.
        Bytes.reserve(static_cast<std::size_t>(Size) + 1);
        Bytes.resize(static_cast<std::size_t>(Size));
        std::int64_t Got = 0;
        const bool Read = Size == 0 || ReadSome(H, Bytes.data(), Size, Got);
        CloseFile(H);
        if (!Read) return -1;
        Bytes.resize(static_cast<std::size_t>(Got));
    }
    Out.Checksum = ContentChecksum(Bytes);
    std::string Text;
    bool Plain = AlreadyPlain;
    if (Bytes.starts_with("%PDF")) {
        if (Data) PdfBytesText(Bytes, Text);
        else PdfFileText(ToSystemPath(FileName), Text);
        // The pages' text is plain already: a "<" in it is text.
        Plain = true;
    } else {
        MakePageUtf8(Bytes);
        Text = std::move(Bytes);
    }
    Bytes.clear();
    Bytes.shrink_to_fit();
    // The pages are searched in UTF-8: a query in single-byte text is read as Windows-1252.
    TQueryWords Words;
    const std::string Lower =
        FoldTextCase(Utf8Kind(Query) == 2 ? Windows1252ToUtf8(Query) : std::string(Query));
    SplitSearchQuery(Lower, Words, false);
    if (Words.empty()) return -1;
    Text.push_back('\0');
    return FindWordsInBuffer(Text.data(), Words, Text.size() - 1, Plain, Out.Context, MatchAll,
                             true);
}

}  // namespace tw
