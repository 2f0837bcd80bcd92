// Header collection, status codes, lengths and the chunked decoder, fed in every split.
#include <gtest/gtest.h>

#include "net/http_client_response.h"

namespace {

using tw::HttpBodyDecoder;
using tw::HttpHeaderCollector;

// Pins two outputs. The position counts from 1, which leaves 0 free to mean that no header end was
// found, and the length is that of the terminator. "HTTP/1.0 200 OK" has 15 characters, so its
// terminator starts at 16, and with "\r\n\r\n" the body begins at zero-based index 16 - 1 + 4 =
// 19. In the 206 rows a Content-Range line after the first terminator moves the result on to the
// second one, 45 instead of 15; while no second one has arrived, 15 stands.
TEST(HttpResponseHeader, FindHeaderEnd) {
    struct Case {
        const char* text;
        std::ptrdiff_t pos;
        int len;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nbody", 16, 4},
        {"HTTP/1.0 200 OK\n\nbody", 16, 2},
        {"HTTP/1.0 200 OK\r\rbody", 16, 2},
        {"HTTP/1.0 200 OK\n\r\nbody", 16, 3},
        {"HTTP/1.0 200 OK\n\r\n\rbody", 16, 4},
        {"HTTP/1.0 200 OK\r\nA: b\r\n", 0, 0},
        {"HTTP/1.1 206 P\r\n\r\nContent-Range: bytes 0-1/2\r\n\r\nxy", 45, 4},
        {"HTTP/1.1 206 P\r\n\r\ncontent-range: bytes 0-1/2", 15, 4},
        {"HTTP/1.1 206 P\r\n\r\nCONTENT-RANGE: bytes 0-1/2\r\n\r\nxy", 45, 4},
        // Terminators cut by the end of what arrived.
        {"HTTP/1.0 200 OK\r\n\r", 0, 0},
        {"HTTP/1.0 200 OK\n\r", 0, 0},
        {"HTTP/1.0 200 OK\r", 0, 0},
        {"HTTP/1.0 200 OK\n\r\n", 16, 3},
        {"HTTP/1.0 200 OK\n\r\n\r", 16, 4},
        {"HTTP/1.0 200 OK\r\n\r\r", 18, 2},
        // The earliest terminator wins whichever kind comes later.
        {"HTTP/1.0 200 OK\r\nA\r\rB\n\nx", 19, 2},
        {"HTTP/1.0 200 OK\r\nA\n\nB\r\rx", 19, 2},
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nC\r\r", 22, 4},
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a search that finds nothing has to set the length
        // to 0 itself.
        int len = -1;
        EXPECT_EQ(tw::FindHeaderEnd(c.text, len), c.pos) << c.text;
        EXPECT_EQ(len, c.len) << c.text;
    }
}

// "4, 4" agrees with itself and gives 4, while two lines with 4 and 5 conflict and the body then
// runs until the connection closes. Chunked beats a Content-Length beside it and has to be the
// last coding named. Statuses 204 and 304 mean no body, whatever the header says about one.
TEST(HttpResponseHeader, FramingIsDecidedWhateverTheCaseAndSpacingOfTheLines) {
    using Kind = tw::HttpFraming::Kind;
    struct Case {
        const char* header;
        int status;
        Kind kind;
        // -1 when there is no size to count by, as with chunked and close; a reply without a body
        // has 0 instead.
        std::int64_t length;
        bool gzip;
        // Stays empty for a length like "4x", which is treated as if the line were absent. Text is
        // expected for conflicting lengths, a coding after chunked and an unknown coding.
        const char* error;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, Kind::Length, 5, false, ""},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:7\r\n\r\n", 200, Kind::Length, 7, false, ""},
        {"HTTP/1.1 200 OK\r\n  content-Length \t:  \"9\"  \r\n\r\n", 200, Kind::Length, 9, false,
         ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: content-length: 3\r\n\r\n", 200, Kind::Length, 3,
         false, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4, 4\r\n\r\n", 200, Kind::Length, 4, false, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\ncontent-length: 5\r\n\r\n", 200, Kind::Close,
         -1, false, "Conflicting Content-Length values."},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4x\r\n\r\n", 200, Kind::Close, -1, false, ""},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 4\r\n\r\n", 200, Kind::Close, -1, false, ""},
        {"HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\nContent-Length: 4\r\n\r\n", 200,
         Kind::Chunked, -1, false, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: GZIP ;q=1, chunked\r\n\r\n", 200, Kind::Chunked,
         -1, true, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 200, Kind::Close, -1,
         false, "Transfer codings after chunked."},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: br\r\n\r\n", 200, Kind::Close, -1, false,
         "Unsupported transfer coding: br."},
        {"HTTP/1.1 204 No\r\nContent-Length: 5\r\n\r\n", 204, Kind::None, 0, false, ""},
        {"HTTP/1.1 304 No\r\nTransfer-Encoding: chunked\r\n\r\n", 304, Kind::None, 0, false, ""},
        {"HTTP/1.1 200 OK\r\n\r\n", 200, Kind::Close, -1, false, ""},
    };
    for (const auto& c : cases) {
        const tw::HttpFraming f = tw::DecideFraming(c.header, c.status, false);
        EXPECT_EQ(f.kind, c.kind) << c.header;
        EXPECT_EQ(f.length, c.length) << c.header;
        EXPECT_EQ(f.gzip, c.gzip) << c.header;
        EXPECT_EQ(f.error, c.error) << c.header;
    }
}

