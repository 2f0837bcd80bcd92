// The queue view over a spilled queue: rows by position through Active, the spill file and
// Overflow, and delete, extract, move to top and bottom checked byte for byte in the file.
#include "engine/browser_pages.h"
#include "engine/queue_support.h"
#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "store/project_filter.h"

namespace h25test {
namespace {

using namespace tw;

// Every test starts from the same queue of 2500 records, numbered in row order: p0 to p999 sit in
// Active, p1000 to p1999 in one spill file and p2000 to p2499 in Overflow. The fixed row numbers
// in the tests rely on this split. A failed ASSERT in SetUp keeps the test body from running, so a
// changed split shows up here first.
class QueueViewFixture : public h18test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        MakeManager(1);
        Manager->Paused = true;
        for (int I = 0; I < 2500; ++I) {
            TGetRec* R = NewRec("http://example.com/p" + std::to_string(I) + ".htm");
            // Referer and body carry the record's number too, so a field taken from a neighbouring
            // record is noticed even when the URL is right.
            R->Referer = "http://example.com/ref" + std::to_string(I);
            R->PostData = "n=" + std::to_string(I);
            Manager->Requeue(R, false, false, false);
        }
        Q = Project->Queue;
        ASSERT_TRUE(Q);
        ASSERT_EQ(Q->Active.size(), 1000u);
        ASSERT_EQ(Q->SpillFiles.size(), 1u);
        ASSERT_EQ(Q->SpilledCount, 1000);
        ASSERT_EQ(Q->Overflow.size(), 500u);
    }
    // U starts empty, so a row that can't be found or read compares equal to "".
    std::string Url(std::int32_t Pos) {
        std::int32_t Id = -1;
        std::string U;
        Q->GetItemInfo(Pos, Id, U);
        return U;
    }
    // Offsets where two equally long texts differ.
    static std::vector<std::size_t> Diff(const std::string& A, const std::string& B) {
        std::vector<std::size_t> Out;
        if (A.size() != B.size()) return {std::string::npos};
        for (std::size_t I = 0; I < A.size(); ++I)
            if (A[I] != B[I]) Out.push_back(I);
        return Out;
    }
    TQueue* Q = nullptr;
};

TEST_F(QueueViewFixture, PositionsCoverActiveSpillAndOverflow) {
    struct Case {
        std::int32_t Pos;
        std::string Url, Referer;
        std::int32_t Id;
    };
    // The first and last row of each of the three parts, then one row past the end and a negative
    // one. Missing rows give empty texts and Id 0.
    const std::vector<Case> Cases = {
        {0, "http://example.com/p0.htm", "http://example.com/ref0", 7},
        {999, "http://example.com/p999.htm", "http://example.com/ref999", 7},
        {1000, "http://example.com/p1000.htm", "http://example.com/ref1000", 7},
        {1999, "http://example.com/p1999.htm", "http://example.com/ref1999", 7},
        {2000, "http://example.com/p2000.htm", "http://example.com/ref2000", 7},
        {2499, "http://example.com/p2499.htm", "http://example.com/ref2499", 7},
        {2500, "", "", 0},
        {-1, "", "", 0},
    };
    for (const Case& C : Cases) {
        // Starting at -1 proves that the lookup writes Id for a missing row as well, since 0 is
        // expected there.
        std::int32_t Id = -1;
        std::string U, R;
        Q->GetItemInfo(C.Pos, Id, U);
        Q->GetItemReferer(C.Pos, R);
        EXPECT_EQ(U, C.Url) << C.Pos;
        EXPECT_EQ(R, C.Referer) << C.Pos;
        EXPECT_EQ(Id, C.Id) << C.Pos;
    }
    // Rows 1000 and 1999 both came from spill file 0. The later lookups in Overflow and out of
    // range must leave that file's 1000 cached records in place.
    EXPECT_EQ(Q->RowCacheIndex, 0);
    EXPECT_EQ(Q->RowCache.Count(), 1000);
    std::string Post;
    Q->GetItemPostData(2000, Post);
    EXPECT_EQ(Post, "n=2000");
}

