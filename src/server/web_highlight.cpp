#include "server/web_highlight.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <sys/mman.h>

#include "foundation/strsearch.h"

namespace tw::web {

namespace {

inline char Lower(char C) { return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C; }

// The words by their first bytes. A pair of text bytes that no word starts with (in either
// case) is passed over with one look-up in a bit table of all 65,536 pairs, which few positions
// of ordinary text pass; at a position that does, only the words starting with its (lowered)
// byte are tried, in list order. A word of one byte marks every pair its byte begins, and the
// last byte of a text, which has no pair, is looked up by itself.
struct TFirstBytes {
    std::array<std::uint64_t, 65536 / 64> Pairs{};
    std::array<bool, 256> Starts{};
    std::array<std::vector<std::uint32_t>, 256> Starting;

    static std::size_t PairIndex(unsigned char A, unsigned char B) {
        return (std::size_t(A) << 8) | B;
    }
    void MarkPair(unsigned char A, unsigned char B) {
        const std::size_t I = PairIndex(A, B);
        Pairs[I / 64] |= std::uint64_t(1) << (I % 64);
    }
    bool PairMarked(unsigned char A, unsigned char B) const {
        const std::size_t I = PairIndex(A, B);
        return (Pairs[I / 64] >> (I % 64)) & 1;
    }

