// The backlog installed on a queue manager: a stored record handed over by the reply side is
// parsed on a parser thread, its found links land in the project's queue, and the project's
// parse-pending count returns to zero.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/queue_support.h"
#include "engine/reply_common.h"
#include "engine/start_download.h"
#include "foundation/file_util.h"
#include "parse/parse_backlog.h"
#include "parse/parse_step.h"
#include "parse/parser_thread.h"
#include "store/download_store.h"

namespace h22test {
namespace {

using namespace tw;
using h18test::SetWriteTime;

// Hands the page's walk one found link: Url, to be saved as File beside the page.
void HandLinkBesideThePage(ParseState& St, const std::string& Url, const std::string& File) {
    TGetRecPtr R(new TGetRec());
    R->URL = Url;
    R->Project = St.Project;
    R->Path = St.ParsedRec->Path;
    R->RFile = File;
    R->FName = R->Path + "\\" + File;
    HandFoundLink(St, std::move(R));
}

class ManagerHandOff : public h18test::QueueFixture {
protected:
    void TearDown() override {
        Backlog.reset();
        SetParseStages({});
        SetReplyHooks({});
        h18test::QueueFixture::TearDown();
    }
    // A page of the project named Page, received with Body, to be parsed and written in place.
    TGetRec* NewPageToParse(const std::string& Page, const std::string& Body) {
        TGetRec* R = NewRec("http://example.com/" + Page);
        R->RFile = Page;
        R->FName = R->Path + "\\" + Page;
        R->MIMEType = "text/html";
        R->Data.Assign(Body);
        R->Work().ParseTarget = R->FName;
        R->Writable = true;
        return R;
    }
    std::unique_ptr<TParseBacklog> Backlog;
};

TEST_F(ManagerHandOff, StoredRecordIsParsedAndItsLinksQueued) {
    MakeManager(1);
    Manager->MaxParsers = 2;
    Manager->Paused = true;  // links are queued, not started
    Backlog = InstallParseBacklog(*Manager);
    TParseStages S;
    S.TagWalk = [](ParseState& St) {
        HandLinkBesideThePage(St, "http://example.com/next.htm", "next.htm");
    };
    SetParseStages(S);
    std::vector<std::int64_t> Saved;
    Manager->OnFileSaved = [&](TGetRec&, std::int64_t Size) { Saved.push_back(Size); };
    TQueue* Q = Manager->GetProjectQueue(*Project);
    ASSERT_NE(Q, nullptr);
    TGetRec* R = NewRec("http://example.com/first.htm");
    R->MIMEType = "text/html";
    R->Data.Assign("<html>first</html>");
    R->Work().ParseTarget = R->FName;
    R->Writable = true;
    const std::string Target = R->FName;
    Project->IncParsePending();
    ASSERT_TRUE(ReplyHooks().ParseBacklog);
    ReplyHooks().ParseBacklog(*R);
    EXPECT_TRUE(twtest::PumpUntil([&] { return !Saved.empty(); }, 20000));
    EXPECT_EQ(Project->ParsePendingCount.load(), 0);
    EXPECT_EQ(LoadFileToStr(Target), "<html>first</html>");
    EXPECT_EQ(Q->Active.size(), 1u);
    EXPECT_EQ(Manager->Hooks.BacklogCount(), 0);
}

// The last parsed page of a run whose queue is empty and that finds no link ends the run.
// A parser's start is logged as the status text of that moment, a space and its page's URL,
// however long the status text or the URL; without a manager, as the space and the URL.
TEST_F(ManagerHandOff, AParsersStartIsLoggedAfterTheStatusOfThatMoment) {
    struct Case {
        const char* name;
        bool manager;
        std::string parsingText;
        std::string url;
    } Cases[] = {
        {"short status", true, "Parsing", "http://example.com/a.htm"},
        {"status longer than the room kept for it", true, std::string(80, 'P'),
         "http://example.com/b.htm"},
        {"long URL", true, "Parsing", "http://example.com/" + std::string(300, 'c') + ".htm"},
        {"no manager", false, "", "http://example.com/d.htm"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.name);
        std::vector<std::pair<std::string, int>> Lines;
        const auto Note = [&](const std::string& Text, int Code) {
            Lines.emplace_back(Text, Code);
        };
        int Parsed = 0;
        std::unique_ptr<TParseBacklog> Own;
        TGetRec* R = NewRec(C.url);
        R->MIMEType = "text/html";
        R->Data.Assign("<html>page</html>");
        R->Work().ParseTarget = R->FName;
        R->Writable = true;
        Project->IncParsePending();
        if (C.manager) {
            MakeManager(1);
            Manager->Paused = true;
            Manager->ParsingText = C.parsingText;
            Backlog = InstallParseBacklog(*Manager);
            Manager->OnLog = [&](THTTPClient*, const std::string& Text, int, int Code) {
                Note(Text, Code);
            };
            Manager->OnFileSaved = [&](TGetRec&, std::int64_t) { ++Parsed; };
            ReplyHooks().ParseBacklog(*R);
        } else {
            Own = std::make_unique<TParseBacklog>(nullptr);
            Own->OnLog = Note;
            Own->OnParsed = [&](std::unique_ptr<TParsedRecord> Pack) {
                Project->DecParsePending(1);
                ReleaseGetRec(Pack->Record);
                Pack->Record = nullptr;
                ++Parsed;
            };
            SetCurrentParseBacklog(Own.get());
            Own->Add(R, true);
        }
        ASSERT_TRUE(twtest::PumpUntil([&] { return Parsed == 1; }, 20000));
        std::string Status;
        int Starts = 0;
        for (const auto& [Text, Code] : Lines) {
            if (Code == kLogStatus) Status = Text;
            if (Code != kLogParsing) continue;
            ++Starts;
            EXPECT_EQ(Text, Status + " " + C.url);
            if (C.manager) EXPECT_EQ(Status.rfind(C.parsingText + " (", 0), 0u) << Status;
        }
        EXPECT_EQ(Starts, 1);
        SetCurrentParseBacklog(nullptr);
        Own.reset();
        Backlog.reset();
        Manager.reset();
    }
}

TEST_F(ManagerHandOff, LastParsedPageEndsTheRun) {
    MakeManager(1);
    Manager->MaxParsers = 1;
    Backlog = InstallParseBacklog(*Manager);
    SetParseStages(TParseStages{});
    bool Saved = false;
    Manager->OnFileSaved = [&](TGetRec&, std::int64_t) { Saved = true; };
    ASSERT_NE(Manager->GetProjectQueue(*Project), nullptr);
    TGetRec* R = NewRec("http://example.com/only.htm");
    R->MIMEType = "text/html";
    R->Data.Assign("<html>only</html>");
    R->Work().ParseTarget = R->FName;
    R->Writable = true;
    Project->IncParsePending();
    Project->Running = true;
    ReplyHooks().ParseBacklog(*R);
    EXPECT_TRUE(twtest::PumpUntil([&] { return Saved; }, 20000));
    EXPECT_TRUE(twtest::PumpUntil([&] { return !Project->Running.load(); }, 5000))
        << "the run never ended";
}

// Downloads held because the backlog was long start again once parsing has shortened it:
// nothing else ends such a hold (the store was never full), and a crawl used to stop there
// for good with thousands of addresses queued.
TEST_F(ManagerHandOff, HoldForALongBacklogEndsWhenParsingCatchesUp) {
    MakeManager(1);
    Manager->MaxParsers = 0;  // the records wait until the hold is taken
    Manager->Paused = true;   // lifting the hold starts nothing here
    Backlog = InstallParseBacklog(*Manager);
    SetParseStages(TParseStages{});
    int Saved = 0;
    Manager->OnFileSaved = [&](TGetRec&, std::int64_t) { ++Saved; };
    ASSERT_NE(Manager->GetProjectQueue(*Project), nullptr);
    const int Count = kBacklogHold + 1;
    for (int I = 0; I < Count; ++I) {
        TGetRec* R = NewRec("http://example.com/b" + std::to_string(I) + ".htm");
        R->MIMEType = "text/html";
        R->Data.Assign("<html>b</html>");
        R->Work().ParseTarget = R->FName;
        R->Writable = true;
        Project->IncParsePending();
        ReplyHooks().ParseBacklog(*R);
    }
    ASSERT_TRUE(Manager->HoldForStore());
    Manager->MaxParsers = 1;
    Manager->Hooks.StartParsers();
    // Two pages parsed bring the backlog under the hold's limit.
    EXPECT_TRUE(twtest::PumpUntil([&] { return !Manager->HeldForStore; }, 20000))
        << "downloads stay held after " << Saved << " pages were parsed";
    EXPECT_LE(Manager->Hooks.BacklogCount(), kBacklogHold);
    Manager->Hooks.StopBacklog(Project);
}

// A few large pages waiting in memory hold the downloads as a thousand small ones do: the
// bodies waiting for parsers stay bounded however many the parsers lag behind.
TEST_F(ManagerHandOff, BodiesWaitingInMemoryHoldDownloadsUntilParsed) {
    MakeManager(1);
    Manager->MaxParsers = 0;  // the records wait until the hold is taken
    Manager->Paused = true;   // lifting the hold starts nothing here
    Backlog = InstallParseBacklog(*Manager);
    SetParseStages(TParseStages{});
    int Saved = 0;
    Manager->OnFileSaved = [&](TGetRec&, std::int64_t) { ++Saved; };
    ASSERT_NE(Manager->GetProjectQueue(*Project), nullptr);
    const std::string Body = "<html>" + std::string(200 * 1024, 'x') + "</html>";
    const int Count = int(kBacklogHoldBytes / std::int64_t(Body.size())) + 1;
    for (int I = 0; I < Count; ++I) {
        EXPECT_FALSE(Manager->HoldForStore()) << "held after " << I << " pages";
        TGetRec* R = NewRec("http://example.com/big" + std::to_string(I) + ".htm");
        R->MIMEType = "text/html";
        R->Data.Assign(Body);
        R->Work().ParseTarget = R->FName;
        R->Writable = true;
        Project->IncParsePending();
        ReplyHooks().ParseBacklog(*R);
    }
    EXPECT_LT(Manager->Hooks.BacklogCount(), kBacklogHold);
    ASSERT_TRUE(Manager->HoldForStore());
    Manager->MaxParsers = 1;
    Manager->Hooks.StartParsers();
    EXPECT_TRUE(twtest::PumpUntil([&] { return !Manager->HeldForStore; }, 20000))
        << "downloads stay held after " << Saved << " pages were parsed";
    EXPECT_LE(Manager->Hooks.BacklogBodyBytes(kBacklogHoldBytes), kBacklogHoldBytes);
    Manager->Hooks.StopBacklog(Project);
}

TEST_F(ManagerHandOff, StopWithRecordsWaitingReturnsParsePendingToZero) {
    MakeManager(1);
    Manager->MaxParsers = 0;  // nothing starts: the records wait
    Backlog = InstallParseBacklog(*Manager);
    for (int I = 0; I < 3; ++I) {
        TGetRec* R = NewRec("http://example.com/w" + std::to_string(I) + ".htm");
        Project->IncParsePending();
        ReplyHooks().ParseBacklog(*R);
    }
    EXPECT_EQ(Manager->Hooks.BacklogCount(), 3);
    Manager->Hooks.StopBacklog(Project);
    EXPECT_EQ(Manager->Hooks.BacklogCount(), 0);
    EXPECT_EQ(Project->ParsePendingCount.load(), 0);
}

}  // namespace
}  // namespace h22test

