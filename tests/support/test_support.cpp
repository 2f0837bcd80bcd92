/*
 * Gives a test program a private home folder and supplies its tests with temporary folders, file
 * access, child processes, event-loop waits and a scoped time zone. RunTestProgram sets
 * TARNWELL_HOME before the application object exists; TestHome reads it back and TempDir builds
 * its folders below it, so removing the home at the end also clears what tests left there.
 * RunProgram and RunUnprivileged both fork, but the first replaces the child with another program
 * while the second runs test code in it and reports through the exit code.
 */
#include "test_support.h"

#include <grp.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/thread.h"

namespace twtest {

namespace fs = std::filesystem;

namespace {

// CI runs each test program in shards chosen through the environment. Once this process has
// picked its share, the variables go, so that a test that starts this program again for one
// case of its own runs that case.
class ForgetShardEnvironment : public ::testing::EmptyTestEventListener {
    // Googletest has already chosen this shard's tests when it sends this event. Dropping the
    // variables before RUN_ALL_TESTS would make every shard run the whole suite.
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        unsetenv("GTEST_SHARD_STATUS_FILE");
    }
};

}  // namespace

int RunTestProgram(int argc, char** argv,
                   const std::function<std::unique_ptr<QCoreApplication>(int& Argc, char** Argv)>& MakeApp) {
    // The process id keeps test programs that run at the same time out of each other's home.
    fs::path home = fs::temp_directory_path() / ("tarnwell-test-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("TARNWELL_HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int rc = 0;
    {
        // The inner block ends the application object after the workers have been waited for and
        // before the home folder is removed.
        const std::unique_ptr<QCoreApplication> app = MakeApp(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetShardEnvironment);
        rc = RUN_ALL_TESTS();
        // Workers a test left running (description writes, file saves) end before the statics
        // they use are destroyed.
        tw::WaitForThreads(30000);
    }
    std::error_code ec;
    // The error code form does not throw, so a failed clean-up cannot replace the test result in
    // rc.
    fs::remove_all(home, ec);
    return rc;
}

fs::path TestHome() {
    const char* h = std::getenv("TARNWELL_HOME");
    return h ? fs::path(h) : fs::temp_directory_path();
}

TempDir::TempDir() {
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        path_ = TestHome() / ("t" + std::to_string(rng()));
        // create_directories returns false when the folder already exists; another number is then
        // drawn, so the object never adopts a folder it did not make.
        if (fs::create_directories(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have deleted the folder itself; removing a missing path is no error, and other
    // failures are ignored because a destructor must not throw.
    fs::remove_all(path_, ec);
}

fs::path Fixture(const std::string& relative) { return fs::path(TW_TEST_FIXTURES) / relative; }

std::string ReadFileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Existing content is replaced entirely. The parent folder must exist, otherwise the open fails
// and this throws.
void WriteFileBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An exitCode of -1 means that nothing was started or that a signal ended the program; 127 also
// stands for a program that could not be executed. Standard error is not captured.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
    RunResult r;
    if (argv.empty()) return r;
    // Made before the fork: the child of a process with other threads may only make calls that
    // take no lock (an allocator lock held by another thread at the fork is never released).
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0) return r;
    if (pipe(outPipe) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) close(fd);
        return r;
    }
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        // If the child kept this writing end, it would hold its own input open and never see the
        // end of it.
        close(inPipe[1]);
        close(outPipe[0]);
        execvp(args[0], args.data());
        // Leaves without running the exit handlers or flushing the output buffers copied from the
        // parent.
        _exit(127);
    }
    close(inPipe[0]);
    // The read below reports the end of output only once no writing end is open, so the parent has
    // to give up its copy.
    close(outPipe[1]);
    // Feed input and drain output without deadlocking on full pipes.
    size_t written = 0;
    bool inOpen = true;
    if (input.empty()) {
        close(inPipe[1]);
        inOpen = false;
    }
    char buf[65536];
    for (;;) {
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        FD_SET(outPipe[0], &rd);
        int maxFd = outPipe[0];
        if (inOpen) {
            FD_SET(inPipe[1], &wr);
            if (inPipe[1] > maxFd) maxFd = inPipe[1];
        }
        if (select(maxFd + 1, &rd, inOpen ? &wr : nullptr, nullptr, nullptr) < 0) break;
        if (inOpen && FD_ISSET(inPipe[1], &wr)) {
            ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // Closing the pipe tells the program that its input is complete. After a write error
            // the rest is dropped, but its output is still collected.
            if (n < 0 || written == input.size()) {
                close(inPipe[1]);
                inOpen = false;
            }
        }
        if (FD_ISSET(outPipe[0], &rd)) {
            ssize_t n = read(outPipe[0], buf, sizeof buf);
            if (n <= 0) break;
            r.out.append(buf, static_cast<size_t>(n));
        }
    }
    if (inOpen) close(inPipe[1]);
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        // The deadline is tested only after pred() has failed, so a condition that already holds
        // succeeds even with a timeout of 0.
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

ZoneScope::ZoneScope(const char* zone) {
    // had_ tells an unset TZ from an empty one, and the value is copied because setenv may
    // invalidate the pointer from getenv.
    if (const char* old = std::getenv("TZ")) {
        had_ = true;
        old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
}

ZoneScope::~ZoneScope() {
    if (had_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

void RunUnprivileged(const std::function<void(const fs::path& folder)>& body) {
    if (geteuid() != 0) {
        TempDir dir;
        body(dir.path());
        return;
    }
    // Text still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        // The child: no way back to root, then a folder of its own under /tmp.
        constexpr uid_t kNobody = 65534;
        // The order matters: after setuid the process no longer has the right to change its groups
        // or group id.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
            geteuid() == 0)
            _exit(3);
        char name[] = "/tmp/tw-unpriv-XXXXXX";
        if (mkdtemp(name) == nullptr) _exit(4);
        body(fs::path(name));
        std::error_code ec;
        // Removed by hand, because _exit runs no destructors and a TempDir would leave its folder
        // behind.
        fs::remove_all(name, ec);
        std::fflush(nullptr);
        // The parent sees only this code: 0 for success, 1 for failed checks, 3 when the
        // privileges could not be dropped and 4 when no folder could be made.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged child failed (exit code "
                                      << WEXITSTATUS(status) << "); its output is above";
}

}  // namespace twtest
