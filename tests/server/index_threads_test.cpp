// The index queue, the indexing and search threads, and the search request reader.
#include "server/index_threads.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "platform/fulltext.h"
#include "platform/message.h"
#include "store/project.h"
#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The merged list keeps the order of A and appends what only B has: 10 and 9 stay unsorted. Ids
// are trimmed, blanks and repeats vanish, and two empty lists give an empty string, not a lone
// comma.
TEST(IndexIds, MergeTable) {
    struct Case {
        const char *A, *B, *Want;
    };
    const Case Cases[] = {
        {",5,", ",3,", ",3,5,"},      {",10,", ",9,", ",10,9,"}, {",3,", ",3,", ",3,"},
        {",3,7,", ",7,", ",3,7,"},    {"", ",4,", ",4,"},         {"", "", ""},
        {",, ,", ",2,", ",2,"},       {" 3 ,7", "", ",3,7,"},
    };
    for (const Case& C : Cases) EXPECT_EQ(MergeProjectIds(C.A, C.B), C.Want) << C.A << C.B;
}

// The hexadecimal form of a date-time double, bytes in memory order.
std::string HexDate(double Days) {
    unsigned char B[8];
    std::memcpy(B, &Days, 8);
    std::string S;
    static const char* Digits = "0123456789ABCDEF";
    // Two digits a byte, high half first. On a little-endian machine 1.0 gives 000000000000F03F.
    for (unsigned char C : B) {
        S += Digits[C >> 4];
        S += Digits[C & 15];
    }
    return S;
}

TEST(IndexSearchRequest, ReaderTable) {
    // With the zone pinned to UTC a day number turns into seconds without an offset: (25571 -
    // 25569) * 86400 = 172800.
    twtest::ZoneScope Utc("UTC");
    // A fixed present makes the open upper limit exact: it is expected at 1700000000 + 86400.
    const std::int64_t Now = 1700000000;
    // 25569 days is 1 January 1970; 25570.5 is 2 January 1970, noon (129,600 s).
    const std::string Day2 = HexDate(25570.5);
    struct Case {
        const char* Name;
        std::string Text;
        std::int64_t After, Before;
    };
    // Zero means no limit. A TimeAfter that is malformed, short, negative, not a number or
    // infinite reads as 0 and then brings no upper limit either, unlike a valid one. The last case
    // is held at the start of 31 December 9999.
    const std::vector<Case> Cases = {
        {"no dates", "Phrase=x", 0, 0},
        {"only TimeAfter: up to now and a day", "TimeAfter=" + Day2, 129600, Now + 86400},
        {"both", "TimeAfter=" + Day2 + "\r\nTimeBefore=" + HexDate(25571), 129600, 172800},
        {"only TimeBefore", "TimeBefore=" + HexDate(25571), 0, 172800},
        {"malformed digits read as zero bytes", "TimeAfter=zzzzzzzzzzzzzzzz", 0, 0},
        {"short value", "TimeAfter=00", 0, 0},
        {"negative date", "TimeAfter=" + HexDate(-5), 0, 0},
        {"not a number", "TimeAfter=" + HexDate(std::nan("")), 0, 0},
        {"infinite", "TimeAfter=" + HexDate(1.0 / 0.0), 0, 0},
        {"beyond the year 9999 is held there", "TimeBefore=" + HexDate(1e300), 0,
         253402214400},
    };
    for (const Case& C : Cases) {
        const TIndexSearchRequest R = ReadIndexSearchRequest(C.Text, Now);
        EXPECT_EQ(R.After, C.After) << C.Name;
        EXPECT_EQ(R.Before, C.Before) << C.Name;
    }
    // Lines may end in CRLF or a bare LF. The phrase keeps its outer spaces, blank project ids are
    // dropped, [1] separates two masks, and an unknown name or a line without an equals sign is
    // passed over.
    const TIndexSearchRequest R = ReadIndexSearchRequest(
        "Phrase= two \"words\" \r\nProjectIDs=3,7, ,\nIncludes=*.htm[1]*.html\r\n"
        "Excludes=*private*\r\nUnknown=1\r\nno equals sign",
        Now);
    EXPECT_EQ(R.Phrase, " two \"words\" ");
    EXPECT_EQ(R.ProjectIds, (std::vector<std::string>{"3", "7"}));
    EXPECT_EQ(R.Includes, (std::vector<std::string>{"*.htm", "*.html"}));
    EXPECT_EQ(R.Excludes, (std::vector<std::string>{"*private*"}));
}

