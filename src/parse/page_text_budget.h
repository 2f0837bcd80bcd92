#pragma once
// The memory that parser threads spend on large pages at once.
//
// A page being parsed is held twice (the working copy and its lowered twin), so a few large
// pages parsed side by side make the program's memory peak. A parser about to read a large page
// takes a share of this budget first and gives it back once the page's text is freed; while the
// large pages of other parsers hold so much that its page would take the total over the limit,
// it waits, in the order of asking. A page alone always gets its share, so a page larger than
// the whole budget still runs (with no other large page beside it). Small pages never ask.
//
// Only parser threads ask: a caller on the main thread (or any thread that must not wait for
// another) reads its page without a share.
//
// The page's buffers themselves (TextBuffer) are mapped from the system when large: the heap of
// a parser thread would keep a large page's memory after the page, where the next large page,
// parsed on another thread, could not use it. A freed mapping is kept for the next large buffer
// of any thread, up to a few megabytes in all (TKeptMappings), and given back beyond that.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kept_buffers.h"

namespace tw {

// A page's text buffer (its contents undefined when made): mapped from the system from
// kMappedTextBytes on, from the heap below (and in builds that check memory accesses, which see
// only the heap's bounds). A mapped buffer has all its pages at once: callers write it whole.
// A freed mapping is kept for the next large page buffer of any thread (platform/kept_buffers).
using TextBuffer = KeptBuffer;
TextBuffer MakeTextBuffer(std::size_t Bytes);
inline constexpr std::size_t kMappedTextBytes = kMappedBufferBytes;

// What the process's large page buffers keep mapped between pages at most, and for how long:
// about the buffers of the parsers that run at once on a machine of eight processors. Crawls
// with many large pages (the Python manual, a C++ library's reference) took 8-12% less time
// with 2 MB kept for 10 ms than with none, at the same peak within a megabyte; 8 MB was no
// faster, and keeping them for 250 ms raised the PostgreSQL manual's peak (few large pages)
// without making it faster.
inline constexpr std::size_t kKeptTextMappingBytes = std::size_t(2) * 1024 * 1024;
inline constexpr std::chrono::milliseconds kKeptTextMappingFor{10};

// Gives the kept mappings of freed page buffers back to the system (after a run, when no page
// is parsed for a while).
void ReleaseKeptTextBuffers();

class TPageTextBudget {
public:
    // A share held; gives its bytes back when destroyed or reset.
    class Grant {
    public:
        Grant() = default;
        Grant(Grant&& Other) noexcept : Owner(Other.Owner), Bytes(Other.Bytes) {
            Other.Owner = nullptr;
            Other.Bytes = 0;
        }
        Grant& operator=(Grant&& Other) noexcept;
        Grant(const Grant&) = delete;
        Grant& operator=(const Grant&) = delete;
        ~Grant() { Reset(); }
        void Reset() noexcept;
        std::size_t Size() const { return Bytes; }
        explicit operator bool() const { return Owner != nullptr; }

    private:
        friend class TPageTextBudget;
        Grant(TPageTextBudget* O, std::size_t B) : Owner(O), Bytes(B) {}
        TPageTextBudget* Owner = nullptr;
        std::size_t Bytes = 0;
    };

    explicit TPageTextBudget(std::size_t LimitBytes) : Limit(LimitBytes) {}
    TPageTextBudget(const TPageTextBudget&) = delete;
    TPageTextBudget& operator=(const TPageTextBudget&) = delete;

    // Waits until Bytes fit (or nothing else is held) and no earlier caller still waits. GiveUp,
    // when given, is asked every WaitSlice: true ends the wait with an empty grant (the caller
    // goes on without a share, as a parser being stopped does).
    Grant Take(std::size_t Bytes, const std::function<bool()>& GiveUp = {});
    // The same without waiting: an empty grant when the caller would have to wait.
    Grant TryTake(std::size_t Bytes);

    std::size_t Held() const;
    std::size_t Waiting() const;
    std::size_t LimitBytes() const { return Limit; }

    static constexpr int kWaitSliceMs = 100;

private:
    bool FitsLocked(std::size_t Bytes) const {
        return HeldBytes == 0 || Bytes <= Limit - std::min(Limit, HeldBytes);
    }
    void Give(std::size_t Bytes) noexcept;

    const std::size_t Limit;
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::size_t HeldBytes = 0;
    // The tickets of the callers in line, in their order: the first goes next.
    std::deque<std::uint64_t> Line;
    std::uint64_t NextTicket = 0;
};

// Pages of at least this many bytes of text take a share before they are read.
inline constexpr std::size_t kLargePageText = std::size_t(256) * 1024;
// The budget of the parser threads: the large pages' text (both copies) held at once.
inline constexpr std::size_t kParserTextBudget = std::size_t(8) * 1024 * 1024;

// The process's budget for parser threads.
TPageTextBudget& ParserTextBudget();

}  // namespace tw
