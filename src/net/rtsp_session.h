// One RTSP recording session with a Windows Media or a RealNetworks server, without sockets:
// the requests it sends, the replies and interleaved frames it takes, and what it hands to its
// host (the client that owns the connection). The host sends the request texts, delivers the
// recorded bytes to the owner and ends the transfer as the session's end says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/realmedia.h"

namespace tw::rtsp {

// How a session ended.
enum class EndKind : std::uint8_t {
    SetupError,     // "Stream SETUP error." (done code 4)
    NoStreams,      // "No streams found." (done code 4)
    Reply,          // a reply that is not a success ends the transfer with it (done code 0)
    Closed,         // the server closed the connection (done code 1)
    Complete,       // every stream sent its end mark (done code 0)
    Broken,         // the server broke the protocol (done code 3)
    HttpFallback,   // the server answered HTTP: fetch the URL over HTTP
    StreamLibrary,  // an MP3 stream: the stream library records it
};

struct SessionEnd {
    EndKind kind = EndKind::Closed;
    int status = 0;
    std::string text;  // the status text of the reply, or why the session broke
};

struct SessionConfig {
    std::string url;        // the URL of the requests, with its port
    std::string host;       // as sent in OPTIONS (punycode)
    int port = 554;
    std::string path;       // with its query
    std::string user;       // empty: none
    std::string password;
    std::string ifModifiedSince;
    std::int32_t bandwidth = 1544000;
    std::uint32_t resumeFromMs = 0;  // restart: the stream time already recorded
    std::string proxyAuthLine;       // with its CRLF, for a session through a proxy's tunnel
};

class SessionHost {
public:
    virtual ~SessionHost() = default;
    // Each answers false when the transfer ended or changed meanwhile: the session then
    // touches nothing more.
    virtual bool SendRequest(const std::string& text) = 0;  // logs it and sends it
    virtual bool LogMessage(const std::string& text) = 0;   // a reply or a server message
    virtual bool Progress(const std::string& text) = 0;
    // The reply header the owner receives (OnHeader); false also when the owner stops.
    virtual bool Header(const std::string& header, int status) = 0;
    virtual bool Deliver(std::string_view bytes) = 0;  // OnFirstData; false also on stop
    virtual bool Rewrite(std::string_view header) = 0;  // OnWrite: over the file's start
    virtual std::string Cookie() = 0;
    // Asks the owner for an existing recording of the stream and starts reading it; the
    // answer comes through Session::ExistingRead.
    enum class Existing : std::uint8_t { None, Reading, Gone };
    virtual Existing ReadExisting(std::size_t streamCount) = 0;
    virtual double Now() = 0;  // seconds, monotonic
    virtual void End(const SessionEnd& end) = 0;
};

// The recording state that outlives one connection: a session that times out starts again
// from its stream position and goes on with the same file.
struct StreamRecord {
    RmRecording rm;
    bool rmHeaderWritten = false;
    std::uint32_t highestTime = 0;      // milliseconds
    std::int64_t referenceTime = -1;    // first RDT timestamp (-1: none yet)
    std::int64_t durationMs = 0;        // from the SDP range; -1 unknown
    std::int64_t received = 0;          // bytes handed to the owner
    bool anyStreamByte = false;
    // Windows Media: data packets recorded, and those a player may seek to.
    std::uint32_t asfPackets = 0;
    std::vector<std::uint32_t> asfIndex;
    bool asfIndexed = false;
    int status = 0;
    bool complete = false;
};

enum class Phase : std::uint8_t {
    Options,         // waiting for the first reply
    Describe,        // the DESCRIBE reply
    DescribeBody,    // the rest of its body
    Setup,           // a SETUP reply with streams left to set up
    LastSetup,       // the reply to the last SETUP
    Subscribe,       // the subscribe reply (or the single control's SETUP reply)
    Continuing,      // an existing recording is read before PLAY
    Play,            // the PLAY reply
    Data,            // stream data
    PacketPair,      // the packet-pair reply
    PacketPairBody,  // the rest of its body
    Ended,
};

class Session {
public:
    Session(SessionHost& host, SessionConfig config, std::shared_ptr<StreamRecord> record);

    // The opening request; the host sends it when the connection is established.
    std::string OpeningRequest();
    // Bytes from the server.
    void Receive(std::string_view bytes);
    // The server closed the connection.
    void ServerClosed();
    // The existing recording asked for (`usable` false: none that this one can continue).
    void ExistingRead(bool usable, const RmExisting& existing, std::string packets);

    Phase CurrentPhase() const { return phase_; }
    bool Ended() const { return phase_ == Phase::Ended; }
    bool WindowsMedia() const { return wms_; }
    std::uint32_t CSeq() const { return cseq_; }
    const std::string& ContentType() const { return contentType_; }
    bool HeaderGiven() const { return headerGiven_; }
    // The stream time reached (milliseconds) and whether the server called the stream live.
    std::uint32_t PlayTime() const { return playTime_; }
    bool Live() const { return live_; }

    // Receive buffers never grow beyond this.
    static constexpr std::size_t kMaxBuffer = 4u << 20;

private:
    bool Send(const std::string& text);
    void Finish(EndKind kind, int status, std::string text);
    void Process();
    void HandleFirstReply(const std::string& reply);
    void SendDescribe(bool useRn5, bool asHttp);
    bool HandleReply(const std::string& reply);
    void TakeBody();
    void HandleSdp();
    void HandleWmsSdp();
    void HandleRealSdp();
    void SendSetup();
    void SendPacketPair();
    void SendKeepAlive();
    void SendSubscribe();
    void SendPlay();
    void SendPlayRequest();
    void BuildRecording(const std::vector<std::int32_t>& rules);
    void HandleData();
    bool HandleServerMessage();
    bool HandleAsfFrame(std::size_t len);
    bool HandleRealFrame(std::size_t len);
    bool RecordEnd();
    bool AppendAsfIndex();
    bool SayProgress();
    std::string WmLines() const;

    SessionHost& host_;
    SessionConfig cfg_;
    std::shared_ptr<StreamRecord> recHold_;
    StreamRecord& rec_;
    Phase phase_ = Phase::Options;
    bool replySeen_ = false;
    std::uint32_t cseq_ = 0;
    std::string buffer_;
    std::string sessionId_, etag_, playlistGenId_, serverName_, challenge_;
    bool wms_ = false;
    std::uint32_t setupIndex_ = 0;
    std::uint32_t streamCount_ = 0;
    std::string sdp_;
    std::string replyHeader_;  // the DESCRIBE reply
    int replyStatus_ = 0;
    std::string contentType_;
    bool retriedSetup_ = false;
    bool retriedDescribe_ = false;
    bool rn5Tried_ = false;
    std::string rn5Line_;
    std::size_t bodyLength_ = 0;
    double lastKeepAlive_ = 0;
    bool live_ = false, raw_ = false;
    std::string singleControl_;
    std::uint32_t minPacketSize_ = 0;
    std::uint32_t endMarks_ = 0;
    std::uint32_t lastBandwidthTime_ = 0;
    std::int64_t jpegOffset_ = -1;
    std::vector<std::int32_t> chosenRules_;
    std::vector<std::string> wmsControls_;
    std::vector<std::int32_t> wmsNumbers_;
    bool headerGiven_ = false;
    std::uint32_t playTime_ = 0;
    std::vector<std::int64_t> resumeMarks_;
    std::string playRange_;
    double rangeEnd_ = 0;
    std::uint32_t existingTime_ = 0;  // an existing recording reaches this stream time
    std::string existingPackets_;     // its packets, handed on after the new header
};

}  // namespace tw::rtsp