TEST(IndexSearchRequest, FilterTable) {
    struct Case {
        const char* Name;
        std::string Request;
        std::string Path, Ids;
        bool Kept;
    };
    const std::vector<Case> Cases = {
        {"no filter", "", "/d/a.htm", ",1,", true},
        {"project 3 found", "ProjectIDs=3,", "/d/a.htm", ",3,", true},
        {"project 3 is not 13", "ProjectIDs=3,", "/d/a.htm", ",13,", false},
        {"one of two projects", "ProjectIDs=3,7,", "/d/a.htm", ",7,", true},
        {"document of two projects", "ProjectIDs=7", "/d/a.htm", ",3,7,", true},
        {"ids trimmed", "ProjectIDs=7", "/d/a.htm", " ,7, ", true},
        {"include matches the lower-cased path", "Includes=*.htm", "/d/A.HTM", ",1,", true},
        {"include misses", "Includes=*.txt", "/d/a.htm", ",1,", false},
        {"exclude", "Excludes=*/private/*", "/d/Private/a.htm", ",1,", false},
        {"exclude misses", "Excludes=*/private/*", "/d/public/a.htm", ",1,", true},
        {"upper-case mask never matches", "Includes=*.HTM", "/d/a.htm", ",1,", false},
        {"wildcard in an id is plain text", "ProjectIDs=*", "/d/a.htm", ",3,", false},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(SearchResultFilter(ReadIndexSearchRequest(C.Request, 0), C.Path, C.Ids), C.Kept)
            << C.Name;
}

TEST(IndexText, SeparatorsAndTitle) {
    // Each byte of a sign becomes one space. \x92 turns into a curly apostrophe of three UTF-8
    // bytes, so "it" and "s" end up three spaces apart; \xAB takes two bytes, which with the space
    // before it gives three again. The title also opens the text, while style and script contents
    // are left out.
    const TIndexText T = PageIndexText(
        "<html><head><title> The &amp; Title </title><style>x{}</style></head>"
        "<body>it\x92s \xABquoted\xBB don't a_b (c) 100%<script>var hidden;</script></body>");
    EXPECT_EQ(T.Title, "The Title");
    EXPECT_EQ(T.Text.find("hidden"), std::string::npos);
    // Windows-1252 signs become UTF-8 and then spaces, as the ASCII punctuation does.
    EXPECT_EQ(T.Text, " The Title it   s   quoted   don t a b  c  100  ");
}

// ---- The threads -----------------------------------------------------------------------------

class IndexThreads : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = (Dir.path() / "Index").string();
        // The sink appends under Lock, and TakeReports empties the list under the same lock, so a
        // report may arrive from another thread.
        ASSERT_TRUE(InitFullTextIndex(Folder, [this](const TIndexReport& R) {
            std::lock_guard<std::mutex> L(Lock);
            Reports.push_back(R);
        }));
    }
    // The threads must stop before the fixture's members are destroyed, because the sink captures
    // this and writes to Lock and Reports.
    void TearDown() override { StopIndexThreads(); }

    std::string Page(const std::string& Name, const std::string& Body) {
        const fs::path P = Dir.path() / Name;
        twtest::WriteFileBytes(P, Body);
        return P.string();
    }

    // The result of a search request, waited for.
    std::optional<std::string> Search(const std::string& Request) {
        struct Shared {
            std::mutex M;
            bool Done = false;
            std::optional<std::string> Result;
        };
        // The callback owns a share of this state. If PumpUntil gives up and Search returns, a
        // late answer still writes to live memory rather than to a dead stack frame.
        auto S = std::make_shared<Shared>();
        StartIndexSearch(Request, [S](std::optional<std::string> R) {
            std::lock_guard<std::mutex> L(S->M);
            S->Result = std::move(R);
            S->Done = true;
        });
        EXPECT_TRUE(twtest::PumpUntil([&] {
            std::lock_guard<std::mutex> L(S->M);
            return S->Done;
        }));
        std::lock_guard<std::mutex> L(S->M);
        return S->Result;
    }

    // Splits a result into its lines; each one, the last included, has to end in CRLF. No result
    // gives an empty list, so tests that must tell "no result" from an empty one call Search
    // directly.
    std::vector<std::string> Lines(const std::string& Request) {
        std::vector<std::string> Out;
        const auto R = Search(Request);
        if (!R) return Out;
        std::size_t From = 0;
        while (From < R->size()) {
            const std::size_t Eol = R->find("\r\n", From);
            Out.push_back(R->substr(From, Eol - From));
            From = Eol + 2;
        }
        return Out;
    }

    std::vector<TIndexReport> TakeReports() {
        std::lock_guard<std::mutex> L(Lock);
        std::vector<TIndexReport> R;
        // Swapping empties the stored list, so each call returns only the reports that came in
        // since the one before.
        R.swap(Reports);
        return R;
    }

    twtest::TempDir Dir;
    std::string Folder;
    std::mutex Lock;
    std::vector<TIndexReport> Reports;
};

