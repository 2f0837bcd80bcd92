// The download store's writes: gzip bodies made by the gzip program, moves across file systems, a
// read-only target folder and a full disk; the waiting side always hears the outcome.
#include "store/download_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "platform/paths.h"
#include "platform/thread_pool.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tw::StoreOutcome;

std::string Gzip(const std::string& Data) {
    const auto R = twtest::RunProgram({"gzip", "-c", "-n"}, Data);
    EXPECT_EQ(R.exitCode, 0);
    return R.out;
}

// Data packed by Python's zlib: window bits 15 give a zlib stream, -15 raw deflate.
std::string Deflate(const std::string& Data, int Bits) {
    const auto R = twtest::RunProgram(
        {"python3", "-c",
         "import sys, zlib; c = zlib.compressobj(6, zlib.DEFLATED, " + std::to_string(Bits) +
             "); d = sys.stdin.buffer.read(); sys.stdout.buffer.write(c.compress(d) + c.flush())"},
        Data);
    EXPECT_EQ(R.exitCode, 0);
    return R.out;
}

// Hands the request to the store and waits for its ticket and for the project's requests.
tw::StoreResult RunAndWait(tw::StoreRequest Op) {
    static int MarkerObject;
    Op.Marker = &MarkerObject;
    auto Ticket = tw::SubmitToStore(std::move(Op));
    EXPECT_TRUE(Ticket->Wait(20000));
    EXPECT_TRUE(tw::FlushStore(20000));
    EXPECT_EQ(tw::PendingStoreWrites(&MarkerObject), 0u);
    return Ticket->Result();
}

// Files in Folder whose names the atomic writer uses for its temporaries.
int LeftoverTemporaries(const fs::path& Folder) {
    int N = 0;
    if (!fs::exists(Folder)) return 0;
    for (const auto& E : fs::directory_iterator(Folder))
        N += E.path().filename().string().starts_with(".~tw");
    return N;
}

class DownloadStore : public ::testing::Test {
protected:
    std::string In(const fs::path& Rel) const { return tw::ToInternalSpelling(Dir.path() / Rel); }
    twtest::TempDir Dir;
};

TEST_F(DownloadStore, EncodedBodiesFromMemoryAndFromFiles) {
    ASSERT_TRUE(twtest::HaveProgram("gzip"));
    std::string Text;
    for (int I = 0; I < 2000; ++I) Text += "line " + std::to_string(I) + " of the page\n";
    const std::string Valid = Gzip(Text);
    const std::string Truncated = Valid.substr(0, Valid.size() / 2);
    const std::string Bomb = Gzip(std::string(8 << 20, '\0'));
    const std::string Zlib = Deflate(Text, 15), Raw = Deflate(Text, -15);
    using tw::ContentCoding;
    struct Case {
        const char* What;
        ContentCoding Coding;
        std::string Body;
        std::uint64_t Limit;
        StoreOutcome Outcome;
        std::string Stored;  // the destination afterwards ("old" when left alone)
    };
    const Case Cases[] = {
        {"valid", ContentCoding::Gzip, Valid, 0, StoreOutcome::Stored, Text},
        {"truncated", ContentCoding::Gzip, Truncated, 0, StoreOutcome::StoredUndecoded, Truncated},
        {"not gzip", ContentCoding::Gzip, Text, 0, StoreOutcome::StoredUndecoded, Text},
        {"empty", ContentCoding::Gzip, "", 0, StoreOutcome::StoredUndecoded, ""},
        {"over the project's limit", ContentCoding::Gzip, Bomb, 1 << 20, StoreOutcome::TooLarge,
         "old"},
        // A line break after the member: still the decoded page.
        {"gzip with trailing bytes", ContentCoding::Gzip, Valid + "\r\n", 0, StoreOutcome::Stored,
         Text},
        {"deflate in zlib", ContentCoding::Deflate, Zlib, 0, StoreOutcome::Stored, Text},
        {"raw deflate", ContentCoding::Deflate, Raw, 0, StoreOutcome::Stored, Text},
        {"deflate cut", ContentCoding::Deflate, Raw.substr(0, Raw.size() / 2), 0,
         StoreOutcome::StoredUndecoded, Raw.substr(0, Raw.size() / 2)},
        {"not deflate", ContentCoding::Deflate, Text, 0, StoreOutcome::StoredUndecoded, Text},
        {"deflate over the project's limit", ContentCoding::Deflate,
         Deflate(std::string(8 << 20, '\0'), -15), 1 << 20, StoreOutcome::TooLarge, "old"},
    };
    for (const auto& C : Cases)
        for (bool FromFile : {false, true}) {
            SCOPED_TRACE(std::string(C.What) + (FromFile ? " from a file" : " from memory"));
            const fs::path Folder = Dir.path() / "site" / (FromFile ? "f" : "m");
            fs::create_directories(Folder);
            twtest::WriteFileBytes(Folder / "page.htm", "old");
            tw::StoreRequest Op;
            Op.Target = tw::ToInternalSpelling(Folder / "page.htm");
            Op.Root = In("site");
            Op.Decode = C.Coding;
            Op.UnpackLimit = C.Limit;
            if (FromFile) {
                twtest::WriteFileBytes(Dir.path() / "body.tmp", C.Body);
                Op.Source = In("body.tmp");
                Op.MoveSource = true;
            } else {
                Op.Body = tw::StoreBytes::Of(C.Body);
            }
            const auto S = RunAndWait(std::move(Op));
            EXPECT_EQ(S.Outcome, C.Outcome);
            EXPECT_EQ(twtest::ReadFileBytes(Folder / "page.htm"), C.Stored);
            EXPECT_EQ(LeftoverTemporaries(Folder), 0);
            EXPECT_FALSE(fs::exists(Dir.path() / "body.tmp"));
        }
}

