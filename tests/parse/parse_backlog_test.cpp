// The parse backlog: spill files, dropping one project's records, packing into an archive,
// parser threads (found links, gzipped bodies, the same saved tree with 1, 2 and 4 threads,
// stopping while parsing) and found links with existing local copies.
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/reply_common.h"
#include "store/descr_file.h"
#include "store/engine_globals.h"
#include "store/download_store.h"
#include "parse/parse_backlog.h"
#include "parse/parse_output.h"
#include "parse/page_text_budget.h"
#include "parse/parse_step_support.h"
#include "parse/parser_thread.h"
#include "platform/thread_pool.h"

namespace h22test {
namespace {

std::vector<std::filesystem::path> SpillFiles(const std::filesystem::path& Folder) {
    std::vector<std::filesystem::path> Out;
    if (!std::filesystem::exists(Folder)) return Out;
    for (const auto& E : std::filesystem::directory_iterator(Folder)) {
        const std::string N = E.path().filename().string();
        if (N.rfind("pqu", 0) == 0 && E.path().extension() == ".tmp") Out.push_back(E.path());
    }
    return Out;
}

class BacklogFixture : public ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        Other = AddProject(9);
    }
    TDClass* AddProject(std::int32_t IID) {
        auto Folder = std::make_unique<TDContainer>();
        auto P = std::make_unique<TDClass>();
        P->IID = IID;
        P->Caption = "P" + std::to_string(IID);
        P->DownloadDir = Internal(Download.path()) + "\\";
        TDClass* Raw = P.get();
        Folder->AddChild(std::move(P));
        RootFolders().push_back(std::move(Folder));
        return Raw;
    }
    TGetRec* Waiting(TDClass* P, int N) {
        auto* R = new TGetRec();
        R->URL = "http://example.com/p" + std::to_string(N) + ".htm";
        R->Project = P;
        R->MIMEType = "text/html";
        R->Path = Internal(Download.path());
        R->RFile = "p" + std::to_string(N) + ".htm";
        R->FName = R->Path + "\\" + R->RFile;
        R->Work().ParseTarget = R->FName;
        R->Writable = true;
        return R;
    }
    std::filesystem::path QueueDir() { return Data.path() / "Queue"; }
    TDClass* Other = nullptr;
};

TEST_F(BacklogFixture, SpillsAtOneThousandAndTwoThousand) {
    TParseBacklog B(nullptr);
    for (int I = 0; I < 1000; ++I) B.Add(Waiting(Project, I), false);
    EXPECT_EQ(B.Backlog.size(), 1000u);
    B.Add(Waiting(Project, 1000), false);
    EXPECT_EQ(B.Overflow.size(), 1u);
    EXPECT_TRUE(SpillFiles(QueueDir()).empty());
    for (int I = 1001; I < 2000; ++I) B.Add(Waiting(Project, I), false);
    const auto Files = SpillFiles(QueueDir());
    ASSERT_EQ(Files.size(), 1u);
    EXPECT_NE(twtest::ReadFileBytes(Files[0]).find("Count=1000"), std::string::npos);
    EXPECT_EQ(B.Count(), 2000);
    EXPECT_TRUE(B.Overflow.empty());
    // Read back in order once the in-memory part is gone.
    for (TGetRec* R : B.Backlog) ReleaseGetRec(R);
    B.Backlog.clear();
    B.Refill();
    ASSERT_EQ(B.Backlog.size(), 1000u);
    EXPECT_EQ(B.Backlog.front()->URL, "http://example.com/p1000.htm");
    EXPECT_TRUE(SpillFiles(QueueDir()).empty());
}

TEST_F(BacklogFixture, StopOfOneProjectOverTwoSpillFiles) {
    TParseBacklog B(nullptr);
    for (int I = 0; I < 1000; ++I) B.Add(Waiting(Project, I), false);  // in memory
    for (int I = 0; I < 1000; ++I) B.Add(Waiting(Project, 1000 + I), false);  // file 1: all P5
    for (int I = 0; I < 1000; ++I)
        B.Add(Waiting(I % 2 ? Project : Other, 2000 + I), false);  // file 2: mixed
    ASSERT_EQ(B.Files.size(), 2u);
    const std::string Mixed = B.Files[1];
    const std::string AllMine = B.Files[0];
    B.Stop(Project);
    EXPECT_FALSE(PathExists(AllMine));
    ASSERT_EQ(B.Files.size(), 1u);
    EXPECT_EQ(B.Files[0], Mixed);
    EXPECT_TRUE(B.Backlog.empty());
    const std::string Text = LoadFileToStr(Mixed);
    std::size_t Dropped = 0;
    for (std::size_t P = Text.find("DID=5\r\n"); P != std::string::npos; P = Text.find("DID=5\r\n", P + 1))
        ++Dropped;
    EXPECT_EQ(Dropped, 500u);
    EXPECT_EQ(DropProjectFromBacklogFile(Mixed, 500, *Other), 0);
    EXPECT_EQ(DropProjectFromBacklogFile(Internal(Temp.path()) + "\\none.tmp", 7, *Other), 0);
}

TEST_F(BacklogFixture, DroppedRecordsTakeOnlyTheirOwnTemporaryFile) {
    TParseBacklog B(nullptr);
    const std::string Mine = Internal(Temp.path()) + "\\htt1.tmp";
    const std::string Theirs = Internal(Temp.path()) + "\\htt2.tmp";
    twtest::WriteFileBytes(Temp.path() / "htt1.tmp", "a");
    twtest::WriteFileBytes(Temp.path() / "htt2.tmp", "b");
    for (int I = 0; I < 1000; ++I) B.Add(Waiting(Project, I), false);
    for (int I = 0; I < 1000; ++I) {
        // Record 0 of the project has no temporary file of its own; the next record (of the
        // other project) has one, which must survive; record 2 of the project has one.
        TGetRec* R = Waiting(I == 0 || I == 2 ? Project : Other, 1000 + I);
        if (I == 1) R->Work().Temp = Theirs;
        if (I == 2) R->Work().Temp = Mine;
        B.Add(R, false);
    }
    ASSERT_EQ(B.Files.size(), 1u);
    EXPECT_EQ(DropProjectFromBacklogFile(B.Files[0], 1000, *Project), 998);
    EXPECT_FALSE(PathExists(Mine));
    EXPECT_TRUE(PathExists(Theirs));
}

TEST_F(BacklogFixture, PackedFormPassesUnzipWithItsEntryNames) {
    if (!twtest::HaveProgram("unzip")) FAIL() << "unzip is missing";
    TParseBacklog B(nullptr);
    std::filesystem::create_directories(Temp.path() / "a");
    std::filesystem::create_directories(Temp.path() / "b");
    twtest::WriteFileBytes(Temp.path() / "a" / "index.htm.primary", "<html>a</html>");
    twtest::WriteFileBytes(Temp.path() / "b" / "index.htm.primary", "<html>b</html>");
    TGetRec* M = Waiting(Project, 1);
    M->Data.Assign("<html>memory</html>");
    B.Add(M, false);
    TGetRec* A = Waiting(Project, 2);
    A->Work().ParseSource = Internal(Temp.path() / "a" / "index.htm.primary");
    B.Add(A, false);
    TGetRec* Bb = Waiting(Project, 3);
    Bb->Work().ParseSource = Internal(Temp.path() / "b" / "index.htm.primary");
    B.Add(Bb, false);
    const std::string QueueFile = Internal(Temp.path()) + "\\run.qbq";
    std::unique_ptr<TZipWriter> Zip = B.ParseNow(QueueFile, nullptr);
    ASSERT_TRUE(Zip);
    ASSERT_TRUE(Zip->Close());
    const std::string ZipPath = (Temp.path() / "run.qbqz").string();
    const auto T = twtest::RunProgram({"unzip", "-t", ZipPath});
    EXPECT_EQ(T.exitCode, 0) << T.out;
    const auto L = twtest::RunProgram({"unzip", "-Z1", ZipPath});
    EXPECT_EQ(L.out, "1.mem\nindex.htm.primary\n1-index.htm.primary\nHTMLs.dat\nHTMLs2.dat\n");
    EXPECT_EQ(B.Count(), 0);
}

TEST_F(BacklogFixture, ParseNowForOneProjectParsesOnTheCallingThreadWithoutPacking) {
    TParseBacklog B(nullptr);
    for (int I = 0; I < 3; ++I) {
        TGetRec* R = Waiting(Project, I);
        R->Data.Assign("<html>now" + std::to_string(I) + "</html>");
        Project->IncParsePending();
        B.Add(R, false);
    }
    const std::string QueueFile = Internal(Temp.path()) + "\\one.qbq";
    EXPECT_EQ(B.ParseNow(QueueFile, Project), nullptr);
    EXPECT_FALSE(PathExists(QueueFile + "z"));
    EXPECT_EQ(B.Count(), 0);
    EXPECT_EQ(Project->ParsePendingCount.load(), 0);
    EXPECT_EQ(twtest::ReadFileBytes(Download.path() / "p2.htm"), "<html>now2</html>");
}

