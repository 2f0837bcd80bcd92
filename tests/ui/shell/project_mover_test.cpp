// Moving a project's downloaded files to another download root: each mapped file ends at its
// new place with its companion and its folder's own files, the URL map names the new places,
// nothing outside the two roots is touched and nothing unmapped moves; a stopped move leaves a
// map that names where each file is; a move killed midway leaves every file whole at one of its
// two places, and the next start finishes it; the command layer's move keeps the project from
// starting until its files are in place.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/safe_files.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_delete.h"
#include "ui/shell/project_mover.h"
#include "ui/shell/project_tree_model.h"

using namespace tw;

namespace {

std::string MakeTemp(const char* Base = "/tmp") {
    std::string T = std::string(Base) + "/tw_move_XXXXXX";
    const char* D = mkdtemp(T.data());
    return D ? std::string(D) : "";
}

void Write(const std::string& Path, const std::string& Text = "x") {
    const std::string Dir = Path.substr(0, Path.rfind('/'));
    for (std::size_t I = 1; I <= Dir.size(); ++I)
        if (I == Dir.size() || Dir[I] == '/') ::mkdir(Dir.substr(0, I).c_str(), 0755);
    std::ofstream(Path, std::ios::binary) << Text;
}

std::string Read(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
}

bool Exists(const std::string& Path) {
    struct stat St {};
    return ::lstat(Path.c_str(), &St) == 0;
}

// Every path below Dir (folders end in "/"), links not followed, with the files' contents.
void List(const std::string& Dir, const std::string& Rel, std::map<std::string, std::string>& Out) {
    DIR* D = ::opendir((Dir + Rel).c_str());
    if (!D) return;
    while (dirent* E = ::readdir(D)) {
        const std::string N = E->d_name;
        if (N == "." || N == "..") continue;
        struct stat St {};
        ::lstat((Dir + Rel + "/" + N).c_str(), &St);
        if (S_ISDIR(St.st_mode)) {
            Out[Rel + "/" + N + "/"] = "";
            List(Dir, Rel + "/" + N, Out);
        } else if (S_ISLNK(St.st_mode)) {
            Out[Rel + "/" + N] = "<link>";
        } else {
            Out[Rel + "/" + N] = Read(Dir + Rel + "/" + N);
        }
    }
    ::closedir(D);
}

std::map<std::string, std::string> Listing(const std::string& Dir) {
    std::map<std::string, std::string> Out;
    List(Dir, "", Out);
    return Out;
}

std::vector<std::string> MapLines(const std::string& MapFile) {
    TMapStrings Map;
    std::vector<std::string> Lines;
    if (!Map.Open(MapFile)) return Lines;
    std::string L;
    for (std::int32_t I = 0; I < Map.Count(); ++I) {
        Map.Get(I, L);
        Lines.push_back(L);
    }
    Map.CloseFile();
    std::sort(Lines.begin(), Lines.end());
    return Lines;
}

void WriteMap(const std::string& MapFile, const std::vector<std::string>& Lines) {
    TMapStrings Map;
    ASSERT_TRUE(Map.Open(MapFile));
    Map.Clear();
    for (const auto& L : Lines) Map.Add(L);
    Map.CloseFile();
}

struct ReportingView : TShellView {
    std::vector<std::string> Reports;
    void Report(const std::string& Text) override { Reports.push_back(Text); }
};

class MoveFiles : public ::testing::Test {
protected:
    void SetUp() override {
        Base = MakeTemp();
        ASSERT_FALSE(Base.empty());
        Old = Base + "/Download/old";
        New = Base + "/Download/new";
        Outside = Base + "/outside";
        MapFile = FromSystemPath(Base + "/data/7.mpx");
        ::mkdir((Base + "/data").c_str(), 0755);
    }
    void TearDown() override {
        if (!Shm.empty()) std::system(("rm -rf '" + Shm + "'").c_str());
        std::system(("rm -rf '" + Base + "'").c_str());
    }
    std::string I(const std::string& Root, const std::string& Rel) { return FromSystemPath(Root + Rel); }
    std::string Base, Old, New, Outside, MapFile, Shm;
};

TEST(MoveRoots, OnlySeparateDownloadRootsTakeAMove) {
    const struct {
        const char* From;
        const char* To;
        bool May;
    } Cases[] = {
        {"\\tmp\\dl\\a", "\\tmp\\dl\\b", true},
        {"\\tmp\\dl\\a\\", "\\tmp\\other\\a", true},
        {"\\tmp\\dl\\a", "\\tmp\\dl\\A\\", false},   // the same folder
        {"\\tmp\\dl\\a", "\\tmp\\dl\\a\\sub", false}, // into its own folder
        {"\\tmp\\dl\\a\\sub", "\\tmp\\dl\\a", false}, // out to the folder around it
        {"\\tmp\\dl\\ab", "\\tmp\\dl\\a", true},      // a name that only begins the same
        {"\\tmp", "\\tmp\\dl\\b", false},             // no download root
        {"relative\\a", "\\tmp\\dl\\b", false},
        {"\\tmp\\dl\\a", "\\tmp\\dl\\..\\b", false},
    };
    for (const auto& C : Cases) EXPECT_EQ(MayMoveFilesBetween(C.From, C.To), C.May) << C.From << " -> " << C.To;
}

TEST_F(MoveFiles, EachMappedFileEndsAtItsNewPlace) {
    Write(Outside + "/secret.txt", "secret");
    Write(Old + "/a/page.html", "page");
    Write(Old + "/a/page.html.primary", "primary");
    Write(Old + "/a/descr.qb3", "descr");
    Write(Old + "/a/%&ovrl.tmp", "ovrl");
    Write(Old + "/a/b/c.html", "c");
    Write(Old + "/keep/mapped.html", "mapped");
    Write(Old + "/keep/other.html", "not mapped");
    Write(Old + "/ro/r.html", "read-only");
    ::chmod((Old + "/ro/r.html").c_str(), 0444);
    Write(Old + "/n/\xe9t\xe9.html", "not UTF-8");
    ::mkdir((Old + "/links").c_str(), 0755);
    ::symlink(Outside.c_str(), (Old + "/links/dir").c_str());
    Write(New + "/a/descr.qb3", "the new folder's own");
    for (int K = 0; K < 300; ++K) Write(Old + "/gen/" + std::to_string(K % 17) + "/f" + std::to_string(K) + ".html", std::to_string(K));

    TFilesMoveJob Job;
    Job.OldRoot = FromSystemPath(Old) + "\\";
    Job.NewRoot = FromSystemPath(New);
    Job.MapFile = MapFile;
    for (const char* Rel : {"/a/page.html", "/a/b/c.html", "/keep/mapped.html", "/ro/r.html", "/n/\xe9t\xe9.html",
                            "/gone/missing.html"})
        Job.Entries.push_back(I(Old, Rel) + "\t1");
    for (int K = 0; K < 300; ++K)
        Job.Entries.push_back(I(Old, "/gen/" + std::to_string(K % 17) + "/f" + std::to_string(K) + ".html") + "\t2");
    const std::vector<std::string> Refused = {
        FromSystemPath(Outside + "/secret.txt") + "\t1",
        I(Old, "/a/../../../outside/secret.txt") + "\t1",
    };
    // A planted link is never followed: the file behind it counts as missing and stays.
    const std::string ThroughLink = I(Old, "/links/dir/secret.txt") + "\t1";
    for (const auto& R : Refused) Job.Entries.push_back(R);
    Job.Entries.push_back(ThroughLink);
    WriteMap(MapFile, Job.Entries);

    const auto OutsideBefore = Listing(Outside);
    std::vector<int> Progress;
    const TMoveCounts C = MoveMappedFiles(Job, [&Progress](int P) { Progress.push_back(P); });
    EXPECT_EQ(C.Moved, 305);
    EXPECT_EQ(C.Missing, 2);  // the file that is gone, and the one reached only through the link
    EXPECT_EQ(C.Failed, 0);
    EXPECT_EQ(C.Refused, 2);
    EXPECT_TRUE(C.MapWritten);
    EXPECT_FALSE(C.Stopped);
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back(), 100);

