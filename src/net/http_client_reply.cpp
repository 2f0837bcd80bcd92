// THTTPClient: reading the reply. Header collection and evaluation, the framing of the body
// (length, chunked and gzip transfer codings, the server's close), limits, resumed replies,
// and the server's close.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "net/dns.h"
#include "net/http_client.h"
#include "net/http_client_internal.h"
#include "platform/socket.h"

namespace tw {

namespace {

// Remaining counts at or above this are not a length the body could be cut to.
constexpr std::int64_t kCutLimit = 20000000000ll;

// One receive buffer per thread that runs clients. A read made while the buffer is in use
// (a callback that runs a nested event loop, where another client reads) gets one of its own.
struct ReceiveBuffer {
    // Allocated by the first DrainSocket on the thread and kept for later ones. While inUse is
    // set, the bytes in it belong to an outer DrainSocket whose callback is still running.
    std::unique_ptr<char[]> data;
    bool inUse = false;
};
thread_local ReceiveBuffer tReceive;

}  // namespace

// The words complete the sentence "The connection was ..." that HandleClose builds from
// closeError_, so a new case has to fit there too.
std::string SocketErrorReason(int error) {
    switch (error) {
        case ECONNREFUSED:
            return "refused";
        case ECONNRESET:
        // A write to a connection the peer has already ended gives EPIPE; for the user that is the
        // same event as a reset.
        case EPIPE:
            return "reset";
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
            return "unreachable";
        case ETIMEDOUT:
            return "timed out";
        default:
            return std::strerror(error);
    }
}

std::string THTTPClient::CompletionText(bool withStatus) const {
    std::string text = "Download complete.";
    if (withStatus) return text + " Status: " + GetHttpStatusText(status_, true) + ".";
    if (KnownSize || !IfModifiedSince.empty()) text += ".";
    return text;
}

std::string THTTPClient::ProgressText() {
    // Numbers are written with to_chars into one buffer sized for the whole text.
    const std::string& url = GetURL();
    // Room for any 64-bit value: at most 20 characters with the sign. Each call of number
    // overwrites the previous digits, so its view has to be used before the next call.
    char digits[24];
    const auto number = [&digits](std::int64_t value) {
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        return error == std::errc() ? std::string_view(digits, std::size_t(end - digits))
                                    : std::string_view();
    };
    std::string text;
    // A percentage needs a known length and plain framing; a decoded body gets the byte count
    // below. With 250 of 1000 bytes left the result is 100 - 25 = 75. The share still missing is
    // rounded down, so 1 byte left of 1000 already shows 100%.
    if (contentLength_ > 0 && !decoder_) {
        std::int64_t left = remaining_ == kUnknownRemaining ? contentLength_ : remaining_;
        // In 128 bits: a length of 18 digits times 100 does not fit in 64.
        auto pct = static_cast<std::int64_t>(100 - static_cast<__int128>(left) * 100 /
                                                       contentLength_);
        text.reserve(60 + url.size());
        // One number at a time: both are written into the same buffer.
        text.append(number(pct)).append("% of ");
        text.append(number(contentLength_)).append(" bytes of ").append(url).append(".");
        return text;
    }
    text.reserve(40 + url.size());
    text.append(number(position_)).append(" bytes of ").append(url).append(".");
    return text;
}

bool THTTPClient::ReportProgress() {
    if (!ProgressLog || !OnLog) return true;
    return Report(ProgressText(), LOG_PROGRESS, 0);
}

// Reads and handles what the socket holds. True means that a read met the server's end or a socket
// error; the close itself is not handled here, so the caller has to act on it. With untilClosed
// the bound on the number of reads does not apply.
bool THTTPClient::DrainSocket(bool untilClosed) {
    Life life = Watch();
    std::unique_ptr<char[]> own;
    char* buffer;
    ReceiveBuffer* shared = nullptr;
    if (tReceive.inUse) {
        own.reset(new char[kReceiveBufferSize]);
        buffer = own.get();
    } else {
        if (!tReceive.data) tReceive.data.reset(new char[kReceiveBufferSize]);
        shared = &tReceive;
        shared->inUse = true;
        buffer = shared->data.get();
    }
    // Gives the shared buffer back on every way out. It touches only the thread's buffer and no
    // member, so it also works when a callback has destroyed the client.
    struct Release {
        ReceiveBuffer* b;
        ~Release() {
            if (b) b->inUse = false;
        }
    } release{shared};
    // Read until the socket has nothing more, within a bound so that other sockets and
    // timers get their turn; the last read re-arms the notification when data remains.
    for (int i = 0; (untilClosed || i < kMaxReadsPerEvent) && !Gone(life); ++i) {
        ReadResult r = HandleRead(buffer, kReceiveBufferSize);
        if (r == ReadResult::Closed) return true;
        if (r != ReadResult::Data) break;
    }
    return false;
}

// One receive and its dispatch. The order of the branches matters: a proxy handshake comes before
// the protocol's own data, and headerReceived_ decides between body and header. Closed covers both
// an orderly end and an error; closeError_ is set only for the error.
THTTPClient::ReadResult THTTPClient::HandleRead(char* buffer, std::size_t size) {
    if (socket_ < 0) return ReadResult::Nothing;
    // Each read starts the time-out afresh, so it measures silence and not the length of the whole
    // transfer. The pause below stops the timer again, since a paused client is silent by its own
    // choice.
    if (TimeOut > 0) ArmTimer(0);
    const bool handshake = !tunnel_ && (ProxyKind == PROXY_SOCKS4 || ProxyKind == PROXY_SOCKS5 ||
                                        ProxyKind == PROXY_HTTP_CONNECT);
    if (!handshake && paused_ && headerReceived_) {
        // Nothing is read while paused; SetPaused(false) asks for this read again.
        heldNotification_ = true;
        StopTimer();
        return ReadResult::Nothing;
    }
    bool drained = false;
    long n = RecvSocket(socket_, buffer, size, drained);
    // KeepConnection looks at this to decide whether the socket may be reused in the same client
    // message without another look at it.
    lastReadEmptied_ = drained;
    if (n > 0) {
        // One received byte proves that the kept connection was alive, so HandleClose no longer
        // repeats the request on a new one.
        reusedAttempt_ = false;
        CountRead(static_cast<std::size_t>(n));
    }
    if (n == 0) return ReadResult::Closed;
    if (n < 0) {
        const int error = LastSocketError();
        if (IsWouldBlock(error)) return ReadResult::Nothing;
        closeError_ = error;
        return ReadResult::Closed;
    }
    if (handshake) {
        HandleProxyAnswer(buffer, static_cast<std::size_t>(n));
    } else if (Protocol() == PROTO_PNM && pnm_) {
        PnmReceived(buffer, static_cast<std::size_t>(n));
    } else if (Protocol() == PROTO_MMST && mms_) {
        MmstData(buffer, static_cast<std::size_t>(n));
    } else if (headerReceived_) {
        HandleBody(buffer, static_cast<std::size_t>(n));
    } else {
        HandleHeaderBlock(buffer, static_cast<std::size_t>(n));
    }
    return ReadResult::Data;
}

// Takes one received block, which may hold part of a header, or several interim replies followed
// by the final header and the start of its body. A 325-byte block starting with a 25-byte
// "HTTP/1.1 100 Continue" header goes round the loop twice: the first turn removes the 25 bytes,
// the second works on the other 300.
void THTTPClient::HandleHeaderBlock(const char* data, std::size_t count) {
    const std::string& url = GetURL();
    std::string status;
    status.reserve(24 + url.size());
    status.append("Transferring data from ").append(url);
    status += '.';
    if (!Report(status, LOG_PROGRESS, 0)) return;
    for (;;) {
        std::string header;
        const char* body = data;
        std::size_t bodyCount = count;
        switch (collector_.Add(data, count)) {
            case HttpHeaderCollector::Result::NeedMore:
                // The limit is looked at when a piece arrives that still does not finish the
                // header. A header completed by this very piece is accepted however long it took.
                if (headerLimited_ && Settings().HeaderTimeLimitMs > 0 &&
                    (ClientClockSeconds() - headerStarted_) * 1000.0 >
                        Settings().HeaderTimeLimitMs) {
                    ProtocolError("The reply header took too long.");
                }
                return;
            case HttpHeaderCollector::Result::TooLarge:
                ProtocolError("The reply header is too long.", ClientFailure::HeaderTooLarge);
                return;
            case HttpHeaderCollector::Result::TooManyLines:
                ProtocolError("The reply header has too many lines.",
                              ClientFailure::HeaderTooLarge);
                return;
            case HttpHeaderCollector::Result::NotHttp:
                ProtocolError("The reply has no valid status line.");
                return;
            case HttpHeaderCollector::Result::Complete: {
                header = collector_.TakeHeader();
                if (!Report(header, LOG_DIALOGUE, LOGF_REPLY)) return;
                // BodyOffset counts from the start of this block, not of the whole header, which
                // may have come in several reads. It has to be taken before the collector is reset
                // below.
                body = data + collector_.BodyOffset();
                bodyCount = count - collector_.BodyOffset();
                if (!IsValidStatusLine(header)) {
                    ProtocolError("The reply has no valid status line.");
                    return;
                }
                break;
            }
        }
        collector_.Reset();
        const int status = ParseStatusCode(header);
        // Tested ahead of the other 1xx codes: counted as an interim reply, it would leave the
        // client waiting for a final HTTP reply on a connection that now speaks something else.
        if (status == 101) {
            ProtocolError("The server switched protocols without being asked.");
            return;
        }
        if (status >= 100 && status < 200) {
            // An interim reply: the final one follows.
            if (++interimReplies_ > kMaxInterimReplies) {
                ProtocolError("The server sent too many interim replies.");
                return;
            }
            data = body;
            count = bodyCount;
            // The collector is already reset, so the next read starts the following reply's header
            // from its first byte.
            if (count == 0) return;
            continue;
        }
        if (!TakeReplyHeader(std::move(header), body, bodyCount)) return;
        // Called even with no bytes left over: a reply without a body ends in there at once
        // instead of waiting for data that never comes.
        HandleBody(body, bodyCount);
        return;
    }
}

// Stores the header and has it judged. False means that the transfer has ended or was stopped, or
// the client is gone, so the caller returns without touching a member.
bool THTTPClient::TakeReplyHeader(std::string header, const char*& body, std::size_t& count) {
    (void)body;
    (void)count;
    if (Protocol() == PROTO_MMS && mms_) return MmsReplyHeader(std::move(header));
    // Done before the header is judged, so cookies also count for replies that end the transfer
    // there, such as one over the size limit or one taken as not modified.
    TakeReplyCookies(header);
    if (resuming_) {
        resumedHeader_ = std::move(header);
        headerReceived_ = true;
        // A status held from the first part of the body stays. CheckResumedReply therefore reads
        // the code of the new reply from resumedHeader_ and not from status_.
        if (status_ == 0) status_ = ParseStatusCode(resumedHeader_);
        return CheckResumedReply();
    }
    header_ = std::move(header);
    if (status_ == 0) status_ = ParseStatusCode(header_);
    return EvaluateHeader();
}

// Decides whether the reply to a resumed request continues the body. There are three ways: the
// range fits and the body goes on; a 200 brings the whole resource, which is read from this same
// connection; anything else goes to RestartFromBeginning, which closes the connection.
bool THTTPClient::CheckResumedReply() {
    if (Protocol() == PROTO_MMS || Protocol() == PROTO_RTSP) return true;
    const int status = ParseStatusCode(resumedHeader_);
    ContentRange range;
    // The range has to start exactly at the next byte wanted and, when the length is known, belong
    // to a resource of that length. With position_ 5000 and contentLength_ 20000, "bytes
    // 5000-19999/20000" fits; a total of 21000 means the resource has changed, and joining the
    // parts would mix two versions.
    const bool rangeOk =
        status == 206 &&
        ParseContentRange(GetHeaderValue(resumedHeader_, "content-range:"), range) &&
        range.first == position_ &&
        (contentLength_ <= 0 ? true : range.total == contentLength_);
    // Only when the owner asked for no range of its own: otherwise the whole resource is not what
    // was requested, and position_ 0 would be the wrong start.
    if (!rangeOk && status == 200 && RangeStart == 0 && RangeEnd == 0 && restartsLeft_ > 0 &&
        ResumeAllowed) {
        // The server sends the whole resource again: its reply is the new start, and what
        // came before is dropped.
        --restartsLeft_;
        if (!Report("The server did not resume at byte " + std::to_string(position_) +
                        "; the whole file comes again.",
                    LOG_STATUS, 0)) {
            return false;
        }
        // From here on this is a first reply again. resuming_ has to be off before the body
        // arrives, because HandleBody and HandleClose treat resumed replies differently.
        // EvaluateHeader sets up new decoders and calls OnHeader a second time.
        header_ = std::move(resumedHeader_);
        resumedHeader_.clear();
        resuming_ = false;
        headerReceived_ = false;
        position_ = 0;
        contentLength_ = 0;
        remaining_ = kUnknownRemaining;
        complete_ = false;
        attemptBytes_ = 0;
        if (InMemoryBody) Body.clear();
        status_ = ParseStatusCode(header_);
        return EvaluateHeader();
    }
    if (!rangeOk) {
        RestartFromBeginning(status == 206
                                 ? "The server answered another range than byte " +
                                       std::to_string(position_) + "."
                                 : "The server did not resume at byte " +
                                       std::to_string(position_) + ".");
        return false;
    }
    framing_ = DecideFraming(resumedHeader_, status, false);
    if (!framing_.error.empty()) {
        ProtocolError(framing_.error);
        return false;
    }
    // The first reply gave no length but this one does: with a total of 20000 and 5000 bytes
    // already here, 15000 remain. A length known earlier keeps its running count in remaining_.
    if (contentLength_ <= 0 && range.total > 0) {
        contentLength_ = range.total;
        remaining_ = range.total - position_;
    }
    // The old decoder may have stopped in the middle of a chunk. The new connection begins with
    // framing of its own, so its first body byte chooses the decoder anew.
    decoder_.reset();
    gunzip_.reset();
    chunkedAnnounced_ = framing_.kind == HttpFraming::Kind::Chunked;
    ultravoxAnnounced_ = false;
    decoderPending_ = chunkedAnnounced_;
    if (framing_.gzip) gunzip_ = std::make_unique<GunzipStream>();
    noBody_ = framing_.kind == HttpFraming::Kind::None;
    return true;
}

// Drops what arrived and launches the request again, as long as restarts are left and resuming is
// allowed. Otherwise the transfer ends as cut. Either way the current reply is finished for the
// caller.
void THTTPClient::RestartFromBeginning(const std::string& why) {
    if (restartsLeft_ <= 0 || !ResumeAllowed) {
        EndTransfer();
        complete_ = false;
        cut_ = true;  // what arrived before is only the start of the body
        if (!Report("Reget is not supported.", LOG_END, 0)) return;
        CallDone(TDoneCode::Closed);
        return;
    }
    --restartsLeft_;
    CloseSockets();
    StopTimer();
    ++generation_;
    if (!Report(why + " Starting again from the first byte.", LOG_STATUS, 0)) return;
    // What arrived so far is dropped; the owner learns it from the next OnHeader.
    position_ = RangeStart;
    contentLength_ = 0;
    remaining_ = kUnknownRemaining;
    status_ = 0;
    complete_ = false;
    header_.clear();
    resumedHeader_.clear();
    if (InMemoryBody) Body.clear();
    ResetTransfer(false);
    Life life = Watch();
    // After a successful launch nothing more is done here. The life check has to come before busy_
    // is written, since a failed launch may have called an owner who destroyed the client.
    if (Launch(false) || Gone(life)) return;
    busy_ = false;
    PostData.clear();
    CallDone(TDoneCode::NoConnection);
}

// Judges a first reply by its header alone. The size limit and the two not-modified tests come
// before OnHeader, so they end the transfer before a body byte is delivered. True means that the
// body may follow.
bool THTTPClient::EvaluateHeader() {
    framing_ = DecideFraming(header_, status_, false);
    if (!framing_.error.empty()) {
        ProtocolError(framing_.error);
        return false;
    }
    noBody_ = framing_.kind == HttpFraming::Kind::None;
    // Stays -1 when nothing usable is announced, as with chunks; remaining_ and contentLength_
    // then keep their values. An announced length of 0 is not stored either: HandleBody recognizes
    // it from framing_.
    std::int64_t length = -1;
    if (framing_.kind == HttpFraming::Kind::Length) {
        length = framing_.length;
    } else if (framing_.kind == HttpFraming::Kind::Close && !framing_.gzip) {
        length = ParseLengthText(ContentLengthText(header_));  // the total of a Content-Range
    }
    if (length > 0) {
        remaining_ = length;
        contentLength_ = length;
        if (OverBodyLimit(remaining_)) {
            if (busy_ && Settings().GracefulShutdown) {
                ShutdownSending();
                return false;
            }
            EndTransfer();
            complete_ = true;
            if (!Report("File size limit exceed.", LOG_END, 0)) return false;
            CallDone(TDoneCode::SizeLimit);
            return false;
        }
        // The date is compared as text, so only exactly the same spelling counts as unchanged.
        if (!IfModifiedSince.empty() &&
            GetHeaderValue(header_, "last-modified:") == IfModifiedSince) {
            NotModified();
            return false;
        }
        // A server that ignores conditional requests is caught by size: with KnownSize 1000, a
        // reply of 1000 bytes is taken as the file the owner already has.
        if (KnownSize != 0 && contentLength_ == KnownSize) {
            NotModified();
            return false;
        }
    }
    // Set before the owner is called: HandleRead honours a pause only once the header is in, so a
    // pause made inside OnHeader holds from the next read on.
    headerReceived_ = true;
    if (Protocol() != PROTO_MMS && Protocol() != PROTO_RTSP) {
        bool stop = false;
        if (!Call(OnHeader, stop) || stop) return false;
    }
    decoder_.reset();
    gunzip_.reset();
    chunkedAnnounced_ = framing_.kind == HttpFraming::Kind::Chunked;
    // The Content-Type value is part of the header: a header without the word anywhere
    // announces no Ultravox framing, and its value need not be looked for.
    ultravoxAnnounced_ = PosLower("ultravox", header_) > 0 &&
                         PosLower("ultravox", GetHeaderValue(header_, "content-type:")) > 0;
    // Whether the coding is really used shows in the first body byte.
    decoderPending_ = chunkedAnnounced_ || ultravoxAnnounced_;
    if (framing_.gzip) gunzip_ = std::make_unique<GunzipStream>();
    return true;
}

// Turns a full reply into a 304 for the owner, so that an unchanged file looks the same whether
// the server or this client noticed it. Only the status line is replaced: "HTTP/1.1 200 OK"
// becomes "HTTP/1.0 304 Not Modified" and the header lines after it stay.
void THTTPClient::NotModified() {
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
        bool stop = false;
        if (!Call(OnHeader, stop) || stop) return;
    }
    complete_ = true;
    if (Settings().GracefulShutdown) {
        ShutdownSending();
        return;
    }
    EndTransfer();
    if (!Report("Read Transaction complete. Status: " + GetHttpStatusText(304, true) + ".",
                LOG_END, 0)) {
        return;
    }
    CallDone(TDoneCode::Complete);
}

