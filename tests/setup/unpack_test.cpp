// Unpacking into the install folder: what lands where, what fails and with which name, what a
// hostile name or bundle entry cannot reach, put-off renames, and a kill at any point.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "foundation/file_util.h"
#include "platform/digest.h"
#include "setup/archive.h"
#include "setup/install_log.h"
#include "setup/install_places.h"
#include "setup/lzh_encode.h"
#include "setup/pending_renames.h"
#include "setup/support/lzh_fixtures.h"
#include "setup/support/package.h"
#include "setup/unpack.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace twtest;

// Pairs the result of one unpack with the log entries it made. The entries are copied out before
// the helper's log object goes out of scope, so a test can compare outcome, log and the files on
// disk once the run is over.
struct Installed {
    tw::UnpackResult result;
    std::vector<std::string> log;
};

// Runs one whole unpack: the package bytes go to a file in a directory of their own, the request
// points at it, and the log is handed back with the result. With the default empty filter the
// tests below get the members and the program; a filter narrows that to files of one extension.
Installed Unpack(const std::string& package, const fs::path& folder,
                 const std::string& filter = {}) {
    // Kept apart from the caller's directory, so a test that lists everything below its own
    // directory does not meet the package file there.
    TempDir src;
    const fs::path file = src.path() / "setup";
    WriteFileBytes(file, package);
    tw::TInstallLog log;
    tw::UnpackRequest request;
    request.source = file;
    request.installFolder = folder;
    request.extensionFilter = filter;
    Installed out;
    out.result = tw::UnpackArchive(request, &log, {});
    out.log = log.Entries();
    return out;
}

// Gives paths relative to the root, with "/" after a directory. A root that does not exist gives
// an empty list instead of an exception, so an empty result alone does not prove that the folder
// was made.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> names;
    if (!fs::exists(root)) return names;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        names.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    }
    // Directory iteration has no fixed order. The sort is by byte value, so "OFFSETS%.DAT" comes
    // before "b/", and "data/" before "data/deep/".
    std::sort(names.begin(), names.end());
    return names;
}

// Covers a top-level name, nested names with backslashes and a member of 70000 bytes. The
// upper-case "OFFSETS%.DAT" must land as an ordinary file; only the lower-case spelling is used as
// a patch list in ThePatchListSetsValuesInTheCopy.
const Members kMembers = {
    {"zq_en.int", "[Intl File 4.0]\r\nLanguage=English\r\n"},
    {"data\\hosts.ini", "[hosts]\r\na=1\r\n"},
    {"data\\deep\\x.txt", std::string(70000, 'x')},
    {"OFFSETS%.DAT", "not the patch list"},
};