// Rows across several spill files stay right when a delete moves the boundaries between files
// and when a refill drops the first file (the row lookup keeps running totals per file).
TEST_F(QueueViewFixture, RowsAcrossManySpillFilesFollowDeletesAndRefills) {
    for (int I = 2500; I < 6500; ++I)
        Manager->Requeue(NewRec("http://example.com/p" + std::to_string(I) + ".htm"), false, false,
                         false);
    ASSERT_GE(Q->SpillFiles.size(), 3u);
    std::vector<std::string> Expected;
    for (int I = 0; I < 6500; ++I) Expected.push_back("http://example.com/p" + std::to_string(I) + ".htm");
    const auto CheckRows = [&](const char* When) {
        ASSERT_EQ(std::size_t(Q->GetCount()), Expected.size()) << When;
        std::vector<std::int32_t> Rows = {0, Q->GetCount() - 1};
        std::int32_t Start = std::int32_t(Q->Active.size());
        for (const TSpillFile& F : Q->SpillFiles) {
            // Start is the file's first row, so this takes the row before the boundary, the
            // boundary itself and the one after. With 1000 records in Active and 1000 live in the
            // first file that gives 999, 1000 and 1001, then 1999 as the file's last row.
            for (std::int32_t D : {-1, 0, 1}) Rows.push_back(Start + D);
            Start += F.Live;
            Rows.push_back(Start - 1);
        }
        for (std::int32_t R = 0; R < Q->GetCount(); R += 97) Rows.push_back(R);
        // The neighbours of a boundary can fall outside the queue, for example after a last file
        // with a single live record when Overflow is empty.
        for (std::int32_t R : Rows)
            if (R >= 0 && R < Q->GetCount()) EXPECT_EQ(Url(R), Expected[std::size_t(R)]) << When << " row " << R;
    };
    CheckRows("spilled");
    struct Step {
        const char* When;
        std::int32_t Position;
    };
    // First rows of the second and third spill files, then a row of the first: each delete
    // shifts every later file's rows by one.
    const std::int32_t Second = std::int32_t(Q->Active.size()) + Q->SpillFiles[0].Live;
    // Computed before any delete but used after the first one, which takes a row out of the second
    // file; hence the minus one. With 1000 live records per file, Second is 2000 and Third is
    // 2999. The steps must therefore run in the listed order.
    const std::int32_t Third = Second + Q->SpillFiles[1].Live - 1;
    const std::vector<Step> Deletes = {
        {"second file's first row", Second}, {"third file's first row", Third}, {"first file's row", 1500}};
    for (const Step& S : Deletes) {
        ASSERT_EQ(Q->DeleteItem(S.Position), TQueueDeleteResult::Deleted) << S.When;
        Expected.erase(Expected.begin() + S.Position);
        CheckRows(S.When);
    }
    // The transfers took the whole in-memory part: the first spill file is read back.
    const std::size_t Files = Q->SpillFiles.size();
    for (TGetRec* R : Q->Active) ReleaseGetRec(R);
    // Has to come before the clear, because it takes the number of dropped rows from Active.
    Expected.erase(Expected.begin(), Expected.begin() + std::ptrdiff_t(Q->Active.size()));
    Q->Active.clear();
    RefillQueue(*Q);
    ASSERT_LT(Q->SpillFiles.size(), Files);
    CheckRows("refilled");
}

TEST_F(QueueViewFixture, SecretBodyIsNotShown) {
    Q->Active[3]->PostData = "user=jo&password=s3cret";
    Q->Active[3]->SecretBody = true;
    // The filler text shows that a hidden body empties the output instead of leaving it untouched.
    std::string Post = "x";
    Q->GetItemPostData(3, Post);
    EXPECT_TRUE(Post.empty()) << Post;
    Q->GetItemPostData(4, Post);
    EXPECT_EQ(Post, "n=4");
}

