// FTP control-connection texts.
#include "net/ftp_reply.h"

#include <cstdio>
#include <cstring>

#include "platform/digest.h"

namespace tw {

namespace {

// Cuts the control connection's bytes into replies, reads numbers and addresses out of them and
// builds arguments for commands. FtpReplyReader is the only part with state: Feed gathers bytes
// into lines and TakeLine gathers lines into replies, so a reply may arrive in pieces of any size.
// The other functions work on text handed to them and report unusable input by -1, false or an
// empty string.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

// Only the reply is lowered, so the phrases must be given in lower case.
bool ContainsAny(std::string_view reply, std::initializer_list<std::string_view> phrases) {
    const std::string lower = Lower(reply);
    for (std::string_view p : phrases) {
        if (lower.find(p) != std::string::npos) return true;
    }
    return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits of at most 18 places as a number; -1 otherwise.
std::int64_t SmallNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 18) return -1;
    std::int64_t v = 0;
    for (char c : digits) {
        if (!IsDigit(c)) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Accepts only the closing form of a reply line, code and blank; "226-" with a hyphen fails.
bool ReplyLineStart(std::string_view s) {
    return s.size() >= 4 && s[0] >= '1' && s[0] <= '9' && s[3] == ' ';
}

}  // namespace

// Finds the first digits of the first two closing lines in a text: "150 Opening\r\n226 Done\r\n"
// returns 1 and sets Second to 2. Zero means there was no such line.
int ParseFtpReplyCodes(std::string_view Reply, int& Second, bool awaitingTransfer) {
    Second = 0;
    int first = ReplyLineStart(Reply) ? Reply[0] - '0' : 0;
    for (std::size_t lf = Reply.find('\n'); lf != std::string_view::npos;
         lf = Reply.find('\n', lf + 1)) {
        std::string_view line = Reply.substr(lf + 1);
        if (!ReplyLineStart(line)) continue;
        if (first == 0) {
            first = line[0] - '0';
        } else {
            Second = line[0] - '0';
            break;
        }
    }
    // While a transfer is awaited, an opening "150-" line is enough to count as a preliminary
    // reply, even if its closing line is not there yet.
    if (awaitingTransfer && first == 0 && Reply.substr(0, 4) == "150-") first = 1;
    return first;
}

// Drops a half-read line and a half-gathered reply, so that leftovers cannot be joined to the
// bytes fed next.
void FtpReplyReader::Reset() {
    line_.clear();
    lineCut_ = false;
    inMulti_ = false;
    multiCode_.clear();
    text_.clear();
}

// Bytes after the last LF stay in line_ for the next call. One call can add no reply or several.
void FtpReplyReader::Feed(std::string_view data, std::vector<FtpReply>& out) {
    for (char c : data) {
        if (c == '\n') {
            std::string line;
            line.swap(line_);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lineCut_ = false;
            TakeLine(std::move(line), out);
            continue;
        }
        if (line_.size() >= kMaxFtpReplyLine) {
            lineCut_ = true;  // the rest of an overlong line is dropped
            continue;
        }
        line_ += c;
    }
}

// Lines "230-Welcome", "Be kind" and "230 Ready" make one reply with code 2 and all three lines as
// text. A line outside a multi-line reply that has no valid code is passed on with code 0, and an
// empty one is skipped.
void FtpReplyReader::TakeLine(std::string line, std::vector<FtpReply>& out) {
    const bool coded = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) &&
                       IsDigit(line[2]) && line[0] >= '1' && line[0] <= '5';
    // A line that would pass the limit is left out of the text only. The end of the reply is
    // tested on the line itself, so it is still found.
    auto append = [this](const std::string& l) {
        if (text_.size() + l.size() + 2 <= kMaxFtpReplyText) text_ += l + "\r\n";
    };
    if (inMulti_) {
        append(line);
        // A multi-line reply ends with its own code followed by a blank (or nothing).
        if (line.size() >= 3 && line.compare(0, 3, multiCode_) == 0 &&
            (line.size() == 3 || line[3] == ' ')) {
            out.push_back({multiCode_[0] - '0', std::move(text_)});
            // A moved-from string has unspecified content, so it is cleared before the next reply.
            text_.clear();
            inMulti_ = false;
        }
        return;
    }
    if (coded && line.size() >= 4 && line[3] == '-') {
        inMulti_ = true;
        multiCode_ = line.substr(0, 3);
        text_.clear();
        append(line);
        return;
    }
    if (coded && (line.size() == 3 || line[3] == ' ')) {
        out.push_back({line[0] - '0', line + "\r\n"});
        return;
    }
    if (!line.empty()) out.push_back({0, line + "\r\n"});
}

bool HasLoginPhrase(std::string_view Reply) {
    return ContainsAny(Reply, {"cannot log in", "not logged in", "login incorrect", "bad password",
                               "password incorrect", "only anonymous logins are allowed"});
}

bool HasNotFoundPhrase(std::string_view Reply) {
    return ContainsAny(Reply, {"no such file", "directory not found",
                               "can only retrieve regular files", "prohibited file name"});
}

bool HasDirectoryPhrase(std::string_view Reply) { return ContainsAny(Reply, {"not a plain file"}); }

bool HasOneSessionPhrase(std::string_view Reply) { return ContainsAny(Reply, {"only one session"}); }

// An incomplete or invalid escape such as "%zz" is kept as it stands. On failure out is left
// empty.
bool DecodeFtpArgument(std::string_view Path, std::string& out) {
    out.clear();
    if (Path.empty()) return true;
    std::string r;
    r.reserve(Path.size() + 1);
    // Puts "/" in front of a leading blank, so that the argument does not begin with a blank.
    if (Path[0] == ' ' || Path.substr(0, 3) == "%20") r += '/';
    for (std::size_t i = 0; i < Path.size(); ++i) {
        if (Path[i] == '%' && i + 2 < Path.size() && Hex(Path[i + 1]) >= 0 &&
            Hex(Path[i + 2]) >= 0) {
            r += static_cast<char>(Hex(Path[i + 1]) * 16 + Hex(Path[i + 2]));
            i += 2;
        } else {
            r += Path[i];
        }
    }
    // Tested after the decoding to catch "%0D%0A" as well: a line end in the argument would end
    // the command and let the rest be read as another one.
    if (r.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
    out = std::move(r);
    return true;
}

// Reads the digits after the first blank, so "213 1234" gives 1234. The code itself is not checked
// here.
std::int64_t ParseFtpSizeReply(std::string_view Reply) {
    std::size_t blank = Reply.find(' ');
    if (blank == std::string_view::npos) return -1;
    std::size_t e = blank + 1;
    while (e < Reply.size() && IsDigit(Reply[e])) ++e;
    return SmallNumber(Reply.substr(blank + 1, e - blank - 1));
}

// Walks back from " bytes)" over the digits: "(1234 bytes)" gives 1234, and no digit there gives
// -1.
std::int64_t ParseFtpBytesReply(std::string_view Reply) {
    std::size_t at = Reply.find(" bytes)");
    if (at == std::string_view::npos) return -1;
    std::size_t b = at;
    while (b > 0 && IsDigit(Reply[b - 1])) --b;
    return SmallNumber(Reply.substr(b, at - b));
}

// Reads six numbers, four for the address and two for the port. They start after "(" or, in a
// reply without one, after "=".
bool ParsePasvReply(std::string_view Reply, std::uint32_t& address, int& port) {
    std::size_t start = Reply.find('(');
    if (start == std::string_view::npos) start = Reply.find('=');
    if (start == std::string_view::npos) return false;
    std::size_t i = start + 1;
    int values[6];
    for (int n = 0; n < 6; ++n) {
        while (i < Reply.size() && Reply[i] == ' ') ++i;
        std::size_t b = i;
        while (i < Reply.size() && IsDigit(Reply[i]) && i - b < 4) ++i;
        // The scan takes up to four digits so that an overlong number is refused rather than cut
        // into two.
        if (i == b || i - b > 3) return false;
        int v = static_cast<int>(SmallNumber(Reply.substr(b, i - b)));
        if (v < 0 || v > 255) return false;
        values[n] = v;
        while (i < Reply.size() && Reply[i] == ' ') ++i;
        if (n < 5) {
            if (i >= Reply.size() || Reply[i] != ',') return false;
            ++i;
        }
    }
    if (i < Reply.size() && Reply[i] != ')' && Reply[i] != '\r' && Reply[i] != '\n' &&
        Reply[i] != '.') {
        return false;
    }
    const unsigned char a[4] = {static_cast<unsigned char>(values[0]),
                                static_cast<unsigned char>(values[1]),
                                static_cast<unsigned char>(values[2]),
                                static_cast<unsigned char>(values[3])};
    // The bytes are copied in the order sent, so address is in network byte order on every
    // machine.
    std::memcpy(&address, a, 4);
    // High byte first: 19 and 137 give 19 * 256 + 137 = 5001. Port 0 is refused.
    port = values[4] * 256 + values[5];
    return port > 0;
}

// The reverse of ParsePasvReply: address must be in network byte order, and port 5001 ends the
// text as "19,137".
std::string FormatPortArgument(std::uint32_t address, int port) {
    unsigned char a[4];
    std::memcpy(a, &address, 4);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u,%u,%u,%u,%d,%d", a[0], a[1], a[2], a[3], (port >> 8) & 255,
                  port & 255);
    return buf;
}

std::string FtpUserArgument(std::string_view User, bool viaFtpProxy, std::string_view Host,
                            int Port) {
    // An empty name and the single byte 1 both stand for an anonymous logon.
    std::string user = User.empty() || User == "\x01" ? std::string("anonymous") : std::string(User);
    // The proxy learns its target from the user name, as in "bob@host:2121"; port 21 is left out.
    if (viaFtpProxy) {
        user += "@" + std::string(Host);
        if (Port != 21) user += ":" + std::to_string(Port);
    }
    return user;
}

// Answers a one-time password challenge of the form "otp-md5 99 seed" and returns an empty string
// when the reply holds none. The offsets found in the lowered copy also fit Reply, because
// lowering keeps the length.
std::string OtpMd5Response(std::string_view Reply, std::string_view Password) {
    const std::string lower = Lower(Reply);
    std::size_t at = lower.find(" otp-md5 ");
    if (at == std::string::npos) return {};
    std::size_t i = at + 9;
    std::size_t b = i;
    while (i < Reply.size() && IsDigit(Reply[i]) && i - b < 6) ++i;
    std::int64_t seq = SmallNumber(Reply.substr(b, i - b));
    // The server chooses this number and it sets the count of hash rounds below, so it is bounded.
    if (seq < 0 || seq > 10000) return {};
    if (i < Reply.size()) ++i;  // one blank
    std::size_t s = i;
    while (i < Reply.size() && i - s < 64 &&
           ((Reply[i] >= '0' && Reply[i] <= '9') || (Reply[i] >= 'a' && Reply[i] <= 'z') ||
            (Reply[i] >= 'A' && Reply[i] <= 'Z'))) {
        ++i;
    }
    const std::string seed = Lower(Reply.substr(s, i - s));
    auto fold = [](const std::string& data) {
        unsigned char d[16];
        Md5Into(data.data(), data.size(), d);
        std::string r(8, '\0');
        // Folds the 16 bytes of MD5 to 8 by XOR of the two halves.
        for (int k = 0; k < 8; ++k) r[k] = static_cast<char>(d[k] ^ d[k + 8]);
        return r;
    };
    std::string key = fold(seed + std::string(Password));
    // The first fold is not part of the count: for 99 the data goes through MD5 100 times.
    for (std::int64_t n = 0; n < seq; ++n) key = fold(key);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : key) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string FtpCommandForLog(std::string_view Command) {
    // Hides the password whatever the case of the command; "PASV" differs in its fourth letter and
    // is logged in full.
    if (Command.size() >= 4 && Lower(Command.substr(0, 4)) == "pass") return "PASS ****\r\n";
    return std::string(Command);
}

}  // namespace tw
