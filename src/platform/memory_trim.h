// Freed memory handed back to the system.
//
// The C library keeps the pages of freed blocks for later allocations. After a burst of large
// frees (the web engine's tabs closed) that can be hundreds of megabytes that the process no
// longer uses but still holds. ReturnFreeMemoryToSystem releases them on a pooled worker, so
// the caller never waits for it; it does nothing where the C library has no such call.
#pragma once

#include <cstddef>

namespace tw {

void ReturnFreeMemoryToSystem();

// Called once at the start of main, before any other thread: keeps the C library from holding
// freed memory for reuse. Blocks the size of a page body and larger are mapped on their own and
// handed back when freed (the library would otherwise raise that size each time such a block
// is freed, and keep every later one in its heaps), free memory at the top of a heap goes back
// at once, and threads share four heaps per processor (unless the user's environment sets the
// number).
void LimitHeldFreeMemory();

// The number of heaps LimitHeldFreeMemory lets threads share, given the environment's
// MALLOC_ARENA_MAX and GLIBC_TUNABLES (null when unset) and the number of processors (0 when
// unknown). 0 leaves the library's own choice: a limit the user set there is kept.
unsigned ChooseHeapLimit(const char* ArenaMaxVariable, const char* TunablesVariable, unsigned Processors);

// Lets go of the pages this process has mapped from the read-only parts of the program and its
// libraries: their code, constants and the tables the dynamic loader reads once at start
// (symbols and relocations). The kernel maps such pages in blocks around each one used, so
// after a start most of them belong to code that ran once or to the loader's tables and stay
// resident for the rest of the run. The pages stay in the system's file cache: what is used
// again comes back on its first use, at the cost of a minor fault. Writable parts, parts the
// loader wrote to (relocated constants, text relocations) and the kernel's own shared object
// are left as they are; under a debugger nothing is released (its breakpoints are written
// into the code). Returns the number of bytes of address space released.
//
// The spans (some fifty) go to the kernel in one call where it takes that (Linux 6.13 and
// later), and recent kernels then flush the address caches of the other processors running
// this program's threads once for all of them; otherwise, or with OnePerSpan, a call each.
enum class TReleaseCalls { OneForAll, OnePerSpan };
std::size_t ReleaseReadOnlyFilePages(TReleaseCalls Calls = TReleaseCalls::OneForAll);

// The same on a pooled worker; returns at once. While other threads map and grow their heaps,
// a release can wait milliseconds for the process's memory map: a thread that must keep
// answering (the main thread during a run) hands the release on this way. Done, when given,
// runs on that worker with the bytes released. False when no worker could take it: nothing was
// released then, and Done is not called.
bool ReleaseReadOnlyFilePagesOnWorker(void (*Done)(std::size_t Released, void* Arg) = nullptr,
                                      void* Arg = nullptr);

}  // namespace tw
