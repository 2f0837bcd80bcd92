// From a request target to the store's spelling: the escapes a browser sends, form data,
// long names, and the first segment's and path's decoding.
#include <gtest/gtest.h>

#include <string>

#include "server/web_target.h"
#include "store/local_path.h"

namespace tw::web {
namespace {

// Only Target is filled in before the call and only Target is returned, so a test that checks
// Highlight, Unmapped or the shortening fields calls RewriteTarget itself. The default empty Body
// stands for a request that posts no form.
std::string Rewritten(std::string Target, std::string_view Body = {}) {
    TTargetParts P;
    P.Target = std::move(Target);
    RewriteTarget(P, Body);
    return P.Target;
}

TEST(WebRewriteTarget, Escapes) {
    struct Case {
        const char* In;
        const char* Body;
        const char* Want;
    };
    // In these names an underscore takes the place of the percent sign, so %3A ends as _3A. An
    // escape that is not resolved has its own percent sign escaped: %41 becomes _25 followed by
    // 41. A bare quote gets there in two steps, first %22 and then _2522. An underscore already in
    // the name turns into _5F, which keeps v6_25x apart from a name that held an escape.
    const Case Cases[] = {
        {"/Docs/host/a%20b.html", "", "/Docs/host/a b.html"},
        {"/Docs/host/%5Bx%5D.html", "", "/Docs/host/[x].html"},
        {"/Docs/host/%5bx.html", "", "/Docs/host/_255bx.html"},  // lower case: kept escaped
        {"/Docs/host/a%3Ab%2Fc%5Cd", "", "/Docs/host/a_3Ab_2Fc_5Cd"},
        {"/Docs/host/na%C3%AFve.html", "", "/Docs/host/na\xC3\xAFve.html"},
        {"/Docs/host/%c3%b6%c3%a4.html", "", "/Docs/host/&ouml;&auml;.html"},
        {"/Docs/a%20b/c.html", "", "/Docs/a%20b/c.html"},  // only the last segment's escapes
        {"/Docs/host/q\"x", "", "/Docs/host/q_2522x"},
        {"/Docs/host/page.php?a=1&b=2", "", "/Docs/host/page.php@a=1&b=2"},
        {"/Docs/host/page.php?", "", "/Docs/host/page.php"},
        {"/Docs/host/a*b:c", "", "/Docs/host/a_2Ab_3Ac"},
        {"/Docs/host/x%41", "", "/Docs/host/x_2541"},
        {"/default.htmhttp@host/a", "", "http@host/a"},
        {"/Docs/default.htmdefault.htmhttps@host/a", "", "/Docs/https@host/a"},
        {"/Docs/host/v.flv", "", "/Docs/host/v.flv"},
        {"/Docs/host/v6_25x.flv", "", "/Docs/host/v6_5F25x.flv"},
        // A form posted to a page: the fields join the query, the image button's place does not.
        {"/Docs/host/find.php", "q=abc&x=12&y=7", "/Docs/host/find.php@q=abc"},
        {"/Docs/host/find.php?s=1", "btn.x=3&btn.y=4&q=z", "/Docs/host/find.php@s=1&q=z"},
    };
    for (const Case& C : Cases) EXPECT_EQ(Rewritten(C.In, C.Body), C.Want) << C.In;
}

TEST(WebRewriteTarget, TakesOffHighlightWordsAndKeepsTheUnmappedTarget) {
    TTargetParts P;
    P.Target = "/Docs/host/page.html?highlight=alpha%20beta";
    RewriteTarget(P, {});
    // The highlight pair was the whole query, so no @ is left behind.
    EXPECT_EQ(P.Target, "/Docs/host/page.html");
    EXPECT_EQ(P.Highlight, "alpha%20beta");
    EXPECT_EQ(P.Unmapped, "/Docs/host/page.html?highlight=alpha%20beta");
}

TEST(WebRewriteTarget, ProxyTargetBecomesTheStorePath) {
    TTargetParts P;
    P.Target = "http://example.com/dir/page.php?a=1";
    RewriteTarget(P, {});
    // The expected path comes from the store's own function, so this test follows the store's
    // rules without spelling them out. What the rewrite adds is the leading slash.
    std::string Want = "http://example.com/dir/page.php?a=1";
    UrlToLocalPath(Want, true);
    EXPECT_EQ(P.Target, "/" + Want);
    EXPECT_EQ(P.Unmapped, "http://example.com/dir/page.php?a=1");
}

TEST(WebRewriteTarget, MultipartFormBecomesQueryPairs) {
    const std::string Body =
        "-----------------------------9051914041544843365972754266\r\n"
        "Content-Disposition: form-data; name=\"text\"\r\n\r\nhello world\r\n"
        "-----------------------------9051914041544843365972754266\r\n"
        "Content-Disposition: form-data; name=\"q\"\r\n\r\na>b\r\n"
        "-----------------------------9051914041544843365972754266--\r\n";
    // The form has to be recognised from the body's own delimiter lines, because no content type
    // is passed in. The space arrives as a plus sign and the > as _3E.
    EXPECT_EQ(Rewritten("/Docs/host/up.php", Body), "/Docs/host/up.php@text=hello+world&q=a_3Eb");
}

TEST(WebRewriteTarget, LongQueryNameIsShortenedAsTheStoreShortenedIt) {
    const std::string Query(150, 'q');
    TTargetParts P;
    P.Target = "/Docs/host/" + std::string(80, 'p') + "?" + Query;
    RewriteTarget(P, {});
    const std::size_t At = P.Unshortened.find('@');
    // This must stop the test: npos + 106 wraps round to 105, and the checks below would then
    // compare an unrelated piece.
    ASSERT_NE(At, std::string::npos);
    // The cut falls 106 characters from the @, counting it: the @ and 105 of the 150 q stay, and
    // the remaining 45 are hashed.
    EXPECT_EQ(P.DecodedTail, P.Unshortened.substr(At + 106));
    EXPECT_EQ(P.HashSuffix, MakeShortHash(P.DecodedTail));
    EXPECT_EQ(P.Target, P.Unshortened.substr(0, At + 106) + P.HashSuffix);
}

TEST(WebDecodeSegment, DecodesUntilNoEscapeIsLeft) {
    EXPECT_EQ(DecodeSegment("my%20folder"), "my folder");
    // The first pass turns %25 into a percent sign, giving a%20b, and the next pass turns that
    // into a space.
    EXPECT_EQ(DecodeSegment("a%2520b"), "a b");
    EXPECT_EQ(DecodeSegment("%25%34%31"), "A");
    EXPECT_EQ(DecodeSegment("zz%"), "zz%");
    // Digits that are not hexadecimal count as zero, so the three characters become one NUL byte.
    // The expected string is built by length because a literal would end at the NUL.
    EXPECT_EQ(DecodeSegment("%zz"), std::string(1, '\0'));
}

TEST(WebDecodeStorePath, KeepsTheEscapesANameCannotHold) {
    EXPECT_EQ(DecodeStorePath("a%41b"), "aAb");
    // These escapes stay, with the percent sign written as _25 and the digits in the case they
    // came in.
    EXPECT_EQ(DecodeStorePath("x%3Cy%3ez%a0"), "x_253Cy_253ez_25a0");
    // An escaped NUL leaves the text as it was, and so does a malformed escape below, where
    // DecodeSegment would give a NUL.
    EXPECT_EQ(DecodeStorePath("nul%00byte"), "nul%00byte");
    EXPECT_EQ(DecodeStorePath("bad%zz"), "bad%zz");
    EXPECT_EQ(DecodeStorePath("dots%2e%2e%2fx"), "dots../x");
}

}  // namespace
}  // namespace tw::web
