// Start on a client, preparation and the request: release during preparation, failed
// preparations, the low-disk stop and suspend, the conditional request per run mode, the
// transfer decision, credentials, referer, POST bodies, request signing (checked against
// openssl) and proxy lines (checked against tinyproxy on loopback).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/failure_reason.h"
#include "engine/traffic_limit.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "queue_support.h"
#include "store/descr_file.h"
#include "store/project_options.h"

using namespace tw;
using namespace h18test;

namespace {

// Fixture that drives single records through the steps of a request by hand. SetUp makes a manager
// with two clients and a project with a login; Bound then puts a record in the queue and ties it
// to client 0, so a test can call Request or RecordReady directly and look at what the client, the
// queue and the scripted driver hold afterwards. A transfer ends when the test calls the client's
// OnDone itself, or through handlers set with SetRecordReplyHandlers. Log keeps each logged text
// with its code for Logged.
class RequestStep : public QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        MakeManager(2);
        Manager->OnLog = [this](THTTPClient*, const std::string& Text, int, int Code) {
            Log.emplace_back(Text, Code);
        };
        // The first line is the project's own address. The credential and recorded-password tests
        // compare record URLs with its scheme, host and port, so a change here changes which of
        // their rows may carry a secret.
        Project->URL = "http://a.example/start/\r\nproxy=none";
        Project->User = "alice";
        Project->Psw = "secret";
    }
    void TearDown() override {
        // The handlers are shared state outside the fixture, and the tests' handlers hold
        // references to test locals. They are cleared before the base teardown, so a record that
        // ends during it cannot call into a finished test.
        SetRecordReplyHandlers({});
        QueueFixture::TearDown();
    }
    // A queued record bound to client 0 as StartOnClient leaves it after its preparation.
    TGetRec* Bound(const std::string& Url) {
        TGetRec* R = NewRec(Url);
        TQueue* Q = Manager->GetProjectQueue(*Project);
        // The record's address is kept apart from the variable handed to Enqueue, so nothing below
        // depends on what the call leaves in R.
        TGetRec* Keep = R;
        Q->Enqueue(R, false, false, false);
        THTTPClient& C = *Manager->Clients[0];
        // The tie has two sides, and both are needed: the record's Busy and Client, and the
        // client's busy flag and OwnerRecord. StartFailureDropsTheRecord even fetches its record
        // back through OwnerRecord.
        Keep->Busy = true;
        Keep->Client = &C;
        C.SetBusy(true);
        C.OwnerRecord = Keep;
        // -1 stands for unknown free space, with which Request goes ahead. The low-disk tests
        // overwrite it with a small number before they call Request.
        Keep->FreeSpace = -1;
        return Keep;
    }
    THTTPClient& Client() { return *Manager->Clients[0]; }
    // Both the whole text and the code must match; the place of the entry in the log does not
    // matter.
    bool Logged(const std::string& Text, int Code) {
        for (const auto& L : Log)
            if (L.first == Text && L.second == Code) return true;
        return false;
    }
    std::vector<std::pair<std::string, int>> Log;
};

// Between BeginPreparing and RecordReady a release must not free the record, because the
// preparation still uses it. The release leaves a mark, and RecordReady acts on it: the client is
// freed and no request starts, although the preparation is reported as successful.
TEST_F(RequestStep, ReleaseDuringPreparationFreesTheRecordWhenReady) {
    TGetRec* R = NewRec("http://a.example/x");
    THTTPClient& C = Client();
    R->Client = &C;
    R->Busy = true;
    C.SetBusy(true);
    // Has to come before the release. FreeWhenPrepared is read after ReleaseGetRec, and the record
    // is still there at that point just because a preparation is under way.
    R->BeginPreparing();
    ReleaseGetRec(R);  // only marked
    EXPECT_TRUE(R->FreeWhenPrepared());
    Manager->RecordReady(R, true);  // frees it (ASan would see a later use)
    EXPECT_FALSE(C.IsBusy());
    EXPECT_TRUE(Driver->Started.empty());
}

TEST_F(RequestStep, ConcurrentReleaseWhileTheThreadPrepares) {
    // The three threaded tests let preparation threads start. The other tests do the work of such
    // a thread themselves by calling Prepare, RecordReady or Request.
    SetGet2ThreadStartFails(false);
    TQueue* Q = Manager->GetProjectQueue(*Project);
    // Twenty records are far more than two clients can take at once, so the stop has to deal with
    // waiting records as well as with those being prepared.
    for (int I = 0; I < 20; ++I) {
        TGetRec* R = NewRec("http://a.example/r" + std::to_string(I));
        Q->Enqueue(R, false, false, false);
    }
    Manager->StartDownloads(false);
    // The queue is stopped while the threads run: every record is released at once or when
    // its ready message arrives, and the clients end idle.
    Q->Stop(false);
    ASSERT_TRUE(twtest::PumpUntil(
        [&] {
            return Get2ThreadCount() == 0 && !Manager->Clients[0]->IsBusy() &&
                   !Manager->Clients[1]->IsBusy();
        },
        5000));
    // Pumps a little longer after the clients are idle, so that messages still under way are
    // handled before the queue is looked at. A late one that touched a freed record would show up
    // here.
    twtest::PumpFor(50);
    EXPECT_EQ(Project->Queue, nullptr);
}

