// The website password wizard's decisions, without a browser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/project.h"
#include "ui/browser/psw_wizard.h"

using namespace tw;

namespace {

// Feeds fixed strings and structures to the wizard's functions and compares whole results. At the
// centre a login submission becomes project text in which numbered marks take the place of
// passwords, while the values go to a separate list; putting them back has to give the posted body
// again. Around it lie the choice of the address to probe, the NTLM check, the conversion of form
// bodies to pairs and the choice of cookies. The text holds one item per line, so line breaks in
// submitted data are refused.
constexpr std::string_view kServer = "http://127.0.0.1:8999";

// Builds a multipart body with one part per field in the given order, closed by the boundary with
// two dashes after it. Values go in unescaped, so a line break in a value stays inside its part.
std::string Multipart(std::initializer_list<std::pair<std::string, std::string>> Fields,
                      const std::string& Boundary = "----TarnwellFormBoundary1a") {
    std::string B;
    for (const auto& [Name, Value] : Fields)
        B += "--" + Boundary + "\r\nContent-Disposition: form-data; name=\"" + Name + "\"\r\n\r\n" + Value + "\r\n";
    return B + "--" + Boundary + "--\r\n";
}

}  // namespace

TEST(PswWizard, AddressesProbedAndHome) {
    struct Case {
        const char* In;
        const char* Probe;
        const char* Home;
    };
    const Case Cases[] = {
        {"http://site.example/a/b.htm", "http://site.example/a/b.htm", "http://site.example/"},
        {"http://site.example/a/page{:1..9}.htm", "http://site.example/a/", "http://site.example/"},
        {"http://site.example/a/x{:a|b}/y.htm", "http://site.example/a/", "http://site.example/"},
        {"https://site.example", "https://site.example", "https://site.example"},
        {"https://site.example:8443/login?x=/y", "https://site.example:8443/login?x=/y", "https://site.example:8443/"},
        {"{:1..3}", "", ""},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(PasswordProbeAddress(C.In), C.Probe) << C.In;
        EXPECT_EQ(SiteHomeAddress(PasswordProbeAddress(C.In)), C.Home) << C.In;
    }
}

TEST(PswWizard, CredentialsAndNtlm) {
    EXPECT_EQ(CredentialsUserName("", "ann"), "ann");
    // The domain goes before the name with a single backslash between them; without a domain the
    // name stays bare.
    EXPECT_EQ(CredentialsUserName("CORP", "ann"), "CORP\\ann");
    EXPECT_TRUE(ReplyAsksForNtlm("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n"));
    // Negotiate comes first here, so the check has to look past the first WWW-Authenticate header.
    EXPECT_TRUE(ReplyAsksForNtlm("HTTP/1.1 401 X\r\nWWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\n"));
    EXPECT_FALSE(ReplyAsksForNtlm("HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"a\"\r\n"));
}

TEST(PswWizard, BodyPairs) {
    struct Case {
        const char* What;
        std::string Body, Type;
        bool Ok;
        std::string Pairs;
    };
    // The pairs have to fit on one line, so a line break is refused whether it is raw, escaped as
    // %0D%0A or %0a, or inside a multipart value. Multipart values are encoded on the way: "s
    // e&c=r" becomes s+e%26c%3Dr. When no type is given, the body itself tells which form it has.
    // File parts and plain text have no form as pairs, while an empty body is valid and gives
    // none.
    const Case Cases[] = {
        {"urlencoded as sent", "user=ann&pw=a%26b+c", "application/x-www-form-urlencoded", true, "user=ann&pw=a%26b+c"},
        {"multipart, two fields in order", Multipart({{"user", "ann"}, {"pw", "s e&c=r"}}),
         "multipart/form-data; boundary=----TarnwellFormBoundary1a", true, "user=ann&pw=s+e%26c%3Dr"},
        {"multipart told by the body", Multipart({{"b", "2"}, {"a", "1"}}), "", true, "b=2&a=1"},
        {"multipart value with a line break", Multipart({{"note", "l1\r\nl2"}}), "", false, ""},
        {"multipart value with a bare LF", Multipart({{"note", "l1\nl2"}}), "", false, ""},
        {"urlencoded value with an escaped line break", "a=1%0D%0AReferer=x", "application/x-www-form-urlencoded", false, ""},
        {"urlencoded value with a lower-case escape", "a=1%0aB", "", false, ""},
        {"urlencoded value with a raw line break", "a=1\nb=2", "", false, ""},
        {"file part",
         "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nx\r\n--B--\r\n",
         "multipart/form-data; boundary=B", false, ""},
        {"plain text body", "a=1\r\n", "text/plain", false, ""},
        {"empty body", "", "application/x-www-form-urlencoded", true, ""},
    };
    for (const Case& C : Cases) {
        // Starts with old content, so a refusal is seen to clear the pairs and not merely to leave
        // them alone.
        std::string Pairs = "stale", Error;
        EXPECT_EQ(LoginBodyPairs(C.Body, C.Type, Pairs, Error), C.Ok) << C.What;
        EXPECT_EQ(Pairs, C.Pairs) << C.What;
        EXPECT_EQ(Error.empty(), C.Ok) << C.What;
    }
}

