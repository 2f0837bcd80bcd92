// What a finished run does: which notice it gives, the mail it would send, the lists it writes,
// the contents page of a download folder, and the completion actions in their order, one
// project at a time, with programs started from an argument list.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_options.h"
#include "support/test_support.h"
#include "ui/monitor/completion.h"
#include "foundation/translation.h"
#include "ui/shell/ui_strings.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

// Gives a path from the file system in the program's own form. The tests append names with
// backslashes to it, and ToSystemPath turns the result back before the disk is touched.
std::string Internal(const fs::path& P) { return FromSystemPath(P.string()); }

// ---- Notices ----------------------------------------------------------------------------------

TEST(CompletionNotice, ReportMoreHoldsBackSmallRuns) {
    // The limit is strict: with More 10, ten downloads give no notice and eleven give one.
    // kReportAlways lets a run with 0 downloads through. Report values outside 1 to 3 give None
    // whatever the count is.
    struct Case {
        std::int32_t Report, More, Downloaded;
        TNoticeKind Kind;
    } Cases[] = {
        {1, 10, 10, TNoticeKind::None},        // not more than ReportMore
        {1, 10, 11, TNoticeKind::Sound},
        {2, kReportAlways, 0, TNoticeKind::Mail},  // always
        {3, kReportAlways, 5, TNoticeKind::Pager},
        {-1, kReportAlways, 5, TNoticeKind::None},
        {0, kReportAlways, 5, TNoticeKind::None},
        {4, kReportAlways, 5, TNoticeKind::None},  // not a notice kind
    };
    for (const auto& C : Cases)
        EXPECT_EQ(CompletionNoticeKind(C.Report, C.More, C.Downloaded), C.Kind)
            << C.Report << " " << C.More << " " << C.Downloaded;
}

TEST(CompletionNotice, MailServerText) {
    // Within the login the first colon splits user from password, so "ann@corp:p@ss" gives
    // "ann@corp" and "p@ss". Port 0 stands for no usable port: it is the result when the port is
    // absent, is not a number or is too large, and the host still loses the colon and what follows
    // it.
    struct Case {
        const char* Text;
        const char *User, *Password, *Host;
        std::int32_t Port;
    } Cases[] = {
        {"127.0.0.1", "", "", "127.0.0.1", 0},
        {"mail.test:2525", "", "", "mail.test", 2525},
        {"ann:pw@mail.test:587", "ann", "pw", "mail.test", 587},
        {"ann@corp:p@ss@mail.test", "ann@corp", "p@ss", "mail.test", 0},  // the last "@" splits
        {"mail.test:smtp", "", "", "mail.test", 0},                      // not a port
        {"mail.test:99999", "", "", "mail.test", 0},
    };
    for (const auto& C : Cases) {
        const TMailServer S = ParseMailServer(C.Text);
        EXPECT_EQ(S.User, C.User) << C.Text;
        EXPECT_EQ(S.Password, C.Password) << C.Text;
        EXPECT_EQ(S.Host, C.Host) << C.Text;
        EXPECT_EQ(S.Port, C.Port) << C.Text;
    }
}

TEST(CompletionNotice, MailRecipientSubjectAndWhetherItGoes) {
    TNoticeRun Run;
    Run.Caption = "Docs";
    Run.UrlText = "http://a.test/";
    Run.NewFiles = {"/d/a.htm", "/d/b.htm"};
    Run.StatisticsLines = {"Files: 2"};
    // A detailed mail goes when the run has more new files than More. Run holds two, so More 1
    // sends and More 2 does not. A line "email=" in the project's address text replaces the
    // recipient, with blanks around it cut, and an empty one stops the mail. The pager case
    // ignores that line, keeps the general recipient with a suffix added, and is sent although 2
    // files are fewer than 5.
    struct Case {
        const char* Name;
        TNoticeKind Kind;
        const char* UrlText;
        bool Stats, Detailed, Stopped;
        std::int32_t More;
        const char* Recipient;
        const char* Subject;
        bool Send;
    } Cases[] = {
        {"plain", TNoticeKind::Mail, "http://a.test/", false, false, false, kReportAlways, "me@x.test",
         "Download completion notice", true},
        {"stopped with stats", TNoticeKind::Mail, "http://a.test/", true, false, true, kReportAlways, "me@x.test",
         "Download stopped notice: Docs", true},
        {"project's own address", TNoticeKind::Mail, "http://a.test/\r\nemail= own@x.test \r\n", false, false,
         false, kReportAlways, "own@x.test", "Download completion notice", true},
        {"empty email= sends nothing", TNoticeKind::Mail, "http://a.test/\r\nemail=", false, false, false,
         kReportAlways, "", "Download completion notice", false},
        {"detailed, more new files than ReportMore", TNoticeKind::Mail, "http://a.test/", false, true, false, 1,
         "me@x.test", "Download completion notice", true},
        {"detailed, too few new files", TNoticeKind::Mail, "http://a.test/", false, true, false, 2, "me@x.test",
         "Download completion notice", false},
        {"pager", TNoticeKind::Pager, "http://a.test/\r\nemail=own@x.test", true, true, false, 5,
         "me@x.test@pager.invalid", "Download completion notice", true},
    };
    for (const auto& C : Cases) {
        TNoticeRun R = Run;
        R.UrlText = C.UrlText;
        R.Stopped = C.Stopped;
        const TMailNotice M = BuildMailNotice(C.Kind, "me@x.test", C.Stats, C.Detailed, C.More, R);
        EXPECT_EQ(M.Recipient, C.Recipient) << C.Name;
        EXPECT_EQ(M.Subject, C.Subject) << C.Name;
        EXPECT_EQ(M.Send, C.Send) << C.Name;
        EXPECT_EQ(M.Body.rfind("Project download complete: Docs\r\n\r\n", 0), 0u) << C.Name;
        // The comparison runs both ways: the block has to be present when asked for and absent
        // otherwise. A pager message leaves out the statistics and the file list even when both
        // are switched on.
        EXPECT_EQ(M.Body.find("Download statistics:\r\nFiles: 2\r\n") != std::string::npos,
                  C.Stats && C.Kind == TNoticeKind::Mail) << C.Name;
        EXPECT_EQ(M.Body.find("file:///d/a.htm\r\nfile:///d/b.htm\r\n") != std::string::npos,
                  C.Detailed && C.Kind == TNoticeKind::Mail) << C.Name;
    }
    // Without a recipient there is nothing to send to, and a sound notice is not a mail, so Send
    // is false in both.
    EXPECT_FALSE(BuildMailNotice(TNoticeKind::Mail, "", false, false, kReportAlways, Run).Send);
    EXPECT_FALSE(BuildMailNotice(TNoticeKind::Sound, "me@x.test", false, false, kReportAlways, Run).Send);
}

