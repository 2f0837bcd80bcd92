// The texts of RTSP sessions: replies cut out of the receive buffer, header values, the SDP
// facts the client needs (play range, the ASF header of a Windows Media SDP, its streams, the
// stream facts of a RealNetworks SDP and its rule books), the RealChallenge2 and RN5 answers.
// Pure text code: no sockets, every index checked against the text it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::rtsp {

// Case-insensitive search for `lowerNeedle` (already lower case) in `s` from `from`; npos when
// missing.
std::size_t FindCi(std::string_view s, std::string_view lowerNeedle, std::size_t from = 0);
bool StartsCi(std::string_view s, std::string_view lowerPrefix);

// A reply larger than this without its end is refused: the session ends.
inline constexpr std::size_t kMaxReplySize = 256 * 1024;
// An SDP (or packet-pair body) larger than this is refused.
inline constexpr std::size_t kMaxBodySize = 1024 * 1024;

enum class Take : std::uint8_t {
    Wait,     // no complete message yet
    Message,  // `message` holds one message (header block with its blank line)
    Frame,    // an interleaved frame at the front was dropped; look again
};
// Takes the next reply out of `buffer`: an interleaved frame at the front ("$", channel, 16-bit
// big-endian length) is dropped once complete; otherwise the text up to the first "\r\n\r\n",
// "\r\r", "\n\n" or "\n\r\n\r" (whichever ends first) is the message.
Take TakeMessage(std::string& buffer, std::string& message);

// The value of header `lowerName` (without ":"), first match at a line start, trimmed; nullopt
// when missing.
std::optional<std::string> HeaderValue(std::string_view message, std::string_view lowerName);
// "RTSP/d.d 2..." (any digit 1-9 before the dot).
bool IsSuccess(std::string_view reply);
// The status code after the protocol word of the first line; 0 when unreadable. A reply that
// begins "redirect " counts as 302.
int ReplyStatus(std::string_view reply);
// The "Content-Length:" value, 0 when missing or not a number, nullopt above kMaxBodySize.
std::optional<std::size_t> ContentLength(std::string_view reply);
// The session id: the "Session:" value up to its first ";".
std::optional<std::string> SessionId(std::string_view reply);

// ---- Play range ----
struct SdpRange {
    double start = 0;
    double end = 0;
};
// Over every "a=range:npt=" line: the smallest start above 0 and the largest end; when both
// stay 0 the end is the largest "a=length:npt=" value.
SdpRange GetSdpRange(std::string_view sdp);
// The leading run of digits and "." read as seconds ("." decimal separator); 0 when none.
double NptSeconds(std::string_view text);
// A "name=" value of a query, read as npt seconds (hh:mm:ss forms included); 0 when missing.
double QueryNpt(std::string_view query, std::string_view lowerName);
// Fixed-point seconds without trailing zeros and trailing ".": 30 -> "30", 1.5 -> "1.5".
std::string FormatNpt(double seconds);

// ---- Windows Media SDP ----
bool IsWmsSdp(std::string_view sdp);
// The decoded ASF header of a Windows Media SDP; nullopt when it has none.
std::optional<std::string> WmsAsfHeader(std::string_view sdp);
struct WmsStream {
    std::string control;  // after the last "/" of the "a=control:" value
    std::int32_t number = 0;
    std::string name;     // "audio" or "video"
};
// The first audio and the first video stream, in SDP order.
std::vector<WmsStream> WmsStreams(std::string_view sdp);
// The minimum data packet size of an ASF header (File Properties Object); nullopt when the
// object is missing or the header is cut short; 0 when the sizes are unusable.
std::optional<std::uint32_t> AsfMinPacketSize(std::string_view header);

// ---- RealNetworks SDP ----
struct RealSdpFacts {
    std::uint32_t streamCount = 0;
    std::string singleControl;  // a control that names no "streamid=": SETUP it, then PLAY
    std::string contentType;    // rewritten as the client reports it
    bool live = false;
    bool mp3 = false;
    bool raw = false;           // a single stream that is not written as RealMedia
};
// Nullopt when the SDP names no stream at all ("No streams found.").
std::optional<RealSdpFacts> ReadRealSdp(std::string_view sdp);
// Streams beyond this count are refused.
inline constexpr std::uint32_t kMaxStreams = 64;

bool AsmRuleMatches(std::string_view rule, std::int64_t bandwidth);
std::vector<std::string> GetAsmRuleBook(std::string_view sdp, std::uint32_t streamNumber);

// ---- Challenges ----
// The 32 lower-case hex digits answering a RealChallenge1 value.
std::string RealChallengeResponse(std::string_view challenge);
// "RealChallenge2: <response>01d0a8e3, sd=<checksum>\r\n".
std::string BuildRealChallengeLine(std::string_view challenge);
// The value of `lowerName` ("nonce=") in a header: found case-insensitively, leading quotes
// skipped, up to the next quote or control character.
std::string GetQuotedParam(std::string_view text, std::string_view lowerName);
std::string Md5Hex(std::string_view data);
// The RN5 "Authorization:" line with its CRLF.
std::string BuildRn5Line(std::string_view user, std::string_view password, std::string_view realm,
                         std::string_view nonce);

}  // namespace tw::rtsp
