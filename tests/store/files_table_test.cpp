// A project's file table filled from its URL map and the description files.
#include "store/files_table.h"

#include <gtest/gtest.h>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "platform/paths.h"
#include "store/descr_file.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "support/test_support.h"

using namespace tw;

namespace {

// Fills a project's file table from two sources: the lines of its URL map name the files and their
// levels, and the description records in the files' folders give date, type and size. The table is
// stored on disk under the project's ID. The fixture therefore deletes what is kept for the fixed
// ID 4242 around each test, so that rows of an earlier run can't be counted.
class FilesTable : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        ClearDescrCache();
        DeleteFilesTable(4242);
        DeleteFile(DefaultDataFolder() + "4242.mpx");
    }
    void TearDown() override {
        ClearDescrCache();
        DeleteFilesTable(4242);
        DeleteFile(DefaultDataFolder() + "4242.mpx");
    }
};

// The file itself holds a single character, so sizes such as 120 in the table can only come from
// the record. A failed ASSERT leaves this helper but not the calling test.
void SaveWithRecord(const std::string& folder, const std::string& name, const char* modf,
                    const char* mime, std::uint32_t olen) {
    ForceDirectoriesFull(folder);
    ASSERT_TRUE(SaveStrToFile(folder + "\\" + name, "x"));
    TDescr3Rec rec;
    rec.Name = name;
    rec.Modf = modf;
    rec.MIME = mime;
    rec.OLen = olen;
    rec.SubD = 1;
    WriteDescr(folder, rec, false);
}

TEST_F(FilesTable, FillsFromTheMapAndUpdatesRows) {
    twtest::TempDir dir;
    const std::string site = FromSystemPath(dir.str()) + "\\site";
    SaveWithRecord(site, "a.htm", "Mon, 01 Jan 2024 00:00:00 GMT", "text/html", 120);
    SaveWithRecord(site, "b.css", "CSum=77", "text/css", 30);
    ClearDescrCache();

    TDClass p;
    p.IID = 4242;
    // The map says "A.htm" and the row is found as "a.htm", so case doesn't matter. Without an
    // "l=" field Levl is -1; "A=3" gives AbsLevl 3.
    p.AddMapLine(site + "\\A.htm\ttext/html\tA=3\tFS=100");
    p.AddMapLine(site + "\\b.css\tl=2\ta=x");
    p.AddMapLine(site + "\\missing.htm\tl=1");  // no description record: left out
    p.CloseUrlMap();

    FillFilesTable(p);
    EXPECT_EQ(p.FilesTable, nullptr);  // closed again: it was not open before
    ASSERT_TRUE(OpenFilesTable(p));
    EXPECT_EQ(p.FilesTable->Count(), 2);
    TFilesRow row;
    ASSERT_TRUE(p.FilesTable->Find(site + "\\a.htm", row));
    EXPECT_EQ(row.Levl, -1);
    EXPECT_EQ(row.AbsLevl, 3);
    EXPECT_EQ(row.Modf, "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(row.MIME, "text/html");
    EXPECT_EQ(row.OLen, 120);
    EXPECT_TRUE(row.SubD);
    ASSERT_TRUE(p.FilesTable->Find(site + "\\b.css", row));
    EXPECT_EQ(row.Levl, 2);
    EXPECT_EQ(row.AbsLevl, 0);  // a bad number reads 0

    // Filling again updates the rows instead of adding more.
    SaveWithRecord(site, "a.htm", "Tue, 02 Jan 2024 00:00:00 GMT", "text/html", 121);
    ClearDescrCache();
    // The table is already open this time, so filling leaves it open and the next line can use it.
    FillFilesTable(p);
    EXPECT_EQ(p.FilesTable->Count(), 2);
    ASSERT_TRUE(p.FilesTable->Find(site + "\\a.htm", row));
    EXPECT_EQ(row.OLen, 121);
    int walked = 0;
    // Returning false ends the walk, so the limit of 100 stops a walk that would otherwise go
    // round for ever.
    p.FilesTable->ForEach([&](const TFilesRow&) { return ++walked < 100; });
    EXPECT_EQ(walked, 2);
    CloseFilesTable(p);
}

TEST_F(FilesTable, DamagedFileIsRebuiltOnce) {
    ForceDirectoriesFull(DefaultDataFolder() + "DB");
    // Not a valid table. Opening has to succeed all the same with no rows, and the Put below shows
    // that the new table can be written.
    ASSERT_TRUE(SaveStrToFile(FilesTableFileName(4242), std::string(4096, 'G')));
    TDClass p;
    p.IID = 4242;
    ASSERT_TRUE(OpenFilesTable(p));
    EXPECT_EQ(p.FilesTable->Count(), 0);
    TFilesRow r;
    r.FN = "x\\y.htm";
    EXPECT_EQ(p.FilesTable->Put(r), TableStatus::Ok);
    EXPECT_EQ(p.FilesTable->Count(), 1);
    CloseFilesTable(p);
}

}  // namespace
