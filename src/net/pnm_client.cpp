// PNM transfers of the Internet client. After connecting, the client sends one hello packet;
// the server answers with a greeting, the RealMedia header chunks of the stream and a challenge,
// then, once the client has answered the challenge and sent the begin byte, data packets until
// its end mark. The client hands the owner a made-up HTTP/1.0 reply and then a RealMedia file in
// file order: the header block, the packets, the index, and at the end the header brought up to
// date through OnWrite. The bytes are read incrementally: TCP may cut them anywhere.
#include "net/pnm_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "net/http_client.h"
#include "net/http_client_internal.h"
#include "net/pnm_challenge.h"
#include "net/pnm_hello.h"
#include "net/pnm_stream.h"
#include "net/realmedia.h"
#include "platform/message.h"
#include "platform/thread_pool.h"

namespace tw {

namespace {

constexpr MsgId WM_PNM_EXISTING_READ = WM_USER + 311;
constexpr std::uintptr_t kGraceTimer = 1;

// What the worker reads of an existing recording that the new one continues.
struct ExistingRead {
    std::string fileName;
    std::size_t streamCount = 0;
    WindowHandle target = kNoWindow;
    std::uint64_t generation = 0;
    bool usable = false;
    bool tooLarge = false;  // a recording too large to take over: it is left alone
    RmExisting existing;
    std::string data;  // the whole packets of the old recording
};

void ReadExisting(void* arg) {
    std::unique_ptr<ExistingRead> job(static_cast<ExistingRead*>(arg));
    const RmFileRead read = ReadExistingRmFile(job->fileName, job->streamCount,
                                               kPnmMaxContinuedFile, job->existing, job->data);
    job->tooLarge = read == RmFileRead::TooLarge;
    job->usable = read == RmFileRead::Usable;
    const WindowHandle target = job->target;
    ExistingRead* raw = job.release();
    PostMessage(target, WM_PNM_EXISTING_READ, 0, reinterpret_cast<LParam>(raw),
                [](MsgId, WParam, LParam l) { delete reinterpret_cast<ExistingRead*>(l); });
}

}  // namespace

class THTTPClient::PnmWay {
public:
    explicit PnmWay(THTTPClient& client) : c_(client) {
        target_ = AllocateMessageTarget(
            [this](MsgId m, WParam w, LParam l) -> LResult { return Handle(m, w, l); });
    }
    ~PnmWay() { DeallocateMessageTarget(target_); }

    bool Start();
    void Received(const char* data, std::size_t count);
    void Closed();
    bool TimedOut();
    void Times(TStreamTimes& T) const {
        if (!headerDone_) return;
        T.ElapsedMs = rec_.highestTime;
        T.DurationMs = rec_.clientDuration;
        // A broadcast's header gives it no length.
        T.Live = rec_.live || rec_.clientDuration == 0;
    }

private:
    // Where the transfer stands.
    enum class Phase {
        Hello,       // the hello is sent or on its way; the greeting is awaited
        Header,      // the greeting came; header chunks arrive
        Continuing,  // the header is in; an existing recording is being read
        Packets,     // data packets arrive
        Ended,
    };

    bool Current() const { return c_.busy_ && c_.generation_ == generation_ && !c_.destroying_; }
    LResult Handle(MsgId msg, WParam w, LParam l);
    // Runs the reader's events; false when the transfer ended or changed meanwhile.
    bool Pump();
    bool HeaderComplete();
    bool SendChallengeAnswer();
    bool Packet(std::string_view bytes);
    bool Deliver(std::string_view bytes);
    bool CountAndDeliver(std::string_view bytes);
    // Hands the index on and writes the header over the start of the file.
    bool FinishRecording();
    void EndOfStream();
    void ProtocolError();
    void EndWithCode(TDoneCode code, const std::string& text);
    void TakeExisting(ExistingRead& job);
    void SendBegin();

    THTTPClient& c_;
    WindowHandle target_ = kNoWindow;
    std::uint64_t generation_ = 0;