TEST_F(DownloadStore, MovesCopiesAndDates) {
    // /dev/shm is a memory file system: a move from there to the disk is a copy and a delete.
    const fs::path Shm = "/dev/shm";
    ASSERT_TRUE(fs::is_directory(Shm) && access(Shm.c_str(), W_OK) == 0) << "need a writable /dev/shm";
    struct stat A {}, B {};
    ASSERT_EQ(stat(Shm.c_str(), &A), 0);
    ASSERT_EQ(stat(Dir.path().c_str(), &B), 0);
    ASSERT_NE(A.st_dev, B.st_dev) << "the test folder must not be on /dev/shm";
    const fs::path ShmFile = Shm / ("tw-fileop-" + std::to_string(getpid()));
    const tw::TDateTime Date = tw::EncodeDateTime(2020, 5, 6, 7, 8, 10);
    struct Case {
        const char* What;
        fs::path Source;
        bool Temporary;
        bool SourceStays;
    };
    const Case Cases[] = {
        {"temporary across file systems", ShmFile, true, false},
        {"temporary on the same file system", Dir.path() / "t.tmp", true, false},
        {"kept source", Dir.path() / "keep.bin", false, true},
    };
    int N = 0;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        twtest::WriteFileBytes(C.Source, std::string(300000, char('a' + N)));
        // Received files are owner-only while they arrive.
        fs::permissions(C.Source, fs::perms::owner_read | fs::perms::owner_write);
        const fs::path Dest = Dir.path() / "site" / "deep" / ("f" + std::to_string(N) + ".bin");
        tw::StoreRequest Op;
        Op.Source = tw::ToInternalSpelling(C.Source);
        Op.MoveSource = C.Temporary;
        Op.Target = tw::ToInternalSpelling(Dest);
        Op.Root = In("site");
        Op.FileDate = Date;
        bool Prepared = false;
        Op.Prepare = [&] { Prepared = true; };
        const auto S = RunAndWait(std::move(Op));
        EXPECT_TRUE(Prepared);
        EXPECT_EQ(S.Outcome, StoreOutcome::Stored);
        EXPECT_EQ(twtest::ReadFileBytes(Dest), std::string(300000, char('a' + N)));
        EXPECT_EQ(fs::exists(C.Source), C.SourceStays);
        EXPECT_EQ(tw::GetFileDateTime(tw::ToInternalSpelling(Dest)), Date);
        // In the copy a file has the mode every file written there gets.
        const mode_t Mask = ::umask(022);
        ::umask(Mask);
        struct stat D {};
        ASSERT_EQ(::stat(Dest.c_str(), &D), 0);
        EXPECT_EQ(D.st_mode & 0777, 0666 & ~Mask);
        fs::remove(C.Source);
        ++N;
    }
    // A destination outside its root is refused, and the date creates nothing.
    tw::StoreRequest Op;
    Op.Body = tw::StoreBytes::Of("x");
    Op.Target = In("elsewhere\\x.htm");
    Op.Root = In("site");
    Op.FileDate = Date;
    const auto S = RunAndWait(std::move(Op));
    EXPECT_EQ(S.Outcome, StoreOutcome::WriteFailed);
    EXPECT_FALSE(fs::exists(Dir.path() / "elsewhere" / "x.htm"));

    // A folder below the root that is a link to elsewhere is never moved or written through.
    fs::create_directories(Dir.path() / "outside");
    fs::create_symlink(Dir.path() / "outside", Dir.path() / "site" / "link");
    for (bool Temporary : {true, false}) {
        SCOPED_TRACE(Temporary ? "moved" : "data");
        tw::StoreRequest Op2;
        if (Temporary) {
            twtest::WriteFileBytes(Dir.path() / "t2.tmp", "moved");
            Op2.Source = In("t2.tmp");
            Op2.MoveSource = true;
        } else {
            Op2.Body = tw::StoreBytes::Of("data");
        }
        Op2.Target = In("site\\link\\x.htm");
        Op2.Root = In("site");
        const auto S2 = RunAndWait(std::move(Op2));
        EXPECT_EQ(S2.Outcome, StoreOutcome::WriteFailed);
        EXPECT_TRUE(fs::is_empty(Dir.path() / "outside"));
    }
}