// Preparations are handed to a few threads that take them in turn: however many arrive at
// once, and whether the threads are still there, have ended after their wait or were sent away
// while they waited, every record comes back and is requested.
TEST_F(RequestStep, ConcurrentEveryPreparationComesBack) {
    struct Row {
        int Clients;
        int PauseMs;  // before the round: longer than the threads wait for more work
        bool EndIdle;  // before the round: the waiting threads are sent away
    };
    // The rows build on one another, since threads left by one round may still be waiting when the
    // next begins. The row with 24 clients and a pause of 100 ms, for example, follows one with 24
    // and no pause, so it starts after that round's threads have ended their wait.
    const Row Rows[] = {{1, 0, false},  {3, 0, false},   {24, 0, false}, {24, 100, false},
                        {40, 5, false}, {40, 100, false}, {3, 0, true},   {24, 0, true},
                        {1, 2, true},   {40, 0, true}};
    SetGet2ThreadStartFails(false);
    int Round = 0;
    for (const Row& R : Rows) {
        SCOPED_TRACE("clients " + std::to_string(R.Clients) + ", pause " +
                     std::to_string(R.PauseMs) + (R.EndIdle ? ", idle ones sent away" : ""));
        if (R.PauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(R.PauseMs));
        if (R.EndIdle) EndIdlePreparationThreads();
        // The old manager and its clients go before one with this row's client count is made.
        // Started is cleared as well, because the wait below compares its size with this round's
        // clients alone.
        Manager.reset();
        MakeManager(R.Clients);
        Driver->Started.clear();
        TQueue* Q = Manager->GetProjectQueue(*Project);
        for (int I = 0; I < R.Clients; ++I) {
            // Round and index together make every URL of the test different, so no record can be
            // taken for a repeat of an earlier one.
            TGetRec* Rec = NewRec("http://a.example/r" + std::to_string(Round) + "-" +
                                  std::to_string(I));
            Q->Enqueue(Rec, false, false, false);
        }
        ++Round;
        Manager->StartDownloads(false);
        // Both conditions are needed: as many requests as clients, and no preparation still
        // counted. The equality also catches a record requested twice, because the count would
        // pass the number of clients and the wait would run out.
        ASSERT_TRUE(twtest::PumpUntil(
            [&] { return int(Driver->Started.size()) == R.Clients && Get2ThreadCount() == 0; },
            10000))
            << Driver->Started.size() << " of " << R.Clients << " requested, "
            << Get2ThreadCount() << " preparing";
        Q->Stop(false);
        // These transfers are not brought to an end, so the clients are freed by hand. OwnerRecord
        // must not keep pointing at a record of the stopped queue when the next round resets the
        // manager.
        for (auto& C : Manager->Clients) {
            C->SetBusy(false);
            C->OwnerRecord = nullptr;
        }
    }
}

// The hand-off to a waiting thread meets a send-away or a stop of every preparation from
// another thread at any moment: no record is left waiting for a thread that went away, and
// records cancelled by the stop come back as not prepared (requeued once), never lost.
TEST_F(RequestStep, ConcurrentHandOffsMeetSendAwaysAndStops) {
    struct Row {
        const char* Name;
        int Clients;
        bool Cancel;  // the other thread stops every preparation for a moment, again and again
    };
    const Row Rows[] = {{"send-aways, one client", 1, false},
                        {"send-aways, many clients", 24, false},
                        {"stops, one client", 1, true},
                        {"stops, many clients", 24, true}};
    SetGet2ThreadStartFails(false);
    int Round = 0;
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        for (int Pass = 0; Pass < 5; ++Pass, ++Round) {
            Manager.reset();
            MakeManager(R.Clients);
            Driver->Started.clear();
            TQueue* Q = Manager->GetProjectQueue(*Project);
            for (int I = 0; I < R.Clients; ++I) {
                TGetRec* Rec = NewRec("http://a.example/h" + std::to_string(Round) + "-" +
                                      std::to_string(I));
                Q->Enqueue(Rec, false, false, false);
            }
            // Written here and read by the other thread in its loop, hence atomic.
            std::atomic<bool> Done{false};
            std::thread Other([&] {
                while (!Done.load()) {
                    if (R.Cancel) {
                        // The stop is switched on and then lifted again within each turn of the
                        // loop, and the yield between gives the preparation threads a chance to
                        // run while it holds. The loop cannot end between the two calls, so it
                        // does not leave the stop switched on.
                        CancelAllPreparations(true);
                        std::this_thread::yield();
                        CancelAllPreparations(false);
                    } else {
                        EndIdlePreparationThreads();
                    }
                    // The pause grows with the pass, from 50 microseconds in the first to 250 in
                    // the fifth, so the interruptions fall at different moments of the hand-off.
                    std::this_thread::sleep_for(std::chrono::microseconds(50 * (Pass + 1)));
                }
            });
            Manager->StartDownloads(false);
            // A record cancelled once is started again by the queue's next turn; one cancelled
            // twice is dropped. Either way every preparation comes back.
            const bool Back = twtest::PumpUntil(
                [&] {
                    // Called again at every poll, which gives a requeued record its next turn
                    // while the test is still waiting.
                    Manager->StartDownloads(false);
                    // With stops the number of requests is not fixed, as a record cancelled twice
                    // is dropped without one. Those rows therefore ask just that no preparation is
                    // left; the send-away rows also ask for one request per client.
                    return Get2ThreadCount() == 0 &&
                           (R.Cancel || int(Driver->Started.size()) == R.Clients);
                },
                10000);
            // The result is kept in Back and checked after the join. A failed ASSERT returns from
            // the test at once, and destroying a std::thread that is still joinable ends the whole
            // program.
            Done = true;
            Other.join();
            CancelAllPreparations(false);
            ASSERT_TRUE(Back) << Driver->Started.size() << " of " << R.Clients << " requested, "
                              << Get2ThreadCount() << " preparing";
            Q->Stop(false);
            // Records may still be in preparation when the queue is stopped. The clients are freed
            // after these have come back, so that no ready message meets a client already reset by
            // hand.
            ASSERT_TRUE(twtest::PumpUntil([&] { return Get2ThreadCount() == 0; }, 10000));
            for (auto& C : Manager->Clients) {
                C->SetBusy(false);
                C->OwnerRecord = nullptr;
            }
        }
    }
}

// The second argument of RecordReady tells whether the preparation succeeded. The first failure
// frees the client, keeps the record in the queue and counts in PrepareFailures; the second takes
// it out of the queue and logs its URL.
TEST_F(RequestStep, FailedPreparationIsRequeuedOnceThenDropped) {
    TGetRec* R = Bound("http://a.example/x");
    R->BeginPreparing();
    Manager->RecordReady(R, false);
    EXPECT_FALSE(Client().IsBusy());
    EXPECT_FALSE(R->Busy);
    EXPECT_EQ(R->PrepareFailures, 1);
    ASSERT_NE(Project->Queue, nullptr);
    EXPECT_EQ(Project->Queue->Active.size(), 1u);
    // The second failure drops it.
    R->Busy = true;
    // The queue is not run here, so the record is tied to the client again by hand, as a second
    // start would do it.
    R->Client = &Client();
    Client().SetBusy(true);
    R->BeginPreparing();
    // PrepareFailures is still 1 from the first round, which is why this call drops the record.
    // The checks after it look at the project, the client and the log, not at R.
    Manager->RecordReady(R, false);
    EXPECT_EQ(Project->QueuedCount.load(), 0);
    EXPECT_FALSE(Client().IsBusy());
    EXPECT_TRUE(Logged("Preparation failed: http://a.example/x", kLogMessage));
}

