// The torrent list file, opening torrents, the recount of wanted pieces, and piece storage:
// blocks over files, verification, the integrity check and blocks that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "bittorrent/torrent.h"
#include "foundation/file_util.h"
#include "platform/digest.h"
#include "support/test_support.h"
#include "torrent_fixtures.h"

using namespace tw;
using namespace tw::bt;
using bttest::FileSpec;
using bttest::MakeTorrent;
using bttest::Pattern;

namespace {

// Turns a path of the file system into the client's own form. The tests use it for the list file
// and for Directory, where they add the closing backslash themselves.
std::string Internal(const std::filesystem::path& P) { return FromSystemPath(P.string()); }

// A torrent loaded from bytes, its files beneath Dir.
std::shared_ptr<TPeers> Loaded(const std::string& Data, const twtest::TempDir& Dir) {
    // EXPECT, not ASSERT: a gtest ASSERT returns without a value, so it only compiles in functions
    // that return void.
    auto T = std::make_shared<TPeers>();
    EXPECT_TRUE(T->LoadTorrentData(Data));
    T->Directory = Internal(Dir.path()) + "\\";
    return T;
}

// Writes a whole piece through a peer, as the peer thread does, and finishes it.
void Deliver(TPeers& T, TPeer& P, std::int32_t N, const std::string& All) {
    // PieceLengthOf rather than PieceSize, because the last piece may be shorter. The piece is
    // then cut out of All at N * PieceSize: with pieces of 16, piece 5 is bytes 80 to 95. All must
    // therefore be the content of all files joined in torrent order.
    const std::int64_t Len = T.PieceLengthOf(N);
    const std::string Bytes = All.substr(std::size_t(N) * std::size_t(T.PieceSize), std::size_t(Len));
    {
        // The lock covers the setting up of the piece and, further down, PieceDone. It is let go
        // in between, so WriteBlock runs without it.
        CriticalSectionGuard G(BitTorrentLock());
        T.InProgress[N] = &P;
        P.Piece = N;
        P.PieceLength = Len;
    }
    T.WriteBlock(&P, Bytes.data(), Len, 0, N);
    CriticalSectionGuard G(BitTorrentLock());
    // The digest is taken from the bytes just delivered, not from the torrent's hash list. Wrong
    // bytes in All thus give a hash that does not match, which is how a test provokes a hash
    // error.
    T.PieceDone(P, DigestToHex(Sha1Digest(Bytes), true));
}

TEST(PieceStorage, BlocksAreLaidOverTheFiles) {
    twtest::TempDir Dir;
    // Files of 10, 0 and 30 bytes: a block across the boundary is split, the empty file skipped.
    const std::string A = Pattern(10, 1), C = Pattern(30, 3);
    // The 40 bytes make pieces of 16, 16 and 8. File a is bytes 0 to 9, the empty e sits at 10,
    // and c takes 10 to 39.
    auto T = Loaded(MakeTorrent({{{"a"}, A}, {{"e"}, ""}, {{"d", "c"}, C}}, 16, "", false, "top"),
                    Dir);
    const std::string All = A + C;
    ASSERT_TRUE(T->WriteBlock(nullptr, All.data() + 4, 12, 4, 0));   // 6 bytes in a, 6 in c
    ASSERT_TRUE(T->WriteBlock(nullptr, All.data() + 16, 16, 0, 1));
    ASSERT_TRUE(T->WriteBlock(nullptr, All.data() + 32, 8, 0, 2));  // the short last piece
    // The start of piece 0 comes last, after its bytes 4 to 15, so blocks may arrive in any order
    // within a piece.
    ASSERT_TRUE(T->WriteBlock(nullptr, All.data(), 4, 0, 0));
    T->Stop(false);
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "a"), A);
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "d" / "c"), C);
    // 12 + 16 + 8 + 4 bytes. WriteBlock alone moves this count: no piece went through PieceDone
    // here.
    EXPECT_EQ(T->TotalRead, 40);
    std::string Back(12, '\0');
    // The argument order differs from WriteBlock: ReadBlock takes piece, length, offset, while
    // WriteBlock takes length, offset, piece. This reads 12 bytes from offset 4 of piece 0, again
    // across the file boundary. With true as the last argument the bytes are counted in TotalUpl.
    ASSERT_TRUE(T->ReadBlock(Back.data(), 0, 12, 4, true));
    EXPECT_EQ(Back, All.substr(4, 12));
    EXPECT_EQ(T->TotalUpl, 12);
    // Blocks outside their piece are refused.
    EXPECT_FALSE(T->ReadBlock(Back.data(), 2, 9, 0, false));
    // Pieces are numbered 0 to 2, so 3 is one past the end.
    EXPECT_FALSE(T->ReadBlock(Back.data(), 3, 1, 0, false));
    // Offset 16 is the first byte after piece 0. The torrent has such a byte, but it belongs to
    // piece 1 and cannot be reached through piece 0.
    EXPECT_FALSE(T->WriteBlock(nullptr, All.data(), 1, 16, 0));
}