void THTTPClient::EndWithoutBody(std::size_t following) {
    if (Settings().GracefulShutdown) {
        complete_ = true;
        ShutdownSending();
        return;
    }
    // Has to come before EndTransfer: KeepConnection moves the socket out of socket_, so the end
    // of the transfer no longer finds it there. The bytes behind the header are weighed too,
    // because unread rest would be taken for the start of the next reply.
    if (EmptyReplyKeepsConnection(following)) KeepConnection();
    EndTransfer();
    complete_ = true;
    if (!Report("Read Transaction complete. Status: " + GetHttpStatusText(status_, true) + ".",
                LOG_END, 0)) {
        return;
    }
    CallDone(TDoneCode::Complete);
}

// Takes body bytes as they came from the socket. The tests go from replies that have no body,
// through surplus bytes, to the choice of a decoder; after delivery the function either waits for
// more or finishes with BodyComplete.
void THTTPClient::HandleBody(const char* data, std::size_t count) {
    if (!busy_ || !headerReceived_) return;
    if (Protocol() == PROTO_MMS && mms_ && MmsBody(data, count)) return;
    // Error pages are read only with KeepErrorPages, and 301 to 304 not even then: a 404 page can
    // be delivered, the page of a 302 is skipped. A resumed reply was judged by its range already,
    // so only noBody_ counts for it.
    if (noBody_ || (!resuming_ && ((framing_.kind == HttpFraming::Kind::Length &&
                                    framing_.length == 0) ||
                                   (status_ > 299 && (!KeepErrorPages ||
                                                      (status_ >= 301 && status_ <= 304)))))) {
        // A reply without body, whatever bytes follow its header.
        if (complete_ && Settings().GracefulShutdown) return;  // waiting for the close
        EndWithoutBody(count);
        return;
    }
    // Also guards the look at data[0] below.
    if (count == 0) return;
    if (remaining_ == 0) {
        // More bytes after the announced end (seen while waiting for the server's close).
        ProtocolError("The reply is longer than announced.");
        return;
    }
    if (decoderPending_) {
        decoderPending_ = false;
        // A chunk starts with a hexadecimal size, as in "1a", so a '<' shows a server that
        // announced chunks but sends its page plain; the page is then read without a decoder. With
        // gzip or on a resumed reply that guess is not made, and a wrong first byte becomes a
        // decoder error.
        if (ultravoxAnnounced_ && data[0] == 'Z') {
            decoder_ = std::make_unique<HttpBodyDecoder>(HttpBodyDecoder::Mode::Ultravox);
        } else if (chunkedAnnounced_ && (data[0] != '<' || framing_.gzip || resuming_)) {
            decoder_ = std::make_unique<HttpBodyDecoder>(HttpBodyDecoder::Mode::Chunked);
        }
    }
    bool surplus = false;
    if (decoder_) {
        // Positions and counts follow the decoded payload; the framing is not part of the file.
        if (!DeliverBody(data, count)) return;
    } else {
        // With 100 bytes remaining and 130 received, the first 100 are still delivered and
        // remaining_ reaches 0; only then is the reply refused as too long. The owner has the
        // announced bytes before the error comes.
        if (remaining_ > 0 && remaining_ < kCutLimit &&
            static_cast<std::int64_t>(count) > remaining_) {
            count = static_cast<std::size_t>(remaining_);
            surplus = true;
        }
        if (remaining_ != kUnknownRemaining) remaining_ -= static_cast<std::int64_t>(count);
        if (!DeliverDecoded(data, count)) return;
    }
    if (surplus) {
        ProtocolError("The reply is longer than announced.");
        return;
    }
    // Reached with more to come, this returns and waits for the next read. It goes on when the
    // count is down to 0 or the body has passed the size limit.
    if (remaining_ > 0 && !OverBodyLimit(position_)) return;
    BodyComplete();
}

