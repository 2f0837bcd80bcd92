// The peer wire protocol: one session per connection, as a state machine over received bytes
// (PeerSession), driven by a peer thread with a blocking socket (TTPeer) for the connections
// this client makes, and by a connection thread of the listener for the ones it accepts.
//
// Every byte from a peer is hostile. A message longer than kMaxWireMessage, a handshake with
// another protocol or info hash, our own peer id, a bitfield of the wrong length, a have or
// request naming no piece, a request longer than kMaxRequestLength or past its piece's end, a
// request for a piece we lack (or while seeding is off) ends the session.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bittorrent/torrent.h"
#include "platform/thread.h"

namespace tw::bt {

inline constexpr std::size_t kHandshakeSize = 68;
inline constexpr std::uint32_t kMaxWireMessage = 35000;
// Requests kept outstanding with one peer, and pieces reserved for it beyond its current one.
inline constexpr std::size_t kRequestPipeline = 256;
inline constexpr std::size_t kMaxPiecesAhead = 16;
// A connection that brings nothing this long ends.
inline constexpr double kPeerIdleSeconds = 300;
inline constexpr double kHandshakeSeconds = 30;

enum class WireId : std::uint8_t {
    Choke = 0,
    Unchoke = 1,
    Interested = 2,
    NotInterested = 3,
    Have = 4,
    Bitfield = 5,
    Request = 6,
    Piece = 7,
    Cancel = 8,
};

std::string MakeHandshake(const std::string& InfoHashBytes, const std::string& PeerId);
std::string MakeMessage(WireId Id, std::string_view Payload = {});
void PutBe32(std::string& Out, std::uint32_t V);
std::uint32_t GetBe32(const char* P);

// Where a session's bytes go.
class WireOutput {
public:
    virtual ~WireOutput() = default;
    // False when the connection cannot take them (it then ends).
    virtual bool Send(std::string_view Bytes) = 0;
};

// A non-blocking socket written as if it blocked (waiting up to a minute for room), given up
// at once when its thread is asked to end.
class SocketWireOutput : public WireOutput {
public:
    SocketWireOutput(int Socket, Thread& Owner) : s_(Socket), owner_(Owner) {}
    bool Send(std::string_view Bytes) override;

private:
    int s_;
    Thread& owner_;
};

class PeerSession {
public:
    // Outgoing: Peer is a listed peer of Torrent, its handshake is still to come. Serving: the
    // remote handshake was taken already and the session never downloads.
    PeerSession(PeerPtr Peer, TorrentPtr Torrent, bool Serving, WireOutput& Out);

    // Takes received bytes and acts on every whole message; false when the session ends
    // (EndText says why).
    bool Receive(const char* Data, std::size_t Count);
    // Sends what the state asks for (interest, requests); false when the session ends.
    bool Drive();
    // The connection is about to wait for data: while it waits another peer may take its piece
    // over.
    void BeginWait();
    void EndWait();

    bool HandshakeDone() const { return handshake_; }
    const std::string& EndText() const { return endText_; }
    // Seconds (monotonic) of the last bytes received.
    double LastReceived() const { return lastReceived_; }
    // Sends our handshake (outgoing) or answer (serving) and, after it, our bitfield.
    bool SendHandshake();
    bool SendBitfield();
    void SetStatus(const std::string& Text);

private:
    bool End(const std::string& Why);
    bool HandleHandshake(const char* P);
    bool HandleMessage(WireId Id, const char* Payload, std::uint32_t Length);
    bool OnPiece(const char* Payload, std::uint32_t Length);
    bool OnRequest(const char* Payload, std::uint32_t Length);
    bool Detached();
    void ReleasePiece();
    bool EnsurePiece();
    // Makes the first piece ahead the peer's current one.
    void PromoteAhead();
    // Verifies the current piece once all its bytes are in, and goes on with the next.
    void CompleteCurrent();
    // Marks the requests in flight as answered in vain (a choke, a take-over, a release).
    void DropOutstanding(std::int32_t OnlyPiece);

    PeerPtr peer_;
    TorrentPtr torrent_;
    bool serving_;
    WireOutput& out_;
    std::string in_;
    std::size_t inPos_ = 0;
    bool handshake_ = false;
    bool choked_ = true, sentInterested_ = false, peerInterested_ = false, fetching_ = false;
    int lastSent_ = 0, haveCount_ = 0, wrongCount_ = 0;
    double lastInterest_ = -1e9;
    double lastReceived_ = 0;
    double lastStatusPost_ = 0;
    // Requests sent and not yet answered, in the order sent (peers answer in that order).
    struct Request {
        std::int32_t N;
        std::int64_t Begin, Len;
    };
    std::deque<Request> outstanding_;
    std::int64_t nextRequest_ = 0;  // of the current piece
    std::int32_t current_ = -1;     // the current piece as this session last set it
    // Pieces after the current one, reserved for this peer (in InProgress).
    struct Ahead {
        std::int32_t N;
        std::int64_t Length, Received = 0, NextRequest = 0;
        std::unique_ptr<Digester> Hash;
    };
    std::deque<Ahead> ahead_;
    // Answers to requests that were dropped (after a choke or a take-over) are let through
    // without counting as wrong, this many of them.
    std::vector<std::pair<std::int32_t, std::int64_t>> stale_;
    std::string endText_;
    std::string block_;
};

// The thread of one listed peer: connects, handshakes, downloads and serves.
class TTPeer : public Thread {
public:
    TTPeer(PeerPtr Peer, TorrentPtr Torrent) : peer_(std::move(Peer)), torrent_(std::move(Torrent)) {}

protected:
    void Execute() override;

private:
    void Finish(const std::string& Why);
    void WaitSeconds(int N);
    PeerPtr peer_;
    TorrentPtr torrent_;
};

// ---- The listener ----------------------------------------------------------------------------

inline constexpr int kMaxIncomingConnections = 64;

// Starts the process's listener (once) on the preferred port, else on 10000 upwards; the port
// bound becomes ListenPort(). False when nothing could be bound.
bool StartListener();
// Stops it: no new connection, every connection thread ended and waited for.
void StopListener();
bool ListenerRunning();
// Connections being served now.
int IncomingConnectionCount();

// Handles one accepted connection whose first bytes (Count of them) are in Head; blocks until
// it ends. Used by the listener's connection threads.
class TSrvEvent;
void ServeIncomingPeer(Thread& Self, int Socket, std::string Head);

}  // namespace tw::bt