// The queue is not emptied between cases, so Expected is a running total that ends at 2. Both
// accepted files are below the batch size of ten and stay pending until the flush.
TEST_F(IndexThreads, SavedFilesOfIndexingProjectsAreQueued) {
    TDClass Project;
    Project.IID = 5;
    struct Case {
        const char* Name;
        bool IndexFiles;
        std::string Type, File;
        bool Queued;
    };
    const std::vector<Case> Cases = {
        {"indexing project, page", true, "text/html", "a.htm", true},
        {"type letters folded", true, "Text/Plain", "b.txt", true},
        {"image", true, "image/png", "c.png", false},
        {"project does not index", false, "text/html", "d.htm", false},
        {"no local file", true, "text/html", "", false},
    };
    std::int64_t Expected = 0;
    for (const Case& C : Cases) {
        Project.IndexFiles = C.IndexFiles;
        // Reset for each case, so that a true value afterwards can only come from this call.
        Project.LIndexed = false;
        TGetRec Rec;
        Rec.Project = &Project;
        Rec.MIMEType = C.Type;
        Rec.FName = C.File.empty() ? "" : Page(C.File, "<p>saved words");
        Rec.URL = "http://h/" + C.File;
        IndexDownloadedFile(&Rec);
        Rec.Project = nullptr;
        if (C.Queued) ++Expected;
        EXPECT_EQ(IndexPendingCount(), Expected) << C.Name;
        EXPECT_EQ(Project.LIndexed, C.Queued) << C.Name;
    }
    ASSERT_TRUE(FlushIndexQueueAndWait());
    EXPECT_EQ(Lines("Phrase=saved\r\nProjectIDs=5").size(), 2u);
}

// A deferred index is not touched until a file is queued for it; then it is opened in the data
// folder, and what the opening finds (here a damaged index moved aside) reaches the kept sink.
TEST_F(IndexThreads, DeferredIndexIsOpenedByTheFirstQueuedFile) {
    // SetUp has already opened an index; it has to be stopped so that the deferred one starts out
    // uninitialised.
    StopIndexThreads();
    const fs::path Index = ToSystemPath(DefaultIndexFolder());
    fs::create_directories(Index);
    // These bytes are no valid index, and they double as a marker: while the file still equals
    // them, nothing has opened and replaced it.
    const std::string Damaged(4096, 'z');
    twtest::WriteFileBytes(Index / std::string(kFullTextFileName), Damaged);
    DeferFullTextIndex([this](const TIndexReport& R) {
        std::lock_guard<std::mutex> L(Lock);
        Reports.push_back(R);
    });
    TDClass Project;
    Project.IID = 6;
    struct Case {
        const char* Name;
        bool IndexFiles;
        bool Opened;
    };
    const Case Cases[] = {
        {"a project that does not index opens nothing", false, false},
        {"the first file of an indexing project opens the index", true, true},
    };
    for (const Case& C : Cases) {
        Project.IndexFiles = C.IndexFiles;
        TGetRec Rec;
        Rec.Project = &Project;
        Rec.MIMEType = "text/html";
        Rec.FName = Page("deferred.htm", "<p>deferred words");
        Rec.URL = "http://h/deferred.htm";
        IndexDownloadedFile(&Rec);
        Rec.Project = nullptr;
        EXPECT_EQ(FullTextIndexInitialised(), C.Opened) << C.Name;
        EXPECT_EQ(twtest::ReadFileBytes(Index / std::string(kFullTextFileName)) != Damaged, C.Opened)
            << C.Name;
    }
    // One file is not enough to start a batch, so the flush is needed before the search can find
    // it.
    ASSERT_TRUE(FlushIndexQueueAndWait());
    EXPECT_EQ(Lines("Phrase=deferred\r\nProjectIDs=6").size(), 1u);
    bool Damage = false;
    for (const TIndexReport& R : TakeReports()) Damage = Damage || R.Code == 4;
    EXPECT_TRUE(Damage);
}

