// The appended archive: finding the trailer (signature bytes after it, an unfinished archive, a
// marker too far from the end), walking the records (filters, damaged headers) and the names a
// member may have.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "platform/paths.h"
#include "setup/archive.h"
#include "setup/archive_writer.h"
#include "support/test_support.h"

namespace {

using namespace twtest;

// Appends the low byte first whatever the machine's byte order, so 0x01020304 is written as 04 03
// 02 01.
void PutU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// The literal is split after \x7F because the E that follows would otherwise be read as another
// hexadecimal digit. The image is 48 bytes long, which puts the magic at offset 48 and the first
// record at 52.
const std::string kImage = "\x7F" "ELF pretend program image with some bytes in it";

// The builder puts a member of its own, sha256%.dat, before the given ones, so walks over these
// files list it first.
std::string BuildFile(const std::vector<std::pair<std::string, std::string>>& members) {
    tw::ArchiveBuilder b("tarnwell");
    for (const auto& [name, data] : members) {
        std::string error;
        EXPECT_TRUE(b.Add(name, data, &error)) << error;
    }
    std::string out, error;
    EXPECT_TRUE(b.Build(kImage, out, &error)) << error;
    return out;
}

// An archive written by hand: the magic, the given record bytes, the trailer.
std::string HandMade(const std::string& records, std::uint32_t startDelta = 0) {
    std::string f = kImage;
    PutU32(f, tw::kArchiveMagic);
    // The start is taken after the magic and before the records, which is the one value the
    // trailer check accepts. A startDelta other than 0 makes it wrong on purpose.
    const std::uint32_t start = std::uint32_t(f.size()) + startDelta;
    f += records;
    PutU32(f, start);
    PutU32(f, tw::kArchiveEndMarker);
    return f;
}

std::optional<tw::ArchiveBounds> Locate(const std::string& file) {
    TempDir dir;
    const auto path = dir.path() / "prog";
    WriteFileBytes(path, file);
    return tw::OpenArchiveTail(path);
}

// The names gathered before a damaged record are kept, so a test can check both how far the walk
// came and why it stopped.
struct Walked {
    std::vector<std::string> names;
    tw::ArchiveWalker::Step last = tw::ArchiveWalker::Step::End;
};

Walked Walk(const std::string& file, const std::string& filter = {}) {
    TempDir dir;
    const auto path = dir.path() / "prog";
    WriteFileBytes(path, file);
    Walked w;
    const auto bounds = tw::OpenArchiveTail(path);
    if (!bounds) {
        // Without this failure the early return would look like an archive with no records, since
        // the names are empty and last is still End.
        ADD_FAILURE() << "no archive";
        return w;
    }
    const tw::FileHandle h = tw::OpenFileRead(tw::ToInternalSpelling(path));
    tw::ArchiveWalker walker(h, *bounds, filter);
    tw::ArchiveRecord r;
    while ((w.last = walker.Next(r)) == tw::ArchiveWalker::Step::Member) w.names.push_back(r.name);
    // The walker reads through this handle, so it is closed only after the last call to Next.
    tw::CloseFile(h);
    return w;
}

TEST(ArchiveTrailer, FoundWhereTheRulesSay) {
    const std::string plain = BuildFile({{"a.txt", "alpha"}});
    const std::int64_t size = std::int64_t(plain.size());
    const std::int64_t start = std::int64_t(kImage.size()) + 4;
    // The 8 trailer bytes, start and then marker, are replaced by a zero and the magic, so the
    // length stays the same.
    std::string magicLast = plain.substr(0, plain.size() - 8);  // archive not finished
    PutU32(magicLast, 0);
    PutU32(magicLast, tw::kArchiveMagic);
    std::string wrongStart = plain;  // S points at bytes that are not just after the magic
    // The start is the first half of the 8-byte trailer, low byte first, so this moves it from 52
    // to 53.
    wrongStart[wrongStart.size() - 8] = char(wrongStart[wrongStart.size() - 8] + 1);
    std::string startPastEnd = plain;
    // Read low byte first, these bytes are 0x0FFFFFF0, far beyond the end of this small file.
    startPastEnd.replace(startPastEnd.size() - 8, 4, std::string("\xF0\xFF\xFF\x0F", 4));
    // The marker bytes inside the trailing data come after the real one: the first counts.
    std::string markerInSignature = plain + std::string(100, 'S');
    // The 77 sits where a start would be, so a search that settled on the last marker would take
    // it for the offset and fail.
    PutU32(markerInSignature, 77);
    PutU32(markerInSignature, tw::kArchiveEndMarker);
    // Copied before more bytes are added, so one row has the false marker at the very end and the
    // other has it in the middle.
    const std::string markerEndsSignature = markerInSignature;
    markerInSignature += "more signature";

    struct Row {
        const char* what;
        std::string file;
        bool found;
        std::int64_t end;
    };
    // The search covers the last 15,500 bytes and the 4-byte marker must lie wholly inside them:
    // 15,496 + 4 just fits, and one more trailing byte pushes the marker's first byte out. The
    // expected end is the size without the trailing bytes but with the trailer.
    const Row rows[] = {
        {"marker last", plain, true, size},
        {"15,496 trailing bytes", plain + std::string(15496, 'x'), true, size},
        {"15,497 trailing bytes", plain + std::string(15497, 'x'), false, 0},
        {"10 trailing bytes", plain + std::string(10, '\0'), true, size},
        {"magic last", magicLast, false, 0},
        {"start not after the magic", wrongStart, false, 0},
        {"start past the end", startPastEnd, false, 0},
        {"marker again in the signature", markerInSignature, true, size},
        {"signature ends like the marker", markerEndsSignature, true, size},
        {"no archive at all", kImage + std::string(20000, 'p'), false, 0},
        {"a tiny file", "ab", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto b = Locate(row.file);
        // The bounds are read below, so a wrong answer here has to end the test before an empty
        // optional is used.
        ASSERT_EQ(b.has_value(), row.found);
        if (!row.found) continue;
        EXPECT_EQ(b->start, start);
        EXPECT_EQ(b->end, row.end);
    }
}

TEST(ArchiveTrailer, MagicFarBeforeTheTailWindowIsStillChecked) {
    // A large member puts the magic far before the last 15,500 bytes.
    std::string big(40000, '\0');
    // Varied bytes are used because a run of equal ones could pack down to so little that the
    // magic stayed inside the window.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
    std::string file = BuildFile({{"big.bin", big}});
    EXPECT_TRUE(Locate(file).has_value());
    // One flipped bit in the magic leaves the trailer intact, so the refusal can come only from
    // looking at the magic itself.
    file[kImage.size()] ^= 1;  // the magic
    EXPECT_FALSE(Locate(file).has_value());
}

TEST(ArchiveWalk, RecordsFiltersAndDamage) {
    const std::string members = BuildFile({{"zq_en.int", "[Intl File 4.0]"},
                                           {"OFFSETS%.DAT", "1=2"},
                                           {"data\\hosts.ini", "h"},
                                           {"zq_de.INT", "x"},
                                           {"rules\\a.ait", "y"}});
    std::string leftover = tw::EncodeRecordHeader("abc", 0, 0);
    leftover[1 + 3] = 'Z';  // bytes after the name are not part of it
    leftover[1 + 50] = '!';

    std::string nameTooLong = tw::EncodeRecordHeader("x", 0, 0);
    // Byte 0 of a header is the name's length, and the name starts at byte 1. The longest name
    // allowed is 103 bytes.
    nameTooLong[0] = char(104);
    // The header announces 9 packed bytes but 5 follow. With the 8 trailer bytes there would be
    // enough, so the walker must stop short of the trailer even though the bounds' end includes
    // it.
    std::string intoTrailer = tw::EncodeRecordHeader("late", 9, 9) + "12345";
    // No packed data is announced, so the size, one byte over the limit, is the only ground for
    // refusal.
    std::string hugeMember = tw::EncodeRecordHeader("huge", 0, tw::kArchiveMaxMemberSize + 1);
    // The first record is whole and is still reported; the 50 bytes after it are too few for
    // another header.
    std::string cutHeader = tw::EncodeRecordHeader("ok", 0, 0) + std::string(50, '\0');

    struct Row {
        const char* what;
        std::string file;
        std::string filter;
        std::vector<std::string> names;
        tw::ArchiveWalker::Step last;
    };
    using S = tw::ArchiveWalker::Step;
    // A filter compares extensions without regard to case, so int matches both .int and .INT. The
    // builder's sha256%.dat comes through whatever the filter is, while the archives made by hand
    // have no such member.
    const Row rows[] = {
        {"all members", members, "",
         {"sha256%.dat", "zq_en.int", "OFFSETS%.DAT", "data\\hosts.ini", "zq_de.INT",
          "rules\\a.ait"},
         S::End},
        {"the INT filter", members, "int", {"sha256%.dat", "zq_en.int", "zq_de.INT"}, S::End},
        {"the AIT filter", members, "AIT", {"sha256%.dat", "rules\\a.ait"}, S::End},
        {"no records", HandMade(""), "", {}, S::End},
        {"leftover name bytes", HandMade(leftover), "", {"abc"}, S::End},
        {"a name of 104 bytes", HandMade(nameTooLong), "", {}, S::Damaged},
        {"packed data into the trailer", HandMade(intoTrailer), "", {}, S::Damaged},
        {"a member too large", HandMade(hugeMember), "", {}, S::Damaged},
        {"a header cut by the trailer", HandMade(cutHeader), "", {"ok"}, S::Damaged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Walked w = Walk(row.file, row.filter);
        EXPECT_EQ(w.names, row.names);
        EXPECT_EQ(w.last, row.last);
    }
}

TEST(ArchiveMembers, KindsByName) {
    // The whole name must match exactly, so other case or a trailing space makes it an ordinary
    // member.
    EXPECT_TRUE(tw::IsPatchList("offsets%.dat"));
    EXPECT_FALSE(tw::IsPatchList("OFFSETS%.DAT"));
    EXPECT_FALSE(tw::IsPatchList("offsets%.dat "));
    EXPECT_TRUE(tw::IsBundle("templates.iuz"));
    EXPECT_FALSE(tw::IsBundle("templates.IUZ"));
    // A bundle needs something before the extension.
    EXPECT_FALSE(tw::IsBundle(".iuz"));
    EXPECT_EQ(tw::MemberExtension("zq_en.int"), "INT");
    // The extension is upper-cased, and the search for the dot does not stop at a folder
    // separator, so a dot in a folder's name counts.
    EXPECT_EQ(tw::MemberExtension("a.b\\c"), "B\\C");
    EXPECT_EQ(tw::MemberExtension("noext"), "");
}

TEST(ArchiveMembers, NamesThatStayInsideTheInstallFolder) {
    struct Row {
        const char* name;
        std::optional<std::string> result;
    };
    // An accepted name comes back with backslashes as separators. Names are judged segment by
    // segment: a segment that is empty, . or .. refuses the whole name, while ..hidden passes
    // because it merely begins with dots.
    const Row rows[] = {
        {"tarnwell.hlp", "tarnwell.hlp"},
        {"data\\hosts.ini", "data\\hosts.ini"},
        {"data/hosts.ini", "data\\hosts.ini"},
        {"a\\b/c", "a\\b\\c"},
        {"..", std::nullopt},
        {"..\\x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"a\\.\\x", std::nullopt},
        {"\\etc\\passwd", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"C:\\x", std::nullopt},
        {"a\\\\b", std::nullopt},
        {"a\\", std::nullopt},
        {"", std::nullopt},
        {"line\nbreak", std::nullopt},
        {"..hidden", "..hidden"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tw::CheckMemberName(row.name), row.result);
    }
}

TEST(ArchiveBuild, RefusedMembers) {
    tw::ArchiveBuilder b("tarnwell");
    std::string error;
    // This has to come first: A\B.TXT below is refused as a duplicate of it, since names are
    // compared without regard to case. Tarnwell is refused in the same way for matching the name
    // given to the builder.
    EXPECT_TRUE(b.Add("a\\b.txt", "x", &error));
    const char* const refused[] = {"A\\B.TXT", "sha256%.dat", "Tarnwell", "..\\x",
                                   "x\\..\\y"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(b.Add(name, "y", &error));
        // The error string is shared by all the calls, so looking for this very name shows that
        // the message is not left over from the previous one.
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
    EXPECT_FALSE(b.Add(std::string(104, 'n'), "z", &error));
    EXPECT_TRUE(b.Add(std::string(103, 'n'), "z", &error));
}

// The start reads its own file's tail only when something lies beyond the program's layout: that
// must hold for the programs the build makes, or the check would never spare the read.
TEST(ArchiveTrailer, ProgramWithNothingAppendedEndsWhereItsLayoutEnds) {
    EXPECT_EQ(tw::ProgramLayoutEnd(), std::filesystem::file_size(tw::ProgramFilePath()));
    EXPECT_FALSE(tw::OpenArchiveTail().has_value());
}

}  // namespace