TEST_F(BacklogFixture, WhileZippingNoParserStarts) {
    TParseBacklog B(nullptr);
    B.MaxParsers = 2;
    B.Zipping = true;
    B.Add(Waiting(Project, 1), true);
    EXPECT_EQ(B.ParserCount(), 0);
    EXPECT_EQ(B.Count(), 1);
}

TEST_F(BacklogFixture, ParsersAtIdlePriorityAreCappedByMaxParsers) {
    TParseStages S;
    std::atomic<int> Live{0}, Peak{0};
    std::atomic<int> NotIdle{0};
    S.TagWalk = [&](ParseState&) {
        if (sched_getscheduler(0) != SCHED_IDLE) ++NotIdle;
        const int N = ++Live;
        int Old = Peak.load();
        while (N > Old && !Peak.compare_exchange_weak(Old, N)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        --Live;
    };
    InstallRecordingStages(S);
    TParseBacklog B(nullptr);
    SetCurrentParseBacklog(&B);
    B.MaxParsers = 2;
    B.ParsingPriority = 3;
    int Done = 0;
    B.OnParsed = [&](std::unique_ptr<TParsedRecord>) { ++Done; };
    for (int I = 0; I < 6; ++I) {
        TGetRec* R = Waiting(Project, I);
        R->Data.Assign("<html>x</html>");
        B.Add(R, true);
    }
    EXPECT_TRUE(twtest::PumpUntil([&] { return Done == 6; }, 20000));
    EXPECT_LE(Peak.load(), 2);
    EXPECT_EQ(NotIdle.load(), 0);
    SetCurrentParseBacklog(nullptr);
}

TEST_F(BacklogFixture, ParserUnpacksAGzippedBodyIntoThePrimaryCopy) {
    TParseBacklog B(nullptr);
    SetCurrentParseBacklog(&B);
    std::unique_ptr<TParsedRecord> Got;
    B.OnParsed = [&](std::unique_ptr<TParsedRecord> P) { Got = std::move(P); };
    Project->KeepPrimary = true;  // otherwise the copy is retired once the page is parsed
    TGetRec* R = Waiting(Project, 1);
    const std::string Page = "<html>zipped</html>";
    z_stream Z{};
    deflateInit2(&Z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string Gz(256, '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Page.data()));
    Z.avail_in = uInt(Page.size());
    Z.next_out = reinterpret_cast<Bytef*>(Gz.data());
    Z.avail_out = uInt(Gz.size());
    deflate(&Z, Z_FINISH);
    Gz.resize(Z.total_out);
    deflateEnd(&Z);
    R->Data.Assign(Gz);
    R->Coding = tw::ContentCoding::Gzip;
    B.Add(R, true);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Got != nullptr; }, 20000));
    const std::string FName = Got->Record->FName;
    EXPECT_EQ(LoadFileToStr(FName + ".primary"), Page);
    EXPECT_EQ(LoadFileToStr(FName), Page);
    EXPECT_TRUE(Got->Record->Ext().Temp.empty());
    SetCurrentParseBacklog(nullptr);
}

// Every coding a server may send unasked is read decoded by the parse, whether the body waits
// in memory or in a receive file, and the copy holds the decoded page.
TEST_F(BacklogFixture, ParserReadsEveryContentCodingDecoded) {
    struct Row {
        const char* Name;
        tw::ContentCoding Coding;
        int WindowBits;
    };
    const Row Rows[] = {{"gzip", tw::ContentCoding::Gzip, 31},
                        {"zlib", tw::ContentCoding::Deflate, 15},
                        {"raw deflate", tw::ContentCoding::Deflate, -15}};
    Project->Lev = 5;
    Project->URL = "http://example.com/";
    int N = 10;
    for (const Row& Row : Rows) {
        for (const bool InFile : {false, true}) {
            SCOPED_TRACE(std::string(Row.Name) + (InFile ? " in a receive file" : " in memory"));
            std::vector<TGetRecPtr> Accepted;
            SetParseStages(CollectingWalkStages(Accepted));
            TParseBacklog B(nullptr);
            SetCurrentParseBacklog(&B);
            std::unique_ptr<TParsedRecord> Got;
            B.OnParsed = [&](std::unique_ptr<TParsedRecord> P) { Got = std::move(P); };
            const std::string Page = "<html><body><a href=\"next" + std::to_string(N) +
                                     ".htm\">next</a>" + std::string(3000, ' ') +
                                     "</body></html>";
            TGetRec* R = Waiting(Project, N++);
            const std::string Body = Packed(Page, Row.WindowBits);
            if (InFile) {
                const auto File = Temp.path() / ("htt" + std::to_string(N) + ".tmp");
                twtest::WriteFileBytes(File, Body);
                R->Work().Temp = Internal(File);
                R->Work().ParseSource = R->Work().Temp;
            } else {
                R->Data.Assign(Body);
            }
            R->Coding = Row.Coding;
            R->Lev = 3;
            std::mutex FoundLock;
            std::vector<std::string> Found;
            R->Work().OnFoundLink = [&](TGetRec&, const std::string& Link, std::int32_t) {
                std::lock_guard<std::mutex> G(FoundLock);
                Found.push_back(Link);
            };
            B.Add(R, true);
            ASSERT_TRUE(twtest::PumpUntil([&] { return Got != nullptr; }, 20000));
            {
                std::lock_guard<std::mutex> G(FoundLock);
                const std::string Next = "next" + std::to_string(N - 1) + ".htm";
                EXPECT_TRUE(std::any_of(Found.begin(), Found.end(), [&](const std::string& L) {
                    return L.find(Next) != std::string::npos;
                })) << Found.size();
            }
            const std::string Saved = LoadFileToStr(Got->Record->FName);
            EXPECT_NE(Saved.find("</body></html>"), std::string::npos) << Saved.substr(0, 200);
            EXPECT_EQ(Saved.size(), Page.size());
            SetCurrentParseBacklog(nullptr);
        }
    }
}

// A deflate bomb whose unpacked form is beyond the parse's limit ends as a gzip one does: kept
// as it came, never unpacked without bound.
TEST_F(BacklogFixture, ParserKeepsADeflateBombAsReceived) {
    SetParseTextLimit(1 << 20);
    Project->KeepPrimary = true;
    const std::string Zeros(8 << 20, '\0');
    int N = 30;
    for (int Bits : {31, 15, -15}) {
        SCOPED_TRACE(Bits);
        TParseBacklog B(nullptr);
        SetCurrentParseBacklog(&B);
        std::unique_ptr<TParsedRecord> Got;
        B.OnParsed = [&](std::unique_ptr<TParsedRecord> P) { Got = std::move(P); };
        const std::string Bomb = Packed(Zeros, Bits);
        TGetRec* R = Waiting(Project, N++);
        R->Data.Assign(Bomb);
        R->Coding = Bits == 31 ? tw::ContentCoding::Gzip : tw::ContentCoding::Deflate;
        B.Add(R, true);
        ASSERT_TRUE(twtest::PumpUntil([&] { return Got != nullptr; }, 20000));
        EXPECT_FALSE(Got->Record->Encoded());
        EXPECT_EQ(LoadFileToStr(Got->Record->FName + ".primary"), Bomb);
        SetCurrentParseBacklog(nullptr);
    }
}

TEST_F(BacklogFixture, ParserKeepsAGzipBombAsReceived) {
    SetParseTextLimit(1 << 20);
    Project->KeepPrimary = true;
    TParseBacklog B(nullptr);
    SetCurrentParseBacklog(&B);
    std::unique_ptr<TParsedRecord> Got;
    B.OnParsed = [&](std::unique_ptr<TParsedRecord> P) { Got = std::move(P); };
    const std::string Zeros(8 << 20, '\0');
    z_stream Z{};
    deflateInit2(&Z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string Gz(deflateBound(&Z, Zeros.size()) + 64, '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Zeros.data()));
    Z.avail_in = uInt(Zeros.size());
    Z.next_out = reinterpret_cast<Bytef*>(Gz.data());
    Z.avail_out = uInt(Gz.size());
    deflate(&Z, Z_FINISH);
    Gz.resize(Z.total_out);
    deflateEnd(&Z);
    TGetRec* R = Waiting(Project, 1);
    R->Data.Assign(Gz);
    R->Coding = tw::ContentCoding::Gzip;
    B.Add(R, true);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Got != nullptr; }, 20000));
    EXPECT_FALSE(Got->Record->Encoded());
    EXPECT_EQ(LoadFileToStr(Got->Record->FName + ".primary"), Gz);
    SetCurrentParseBacklog(nullptr);
}

