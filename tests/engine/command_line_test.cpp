// The command line of the running program: switches, project selection, new projects from
// parameter lists, close-when-done and the project list file with its backup copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "engine/command_line.h"
#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "net/http_client_settings.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/overflow_dirs.h"
#include "store/project.h"
#include "support/test_support.h"

using namespace tw;

namespace {

// Stands in for the program around TCommandLine and records what is asked of it. Calls keeps the
// order of the actions, and SelectObject is remembered so that SelectedObject can answer with it.
// The project pointers are not owned; they last as long as the folders that hold the projects.
struct RecordingHost : TCommandLineHost {
    std::vector<std::string> Calls;
    std::vector<TDClass*> StartedProjects;
    TQBClass* Selected = nullptr;
    bool Paused = false;
    // A count instead of a flag, so a test can tell one call from several.
    int OneParser = 0;
    void StartProject(TDClass& P) override {
        StartedProjects.push_back(&P);
        Calls.push_back("start " + P.Caption);
    }
    void SelectObject(TQBClass* O) override { Selected = O; }
    TQBClass* SelectedObject() override { return Selected; }
    void SetPaused(bool P) override { Paused = P; }
    void SetOneParser() override { ++OneParser; }
    void StopSequencer() override { Calls.push_back("stop sequencer"); }
    void RunCompletionActions(TDClass& P) override { Calls.push_back("actions " + P.Caption); }
    void BrowseSelected() override { Calls.push_back("browse"); }
    void Report(const std::string& T) override { Calls.push_back("report " + T); }
};

// The switches write into process-wide state as well as into Cmd.Flags. The engine globals and
// options are therefore reset both before and after a test, so the outcome does not depend on the
// order in which tests run.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        DefaultOptions();
    }
    void TearDown() override {
        ResetEngineGlobals();
        DefaultOptions();
        // These two settings are put back by name because /skipovrcache and /useshutdown change
        // them in FlagSwitches.
        SetSkipOverflowCache(false);
        ClientSettings().GracefulShutdown = false;
    }
    // A top-level folder with projects captioned as given.
    TDContainer* AddFolder(const std::string& Caption, const std::vector<std::string>& Projects) {
        auto F = std::make_unique<TDContainer>();
        F->Caption = Caption;
        for (const auto& C : Projects) {
            auto P = std::make_unique<TDClass>();
            P->Caption = C;
            // The number lets a test pick the project with /iid=, independent of its place in the
            // folder.
            P->IID = TakeNextIID();
            F->AddChild(std::move(P));
        }
        // The plain pointer is taken before the move empties F; afterwards RootFolders owns the
        // folder.
        TDContainer* Raw = F.get();
        RootFolders().push_back(std::move(F));
        return Raw;
    }
    RecordingHost Host;
    // Declared after Host because members are built in order of declaration and this one is
    // constructed from Host.
    TCommandLine Cmd{Host};
};

// The size of the number chooses its unit: below 1024 it counts megabytes, below 1048576
// kilobytes, and from there on bytes. So "100" gives 100 * 1048576 = 104857600 and "2000" gives
// 2000 * 1024 = 2048000. The rows 1023, 1024, 1048575 and 1048576 sit on both sides of the two
// limits. Text that is no number, and empty text, gives 0.
TEST_F(CommandLine, LogSizeLimits) {
    struct Row {
        const char* Text;
        std::int64_t Bytes;
    } Rows[] = {
        {"100", 104857600},   {"2000", 2000 * 1024}, {"5000000", 5000000}, {"abc", 0},
        {"0", 0},             {"1023", 1023ll << 20}, {"1024", 1024 * 1024}, {"1048575", 1048575ll * 1024},
        {"1048576", 1048576}, {"", 0},
    };
    for (const auto& R : Rows) EXPECT_EQ(LogSizeLimitFromText(R.Text), R.Bytes) << R.Text;
    Cmd.HandleArg("/maxlogsize=100");
    EXPECT_EQ(Cmd.Flags.MaxLogSize, 104857600);
}

