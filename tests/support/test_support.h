// Shared helpers for the test suites: temporary folders, fixture paths and running
// outside reference programs.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCoreApplication;

namespace twtest {

// The body of a test program's main: a private TARNWELL_HOME (QT_QPA_PLATFORM offscreen unless
// set), the application object MakeApp makes, every test (the shard variables of the
// environment are dropped once this process has taken its share, so that a program a test
// starts runs all of its own cases), then the workers' end and the home's removal.
int RunTestProgram(int argc, char** argv,
                   const std::function<std::unique_ptr<QCoreApplication>(int& Argc, char** Argv)>& MakeApp);

// A fresh folder under the suite's temporary home, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// The folder the whole test process uses as TARNWELL_HOME.
std::filesystem::path TestHome();

// Path of a file under tests/fixtures.
std::filesystem::path Fixture(const std::string& relative);

std::string ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);

struct RunResult {
    int exitCode = -1;
    std::string out;  // standard output, bytes as produced
};

// Runs a program with an argument list (no shell), feeding `input` on standard input.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {});

// True when the program is found on PATH.
bool HaveProgram(const std::string& name);

// Runs body(folder) where file permissions hold: as this process when it is not root, else in a
// child process that has dropped to the unprivileged user "nobody" (65534), with a fresh folder
// that user owns. Failures inside the child fail the calling test.
void RunUnprivileged(const std::function<void(const std::filesystem::path& folder)>& body);

// Runs the main thread's event loop until pred() holds (true) or the time is up (false).
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
// Runs the main thread's event loop for the given time.
void PumpFor(int ms);

// Sets the process time zone (TZ) for the life of the object.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone);
    ~ZoneScope();
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace twtest
