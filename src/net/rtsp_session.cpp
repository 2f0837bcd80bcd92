// The RTSP recording session: requests, replies, the SDP, the setup of the streams and the
// recording of ASF packets and RDT packets.
#include "net/rtsp_session.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "foundation/datetime.h"
#include "foundation/encodings.h"
#include "foundation/web_util.h"
#include "net/asf_stream.h"
#include "net/rtsp_constants.h"
#include "net/rtsp_frame.h"
#include "net/rtsp_text.h"

namespace tw::rtsp {

namespace {

constexpr double kKeepAliveSeconds = 60;
constexpr std::uint32_t kBandwidthEveryMs = 20000;
constexpr std::uint32_t kLiveJumpMs = 10000;

std::string Crlf(std::string_view s) { return std::string(s) + "\r\n"; }

std::string StatusText(std::string_view reply) {
    std::string_view line = reply.substr(0, reply.find_first_of("\r\n"));
    std::size_t sp = line.find(' ');
    return std::string(sp == std::string_view::npos ? line : line.substr(sp + 1));
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    if (from.empty()) return s;
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace

Session::Session(SessionHost& host, SessionConfig config, std::shared_ptr<StreamRecord> record)
    : host_(host), cfg_(std::move(config)), recHold_(std::move(record)), rec_(*recHold_) {
    if (cfg_.user == "\x01") cfg_.user.clear();
    // A session that goes on with a recording takes, per stream, only packets later than the
    // last one recorded.
    if (rec_.anyStreamByte) {
        for (const TRTSPStreamHeader& st : rec_.rm.streams)
            resumeMarks_.push_back(st.packetCount > 0 ? static_cast<std::int64_t>(st.duration) : -1);
    }
}

bool Session::Send(const std::string& text) { return host_.SendRequest(text); }

void Session::Finish(EndKind kind, int status, std::string text) {
    phase_ = Phase::Ended;
    buffer_.clear();
    host_.End(SessionEnd{kind, status, std::move(text)});
}

std::string Session::OpeningRequest() {
    cseq_ = 1;
    return "OPTIONS rtsp://" + cfg_.host + ":" + std::to_string(cfg_.port) + " RTSP/1.0\r\n" +
           "CSeq: 1\r\n" + "User-Agent: " + kRealUserAgent + "\r\n" + "ClientChallenge: " +
           kClientChallenge + "\r\n" + "PlayerStarttime: " + kPlayerStartTime + "\r\n" +
           "CompanyID: " + kCompanyId + "\r\n" + "GUID: " + kZeroGuid + "\r\n" +
           "RegionData:\r\n" + "ClientID: " + kClientId + "\r\n" + cfg_.proxyAuthLine +
           "Pragma: initiate-session\r\n\r\n";
}

std::string Session::WmLines() const { return Crlf(kWmUserAgent) + kWmExtraLines; }

void Session::Receive(std::string_view bytes) {
    if (phase_ == Phase::Ended) return;
    if (buffer_.size() + bytes.size() > kMaxBuffer) {
        Finish(EndKind::Broken, 0, "The server sent more than the session can hold.");
        return;
    }
    buffer_.append(bytes);
    Process();
}

void Session::Process() {
    if (!replySeen_) {
        if (buffer_.size() < 4) return;
        if (StartsCi(buffer_, "http")) {
            Finish(EndKind::HttpFallback, 0, {});
            return;
        }
        if (!StartsCi(buffer_, "rtsp")) {
            Finish(EndKind::Broken, 0, "The server did not answer in RTSP.");
            return;
        }
        std::string reply;
        if (TakeMessage(buffer_, reply) != Take::Message) {
            if (buffer_.size() > kMaxReplySize) Finish(EndKind::Broken, 0, "Reply too long.");
            return;
        }
        replySeen_ = true;
        if (!host_.LogMessage(reply)) return;
        HandleFirstReply(reply);
    }
    while (phase_ != Phase::Ended) {
        if (phase_ == Phase::Data) {
            HandleData();
            return;
        }
        if (phase_ == Phase::DescribeBody || phase_ == Phase::PacketPairBody) {
            if (buffer_.size() < bodyLength_) return;
            TakeBody();
            continue;
        }
        std::string reply;
        const Take t = TakeMessage(buffer_, reply);
        if (t == Take::Frame) continue;
        if (t == Take::Wait) {
            if (buffer_.size() > kMaxReplySize && buffer_[0] != '$')
                Finish(EndKind::Broken, 0, "Reply too long.");
            return;
        }
        if (!host_.LogMessage(reply)) return;
        if (!HandleReply(reply)) return;
    }
}

void Session::HandleFirstReply(const std::string& reply) {
    challenge_ = HeaderValue(reply, "realchallenge1").value_or("");
    if (auto id = SessionId(reply)) sessionId_ = *id;
    serverName_ = HeaderValue(reply, "server").value_or("");
    wms_ = StartsCi(serverName_, "wmserver/");
    SendDescribe(false, StartsCi(reply, "http/1."));
}

void Session::SendDescribe(bool useRn5, bool asHttp) {
    ++cseq_;
    const bool wm = wms_ || FindCi(cfg_.url, ".asf") != std::string::npos ||
                    FindCi(cfg_.url, ".wmv") != std::string::npos ||
                    FindCi(cfg_.url, ".wma") != std::string::npos;
    std::string t = asHttp ? "GET " + cfg_.url + " HTTP/1.0\r\n" : "DESCRIBE " + cfg_.url + " RTSP/1.0\r\n";
    t += "CSeq: " + std::to_string(cseq_) + "\r\n";
    t += "Accept: application/sdp\r\n";
    if (!sessionId_.empty()) t += "Session: " + sessionId_ + "\r\n";
    if (!cfg_.ifModifiedSince.empty()) t += "If-Modified-Since: " + cfg_.ifModifiedSince + "\r\n";
    if (std::string cookie = host_.Cookie(); !cookie.empty()) t += "Cookie: " + cookie + "\r\n";
    if (wm) {
        t += Crlf(kWmUserAgent);
    } else {
        t += "Bandwidth: " + std::to_string(cfg_.bandwidth) + "\r\n";
        t += std::string("GUID: ") + kZeroGuid + "\r\n" + "RegionData:\r\n" + "ClientID: " + kClientId +
             "\r\n" + "SupportsMaximumASMBandwidth: 1\r\n" + "Language: en-US, en, *\r\n";
    }
    if (useRn5) {
        t += rn5Line_;
    } else if (!cfg_.user.empty()) {
        t += "Authorization: Basic " + Base64Encode(cfg_.user + ":" + cfg_.password) + "\r\n";
    }
    if (!wm && !retriedDescribe_) t += "Require: com.real.retain-entity-for-setup\r\n";
    if (wm) t += Crlf(kWmSupported);
    t += "\r\n";
    buffer_.clear();
    phase_ = Phase::Describe;
    Send(t);
}

bool Session::HandleReply(const std::string& reply) {
    if (IsSuccess(reply)) {
        if (auto id = SessionId(reply)) sessionId_ = *id;
        switch (phase_) {
            case Phase::Describe:
            case Phase::PacketPair: {
                if (phase_ == Phase::Describe) {
                    replyHeader_ = reply;
                    replyStatus_ = ReplyStatus(reply);
                }
                auto len = ContentLength(reply);
                if (!len) {
                    Finish(EndKind::Broken, 0, "Reply body too long.");
                    return false;
                }
                bodyLength_ = *len;
                phase_ = phase_ == Phase::Describe ? Phase::DescribeBody : Phase::PacketPairBody;
                return true;  // the loop takes the body once it is buffered
            }
            case Phase::Setup:
                SendSetup();
                return phase_ != Phase::Ended;
            case Phase::LastSetup:
                SendSubscribe();
                return phase_ != Phase::Ended;
            case Phase::Subscribe:
                SendPlay();
                return phase_ != Phase::Ended;
            case Phase::Play:
                phase_ = Phase::Data;
                if (!wms_ && !raw_ && !rec_.rmHeaderWritten && !rec_.rm.header.empty()) {
                    rec_.rmHeaderWritten = true;
                    rec_.received += static_cast<std::int64_t>(rec_.rm.header.size());
                    if (!host_.Deliver(rec_.rm.header)) return false;
                    if (!existingPackets_.empty()) {
                        std::string old;
                        old.swap(existingPackets_);
                        rec_.received += static_cast<std::int64_t>(old.size());
                        if (!host_.Deliver(old)) return false;
                    }
                }
                return true;
            default:
                return true;  // a late reply (keep-alive, bandwidth) needs nothing
        }
    }
    const int status = ReplyStatus(reply);
    const bool settingUp = phase_ == Phase::Setup || phase_ == Phase::LastSetup;
    if (status != 302 && settingUp && wms_ && !retriedSetup_) {
        retriedSetup_ = true;
        setupIndex_ = 0;
        phase_ = Phase::Setup;
        SendSetup();
        return phase_ != Phase::Ended;
    }
    if (status != 302 && phase_ == Phase::PacketPair) {
        phase_ = Phase::Setup;
        SendSetup();
        return phase_ != Phase::Ended;
    }
    if (status != 302 && phase_ == Phase::Data) {
        // A refused keep-alive or bandwidth announcement does not end the recording.
        return true;
    }
    if (status != 302 && phase_ != Phase::Describe) {
        Finish(EndKind::SetupError, status, "Stream SETUP error.");
        return false;
    }
    if (phase_ == Phase::Describe && status / 100 == 5 && !retriedDescribe_ && status != 302) {
        retriedDescribe_ = true;
        SendDescribe(false, StartsCi(reply, "http/1."));
        return false;
    }
    if (status == 401 && !rn5Tried_ && !cfg_.user.empty()) {
        const std::string auth = HeaderValue(reply, "www-authenticate").value_or("");
        if (FindCi(auth, "rn5 ") != std::string::npos) {
            rn5Tried_ = true;
            rn5Line_ = BuildRn5Line(cfg_.user, cfg_.password, GetQuotedParam(auth, "realm="),
                                    GetQuotedParam(auth, "nonce="));
            SendDescribe(true, false);
            return false;
        }
    }
    rec_.status = status;
    headerGiven_ = true;
    Finish(EndKind::Reply, status, StatusText(reply));
    return false;
}

void Session::TakeBody() {
    std::string body = buffer_.substr(0, bodyLength_);
    buffer_.erase(0, bodyLength_);
    if (phase_ == Phase::PacketPairBody) {
        phase_ = Phase::Setup;
        SendSetup();
        return;
    }
    sdp_ = std::move(body);
    phase_ = Phase::Setup;
    HandleSdp();
}

void Session::HandleSdp() {
    if (auto id = SessionId(replyHeader_)) sessionId_ = *id;
    etag_ = HeaderValue(replyHeader_, "etag").value_or("");
    if (IsWmsSdp(sdp_)) {
        HandleWmsSdp();
    } else {
        HandleRealSdp();
    }
}

void Session::HandleWmsSdp() {
    std::optional<std::string> asf = WmsAsfHeader(sdp_);
    if (!asf) {
        // No usable header: nothing can be recorded; the session waits for the server.
        phase_ = Phase::Data;
        return;
    }
    wms_ = true;
    const std::string old = HeaderValue(replyHeader_, "content-type").value_or("");
    contentType_ = "video/x-ms-wmv";
    std::string header = old.empty() ? replyHeader_ : ReplaceAll(replyHeader_, old, contentType_);
    rec_.status = replyStatus_;
    headerGiven_ = true;
    // A session that goes on with a recording gives no second header: the owner keeps what
    // it has.
    const bool restarted = rec_.anyStreamByte;
    if (!restarted && !host_.Header(header, replyStatus_)) return;
    playlistGenId_ = HeaderValue(replyHeader_, "x-playlist-gen-id").value_or("");
    if (!restarted) rec_.received = static_cast<std::int64_t>(asf->size());
    if (!host_.Progress(std::to_string(asf->size()) + " bytes of " + cfg_.url + ".")) return;
    std::optional<std::uint32_t> minSize = AsfMinPacketSize(*asf);
    if (!minSize || *minSize == 0) {
        phase_ = Phase::Data;  // waits for the server's close or the time-out
        return;
    }
    minPacketSize_ = *minSize;
    if (!restarted && !host_.Deliver(*asf)) return;
    streamCount_ = 0;
    wmsControls_.clear();
    wmsNumbers_.clear();
    for (const WmsStream& s : WmsStreams(sdp_)) {
        wmsControls_.push_back(s.control);
        wmsNumbers_.push_back(s.number);
        ++streamCount_;
    }
    SendPacketPair();
}

void Session::HandleRealSdp() {
    std::optional<RealSdpFacts> f = ReadRealSdp(sdp_);
    if (!f) {
        Finish(EndKind::NoStreams, 0, "No streams found.");
        return;
    }
    streamCount_ = f->streamCount;
    contentType_ = f->contentType;
    live_ = f->live;
    raw_ = f->raw;
    singleControl_ = f->singleControl;
    const std::string old = HeaderValue(replyHeader_, "content-type").value_or("");
    std::string header =
        old.empty() || contentType_.empty() ? replyHeader_ : ReplaceAll(replyHeader_, old, contentType_);
    rec_.status = replyStatus_;
    headerGiven_ = true;
    if (!rec_.anyStreamByte && !host_.Header(header, replyStatus_)) return;
    if (f->mp3) {
        Finish(EndKind::StreamLibrary, replyStatus_, {});
        return;
    }
    if (!singleControl_.empty()) {
        if (!raw_) BuildRecording(std::vector<std::int32_t>(1, 0));
        ++cseq_;
        std::string t = "SETUP " + cfg_.url + "/" + singleControl_ + " RTSP/1.0\r\n" + "CSeq: " +
                        std::to_string(cseq_) + "\r\n" + "If-match: " + sessionId_ + "\r\n" +
                        "Transport: x-pn-tng/tcp;mode=play,rtp/avp/tcp;unicast;mode=play\r\n\r\n";
        ++setupIndex_;
        phase_ = Phase::Subscribe;
        Send(t);
        return;
    }
    SendSetup();
}

void Session::SendSetup() {
    if (setupIndex_ >= streamCount_) {
        // Nothing (left) to set up.
        Finish(EndKind::NoStreams, 0, "No streams found.");
        return;
    }
    ++cseq_;
    std::string t;
    if (wms_) {
        std::string base = cfg_.url.substr(0, cfg_.url.find('?'));
        // A server that calls itself Windows Media may still describe its streams otherwise.
        const std::string control = setupIndex_ < wmsControls_.size() ? wmsControls_[setupIndex_] : "";
        const std::int64_t number =
            setupIndex_ < wmsNumbers_.size() ? wmsNumbers_[setupIndex_] : static_cast<std::int64_t>(setupIndex_);
        t = "SETUP " + base + "/" +
            ((retriedSetup_ || !control.empty()) ? control : "stream=" + std::to_string(number)) +
            " RTSP/1.0\r\n";
        t += "CSeq: " + std::to_string(cseq_) + "\r\n" + WmLines();
        if (!playlistGenId_.empty()) t += "X-Playlist-Gen-Id: " + playlistGenId_ + "\r\n";
        if (!sessionId_.empty()) {
            t += (FindCi(serverName_, "helix") != std::string::npos ? "If-match: " : "Session: ") +
                 sessionId_ + "\r\n";
        }
        t += std::string("Transport: RTP/AVP/TCP;unicast;interleaved=") +
             (setupIndex_ == 0 ? "0-1" : "2-3") + ";ssrc=" + kWmSsrc + ";mode=PLAY\r\n\r\n";
    } else {
        t = "SETUP " + cfg_.url + "/streamid=" + std::to_string(setupIndex_) + " RTSP/1.0\r\n";
        t += "CSeq: " + std::to_string(cseq_) + "\r\n";
        if (setupIndex_ == 0) t += BuildRealChallengeLine(challenge_);
        t += "Transport: x-pn-tng/tcp;mode=play,rtp/avp/tcp;unicast;mode=play\r\n";
        t += (setupIndex_ == 0 ? "If-match: " : "Session: ") + (sessionId_.empty() ? etag_ : sessionId_) +
             "\r\n\r\n";
    }
    ++setupIndex_;
    phase_ = setupIndex_ >= streamCount_ ? Phase::LastSetup : Phase::Setup;
    Send(t);
}

void Session::SendPacketPair() {
    ++cseq_;
    std::string t = "GET_PARAMETER " + cfg_.url + " RTSP/1.0\r\nContent-Length: 0\r\nCSeq: " +
                    std::to_string(cseq_) + "\r\n" + WmLines() +
                    "Content-Type: application/x-rtsp-packetpair\r\n\r\n";
    phase_ = Phase::PacketPair;
    Send(t);
}

void Session::SendKeepAlive() {
    ++cseq_;
    std::string t = "GET_PARAMETER " + cfg_.url + " RTSP/1.0\r\n" + WmLines();
    if (!sessionId_.empty()) t += "Session: " + sessionId_ + "\r\n";
    t += "CSeq: " + std::to_string(cseq_) + "\r\n\r\n";
    lastKeepAlive_ = host_.Now();
    Send(t);
}

void Session::SendSubscribe() {
    std::string subscription;
    chosenRules_.clear();
    if (!wms_) {
        std::vector<std::int32_t> perStream(streamCount_, 0);
        for (std::uint32_t n = 0; n < streamCount_; ++n) {
            const std::vector<std::string> rules = GetAsmRuleBook(sdp_, n);
            bool first = true;
            for (std::size_t r = 0; r < rules.size(); ++r) {
                if (!AsmRuleMatches(rules[r], cfg_.bandwidth)) continue;
                subscription += "stream=" + std::to_string(n) + ";rule=" + std::to_string(r) + ",";
                if (first) {
                    chosenRules_.push_back(static_cast<std::int32_t>(r));
                    perStream[n] = static_cast<std::int32_t>(r);
                    first = false;
                }
            }
        }
        BuildRecording(perStream);
    }
    if (!subscription.empty()) subscription.pop_back();
    ++cseq_;
    std::string t = "SET_PARAMETER " + cfg_.url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq_) +
                    "\r\nSubscribe: " + subscription + "\r\nSession: " + sessionId_ + "\r\n\r\n";
    phase_ = Phase::Subscribe;
    Send(t);
}

void Session::BuildRecording(const std::vector<std::int32_t>& rules) {
    // A restarted session keeps the recording (and the header) it continues.
    if (rec_.rmHeaderWritten) return;
    RmRecording fresh;
    fresh.clientDuration = static_cast<std::uint32_t>(std::max<std::int64_t>(0, rec_.durationMs));
    std::string realText;
    if (!ParseRealSdp(sdp_, rules, contentType_, fresh, realText)) fresh.streams.clear();
    fresh.live = live_;
    BuildRmHeader(fresh);
    rec_.rm = std::move(fresh);
}

void Session::SendPlay() {
    const SdpRange r = GetSdpRange(sdp_);
    double start = r.start, end = r.end;
    std::string range;
    const std::size_t q = cfg_.path.find('?');
    if (q == std::string::npos) {
        if (cfg_.resumeFromMs == 0 && cfg_.path.size() >= 3 &&
            StartsCi(std::string_view(cfg_.path).substr(cfg_.path.size() - 3), ".wm")) {
            range = "0.000-";
        }
    } else {
        std::string_view query = std::string_view(cfg_.path).substr(q + 1);
        const double s = QueryNpt(query, "start="), e = QueryNpt(query, "end=");
        if (s != 0 && s > start && s < end) start = s;
        if (e != 0 && e > start && e < end) end = e;
    }
    if (cfg_.resumeFromMs != 0 && std::llround(start * 1000) < cfg_.resumeFromMs)
        start = cfg_.resumeFromMs / 1000.0;
    if (range.empty()) {
        range = FormatNpt(start) + "-" + (end > 0 ? FormatNpt(end) : "");
        rec_.durationMs = std::llround(end * 1000);
    }
    if (raw_ && streamCount_ == 1) rec_.durationMs = -1;
    playRange_ = range;
    rangeEnd_ = end;
    // A new RealMedia recording may continue one that an earlier transfer left.
    if (!wms_ && !raw_ && !rec_.rmHeaderWritten && !rec_.rm.streams.empty()) {
        phase_ = Phase::Continuing;
        switch (host_.ReadExisting(rec_.rm.streams.size())) {
            case SessionHost::Existing::Reading:
                return;
            case SessionHost::Existing::Gone:
                return;
            case SessionHost::Existing::None:
                break;
        }
    }
    SendPlayRequest();
}

void Session::ExistingRead(bool usable, const RmExisting& existing, std::string packets) {
    if (phase_ != Phase::Continuing) return;
    if (usable && existing.packetCount > 0) {
        ContinueRmRecording(rec_.rm, existing);
        RewriteRmHeader(rec_.rm);
        // Packets the old recording holds already are not taken again.
        resumeMarks_.clear();
        for (std::size_t i = 0; i < rec_.rm.streams.size(); ++i)
            resumeMarks_.push_back(i < existing.durations.size() ? static_cast<std::int64_t>(existing.durations[i]) : -1);
        existingTime_ = existing.highestTime;
        existingPackets_ = std::move(packets);
        rec_.highestTime = std::max(rec_.highestTime, existing.highestTime);
        playTime_ = existingTime_;
        if (!host_.Progress("Continuing the recording of " + cfg_.url + " after " +
                            std::to_string(existingTime_) + " ms.")) {
            return;
        }
        if (rangeEnd_ - 2 > existingTime_ / 1000.0) {
            playRange_ = FormatNpt(existingTime_ / 1000.0) + "-" + FormatNpt(rangeEnd_);
        }
    }
    SendPlayRequest();
}

void Session::SendPlayRequest() {
    const std::string& range = playRange_;
    ++cseq_;
    std::string t = "PLAY " + cfg_.url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq_) + "\r\n" +
                    "User-Agent: " + kRealUserAgent + "\r\nSession: " + sessionId_ + "\r\n";
    if (wms_) {
        t += "Speed: 5.000\r\nBandwidth: 2147483647\r\n"
             "X-Accelerate-Streaming: AccelDuration=100000;AccelBandwidth=2147483647\r\n";
    }
    t += "Range: npt=" + range + "\r\n\r\n";
    lastKeepAlive_ = host_.Now();
    lastBandwidthTime_ = cfg_.resumeFromMs;
    phase_ = Phase::Play;
    Send(t);
}

bool Session::SayProgress() {
    std::string t = std::to_string(playTime_ / 1000) + " seconds of ";
    if (rec_.durationMs > 0) t += std::to_string(rec_.durationMs / 1000) + " of ";
    return host_.Progress(t + cfg_.url + ".");
}

void Session::HandleData() {
    while (phase_ == Phase::Data) {
        ScanResult s = ScanFrame(buffer_, wms_);
        if (s.scan == Scan::NeedMore) {
            return;
        }
        if (s.scan == Scan::ServerMessage) {
            if (!HandleServerMessage()) return;
            continue;
        }
        const std::size_t len = s.frameLength;
        const bool asf = wms_ || IsAsfFrame(std::string_view(buffer_).substr(0, len + 4));
        if (!(asf ? HandleAsfFrame(len) : HandleRealFrame(len))) return;
    }
}

bool Session::HandleServerMessage() {
    std::string msg;
    for (;;) {
        std::string_view b = buffer_;
        std::size_t end = std::string::npos;
        for (std::string_view t : {"\r\n\r\n", "\n\n", "\r\r", "\n\r\n\r"}) {
            std::size_t at = b.find(t);
            if (at != std::string::npos) end = std::min(end, at + t.size());
        }
        if (end == std::string::npos) {
            if (buffer_.size() > kMaxReplySize) Finish(EndKind::Broken, 0, "Message too long.");
            return false;
        }
        msg = buffer_.substr(0, end);
        buffer_.erase(0, end);
        break;
    }
    if (!host_.LogMessage(msg)) return false;
    if (StartsCi(msg, "rtsp")) return true;
    const std::string cseq = HeaderValue(msg, "cseq").value_or("0");
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[64];
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(date, sizeof date, "%s, %02d %s %d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string cseqClean;
    for (char c : cseq)
        if (c >= '0' && c <= '9' && cseqClean.size() < 10) cseqClean += c;
    if (!Send("RTSP/1.0 451 Parameter Not Understood\r\nCSeq: " + cseqClean + "\r\nDate: " + date +
              "\r\n\r\n")) {
        return false;
    }
    if (FindCi(msg, "x-notice: 2101") != std::string::npos) {
        // The server announces the end of the stream.
        RecordEnd();
        Finish(EndKind::Closed, rec_.status, {});
        return false;
    }
    return true;
}

bool Session::HandleAsfFrame(std::size_t len) {
    AsfPacket p = ReadAsfFrame(buffer_, len);
    if (!p.ok) {
        buffer_.erase(0, std::min(buffer_.size(), p.consumed));
        return true;
    }
    if (p.sendTime > rec_.highestTime) {
        rec_.highestTime = p.sendTime;
        playTime_ = p.sendTime;
    }
    if (!SayProgress()) return false;
    rec_.anyStreamByte = true;
    std::string_view packet = std::string_view(buffer_).substr(p.offset, p.length);
    if (AsfPacketIndexed(packet) && rec_.asfIndex.size() < kAsfMaxIndexEntries) {
        rec_.asfIndexed = true;
        rec_.asfIndex.push_back(rec_.asfPackets);
    }
    ++rec_.asfPackets;
    rec_.received += static_cast<std::int64_t>(packet.size());
    if (!host_.Deliver(packet)) return false;
    if (packet.size() < minPacketSize_) {
        const std::string pad(minPacketSize_ - packet.size(), '\0');
        rec_.received += static_cast<std::int64_t>(pad.size());
        if (!host_.Deliver(pad)) return false;
    }
    buffer_.erase(0, std::min(buffer_.size(), p.consumed));
    if (host_.Now() - lastKeepAlive_ > kKeepAliveSeconds) {
        SendKeepAlive();
        if (phase_ == Phase::Ended) return false;
    }
    return true;
}

bool Session::HandleRealFrame(std::size_t len) {
    const std::string frame = buffer_.substr(0, len + 4);
    buffer_.erase(0, len + 4);
    RdtPacket r = ReadRdtFrame(frame);
    if (r.kind == Rdt::EndMark) {
        ++endMarks_;
        if (endMarks_ >= streamCount_) {
            if (!RecordEnd()) return false;
            rec_.complete = true;
            Finish(EndKind::Complete, rec_.status, {});
            return false;
        }
        return true;
    }
    if (r.kind != Rdt::Packet) return true;
    std::uint32_t ts = r.timestamp;
    if (r.type == 0x40 || r.type == 0x42) {
        if (rec_.referenceTime < 0) rec_.referenceTime = ts;
        if (live_) {
            // The reference moves only when the server's clock jumps back behind it by more
            // than the limit: relative times keep growing otherwise.
            const auto behind = static_cast<std::uint32_t>(rec_.referenceTime) - ts;
            if (ts < static_cast<std::uint32_t>(rec_.referenceTime) && behind > kLiveJumpMs) {
                rec_.referenceTime = ts;
            }
            ts -= static_cast<std::uint32_t>(rec_.referenceTime);
        }
        if (cfg_.resumeFromMs != 0 && ts < cfg_.resumeFromMs) return true;
        if (existingTime_ != 0 && ts < existingTime_) return true;
    }
    std::string_view payload = std::string_view(frame).substr(r.payloadOffset, r.payloadLength);
    if (raw_) {
        if (contentType_.find("vnd.rn-jpegstream") != std::string::npos) {
            if (r.sequence == 0 || jpegOffset_ < 0) {
                std::size_t at = payload.find("\xFF\xD8\xFF");
                jpegOffset_ = at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at);
            }
            payload.remove_prefix(std::min<std::size_t>(payload.size(), jpegOffset_));
        } else if ((contentType_.find("vnd.rn-rmadriver") != std::string::npos ||
                    contentType_.find("application/smil") != std::string::npos) &&
                   StartsCi(payload, "(smil-document")) {
            std::size_t doc = payload.find("(doc");
            std::size_t q = doc == std::string_view::npos ? doc : payload.find('"', doc);
            if (q != std::string_view::npos) {
                std::string_view inner = payload.substr(q + 1);
                // Without the closing quote, parenthesis and zero byte.
                for (char tail : {'\0', ')', '"'})
                    if (!inner.empty() && inner.back() == tail) inner.remove_suffix(1);
                std::string text;
                for (std::size_t i = 0; i < inner.size(); ++i) {
                    if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') continue;
                    text += inner[i];
                }
                rec_.received += static_cast<std::int64_t>(text.size());
                rec_.anyStreamByte = true;
                if (!host_.Progress(std::to_string(rec_.received) + " bytes of " + cfg_.url + "."))
                    return false;
                return host_.Deliver(text);
            }
        }
        rec_.received += static_cast<std::int64_t>(payload.size());
        rec_.anyStreamByte = true;
        if (!host_.Progress(std::to_string(rec_.received) + " bytes of " + cfg_.url + ".")) return false;
        return host_.Deliver(payload);
    }
    RmRecording& rm = rec_.rm;
    if (ts > lastBandwidthTime_ && ts - lastBandwidthTime_ > kBandwidthEveryMs) {
        ++cseq_;
        lastBandwidthTime_ = ts;
        if (!Send("SET_PARAMETER " + cfg_.url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq_) +
                  "\r\nSetDeliveryBandwidth: Bandwidth=" + std::to_string(cfg_.bandwidth) +
                  ";BackOff=0\r\nSession: " + sessionId_ + "\r\n\r\n")) {
            return false;
        }
    }
    if (rm.streams.empty()) return true;
    auto named = [&](std::string_view what) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < rm.streams.size(); ++i)
            if (FindCi(rm.streams[i].name, what) != std::string::npos) return i;
        return std::nullopt;
    };
    std::optional<std::size_t> index;
    if (r.type == 0x40) {
        index = rm.streams.size() == 2 ? std::optional<std::size_t>(0) : named("audio").value_or(0);
    } else if (r.type == 0x42) {
        if (rm.streams.size() == 2) index = 1;
        else index = named("video");
    } else if (r.type == 0x41) {
        const std::string& n = rm.streams[0].name;
        if (FindCi(n, "audio") == std::string::npos && FindCi(n, "video") == std::string::npos) index = 0;
    }
    if (!index) return true;
    if (*index < resumeMarks_.size() && static_cast<std::int64_t>(ts) <= resumeMarks_[*index]) return true;
    TRTSPStreamHeader& st = rm.streams[*index];
    bool key = r.keyFrame;
    if (st.firstTimestamp < 0) {
        st.firstTimestamp = static_cast<std::int32_t>(ts);
        key = true;
    }
    const bool repeat = !key && FindCi(st.name, "video") != std::string::npos &&
                        static_cast<std::int32_t>(ts) == st.lastKeyFrameTime;
    std::uint8_t flags = r.flags & static_cast<std::uint8_t>(~kRmKeyFrame);
    std::string packet = RecordRmPacket(rm, *index, ts, key ? flags | kRmKeyFrame : flags, payload);
    if (packet.empty()) return true;
    if (repeat) packet[11] = static_cast<char>(flags | kRmKeyFrame);
    if (ts > rec_.highestTime) {
        rec_.highestTime = ts;
        playTime_ = ts;
    }
    rec_.anyStreamByte = true;
    rec_.received += static_cast<std::int64_t>(packet.size());
    if (!SayProgress()) return false;
    return host_.Deliver(packet);
}

