// RTSP session pieces without sockets: reply framing, header values, SDP facts, rule books,
// interleaved frames, RDT packets, the challenge answers, and whole sessions fed from scripted
// server bytes cut at every point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "net/realmedia.h"
#include "net/rtsp_frame.h"
#include "net/rtsp_session.h"
#include "net/rtsp_text.h"

namespace {

using namespace tw::rtsp;

// The expected line is a fixed value seen on the wire, so a change to the hashing or to the sd
// part shows up here even if the code stays consistent with itself.
TEST(RtspChallenge, AnswersLikeOtherClientsOfTheScheme) {
    // ffmpeg's RTSP client sent this RealChallenge2 to our fake server for the challenge below.
    EXPECT_EQ(BuildRealChallengeLine("9e26d33f2984236010ef6253fb1887f7"),
              "RealChallenge2: 48d13bd8ba807646230934c02003399701d0a8e3, sd=43b72323\r\n");
    // A challenge of 40 characters is answered from its first 32.
    EXPECT_EQ(RealChallengeResponse("9e26d33f2984236010ef6253fb1887f712345678"),
              RealChallengeResponse("9e26d33f2984236010ef6253fb1887f7"));
    // Longer than 56: the first 56 count.
    const std::string c56(56, 'a');
    // Characters past the 56th must not change the answer. The next check is the other side: 50
    // and 56 characters give different answers, so cutting to 32 is not applied to every long
    // challenge.
    EXPECT_EQ(RealChallengeResponse(c56 + "bbbb"), RealChallengeResponse(c56));
    EXPECT_NE(RealChallengeResponse(c56.substr(0, 50)), RealChallengeResponse(c56));
}

// The parameter name is passed with its '=', matched in any case, and a missing one gives an empty
// string, not an error.
TEST(RtspChallenge, Rn5LineAndQuotedParams) {
    const std::string auth = "RN5 realm=\"Test Realm\", nonce=\"a1b2c3d4\"";
    EXPECT_EQ(GetQuotedParam(auth, "realm="), "Test Realm");
    EXPECT_EQ(GetQuotedParam(auth, "nonce="), "a1b2c3d4");
    EXPECT_EQ(GetQuotedParam(auth, "opaque="), "");
    // A value without quotes is read too and ends at the control character, so the 'x' behind it
    // is left out.
    EXPECT_EQ(GetQuotedParam("NONCE=abc\x01x", "nonce="), "abc");
    const std::string line = BuildRn5Line("user", "pw", "Test Realm", "a1b2c3d4");
    // Computed independently: md5(md5("user:Test Realm:pw") + nonce + GUID + text).
    EXPECT_EQ(line,
              "Authorization: RN5 username=\"user\", GUID=\"dc15d551-3f0a-11d2-eeaf-e978b8cc11c3\","
              "realm=\"Test Realm\",nonce=\"a1b2c3d4\",response=\"" +
                  Md5Hex(Md5Hex("user:Test Realm:pw") + "a1b2c3d4" +
                         "dc15d551-3f0a-11d2-eeaf-e978b8cc11c3" +
                         "Copyright (C) 1995,1996,1997 RealNetworks, Inc.") +
                  "\"\r\n");
    // The well-known MD5 test value for "abc". The expected line above is built with Md5Hex
    // itself, so without this check a wrong hash would agree with itself.
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// Both edges of a range are tried from both sides: with >= 20000 and < 32000, 20000 and 31999
// match while 19999 and 32000 do not. A rule without a condition matches, but an empty rule, an
// empty condition, an unknown variable or a number too large for 64 bits does not.
TEST(RtspRules, BandwidthBounds) {
    const struct {
        const char* rule;
        std::int64_t bandwidth;
        bool ok;
    } cases[] = {
        {"#($Bandwidth >= 20000) && ($Bandwidth < 32000)", 20000, true},
        {"#($Bandwidth >= 20000) && ($Bandwidth < 32000)", 31999, true},
        {"#($Bandwidth >= 20000) && ($Bandwidth < 32000)", 32000, false},
        {"#($Bandwidth >= 20000) && ($Bandwidth < 32000)", 19999, false},
        {"#($Bandwidth >= 20000) && ($Bandwidth < 32000)", 1544000, false},
        {"#($Bandwidth >= 28000)", 1544000, true},
        {"#($Bandwidth > 28000)", 28000, false},
        {"#($Bandwidth > 28000)", 28001, true},
        {"#($Bandwidth <= 28000)", 28000, true},
        {"#($OldPNMPlayer)", 1544000, false},
        {"#($Bandwidth >= 0) && ($OldPNMPlayer)", 5, false},
        {"priority=5", 1544000, true},
        {"#()", 1544000, false},
        {"\"", 1544000, false},
        {"", 1544000, false},
        {"#($Bandwidth < 0)", 0, true},
        {"#($Bandwidth >= 99999999999999999999)", 1544000, false},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(AsmRuleMatches(tc.rule, tc.bandwidth), tc.ok) << tc.rule << " " << tc.bandwidth;
    }
}

// Rules are cut at semicolons and empty pieces add nothing, so ";;" and the closing ';' of stream
// 1 still leave two rules. That matters because a rule's position is the number used when
// subscribing.
TEST(RtspRules, RuleBookOfAStream) {
    const std::string sdp =
        "v=0\r\n"
        "a=control:streamid=1\r\n"
        "a=ASMRuleBook:string;\"#($Bandwidth < 20000),priority=5;;#($Bandwidth >= 20000),priority=9;\"\r\n"
        "a=control:streamid=10\r\n"
        "a=ASMRuleBook:string;\"ten\"\r\n"
        "a=control:streamid=2\r\n"
        "a=control:streamid=3\r\n"
        "a=asmrulebook:string;\"x\"\r\n";
    EXPECT_EQ(GetAsmRuleBook(sdp, 1),
              (std::vector<std::string>{"#($Bandwidth < 20000),priority=5", "#($Bandwidth >= 20000),priority=9"}));
    // Streams 1 and 10 share a prefix, so the number has to be compared whole; a plain text search
    // for "streamid=1" would also fit this one.
    EXPECT_EQ(GetAsmRuleBook(sdp, 10), std::vector<std::string>{"ten"});
    EXPECT_TRUE(GetAsmRuleBook(sdp, 2).empty());  // another control comes first
    // The attribute is written in lower case in this part of the SDP and must still be found.
    EXPECT_EQ(GetAsmRuleBook(sdp, 3), std::vector<std::string>{"x"});
    EXPECT_TRUE(GetAsmRuleBook(sdp, 0).empty());
}

// TakeMessage cuts one item off the front of the buffer. A Frame is removed as well, header and
// payload, but leaves `message` empty; Wait leaves the buffer as it was, so the caller can append
// more bytes and ask again.
TEST(RtspReply, TakenAtEveryEndForm) {
    const struct {
        std::string buffer;
        Take take;
        std::string message, rest;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nrest", Take::Message, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", "rest"},
        {"RTSP/1.0 200 OK\nCSeq: 1\n\nrest", Take::Message, "RTSP/1.0 200 OK\nCSeq: 1\n\n", "rest"},
        {"RTSP/1.0 200 OK\rCSeq: 1\r\rx", Take::Message, "RTSP/1.0 200 OK\rCSeq: 1\r\r", "x"},
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n", Take::Wait, "", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n"},
        {std::string("$\x00\x00\x02zzRTSP", 10), Take::Frame, "", "RTSP"},
        {std::string("$\x00\x00\x05zz", 6), Take::Wait, "", std::string("$\x00\x00\x05zz", 6)},
        {"$\x01", Take::Wait, "", "$\x01"},
    };
    for (const auto& tc : cases) {
        // Works on a copy because TakeMessage changes the buffer. The string lengths given in the
        // table keep the zero bytes of the frame headers, which would otherwise end the literals.
        std::string buffer = tc.buffer, message;
        EXPECT_EQ(TakeMessage(buffer, message), tc.take) << tc.buffer;
        EXPECT_EQ(message, tc.message);
        EXPECT_EQ(buffer, tc.rest);
    }
}

