// Verification-only passwords: the program's protection password, a project's protection and
// the local web server's password are kept as salted PBKDF2-SHA-256 hashes, never as the
// password or in a reversible encoding.
//
// Stored form: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>". An empty text means no
// password. Older forms (plain, the program's secret encoding, the server's Base64 encoding) are
// read once and replaced by a hash (the Upgrade functions).
#pragma once

#include <string>
#include <string_view>

namespace tw {

// A new salted hash of Password; empty for an empty password.
std::string HashProtectionPassword(std::string_view Password);
// True when Stored has the hash form (with a usable iteration count, salt and hash).
bool IsPasswordHash(std::string_view Stored);
// True when Typed matches the stored hash. False when Stored is no hash.
bool PasswordHashMatches(std::string_view Stored, std::string_view Typed);

// True when Typed matches the stored protection (a hash; an older stored password, plain or in
// the program's encoding, is compared as it is). An empty stored text matches only an empty
// typed one.
bool ProtectionPasswordMatches(std::string_view Stored, std::string_view Typed);
// The stored protection to keep: a hash stays; an older password (plain or encoded) becomes its
// hash.
std::string UpgradeProtection(std::string_view Stored);
// The same for the web server's password "HP", whose older form is the server's Base64
// encoding of the password.
std::string UpgradeServerPassword(std::string_view Stored);

}  // namespace tw
