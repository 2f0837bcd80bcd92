#include "platform/digest.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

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
    unsigned int len = 0;
    const void* p = data.empty() ? static_cast<const void*>(kEmpty) : data.data();
    if (EVP_Digest(p, data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, MdOf(kind),
                   nullptr) != 1)
        DigestFailure();
    out.resize(len);
    return out;
}

std::string Md5Digest(std::string_view data) { return DigestOf(DigestKind::Md5, data); }
std::string Sha1Digest(std::string_view data) { return DigestOf(DigestKind::Sha1, data); }
std::string Sha256Digest(std::string_view data) { return DigestOf(DigestKind::Sha256, data); }

void Md5Into(const void* data, size_t size, unsigned char out[16]) {
    // One context per thread, reused: keys are digested at a high rate.
    thread_local struct Holder {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Holder() { EVP_MD_CTX_free(ctx); }
    } holder;
    if (!holder.ctx) DigestFailure();
    // Fetch the algorithm once: an implicit fetch on every call costs more than the digest.
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (!md5) DigestFailure();
    unsigned int len = 0;
    if (EVP_DigestInit_ex2(holder.ctx, md5, nullptr) != 1 ||
        EVP_DigestUpdate(holder.ctx, size ? data : kEmpty, size) != 1 ||
        EVP_DigestFinal_ex(holder.ctx, out, &len) != 1)
        DigestFailure();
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
    EVP_MD_CTX* ctx = nullptr;
    ~Ctx() { EVP_MD_CTX_free(ctx); }
};

Digester::Digester(DigestKind kind) : kind_(kind), ctx_(std::make_unique<Ctx>()) {
    ctx_->ctx = EVP_MD_CTX_new();
    if (!ctx_->ctx) DigestFailure();
    Reset();
}

Digester::~Digester() = default;
Digester::Digester(Digester&&) noexcept = default;
Digester& Digester::operator=(Digester&&) noexcept = default;

void Digester::Reset() {
    if (EVP_DigestInit_ex(ctx_->ctx, MdOf(kind_), nullptr) != 1) DigestFailure();
}

void Digester::Update(const void* data, size_t size) {
    if (size == 0) return;
    if (EVP_DigestUpdate(ctx_->ctx, data, size) != 1) DigestFailure();
}

std::string Digester::Final() {
    std::string out(DigestLength(kind_), '\0');
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_->ctx, reinterpret_cast<unsigned char*>(out.data()), &len) != 1)
        DigestFailure();
    out.resize(len);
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
    std::string out(count, '\0');
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        return {};
    return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tw
