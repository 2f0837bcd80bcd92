/*
 * Small helpers around URLs, file names and raw bytes: date text for HTTP, cutting URLs and
 * command texts into pieces, two 32-bit hashes, and zero-filled C buffers. Most stand alone; the
 * checksum overloads share RotateData, and the buffer functions form a set in which memory from
 * AllocBuffer or GrowBuffer is released by FreeBuffer. Parsing accepts both kinds of slash, so
 * URLs and Windows paths can go through the same code.
 */
#include "foundation/web_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/encodings.h"
#include "foundation/file_map.h"

namespace tw {

namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Adds each byte and then rotates left by one bit, so the order of the bytes counts: 01 02 gives
// 1, 2, 4, 8, while 02 01 gives 2, 4, 5, 10.
std::uint32_t RotateData(const unsigned char* data, size_t count) {
    count &= 0x7FFFFFFFu;  // the length is taken modulo 2^31
    std::uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value += data[i];
        value = (value << 1) | (value >> 31);
    }
    // Zero bytes alone would leave 0. Raising that to 1 tells such data from an empty input, and
    // from a file that RotatingChecksum could not map.
    if (value == 0 && count > 0) value = 1;
    return value;
}

}  // namespace

std::string FormatHttpDate(TDateTime utc) {
    const DateTimeParts p = DecodeDateTime(utc);
    std::string out;
    // 26 is the length with three-letter names and a four-digit year, counting the blank at the
    // end. No zone name follows that blank.
    out.reserve(26);
    out += EnglishShortDayName(p.dayOfWeek);
    out += ", ";
    out += ZeroPadTwo(std::to_string(p.day));
    out += ' ';
    out += EnglishShortMonthName(p.month);
    out += ' ';
    out += std::to_string(p.year);
    out += ' ';
    out += ZeroPadTwo(std::to_string(p.hour));
    out += ':';
    out += ZeroPadTwo(std::to_string(p.minute));
    out += ':';
    out += ZeroPadTwo(std::to_string(p.second));
    out += ' ';
    return out;
}

// Only a single character gets a zero; an empty text stays empty and longer ones are unchanged.
std::string ZeroPadTwo(std::string_view s) {
    if (s.size() == 1) return "0" + std::string(s);
    return std::string(s);
}

std::int64_t DateTimeToUnixMs(TDateTime local) { return LocalDateTimeToUnixMs(local); }

void SplitUrlParts(std::string_view url, std::string& host, std::string& folder,
                   std::string& fileName) {
    // The scheme part: through ":" and every slash right after it.
    std::string_view scheme;
    std::string_view rest = url;
    // The slash is part of the search so that the colon of a port, as in "h:8080/x", is not taken
    // for the end of a scheme.
    const size_t colon = url.find(":/");
    if (colon != std::string_view::npos) {
        size_t end = colon + 1;
        while (end < url.size() && IsSlash(url[end])) ++end;
        scheme = url.substr(0, end);
        rest = url.substr(end);
    }
    // The host up to the first slash, without user information.
    size_t slash = 0;
    while (slash < rest.size() && !IsSlash(rest[slash])) ++slash;
    std::string_view hostPart = rest.substr(0, slash);
    const std::string_view rawPath = rest.substr(slash);
    const size_t at = hostPart.find('@');
    if (at != std::string_view::npos) hostPart.remove_prefix(at + 1);
    // The scheme's default port.
    static constexpr struct {
        std::string_view scheme, port;
    } kDefaultPorts[] = {{"http://", ":80"}, {"mms://", ":80"},   {"https://", ":443"},
                         {"ftp://", ":21"},  {"rtsp://", ":554"}, {"mmst://", ":1755"},
                         {"pnm://", ":7070"}};
    for (const auto& d : kDefaultPorts) {
        // The colon in the table entry matters: "h:8080" does not end in ":80" and keeps its port.
        if (scheme == d.scheme && EndsWith(hostPart, d.port)) {
            hostPart.remove_suffix(d.port.size());
            break;
        }
    }
    // The path with backslashes as slashes and runs of slashes collapsed.
    std::string path;
    path.reserve(rawPath.size());
    for (char c : rawPath) {
        if (IsSlash(c)) {
            if (!path.empty() && path.back() == '/') continue;
            path += '/';
        } else {
            path += c;
        }
    }
    // Slashes after "?" or "#" must not move the cut: "/a/b?x=/c" gives "/a/" and "b?x=/c".
    // Without a query the npos makes substr take the whole path.
    const size_t query = path.find_first_of("?#");
    const size_t lastSlash = std::string_view(path).substr(0, query).rfind('/');
    if (lastSlash != std::string_view::npos) {
        folder = path.substr(0, lastSlash + 1);
        fileName = path.substr(lastSlash + 1);
    } else {
        folder.clear();
        fileName = path;
    }
    // Defaults for empty parts.
    if (folder.empty()) {
        folder = fileName;
        fileName.clear();
        if (folder.empty()) folder = "/";
    }
    if (fileName.empty())
        fileName = "default.htm";
    else if (fileName[0] == '#')
        fileName = "default.htm" + fileName;
    // The host without blanks around it.
    size_t b = 0, e = hostPart.size();
    while (b < e && hostPart[b] == ' ') ++b;
    while (e > b && hostPart[e - 1] == ' ') --e;
    host = std::string(hostPart.substr(b, e - b));
}