// Runs Fn on a thread whose own credentials are those of "nobody" (the process stays root; the
// threads Fn starts inherit the thread's credentials), so that file permissions apply.
// Ends the idle pooled workers and waits (a bounded while) until no worker is left idle.
void EndPooledWorkers() {
    for (int I = 0; I < 400; ++I) {
        const tw::PooledWorkerStats St = tw::PooledWorkers();
        if (St.Workers == St.Idle) {
            tw::EndIdleWorkers();
            if (tw::PooledWorkers().Idle == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The credentials set below belong to one thread and to the threads it makes. Pooled workers
// keep those of the thread that made them, so the save must run on a worker made here, and that
// worker must not go on to serve later tests.
void AsNobody(const std::function<void()>& Fn) {
    EndPooledWorkers();
    std::thread T([&] {
        if (geteuid() == 0) {
            ASSERT_EQ(syscall(SYS_setgroups, 0, nullptr), 0);
            ASSERT_EQ(syscall(SYS_setresgid, 65534, 65534, 65534), 0);
            ASSERT_EQ(syscall(SYS_setresuid, 65534, 65534, 65534), 0);
        }
        Fn();
    });
    T.join();
    EndPooledWorkers();
}

TEST_F(DownloadStore, ReadOnlyTargetFolderReportsTheFailure) {
    const fs::path Ro = Dir.path() / "site" / "ro";
    fs::create_directories(Ro);
    twtest::WriteFileBytes(Dir.path() / "src.gz", Gzip("content"));
    fs::permissions(Dir.path(), fs::perms::all);  // nobody may pass and read the sources
    fs::permissions(Dir.path() / "src.gz", fs::perms::all);
    fs::permissions(Ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(Dir.path() / "site", fs::perms::all);
    struct Case {
        const char* What;
        bool FromSource;
    };
    for (const Case C : {Case{"data", false}, Case{"gzip source", true}}) {
        SCOPED_TRACE(C.What);
        tw::StoreResult S;
        bool Ran = false;
        AsNobody([&] {
            tw::StoreRequest Op;
            Op.Target = tw::ToInternalSpelling(Ro / "page.htm");
            Op.Root = In("site");
            Op.FileDate = tw::EncodeDateTime(2021, 1, 1);
            if (C.FromSource) {
                Op.Source = In("src.gz");
                Op.Decode = tw::ContentCoding::Gzip;
            } else {
                Op.Body = tw::StoreBytes::Of("bytes");
            }
            S = RunAndWait(std::move(Op));
            Ran = true;
        });
        ASSERT_TRUE(Ran);
        EXPECT_EQ(S.Outcome, StoreOutcome::WriteFailed);
        EXPECT_EQ(S.WindowsError(), 5);
        EXPECT_EQ(S.ErrorText(), "Access denied");
        EXPECT_FALSE(fs::exists(Ro / "page.htm"));
    }
}

TEST_F(DownloadStore, FullDiskReportsTheFailure) {
    const fs::path Small = Dir.path() / "small";
    fs::create_directories(Small);
    // A small memory file system where mounting is allowed, else a file-size limit on the process.
    const bool Mounted =
        twtest::RunProgram({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", Small.string()}).exitCode == 0;
    struct rlimit Old {};
    getrlimit(RLIMIT_FSIZE, &Old);
    auto OldSignal = std::signal(SIGXFSZ, SIG_IGN);
    if (!Mounted) {
        struct rlimit Lim = Old;
        Lim.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Lim), 0);
    }
    twtest::WriteFileBytes(Small / "page.htm", "old");
    tw::StoreRequest Op;
    Op.Body = tw::StoreBytes::Of(std::string(1 << 20, 'z'));
    Op.Target = tw::ToInternalSpelling(Small / "page.htm");
    Op.Root = tw::ToInternalSpelling(Small);
    const auto S = RunAndWait(std::move(Op));
    if (!Mounted) setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldSignal);
    EXPECT_EQ(S.Outcome, StoreOutcome::WriteFailed);
    EXPECT_EQ(S.WindowsError(), 112);
    EXPECT_EQ(S.ErrorText(), "Disk full");
    EXPECT_EQ(twtest::ReadFileBytes(Small / "page.htm"), "old");
    EXPECT_EQ(LeftoverTemporaries(Small), 0);
    if (Mounted) twtest::RunProgram({"umount", Small.string()});
}

// A file written by its caller through a stream takes its name whole, with its date, over an
// existing file or as a new one, from the caller's thread and from several callers at once.
TEST_F(DownloadStore, ConcurrentStreamedFilesTakeTheirNamesWholeWithTheirDates) {
    const tw::TDateTime Date = tw::EncodeDateTime(2021, 3, 4, 5, 6, 8);
    struct Case {
        const char* What;
        bool Existing;
        bool Dated;
    };
    const Case Cases[] = {
        {"new file", false, false},
        {"new file with a date", false, true},
        {"replaced file", true, false},
        {"replaced file with a date", true, true},
    };
    constexpr int kWriters = 6;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        const fs::path Folder = Dir.path() / "site" / (C.Existing ? "old" : "new");
        fs::create_directories(Folder);
        std::vector<std::thread> Threads;
        std::vector<tw::StoreResult> Results(kWriters);
        for (int I = 0; I < kWriters; ++I) {
            const fs::path Target = Folder / ("p" + std::to_string(I) + (C.Dated ? "d" : "") + ".htm");
            if (C.Existing) twtest::WriteFileBytes(Target, "old");
            Threads.emplace_back([&, I, Target] {
                tw::StoreStream Out;
                ASSERT_TRUE(Out.Open(In("site"), tw::ToInternalSpelling(Target)));
                const std::string Body(20000 + I, char('a' + I));
                ASSERT_EQ(::write(Out.Handle(), Body.data(), Body.size()), ssize_t(Body.size()));
                tw::StoreRequest Rest;
                if (C.Dated) Rest.FileDate = Date;
                Results[std::size_t(I)] = Out.Commit(std::move(Rest));
            });
        }
        for (auto& T : Threads) T.join();
        for (int I = 0; I < kWriters; ++I) {
            const fs::path Target = Folder / ("p" + std::to_string(I) + (C.Dated ? "d" : "") + ".htm");
            EXPECT_EQ(Results[std::size_t(I)].Outcome, StoreOutcome::Stored);
            EXPECT_EQ(twtest::ReadFileBytes(Target), std::string(20000 + I, char('a' + I)));
            if (C.Dated) EXPECT_NEAR(tw::GetFileDateTime(tw::ToInternalSpelling(Target)), Date, 1.0 / 86400);
        }
        EXPECT_EQ(LeftoverTemporaries(Folder), 0);
    }
}

// A stream committed without waiting tells the thread's wait notice only when the store is full
// and the submission may really wait: a parser told of a wait lets another parser start in its
// place on another thread. Either way the page is put in place and reported.
TEST_F(DownloadStore, ACommitLaterTellsAWaitOnlyWhenTheStoreIsFull) {
    const struct {
        const char* Name;
        bool Full;
    } Cases[] = {{"room", false}, {"full", true}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Root = In(C.Name);
        if (C.Full) {
            tw::HoldStoreWritersForTest(true);
            for (std::size_t I = 0; I < tw::kStoreMaxWaitingJobs; ++I) {
                tw::StoreRequest Op;
                Op.Root = Root;
                Op.Target = In(fs::path(C.Name) / ("fill" + std::to_string(I) + ".htm"));
                Op.Body = tw::StoreBytes::Of("x");
                tw::SubmitToStore(std::move(Op));
            }
            ASSERT_TRUE(tw::IsStoreFull());
        }
        std::atomic<int> Begun{0}, Ended{0};
        std::promise<tw::StoreResult> Reported;
        std::atomic<bool> Handed{false};
        // Off the main thread, as a parser: only such a thread waits for room.
        std::thread Parser([&] {
            tw::SetStoreWaitNotice({[&] { ++Begun; }, [&] { ++Ended; }});
            tw::StoreStream Page;
            if (Page.Open(Root, In(fs::path(C.Name) / "page.htm")) &&
                ::write(Page.Handle(), "page", 4) == 4) {
                tw::StoreRequest Rest;
                Rest.Done = [&](const tw::StoreResult& Result) { Reported.set_value(Result); };
                Page.CommitLater(std::move(Rest));
            }
            tw::SetStoreWaitNotice({});
            Handed = true;
        });
        if (C.Full) {
            // The submission waits for room while the writers are held.
            const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (Begun.load() == 0 && std::chrono::steady_clock::now() < Until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_FALSE(Handed.load());
            tw::HoldStoreWritersForTest(false);
        }
        Parser.join();
        EXPECT_EQ(Begun.load(), C.Full ? 1 : 0);
        EXPECT_EQ(Ended.load(), Begun.load());
        auto Result = Reported.get_future();
        ASSERT_EQ(Result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(Result.get().Outcome, tw::StoreOutcome::Stored);
        EXPECT_TRUE(tw::FlushStore(20000));
        EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / C.Name / "page.htm"), "page");
    }
}

// Requests are counted per project while they wait, and the wait at the end gives up on a store
// that does not move.
TEST_F(DownloadStore, PendingRequestsAreCountedPerProject) {
    int A = 0, B = 0;
    tw::HoldStoreWritersForTest(true);
    for (const void* M : {static_cast<const void*>(&A), static_cast<const void*>(&A),
                          static_cast<const void*>(&B)}) {
        tw::StoreRequest Op;
        Op.Root = In("site");
        Op.Target = In("site\\p" + std::to_string(tw::PendingStoreWrites()) + ".htm");
        Op.Body = tw::StoreBytes::Of("x");
        Op.Marker = M;
        tw::SubmitToStore(std::move(Op));
    }
    EXPECT_EQ(tw::PendingStoreWrites(&A), 2u);
    EXPECT_EQ(tw::PendingStoreWrites(&B), 1u);
    EXPECT_EQ(tw::PendingStoreWrites(), 3u);
    EXPECT_FALSE(tw::FlushStore(30));
    tw::HoldStoreWritersForTest(false);
    EXPECT_TRUE(tw::FlushStore(20000));
    EXPECT_EQ(tw::PendingStoreWrites(&A), 0u);
    EXPECT_EQ(tw::PendingStoreWrites(&B), 0u);
}

// Many requests at once on one folder: each file is one whole write, and of several writes of
// one name the one handed over last is what stays.
TEST_F(DownloadStore, ConcurrentRequestsOneMarker) {
    static int Marker;
    std::vector<std::shared_ptr<tw::StoreTicket>> Tickets;
    for (int I = 0; I < 16; ++I) {
        tw::StoreRequest Op;
        Op.Body = tw::StoreBytes::Of(std::string(10000 + I, char('a' + I)));
        Op.Target = In("site\\many\\f" + std::to_string(I % 4) + ".bin");
        Op.Root = In("site");
        Op.Marker = &Marker;
        Tickets.push_back(tw::SubmitToStore(std::move(Op)));
    }
    ASSERT_TRUE(tw::FlushStore(20000));
    EXPECT_EQ(tw::PendingStoreWrites(&Marker), 0u);
    for (const auto& T : Tickets) EXPECT_EQ(T->Result().Outcome, StoreOutcome::Stored);
    for (int F = 0; F < 4; ++F) {
        const std::string Got = twtest::ReadFileBytes(Dir.path() / "site" / "many" / ("f" + std::to_string(F) + ".bin"));
        EXPECT_EQ(Got, std::string(std::size_t(10000 + 12 + F), char('a' + 12 + F)));
    }
    EXPECT_EQ(LeftoverTemporaries(Dir.path() / "site" / "many"), 0);
}

// Writers waiting for more work are sent away at the end of the program; work handed in
// afterwards (or while they leave) still finds writers and is written whole.
TEST_F(DownloadStore, ConcurrentWorkAfterIdleWritersAreSentAwayIsWritten) {
    static int Marker;
    struct Row {
        int Files;
        bool WaitForTheFirst;  // the first batch has ended before the writers are sent away
    };
    const Row Rows[] = {{1, true}, {6, true}, {40, true}, {1, false}, {6, false}, {40, false}};
    int Round = 0;
    for (const Row& R : Rows) {
        SCOPED_TRACE(std::to_string(R.Files) + " files" + (R.WaitForTheFirst ? "" : ", at once"));
        std::vector<std::pair<std::shared_ptr<tw::StoreTicket>, std::string>> Tickets;
        auto Submit = [&](int Batch) {
            for (int I = 0; I < R.Files; ++I) {
                const std::string Name = "r" + std::to_string(Round) + "b" + std::to_string(Batch) +
                                         "f" + std::to_string(I) + ".bin";
                tw::StoreRequest Op;
                Op.Body = tw::StoreBytes::Of(std::string(100 + I, char('a' + I % 26)));
                Op.Target = In("site\\idle\\" + Name);
                Op.Root = In("site");
                Op.Marker = &Marker;
                Tickets.emplace_back(tw::SubmitToStore(std::move(Op)), Name);
            }
        };
        Submit(0);
        if (R.WaitForTheFirst) ASSERT_TRUE(tw::FlushStore(20000));
        tw::EndIdleStoreWriters();
        Submit(1);
        ASSERT_TRUE(tw::FlushStore(20000));
        EXPECT_EQ(tw::PendingStoreWrites(&Marker), 0u);
        for (const auto& [Ticket, Name] : Tickets) {
            EXPECT_EQ(Ticket->Result().Outcome, StoreOutcome::Stored) << Name;
            const std::size_t I = std::stoul(Name.substr(Name.rfind('f') + 1));
            EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "site" / "idle" / Name),
                      std::string(100 + I, char('a' + I % 26)));
        }
        ++Round;
    }
    EXPECT_EQ(LeftoverTemporaries(Dir.path() / "site" / "idle"), 0);
}

}  // namespace

