#include "platform/file_copy.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tw {

namespace {

constexpr std::size_t kKernelStep = std::size_t(8) << 20;  // between two looks at Stop
constexpr std::size_t kBufferStep = std::size_t(1) << 20;

bool StopAsked(const std::atomic<bool>* Stop) { return Stop && Stop->load(std::memory_order_relaxed); }

// The kernel refuses the pair, not the data: the copy can go on by read and write.
bool KernelRefusesPair(int Error) {
    return Error == EXDEV || Error == EINVAL || Error == ENOSYS || Error == EOPNOTSUPP || Error == EBADF ||
           Error == ETXTBSY;
}

bool WriteAll(int To, const char* Data, std::size_t Count, std::int64_t& Copied) {
    while (Count > 0) {
        const ssize_t n = ::write(To, Data, Count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        Data += n;
        Count -= std::size_t(n);
        Copied += n;
    }
    return true;
}

FileCopyResult CopyThroughBuffer(int From, int To, std::int64_t& Copied, const std::atomic<bool>* Stop) {
    const std::unique_ptr<char[]> Buffer(new char[kBufferStep]);
    for (;;) {
        if (StopAsked(Stop)) return FileCopyResult::Stopped;
        const ssize_t n = ::read(From, Buffer.get(), kBufferStep);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FileCopyResult::Failed;
        }
        if (n == 0) return FileCopyResult::Copied;
        if (!WriteAll(To, Buffer.get(), std::size_t(n), Copied)) return FileCopyResult::Failed;
    }
}

}  // namespace

FileCopyResult CopyFileContent(int From, int To, std::int64_t& Copied, const std::atomic<bool>* Stop) {
    Copied = 0;
    for (;;) {
        if (StopAsked(Stop)) return FileCopyResult::Stopped;
        const ssize_t n = ::copy_file_range(From, nullptr, To, nullptr, kKernelStep, 0);
        if (n > 0) {
            Copied += n;
            continue;
        }
        if (n == 0) {
            // The end, unless the kernel copies nothing from a file that reports no size of its
            // own (some special files): the read that follows finds the real end either way.
            if (Copied > 0) return FileCopyResult::Copied;
            break;
        }
        if (errno == EINTR) continue;
        if (!KernelRefusesPair(errno)) return FileCopyResult::Failed;
        break;
    }
    return CopyThroughBuffer(From, To, Copied, Stop);
}

}  // namespace tw
