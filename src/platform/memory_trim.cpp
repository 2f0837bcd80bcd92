#include "platform/memory_trim.h"

#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/thread_pool.h"

namespace tw {

namespace {

// Blocks of this size and more get their own mapping.
constexpr int kOwnMappingFrom = 128 * 1024;
// Free memory at the top of a heap beyond this is handed back at once.
constexpr int kTrimAbove = 256 * 1024;

}  // namespace

void LimitHeldFreeMemory() {
#if defined(__GLIBC__)
    // Each call only tunes the allocator; a refusal leaves its default, which works as well.
    (void)mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    (void)mallopt(M_TRIM_THRESHOLD, kTrimAbove);
#endif
}

void ReturnFreeMemoryToSystem() {
#if defined(__GLIBC__)
    // Without a worker the pages stay held until a later call: nothing is lost.
    if (!RunOnPooledWorker([](void*) { malloc_trim(0); }, nullptr)) return;
#endif
}

}  // namespace tw