TEST_F(RequestStep, LowDiskStopsEverything) {
    std::vector<std::pair<std::string, std::string>> Unwritten;
    Manager->OnStoreFailed = [&](const std::string& Target, const TFailure& Why) {
        Unwritten.emplace_back(Target, FailureText(Why));
    };
    TGetRec* R = Bound("http://a.example/x");
    // Copied beforehand because the stop ends the queue, after which the record may no longer be
    // read.
    const std::string FName = R->FName;
    // 1000 bytes are far below the minimum of 52428800, which is 50 * 1024 * 1024. In megabytes
    // they round to the "0.0 MB free" expected below, while the log line gives the exact number.
    R->FreeSpace = 1000;
    Request(*R);
    // The file that is not fetched is named with the reason and the space there is.
    EXPECT_EQ(Unwritten, (std::vector<std::pair<std::string, std::string>>{
                             {FName, "disk full (0.0 MB free)"}}));
    EXPECT_TRUE(Logged("Not enough disk space(1000 free, min 52428800 required): " + FName,
                       kLogMessage));
    EXPECT_EQ(Engine().LowSpaceNotice,
              "Low disk space. Project \"P7\" stopped. Please use the Clean feature in Options "
              "dialog | Directories to remove unused files and Web sites.");
    EXPECT_FALSE(Client().IsBusy());
    EXPECT_EQ(Project->Queue, nullptr);
    EXPECT_TRUE(Driver->Started.empty());
}

// Counterpart of LowDiskStopsEverything with an option that names a file. The project's queue is
// handed to SaveProjectQueue instead of being stopped, so here Queue is still there afterwards and
// the record is merely no longer busy.
TEST_F(RequestStep, LowDiskSuspendsToAFile) {
    std::string Saved;
    TRunEndHooks Hooks;
    // Stands in for the real saving: it notes the name and writes nothing. The expected name is
    // the option's value "lowdisk" with ".qbq" added.
    Hooks.SaveProjectQueue = [&](TDClass&, const std::string& Name) { Saved = Name; };
    SetRunEndHooks(Hooks);
    Project->AdditionalOptions = "suspendtofileonlimit=lowdisk";
    TGetRec* R = Bound("http://a.example/x");
    R->FreeSpace = 5;
    Request(*R);
    // The hook holds a reference to the local Saved, so it is removed right after the request and
    // before any assertion can leave the test.
    SetRunEndHooks({});
    EXPECT_EQ(Saved, "lowdisk.qbq");
    EXPECT_EQ(Engine().LowSpaceNotice,
              "Low disk space. Project \"P7\" suspended to a file. Please use the Clean feature "
              "in Options dialog | Directories to remove unused files and Web sites.");
    EXPECT_FALSE(Client().IsBusy());
    ASSERT_NE(Project->Queue, nullptr);  // left to the suspension, no longer started
    EXPECT_FALSE(R->Busy);
    EXPECT_TRUE(Driver->Started.empty());
}

// A negative free space must not be compared with the minimum as if it were a size, or a disk that
// could not be measured would stop the project.
TEST_F(RequestStep, UnknownFreeSpaceGoesAhead) {
    TGetRec* R = Bound("http://a.example/x");
    R->FreeSpace = -1;
    Request(*R);
    ASSERT_EQ(Driver->Started.size(), 1u);
    EXPECT_EQ(Driver->Started[0], "http://a.example/x");
}