TEST_F(CommandLine, SwitchesIgnoreCaseAndMatchWhole) {
    EXPECT_EQ(Cmd.HandleArg("/CLOSE"), TArgKind::Switch);
    EXPECT_TRUE(Cmd.Flags.CloseWhenDone);
    EXPECT_TRUE(Cmd.Flags.CountdownOnClose);
    // A fresh object, because Cmd already carries the flags set by /CLOSE and would hide a wrong
    // match.
    TCommandLine Other(Host);
    // One further character: no switch, and the selection finds nothing.
    EXPECT_EQ(Other.HandleArg("/closex"), TArgKind::NothingSelected);
    EXPECT_FALSE(Other.Flags.CloseWhenDone);
    Other.HandleArg("/closenocountdown");
    // Both forms set CloseWhenDone; they differ in the countdown, which plain /close turns on.
    EXPECT_TRUE(Other.Flags.CloseWhenDone);
    EXPECT_FALSE(Other.Flags.CountdownOnClose);
    EXPECT_EQ(Cmd.HandleArg(""), TArgKind::Empty);
}

TEST_F(CommandLine, FlagSwitches) {
    const char* Args[] = {"/donotshow", "/nomap", "/skipdescr", "/nourls", "/nodb",
                          "/skipovrcache", "/useshutdown", "/1parser", "/suspend",
                          "/log=/tmp/tw-h32-log/sub/x.log", "/logfilter=101", "/hwnd=77",
                          "/logdisconnects"};
    // The switches are given to one object in turn, so the checks below also show that none undoes
    // an earlier one.
    for (const char* A : Args) EXPECT_EQ(Cmd.HandleArg(A), TArgKind::Switch) << A;
    EXPECT_TRUE(Cmd.Flags.NeverShow);
    EXPECT_TRUE(Engine().NoMap);
    EXPECT_TRUE(Engine().SkipDescr);
    EXPECT_TRUE(Engine().NoUrls);
    EXPECT_TRUE(Engine().NoDatabase);
    EXPECT_TRUE(SkipOverflowCache());
    EXPECT_TRUE(ClientSettings().GracefulShutdown);
    // One call for one /1parser: the switch goes to the host and is not repeated by the switches
    // that follow it.
    EXPECT_EQ(Host.OneParser, 1);
    EXPECT_TRUE(Host.Paused);
    EXPECT_EQ(Cmd.Flags.LogFile, "/tmp/tw-h32-log/sub/x.log");
    // Handling /log= creates the folders above the log file, so the folder is there before a line
    // has been logged. It is removed again right after this check.
    EXPECT_TRUE(std::filesystem::is_directory("/tmp/tw-h32-log/sub"));
    std::filesystem::remove_all("/tmp/tw-h32-log");
    // The filter text is padded with spaces to 32 characters: three given digits and 29 blanks.
    EXPECT_EQ(Cmd.Flags.LogFilter, "101" + std::string(29, ' '));
    EXPECT_EQ(Cmd.Flags.NotifyWindow, 77);
    EXPECT_TRUE(Cmd.Flags.LogDisconnects);
    // A later switch overrides an earlier one: /nolog clears the file name set by /log=, and
    // /resume lifts the pause set by /suspend.
    Cmd.HandleArg("/nolog");
    EXPECT_TRUE(Cmd.Flags.LogFile.empty());
    Cmd.HandleArg("/resume");
    EXPECT_FALSE(Host.Paused);
}

// Both ends of the range are accepted, 1 and 500. A number outside it, or text that is no number,
// leaves the count at its default of 10 and is not moved to the nearest limit.
TEST_F(CommandLine, ChannelsWithinOneToFiveHundred) {
    struct Row {
        const char* Arg;
        std::int32_t Count;
    } Rows[] = {{"/channels=0", 10}, {"/channels=501", 10}, {"/channels=x", 10},
                {"/channels=1", 1},  {"/channels=500", 500}, {"/channels=7", 7}};
    for (const auto& R : Rows) {
        // Reset for each row, or the count set by an earlier row would stand in for the default
        // that a refused value must leave.
        DefaultOptions();
        Cmd.HandleArg(R.Arg);
        EXPECT_EQ(CurrentOptions()->HTTPCount, R.Count) << R.Arg;
    }
}