    EXPECT_EQ(Listing(Outside), OutsideBefore);
    const std::map<std::string, std::string> OldAfter = {
        {"/keep/", ""}, {"/keep/other.html", "not mapped"}, {"/links/", ""}, {"/links/dir", "<link>"}};
    EXPECT_EQ(Listing(Old), OldAfter);
    auto NewAfter = Listing(New);
    for (int K = 0; K < 300; ++K) {
        const std::string Rel = "/gen/" + std::to_string(K % 17) + "/f" + std::to_string(K) + ".html";
        EXPECT_EQ(NewAfter[Rel], std::to_string(K)) << Rel;
        NewAfter.erase(Rel);
        NewAfter.erase("/gen/" + std::to_string(K % 17) + "/");
    }
    const std::map<std::string, std::string> NewExpected = {
        {"/a/", ""},
        {"/a/page.html", "page"},
        {"/a/page.html.primary", "primary"},
        {"/a/descr.qb3", "the new folder's own"},
        {"/a/%&ovrl.tmp", "ovrl"},
        {"/a/b/", ""},
        {"/a/b/c.html", "c"},
        {"/keep/", ""},
        {"/keep/mapped.html", "mapped"},
        {"/ro/", ""},
        {"/ro/r.html", "read-only"},
        {"/n/", ""},
        {"/n/\xe9t\xe9.html", "not UTF-8"},
        {"/gen/", ""},
    };
    EXPECT_EQ(NewAfter, NewExpected);