// Header names are matched in any case and only as whole names, so "X-Session" never answers for
// "Session".
TEST(RtspReply, HeaderValuesAndStatus) {
    const std::string r =
        "RTSP/1.0 200 OK\r\nCSeq: 3\r\nsession:  12345;timeout=60\r\nContent-Length: 17\r\n"
        "X-Session: no\r\n\r\n";
    // The blanks before the value and the part from ';' on are not part of the id, because it is
    // sent back to the server in later requests.
    EXPECT_EQ(SessionId(r).value_or("?"), "12345");
    EXPECT_EQ(ContentLength(r).value_or(99), 17u);
    EXPECT_EQ(HeaderValue(r, "cseq").value_or("?"), "3");
    EXPECT_FALSE(HeaderValue(r, "server").has_value());
    // A huge length gives no value at all, so it can be told from a real 0, while the negative
    // length on the next line reads as 0.
    EXPECT_FALSE(ContentLength("RTSP/1.0 200 OK\r\nContent-Length: 999999999\r\n\r\n").has_value());
    EXPECT_EQ(ContentLength("RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n").value_or(9), 0u);
    EXPECT_TRUE(IsSuccess("RTSP/1.0 200 OK"));
    // The protocol name is taken in any case and later versions are accepted, while 0.9 and HTTP
    // are not. Any of these with a status outside the successful ones fails too, as 302 shows.
    EXPECT_TRUE(IsSuccess("rtsp/2.0 204 x"));
    EXPECT_FALSE(IsSuccess("RTSP/1.0 302 Moved"));
    EXPECT_FALSE(IsSuccess("RTSP/0.9 200 OK"));
    EXPECT_FALSE(IsSuccess("HTTP/1.0 200 OK"));
    EXPECT_EQ(ReplyStatus("RTSP/1.0 454 Session Not Found\r\n"), 454);
    // A redirect comes as a request from the server and has no status number, so it is reported as
    // 302. The session can then handle it like a reply.
    EXPECT_EQ(ReplyStatus("Redirect rtsp://x/ RTSP/1.0\r\n"), 302);
    // A status cut short gives 0 and not 2, so a partial number is never taken for a status.
    EXPECT_EQ(ReplyStatus("RTSP/1.0 2"), 0);
}

TEST(RtspSdp, PlayRange) {
    EXPECT_DOUBLE_EQ(GetSdpRange("a=range:npt=0-120\r\n").end, 120);
    // The second range is the longest and the one that ends last, and it is taken as a pair: start
    // 2 belongs to end 60.25. Taking the smallest start of all lines would give 0 from the third.
    const SdpRange r = GetSdpRange("a=range:npt=5.5-30\r\na=range:npt=2-60.25\r\na=range:npt=0-10\r\n");
    EXPECT_DOUBLE_EQ(r.start, 2);
    EXPECT_DOUBLE_EQ(r.end, 60.25);
    // A range with an open end gives no end time, so the length lines supply it; 42.5 is used and
    // the later, smaller 7 does not replace it.
    EXPECT_DOUBLE_EQ(GetSdpRange("a=range:npt=0-\r\na=length:npt=42.5\r\na=length:npt=7\r\n").end, 42.5);
    EXPECT_DOUBLE_EQ(QueryNpt("start=30&end=90", "start="), 30);
    // Minutes and seconds: 1 * 60 + 30 = 90.
    EXPECT_DOUBLE_EQ(QueryNpt("x=1&end=1:30", "end="), 90);
    // The name has to begin a parameter. "restart=" contains "start=" but is another parameter, so
    // the result is the default 0.
    EXPECT_DOUBLE_EQ(QueryNpt("restart=30", "start="), 0);
    // Hours, minutes and seconds with a fraction: 0 * 3600 + 1 * 60 + 2.5 = 62.5.
    EXPECT_DOUBLE_EQ(QueryNpt("a=1&start=00:01:02.5", "start="), 62.5);
    // Zeros at the end of the fraction are dropped, and the point with them for whole seconds. The
    // text goes into the Range line as it is.
    EXPECT_EQ(FormatNpt(30), "30");
    EXPECT_EQ(FormatNpt(1.5), "1.5");
    EXPECT_EQ(FormatNpt(2.125), "2.125");
    EXPECT_EQ(FormatNpt(0), "0");
}

