// RTSP session texts: reply framing, header values, SDP facts, rule books and challenges.
#include "net/rtsp_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/encodings.h"
#include "net/rtsp_constants.h"
#include "platform/digest.h"

namespace tw::rtsp {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Lines of a text, each without its line break.
template <class F>
void ForEachLine(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t e = s.find_first_of("\r\n", i);
        if (e == std::string_view::npos) e = s.size();
        if (e > i && !f(s.substr(i, e - i))) return;
        i = e + 1;
    }
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A decimal integer at the start of s (after blanks), clamped to int32; 0 when none.
std::int64_t LeadingInt(std::string_view s) {
    s = Trim(s);
    std::int64_t v = 0;
    bool neg = false;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    }
    return neg ? -v : v;
}

// The value of the first line that begins (case-insensitively) with `lowerPrefix`.
std::optional<std::string_view> LineValue(std::string_view text, std::string_view lowerPrefix) {
    std::optional<std::string_view> out;
    ForEachLine(text, [&](std::string_view line) {
        if (!StartsCi(line, lowerPrefix)) return true;
        out = line.substr(lowerPrefix.size());
        return false;
    });
    return out;
}

}  // namespace

std::size_t FindCi(std::string_view s, std::string_view needle, std::size_t from) {
    if (needle.empty()) return from <= s.size() ? from : std::string_view::npos;
    if (s.size() < needle.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= s.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && Lower(s[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

bool StartsCi(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(s[i]) != prefix[i]) return false;
    return true;
}

Take TakeMessage(std::string& buffer, std::string& message) {
    if (!buffer.empty() && buffer[0] == '$') {
        if (buffer.size() < 4) return Take::Wait;
        const std::size_t len = (std::size_t(std::uint8_t(buffer[2])) << 8) | std::uint8_t(buffer[3]);
        if (buffer.size() < len + 4) return Take::Wait;
        buffer.erase(0, len + 4);
        return Take::Frame;
    }
    std::size_t end = std::string::npos;
    for (std::string_view t : {"\r\n\r\n", "\r\r", "\n\n", "\n\r\n\r"}) {
        std::size_t at = buffer.find(t);
        if (at != std::string::npos) end = std::min(end, at + t.size());
    }
    if (end == std::string::npos) return Take::Wait;
    message.assign(buffer, 0, end);
    buffer.erase(0, end);
    return Take::Message;
}

std::optional<std::string> HeaderValue(std::string_view message, std::string_view lowerName) {
    std::optional<std::string> out;
    ForEachLine(message, [&](std::string_view line) {
        if (!StartsCi(line, lowerName)) return true;
        std::string_view rest = Trim(line.substr(lowerName.size()));
        if (rest.empty() || rest[0] != ':') return true;
        out = std::string(Trim(rest.substr(1)));
        return false;
    });
    return out;
}

bool IsSuccess(std::string_view r) {
    return r.size() >= 10 && StartsCi(r, "rtsp/") && r[5] >= '1' && r[5] <= '9' && r[7] >= '0' &&
           r[7] <= '9' && r[8] == ' ' && r[9] == '2';
}

int ReplyStatus(std::string_view reply) {
    if (StartsCi(reply, "redirect ")) return 302;
    std::size_t sp = reply.find(' ');
    if (sp == std::string_view::npos || sp > 16) return 0;
    int v = 0;
    std::size_t i = sp + 1;
    for (int n = 0; n < 3; ++n, ++i) {
        if (i >= reply.size() || !IsDigit(reply[i])) return 0;
        v = v * 10 + (reply[i] - '0');
    }
    return v;
}

std::optional<std::size_t> ContentLength(std::string_view reply) {
    auto v = HeaderValue(reply, "content-length");
    if (!v) return std::size_t{0};
    std::int64_t n = LeadingInt(*v);
    if (n < 0) return std::size_t{0};
    if (static_cast<std::uint64_t>(n) > kMaxBodySize) return std::nullopt;
    return static_cast<std::size_t>(n);
}

std::optional<std::string> SessionId(std::string_view reply) {
    auto v = HeaderValue(reply, "session");
    if (!v) return std::nullopt;
    std::size_t semi = v->find(';');
    if (semi != std::string::npos) v->resize(semi);
    return v;
}

// ---- Play range ----

double NptSeconds(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && (IsDigit(text[n]) || text[n] == '.')) ++n;
    if (n == 0) return 0;
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + n, v);
    if (r.ec != std::errc() || !std::isfinite(v) || v < 0) return 0;
    return std::min(v, 1e9);
}

SdpRange GetSdpRange(std::string_view sdp) {
    SdpRange r;
    ForEachLine(sdp, [&](std::string_view line) {
        if (!StartsCi(line, "a=range:npt=")) return true;
        std::string_view v = line.substr(12);
        double start = NptSeconds(v);
        std::size_t n = 0;
        while (n < v.size() && (IsDigit(v[n]) || v[n] == '.')) ++n;
        double end = n < v.size() ? NptSeconds(v.substr(n + 1)) : 0;
        if (start > 0 && (r.start == 0 || start < r.start)) r.start = start;
        if (end > r.end) r.end = end;
        return true;
    });
    if (r.start == 0 && r.end == 0) {
        ForEachLine(sdp, [&](std::string_view line) {
            if (StartsCi(line, "a=length:npt=")) r.end = std::max(r.end, NptSeconds(line.substr(13)));
            return true;
        });
    }
    return r;
}

double QueryNpt(std::string_view query, std::string_view lowerName) {
    std::size_t at = 0;
    for (;;) {
        at = FindCi(query, lowerName, at);
        if (at == std::string_view::npos) return 0;
        if (at == 0 || query[at - 1] == '&' || query[at - 1] == '?') break;
        at += lowerName.size();
    }
    std::string_view v = query.substr(at + lowerName.size());
    v = v.substr(0, v.find('&'));
    // npt: seconds, or [[h:]m:]s with fractions of seconds.
    double total = 0;
    std::size_t parts = 0;
    while (!v.empty() && parts < 3) {
        std::size_t colon = v.find(':');
        total = total * 60 + NptSeconds(v.substr(0, colon));
        ++parts;
        if (colon == std::string_view::npos) break;
        v.remove_prefix(colon + 1);
    }
    return total;
}

std::string FormatNpt(double seconds) {
    if (!(seconds > 0)) return "0";
    const long long ms = std::llround(std::min(seconds, 1e9) * 1000);
    std::string out = std::to_string(ms / 1000);
    int frac = static_cast<int>(ms % 1000);
    if (frac != 0) {
        char buf[5] = {'.', char('0' + frac / 100), char('0' + frac / 10 % 10), char('0' + frac % 10), 0};
        std::string f(buf);
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out;
}

// ---- Windows Media SDP ----

bool IsWmsSdp(std::string_view sdp) {
    if (FindCi(sdp, "a=pgmpu:data:application/vnd.ms.wms-hdr") != std::string_view::npos) return true;
    auto ft = LineValue(sdp, "a=filetype:string;");
    return ft && FindCi(*ft, "\"windowsmedia\"") != std::string_view::npos;
}

std::optional<std::string> WmsAsfHeader(std::string_view sdp) {
    auto value = LineValue(sdp, "a=pgmpu:data:application/vnd.ms.wms-hdr");
    if (!value) {
        auto ft = LineValue(sdp, "a=filetype:string;");
        if (!ft || FindCi(*ft, "windowsmedia") == std::string_view::npos) return std::nullopt;
        value = LineValue(sdp, "a=rawheader:");
        if (!value) return std::nullopt;
    }
    std::string_view v = *value;
    std::size_t at = FindCi(v, "base64,");
    if (at == std::string_view::npos) at = FindCi(v, "buffer;");
    if (at == std::string_view::npos) return std::nullopt;
    v.remove_prefix(at + 7);
    if (!v.empty() && v[0] == '"') v.remove_prefix(1);
    std::string clean;
    for (char c : v)
        if (IsAlnum(c) || c == '+' || c == '/' || c == '=') clean += c;
    // Padding inside the text ends the data.
    std::size_t pad = clean.find('=');
    if (pad != std::string::npos) clean.resize(pad);
    if (clean.size() % 4 == 1) clean.pop_back();
    while (clean.size() % 4 != 0) clean += '=';
    if (clean.empty()) return std::nullopt;
    return Base64Decode(clean);
}

std::vector<WmsStream> WmsStreams(std::string_view sdp) {
    std::vector<WmsStream> out;
    bool haveAudio = false, haveVideo = false;
    WmsStream* open = nullptr;  // the stream whose section is being read
    bool openIsAudio = false;
    bool controlSeen = false;
    auto close = [&] {
        if (open && openIsAudio && open->control.empty()) out.pop_back();
        open = nullptr;
    };
    ForEachLine(sdp, [&](std::string_view line) {
        if (StartsCi(line, "m=")) {
            close();
            controlSeen = false;
            bool audio = StartsCi(line, "m=audio "), video = StartsCi(line, "m=video ");
            if ((audio && !haveAudio) || (video && !haveVideo)) {
                (audio ? haveAudio : haveVideo) = true;
                out.push_back(WmsStream{});
                open = &out.back();
                openIsAudio = audio;
                open->name = audio ? "audio" : "video";
            }
            return true;
        }
        if (open && !controlSeen && StartsCi(line, "a=control:")) {
            controlSeen = true;
            std::string_view v = Trim(line.substr(10));
            std::size_t slash = v.rfind('/');
            if (slash != std::string_view::npos) v.remove_prefix(slash + 1);
            open->control = std::string(v);
            std::string_view num = v;
            if (StartsCi(num, "stream=")) num.remove_prefix(7);
            open->number = static_cast<std::int32_t>(LeadingInt(num));
        }
        return true;
    });
    close();
    return out;
}

std::optional<std::uint32_t> AsfMinPacketSize(std::string_view h) {
    static const unsigned char kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const unsigned char kFileGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    auto le = [&](std::size_t at, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | std::uint8_t(h[at + i]);
        return v;
    };
    if (h.size() < 30 || std::memcmp(h.data(), kHeaderGuid, 16) != 0) return std::nullopt;
    std::size_t pos = 30;
    while (pos + 24 <= h.size()) {
        const std::uint64_t size = le(pos + 16, 8);
        if (size < 24 || size > h.size() - pos) return std::nullopt;
        if (std::memcmp(h.data() + pos, kFileGuid, 16) == 0) {
            if (size < 104) return std::nullopt;
            const auto minSize = static_cast<std::uint32_t>(le(pos + 92, 4));
            const auto maxSize = static_cast<std::uint32_t>(le(pos + 96, 4));
            if (minSize == 0 || minSize != maxSize || minSize > 0xFFFF) return 0u;
            return minSize;
        }
        pos += static_cast<std::size_t>(size);
    }
    return std::nullopt;
}

// ---- RealNetworks SDP ----

std::optional<RealSdpFacts> ReadRealSdp(std::string_view sdp) {
    RealSdpFacts f;
    if (auto v = LineValue(sdp, "a=streamcount:")) {
        std::string_view s = Trim(*v);
        if (StartsCi(s, "integer;")) s.remove_prefix(8);
        std::int64_t n = LeadingInt(s);
        f.streamCount = n <= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(n, kMaxStreams));
    }
    if (f.streamCount == 0) {
        std::string control;
        bool skipped = false;
        ForEachLine(sdp, [&](std::string_view line) {
            if (!StartsCi(line, "a=control:")) return true;
            std::string_view v = Trim(line.substr(10));
            if (v == "*" && !skipped) {
                skipped = true;
                return true;
            }
            control = std::string(v);
            return false;
        });
        if (control.empty() || control == "*") return std::nullopt;
        f.streamCount = 1;
        if (!StartsCi(control, "streamid=")) f.singleControl = control;
    }
    bool first = true;
    bool done = false;
    ForEachLine(sdp, [&](std::string_view line) {
        if (!StartsCi(line, "a=mimetype:string")) return true;
        std::string_view v = line.substr(17);
        auto junk = [](char c) {
            return std::uint8_t(c) <= 0x20 || c == '"' || c == ',' || c == ';';
        };
        while (!v.empty() && junk(v.front())) v.remove_prefix(1);
        while (!v.empty() && junk(v.back())) v.remove_suffix(1);
        std::string lower;
        for (char c : v) lower += Lower(c);
        if (first && lower.empty() && FindCi(sdp, "x-pn-realaudio") != std::string_view::npos) {
            f.contentType = "audio/x-pn-realaudio";
            done = true;
            return false;
        }
        first = false;
        if (f.contentType.empty()) f.contentType = lower;
        if (lower.find("audio/x-pn-multirate-realaudio-live") != std::string::npos) f.live = true;
        return true;
    });
    (void)done;
    if (FindCi(sdp, "a=livestream:integer;1") != std::string_view::npos) f.live = true;
    const std::string& ct = f.contentType;
    f.mp3 = ct.find("audio/x-mp3") != std::string::npos;
    if (ct.find("audio/x-pn-realaudio") == std::string::npos &&
        ct.find("audio/x-pn-multirate-realaudio") == std::string::npos &&
        ct.find("video/x-pn-realvideo") == std::string::npos &&
        ct.find("application/vnd.rn-realpixstream2") == std::string::npos && f.streamCount == 1) {
        f.raw = true;
    }
    if (ct.find("video/x-pn-realvideo") != std::string::npos) f.contentType = "application/vnd.rn-realmedia";
    return f;
}

bool AsmRuleMatches(std::string_view ruleText, std::int64_t bandwidth) {
    std::string rule;
    rule.reserve(ruleText.size());
    for (char c : ruleText) rule += Lower(c);
    if (std::none_of(rule.begin(), rule.end(), [](char c) { return IsDigit(c) || (c >= 'a' && c <= 'z'); }))
        return false;
    const bool old = rule.find("$oldpnmplayer") != std::string::npos;
    bool found = false;
    std::int64_t low = 0, high = 2000000000;
    for (std::size_t at = rule.find("$bandwidth"); at != std::string::npos;
         at = rule.find("$bandwidth", at + 1)) {
        enum class Side : std::uint8_t { None, Lower, Upper } side = Side::None;
        bool inclusive = false;
        for (std::size_t i = at + 10; i < rule.size(); ++i) {
            const char c = rule[i];
            if (c == ')') break;
            if (c == '<') side = Side::Upper;
            else if (c == '>') side = Side::Lower;
            else if (c == '=') inclusive = true;
            else if (IsDigit(c)) {
                std::int64_t v = 0;
                while (i < rule.size() && IsDigit(rule[i])) {
                    v = std::min<std::int64_t>(v * 10 + (rule[i] - '0'), 4000000000LL);
                    ++i;
                }
                if (side == Side::Lower) {
                    low = (inclusive || v == 0) ? v : v + 1;
                    found = true;
                } else if (side == Side::Upper) {
                    high = (inclusive || v == 0) ? v : v - 1;
                    found = true;
                }
                break;
            }
        }
    }
    if (found || old) return !(bandwidth < low || bandwidth > high || old);
    return true;
}

std::vector<std::string> GetAsmRuleBook(std::string_view sdp, std::uint32_t n) {
    std::vector<std::string> rules;
    const std::string want = "streamid=" + std::to_string(n);
    enum class Look : std::uint8_t { Control, Book, Done } look = Look::Control;
    ForEachLine(sdp, [&](std::string_view line) {
        if (look == Look::Control) {
            if (!StartsCi(line, "a=control:")) return true;
            std::string_view v = line.substr(10);
            while (!v.empty() && !IsAlnum(v.front())) v.remove_prefix(1);
            if (StartsCi(v, want) && (v.size() == want.size() || !IsDigit(v[want.size()])))
                look = Look::Book;
            return true;
        }
        if (StartsCi(line, "a=control:")) return false;
        if (!StartsCi(line, "a=asmrulebook:string")) return true;
        std::size_t q = line.find('"');
        if (q == std::string_view::npos) return false;
        std::string_view v = line.substr(q + 1);
        if (!v.empty() && v.back() == '"') v.remove_suffix(1);
        while (!v.empty()) {
            std::size_t semi = v.find(';');
            std::string_view piece = v.substr(0, semi);
            if (!piece.empty()) rules.emplace_back(piece);
            if (semi == std::string_view::npos) break;
            v.remove_prefix(semi + 1);
        }
        look = Look::Done;
        return false;
    });
    return rules;
}

// ---- Challenges ----

std::string Md5Hex(std::string_view data) { return DigestToHex(Md5Digest(data)); }

std::string RealChallengeResponse(std::string_view challenge) {
    if (challenge.size() == 40) challenge = challenge.substr(0, 32);
    else if (challenge.size() > 56) challenge = challenge.substr(0, 56);
    std::string block(64, '\0');
    std::memcpy(block.data(), kChallengeKey.data(), kChallengeKey.size());
    std::memcpy(block.data() + 8, challenge.data(), challenge.size());
    for (std::size_t i = 0; i < kChallengeXor.size(); ++i)
        block[8 + i] = static_cast<char>(std::uint8_t(block[8 + i]) ^ kChallengeXor[i]);
    return Md5Hex(block);
}

std::string BuildRealChallengeLine(std::string_view challenge) {
    const std::string response = RealChallengeResponse(challenge);
    std::string checksum;
    for (std::size_t i = 0; i < 8; ++i) checksum += response[i * 4];
    return "RealChallenge2: " + response + kChallengeSuffix + ", sd=" + checksum + "\r\n";
}

std::string GetQuotedParam(std::string_view text, std::string_view lowerName) {
    std::size_t at = FindCi(text, lowerName);
    if (at == std::string_view::npos) return {};
    std::string_view v = text.substr(at + lowerName.size());
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    std::size_t n = 0;
    while (n < v.size() && v[n] != '"' && std::uint8_t(v[n]) >= 0x20) ++n;
    return std::string(v.substr(0, n));
}

std::string BuildRn5Line(std::string_view user, std::string_view password, std::string_view realm,
                         std::string_view nonce) {
    const std::string h1 =
        Md5Hex(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
    const std::string response = Md5Hex(h1 + std::string(nonce) + kRn5Guid + kRn5Text);
    auto q = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
    return "Authorization: RN5 username=" + q(user) + ", GUID=" + q(kRn5Guid) + ",realm=" + q(realm) +
           ",nonce=" + q(nonce) + ",response=" + q(response) + "\r\n";
}

}  // namespace tw::rtsp
