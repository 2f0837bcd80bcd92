// The full-text index on SQLite FTS5: passes, searches, query safety and damaged databases.
#include "platform/fulltext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder and runs passes on an index inside it: OpenIndexWriter,
// Add for each document, CloseIndexWriter, then searches through Find or directly.
class FullText : public ::testing::Test {
protected:
    // Only names the folder and does not create it, since one test checks that it is absent before
    // the first pass.
    void SetUp() override { Folder = (Dir.path() / "Index").string(); }

    void Add(TFullTextIndex& Index, const std::string& Path, const std::string& Text,
             const std::string& Ids = ",1,", std::int64_t Time = 1000) {
        ASSERT_TRUE(Index.AddHTMLDocument(Text, Path, "http://h" + Path, "title of " + Path, Ids,
                                          Time))
            << Index.Error();
    }

    // The paths of the result lines, in order.
    static std::vector<std::string> Paths(const std::optional<std::string>& Result) {
        std::vector<std::string> Out;
        // A search that failed gives the same empty list as one that found nothing; tests that
        // must tell them apart look at the optional itself.
        if (!Result) return Out;
        std::size_t From = 0;
        while (From < Result->size()) {
            // Relies on every line ending in CRLF, the last one included; the step of 2 below
            // moves past it.
            const std::size_t Eol = Result->find("\r\n", From);
            const std::string Line = Result->substr(From, Eol - From);
            Out.push_back(Line.substr(0, Line.find('|')));
            From = Eol + 2;
        }
        return Out;
    }

    // The defaults set no limits: 0 leaves a time bound open, and an empty filter keeps every hit.
    std::vector<std::string> Find(TFullTextIndex& Index, const std::vector<std::string>& Terms,
                                  std::int64_t After = 0, std::int64_t Before = 0,
                                  const TFullTextIndex::TFilter& Filter = {}) {
        return Paths(Index.EnumerateFoundHTMLDocuments(Folder, Terms, After, Before, Filter));
    }

    twtest::TempDir Dir;
    std::string Folder;
};

TEST_F(FullText, NoIndexUntilTheFirstPass) {
    TFullTextIndex Index;
    EXPECT_FALSE(Index.IndexExists(Folder));
    EXPECT_FALSE(fs::exists(Folder));
    // Without an index the search returns no value, which differs from a value holding no lines.
    EXPECT_FALSE(Index.EnumerateFoundHTMLDocuments(Folder, {"x"}, 0, 0, {}));
    ASSERT_TRUE(Index.OpenIndexWriter(Folder));
    Add(Index, "/d/A.htm", "alpha");
    ASSERT_TRUE(Index.CloseIndexWriter());
    EXPECT_TRUE(Index.IndexExists(Folder));
}

TEST_F(FullText, SearchesWordsPhrasesAndRanks) {
    TFullTextIndex Index;
    ASSERT_TRUE(Index.OpenIndexWriter(Folder));
    Add(Index, "/d/One.htm", "the quick brown fox jumps");
    // This text has "brown" four times against once in One.htm, which puts it first for quick and
    // brown together. "quick" occurs once in each, and there the shorter text, five words against
    // nine, is expected first.
    Add(Index, "/d/Two.htm", "brown bears and a quick reply; brown brown brown");
    // The accented letters are written as UTF-8 bytes. A hex escape swallows every hex digit that
    // follows it, so a letter from a to f right after one would change the byte.
    Add(Index, "/d/Three.htm", "Caf\xC3\xA9 au lait, na\xC3\xAFve");
    ASSERT_TRUE(Index.CloseIndexWriter());
    struct Case {
        std::vector<std::string> Terms;
        std::vector<std::string> Paths;
    };
    const std::vector<Case> Cases = {
        {{"quick"}, {"/d/One.htm", "/d/Two.htm"}},
        {{"quick brown"}, {"/d/One.htm"}},          // a phrase
        {{"quick", "brown"}, {"/d/Two.htm", "/d/One.htm"}},  // every term; more hits rank first
        {{"QUICK", "fox"}, {"/d/One.htm"}},
        {{"caf\xC3\xA9"}, {"/d/Three.htm"}},
        {{"CAF\xC3\x89"}, {"/d/Three.htm"}},
        {{"cafe"}, {"/d/Three.htm"}},  // diacritics removed
        {{"quick", "missing"}, {}},
        {{"qui"}, {}},  // whole words only
    };
    // The lists are compared with their order, so this checks the ranking as well as the hits.
    for (const Case& C : Cases) EXPECT_EQ(Find(Index, C.Terms), C.Paths) << C.Terms[0];
}