namespace {

// A request whose Prepare step keeps its writer busy until Release: the requests handed in
// meanwhile behind it (After its ticket) are then taken by that writer as one batch.
class GateRequest {
public:
    std::shared_ptr<tw::StoreTicket> Submit(const std::string& Root, const std::string& Target) {
        tw::StoreRequest Op;
        Op.Root = Root;
        Op.Target = Target;
        Op.Body = tw::StoreBytes::Of("gate");
        Op.Prepare = [this] {
            entered_.set_value();
            release_.get_future().wait();
        };
        auto Ticket = tw::SubmitToStore(std::move(Op));
        entered_.get_future().wait();
        return Ticket;
    }
    void Release() {
        if (!released_) release_.set_value();
        released_ = true;
    }
    ~GateRequest() { Release(); }

private:
    std::promise<void> entered_, release_;
    bool released_ = false;
};

std::uint64_t InodeOf(int Fd) {
    struct stat St {};
    return ::fstat(Fd, &St) == 0 ? std::uint64_t(St.st_ino) : 0;
}

}  // namespace

// A batch's flush of a whole file system goes through the descriptor of its files that was
// opened first (the streamed page opened earliest, whatever the order its commit came in): only
// that one is told of a write-back error of an earlier file that another descriptor's flush has
// already seen. An error the flush reports fails every file of the batch, and none takes its
// name.
TEST_F(DownloadStore, BatchFlushesThroughItsEarliestOpenedFileAndAFailedFlushFailsEveryFile) {
    const struct {
        const char* Name;
        int FlushAnswer;
    } Cases[] = {{"clean", 0}, {"failed", EIO}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Root = In(C.Name);
        const auto Target = [&](const std::string& Name) { return In(fs::path(C.Name) / Name); };
        GateRequest Gate;
        const auto GateTicket = Gate.Submit(Root, Target("gate.htm"));

        tw::StoreStream Early, Late;
        ASSERT_TRUE(Early.Open(Root, Target("early.htm")));
        ASSERT_TRUE(Late.Open(Root, Target("late.htm")));
        ASSERT_EQ(::write(Early.Handle(), "early", 5), 5);
        ASSERT_EQ(::write(Late.Handle(), "late", 4), 4);
        const std::uint64_t EarlyInode = InodeOf(Early.Handle());
        const std::uint64_t LateInode = InodeOf(Late.Handle());
        ASSERT_NE(EarlyInode, 0u);

        std::mutex M;
        std::map<std::string, tw::StoreResult> Results;
        const auto Rest = [&](const std::string& Name) {
            tw::StoreRequest R;
            R.After = GateTicket;
            R.Done = [&, Name](const tw::StoreResult& Result) {
                std::lock_guard<std::mutex> L(M);
                Results[Name] = Result;
            };
            return R;
        };
        // The later stream is committed first; written bodies come between the two.
        Late.CommitLater(Rest("late.htm"));
        for (const char* Name : {"one.htm", "two.htm", "three.htm"}) {
            tw::StoreRequest Op = Rest(Name);
            Op.Root = Root;
            Op.Target = Target(Name);
            Op.Body = tw::StoreBytes::Of(Name);
            tw::SubmitToStore(std::move(Op));
        }
        Early.CommitLater(Rest("early.htm"));
        // The writers started for the waiting requests find nothing they may run and end.
        const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (tw::CurrentStoreStats().Writers > 1 && std::chrono::steady_clock::now() < Until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(tw::CurrentStoreStats().Writers, 1);

        std::vector<std::uint64_t> FlushedThrough;
        tw::SetFileSystemFlushForTest([&](int Fd) {
            std::lock_guard<std::mutex> L(M);
            FlushedThrough.push_back(InodeOf(Fd));
            return C.FlushAnswer;
        });
        Gate.Release();
        EXPECT_TRUE(GateTicket->Wait(20000));
        EXPECT_TRUE(tw::FlushStore(20000));
        tw::SetFileSystemFlushForTest({});

        EXPECT_EQ(FlushedThrough, std::vector<std::uint64_t>{EarlyInode})
            << "the later stream's inode is " << LateInode;
        ASSERT_EQ(Results.size(), 5u);
        for (const auto& [Name, Result] : Results) {
            SCOPED_TRACE(Name);
            const fs::path Placed = Dir.path() / C.Name / Name;
            if (C.FlushAnswer == 0) {
                EXPECT_EQ(Result.Outcome, StoreOutcome::Stored);
                EXPECT_TRUE(fs::exists(Placed));
            } else {
                EXPECT_EQ(Result.Outcome, StoreOutcome::WriteFailed);
                EXPECT_EQ(Result.Error, C.FlushAnswer);
                EXPECT_FALSE(fs::exists(Placed));
            }
        }
        if (C.FlushAnswer == 0) EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / C.Name / "early.htm"), "early");
        EXPECT_EQ(LeftoverTemporaries(Dir.path() / C.Name), 0);
    }
}

