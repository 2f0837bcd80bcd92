// Hand-offs from other programs: a browser's name=value lines and request headers, an
// extension's text, the add-link address, the hand-off argument of the single-instance
// conversation (and what it refuses), the repeated-link rule, and the clipboard catcher's
// extension filter.
#include <gtest/gtest.h>

#include <string>

#include "foundation/encodings.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "ui/shell/handoff_request.h"
#include "ui/shell/project_paste.h"

using namespace tw;

namespace {

TEST(Handoff, BrowserLinesGiveUrlRefererPostAndCookies) {
    // The body is the last line, taken only if the request is a POST in any letter case and the
    // line before it is empty. In "POST /f HTTP/1.1", "Host: x", "", "a=1&b=2" the third line is
    // empty, so the fourth is the body. Without that empty line, "a=1" could be a header and is
    // ignored.
    struct Case {
        const char* Name;
        std::string Headers;  // the decoded header block ("" for none)
        const char* Post;
        const char* Cookies;
    } Cases[] = {
        {"GET request line: no POST", "GET /a HTTP/1.1\r\nHost: x\r\n\r\nbody", "", ""},
        {"POST with an empty next-to-last line", "POST /f HTTP/1.1\r\nHost: x\r\n\r\na=1&b=2",
         "a=1&b=2", ""},
        {"post in lower case", "post /f HTTP/1.1\r\n\r\nq=1", "q=1", ""},
        {"POST whose next-to-last line is not empty", "POST /f HTTP/1.1\r\nHost: x\r\na=1", "", ""},
        {"fewer than three lines", "POST /f HTTP/1.1\r\n\r\n", "", ""},
        // cookies of two header lines are kept apart (both reach the request)
        {"two cookie lines", "GET / HTTP/1.1\r\nCookie: a=1\r\ncookie:  b=2 \r\n\r\n", "",
         "a=1; b=2"},
        {"POST and a cookie", "POST / HTTP/1.1\r\nCOOKIE: s=x\r\n\r\nz=9", "z=9", "s=x"},
        {"no headers", "", "", ""},
    };
    for (const auto& C : Cases) {
        std::string Lines = "Url=http://example.com/f\r\nReferer=http://example.com/\r\n";
        // The header block has line ends of its own, so it travels as Base64 to fit into one
        // name=value line. The line is left out altogether when there are no headers.
        if (!C.Headers.empty()) Lines += "CustomHeaders=" + Base64Encode(C.Headers) + "\r\n";
        const THandoffLink L = ParseBrowserLinkLines(Lines);
        EXPECT_EQ(L.Url, "http://example.com/f") << C.Name;
        EXPECT_EQ(L.Referer, "http://example.com/") << C.Name;
        EXPECT_EQ(L.Post, C.Post) << C.Name;
        EXPECT_EQ(L.Cookies, C.Cookies) << C.Name;
    }
}

TEST(Handoff, ProjectLinesHoldOneValueEach) {
    THandoffLink L;
    // A project's text holds one setting per line, so a line end inside a value would start a
    // setting of its own, here a program to run. Each value is cut at its first line end: neither
    // "runbefore=" nor "logfile=" may appear in the result.
    L.Url = "http://example.com/\r\nrunbefore=/bin/sh -c x";
    L.Referer = "http://r/\nlogfile=/tmp/x";
    L.Post = "a=1";
    L.Cookies = "s=1; t=2";
    EXPECT_EQ(HandoffProjectUrlText(L),
              "http://example.com/\r\nReferer=http://r/\r\nPOST=a=1\r\nCookie=s=1; t=2");
    // Empty fields leave no line behind: a link with just an address gives the address alone,
    // without a closing line end.
    THandoffLink Bare;
    Bare.Url = "http://example.com/";
    EXPECT_EQ(HandoffProjectUrlText(Bare), "http://example.com/");
}

TEST(Handoff, ExtensionTextIsSplitAtItsMarkers) {
    const std::string LongRef(10000, 'r');
    // A missing or blank caption is replaced by the address, while the blank after "A page" is
    // kept. The referrer is cut to 8192 bytes, which the 10000-letter one shows. Markers count
    // only in the order comment, then referrer: the other way round, the referrer marker stays
    // part of the address.
    struct Case {
        std::string Text;
        const char* Url;
        const char* Caption;
        std::string Referer;
    } Cases[] = {
        {"http://a/KWComment:A page KWReferer:http://r/", "http://a/", "A page ", "http://r/"},
        {"http://a/KWComment:   KWReferer:http://r/", "http://a/", "http://a/", "http://r/"},
        {"http://a/KWComment:Cap", "http://a/", "Cap", ""},
        {"http://a/KWReferer:http://r/", "http://a/", "http://a/", "http://r/"},
        {"http://a/", "http://a/", "http://a/", ""},
        // markers in the other order: the referrer marker before the caption is not one
        {"http://a/KWReferer:xKWComment:c", "http://a/KWReferer:x", "c", ""},
        {"http://a/KWComment:cKWReferer:" + LongRef, "http://a/", "c", std::string(8192, 'r')},
    };
    for (const auto& C : Cases) {
        const THandoffLink L = SplitExtensionText(C.Text);
        EXPECT_EQ(L.Url, C.Url) << C.Text;
        EXPECT_EQ(L.Caption, C.Caption) << C.Text;
        EXPECT_EQ(L.Referer, C.Referer) << C.Text;
    }
}

TEST(Handoff, AddLinkAddressesAreDecoded) {
    const std::string Enc = Base64Encode("http://example.com/x?y=1");
    // Decoding needs both the local host, with or without a port, and the path /addlink; the
    // scheme may be in capitals. An address that misses either condition comes back unchanged,
    // still encoded.
    struct Case {
        std::string Url;
        std::string Expected;
    } Cases[] = {
        {"http://127.0.0.1:8080/addlink?" + Enc, "http://example.com/x?y=1"},
        {"HTTP://127.0.0.1/addlink?" + Enc, "http://example.com/x?y=1"},
        {"http://127.0.0.1:8080/other?" + Enc, "http://127.0.0.1:8080/other?" + Enc},
        {"http://example.com/addlink?" + Enc, "http://example.com/addlink?" + Enc},
    };
    for (const auto& C : Cases) EXPECT_EQ(DecodeAddLinkUrl(C.Url), C.Expected) << C.Url;
}

TEST(Handoff, ArgumentsCarryLinksAndProjects) {
    // No kind is set, so this also shows that a new request is a Link until told otherwise.
    THandoffRequest Link;
    // The comma and "=" would end a value in a list of name=value pairs. They must pass through
    // the argument untouched, as must the comma in the caption.
    Link.Link.Url = "http://example.com/p?a=1,run=/bin/sh";
    Link.Link.Caption = "Caption, with comma";
    Link.Link.Referer = "http://example.com/";
    Link.Link.Post = "x=1";
    Link.Link.Cookies = "s=1";
    std::string Error;
    auto Back = DecodeHandoffArgument(EncodeHandoffArgument(Link), Error);
    ASSERT_TRUE(Back) << Error;
    EXPECT_EQ(Back->kind, THandoffRequest::Kind::Link);
    EXPECT_EQ(Back->Link.Url, Link.Link.Url);
    EXPECT_EQ(Back->Link.Caption, Link.Link.Caption);
    EXPECT_EQ(Back->Link.Referer, Link.Link.Referer);
    EXPECT_EQ(Back->Link.Post, "x=1");
    EXPECT_EQ(Back->Link.Cookies, "s=1");

    THandoffRequest Project;
    Project.kind = THandoffRequest::Kind::Project;
    // Project text has several lines, and its line ends must come through a single argument byte
    // for byte.
    Project.ProjectText = "[Object]\r\nType=102\r\nURL=http://x/\r\n";
    Back = DecodeHandoffArgument(EncodeHandoffArgument(Project), Error);
    ASSERT_TRUE(Back) << Error;
    EXPECT_EQ(Back->kind, THandoffRequest::Kind::Project);
    EXPECT_EQ(Back->ProjectText, Project.ProjectText);
}

TEST(Handoff, ArgumentsOfOtherShapesAreRefused) {
    // The address alone fills kMaxHandoffBytes, so the argument around it is sure to be over the
    // limit.
    const std::string Long = "/handoff={\"kind\":\"link\",\"url\":\"" + std::string(kMaxHandoffBytes, 'a') + "\"}";
    // Each argument breaks one rule: another option's name, no content, JSON that is not an
    // object, an unknown kind, a missing address, an address or referrer of the wrong type,
    // project text that can't be decoded or is absent, and too much length. A new field in the
    // format deserves a wrong-type case here.
    const std::string Bad[] = {
        "/new=url=http://x/",
        "/handoff=",
        "/handoff=[1,2]",
        "/handoff={\"kind\":\"run\",\"url\":\"http://x/\"}",
        "/handoff={\"kind\":\"link\"}",
        "/handoff={\"kind\":\"link\",\"url\":5}",
        "/handoff={\"kind\":\"link\",\"url\":\"http://x/\",\"referer\":{}}",
        "/handoff={\"kind\":\"project\",\"text\":\"***\"}",
        "/handoff={\"kind\":\"project\"}",
        Long,
    };
    for (const auto& A : Bad) {
        std::string Error;
        // The failure message shows 80 characters, as the oversized argument would otherwise flood
        // the log.
        EXPECT_FALSE(DecodeHandoffArgument(A, Error)) << A.substr(0, 80);
        EXPECT_FALSE(Error.empty());
    }
}

TEST(Handoff, AProjectFromOutsideArrivesWithItsProgramsOff) {
    // The store's state is global, so it is reset before and after: what this test builds must not
    // depend on other tests, nor reach them.
    ResetEngineGlobals();
    THandoffRequest R;
    R.kind = THandoffRequest::Kind::Project;
    TDClass P;
    P.Caption = "p";
    P.SetUrl("http://x/\r\nrunbefore=/bin/sh");
    // Makes the text the way the program itself writes objects, so that the check covers real
    // project text and not a hand-made sample.
    R.ProjectText = ProjectObjectsText({&P}, "");
    std::string Error;
    auto Back = DecodeHandoffArgument(EncodeHandoffArgument(R), Error);
    ASSERT_TRUE(Back) << Error;
    TProjectObjects Read = ReadProjectObjects(Back->ProjectText);
    ASSERT_EQ(Read.Objects.size(), 1u);
    // The program line is kept but turned off by the "#" in front, so the user can still see it.
    // DisabledLines counts such lines, here one. The cast relies on the object read back being of
    // the class written above.
    EXPECT_EQ(static_cast<TDClass&>(*Read.Objects[0]).URL, "http://x/\r\n#runbefore=/bin/sh");
    EXPECT_EQ(Read.DisabledLines, 1);
    ResetEngineGlobals();
}

TEST(Handoff, TheSameLinkTwiceInARowIsTakenOnce) {
    TRepeatedLinkFilter F;
    const struct {
        const char* Url;
        bool Repeat;
    } Steps[] = {{"http://a/", false}, {"http://a/", true}, {"http://b/", false},
                 {"http://a/", false}, {"HTTP://a/", false}, {"HTTP://a/", true}};
    // IsRepeat also remembers the address it is given, so it must be called exactly once per step:
    // a second call would report a repeat.
    for (const auto& S : Steps) EXPECT_EQ(F.IsRepeat(S.Url), S.Repeat) << S.Url;
}

TEST(Handoff, ClipboardUrlsAreFilteredByExtension) {
    struct Case {
        const char* Url;
        // When false, the list works the other way round and names the extensions to leave out:
        // "file.zip" is dropped and "page.html" counts. When true, an empty list lets nothing
        // through.
        bool Listed;  // filter mode: count only listed extensions
        const char* List;
        bool Counts;
    } Cases[] = {
        {"https://example.com/file.zip", false, "zip,exe", false},
        {"https://example.com/file.zip", true, "zip,exe", true},
        {"https://example.com/FILE.ZIP", true, " Zip , exe", true},
        {"https://example.com/dir/", true, "htm", true},   // a final "/" is "htm"
        {"https://example.com/dir/", false, "htm", false},
        {"https://example.com/a.b/c", true, "htm", true},  // "/" before "."
        {"https://example.com/page.html", false, "zip,exe", true},
        {"https://example.com/page.html", true, "", false},
    };
    // Blanks and letter case in the list are ignored, so " Zip , exe" matches "FILE.ZIP". In
    // "a.b/c" the dot stands before the last "/", so ".b/c" is no extension and the address counts
    // as "htm", like one that ends in "/".
    for (const auto& C : Cases)
        EXPECT_EQ(ClipboardUrlCounts(C.Url, C.Listed, C.List), C.Counts) << C.Url << " " << C.List;
    // The scheme must stand at the very start and in lower case: a leading blank or "HTTP" is
    // enough to refuse the text.
    const struct {
        const char* Text;
        bool Catchable;
    } Texts[] = {{"http://a/", true}, {"ftp://a/", true}, {"rtsp://a", true}, {"HTTP://a/", false},
                 {" http://a/", false}, {"file:///etc/passwd", false}, {"javascript:x", false}};
    for (const auto& T : Texts) EXPECT_EQ(IsCatchableClipboardUrl(T.Text), T.Catchable) << T.Text;
}

}  // namespace
