/*
 * Checks that turning a number into an enumerator gives a value only for permitted numbers and
 * nullopt for the rest. Two forms are covered: a first and last enumerator bounding a range, and a
 * braced list of permitted enumerators. Tables of 64-bit numbers run through small constexpr
 * wrappers, while the last test calls the function directly, since the wrappers would widen its
 * unsigned arguments first.
 */
#include "foundation/enum_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace tw {
namespace {

enum class TWide : std::int32_t { A = -2, B = -1, C = 0, D = 1 };
enum class TByte : std::uint8_t { A = 0, B = 1, C = 255 };
// The gaps at 1, 2 and 4 to 6 lie between the ends, so a bounds check alone would wrongly accept
// them.
enum class TGapped : std::int32_t { A = -1, B = 0, C = 3, D = 7 };

constexpr std::optional<TWide> Wide(std::int64_t N) { return EnumFromNumber(N, TWide::A, TWide::D); }
constexpr std::optional<TByte> Byte(std::int64_t N) { return EnumFromNumber(N, TByte::A, TByte::C); }
constexpr std::optional<TGapped> Gapped(std::int64_t N) {
    return EnumFromNumber(N, {TGapped::A, TGapped::B, TGapped::C, TGapped::D});
}

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// Numbers whose low bits, cut to the enumeration's type, would name an enumerator.
constexpr std::int64_t kWrapsToOne = (std::int64_t(1) << 32) + 1;
constexpr std::int64_t kWrapsToMinusOne = (std::int64_t(1) << 32) - 1;

TEST(EnumFromNumber, RangeNamesItsNumbersOnly) {
    const struct {
        std::int64_t N;
        std::optional<TWide> Expected;
    } cases[] = {
        {-2, TWide::A},           {-1, TWide::B},           {0, TWide::C},
        {1, TWide::D},            {-3, std::nullopt},       {2, std::nullopt},
        {kInt32Min, std::nullopt}, {kInt32Max, std::nullopt}, {kInt64Min, std::nullopt},
        {kInt64Max, std::nullopt}, {kWrapsToOne, std::nullopt}, {kWrapsToMinusOne, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Wide(c.N), c.Expected) << c.N;
}

// Cut to eight bits, 256 becomes 0, 257 and -255 become 1, and -1 becomes 255, so narrowing before
// the comparison would accept them all. 2 passes although no enumerator has it: the range form
// checks only the ends.
TEST(EnumFromNumber, SmallTypeRefusesNumbersItCannotHold) {
    const struct {
        std::int64_t N;
        bool InRange;
    } cases[] = {
        {0, true},          {1, true},          {2, true},          {255, true},
        {-1, false},        {256, false},       {257, false},       {-255, false},
        {kInt32Min, false}, {kInt32Max, false}, {kWrapsToOne, false},
    };
    for (const auto& c : cases) {
        const std::optional<TByte> Got = Byte(c.N);
        // Must stop the test on a mismatch, before the value is compared.
        ASSERT_EQ(Got.has_value(), c.InRange) << c.N;
        if (Got) EXPECT_EQ(std::int64_t(*Got), c.N);
    }
}

TEST(EnumFromNumber, ListNamesItsNumbersOnly) {
    const struct {
        std::int64_t N;
        std::optional<TGapped> Expected;
    } cases[] = {
        {-1, TGapped::A},         {0, TGapped::B},          {3, TGapped::C},
        {7, TGapped::D},          {-2, std::nullopt},       {1, std::nullopt},
        {2, std::nullopt},        {4, std::nullopt},        {6, std::nullopt},
        {8, std::nullopt},        {kInt32Min, std::nullopt}, {kInt32Max, std::nullopt},
        {kWrapsToMinusOne, std::nullopt}, {kInt64Min, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Gapped(c.N), c.Expected) << c.N;
}

TEST(EnumFromNumber, UnsignedNumbersAreComparedAsTheyAre) {
    // 0xFFFFFFFF is not -1, however a 32-bit type would read its bits.
    EXPECT_EQ(EnumFromNumber(std::uint32_t(0xFFFFFFFFu), TWide::A, TWide::D), std::nullopt);
    EXPECT_EQ(EnumFromNumber(std::uint32_t(0xFFFFFFFFu), {TGapped::A, TGapped::B}), std::nullopt);
    // Were -2 converted to unsigned for the comparison, it would become 2^64 - 2 and 1 would fall
    // below the lower bound.
    EXPECT_EQ(EnumFromNumber(std::uint64_t(1), TWide::A, TWide::D), TWide::D);
    EXPECT_EQ(EnumFromNumber(std::uint16_t(7), {TGapped::A, TGapped::D}), TGapped::D);
    // Evaluated while compiling, so both forms must stay usable in constant expressions.
    static_assert(Gapped(3) == TGapped::C && !Wide(5));
}

}  // namespace
}  // namespace tw