// Pages committed one by one, with nobody waiting for them, are held by one writer for the ones
// that follow, so that one flush of the file system serves them all; a request somebody waits
// for is taken into that batch and the batch runs at once. (The gathering is made far longer
// than any test runs, so that a request held by it would show as a wait.)
TEST_F(DownloadStore, ConcurrentPagesCommittedOneByOneShareOneFlushAndAWaitedRequestIsNotHeld) {
    const struct {
        const char* Name;
        std::size_t Pages;  // committed one by one, each taken by the gathering writer first
        bool Waited;        // then a request run by a caller that waits for it
        std::size_t Flushes;
    } Cases[] = {
        {"a full batch", tw::kStoreBatch, false, 1},
        {"a waited request", tw::kStoreSyncfsFiles - 1, true, 1},
        {"a waited request alone", 0, true, 0},
    };
    tw::SetStoreGatherForTest(600000);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Root = In(C.Name);
        const auto Target = [&](const std::string& Name) { return In(fs::path(C.Name) / Name); };
        std::mutex M;
        std::size_t Flushes = 0;
        std::map<std::string, tw::StoreResult> Results;
        tw::SetFileSystemFlushForTest([&](int) {
            std::lock_guard<std::mutex> L(M);
            ++Flushes;
            return 0;
        });
        for (std::size_t I = 0; I < C.Pages; ++I) {
            const std::string Name = "p" + std::to_string(I) + ".htm";
            tw::StoreStream Page;
            ASSERT_TRUE(Page.Open(Root, Target(Name)));
            ASSERT_EQ(::write(Page.Handle(), Name.data(), Name.size()), ssize_t(Name.size()));
            tw::StoreRequest Rest;
            Rest.Done = [&, Name](const tw::StoreResult& Result) {
                std::lock_guard<std::mutex> L(M);
                Results[Name] = Result;
            };
            Page.CommitLater(std::move(Rest));
            // The gathering writer has taken it (the last one of a full batch starts the batch).
            const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < Until) {
                const tw::StoreStats Now = tw::CurrentStoreStats();
                if (Now.Ready == 0 && (Now.Gathering == 1 || I + 1 == C.Pages)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const tw::StoreStats Now = tw::CurrentStoreStats();
            ASSERT_EQ(Now.Ready, 0u);
            if (I + 1 < C.Pages) ASSERT_EQ(Now.Gathering, 1);
        }
        if (C.Waited) {
            auto Waited = std::async(std::launch::async, [&] {
                tw::StoreRequest Op;
                Op.Root = Root;
                Op.Target = Target("waited.htm");
                Op.Body = tw::StoreBytes::Of("waited");
                return tw::RunInStore(std::move(Op));
            });
            ASSERT_EQ(Waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_EQ(Waited.get().Outcome, StoreOutcome::Stored);
            EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / C.Name / "waited.htm"), "waited");
        }
        EXPECT_TRUE(tw::FlushStore(20000));
        tw::SetFileSystemFlushForTest({});
        EXPECT_EQ(Flushes, C.Flushes);
        ASSERT_EQ(Results.size(), C.Pages);
        for (const auto& [Name, Result] : Results) {
            EXPECT_EQ(Result.Outcome, StoreOutcome::Stored) << Name;
            EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / C.Name / Name), Name);
        }
        EXPECT_EQ(LeftoverTemporaries(Dir.path() / C.Name), 0);
    }
    tw::SetStoreGatherForTest(0);
}

