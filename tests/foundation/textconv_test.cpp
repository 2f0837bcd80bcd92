// Text conversions: the stored single-value forms, header values, number texts, and the code
// page conversions compared with the iconv program on generated texts.
#include "foundation/textconv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "support/test_support.h"

extern char** environ;

namespace {

using namespace tw;

std::string Z(const char* S, std::size_t N) { return std::string(S, N); }

// ---- Stored forms
// ----------------------------------------------------------------------------------

TEST(TextConvStoredForms, LineBreaks) {
    EXPECT_EQ(EncodeLineBreaks("a\r\nb"), Z("a\x02\x01"
                                            "b",
                                            4));
    EXPECT_EQ(DecodeLineBreaks(Z("a\x02\x01"
                                 "b",
                                 4)),
              "a\r\nb");
    EXPECT_EQ(EncodeLineBreaks("x\ny\rz"), "x\x01y\x02z");
    struct Case {
        std::string in;
        bool spaces;
        std::string out;
    } cases[] = {
        {"x[1]y", false, "x\r\ny"},
        {"x[1", false, "x[1"},
        {"x[2]y", false, "x[2]y"},
        {"a b", true, "a\r\nb"},
        {"a b", false, "a b"},
        {"a  b", true, "a\r\nb"},
        {"a   b", true, "a\r\n\r\nb"},
        {"\x0F!x", false, "\nx"},
        {"\x0F\"x", false, "\rx"},
        {"\x0F!\"x", false, "\rx"},  // "!" then a quote: both removed, the byte ends as CR
        {"\x0Fx", false, "\x0Fx"},
        {"a\x0F", false, "a\x0F"},
        {"a\x0F!", false, "a\n"},
        {"\x01\x02", false, "\n\r"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeLineBreaks(c.in, c.spaces), c.out) << c.in;
    }
    // Every text without the bytes 1, 2, 15, "[1]" comes back unchanged.
    const std::string multi = "line one\r\nline two\n\rthree\r";
    EXPECT_EQ(DecodeLineBreaks(EncodeLineBreaks(multi)), multi);
    EXPECT_EQ(EncodeLineBreaks(multi).find_first_of("\r\n"), std::string::npos);
}

TEST(TextConvStoredForms, BoolsAndInts) {
    EXPECT_EQ(BoolsToXO({true, false, true}), "xox");
    EXPECT_EQ(BoolsToXO(std::vector<bool>{}), "");
    bool a = false, b = true, c = true;
    XOToBools("x", {&a, &b, &c});
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_FALSE(c);
    XOToBools("oXx", {&a, &b, &c});
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);  // only a lower-case x is true
    EXPECT_TRUE(c);

    EXPECT_EQ(IntsToCommaText({1, -2, 30}), "1,-2,30");
    EXPECT_EQ(IntsToCommaText({}), "");
    EXPECT_EQ(IntsToCommaText({-2147483647 - 1}), "-2147483648");
    std::int32_t v[4] = {9, 9, 9, 9};
    CommaTextToInts("5,,x", v);
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 0);
    std::int32_t w[2] = {9, 9};
    CommaTextToInts("1,2,3", w);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 2);
    CommaTextToInts("-7, 8", w);
    EXPECT_EQ(w[0], -7);
    EXPECT_EQ(w[1], 8);
    CommaTextToInts("99999999999,1x", w);  // too large, not a number
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 0);
    std::int32_t s0 = 1, s1 = 1, s2 = 1, s3 = 1;
    CommaTextToIntPtrs("1024,3096,20480,-1024", {&s0, &s1, &s2, &s3});
    EXPECT_EQ(s0, 1024);
    EXPECT_EQ(s1, 3096);
    EXPECT_EQ(s2, 20480);
    EXPECT_EQ(s3, -1024);
    CommaTextToIntPtrs("", {&s0, &s1});
    EXPECT_EQ(s0, 0);
    EXPECT_EQ(s1, 0);
}