    // The map names the new places; the refused entries are unchanged; the entries of files found
    // at neither place (the one that is gone, the one behind the link) are gone.
    std::vector<std::string> Expected;
    for (const char* Rel : {"/a/page.html", "/a/b/c.html", "/keep/mapped.html", "/ro/r.html", "/n/\xe9t\xe9.html"})
        Expected.push_back(I(New, Rel) + "\t1");
    for (int K = 0; K < 300; ++K)
        Expected.push_back(I(New, "/gen/" + std::to_string(K % 17) + "/f" + std::to_string(K) + ".html") + "\t2");
    for (const auto& R : Refused) Expected.push_back(R);
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(MapLines(MapFile), Expected);
    EXPECT_FALSE(Exists(Base + "/data/7.mpx.new"));
}

// Stopped midway: the files moved so far are at their new place, the rest at the old one, and
// each map entry names the place where its file is.
TEST_F(MoveFiles, AStoppedMoveLeavesEachEntryWhereItsFileIs) {
    TFilesMoveJob Job;
    Job.OldRoot = FromSystemPath(Old);
    Job.NewRoot = FromSystemPath(New);
    Job.MapFile = MapFile;
    for (int K = 0; K < 200; ++K) {
        const std::string Rel = "/d" + std::to_string(K % 7) + "/f" + std::to_string(K) + ".html";
        Write(Old + Rel, std::to_string(K));
        Job.Entries.push_back(I(Old, Rel) + "\t1");
    }
    std::atomic<bool> Stop{false};
    const TMoveCounts C = MoveMappedFiles(Job, [&Stop](int P) { if (P >= 40) Stop = true; }, &Stop);
    EXPECT_TRUE(C.Stopped);
    EXPECT_GT(C.Moved, 0);
    EXPECT_GT(C.Failed, 0);
    EXPECT_EQ(C.Moved + C.Failed, 200);
    const auto Lines = MapLines(MapFile);
    ASSERT_EQ(Lines.size(), 200u);
    for (const auto& L : Lines) {
        const std::string Path = ToSystemPath(L.substr(0, L.find('\t')));
        EXPECT_TRUE(Exists(Path)) << Path;
    }
}

// The acceptance: a move killed midway. Every file is whole at its old place or its new one,
// the note outlives the process, and the next start finishes the move (also across file systems,
// where each file is copied whole before the original goes).
TEST_F(MoveFiles, AKilledMoveIsFinishedByTheNextStart) {
    struct stat A {}, B {};
    const bool OtherFileSystem = ::stat("/dev/shm", &B) == 0 && ::stat("/tmp", &A) == 0 && A.st_dev != B.st_dev &&
                                 ::access("/dev/shm", W_OK) == 0;
    for (const bool Across : {false, true}) {
        if (Across && !OtherFileSystem) continue;  // the same path again would prove nothing more
        SCOPED_TRACE(Across ? "across file systems" : "on one file system");
        std::system(("rm -rf '" + Old + "' '" + New + "'").c_str());
        if (Across) {
            Shm = MakeTemp("/dev/shm");
            ASSERT_FALSE(Shm.empty());
            New = Shm + "/new";
        }
        ResetEngineGlobals();
        const std::string Data = DefaultDataFolder();
        for (const auto& N : PendingWorkNotes(Data, kMoveJournalFolder)) DeleteFileBeneath(Data, N);
        constexpr int kFiles = 600;
        TFilesMoveJob Job;
        Job.OldRoot = FromSystemPath(Old);
        Job.NewRoot = FromSystemPath(New);
        Job.MapFile = MapFile;
        std::map<std::string, std::string> Content;  // relative path -> bytes
        for (int K = 0; K < kFiles; ++K) {
            const std::string Rel = "/d" + std::to_string(K % 23) + "/f" + std::to_string(K) + ".html";
            const std::string Text = "page " + std::to_string(K) + std::string(std::size_t(K % 900), 'x');
            Write(Old + Rel, Text);
            Content[Rel] = Text;
            Job.Entries.push_back(I(Old, Rel) + "\t1");
        }
        WriteMap(MapFile, Job.Entries);
        auto AtNew = [&] {
            int N = 0;
            for (const auto& [Rel, Text] : Content) N += Exists(New + Rel);
            return N;
        };
        const pid_t Child = fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            if (WriteWorkNote(Data, kMoveJournalFolder, MoveJournalText(Job)).empty()) _exit(3);
            MoveMappedFiles(Job);
            _exit(0);
        }
        QElapsedTimer T;
        T.start();
        while (AtNew() < kFiles / 4 && T.elapsed() < 60000) ::usleep(1000);
        ::kill(Child, SIGKILL);
        int Status = 0;
        ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
        ASSERT_TRUE(WIFSIGNALED(Status)) << "the move ended before the kill: make the tree larger";
        const int Moved = AtNew();
        EXPECT_GT(Moved, 0);
        EXPECT_LT(Moved, kFiles);
        for (const auto& [Rel, Text] : Content) {
            const bool AtOld = Exists(Old + Rel), There = Exists(New + Rel);
            EXPECT_TRUE(AtOld || There) << Rel << " is lost";
            if (AtOld) EXPECT_EQ(Read(Old + Rel), Text) << Rel << " is not whole at its old place";
            if (There) EXPECT_EQ(Read(New + Rel), Text) << Rel << " is not whole at its new place";
        }
        ASSERT_EQ(PendingWorkNotes(Data, kMoveJournalFolder).size(), 1u) << "the note outlives the process";

        ResetEngineGlobals();
        {
            ReportingView View;
            TProgramShell S(View);
            S.LoadOptions();
            S.StartEngine();
            ASSERT_EQ(S.DataFolder(), Data);
            ASSERT_TRUE(twtest::PumpUntil([&] { return S.Commands().MovesRunning() == 0; }, 60000));
            EXPECT_TRUE(PendingWorkNotes(Data, kMoveJournalFolder).empty());
            bool Told = false;
            for (const auto& R : View.Reports) Told = Told || R.find("move of 600 files left unfinished") != std::string::npos;
            EXPECT_TRUE(Told);
        }
        for (const auto& [Rel, Text] : Content) EXPECT_EQ(Read(New + Rel), Text) << Rel;
        EXPECT_EQ(Listing(Old), (std::map<std::string, std::string>{}));
        const auto Lines = MapLines(MapFile);
        ASSERT_EQ(Lines.size(), std::size_t(kFiles));
        for (const auto& L : Lines) EXPECT_EQ(L.rfind(FromSystemPath(New) + "\\", 0), 0u) << L;
        ResetEngineGlobals();
    }
}

