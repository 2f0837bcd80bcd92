/*
 * Turns a password into a salted, self-describing text and later checks a typed password against
 * it. SplitHash is the single parser of that text, so what counts as a hash is decided in one
 * place for checking, matching and upgrading. Texts that fail it are taken as older reversible
 * forms, decoded and either compared or hashed anew.
 */
#include "foundation/password_hash.h"

#include <charconv>

#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "platform/digest.h"

namespace tw {

namespace {

constexpr std::string_view kHashPrefix = "pbkdf2-sha256$";
// Used for new hashes only: a check takes the count from the stored text, so changing this keeps
// existing hashes valid. It must not exceed kMaxHashIterations.
constexpr int kHashIterations = 120000;
// Stored counts outside this range are no hash (a huge one would stall every check).
constexpr int kMaxHashIterations = 10000000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// Gives an empty result for an odd length or a bad digit, which SplitHash then rejects.
std::string Unhex(std::string_view H) {
    std::string Out;
    if (H.size() % 2) return {};
    for (std::size_t I = 0; I < H.size(); I += 2) {
        unsigned V = 0;
        const auto R = std::from_chars(H.data() + I, H.data() + I + 2, V, 16);
        // The end pointer is compared as well because from_chars accepts "4g" as 4 and stops
        // early.
        if (R.ec != std::errc() || R.ptr != H.data() + I + 2) return {};
        Out.push_back(static_cast<char>(V));
    }
    return Out;
}

// The parts of a stored hash; false when Stored is not one.
bool SplitHash(std::string_view Stored, int& Iterations, std::string& Salt, std::string& Hash) {
    if (Stored.substr(0, kHashPrefix.size()) != kHashPrefix) return false;
    Stored.remove_prefix(kHashPrefix.size());
    const std::size_t A = Stored.find('$');
    if (A == std::string_view::npos) return false;
    const std::size_t B = Stored.find('$', A + 1);
    if (B == std::string_view::npos) return false;
    const auto R = std::from_chars(Stored.data(), Stored.data() + A, Iterations);
    if (R.ec != std::errc() || R.ptr != Stored.data() + A || Iterations < 1 || Iterations > kMaxHashIterations)
        return false;
    Salt = Unhex(Stored.substr(A + 1, B - A - 1));
    Hash = Unhex(Stored.substr(B + 1));
    // The salt may have any length but the hash must be exactly 32 bytes (64 hex digits), the
    // length PasswordHashMatches derives.
    return !Salt.empty() && Hash.size() == kHashBytes;
}

}  // namespace

std::string HashProtectionPassword(std::string_view Password) {
    if (Password.empty()) return {};
    // The fresh salt makes two hashes of one password differ, so stored texts cannot be compared
    // with each other.
    const std::string Salt = RandomBytes(kSaltBytes);
    const std::string Hash = Pbkdf2Sha256(Password, Salt, kHashIterations, kHashBytes);
    return std::string(kHashPrefix) + std::to_string(kHashIterations) + "$" + DigestToHex(Salt) + "$" +
           DigestToHex(Hash);
}

bool IsPasswordHash(std::string_view Stored) {
    int Iterations = 0;
    std::string Salt, Hash;
    return SplitHash(Stored, Iterations, Salt, Hash);
}

bool PasswordHashMatches(std::string_view Stored, std::string_view Typed) {
    int Iterations = 0;
    std::string Salt, Hash;
    if (!SplitHash(Stored, Iterations, Salt, Hash)) return false;
    return ConstantTimeEquals(Pbkdf2Sha256(Typed, Salt, Iterations, kHashBytes), Hash);
}

bool ProtectionPasswordMatches(std::string_view Stored, std::string_view Typed) {
    if (Stored.empty()) return Typed.empty();
    if (IsPasswordHash(Stored)) return PasswordHashMatches(Stored, Typed);
    return ConstantTimeEquals(DecodeStoredSecret(Stored), Typed);
}

std::string UpgradeProtection(std::string_view Stored) {
    // A hash passes through unchanged, so repeated upgrades do not hash a hash.
    if (Stored.empty() || IsPasswordHash(Stored)) return std::string(Stored);
    return HashProtectionPassword(DecodeStoredSecret(Stored));
}

std::string UpgradeServerPassword(std::string_view Stored) {
    if (Stored.empty() || IsPasswordHash(Stored)) return std::string(Stored);
    return HashProtectionPassword(AltBase64Decode(Stored));
}

}  // namespace tw
