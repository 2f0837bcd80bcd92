#include "platform/memory_trim.h"

#include <algorithm>
#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <thread>

#include "platform/thread_pool.h"

namespace tw {

namespace {

// Blocks of this size and more get their own mapping.
constexpr int kOwnMappingFrom = 128 * 1024;
// Free memory at the top of a heap beyond this is handed back at once, and a heap grows by
// what it needs plus this much. A crawl's threads spread over several heaps, and each heap
// keeps up to both amounts free: at 256 KB and the library's 128 KB that was 5-8 MB over the
// twenty-odd threads of a crawl.
constexpr int kTrimAbove = 64 * 1024;
constexpr int kGrowthPad = 64 * 1024;

// The fewest heaps threads share, even on a machine with fewer processors.
constexpr unsigned kFewestHeaps = 2;

}  // namespace

void LimitHeldFreeMemory() {
#if defined(__GLIBC__)
    // Each call only tunes the allocator; a refusal leaves its default, which works as well.
    (void)mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    (void)mallopt(M_TRIM_THRESHOLD, kTrimAbove);
    (void)mallopt(M_TOP_PAD, kGrowthPad);
    // One heap per processor. The library's own limit is eight per processor, so that each of
    // a crawl's thirty-odd threads (parsers, parsers waiting for the disk, the store's writers,
    // pooled workers) had a heap of its own, each holding the free memory of its thread's
    // largest page. Only about as many threads as processors work at once, so the sharing
    // costs no measurable time.
    const unsigned Processors = std::thread::hardware_concurrency();
    if (Processors > 0) (void)mallopt(M_ARENA_MAX, int(std::max(Processors, kFewestHeaps)));
#endif
}

void ReturnFreeMemoryToSystem() {
#if defined(__GLIBC__)
    // Without a worker the pages stay held until a later call: nothing is lost.
    if (!RunOnPooledWorker([](void*) { malloc_trim(0); }, nullptr)) return;
#endif
}

}  // namespace tw