// One page parsed with link acceptance not installed, so that its found links (Urls, in order)
// go straight to the parser's list; the parser's result.
std::unique_ptr<TParsedRecord> ParsePageFinding(TGetRec* Page, const std::vector<std::string>& Urls) {
    TParseBacklog B(nullptr);
    SetCurrentParseBacklog(&B);
    TParseStages S;
    S.TagWalk = [&Urls](ParseState& St) {
        for (const std::string& U : Urls) {
            TGetRecPtr R(new TGetRec());
            R->URL = U;
            R->Project = St.Project;
            HandFoundLink(St, std::move(R));
        }
    };
    SetParseStages(S);
    std::unique_ptr<TParsedRecord> Got;
    B.OnParsed = [&](std::unique_ptr<TParsedRecord> P) { Got = std::move(P); };
    Page->Data.Assign("<html></html>");
    B.Add(Page, true);
    const bool Parsed = twtest::PumpUntil([&] { return Got != nullptr; }, 20000);
    SetCurrentParseBacklog(nullptr);
    return Parsed ? std::move(Got) : nullptr;
}

TEST_F(BacklogFixture, ParserCollectsFoundLinksAndKnownOnes) {
    const auto Got =
        ParsePageFinding(Waiting(Project, 1), {"http://example.com/x", "http://example.com/x", "http://example.com/y"});
    ASSERT_TRUE(Got);
    ASSERT_EQ(Got->FoundLinks.size(), 2u);
    EXPECT_EQ(Got->FoundLinks[0].Key, "http://example.com/x");
    EXPECT_EQ(Got->FoundLinks[1].Key, "http://example.com/y");
    ASSERT_EQ(Got->KnownLinks.size(), 1u);
    EXPECT_EQ(Got->KnownLinks[0].first, "http://example.com/x");
}

