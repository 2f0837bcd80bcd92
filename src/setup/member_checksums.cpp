/*
 * Converts checksum list text into a sorted map from names to raw digests, and back. Parse fills a
 * local list and hands it out only once every line has passed, so a caller gets the whole list or
 * none. A repeated name makes Parse fail, while Set overwrites the earlier digest.
 */
#include "setup/member_checksums.h"

#include "platform/digest.h"

namespace tw {

namespace {

constexpr std::size_t kDigestBytes = 32;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<MemberChecksums> MemberChecksums::Parse(std::string_view text) {
    if (text.size() > kMaxChecksumListSize) return std::nullopt;
    MemberChecksums list;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // Without a final newline eol is npos, and npos + 1 would wrap to 0 and read the same line
        // forever.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // The digest follows the last "=": a name may hold "=" itself.
        const std::size_t eq = line.rfind('=');
        if (eq == std::string_view::npos || eq == 0) return std::nullopt;
        const std::string_view hex = line.substr(eq + 1);
        if (hex.size() != 2 * kDigestBytes) return std::nullopt;
        std::string digest(kDigestBytes, '\0');
        for (std::size_t i = 0; i < kDigestBytes; ++i) {
            const int hi = HexValue(hex[2 * i]);
            const int lo = HexValue(hex[2 * i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // The high digit comes first: "a3" gives 10 * 16 + 3 = 163.
            digest[i] = char(hi * 16 + lo);
        }
        // emplace leaves an existing entry alone and reports false, which exposes the duplicate.
        if (!list.digests_.emplace(std::string(line.substr(0, eq)), std::move(digest)).second)
            return std::nullopt;
    }
    return list;
}

void MemberChecksums::Set(std::string_view name, std::string_view digest) {
    digests_[std::string(name)] = std::string(digest);
}

const std::string* MemberChecksums::Find(std::string_view name) const {
    // The transparent std::less<> lets a string_view be looked up without building a string.
    const auto it = digests_.find(name);
    return it == digests_.end() ? nullptr : &it->second;
}

std::string MemberChecksums::Format() const {
    std::string out;
    for (const auto& [name, digest] : digests_) {
        out += name;
        out += '=';
        out += DigestToHex(digest);
        out += "\r\n";
    }
    return out;
}

}  // namespace tw
