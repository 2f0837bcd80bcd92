// The saved-pages table of a project, read back with the sqlite3 program.
#include "store/saved_pages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "support/test_support.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

// Turns a file system path into the backslash form that the data folder and project folders are
// given in here.
std::string Internal(const fs::path& P) {
    std::string S = P.string();
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

class SavedPages : public ::testing::Test {
protected:
    // The project number 31 also names the database, 31.sqlite in the data folder, which is the
    // file Rows opens.
    void SetUp() override {
        SetDataDir(Internal(Data.path()));
        Project.IID = 31;
        Project.Dir = Internal(Download.path()) + "\\";
    }
    // The data folder is global state, so it has to be reset before the next test.
    void TearDown() override { ResetEngineGlobals(); }

    // Rows as the sqlite3 program prints them (fields separated by "|").
    std::string Rows(const std::string& Columns = "Title, URL, FN") {
        // Reading with a separate program proves that the rows really reached the file. Ordering
        // by ID gives the order of insertion.
        const auto R = twtest::RunProgram({"sqlite3", (Data.path() / "31.sqlite").string(),
                                           "SELECT " + Columns + " FROM SavedPages ORDER BY ID"});
        EXPECT_EQ(R.exitCode, 0);
        return R.out;
    }

    // Members are destroyed in reverse order, so the project goes before the folders it refers to.
    twtest::TempDir Data, Download;
    TDClass Project;
};

TEST_F(SavedPages, RowsHoldTheTextsAsGiven) {
    const std::string Dir = Project.GetDownloadDir();
    struct Case {
        std::string Title, Url, File, Row;
    };
    // Double quotes are dropped from title and address but kept in the file name. A file below the
    // download folder is stored relative to it, any other with its full path. SQL inside a title
    // is stored as plain text.
    const std::vector<Case> Cases = {
        {"Plain", "http://a.test/", Dir + "a.test\\index.htm", "Plain|http://a.test/|a.test\\index.htm"},
        {"Say \"hi\" 'there'", "http://a.test/q?\"x\"", Dir + "a.test\\q.htm",
         "Say hi 'there'|http://a.test/q?x|a.test\\q.htm"},
        {"Привет, мир — 日本語", "http://b.test/ü", Dir + "b.test\\u.htm",
         "Привет, мир — 日本語|http://b.test/ü|b.test\\u.htm"},
        {"URL", "URL", Dir + "c.test\\u\"rl.htm", "URL|URL|c.test\\u\"rl.htm"},
        {"'); DROP TABLE SavedPages; --", "http://d.test/", "\\elsewhere\\d.htm",
         "'); DROP TABLE SavedPages; --|http://d.test/|\\elsewhere\\d.htm"},
    };
    std::string Want;
    for (const Case& C : Cases) {
        std::string Error;
        ASSERT_TRUE(StoreSavedPage(Project, C.Title, C.Url, C.File, &Error)) << Error;
        Want += C.Row + "\n";
    }
    EXPECT_EQ(Rows(), Want);
    // The counter grows by one for each new row.
    EXPECT_EQ(Project.SavedPagesCnt, int(Cases.size()));
    // The table is the one the browser's view expects.
    const auto Schema = twtest::RunProgram(
        {"sqlite3", (Data.path() / "31.sqlite").string(),
         "SELECT sql FROM sqlite_master WHERE name='SavedPages'"});
    EXPECT_EQ(Schema.out,
              "CREATE TABLE \"SavedPages\" (\"ID\" INTEGER PRIMARY KEY NOT NULL UNIQUE, "
              "\"SaveDate\" DATETIME, \"Title\" VARCHAR, \"URL\" VARCHAR, \"FN\" VARCHAR)\n");
}

// The file name identifies the row: a second save replaces the title but keeps the first address,
// and neither a row nor the counter is added.
TEST_F(SavedPages, SavingTheSameFileAgainUpdatesItsRow) {
    const std::string File = Project.GetDownloadDir() + "a.test\\index.htm";
    ASSERT_TRUE(StoreSavedPage(Project, "First", "http://a.test/", File));
    ASSERT_TRUE(StoreSavedPage(Project, "Second", "http://a.test/other", File));
    EXPECT_EQ(Rows(), "Second|http://a.test/|a.test\\index.htm\n");
    EXPECT_EQ(Project.SavedPagesCnt, 1);
    const std::string Date = Rows("SaveDate");
    // 19 characters of date and time plus the line break printed by sqlite3.
    ASSERT_EQ(Date.size(), 20u) << Date;  // "yyyy-mm-dd hh:nn:ss\n"
    EXPECT_EQ(Date[4], '-');
    EXPECT_EQ(Date[10], ' ');
    EXPECT_EQ(Date[13], ':');
}

TEST_F(SavedPages, DatabaseErrorsReachTheCaller) {
    // A folder where the database file should be.
    fs::create_directory(Data.path() / "31.sqlite");
    std::string Error;
    EXPECT_FALSE(StoreSavedPage(Project, "T", "http://a.test/", "x.htm", &Error));
    EXPECT_FALSE(Error.empty());
    // A page that was not stored must not be counted.
    EXPECT_EQ(Project.SavedPagesCnt, 0);
}

}  // namespace