// A first line without a known protocol word or a whole numeric code gives 0. A later "Status:"
// line can replace the code: 404 becomes 200, yet 302 stays 302, and 999 is ignored so that 500
// stands. "X-Status" has no effect, because the name must match from its first letter.
TEST(HttpResponseHeader, StatusCodes) {
    struct Case {
        const char* header;
        int status;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\n\r\n", 404},
        {"ICY 200 OK\r\n\r\n", 200},
        {"RTSP/1.0 200 OK\r\n\r\n", 200},
        {"HTTP/1.1 404 Not Found\r\nStatus: 200\r\n\r\n", 200},
        {"HTTP/1.1 302 Found\r\nStatus: 200\r\n\r\n", 302},
        {"HTTP/1.1 500 X\r\nX-Status: 200\r\n\r\n", 500},
        {"HTTP/1.1 500 X\r\nstatus: 999\r\n\r\n", 500},
        {"HTTP/1.1 abc\r\n\r\n", 0},
        {"HTTP/1.1 2", 0},
        {"SSH-2.0 200\r\n\r\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::ParseStatusCode(c.header), c.status) << c.header;
}

TEST(HttpResponseHeader, ContentLengthText) {
    EXPECT_EQ(tw::ContentLengthText("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"), "1000");
    // The closing quote is dropped and the opening one stays in the text, so callers can't expect
    // bare digits here.
    EXPECT_EQ(tw::ContentLengthText("HTTP/1.1 200 OK\r\nContent-Length: \"77\"\r\n\r\n"), "\"77");
    // A value that repeats the header's own name is read past the repeat.
    EXPECT_EQ(tw::ContentLengthText("HTTP/1.1 200 OK\r\ncontent-length: Content-Length: 5\r\n\r\n"),
              "5");
    // Without a Content-Length the total after the slash of Content-Range is used: 5000, the size
    // of the whole file, not the 10 bytes of this range.
    EXPECT_EQ(tw::ContentLengthText("HTTP/1.1 206 P\r\nContent-Range: bytes 0-9/5000\r\n\r\n"),
              "5000");
    EXPECT_EQ(tw::ContentLengthText("HTTP/1.1 200 OK\r\n\r\n"), "");
    // The second step turns the text into a number, with -1 for anything unusable: a negative
    // value, twenty nines, which overflow a signed 64-bit integer, and the empty text that stands
    // for a missing header.
    EXPECT_EQ(tw::ParseLengthText("1000"), 1000);
    EXPECT_EQ(tw::ParseLengthText("-5"), -1);
    EXPECT_EQ(tw::ParseLengthText("99999999999999999999"), -1);
    EXPECT_EQ(tw::ParseLengthText(""), -1);
}

TEST(HttpResponseHeader, CollectorAcrossReads) {
    // A header split over three reads; the body bytes of the last read follow it.
    HttpHeaderCollector c;
    // These eleven bytes stop inside the status code. An unfinished start has to be told from a
    // wrong one, such as "2x0" further down, which is refused.
    EXPECT_EQ(c.Add("HTTP/1.1 20", 11), HttpHeaderCollector::Result::NeedMore);
    // Ends on the first character of "\r\n\r\n", so the terminator is found only by a search that
    // spans two reads.
    std::string middle = "0 OK\r\nContent-Length: 3\r";
    EXPECT_EQ(c.Add(middle.data(), middle.size()), HttpHeaderCollector::Result::NeedMore);
    std::string last = "\n\r\nabc";
    EXPECT_EQ(c.Add(last.data(), last.size()), HttpHeaderCollector::Result::Complete);
    EXPECT_EQ(c.Header(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n");
    // BodyOffset counts from the start of the buffer given to the last Add, not from the start of
    // the reply; here it is 3, just past "\n\r\n".
    EXPECT_EQ(last.substr(c.BodyOffset()), "abc");

    // "\n\n" ends a header after those two characters.
    HttpHeaderCollector d;
    std::string block = "HTTP/1.0 200 OK\nA: b\n\nrest";
    EXPECT_EQ(d.Add(block.data(), block.size()), HttpHeaderCollector::Result::Complete);
    EXPECT_EQ(d.Header(), "HTTP/1.0 200 OK\nA: b\n\n");
    EXPECT_EQ(block.substr(d.BodyOffset()), "rest");

    // Bytes that cannot begin a status line: not HTTP (no reply without a header is taken).
    for (const std::string start : {"<html>", "FOO BAR BAZ\r\n", "http/1.1 200 OK\r\n",
                                    "HTTP/1.1 2x0 OK\r\n", "HTTP/1 200 OK\r\n"}) {
        HttpHeaderCollector e;
        EXPECT_EQ(e.Add(start.data(), start.size()), HttpHeaderCollector::Result::NotHttp)
            << start;
    }

    // A header that never ends stops at the limit.
    HttpHeaderCollector f(1000);
    // Each read brings 17 + 400 = 417 bytes: 834 after two, still under the limit of 1000, and
    // 1251 with the third.
    std::string endless = "HTTP/1.1 200 OK\r\n" + std::string(400, 'x');
    EXPECT_EQ(f.Add(endless.data(), endless.size()), HttpHeaderCollector::Result::NeedMore);
    EXPECT_EQ(f.Add(endless.data(), endless.size()), HttpHeaderCollector::Result::NeedMore);
    EXPECT_EQ(f.Add(endless.data(), endless.size()), HttpHeaderCollector::Result::TooLarge);
    // The read that breaks the limit must not leave more than the limit in the collector.
    EXPECT_LE(f.Header().size(), 1000u);
}

// The collector goes on past the first terminator to the end of the first part's own header lines,
// so the body starts at the part's data. The join rewrites "\r\n\r\n" as "--\r\n", four characters
// for four, and the colon after the outer Content-Type as "=", which leaves the part's
// Content-Type as the one written with a colon.
TEST(HttpResponseHeader, MultipartFirstPartJoinsTheHeader) {
    std::string reply =
        "HTTP/1.1 206 Partial\r\nContent-Type: multipart/byteranges; boundary=XX\r\n\r\n"
        "--XX\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-3/10\r\n\r\ndata";
    HttpHeaderCollector c;
    ASSERT_EQ(c.Add(reply.data(), reply.size()), HttpHeaderCollector::Result::Complete);
    EXPECT_EQ(reply.substr(c.BodyOffset()), "data");
    EXPECT_NE(c.Header().find("Content-Type= multipart/byteranges; boundary=XX--\r\n--XX"),
              std::string::npos)
        << c.Header();
    // The part's Content-Range is now an ordinary header line, so its total of 10 is found.
    EXPECT_EQ(tw::ContentLengthText(c.Header()), "10");
}

TEST(HttpResponseHeader, MultipartMergeLooksOnlyAtTheHeaderLines) {
    // The content-type line at every place of the header, after every kind of terminator, with
    // the body after it naming a multipart type of its own: only a header line counts.
    struct Case {
        std::string reply;
        bool merged;
    } cases[] = {
        {"HTTP/1.1 206 P\r\nContent-Type: multipart/x; boundary=B\r\n\r\n--B\r\nA: 1\r\n\r\nbody",
         true},
        {"HTTP/1.1 206 P\nCONTENT-TYPE: Multipart/x; Boundary=B\n\n--B\nA: 1\n\nbody", true},
        {"HTTP/1.1 206 P\rContent-Type: multipart/x; boundary=B\r\r--B\rA: 1\r\rbody", true},
        {"HTTP/1.1 206 P\r\nContent-Type: multipart/x; boundary=B\n\r\n--B\nA: 1\n\r\nx", true},
        {"HTTP/1.1 206 P\r\nContent-Type: multipart/x\r\n\r\nboundary=B\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>Content-Type: multipart/x; "
         "boundary=B\r\n\r\n--B\r\n\r\n",
         false},
        {"HTTP/1.1 200 OK\r\n\r\nContent-Type: multipart/x; boundary=B\r\n\r\n", false},
        // The word is found by the slash after it, wherever it stands in the value.
        {"HTTP/1.1 206 P\r\nContent-Type: a/MULTIPART/x; boundary=B\r\n\r\n--B\r\n\r\n", true},
        {"HTTP/1.1 206 P\r\nContent-Type: multipart /x; boundary=B\r\n\r\n--B\r\n\r\n", false},
        {"HTTP/1.1 206 P\r\nContent-Type: multipart; boundary=B/\r\n\r\n--B\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        int len = 0;
        const std::ptrdiff_t end = tw::FindHeaderEnd(c.reply, len);
        ASSERT_GT(end, 0) << c.reply;
        std::string header = c.reply;
        // Works in place, hence the copy, and takes the position exactly as FindHeaderEnd returns
        // it, counted from 1.
        EXPECT_EQ(tw::MergeMultipartHeader(header, end), c.merged) << c.reply;
        // The same header collected from the reply split anywhere.
        std::string whole;
        // Both ends are included, so an empty first read and an empty second read are tried too. A
        // cut between the two terminators of a merged reply must not end the header early.
        for (std::size_t cut = 0; cut <= c.reply.size(); ++cut) {
            HttpHeaderCollector h;
            HttpHeaderCollector::Result r = h.Add(c.reply.data(), cut);
            std::size_t offset = cut;
            if (r != HttpHeaderCollector::Result::Complete) {
                r = h.Add(c.reply.data() + cut, c.reply.size() - cut);
                // The second Add began at the cut, so its offset needs the cut added to become a
                // place in the whole reply.
                offset = cut + h.BodyOffset();
            } else {
                offset = h.BodyOffset();
            }
            ASSERT_EQ(r, HttpHeaderCollector::Result::Complete) << c.reply << " cut " << cut;
            // The first round hands over the reply in one piece, and its header is the reference
            // for the later cuts.
            if (cut == 0) whole = h.Header();
            EXPECT_EQ(h.Header(), whole) << c.reply << " cut " << cut;
            // Holds for merged headers as well, since the merge keeps the number of characters.
            EXPECT_EQ(offset, whole.size()) << c.reply << " cut " << cut;
        }
        // The "=" in place of the colon is the trace a merge leaves. Two spellings are searched
        // because the name keeps the case it arrived in.
        EXPECT_EQ(whole.find("Content-Type= ") != std::string::npos ||
                      whole.find("CONTENT-TYPE= ") != std::string::npos,
                  c.merged)
            << whole;
    }
    // No terminator position: nothing to merge.
    std::string header = "HTTP/1.1 206 P\r\nContent-Type: multipart/x; boundary=B\r\n\r\n";
    EXPECT_FALSE(tw::MergeMultipartHeader(header, 0));
}

// Feeds the wire in slices of step bytes to one decoder and returns what the sink received. It
// stops at the first result other than More, which r hands back, so bytes after the end are not
// fed in later slices. The step must be above 0, or the loop would not advance.
std::string Decode(const std::string& wire, std::size_t step, HttpBodyDecoder::Result& r,
                   HttpBodyDecoder::Mode mode = HttpBodyDecoder::Mode::Chunked) {
    HttpBodyDecoder d(mode);
    std::string out;
    r = HttpBodyDecoder::Result::More;
    for (std::size_t i = 0; i < wire.size() && r == HttpBodyDecoder::Result::More; i += step) {
        r = d.Feed(wire.data() + i, std::min(step, wire.size() - i),
                   [&](const char* p, std::size_t n) {
                       out.append(p, n);
                       return true;
                   });
    }
    return out;
}

TEST(HttpResponseChunked, AnySplitDeliversExactlyThePayload) {
    // Two chunks of 4 and 5 bytes, the second with an extension after its size. The text behind
    // the closing empty chunk must not reach the sink, even when it arrives in the same read.
    const std::string wire = "4\r\nabcd\r\n5;ext=1\r\nefghi\r\n0\r\n\r\nnot read";
    for (std::size_t step = 1; step <= wire.size(); ++step) {
        HttpBodyDecoder::Result r;
        EXPECT_EQ(Decode(wire, step, r), "abcdefghi") << step;
        EXPECT_EQ(r, HttpBodyDecoder::Result::End) << step;
    }
    // Bare LF line ends, upper-case digits and leading zeros are fine.
    HttpBodyDecoder::Result r;
    EXPECT_EQ(Decode("00A\nabcdefghij\n0\n\n", 3, r), "abcdefghij");
    EXPECT_EQ(r, HttpBodyDecoder::Result::End);
}

// A chunk of size 3 must be followed by a line end, so the "d" in "3\r\nabcdef" is the error
// there. Slices of two bytes make the decoder notice these faults across calls.
TEST(HttpResponseChunked, LyingFramingIsAnError) {
    struct Case {
        const char* wire;
        const char* why;
    } cases[] = {
        {"zz\r\nabc\r\n0\r\n\r\n", "no digits"},
        {"3\r\nabcdef\r\n0\r\n\r\n", "chunk longer than its size"},
        {"10000000000000000\r\n", "size beyond 15 digits"},
        {"-1\r\n", "negative size"},
    };
    for (const auto& c : cases) {
        HttpBodyDecoder::Result r;
        std::string out = Decode(c.wire, 2, r);
        EXPECT_EQ(r, HttpBodyDecoder::Result::Error) << c.why;
    }
    // A size line that never ends.
    HttpBodyDecoder d;
    // The digits come without a line end, so a decoder that only waited for one would answer More
    // here.
    std::string junk(5000, '1');
    auto sink = [](const char*, std::size_t) { return true; };
    EXPECT_EQ(d.Feed(junk.data(), junk.size(), sink), HttpBodyDecoder::Result::Error);
    EXPECT_FALSE(d.ErrorText().empty());
    // A big but honest size is only a wait for more data.
    HttpBodyDecoder big;
    EXPECT_EQ(big.Feed("FFFFFFFFFF\r\nab", 14, sink), HttpBodyDecoder::Result::More);
}

// When the sink returns false, Feed returns at once but still reports More, so the caller has to
// remember that it asked to stop. The count of used bytes covers "2\r\n" and "ab", 3 + 2 = 5, and
// leaves the rest of the wire untouched.
TEST(HttpResponseChunked, SinkCanStopAtOnce) {
    HttpBodyDecoder d;
    int calls = 0;
    std::size_t used = 0;
    std::string wire = "2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n";
    auto r = d.Feed(
        wire.data(), wire.size(),
        [&](const char*, std::size_t) {
            ++calls;
            return false;
        },
        &used);
    EXPECT_EQ(r, HttpBodyDecoder::Result::More);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(used, 5u);
}

// The high half of the third byte of a frame head is the class, so 0x70 and 0x71 both pass. The
// explicit sizes 6 and 7 keep the zero bytes, at which a plain literal would end. The payloads are
// separate literals because "abc" or "de" straight after "\x03" or "\x02" would be read as more
// hex digits.
TEST(HttpResponseUltravox, OnlyDataFramesAreDelivered) {
    // Class 7 (0x70) delivered, class 1 (0x10) skipped, with and without the leading 0x00.
    std::string wire = std::string("Z\x00\x70\x00\x00\x03", 6) + "abc" +
                       std::string("\x00Z\x00\x10\x00\x00\x02", 7) + "xx" +
                       std::string("Z\x00\x71\x00\x00\x02", 6) + "de";
    // The wire has 26 bytes: step 1 cuts everywhere, 4 cuts inside heads and payloads, and 100
    // gives it in one read.
    for (std::size_t step : {1u, 4u, 100u}) {
        HttpBodyDecoder::Result r;
        EXPECT_EQ(Decode(wire, step, r, HttpBodyDecoder::Mode::Ultravox), "abcde") << step;
    }
}

}  // namespace
