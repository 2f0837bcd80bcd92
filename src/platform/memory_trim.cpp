#include "platform/memory_trim.h"

#include <cerrno>
#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/thread_pool.h"

namespace tw {

namespace {

// Blocks of this size and more get their own mapping.
constexpr int kOwnMappingFrom = 128 * 1024;
// Free memory at the top of a heap beyond this is handed back at once, and a heap grows by
// what it needs plus this much. A crawl's threads spread over several heaps, and each heap
// keeps up to both amounts free, which adds up over the twenty-odd threads of a crawl (5-8 MB
// once, with both larger). Handing back below the library's own 128 KB costs more than it
// saves, though: each return is a system call that makes every processor running one of the
// program's threads drop its address translations, and the pages come back one fault at a
// time. At 64 KB, crawls of the PostgreSQL manual took 12% more processor time (1.19 s against
// 1.05 s, medians of 7 alternating runs) and 0.36 s against 0.33 s, for the same peak (17.6 MB).
constexpr int kTrimAbove = 128 * 1024;
constexpr int kGrowthPad = 64 * 1024;

// Heaps per processor. A crawl runs some twenty threads or more: a parser per processor, as many
// again waiting for the disk, the store's writers, pooled workers and the main thread. With one
// heap per processor they shared heaps, and every block one thread freed of another's waited for
// that heap's lock (a quarter of the main thread's time on a site of 100,000 pages in folders of
// 100). Alternating crawls on an eight-processor machine: that site about 11.9 s with 8 heaps,
// 10.2 s with 16, 7.7 s with 32; peak RSS 44 MB, 53 MB and 55 MB; the PostgreSQL manual 18.5 MB
// against 19.1 MB with 32. Fewer heaps than processors cost more: crawls of 10,000 generated
// pages ran about 6% longer with four heaps than with eight there, and about 12% longer with one
// or two.
constexpr unsigned kHeapsPerProcessor = 4;

// A span of addresses, [Start, End).
struct TSpan {
    std::uintptr_t Start = 0;
    std::uintptr_t End = 0;
};

// True when a debugger or tracer is attached: it writes its breakpoints into the code, and a
// page released here would come back from the file without them.
bool BeingTraced() {
    const int Fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return true;  // unknown: assume so, and release nothing
    char Buf[4096];
    std::size_t Len = 0;
    for (;;) {
        const ssize_t N = read(Fd, Buf + Len, sizeof Buf - 1 - Len);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) break;
        Len += std::size_t(N);
        if (Len == sizeof Buf - 1) break;
    }
    const bool Closed = close(Fd) == 0;
    Buf[Len] = '\0';
    const char* Line = std::strstr(Buf, "\nTracerPid:");
    if (!Closed || !Line) return true;
    Line += std::strlen("\nTracerPid:");
    while (*Line == ' ' || *Line == '\t') ++Line;
    return !(Line[0] == '0' && (Line[1] == '\n' || Line[1] == '\0'));
}

// Whether the loader had to write into this object's code (text relocations).
bool HasTextRelocations(const dl_phdr_info& Info) {
    for (int I = 0; I < Info.dlpi_phnum; ++I) {
        const ElfW(Phdr)& Ph = Info.dlpi_phdr[I];
        if (Ph.p_type != PT_DYNAMIC) continue;
        const auto* Dyn = reinterpret_cast<const ElfW(Dyn)*>(Info.dlpi_addr + Ph.p_vaddr);
        const std::size_t Count = Ph.p_memsz / sizeof(ElfW(Dyn));
        for (std::size_t J = 0; J < Count && Dyn[J].d_tag != DT_NULL; ++J) {
            if (Dyn[J].d_tag == DT_TEXTREL) return true;
            if (Dyn[J].d_tag == DT_FLAGS && (Dyn[J].d_un.d_val & DF_TEXTREL) != 0) return true;
        }
    }
    return false;
}

// Read-only spans made room for before the walk (an object has two or three).
constexpr std::size_t kSpansBeforeWalk = 256;

struct TReleaseScan {
    std::uintptr_t PageSize = 4096;
    std::uintptr_t KernelObject = 0;  // where the kernel's shared object is mapped
    std::vector<TSpan> Spans;
};

// The whole pages of an object's segments that are read-only in the file. The loader writes
// only into segments the file marks writable (relocated constants among them, made read-only
// after), except in an object with text relocations, which is skipped whole.
int CollectReadOnlySpans(dl_phdr_info* Info, std::size_t, void* Data) {
    auto& Scan = *static_cast<TReleaseScan*>(Data);
    const std::uintptr_t Page = Scan.PageSize;
    for (int I = 0; I < Info->dlpi_phnum; ++I) {
        const ElfW(Phdr)& Ph = Info->dlpi_phdr[I];
        const std::uintptr_t Start = Info->dlpi_addr + Ph.p_vaddr;
        if (Ph.p_type == PT_LOAD && Scan.KernelObject >= Start &&
            Scan.KernelObject < Start + Ph.p_memsz)
            return 0;  // the kernel's own object: not a file's pages
    }
    if (HasTextRelocations(*Info)) return 0;
    for (int I = 0; I < Info->dlpi_phnum; ++I) {
        const ElfW(Phdr)& Ph = Info->dlpi_phdr[I];
        if (Ph.p_type != PT_LOAD || (Ph.p_flags & PF_W) != 0) continue;
        const std::uintptr_t Start = Info->dlpi_addr + Ph.p_vaddr;
        // Only what comes from the file, and no page shared with a neighbouring segment.
        const std::uintptr_t Size = Ph.p_filesz < Ph.p_memsz ? Ph.p_filesz : Ph.p_memsz;
        const TSpan Span{(Start + Page - 1) & ~(Page - 1), (Start + Size) & ~(Page - 1)};
        if (Span.Start >= Span.End) continue;
        // An object's read-only segments mostly follow each other: one span for them, one
        // release call fewer each.
        if (!Scan.Spans.empty() && Scan.Spans.back().End == Span.Start) {
            Scan.Spans.back().End = Span.End;
        } else {
            Scan.Spans.push_back(Span);
        }
    }
    return 0;
}

// Every span in one call (see TReleaseCalls). Kernels before 6.13 refuse this advice for the
// calling process (older ones lack the call): false then, and nothing was released. A call that
// stops part way (a library unloaded since the walk) leaves the spans to the calls one by one.
bool ReleaseInOneCall(const std::vector<TSpan>& Spans, std::size_t& Released) {
#if defined(SYS_pidfd_open) && defined(SYS_process_madvise)
    static std::atomic<bool> Refused{false};
    if (Spans.empty() || Refused.load(std::memory_order_relaxed)) return false;
    const int Self = int(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (Self < 0) {
        Refused.store(true, std::memory_order_relaxed);
        return false;
    }
    std::vector<iovec> Ranges;
    Ranges.reserve(Spans.size());
    std::size_t Total = 0;
    for (const TSpan& S : Spans) {
        Ranges.push_back(iovec{reinterpret_cast<void*>(S.Start), S.End - S.Start});
        Total += S.End - S.Start;
    }
    const long Done =
        ::syscall(SYS_process_madvise, Self, Ranges.data(), Ranges.size(), MADV_DONTNEED, 0U);
    const int Error = errno;
    (void)::close(Self);  // a descriptor that names this process: nothing is lost with it
    if (Done < 0 && (Error == EINVAL || Error == ENOSYS || Error == EPERM))
        Refused.store(true, std::memory_order_relaxed);
    if (Done < 0 || std::size_t(Done) < Total) return false;
    Released = Total;
    return true;
#else
    (void)Spans;
    (void)Released;
    return false;
#endif
}

}  // namespace

std::size_t ReleaseReadOnlyFilePages(TReleaseCalls Calls) {
    if (BeingTraced()) return 0;
    TReleaseScan Scan;
    if (const long Size = sysconf(_SC_PAGESIZE); Size > 0) Scan.PageSize = std::uintptr_t(Size);
    Scan.KernelObject = std::uintptr_t(getauxval(AT_SYSINFO_EHDR));
    // Room made before the walk: the loader's lock is held while the callback runs, and an
    // allocator that unwinds the stack on every allocation (a heap profiler) takes that lock
    // too, from other threads, under a lock of its own.
    Scan.Spans.reserve(kSpansBeforeWalk);
    (void)dl_iterate_phdr(CollectReadOnlySpans, &Scan);  // the callback never stops the walk
    std::size_t Released = 0;
    if (Calls == TReleaseCalls::OneForAll && ReleaseInOneCall(Scan.Spans, Released))
        return Released;
    // Spans the one call released already are released again here, which changes nothing.
    for (const TSpan& S : Scan.Spans) {
        // A span refused (an address the kernel does not take) is simply kept.
        if (madvise(reinterpret_cast<void*>(S.Start), S.End - S.Start, MADV_DONTNEED) == 0)
            Released += S.End - S.Start;
    }
    return Released;
}

bool ReleaseReadOnlyFilePagesOnWorker(void (*Done)(std::size_t Released, void* Arg), void* Arg) {
    struct TJob {
        void (*Done)(std::size_t, void*);
        void* Arg;
    };
    auto* Job = new TJob{Done, Arg};
    const bool Taken = RunOnPooledWorker(
        [](void* P) {
            const std::unique_ptr<TJob> J(static_cast<TJob*>(P));
            const std::size_t Released = ReleaseReadOnlyFilePages();
            if (J->Done) J->Done(Released, J->Arg);
        },
        Job);
    if (!Taken) delete Job;
    return Taken;
}

void LimitHeldFreeMemory() {
#if defined(__GLIBC__)
    // Each call only tunes the allocator; a refusal leaves its default, which works as well.
    (void)mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    (void)mallopt(M_TRIM_THRESHOLD, kTrimAbove);
    (void)mallopt(M_TOP_PAD, kGrowthPad);
    // Four heaps per processor (kHeapsPerProcessor), half the library's own limit: with that,
    // each of a crawl's threads had a heap of its own, each holding the free memory of its
    // thread's largest page.
    const unsigned Heaps =
        ChooseHeapLimit(std::getenv("MALLOC_ARENA_MAX"), std::getenv("GLIBC_TUNABLES"),
                        std::thread::hardware_concurrency());
    if (Heaps > 0) (void)mallopt(M_ARENA_MAX, int(Heaps));
#endif
}

unsigned ChooseHeapLimit(const char* ArenaMaxVariable, const char* TunablesVariable,
                         unsigned Processors) {
    // The library has read the user's own limit already; setting one here would override it.
    if (ArenaMaxVariable != nullptr && *ArenaMaxVariable != '\0') return 0;
    if (TunablesVariable != nullptr &&
        std::strstr(TunablesVariable, "glibc.malloc.arena_max=") != nullptr)
        return 0;
    if (Processors == 0) return 0;  // unknown: the library's own choice
    return Processors * kHeapsPerProcessor;
}

void ReturnFreeMemoryToSystem() {
#if defined(__GLIBC__)
    // Without a worker the pages stay held until a later call: nothing is lost.
    if (!RunOnPooledWorker([](void*) { malloc_trim(0); }, nullptr)) return;
#endif
}

}  // namespace tw
