// Reference resolution: the examples of the URI standard, and the references servers and
// pages send that a naive join gets wrong.
#include "foundation/url_resolve.h"

#include <gtest/gtest.h>

#include "support/reference_models.h"

namespace {

struct Case {
    const char* reference;
    const char* expected;
};

TEST(UrlResolve, StandardExamples) {
    const char* base = "http://a/b/c/d;p?q";
    const Case cases[] = {
        // Normal examples.
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g/"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
        // Dots inside a segment, a segment that starts with a dot.
        {"g.h/i", "http://a/b/c/g.h/i"},
        {"a./b", "http://a/b/c/a./b"},
        {"/.well-known/x", "http://a/.well-known/x"},
        {"x/.hidden/../y", "http://a/b/c/x/y"},
        {"x/y/..", "http://a/b/c/x/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tw::ResolveUrlReference(base, c.reference), c.expected) << c.reference;
    }
}

TEST(UrlResolve, ReferencesServersSend) {
    struct Row {
        const char* base;
        const char* reference;
        const char* expected;
    } rows[] = {
        // "://" inside a query or path does not make a reference absolute.
        {"http://h/a/b", "/login?next=http://evil/x", "http://h/login?next=http://evil/x"},
        {"http://h/a/b", "?u=ftp://x/y", "http://h/a/b?u=ftp://x/y"},
        {"http://h/a/b", "c?u=http://x", "http://h/a/c?u=http://x"},
        {"http://h/a/b?old=1", "?q=2", "http://h/a/b?q=2"},
        {"http://h/a/b/c", "../x", "http://h/a/x"},
        {"http://h:8080/a/b", "//other:81/p", "http://other:81/p"},
        {"http://h/a/b", "HTTP://Other/P", "http://Other/P"},
        {"http://h", "x", "http://h/x"},
        {"http://h/a", "http://g", "http://g/"},
        {"http://h/a", "http://g?x", "http://g/?x"},
        {"http://h/a/b", "  /trimmed \r\n", "http://h/trimmed"},
        {"http://h/a/b", "/split\n/line", "http://h/split/line"},
        {"http://h/a/b", "javascript:alert(1)", "javascript:alert(1)"},
        {"http://h/a/b", "mailto:x@y", "mailto:x@y"},
        {"http://h/a/b", "/a/./b/../../c/", "http://h/c/"},
        {"http://h/a/b", "1a:b", "http://h/a/1a:b"},
        {"http://h/a/b", "./c:d", "http://h/a/c:d"},
        // Tabs and line breaks anywhere in a long reference: at each end of a 16-byte block,
        // in the last bytes after the blocks, several, and in the base.
        {"http://h/a/b", "abcdefghijklmno\tpqrstuvwxyz/page.htm",
         "http://h/a/abcdefghijklmnopqrstuvwxyz/page.htm"},
        {"http://h/a/b", "abcdefghijklmnop\nqrstuvwxyz/page.htm",
         "http://h/a/abcdefghijklmnopqrstuvwxyz/page.htm"},
        {"http://h/a/b", "abcdefghijklmnopqrstuvwxyz01234\r5/page.htm",
         "http://h/a/abcdefghijklmnopqrstuvwxyz012345/page.htm"},
        {"http://h/a/b", "abcdefghijklmnopqrstuvwxyz0123456789/pa\nge.htm",
         "http://h/a/abcdefghijklmnopqrstuvwxyz0123456789/page.htm"},
        {"http://h/a/b", "\tabcdefghijklmnop\nqrstuvwxyz0123456789/p\r\nage.htm",
         "http://h/a/abcdefghijklmnopqrstuvwxyz0123456789/page.htm"},
        {"http://h/a/b\n/c\t/d", "e", "http://h/a/b/c/e"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(tw::ResolveUrlReference(r.base, r.reference), r.expected)
            << r.base << " + " << r.reference;
    }
    EXPECT_EQ(tw::ResolveUrlReference("http://h/a#f", "b#g", false), "http://h/b");
    EXPECT_EQ(tw::ResolveUrlReference("http://h/a", "#g", false), "http://h/a");
}

TEST(UrlResolve, SchemeOfReference) {
    const Case cases[] = {
        {"JavaScript:void(0)", "javascript"}, {" data:text/plain,x", "data"},
        {"/a:b", ""},
        {"?x=http://y", ""},
        {"a+b.c-d:x", "a+b.c-d"},
        {"", ""},
        {"1http:x", ""},
        // Tabs and line ends inside are dropped before the scheme is read; other blanks end it.
        {"\tht\ntp://x", "http"},
        {"\r\nHTTPS:", "https"},
        {"ht tp://x", ""},
        {"http", ""},
        {"http \n", ""},
        {":x", ""},
        {"\t\n:x", ""},
        {"Mai\tLTo\r:x", "mailto"},
        {"page.html", ""},
        {"a:", "a"},
        {"\x7f:x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::UrlSchemeOf(c.reference), c.expected) << c.reference;
}

// Each thread keeps the last base it took apart: a following link with another base, even one
// that differs in a single byte or only in its blanks, is resolved against its own base.
TEST(UrlResolve, EveryLinkIsResolvedAgainstItsOwnBase) {
    const struct {
        const char* base;
        const char* reference;
        const char* expected;
    } rows[] = {
        {"http://h/a/b", "x", "http://h/a/x"},
        {"http://h/a/b", "x", "http://h/a/x"},
        {"http://h/a/c/", "x", "http://h/a/c/x"},
        {"http://h/a/b", "x", "http://h/a/x"},
        {" http://h/a/b\t", "?q", "http://h/a/b?q"},
        {"https://h/a/b", "//g/y", "https://g/y"},
        {"http://h/a/b?z", "", "http://h/a/b?z"},
        {"http://h/a/b?y", "", "http://h/a/b?y"},
        {"relative/base", "../x", "x"},
        {"http://h/a/b", "../x", "http://h/x"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(tw::ResolveUrlReference(r.base, r.reference), r.expected)
            << r.base << " + " << r.reference;
    }
}

TEST(UrlResolve, LongDotChainsStayLinear) {
    // A hostile page can send a path of many thousands of segments; each ".." removes one.
    std::string path = "/";
    for (int i = 0; i < 50000; ++i) path += "a/";
    for (int i = 0; i < 50000; ++i) path += "../";
    path += "x";
    EXPECT_EQ(tw::RemoveDotSegments(path), "/x");
}

}  // namespace

// The resolver writes the target from pieces of the base and the reference; it must answer as
// the component-wise resolution does, for every base and reference shape.
TEST(UrlResolve, AnswersAsTheComponentWiseResolution) {
    const char* Bases[] = {
        "http://a/b/c/d;p?q", "HTTP://Host:80/dir/page.html#frag", "https://h", "https://h?only",
        "ftp://h/", "file:///c:/x/y.htm", "mailto:me@h", "relative/base", "", " \thttp://h/a\n/b ",
        "http://h/a/b/../../../c", "http://user@h:8/p/q/",
    };
    const char* Refs[] = {
        "", "g", "./g", "../g", "../../../../g", "/g", "//g", "//g/x/../y", "?y", "#s", "g?y#s",
        ".", "..", "/.", "/..", "g/.", "g/..", "HTTP://X/Y/../Z", "Https://x", "ftp://x?q",
        "mailto:a@b", "javascript:void(0)", "  g\t/h\r\ni  ", "\x01\x02g", "a:b", "1a:b", "?",
        "#", "//", "///x", "g;x?y#s", "%2e%2e/g", "/a/./b/../c/.", "x/y/z/../../..", "\\\\g",
    };
    for (const char* B : Bases)
        for (const char* R : Refs)
            for (const bool Keep : {true, false})
                EXPECT_EQ(tw::ResolveUrlReference(B, R, Keep), twref::ResolveByParts(B, R, Keep))
                    << "base \"" << B << "\" reference \"" << R << "\" keep " << Keep;
}