TEST_F(CommandLine, DownloadsDelayAndSpeed) {
    Cmd.HandleArg("/downloadsdelay=0");
    EXPECT_EQ(CurrentOptions()->NPause, 0);
    // Seconds become milliseconds: the 2 after the dash gives NPause = 2000 and the 0.5 before it
    // gives NRndPause = 500.
    Cmd.HandleArg("/downloadsdelay=0.5-2");
    EXPECT_EQ(CurrentOptions()->NPause, 2000);
    EXPECT_EQ(CurrentOptions()->NRndPause, 500);
    Cmd.HandleArg("/speed=1");
    EXPECT_EQ(CurrentOptions()->SpeedMode, 1);
    // The mode is 1 from the call before, so an unchanged 1 shows that 9 was ignored and not
    // stored as 0.
    Cmd.HandleArg("/speed=9");  // other numbers do nothing
    EXPECT_EQ(CurrentOptions()->SpeedMode, 1);
    Cmd.HandleArg("/speed=x");  // not a number counts 0
    EXPECT_EQ(CurrentOptions()->SpeedMode, 0);
}

TEST_F(CommandLine, QueueFileWithoutQueueFilesIsReported) {
    // The ending is recognised in capitals as well. The argument is classed as a queue file even
    // though no such file has been made.
    EXPECT_EQ(Cmd.HandleArg("saved.QBQ"), TArgKind::QueueFile);
    ASSERT_FALSE(Host.Calls.empty());
    // The last call recorded by the host must carry the file name, so the user can see which
    // argument was meant.
    EXPECT_NE(Host.Calls.back().find("saved.QBQ"), std::string::npos);
}

// Positions count from 0, and an argument without a folder part refers to the first folder: "3" is
// the fourth project of Sites, "docs/2" the third of Docs. Folder and project names match in any
// letter case. A position past the end, an unknown folder, a negative number or a plain unknown
// word gives a null object.
TEST_F(CommandLine, ProjectSelection) {
    TDContainer* First = AddFolder("Sites", {"a", "b", "c", "d"});
    TDContainer* Second = AddFolder("Docs", {"x", "Manual", "z"});
    struct Row {
        const char* Arg;
        TQBClass* Expected;
        // When set, Object is the folder itself and stands for its whole contents, not for one
        // project.
        bool All;
    } Rows[] = {
        {"3", First->Children[3].get(), false},
        {"docs/2", Second->Children[2].get(), false},
        {"DOCS/manual", Second->Children[1].get(), false},
        {"Docs/ALL", Second, true},
        {"docs/9", nullptr, false},
        {"nofolder/1", nullptr, false},
        {"7", nullptr, false},
        {"plain", nullptr, false},
        {"-1", nullptr, false},
    };
    for (const auto& R : Rows) {
        const TSelection S = FindSelection(R.Arg);
        EXPECT_EQ(S.Object, R.Expected) << R.Arg;
        EXPECT_EQ(S.All, R.All) << R.Arg;
    }
}

TEST_F(CommandLine, AllStartsEveryProjectAndArmsTheClose) {
    AddFolder("Sites", {"a", "b"});
    AddFolder("Docs", {"x", "y", "z"});
    // Given first, so that the wish to close is already set when the folder starts and CloseArmed
    // can follow from it.
    Cmd.HandleArg("/close");
    EXPECT_EQ(Cmd.HandleArg("docs/all"), TArgKind::FolderStarted);
    // Three and not five: the projects of Sites are left alone. Those of Docs start in their order
    // in the folder, x first and z last.
    ASSERT_EQ(Host.StartedProjects.size(), 3u);
    EXPECT_EQ(Host.StartedProjects[0]->Caption, "x");
    EXPECT_EQ(Host.StartedProjects[2]->Caption, "z");
    EXPECT_TRUE(Cmd.Flags.CloseArmed);
}