    Phase phase_ = Phase::Hello;
    PnmHelloVariant variant_ = PnmHelloVariant::First;
    bool begun_ = false;     // the begin byte went out in this attempt
    bool beginDue_ = false;  // the begin byte goes out when no data follows the header
    bool packetSeen_ = false;
    bool headerDone_ = false;
    bool answered_ = false;
    bool graceRunning_ = false;  // waiting a moment for a challenge after the header
    bool graceOver_ = false;
    std::string challenge_;
    int chunks_ = 0;
    PnmStreamReader reader_;
    PnmHeaderBuilder builder_;
    RmRecording rec_;
    bool continuing_ = false;
    std::uint32_t existingTime_ = 0;
};

void THTTPClient::DeletePnmWay(PnmWay* way) { delete way; }

THTTPClient::TStreamTimes THTTPClient::PnmStreamTimes() const {
    TStreamTimes T;
    if (!pnm_) return T;
    pnm_->Times(T);
    return T;
}

bool THTTPClient::StartPnm() {
    if (!pnm_) pnm_.reset(new PnmWay(*this));
    return pnm_->Start();
}

void THTTPClient::PnmReceived(const char* data, std::size_t count) { pnm_->Received(data, count); }

void THTTPClient::PnmClosed() { pnm_->Closed(); }

bool THTTPClient::PnmTimedOut() { return pnm_ && Protocol() == PROTO_PNM && pnm_->TimedOut(); }

// ---- Start ------------------------------------------------------------------------------------

bool THTTPClient::PnmWay::Start() {
    generation_ = c_.generation_;
    // The second hello stays chosen only for the attempt that follows a begun one.
    if (!begun_) variant_ = PnmHelloVariant::First;
    begun_ = beginDue_ = packetSeen_ = headerDone_ = answered_ = continuing_ = false;
    graceRunning_ = graceOver_ = false;
    KillTimer(target_, kGraceTimer);
    phase_ = Phase::Hello;
    challenge_.clear();
    chunks_ = 0;
    existingTime_ = 0;
    reader_ = PnmStreamReader{};
    builder_ = PnmHeaderBuilder{};
    rec_ = RmRecording{};

    std::string path = c_.Path();
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string hello =
        BuildPnmHello(path, variant_, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    if (hello.empty()) {
        c_.PostData.clear();
        c_.busy_ = false;
        c_.Report("Bad URL: the PNM path is too long: " + c_.GetURL(), LOG_END, 0);
        return false;
    }
    // An HTTP proxy carries the stream through a CONNECT tunnel; an FTP proxy cannot carry it.
    if (c_.ProxyKind == PROXY_HTTP || c_.ProxyKind == PROXY_HTTP_OTHER) {
        c_.ProxyKind = PROXY_HTTP_CONNECT;
    } else if (c_.ProxyKind == PROXY_FTP) {
        c_.ProxyKind = PROXY_NONE;
    }
    c_.request_ = std::move(hello);
    c_.requestLogText_ = "GET " + c_.Path() + " HTTP/1.0\r\n\r\n";
    return c_.ConnectTransfer();
}

// ---- Reading ----------------------------------------------------------------------------------

void THTTPClient::PnmWay::Received(const char* data, std::size_t count) {
    if (!Current() || phase_ == Phase::Ended) return;
    reader_.Feed(std::string_view(data, count));
    if (phase_ == Phase::Continuing) {
        // The packets wait until the old recording is in; a server that floods meanwhile ends it.
        if (reader_.Buffered() > kPnmMaxHeldBytes) ProtocolError();
        return;
    }
    Pump();
}

bool THTTPClient::PnmWay::Pump() {
    const Life life = c_.Watch();
    for (;;) {
        const PnmEvent e = reader_.Next();
        switch (e.kind) {
            case PnmEventKind::NeedMore:
                if (beginDue_ && !packetSeen_ && reader_.Buffered() == 0) {
                    // A challenge may still be on its way: its answer goes before the begin.
                    if (answered_ || graceOver_) {
                        SendBegin();
                    } else if (!graceRunning_) {
                        graceRunning_ = true;
                        SetTimer(target_, kGraceTimer, kPnmChallengeGraceMs);
                    }
                }
                return true;
            case PnmEventKind::Greeting:
                phase_ = Phase::Header;
                continue;
            case PnmEventKind::Chunk:
                if (++chunks_ > kPnmMaxHeaderChunks) {
                    ProtocolError();
                    return false;
                }
                builder_.AddChunk(e.bytes);
                continue;
            case PnmEventKind::Challenge:
                challenge_.assign(e.bytes);
                if (headerDone_ && !SendChallengeAnswer()) return false;
                continue;
            case PnmEventKind::HeaderEnd:
                if (!HeaderComplete() || Gone(life)) return false;
                if (phase_ == Phase::Continuing) return true;
                continue;
            case PnmEventKind::Packet:
                if (!Packet(e.bytes) || Gone(life)) return false;
                continue;
            case PnmEventKind::End:
                EndOfStream();
                return false;
            case PnmEventKind::Error:
                ProtocolError();
                return false;
        }
    }
}

void THTTPClient::PnmWay::SendBegin() {
    beginDue_ = false;
    begun_ = true;
    c_.SendBytes("B");
    // The server has what it needs: the data should follow soon.
    unsigned wait = kPnmBeginWaitMs;
    if (c_.TimeOut > 0 && static_cast<unsigned>(c_.TimeOut) < wait)
        wait = static_cast<unsigned>(c_.TimeOut);
    c_.ArmTimer(wait);
}

bool THTTPClient::PnmWay::HeaderComplete() {
    std::string contentType;
    if (!builder_.Finish(rec_, contentType)) {
        ProtocolError();
        return false;
    }
    headerDone_ = true;
    // The type goes into a header line: nothing of it may end the line.
    std::string type;
    for (const char ch : contentType)
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) type.push_back(ch);
    c_.status_ = 200;
    c_.header_ = "HTTP/1.0 200 OK\r\nContent-type: " + type + "\r\n\r\n";
    c_.headerReceived_ = true;
    if (!c_.Report(c_.header_, LOG_DIALOGUE, LOGF_REPLY)) return false;
    bool stop = false;
    if (!c_.Call(c_.OnHeader, stop) || stop) return false;
    beginDue_ = true;
    // The server waits for the answer before it sends data.
    if (!challenge_.empty() && !SendChallengeAnswer()) return false;

    std::string existing;
    if (c_.RangeStart == 0 && !c_.InMemoryBody && c_.OnGetLocalFile) {
        if (!c_.Call(c_.OnGetLocalFile, existing)) return false;
    }
    if (!existing.empty()) {
        auto job = std::make_unique<ExistingRead>();
        job->fileName = existing;
        job->streamCount = rec_.streams.size();
        job->target = target_;
        job->generation = generation_;
        if (RunOnPooledWorker(&ReadExisting, job.get())) {
            job.release();
            phase_ = Phase::Continuing;
            return true;
        }
    }
    phase_ = Phase::Packets;
    c_.attemptBytes_ = 0;
    if (c_.RangeStart == 0) return CountAndDeliver(rec_.header);
    return true;
}

bool THTTPClient::PnmWay::SendChallengeAnswer() {
    if (answered_) return true;
    answered_ = true;
    c_.SendBytes(PnmChallengeReply(challenge_));
    return Current();
}

LResult THTTPClient::PnmWay::Handle(MsgId msg, WParam w, LParam l) {
    if (msg == WM_TIMER && static_cast<std::uintptr_t>(w) == kGraceTimer) {
        KillTimer(target_, kGraceTimer);
        graceRunning_ = false;
        graceOver_ = true;
        if (Current() && beginDue_ && !packetSeen_ && reader_.Buffered() == 0) SendBegin();
        return 0;
    }
    if (msg != WM_PNM_EXISTING_READ) return 0;
    std::unique_ptr<ExistingRead> job(reinterpret_cast<ExistingRead*>(l));
    if (job->generation != generation_ || !Current() || phase_ != Phase::Continuing) return 0;
    TakeExisting(*job);
    return 0;
}

void THTTPClient::PnmWay::TakeExisting(ExistingRead& job) {
    const Life life = c_.Watch();
    phase_ = Phase::Packets;
    if (job.tooLarge) {
        // Starting afresh would replace it: the transfer ends instead.
        c_.complete_ = false;
        c_.failureReason_ = ClientFailure::ProtocolError;
        EndWithCode(TDoneCode::Failed,
                    "Aborted. The recording " + job.fileName + " is too large to continue.");
        return;
    }
    if (job.usable) {
        ContinueRmRecording(rec_, job.existing);
        RewriteRmHeader(rec_);
        continuing_ = job.existing.packetCount > 0;
        existingTime_ = job.existing.highestTime;
        if (!c_.Report("Continuing the recording of " + c_.GetURL() + " after " +
                           std::to_string(existingTime_) + " ms.",
                       LOG_STATUS, 0)) {
            return;
        }
    }
    if (!CountAndDeliver(rec_.header)) return;
    if (job.usable) {
        std::string_view data = job.data;
        while (!data.empty()) {
            const std::size_t piece = std::min(data.size(), kPnmCopyPiece);
            if (!CountAndDeliver(data.substr(0, piece))) return;
            data.remove_prefix(piece);
        }
    }
    if (Gone(life)) return;
    Pump();
}

bool THTTPClient::PnmWay::Packet(std::string_view bytes) {
    PnmPacket p;
    if (!ConvertPnmPacket(bytes, rec_.streams.size(), p)) return true;
    if (!packetSeen_ && c_.TimeOut <= 0) c_.StopTimer();  // the wait for data is over
    packetSeen_ = true;
    beginDue_ = false;
    // A continued recording takes only what comes after its last packet.
    if (continuing_ && p.timestamp <= existingTime_) return true;
    const std::string rm = RecordRmPacket(rec_, p.streamIndex, p.timestamp, p.flags,
                                          std::string_view(p.rm).substr(kRmPacketHeaderSize));
    if (rm.empty()) {
        // The file's 32-bit sizes are full.
        if (!FinishRecording()) return false;
        c_.complete_ = false;
        EndWithCode(TDoneCode::SizeLimit, "File size limit exceed.");
        return false;
    }
    if (!CountAndDeliver(rm)) return false;
    if (c_.SizeLimitKb > 0 && c_.position_ > c_.SizeLimitKb * 1024) {
        if (!FinishRecording()) return false;
        EndWithCode(TDoneCode::SizeLimit, "File size limit exceed.");
        return false;
    }
    return true;
}

bool THTTPClient::PnmWay::CountAndDeliver(std::string_view bytes) {
    if (bytes.size() > 10) {
        c_.retriesLeft_ = EffectiveConnectionRetries(c_.Settings().ConnectionRetries);
        c_.failuresInRow_ = 0;
    }
    c_.attemptBytes_ += static_cast<std::int64_t>(bytes.size());
    c_.position_ += static_cast<std::int64_t>(bytes.size());
    if (!c_.ReportProgress()) return false;
    return Deliver(bytes);
}

bool THTTPClient::PnmWay::Deliver(std::string_view bytes) {
    return c_.DeliverPiece(bytes.data(), bytes.size()) && Current();
}

bool THTTPClient::PnmWay::FinishRecording() {
    if (!headerDone_) return true;
    const std::string index = BuildRmIndex(rec_);
    if (!index.empty()) {
        if (!c_.Report("Writing index of " + c_.GetURL() + ".", LOG_PROGRESS, 0)) return false;
        if (!CountAndDeliver(index)) return false;
    }
    RewriteRmHeader(rec_);
    const std::string& h = rec_.header;
    if (c_.InMemoryBody) {
        if (c_.Body.size() >= h.size()) c_.Body.replace(0, h.size(), h);
        return true;
    }
    bool stop = false;
    return c_.Call(c_.OnWrite, h.data(), stop, static_cast<std::int64_t>(h.size())) && !stop &&
           Current();
}

void THTTPClient::PnmWay::EndWithCode(TDoneCode code, const std::string& text) {
    phase_ = Phase::Ended;
    c_.EndTransfer();
    if (!c_.Report(text, LOG_END, 0)) return;
    c_.CallDone(code);
}

void THTTPClient::PnmWay::EndOfStream() {
    if (!FinishRecording()) return;
    c_.complete_ = true;
    EndWithCode(TDoneCode::Complete, "Download complete.");
}

void THTTPClient::PnmWay::Closed() {
    if (!Current()) return;
    if (!headerDone_ || phase_ == Phase::Continuing) {
        // Nothing usable came: no recording to finish.
        c_.complete_ = false;
        EndWithCode(TDoneCode::Closed, headerDone_
                                           ? "The server closed the connection before its data."
                                           : "The server closed the connection before its reply.");
        return;
    }
    if (!FinishRecording()) return;
    EndWithCode(TDoneCode::Closed,
                "Download complete. Status: " + GetHttpStatusText(c_.status_, true) + ".");
}

void THTTPClient::PnmWay::ProtocolError() {
    phase_ = Phase::Ended;
    c_.EndTransfer();
    const Life life = c_.Watch();
    c_.complete_ = true;
    c_.status_ = 400;
    c_.header_ = "HTTP/1.0 400 Error\r\n\r\n";
    c_.headerReceived_ = true;
    bool stop = false;
    if (!c_.Call(c_.OnHeader, stop) || stop || Gone(life)) return;
    if (!c_.Report("PNM protocol error.", LOG_END, 0)) return;
    c_.CallDone(TDoneCode::Closed);
}

// ---- Time-out fall-backs ------------------------------------------------------------------------

bool THTTPClient::PnmWay::TimedOut() {
    if (!Current() || c_.phase_ != ConnectPhase::Idle) return false;
    if (packetSeen_) {
        // The stream stalled: what was recorded is made a whole file before the time-out ends it.
        return !FinishRecording();
    }
    if (c_.complete_ || c_.status_ < 200 || c_.status_ > 299) return false;
    // The header came but no data: first the other hello, then RTSP.
    std::string text;
    if (begun_ && variant_ == PnmHelloVariant::First) {
        variant_ = PnmHelloVariant::Second;
        text = "No data from " + c_.GetURL() + "; trying again with the other hello.";
    } else {
        begun_ = false;
        c_.SetProtocol(PROTO_RTSP);
        if (c_.Port() == kPnmDefaultPort) c_.SetPort(kPnmRtspFallbackPort);
        text = "No data from the PNM server; trying " + c_.GetURL() + ".";
    }
    c_.CloseSockets();
    c_.busy_ = false;
    ++c_.generation_;
    if (!c_.Report(text, LOG_STATUS, 0)) return true;
    if (c_.StartAgain(false)) return true;
    c_.busy_ = false;
    c_.PostData.clear();
    c_.CallDone(TDoneCode::Timeout);
    return true;
}

}  // namespace tw
