// The export's ZIP writer: entries read back byte for byte by Python's zipfile and checked by
// unzip -t, stored or deflated as fits, refused entries, ZIP64 for many entries, and no file left
// by an archive that is not completed.
#include "tools/export_zip.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "foundation/file_util.h"
#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run. The low byte of each draw is kept. Such bytes do not get shorter by deflating, which is
// what the stored cases need.
std::string RandomBytes(std::size_t N, unsigned Seed) {
    std::mt19937 G(Seed);
    std::string S(N, '\0');
    for (char& C : S) C = char(G());
    return S;
}

// The writer takes paths in the program's own backslash form, while the tests build them with
// std::filesystem.
std::string Internal(const fs::path& P) { return FromSystemPath(P.string()); }

// Prints "name<TAB>method<TAB>utf8-flag<TAB>sha256" for each entry, after Python's own CRC check.
std::string ListWithPython(const fs::path& Archive) {
    // The archive path is passed as an argument of its own and reaches the script as sys.argv[1].
    // testzip() returns None when each CRC matches; otherwise the assert ends Python with a
    // non-zero exit code. Bit 11 of the flags marks a UTF-8 name.
    const auto R = twtest::RunProgram(
        {"python3", "-c",
         "import sys, zipfile, hashlib\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "assert z.testzip() is None\n"
         "for i in z.infolist():\n"
         "    print('%s\\t%d\\t%d\\t%s' % (i.filename, i.compress_type, (i.flag_bits >> 11) & 1,\n"
         "          hashlib.sha256(z.read(i)).hexdigest()))\n",
         Archive.string()});
    EXPECT_EQ(R.exitCode, 0) << R.out;
    return R.out;
}

// The bytes go in on standard input. sha256sum prints the digest first, 64 hex digits, and then a
// file name, which is cut off.
std::string Sha256(const std::string& Bytes) {
    return twtest::RunProgram({"sha256sum"}, Bytes).out.substr(0, 64);
}

TEST(ExportZip, EntriesReadBackStoredOrDeflatedAsFits) {
    twtest::TempDir Dir;
    std::string Text;
    // Ends just above 4096 bytes past the whole-entry limit, so this entry takes the streamed
    // path. The numbers repeat after 977 lines, and the text deflates well.
    for (int I = 0; Text.size() < (std::size_t(TExportZip::kWholeEntryLimit) + 4096); ++I)
        Text += "<p>line " + std::to_string(I % 977) + " of a page</p>\n";
    // The order of the rows matters, since the listing is compared in the order of adding. The
    // small entry after the two big ones would be unreadable if a streamed or rewritten entry left
    // a wrong offset. "<p>café</p>" is 12 bytes, too short to gain from deflating, so it is
    // stored.
    struct Case {
        const char* Name;
        std::string Bytes;
        int Method;  // 0 stored, 8 deflated
        int Utf8;
    } Cases[] = {
        {"empty.txt", "", 0, 0},
        {"www.a.com/index.htm", "<html><body>" + std::string(2000, 'a') + "</body></html>", 8, 0},
        {"www.a.com/img/noise.bin", RandomBytes(65536, 1), 0, 0},
        {"www.a.com/d\xC3\xA9j\xC3\xA0/caf\xC3\xA9.htm", "<p>caf\xC3\xA9</p>", 0, 1},
        // Larger than what is read whole: streamed, deflated or written again stored.
        {"big/text.htm", Text, 8, 0},
        {"big/noise.bin", RandomBytes(std::size_t(TExportZip::kWholeEntryLimit) + 100, 2), 0, 0},
        {"after/last.htm", "<p>" + std::string(300, 'z') + "</p>", 8, 0},
    };
    // The archive gets a folder of its own, away from the sources, so the count at the end sees
    // only what the writer put there.
    const fs::path Archive = Dir.path() / "out" / "site.zip";
    fs::create_directories(Archive.parent_path());
    {
        TExportZip Z(Internal(Dir.path() / "out") + "\\", Internal(Archive));
        ASSERT_TRUE(Z.Ok());
        int N = 0;
        for (const Case& C : Cases) {
            // Source names are src0, src1 and so on, so a name found in the archive can only come
            // from the name passed to AddFile.
            const fs::path Src = Dir.path() / ("src" + std::to_string(N++));
            twtest::WriteFileBytes(Src, C.Bytes);
            EXPECT_TRUE(Z.AddFile(C.Name, Internal(Src))) << C.Name;
        }
        // Until Close() succeeds, nothing may stand under the final name.
        EXPECT_FALSE(fs::exists(Archive)) << "visible before it is complete";
        ASSERT_TRUE(Z.Close());
    }
    // Same fields and order as ListWithPython prints, so one comparison covers names, methods,
    // flags and contents.
    std::string Expected;
    for (const Case& C : Cases)
        Expected += std::string(C.Name) + "\t" + std::to_string(C.Method) + "\t" + std::to_string(C.Utf8) +
                    "\t" + Sha256(C.Bytes) + "\n";
    EXPECT_EQ(ListWithPython(Archive), Expected);
    EXPECT_EQ(twtest::RunProgram({"unzip", "-tq", Archive.string()}).exitCode, 0);
    // zipinfo's own consistency checks (it warns about bad offsets and extra bytes).
    const auto Info = twtest::RunProgram({"zipinfo", "-v", Archive.string()});
    EXPECT_EQ(Info.exitCode, 0) << Info.out;
    EXPECT_EQ(Info.out.find("warning"), std::string::npos) << Info.out;
    // Exactly one directory entry, the archive itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(Archive.parent_path()), fs::directory_iterator()), 1)
        << "temporary left beside the archive";
}