// The command layer's move (the automation's move to a folder with another download root): the
// files follow without asking, the project cannot start while they move, and its map names the
// new places afterwards.
TEST_F(MoveFiles, TheLayersMoveHoldsTheProjectUntilItsFilesArrive) {
    ResetEngineGlobals();
    {
        ReportingView View;
        TProgramShell S(View);
        S.LoadOptions();
        S.StartEngine();
        auto* From = S.AddFolder(nullptr, "From");
        From->Dir = FromSystemPath(Old) + "\\";
        auto* To = S.AddFolder(nullptr, "To");
        To->Dir = FromSystemPath(New) + "\\";
        TDClass* P = S.NewProject(From, nullptr, "http://moved.test/", "moved");
        ASSERT_NE(P, nullptr);
        ASSERT_TRUE(P->Dir.empty());
        for (int K = 0; K < 50; ++K) {
            const std::string Rel = "/moved.test/p" + std::to_string(K) + ".html";
            Write(Old + Rel, std::to_string(K));
            P->GetUrlMap()->Add(I(Old, Rel) + "\t1");
        }
        bool Done = false;
        TMoveCounts Got;
        ASSERT_TRUE(S.Commands().MoveProjectToFolder(*P, *To, [&](const TMoveCounts& C) {
            Done = true;
            Got = C;
        }));
        EXPECT_EQ(S.Tree().ParentOf(P), To);
        if (!Done) {
            EXPECT_TRUE(S.Commands().FilesMoving(*P));
            EXPECT_FALSE(S.Commands().BeginProjectRun(*P, false, true)) << "a start while the files move";
        }
        ASSERT_TRUE(twtest::PumpUntil([&] { return Done; }, 30000));
        EXPECT_EQ(Got.Moved, 50);
        EXPECT_FALSE(S.Commands().FilesMoving(*P));
        EXPECT_TRUE(S.Commands().BeginProjectRun(*P, false, true));
        EXPECT_EQ(P->GetUrlMap()->Count(), 50);
        std::string Line;
        P->GetUrlMap()->Get(0, Line);
        EXPECT_EQ(Line.rfind(FromSystemPath(New) + "\\moved.test\\", 0), 0u) << Line;
        for (int K = 0; K < 50; ++K)
            EXPECT_EQ(Read(New + "/moved.test/p" + std::to_string(K) + ".html"), std::to_string(K));
        EXPECT_FALSE(Exists(Old + "/moved.test"));
        EXPECT_TRUE(PendingWorkNotes(S.DataFolder(), kMoveJournalFolder).empty());
        // A folder of the same root: nothing to move.
        auto* Same = S.AddFolder(nullptr, "Same");
        Same->Dir = To->Dir;
        bool Again = false;
        ASSERT_TRUE(S.Commands().MoveProjectToFolder(*P, *Same, [&](const TMoveCounts&) { Again = true; }));
        EXPECT_FALSE(S.Commands().FilesMoving(*P));
        EXPECT_FALSE(Again);
        P->CloseUrlMap();
        P->DeleteUrlMap();
    }
    ResetEngineGlobals();
}

// ---- Across file systems, conflicts, failures -------------------------------------------------