// /export= by itself stores the format in the project's options and goes straight to the
// completion actions, without a start. /loadandexport= starts the project first. Both need a later
// argument that names the project, here by its IID.
TEST_F(CommandLine, ExportWithoutDownloadRunsTheActionsAtOnce) {
    TDContainer* F = AddFolder("Sites", {"a"});
    auto* P = static_cast<TDClass*>(F->Children[0].get());
    Cmd.HandleArg("/export=zip");
    EXPECT_EQ(Cmd.HandleArg("/iid=" + std::to_string(P->IID)), TArgKind::ProjectSelected);
    EXPECT_EQ(P->AdditionalOptions, "AutoExport=zip");
    EXPECT_TRUE(Host.StartedProjects.empty());
    EXPECT_EQ(Host.Calls.back(), "actions a");

    // A second object, so that the pending /export=zip of Cmd cannot take part in this run.
    TCommandLine Load(Host);
    Load.HandleArg("/loadandexport=zip");
    Load.HandleArg("/iid=" + std::to_string(P->IID));
    // The host is shared by both command lines. The one start counted here comes from
    // /loadandexport, as the list was still empty above.
    ASSERT_EQ(Host.StartedProjects.size(), 1u);
    EXPECT_EQ(Host.StartedProjects[0], P);
}

// One argument carries the whole definition as name=value pairs split at the commas. Since no
// folder is named, the project goes into a folder "Default" that is made for it, and run=true
// starts it at once.
TEST_F(CommandLine, NewProjectWithCaptionRefererAndLevel) {
    Cmd.HandleArg("/new=url=http://example.com/a/,caption=Example,referer=http://r.example/,"
                  "level=3,run=true");
    ASSERT_EQ(RootFolders().size(), 1u);
    EXPECT_EQ(RootFolders()[0]->Caption, "Default");
    ASSERT_EQ(RootFolders()[0]->ChildCount(), 1);
    auto* P = dynamic_cast<TDClass*>(RootFolders()[0]->Children[0].get());
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->Caption, "Example");
    // The referer has no field of its own here: it becomes a further line of the URL text, after a
    // CR LF.
    EXPECT_EQ(P->URL, "http://example.com/a/\r\nReferer=http://r.example/");
    EXPECT_EQ(P->Lev, 3);
    EXPECT_GT(P->IID, 0);
    ASSERT_EQ(Host.StartedProjects.size(), 1u);
    EXPECT_EQ(Host.StartedProjects[0], P);
}

TEST_F(CommandLine, NewProjectDefaultsAndTwoUrls) {
    std::vector<TDClass*> Made =
        Cmd.CreateProjectsFromParameters({"url=http://a.example/", "url=http://b.example/"});
    // Two url parameters describe one project with two address lines, not two projects. With no
    // caption given, the first address serves as the caption.
    ASSERT_EQ(Made.size(), 1u);
    EXPECT_EQ(Made[0]->URL, "http://a.example/\r\nhttp://b.example/");
    EXPECT_EQ(Made[0]->Caption, "http://a.example/");
    EXPECT_EQ(Made[0]->Lev, 1);  // the default depth
    // Without run=true the project is created but not started.
    EXPECT_TRUE(Host.StartedProjects.empty());
    // Nothing to start from.
    EXPECT_TRUE(Cmd.CreateProjectsFromParameters({"caption=x"}).empty());
    EXPECT_TRUE(Cmd.CreateProjectsFromParameters({"list=/nonexistent/list.txt"}).empty());
}

// Unlike repeated url parameters, the lines of a list file become separate projects. The line end
// after the second address does not yield a third, empty one.
TEST_F(CommandLine, ListFileGivesOneProjectPerLineAndFolderIsMade) {
    twtest::TempDir T;
    twtest::WriteFileBytes(T.path() / "list.txt", "http://a.example/\nhttp://b.example/\n");
    std::vector<TDClass*> Made = Cmd.CreateProjectsFromParameters(
        {"list=" + (T.path() / "list.txt").string(), "folder=My Sites", "level=-2"});
    ASSERT_EQ(Made.size(), 2u);
    ASSERT_EQ(RootFolders().size(), 1u);
    EXPECT_EQ(RootFolders()[0]->Caption, "My Sites");
    EXPECT_EQ(Made[1]->URL, "http://b.example/");
    // The parent pointer must refer to the folder now held in RootFolders, to which both projects
    // were added.
    EXPECT_EQ(Made[1]->ParentFolder, RootFolders()[0].get());
    EXPECT_EQ(Made[0]->Lev, 1);  // a negative level is not used
    // The folder is found again ignoring case.
    Cmd.CreateProjectsFromParameters({"url=http://c.example/", "folder=my sites"});
    EXPECT_EQ(RootFolders().size(), 1u);
    // Two projects from the list and one from the second call, all in the one folder.
    EXPECT_EQ(RootFolders()[0]->ChildCount(), 3);
}