// The second call for a path that is still pending adds its project id to the waiting entry: the
// count stays 1 and the one document found carries both ids.
TEST_F(IndexThreads, SameFileForTwoProjectsIsQueuedOnce) {
    const std::string P = Page("shared.htm", "<p>shared words</p>");
    QueueIndexFile(P, 3, "http://h/shared.htm");
    QueueIndexFile(P, 7, "http://h/shared.htm");
    EXPECT_EQ(IndexPendingCount(), 1);
    ASSERT_TRUE(FlushIndexQueueAndWait());
    EXPECT_EQ(IndexPendingCount(), 0);
    // A result line holds path, address, title and ids, parted by bars. An empty field is written
    // as one space, here the title.
    EXPECT_EQ(Lines("Phrase=shared"),
              (std::vector<std::string>{P + "|http://h/shared.htm| |,3,7,"}));
}

TEST_F(IndexThreads, TenFilesStartABatchNineWaitForAFlush) {
    for (int I = 0; I < 9; ++I)
        QueueIndexFile(Page("p" + std::to_string(I) + ".htm", "<p>batchword " + std::to_string(I)),
                       1);
    EXPECT_EQ(IndexPendingCount(), 9);
    // A search pauses the indexer between files: had it started, something would be written.
    EXPECT_FALSE(Search("Phrase=batchword").has_value());
    EXPECT_EQ(IndexPendingCount(), 9);
    // The tenth file starts the batch by itself. No flush is called before the wait below, so a
    // pending count of 0 proves it.
    QueueIndexFile(Page("p9.htm", "<p>batchword 9"), 1);
    ASSERT_TRUE(twtest::PumpUntil([] { return IndexPendingCount() == 0; }));
    EXPECT_EQ(Lines("Phrase=batchword").size(), 10u);
}

TEST_F(IndexThreads, CheckPassDropsUnchangedAndMergesOlderIds) {
    const std::string P = Page("page.htm", "<title>First</title><p>version one");
    QueueIndexFile(P, 3);
    ASSERT_TRUE(FlushIndexQueueAndWait());
    EXPECT_EQ(Lines("Phrase=version"), (std::vector<std::string>{P + "| |First|,3,"}));
    // Unchanged: dropped in the check pass (the new project id is not added).
    QueueIndexFile(P, 5);
    ASSERT_TRUE(FlushIndexQueueAndWait());
    EXPECT_EQ(Lines("Phrase=version"), (std::vector<std::string>{P + "| |First|,3,"}));
    // Changed: the old copy goes, its ids stay with the new one.
    twtest::WriteFileBytes(P, "<title>Second</title><p>version two");
    // Sets the file's time 100 s ahead, so the rewritten page cannot share a timestamp with the
    // first version however fast the test runs.
    const std::time_t Later = std::time(nullptr) + 100;
    struct timespec Times[2] = {{Later, 0}, {Later, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, P.c_str(), Times, 0), 0);
    QueueIndexFile(P, 7);
    ASSERT_TRUE(FlushIndexQueueAndWait());
    // Project 5 is absent because its entry was dropped as unchanged; 3 comes from the old copy
    // and 7 from the new entry.
    EXPECT_EQ(Lines("Phrase=version"), (std::vector<std::string>{P + "| |Second|,3,7,"}));
    // "one" stood only in the first version, so finding it would mean that the old copy was still
    // indexed.
    EXPECT_FALSE(Search("Phrase=one").has_value());
}