bool Session::AppendAsfIndex() {
    // A ".wmv" recording always gets an index (of its first packet when no packet is marked).
    std::string path;
    for (char c : cfg_.path) path += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    const bool wmv = path.size() >= 4 && path.compare(path.size() - 4, 4, ".wmv") == 0;
    if (wmv || (!rec_.asfIndexed && path.find(".wmv?") != std::string::npos)) {
        rec_.asfIndex.assign(1, 0);
        rec_.asfIndexed = true;
    }
    if (!rec_.asfIndexed || rec_.asfPackets == 0) return true;
    if (!host_.Progress("Adding MMS index.")) return false;
    const std::string index =
        BuildAsfSimpleIndexHeader(static_cast<std::uint32_t>(rec_.asfIndex.size()), rec_.asfPackets) +
        BuildAsfSimpleIndexEntries(rec_.asfIndex);
    rec_.asfIndex.clear();
    rec_.asfIndexed = false;
    return host_.Deliver(index);
}

bool Session::RecordEnd() {
    if (wms_) return AppendAsfIndex();
    if (raw_ || rec_.rm.streams.empty() || !rec_.rmHeaderWritten) return true;
    std::string index = BuildRmIndex(rec_.rm);
    if (!index.empty() && !host_.Deliver(index)) return false;
    RewriteRmHeader(rec_.rm);
    return host_.Rewrite(rec_.rm.header);
}

void Session::ServerClosed() {
    if (phase_ == Phase::Ended) return;
    if (!RecordEnd()) return;
    Finish(EndKind::Closed, rec_.status, {});
}

}  // namespace tw::rtsp