TEST(PieceStorage, LastPieceLength) {
    struct Case {
        std::int64_t total;
        std::int64_t last;
    };
    // 49152 is exactly 3 * 16384, where a plain remainder would give 0 instead of a whole piece.
    // 40000 - 2 * 16384 leaves 7232, and a single byte is a first and last piece at once.
    for (const Case C : {Case{49152, 16384}, Case{40000, 7232}, Case{1, 1}}) {
        TPeers T;
        ASSERT_TRUE(T.LoadTorrentData(MakeTorrent({{{"x"}, Pattern(std::size_t(C.total))}}, 16384,
                                                  "", true, "x")));
        EXPECT_EQ(T.PieceLengthOf(T.PieceCount - 1), C.last) << C.total;
    }
}

TEST(PieceStorage, ReadingForPeersCreatesNothing) {
    twtest::TempDir Dir;
    auto T = Loaded(MakeTorrent({{{"sub", "f"}, Pattern(100)}}, 64, "", false, "t"), Dir);
    char Buf[64];
    // Nothing was written before, so neither the file nor its folder exists. The read has to fail
    // without making either, and a failed read must not count as upload even with the last
    // argument true.
    EXPECT_FALSE(T->ReadBlock(Buf, 0, 64, 0, true));
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "sub"));
    EXPECT_EQ(T->TotalUpl, 0);
}

TEST(PieceStorage, AHashErrorKeepsThePieceFromThatPeerOnly) {
    twtest::TempDir Dir;
    const std::string All = Pattern(16 * 8);
    auto T = Loaded(MakeTorrent({{{"x"}, All}}, 16, "", true, "x"), Dir);
    TPeer A, B;
    // Host and port are set because they go into the Discarded entry that later bars this peer
    // from the piece. B keeps its defaults and so does not match that entry.
    A.Host = "10.0.0.1";
    A.Port = 1;
    for (TPeer* P : {&A, &B}) {
        P->Torrent = T.get();
        // One byte is enough for the 8 pieces: both peers claim to have them all, so only
        // Discarded can make a difference between them.
        P->BitField.assign(1, 0xFF);
    }
    // Peer A sends wrong bytes for piece 5.
    std::string Lie = All;
    // One flipped bit in byte 80, the first of piece 5.
    Lie[5 * 16] ^= 1;
    Deliver(*T, A, 5, Lie);
    EXPECT_FALSE(T->HasPiece(5));
    EXPECT_EQ(T->PieceLeft, 8);
    // WriteBlock adds to TotalRead, so 0 means that the 16 bytes of the failed piece were taken
    // off again.
    EXPECT_EQ(T->TotalRead, 0);
    // An entry is the piece number, a space, then host:port of the sender.
    EXPECT_EQ(T->Discarded, std::vector<std::string>{"5 10.0.0.1:1"});
    // A is never given piece 5 again; B is.
    for (std::int32_t N = 0; N < 8; ++N)
        if (N != 5) Deliver(*T, B, N, All);
    std::int64_t Resume;
    CriticalSectionGuard G(BitTorrentLock());
    // The loop above completed the other seven pieces, so 5 is the only one left to ask for. -1
    // means that there is nothing for this peer. PickPiece is called with the lock held.
    EXPECT_EQ(T->PickPiece(A, true, Resume), -1);
    EXPECT_EQ(T->PickPiece(B, true, Resume), 5);
}

