// The peer wire session against scripted peers: exact bytes, split at every point; hostile
// requests, bitfields and handshakes end the session; a piece arrives in blocks and is verified.
#include "bittorrent/peer_wire.h"

#include <gtest/gtest.h>

#include "foundation/file_util.h"
#include "platform/digest.h"
#include "support/test_support.h"
#include "torrent_fixtures.h"

using namespace tw;
using namespace tw::bt;
using bttest::MakeTorrent;
using bttest::Pattern;

namespace {

// Stands in for the socket: it gathers what a session sends so that a test can compare exact
// bytes. Send reports success every time, so a failing connection is not covered here.
class Collect : public WireOutput {
public:
    bool Send(std::string_view Bytes) override {
        Out.append(Bytes);
        return true;
    }
    std::string Out;
};

// Returns the four bytes that PutBe32 would append. Used bare in front of a body, it also forges
// length prefixes that MakeMessage would not write.
std::string Be32(std::uint32_t V) {
    std::string S;
    PutBe32(S, V);
    return S;
}

// The arguments are unsigned and unchecked on purpose of range tests: 0xFFFFFFFF goes out as it is
// and reads as -1 when taken as signed.
std::string RequestMsg(std::uint32_t N, std::uint32_t Begin, std::uint32_t Len) {
    return MakeMessage(WireId::Request, Be32(N) + Be32(Begin) + Be32(Len));
}

std::string PieceMsg(std::uint32_t N, std::uint32_t Begin, const std::string& Data) {
    return MakeMessage(WireId::Piece, Be32(N) + Be32(Begin) + Data);
}

// A torrent of 8 pieces of 16 KiB held whole on disk (for serving), or held not at all.
struct Fixture {
    // With Complete the file is written before CheckIntegrity, which then finds every piece.
    // Without it nothing is on disk, but Content still holds the true bytes for scripting a peer
    // and comparing results.
    explicit Fixture(bool Complete, std::int64_t Total = 8 * 16384, std::int64_t Piece = 16384) {
        Content = Pattern(std::size_t(Total));
        Torrent = std::make_shared<TPeers>();
        EXPECT_TRUE(Torrent->LoadTorrentData(MakeTorrent({{{"f"}, Content}}, Piece, "", true, "f")));
        Torrent->Directory = FromSystemPath(Dir.str()) + "\\";
        if (Complete) {
            twtest::WriteFileBytes(Dir.path() / "f", Content);
            Torrent->CheckIntegrity();
            EXPECT_EQ(Torrent->PieceLeft, 0);
        }
        // The settings are shared by the whole process, so seeding is set here explicitly and
        // again in the destructor, in case a test switched it off.
        auto S = ClientSettings();
        S.BTNoSeed = false;
        SetClientSettings(S);
    }
    // The torrent is stopped while its folder still exists: members go in reverse order of
    // declaration, so Dir is destroyed last.
    ~Fixture() {
        auto S = ClientSettings();
        S.BTNoSeed = false;
        SetClientSettings(S);
        Torrent->Stop(false);
    }
    // A peer listed in the torrent, as the swarm makes them.
    PeerPtr Listed() {
        Torrent->AddPeer("127.0.0.1", 7000, -1, "");
        return Torrent->Peers.back();
    }
    // A peer id must be 20 characters; the default has 8 + 12.
    std::string TheirHandshake(const std::string& Id = "-TR3000-abcdefghijkl") {
        return MakeHandshake(HexToBytes(Torrent->InfoHash), Id);
    }
    twtest::TempDir Dir;
    std::string Content;
    TorrentPtr Torrent;
};

TEST(PeerWire, ServingAnswersGoodRequestsAndEndsOnHostileOnes) {
    Fixture F(true);
    // One byte covers all eight pieces, so a bitfield of two bytes has the wrong length.
    const std::string Bits(1, char(0xFF));
    struct Case {
        const char* name;
        std::string in;
        bool ends;
        std::string out;  // expected bytes sent
        bool noSeed = false;
    };
    // The limits are hit exactly. Byte 16,383 of piece 7 is the last of the torrent (131,071) and
    // is served; 16,380 + 5 = 16,385 passes the piece's end by one. The prefix 35,001 is refused
    // with only the id byte present, so the session does not wait for the body. 0x80000005 comes
    // with five bytes, which would make a complete message if the top bit were dropped.
    const Case Cases[] = {
        {"interest is answered with an unchoke", MakeMessage(WireId::Interested), false,
         MakeMessage(WireId::Unchoke)},
        {"a request is answered with its block", RequestMsg(3, 100, 5), false,
         PieceMsg(3, 100, F.Content.substr(3 * 16384 + 100, 5))},
        {"two requests in order", RequestMsg(7, 16383, 1) + RequestMsg(0, 0, 2), false,
         PieceMsg(7, 16383, F.Content.substr(8 * 16384 - 1, 1)) +
             PieceMsg(0, 0, F.Content.substr(0, 2))},
        {"a request of 32 KiB is allowed", RequestMsg(0, 0, 16384), false,
         PieceMsg(0, 0, F.Content.substr(0, 16384))},
        {"keep-alives are skipped", std::string(4000, '\0'), false, ""},
        {"a request of 2^31 bytes", RequestMsg(0, 0, 0x80000000u), true, ""},
        {"a request above 32 KiB", RequestMsg(0, 0, 32769), true, ""},
        {"a request of no bytes", RequestMsg(0, 0, 0), true, ""},
        {"a request for piece -1", RequestMsg(0xFFFFFFFFu, 0, 16), true, ""},
        {"a request past the piece's end", RequestMsg(7, 16380, 5), true, ""},
        {"a request past the last piece", RequestMsg(8, 0, 1), true, ""},
        {"a request of the wrong size", MakeMessage(WireId::Request, Be32(0) + Be32(0)), true, ""},
        {"a message longer than any", Be32(35001) + std::string(1, char(5)), true, ""},
        {"a bitfield of 35,000 bytes", MakeMessage(WireId::Bitfield, std::string(34999, '\xFF')),
         true, ""},
        {"a bitfield of the wrong length", MakeMessage(WireId::Bitfield, Bits + Bits), true, ""},
        {"a have of no piece", MakeMessage(WireId::Have, Be32(8)), true, ""},
        {"a length with the top bit", Be32(0x80000005u) + "xxxxx", true, ""},
        {"no seeding: interest is not answered", MakeMessage(WireId::Interested), false, "", true},
        {"no seeding: a request ends the peer", RequestMsg(0, 0, 16), true, "", true},
    };
    for (const auto& C : Cases) {
        auto S = ClientSettings();
        S.BTNoSeed = C.noSeed;
        SetClientSettings(S);
        Collect Out;
        // The third argument is true here, and the input begins directly with messages; sessions
        // made with false expect a handshake first.
        PeerSession Session(std::make_shared<TPeer>(), F.Torrent, true, Out);
        const bool Ok = Session.Receive(C.in.data(), C.in.size());
        EXPECT_EQ(!Ok, C.ends) << C.name << ": " << Session.EndText();
        // The output is compared in the failing cases too: a refused request must not send even
        // part of a block.
        EXPECT_EQ(Out.Out, C.out) << C.name;
    }
}

TEST(PeerWire, AFailedReadSendsNothing) {
    Fixture F(true);
    // The torrent still counts all 8 pieces as held, but the file now ends after piece 1. Piece 5
    // therefore passes the request checks and fails only when it is read.
    std::filesystem::resize_file(F.Dir.path() / "f", 16384 * 2);
    F.Torrent->PieceFiles.CloseAll();
    Collect Out;
    PeerSession Session(std::make_shared<TPeer>(), F.Torrent, true, Out);
    const std::string In = RequestMsg(5, 0, 16) + RequestMsg(1, 0, 3);
    // A failed read is no fault of the peer: the session stays up and goes on to the second
    // request.
    EXPECT_TRUE(Session.Receive(In.data(), In.size()));
    EXPECT_EQ(Out.Out, PieceMsg(1, 0, F.Content.substr(16384, 3)));  // only the block it has
}

TEST(PeerWire, HandshakesAreChecked) {
    Fixture F(false);
    struct Case {
        const char* name;
        std::string in;
        bool ends;
    };
    std::string OtherProtocol = F.TheirHandshake();
    // Byte 0 is the length of the protocol name and bytes 1 to 19 are the name, so this spoils one
    // letter of it.
    OtherProtocol[5] = 'x';
    std::string OtherHash = F.TheirHandshake();
    OtherHash[30] ^= 1;
    const Case Cases[] = {
        {"a good handshake", F.TheirHandshake(), false},
        {"another protocol", OtherProtocol, true},
        {"another torrent", OtherHash, true},
        {"our own peer id", F.TheirHandshake(F.Torrent->PeerID), true},
    };
    for (const auto& C : Cases) {
        Collect Out;
        PeerSession Session(F.Listed(), F.Torrent, false, Out);
        EXPECT_EQ(!Session.Receive(C.in.data(), C.in.size()), C.ends) << C.name;
        // A refused handshake must not be marked as done.
        EXPECT_EQ(Session.HandshakeDone(), !C.ends) << C.name;
    }
}

// The same bytes give the same outcome however they are split.
TEST(PeerWire, InputSplitAtEveryPoint) {
    Fixture F(false);
    const std::string Bits = std::string(1, char(0xA5));
    // Handshake 68, keep-alive 4, bitfield 6, have 9, unchoke 5 and extension 14 bytes: 106 in
    // all. Id 20 has to be skipped without ending the session.
    const std::string In = F.TheirHandshake() + Be32(0) + MakeMessage(WireId::Bitfield, Bits) +
                           MakeMessage(WireId::Have, Be32(1)) + MakeMessage(WireId::Unchoke) +
                           MakeMessage(WireId(20), "extension");
    // The cuts 0 and In.size() are included, so one of the two calls gets no bytes at all. An
    // incomplete message has to be kept until the rest arrives.
    for (std::size_t Cut = 0; Cut <= In.size(); ++Cut) {
        Collect Out;
        PeerPtr P = F.Listed();
        PeerSession Session(P, F.Torrent, false, Out);
        ASSERT_TRUE(Session.Receive(In.data(), Cut)) << Cut << ": " << Session.EndText();
        ASSERT_TRUE(Session.Receive(In.data() + Cut, In.size() - Cut)) << Cut;
        EXPECT_TRUE(Session.HandshakeDone());
        // Piece 0 is the highest bit, so the have for piece 1 adds 0x40: 0xA5 | 0x40 = 0xE5.
        EXPECT_EQ(P->BitField, std::vector<std::uint8_t>{0xE5}) << Cut;  // 0xA5 and piece 1
    }
}

// Receive takes in the peer's bytes and Drive sends what the new state calls for. The order is
// bitfield, interest, unchoke, requests, blocks; while the peer chokes us, Drive sends interest
// but no request.
TEST(PeerWire, APieceArrivesInBlocksAndIsVerified) {
    // One piece of 20,000 bytes: a block of 16,384 and one of 3,616.
    Fixture F(false, 20000, 32768);
    PeerPtr P = F.Listed();
    Collect Out;
    PeerSession Session(P, F.Torrent, false, Out);
    const std::string Hello = F.TheirHandshake() + MakeMessage(WireId::Bitfield, std::string(1, '\x80'));
    ASSERT_TRUE(Session.Receive(Hello.data(), Hello.size())) << Session.EndText();
    ASSERT_TRUE(Session.Drive());
    EXPECT_EQ(Out.Out, MakeMessage(WireId::Interested));
    const std::string Unchoke = MakeMessage(WireId::Unchoke);
    ASSERT_TRUE(Session.Receive(Unchoke.data(), Unchoke.size()));
    Out.Out.clear();
    ASSERT_TRUE(Session.Drive());
    // Both blocks are asked for at once, and the second is cut to the piece's real end: 20,000 -
    // 16,384 = 3,616.
    EXPECT_EQ(Out.Out, RequestMsg(0, 0, 16384) + RequestMsg(0, 16384, 3616));
    const std::string Blocks = PieceMsg(0, 0, F.Content.substr(0, 16384)) +
                               PieceMsg(0, 16384, F.Content.substr(16384));
    ASSERT_TRUE(Session.Receive(Blocks.data(), Blocks.size())) << Session.EndText();
    // The piece counts as held only after its last block has come and the whole has been verified.
    EXPECT_TRUE(F.Torrent->HasPiece(0));
    EXPECT_EQ(F.Torrent->PieceLeft, 0);
    EXPECT_EQ(twtest::ReadFileBytes(F.Dir.path() / "f"), F.Content);
}

TEST(PeerWire, ALyingPeerNeverGetsAPieceHeld) {
    Fixture F(false, 16384 * 2, 16384);
    PeerPtr P = F.Listed();
    Collect Out;
    PeerSession Session(P, F.Torrent, false, Out);
    // 0xC0 sets the two top bits: the peer claims pieces 0 and 1.
    const std::string Hello = F.TheirHandshake() + MakeMessage(WireId::Bitfield, std::string(1, '\xC0')) +
                              MakeMessage(WireId::Unchoke);
    ASSERT_TRUE(Session.Receive(Hello.data(), Hello.size()));
    ASSERT_TRUE(Session.Drive());  // interest
    // Sends the unchoke once more, now that interest has been expressed. In Hello it follows the
    // handshake (68 bytes) and the bitfield message (6) and is 5 bytes long.
    ASSERT_TRUE(Session.Receive(Hello.data() + 68 + 6, 5));
    ASSERT_TRUE(Session.Drive());  // requests for pieces 0 and 1
    std::string Lie = F.Content;
    // Byte 10 lies in piece 0, so that piece fails its hash while piece 1 stays true.
    Lie[10] ^= 0x55;
    const std::string Blocks = PieceMsg(0, 0, Lie.substr(0, 16384)) + PieceMsg(1, 0, Lie.substr(16384));
    ASSERT_TRUE(Session.Receive(Blocks.data(), Blocks.size())) << Session.EndText();
    EXPECT_FALSE(F.Torrent->HasPiece(0));
    EXPECT_TRUE(F.Torrent->HasPiece(1));
    EXPECT_EQ(F.Torrent->Discarded.size(), 1u);
    // Only the good piece is counted as read. The bad one is noted both in the torrent and in the
    // peer's own Discarded text, under its number 0.
    EXPECT_EQ(F.Torrent->TotalRead, 16384);
    EXPECT_NE(P->Discarded.find(":0:"), std::string::npos);
}

TEST(PeerWire, UnaskedBlocksAreNotWritten) {
    Fixture F(false);
    PeerPtr P = F.Listed();
    Collect Out;
    PeerSession Session(P, F.Torrent, false, Out);
    // No bitfield and no Drive, so nothing has been requested. The block's data is correct, which
    // leaves being unasked as the only ground for dropping it.
    const std::string Hello = F.TheirHandshake();
    ASSERT_TRUE(Session.Receive(Hello.data(), Hello.size()));
    const std::string Block = PieceMsg(0, 0, F.Content.substr(0, 16384));
    ASSERT_TRUE(Session.Receive(Block.data(), Block.size()));
    ASSERT_TRUE(Session.Receive(Block.data(), Block.size()));
    // The third unasked block ends the connection (to be made again).
    EXPECT_FALSE(Session.Receive(Block.data(), Block.size()));
    EXPECT_EQ(F.Torrent->TotalRead, 0);
    EXPECT_FALSE(std::filesystem::exists(F.Dir.path() / "f"));
}

}  // namespace
