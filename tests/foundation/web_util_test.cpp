/*
 * Checks the web helpers on fixed tables of input and expected output, and where a table cannot
 * cover enough, on random data from a fixed seed. Dates are compared with Python's own formatter,
 * and local times are converted under a time zone set for one block. URL and command-line
 * splitters return through reference arguments, so their tests fill these beforehand to see what
 * was written. Checksums are computed over memory and over files in a temporary directory, and the
 * two must agree. The buffer tests pass one pointer from allocation through resizing to release.
 */
#include "foundation/web_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "encodings_pyref.h"
#include "support/test_support.h"

namespace {

using twtest::ZoneScope;

// ---- HTTP dates and Unix time ----

TEST(WebUtilHttpDate, Format) {
    // The text ends in a blank where the zone word belongs, so a caller can append "GMT" directly,
    // as the comparison with Python below does.
    EXPECT_EQ(tw::FormatHttpDate(tw::EncodeDateTime(2024, 3, 5, 14, 7, 9)),
              "Tue, 05 Mar 2024 14:07:09 ");
    // The 999 milliseconds are cut off. Rounding them up would carry through every field into
    // Saturday, 1 January 2000.
    EXPECT_EQ(tw::FormatHttpDate(tw::EncodeDateTime(1999, 12, 31, 23, 59, 59, 999)),
              "Fri, 31 Dec 1999 23:59:59 ");
    // The day has two digits but the year is not padded: year 999 stays three characters long.
    EXPECT_EQ(tw::FormatHttpDate(tw::EncodeDateTime(999, 1, 1)), "Tue, 01 Jan 999 00:00:00 ");
    // Zero is a real date here, the start of the day count, and not a marker for "no date".
    EXPECT_EQ(tw::FormatHttpDate(0), "Sat, 30 Dec 1899 00:00:00 ");
}

// FormatHttpDate of UTC times plus the zone word equals email.utils.formatdate(usegmt=True)
// for whole seconds from 1970 to 2100.
TEST(WebUtilHttpDate, AgreesWithPythonFormatdate) {
    // Without Python the test fails rather than skips, so a green run means the comparison was
    // made.
    if (!pyref::Available()) GTEST_FAIL() << "python3 missing (scripts/install-deps.sh installs it)";
    // The fixed seed gives the same 500 times on each run, so a failure can be repeated.
    std::mt19937_64 rng(13);
    std::vector<std::string> inputs;
    std::vector<std::int64_t> seconds;
    for (int i = 0; i < 500; ++i) {
        // 4102444800 is the first second of 2100 in UTC, so the remainder stays below that year.
        const std::int64_t t = static_cast<std::int64_t>(rng() % 4102444800ULL);
        seconds.push_back(t);
        inputs.push_back(std::to_string(t));
    }
    const auto expected =
        pyref::Map("def f(b): return email.utils.formatdate(int(b), usegmt=True).encode()", inputs);
    // The loop indexes both lists with one counter, so a short answer from Python must stop the
    // test here.
    ASSERT_EQ(expected.size(), inputs.size());
    // The helper takes milliseconds, hence the factor 1000. An input for which Python gave no
    // answer compares against "?", which no date text equals, and so fails.
    for (size_t i = 0; i < seconds.size(); ++i)
        EXPECT_EQ(tw::FormatHttpDate(tw::UnixMsToUtcDateTime(seconds[i] * 1000)) + "GMT",
                  expected[i].value_or("?"))
            << seconds[i];
}

// A zero is put in front of a single character only. Empty text stays empty, and text of two or
// more characters is returned whole, not cut to two.
TEST(WebUtilHttpDate, ZeroPadTwo) {
    EXPECT_EQ(tw::ZeroPadTwo("5"), "05");
    EXPECT_EQ(tw::ZeroPadTwo(""), "");
    EXPECT_EQ(tw::ZeroPadTwo("12"), "12");
    EXPECT_EQ(tw::ZeroPadTwo("123"), "123");
}

// The argument is local time, so the same clock reading gives different results under different
// zones. The zone strings use the POSIX sign, where CET-1 means one hour ahead of UTC and EST5
// five hours behind.
TEST(WebUtilUnixMs, ConvertsThroughTheRealZone) {
    {
        ZoneScope zone("UTC0");
        EXPECT_EQ(tw::DateTimeToUnixMs(tw::EncodeDate(1970, 1, 1)), 0);
        EXPECT_EQ(tw::DateTimeToUnixMs(tw::EncodeDateTime(1970, 1, 1, 0, 0, 1, 5)), 1005);
    }
    {
        // Central European rules: the offset differs between winter and summer, and the
        // summer offset is applied to summer dates.
        ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(tw::DateTimeToUnixMs(tw::EncodeDateTime(2024, 1, 15, 12)),
                  1705316400000LL);  // 2024-01-15 11:00 UTC
        EXPECT_EQ(tw::DateTimeToUnixMs(tw::EncodeDateTime(2024, 7, 15, 12)),
                  1721037600000LL);  // 2024-07-15 10:00 UTC
    }
    {
        // July falls in daylight time, four hours behind UTC instead of five, so 08:00 local is
        // 12:00 UTC.
        ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(tw::DateTimeToUnixMs(tw::EncodeDateTime(2024, 7, 4, 8)),
                  1720094400000LL);  // 2024-07-04 12:00 UTC
    }
}

// ---- URL parts ----

TEST(WebUtilUrlParts, SplitUrlParts) {
    struct Row {
        const char* url;
        const char* host;
        const char* folder;
        const char* file;
    };
    // A port is dropped when it is the default of that scheme, so https loses 443 but keeps 80.
    // Backslashes after the host count as slashes and runs of them shrink to one: "/a//b\c.htm"
    // gives folder "/a/b/" and file "c.htm". The query or fragment stays with the file, and
    // "default.htm" stands in when the path ends in a slash and no query follows.
    const std::vector<Row> rows = {
        {"http://user:pw@H:80/a//b\\c.htm?x=1", "H", "/a/b/", "c.htm?x=1"},
        {"http://H", "H", "/", "default.htm"},
        {"HTTP://H:80/", "H:80", "/", "default.htm"},  // scheme compared with case
        {"http://H:8080/x", "H:8080", "/", "x"},
        {"https://H:443/a/", "H", "/a/", "default.htm"},
        {"https://H:80/a", "H:80", "/", "a"},
        {"ftp://H:21/pub/f.zip", "H", "/pub/", "f.zip"},
        {"mms://H:80/s", "H", "/", "s"},
        {"rtsp://H:554/s", "H", "/", "s"},
        {"mmst://H:1755/s", "H", "/", "s"},
        {"pnm://H:7070/s", "H", "/", "s"},
        {"http://H/a/#top", "H", "/a/", "default.htm#top"},
        {"http://H/a/b?u=/x/y", "H", "/a/", "b?u=/x/y"},  // the query does not move the folder
        {"http://H/?q", "H", "/", "?q"},
        {"http:\\\\H\\a\\b.htm", "http:", "/H/a/", "b.htm"},  // ":\" starts no scheme part
        {"http:///H/x", "H", "/", "x"},                       // every slash after ":" belongs to it
        {"H/a/b", "H", "/a/", "b"},                           // no scheme part
        {"http:// H /x", "H", "/", "x"},
        {"http://a@b@H/x", "b@H", "/", "x"},  // user information up to the first "@"
        {"", "", "/", "default.htm"},
    };
    for (const auto& r : rows) {
        // The "?" values show that each output is written even when its result is empty, as the
        // host is for an empty URL.
        std::string host = "?", folder = "?", file = "?";
        tw::SplitUrlParts(r.url, host, folder, file);
        EXPECT_EQ(host, r.host) << r.url;
        EXPECT_EQ(folder, r.folder) << r.url;
        EXPECT_EQ(file, r.file) << r.url;
    }
}

TEST(WebUtilUrlParts, PathTexts) {
    // Slashes are replaced one for one, so a double slash becomes two backslashes and the length
    // stays the same.
    EXPECT_EQ(tw::SlashesToBackslashes("a/b\\c//"), "a\\b\\c\\\\");
    EXPECT_EQ(tw::AddTrailingSlash(""), "");
    EXPECT_EQ(tw::AddTrailingSlash("c:\\x"), "c:\\x\\");
    EXPECT_EQ(tw::AddTrailingSlash("c:\\x\\"), "c:\\x\\");
    EXPECT_EQ(tw::AddTrailingSlash("/x/"), "/x/");

    struct Row {
        const char* url;
        const char* ext;
    };
    // The extension is looked for in the last path segment, before any query or fragment, and
    // keeps its case. Thus the dot in "/a.b/c" belongs to a folder, and "y.tar.gz" yields only
    // "gz".
    const std::vector<Row> rows = {
        {"/a.b/c", ""},
        {"/x/y.tar.gz?z=1", "gz"},
        {"http://h/p.HTML#frag", "HTML"},
        {"http://h/dir\\f.js", "js"},
        {"f.txt", "txt"},
        {"http://h/a/b?x=1.2", ""},  // a "." in the query is no extension
        {"http://h/a/b.php?u=/x/y", "php"},
        {"http://h/a.", ""},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(tw::ExtractUrlFileExt(r.url), r.ext) << r.url;
}

TEST(WebUtilUrlParts, SplitOffParams) {
    struct Row {
        const char* in;
        bool split;
        const char* s;
        const char* params;
    };
    // The split falls at the blank after an extension, not at the first blank, which lets "Program
    // Files" stay whole. Exactly one blank is removed, so a second one remains at the front of the
    // parameters.
    const std::vector<Row> rows = {
        {"c:\\tools\\run.exe -x y", true, "c:\\tools\\run.exe", "-x y"},
        {"c:\\my.dir\\run.exe /q", true, "c:\\my.dir\\run.exe", "/q"},
        {"c:\\Program Files\\app.exe  a", true, "c:\\Program Files\\app.exe", " a"},
        {"run.exe", false, "run.exe", "keep"},
        {"run.exe ", false, "run.exe ", "keep"},  // nothing after the blank
        {"run -x", false, "run -x", "keep"},
        {"a. b", false, "a. b", "keep"},  // no letters or digits after the "."
    };
    for (const auto& r : rows) {
        // On a false result both strings must be untouched, which the value "keep" makes visible.
        std::string s = r.in, params = "keep";
        EXPECT_EQ(tw::SplitOffParams(s, params), r.split) << r.in;
        EXPECT_EQ(s, r.s) << r.in;
        EXPECT_EQ(params, r.params) << r.in;
    }
}

// ---- Hash and checksums ----

TEST(WebUtilChecksums, ElfHash) {
    // Each step shifts the hash left by four bits and adds the byte. For "abc": 97, then 97*16+98
    // = 1650, then 1650*16+99 = 26499. Empty text returns the seed.
    EXPECT_EQ(tw::ElfHash(""), 0u);
    EXPECT_EQ(tw::ElfHash("", 77), 77u);
    EXPECT_EQ(tw::ElfHash("abc"), 26499u);
    EXPECT_EQ(tw::ElfHash("http://www.example.com/index.html"), 144326188u);
    EXPECT_EQ(tw::ElfHash(std::string(20, '\xFF')), 4335u);
    EXPECT_EQ(tw::ElfHash("abc", 0x12345678), 90686659u);
    // Continuing from a seed equals hashing the whole text.
    EXPECT_EQ(tw::ElfHash("def", tw::ElfHash("http://abc")), tw::ElfHash("http://abcdef"));
    // The top four bits are always clear.
    std::mt19937 rng(14);
    for (int i = 0; i < 100; ++i) {
        std::string s(rng() % 64, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        EXPECT_EQ(tw::ElfHash(s) & 0xF0000000u, 0u);
    }
}

TEST(WebUtilChecksums, RotatingChecksum) {
    // The values follow from adding each byte and then rotating left by one bit: 0+1 becomes 2,
    // and 2+2 becomes 8. In the 24-byte row, 0x80 is bit 7 and 24 rotations bring it to bit 31.
    EXPECT_EQ(tw::RotatingChecksum(std::string_view("\x01", 1)), 2u);
    EXPECT_EQ(tw::RotatingChecksum(std::string_view()), 0u);
    EXPECT_EQ(tw::RotatingChecksum(std::string_view("\0", 1)), 1u);  // 0 for data becomes 1
    EXPECT_EQ(tw::RotatingChecksum(std::string_view("\x01\x02", 2)), 8u);
    // The high bit comes round to the bottom.
    EXPECT_EQ(tw::RotatingChecksum(std::string_view("\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                                                    "\0\0\0\0",
                                                    24)),
              0x80000000u);
    // With an empty file name the sum is taken over the memory block, and a block of length 0
    // gives 0.
    EXPECT_EQ(tw::RotatingChecksum("", "\x01", 1), 2u);
    EXPECT_EQ(tw::RotatingChecksum("", "\x01", 0), 0u);
}

TEST(WebUtilChecksums, RotatingChecksumOfFiles) {
    twtest::TempDir dir;
    std::string data(100000, '\0');
    std::mt19937 rng(15);
    for (auto& c : data) c = static_cast<char>(rng());
    const auto file = dir.path() / "data.bin";
    twtest::WriteFileBytes(file, data);
    EXPECT_EQ(tw::RotatingChecksum(file.string(), nullptr, 0), tw::RotatingChecksum(data));
    // A file that cannot be read also gives 0, so this rules out that the equality above compared
    // two zeros.
    EXPECT_NE(tw::RotatingChecksum(data), 0u);
    EXPECT_EQ(tw::RotatingChecksum((dir.path() / "missing.bin").string(), nullptr, 0), 0u);
    twtest::WriteFileBytes(dir.path() / "empty.bin", "");
    EXPECT_EQ(tw::RotatingChecksum((dir.path() / "empty.bin").string(), nullptr, 0), 0u);
}

// ---- Buffers ----

TEST(WebUtilBuffers, AllocAndGrowKeepContentAndTerminator) {
    char* b = tw::AllocBuffer(4);
    ASSERT_NE(b, nullptr);
    // Five bytes are read from a buffer of four because the allocation includes a terminator
    // beyond the requested size.
    EXPECT_EQ(std::string(b, 5), std::string(5, '\0'));
    std::memcpy(b, "abcd", 4);
    EXPECT_STREQ(b, "abcd");  // zero-terminated after the four bytes

    size_t size = 4;
    // The size argument carries the old size in and the new size out. The returned pointer
    // replaces the old one, which must not be used afterwards.
    b = tw::GrowBuffer(b, size, 10);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 10u);
    // Eleven bytes are compared: the four old ones, six added ones that must be zero, and the
    // terminator.
    EXPECT_EQ(std::string(b, 11), std::string("abcd") + std::string(7, '\0'));

    b = tw::GrowBuffer(b, size, 2);  // shrinking keeps the first bytes
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 2u);
    EXPECT_STREQ(b, "ab");
    tw::FreeBuffer(b);

    size_t none = 0;
    // A null pointer with size 0 acts as a first allocation, so a growing loop needs no special
    // start.
    char* fresh = tw::GrowBuffer(nullptr, none, 3);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(none, 3u);
    EXPECT_STREQ(fresh, "");
    tw::FreeBuffer(fresh);
    tw::FreeBuffer(nullptr);

    // A request for zero bytes still returns a real buffer holding just the terminator, so null
    // can mean failure.
    char* empty = tw::AllocBuffer(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    tw::FreeBuffer(empty);
}

}  // namespace
