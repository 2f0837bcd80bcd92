// The swarm: the peer list of a running torrent, piece assignment, take-over, the periodic
// check, and the torrent as the transfer of an Internet client.
#include <algorithm>

#include "bittorrent/peer_wire.h"
#include "bittorrent/torrent.h"
#include "platform/socket.h"

namespace tw::bt {

// ---- TPeer ------------------------------------------------------------------------------------

void TPeer::CountReceived(std::int64_t Bytes) {
    if (Bytes <= 0) return;
    const std::int64_t S = std::int64_t(NowSeconds());
    std::lock_guard<std::mutex> L(SpeedLock);
    // Set once and never moved: Speed uses it to tell how much of the minute has really passed.
    if (FirstSecond < 0) FirstSecond = S;
    // Entries are in time order, so only the last can belong to the current second. This keeps one
    // entry per second, however many blocks arrive.
    if (!Speed60.empty() && Speed60.back().first == S) {
        Speed60.back().second += Bytes;
    } else {
        Speed60.emplace_back(S, Bytes);
    }
    while (!Speed60.empty() && Speed60.front().first <= S - 60) Speed60.erase(Speed60.begin());
}

std::int64_t TPeer::Speed() {
    const std::int64_t S = std::int64_t(NowSeconds());
    std::lock_guard<std::mutex> L(SpeedLock);
    if (Speed60.empty()) return 0;
    std::int64_t Sum = 0;
    // Old entries are removed only when bytes arrive, so a silent peer still has some here and
    // they must be filtered out.
    for (const auto& [Second, Bytes] : Speed60)
        if (Second > S - 60) Sum += Bytes;
    // A young peer is averaged over its own time: first bytes at second 100 and now 104 gives 5
    // seconds, so 5000 bytes make 1000 per second. Later the span stays at 60, silent seconds
    // included.
    const std::int64_t Span = FirstSecond > S - 60 ? S - FirstSecond + 1 : 60;
    return Sum / std::max<std::int64_t>(Span, 1);
}

bool TPeer::HasPiece(std::int32_t N) const {
    return N >= 0 && std::size_t(N / 8) < BitField.size() && (BitField[N / 8] & (0x80 >> (N % 8)));
}

void TPeer::StartThread(std::shared_ptr<TPeer> Self) {
    if (Thread || !Torrent) return;
    auto* T = new TTPeer(std::move(Self), Torrent->shared_from_this());
    // Set before Start because the thread may run at once. After a successful Start, T frees
    // itself and must not be touched here; only a thread that failed to start is deleted by hand.
    Thread = T;
    T->SetFreeOnTerminate(true);
    if (!T->Start()) {
        Thread = nullptr;
        delete T;
    }
}

void TPeer::StopThread() {
    // Only asks and does not wait. Shutting the socket down wakes a thread that is blocked on it,
    // which Terminate alone may not do.
    Stopping = true;
    if (Thread) Thread->Terminate();
    const int S = Socket.load();
    if (S >= 0) ShutdownSocket(S);
}

// ---- Peers of a torrent ----------------------------------------------------------------------

int TPeers::PeerIndex(const TPeer& Peer) const {
    for (std::size_t I = 0; I < Peers.size(); ++I)
        if (Peers[I].get() == &Peer) return int(I);
    return -1;
}

bool TPeers::AddPeer(const std::string& Host, int Port, int Index, const std::string& Disc) {
    CriticalSectionGuard G(BitTorrentLock());
    if (Host.empty() || Port <= 0 || Port > 65535) return false;
    const std::string Key = Host + ":" + std::to_string(Port);
    // Only tracker peers are checked for duplicates. RemovePeer adds its peer back with another
    // Index.
    if (Index == -2 && PeerKeys.count(Key)) return false;
    // The commas make the match exact, so a ban on port 80 does not hit 8080. The first and last
    // entries of BannedPeers need their outer commas too.
    if (BannedPeers.find("," + Key + ",") != std::string::npos) return false;
    const bool Replace = Index >= 0 && std::size_t(Index) < Peers.size();
    // A replacement does not lengthen the list, so the bound does not apply to it.
    if (!Replace && Peers.size() >= kMaxPeersListed) return false;
    auto P = std::make_shared<TPeer>();
    P->Host = Host;
    P->Port = Port;
    P->Torrent = this;
    P->PeerID = PeerID;
    P->InfoHash = InfoHash;
    P->PieceLength = PieceSize;
    // Sized like the torrent's own bit field and empty: nothing is picked from the peer until its
    // pieces are known.
    P->BitField.assign(BitField.size(), 0);
    P->Discarded = Disc;
    P->LastActivity = NowSeconds();
    PeerKeys.insert(Key);
    if (Replace) {
        Peers[std::size_t(Index)] = P;
        P->Active = true;
        P->StartThread(P);
    } else {
        // New peers wait at the end, inactive. TryTakeOver relies on this order when it stops at
        // the first inactive entry.
        Peers.push_back(P);
    }
    return true;
}

void TPeers::StartPeers() {
    CriticalSectionGuard G(BitTorrentLock());
    if (ClientWindow == kNoWindow) return;  // not running
    if (PieceLeft == 0) {
        if (!FinishPosted_) {
            FinishPosted_ = true;
            PostToClient(WM_BT_FINISHED, 0);
        }
        return;
    }
    int Running = 0;
    for (const PeerPtr& P : Peers) {
        // With 5 pieces left and 5 in progress, a further peer would find nothing to fetch.
        if (PieceLeft - std::int32_t(InProgress.size()) <= 0) break;
        if (P->Stopping) continue;
        if (!P->Active) {
            P->Active = true;
            P->LastActivity = NowSeconds();
            P->StartThread(P);
        }
        // Peers already running count as well, so each call only tops the number up to DMaxPeers.
        if (++Running >= DMaxPeers) break;
    }
}

// Returns the lowest piece that the peer has and we lack, that is wanted, not reserved, and has
// not failed its check from this peer; -1 when there is none. CheckOnly asks the same without
// reserving it.
std::int32_t TPeers::PickPiece(TPeer& Peer, bool CheckOnly, std::int64_t& ResumeOffset) {
    // BitTorrent lock held.
    ResumeOffset = 0;
    Peer.PieceLength = PieceSize;
    const std::size_t Bytes = std::min(Peer.BitField.size(), BitField.size());
    for (std::size_t B = 0; B < Bytes; ++B) {
        // Remote bits 11000000 and ours 10000000 leave 01000000, which is piece B * 8 + 1.
        const std::uint8_t Candidates = Peer.BitField[B] & std::uint8_t(~BitField[B]);
        if (!Candidates) continue;
        for (int Bit = 0; Bit < 8; ++Bit) {
            if (!(Candidates & (0x80 >> Bit))) continue;
            const std::int32_t N = std::int32_t(B * 8 + std::size_t(Bit));
            // The last byte may have spare bits beyond the final piece.
            if (N >= PieceCount) break;
            if (InProgress.count(N)) continue;
            if (Peer.Discarded.find(":" + std::to_string(N) + ":") != std::string::npos) continue;
            if (!IsPieceWanted(N)) continue;
            if (!CheckOnly) {
                InProgress[N] = &Peer;
                auto Part = PartList.find(N);
                if (Part != PartList.end()) {
                    // The bytes an earlier peer fetched are resumed from here. The entry is erased
                    // because progress now lives with the peer that holds the piece.
                    ResumeOffset = Part->second;
                    PartList.erase(Part);
                }
                Peer.PieceLength = PieceLengthOf(N);
            }
            return N;
        }
    }
    return -1;
}

bool TPeers::TryTakeOver(TPeer& Peer, bool FromWindow) {
    // Only a clearly slower peer loses its piece: at 1000 bytes per second the limit is 800, so
    // one at 700 qualifies and one at 850 does not.
    const std::int64_t Own = Peer.Speed() * 8 / 10;
    if (Own == 0 || (FromWindow && Peer.Piece < 0)) return false;
    CriticalSectionGuard G(BitTorrentLock());
    TPeer* Chosen = nullptr;
    {
        CriticalSectionGuard T(TakeOverLock());
        for (const PeerPtr& P : Peers) {
            if (!P->Active) break;
            if (P.get() == &Peer || !P->Busy || P->Piece < 0) continue;
            if (!Peer.HasPiece(P->Piece)) continue;
            if (P->Speed() >= Own) continue;
            // The search goes on, so the last match in list order is taken, not the slowest.
            Chosen = P.get();
        }
        if (!Chosen) return false;
        // The peer's own reservation is given up first, or no one could pick that piece again.
        if (Peer.Piece >= 0) {
            auto It = InProgress.find(Peer.Piece);
            if (It != InProgress.end() && It->second == &Peer) InProgress.erase(It);
        }
        Chosen->TakenOver = true;
        Peer.Piece = Chosen->Piece;
        Peer.PieceOffset = Chosen->PieceOffset;
        Peer.PieceLength = Chosen->PieceLength;
        Chosen->Piece = -1;
        // The running hash covers exactly the first PieceOffset bytes, so the two have to move
        // together.
        Peer.Hash = std::move(Chosen->Hash);
        InProgress[Peer.Piece] = &Peer;
    }
    return true;
}

bool TPeers::RemovePeer(TPeer& Peer) {
    // BitTorrent lock held.
    const int Index = PeerIndex(Peer);
    // Frees all the peer's reservations, the pieces ahead included, even when it is no longer
    // listed.
    for (auto It = InProgress.begin(); It != InProgress.end();) {
        if (It->second == &Peer) It = InProgress.erase(It);
        else ++It;
    }
    if (Index < 0) return true;
    // Holds the peer alive, since its list entry is replaced or erased below while Peer is still
    // read.
    const PeerPtr Keep = Peers[std::size_t(Index)];
    PeerKeys.erase(Peer.Host + ":" + std::to_string(Peer.Port));
    if (Peer.EndReason.load() == int(TPeer::End::Reconnect)) {
        // A reconnect takes the same place in the list and starts at once. Discarded goes along,
        // so pieces that failed are not asked of this host again.
        AddPeer(Peer.Host, Peer.Port, Index, Peer.Discarded);
        return false;
    }
    // The index is the one the peer had before the erase.
    PostToClient(WM_BT_PEER_REMOVED, Index);
    Peers.erase(Peers.begin() + Index);
    // Goes to the end of the list to wait its turn behind the others.
    AddPeer(Peer.Host, Peer.Port, -1, Peer.Discarded);
    return true;
}

void TPeers::Stop(bool AnnounceStop) {
    if (AnnounceStop && IsMainThread()) Announce("&event=stopped");
    std::vector<PeerPtr> Old;
    {
        CriticalSectionGuard G(BitTorrentLock());
        for (const PeerPtr& P : Peers) {
            // Only a partly fetched piece is worth keeping. PickPiece later hands the offset out
            // as ResumeOffset.
            if (P->Piece >= 0 && P->PieceOffset > 0 && P->PieceOffset < P->PieceLength)
                PartList[P->Piece] = P->PieceOffset;
            P->Torrent = nullptr;
            P->StopThread();
        }
        // The peers are released after the lock, when Old goes; a thread still running keeps its
        // own reference.
        Old.swap(Peers);
        PeerKeys.clear();
        InProgress.clear();
        // From here on PostToClient drops messages and StartPeers does nothing.
        ClientWindow = kNoWindow;
        FinishPosted_ = false;
    }
    FlushPendingWrites();
    PieceFiles.CloseAll();
}

void TPeers::PostToClient(MsgId Msg, WParam W, const std::string* Text, LParam L) {
    if (ClientWindow == kNoWindow) {
        // The call owns Text, so it is freed even when no window is there to receive it.
        delete Text;
        return;
    }
    if (Text) {
        PostMessage(ClientWindow, Msg, W, reinterpret_cast<LParam>(Text),
                    [](MsgId, WParam, LParam P) { delete reinterpret_cast<std::string*>(P); });
    } else {
        PostMessage(ClientWindow, Msg, W, L);
    }
}

void TPeers::NoteReceived(std::int64_t Count) {
    ReceivedUnposted_ += Count;
    // While a message is in flight, bytes only add up. Of three blocks of 16384, the first is
    // posted and the other 32768 wait for the first call after Progress clears the flag.
    if (ReceivedPosted_.exchange(true)) return;
    CriticalSectionGuard G(BitTorrentLock());
    PostToClient(WM_BT_RECEIVED, WParam(ReceivedUnposted_.exchange(0)));
}

// ---- The torrent as a client's transfer ------------------------------------------------------

bool TPeers::BeginTransfer(WindowHandle Window, const std::string& Folder, std::string& Error) {
    {
        CriticalSectionGuard G(BitTorrentLock());
        if (ClientWindow != kNoWindow) {
            Error = "the torrent runs already";
            return false;
        }
        // A folder from an earlier run wins over the one given. Otherwise "D:\Down" with the name
        // "Set" becomes "D:\Down\Set\".
        if (Directory.empty()) {
            if (Folder.empty()) {
                Error = "no folder for its files";
                return false;
            }
            Directory = Folder;
            if (Directory.back() != '\\') Directory += '\\';
            if (!Name.empty()) Directory += Name + "\\";
        }
        if (Directory.back() != '\\') Directory += '\\';
        ClientWindow = Window;
        FailureReason.clear();
        Paused[1] = false;
        FinishPosted_ = false;
        DiskFailed = false;
        TrackerTries_ = 0;
    }
    // Announced after the lock is released and the state of the new run is set.
    Announce("&event=started");
    return true;
}

void TPeers::StopTransfer(bool AnnounceStop) { Stop(AnnounceStop); }

void TPeers::SetClientPaused(bool P) {
    CriticalSectionGuard G(BitTorrentLock());
    Paused[0] = P;
}

void TPeers::CheckTimeouts() {
    if (NowSeconds() - LastAnnounce > 30 * 60) Announce("");
    {
        CriticalSectionGuard G(BitTorrentLock());
        const double Now = NowSeconds();
        for (const PeerPtr& P : Peers) {
            if (P->Active && !P->Stopping && Now - P->LastActivity > 5 * 60) {
                // The reason is stored before the shutdown wakes the thread, so the thread finds
                // it when its connection ends.
                P->EndReason = int(TPeer::End::Timeout);
                const int S = P->Socket.load();
                if (S >= 0) ShutdownSocket(S);
            }
        }
    }
    FlushPendingWrites();
}

TorrentProgress TPeers::Progress() {
    // Cleared before the figures are read, so bytes that arrive from now on post a new message.
    ReceivedPosted_ = false;
    CriticalSectionGuard G(BitTorrentLock());
    TorrentProgress P;
    P.SelectedSize = SelectedSize;
    // An estimate in whole pieces, capped because the last may be shorter: with pieces of 100 and
    // 250 selected, 3 left gives 250 rather than 300, and 1 left gives 100 remaining and 150 done.
    P.Remaining = std::min<std::int64_t>(std::int64_t(PieceLeft) * PieceSize, SelectedSize);
    P.Done = std::max<std::int64_t>(SelectedSize - P.Remaining, 0);
    P.Peers = int(Peers.size());
    return P;
}

std::string TPeers::FailureText() {
    CriticalSectionGuard G(BitTorrentLock());
    return FailureReason;
}

}  // namespace tw::bt
