/*
 * Gathers members in memory, then writes one program file: the image, a magic number, the packed
 * records and a trailer that leads a reader back to the first record. Add does the checking as
 * each member comes, so Build has only to hash, pack and watch the total size. The checksum list
 * is the first record, so the digests of the image and the members are taken before any record is
 * packed.
 */
#include "setup/archive_writer.h"

#include "foundation/strsearch.h"
#include "platform/digest.h"
#include "setup/archive.h"
#include "setup/lzh_encode.h"
#include "setup/member_checksums.h"

namespace tw {

namespace {

// Low byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void PutU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

bool Refuse(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

bool ArchiveBuilder::Add(std::string_view name, std::string data, std::string* error) {
    const std::string quoted = "\"" + std::string(name) + "\"";
    if (name.size() > kArchiveNameField)
        return Refuse(error, quoted + ": a member name has at most 103 bytes");
    if (!CheckMemberName(name))
        return Refuse(error, quoted + ": not a relative path inside the install folder");
    if (IsChecksumList(name) || LowerAscii(name) == LowerAscii(programName_))
        return Refuse(error, quoted + ": a reserved name");
    if (data.size() > kArchiveMaxMemberSize) return Refuse(error, quoted + ": too large");
    // Duplicates are compared in the form CheckMemberName returns, lowercased. Dereferencing is
    // valid because this name and the stored ones have passed that check.
    const std::string folded = LowerAscii(*CheckMemberName(name));
    for (const Member& m : members_) {
        if (LowerAscii(*CheckMemberName(m.name)) == folded)
            return Refuse(error, quoted + ": added twice");
    }
    members_.push_back({std::string(name), std::move(data)});
    return true;
}

bool ArchiveBuilder::Build(std::string_view image, std::string& out, std::string* error) const {
    MemberChecksums sums;
    sums.Set(programName_, Sha256Digest(image));
    for (const Member& m : members_) sums.Set(m.name, Sha256Digest(m.data));

    out.assign(image);
    PutU32(out, kArchiveMagic);
    const std::int64_t start = std::int64_t(out.size());
    auto addRecord = [&](std::string_view name, std::string_view data) {
        const std::string packed = LzhEncode(data);
        out += EncodeRecordHeader(name, std::uint32_t(packed.size()), std::uint32_t(data.size()));
        out += packed;
        // The 8 bytes are the trailer still to come, two 32-bit values.
        return std::int64_t(out.size()) + 8 <= kArchiveMaxFileSize;
    };
    if (!addRecord(kChecksumListName, sums.Format()))
        return Refuse(error, "the program file would reach 2 GiB");
    for (const Member& m : members_) {
        if (!addRecord(m.name, m.data)) return Refuse(error, "the program file would reach 2 GiB");
    }
    // Offset of the first record, just past the magic: 1004 for an image of 1000 bytes.
    PutU32(out, std::uint32_t(start));
    PutU32(out, kArchiveEndMarker);
    return true;
}

}  // namespace tw