// A repeated /new= looks for the project it made before and starts that one again, so a command
// run on a schedule does not fill the folder with copies.
TEST_F(CommandLine, TheSameCommandAgainRunsTheSameProject) {
    const std::string Arg = "/new=url=http://example.com/,caption=Example,level=2,run=true";
    Cmd.HandleArg(Arg);
    Cmd.HandleArg(Arg);
    ASSERT_EQ(RootFolders()[0]->ChildCount(), 1);
    ASSERT_EQ(Host.StartedProjects.size(), 2u);
    // The same pointer twice: the second start concerns the existing object, not an equal copy.
    EXPECT_EQ(Host.StartedProjects[0], Host.StartedProjects[1]);
    // Another caption is another project.
    Cmd.HandleArg("/new=url=http://example.com/,caption=Other");
    EXPECT_EQ(RootFolders()[0]->ChildCount(), 2);
}

TEST_F(CommandLine, TextFileDefinitionStaysUntrusted) {
    twtest::TempDir T;
    TDClass Source;
    Source.SetDefaults();
    Source.Caption = "From file";
    // The URL text holds option lines after the address, here a program to run. The last check
    // therefore looks for the address inside the text and does not compare the whole.
    Source.URL = "http://f.example/\r\nrunbefore=/bin/true";
    twtest::WriteFileBytes(T.path() / "p.txt", Source.SaveToText());
    std::vector<TDClass*> Made =
        Cmd.CreateProjectsFromParameters({"textfile=" + (T.path() / "p.txt").string()});
    ASSERT_EQ(Made.size(), 1u);
    // Loading from a text file must leave this mark set, since the definition brings options that
    // the command line itself did not state.
    EXPECT_TRUE(Made[0]->OptionsUntrusted.load());
    EXPECT_NE(Made[0]->URL.find("http://f.example/"), std::string::npos);
}

// Lines that name a program or library are switched off by a "#" put in front, in place, so the
// number of lines and their CR LF ends stay as they were. Option names match in any letter case.
// Leading blanks are kept behind the "#", "dllfilterx" without "=" is left as it is, and a line
// that already starts with "#" does not get a second one.
TEST_F(CommandLine, RunBeforeAndAfterLinesAreDisabled) {
    TDClass P;
    P.URL = "http://a.example/\r\nRunBefore=/bin/x\r\nrunaftersuccess=/bin/y\r\nlevel=2\r\n"
            "  BrowseBeforeWithDelay=5;/bin/z\r\nDLLFilter=/tmp/f.so\r\ndllfilterx\r\n#runafter=/bin/w";
    DisableRunBeforeAfter(P);
    EXPECT_EQ(P.URL, "http://a.example/\r\n#RunBefore=/bin/x\r\n#runaftersuccess=/bin/y\r\nlevel=2\r\n"
                     "#  BrowseBeforeWithDelay=5;/bin/z\r\n#DLLFilter=/tmp/f.so\r\ndllfilterx\r\n#runafter=/bin/w");
}