TEST(CompletionProgram, ArgumentListsOfProgramTexts) {
    // Blanks outside quotes separate arguments, and runs of them count as one. Quotes keep blanks
    // inside an argument, and a doubled quote within quotes stands for one quote character, so "a
    // ""b""" becomes a "b". Backslashes are ordinary characters, which keeps Windows paths whole.
    // An empty text gives an empty list, without even a program name.
    struct Case {
        const char* Text;
        std::vector<std::string> Argv;
    } Cases[] = {
        {"/usr/bin/notify-send Done", {"/usr/bin/notify-send", "Done"}},
        {"  /usr/bin/env  a   b  ", {"/usr/bin/env", "a", "b"}},
        {"\"/opt/my tools/run\" \"x y\" z", {"/opt/my tools/run", "x y", "z"}},
        {"C:\\Tools\\report.exe /q \"a \"\"b\"\"\"", {"C:\\Tools\\report.exe", "/q", "a \"b\""}},
        {"/bin/echo $(rm -rf x);`id`|cat", {"/bin/echo", "$(rm", "-rf", "x);`id`|cat"}},  // no shell reads it
        {"", {}},
    };
    for (const auto& C : Cases) EXPECT_EQ(ProgramArgv(C.Text), C.Argv) << C.Text;
}

// ---- Lists of a run's files ---------------------------------------------------------------------

class RunFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The run is taken to have started an hour ago. old.htm lies an hour before that and the
        // other files an hour after it, so coarse file times cannot move a file to the wrong side
        // of the start.
        const auto Now = fs::file_time_type::clock::now();
        Write("site\\new.htm", "<html>new</html>", Now);
        Write("site\\a,b \"q\".htm", "<html>odd name</html>", Now);
        Write("site\\moved.htm",
              std::string(kMovedStubStart) + "other/page.htm\"><TITLE>302 File moved</TITLE></HEAD></HTML>", Now);
        Write("site\\old.htm", "<html>old</html>", Now - std::chrono::hours(2));
        Write("start.ref", "", Now - std::chrono::hours(1));
        // The start is read back from a file's time, which puts it in the same TDateTime form and
        // time zone as the times it will be compared with.
        RunStart = GetFileDateTime(Internal(Dir.path() / "start.ref"));
        // gone.htm enters the map without having been written, so it stands for a file that was
        // removed after its download.
        for (const char* Name : {"site\\new.htm", "site\\a,b \"q\".htm", "site\\moved.htm", "site\\old.htm",
                                 "site\\gone.htm"})
            Map.Add(Base() + Name + "\ttext/html");
    }
    void Write(const std::string& Name, const std::string& Text, fs::file_time_type Time) {
        const fs::path P = fs::path(ToSystemPath(Base() + Name));
        fs::create_directories(P.parent_path());
        twtest::WriteFileBytes(P, Text);
        // The time is set after the text is written, because writing sets the file's time to now.
        fs::last_write_time(P, Time);
    }
    std::string Base() const { return Internal(Dir.path()) + "\\"; }
    twtest::TempDir Dir;
    TMapStringsA Map;
    TDateTime RunStart = 0;
};

TEST_F(RunFiles, LoadedListHoldsTheRunsFilesOnly) {
    const std::string Text = LoadedFilesListText(Map, RunStart, false);
    EXPECT_NE(Text.find(Base() + "site\\new.htm\r\n"), std::string::npos);
    EXPECT_NE(Text.find(Base() + "site\\moved.htm\r\n"), std::string::npos);
    EXPECT_EQ(Text.find("old.htm"), std::string::npos);   // written before the run
    EXPECT_EQ(Text.find("gone.htm"), std::string::npos);  // not on the disk
    // The last file's line break is followed by an empty line that closes the list.
    EXPECT_TRUE(Text.ends_with(".htm\r\n\r\n"));
    // No start time: no lines, the closing line alone.
    EXPECT_EQ(LoadedFilesListText(Map, 0, false), "\r\n");
}

