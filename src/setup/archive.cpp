// The appended archive: locating its trailer, member names and the record walk.
#include "setup/archive.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"

namespace tw {

namespace {

// Needs at + 4 <= s.size(); nothing is checked here. Each byte passes through uint8_t because a
// plain char may be signed, and a byte such as 0xAB would otherwise be sign-extended and spoil the
// higher bits.
std::uint32_t U32At(std::string_view s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) | (std::uint32_t(std::uint8_t(s[at + 1])) << 8) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 3])) << 24);
}

// Appends the low byte first, the order U32At reads back.
void PutU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::optional<ArchiveBounds> LocateArchive(std::int64_t fileSize, std::string_view tail) {
    // Twelve bytes are the smallest archive: magic, S and end marker with no record between them.
    if (fileSize < 12 || fileSize > kArchiveMaxFileSize) return std::nullopt;
    // The tail has to reach back over the whole window plus four bytes, or be the whole file. The
    // scan below relies on this when it subtracts tailAt from a file offset.
    if (std::int64_t(tail.size()) > fileSize ||
        tail.size() < std::size_t(std::min<std::int64_t>(fileSize, kArchiveTailWindow + 4)))
        return std::nullopt;
    // Offset in the file of tail[0].
    const std::int64_t tailAt = fileSize - std::int64_t(tail.size());

    // The archive start in the four bytes before the marker must point just after the magic.
    auto boundsFor = [&](std::int64_t markerAt) -> std::optional<ArchiveBounds> {
        // Happens only when the marker lies within the first four bytes of a small file, which
        // leaves no room for S.
        if (markerAt - 4 < tailAt) return std::nullopt;
        // Widened from unsigned to 64 bits, so a huge S stays positive and is refused by the range
        // check below.
        const std::int64_t start = U32At(tail, std::size_t(markerAt - 4 - tailAt));
        const std::int64_t end = markerAt + 4;
        // S equal to end - 8 is an archive without records. With end = 1000, S may be 4 to 992.
        if (start < 4 || start > end - 8) return std::nullopt;
        if (start - 4 < tailAt) {
            // The magic lies before the bytes we were given: checked by the caller's reader.
            return ArchiveBounds{start, end};
        }
        if (U32At(tail, std::size_t(start - 4 - tailAt)) != kArchiveMagic) return std::nullopt;
        return ArchiveBounds{start, end};
    };

    const std::uint32_t last = U32At(tail, tail.size() - 4);
    if (last == kArchiveEndMarker) {
        // A failed check here does not end the search, unlike in the scan below.
        if (auto b = boundsFor(fileSize - 4)) return b;
        // Signature bytes that happen to end like the marker: look further back.
    }
    if (last == kArchiveMagic) return std::nullopt;

    // The marker may be followed by up to kArchiveMaxTrailing bytes: look for its first
    // occurrence from the farthest allowed place on.
    const std::int64_t windowAt = std::max<std::int64_t>(0, fileSize - kArchiveTailWindow);
    // kArchiveEndMarker as its little-endian bytes; the two must change together.
    static const char kMarker[4] = {'\x73', '\x19', '\xC0', '\xAB'};
    // Runs forward, and the first match decides, even if its bounds turn out invalid. For a file
    // of 20,000 bytes the scan starts at 4,500; a marker there ends at 4,504 and leaves the
    // permitted 15,496 bytes behind it.
    for (std::int64_t at = windowAt; at <= fileSize - 4; ++at) {
        if (std::memcmp(tail.data() + (at - tailAt), kMarker, 4) == 0) return boundsFor(at);
    }
    return std::nullopt;
}