// An absolute path starts with "/" just as a switch does, so the two cannot be told apart by their
// form. Before "--" an absolute path counts as a file when it exists; after "--" its .qbq ending
// is enough. Another ending, such as .txt, does not count even then.
TEST_F(CommandLine, AbsolutePathsAndTheEndOfTheSwitches) {
    twtest::TempDir Dir;
    const std::string Queue = Dir.str() + "/saved.qbq";
    twtest::WriteFileBytes(Queue, "");
    struct Row {
        std::string Arg;
        // Stands for a "--" seen earlier; IsFileArgument is told this by the caller.
        bool SwitchesEnded;
        bool File;
    } Rows[] = {
        {Queue, false, true},                                  // an existing absolute file
        {Dir.str() + "/missing.qbq", false, false},           // not there: a switch or a name
        {"saved.qbq", false, true},                            // relative: always a file
        {"/close", false, false},
        {Dir.str() + "/missing.qbq", true, true},             // after "--" it is a file
        {Dir.str() + "/saved.txt", true, false},
    };
    for (const Row& R : Rows) EXPECT_EQ(IsFileArgument(R.Arg, R.SwitchesEnded), R.File) << R.Arg;
    EXPECT_EQ(Cmd.HandleArg(Queue), TArgKind::QueueFile);
    // "--" ends the switches: "/close" is then a name, not the switch.
    EXPECT_EQ(Cmd.HandleArg("--"), TArgKind::Switch);
    // Cmd remembers the "--" from the call before, so the text that would be a switch is looked up
    // as a project name and finds nothing.
    EXPECT_EQ(Cmd.HandleArg("/close"), TArgKind::NothingSelected);
    EXPECT_FALSE(Cmd.Flags.CloseWhenDone);
    // The second "--" has no special meaning any more and is looked up as a name too.
    EXPECT_EQ(Cmd.HandleArg("--"), TArgKind::NothingSelected);
}

// The first argument of Tick says whether the program is idle, the second whether closing was
// asked for. One call stands for one second, and the fifth idle call in a row after Arm answers
// true.
TEST_F(CommandLine, CloseWhenDoneNeedsADownloadAndFiveIdleSeconds) {
    TCloseWhenDone C;
    // Ten idle ticks are twice the needed five, so the false answers come from the missing Arm and
    // not from a short count.
    for (int I = 0; I < 10; ++I) EXPECT_FALSE(C.Tick(true, true));  // never armed
    C.Arm();
    EXPECT_FALSE(C.Tick(true, true));
    EXPECT_FALSE(C.Tick(true, true));
    EXPECT_FALSE(C.Tick(false, true));  // busy again: the count starts over
    // The two idle ticks before the busy one no longer count: four more still give false, and the
    // fifth gives true.
    for (int I = 0; I < 4; ++I) EXPECT_FALSE(C.Tick(true, true));
    EXPECT_TRUE(C.Tick(true, true));
    // Answering true also disarms, so another close needs a new Arm.
    EXPECT_FALSE(C.Armed());
    // Without close-when-done the program stays.
    C.Arm();
    for (int I = 0; I < 8; ++I) EXPECT_FALSE(C.Tick(true, false));
}

// ---- The project list file ----------------------------------------------------------------------

class ProjectList : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        // The engine functions take the internal path form with a closing backslash, while Name
        // gives system paths for the checks on disk.
        Dir = FromSystemPath(T.str()) + "\\";
    }
    void TearDown() override { ResetEngineGlobals(); }
    std::string Name(const std::string& Ext) { return (T.path() / ("quelby" + Ext)).string(); }
    twtest::TempDir T;
    std::string Dir;
};

// In a short list, a "Text=" line or a type of 32767 after the first line marks the file as
// unusable. The "Text=" that spoils a list of four lines is accepted on the tenth line of a longer
// one, and a thousand bytes without a line break pass too. Two short lines with nothing else do
// not.
TEST_F(ProjectList, Plausibility) {
    struct Row {
        std::string Text;
        bool Usable;
    } Rows[] = {
        {"a\nb\n", false},
        {"Stream 1.2 File\nObjectsCount=1\n[Object]\nType=1\n", true},
        {"Stream\nx\nText=\ny\n", false},
        {"Stream\nx\nTYPE=32767\n", false},
        {"Text=\nb\nc\n", true},  // only lines after the first count
        {"S\n1\n2\n3\n4\n5\n6\n7\n8\nText=\n", true},
        {std::string(1000, 'x'), true},
    };
    for (const auto& R : Rows) {
        twtest::WriteFileBytes(Name(".dat"), R.Text);
        EXPECT_EQ(ProjectListLooksUsable(FromSystemPath(Name(".dat"))), R.Usable) << R.Text;
    }
}

