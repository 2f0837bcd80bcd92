/*
 * Handles the HTTP form of MMS: it splits a reply's body into framed chunks, reads the reply's
 * header text and writes the header lines of a play request. MmshReader alternates between two
 * states, framing and payload, and keeps the chunk's type and length in its fields while the
 * payload is still arriving. The header functions share HeaderLines, which cuts the text into name
 * and value pairs. CheckMmshHeaderText yields the mode and MmshClientId the id, both of which
 * MmshPlayPragmaLines takes as input.
 */
#include "net/mms_http.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/strsearch.h"

namespace tw {

namespace {

std::uint16_t U16At(std::string_view s, std::size_t at) {
    // The unsigned casts keep bytes from 0x80 up from being sign-extended into the other half of
    // the result.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      static_cast<unsigned char>(s[at + 1]) << 8);
}

// The header's lines after the status line, as (lower-case name, value) pairs.
struct HeaderLine {
    std::string name;
    // Points into the header text, so it must not be used once that text has been changed or
    // freed.
    std::string_view value;
};

std::vector<HeaderLine> HeaderLines(std::string_view header) {
    std::vector<HeaderLine> out;
    std::size_t at = header.find('\n');
    while (at != std::string_view::npos && at + 1 < header.size()) {
        const std::size_t from = at + 1;
        // Moving on before the line is examined lets the continue below skip a line without a
        // colon, such as the blank one, and still make progress. At the end of the text it becomes
        // npos, and an unterminated last line is still taken.
        at = header.find('\n', from);
        std::string_view line =
            header.substr(from, at == std::string_view::npos ? header.npos : at - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        out.push_back({LowerAscii(line.substr(0, colon)), value});
    }
    return out;
}

// The first such line wins. The value keeps its letter case and parameters; it is empty when the
// line is absent.
std::string ContentTypeOf(std::string_view header) {
    for (const HeaderLine& l : HeaderLines(header)) {
        if (l.name == "content-type") return std::string(l.value);
    }
    return {};
}

// Only the text is lowered, so lowerPart must be given in lower case.
bool ContainsLower(std::string_view text, std::string_view lowerPart) {
    return LowerAscii(text).find(lowerPart) != std::string::npos;
}

constexpr std::array<std::string_view, 6> kWindowsMediaTypes = {
    "application/octet-stream", "application/vnd.ms.wms-hdr.asfv1",
    "video/x-ms-wmv",           "audio/x-ms-wma",
    "video/x-ms-asf",           "application/x-mms-framed"};
constexpr std::array<std::string_view, 3> kFramedTypes = {
    "application/octet-stream", "application/vnd.ms.wms-hdr.asfv1", "application/x-mms-framed"};
// Compared as prefixes of the content type, whereas the two lists above are searched for anywhere
// in it.
constexpr std::array<std::string_view, 7> kPlainFileTypes = {
    "audio/x-ms-wax", "audio/x-ms-wma", "video/x-ms-asf", "video/x-ms-afs",
    "video/x-ms-wvx", "video/x-ms-wmv", "video/x-ms-wma"};

// A number with "." as its decimal separator; nothing when it is not one.
bool ReadDecimal(std::string_view s, double& v) {
    if (s.empty()) return false;
    double whole = 0, scale = 1;
    bool dot = false, digit = false;
    for (char c : s) {
        if (c == '.' && !dot) {
            dot = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
            if (dot) {
                // Shrinks before use, so the first digit after the dot counts tenths: "12.5" goes
                // 1, 12, then 12 + 5 * 0.1.
                scale /= 10;
                whole += (c - '0') * scale;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else {
            return false;
        }
    }
    // A lone "." has no digit and is refused. The caller's v is untouched on every failure.
    if (!digit) return false;
    v = whole;
    return true;
}

}  // namespace

void MmshReader::Feed(std::string_view bytes) {
    // Drops the consumed front once it makes up at least half of the buffer; unread bytes are kept
    // and start_ moves back to the new front.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

void MmshReader::Reset() {
    state_ = State::Framing;
    type_ = 0;
    payloadLength_ = 0;
    buffer_.clear();
    start_ = 0;
}

MmshItem MmshReader::Next() {
    MmshItem item;
    const std::string_view b = std::string_view(buffer_).substr(start_);
    switch (state_) {
        case State::Broken:
            item.kind = MmshItemKind::Broken;
            return item;
        case State::Framing: {
            // Tested before the size check, because two bytes are enough to recognise the end.
            // Nothing is consumed, so later calls report the end again until Reset.
            if (b.size() >= 2 && b[0] == '$' && b[1] == 'E') {
                item.kind = MmshItemKind::End;
                return item;
            }
            if (b.size() < kMmshFramingSize) return item;
            type_ = U16At(b, 0);
            const std::size_t length = U16At(b, 2);
            // The length field also counts kMmshLengthExtra bytes that are not payload. A smaller
            // value would wrap round in the subtraction below.
            if (length < kMmshLengthExtra) {
                state_ = State::Broken;
                item.kind = MmshItemKind::Broken;
                return item;
            }
            payloadLength_ = length - kMmshLengthExtra;
            // The framing is consumed before its payload has arrived; type_ and payloadLength_
            // carry it over to later calls.
            start_ += kMmshFramingSize;
            state_ = State::Payload;
            // Goes one level deep at most, since the payload state does not call Next. A payload
            // already buffered, or an empty one, is thus returned at once.
            return Next();
        }
        case State::Payload:
            if (b.size() < payloadLength_) return item;
            item.kind = MmshItemKind::Chunk;
            item.type = type_;
            item.payload = b.substr(0, payloadLength_);
            start_ += payloadLength_;
            state_ = State::Framing;
            return item;
    }
    return item;
}

// Finds name in the lowered text, so name must be lower case, and reads the time right after it as
// seconds, minutes:seconds or hours:minutes:seconds. The result is 0 when the name is missing.
double ParseNptParam(std::string_view name, std::string_view text) {
    const std::string lower = LowerAscii(text);
    const std::size_t at = lower.find(name);
    if (at == std::string::npos) return 0;
    std::size_t end = at + name.size();
    while (end < text.size() &&
           ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == ':')) {
        ++end;
    }
    std::string_view value = text.substr(at + name.size(), end - at - name.size());
    static constexpr double kScale[3] = {1, 60, 3600};
    double seconds = 0;
    // Takes the pieces from the right: "1:02:03.5" gives 3.5 + 2 * 60 + 1 * 3600 = 3723.5. A piece
    // that is not a number adds nothing, and a fourth one is ignored.
    for (int part = 0; part < 3; ++part) {
        const std::size_t colon = value.rfind(':');
        const std::string_view piece =
            colon == std::string_view::npos ? value : value.substr(colon + 1);
        double v = 0;
        if (ReadDecimal(piece, v)) seconds += v * kScale[part];
        if (colon == std::string_view::npos) break;
        value = value.substr(0, colon);
    }
    return seconds;
}

bool IsWindowsMediaReply(std::string_view header) {
    // Matches only with exactly one space after the colon; otherwise the content type decides.
    if (ContainsLower(header, "pragma: features")) return true;
    const std::string type = LowerAscii(ContentTypeOf(header));
    for (std::string_view t : kWindowsMediaTypes) {
        if (type.find(t) != std::string::npos) return true;
    }
    return false;
}

MmsMode CheckMmshHeaderText(std::string& header, std::string_view path) {
    // Copied in its original letter case, because the replacement below searches the header for
    // exactly this text. Comparisons use the lowered copy.
    const std::string type = ContentTypeOf(header);
    const std::string lowerType = LowerAscii(type);
    std::string features;
    for (const HeaderLine& l : HeaderLines(header)) {
        if (l.name != "pragma") continue;
        const std::string lowerValue = LowerAscii(l.value);
        const std::size_t at = lowerValue.find("features=");
        if (at == std::string::npos) continue;
        features = lowerValue.substr(at + 9);
        break;
    }
    bool framed = false;
    for (std::string_view t : kFramedTypes)
        framed = framed || lowerType.find(t) != std::string::npos;
    if (framed) {
        const MmsMode mode = features.find("broadcast") != std::string::npos ? MmsMode::Broadcast
                                                                             : MmsMode::OnDemand;
        const std::string lowerPath = LowerAscii(path);
        std::string replacement;
        // The path's ending picks the type written into the header. With no known ending a
        // broadcast is taken as audio, and an on-demand header is left as it is.
        if (EndsWith(lowerPath, ".wma")) {
            replacement = "audio/x-ms-wma";
        } else if (EndsWith(lowerPath, ".wm") || EndsWith(lowerPath, ".wmv") ||
                   lowerPath.find(".wmv?") != std::string::npos) {
            replacement = "video/x-ms-wmv";
        } else if (EndsWith(lowerPath, ".asf")) {
            replacement = "video/x-ms-asf";
        } else if (mode == MmsMode::Broadcast) {
            replacement = "audio/x-ms-wma";
        }
        if (!replacement.empty() && !type.empty()) {
            // Replaces each occurrence in the whole header, not just the content type line,
            // parameters included. The search resumes behind the inserted text, so it cannot match
            // its own replacement.
            for (std::size_t at = header.find(type); at != std::string::npos;
                 at = header.find(type, at + replacement.size())) {
                header.replace(at, type.size(), replacement);
            }
        }
        return mode;
    }
    for (std::string_view t : kPlainFileTypes) {
        if (StartsWithLower(lowerType, t)) return MmsMode::PlainFile;
    }
    return MmsMode::Unusable;
}

std::string MmshClientId(std::string_view header) {
    for (const HeaderLine& l : HeaderLines(header)) {
        // The first pragma line that names it (servers send it alone or among others).
        if (l.name != "pragma") continue;
        const std::size_t at = l.value.find("client-id=");
        if (at == std::string_view::npos) continue;
        // Skips the 10 characters of "client-id=", which must be in lower case here, and stops at
        // a comma: "client-id=123,x" gives "123".
        std::string_view id = l.value.substr(at + 10);
        const std::size_t comma = id.find(',');
        if (comma != std::string_view::npos) id = id.substr(0, comma);
        // The id goes back into a header line: nothing in it may end that line.
        std::string out;
        for (char c : id) {
            if (c != '\r' && c != '\n') out.push_back(c);
        }
        return out;
    }
    return {};
}

// Each line ends in CRLF and no blank line follows, so the caller still has to end the request
// header. startMs is used only in on-demand mode.
std::string MmshPlayPragmaLines(MmsMode mode, std::string_view clientId, std::int64_t startMs) {
    const bool onDemand = mode == MmsMode::OnDemand;
    std::string q = "Pragma: no-cache,rate=1.000000";
    if (onDemand) {
        q += ",stream-time=" + std::to_string(startMs) + ",stream-offset=4294967295:4294967295";
    }
    q += ",request-context=1";
    if (onDemand) q += ",max-duration=0";
    q += "\r\n";
    // Without an id the whole line is left out, so no empty one is sent.
    if (!clientId.empty()) {
        q += "Pragma: client-id=";
        q.append(clientId);
        q += "\r\n";
    }
    q += "Pragma: xPlayStrm=1\r\n"
         "Pragma: AccelBW=18160345, AccelDuration=100000, Speed=5.000\r\n"
         "Pragma: xClientGUID={759C09ED-1195-11D9-8C80-008048139F85}\r\n"
         "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, "
         "com.microsoft.wm.predstrm, com.microsoft.wm.startupprofile\r\n"
         "Connection: Close\r\n";
    return q;
}

}  // namespace tw
