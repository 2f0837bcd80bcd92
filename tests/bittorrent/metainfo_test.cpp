// Metainfo: the files and their places in the piece sequence, trackers, and the torrents that
// are refused (unsafe names, missing or unusable piece data).
#include <gtest/gtest.h>

#include "bittorrent/torrent.h"
#include "platform/digest.h"
#include "support/test_support.h"
#include "torrent_fixtures.h"

using namespace tw;
using namespace tw::bt;
using bttest::FileSpec;
using bttest::Int;
using bttest::MakeTorrent;
using bttest::Pattern;
using bttest::Str;

namespace {

// Builds each torrent in memory, loads it into a fresh TPeers and compares the layout. A file's
// offset is the sum of the lengths before it; its first piece is offset / piece length and its
// last piece (offset + length - 1) / piece length. An empty file is the exception and has its own
// row.
TEST(Metainfo, FilesGetTheirPiecesAndOffsets) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> lengths;
        bool single;
        std::int64_t piece;
        // per file: offset, first piece, last piece
        std::vector<std::array<std::int64_t, 3>> expect;
        std::int32_t pieces;
    };
    // In the spanning case the second file covers bytes 10,000 to 39,999, so it ends in piece
    // 39,999 / 16,384 = 2, which the one-byte file at 40,000 shares. The empty file at offset 100
    // gets first piece 1 and last piece 0: a last below the first means that it touches no piece.
    // The file after it has the same offset, covers bytes 100 to 199 and ends in piece 199 / 64 =
    // 3.
    const Case Cases[] = {
        {"single file of exactly two pieces", {32768}, true, 16384, {{0, 0, 1}}, 2},
        {"single file ending inside a piece", {40000}, true, 16384, {{0, 0, 2}}, 3},
        {"first file ends on a piece boundary", {16384, 100}, false, 16384,
         {{0, 0, 0}, {16384, 1, 1}}, 2},
        {"a file spanning pieces", {10000, 30000, 1}, false, 16384,
         {{0, 0, 0}, {10000, 0, 2}, {40000, 2, 2}}, 3},
        {"an empty file between two", {100, 0, 100}, false, 64,
         {{0, 0, 1}, {100, 1, 0}, {100, 1, 3}}, 4},
    };
    for (const auto& C : Cases) {
        std::vector<FileSpec> Files;
        // The index is the seed, so the files of one torrent differ in content as well as in
        // length.
        for (std::size_t I = 0; I < C.lengths.size(); ++I)
            Files.push_back({{"f" + std::to_string(I)}, Pattern(std::size_t(C.lengths[I]), unsigned(I))});
        TPeers T;
        ASSERT_TRUE(T.LoadTorrentData(MakeTorrent(Files, C.piece, "http://t/a", C.single)))
            << C.name;
        EXPECT_EQ(T.PieceCount, C.pieces) << C.name;
        // Loading looks at no data on disk, so all pieces still count as missing.
        EXPECT_EQ(T.PieceLeft, C.pieces) << C.name;
        // ASSERT, because the loop below indexes T.Files by the expected count.
        ASSERT_EQ(T.Files.size(), C.expect.size()) << C.name;
        for (std::size_t I = 0; I < C.expect.size(); ++I) {
            EXPECT_EQ(T.Files[I]->Offset, C.expect[I][0]) << C.name << " file " << I;
            EXPECT_EQ(T.Files[I]->SPiece, C.expect[I][1]) << C.name << " file " << I;
            EXPECT_EQ(T.Files[I]->EPiece, C.expect[I][2]) << C.name << " file " << I;
        }
    }
}

// Three independent loads: defaults when keys are absent, which trackers are kept, and how paths
// and the torrent's name are stored.
TEST(Metainfo, NamesTrackersAndDefaults) {
    const std::string Info = bttest::MakeInfo({{{"a"}, "xyz"}}, 16384, true, "");
    // Without a name a single file is "file.dat".
    TPeers NoName;
    ASSERT_TRUE(NoName.LoadTorrentData("d" + Str("info") + Info + "e"));
    EXPECT_EQ(NoName.Files.at(0)->Filename, "file.dat");
    // The outer dictionary has only an info key, so there is no announce address to take.
    EXPECT_EQ(NoName.Tracker, "");

    // Tiers of announce-list: the HTTP and HTTPS trackers of every tier, in document order.
    const std::string List = "ll" + Str("http://a/ann") + Str("udp://b:80") + "el" +
                             Str("HTTPS://c/ann") + Str("http://printer.local/ann") +
                             Str("http://d/ann?x=1") + "ee";
    TPeers T;
    ASSERT_TRUE(T.LoadTorrentData("d" + Str("announce") + Str("http://main/ann") +
                                  Str("announce-list") + List + Str("info") + Info + "e"));
    EXPECT_EQ(T.Tracker, "http://main/ann");
    EXPECT_EQ(T.Trackers,
              (std::vector<std::string>{"http://a/ann", "HTTPS://c/ann", "http://d/ann?x=1"}));

    // Several files keep the torrent's name as their folder; their names join parts with "\".
    TPeers M;
    ASSERT_TRUE(M.LoadTorrentData(MakeTorrent({{{"d1", "d2", "x.bin"}, "1"}, {{"y"}, "2"}},
                                              16384, "", false, "Top")));
    EXPECT_EQ(M.Name, "Top");
    // The torrent's name is not part of Filename; it is found in Name alone.
    EXPECT_EQ(M.Files.at(0)->Filename, "d1\\d2\\x.bin");
}