TEST_F(ProjectList, DamagedListFallsBackToTheLargestCopy) {
    // 500 bytes, 8 lines, one of them "Text=".
    std::string Damaged = "Stream 1.2 File\nA\nB\nText=\nC\nD\nE\n";
    // Fills the last line up to exactly 500 bytes. The seven lines above and this one make eight,
    // and so the "Text=" still counts against the file.
    Damaged += std::string(500 - Damaged.size(), 'x');
    twtest::WriteFileBytes(Name(".dat"), Damaged);
    twtest::WriteFileBytes(Name(".bak"), "");
    twtest::WriteFileBytes(Name(".bw3"), std::string(4000, 'y'));
    twtest::WriteFileBytes(Name(".bk1"), std::string(4000, 'z'));
    // Both copies have 4000 bytes, and on equal size .bk1 is preferred to .bw3. The empty .bak is
    // no candidate.
    EXPECT_EQ(ChooseProjectListFile(Dir), FromSystemPath(Name(".bk1")));
    std::filesystem::remove(Name(".bk1"));
    EXPECT_EQ(ChooseProjectListFile(Dir), FromSystemPath(Name(".bw3")));
    std::filesystem::remove(Name(".bw3"));
    // What remains is the damaged list and an empty copy; the empty result says that there is
    // nothing to load.
    EXPECT_EQ(ChooseProjectListFile(Dir), "");
}

TEST_F(ProjectList, SaveAndLoadKeepTheTreeAndTheOldList) {
    auto F = std::make_unique<TDContainer>();
    F->Caption = "Sites";
    auto P = std::make_unique<TDClass>();
    P->SetDefaults();
    P->Caption = "Example";
    P->URL = "http://example.com/";
    P->Lev = 4;
    P->IID = 12;
    F->AddChild(std::move(P));
    RootFolders().push_back(std::move(F));
    std::string Error;
    ASSERT_TRUE(SaveProjectList(Dir, false, Error)) << Error;
    EXPECT_TRUE(std::filesystem::exists(Name(".dat")));
    // The list is first written under the temporary name; after a successful save that name must
    // be gone.
    EXPECT_FALSE(std::filesystem::exists(Name(".$$$")));
    const std::string First = twtest::ReadFileBytes(Name(".dat"));
    ASSERT_TRUE(SaveProjectList(Dir, false, Error)) << Error;
    // The second save keeps the list it replaces: .bak must match the first .dat byte for byte.
    EXPECT_EQ(twtest::ReadFileBytes(Name(".bak")), First);

    // Empties the tree in memory, so that what is compared below can have come from the file
    // alone.
    ResetEngineGlobals();
    ASSERT_TRUE(LoadProjectList(Dir));
    ASSERT_EQ(RootFolders().size(), 1u);
    EXPECT_EQ(RootFolders()[0]->Caption, "Sites");
    ASSERT_EQ(RootFolders()[0]->ChildCount(), 1);
    auto* Back = dynamic_cast<TDClass*>(RootFolders()[0]->Children[0].get());
    ASSERT_NE(Back, nullptr);
    EXPECT_EQ(Back->Caption, "Example");
    EXPECT_EQ(Back->Lev, 4);
    EXPECT_EQ(Back->URL, "http://example.com/");
}

// The save in two steps: the list put in place (on another thread) is the tree as it was when
// its temporary was written, whatever changed meanwhile; a tree that is not to be written
// leaves no temporary for the second step.
TEST_F(ProjectList, TheListPutInPlaceLaterIsTheTreeAsItWasWritten) {
    auto F = std::make_unique<TDContainer>();
    F->Caption = "Sites";
    auto P = std::make_unique<TDClass>();
    P->SetDefaults();
    P->Caption = "Before";
    // Keeps access to the project after its ownership has moved into the folder, to rename it
    // between the two steps.
    TDClass* Project = P.get();
    F->AddChild(std::move(P));
    RootFolders().push_back(std::move(F));
    bool Written = false;
    std::string Error;
    ASSERT_TRUE(WriteProjectListTemporary(Dir, false, Written, Error)) << Error;
    ASSERT_TRUE(Written);
    // The first step touches the temporary alone; the list itself does not exist until the second
    // step.
    EXPECT_FALSE(std::filesystem::exists(Name(".dat")));
    Project->Caption = "After";
    bool Placed = false;
    // The lambda writes Placed and Error through references. The join comes before they are read,
    // so the two threads do not use them at the same time.
    std::thread([&] { Placed = PutProjectListInPlace(Dir, Error); }).join();
    ASSERT_TRUE(Placed) << Error;
    EXPECT_FALSE(std::filesystem::exists(Name(".$$$")));
    const std::string List = twtest::ReadFileBytes(Name(".dat"));
    EXPECT_NE(List.find("Caption=Before"), std::string::npos);
    EXPECT_EQ(List.find("Caption=After"), std::string::npos);

    // A list that could not be read and a tree of the default folder alone: nothing to write.
    ResetEngineGlobals();
    CreateDefaultFolder();
    // The second argument says that loading had failed. Returning true with Written false means
    // "no error, nothing to do", so a caller has to look at Written before going on to the second
    // step.
    ASSERT_TRUE(WriteProjectListTemporary(Dir, true, Written, Error)) << Error;
    EXPECT_FALSE(Written);
    EXPECT_FALSE(std::filesystem::exists(Name(".$$$")));
    EXPECT_EQ(twtest::ReadFileBytes(Name(".dat")), List);
}

