#include "platform/digest.h"

// The plain digests use each algorithm's own routines rather than the EVP layer: the first EVP
// digest loads libcrypto's provider machinery and the system's OpenSSL configuration, about
// 2 MB of a process that may only ever digest URLs and names. Those routines are marked
// deprecated in OpenSSL 3 but remain part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tw {

namespace {

const EVP_MD* MdOf(DigestKind kind) {
    switch (kind) {
        case DigestKind::Md5:
            return EVP_md5();
        case DigestKind::Sha1:
            return EVP_sha1();
        case DigestKind::Sha256:
            return EVP_sha256();
    }
    return EVP_sha256();
}

// A digest context that cannot be set up means libcrypto itself is unusable (out of memory
// or a broken installation); no result could be trusted after that.
[[noreturn]] void DigestFailure() { std::abort(); }

const unsigned char kEmpty[1] = {0};

// The running state of one digest of any kind.
struct DigestState {
    DigestKind kind = DigestKind::Sha256;
    union {
        MD5_CTX md5;
        SHA_CTX sha1;
        SHA256_CTX sha256;
    };
    explicit DigestState(DigestKind k) : kind(k) { Start(); }
    void Start() {
        int ok = 0;
        switch (kind) {
            case DigestKind::Md5: ok = MD5_Init(&md5); break;
            case DigestKind::Sha1: ok = SHA1_Init(&sha1); break;
            case DigestKind::Sha256: ok = SHA256_Init(&sha256); break;
        }
        if (ok != 1) DigestFailure();
    }
    void Feed(const void* data, size_t size) {
        int ok = 0;
        switch (kind) {
            case DigestKind::Md5: ok = MD5_Update(&md5, data, size); break;
            case DigestKind::Sha1: ok = SHA1_Update(&sha1, data, size); break;
            case DigestKind::Sha256: ok = SHA256_Update(&sha256, data, size); break;
        }
        if (ok != 1) DigestFailure();
    }
    // Writes DigestLength(kind) bytes.
    void Finish(unsigned char* out) {
        int ok = 0;
        switch (kind) {
            case DigestKind::Md5: ok = MD5_Final(out, &md5); break;
            case DigestKind::Sha1: ok = SHA1_Final(out, &sha1); break;
            case DigestKind::Sha256: ok = SHA256_Final(out, &sha256); break;
        }
        if (ok != 1) DigestFailure();
    }
};

}  // namespace

size_t DigestLength(DigestKind kind) {
    switch (kind) {
        case DigestKind::Md5:
            return 16;
        case DigestKind::Sha1:
            return 20;
        case DigestKind::Sha256:
            return 32;
    }
    return 0;
}

std::string DigestOf(DigestKind kind, std::string_view data) {
    std::string out(DigestLength(kind), '\0');
    DigestState state(kind);
    state.Feed(data.data(), data.size());
    state.Finish(reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string Md5Digest(std::string_view data) { return DigestOf(DigestKind::Md5, data); }
std::string Sha1Digest(std::string_view data) { return DigestOf(DigestKind::Sha1, data); }
std::string Sha256Digest(std::string_view data) { return DigestOf(DigestKind::Sha256, data); }

void Md5Into(const void* data, size_t size, unsigned char out[16]) {
    DigestState state(DigestKind::Md5);
    state.Feed(data, size);
    state.Finish(out);
}

std::string DigestToHex(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return out;
}

struct Digester::Ctx {
    explicit Ctx(DigestKind kind) : state(kind) {}
    DigestState state;
};

Digester::Digester(DigestKind kind) : kind_(kind), ctx_(std::make_unique<Ctx>(kind)) {}

Digester::~Digester() = default;
Digester::Digester(Digester&&) noexcept = default;
Digester& Digester::operator=(Digester&&) noexcept = default;

void Digester::Reset() { ctx_->state.Start(); }

void Digester::Update(const void* data, size_t size) {
    if (size == 0) return;
    ctx_->state.Feed(data, size);
}

std::string Digester::Final() {
    std::string out(DigestLength(kind_), '\0');
    ctx_->state.Finish(reinterpret_cast<unsigned char*>(out.data()));
    Reset();
    return out;
}

std::string HmacDigest(DigestKind kind, std::string_view key, std::string_view data) {
    std::string out(EVP_MAX_MD_SIZE, '\0');
    unsigned int len = 0;
    const unsigned char* k =
        key.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(key.data());
    const unsigned char* d =
        data.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(data.data());
    if (!HMAC(MdOf(kind), k, static_cast<int>(key.size()), d, data.size(),
              reinterpret_cast<unsigned char*>(out.data()), &len))
        DigestFailure();
    out.resize(len);
    return out;
}

std::string Pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations,
                         size_t length) {
    if (iterations < 1 || length == 0 || length > (1u << 20)) return {};
    std::string out(length, '\0');
    const char* pw = password.empty() ? reinterpret_cast<const char*>(kEmpty) : password.data();
    const unsigned char* s =
        salt.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(salt.data());
    if (PKCS5_PBKDF2_HMAC(pw, static_cast<int>(password.size()), s, static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(length),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}

std::string RandomBytes(size_t count) {
    // The kernel's generator, the one libcrypto's own seeds from.
    std::string out(count, '\0');
    size_t done = 0;
    while (done < count) {
        const ssize_t got = getrandom(out.data() + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        done += size_t(got);
    }
    return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tw