// Each case carries one defect in metainfo that is otherwise usable, so a refusal can be put down
// to that defect. Names matter because they become paths on disk: one that climbs up or is
// absolute could place a file outside the download folder.
TEST(Metainfo, UnsafeOrBrokenMetainfoIsRefused) {
    // 20,000 bytes in pieces of 16,384 make two pieces, the same count that GoodPieces stands for.
    const std::string Content = Pattern(20000);
    // The strings in Path are the parts of a single file's path. They go into the torrent
    // unchanged, so a part may hold separators or a NUL.
    auto Multi = [&](std::vector<std::string> Path, const std::string& Name = "top") {
        return MakeTorrent({{Path, Content}}, 16384, "http://t/a", false, Name);
    };
    auto Single = [&](const std::string& Name) {
        return MakeTorrent({{{"x"}, Content}}, 16384, "http://t/a", true, Name);
    };
    // Two hashes of 20 bytes. Their value does not matter here, since loading has no content to
    // compare them with; only their number is checked against the length.
    const std::string GoodPieces = Str(std::string(40, 'p'));
    // Wraps raw bencoded keys, which makes it possible to leave a key out or give it the wrong
    // type, as MakeInfo cannot.
    auto WithInfo = [](const std::string& InfoBody) {
        return "d" + Str("info") + "d" + InfoBody + "ee";
    };
    struct Case {
        const char* name;
        std::string data;
    };
    // The NUL case passes its length of 3, because a plain literal would end at the NUL and leave
    // a harmless "a". "i2x0e" is written by hand since Int only produces valid numbers. Of the
    // hash cases, 39 bytes is no multiple of 20, and 40,000 bytes need three hashes where
    // GoodPieces has two.
    const Case Cases[] = {
        {"an empty part", Multi({"a", "", "b"})},
        {"a part of one dot", Multi({"a", ".", "b"})},
        {"a part climbing up", Multi({"..", "etc", "passwd"})},
        {"a part of dots and blanks", Multi({"a", ". . "})},
        {"a part with a backslash", Multi({"a\\..\\..\\x"})},
        {"a part with a slash", Multi({"a/../../x"})},
        {"an absolute part", Multi({"/etc/passwd"})},
        {"a part with a NUL", Multi({std::string("a\0b", 3)})},
        {"a folder name climbing up", Multi({"x"}, "..")},
        {"a single name climbing up", Single("..")},
        {"a single absolute name", Single("/tmp/x")},
        {"no piece length", WithInfo(Str("length") + Int(20000) + Str("name") + Str("x") +
                                     Str("pieces") + GoodPieces)},
        {"a zero piece length", WithInfo(Str("length") + Int(20000) + Str("name") + Str("x") +
                                         Str("piece length") + Int(0) + Str("pieces") + GoodPieces)},
        {"a length that is no number", WithInfo(Str("length") + "i2x0e" + Str("name") + Str("x") +
                                                Str("piece length") + Int(16384) + Str("pieces") +
                                                GoodPieces)},
        {"a length that is a string", WithInfo(Str("length") + Str("20000") + Str("name") +
                                               Str("x") + Str("piece length") + Int(16384) +
                                               Str("pieces") + GoodPieces)},
        {"a negative length", WithInfo(Str("length") + Int(-5) + Str("name") + Str("x") +
                                       Str("piece length") + Int(16384) + Str("pieces") +
                                       GoodPieces)},
        {"pieces of the wrong size", WithInfo(Str("length") + Int(20000) + Str("name") + Str("x") +
                                              Str("piece length") + Int(16384) + Str("pieces") +
                                              Str(std::string(39, 'p')))},
        {"fewer hashes than pieces", WithInfo(Str("length") + Int(40000) + Str("name") + Str("x") +
                                              Str("piece length") + Int(16384) + Str("pieces") +
                                              GoodPieces)},
        {"no pieces", WithInfo(Str("length") + Int(20000) + Str("name") + Str("x") +
                               Str("piece length") + Int(16384))},
        {"no info", "d" + Str("announce") + Str("http://t/a") + "e"},
        {"not a dictionary", "l" + Str("info") + "e"},
        {"an empty file list", WithInfo(Str("files") + "le" + Str("name") + Str("x") +
                                        Str("piece length") + Int(16384) + Str("pieces") +
                                        GoodPieces)},
    };
    for (const auto& C : Cases) {
        TPeers T;
        std::string Why;
        EXPECT_FALSE(T.LoadTorrentData(C.data, &Why)) << C.name;
        // A refusal has to give a reason and leave the object as empty as before: no piece count
        // and no files from a load that stopped halfway.
        EXPECT_FALSE(Why.empty()) << C.name;
        EXPECT_EQ(T.PieceCount, 0) << C.name;
        EXPECT_TRUE(T.Files.empty()) << C.name;
    }
}

