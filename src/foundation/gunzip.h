// Unpacking of gzip data: whole files, memory buffers, and a streaming decoder under both.
// The streaming decoder and the file form also read the "deflate" content coding.
//
// The decoder reads like zlib's gzip reader: the gzip header is checked and skipped, the
// deflate data inflated, every member of a multi-member file decoded in turn, bytes after the
// last member ignored, and data that does not start with the gzip magic bytes passed through
// unchanged (transparent mode). Every routine takes a limit on the unpacked size, so that a
// small input that inflates to gigabytes (a "gzip bomb") is refused with bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

// No limit on the unpacked size.
inline constexpr std::uint64_t kGunzipNoLimit = UINT64_MAX;
// Default limit of the buffer forms: an HTTP body larger than this when unpacked is refused.
inline constexpr std::uint64_t kGunzipBufferLimit = 512ull << 20;

// A body's content coding, as far as the program decodes it.
enum class ContentCoding {
    Identity,  // the bytes as they are
    Gzip,      // "gzip" (also "x-gzip")
    Deflate,   // "deflate": a zlib stream, or raw deflate data as some servers send it
};

// The coding a Content-Encoding value names: case and surrounding blanks do not matter; a
// value naming anything else (or a list of codings) is Identity.
ContentCoding ContentCodingOf(std::string_view value);

// Streaming decoder: feed the input in pieces, receive the unpacked bytes in pieces.
//
// In Gzip mode the data is read as described above. In Deflate mode the first two bytes
// decide: a valid zlib header (method 8, window at most 32K, check bits a multiple of 31)
// starts a zlib stream, anything else is taken as raw deflate data; there is no pass-through,
// and bytes after the end of the stream are ignored.
class GunzipStream {
public:
    enum class Result {
        More,      // all input taken; feed more or call Finish
        End,       // the data ended (last member complete, or transparent data finished)
        Error,     // corrupt or truncated gzip data; output so far stays valid
        TooLarge,  // the unpacked size would exceed the limit
    };

    explicit GunzipStream(std::uint64_t limit = kGunzipNoLimit,
                          ContentCoding coding = ContentCoding::Gzip);
    ~GunzipStream();
    GunzipStream(const GunzipStream&) = delete;
    GunzipStream& operator=(const GunzipStream&) = delete;

    // Decodes `count` bytes and appends the unpacked bytes to `out`. After End, Error or
    // TooLarge further input is ignored and the same result returned.
    Result Feed(const void* data, std::size_t count, std::string& out);
    // Tells the decoder that no more input follows: More becomes End when the data was
    // complete, Error when a member was cut short.
    Result Finish(std::string& out);
    // Unpacked bytes produced so far.
    std::uint64_t Produced() const { return produced_; }
    // True when the input is being decoded: gzip data that started with the magic bytes, or
    // any deflate data (false while undecided or when gzip mode passes the data through).
    // Stays true once the data ended (trailing bytes after the last member included).
    bool Decoding() const { return decoding_; }
    // True when Finish found the data cut off inside a member.
    bool Truncated() const { return truncated_; }

private:
    enum class Mode { Undecided, Inflate, Transparent, Done };
    Result Inflate(const unsigned char* data, std::size_t count, std::string& out);
    bool Append(const char* data, std::size_t count, std::string& out);

    struct ZState;
    std::unique_ptr<ZState> z_;
    Mode mode_ = Mode::Undecided;
    Result final_ = Result::More;
    std::uint64_t limit_;
    std::uint64_t produced_ = 0;
    std::string pending_;  // the first byte, held until the magic can be checked
    ContentCoding coding_;
    int deflateBits_ = 0;  // Deflate mode: 15 for a zlib stream, -15 for raw data
    bool memberOpen_ = false;
    bool truncated_ = false;
    bool decoding_ = false;  // the data is inflated, not passed through
};

// Unpacks `count` bytes at `data` into `output`. Result: the unpacked length (a corrupt
// stream gives what was unpacked before the fault); 0 when nothing was unpacked or the
// decoder could not start; -1 when the unpacked size would exceed `limit`. Unless the result
// is above 0, `output` is left empty. Data without the gzip magic comes back unchanged.
std::int64_t GUnZipBuffer(const void* data, std::size_t count, std::string& output,
                          std::uint64_t limit = kGunzipBufferLimit);

// Unpacks a "deflate" content coding: a zlib stream, or raw deflate data when it has no valid
// zlib header. Results as GUnZipBuffer, except that data which is neither gives 0.
std::int64_t InflateBuffer(const void* data, std::size_t count, std::string& output,
                           std::uint64_t limit = kGunzipBufferLimit);

// Unpacks the file `source` into the file `dest` (created or overwritten); both are internal
// paths. Result: 0 success; 1 the source cannot be opened, cannot be read or holds corrupt
// data (the bytes before the fault are in `dest`); 2 the destination cannot be created or
// written; 3 the data was cut short; 4 the unpacked size would exceed `limit` (`dest` holds
// the bytes up to the limit). `coding` Deflate reads the file as a "deflate" coding.
int GUnZipFile(const std::string& source, const std::string& dest,
               std::uint64_t limit = kGunzipNoLimit, ContentCoding coding = ContentCoding::Gzip);

// Unpacks a body in `coding` like GUnZipBuffer (Deflate: like InflateBuffer; Identity: a copy).
std::int64_t DecodeContentBuffer(ContentCoding coding, const void* data, std::size_t count,
                                 std::string& output, std::uint64_t limit = kGunzipBufferLimit);

}  // namespace tw
