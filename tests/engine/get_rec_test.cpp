// The download record: construction, Assign, the deferred free against a preparation thread,
// the destructor's file rules, and the stored form (every key, the conditional writers, line
// breaks and injected keys, credentials, older forms).
#include "engine/get_rec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "platform/thread.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"

using namespace tw;

namespace {

// Internal spelling of a path (backslashes).
std::string Internal(const std::filesystem::path& P) {
    std::string S = P.string();
    // S is a copy, so the caller's path keeps its slashes and can still be used for file system
    // calls.
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

// Every test starts with one root folder holding one project whose IID is 7. Loading a record
// looks its project up by that number, so the stored blocks below say IID=7 when they should find
// it.
class GetRec : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the new folder is added, so a project left by an earlier test
        // cannot answer to IID 7.
        ResetEngineGlobals();
        RegisterGetRecStreamClass();
        auto Folder = std::make_unique<TDContainer>();
        auto P = std::make_unique<TDClass>();
        P->IID = 7;
        // The plain pointer is taken before the move, because P is empty afterwards. The folder
        // owns the project, so tests must not delete it.
        Project = P.get();
        Folder->AddChild(std::move(P));
        RootFolders().push_back(std::move(Folder));
    }
    void TearDown() override { ResetEngineGlobals(); }

    // Writes Rec as one object into a string list and reads it back as a new object.
    std::unique_ptr<TGetRec> RoundTrip(TGetRec& Rec, TStringList* Out = nullptr) {
        TStringList Lines;
        SaveObjectToStrings(Rec, Lines);
        // The copy is made before reading, so Out shows exactly what was written, whatever the
        // reader does with Lines.
        if (Out) *Out = Lines;
        return ReadBack(Lines);
    }
    // Reads one object from the lines. The result is null when nothing was read or when the object
    // is not a TGetRec, so callers assert on it before use.
    std::unique_ptr<TGetRec> ReadBack(TStringList& Lines) {
        TStringsStream S(Lines, smRead);
        S.Types = EngineStreamObjectTypes();
        std::unique_ptr<TClass> Obj;
        S.ReadObject(Obj);
        auto* R = dynamic_cast<TGetRec*>(Obj.get());
        if (!R) return nullptr;
        // Ownership is given up only after the cast has succeeded. On the early return above, Obj
        // still owns the object and destroys it; without this release both pointers would delete
        // the same record.
        Obj.release();
        return std::unique_ptr<TGetRec>(R);
    }

    TDClass* Project = nullptr;
};

std::vector<std::string> Keys(const TStringList& Lines) {
    std::vector<std::string> K;
    for (int I = 0; I < Lines.Count(); ++I) {
        const std::string& L = Lines[I];
        const auto Eq = L.find('=');
        if (Eq != std::string::npos) K.push_back(L.substr(0, Eq));
    }
    return K;
}

// ---- Construction and copies
// --------------------------------------------------------------------------

TEST_F(GetRec, NewRecordTakesRetriesFromTheOptionsAndNegativeCountsAsZero) {
    // The options are shared by the whole program, so the old value is kept and put back at the
    // end.
    const std::int32_t Saved = CurrentOptions()->Retries;
    for (std::int32_t Value : {5, 0, -3}) {
        UpdateOptions([&](ProgramOptions& O) { O.Retries = Value; });
        // The record has to be made after the option changes, since it takes Retries while it is
        // constructed. With -3 in the options it must start at 0.
        TGetRec R;
        EXPECT_EQ(R.Retries, Value < 0 ? 0 : Value) << Value;
        EXPECT_EQ(R.FileHandle, -1);
        EXPECT_EQ(R.ContentGroup, nullptr);
        EXPECT_FALSE(R.HasWork());
        EXPECT_TRUE(R.Data.Empty());
    }
    UpdateOptions([&](ProgramOptions& O) { O.Retries = Saved; });
}