TEST(RtspSdp, WindowsMediaStreamsAndHeader) {
    const std::string asf = "ASFHEADERBYTES";
    // The SDP offers four media lines, of which two may become streams: the second audio line and
    // the application line must not. The header text stands in quotes here, while WmsSdp further
    // down writes it without, so both forms are read.
    const std::string sdp = "v=0\r\na=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64,\"" + tw::Base64Encode(asf) +
                            "\r\nm=audio 0 RTP/AVP 96\r\na=control:rtsp://h/x.wmv/audio\r\n"
                            "m=audio 0 RTP/AVP 96\r\na=control:stream=9\r\n"
                            "m=video 0 RTP/AVP 96\r\na=control:Stream=2\r\n"
                            "m=application 0 RTP/AVP 96\r\na=control:stream=3\r\n";
    EXPECT_TRUE(IsWmsSdp(sdp));
    EXPECT_EQ(WmsAsfHeader(sdp).value_or("?"), asf);
    const std::vector<WmsStream> s = WmsStreams(sdp);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].name, "audio");
    // A control given as a full address is reduced to its last part.
    EXPECT_EQ(s[0].control, "audio");
    // A control without "stream=" has number 0. For the video line "Stream=2" is found in spite of
    // its capital letter and gives 2.
    EXPECT_EQ(s[0].number, 0);
    EXPECT_EQ(s[1].name, "video");
    EXPECT_EQ(s[1].number, 2);
    // An audio line without a control adds no stream.
    EXPECT_TRUE(WmsStreams("m=audio 0 RTP/AVP 96\r\nm=audio 0 x\r\na=control:\r\n").empty());
    EXPECT_TRUE(IsWmsSdp("a=filetype:string;\"WindowsMedia\"\r\n"));
    EXPECT_FALSE(IsWmsSdp("a=filetype:string;\"other\"\r\n"));
    // The attribute is there but its data is not marked as base64, so there is no header to
    // decode.
    EXPECT_FALSE(WmsAsfHeader("a=pgmpu:data:application/vnd.ms.wms-hdr;plain\r\n").has_value());
    // The second place a header can come from: a rawheader buffer, in an SDP known as Windows
    // Media by its file type.
    EXPECT_EQ(WmsAsfHeader("a=filetype:string;\"WindowsMedia\"\r\na=rawheader:buffer;\"" + tw::Base64Encode("xy") + "\"\r\n")
                  .value_or("?"),
              "xy");
}

// The low `n` bytes of `v`, lowest first, as ASF stores its numbers: Le(104, 8) is 0x68 and seven
// zero bytes. `n` must not exceed 8, since a shift by 64 or more is undefined.
std::string Le(std::uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

TEST(RtspSdp, AsfPacketSizeFromTheHeader) {
    const std::string headerGuid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string fileGuid("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
    // Builds a header with two objects, the wanted one second, so the reader has to step over the
    // first by its size. The sizes must add up: 16 + 8 + 68 + 3 * 4 = 104 for the file object, 16
    // + 8 + 6 = 30 for the other, and 30 for the outer header before its body.
    auto file = [&](std::uint32_t minSize, std::uint32_t maxSize) {
        std::string fpo = fileGuid + Le(104, 8) + std::string(68, '\0') + Le(minSize, 4) + Le(maxSize, 4) + Le(0, 4);
        std::string other = std::string(16, 'o') + Le(30, 8) + "666666";
        std::string body = other + fpo;
        return headerGuid + Le(30 + body.size(), 8) + Le(2, 4) + "\x01\x02" + body;
    };
    EXPECT_EQ(AsfMinPacketSize(file(3200, 3200)).value_or(1), 3200u);
    // Sizes that disagree give 0, which is still a value: the header was read but names no fixed
    // packet size. No value means that the header could not be read.
    EXPECT_EQ(AsfMinPacketSize(file(3200, 3000)).value_or(1), 0u);
    EXPECT_EQ(AsfMinPacketSize(file(0, 0)).value_or(1), 0u);
    const std::string whole = file(512, 512);
    // Each shorter prefix must give no value, even one that lacks only the last byte and already
    // holds both packet sizes.
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_FALSE(AsfMinPacketSize(whole.substr(0, cut)).has_value()) << cut;
    EXPECT_FALSE(AsfMinPacketSize("not asf at all, not asf at all, not asf").has_value());
}

// Several streams are reported with the container type application/vnd.rn-realmedia, whatever type
// the SDP names; a single stream keeps its own. Types are trimmed, put in lower case and freed of
// a trailing ';', and a "-live" type marks the stream as live just as the LiveStream line does.
TEST(RtspSdp, RealStreamFacts) {
    const struct {
        std::string sdp;
        bool found;
        std::uint32_t count;
        std::string type, single;
        bool live, mp3, raw;
    } cases[] = {
        {"a=StreamCount:integer;2\r\na=mimetype:string;\"video/x-pn-realvideo\"\r\n", true, 2,
         "application/vnd.rn-realmedia", "", false, false, false},
        {"a=control:*\r\na=control:streamid=0\r\na=mimetype:string;\"audio/x-mp3\"\r\n", true, 1, "audio/x-mp3", "",
         false, true, true},
        {"a=control:*\r\na=control:clip.jpg\r\na=mimetype:string;\"image/vnd.rn-jpegstream\"\r\n", true, 1,
         "image/vnd.rn-jpegstream", "clip.jpg", false, false, true},
        {"a=StreamCount:integer;1\r\na=mimetype:string;\"\"\r\nx-pn-realaudio\r\n", true, 1, "audio/x-pn-realaudio",
         "", false, false, false},
        {"a=StreamCount:integer;1\r\na=mimetype:string;\" Audio/X-PN-Multirate-RealAudio-Live; \"\r\n", true, 1,
         "audio/x-pn-multirate-realaudio-live", "", true, false, false},
        {"a=StreamCount:integer;1\r\na=LiveStream:integer;1\r\na=mimetype:string;\"audio/x-pn-realaudio\"\r\n",
         true, 1, "audio/x-pn-realaudio", "", true, false, false},
        {"a=StreamCount:integer;99999\r\n", true, kMaxStreams, "", "", false, false, false},
        {"v=0\r\n", false, 0, "", "", false, false, false},
        {"a=control:*\r\n", false, 0, "", "", false, false, false},
        {"a=StreamCount:integer;-3\r\n", false, 0, "", "", false, false, false},
    };
    // A count that is too large is cut to kMaxStreams, while a negative count, or a lone
    // "control:*", means that nothing was found. Without a StreamCount, a second control line is
    // enough for one stream.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.sdp);
        auto f = ReadRealSdp(tc.sdp);
        ASSERT_EQ(f.has_value(), tc.found);
        // Where no facts are expected there is nothing more to compare, and reading through the
        // empty optional would be undefined.
        if (!f) continue;
        EXPECT_EQ(f->streamCount, tc.count);
        EXPECT_EQ(f->contentType, tc.type);
        EXPECT_EQ(f->singleControl, tc.single);
        EXPECT_EQ(f->live, tc.live);
        EXPECT_EQ(f->mp3, tc.mp3);
        EXPECT_EQ(f->raw, tc.raw);
    }
}

// An interleaved frame: '$', the channel, the payload length in two bytes with the high one first,
// then the payload. 16 bytes give the length 0x00 0x10; more than 65535 do not fit.
std::string Frame(std::uint8_t channel, const std::string& payload) {
    return std::string("$") + static_cast<char>(channel) + static_cast<char>(payload.size() >> 8) +
           static_cast<char>(payload.size() & 0xFF) + payload;
}

TEST(RtspFrames, GarbageIsSkippedToTheNextFrame) {
    const std::string rtp = std::string("\x80\xE0", 2) + std::string(14, 'r');
    // The '$' inside the noise reads as channel 5 with the length 0x6A75 = 27253. The scan has to
    // pass over it, because waiting for that many bytes would stall the session.
    std::string b = "xx$\x05junk" + Frame(0, rtp);
    ScanResult r = ScanFrame(b, true);
    EXPECT_EQ(r.scan, Scan::Frame);
    EXPECT_EQ(r.frameLength, rtp.size());
    // ScanFrame drops the noise from the buffer itself, so the frame starts at index 0 and its
    // payload behind the 4 header bytes.
    EXPECT_EQ(b.substr(4), rtp);
    // A RealNetworks session accepts channels below 2 only.
    b = Frame(7, "abc") + Frame(1, "payload");
    r = ScanFrame(b, false);
    EXPECT_EQ(r.scan, Scan::Frame);
    EXPECT_EQ(b.substr(4), "payload");
    // Text from the server can stand where a frame is expected. It is reported and not skipped as
    // noise, since it needs an answer.
    b = "SET_PARAMETER rtsp://x RTSP/1.0\r\n";
    EXPECT_EQ(ScanFrame(b, false).scan, Scan::ServerMessage);
    // Three bytes are too few for the length field, so nothing can be decided yet.
    b = "$\x01\x00";
    EXPECT_EQ(ScanFrame(b, false).scan, Scan::NeedMore);
    b = "garbage without any frame";
    EXPECT_EQ(ScanFrame(b, false).scan, Scan::NeedMore);
    // Noise must not pile up while no frame comes. Less than one frame header may stay, as its
    // last bytes could be the start of one.
    EXPECT_LT(b.size(), 4u);
}

TEST(RtspFrames, AsfPacketPlaces) {
    // Builds 16 bytes in front of the body: 12 of the RTP header and 4 that lead the ASF data.
    // `byte13` is counted from the '$' of the frame: 4 frame bytes and then index 9 here.
    auto rtp = [](std::uint8_t byte13, std::uint32_t time, const std::string& body) {
        std::string h = std::string("\x80\xE0\x00\x01", 4);
        for (int i = 3; i >= 0; --i) h += static_cast<char>((time >> (8 * i)) & 0xFF);
        h += std::string("\x01", 1) + static_cast<char>(byte13) + std::string("\x03\x04", 2);
        return h + std::string("\x40\x00\x00\x10", 4) + body;
    };
    std::string f = Frame(0, rtp(0, 1500, "PACKETBYTES"));
    // The second argument is the payload length the frame declares, without the 4 bytes of the
    // frame header. The packet then starts at 4 + 16 = 20.
    AsfPacket p = ReadAsfFrame(f, f.size() - 4);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.sendTime, 1500u);
    EXPECT_EQ(f.substr(p.offset, p.length), "PACKETBYTES");
    EXPECT_EQ(p.consumed, f.size());
    // Bit 0x10 of byte 13: 4 more header bytes, and the frame counts 4 bytes longer.
    f = Frame(0, rtp(0x10, 7, "EXTRPACKET")) + "more";
    // The frame declares 26 bytes and 4 more follow. The packet starts at 24 instead of 20, which
    // skips "EXTR", and consumed is 4 + 26 + 4 = 34, so "more" is taken as well.
    p = ReadAsfFrame(f, f.size() - 8);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(f.substr(p.offset, p.length), "PACKET");
    EXPECT_EQ(p.consumed, f.size());
    // ... unless a frame follows at once.
    f = Frame(0, rtp(0x10, 7, "EXTRPACKET")) + "$";
    // The '$' behind the declared 26 bytes shows that the length was right, so the bit is ignored:
    // the body keeps all 10 bytes and consumed is 30, which leaves the next frame whole.
    p = ReadAsfFrame(f, f.size() - 5);
    EXPECT_EQ(f.substr(p.offset, p.length), "EXTRPACKET");
    EXPECT_EQ(p.consumed, f.size() - 1);
    // Frames shorter than 16 bytes carry nothing.
    f = Frame(0, std::string("\x80\xE0", 2) + "short");
    p = ReadAsfFrame(f, f.size() - 4);
    EXPECT_FALSE(p.ok);
    // The whole short frame still counts as consumed, so the caller moves on and does not read it
    // again.
    EXPECT_EQ(p.consumed, f.size());
}