TEST_F(IndexThreads, FlushNotices) {
    std::vector<MsgId> Got;
    // Got has no lock, which holds only as long as the handler runs on this thread, while
    // PumpUntil pumps.
    MessageTarget Window([&](MsgId M, WParam, LParam) {
        Got.push_back(M);
        return 0;
    });
    // An empty flush posts at once.
    FlushIndexQueueAndNotify(Window.handle(), WM_INDEX_DONE);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Got.size() == 1; }));
    // The notice travels with its marker: files queued after it, which wake the indexer
    // without a reply target, do not lose it.
    QueueIndexFile(Page("a.htm", "alpha"), 1);
    // A different message number tells this notice from the first one.
    FlushIndexQueueAndNotify(Window.handle(), WM_INDEX_DONE + 1);
    // Twelve files pass the threshold of ten, so the indexer is woken again while the notice above
    // may still be due.
    for (int I = 0; I < 12; ++I) QueueIndexFile(Page("b" + std::to_string(I) + ".htm", "beta"), 2);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Got.size() == 2; }));
    EXPECT_EQ(Got[1], WM_INDEX_DONE + 1);
    // Files that came after the batch wait for a flush when fewer than ten are left.
    ASSERT_TRUE(FlushIndexQueueAndWait());
    EXPECT_EQ(IndexPendingCount(), 0);
    EXPECT_EQ(Lines("Phrase=alpha").size(), 1u);
    EXPECT_EQ(Lines("Phrase=beta").size(), 12u);
}

// Files that cannot be indexed must still leave the queue, so the pending count reaches 0 after
// the flush. Only the missing and the huge file are required to produce a report.
TEST_F(IndexThreads, BadFilesAreReportedAndCountedDone) {
    const std::string Empty = Page("empty.htm", "");
    const std::string OnlyTags = Page("tags.htm", "<html><script>x</script><!-- y --></html>");
    // The length is given because the string would otherwise end at the first NUL: 6 + 1 + 5 + 2 +
    // 3 = 17 bytes. The NULs are removed without leaving a gap, so the three parts are found as
    // one word.
    const std::string Nul = Page("nul.htm", std::string("before\0after\0\0end", 17));
    const std::string Missing = (Dir.path() / "missing.htm").string();
    const std::string Huge = (Dir.path() / "huge.htm").string();
    {
        twtest::WriteFileBytes(Huge, "<p>hugeword");
        // Extends the file to 209,715,200 bytes of mostly zeros. Its word stands at the very
        // start, so the failed search below shows that the file is refused whole, not indexed up
        // to a limit.
        ASSERT_EQ(truncate(Huge.c_str(), 200ll << 20), 0);  // 200 MB, sparse
    }
    for (const std::string& P : {Empty, OnlyTags, Nul, Missing, Huge}) QueueIndexFile(P, 1);
    ASSERT_TRUE(FlushIndexQueueAndWait());
    EXPECT_EQ(IndexPendingCount(), 0);
    EXPECT_EQ(Lines("Phrase=beforeafterend").size(), 1u);
    EXPECT_FALSE(Search("Phrase=hugeword").has_value());
    bool MissingReported = false, HugeReported = false;
    for (const TIndexReport& R : TakeReports()) {
        MissingReported = MissingReported || (R.Subject == Missing && R.Text == "Cannot open file");
        HugeReported = HugeReported || (R.Subject == Huge && R.Code == 5);
    }
    EXPECT_TRUE(MissingReported);
    EXPECT_TRUE(HugeReported);
}

