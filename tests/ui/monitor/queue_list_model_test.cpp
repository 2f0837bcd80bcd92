// The Queue page over a spilled queue: rows through memory, spill file and overflow; a view
// asks only for the rows it paints; bursts of queue events cost one refresh; "Abort & Disable"
// reaches rows no view shows and disables what it removed; POST requests are copied; the queue
// list's Copy URL, Abort and saved list.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/browser_pages.h"
#include "engine/queue_support.h"
#include "store/engine_globals.h"
#include "foundation/masks.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "ui/monitor/queue_commands.h"
#include "ui/monitor/queue_list_model.h"
#include "ui/shell/ui_strings.h"

namespace {

using namespace tw;

class QueueListFixture : public h18test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        LoadBuiltInUIStrings();
        MakeManager(1);
        Manager->Paused = true;
        // 2,500 records: 1,000 in memory, 1,000 in a spill file, 500 behind it; every fifth
        // one on a second server.
        for (int I = 0; I < 2500; ++I) {
            const std::string Host = I % 5 == 0 ? "other.example" : "example.com";
            TGetRec* R = NewRec("http://" + Host + "/d/p" + std::to_string(I) + ".htm");
            R->PostData = "n=" + std::to_string(I);
            Manager->Requeue(R, false, false, false);
        }
        Q = Project->Queue;
        ASSERT_TRUE(Q);
        ASSERT_EQ(Q->SpilledCount, 1000);
        Manager->ShownQueue = Q;
    }
    std::string RowUrl(const QAbstractItemModel& M, int Row) { return M.index(Row, 0).data().toString().toStdString(); }
    int Count(const std::string& Needle) {
        int N = 0;
        for (std::int32_t P = 0; P < Q->GetCount(); ++P) {
            std::int32_t Id = 0;
            std::string U;
            Q->GetItemInfo(P, Id, U);
            if (U.find(Needle) != std::string::npos) ++N;
        }
        return N;
    }
    TQueue* Q = nullptr;
};

