#include "net/http_client_response.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/strsearch.h"
#include "foundation/textconv.h"

namespace tw {

namespace {

constexpr std::size_t kMaxSizeLine = 4096;

std::string TrimAll(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return std::string(s.substr(b, e - b));
}

// The earliest terminator at or after `from` (0-based); npos when none. At one position the
// first of "\r\n\r\n", "\n\r\n\r", "\n\n", "\r\r", "\n\r\n" wins.
std::size_t FindTerminator(std::string_view t, std::size_t from, int& len) {
    const std::size_t n = t.size();
    const char* const base = t.data();
    auto at = [&](std::size_t k, char c) { return k < n && t[k] == c; };
    // Every terminator but "\r\r" holds a line feed: the earliest of them is found from the
    // line feeds alone, one look per line, starting at the feed or at the CR just before it.
    std::size_t found = std::string_view::npos;
    int foundLen = 0;
    for (std::size_t j = from; j < n;) {
        const void* lf = std::memchr(base + j, '\n', n - j);
        if (!lf) break;
        j = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
        if (j > from && t[j - 1] == '\r' && at(j + 1, '\r') && at(j + 2, '\n')) {
            found = j - 1;
            foundLen = 4;
            break;
        }
        if (at(j + 1, '\r') && at(j + 2, '\n')) {
            found = j;
            foundLen = at(j + 3, '\r') ? 4 : 3;
            break;
        }
        if (at(j + 1, '\n')) {
            found = j;
            foundLen = 2;
            break;
        }
        ++j;
    }
    // A "\r\r" before that place comes first (none can begin at the same place).
    const std::size_t end = found == std::string_view::npos ? n : found;
    for (std::size_t k = from; k < end;) {
        const void* cr = std::memchr(base + k, '\r', end - k);
        if (!cr) break;
        k = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
        if (at(k + 1, '\r')) {
            len = 2;
            return k;
        }
        ++k;
    }
    if (found != std::string_view::npos) len = foundLen;
    return found;
}

// The 0-based place of the first match of lowerPattern in text with its ASCII letters
// lowered, at or after `from`; npos when none.
std::size_t FindLower(std::string_view text, std::string_view lowerPattern, std::size_t from) {
    if (from >= text.size()) return std::string_view::npos;
    const std::ptrdiff_t pos =
        PosLowerFrom(lowerPattern, text, static_cast<std::ptrdiff_t>(from) + 1);
    return pos > 0 ? static_cast<std::size_t>(pos - 1) : std::string_view::npos;
}

// True when lowerWord followed by "/" occurs in text with its ASCII letters lowered. The
// places are found from the slashes, of which a header has a few, rather than from the
// word's first letter, which stands in many of its names and values.
bool HoldsLowerBeforeSlash(std::string_view text, std::string_view lowerWord) {
    const std::size_t m = lowerWord.size();
    if (text.size() <= m) return false;
    const char* const base = text.data();
    for (std::size_t j = m; j < text.size();) {
        const void* slash = std::memchr(base + j, '/', text.size() - j);
        if (!slash) return false;
        j = static_cast<std::size_t>(static_cast<const char*>(slash) - base);
        if (StartsWithLower(text.substr(j - m, m), lowerWord)) return true;
        ++j;
    }
    return false;
}

std::string_view TrimView(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

// True when text, with its ASCII letters lowered, is lowerName.
bool EqualsLower(std::string_view text, std::string_view lowerName) {
    return text.size() == lowerName.size() && StartsWithLower(text, lowerName);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::ptrdiff_t FindHeaderEnd(std::string_view text, int& terminatorLength) {
    return FindHeaderEndFrom(text, 0, terminatorLength);
}

std::ptrdiff_t FindHeaderEndFrom(std::string_view text, std::size_t from, int& terminatorLength) {
    terminatorLength = 0;
    int len = 0;
    std::size_t pos = FindTerminator(text, from, len);
    if (pos == std::string_view::npos) return 0;
    std::size_t after = pos + static_cast<std::size_t>(len);
    if (StartsWithLower(text.substr(after, 14), "content-range:")) {
        int len2 = 0;
        std::size_t pos2 = FindTerminator(text, after, len2);
        if (pos2 != std::string_view::npos) {
            pos = pos2;
            len = len2;
        }
    }
    terminatorLength = len;
    return static_cast<std::ptrdiff_t>(pos) + 1;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks `s` against a status-line pattern as far as s goes: 'D' stands for a digit, 'E' for
// the blank or line end after the code; other characters match without regard to case.
// Answers 1 when the whole pattern matched, 0 when s is a prefix so far, -1 on a mismatch.
// 1: s begins with the pattern (D a digit, E the end of the status code); 0: s is a beginning
// of it; -1: it is not. Letters match in either case unless exactCase.
int MatchPattern(std::string_view s, std::string_view pattern, bool exactCase = false) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (i >= s.size()) return 0;
        char c = s[i], p = pattern[i];
        if (p == 'D') {
            if (!IsDigit(c)) return -1;
        } else if (p == 'E') {
            if (c != ' ' && c != '\r' && c != '\n' && c != '\t') return -1;
        } else if (exactCase ? c != p
                             : (c >= 'A' && c <= 'Z' ? c + 32 : c) !=
                                   (p >= 'A' && p <= 'Z' ? p + 32 : p)) {
            return -1;
        }
    }
    return 1;
}

int MatchStatusLine(std::string_view s) {
    if (s.empty()) return 0;
    switch (s[0]) {
        case 'H':
            // The protocol name is case-sensitive ("HTTP").
            return MatchPattern(s, "HTTP/D.D DDDE", true);
        case 'R':
        case 'r':
            return MatchPattern(s, "RTSP/D.D DDDE");
        case 'I':
        case 'i':
            return MatchPattern(s, "ICY DDDE");
        default:
            return -1;
    }
}

// The header lines after the status line, as (trimmed name, trimmed value) pairs; the views
// point into the header. Only lines whose name may begin with a letter that mayBegin (given
// that letter in lower case) accepts are handed over: the others are passed by their first
// byte, without a look for their colon.
template <class M, class F>
void ForEachHeaderLine(std::string_view header, M&& mayBegin, F&& f) {
    std::size_t i = header.find('\n');
    while (i != std::string_view::npos && i + 1 < header.size()) {
        std::size_t b = i + 1;
        std::size_t e = header.find('\n', b);
        std::string_view line = header.substr(b, e == std::string_view::npos ? e : e - b);
        i = e;
        // The trimmed name begins at the first byte above blank (or is empty, when that byte
        // is the colon or lies after it).
        std::size_t first = 0;
        while (first < line.size() && static_cast<unsigned char>(line[first]) <= 0x20) ++first;
        if (first == line.size() || !mayBegin(LowerAsciiChar(line[first]))) continue;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        f(TrimView(line.substr(0, colon)), TrimView(line.substr(colon + 1)));
    }
}

// The comma-separated items of a value, trimmed, empty ones skipped.
template <class F>
void ForEachListItem(std::string_view value, F&& f) {
    std::size_t i = 0;
    while (i <= value.size()) {
        std::size_t e = value.find(',', i);
        if (e == std::string_view::npos) e = value.size();
        std::string_view item = TrimView(value.substr(i, e - i));
        if (!item.empty()) f(item);
        i = e + 1;
    }
}

}  // namespace

bool IsValidStatusLine(std::string_view header) { return MatchStatusLine(header) == 1; }

bool CouldBeStatusLine(std::string_view start) { return MatchStatusLine(start) >= 0; }

HttpFraming DecideFraming(std::string_view header, int status, bool headRequest) {
    HttpFraming f;
    if (headRequest || (status >= 100 && status < 200) || status == 204 || status == 304) {
        f.kind = HttpFraming::Kind::None;
        f.length = 0;
        return f;
    }
    std::vector<std::string> codings;
    bool haveCoding = false;
    std::string_view lengthText;
    bool haveLength = false;
    // Only Transfer-Encoding and Content-Length lines matter.
    const auto mayBegin = [](char lower) { return lower == 't' || lower == 'c'; };
    ForEachHeaderLine(header, mayBegin, [&](std::string_view name, std::string_view value) {
        if (EqualsLower(name, "transfer-encoding")) {
            haveCoding = true;
            ForEachListItem(value, [&](std::string_view item) {
                std::string c = LowerAscii(item);
                std::size_t semi = c.find(';');
                if (semi != std::string::npos) c = TrimAll(std::string_view(c).substr(0, semi));
                codings.push_back(c);
            });
        } else if (EqualsLower(name, "content-length")) {
            std::string_view v = value;
            // Servers that repeat the name inside the value, or quote the number.
            if (StartsWithLower(v.substr(0, 15), "content-length:")) v = TrimView(v.substr(15));
            if (!v.empty() && v.front() == '"') v.remove_prefix(1);
            if (!v.empty() && v.back() == '"') v.remove_suffix(1);
            ForEachListItem(v, [&](std::string_view item) {
                if (haveLength && item != lengthText) f.error = "Conflicting Content-Length values.";
                lengthText = item;
                haveLength = true;
            });
        }
    });
    if (haveCoding) {
        // Transfer codings are listed in the order they were applied; chunked comes last.
        f.kind = HttpFraming::Kind::Close;
        f.error.clear();  // a transfer coding overrides any Content-Length
        for (std::size_t i = 0; i < codings.size(); ++i) {
            const std::string& c = codings[i];
            const bool last = i + 1 == codings.size();
            if (c == "chunked") {
                if (!last) {
                    f.error = "Transfer codings after chunked.";
                    return f;
                }
                f.kind = HttpFraming::Kind::Chunked;
            } else if (c == "gzip" || c == "x-gzip") {
                if (f.gzip) {
                    f.error = "Unsupported transfer coding: gzip twice.";
                    return f;
                }
                f.gzip = true;
            } else if (c != "identity") {
                f.error = "Unsupported transfer coding: " + c + ".";
                return f;
            }
        }
        return f;
    }
    if (!f.error.empty()) return f;
    if (haveLength) {
        std::int64_t n = ParseLengthText(lengthText);
        if (n >= 0) {
            f.kind = HttpFraming::Kind::Length;
            f.length = n;
        }
    }
    return f;
}

bool ParseContentRange(std::string_view value, ContentRange& out) {
    std::string v = LowerAscii(TrimAll(value));
    if (!v.starts_with("bytes")) return false;
    std::string_view r = std::string_view(v).substr(5);
    while (!r.empty() && (r[0] == ' ' || r[0] == '=')) r.remove_prefix(1);
    std::size_t dash = r.find('-');
    std::size_t slash = r.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return false;
    }
    std::int64_t first = ParseLengthText(TrimAll(r.substr(0, dash)));
    std::int64_t last = ParseLengthText(TrimAll(r.substr(dash + 1, slash - dash - 1)));
    std::string total = TrimAll(r.substr(slash + 1));
    if (first < 0 || last < first) return false;
    out.first = first;
    out.last = last;
    if (total == "*") {
        out.total = -1;
        return true;
    }
    out.total = ParseLengthText(total);
    return out.total > last;
}

int ParseStatusCode(std::string_view header) {
    const std::string_view head = header.substr(0, 4);
    if (!StartsWithLower(head, "http") && !StartsWithLower(head, "rtsp") &&
        !StartsWithLower(head, "icy")) {
        return 0;
    }
    std::size_t sp = header.find(' ');
    if (sp == std::string_view::npos || sp + 4 > header.size()) return 0;
    int code = 0;
    for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        char c = header[i];
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    if (code < 400) return code;
    // A "Status:" line at the start of a line may name the real status.
    std::string lower = LowerAscii(header);
    std::size_t at = 0;
    while ((at = lower.find("status:", at)) != std::string::npos) {
        if (at > 0 && (lower[at - 1] == '\n' || lower[at - 1] == '\r')) {
            std::size_t end = lower.find_first_of("\r\n", at);
            std::string value = TrimAll(std::string_view(header).substr(
                at + 7, end == std::string::npos ? std::string::npos : end - at - 7));
            std::int64_t v = ParseLengthText(value);
            if (v >= 200 && v <= 599) return static_cast<int>(v);
            break;
        }
        at += 7;
    }
    return code;
}

bool MergeMultipartHeader(std::string& header, std::ptrdiff_t terminatorPos) {
    if (terminatorPos < 1) return false;
    std::size_t at = 0;
    std::size_t limit = static_cast<std::size_t>(terminatorPos - 1);
    // The block that ends a header often carries much of the body: only the lines before the
    // terminator are searched, up to the line end at or after its position (where every match
    // that begins before the terminator, and its value, end).
    const std::size_t lineEnd = header.find_first_of("\r\n", std::min(limit, header.size()));
    const std::string_view lines = std::string_view(header).substr(0, lineEnd);
    // Nearly no reply is multipart: a header without the word anywhere is left at once.
    if (!HoldsLowerBeforeSlash(lines, "multipart")) return false;
    while ((at = FindLower(lines, "content-type:", at)) != std::string_view::npos && at < limit) {
        std::size_t end = lines.find_first_of("\r\n", at);
        std::string_view value =
            lines.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (FindLower(value, "multipart/", 0) != std::string_view::npos &&
            FindLower(value, "boundary=", 0) != std::string_view::npos) {
            std::size_t t = limit;
            if (t + 2 > header.size()) return false;
            header[t] = '-';
            header[t + 1] = '-';
            header[at + 12] = '=';
            return true;
        }
        at += 13;
    }
    return false;
}

std::string ContentLengthText(std::string_view header) {
    std::string v;
    if (GetHeaderValue(header, "content-length:", v)) {
        if (StartsWithLower(std::string_view(v).substr(0, 15), "content-length:")) {
            v = TrimAll(std::string_view(v).substr(15));
        }
        if (!v.empty() && v.back() == '"') v.pop_back();
        return v;
    }
    std::string range;
    if (GetHeaderValue(header, "content-range:", range)) {
        std::size_t slash = range.find('/');
        if (slash != std::string::npos) return TrimAll(std::string_view(range).substr(slash + 1));
    }
    return {};
}

std::int64_t ParseLengthText(std::string_view text) {
    if (text.empty() || text.size() > 18) return -1;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// ---- Header collection ------------------------------------------------------------------------

HttpHeaderCollector::Result HttpHeaderCollector::Add(const char* data, std::size_t count) {
    bodyOffset_ = 0;
    if (count == 0) return Result::NeedMore;
    std::size_t before = text_.size();
    std::size_t room = limit_ > before ? limit_ - before : 0;
    bool cut = count > room;
    if (before == 0 && searched_ == 0) {
        // Nearly every header arrives whole in its first read, with the start of the body
        // behind it: the header is found in the read itself and only its own bytes are copied.
        const std::string_view block(data, cut ? room : count);
        if (!CouldBeStatusLine(block.substr(0, 16))) return Result::NotHttp;
        int len = 0;
        const std::ptrdiff_t end = FindHeaderEndFrom(block, 0, len);
        if (end > 0) {
            const std::size_t headerLen = static_cast<std::size_t>(end - 1 + len);
            text_.assign(data, headerLen);
            if (!MergeMultipartHeader(text_, end)) {
                bodyOffset_ = headerLen;
                return Result::Complete;
            }
            // A multipart reply takes lines from behind the terminator: the whole read is
            // collected as below.
            text_.clear();
        }
    }
    text_.append(data, cut ? room : count);
    if (!CouldBeStatusLine(std::string_view(text_).substr(0, 16))) return Result::NotHttp;
    int len = 0;
    std::ptrdiff_t end = FindHeaderEndFrom(text_, searched_, len);
    // A multipart reply takes the first part's own header lines into its header.
    while (end > 0 && MergeMultipartHeader(text_, end)) end = FindHeaderEnd(text_, len);
    if (end == 0) {
        // A terminator is at most 4 bytes long: the next search starts 3 bytes back.
        searched_ = text_.size() > 3 ? text_.size() - 3 : 0;
        for (std::size_t i = before; i < text_.size(); ++i) lines_ += text_[i] == '\n';
        if (lines_ > kMaxHeaderLines) return Result::TooManyLines;
        return cut || text_.size() >= limit_ ? Result::TooLarge : Result::NeedMore;
    }
    std::size_t headerLen = static_cast<std::size_t>(end - 1 + len);
    text_.resize(headerLen);
    // The block that ended the header may have held much of the body: the header is kept for
    // the whole reply, in a buffer of its own length.
    text_.shrink_to_fit();
    bodyOffset_ = headerLen - before;
    return Result::Complete;
}

// ---- Body decoding ----------------------------------------------------------------------------

HttpBodyDecoder::Result HttpBodyDecoder::Fail(const char* why) {
    error_ = why;
    phase_ = Phase::Done;
    return state_ = Result::Error;
}

HttpBodyDecoder::Result HttpBodyDecoder::Feed(const char* data, std::size_t count, const Sink& sink,
                                              std::size_t* consumed) {
    std::size_t used = 0;
    Result r = state_;
    if (state_ == Result::More) {
        r = mode_ == Mode::Chunked ? FeedChunked(data, count, sink, used)
                                   : FeedUltravox(data, count, sink, used);
    }
    if (consumed) *consumed = used;
    return r;
}

HttpBodyDecoder::Result HttpBodyDecoder::FeedChunked(const char* data, std::size_t count,
                                                     const Sink& sink, std::size_t& i) {
    i = 0;
    while (i < count) {
        switch (phase_) {
            case Phase::SizeLine: {
                const char* nl = static_cast<const char*>(std::memchr(data + i, '\n', count - i));
                std::size_t take = nl ? static_cast<std::size_t>(nl - (data + i)) + 1 : count - i;
                if (line_.size() + take > kMaxSizeLine) return Fail("Chunk size line too long.");
                line_.append(data + i, take);
                i += take;
                framing_ += static_cast<std::int64_t>(take);
                if (!nl) break;
                // A size: optional blanks, hexadecimal digits, then anything up to the end.
                std::size_t p = 0;
                while (p < line_.size() && (line_[p] == ' ' || line_[p] == '\t')) ++p;
                if (p < line_.size() && (line_[p] == '\r' || line_[p] == '\n')) {
                    line_.clear();  // an empty line between chunks is tolerated
                    break;
                }
                std::uint64_t size = 0;
                int digits = 0;
                while (p < line_.size() && HexValue(line_[p]) >= 0) {
                    if (size != 0 || line_[p] != '0') ++digits;
                    if (digits > 15) return Fail("Chunk size too large.");
                    size = size * 16 + static_cast<std::uint64_t>(HexValue(line_[p]));
                    ++p;
                }
                if (p == 0 || HexValue(line_[p - 1]) < 0) return Fail("Bad chunk size line.");
                // After the digits: blanks, then an extension or the line end ("0x5" is not
                // a last chunk but a broken size line).
                while (p < line_.size() && (line_[p] == ' ' || line_[p] == '\t')) ++p;
                if (p < line_.size() && line_[p] != ';' && line_[p] != '\r' && line_[p] != '\n') {
                    return Fail("Bad chunk size line.");
                }
                line_.clear();
                if (size == 0) {
                    phase_ = Phase::Trailer;
                    break;
                }
                left_ = size;
                phase_ = Phase::Data;
                break;
            }
            case Phase::Data: {
                std::size_t n = count - i;
                if (n > left_) n = static_cast<std::size_t>(left_);
                left_ -= n;
                const char* p = data + i;
                i += n;
                if (left_ == 0) phase_ = Phase::DataEnd;
                if (!sink(p, n)) return Result::More;
                break;
            }
            case Phase::DataEnd:
                if (data[i] == '\r') {
                    phase_ = Phase::DataEndLf;
                } else if (data[i] == '\n') {
                    phase_ = Phase::SizeLine;
                } else {
                    return Fail("Chunk longer than its size.");
                }
                ++i;
                ++framing_;
                break;
            case Phase::DataEndLf:
                if (data[i] != '\n') return Fail("Chunk longer than its size.");
                ++i;
                ++framing_;
                phase_ = Phase::SizeLine;
                break;
            case Phase::Trailer: {
                // Trailer lines up to an empty one; their content is not used.
                const char* nl = static_cast<const char*>(std::memchr(data + i, '\n', count - i));
                std::size_t take = nl ? static_cast<std::size_t>(nl - (data + i)) + 1 : count - i;
                trailerBytes_ += take;
                if (trailerBytes_ > kMaxTrailerSize) return Fail("Trailer too long.");
                framing_ += static_cast<std::int64_t>(take);
                line_.append(data + i, std::min<std::size_t>(take, 2));
                i += take;
                if (!nl) break;
                const bool empty = line_ == "\n" || line_ == "\r\n";
                line_.clear();
                if (empty) {
                    phase_ = Phase::Done;
                    return state_ = Result::End;
                }
                break;
            }
            case Phase::Done:
                return state_;
        }
    }
    return Result::More;
}

HttpBodyDecoder::Result HttpBodyDecoder::FeedUltravox(const char* data, std::size_t count,
                                                      const Sink& sink, std::size_t& i) {
    i = 0;
    while (i < count) {
        if (phase_ == Phase::Data) {
            std::size_t n = count - i;
            if (n > left_) n = static_cast<std::size_t>(left_);
            left_ -= n;
            const char* p = data + i;
            i += n;
            if (left_ == 0) phase_ = Phase::SizeLine;
            if (deliverFrame_ && n > 0 && !sink(p, n)) return Result::More;
            continue;
        }
        // Collecting a frame header: [0x00] 'Z' x class y len-hi len-lo.
        char c = data[i++];
        ++framing_;
        if (frame_.empty() && c == '\0') continue;
        if (frame_.empty() && c != 'Z') return Fail("Bad Ultravox frame.");
        frame_ += c;
        if (frame_.size() < 6) continue;
        auto u = [&](std::size_t k) { return static_cast<unsigned char>(frame_[k]); };
        deliverFrame_ = (u(2) >> 4) >= 7;
        left_ = (static_cast<std::uint64_t>(u(4)) << 8) | u(5);
        frame_.clear();
        phase_ = left_ ? Phase::Data : Phase::SizeLine;
    }
    return Result::More;
}

}  // namespace tw
