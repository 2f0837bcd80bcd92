// Detached program start over posix_spawn.
#include "platform/detached_process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace tw {

// True means only that the program was started; its exit status is not reported.
bool StartDetachedProgram(const std::vector<std::string>& Argv) {
    if (Argv.empty()) return false;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    // A session of its own detaches the child from the caller's terminal, so a hang-up or Ctrl+C
    // there does not reach it.
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSID);
    std::vector<char*> Args;
    for (const auto& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
    Args.push_back(nullptr);
    pid_t Pid = 0;
    const int Rc = posix_spawnp(&Pid, Args[0], &Actions, &Attr, Args.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
    if (Rc != 0) return false;
    // Waiting in a detached thread prevents a zombie without holding up the caller. Pid is
    // captured by value because this function returns first.
    std::thread([Pid] {
        int Status = 0;
        // Retries only when a signal interrupted the wait.
        while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace tw
