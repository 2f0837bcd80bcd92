// The address box's history and the search box's list: order, bounds and a damaged store.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <string>
#include <vector>

#include "ui/browser/browser_address.h"
#include "ui/browser/browser_history.h"
#include "ui/shell/remembered_links.h"

using namespace tw;

namespace {

using Texts = std::vector<std::string>;

TEST(BrowserHistory, AddMovesToTheTopAndKeepsEachTextOnce) {
    struct Case {
        const char* Name;
        Texts Start;
        const char* Add;
        bool Trim;
        Texts Want;
    };
    // With the trimmed comparison " a " replaces "a" but is stored as typed, blanks included;
    // without it, " a" and "a" are two entries. A text of blanks alone is refused in either case.
    const Case kCases[] = {
        {"new entry on top", {"a", "b"}, "c", false, {"c", "a", "b"}},
        {"known entry moves up", {"a", "b", "c"}, "c", false, {"c", "a", "b"}},
        {"exact comparison keeps near twins", {"a", "b"}, " a", false, {" a", "a", "b"}},
        {"trimmed comparison", {"a", "b"}, " a ", true, {" a ", "b"}},
        {"empty text changes nothing", {"a"}, "  ", false, {"a"}},
        {"bound drops the oldest", {"1", "2", "3"}, "4", false, {"4", "1", "2"}},
        {"a line break ends the text", {"a"}, "b\nc", false, {"b", "a"}},
    };
    for (const auto& C : kCases) {
        SCOPED_TRACE(C.Name);
        // At most three entries of at most 100 bytes, which is why adding "4" to a full list
        // pushes out "3".
        TRecentTextModel M(3, 100);
        M.Load(C.Start);
        M.Add(C.Add, C.Trim);
        EXPECT_EQ(M.Entries(), C.Want);
        // Views go by the row count, so it has to agree with the entries after each change.
        EXPECT_EQ(M.rowCount(), static_cast<int>(C.Want.size()));
    }
}

TEST(BrowserHistory, ModelReportsItsChangesToViews) {
    TRecentTextModel M(2, 100);
    M.Load({"a", "b"});
    // The spies are attached after Load, so that only the signals of Add are counted.
    QSignalSpy Inserted(&M, &QAbstractItemModel::rowsInserted);
    QSignalSpy Removed(&M, &QAbstractItemModel::rowsRemoved);
    M.Add("c");  // one in at the top, one off the end
    EXPECT_EQ(Inserted.count(), 1);
    EXPECT_EQ(Removed.count(), 1);
    EXPECT_EQ(M.data(M.index(0)).toString(), "c");
    EXPECT_EQ(M.data(M.index(1)).toString(), "a");
    // Row 5 lies outside the two rows: the answer is an invalid value, not a read past the end.
    EXPECT_FALSE(M.data(M.index(5)).isValid());
}

TEST(BrowserHistory, DamagedStoreLoadsCleanAndBounded) {
    Texts Stored;
    Stored.push_back("");
    Stored.push_back("http://a/");
    Stored.push_back("http://a/");
    Stored.push_back("http://b/\r\nhttp://evil/");
    // One byte too long. The entry is skipped, not cut, so the next good entry moves up into its
    // place.
    Stored.push_back(std::string(kMaxTypedAddressBytes + 1, 'x'));
    Stored.push_back("http://caf\xC3\xA9/");
    Stored.push_back("\xFF\xFE not utf-8");
    // Far more good entries than the bound, so that loading has to stop by itself.
    for (int I = 0; I < 1000; ++I) Stored.push_back("http://h" + std::to_string(I) + "/");
    TTypedUrlHistory H;
    H.Load(Stored);
    // Fatal on purpose: the checks below index into the list.
    ASSERT_EQ(H.Entries().size(), static_cast<std::size_t>(kMaxTypedUrls));
    EXPECT_EQ(H.Entries()[0], "http://a/");
    EXPECT_EQ(H.Entries()[1], "http://b/");
    EXPECT_EQ(H.Entries()[2], "http://caf\xC3\xA9/");
    // Bytes that are not valid UTF-8 do not disqualify an entry; they are kept unchanged.
    EXPECT_EQ(H.Entries()[3], "\xFF\xFE not utf-8");
    EXPECT_EQ(H.data(H.index(2)).toString(), QString::fromUtf8("http://caf\xC3\xA9/"));
}

TEST(BrowserHistory, AcceptedAddressesAreStoredAndReadBack) {
    {
        // This history is gone at the end of the block, so what is checked afterwards has to come
        // from the store.
        TTypedUrlHistory H;
        H.LoadStored();
        for (int I = 0; I < 30; ++I) H.Accept("http://site" + std::to_string(I) + ".example/");
        // Site3 was accepted long before; whether it is still listed or already pushed out, it has
        // to end up on top, once.
        H.Accept("http://site3.example/");
        EXPECT_EQ(H.Entries().front(), "http://site3.example/");
    }
    const Texts Stored = LoadTypedUrls();
    ASSERT_EQ(Stored.size(), static_cast<std::size_t>(kMaxTypedUrls));
    EXPECT_EQ(Stored[0], "http://site3.example/");
    // Site29 was the last of the loop and is pushed down one place by site3.
    EXPECT_EQ(Stored[1], "http://site29.example/");
    TTypedUrlHistory Again;
    Again.LoadStored();
    EXPECT_EQ(Again.Entries(), Stored);
}

TEST(BrowserHistory, SearchBoxKeepsTenRecentSearches) {
    TRecentTextModel Searches(kMaxSearches, kMaxTypedAddressBytes);
    for (int I = 0; I < 15; ++I) Searches.Add("query " + std::to_string(I), true);
    // After the loop the list runs from "query 14" down to "query 5". The trimmed comparison finds
    // "query 12", takes it out and puts the new text on top, so the count stays the same and
    // "query 5" is not pushed off the end.
    Searches.Add("query 12 ", true);
    ASSERT_EQ(Searches.Entries().size(), kMaxSearches);
    EXPECT_EQ(Searches.Entries()[0], "query 12 ");
    EXPECT_EQ(Searches.Entries()[1], "query 14");
    EXPECT_EQ(Searches.Entries()[9], "query 5");
}

}  // namespace
