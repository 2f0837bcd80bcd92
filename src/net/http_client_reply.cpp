// THTTPClient: reading the reply. Header collection and evaluation, the body with its
// length, chunked coding and limits, and the server's close.
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "net/dns.h"
#include "net/http_client.h"
#include "platform/socket.h"

namespace tw {

namespace {

// Remaining counts at or above this are not a length the body could be cut to.
constexpr std::int64_t kCutLimit = 20000000000ll;

bool BeginsWithReplyTag(std::string_view header) {
    std::string head = LowerAscii(header.substr(0, 4));
    return StartsWith(head, "http") || StartsWith(head, "rtsp") || StartsWith(head, "icy");
}

}  // namespace

std::string THTTPClient::CompletionText(bool withStatus) const {
    std::string text = "Download complete.";
    if (withStatus) return text + " Status: " + GetHttpStatusText(status_, true) + ".";
    if (KnownSize || !IfModifiedSince.empty()) text += ".";
    return text;
}

THTTPClient::ReadResult THTTPClient::HandleRead() {
    if (socket_ < 0) return ReadResult::Nothing;
    if (TimeOut > 0) ArmTimer(0);
    const bool handshake = !tunnel_ && (ProxyKind == PROXY_SOCKS4 || ProxyKind == PROXY_SOCKS5 ||
                                        ProxyKind == PROXY_HTTP_CONNECT);
    if (!handshake && paused_ && headerReceived_) {
        // Nothing is read while paused; SetPaused(false) asks for this read again.
        heldNotification_ = true;
        StopTimer();
        return ReadResult::Nothing;
    }
    long n = RecvSocket(socket_, receive_.data(),
                        static_cast<std::size_t>(ClientSettings().ReceiveSize));
    if (n == 0) return ReadResult::Closed;
    if (n < 0) return IsWouldBlock(LastSocketError()) ? ReadResult::Nothing : ReadResult::Closed;
    if (handshake) {
        HandleProxyAnswer(receive_.data(), static_cast<std::size_t>(n));
    } else if (headerReceived_) {
        HandleBody(receive_.data(), static_cast<std::size_t>(n));
    } else {
        HandleHeaderBlock(receive_.data(), static_cast<std::size_t>(n));
    }
    return ReadResult::Data;
}

void THTTPClient::HandleHeaderBlock(char* data, std::size_t count) {
    Life life = Watch();
    Report("Transferring data from " + GetURL() + ".", LOG_PROGRESS, 0);
    if (Gone(life)) return;
    const char* body = data;
    std::size_t bodyCount = count;
    switch (collector_.Add(data, count)) {
        case HttpHeaderCollector::Result::NeedMore:
            return;
        case HttpHeaderCollector::Result::TooLarge:
            ProtocolError("The reply header has no end.");
            return;
        case HttpHeaderCollector::Result::NoHeader:
            (resuming_ ? resumedHeader_ : header_) = collector_.TakeHeader();
            break;
        case HttpHeaderCollector::Result::Complete: {
            std::string header = collector_.TakeHeader();
            Report(header, LOG_DIALOGUE, LOGF_REPLY);
            if (Gone(life)) return;
            body = data + collector_.BodyOffset();
            bodyCount = count - collector_.BodyOffset();
            (resuming_ ? resumedHeader_ : header_) = std::move(header);
            if (resuming_) headerReceived_ = true;
            break;
        }
    }
    collector_.Reset();
    int status = ParseStatusCode(resuming_ ? resumedHeader_ : header_);
    if (status_ == 0) status_ = status;
    if (resuming_ && Protocol() != PROTO_MMS && Protocol() != PROTO_RTSP && status != 206) {
        if (ClientSettings().GracefulShutdown) {
            ShutdownSending();
            return;
        }
        EndTransfer();
        complete_ = false;
        Report("Reget is not supported.", LOG_END, 0);
        CallDone(DONE_CLOSED);
        return;
    }
    if (!resuming_) {
        if (!BeginsWithReplyTag(header_)) {
            ProtocolError("The reply is not HTTP.");
            return;
        }
        if (!EvaluateHeader(body, bodyCount)) return;
    }
    HandleBody(body, bodyCount);
}

bool THTTPClient::EvaluateHeader(const char* body, std::size_t count) {
    Life life = Watch();
    contentLengthText_ = ContentLengthText(header_);
    std::int64_t length = ParseLengthText(contentLengthText_);
    if (length > 0) {
        remaining_ = length;
        contentLength_ = length;
        if (SizeLimitKb > 0 && SizeLimitKb * 1024 < remaining_) {
            if (busy_ && ClientSettings().GracefulShutdown) {
                ShutdownSending();
                return false;
            }
            EndTransfer();
            complete_ = true;
            Report("File size limit exceed.", LOG_END, 0);
            CallDone(DONE_SIZE_LIMIT);
            return false;
        }
        if (!IfModifiedSince.empty() &&
            GetHeaderValue(header_, "last-modified:") == IfModifiedSince) {
            NotModified();
            return false;
        }
        if (KnownSize != 0 && contentLength_ == KnownSize) {
            NotModified();
            return false;
        }
    }
    headerReceived_ = true;
    if (Protocol() != PROTO_MMS && Protocol() != PROTO_RTSP && OnHeader) {
        bool stop = false;
        OnHeader(this, stop);
        if (stop || Gone(life)) return false;
    }
    decoder_.reset();
    chunkedAnnounced_ = LowerAscii(GetHeaderValue(header_, "transfer-encoding:")).find("chunked") !=
                        std::string::npos;
    ultravoxAnnounced_ =
        LowerAscii(GetHeaderValue(header_, "content-type:")).find("ultravox") != std::string::npos;
    // Whether the coding is really used shows in the first body byte.
    decoderPending_ = chunkedAnnounced_ || ultravoxAnnounced_;
    (void)body;
    (void)count;
    return true;
}

void THTTPClient::NotModified() {
    Life life = Watch();
    if (busy_) {
        std::size_t eol = header_.find_first_of("\r\n");
        if (StartsWithLower(LowerAscii(header_.substr(0, 5)), "http/") &&
            eol != std::string::npos) {
            header_ = "HTTP/1.0 304 Not Modified" + header_.substr(eol);
        } else {
            header_ = "HTTP/1.0 304 Not Modified\r\n\r\n";
        }
        status_ = 304;
        headerReceived_ = true;
        if (OnHeader) {
            bool stop = false;
            OnHeader(this, stop);
            if (stop || Gone(life)) return;
        }
    }
    complete_ = true;
    if (ClientSettings().GracefulShutdown) {
        ShutdownSending();
        return;
    }
    EndTransfer();
    Report("Read Transaction complete. Status: " + GetHttpStatusText(304, true) + ".", LOG_END, 0);
    CallDone(DONE_COMPLETE);
}

void THTTPClient::HandleBody(const char* data, std::size_t count) {
    if (!busy_ || !headerReceived_) return;
    if (!resuming_ &&
        (contentLengthText_ == "0" ||
         (status_ > 299 && (!KeepErrorPages || (status_ >= 301 && status_ <= 304))))) {
        // A reply without body.
        if (ClientSettings().GracefulShutdown) {
            complete_ = true;
            ShutdownSending();
            return;
        }
        EndTransfer();
        complete_ = true;
        Report("Read Transaction complete. Status: " + GetHttpStatusText(status_, true) + ".",
               LOG_END, 0);
        CallDone(DONE_COMPLETE);
        return;
    }
    if (count == 0) return;
    if (remaining_ == 0) {
        // More bytes after the announced end (seen while waiting for the server's close).
        ProtocolError("The reply is longer than announced.");
        return;
    }
    if (decoderPending_) {
        decoderPending_ = false;
        if (ultravoxAnnounced_ && data[0] == 'Z') {
            decoder_ = std::make_unique<HttpBodyDecoder>(HttpBodyDecoder::Mode::Ultravox);
        } else if (chunkedAnnounced_ && data[0] != '<') {
            decoder_ = std::make_unique<HttpBodyDecoder>(HttpBodyDecoder::Mode::Chunked);
        }
    }
    Life life = Watch();
    bool surplus = false;
    if (decoder_) {
        // Positions and counts follow the decoded payload; the framing is not part of the file.
        if (!DeliverBody(data, count) || Gone(life)) return;
    } else {
        if (remaining_ > 0 && remaining_<kCutLimit&& static_cast<std::int64_t>(count)> remaining_) {
            count = static_cast<std::size_t>(remaining_);
            surplus = true;
        }
        if (remaining_ != kUnknownRemaining) remaining_ -= static_cast<std::int64_t>(count);
        position_ += static_cast<std::int64_t>(count);
        attemptBytes_ += static_cast<std::int64_t>(count);
        if (count > 10) {
            retriesLeft_ = EffectiveConnectionRetries(ClientSettings().ConnectionRetries);
            failuresInRow_ = 0;
        }
        if (!OnLog) {
            // No one to tell the progress to.
        } else if (contentLength_ > 0) {
            std::int64_t left = remaining_ == kUnknownRemaining ? contentLength_ : remaining_;
            std::int64_t pct = 100 - (left * 100) / contentLength_;
            Report(std::to_string(pct) + "% of " + std::to_string(contentLength_) + " bytes of " +
                       GetURL() + ".",
                   LOG_PROGRESS, 0);
        } else {
            Report(std::to_string(position_) + " bytes of " + GetURL() + ".", LOG_PROGRESS, 0);
        }
        if (Gone(life)) return;
        if (!DeliverBody(data, count) || Gone(life)) return;
    }
    if (surplus) {
        ProtocolError("The reply is longer than announced.");
        return;
    }
    if (remaining_ > 0 && (SizeLimitKb <= 0 || position_ <= SizeLimitKb * 1024)) return;
    BodyComplete();
}

bool THTTPClient::DeliverPiece(const char* data, std::size_t count) {
    if (count == 0) return true;
    if (InMemoryBody) {
        if (Body.size() + count > kMaxMemoryBody) {
            ProtocolError("The reply is too large to keep in memory.");
            return false;
        }
        if (Body.capacity() - Body.size() <= count) {
            std::size_t grow = count * 2 > 10240 ? count * 2 : 10240;
            Body.reserve(Body.capacity() + grow + 10);
        }
        Body.append(data, count);
        return true;
    }
    if (!OnFirstData) return true;
    Life life = Watch();
    bool stop = false;
    OnFirstData(this, data, stop, static_cast<std::int64_t>(count));
    return !stop && !Gone(life);
}

bool THTTPClient::DeliverBody(const char* data, std::size_t count) {
    if (!decoder_) return DeliverPiece(data, count);
    Life life = Watch();
    bool ended = false;
    auto sink = [&](const char* p, std::size_t n) {
        if (remaining_ != kUnknownRemaining) {
            remaining_ -= static_cast<std::int64_t>(n);
            if (remaining_ < 0) remaining_ = 0;
        }
        position_ += static_cast<std::int64_t>(n);
        attemptBytes_ += static_cast<std::int64_t>(n);
        if (n > 10) {
            retriesLeft_ = EffectiveConnectionRetries(ClientSettings().ConnectionRetries);
            failuresInRow_ = 0;
        }
        if (OnLog)
            Report(std::to_string(position_) + " bytes of " + GetURL() + ".", LOG_PROGRESS, 0);
        if (Gone(life)) {
            ended = true;
            return false;
        }
        if (!DeliverPiece(p, n)) {
            ended = true;
            return false;
        }
        return true;
    };
    HttpBodyDecoder::Result r = decoder_->Feed(data, count, sink);
    if (ended || Gone(life)) return false;
    if (r == HttpBodyDecoder::Result::Error) {
        ProtocolError(decoder_->ErrorText());
        return false;
    }
    if (r == HttpBodyDecoder::Result::End) remaining_ = 0;
    return true;
}

void THTTPClient::BodyComplete() {
    if (busy_ && ClientSettings().GracefulShutdown) {
        complete_ = remaining_ == 0;
        ShutdownSending();
        return;
    }
    EndTransfer();
    complete_ = true;
    if (SizeLimitKb > 0 && position_ > SizeLimitKb * 1024) {
        Report("File size limit exceed.", LOG_END, 0);
        CallDone(DONE_SIZE_LIMIT);
        return;
    }
    Report(CompletionText(status_ > 299), LOG_END, 0);
    CallDone(DONE_COMPLETE);
}

void THTTPClient::HandleClose() {
    if (remaining_ == 0) complete_ = true;
    CloseSockets();
    StopTimer();
    if (!busy_) return;
    Life life = Watch();
    busy_ = false;
    // A header the server did not finish is still the header of this reply.
    if (!headerReceived_ && !resuming_ && header_.empty()) header_ = collector_.TakeHeader();
    collector_.Reset();
    if (!resuming_ && status_ == 0 && StartsWithLower(LowerAscii(header_.substr(0, 5)), "http/") &&
        header_.find_first_of("\r\n") != std::string::npos) {
        header_ += "\r\n";
        status_ = ParseStatusCode(header_);
        if (status_ > 299) {
            Report(header_, LOG_DIALOGUE, LOGF_REPLY);
            if (Gone(life)) return;
            if (OnHeader) {
                bool stop = false;
                OnHeader(this, stop);
                if (stop || Gone(life)) return;
            }
            complete_ = true;
        }
    }
    if (!complete_) {
        Report(CompletionText(status_ != 200), LOG_END, 0);
        if (Gone(life)) return;
    }
    --retriesLeft_;
    if (!complete_ && status_ >= 200 && status_ <= 255 && position_ > RangeStart &&
        (!headerReceived_ || contentLength_ > 0) && ScheduleRetry(DONE_CLOSED)) {
        return;
    }
    PostData.clear();
    ++generation_;
    if (complete_) Report(CompletionText(false), LOG_END, 0);
    CallDone(DONE_CLOSED);
}

}  // namespace tw
