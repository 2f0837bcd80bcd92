// The project command layer: the numbered commands, starts with their modes and delays, stop,
// pause and resume, and deletions, driving real runs of the engine against nginx on loopback.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "net/support/servers.h"
#include "store/project_filter.h"
#include "store/engine_globals.h"
#include "store/files_table.h"
#include "store/folder.h"
#include "store/project.h"
#include "platform/thread.h"
#include "support/test_support.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/sequencer.h"
#include "ui/shell/shell_messages.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

struct QuietView : TShellView {
    std::vector<std::string> Reports;
    void Report(const std::string& Text) override { Reports.push_back(Text); }
};

std::string Internal(const fs::path& P) {
    std::string S = P.string();
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

// The names of the regular files below a folder (.html files only: the store keeps its own
// files beside them).
std::set<std::string> HtmlFilesBelow(const fs::path& Root) {
    std::set<std::string> Names;
    std::error_code Ec;
    if (!fs::exists(Root, Ec)) return Names;
    for (auto It = fs::recursive_directory_iterator(Root, Ec); !Ec && It != fs::recursive_directory_iterator();
         It.increment(Ec))
        if (It->is_regular_file() && It->path().extension() == ".html") Names.insert(It->path().filename().string());
    return Names;
}

class CommandLayer : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }
    QuietView View;
};

TEST(DelayedStart, ValuesGiveTheirDelayAndWhatToStart) {
    struct Row {
        const char* Text;
        bool Present;
        int Seconds;
        const char* What;
        bool Browse;
    } Rows[] = {
        {"http://a.test/", false, 0, "", false},
        {"http://a.test/\r\nrunbeforewithdelay=5;/opt/x/run.sh one", true, 5, "/opt/x/run.sh one", false},
        {"http://a.test/\r\nRunBeforeWithDelay=2 ; tool.sh", true, 2, "tool.sh", false},
        {"http://a.test/\nbrowsebeforewithdelay=3;http://login.test/", true, 3, "http://login.test/", true},
        // Both: the program wins.
        {"browsebeforewithdelay=3;http://b.test/\r\nrunbeforewithdelay=1;p.sh", true, 1, "p.sh", false},
        // No ";": nothing waits.
        {"runbeforewithdelay=p.sh", true, 0, "p.sh", false},
        {"runbeforewithdelay=x;p.sh", true, 0, "p.sh", false},
        {"runbeforewithdelay=-4;p.sh", true, 0, "p.sh", false},
        {"runbeforewithdelay=99999999999;p.sh", true, 0, "p.sh", false},
        {"runbeforewithdelay=7;", true, 7, "", false},
        // Named inside another line's value only: no such line.
        {"referer=http://r.test/?runbeforewithdelay=3;x", false, 0, "", false},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Text);
        const TDelayedStart D = DelayedStartOf(R.Text);
        EXPECT_EQ(D.Present, R.Present);
        EXPECT_EQ(D.Seconds, R.Seconds);
        EXPECT_EQ(D.What, R.What);
        EXPECT_EQ(D.Browse, R.Browse);
    }
}