bool THTTPClient::DeliverDecoded(const char* data, std::size_t count) {
    // A piece of more than 10 bytes counts as real progress and restores the full number of
    // retries, so a long transfer may be interrupted many times. Smaller pieces do not, or a
    // server sending a few bytes per connection would be retried forever.
    if (count > 10) {
        retriesLeft_ = EffectiveConnectionRetries(Settings().ConnectionRetries);
        failuresInRow_ = 0;
    }
    attemptBytes_ += static_cast<std::int64_t>(count);
    if (gunzip_) {
        unpacked_.clear();
        GunzipStream::Result r = gunzip_->Feed(data, count, unpacked_);
        if (r == GunzipStream::Result::Error || r == GunzipStream::Result::TooLarge) {
            ProtocolError("The gzip transfer coding is broken.");
            return false;
        }
        data = unpacked_.data();
        count = unpacked_.size();
    }
    // position_ counts unpacked bytes, while remaining_ and attemptBytes_ count them before
    // unpacking. It is advanced before the report and the callback, so both see the position
    // behind this piece.
    position_ += static_cast<std::int64_t>(count);
    if (!ReportProgress()) return false;
    return DeliverPiece(data, count);
}

// The last step for every body byte: into Body, or to OnFirstData, which despite its name gets
// each piece. The pointer leads into a buffer that is used again or freed afterwards, so the owner
// has to copy what it keeps.
bool THTTPClient::DeliverPiece(const char* data, std::size_t count) {
    if (count == 0) return true;
    if (InMemoryBody) {
        if (Body.size() + count > kMaxMemoryBody) {
            ProtocolError("The reply is too large to keep in memory.");
            return false;
        }
        // Grows by twice the piece, but by at least 10240 bytes, so small pieces do not each cause
        // a reallocation: a piece of 4000 bytes adds 10250 to the capacity, one of 8000 adds
        // 16010.
        if (Body.capacity() - Body.size() <= count) {
            std::size_t grow = count * 2 > 10240 ? count * 2 : 10240;
            Body.reserve(Body.capacity() + grow + 10);
        }
        Body.append(data, count);
        return true;
    }
    bool stop = false;
    return Call(OnFirstData, data, stop, static_cast<std::int64_t>(count)) && !stop;
}

