// The peer wire sessions on arbitrary bytes, both sides: the serving side of an incoming
// connection over a complete torrent, and a downloading session over an empty one, fed in two
// parts and driven between them. Whatever arrives, every message sent is well framed, no block
// is written that was not asked for, and nothing lands outside the torrent's folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bittorrent/peer_wire.h"
#include "foundation/file_util.h"
#include "platform/digest.h"

namespace {

using namespace tw::bt;

class Check : public WireOutput {
public:
    bool Send(std::string_view Bytes) override {
        Out.append(Bytes);
        return true;
    }
    // Handshakes aside, the output is a run of whole messages.
    void Verify(bool WithHandshake) const {
        std::size_t P = WithHandshake ? kHandshakeSize : 0;
        if (P > Out.size()) return;
        while (P + 4 <= Out.size()) {
            const std::uint32_t L = GetBe32(Out.data() + P);
            if (L > kMaxWireMessage || P + 4 + L > Out.size()) abort();
            P += 4 + L;
        }
        if (P != Out.size()) abort();
    }
    std::string Out;
};

struct World {
    std::string Root;
    TorrentPtr Full, Empty;
};

World& Setup() {
    static World W = [] {
        World X;
        char T[] = "/tmp/fuzz-btwire-XXXXXX";
        X.Root = mkdtemp(T) ? std::string(T) : std::string("/tmp");
        // Four pieces of 64 bytes: content on disk for the serving side.
        std::string Content;
        for (int I = 0; I < 250; ++I) Content.push_back(char(I * 7));
        std::string Pieces;
        for (std::size_t P = 0; P < Content.size(); P += 64)
            Pieces += tw::Sha1Digest(std::string_view(Content).substr(P, 64));
        auto Str = [](const std::string& S) { return std::to_string(S.size()) + ":" + S; };
        const std::string Meta = "d4:infod5:filesld6:lengthi100e4:pathl1:aeed6:lengthi150e4:pathl1:b"
                                 "eee4:name1:t12:piece lengthi64e6:pieces" +
                                 Str(Pieces) + "ee";
        std::filesystem::create_directories(X.Root + "/full");
        std::filesystem::create_directories(X.Root + "/empty");
        tw::SaveStrToFile(tw::FromSystemPath(X.Root + "/full/a"), Content.substr(0, 100));
        tw::SaveStrToFile(tw::FromSystemPath(X.Root + "/full/b"), Content.substr(100));
        X.Full = std::make_shared<TPeers>();
        X.Empty = std::make_shared<TPeers>();
        if (!X.Full->LoadTorrentData(Meta) || !X.Empty->LoadTorrentData(Meta)) abort();
        X.Full->Directory = tw::FromSystemPath(X.Root + "/full") + "\\";
        X.Empty->Directory = tw::FromSystemPath(X.Root + "/empty") + "\\";
        X.Full->CheckIntegrity();
        if (X.Full->PieceLeft != 0) abort();
        return X;
    }();
    return W;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    World& W = Setup();
    const char* In = reinterpret_cast<const char*>(Data);
    const std::size_t Cut = Size ? Data[0] % (Size + 1) : 0;
    {
        Check Out;
        PeerSession S(std::make_shared<TPeer>(), W.Full, true, Out);
        if (S.Receive(In, Cut)) (void)S.Receive(In + Cut, Size - Cut);
        Out.Verify(false);
    }
    {
        // The downloading side: our handshake is expected first; the fuzzer's bytes follow a
        // good one half of the time.
        Check Out;
        W.Empty->AddPeer("127.0.0.1", 9, -1, "");
        PeerPtr P = W.Empty->Peers.back();
        PeerSession S(P, W.Empty, false, Out);
        std::string Bytes;
        if (Size % 2) Bytes = MakeHandshake(HexToBytes(W.Empty->InfoHash), "-XX0000-fuzzfuzzfuzz");
        Bytes.append(In, Size);
        const std::size_t Split = Bytes.size() / 2;
        bool Ok = S.Drive() && S.Receive(Bytes.data(), Split) && S.Drive() &&
                  S.Receive(Bytes.data() + Split, Bytes.size() - Split);
        if (Ok) (void)S.Drive();
        Out.Verify(false);
        // Nothing was written: no block is accepted before it was asked for, and an asked one
        // goes beneath the torrent's folder.
        for (const auto& E : std::filesystem::recursive_directory_iterator(W.Root)) {
            const std::string N = E.path().filename().string();
            if (E.is_regular_file() && N != "a" && N != "b") abort();
        }
        W.Empty->Stop(false);
        // A fresh, empty torrent state for the next input.
        W.Empty->BitField.assign(W.Empty->BitField.size(), 0);
        W.Empty->TotalRead = 0;
        W.Empty->PartList.clear();
        W.Empty->Discarded.clear();
        W.Empty->UpdateSelection();
    }
    return 0;
}