TEST_F(CommandLayer, NumberedCommandsReachTheirTargetsOnly) {
    TProgramShell S(View);
    S.LoadTree();
    TProjectCommands& C = S.Commands();
    std::vector<std::string> Calls;
    C.Window.ShowProgram = [&](bool Show) { Calls.push_back(Show ? "show" : "hide"); };
    C.Window.OpenTool = [&](TMainCommand Command, TQBClass*) {
        Calls.push_back("tool " + std::to_string(int(Command)));
    };
    C.Window.BrowseOffline = [&](TDClass& P) { Calls.push_back("browse " + P.Caption); };
    C.Window.OpenProperties = [&](TDClass& P) { Calls.push_back("properties " + P.Caption); };

    auto* Folder = static_cast<TDContainer*>(C.Run(TMainCommand::CreateFolder, nullptr));
    ASSERT_NE(Folder, nullptr);
    auto* P = static_cast<TDClass*>(C.Run(TMainCommand::CreateProject, Folder));
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->Caption, "New Project");
    EXPECT_EQ(P->ParentFolder, Folder);
    EXPECT_GT(P->IID, 0);

    struct Row {
        std::int64_t Command;
        std::int32_t Id;
        const char* Call;  // "" none
    } Rows[] = {
        {5, 0, "show"},  {5, 1, "hide"}, {5, 2, ""}, {5, -1, ""},
        {24, 0, "tool 24"}, {27, 0, "tool 27"}, {25, P->IID, "tool 25"},
        // An unknown command, and a project command for a project that is gone.
        {99, P->IID, ""}, {2, 987654, ""}, {10, 987654, ""},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(std::to_string(R.Command) + " " + std::to_string(R.Id));
        Calls.clear();
        C.RunPosted(R.Command, R.Id);
        EXPECT_EQ(Calls, std::vector<std::string>(*R.Call ? 1 : 0, R.Call));
    }
    // Folder commands given a project, project commands given a folder: nothing.
    C.Run(TMainCommand::DeleteFolderFirst, P);
    C.Run(TMainCommand::DeleteProject, Folder);
    EXPECT_EQ(FindProjectById(P->IID), P);
    EXPECT_TRUE(S.Tree().IndexOf(Folder).isValid());

    // The double click by "DblClkAction".
    for (const auto& [Action, Call] : std::vector<std::pair<int, std::string>>{
             {0, "browse New Project"}, {1, "properties New Project"}, {2, ""}}) {
        Calls.clear();
        S.Settings().SetInt(TSetting::DblClkAction, Action);
        C.DoubleClick(P);
        C.DoubleClick(Folder);
        EXPECT_EQ(Calls, std::vector<std::string>(Call.empty() ? 0 : 1, Call)) << Action;
    }

    // Duplicate: a full copy with its own id, beside the original.
    P->URL = "http://dup.test/\r\nlevel=2";
    TDClass* Copy = C.Duplicate(*P);
    ASSERT_NE(Copy, nullptr);
    EXPECT_NE(Copy->IID, P->IID);
    EXPECT_EQ(Copy->URL, P->URL);
    EXPECT_EQ(Copy->ParentFolder, Folder);
    EXPECT_EQ(S.SelectedObject(), Copy);
}

TEST_F(CommandLayer, FolderStartsAndStopsAskWhenTheOptionSaysSo) {
    TProgramShell S(View);
    S.LoadTree();
    TProjectCommands& C = S.Commands();
    auto* Folder = S.AddFolder(nullptr, "F");
    TDClass* P = S.NewProject(Folder, nullptr, "http://127.0.0.1:9/", "p");
    std::vector<std::string> Asked;
    bool Answer = false;
    C.Window.Confirm = [&](const std::string& Q) {
        Asked.push_back(Q);
        return Answer;
    };
    // No engine here: a start that goes ahead fails and says so.
    S.Settings().SetBool(TSetting::ConfirmFolderStart, true);
    EXPECT_EQ(C.StartNodes({Folder}, 0), 0);
    EXPECT_EQ(Asked, std::vector<std::string>{"Do you want to start all Projects in the folder?"});
    EXPECT_TRUE(View.Reports.empty());
    C.StopNodes({Folder});
    EXPECT_EQ(Asked.back(), "Do you want to stop all Projects in the folder?");
    // A project first asks nothing; restoring the map (tag 8) never asks.
    Asked.clear();
    C.StartNodes({P, Folder}, 0);
    C.StartNodes({Folder}, 8);
    EXPECT_TRUE(Asked.empty());
    Answer = true;
    C.StartNodes({Folder}, 0);
    EXPECT_EQ(Asked.size(), 1u);
    ASSERT_FALSE(View.Reports.empty());
    EXPECT_EQ(View.Reports.back(), "project \"p\" could not be started");
    S.Settings().SetBool(TSetting::ConfirmFolderStart, false);
    Asked.clear();
    C.StartNodes({Folder}, 0);
    EXPECT_TRUE(Asked.empty());
}

TEST_F(CommandLayer, BrowserProjectsStartAsPagesToSaveAndStopTheirPages) {
    TProgramShell S(View);
    S.LoadTree();
    TProjectCommands& C = S.Commands();
    TDClass* P = S.NewProject(nullptr, nullptr, "http://127.0.0.1:9/", "p");
    P->DownloadWithBrowser = true;
    std::vector<std::string> Calls;
    bool Opens = true;
    C.Window.StartBrowserDownload = [&](TDClass& Q) {
        Calls.push_back("browser " + Q.Caption + " mode " + std::to_string(int(Q.RunMode)));
        return Opens;
    };
    C.Window.CancelSavePages = [&](TDClass& Q) { Calls.push_back("cancel " + Q.Caption); };
    struct Row {
        std::int32_t Tag;
        bool Browser;  // the start goes to the browser, not to a prepared run
    } Rows[] = {{0, true}, {2, true}, {12, true}, {3, false}, {8, false}};
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Tag);
        Calls.clear();
        // No engine here: a start that is not the browser's fails.
        EXPECT_EQ(C.StartNodes({P}, R.Tag), R.Browser ? 1 : 0);
        EXPECT_EQ(Calls.size(), R.Browser ? 1u : 0u);
    }
    // A project without a page to open has not started.
    Opens = false;
    EXPECT_EQ(C.StartNodes({P}, 0), 0);
    Calls.clear();
    C.StopNodes({P});
    EXPECT_EQ(Calls, std::vector<std::string>{"cancel p"});
}

