// Run preparation: the start records (URLs x POST lines x cookie lines), "singleurl=", drive
// paths, update runs from the file table, dated archive folders, the statistics of mode 7, the
// filter plug-in, the "runbefore" program, the "warcinfo" record, hand-added URLs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "engine/run_prepare.h"
#include "engine/warc.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"
#include "queue_support.h"
#include "store/files_table.h"
#include "store/local_path_hooks.h"
#include "foundation/textconv.h"
#include "store/project_options.h"

namespace h20test {

using namespace tw;
using h18test::Internal;
namespace fs = std::filesystem;

// The record fields that the tests compare. The defaulted equality goes member by member, so
// comparing two vectors of these also checks the order of the records.
struct Start {
    std::string Url, Post, Cookie;
    std::int32_t Lev;
    bool Single;
    bool operator==(const Start&) const = default;
};

// Stays in the same namespace as Start, because gtest finds the printer by argument-dependent
// lookup. Without it a failed comparison would print raw bytes instead of fields.
std::ostream& operator<<(std::ostream& O, const Start& S) {
    return O << "{" << S.Url << " post=" << S.Post << " cookie=" << S.Cookie << " lev=" << S.Lev
             << " single=" << S.Single << "}";
}

// Shared setup for the tests that prepare a run: it gives the project a known folder and depth,
// captures the log, and leaves no hooks or open WARC handle behind. Most tests go through
// Prepare() and then look at Queued(), Logged or the project's own fields.
class RunPrepare : public h18test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        MakeManager(2);
        // The code is put in front of the text, so one string comparison checks both, as in "102
        // DLL Filter: refused 12 bytes of text/html".
        Manager->OnLog = [this](THTTPClient*, const std::string& Text, int, int Code) {
            Logged.push_back(std::to_string(Code) + " " + Text);
        };
        // The folder is in the internal form with backslashes and ends with one. The tests build
        // their expected paths by appending to GetBaseDir().
        Project->Dir = Internal(Download.path()) + "\\";
        Project->DownloadDir.clear();
        // Expected levels follow from this 3: ordinary starting URLs keep it, while a file table
        // row with absolute level 1 gives 3 - 1 = 2.
        Project->Lev = 3;
        SetRunPrepareHooks({});
    }
    // Hooks set by a test may capture its local variables by reference, so they are dropped before
    // anything else is torn down.
    void TearDown() override {
        SetRunPrepareHooks({});
        // A test that closes the file itself must set the handle back to InvalidHandle, otherwise
        // it would be closed a second time here.
        if (Project->WarcHandle != InvalidHandle) {
            CloseFile(Project->WarcHandle);
            Project->WarcHandle = InvalidHandle;
        }
        // Comes last, since the lines above still use Project.
        QueueFixture::TearDown();
    }

    // Lists the active records first and then the overflow, each in queue order. A project that
    // has no queue yet gives an empty list, so tests may call this after a refused start.
    std::vector<Start> Queued() {
        std::vector<Start> R;
        if (!Project->Queue) return R;
        for (TGetRec* Rec : Project->Queue->Active)
            R.push_back({Rec->URL, Rec->PostData, Rec->Cookie, Rec->Lev, Rec->SingleUrl});
        for (TGetRec* Rec : Project->Queue->Overflow)
            R.push_back({Rec->URL, Rec->PostData, Rec->Cookie, Rec->Lev, Rec->SingleUrl});
        return R;
    }

    // The text holds addresses and option lines together, separated by CR LF. A queue left from an
    // earlier call is not stopped here: tests that want a fresh run call Queue->Stop(false) first.
    bool Prepare(const std::string& Text) {
        Project->URL = Text;
        return PrepareProjectStart(*Project, false);
    }

    // Converted to the system form because the result goes to std::filesystem, not to the engine's
    // own file functions.
    std::string PluginDir() { return ToSystemPath(PluginFolder()); }

    std::vector<std::string> Logged;
    // Separate from the download folder: scripts, plug-in logs and WARC files go here and do not
    // mix with downloaded files.
    twtest::TempDir Work;
};

