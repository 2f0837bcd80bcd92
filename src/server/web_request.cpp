/*
 * Turns the bytes of a connection, in whatever pieces they arrive, into a TRequest.
 * TRequestReader::Feed gathers them in buffer_ until the empty line, ParseHead splits the head and
 * chooses the next state, and Finish cuts out the body. Wanted bounds each piece, so the buffer
 * never outgrows the head limit or the announced body. States other than Head and Body are final:
 * further Feed calls change nothing.
 */
#include "server/web_request.h"

#include <charconv>

#include "foundation/strsearch.h"

namespace tw::web {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
// The literal is cut in two because "B" is a hex digit and would otherwise become part of the \x13
// escape.
constexpr std::string_view kBitTorrentProtocol = "\x13" "BitTorrent protocol";

// A decimal Content-Length: digits only (blanks around allowed); -2 when it is anything else.
std::int64_t ParseLength(std::string_view Text) {
    Text = TrimBlanks(Text);
    if (Text.empty()) return -2;
    std::int64_t Value = 0;
    const auto [End, Err] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    // Rejects trailing text ("12a"), a minus sign and numbers too large for 64 bits, which
    // from_chars reports as an error.
    if (Err != std::errc() || End != Text.data() + Text.size() || Value < 0) return -2;
    return Value;
}

}  // namespace

// Returns the first match as a view into Headers, valid only until they change. NameLower must be
// in lower case, as ParseRequestHead stores names that way; a missing header and an empty one look
// the same here.
std::string_view TRequest::Header(std::string_view NameLower) const {
    for (const auto& [Name, Value] : Headers)
        if (Name == NameLower) return Value;
    return {};
}

bool TRequest::HasHeader(std::string_view NameLower) const { return HeaderCount(NameLower) > 0; }

int TRequest::HeaderCount(std::string_view NameLower) const {
    int N = 0;
    for (const auto& H : Headers) N += H.first == NameLower;
    return N;
}

void ParseRequestHead(std::string_view Head, TRequest& Out) {
    Out.Head.assign(Head);
    Out.Method.clear();
    Out.Target.clear();
    Out.Version.clear();
    Out.Headers.clear();
    std::size_t LineEnd = Head.find("\r\n");
    const std::string_view Line = Head.substr(0, LineEnd);
    // Method: the text before the first blank (none without a blank).
    const std::size_t Blank = Line.find(' ');
    if (Blank != std::string_view::npos) {
        Out.Method = LowerAscii(Line.substr(0, Blank));
        std::size_t From = Line.find_first_not_of(' ', Blank);
        if (From != std::string_view::npos) {
            const std::size_t Next = Line.find(' ', From);
            // Target and Version are set only if a blank follows the target: "GET /a" yields the
            // method "get" and leaves both empty.
            if (Next != std::string_view::npos) {
                Out.Target.assign(Line.substr(From, Next - From));
                Out.Version.assign(TrimBlanks(Line.substr(Next)));
            }
        }
    }
    // Header lines: "name: value"; lines without a colon are skipped.
    while (LineEnd != std::string_view::npos) {
        const std::size_t From = LineEnd + 2;
        LineEnd = Head.find("\r\n", From);
        const std::string_view H =
            Head.substr(From, LineEnd == std::string_view::npos ? Head.npos : LineEnd - From);
        if (H.empty()) continue;
        // Splitting at the first colon keeps later ones in the value: "Host: a:8080" becomes
        // "host" and "a:8080".
        const std::size_t Colon = H.find(':');
        if (Colon == std::string_view::npos || Colon == 0) continue;
        Out.Headers.emplace_back(LowerAscii(TrimBlanks(H.substr(0, Colon))),
                                 std::string(TrimBlanks(H.substr(Colon + 1))));
    }
}