// A folder on another file system than Base: a small tmpfs mounted for the test (the tests run
// as root), else /dev/shm when it is another device. Empty when neither can be had.
class OtherFileSystem {
public:
    explicit OtherFileSystem(const std::string& Base) {
        Mount_ = MakeTemp();
        if (!Mount_.empty() && ::mount("tw_move_test", Mount_.c_str(), "tmpfs", 0, "size=64m,mode=0755") == 0) {
            Mounted_ = true;
            Dir_ = Mount_;
        } else {
            if (!Mount_.empty()) ::rmdir(Mount_.c_str());
            Mount_.clear();
            struct stat A {}, B {};
            if (::stat(Base.c_str(), &A) == 0 && ::stat("/dev/shm", &B) == 0 && A.st_dev != B.st_dev)
                Dir_ = MakeTemp("/dev/shm");
        }
        struct stat A {}, B {};
        if (!Dir_.empty() && (::stat(Base.c_str(), &A) != 0 || ::stat(Dir_.c_str(), &B) != 0 || A.st_dev == B.st_dev))
            Dir_.clear();
    }
    ~OtherFileSystem() {
        if (Mounted_) {
            if (::umount2(Mount_.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "the test's tmpfs stays mounted";
            ::rmdir(Mount_.c_str());
        } else if (!Dir_.empty()) {
            std::system(("rm -rf '" + Dir_ + "'").c_str());
        }
    }
    const std::string& Dir() const { return Dir_; }

private:
    std::string Mount_, Dir_;
    bool Mounted_ = false;
};

// Each map line names a file that exists, and every file of both trees (but the folders' own
// files) is named by exactly one line.
void ExpectTreesAgreeWithMap(const std::string& Old, const std::string& New, const std::string& MapFile,
                             const std::string& Unmapped = {}) {
    std::map<std::string, int> Named;
    for (const auto& L : MapLines(MapFile)) {
        const std::string Path = ToSystemPath(L.substr(0, L.find('\t')));
        EXPECT_TRUE(Exists(Path)) << "the map names a file that is not there: " << Path;
        ++Named[Path];
    }
    for (const std::string& Root : {Old, New})
        for (const auto& [Rel, Bytes] : Listing(Root)) {
            if (Rel.back() == '/') continue;
            const std::string Name = Rel.substr(Rel.rfind('/') + 1);
            if (Name == "descr.qb3" || Name == "%&ovrl.tmp" || Root + Rel == Unmapped) continue;
            EXPECT_EQ(Named[Root + Rel], 1) << Root + Rel << " is not named once by the map";
        }
}

struct TTreeFile {
    std::string Rel, Bytes;
};

// A tree of Count files in nested folders beneath Root, each folder with its own files; the
// entries of the job name each file.
std::vector<TTreeFile> MakeTree(const std::string& Root, int Count, TFilesMoveJob& Job) {
    std::vector<TTreeFile> Files;
    for (int K = 0; K < Count; ++K) {
        const std::string Rel = "/site" + std::to_string(K % 3) + "/d" + std::to_string(K % 11) + "/Page" +
                                std::to_string(K) + ".HTML";
        Files.push_back({Rel, "bytes of " + std::to_string(K) + std::string(std::size_t(K % 5000), 'y')});
        Write(Root + Rel, Files.back().Bytes);
        Job.Entries.push_back(FromSystemPath(Root + Rel) + "\t" + std::to_string(K));
    }
    for (int D = 0; D < 3; ++D) {
        Write(Root + "/site" + std::to_string(D) + "/descr.qb3", "descr " + std::to_string(D));
        Write(Root + "/site" + std::to_string(D) + "/%&ovrl.tmp", "ovrl " + std::to_string(D));
    }
    return Files;
}

// Every file arrives, on one file system (renames) and across two (copies): its bytes, its
// folders' own files, its map line at the new place with its value and letter case; the lines
// outside the old root stay as they were; the old tree is gone.
TEST_F(MoveFiles, EveryFileArrivesOnOneFileSystemAndAcrossTwo) {
    OtherFileSystem Other(Base);
    ASSERT_FALSE(Other.Dir().empty()) << "no second file system for the move (mount a tmpfs or provide /dev/shm)";
    const struct {
        const char* Name;
        bool Across;
    } Cases[] = {{"one file system", false}, {"two file systems", true}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string From = Base + "/Download/From", To = (C.Across ? Other.Dir() : Base) + "/Download/To";
        TFilesMoveJob Job;
        Job.OldRoot = FromSystemPath(From);
        Job.NewRoot = FromSystemPath(To) + "\\";
        Job.MapFile = MapFile;
        const std::vector<TTreeFile> Files = MakeTree(From, 400, Job);
        const std::vector<std::string> Beside = {FromSystemPath(Outside + "/x.html") + "\tkept",
                                                 FromSystemPath(Base + "/Download/Fromage/y.html") + "\tkept"};
        Job.Entries.insert(Job.Entries.begin() + 7, Beside.begin(), Beside.end());
        Write(Outside + "/x.html", "x");
        Write(Base + "/Download/Fromage/y.html", "y");
        WriteMap(MapFile, Job.Entries);
        std::vector<std::string> Texts;
        const TMoveCounts Counts = MoveMappedFiles(
            Job, TMoveFeedback{{}, [&Texts](const std::string& T) { Texts.push_back(T); }}, nullptr);
        EXPECT_EQ(Counts.Moved, 400);
        EXPECT_EQ(Counts.Failed + Counts.Conflicts + Counts.Missing, 0);
        EXPECT_EQ(Counts.Refused, 2);
        EXPECT_TRUE(Counts.MapWritten);
        EXPECT_EQ(Texts, (std::vector<std::string>{"", std::string(kMoveMapStatus), std::string(kMoveCleanStatus)}));
        for (const auto& F : Files) EXPECT_EQ(Read(To + F.Rel), F.Bytes) << F.Rel;
        for (int D = 0; D < 3; ++D) {
            EXPECT_EQ(Read(To + "/site" + std::to_string(D) + "/descr.qb3"), "descr " + std::to_string(D));
            EXPECT_EQ(Read(To + "/site" + std::to_string(D) + "/%&ovrl.tmp"), "ovrl " + std::to_string(D));
        }
        EXPECT_EQ(Listing(From), (std::map<std::string, std::string>{}));
        std::vector<std::string> Expected = Beside;
        for (std::size_t K = 0; K < Files.size(); ++K)
            Expected.push_back(FromSystemPath(To + Files[K].Rel) + "\t" + std::to_string(K));
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(MapLines(MapFile), Expected);
        ExpectTreesAgreeWithMap(From, To, MapFile);
        std::system(("rm -rf '" + To + "' '" + From + "'").c_str());
    }
}

// Across two file systems the originals go only after their copies were flushed, a batch at a
// time: a file listed under two lines, and a page's ".primary" companion, still arrive once and
// leave nothing behind.
TEST_F(MoveFiles, AFileUnderTwoLinesAndACompanionMoveOnceAcrossFileSystems) {
    OtherFileSystem Other(Base);
    ASSERT_FALSE(Other.Dir().empty()) << "no second file system for the move";
    const std::string From = Base + "/Download/From", To = Other.Dir() + "/Download/To";
    TFilesMoveJob Job;
    Job.OldRoot = FromSystemPath(From);
    Job.NewRoot = FromSystemPath(To);
    Job.MapFile = MapFile;
    const std::vector<TTreeFile> Files = MakeTree(From, 300, Job);
    Write(From + Files[3].Rel + ".primary", "original of 3");
    // The second line of file 5 comes after a batch was flushed and its original went.
    Job.Entries.push_back(FromSystemPath(From + Files[5].Rel) + "\tagain");
    // The second line of file 299 is in the same batch as its first.
    Job.Entries.push_back(FromSystemPath(From + Files[299].Rel) + "\tagain");
    WriteMap(MapFile, Job.Entries);
    const TMoveCounts Counts = MoveMappedFiles(Job, TMoveFeedback{}, nullptr);
    EXPECT_EQ(Counts.Failed + Counts.Conflicts, 0);
    for (const auto& F : Files) EXPECT_EQ(Read(To + F.Rel), F.Bytes) << F.Rel;
    EXPECT_EQ(Read(To + Files[3].Rel + ".primary"), "original of 3");
    EXPECT_EQ(Listing(From), (std::map<std::string, std::string>{}));
    // Every line names the new place (the map keeps one line per file).
    const std::vector<std::string> Lines = MapLines(MapFile);
    EXPECT_EQ(Lines.size(), Files.size());
    for (const std::string& L : Lines) EXPECT_EQ(L.rfind(FromSystemPath(To), 0), 0u) << L;
    for (int K : {5, 299}) {
        const std::string Name = FromSystemPath(To + Files[std::size_t(K)].Rel) + "\t";
        EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [&](const std::string& L) { return L.rfind(Name, 0) == 0; }))
            << Name;
    }
}