// Two addresses, two POST lines and one cookie line give 2 x 2 x 1 = 4 records. The address is the
// outer loop: both POST bodies of the first address come before the second address.
TEST_F(RunPrepare, RecordMatrixOfUrlsPostLinesAndCookieLines) {
    ASSERT_TRUE(Prepare("http://a.test/one\r\nhttp://b.test/two\r\npost=x=1\r\npost=x=2\r\n"
                        "cookie=c=1"));
    const std::vector<Start> Want = {
        {"http://a.test/one", "x=1", "c=1", 3, false},
        {"http://a.test/one", "x=2", "c=1", 3, false},
        {"http://b.test/two", "x=1", "c=1", 3, false},
        {"http://b.test/two", "x=2", "c=1", 3, false},
    };
    EXPECT_EQ(Queued(), Want);
    EXPECT_TRUE(Project->Running);
    EXPECT_EQ(Project->PrevURL, "http://a.test/one");
    // Asserted, not just expected, because the lines below index into the queue.
    ASSERT_EQ(Project->Queue->Active.size(), 4u);
    EXPECT_TRUE(Project->Queue->Active[0]->FirstRecord);
    EXPECT_FALSE(Project->Queue->Active[1]->FirstRecord);
    for (TGetRec* R : Project->Queue->Active) {
        EXPECT_TRUE(R->SeveralStarts);
        EXPECT_TRUE(R->StartingURL);
        EXPECT_EQ(R->AbsLev, 0);
    }
}

// The POST lines still multiply the records, so two of them give two entries, yet neither entry
// carries the data. The level is 0 instead of the project's 3.
TEST_F(RunPrepare, SingleUrlStartsAtDepthZeroWithoutPostData) {
    ASSERT_TRUE(Prepare("singleurl=http://c.test/x.htm\r\npost=a=1\r\npost=a=2"));
    const std::vector<Start> Want = {
        {"http://c.test/x.htm", "", "", 0, true},
        {"http://c.test/x.htm", "", "", 0, true},
    };
    EXPECT_EQ(Queued(), Want);
}

TEST_F(RunPrepare, SchemesAddedToDrivePathsAndHostNames) {
    struct Case {
        std::string Line, Prefix;
    };
    // For drive paths just the scheme is compared, which leaves the exact form of the path after
    // it open. The last case shows that an address with a scheme is left as it is.
    const std::vector<Case> Cases = {
        {"c:\\docs\\a.htm", "file://"},
        {"d:/web/b.htm", "file://"},
        {"example.test", "http://example.test"},
        {"https://s.test/p", "https://s.test/p"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Line);
        // The project is shared by all cases, so the previous record has to go or the size check
        // below would fail. On the first pass there may be no queue yet.
        if (Project->Queue) Project->Queue->Stop(false);
        Prepare(C.Line);
        const auto Q = Queued();
        ASSERT_EQ(Q.size(), 1u);
        // rfind with position 0 can match at the start alone, which makes this a "starts with"
        // test.
        EXPECT_EQ(Q[0].Url.rfind(C.Prefix, 0), 0u) << Q[0].Url;
    }
}

