// The monitor in its window: it takes the queue manager's callbacks without taking them from
// the log files (the callbacks installed before it still run), gives them back on Detach, and
// the views it makes sit in the main window.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QTabWidget>
#include <QTreeView>

#include "engine/queue_manager.h"
#include "foundation/program_options.h"
#include "net/http_client.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/engine_globals.h"
#include "ui/main/main_form.h"
#include "ui/monitor/color_log.h"
#include "ui/monitor/download_monitor.h"
#include "ui/monitor/queue_commands.h"
#include "ui/shell/shell_messages.h"

using namespace tw;

TEST(DownloadMonitor, ChainsTheManagersCallbacksAndGivesThemBack) {
    ResetEngineGlobals();
    const ProgramOptions Saved = *CurrentOptions();
    UpdateOptions([](ProgramOptions& O) {
        O.UseLog = true;
        O.FQueue = true;
    });
    {
        TQueueManager Manager(2);
        int Before = 0, Events = 0;
        Manager.OnLog = [&](THTTPClient*, const std::string&, int, int) { ++Before; };
        Manager.OnQueueEvent = [&](void*, std::intptr_t, const std::string&, int) { ++Events; };
        QMainWindow Window;
        TDownloadMonitor Monitor(&Window);
        Monitor.Attach(&Manager);
        Manager.OnLog(nullptr, "5 URLs waiting", 0, 18);
        Manager.OnQueueEvent(nullptr, 0, {}, 1);
        EXPECT_EQ(Before, 1);
        EXPECT_EQ(Events, 1);
        ASSERT_EQ(Monitor.Log().Count(), 1);
        EXPECT_EQ(SplitLogLine(Monitor.Log().Line(0)).Source, "QUEUE");
        Monitor.PostedLogLine(18, "SMTP: 250 OK");
        EXPECT_EQ(Monitor.Log().Count(), 2);

        Monitor.Detach();
        Manager.OnLog(nullptr, "after", 0, 18);
        EXPECT_EQ(Before, 2);  // the earlier callback is back in place
        EXPECT_EQ(Monitor.Log().Count(), 2);
        EXPECT_TRUE(Manager.OnChannelsChanged == nullptr);
    }
    PublishOptions(Saved);
    ResetEngineGlobals();
}

TEST(DownloadMonitor, TheMainWindowShowsItsPanes) {
    ResetEngineGlobals();
    const ProgramOptions Saved = *CurrentOptions();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        ASSERT_NE(Form.Monitor(), nullptr);
        auto* Pages = Form.findChild<QTabWidget*>("pgcItem");
        ASSERT_NE(Pages, nullptr);
        EXPECT_GE(Pages->indexOf(Form.findChild<QWidget*>("pgQueue")), 0);
        auto* Bottom = Form.findChild<QTabWidget*>("pnlBottom");
        ASSERT_NE(Bottom, nullptr);
        EXPECT_NE(Bottom->findChild<QTreeView*>("PList"), nullptr);
        EXPECT_NE(Bottom->findChild<QTreeView*>("Log4"), nullptr);
        // As many connection rows as the pool has clients.
        EXPECT_EQ(Form.findChild<QTreeView*>("PList")->model()->rowCount(),
                  int(Form.Shell().Manager()->Clients.size()));
        // A line a thread posts reaches the log through the window's messages.
        UpdateOptions([](ProgramOptions& O) {
            O.UseLog = true;
            O.FDetails = true;
        });
        auto M = std::make_unique<TShellMessage>(TMainMessage::LogLine);
        M->Param = 3;
        M->Text = "SMTP: 220 ready";
        Form.HandleMessage(*M);
        ASSERT_EQ(Form.Monitor()->Log().Count(), 1);
        EXPECT_EQ(SplitLogLine(Form.Monitor()->Log().Line(0)).Source, "SMTP");
    }
    PublishOptions(Saved);
    ResetEngineGlobals();
}