namespace h22test {
namespace {

TEST_F(ManagerHandOff, RecordHandedOverWhileStoppingIsFreedAndNotCounted) {
    MakeManager(1);
    Backlog = InstallParseBacklog(*Manager);
    Manager->Stopping = true;
    TGetRec* R = NewRec("http://example.com/late.htm");
    Project->IncParsePending();
    ReplyHooks().ParseBacklog(*R);
    Manager->Stopping = false;
    EXPECT_EQ(Manager->Hooks.BacklogCount(), 0);
    EXPECT_EQ(Project->ParsePendingCount.load(), 0);
}

// A page's found links reach the queue while the page is still on its way to the disk: the next
// pages of a crawl wait for the links, not for the flush and rename of the page that named them.
// A link whose local file is the page's own (another spelling of its name) is examined only once
// the page is in place, as the page's record is handed back.
TEST_F(ManagerHandOff, ConcurrentFoundLinksAreQueuedBeforeThePageIsInPlaceUnlessTheyNameIt) {
    enum class Link { OtherPage, OwnFileOtherSpelling, OwnFile };
    struct Case {
        const char* Name;
        Link Names;
        bool QueuedWhileHeld;
        // One parser waits for the commit on its thread; with more, the page is committed
        // without it.
        std::int32_t Parsers;
    };
    const Case Cases[] = {
        {"another page", Link::OtherPage, true, 1},
        {"the page's own file in another spelling", Link::OwnFileOtherSpelling, false, 1},
        {"the page's own file", Link::OwnFile, false, 1},
        {"another page, two parsers", Link::OtherPage, true, 2},
        {"the page's own file in another spelling, two parsers", Link::OwnFileOtherSpelling, false,
         2},
        {"the page's own file, two parsers", Link::OwnFile, false, 2},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Page = "page" + std::to_string(++Row) + ".htm";
        const std::string LinkFile =
            C.Names == Link::OtherPage ? "next" + std::to_string(Row) + ".htm"
            : C.Names == Link::OwnFile ? Page
                                       : "PAGE" + std::to_string(Row) + ".HTM";
        MakeManager(1);
        Manager->MaxParsers = C.Parsers;
        Manager->Paused = true;  // links are queued, not started
        Backlog = InstallParseBacklog(*Manager);
        TParseStages S;
        S.TagWalk = [LinkFile](ParseState& St) {
            HandLinkBesideThePage(St, "http://example.com/" + LinkFile + "?found", LinkFile);
        };
        SetParseStages(S);
        bool Saved = false;
        Manager->OnFileSaved = [&](TGetRec&, std::int64_t) { Saved = true; };
        TQueue* Q = Manager->GetProjectQueue(*Project);
        ASSERT_NE(Q, nullptr);
        TGetRec* R = NewPageToParse(Page, "<html>page</html>");
        const std::string Target = R->FName;
        Project->IncParsePending();
        HoldStoreWritersForTest(true);
        ReplyHooks().ParseBacklog(*R);
        // The page's commit reaches the store after any links handed ahead of it.
        const bool Committing = twtest::PumpUntil([] { return PendingStoreWrites() > 0; }, 20000);
        twtest::PumpFor(100);
        const std::size_t QueuedWhileHeld = Q->Active.size();
        const bool SavedWhileHeld = Saved;
        HoldStoreWritersForTest(false);
        ASSERT_TRUE(Committing) << "the page never reached the store";
        EXPECT_EQ(QueuedWhileHeld, C.QueuedWhileHeld ? 1u : 0u);
        EXPECT_FALSE(SavedWhileHeld);
        EXPECT_TRUE(twtest::PumpUntil([&] { return Saved; }, 20000));
        EXPECT_EQ(Q->Active.size(), 1u);
        EXPECT_EQ(Project->ParsePendingCount.load(), 0);
        EXPECT_EQ(LoadFileToStr(Target), "<html>page</html>");
        Backlog.reset();
        Manager.reset();
    }
}

// A page with more links than a part hands them over in parts while its walk goes on: the first
// part is queued before the walk ends, as the link after it comes (the walk may still use the
// record it was last given back), unless a link of it names the page's own file (then all wait
// for the page to be in place). Either way every link is queued once, a link found again in a
// later part included, and nothing is left waiting for a parser.
TEST_F(ManagerHandOff, ConcurrentLinksOfALargePageAreQueuedInPartsWhileItIsWalked) {
    constexpr std::size_t kPart = TParser::kLinksPerPart;
    struct Case {
        const char* Name;
        std::size_t Links;              // distinct links of the page
        bool FirstNamesOwnFile;         // the first link found is the page's own file
        std::size_t HoldAt;             // links found when the walk stops for a while
        std::size_t QueuedWhileWalked;  // links queued meanwhile
    };
    const Case Cases[] = {
        {"more links than two parts", 2 * kPart + 300, false, kPart + 10, kPart},
        {"held at a full part", 2 * kPart + 300, false, kPart, 0},
        {"the page's own file among the first part", 2 * kPart + 300, true, kPart + 10, 0},
        {"fewer links than a part", kPart - 1, false, kPart - 1, 0},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Page = "large" + std::to_string(++Row) + ".htm";
        MakeManager(1);
        Manager->MaxParsers = 1;
        Manager->Paused = true;  // links are queued, not started
        Backlog = InstallParseBacklog(*Manager);
        std::atomic<bool> Held{false}, Release{false};
        const std::size_t HoldAt = C.HoldAt;
        TParseStages S;
        S.TagWalk = [&, Page, Row](ParseState& St) {
            auto LinkFile = [&](std::size_t I) {
                if (I == 0 && C.FirstNamesOwnFile) return Page;
                return "l" + std::to_string(Row) + "_" + std::to_string(I) + ".htm";
            };
            for (std::size_t I = 0; I < HoldAt; ++I)
                HandLinkBesideThePage(St, "http://example.com/" + LinkFile(I), LinkFile(I));
            Held = true;
            const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!Release && std::chrono::steady_clock::now() < Until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (std::size_t I = HoldAt; I < C.Links; ++I)
                HandLinkBesideThePage(St, "http://example.com/" + LinkFile(I), LinkFile(I));
            // Found again after its part went.
            HandLinkBesideThePage(St, "http://example.com/" + LinkFile(1), LinkFile(1));
        };
        SetParseStages(S);
        bool Saved = false;
        Manager->OnFileSaved = [&](TGetRec&, std::int64_t) { Saved = true; };
        TQueue* Q = Manager->GetProjectQueue(*Project);
        ASSERT_NE(Q, nullptr);
        TGetRec* R = NewPageToParse(Page, "<html>large</html>");
        Project->IncParsePending();
        ReplyHooks().ParseBacklog(*R);
        const bool Walked = twtest::PumpUntil([&] { return Held.load(); }, 20000);
        if (C.QueuedWhileWalked > 0)
            twtest::PumpUntil([&] { return std::size_t(Q->GetCount()) >= C.QueuedWhileWalked; },
                              20000);
        else
            twtest::PumpFor(100);
        const std::size_t QueuedWhileWalked = std::size_t(Q->GetCount());
        Release = true;
        ASSERT_TRUE(Walked) << "the walk never reached its hold";
        EXPECT_EQ(QueuedWhileWalked, C.QueuedWhileWalked);
        EXPECT_TRUE(twtest::PumpUntil([&] { return Saved; }, 20000));
        EXPECT_TRUE(twtest::PumpUntil(
            [&] {
                return std::size_t(Q->GetCount()) >= C.Links && Project->ParsePendingCount == 0;
            },
            20000));
        EXPECT_EQ(std::size_t(Q->GetCount()), C.Links);
        EXPECT_EQ(Project->ParsePendingCount.load(), 0);
        Backlog.reset();
        Manager.reset();
    }
}

// Links handed ahead of their record join their project's queue as a record's links would; once
// the queue stops they are freed instead, and a saved page among them that was to be parsed
// again no longer counts as waiting for a parser (else the run never ends).
TEST_F(ManagerHandOff, LinksHandedAheadJoinOnlyAQueueThatDoesNotStop) {
    struct Case {
        const char* Name;
        bool Stopping;
        bool ParseAgain;  // the link's copy exists and is parsed again
        std::size_t Queued, Waiting;
    };
    const Case Cases[] = {
        {"running queue, a page to fetch", false, false, 1, 0},
        {"running queue, a saved page to parse again", false, true, 0, 1},
        {"stopping queue, a page to fetch", true, false, 0, 0},
        {"stopping queue, a saved page to parse again", true, true, 0, 0},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        MakeManager(1);
        Manager->MaxParsers = 0;  // a page to parse again waits in the backlog
        Manager->Paused = true;
        Backlog = InstallParseBacklog(*Manager);
        TQueue* Q = Manager->GetProjectQueue(*Project);
        ASSERT_NE(Q, nullptr);
        if (C.Stopping) Q->SetState(TQueueState::Stopping);
        TGetRec* L = NewRec("http://example.com/ahead" + std::to_string(++Row) + ".htm");
        if (C.ParseAgain) {
            L->Busy = true;
            L->Work().ParseSource = L->FName;
            L->Work().ParseTarget = L->FName;
            Project->IncParsePending();
        }
        auto Pack = std::make_unique<TParsedRecord>();
        Pack->FoundLinks.push_back({L->URL, L});
        Pack->ProjectSerial = Project->Serial();
        const std::int32_t QueuedBefore = Project->QueuedCount.load();
        Backlog->DeliverLinksAhead(std::move(Pack));
        EXPECT_EQ(Q->Active.size(), C.Queued);
        EXPECT_EQ(Project->QueuedCount.load() - QueuedBefore, std::int32_t(C.Queued));
        EXPECT_EQ(std::size_t(Manager->Hooks.BacklogCount()), C.Waiting);
        EXPECT_EQ(std::size_t(Project->ParsePendingCount.load()), C.Waiting);
        Manager->Hooks.StopBacklog(Project);
        EXPECT_EQ(Project->ParsePendingCount.load(), 0);
        Q->SetState(TQueueState::Running);
        Backlog.reset();
        Manager.reset();
    }
}

// ---- Found links prepared on the parser's thread ----

// How a found link's request went: whether it started while its links were being queued (no
// preparation thread, no message), and what the client was asked to send.
struct LinkStart {
    bool AtOnce = false;
    bool Started = false;
    std::string IfModifiedSince;
    bool LocalExists = false;