TEST_F(RunFiles, CsvFieldsAreQuotedAndStubsNameTheirTarget) {
    const std::string Text = LoadedFilesListText(Map, RunStart, true);
    // A name with a comma and quotes is one quoted field with its quotes doubled.
    EXPECT_NE(Text.find("\"" + Base() + "site\\a,b \"\"q\"\".htm\","), std::string::npos) << Text;
    const std::size_t Moved = Text.find(Base() + "site\\moved.htm,");
    ASSERT_NE(Moved, std::string::npos);
    // Cuts out the one line of the stub, from its name to the line break, so that the target must
    // stand on the same line and at its end.
    const std::string Line = Text.substr(Moved, Text.find("\r\n", Moved) - Moved);
    EXPECT_TRUE(Line.ends_with(", Moved to other/page.htm")) << Line;

    // Python's csv module reads the same fields back.
    const fs::path Csv = Dir.path() / "loaded.csv";
    twtest::WriteFileBytes(Csv, Text);
    // The reader is opened with newline='' so that the csv module sees the CR LF line ends itself.
    // The fields are joined with "|", so a name split at its comma would show a "|" in the middle.
    const auto Read = twtest::RunProgram(
        {"/usr/bin/python3", "-c",
         "import csv,sys\n"
         "for r in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')):\n"
         "    print('|'.join(r))\n",
         Csv.string()});
    EXPECT_EQ(Read.exitCode, 0);
    EXPECT_NE(Read.out.find(Base() + "site\\a,b \"q\".htm|"), std::string::npos) << Read.out;
    EXPECT_NE(Read.out.find(Base() + "site\\moved.htm|"), std::string::npos) << Read.out;
    // The blank after the comma belongs to the last field, so it shows up again after the "|".
    EXPECT_NE(Read.out.find("| Moved to other/page.htm\n"), std::string::npos) << Read.out;

    const std::string All = MapCsvText(Map);
    EXPECT_NE(All.find(Base() + "site\\old.htm,"), std::string::npos);  // the map export has every file
    EXPECT_EQ(All.find("gone.htm"), std::string::npos);
}

TEST_F(RunFiles, ListFileIsWrittenWithItsFoldersAndAFailureIsReported) {
    const std::string Target = Base() + "lists\\deep\\loaded.txt";
    ASSERT_TRUE(WriteCompletionFile(Target, "a\r\n"));
    EXPECT_EQ(twtest::ReadFileBytes(ToSystemPath(Target)), "a\r\n");
    // A folder in the way of the file.
    fs::create_directories(ToSystemPath(Base() + "lists\\busy.txt"));
    // A folder cannot be opened for writing as a file whatever rights the user has, so this fails
    // even when the tests run as root. A write-protected folder would not stop root.
    EXPECT_FALSE(WriteCompletionFile(Base() + "lists\\busy.txt", "x"));
}

// ---- Contents page ------------------------------------------------------------------------------

TEST(ContentsPage, ValuesAreEscapedAndOnlyDownloadedKindsAreListed) {
    TContentsProject A;
    A.StartUrl = "http://a.test/";
    A.LocalPath = "/d/a.test/index.htm";
    // The caption holds both markup and the name of a macro. The markup has to come out escaped,
    // and %Description% has to stay as text: values that were put in are not searched for macros
    // again.
    A.Caption = "<script>alert(1)</script> & %Description%";
    A.Description = "desc";
    TContentsProject Macro = A;
    Macro.StartUrl = "http://b.test/{:1-3}";
    TContentsProject Mail = A;
    Mail.StartUrl = "mailto:x@y.test";
    // The template spells its macros in lower, upper and lower case, and all three must be
    // replaced. The link is made of LocalPath and not of StartUrl.
    const std::string Page = ContentsPageHtml("Tarnwell", "Projects", "<a href=\"%url%\">%CAPTION%</a> %description%",
                                              {A, Macro, Mail});
    EXPECT_EQ(Page.find("<script>"), std::string::npos);
    EXPECT_NE(Page.find("<a href=\"/d/a.test/index.htm\">&lt;script&gt;alert(1)&lt;/script&gt; &amp; "
                        "%Description%</a> desc"),
              std::string::npos)
        << Page;
    EXPECT_EQ(Page.find("b.test"), std::string::npos);
    EXPECT_EQ(Page.find("mailto"), std::string::npos);
    // The count of line ends fixes the size of the page: a second entry for one of the two
    // projects left out would raise it.
    EXPECT_EQ(std::count(Page.begin(), Page.end(), '\n'), 5) << Page;  // one entry and the ending
    EXPECT_TRUE(Page.ends_with("<ContentsFile />\r\n"));
    // When no project of a listed kind is left, the result is an empty string and not a page with
    // a heading and no entries.
    EXPECT_EQ(ContentsPageHtml("Tarnwell", "Projects", "%URL%", {Macro, Mail}), "");
}

TEST(ContentsPage, ProjectsOfTheFolderAreChosenByTheirDownloadFolder) {
    TDContainer Root, Sub;
    Root.Dir = "/d/main\\";
    Sub.Dir = "/d/other\\";
    // Builds a project with its own download folder, or with an empty one that is taken from its
    // container. The container owns the project afterwards.
    auto Add = [](TDContainer& F, const char* Caption, const char* Dir) {
        auto P = std::make_unique<TDClass>();
        P->Caption = Caption;
        P->Dir = Dir;
        P->URL = "http://x.test/";
        F.AddChild(std::move(P));
    };
    Add(Root, "inherits", "");
    Add(Root, "own", "/D/MAIN");  // same folder in other spelling
    Add(Root, "elsewhere", "/d/else\\");
    Add(Sub, "sub inherits", "");
    Add(Sub, "sub own", "/d/main\\");
    std::vector<std::string> Captions;
    // The folder compared is the project's own Dir or, if that is empty, its container's. So "sub
    // own" is chosen although it lives in Sub, while "elsewhere" is left out although it lives in
    // Root. The result follows the order of the containers and of the projects in them.
    for (const auto& P : ContentsProjectsOf({&Root, &Sub}, "/d/main\\")) Captions.push_back(P.Caption);
    EXPECT_EQ(Captions, (std::vector<std::string>{"inherits", "own", "sub own"}));
    EXPECT_TRUE(ContentsProjectsOf({&Root, &Sub}, "/d/none\\").empty());
}

// ---- The chain ----------------------------------------------------------------------------------

class ChainFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The string table belongs to the whole process, so it is filled once by whichever test
        // comes first. The balloon and error texts expected below come from it.
        if (UIStringTable().Count() == 0) LoadBuiltInUIStrings();
        RootFolders().clear();
        // The data folder, the root folders and the published options are shared by the whole
        // program. The old data folder and options are kept here for TearDown, so that one test
        // does not change the next.
        SavedDataDir = GetDataDir();
        SetDataDir(Internal(Dir.path()) + "\\data\\");
        fs::create_directories(Dir.path() / "data");
        auto F = std::make_unique<TDContainer>();
        // The raw pointer stays good after the move, because the object itself stays where it is
        // and RootFolders owns it. A and B are borrowed in the same way and dangle once a test
        // erases them from Children.
        Folder = F.get();
        RootFolders().push_back(std::move(F));
        A = Add(11, "Alpha");
        B = Add(12, "Beta");
        Options = *CurrentOptions();
    }
    void TearDown() override {
        PublishOptions(Options);
        // The maps are closed while their projects still exist and the data folder is still the
        // test's own; clearing the root folders first would leave no project to go through. The
        // cast passes over children that are not projects.
        for (const auto& F : RootFolders())
            for (const auto& C : F->Children)
                if (auto* P = dynamic_cast<TDClass*>(C.get())) P->CloseUrlMap();
        RootFolders().clear();
        SetDataDir(SavedDataDir);
    }
    // The number is what AfterDownloadActions is called with, so it has to be unique among the
    // projects present. A folder of its own below the temporary one keeps the projects' files
    // apart.
    TDClass* Add(std::int32_t IID, const char* Caption) {
        auto P = std::make_unique<TDClass>();
        P->IID = IID;
        P->Caption = Caption;
        P->URL = "http://" + std::string(Caption) + ".test/";
        P->Dir = Internal(Dir.path()) + "\\" + Caption + "\\";
        return static_cast<TDClass*>(Folder->AddChild(std::move(P)));
    }
    // A host that records what the chain asked for.
    TCompletionChain::THost Host() {
        // The callbacks write to the fixture's Log in the order the chain makes its calls, so
        // comparing Log checks the order too. The balloon and the program report success by
        // returning true. Callbacks not set here stay empty until a test sets them.
        TCompletionChain::THost H;
        H.ErrorLine = [this](const std::string& T) { Log.push_back("error: " + T); };
        H.Beep = [this] { Log.push_back("beep"); };
        H.PlaySound = [this](const std::string& F) { Log.push_back("sound " + F); };
        H.ShowBalloon = [this](const std::string& Title, const std::string& Text) {
            Log.push_back("balloon " + Title + "|" + Text);
            return true;
        };
        H.RunProgram = [this](const std::string& P) {
            Log.push_back("run " + P);
            return true;
        };
        H.AutoExport = [this](TDClass& P) { Log.push_back("export " + P.Caption); };
        H.DeleteProject = [this](TDClass& P) { Log.push_back("delete " + P.Caption); };
        H.Browse = [this](const std::string&) { Log.push_back("browse"); };
        return H;
    }
    twtest::TempDir Dir;
    TDContainer* Folder = nullptr;
    TDClass *A = nullptr, *B = nullptr;
    ProgramOptions Options;
    std::string SavedDataDir;
    std::vector<std::string> Log;
};

TEST_F(ChainFixture, SoundFileThatIsMissingBeeps) {
    const fs::path Wav = Dir.path() / "done.wav";
    twtest::WriteFileBytes(Wav, "RIFF");
    // Report kind 1 is the sound notice. An existing file is played; a missing one and an empty
    // name both fall back to the beep.
    struct Case {
        std::string ReportString;
        std::string Heard;
    } Cases[] = {
        {Wav.string(), "sound " + Wav.string()},
        {(Dir.path() / "missing.wav").string(), "beep"},
        {"", "beep"},
    };
    for (const auto& C : Cases) {
        ProgramOptions O = Options;
        O.CompletionReport = 1;
        O.ReportString = C.ReportString;
        PublishOptions(O);
        Log.clear();
        TCompletionChain::THost H = Host();
        // RunEnded hands the project's completion actions to PostActions. Doing nothing here holds
        // them back, so neither a balloon nor a program start mixes with the sound in Log.
        H.PostActions = [](std::int32_t) {};
        TCompletionChain Chain(H);
        Chain.RunEnded(*A);
        // Asserted before front() is read, which an empty Log does not allow.
        ASSERT_FALSE(Log.empty()) << C.ReportString;
        EXPECT_EQ(Log.front(), C.Heard);
    }
}

TEST_F(ChainFixture, ProgramsAfterTheRunFollowTheOutcomeAndTrust) {
    A->RunAfter = "/bin/always";
    A->RunAfterSuccess = "/bin/good";
    A->RunAfterFailure = "/bin/bad";
    // SSav decides the outcome: 3 saved files count as success and 0 as failure. RunAfter comes
    // first in both cases, followed by the program for the outcome. Untrusted options run neither,
    // and give one error line for each of the two programs that would have run.
    struct Case {
        std::int32_t Saved;
        bool Trusted;
        std::vector<std::string> Ran;
    } Cases[] = {
        {3, true, {"run /bin/always", "run /bin/good"}},
        {0, true, {"run /bin/always", "run /bin/bad"}},
        {3, false, {}},
    };
    for (const auto& C : Cases) {
        A->SSav = C.Saved;
        SetProjectOptionsTrusted(*A, C.Trusted);
        Log.clear();
        TCompletionChain Chain(Host());
        Chain.AfterDownloadActions(A->IID);
        std::vector<std::string> Ran, Errors;
        for (const auto& L : Log) {
            if (L.rfind("run ", 0) == 0) Ran.push_back(L);
            if (L.rfind("error: ", 0) == 0) Errors.push_back(L);
        }
        EXPECT_EQ(Ran, C.Ran) << C.Saved << C.Trusted;
        EXPECT_EQ(Errors.size(), C.Trusted ? 0u : 2u);  // an untrusted program is reported, not run
    }
    // The last case leaves the project's options untrusted, so the mark is put back before the
    // fixture is taken down.
    SetProjectOptionsTrusted(*A, true);
}