std::optional<ArchiveBounds> OpenArchiveTail(const std::filesystem::path& file) {
    const std::string name = ToInternalSpelling(file);
    const FileHandle h = OpenFileRead(name);
    if (h == InvalidHandle) return std::nullopt;
    std::optional<ArchiveBounds> found;
    const std::int64_t size = HandleFileSize(h);
    if (size > 0) {
        // The four bytes beyond the window hold S when the marker is the window's first entry.
        const std::int64_t want = std::min<std::int64_t>(size, kArchiveTailWindow + 4);
        std::string tail(std::size_t(want), '\0');
        if (Seek64(h, size - want) && ReadExact(h, tail.data(), want)) {
            found = LocateArchive(size, tail);
            // The magic before S when it lies outside the bytes read above.
            if (found && found->start - 4 < size - want) {
                // LocateArchive accepted this S without seeing its magic. In a file of 1,000,000
                // bytes the tail starts at 984,496, so for S = 600,000 the magic at 599,996 has to
                // be read separately.
                char magic[4];
                if (!Seek64(h, found->start - 4) || !ReadExact(h, magic, 4) ||
                    U32At(std::string_view(magic, 4), 0) != kArchiveMagic)
                    found.reset();
            }
        }
    }
    // Every path after a successful open comes through here, which is why failures above leave or
    // reset found instead of returning.
    CloseFile(h);
    return found;
}

// Where the running program's file ends as the linker laid it out (its section headers come
// last), read from its ELF header in memory; 0 when that is not known.
std::uint64_t ProgramLayoutEnd() {
    std::uint64_t end = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) -> int {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& p = info->dlpi_phdr[i];
                // The loadable segment with file offset 0 has the ELF header at its start, so its
                // load address is the header's address.
                if (p.p_type != PT_LOAD || p.p_offset != 0) continue;
                const auto* h = reinterpret_cast<const ElfW(Ehdr)*>(info->dlpi_addr + p.p_vaddr);
                // Without a section table the result stays 0. Otherwise it is the table's end:
                // offset 50,000 with 30 entries of 64 bytes gives 51,920.
                if (std::memcmp(h->e_ident, ELFMAG, SELFMAG) == 0 && h->e_shoff != 0)
                    *static_cast<std::uint64_t*>(out) =
                        std::uint64_t(h->e_shoff) + std::uint64_t(h->e_shnum) * h->e_shentsize;
                break;
            }
            return 1;  // the first object is the program itself
        },
        &end);
    return end;
}

std::optional<ArchiveBounds> OpenArchiveTail() {
    const std::filesystem::path self = ProgramFilePath();
    // A program with nothing after its own layout has no archive: its tail, which nothing else
    // reads, is not read from the disk at every start.
    const std::uint64_t end = ProgramLayoutEnd();
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(self, error);
    // The shortcut needs both figures; if either is unknown, the tail is read after all.
    if (end != 0 && !error && size <= end) return std::nullopt;
    return OpenArchiveTail(self);
}

// ---- Members ----

std::string MemberExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return UpperAscii(name.substr(dot + 1));
}

bool IsPatchList(std::string_view name) { return name == kPatchListName; }
bool IsChecksumList(std::string_view name) { return name == kChecksumListName; }

bool IsBundle(std::string_view name) {
    // Strictly longer, so a bare ".iuz" is no bundle.
    return name.size() > kBundleSuffix.size() &&
           name.substr(name.size() - kBundleSuffix.size()) == kBundleSuffix;
}

// Copies the name while turning "/" into "\", and checks each component as it is completed:
// "a/b.txt" becomes "a\b.txt", while "a/../b" is refused at the second separator.
std::optional<std::string> CheckMemberName(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string out;
    out.reserve(name.size());
    std::size_t componentStart = 0;
    auto componentOk = [&](std::size_t from) {
        const std::string_view c = std::string_view(out).substr(from);
        return !c.empty() && c != "." && c != "..";
    };
    for (char ch : name) {
        const unsigned char u = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged; compared as signed chars they could count as control
        // characters.
        if (u < 0x20 || u == 0x7F || ch == ':') return std::nullopt;
        if (ch == '\\' || ch == '/') {
            // A leading or doubled separator leaves an empty component, which is how absolute
            // names are refused.
            if (!componentOk(componentStart)) return std::nullopt;
            out.push_back('\\');
            componentStart = out.size();
            continue;
        }
        out.push_back(ch);
    }
    // The last component has no separator after it, so it is checked here; this also refuses a
    // name ending in a separator.
    if (!componentOk(componentStart)) return std::nullopt;
    return out;
}

