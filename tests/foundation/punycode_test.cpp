#include "foundation/punycode.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/textconv.h"
#include "foundation/utf8.h"
#include "support/test_support.h"

namespace {

using tw::PunycodeHost;

// Lower-case, NFC host names that IDNA accepts as they are, so that the outside encoder maps
// nothing and both must give the same ASCII form.
const std::vector<std::string> kWordList = {
    "bücher",
    "münchen",
    "例え",
    "テスト",
    "пример",
    "испытание",
    "δοκιμή",
    "테스트",
    "עברית",
    "ñandú",
    "straße",
    "中文",
    "ä-b",
    "ü.example",
    "bücher.example",
    "fußball",
    "日本語",
    "παράδειγμα",
    "mañana.com",
    "ĉiuj",
    "köln-bonn",
    "żółć",
    "3ü",
    "shop.test",
    "a.b",
    // A character outside the Basic Multilingual Plane (CJK extension B).
    "𠀀",
};

TEST(PunycodeTest, AgreesWithIdn2OnWordList) {
    if (!twtest::HaveProgram("idn2")) GTEST_FAIL() << "idn2 not installed (scripts/install-deps.sh installs it)";
    std::string Input;
    for (const std::string& W : kWordList) Input += W + "\n";
    const twtest::RunResult R = twtest::RunProgram({"env", "LC_ALL=C.UTF-8", "idn2"}, Input);
    ASSERT_EQ(R.exitCode, 0) << R.out;
    std::istringstream Lines(R.out);
    std::string Expected;
    for (const std::string& W : kWordList) {
        ASSERT_TRUE(std::getline(Lines, Expected)) << "idn2 gave no line for " << W;
        EXPECT_EQ(PunycodeHost(W), Expected) << W;
    }
}

TEST(PunycodeTest, HostCases) {
    struct Case {
        std::string host, expected;
    };
    const std::vector<Case> Cases = {
        // bücher.example in the Western European ANSI code page.
        {"b\xFC"
         "cher.example",
         "xn--bcher-kva.example"},
        {"Shop.Test", "Shop.Test"},
        {"a..b", "a..b"},
        {"", ""},
        {".", "."},
        {"b\xC3\xBC"
         "cher.example.",
         "xn--bcher-kva.example."},
        // Only non-ASCII characters: the digits start at once after the prefix.
        {"\xE4\xBE\x8B\xE3\x81\x88", "xn--r8jz45g"},
        // Basic characters keep their case (RFC 3492 sample L).
        {"3\xE5\xB9\xB4"
         "B\xE7\xB5\x84\xE9\x87\x91\xE5\x85\xAB\xE5\x85\x88\xE7\x94\x9F",
         "xn--3B-ww4c5e180e575a65lsy2b"},
        // Only the last label changes; the first keeps its capitals.
        {"WWW.b\xC3\xBC"
         "cher",
         "WWW.xn--bcher-kva"},
    };
    for (const Case& C : Cases) EXPECT_EQ(PunycodeHost(C.host), C.expected) << C.host;
}

TEST(PunycodeTest, EncodeLabelAndAdapt) {
    // RFC 3492 sample A (Arabic, Egyptian): no basic characters, no delimiter.
    const std::u16string Arabic =
        u"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644"
        u"\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F";
    EXPECT_EQ(tw::WideToUtf8(tw::PunycodeEncodeLabel(Arabic)), "egbpdaj6bu4bxfgehfvwxn");
    EXPECT_EQ(tw::PunycodeEncodeLabel(u"abc"), u"abc");
    EXPECT_EQ(tw::PunycodeEncodeLabel(u""), u"");
    EXPECT_EQ(tw::PunycodeAdapt(0, 1, true), 0);
    EXPECT_EQ(tw::PunycodeAdapt(70000, 1, true), 30);
    EXPECT_EQ(tw::PunycodeAdapt(1000, 2, false), 48);
    // 2000 basic characters and then U+10FFFF: the first step would pass 2^31 - 1, so the
    // label comes back unchanged and the host keeps it without a prefix.
    std::u16string Long(2000, u'a');
    Long += u"\U0010FFFF";
    EXPECT_EQ(tw::PunycodeEncodeLabel(Long), Long);
    const std::string LongUtf8 = tw::WideToUtf8(Long);
    EXPECT_EQ(PunycodeHost(LongUtf8 + ".x"), LongUtf8 + ".x");
}

}  // namespace