TEST(RtspFrames, RdtPackets) {
    // The 10 bytes before the payload: type, sequence in two bytes, key byte, time in four, flags
    // in two, each number with its high byte first. 0x000003E8 is the time 1000.
    auto rdt = [](std::uint8_t type, std::uint8_t key, const std::string& payload) {
        return std::string(1, static_cast<char>(type)) + std::string("\x00\x05", 2) + static_cast<char>(key) +
               std::string("\x00\x00\x03\xE8", 4) + std::string("\x00\x07", 2) + payload;
    };
    RdtPacket r = ReadRdtFrame(Frame(0, rdt(0x42, 0, "DATA")));
    ASSERT_EQ(r.kind, Rdt::Packet);
    EXPECT_EQ(r.type, 0x42);
    EXPECT_EQ(r.sequence, 5);
    // The key byte works the other way round: 0 marks a key frame and 1, as tested below, does
    // not.
    EXPECT_TRUE(r.keyFrame);
    EXPECT_EQ(r.timestamp, 1000u);
    EXPECT_EQ(r.flags, 7);
    EXPECT_EQ(r.payloadLength, 4u);
    EXPECT_FALSE(ReadRdtFrame(Frame(0, rdt(0x40, 1, "x"))).keyFrame);
    // Another first byte: the packet follows a 9-byte prefix.
    r = ReadRdtFrame(Frame(0, std::string(9, 'p') + rdt(0x40, 1, "XY")));
    ASSERT_EQ(r.kind, Rdt::Packet);
    EXPECT_EQ(r.payloadLength, 2u);
    // Three zero bytes are the sign that a stream has ended. They must not be dropped as a short
    // packet, since the session waits for them.
    EXPECT_EQ(ReadRdtFrame(Frame(0, std::string(3, '\0'))).kind, Rdt::EndMark);
    // Too short for a packet header in each case: 2 and 5 bytes here, then 11 bytes of which the
    // 9-byte prefix leaves 2, and last a frame without its own length.
    EXPECT_EQ(ReadRdtFrame(Frame(0, std::string("\x40\x01", 2))).kind, Rdt::Drop);
    EXPECT_EQ(ReadRdtFrame(Frame(0, std::string("\x40\x01\x02\x03\x04", 5))).kind, Rdt::Drop);
    EXPECT_EQ(ReadRdtFrame(Frame(0, std::string(11, '\x10'))).kind, Rdt::Drop);
    EXPECT_EQ(ReadRdtFrame(std::string("$\0", 2)).kind, Rdt::Drop);
}