TEST_F(FullText, TheUsersTextIsNeverQuerySyntax) {
    TFullTextIndex Index;
    ASSERT_TRUE(Index.OpenIndexWriter(Folder));
    // The text contains the words that FTS5 also reads as operators, so a search for them must hit
    // them as plain words.
    Add(Index, "/d/near.htm", "NEAR the body: (a OR b) and col stars*");
    Add(Index, "/d/other.htm", "unrelated words");
    ASSERT_TRUE(Index.CloseIndexWriter());
    struct Case {
        std::vector<std::string> Terms;
        std::size_t Found;
    };
    // Each term is a word or phrase, whatever signs it holds. "a OR unrelated" finds nothing
    // because no text has these three words in a row; as an operator, OR would have found both
    // documents. "star*" misses "stars" because it is no prefix search, and "-unrelated" finds the
    // word instead of excluding it. The term with the zero byte has its length of 6 given, or it
    // would end after "NE".
    const std::vector<Case> Cases = {
        {{"NEAR"}, 1},       {{"NEAR(unrelated words)"}, 0}, {{"body:"}, 1},
        {{"title:words"}, 0}, {{"(a"}, 1},                   {{"a OR unrelated"}, 0},
        {{"star*"}, 0},      {{"say \"hi\""}, 0},           {{"*"}, 0},
        {{"\""}, 0},         {{"-unrelated"}, 1},           {{"^body"}, 1},
        {{"\"\"\""}, 0},     {{"col", "stars"}, 1},         {{"AND"}, 1},  // the word "and"
        {{std::string("NE\0AR(", 6)}, 0}, {{"body\x01\x0b"}, 1},
    };
    for (const Case& C : Cases) {
        const auto R = Index.EnumerateFoundHTMLDocuments(Folder, C.Terms, 0, 0, {});
        EXPECT_EQ(Paths(R).size(), C.Found) << C.Terms[0] << ": " << Index.Error();
    }
    // Each term is put in double quotes with inner quotes doubled, so a"b becomes "a""b". A term
    // without any word, such as *, is dropped, and the rest are joined by spaces, which FTS5 reads
    // as AND.
    EXPECT_EQ(TFullTextIndex::QueryText({"a\"b", "*", "two words"}), "\"a\"\"b\" \"two words\"");
}

TEST_F(FullText, TimesBoundTheSearch) {
    TFullTextIndex Index;
    ASSERT_TRUE(Index.OpenIndexWriter(Folder));
    Add(Index, "/d/old.htm", "word", ",1,", 100);
    Add(Index, "/d/mid.htm", "word", ",1,", 200);
    Add(Index, "/d/new.htm", "word", ",1,", 300);
    ASSERT_TRUE(Index.CloseIndexWriter());
    // The three texts are alike, so their rank says nothing here; sorting makes the comparison
    // depend on the times alone.
    const auto Sorted = [&](std::int64_t After, std::int64_t Before) {
        auto P = Find(Index, {"word"}, After, Before);
        std::sort(P.begin(), P.end());
        return P;
    };
    EXPECT_EQ(Sorted(0, 0), (std::vector<std::string>{"/d/mid.htm", "/d/new.htm", "/d/old.htm"}));
    // Both bounds are inclusive: the document of time 200 is found with After = 200 and also with
    // Before = 200.
    EXPECT_EQ(Sorted(200, 0), (std::vector<std::string>{"/d/mid.htm", "/d/new.htm"}));
    EXPECT_EQ(Sorted(0, 200), (std::vector<std::string>{"/d/mid.htm", "/d/old.htm"}));
    EXPECT_EQ(Sorted(150, 250), (std::vector<std::string>{"/d/mid.htm"}));
}

