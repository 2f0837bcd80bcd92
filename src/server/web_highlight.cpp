#include "server/web_highlight.h"

#include <array>
#include <cstring>

#include "foundation/strsearch.h"

namespace tw::web {

namespace {

inline char Lower(char C) { return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C; }

// Which bytes (lowered) start a word: positions with another byte are passed over at once.
struct TFirstBytes {
    std::array<bool, 256> Starts{};
    explicit TFirstBytes(const std::vector<std::string>& Words) {
        for (const std::string& W : Words)
            if (!W.empty()) Starts[static_cast<unsigned char>(W[0])] = true;
    }
    bool operator()(char C) const { return Starts[static_cast<unsigned char>(Lower(C))]; }
};

bool WordAt(std::string_view Text, std::size_t P, const std::string& W) {
    if (W.empty() || Text.size() - P < W.size()) return false;
    for (std::size_t I = 0; I < W.size(); ++I)
        if (Lower(Text[P + I]) != W[I]) return false;
    return true;
}

bool FindWith(const TFirstBytes& First, std::string_view Text, std::size_t From, std::size_t To,
              const std::vector<std::string>& Words, std::size_t& Position, std::size_t& Number) {
    if (Text.empty()) return false;
    if (To >= Text.size()) To = Text.size() - 1;
    for (std::size_t P = From; P <= To; ++P) {
        if (!First(Text[P])) continue;
        for (std::size_t N = 0; N < Words.size(); ++N) {
            if (WordAt(Text, P, Words[N])) {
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

void HighlightWords(std::string& Page, std::string_view WordsText) {
    if (PosLower("<html", Page) <= 0 && PosLower("<body", Page) <= 0) return;
    const std::vector<std::string> Words = HighlightWordList(WordsText);
    if (Words.empty()) return;
    const TFirstBytes First(Words);
    const std::string_view Text = Page;
    std::string Out;
    Out.reserve(Page.size() + Page.size() / 16);
    std::size_t RunStart = 0;
    for (;;) {
        std::size_t RunEnd = Text.find('<', RunStart);  // the run is [RunStart, RunEnd)
        if (RunEnd == std::string_view::npos) RunEnd = Text.size();
        // Words in the run; a match ends inside the run, so no tag is ever cut in two.
        const std::string_view Run = Text.substr(0, RunEnd);
        std::size_t P = RunStart;
        while (P < RunEnd) {
            std::size_t At = 0, N = 0;
            if (!FindWith(First, Run, P, RunEnd - 1, Words, At, N)) break;
            Out.append(Text.substr(P, At - P));
            Out.append(kHighlightTags[N % 9]);
            Out.append(Text.substr(At, Words[N].size()));
            Out.append("</B>");
            P = At + Words[N].size();
        }
        if (P < RunEnd) Out.append(Text.substr(P, RunEnd - P));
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
        if (TagEnd == std::string_view::npos) {
            // A tag without an end: the rest of the page is left alone.
            Out.append(Text.substr(RunEnd));
            break;
        }
        Out.append(Text.substr(RunEnd, TagEnd - RunEnd));
        RunStart = TagEnd;
    }
    Page = std::move(Out);
}

}  // namespace tw::web