TEST_F(GetRec, AssignCopiesItsNineteenFieldsAndNothingElse) {
    TGetRec S;
    S.FNameFromPost = true;
    S.URL = "http://a/";
    S.InitWay = "w";
    S.URLPsw = "u:p";
    S.Referer = "http://r/";
    S.Project = Project;
    S.NewLev = true;
    S.Cookie = "c=1";
    S.ScriptFile = true;
    S.StartingURL = true;
    S.Lev = 3;
    S.AbsLev = 4;
    S.JavaClass = true;
    S.ClassBase = "cb";
    S.Img = true;
    S.IsImage = true;
    S.PostData = "a=b";
    S.FName = "f";
    S.MIMEType = "text/html";
    // Not copied:
    S.LName = "link text";
    S.Depth = 9;
    S.MovedTo = "m";
    S.Status = 200;
    // Work() gives S its working part. D must still report HasWork() as false afterwards, which
    // shows that Assign neither copies that part nor creates an empty one.
    S.Work().Header = "H";
    // D is fresh, so the fields that are not copied can be checked against their starting values:
    // empty texts, 0 and no working part.
    TGetRec D;
    D.Assign(S);
    EXPECT_TRUE(D.FNameFromPost);
    EXPECT_EQ(D.URL, "http://a/");
    EXPECT_EQ(D.InitWay, "w");
    EXPECT_EQ(D.URLPsw, "u:p");
    EXPECT_EQ(D.Referer, "http://r/");
    EXPECT_EQ(D.Project, Project);
    EXPECT_TRUE(D.NewLev);
    EXPECT_EQ(D.Cookie, "c=1");
    EXPECT_TRUE(D.ScriptFile);
    EXPECT_TRUE(D.StartingURL);
    EXPECT_EQ(D.Lev, 3);
    EXPECT_EQ(D.AbsLev, 4);
    EXPECT_TRUE(D.JavaClass);
    EXPECT_EQ(D.ClassBase, "cb");
    EXPECT_TRUE(D.Img);
    EXPECT_TRUE(D.IsImage);
    EXPECT_EQ(D.PostData, "a=b");
    EXPECT_EQ(D.FName, "f");
    EXPECT_EQ(D.MIMEType, "text/html");
    EXPECT_EQ(D.LName, "");
    EXPECT_EQ(D.Depth, 0);
    EXPECT_EQ(D.MovedTo, "");
    EXPECT_EQ(D.Status, 0);
    EXPECT_FALSE(D.HasWork());
}

// ---- Deferred free
// ------------------------------------------------------------------------------------

// Counts destructions through the done event, which the destructor signals.
struct Watch {
    // The event is shared between the watch and the record, so it outlives the record and Freed()
    // can be asked after the delete.
    std::shared_ptr<Event> E = std::make_shared<Event>(true);
    TGetRec* Make() {
        auto* R = new TGetRec;
        R->DoneEvent = E;
        return R;
    }
    bool Freed() const { return E->IsSet(); }
};

// A record is held between BeginPreparing and FinishPreparing. ReleaseGetRec frees a record that
// is not held; on a held one it only leaves a mark, and FinishPreparing then does the freeing. The
// rows go through both orders and the case that was never held.
TEST_F(GetRec, ReleaseWhilePreparingOnlyMarksAndTheReadyStepFrees) {
    struct Case {
        bool preparing;
        bool releaseFirst;  // release before the ready step
        bool freedByRelease;
        bool freedByReady;
    };
    const Case Cases[] = {
        {false, true, true, false},  // not held: freed at once
        {true, true, false, true},   // released while held: the ready step frees it
        {true, false, true, false},  // ready first: the later release frees it
    };
    for (const Case& C : Cases) {
        Watch W;
        TGetRec* R = W.Make();
        if (C.preparing) R->BeginPreparing();
        if (C.releaseFirst) {
            ReleaseGetRec(R);
            EXPECT_EQ(W.Freed(), C.freedByRelease);
            // R may be touched here only because the event shows that it still exists. In the
            // first row the release has already deleted it.
            if (!W.Freed()) {
                EXPECT_TRUE(R->FreeWhenPrepared());
                // FinishPreparing takes the record as an argument because it may delete it. True
                // means the record is gone and R must not be used again.
                EXPECT_TRUE(TGetRec::FinishPreparing(R));
            }
        } else {
            // False means nobody had released the record, so it still belongs to the caller, who
            // must release it later. That also holds for the row order where the ready step comes
            // first.
            EXPECT_FALSE(TGetRec::FinishPreparing(R));
            EXPECT_FALSE(W.Freed());
            EXPECT_FALSE(R->Preparing());
            ReleaseGetRec(R);
        }
        EXPECT_TRUE(W.Freed());
    }
    ReleaseGetRec(nullptr);  // ignored
}

