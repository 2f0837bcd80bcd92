// Captured forms: the starting-URL text a form submission becomes, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "store/project.h"
#include "store/project_options.h"
#include "ui/browser/form_capture.h"

using namespace tw;

namespace {

// The local server's address, passed as the second argument of CaptureFormNavigation. Cases whose
// URL and referer do not begin with it must come out the same as if there were no local server.
constexpr std::string_view kServer = "http://127.0.0.1:8999";

// Builds a multipart/form-data body with one part per pair. Each part opens with "--" and the
// boundary, and a blank line separates its header from the value. Names and values go in raw, so a
// quote in a name or the boundary in a value would break the body. The default boundary has to
// agree with the one written out in the content type of the case with a value over several lines.
std::string Multipart(std::initializer_list<std::pair<std::string, std::string>> Fields,
                      const std::string& Boundary = "----WebKitFormBoundaryX1") {
    std::string B;
    for (const auto& [Name, Value] : Fields)
        B += "--" + Boundary + "\r\nContent-Disposition: form-data; name=\"" + Name + "\"\r\n\r\n" + Value + "\r\n";
    // The boundary with "--" on both sides ends the body; the refusal test has bodies that stop
    // before it.
    return B + "--" + Boundary + "--\r\n";
}

}  // namespace

TEST(FormCapture, StartingUrlTextOfASubmission) {
    struct Case {
        const char* What;
        // Filled by position: address, referer, body, content type of the body, cookies. With an
        // empty content type the body itself has to show which kind it is.
        TFormNavigation Nav;
        std::string Url, Text;
    };
    // The expected texts are lines joined by "\r\n": address, POST, Additional, Referer,
    // SetCookie, with absent ones left out. In the multipart case the value "x&y=z" becomes
    // "x%26y%3Dz" and "one two" becomes "one+two", so the separators between pairs stay
    // unambiguous. A submission with a body but no referer gets its own address as Referer.
    const Case Cases[] = {
        {"GET with referer",
         {"https://site.example/search?q=a+b", "https://site.example/", "", "", ""},
         "https://site.example/search?q=a+b",
         "https://site.example/search?q=a+b\r\nReferer=https://site.example/"},
        {"urlencoded body as sent, cookies",
         {"https://site.example/login", "https://site.example/", "user=ann&pw=a%26b+c", "application/x-www-form-urlencoded", "sid=1; t=2"},
         "https://site.example/login",
         "https://site.example/login\r\nPOST=user=ann&pw=a%26b+c\r\nAdditional=ConvertPOSTToFileName"
         "\r\nReferer=https://site.example/\r\nSetCookie=sid=1; t=2"},
        {"multipart pairs encoded, a blank kept as a form blank",
         {"https://site.example/post", "", Multipart({{"a", "one two"}, {"b", "x&y=z"}}), "", ""},
         "https://site.example/post",
         "https://site.example/post\r\nPOST=a=one+two&b=x%26y%3Dz\r\nAdditional=ConvertPOSTToFileName"
         "\r\nReferer=https://site.example/post"},
        {"multipart value over several lines",
         {"https://site.example/post", "", Multipart({{"t", "l1\r\nl2"}}), "multipart/form-data; boundary=----WebKitFormBoundaryX1", ""},
         "https://site.example/post",
         "https://site.example/post\r\nPOST=t=l1%0D%0Al2\r\nAdditional=ConvertPOSTToFileName"
         "\r\nReferer=https://site.example/post"},
        {"stray bytes of a urlencoded body escaped",
         {"http://site.example/p", "", "a=\xc3\xa9\r\nrunbefore=x", "", ""},
         "http://site.example/p",
         "http://site.example/p\r\nPOST=a=%C3%A9%0D%0Arunbefore=x\r\nAdditional=ConvertPOSTToFileName"
         "\r\nReferer=http://site.example/p"},
        {"page of the local server relaying a site",
         {std::string(kServer) + "/https://site.example/a?b=1", std::string(kServer) + "/http://site.example/", "", "", ""},
         "https://site.example/a?b=1", "https://site.example/a?b=1\r\nReferer=http://site.example/"},
    };
    for (const Case& C : Cases) {
        const TCapturedForm F = CaptureFormNavigation(C.Nav, kServer);
        ASSERT_TRUE(F.Captured) << C.What << ": " << F.Error;
        EXPECT_EQ(F.Url, C.Url) << C.What;
        EXPECT_EQ(F.UrlText, C.Text) << C.What;
    }
}

