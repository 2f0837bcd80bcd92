// Windows Media streams of the Internet client: MMS over HTTP (a header request, then a play
// request whose chunk-framed reply is recorded) and MMS over TCP (binary commands, then ASF
// packets). Both hand the owner a playable ASF file: the header, the data packets padded to
// the fixed packet size and, where the stream ends with a close, a Simple Index Object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/strsearch.h"
#include "net/asf_stream.h"
#include "net/http_client.h"
#include "net/http_client_internal.h"
#include "net/mms_command.h"
#include "net/mms_http.h"

namespace tw {

namespace {

constexpr int kMmsHttpPort = 80;
constexpr int kMmstPort = 1755;
constexpr int kRtspPort = 554;
// The latest start time a play request asks for.
constexpr double kMaxStartSeconds = 4294967;

// Zero bytes that pad a short data packet up to the fixed packet size.
const char* ZeroBytes() {
    static const std::string zeros(kAsfMaxStreamPacket, '\0');
    return zeros.data();
}

// The local end of a connected socket in text form (address, port).
bool LocalEndOf(int socket, std::string& address, int& port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (socket < 0 || getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    } else {
        return false;
    }
    address = text;
    return true;
}

std::string MmstContentType(std::string_view path) {
    const std::string lower = LowerAscii(path);
    if (EndsWith(lower, ".wma")) return "audio/x-ms-wma";
    if (EndsWith(lower, ".wmv")) return "video/x-ms-wmv";
    return "video/x-ms-asf";
}

}  // namespace

// The stream state of one transfer, kept over the header and play requests of MMS over HTTP
// and over a fall-back from HTTP to TCP.
class THTTPClient::MmsWay {
public:
    // What handling one piece of a stream left the transfer in.
    enum class Step {
        Go,        // handled; the next piece may follow
        Held,      // a header part kept until the rest of the header comes
        Unusable,  // a header no stream can fill: not handed on
        Stop,      // the owner stopped, or the transfer ended or changed meanwhile
    };

    std::uint32_t sequence = 0;
    MmstReader tcp;
    MmshReader http;
    bool framed = false;      // the reply body of an MMS request is chunk-framed
    bool bodySeen = false;    // a byte of the current reply body has come
    bool headerOnly = false;  // the header request of MMS over HTTP
    bool stalled = false;     // an unusable header: nothing after it is handled
    MmsMode mode = MmsMode::None;
    AsfHeaderFacts facts;
    std::string pendingHeader;  // header parts held until the File Properties Object is whole
    std::string heldHeader;     // header bytes that came before the reply header (TCP)
    std::uint32_t playMs = 0;
    std::int64_t firstSendTime = -1;
    bool haveIndexList = false;
    std::vector<std::uint32_t> indexList;
    std::uint32_t dataPackets = 0;
    std::string playLines;  // pragma lines of the play request

    void ResetStream() { *this = MmsWay{}; }