TEST_F(FullText, FilterSeesPathAndProjectIds) {
    TFullTextIndex Index;
    ASSERT_TRUE(Index.OpenIndexWriter(Folder));
    // The ids have a comma on both sides, so a search for ",3," finds project 3 in ",3,7," but not
    // in ",13,".
    Add(Index, "/d/a.htm", "word", ",3,7,");
    Add(Index, "/d/b.htm", "word", ",13,");
    ASSERT_TRUE(Index.CloseIndexWriter());
    std::vector<std::pair<std::string, std::string>> Seen;
    const auto Kept = Find(Index, {"word"}, 0, 0, [&](const std::string& P, const std::string& I) {
        Seen.emplace_back(P, I);
        return I.find(",3,") != std::string::npos;
    });
    EXPECT_EQ(Kept, (std::vector<std::string>{"/d/a.htm"}));
    // The filter was called once for each of the two hits, the rejected one included.
    EXPECT_EQ(Seen.size(), 2u);
    const auto Line = Index.EnumerateFoundHTMLDocuments(Folder, {"word"}, 0, 0,
                                                        [](const std::string& P, const std::string&) {
                                                            return P == "/d/b.htm";
                                                        });
    ASSERT_TRUE(Line);
    // The whole line format: path, address, title and project ids, separated by bars and ended by
    // CRLF.
    EXPECT_EQ(*Line, "/d/b.htm|http://h/d/b.htm|title of /d/b.htm|,13,\r\n");
}

TEST_F(FullText, CheckPassTellsSameFromOlder) {
    {
        TFullTextIndex Index;
        ASSERT_TRUE(Index.OpenIndexWriter(Folder));
        Add(Index, "/d/Page.htm", "first version", ",3,", 500);
        ASSERT_TRUE(Index.CloseIndexWriter());
    }
    // A new object: the index survives closing.
    TFullTextIndex Index;
    std::string Old;
    ASSERT_TRUE(Index.OpenIndexSearcherAndReader(Folder));
    // The stored time equals the one asked about, so the document stays. The next call shows that
    // the path is matched without regard to letter case.
    EXPECT_EQ(Index.DeleteOldVersionOfDocument("/d/Page.htm", 500, Old), TOldVersion::Same);
    EXPECT_EQ(Index.DeleteOldVersionOfDocument("/d/page.HTM", 500, Old), TOldVersion::Same);
    EXPECT_EQ(Index.DeleteOldVersionOfDocument("/d/Other.htm", 500, Old), TOldVersion::None);
    // 501 differs from the stored 500, so the document is deleted and its project ids are handed
    // back. The same question asked again therefore finds None.
    EXPECT_EQ(Index.DeleteOldVersionOfDocument("/d/Page.htm", 501, Old), TOldVersion::Replaced);
    EXPECT_EQ(Old, ",3,");
    EXPECT_EQ(Index.DeleteOldVersionOfDocument("/d/Page.htm", 501, Old), TOldVersion::None);
    Index.CloseIndexSearcherAndReader();
    // The deletion has to outlast the closing of the check pass.
    EXPECT_TRUE(Find(Index, {"first"}).empty());
    // Adding the same path again replaces the document and keeps the real spelling.
    ASSERT_TRUE(Index.OpenIndexWriter(Folder));
    Add(Index, "/d/Page.htm", "second version", ",3,7,", 501);
    // This path differs from the one before only in letter case, so it replaces that document, and
    // the search must return the spelling added last.
    Add(Index, "/d/PAGE.htm", "third version", ",3,7,", 502);
    ASSERT_TRUE(Index.CloseIndexWriter());
    EXPECT_TRUE(Find(Index, {"second"}).empty());
    EXPECT_EQ(Find(Index, {"version"}), (std::vector<std::string>{"/d/PAGE.htm"}));
}