// Each row puts a local copy and its description on disk, runs Prepare and looks at the date
// chosen for the conditional request; an empty one means a plain request. The two HTML rows differ
// in the ".primary" file alone, and the forced row differs from the image row above it in Forced
// alone.
TEST_F(RequestStep, ConditionalRequestPerRunMode) {
    struct Case {
        const char* Name;
        std::int32_t RunMode;
        const char* Mime;
        bool Primary;
        const char* Modf;
        bool Forced;
        const char* Expected;
    };
    const Case Cases[] = {
        {"all files: none", 1, "image/png", false, "Wed, 21 Oct 2015 07:28:00 GMT", false, ""},
        {"modified and new: an image", 0, "image/png", false, "Wed, 21 Oct 2015 07:28:00 GMT",
         false, "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"an HTML page without its unchanged copy", 0, "text/html", false,
         "Wed, 21 Oct 2015 07:28:00 GMT", false, ""},
        {"an HTML page with its unchanged copy", 0, "text/html", true,
         "Wed, 21 Oct 2015 07:28:00 GMT", false, "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"a checksum stamp is no date", 3, "image/png", false, "CSum=1234", false, ""},
        {"a forced record", 0, "image/png", false, "Wed, 21 Oct 2015 07:28:00 GMT", true, ""},
    };
    int N = 0;
    for (const Case& C : Cases) {
        Project->RunMode = TRunMode(C.RunMode);
        // A new URL for each row gives a new local file, so the copy and the ".primary" file of an
        // earlier row cannot affect a later one.
        TGetRec* R = NewRec("http://a.example/c" + std::to_string(++N));
        ASSERT_TRUE(SaveStrToFile(R->FName, "body"));
        if (C.Primary) ASSERT_TRUE(SaveStrToFile(R->FName + ".primary", "orig"));
        TDescr3Rec D;
        ClearDescr(D);
        // The description is stored in the record's folder under the record's RFile. Prepare has
        // to find it there for DescrValid to become true and for MIME and Modf to count.
        D.Name = R->RFile;
        D.MIME = C.Mime;
        D.Modf = C.Modf;
        // The length of "body", so that the description agrees with the file on disk.
        D.OLen = 4;
        WriteDescr(R->Path, D, false);
        R->Forced = C.Forced;
        R->BeginPreparing();
        ASSERT_TRUE(Prepare(*R, PrepareSettingsFor(*R))) << C.Name;
        EXPECT_TRUE(R->LocalExists) << C.Name;
        EXPECT_TRUE(R->DescrValid) << C.Name;
        EXPECT_EQ(R->Work().IfModifiedSince, C.Expected) << C.Name;
        // False means that nobody released the record during the preparation. It still belongs to
        // the test, which therefore releases it itself on the next line.
        EXPECT_FALSE(TGetRec::FinishPreparing(R));
        ReleaseGetRec(R);
    }
    Project->RunMode = TRunMode::ProjectOwn;
}

TEST_F(RequestStep, PreparationFacts) {
    // An empty local file counts as missing; a restored record exists without the disk.
    TGetRec* R = NewRec("http://a.example/empty");
    ASSERT_TRUE(SaveStrToFile(R->FName, ""));
    ASSERT_TRUE(Prepare(*R, PrepareSettingsFor(*R)));
    EXPECT_FALSE(R->LocalExists);
    // NewRec leaves the measuring to Prepare: a value of 0 or more shows that the disk was asked,
    // as unknown space is -1.
    EXPECT_GE(R->FreeSpace, 0);
    ReleaseGetRec(R);

    TGetRec* Restored = NewRec("http://a.example/gone");
    // No file is written for this URL, so LocalExists can come from this flag alone. The date
    // likewise comes from the record's own Modf, as there is no description to read.
    Restored->Restored = true;
    Restored->MIMEType = "image/gif";
    Restored->Modf = "Wed, 21 Oct 2015 07:28:00 GMT";
    Project->RunMode = TRunMode::ChangedAndNew;
    ASSERT_TRUE(Prepare(*Restored, PrepareSettingsFor(*Restored)));
    EXPECT_TRUE(Restored->LocalExists);
    EXPECT_EQ(Restored->Work().IfModifiedSince, "Wed, 21 Oct 2015 07:28:00 GMT");
    Project->RunMode = TRunMode::ProjectOwn;
    ReleaseGetRec(Restored);

    // A released record stops its preparation.
    TGetRec* Cancelled = NewRec("http://a.example/c");
    // Because a preparation has begun, the release below just marks the record, and handing it to
    // Prepare afterwards is still valid. Prepare sees the mark and returns false.
    Cancelled->BeginPreparing();
    ReleaseGetRec(Cancelled);
    EXPECT_FALSE(Prepare(*Cancelled, PrepareSettingsFor(*Cancelled)));
    // True reports that the record was released in the meantime. There is no ReleaseGetRec after
    // it, unlike after the false result in ConditionalRequestPerRunMode.
    EXPECT_TRUE(TGetRec::FinishPreparing(Cancelled));
}

// With a local copy and a run mode that fetches missing files, Request starts no transfer. It
// frees the client first and then ends the record through the OnDone handler as complete, with
// status 304 and a null client.
TEST_F(RequestStep, ExistingCopyEndsAsNotModified) {
    std::optional<TDoneCode> DoneKind;
    int Status = 0;
    bool NullClient = false;
    TRecordReplyHandlers H;
    H.OnDone = [&](TGetRec& Rec, THTTPClient* C, TDoneCode Kind) {
        DoneKind = Kind;
        // Status is copied while the record is alive. The handler owns the record's end, so it
        // takes it out of the queue and releases it, and the test may not touch R after Request.
        Status = Rec.Status;
        NullClient = C == nullptr;
        Manager->RemoveFromQueue(&Rec);
        ReleaseGetRec(&Rec);
    };
    SetRecordReplyHandlers(H);
    Project->RunMode = TRunMode::Missing;
    TGetRec* R = Bound("http://a.example/x");
    // Set by hand in place of a preparation, which would have looked for the file on disk.
    R->LocalExists = true;
    Request(*R);
    EXPECT_EQ(DoneKind, TDoneCode::Complete);
    EXPECT_EQ(Status, 304);
    EXPECT_TRUE(NullClient);
    EXPECT_FALSE(Client().IsBusy());
    EXPECT_TRUE(Driver->Started.empty());
    Project->RunMode = TRunMode::ProjectOwn;
}

// A handler may set new handlers while it runs (a reply side installed again from its own
// done handling): the running one and what it holds stay alive to its end, and the next
// record ends through the new table.
TEST_F(RequestStep, HandlersReplacedWhileOneRunsLetItFinish) {
    std::vector<std::string> Seen;
    const std::string Held(200, 'h');  // held by the handler itself, beyond the small buffer
    TRecordReplyHandlers First;
    // Held is captured by value, so its 200 characters live inside this handler. If setting new
    // handlers destroyed the running one, the read of Held further down would touch freed memory.
    First.OnDone = [&Seen, Held, this](TGetRec& Rec, THTTPClient*, TDoneCode) {
        TRecordReplyHandlers Second;
        Second.OnDone = [&Seen, this](TGetRec& Rec, THTTPClient*, TDoneCode) {
            Seen.push_back("second " + Rec.URL);
            Manager->RemoveFromQueue(&Rec);
            ReleaseGetRec(&Rec);
        };
        SetRecordReplyHandlers(Second);
        // Runs after the table was replaced, and so depends on the old handler's captures still
        // being alive. The result ends in "200h": the size of Held and its first character.
        Seen.push_back("first " + Rec.URL + " " + std::to_string(Held.size()) + Held.substr(0, 1));
        Manager->RemoveFromQueue(&Rec);
        ReleaseGetRec(&Rec);
    };
    SetRecordReplyHandlers(First);
    Project->RunMode = TRunMode::Missing;
    // The same steps run twice. The first record meets First, which installs Second, and the next
    // one must then end through Second.
    for (const char* Url : {"http://a.example/x", "http://a.example/y"}) {
        TGetRec* R = Bound(Url);
        R->LocalExists = true;
        Request(*R);
    }
    EXPECT_EQ(Seen, (std::vector<std::string>{"first http://a.example/x 200h",
                                              "second http://a.example/y"}));
    Project->RunMode = TRunMode::ProjectOwn;
}

// The row "mode 2 does not" is the base: a copy exists and nothing is fetched. A missing copy, a
// torrent name or a forced record that is no start each turn that into a fetch, while a forced
// start does not. The last two rows have modes that would fetch, and skipped media or a mask
// prevents it.
TEST_F(RequestStep, TransferDecision) {
    struct Case {
        const char* Name;
        std::int32_t RunMode;
        bool LocalExists, Forced, Starting, SkipMedia, Image;
        const char* FName;
        const char* SkipMask;
        bool Needed;
    };
    const Case Cases[] = {
        {"missing copy", 2, false, false, false, false, false, "a.htm", "", true},
        {"torrent file", 2, true, false, false, false, false, "a.TORRENT", "", true},
        {"forced, not a start", 2, true, true, false, false, false, "a.htm", "", true},
        {"forced start", 2, true, true, true, false, false, "a.htm", "", false},
        {"mode 0 fetches again", 0, true, false, false, false, false, "a.htm", "", true},
        {"mode 2 does not", 2, true, false, false, false, false, "a.htm", "", false},
        {"mode 7 does not", 7, true, false, false, false, false, "a.htm", "", false},
        {"skipped media", 0, true, false, false, true, true, "a.png", "", false},
        {"skip-existing mask", 1, true, false, false, false, false, "a.htm", "*/x*", false},
    };
    for (const Case& C : Cases) {
        Project->RunMode = TRunMode(C.RunMode);
        Project->SkipMedia = C.SkipMedia;
        // The rows share one project, so a mask left from an earlier row would decide a later one.
        Project->SkipExistingFiles.Clear();
        if (*C.SkipMask) Project->SkipExistingFiles.Add(C.SkipMask);
        TGetRec* R = NewRec("http://a.example/X1");
        R->LocalExists = C.LocalExists;
        R->Forced = C.Forced;
        R->StartingURL = C.Starting;
        R->FName = C.FName;
        // The group must point into the project's own FT table; it is what marks the record as an
        // image for the SkipMedia row.
        if (C.Image) R->ContentGroup = &Project->FT[ftImages];
        // An output of TransferNeeded that this test does not check; the decision itself is the
        // return value.
        bool Skip = false;
        EXPECT_EQ(TransferNeeded(*R, Skip), C.Needed) << C.Name;
        ReleaseGetRec(R);
    }
    Project->RunMode = TRunMode::ProjectOwn;
}

// The first four rows show that the project's login goes along when scheme, host and port all
// equal those of the project's address. A login given with the URL itself is used on another host
// too: "bob" and "bob:" both give an empty password, ":pw" gives the user name "\x01", and the
// "\\ntlm\" prefix is cut off before "carol".
TEST_F(RequestStep, CredentialsGoOnlyWhereTheyBelong) {
    struct Case {
        const char* Url;
        const char* URLPsw;
        std::int32_t PswMethod;
        const char* User;
        const char* Password;
    };
    const Case Cases[] = {
        {"http://a.example/page", "", 0, "alice", "secret"},
        {"http://b.example/page", "", 0, "", ""},
        {"https://a.example/page", "", 0, "", ""},
        {"http://a.example:8080/page", "", 0, "", ""},
        {"http://a.example/page", "", 2, "", ""},
        {"http://b.example/page", "bob", 0, "bob", ""},
        {"http://b.example/page", "bob:", 0, "bob", ""},
        {"http://b.example/page", ":pw", 0, "\x01", "pw"},
        {"http://b.example/page", "\\\\ntlm\\carol:pw", 0, "carol", "pw"},
    };
    for (const Case& C : Cases) {
        Project->pswMethod = C.PswMethod;
        TGetRec* R = Bound(C.Url);
        R->URLPsw = C.URLPsw;
        Request(*R);
        EXPECT_EQ(Client().User(), C.User) << C.Url << " " << C.URLPsw;
        EXPECT_EQ(Client().Password(), C.Password) << C.Url << " " << C.URLPsw;
        // A copy is called rather than the client's own member, since the done path frees the
        // client and the function must outlive whatever that does to OnDone.
        auto Done = Client().OnDone;
        ASSERT_TRUE(Done);
        Done(&Client(), TDoneCode::Failed, 0);  // the default done path frees client and record
        EXPECT_FALSE(Client().IsBusy());
    }
}

// A global referer replaces the record's own, and "NONE" suppresses it. A file address is not
// sent, whatever its case, and a value with a line break is dropped whole rather than cut, since
// the rest would become a header line of its own.
TEST_F(RequestStep, RefererAcceptAndPostBody) {
    struct Case {
        const char* Global;
        const char* Referer;
        const char* Expected;
    };
    const Case Cases[] = {
        {"", "http://r.example/", "http://r.example/"},
        {"", "FILE:///home/x.htm", ""},
        {"NONE", "http://r.example/", ""},
        {"http://g.example/", "http://r.example/", "http://g.example/"},
        {"", "http://r.example/\r\nX-Evil: 1", ""},
    };
    for (const Case& C : Cases) {
        Project->GlobalReferer = C.Global;
        TGetRec* R = Bound("http://a.example/p");
        R->Referer = C.Referer;
        // The ZqFilename part belongs to the record and is not sent: the client gets "a=1&b=2".
        R->PostData = "a=1&b=2&ZqFilename=x.htm";
        Project->AcceptLanguage = "de";
        Project->Accept = "text/html\nX: y";
        Request(*R);
        EXPECT_EQ(Client().Referer, C.Expected) << C.Referer;
        EXPECT_EQ(Client().PostData, "a=1&b=2");
        EXPECT_EQ(Client().AcceptLanguage, "de");
        EXPECT_EQ(Client().Accept, "");  // a line break is refused
        EXPECT_EQ(Client().PostContentType, "");
        auto Done = Client().OnDone;
        Done(&Client(), TDoneCode::Failed, 0);
    }
    TGetRec* R = Bound("http://a.example/p");
    // A body with line breaks is sent as plain text with a content type of its own; the form-like
    // body above left PostContentType empty.
    R->PostData = "line1\r\nline2";
    Request(*R);
    EXPECT_EQ(Client().PostContentType, "text/plain; charset=UTF-8");
    auto Done = Client().OnDone;
    Done(&Client(), TDoneCode::Failed, 0);
}

// One client serves request after request and its texts are made in place: each request
// leaves exactly its own project's values, however long the ones the request before left.
TEST_F(RequestStep, ClientTextsHoldOnlyTheLastRequestsValues) {
    // Worked out before the loop, while DownloadDir still has the fixture's value, as the rows
    // overwrite it. The third row clears DownloadDir and must arrive at this folder again.
    const std::string WorkedOut = [&] {
        std::string D = Project->GetDownloadDir();
        if (!D.empty() && D.back() != '\\') D += '\\';
        return D + "BitTorrent\\";
    }();
    // The order of the rows matters. The 200-character folder comes first, so a shorter value
    // written over it would show any leftover tail, and the refused accept follows "text/html", so
    // it must come out empty and not as the earlier value. A backslash is added just where it is
    // missing: "/s" and "/t\" both get one before "BitTorrent".
    struct Case {
        const char* name;
        std::string downloadDir;
        std::string accept;
        std::string torrentFolder;
        std::string acceptSent;
    } Cases[] = {
        {"long folder, long accept", "/d/" + std::string(200, 'x') + "\\", std::string(120, 'a'),
         "/d/" + std::string(200, 'x') + "\\BitTorrent\\", std::string(120, 'a')},
        {"short folder without a backslash", "/s", "text/html", "/s\\BitTorrent\\", "text/html"},
        {"folder worked out, accept refused", "", "text/html\r\nX: y", WorkedOut, ""},
        {"short again after long", "/t\\", "*/*", "/t\\BitTorrent\\", "*/*"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.name);
        Project->DownloadDir = C.downloadDir;
        Project->Accept = C.accept;
        TGetRec* R = Bound("http://a.example/p");
        Request(*R);
        EXPECT_EQ(Client().TorrentFolder, C.torrentFolder);
        EXPECT_EQ(Client().Accept, C.acceptSent);
        auto Done = Client().OnDone;
        ASSERT_TRUE(Done);
        Done(&Client(), TDoneCode::Failed, 0);
    }
}

// The first row meets every condition, and the placeholder is replaced by the stored password.
// Each of the next five breaks one condition: host, scheme, port, the options' trust flag, or the
// body being the project's own POST line. The placeholder then goes out as it stands, as it does
// when no entry has its number.
TEST_F(RequestStep, ARecordedLoginsPasswordGoesOnlyIntoItsOwnBodyToItsOwnServer) {
    struct Case {
        const char* Name;
        const char* Url;
        const char* Body;
        bool ProjectPost;  // one of the project's own POST lines
        bool Trusted;
        const char* Sent;
    };
    const Case Cases[] = {
        {"own server", "http://a.example/login", "user=ann&pw=[[password-1]]", true, true, "user=ann&pw=hunter2"},
        {"another host", "http://b.example/login", "user=ann&pw=[[password-1]]", true, true, "user=ann&pw=[[password-1]]"},
        {"another scheme", "https://a.example/login", "pw=[[password-1]]", true, true, "pw=[[password-1]]"},
        {"another port", "http://a.example:8080/login", "pw=[[password-1]]", true, true, "pw=[[password-1]]"},
        {"untrusted options", "http://a.example/login", "pw=[[password-1]]", true, false, "pw=[[password-1]]"},
        {"a body from elsewhere", "http://a.example/login", "pw=[[password-1]]", false, true, "pw=[[password-1]]"},
        {"a plain line as typed", "http://a.example/login", "user=ann&pw=typed", true, true, "user=ann&pw=typed"},
        {"no entry for it", "http://a.example/login", "pw=[[password-2]]", true, true, "pw=[[password-2]]"},
    };
    // An entry is the placeholder's number, a tab and the password, so "[[password-1]]" finds this
    // one and "[[password-2]]" finds none.
    Project->PostPsws = "1\thunter2";
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetProjectOptionsTrusted(*Project, C.Trusted);
        // Emptied for each row, so that a password found in the log below points to the row that
        // wrote it.
        Log.clear();
        TGetRec* R = Bound(C.Url);
        R->PostData = std::string(C.Body) + "&ZqFilename=x.htm";
        R->ProjectPost = C.ProjectPost;
        Request(*R);
        EXPECT_EQ(Client().PostData, C.Sent);
        // What the record holds, and so every view, queue file and local name, is the line.
        EXPECT_EQ(ShownPostBody(*R), C.Body);
        for (const auto& L : Log) EXPECT_EQ(L.first.find("hunter2"), std::string::npos) << L.first;
        auto Done = Client().OnDone;
        Done(&Client(), TDoneCode::Failed, 0);
    }
    SetProjectOptionsTrusted(*Project, true);
}