TEST_F(QueueListFixture, RowsComeFromMemorySpillFileAndOverflow) {
    TQueueListModel Model;
    QAbstractItemModelTester Tester(&Model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Model.Attach(Manager.get());
    ASSERT_EQ(Model.rowCount(), 2500);
    const struct {
        int Row;
        const char* Url;
    } Cases[] = {{0, "http://other.example/d/p0.htm"},
                 {999, "http://example.com/d/p999.htm"},
                 {1000, "http://other.example/d/p1000.htm"},
                 {1999, "http://example.com/d/p1999.htm"},
                 {2499, "http://example.com/d/p2499.htm"}};
    for (const auto& C : Cases) {
        EXPECT_EQ(RowUrl(Model, C.Row), C.Url) << C.Row;
        EXPECT_EQ(Model.index(C.Row, 0).data(TQueueListModel::ProjectIdRole).toInt(), 7);
    }
    EXPECT_EQ(Model.headerData(0, Qt::Horizontal).toString(), "URLs: 2500, Selected: 0");
    Model.SetShowReferers(true);
    EXPECT_EQ(Model.columnCount(), 2);
    Model.SetShowReferers(false);
    // The queue goes: the rows go at the next refresh.
    Manager->ShownQueue = nullptr;
    Model.Refresh();
    EXPECT_EQ(Model.rowCount(), 0);
}

TEST_F(QueueListFixture, AViewAsksOnlyForTheRowsItPaints) {
    TQueueListModel Model;
    Model.Attach(Manager.get());
    QTreeView View;
    View.setUniformRowHeights(true);
    View.setRootIsDecorated(false);
    View.setModel(&Model);
    View.resize(400, 300);
    View.show();
    QApplication::processEvents();
    const int Visible = 300 / std::max(1, View.sizeHintForRow(0)) + 2;
    for (int Target : {2499, 1500, 0, 1234}) {
        Model.ResetRowsAsked();
        View.scrollTo(Model.index(Target, 0));
        View.viewport()->repaint();
        QApplication::processEvents();
        EXPECT_GT(Model.RowsAsked(), 0) << Target;
        // A repaint asks each painted row a few times (text, tooltip checks), never the queue.
        EXPECT_LE(Model.RowsAsked(), 4 * Visible) << Target;
    }
}

TEST_F(QueueListFixture, ABurstOfQueueEventsCostsOneRefresh) {
    TQueueListModel Model;
    Model.Attach(Manager.get());
    Manager->OnQueueEvent = [&](void*, std::intptr_t, const std::string&, int Code) { Model.HandleQueueEvent(Code); };
    QSignalSpy Inserted(&Model, &QAbstractItemModel::rowsInserted);
    for (int I = 0; I < 300; ++I) Manager->Requeue(NewRec("http://example.com/new" + std::to_string(I)), false, false, false);
    EXPECT_EQ(Model.rowCount(), 2500);  // nothing yet
    EXPECT_TRUE(Model.RefreshPending());
    ASSERT_TRUE(twtest::PumpUntil([&] { return !Model.RefreshPending(); }, 2000));
    EXPECT_EQ(Inserted.count(), 1);
    EXPECT_EQ(Model.rowCount(), 2800);
    Manager->OnQueueEvent = nullptr;
}

TEST_F(QueueListFixture, AbortAndDisableReachesRowsNoViewShows) {
    Project->SetUrl("http://example.com/");
    Project->Lev = 9;
    Project->Running = true;
    const std::string Server = AbortMasksFor("http://other.example/d/p5.htm").Server;
    ASSERT_EQ(Server, "http://other.example/");
    ASSERT_EQ(Count("other.example"), 500);
    EXPECT_EQ(AbortAndDisable(*Q, TAbortScope::Prefix, Server, {}), 500);
    EXPECT_EQ(Count("other.example"), 0);
    EXPECT_EQ(Q->GetCount(), 2000);
    int At = 0;
    EXPECT_TRUE(Project->SkipURLs.Find(Server, At));
    std::int32_t Code = 0;
    std::string Why;
    TestUrl(*Project, "http://other.example/d/new.htm", Code, Why);
    EXPECT_EQ(Code, std::int32_t(TRejectReason::DisabledUrl)) << Why;

    // Selected rows: one in memory and one spilled; each URL is disabled itself.
    TQueueListModel Model;
    Model.Attach(Manager.get());
    const std::string A = RowUrl(Model, 3), B = RowUrl(Model, 1200);
    EXPECT_EQ(AbortAndDisable(*Q, TAbortScope::SelectedRows, {}, {1200, 3}), 2);
    EXPECT_EQ(Count(A), 0);
    EXPECT_EQ(Count(B), 0);
    EXPECT_TRUE(Project->SkipURLs.Find(A, At));
    EXPECT_TRUE(Project->SkipURLs.Find(B, At));

    // A wildcard mask goes to the wildcard list.
    int Matching = 0;
    for (std::int32_t P = 0; P < Q->GetCount(); ++P) {
        std::int32_t Id = 0;
        std::string U;
        Q->GetItemInfo(P, Id, U);
        if (MatchesMask(U, "/p1[0-4][0-9].htm$")) ++Matching;
    }
    ASSERT_GT(Matching, 0);
    EXPECT_EQ(AbortAndDisable(*Q, TAbortScope::Wildcard, "/p1[0-4][0-9].htm$", {}), Matching);
    EXPECT_TRUE(Project->SkipURLs2.Find("/p1[0-4][0-9].htm$", At));
}

TEST_F(QueueListFixture, CopyPostTakesSelectedRowsInOrder) {
    // Spilled records keep no POST data in the row cache: their lines are empty.
    EXPECT_EQ(CopyQueuePostData(*Q, {2000, 0, 1}), "n=0\r\nn=1\r\nn=2000");
    EXPECT_EQ(CopyQueuePostData(*Q, {1500}), "");
    Q->Active[1]->SecretBody = true;
    EXPECT_EQ(CopyQueuePostData(*Q, {0, 1}), "n=0");
}

TEST(QueueCommands, ChannelLimitsComeFromTheOptionLinesOnly) {
    const struct {
        const char* Text;
        TChannelLimits Limits;
    } Rows[] = {
        {"http://a.test/", {0, 0}},
        {"http://a.test/\r\nchannels=4\r\nchannelsperserver=2", {4, 2}},
        {"http://a.test/\r\nChannelsPerServer= 3 \r\nCHANNELS=7\r\n", {7, 3}},
        {"http://a.test/\nchannels=5", {5, 0}},
        // Not numbers, negative, too large: no limit.
        {"http://a.test/\r\nchannels=x\r\nchannelsperserver=-2", {0, 0}},
        {"http://a.test/\r\nchannels=99999999999", {0, 0}},
        {"http://a.test/\r\nchannels=", {0, 0}},
        // The starting URL is no option line, and a keyword inside a value is no keyword.
        {"channels=6", {0, 0}},
        {"http://a.test/\r\nreferer=http://r.test/?channels=6", {0, 0}},
        // The last line of a keyword counts.
        {"http://a.test/\r\nchannels=2\r\nchannels=9", {9, 0}},
    };
    for (const auto& R : Rows) {
        const TChannelLimits L = ChannelLimitsOf(R.Text);
        EXPECT_EQ(L.Connections, R.Limits.Connections) << R.Text;
        EXPECT_EQ(L.PerServer, R.Limits.PerServer) << R.Text;
    }
}

TEST_F(QueueListFixture, ChangedChannelsReachTheRunningQueue) {
    Project->SetUrl("http://example.com/\r\nchannels=2\r\nchannelsperserver=1");
    ASSERT_TRUE(ApplyProjectChannels(*Manager, *Project));
    EXPECT_EQ(Q->MaxConnections, 2);
    EXPECT_EQ(Q->MaxPerServer, 1);
    TDClass Idle;
    Idle.SetUrl("http://idle.test/\r\nchannels=2");
    EXPECT_FALSE(ApplyProjectChannels(*Manager, Idle));
}

TEST(QueueCommands, AbortMasksCutAfterServerAndFolders) {
    struct Case {
        const char* Url;
        const char* Server;
        const char* Folder1;
        const char* Folder2;
        const char* Last;
    };
    const Case Cases[] = {
        {"http://a.example/x/y/z.htm", "http://a.example/", "http://a.example/x/", "http://a.example/x/y/",
         "http://a.example/x/y/"},
        {"http://a.example/z.htm", "http://a.example/", "", "", "http://a.example/"},
        {"http://a.example", "", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const Case& C : Cases) {
        const TAbortMasks M = AbortMasksFor(C.Url);
        EXPECT_EQ(M.Server, C.Server) << C.Url;
        EXPECT_EQ(M.Folder1, C.Folder1) << C.Url;
        EXPECT_EQ(M.Folder2, C.Folder2) << C.Url;
        EXPECT_EQ(M.LastFolder, C.Last) << C.Url;
    }
}

}  // namespace

namespace {

// Two pages waiting for the browser lead the shown queue's rows.
void AddWaitingPages(TDClass& Project, const std::vector<std::string>& Urls) {
    CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
    for (const std::string& U : Urls) {
        auto* Page = new TSavePage;
        Page->URL = U;
        Page->Project = &Project;
        Project.PendingBrowserSaves.push_back(Page);
        Engine().PagesToSave.push_back(Page);
    }
}

}  // namespace

// The queue list's Copy URL takes the selected rows in order, waiting pages included; Abort
// removes a selection that spans waiting pages and queue rows, from both program lists.
TEST_F(QueueListFixture, CopyAndAbortReachWaitingPagesAndQueueRows) {
    AddWaitingPages(*Project, {"http://example.com/save0", "http://example.com/save1"});
    TQueueListModel Model;
    Model.Attach(Manager.get());
    ASSERT_EQ(Model.rowCount(), 2502);
    EXPECT_EQ(CopyQueueUrls(*Q, {2, 1, 1203}), "http://example.com/save1\r\nhttp://other.example/d/p0.htm\r\n"
                                               "http://example.com/d/p1201.htm");
    EXPECT_EQ(CopyQueueUrls(*Q, {}), "");

    const std::string Row3 = RowUrl(Model, 3), Row1500 = RowUrl(Model, 1500);
    EXPECT_EQ(AbortQueueRows(*Q, {1500, 0, 3, 3}), 3);
    Model.Refresh();
    EXPECT_EQ(Model.rowCount(), 2499);
    EXPECT_EQ(Count(Row3), 0);
    EXPECT_EQ(Count(Row1500), 0);
    {
        CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
        ASSERT_EQ(Project->PendingBrowserSaves.size(), 1u);
        EXPECT_EQ(Project->PendingBrowserSaves[0]->URL, "http://example.com/save1");
        ASSERT_EQ(Engine().PagesToSave.size(), 1u);
        EXPECT_EQ(Engine().PagesToSave[0], Project->PendingBrowserSaves[0]);
    }
    EXPECT_EQ(RowUrl(Model, 0), "http://example.com/save1");
    // Rows past the end change nothing.
    EXPECT_EQ(AbortQueueRows(*Q, {5000}), 0);
    EXPECT_EQ(Q->GetCount(), 2498);
    // The last waiting page goes; the queue stays.
    EXPECT_EQ(AbortQueueRows(*Q, {0}), 1);
    EXPECT_EQ(Project->Queue, Q);
    CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
    EXPECT_TRUE(Engine().PagesToSave.empty());
}

// The saved list: a line per row, referrers after a tab for queue rows when shown; the file is
// replaced by a temporary renamed into place, so a link at the chosen name is replaced, never
// written through.
TEST_F(QueueListFixture, SavedListHasALinePerRowAndReplacesTheFileWhole) {
    AddWaitingPages(*Project, {"http://example.com/save0"});
    Q->Active[0]->Referer = "http://example.com/from";
    const std::string Plain = QueueListText(*Q, false);
    const std::string WithReferers = QueueListText(*Q, true);
    EXPECT_EQ(std::count(Plain.begin(), Plain.end(), '\n'), 2501);
    EXPECT_EQ(Plain.substr(0, Plain.find('\n', Plain.find('\n') + 1) + 1),
              "http://example.com/save0\nhttp://other.example/d/p0.htm\n");
    EXPECT_EQ(WithReferers.substr(0, WithReferers.find('\n', WithReferers.find('\n') + 1) + 1),
              "http://example.com/save0\nhttp://other.example/d/p0.htm\thttp://example.com/from\n");
    EXPECT_NE(WithReferers.find("\nhttp://example.com/d/p1201.htm\t\n"), std::string::npos);

    twtest::TempDir Dir;
    const auto Target = Dir.path() / "queue.txt";
    const auto Elsewhere = Dir.path() / "elsewhere.txt";
    {
        std::ofstream(Elsewhere) << "keep me";
    }
    std::filesystem::create_symlink(Elsewhere, Target);
    std::string Error;
    ASSERT_TRUE(SaveQueueListFile(Target.string(), Plain, Error)) << Error;
    EXPECT_FALSE(std::filesystem::is_symlink(Target));
    std::ifstream In(Target, std::ios::binary);
    const std::string Saved((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Saved, Plain);
    std::ifstream Kept(Elsewhere);
    std::string Line;
    std::getline(Kept, Line);
    EXPECT_EQ(Line, "keep me");
    // A folder that does not exist: the error says so and nothing is made.
    EXPECT_FALSE(SaveQueueListFile((Dir.path() / "missing" / "q.txt").string(), Plain, Error));
    EXPECT_NE(Error.find("missing"), std::string::npos) << Error;
}
