// Tracker announces over HTTP through the program's Internet client, and the replies.
#include "bittorrent/torrent.h"
#include "net/http_client.h"
#include "net/http_client_settings.h"

namespace tw::bt {

std::string TPeers::GetAnnounceUrl(const std::string& Event) {
    std::int64_t Up, Down, Left;
    {
        CriticalSectionGuard G(BitTorrentLock());
        // The real totals: what this run of the program sent and received.
        Up = UploadedSinceStart;
        Down = DownloadedSinceStart;
        Left = std::max<std::int64_t>(TotalSize - TotalRead, 0);
        // What is still wanted, counted by held pieces (TotalRead also counts blocks of pieces
        // not yet checked).
        std::int64_t Held = 0;
        for (std::int32_t N = 0; N < PieceCount; ++N)
            if (HasPiece(N)) Held += PieceLengthOf(N);
        Left = TotalSize - Held;
    }
    std::string U = Tracker;
    U += U.find('?') != std::string::npos ? "&" : "?";
    U += "info_hash=";
    for (std::size_t I = 0; I + 1 < InfoHash.size(); I += 2) U += "%" + InfoHash.substr(I, 2);
    U += "&peer_id=" + PeerID;
    U += "&port=" + std::to_string(ListenPort());
    U += "&uploaded=" + std::to_string(Up);
    U += "&downloaded=" + std::to_string(Down);
    U += "&left=" + std::to_string(Left);
    U += Event;
    U += "&numwant=256&compact=1&no_peer_id=1";
    return U;
}

void TPeers::Announce(const std::string& Event) {
    // A regular announce waits for the one under way. A "started" or "stopped" one tells the
    // tracker that this client joins or leaves the swarm: the awaited one is given up for it.
    if (AnnounceClient_ && AnnounceClient_->IsBusy() && Event != "&event=started" &&
        Event != "&event=stopped")
        return;
    if (Tracker.empty()) {
        // No tracker: peers can only come to the listener.
        CurrentEvent = Event;
        LastAnnounce = NowSeconds();
        HandleTrackerReply({}, TDoneCode::Failed);
        return;
    }
    CurrentEvent = Event;
    LastAnnounce = NowSeconds();
    if (Event == "&event=started") {
        CriticalSectionGuard G(BitTorrentLock());
        for (const PeerPtr& P : Peers) {
            P->Torrent = nullptr;
            P->StopThread();
        }
        Peers.clear();
        PeerKeys.clear();
        InProgress.clear();
    }
    auto C = std::make_unique<THTTPClient>();
    C->SetURL(GetAnnounceUrl(Event));
    C->UserAgent = "BitTorrent/4.4.1";
    C->NoGzip = true;
    C->TimeOut = 30000;
    Reply_.clear();
    ReplyTooLong_ = false;
    // An announce given up for a later one reports nothing more, and touches nothing of the
    // torrent, which may be gone before that client is let go.
    AnnounceLife_ = std::make_shared<int>(0);
    const std::weak_ptr<int> Life = AnnounceLife_;
    C->OnFirstData = [this, Life](THTTPClient*, const char* Data, bool& Stop, std::int64_t Count) {
        if (Life.expired()) {
            Stop = true;
            return;
        }
        OnTrackerData(Data, Count, Stop);
    };
    C->OnDone = [this, Life](THTTPClient* Sender, TDoneCode Code, std::intptr_t) {
        if (Life.expired()) return;
        TDoneCode State = Code;
        if (Code == TDoneCode::Complete && (Sender->Status() < 200 || Sender->Status() > 299))
            State = TDoneCode::Failed;
        if (ReplyTooLong_) State = TDoneCode::Failed;
        OnTrackerDone(State);
    };
    THTTPClient* Raw = C.get();
    // The previous client may still be inside its own callback: it is let go later.
    if (AnnounceClient_) {
        THTTPClient* Old = AnnounceClient_.release();
        Thread::Queue([Old] { delete Old; });
    }
    AnnounceClient_ = std::move(C);
    if (!Raw->Start(false)) {
        AnnounceClient_.reset();
        HandleTrackerReply({}, TDoneCode::NoConnection);
    }
}

bool TPeers::StopAnnouncePending() const {
    return AnnounceClient_ && AnnounceClient_->IsBusy() && CurrentEvent == "&event=stopped";
}

void TPeers::OnTrackerData(const char* Data, std::int64_t Count, bool& Stop) {
    if (!Data || Count <= 0) return;
    if (Reply_.size() + std::size_t(Count) > kMaxTrackerReply) {
        // A reply this long is no tracker's: the announce ends without it.
        ReplyTooLong_ = true;
        Reply_.clear();
        Stop = true;
        if (AnnounceClient_) AnnounceClient_->Fail("The tracker's reply is too long.");
        return;
    }
    Reply_.append(Data, std::size_t(Count));
}

void TPeers::OnTrackerDone(TDoneCode State) {
    std::string Reply;
    Reply.swap(Reply_);
    HandleTrackerReply(Reply, State);
}

void TPeers::HandleTrackerReply(const std::string& Reply, TDoneCode State) {
    const std::string Event = CurrentEvent;
    if (Event == "&event=stopped") return;
    bool Refused = false;
    if (!Reply.empty()) {
        const BencodeResult B = BencodeTokens(Reply, [this](const std::string& Host, int Port) {
            AddPeer(Host, Port, -2, {});
        });
        const std::size_t Why = FindKey(B.Tokens, 0, "failure reason");
        if (Why != std::string::npos && B.Tokens[Why].Kind == TokenKind::String) {
            CriticalSectionGuard G(BitTorrentLock());
            FailureReason = B.Tokens[Why].Text.substr(0, 1000);
            Refused = true;
            State = TDoneCode::Failed;
        }
    }
    std::size_t PeerCount;
    {
        CriticalSectionGuard G(BitTorrentLock());
        PeerCount = Peers.size();
    }
    if (Refused && Event == "&event=started" && PeerCount == 0) {
        CriticalSectionGuard G(BitTorrentLock());
        PostToClient(WM_BT_FINISHED, -1);
        return;
    }
    if (!Refused && Event == "&event=started" && PeerCount <= 1 && Trackers.size() > 1 &&
        TrackerTries_ + 1 < Trackers.size()) {
        // Another tracker of the list is asked: from the last backwards, the first other one.
        for (std::size_t I = Trackers.size(); I-- > 0;) {
            if (Trackers[I] == Tracker) continue;
            const std::string Next = Trackers[I];
            Trackers.erase(Trackers.begin() + std::ptrdiff_t(I));
            Trackers.insert(Trackers.begin(), Next);
            Tracker = Next;
            ++TrackerTries_;
            Thread::Queue([W = weak_from_this()] {
                if (auto Self = W.lock()) Self->Announce("&event=started");
            });
            return;
        }
    }
    if (PeerCount > 0) State = TDoneCode::Complete;
    {
        CriticalSectionGuard G(BitTorrentLock());
        PostToClient(WM_BT_PEER_REMOVED, -1, nullptr, -1);
        PostToClient(WM_BT_ANNOUNCED, DoneNumber(State));
    }
    StartPeers();
}

}  // namespace tw::bt