    bool operator==(const LinkStart&) const = default;
};

class PreparedAhead : public ManagerHandOff {
protected:
    void SetUp() override {
        ManagerHandOff::SetUp();
        Project->RunMode = TRunMode::ChangedAndNew;
        MakeManager(1);
        Backlog = InstallParseBacklog(*Manager);
        ASSERT_NE(Manager->GetProjectQueue(*Project), nullptr);
    }
    void TearDown() override {
        if (Manager) Manager->StopAll();
        Project->RunMode = TRunMode::ProjectOwn;
        ManagerHandOff::TearDown();
    }

    // Hands Rec over as a page's found link (prepared ahead under Mark with Settings when Mark
    // is set), on the one client of the pool, and answers how its request went. The transfer
    // is ended afterwards.
    LinkStart HandOver(TGetRec* Rec, std::uint64_t Mark, const TPrepareSettings* Settings) {
        auto Pack = std::make_unique<TParsedRecord>();
        Pack->FoundLinks.push_back({Rec->URL, Rec});
        Pack->ProjectSerial = Project->Serial();
        const std::size_t Before = Driver->Started.size();
        Backlog->DeliverLinksAhead(std::move(Pack), Mark, Settings);
        LinkStart Out;
        Out.AtOnce = Driver->Started.size() > Before;
        Out.Started = twtest::PumpUntil([&] { return Driver->Started.size() > Before; }, 10000);
        THTTPClient& C = *Manager->Clients[0];
        Out.IfModifiedSince = C.IfModifiedSince;
        if (const auto* Owner = static_cast<const TGetRec*>(C.OwnerRecord))
            Out.LocalExists = Owner->LocalExists;
        if (C.IsBusy()) Driver->Fail(C, {});
        return Out;
    }

