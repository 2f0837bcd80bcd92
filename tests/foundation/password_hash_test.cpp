#include "foundation/password_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct StoredCase {
    const char* typed;
    bool matches;
};

// A hash stored by an earlier build (its own count of rounds, a fixed salt) still matches its
// password after the digest code changed, and nothing else does.
TEST(PasswordHashTest, HashStoredByAnEarlierBuildStillMatches) {
    const std::string stored =
        "pbkdf2-sha256$2000$000102030405060708090a0b0c0d0e0f$"
        "e24cedeb0a8f98d7e674c0c2fe403040f7fd80c8c9cfbce446d00e3b93e8d447";
    ASSERT_TRUE(tw::IsPasswordHash(stored));
    const StoredCase cases[] = {
        {"Kl\xc3\xbc" "ft-42", true},
        {"Kl\xc3\xbc" "ft-43", false},
        {"Klüft-42 ", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(tw::PasswordHashMatches(stored, c.typed), c.matches);
    }
}

}  // namespace