    // What becomes of a part of the ASF header once its facts are known.
    enum class HeaderUse {
        HandOn,  // to the owner
        Hold,    // kept until the reply header has gone to the owner
        Learn,   // read for its facts only (the header request)
    };
    Step HeaderPart(THTTPClient& c, std::string_view payload, HeaderUse use);
    // Hands on the header bytes held back; false when the client stopped meanwhile.
    bool ReleaseHeld(THTTPClient& c);
    // An ASF data packet: its send time, the index list, progress, then the packet padded to
    // the fixed packet size.
    Step DataPacket(THTTPClient& c, std::string_view payload);
    // Appends the Simple Index Object; false when the client is gone or runs another transfer.
    bool AppendIndex(THTTPClient& c);
    // The end by the server's close: the index, "Download complete. Status: ...", OnDone Closed.
    void FinishByClose(THTTPClient& c);
    // The server closed before any reply header: a failure like an HTTP server's close before
    // its reply, with no index and no completion report.
    void EndWithoutReply(THTTPClient& c);
    // Restarts the client; when that cannot start, the transfer ends with OnDone NoConnection.
    static void Restart(THTTPClient& c, bool resume);

private:
    bool Deliver(THTTPClient& c, const char* data, std::size_t count) {
        Life life = c.Watch();
        return c.DeliverPiece(data, count) && !Gone(life);
    }
};

void THTTPClient::DeleteMmsWay(MmsWay* way) { delete way; }

THTTPClient::MmsWay::Step THTTPClient::MmsWay::HeaderPart(THTTPClient& c, std::string_view payload,
                                                          HeaderUse use) {
    dataPackets = 0;
    std::string held;
    if (!facts.known) {
        if (pendingHeader.size() + payload.size() > kMmsReceiveLimit) {
            pendingHeader.clear();
            mode = MmsMode::Unusable;
            return Step::Unusable;
        }
        pendingHeader.append(payload);
        switch (ReadAsfHeaderFacts(pendingHeader, facts)) {
            case AsfHeaderResult::NotYet:
                return Step::Held;
            case AsfHeaderResult::Unusable:
                pendingHeader.clear();
                mode = MmsMode::Unusable;
                return Step::Unusable;
            case AsfHeaderResult::Read:
                break;
        }
        playMs = 0;
        held.swap(pendingHeader);
        payload = held;
    }
    if (use == HeaderUse::Learn) return Step::Go;
    if (use == HeaderUse::Hold) {
        if (heldHeader.size() + payload.size() > kMmsReceiveLimit) {
            heldHeader.clear();
            mode = MmsMode::Unusable;
            return Step::Unusable;
        }
        heldHeader.append(payload);
        return Step::Go;
    }
    c.position_ += static_cast<std::int64_t>(payload.size());
    return Deliver(c, payload.data(), payload.size()) ? Step::Go : Step::Stop;
}

THTTPClient::MmsWay::Step THTTPClient::MmsWay::DataPacket(THTTPClient& c,
                                                          std::string_view payload) {
    std::uint32_t t = 0;
    if (AsfSendTime(payload, t)) {
        if (firstSendTime < 0) firstSendTime = t;
        const auto first = static_cast<std::uint32_t>(firstSendTime);
        playMs = facts.durationMs != 0 ? t : t >= first ? t - first : 0;
    }
    if (AsfPacketIndexed(payload) && indexList.size() < kAsfMaxIndexEntries) {
        haveIndexList = true;
        indexList.push_back(dataPackets);
    }
    ++dataPackets;
    if (c.ProgressLog) {
        std::string text = std::to_string(playMs / 1000) + " seconds of ";
        if (facts.durationMs != 0) text += std::to_string(facts.durationMs / 1000) + " of ";
        if (!c.Report(text + c.GetURL() + ".", LOG_PROGRESS, 0)) return Step::Stop;
    }
    c.position_ += static_cast<std::int64_t>(payload.size());
    if (!Deliver(c, payload.data(), payload.size())) return Step::Stop;
    if (payload.size() < facts.minPacketSize &&
        !Deliver(c, ZeroBytes(), facts.minPacketSize - payload.size())) {
        return Step::Stop;
    }
    return Step::Go;
}

THTTPClient::TStreamTimes THTTPClient::MmsStreamTimes() const {
    TStreamTimes T;
    if (!mms_ || !mms_->facts.known) return T;
    T.ElapsedMs = mms_->playMs;
    T.DurationMs = mms_->facts.durationMs;
    // The file properties' broadcast flag.
    T.Live = (mms_->facts.flags & 0x1) != 0;
    return T;
}

bool THTTPClient::MmsWay::ReleaseHeld(THTTPClient& c) {
    if (heldHeader.empty()) return true;
    std::string bytes;
    bytes.swap(heldHeader);
    c.position_ += static_cast<std::int64_t>(bytes.size());
    return Deliver(c, bytes.data(), bytes.size());
}

bool THTTPClient::MmsWay::AppendIndex(THTTPClient& c) {
    const std::string path = LowerAscii(c.Path());
    if (EndsWith(path, ".wmv") || (!haveIndexList && path.find(".wmv?") != std::string::npos)) {
        indexList.assign(1, 0);
        haveIndexList = true;
    }
    if (!haveIndexList) return true;
    if (!c.Report("Adding MMS index.", LOG_PROGRESS, 0)) return false;
    const std::string header =
        BuildAsfSimpleIndexHeader(static_cast<std::uint32_t>(indexList.size()), dataPackets);
    Life life = c.Watch();
    if (!c.DeliverPiece(header.data(), header.size())) return !Gone(life);
    const std::string entries = BuildAsfSimpleIndexEntries(indexList);
    if (!c.DeliverPiece(entries.data(), entries.size())) return !Gone(life);
    if (Gone(life)) return false;
    indexList.clear();
    indexList.shrink_to_fit();
    haveIndexList = false;
    return true;
}

void THTTPClient::MmsWay::FinishByClose(THTTPClient& c) {
    c.PostData.clear();
    if (!AppendIndex(c)) return;
    c.busy_ = false;
    c.StopTimer();
    c.CloseSockets();
    ++c.generation_;
    tcp.Reset();
    http.Reset();
    if (!c.Report(c.CompletionText(true), LOG_END, 0)) return;
    c.CallDone(TDoneCode::Closed);
}

void THTTPClient::MmsWay::EndWithoutReply(THTTPClient& c) {
    c.busy_ = false;
    c.PostData.clear();
    c.StopTimer();
    c.CloseSockets();
    ++c.generation_;
    tcp.Reset();
    http.Reset();
    indexList.clear();
    haveIndexList = false;
    std::string text = c.closeError_ != 0 ? "The connection was " + SocketErrorReason(c.closeError_)
                                          : std::string("The server closed the connection");
    if (!c.Report(text + " before its reply.", LOG_END, 0)) return;
    c.CallDone(TDoneCode::Closed);
}

void THTTPClient::MmsWay::Restart(THTTPClient& c, bool resume) {
    if (c.StartAgain(resume)) return;
    c.busy_ = false;
    c.PostData.clear();
    c.CallDone(TDoneCode::NoConnection);
}

// ---- Start and requests -------------------------------------------------------------------

bool THTTPClient::StartMms() {
    if (!mms_) mms_.reset(new MmsWay);
    if (!resuming_) mms_->ResetStream();
    IfModifiedSince.clear();
    if (Protocol() == PROTO_MMST) {
        mms_->sequence = 0;
        mms_->tcp.Reset();
        request_ = MmsConnectCommand(mms_->sequence++);
        requestLogText_ = "GET " + Path() + " HTTP/1.0\r\n\r\n";
        return ConnectTransfer();
    }
    mms_->framed = false;
    mms_->bodySeen = false;
    mms_->http.Reset();
    if (!resuming_) mms_->headerOnly = true;
    return StartHttp();
}

std::string THTTPClient::MmsRequestText(std::string composed) {
    if (!resuming_ || !mms_) return composed;
    // The play request: its pragma lines come last, before the blank line.
    const std::size_t end = composed.size() - PostData.size();
    if (end < 2) return composed;
    composed.insert(end - 2, mms_->playLines);
    return composed;
}

// ---- MMS over HTTP ----------------------------------------------------------------------------

bool THTTPClient::MmsReplyHeader(std::string header) {
    MmsWay& w = *mms_;
    const int status = ParseStatusCode(header);
    status_ = status;
    headerReceived_ = true;
    if (resuming_) {
        resumedHeader_ = std::move(header);
    } else {
        header_ = std::move(header);
    }
    std::string& text = resuming_ ? resumedHeader_ : header_;
    if (status == 404 && Path().find(';') != std::string::npos) {
        // Parameters the server does not know: the path is asked for again without them.
        SetPath(Path().substr(0, Path().find(';')));
        EndTransfer();
        MmsWay::Restart(*this, false);
        return false;
    }
    if (status == 404 && Port() == kMmsHttpPort && retriesLeft_ > 0) {
        EndTransfer();
        SetProtocol(PROTO_MMST);
        SetPort(kMmstPort);
        MmsWay::Restart(*this, true);
        return false;
    }
    if (!IsWindowsMediaReply(text)) {
        // Not a Windows Media server: the URL is an ordinary HTTP download.
        EndTransfer();
        SetProtocol(PROTO_HTTP);
        MmsWay::Restart(*this, false);
        return false;
    }
    if (!resuming_ && !EvaluateHeader()) return false;
    if (status == 200) {
        w.mode = CheckMmshHeaderText(text, Path());
        w.http.Reset();
    }
    w.framed = true;
    w.bodySeen = false;
    if (!resuming_) {
        bool stop = false;
        if (!Call(OnHeader, stop) || stop) return false;
    }
    return true;
}

bool THTTPClient::MmsBody(const char* data, std::size_t count) {
    MmsWay& w = *mms_;
    if (!w.framed) return false;
    if (count == 0) return true;
    if (!w.bodySeen) {
        w.bodySeen = true;
        if (count >= 2 && data[0] == '0' && data[1] == '&') {
            // An ASF file as it lies on the server (its header object begins so): an ordinary
            // body.
            w.framed = false;
            SetProtocol(PROTO_HTTP);
            return false;
        }
    }
    attemptBytes_ += static_cast<std::int64_t>(count);
    if (count > 10) {
        retriesLeft_ = EffectiveConnectionRetries(Settings().ConnectionRetries);
        failuresInRow_ = 0;
    }
    if (StartsWithLower(LowerAscii(std::string_view(data, count < 4 ? count : 4)), "<asx")) {
        // A playlist: written as it stands.
        position_ += static_cast<std::int64_t>(count);
        DeliverPiece(data, count);
        return true;
    }
    w.http.Feed(std::string_view(data, count));
    if (w.http.Buffered() >= kMmshBufferLimit) {
        Disconnect();
        return true;
    }
    // The header request ends with its header: the client closes, and the play request follows.
    auto headerDone = [this] {
        CloseSockets();
        MmsClosed();
    };
    for (;;) {
        MmshItem item = w.http.Next();
        switch (item.kind) {
            case MmshItemKind::NeedMore:
                return true;
            case MmshItemKind::Broken:
                ProtocolError("The server sent a stream chunk shorter than its framing.");
                return true;
            case MmshItemKind::End:
                // After an unusable header nothing more is handled: the close ends the transfer.
                if (w.stalled) return true;
                if (w.headerOnly) {
                    headerDone();
                    return true;
                }
                EndTransfer();
                complete_ = true;
                if (!Report("Download complete.", LOG_END, 0)) return true;
                CallDone(TDoneCode::Complete);
                return true;
            case MmshItemKind::Chunk:
                break;
        }
        if (w.stalled) continue;
        // A copy: a callback may bring more bytes into the reader.
        const std::string payload(item.payload);
        const auto type = static_cast<MmshChunkType>(item.type);
        MmsWay::Step step = MmsWay::Step::Go;
        if (type == MmshChunkType::Header) {
            step =
                w.HeaderPart(*this, payload,
                             w.headerOnly ? MmsWay::HeaderUse::Learn : MmsWay::HeaderUse::HandOn);
            if (w.headerOnly && step != MmsWay::Step::Held && step != MmsWay::Step::Stop) {
                headerDone();
                return true;
            }
            if (step == MmsWay::Step::Unusable) w.stalled = true;
        } else if ((type == MmshChunkType::Data || type == MmshChunkType::DataAlt) &&
                   !w.headerOnly) {
            step = w.DataPacket(*this, payload);
        }
        // Metadata, data before the play request and unknown kinds are skipped.
        if (step == MmsWay::Step::Stop) return true;
    }
}

// ---- MMS over TCP -----------------------------------------------------------------------------

void THTTPClient::MmstData(const char* data, std::size_t count) {
    MmsWay& w = *mms_;
    attemptBytes_ += static_cast<std::int64_t>(count);
    if (count > 10) {
        retriesLeft_ = EffectiveConnectionRetries(Settings().ConnectionRetries);
        failuresInRow_ = 0;
    }
    if (!w.tcp.Feed(std::string_view(data, count))) {
        ProtocolError("The server sent a message larger than the receive buffer.");
        return;
    }
    Life life = Watch();
    for (;;) {
        MmstItem item = w.tcp.Next();
        if (item.kind == MmstItemKind::NeedMore) return;
        if (item.kind == MmstItemKind::Broken) {
            ProtocolError("The server sent a message with an impossible length.");
            return;
        }
        if (item.kind == MmstItemKind::Packet) {
            if (w.stalled || !busy_) continue;
            const std::string payload(item.bytes);
            MmsWay::Step step = MmsWay::Step::Go;
            if (item.packetKind == kMmsPacketAsfHeader) {
                // Servers send the header before they confirm the start: it reaches the owner
                // after the reply header.
                step = w.HeaderPart(
                    *this, payload,
                    headerReceived_ ? MmsWay::HeaderUse::HandOn : MmsWay::HeaderUse::Hold);
                if (step == MmsWay::Step::Unusable) w.stalled = true;
            } else if (IsMmsDataPacketKind(item.packetKind) && headerReceived_) {
                step = w.DataPacket(*this, payload);
            }
            if (step == MmsWay::Step::Stop || Gone(life)) return;
            continue;
        }
        // A command from the server, and the client's answer.
        std::string answer;
        auto synthetic = [&](const char* reply, int status) {
            header_ = std::string(reply) + "\r\n\r\n";
            status_ = status;
            headerReceived_ = true;
            if (!Report(header_, LOG_DIALOGUE, LOGF_REPLY)) return;
            bool stop = false;
            if (!Call(OnHeader, stop) || stop) return;
            complete_ = true;
            EndTransfer();
            if (!Report(
                    "Read Transaction complete. Status: " + GetHttpStatusText(status_, true) + ".",
                    LOG_END, 0)) {
                return;
            }
            CallDone(TDoneCode::Complete);
        };
        switch (static_cast<MmsServerCommand>(item.commandId)) {
            case MmsServerCommand::Connected:
                answer = MmsFunnelInfoCommand(w.sequence);
                break;
            case MmsServerCommand::FunnelInfo: {
                std::string address;
                int port = 0;
                LocalEndOf(socket_, address, port);
                answer = MmsConnectFunnelCommand(address, port, w.sequence);
                break;
            }
            case MmsServerCommand::FunnelConnected:
                answer = MmsOpenFileCommand(Path(), w.sequence);
                break;
            case MmsServerCommand::FileOpened:
                if (item.openResult == 0) {
                    synthetic("HTTP/1.0 404 Not Found", 404);
                    return;
                }
                answer = MmsReadBlockCommand(w.sequence);
                break;
            case MmsServerCommand::ReadBlockAnswered:
            case MmsServerCommand::StreamSwitchAnswered:
                answer = MmsStartPlayingCommand(w.sequence);
                break;
            case MmsServerCommand::PlayingStarted: {
                header_ =
                    "HTTP/1.0 200 OK\r\nContent-type: " + MmstContentType(Path()) + "\r\n\r\n";
                status_ = 200;
                headerReceived_ = true;
                if (!Report(header_, LOG_DIALOGUE, LOGF_REPLY)) return;
                bool stop = false;
                if (!Call(OnHeader, stop) || stop) return;
                if (!w.ReleaseHeld(*this)) return;
                break;
            }
            case MmsServerCommand::PasswordRequired:
                synthetic("HTTP/1.0 401 Unauthorized", 401);
                return;
            case MmsServerCommand::FunnelDisconnected:
                synthetic("HTTP/1.0 500 Error", 500);
                return;
            case MmsServerCommand::Ping:
                answer = MmsPongCommand(w.sequence);
                break;
            case MmsServerCommand::EndOfStream:
                complete_ = true;
                if (!busy_) return;
                if (!w.AppendIndex(*this)) return;
                EndTransfer();
                if (!Report("Download complete.", LOG_END, 0)) return;
                CallDone(TDoneCode::Complete);
                return;
            default:
                break;
        }
        if (!answer.empty()) {
            ++w.sequence;
            SendBytes(answer);
        }
        if (Gone(life)) return;
    }
}

// ---- The close and the fall-backs ---------------------------------------------------------------

bool THTTPClient::MmsClosed() {
    MmsWay& w = *mms_;
    const bool nothing = !headerReceived_ && attemptBytes_ == 0 && !complete_;
    if (Protocol() == PROTO_MMST) {
        if (Port() == kMmstPort && nothing && retriesLeft_ > 0) {
            // Nothing answered over TCP: RTSP is tried next.
            --retriesLeft_;
            SetProtocol(PROTO_RTSP);
            SetPort(kRtspPort);
            MmsWay::Restart(*this, true);
            return true;
        }
        if (!headerReceived_ && !complete_) {
            w.EndWithoutReply(*this);
            return true;
        }
        w.FinishByClose(*this);
        return true;
    }
    if (retriesLeft_ > 0 && ((Port() == kMmsHttpPort && headerReceived_ && status_ == 403) ||
                             ((Port() == kMmstPort || Port() == kMmsHttpPort) && nothing))) {
        --retriesLeft_;
        SetProtocol(PROTO_MMST);
        SetPort(kMmstPort);
        MmsWay::Restart(*this, true);
        return true;
    }
    if (w.headerOnly && (w.mode == MmsMode::Unusable || w.mode == MmsMode::Broadcast ||
                         w.mode == MmsMode::OnDemand)) {
        // The header request has told what the stream is: the play request records it.
        w.headerOnly = false;
        // Header parts still waiting for the rest of the header come again in the play reply.
        w.pendingHeader.clear();
        w.heldHeader.clear();
        const std::string& reply = header_;
        // The start time in whole seconds, within what a 32-bit millisecond count can hold.
        double start = ParseNptParam("start=", Path());
        if (!(start >= 0)) start = 0;
        if (start > kMaxStartSeconds) start = kMaxStartSeconds;
        w.playLines = MmshPlayPragmaLines(w.mode, MmshClientId(reply),
                                          static_cast<std::int64_t>(std::llround(start)) * 1000);
        Life life = Watch();
        if (Start(true)) return true;
        if (life.alive.expired()) return true;
    }
    if (!headerReceived_ && !complete_) {
        w.EndWithoutReply(*this);
        return true;
    }
    w.FinishByClose(*this);
    return true;
}

bool THTTPClient::MmsConnectFailed() {
    if (Protocol() != PROTO_MMS || (Port() != kMmsHttpPort && Port() != kRtspPort)) return false;
    SetProtocol(PROTO_MMST);
    SetPort(kMmstPort);
    return StartAgain(false);
}

bool THTTPClient::MmsEndsNearItsEnd() {
    if (!mms_ || (Protocol() != PROTO_MMS && Protocol() != PROTO_MMST) || !headerReceived_) {
        return false;
    }
    // A stream of known length that stops within the time-out of its end has been recorded:
    // it is finished as if the server had closed it, with its index.
    MmsWay& w = *mms_;
    if (w.facts.durationMs == 0 || TimeOut <= 0 || w.dataPackets == 0 ||
        static_cast<std::int64_t>(w.playMs) + TimeOut < w.facts.durationMs) {
        return false;
    }
    w.FinishByClose(*this);
    return true;
}

bool THTTPClient::MmsTimedOut() {
    if (Protocol() != PROTO_MMS || !mms_ || Port() != kMmsHttpPort || headerReceived_ ||
        attemptBytes_ != 0 || retriesLeft_ <= 0) {
        return false;
    }
    SetProtocol(PROTO_MMST);
    SetPort(kMmstPort);
    MmsWay::Restart(*this, true);
    return true;
}

}  // namespace tw
