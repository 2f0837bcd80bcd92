#include "platform/memory_trim.h"

#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/thread_pool.h"

namespace tw {

void ReturnFreeMemoryToSystem() {
#if defined(__GLIBC__)
    // Without a worker the pages stay held until a later call: nothing is lost.
    if (!RunOnPooledWorker([](void*) { malloc_trim(0); }, nullptr)) return;
#endif
}

}  // namespace tw