// A file that already has the target name is never replaced: with other bytes (or another
// letter case of the name) both stay, the entry keeps naming the old place and the conflict is
// told; with the same bytes (a copy finished before an interruption) the old copy goes.
TEST_F(MoveFiles, AnExistingTargetIsReportedAndKept) {
    OtherFileSystem Other(Base);
    ASSERT_FALSE(Other.Dir().empty()) << "no second file system for the move";
    for (const bool Across : {false, true}) {
        SCOPED_TRACE(Across ? "two file systems" : "one file system");
        const std::string From = Base + "/Download/From", To = (Across ? Other.Dir() : Base) + "/Download/To";
        const struct {
            const char* Rel;        // beneath the old root
            const char* AtNew;      // the name already beneath the new root, or null
            const char* NewBytes;
            bool Moves;
        } Cases[] = {
            {"/a/free.html", nullptr, nullptr, true},
            {"/a/taken.html", "/a/taken.html", "someone else's", false},
            {"/a/Cased.html", "/a/cASED.HTML", "another spelling", false},
            {"/a/copied.html", "/a/copied.html", "bytes of /a/copied.html", true},
            {"/b/empty.html", "/b/empty.html", "", false},
        };
        TFilesMoveJob Job;
        Job.OldRoot = FromSystemPath(From);
        Job.NewRoot = FromSystemPath(To);
        Job.MapFile = MapFile;
        for (const auto& K : Cases) {
            Write(From + K.Rel, std::string("bytes of ") + K.Rel);
            if (K.AtNew) Write(To + K.AtNew, K.NewBytes);
            Job.Entries.push_back(FromSystemPath(From + K.Rel) + "\t1");
        }
        WriteMap(MapFile, Job.Entries);
        const TMoveCounts Counts = MoveMappedFiles(Job);
        EXPECT_EQ(Counts.Moved, 2);
        EXPECT_EQ(Counts.Conflicts, 3);
        EXPECT_EQ(Counts.Failed, 0);
        ASSERT_EQ(Counts.ConflictNames.size(), 3u);
        EXPECT_EQ(Counts.ConflictNames[0], FromSystemPath(To + "/a/taken.html"));
        std::vector<std::string> Expected;
        for (const auto& K : Cases) {
            const std::string Mine = std::string("bytes of ") + K.Rel;
            if (K.Moves) {
                EXPECT_EQ(Read(To + K.Rel), Mine) << K.Rel;
                EXPECT_FALSE(Exists(From + K.Rel)) << K.Rel;
                Expected.push_back(FromSystemPath(To + K.Rel) + "\t1");
            } else {
                EXPECT_EQ(Read(From + K.Rel), Mine) << K.Rel;
                EXPECT_EQ(Read(To + K.AtNew), K.NewBytes) << K.Rel << " was replaced";
                Expected.push_back(FromSystemPath(From + K.Rel) + "\t1");
            }
        }
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(MapLines(MapFile), Expected);
        std::system(("rm -rf '" + To + "' '" + From + "'").c_str());
    }
}

