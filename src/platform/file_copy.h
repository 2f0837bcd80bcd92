// Copying the content of one open file into another inside the kernel.
//
// copy_file_range moves the bytes between the two files' page caches without passing them
// through a buffer of the process (and on file systems that share blocks, shares them instead
// of copying). Where the kernel cannot do that for the pair (another file system on an older
// kernel, a file system without the call, a special file) the copy falls back to reading and
// writing through a buffer, from the offset reached.
#pragma once

#include <atomic>
#include <cstdint>

namespace tw {

enum class FileCopyResult {
    Copied,   // everything from the source's position to its end is in the target
    Failed,   // a read or a write failed; errno tells why, the target holds part of the content
    Stopped,  // Stop was set between two steps; the target holds part of the content
};

// Copies From (from its current position to its end) to To (at its current position); both are
// descriptors of regular files, To not opened for appending. Copied receives the bytes written.
// Stop, when given, is looked at between steps of a few megabytes.
FileCopyResult CopyFileContent(int From, int To, std::int64_t& Copied,
                               const std::atomic<bool>* Stop = nullptr);

}  // namespace tw
