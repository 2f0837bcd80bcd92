// The budget of large pages' text held by parser threads at once.
#include "parse/page_text_budget.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

namespace tw {

namespace {

// Each buffer starts with a header that tells how it was made; the text follows it.
struct alignas(16) TextBufferHeader {
    std::size_t MappedBytes;  // the whole mapping, header included; 0: from the heap
    std::size_t Unused;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif

void Unmap(void* Base, std::size_t Size) {
    // Refused only for an address that is not a mapping of this process: nothing to give back.
    (void)::munmap(Base, Size);
}

TKeptMappings& KeptTextMappings() {
    // Never destroyed: a buffer freed after the program's static objects still finds it.
    static TKeptMappings* const Kept =
        new TKeptMappings(kKeptTextMappingBytes, kKeptTextMappingFor, Unmap);
    return *Kept;
}

}  // namespace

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

void ReleaseKeptTextBuffers() { KeptTextMappings().Drain(); }

void TextBufferFree::operator()(char* Text) const noexcept {
    if (!Text) return;
    auto* H = reinterpret_cast<TextBufferHeader*>(Text) - 1;
    if (H->MappedBytes != 0)
        KeptTextMappings().Give(H, H->MappedBytes);
    else
        delete[] reinterpret_cast<char*>(H);
}

TextBuffer MakeTextBuffer(std::size_t Bytes) {
    const std::size_t Whole = Bytes + sizeof(TextBufferHeader);
    if (Whole < Bytes) throw std::bad_alloc();
    void* Base = nullptr;
    std::size_t Mapped = 0;
    if (!kHeapOnly && Bytes >= kMappedTextBytes) {
        // Every byte of the buffer is written at once (the page read in or copied, then the
        // zeroed reserve), so its pages are made in the same call rather than one fault each.
        // Crawls of the Python manual: 2.51 s of processor time against 3.01 s, 0.56 s against
        // 0.66 s, the same peak (medians of 7 alternating runs).
        // A mapping kept from an earlier page has its pages already (see TKeptMappings).
        Base = KeptTextMappings().Take(Whole, Mapped);
        if (!Base) {
            Base = ::mmap(nullptr, Whole, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (Base != MAP_FAILED)
                Mapped = Whole;
            else
                Base = nullptr;
        }
    }
    if (!Base) Base = new char[Whole];
    auto* H = ::new (Base) TextBufferHeader{Mapped, 0};
    return TextBuffer(reinterpret_cast<char*>(H + 1));
}

TPageTextBudget::Grant& TPageTextBudget::Grant::operator=(Grant&& Other) noexcept {
    if (this != &Other) {
        Reset();
        Owner = std::exchange(Other.Owner, nullptr);
        Bytes = std::exchange(Other.Bytes, 0);
    }
    return *this;
}

void TPageTextBudget::Grant::Reset() noexcept {
    if (Owner) Owner->Give(Bytes);
    Owner = nullptr;
    Bytes = 0;
}

TPageTextBudget::Grant TPageTextBudget::Take(std::size_t Bytes,
                                             const std::function<bool()>& GiveUp) {
    std::unique_lock<std::mutex> G(Lock);
    const std::uint64_t Ticket = NextTicket++;
    Line.push_back(Ticket);
    const auto MayGo = [&] { return Line.front() == Ticket && FitsLocked(Bytes); };
    while (!MayGo()) {
        if (!GiveUp) {
            Changed.wait(G);
            continue;
        }
        if (Changed.wait_for(G, std::chrono::milliseconds(kWaitSliceMs), MayGo)) break;
        G.unlock();
        const bool Leave = GiveUp();
        G.lock();
        if (Leave && !MayGo()) {
            Line.erase(std::find(Line.begin(), Line.end(), Ticket));
            // The one behind may go now.
            Changed.notify_all();
            return {};
        }
    }
    Line.pop_front();
    HeldBytes += Bytes;
    // The next in line may fit as well.
    Changed.notify_all();
    return Grant(this, Bytes);
}

TPageTextBudget::Grant TPageTextBudget::TryTake(std::size_t Bytes) {
    std::lock_guard<std::mutex> G(Lock);
    if (!Line.empty() || !FitsLocked(Bytes)) return {};
    HeldBytes += Bytes;
    return Grant(this, Bytes);
}

void TPageTextBudget::Give(std::size_t Bytes) noexcept {
    {
        std::lock_guard<std::mutex> G(Lock);
        HeldBytes -= std::min(HeldBytes, Bytes);
    }
    Changed.notify_all();
}

std::size_t TPageTextBudget::Held() const {
    std::lock_guard<std::mutex> G(Lock);
    return HeldBytes;
}

std::size_t TPageTextBudget::Waiting() const {
    std::lock_guard<std::mutex> G(Lock);
    return Line.size();
}

TPageTextBudget& ParserTextBudget() {
    // Never destroyed: a parser that ends after the program's static objects gives its share back
    // to a live budget.
    static TPageTextBudget* const Budget = new TPageTextBudget(kParserTextBudget);
    return *Budget;
}

}  // namespace tw