bool THTTPClient::DeliverBody(const char* data, std::size_t count) {
    if (!decoder_) return DeliverPiece(data, count);
    Life life = Watch();
    bool ended = false;
    // Gets the payload with the framing removed, possibly several times for one block. Returning
    // false stops the decoder; ended remembers why, as the decoder's result alone would not show
    // that the transfer is over.
    auto sink = [&](const char* p, std::size_t n) {
        if (remaining_ != kUnknownRemaining) {
            remaining_ -= static_cast<std::int64_t>(n);
            if (remaining_ < 0) remaining_ = 0;
        }
        if (!DeliverDecoded(p, n) || Gone(life)) {
            ended = true;
            return false;
        }
        return true;
    };
    std::size_t consumed = count;
    HttpBodyDecoder::Result r = decoder_->Feed(data, count, sink, &consumed);
    if (ended || Gone(life)) return false;
    // Bytes behind the end of the body do not spoil this reply, but ReplyKeepsConnection then
    // refuses to keep the connection.
    if (r == HttpBodyDecoder::Result::End && consumed < count) bodySurplus_ = true;
    if (r == HttpBodyDecoder::Result::Error) {
        ProtocolError(decoder_->ErrorText());
        return false;
    }
    // The decoder knows the end even when no length was announced; the 0 is what sends HandleBody
    // on to BodyComplete.
    if (r == HttpBodyDecoder::Result::End) remaining_ = 0;
    return true;
}

