// The budget of large pages' text held by parser threads: who may take a share at once, the order
// of those who wait, giving up while waiting, and shares given back exactly once. The mappings of
// freed large buffers kept for reuse: which one a buffer gets, which are kept, and that every
// mapping not kept goes back exactly once.
#include "parse/page_text_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tw {
namespace {

TEST(PageTextBudget, ShareIsGrantedWhenItFitsOrNothingElseIsHeld) {
    struct Case {
        const char* Name;
        std::vector<std::size_t> Held;
        std::size_t Ask;
        bool Granted;
    };
    const Case Cases[] = {
        {"nothing held, small", {}, 10, true},
        {"nothing held, larger than the whole budget", {}, 250, true},
        {"fits exactly", {60}, 40, true},
        {"one byte over", {60}, 41, false},
        {"two shares, the rest fits", {30, 30}, 40, true},
        {"two shares, the rest does not fit", {30, 50}, 21, false},
        {"an oversized share held", {150}, 1, false},
        {"nothing asked", {100}, 0, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPageTextBudget B(100);
        std::vector<TPageTextBudget::Grant> Shares;
        for (std::size_t H : C.Held) {
            Shares.push_back(B.TryTake(H));
            ASSERT_TRUE(Shares.back());
        }
        TPageTextBudget::Grant G = B.TryTake(C.Ask);
        EXPECT_EQ(bool(G), C.Granted);
        std::size_t Sum = 0;
        for (std::size_t H : C.Held) Sum += H;
        EXPECT_EQ(B.Held(), Sum + (C.Granted ? C.Ask : 0));
        G.Reset();
        Shares.clear();
        EXPECT_EQ(B.Held(), 0u);
    }
}

TEST(PageTextBudget, MovedShareIsGivenBackOnce) {
    TPageTextBudget B(100);
    TPageTextBudget::Grant A = B.TryTake(70);
    TPageTextBudget::Grant C = B.TryTake(20);
    ASSERT_TRUE(A && C);
    TPageTextBudget::Grant Moved(std::move(A));
    EXPECT_FALSE(A);
    A.Reset();  // an emptied share gives nothing back
    EXPECT_EQ(B.Held(), 90u);
    C = std::move(Moved);  // C's own 20 go back, the 70 move on
    EXPECT_EQ(B.Held(), 70u);
    C.Reset();
    C.Reset();
    EXPECT_EQ(B.Held(), 0u);
}

TEST(PageTextBudget, ConcurrentWaiterGoesInWhenAShareComesBack) {
    TPageTextBudget B(100);
    TPageTextBudget::Grant First = B.TryTake(60);
    ASSERT_TRUE(First);
    std::optional<TPageTextBudget::Grant> Got;
    std::thread T([&] { Got.emplace(B.Take(80)); });
    ASSERT_TRUE(twtest::PumpUntil([&] { return B.Waiting() == 1; }, 10000));
    // Someone waits: a later small share that would fit waits its turn as well, so a large page
    // is never passed over for ever.
    EXPECT_FALSE(B.TryTake(10));
    First.Reset();
    T.join();
    ASSERT_TRUE(Got && *Got);
    EXPECT_EQ(Got->Size(), 80u);
    EXPECT_EQ(B.Held(), 80u);
    EXPECT_EQ(B.Waiting(), 0u);
    Got.reset();
    EXPECT_EQ(B.Held(), 0u);
}

TEST(PageTextBudget, ConcurrentWaitersGoInTheOrderTheyAsked) {
    TPageTextBudget B(100);
    TPageTextBudget::Grant Blocker = B.TryTake(100);
    std::vector<int> Order;
    std::mutex OrderLock;
    std::vector<std::thread> Threads;
    for (int I = 0; I < 4; ++I) {
        const std::size_t Before = B.Waiting();
        Threads.emplace_back([&, I] {
            TPageTextBudget::Grant G = B.Take(60);
            std::lock_guard<std::mutex> L(OrderLock);
            Order.push_back(I);
        });
        ASSERT_TRUE(twtest::PumpUntil([&] { return B.Waiting() == Before + 1; }, 10000));
    }
    Blocker.Reset();
    for (std::thread& T : Threads) T.join();
    EXPECT_EQ(Order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(B.Held(), 0u);
}

TEST(PageTextBudget, ConcurrentWaiterThatGivesUpLeavesTheLine) {
    TPageTextBudget B(100);
    TPageTextBudget::Grant Blocker = B.TryTake(100);
    std::atomic<bool> Stop{false};
    std::optional<TPageTextBudget::Grant> Got;
    std::thread T([&] { Got.emplace(B.Take(50, [&] { return Stop.load(); })); });
    ASSERT_TRUE(twtest::PumpUntil([&] { return B.Waiting() == 1; }, 10000));
    Stop = true;
    T.join();
    ASSERT_TRUE(Got);
    EXPECT_FALSE(*Got);
    EXPECT_EQ(B.Waiting(), 0u);
    EXPECT_EQ(B.Held(), 100u);
    Blocker.Reset();
    EXPECT_TRUE(B.TryTake(100));
}

// Page buffers of every size hold their whole length, each apart from the others, and are
// freed by their own kind of release (heap or system mapping) without touching their neighbours.
TEST(PageTextBuffer, EveryByteOfEverySizeIsItsOwn) {
    const std::size_t Sizes[] = {1,
                                 16,
                                 kMappedTextBytes - 1,
                                 kMappedTextBytes,
                                 kMappedTextBytes + 1,
                                 std::size_t(3) * 1024 * 1024 + 7};
    std::vector<TextBuffer> Held;
    for (std::size_t Size : Sizes) {
        SCOPED_TRACE(Size);
        TextBuffer B = MakeTextBuffer(Size);
        ASSERT_TRUE(B);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(B.get()) % 16, 0u);
        std::memset(B.get(), int(Size & 0x7F), Size);
        Held.push_back(std::move(B));
    }
    for (std::size_t I = 0; I < Held.size(); ++I) {
        const std::size_t Size = Sizes[I];
        const char Fill = char(Size & 0x7F);
        EXPECT_EQ(Held[I][0], Fill);
        EXPECT_EQ(Held[I][Size - 1], Fill);
        EXPECT_EQ(Held[I][Size / 2], Fill);
    }
    Held.clear();
    TextBuffer Empty;
    Empty.reset();  // a null buffer is released without harm
}

// The kept mappings' release goes here: addresses stand for mappings and are never touched.
std::vector<std::pair<std::uintptr_t, std::size_t>> gReleased;
void RecordRelease(void* Base, std::size_t Size) {
    gReleased.emplace_back(reinterpret_cast<std::uintptr_t>(Base), Size);
}
void* At(std::uintptr_t Address) { return reinterpret_cast<void*>(Address); }

TEST(KeptMappings, ABufferTakesTheSmallestKeptMappingThatHoldsIt) {
    using Clock = TKeptMappings::Clock;
    struct Case {
        const char* Name;
        std::vector<std::size_t> Given;  // kept at 0x1000, 0x2000, ... in this order
        std::size_t Ask;
        std::uintptr_t Got;  // 0: none
    };
    const Case Cases[] = {
        {"nothing kept", {}, 100, 0},
        {"the same size", {100}, 100, 0x1000},
        {"a larger one", {100}, 60, 0x1000},
        {"none large enough", {100, 90}, 101, 0},
        {"the smallest that holds it", {300, 200, 150, 120}, 140, 0x3000},
        {"an exact fit among larger ones", {300, 150, 200}, 150, 0x2000},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        gReleased.clear();
        const auto T0 = Clock::now();
        TKeptMappings K(4000, std::chrono::seconds(1), RecordRelease);
        std::size_t Total = 0;
        for (std::size_t I = 0; I < C.Given.size(); ++I) {
            K.Give(At(0x1000 * (I + 1)), C.Given[I], T0);
            Total += C.Given[I];
        }
        EXPECT_TRUE(gReleased.empty());
        std::size_t Size = 0;
        void* Got = K.Take(C.Ask, Size, T0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Got), C.Got);
        if (Got) {
            EXPECT_GE(Size, C.Ask);
            EXPECT_EQ(K.Held(), Total - Size);
        } else {
            EXPECT_EQ(K.Held(), Total);
        }
        // What is left goes back once each, and a second drain finds nothing.
        K.Drain();
        EXPECT_EQ(gReleased.size(), C.Given.size() - (Got ? 1 : 0));
        K.Drain();
        EXPECT_EQ(gReleased.size(), C.Given.size() - (Got ? 1 : 0));
        EXPECT_EQ(K.Held(), 0u);
    }
}

TEST(KeptMappings, MappingsBeyondTheLimitOrItsQuarterGoBackAtOnce) {
    using Clock = TKeptMappings::Clock;
    const auto T0 = Clock::now();
    gReleased.clear();
    TKeptMappings K(1000, std::chrono::seconds(1), RecordRelease);
    K.Give(At(0x1000), 251, T0);  // more than a quarter of the limit
    ASSERT_EQ(gReleased.size(), 1u);
    EXPECT_EQ(gReleased[0], std::make_pair(std::uintptr_t(0x1000), std::size_t(251)));
    for (std::uintptr_t I = 1; I <= 4; ++I) K.Give(At(0x1000 * (I + 1)), 250, T0);
    EXPECT_EQ(K.Held(), 1000u);
    EXPECT_EQ(gReleased.size(), 1u);
    K.Give(At(0x9000), 1, T0);  // the limit is reached
    ASSERT_EQ(gReleased.size(), 2u);
    EXPECT_EQ(gReleased[1].first, std::uintptr_t(0x9000));
    K.Give(nullptr, 10, T0);  // nothing to keep or release
    K.Give(At(0xA000), 0, T0);
    EXPECT_EQ(gReleased.size(), 2u);
    K.Drain();
    EXPECT_EQ(gReleased.size(), 6u);
}

TEST(KeptMappings, AMappingNotTakenAgainInTimeGoesBackAtTheNextCall) {
    using Clock = TKeptMappings::Clock;
    const auto T0 = Clock::now();
    const auto For = std::chrono::milliseconds(50);
    gReleased.clear();
    TKeptMappings K(1000, For, RecordRelease);
    K.Give(At(0x1000), 100, T0);
    K.Give(At(0x2000), 100, T0 + For);
    std::size_t Size = 0;
    // Just in time: the older one is still there and taken.
    EXPECT_EQ(K.Take(100, Size, T0 + For), At(0x1000));
    K.Give(At(0x1000), 100, T0 + For);
    // Later: both have waited too long; they go back, and the buffer gets none.
    EXPECT_EQ(K.Take(10, Size, T0 + 3 * For), nullptr);
    EXPECT_EQ(gReleased.size(), 2u);
    EXPECT_EQ(K.Held(), 0u);
    // A release that comes with a call that keeps another mapping.
    K.Give(At(0x3000), 100, T0 + 3 * For);
    K.Give(At(0x4000), 100, T0 + 5 * For);
    ASSERT_EQ(gReleased.size(), 3u);
    EXPECT_EQ(gReleased[2].first, std::uintptr_t(0x3000));
    EXPECT_EQ(K.Held(), 100u);
}

}  // namespace
}  // namespace tw
