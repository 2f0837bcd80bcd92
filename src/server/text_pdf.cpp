// PDF page text through pdftotext (see text_pdf.h).
#include "server/text_pdf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/paths.h"

extern char** environ;

namespace tw {

namespace {

constexpr std::size_t kReadChunk = 65536;

// Owns one descriptor, so each early return below closes it. Close resets F to -1, which lets the
// parent close an end early without the destructor closing that number again.
struct Fd {
    int F = -1;
    ~Fd() { Close(); }
    void Close() {
        if (F >= 0) ::close(F);
        F = -1;
    }
};

// Runs argv with standard input and error on /dev/null, gathering standard output within the
// limits.
TPdfTextResult RunCapped(const std::vector<std::string>& Args, std::string& Out,
                         const TPdfTextLimits& Limits) {
    Out.clear();
    int P[2];
    // Close-on-exec keeps both original pipe ends out of the child; the copy made on descriptor 1
    // below does not inherit the flag and survives the exec.
    if (pipe2(P, O_CLOEXEC) != 0) return TPdfTextResult::NotStarted;
    Fd ReadEnd{P[0]}, WriteEnd{P[1]};
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&Actions, WriteEnd.F, 1);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    // Its own process group, so that a kill reaches whatever it starts.
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes its group id, which is what kill(-Pid) further
    // down relies on.
    posix_spawnattr_setpgroup(&Attr, 0);
    std::vector<char*> Argv;
    for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    pid_t Pid = -1;
    // The error number is the return value, not errno. A program missing from PATH ends up here as
    // NotStarted.
    const int Rc = posix_spawnp(&Pid, Argv[0], &Actions, &Attr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
    if (Rc != 0) return TPdfTextResult::NotStarted;
    // While the parent still held a write end, read would never report end of output and the loop
    // would run until the deadline.
    WriteEnd.Close();

    TPdfTextResult Result = TPdfTextResult::Done;
    const auto Deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits.TimeoutMs);
    char Chunk[kReadChunk];
    for (;;) {
        // Recomputed each round against one fixed deadline, so a child that prints slowly gains no
        // extra time.
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              Deadline - std::chrono::steady_clock::now())
                              .count();
        if (Left <= 0) {
            Result = TPdfTextResult::TimedOut;
            break;
        }
        pollfd Pfd{ReadEnd.F, POLLIN, 0};
        // With 20000 ms left this waits at most 1000 ms, with 300 left at most 300; a wait without
        // data just goes round to the deadline check.
        const int N = ::poll(&Pfd, 1, static_cast<int>(std::min<long long>(Left, 1000)));
        if (N < 0 && errno != EINTR) {
            Result = TPdfTextResult::Failed;
            break;
        }
        if (N <= 0) continue;
        const ssize_t Got = ::read(ReadEnd.F, Chunk, sizeof Chunk);
        if (Got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            Result = TPdfTextResult::Failed;
            break;
        }
        if (Got == 0) break;  // the child closed its output
        // Out stays below the cap at this point unless the cap is 0, so the subtraction cannot
        // wrap. With a cap of 100000 and 65536 bytes held, a full chunk adds only 34464. Reaching
        // the cap exactly also counts as Truncated.
        const std::size_t Room = Limits.MaxTextBytes - Out.size();
        Out.append(Chunk, std::min<std::size_t>(Room, static_cast<std::size_t>(Got)));
        if (Out.size() >= Limits.MaxTextBytes) {
            Result = TPdfTextResult::Truncated;
            break;
        }
    }
    // Must come before waitpid: the wait would otherwise block on a child still running, and an
    // unreaped pid cannot yet have been given to another process.
    if (Result != TPdfTextResult::Done) ::kill(-Pid, SIGKILL);
    ReadEnd.Close();
    int Status = 0;
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    // The exit status counts only when the output ended by itself; after a kill the earlier reason
    // stands. Text already gathered is kept either way.
    if (Result == TPdfTextResult::Done && !(WIFEXITED(Status) && WEXITSTATUS(Status) == 0))
        Result = TPdfTextResult::Failed;
    return Result;
}

// pdftotext ends every page with a form feed: each page is followed by one space instead.
void PagesToText(std::string& Text) { std::replace(Text.begin(), Text.end(), '\f', ' '); }

}  // namespace

TPdfTextResult PdfFileText(const std::string& SystemPath, std::string& Text,
                           const TPdfTextLimits& Limits) {
    // "--" is not understood by pdftotext; a relative name that starts with "-" gets "./".
    std::string Name = SystemPath;
    if (Name.starts_with("-")) Name = "./" + Name;
    // The final "-" sends the text to standard output, where the pipe collects it.
    const TPdfTextResult R =
        RunCapped({"pdftotext", "-q", "-enc", "UTF-8", Name, "-"}, Text, Limits);
    // Done for partial text too; one byte replaces one byte, so the cap still holds.
    PagesToText(Text);
    return R;
}

TPdfTextResult PdfBytesText(std::string_view Bytes, std::string& Text,
                            const TPdfTextLimits& Limits) {
    Text.clear();
    std::string Folder = SystemTempFolder();
    std::replace(Folder.begin(), Folder.end(), '\\', '/');
    std::string Name = Folder + "tw-pdf-XXXXXX";
    // Overwrites the X's inside Name, so the same string then names the file to read and to
    // unlink.
    const int F = ::mkostemp(Name.data(), O_CLOEXEC);
    if (F < 0) return TPdfTextResult::Failed;
    bool Written = true;
    // A write may take only part of the bytes, so Done advances by what was accepted.
    for (std::size_t Done = 0; Done < Bytes.size();) {
        const ssize_t W = ::write(F, Bytes.data() + Done, Bytes.size() - Done);
        if (W < 0 && errno == EINTR) continue;
        if (W <= 0) {
            Written = false;
            break;
        }
        Done += static_cast<std::size_t>(W);
    }
    const bool Closed = ::close(F) == 0;
    TPdfTextResult R = TPdfTextResult::Failed;
    if (Written && Closed) R = PdfFileText(Name, Text, Limits);
    ::unlink(Name.c_str());
    return R;
}

}  // namespace tw