// Links the project knows already, found on a page again and again with various levels left: a
// link known at some levels is known again at as many or fewer without the project being asked,
// and asked again (and kept aside by it) when found with more. What the page hands over and
// what the project keeps are those of asking the project every time.
TEST_F(BacklogFixture, LinksKnownToTheProjectAreKnownAgainUpToTheirLevels) {
    struct TFound {
        const char* Url;
        std::int32_t Lev;
    };
    struct TCase {
        const char* Name;
        std::vector<TFound> Found;
        std::size_t Known;  // links handed over as known
        std::size_t Kept;   // links the project keeps aside
    };
    const TCase Cases[] = {
        {"seen without levels", {{"k0", 1}, {"k0", 1}, {"k0", 5}, {"k0", 1}}, 4, 0},
        {"taken with 2 levels, found with fewer", {{"k2", 1}, {"k2", 2}, {"k2", 1}}, 3, 0},
        {"found with more levels after fewer", {{"k2", 1}, {"k2", 3}, {"k2", 1}, {"k2", 3}}, 3, 1},
        {"found with more at once", {{"k2", 4}, {"k2", 4}, {"k2", 2}}, 2, 1},
        {"new link, then found again", {{"n", 1}, {"n", 1}}, 1, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TDClass* P = AddProject(50 + static_cast<std::int32_t>(&C - Cases));
        P->MarkUrlSeen("http://example.com/k0");
        TKeptLink Earlier{"http://example.com/k2", 0, {new TGetRec(), &ReleaseGetRec}};
        ASSERT_EQ(P->TakeFoundLink("http://example.com/k2", 2, Earlier), TFoundLinkTake::Taken);
        TParseBacklog B(nullptr);
        SetCurrentParseBacklog(&B);
        TParseStages S;
        S.TagWalk = [&C](ParseState& St) {
            for (const TFound& F : C.Found) {
                TGetRecPtr R(new TGetRec());
                R->URL = std::string("http://example.com/") + F.Url;
                R->Project = St.Project;
                R->Lev = F.Lev;
                HandFoundLink(St, std::move(R));
            }
        };
        SetParseStages(S);
        std::unique_ptr<TParsedRecord> Got;
        B.OnParsed = [&](std::unique_ptr<TParsedRecord> R) { Got = std::move(R); };
        TGetRec* Page = Waiting(P, 1);
        Page->Data.Assign("<html></html>");
        B.Add(Page, true);
        ASSERT_TRUE(twtest::PumpUntil([&] { return Got != nullptr; }, 20000));
        SetCurrentParseBacklog(nullptr);
        EXPECT_EQ(Got->KnownLinks.size(), C.Known);
        EXPECT_EQ(P->DecideByLevels().size(), C.Kept);
    }
}

// Pages of many links: past the few links a parser walks, taken links are looked up by key.
// Each key is taken once however often and wherever on the page it repeats.
TEST_F(BacklogFixture, ParserTakesEachOfManyLinksOnce) {
    struct TCase {
        int Distinct;
        int Repeats;
    };
    for (const TCase& C : {TCase{1, 100}, TCase{32, 2}, TCase{33, 2}, TCase{300, 3}, TCase{5000, 2}}) {
        SCOPED_TRACE(std::to_string(C.Distinct) + " links, each " + std::to_string(C.Repeats) + " times");
        const std::string Prefix = "http://example.com/" + std::to_string(C.Distinct) + "/";
        // Each round finds the links in another order: forwards, backwards, forwards again.
        std::vector<std::string> Urls;
        for (int Round = 0; Round < C.Repeats; ++Round)
            for (int I = 0; I < C.Distinct; ++I)
                Urls.push_back(Prefix + std::to_string(Round % 2 ? C.Distinct - 1 - I : I));
        const auto Got = ParsePageFinding(Waiting(Project, 1), Urls);
        ASSERT_TRUE(Got);
        ASSERT_EQ(Got->FoundLinks.size(), std::size_t(C.Distinct));
        std::vector<std::string> Keys;
        for (const TFoundLink& L : Got->FoundLinks) Keys.push_back(L.Key);
        std::vector<std::string> Sorted;
        for (int I = 0; I < C.Distinct; ++I) Sorted.push_back(Prefix + std::to_string(I));
        std::sort(Sorted.begin(), Sorted.end());
        EXPECT_EQ(Keys, Sorted);  // handed over in key order, each once
        EXPECT_EQ(Got->KnownLinks.size(), std::size_t(C.Distinct * (C.Repeats - 1)));
    }
}

// A project freed after its page was parsed but before the parser's result reached the main
// thread (a window closed mid-run): the finished record is dropped on delivery instead of
// being counted, indexed and finished against the freed project.
TEST_F(BacklogFixture, RecordOfAProjectFreedBeforeItsDeliveryIsDropped) {
    TParseStages S;
    S.TagWalk = [](ParseState& St) {
        TGetRecPtr L(new TGetRec());
        L->URL = "http://example.com/found";
        L->Project = St.Project;
        HandFoundLink(St, std::move(L));
    };
    SetParseStages(S);
    const TReplyHooks Saved = ReplyHooks();
    TReplyHooks H = Saved;
    std::vector<std::string> Indexed;
    H.IndexFile = [&](TGetRec& R) { Indexed.push_back(R.URL); };
    SetReplyHooks(H);
    TParseBacklog B(nullptr);
    SetCurrentParseBacklog(&B);
    B.MaxParsers = 1;

    auto Gone = std::make_unique<TDClass>();
    Gone->IID = 12;
    Gone->DownloadDir = Internal(Download.path()) + "\\";
    TGetRec* R = Waiting(Gone.get(), 1);
    R->Data.Assign("<html></html>");
    B.Add(R, true);
    // The parser ends on its own thread; its result waits in this thread's queue, unread.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (B.ParserCount() != 0 && std::chrono::steady_clock::now() < Until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(B.ParserCount(), 0);
    Gone.reset();

    // A page of a living project parsed after it: its delivery comes after the first one's.
    TGetRec* Alive = Waiting(Project, 2);
    Alive->Data.Assign("<html></html>");
    B.Add(Alive, true);
    EXPECT_TRUE(twtest::PumpUntil([&] { return !Indexed.empty(); }, 20000));
    EXPECT_TRUE(twtest::PumpUntil([&] { return B.ParserCount() == 0; }, 20000));
    EXPECT_EQ(Indexed, std::vector<std::string>{"http://example.com/p2.htm"});
    SetCurrentParseBacklog(nullptr);
    SetReplyHooks(Saved);
}

// While parsers wait for the store to put their pages in place, others take their place: up to
// twice the limit, and never beyond one when one parser is asked for.
// Threads of Thread objects other than the store's writers.
int ThreadsBesideTheStore() {
    for (;;) {
        const int Writers = CurrentStoreStats().Writers;
        const int All = RunningThreadCount();
        if (CurrentStoreStats().Writers == Writers) return All - Writers;
    }
}

// Parsers waiting for the store let others run: those that wait on their threads (one parser
// alone, or a page with a ".primary" copy written after it) up to twice MaxParsers in all; pages
// committed without their threads until every page is parsed, holding no thread meanwhile. No
// record comes back before its page is in place.
TEST_F(BacklogFixture, ConcurrentParsersWaitingForTheStoreLetOthersRun) {
    struct Case {
        std::int32_t MaxParsers;
        bool PrimaryFollows;
        std::int32_t WhileWaiting;         // parsers while the store's writers are held
        std::int32_t ThreadsWhileWaiting;  // threads they hold meanwhile
    };
    int Row = 0;
    for (const Case C : {Case{1, false, 1, 1}, Case{2, true, 4, 4}, Case{3, true, 6, 6},
                         Case{2, false, 8, 0}, Case{3, false, 8, 0}}) {
        SCOPED_TRACE(testing::Message() << C.MaxParsers << " parsers, primary copies "
                                        << C.PrimaryFollows);
        ++Row;
        Project->KeepPrimary = C.PrimaryFollows;
        TParseStages S;
        S.TagWalk = [](ParseState& St) {
            OutWrite(St, std::string(St.CasedText, St.TextLength()));
            St.TextPos = St.TextEnd;
        };
        SetParseStages(S);
        TParseBacklog B(nullptr);
        SetCurrentParseBacklog(&B);
        B.MaxParsers = C.MaxParsers;
        int Done = 0;
        B.OnParsed = [&](std::unique_ptr<TParsedRecord>) { ++Done; };
        // The threads of the row before end first: one ending after the count below would be
        // missed among this row's.
        EXPECT_TRUE(WaitForThreads(10000));
        const int Before = ThreadsBesideTheStore();
        HoldStoreWritersForTest(true);
        const int N = 8;
        for (int I = 0; I < N; ++I) {
            TGetRec* R = Waiting(Project, 100 * Row + I);
            R->Data.Assign("<html>page " + std::to_string(I) + "</html>");
            B.Add(R, true);
        }
        EXPECT_TRUE(twtest::PumpUntil([&] { return B.ParserCount() == C.WhileWaiting; }, 20000));
        EXPECT_TRUE(twtest::PumpUntil(
            [&] { return ThreadsBesideTheStore() - Before == C.ThreadsWhileWaiting; }, 20000))
            << ThreadsBesideTheStore() - Before << " threads";
        // No more start while every one of them waits.
        const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        int Most = 0;
        twtest::PumpUntil([&] {
            Most = std::max(Most, int(B.ParserCount()));
            return std::chrono::steady_clock::now() > Until;
        }, 20000);
        EXPECT_EQ(Most, C.WhileWaiting);
        EXPECT_EQ(Done, 0);
        HoldStoreWritersForTest(false);
        EXPECT_TRUE(twtest::PumpUntil([&] { return Done == N && B.ParserCount() == 0; }, 60000));
        SetCurrentParseBacklog(nullptr);
        for (int I = 0; I < N; ++I)
            EXPECT_EQ(twtest::ReadFileBytes(Download.path() /
                                            ("p" + std::to_string(100 * Row + I) + ".htm")),
                      "<html>page " + std::to_string(I) + "</html>");
    }
    Project->KeepPrimary = false;
}

// A page committed without its parser's thread ends its parse once the store has ended the
// commit, whatever became of it: its record comes back only then, and its ".primary" source goes
// only when the page was put in place.
TEST_F(BacklogFixture, ConcurrentPageCommittedWithoutItsThreadEndsItsParseAfterTheCommit) {
    enum class Then { PutInPlace, FolderTookItsName, StoppedMeanwhile };
    struct Case {
        const char* Name;
        Then What;
    };
    const Case Cases[] = {
        {"put in place", Then::PutInPlace},
        {"a folder took the page's name", Then::FolderTookItsName},
        {"stop asked meanwhile", Then::StoppedMeanwhile},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Page = "c" + std::to_string(++Row) + ".htm";
        const std::filesystem::path Target = Download.path() / Page;
        const std::filesystem::path Primary = Download.path() / (Page + ".primary");
        const std::string Text = "<html>committed " + std::to_string(Row) + "</html>";
        twtest::WriteFileBytes(Primary, Text);
        TParseStages S;
        S.TagWalk = [&](ParseState& St) {
            OutWrite(St, std::string(St.CasedText, St.TextLength()));
            St.TextPos = St.TextEnd;
            if (C.What == Then::FolderTookItsName) {
                std::filesystem::create_directories(Target);
                twtest::WriteFileBytes(Target / "inner.htm", "x");
            }
        };
        SetParseStages(S);
        TParseBacklog B(nullptr);
        SetCurrentParseBacklog(&B);
        B.MaxParsers = 2;
        int Done = 0;
        bool StopSeen = false;
        B.OnParsed = [&](std::unique_ptr<TParsedRecord> Pack) {
            ++Done;
            StopSeen = Pack->StopRequested;
        };
        // The threads of the row before end first: one that ended after the count below would
        // keep the count from ever coming back to it.
        EXPECT_TRUE(WaitForThreads(10000));
        const int Before = ThreadsBesideTheStore();
        HoldStoreWritersForTest(true);
        auto* R = new TGetRec();
        R->URL = "http://example.com/" + Page;
        R->Project = Project;
        R->MIMEType = "text/html";
        R->Path = Internal(Download.path());
        R->RFile = Page;
        R->FName = R->Path + "\\" + Page;
        R->Work().ParseTarget = R->FName;
        R->Work().ParseSource = R->FName + ".primary";
        R->Writable = true;
        R->DeleteTemp = true;
        B.Add(R, true);
        EXPECT_TRUE(twtest::PumpUntil(
            [&] { return PendingStoreWrites() > 0 && ThreadsBesideTheStore() == Before; }, 20000));
        twtest::PumpFor(100);
        EXPECT_EQ(Done, 0) << "the record came back before its page was in place";
        EXPECT_EQ(B.ParserCount(), 1);
        EXPECT_TRUE(std::filesystem::exists(Primary)) << "the source went before the page";
        if (C.What == Then::StoppedMeanwhile) B.Stop(nullptr);
        HoldStoreWritersForTest(false);
        EXPECT_TRUE(twtest::PumpUntil([&] { return Done == 1 && B.ParserCount() == 0; }, 60000));
        ASSERT_TRUE(FlushStore(10000));
        SetCurrentParseBacklog(nullptr);
        EXPECT_EQ(StopSeen, C.What == Then::StoppedMeanwhile);
        if (C.What == Then::FolderTookItsName) {
            // The page becomes the folder's default document beside what the folder holds.
            EXPECT_TRUE(std::filesystem::is_directory(Target));
            EXPECT_EQ(twtest::ReadFileBytes(Target / "default.htm"), Text);
            EXPECT_EQ(twtest::ReadFileBytes(Target / "inner.htm"), "x");
            EXPECT_FALSE(std::filesystem::exists(Primary));
        } else {
            EXPECT_EQ(twtest::ReadFileBytes(Target), Text);
            EXPECT_FALSE(std::filesystem::exists(Primary));
        }
        for (const auto& E : std::filesystem::recursive_directory_iterator(Download.path()))
            EXPECT_NE(E.path().filename().string().rfind(".~tw", 0), 0u) << E.path();
    }
}

// The backlog freed while pages are still with the store waits for their commits: the pages are
// in place and no thread is left behind.
TEST_F(BacklogFixture, ConcurrentBacklogFreedWhilePagesAreCommittedWaitsForThem) {
    TParseStages S;
    S.TagWalk = [](ParseState& St) {
        OutWrite(St, std::string(St.CasedText, St.TextLength()));
        St.TextPos = St.TextEnd;
    };
    SetParseStages(S);
    HoldStoreWritersForTest(true);
    {
        auto B = std::make_unique<TParseBacklog>(nullptr);
        SetCurrentParseBacklog(B.get());
        B->MaxParsers = 2;
        int Done = 0;
        B->OnParsed = [&](std::unique_ptr<TParsedRecord>) { ++Done; };
        for (int I = 0; I < 4; ++I) {
            TGetRec* R = Waiting(Project, 700 + I);
            R->Data.Assign("<html>freed " + std::to_string(I) + "</html>");
            B->Add(R, true);
        }
        EXPECT_TRUE(twtest::PumpUntil([] { return PendingStoreWrites() == 4; }, 20000));
        std::thread Release([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            HoldStoreWritersForTest(false);
        });
        B.reset();  // waits for the parses whose pages are still with the store
        Release.join();
        EXPECT_EQ(Done, 0);  // handed back to no backlog: freed
    }
    twtest::PumpFor(50);
    EXPECT_TRUE(WaitForThreads(10000));
    for (int I = 0; I < 4; ++I)
        EXPECT_EQ(twtest::ReadFileBytes(Download.path() / ("p" + std::to_string(700 + I) + ".htm")),
                  "<html>freed " + std::to_string(I) + "</html>");
}

// Pages whose commits end one by one, in small batches and in bursts, while the thread that takes
// their ends is busy, finds none left or is leaving: each record comes back once, each page is in
// place, and no thread is left behind.
TEST_F(BacklogFixture, ConcurrentCommitEndsArrivingAsTheirThreadLeavesAreEachHandedBackOnce) {
    struct Case {
        std::int32_t MaxParsers;
        int Pages;
        int HeldEvery;  // the store's writers are held for every this many pages (0: never)
    };
    TParseStages S;
    S.TagWalk = [](ParseState& St) {
        OutWrite(St, std::string(St.CasedText, St.TextLength()));
        St.TextPos = St.TextEnd;
    };
    SetParseStages(S);
    int Row = 0;
    for (const Case C : {Case{2, 60, 0}, Case{4, 120, 0}, Case{8, 160, 0}, Case{4, 64, 3},
                         Case{8, 96, 16}}) {
        SCOPED_TRACE(testing::Message() << C.MaxParsers << " parsers, " << C.Pages
                                        << " pages, held every " << C.HeldEvery);
        ++Row;
        TParseBacklog B(nullptr);
        SetCurrentParseBacklog(&B);
        B.MaxParsers = C.MaxParsers;
        std::map<std::string, int> Back;
        B.OnParsed = [&](std::unique_ptr<TParsedRecord> Pack) { ++Back[Pack->Record->URL]; };
        // As above: the row before's threads are gone before the count.
        EXPECT_TRUE(WaitForThreads(10000));
        const int Before = ThreadsBesideTheStore();
        const int First = 1000 * Row;
        for (int I = 0; I < C.Pages; ++I) {
            const bool Hold = C.HeldEvery > 0 && I % C.HeldEvery == 0;
            if (Hold) HoldStoreWritersForTest(true);
            TGetRec* R = Waiting(Project, First + I);
            R->Data.Assign("<html>end " + std::to_string(First + I) + "</html>");
            B.Add(R, true);
            if (Hold) {
                twtest::PumpFor(2);
                HoldStoreWritersForTest(false);
            }
        }
        EXPECT_TRUE(twtest::PumpUntil(
            [&] { return int(Back.size()) == C.Pages && B.ParserCount() == 0; }, 60000))
            << Back.size() << " of " << C.Pages << " records back";
        EXPECT_TRUE(twtest::PumpUntil([&] { return ThreadsBesideTheStore() == Before; }, 20000))
            << ThreadsBesideTheStore() - Before << " threads left";
        twtest::PumpFor(20);
        SetCurrentParseBacklog(nullptr);
        for (const auto& [Url, Times] : Back) EXPECT_EQ(Times, 1) << Url;
        for (int I = 0; I < C.Pages; ++I) {
            const std::string Name = "p" + std::to_string(First + I) + ".htm";
            EXPECT_EQ(twtest::ReadFileBytes(Download.path() / Name),
                      "<html>end " + std::to_string(First + I) + "</html>");
        }
    }
}

// The same pages give the same saved tree whatever the number of parser threads.
std::map<std::string, std::string> TreeAfterParsing(BacklogFixture& F, int Threads,
                                                    const std::filesystem::path& Root) {
    TParseStages S;
    S.TagWalk = [](ParseState& St) {
        // A rewrite that depends only on the page: every "href" in upper case.
        const std::size_t Len = St.TextLength();
        std::string Out(St.CasedText, Len);
        for (std::size_t P = 0; (P = std::string_view(St.LowText, Len).find("href", P)) !=
                                std::string_view::npos;
             P += 4)
            Out.replace(P, 4, "HREF");
        OutWrite(St, Out);
        St.TextPos = St.TextEnd;
    };
    SetParseStages(S);
    TParseBacklog B(nullptr);
    SetCurrentParseBacklog(&B);
    B.MaxParsers = Threads;
    int Done = 0;
    B.OnParsed = [&](std::unique_ptr<TParsedRecord>) { ++Done; };
    const int N = 40;
    for (int I = 0; I < N; ++I) {
        auto* R = new TGetRec();
        R->URL = "http://example.com/t" + std::to_string(I) + ".htm";
        R->MIMEType = "text/html";
        R->FName = Internal(Root / ("t" + std::to_string(I) + ".htm"));
        R->Work().ParseTarget = R->FName;
        R->Writable = true;
        R->Data.Assign("<html><a href=a" + std::to_string(I) + ">" + std::string(I * 100, 'x') +
                       "</a></html>");
        B.Add(R, true);
    }
    EXPECT_TRUE(twtest::PumpUntil([&] { return Done == N; }, 60000));
    SetCurrentParseBacklog(nullptr);
    std::map<std::string, std::string> Tree;
    for (const auto& E : std::filesystem::directory_iterator(Root))
        Tree[E.path().filename().string()] = twtest::ReadFileBytes(E.path());
    (void)F;
    return Tree;
}

TEST_F(BacklogFixture, ConcurrentParsersGiveTheSameTreeWithOneTwoAndFourThreads) {
    twtest::TempDir T1, T2, T4;
    const auto A = TreeAfterParsing(*this, 1, T1.path());
    const auto B2 = TreeAfterParsing(*this, 2, T2.path());
    const auto C = TreeAfterParsing(*this, 4, T4.path());
    EXPECT_EQ(A.size(), 40u);
    EXPECT_EQ(A, B2);
    EXPECT_EQ(A, C);
    EXPECT_NE(A.at("t3.htm").find("HREF=a3"), std::string::npos);
}

TEST_F(BacklogFixture, ConcurrentStopWhileParsingEndsWithoutDeadlock) {
    TParseStages S;
    S.TagWalk = [](ParseState&) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    SetParseStages(S);
    const auto Start = std::chrono::steady_clock::now();
    {
        auto B = std::make_unique<TParseBacklog>(nullptr);
        SetCurrentParseBacklog(B.get());
        B->MaxParsers = 4;
        for (int I = 0; I < 12; ++I) {
            TGetRec* R = Waiting(Project, I);
            R->Data.Assign("<html>slow</html>");
            B->Add(R, true);
        }
        EXPECT_EQ(B->ParserCount(), 4);
        B->Stop(nullptr);
        B.reset();  // waits for the running parsers; they never wait for this thread
    }
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
    // The packages posted by the stopped parsers find no backlog and free their records.
    twtest::PumpFor(50);
    EXPECT_TRUE(WaitForThreads(10000));
}

// Large pages parsed side by side hold their text twice each: the parsers take them one after
// another once two would pass the budget, and every page is still saved whole.
TEST_F(BacklogFixture, ConcurrentLargePagesStayWithinTheParsersTextBudget) {
    // Each large page's share is three quarters of the budget: two never fit together.
    const std::size_t Large = kParserTextBudget * 3 / 8;
    ASSERT_GE(Large, kLargePageText);
    std::mutex Lock;
    std::condition_variable Changed;
    int LargeWalking = 0, MostLarge = 0, MostAll = 0, Walking = 0;
    std::size_t MostHeld = 0;
    TParseStages S;
    S.TagWalk = [&](ParseState& St) {
        const bool IsLarge = St.TextLength() >= kLargePageText;
        {
            std::lock_guard<std::mutex> G(Lock);
            ++Walking;
            if (IsLarge) ++LargeWalking;
            MostLarge = std::max(MostLarge, LargeWalking);
            MostAll = std::max(MostAll, Walking);
            MostHeld = std::max(MostHeld, ParserTextBudget().Held());
        }
        Changed.notify_all();
        {
            // Until two parsers have walked at once (or a generous limit passes): the other
            // parsers reach their own pages meanwhile, however slowly threads run.
            std::unique_lock<std::mutex> G(Lock);
            Changed.wait_for(G, std::chrono::seconds(5), [&] { return MostAll > 1; });
        }
        OutWrite(St, std::string(St.CasedText, St.TextLength()));
        St.TextPos = St.TextEnd;
        std::lock_guard<std::mutex> G(Lock);
        --Walking;
        if (IsLarge) --LargeWalking;
    };
    SetParseStages(S);
    TParseBacklog B(nullptr);
    SetCurrentParseBacklog(&B);
    B.MaxParsers = 4;
    int Done = 0;
    B.OnParsed = [&](std::unique_ptr<TParsedRecord>) { ++Done; };
    std::map<int, std::string> Pages;
    for (int I = 0; I < 8; ++I) {
        // Every other page is small: small pages never wait for the large ones.
        const std::size_t Size = I % 2 == 0 ? Large : 1000;
        Pages[I] = "<html>" + std::string(Size, char('a' + I)) + "</html>";
        TGetRec* R = Waiting(Project, 300 + I);
        R->Data.Assign(Pages[I]);
        B.Add(R, true);
    }
    EXPECT_TRUE(twtest::PumpUntil([&] { return Done == 8 && B.ParserCount() == 0; }, 60000));
    SetCurrentParseBacklog(nullptr);
    EXPECT_EQ(MostLarge, 1);
    EXPECT_GT(MostAll, 1);
    EXPECT_LE(MostHeld, 2 * (Large + 1000));
    EXPECT_EQ(ParserTextBudget().Held(), 0u);
    EXPECT_EQ(ParserTextBudget().Waiting(), 0u);
    for (const auto& [I, Page] : Pages)
        EXPECT_EQ(twtest::ReadFileBytes(Download.path() / ("p" + std::to_string(300 + I) + ".htm")),
                  Page);
}

// A parser waiting for room for its large page holds no page and uses no processor: another
// parser runs in its place, so small pages go on while large ones wait their turn.
TEST_F(BacklogFixture, ConcurrentSmallPagesRunWhileALargePageWaitsForItsShare) {
    const std::size_t Large = kParserTextBudget * 3 / 8;
    std::mutex Lock;
    std::condition_variable Changed;
    int SmallDone = 0;
    bool FirstLargeWalked = false, SmallsDoneWhileLargeWalked = false;
    TParseStages S;
    S.TagWalk = [&](ParseState& St) {
        if (St.TextLength() >= kLargePageText) {
            // The first large page holds its share until the small pages are through (or a
            // while has passed: then they were held up behind the waiting large page).
            std::unique_lock<std::mutex> G(Lock);
            if (!FirstLargeWalked) {
                FirstLargeWalked = true;
                SmallsDoneWhileLargeWalked = Changed.wait_for(G, std::chrono::seconds(20),
                                                              [&] { return SmallDone == 4; });
            }
        }
        OutWrite(St, std::string(St.CasedText, St.TextLength()));
        St.TextPos = St.TextEnd;
        if (St.TextLength() < kLargePageText) {
            std::lock_guard<std::mutex> G(Lock);
            ++SmallDone;
            Changed.notify_all();
        }
    };
    SetParseStages(S);
    TParseBacklog B(nullptr);
    SetCurrentParseBacklog(&B);
    B.MaxParsers = 2;
    int Done = 0;
    B.OnParsed = [&](std::unique_ptr<TParsedRecord>) { ++Done; };
    // Two large pages first (the second waits for the first's share), then four small ones.
    for (int I = 0; I < 6; ++I) {
        TGetRec* R = Waiting(Project, 500 + I);
        R->Data.Assign("<html>" + std::string(I < 2 ? Large : 100, char('a' + I)) + "</html>");
        B.Add(R, true);
    }
    EXPECT_TRUE(twtest::PumpUntil([&] { return Done == 6 && B.ParserCount() == 0; }, 90000));
    SetCurrentParseBacklog(nullptr);
    EXPECT_TRUE(SmallsDoneWhileLargeWalked);
    EXPECT_EQ(ParserTextBudget().Held(), 0u);
}

// Stopped while large pages wait for their share: every parser ends, no share is left held.
TEST_F(BacklogFixture, ConcurrentStopWhileLargePagesWaitEndsWithoutDeadlock) {
    TParseStages S;
    S.TagWalk = [](ParseState&) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    SetParseStages(S);
    {
        auto B = std::make_unique<TParseBacklog>(nullptr);
        SetCurrentParseBacklog(B.get());
        B->MaxParsers = 4;
        for (int I = 0; I < 8; ++I) {
            TGetRec* R = Waiting(Project, 400 + I);
            R->Data.Assign("<html>" + std::string(kParserTextBudget * 3 / 8, 'w') + "</html>");
            B->Add(R, true);
        }
        EXPECT_TRUE(twtest::PumpUntil([] { return ParserTextBudget().Waiting() > 0; }, 20000));
        B->Stop(nullptr);
        B.reset();  // waits for the running parsers, the waiting ones among them
    }
    twtest::PumpFor(50);
    EXPECT_TRUE(WaitForThreads(10000));
    EXPECT_EQ(ParserTextBudget().Held(), 0u);
    EXPECT_EQ(ParserTextBudget().Waiting(), 0u);
}

// ---- Found links with existing local copies ---------------------------------------------------

// Pages whose walk waits at a gate until the test opens it; each walk notes its page. Used to hold the first parsers while others are made ready behind them.
struct TGatedWalks {
    std::mutex Lock;
    std::condition_variable Opened;
    bool Open = false;
    std::set<std::string> Gated;  // URLs that wait at the gate
    std::map<std::string, int> Walks;

    TParseStages Stages() {
        TParseStages S;
        S.TagWalk = [this](ParseState& St) {
            const std::string Url = St.ParsedRec->URL;
            std::unique_lock<std::mutex> G(Lock);
            ++Walks[Url];
            if (Gated.count(Url)) Opened.wait(G, [&] { return Open; });
            G.unlock();
            OutWrite(St, std::string(St.CasedText, St.TextLength()));
            St.TextPos = St.TextEnd;
        };
        return S;
    }
    void OpenGate() {
        std::lock_guard<std::mutex> G(Lock);
        Open = true;
        Opened.notify_all();
    }
    int Walked() {
        std::lock_guard<std::mutex> G(Lock);
        return int(Walks.size());
    }
};

// Waits without running the main thread's queued calls: what happens meanwhile happens on the
// parsers' threads alone.
bool WaitOffTheMainThread(const std::function<bool()>& Done, int Ms) {
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// With every parser slot taken, parsers are made ready behind them; a parser that leaves its slot
// (its page handed to the store, or its end with one parser) starts the next one itself, with no
// call on the main thread. Each page is parsed once.
TEST_F(BacklogFixture, ConcurrentParsersMadeReadyStartWithoutTheMainThread) {
    for (const std::int32_t M : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << M << " parsers");
        TGatedWalks W;
        SetParseStages(W.Stages());
        TParseBacklog B(nullptr);
        SetCurrentParseBacklog(&B);
        B.MaxParsers = M;
        int Done = 0;
        B.OnParsed = [&](std::unique_ptr<TParsedRecord>) { ++Done; };
        const int First = 3000 + 100 * M, N = 3 * M;
        std::vector<std::string> Urls;
        for (int I = 0; I < N; ++I) Urls.push_back("http://example.com/p" + std::to_string(First + I) + ".htm");
        W.Gated.insert(Urls.begin(), Urls.begin() + M);
        for (int I = 0; I < N; ++I) {
            TGetRec* R = Waiting(Project, First + I);
            R->Data.Assign("<html>ready " + std::to_string(I) + "</html>");
            B.Add(R, true);
        }
        ASSERT_TRUE(WaitOffTheMainThread([&] { return W.Walked() == M; }, 20000));
        EXPECT_EQ(B.ParserCount(), M);
        EXPECT_EQ(B.Count(), N);
        EXPECT_EQ(int(B.Backlog.size()), N - 2 * M) << "parsers made ready behind the running ones";
        W.OpenGate();
        EXPECT_TRUE(WaitOffTheMainThread([&] { return W.Walked() == 2 * M; }, 20000))
            << W.Walked() << " pages walked without the main thread";
        EXPECT_TRUE(twtest::PumpUntil([&] { return Done == N && B.ParserCount() == 0; }, 60000));
        SetCurrentParseBacklog(nullptr);
        for (const std::string& U : Urls) EXPECT_EQ(W.Walks[U], 1) << U;
        for (int I = 0; I < N; ++I)
            EXPECT_EQ(twtest::ReadFileBytes(Download.path() / ("p" + std::to_string(First + I) + ".htm")),
                      "<html>ready " + std::to_string(I) + "</html>");
    }
}

// A parser made ready but not started yet holds a waiting record: a stop of its project drops it
// unparsed, another project's stop keeps it, and the waiting records taken out of the backlog
// begin with it.
TEST_F(BacklogFixture, ConcurrentParsersMadeReadyGiveTheirRecordsBackAsWaitingOnes) {
    enum class Then { StopProject, StopOther, TakeWaiting, StopAll };
    struct Case {
        const char* Name;
        Then What;
        int Parsed;  // pages walked in the end
    };
    const Case Cases[] = {
        {"its project stopped", Then::StopProject, 1},
        {"another project stopped", Then::StopOther, 3},
        {"its project's waiting records taken", Then::TakeWaiting, 1},
        {"every project stopped", Then::StopAll, 1},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ++Row;
        TGatedWalks W;
        SetParseStages(W.Stages());
        TParseBacklog B(nullptr);
        SetCurrentParseBacklog(&B);
        B.MaxParsers = 1;
        int Done = 0;
        B.OnParsed = [&](std::unique_ptr<TParsedRecord>) { ++Done; };
        const std::int32_t PendingBefore = Project->ParsePendingCount.load();
        const std::int32_t ParsedBefore = Project->SPar;
        std::vector<std::string> Urls;
        for (int I = 0; I < 3; ++I) {
            TGetRec* R = Waiting(Project, 4000 + 10 * Row + I);
            R->Data.Assign("<html>given back</html>");
            Urls.push_back(R->URL);
            if (I == 0) W.Gated.insert(R->URL);
            Project->IncParsePending();
            B.Add(R, true);
        }
        ASSERT_TRUE(WaitOffTheMainThread([&] { return W.Walked() == 1; }, 20000));
        // One parses, one is ready behind it, one waits in the backlog.
        ASSERT_EQ(B.Backlog.size(), 1u);
        ASSERT_EQ(B.ParserCount(), 1);
        std::vector<std::string> Taken;
        switch (C.What) {
            case Then::StopProject:
                B.Stop(Project);
                break;
            case Then::StopOther:
                B.Stop(Other);
                break;
            case Then::StopAll:
                B.Stop(nullptr);
                break;
            case Then::TakeWaiting:
                for (TGetRec* R : B.TakeWaiting(Project)) {
                    Taken.push_back(R->URL);
                    Project->DecParsePending(1);
                    ReleaseGetRec(R);
                }
                EXPECT_EQ(Taken, (std::vector<std::string>{Urls[1], Urls[2]}));
                break;
        }
        EXPECT_EQ(B.Count(), C.Parsed == 1 ? 1 : 3);
        W.OpenGate();
        EXPECT_TRUE(twtest::PumpUntil([&] { return Done == C.Parsed && B.Count() == 0; }, 20000));
        twtest::PumpFor(20);
        SetCurrentParseBacklog(nullptr);
        EXPECT_EQ(Done, C.Parsed);
        EXPECT_EQ(W.Walked(), C.Parsed);
        EXPECT_EQ(W.Walks[Urls[0]], 1);
        // Records handed back to the test keep their counts; the others are counted out once.
        EXPECT_EQ(Project->ParsePendingCount.load(), PendingBefore + C.Parsed);
        EXPECT_EQ(Project->SPar - ParsedBefore, C.Parsed) << "pages counted as parsed";
    }
}

// A gate that the reader of a spill file waits at (on its own thread), with what it found of the
// parse lock while the file was read.
struct TReadGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Started = false;
    bool Open = false;
    bool OpenedInTime = true;  // the gate was opened before the reader gave up on it
    bool LockWasFree = true;   // another thread could take the parse lock during every read
    std::set<std::string> Read;

    void Install() {
        SetBacklogSpillReadHookForTest([this](const std::string& Name) {
            // Another thread tries the lock while this one is about to read.
            bool Free = false;
            std::thread Other([&] {
                Free = EngineLocks().ParseBacklogLock.TryEnter();
                if (Free) EngineLocks().ParseBacklogLock.Leave();
            });
            Other.join();
            std::unique_lock<std::mutex> G(Lock);
            if (!Free) LockWasFree = false;
            Read.insert(Name);
            Started = true;
            Changed.notify_all();
            // Bounded only so that a reader on the main thread cannot hang the test.
            if (!Changed.wait_for(G, std::chrono::seconds(20), [&] { return Open; })) OpenedInTime = false;
        });
    }
    void WaitStarted() {
        std::unique_lock<std::mutex> G(Lock);
        Changed.wait_for(G, std::chrono::seconds(20), [&] { return Started; });
    }
    void OpenGate() {
        std::lock_guard<std::mutex> G(Lock);
        Open = true;
        Changed.notify_all();
    }
    ~TReadGate() { SetBacklogSpillReadHookForTest(nullptr); }
};

