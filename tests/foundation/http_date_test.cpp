/*
 * Compares an HTTP date parser with Python's mail date reader on texts that both read alike, then
 * with a fixed table where the two part ways. Both of those tests go through Ours, which turns the
 * parsed number back into text, so what is compared is wall-clock fields and a failing case can be
 * read at once. The last test looks at the number itself and measures it against the library's own
 * encoder.
 */
#include "foundation/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "encodings_pyref.h"

namespace {

// A refused text comes back from the parser as 0, which becomes nullopt here and can then be
// matched with an empty answer on the other side. The value 0 is never formatted, so no case may
// expect the moment that 0 itself stands for.
std::optional<std::string> Ours(const std::string& text) {
    const tw::TDateTime v = tw::ParseHttpDate(text);
    if (v == 0) return std::nullopt;
    return tw::FormatStoredDateTime(v);
}

// Forms on which the parser and Python's mail date reader agree, compared as the wall-clock
// time written in the text (a zone after the time is not applied by either comparison).
TEST(HttpDate, AgreesWithPythonParsedate) {
    // The assertion ends the test before any text is handed over, so a machine without Python
    // gives one clear message instead of a mismatch for each input.
    ASSERT_TRUE(pyref::Available()) << "python3 is needed as the reference";
    const std::vector<std::string> inputs = {
        // RFC 1123
        "Wed, 21 Oct 2015 07:28:00 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37",
        "sun, 06 nov 1994 08:49:37 gmt",
        "Mon, 29 Feb 2016 12:00:00 GMT",
        "Thu, 01 Jan 1970 00:00:00 GMT",
        "Fri, 31 Dec 9999 23:59:59 GMT",
        "Wed, 21 Oct 2015 07:28:00 +0200",
        "Wed, 21 Oct 2015 07:28:00 EST",
        "Wed 21 Oct 2015 07:28:00",
        "Wed,21 Oct 2015 07:28:00 GMT",
        "Wed, 21 Oct 2015 7:8:9 GMT",
        "Wed, 21 Oct 999 07:28:00 GMT",
        "Wed, 21 Oct 2015 0000000007:28:00 GMT",
        // RFC 850 and two-digit years
        "Wednesday, 21-Oct-15 07:28:00 GMT",
        "Sunday, 06-Nov-94 08:49:37 GMT",
        "Wed,21-oct-2015 07:28:00 GMT",
        "Wed, 21 Oct 99 07:28:00 GMT",
        "Wed, 21 Oct 69 07:28:00 GMT",
        "Wed, 21 Oct 68 07:28:00 GMT",
        "Wed, 21 Oct 0 07:28:00 GMT",
        // asctime
        "Sun Nov  6 08:49:37 1994",
        "Sun Nov 6 08:49:37 1994 GMT",
        "Sun Nov 6 08:49:37 94",
        "Thu Feb 29 00:00:00 2024",
        // Broken: both refuse
        "",
        "csum=123456",
        "CSUM=9",
        "Thu, 31 Feb 2015 00:00:00 GMT",
        "Mon, 29 Feb 2015 12:00:00 GMT",
        "Wed, 00 Oct 2015 07:28:00 GMT",
        "Wed, 32 Oct 2015 07:28:00 GMT",
        "Wed, 21 Oct 2015 24:00:00 GMT",
        "Wed, 21 Oct 2015 23:60:00 GMT",
        "Wed, 21 Oct 2015 23:59:60 GMT",
        "Wed, 21 Oct 10000 07:28:00 GMT",
        "Wed, 21 Foo 2015 07:28:00 GMT",
        "Wed, 21 Oct",
        "Wed, Oct 2015 07:28:00 GMT",
        "Wed, 21 Oct 2015 07:xx:00 GMT",
        "Wed, 21 Oct 2015 99999999999999999999:00:00 GMT",
        "garbage",
    };
    // latin-1 has a character for every byte, so decoding cannot be what makes the reference
    // refuse a text. The format string takes the fields and leaves the offset out: "07:28:00
    // +0200" is expected back as 07:28:00, not as 05:28:00.
    const auto expected = pyref::Map(
        "def f(b):\n"
        "    d = email.utils.parsedate_to_datetime(b.decode('latin-1'))\n"
        "    return ('%04d-%02d-%02d %02d:%02d:%02d' % (d.year, d.month, d.day, d.hour,"
        " d.minute, d.second)).encode()",
        inputs);
    // The loop indexes expected by the position in inputs, so the two must be equally long before
    // it starts.
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(Ours(inputs[i]), expected[i]) << '"' << inputs[i] << '"';
}

// Where the parser reads differently from Python's lenient reader, on purpose.
TEST(HttpDate, OwnRules) {
    const struct {
        const char* text;
        const char* expected;  // nullptr: not a date (0)
        const char* why;
    } cases[] = {
        {"csum=Wed, 21 Oct 2015 07:28:00 GMT", nullptr, "a checksum value, whatever follows"},
        {"Csum=1", nullptr, "the checksum mark in any case"},
        {": Wed, 21 Oct 2015 07:28:00 GMT", "2015-10-21 07:28:00",
         "the colon left after the header name"},
        {"21 Oct 2015 07:28:00 GMT", nullptr, "the first token is the weekday, never read"},
        {"Wed, 21 Oct 2015 07:28 GMT", nullptr, "seconds are needed"},
        {"Wed, 21 October 2015 07:28:00 GMT", nullptr, "months are three-letter names"},
        {"Wed, 21 Oct 2015 07.28.00 GMT", nullptr, "only ':' separates the time"},
        {"Wed, 21 Oct 2015 07:28:00", "2015-10-21 07:28:00", "no zone: the time as written"},
        {"Wed, 21-Oct-2015 07:28:00 PST", "2015-10-21 07:28:00", "a zone name is ignored"},
    };
    for (const auto& c : cases) {
        const auto got = Ours(c.text);
        if (c.expected)
            EXPECT_EQ(got, std::optional<std::string>(c.expected)) << c.text << " (" << c.why << ")";
        else
            EXPECT_EQ(got, std::nullopt) << c.text << " (" << c.why << ")";
    }
}

TEST(HttpDate, ValueIsTheDateAndTime) {
    // The values are doubles with the time of day in the fraction, so they are compared within the
    // few units in the last place that EXPECT_DOUBLE_EQ allows, not bit by bit.
    EXPECT_DOUBLE_EQ(tw::ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), tw::kUnixEpochDays);
    EXPECT_DOUBLE_EQ(tw::ParseHttpDate("Wed, 21 Oct 2015 07:28:00 GMT"),
                     tw::EncodeDateTime(2015, 10, 21, 7, 28, 0));
    // Before the day count's zero the time still runs forward within the day.
    EXPECT_DOUBLE_EQ(tw::ParseHttpDate("Mon, 01 Jan 1800 06:00:00 GMT"),
                     tw::EncodeDateTime(1800, 1, 1, 6, 0, 0));
}

}  // namespace