TEST_F(ChainFixture, ProgramGetsItsArgumentsIntactAndAFailedStartIsReported) {
    const std::string Out = Dir.path().string();
    // The first argument is quoted because of its blank. A shell would split the second at ";" and
    // replace "$(x)" in the third; started from a list, touch gets all three as they stand and
    // creates files with just these names.
    A->RunAfter = "/usr/bin/touch \"" + Out + "/with space\" " + Out + "/semi;colon " + Out + "/$(x)";
    // SSav keeps its initial value in this test and the failure program is expected to start, so
    // the run counts as one that saved nothing.
    A->RunAfterFailure = "/nonexistent/program --flag";
    TCompletionChain::THost H = Host();
    // With an empty RunProgram the chain starts the programs itself, so this test covers the real
    // start as well as its error line.
    H.RunProgram = nullptr;  // the real start
    TCompletionChain Chain(H);
    Chain.AfterDownloadActions(A->IID);
    // The program runs on its own.
    ASSERT_TRUE(twtest::PumpUntil([&] { return fs::exists(Dir.path() / "$(x)"); }));
    EXPECT_TRUE(fs::exists(Dir.path() / "with space"));
    EXPECT_TRUE(fs::exists(Dir.path() / "semi;colon"));
    EXPECT_TRUE(fs::exists(Dir.path() / "$(x)"));
    ASSERT_EQ(Log.size(), 2u) << ::testing::PrintToString(Log);
    EXPECT_EQ(Log[0], "error: Failed executing the /nonexistent/program --flag when finishing the "
                      "download of the \"Alpha\" project.");
    EXPECT_EQ(Log[1], "balloon Tarnwell|Download complete:\r\nAlpha");
}

TEST_F(ChainFixture, ActionsArrivingDuringAWindowWaitTheirTurn) {
    A->AdditionalOptions = "deleteoldfiles autoexport=/x";
    A->S200 = 1;
    A->OldFiles = std::make_unique<THashStrings>();
    B->AdditionalOptions = "autoexport=/y";
    // The callback needs the chain, but the chain takes the host in its constructor. The pointer
    // closes that circle and is set before the first call.
    TCompletionChain* Self = nullptr;
    TCompletionChain::THost H = Host();
    // The old-files window runs a loop of its own, in which the next project's message comes.
    H.RemoveOldFiles = [&](TDClass& P, const std::string&) {
        Log.push_back("old files " + P.Caption);
        // This call comes while the actions of Alpha are still on the stack. It must queue Beta
        // and return: "old files closed" follows at once in Log, and "export Beta" appears after
        // Alpha's balloon.
        Self->AfterDownloadActions(B->IID);
        Log.push_back("old files closed");
    };
    TCompletionChain Chain(H);
    Self = &Chain;
    Chain.AfterDownloadActions(A->IID);
    EXPECT_EQ(Log, (std::vector<std::string>{"old files Alpha", "old files closed", "export Alpha",
                                             "balloon Tarnwell|Download complete:\r\nAlpha", "export Beta",
                                             "balloon Tarnwell|Download complete:\r\nBeta"}));
    // The project remembered is that of the latest balloon, so Beta has replaced Alpha.
    EXPECT_EQ(Chain.BalloonProject(), B->IID);
    EXPECT_EQ(Chain.Waiting(), 0u);
}

TEST_F(ChainFixture, SiteMapWindowRunsNoLoopAndTheChainWaitsForItToClose) {
    // The value of autositemap runs to the end of the options, so the window is handed
    // "/maps;1,3,5 autoexport=/x". The autoexport inside it still counts as an option and is
    // carried out after the window closes.
    A->AdditionalOptions = "autositemap=/maps;1,3,5 autoexport=/x";
    B->AdditionalOptions = "autositemap=/other";
    // The callback returns at once and keeps Closed for later, as a window without a loop of its
    // own does. Calling Open[n] stands for the user closing that window.
    std::vector<std::function<void()>> Open;
    TCompletionChain::THost H = Host();
    H.SiteMap = [&](TDClass& P, const std::string& Value, std::function<void()> Closed) {
        Log.push_back("site map " + P.Caption + " " + Value);
        Open.push_back(std::move(Closed));
    };
    TCompletionChain Chain(H);
    Chain.AfterDownloadActions(A->IID);
    // The window is open: nothing after it has run, and the next project waits.
    EXPECT_EQ(Log, std::vector<std::string>{"site map Alpha /maps;1,3,5 autoexport=/x"});
    EXPECT_EQ(Chain.SiteMapOpen(), A->IID);
    Chain.AfterDownloadActions(B->IID);
    EXPECT_EQ(Chain.Waiting(), 1u);
    EXPECT_EQ(Log.size(), 1u);
    ASSERT_EQ(Open.size(), 1u);
    // One close does two things: it runs the remaining steps of Alpha, then takes Beta from the
    // queue, whose own window opens inside the same call. Log therefore grows from one line to
    // four.
    Open[0]();
    EXPECT_EQ(Log, (std::vector<std::string>{"site map Alpha /maps;1,3,5 autoexport=/x", "export Alpha",
                                             "balloon Tarnwell|Download complete:\r\nAlpha",
                                             "site map Beta /other"}));
    EXPECT_EQ(Chain.SiteMapOpen(), B->IID);
    // A second close of the same window changes nothing.
    Open[0]();
    // Beta's window is open at this point. A late close of Alpha's window must not be taken for
    // Beta's, or Beta's balloon would appear as a fifth line.
    EXPECT_EQ(Log.size(), 4u);
    ASSERT_EQ(Open.size(), 2u);
    Open[1]();
    EXPECT_EQ(Log.back(), "balloon Tarnwell|Download complete:\r\nBeta");
    // 0 means that no site map window is open.
    EXPECT_EQ(Chain.SiteMapOpen(), 0);
    EXPECT_EQ(Chain.Waiting(), 0u);
}