TEST(PieceStorage, IntegrityCheckFindsMissingAndCutFiles) {
    twtest::TempDir Dir;
    const std::string F1 = Pattern(40, 1), F2 = Pattern(24, 2);
    auto T = Loaded(MakeTorrent({{{"one"}, F1}, {{"two"}, F2}}, 16, "", false, "t"), Dir);
    TPeer P;
    P.Torrent = T.get();
    // 64 bytes in four pieces: 0 and 1 lie in the first file, 2 takes its last 8 bytes and the
    // first 8 of the second, 3 is bytes 8 to 23 of the second.
    for (std::int32_t N = 0; N < T->PieceCount; ++N) Deliver(*T, P, N, F1 + F2);
    EXPECT_EQ(T->PieceLeft, 0);
    T->Stop(false);
    // A first check over untouched files must lose nothing. Without it, the losses found below
    // could come from the check itself.
    T->CheckIntegrity();
    EXPECT_EQ(T->PieceLeft, 0);
    EXPECT_EQ(T->Files[1]->Loaded, 24);
    // The second file cut to 10 bytes: piece 2 (spanning both files, its first 8 bytes in the
    // second) stays whole, piece 3 is lost.
    ASSERT_EQ(truncate((Dir.path() / "two").c_str(), 10), 0);
    T->CheckIntegrity();
    EXPECT_TRUE(T->HasPiece(0));
    EXPECT_TRUE(T->HasPiece(1));
    EXPECT_TRUE(T->HasPiece(2));
    EXPECT_FALSE(T->HasPiece(3));
    EXPECT_EQ(T->PieceLeft, 1);
    // Three whole pieces of 16. The 2 bytes of piece 3 that are still on disk do not count.
    EXPECT_EQ(T->TotalRead, 48);
    EXPECT_EQ(T->Files[0]->Loaded, 40);
    // Loaded counts bytes of held pieces, not the size on disk: the file has 10 bytes, but only
    // the 8 in piece 2 are verified.
    EXPECT_EQ(T->Files[1]->Loaded, 8);
    // Every file gone: nothing is held.
    std::filesystem::remove_all(Dir.path() / "one");
    std::filesystem::remove_all(Dir.path() / "two");
    T->CheckIntegrity();
    EXPECT_EQ(T->PieceLeft, T->PieceCount);
    EXPECT_EQ(T->TotalRead, 0);
}

TEST(PieceStorage, BlocksThatCannotBeWrittenWaitAndAreWrittenLater) {
    // Run without privileges because root may write into a folder whatever its permission bits
    // say, and the write below would then succeed.
    twtest::RunUnprivileged([](const std::filesystem::path& Folder) {
        const std::string All = Pattern(64);
        TPeers T;
        ASSERT_TRUE(T.LoadTorrentData(MakeTorrent({{{"x"}, All}}, 32, "", true, "x")));
        const auto Locked = Folder / "locked";
        std::filesystem::create_directories(Locked);
        T.Directory = Internal(Locked) + "\\";
        // Read and search only: the file cannot be created in the folder. This has to come after
        // the folder is made and before the first block.
        chmod(Locked.c_str(), 0500);
        // False tells that the block is not on disk, but it is not lost: it waits at its file and
        // is counted in PendingBytes until a flush succeeds.
        EXPECT_FALSE(T.WriteBlock(nullptr, All.data(), 32, 0, 0));
        EXPECT_EQ(T.PendingBytes, 32);
        EXPECT_EQ(T.Files[0]->PendingWrites.size(), 1u);
        T.FlushPendingWrites();
        EXPECT_EQ(T.PendingBytes, 32);  // still failing
        chmod(Locked.c_str(), 0700);
        T.FlushPendingWrites();
        EXPECT_EQ(T.PendingBytes, 0);
        T.Stop(false);
        // Only piece 0 was delivered, so the file ends at 32 bytes and is not stretched to its
        // full 64.
        EXPECT_EQ(twtest::ReadFileBytes(Locked / "x"), All.substr(0, 32));
    });
}

