// The peer wire protocol: the session state machine and the peer thread.
#include "bittorrent/peer_wire.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/socket.h"

namespace tw::bt {

void PutBe32(std::string& Out, std::uint32_t V) {
    Out.push_back(char(V >> 24));
    Out.push_back(char(V >> 16));
    Out.push_back(char(V >> 8));
    Out.push_back(char(V));
}

std::uint32_t GetBe32(const char* P) {
    // Read as unsigned: a plain char of 0xFF may be negative and would spread its sign bits over
    // the higher bytes. P must point at four readable bytes.
    const auto* U = reinterpret_cast<const unsigned char*>(P);
    return (std::uint32_t(U[0]) << 24) | (std::uint32_t(U[1]) << 16) | (std::uint32_t(U[2]) << 8) |
           U[3];
}

std::string MakeHandshake(const std::string& InfoHashBytes, const std::string& PeerId) {
    std::string H;
    H.push_back(char(19));
    H += "BitTorrent protocol";
    H.append(8, '\0');
    H += InfoHashBytes.substr(0, 20);
    H += PeerId.substr(0, 20);
    H.resize(kHandshakeSize, '\0');
    return H;
}

std::string MakeMessage(WireId Id, std::string_view Payload) {
    std::string M;
    // The length prefix counts the id byte but not itself: a 12-byte request payload gives a
    // prefix of 13 and 17 bytes on the wire.
    PutBe32(M, std::uint32_t(Payload.size() + 1));
    M.push_back(char(Id));
    M.append(Payload);
    return M;
}

namespace {

// Puts the commas in from the right, so that an insertion does not shift the positions still to
// come: 1234567 becomes 1234,567 and then 1,234,567. The test I > 0 keeps a comma from going in
// front of 123,456.
std::string Grouped(std::int64_t V) {
    std::string S = std::to_string(V);
    for (int I = int(S.size()) - 3; I > 0; I -= 3) S.insert(std::size_t(I), ",");
    return S;
}

}  // namespace

PeerSession::PeerSession(PeerPtr Peer, TorrentPtr Torrent, bool Serving, WireOutput& Out)
    : peer_(std::move(Peer)), torrent_(std::move(Torrent)), serving_(Serving), out_(Out) {
    // A serving session starts past the handshake, because ServeIncomingPeer has already checked
    // the peer's; Receive then expects length-prefixed messages from the first byte.
    handshake_ = Serving;
    lastReceived_ = NowSeconds();
}

bool PeerSession::Detached() {
    CriticalSectionGuard G(BitTorrentLock());
    return !serving_ && peer_->Torrent == nullptr;
}

void PeerSession::SetStatus(const std::string& Text) {
    CriticalSectionGuard G(BitTorrentLock());
    peer_->Status = Text;
    peer_->LastActivity = NowSeconds();
    if (serving_ || !peer_->Torrent) return;
    // Block-by-block lines go out at most once a second; every other change at once.
    const double Now = NowSeconds();
    if (Text.rfind("Getting piece ", 0) == 0 && Now - lastStatusPost_ < 1.0) return;
    lastStatusPost_ = Now;
    const int Index = torrent_->PeerIndex(*peer_);
    if (Index < 0) return;
    std::string Line = peer_->Host + ":" + std::to_string(peer_->Port) + " " + Text;
    if (peer_->Piece >= 0) Line += "\t" + std::to_string(peer_->Piece);
    torrent_->PostToClient(WM_BT_STATUS, Index, new std::string(std::move(Line)));
}

// Keeps the first reason, so that a later failure on the way out cannot replace it, and returns
// false so that callers can write return End(...) or Send(...) || End(...).
bool PeerSession::End(const std::string& Why) {
    if (endText_.empty()) endText_ = Why;
    return false;
}

bool PeerSession::SendHandshake() {
    const std::string H = MakeHandshake(HexToBytes(torrent_->InfoHash), torrent_->PeerID);
    lastSent_ = 19;
    if (!serving_) SetStatus("Handshake...");
    return out_.Send(H) || End("Error sending the handshake...");
}

bool PeerSession::SendBitfield() {
    std::string Bits;
    {
        CriticalSectionGuard G(BitTorrentLock());
        Bits.assign(reinterpret_cast<const char*>(torrent_->BitField.data()),
                    torrent_->BitField.size());
    }
    // With no bitfield, or one too big for a message, nothing is sent and the session goes on; 5
    // is the length prefix plus the id byte.
    if (Bits.empty() || Bits.size() + 5 > kMaxWireMessage) return true;
    lastSent_ = 5;
    if (!serving_) SetStatus("Sending bitfield...");
    return out_.Send(MakeMessage(WireId::Bitfield, Bits)) || End("Error sending the bitfield...");
}

// Takes bytes in whatever portions the socket gives and acts on each complete handshake or
// message, leaving an incomplete tail in in_ for the next call. False means that the session is
// over, with the reason in endText_.
bool PeerSession::Receive(const char* Data, std::size_t Count) {
    if (Count == 0) return true;
    lastReceived_ = NowSeconds();
    in_.append(Data, Count);
    for (;;) {
        const std::size_t Avail = in_.size() - inPos_;
        const char* P = in_.data() + inPos_;
        if (!handshake_) {
            if (Avail < kHandshakeSize) break;
            if (!HandleHandshake(P)) return false;
            inPos_ += kHandshakeSize;
            continue;
        }
        if (Avail < 4) break;
        const std::uint32_t L = GetBe32(P);
        // Checked before the body is waited for, so a huge announced length cannot make in_ grow
        // without end.
        if (L > kMaxWireMessage) return End("Message too long (" + std::to_string(L) + " bytes)");
        if (L == 0) {  // keep-alive
            inPos_ += 4;
            continue;
        }
        if (Avail < 4 + std::size_t(L)) break;
        const WireId Id = WireId(std::uint8_t(P[4]));
        // The message is copied out: acting on it may not touch the input buffer.
        block_.assign(P + 5, L - 1);
        inPos_ += 4 + std::size_t(L);
        if (!HandleMessage(Id, block_.data(), L - 1)) return false;
    }
    // Consumed bytes are removed once they are all of the buffer or more than 65536 have piled up,
    // which saves moving the tail after every small message.
    if (inPos_ > 0 && (inPos_ == in_.size() || inPos_ > 65536)) {
        in_.erase(0, inPos_);
        inPos_ = 0;
    }
    return true;
}

bool PeerSession::HandleHandshake(const char* P) {
    if (P[0] != 19 || std::memcmp(P + 1, "BitTorrent protocol", 19) != 0)
        return End("Not a BitTorrent peer.");
    if (std::string(P + 28, 20) != HexToBytes(torrent_->InfoHash))
        return End("Handshake for another torrent.");
    const std::string Id(P + 48, 20);
    if (Id == torrent_->PeerID) return End("Connected to itself.");
    {
        CriticalSectionGuard G(BitTorrentLock());
        peer_->RemoteId = Id;
    }
    handshake_ = true;
    SetStatus("Handshake Received " + ClientNameFromPeerId(Id));
    return true;
}

// Forgets the open requests for one piece, or all of them if OnlyPiece is negative, and notes them
// in stale_ up to a fixed number. The peer may still answer them, and OnPiece then swallows such a
// block instead of counting it as wrong.
void PeerSession::DropOutstanding(std::int32_t OnlyPiece) {
    for (auto It = outstanding_.begin(); It != outstanding_.end();) {
        if (OnlyPiece >= 0 && It->N != OnlyPiece) {
            ++It;
            continue;
        }
        if (stale_.size() < 4 * kRequestPipeline) stale_.emplace_back(It->N, It->Begin);
        It = outstanding_.erase(It);
    }
}

// Gives up the current piece and the reserved ones. BitTorrentLock is taken before TakeOverLock
// here, as in CompleteCurrent and EnsurePiece; taking them the other way round could deadlock.
void PeerSession::ReleasePiece() {
    DropOutstanding(-1);
    CriticalSectionGuard G(BitTorrentLock());
    TPeer& P = *peer_;
    auto Release = [&](std::int32_t N, std::int64_t Received, std::int64_t Length) {
        if (!P.Torrent || N < 0) return;
        auto It = P.Torrent->InProgress.find(N);
        // The entry may by now name another peer that took the piece over, so it is erased only if
        // it is still ours.
        if (It != P.Torrent->InProgress.end() && It->second == &P) P.Torrent->InProgress.erase(It);
        // Only a true part is noted: 32768 received of 262144 bytes is stored as 32768, while an
        // untouched or full piece leaves PartList as it is.
        if (Received > 0 && Received < Length) P.Torrent->PartList[N] = Received;
    };
    {
        CriticalSectionGuard T(TakeOverLock());
        Release(P.Piece, P.PieceOffset, P.PieceLength);
        P.Piece = -1;
        P.PieceOffset = 0;
        P.Hash.reset();
    }
    for (const Ahead& A : ahead_) Release(A.N, A.Received, A.Length);
    ahead_.clear();
    current_ = -1;
}

// Run when PieceOffset may have reached PieceLength: it ends the hash, hands the digest to
// PieceDone and moves on to the first reserved piece. The loop stops when there is no current
// piece or it still lacks bytes, so a promoted piece that is already full is finished in the same
// call.
void PeerSession::CompleteCurrent() {
    for (;;) {
        {
            CriticalSectionGuard G(BitTorrentLock());
            CriticalSectionGuard T(TakeOverLock());
            if (peer_->Piece < 0 || peer_->PieceOffset < peer_->PieceLength) return;
            const std::string Hex =
                DigestToHex(peer_->Hash ? peer_->Hash->Final() : std::string(), true);
            peer_->Hash.reset();
            if (peer_->Torrent) peer_->Torrent->PieceDone(*peer_, Hex);
            peer_->Piece = -1;
        }
        PromoteAhead();
    }
}

// Makes the first reserved piece the current one, together with its received bytes, running hash
// and request position, so its open requests stay valid. If none is reserved, the session is left
// without a piece and EnsurePiece looks for one at the next Drive.
void PeerSession::PromoteAhead() {
    CriticalSectionGuard T(TakeOverLock());
    if (ahead_.empty()) {
        peer_->Piece = -1;
        peer_->PieceOffset = 0;
        current_ = -1;
        return;
    }
    Ahead A = std::move(ahead_.front());
    ahead_.pop_front();
    peer_->Piece = A.N;
    peer_->PieceOffset = A.Received;
    peer_->PieceLength = A.Length;
    peer_->Hash = std::move(A.Hash);
    nextRequest_ = A.NextRequest;
    current_ = A.N;
}

// Sees to it that there is a current piece: it keeps the present one, else promotes a reserved
// one, else asks PickPiece, and at last tries to take over another peer's. False ends the session.
bool PeerSession::EnsurePiece() {
    std::int64_t Resume = 0;
    std::int32_t Piece;
    {
        CriticalSectionGuard G(BitTorrentLock());
        if (!peer_->Torrent) return End("Stopped.");
        if (peer_->Piece >= 0) return true;
        if (!ahead_.empty()) {
            PromoteAhead();
            return true;
        }
        Piece = peer_->Torrent->PickPiece(*peer_, false, Resume);
        CriticalSectionGuard T(TakeOverLock());
        peer_->Piece = Piece;
        peer_->PieceOffset = 0;
        current_ = Piece;
        fetching_ = true;
    }
    if (Piece < 0) {
        // Called after both locks have been left. On success peer_ holds the piece and its offset,
        // and requests go on from there as long as the running hash came along.
        if (!torrent_->TryTakeOver(*peer_, false)) return End("No necessary piece.");
        CriticalSectionGuard G(BitTorrentLock());
        CriticalSectionGuard T(TakeOverLock());
        current_ = peer_->Piece;
        nextRequest_ = peer_->PieceOffset;
        if (!peer_->Hash) {
            // The piece's hash went with a block in flight: it starts over.
            peer_->PieceOffset = 0;
            nextRequest_ = 0;
            peer_->Hash = std::make_unique<Digester>(DigestKind::Sha1);
        }
        return true;
    }
    peer_->Hash = std::make_unique<Digester>(DigestKind::Sha1);
    nextRequest_ = 0;
    if (Resume > 0 && Resume < peer_->PieceLength) {
        // The first bytes are on disk from an earlier peer: hashed again, and the piece goes on.
        std::string Head(std::size_t(Resume), '\0');
        // The digest spans the whole piece and SHA-1 takes its input in order, so these bytes must
        // be hashed before new blocks. If the read fails, PieceOffset stays 0 and the piece is
        // fetched whole.
        if (torrent_->ReadBlock(Head.data(), Piece, Resume, 0, false)) {
            peer_->Hash->Update(Head);
            CriticalSectionGuard T(TakeOverLock());
            peer_->PieceOffset = Resume;
            nextRequest_ = Resume;
        }
    }
    return true;
}

// One step of the downloading side, run by RunSession before each wait: it ends the session if
// that was asked for, else shows interest while choked, else fills up the request pipeline.
// Answers are not waited for here; they come in through Receive.
bool PeerSession::Drive() {
    if (peer_->EndReason.load() != 0) {
        switch (TPeer::End(peer_->EndReason.load())) {
            case TPeer::End::Timeout:
                return End("Time out...");
            case TPeer::End::Reconnect:
                return End("Reconnecting...");
            default:
                return End("Aborted.");
        }
    }
    if (!handshake_ || serving_) return true;
    if (Detached()) return End("Stopped.");
    const double Now = NowSeconds();
    if (choked_) {
        // Interest is repeated about every 5 seconds while the peer chokes. The first time there
        // is nothing to give up; at a repeat the pieces are released, so that a silent peer does
        // not hold them.
        if (sentInterested_ && Now - lastInterest_ < 5) return true;
        if (sentInterested_) ReleasePiece();
        lastSent_ = 2;
        sentInterested_ = true;
        lastInterest_ = Now;
        SetStatus("Sending Interesting...");
        return out_.Send(MakeMessage(WireId::Interested)) || End("Error sending interest...");
    }
    {
        CriticalSectionGuard G(BitTorrentLock());
        if (torrent_->Paused[0] || torrent_->Paused[1]) {
            if (torrent_->Paused[1]) peer_->LastActivity = NowSeconds();
            return true;
        }
    }
    if (!EnsurePiece()) return false;
    std::string Batch;
    auto Ask = [&](std::int32_t N, std::int64_t Begin, std::int64_t Len) {
        std::string Payload;
        PutBe32(Payload, std::uint32_t(N));
        PutBe32(Payload, std::uint32_t(Begin));
        PutBe32(Payload, std::uint32_t(Len));
        Batch += MakeMessage(WireId::Request, Payload);
        // The list must keep the order in which the requests are sent, because OnPiece accepts
        // only a block that answers the front entry.
        outstanding_.push_back(Request{N, Begin, Len});
    };
    std::int32_t Piece;
    std::int64_t Length;
    {
        CriticalSectionGuard T(TakeOverLock());
        Piece = peer_->Piece;
        Length = peer_->PieceLength;
    }
    if (Piece < 0) return true;
    while (outstanding_.size() < kRequestPipeline) {
        if (nextRequest_ < Length) {
            // The last block is cut to what is left: with a block size of 16384, a piece of 40000
            // bytes would be asked for as 16384, 16384 and 7232.
            const std::int64_t Block = std::min<std::int64_t>(kBlockSize, Length - nextRequest_);
            Ask(Piece, nextRequest_, Block);
            nextRequest_ += Block;
            continue;
        }
        Ahead* Next = nullptr;
        for (Ahead& A : ahead_) {
            if (A.NextRequest < A.Length) {
                Next = &A;
                break;
            }
        }
        if (!Next) {
            // Another piece is reserved for this peer, so that requests keep flowing while the
            // current one ends.
            if (ahead_.size() >= kMaxPiecesAhead) break;
            std::int64_t Resume = 0;
            std::int32_t N;
            std::int64_t Len;
            {
                CriticalSectionGuard G(BitTorrentLock());
                if (!peer_->Torrent) return End("Stopped.");
                // PickPiece leaves the picked piece's length in peer_->PieceLength, a field that
                // still belongs to the current piece; so the old value is saved, the new one read
                // into Len, and the old one put back before the lock is released.
                const std::int64_t Keep = peer_->PieceLength;
                N = peer_->Torrent->PickPiece(*peer_, false, Resume);
                Len = peer_->PieceLength;
                peer_->PieceLength = Keep;
                if (N >= 0) peer_->Torrent->PartList.erase(N);  // fetched whole again
            }
            if (N < 0) break;
            ahead_.push_back(Ahead{N, Len, 0, 0, std::make_unique<Digester>(DigestKind::Sha1)});
            Next = &ahead_.back();
        }
        const std::int64_t Block = std::min<std::int64_t>(kBlockSize, Next->Length - Next->NextRequest);
        Ask(Next->N, Next->NextRequest, Block);
        Next->NextRequest += Block;
    }
    if (Batch.empty()) return true;
    lastSent_ = 6;
    SetStatus("Getting piece " + std::to_string(Piece) + " offset=" +
              Grouped(outstanding_.front().Begin) + " length=" +
              std::to_string(outstanding_.front().Len) + " 0");
    return out_.Send(Batch) || End("Error sending a request...");
}

// Busy is up only during the receive wait, and only if answers are due. EndWait clears it before
// the session works on its piece again, and reads and resets TakenOver in the same lock section,
// so that a take-over is acted on once.
void PeerSession::BeginWait() {
    CriticalSectionGuard T(TakeOverLock());
    peer_->Busy = !outstanding_.empty();
}

void PeerSession::EndWait() {
    bool Taken;
    {
        CriticalSectionGuard T(TakeOverLock());
        peer_->Busy = false;
        Taken = peer_->TakenOver;
        peer_->TakenOver = false;
    }
    if (Taken) {
        // Another peer goes on with the current piece: our requests for it are answered in vain.
        DropOutstanding(current_);
        PromoteAhead();
        CompleteCurrent();
    }
}

bool PeerSession::HandleMessage(WireId Id, const char* Payload, std::uint32_t Length) {
    switch (Id) {
        case WireId::Choke:
            SetStatus("Choke");
            choked_ = true;
            // A choking peer drops our requests; the pieces stay ours for now.
            DropOutstanding(-1);
            {
                CriticalSectionGuard T(TakeOverLock());
                // The dropped requests have to be made again, so the request position goes back to
                // the bytes received: with 32768 received and 98304 asked for, asking resumes at
                // 32768. The reserved pieces are set back in the same way below.
                nextRequest_ = peer_->PieceOffset;
            }
            for (Ahead& A : ahead_) A.NextRequest = A.Received;
            return true;
        case WireId::Unchoke:
            SetStatus("UnChoke");
            if (sentInterested_) choked_ = false;
            return true;
        case WireId::Interested: {
            SetStatus("Interested");
            peerInterested_ = true;
            // With BTNoSeed set the peer gets no unchoke; if it asks for a block anyway, OnRequest
            // ends the session.
            if (ClientSettings().BTNoSeed) return true;
            SetStatus("Sending UnChoke...");
            lastSent_ = 2;
            return out_.Send(MakeMessage(WireId::Unchoke)) || End("Error sending unchoke...");
        }
        case WireId::NotInterested:
            SetStatus("Not Interested");
            peerInterested_ = false;
            return true;
        case WireId::Have: {
            if (Length != 4) return End("A have of the wrong size.");
            const std::uint32_t N = GetBe32(Payload);
            if (N >= std::uint32_t(torrent_->PieceCount)) return End("A have of no piece.");
            SetStatus("Have " + std::to_string(N));
            {
                CriticalSectionGuard G(BitTorrentLock());
                // Piece 0 is the highest bit of byte 0, so piece 10 is bit 0x20 of byte 1. The
                // size check keeps the write inside BitField.
                if (N / 8 < peer_->BitField.size())
                    peer_->BitField[N / 8] |= std::uint8_t(0x80 >> (N % 8));
            }
            // While no piece has been looked for and our interest is the last thing sent, the
            // third Have ends the session: the peer keeps sending news but does not unchoke us.
            if (!fetching_ && lastSent_ == 2 && !serving_) {
                if (++haveCount_ >= 3) return End("Peer doesn't allow download");
            } else {
                lastSent_ = 0;
            }
            return true;
        }
        case WireId::Bitfield: {
            std::string Hex;
            {
                CriticalSectionGuard G(BitTorrentLock());
                if (Length != torrent_->BitField.size()) return End("A bitfield of the wrong length.");
                peer_->BitField.assign(reinterpret_cast<const std::uint8_t*>(Payload),
                                       reinterpret_cast<const std::uint8_t*>(Payload) + Length);
                // The spare bits of the last byte stand for no piece and are cleared: with 10
                // pieces, 10 % 8 = 2, and 0xFF << 6 cut to a byte is 0xC0, which keeps the top two
                // bits.
                if (torrent_->PieceCount % 8 && !peer_->BitField.empty())
                    peer_->BitField.back() &= std::uint8_t(0xFF << (8 - torrent_->PieceCount % 8));
                if (!serving_) {
                    if (!peer_->Torrent) return End("Stopped.");
                    const int Index = torrent_->PeerIndex(*peer_);
                    torrent_->PostToClient(WM_BT_BITFIELD, Index);
                }
            }
            if (Length <= 64) {
                for (std::uint32_t I = 0; I < Length; ++I) {
                    static const char* kHex = "0123456789ABCDEF";
                    const auto B = std::uint8_t(Payload[I]);
                    Hex += kHex[B >> 4];
                    Hex += kHex[B & 15];
                    Hex += ' ';
                }
            }
            SetStatus("Bitfield " + Hex);
            if (serving_) return true;
            std::int64_t Resume = 0;
            CriticalSectionGuard G(BitTorrentLock());
            // Torrent is tested again because the lock was let go after the first test, and the
            // peer may have been detached in between.
            if (!peer_->Torrent || peer_->Torrent->PickPiece(*peer_, true, Resume) < 0)
                return End("Peer doesn't have interesting pieces");
            return true;
        }
        case WireId::Request:
            return OnRequest(Payload, Length);
        case WireId::Piece:
            return OnPiece(Payload, Length);
        case WireId::Cancel:
            // OnRequest answers a request before the next message is handled, so there is no
            // queued block to take back.
            SetStatus("Request cancelled");
            return true;
        default:
            return true;
    }
}

bool PeerSession::OnRequest(const char* Payload, std::uint32_t Length) {
    if (Length != 12) return End("A request of the wrong size.");
    const std::uint32_t N = GetBe32(Payload), Begin = GetBe32(Payload + 4),
                        Len = GetBe32(Payload + 8);
    if (ClientSettings().BTNoSeed) return End("Seeding is off.");
    if (Len == 0 || Len > std::uint32_t(kMaxRequestLength)) return End("A request too long.");
    if (N >= std::uint32_t(torrent_->PieceCount)) return End("A request for no piece.");
    // Begin is widened to 64 bits for the sum: in 32 bits 0xFFFFFFF0 + 0x20 would wrap round to
    // 0x10 and pass the test.
    if (std::int64_t(Begin) + Len > torrent_->PieceLengthOf(std::int32_t(N)))
        return End("A request past the piece's end.");
    {
        CriticalSectionGuard G(BitTorrentLock());
        if (!torrent_->HasPiece(std::int32_t(N))) return End("A request for a piece not held.");
    }
    SetStatus("Sending piece " + std::to_string(N) + " offset=" + Grouped(Begin) +
              " length=" + std::to_string(Len));
    std::string Msg;
    // The prefix covers the id byte, two 4-byte numbers and the block: for 16384 bytes it is
    // 16393. With the prefix's own 4 bytes the block starts at 13, and it is read from disk
    // straight into the message.
    PutBe32(Msg, Len + 9);
    Msg.push_back(char(WireId::Piece));
    PutBe32(Msg, N);
    PutBe32(Msg, Begin);
    Msg.resize(13 + std::size_t(Len));
    // A block that cannot be read is not answered.
    if (!torrent_->ReadBlock(Msg.data() + 13, std::int32_t(N), Len, Begin, true)) return true;
    lastSent_ = 7;
    return out_.Send(Msg) || End("Error sending a piece...");
}

// A block is used only if it answers the oldest open request exactly. Otherwise it is looked up
// among the dropped requests, and failing that it counts as wrong; the third wrong block ends the
// session with a reconnect.
bool PeerSession::OnPiece(const char* Payload, std::uint32_t Length) {
    if (Length < 8) return End("A piece message of the wrong size.");
    const std::int32_t N = std::int32_t(GetBe32(Payload));
    const std::int64_t Begin = GetBe32(Payload + 4);
    const std::int64_t Len = std::int64_t(Length) - 8;
    peer_->CountReceived(Len);
    const bool Expected = !outstanding_.empty() && outstanding_.front().N == N &&
                          outstanding_.front().Begin == Begin && outstanding_.front().Len == Len;
    if (!Expected) {
        for (auto It = stale_.begin(); It != stale_.end(); ++It) {
            if (It->second == Begin && It->first == N) {
                stale_.erase(It);
                return true;
            }
        }
        SetStatus("Wrong piece " + std::to_string(N) + " offset=" + Grouped(Begin) +
                  " length=" + std::to_string(Len));
        if (++wrongCount_ > 2) {
            peer_->EndReason = int(TPeer::End::Reconnect);
            return End("Reconnecting...");
        }
        return true;
    }
    outstanding_.pop_front();
    if (Detached()) return End("Stopped.");
    const char* Block = Payload + 8;
    std::int32_t Piece;
    std::int64_t Offset;
    {
        CriticalSectionGuard T(TakeOverLock());
        Piece = peer_->Piece;
        Offset = peer_->PieceOffset;
    }
    // The block must start just where the received bytes end, since the hash takes them in order.
    // PieceOffset moves on only after WriteBlock has returned, so another thread does not see
    // bytes counted that have not yet been handed over.
    if (N == Piece && Begin == Offset) {
        if (!peer_->Hash) peer_->Hash = std::make_unique<Digester>(DigestKind::Sha1);
        peer_->Hash->Update(Block, std::size_t(Len));
        torrent_->WriteBlock(peer_.get(), Block, Len, Begin, N);
        std::int64_t Done, Whole;
        {
            CriticalSectionGuard T(TakeOverLock());
            peer_->PieceOffset += Len;
            Done = peer_->PieceOffset;
            Whole = peer_->PieceLength;
        }
        if (Done >= Whole) CompleteCurrent();
        return true;
    }
    for (Ahead& A : ahead_) {
        if (A.N != N) continue;
        if (Begin != A.Received) break;
        A.Hash->Update(Block, std::size_t(Len));
        torrent_->WriteBlock(peer_.get(), Block, Len, Begin, N);
        A.Received += Len;
        return true;
    }
    // A block of a piece this session no longer fetches (taken over meanwhile): not written.
    return true;
}

// ---- The peer thread ---------------------------------------------------------------------------

bool SocketWireOutput::Send(std::string_view Bytes) {
    // One send may take only part of the bytes, so the rest is tried again until all are out. If
    // the socket is full, it waits up to 60 seconds for room, and a time-out counts as a failure.
    while (!Bytes.empty()) {
        if (owner_.Terminated()) return false;
        const long N = SendSocket(s_, Bytes.data(), Bytes.size());
        if (N > 0) {
            Bytes.remove_prefix(std::size_t(N));
            continue;
        }
        if (N < 0 && !IsWouldBlock(LastSocketError())) return false;
        if (WaitSocket(s_, true, 60000) <= 0) return false;
    }
    return true;
}

namespace {

constexpr std::size_t kReceiveChunk = 65536;

// On Linux TCP_QUICKACK does not last: the kernel can go back to delayed acknowledgements by
// itself, so ReceiveStep sets it again after a read.
void QuickAck(int S) {
    int One = 1;
    ::setsockopt(S, IPPROTO_TCP, TCP_QUICKACK, &One, sizeof One);
}

void NoDelay(int S) {
    int One = 1;
    ::setsockopt(S, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
}

// Receives into Buffer, waiting in short steps; 0 closed, -1 error or time-out, -2 nothing yet.
long ReceiveStep(int S, char* Buffer, std::size_t Size, unsigned WaitMs) {
    const int Ready = WaitSocket(S, false, WaitMs);
    if (Ready < 0) return -1;
    if (Ready == 0) return -2;
    const long N = RecvSocket(S, Buffer, Size);
    if (N < 0 && IsWouldBlock(LastSocketError())) return -2;
    // Blocks are acknowledged at once: a sender that holds back small writes until the last
    // one is acknowledged would otherwise wait for the delayed acknowledgement at every block.
    QuickAck(S);
    return N;
}

// Runs a session over a connected socket until it ends; the reason is returned.
std::string RunSession(Thread& Self, int S, PeerSession& Session, bool Serving) {
    std::vector<char> Buffer(kReceiveChunk);
    const double Started = NowSeconds();
    // Drive comes before the wait so that requests are already out when the session starts to
    // listen. The wait lasts at most 200 ms, so a stop, an EndReason and the time limits are
    // noticed soon even if the peer is silent.
    for (;;) {
        if (Self.Terminated()) return "Stopped.";
        if (!Session.Drive()) return Session.EndText();
        Session.BeginWait();
        const long N = ReceiveStep(S, Buffer.data(), Buffer.size(), 200);
        Session.EndWait();
        if (N == 0) return "Peer closed connection...";
        if (N == -1) {
            const int E = LastSocketError();
            return E == ECONNRESET ? "Peer reset connection..."
                                   : "Error " + std::to_string(E) + "...";
        }
        if (N > 0 && !Session.Receive(Buffer.data(), std::size_t(N))) return Session.EndText();
        const double Now = NowSeconds();
        // A quiet step (-2) passes the tests above and ends up here. The handshake limit runs from
        // the start of the session, the idle limit from the last bytes received, so keep-alives
        // hold a session open.
        if (!Session.HandshakeDone() && Now - Started > kHandshakeSeconds)
            return "No handshake...";
        if (Now - Session.LastReceived() > kPeerIdleSeconds) return "Time out...";
        (void)Serving;
    }
}

}  // namespace

// N * 20 steps of 50 ms make N seconds; the wait is split up so that Terminate can cut it short.
void TTPeer::WaitSeconds(int N) {
    for (int I = 0; I < N * 20 && !Terminated(); ++I) std::this_thread::sleep_for(
        std::chrono::milliseconds(50));
}

void TTPeer::Execute() {
    PeerSession* Live = nullptr;
    {
        CriticalSectionGuard G(BitTorrentLock());
        peer_->Piece = -1;
        peer_->PieceOffset = 0;
        std::fill(peer_->BitField.begin(), peer_->BitField.end(), 0);
        peer_->Status = "Connecting...";
    }
    std::vector<IpAddress> Addresses = ResolveHostAddressesBlocking(peer_->Host);
    int S = -1;
    std::string Why = "Connection failed... Removing thread.";
    for (const IpAddress& A : Addresses) {
        if (Terminated()) break;
        S = CreateTcpSocket(A.family);
        if (S < 0) continue;
        SetSocketBlocking(S, false);
        peer_->Socket = S;
        int E = ConnectSocket(S, A, peer_->Port);
        bool Connected = E == 0;
        if (E != 0 && (E == EINPROGRESS || IsWouldBlock(E))) {
            for (int Waited = 0; Waited < 15000 && !Terminated(); Waited += 200) {
                const int R = WaitSocket(S, true, 200);
                if (R != 0) {
                    // A socket also turns writable when its connect has failed, so SO_ERROR has to
                    // tell success from failure.
                    int Err = 0;
                    socklen_t L = sizeof Err;
                    getsockopt(S, SOL_SOCKET, SO_ERROR, &Err, &L);
                    Connected = R > 0 && Err == 0;
                    break;
                }
            }
        }
        if (Connected) {
            NoDelay(S);
            break;
        }
        peer_->Socket = -1;
        CloseSocket(S);
        S = -1;
    }
    if (S >= 0 && !Terminated()) {
        // Session works through a reference to Out, so Out is declared first and destroyed last;
        // both are gone before the socket is closed below.
        SocketWireOutput Out(S, *this);
        PeerSession Session(peer_, torrent_, false, Out);
        Live = &Session;
        Why = Session.SendHandshake() ? RunSession(*this, S, Session, false) : Session.EndText();
        Session.SetStatus(Why);
        Live = nullptr;
    }
    (void)Live;
    if (S >= 0) {
        // Cleared before the close, so that the field does not name a descriptor number the system
        // may already have reused.
        peer_->Socket = -1;
        CloseSocket(S);
    }
    Finish(Why);
}

// The reason stays in Status for about 2 seconds before the peer is removed, unless the thread was
// told to stop. The lock is not held during that wait, so Torrent is looked at only after it has
// been taken again.
void TTPeer::Finish(const std::string& Why) {
    {
        CriticalSectionGuard G(BitTorrentLock());
        peer_->Status = Why;
    }
    if (!Terminated()) WaitSeconds(2);
    bool Left = false;
    {
        CriticalSectionGuard G(BitTorrentLock());
        TPeer& P = *peer_;
        if (P.Torrent && !Terminated()) {
            if (P.Piece >= 0 && P.PieceOffset > 0 && P.PieceOffset < P.PieceLength)
                P.Torrent->PartList[P.Piece] = P.PieceOffset;
            Left = P.Torrent->RemovePeer(P);
        } else if (P.Torrent) {
            P.Torrent->RemovePeer(P);
        }
        P.Thread = nullptr;
    }
    // Called after the lock has been released, and only when the peer left without being stopped;
    // a terminated thread brings in no new peers.
    if (Left) torrent_->StartPeers();
}

}  // namespace tw::bt
