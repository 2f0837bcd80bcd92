// Tag scanning speed over a 10 MB page: NextTag alone (every byte of every page passes through
// it), the walk's attribute look-ups on top, a page of plain text with many "on" pairs, and a
// page of tags whose quotes never close.
#include "parse/tag_scan.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "parse/parse_state.h"

namespace {

constexpr std::size_t kPageSize = 10 * 1024 * 1024;

// A page of typical markup: paragraphs of prose, links, images, tables, scripts.
std::string TypicalPage() {
    static const char* Block =
        "<div class=\"content\"><p>The quick brown fox jumps over the lazy dog, and then once more "
        "along the river bank, on and on, until evening came.</p>\n"
        "<p><a href=\"/docs/section/page-one.html\" title=\"One\">First page</a> | "
        "<a href=\"../other/page-two.html#anchor\">Second</a></p>\n"
        "<table class=\"grid\"><tr><td background=\"bg.gif\">cell</td><td>another cell with "
        "some words in it</td></tr></table>\n"
        "<img src=\"/images/photo.jpg\" alt=\"A photo of the station\" width=\"120\" height=\"80\">\n"
        "<script type=\"text/javascript\">var x = document.getElementById('menu'); x.onclick = "
        "function() { return false; };</script>\n"
        "<ul><li class=\"item\"><a href=\"item.html\" onclick=\"track(this)\">Item</a></li></ul></div>\n";
    // Whole blocks are added until the size is reached, so the page may pass kPageSize by less
    // than one block and no tag is cut in the middle.
    std::string Page = "<html><head><title>Bench</title></head><body>\n";
    while (Page.size() < kPageSize) Page += Block;
    Page += "</body></html>";
    return Page;
}

// Holds the same text twice, lower-cased and as written, byte for byte in step, so an offset into
// one copy is valid in the other.
struct Page {
    std::unique_ptr<char[]> Low, Cased;
    std::size_t Len;
    explicit Page(const std::string& Text) : Len(Text.size()) {
        Low = std::make_unique<char[]>(Len + 1);
        Cased = std::make_unique<char[]>(Len + 1);
        for (std::size_t I = 0; I < Len; ++I) {
            const char C = Text[I];
            Cased[I] = C;
            // Only A to Z change ('A', 65, becomes 97). Bytes of UTF-8 letters stay as they are,
            // which keeps both copies the same length.
            Low[I] = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
        }
        Low[Len] = Cased[Len] = '\0';
    }
};

void RunTags(benchmark::State& St, const std::string& Text, bool Attributes) {
    // Built before timing starts, and kept until the end because each ParseState is given raw
    // pointers into it.
    Page P(Text);
    std::size_t Tags = 0;
    for (auto _ : St) {
        tw::ParseState S;
        S.SetText(P.Low.get(), P.Cased.get(), P.Len);
        const char* At = S.LowText;
        // NextTag gives a row of TagTable, whose Found is the place of the hit; a negative row
        // ends the walk.
        for (int Row = tw::NextTag(S, At); Row >= 0; Row = tw::NextTag(S, At)) {
            const tw::TTagEntry& E = S.TagTable[static_cast<std::size_t>(Row)];
            const char* F = E.Found;
            // Only the first attribute of a row is looked up, and a row that starts with the end
            // marker has none.
            if (Attributes && !E.Attr1.IsEndMarker()) {
                const char* V = tw::FindAttributeValue(S, F, E.Attr1.Name(), false, true, true, true);
                if (V) benchmark::DoNotOptimize(tw::SkipToAttrValue(S, V, false));
            }
            ++Tags;
            // Going on one byte after the hit makes sure the walk advances, while the inside of
            // the tag is still scanned.
            At = F + 1;
        }
    }
    St.SetBytesProcessed(static_cast<std::int64_t>(St.iterations() * P.Len));
    // Tags adds up over all passes, so it is divided by their number: 600 hits in 3 passes are
    // shown as 200.
    St.counters["tags"] = benchmark::Counter(static_cast<double>(Tags) / static_cast<double>(St.iterations()));
}

void BM_NextTagTypicalPage(benchmark::State& St) { RunTags(St, TypicalPage(), false); }
// Differs from the benchmark above only in the look-ups, so the gap between the two times is their
// cost.
void BM_WalkWithAttributesTypicalPage(benchmark::State& St) { RunTags(St, TypicalPage(), true); }

// Each 62-byte piece has eight "on" pairs, alone or inside words, and no "<", so the time goes
// into candidates in plain prose.
void BM_NextTagProseWithManyOn(benchmark::State& St) {
    std::string T;
    while (T.size() < kPageSize) T += "on and on the conversation went on, one opinion upon another; ";
    RunTags(St, T, false);
}

// Each piece has a single quote mark, so the next one found is the opening quote of the following
// tag. A search for the closing quote therefore runs across tag borders.
void BM_WalkUnclosedQuotes(benchmark::State& St) {
    std::string T;
    while (T.size() < kPageSize) T += "<a title=\"never closed href=x.htm>text ";
    RunTags(St, T, true);
}

}  // namespace

BENCHMARK(BM_NextTagTypicalPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkWithAttributesTypicalPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextTagProseWithManyOn)->Unit(benchmark::kMillisecond);
// One fixed pass, where the library would otherwise choose the number of passes itself.
BENCHMARK(BM_WalkUnclosedQuotes)->Unit(benchmark::kMillisecond)->Iterations(1);
