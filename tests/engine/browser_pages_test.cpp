// Pages saved through the built-in browser: the pages-to-save list fed by the link visitor,
// unique local names, and a stored browser page.
#include "engine/browser_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "foundation/file_util.h"
#include "queue_support.h"

namespace h20test {

using namespace tw;
using h18test::Internal;
namespace fs = std::filesystem;

// Each record made by Link has its own heap allocation and is kept in Links, so a reference handed
// out earlier stays valid when the vector grows.
class BrowserPages : public h18test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        MakeManager(1);
        // Dir is set in the internal path form with a closing backslash.
        // StoredPageIsCountedAndNamed later checks that the stored name begins with this same
        // folder.
        Project->Dir = Internal(Download.path()) + "\\";
        Project->DownloadDir.clear();
    }
    // A page taken from the list belongs to the caller, so it is deleted here; a null ends the
    // loop. Pages that a test left waiting are thus released before the base fixture is torn down.
    void TearDown() override {
        while (TSavePage* P = TakeNextPageToSave()) delete P;
        QueueFixture::TearDown();
    }
    // The default kind 2 is one that AddBrowserLink accepts, while kind 1 is refused in the table
    // below. The level and referer set here are the values expected back in the queued page.
    TGetRec& Link(const std::string& Url, std::int32_t Kind = 2) {
        auto R = std::make_unique<TGetRec>();
        R->URL = Url;
        R->Project = Project;
        R->LinkKind = TLinkKind(Kind);
        R->Referer = "http://site.test/";
        R->Lev = 2;
        Links.push_back(std::move(R));
        return *Links.back();
    }
    std::vector<std::unique_ptr<TGetRec>> Links;
};

TEST_F(BrowserPages, LinksThatGoToTheBrowserAndThoseThatDoNot) {
    // With this set, the LogOut.php and act=login rows are reported as taken although no page is
    // queued for them.
    Project->IgnoreLogout = true;
    struct Case {
        std::string Url;
        std::int32_t Kind;
        // Taken is the return value of AddBrowserLink; Queued tells whether the list grows. The
        // two differ for links that are consumed without being saved.
        bool Taken;
        bool Queued;
    };
    const std::vector<Case> Cases = {
        {"http://site.test/page.htm", 2, true, true},
        {"http://site.test/pic.JPG", 2, false, false},
        {"http://site.test/doc.docx", 2, false, false},
        {"http://site.test/a.zip", 2, false, false},
        {"http://site.test/embedded.htm", 1, false, false},
        {"http://site.test/LogOut.php", 2, true, false},
        {"http://site.test/x?act=login&code=0", 2, true, false},
        {"http://site.test/file.pdf?v=1", 2, false, false},
        {"http://site.test/other.htm", 2, true, true},
    };
    // A running total checked after each row, so a wrong row is named by its URL. It becomes 1 at
    // page.htm, stays 1 through the seven rows after it and ends at 2 with other.htm.
    std::size_t Want = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Url);
        EXPECT_EQ(AddBrowserLink(*Project, Link(C.Url, C.Kind), ""), C.Taken);
        if (C.Queued) ++Want;
        EXPECT_EQ(Project->PendingBrowserSaves.size(), Want);
    }
    EXPECT_EQ(Engine().PagesToSave.size(), Want);
}

TEST_F(BrowserPages, AQueuedPageIsNotQueuedAgain) {
    EXPECT_TRUE(AddBrowserLink(*Project, Link("http://site.test/p.htm"), "?a=1&amp;b=2"));
    // The repeated link still returns true, yet the list keeps one entry: a duplicate counts as
    // taken.
    EXPECT_TRUE(AddBrowserLink(*Project, Link("http://site.test/p.htm"), "?a=1&amp;b=2"));
    ASSERT_EQ(Engine().PagesToSave.size(), 1u);
    TSavePage* P = TakeNextPageToSave();
    ASSERT_NE(P, nullptr);
    // The third argument is appended to the link's URL with its entity decoded, so "&amp;" arrives
    // as a plain "&".
    EXPECT_EQ(P->URL, "http://site.test/p.htm?a=1&b=2");
    EXPECT_EQ(P->Referer, "http://site.test/");
    EXPECT_EQ(P->Level, 2);
    EXPECT_EQ(P->Project, Project);
    // Taking the page also clears the project's pending entry, which is why this is checked after
    // the call above.
    EXPECT_TRUE(Project->PendingBrowserSaves.empty());
    delete P;
    // The link visitor is passed on to the links found below.
    TGetRec& L = Link("http://site.test/q.htm");
    AddBrowserLink(*Project, L, "#");
    EXPECT_TRUE(bool(L.Ext().LinkVisitor));
}

