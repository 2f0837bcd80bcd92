#include "server/web_highlight.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "foundation/strsearch.h"

namespace tw::web {

namespace {

inline char Lower(char C) { return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C; }

// The words by their first byte (lowered), in list order: a byte no word starts with (in either
// case) is passed over with one look-up, and at a position only the words that can start there
// are tried.
struct TFirstBytes {
    std::array<bool, 256> Starts{};
    std::array<std::vector<std::uint32_t>, 256> Starting;
    explicit TFirstBytes(const std::vector<std::string>& Words) {
        for (std::size_t N = 0; N < Words.size(); ++N) {
            if (Words[N].empty()) continue;
            const auto B = static_cast<unsigned char>(Words[N][0]);
            Starting[B].push_back(std::uint32_t(N));
            Starts[B] = true;
            if (B >= 'a' && B <= 'z') Starts[B - 'a' + 'A'] = true;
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

bool FindWith(const TFirstBytes& First, std::string_view Text, std::size_t From, std::size_t To,
              const std::vector<std::string>& Words, std::size_t& Position, std::size_t& Number) {
    if (Text.empty()) return false;
    if (To >= Text.size()) To = Text.size() - 1;
    for (std::size_t P = From; P <= To; ++P) {
        const auto B = static_cast<unsigned char>(Text[P]);
        if (!First.Starts[B]) continue;
        for (const std::uint32_t N : First.Starting[static_cast<unsigned char>(Lower(char(B)))]) {
            if (RestOfWordAt(Text, P, Words[N])) {
                Position = P;
                Number = N;
                return true;
            }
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

// A word found in the page's text: where it starts and which word of the list it is.
struct THit {
    std::size_t At;
    std::size_t Number;
};

// The words found in the text runs between tags, in page order; tags and comments are passed
// over whole, and a match ends inside its run, so no tag is ever cut in two.
std::vector<THit> FindHits(std::string_view Text, const std::vector<std::string>& Words,
                           const TFirstBytes& First) {
    std::vector<THit> Hits;
    std::size_t RunStart = 0;
    for (;;) {
        std::size_t RunEnd = Text.find('<', RunStart);  // the run is [RunStart, RunEnd)
        if (RunEnd == std::string_view::npos) RunEnd = Text.size();
        const std::string_view Run = Text.substr(0, RunEnd);
        std::size_t P = RunStart;
        while (P < RunEnd) {
            std::size_t At = 0, N = 0;
            if (!FindWith(First, Run, P, RunEnd - 1, Words, At, N)) break;
            Hits.push_back({At, N});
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
    return Hits;
}

}  // namespace

void HighlightWords(std::string& Page, std::string_view WordsText) {
    if (PosLower("<html", Page) <= 0 && PosLower("<body", Page) <= 0) return;
    const std::vector<std::string> Words = HighlightWordList(WordsText);
    if (Words.empty()) return;
    const std::vector<THit> Hits = FindHits(Page, Words, TFirstBytes(Words));
    if (Hits.empty()) return;
    // The new page is built in one buffer of its final size: a page with a million hits is
    // never copied while it grows.
    static constexpr std::string_view kEndTag = "</B>";
    std::size_t Size = Page.size();
    for (const THit& H : Hits) Size += kHighlightTags[H.Number % 9].size() + kEndTag.size();
    std::string Out(Size, '\0');
    char* End = Out.data();
    auto Put = [&End](std::string_view Piece) {
        std::memcpy(End, Piece.data(), Piece.size());
        End += Piece.size();
    };
    const std::string_view Text = Page;
    std::size_t Done = 0;
    for (const THit& H : Hits) {
        const std::size_t Length = Words[H.Number].size();
        Put(Text.substr(Done, H.At - Done));
        Put(kHighlightTags[H.Number % 9]);
        Put(Text.substr(H.At, Length));
        Put(kEndTag);
        Done = H.At + Length;
    }
    Put(Text.substr(Done));
    Page = std::move(Out);
}

}  // namespace tw::web