// Query syntax in a phrase has to be taken as plain words. "body:value" finds nothing because the
// page has no word "body"; read as a column filter it would match. Malformed dates set no limit,
// so that case still finds the page.
TEST_F(IndexThreads, HostileRequestsGetAClearAnswer) {
    QueueIndexFile(Page("a.htm", "<p>NEAR the col: value (x) \"quoted\" star*"), 4);
    ASSERT_TRUE(FlushIndexQueueAndWait());
    struct Case {
        const char* Name;
        std::string Request;
        std::size_t Found;
    };
    const std::vector<Case> Cases = {
        {"empty phrase", "Phrase=", 0},
        {"no phrase", "ProjectIDs=4,", 0},
        {"FTS5 operators are words", "Phrase=NEAR", 1},
        {"column filter is text", "Phrase=body:value", 0},
        {"parentheses", "Phrase=(x)", 1},
        {"lone quote", "Phrase=\"", 0},
        {"star", "Phrase=star*", 1},
        {"NUL bytes", std::string("Phrase=val\0ue", 13), 0},
        {"malformed dates", "Phrase=value\r\nTimeAfter=GG\r\nTimeBefore=-1", 1},
        {"other project", "Phrase=value\r\nProjectIDs=14,", 0},
    };
    for (const Case& C : Cases) EXPECT_EQ(Lines(C.Request).size(), C.Found) << C.Name;
}

// The folder is removed after a successful start, so the search meets an index that has vanished
// and must answer with no value.
TEST_F(IndexThreads, SearchWithoutIndexAnswersNothing) {
    StopIndexThreads();
    twtest::TempDir Other;
    ASSERT_TRUE(InitFullTextIndex((Other.path() / "Index").string(), {}));
    fs::remove_all(Other.path() / "Index");
    EXPECT_FALSE(Search("Phrase=anything").has_value());
}

TEST_F(IndexThreads, DamagedIndexIsReportedAndRebuilt) {
    QueueIndexFile(Page("a.htm", "<p>before damage"), 1);
    ASSERT_TRUE(FlushIndexQueueAndWait());
    // The index is stopped first, so that its file is overwritten while no thread is using it and
    // the damage is met by the next start.
    StopIndexThreads();
    twtest::WriteFileBytes(fs::path(Folder) / std::string(kFullTextFileName),
                           std::string(4096, 'z'));
    ASSERT_TRUE(InitFullTextIndex(Folder, [this](const TIndexReport& R) {
        std::lock_guard<std::mutex> L(Lock);
        Reports.push_back(R);
    }));
    QueueIndexFile(Page("b.htm", "<p>after damage"), 1);
    ASSERT_TRUE(FlushIndexQueueAndWait());
    EXPECT_EQ(Lines("Phrase=after").size(), 1u);
    bool Damage = false;
    // Code 4 is the report of a damaged index.
    for (const TIndexReport& R : TakeReports()) Damage = Damage || R.Code == 4;
    EXPECT_TRUE(Damage);
}

TEST_F(IndexThreads, ConcurrentQueueingSearchingAndFlushing) {
    constexpr int kFiles = 60;
    std::vector<std::string> Paths;
    for (int I = 0; I < kFiles; ++I)
        Paths.push_back(Page("c" + std::to_string(I) + ".htm", "<p>concurrent " + std::to_string(I)));
    // The pages are already on disk, so this thread only queues. The ids run 1, 2, 3 in turn,
    // which gives each project 20 of the 60 files.
    std::thread Producer([&] {
        for (int I = 0; I < kFiles; ++I) QueueIndexFile(Paths[I], 1 + I % 3);
    });
    // What these searches find depends on timing, so their results are ignored; they only have to
    // return while files are being queued.
    for (int I = 0; I < 5; ++I) Search("Phrase=concurrent");
    // The join comes before the flush, so that all 60 files are queued when the flush begins.
    Producer.join();
    ASSERT_TRUE(FlushIndexQueueAndWait());
    EXPECT_EQ(Lines("Phrase=concurrent").size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(Lines("Phrase=concurrent\r\nProjectIDs=2,").size(), static_cast<std::size_t>(kFiles / 3));
    // Any report at all fails the test, since every file here is readable and has text.
    for (const TIndexReport& R : TakeReports()) ADD_FAILURE() << R.Text << " " << R.Subject;
}

}  // namespace
}  // namespace tw