namespace {

// The descriptors the process holds.
std::size_t OpenDescriptors() {
    std::size_t N = 0;
    for ([[maybe_unused]] const auto& E : fs::directory_iterator("/proc/self/fd")) ++N;
    return N;
}

// The descriptors the process holds once a moment's own of another thread (a log line being
// written) is closed again: Count when it comes back to it, else the last count seen. A leaked
// descriptor stays.
std::size_t DescriptorsSettledAt(std::size_t Count) {
    std::size_t Now = OpenDescriptors();
    for (int Tries = 0; Tries < 200 && Now != Count; ++Tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Now = OpenDescriptors();
    }
    return Now;
}

// A received file: made and opened before its bytes are written, as the network side does,
// and handed over with the request that moves it into place.
struct Received {
    std::string Name;
    tw::StoreSourceFile File;
};

Received Receive(const fs::path& Path, const std::string& Bytes) {
    const int Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(Fd, 0) << Path;
    Received R{tw::ToInternalSpelling(Path), tw::StoreSourceFile(Fd, tw::CountStoreOpening())};
    EXPECT_EQ(::write(Fd, Bytes.data(), Bytes.size()), ssize_t(Bytes.size()));
    return R;
}

}  // namespace

// A received file goes to the store with the descriptor its bytes were written through, opened
// before them: the batch's flush goes through it when it is the earliest opened one, so that a
// write-back error of those bytes fails the file (it never takes its name, the source goes),
// and the store closes the descriptor whatever the outcome.
TEST_F(DownloadStore, ReceivedFileIsFlushedThroughItsOwnDescriptorAndAFailedFlushFailsIt) {
    const struct {
        const char* Name;
        int FlushAnswer;
    } Cases[] = {{"clean", 0}, {"failed", EIO}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Root = In(C.Name);
        const auto Target = [&](const std::string& Name) { return In(fs::path(C.Name) / Name); };
        fs::create_directories(Dir.path() / C.Name);
        fs::create_directories(Dir.path() / "received");
        const std::size_t Before = OpenDescriptors();
        GateRequest Gate;
        const auto GateTicket = Gate.Submit(Root, Target("gate.htm"));

        const fs::path Source = Dir.path() / "received" / (std::string(C.Name) + ".tmp");
        Received Got = Receive(Source, "received bytes");
        const std::uint64_t ReceivedInode = InodeOf(Got.File.Fd());
        ASSERT_NE(ReceivedInode, 0u);
        tw::StoreStream Late;
        ASSERT_TRUE(Late.Open(Root, Target("late.htm")));
        ASSERT_EQ(::write(Late.Handle(), "late", 4), 4);
        const std::uint64_t LateInode = InodeOf(Late.Handle());

        std::mutex M;
        std::map<std::string, tw::StoreResult> Results;
        const auto Rest = [&](const std::string& Name) {
            tw::StoreRequest R;
            R.After = GateTicket;
            R.Done = [&, Name](const tw::StoreResult& Result) {
                std::lock_guard<std::mutex> L(M);
                Results[Name] = Result;
            };
            return R;
        };
        Late.CommitLater(Rest("late.htm"));
        tw::StoreRequest Move = Rest("got.bin");
        Move.Root = Root;
        Move.Target = Target("got.bin");
        Move.Source = Got.Name;
        Move.MoveSource = true;
        Move.SourceFile = std::move(Got.File);
        tw::SubmitToStore(std::move(Move));
        for (const char* Name : {"one.htm", "two.htm"}) {
            tw::StoreRequest Op = Rest(Name);
            Op.Root = Root;
            Op.Target = Target(Name);
            Op.Body = tw::StoreBytes::Of(Name);
            tw::SubmitToStore(std::move(Op));
        }
        const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (tw::CurrentStoreStats().Writers > 1 && std::chrono::steady_clock::now() < Until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(tw::CurrentStoreStats().Writers, 1);

        std::vector<std::uint64_t> FlushedThrough;
        tw::SetFileSystemFlushForTest([&](int Fd) {
            std::lock_guard<std::mutex> L(M);
            FlushedThrough.push_back(InodeOf(Fd));
            return C.FlushAnswer;
        });
        Gate.Release();
        EXPECT_TRUE(GateTicket->Wait(20000));
        EXPECT_TRUE(tw::FlushStore(20000));
        tw::SetFileSystemFlushForTest({});

        EXPECT_EQ(FlushedThrough, std::vector<std::uint64_t>{ReceivedInode})
            << "the stream's inode is " << LateInode;
        ASSERT_EQ(Results.size(), 4u);
        for (const auto& [Name, Result] : Results) {
            SCOPED_TRACE(Name);
            const fs::path Placed = Dir.path() / C.Name / Name;
            if (C.FlushAnswer == 0) {
                EXPECT_EQ(Result.Outcome, StoreOutcome::Stored);
                EXPECT_TRUE(fs::exists(Placed));
            } else {
                EXPECT_EQ(Result.Outcome, StoreOutcome::WriteFailed);
                EXPECT_EQ(Result.Error, C.FlushAnswer);
                EXPECT_FALSE(fs::exists(Placed));
            }
        }
        if (C.FlushAnswer == 0)
            EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / C.Name / "got.bin"), "received bytes");
        EXPECT_FALSE(fs::exists(Source)) << "the store's source stays behind";
        EXPECT_EQ(LeftoverTemporaries(Dir.path() / C.Name), 0);
        EXPECT_EQ(DescriptorsSettledAt(Before), Before);
    }
}

