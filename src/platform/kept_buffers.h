// Large buffers whose memory is kept between uses.
//
// Writing a page of memory that was written before costs about a tenth of a microsecond; the
// first write of a fresh page stops for the kernel (and on a virtual machine for the host as
// well), several microseconds each, and giving a mapping back makes every processor that runs
// one of the program's threads forget its addresses. A buffer made and freed for every page
// parsed or every body received costs more to make than to fill. Such buffers are made here:
// below kMappedBufferBytes from the heap; from there on mapped from the system, and a freed
// mapping is kept in a pool (TKeptMappings) for the next large buffer of any thread, up to the
// pool's limit and for a short while.
//
// The heap of the thread that made a large buffer would keep its memory after the buffer is
// freed (often by another thread), where the next large buffer, made on another thread, could
// not use it; a mapping goes back to the system once the pool has no room for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/checked_build.h"

namespace tw {

// Mappings of freed large buffers, kept for the next ones. A freed mapping is kept while the
// kept ones stay within the limit and it is no larger than a quarter of it; a buffer takes the
// smallest kept mapping that holds it. One not taken again within KeepFor goes back to the
// system at the next call, so that work whose large buffers are few does not hold their memory.
// Any thread.
class TKeptMappings {
public:
    using Clock = std::chrono::steady_clock;
    // Release gives a mapping back to the system.
    TKeptMappings(std::size_t LimitBytes, Clock::duration KeepFor,
                  void (*Release)(void* Base, std::size_t Size))
        : Limit(LimitBytes), KeepFor(KeepFor), Release(Release) {}
    TKeptMappings(const TKeptMappings&) = delete;
    TKeptMappings& operator=(const TKeptMappings&) = delete;

    // The smallest kept mapping of at least Bytes, no longer kept; null when none holds Bytes.
    // Its length goes to Size.
    void* Take(std::size_t Bytes, std::size_t& Size, Clock::time_point Now = Clock::now());
    // Keeps a freed mapping, or releases it when it does not fit.
    void Give(void* Base, std::size_t Size, Clock::time_point Now = Clock::now());
    // Releases every kept mapping.
    void Drain();
    // The bytes of the mappings kept now.
    std::size_t Held() const;

private:
    struct Mapping {
        void* Base;
        std::size_t Size;
        Clock::time_point Kept;
    };
    // Moves the mappings kept since before Now - KeepFor to Stale (the lock held).
    void TakeStaleLocked(Clock::time_point Now, std::vector<Mapping>& Stale);
    void ReleaseAll(const std::vector<Mapping>& Mappings) const;

    const std::size_t Limit;
    const Clock::duration KeepFor;
    void (*const Release)(void* Base, std::size_t Size);
    mutable std::mutex Lock;
    std::vector<Mapping> Kept;  // a handful at most: searched whole
    std::size_t HeldBytes = 0;
};

// Gives a mapping back to the system: the Release of a pool of buffers made by MakeKeptBuffer.
void UnmapKeptMapping(void* Base, std::size_t Size);

// Frees a buffer made by MakeKeptBuffer: a mapping goes to the pool it came from.
struct KeptBufferFree {
    void operator()(char* Bytes) const noexcept;
};
using KeptBuffer = std::unique_ptr<char[], KeptBufferFree>;

// Buffers of at least this many bytes are mapped.
inline constexpr std::size_t kMappedBufferBytes = std::size_t(128) * 1024;
// In builds that check memory accesses every buffer comes from the heap, whose bounds they see.
inline constexpr bool kKeptBuffersFromHeapOnly = kBuildChecksMemory;

// How a new mapping gets its pages: all in the call that maps it (for a buffer its caller
// writes whole at once), or each at its first write (for one that may stay mostly unused).
enum class TBufferFill { Whole, Partly };

// A buffer of Bytes bytes (their contents undefined). From kMappedBufferBytes on it is mapped:
// a mapping kept in Pool (it has its pages already) or a new one, which goes back to Pool when
// the buffer is freed. Below that, and in builds that check memory accesses (which see only
// the heap's bounds), it comes from the heap. Pool must outlive every buffer made from it.
KeptBuffer MakeKeptBuffer(std::size_t Bytes, TKeptMappings& Pool,
                          TBufferFill Fill = TBufferFill::Whole);

}  // namespace tw
