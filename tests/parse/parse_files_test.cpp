// The parse step's target is replaced atomically: a crash, a failed write or an abandoned parse
// leaves the old file, a complete parse the new one, never a cut page; no link is followed and
// no temporary is left behind by a parse that ended on its own.
#include "parse/parse_files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/safe_files.h"
#include "parse/parse_output.h"
#include "parse_step_support.h"
#include "store/descr_file.h"
#include "store/download_store.h"
#include "store/overflow_dirs.h"

namespace h22test {
namespace {

namespace fs = std::filesystem;

const std::string kOld = "<html>" + std::string(100000, 'o') + "</html>";
const std::string kNew = "<html>" + std::string(100000, 'n') + "</html>";

// True once the store has written everything handed to it and its writer threads have ended
// (they end after a short idle wait). A writer that held the store's lock at a fork would leave
// the child's copy of the lock taken for ever, and the child would hang at its first write.
bool StoreQuiet() {
    if (!tw::FlushStore(10000)) return false;
    for (int Tries = 0; Tries < 1000; ++Tries) {
        if (tw::CurrentStoreStats().Writers == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs Body in a child process and answers its wait status.
int RunInChild(const std::function<void()>& Body) {
    EXPECT_TRUE(StoreQuiet()) << "the store's writers did not end before the fork";
    std::fflush(nullptr);
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        Body();
        ::_exit(0);
    }
    int Status = 0;
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    return Status;
}

// Names in Folder that are temporaries of an atomic replacement.
std::vector<std::string> Temporaries(const fs::path& Folder) {
    std::vector<std::string> Found;
    std::error_code Ec;
    for (const auto& E : fs::recursive_directory_iterator(Folder, Ec)) {
        const std::string Name = E.path().filename().string();
        if (Name.rfind(".~tw", 0) == 0) Found.push_back(Name);
    }
    return Found;
}

class ParseFilesFixture : public ParseStepFixture {
protected:
    // A walk that copies the page to the output up to Upto bytes, then does Then.
    void WalkThen(std::int64_t Upto, std::function<void(ParseState&)> Then) {
        TParseStages S;
        S.TagWalk = [Upto, Then](ParseState& St) {
            const std::int64_t N = std::min<std::int64_t>(Upto, std::int64_t(St.TextLength()));
            OutWrite(St, St.CasedText, N);
            St.TextPos = St.LowText + N;
            if (Then) Then(St);
        };
        InstallRecordingStages(S);
    }
};

TEST_F(ParseFilesFixture, TargetIsTheOldOrTheNewFileAtEveryCrashPoint) {
    const std::int64_t All = std::int64_t(kNew.size());
    struct Case {
        const char* Name;
        std::int64_t Written;  // bytes the walk has written when the crash comes
        bool Flush;            // the written bytes reached the file
        bool Kill;             // the process is killed there; otherwise the parse completes
        std::string Expected;
    };
    const Case Cases[] = {
        {"killed right after the temporary was opened", 0, false, true, kOld},
        {"killed mid-write", All / 2, true, true, kOld},
        {"killed with every byte written, before the rename", All, true, true, kOld},
        {"completed", All / 2, false, false, kNew},
    };
    int N = 0;
    for (const Case& C : Cases) {
        const std::string Name = "c" + std::to_string(++N) + ".htm";
        twtest::WriteFileBytes(Download.path() / Name, kOld);
        auto R = Rec(Name, "text/html");
        WalkThen(C.Written, [&C](ParseState& St) {
            if (C.Flush) OutFlush(St);
            if (C.Kill) ::raise(SIGKILL);
        });
        const int Status = RunInChild([&] { Parse(*R, kNew); });
        if (C.Kill) {
            EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << C.Name;
        } else {
            EXPECT_TRUE(WIFEXITED(Status)) << C.Name;
        }
        const std::string Now = Target(*R);
        EXPECT_TRUE(Now == C.Expected) << C.Name << ": " << Now.size() << " bytes";
    }
}

// A page's record is marked as parsed only once the page has taken its name: killed just before
// the rename, the old page stays under an unmarked record (the next run parses the page again),
// never a marked record over a page that is not the new one.
TEST_F(ParseFilesFixture, RecordIsMarkedOnlyAfterThePageTakesItsName) {
    const std::string Name = "marked.htm";
    twtest::WriteFileBytes(Download.path() / Name, kOld);
    TDescr3Rec D;
    D.Name = Name;
    D.MIME = "text/html";
    WriteDescr(Internal(Download.path()), D, false);
    auto R = Rec(Name, "text/html");
    WalkThen(std::int64_t(kNew.size()), nullptr);
    SetStoreBeforeRenameForTest([] { ::raise(SIGKILL); });
    const int Status = RunInChild([&] { Parse(*R, kNew); });
    SetStoreBeforeRenameForTest(nullptr);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL);
    EXPECT_TRUE(Target(*R) == kOld);
    ClearDescrCache();
    TDescr3Rec After;
    ASSERT_TRUE(ReadDescr(Internal(Download.path()), Name, After));
    EXPECT_EQ(After.NeedPrimary, 0);
    // Completed, the page is in place and its record marked.
    Parse(*R, kNew);
    EXPECT_TRUE(Target(*R) == kNew);
    ASSERT_TRUE(FlushStore(10000));
    ClearDescrCache();
    ASSERT_TRUE(ReadDescr(Internal(Download.path()), Name, After));
    EXPECT_EQ(After.NeedPrimary, 1);
}

TEST_F(ParseFilesFixture, FailedWriteLeavesTheOldPageAndNoTemporary) {
    twtest::WriteFileBytes(Download.path() / "w.htm", kOld);
    auto R = Rec("w.htm", "text/html");
    WalkThen(std::int64_t(kNew.size()), nullptr);
    // The child may write at most 40,000 bytes to a file: the page's output fails midway, as on
    // a full disk.
    twtest::WriteFileBytes(Temp.path() / "w.src", kNew);
    TParseCall Call;
    Call.SourceFile = Internal(Temp.path() / "w.src");
    Call.TargetFile = R->FName;
    Call.Writable = true;
    char Code[16];
    std::snprintf(Code, sizeof Code, "%08X", unsigned(WindowsFileError(EFBIG)));
    const std::string Expected = "Error writing file: " + R->FName + " Error code=" + Code;
    const int Status = RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit L {40000, 40000};
        ::setrlimit(RLIMIT_FSIZE, &L);
        const TParseOutcome O = ProcessDownloadedFile(*R, Call);
        bool Reported = false;
        for (const std::string& M : O.Messages)
            if (M.rfind(Expected, 0) == 0) Reported = true;
        ::_exit(Reported ? 0 : 3);
    });
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "the failed write was not reported";
    EXPECT_TRUE(Target(*R) == kOld);
    EXPECT_TRUE(Temporaries(Download.path()).empty());
}

TEST_F(ParseFilesFixture, OutputDroppedWithoutCompletionLeavesTheOldFile) {
    twtest::WriteFileBytes(Download.path() / "d.htm", kOld);
    auto R = Rec("d.htm", "text/html");
    ParseState St;
    St.ParsedRec = R.get();
    St.Writable = true;
    St.DownloadDir = Project->DownloadDir;
    St.TargetFile = R->FName;
    AllocOutputBuffer(St);
    ASSERT_TRUE(OpenParseTarget(St));
    OutWrite(St, kNew.substr(0, 50000));
    OutFlush(St);
    EXPECT_EQ(Temporaries(Download.path()).size(), 1u);
    FinishParseCleanup(St);
    EXPECT_TRUE(Target(*R) == kOld);
    EXPECT_TRUE(Temporaries(Download.path()).empty());
}

TEST_F(ParseFilesFixture, SavedPageParsedIntoItselfIsReplacedAndKept) {
    struct Case {
        const char* Name;
        bool DeleteSource;
    };
    for (const Case& C : {Case{"kept source", false}, Case{"source marked for deletion", true}}) {
        twtest::WriteFileBytes(Download.path() / "self.htm", "<html><b>saved</b></html>");
        auto R = Rec("self.htm", "text/html");
        TParseStages S;
        S.TagWalk = [](ParseState& St) {
            OutWrite(St, "<HTML>");
            St.TextPos = St.LowText + 6;
        };
        InstallRecordingStages(S);
        TParseCall Call;
        Call.SourceFile = R->FName;
        Call.TargetFile = R->FName;
        Call.Writable = true;
        Call.DeleteSource = C.DeleteSource;
        EXPECT_EQ(ProcessDownloadedFile(*R, Call).Kind, TParseKind::B15) << C.Name;
        EXPECT_EQ(Target(*R), "<HTML><b>saved</b></html>") << C.Name;
        EXPECT_TRUE(Temporaries(Download.path()).empty()) << C.Name;
    }
}

TEST_F(ParseFilesFixture, FolderInTheTargetsPlaceIsChosenBeforeAnyTemporary) {
    fs::create_directories(Download.path() / "dir");
    twtest::WriteFileBytes(Download.path() / "dir" / "inner.htm", "x");
    auto R = Rec("dir", "text/html", "http://example.com/dir");
    // The walk looks for the output while it is open: one file, inside the folder (a named
    // temporary, or a file not named yet, which the process's descriptors show as "#<inode>").
    const auto Writing = [](const fs::path& Folder) {
        std::set<std::string> Files;  // a file may be open more than once
        for (const auto& E : fs::directory_iterator("/proc/self/fd")) {
            std::error_code Ec;
            const fs::path T = fs::read_symlink(E.path(), Ec);
            const std::string Name = T.filename().string();
            if (!Ec && T.parent_path() == fs::canonical(Folder) &&
                (Name.rfind(".~tw", 0) == 0 || Name.rfind("#", 0) == 0))
                Files.insert(Name);
        }
        return Files.size();
    };
    std::size_t Outside = 0, Inside = 0;
    WalkThen(std::int64_t(kNew.size()), [&](ParseState&) {
        Outside = Writing(Download.path());
        Inside = Writing(Download.path() / "dir");
    });
    EXPECT_EQ(Parse(*R, kNew).Kind, TParseKind::B15);
    EXPECT_EQ(Outside, 0u);
    EXPECT_EQ(Inside, 1u);
    EXPECT_TRUE(twtest::ReadFileBytes(Download.path() / "dir" / "default.htm") == kNew);
    EXPECT_EQ(twtest::ReadFileBytes(Download.path() / "dir" / "inner.htm"), "x");
    EXPECT_TRUE(Temporaries(Download.path()).empty());
}

// A folder made at the page's name while the page is parsed (for a page found beneath it) stays,
// and the page becomes its default document, as a page saved before the folder would.
TEST_F(ParseFilesFixture, TargetTurnedIntoAFolderDuringTheParseTakesThePageInside) {
    auto R = Rec("late.htm", "text/html");
    WalkThen(100, [&](ParseState&) { fs::create_directories(Download.path() / "late.htm"); });
    const TParseOutcome O = Parse(*R, kNew);
    for (const std::string& M : O.Messages)
        EXPECT_NE(M.rfind("Error writing file: ", 0), 0u) << M;
    EXPECT_TRUE(fs::is_directory(Download.path() / "late.htm"));
    EXPECT_EQ(twtest::ReadFileBytes(Download.path() / "late.htm" / "default.htm"), kNew);
    EXPECT_FALSE(fs::exists(Download.path() / "late.htm.$$$"));
    EXPECT_TRUE(Temporaries(Download.path()).empty());
}

// In a folder the store made during this run, a page's file is made once its walk is over (or
// when the output outgrows its buffer first). The page is saved whole; a folder put in its place
// behind the routines' back, before or during the walk, stays and takes the page inside as its
// default document, as for a page whose file was made before its walk; the record's address is
// unchanged and nothing is left behind.
class MadeFolderFixture : public ParseFilesFixture {
protected:
    void SetUp() override {
        ParseFilesFixture::SetUp();
        auto First = Rec("made\\first.htm", "text/html");
        WalkThen(std::int64_t(kSmall.size()), nullptr);
        ASSERT_EQ(Parse(*First, kSmall).Kind, TParseKind::B15);
    }
    const std::string kSmall = "<html>" + std::string(2000, 's') + "</html>";
};

TEST_F(MadeFolderFixture, PageIsMadeAfterItsWalk) {
    struct Case {
        const char* Name;
        const std::string* Page;
        bool FolderBefore;  // a folder stands in the target's place before the parse
        bool FolderDuring;  // one is put there during the walk
    };
    const Case Cases[] = {
        {"small page", &kSmall, false, false},
        {"page larger than the output buffer", &kNew, false, false},
        {"folder in the way, small page", &kSmall, true, false},
        {"folder in the way, large page", &kNew, true, false},
        {"folder made during the walk", &kSmall, false, true},
    };
    int N = 0;
    for (const Case& C : Cases) {
        const std::string Name = "p" + std::to_string(++N) + ".htm";
        const fs::path Path = Download.path() / "made" / Name;
        auto R = Rec("made\\" + Name, "text/html", "http://example.com/" + Name);
        if (C.FolderBefore) fs::create_directories(Path);
        ASSERT_EQ(NotedNameOf(R->FName), NotedName::Missing) << C.Name;
        WalkThen(std::int64_t(C.Page->size()), [&](ParseState&) {
            if (C.FolderDuring) fs::create_directories(Path);
        });
        const TParseOutcome O = Parse(*R, *C.Page);
        EXPECT_EQ(O.Kind, TParseKind::B15) << C.Name;
        EXPECT_EQ(R->URL, "http://example.com/" + Name) << C.Name;
        for (const std::string& M : O.Messages) EXPECT_NE(M.rfind("Error ", 0), 0u) << C.Name << ": " << M;
        if (!C.FolderBefore && !C.FolderDuring) {
            EXPECT_TRUE(twtest::ReadFileBytes(Path) == *C.Page) << C.Name;
        } else {
            EXPECT_TRUE(fs::is_directory(Path)) << C.Name;
            EXPECT_TRUE(twtest::ReadFileBytes(Path / "default.htm") == *C.Page) << C.Name;
        }
        EXPECT_TRUE(Temporaries(Download.path()).empty()) << C.Name;
    }
}

// A page whose file cannot be made once its walk has begun (no descriptor left) ends as a page
// whose file could not be made at the start: reported, not saved, nothing left behind; also when
// the output outgrows its buffer in the middle of the walk.
TEST_F(MadeFolderFixture, PageWhoseFileCannotBeMadeAfterItsWalkBeganFails) {
    struct Case {
        const char* Name;
        const std::string* Page;
    };
    const Case Cases[] = {
        {"small page: made at the end of the walk", &kSmall},
        {"large page: made when the buffer is full", &kNew},
    };
    int N = 0;
    for (const Case& C : Cases) {
        const std::string Name = "f" + std::to_string(++N) + ".htm";
        auto R = Rec("made\\" + Name, "text/html");
        const std::string Expected = "Error creating file: " + R->FName + " Error code=";
        // The walk writes its first bytes, takes the descriptors away, then writes the rest.
        WalkThen(100, [](ParseState& St) {
            const int Free = ::dup(0);
            ::close(Free);
            struct rlimit L {};
            ::getrlimit(RLIMIT_NOFILE, &L);
            L.rlim_cur = rlim_t(Free);
            ::setrlimit(RLIMIT_NOFILE, &L);
            const std::size_t Rest = St.TextLength() - 100;
            OutWrite(St, St.CasedText + 100, std::int64_t(Rest));
            St.TextPos = St.TextEnd;
        });
        const int Status = RunInChild([&] {
            const TParseOutcome O = Parse(*R, *C.Page);
            if (O.Kind != TParseKind::CreateFailed) ::_exit(3);
            for (const std::string& M : O.Messages)
                if (M.rfind(Expected, 0) == 0) ::_exit(0);
            ::_exit(4);
        });
        ASSERT_TRUE(WIFEXITED(Status)) << C.Name;
        EXPECT_EQ(WEXITSTATUS(Status), 0) << C.Name << " (3: another kind, 4: not reported)";
        EXPECT_FALSE(fs::exists(Download.path() / "made" / Name)) << C.Name;
        EXPECT_TRUE(Temporaries(Download.path()).empty()) << C.Name;
    }
}

TEST_F(ParseFilesFixture, LinksPlantedAtTheTargetOrOnItsPathAreNotFollowed) {
    twtest::TempDir Outside;
    const fs::path Victim = Outside.path() / "victim.htm";
    struct Case {
        const char* Name;
        std::string Record;    // the record's name below the download folder
        std::string LinkName;  // planted link, below the download folder
        fs::path LinkTo;
        bool Saved;  // the page is saved (as a file of its own in the link's place)
        std::int64_t TextLimit;  // 0: the default (the page is rewritten); else copied whole
    };
    const Case Cases[] = {
        {"link at the target, rewritten page", "t1.htm", "t1.htm", Victim, true, 0},
        {"link at the target, page too large to parse", "t2.htm", "t2.htm", Victim, true, 1000},
        {"linked folder on the path", "via\\t3.htm", "via", Outside.path(), false, 0},
    };
    for (const Case& C : Cases) {
        twtest::WriteFileBytes(Victim, "private");
        fs::create_symlink(C.LinkTo, Download.path() / C.LinkName);
        SetParseTextLimit(C.TextLimit);
        WalkThen(std::int64_t(kNew.size()), nullptr);
        auto R = Rec(C.Record, "text/html");
        const TParseOutcome O = Parse(*R, kNew);
        SetParseTextLimit(0);
        EXPECT_EQ(twtest::ReadFileBytes(Victim), "private") << C.Name;
        EXPECT_FALSE(fs::exists(Outside.path() / "t3.htm")) << C.Name;
        if (C.Saved) {
            EXPECT_FALSE(fs::is_symlink(Download.path() / C.LinkName)) << C.Name;
            EXPECT_TRUE(twtest::ReadFileBytes(Download.path() / C.LinkName) == kNew) << C.Name;
        } else {
            EXPECT_EQ(O.Kind, TParseKind::CreateFailed) << C.Name;
        }
        EXPECT_TRUE(Temporaries(Download.path()).empty()) << C.Name;
        EXPECT_TRUE(Temporaries(Outside.path()).empty()) << C.Name;
        fs::remove(Download.path() / C.LinkName);
    }
}

TEST_F(ParseFilesFixture, TargetOutsideTheDownloadFolderIsWrittenBeneathItsOwnFolder) {
    const std::string Other = Internal(Temp.path()) + "\\elsewhere\\page.htm";
    EXPECT_EQ(ParseTargetRoot(*std::make_unique<ParseState>(), Other),
              Internal(Temp.path()) + "\\elsewhere");
    ParseState St;
    St.DownloadDir = Project->DownloadDir;
    EXPECT_EQ(ParseTargetRoot(St, Project->DownloadDir + "a\\b.htm"),
              Project->DownloadDir.substr(0, Project->DownloadDir.size() - 1));
    // A sibling whose name only begins like the download folder is not inside it.
    const std::string Sibling = Project->DownloadDir.substr(0, Project->DownloadDir.size() - 1) +
                                "x\\b.htm";
    EXPECT_EQ(ParseTargetRoot(St, Sibling), Sibling.substr(0, Sibling.size() - 6));
}

}  // namespace
}  // namespace h22test
