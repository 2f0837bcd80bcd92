// The Queue page's popup: the "Abort & Disable" targets cut from the selected row's URL, the
// view rows that lead with pages waiting for the browser, moving rows to the top and bottom,
// selecting all and inverting, copying referrers, and the Referer column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QComboBox>
#include <QHeaderView>
#include <QTreeView>
#include <mutex>

#include "engine/browser_pages.h"
#include "engine/queue.h"
#include "engine/queue_support.h"
#include "foundation/clipboard.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "ui/monitor/download_monitor.h"
#include "ui/monitor/queue_commands.h"
#include "ui/monitor/queue_list_model.h"
#include "ui/shell/ui_strings.h"

using namespace tw;

TEST(QueuePopupRules, AbortTargetsAreCutFromTheRowsUrl) {
    struct Row {
        const char* Url;
        TQueueAbortCaptions Want;
    };
    const Row Rows[] = {
        // A query never takes part, however many "/" it holds.
        {"http://host.example/a/b/c/page.htm?q=/x/y/z",
         {"http://host.example/a/b/c/", "http://host.example/", "http://host.example/a/",
          "http://host.example/a/b/", true, true, true, true}},
        // One folder level: the folder is the first level, which is then not offered twice.
        {"http://host.example/a/page.htm",
         {"http://host.example/a/", "http://host.example/", "http://host.example/a/", "", true, true, false, false}},
        // Two levels: the second is the folder.
        {"http://host.example/a/b/page.htm",
         {"http://host.example/a/b/", "http://host.example/", "http://host.example/a/", "http://host.example/a/b/",
          true, true, true, false}},
        // A page at the server's root: the folder is the server.
        {"http://host.example/page.htm",
         {"http://host.example/", "http://host.example/", "", "", false, true, false, false}},
        // A query right after the host holds the only further "/".
        {"http://h.example?u=/a/b/", {"", "", "", "", false, false, false, false}},
        // The last "/" at the ninth character is no folder.
        {"http://a/", {"", "http://a/", "", "", false, true, false, false}},
        {"http://ab/", {"http://ab/", "http://ab/", "", "", false, true, false, false}},
        {"", {}},
    };
    for (const Row& R : Rows) EXPECT_EQ(QueueAbortCaptions(R.Url), R.Want) << R.Url;
}

TEST(QueuePopupRules, RowsLeadWithPagesWaitingForTheBrowser) {
    struct Row {
        int Row, Pending, Items, Item;
    };
    const Row Rows[] = {
        {5, 3, 10, 2},   // three save-page rows: row 5 is queue item 2
        {2, 3, 10, -1},  // a save-page row
        {3, 3, 10, 0},   {12, 3, 10, 9}, {13, 3, 10, -1}, {0, 0, 1, 0}, {0, 0, 0, -1}, {-1, 0, 5, -1},
    };
    for (const Row& R : Rows)
        EXPECT_EQ(QueueItemOfRow(R.Row, R.Pending, R.Items), R.Item) << R.Row << " " << R.Pending << " " << R.Items;
}

