// FTP control-connection texts: reply codes, the phrases that tell a refused logon or a missing
// file, sizes and addresses read from replies, and the arguments of commands.
//
// Every text comes from a server or a crawled link: readers are bounded and never trust a
// length or a number they did not check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A reply line longer than this is cut (the rest of it up to the line end is dropped).
inline constexpr std::size_t kMaxFtpReplyLine = 4096;
// A multi-line reply keeps at most this many bytes of text.
inline constexpr std::size_t kMaxFtpReplyText = 16384;

// The first digits of up to two complete replies in one received block: First is the first
// character as a digit when it is "1" to "9" and the fourth character is a blank, else 0; each
// line after a line feed of that form gives First (while still 0) or Second (and the search
// stops). Continuation lines ("ddd-") never count. In the RETR/LIST wait (`awaitingTransfer`)
// a block that gives nothing and begins with "150-" counts as 1.
int ParseFtpReplyCodes(std::string_view Reply, int& Second, bool awaitingTransfer = false);

// One complete reply: its first digit and its whole text (all lines, CR LF kept).
struct FtpReply {
    int code = 0;       // 1 to 5 (0 for a line that is no reply at all)
    std::string text;
};

// Collects the control connection's bytes into complete replies. A reply ends with a line
// whose first three characters are digits and whose fourth is a blank (or that is just three
// digits). A line that does not start a reply and does not continue one is passed as code 0.
class FtpReplyReader {
public:
    // Appends bytes; every reply completed by them is appended to `out`.
    void Feed(std::string_view data, std::vector<FtpReply>& out);
    // True while a "150-" reply has begun and not ended.
    bool PendingPreliminary() const { return inMulti_ && multiCode_[0] == '1'; }
    void Reset();

private:
    void TakeLine(std::string line, std::vector<FtpReply>& out);
    std::string line_;
    bool lineCut_ = false;
    bool inMulti_ = false;
    std::string multiCode_;
    std::string text_;
};

// The phrase lists, matched case-insensitively anywhere in a reply.
bool HasLoginPhrase(std::string_view Reply);
bool HasNotFoundPhrase(std::string_view Reply);
bool HasDirectoryPhrase(std::string_view Reply);  // "not a plain file"
bool HasOneSessionPhrase(std::string_view Reply);  // "only one session"

// The argument form of a path: every "%" and two hexadecimal digits become that byte; a path
// that begins with " " or "%20" gets a "/" in front. False (and `out` empty) when the decoded
// argument holds CR, LF or NUL: such a path would smuggle a command of its own.
bool DecodeFtpArgument(std::string_view Path, std::string& out);

// The size of a SIZE reply: the digits right after the first blank; -1 when there are none or
// more than 18 of them.
std::int64_t ParseFtpSizeReply(std::string_view Reply);
// The size in a RETR reply: the digits right before the first " bytes)"; -1 when none.
std::int64_t ParseFtpBytesReply(std::string_view Reply);

// The port of a 227 reply: the numbers after the first "(" (or "=" without one), six of them
// from 0 to 255 separated by commas; the address they give is returned in `address` (network
// order) but the caller connects to the control connection's peer whatever it says. False for
// a malformed reply.
bool ParsePasvReply(std::string_view Reply, std::uint32_t& address, int& port);

// The argument of PORT: the IPv4 address (network order) with commas for dots, then the port's
// high and low bytes.
std::string FormatPortArgument(std::uint32_t address, int port);

// The user name sent with USER: the user, or "anonymous" when none (the one-byte 0x01 name
// counts as none); through an FTP proxy "<user>@<host>", with ":<port>" when the port is not 21.
std::string FtpUserArgument(std::string_view User, bool viaFtpProxy, std::string_view Host,
                            int Port);

// The answer to an RFC 2289 one-time-password challenge (" otp-md5 <seq> <seed>") in Reply, as
// 16 lower-case hexadecimal digits; empty when Reply holds no challenge. The sequence number is
// bounded (at most 10,000) so that a server cannot make the client spin.
std::string OtpMd5Response(std::string_view Reply, std::string_view Password);

// A command as it may appear in the log: the argument of PASS is masked.
std::string FtpCommandForLog(std::string_view Command);

}  // namespace tw
