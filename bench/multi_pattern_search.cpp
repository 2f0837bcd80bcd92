// The lower-case multi-pattern search as the page parser uses it: about 30 link patterns over a
// 10 MB generated HTML text, walked match by match. A plain scan (every pattern tried at every
// position) is measured beside the library's routines for comparison.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/string_list.h"
#include "foundation/strsearch.h"

namespace {

// Patterns must be in lower case, since the scan folds only the text before comparing. The space
// in "<a " keeps it from matching other tags that begin with the same letter. No pattern is a
// prefix of another, so at most one can match at a given position and the order of the list does
// not change the match count.
const std::vector<std::string>& Patterns() {
    static const std::vector<std::string> p = {
        "href=",     "src=",   "<a ",     "url(",    "background=", "action=", "<link",  "<img",
        "<script",   "<frame", "<iframe", "<form",   "<meta",       "<base",   "<area",  "<embed",
        "<object",   "<param", "<applet", "<body",   "<table",      "<td",     "<style", "lowsrc=",
        "codebase=", "data=",  "value=",  "@import", "<!--",        "content="};
    return p;
}

// About 10 MB of HTML-like text with mixed-case tags, attributes and running text.
const std::string& Html() {
    // Built once with a fixed seed, so all the benchmarks walk the same text and their match
    // counts can be compared. It holds no NUL bytes, so a walk that stops at the terminator covers
    // all of it.
    static const std::string text = [] {
        std::mt19937 rng(42);
        const char* words[] = {"the",   "offline", "browser", "saves", "pages", "and",
                               "links", "between", "them",    "for",   "later", "reading"};
        // Each entry has at most one %d. For those without it, such as "</div>", snprintf ignores
        // the surplus argument.
        const char* tags[] = {"<a href=\"/page%d.html\">link</a>",
                              "<A HREF='page%d.htm'>Link</A>",
                              "<img src=\"img/p%d.gif\" alt=\"\">",
                              "<IMG SRC=pic%d.JPG width=10>",
                              "<div class=\"c%d\">",
                              "</div>",
                              "<p>",
                              "<td style=\"background: url(bg%d.png)\">",
                              "<script src=\"s%d.js\"></script>",
                              "<link rel=stylesheet href=\"c%d.css\">",
                              "<span>%d</span>",
                              "<!-- comment %d -->"};
        std::string s = "<html><head><title>Bench</title></head><body>\n";
        // The size is tested only before a round, so the text overshoots 10 MB a little. A round
        // adds at most 22 words of 8 characters with their space, a tag shorter than 128 and a
        // newline, which the extra 4096 bytes hold along with the closing tags, without a
        // reallocation.
        s.reserve(10 * 1024 * 1024 + 4096);
        char buf[128];
        while (s.size() < 10 * 1024 * 1024) {
            const int words_n = 3 + static_cast<int>(rng() % 20);
            for (int i = 0; i < words_n; ++i) {
                s += words[rng() % 12];
                s += ' ';
            }
            std::snprintf(buf, sizeof buf, tags[rng() % 12], static_cast<int>(rng() % 10000));
            s += buf;
            if (rng() % 8 == 0) s += '\n';
        }
        s += "</body></html>";
        return s;
    }();
    return text;
}

// The plain scan: at every position every pattern in order, byte by byte.
const char* PlainFindAnyLower(const char* P, const std::vector<std::string>& Pats, int& Index,
                              const char*& MatchEnd) {
    // Going by position first makes the leftmost match win, whatever its index: in "lowsrc=" the
    // pattern "lowsrc=" is found at its first letter, before "src=" is reached three characters
    // later.
    for (const char* s = P; *s; ++s) {
        for (std::size_t i = 0; i < Pats.size(); ++i) {
            const std::string& pat = Pats[i];
            // The s[k] test in the loop below ends the comparison at the terminator, so a pattern
            // longer than the remaining text fails without reading past it.
            std::size_t k = 0;
            while (k < pat.size() && s[k] && tw::LowerAsciiChar(s[k]) == pat[k]) ++k;
            if (k == pat.size()) {
                Index = static_cast<int>(i);
                // MatchEnd is the last character of the match, not one past it: "href=" found at
                // offset 10 gives 14, and the callers resume at 15. Patterns must not be empty, or
                // the end would lie before the start and a walk would stay in place.
                MatchEnd = s + pat.size() - 1;
                return s;
            }
        }
    }
    Index = -1;
    MatchEnd = nullptr;
    return nullptr;
}

void BM_PlainScan(benchmark::State& State) {
    const std::string& html = Html();
    const auto& pats = Patterns();
    for (auto _ : State) {
        int count = 0, index;
        const char* mend;
        const char* p = html.c_str();
        // Each match restarts the search just behind it, so matches do not overlap. In "<a href="
        // the walk finds "<a " and then "href=". mend is read only after a successful search, when
        // it has been set.
        while ((p = PlainFindAnyLower(p, pats, index, mend)) != nullptr) {
            ++count;
            p = mend + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    // One iteration walks the whole text, from the start to the search that finds nothing more, so
    // it counts as html.size() bytes.
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                            static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);

void BM_PStrFindAnyLower(benchmark::State& State) {
    const std::string& html = Html();
    const auto& pats = Patterns();
    // Kept outside the timed loop so that the counter can be set after it. The text and patterns
    // do not change, so the last iteration's count stands for all of them.
    int matches = 0;
    for (auto _ : State) {
        int count = 0, index;
        const char* mend;
        const char* p = html.c_str();
        while ((p = tw::PStrFindAnyLower(p, pats, false, nullptr, index, mend)) != nullptr) {
            ++count;
            p = mend + 1;
        }
        matches = count;
        benchmark::DoNotOptimize(count);
    }
    State.counters["matches"] = matches;
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                            static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_PStrFindAnyLower)->Unit(benchmark::kMillisecond);

// The same walk bounded by an end pointer, stepping over NUL bytes.
void BM_PStrFindAnyLowerWithEnd(benchmark::State& State) {
    const std::string& html = Html();
    const auto& pats = Patterns();
    // One past the last character, which is where the terminator stands, so this walk covers the
    // same bytes as the unbounded one.
    const char* end = html.c_str() + html.size();
    for (auto _ : State) {
        int count = 0, index;
        const char* mend;
        const char* p = html.c_str();
        while ((p = tw::PStrFindAnyLower(p, pats, true, end, index, mend)) != nullptr) {
            ++count;
            p = mend + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                            static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_PStrFindAnyLowerWithEnd)->Unit(benchmark::kMillisecond);

void BM_PStrFindAnyInListLower(benchmark::State& State) {
    const std::string& html = Html();
    // Filled once before timing starts, in the order of Patterns(), so an index means the same
    // pattern as in the other benchmarks.
    tw::TStringList list;
    for (const auto& p : Patterns()) list.Add(p);
    for (auto _ : State) {
        int count = 0, index;
        const char* mend;
        const char* p = html.c_str();
        while ((p = tw::PStrFindAnyInListLower(p, list, mend, false, nullptr, index)) != nullptr) {
            ++count;
            p = mend + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                            static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_PStrFindAnyInListLower)->Unit(benchmark::kMillisecond);

// One pattern over the whole text.
void BM_PStrFindLower(benchmark::State& State) {
    const std::string& html = Html();
    for (auto _ : State) {
        int count = 0;
        const char* p = html.c_str();
        while ((p = tw::PStrFindLower(p, "href=")) != nullptr) {
            ++count;
            // The length of "href=". This routine returns only the start of the match, so the step
            // over it is written out here and must change with the pattern.
            p += 5;
        }
        benchmark::DoNotOptimize(count);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                            static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_PStrFindLower)->Unit(benchmark::kMillisecond);

// The per-call cost on a short attribute text, as the tag walk calls it.
void BM_PosAnyLowerShort(benchmark::State& State) {
    // Upper-case names make the search fold case. "<img" matches at offset 0, while "src=" occurs
    // only at offset 39.
    const std::string tag = "<IMG class=\"photo\" width=100 height=80 SRC=\"pic.jpg\">";
    const auto& pats = Patterns();
    for (auto _ : State) {
        benchmark::DoNotOptimize(tw::PosAnyLower(tag, pats));
    }
}
BENCHMARK(BM_PosAnyLowerShort);

void BM_ContainsAnyLowerShort(benchmark::State& State) {
    // Of the three patterns only "src=" occurs, in upper case and near the end of the tag. The
    // list is passed anew in each call, so any setup of that argument is part of the measured
    // time.
    const std::string tag = "<IMG class=\"photo\" width=100 height=80 SRC=\"pic.jpg\">";
    for (auto _ : State) {
        benchmark::DoNotOptimize(tw::ContainsAnyLower(tag, {"src=", "href=", "onclick="}));
    }
}
BENCHMARK(BM_ContainsAnyLowerShort);

}  // namespace