// RequestTextAsShown keeps the header of the sent text and puts the record's own line after the
// blank line, without its ZqFilename part: "pw=hunter2" becomes "pw=[[password-1]]" again. A text
// without a blank line has no body to replace and comes back unchanged.
TEST(RequestText, KeptWithTheLinesPlaceholdersWhereThePasswordsWentIn) {
    struct Case {
        const char* Name;
        const char* Body;  // the record's
        bool ProjectPost;
        const char* Sent;  // the request as the client sent it
        const char* Kept;
    };
    const Case Cases[] = {
        {"passwords put in", "pw=[[password-1]]&ZqFilename=a", true, "POST / HTTP/1.1\r\nA: b\r\n\r\npw=hunter2",
         "POST / HTTP/1.1\r\nA: b\r\n\r\npw=[[password-1]]"},
        {"a plain line", "pw=typed", true, "POST / HTTP/1.1\r\n\r\npw=typed", "POST / HTTP/1.1\r\n\r\npw=typed"},
        {"a body from elsewhere", "pw=[[password-1]]", false, "POST / HTTP/1.1\r\n\r\npw=[[password-1]]",
         "POST / HTTP/1.1\r\n\r\npw=[[password-1]]"},
        {"no end of the header", "pw=[[password-1]]", true, "POST / HTTP/1.1\r\n", "POST / HTTP/1.1\r\n"},
    };
    for (const Case& C : Cases) {
        TGetRec R;
        R.PostData = C.Body;
        R.ProjectPost = C.ProjectPost;
        EXPECT_EQ(RequestTextAsShown(C.Sent, R), C.Kept) << C.Name;
    }
}