TEST(FormCapture, RefusesWhatWouldChangeTheProjectsOptions) {
    struct Case {
        const char* What;
        TFormNavigation Nav;
    };
    // The captured text is read line by line, so a raw line break in the address, referer or
    // cookies would add an option line such as "runafter=rm". Those are refused, whereas a line
    // break inside a body is escaped, as the table above shows. The longest body here is one byte
    // over kMaxCapturedBodyBytes.
    const Case Cases[] = {
        {"line break in the referer", {"https://a.example/", "https://a.example/\r\nrunafter=rm", "", "", ""}},
        {"line break in the cookies", {"https://a.example/", "", "", "", "a=1\nlogfile=/etc/x"}},
        {"line break in the URL", {"https://a.example/\r\nrunbefore=x", "", "", "", ""}},
        {"not a web address", {"file:///etc/passwd", "", "", "", ""}},
        {"a keyword line as address", {"runbefore=/bin/sh", "", "", "", ""}},
        {"scheme only", {"https://", "", "", "", ""}},
        {"file upload", {"https://a.example/up", "",
                         "--XX\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\ndata\r\n--XX--\r\n", "", ""}},
        {"multipart cut inside a part", {"https://a.example/", "", "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nval", "", ""}},
        {"multipart cut inside the headers", {"https://a.example/", "", "--XX\r\nContent-Disposition: form-data; name=\"a\"", "", ""}},
        {"multipart without boundary", {"https://a.example/", "", "a=1", "multipart/form-data", ""}},
        {"other body type", {"https://a.example/", "", "{\"a\":1}", "application/json", ""}},
        {"body too long", {"https://a.example/", "", std::string(kMaxCapturedBodyBytes + 1, 'a'), "", ""}},
    };
    for (const Case& C : Cases) {
        const TCapturedForm F = CaptureFormNavigation(C.Nav, kServer);
        EXPECT_FALSE(F.Captured) << C.What << ": " << F.UrlText;
        // A refusal has to carry its reason, because this text is what can be shown to the user.
        EXPECT_FALSE(F.Error.empty()) << C.What;
    }
}

TEST(FormCapture, MultipartNamesAndQuotes) {
    struct Case {
        const char* Disposition;
        std::string Pairs;
    };
    // The parameter name matches in either case, the quotes are optional, and a semicolon inside
    // quotes does not end the name.
    const Case Cases[] = {
        {"form-data; name=\"a\"", "a=v"},
        {"form-data; NAME=\"a b\"", "a+b=v"},
        {"form-data; name=a", "a=v"},
        {"form-data; name=\"semi;colon\"", "semi%3Bcolon=v"},
        {"form-data", ""},  // a part without a name sends nothing
    };
    for (const Case& C : Cases) {
        // The value is "v" in each case and the closing boundary has no line break after it, which
        // must still count as a complete body.
        const std::string Body = std::string("--B\r\nContent-Disposition: ") + C.Disposition + "\r\n\r\nv\r\n--B--";
        std::string Pairs, Error;
        // Also holds for the part without a name: that is a success with empty pairs, not an
        // error.
        ASSERT_TRUE(FormBodyPairs(Body, "multipart/form-data; boundary=B", Pairs, Error)) << C.Disposition << Error;
        EXPECT_EQ(Pairs, C.Pairs) << C.Disposition;
    }
    // The text after the first quote up to the next one; without a closing quote it runs to the
    // end, and without any quote it is empty.
    EXPECT_EQ(ExtractQuotedText(R"(name="a" x)"), "a");
    EXPECT_EQ(ExtractQuotedText(R"(name="open)"), "open");
    EXPECT_EQ(ExtractQuotedText("none"), "");
}

TEST(FormCapture, ProjectTakesTheTextAndStaysUntrustedUntilConfirmed) {
    TDClass P;
    const TCapturedForm F =
        CaptureFormNavigation({"https://site.example/login", "https://site.example/", "u=a", "", ""}, {});
    ASSERT_TRUE(F.Captured);
    ApplyCapturedForm(P, F);
    EXPECT_EQ(P.Caption, "https://site.example/login");
    EXPECT_TRUE(P.IgnoreLogout);
    // Nothing in this test confirms the options, so applying the form alone must leave the answer
    // at false.
    EXPECT_FALSE(ProjectOptionsTrusted(P));
}

TEST(FormCapture, WhatANavigationBecomes) {
    using A = TNavigationAction;
    struct Case {
        const char* What;
        TCaptureState State;
        const char* Url;
        bool Ctrl, Alt, SavePageTab;
        A Action;
        // A capture uses up the armed state, while the save-page tab neither captures nor disarms.
        bool ArmedAfter;
        const char* LastAfter;
    };
    const Case Cases[] = {
        {"plain click", {}, "http://a.test/", false, false, false, A::Proceed, false, ""},
        {"Ctrl click opens a tab", {}, "http://A.test/x", true, false, false, A::OpenInNewTab, false, "http://a.test/x"},
        {"the same address again proceeds", {false, "http://a.test/x"}, "http://a.test/X", true, false, false, A::Proceed, false, "http://a.test/x"},
        {"Ctrl click on about:blank", {}, "about:blank", true, false, false, A::Cancel, false, "about:blank"},
        {"Ctrl while Ctrl+T opens a blank tab", {false, "", true}, "http://a.test/", true, false, false, A::Proceed, false, ""},
        {"Ctrl while a typed address opens", {false, "", false, true}, "http://a.test/", true, false, false, A::Proceed, false, ""},
        {"Ctrl+Alt captures", {}, "http://a.test/", true, true, false, A::Capture, false, ""},
        {"armed captures once", {true}, "http://a.test/", false, false, false, A::Capture, false, ""},
        {"armed with Ctrl captures", {true}, "http://a.test/", true, false, false, A::Capture, false, ""},
        {"the save-page tab never", {true}, "http://a.test/", true, true, true, A::Proceed, true, ""},
    };
    for (const Case& C : Cases) {
        // DecideNavigation changes the state it is given, so each case works on a copy of its
        // constant start state.
        TCaptureState S = C.State;
        EXPECT_EQ(DecideNavigation(S, C.Url, C.Ctrl, C.Alt, C.SavePageTab), C.Action) << C.What;
        EXPECT_EQ(S.Armed, C.ArmedAfter) << C.What;
        EXPECT_EQ(S.LastNewTabUrl, C.LastAfter) << C.What;
    }
}