TEST(TextConvStoredForms, DoubleBytes) {
    EXPECT_EQ(DoubleToByteText(1.0), "0:0:0:0:0:0:240:63:");
    EXPECT_EQ(ByteTextToDouble("0:0:0:0:0:0:240:63:"), 1.0);
    const double values[] = {0.0, -0.0, 45123.5678, -1e300, 5e-324, INFINITY};
    for (double d : values) {
        const double back = ByteTextToDouble(DoubleToByteText(d));
        EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << d;
    }
    EXPECT_TRUE(std::isnan(ByteTextToDouble(DoubleToByteText(NAN))));
    // Missing bytes are 0, bad parts give 0, extra parts are ignored.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ByteTextToDouble("0:0:0:0:0:0:240")),
              0x00F0000000000000ULL);  // top byte missing
    EXPECT_EQ(ByteTextToDouble("0:0:0:0:0:0:240:63:1:2:3"), 1.0);
    EXPECT_EQ(ByteTextToDouble("0:x:0:0:0:0:240:63"), 1.0);
    EXPECT_EQ(ByteTextToDouble(""), 0.0);
}

TEST(TextConvSmall, HexAndTexts) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('F'), -1);
    EXPECT_EQ(HexDigitValue('g'), -1);
    EXPECT_EQ(HexPairToByte("4a"), 0x4A);
    EXPECT_EQ(HexPairToByte("4A"), 0x4A);
    EXPECT_EQ(HexPairToByte("FFx"), 0xFF);
    EXPECT_EQ(HexPairToByte("4"), 0);
    EXPECT_EQ(HexPairToByte("4g"), 0);
    EXPECT_EQ(HexToIntDef("1A", -5), 26);
    EXPECT_EQ(HexToIntDef("", -5), -5);
    EXPECT_EQ(HexToIntDef("123456789", -5), 0x12345678);
    EXPECT_EQ(HexToIntDef("FFFFFFFF", 0), -1);
    EXPECT_EQ(HexToIntDef("1x34", 0), 0x34);  // the bad pair reads as 0
    EXPECT_EQ(HexToIntDef("zz", 7), 0);

    std::string q = "  \"'quoted'\"\t";
    TrimQuotes(q);
    EXPECT_EQ(q, "quoted");
    q = "\"\"\"";
    TrimQuotes(q);
    EXPECT_EQ(q, "");
    q = "a\"b";
    TrimQuotes(q);
    EXPECT_EQ(q, "a\"b");

    EXPECT_EQ(BoolToText(true), "True");
    EXPECT_EQ(BoolToText(false), "False");
    EXPECT_EQ(FirstLine("ab\r\ncd"), "ab");
    EXPECT_EQ(FirstLine("ab\ncd"), "ab");
    EXPECT_EQ(FirstLine("abcd"), "abcd");
    EXPECT_EQ(FirstLine("\rx"), "");
    EXPECT_EQ(TrimTrailingZeros("10.0"), "10");
    EXPECT_EQ(TrimTrailingZeros("100"), "100");
    EXPECT_EQ(TrimTrailingZeros("1.500"), "1.5");
    EXPECT_EQ(TrimTrailingZeros("2.000"), "2");
    EXPECT_EQ(TrimTrailingZeros("0.05"), "0.05");
    EXPECT_EQ(PadLeft("7", '0', 3), "007");
    EXPECT_EQ(PadLeft("1234", '0', 3), "1234");
    EXPECT_EQ(PadLeft("", ' ', 2), "  ");
    EXPECT_EQ(PadLeft("ab", '0', -1), "ab");
}

TEST(TextConvSmall, ThousandSeparators) {
    const char saved = ThousandSeparator();
    SetThousandSeparator(',');
    EXPECT_EQ(IntToStrSep(999), "999");
    EXPECT_EQ(IntToStrSep(-123), "-123");
    EXPECT_EQ(IntToStrSep(1234567), "1,234,567");
    EXPECT_EQ(IntToStrSep(-123456), "-123,456");
    EXPECT_EQ(IntToStrSep(-1234), "-1,234");
    EXPECT_EQ(IntToStrSep(1000), "1,000");
    EXPECT_EQ(IntToStrSep(-2147483647 - 1), "-2,147,483,648");
    EXPECT_EQ(Int64ToStrSep(9223372036854775807LL), "9,223,372,036,854,775,807");
    EXPECT_EQ(InsertThousandSeparators("12"), "12");
    EXPECT_EQ(InsertThousandSeparators("abcd"), "a,bcd");
    SetThousandSeparator('.');
    EXPECT_EQ(IntToStrSep(1234567), "1.234.567");
    SetThousandSeparator('\t');  // a control character becomes a blank
    EXPECT_EQ(IntToStrSep(1234567), "1 234 567");
    SetThousandSeparator(saved);
}