TEST_F(RunPrepare, RunSettingsFromProjectAndOptionLines) {
    // Substitution rules rewrite the starting URL (a stand-in for the parser's rule engine).
    SetSubstitutionHook([](std::string& Url, const TStringList& Rules, bool, bool) {
        if (Rules.Count() > 0 && Url.find("old.test") != std::string::npos)
            Url.replace(Url.find("old.test"), 8, "new.test");
    });
    Project->Substs = "*\told\tnew\t";
    Project->MaskDownload = true;
    Project->History = true;
    int Deleted = 0;
    TRunPrepareHooks H;
    // Adds 100 for a wrong project, so a total of exactly 1 means one call, made with this
    // project.
    H.DeleteProjectFiles = [&](TDClass& P) { Deleted += &P == Project ? 1 : 100; };
    SetRunPrepareHooks(H);
    ASSERT_TRUE(Prepare("http://old.test/\r\nadd=deletefilesbeforedownload\r\nreferer=http://ref.test/\r\n"
                        "channels=3"));
    // TearDown resets the run preparation hooks but not this one, so the test has to remove it
    // itself.
    SetSubstitutionHook({});
    const auto Q = Queued();
    ASSERT_EQ(Q.size(), 1u);
    EXPECT_EQ(Q[0].Url, "http://new.test/");
    EXPECT_EQ(Project->Queue->Active[0]->Referer, "http://ref.test/");
    EXPECT_EQ(Deleted, 1);
    EXPECT_EQ(Project->Pause, 2000);
    EXPECT_EQ(Project->RndPause, 5000);
    EXPECT_EQ(Project->ChannelsPerServer, 2);
    // The 3 from the "channels=" line ends up here as the limit of the whole queue, while
    // ChannelsPerServer above is 2.
    EXPECT_EQ(Project->Queue->MaxConnections, 3);
    // With History on, the start time is added in its text form followed by a comma. This is the
    // first run, so the list holds one entry.
    EXPECT_EQ(Project->DHistory, DoubleToByteText(Project->LastStart) + ",");
    EXPECT_EQ(Project->LogFilter, "101110011111111111111111111111111");

    // "keepcurrenturls": the URLs still queued count as seen in the new run.
    Project->MaskDownload = false;
    ASSERT_TRUE(Prepare("http://other.test/\r\nadd=keepcurrenturls"));
    EXPECT_TRUE(Project->IsUrlSeen("http://new.test/", true));
    // The same step without the option: the seen URLs start afresh, so the address is unknown
    // again.
    ASSERT_TRUE(Prepare("http://third.test/"));
    EXPECT_FALSE(Project->IsUrlSeen("http://new.test/", true));
    // Still 1, because neither of the two later runs had the "deletefilesbeforedownload" line.
    EXPECT_EQ(Deleted, 1);
}

// One line has a scheme that is not accepted, the other has no host. With no usable address left
// the preparation answers false and the project is not marked as running.
TEST_F(RunPrepare, EveryUrlRefusedAnswersFalseAndQueuesNothing) {
    EXPECT_FALSE(Prepare("gopher://nothing.test/\r\nhttp://"));
    EXPECT_TRUE(Queued().empty());
    EXPECT_FALSE(Project->Running);
}

TEST_F(RunPrepare, ModeOneDeletesTheFileTableModeZeroRunsAnUpdateFromIt) {
    ASSERT_TRUE(OpenFilesTable(*Project));
    const std::string Dir = LowerAscii(Project->GetBaseDir());
    TFilesRow Row;
    Row.FN = Dir + "old.test\\page.htm";
    Row.MIME = "text/html";
    Row.Modf = "Mon, 01 Jan 2024 00:00:00 GMT";
    Row.Levl = 1;
    Row.AbsLevl = 1;
    ASSERT_EQ(Project->FilesTable->Put(Row), TableStatus::Ok);
    // A copy that differs in its path alone, so nothing but the folder can be the reason why it is
    // skipped.
    TFilesRow Other = Row;
    Other.FN = "\\elsewhere\\x.htm";  // outside the download folder: skipped
    ASSERT_EQ(Project->FilesTable->Put(Other), TableStatus::Ok);
    // Closed before the run is prepared, so the rows have to come from the file and not from a
    // table that is still open.
    CloseFilesTable(*Project);
    const std::string Table = FilesTableFileName(Project->IID);
    ASSERT_TRUE(PathExists(Table));

    // Mode 0: the table's files are queued instead of the starting URL; no WARC file.
    Project->RunMode = TRunMode::ChangedAndNew;
    const std::string Warc = Internal(Work.path()) + "\\update.warc";
    ASSERT_TRUE(Prepare("http://start.test/\r\nwarcfile=" + Warc));
    auto Q = Queued();
    ASSERT_EQ(Q.size(), 1u);
    EXPECT_EQ(Q[0].Url, "http://old.test/page.htm");
    EXPECT_EQ(Q[0].Lev, 2);  // the project's level minus the absolute level
    TGetRec* R = Project->Queue->Active[0];
    // The stored type and date travel with the record, and Restored marks it as coming from the
    // table and not from the project's URL text.
    EXPECT_TRUE(R->Restored);
    EXPECT_EQ(R->MIMEType, "text/html");
    EXPECT_EQ(R->Modf, Row.Modf);
    EXPECT_FALSE(PathExists(Warc));
    EXPECT_EQ(Project->WarcHandle, InvalidHandle);

    // Mode 1: the table is deleted and the starting URL queued.
    Project->Queue->Stop(false);
    Project->RunMode = TRunMode::All;
    ASSERT_TRUE(Prepare("http://start.test/"));
    EXPECT_FALSE(PathExists(Table));
    Q = Queued();
    ASSERT_EQ(Q.size(), 1u);
    EXPECT_EQ(Q[0].Url, "http://start.test/");
}