TEST_F(ProjectList, AMissingListIsAFirstStartNotAFailure) {
    // True with an empty tree means a first start. A caller tells it from a damaged list by the
    // return value, since the tree is empty in both cases.
    EXPECT_TRUE(LoadProjectList(Dir));
    EXPECT_TRUE(RootFolders().empty());
    // A list that is there but yields nothing is a failure.
    twtest::WriteFileBytes(Name(".dat"), "damaged");
    EXPECT_FALSE(LoadProjectList(Dir));
    EXPECT_TRUE(RootFolders().empty());
}

TEST_F(ProjectList, AFailedLoadIsNotOverwrittenByTheDefaultFolder) {
    twtest::WriteFileBytes(Name(".dat"), "damaged");
    CreateDefaultFolder();
    std::string Error;
    // True is returned although nothing is written: skipping the save is not an error, and the
    // unreadable file stays in place for a later rescue.
    EXPECT_TRUE(SaveProjectList(Dir, true, Error));
    EXPECT_EQ(twtest::ReadFileBytes(Name(".dat")), "damaged");
    // A tree with more than the default folder is written.
    auto P = std::make_unique<TDClass>();
    P->Caption = "p";
    // One project is enough to make the tree worth saving, even with the load failure still
    // reported by the second argument.
    RootFolders()[0]->AddChild(std::move(P));
    EXPECT_TRUE(SaveProjectList(Dir, true, Error));
    EXPECT_NE(twtest::ReadFileBytes(Name(".dat")), "damaged");
}

}  // namespace

// The download folder before a run: what is wrong is named with the folder; a missing folder
// is made; nothing is left behind by the check. (A folder without write permission needs
// another user than root: engine_command_line_failures runs that case as "nobody".)
TEST(DownloadFolderCheck, NamesTheFolderAndTheCause) {
    twtest::TempDir Dir;
    const std::string Base = Dir.str();
    twtest::WriteFileBytes(Dir.path() / "plain", "x");
    std::filesystem::create_directory(Dir.path() / "there");
    struct Case {
        std::string Folder;
        std::string Problem;  // empty: usable
        // Whether the folder exists after the check, be it made by the check or there before.
        bool MadeAfter;
    };
    const std::vector<Case> Cases = {
        {Base + "/there", "", true},
        {Base + "/there/", "", true},
        {Base + "/new/deeper", "", true},
        {Base + "/plain", "the download folder " + Base + "/plain is a file, not a folder", false},
        {Base + "/plain/below", "the download folder " + Base + "/plain/below cannot be used: Not a directory", false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Folder);
        // The whole message is compared. A path below a plain file fails with the system's own
        // reason, while the file itself gets a wording of its own.
        EXPECT_EQ(CheckDownloadFolder(C.Folder), C.Problem);
        EXPECT_EQ(std::filesystem::is_directory(C.Folder), C.MadeAfter);
        // An empty folder shows that a file written to try out the folder, if there was one, has
        // been removed again.
        if (C.MadeAfter) EXPECT_TRUE(std::filesystem::is_empty(C.Folder));
    }
}