// A spill file is read while every other thread can take the parse lock: on the calling thread
// by Refill, and on a worker by the refill that parsers ask for, which returns to the main
// thread before the file is read.
TEST_F(BacklogFixture, ConcurrentSpillFileIsReadWithoutTheParseLock) {
    for (const bool Ahead : {false, true}) {
        SCOPED_TRACE(Ahead ? "read ahead on a worker" : "refilled on the calling thread");
        TReadGate Gate;
        TParseBacklog B(nullptr);
        SetCurrentParseBacklog(&B);
        B.Held = true;  // records stay where they are: no parser takes them
        for (int I = 0; I < 2000; ++I) B.Add(Waiting(Project, I), false);
        ASSERT_EQ(B.Files.size(), 1u);
        for (TGetRec* R : B.Backlog) ReleaseGetRec(R);
        B.Backlog.clear();
        Gate.Install();
        if (Ahead) {
            B.RefillAhead();
            // Back on the main thread while the worker waits at the gate.
            Gate.WaitStarted();
            EXPECT_TRUE(B.Reading());
            EXPECT_TRUE(B.Backlog.empty());
            EXPECT_EQ(B.Count(), 1000) << "the file being read is still counted";
            Gate.OpenGate();
            EXPECT_TRUE(twtest::PumpUntil([&] { return !B.Reading(); }, 20000));
        } else {
            Gate.OpenGate();
            B.Refill();
        }
        EXPECT_TRUE(Gate.OpenedInTime) << "the main thread waited for the read";
        EXPECT_TRUE(Gate.LockWasFree) << "the parse lock was held while the file was read";
        ASSERT_EQ(B.Backlog.size(), 1000u);
        EXPECT_EQ(B.Backlog.front()->URL, "http://example.com/p1000.htm");
        EXPECT_EQ(B.Backlog.back()->URL, "http://example.com/p1999.htm");
        EXPECT_TRUE(B.Files.empty());
        SetCurrentParseBacklog(nullptr);
    }
}

