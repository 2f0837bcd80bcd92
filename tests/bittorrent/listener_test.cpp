// The listener: incoming peers get the blocks of a torrent the program holds, whether they are
// other BitTorrent programs (aria2c and libtorrent downloading all of it) or raw
// connections that split their handshake, ask for another torrent or send hostile messages.
#include <gtest/gtest.h>

#include "bittorrent/peer_wire.h"
#include "foundation/file_util.h"
#include "platform/socket.h"
#include "support/test_support.h"
#include "torrent_fixtures.h"

using namespace tw;
using namespace tw::bt;
using bttest::Pattern;

namespace {

// A complete torrent in the list, and the listener running.
class ListenerTest : public ::testing::Test {
protected:
    // Each step needs the one before: mktorrent hashes the files on disk, OpenTorrent loads its
    // output, and CheckIntegrity must bring PieceLeft to 0 before the listener starts, or there
    // would be nothing to serve. BTNoSeed is cleared because the tests expect requests to be
    // answered.
    void SetUp() override {
        FreeTorrentList();
        auto S = ClientSettings();
        S.BTNoSeed = false;
        SetClientSettings(S);
        SetTorrentListFile({});
        Content = Dir.path() / "content";
        std::filesystem::create_directories(Content / "sub");
        // With Megabytes at 4 the two large files take 2,097,152 and 2,096,375 bytes; three.txt
        // adds the missing 777, so the content is exactly 4 MiB, or 16 pieces of 256 KiB.
        twtest::WriteFileBytes(Content / "one.bin", Pattern(std::size_t(Megabytes) << 19, 1));
        twtest::WriteFileBytes(Content / "sub" / "two.bin",
                               Pattern((std::size_t(Megabytes) << 19) - 777, 2));
        twtest::WriteFileBytes(Content / "sub" / "three.txt", Pattern(777, 3));
        TorrentFile = (Dir.path() / "x.torrent").string();
        // mktorrent reads -l as a power of two: 18 gives pieces of 262,144 bytes, the figure the
        // split handshake test uses to find piece 1.
        ASSERT_EQ(twtest::RunProgram({"mktorrent", "-l", "18", "-a", "http://127.0.0.1:9/a", "-o",
                                      TorrentFile, Content.string()})
                      .exitCode,
                  0);
        Torrent = bt::OpenTorrent(TorrentFile, false);
        ASSERT_TRUE(Torrent);
        Torrent->Directory = FromSystemPath(Content.string()) + "\\";
        Torrent->CheckIntegrity();
        ASSERT_EQ(Torrent->PieceLeft, 0);
        ASSERT_TRUE(StartListener());
    }
    // Undoes SetUp backwards: the listener stops first, so that no peer arrives while the list is
    // being freed.
    void TearDown() override {
        StopListener();
        FreeTorrentList();
    }
    // A connection to the listener.
    int Connect() {
        const int S = CreateTcpSocket();
        // EXPECT, because ASSERT returns without a value and does not compile in a function
        // returning int. The caller closes the socket.
        EXPECT_EQ(ConnectSocket(S, LoopbackAddress(), ListenPort()), 0);
        return S;
    }
    // Everything the listener sends until it closes or Ms pass.
    static std::string Drain(int S, int Ms, bool* Closed = nullptr) {
        std::string Got;
        char Buf[65536];
        const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        if (Closed) *Closed = false;
        while (std::chrono::steady_clock::now() < Until) {
            // Slices of 50 ms keep the deadline in view. A timeout and a failed wait both simply
            // try again.
            if (WaitSocket(S, false, 50) <= 0) continue;
            const long N = RecvSocket(S, Buf, sizeof Buf);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as closed. Running out of time leaves *Closed false.
            if (N <= 0) {
                if (Closed) *Closed = true;
                break;
            }
            Got.append(Buf, std::size_t(N));
        }
        return Got;
    }
    // A single send must take all the bytes. A failing ASSERT leaves only this helper, so the
    // calling test goes on.
    static void SendAll(int S, const std::string& B) {
        ASSERT_EQ(SendSocket(S, B.data(), B.size()), long(B.size()));
    }
    std::string Handshake() {
        return MakeHandshake(HexToBytes(Torrent->InfoHash), "-XX0000-hostilepeer1");
    }

