/*
 * Unpacks gzip and deflate data with zlib, in pieces through a stream object or whole from a
 * buffer, and holds the output to a byte limit. In the stream, Feed looks at the first two bytes
 * to choose between decoding and passing through, Inflate runs zlib, and Append counts each output
 * byte against the limit. Finish must follow the last Feed, because only it can tell a complete
 * stream from one cut short. The gzip buffer and file routines drive that stream; the deflate
 * buffer routine runs its own zlib loop, so it can try a second format.
 */
#include "foundation/gunzip.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "foundation/file_util.h"

namespace tw {

namespace {

constexpr std::size_t kOutChunk = 16384;
constexpr unsigned char kMagic0 = 0x1f;
constexpr unsigned char kMagic1 = 0x8b;

// A zlib stream header: method 8, window at most 32K, the check bits a multiple of 31.
bool IsZlibHeader(const unsigned char* p) {
    // For example 0x78 0x9c passes: the low four bits are 8, the high four are 7, and 0x789c is
    // 30876 = 996 * 31.
    return (p[0] & 0x0f) == 8 && (p[0] >> 4) <= 7 && ((p[0] << 8) | p[1]) % 31 == 0;
}

}  // namespace

// The flag is set only after inflateInit2 succeeds, so the destructor never releases a state that
// was not set up. Inflate also reads it to tell a first member, which needs inflateInit2, from a
// later one.
struct GunzipStream::ZState {
    z_stream strm{};
    bool initialised = false;
    ~ZState() {
        if (initialised) inflateEnd(&strm);
    }
};

// Blanks around the value and letter case don't matter, so " X-GZIP\t" gives Gzip. Whatever
// matches no known name, including a list such as "gzip, deflate", gives Identity.
ContentCoding ContentCodingOf(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    auto is = [&](std::string_view name) {
        if (value.size() != name.size()) return false;
        // Only the value is lowered, so the names passed in must be lower case already.
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = value[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != name[i]) return false;
        }
        return true;
    };
    if (is("gzip") || is("x-gzip")) return ContentCoding::Gzip;
    if (is("deflate")) return ContentCoding::Deflate;
    return ContentCoding::Identity;
}

GunzipStream::GunzipStream(std::uint64_t limit, ContentCoding coding)
    : z_(new ZState), limit_(limit), coding_(coding) {}

GunzipStream::~GunzipStream() = default;

// Keeps produced_ <= limit_, so the subtraction can't wrap. The count runs over the whole stream,
// even when the caller empties out between pieces. With limit 10, 8 bytes produced and 5 more
// arriving, 2 are appended and the answer is false.
bool GunzipStream::Append(const char* data, std::size_t count, std::string& out) {
    if (count > limit_ - produced_) {
        std::size_t room = static_cast<std::size_t>(limit_ - produced_);
        out.append(data, room);
        produced_ += room;
        return false;
    }
    out.append(data, count);
    produced_ += count;
    return true;
}

GunzipStream::Result GunzipStream::Feed(const void* data, std::size_t count, std::string& out) {
    // The first result other than More sticks: later calls repeat it and touch neither the input
    // nor out.
    if (final_ != Result::More) return final_;
    // An empty piece doesn't mean the end of input; that is Finish's part.
    if (count == 0) return Result::More;
    auto* p = static_cast<const unsigned char*>(data);
    // Declared outside the block because p may point into it until the end of the call.
    std::string joined;
    if (!pending_.empty()) {
        // A byte held back from the previous piece (a possible magic split between pieces).
        joined.reserve(pending_.size() + count);
        joined = pending_;
        joined.append(reinterpret_cast<const char*>(p), count);
        pending_.clear();
        p = reinterpret_cast<const unsigned char*>(joined.data());
        count = joined.size();
    }
    if (mode_ == Mode::Undecided) {
        if (count < 2) {
            pending_.assign(reinterpret_cast<const char*>(p), count);
            return Result::More;
        }
        if (coding_ == ContentCoding::Deflate) {
            // Servers send "deflate" both with and without the zlib header. Window bits of 15 make
            // zlib expect the header, -15 make it read raw deflate data.
            deflateBits_ = IsZlibHeader(p) ? 15 : -15;
            mode_ = Mode::Inflate;
        } else {
            // Gzip and Identity are treated alike: the magic decides, not the declared coding, so
            // plain data labelled gzip passes through unchanged.
            mode_ = (p[0] == kMagic0 && p[1] == kMagic1) ? Mode::Inflate : Mode::Transparent;
        }
        decoding_ = mode_ == Mode::Inflate;
    }
    if (mode_ == Mode::Transparent) {
        if (!Append(reinterpret_cast<const char*>(p), count, out)) return final_ = Result::TooLarge;
        return Result::More;
    }
    Result r = Inflate(p, count, out);
    if (r != Result::More) final_ = r;
    return r;
}