// A preparation thread finishing while the main thread releases: exactly one of the two frees
// the record, every time (no leak, no double free; ThreadSanitizer runs this too).
TEST_F(GetRec, ConcurrentReleaseAndReadyFreeExactlyOnce) {
    constexpr int kRounds = 2000;
    std::atomic<int> FreedByReady{0};
    for (int I = 0; I < kRounds; ++I) {
        Watch W;
        TGetRec* R = W.Make();
        // The hold is taken on this thread before the worker exists. If the worker took it, the
        // release could find the record not held and free it before the worker touched it.
        R->BeginPreparing();
        // The worker spins on this flag, so the ready step and the release start as close together
        // as possible. Without it, thread start-up would nearly always let the release win.
        std::atomic<bool> Go{false};
        std::thread Worker([&] {
            while (!Go.load()) {
            }
            if (TGetRec::FinishPreparing(R)) FreedByReady.fetch_add(1);
        });
        Go.store(true);
        ReleaseGetRec(R);
        // Either side may be the one that frees, so the event can be checked only after the worker
        // has ended.
        Worker.join();
        ASSERT_TRUE(W.Freed()) << "round " << I;
    }
    // Which side frees depends on scheduling, so the number of rounds won by the worker has no
    // exact expected value.
    EXPECT_LE(FreedByReady.load(), kRounds);
}

// ---- Destruction and files
// ----------------------------------------------------------------------------

TEST_F(GetRec, DestructorDeletesOnlyItsOwnTemporaryFiles) {
    twtest::TempDir Tmp;
    const std::string Saved = CurrentOptions()->TempDirectory;
    // The folder is stored in the internal spelling with a closing backslash, the same form in
    // which the records hold their file names.
    UpdateOptions([&](ProgramOptions& O) { O.TempDirectory = Internal(Tmp.path()) + "\\"; });
    std::filesystem::create_directories(Tmp.path() / "sub");
    twtest::TempDir Elsewhere;
    struct Case {
        std::filesystem::path file;
        bool deleted;
    };
    // Only the first row meets all the conditions: directly in the temporary folder, "\htt" before
    // the name's rest, and ".tmp" at the end. Each other row breaks one of them and its file must
    // stay.
    const Case Cases[] = {
        {Tmp.path() / "htt123.tmp", true},
        {Tmp.path() / "sub" / "htt9.tmp", false},  // receive files are made directly in it
        {Tmp.path() / "htt123.dat", false},      // not ".tmp"
        {Tmp.path() / "other.tmp", false},       // no "\htt"
        {Elsewhere.path() / "htt1.tmp", false},  // outside the temporary folder
    };
    for (const Case& C : Cases) {
        twtest::WriteFileBytes(C.file, "x");
        {
            // The inner block ends the record's life before the file is looked for, since the
            // destructor does the deleting.
            TGetRec R;
            R.Work().Temp = Internal(C.file);
        }
        EXPECT_EQ(!std::filesystem::exists(C.file), C.deleted) << C.file;
    }
    // A copy source goes when both copy names are set and it lies in a folder of the record.
    Project->DownloadDir = Internal(Elsewhere.path()) + "\\";
    const auto Src = Elsewhere.path() / "movie.swf";
    // The case that keeps the file runs first. With CopyFrom alone the source stays; with CopyTo
    // set as well, the destructor removes it.
    for (bool BothSet : {false, true}) {
        twtest::WriteFileBytes(Src, "x");
        {
            TGetRec R;
            R.Project = Project;
            R.Work().CopyFrom = Internal(Src);
            if (BothSet) R.Work().CopyTo = Internal(Elsewhere.path() / "x.swf");
        }
        EXPECT_EQ(std::filesystem::exists(Src), !BothSet);
    }
    twtest::TempDir Foreign;
    const auto Outside = Foreign.path() / "keep.swf";
    twtest::WriteFileBytes(Outside, "x");
    {
        TGetRec R;  // no project: only the temporary folder counts
        R.Work().CopyFrom = Internal(Outside);
        R.Work().CopyTo = "y";
    }
    EXPECT_TRUE(std::filesystem::exists(Outside));
    UpdateOptions([&](ProgramOptions& O) { O.TempDirectory = Saved; });
}

// ---- Stored form
// --------------------------------------------------------------------------------------