// ---- Whole sessions ----

struct ScriptHost : SessionHost {
    // The session's calls are recorded in order and checked after the feeding. The host answers
    // true to each call that can fail, so a session in these tests ends only because of what the
    // server sends or of ServerClosed.
    std::vector<std::string> requests, messages, progress, headers;
    std::string data, rewritten;
    std::vector<SessionEnd> ends;
    // The session's clock, moved by hand, so a minute passes without waiting.
    double now = 0;
    bool SendRequest(const std::string& t) override {
        requests.push_back(t);
        return true;
    }
    bool LogMessage(const std::string& t) override {
        messages.push_back(t);
        return true;
    }
    bool Progress(const std::string& t) override {
        progress.push_back(t);
        return true;
    }
    bool Header(const std::string& h, int) override {
        headers.push_back(h);
        return true;
    }
    bool Deliver(std::string_view b) override {
        // The bytes are copied, because a string_view does not own what it points to.
        data.append(b);
        return true;
    }
    bool Rewrite(std::string_view h) override {
        rewritten.assign(h);
        return true;
    }
    std::string Cookie() override { return {}; }
    Existing ReadExisting(std::size_t) override { return Existing::None; }
    double Now() override { return now; }
    // A list and not a single value, so that a session ending twice is seen.
    void End(const SessionEnd& e) override { ends.push_back(e); }
};