TEST_F(CommandLayer, DeleteCommandsTakeWhatTheirNumberSays) {
    TProgramShell S(View);
    S.LoadTree();
    TProjectCommands& C = S.Commands();
    auto* A = S.AddFolder(nullptr, "A");
    auto* Sub = S.AddFolder(A, "Sub");
    TDClass* P1 = S.NewProject(A, nullptr, "http://one.test/", "one");
    TDClass* P2 = S.NewProject(Sub, nullptr, "http://two.test/", "two");
    TDClass* P3 = S.NewProject(A, nullptr, "http://three.test/", "three");
    const std::int32_t Id1 = P1->IID, Id2 = P2->IID, Id3 = P3->IID;
    P1->SavedPagesCnt = 4;
    // 13: data files only, the project stays.
    C.Run(TMainCommand::DeleteDataFilesFirst, P1);
    EXPECT_EQ(FindProjectById(Id1), P1);
    EXPECT_EQ(P1->SavedPagesCnt, 0);
    // 10: the project goes; the selection moves to its next sibling.
    S.SelectObject(P1);
    C.Run(TMainCommand::DeleteProject, P1);
    EXPECT_EQ(FindProjectById(Id1), nullptr);
    EXPECT_EQ(S.SelectedObject(), P3);
    // 30: the folder with its sub-folder and projects; the tree keeps a folder "Default".
    S.SelectObject(P2);
    C.Run(TMainCommand::DeleteFolderFirst, A);
    EXPECT_EQ(FindProjectById(Id2), nullptr);
    EXPECT_EQ(FindProjectById(Id3), nullptr);
    ASSERT_EQ(S.Tree().rowCount(), 1);
    auto* Left = TProjectTreeModel::ObjectAt(S.Tree().index(0, 0));
    ASSERT_NE(Left, nullptr);
    EXPECT_EQ(Left->Caption, "Default");
    EXPECT_EQ(S.SelectedObject(), Left);
    // The objects live on until the next second, then go.
    twtest::PumpFor(1200);
}

