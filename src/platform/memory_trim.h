// Freed memory handed back to the system.
//
// The C library keeps the pages of freed blocks for later allocations. After a burst of large
// frees (the web engine's tabs closed) that can be hundreds of megabytes that the process no
// longer uses but still holds. ReturnFreeMemoryToSystem releases them on a pooled worker, so
// the caller never waits for it; it does nothing where the C library has no such call.
#pragma once

namespace tw {

void ReturnFreeMemoryToSystem();

// Called once at the start of main, before any other thread: keeps the C library from holding
// freed memory for reuse. Blocks the size of a page body and larger are mapped on their own and
// handed back when freed (the library would otherwise raise that size each time such a block
// is freed, and keep every later one in its heaps), and free memory at the top of a heap goes
// back at once. The number of heaps is left to the library: threads sharing a few heaps wait
// for each other's locks, which cost a crawl far more time than the memory it saved.
void LimitHeldFreeMemory();

}  // namespace tw