    // A found link whose local file is Name (below the download folder).
    TGetRec* LinkTo(const std::string& Name) {
        TGetRec* R = NewRec("http://example.com/" + Name);
        R->RFile = Name;
        R->FName = R->Path + "\\" + Name;
        return R;
    }
};

// A found link prepared on the parser's thread and started while its page's links are queued is
// requested at once, and exactly as the preparation at its start would have it requested: the
// conditional request the preparation found survives the start.
TEST_F(PreparedAhead, ALinkStartedFromItsHandOverIsRequestedAsItsPreparationAtTheStartWould) {
    const std::string kOwn = "Tue, 14 Nov 2023 22:13:20 GMT";  // 1,700,000,000
    enum class Copy { None, SavedPage, EmptyFile };
    struct Case {
        const char* Name;
        Copy Local;
        bool LocalExists;
        std::string IfModifiedSince;
    };
    const Case Cases[] = {
        {"nothing under the name", Copy::None, false, ""},
        {"a saved page without its description", Copy::SavedPage, true, kOwn},
        {"an empty file under the name", Copy::EmptyFile, false, ""},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        LinkStart Ways[2];
        for (const bool Ahead : {true, false}) {
            const std::string Name = "l" + std::to_string(++Row) + ".htm";
            TGetRec* R = LinkTo(Name);
            if (C.Local != Copy::None) {
                ASSERT_TRUE(SaveStrToFile(R->FName,
                                          C.Local == Copy::SavedPage ? "<html>saved</html>" : ""));
                SetWriteTime(R->FName, 1700000000);
            }
            const TPrepareSettings Settings = PrepareSettingsFor(*R);
            const std::uint64_t Mark = Ahead ? NewPreparedAheadMark() : 0;
            if (Ahead) ASSERT_TRUE(PrepareAhead(*R, Settings, Mark));
            Ways[Ahead ? 0 : 1] = HandOver(R, Mark, Ahead ? &Settings : nullptr);
        }
        EXPECT_TRUE(Ways[0].AtOnce);
        EXPECT_FALSE(Ways[1].AtOnce);
        EXPECT_TRUE(Ways[0].Started);
        EXPECT_TRUE(Ways[1].Started);
        EXPECT_EQ(Ways[0].IfModifiedSince, C.IfModifiedSince);
        EXPECT_EQ(Ways[0].LocalExists, C.LocalExists);
        Ways[1].AtOnce = Ways[0].AtOnce;
        EXPECT_TRUE(Ways[0] == Ways[1]) << "the two ways differ beyond the hop";
    }
}

// A preparation made ahead holds only for its own hand-over and the settings it was made with:
// a record started from another hand-over, or after its project's settings changed, is prepared
// again at its start and sees a copy saved meanwhile.
TEST_F(PreparedAhead, APreparationAheadIsTakenOnlyInItsOwnHandOverWithItsOwnSettings) {
    const std::string kOwn = "Tue, 14 Nov 2023 22:13:20 GMT";
    enum class Then { Same, OtherHandOver, SettingsChanged };
    struct Case {
        const char* Name;
        Then Start;
        bool AtOnce;
        std::string IfModifiedSince;
    };
    const Case Cases[] = {
        // The look ahead counts: the copy saved after it is not seen.
        {"its own hand-over", Then::Same, true, ""},
        {"another hand-over", Then::OtherHandOver, false, kOwn},
        {"the project's settings changed", Then::SettingsChanged, false, kOwn},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TGetRec* R = LinkTo("w" + std::to_string(++Row) + ".htm");
        const TPrepareSettings Settings = PrepareSettingsFor(*R);
        const std::uint64_t Mark = NewPreparedAheadMark();
        ASSERT_TRUE(PrepareAhead(*R, Settings, Mark));
        // A copy is saved after the look ahead.
        ASSERT_TRUE(SaveStrToFile(R->FName, "<html>saved</html>"));
        SetWriteTime(R->FName, 1700000000);
        const bool CheckSize = Project->CheckSize;
        if (C.Start == Then::SettingsChanged) Project->CheckSize = !CheckSize;
        const std::uint64_t Given = C.Start == Then::OtherHandOver ? NewPreparedAheadMark() : Mark;
        const LinkStart Got = HandOver(R, Given, &Settings);
        Project->CheckSize = CheckSize;
        EXPECT_EQ(Got.AtOnce, C.AtOnce);
        EXPECT_TRUE(Got.Started);
        EXPECT_EQ(Got.IfModifiedSince, C.IfModifiedSince);
    }
}

// Records kept by a hand-over that ends before it requests them (an exception on the way) are
// not lost: the queue window hands them on, and a stop that comes first frees them and their
// client.
TEST_F(PreparedAhead, RecordsKeptByAHandOverThatEndsEarlyGoThroughTheWindow) {
    struct Case {
        const char* Name;
        bool StopFirst;
        bool Started;
    };
    const Case Cases[] = {
        {"requested from the window", false, true},
        {"a stop before the window", true, false},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TQueue* Q = Manager->GetProjectQueue(*Project);
        ASSERT_NE(Q, nullptr);
        TGetRec* R = LinkTo("e" + std::to_string(++Row) + ".htm");
        const TPrepareSettings Settings = PrepareSettingsFor(*R);
        const std::uint64_t Mark = NewPreparedAheadMark();
        ASSERT_TRUE(PrepareAhead(*R, Settings, Mark));
        const std::size_t Before = Driver->Started.size();
        {
            TPreparedAheadScope Scope(Mark, Settings);
            Q->Enqueue(R, false, false, false);
            Manager->StartDownloads(false);
            EXPECT_EQ(Driver->Started.size(), Before);
        }
        if (C.StopFirst) Manager->StopProject(*Project, false);
        twtest::PumpFor(100);
        EXPECT_EQ(Driver->Started.size() > Before, C.Started);
        if (C.StopFirst) {
            EXPECT_FALSE(Manager->Clients[0]->IsBusy());
            EXPECT_EQ(Manager->Clients[0]->OwnerRecord, nullptr);
        }
        Manager->StopAll();
        twtest::PumpFor(20);
        Q = Manager->GetProjectQueue(*Project);
        if (Q) Q->SetState(TQueueState::Running);
    }
}

// A page whose found link is prepared on the parser's thread while the store still holds the
// page: the link is requested once it arrives, unless the project stops before the main thread
// takes it, in which case the prepared link is freed unrequested and nothing is left waiting.
TEST_F(ManagerHandOff,
       ConcurrentFoundLinksPreparedAheadAreRequestedUnlessTheProjectStopsMeanwhile) {
    struct Case {
        const char* Name;
        bool Stop;
    };
    const Case Cases[] = {
        {"running project", false},
        {"project stopped before its links arrive", true},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ++Row;
        const std::string Next = "next" + std::to_string(Row) + ".htm";
        MakeManager(1);
        Manager->MaxParsers = 1;
        Backlog = InstallParseBacklog(*Manager);
        TParseStages S;
        S.TagWalk = [Next](ParseState& St) {
            HandLinkBesideThePage(St, "http://example.com/" + Next, Next);
        };
        SetParseStages(S);
        bool Saved = false;
        Manager->OnFileSaved = [&](TGetRec&, std::int64_t) { Saved = true; };
        TQueue* Q = Manager->GetProjectQueue(*Project);
        ASSERT_NE(Q, nullptr);
        TGetRec* R = NewRec("http://example.com/page" + std::to_string(Row) + ".htm");
        R->MIMEType = "text/html";
        R->Data.Assign("<html>page</html>");
        R->Work().ParseTarget = R->FName;
        R->Writable = true;
        Project->IncParsePending();
        const std::size_t Before = Driver->Started.size();
        HoldStoreWritersForTest(true);
        ReplyHooks().ParseBacklog(*R);
        // The parser's walk is over and it waits for the page's commit: its links, prepared on
        // its thread, are on their way to the main thread, which has not taken them yet.
        bool Committing = false;
        for (int Wait = 0; Wait < 2000 && !Committing; ++Wait) {
            Committing = PendingStoreWrites() > 0;
            if (!Committing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (C.Stop) Manager->StopProject(*Project, false);
        twtest::PumpFor(100);
        const std::size_t StartedWhileHeld = Driver->Started.size() - Before;
        HoldStoreWritersForTest(false);
        EXPECT_TRUE(Committing) << "the page never reached the store";
        EXPECT_TRUE(twtest::PumpUntil(
            [&] { return Manager->Hooks.BacklogCount() == 0 && (Saved || C.Stop); }, 20000));
        twtest::PumpFor(50);
        EXPECT_EQ(StartedWhileHeld, C.Stop ? 0u : 1u);
        EXPECT_EQ(Driver->Started.size() - Before, C.Stop ? 0u : 1u);
        EXPECT_EQ(Project->ParsePendingCount.load(), 0);
        Manager->StopAll();
        twtest::PumpFor(20);
        Backlog.reset();
        Manager.reset();
    }
}

// A stop that frees the project's queue while a parser is handing its page's links over: the
// parser asks the project whether its queue is stopping and never touches the queue itself, which
// the main thread frees (the thread checker reports a reading of the freed queue's state).
TEST_F(ManagerHandOff, ConcurrentStopFreeingTheQueueWhileAParserHandsItsLinksOver) {
    struct Case {
        const char* Name;
        int Links;
    };
    const Case Cases[] = {
        {"a few links", 4},
        {"many links", 400},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ++Row;
        MakeManager(1);
        Manager->MaxParsers = 1;
        Manager->Paused = true;
        Backlog = InstallParseBacklog(*Manager);
        std::atomic<bool> Walking{false};
        std::atomic<bool> Stopped{false};
        TParseStages S;
        S.TagWalk = [&, Row, Links = C.Links](ParseState& St) {
            Walking.store(true);
            for (int I = 0; I < Links; ++I) {
                // Half the links before the stop is asked for, the rest while it runs.
                if (I == Links / 2)
                    for (int Wait = 0; Wait < 2000 && !Stopped.load(); ++Wait)
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                const std::string Name =
                    "row" + std::to_string(Row) + "-" + std::to_string(I) + ".htm";
                HandLinkBesideThePage(St, "http://example.com/" + Name, Name);
            }
        };
        SetParseStages(S);
        TQueue* Q = Manager->GetProjectQueue(*Project);
        ASSERT_NE(Q, nullptr);
        TGetRec* R = NewRec("http://example.com/stopped" + std::to_string(Row) + ".htm");
        R->MIMEType = "text/html";
        R->Data.Assign("<html>page</html>");
        R->Work().ParseTarget = R->FName;
        R->Writable = true;
        Project->IncParsePending();
        ReplyHooks().ParseBacklog(*R);
        EXPECT_TRUE(twtest::PumpUntil([&] { return Walking.load(); }, 20000));
        Manager->StopProject(*Project, false);
        EXPECT_EQ(Project->Queue, nullptr) << "the stop left the empty queue in place";
        Stopped.store(true);
        EXPECT_TRUE(twtest::PumpUntil([&] { return Manager->Hooks.BacklogCount() == 0; }, 20000));
        twtest::PumpFor(50);
        EXPECT_EQ(Project->ParsePendingCount.load(), 0);
        EXPECT_EQ(Project->QueuedCount.load(), 0) << "links of a stopped project were queued";
        Manager->StopAll();
        twtest::PumpFor(20);
        Backlog.reset();
        Manager.reset();
    }
}

}  // namespace
}  // namespace h22test