TEST_F(QueueViewFixture, DeletingASpilledItemMarksExactlyOneRecord) {
    // Settling precedes direct work on a spill file throughout these tests, so that the bytes
    // loaded here are compared against the delete alone.
    Q->SettleSpillFiles();
    const std::string Name = Q->SpillFiles[0].Name;
    const std::string Before = LoadFileToStr(Name);
    const std::int32_t Queued = Project->QueuedCount.load();
    EXPECT_EQ(Q->DeleteItem(1005), TQueueDeleteResult::Deleted);
    const std::string After = LoadFileToStr(Name);
    const auto D = Diff(Before, After);
    // A delete overwrites one byte, the first letter of the record's IID= key, and keeps the
    // file's length, so no other record moves.
    ASSERT_EQ(D.size(), 1u);
    EXPECT_EQ(Before.substr(D[0], 4), "IID=");
    EXPECT_EQ(After.substr(D[0], 4), "DID=");
    // Searching backwards from 100 bytes past the mark ties the changed byte to the record of
    // p1005.
    EXPECT_NE(After.rfind("URL=http://example.com/p1005.htm", D[0] + 100), std::string::npos);
    EXPECT_EQ(Url(1005), "http://example.com/p1006.htm");
    EXPECT_EQ(Q->GetCount(), 2499);
    EXPECT_EQ(Project->QueuedCount.load(), Queued - 1);
    // Read back later, the marked record is skipped.
    for (TGetRec* R : Q->Active) ReleaseGetRec(R);
    Q->Active.clear();
    RefillQueue(*Q);
    // The file's 1000 records less the marked one. p1000 to p1004 fill places 0 to 4, so place 5
    // goes to p1006.
    ASSERT_EQ(Q->Active.size(), 999u);
    EXPECT_EQ(Q->Active[5]->URL, "http://example.com/p1006.htm");
}

TEST_F(QueueViewFixture, MovingASpilledItemToTheTopGivesTheWholeRecord) {
    Q->SettleSpillFiles();
    const std::string Name = Q->SpillFiles[0].Name;
    const std::string Before = LoadFileToStr(Name);
    ASSERT_TRUE(Q->MoveItemToTop(1010));
    const auto D = Diff(Before, LoadFileToStr(Name));
    // The copy in the file is only marked as deleted, while the full record is rebuilt at the
    // front of Active.
    ASSERT_EQ(D.size(), 1u);
    TGetRec* R = Q->Active.front();
    EXPECT_EQ(R->URL, "http://example.com/p1010.htm");
    EXPECT_EQ(R->Referer, "http://example.com/ref1010");
    EXPECT_EQ(R->PostData, "n=1010");
    EXPECT_EQ(R->Project, Project);
    EXPECT_EQ(Q->GetCount(), 2500);
    EXPECT_EQ(Url(1), "http://example.com/p0.htm");
    // Rows 0 to 1009 each slide down by one into the gap, so p1009 lands on 1010. Rows behind the
    // gap keep their places.
    EXPECT_EQ(Url(1010), "http://example.com/p1009.htm");
    EXPECT_EQ(Url(1011), "http://example.com/p1011.htm");
}

TEST_F(QueueViewFixture, MovingItemsToTheBottom) {
    ASSERT_TRUE(Q->MoveItemToBottom(1500));
    EXPECT_EQ(Url(2499), "http://example.com/p1500.htm");
    // The second move pushes p1500 up to row 2498. One source row is spilled and the other is in
    // Active, so both ways out of the queue are used.
    ASSERT_TRUE(Q->MoveItemToBottom(0));
    EXPECT_EQ(Url(2499), "http://example.com/p0.htm");
    EXPECT_EQ(Url(0), "http://example.com/p1.htm");
    EXPECT_EQ(Q->GetCount(), 2500);
    EXPECT_FALSE(Q->MoveItemToBottom(2500));
}

TEST_F(QueueViewFixture, DeletingTheFetchedItemFailsItsTransfer) {
    TGetRec* R = Q->Active[3];
    R->Busy = true;
    R->Client = Manager->Clients[0].get();
    // A record with a running transfer is not removed: the transfer is failed through the driver
    // and the record keeps its place. ExtractItem refuses it as well.
    EXPECT_EQ(Q->DeleteItem(3), TQueueDeleteResult::TransferFailed);
    EXPECT_EQ(Driver->Failed.size(), 1u);
    EXPECT_EQ(Q->Active[3], R);
    EXPECT_EQ(Q->ExtractItem(3), nullptr);
    R->Busy = false;
    R->Client = nullptr;
    EXPECT_EQ(Q->DeleteItem(3), TQueueDeleteResult::Deleted);
    EXPECT_EQ(Url(3), "http://example.com/p4.htm");
}