// A failure midway (a folder of the new tree taken by a file) and an abort midway, on one file
// system and across two: the files that could not move stay whole at their old place, and both
// trees agree with the map.
TEST_F(MoveFiles, AFailureOrAnAbortMidwayLeavesBothTreesAgreeingWithTheMap) {
    OtherFileSystem Other(Base);
    ASSERT_FALSE(Other.Dir().empty()) << "no second file system for the move";
    for (const bool Across : {false, true})
        for (const bool Abort : {false, true}) {
            SCOPED_TRACE(std::string(Across ? "two file systems" : "one file system") + (Abort ? ", abort" : ", failure"));
            const std::string From = Base + "/Download/From", To = (Across ? Other.Dir() : Base) + "/Download/To";
            TFilesMoveJob Job;
            Job.OldRoot = FromSystemPath(From);
            Job.NewRoot = FromSystemPath(To);
            Job.MapFile = MapFile;
            const std::vector<TTreeFile> Files = MakeTree(From, 300, Job);
            if (!Abort) Write(To + "/site1/d4", "a file where a folder must go");
            WriteMap(MapFile, Job.Entries);
            std::atomic<bool> Stop{false};
            const TMoveCounts Counts = MoveMappedFiles(
                Job, [&](int P) { if (Abort && P >= 50) Stop = true; }, &Stop);
            EXPECT_EQ(Counts.Stopped, Abort);
            EXPECT_GT(Counts.Moved, 0);
            EXPECT_GT(Counts.Failed, 0);
            EXPECT_EQ(Counts.Moved + Counts.Failed, 300);
            EXPECT_TRUE(Counts.MapWritten);
            for (const auto& F : Files) {
                const bool AtOld = Exists(From + F.Rel), AtNew = Exists(To + F.Rel);
                EXPECT_NE(AtOld, AtNew) << F.Rel;
                EXPECT_EQ(Read((AtOld ? From : To) + F.Rel), F.Bytes) << F.Rel;
                if (!Abort && F.Rel.rfind("/site1/d4/", 0) == 0) EXPECT_TRUE(AtOld) << F.Rel;
            }
            EXPECT_EQ(MapLines(MapFile).size(), Files.size());
            ExpectTreesAgreeWithMap(From, To, MapFile, Abort ? "" : To + "/site1/d4");
            std::system(("rm -rf '" + To + "' '" + From + "'").c_str());
        }
}

