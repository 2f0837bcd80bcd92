#include "net/ftp_listing.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

std::string Convert(const std::string& listing) {
    std::string html;
    std::size_t kept = tw::FtpListingToHtml(listing, true, false, html);
    std::string rest;
    tw::FtpListingToHtml(std::string_view(listing).substr(listing.size() - kept) , false, true, rest);
    return html + rest;
}

TEST(FtpListingPage, LineTable) {
    struct Case {
        const char* line;
        const char* html;
    } cases[] = {
        {"-rw-r--r-- 1 owner group 1234 Jan 15 2009 file one.txt",
         "-rw-r--r-- 1 owner group 1234 Jan 15 2009 <a href=\"file one.txt\">file one.txt</a>"},
        {"drwxr-xr-x 2 owner group 4096 Mar 3 10:30 sub",
         "drwxr-xr-x 2 owner group 4096 Mar 3 10:30 <a href=\"sub/\">sub</a>"},
        {"lrwxrwxrwx 1 owner group 11 Mar 3 10:30 link -> target",
         "lrwxrwxrwx 1 owner group 11 Mar 3 10:30 <a href=\"link\">link -&gt; target</a> -&gt; "
         "target"},
        {"01-15-09 10:30AM <DIR> sub", "01-15-09 10:30AM [DIR] <a href=\"sub/\">sub</a>"},
        {"01-15-09 10:30AM 1234 a.txt", "01-15-09 10:30AM 1234 <a href=\"a.txt\">a.txt</a>"},
        {"total 8", "total 8"},
        {"-rw-r--r-- 1 owner 1234 Jan 15 2009 f",
         "-rw-r--r-- 1 owner 1234 Jan 15 2009 <a href=\"f\">f</a>"},
        // Any four-digit year is a year.
        {"-rw-r--r-- 1 owner 1234 Jan 15 2021 f",
         "-rw-r--r-- 1 owner 1234 Jan 15 2021 <a href=\"f\">f</a>"},
        // Names are escaped in the link and in its text.
        {"-rw-r--r-- 1 o g 5 Jan 15 2009 a<b>&\"c",
         "-rw-r--r-- 1 o g 5 Jan 15 2009 <a href=\"a&lt;b&gt;&amp;&quot;c\">a&lt;b&gt;&amp;&quot;c</a>"},
        {"-rw-r--r-- 1 o g 5 Jan 15 2009 100%#?.txt",
         "-rw-r--r-- 1 o g 5 Jan 15 2009 <a href=\"100%25%23%3F.txt\">100%#?.txt</a>"},
        // Unrecognised lines are escaped too.
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        // Too few fields: nothing to link.
        {"-rw-r--r-- 1 o g", "-rw-r--r-- 1 o g"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Convert(std::string(c.line) + "\r\n"), std::string("<HTML><PRE>\r\n") + c.html + "\r\n")
            << c.line;
    }
}

// A listing split across two reads at any byte gives the same page as the listing read at once.
TEST(FtpListingPage, EverySplitPoint) {
    const std::string listing =
        "total 8\r\n"
        "drwxr-xr-x 2 owner group 4096 Mar 3 10:30 sub\r\n"
        "-rw-r--r-- 1 owner group 1234 Jan 15 2009 file one.txt\r\n"
        "lrwxrwxrwx 1 owner group 11 Mar 3 10:30 link -> target\n"
        "01-15-09 10:30AM <DIR> dos dir\r\n";
    const std::string whole = Convert(listing);
    for (std::size_t split = 0; split <= listing.size(); ++split) {
        std::string html;
        std::string buffer = listing.substr(0, split);
        std::size_t kept = tw::FtpListingToHtml(buffer, true, false, html);
        buffer = buffer.substr(buffer.size() - kept) + listing.substr(split);
        kept = tw::FtpListingToHtml(buffer, false, false, html);
        tw::FtpListingToHtml(buffer.substr(buffer.size() - kept), false, true, html);
        EXPECT_EQ(html, whole) << split;
    }
}

TEST(FtpListingPage, NoLineEndIsKept) {
    std::string html;
    EXPECT_EQ(tw::FtpListingToHtml("-rw-r--r-- 1 o g 5 Jan", false, false, html), 22u);
    EXPECT_TRUE(html.empty());
    // A long line without an end is converted when flushed.
    const std::string longName(5000, 'n');
    html.clear();
    EXPECT_EQ(tw::FtpListingToHtml("-rw-r--r-- 1 o g 5 Jan 15 2009 " + longName, false, true, html),
              0u);
    EXPECT_NE(html.find("<a href=\"" + longName + "\">"), std::string::npos);
}

constexpr std::time_t kNow = 1767960000;  // 2026-01-09 12:00:00 UTC