// A successful reply. Content-Length is written only when there is a body, and it has to match:
// the session is fed replies back to back and finds the next one by it.
std::string Reply(int cseq, const std::string& extra = {}, const std::string& body = {}) {
    std::string r = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\nSession: s1\r\n" + extra;
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// An SDP with the ASF header inside it. Its range of 0 to 120 seconds is what the PLAY request is
// expected to ask for, and `streams` above 1 adds the video line and with it a second SETUP.
std::string WmsSdp(const std::string& asf, int streams) {
    std::string sdp = "v=0\r\na=range:npt=0-120\r\na=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," +
                      tw::Base64Encode(asf) + "\r\n";
    sdp += "m=audio 0 RTP/AVP 96\r\na=control:audio\r\n";
    if (streams > 1) sdp += "m=video 0 RTP/AVP 96\r\na=control:video\r\n";
    return sdp;
}

// The shortest header that still names a packet size: one file object of 104 bytes after 30 bytes,
// 134 in all. Minimum and maximum are the same, as different sizes would count as no fixed size.
std::string AsfHeader(std::uint32_t packetSize) {
    const std::string headerGuid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string fileGuid("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
    std::string fpo = fileGuid + Le(104, 8) + std::string(68, '\0') + Le(packetSize, 4) + Le(packetSize, 4) + Le(0, 4);
    return headerGuid + Le(30 + fpo.size(), 8) + Le(1, 4) + "\x01\x02" + fpo;
}

// One ASF packet in an RTP frame. The byte that can announce 4 extra header bytes is 0x02 here, so
// its bit 0x10 is clear and the packet follows directly. The length at the end is a single byte,
// which limits a packet to 251 bytes.
std::string AsfFrame(std::uint32_t time, const std::string& packet) {
    std::string h = std::string("\x80\xE0\x00\x01", 4);
    for (int i = 3; i >= 0; --i) h += static_cast<char>((time >> (8 * i)) & 0xFF);
    h += std::string("\x01\x02\x03\x04", 4) + std::string("\x40\x00\x00", 3) + static_cast<char>(packet.size() + 4);
    return Frame(0, h + packet);
}

// The server side of a Windows Media session after the OPTIONS reply.
std::string WmsServerBytes(const std::string& asf, const std::string& frames) {
    // The replies answer, in order, DESCRIBE, GET_PARAMETER, two SETUP, SET_PARAMETER and PLAY.
    // The "pp" body has to be taken off before reply 4 can be read. All of them may arrive before
    // the session has sent the matching requests.
    const std::string sdp = WmsSdp(asf, 2);
    return Reply(2, "Content-Type: application/sdp\r\n", sdp) + Reply(3, "", "pp") + Reply(4) + Reply(5) +
           Reply(6) + Reply(7) + frames;
}

// Keeps the address and the path in step, since the session is given both. There is no user name
// and no resume position unless a test sets them.
SessionConfig Config(const std::string& path = "/a.wmv") {
    SessionConfig c;
    c.url = "rtsp://h:554" + path;
    c.host = "h";
    c.path = path;
    return c;
}

TEST(RtspSession, WindowsMediaRequestsAndData) {
    ScriptHost host;
    auto rec = std::make_shared<StreamRecord>();
    Session s(host, Config(), rec);
    // The first request is returned to the caller and not sent through the host, so host.requests
    // starts with the second one, DESCRIBE with CSeq 2.
    EXPECT_NE(s.OpeningRequest().find("CSeq: 1\r\n"), std::string::npos);
    s.Receive("RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: WMServer/9.1\r\n\r\n");
    // A packet size of 20 makes the first packet below 10 bytes too short and lets the second fit
    // exactly.
    const std::string asf = AsfHeader(20);
    // The whole server side arrives in one call. The session has to work through all replies, send
    // a request after each, and go on to the frames without another Receive.
    s.Receive(WmsServerBytes(asf, AsfFrame(100, "0123456789") + AsfFrame(200, std::string(20, 'z'))));
    ASSERT_GE(host.requests.size(), 6u);
    EXPECT_EQ(host.requests[0].substr(0, 9), "DESCRIBE ");
    EXPECT_NE(host.requests[0].find("CSeq: 2\r\n"), std::string::npos);
    EXPECT_NE(host.requests[0].find("Supported: com.microsoft.wm.srvppair"), std::string::npos);
    EXPECT_EQ(host.requests[0].find("Require:"), std::string::npos);
    EXPECT_EQ(host.requests[1].substr(0, 14), "GET_PARAMETER ");
    EXPECT_NE(host.requests[1].find("CSeq: 3\r\n"), std::string::npos);
    EXPECT_EQ(host.requests[2].substr(0, 25), "SETUP rtsp://h:554/a.wmv/");
    EXPECT_NE(host.requests[2].find("CSeq: 4\r\n"), std::string::npos);
    // Each stream gets its own pair of channels: 0-1 for the first, 2-3 for the second.
    EXPECT_NE(host.requests[2].find("interleaved=0-1"), std::string::npos);
    EXPECT_NE(host.requests[3].find("interleaved=2-3"), std::string::npos);
    EXPECT_EQ(host.requests[4].substr(0, 14), "SET_PARAMETER ");
    EXPECT_EQ(host.requests[5].substr(0, 5), "PLAY ");
    EXPECT_NE(host.requests[5].find("Range: npt=0-120\r\n"), std::string::npos);
    EXPECT_NE(host.requests[5].find("Speed: 5.000\r\n"), std::string::npos);
    ASSERT_EQ(host.headers.size(), 1u);
    EXPECT_EQ(s.CurrentPhase(), Phase::Data);
    // The header, then the packets; a short packet is filled up to the packet size.
    EXPECT_EQ(host.data, asf + "0123456789" + std::string(10, '\0') + std::string(20, 'z'));
    EXPECT_TRUE(host.ends.empty());
    // The host is told of the end only now. Complete frames alone never end a Windows Media
    // session here, so a closed connection is the normal finish.
    s.ServerClosed();
    ASSERT_EQ(host.ends.size(), 1u);
    EXPECT_EQ(host.ends[0].kind, EndKind::Closed);
}

TEST(RtspSession, KeepAliveAfterAMinute) {
    ScriptHost host;
    Session s(host, Config(), std::make_shared<StreamRecord>());
    s.OpeningRequest();
    s.Receive("RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: WMServer/9.1\r\n\r\n");
    s.Receive(WmsServerBytes(AsfHeader(4), AsfFrame(1, "abcd")));
    const std::size_t before = host.requests.size();
    // One second short of the minute: a frame arrives and no request may go out with it.
    host.now = 59;
    s.Receive(AsfFrame(2, "efgh"));
    EXPECT_EQ(host.requests.size(), before);
    host.now = 61;
    // At 61 seconds the next frame brings exactly one request more. It carries the session id,
    // which the server needs to know whose time to extend.
    s.Receive(AsfFrame(3, "ijkl"));
    ASSERT_EQ(host.requests.size(), before + 1);
    EXPECT_EQ(host.requests.back().substr(0, 14), "GET_PARAMETER ");
    EXPECT_NE(host.requests.back().find("Session: s1\r\n"), std::string::npos);
    // The server's answer to it is taken between the frames.
    s.Receive(Reply(8) + AsfFrame(4, "mnop"));
    // The reply stands directly before a frame. None of its text may reach the data, and the frame
    // behind it must not be lost.
    EXPECT_EQ(host.data.substr(host.data.size() - 8), "ijklmnop");
    EXPECT_TRUE(host.ends.empty());
}

TEST(RtspSession, SameResultAtEverySplitPoint) {
    const std::string asf = AsfHeader(12);
    // Between the frames stand noise to be skipped and a request from the server to be answered,
    // so the cuts also fall inside those and inside the replies and the base64 header.
    const std::string bytes = WmsServerBytes(
        asf, AsfFrame(100, "abcdefghijkl") + "noise" + AsfFrame(200, "mnop") +
                 "SET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 7\r\n\r\n" + AsfFrame(300, "qrstuvwxyz01"));
    std::string expected;
    std::vector<std::string> expectedRequests;
    // Each cut gets a new host and a new session, so nothing carries over from one split to the
    // next.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        ScriptHost host;
        Session s(host, Config(), std::make_shared<StreamRecord>());
        s.OpeningRequest();
        s.Receive("RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: WMServer/9.1\r\n\r\n");
        s.Receive(bytes.substr(0, cut));
        s.Receive(bytes.substr(cut));
        // With cut 0 the first Receive is empty and the second gets everything. That unsplit run
        // is checked against fixed data and then serves as the model for all other cuts.
        if (cut == 0) {
            expected = host.data;
            expectedRequests = host.requests;
            EXPECT_EQ(expected, asf + "abcdefghijkl" + "mnop" + std::string(8, '\0') + "qrstuvwxyz01");
            // back() on an empty list is undefined, so the test stops here first. The answer to
            // the server's own request is the last one sent, after PLAY, and it is compared only
            // up to "Date", whose value changes.
            ASSERT_FALSE(expectedRequests.empty());
            // The server's request is answered 451 with its CSeq.
            EXPECT_EQ(expectedRequests.back().substr(0, 52),
                      "RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 7\r\nDate");
        }
        // Data and the number of requests must match the unsplit run. The request texts are not
        // compared, as a date in them may differ between runs.
        ASSERT_EQ(host.data, expected) << cut;
        ASSERT_EQ(host.requests.size(), expectedRequests.size()) << cut;
        EXPECT_TRUE(host.ends.empty()) << cut;
    }
}

TEST(RtspSession, EndsAndRetries) {
    // `later` is fed one reply per call. `requests` counts what went through the host, so the
    // opening request is not in it: 0 means the session ended on the first reply.
    struct Case {
        const char* name;
        std::string firstReply;
        std::vector<std::string> later;
        EndKind end;
        int status;
        std::size_t requests;
    };
    // The opening reply shared by the cases that get past OPTIONS. It names no server, so the
    // session asks for a RealNetworks stream.
    const std::string real = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nRealChallenge1: abc\r\n\r\n";
    const Case cases[] = {
        {"http", "HTTP/1.0 404 Not Found\r\n\r\n", {}, EndKind::HttpFallback, 0, 0},
        {"not rtsp", "SSH-2.0-x\r\n\r\n", {}, EndKind::Broken, 0, 0},
        {"redirect", real, {"REDIRECT rtsp://x/ RTSP/1.0\r\nCSeq: 2\r\n\r\n"}, EndKind::Reply, 302, 1},
        {"404", real, {"RTSP/1.0 404 Not Found\r\nCSeq: 2\r\n\r\n"}, EndKind::Reply, 404, 1},
        // A 5xx is retried once without the Require line.
        {"503 twice", real,
         {"RTSP/1.0 503 Busy\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 503 Busy\r\nCSeq: 3\r\n\r\n"}, EndKind::Reply, 503, 2},
        // A 401 without a user name is the result.
        {"401", real, {"RTSP/1.0 401 No\r\nCSeq: 2\r\nWWW-Authenticate: RN5 realm=\"r\", nonce=\"n\"\r\n\r\n"},
         EndKind::Reply, 401, 1},
        {"no streams", real, {Reply(2, "", "v=0\r\n")}, EndKind::NoStreams, 0, 1},
        {"setup refused", real,
         {Reply(2, "", "a=StreamCount:integer;1\r\na=mimetype:string;\"audio/x-pn-realaudio\"\r\n"),
          "RTSP/1.0 454 No\r\nCSeq: 3\r\n\r\n"},
         EndKind::SetupError, 454, 2},
        {"mp3", real, {Reply(2, "", "a=control:streamid=0\r\na=mimetype:string;\"audio/x-mp3\"\r\n")},
         EndKind::StreamLibrary, 200, 1},
        {"reply too long", real, {"RTSP/1.0 200 OK\r\n" + std::string(300000, 'x')}, EndKind::Broken, 0, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScriptHost host;
        Session s(host, Config("/a.rm"), std::make_shared<StreamRecord>());
        s.OpeningRequest();
        s.Receive(tc.firstReply);
        for (const std::string& l : tc.later) s.Receive(l);
        // Checked before ends[0] is read, and exact: no end would leave the caller waiting and a
        // second one would finish the same session twice.
        ASSERT_EQ(host.ends.size(), 1u);
        EXPECT_EQ(host.ends[0].kind, tc.end);
        EXPECT_EQ(host.ends[0].status, tc.status);
        EXPECT_EQ(host.requests.size(), tc.requests);
        // The first DESCRIBE has the Require line and the second does not. Sending the same
        // request again would only bring the same refusal.
        if (std::string(tc.name) == "503 twice") {
            EXPECT_NE(host.requests[0].find("Require: com.real.retain-entity-for-setup"), std::string::npos);
            EXPECT_EQ(host.requests[1].find("Require:"), std::string::npos);
        }
        s.Receive("RTSP/1.0 200 OK\r\n\r\n");  // nothing after the end
        EXPECT_EQ(host.ends.size(), 1u);
    }
}

TEST(RtspSession, WindowsMediaServerWithARealSdp) {
    // The server's name says Windows Media, its SDP describes a RealNetworks stream.
    ScriptHost host;
    Session s(host, Config("/a.rm"), std::make_shared<StreamRecord>());
    s.OpeningRequest();
    s.Receive("RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: WMServer/9.1\r\n\r\n");
    // The SDP gives a stream count but no control lines, so the session has to make up the names
    // stream=0 and stream=1 itself. Replies 3 and 4 answer the two SETUP requests.
    s.Receive(Reply(2, "", "a=StreamCount:integer;2\r\na=mimetype:string;\"audio/x-pn-realaudio\"\r\n") + Reply(3) +
              Reply(4));
    // DESCRIBE, two SETUP and SET_PARAMETER. The GET_PARAMETER of a Windows Media session must not
    // appear, because the SDP and not the server's name decides from here on.
    ASSERT_EQ(host.requests.size(), 4u);
    EXPECT_EQ(host.requests[1].substr(0, 32), "SETUP rtsp://h:554/a.rm/stream=0");
    EXPECT_EQ(host.requests[2].substr(0, 32), "SETUP rtsp://h:554/a.rm/stream=1");
    EXPECT_EQ(host.requests[3].substr(0, 14), "SET_PARAMETER ");
}

TEST(RtspSession, Rn5RetryOnceWithTheUserName) {
    ScriptHost host;
    SessionConfig c = Config("/a.rm");
    c.user = "user";
    c.password = "pw";
    Session s(host, c, std::make_shared<StreamRecord>());
    s.OpeningRequest();
    s.Receive("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    // The user name goes out as Basic with the first DESCRIBE, before the server has asked for it.
    EXPECT_NE(host.requests[0].find("Authorization: Basic " + tw::Base64Encode("user:pw")), std::string::npos);
    const std::string unauthorized =
        "RTSP/1.0 401 No\r\nCSeq: 2\r\nWWW-Authenticate: RN5 realm=\"r\", nonce=\"n\"\r\n\r\n";
    s.Receive(unauthorized);
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_NE(host.requests[1].find(BuildRn5Line("user", "pw", "r", "n")), std::string::npos);
    // The RN5 line takes the place of the Basic one; both together would give the server two
    // answers.
    EXPECT_EQ(host.requests[1].find("Basic"), std::string::npos);
    // The same 401 again, now to a request that already had the RN5 answer. It becomes the result,
    // since a further try with the same password would loop.
    s.Receive(unauthorized);
    ASSERT_EQ(host.ends.size(), 1u);
    EXPECT_EQ(host.ends[0].status, 401);
}

TEST(RtspSession, PlayRangeFromTheQueryAndTheName) {
    // A range from the query is used only if it lies within the SDP's 0 to 120: 30-90 does,
    // 130-190 does not and falls back to the whole. For the .wm name without a resume position the
    // open form "0.000-" is expected.
    const struct {
        std::string path;
        std::uint32_t resume;
        std::string range;
    } cases[] = {
        {"/a.rm?start=30&end=90", 0, "30-90"},
        {"/a.rm?start=130&end=190", 0, "0-120"},
        {"/a.wm", 0, "0.000-"},
        {"/a.wm", 45500, "45.5-120"},
        {"/a.rm", 0, "0-120"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.path);
        ScriptHost host;
        SessionConfig c = Config(tc.path);
        // In milliseconds, while Range counts seconds: 45500 becomes 45.5, and the end stays that
        // of the SDP.
        c.resumeFromMs = tc.resume;
        Session s(host, c, std::make_shared<StreamRecord>());
        s.OpeningRequest();
        s.Receive("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
        // The control names a single file, so one SETUP is enough and PLAY follows it without a
        // SET_PARAMETER. That makes PLAY the third request, at index 2.
        s.Receive(Reply(2, "", "a=range:npt=0-120\r\na=control:*\r\na=control:clip.jpg\r\n") + Reply(3));
        ASSERT_EQ(host.requests.size(), 3u);
        EXPECT_NE(host.requests[2].find("Range: npt=" + tc.range + "\r\n"), std::string::npos) << host.requests[2];
    }
}

// One RDT packet in a frame: 10 header bytes and the payload. The key byte is written inverted, 0
// for a key frame, and the two flag bytes stay 0.
std::string RdtFrame(std::uint8_t channel, std::uint8_t type, std::uint16_t seq, bool key, std::uint32_t time,
                     const std::string& payload) {
    std::string p(1, static_cast<char>(type));
    p += static_cast<char>(seq >> 8);
    p += static_cast<char>(seq & 0xFF);
    p += static_cast<char>(key ? 0 : 1);
    for (int i = 3; i >= 0; --i) p += static_cast<char>((time >> (8 * i)) & 0xFF);
    p += std::string("\x00\x00", 2);
    return Frame(channel, p + payload);
}

TEST(RtspSession, RealNetworksRecording) {
    ScriptHost host;
    Session s(host, Config("/a.rm"), std::make_shared<StreamRecord>());
    s.OpeningRequest();
    s.Receive("RTSP/1.0 200 OK\r\nCSeq: 1\r\nRealChallenge1: 9e26d33f2984236010ef6253fb1887f7\r\n\r\n");
    // The two streams differ on purpose: stream 0 has a rule for each side of 20000, and the only
    // rule of stream 1 matches no bandwidth.
    const std::string sdp =
        "v=0\r\na=StreamCount:integer;2\r\na=range:npt=0-10\r\n"
        "m=audio 0 RTP/AVP 101\r\na=control:streamid=0\r\na=mimetype:string;\"audio/x-pn-realaudio\"\r\n"
        "a=StreamId:integer;0\r\na=StreamName:string;\"Audio\"\r\n"
        "a=ASMRuleBook:string;\"#($Bandwidth < 20000);#($Bandwidth >= 20000);\"\r\n"
        "m=video 0 RTP/AVP 101\r\na=control:streamid=1\r\na=mimetype:string;\"video/x-pn-realvideo\"\r\n"
        "a=StreamId:integer;1\r\na=StreamName:string;\"Video\"\r\n"
        "a=ASMRuleBook:string;\"#($OldPNMPlayer)\"\r\n";
    // Replies to DESCRIBE, two SETUP, SET_PARAMETER and PLAY, which gives the five requests
    // checked next.
    s.Receive(Reply(2, "Content-Type: application/sdp\r\nETag: e1\r\n", sdp) + Reply(3) + Reply(4) + Reply(5) +
              Reply(6));
    ASSERT_EQ(host.requests.size(), 5u);
    EXPECT_NE(host.requests[1].find("/streamid=0 RTSP/1.0"), std::string::npos);
    EXPECT_NE(host.requests[1].find(
                  "RealChallenge2: 48d13bd8ba807646230934c02003399701d0a8e3, sd=43b72323\r\n"),
              std::string::npos);
    // The session id is used here although the reply also has an ETag, e1.
    EXPECT_NE(host.requests[1].find("If-match: s1\r\n"), std::string::npos);
    // Only the first SETUP answers the challenge; the second belongs to the session already open
    // and names its id instead.
    EXPECT_EQ(host.requests[2].find("RealChallenge2"), std::string::npos);
    EXPECT_NE(host.requests[2].find("Session: s1\r\n"), std::string::npos);
    // Rules are counted from 0. The session's bandwidth, 1544000 as announced below, fails "<
    // 20000" and meets ">= 20000", so rule 1 is asked for.
    EXPECT_NE(host.requests[3].find("Subscribe: stream=0;rule=1\r\n"), std::string::npos);
    ASSERT_EQ(host.headers.size(), 1u);
    EXPECT_NE(host.headers[0].find("Content-Type: audio/x-pn-realaudio\r\n"), std::string::npos);
    // No packet has arrived yet, so the data so far is the file header alone, and its size is the
    // offset where the packets begin.
    const std::size_t headerSize = host.data.size();
    ASSERT_GT(headerSize, 0u);
    EXPECT_EQ(host.data.substr(0, 4), ".RMF");
    // The stream times are 0, 40, 40 and 25000 ms. The last one passes the 20 seconds, and the
    // third has the time of the key frame before it without being marked as one.
    s.Receive(RdtFrame(0, 0x40, 0, false, 0, "AAAA") + RdtFrame(1, 0x42, 0, true, 40, "VVVV") +
              RdtFrame(1, 0x42, 1, false, 40, "WW") + RdtFrame(0, 0x40, 1, false, 25000, "BB"));
    // A bandwidth announcement after 20 seconds of stream time.
    ASSERT_EQ(host.requests.size(), 6u);
    EXPECT_NE(host.requests[5].find("SetDeliveryBandwidth: Bandwidth=1544000;BackOff=0"), std::string::npos);
    const std::string packets = host.data.substr(headerSize);
    // Each packet is stored with 12 bytes in front: 4 * 12 + 4 + 4 + 2 + 2 = 60. The packets
    // therefore start at 0, 16, 32 and 46, which the offsets below rely on.
    ASSERT_EQ(packets.size(), 4 * 12 + 4 + 4 + 2 + 2u);
    EXPECT_EQ(packets[11], 2);        // a stream's first packet is a key frame
    EXPECT_EQ(packets[16 + 5], 1);    // stream number of the 0x42 packet
    EXPECT_EQ(packets[32 + 11], 2) << testing::PrintToString(packets);  // a video packet at the key frame's time is marked too
    // The end mark of one stream is not enough. The session ends only when both channels have sent
    // theirs, so a longer stream is not cut off.
    s.Receive(Frame(0, std::string(3, '\0')));
    EXPECT_TRUE(host.ends.empty());
    s.Receive(Frame(1, std::string(3, '\0')));
    ASSERT_EQ(host.ends.size(), 1u);
    EXPECT_EQ(host.ends[0].kind, EndKind::Complete);
    // The index closes the file: 20 bytes of its header and one entry of 14 bytes, so it starts 34
    // bytes before the end. The video stream had one key frame, hence the one entry.
    EXPECT_EQ(host.data.substr(host.data.size() - 20 - 14, 4), "INDX");  // the last stream's index
    // The header is written again at the end, when the totals are known. It must keep its length,
    // because the packets already stand directly behind it.
    EXPECT_EQ(host.rewritten.size(), headerSize);
}

}  // namespace

namespace {

TEST(RealSdpFields, ControlLineBeforeStreamIdKeepsTheFields) {
    // Servers name each stream in "a=control:streamid=N" before its "a=StreamId:integer;N".
    const std::string sdp =
        "a=StreamCount:integer;1\r\n"
        "m=audio 0 RTP/AVP 101\r\na=control:streamid=0\r\n"
        "a=StreamId:integer;0\r\na=StreamName:string;\"Audio Stream\"\r\na=MaxBitRate:integer;64000\r\n"
        "a=StreamId:integer;0\r\na=StreamName:string;\"ignored\"\r\n";
    // The stream is named three times, by the control line and by two StreamId lines, and must
    // still become one entry.
    tw::RmRecording rec;
    std::string realText;
    ASSERT_TRUE(tw::ParseRealSdp(sdp, {}, "", rec, realText));
    ASSERT_EQ(rec.streams.size(), 1u);
    // The first name stays. The repeated StreamId of the same number must neither replace it nor
    // open another stream.
    EXPECT_EQ(rec.streams[0].name, "Audio Stream");
    // This field comes after the name, so it also shows that the fields following StreamId all go
    // to the stream the control line has opened.
    EXPECT_EQ(rec.streams[0].maxBitRate, 64000u);
}

}  // namespace