// ---- Header values
// ---------------------------------------------------------------------------------

TEST(TextConvHeader, GetHeaderValue) {
    const std::string h =
        "HTTP/1.1 200 OK\r\n"
        "X-Content-Type: bogus\r\n"
        "Content-Type:  text/html; charset=utf-8 \r\n"
        "Set-Cookie: a=1\r\n"
        "set-cookie: b=2\r\n"
        "SET-COOKIE:\r\n"
        "Location: /x";
    EXPECT_EQ(GetHeaderValue(h, "content-type:"), "text/html; charset=utf-8");
    EXPECT_EQ(GetHeaderValue(h, "location:"), "/x");
    EXPECT_EQ(GetHeaderValue(h, "server:"), "");
    EXPECT_EQ(GetHeaderValue(h, ""), "");
    EXPECT_EQ(GetHeaderValue("", "a:"), "");
    std::string value = "old";
    EXPECT_FALSE(GetHeaderValue(h, "server:", value));
    EXPECT_EQ(value, "");

    // Walking every line of one name.
    std::vector<std::string> cookies;
    std::ptrdiff_t pos = 0;
    while (GetHeaderValueAt(h, "set-cookie:", pos, value)) cookies.push_back(value);
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2", ""}));

    // Pos moves past the name: from the start to the first character after it.
    pos = 0;
    EXPECT_EQ(GetHeaderValueAt("ab: 1\r\nab: 2", "ab:", pos), "1");
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(GetHeaderValueAt("ab: 1\r\nab: 2", "ab:", pos), "2");
    EXPECT_EQ(pos, 4 + 3 + 5);
    // Pos at or past the end stops.
    pos = 13;
    EXPECT_FALSE(GetHeaderValueAt("ab: 1\r\nab: 2", "ab:", pos, value));
    EXPECT_EQ(pos, 13);

    // A name hit preceded by "-" is skipped once; the second hit is taken as it is.
    EXPECT_EQ(GetHeaderValue("x-a: 1\r\nx-a: 2", "a:"), "2");
    EXPECT_EQ(GetHeaderValue("x-a: 1\r\nno", "a:"), "");
    // The name is found anywhere, not only at a line start.
    EXPECT_EQ(GetHeaderValue("Xcontent-length: 5", "content-length:"), "5");
    // Control characters and blanks are trimmed from the value.
    EXPECT_EQ(GetHeaderValue("A:\t v \t\r\n", "a:"), "v");
    // The name is given in lower case: one that begins with a capital letter is never found.
    EXPECT_EQ(GetHeaderValue(h, "Content-type:"), "");
    EXPECT_EQ(GetHeaderValue(h, "content-Type:"), "");
    // The first letter of the name may stand in either case wherever it comes first.
    EXPECT_EQ(GetHeaderValue("cc: 0\r\nCCC: 1\r\nCcC: 2", "ccc:"), "1");
    EXPECT_EQ(GetHeaderValue("ab", "abc:"), "");
}

// ---- Code pages
// -------------------------------------------------------------------------------------

