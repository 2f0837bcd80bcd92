// The installer's language list and choice.
#include <gtest/gtest.h>

#include <filesystem>

#include "setup/language_files.h"
#include "support/test_support.h"

namespace {

using namespace twtest;

// Folds name and file into one string per entry, so a single vector comparison checks both along
// with their order.
std::vector<std::string> Lines(const std::vector<tw::LanguageEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name + "=" + e.file);
    return out;
}

TEST(LanguageFiles, ListedByName) {
    TempDir dir;
    const auto put = [&](const char* name, const std::string& text) { WriteFileBytes(dir.path() / name, text); };
    // The "&" in the value does not reach the list: "&English" is expected as plain "English".
    put("zq_en.int", "[Intl File 4.0]\r\nLanguage=&English\r\nFormat=UTF8\r\n[dlgInstall]\r\nx=y\r\n");
    put("zq_de.int", "[Intl File 4.0]\nLanguage=Deutsch\n");
    // An upper-case file name counts too and is listed in its own spelling. The literal is split
    // after \xA7 because the "a" of "ais" is a hex digit and would be read as part of the escape.
    put("ZQ_FR.INT", "[Intl File 4.0]\nLanguage=Fran\xC3\xA7" "ais\n");
    put("zq_xx.int", "[Intl File 4.0]\nLanguage=&\n");          // no name: left out
    put("zq_yy.int", "[Other]\nLanguage=Nope\n");              // no header section
    put("zq_de2.int", "[Intl File 4.0]\nLanguage=Deutsch\n");  // the same name once
    put("notes.int", "[Intl File 4.0]\nLanguage=Notes\n");     // not a language file name
    EXPECT_EQ(Lines(tw::ListLanguageFiles(dir.path())),
              (std::vector<std::string>{"Deutsch=zq_de.int", "English=zq_en.int",
                                        "Fran\xC3\xA7" "ais=ZQ_FR.INT"}));
    // With no files at all the list still holds English, so a caller has an entry to choose.
    TempDir empty;
    EXPECT_EQ(Lines(tw::ListLanguageFiles(empty.path())), (std::vector<std::string>{"English=zq_en.int"}));
}

TEST(LanguageFiles, TheFileAStartUses) {
    // The Serbian file is named "src" while the system code is "sr", so the choice cannot rest on
    // pasting the code into a file name.
    const std::vector<tw::LanguageEntry> list = {
        {"Deutsch", "zq_de.int"}, {"English", "zq_en.int"}, {"Srpski", "zq_src.int"}};
    struct Row {
        const char* preferred;
        const char* system;
        const char* chosen;
    };
    // The rows go down the order of choice: a preferred file that is listed wins, whatever its
    // case, and comes back in the list's spelling. "zq_it.int" is not listed, so the system's "de"
    // decides. With neither usable, English is chosen.
    const Row rows[] = {
        {"zq_de.int", "fr", "zq_de.int"},  {"ZQ_DE.INT", "", "zq_de.int"},
        {"zq_it.int", "de", "zq_de.int"},  {"", "DE", "zq_de.int"},
        {"", "sr", "zq_src.int"},          {"", "fr", "zq_en.int"},
        {"", "", "zq_en.int"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.preferred) + "/" + row.system);
        EXPECT_EQ(tw::ChooseLanguageFile(list, row.preferred, row.system), row.chosen);
    }
}

}  // namespace
