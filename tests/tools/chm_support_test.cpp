// The compiled help writer's building blocks: the tag tokenizer, the declared character set, the
// bit writer, the integer list, the word splitter and the index tree's header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/chm/chm_file.h"
#include "tools/chm/chm_support.h"

namespace tw::chm {
namespace {

// Feeds small literal inputs to the help writer's parts and compares the results with exact
// values. The tokenizer and the bit codes are driven by case tables, the list and the tree by
// direct calls. The later tests go through a TChmFile: full text is switched on and a topic added
// first, then IndexPageText takes one page, and the result is read back as keys or as raw index
// bytes before Abandon ends the file.
TEST(ChmSupport, ParseTag) {
    struct Case {
        const char* Text;
        bool Ok;
        const char* Name;
        std::vector<std::string> Names, Values;
    };
    const std::vector<Case> Cases = {
        {"<meta http-equiv=Content-Type content=\"text/html; charset=UTF-8\">", true, "meta",
         {"http-equiv", "content"}, {"Content-Type", "text/html; charset=UTF-8"}},
        {"<title>", true, "title", {}, {}},
        {"<a href='x' checked b=1>", true, "a", {"href", "checked", "b"}, {"x", "", "1"}},
        {"<a href=\"x>y\">", false, "a", {"href"}, {}},
        {"<a =x>", false, "a", {}, {}},
        {"<a href=>", false, "a", {"href"}, {}},
        {"<a href = \"v\">", true, "a", {"href"}, {"v"}},
        {"<a b", true, "a", {"b"}, {""}},
    };
    for (const Case& C : Cases) {
        std::string Name;
        std::vector<std::string> Names, Values;
        std::size_t End = 0;
        EXPECT_EQ(ParseTag(C.Text, Name, Names, Values, End), C.Ok) << C.Text;
        EXPECT_EQ(Name, C.Name) << C.Text;
        // A failed parse still leaves the tag name, so Name is compared in both cases. The lists
        // are compared on success only, because they may hold what was read before the error.
        if (C.Ok) {
            EXPECT_EQ(Names, C.Names) << C.Text;
            EXPECT_EQ(Values, C.Values) << C.Text;
        }
    }
}

TEST(ChmSupport, PageCharset) {
    EXPECT_EQ(PageCharset("<html><head><META HTTP-EQUIV=Content-Type content=\"text/html; charset=UTF-8\"></head>"),
              "utf-8");
    EXPECT_EQ(PageCharset("<head><meta name=x><meta http-equiv='content-type' content='text/html;charset= koi8-r '>"),
              "koi8-r");
    // A declaration after the closing head tag does not count.
    EXPECT_EQ(PageCharset("<head></head><meta http-equiv=content-type content='text/html; charset=utf-8'>"), "");
    EXPECT_EQ(PageCharset("<meta http-equiv=refresh content='0; url=x'>"), "");
    // A tag cut off by the end of the text must end the scan with an empty result.
    EXPECT_EQ(PageCharset("<meta"), "");
}

TEST(ChmSupport, BitsAndScaleRootCodes) {
    struct Case {
        int Root;
        std::uint32_t Value;
        const char* Bits;
    };
    // With root 4, values 0 to 15 are a 0 and four bits, 16 to 31 are 10 and four bits, and 32
    // starts the next group with 110 and five bits. With root 5, 40 is 10 followed by 40 - 32 = 8
    // in five bits, 01000.
    const std::vector<Case> Cases = {
        {4, 0, "00000"}, {4, 15, "01111"}, {4, 16, "10" "0000"}, {4, 31, "10" "1111"},
        {4, 32, "110" "00000"}, {1, 1, "01"}, {1, 2, "10" "0"}, {1, 3, "10" "1"}, {1, 4, "110" "00"},
        {5, 40, "10" "01000"},
    };
    for (const Case& C : Cases) {
        TBitsWriterStream S;
        S.WriteScaleRoot(C.Root, C.Value);
        const std::string Bits = C.Bits;
        // Codes seldom fill whole bytes, so the last partial byte must be flushed before Bytes is
        // read.
        S.Flush();
        std::string Got;
        for (unsigned char B : S.Bytes())
            for (int I = 7; I >= 0; --I) Got += (B >> I) & 1 ? '1' : '0';
        EXPECT_EQ(Got.substr(0, Bits.size()), Bits) << C.Root << " " << C.Value;
        // Past the code only zero bits may follow, up to the byte's end.
        EXPECT_EQ(Got.find('1', Bits.size()), std::string::npos) << "padding";
    }
}

TEST(ChmSupport, IntListGrowth) {
    TIntList L;
    EXPECT_EQ(L.Get(-1), 0);
    EXPECT_EQ(L.Get(0), 0);
    std::vector<std::int32_t> Caps;
    for (int I = 0; I < 200; ++I) {
        EXPECT_EQ(L.Add(I * 3), I);
        if (Caps.empty() || Caps.back() != L.Capacity()) Caps.push_back(L.Capacity());
    }
    // Capacity grows by 4 up to 12, by 16 up to 76, then by a quarter rounded down: 76 + 19 = 95,
    // 95 + 23 = 118.
    EXPECT_EQ(Caps, (std::vector<std::int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228}));
    EXPECT_EQ(L.Get(199), 597);
    // Reading past the end gives 0, as an index of -1 does.
    EXPECT_EQ(L.Get(200), 0);
}

TEST(ChmSupport, RedBlackTreeKeepsTheFirstObject) {
    TStringRedBlackTree<TIntList> T(true);
    auto A = std::make_unique<TIntList>();
    A->Add(7);
    // The raw pointer is kept because A is empty after the move; it later proves which object the
    // node holds.
    TIntList* First = A.get();
    T.FindOrAdd("k", std::move(A));
    bool Added = true;
    auto N = T.FindOrAdd("k", std::make_unique<TIntList>(), &Added);
    EXPECT_FALSE(Added);
    EXPECT_EQ(N->second.get(), First);
    TStringRedBlackTree<TIntList> Folded(false);
    Folded.FindOrAdd("b", nullptr);
    Folded.FindOrAdd("A", nullptr);
    Folded.FindOrAdd("\xE0", nullptr);  // а, after every Latin letter
    std::string Order;
    for (auto It = Folded.First(); It != Folded.End(); ++It) Order += It->first + ",";
    EXPECT_EQ(Order, "A,b,\xE0,");
}

// The keys the index gets from one page.
std::vector<std::string> KeysOf(const std::string& Page, std::uint32_t Lcid = 1033) {
    twtest::TempDir Dir;
    TChmFile F(Dir.str() + "/", (Dir.path() / "k.chm").string());
    // The language comes before the page because it sets the code page that the page's text is
    // converted to.
    F.Header().SetLanguage(Lcid);
    F.SetFullText(true);
    F.AddTopic("t", "t.htm");
    F.IndexPageText(Page);
    std::vector<std::string> Keys = F.WordKeys();
    F.Abandon();
    return Keys;
}

TEST(ChmSupport, WordsOfAPage) {
    using V = std::vector<std::string>;
    // A comma inside a number is dropped and its point kept, while a point between letters splits
    // the word.
    EXPECT_EQ(KeysOf("<body>1,234.5 a.b</body>"), (V{"1234.5", "a", "b"}));
    EXPECT_EQ(KeysOf("<title>Caf&eacute;</title>"), (V{"cafe t"}));
    // The entity separates the words and also leaves its own name as a key; title words carry the
    // suffix " t".
    EXPECT_EQ(KeysOf("<title>a&nbsp;b</title>"), (V{"a t", "b t", "nbsp t"}));
    EXPECT_EQ(KeysOf("<title>Word</title><body>word</body>"), (V{"word", "word t"}));
    // Longer words are cut to 99 characters.
    EXPECT_EQ(KeysOf("<body>" + std::string(150, 'x') + "</body>"), (V{std::string(99, 'x')}));
    // A page without charset and without a mark: valid UTF-8 is read as UTF-8 ...
    EXPECT_EQ(KeysOf("<body>Gr\xC3\xBC\xC3\x9F" "e</body>"), (V{"grusse"}));
    // ... anything else as Windows-1251, turned into the file's code page and folded byte by
    // byte by the one table (so "да" in code page 1251 folds as the Latin bytes would).
    EXPECT_EQ(KeysOf("<body>\xE4\xE0</body>", 1049), (V{"aa"}));
    EXPECT_EQ(KeysOf("<body>caf\xE9</body>", 1049), (V{"cafe"}));
    EXPECT_EQ(KeysOf("<body>caf\xE9</body>", 1033), (V{"caf"}));  // й has no form in 1252
    EXPECT_EQ(KeysOf("<body><script>var hidden;</script>shown<!-- gone --></body>"), (V{"shown"}));
}

TEST(ChmSupport, OneLeafIndexIsItsOwnRoot) {
    twtest::TempDir Dir;
    TChmFile F(Dir.str() + "/", (Dir.path() / "k.chm").string());
    F.SetFullText(true);
    F.AddTopic("t", "t.htm");
    F.IndexPageText("<body>alpha beta</body>");
    const std::string I = F.FtsIndex();
    // Reads four bytes, lowest first. The cast to uint8_t keeps a byte above 127 from being
    // sign-extended where char is signed.
    auto U32 = [&](std::size_t At) {
        return std::uint32_t(std::uint8_t(I[At])) | std::uint32_t(std::uint8_t(I[At + 1])) << 8 |
               std::uint32_t(std::uint8_t(I[At + 2])) << 16 | std::uint32_t(std::uint8_t(I[At + 3])) << 24;
    };
    EXPECT_EQ(U32(0), 0x00280000u);
    EXPECT_EQ(I[24], 1);  // depth
    EXPECT_EQ(U32(8), U32(20));
    EXPECT_EQ(U32(8), I.size() - 4096);  // the leaf is the last node and the root
    EXPECT_EQ(U32(16), 1u);
    EXPECT_EQ(U32(70), 2u);
    F.Abandon();
}

}  // namespace
}  // namespace tw::chm