TEST_F(RunPrepare, ArchiveFoldersRollOverOnTheNextDay) {
    // Later than the real clock: a run that ended now counts as before it.
    TDateTime Clock = DateOf(Now()) + 1 + 9.0 / 24;
    TRunPrepareHooks H;
    // Captured by reference, so changing Clock further down moves the time for the next run
    // without setting the hooks again.
    H.Clock = [&Clock] { return Clock; };
    SetRunPrepareHooks(H);
    Project->ArchiveDetail = 1;
    // The cast cuts off the time of day. The remaining day number is both the folder name and the
    // entry in ArchivesList.
    const std::string Day1 = std::to_string(static_cast<long long>(Clock));
    Prepare("http://a.test/");
    EXPECT_EQ(Project->ArchivesList, Day1);
    EXPECT_TRUE(Project->OtherDownloadDir.empty());
    EXPECT_EQ(Project->PrevDD, Project->GetBaseDir() + Day1 + "\\");

    // The same day again: nothing changes.
    Project->Queue->Stop(false);
    // 0.375 + 0.3 = 0.675, a little after 16:00, so the day number stays the same.
    Clock += 0.3;
    Prepare("http://a.test/");
    EXPECT_EQ(Project->ArchivesList, Day1);
    EXPECT_TRUE(Project->OtherDownloadDir.empty());
    EXPECT_FALSE(Project->OtherDirFromArchive);

    // The next day: appended, and existing files are looked for in the previous day's folder.
    Project->Queue->Stop(false);
    Clock += 1;
    const std::string Day2 = std::to_string(static_cast<long long>(Clock));
    Prepare("http://a.test/");
    EXPECT_EQ(Project->ArchivesList, Day1 + "," + Day2);
    EXPECT_EQ(Project->OtherDownloadDir, Project->GetBaseDir() + Day1 + "\\");
    EXPECT_TRUE(Project->OtherDirFromArchive);
    EXPECT_EQ(Project->PrevDD, Project->GetBaseDir() + Day2 + "\\");
}

// Runs the same start in mode 7 and in mode 1 with the same counters set beforehand, so the mode
// is the one difference between the two passes.
TEST_F(RunPrepare, ModeSevenKeepsTheStatisticsAndTheLastStart) {
    struct Case {
        std::int32_t Mode;
        bool Kept;
    };
    for (const Case C : {Case{7, true}, Case{1, false}}) {
        SCOPED_TRACE(C.Mode);
        if (Project->Queue) Project->Queue->Stop(false);
        Project->RunMode = TRunMode(C.Mode);
        // Every counter gets a different value, so a mix-up between two of them would show.
        Project->S200 = 5;
        Project->S304 = 6;
        Project->S400 = 7;
        Project->SErr = 8;
        Project->SAbr = 9;
        Project->SPar = 10;
        Project->SSiz = 11;
        Project->SHTML = 12;
        Project->SSav = 13;
        Project->LSize = 14;
        Project->LastStart = EncodeDate(2001, 1, 1);
        Prepare("http://a.test/");
        // Turns the expectation into a factor: S304 must be 6 x 1 = 6 in mode 7 and 6 x 0 = 0 in
        // mode 1.
        const std::int32_t K = C.Kept ? 1 : 0;
        EXPECT_EQ(Project->S200, 5 * K);
        EXPECT_EQ(Project->S304, 6 * K);
        EXPECT_EQ(Project->S400, 7 * K);
        EXPECT_EQ(Project->SErr, 8 * K);
        EXPECT_EQ(Project->SAbr, 9 * K);
        EXPECT_EQ(Project->SPar, 10 * K);
        EXPECT_EQ(Project->SSiz, 11 * K);
        EXPECT_EQ(Project->SHTML, 12 * K);
        // These two are expected to be 0 in both modes, so they are not multiplied by K.
        EXPECT_EQ(Project->SSav, 0);
        EXPECT_EQ(Project->LSize, 0);
        EXPECT_EQ(Project->LastStart == EncodeDate(2001, 1, 1), C.Kept);
    }
}