TEST_F(FullText, DamagedDatabaseIsMovedAsideAndRebuilt) {
    fs::create_directories(Folder);
    // A SQLite file starts with a fixed header, which these bytes lack. The damage must not cost
    // the caller a pass: this very pass has to succeed on a new database.
    twtest::WriteFileBytes(fs::path(Folder) / kFullTextFileName,
                           std::string(8192, 'x'));  // not a database at all
    TFullTextIndex Index;
    ASSERT_TRUE(Index.OpenIndexWriter(Folder)) << Index.Error();
    Add(Index, "/d/a.htm", "fresh start");
    ASSERT_TRUE(Index.CloseIndexWriter());
    // The report is the path of the file moved aside, whose bytes must be unchanged. It is handed
    // out once: the second call below gets an empty string.
    const std::string Aside = Index.TakeDamageReport();
    ASSERT_FALSE(Aside.empty());
    EXPECT_TRUE(fs::exists(Aside));
    EXPECT_EQ(twtest::ReadFileBytes(Aside), std::string(8192, 'x'));
    EXPECT_EQ(Find(Index, {"fresh"}), (std::vector<std::string>{"/d/a.htm"}));
    EXPECT_TRUE(Index.TakeDamageReport().empty());
}

TEST_F(FullText, DamageFoundInUseIsMovedAsideAtTheNextPass) {
    {
        TFullTextIndex Index;
        ASSERT_TRUE(Index.OpenIndexWriter(Folder));
        // 200 documents of over 2000 bytes each make a file of many pages, so that there is plenty
        // behind the first 4096 bytes to overwrite.
        for (int I = 0; I < 200; ++I)
            Add(Index, "/d/" + std::to_string(I) + ".htm",
                "filler text number " + std::to_string(I) + std::string(2000, 'y'));
        ASSERT_TRUE(Index.CloseIndexWriter());
    }
    // Overwrite the middle of the file: the header stays, the pages are garbage.
    const fs::path Db = fs::path(Folder) / kFullTextFileName;
    std::string Bytes = twtest::ReadFileBytes(Db);
    ASSERT_GT(Bytes.size(), 100000u);
    // Each byte becomes the low eight bits of I * 7: 0 at 4096, then 7, 14 and so on, repeating
    // every 256 bytes.
    for (std::size_t I = 4096; I < Bytes.size(); ++I) Bytes[I] = static_cast<char>(I * 7);
    twtest::WriteFileBytes(Db, Bytes);
    TFullTextIndex Index;
    bool Failed = false;
    // The damage may show when opening, adding or closing, depending on which pages are read, so
    // up to three passes run and the loop ends at the first failure.
    for (int Pass = 0; Pass < 3 && !Failed; ++Pass) {
        if (!Index.OpenIndexWriter(Folder)) {
            Failed = true;
            break;
        }
        // When adding fails, the writer is not closed, so the next OpenIndexWriter has to cope
        // with a pass left unfinished.
        Failed = !Index.AddHTMLDocument("text", "/d/new.htm", "", " ", ",1,", 1) ||
                 !Index.CloseIndexWriter();
    }
    // Whatever the first failure was, the following passes work on a new index.
    ASSERT_TRUE(Index.OpenIndexWriter(Folder)) << Index.Error();
    Add(Index, "/d/after.htm", "after the damage");
    ASSERT_TRUE(Index.CloseIndexWriter()) << Index.Error();
    EXPECT_EQ(Find(Index, {"damage"}), (std::vector<std::string>{"/d/after.htm"}));
    // A report is required only if a pass failed; without a failure the test demands nothing about
    // it.
    if (Failed) EXPECT_FALSE(Index.TakeDamageReport().empty());
}

}  // namespace
}  // namespace tw
