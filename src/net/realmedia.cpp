#include "net/realmedia.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "foundation/encodings.h"
#include "foundation/strsearch.h"

namespace tw {

namespace {

void PutU8(std::string& s, std::uint32_t v) { s.push_back(static_cast<char>(v & 0xFF)); }
void PutU16(std::string& s, std::uint32_t v) {
    PutU8(s, v >> 8);
    PutU8(s, v);
}
void PutU32(std::string& s, std::uint32_t v) {
    PutU16(s, v >> 16);
    PutU16(s, v);
}
void SetU16(std::string& s, std::size_t at, std::uint32_t v) {
    if (at + 2 > s.size()) return;
    s[at] = static_cast<char>((v >> 8) & 0xFF);
    s[at + 1] = static_cast<char>(v & 0xFF);
}
void SetU32(std::string& s, std::size_t at, std::uint32_t v) {
    SetU16(s, at, v >> 16);
    SetU16(s, at + 2, v & 0xFFFF);
}

// Checked reads: false when the field does not lie wholly inside `b`.
bool GetU16(std::string_view b, std::size_t at, std::uint32_t& v) {
    if (at > b.size() || b.size() - at < 2) return false;
    v = (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
    return true;
}
bool GetU32(std::string_view b, std::size_t at, std::uint32_t& v) {
    std::uint32_t hi = 0, lo = 0;
    if (!GetU16(b, at, hi) || !GetU16(b, at + 2, lo)) return false;
    v = (hi << 16) | lo;
    return true;
}
bool TagAt(std::string_view b, std::size_t at, std::string_view tag) {
    return at <= b.size() && b.substr(at, tag.size()) == tag;
}

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != s.npos; }

std::string StoredMimeType(const TRTSPStreamHeader& st) {
    if (st.mimeType == "audio/x-pn-multirate-realaudio-live" ||
        st.mimeType == "audio/x-pn-multirate-realaudio")
        return "audio/x-pn-realaudio";
    if (st.mimeType.empty()) {
        if (Contains(st.name, "audio")) return "audio/x-pn-realaudio";
        if (Contains(st.name, "video")) return "video/x-pn-realvideo";
    }
    return st.mimeType;
}

// Texts longer than their length field are cut to fit.
std::string_view Fit(std::string_view s, std::size_t limit) { return s.substr(0, limit); }

constexpr std::size_t kPropStart = 18;
constexpr std::size_t kPropPackets = kPropStart + 26;
constexpr std::size_t kPropDuration = kPropStart + 30;
constexpr std::size_t kPropIndexOffset = kPropStart + 38;
constexpr std::size_t kPropDataOffset = kPropStart + 42;

}  // namespace

void TRTSPStreamHeader::AddIndexEntry(std::uint32_t Time, std::uint32_t Offset,
                                      std::uint32_t PacketNumber) {
    index.push_back(RmIndexEntry{Time, Offset, PacketNumber});
}

void BuildRmHeader(RmRecording& rec) {
    std::string& h = rec.header;
    h.clear();
    const std::size_t n = rec.streams.size();
    h += ".RMF";
    PutU32(h, 18);
    PutU16(h, 0);
    PutU32(h, 0);
    PutU32(h, static_cast<std::uint32_t>(n + 4));
    std::uint64_t maxRate = 0, avgRate = 0, maxPacket = 0, avgPacket = 0;
    for (const TRTSPStreamHeader& st : rec.streams) {
        maxRate += st.maxBitRate;
        avgRate += st.avgBitRate;
        maxPacket += st.maxPacketSize;
        avgPacket += st.avgPacketSize;
    }
    h += "PROP";
    PutU32(h, 50);
    PutU16(h, 0);
    if (n == 0) {
        h.resize(68, '\0');
        return;
    }
    PutU32(h, static_cast<std::uint32_t>(maxRate));
    PutU32(h, static_cast<std::uint32_t>(avgRate));
    PutU32(h, static_cast<std::uint32_t>(maxPacket / n));
    PutU32(h, static_cast<std::uint32_t>(avgPacket / n));
    PutU32(h, rec.packetCount);
    PutU32(h, rec.highestTime);
    PutU32(h, 0);  // preroll
    PutU32(h, 0);  // index offset, filled in below
    PutU32(h, 0);  // data offset, filled in below
    PutU16(h, static_cast<std::uint32_t>(n));
    PutU16(h, rec.live ? 4 : 0);

    const std::string_view title = Fit(rec.title, kRmMaxTitle);
    const std::string_view author = Fit(rec.author, kRmMaxTitle);
    const std::string_view copyright = Fit(rec.copyright, kRmMaxTitle);
    h += "CONT";
    PutU32(h, static_cast<std::uint32_t>(18 + title.size() + author.size() + copyright.size()));
    PutU16(h, 0);
    PutU16(h, static_cast<std::uint32_t>(title.size()));
    h += title;
    PutU16(h, static_cast<std::uint32_t>(author.size()));
    h += author;
    PutU16(h, static_cast<std::uint32_t>(copyright.size()));
    h += copyright;
    PutU16(h, 0);

    for (TRTSPStreamHeader& st : rec.streams) {
        const std::string_view name = Fit(st.name, 255);
        const std::string mime = StoredMimeType(st);
        const std::string_view mimeFit = Fit(mime, 255);
        h += "MDPR";
        PutU32(h, static_cast<std::uint32_t>(46 + name.size() + mimeFit.size() +
                                             st.typeSpecific.size()));
        PutU16(h, 0);
        PutU16(h, static_cast<std::uint32_t>(st.streamNumber));
        PutU32(h, st.maxBitRate);
        PutU32(h, st.avgBitRate);
        PutU32(h, st.maxPacketSize);
        PutU32(h, st.avgPacketSize);
        PutU32(h, 0);  // start time
        PutU32(h, st.preroll);
        st.headerPosition = h.size();
        PutU32(h, st.duration);
        PutU8(h, static_cast<std::uint32_t>(name.size()));
        h += name;
        PutU8(h, static_cast<std::uint32_t>(mimeFit.size()));
        h += mimeFit;
        PutU32(h, static_cast<std::uint32_t>(st.typeSpecific.size()));
        h += st.typeSpecific;
    }
    const std::size_t dataOffset = h.size();
    h += "DATA";
    rec.dataSizePosition = h.size();
    PutU32(h, static_cast<std::uint32_t>(rec.dataSize + kRmDataHeaderSize));
    PutU16(h, 0);
    PutU32(h, rec.packetCount);
    PutU32(h, 0);  // next data header
    SetU32(h, kPropIndexOffset, static_cast<std::uint32_t>(h.size() + rec.dataSize));
    SetU32(h, kPropDataOffset, static_cast<std::uint32_t>(dataOffset));
}

std::string RecordRmPacket(RmRecording& rec, std::size_t streamIndex, std::uint32_t timestamp,
                           std::uint8_t flags, std::string_view payload) {
    if (rec.streams.empty() || payload.size() > kMaxRmPayload) return {};
    const std::uint32_t length = static_cast<std::uint32_t>(payload.size() + kRmPacketHeaderSize);
    if (rec.dataSize > kRmMaxDataSize - length) return {};
    TRTSPStreamHeader& st =
        streamIndex < rec.streams.size() ? rec.streams[streamIndex] : rec.streams.front();
    std::string p;
    p.reserve(length);
    PutU16(p, 0);
    PutU16(p, length);
    PutU16(p, static_cast<std::uint32_t>(st.streamNumber));
    PutU32(p, timestamp);
    PutU8(p, 0);
    PutU8(p, flags);
    p += payload;
    if (flags & kRmKeyFrame) {
        st.AddIndexEntry(timestamp, rec.dataSize, rec.packetCount);
        st.lastKeyFrameTime = static_cast<std::int32_t>(timestamp);
    }
    st.duration = timestamp;
    ++st.packetCount;
    ++rec.packetCount;
    rec.dataSize += length;
    rec.highestTime = std::max(rec.highestTime, timestamp);
    return p;
}

std::string BuildRmIndex(RmRecording& rec) {
    if (rec.indexWritten || rec.streams.empty()) return {};
    rec.indexWritten = true;
    const std::uint32_t headerLength = static_cast<std::uint32_t>(rec.header.size());
    std::uint32_t chunkStart = headerLength + rec.dataSize;
    std::string out;
    for (std::size_t i = 0; i < rec.streams.size(); ++i) {
        const TRTSPStreamHeader& st = rec.streams[i];
        const std::uint32_t size =
            static_cast<std::uint32_t>(kRmIndexHeaderSize + kRmIndexEntrySize * st.index.size());
        const bool last = i + 1 == rec.streams.size();
        out += "INDX";
        PutU32(out, size);
        PutU16(out, 0);
        PutU32(out, static_cast<std::uint32_t>(st.index.size()));
        PutU16(out, static_cast<std::uint32_t>(st.streamNumber));
        PutU32(out, last ? 0 : chunkStart + size);
        for (const RmIndexEntry& e : st.index) {
            PutU16(out, 0);
            PutU32(out, e.time);
            PutU32(out, e.offset + headerLength);
            PutU32(out, e.packetNumber);
        }
        chunkStart += size;
    }
    return out;
}

void RewriteRmHeader(RmRecording& rec) {
    std::string& h = rec.header;
    if (h.empty() || rec.streams.empty()) return;
    SetU32(h, rec.dataSizePosition, static_cast<std::uint32_t>(rec.dataSize + kRmDataHeaderSize));
    SetU32(h, rec.dataSizePosition + 6, rec.packetCount);
    SetU32(h, kPropIndexOffset, static_cast<std::uint32_t>(h.size() + rec.dataSize));
    SetU32(h, kPropPackets, rec.packetCount);
    SetU32(h, kPropDuration, rec.highestTime);
    for (const TRTSPStreamHeader& st : rec.streams) {
        if (st.headerPosition == 0) continue;
        std::uint32_t duration = st.duration;
        if (duration == 0 && Contains(st.mimeType, "realpix")) duration = rec.clientDuration;
        SetU32(h, st.headerPosition, duration);
    }
}

bool ReadExistingRm(std::string_view file, std::size_t streamCount, RmExisting& out) {
    out = RmExisting{};
    std::uint32_t size = 0, v = 0;
    if (!TagAt(file, 0, ".RMF") || !GetU32(file, 4, size) || size < 8 || size > file.size())
        return false;
    std::size_t at = size;
    if (!TagAt(file, at, "PROP") || !GetU32(file, at + 4, size) || size < 50 ||
        size > file.size() - at)
        return false;
    const std::size_t prop = at;
    std::uint32_t streams = 0, indexOffset = 0, dataOffset = 0;
    if (!GetU16(file, prop + 46, streams) || streams != streamCount) return false;
    GetU32(file, prop + 26, out.packetCount);
    GetU32(file, prop + 30, out.highestTime);
    GetU32(file, prop + 38, indexOffset);
    GetU32(file, prop + 42, dataOffset);
    at += size;
    if (TagAt(file, at, "CONT")) {
        if (!GetU32(file, at + 4, size) || size < 8 || size > file.size() - at) return false;
        at += size;
    }
    for (std::size_t i = 0; i < streamCount; ++i) {
        if (!TagAt(file, at, "MDPR") || !GetU32(file, at + 4, size) || size < 40 ||
            size > file.size() - at || !GetU32(file, at + 36, v))
            return false;
        out.durations.push_back(v);
        at += size;
    }
    // The DATA chunk is where PROP says; the chunk walk ends there in files as written here.
    if (!TagAt(file, dataOffset, "DATA") || !GetU32(file, dataOffset + 4, size) ||
        size < kRmDataHeaderSize || !GetU32(file, dataOffset + 10, v))
        return false;
    out.packetCount = v;
    out.dataStart = dataOffset + kRmDataHeaderSize;
    if (out.dataStart > file.size()) return false;
    std::size_t declared = size - kRmDataHeaderSize;
    // Older files hold the packet bytes + 19; the index offset tells them apart.
    if (indexOffset > out.dataStart && declared == indexOffset - out.dataStart + 1) --declared;
    declared = std::min<std::size_t>(declared, file.size() - out.dataStart);
    // Only whole packets are taken over: a recording cut short, or a trailer some writers put
    // after the packets, is left out.
    std::size_t length = 0;
    std::uint32_t packets = 0;
    while (declared - length >= kRmPacketHeaderSize) {
        std::uint32_t packetLength = 0;
        GetU16(file, out.dataStart + length + 2, packetLength);
        if (packetLength < kRmPacketHeaderSize || packetLength > declared - length) break;
        length += packetLength;
        ++packets;
    }
    out.packetCount = packets;
    out.dataSize = static_cast<std::uint32_t>(length);
    out.dataLength = length;

    out.indexes.resize(streamCount);
    std::size_t chunk = indexOffset;
    for (std::size_t k = 0; k < streamCount && chunk != 0 && TagAt(file, chunk, "INDX"); ++k) {
        std::uint32_t count = 0, next = 0;
        if (!GetU32(file, chunk + 10, count)) break;
        GetU32(file, chunk + 16, next);
        std::size_t entry = chunk + kRmIndexHeaderSize;
        for (std::uint32_t e = 0; e < count; ++e, entry += kRmIndexEntrySize) {
            RmIndexEntry ie;
            if (!GetU32(file, entry + 2, ie.time) || !GetU32(file, entry + 6, ie.offset) ||
                !GetU32(file, entry + 10, ie.packetNumber))
                break;
            if (ie.offset < out.dataStart || ie.offset - out.dataStart >= out.dataLength) continue;
            ie.offset -= static_cast<std::uint32_t>(out.dataStart);
            out.indexes[k].push_back(ie);
        }
        if (next <= chunk) break;  // chunks only move forward
        chunk = next;
    }
    return true;
}

void ContinueRmRecording(RmRecording& rec, const RmExisting& existing) {
    rec.packetCount = existing.packetCount;
    rec.highestTime = existing.highestTime;
    rec.dataSize = existing.dataSize;
    for (std::size_t i = 0; i < rec.streams.size() && i < existing.durations.size(); ++i) {
        rec.streams[i].duration = existing.durations[i];
        rec.streams[i].index = existing.indexes[i];
    }
}

RmFileRead ReadExistingRmFile(const std::string& fileName, std::size_t streamCount,
                              std::uint64_t maxBytes, RmExisting& out, std::string& packets) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return RmFileRead::Missing;
    RmFileRead result = RmFileRead::Unusable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        result = RmFileRead::Missing;
    } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        result = RmFileRead::TooLarge;
    } else {
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        if (ReadExistingRm(bytes, streamCount, out)) {
            bytes.resize(out.dataStart + out.dataLength);
            bytes.erase(0, out.dataStart);
            packets = std::move(bytes);
            result = RmFileRead::Usable;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace tw

namespace tw {

namespace {

bool ParseInt(std::string_view s, std::int64_t& out) {
    s = TrimBlanks(s);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// The type-specific data of a stream from its opaque data.
std::string TypeSpecificData(std::string_view opaque, TRTSPStreamHeader& st, RmRecording& rec) {
    if (opaque.size() <= 4 || opaque.substr(0, 4) != "MLTI") return std::string(opaque);
    rec.multiRate = true;
    std::uint32_t rules = 0, count = 0, mapped = 0;
    if (!GetU16(opaque, 4, rules)) return {};
    if (st.chosenRule >= 0 && static_cast<std::uint32_t>(st.chosenRule) < rules &&
        GetU16(opaque, 6 + 2 * std::size_t(st.chosenRule), mapped))
        st.chosenRule = static_cast<std::int32_t>(mapped);
    else
        st.chosenRule = 0;  // no sub-header for the rule: the first one stands in
    if (!GetU16(opaque, 6 + 2 * std::size_t(rules), count)) return {};
    std::size_t at = 8 + 2 * std::size_t(rules);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (!GetU32(opaque, at, length)) return {};
        at += 4;
        const std::string_view sub = opaque.substr(std::min(at, opaque.size()), length);
        if (static_cast<std::int32_t>(i) == st.chosenRule) return std::string(sub);
        if (length > opaque.size() - std::min(at, opaque.size())) return {};
        at += length;
    }
    return {};
}

}  // namespace

bool ParseRealSdp(std::string_view sdp, const std::vector<std::int32_t>& chosenRules,
                  std::string_view contentType, RmRecording& rec, std::string& realText) {
    TRTSPStreamHeader* current = nullptr;
    bool ignoring = false;
    std::vector<bool> claimed;  // per stream: named by an "a=StreamId:" line
    std::size_t pos = 0;
    while (pos < sdp.size()) {
        std::size_t end = sdp.find_first_of(std::string_view("\r\n\0", 3), pos);
        if (end == std::string_view::npos) end = sdp.size();
        const std::string_view line = sdp.substr(pos, end - pos);
        pos = end + 1;
        const std::string upper = Upper(line);
        const std::size_t colon = upper.find(':');
        if (upper.rfind("A=", 0) != 0 || colon == std::string::npos) continue;
        std::string name, value;
        if (upper.find(';') != std::string::npos) {
            name = upper.substr(2, colon - 2);
            const std::string type = upper.substr(colon + 1, 3);
            if (type == "INT") {
                value = std::string(line.substr(upper.find(';') + 1));
            } else if (type == "BUF" || type == "STR") {
                const std::size_t q1 = line.find('"');
                const std::size_t q2 = q1 == std::string_view::npos ? q1 : line.find('"', q1 + 1);
                if (q2 == std::string_view::npos) continue;
                value = std::string(line.substr(q1 + 1, q2 - q1 - 1));
                if (type == "BUF") {
                    // Binary data keeps its exact bytes; text falls back to tolerant decoding.
                    std::string exact = Base64Decode(value);
                    value = exact.empty() ? Base64DecodeLoose(value) : std::move(exact);
                }
            }
        } else {
            const std::size_t eq = upper.find('=', colon + 1);
            if (eq == std::string::npos) continue;
            name = upper.substr(colon + 1, eq - colon - 1);
            value = std::string(line.substr(eq + 1));
        }
        if (name != "OPAQUEDATA")
            while (!value.empty() && value.back() == '\0') value.pop_back();

        std::int64_t number = 0;
        if (name == "STREAMCOUNT") {
            if (!ParseInt(value, number) || number < 0 || number > 0xFFFF) return false;
            rec.sdpStreamCount = static_cast<std::uint32_t>(number);
        } else if (name == "TITLE") {
            rec.title = std::string(TrimBlanks(value));
        } else if (name == "AUTHOR") {
            rec.author = std::string(TrimBlanks(value));
        } else if (name == "COPYRIGHT") {
            rec.copyright = value;
        } else if (name == "STREAMID") {
            if (!ParseInt(value, number) || number < 0 || number > 0xFFFF) return false;
            const auto same = std::find_if(rec.streams.begin(), rec.streams.end(),
                                           [&](const TRTSPStreamHeader& st) { return st.streamNumber == number; });
            ignoring = same != rec.streams.end();
            current = nullptr;
            const bool typed = upper.find(';') != std::string::npos;
            if (ignoring && typed && !claimed[static_cast<std::size_t>(same - rec.streams.begin())]) {
                // A stream named first by its "a=control:streamid=" line takes the fields of its
                // own "a=StreamId:" line.
                claimed[static_cast<std::size_t>(same - rec.streams.begin())] = true;
                ignoring = false;
                current = &*same;
            } else if (!ignoring) {
                claimed.push_back(typed);
                TRTSPStreamHeader st(static_cast<std::int32_t>(number));
                if (static_cast<std::size_t>(number) < chosenRules.size()) st.chosenRule = chosenRules[number];
                rec.streams.push_back(std::move(st));
                current = &rec.streams.back();
            }
        } else if (current && !ignoring) {
            std::uint32_t* field = name == "MAXBITRATE"      ? &current->maxBitRate
                                   : name == "AVGBITRATE"    ? &current->avgBitRate
                                   : name == "MAXPACKETSIZE" ? &current->maxPacketSize
                                   : name == "AVGPACKETSIZE" ? &current->avgPacketSize
                                   : name == "PREROLL"       ? &current->preroll
                                                             : nullptr;
            if (field) {
                if (!ParseInt(value, number) || number < 0 || number > 0xFFFFFFFFll) return false;
                *field = static_cast<std::uint32_t>(number);
            } else if (name == "STREAMNAME") {
                current->name = value;
            } else if (name == "MIMETYPE") {
                current->mimeType = value;
            } else if (name == "OPAQUEDATA") {
                current->typeSpecific = TypeSpecificData(value, *current, rec);
                if (contentType.find("application/vnd.rn-realtext") != std::string_view::npos &&
                    !value.empty() && value[0] == '<')
                    realText += value;
            }
        }
    }
    BuildRmHeader(rec);
    return true;
}

}  // namespace tw