TEST(TextConvCodePages, Setting) {
    EXPECT_EQ(AnsiCodePage(), 1252);
    EXPECT_TRUE(CodePageSupported(1252));
    EXPECT_TRUE(CodePageSupported(65001));
    EXPECT_TRUE(CodePageSupported(932));
    EXPECT_FALSE(CodePageSupported(4));
    EXPECT_FALSE(CodePageSupported(-1));
    EXPECT_FALSE(SetAnsiCodePage(4));
    EXPECT_EQ(AnsiCodePage(), 1252);

    EXPECT_EQ(AnsiToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC \xD0\x96"), "caf\xE9 \x80 ?");
    EXPECT_EQ(AnsiToWide("\x80"), u"\u20ac");
    bool used = false;
    EXPECT_EQ(WideToAnsi(u"\u20ac\u0416", '?', &used), "\x80?");
    EXPECT_TRUE(used);

    ASSERT_TRUE(SetAnsiCodePage(1251));
    EXPECT_EQ(Utf8ToAnsi("\xD0\x96"), "\xC6");
    EXPECT_EQ(AnsiToUtf8("\xC6"), "\xD0\x96");
    ASSERT_TRUE(SetAnsiCodePage(1252));
}

TEST(TextConvCodePages, UndefinedBytes) {
    // 0x81 is undefined in Windows-1252: it stands for U+0081 and goes back to 0x81.
    EXPECT_EQ(AnsiToUtf8("\x81"), "\xC2\x81");
    EXPECT_EQ(Utf8ToAnsi("\xC2\x81"), "\x81");
    std::u16string w;
    EXPECT_TRUE(CodePageToWide(1252, "\x81\x8D\x8F\x90\x9D", w));
    EXPECT_EQ(w, u"\u0081\u008d\u008f\u0090\u009d");
    // Outside 0x80-0x9F an undefined byte is refused (strict) or U+FFFD (lenient).
    EXPECT_FALSE(CodePageToWide(1253, "\xAA", w));
    EXPECT_EQ(CodePageToWide(1253, "a\xAA"), u"a\uFFFD");
    // A multi-byte text cut short.
    EXPECT_FALSE(CodePageToWide(932, "\x82", w));
    EXPECT_EQ(CodePageToWide(932, "a\x82"), u"a\uFFFD");
    EXPECT_EQ(CodePageToWide(932, "\x82\xA0"), u"\u3042");
}

TEST(TextConvCodePages, Utf8ToAnsiSafe) {
    EXPECT_EQ(Utf8ToAnsiSafe("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(Utf8ToAnsiSafe("caf\xE9"), "caf\xE9");  // not UTF-8: kept
    EXPECT_EQ(Utf8ToAnsiSafe("plain"), "plain");
    EXPECT_EQ(Utf8ToAnsiSafe(""), "");
    EXPECT_EQ(Utf8ToAnsiSafe("\xD0\x96\xD0\x96"), "??");  // no form in 1252
    EXPECT_EQ(Utf8ToAnsiSafe("\xC2\xA0"), "\xA0");
}

TEST(TextConvCodePages, CodePageToUtf8) {
    EXPECT_EQ(CodePageToUtf8(1251, "\xCF\xF0\xE8"), "\xD0\x9F\xD1\x80\xD0\xB8");
    EXPECT_EQ(CodePageToUtf8(1251, "a\tb\xCF"), "a\tb\xCF");  // a tab in the result: unchanged
    EXPECT_EQ(CodePageToUtf8(1251, "a\nb"), "a\nb");
    EXPECT_EQ(CodePageToUtf8(1251, "   "), "   ");
    EXPECT_EQ(CodePageToUtf8(1251, ""), "");
    EXPECT_EQ(CodePageToUtf8(936, "\xC4\xE3\xBA\xC3"), "\xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_EQ(CodePageToUtf8(936, "\xC4"), "\xC4");      // cut short: unchanged
    EXPECT_EQ(CodePageToUtf8(4, "abc\xE9"), "abc\xE9");  // unknown code page: unchanged
    EXPECT_EQ(CodePageToUtf8(65001, "\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(CodePageToUtf8(65001, "\xE9"), "\xE9");
}

std::string Utf16Le(std::u16string_view W) {
    std::string b;
    for (char16_t c : W) {
        b.push_back(static_cast<char>(c & 0xFF));
        b.push_back(static_cast<char>(c >> 8));
    }
    return b;
}

TEST(TextConvCodePages, WideToAnsiByScript) {
    std::string out;
    EXPECT_FALSE(WideToAnsiByScript(nullptr, 4, out));
    // Ten Cyrillic letters are not enough; the eleventh decides.
    const std::u16string ten = u"\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416";
    std::string b = Utf16Le(u"ab" + ten);
    EXPECT_EQ(ScriptCodePage(b.data(), static_cast<std::ptrdiff_t>(b.size())), 1252);
    ASSERT_TRUE(WideToAnsiByScript(b.data(), static_cast<std::ptrdiff_t>(b.size()), out));
    EXPECT_EQ(out, "ab??????????");
    b = Utf16Le(u"ab" + ten + u"\u0416\u00e9");
    EXPECT_EQ(ScriptCodePage(b.data(), static_cast<std::ptrdiff_t>(b.size())), 1251);
    ASSERT_TRUE(WideToAnsiByScript(b.data(), static_cast<std::ptrdiff_t>(b.size()) + 1, out));
    EXPECT_EQ(out, "ab" + std::string(11, '\xC6') + "?");
    // The first script to pass 10 decides, even when another one is more frequent later.
    std::u16string greekFirst(11, u'\u03b1');
    greekFirst += std::u16string(30, u'\u05d0');
    b = Utf16Le(greekFirst);
    EXPECT_EQ(ScriptCodePage(b.data(), static_cast<std::ptrdiff_t>(b.size())), 1253);
    b = Utf16Le(std::u16string(11, u'\u0e01'));
    EXPECT_EQ(ScriptCodePage(b.data(), static_cast<std::ptrdiff_t>(b.size())), 874);
    b = Utf16Le(std::u16string(11, u'\u0627'));
    EXPECT_EQ(ScriptCodePage(b.data(), static_cast<std::ptrdiff_t>(b.size())), 1256);
    b = Utf16Le(std::u16string(11, u'\u1f00'));
    EXPECT_EQ(ScriptCodePage(b.data(), static_cast<std::ptrdiff_t>(b.size())), 1253);
    ASSERT_TRUE(WideToAnsiByScript(b.data(), 0, out));
    EXPECT_EQ(out, "");
}

// ---- Comparison with the iconv program ----------------------------------------------------------

struct IconvRun {
    bool ok = false;
    std::string out;
};

// Runs iconv over Input (no shell; its error messages go to /dev/null).
IconvRun RunIconv(const std::string& From, const std::string& To, const std::string& Input,
                  bool DropInvalid = false) {
    static twtest::TempDir dir;
    const std::string inPath = (dir.path() / "in").string();
    const std::string outPath = (dir.path() / "out").string();
    twtest::WriteFileBytes(inPath, Input);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"iconv", "-f", From, "-t", To};
    if (DropInvalid) args.push_back("-c");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    IconvRun r;
    if (posix_spawnp(&pid, "iconv", &fa, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.out = twtest::ReadFileBytes(outPath);
    return r;
}

const int kSingleByte[] = {874,  1250, 1251, 1252, 1253,  1254, 1255,
                           1256, 1257, 1258, 866,  20866, 28595};
const int kMultiByte[] = {932, 936, 949, 950};

// Every byte of the single-byte code pages against iconv's table. The one documented
// difference: bytes 0x80-0x9F that iconv leaves undefined stand for the C1 control of the same
// value here (as the Windows conversions have them); other undefined bytes are refused by both.
TEST(TextConvCodePages, SingleByteTablesAgreeWithIconv) {
    ASSERT_TRUE(twtest::HaveProgram("iconv"));
    for (int cp : kSingleByte) {
        SCOPED_TRACE(cp);
        std::string all;
        for (int b = 0; b < 256; ++b) {
            if (b == '\n') continue;
            all.push_back(static_cast<char>(b));
            all.push_back('\n');
        }
        const IconvRun r = RunIconv(CodePageIconvName(cp), "UTF-8", all, true);
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (std::size_t i = 0; i < r.out.size(); ++i) {
            if (r.out[i] == '\n') {
                pieces.push_back(r.out.substr(start, i - start));
                start = i + 1;
            }
        }
        ASSERT_EQ(pieces.size(), 255u);
        std::size_t k = 0;
        int c1Exceptions = 0;
        for (int b = 0; b < 256; ++b) {
            if (b == '\n') continue;
            const std::string& ref = pieces[k++];
            std::string ours;
            const bool ok =
                ConvertCodePage(cp, CP_UTF8, std::string(1, static_cast<char>(b)), ours);
            if (!ref.empty() || b == 0) {
                EXPECT_TRUE(ok) << "byte " << b;
                if (b != 0) {
                    EXPECT_EQ(ours, ref) << "byte " << b;
                }
            } else if (b >= 0x80 && b <= 0x9F) {
                std::string c1;
                AppendUtf8(c1, static_cast<char32_t>(b));
                EXPECT_TRUE(ok) << "byte " << b;
                EXPECT_EQ(ours, c1);
                ++c1Exceptions;
            } else {
                EXPECT_FALSE(ok) << "byte " << b;
            }
        }
        if (cp == 1252) { EXPECT_EQ(c1Exceptions, 5); }
    }
}

// Generated texts of each code page, both directions, including texts the code page does not
// define: iconv's success or failure and its output must be ours.
TEST(TextConvCodePages, GeneratedTextsAgreeWithIconv) {
    ASSERT_TRUE(twtest::HaveProgram("iconv"));
    std::mt19937 rng(77);
    // Combining marks of 1255 and 1258 are left out here: see CombiningMarksStayApart.
    auto combining = [](int cp, unsigned char b) {
        if (cp == 1258) return b == 0xCC || b == 0xD2 || b == 0xDE || b == 0xEC || b == 0xF2;
        if (cp == 1255) return b >= 0xC0 && b <= 0xD2;
        return false;
    };
    auto randomText = [&](int cp, bool multi) {
        std::string s;
        const int parts = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < parts; ++i) {
            switch (rng() % 4) {
                case 0:
                    s.push_back(static_cast<char>(0x20 + rng() % 0x5F));
                    break;
                case 1:
                    if (multi) {
                        s.push_back(static_cast<char>(0x81 + rng() % 0x7E));
                        s.push_back(static_cast<char>(0x40 + rng() % 0xBF));
                        break;
                    }
                    [[fallthrough]];
                default:
                    // Single-byte code pages: avoid 0x80-0x9F holes (checked above), keep others.
                    if (multi) {
                        s.push_back(static_cast<char>(0x81 + rng() % 0x7E));
                    } else {
                        unsigned char b;
                        do {
                            b = static_cast<unsigned char>(0xA0 + rng() % 0x60);
                        } while (combining(cp, b));
                        s.push_back(static_cast<char>(b));
                    }
                    break;
            }
        }
        return s;
    };
    int decodedOk = 0, decodedFail = 0, encodedFail = 0;
    auto check = [&](int cp, bool multi) {
        SCOPED_TRACE(cp);
        const std::string name = CodePageIconvName(cp);
        for (int n = 0; n < 25; ++n) {
            const std::string text = randomText(cp, multi);
            const IconvRun ref = RunIconv(name, "UTF-8", text);
            std::string ours;
            const bool ok = ConvertCodePage(cp, CP_UTF8, text, ours);
            ASSERT_EQ(ok, ref.ok) << testing::PrintToString(text);
            if (ok) {
                ASSERT_EQ(ours, ref.out);
                ++decodedOk;
                // And back.
                const IconvRun back = RunIconv("UTF-8", name, ref.out);
                std::string oursBack;
                ASSERT_EQ(ConvertCodePage(CP_UTF8, cp, ref.out, oursBack), back.ok);
                if (back.ok) { EXPECT_EQ(oursBack, back.out); }
            } else {
                ++decodedFail;
            }
        }
        // UTF-8 texts with characters from several scripts: only some have a form here.
        static const char* samples[] = {("Gr\xC3\xBC\xC3\x9F"
                                         "e"),
                                        "\xD0\x9F\xD1\x80\xD0\xB8",
                                        "\xCE\xB1\xCE\xB2",
                                        "\xE3\x81\x82\xE4\xBD\xA0",
                                        "\xE2\x82\xAC 5",
                                        "\xF0\x9F\x98\x80"};
        for (const char* u : samples) {
            const IconvRun ref = RunIconv("UTF-8", name, u);
            std::string ours;
            const bool ok = ConvertCodePage(CP_UTF8, cp, u, ours);
            EXPECT_EQ(ok, ref.ok) << u;
            if (ok && ref.ok) { EXPECT_EQ(ours, ref.out) << u; }
            if (!ok) ++encodedFail;
        }
    };
    for (int cp : kSingleByte) check(cp, false);
    for (int cp : kMultiByte) check(cp, true);
    EXPECT_GT(decodedOk, 100);
    EXPECT_GT(decodedFail, 10);
    EXPECT_GT(encodedFail, 10);
}

// The second documented difference: iconv's 1255 and 1258 tables join a letter and a following
// combining mark into one precomposed character; here (as in the Windows tables) every byte stays
// one character.
TEST(TextConvCodePages, CombiningMarksStayApart) {
    ASSERT_TRUE(twtest::HaveProgram("iconv"));
    std::string ours;
    ASSERT_TRUE(ConvertCodePage(1258, CP_UTF8, "A\xEC", ours));
    EXPECT_EQ(ours, "A\xCC\x81");
    EXPECT_EQ(RunIconv("CP1258", "UTF-8", "A\xEC").out, "\xC3\x81");
    ASSERT_TRUE(ConvertCodePage(CP_UTF8, 1258, "A\xCC\x81", ours));
    EXPECT_EQ(ours, "A\xEC");
}

}  // namespace