TEST_F(RunPrepare, FilterPluginLoadedRefusesAFileAndLogs) {
    const std::string Log = (Work.path() / "plugin.log").string();
    // The part after the comma is handed to the plug-in, which uses it as the path of its own log.
    // That log is read at the end of the test.
    ASSERT_TRUE(Prepare("http://a.test/\r\ndllfilter=filter_full.so," + Log));
    ASSERT_NE(Project->FilterDll, nullptr);
    EXPECT_NE(std::find_if(Logged.begin(), Logged.end(),
                           [](const std::string& L) { return L.find("DLL Init: ") != std::string::npos; }),
              Logged.end());
    std::string Message;
    EXPECT_EQ(AskFilterPlugin(*Project, "fine page", "text/html", Message), TFilterVerdict::Accepted);
    // "fine page" is 9 bytes long. The text comes from the plug-in and is passed back through
    // Message.
    EXPECT_EQ(Message, "allowed 9 bytes of text/html");
    Logged.clear();
    EXPECT_EQ(AskFilterPlugin(*Project, "xx REJECT yy", "text/html", Message),
              TFilterVerdict::Rejected);
    ASSERT_EQ(Logged.size(), 1u);
    // "xx REJECT yy" is 2 + 1 + 6 + 1 + 2 = 12 bytes. The refusal is logged exactly once, with
    // code 102.
    EXPECT_EQ(Logged[0], "102 DLL Filter: refused 12 bytes of text/html");
    // A file of 2 GB is never handed over (its size does not fit the plug-in's argument).
    static const char Small[1] = {0};
    // The view claims 2147483648 bytes but has one byte behind it, so no 2 GB buffer is needed.
    // This works as long as the size is checked before any byte is read.
    const std::string_view Huge(Small, std::size_t(INT32_MAX) + 1);
    EXPECT_EQ(AskFilterPlugin(*Project, Huge, "text/html", Message), TFilterVerdict::TooLarge);
    // The end of the run shuts it down.
    Project->Queue->Stop(false);
    Project->FinishRun();
    twtest::PumpFor(20);
    EXPECT_EQ(Project->FilterDll, nullptr);
    // The whole life of the plug-in in order. There is no line for the 2 GB file, which confirms
    // that the plug-in was not called for it.
    EXPECT_EQ(twtest::ReadFileBytes(Log),
              "init\nallowed 9 bytes of text/html\nrefused 12 bytes of text/html\nshutdown\n");
}

TEST_F(RunPrepare, FilterPluginsThatAreNotLoaded) {
    const std::string Log = (Work.path() / "plugin.log").string();
    // Copied outside the plug-in folder it is not loaded either.
    fs::copy_file(fs::path(PluginDir()) / "filter_full.so", Work.path() / "filter_full.so");
    struct Case {
        std::string Line;
        bool Untrusted;
    };
    // The path cases name a copy of a plug-in that does load by its bare name. The last line is
    // the one that works in the previous test, so there the missing trust alone prevents loading.
    const std::vector<Case> Cases = {
        {"dllfilter=missing.so," + Log, false},
        {"dllfilter=filter_noshutdown.so," + Log, false},
        {"dllfilter=" + (Work.path() / "filter_full.so").string() + "," + Log, false},
        {"dllfilter=../plug-ins/filter_full.so," + Log, false},
        {"dllfilter=filter_full.so," + Log, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Line);
        if (Project->Queue) Project->Queue->Stop(false);
        // Set on every pass, because the trust setting stays with the shared project.
        SetProjectOptionsTrusted(*Project, !C.Untrusted);
        // A plug-in that is not loaded does not stop the run: the preparation still succeeds.
        EXPECT_TRUE(Prepare("http://a.test/\r\n" + C.Line));
        EXPECT_EQ(Project->FilterDll, nullptr);
        std::string Message;
        // The loaded plug-in refuses text containing REJECT, so NoPlugin here shows that it was
        // not asked at all.
        EXPECT_EQ(AskFilterPlugin(*Project, "REJECT", "text/html", Message),
                  TFilterVerdict::NoPlugin);
    }
    // The plug-in writes "init" to this file when it starts, so a missing file means that none of
    // the cases got that far.
    EXPECT_FALSE(fs::exists(Log));
}