void Populate(TGetRec& R, TDClass* P) {
    // The project must outlive the record, because ContentGroup below points into the project's
    // own FT array.
    R.Project = P;
    R.URL = "http://example.com/a?x=1&y=2";
    R.Img = true;
    R.Lev = 2;
    R.AbsLev = 5;
    R.NewLev = true;
    R.FName = "C:\\dl\\example.com\\a@x=1&y=2.htm";
    // The text contains whole lines that look like stored ones. Written as they are, they would
    // start a second object and give the block another IID.
    R.LName = "Link\r\nIID=99\r\n[Object]\r\nType=0";
    R.Work().Temp = "C:\\tmp\\htt1.tmp";
    R.Path = "C:\\dl\\example.com";
    R.RFile = "a@x=1&y=2.htm";
    R.InitWay = "way";
    R.JavaClass = true;
    R.ClassBase = "http://example.com/classes/";
    R.Depth = 3;
    R.IsImage = true;
    R.NotHTML = true;
    R.Referer = "http://example.com/\nIID=1";
    R.PostData = "a=1\r\nb=2";
    R.Retries = 4;
    R.MovedFrom = "from";
    R.MovedTo = "to";
    // The body has 17 bytes, enough to be loaded again, since bodies of 10 bytes or fewer are
    // dropped on reading. The test below expects 10 spare bytes after loading, so a capacity of
    // 27.
    R.Data.Assign("body\r\nwith lines\n", 10);
    R.ContentGroup = &P->FT[ftVideo];
    R.MIMEType = "text/html";
    R.Work().ParseSource = "src";
    R.Work().ParseTarget = "dst";
    R.Writable = true;
    R.DeleteTemp = true;
    R.ToOnNewFile = true;
    R.MaxSize = 1000;
    R.Work().AskRealm = "realm";
    R.Work().LastSignature = "</p>\r\n</body>";
    R.Work().CopyFrom = "cf";
    R.Work().CopyTo = "ct";
    R.Work().WaitFor = "wf";
    R.Work().Header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    // A raw "DID=1" line would mark the block as deleted, and the loaded record would then have no
    // project.
    R.Cookie = "a=b\r\nDID=1";
    R.Automatic = true;
    R.KeywordsNotFound = true;
    R.Coding = tw::ContentCoding::Gzip;
    R.ScriptFile = true;
    R.StartingURL = true;
    R.RTSPProxy = "5,proxy:554";
    R.RFileExists = true;
    R.FNameFromPost = true;
    R.UseRefererForXML = true;
    R.LinkKind = TLinkKind::lkPage;
    // SubD, Modf, OLen and NeedPrimary are written only for a restored record, so without this
    // line the four values below would be lost.
    R.Restored = true;
    R.SubD = true;
    R.Modf = "CSum=123";
    R.OLen = 77;
    R.NeedPrimary = true;
}

// A body still encoded keeps its coding through a spilled backlog (read back in the same run).
TEST_F(GetRec, ContentCodingSurvivesTheRoundTrip) {
    for (auto Coding : {tw::ContentCoding::Identity, tw::ContentCoding::Gzip,
                        tw::ContentCoding::Deflate}) {
        TGetRec R;
        Populate(R, Project);
        // This has to follow Populate, which sets Gzip itself.
        R.Coding = Coding;
        auto B = RoundTrip(R, nullptr);
        ASSERT_TRUE(B);
        EXPECT_EQ(B->Coding, Coding) << int(Coding);
    }
}