    explicit TFirstBytes(const std::vector<std::string>& Words) {
        // The text bytes that lower to B: B itself, and the capital of a small letter.
        auto Spellings = [](unsigned char B) {
            std::array<unsigned char, 2> S{B, B};
            if (B >= 'a' && B <= 'z') S[1] = static_cast<unsigned char>(B - 'a' + 'A');
            return S;
        };
        for (std::size_t N = 0; N < Words.size(); ++N) {
            const std::string& W = Words[N];
            if (W.empty()) continue;
            const auto B = static_cast<unsigned char>(W[0]);
            Starting[B].push_back(std::uint32_t(N));
            for (const unsigned char A : Spellings(B)) {
                Starts[A] = true;
                if (W.size() == 1) {
                    for (unsigned Second = 0; Second < 256; ++Second)
                        MarkPair(A, static_cast<unsigned char>(Second));
                } else {
                    for (const unsigned char Second : Spellings(static_cast<unsigned char>(W[1])))
                        MarkPair(A, Second);
                }
            }
        }
    }
};

// Whether W (lower-case, its first byte already matched) continues at Text[P + 1].
bool RestOfWordAt(std::string_view Text, std::size_t P, const std::string& W) {
    if (Text.size() - P < W.size()) return false;
    for (std::size_t I = 1; I < W.size(); ++I)
        if (Lower(Text[P + I]) != W[I]) return false;
    return true;
}

// The first word of the list that starts at P, if any.
bool WordAt(const TFirstBytes& First, std::string_view Text, std::size_t P,
            const std::vector<std::string>& Words, std::size_t& Number) {
    for (const std::uint32_t N : First.Starting[static_cast<unsigned char>(Lower(Text[P]))]) {
        if (RestOfWordAt(Text, P, Words[N])) {
            Number = N;
            return true;
        }
    }
    return false;
}

bool FindWith(const TFirstBytes& First, std::string_view Text, std::size_t From, std::size_t To,
              const std::vector<std::string>& Words, std::size_t& Position, std::size_t& Number) {
    if (Text.empty()) return false;
    if (To >= Text.size()) To = Text.size() - 1;
    const auto* T = reinterpret_cast<const unsigned char*>(Text.data());
    std::size_t P = From;
    // Positions with a byte after them: the pair table.
    const std::size_t PairsTo = Text.size() >= 2 ? std::min(To, Text.size() - 2) : 0;
    if (Text.size() >= 2) {
        for (; P <= PairsTo; ++P) {
            if (!First.PairMarked(T[P], T[P + 1])) continue;
            if (WordAt(First, Text, P, Words, Number)) {
                Position = P;
                return true;
            }
        }
    }
    // The text's last byte.
    for (; P <= To; ++P) {
        if (!First.Starts[T[P]]) continue;
        if (WordAt(First, Text, P, Words, Number)) {
            Position = P;
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> HighlightWordList(std::string_view Text) {
    const std::string Lines =
        FastStringReplace(LowerAscii(Text), "%20", "\n", rfReplaceAll);
    std::vector<std::string> Words;
    const std::string_view All = TrimBlanks(Lines);
    std::size_t From = 0;
    while (From <= All.size()) {
        std::size_t End = All.find('\n', From);
        if (End == std::string_view::npos) End = All.size();
        std::string_view Line = All.substr(From, End - From);
        if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
        if (!Line.empty()) Words.emplace_back(Line);
        From = End + 1;
    }
    return Words;
}

bool FindFirstWord(std::string_view Text, std::size_t From, std::size_t To,
                   const std::vector<std::string>& Words, std::size_t& Position,
                   std::size_t& WordNumber) {
    return FindWith(TFirstBytes(Words), Text, From, To, Words, Position, WordNumber);
}

namespace {

// Calls OnHit(Position, WordNumber) for each word found in the text runs between tags, in page
// order; tags and comments are passed over whole, and a match ends inside its run, so no tag is
// ever cut in two.
template <typename TOnHit>
void ForEachHit(std::string_view Text, const std::vector<std::string>& Words,
                const TFirstBytes& First, TOnHit&& OnHit) {
    std::size_t RunStart = 0;
    for (;;) {
        std::size_t RunEnd = Text.find('<', RunStart);  // the run is [RunStart, RunEnd)
        if (RunEnd == std::string_view::npos) RunEnd = Text.size();
        const std::string_view Run = Text.substr(0, RunEnd);
        std::size_t P = RunStart;
        while (P < RunEnd) {
            std::size_t At = 0, N = 0;
            if (!FindWith(First, Run, P, RunEnd - 1, Words, At, N)) break;
            OnHit(At, N);
            P = At + Words[N].size();
        }
        if (RunEnd >= Text.size()) break;
        // Skip the tag at RunEnd: a comment to its "-->", anything else to its ">".
        std::size_t TagEnd;
        if (Text.compare(RunEnd, 4, "<!--") == 0 && Text.size() - RunEnd > 5) {
            TagEnd = Text.find("-->", RunEnd + 4);
            if (TagEnd != std::string_view::npos) TagEnd += 3;
        } else {
            TagEnd = Text.find('>', RunEnd);
            if (TagEnd != std::string_view::npos) TagEnd += 1;
        }
        if (TagEnd == std::string_view::npos) break;  // a tag without an end: the rest is left alone
        RunStart = TagEnd;
    }
}

// Asks the kernel to back the whole 2 MB stretches of a large, not yet touched buffer with huge
// pages. A new page of tens of megabytes is otherwise handed out 4 KB at a time, and on a
// virtual machine those first touches cost more than the highlighting itself. Only advice: the
// buffer works the same when the kernel declines.
void AdviseHugePages(char* Data, std::size_t Size) {
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (Size < 2 * kHuge) return;
    const auto Begin = reinterpret_cast<std::uintptr_t>(Data);
    const std::uintptr_t From = (Begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t To = (Begin + Size) & ~(kHuge - 1);
    if (To > From) (void)madvise(reinterpret_cast<void*>(From), To - From, MADV_HUGEPAGE);
}

}  // namespace

void HighlightWords(std::string& Page, std::string_view WordsText) {
    if (PosLower("<html", Page) <= 0 && PosLower("<body", Page) <= 0) return;
    const std::vector<std::string> Words = HighlightWordList(WordsText);
    if (Words.empty()) return;
    const TFirstBytes First(Words);
    static constexpr std::string_view kEndTag = "</B>";
    // The words are found twice, once to size the new page and once to write it: finding is
    // cheap next to the memory of a list of a million hits.
    std::size_t Size = Page.size();
    bool Found = false;
    ForEachHit(Page, Words, First, [&](std::size_t, std::size_t N) {
        Size += kHighlightTags[N % 9].size() + kEndTag.size();
        Found = true;
    });
    if (!Found) return;
    // The new page is written once into a buffer of its final size, never grown or filled
    // before.
    std::string Out;
    Out.reserve(Size);
    AdviseHugePages(Out.data(), Size);
    const std::string_view Text = Page;
    std::size_t Done = 0;
    ForEachHit(Page, Words, First, [&](std::size_t At, std::size_t N) {
        const std::size_t Length = Words[N].size();
        Out.append(Text.substr(Done, At - Done));
        Out.append(kHighlightTags[N % 9]);
        Out.append(Text.substr(At, Length));
        Out.append(kEndTag);
        Done = At + Length;
    });
    Out.append(Text.substr(Done));
    Page = std::move(Out);
}

}  // namespace tw::web