TEST(ExportZip, RefusedEntriesLeaveTheArchiveWhole) {
    twtest::TempDir Dir;
    const fs::path Src = Dir.path() / "a.htm";
    twtest::WriteFileBytes(Src, "<p>a</p>");
    fs::create_directories(Dir.path() / "folder");
    const fs::path Archive = Dir.path() / "site.zip";
    TExportZip Z(Internal(Dir.path()) + "\\", Internal(Archive));
    ASSERT_TRUE(Z.Ok());
    ASSERT_TRUE(Z.AddFile("a.htm", Internal(Src)));
    // A refusal concerns one entry only: the writer must stay usable, and the entry added before
    // must survive. The 70000-character name exceeds 65535, the most a ZIP header's 16-bit length
    // field can hold.
    struct Case {
        std::string Name;
        fs::path Source;
    } Refused[] = {
        {"a.htm", Src},                              // name used already
        {"", Src},                                   // no name
        {std::string(70000, 'n'), Src},              // longer than a ZIP name can be
        {"missing.htm", Dir.path() / "missing.htm"},  // no such file
        {"folder", Dir.path() / "folder"},           // not a file
    };
    // The name is cut to 20 characters in the message because one of them has 70000.
    for (const Case& C : Refused) EXPECT_FALSE(Z.AddFile(C.Name, Internal(C.Source))) << C.Name.substr(0, 20);
    EXPECT_TRUE(Z.Ok());
    ASSERT_TRUE(Z.Close());
    // Exactly one entry: the second "a.htm" neither replaced the first nor was added beside it.
    EXPECT_EQ(ListWithPython(Archive), "a.htm\t0\t0\t" + Sha256("<p>a</p>") + "\n");
}

TEST(ExportZip, ManyEntriesGetZip64Records) {
    twtest::TempDir Dir;
    const fs::path Src = Dir.path() / "p.htm";
    twtest::WriteFileBytes(Src, "x");
    const fs::path Archive = Dir.path() / "many.zip";
    {
        TExportZip Z(Internal(Dir.path()) + "\\", Internal(Archive));
        // 65536 is one more than the 16-bit entry count of the plain end record can hold, so the
        // ZIP64 records are needed. One source serves all entries, since only the names must
        // differ.
        for (int I = 0; I < 65536; ++I) ASSERT_TRUE(Z.AddFile("d/" + std::to_string(I), Internal(Src)));
        ASSERT_TRUE(Z.Close());
    }
    const auto R = twtest::RunProgram({"python3", "-c",
                                       "import sys, zipfile\n"
                                       "z = zipfile.ZipFile(sys.argv[1])\n"
                                       "n = z.namelist()\n"
                                       "print(len(n), n[-1], z.read(n[-1]).decode())\n",
                                       Archive.string()});
    // The last entry is read as well as counted, which also checks its place in the archive.
    EXPECT_EQ(R.out, "65536 d/65535 x\n");
    EXPECT_EQ(twtest::RunProgram({"unzip", "-tq", Archive.string()}).exitCode, 0);
}

TEST(ExportZip, AnArchiveNotClosedLeavesNothing) {
    twtest::TempDir Dir;
    const fs::path Src = Dir.path() / "a.htm";
    twtest::WriteFileBytes(Src, "<p>a</p>");
    fs::create_directories(Dir.path() / "out");
    {
        // The block ends without Close(), so the destructor has to remove what was written.
        TExportZip Z(Internal(Dir.path() / "out") + "\\", Internal(Dir.path() / "out" / "site.zip"));
        ASSERT_TRUE(Z.AddFile("a.htm", Internal(Src)));
    }
    // Empty means that neither the archive nor a temporary file is left.
    EXPECT_TRUE(fs::is_empty(Dir.path() / "out"));
    // A destination outside the folder is never created.
    TExportZip Outside(Internal(Dir.path() / "out") + "\\", Internal(Dir.path() / "elsewhere.zip"));
    // The path lies beside the folder given, not in it, so the writer is unusable from the start
    // and Close() must report failure too.
    EXPECT_FALSE(Outside.Ok());
    EXPECT_FALSE(Outside.Close());
    EXPECT_FALSE(fs::exists(Dir.path() / "elsewhere.zip"));
}

}  // namespace
}  // namespace tw