// Finishes a body whose end was reached or which passed the size limit: first the rest of the gzip
// stream, then the connection, then the report and the done call. The done call comes last because
// the owner may start another transfer or destroy the client in it.
void THTTPClient::BodyComplete() {
    if (gunzip_) {
        unpacked_.clear();
        GunzipStream::Result r = gunzip_->Finish(unpacked_);
        gunzip_.reset();
        if (r != GunzipStream::Result::End) {
            ProtocolError("The gzip transfer coding is broken.");
            return;
        }
        // Moved to a local string so that the bytes do not depend on a member while the owner's
        // callback runs.
        std::string rest = std::move(unpacked_);
        position_ += static_cast<std::int64_t>(rest.size());
        if (!DeliverPiece(rest.data(), rest.size())) return;
    }
    if (busy_ && Settings().GracefulShutdown) {
        complete_ = remaining_ == 0;
        ShutdownSending();
        return;
    }
    // The tests behind this read framing_, decoder_ and remaining_ as the reply left them, so it
    // stands before EndTransfer, which would otherwise also still find the socket.
    if (ReplyKeepsConnection()) KeepConnection();
    EndTransfer();
    complete_ = true;
    if (OverBodyLimit(position_)) {
        if (!Report("File size limit exceed.", LOG_END, 0)) return;
        CallDone(TDoneCode::SizeLimit);
        return;
    }
    if (!Report(CompletionText(status_ > 299), LOG_END, 0)) return;
    CallDone(TDoneCode::Complete);
}