// The folder's move: the projects of the folder that use its download root move one after
// another on one worker, with their captions and the status texts on the queued signals; a
// project with a download folder of its own stays; Done gets the sum. A stop before the second
// project's turn leaves it untouched.
TEST_F(MoveFiles, AFoldersMoveTakesItsOwnProjectsOneAfterAnother) {
    ResetEngineGlobals();
    for (const bool StopEarly : {false, true}) {
        SCOPED_TRACE(StopEarly ? "stopped in the first project" : "whole");
        ResetEngineGlobals();
        std::system(("rm -rf '" + Old + "' '" + New + "'").c_str());
        ReportingView View;
        TProgramShell S(View);
        S.LoadOptions();
        S.StartEngine();
        auto* Folder = S.AddFolder(nullptr, "Moving");
        Folder->Dir = FromSystemPath(Old) + "\\";
        const std::string OwnRoot = Base + "/Download/own";
        TDClass* A = S.NewProject(Folder, nullptr, "http://a.test/", "First");
        TDClass* B = S.NewProject(Folder, nullptr, "http://b.test/", "Second");
        TDClass* Own = S.NewProject(Folder, nullptr, "http://own.test/", "Own");
        ASSERT_TRUE(A && B && Own);
        Own->Dir = FromSystemPath(OwnRoot) + "\\";
        const auto Fill = [&](TDClass& P, const std::string& Root, const std::string& Host, int Count) {
            for (int K = 0; K < Count; ++K) {
                const std::string Rel = "/" + Host + "/p" + std::to_string(K) + ".html";
                Write(Root + Rel, Host + std::to_string(K));
                P.GetUrlMap()->Add(FromSystemPath(Root + Rel) + "\t1");
            }
        };
        Fill(*A, Old, "a.test", StopEarly ? 3000 : 30);
        Fill(*B, Old, "b.test", 20);
        Fill(*Own, OwnRoot, "own.test", 5);
        auto Signals = NewMoveSignals();
        std::vector<QString> Texts;
        std::vector<int> Ranges;
        bool Finished = false;
        QObject::connect(Signals.get(), &TMoveSignals::StatusChanged, Signals.get(), [&](const QString& T) {
            Texts.push_back(T);
        }, Qt::QueuedConnection);
        QObject::connect(Signals.get(), &TMoveSignals::RangeSet, Signals.get(), [&](int R) { Ranges.push_back(R); },
                         Qt::QueuedConnection);
        QObject::connect(Signals.get(), &TMoveSignals::Finished, Signals.get(), [&] { Finished = true; },
                         Qt::QueuedConnection);
        auto Stop = std::make_shared<std::atomic<bool>>(false);
        if (StopEarly)
            QObject::connect(Signals.get(), &TMoveSignals::PositionSet, Signals.get(), [Stop](int P) {
                if (P >= 10) Stop->store(true);
            }, Qt::DirectConnection);
        bool Done = false;
        TMoveCounts Got;
        ASSERT_TRUE(S.Commands().MoveFolderFiles(*Folder, FromSystemPath(New), Stop, [&](const TMoveCounts& C) {
            Done = true;
            Got = C;
        }, Signals));
        ASSERT_TRUE(twtest::PumpUntil([&] { return Done && Finished && S.Commands().MovesRunning() == 0; }, 60000));
        EXPECT_TRUE(Got.MapWritten);
        EXPECT_EQ(Got.Stopped, StopEarly);
        const QString Map = QString::fromStdString(std::string(kMoveMapStatus));
        const QString Clean = QString::fromStdString(std::string(kMoveCleanStatus));
        if (!StopEarly) {
            EXPECT_EQ(Got.Moved, 50);
            EXPECT_EQ(Texts, (std::vector<QString>{"First", Map, Clean, "Second", Map, Clean}));
            EXPECT_EQ(Ranges, (std::vector<int>{100, 100}));
            for (int K = 0; K < 20; ++K) EXPECT_EQ(Read(New + "/b.test/p" + std::to_string(K) + ".html"), "b.test" + std::to_string(K));
        } else {
            EXPECT_EQ(Texts, (std::vector<QString>{"First", Map, Clean}));
            for (int K = 0; K < 20; ++K) EXPECT_EQ(Read(Old + "/b.test/p" + std::to_string(K) + ".html"), "b.test" + std::to_string(K));
            std::string Line;
            B->GetUrlMap()->Get(0, Line);
            EXPECT_EQ(Line.rfind(FromSystemPath(Old) + "\\", 0), 0u) << Line;
        }
        for (TDClass* P : {A, B}) {
            for (int I = 0; I < P->GetUrlMap()->Count(); ++I) {
                std::string Line;
                P->GetUrlMap()->Get(I, Line);
                EXPECT_TRUE(Exists(ToSystemPath(Line.substr(0, Line.find('\t'))))) << Line;
            }
        }
        for (int K = 0; K < 5; ++K) EXPECT_EQ(Read(OwnRoot + "/own.test/p" + std::to_string(K) + ".html"), "own.test" + std::to_string(K));
        EXPECT_TRUE(PendingWorkNotes(S.DataFolder(), kMoveJournalFolder).empty());
        for (TDClass* P : {A, B, Own}) {
            P->CloseUrlMap();
            P->DeleteUrlMap();
        }
    }
    ResetEngineGlobals();
}

}  // namespace
