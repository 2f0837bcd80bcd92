// The incoming-connection listener: one thread accepts peers on the BitTorrent port and hands
// each connection to a thread of its own, which finds the torrent by the handshake's info hash
// and serves blocks from the files on disk.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "bittorrent/peer_wire.h"
#include "bittorrent/upnp.h"
#include "net/listen_socket.h"
#include "platform/socket.h"

namespace tw::bt {

namespace {

class TSrvEventThread;

// The listener's state (the listener lock guards the connection list).
struct ListenerState {
    // A connection thread also holds this while it removes itself and closes its socket, so a
    // holder sees list and sockets in step.
    std::mutex Lock;
    // Raw pointers to threads set to free themselves when they end: one taken from here may be
    // used only while Lock is held, because a thread erases itself under that lock before it ends.
    std::set<TSrvEventThread*> Connections;
    // Changed together with Connections under Lock, yet atomic so that IncomingConnectionCount and
    // the wait in StopListener can read it without locking.
    std::atomic<int> Count{0};
};

ListenerState& State() {
    static ListenerState S;
    return S;
}

class TSrvEventThread : public Thread {
public:
    TSrvEventThread(int Socket) : s_(Socket) {}
    int Socket() const { return s_; }

protected:
    void Execute() override {
        std::string Head;
        char Buf[kHandshakeSize];
        const double Started = NowSeconds();
        // The handshake, however it is split, within its time.
        while (Head.size() < kHandshakeSize && !Terminated()) {
            if (NowSeconds() - Started > kHandshakeSeconds) break;
            const int R = WaitSocket(s_, false, 200);
            if (R < 0) break;
            if (R == 0) continue;
            // Asks for no more than the rest of the handshake: after 40 bytes it reads at most
            // kHandshakeSize - 40. What the peer sends behind it stays in the socket for the
            // session's own reads.
            const long N = RecvSocket(s_, Buf, kHandshakeSize - Head.size());
            if (N <= 0 && !(N < 0 && IsWouldBlock(LastSocketError()))) break;
            if (N > 0) Head.append(Buf, std::size_t(N));
        }
        if (Head.size() == kHandshakeSize && !Terminated()) ServeIncomingPeer(*this, s_, Head);
        ShutdownSocket(s_);
        // Leaving the set and closing the socket share one lock section, so StopListener cannot
        // shut down a descriptor number that the system has already given to something else.
        std::lock_guard<std::mutex> L(State().Lock);
        State().Connections.erase(this);
        State().Count--;
        CloseSocket(s_);
    }

private:
    int s_;
};

class TWebServer : public Thread {
public:
    explicit TWebServer(int Socket) : s_(Socket) {}
    ~TWebServer() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        while (!Terminated()) {
            const int R = WaitSocket(s_, false, 200);
            if (R <= 0) continue;
            const int C = AcceptSocket(s_);
            if (C < 0) {
                // A failing accept, for example with no descriptors left, can leave the listening
                // socket readable; the pause keeps the loop from spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            SetSocketBlocking(C, false);
            int One = 1;
            ::setsockopt(C, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
            // Held from the count check until Start has returned, so a thread that finishes at
            // once cannot erase itself before it has been inserted and counted.
            std::lock_guard<std::mutex> L(State().Lock);
            if (State().Count.load() >= kMaxIncomingConnections) {
                CloseSocket(C);
                continue;
            }
            auto* T = new TSrvEventThread(C);
            T->SetFreeOnTerminate(true);
            State().Connections.insert(T);
            State().Count++;
            if (!T->Start()) {
                State().Connections.erase(T);
                State().Count--;
                CloseSocket(C);
                delete T;
            }
        }
    }

private:
    int s_;
};

std::mutex gListenerLock;
std::unique_ptr<TWebServer> gListener;
int gListenSocket = -1;

}  // namespace

// Returns on a failure without closing S, because the calling thread shuts it down and closes it.
void ServeIncomingPeer(Thread& Self, int S, std::string Head) {
    if (Head.size() < kHandshakeSize || Head[0] != 19 ||
        std::memcmp(Head.data() + 1, "BitTorrent protocol", 19) != 0)
        return;
    // The handshake has 1 length byte, 19 of protocol name and 8 reserved, so the info hash starts
    // at 28 and the peer id at 48, each 20 bytes long.
    const std::string Hash = DigestToHex(std::string_view(Head).substr(28, 20), true);
    TorrentPtr Torrent = FindTorrent(Hash);
    if (!Torrent || Torrent->PieceCount <= 0) return;
    const std::string RemoteId = Head.substr(48, 20);
    if (RemoteId == Torrent->PeerID) return;  // ourselves, through an address a tracker gave
    auto Peer = std::make_shared<TPeer>();
    int Port = 0;
    Peer->Host = FormatIpAddress(SocketPeerIpAddress(S, &Port));
    Peer->Port = Port;
    Peer->RemoteId = RemoteId;
    {
        CriticalSectionGuard G(BitTorrentLock());
        Peer->BitField.assign(Torrent->BitField.size(), 0);
    }
    SocketWireOutput Out(S, Self);
    PeerSession Session(Peer, Torrent, true, Out);
    if (!Session.SendHandshake() || !Session.SendBitfield()) return;
    std::vector<char> Buffer(65536);
    while (!Self.Terminated()) {
        const int R = WaitSocket(S, false, 200);
        if (R < 0) return;
        if (R == 0) {
            if (NowSeconds() - Session.LastReceived() > kPeerIdleSeconds) return;
            continue;
        }
        const long N = RecvSocket(S, Buffer.data(), Buffer.size());
        if (N == 0) return;
        if (N < 0) {
            if (IsWouldBlock(LastSocketError())) continue;
            return;
        }
        if (!Session.Receive(Buffer.data(), std::size_t(N))) return;
    }
}

bool StartListener() {
    std::lock_guard<std::mutex> L(gListenerLock);
    if (gListener) return true;
    int Bound = 0;
    const int S = OpenListenSocket(ListenPort(), 10000, false, &Bound);
    if (S < 0) return false;
    // Non-blocking, because a connection can vanish between the wait and the accept, which would
    // then block and keep the thread from noticing Terminate.
    SetSocketBlocking(S, false);
    SetListenPort(Bound);
    gListenSocket = S;
    gListener = std::make_unique<TWebServer>(S);
    if (!gListener->Start()) {
        gListener.reset();
        CloseSocket(S);
        gListenSocket = -1;
        return false;
    }
    return true;
}

void StopListener() {
    std::unique_ptr<TWebServer> Old;
    int S;
    {
        std::lock_guard<std::mutex> L(gListenerLock);
        Old = std::move(gListener);
        S = gListenSocket;
        gListenSocket = -1;
    }
    if (!Old) return;
    // Joined outside gListenerLock, so ListenerRunning is not held up, and before the set is
    // walked, so this listener can add no connection behind the loop below.
    Old.reset();  // asked to end and waited for
    CloseSocket(S);
    {
        std::lock_guard<std::mutex> L(State().Lock);
        for (TSrvEventThread* T : State().Connections) {
            T->Terminate();
            // Shut down, not closed: this wakes a thread waiting on the socket, and that thread
            // then closes it itself.
            ShutdownSocket(T->Socket());
        }
    }
    // Waits at most 200 x 25 ms = 5 seconds, then returns even if some connections are still
    // ending.
    for (int I = 0; I < 200 && State().Count.load() > 0; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

bool ListenerRunning() {
    std::lock_guard<std::mutex> L(gListenerLock);
    return gListener != nullptr;
}

int IncomingConnectionCount() { return State().Count.load(); }

}  // namespace tw::bt
