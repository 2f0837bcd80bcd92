// The checksum list of the appended archive (the member "sha256%.dat"): one line per member,
// its name as stored, "=" and the SHA-256 of its unpacked bytes in 64 hexadecimal digits, lines
// ended by CR LF. The program image's line carries the installed program's file name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The list member is small; a larger one is damaged.
inline constexpr std::size_t kMaxChecksumListSize = 1u << 20;

class MemberChecksums {
public:
    // Reads a list; none when a line is not "name=64 hex digits", a name repeats, or the text
    // is larger than kMaxChecksumListSize. Empty lines are skipped.
    static std::optional<MemberChecksums> Parse(std::string_view text);

    // Sets the raw 32-byte digest of a name.
    void Set(std::string_view name, std::string_view digest);
    // The raw digest of a name, or null.
    const std::string* Find(std::string_view name) const;
    // The names listed, in byte order.
    const std::map<std::string, std::string, std::less<>>& Entries() const { return digests_; }
    std::string Format() const;

private:
    std::map<std::string, std::string, std::less<>> digests_;
};

}  // namespace tw