// Records spilled to several files come back in the order they were added, whatever happens to
// the file being read: a stop or a take while it is read loses none of the records that should
// stay, a file that is gone or cut short is reported and the rest still come, and no spill file
// is left behind.
TEST_F(BacklogFixture, ConcurrentSpilledRecordsComeBackInOrderWithoutLoss) {
    enum class During { Nothing, StopProject, StopAll, TakeProject, FileMissing, FileCut };
    struct Case {
        const char* Name;
        During What;
    };
    const Case Cases[] = {
        {"nothing happens", During::Nothing},
        {"its project is stopped", During::StopProject},
        {"every project is stopped", During::StopAll},
        {"its project's records are taken", During::TakeProject},
        {"the second file is gone", During::FileMissing},
        {"the second file is cut short", During::FileCut},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const int First = 10000 * ++Row;
        const int N = 4500;  // 1000 in memory, three files, 500 in Overflow
        std::vector<std::string> Logged;
        std::vector<std::string> Came;  // in the order the backlog gives them
        std::vector<std::string> Taken;
        std::string Second;
        {
            TReadGate Gate;
            TParseBacklog B(nullptr);
            SetCurrentParseBacklog(&B);
            B.Held = true;
            B.OnLog = [&](const std::string& Text, int Code) {
                if (Code == kLogMessage) Logged.push_back(Text);
            };
            for (int I = 0; I < N; ++I) B.Add(Waiting(I % 3 ? Project : Other, First + I), false);
            ASSERT_EQ(B.Files.size(), 3u);
            ASSERT_EQ(B.Overflow.size(), 500u);
            Second = B.Files[1];
            const auto TakeBacklog = [&] {
                for (TGetRec* R : B.Backlog) {
                    Came.push_back(R->URL);
                    ReleaseGetRec(R);
                }
                B.Backlog.clear();
            };
            TakeBacklog();
            const std::filesystem::path SecondPath = ToSystemPath(Second);
            if (C.What == During::FileMissing) ASSERT_TRUE(std::filesystem::remove(SecondPath));
            if (C.What == During::FileCut) {
                // Cut where a record begins, about half way.
                const std::string Bytes = twtest::ReadFileBytes(SecondPath);
                const std::size_t At = Bytes.find("[Object]", Bytes.size() / 2);
                ASSERT_NE(At, std::string::npos);
                twtest::WriteFileBytes(SecondPath, Bytes.substr(0, At));
            }
            Gate.Install();
            B.RefillAhead();  // the first file, on a worker
            Gate.WaitStarted();
            ASSERT_TRUE(B.Reading());
            Gate.OpenGate();
            // The read may have ended or not; its records have not joined yet.
            switch (C.What) {
                case During::StopProject:
                    B.Stop(Project);
                    break;
                case During::StopAll:
                    B.Stop(nullptr);
                    break;
                case During::TakeProject:
                    for (TGetRec* R : B.TakeWaiting(Project)) {
                        Taken.push_back(R->URL);
                        ReleaseGetRec(R);
                    }
                    break;
                default:
                    break;
            }
            if (C.What != During::Nothing && C.What != During::FileMissing && C.What != During::FileCut)
                EXPECT_FALSE(B.Reading()) << "the file being read joined first";
            for (int Round = 0; Round < 10 && B.Count() > 0; ++Round) {
                TakeBacklog();
                B.RefillAhead();
                ASSERT_TRUE(twtest::PumpUntil([&] { return !B.Reading(); }, 20000));
            }
            TakeBacklog();
            EXPECT_EQ(B.Count(), 0);
            SetCurrentParseBacklog(nullptr);
        }
        EXPECT_TRUE(SpillFiles(QueueDir()).empty()) << "spill files left behind";
        // What should have come, in order.
        std::vector<std::string> Want;
        std::vector<std::string> WantTaken;
        for (int I = 1000; I < N; ++I) {
            const bool Mine = I % 3 != 0;
            const std::string Url = "http://example.com/p" + std::to_string(First + I) + ".htm";
            if (C.What == During::StopAll || (C.What == During::StopProject && Mine)) continue;
            if (C.What == During::TakeProject && Mine) {
                WantTaken.push_back(Url);
                continue;
            }
            if ((C.What == During::FileMissing || C.What == During::FileCut) && I >= 2000 && I < 3000) continue;
            Want.push_back(Url);
        }
        ASSERT_GE(Came.size(), 1000u);
        Came.erase(Came.begin(), Came.begin() + 1000);  // those never spilled
        EXPECT_EQ(Taken, WantTaken);
        if (C.What == During::FileCut) {
            // The records before the cut come, in their place: the first of the second file's.
            std::vector<std::string> Cut(Came);
            const std::size_t Survivors = Came.size() - Want.size();
            ASSERT_GT(Survivors, 0u);
            ASSERT_LT(Survivors, 1000u);
            for (std::size_t I = 0; I < Survivors; ++I)
                EXPECT_EQ(Came[1000 + I], "http://example.com/p" + std::to_string(First + 2000 + int(I)) + ".htm");
            Cut.erase(Cut.begin() + 1000, Cut.begin() + 1000 + std::ptrdiff_t(Survivors));
            EXPECT_EQ(Cut, Want);
        } else {
            EXPECT_EQ(Came, Want);
        }
        const bool Lost = C.What == During::FileMissing || C.What == During::FileCut;
        ASSERT_EQ(Logged.size(), Lost ? 1u : 0u);
        if (Lost) EXPECT_NE(Logged[0].find(Second), std::string::npos) << Logged[0];
    }
}