// Handles the server's end or a socket error. It first repeats a request lost on a kept
// connection, then decides whether the body is whole, and at last retries or reports. With
// GracefulShutdown a finished reply comes through here as well, with complete_ already set.
void THTTPClient::HandleClose() {
    // No header byte has arrived and there is no post data, so sending the request twice does no
    // harm. Clearing reusedAttempt_ limits this to one repeat; a second close takes the normal way
    // below.
    if (reusedAttempt_ && busy_ && !headerReceived_ && collector_.Header().empty() &&
        PostData.empty()) {
        // The server ended the kept connection before it read the request: the request goes
        // once more on a new connection.
        reusedAttempt_ = false;
        CloseSockets();
        StopTimer();
        collector_.Reset();
        closeError_ = 0;
        if (!Report("The kept connection to " + Host() + " was closed; connecting again.",
                    LOG_STATUS, 0)) {
            return;
        }
        ConnectTransfer();
        return;
    }
    // The last chunk came and only its trailer is missing: the body is whole.
    if (decoder_ && decoder_->InTrailer()) remaining_ = 0;
    if (remaining_ == 0) complete_ = true;
    CloseSockets();
    StopTimer();
    // The transfer has already ended and been reported; only the sockets were left to close.
    if (!busy_) return;
    if ((Protocol() == PROTO_MMS || Protocol() == PROTO_MMST) && mms_ && MmsClosed()) return;
    if (Protocol() == PROTO_PNM && pnm_) {
        PnmClosed();
        return;
    }
    // A body without a length of its own ends with the close (an orderly one: a reset may
    // have cut it anywhere).
    if (!complete_ && headerReceived_ && !resuming_ && EndsWithClose() && closeError_ == 0) {
        bool whole = true;
        if (gunzip_) {
            unpacked_.clear();
            // A gzip stream carries its own end, so here a close in the middle is noticed even
            // without a length, and the body is refused instead of passing as whole.
            whole = gunzip_->Finish(unpacked_) == GunzipStream::Result::End;
            gunzip_.reset();
            std::string rest = std::move(unpacked_);
            if (whole && !rest.empty()) {
                position_ += static_cast<std::int64_t>(rest.size());
                if (!DeliverPiece(rest.data(), rest.size())) return;
            }
        }
        if (!whole) {
            ProtocolError("The gzip transfer coding is broken.");
            return;
        }
        complete_ = true;
    }
    busy_ = false;
    // A header the server did not finish is still the header of this reply.
    if (!headerReceived_ && !resuming_ && header_.empty()) header_ = collector_.TakeHeader();
    collector_.Reset();
    if (!resuming_ && status_ == 0 && IsValidStatusLine(header_) &&
        header_.find_first_of("\r\n") != std::string::npos) {
        // The server closed before the empty line that ends a header. An error status is enough of
        // an answer by itself: such a reply is handed to the owner and counts as complete. Other
        // statuses stay incomplete.
        header_ += "\r\n";
        status_ = ParseStatusCode(header_);
        if (status_ > 299) {
            TakeReplyCookies(header_);
            if (!Report(header_, LOG_DIALOGUE, LOGF_REPLY)) return;
            bool stop = false;
            if (!Call(OnHeader, stop) || stop) return;
            complete_ = true;
        }
    }
    // After the header, a close before the end the reply's framing announced (or a reset,
    // whatever the framing) cuts the body.
    if (!complete_ && headerReceived_ && IsHttpWay()) cut_ = true;
    if (!complete_) {
        std::string text;
        if (closeError_ != 0) {
            text = "The connection was " + SocketErrorReason(closeError_);
        } else {
            text = "The server closed the connection";
        }
        if (!headerReceived_) {
            text += " before its reply.";
        } else if (contentLength_ > 0) {
            text += " after " + std::to_string(position_) + " of " +
                    std::to_string(contentLength_) + " bytes.";
        } else {
            text += " before the end of the reply.";
        }
        if (!Report(text, LOG_END, 0)) return;
    }
    --retriesLeft_;
    // A cut body goes on from where it stopped, also one without a length (chunks).
    if (!complete_ && status_ >= 200 && status_ <= 255 && position_ > RangeStart &&
        (!headerReceived_ || contentLength_ > 0 || cut_) && ScheduleRetry(TDoneCode::Closed)) {
        return;
    }
    PostData.clear();
    ++generation_;
    if (complete_ && !Report(CompletionText(false), LOG_END, 0)) return;
    // The code is Closed for whole and cut bodies alike; complete_ and cut_ tell them apart.
    CallDone(TDoneCode::Closed);
}

}  // namespace tw