TEST_F(QueueViewFixture, PendingBrowserPagesComeFirstInTheRows) {
    TSavePage A, B;
    A.URL = "http://example.com/browser-a";
    B.URL = "http://example.com/browser-b";
    Project->PendingBrowserSaves = {&A, &B};
    std::int32_t Id = -1;
    std::string U, R;
    // The two pages take rows 0 and 1, so queue position is row minus two: row 2 is p0 and row
    // 1002 is p1000, the first spilled record.
    Q->GetRowUrl(1, Id, U);
    EXPECT_EQ(U, "http://example.com/browser-b");
    EXPECT_EQ(Id, 0);
    Q->GetRowReferer(1, R);
    EXPECT_EQ(R, "");
    Q->GetRowUrl(2, Id, U);
    EXPECT_EQ(U, "http://example.com/p0.htm");
    Q->GetRowUrl(1002, Id, U);
    EXPECT_EQ(U, "http://example.com/p1000.htm");
    Manager->ShownQueue = nullptr;
    // U still holds the previous URL, so the empty result shows that the call clears it when no
    // queue is shown.
    Manager->GetRowUrl(2, Id, U);
    EXPECT_EQ(U, "");
    Manager->ShownQueue = Q;
    Manager->GetRowUrl(2, Id, U);
    EXPECT_EQ(U, "http://example.com/p0.htm");
    // A and B live on this test's stack, so the project must drop its pointers to them before the
    // body ends.
    Project->PendingBrowserSaves.clear();
}

TEST_F(QueueViewFixture, EditsOfAFileThatIsGoneChangeNothing) {
    Q->SettleSpillFiles();
    const std::string Name = Q->SpillFiles[0].Name;
    // No spilled row has been read yet in this test, so the lookups below can't be answered from
    // RowCache.
    DeleteFile(Name);
    EXPECT_EQ(Q->DeleteItem(1000), TQueueDeleteResult::Nothing);
    EXPECT_EQ(Q->ExtractItem(1000), nullptr);
    EXPECT_EQ(Url(1000), "");
    EXPECT_FALSE(MarkQueueFileItemDeleted(Name, 0));
    EXPECT_EQ(ExtractQueueFileItem(Name, 0), nullptr);
    EXPECT_EQ(RemoveRejectedFromQueueFile(Name), 0);
}

TEST_F(QueueViewFixture, RejectedItemsLeaveActiveSpillAndOverflow) {
    // Half of the records move to a server the project no longer follows.
    Project->SetUrl("http://example.com/");
    Project->Lev = 9;
    Project->Running = true;
    for (TGetRec* R : Q->Active) R->URL = "http://gone.example/x" + R->URL.substr(19);
    for (TGetRec* R : Q->Overflow) R->URL = "http://gone.example/x" + R->URL.substr(19);
    Project->RSrvsEx.Add("gone.example");
    FreeFilterLists(*Project);
    std::int32_t Code = 0;
    std::string Why;
    // Checks the setup in both directions: a nonzero code means refused, zero means accepted.
    // Without this the counts below could be right or wrong for reasons unrelated to the queue.
    TestUrl(*Project, "http://gone.example/xp1.htm", Code, Why);
    ASSERT_NE(Code, 0) << "the filters must refuse another server here";
    TestUrl(*Project, "http://example.com/p1.htm", Code, Why);
    ASSERT_EQ(Code, 0) << Why;
    const std::int32_t Queued = Project->QueuedCount.load();
    Q->RemoveRejectedItems();
    ASSERT_EQ(Project->Queue, Q);
    EXPECT_TRUE(Q->Active.empty());
    EXPECT_TRUE(Q->Overflow.empty());
    EXPECT_EQ(Q->GetCount(), 1000);
    // 1000 from Active and 500 from Overflow; the spilled records still have accepted URLs.
    EXPECT_EQ(Project->QueuedCount.load(), Queued - 1500);
    // Every record left is a spilled one; now they go too, and the queue with them.
    Q->SettleSpillFiles();
    std::string Text = LoadFileToStr(Q->SpillFiles[0].Name);
    // Rewrites the URL fields in the file itself, as these records are not in memory. A replaced
    // field no longer matches the search text, so the loop moves on and ends.
    for (std::size_t At = 0; (At = Text.find("URL=http://example.com/", At)) != std::string::npos;)
        Text.replace(At, 23, "URL=http://gone.example/x");
    ASSERT_TRUE(SaveBufToFile(Q->SpillFiles[0].Name, Text.data(), std::int64_t(Text.size())));
    Q->RemoveRejectedItems();
    // Only the project's counter is checked now, since Q must not be used once the emptied queue
    // is gone.
    EXPECT_EQ(Project->QueuedCount.load(), Queued - 2500);
}

}  // namespace
}  // namespace h25test
