// The URL filter's "same domain" decision never widens a starting host to a public suffix.
#include <gtest/gtest.h>

#include <string>

#include "foundation/string_list.h"
#include "store/project_filter.h"

using namespace tw;

namespace {

struct DomainCase {
    const char* start;
    const char* host;
    bool inside;
};

TEST(PublicSuffixFilter, StartHostNeverWidensToAPublicSuffix) {
    const DomainCase cases[] = {
        // Dropping the first label would leave a public suffix: the start host stays itself.
        {"example.co.uk", "example.co.uk", true},
        {"example.co.uk", "www.example.co.uk", true},
        {"example.co.uk", "other.co.uk", false},
        {"example.co.uk", "co.uk", false},
        {"someone.github.io", "else.github.io", false},
        {"someone.github.io", "cdn.someone.github.io", true},
        // Otherwise the domain is the host without its first label, as before.
        {"www.example.co.uk", "cdn.example.co.uk", true},
        {"www.example.co.uk", "other.co.uk", false},
        {"www.site.com", "cdn.site.com:8080", true},
        {"www.site.com", "notsite.com", false},
        {"site.com", "a.site.com", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.host);
        TStartLists lists;
        lists.Hosts.Add(c.start);
        EXPECT_EQ(HostInStartDomains(lists, c.host), c.inside);
    }
}

}  // namespace