// Info hashes agree with other BitTorrent programs for torrents that they made.
TEST(Metainfo, InfoHashesAgreeWithOtherPrograms) {
    twtest::TempDir Dir;
    const auto Src = Dir.path() / "src";
    std::filesystem::create_directories(Src / "sub" / "deeper");
    twtest::WriteFileBytes(Src / "a.bin", Pattern(262144, 1));          // exactly 4 pieces of 64 KiB
    twtest::WriteFileBytes(Src / "sub" / "b.txt", Pattern(70001, 2));
    twtest::WriteFileBytes(Src / "sub" / "deeper" / "c", Pattern(5, 3));
    twtest::WriteFileBytes(Dir.path() / "one.bin", Pattern(131072, 4));  // exact multiple
    // argv has to write its torrent to the path in file, which is loaded afterwards.
    struct Made {
        std::string name;
        std::vector<std::string> argv;
        std::filesystem::path file;
    };
    const std::string T1 = (Dir.path() / "mk-multi.torrent").string();
    const std::string T2 = (Dir.path() / "mk-single.torrent").string();
    const std::string T3 = (Dir.path() / "tc-multi.torrent").string();
    const std::string T4 = (Dir.path() / "tc-single.torrent").string();
    // The piece options differ in unit: mktorrent's 16 is a power of two (65,536 bytes), while
    // transmission-create's 32 and 16 are KiB. a.bin with its 262,144 bytes ends on a piece
    // boundary either way, after 4 or 8 pieces.
    const std::vector<Made> Runs = {
        {"mktorrent, several files", {"mktorrent", "-l", "16", "-a", "http://a/ann,http://b/ann",
                                      "-a", "http://c/ann", "-o", T1, Src.string()}, T1},
        {"mktorrent, one file", {"mktorrent", "-l", "16", "-a", "http://a/ann", "-o", T2,
                                 (Dir.path() / "one.bin").string()}, T2},
        {"transmission-create, several files", {"transmission-create", "-s", "32", "-t",
                                                "http://a/ann", "-o", T3, Src.string()}, T3},
        {"transmission-create, one file", {"transmission-create", "-s", "16", "-t", "http://a/ann",
                                           "-o", T4, (Dir.path() / "one.bin").string()}, T4},
    };
    for (const auto& R : Runs) {
        ASSERT_EQ(twtest::RunProgram(R.argv).exitCode, 0) << R.name;
        TPeers T;
        std::string Why;
        ASSERT_TRUE(T.LoadTorrentFile(R.file.string(), &Why)) << R.name << ": " << Why;
        const auto Show = twtest::RunProgram({"transmission-show", R.file.string()});
        ASSERT_EQ(Show.exitCode, 0) << R.name;
        // Both tools print the hash in lower case, so ours is lowered before the search. The cast
        // to unsigned char is needed because tolower is undefined for negative values.
        std::string Lower = T.InfoHash;
        for (char& C : Lower) C = char(std::tolower(static_cast<unsigned char>(C)));
        EXPECT_NE(Show.out.find("Hash: " + Lower), std::string::npos) << R.name << "\n" << Show.out;
        const auto Lt = twtest::RunProgram(
            {"/usr/bin/python3", "-c",
             "import sys, libtorrent as lt; print(str(lt.torrent_info(sys.argv[1]).info_hash()))",
             R.file.string()});
        ASSERT_EQ(Lt.exitCode, 0) << R.name;
        EXPECT_NE(Lt.out.find(Lower), std::string::npos) << R.name << "\n" << Lt.out;
        // The lengths of the files must add up to TotalSize: 262,144 + 70,001 + 5 = 332,150 for
        // the folder and 131,072 for the single file.
        std::int64_t Sum = 0;
        for (const auto& F : T.Files) Sum += F->Length;
        EXPECT_EQ(Sum, T.TotalSize) << R.name;
    }
}

}  // namespace