TEST(PieceStorage, ADiskThatKeepsFailingEndsTheDownload) {
    twtest::RunUnprivileged([](const std::filesystem::path& Folder) {
        TPeers T;
        const std::int64_t Piece = 16 << 20;
        // Metainfo of a large file without content: only the hashes' count matters here.
        std::string Pieces(std::size_t((kMaxPendingBytes / Piece + 2) * 20), 'h');
        // A whole number of pieces, so that the length agrees with the count of 20-byte hashes.
        // That count is two more than the pieces that fit under kMaxPendingBytes, so the limit is
        // reached before the pieces run out.
        const std::int64_t Total = Piece * std::int64_t(Pieces.size() / 20);
        using bttest::Int;
        using bttest::Str;
        // Written by hand because MakeTorrent would need the whole content in memory to hash it.
        // The last two letters close the info dictionary and the outer one.
        ASSERT_TRUE(T.LoadTorrentData("d" + Str("info") + "d" + Str("length") + Int(Total) +
                                      Str("name") + Str("big") + Str("piece length") + Int(Piece) +
                                      Str("pieces") + Str(Pieces) + "ee"));
        const auto Locked = Folder / "ro";
        std::filesystem::create_directories(Locked);
        chmod(Locked.c_str(), 0500);
        T.Directory = Internal(Locked) + "\\";
        const std::string Block(std::size_t(Piece), 'z');
        std::int32_t N = 0;
        while (!T.DiskFailed && N < T.PieceCount) T.WriteBlock(nullptr, Block.data(), Piece, 0, N++);
        EXPECT_TRUE(T.DiskFailed);
        // The block that ends the download must not push the waiting bytes over the limit.
        EXPECT_LE(T.PendingBytes, kMaxPendingBytes);
        EXPECT_FALSE(T.FailureText().empty());
    });
}

TEST(TorrentModel, SelectionCountsSharedPiecesOnce) {
    TPeers T;
    // Three files of 24 bytes in pieces of 16: pieces 0-1, 1-2, 3-4.
    ASSERT_TRUE(T.LoadTorrentData(MakeTorrent(
        {{{"a"}, Pattern(24, 1)}, {{"b"}, Pattern(24, 2)}, {{"c"}, Pattern(24, 3)}}, 16)));
    EXPECT_EQ(T.SelectedPieces, 5);
    // Without b, file a still needs pieces 0 and 1 and c needs 3 and 4. Only piece 2 drops out, as
    // no other file reaches into it. The counts follow Enabled once UpdateSelection has run.
    T.Files[1]->Enabled = false;
    T.UpdateSelection();
    EXPECT_EQ(T.SelectedPieces, 4);  // 0, 1, 2 (touched by a) ... and 3, 4
    // The lengths of a and c, 24 each, not the 56 bytes of the four pieces they need.
    EXPECT_EQ(T.SelectedSize, 48);
    for (auto& F : T.Files) F->Enabled = false;
    T.UpdateSelection();
    EXPECT_EQ(T.PieceLeft, 0);
    // A peer with only pieces of unchecked files gets nothing.
    TPeer P;
    P.BitField.assign(1, 0xFF);
    std::int64_t Resume;
    EXPECT_EQ(T.PickPiece(P, true, Resume), -1);
}