// The Delete command on a tree of Sites{p0, p1, Inner{p3}} and Other{p2}, each project with one
// mapped file on disk: its questions, what goes, and the undo list.
TEST_F(CommandLayer, DeleteCommandAsksOnceAndTakesWhatWasAnswered) {
    const std::string Remove = "Do you want to remove";
    const std::string All = "Do you want to remove all Projects in the folder or selection";
    const std::string Files = "Do you want to remove all downloaded files ?";
    struct Row {
        const char* Name;
        std::vector<std::string> Select;
        TProjectCommands::TDeleteSource Source;
        bool ConfirmDel, ConfirmFiles;
        std::vector<bool> Answers;
        std::vector<std::string> Questions;
        bool Deleted;
        std::set<std::string> FilesLeft;
    } Rows[] = {
        {"three projects, files kept", {"p0", "p1", "p2"}, {}, true, true, {true, false},
         {All + "?", Files}, true, {"p0", "p1", "p2", "p3"}},
        {"one project, files go", {"p0"}, {}, true, true, {true, true},
         {Remove + "\r\n'p0' ?", Files}, true, {"p1", "p2", "p3"}},
        {"no to the removal", {"p0"}, {}, true, true, {false}, {Remove + "\r\n'p0' ?"}, false,
         {"p0", "p1", "p2", "p3"}},
        {"a folder with a sub-folder", {"Sites"}, {}, true, true, {true, true},
         {All + "\r\n'Sites' ?", Files}, true, {"p2"}},
        {"only the properties", {"p0"}, {true, false}, true, true, {true}, {Remove + "\r\n'p0' ?"}, true,
         {"p0", "p1", "p2", "p3"}},
        {"from the web server with a window: files asked", {"p1"}, {false, true}, true, true, {false},
         {Files}, true, {"p0", "p1", "p2", "p3"}},
        {"no questions by the options", {"p0", "p2"}, {}, false, false, {}, {}, true, {"p1", "p3"}},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        ResetEngineGlobals();
        twtest::TempDir Root;
        QuietView V;
        TProgramShell S(V);
        S.LoadTree();
        TProjectCommands& C = S.Commands();
        auto* Sites = S.AddFolder(nullptr, "Sites");
        auto* Other = S.AddFolder(nullptr, "Other");
        std::map<std::string, TQBClass*> Nodes{{"Sites", Sites}, {"Other", Other}};
        auto* Inner = S.AddFolder(Sites, "Inner");
        for (auto [Name, Folder] : std::vector<std::pair<std::string, TDContainer*>>{
                 {"p0", Sites}, {"p1", Sites}, {"p3", Inner}, {"p2", Other}}) {
            TDClass* P = S.NewProject(Folder, nullptr, "http://" + Name + ".test/", Name);
            P->Dir = FromSystemPath((Root.path() / Name).string()) + "\\";
            fs::create_directories(Root.path() / Name);
            twtest::WriteFileBytes(Root.path() / Name / "page.html", "x");
            P->GetUrlMap()->Add(FromSystemPath((Root.path() / Name / "page.html").string()) + "\t1");
            Nodes[Name] = P;
        }
        // The tree's first folder ("Default") goes, so that the tree holds only the case's.
        C.Run(TMainCommand::DeleteFolderFirst, TProjectTreeModel::ObjectAt(S.Tree().index(0, 0)));
        S.Settings().SetBool(TSetting::ConfirmDel, R.ConfirmDel);
        S.Settings().SetBool(TSetting::ConfirmDelPFiles, R.ConfirmFiles);
        std::vector<std::string> Asked;
        std::size_t Next = 0;
        C.Window.Confirm = [&](const std::string& Q) {
            Asked.push_back(Q);
            return Next < R.Answers.size() && R.Answers[Next++];
        };
        std::vector<TQBClass*> Selection;
        for (const auto& N : R.Select) Selection.push_back(Nodes[N]);
        EXPECT_EQ(C.DeleteNodes(Selection, R.Source), R.Deleted);
        ASSERT_TRUE(twtest::PumpUntil([&] { return C.DeletionsRunning() == 0; }, 30000));
        EXPECT_EQ(Asked, R.Questions);
        std::set<std::string> Left;
        for (const char* N : {"p0", "p1", "p2", "p3"})
            if (fs::exists(Root.path() / N / "page.html")) Left.insert(N);
        EXPECT_EQ(Left, R.FilesLeft);
        for (const auto& N : R.Select) EXPECT_EQ(S.Tree().IndexOf(Nodes[N]).isValid(), !R.Deleted) << N;
        if (!R.Deleted) continue;
        EXPECT_NE(S.SelectedObject(), nullptr);
        // Undo Delete brings every removed object back, a folder with all its projects.
        ASSERT_NE(C.UndoDelete(), nullptr);
        std::set<std::string> Captions;
        for (std::int64_t I = 0; TQBClass* O = S.Tree().NodeAt(I); ++I) Captions.insert(O->Caption);
        EXPECT_EQ(Captions, (std::set<std::string>{"Sites", "Other", "Inner", "p0", "p1", "p2", "p3"}));
        EXPECT_EQ(C.UndoDelete(), nullptr) << "the undo list is used up";
    }
    ResetEngineGlobals();
}

// ---- Real runs against nginx ------------------------------------------------------------------

constexpr int kPages = 40;