// The program runs on its own, so its result has to be polled for: up to 500 tries of 10 ms, about
// 5 seconds. The file can exist before its content is complete, hence the short extra wait before
// reading. The text returned on a timeout makes the failed comparison readable.
std::string WaitForFile(const fs::path& P) {
    for (int I = 0; I < 500; ++I) {
        if (fs::exists(P)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return twtest::ReadFileBytes(P);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(no file)";
}

TEST_F(RunPrepare, RunBeforeRunsAProgramWithItsArgumentsWhole) {
    const fs::path Script = Work.path() / "mark.sh";
    // The script takes its first argument as the output file and writes each remaining one in
    // brackets on its own line, so the argument borders are visible.
    twtest::WriteFileBytes(Script, "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out\"\n");
    // The script is started as a program itself, which needs the execute permission.
    fs::permissions(Script, fs::perms::owner_all);
    const fs::path Marker = Work.path() / "marker.txt";
    ASSERT_TRUE(Prepare("http://a.test/\r\nrunbefore=" + Script.string() + " " + Marker.string() +
                        " \"two words; $(touch x) `id`\" \"say \"\"hi\"\"\" plain"));
    // The $(...) and the backquotes arrive as plain text, so no shell has expanded the line. The
    // doubled quotes inside a quoted argument arrive as single ones.
    EXPECT_EQ(WaitForFile(Marker), "[two words; $(touch x) `id`]\n[say \"hi\"]\n[plain]\n");
    EXPECT_FALSE(fs::exists(Work.path() / "x"));
}

TEST_F(RunPrepare, RunBeforeOfAProjectFromOutsideIsInert) {
    const fs::path Script = Work.path() / "mark.sh";
    twtest::WriteFileBytes(Script, "#!/bin/sh\ntouch \"$1\"\n");
    fs::permissions(Script, fs::perms::owner_all);
    const fs::path Marker = Work.path() / "marker.txt";
    SetProjectOptionsTrusted(*Project, false);
    ASSERT_TRUE(Prepare("http://a.test/\r\nrunbefore=" + Script.string() + " " + Marker.string()));
    // There is nothing to wait for when the program must not start, so the test gives it a fixed
    // time in which the marker could have appeared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(Marker));
}

// A program that does not start is no reason to refuse the run: the preparation answers true and
// the last log line names the command with its arguments and the project.
TEST_F(RunPrepare, RunBeforeThatCannotStartIsReported) {
    ASSERT_TRUE(Prepare("http://a.test/\r\nrunbefore=" + (Work.path() / "none.sh").string() + " x"));
    ASSERT_FALSE(Logged.empty());
    EXPECT_EQ(Logged.back(), "102 Failed executing the " + (Work.path() / "none.sh").string() +
                                 " x when starting the download of the \"P7\" project.");
}

TEST(RunPrepareArgs, SplitIntoArguments) {
    struct Case {
        std::string Text;
        std::vector<std::string> Args;
    };
    // Double quotes group text, also in the middle of a word, and a doubled quote inside them
    // stands for one. A backslash is an ordinary character and does not escape a quote, so "d:\a
    // b\" keeps its last backslash. An empty pair of quotes gives one empty argument while blanks
    // give none, and an open quote runs to the end of the text.
    const std::vector<Case> Cases = {
        {"", {}},
        {"   ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"a b\"y", {"xa by"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"a\\\" b\"", {"a\\", "b"}},
        {"c:\\dir\\x.exe \"d:\\a b\\\"", {"c:\\dir\\x.exe", "d:\\a b\\"}},
        {"\"\"", {""}},
        {"\"open", {"open"}},
        {"'single quotes' stay", {"'single", "quotes'", "stay"}},
    };
    for (const Case& C : Cases) EXPECT_EQ(SplitProgramArguments(C.Text), C.Args) << C.Text;
}

// Has an independent WARC parser read the file, so the record is checked against another
// implementation and not against the engine's own reading of the format.
TEST_F(RunPrepare, WarcInfoRecordParsesWithWarcio) {
    const fs::path Warcio = fs::path(TW_SOURCE_DIR) / ".deps/node/node_modules/warcio";
    ASSERT_TRUE(fs::exists(Warcio)) << "npm warcio is missing (scripts/install-deps.sh)";
    // The folder "sub" does not exist yet, so the preparation has to create it.
    const std::string Warc = Internal(Work.path()) + "\\sub\\out.warc";
    ASSERT_TRUE(Prepare("http://a.test/\r\nwarcfile=" + Warc));
    ASSERT_NE(Project->WarcHandle, InvalidHandle);
    // Closed so that the file is complete before Node reads it. The handle is then reset for
    // TearDown.
    CloseFile(Project->WarcHandle);
    Project->WarcHandle = InvalidHandle;
    // Prints six lines for a record, and the getline calls below rely on their order. The length
    // check compares the declared Content-Length with the bytes actually read.
    const std::string Script = R"JS(
const { WARCParser } = require(process.argv[2]);
const fs = require('fs');
(async () => {
  const parser = new WARCParser(fs.createReadStream(process.argv[3]));
  for await (const r of parser) {
    const h = r.warcHeaders;
    const block = await r.readFully(false);
    const len = parseInt(h.headers.get('Content-Length'));
    console.log(r.warcType + ' ' + h.protocol + ' ' + (len === block.length ? 'len-ok' : 'len-bad'));
    console.log(h.headers.get('WARC-Date'));
    console.log(h.headers.get('WARC-Filename'));
    const text = new TextDecoder().decode(block);
    console.log(text.endsWith('\r\n\r\n') ? 'block-end-ok' : 'block-end-bad');
    console.log(/^format: WARC File Format 0.17\r$/m.test(text) ? 'format-ok' : 'format-bad');
    console.log(/^description: P7\r$/m.test(text) ? 'description-ok' : 'description-bad');
  }
})().catch(e => { console.log('error ' + e); process.exit(1); });
)JS";
    twtest::WriteFileBytes(Work.path() / "read.js", Script);
    const std::string Before = FormatWarcDate(NowUtc());
    const auto R = twtest::RunProgram({"node", (Work.path() / "read.js").string(),
                                       (Warcio / "dist/index.cjs").string(),
                                       (Work.path() / "sub" / "out.warc").string()});
    const std::string After = FormatWarcDate(NowUtc());
    std::istringstream Lines(R.out);
    std::string Head, Date, Name, End, Format, Descr;
    std::getline(Lines, Head);
    std::getline(Lines, Date);
    std::getline(Lines, Name);
    std::getline(Lines, End);
    std::getline(Lines, Format);
    std::getline(Lines, Descr);
    EXPECT_EQ(Head, "warcinfo WARC/0.17 len-ok") << R.out;
    // The date is the UTC time (within the minute of the check).
    EXPECT_TRUE(Date.substr(0, 16) == Before.substr(0, 16) || Date.substr(0, 16) == After.substr(0, 16))
        << Date << " " << Before;
    // The header holds the path as it was given in the option line, in the internal form, although
    // Node opens the file by its system path.
    EXPECT_EQ(Name, Warc);
    EXPECT_EQ(End, "block-end-ok");
    EXPECT_EQ(Format, "format-ok");
    EXPECT_EQ(Descr, "description-ok");
}

TEST_F(RunPrepare, ExistingWarcFileIsAppendedToUnlessConfirmed) {
    const std::string Warc = Internal(Work.path()) + "\\keep.warc";
    // The same file as Warc, here addressed by its system path.
    twtest::WriteFileBytes(Work.path() / "keep.warc", "OLD RECORDS\r\n");
    ASSERT_TRUE(Prepare("http://a.test/\r\nwarcfile=" + Warc));
    CloseFile(Project->WarcHandle);
    Project->WarcHandle = InvalidHandle;
    std::string Text = twtest::ReadFileBytes(Work.path() / "keep.warc");
    // No confirmation hook is set at this point, so the old bytes stay and the new record follows
    // directly after them.
    EXPECT_EQ(Text.rfind("OLD RECORDS\r\nWARC/0.17\r\nWARC-Type: warcinfo\r\n", 0), 0u);

    // Refused confirmation: appended too; given: started anew.
    for (const bool Confirm : {false, true}) {
        Project->Queue->Stop(false);
        // Written anew on each pass, because the previous pass has changed the file.
        twtest::WriteFileBytes(Work.path() / "keep.warc", "OLD RECORDS\r\n");
        TRunPrepareHooks H;
        std::string Asked;
        H.ConfirmWarcOverwrite = [&](const std::string& F) {
            Asked = F;
            return Confirm;
        };
        SetRunPrepareHooks(H);
        ASSERT_TRUE(Prepare("http://a.test/\r\nwarcfile=" + Warc));
        CloseFile(Project->WarcHandle);
        Project->WarcHandle = InvalidHandle;
        EXPECT_EQ(Asked, Warc);
        Text = twtest::ReadFileBytes(Work.path() / "keep.warc");
        // Both answers in one check: after a refusal the old text must still be at the start,
        // after a confirmation it must be gone. The new record is present in either case.
        EXPECT_EQ(Text.rfind("OLD RECORDS", 0) == 0, !Confirm);
        EXPECT_NE(Text.find("WARC-Type: warcinfo"), std::string::npos);
    }
}

TEST_F(RunPrepare, WarcFileThatCannotBeCreatedIsReported) {
    // A plain file stands where the path needs a folder, so out.warc cannot be created below it.
    twtest::WriteFileBytes(Work.path() / "afile", "x");
    const std::string Warc = Internal(Work.path()) + "\\afile\\out.warc";
    // The run goes on without a WARC file: the preparation succeeds, the handle stays invalid and
    // the log tells the user.
    ASSERT_TRUE(Prepare("http://a.test/\r\nwarcfile=" + Warc));
    EXPECT_EQ(Project->WarcHandle, InvalidHandle);
    ASSERT_FALSE(Logged.empty());
    EXPECT_NE(Logged.back().find("The WARC file " + Warc + " could not be created"),
              std::string::npos)
        << Logged.back();
}

TEST_F(RunPrepare, UrlAddedByHand) {
    ASSERT_TRUE(AddUrlToQueue(*Project, "hand.test/p\r\nx=ignored\r\npost=a=1\r\nreferer=http://r.test/",
                              nullptr, false));
    ASSERT_EQ(Queued().size(), 1u);
    TGetRec* R = Project->Queue->Active[0];
    EXPECT_EQ(R->URL, "http://hand.test/p");
    EXPECT_EQ(R->PostData, "a=1");
    EXPECT_EQ(R->Referer, "http://r.test/");
    // Set although the text has no "singleurl=" line.
    EXPECT_TRUE(R->SingleUrl);
    EXPECT_TRUE(R->FNameFromPost);
    // The project counts as running although no run was prepared before: adding the address is
    // enough.
    EXPECT_TRUE(Project->Running);
    EXPECT_FALSE(AddUrlToQueue(*Project, "gopher://x.test/", nullptr, false));
}

TEST_F(RunPrepare, StartProjectRunPreparesAndStartsDownloads) {
    Project->URL = "http://go.test/";
    // Unlike Prepare(), this also sets the downloads going, so the test looks at what the driver
    // was asked to start instead of at the queue.
    ASSERT_TRUE(StartProjectRun(*Project));
    twtest::PumpFor(50);
    ASSERT_FALSE(Driver->Started.empty());
    EXPECT_EQ(Driver->Started[0], "http://go.test/");
}

}  // namespace h20test
