// Queue files: the queue settings record, whole-state save and load over several projects with
// spilled queues and visited sets, the packed form with the parse backlog, the spill form, the
// suspend of one project, and hostile files.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/an_stream_kinds.h"
#include "foundation/encodings.h"
#include "store/project_filter.h"
#include "foundation/hash_strings.h"
#include "parse/parse_backlog.h"
#include "parse/parse_step_support.h"
#include "parse/html_walk.h"
#include "parse/queue_file.h"
#include "foundation/zip_writer.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"

namespace h25test {
namespace {

using namespace tw;
using h22test::Internal;

// Every URL a queue holds, in queue order (Active, spill files, Overflow).
std::vector<std::string> QueueUrls(TQueue& Q) {
    // The spill files are opened for reading and the queue's lists stay as they are, so a test can
    // go on using the queue afterwards. The result keeps duplicates, which lets the callers count
    // how often a URL is queued.
    std::vector<std::string> Out;
    for (TGetRec* R : Q.Active) Out.push_back(R->URL);
    // Comes before the walk over SpillFiles, so that the files opened below are settled ones.
    Q.SettleSpillFiles();
    for (const TSpillFile& F : Q.SpillFiles) {
        TNewAStream In(F.Name, smRead);
        while (!In.AtEnd) {
            std::unique_ptr<TClass> Obj;
            In.ReadObject(Obj);
            // Anything in the file that is not a TGetRec, or is a record without a project, is
            // skipped. Obj owns what was read, so only the URL text may outlive the round.
            if (auto* R = dynamic_cast<TGetRec*>(Obj.get()); R && R->Project) Out.push_back(R->URL);
        }
    }
    for (TGetRec* R : Q.Overflow) Out.push_back(R->URL);
    return Out;
}

// Only the permission bits are returned. A file that can't be examined gives 0, so a comparison
// with 0600 fails for a missing file as well as for a wrong mode.
mode_t ModeOf(const std::filesystem::path& P) {
    struct stat St {};
    if (::stat(P.c_str(), &St) != 0) return 0;
    return St.st_mode & 0777;
}

// Common ground for the tests: a paused manager, the base fixture's Project (the one the
// hand-written records reach with IID=5) and, on request, a parse backlog. The fixture owns the
// manager and the backlog, while projects added later belong to RootFolders().
class QueueFileFixture : public h22test::ParseStepFixture {
protected:
    // The base set-up has to come first, because Temp and Project are used right after it. The
    // stream class for TQueueDesc is registered before a test reads such a block back.
    // TempDirectory gets a closing backslash, and the tests later look for extracted bodies under
    // exactly that folder as "\htt...".
    void SetUp() override {
        ParseStepFixture::SetUp();
        RegisterQueueDescStreamClass();
        UpdateOptions([this](ProgramOptions& O) { O.TempDirectory = Internal(Temp.path()) + "\\"; });
        Project->URL = "http://example.com/";
        Manager = std::make_unique<TQueueManager>(1);
        Manager->Paused = true;  // nothing starts: the tests look at the queues
    }
    // The current backlog is held as a plain pointer, so it is cleared before the object behind it
    // is destroyed. The manager goes next, and the short pump runs before the base fixture takes
    // its own state down.
    void TearDown() override {
        SetCurrentParseBacklog(nullptr);
        Backlog.reset();
        Manager.reset();
        twtest::PumpFor(10);
        ParseStepFixture::TearDown();
    }
    // The folder takes the project and RootFolders() takes the folder, so Raw is fetched before
    // the move and is valid only while that folder stays in the list.
    TDClass* AddProject(std::int32_t IID, const std::string& Url) {
        auto Folder = std::make_unique<TDContainer>();
        auto P = std::make_unique<TDClass>();
        P->IID = IID;
        P->Caption = "P" + std::to_string(IID);
        P->URL = Url;
        P->DownloadDir = Internal(Download.path()) + "\\";
        TDClass* Raw = P.get();
        Folder->AddChild(std::move(P));
        RootFolders().push_back(std::move(Folder));
        return Raw;
    }
    // The caller owns the result until it hands it to a queue or the backlog. A record that is
    // never handed over, or is taken back, has to go through ReleaseGetRec.
    TGetRec* NewRec(TDClass* P, const std::string& Url) {
        auto* R = new TGetRec();
        R->URL = Url;
        R->Project = P;
        return R;
    }
    // The record belongs to the manager after Requeue, so the tests neither keep nor free it.
    void Queue(TDClass* P, const std::string& Url) {
        TGetRec* R = NewRec(P, Url);
        Manager->Requeue(R, false, false, false);
    }
    // Called only by tests that need waiting pages; the others save and load with no current
    // backlog. The global keeps a plain pointer, and TearDown undoes it.
    void InstallBacklog() {
        Backlog = std::make_unique<TParseBacklog>(nullptr);
        SetCurrentParseBacklog(Backlog.get());
    }
    // Gives the engine's backslash form of a name in the temp folder. The same file is reached as
    // Temp.path() / Name where a test works through std::filesystem.
    std::string File(const std::string& Name) { return Internal(Temp.path()) + "\\" + Name; }