TEST_F(ChainFixture, SiteMapWindowThatClosesAtOnceOrLosesItsProject) {
    A->AdditionalOptions = "autositemap=/maps";
    TCompletionChain::THost H = Host();
    // A window that could not open reports its close at once: the steps go straight on.
    H.SiteMap = [&](TDClass&, const std::string&, std::function<void()> Closed) { Closed(); };
    {
        TCompletionChain Chain(H);
        Chain.AfterDownloadActions(A->IID);
        EXPECT_EQ(Log, std::vector<std::string>{"balloon Tarnwell|Download complete:\r\nAlpha"});
        EXPECT_EQ(Chain.SiteMapOpen(), 0);
    }
    // The project is deleted while its window is open: the rest of its steps are left out.
    Log.clear();
    std::function<void()> Close;
    H.SiteMap = [&](TDClass&, const std::string&, std::function<void()> Closed) { Close = std::move(Closed); };
    // A fresh chain is made because the host was changed after the first one had been built.
    TCompletionChain Chain(H);
    Chain.AfterDownloadActions(A->IID);
    Chain.AfterDownloadActions(B->IID);
    // Erases and destroys Alpha, the first child, while the chain still waits for its window. From
    // here on A must not be used. The close has to notice that the project is gone, drop the rest
    // of its steps and still go on to Beta.
    Folder->Children.erase(Folder->Children.begin());
    Close();
    EXPECT_EQ(Log, std::vector<std::string>{"balloon Tarnwell|Download complete:\r\nBeta"});
}

TEST_F(ChainFixture, AProjectGoneDuringAWindowIsLeftAlone) {
    A->AdditionalOptions = "deleteoldfiles";
    A->S200 = 1;
    A->OldFiles = std::make_unique<THashStrings>();
    A->BrowseAfterDownload = true;
    TCompletionChain::THost H = Host();
    H.RemoveOldFiles = [&](TDClass&, const std::string&) { Folder->Children.erase(Folder->Children.begin()); };
    TCompletionChain Chain(H);
    // The number is written out because A dangles after the call: the window's callback destroys
    // the project.
    Chain.AfterDownloadActions(11);
    EXPECT_TRUE(Log.empty());  // no balloon, no browser for a project that is gone
    // A number that no project has any more, and 0, are passed over without a line in Log.
    Chain.AfterDownloadActions(11);
    Chain.AfterDownloadActions(0);
    EXPECT_TRUE(Log.empty());
}

TEST_F(ChainFixture, BalloonAndBrowserConditions) {
    // Set prepares a fresh project for its case. Added links and a restart after a move each hold
    // the balloon back, while browsing comes in addition to it. Deleting the project's settings
    // rules out both the balloon and the browser, even with BrowseAfterDownload set.
    struct Case {
        const char* Name;
        std::function<void(TDClass&)> Set;
        bool Balloon, Browse, Deleted;
    } Cases[] = {
        {"plain", [](TDClass&) {}, true, false, false},
        {"links added", [](TDClass& P) { P.LinksAdded = true; }, false, false, false},
        {"restarted after a move", [](TDClass& P) { P.RestartedAfterMove = true; }, false, false, false},
        {"browse after", [](TDClass& P) { P.BrowseAfterDownload = true; }, true, true, false},
        {"project settings deleted",
         [](TDClass& P) {
             P.AdditionalOptions = "deleteprojectsettings";
             P.BrowseAfterDownload = true;
         },
         false, false, true},
    };
    for (const auto& C : Cases) {
        TDClass* P = Add(20, "Gamma");
        C.Set(*P);
        Log.clear();
        TCompletionChain Chain(Host());
        Chain.AfterDownloadActions(20);
        // Tests whether some line of Log starts with the given text, so the address or wording
        // that follows does not matter here.
        auto Saw = [&](const std::string& Prefix) {
            return std::any_of(Log.begin(), Log.end(), [&](const std::string& L) { return L.rfind(Prefix, 0) == 0; });
        };
        EXPECT_EQ(Saw("balloon"), C.Balloon) << C.Name;
        EXPECT_EQ(Saw("browse"), C.Browse) << C.Name;
        EXPECT_EQ(Saw("delete Gamma"), C.Deleted) << C.Name;
        // DeleteProject of the recording host just writes a line, so the project is still the last
        // child and is removed here. Otherwise the next case would add a second project numbered
        // 20.
        Folder->Children.pop_back();
    }
    // The setting turns the balloon off.
    TCompletionChain::THost H = Host();
    H.ShowTrayBalloon = [] { return false; };
    Log.clear();
    TCompletionChain Chain(H);
    Chain.AfterDownloadActions(A->IID);
    EXPECT_TRUE(Log.empty());
    // -1 means that no balloon has been shown by this chain.
    EXPECT_EQ(Chain.BalloonProject(), -1);
}

