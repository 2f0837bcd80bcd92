// The budget of large pages' text held by parser threads at once.
#include "parse/page_text_budget.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

namespace tw {

namespace {

TKeptMappings& KeptTextMappings() {
    // Never destroyed: a buffer freed after the program's static objects still finds it.
    static TKeptMappings* const Kept =
        new TKeptMappings(kKeptTextMappingBytes, kKeptTextMappingFor, UnmapKeptMapping);
    return *Kept;
}

}  // namespace

void ReleaseKeptTextBuffers() { KeptTextMappings().Drain(); }

TextBuffer MakeTextBuffer(std::size_t Bytes) {
    // Every byte of the buffer is written at once (the page read in or copied, then the zeroed
    // reserve), so a new mapping gets its pages in the same call.
    return MakeKeptBuffer(Bytes, KeptTextMappings(), TBufferFill::Whole);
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