namespace {

class RecordingClipboard : public TClipboard {
public:
    bool GetText(std::string& T) override {
        T = Text;
        return true;
    }
    bool SetText(const std::string& T) override {
        Text = T;
        return true;
    }
    std::string Text;
};

class QueuePopup : public h18test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        LoadBuiltInUIStrings();
        MakeManager(1);
        Manager->Paused = true;
        for (int I = 0; I < 12; ++I) {
            TGetRec* R = NewRec("http://example.com/d" + std::to_string(I % 3) + "/p" + std::to_string(I) + ".htm");
            R->Referer = "http://example.com/from" + std::to_string(I) + ".htm";
            Manager->Requeue(R, false, false, false);
        }
        Q = Project->Queue;
        ASSERT_TRUE(Q);
        Manager->ShownQueue = Q;
        Window = std::make_unique<QMainWindow>();
        Monitor = new TDownloadMonitor(Window.get());
        Monitor->Attach(Manager.get());
        Manager->ShownQueue = Q;
        Monitor->Queue().Attach(Manager.get());
        SetClipboard(&Clipboard);
    }
    void TearDown() override {
        SetClipboard(nullptr);
        {
            std::lock_guard<CriticalSection> G(EngineLocks().SavePagesLock);
            for (TSavePage* S : Project->PendingBrowserSaves) delete S;
            Project->PendingBrowserSaves.clear();
        }
        Monitor->Detach();
        Window.reset();
        QueueFixture::TearDown();
    }
    QTreeView& View() { return *Monitor->QueueView(); }
    void SelectRows(std::initializer_list<int> Rows) {
        View().clearSelection();
        for (int R : Rows)
            View().selectionModel()->select(Monitor->Queue().index(R, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    std::string ItemUrl(int Position) {
        std::int32_t Id = 0;
        std::string Url;
        Q->GetItemInfo(Position, Id, Url);
        return Url;
    }
    QAction* Item(const char* Name) { return Monitor->QueueMenu()->findChild<QAction*>(Name); }
    void AddPendingPage(const std::string& Url, const std::string& Referer) {
        auto* S = new TSavePage;
        S->URL = Url;
        S->Referer = Referer;
        S->Project = Project;
        std::lock_guard<CriticalSection> G(EngineLocks().SavePagesLock);
        Project->PendingBrowserSaves.push_back(S);
    }

    TQueue* Q = nullptr;
    std::unique_ptr<QMainWindow> Window;
    TDownloadMonitor* Monitor = nullptr;
    RecordingClipboard Clipboard;
};

}  // namespace

TEST_F(QueuePopup, MoveToTopAndBottomKeepTheRowsOrder) {
    const std::string Seven = ItemUrl(7), Nine = ItemUrl(9), Zero = ItemUrl(0);
    SelectRows({9, 7});
    Monitor->MoveSelectedQueueRows(true);
    EXPECT_EQ(ItemUrl(0), Seven);
    EXPECT_EQ(ItemUrl(1), Nine);
    EXPECT_EQ(ItemUrl(2), Zero);
    EXPECT_EQ(Q->GetCount(), 12);
    EXPECT_TRUE(View().selectionModel()->selectedRows().isEmpty());

    SelectRows({0, 1});
    Monitor->MoveSelectedQueueRows(false);
    EXPECT_EQ(ItemUrl(10), Seven);
    EXPECT_EQ(ItemUrl(11), Nine);
    EXPECT_EQ(ItemUrl(0), Zero);
    EXPECT_EQ(Q->GetCount(), 12);
}

TEST_F(QueuePopup, SaveRowsStayWhereTheyAreWhenRowsMove) {
    AddPendingPage("http://example.com/save.htm", "http://example.com/saver.htm");
    AddPendingPage("http://example.com/save2.htm", "http://example.com/saver2.htm");
    Monitor->Queue().Refresh();
    ASSERT_EQ(Monitor->Queue().rowCount(), 14);
    const std::string Five = ItemUrl(5);
    // Row 1 is a save-page row, row 7 queue item 5.
    SelectRows({1, 7});
    Monitor->MoveSelectedQueueRows(true);
    EXPECT_EQ(ItemUrl(0), Five);
    EXPECT_EQ(Q->GetCount(), 12);
    EXPECT_EQ(Monitor->Queue().index(1, 0).data().toString().toStdString(), "http://example.com/save2.htm");

    // Copy Referer: the save-page row's page referrer, then a queue row's.
    SelectRows({2, 1});
    Monitor->CopySelectedReferers();
    EXPECT_EQ(Clipboard.Text, "http://example.com/saver2.htm\r\nhttp://example.com/from5.htm");
}

// Browse on the Queue page opens every selected row's URL in the list's order, a page waiting
// for the browser included, with the shown queue's project.
TEST_F(QueuePopup, BrowseTakesTheSelectedRowsInTheListsOrder) {
    EXPECT_TRUE(Monitor->SelectedQueueUrls().empty());
    AddPendingPage("http://example.com/save.htm", "http://example.com/saver.htm");
    Monitor->Queue().Refresh();
    ASSERT_EQ(Monitor->Queue().rowCount(), 13);
    SelectRows({5, 0, 2});
    const std::vector<std::string> Want = {"http://example.com/save.htm", ItemUrl(1), ItemUrl(4)};
    EXPECT_EQ(Monitor->SelectedQueueUrls(), Want);
    EXPECT_EQ(Monitor->ShownQueueProject(), Project);
}

TEST_F(QueuePopup, SelectAllAndInvert) {
    SelectRows({0, 4});
    Monitor->InvertQueueSelection();
    EXPECT_EQ(View().selectionModel()->selectedRows().size(), 10);
    EXPECT_FALSE(View().selectionModel()->isRowSelected(0, {}));
    EXPECT_TRUE(View().selectionModel()->isRowSelected(1, {}));
    Monitor->SelectAllQueueRows();
    EXPECT_EQ(View().selectionModel()->selectedRows().size(), 12);
}

TEST_F(QueuePopup, ThePopupOffersTheSelectedRowsTargets) {
    SelectRows({4});
    Monitor->PrepareQueuePopup();
    const std::string Url = ItemUrl(4);
    EXPECT_EQ(Monitor->MaskText(), Url);
    ASSERT_NE(Item("mpQAServer"), nullptr);
    EXPECT_TRUE(Item("mpQAServer")->isVisible());
    EXPECT_EQ(Item("mpQAServer")->text(), "http://example.com/");
    EXPECT_TRUE(Item("mpQAFolder")->isVisible());
    EXPECT_EQ(Item("mpQAFolder")->text(), "http://example.com/d1/");
    EXPECT_FALSE(Item("mpQAFolder1")->isVisible());  // the same as the folder
    EXPECT_FALSE(Item("mpQSelectConnection")->isVisible());  // nothing is being fetched
    EXPECT_TRUE(Item("mpQPause")->isEnabled());

    // Two rows: no targets of one row's URL.
    SelectRows({4, 5});
    Monitor->PrepareQueuePopup();
    EXPECT_FALSE(Item("mpQAServer")->isVisible());
    EXPECT_FALSE(Item("mpQAFolder")->isVisible());
    EXPECT_TRUE(Monitor->MaskText().empty());

    // The folder target disables what it removes.
    SelectRows({4});
    Monitor->PrepareQueuePopup();
    Item("mpQAFolder")->trigger();
    EXPECT_EQ(Q->GetCount(), 8);
    for (int I = 0; I < Q->GetCount(); ++I) EXPECT_EQ(ItemUrl(I).find("/d1/"), std::string::npos) << ItemUrl(I);
}

TEST_F(QueuePopup, TheRefererColumnKeepsItsWidths) {
    View().header()->setStretchLastSection(false);
    Monitor->SetRefererWidths(220, 330);
    Monitor->SetShowReferers(true);
    EXPECT_EQ(Monitor->Queue().columnCount(), 2);
    EXPECT_TRUE(Item("mpQShowReferers")->isChecked());
    EXPECT_EQ(Monitor->Queue().index(3, 1).data().toString().toStdString(), "http://example.com/from3.htm");
    View().setColumnWidth(1, 150);
    Item("mpQShowReferers")->trigger();  // hidden: the widths are remembered
    EXPECT_EQ(Monitor->Queue().columnCount(), 1);
    EXPECT_EQ(Monitor->RefererWidths(), (std::pair<int, int>(220, 150)));
    Monitor->SetShowReferers(true);
    EXPECT_EQ(View().columnWidth(1), 150);
}

TEST_F(QueuePopup, TheListOfQueuesChoosesTheShownQueue) {
    TDClass* Second = AddProject(8);
    Second->Caption = "second";
    Project->Caption = "first";
    Manager->Requeue(NewRec("http://second.example/a.htm", Second), false, false, false);
    ASSERT_TRUE(Second->Queue);
    ASSERT_EQ(Manager->Queues.size(), 2u);
    Monitor->FillQueueList();
    QComboBox* List = Monitor->QueueChooser();
    ASSERT_EQ(List->count(), 2);
    EXPECT_TRUE(List->isEnabled());
    EXPECT_EQ(List->itemText(0), "first");
    EXPECT_EQ(List->itemText(1), "second");
    EXPECT_EQ(List->currentIndex(), 0);  // the shown queue stays chosen

    List->setCurrentIndex(1);
    Monitor->ShowSelectedQueue();
    EXPECT_EQ(Manager->ShownQueue, Second->Queue);
    EXPECT_EQ(Monitor->Queue().rowCount(), 1);
    // A queue chosen from the list stays shown when the list is filled again.
    Monitor->FillQueueList();
    EXPECT_EQ(List->currentIndex(), 1);
    EXPECT_EQ(Manager->ShownQueue, Second->Queue);

    // Selecting a project with a queue shows that queue.
    Monitor->ProjectSelected(Project);
    EXPECT_EQ(Manager->ShownQueue, Q);
    EXPECT_EQ(List->currentIndex(), 0);
    EXPECT_EQ(Monitor->Queue().rowCount(), 12);
}

TEST_F(QueuePopup, ColorizeShowsAndSetsTheMode) {
    int Mode = 1;
    Monitor->ColorMode = [&] { return Mode; };
    Monitor->SetColorMode = [&](int M) { Mode = M; };
    struct Row {
        int Stored;
        const char* Pressed;
    };
    for (const Row R : {Row{0, "mpQCoServer"}, Row{1, "mpQCoExtension"}, Row{255, "mpQCoNone"}, Row{7, "mpQCoNone"}}) {
        Mode = R.Stored;
        Monitor->PrepareQueuePopup();
        for (const char* Name : {"mpQCoServer", "mpQCoExtension", "mpQCoNone"})
            EXPECT_EQ(Item(Name)->isChecked(), std::string(Name) == R.Pressed) << R.Stored << " " << Name;
    }
    Item("mpQCoServer")->trigger();
    EXPECT_EQ(Mode, 0);
    Item("mpQCoNone")->trigger();
    EXPECT_EQ(Mode, 255);
}
