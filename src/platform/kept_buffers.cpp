// Large buffers whose memory is kept between uses.
#include "platform/kept_buffers.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace tw {

namespace {

// Each buffer starts with a header that tells how it was made; the bytes follow it.
struct alignas(16) KeptBufferHeader {
    std::size_t MappedBytes;  // the whole mapping, header included; 0: from the heap
    TKeptMappings* Pool;      // where a mapping goes when the buffer is freed
};

}  // namespace

void UnmapKeptMapping(void* Base, std::size_t Size) {
    // Refused only for an address that is not a mapping of this process: nothing to give back.
    (void)::munmap(Base, Size);
}

void TKeptMappings::TakeStaleLocked(Clock::time_point Now, std::vector<Mapping>& Stale) {
    for (std::size_t I = 0; I < Kept.size();) {
        if (Now - Kept[I].Kept <= KeepFor) {
            ++I;
            continue;
        }
        HeldBytes -= Kept[I].Size;
        Stale.push_back(Kept[I]);
        Kept[I] = Kept.back();
        Kept.pop_back();
    }
}

void TKeptMappings::ReleaseAll(const std::vector<Mapping>& Mappings) const {
    for (const Mapping& M : Mappings) Release(M.Base, M.Size);
}

void* TKeptMappings::Take(std::size_t Bytes, std::size_t& Size, Clock::time_point Now) {
    std::vector<Mapping> Stale;
    void* Base = nullptr;
    {
        std::lock_guard<std::mutex> G(Lock);
        Stale.reserve(Kept.size());
        TakeStaleLocked(Now, Stale);
        auto Best = Kept.end();
        for (auto It = Kept.begin(); It != Kept.end(); ++It)
            if (It->Size >= Bytes && (Best == Kept.end() || It->Size < Best->Size)) Best = It;
        if (Best != Kept.end()) {
            Base = Best->Base;
            Size = Best->Size;
            HeldBytes -= Size;
            *Best = Kept.back();
            Kept.pop_back();
        }
    }
    ReleaseAll(Stale);
    return Base;
}

void TKeptMappings::Give(void* Base, std::size_t Size, Clock::time_point Now) {
    if (!Base || Size == 0) return;
    std::vector<Mapping> Stale;
    bool Stored = false;
    try {
        std::lock_guard<std::mutex> G(Lock);
        Stale.reserve(Kept.size() + 1);
        TakeStaleLocked(Now, Stale);
        if (Size <= Limit / 4 && Size <= Limit - HeldBytes) {
            Kept.push_back({Base, Size, Now});
            HeldBytes += Size;
            Stored = true;
        }
    } catch (const std::bad_alloc&) {
        // No room to note it: the mapping goes back to the system below.
    }
    ReleaseAll(Stale);
    if (!Stored) Release(Base, Size);
}

void TKeptMappings::Drain() {
    std::vector<Mapping> All;
    {
        std::lock_guard<std::mutex> G(Lock);
        All.swap(Kept);
        HeldBytes = 0;
    }
    ReleaseAll(All);
}

std::size_t TKeptMappings::Held() const {
    std::lock_guard<std::mutex> G(Lock);
    return HeldBytes;
}

void KeptBufferFree::operator()(char* Bytes) const noexcept {
    if (!Bytes) return;
    auto* H = reinterpret_cast<KeptBufferHeader*>(Bytes) - 1;
    if (H->MappedBytes != 0)
        H->Pool->Give(H, H->MappedBytes);
    else
        delete[] reinterpret_cast<char*>(H);
}

KeptBuffer MakeKeptBuffer(std::size_t Bytes, TKeptMappings& Pool, TBufferFill Fill) {
    const std::size_t Whole = Bytes + sizeof(KeptBufferHeader);
    if (Whole < Bytes) throw std::bad_alloc();
    void* Base = nullptr;
    std::size_t Mapped = 0;
    if (!kKeptBuffersFromHeapOnly && Bytes >= kMappedBufferBytes) {
        // A mapping kept from an earlier buffer has its pages already.
        Base = Pool.Take(Whole, Mapped);
        if (!Base) {
            // A buffer written whole gets its pages in the same call rather than one fault each
            // (for the parsers' page buffers, crawls of the Python manual took 2.51 s of
            // processor time against 3.01 s, 0.56 s against 0.66 s, the same peak: medians of
            // 7 alternating runs).
            const int Flags =
                MAP_PRIVATE | MAP_ANONYMOUS | (Fill == TBufferFill::Whole ? MAP_POPULATE : 0);
            Base = ::mmap(nullptr, Whole, PROT_READ | PROT_WRITE, Flags, -1, 0);
            if (Base != MAP_FAILED)
                Mapped = Whole;
            else
                Base = nullptr;
        }
    }
    if (!Base) Base = new char[Whole];
    auto* H = ::new (Base) KeptBufferHeader{Mapped, &Pool};
    return KeptBuffer(reinterpret_cast<char*>(H + 1));
}

}  // namespace tw