// When the client cannot start, Request has to undo the binding itself, because no done call will
// follow: the client is free again and the queued count is back at 0.
TEST_F(RequestStep, StartFailureDropsTheRecord) {
    std::vector<int> Status;
    Manager->OnConnectionStatus = [&](TGetRec&, int V) { Status.push_back(V); };
    Driver->StartResult = false;
    Bound("http://a.example/p");
    // The record is taken from the client's OwnerRecord, which Bound has set. It is dropped during
    // the call, so the checks use the project and the client alone.
    Request(*static_cast<TGetRec*>(Client().OwnerRecord));
    EXPECT_EQ(Status, (std::vector<int>{-1, 0}));
    EXPECT_FALSE(Client().IsBusy());
    EXPECT_EQ(Project->QueuedCount.load(), 0);
}

TEST_F(RequestStep, ClientSavedFilesAndLocalFiles) {
    std::vector<std::pair<std::string, std::int64_t>> Saved;
    Manager->OnFileSaved = [&](TGetRec& Rec, std::int64_t Size) {
        Saved.emplace_back(Rec.FName, Size);
    };
    TGetRec* R = Bound("http://a.example/p");
    const std::string FName = R->FName;
    Request(*R);
    // The callback sees the client's own file in Rec.FName, with size 0, yet the record has its
    // former name afterwards. The name therefore holds for this report and must not stay, or the
    // record's later steps would work on the wrong file.
    Client().OnSaveAs(&Client(), "\\tmp\\stream.asf");
    ASSERT_EQ(Saved.size(), 1u);
    EXPECT_EQ(Saved[0], std::make_pair(std::string("\\tmp\\stream.asf"), std::int64_t(0)));
    EXPECT_EQ(R->FName, FName);
    std::string Local = "none";
    // Local goes in with a value and is changed only when the record's file exists. "none"
    // surviving the first call proves that, and the second call, after the file is written,
    // returns its name.
    Client().OnGetLocalFile(&Client(), Local);
    EXPECT_EQ(Local, "none");  // no such file yet
    ASSERT_TRUE(SaveStrToFile(FName, "x"));
    Client().OnGetLocalFile(&Client(), Local);
    EXPECT_EQ(Local, FName);
    auto Done = Client().OnDone;
    Done(&Client(), TDoneCode::Failed, 0);
}

// The address is a local file, but its ".torrent" ending makes Request choose the torrent protocol
// for the client.
TEST_F(RequestStep, TorrentFileUrlStartsATorrentTransfer) {
    TGetRec* R = Bound("file:///data/a.torrent");
    Request(*R);
    EXPECT_EQ(Client().Protocol(), PROTO_TORRENT);
    auto Done = Client().OnDone;
    Done(&Client(), TDoneCode::Failed, 0);
}