TEST_F(ChainFixture, ContentsPageAndListsAreWritten) {
    const std::string Site = Internal(Dir.path()) + "\\Alpha\\";
    fs::create_directories(ToSystemPath(Site));
    twtest::WriteFileBytes(ToSystemPath(Site + "index.htm"), "<html></html>");
    A->AddMapLine(Site + "index.htm\ttext/html");
    A->SaveUrlMap();
    // TDateTime counts in days, so 1.0 / 24 is one hour. The run started an hour before the page
    // was written, which makes the page one of the run's files.
    A->LastStart = GetFileDateTime(Site + "index.htm") - 1.0 / 24;
    A->ExportListOfLoadedFiles = Internal(Dir.path()) + "\\out\\loaded.csv";
    A->ExportMapToCsv = Internal(Dir.path()) + "\\out\\map.csv";
    // The ";" ends the file name in the option's value and is not part of it: the list is written
    // to mails.txt.
    A->AdditionalOptions = "collectemails=" + Internal(Dir.path()) + "\\out\\mails.txt;";
    A->Emails = std::make_unique<TStringList>();
    A->Emails->Add("a@x.test");
    TCompletionChain::THost H = Host();
    // The contents page is built from the projects of these containers, so without Roots the chain
    // would have none to list.
    H.Roots = [] {
        std::vector<TDContainer*> R;
        for (const auto& F : RootFolders()) R.push_back(F.get());
        return R;
    };
    H.PostActions = nullptr;  // the actions at once
    TCompletionChain Chain(H);
    Chain.RunEnded(*A);
    // The lists are finished outside RunEnded. The event loop has to run until none is pending, or
    // the files read below might not exist yet.
    ASSERT_TRUE(twtest::PumpUntil([&] { return Chain.FilesPending() == 0; }));
    EXPECT_NE(twtest::ReadFileBytes(ToSystemPath(Site + "default.htm")).find(">Alpha<"), std::string::npos);
    EXPECT_NE(twtest::ReadFileBytes(Dir.path() / "out" / "loaded.csv").find("index.htm,"), std::string::npos);
    EXPECT_NE(twtest::ReadFileBytes(Dir.path() / "out" / "map.csv").find("index.htm,"), std::string::npos);
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "out" / "mails.txt"), "a@x.test\r\n");
    // The addresses are handed over with the run's end, so the project no longer holds them and
    // the next run starts without them.
    EXPECT_FALSE(A->Emails);
    for (const auto& L : Log) EXPECT_EQ(L.rfind("error", 0), std::string::npos) << L;

    // A list that cannot be written is reported.
    fs::create_directories(Dir.path() / "out" / "busy.txt");
    A->ExportListOfLoadedFiles = Internal(Dir.path()) + "\\out\\busy.txt";
    // With no map export, the blocked list is the one file of the two that can fail, and Log is
    // cleared so that its error line comes from this second run.
    A->ExportMapToCsv.clear();
    Log.clear();
    Chain.RunEnded(*A);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Chain.FilesPending() == 0; }));
    EXPECT_NE(std::find(Log.begin(), Log.end(), "error: Cannot write to " + A->ExportListOfLoadedFiles), Log.end());
}

// The first starting page saved writes the contents page at once, once per run; other files,
// a torrent project and "SkipIndexInDD" write none; the run's end then leaves it.
TEST_F(ChainFixture, TheFirstStartingPageWritesTheContentsPage) {
    const std::string Site = Internal(Dir.path()) + "\\Alpha\\";
    const fs::path Page = ToSystemPath(Site + "default.htm");
    fs::create_directories(ToSystemPath(Site));
    // The callback reads this variable by reference, so each row changes the setting for one and
    // the same chain.
    bool Skip = false;
    TCompletionChain::THost H = Host();
    H.Roots = [] {
        std::vector<TDContainer*> R;
        for (const auto& F : RootFolders()) R.push_back(F.get());
        return R;
    };
    H.SkipIndexInDD = [&] { return Skip; };
    H.PostActions = nullptr;
    TCompletionChain Chain(H);
    const struct {
        const char* Name;
        bool Starting, Torrent, SkipIndex;
        bool Written;
    } Rows[] = {
        {"a linked page", false, false, false, false},
        {"a torrent's start", true, true, false, false},
        {"SkipIndexInDD", true, false, true, false},
        {"the starting page", true, false, false, true},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        // The page, the mark and the torrent name are reset for each row, so that a page left by
        // an earlier row is not taken for a new one.
        fs::remove(Page);
        A->ContentsPageWritten = false;
        A->TorrentProject = R.Torrent ? "x.torrent" : "";
        Skip = R.SkipIndex;
        TGetRec Rec;
        Rec.Project = A;
        Rec.StartingURL = R.Starting;
        Rec.URL = A->URL;
        Chain.FileSaved(Rec);
        EXPECT_EQ(fs::exists(Page), R.Written);
        // SkipIndexInDD sets the mark although no page is written. A linked page and a torrent's
        // start leave it clear.
        EXPECT_EQ(A->ContentsPageWritten, R.Written || R.SkipIndex);
    }
    // Written once per run: a second start of the same run writes nothing; the end leaves it
    // and clears the mark for the next run.
    fs::remove(Page);
    // The loop ended with the starting page, so the mark is still set. The page was deleted on
    // purpose: if it existed again, this second save would have written it.
    TGetRec Again;
    Again.Project = A;
    Again.StartingURL = true;
    Chain.FileSaved(Again);
    EXPECT_FALSE(fs::exists(Page));
    // The end of a run writes the page when the mark is clear. Here the mark is set, so the
    // deleted page stays away, and clearing the mark allows a page in the next run.
    Chain.RunEnded(*A);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Chain.FilesPending() == 0; }));
    EXPECT_FALSE(fs::exists(Page));
    EXPECT_FALSE(A->ContentsPageWritten);
    for (const auto& L : Log) EXPECT_EQ(L.rfind("error", 0), std::string::npos) << L;
}

