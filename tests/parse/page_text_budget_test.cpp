// The budget of large pages' text held by parser threads: who may take a share at once, the order
// of those who wait, giving up while waiting, and shares given back exactly once; page buffers
// of every size.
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

}  // namespace
}  // namespace tw
