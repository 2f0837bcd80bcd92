// The request reader: heads and bodies in pieces of every size, bounds, and the peers that are
// no browsers.
#include <gtest/gtest.h>

#include <string>

#include "server/web_request.h"

namespace tw::web {
namespace {

using State = TRequestReader::State;

// Feeds Raw in pieces cut at the given points; answers the state after the last piece (or
// after Finish when the bytes run out while more are wanted).
State FeedSplit(TRequestReader& R, const std::string& Raw, std::vector<std::size_t> Cuts) {
    // Cuts are positions in Raw in rising order, not lengths; From is where the last piece ended.
    // A cut at 0 or at the end gives an empty piece, which the reader has to bear.
    std::size_t From = 0;
    Cuts.push_back(Raw.size());
    for (std::size_t Cut : Cuts) {
        // Once the reader wants nothing more, the remaining pieces are dropped, as a server would
        // stop reading.
        if (R.Wanted() == 0) break;
        R.Feed(std::string_view(Raw).substr(From, Cut - From));
        From = Cut;
    }
    // Ending inside the body stands for a peer that closed early. A head that is still open is not
    // finished, so the caller sees that state as it is.
    if (R.CurrentState() == State::Body) R.Finish();
    return R.CurrentState();
}

TEST(WebRequestReader, ParsesRequestLineAndHeadersAtEveryCut) {
    // The length of 11 counts the blank at the end: RawBody keeps it and Body loses it.
    const std::string Raw =
        "POST /templates/search.htm?id=3 HTTP/1.1\r\nHost: localhost:8000\r\n"
        "Content-Length: 11\r\nUser-Agent: test agent\r\n\r\nid=4&q=abc ";
    // Both ends are included, and the cuts in between also split the line ends and the blank line
    // that closes the head.
    for (std::size_t Cut = 0; Cut <= Raw.size(); ++Cut) {
        TRequestReader R;
        ASSERT_EQ(FeedSplit(R, Raw, {Cut}), State::Done) << "cut at " << Cut;
        const TRequest& Q = R.Request();
        EXPECT_EQ(Q.Method, "post");
        EXPECT_EQ(Q.Target, "/templates/search.htm?id=3");
        EXPECT_EQ(Q.Header("host"), "localhost:8000");
        EXPECT_EQ(Q.Header("user-agent"), "test agent");
        EXPECT_EQ(Q.RawBody, "id=4&q=abc ");
        EXPECT_EQ(Q.Body, "id=4&q=abc");
    }
}

TEST(WebRequestReader, BodyInSeveralPiecesIsReadToItsLength) {
    const std::string Raw = "POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789EXTRA";
    TRequestReader R;
    // The head takes 40 bytes, so the cuts at 43 and 47 fall into the body. The last piece is
    // 789EXTRA, of which the reader takes three bytes.
    EXPECT_EQ(FeedSplit(R, Raw, {5, 20, 40, 43, 47}), State::Done);
    EXPECT_EQ(R.Request().RawBody, "0123456789");  // nothing past the length is taken
}

TEST(WebRequestReader, PeerThatClosesEarlyKeepsTheBodyAsReceived) {
    TRequestReader R;
    R.Feed("POST /a HTTP/1.1\r\nContent-Length: 100\r\n\r\nhalf");
    EXPECT_EQ(R.CurrentState(), State::Body);
    // Four of the 100 promised bytes are enough: Finish turns what has come into a complete
    // request.
    EXPECT_TRUE(R.Finish());
    EXPECT_EQ(R.Request().Body, "half");
}

TEST(WebRequestReader, Outcomes) {
    struct Case {
        const char* Name;
        std::string Raw;
        State Want;
    };
    // The head passes the bound and has no blank line, so the reader must give up instead of
    // waiting for an end.
    const std::string LongHead = "GET / HTTP/1.1\r\nCookie: " + std::string(kMaxHeadBytes, 'a');
    const std::string TwelveKb = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(12 * 1024, 'c') + "\r\n\r\n";
    // The first byte, 19, is the length of the name after it. The literal is in two parts because
    // the B would otherwise be read as a further hex digit of \x13.
    std::string Torrent = "\x13" "BitTorrent protocol";
    Torrent += std::string(kBitTorrentHandshakeBytes - Torrent.size(), '\0');
    // A length past the bound is refused from the head alone, before any body byte comes. Lengths
    // or hosts given twice are refused because two readers could each choose a different one.
    const Case Cases[] = {
        {"get without body", "GET /x HTTP/1.0\r\n\r\n", State::Done},
        {"12 KB head is whole", TwelveKb, State::Done},
        {"head past the bound", LongHead, State::HeadTooLong},
        {"body past the bound", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", State::BodyTooLong},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::NoLength},
        {"length no number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", State::BadRequest},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", State::BadRequest},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", State::BadRequest},
        {"post without length", "POST / HTTP/1.1\r\n\r\nabc", State::Done},  // and no body
        {"bittorrent handshake", Torrent, State::BitTorrent},
    };
    for (const Case& C : Cases) {
        TRequestReader R;
        R.Feed(C.Raw);
        // The state is read after a single Feed and without Finish, so each row must be settled by
        // its bytes alone.
        EXPECT_EQ(R.CurrentState(), C.Want) << C.Name;
    }
}

TEST(WebRequestHead, RequestLineForms) {
    struct Case {
        const char* Line;
        const char* Method;
        const char* Target;
    };
    // The method ends at the first blank and the target needs a blank on both sides; a run of
    // blanks counts as one. With one blank there is a method but no target, with none there is
    // neither.
    const Case Cases[] = {
        {"GET /a HTTP/1.1", "get", "/a"},
        {"GET    /spaced HTTP/1.1", "get", "/spaced"},
        {"GET /no-version", "get", ""},  // no blank after the target: empty target
        {"PUT /x HTTP/1.1", "put", "/x"},
        {"NOBLANK", "", ""},
        {"get http://example.com/a?b HTTP/1.1", "get", "http://example.com/a?b"},
    };
    for (const Case& C : Cases) {
        TRequest Q;
        ParseRequestHead(std::string(C.Line) + "\r\n\r\n", Q);
        EXPECT_EQ(Q.Method, C.Method) << C.Line;
        EXPECT_EQ(Q.Target, C.Target) << C.Line;
    }
}

TEST(WebRequestHead, HeaderNamesAreMatchedWholeNotInsideOtherNames) {
    TRequest Q;
    // Two decoys come before the real line: a name that ends in Host, and a value with "host:"
    // inside it. The line without a colon is passed over.
    ParseRequestHead("GET / HTTP/1.1\r\nX-Forwarded-Host: evil\r\nReferer: http://a/host: x\r\n"
                     "HOST:  127.0.0.1:80 \r\nno colon line\r\n\r\n",
                     Q);
    // The name is found whatever its case, and the value loses the blanks around it but keeps its
    // port.
    EXPECT_EQ(Q.Header("host"), "127.0.0.1:80");
    EXPECT_EQ(Q.Header("referer"), "http://a/host: x");
    EXPECT_FALSE(Q.HasHeader("range"));
}

}  // namespace
}  // namespace tw::web