// Delete files on the same kind of tree: who is asked what, whose files go (each project once,
// the projects staying in the tree), and what becomes of the file tables.
TEST_F(CommandLayer, DeleteFilesAsksByItsCallerAndKeepsTheProjects) {
    const std::string Files = "Do you want to remove all downloaded files ?";
    const std::string Keep =
        "Do you want to keep the removed files information to download changed and new files later?";
    const std::set<std::string> All{"p0", "p1", "p2", "p3"};
    struct Row {
        const char* Name;
        std::vector<std::string> Select;
        TProjectCommands::TDeleteFilesSource Source;
        bool Window;
        std::vector<bool> Answers;
        std::vector<std::string> Questions;
        int Result;
        std::set<std::string> FilesLeft, TablesLeft;
    } Rows[] = {
        {"a folder and one of its projects, records kept", {"Sites", "p0"}, {}, true, {true, true},
         {Files, Keep}, 3, {"p2"}, All},
        {"records dropped", {"p2"}, {}, true, {true, false}, {Files, Keep}, 1, {"p0", "p1", "p3"},
         {"p0", "p1", "p3"}},
        {"no to the removal", {"p0"}, {}, true, {false}, {Files}, -1, All, All},
        {"the web server with a window", {"p1"}, {true, false}, true, {true}, {Files}, 1,
         {"p0", "p2", "p3"}, All},
        {"the web server, no window", {"p1", "p3"}, {true, false}, false, {}, {}, 2, {"p0", "p2"}, All},
        {"one node handed over", {"Inner"}, {false, true}, true, {}, {}, 1, {"p0", "p1", "p2"}, All},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        ResetEngineGlobals();
        twtest::TempDir Root;
        QuietView V;
        TProgramShell S(V);
        S.LoadTree();
        TProjectCommands& C = S.Commands();
        auto* Sites = S.AddFolder(nullptr, "Sites");
        auto* Other = S.AddFolder(nullptr, "Other");
        std::map<std::string, TQBClass*> Nodes{{"Sites", Sites}, {"Other", Other}};
        auto* Inner = S.AddFolder(Sites, "Inner");
        Nodes["Inner"] = Inner;
        std::map<std::string, std::int32_t> Ids;
        for (auto [Name, Folder] : std::vector<std::pair<std::string, TDContainer*>>{
                 {"p0", Sites}, {"p1", Sites}, {"p3", Inner}, {"p2", Other}}) {
            TDClass* P = S.NewProject(Folder, nullptr, "http://" + Name + ".test/", Name);
            P->Dir = FromSystemPath((Root.path() / Name).string()) + "\\";
            fs::create_directories(Root.path() / Name);
            twtest::WriteFileBytes(Root.path() / Name / "page.html", "x");
            P->GetUrlMap()->Add(FromSystemPath((Root.path() / Name / "page.html").string()) + "\t1");
            ASSERT_TRUE(OpenFilesTable(*P));
            CloseFilesTable(*P);
            Nodes[Name] = P;
            Ids[Name] = P->IID;
        }
        std::vector<std::string> Asked;
        std::size_t Next = 0;
        if (R.Window)
            C.Window.Confirm = [&](const std::string& Q) {
                Asked.push_back(Q);
                return Next < R.Answers.size() && R.Answers[Next++];
            };
        std::vector<TQBClass*> Selection;
        for (const auto& N : R.Select) Selection.push_back(Nodes[N]);
        EXPECT_EQ(C.DeleteFiles(Selection, R.Source), R.Result);
        ASSERT_TRUE(twtest::PumpUntil([&] { return C.DeletionsRunning() == 0; }, 30000));
        EXPECT_EQ(Asked, R.Questions);
        std::set<std::string> Left, Tables;
        for (const auto& [N, Id] : Ids) {
            if (fs::exists(Root.path() / N / "page.html")) Left.insert(N);
            if (fs::exists(ToSystemPath(FilesTableFileName(Id)))) Tables.insert(N);
            EXPECT_TRUE(S.Tree().IndexOf(Nodes[N]).isValid()) << N << " stays in the tree";
        }
        EXPECT_EQ(Left, R.FilesLeft);
        EXPECT_EQ(Tables, R.TablesLeft);
        // Ids start again in the next row and test: nothing of these projects may stay behind.
        for (const auto& [N, Id] : Ids) {
            DeleteFilesTable(Id);
            static_cast<TDClass*>(Nodes[N])->DeleteUrlMap();
        }
    }
    ResetEngineGlobals();
}

// Hanging up: only the external dialer's hang-up command runs, as an argument list (a value
// with shell characters stays one argument), and only when one is set.
TEST_F(CommandLayer, HangUpRunsTheOutsideCommandOnly) {
    twtest::TempDir Dir;
    const fs::path Script = Dir.path() / "hangup.sh";
    const fs::path Out = Dir.path() / "args";
    twtest::WriteFileBytes(Script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                       Out.string() + ".tmp\"\nmv \"" + Out.string() + ".tmp\" \"" + Out.string() +
                                       "\"\n");
    fs::permissions(Script, fs::perms::owner_all);
    const struct {
        const char* Name;
        int Connect;
        std::string Command;
        bool Runs;
        std::string Args;
    } Rows[] = {
        {"outside dialer", 2, Script.string() + " /delay=3 line1 \"a;b $(id)\"", true, "line1\na;b $(id)\n"},
        {"no command", 2, "", false, ""},
        {"internal dialer", 1, Script.string() + " x", false, ""},
        {"no dialling", 0, Script.string() + " x", false, ""},
    };
    TProgramShell S(View);
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        fs::remove(Out);
        UpdateOptions([&](ProgramOptions& O) {
            O.AConnect = R.Connect;
            O.AEHangup = R.Command;
        });
        EXPECT_EQ(S.Commands().HangUpModems(), R.Runs);
        if (R.Runs) {
            ASSERT_TRUE(twtest::PumpUntil([&] { return fs::exists(Out); }, 10000));
            EXPECT_EQ(twtest::ReadFileBytes(Out), R.Args);
        }
    }
    UpdateOptions([](ProgramOptions& O) {
        O.AConnect = 0;
        O.AEHangup.clear();
    });
    EXPECT_FALSE(fs::exists(Out)) << "nothing ran for the rows that run nothing";
}