TEST(TorrentList, SavedAndReadBackWhole) {
    twtest::TempDir Dir;
    // Nothing here creates the data folder, so saving has to.
    const std::string ListFile = Internal(Dir.path() / "data" / "BTPeers.dat");
    // The list is shared by the whole process: torrents left by an earlier test would be found and
    // saved too.
    FreeTorrentList();
    SetTorrentListFile(ListFile);
    auto Settings = ClientSettings();
    Settings.BTNoSeed = true;  // no listener in this test
    SetClientSettings(Settings);
    const auto TorrentPath = Dir.path() / "x.torrent";
    twtest::WriteFileBytes(TorrentPath, MakeTorrent({{{"d", "f1"}, Pattern(40)}, {{"f2"}, Pattern(9)}},
                                                    16, "http://first/ann", false, "top"));
    TorrentPtr T = bt::OpenTorrent(TorrentPath.string(), false);
    ASSERT_TRUE(T);
    EXPECT_EQ(bt::OpenTorrent(TorrentPath.string(), false), T);  // the same object again
    // The highest bit is piece 0, so 0xA0 (1010 0000) holds pieces 0 and 2.
    T->BitField[0] = 0xA0;
    T->PartList[1] = 100;  // more than the piece: dropped when read
    T->PartList[2] = 5;
    // Piece 3 stands before piece 1 to show that the order survives, as nothing sorts the entries.
    T->Discarded = {"3 1.2.3.4:5", "1 6.7.8.9:10"};
    T->Directory = "\\somewhere\\";
    T->DMaxPeers = 7;
    T->Files[1]->Enabled = false;
    T->Files[0]->Written = true;
    ASSERT_TRUE(SaveTorrentList(ListFile));
    // T keeps the old object alive after the list lets it go, so the one read back can be compared
    // with it.
    FreeTorrentList();
    EXPECT_EQ(LoadTorrentList(ListFile, false), 1);
    TorrentPtr R = FindTorrent(T->InfoHash);
    ASSERT_TRUE(R);
    EXPECT_EQ(R->BitField, T->BitField);
    EXPECT_EQ(R->PartList, (std::map<std::int32_t, std::int64_t>{{2, 5}}));
    EXPECT_EQ(R->Discarded, T->Discarded);
    EXPECT_EQ(R->PieceHashes, T->PieceHashes);
    EXPECT_EQ(R->Directory, "\\somewhere\\");
    EXPECT_EQ(R->DMaxPeers, 7);
    EXPECT_EQ(R->Tracker, "http://first/ann");
    EXPECT_EQ(R->PeerID, T->PeerID);
    ASSERT_EQ(R->Files.size(), 2u);
    for (std::size_t I = 0; I < 2; ++I) {
        EXPECT_EQ(R->Files[I]->Filename, T->Files[I]->Filename);
        EXPECT_EQ(R->Files[I]->Length, T->Files[I]->Length);
        EXPECT_EQ(R->Files[I]->Offset, T->Files[I]->Offset);
        EXPECT_EQ(R->Files[I]->Enabled, T->Files[I]->Enabled);
        EXPECT_EQ(R->Files[I]->Written, T->Files[I]->Written);
        EXPECT_EQ(R->Files[I]->SPiece, T->Files[I]->SPiece);
        EXPECT_EQ(R->Files[I]->EPiece, T->Files[I]->EPiece);
    }
    // Loaded is recomputed from the held pieces 0 and 2 (16 bytes and 8 of the first file).
    EXPECT_EQ(R->Files[0]->Loaded, 24);
    EXPECT_TRUE(R->Trackers.empty());
    EXPECT_TRUE(R->TorrentFile.empty());

    // Opening the file again without Resume refreshes the tracker; with Resume it stays.
    R->Tracker = "http://other/ann";
    EXPECT_EQ(bt::OpenTorrent(TorrentPath.string(), true), R);
    EXPECT_EQ(R->Tracker, "http://other/ann");
    EXPECT_EQ(bt::OpenTorrent(TorrentPath.string(), false), R);
    EXPECT_EQ(R->Tracker, "http://first/ann");

    // An imported list with the same torrent keeps the known object.
    ASSERT_TRUE(SaveTorrentList(ListFile));
    // The result counts torrents added, and a known one is not.
    EXPECT_EQ(LoadTorrentList(ListFile, true), 0);
    EXPECT_EQ(FindTorrent(T->InfoHash), R);
    FreeTorrentList();
}