// A block that cannot be written to a spill file stays in memory in its place, is reported,
// and goes out with the next block once writing works again; every record still comes back in
// order.
TEST_F(BacklogFixture, SpillThatCannotBeWrittenKeepsItsRecords) {
    std::vector<std::string> Logged;
    TParseBacklog B(nullptr);
    B.OnLog = [&](const std::string& Text, int Code) {
        if (Code == kLogMessage) Logged.push_back(Text);
    };
    // A file where the spill folder should be.
    twtest::WriteFileBytes(QueueDir(), "in the way");
    for (int I = 0; I < 2500; ++I) B.Add(Waiting(Project, I), false);
    EXPECT_TRUE(B.Files.empty());
    EXPECT_EQ(B.Overflow.size(), 1500u);
    EXPECT_EQ(B.Count(), 2500);
    EXPECT_EQ(Logged.size(), 1u);
    std::filesystem::remove(QueueDir());
    for (int I = 2500; I < 3000; ++I) B.Add(Waiting(Project, I), false);
    ASSERT_EQ(B.Files.size(), 1u);
    EXPECT_EQ(B.Overflow.size(), 1000u);
    std::vector<std::string> Came;
    for (int Round = 0; Round < 5 && B.Count() > 0; ++Round) {
        for (TGetRec* R : B.Backlog) {
            Came.push_back(R->URL);
            ReleaseGetRec(R);
        }
        B.Backlog.clear();
        B.Refill();
    }
    ASSERT_EQ(Came.size(), 3000u);
    for (int I = 0; I < 3000; ++I) EXPECT_EQ(Came[std::size_t(I)], "http://example.com/p" + std::to_string(I) + ".htm");
    EXPECT_EQ(Logged.size(), 1u);
}

