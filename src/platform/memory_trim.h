// Freed memory handed back to the system.
//
// The C library keeps the pages of freed blocks for later allocations. After a burst of large
// frees (the web engine's tabs closed) that can be hundreds of megabytes that the process no
// longer uses but still holds. ReturnFreeMemoryToSystem releases them on a pooled worker, so
// the caller never waits for it; it does nothing where the C library has no such call.
#pragma once

namespace tw {

void ReturnFreeMemoryToSystem();

}  // namespace tw