TEST(Unpack, PlacesEveryMemberAndTheProgram) {
    TempDir dir;
    // Neither "a" nor "a/inst" exists yet, so the unpacker has to make both.
    const fs::path inst = dir.path() / "a" / "inst";
    Members members = kMembers;
    // The bundle mixes both separators and holds an entry that is only a folder, which must be
    // made even though no file lies in it.
    members.push_back({"templates.iuz", MakeZip({{"page\\a.html", "<p>a</p>"},
                                                 {"b/c.txt", "c"},
                                                 {"empty/", ""}})});
    const std::string image = PretendImage(300000);
    const Installed got = Unpack(MakePackage(members, image), inst);
    ASSERT_EQ(got.result.outcome, tw::UnpackOutcome::Done) << got.result.failedName << ": "
                                                           << got.result.reason;
    // "templates.iuz" is missing from this list although the log below names it: its entries are
    // spread into the folder and the bundle itself does not stay.
    EXPECT_EQ(FilesBelow(inst),
              (std::vector<std::string>{"OFFSETS%.DAT", "b/", "b/c.txt", "data/", "data/deep/",
                                        "data/deep/x.txt", "data/hosts.ini", "empty/", "page/",
                                        "page/a.html", "tarnwell", "zq_en.int"}));
    for (const auto& [name, data] : kMembers) {
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing 70000 bytes; the name is
        // enough to find the member.
        EXPECT_TRUE(ReadFileBytes(inst / path) == data) << name;
    }
    EXPECT_EQ(ReadFileBytes(inst / "page" / "a.html"), "<p>a</p>");
    EXPECT_TRUE(ReadFileBytes(inst / "tarnwell") == image);
    struct stat st {};
    ASSERT_EQ(::stat((inst / "tarnwell").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: the program must be
    // executable, plain members must not.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((inst / "data" / "hosts.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Folders are logged before what they hold, the missing parent of the install folder too.
    const std::string a = (dir.path() / "a").string();
    const std::string i = inst.string();
    // The order is exact: members as packed, then the bundle's entries, the program last. "data/"
    // appears once although two members lie below it, and "data/deep/" only when x.txt first needs
    // it.
    const std::vector<std::string> expected = {
        a + "/",           i + "/",           i + "/zq_en.int",    i + "/data/",
        i + "/data/hosts.ini", i + "/data/deep/", i + "/data/deep/x.txt", i + "/OFFSETS%.DAT",
        i + "/templates.iuz",  i + "/page/",  i + "/page/a.html", i + "/b/",
        i + "/b/c.txt",        i + "/empty/", i + "/tarnwell"};
    EXPECT_EQ(got.log, expected);
}

TEST(Unpack, EveryFileTakesTheTimeOfTheProgramFile) {
    TempDir dir;
    const fs::path file = dir.path() / "setup";
    WriteFileBytes(file, MakePackage(kMembers));
    // The two entries are access and modification time. A time far in the past cannot be confused
    // with the one a file gets from being written now.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    tw::UnpackRequest request;
    request.source = file;
    request.installFolder = dir.path() / "inst";
    // A null log is allowed; the run must complete without one.
    ASSERT_EQ(tw::UnpackArchive(request, nullptr, {}).outcome, tw::UnpackOutcome::Done);
    for (const char* name : {"tarnwell", "zq_en.int", "data/deep/x.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat((request.installFolder / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1000000000) << name;
    }
}

// A hand-made package: records given as (name, data), with a checksum list of `listed`.
std::string HandMadePackage(const Members& records, const Members& listed,
                            const std::string& image) {
    std::string checksums;
    // The digests come from `listed`, not from `records`, so a caller can pack a member that has
    // no checksum line, or list one under any name it likes.
    for (const auto& [name, data] : listed)
        checksums += name + "=" + tw::DigestToHex(tw::Sha256Digest(data)) + "\r\n";
    checksums += "tarnwell=" + tw::DigestToHex(tw::Sha256Digest(image)) + "\r\n";
    Members all = records;
    // With both lists empty even the checksum list is left out, which makes the package for the
    // "no checksum list" row. Otherwise the list goes in front as the first record.
    if (!listed.empty() || !records.empty()) all.insert(all.begin(), {"sha256%.dat", checksums});
    std::string f = image;
    // Appends the low byte first: 0x01020304 becomes 04 03 02 01.
    auto u32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) f.push_back(char((v >> (8 * k)) & 0xFF));
    };
    u32(tw::kArchiveMagic);
    // Taken after the magic, so it points at the first record header. With an image of 1000 bytes
    // the magic fills 1000 to 1003 and start is 1004.
    const std::uint32_t start = std::uint32_t(f.size());
    for (const auto& [name, data] : all) {
        const std::string packed = tw::LzhEncode(data);
        f += tw::EncodeRecordHeader(name, std::uint32_t(packed.size()), std::uint32_t(data.size()));
        f += packed;
    }
    // The last eight bytes are the start offset and the end marker, so the records can be located
    // from the end of the file whatever the size of the image.
    u32(start);
    u32(tw::kArchiveEndMarker);
    return f;
}

TEST(Unpack, AFailureNamesTheMemberAndKeepsWhatWasPlaced) {
    const Members two = {{"a.txt", "first member"}, {"b.txt", std::string(5000, 'b') + "end"}};
    const std::string image = PretendImage();
    const std::string good = MakePackage(two, image);
    std::string damaged = good;
    // The offset lies within the packed data, so the record header stays whole. XOR with a value
    // other than zero is sure to change the byte.
    damaged[PackedDataOffset(good, "b.txt") + 3] ^= 0x5A;
    std::string badImage = good;
    // Changes only the program's bytes. Both members still match their digests and are placed
    // before the program fails.
    badImage[100] ^= 1;
    std::string unlisted = HandMadePackage(two, {{"a.txt", "first member"}}, image);

    struct Row {
        const char* what;
        std::string package;
        // The name as the package spells it, backslashes included, not the path on disk.
        std::string failed;
        std::vector<std::string> files;
    };
    // The two rows with hostile names also list a matching digest for them, so the refusal must
    // come from the name and not from a missing checksum.
    const Row rows[] = {
        {"damaged data", damaged, "b.txt", {"a.txt"}},
        {"a member missing", WithoutMember(good, "b.txt"), "b.txt", {"a.txt"}},
        {"no checksum line", unlisted, "b.txt", {"a.txt"}},
        {"no checksum list", HandMadePackage({}, {}, image), "sha256%.dat", {}},
        {"the image changed", badImage, "tarnwell", {"a.txt", "b.txt"}},
        {"a name out of the folder",
         HandMadePackage({{"..\\evil", "x"}}, {{"..\\evil", "x"}}, image), "..\\evil", {}},
        {"an absolute name", HandMadePackage({{"/tmp/evil", "x"}}, {{"/tmp/evil", "x"}}, image),
         "/tmp/evil", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const fs::path inst = dir.path() / "inst";
        const Installed got = Unpack(row.package, inst);
        EXPECT_EQ(got.result.outcome, tw::UnpackOutcome::Failed);
        EXPECT_EQ(got.result.failedName, row.failed) << got.result.reason;
        EXPECT_FALSE(got.result.reason.empty());
        // The list must match exactly, so a temporary left behind by the failed member would show
        // up here too.
        EXPECT_EQ(FilesBelow(inst), row.files);
        // Nothing lies outside the install folder.
        std::vector<std::string> everything = {"inst/"};
        // The install folder itself is expected even in rows where no file was placed. The names
        // are flat and already sorted, so putting "inst/" in front keeps the order of FilesBelow.
        for (const auto& f : row.files) everything.push_back("inst/" + f);
        EXPECT_EQ(FilesBelow(dir.path()), everything);
        // What was placed is in the log.
        for (const std::string& f : row.files) {
            EXPECT_NE(std::find(got.log.begin(), got.log.end(), (inst / f).string()), got.log.end())
                << f;
        }
    }
}

TEST(Unpack, BundleEntriesStayInsideTheirFolder) {
    struct Row {
        const char* what;
        Members entries;
        // The entry name that the reason must contain. The link entry is reported as "link",
        // without the "@link" ending given to MakeZip.
        std::string refused;
    };
    // Taken from inst/sub, "../escape.txt" would land in inst, still inside the install folder,
    // and is refused all the same: the bound is the bundle's own folder. The first row puts a good
    // entry ahead of the bad one.
    const Row rows[] = {
        {"a climbing name", {{"ok.txt", "1"}, {"../escape.txt", "x"}}, "../escape.txt"},
        {"a climbing name with backslashes", {{"a\\..\\..\\escape.txt", "x"}}, "a\\..\\..\\escape.txt"},
        {"an absolute name", {{"/tmp/escape.txt", "x"}}, "/tmp/escape.txt"},
        {"a link entry", {{"link@link", "/etc/passwd"}}, "link"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const fs::path inst = dir.path() / "inst";
        const Installed got =
            Unpack(MakePackage({{"sub\\bundle.iuz", MakeZip(row.entries)}}), inst);
        EXPECT_EQ(got.result.outcome, tw::UnpackOutcome::Failed);
        // The failed name is the package member, here the bundle; which entry was at fault is told
        // only in the reason.
        EXPECT_EQ(got.result.failedName, "sub\\bundle.iuz");
        EXPECT_NE(got.result.reason.find(row.refused), std::string::npos) << got.result.reason;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            // symlink_status looks at the entry itself. A status that follows links would describe
            // the target and never report a link.
            EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
            EXPECT_NE(e.path().filename(), "escape.txt") << e.path();
        }
        EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
    }
}

TEST(Unpack, ALinkPlantedInTheInstallFolderIsNotFollowed) {
    TempDir dir;
    const fs::path inst = dir.path() / "inst";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(inst);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, inst / "data");
    // The target does not exist, so writing through this link would create elsewhere/target.txt,
    // which the check for an empty "elsewhere" would catch.
    fs::create_symlink(elsewhere / "target.txt", inst / "plain.txt");
    const Installed got =
        Unpack(MakePackage({{"plain.txt", "p"}, {"data\\x.txt", "x"}}), inst);
    // A link in place of a folder stops the unpack. plain.txt is packed first, so it has already
    // been placed when data\x.txt fails and can be checked below.
    EXPECT_EQ(got.result.outcome, tw::UnpackOutcome::Failed);
    EXPECT_EQ(got.result.failedName, "data\\x.txt");
    EXPECT_TRUE(FilesBelow(elsewhere).empty());
    // The planted file link was replaced by the member, not written through.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(inst / "plain.txt")));
    EXPECT_EQ(ReadFileBytes(inst / "plain.txt"), "p");
}

// The filter "INT" has to match both ".int" and ".INT". The other members are passed over, and so
// is the program, which otherwise lands with every full unpack.
TEST(Unpack, TheLanguageFilterWritesOnlyLanguageFiles) {
    TempDir dir;
    const Installed got = Unpack(
        MakePackage({{"zq_en.int", "e"}, {"zq_de.INT", "d"}, {"x.dat", "x"}, {"r.ait", "r"}}),
        dir.path() / "tmp", "INT");
    EXPECT_EQ(got.result.outcome, tw::UnpackOutcome::Done) << got.result.reason;
    EXPECT_EQ(FilesBelow(dir.path() / "tmp"), (std::vector<std::string>{"zq_de.INT", "zq_en.int"}));
    EXPECT_EQ(got.result.written.size(), 2u);
}

TEST(Unpack, AnIdenticalInstalledFileIsKeptAChangedOneReplaced) {
    TempDir dir;
    const fs::path inst = dir.path() / "inst";
    ASSERT_EQ(Unpack(MakePackage({{"same.txt", "same"}, {"new.txt", "old"}}), inst)
                  .result.outcome,
              tw::UnpackOutcome::Done);
    struct stat same1 {}, new1 {};
    ::stat((inst / "same.txt").c_str(), &same1);
    ::stat((inst / "new.txt").c_str(), &new1);
    // An open handle on the old file (a running program's library) keeps its bytes.
    const tw::FileHandle held = tw::OpenFileRead(tw::FromSystemPath((inst / "new.txt").string()));
    ASSERT_EQ(Unpack(MakePackage({{"same.txt", "same"}, {"new.txt", "newer"}}), inst)
                  .result.outcome,
              tw::UnpackOutcome::Done);
    struct stat same2 {}, new2 {};
    ::stat((inst / "same.txt").c_str(), &same2);
    ::stat((inst / "new.txt").c_str(), &new2);
    // The same inode means that the file was left alone, not written again with equal bytes.
    EXPECT_EQ(same1.st_ino, same2.st_ino);
    // A new inode means that a new file took the name. The open handle keeps the old inode in use,
    // so its number cannot be given to the new file and make the two look equal.
    EXPECT_NE(new1.st_ino, new2.st_ino);
    EXPECT_EQ(ReadFileBytes(inst / "new.txt"), "newer");
    char buf[8] = {};
    // Three bytes are the old content. Had the file been overwritten in place, the handle would
    // read the five bytes of "newer".
    EXPECT_EQ(::pread(held, buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf), "old");
    tw::CloseFile(held);
}

TEST(Unpack, ARenameThatFailsIsDoneAtTheNextStart) {
    TempDir dir;
    const fs::path inst = dir.path() / "inst";
    // A folder that is not empty stands under the member's final name, and a file cannot be
    // renamed over it.
    fs::create_directories(inst / "a.txt" / "in the way");
    const Installed got = Unpack(MakePackage({{"a.txt", "content"}, {"b.txt", "b"}}), inst);
    ASSERT_EQ(got.result.outcome, tw::UnpackOutcome::Done) << got.result.reason;
    // A blocked rename is no failure: the outcome is Done and this flag tells that work remains.
    // Only a.txt is pending; b.txt was placed as usual.
    EXPECT_TRUE(got.result.renamesPutOff);
    ASSERT_EQ(tw::ReadPendingRenames(inst).size(), 1u);
    // With the folder still in the way nothing is renamed, and the entry must stay in the list for
    // a later start.
    EXPECT_EQ(tw::ApplyPendingRenames(inst), 0);
    EXPECT_EQ(tw::ReadPendingRenames(inst).size(), 1u);
    fs::remove_all(inst / "a.txt");
    EXPECT_EQ(tw::ApplyPendingRenames(inst), 1);
    EXPECT_EQ(ReadFileBytes(inst / "a.txt"), "content");
    EXPECT_TRUE(tw::ReadPendingRenames(inst).empty());
    // Once the last entry is done, neither the temporary nor the list file may remain.
    EXPECT_EQ(FilesBelow(inst), (std::vector<std::string>{"a.txt", "b.txt", "tarnwell"}));
}

TEST(Unpack, APendingListNamesOnlyTemporariesInsideTheFolder) {
    TempDir dir;
    const fs::path inst = dir.path() / "inst";
    fs::create_directories(inst);
    // The name has the form of a temporary, so only its place outside the folder can rule it out.
    WriteFileBytes(dir.path() / ".~twx.1.tmp", "outside");
    WriteFileBytes(inst / "plain.txt", "not a temporary");
    WriteFileBytes(inst / "tw.alg", "keep");
    const std::string i = inst.string();
    // Each line is source, tab, target, and breaks one rule. The fourth target begins with the
    // install folder as text, but its ".." climbs out of it, so comparing prefixes is not enough.
    WriteFileBytes(inst / "Pending.alg",
                   dir.path().string() + "/.~twx.1.tmp\t" + i + "/x\r\n" +      // from outside
                       i + "/plain.txt\t" + i + "/y\r\n" +                      // no temporary
                       i + "/.~twz.2.tmp\t" + dir.path().string() + "/z\r\n" +  // to outside
                       i + "/.~tww.3.tmp\t" + i + "/../w\r\n" + "garbage\r\n");
    EXPECT_TRUE(tw::ReadPendingRenames(inst).empty());
    EXPECT_EQ(tw::ApplyPendingRenames(inst), 0);
    EXPECT_EQ(ReadFileBytes(dir.path() / ".~twx.1.tmp"), "outside");
    EXPECT_EQ(ReadFileBytes(inst / "plain.txt"), "not a temporary");
}

TEST(Unpack, ThePatchListSetsValuesInTheCopy) {
    TempDir dir;
    const std::string image = PretendImage(5000);
    const Installed got =
        Unpack(MakePackage({{"offsets%.dat", "4=1094861636\r\n6000=7\r\n"}}, image),
               dir.path() / "inst");
    ASSERT_EQ(got.result.outcome, tw::UnpackOutcome::Done) << got.result.reason;
    const std::string copy = ReadFileBytes(dir.path() / "inst" / "tarnwell");
    // The value at 6000 takes four bytes, so the size is 6000 + 4. The gap from 5000 to 5999 must
    // be filled with zeros.
    ASSERT_EQ(copy.size(), 6004u);  // a value past the end makes the file longer
    // 1094861636 is 0x41424344; stored low byte first it reads 44 43 42 41, which is "DCBA".
    EXPECT_EQ(copy.substr(4, 4), "DCBA");
    EXPECT_EQ(copy.substr(5000, 1000), std::string(1000, '\0'));
    // The length 4 is given because the string would otherwise end at its first zero byte.
    EXPECT_EQ(copy.substr(6000), std::string("\x07\0\0\0", 4));
    // Everything between the first patch and the old end is untouched: 5000 - 8 = 4992 bytes.
    EXPECT_EQ(copy.substr(8, 4992), image.substr(8));
    EXPECT_FALSE(fs::exists(dir.path() / "inst" / "offsets%.dat"));

    // In turn: a value that is no number, a missing offset, an offset whose four bytes would end
    // at 2^31, and a value of 2^32, one more than 32 bits hold. Each must fail without leaving a
    // program under its final name.
    for (const char* bad : {"4=x\r\n", "=1\r\n", "2147483644=1\r\n", "1=4294967296\r\n"}) {
        TempDir d2;
        const Installed r = Unpack(MakePackage({{"offsets%.dat", bad}}, image), d2.path() / "i");
        EXPECT_EQ(r.result.outcome, tw::UnpackOutcome::Failed) << bad;
        EXPECT_FALSE(fs::exists(d2.path() / "i" / "tarnwell")) << bad;
    }
}

// The child unpacks and reports each step through a pipe; the parent kills it after `steps`
// reports. No file may lie under its final name with other bytes than its member's; every
// file there is in the log on disk; a second run completes and leaves no temporary behind.
TEST(Unpack, KilledAtAnyPointThenRunAgain) {
    Members members;
    // Sizes run from 30000 to 48563 bytes, so no two members have the same length and swapped
    // contents would be noticed.
    for (int i = 0; i < 20; ++i)
        members.push_back({"m\\file" + std::to_string(i) + ".bin", MakeText(30000 + 977 * i, i)});
    // Reports: one at the start, one per record (21), one per 256 KB of the image (6).
    const std::string image = PretendImage(1536u << 10);
    TempDir dir;
    const fs::path file = dir.path() / "setup";
    WriteFileBytes(file, MakePackage(members, image));
    std::map<fs::path, std::string> expected;
    for (const auto& [name, data] : members) {
        std::string p = name;
        std::replace(p.begin(), p.end(), '\\', '/');
        expected[p] = tw::Sha256Digest(data);
    }
    expected["tarnwell"] = tw::Sha256Digest(image);

    // Of the 28 reports, 2 falls after the first record, 12 among the members, and 23 and 26 while
    // the image is written. The child does not wait for the parent, so the kill comes at that step
    // or somewhat later.
    for (int steps : {2, 12, 23, 26}) {
        SCOPED_TRACE(steps);
        const fs::path inst = dir.path() / ("inst" + std::to_string(steps));
        tw::UnpackRequest request;
        request.source = file;
        request.installFolder = inst;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            tw::TInstallLog log;
            // The log file lies in the install folder, which therefore has to exist before the log
            // is attached.
            fs::create_directories(inst);
            log.Attach((inst / "Install.alg").string());
            tw::UnpackEvents events;
            events.onProgress = [&](std::int64_t, std::int64_t) {
                const char c = 1;
                (void)!::write(fds[1], &c, 1);
            };
            tw::UnpackArchive(request, &log, events);
            ::_exit(0);
        }
        ::close(fds[1]);
        char c;
        // The parent has closed its own write end, so if the child ends early, read returns 0 and
        // the loop stops instead of blocking.
        for (int k = 0; k < steps && ::read(fds[0], &c, 1) == 1; ++k) {
        }
        ::kill(pid, SIGKILL);
        // The child must be gone before the files are looked at, or it could still be changing
        // them during the checks.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[0]);

        const auto logged = tw::TInstallLog::Load((inst / "Install.alg").string());
        ASSERT_TRUE(logged.has_value());
        for (const auto& [rel, digest] : expected) {
            // A file not yet placed is fine after a kill; one that exists must be whole and
            // logged.
            if (!fs::exists(inst / rel)) continue;
            EXPECT_EQ(tw::Sha256Digest(ReadFileBytes(inst / rel)), digest) << rel;
            EXPECT_NE(std::find(logged->begin(), logged->end(), (inst / rel).string()),
                      logged->end())
                << rel;
        }
        // Runs over the remains of the killed run, with the same source and folder.
        const tw::UnpackResult again = tw::UnpackArchive(request, nullptr, {});
        ASSERT_EQ(again.outcome, tw::UnpackOutcome::Done) << again.reason;
        for (const auto& [rel, digest] : expected)
            EXPECT_EQ(tw::Sha256Digest(ReadFileBytes(inst / rel)), digest) << rel;
        for (const auto& e : fs::recursive_directory_iterator(inst))
            EXPECT_FALSE(tw::IsTemporarySibling(e.path().filename().string())) << e.path();
    }
}

}  // namespace
