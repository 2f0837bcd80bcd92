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
// is freed, and keep every later one in its heaps), free memory at the top of a heap goes back
// at once, and threads share one heap per processor (fewer heaps make threads wait for each
// other's locks).
void LimitHeldFreeMemory();

}  // namespace tw