    std::unique_ptr<TQueueManager> Manager;
    std::unique_ptr<TParseBacklog> Backlog;
};

TEST_F(QueueFileFixture, LoginBodyStaysOutOfTheQueueFileAndIsNotResumed) {
    TGetRec* Login = NewRec(Project, "http://example.com/login");
    Login->PostData = "user=jo&password=s3cret";
    Login->SecretBody = true;
    Manager->Requeue(Login, false, false, false);
    Queue(Project, "http://example.com/a.htm");
    const std::string F = File("login.qbq");
    // The last argument asks for the plain form instead of the archive, so the text search below
    // sees the real content and not compressed bytes.
    ASSERT_TRUE(SaveQueue(*Manager, F, nullptr, true));
    EXPECT_EQ(LoadFileToStr(F).find("s3cret"), std::string::npos);
    // Two records were queued and one comes back: the login is left out as a whole, not resumed
    // with an empty body.
    EXPECT_EQ(LoadQueue(*Manager, F), 1);
}

TEST_F(QueueFileFixture, QueueDescWritesItsKeysInOrderAndReadsThemBack) {
    TQueueDesc D;
    D.IID = 5;
    D.MaxConnections = 3;
    D.DepthFirst = true;
    D.NoMovedDuplicates = true;
    D.MaxPerServer = 2;
    D.KeepPrimary = false;
    D.Pause = 100;
    D.RndPause = 50;
    // Proxy already carries base64 text when it is assigned, and the stream neither encodes nor
    // decodes it again. SkipParsingAfter is different: it is plain text with a line break, which
    // would split the line-based format, so the stream encodes it on writing and decodes it on
    // reading.
    D.Proxy = Base64Encode("proxy.example:8080");
    D.ProxyPtr = 1;
    D.SkipParsingAfter = "a\r\nb";
    D.SkipParsingBefore = "x";
    D.SkipParsingBefore2 = "y";
    D.ResumeParsingAfter = "z";
    TStringList Lines;
    SaveObjectToStrings(D, Lines);
    const std::string Text = Lines.Text();
    // The two DoNotParse keys and ZeroRndPause were not set above, so they also show that fields
    // left at False are written. The short marks "x", "y" and "z" stay readable, and only the
    // value with the line break appears as base64.
    const std::vector<std::string> Keys = {
        "IID=5",          "MaxConnections=3",    "DepthFirst=True",     "NoMovedDuplicates=True",
        "MaxPerServer=2", "KeepPrimary=False",   "DoNotParseFiles=False", "DoNotParseExisting=False",
        "Pause=100",      "RndPause=50",         "ZeroRndPause=False",  "Proxy=",
        "ProxyPtr=1",     "SkipParsingAfter=" + Base64Encode("a\r\nb"), "SkipParsingBefore=x",
        "SkipParsingBefore2=y", "ResumeParsingAfter=z"};
    std::size_t At = 0;
    for (const std::string& K : Keys) {
        // The search starts at the previous key's position, so a key that was written too early is
        // not found and the order is checked along with the presence.
        const std::size_t P = Text.find(K, At);
        ASSERT_NE(P, std::string::npos) << K << "\n" << Text;
        At = P;
    }
    TStringsStream In(Lines, smRead);
    std::unique_ptr<TClass> Obj;
    In.ReadObject(Obj);
    auto* Back = dynamic_cast<TQueueDesc*>(Obj.get());
    ASSERT_TRUE(Back);
    EXPECT_EQ(Back->IID, 5);
    EXPECT_TRUE(Back->DepthFirst);
    EXPECT_EQ(Back->MaxPerServer, 2);
    EXPECT_EQ(Back->SkipParsingAfter, "a\r\nb");
    // Compared with the encoded text, not with "proxy.example:8080", since the reader hands this
    // field back unchanged.
    EXPECT_EQ(Back->Proxy, D.Proxy);
    EXPECT_EQ(Back->ResumeParsingAfter, "z");
}

// The list is looked for in three ways, because a missing plain password proves little when the
// field may be written as base64: no Proxy key, no plain text, no encoded text.
TEST_F(QueueFileFixture, ProxyListWithCredentialsStaysOutOfTheFile) {
    Project->ProxyList.SetText("user:secret@proxy.example:8080");
    Queue(Project, "http://example.com/a.htm");
    const std::string F = File("p.qbq");
    ASSERT_TRUE(SaveQueue(*Manager, F, nullptr, true));
    const std::string Text = LoadFileToStr(F);
    EXPECT_EQ(Text.find("Proxy="), std::string::npos);
    EXPECT_EQ(Text.find("secret"), std::string::npos);
    EXPECT_EQ(Text.find(Base64Encode("user:secret@proxy.example:8080")), std::string::npos);
    // Loading keeps the project's own list.
    EXPECT_EQ(LoadQueue(*Manager, F), 1);
    // The file says nothing about a proxy, and the load must not take that as an empty list and
    // wipe the project's setting.
    EXPECT_EQ(Project->ProxyList.Text().find("secret") != std::string::npos, true);
}

// Three projects, each queue spilled over several files, each with a visited set: after the
// save and the load, every URL is queued exactly once in its own project and the sets are back.
TEST_F(QueueFileFixture, ThreeSpilledProjectsComeBackWholeWithTheirVisitedSets) {
    TDClass* P2 = AddProject(6, "http://two.example/");
    TDClass* P3 = AddProject(8, "http://three.example/");
    const std::vector<std::pair<TDClass*, std::string>> Ps = {
        {Project, "http://example.com/"}, {P2, "http://two.example/"}, {P3, "http://three.example/"}};
    // Large enough to push each of the three queues past memory. The SpillFiles check below proves
    // it, so the test can't pass on an all-in-memory queue.
    constexpr int kPer = 3000;
    std::map<TDClass*, std::vector<std::string>> Expected;
    for (auto& [P, Base] : Ps) {
        P->VisitedUrls = std::make_unique<THashStrings>();
        P->VisitedUrls->Add(Base + "seen");
    }
    // The projects take turns, so their records reach the manager mixed and the save has to sort
    // them out by project.
    for (int I = 0; I < kPer; ++I)
        for (auto& [P, Base] : Ps) {
            const std::string U = Base + "p" + std::to_string(I) + ".htm";
            Queue(P, U);
            Expected[P].push_back(U);
        }
    for (auto& [P, Base] : Ps) {
        ASSERT_TRUE(P->Queue);
        EXPECT_FALSE(P->Queue->SpillFiles.empty());
        EXPECT_EQ(P->Queue->GetCount(), kPer);
    }
    const std::string F = File("all.qbq");
    ASSERT_TRUE(SaveQueue(*Manager, F, nullptr, true));
    // Saving the whole state empties the manager: no queue is left, and the projects' Queue
    // pointers are null as well.
    EXPECT_TRUE(Manager->Queues.empty());
    EXPECT_EQ(ModeOf(Temp.path() / "all.qbq"), 0600u);
    // The visited sets go to a companion named like the queue file with an "h" added. Both files
    // must be readable by their owner only.
    EXPECT_EQ(ModeOf(Temp.path() / "all.qbqh"), 0600u);
    for (auto& [P, Base] : Ps) {
        EXPECT_EQ(P->Queue, nullptr);
        // The sets are dropped under their lock, so those found after the load can only come from
        // the companion file.
        std::lock_guard<CriticalSection> G(EngineLocks().VisitedUrlsLock);
        P->VisitedUrls.reset();
    }

    std::vector<int> Events;
    Manager->OnQueueEvent = [&](void*, std::intptr_t, const std::string&, int Code) {
        // Added is left out because thousands of records are loaded; what remains shows that 10
        // and 11 are reported once per load and in that order, not once per project.
        if (Code != int(TQueueEvent::Added)) Events.push_back(Code);
    };
    // The result counts records, 3 * 3000 = 9000, and leaves out the queue settings blocks stored
    // with them.
    EXPECT_EQ(LoadQueue(*Manager, F), 3 * kPer);
    EXPECT_EQ(Events, (std::vector<int>{10, 11}));
    EXPECT_EQ(Manager->BusyCount, 0);
    for (auto& [P, Base] : Ps) {
        ASSERT_TRUE(P->Queue);
        std::vector<std::string> Got = QueueUrls(*P->Queue);
        // Compares the order too: the part in memory, the spill files and the overflow must join
        // up again in the sequence the URLs were queued.
        EXPECT_EQ(Got, Expected[P]);
        const std::set<std::string> Unique(Got.begin(), Got.end());
        EXPECT_EQ(Unique.size(), Got.size());
        EXPECT_EQ(P->QueuedCount.load(), kPer);
        ASSERT_TRUE(P->VisitedUrls);
        EXPECT_TRUE(P->VisitedUrls->Contains(Base + "seen"));
        EXPECT_FALSE(P->VisitedUrls->Contains(Base + "other"));
        EXPECT_TRUE(P->Running.load());
        EXPECT_EQ(P->RunState, 0);
    }
}

TEST_F(QueueFileFixture, OnlyTheFirstQueueDescOfAProjectIsApplied) {
    const std::string F = File("two.qbq");
    {
        TNewAStream Out(F, smRewrite);
        // The count covers all blocks, two settings blocks and one record, and is written ahead of
        // them. The inner scope closes the stream before LoadQueue opens the same file.
        Out.WriteCount(3);
        TQueueDesc A;
        A.IID = 5;
        A.MaxPerServer = 4;
        A.Pause = 111;
        Out.WriteObject(A);
        TQueueDesc B;
        B.IID = 5;
        B.MaxPerServer = 9;
        B.Pause = 999;
        Out.WriteObject(B);
        // A record on the stack will do here, since it is only written and never given to a queue.
        TGetRec R;
        R.Project = Project;
        R.URL = "http://example.com/x.htm";
        Out.WriteObject(R);
    }
    EXPECT_EQ(LoadQueue(*Manager, F), 1);
    ASSERT_TRUE(Project->Queue);
    // Both values come from block A (4 and 111). If B were applied as well they would read 9 and
    // 999.
    EXPECT_EQ(Project->Queue->MaxPerServer, 4);
    EXPECT_EQ(Project->Pause, 111);
}

// Object text of one record block.
std::string RecordText(const std::string& Iid, const std::string& Url, const std::string& Extra = {}) {
    // Iid is the whole line and not just the number, so a caller can pass "DID=5" in place of
    // "IID=5". Lines given in Extra need their own line ends, because nothing is added after them.
    return "[Object]\r\nType=2\r\n" + Iid + "\r\nURL=" + Url + "\r\n" + Extra;
}

// The four records cover an id that no project has (77), a DID line in place of an IID line, a
// normal one, and a URL whose fate depends on the project's filter.
TEST_F(QueueFileFixture, RecordsOfGoneProjectsAndRejectedUrlsAreNotQueued) {
    Project->SetUrl("http://example.com/");
    const std::string F = File("gone.qbq");
    twtest::WriteFileBytes(Temp.path() / "gone.qbq",
                           "Stream 1.2 File\r\nCount=4\r\n" +
                               RecordText("IID=77", "http://example.com/gone.htm") +
                               RecordText("DID=5", "http://example.com/deleted.htm") +
                               RecordText("IID=5", "http://example.com/kept.htm") +
                               RecordText("IID=5", "ftp://elsewhere.example/x.zip"));
    std::int32_t Code = 0;
    std::string Why;
    // Asks the filter itself whether it accepts the ftp link. With code 0 two records must be
    // queued, otherwise only kept.htm, so the test holds whichever way the settings decide.
    TestUrl(*Project, "ftp://elsewhere.example/x.zip", Code, Why);
    const int Expected = Code == 0 ? 2 : 1;
    EXPECT_EQ(LoadQueue(*Manager, F), Expected);
    ASSERT_TRUE(Project->Queue);
    const auto Urls = QueueUrls(*Project->Queue);
    EXPECT_EQ(Urls.front(), "http://example.com/kept.htm");
    EXPECT_EQ(std::count(Urls.begin(), Urls.end(), "http://example.com/gone.htm"), 0);
    EXPECT_EQ(std::count(Urls.begin(), Urls.end(), "http://example.com/deleted.htm"), 0);
}

// A crafted record may name any path: after the load none outside our folders is left in it.
TEST_F(QueueFileFixture, CraftedPathFieldsAreDropped) {
    // Begins with a folder of the test and then climbs out of it, so comparing only the start of
    // the path would not notice. The thrD value below does the same with the download folder.
    const std::string Outside = Internal(Data.path()) + "\\..\\victim.txt";
    // The one path that really lies in the download folder. It must survive, which shows that the
    // load tests each path and does not simply clear them all.
    const std::string Inside = Internal(Download.path()) + "\\ok\\page.htm";
    const std::string F = File("paths.qbq");
    twtest::WriteFileBytes(
        Temp.path() / "paths.qbq",
        "Stream 1.2 File\r\nCount=1\r\n" +
            RecordText("IID=5", "http://example.com/a.htm",
                       "FName=\\etc\\passwd\r\nPath=\\etc\r\nRFile=..\r\nLName=\\etc\\x\r\n"
                       "Temp=\\etc\\htt1.tmp\r\nthrS=" + Outside + "\r\nthrD=" +
                           Internal(Download.path()) + "\\..\\..\\x\r\nCopyFrom=\\etc\\shadow\r\n"
                           "CopyTo=" + Inside + "\r\nWaitFor=\\root\\x\r\nURLPsw=u:p\r\n"
                           "Referer=http://example.com/\r\nPostData=a=1\r\n"));
    // The record itself is still queued; only the refused fields are emptied. URLPsw is emptied
    // too although it is no path, while Referer and PostData come through.
    ASSERT_EQ(LoadQueue(*Manager, F), 1);
    ASSERT_TRUE(Project->Queue);
    ASSERT_EQ(Project->Queue->Active.size(), 1u);
    TGetRec* R = Project->Queue->Active[0];
    EXPECT_EQ(R->FName, "");
    EXPECT_EQ(R->Path, "");
    EXPECT_EQ(R->RFile, "");
    EXPECT_EQ(R->LName, "");
    EXPECT_EQ(R->URLPsw, "");
    EXPECT_EQ(R->Ext().Temp, "");
    // ParseSource and ParseTarget are stored under the keys thrS and thrD.
    EXPECT_EQ(R->Ext().ParseSource, "");
    EXPECT_EQ(R->Ext().ParseTarget, "");
    EXPECT_EQ(R->Ext().CopyFrom, "");
    EXPECT_EQ(R->Ext().WaitFor, "");
    EXPECT_EQ(R->Ext().CopyTo, Inside);
    EXPECT_EQ(R->Referer, "http://example.com/");
    EXPECT_EQ(R->PostData, "a=1");
}

TEST_F(QueueFileFixture, GarbageAndTruncatedFilesQueueNothingHarmful) {
    // In turn: an empty file, no valid header, a count far above the content with a record cut off
    // inside its URL, an archive that ends after its signature, and settings with a negative limit
    // followed by a block of an unknown type.
    const std::vector<std::string> Inputs = {
        "",
        "garbage\x01\x02\xff",
        "Stream 1.2 File\r\nCount=99999999\r\n[Object]\r\nType=2\r\nIID=5\r\nURL=http://exa",
        "PK\x03\x04 truncated archive",
        "Stream 1.2 File\r\n[Object]\r\nType=3\r\nIID=5\r\nMaxPerServer=-5\r\n[Object]\r\nType=9\r\n",
    };
    int N = 0;
    for (const std::string& In : Inputs) {
        const std::string Name = "bad" + std::to_string(++N) + ".qbq";
        twtest::WriteFileBytes(Temp.path() / Name, In);
        // The length is given because the bytes contain zeros. They form the id 5 and then only
        // two of the four bytes of the next word, so the visited set reader also meets a file that
        // ends too early.
        twtest::WriteFileBytes(Temp.path() / (Name + "h"), std::string("\x05\0\0\0\xff\xff", 6));
        const std::int32_t Got = LoadQueue(*Manager, File(Name));
        // One is allowed because the record that was cut off may still count as one. BusyCount
        // must be back at 0 after each of these loads, or the manager would look busy for good.
        EXPECT_LE(Got, 1) << N;
        EXPECT_EQ(Manager->BusyCount, 0);
    }
    EXPECT_EQ(LoadQueue(*Manager, File("missing.qbq")), 0);
}

TEST_F(QueueFileFixture, LyingVisitedSetCountsLeaveTheSetOutButQueueTheRecords) {
    Queue(Project, "http://example.com/a.htm");
    Project->VisitedUrls = std::make_unique<THashStrings>();
    Project->VisitedUrls->Add("http://example.com/seen");
    const std::string F = File("lie.qbq");
    ASSERT_TRUE(SaveQueue(*Manager, F, nullptr, true));
    std::string H = twtest::ReadFileBytes(Temp.path() / "lie.qbqh");
    // Makes sure the bytes 8 to 11 changed below exist.
    ASSERT_GE(H.size(), 16u);
    // The node count of the set (after the id and the used-bytes word) made huge.
    H[8] = '\xff';
    H[9] = '\xff';
    H[10] = '\xff';
    H[11] = '\x7f';
    twtest::WriteFileBytes(Temp.path() / "lie.qbqh", H);
    Project->VisitedUrls.reset();
    EXPECT_EQ(LoadQueue(*Manager, F), 1);
    // The pointer stays null, so a damaged set is not replaced by an empty or half-read one. The
    // queue file is read independently, and its record still arrives.
    EXPECT_FALSE(Project->VisitedUrls);
}

TEST_F(QueueFileFixture, PackedFormHoldsTheBacklogAndComesBack) {
    // The archive is checked with two outside readers. Without them the test fails instead of
    // being skipped, so a gap in the set-up is noticed.
    if (!twtest::HaveProgram("unzip")) FAIL() << "unzip is missing";
    if (!twtest::HaveProgram("bsdtar")) FAIL() << "bsdtar is missing";
    InstallBacklog();
    Queue(Project, "http://example.com/queued.htm");
    std::filesystem::create_directories(Temp.path() / "a");
    twtest::WriteFileBytes(Temp.path() / "a" / "index.htm.primary", "<html>file body</html>");
    // Builds a downloaded page that waits for the parser. It has no body yet: the caller gives it
    // one in memory (Data) or names a file (ParseSource), and these two kinds are packed
    // differently.
    auto Waiting = [&](int N) {
        auto* R = new TGetRec();
        R->URL = "http://example.com/b" + std::to_string(N) + ".htm";
        R->Project = Project;
        R->MIMEType = "text/html";
        R->Work().ParseTarget = Internal(Download.path()) + "\\b" + std::to_string(N) + ".htm";
        R->Writable = true;
        return R;
    };
    TGetRec* M = Waiting(1);
    M->Data.Assign("<html>memory body</html>");
    Backlog->Add(M, false);
    TGetRec* A = Waiting(2);
    A->Work().ParseSource = Internal(Temp.path() / "a" / "index.htm.primary");
    Backlog->Add(A, false);
    // Add does not count the page for its project, so the test does it, once per page. The count
    // must match the backlog when the save takes the pages out.
    Project->IncParsePending();
    Project->IncParsePending();

    const std::string F = File("packed.qbq");
    // With the default arguments the save makes the archive. The two companion files are packed
    // into it and must not stay beside it.
    ASSERT_TRUE(SaveQueue(*Manager, F));
    EXPECT_TRUE(FileStartsWith(F, "PK"));
    EXPECT_EQ(ModeOf(Temp.path() / "packed.qbq"), 0600u);
    EXPECT_FALSE(PathExists(F + "a"));
    EXPECT_FALSE(PathExists(F + "h"));
    const std::string Path = (Temp.path() / "packed.qbq").string();
    const auto T = twtest::RunProgram({"unzip", "-t", Path});
    EXPECT_EQ(T.exitCode, 0) << T.out;
    const auto L = twtest::RunProgram({"bsdtar", "-tf", Path});
    EXPECT_EQ(L.exitCode, 0);
    // The line break pins the end of a name, so "packed.qbqa" can't match a longer one. The memory
    // body becomes a numbered .mem entry, and the file body is stored under its bare file name
    // without the folder "a".
    for (const char* E : {"1.mem\n", "index.htm.primary\n", "HTMLs.dat\n", "packed.qbqa\n",
                          "packed.qbqh\n"})
        EXPECT_NE(L.out.find(E), std::string::npos) << E << L.out;
    EXPECT_EQ(Backlog->Count(), 0);

    // One queued record plus two waiting pages. The pages return to the backlog and not to the
    // queue, as the next checks show.
    EXPECT_EQ(LoadQueue(*Manager, F), 3);
    ASSERT_TRUE(Project->Queue);
    EXPECT_EQ(QueueUrls(*Project->Queue), (std::vector<std::string>{"http://example.com/queued.htm"}));
    ASSERT_EQ(Backlog->Backlog.size(), 2u);
    std::map<std::string, std::string> Bodies;
    for (TGetRec* R : Backlog->Backlog) {
        // A body may come back in memory or as a file. A file has to be one of the engine's htt
        // files in the temp folder, not the path the page had before the save.
        if (!R->Data.Empty()) {
            Bodies[R->URL] = std::string(R->Data.View());
        } else {
            const std::string Src = R->Ext().ParseSource;
            EXPECT_EQ(Src.rfind(Internal(Temp.path()) + "\\htt", 0), 0u) << Src;
            Bodies[R->URL] = LoadFileToStr(Src);
        }
    }
    EXPECT_EQ(Bodies["http://example.com/b1.htm"], "<html>memory body</html>");
    EXPECT_EQ(Bodies["http://example.com/b2.htm"], "<html>file body</html>");
    EXPECT_EQ(Project->ParsePendingCount.load(), 2);
    // The extracted companions are gone again.
    EXPECT_FALSE(PathExists(F + "a"));
    EXPECT_FALSE(PathExists(F + "h"));
}

TEST_F(QueueFileFixture, ArchiveWithMissingEntriesLoadsWhatItHas) {
    InstallBacklog();
    const std::string F = File("partial.qbq");
    {
        TZipWriter Z(F);
        ASSERT_TRUE(Z.Ok());
        // A backlog list naming a body entry that is not there, and no "a" or "h" entry.
        Z.AddBuffer("HTMLs.dat", "Stream 1.2 File\r\nCount=2\r\n" +
                                     RecordText("IID=5", "http://example.com/m.htm",
                                                "thrS=7.mem\r\nthrD=" + Internal(Download.path()) +
                                                    "\\m.htm\r\nWritable=True\r\n") +
                                     RecordText("IID=5", "http://example.com/f.htm",
                                                "thrS=\\etc\\passwd\r\nthrD=" +
                                                    Internal(Download.path()) + "\\f.htm\r\n"));
        Z.AddBuffer("passwd", "not the real one");
        ASSERT_TRUE(Z.Close());
    }
    EXPECT_EQ(LoadQueue(*Manager, F), 1);
    ASSERT_EQ(Backlog->Backlog.size(), 1u);
    const std::string Src = Backlog->Backlog.front()->Ext().ParseSource;
    EXPECT_EQ(Src.rfind(Internal(Temp.path()) + "\\htt", 0), 0u) << Src;
    // The body is the archive's own entry, extracted to a temp file. The path named in the record
    // is not read.
    EXPECT_EQ(LoadFileToStr(Src), "not the real one");
    EXPECT_FALSE(PathExists(F + "a"));
}

TEST_F(QueueFileFixture, SavingDeletesOnlyTheEnginesOwnReceiveFiles) {
    InstallBacklog();
    const std::string Own = Internal(Temp.path()) + "\\htt12345.tmp";
    const std::string Downloaded = Internal(Download.path()) + "\\keep.htm";
    twtest::WriteFileBytes(Temp.path() / "htt12345.tmp", "x");
    twtest::WriteFileBytes(Download.path() / "keep.htm", "y");
    // Both records carry their path in the same Temp field, so only the place and name of the file
    // can decide whether the save deletes it.
    for (const std::string& T : {Own, Downloaded}) {
        auto* R = new TGetRec();
        R->URL = "http://example.com/" + std::to_string(T.size());
        R->Project = Project;
        R->Work().Temp = T;
        Backlog->Add(R, false);
        Project->IncParsePending();
    }
    ASSERT_TRUE(SaveQueue(*Manager, File("plain.qbq"), nullptr, true));
    EXPECT_EQ(Project->ParsePendingCount.load(), 0);
    // Nothing was queued in this test, so the URL can only come from the waiting pages: the plain
    // form saves them as records in the queue.
    EXPECT_NE(LoadFileToStr(File("plain.qbq")).find("URL=http://example.com/"), std::string::npos);
    EXPECT_FALSE(PathExists(Own));
    EXPECT_TRUE(PathExists(Downloaded));
    EXPECT_FALSE(FileStartsWith(File("plain.qbq"), "PK"));
}

TEST_F(QueueFileFixture, ProjectSuspendWritesOneBlockAndNothingWithoutAQueue) {
    // Without a queue there is nothing to suspend; the call reports false and must not leave an
    // empty file behind.
    EXPECT_FALSE(SaveProjectQueue(*Manager, File("none.qbq"), *Project));
    EXPECT_FALSE(PathExists(File("none.qbq")));
    TDClass* P2 = AddProject(6, "http://two.example/");
    Queue(Project, "http://example.com/1.htm");
    Queue(Project, "http://example.com/2.htm");
    Queue(P2, "http://two.example/other.htm");
    // The folder "sub" does not exist yet, so the save has to create it.
    const std::string F = File("sub\\one.qbq");
    ASSERT_TRUE(SaveProjectQueue(*Manager, F, *Project));
    EXPECT_EQ(Project->Queue, nullptr);
    EXPECT_EQ(Project->SuspendFile, F);
    ASSERT_TRUE(P2->Queue);
    const std::string Text = LoadFileToStr(F);
    // Three blocks: the queue settings and the two records. The load below returns 2 because it
    // counts records only.
    EXPECT_EQ(Text.rfind("Stream 1.2 File\r\nCount=3\r\n", 0), 0u) << Text;
    EXPECT_EQ(Text.find("two.example"), std::string::npos);
    EXPECT_EQ(LoadQueue(*Manager, F), 2);
    EXPECT_EQ(QueueUrls(*Project->Queue),
              (std::vector<std::string>{"http://example.com/1.htm", "http://example.com/2.htm"}));
}

// A page still waiting to be parsed when its queue is saved is parsed first and its links go into
// the queue: a link the queue has seen already, or one found twice, is freed by the queue itself
// and must not be freed a second time by the parse.
TEST_F(QueueFileFixture, LinksOfAPageParsedAtSaveGoIntoTheQueueOnce) {
    // This test needs a real parse of the page, so the stages are set before the save starts one.
    SetParseStages(DefaultParseStages());
    Project->Lev = 5;
    InstallBacklog();
    Queue(Project, "http://example.com/queued.htm");
    // Queueing alone is not relied on to mark the URL as seen. With the mark, the page's links to
    // queued.htm are duplicates from the start.
    Project->MarkUrlSeen("http://example.com/queued.htm");
    auto* Page = new TGetRec();
    Page->URL = "http://example.com/page.htm";
    Page->Project = Project;
    Page->MIMEType = "text/html";
    Page->Work().ParseTarget = Internal(Download.path()) + "\\page.htm";
    Page->Writable = true;
    Page->Lev = 5;
    // Four links, two targets: queued.htm was seen before, and new.htm is new only the first time.
    // After the parse each target may be in the queue once.
    Page->Data.Assign("<html><body><a href=\"queued.htm\">seen</a><a href=\"new.htm\">new</a>"
                      "<a href=\"new.htm\">again</a><a href=\"queued.htm\">seen again</a>"
                      "</body></html>");
    Backlog->Add(Page, false);
    Project->IncParsePending();

    const std::string F = File("atsave.qbq");
    ASSERT_TRUE(SaveProjectQueue(*Manager, F, *Project));
    EXPECT_EQ(Backlog->Count(), 0);
    // At least the queued record and the new link; the exact numbers are checked per URL below.
    ASSERT_GE(LoadQueue(*Manager, F), 2);
    ASSERT_TRUE(Project->Queue);
    const auto Urls = QueueUrls(*Project->Queue);
    EXPECT_EQ(std::count(Urls.begin(), Urls.end(), "http://example.com/queued.htm"), 1) << Urls.size();
    EXPECT_EQ(std::count(Urls.begin(), Urls.end(), "http://example.com/new.htm"), 1) << Urls.size();
}

// An interrupted run saves at once: the pages still waiting to be parsed (in memory, in the
// spill file, in the overflow) are not parsed but saved with the queue to be fetched again, the
// other project's pages stay waiting, and nothing the engine received is left on the disk.
TEST_F(QueueFileFixture, InterruptSavesWaitingPagesToFetchAgainWithoutParsing) {
    SetParseStages(DefaultParseStages());
    InstallBacklog();
    TDClass* P2 = AddProject(6, "http://two.example/");
    Queue(Project, "http://example.com/queued.htm");
    Queue(P2, "http://two.example/queued.htm");
    // Enough pages for every place a waiting page can be: the first block in memory, the next
    // one spilled to a file, the rest in the overflow.
    constexpr int kPages = 2 * kBacklogBlock + 100;
    std::vector<std::string> Mine;
    std::string OwnTemp;
    for (int I = 0; I < kPages; ++I) {
        TDClass* P = I % 2 ? P2 : Project;
        auto* R = NewRec(P, (P == Project ? "http://example.com/p" : "http://two.example/p") +
                                std::to_string(I) + ".htm");
        R->MIMEType = "text/html";
        R->Writable = true;
        R->Lev = 5;
        // Two past the first block, so this page is not among those kept in memory. The block size
        // has to be even for the index to belong to Project, whose save is expected to remove the
        // file.
        if (I == kBacklogBlock + 2) {
            // A body received to a file: its receive file goes with the record.
            OwnTemp = Internal(Temp.path()) + "\\htt777.tmp";
            twtest::WriteFileBytes(Temp.path() / "htt777.tmp", "<a href=\"from-file.htm\">x</a>");
            R->Work().Temp = OwnTemp;
            R->Work().ParseSource = OwnTemp;
        } else {
            R->Data.Assign("<html><a href=\"found" + std::to_string(I) + ".htm\">x</a></html>");
        }
        R->Work().ParseTarget = Internal(Download.path()) + "\\p" + std::to_string(I) + ".htm";
        if (P == Project) Mine.push_back(R->URL);
        Backlog->Add(R, false);
        P->IncParsePending();
    }
    // Confirms that the pages really reached the spill file and the overflow, so a change of the
    // block size can't quietly reduce the test to the memory case.
    ASSERT_FALSE(Backlog->Files.empty());
    ASSERT_FALSE(Backlog->Overflow.empty());

    const std::string F = File("interrupted.qbq");
    ASSERT_TRUE(SaveInterruptedQueue(*Manager, F, *Project));
    EXPECT_EQ(Project->ParsePendingCount.load(), 0);
    EXPECT_EQ(P2->ParsePendingCount.load(), kPages / 2);
    EXPECT_FALSE(PathExists(OwnTemp));
    // Nothing was parsed: no page written, no link found.
    EXPECT_FALSE(PathExists(Internal(Download.path()) + "\\p0.htm"));
    const std::string Text = LoadFileToStr(F);
    EXPECT_EQ(Text.find("found0.htm"), std::string::npos);
    EXPECT_EQ(Text.find("two.example"), std::string::npos);

    // The saved queue gives back the queued record and every waiting page once; the other
    // project's pages are still there to be parsed.
    Project->Queue->Stop(true);
    ASSERT_EQ(LoadQueue(*Manager, F), 1 + int(Mine.size()));
    ASSERT_TRUE(Project->Queue);
    const auto Urls = QueueUrls(*Project->Queue);
    // A multiset ignores the order but not the number, so a page saved twice fails as surely as
    // one lost.
    const std::multiset<std::string> Got(Urls.begin(), Urls.end());
    std::multiset<std::string> Want(Mine.begin(), Mine.end());
    Want.insert("http://example.com/queued.htm");
    EXPECT_EQ(Got, Want);
    // TakeWaiting hands the records over, so the test lowers the pending count and releases them
    // itself.
    std::vector<TGetRec*> Others = Backlog->TakeWaiting(P2);
    EXPECT_EQ(int(Others.size()), kPages / 2);
    for (TGetRec* R : Others) {
        EXPECT_EQ(R->Project, P2);
        P2->DecParsePending(1);
        ReleaseGetRec(R);
    }
}

// A link found again with more levels, kept aside by the project, goes with a save that ends
// the run (into the queue, with its levels) so the resumed run follows it as the uninterrupted
// one would; a save after which the run goes on leaves it kept.
TEST_F(QueueFileFixture, KeptLinksGoWithASaveThatEndsTheRun) {
    struct Row {
        const char* Name;
        std::function<bool(const std::string&)> Save;
        // The outcome the checks depend on. SaveProjectQueue appears twice, and only its last
        // argument tells a suspend (true) from a save during a run that goes on (false).
        bool EndsRun;
    };
    const std::vector<Row> Rows = {
        {"interrupted", [&](const std::string& F) { return SaveInterruptedQueue(*Manager, F, *Project); },
         true},
        {"suspended", [&](const std::string& F) { return SaveProjectQueue(*Manager, F, *Project, true); },
         true},
        {"whole state", [&](const std::string& F) { return SaveQueue(*Manager, F, nullptr, true); },
         true},
        {"saved on the way", [&](const std::string& F) { return SaveProjectQueue(*Manager, F, *Project, false); },
         false},
    };
    const std::string Url = "http://example.com/deep.htm";
    int N = 0;
    for (const Row& R : Rows) {
        Queue(Project, "http://example.com/queued.htm");
        TGetRec* First = NewRec(Project, Url);
        First->Lev = 1;
        // The link holds its record with ReleaseGetRec as deleter, so a record that is not moved
        // out is released at the end of the round.
        TKeptLink A{Url, 0, {First, &ReleaseGetRec}};
        // At level 1 the URL is new and is taken. Offered again at level 3 it is no longer new but
        // brings more levels, so the project keeps it aside. The order of the two calls matters.
        ASSERT_EQ(Project->TakeFoundLink(Url, 1, A), TFoundLinkTake::Taken) << R.Name;
        TGetRec* Better = NewRec(Project, Url);
        Better->Lev = 3;
        TKeptLink B{Url, 0, {Better, &ReleaseGetRec}};
        ASSERT_EQ(Project->TakeFoundLink(Url, 3, B), TFoundLinkTake::Kept) << R.Name;

        const std::string F = File("kept" + std::to_string(++N) + ".qbq");
        ASSERT_TRUE(R.Save(F)) << R.Name;
        EXPECT_EQ(Project->KeptLinks.empty(), R.EndsRun) << R.Name;
        EXPECT_EQ(Project->LevelsDecided.load(), R.EndsRun) << R.Name;
        if (Project->Queue) Project->Queue->Stop(true);
        ASSERT_GE(LoadQueue(*Manager, F), 1) << R.Name;
        ASSERT_TRUE(Project->Queue) << R.Name;
        std::vector<std::int32_t> Levels;
        for (TGetRec* Q : Project->Queue->Active)
            if (Q->URL == Url) Levels.push_back(Q->Lev);
        // The first find is never queued here, so a lone 3 proves that the kept record was saved
        // with its own levels. After a save on the way the file must not hold the URL at all.
        EXPECT_EQ(Levels, R.EndsRun ? std::vector<std::int32_t>{3} : std::vector<std::int32_t>{})
            << R.Name;
        // The next row uses the same URL. The queue, the visited set and the remembered levels are
        // all cleared, or its first find would not count as new.
        Project->Queue->Stop(true);
        {
            CriticalSectionGuard G(EngineLocks().VisitedUrlsLock);
            if (Project->VisitedUrls) Project->VisitedUrls->Clear();
        }
        Project->ClearVisitedLevels(false);
    }
}

TEST_F(QueueFileFixture, SuspendOnLimitGoesThroughTheRunEndHook) {
    TRunEndHooks Hooks;
    AddQueueFileRunEndHooks(Hooks);
    SetRunEndHooks(Hooks);
    Queue(Project, "http://example.com/1.htm");
    // The name has no extension; the save adds ".qbq". In the option string the semicolon ends the
    // value.
    const std::string F = File("limit");
    Project->AdditionalOptions = "suspendtofileonlimit=" + F + ";";
    Project->SuspendToFileOnLimit();
    // The hooks are global, so they are taken out again before the checks, and a failure there
    // can't leave them to later tests.
    SetRunEndHooks({});
    EXPECT_TRUE(PathExists(F + ".qbq"));
    EXPECT_EQ(Project->Queue, nullptr);
}

TEST_F(QueueFileFixture, SpillFormWritesAThousandAndReadsInBlocks) {
    std::deque<TGetRec*> List;
    for (int I = 0; I < 1200; ++I) List.push_back(NewRec(Project, "http://example.com/s" + std::to_string(I)));
    const std::string F = File("spill.tmp");
    // Passing a list selects the spill form. One call moves at most 1000 records from the front
    // into the file, so 1200 - 1000 = 200 stay in the list, and those are still the test's to
    // release.
    ASSERT_TRUE(SaveQueue(*Manager, F, &List));
    EXPECT_EQ(List.size(), 200u);
    for (TGetRec* R : List) ReleaseGetRec(R);
    List.clear();
    std::deque<TGetRec*> In;
    // The limit of 600 gives s0 to s599. The next call on the same file goes on at s600, and its
    // limit 0 means no limit, so it returns the remaining 400.
    EXPECT_EQ(LoadQueue(*Manager, F, &In, 600), 600);
    EXPECT_EQ(In.back()->URL, "http://example.com/s599");
    std::deque<TGetRec*> Rest;
    EXPECT_EQ(LoadQueue(*Manager, F, &Rest, 0), 400);
    EXPECT_EQ(Rest.front()->URL, "http://example.com/s600");
    for (TGetRec* R : In) ReleaseGetRec(R);
    for (TGetRec* R : Rest) ReleaseGetRec(R);
}

}  // namespace
}  // namespace h25test