TEST_F(GetRec, FullyPopulatedRecordSurvivesTheRoundTrip) {
    TGetRec R;
    Populate(R, Project);
    // The password is set here and not in Populate, next to the checks that it appears neither in
    // the loaded record nor in the lines.
    R.URLPsw = "user:secret";
    TStringList Lines;
    auto B = RoundTrip(R, &Lines);
    ASSERT_TRUE(B);
    EXPECT_EQ(B->Project, Project);
    EXPECT_EQ(B->URL, R.URL);
    EXPECT_EQ(B->Img, true);
    EXPECT_EQ(B->Lev, 2);
    EXPECT_EQ(B->AbsLev, 5);
    EXPECT_TRUE(B->NewLev);
    EXPECT_EQ(B->FName, R.FName);
    EXPECT_EQ(B->LName, R.LName);
    EXPECT_EQ(B->Ext().Temp, R.Ext().Temp);
    EXPECT_EQ(B->Path, R.Path);
    EXPECT_EQ(B->RFile, R.RFile);
    EXPECT_EQ(B->InitWay, "way");
    EXPECT_TRUE(B->JavaClass);
    EXPECT_EQ(B->ClassBase, R.ClassBase);
    EXPECT_EQ(B->Depth, 3);
    EXPECT_TRUE(B->IsImage);
    EXPECT_TRUE(B->NotHTML);
    EXPECT_EQ(B->URLPsw, "");  // credentials are never stored
    EXPECT_EQ(B->Referer, R.Referer);
    EXPECT_EQ(B->PostData, R.PostData);
    EXPECT_EQ(B->Retries, 4);
    EXPECT_EQ(B->MovedFrom, "from");
    EXPECT_EQ(B->MovedTo, "to");
    EXPECT_EQ(B->Data.View(), R.Data.View());
    EXPECT_EQ(B->Data.Capacity, B->Data.Length + 10);
    // A zero byte stands right after the body and is not counted in Length.
    EXPECT_EQ(B->Data.Bytes[B->Data.Length], '\0');
    EXPECT_EQ(B->ContentGroup, &Project->FT[ftVideo]);
    EXPECT_EQ(B->MIMEType, "text/html");
    EXPECT_EQ(B->Ext().ParseSource, "src");
    EXPECT_EQ(B->Ext().ParseTarget, "dst");
    EXPECT_TRUE(B->Writable);
    EXPECT_TRUE(B->DeleteTemp);
    EXPECT_TRUE(B->ToOnNewFile);
    EXPECT_EQ(B->MaxSize, 1000);
    EXPECT_EQ(B->Ext().AskRealm, "realm");
    EXPECT_EQ(B->Ext().LastSignature, R.Ext().LastSignature);
    EXPECT_EQ(B->Ext().CopyFrom, "cf");
    EXPECT_EQ(B->Ext().CopyTo, "ct");
    EXPECT_EQ(B->Ext().WaitFor, "wf");
    EXPECT_EQ(B->Ext().Header, R.Ext().Header);
    EXPECT_EQ(B->Cookie, R.Cookie);
    EXPECT_TRUE(B->Automatic);
    EXPECT_TRUE(B->KeywordsNotFound);
    EXPECT_EQ(B->Coding, tw::ContentCoding::Gzip);
    EXPECT_TRUE(B->ScriptFile);
    EXPECT_TRUE(B->StartingURL);
    EXPECT_EQ(B->RTSPProxy, "5,proxy:554");
    EXPECT_TRUE(B->RFileExists);
    EXPECT_TRUE(B->FNameFromPost);
    EXPECT_TRUE(B->UseRefererForXML);
    EXPECT_EQ(B->LinkKind, TLinkKind::lkPage);
    EXPECT_TRUE(B->Restored);
    EXPECT_TRUE(B->SubD);
    EXPECT_EQ(B->Modf, "CSum=123");
    EXPECT_EQ(B->OLen, 77);
    EXPECT_TRUE(B->NeedPrimary);

    // One block, its keys in the stored order, no injected line, no password.
    const std::vector<std::string> Expected = {
        "Type", "IID", "URL", "Img", "Lev", "AbsLev", "NewLev", "FName", "LName", "Temp",
        "Path", "RFile", "InitWay", "JavaClass", "ClassBase", "Depth", "IsImage", "NotHTML",
        "Referer", "PostData", "Retries", "MovedFrom", "MovedTo", "Data", "PFT", "MIMEType",
        "thrS", "thrD", "Writable", "DeleteTemp", "ToOnNewFile", "MaxSize", "AskRealm",
        "LastSignature", "CopyFrom", "CopyTo", "WaitFor", "Header", "Cookie", "Automatic",
        "KeywordsNotFound", "GZipped", "ScriptFile", "StartingURL", "RTSPProxy",
        "RFileExists", "FNameFromPost", "UseRefererForXML", "LinkKind", "Restored", "SubD",
        "Modf", "OLen", "NeedPrimary"};
    // The whole list is compared, so a missing key, a changed order or an extra line all fail. A
    // new stored field must be added to Expected at the place where it is written.
    EXPECT_EQ(Keys(Lines), Expected);
    EXPECT_EQ(Lines.Text().find("secret"), std::string::npos);
    // Keys() skips lines without '=', so an "[Object]" line injected by LName would pass the
    // comparison above. Counting the object lines catches it.
    int Objects = 0;
    for (int I = 0; I < Lines.Count(); ++I)
        if (IsObjectLine(Lines[I])) ++Objects;
    EXPECT_EQ(Objects, 1);
}

