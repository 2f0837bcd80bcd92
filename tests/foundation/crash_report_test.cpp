// The crash report: a child process that dies on purpose leaves a report with the header, the
// fault, the processor line, the module list and the stack, and still dies of its signal.
#include "foundation/crash_report.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/file_util.h"
#include "platform/thread.h"
#include "support/test_support.h"

using namespace tw;

namespace {

enum class Crash { NullWrite, Abort, UncaughtOnEventLoop };

// Runs the crash in a child process; answers the signal that ended it (0 when it exited).
int CrashChild(Crash how, const std::string& folder) {
    pid_t pid = ::fork();
    if (pid == 0) {
        InstallCrashHandler(FromSystemPath(folder) + "\\");
        switch (how) {
            case Crash::NullWrite:
                *reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(16)) = 1;
                break;
            case Crash::Abort:
                std::abort();
            case Crash::UncaughtOnEventLoop:
                Thread::Queue([] { throw std::runtime_error("thrown by a handler"); });
                QCoreApplication::processEvents();
                break;
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::string TheOneLog(const std::filesystem::path& dir) {
    std::string found;
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("zqc", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".log") == 0) {
            found = twtest::ReadFileBytes(e.path());
            ++count;
        }
    }
    EXPECT_EQ(count, 1);
    return found;
}

TEST(CrashReport, ChildCrashesLeaveAReport) {
    struct Row {
        Crash how;
        int signal;
        const char* fault;
    } rows[] = {
        {Crash::NullWrite, SIGSEGV, "Fatal signal 11 SIGSEGV (bad memory access) at address 0x"},
        {Crash::Abort, SIGABRT, "Fatal signal 6 SIGABRT (abort)"},
        // The event loop catches it: reported, and the program goes on (here to its exit).
        {Crash::UncaughtOnEventLoop, 0, "Unhandled exception: thrown by a handler"},
    };
    for (const Row& r : rows) {
        twtest::TempDir dir;
        EXPECT_EQ(CrashChild(r.how, dir.str()), r.signal) << r.fault;
        const std::string log = TheOneLog(dir.path());
        EXPECT_EQ(log.rfind("Tarnwell: 0.1.0 /", 0), 0u) << log.substr(0, 200);
        EXPECT_NE(log.find("\r\nSystem : "), std::string::npos);
        EXPECT_NE(log.find(std::string("\r\n") + r.fault), std::string::npos) << r.fault;
        EXPECT_NE(log.find("\r\nProcessor= "), std::string::npos);
        EXPECT_NE(log.find("\r\nModules\r\n"), std::string::npos);
        // The module list names the test program itself.
        EXPECT_NE(log.find("foundation_tests\r\n"), std::string::npos);
        const size_t stack = log.find("\r\nStack 0x");
        ASSERT_NE(stack, std::string::npos);
        EXPECT_NE(log.find("\r\n0x", stack + 10), std::string::npos);  // at least one word
        // Only one report, even though the abort after an exception is a signal too.
        EXPECT_EQ(log.find("Tarnwell: ", 1), std::string::npos);
    }
}

TEST(CrashReport, TwoCrashesOnOneDayShareTheFile) {
    twtest::TempDir dir;
    CrashChild(Crash::Abort, dir.str());
    CrashChild(Crash::Abort, dir.str());
    const std::string log = TheOneLog(dir.path());
    const size_t second = log.find("Tarnwell: ", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(log.find("Tarnwell: ", second + 1), std::string::npos);
}

TEST(CrashReport, FixedLines) {
    EXPECT_EQ(CrashHeader().rfind("Tarnwell: 0.1.0 ", 0), 0u);
    EXPECT_EQ(CrashSystemLine().rfind("System : Linux ", 0), 0u);
    const std::string cpu = DescribeProcessor();
    EXPECT_EQ(cpu.rfind("Processor= ", 0), 0u);
    EXPECT_NE(cpu.find(" Architecture= "), std::string::npos);
    EXPECT_EQ(cpu.substr(cpu.size() - 2), "\r\n");
}

}  // namespace