// The sequencer's starts: a delayed start shows its page and waits for its timer; a start that
// fails (no engine here) lets the sequence go on with the next entry instead of waiting for a
// run that never began, and a round in which every start failed suspends the sequencer.
TEST_F(CommandLayer, SequencerStartsWaitForTheirDelayAndGoOnPastFailures) {
    TProgramShell S(View);
    S.LoadTree();
    std::vector<std::string> Shown;
    S.Commands().Window.BrowseUrl = [&](const std::string& Url) { Shown.push_back(Url); };
    TDClass* Fails = S.NewProject(nullptr, nullptr, "http://127.0.0.1:9/", "fails");
    TDClass* Delayed = S.NewProject(nullptr, nullptr, "http://127.0.0.1:9/\r\nbrowsebeforewithdelay=3600;http://first.test/",
                                    "delayed");
    TDClass* AlsoFails = S.NewProject(nullptr, nullptr, "http://127.0.0.1:9/", "also fails");
    ASSERT_TRUE(Fails && Delayed && AlsoFails);
    TSequencer& Q = S.Sequencer();
    const auto Pump = [] {
        for (int I = 0; I < 20; ++I) QCoreApplication::sendPostedEvents();
    };
    const auto Heads = [&] {
        std::vector<std::int32_t> Ids;
        for (const TSequenceEntry& E : Q.Items) Ids.push_back(E.IID);
        return Ids;
    };

    // Failed, then delayed: the page is shown, the run waits for its timer at the head.
    Q.Loop = true;
    Q.AddProject(Fails->IID, "fails", true);
    Q.AddProject(Delayed->IID, "delayed", true);
    Q.SetSuspend(false);
    Pump();
    EXPECT_EQ(Shown, std::vector<std::string>{"http://first.test/"});
    EXPECT_EQ(S.Commands().DelayedStartsPending(), 1);
    EXPECT_EQ(Heads(), (std::vector<std::int32_t>{Delayed->IID, Fails->IID}));
    EXPECT_FALSE(Q.Suspended());
    Q.SetSuspend(true);
    Q.DeleteAll();

    // Two entries that both fail, looping: one round, then the sequencer stops itself.
    View.Reports.clear();
    Q.AddProject(Fails->IID, "fails", true);
    Q.AddProject(AlsoFails->IID, "also fails", true);
    Q.SetSuspend(false);
    Pump();
    EXPECT_TRUE(Q.Suspended());
    ASSERT_FALSE(View.Reports.empty());
    EXPECT_EQ(View.Reports.back(), "the sequencer stopped: none of its projects could be started");
    EXPECT_EQ(std::count(View.Reports.begin(), View.Reports.end(), "project \"fails\" could not be started"), 1);
    Q.DeleteAll();
}

class CommandLayerRuns : public CommandLayer {
protected:
    static void SetUpTestSuite() {
        Nginx = new twtest::NginxServer();
        std::string Index = "<html><body>";
        for (int I = 0; I < kPages; ++I) {
            const std::string Name = "p" + std::to_string(I) + ".html";
            Index += "<a href=\"" + Name + "\">" + Name + "</a>\n";
            twtest::WriteFileBytes(Nginx->Root() / Name, "<html><body>page " + std::to_string(I) + "</body></html>");
        }
        twtest::WriteFileBytes(Nginx->Root() / "index.html", Index + "</body></html>");
        ASSERT_TRUE(Nginx->Start()) << "nginx is needed (scripts/deps)";
    }
    static void TearDownTestSuite() {
        delete Nginx;
        Nginx = nullptr;
    }
    static twtest::NginxServer* Nginx;

    TDClass* MakeProject(TProgramShell& S, const std::string& Name, const std::string& Extra = "") {
        TDClass* P = S.NewProject(nullptr, nullptr, Nginx->Url("/index.html") + Extra, Name);
        P->Dir = Internal(Downloads.path() / Name) + "\\";
        P->DownloadDir.clear();
        P->Lev = 2;
        return P;
    }
    fs::path FolderOf(const std::string& Name) const { return Downloads.path() / Name; }
    // The shell with its engine and tree; no pause between requests, so that the runs end as
    // soon as nginx has answered.
    static void StartEngine(TProgramShell& S) {
        S.LoadOptions();
        UpdateOptions([](ProgramOptions& O) { O.NPause = 0; });
        S.StartEngine();
        S.LoadTree();
    }
    static bool RunEnded(TProgramShell& S, TDClass& P) {
        return !P.Running.load() && P.QueuedCount.load() == 0 && S.EngineIdle();
    }
    twtest::TempDir Downloads;
};
twtest::NginxServer* CommandLayerRuns::Nginx = nullptr;