TEST(FtpListingLength, Table) {
    struct Case {
        const char* listing;
        const char* file;
        std::int64_t length;
        bool several;
        const char* modified;
    } cases[] = {
        {"-rw-r--r-- 1 o g 1234 Jan 15 2009 f\r\n", "f", 1234, false,
         "Last-Modified: Thu, 15 Jan 2009 00:00:00 GMT\r\n"},
        // The weekday is computed; any four-digit year is read.
        {"-rw-r--r-- 1 o g 77 Feb 29 2024 f\r\n", "f", 77, false,
         "Last-Modified: Thu, 29 Feb 2024 00:00:00 GMT\r\n"},
        {"-rw-r--r-- 1 o g 77 Mar 1 2031 f\r\n", "f", 77, false,
         "Last-Modified: Sat, 01 Mar 2031 00:00:00 GMT\r\n"},
        // A time: this year, or last year when that would lie more than six months ahead.
        {"-rw-r--r-- 1 o g 1234 Jan 5 10:30 f\r\n", "f", 1234, false,
         "Last-Modified: Mon, 05 Jan 2026 10:30:00 GMT\r\n"},
        {"-rw-r--r-- 1 o g 1234 Dec 20 23:59 f\r\n", "f", 1234, false,
         "Last-Modified: Sat, 20 Dec 2025 23:59:00 GMT\r\n"},
        // Without a group column.
        {"-rw-r--r-- 1 owner 1234 Jan 15 2009 f\r\n", "f", 1234, false,
         "Last-Modified: Thu, 15 Jan 2009 00:00:00 GMT\r\n"},
        // A link with a length tells nothing of the file.
        {"lrwxrwxrwx 1 o g 11 Jan 15 2009 f -> t\r\n", "f", -1, false, ""},
        // The name must stand alone: data.txt is not a.txt.
        {"-rw-r--r-- 1 o g 9 Jan 15 2009 data.txt\r\n-rw-r--r-- 1 o g 5 Jan 15 2009 a.txt\r\n",
         "a.txt", 5, true, "Last-Modified: Thu, 15 Jan 2009 00:00:00 GMT\r\n"},
        {"-rw-r--r-- 1 o g 9 Jan 15 2009 data.txt\r\n", "a.txt", -1, false, ""},
        // A folder listed instead of the file: several lines, no line for the name.
        {"-rw-r--r-- 1 o g 1 Jan 1 2009 x\r\n-rw-r--r-- 1 o g 2 Jan 1 2009 y\r\n", "dir", -1,
         true, ""},
        {"01-15-09 10:30AM 4321 f.txt\r\n", "f.txt", 4321, false, ""},
        {"01-15-09 10:30AM <DIR> f.txt\r\n", "f.txt", 0, false, ""},
        // Sizes of 20 digits are unknown, never wrapped.
        {"-rw-r--r-- 1 o g 12345678901234567890 Jan 15 2009 f\r\n", "f", -1, false, ""},
        {"-rw-r--r-- 1 o Jan 15 2009 f\r\n", "f", -1, false, ""},
        {"garbage f\r\n", "f", -1, false, ""},
        {"-rw-r--r-- 1 o g 5 Feb 30 2009 f\r\n", "f", 5, false, ""},
        {"-rw-r--r-- 1 o g 5 Jan 15 2009 a%20b\r\n", "a%2520b", 5, false,
         "Last-Modified: Thu, 15 Jan 2009 00:00:00 GMT\r\n"},
        {"-rw-r--r-- 1 o g 5 Jan 15 2009 a b\r\n", "a%20b", 5, false,
         "Last-Modified: Thu, 15 Jan 2009 00:00:00 GMT\r\n"},
    };
    for (const Case& c : cases) {
        tw::ListingFacts f = tw::GetLengthFromListing(c.listing, c.file, "", kNow);
        EXPECT_EQ(f.length, c.length) << c.listing;
        EXPECT_EQ(f.severalLines, c.several) << c.listing;
        EXPECT_EQ(f.lastModified, c.modified) << c.listing;
    }
}

TEST(FtpListingLength, NotModified) {
    const char* listing = "-rw-r--r-- 1 o g 1234 Jan 5 10:30 f\r\n";
    EXPECT_EQ(tw::GetLengthFromListing(listing, "f", "Mon, 05 Jan 2026 10:30:00 GMT", kNow).length,
              tw::kListingNotModified);
    EXPECT_EQ(tw::GetLengthFromListing(listing, "f", "Mon, 05 Jan 2026 10:31:00 GMT", kNow).length,
              1234);
}

TEST(FtpListingLength, BadPathGivesNothing) {
    EXPECT_EQ(tw::GetLengthFromListing("-rw-r--r-- 1 o g 5 Jan 15 2009 f\r\n", "f%0a", "", kNow).length,
              -1);
}

}  // namespace