TEST_F(BrowserPages, ConcurrentParsersQueueEachLinkOnce) {
    constexpr int kThreads = 4, kUrls = 60;
    // The records are built before the threads start and each thread uses its own set, so what the
    // threads share is the project and the engine's list.
    std::vector<std::unique_ptr<TGetRec>> Recs[kThreads];
    for (int T = 0; T < kThreads; ++T)
        for (int I = 0; I < kUrls; ++I) {
            auto R = std::make_unique<TGetRec>();
            R->URL = "http://site.test/p" + std::to_string(I) + ".htm";
            R->Project = Project;
            R->LinkKind = TLinkKind::lkPage;
            Recs[T].push_back(std::move(R));
        }
    std::vector<std::thread> Threads;
    // T is captured by value because the loop changes it while the threads run. The 240 calls name
    // 60 different URLs and must leave 60 pages.
    for (int T = 0; T < kThreads; ++T)
        Threads.emplace_back([&, T] {
            for (auto& R : Recs[T]) AddBrowserLink(*Project, *R, "");
        });
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Engine().PagesToSave.size(), std::size_t(kUrls));
    EXPECT_EQ(Project->PendingBrowserSaves.size(), std::size_t(kUrls));
}

TEST_F(BrowserPages, UniqueNames) {
    const fs::path D = Download.path();
    const std::string Base = Internal(D);
    twtest::WriteFileBytes(D / "index.htm", "x");
    EXPECT_EQ(UniqueLocalName(Base + "\\free.htm"), Base + "\\free.htm");
    EXPECT_EQ(UniqueLocalName(Base + "\\index.htm"), Base + "\\index(1).htm");
    twtest::WriteFileBytes(D / "index(1).htm", "x");
    EXPECT_EQ(UniqueLocalName(Base + "\\index.htm"), Base + "\\index(2).htm");
    // The dot in the folder name is not an extension: the number goes to the end of "file", not
    // between "a" and ".b".
    fs::create_directories(D / "a.b");
    twtest::WriteFileBytes(D / "a.b" / "file", "x");
    EXPECT_EQ(UniqueLocalName(Base + "\\a.b\\file"), Base + "\\a.b\\file(1)");
}

TEST_F(BrowserPages, StoredPageIsCountedAndNamed) {
    const std::string Html = "<html><title>T</title><a href=\"x.htm\">x</a></html>";
    // A page waiting for the browser keeps the run from ending meanwhile.
    ASSERT_TRUE(AddBrowserLink(*Project, Link("http://site.test/wait.htm"), ""));
    std::string Name;
    ASSERT_TRUE(AddBrowserSavedPage(*Project, "http://site.test/dir/", Html, Name, true, "", 0,
                                    false));
    EXPECT_EQ(Project->S200, 1);
    EXPECT_EQ(Project->SHTML, 1);
    EXPECT_EQ(Project->SSav, 1);
    EXPECT_EQ(Project->SSiz, std::int64_t(Html.size()));
    EXPECT_EQ(Project->SavedPageKeys.Count(), 1);
    EXPECT_TRUE(Project->IsUrlSeen("http://site.test/dir/", false));
    // rfind with position 0 matches at the start alone, so this is a test for a prefix.
    EXPECT_EQ(Name.rfind(Internal(Download.path()), 0), 0u) << Name;
    // A refused URL is dropped when asked.
    std::string Refused = "unset";
    EXPECT_FALSE(AddBrowserSavedPage(*Project, "gopher://x/", Html, Refused, true, "", 0, false));
    EXPECT_EQ(Refused, "unset");
}

}  // namespace h20test