TEST_F(RequestStep, ProjectProxyLinesRotate) {
    Project->ProxyList.Add("1,127.0.0.1:3128");
    Project->ProxyList.Add("-2,10.0.0.1:1080");
    std::vector<std::pair<std::string, int>> Used;
    for (int I = 0; I < 4; ++I) {
        TGetRec* R = Bound("http://a.example/p");
        Request(*R);
        Used.emplace_back(Client().ProxyHost, Client().ProxyPort);
        auto Done = Client().OnDone;
        Done(&Client(), TDoneCode::Failed, 0);
    }
    // Every line in turn, switched-off ones too.
    EXPECT_EQ(Used, (std::vector<std::pair<std::string, int>>{{"127.0.0.1", 3128},
                                                               {"10.0.0.1", 1080},
                                                               {"127.0.0.1", 3128},
                                                               {"10.0.0.1", 1080}}));
}

// ---- Request signing against openssl --------------------------------------------------------

std::string OpensslHmacBase64(const std::string& Key, const std::string& Text) {
    twtest::TempDir Dir;
    const auto In = Dir.path() / "in.txt";
    // The text goes to openssl through a file, so its line feeds arrive byte for byte. With
    // -binary the digest comes back raw, as Base64Encode needs it, and not as hex text.
    twtest::WriteFileBytes(In, Text);
    twtest::RunResult R =
        twtest::RunProgram({"openssl", "dgst", "-sha256", "-hmac", Key, "-binary", In.string()});
    EXPECT_EQ(R.exitCode, 0);
    return Base64Encode(R.out);
}

// SignQuery must give the same signature as openssl for the same string to sign. That string comes
// from QueryStringToSign, so openssl confirms the HMAC, the Base64 and the escaping, while the
// form of the string is checked separately further down.
TEST(SignRequest, MatchesOpensslOverTheStringToSign) {
    ASSERT_TRUE(twtest::HaveProgram("openssl")) << "openssl is needed for this test";
    const TDateTime When = EncodeDateTime(2015, 10, 21, 7, 28, 5, 0);
    struct Case {
        const char* Body;
        const char* Host;
        const char* Path;
        const char* Key;
    };
    const Case Cases[] = {
        {"Action=ItemSearch&Keywords=tea", "webservices.example.com", "/onca/xml", "k3y"},
        {"&Action=SendMessage&MessageBody=hello%20world", "queue.example.com", "/123/q1",
         "another secret"},
        {"B=2&A=1&SignatureVersion=2&SignatureMethod=HmacSHA256&Timestamp=2020-01-01T00%3A00%3A"
         "00Z",
         "h.example", "/", "x"},
    };
    for (const Case& C : Cases) {
        const std::string Signed = SignQuery(C.Body, C.Host, C.Path, C.Key, When);
        const auto At = Signed.find("&Signature=");
        ASSERT_NE(At, std::string::npos);
        // Everything before the signature is what was signed, including the parameters SignQuery
        // added. The body as given must still be its beginning, unsorted, because sorting belongs
        // to the string to sign alone.
        const std::string Unsigned = Signed.substr(0, At);
        EXPECT_EQ(Signed.substr(0, std::string(C.Body).size()), C.Body);
        std::string Expected = OpensslHmacBase64(C.Key, QueryStringToSign(Unsigned, C.Host, C.Path));
        std::string Escaped;
        // Of the Base64 characters, these three have a meaning of their own in a form body and
        // must be escaped; the rest are letters and digits.
        for (char Ch : Expected) Escaped += Ch == '=' ? "%3D" : Ch == '+' ? "%2B" : Ch == '/' ? "%2F" : std::string(1, Ch);
        // 11 is the length of "&Signature=", so the comparison covers the whole rest of the body.
        EXPECT_EQ(Signed.substr(At + 11), Escaped) << C.Body;
    }
    // The added parameters and the sorted string.
    const std::string S = SignQuery("Action=X", "h", "/p", "k", When);
    EXPECT_NE(S.find("&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=2015-10-21T07%3A28%3A05Z"),
              std::string::npos);
    // Method, host, path and the parameters in sorted order, joined by line feeds: "b=2&a=1"
    // becomes "a=1&b=2".
    EXPECT_EQ(QueryStringToSign("b=2&a=1", "h", "/p"), "POST\nh\n/p\na=1&b=2");
    // Bodies that differ only in order sign alike; a signed body is left alone.
    const std::string A = SignQuery("x=1&y=2", "h", "/", "k", When);
    const std::string B = SignQuery("y=2&x=1", "h", "/", "k", When);
    EXPECT_EQ(A.substr(A.find("&Signature=")), B.substr(B.find("&Signature=")));
    // A body that already has a signature must come back as it was; a second signature would make
    // the request invalid.
    EXPECT_EQ(SignQuery(A, "h", "/", "k", When), A);
    // Without a network time the time stamp is the zero date.
    EXPECT_NE(SignQuery("a=1", "h", "/", "k", 0).find("&Timestamp=1899-12-30T00%3A00%3A00Z"),
              std::string::npos);
}

TEST(HeaderValues, LineBreaksAndNulAreRefused) {
    EXPECT_TRUE(HeaderValueAllowed("text/html, */*"));
    EXPECT_TRUE(HeaderValueAllowed(""));
    EXPECT_FALSE(HeaderValueAllowed("a\rb"));
    EXPECT_FALSE(HeaderValueAllowed("a\nb"));
    // The length is given because the literal would otherwise end at the NUL, and the test would
    // check a plain "a".
    EXPECT_FALSE(HeaderValueAllowed(std::string("a\0b", 3)));
    // Each refused byte at either end, and at the end of a long value.
    for (const char Bad : {'\r', '\n', '\0'}) {
        const std::string Long(500, 'v');
        for (const std::string& Value :
             {std::string(1, Bad), std::string(1, Bad) + "x", "x" + std::string(1, Bad),
              Long + std::string(1, Bad), std::string(1, Bad) + Long})
            EXPECT_FALSE(HeaderValueAllowed(Value)) << int(Bad) << " at " << Value.find(Bad);
    }
    EXPECT_TRUE(HeaderValueAllowed(std::string(500, 'v')));
}

// ---- Proxy lines against tinyproxy ----------------------------------------------------------

int FreePort() {
    int S = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    // The port stays 0, which lets the kernel pick a free one. getsockname then reads it back in
    // network byte order, hence the ntohs at the end.
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
    socklen_t L = sizeof A;
    ::getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
    ::close(S);
    return ntohs(A.sin_port);
}

