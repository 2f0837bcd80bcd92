// Large buffers kept between uses: which kept mapping a buffer gets, which freed mappings are
// kept, that every mapping not kept goes back exactly once, and that a buffer freed on any
// thread goes back to the pool it was made from.
#include "platform/kept_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace tw {
namespace {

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

// Buffers are made from two pools on one thread and freed on another, as received bodies are
// made on the main thread and freed by the store's writers: each mapping goes back to its own
// pool, and the next large buffer of either pool takes one kept there.
TEST(KeptBuffers, ConcurrentFreesOnAnotherThreadGiveEachMappingToItsOwnPool) {
    TKeptMappings A(std::size_t(4) << 20, std::chrono::seconds(60), UnmapKeptMapping);
    TKeptMappings B(std::size_t(4) << 20, std::chrono::seconds(60), UnmapKeptMapping);
    const std::size_t Large = kMappedBufferBytes + 4096, Small = 100;
    struct Made {
        KeptBuffer Buffer;
        std::size_t Size;
        char Fill;
    };
    std::vector<Made> Buffers;
    const struct {
        TKeptMappings* Pool;
        std::size_t Size;
        TBufferFill Fill;
    } Asked[] = {{&A, Large, TBufferFill::Whole},
                 {&B, Large, TBufferFill::Partly},
                 {&A, Large * 2, TBufferFill::Partly},
                 {&B, Small, TBufferFill::Whole},
                 {&A, Small, TBufferFill::Partly}};
    for (const auto& Ask : Asked) {
        KeptBuffer Buffer = MakeKeptBuffer(Ask.Size, *Ask.Pool, Ask.Fill);
        ASSERT_TRUE(Buffer);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Buffer.get()) % 16, 0u);
        const char Fill = char(Buffers.size() + 1);
        std::memset(Buffer.get(), Fill, Ask.Size);
        Buffers.push_back({std::move(Buffer), Ask.Size, Fill});
    }
    for (const Made& M : Buffers) {
        EXPECT_EQ(M.Buffer[0], M.Fill);
        EXPECT_EQ(M.Buffer[M.Size - 1], M.Fill);
    }
    std::thread Freer([&Buffers] { Buffers.clear(); });
    Freer.join();
    if (kKeptBuffersFromHeapOnly) {
        // Every buffer came from the heap: nothing is kept.
        EXPECT_EQ(A.Held(), 0u);
        EXPECT_EQ(B.Held(), 0u);
        return;
    }
    // Small buffers come from the heap; a mapping holds its buffer and a 16-byte header.
    EXPECT_EQ(A.Held(), (Large + 16) + (Large * 2 + 16));
    EXPECT_EQ(B.Held(), Large + 16);
    // The next large buffer of B takes B's mapping, and A keeps its own.
    KeptBuffer Again = MakeKeptBuffer(Large, B);
    std::memset(Again.get(), 7, Large);
    EXPECT_EQ(B.Held(), 0u);
    EXPECT_EQ(A.Held(), (Large + 16) + (Large * 2 + 16));
    // A buffer larger than any kept mapping gets a new one.
    KeptBuffer Larger = MakeKeptBuffer(Large * 3, A);
    EXPECT_EQ(A.Held(), (Large + 16) + (Large * 2 + 16));
    Again.reset();
    Larger.reset();
    EXPECT_EQ(B.Held(), Large + 16);
    A.Drain();
    B.Drain();
    EXPECT_EQ(A.Held(), 0u);
    EXPECT_EQ(B.Held(), 0u);
}

}  // namespace
}  // namespace tw