void TRequestReader::ParseHead(std::size_t HeadEnd) {
    // HeadEnd lies just past the empty line, so the body starts at this offset in buffer_.
    headEnd_ = HeadEnd;
    ParseRequestHead(std::string_view(buffer_).substr(0, HeadEnd), request_);
    // Header returns only the first match, so a second Host line would go unnoticed without this
    // check.
    if (request_.HeaderCount("host") > 1) {
        state_ = State::BadRequest;
        return;
    }
    // Any method but POST is complete with its head; its length headers are not looked at.
    if (request_.Method != "post") {
        state_ = State::Done;
        return;
    }
    // The body is cut out purely by its byte count, so a POST with a transfer coding is refused
    // even if it also has a Content-Length.
    if (request_.HasHeader("transfer-encoding")) {
        state_ = State::NoLength;
        return;
    }
    if (request_.HeaderCount("content-length") > 1) {
        state_ = State::BadRequest;
        return;
    }
    if (request_.HasHeader("content-length")) {
        contentLength_ = ParseLength(request_.Header("content-length"));
        if (contentLength_ == -2) {
            state_ = State::BadRequest;
            return;
        }
        // Checked before entering the Body state, because from then on Wanted lets the buffer grow
        // up to contentLength_.
        if (contentLength_ > kMaxBodyBytes) {
            state_ = State::BodyTooLong;
            return;
        }
    }
    // A request without a length has no body (bytes after its head are not taken as one).
    if (contentLength_ < 0) contentLength_ = 0;
    // Must be set before Finish, which does nothing in another state. The piece that ended the
    // head may already hold the whole body, and a length of 0 finishes here at once.
    state_ = State::Body;
    if (std::int64_t(buffer_.size() - headEnd_) >= contentLength_) Finish();
}

TRequestReader::State TRequestReader::Feed(std::string_view Bytes) {
    if (state_ != State::Head && state_ != State::Body) return state_;
    // Bytes beyond what is wanted are dropped, not kept for a later request.
    Bytes = Bytes.substr(0, Wanted());
    const std::size_t Before = buffer_.size();
    buffer_.append(Bytes);
    if (state_ == State::Head) {
        // A BitTorrent peer is known by its first bytes, however they were cut.
        if (buffer_.size() >= kBitTorrentProtocol.size() &&
            std::string_view(buffer_).substr(0, kBitTorrentProtocol.size()) == kBitTorrentProtocol) {
            state_ = State::BitTorrent;
            return state_;
        }
        // The empty line may straddle the pieces: look from three bytes before the new ones.
        const std::size_t From = Before >= 3 ? Before - 3 : 0;
        // With 10 bytes held that end in "\r\n\r", the search starts at 7 and finds the end as
        // soon as "\n" arrives.
        const std::size_t End = buffer_.find(kHeadEnd, From);
        if (End != std::string::npos) {
            ParseHead(End + kHeadEnd.size());
        } else if (buffer_.size() >= kMaxHeadBytes) {
            // Reached only if the search failed, so a head that ends exactly at the limit is still
            // accepted.
            state_ = State::HeadTooLong;
        }
        return state_;
    }
    if (std::int64_t(buffer_.size() - headEnd_) >= contentLength_) Finish();
    return state_;
}

std::size_t TRequestReader::Wanted() const {
    // Cannot wrap below zero: Feed cuts each piece to this value, so the buffer never exceeds the
    // limit.
    if (state_ == State::Head) return kMaxHeadBytes - buffer_.size();
    if (state_ == State::Body && contentLength_ >= 0)
        return std::size_t(contentLength_ - std::int64_t(buffer_.size() - headEnd_));
    return 0;
}

bool TRequestReader::Finish() {
    if (state_ == State::Body) {
        // RawBody keeps the exact bytes, while Body is a copy without the blanks around it. Both
        // are taken before the buffer is released.
        request_.RawBody.assign(buffer_, headEnd_,
                                contentLength_ >= 0 ? std::size_t(contentLength_) : std::string::npos);
        request_.Body.assign(TrimBlanks(request_.RawBody));
        state_ = State::Done;
        buffer_.clear();
        buffer_.shrink_to_fit();
    }
    return state_ == State::Done;
}

}  // namespace tw::web