    int Megabytes = 4;
    twtest::TempDir Dir;
    std::filesystem::path Content;
    std::string TorrentFile;
    TorrentPtr Torrent;
};

TEST_F(ListenerTest, OtherProgramsDownloadTheWholeTorrent) {
    const auto R = twtest::RunProgram(
        {"python3", std::string(TW_SOURCE_DIR) + "/tests/bittorrent/swarm_upload.py",
         std::to_string(ListenPort()), Torrent->PeerID, TorrentFile, Content.string(),
         (Dir.path() / "work").string()});
    EXPECT_EQ(R.exitCode, 0) << R.out;
    EXPECT_GE(Torrent->TotalUpl, 3 * Torrent->TotalSize);  // three downloaders
}

TEST_F(ListenerTest, AHandshakeInTwoPartsIsAnswered) {
    const int S = Connect();
    const std::string H = Handshake();
    // The handshake has 68 bytes with the info hash at 28 to 47, so a cut at 40 splits the hash
    // itself.
    SendAll(S, H.substr(0, 40));
    // Without the pause TCP could deliver both parts in one read, and the split would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendAll(S, H.substr(40));
    SendAll(S, MakeMessage(WireId::Interested));
    // Asks for piece 1, from byte 10, 20 bytes long.
    std::string Payload;
    PutBe32(Payload, 1);
    PutBe32(Payload, 10);
    PutBe32(Payload, 20);
    SendAll(S, MakeMessage(WireId::Request, Payload));
    const std::string Got = Drain(S, 1000);
    CloseSocket(S);
    const std::string Bits = std::string(std::size_t(Torrent->BitField.size()), '\0');
    // The substr calls below throw when they start past the end, so a short answer has to stop the
    // test here.
    ASSERT_GE(Got.size(), 68u);
    EXPECT_EQ(Got.substr(28, 20), HexToBytes(Torrent->InfoHash));
    EXPECT_EQ(Got.substr(48, 20), Torrent->PeerID);
    std::string Tail = Got.substr(68);
    std::vector<std::uint8_t> Held(Torrent->BitField);
    const std::string Expect =
        MakeMessage(WireId::Bitfield, std::string(Held.begin(), Held.end())) +
        MakeMessage(WireId::Unchoke);
    ASSERT_GE(Tail.size(), Expect.size());
    EXPECT_EQ(Tail.substr(0, Expect.size()), Expect);
    // Piece 1 begins 262,144 bytes into the content, which is still inside one.bin, so the block
    // is read from that file at 262,154.
    const std::string Block = twtest::ReadFileBytes(Content / "one.bin").substr(262144 + 10, 20);
    std::string Piece;
    PutBe32(Piece, 1);
    PutBe32(Piece, 10);
    // Compares all that is left, so extra bytes after the block fail the test as well.
    EXPECT_EQ(Tail.substr(Expect.size()), MakeMessage(WireId::Piece, Piece + Block));
}

TEST_F(ListenerTest, HostileConnectionsAreClosed) {
    std::string Huge;
    // The length prefix counts the id byte too: 1 + 35,000.
    PutBe32(Huge, 35001);
    Huge += std::string(1, char(WireId::Bitfield)) + std::string(35000, '\xFF');
    std::string BigRequest, MinusOne;
    PutBe32(BigRequest, 0);
    PutBe32(BigRequest, 0);
    PutBe32(BigRequest, 0x80000000u);
    PutBe32(MinusOne, 0xFFFFFFFFu);
    PutBe32(MinusOne, 0);
    PutBe32(MinusOne, 16);
    std::string OtherHash = Handshake();
    // Flips one bit inside the info hash (bytes 28 to 47): the handshake stays well formed but
    // names a torrent that is not in the list.
    OtherHash[30] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
        bool answered;  // our handshake comes back before the close
    };
    const Case Cases[] = {
        {"a handshake for another torrent", OtherHash, false},
        {"our own peer id", MakeHandshake(HexToBytes(Torrent->InfoHash), Torrent->PeerID), false},
        {"another protocol", std::string(68, 'x'), false},
        {"a 35,000-byte bitfield", Handshake() + Huge, true},
        {"a request of 2^31 bytes", Handshake() + MakeMessage(WireId::Request, BigRequest), true},
        {"a request for piece -1", Handshake() + MakeMessage(WireId::Request, MinusOne), true},
    };
    for (const auto& C : Cases) {
        const int S = Connect();
        SendAll(S, C.bytes);
        bool Closed = false;
        const std::string Got = Drain(S, 3000, &Closed);
        CloseSocket(S);
        EXPECT_TRUE(Closed) << C.name;
        // 68 bytes is one full handshake. The first three cases are turned away before it is sent,
        // the others only after it.
        EXPECT_EQ(Got.size() >= 68, C.answered) << C.name;
    }
    // Keep-alives alone keep a connection open without an answer beyond the greeting.
    const int S = Connect();
    // A keep-alive is a length prefix of zero, so 4,000 zero bytes are 1,000 of them.
    SendAll(S, Handshake() + std::string(4000, '\0'));
    bool Closed = true;
    Drain(S, 500, &Closed);
    EXPECT_FALSE(Closed);
    CloseSocket(S);
}

TEST_F(ListenerTest, ConnectionsAreCapped) {
    std::vector<int> Open;
    for (int I = 0; I < kMaxIncomingConnections; ++I) Open.push_back(Connect());
    // A connect succeeds once the system has queued it, which can be before the listener counts
    // it; this waits up to two seconds for the count to catch up.
    for (int I = 0; I < 100 && IncomingConnectionCount() < kMaxIncomingConnections; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(IncomingConnectionCount(), kMaxIncomingConnections);
    // The extra peer still connects at the TCP level; the cap shows as a close right afterwards.
    // The others stay open until the end, since closing one would free a place.
    const int Extra = Connect();
    bool Closed = false;
    Drain(Extra, 2000, &Closed);
    EXPECT_TRUE(Closed);
    CloseSocket(Extra);
    for (int S : Open) CloseSocket(S);
}

}  // namespace
