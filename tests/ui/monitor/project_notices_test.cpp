// The projects' change notices in the window: the statistics figures of a project and of a
// folder, their texts, what each notice kind does, and the window's status panels.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStatusBar>
#include <QToolButton>
#include <memory>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/textconv.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/main/main_form.h"
#include "ui/monitor/project_notices.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/settings_table.h"
#include "ui/shell/ui_strings.h"

using namespace tw;

namespace {

// The English texts and a comma separator.
struct SeparatorScope {
    char Old = ThousandSeparator();
    SeparatorScope() {
        LoadBuiltInUIStrings();
        SetThousandSeparator(',');
    }
    ~SeparatorScope() { SetThousandSeparator(Old); }
};

std::unique_ptr<TDClass> Project(bool Running, int LFiles, int Unchanged, std::int64_t LSize, int S200, int S304,
                                 std::int64_t SSiz) {
    auto P = std::make_unique<TDClass>();
    P->Running = Running;
    P->LFiles = LFiles;
    P->UnchangedCount = Unchanged;
    P->LSize = LSize;
    P->S200 = S200;
    P->S304 = S304;
    P->SSiz = SSiz;
    return P;
}

}  // namespace

TEST(ProjectStatistics, TextsInEachSizeUnit) {
    SeparatorScope Sep;
    const TStatisticsFigures F{1234567, 12, 0, 5LL * 1024 * 1024 * 1024 + 1};
    struct Case {
        int Unit;
        const char* Size;
    };
    const Case Cases[] = {{0, "Size: 5,242,880 Kb"}, {1, "Size: 5,120 Mb"}, {2, "Size: 5 Gb"}, {7, "Size: 5,242,880 Kb"},
                          {-1, "Size: 5,242,880 Kb"}};
    for (const Case& C : Cases) {
        const auto T = StatisticsTexts(F, C.Unit);
        EXPECT_EQ(T[0], "Downloaded: 1,234,567 file(s)") << C.Unit;
        EXPECT_EQ(T[1], "Found existing: 12 file(s)") << C.Unit;
        EXPECT_EQ(T[2], "Queue: 0 file(s)") << C.Unit;
        EXPECT_EQ(T[3], C.Size) << C.Unit;
    }
}

TEST(ProjectStatistics, ARunningProjectCountsItsRunAndAFolderSumsItsProjects) {
    // Running: files loaded minus those found existing; idle: the last run's figures.
    auto Running = Project(true, 50, 20, 4096, 999, 999, 999);
    auto Idle = Project(false, 7, 7, 7, 10, 3, 2048);
    EXPECT_EQ(ProjectFigures(*Running), (TStatisticsFigures{30, 20, 0, 4096}));
    EXPECT_EQ(ProjectFigures(*Idle), (TStatisticsFigures{10, 3, 0, 2048}));
    // More found existing than loaded never gives a negative count.
    auto Odd = Project(true, 1, 5, 0, 0, 0, 0);
    EXPECT_EQ(ProjectFigures(*Odd).Downloaded, 0);

    TDContainer Top;
    Top.AddChild(std::move(Running));
    auto Inner = std::make_unique<TDContainer>();
    Inner->AddChild(std::move(Idle));
    Top.AddChild(std::move(Inner));
    EXPECT_EQ(NodeFigures(&Top), (TStatisticsFigures{40, 23, 0, 6144}));
    EXPECT_EQ(NodeFigures(nullptr), TStatisticsFigures{});
}