// Each round of the outer loop opens a member if none is open, then decodes one slice. When a
// member ends inside the slice, the unread rest goes back to the top, so the output of gzip
// members placed one after another is joined.
GunzipStream::Result GunzipStream::Inflate(const unsigned char* data, std::size_t count,
                                           std::string& out) {
    z_stream& s = z_->strm;
    char buf[kOutChunk];
    while (count > 0) {
        if (!memberOpen_ && coding_ == ContentCoding::Deflate) {
            // One stream only: what follows its end is ignored.
            if (z_->initialised) {
                mode_ = Mode::Done;
                return Result::End;
            }
            if (inflateInit2(&s, deflateBits_) != Z_OK) return Result::Error;
            z_->initialised = true;
            memberOpen_ = true;
        } else if (!memberOpen_) {
            // A member must begin with the magic; anything else after a member is trailing
            // garbage and ends the data. One lone byte may be the first half of the magic.
            if (count == 1 && data[0] == kMagic0) {
                pending_.assign(1, static_cast<char>(kMagic0));
                return Result::More;
            }
            // data[1] is read only when data[0] is the first magic byte, and the check above has
            // already returned if that byte stood alone.
            if (data[0] != kMagic0 || data[1] != kMagic1) {
                mode_ = Mode::Done;
                return Result::End;
            }
            if (!z_->initialised) {
                // Adding 16 to the window bits makes zlib expect the gzip wrapper and verify its
                // checksum and length.
                if (inflateInit2(&s, 15 + 16) != Z_OK) return Result::Error;
                z_->initialised = true;
            } else if (inflateReset(&s) != Z_OK) {
                return Result::Error;
            }
            memberOpen_ = true;
        }
        // Inflate in slices of at most 1 GiB so that zlib's 32-bit counts never overflow.
        uInt slice = count > (1u << 30) ? (1u << 30) : static_cast<uInt>(count);
        s.next_in = const_cast<unsigned char*>(data);
        s.avail_in = slice;
        int rc = Z_OK;
        do {
            s.next_out = reinterpret_cast<unsigned char*>(buf);
            s.avail_out = sizeof buf;
            rc = inflate(&s, Z_NO_FLUSH);
            std::size_t got = sizeof buf - s.avail_out;
            // What a faulty block produced before the fault is kept.
            if (got && !Append(buf, got, out)) return Result::TooLarge;
            // Z_BUF_ERROR only says that this call could make no progress. It comes up when the
            // extra call after an exactly filled buffer finds nothing left to write.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Result::Error;
            if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) break;
        } while (s.avail_in > 0 || s.avail_out == 0);
        std::size_t used = slice - s.avail_in;
        data += used;
        count -= used;
        if (rc == Z_STREAM_END) memberOpen_ = false;
    }
    return Result::More;
}

GunzipStream::Result GunzipStream::Finish(std::string& out) {
    if (final_ != Result::More) return final_;
    if (mode_ == Mode::Undecided && coding_ == ContentCoding::Deflate) {
        // Zero or one byte cannot hold a deflate stream.
        truncated_ = !pending_.empty();
        pending_.clear();
        return final_ = Result::Error;
    }
    if (mode_ == Mode::Undecided) {
        // Zero or one byte of input: passed through as it is.
        if (!pending_.empty() && !Append(pending_.data(), pending_.size(), out)) {
            return final_ = Result::TooLarge;
        }
        pending_.clear();
        mode_ = Mode::Transparent;
        return final_ = Result::End;
    }
    // An open member here means the input stopped before zlib saw its end. A lone first magic byte
    // held back after a complete member is dropped, and the result is End.
    if (mode_ == Mode::Inflate && memberOpen_) {
        truncated_ = true;
        return final_ = Result::Error;
    }
    return final_ = Result::End;
}

// Answers the size of output, or -1 with output emptied when the limit is passed. Damaged or
// cut-off data still yields the bytes unpacked before the fault, so a positive answer doesn't
// prove the input was whole.
std::int64_t GUnZipBuffer(const void* data, std::size_t count, std::string& output,
                          std::uint64_t limit) {
    output.clear();
    if (count == 0 || data == nullptr) return 0;
    try {
        GunzipStream g(limit);
        // Reserve like the reader's first guess, without trusting it for more than a start.
        std::size_t guess = count < (16u << 20) ? count * 4 : count;
        if (guess > limit) guess = static_cast<std::size_t>(limit);
        output.reserve(guess);
        auto r = g.Feed(data, count, output);
        if (r == GunzipStream::Result::More) r = g.Finish(output);
        if (r == GunzipStream::Result::TooLarge) {
            output.clear();
            output.shrink_to_fit();
            return -1;
        }
        if (output.empty()) return 0;
        return static_cast<std::int64_t>(output.size());
    } catch (const std::exception&) {
        // Out of memory (std::bad_alloc, std::length_error): nothing unpacked, as documented.
        output.clear();
        return 0;
    }
}