TEST(TorrentList, HostileListFilesAreRefusedPerTorrent) {
    twtest::TempDir Dir;
    const std::string ListFile = Internal(Dir.path() / "BTPeers.dat");
    FreeTorrentList();
    SetTorrentListFile(ListFile);
    auto Settings = ClientSettings();
    Settings.BTNoSeed = true;
    SetClientSettings(Settings);
    const auto TorrentPath = Dir.path() / "x.torrent";
    twtest::WriteFileBytes(TorrentPath, MakeTorrent({{{"f"}, Pattern(40)}}, 16, "http://t/a",
                                                    false, "top"));
    ASSERT_TRUE(bt::OpenTorrent(TorrentPath.string(), false));
    ASSERT_TRUE(SaveTorrentList(ListFile));
    FreeTorrentList();
    const std::string Good = twtest::ReadFileBytes(Dir.path() / "BTPeers.dat");
    // Changes the first occurrence of From in the good list. A text that is not found is reported,
    // since the case would otherwise run on an unchanged list and prove nothing.
    auto Replace = [&](const std::string& From, const std::string& To) {
        std::string S = Good;
        const std::size_t P = S.find(From);
        EXPECT_NE(P, std::string::npos) << From;
        if (P != std::string::npos) S.replace(P, From.size(), To);
        return S;
    };
    struct Case {
        const char* name;
        std::string text;
        int torrents;
        std::int32_t dmax;
    };
    const int Def = ClientSettings().DefMaxPeers;
    // A torrent whose paths, hashes or sizes do not fit is dropped. A peer limit out of range only
    // falls back to DefMaxPeers and the torrent stays. The dmax of a refused torrent is not looked
    // at. For the sizes: 40 bytes in pieces of 16 need 3 pieces, so a count of 4 contradicts them.
    const Case Cases[] = {
        {"as written", Good, 1, 10},
        {"a file climbing out", Replace("Filename=f", "Filename=..\\..\\evil"), 0, 0},
        {"an absolute file", Replace("Filename=f", "Filename=\\etc\\passwd"), 0, 0},
        {"a hash too short", Replace("Hash.0=", "Hash.0=AB"), 0, 0},
        {"a piece count that does not match", Replace("PieceCount=3", "PieceCount=4"), 0, 0},
        {"a file length that does not add up", Replace("Length=40", "Length=41"), 0, 0},
        {"DMaxPeers of 0", Replace("DMaxPeers=10", "DMaxPeers=0"), 1, Def},
        {"DMaxPeers of 501", Replace("DMaxPeers=10", "DMaxPeers=501"), 1, Def},
    };
    for (const auto& C : Cases) {
        twtest::WriteFileBytes(Dir.path() / "import.dat", C.text);
        EXPECT_EQ(LoadTorrentList(Internal(Dir.path() / "import.dat"), true), C.torrents) << C.name;
        const auto All = AllTorrents();
        if (C.torrents == 1 && !All.empty()) EXPECT_EQ(All[0]->DMaxPeers, C.dmax) << C.name;
        // Needed between cases: an import does not count a torrent that is already in the list, so
        // the next case would see 0 whatever its text.
        FreeTorrentList();
    }
}

}  // namespace