TEST(ProjectNotices, EachKindDoesItsPartAndNothingOnceTheWindowGoes) {
    SeparatorScope Sep;
    std::int64_t Bytes = 0;
    std::vector<TDClass*> Refreshed;
    bool Closing = false;
    TDContainer Top;
    TDClass* A = static_cast<TDClass*>(Top.AddChild(Project(false, 0, 0, 0, 4, 1, 0)));
    auto Inner = std::make_unique<TDContainer>();
    TDClass* B = static_cast<TDClass*>(Inner->AddChild(Project(false, 0, 0, 0, 0, 0, 0)));
    Top.AddChild(std::move(Inner));
    TQBClass* Selected = A;
    auto Notices = std::make_unique<TProjectNotices>(TProjectNotices::THooks{
        [&] { return Selected; }, [&] { return Closing; }, [&](std::int64_t N) { Bytes += N; },
        [&](TDClass& P) { Refreshed.push_back(&P); }, nullptr, nullptr});
    Notices->Install(&Top);
    ASSERT_TRUE(A->OnChange && B->OnChange);  // nested folders too

    // Kind 4: the bytes count for the speed; kind 5: pictures.
    B->OnChange(*B, TChangeNotice::Received, 1500);
    B->OnChange(*B, TChangeNotice::Received, 500);
    EXPECT_EQ(Bytes, 2000);
    B->OnChange(*B, TChangeNotice::Pictures, 0);
    EXPECT_EQ(Refreshed, std::vector<TDClass*>({B}));

    // Kind 2: the unread mark only when the run changed files; the pictures either way.
    Refreshed.clear();
    A->SMdf = 0;
    A->OnChange(*A, TChangeNotice::RunEnded, 0);
    EXPECT_EQ(A->Flags & 1, 0);
    B->SMdf = 3;
    B->OnChange(*B, TChangeNotice::RunEnded, 0);
    EXPECT_EQ(B->Flags & 1, 1);
    EXPECT_EQ(Refreshed, std::vector<TDClass*>({A, B}));

    // Kind 1: the texts of the selected node follow at the next tick.
    Notices->Tick();
    EXPECT_EQ(Notices->Texts()[0].rfind("Downloaded: 4 ", 0), 0u) << Notices->Texts()[0];
    Selected = &Top;
    A->S200 = 10;
    B->S200 = 5;
    A->OnChange(*A, TChangeNotice::Counters, 0);
    Notices->Tick();
    EXPECT_EQ(Notices->Texts()[0].rfind("Downloaded: 15 ", 0), 0u) << Notices->Texts()[0];

    // Closing: nothing more; gone: the projects' handlers call nothing.
    Closing = true;
    B->OnChange(*B, TChangeNotice::Received, 1000);
    EXPECT_EQ(Bytes, 2000);
    Closing = false;
    Notices.reset();
    B->OnChange(*B, TChangeNotice::Received, 1000);
    B->OnChange(*B, TChangeNotice::RunEnded, 0);
    EXPECT_EQ(Bytes, 2000);
}

TEST(ProjectNotices, TheWindowShowsTheSelectedProjectsFiguresAndCyclesTheUnit) {
    SeparatorScope Sep;
    ResetEngineGlobals();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        TProjectNotices* Notices = Form.Notices();
        ASSERT_NE(Notices, nullptr);
        // A project made after the window was built gets the handler too.
        TDClass* P = Form.Shell().NewProject(nullptr, nullptr, "http://stats.test/", "Stats");
        ASSERT_NE(P, nullptr);
        ASSERT_TRUE(P->OnChange);
        // ... and the window's answer to a moved starting URL.
        EXPECT_TRUE(P->OnStartMoved);
        P->S200 = 3;
        P->SSiz = 3 * 1024 * 1024;
        Form.Shell().SelectObject(P);
        Notices->SelectionChanged();
        Notices->Tick();
        auto* Downloaded = Form.statusBar()->findChild<QLabel*>("stDownloaded");
        auto* Size = Form.statusBar()->findChild<QToolButton*>("stSize");
        ASSERT_TRUE(Downloaded && Size);
        EXPECT_EQ(Downloaded->text().toStdString(), "Downloaded: 3 file(s)");
        Form.Shell().Settings().SetInt(TSetting::LSizeDisplay, 0);
        Notices->SelectionChanged();
        Notices->Tick();
        EXPECT_TRUE(Size->text().endsWith(" Kb")) << Size->text().toStdString();
        const std::vector<std::string> Units = {" Mb", " Gb", " Kb"};
        for (std::size_t I = 0; I < Units.size(); ++I) {
            Size->click();
            EXPECT_EQ(Form.Shell().Settings().Int(TSetting::LSizeDisplay), int((I + 1) % 3));
            EXPECT_TRUE(Size->text().toStdString().ends_with(Units[I])) << Size->text().toStdString();
        }
        EXPECT_EQ(Size->text().toStdString(), "Size: 3,072 Kb");

        // Changed settings reach a running queue: its limits follow the URL text at once;
        // a change of pictures alone leaves them.
        TQueueManager* Manager = Form.Shell().Manager();
        ASSERT_NE(Manager, nullptr);
        TQueue* Queue = Manager->GetProjectQueue(*P);
        ASSERT_NE(Queue, nullptr);
        P->URL = "http://stats.test/\r\nchannels=3\r\nChannelsPerServer=2";
        Form.Shell().Tree().UpdateProjectNodeImage(*P, {});
        EXPECT_EQ(Queue->MaxConnections, 0);
        Form.Shell().Tree().Renamed(P);
        EXPECT_EQ(Queue->MaxConnections, 3);
        EXPECT_EQ(Queue->MaxPerServer, 2);
        P->URL = "http://stats.test/";
        Form.Shell().Tree().Renamed(P);
        EXPECT_EQ(Queue->MaxConnections, 0);
        EXPECT_EQ(Queue->MaxPerServer, 0);
    }
    ResetEngineGlobals();
}