// Whatever becomes of a request that carries a received file's descriptor (moved, kept, decoded
// from the file by its name, a rename that fails, never handed to the store), the descriptor is
// closed once, and the source handed to the store goes.
TEST_F(DownloadStore, HandedOverDescriptorsAreClosedOnEveryOutcome) {
    ASSERT_TRUE(twtest::HaveProgram("gzip"));
    struct Case {
        const char* Name;
        std::string Target;  // beneath the root
        bool KeepExisting;
        bool Gzip;
        bool Submit;
        StoreOutcome Outcome;
    };
    const Case Cases[] = {
        {"moved", "moved.bin", false, false, true, StoreOutcome::Stored},
        {"kept", "kept.bin", true, false, true, StoreOutcome::Kept},
        {"decoded", "decoded.bin", false, true, true, StoreOutcome::Stored},
        {"rename fails", "plain.txt/inner.bin", false, false, true, StoreOutcome::WriteFailed},
        {"never handed over", "never.bin", false, false, false, StoreOutcome::Pending},
    };
    fs::create_directories(Dir.path() / "site");
    fs::create_directories(Dir.path() / "received");
    twtest::WriteFileBytes(Dir.path() / "site" / "kept.bin", "old");
    twtest::WriteFileBytes(Dir.path() / "site" / "plain.txt", "a file where a folder is needed");
    ASSERT_TRUE(tw::FlushStore(20000));
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::size_t Before = OpenDescriptors();
        const fs::path Source = Dir.path() / "received" / (std::string(C.Name) + ".tmp");
        {
            Received Got = Receive(Source, C.Gzip ? Gzip("the body") : std::string("the body"));
            tw::StoreRequest Op;
            Op.Root = In("site");
            Op.Target = In(fs::path("site") / C.Target);
            Op.Source = Got.Name;
            Op.MoveSource = true;
            Op.KeepExisting = C.KeepExisting;
            if (C.Gzip) Op.Decode = tw::ContentCoding::Gzip;
            Op.SourceFile = std::move(Got.File);
            if (C.Submit) EXPECT_EQ(RunAndWait(std::move(Op)).Outcome, C.Outcome);
        }
        EXPECT_EQ(DescriptorsSettledAt(Before), Before);
        EXPECT_EQ(fs::exists(Source), !C.Submit);
        if (C.Outcome == StoreOutcome::Stored)
            EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "site" / C.Target), "the body");
    }
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "site" / "kept.bin"), "old");
    EXPECT_EQ(LeftoverTemporaries(Dir.path() / "site"), 0);
}