class ExistingFiles : public BacklogFixture {
protected:
    TGetRec* Found(const std::string& Name, const std::string& Bytes) {
        auto* R = new TGetRec();
        R->URL = "http://example.com/" + Name;
        R->Project = Project;
        R->Path = Internal(Download.path());
        R->RFile = Name;
        R->FName = R->Path + "\\" + Name;
        if (!Bytes.empty()) twtest::WriteFileBytes(Download.path() / Name, Bytes);
        return R;
    }
    void Examine(std::vector<TGetRec*> Recs) {
        Parser = std::make_unique<TParser>(nullptr, nullptr, nullptr, TParserPriority::Normal,
                                           false);
        for (TGetRec* R : Recs) Parser->FoundLinks().push_back({R->URL, R});
        Parser->HandleExistingFiles();
    }
    TGetRec* At(std::size_t I) { return Parser->FoundLinks()[I].Rec; }
    std::unique_ptr<TParser> Parser;
};

TEST_F(ExistingFiles, PassedSizeLimitDropsEveryLink) {
    Project->LimBTSize = true;
    Project->LimTSize = 1;     // KB
    Project->LSize = 2048;     // bytes loaded
    Examine({Found("a.htm", ""), Found("b.htm", "")});
    EXPECT_EQ(At(0), nullptr);
    EXPECT_EQ(At(1), nullptr);
}

TEST_F(ExistingFiles, SizeLimitComparesBytesWithKilobytes) {
    Project->LimBTSize = true;
    Project->LimTSize = 4;  // 4096 bytes
    Project->LSize = 3000;  // above 4 div 1024 = 0, below 4 × 1024
    Examine({Found("a.htm", "")});
    EXPECT_NE(At(0), nullptr);
}

TEST_F(ExistingFiles, RunModeZeroDownloadsAgainUnlessASkipMaskMatches) {
    Project->FMGroup = 0;
    Project->RunMode = TRunMode::ChangedAndNew;
    Examine({Found("a.htm", "<html>a</html>")});
    EXPECT_FALSE(At(0)->Busy);
    Project->SkipExistingFiles.Add("*example.com/b*");
    Examine({Found("b.htm", "<html>b</html>")});
    EXPECT_TRUE(At(0)->Busy);
}

TEST_F(ExistingFiles, HtmlWithItsPrimaryCopyIsReparsedFromTheCopy) {
    Project->RunMode = TRunMode::Missing;
    TGetRec* R = Found("p.htm", "<html>p</html>");
    twtest::WriteFileBytes(Download.path() / "p.htm.primary", "<html>orig</html>");
    Examine({R});
    ASSERT_NE(At(0), nullptr);
    EXPECT_TRUE(At(0)->Busy);
    EXPECT_EQ(At(0)->Ext().ParseSource, At(0)->FName + ".primary");
    EXPECT_EQ(At(0)->Ext().ParseTarget, At(0)->FName);
    EXPECT_EQ(Project->ParsePendingCount.load(), 1);
}

TEST_F(ExistingFiles, ExistingAviIsUnchangedAndNotParsed) {
    Project->RunMode = TRunMode::Missing;
    TDescr3Rec D;
    D.Name = "v.avi";
    D.MIME = "video/x-msvideo";
    WriteDescr(Internal(Download.path()), D, false);
    TGetRec* R = Found("v.avi", "RIFF....AVI ");
    Examine({R});
    EXPECT_TRUE(At(0)->Busy || At(0)->ToOnNewFile);
    EXPECT_TRUE(At(0)->Ext().ParseSource.empty());
    EXPECT_EQ(Project->ParsePendingCount.load(), 0);
}

}  // namespace
}  // namespace h22test