TEST_F(CommandLayerRuns, TheCommandTableDrivesRealRuns) {
    TProgramShell S(View);
    StartEngine(S);
    TProjectCommands& C = S.Commands();
    TQueueManager& M = *S.Manager();

    // Start, posted as automation and the scheduler do: every page arrives.
    TDClass* A = MakeProject(S, "a");
    ASSERT_TRUE(PostProjectCommand(TMainCommand::Start, A->IID));
    ASSERT_TRUE(twtest::PumpUntil([&] { return HtmlFilesBelow(FolderOf("a")).size() == kPages + 1; }, 60000))
        << HtmlFilesBelow(FolderOf("a")).size();
    ASSERT_TRUE(twtest::PumpUntil([&] { return RunEnded(S, *A); }, 30000));

    // Stop right after the start: the queue goes, the rest of the site does not arrive.
    TDClass* B = MakeProject(S, "b");
    C.Run(TMainCommand::Start, B);
    ASSERT_NE(B->Queue, nullptr);
    C.Run(TMainCommand::Stop, B);
    ASSERT_TRUE(twtest::PumpUntil([&] { return RunEnded(S, *B); }, 30000));
    EXPECT_EQ(B->Queue, nullptr);
    EXPECT_LT(HtmlFilesBelow(FolderOf("b")).size(), std::size_t(kPages));

    // Pause right after the start: the page being fetched arrives, its links wait.
    TDClass* P = MakeProject(S, "p");
    C.Run(TMainCommand::Start, P);
    ASSERT_TRUE(C.SetPaused(*P, true));
    EXPECT_TRUE(C.IsPaused(*P));
    ASSERT_TRUE(twtest::PumpUntil([&] { return P->QueuedCount.load() >= kPages; }, 30000));
    twtest::PumpFor(500);
    EXPECT_LE(HtmlFilesBelow(FolderOf("p")).size(), 1u);
    // A scheduled start while every download is paused and the project has its queue: refused.
    M.SetPaused(true);
    const TDateTime Started = P->LastStart;
    ASSERT_TRUE(PostProjectCommand(TMainCommand::StartBySchedule, P->IID));
    twtest::PumpFor(100);
    EXPECT_EQ(P->LastStart, Started);
    M.SetPaused(false);
    // Resume: the rest arrives.
    ASSERT_TRUE(C.SetPaused(*P, false));
    ASSERT_TRUE(twtest::PumpUntil([&] { return HtmlFilesBelow(FolderOf("p")).size() == kPages + 1; }, 60000));
    ASSERT_TRUE(twtest::PumpUntil([&] { return RunEnded(S, *P); }, 30000));
    EXPECT_FALSE(C.SetPaused(*P, true)) << "a project without a queue has nothing to pause";

    // A delayed start: the program runs at once, the download a second later, in the
    // project's own mode although Restart (tag 2) was clicked.
    twtest::TempDir Work;
    const fs::path Script = Work.path() / "mark.sh";
    twtest::WriteFileBytes(Script, "#!/bin/sh\necho ran > \"$1\"\n");
    ASSERT_EQ(chmod(Script.c_str(), 0700), 0);
    const fs::path Marker = Work.path() / "marker";
    TDClass* D = MakeProject(S, "d", "\r\nrunbeforewithdelay=1;" + Script.string() + " " + Marker.string());
    EXPECT_EQ(C.StartNodes({D}, 2), 1);
    EXPECT_EQ(C.DelayedStartsPending(), 1);
    EXPECT_EQ(D->Queue, nullptr);
    EXPECT_FALSE(S.EngineIdle()) << "a start waiting for its delay keeps the engine busy";
    ASSERT_TRUE(twtest::PumpUntil([&] { return fs::exists(Marker); }, 10000));
    ASSERT_TRUE(twtest::PumpUntil([&] { return HtmlFilesBelow(FolderOf("d")).size() == kPages + 1; }, 60000));
    EXPECT_EQ(C.DelayedStartsPending(), 0);
    EXPECT_EQ(D->LastFMGroup, D->FMGroup);
    ASSERT_TRUE(twtest::PumpUntil([&] { return RunEnded(S, *D); }, 30000));

    // A run that deletes its old files first: the new run's files are never among them.
    A->URL += "\r\nadditional=deletefilesbeforedownload";
    C.Run(TMainCommand::Start, A);
    ASSERT_TRUE(twtest::PumpUntil([&] { return C.DeletionsRunning() == 0 && RunEnded(S, *A); }, 60000));
    EXPECT_EQ(HtmlFilesBelow(FolderOf("a")).size(), std::size_t(kPages + 1));

    // Delete the project and its files (12): the files go on a worker, the project at once.
    const std::int32_t IdB = B->IID;
    C.Run(TMainCommand::DeleteProjectAndFiles, D);
    C.Run(TMainCommand::DeleteProject, B);
    EXPECT_EQ(FindProjectById(IdB), nullptr);
    ASSERT_TRUE(twtest::PumpUntil([&] { return C.DeletionsRunning() == 0; }, 30000));
    EXPECT_TRUE(HtmlFilesBelow(FolderOf("d")).empty());
    EXPECT_EQ(HtmlFilesBelow(FolderOf("a")).size(), std::size_t(kPages + 1));

    S.StopAll();
    S.ShutDownEngine();
}