TEST(PswWizard, RecordedText) {
    struct Case {
        const char* What;
        TLoginSubmission Login;
        std::string Text, Secrets;
    };
    // The submissions below that share its fields are copies of this one, so a change to one of
    // them does not reach the others.
    TLoginSubmission Post;
    Post.Target = "https://site.example/login";
    Post.Referer = "https://site.example/form.htm";
    Post.HasBody = true;
    Post.Body = "user=ann&pw=hunter2&go=Log+in";
    Post.ContentType = "application/x-www-form-urlencoded";
    Post.Cookies = "sid=1; t=2";
    Post.SecretNames = {"pw"};
    TLoginSubmission Multi = Post;
    Multi.Body = Multipart({{"user", "ann"}, {"pass word", "hunter2"}});
    Multi.ContentType = "multipart/form-data; boundary=----TarnwellFormBoundary1a";
    Multi.Cookies.clear();
    // The name is given decoded although the recorded body spells it pass+word, so names have to
    // be matched in decoded form.
    Multi.SecretNames = {"pass word"};
    TLoginSubmission Two = Post;  // a new password typed twice, and one left empty
    // n%26w+pw is the encoded form of "n&w pw". The secrets keep it encoded, so that it can go
    // back into the body unchanged.
    Two.Body = "old=hunter2&new=n%26w+pw&again=n%26w+pw&hint=&go=1";
    Two.SecretNames = {"old", "new", "again", "hint"};
    Two.Cookies.clear();
    TLoginSubmission EmptyBody = Post;
    EmptyBody.Body.clear();
    EmptyBody.Cookies.clear();
    TLoginSubmission Link;
    Link.Target = "http://site.example/members/";
    TLoginSubmission Served = Post;
    // The local server's addresses carry the site's own address behind them. The target brings its
    // scheme along and keeps https, while /3/site.example/form.htm loses the number and becomes an
    // http address.
    Served.Target = std::string(kServer) + "/https://site.example/login";
    Served.Referer = std::string(kServer) + "/3/site.example/form.htm";
    Served.Cookies.clear();
    // Marks are numbered in body order, and each secret is a line of number, tab and encoded
    // value. Two equal passwords get separate numbers, 2 and 3, and the empty hint gets neither
    // mark nor line. POST= is written even for an empty body, but not for a link; Referer= is
    // written even when empty, SetCookie= only when there are cookies.
    const Case Cases[] = {
        {"urlencoded post with cookies", Post,
         "https://site.example/login\r\nPOST=user=ann&pw=[[password-1]]&go=Log+in\r\nAdditional=ConvertPOSTToFileName"
         "\r\nReferer=https://site.example/form.htm\r\nSetCookie=sid=1; t=2",
         "1\thunter2"},
        {"multipart post", Multi,
         "https://site.example/login\r\nPOST=user=ann&pass+word=[[password-1]]\r\nAdditional=ConvertPOSTToFileName"
         "\r\nReferer=https://site.example/form.htm",
         "1\thunter2"},
        {"several password fields", Two,
         "https://site.example/login\r\nPOST=old=[[password-1]]&new=[[password-2]]&again=[[password-3]]&hint=&go=1"
         "\r\nAdditional=ConvertPOSTToFileName\r\nReferer=https://site.example/form.htm",
         "1\thunter2\n2\tn%26w+pw\n3\tn%26w+pw"},
        {"an empty body is still a post", EmptyBody,
         "https://site.example/login\r\nPOST=\r\nAdditional=ConvertPOSTToFileName\r\nReferer=https://site.example/form.htm",
         ""},
        {"a link: no body, empty referer", Link, "http://site.example/members/\r\nReferer=", ""},
        {"pages of the local web server", Served,
         "https://site.example/login\r\nPOST=user=ann&pw=[[password-1]]&go=Log+in\r\nAdditional=ConvertPOSTToFileName"
         "\r\nReferer=http://site.example/form.htm",
         "1\thunter2"},
    };
    for (const Case& C : Cases) {
        const TRecordedLogin R = RecordLogin(C.Login, kServer);
        ASSERT_TRUE(R.Recorded) << C.What << ": " << R.Error;
        EXPECT_EQ(R.Text, C.Text) << C.What;
        EXPECT_EQ(R.Secrets, C.Secrets) << C.What;
        EXPECT_EQ(R.Text.find("hunter2"), std::string::npos) << C.What;
        // The body the engine sends is the one the form sent, re-encoded as recorded.
        if (C.Login.HasBody && C.Login.ContentType.find("urlencoded") != std::string::npos) {
            // The 5 is the length of "POST=", and the pairs run from there to the end of the line.
            // ConvertPOSTToFileName further on cannot match, as no equals sign follows its POST.
            // For the empty body the piece cut out is empty too.
            const std::size_t Post = R.Text.find("POST=") + 5;
            EXPECT_EQ(PutPostSecrets(R.Text.substr(Post, R.Text.find("\r\n", Post) - Post), R.Secrets), C.Login.Body)
                << C.What;
        }
    }
}