namespace {

// One inflate run with the given window bits. Result as InflateBuffer; `produced` tells
// whether any byte came out (a failed zlib attempt without output may be retried raw).
std::int64_t InflateRun(const unsigned char* in, std::size_t left, int bits, std::string& output,
                        std::uint64_t limit, bool& failed) {
    output.clear();
    failed = false;
    z_stream s{};
    if (inflateInit2(&s, bits) != Z_OK) {
        failed = true;
        return 0;
    }
    char buf[kOutChunk];
    int rc = Z_OK;
    bool tooLarge = false;
    while (rc != Z_STREAM_END) {
        uInt slice = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
        s.next_in = const_cast<unsigned char*>(in);
        s.avail_in = slice;
        s.next_out = reinterpret_cast<unsigned char*>(buf);
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        std::size_t got = sizeof buf - s.avail_out;
        // output never grows past limit, so the subtraction can't wrap.
        if (got > limit - output.size()) {
            tooLarge = true;
            break;
        }
        output.append(buf, got);
        std::size_t used = slice - s.avail_in;
        in += used;
        left -= used;
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // Z_BUF_ERROR with no input left means the stream was cut short. Bytes already
            // unpacked stay in output, and their count is returned even when failed is set.
            failed = rc != Z_BUF_ERROR || left == 0;
            break;
        }
        if (got == 0 && used == 0) {  // the input ended inside the stream
            failed = true;
            break;
        }
    }
    inflateEnd(&s);
    if (tooLarge) {
        output.clear();
        output.shrink_to_fit();
        return -1;
    }
    return static_cast<std::int64_t>(output.size());
}

}  // namespace

std::int64_t InflateBuffer(const void* data, std::size_t count, std::string& output,
                           std::uint64_t limit) {
    output.clear();
    if (count == 0 || data == nullptr) return 0;
    auto* p = static_cast<const unsigned char*>(data);
    try {
        bool zlibHeader = count >= 2 && IsZlibHeader(p);
        bool failed = false;
        if (zlibHeader) {
            std::int64_t r = InflateRun(p, count, 15, output, limit, failed);
            // The two header bytes can also occur by chance at the start of raw deflate data, so a
            // failed run without output is tried again as raw. Once a byte has come out, the zlib
            // reading stands.
            if (r != 0 || !failed) return r;
        }
        std::int64_t r = InflateRun(p, count, -15, output, limit, failed);
        if (r == 0) output.clear();
        return r;
    } catch (const std::exception&) {
        // Out of memory (std::bad_alloc, std::length_error): nothing unpacked, as documented.
        output.clear();
        return 0;
    }
}

std::int64_t DecodeContentBuffer(ContentCoding coding, const void* data, std::size_t count,
                                 std::string& output, std::uint64_t limit) {
    switch (coding) {
        case ContentCoding::Gzip:
            return GUnZipBuffer(data, count, output, limit);
        case ContentCoding::Deflate:
            return InflateBuffer(data, count, output, limit);
        case ContentCoding::Identity:
            break;
    }
    output.clear();
    if (count == 0 || data == nullptr) return 0;
    if (count > limit) return -1;
    try {
        output.assign(static_cast<const char*>(data), count);
    } catch (const std::exception&) {
        output.clear();
        return 0;
    }
    return static_cast<std::int64_t>(count);
}

// Answers 0 on success, 1 when the source can't be opened or read or is damaged, 2 when dest can't
// be created, written or closed, 3 when the data is cut short, and 4 when the limit is passed.
// After a failure dest keeps what was written until then.
int GUnZipFile(const std::string& source, const std::string& dest, std::uint64_t limit,
               ContentCoding coding) {
    FileHandle in = OpenFileRead(source);
    if (in == InvalidHandle) return 1;
    FileHandle out = CreateNewFile(dest);
    if (out == InvalidHandle) {
        CloseFile(in);
        return 2;
    }
    int result = 0;
    try {
        GunzipStream g(limit, coding);
        std::vector<char> buf(16384);
        std::string piece;
        auto r = GunzipStream::Result::More;
        while (r == GunzipStream::Result::More) {
            int64_t got = 0;
            if (!ReadSome(in, buf.data(), static_cast<int64_t>(buf.size()), got)) {
                result = 1;
                break;
            }
            piece.clear();
            r = got == 0 ? g.Finish(piece)
                         : g.Feed(buf.data(), static_cast<std::size_t>(got), piece);
            // The piece is written before r is looked at, so bytes unpacked ahead of a fault or up
            // to the limit still reach dest.
            if (!piece.empty() &&
                !WriteExact(out, piece.data(), static_cast<int64_t>(piece.size()))) {
                result = 2;
                break;
            }
        }
        if (result == 0) {
            switch (r) {
                case GunzipStream::Result::Error:
                    // A member cut short is the reader's error at close; damage inside is a
                    // read error.
                    result = g.Truncated() ? 3 : 1;
                    break;
                case GunzipStream::Result::TooLarge:
                    result = 4;
                    break;
                default:
                    break;
            }
        }
    } catch (const std::exception&) {
        // Out of memory: reported as a failed read, the bytes before it are in `dest`.
        result = 1;
    }
    CloseFile(in);
    // A failed close can mean that written data was lost, so it counts as a write error, but it
    // doesn't replace an earlier result.
    if (!CloseFile(out) && result == 0) result = 2;
    return result;
}

}  // namespace tw
