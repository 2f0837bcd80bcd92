// Message digests and keyed hashes, computed by the program itself: MD5, SHA-1 and SHA-256, one-shot or
// fed piece by piece, HMAC over any of them, and PBKDF2 for verification-only passwords.
// Digests are returned as raw bytes in a std::string; DigestToHex gives the text forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

enum class DigestKind { Md5, Sha1, Sha256 };

// Length in bytes of a digest of this kind (16, 20 or 32).
size_t DigestLength(DigestKind kind);

// Digest of `data` as raw bytes (DigestLength bytes).
std::string DigestOf(DigestKind kind, std::string_view data);
std::string Md5Digest(std::string_view data);
std::string Sha1Digest(std::string_view data);
std::string Sha256Digest(std::string_view data);

// MD5 of `size` bytes at `data` written into `out`, for callers that digest many small keys
// and want no allocation.
void Md5Into(const void* data, size_t size, unsigned char out[16]);

// Hexadecimal text of raw bytes, two digits per byte, lower case unless `upper`.
std::string DigestToHex(std::string_view bytes, bool upper = false);

// Digest fed in pieces. Final() returns the digest and starts the object over, so one
// object can digest many messages in turn.
class Digester {
public:
    explicit Digester(DigestKind kind);
    ~Digester();
    Digester(Digester&&) noexcept;
    Digester& operator=(Digester&&) noexcept;
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    DigestKind Kind() const { return kind_; }
    void Update(const void* data, size_t size);
    void Update(std::string_view data) { Update(data.data(), data.size()); }
    // Digest of everything fed since the start (or since the last Final/Reset).
    std::string Final();
    // Forgets what was fed so far.
    void Reset();

private:
    DigestKind kind_;
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// HMAC (RFC 2104) of `data` under `key` with the given digest, as raw bytes.
std::string HmacDigest(DigestKind kind, std::string_view key, std::string_view data);

// PBKDF2 with HMAC-SHA-256 (RFC 8018): `length` bytes derived from `password` and `salt`
// with `iterations` rounds; empty when the parameters are unusable (iterations < 1,
// length 0).
std::string Pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations,
                         size_t length);

// `count` bytes from the system's cryptographic random source (for secrets such as a session
// token); empty when the source fails.
std::string RandomBytes(size_t count);

// True when the two texts are equal, in a time that depends on their lengths only (for
// comparing secrets).
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace tw