std::string EncodeRecordHeader(std::string_view name, std::uint32_t packedSize,
                               std::uint32_t unpackedSize) {
    std::string h;
    h.reserve(std::size_t(kArchiveRecordHeader));
    // A name beyond 103 bytes is cut without notice. The header is always 1 + 103 + 4 + 4 = 112
    // bytes.
    const std::size_t n = std::min(name.size(), kArchiveNameField);
    h.push_back(char(n));
    h.append(name.substr(0, n));
    h.append(kArchiveNameField - n, '\0');
    PutU32(h, packedSize);
    PutU32(h, unpackedSize);
    return h;
}

// ---- The walk ----

ArchiveWalker::ArchiveWalker(FileHandle file, ArchiveBounds bounds, std::string extensionFilter)
    : file_(file), bounds_(bounds), filter_(UpperAscii(extensionFilter)), position_(bounds.start) {}

ArchiveWalker::Step ArchiveWalker::Next(ArchiveRecord& record) {
    const std::int64_t trailer = bounds_.end - 8;
    for (;;) {
        // Cleared first, so that ReadPacked yields nothing after End or Damaged.
        packedLeft_ = 0;
        if (position_ >= trailer) return Step::End;
        if (position_ + kArchiveRecordHeader > trailer) return Step::Damaged;
        char header[kArchiveRecordHeader];
        // Seeks to the absolute offset, so the caller may read all, part or none of the previous
        // member's data.
        if (!Seek64(file_, position_) || !ReadExact(file_, header, kArchiveRecordHeader))
            return Step::Damaged;
        const std::string_view h(header, std::size_t(kArchiveRecordHeader));
        const std::size_t n = std::uint8_t(h[0]);
        if (n > kArchiveNameField) return Step::Damaged;
        const std::uint32_t packed = U32At(h, 1 + kArchiveNameField);
        const std::uint32_t unpacked = U32At(h, 1 + kArchiveNameField + 4);
        const std::int64_t dataAt = position_ + kArchiveRecordHeader;
        // The packed size is compared with the room left before the trailer; filling it exactly is
        // allowed.
        if (std::int64_t(packed) > trailer - dataAt || unpacked > kArchiveMaxMemberSize)
            return Step::Damaged;
        // Moved on before the filter is applied, so a skipped record is not read again. The record
        // argument is filled for skipped members too and means something only after Step::Member.
        position_ = dataAt + packed;
        record.name.assign(h.substr(1, n));
        record.packedSize = packed;
        record.unpackedSize = unpacked;
        record.dataOffset = dataAt;
        if (!filter_.empty() && !IsChecksumList(record.name) &&
            MemberExtension(record.name) != filter_)
            continue;
        packedAt_ = dataAt;
        packedLeft_ = packed;
        return Step::Member;
    }
}

std::size_t ArchiveWalker::ReadPacked(unsigned char* buffer, std::size_t capacity) {
    if (packedLeft_ <= 0 || capacity == 0) return 0;
    const std::int64_t want = std::min<std::int64_t>(packedLeft_, std::int64_t(capacity));
    std::int64_t got = 0;
    // Seeks each time because the handle may have been moved since the last piece. A short read is
    // fine, as only the bytes received are counted. After a failure readFailed_ stays set for the
    // walker's lifetime, which lets the caller tell an error from the member's end.
    if (!Seek64(file_, packedAt_) || !ReadSome(file_, buffer, want, got) || got <= 0) {
        readFailed_ = true;
        packedLeft_ = 0;
        return 0;
    }
    packedAt_ += got;
    packedLeft_ -= got;
    return std::size_t(got);
}

}  // namespace tw
