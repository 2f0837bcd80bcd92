// Public suffixes and registrable domains from the system's list.
#include "foundation/public_suffix.h"
#include "platform/host_name_libraries.h"

#include <gtest/gtest.h>

#include <string>

using namespace tw;

namespace {

struct SuffixCase {
    const char* host;
    bool suffix;
    const char* registrable;
};

TEST(PublicSuffix, SuffixesAndRegistrableDomains) {
    const SuffixCase cases[] = {
        {"com", true, ""},
        {"co.uk", true, ""},
        {"CO.UK", true, ""},  // letter case ignored
        {"co.uk.", true, ""},  // a trailing dot names the same host
        {"example.co.uk", false, "example.co.uk"},
        {"www.example.co.uk", false, "example.co.uk"},
        {"a.b.example.com", false, "example.com"},
        {"github.io", true, ""},  // a suffix of the list's private section
        {"someone.github.io", false, "someone.github.io"},
        {"x.someone.github.io", false, "someone.github.io"},
        {"localhost", true, ""},  // an unknown single label: the default rule makes it a suffix
        {"127.0.0.1", false, "127.0.0.1"},
        {"[::1]", false, "[::1]"},
        {"::1", false, "::1"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(IsPublicSuffix(c.host), c.suffix);
        EXPECT_EQ(RegistrableDomain(c.host), c.registrable);
    }
}

TEST(PublicSuffix, EmbeddedNulIsNoHost) {
    const std::string withNul("example.com\0.co.uk", 18);
    EXPECT_FALSE(IsPublicSuffix(withNul));
    EXPECT_EQ(RegistrableDomain(withNul), "");
}

TEST(PublicSuffix, NumericAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.1", true}, {"[2001:db8::1]", true}, {"2001:db8::1", true},
        {"10.0.0", false},  {"example.com", false},  {"[example.com]", false},
    };
    for (const auto& [h, numeric] : cases) {
        SCOPED_TRACE(h);
        EXPECT_EQ(IsNumericHostAddress(h), numeric);
    }
}

// Without the library (not installed) no host is widened to a domain: every name counts as a
// suffix and none has a registrable domain, numeric addresses aside; the library opened again
// answers as before.
TEST(PublicSuffix, WithoutTheLibraryNothingIsWidened) {
    struct Restore {
        ~Restore() { SetPslLibraryNameForTest(""); }
    } restore;
    SetPslLibraryNameForTest("libtw-no-such-psl.so.0");
    const SuffixCase missing[] = {
        {"example.co.uk", true, ""},
        {"www.example.com", true, ""},
        {"com", true, ""},
        {"10.0.0.1", false, "10.0.0.1"},
        {"", false, ""},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(IsPublicSuffix(c.host), c.suffix);
        EXPECT_EQ(RegistrableDomain(c.host), c.registrable);
    }
    SetPslLibraryNameForTest("");
    EXPECT_FALSE(IsPublicSuffix("example.co.uk"));
    EXPECT_EQ(RegistrableDomain("www.example.co.uk"), "example.co.uk");
}

}  // namespace