// The log view follows the newest line (after trimming) once a burst of lines has arrived, and
// stays on the line it showed while tracking is off.
TEST(DownloadMonitor, TheLogViewTracksTheNewestLineAfterABurst) {
    QMainWindow Window;
    TDownloadMonitor Monitor(&Window);
    auto* View = Monitor.BottomPanel()->findChild<QTreeView*>("Log4");
    ASSERT_NE(View, nullptr);
    TColorLog& Log = Monitor.Log();
    Log.SetMaxLines(500);
    struct Case {
        bool Track;
        int Lines;
    };
    for (const Case C : {Case{true, 1}, Case{true, 2000}, Case{false, 50}}) {
        Log.AutoScroll = C.Track;
        const QString Before = View->currentIndex().siblingAtColumn(2).data().toString();
        for (int I = 0; I < C.Lines; ++I) Log.AddLine("line " + std::to_string(I), "HTTP0", 0);
        QTest::qWait(300);  // beyond the tracking interval
        if (C.Track)
            EXPECT_EQ(View->currentIndex().row(), Log.Count() - 1) << C.Lines;
        else
            EXPECT_EQ(View->currentIndex().siblingAtColumn(2).data().toString(), Before);  // the same line
    }
}

namespace {

// A driver whose streams have captured play time.
struct PlayTimeDriver : TClientDriver {
    bool HasCapturedPlayTime(const THTTPClient&) override { return true; }
};

}  // namespace

// The connections' popup: which transfers count as media for Finalize, which project a busy
// connection works for, and the count sub-menu that shows and sets the pool's size.
TEST(DownloadMonitor, ConnectionCommandsFindMediaProjectsAndThePoolSize) {
    ResetEngineGlobals();
    const ProgramOptions Saved = *CurrentOptions();
    {
        TQueueManager Manager(3);
        THTTPClient& C = *Manager.Clients[0];
        const struct {
            const char* Url;
            bool PlayTime;
            bool Media;
        } Rows[] = {
            {"http://a.test/song.mp3", false, true},
            {"http://a.test/SONG.WMV", false, true},
            {"http://a.test/clip.mpg", false, true},
            {"http://a.test/page.html", false, false},
            // A ".rt" file over HTTP is no stream; over RTSP it is.
            {"http://a.test/talk.rt", false, false},
            {"rtsp://a.test/talk.rt", false, true},
            {"rtsp://a.test/live", false, false},
            {"rtsp://a.test/live", true, true},
            {"mms://a.test/live", true, true},
            {"http://a.test/page.html", true, false},
        };
        for (const auto& R : Rows) {
            SetClientDriver(R.PlayTime ? std::make_shared<PlayTimeDriver>() : nullptr);
            C.SetURL(R.Url);
            EXPECT_EQ(IsMediaConnection(C), R.Media) << R.Url << " " << R.PlayTime;
        }
        SetClientDriver(nullptr);

        // Finalize leaves idle connections, other files and media without bytes alone.
        C.SetURL("http://a.test/song.mp3");
        EXPECT_EQ(FinalizeConnections(Manager, {{0, C.GetURL()}}), 0);  // idle
        C.SetBusy(true);
        EXPECT_EQ(FinalizeConnections(Manager, {{0, "http://a.test/other.mp3"}, {7, C.GetURL()}}), 0);
        EXPECT_EQ(FinalizeConnections(Manager, {{0, C.GetURL()}}), 0);  // nothing recorded yet

        // The project of a busy connection, by its id.
        auto Folder = std::make_unique<TDContainer>();
        auto Owned = std::make_unique<TDClass>();
        Owned->IID = 4242;
        TDClass* P = static_cast<TDClass*>(Folder->AddChild(std::move(Owned)));
        RootFolders().push_back(std::move(Folder));
        C.ProjectId = 4242;
        EXPECT_EQ(ConnectionProject(Manager, 0), P);
        EXPECT_EQ(ConnectionProject(Manager, 9), nullptr);
        C.ProjectId = 77;
        EXPECT_EQ(ConnectionProject(Manager, 0), nullptr);
        C.ProjectId = 4242;
        C.SetBusy(false);
        EXPECT_EQ(ConnectionProject(Manager, 0), nullptr);

        // The count sub-menu checks the pool's size and sets the program's count.
        QMainWindow Window;
        TDownloadMonitor Monitor(&Window);
        Monitor.Attach(&Manager);
        auto* Count = Monitor.ConnectionsView()->findChild<QMenu*>("pmiConnectionsCnt");
        ASSERT_NE(Count, nullptr);
        emit Count->aboutToShow();
        QStringList Checked;
        for (QAction* A : Count->actions())
            if (A->isChecked()) Checked << A->objectName();
        EXPECT_EQ(Checked, QStringList{"miPC3"});
        auto* Five = Count->findChild<QAction*>("miPC5");
        ASSERT_NE(Five, nullptr);
        Five->trigger();
        EXPECT_EQ(CurrentOptions()->HTTPCount, 5);
        Monitor.Detach();
        RootFolders().clear();
    }
    PublishOptions(Saved);
    ResetEngineGlobals();
}