TEST_F(GetRec, RoundTripThroughAQueueFile) {
    twtest::TempDir Dir;
    const std::string File = Internal(Dir.path() / "que1.tmp");
    TGetRec A, B;
    Populate(A, Project);
    B.Project = Project;
    B.URL = "http://example.com/second";
    {
        // The writing stream lives in its own block and is closed before the same file is opened
        // for reading. The result of Close() is checked so that a failed write shows here and not
        // as a puzzling read.
        TNewAStream S(File, smRewrite);
        S.WriteObject(A);
        S.WriteObject(B);
        ASSERT_TRUE(S.Close());
    }
    TNewAStream S(File, smRead);
    std::vector<std::unique_ptr<TClass>> Read;
    // ReadObject may leave Obj empty, so the loop ends on AtEnd and not on the first null. Two
    // objects must come out: a line break escaping from a text of A would disturb that count or
    // B's fields.
    while (!S.AtEnd) {
        std::unique_ptr<TClass> Obj;
        S.ReadObject(Obj);
        if (Obj) Read.push_back(std::move(Obj));
    }
    ASSERT_EQ(Read.size(), 2u);
    // RA and RB are borrowed; the objects stay owned by Read.
    auto* RA = dynamic_cast<TGetRec*>(Read[0].get());
    auto* RB = dynamic_cast<TGetRec*>(Read[1].get());
    ASSERT_TRUE(RA && RB);
    EXPECT_EQ(RA->LName, A.LName);
    EXPECT_EQ(RA->Cookie, A.Cookie);
    EXPECT_EQ(RA->Data.View(), A.Data.View());
    EXPECT_EQ(RA->Ext().Header, A.Ext().Header);
    EXPECT_EQ(RB->URL, "http://example.com/second");
    EXPECT_EQ(RB->Project, Project);
}

TEST_F(GetRec, ARecordedLoginsRecordIsStoredWithItsPlaceholderAndStaysTheProjectsOwnPost) {
    // A queue saved mid-run keeps the login; the next run's request puts the password in again.
    for (const bool Own : {true, false}) {
        TGetRec A;
        A.Project = Project;
        A.URL = "http://example.com/login";
        A.PostData = "user=jo&pw=[[password-1]]";
        A.ProjectPost = Own;
        TStringList Lines;
        auto Back = RoundTrip(A, &Lines);
        ASSERT_TRUE(Back);
        EXPECT_EQ(Back->PostData, A.PostData);
        EXPECT_EQ(Back->ProjectPost, Own);
        // ProjectPost must also pass through Assign, or a record made from this one would no
        // longer count as the project's own post.
        TGetRec Copy;
        Copy.Assign(A);
        EXPECT_EQ(Copy.ProjectPost, Own);
    }
}

TEST_F(GetRec, SecretBodyIsNeverStoredAndSuchARecordIsNotReadBack) {
    TGetRec A, B;
    A.Project = B.Project = Project;
    A.URL = "http://example.com/login";
    A.PostData = "user=jo&password=s3cret";
    A.SecretBody = true;
    B.URL = "http://example.com/next";
    B.PostData = "q=1";
    TStringList Lines;
    // RoundTrip reads the object directly and so still gets a record, with the flag set and the
    // body empty. The dropping is done by ReadQueuedRecord, used below.
    auto Back = RoundTrip(A, &Lines);
    EXPECT_EQ(Lines.Text().find("s3cret"), std::string::npos) << Lines.Text();
    ASSERT_TRUE(Back);
    EXPECT_TRUE(Back->SecretBody);
    EXPECT_TRUE(Back->PostData.empty());
    // Queue, spill and backlog files are read through one reader: it drops the record.
    twtest::TempDir Dir;
    const std::string File = Internal(Dir.path() / "que2.tmp");
    {
        TNewAStream S(File, smRewrite);
        S.WriteObject(A);
        S.WriteObject(B);
        ASSERT_TRUE(S.Close());
    }
    // The raw file is searched as well, since the body must not reach the disk in the first place.
    EXPECT_EQ(LoadFileToStr(File).find("s3cret"), std::string::npos);
    TNewAStream S(File, smRead);
    // A comes first in the file but is passed over because its body is missing, so the first call
    // already returns B. The second call finds nothing more and returns null.
    TGetRec* R = ReadQueuedRecord(S);
    ASSERT_TRUE(R);
    EXPECT_EQ(R->URL, "http://example.com/next");
    EXPECT_EQ(R->PostData, "q=1");
    // The reader hands over a plain pointer that the caller owns, and it is given back through
    // ReleaseGetRec like other records.
    ReleaseGetRec(R);
    EXPECT_EQ(ReadQueuedRecord(S), nullptr);
}

