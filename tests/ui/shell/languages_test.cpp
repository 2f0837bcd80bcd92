// The Languages menu: names from the files, the two passes of accelerators, the entry in use,
// and when a language file is loaded at all.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/shell/languages.h"

using namespace tw;

namespace {

using Named = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> Captions(const Named& N) {
    std::vector<std::string> C;
    for (const auto& E : LanguageMenuEntries(N)) C.push_back(E.Caption);
    return C;
}

TEST(LanguageMenu, Accelerators) {
    struct Row {
        Named In;
        std::vector<std::string> Out;
    } Rows[] = {
        {{{"Deutsch", "de.int"}, {"Francais", "fr.int"}}, {"&Deutsch", "&Francais"}},
        // The list is sorted first: Dansk comes before Deutsch and takes the D.
        {{{"Deutsch", "de.int"}, {"Francais", "fr.int"}, {"Dansk", "da.int"}}, {"&Dansk", "D&eutsch", "&Francais"}},
        {{{"&English", "en.int"}, {"Espa&nol", "es.int"}}, {"&English", "E&spanol"}},
        {{{"&", "x.int"}, {"", "y.int"}}, {"&English"}},
        {{}, {"&English"}},
        // A name whose letters are all taken has no accelerator.
        {{{"aa", "1.int"}, {"AB", "2.int"}, {"b", "3.int"}}, {"&aa", "AB", "&b"}},
        {{{"123", "n.int"}}, {"&123"}},
    };
    for (const Row& R : Rows) EXPECT_EQ(Captions(R.In), R.Out);
    EXPECT_EQ(LanguageMenuEntries({}).front().File, "none");
}

TEST(LanguageMenu, NamesFromTheFilesOfAFolder) {
    twtest::TempDir Dir;
    twtest::WriteFileBytes(Dir.path() / "zq_de.int", "[Intl File 4.0]\r\nLanguage=Deutsch\r\nCharset=1\r\n");
    twtest::WriteFileBytes(Dir.path() / "zq_fr.INT", "[intl file 4.0]\r\n language = Fran&cais \r\n");
    twtest::WriteFileBytes(Dir.path() / "zq_xx.int", "[Other]\r\nLanguage=Nowhere\r\n");
    twtest::WriteFileBytes(Dir.path() / "notes.txt", "[Intl File 4.0]\r\nLanguage=Text\r\n");
    const auto E = LanguageMenuEntriesIn(Dir.str());
    ASSERT_EQ(E.size(), 2u);
    EXPECT_EQ(E[0], (TLanguageEntry{"&Deutsch", "zq_de.int"}));
    EXPECT_EQ(E[1], (TLanguageEntry{"&Francais", "zq_fr.INT"}));
    EXPECT_TRUE(IsCurrentLanguage(E[0], "ZQ_DE.INT"));
    EXPECT_TRUE(IsCurrentLanguage(E[0], "/opt/tarnwell/zq_de.int"));
    EXPECT_FALSE(IsCurrentLanguage(E[1], "zq_de.int"));
}

TEST(LanguageMenu, WhenAFileIsLoaded) {
    EXPECT_FALSE(LanguageNeedsLoading("", "zq_en.int", 10));
    EXPECT_TRUE(LanguageNeedsLoading("", "zq_en.int", 12));
    EXPECT_TRUE(LanguageNeedsLoading("", "zq_de.int", 10));
    EXPECT_TRUE(LanguageNeedsLoading("zq_en.int", "zq_en.int", 10));
    EXPECT_NE(LanguagePageHeader("zq_ru.int").find("windows-1251"), std::string::npos);
    EXPECT_EQ(LanguagePageHeader("zq_de.int"), "");
    EXPECT_EQ(LanguageTemplateExclusions().size(), 64u);
}

}  // namespace