bool PortAnswers(int Port, int TimeoutMs) {
    // The steady clock keeps the deadline right even if the system time is changed during the
    // wait.
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < End) {
        // A new socket for every try, because after a failed connect the state of the old one is
        // not specified.
        int S = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_port = htons(std::uint16_t(Port));
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool Ok = ::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
        ::close(S);
        if (Ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Runs a program for as long as the object lives. Start is meant to be called once, since a second
// call would overwrite the process id the destructor needs. A true result means just that the fork
// worked; whether the program really runs is seen from PortAnswers.
class Child {
public:
    bool Start(const std::vector<std::string>& Argv, const std::string& Out) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // In the child: standard output and standard error both go to Out, so the program's
            // messages stay out of the test's own output.
            FILE* F = std::fopen(Out.c_str(), "w");
            if (F) {
                ::dup2(fileno(F), 1);
                ::dup2(fileno(F), 2);
            }
            // execvp wants an array of char pointers that ends with a null pointer. It does not
            // change the strings, so the const_cast is harmless, and they stay valid as Argv
            // outlives the call.
            std::vector<char*> A;
            for (const auto& S : Argv) A.push_back(const_cast<char*>(S.c_str()));
            A.push_back(nullptr);
            ::execvp(A[0], A.data());
            ::_exit(127);
        }
        return pid_ > 0;
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int St = 0;
            // Waits up to a second, 50 times 20 ms, for the program to end after the SIGTERM.
            for (int I = 0; I < 50 && ::waitpid(pid_, &St, WNOHANG) == 0; ++I)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &St, 0);
        }
    }

private:
    // Also the value after a failed fork. The destructor must skip it, because kill with -1 would
    // signal every process the user may signal.
    pid_t pid_ = -1;
};

// A proxy with its own folder, port and log. Members are destroyed in reverse order, so Proc ends
// the program before Dir goes, which holds the configuration and the log it is using.
struct Tinyproxy {
    twtest::TempDir Dir;
    int Port = FreePort();
    Child Proc;
    std::string LogFile() const { return (Dir.path() / "tp.log").string(); }
    bool Start() {
        std::ofstream C(Dir.path() / "tp.conf");
        C << "Port " << Port << "\nListen 127.0.0.1\nTimeout 10\nLogFile \"" << LogFile()
          << "\"\nLogLevel Info\nMaxClients 10\nAllow 127.0.0.1\n";
        // Closed before the program starts, so that the whole configuration is on disk when it is
        // read.
        C.close();
        // With -d tinyproxy stays in the foreground, so the process Child started is the proxy
        // itself and ends with it. Start then waits up to 10 seconds until the port accepts
        // connections.
        return Proc.Start({"tinyproxy", "-d", "-c", (Dir.path() / "tp.conf").string()},
                          (Dir.path() / "out.txt").string()) &&
               PortAnswers(Port, 10000);
    }
    std::string Log() const { return twtest::ReadFileBytes(LogFile()); }
};

TEST_F(RequestStep, RequestsGoThroughTheChosenProxyLineInTurn) {
    ASSERT_TRUE(twtest::HaveProgram("tinyproxy")) << "tinyproxy is needed for this test";
    ASSERT_TRUE(twtest::HaveProgram("python3")) << "python3 is needed for this test";
    // The driver is changed before the new manager is made, so that its clients are real ones. The
    // fixture's manager was made with the scripted driver and has to go first, and the project
    // must not keep a pointer to the old queue.
    SetClientDriver(nullptr);  // real clients
    Manager.reset();
    Project->Queue = nullptr;
    MakeManager(1);

    twtest::TempDir Www;
    twtest::WriteFileBytes(Www.path() / "a.txt", "hello through a proxy\n");
    const int OriginPort = FreePort();
    // Declared after Www, so the server is stopped before the folder it serves is removed.
    Child Origin;
    ASSERT_TRUE(Origin.Start({"python3", "-m", "http.server", std::to_string(OriginPort),
                              "--bind", "127.0.0.1", "--directory", Www.str()},
                             (Www.path() / "origin.log").string()));
    ASSERT_TRUE(PortAnswers(OriginPort, 15000));
    Tinyproxy First, Second;
    ASSERT_TRUE(First.Start());
    ASSERT_TRUE(Second.Start());
    // The two lines have different forms on purpose: one with a number in front and a "#first"
    // remark behind, the other a bare host and port.
    Project->ProxyList.Add("1,127.0.0.1:" + std::to_string(First.Port) + "#first");
    Project->ProxyList.Add("127.0.0.1:" + std::to_string(Second.Port));

    std::vector<int> Statuses;
    TRecordReplyHandlers H;
    // This handler replaces the default done path, so it has to free the client, take the record
    // out of the queue and release it. The status is read first; without a client 0 is noted,
    // which would fail the comparison with 200.
    H.OnDone = [&](TGetRec& Rec, THTTPClient* C, TDoneCode) {
        Statuses.push_back(C ? C->Status() : 0);
        if (C) {
            C->SetBusy(false);
            C->OwnerRecord = nullptr;
        }
        Manager->RemoveFromQueue(&Rec);
        ReleaseGetRec(&Rec);
    };
    SetRecordReplyHandlers(H);
    const std::string Url = "http://127.0.0.1:" + std::to_string(OriginPort) + "/a.txt";
    // The query "?n=" and the number tell the requests apart in the proxies' logs without changing
    // the file served. Each request is finished before the next one starts, as all of them use
    // client 0 and the turn of the lines should follow their order.
    for (int I = 0; I < 3; ++I) {
        TGetRec* R = Bound(Url + "?n=" + std::to_string(I));
        Request(*R);
        ASSERT_TRUE(twtest::PumpUntil([&] { return Statuses.size() == std::size_t(I + 1); },
                                      15000));
    }
    EXPECT_EQ(Statuses, (std::vector<int>{200, 200, 200}));
    const std::string L1 = First.Log(), L2 = Second.Log();
    // Requests 0 and 2 must be in the first proxy's log and request 1 in the second's. The last
    // two checks make sure that neither request 0 nor request 1 also went through the other proxy.
    EXPECT_NE(L1.find("GET " + Url + "?n=0"), std::string::npos) << L1;
    EXPECT_NE(L2.find("GET " + Url + "?n=1"), std::string::npos) << L2;
    EXPECT_NE(L1.find("GET " + Url + "?n=2"), std::string::npos) << L1;
    EXPECT_EQ(L2.find("?n=0"), std::string::npos);
    EXPECT_EQ(L1.find("?n=1"), std::string::npos);
}

}  // namespace