TEST_F(ChainFixture, TheFirstStartingPageSavedAsHtmlAsksForTheScreenshot) {
    TCompletionChain::THost H = Host();
    std::vector<std::string> Shots;
    H.FirstPageSaved = [&](TDClass& P) { Shots.push_back(P.Caption); };
    TCompletionChain Chain(H);
    // Three things are needed together: a starting address, an HTML type and no torrent. The type
    // may carry parameters, as in "text/html; charset=utf-8", so comparing the whole text with
    // "text/html" would not do.
    const struct {
        const char* Name;
        bool Starting;
        const char* Mime;
        const char* Torrent;
        bool Asked;
    } Rows[] = {
        {"a linked page", false, "text/html", "", false},
        {"a starting image", true, "image/png", "", false},
        {"a torrent's start", true, "text/html", "x.torrent", false},
        {"the starting page", true, "text/html; charset=utf-8", "", true},
    };
    for (const auto& R : Rows) {
        Shots.clear();
        // Clearing the mark makes each row the first save of a new run; with it left set, a later
        // row could not ask for a shot.
        A->ContentsPageWritten = false;
        A->TorrentProject = R.Torrent;
        TGetRec Rec;
        Rec.Project = A;
        Rec.StartingURL = R.Starting;
        Rec.MIMEType = R.Mime;
        Chain.FileSaved(Rec);
        EXPECT_EQ(Shots, R.Asked ? std::vector<std::string>{"Alpha"} : std::vector<std::string>{}) << R.Name;
    }
    // Once per run: the run's second starting page asks for nothing.
    Shots.clear();
    // Relies on the mark left by the last row, which was the one that asked. Clearing
    // ContentsPageWritten before this point would make the check fail.
    TGetRec Second;
    Second.Project = A;
    Second.StartingURL = true;
    Second.MIMEType = "text/html";
    Chain.FileSaved(Second);
    EXPECT_TRUE(Shots.empty());
}

TEST_F(ChainFixture, DetailedMailListsTheRunsNewFiles) {
    const std::string Site = Internal(Dir.path()) + "\\Alpha\\";
    fs::create_directories(ToSystemPath(Site));
    twtest::WriteFileBytes(ToSystemPath(Site + "new.htm"), "<html></html>");
    twtest::WriteFileBytes(ToSystemPath(Site + "old.htm"), "<html></html>");
    // The times frame the start of the run: old.htm is two hours old, LastStart is set one hour
    // before new.htm, and the other two files are new. stub.htm is new as well, so what keeps it
    // off the list is its content, the start of a moved page.
    fs::last_write_time(ToSystemPath(Site + "old.htm"), fs::file_time_type::clock::now() - std::chrono::hours(2));
    twtest::WriteFileBytes(ToSystemPath(Site + "stub.htm"), std::string(kMovedStubStart) + "x.htm\">");
    for (const char* Name : {"new.htm", "old.htm", "stub.htm"}) A->AddMapLine(Site + Name + "\ttext/html");
    A->SaveUrlMap();
    A->LastStart = GetFileDateTime(Site + "new.htm") - 1.0 / 24;
    A->S200 = 3;
    ProgramOptions O = Options;
    // Kind 2 is the mail notice. ReportMore 0 is passed both by the 3 downloads set above and by
    // the one new file that a detailed mail needs. TearDown publishes the saved options again.
    O.CompletionReport = 2;
    O.ReportString = "me@x.test";
    O.ReportDetailed = true;
    O.ReportMore = 0;
    O.SMTPHost = "ann:pw@mail.test:587";
    PublishOptions(O);
    TCompletionChain::THost H = Host();
    // Holds the completion actions back, so the test sees the mail and nothing of the steps that
    // follow a run.
    H.PostActions = [](std::int32_t) {};
    std::vector<TMailNotice> Sent;
    TMailServer Server;
    // Records the mail instead of sending it. The server arrives already split, so the login and
    // host can be checked against the text in SMTPHost.
    H.SendMail = [&](const TMailServer& S, const TMailNotice& M) {
        Server = S;
        Sent.push_back(M);
    };
    TCompletionChain Chain(H);
    Chain.RunEnded(*A);
    // The list of new files is worked out after RunEnded has returned, and the mail follows it.
    // The wait therefore covers both the pending files and the call of SendMail.
    ASSERT_TRUE(twtest::PumpUntil([&] { return Chain.FilesPending() == 0 && !Sent.empty(); }));
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Recipient, "me@x.test");
    // The heading directly before the name and the empty line directly after it show that new.htm
    // is the whole list.
    EXPECT_NE(Sent[0].Body.find("New or updated files:\r\nfile://" + Site + "new.htm\r\n\r\n"), std::string::npos)
        << Sent[0].Body;
    EXPECT_EQ(Sent[0].Body.find("old.htm"), std::string::npos);
    EXPECT_EQ(Sent[0].Body.find("stub.htm"), std::string::npos);
    EXPECT_EQ(Server.Host, "mail.test");
    EXPECT_EQ(Server.User, "ann");
}

}  // namespace

namespace {

TEST_F(ChainFixture, PrintingFollowsTheOptionsAndTheRun) {
    // "print" prints all pages even when nothing was saved. "printwhenupdated" needs at least one
    // saved file, and "printupdatedonly" needs one too and then asks for the recent pages. Option
    // names match in any case, as "PrintUpdatedOnly" shows. Stopped overrides them: 2 saved files
    // do not bring a print.
    struct Case {
        const char* Options;
        std::int32_t Saved;
        bool Stopped;
        const char* Print;  // empty: no printing
    } Cases[] = {
        {"print", 0, false, "print Alpha all"},
        {"print", 2, true, ""},  // a stopped run prints nothing
        {"printwhenupdated", 0, false, ""},
        {"printwhenupdated", 2, false, "print Alpha all"},
        {"PrintUpdatedOnly", 2, false, "print Alpha recent"},
        {"printupdatedonly", 0, false, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Options);
        Log.clear();
        A->AdditionalOptions = C.Options;
        A->SSav = C.Saved;
        A->Stopped = C.Stopped;
        TCompletionChain::THost H = Host();
        // Without a balloon callback the print request is the one line these cases can leave, so
        // Log can be compared as a whole.
        H.ShowBalloon = nullptr;
        H.PrintPages = [&](TDClass& P, bool Recent) {
            Log.push_back("print " + P.Caption + (Recent ? " recent" : " all"));
        };
        TCompletionChain Chain(H);
        Chain.AfterDownloadActions(A->IID);
        // An empty Print stands for an empty Log, not for a line with no text.
        EXPECT_EQ(Log, *C.Print ? std::vector<std::string>{C.Print} : std::vector<std::string>{});
    }
}

}  // namespace