// Each row changes an otherwise empty record, then names keys that must or must not be in the
// stored lines, and checks the record read back. A key can be written and its value still be
// dropped on loading, so both sides are checked.
TEST_F(GetRec, ConditionalWriters) {
    struct Case {
        const char* name;
        std::function<void(TGetRec&)> set;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        std::function<void(const TGetRec&)> check;
    };
    const std::vector<Case> Cases = {
        {"empty record", [](TGetRec&) {},
         {"IID", "URL", "FName", "LName", "Temp", "Path", "RFile", "PFT"},
         {"Img", "Lev", "Data", "Referer", "Restored", "Modf", "OLen", "NeedPrimary", "SubD",
          "URLPsw"},
         [](const TGetRec& B) { EXPECT_FALSE(B.HasWork()); }},
        {"Data of 10 bytes is dropped", [](TGetRec& R) { R.Data.Assign("0123456789"); },
         {"Data"}, {},
         [](const TGetRec& B) { EXPECT_TRUE(B.Data.Empty()); }},
        {"Data of 11 bytes loads", [](TGetRec& R) { R.Data.Assign("0123456789\n"); },
         {"Data"}, {},
         [](const TGetRec& B) {
             // Eleven bytes are one more than the longest body that is dropped. The line break at
             // the end must come back as it was.
             EXPECT_EQ(B.Data.View(), "0123456789\n");
             // 11 bytes of body plus 10 spare ones.
             EXPECT_EQ(B.Data.Capacity, 21u);
         }},
        {"no group saves Other and loads as the Other group", [](TGetRec&) {}, {"PFT"}, {},
         [](const TGetRec& B) { EXPECT_EQ(B.ContentGroup, &B.Project->FT[ftOther]); }},
        {"group Other", [](TGetRec& R) { R.ContentGroup = &R.Project->FT[ftOther]; },
         {"PFT"}, {},
         [](const TGetRec& B) { EXPECT_EQ(B.ContentGroup, &B.Project->FT[ftOther]); }},
        {"restored-only keys", [](TGetRec& R) {
             // For a restored record Modf, OLen and NeedPrimary are written even when empty or
             // zero, while SubD is written only when it is true.
             R.Restored = true;
             R.SubD = false;
         },
         {"Restored", "Modf", "OLen", "NeedPrimary"}, {"SubD"},
         [](const TGetRec& B) {
             EXPECT_TRUE(B.Restored);
             EXPECT_EQ(B.OLen, 0);
         }},
        {"restored-only keys need Restored", [](TGetRec& R) {
             // All four values are set but Restored is not, so none is written and the loaded
             // record has the defaults.
             R.SubD = true;
             R.Modf = "x";
             R.OLen = 5;
             R.NeedPrimary = true;
         },
         {}, {"SubD", "Modf", "OLen", "NeedPrimary"},
         [](const TGetRec& B) {
             EXPECT_FALSE(B.SubD);
             EXPECT_EQ(B.Modf, "");
         }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.name);
        TGetRec R;
        // The project is set before the row's function runs, because some rows take a group from
        // R.Project.
        R.Project = Project;
        C.set(R);
        TStringList Lines;
        auto B = RoundTrip(R, &Lines);
        ASSERT_TRUE(B);
        const auto K = Keys(Lines);
        for (const auto& Key : C.present)
            EXPECT_NE(std::find(K.begin(), K.end(), Key), K.end()) << Key;
        for (const auto& Key : C.absent)
            EXPECT_EQ(std::find(K.begin(), K.end(), Key), K.end()) << Key;
        // A record without a group is stored under the name Other, so after loading it has the
        // Other group and no longer a null one.
        if (!R.ContentGroup) EXPECT_NE(Lines.IndexOf("PFT=Other"), -1);
        C.check(*B);
    }
}

TEST_F(GetRec, LoadingFindsTheProjectByItsIdUnlessTheBlockIsDeleted) {
    struct Case {
        const char* text;
        bool hasProject;
        const char* url;
    };
    // The second block carries the right IID but also DID=1, so it gets no project. An unknown IID
    // and a missing one end the same way. The URL is loaded in every row, so a record without a
    // project is still usable for reading its fields.
    const Case Cases[] = {
        {"[Object]\r\nType=2\r\nIID=7\r\nURL=http://a/\r\nPFT=Images\r\n", true, "http://a/"},
        {"[Object]\r\nType=2\r\nDID=1\r\nIID=7\r\nURL=http://b/\r\n", false, "http://b/"},
        {"[Object]\r\nType=2\r\nIID=8\r\nURL=http://c/\r\n", false, "http://c/"},
        {"[Object]\r\nType=2\r\nURL=http://d/\r\n", false, "http://d/"},
    };
    for (const Case& C : Cases) {
        TStringList Lines;
        Lines.SetText(C.text);
        auto B = ReadBack(Lines);
        ASSERT_TRUE(B) << C.text;
        EXPECT_EQ(B->Project != nullptr, C.hasProject) << C.text;
        EXPECT_EQ(B->URL, C.url);
        // A group belongs to a project's FT array, so a record that found no project has no group
        // either.
        if (C.hasProject) EXPECT_EQ(B->ContentGroup, &Project->FT[ftImages]);
        else EXPECT_EQ(B->ContentGroup, nullptr);
    }
}