TEST(PswWizard, RefusedRecordings) {
    TLoginSubmission Base;
    Base.Target = "https://site.example/login";
    Base.Referer = "https://site.example/";
    // Changes a copy of Base, so each case carries just the change it is named for.
    auto With = [&](auto Change) {
        TLoginSubmission L = Base;
        Change(L);
        return L;
    };
    // A break in the target, referer or cookies would add a line of its own to the recorded text,
    // such as Proxy= or POST=, and the project would then read it as a setting.
    const std::pair<const char*, TLoginSubmission> Cases[] = {
        {"line break in the target", With([](auto& L) { L.Target += "\r\nProxy=evil:1"; })},
        {"line break in the referer", With([](auto& L) { L.Referer += "\nSetCookie=a"; })},
        {"line break in the cookies", With([](auto& L) { L.Cookies = "a=1\r\nPOST=x"; })},
        {"not a web address", With([](auto& L) { L.Target = "file:///etc/passwd"; })},
        {"javascript address", With([](auto& L) { L.Target = "javascript:alert(1)"; })},
        {"a value with a line break",
         With([](auto& L) { L.HasBody = true; L.Body = "a=1%0D%0AAdditional=x"; })},
        {"a file upload", With([](auto& L) {
             L.HasBody = true;
             L.Body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"k\"\r\n\r\nx\r\n--B--\r\n";
         })},
        {"more password fields than a project keeps", With([](auto& L) {
             L.HasBody = true;
             // The loop includes the limit, so it writes kMaxPostSecrets + 1 fields. They share
             // the name p, so repeats have to be counted one by one.
             for (int I = 0; I <= kMaxPostSecrets; ++I) L.Body += "p=1&";
             L.SecretNames = {"p"};
         })},
    };
    for (const auto& [What, Login] : Cases) {
        const TRecordedLogin R = RecordLogin(Login, kServer);
        EXPECT_FALSE(R.Recorded) << What;
        EXPECT_FALSE(R.Error.empty()) << What;
        // A refusal gives a message and no partial text that could be taken for a recording.
        EXPECT_TRUE(R.Text.empty()) << What;
    }
}

TEST(PswWizard, CookiesForTheAddress) {
    // A domain with a leading dot also reaches the hosts below it, one without a dot is for that
    // host alone. The flag at the end keeps a cookie for https.
    const std::vector<TBrowserCookie> Jar = {
        {"sid", "1", "site.example", "/", false},
        {"all", "2", ".example", "/", false},
        {"deep", "3", "site.example", "/members", false},
        {"sec", "4", "site.example", "/", true},
        {"other", "5", "other.example", "/", false},
        {"sub", "6", "www.site.example", "/", false},
        {"nopath", "7", "site.example", "", false},
    };
    struct Case {
        const char* Url;
        const char* Text;
    };
    // The longer path goes first, so deep=3 leads for /members/a, while /membersx is not under
    // /members and does not get it. Letter case of the host, the port and a user name before the
    // host make no difference, and an empty cookie path counts for the whole site. The ftp address
    // gets nothing although its host matches.
    const Case Cases[] = {
        {"http://site.example/", "sid=1; all=2; nopath=7"},
        {"http://site.example/members/a?x=1", "deep=3; sid=1; all=2; nopath=7"},
        {"https://SITE.example:8443/membersx", "sid=1; all=2; sec=4; nopath=7"},
        {"http://www.site.example/", "all=2; sub=6"},
        {"http://user@site.example/", "sid=1; all=2; nopath=7"},
        {"ftp://site.example/", ""},
        {"http://unrelated.test/", ""},
    };
    for (const Case& C : Cases) EXPECT_EQ(CookieTextFor(Jar, C.Url), C.Text) << C.Url;
}