TEST_F(CommandLayerRuns, ThePageOfSavePageGoesToTheBrowserWithTheRun) {
    TProgramShell S(View);
    StartEngine(S);
    std::vector<std::string> Pages;
    S.Commands().Window.SavePage = [&](TDClass& P, const std::string& Url) { Pages.push_back(P.Caption + " " + Url); };
    TDClass* A = MakeProject(S, "s", "\r\nsavepage= http://page.test/p.html ");
    S.Commands().Run(TMainCommand::Start, A);
    EXPECT_EQ(Pages, std::vector<std::string>{"s http://page.test/p.html"});
    ASSERT_TRUE(twtest::PumpUntil([&] { return RunEnded(S, *A); }, 30000));
}

TEST_F(CommandLayerRuns, AddedLinksAreQueuedAndTheirWaitersReleased) {
    TProgramShell S(View);
    StartEngine(S);
    TProjectCommands& C = S.Commands();
    TDClass* P = MakeProject(S, "links");
    P->Lev = 0;
    // Nothing selected: nothing added, and the waiter is released at once.
    S.SelectObject(nullptr);
    auto Waiter = std::make_shared<Event>(true);
    EXPECT_FALSE(C.AddLinkToSelected(Nginx->Url("/p1.html"), Waiter));
    EXPECT_TRUE(Waiter->WaitFor(0));

    S.SelectObject(P);
    struct Row {
        std::string Text;
        bool Wait;
        const char* File;     // arrives
        bool SingleUrlLine;   // the project keeps it as a starting URL
    } Rows[] = {
        {Nginx->Url("/p1.html"), false, "p1.html", true},
        {"  " + Nginx->Url("/p2.html") + "\r\nreferer=" + Nginx->Url("/index.html"), true, "p2.html", true},
        // A picture fetched for a waiting page is no starting URL.
        {Nginx->Url("/logo.png"), true, "logo.png", false},
    };
    twtest::WriteFileBytes(Nginx->Root() / "logo.png", "png");
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Text);
        auto Done = R.Wait ? std::make_shared<Event>(true) : nullptr;
        EXPECT_TRUE(C.AddLink(*P, R.Text, Done));
        std::error_code Ec;
        auto Arrived = [&] {
            for (auto It = fs::recursive_directory_iterator(FolderOf("links"), Ec);
                 !Ec && It != fs::recursive_directory_iterator(); It.increment(Ec))
                if (It->path().filename() == R.File) return true;
            return false;
        };
        ASSERT_TRUE(twtest::PumpUntil(Arrived, 30000));
        if (Done) ASSERT_TRUE(twtest::PumpUntil([&] { return Done->WaitFor(0); }, 30000));
        const std::string Url = R.Text.substr(R.Text.find_first_not_of(' '));
        const std::string Line = "SingleURL=" + Url.substr(0, Url.find_first_of("\r\n"));
        EXPECT_EQ(P->URL.find(Line) != std::string::npos, R.SingleUrlLine) << P->URL;
    }
    // The same link again: one line only.
    C.AddLink(*P, Nginx->Url("/p1.html"));
    const std::string Line = "SingleURL=" + Nginx->Url("/p1.html");
    EXPECT_EQ(P->URL.find(Line), P->URL.rfind(Line));
    // With added links checked, one the project's filters refuse is neither written nor queued,
    // and its waiter is released.
    const std::string Refused = Nginx->Url("/refused.html");
    P->SkipURLs.Add(Refused);
    FreeFilterLists(*P);
    C.CheckAddedLinks = true;
    auto RefusedWaiter = std::make_shared<Event>(true);
    EXPECT_FALSE(C.AddLink(*P, Refused, RefusedWaiter));
    EXPECT_TRUE(RefusedWaiter->WaitFor(0));
    EXPECT_EQ(P->URL.find("SingleURL=" + Refused), std::string::npos) << P->URL;
    C.CheckAddedLinks = false;
    ASSERT_TRUE(twtest::PumpUntil([&] { return RunEnded(S, *P); }, 30000));
    S.StopAll();
    S.ShutDownEngine();
}

}  // namespace