TEST_F(GetRec, OlderStoredFormsStillLoad) {
    // Written before every text was encoded: texts plain, the header in the older encodings,
    // and a URLPsw in the clear (still taken).
    TStringList Lines;
    Lines.SetText(
        "[Object]\r\nType=2\r\nIID=7\r\nURL=http://a/x?list[1]=2\r\nURLPsw=u:p\r\n"
        "Header=HTTP/1.1 200 OK[1]Server: x\x0F!Date: y\r\nPFT=Unknown\r\n"
        "Data=\x01line one\x02\x01line two\r\nLev=3\r\n");
    auto B = ReadBack(Lines);
    ASSERT_TRUE(B);
    EXPECT_EQ(B->URL, "http://a/x?list[1]=2");  // "[1]" in a URL stays text
    EXPECT_EQ(B->URLPsw, "u:p");
    // The same "[1]" that stays text in the URL is a line break in the header, so the older
    // decoding must be applied by key and not to the block as a whole.
    EXPECT_EQ(B->Ext().Header, "HTTP/1.1 200 OK\r\nServer: x\nDate: y");
    EXPECT_EQ(B->ContentGroup, nullptr);  // an unknown group name
    // In this older form \x01 stands for a line feed and \x02 for a carriage return, so \x02\x01
    // between the two lines becomes "\r\n".
    EXPECT_EQ(B->Data.View(), "\nline one\r\nline two");
    EXPECT_EQ(B->Lev, 3);
}

// A stored number is accepted only if it is a known kind; 17 is still lkMedia, while 18, -1 and
// both ends of the 32-bit range become lkComment. Casting the number unchecked would give the
// record a kind that no code handles.
TEST_F(GetRec, StoredLinkKindsOutsideTheKnownOnesReadAsNone) {
    const struct {
        const char* Stored;  // the line's value; null: no line
        TLinkKind Expected;
    } Cases[] = {
        {nullptr, TLinkKind::lkComment}, {"0", TLinkKind::lkComment}, {"1", TLinkKind::lkEmbedded},
        {"2", TLinkKind::lkPage},        {"16", TLinkKind::lkFrame},  {"17", TLinkKind::lkMedia},
        {"18", TLinkKind::lkComment},    {"-1", TLinkKind::lkComment}, {"2147483647", TLinkKind::lkComment},
        {"-2147483648", TLinkKind::lkComment},
    };
    for (const auto& C : Cases) {
        TStringList Lines;
        std::string Text = "[Object]\r\nType=2\r\nIID=7\r\nURL=http://a/x\r\n";
        // With a null value the line is left out altogether, which must read the same as a stored
        // 0.
        if (C.Stored) Text += std::string("LinkKind=") + C.Stored + "\r\n";
        Lines.SetText(Text);
        auto B = ReadBack(Lines);
        ASSERT_TRUE(B) << (C.Stored ? C.Stored : "none");
        EXPECT_EQ(B->LinkKind, C.Expected) << (C.Stored ? C.Stored : "none");
    }
}

TEST_F(GetRec, CredentialsAreLeftOutOfClipboardAndFileForms) {
    TGetRec R;
    R.Project = Project;
    R.URL = "http://host/";
    R.URLPsw = "me:hunter2";
    TStringList Lines;
    SaveObjectToStrings(R, Lines);
    // The search covers the whole text, so the password would be found under another key too.
    EXPECT_EQ(Lines.Text().find("hunter2"), std::string::npos);
    EXPECT_EQ(Lines.IndexOf("URLPsw=me:hunter2"), -1);
}

TEST_F(GetRec, Utf8ToAnsiOrKeep) {
    // The two UTF-8 bytes C3 A9 become the single byte E9, so five bytes turn into four. Empty
    // text stays empty.
    EXPECT_EQ(Utf8ToAnsiOrKeep("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(Utf8ToAnsiOrKeep(""), "");
}

}  // namespace
