// What a saved page leaves in its project: the page through the engine's storing path with its
// saved-pages row, the screenshot through the store, and the Saved Pages list and its deletion,
// which never reaches outside the download folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/browser_pages.h"
#include "engine/queue_support.h"
#include "store/saved_pages.h"
#include "ui/browser/save_page.h"

namespace savepagetest {

using namespace tw;
using h18test::Internal;
namespace fs = std::filesystem;

// Saves pages and screenshots for a project on the disk and reads them back through the
// saved-pages list. The download folder lies one level below the temporary folder, which leaves a
// place outside it for the deletion test. A save begins with a request that names its project by
// serial number, and the source is stored later through that request. The screenshot travels
// separately, through a store that has to be flushed before its file can be checked.
class SavedPageStore : public h18test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        MakeManager(1);
        Root = Download.path() / "dl";
        fs::create_directories(Root);
        Project->Dir = Internal(Root) + "\\";
        Project->DownloadDir.clear();
        Project->Lev = 1;
    }
    // Requests taken from the pending list belong to the taker, so they are deleted here and do
    // not reach the next test.
    void TearDown() override {
        while (TSavePage* P = TakeNextPageToSave()) delete P;
        QueueFixture::TearDown();
    }
    fs::path Root;
};

TEST_F(SavedPageStore, APageIsStoredAndListed) {
    const TSavePageRequest R =
        BeginPageSave(*Project, "http://site.test/dir/", "A \"title\"", "", 0, false, "PNG");
    std::string Name, Error;
    ASSERT_TRUE(StorePageSource(R, "<html><title>T</title></html>", Name, Error)) << Error;
    EXPECT_TRUE(Error.empty()) << Error;
    EXPECT_EQ(Name.rfind(Internal(Root), 0), 0u) << Name;
    const auto Rows = LoadSavedPagesList(*Project);
    ASSERT_EQ(Rows.size(), 1u);
    // The double quotes of the given title are dropped, and the page's own title, T, is not used.
    EXPECT_EQ(Rows[0].Title, "A title");
    EXPECT_EQ(Rows[0].Url, "http://site.test/dir/");
    EXPECT_EQ(Rows[0].FileName.find(Internal(Root)), std::string::npos) << "relative: " << Rows[0].FileName;
    EXPECT_EQ(Project->SavedPagesCnt, 1);

    // A project deleted before its source came back is not written to.
    TSavePageRequest Gone = R;
    // All bits set: a serial that no project here has, so the lookup fails as it would after a
    // deletion.
    Gone.ProjectSerial = ~std::uint64_t(0);
    EXPECT_FALSE(StorePageSource(Gone, "x", Name, Error));
    EXPECT_FALSE(Error.empty());
}

TEST_F(SavedPageStore, TheScreenshotGoesThroughTheStoreForAStartingPageOnly) {
    // The page's level is 0 while the project's Lev is 1, so the picture is not kept. The second
    // call passes 1, which matches.
    BeginPageSave(*Project, "http://site.test/", "T", "", 0, false, "PNG0");
    ASSERT_TRUE(FlushStore(20000));
    EXPECT_FALSE(fs::exists(Root / "7.png"));
    BeginPageSave(*Project, "http://site.test/", "T", "", 1, false, "PNG1");
    ASSERT_TRUE(FlushStore(20000));
    EXPECT_EQ(twtest::ReadFileBytes(Root / "7.png"), "PNG1");
}

TEST_F(SavedPageStore, ListWithoutDatabaseAndDeletionStaysInside) {
    // Wrong on purpose: loading the list has to bring the count back to the number of rows, here
    // 0.
    Project->SavedPagesCnt = 5;
    EXPECT_TRUE(LoadSavedPagesList(*Project).empty());
    EXPECT_EQ(Project->SavedPagesCnt, 0);

    twtest::WriteFileBytes(Root / "page.htm", "in");
    twtest::WriteFileBytes(Download.path() / "outside.htm", "out");
    ASSERT_TRUE(StoreSavedPage(*Project, "In", "http://site.test/page.htm", Internal(Root / "page.htm")));
    // The stored path climbs out of the download folder to the file written just above.
    ASSERT_TRUE(StoreSavedPage(*Project, "Out", "http://site.test/x", "..\\outside.htm"));
    auto Rows = LoadSavedPagesList(*Project);
    ASSERT_EQ(Rows.size(), 2u);
    // Both rows have to go and report success; only the file inside the folder goes with its row.
    for (const TSavedPageRow& Row : Rows) EXPECT_TRUE(DeleteSavedPage(*Project, Row.Id)) << Row.Title;
    EXPECT_FALSE(fs::exists(Root / "page.htm"));
    EXPECT_EQ(twtest::ReadFileBytes(Download.path() / "outside.htm"), "out");
    EXPECT_TRUE(LoadSavedPagesList(*Project).empty());
    EXPECT_EQ(Project->SavedPagesCnt, 0);
    EXPECT_FALSE(DeleteSavedPage(*Project, Rows[0].Id));  // gone already
}

}  // namespace savepagetest