std::string SlashesToBackslashes(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string AddTrailingSlash(std::string_view s) {
    // An empty path stays empty, since a lone backslash would name the root.
    if (s.empty() || IsSlash(s.back())) return std::string(s);
    std::string out(s);
    out += '\\';
    return out;
}

std::string ExtractUrlFileExt(std::string_view url) {
    // The path ends at the query or fragment; the last segment starts after the last slash.
    const size_t query = url.find_first_of("?#");
    if (query != std::string_view::npos) url = url.substr(0, query);
    size_t start = 0;
    // i stands one past the character tested, so the unsigned counter ends cleanly at 0 and start
    // lands just behind the slash.
    for (size_t i = url.size(); i > 0; --i) {
        if (IsSlash(url[i - 1])) {
            start = i;
            break;
        }
    }
    const std::string_view segment = url.substr(start);
    const size_t dot = segment.rfind('.');
    if (dot == std::string_view::npos) return {};
    return std::string(segment.substr(dot + 1));
}

// Cuts at the first dot that is followed by letters or digits, a blank and at least one more
// character. In "C:\my.app\tool.exe -x" the run after the first dot ends at a backslash, so the
// search goes on and gives "C:\my.app\tool.exe" and "-x". On false both strings are untouched.
bool SplitOffParams(std::string& s, std::string& params) {
    for (size_t dot = s.find('.'); dot != std::string::npos; dot = s.find('.', dot + 1)) {
        size_t j = dot + 1;
        while (j < s.size() && IsAsciiAlnum(s[j])) ++j;
        if (j > dot + 1 && j + 1 < s.size() && s[j] == ' ') {
            // Must come before the resize, which drops this text from s.
            params = s.substr(j + 1);
            s.resize(j);
            return true;
        }
    }
    return false;
}

// Passing an earlier result as seed continues the hash, so "a" and then "b" gives the same 0x672
// as "ab" from seed 0.
std::uint32_t ElfHash(std::string_view s, std::uint32_t seed) {
    std::uint32_t h = seed;
    for (char c : s) {
        h = (h << 4) + static_cast<unsigned char>(c);
        const std::uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            // The top four bits are folded into bits 4 to 7 and cleared, so the next shift loses
            // nothing: 0x123456D1 becomes 0x023456C1.
            h ^= g >> 24;
            h &= ~g;
        }
    }
    return h;
}

std::uint32_t RotatingChecksum(const std::string& fileName, const void* buffer, size_t count) {
    // A null buffer selects the file, and count is then ignored.
    if (buffer) return RotateData(static_cast<const unsigned char*>(buffer), count);
    TMappedFile mapping;
    if (!MapFileReadOnly(fileName, mapping)) return 0;
    const std::uint32_t value = RotateData(reinterpret_cast<const unsigned char*>(mapping.View()),
                                           static_cast<size_t>(mapping.Size()));
    UnmapFile(mapping);
    return value;
}

std::uint32_t RotatingChecksum(std::string_view data) {
    return RotateData(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

char* AllocBuffer(size_t size) {
    // size + 1 would wrap to 0 here. The extra zeroed byte keeps a text that fills all size bytes
    // terminated.
    if (size == SIZE_MAX) return nullptr;
    return static_cast<char*>(std::calloc(size + 1, 1));
}

// Size must be the true size of the old buffer, as it bounds the copy. On failure the old buffer
// and size stay valid and remain the caller's; on success the old pointer is dead. Growing from 4
// to 10 copies 4 bytes and leaves the rest zero; a smaller newSize cuts the content.
char* GrowBuffer(char* buffer, size_t& size, size_t newSize) {
    char* fresh = AllocBuffer(newSize);
    if (!fresh) return nullptr;
    if (buffer) {
        std::memcpy(fresh, buffer, size < newSize ? size : newSize);
        std::free(buffer);
    }
    size = newSize;
    return fresh;
}

void FreeBuffer(char* buffer) { std::free(buffer); }

}  // namespace tw
