// Deleting a project's downloaded files: exactly the mapped files and their companions go,
// nothing outside the download folder is touched (entries with "..", absolute paths elsewhere,
// links planted inside), the climb removes only what it emptied; the worker reports progress
// and ends hidden; the undo list restores into the deepest folder that still exists, also after
// a restart.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <QAbstractItemModelTester>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/store_door.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_delete.h"
#include "ui/shell/project_tree_model.h"

using namespace tw;

namespace {

// Gives an empty string if no folder could be made; building paths on that would lead to the top
// of the file system, so the Delete setup stops there.
std::string MakeTemp() {
    char T[] = "/tmp/tw_delete_XXXXXX";
    const char* D = mkdtemp(T);
    return D ? D : "";
}

// Creates the parent folders one after another and then the file. For "/tmp/t/a/f" the loop makes
// "/tmp", "/tmp/t" and "/tmp/t/a". A mkdir on a folder that exists fails, which is ignored. The
// path needs at least one slash.
void Write(const std::string& Path, const std::string& Text = "x") {
    const std::size_t Slash = Path.rfind('/');
    std::string Dir = Path.substr(0, Slash);
    for (std::size_t I = 1; I <= Dir.size(); ++I)
        if (I == Dir.size() || Dir[I] == '/') ::mkdir(Dir.substr(0, I).c_str(), 0755);
    std::ofstream(Path, std::ios::binary) << Text;
}

// Every path below Dir (folders end in "/"), links not followed, with the files' contents.
void List(const std::string& Dir, const std::string& Rel, std::map<std::string, std::string>& Out) {
    DIR* D = ::opendir((Dir + Rel).c_str());
    // A missing folder adds nothing, so an empty map can also mean that the folder itself is gone.
    if (!D) return;
    while (dirent* E = ::readdir(D)) {
        const std::string N = E->d_name;
        if (N == "." || N == "..") continue;
        // Filled by lstat, which describes a link itself. With stat a link to a folder would be
        // walked as a folder, and outside files would appear in the list.
        struct stat St{};
        ::lstat((Dir + Rel + "/" + N).c_str(), &St);
        if (S_ISDIR(St.st_mode)) {
            Out[Rel + "/" + N + "/"] = "";
            List(Dir, Rel + "/" + N, Out);
        } else if (S_ISLNK(St.st_mode)) {
            Out[Rel + "/" + N] = "<link>";
        } else {
            std::ifstream F(Dir + Rel + "/" + N, std::ios::binary);
            Out[Rel + "/" + N] = std::string(std::istreambuf_iterator<char>(F), {});
        }
    }
    ::closedir(D);
}

// Gives each test a download folder and a separate folder beside it that must stay untouched. Root
// and Outside are system paths for checking the disk; RootInternal is the same root in the form
// used by maps and jobs.
class Delete : public ::testing::Test {
protected:
    void SetUp() override {
        Base = MakeTemp();
        ASSERT_FALSE(Base.empty());
        // The root lies two levels below Base, so that "../../outside" from it leads to a real
        // folder.
        Root = Base + "/Download/site";
        Outside = Base + "/outside";
        RootInternal = FromSystemPath(Root);
    }
    void TearDown() override {
        ::chmod((Root + "/ro").c_str(), 0755);
        std::system(("rm -rf '" + Base + "'").c_str());
    }
    // Turns a path below the root, written with slashes, into the form of a map entry.
    std::string In(const std::string& Rel) { return RootInternal + FromSystemPath(Rel); }
    std::string Base, Root, Outside, RootInternal;
};

TEST_F(Delete, ExactlyTheMappedFilesAndWhatTheyEmptiedGo) {
    // Outside: the sentinel tree.
    Write(Outside + "/secret.txt", "secret");
    Write(Outside + "/deep/keep.html", "keep");
    // Inside.
    Write(Root + "/a/page.html");
    // The next lines are companions that stand in no map. They must go with the mapped page, or
    // folder a would not become empty and could not be removed.
    Write(Root + "/a/page.html.primary");
    Write(Root + "/a/descr.qb3");
    Write(Root + "/a/%&ovrl.tmp");
    Write(Root + "/a/b/c.html");
    Write(Root + "/keep/mapped.html");
    // Not in the map, so it must stay, and with it the folder keep.
    Write(Root + "/keep/other.html", "not mapped");
    Write(Root + "/x/y.html");
    Write(Root + "/x/z.html.primary");  // an orphaned companion
    // This file is made read-only next. Removing a file needs write permission on its folder and
    // not on the file, so it still goes.
    Write(Root + "/ro/r.html");
    ::chmod((Root + "/ro/r.html").c_str(), 0444);
    // The name is not valid UTF-8, so its bytes must reach the disk unchanged for the file to be
    // found.
    Write(Root + "/n/\xe9t\xe9.html");  // not UTF-8
    Write(Root + "/u/\xc3\xa9.html");    // UTF-8, with its single-byte twin
    // Only the UTF-8 spelling is put in the map, yet both files must go, since no folder u is
    // expected afterwards.
    Write(Root + "/u/\xe9.html");
    Write(Root + "/stay/descr.dat", "the main-thread variant's file only");
    ::mkdir((Root + "/links").c_str(), 0755);
    ::symlink(Outside.c_str(), (Root + "/links/dir").c_str());
    ::symlink((Outside + "/secret.txt").c_str(), (Root + "/links/file.html").c_str());
    // Many files in many folders.
    std::vector<std::string> Map;
    for (int I = 0; I < 400; ++I) {
        const std::string Rel = "/gen/" + std::to_string(I % 37) + "/f" + std::to_string(I) + ".html";
        Write(Root + Rel);
        // An entry is a path, a tab and a value. The part from the tab on does not belong to the
        // file name.
        Map.push_back(In(Rel) + "\t2");
    }
    for (const char* Rel : {"/a/page.html", "/a/b/c.html", "/keep/mapped.html", "/x/y.html",
                            "/ro/r.html", "/n/\xe9t\xe9.html", "/u/\xc3\xa9.html", "/links/file.html",
                            "/stay/gone.html"})
        Map.push_back(In(Rel) + "\t1");
    // Entries that must be refused.
    const std::vector<std::string> Refused = {
        In("/a/../../../outside/secret.txt"),
        FromSystemPath(Outside + "/secret.txt"),
        In("/links/dir/deep/keep.html"),  // through a planted link: not deleted (link not followed)
        In("/.."),
    };
    // The first of these would, if followed, climb from a to the root and two levels on to the
    // real secret.txt, so a missing check would show as a lost file.
    for (const auto& R : Refused) Map.push_back(R);

    // Outside is listed before and after the run, so a changed text would be noticed as well as a
    // missing file.
    std::map<std::string, std::string> OutsideBefore;
    List(Outside, "", OutsideBefore);
    TMappedDeletion Job;
    Job.Entries = Map;
    // Given here with a closing backslash and in other tests without one; both forms must work.
    Job.Root = RootInternal + "\\";
    std::vector<int> Progress;
    const TDeletionCounts C = DeleteMappedFiles(Job, [&Progress](int P) { Progress.push_back(P); });

    std::map<std::string, std::string> After;
    List(Root, "", After);
    const std::map<std::string, std::string> Expected = {
        {"/keep/", ""},       {"/keep/other.html", "not mapped"},
        {"/links/", ""},      {"/links/dir", "<link>"},
        {"/stay/", ""},       {"/stay/descr.dat", "the main-thread variant's file only"},
    };
    // Whole maps are compared, so a file left over fails the test just like a file wrongly
    // deleted. The link file.html is gone while its target stays.
    EXPECT_EQ(After, Expected);
    std::map<std::string, std::string> OutsideAfter;
    List(Outside, "", OutsideAfter);
    EXPECT_EQ(OutsideAfter, OutsideBefore);
    // The 400 generated files plus eight of the nine names mapped by hand. The ninth, gone.html,
    // never existed and does not count; nor do companions and the single-byte twin.
    EXPECT_EQ(C.FilesDeleted, 400 + 8);
    // Of the four entries added last, three lead out of the root or name its parent. The fourth
    // counts as not refused but deletes nothing, because the link on its way is not followed.
    EXPECT_EQ(C.Refused, 3) << "the link entry lies beneath the root by spelling";
    ASSERT_FALSE(Progress.empty());
    // Progress may repeat a value but not fall back, and a finished run reports 200.
    EXPECT_TRUE(std::is_sorted(Progress.begin(), Progress.end()));
    EXPECT_EQ(Progress.back(), 200);
}

TEST_F(Delete, APrefixDeletesOneFolderOfTheMap) {
    Write(Root + "/a/1.html");
    Write(Root + "/A2/2.html");
    Write(Root + "/b/3.html");
    TMappedDeletion Job;
    Job.Entries = {In("/a/1.html"), In("/A2/2.html"), In("/b/3.html")};
    Job.Root = RootInternal;
    // The prefix is in lower case while the folder is "A2", so matching ignores letter case. It
    // ends in a separator, which limits it to that one folder.
    Job.Prefix = LowerAscii(In("/a2/"));
    DeleteMappedFiles(Job);
    std::map<std::string, std::string> After;
    List(Root, "", After);
    EXPECT_EQ(After.count("/A2/"), 0u);
    EXPECT_EQ(After.count("/a/1.html"), 1u);
    EXPECT_EQ(After.count("/b/3.html"), 1u);
}

TEST_F(Delete, RootsThatAreNoDownloadFolderAreRefused) {
    const struct {
        const char* Root;
        bool Ok;
    } Cases[] = {{"", false}, {"\\", false}, {"\\tmp", false}, {"relative\\x", false},
                 {"\\tmp\\..\\x", false}, {"\\home\\u\\Download", true}, {"/home/u/", true}};
    for (const auto& C : Cases) EXPECT_EQ(IsDeletionRoot(C.Root), C.Ok) << C.Root;
    Write(Base + "/f.html");
    TMappedDeletion Job;
    Job.Entries = {FromSystemPath(Base + "/f.html")};
    Job.Root = "\\";
    // With such a root the entry counts as refused instead of being tried, and the file is still
    // there.
    EXPECT_EQ(DeleteMappedFiles(Job).Refused, 1);
    EXPECT_EQ(::access((Base + "/f.html").c_str(), F_OK), 0);
}

// On a worker the files go to the store folder by folder in requests of many files; between two
// requests (the progress calls) a folder is swapped for a link to the outside, and a mapped name
// stands for a folder that cannot go as a file: neither is touched beyond the link, and neither
// counts as deleted.
TEST_F(Delete, ConcurrentFolderSwappedForALinkMidRunStopsAtTheLink) {
    // Thirty more than one request holds, so the folder is left half done between its two
    // requests.
    const int Many = int(kStoreDeletionBatch) + 30;  // two requests for the folder "big"
    TMappedDeletion Job;
    for (int I = 0; I < Many; ++I) {
        const std::string Rel = "/big/f" + std::to_string(I) + ".html";
        Write(Root + Rel);
        // Files of the same names wait behind the link. If the second request followed it, these
        // would vanish and the comparison below would show it.
        Write(Outside + "/f" + std::to_string(I) + ".html", "outside");
        Job.Entries.push_back(In(Rel) + "\t1");
    }
    Write(Root + "/small/a.html");
    // Makes isfolder.html a folder with something in it, so the mapped name cannot be removed as a
    // file.
    Write(Root + "/small/isfolder.html/inner.html", "inner");
    Job.Entries.push_back(In("/small/a.html"));
    Job.Entries.push_back(In("/small/isfolder.html"));
    Job.Root = RootInternal;
    std::map<std::string, std::string> OutsideBefore;
    List(Outside, "", OutsideBefore);
    bool Swapped = false;
    // The worker thread writes C and Swapped, and this thread reads them only after the join, so
    // they need no lock.
    TDeletionCounts C;
    std::thread Worker([&] {
        C = DeleteMappedFiles(Job, [&](int P) {
            // Swaps only once and only in the middle: at 0 no request has run yet, and from 100 on
            // the files are done.
            if (Swapped || P == 0 || P >= 100) return;
            // The first request of "big" has run.
            ::rename((Root + "/big").c_str(), (Root + "/moved").c_str());
            ::symlink(Outside.c_str(), (Root + "/big").c_str());
            Swapped = true;
        });
    });
    Worker.join();
    // Without the swap the rest would prove nothing about links, so the test stops here.
    ASSERT_TRUE(Swapped);
    std::map<std::string, std::string> OutsideAfter;
    List(Outside, "", OutsideAfter);
    EXPECT_EQ(OutsideAfter, OutsideBefore);
    std::map<std::string, std::string> After;
    List(Root, "", After);
    std::map<std::string, std::string> Expected = {
        {"/big", "<link>"},
        {"/moved/", ""},
        {"/small/", ""},
        {"/small/isfolder.html/", ""},
        {"/small/isfolder.html/inner.html", "inner"},
    };
    // The first request took the files numbered below the batch size. The rest moved away with the
    // renamed folder and must still be there.
    for (int I = int(kStoreDeletionBatch); I < Many; ++I) Expected["/moved/f" + std::to_string(I) + ".html"] = "x";
    EXPECT_EQ(After, Expected);
    // One full batch from big, plus small/a.html.
    EXPECT_EQ(C.FilesDeleted, std::int64_t(kStoreDeletionBatch) + 1);
    // The 30 files of the second request, whose folder had become a link, plus the name that
    // stands for a folder: 31.
    EXPECT_EQ(C.Failed, Many - std::int64_t(kStoreDeletionBatch) + 1);
}

TEST_F(Delete, ConcurrentWorkerReportsProgressAndEndsHidden) {
    for (int I = 0; I < 50; ++I) Write(Root + "/w/" + std::to_string(I) + ".html");
    Write(Root + "/whole/inner/x.html");
    ::symlink(Outside.c_str(), (Root + "/whole/out").c_str());
    Write(Outside + "/secret.txt", "secret");
    TMappedDeletion Job;
    for (int I = 0; I < 50; ++I) Job.Entries.push_back(In("/w/" + std::to_string(I) + ".html"));
    Job.Root = RootInternal;
    // This folder goes as a whole, with contents that no map entry names. The link planted in it
    // is removed without touching what it points to.
    Job.Folders = {In("/whole")};
    std::vector<int> Progress;
    bool Done = false;
    TDeletionCounts Counts;
    ASSERT_TRUE(TDelMapFiles::StartDeletion(
        Job, [&Progress](int P) { Progress.push_back(P); },
        [&](const TDeletionCounts& C) {
            Counts = C;
            Done = true;
        }));
    QElapsedTimer T;
    T.start();
    // This thread has to keep pumping so that the worker's calls can be delivered here. The limit
    // of 30 seconds turns a lost end call into a failure instead of a hang.
    while (!Done && T.elapsed() < 30000) {
        CheckSynchronize();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(Done);
    // Only the mapped files count; x.html went with its whole folder and is not included.
    EXPECT_EQ(Counts.FilesDeleted, 50);
    ASSERT_FALSE(Progress.empty());
    // The value for hiding the display must come last, since a number after it would bring the
    // display back.
    EXPECT_EQ(Progress.back(), kProgressHide);
    std::map<std::string, std::string> After;
    List(Root, "", After);
    EXPECT_TRUE(After.empty()) << After.begin()->first;
    EXPECT_EQ(::access((Outside + "/secret.txt").c_str(), F_OK), 0);
}

class Undo : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        Data = MakeTemp();
    }
    void TearDown() override {
        // The order matters: the tester watches the model, and the model shows the global folders,
        // so each goes before what it depends on.
        Tester.reset();
        Model.reset();
        ResetEngineGlobals();
        std::system(("rm -rf '" + Data + "'").c_str());
    }
    // A (B (p), C ()), D ()
    void Build(bool WithB) {
        // Called once per case, so the previous model is taken down in the same order as in
        // TearDown before the folders change.
        Tester.reset();
        Model.reset();
        ResetEngineGlobals();
        auto A = std::make_unique<TDContainer>();
        A->Caption = "A";
        if (WithB) {
            auto B = std::make_unique<TDContainer>();
            B->Caption = "B";
            A->AddChild(std::move(B));
        }
        auto C = std::make_unique<TDContainer>();
        C->Caption = "C";
        A->AddChild(std::move(C));
        auto D = std::make_unique<TDContainer>();
        D->Caption = "D";
        RootFolders().push_back(std::move(A));
        RootFolders().push_back(std::move(D));
        // Created only when the root folders are in place, because folders pushed later would
        // bypass the model.
        Model = std::make_unique<TProjectTreeModel>();
        // In fatal mode a wrong signal or index from the model ends the run at once, so the
        // restores below also test how the model announces its changes.
        Tester = std::make_unique<QAbstractItemModelTester>(
            Model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    std::string Data;
    std::unique_ptr<TProjectTreeModel> Model;
    std::unique_ptr<QAbstractItemModelTester> Tester;
};

TEST_F(Undo, RestoresIntoTheDeepestFolderThatStillExists) {
    TDClass P;
    P.Caption = "p";
    P.SetUrl("http://p/");
    struct Case {
        const char* Name;
        bool WithB;
        bool Restart;
        const char* Parent;
    } Cases[] = {
        {"B still there", true, false, "B"},
        {"B gone: A", false, false, "A"},
        {"after a restart", true, true, "B"},
    };
    for (const auto& C : Cases) {
        Build(C.WithB);
        TUndoList U;
        // The recorded path is A, B in each case, whether or not the tree was built with B.
        // Restoring follows it as far as it exists: without B the project lands in A.
        U.Add(P, {"A", "B"});
        // Each name is followed by the byte 1. The literal is split because "\x01B" would be read
        // as the single byte 0x1B.
        EXPECT_EQ(U.Place(), std::string("A\x01" "B\x01"));
        if (C.Restart) {
            // Across a restart the text travels in "Undo.dat" and the place in the settings.
            TUndoList Again;
            // Text and place are all that a restart keeps, so a list rebuilt from these two
            // strings must restore just as well.
            Again.Set(std::string(U.Text()), std::string(U.Place()));
            U = Again;
        }
        TQBClass* Restored = RestoreUndoList(*Model, U, "Default");
        ASSERT_NE(Restored, nullptr) << C.Name;
        EXPECT_EQ(Restored->Caption, "p") << C.Name;
        EXPECT_EQ(Model->ParentOf(Restored)->Caption, C.Parent) << C.Name;
        // A restore uses up the list, so the same project cannot come back twice.
        EXPECT_TRUE(U.Empty());
    }
}

TEST_F(Undo, AFolderComesBackWithItsContents) {
    Build(true);
    TDContainer F;
    F.Caption = "Gone";
    auto Q = std::make_unique<TDClass>();
    Q->Caption = "q";
    F.AddChild(std::move(Q));
    TUndoList U;
    // A folder is recorded together with its children, so F itself is not needed for the restore.
    U.Add(F, {"D"});
    TQBClass* Restored = RestoreUndoList(*Model, U, "Default");
    ASSERT_NE(Restored, nullptr);
    EXPECT_EQ(Restored->Caption, "Gone");
    EXPECT_EQ(Model->ParentOf(Restored)->Caption, "D");
    EXPECT_EQ(static_cast<TDContainer*>(Restored)->ChildCount(), 1);
    TUndoList Empty;
    // With nothing recorded the answer is null, which callers must expect.
    EXPECT_EQ(RestoreUndoList(*Model, Empty, "Default"), nullptr);
}

}  // namespace

namespace {

struct QuietView : TShellView {
    void Report(const std::string&) override {}
};

// A project deleted through the shell: the files question asked once for two projects, the
// mapped files of both deleted by workers beneath their download folder, the data files gone,
// the objects out of the tree; "keep" leaves the files.
TEST_F(Delete, ConcurrentProjectsGoWithTheirFilesByThePolicy) {
    // The shell lives in the inner block, so it is gone before the globals it works on are reset
    // at the end.
    ResetEngineGlobals();
    {
        QuietView View;
        TProgramShell S(View);
        auto F = std::make_unique<TDContainer>();
        F->Caption = "Sites";
        for (int I = 0; I < 3; ++I) {
            auto P = std::make_unique<TDClass>();
            P->Caption = "p" + std::to_string(I);
            // The ids 100 to 102 also name the data files written below, which is how the deletion
            // finds them.
            P->IID = 100 + I;
            P->Dir = RootInternal + "\\p" + std::to_string(I) + "\\";
            F->AddChild(std::move(P));
        }
        RootFolders().push_back(std::move(F));
        S.Tree().Reload();
        const std::string Data = DefaultDataFolder();
        // Collected before the deletions change the folder. The pointers stay good because each
        // deleted object is handed back and kept in Gone.
        std::vector<TDClass*> Projects;
        for (auto& C : RootFolders()[0]->Children) Projects.push_back(static_cast<TDClass*>(C.get()));
        for (int I = 0; I < 3; ++I) {
            const std::string Rel = "/p" + std::to_string(I) + "/host/page.html";
            Write(Root + Rel);
            // This picture lies in the download folder but in no map. It goes even for p2, whose
            // files are kept: the expected listing shows only page.html there.
            Write(Root + "/p" + std::to_string(I) + "/" + std::to_string(100 + I) + ".png");
            Write(ToSystemPath(Data) + "/" + std::to_string(100 + I) + ".sqlite");
            Write(ToSystemPath(Data) + "/DB/P" + std::to_string(100 + I) + ".dat");
            Projects[std::size_t(I)]->GetUrlMap()->Add(In(Rel) + "\t1");
        }
        int Asked = 0, Done = 0;
        // One object serves the first two deletions, so the answer to the question and the number
        // of workers carry over from the first to the second.
        TProjectDeletion How;
        How.AskDeleteFiles = [&Asked] {
            ++Asked;
            return true;
        };
        How.FilesDone = [&Done](const TDeletionCounts&) { ++Done; };
        std::vector<std::string> Cancelled;
        S.Commands().Window.CancelSavePages = [&Cancelled](TDClass& P) { Cancelled.push_back(P.Caption); };
        // Each deletion takes the object out of the tree and passes ownership here, so the
        // projects live until the workers have finished.
        std::vector<std::unique_ptr<TQBClass>> Gone;
        Gone.push_back(DeleteProjectObject(S, *Projects[0], How));
        Gone.push_back(DeleteProjectObject(S, *Projects[1], How));
        // A separate policy for the third project: it asks nothing and starts no worker, so only
        // two end calls are awaited below.
        TProjectDeletion Keep;
        Keep.Files = TFilePolicy::Keep;
        Gone.push_back(DeleteProjectObject(S, *Projects[2], Keep));
        QElapsedTimer T;
        T.start();
        while (Done < 2 && T.elapsed() < 30000) {
            CheckSynchronize();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_EQ(Cancelled, (std::vector<std::string>{"p0", "p1", "p2"})) << "no page is saved into a deleted project";
        EXPECT_EQ(Asked, 1);
        EXPECT_EQ(How.WorkersStarted, 2);
        EXPECT_EQ(Done, 2);
        EXPECT_TRUE(PendingDeletionJournals(Data).empty()) << "each worker's note goes with its end";
        for (auto& G : Gone) ASSERT_NE(G, nullptr);
        EXPECT_EQ(RootFolders()[0]->ChildCount(), 0);
        std::map<std::string, std::string> After;
        List(Root, "", After);
        // A project's download folder is the root of its deletion: emptied, never removed.
        const std::map<std::string, std::string> Expected = {
            {"/p0/", ""}, {"/p1/", ""}, {"/p2/", ""}, {"/p2/host/", ""}, {"/p2/host/page.html", "x"}};
        EXPECT_EQ(After, Expected);
        // The data files go for all three projects. Keeping concerns only the downloaded pages.
        for (int I = 0; I < 3; ++I) {
            EXPECT_NE(::access((ToSystemPath(Data) + "/" + std::to_string(100 + I) + ".sqlite").c_str(), F_OK), 0);
            EXPECT_NE(::access((ToSystemPath(Data) + "/DB/P" + std::to_string(100 + I) + ".dat").c_str(), F_OK), 0);
            EXPECT_NE(::access((ToSystemPath(Data) + "/" + std::to_string(100 + I) + ".mpx").c_str(), F_OK), 0);
        }
    }
    ResetEngineGlobals();
}

}  // namespace

namespace {

struct ReportingView : TShellView {
    std::vector<std::string> Reports;
    void Report(const std::string& Text) override { Reports.push_back(Text); }
};

// The note of a deletion reads back as it was written; texts that are not such notes are
// refused; a value with a line break is left out rather than split into two lines.
TEST(DeletionJournal, NotesReadBackAndOthersAreRefused) {
    TMappedDeletion Job;
    Job.Root = "\\tmp\\dl\\site";
    Job.Prefix = "\\tmp\\dl\\site\\a";
    // The second entry checks that a byte above 127 survives the round trip. The third, if written
    // as it stands, would read back as two entries, the second outside the root.
    Job.Entries = {"\\tmp\\dl\\site\\a\\x.html\t1", "\\tmp\\dl\\site\\a\\\xe9.html", "bad\nEntry=\\etc\\passwd"};
    Job.Folders = {"\\tmp\\dl\\site\\a\\old"};
    TMappedDeletion Back;
    ASSERT_TRUE(ReadDeletionJournal(DeletionJournalText(Job), Back));
    EXPECT_EQ(Back.Root, Job.Root);
    EXPECT_EQ(Back.Prefix, Job.Prefix);
    // The first two come back complete with the tab and its value; the entry with the line break
    // is missing as a whole.
    EXPECT_EQ(Back.Entries, std::vector<std::string>(Job.Entries.begin(), Job.Entries.begin() + 2));
    EXPECT_EQ(Back.Folders, Job.Folders);
    // In order: empty text, no heading line, a heading with another number, a heading without a
    // root, and an entry without a root. A usable note needs the exact heading and a root.
    const char* Refused[] = {"", "Root=\\tmp\\x\n", "Tarnwell deletion 2\nRoot=\\tmp\\x\n", "Tarnwell deletion 1\n",
                             "Tarnwell deletion 1\nEntry=\\tmp\\x\n"};
    for (const char* T : Refused) EXPECT_FALSE(ReadDeletionJournal(T, Back)) << T;
}

// kill -9 in the middle of a deletion: every file left is whole, the note stays, and the next
// start finishes the deletion (the sentinel outside untouched) and removes the note.
TEST_F(Delete, AKilledDeletionIsFinishedByTheNextStart) {
    // Large enough that the kill is likely to arrive while the deletion still runs; the check
    // after waitpid reports it if not.
    constexpr int kFiles = 1200;
    Write(Outside + "/sentinel.txt", "sentinel");
    TMappedDeletion Job;
    Job.Root = RootInternal;
    std::map<std::string, std::string> Content;
    for (int I = 0; I < kFiles; ++I) {
        const std::string Rel = "/d" + std::to_string(I % 41) + "/f" + std::to_string(I) + ".html";
        // The lengths vary with up to 699 added characters, so a shortened or mixed-up file would
        // show in the comparison.
        const std::string Text = "page " + std::to_string(I) + std::string(std::size_t(I % 700), 'x');
        Write(Root + Rel, Text);
        Content[Root + Rel] = Text;
        Job.Entries.push_back(In(Rel) + "\t1");
    }
    const std::string Data = DefaultDataFolder();
    // Notes left by earlier runs are cleared, since the count of exactly one further down must
    // mean this deletion.
    for (const auto& N : PendingDeletionJournals(Data)) DeleteFileBeneath(Data, N);
    // Counts the files still on disk by asking the file system each time, because another process
    // is deleting them.
    auto Remaining = [&] {
        int N = 0;
        for (const auto& [Path, Text] : Content) N += ::access(Path.c_str(), F_OK) == 0;
        return N;
    };
    // The child writes the note and deletes, as the worker does, until it is killed.
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // The note comes first: a kill after the first deleted file would otherwise leave nothing
        // to continue from. If it cannot be written the child exits with 3, which fails the signal
        // check below.
        if (WriteDeletionJournal(Data, Job).empty()) _exit(3);
        DeleteMappedFiles(Job);
        // _exit skips the cleanup inherited from the test process, such as exit handlers and
        // buffered output, which must run only in the parent.
        _exit(0);
    }
    QElapsedTimer T;
    // The wait ends once 900 or fewer of the 1200 files are left, so the kill comes after real
    // progress, or after 60 seconds.
    T.start();
    while (Remaining() > kFiles * 3 / 4 && T.elapsed() < 60000) ::usleep(2000);
    ::kill(Child, SIGKILL);
    int Status = 0;
    // Waiting also makes sure that the child is gone, so the files counted next can no longer
    // change.
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFSIGNALED(Status)) << "the deletion ended before the kill: make the tree larger";
    const int Left = Remaining();
    EXPECT_GT(Left, 0);
    // Some files must be gone and some left; otherwise the restart below would have nothing to
    // finish or nothing begun.
    EXPECT_LT(Left, kFiles);
    for (const auto& [Path, Text] : Content) {
        std::ifstream In(Path, std::ios::binary);
        // A file that does not open was already deleted. Only the remaining ones are compared.
        if (!In) continue;
        const std::string Got((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        EXPECT_EQ(Got, Text) << Path << " is not whole";
    }
    ASSERT_EQ(PendingDeletionJournals(Data).size(), 1u) << "the note outlives the process";

    // The next start.
    ResetEngineGlobals();
    {
        ReportingView View;
        TProgramShell S(View);
        S.LoadOptions();
        // No deletion is requested here. Starting the engine has to find the note by itself and
        // begin the work again.
        S.StartEngine();
        // The child wrote its note into the default folder, so the shell has to use that same one
        // to find it.
        ASSERT_EQ(S.DataFolder(), Data);
        // The deletion is finished by workers, so this thread pumps until none is running, for at
        // most a minute.
        ASSERT_TRUE(twtest::PumpUntil([&] { return S.Commands().DeletionsRunning() == 0; }, 60000));
        EXPECT_EQ(Remaining(), 0);
        EXPECT_TRUE(PendingDeletionJournals(Data).empty());
        ASSERT_FALSE(View.Reports.empty());
        // The user is told about it, and this is the first report of the start.
        EXPECT_NE(View.Reports.front().find("left unfinished"), std::string::npos) << View.Reports.front();
    }
    std::ifstream Sentinel(Outside + "/sentinel.txt");
    std::string S;
    std::getline(Sentinel, S);
    EXPECT_EQ(S, "sentinel");
    ResetEngineGlobals();
}

}  // namespace

namespace {

// Deletions started together by the command layer: each written down by its worker while it runs,
// all files gone, every note removed once its worker ended.
TEST_F(Delete, ConcurrentDeletionsOfTheCommandLayerRemoveTheirNotes) {
    ResetEngineGlobals();
    {
        ReportingView View;
        TProgramShell S(View);
        S.LoadOptions();
        S.StartEngine();
        const std::string Data = S.DataFolder();
        // Older notes would spoil the counts below.
        for (const auto& N : PendingDeletionJournals(Data)) DeleteFileBeneath(Data, N);
        auto* F = S.AddFolder(nullptr, "Sites");
        std::vector<TQBClass*> Nodes;
        for (int I = 0; I < 3; ++I) {
            TDClass* P = S.NewProject(F, nullptr, "http://p" + std::to_string(I) + ".test/", "p" + std::to_string(I));
            // This folder becomes the root of the project's deletion, so the mapped files written
            // below must lie under it.
            P->Dir = RootInternal + "\\p" + std::to_string(I) + "\\";
            for (int K = 0; K < 40; ++K) {
                const std::string Rel = "/p" + std::to_string(I) + "/h/" + std::to_string(K) + ".html";
                Write(Root + Rel);
                P->GetUrlMap()->Add(In(Rel) + "\t1");
            }
            Nodes.push_back(P);
        }
        // One deletion starts for each of the three projects, and the call returns while they may
        // still be running.
        EXPECT_EQ(S.Commands().DeleteFiles(Nodes, {true, false}), 3);
        // Each worker writes its note before it deletes and removes it when done.
        EXPECT_LE(PendingDeletionJournals(Data).size(), 3u);
        ASSERT_TRUE(twtest::PumpUntil([&] { return S.Commands().DeletionsRunning() == 0; }, 30000));
        EXPECT_TRUE(PendingDeletionJournals(Data).empty());
        std::map<std::string, std::string> After;
        List(Root, "", After);
        // The h folders are emptied and removed, while the three project folders stay because each
        // is the root of its own deletion.
        const std::map<std::string, std::string> Expected = {{"/p0/", ""}, {"/p1/", ""}, {"/p2/", ""}};
        EXPECT_EQ(After, Expected);
    }
    ResetEngineGlobals();
}

}  // namespace
