// URL normalisation of a download record: the URL form (entities, schemes, ports, user
// information, dot segments, ampersands, quotes), the filter decision, loop detection, refusal
// of this machine's addresses and of local files from remote pages, the local file name, and
// URLs built to be expensive.
#include "engine/url_normalize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/get_rec.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "store/engine_globals.h"
#include "store/local_link.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "support/test_support.h"

using namespace tw;

namespace {

// Feeds URLs to NormalizeRecordUrl through a TGetRec and checks what the call leaves in the record
// (URL, credentials, reject code, local name) and in its reference arguments (fragment, normalised
// URL). The first tests use records without a project; the RecordUrlProject fixture adds one with
// a download folder, under which local names are built. Later tests hold NormalizeFoundLinkUrl,
// which may answer from what the thread made before, against the full steps. Hooks, published
// server addresses and options outlive a record, so tests that change them put them back.
std::string Internal(const std::filesystem::path& P) {
    std::string S = P.string();
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

// A copy of what one call left in the record and its reference arguments, with the call's own
// return value in ok.
struct Result {
    bool ok = false;
    std::string url, fragment, psw, normalised;
    TRejectReason code = TRejectReason::None;
};

// Runs the full steps with the climb argument at 0, so that ".." stops at the host root. The
// record itself is changed too, and callers read FName, Path or Depth from it afterwards.
Result Normalize(TGetRec& R, bool KeepAmpEntities = false, bool BackslashBeforeSlash = false) {
    Result X;
    // X.normalised is empty here, which lets the call fill it; text that is already there would be
    // kept.
    X.ok = NormalizeRecordUrl(R, X.fragment, 0, false, BackslashBeforeSlash, nullptr,
                              X.normalised, KeepAmpEntities);
    X.url = R.URL;
    X.psw = R.URLPsw;
    X.code = R.RejectCode;
    return X;
}

// Each row is one input with its complete result. In "&#38;#65;" the 38 gives "&", which joins the
// rest to "&#65;", and that is decoded again to "A". An entity with one or six digits loses only
// its "&#". A literal quote inside the path becomes %22 and one at the end is dropped, while
// &quot; gives a quote that stays.
TEST(RecordUrl, UrlFormWithoutProject) {
    struct Case {
        const char* in;
        const char* url;
        // Includes the "#". It is empty for ftp, where "#y" stays part of the URL.
        const char* fragment;
        bool ok;
    };
    const Case Cases[] = {
        // Host lower-cased, scheme kept, port 80 dropped, dot segments resolved, the query
        // and its "/../" untouched, the fragment cut off.
        {"HTTP://WWW.Example.COM:80/a/./b/../c.htm?x=/../y#frag",
         "HTTP://www.example.com/a/c.htm?x=/../y", "#frag", true},
        {"http://host?q=1", "http://host/?q=1", "", true},
        {"http://host", "http://host/", "", true},
        // Numeric entities: 38, a hexadecimal one, 233, 8364, one that forms a new entity,
        // a one-digit one, value 0, six digits.
        {"http://host/a&#38;b", "http://host/a&b", "", true},
        {"http://host/&#x41;", "http://host/x41;", "", true},
        {"http://host/caf&#233;", "http://host/caf\xE9", "", true},
        {"http://host/&#8364;", "http://host/\xE2\x82\xAC", "", true},
        {"http://host/&#38;#65;", "http://host/A", "", true},
        {"http://host/a&#1;b", "http://host/a1;b", "", true},
        {"http://host/x&#0000;y", "http://host/xy", "", true},
        {"http://host/&#123456;", "http://host/123456;", "", true},
        // Default ports by scheme; other ports stay.
        {"https://host:443/", "https://host/", "", true},
        {"ftp://host:21/x#y", "ftp://host/x#y", "", true},
        {"rtsp://host:554/s", "rtsp://host/s", "", true},
        {"mmst://host:1755/s", "mmst://host/s", "", true},
        {"pnm://host:7070/s", "pnm://host/s", "", true},
        {"http://host:8080/", "http://host:8080/", "", true},
        {"https://host:80/", "https://host:80/", "", true},
        // Three dots climb two folders; the climb stops at the host root.
        {"http://host/a/b/.../c", "http://host/c", "", true},
        {"http://host/a/..../c", "http://host/c", "", true},
        {"http://host/../../x", "http://host/x", "", true},
        {"http://host/a/b/../../../c", "http://host/c", "", true},
        {"http://host/a/..", "http://host/", "", true},
        // Blanks, TAB and line breaks; backslashes before the query; extra slashes.
        {"  http://host/a\tb\r\n  ", "http://host/ab", "", true},
        {"http://ho st/x y", "http://host/x y", "", true},
        {"http://host\\dir\\f.htm?a\\b", "http://host/dir/f.htm?a\\b", "", true},
        {"http:///host/x", "http://host/x", "", true},
        // Escapes: only %2d and %7e are decoded.
        {"http://host/a%2db%7E%41", "http://host/a-b~%41", "", true},
        {"http://host/&lt;x&gt;", "http://host/<x>", "", true},
        {"http://host/a&amp;b&AMP;c", "http://host/a&b&c", "", true},
        {"http://host/&oslash;", "http://host/\xF8", "", true},
        {"http://host/a\"b\"", "http://host/a%22b", "", true},
        {"http://host/say&quot;hi", "http://host/say\"hi", "", true},
        {"http://host/x.way_back_stub/y", "http://host/x/y", "", true},
        // Refused: other schemes (the text is kept), no host.
        {"javascript:alert(1)", "javascript:alert(1)", "", false},
        {"gopher://host/", "gopher://host/", "", false},
        {"http://", "http:///", "", false},
        {"http:///?x", "http:///?x", "", false},
    };
    for (const Case& C : Cases) {
        TGetRec R;
        R.URL = C.in;
        const Result X = Normalize(R);
        EXPECT_EQ(X.ok, C.ok) << C.in;
        EXPECT_EQ(X.url, C.url) << C.in;
        EXPECT_EQ(X.fragment, C.fragment) << C.in;
        // Only the rows with a foreign scheme fix the reason; for the rows without a host the
        // refusal alone is checked.
        if (std::string_view(C.in).starts_with("javascript") ||
            std::string_view(C.in).starts_with("gopher")) {
            EXPECT_EQ(X.code, TRejectReason::WrongSyntax) << C.in;
        }
    }
}

// With the root's "../" let climb (as found links have it), a climb past the host takes the
// host with it but never the scheme, whatever the scheme's length.
TEST(RecordUrl, ClimbPastTheHostKeepsTheScheme) {
    struct Case {
        const char* in;
        const char* url;
    };
    const Case Cases[] = {
        {"http://host/a/../b", "http://host/b"},
        {"http://host/../x", "http://x"},
        {"http://host/../../../x", "http://x"},
        {"https://host/../x", "https://x"},
        {"https://host/../../x", "https://x"},
        {"https://host/.../video/x", "https://video/x"},
        {"https://host/a/b/......./x", "https://x"},
        {"ftp://host/../../x", "ftp://x"},
        {"rtsp://host/../../x", "rtsp://x"},
    };
    for (const Case& C : Cases) {
        TGetRec R;
        R.URL = C.in;
        std::string Fragment, Normalised;
        EXPECT_TRUE(NormalizeRecordUrl(R, Fragment, 1, false, false, nullptr, Normalised, false))
            << C.in;
        EXPECT_EQ(R.URL, C.url) << C.in;
    }
}

TEST(RecordUrl, UserInformationMovesToTheCredentials) {
    struct Case {
        const char* in;
        const char* url;
        const char* psw;
    };
    // The last "@" before the path ends the user information, so "a@b:c@host" gives "a@b:c". An
    // "@" after the first slash belongs to the path and moves nothing.
    const Case Cases[] = {
        {"http://user:pw@Host/x", "http://host/x", "user:pw"},
        {"http://a@b:c@host/", "http://host/", "a@b:c"},
        {"ftp://anon@host:21/f", "ftp://host/f", "anon"},
        {"http://host/x@y", "http://host/x@y", ""},
    };
    for (const Case& C : Cases) {
        TGetRec R;
        R.URL = C.in;
        const Result X = Normalize(R);
        EXPECT_TRUE(X.ok) << C.in;
        EXPECT_EQ(X.url, C.url) << C.in;
        EXPECT_EQ(X.psw, C.psw) << C.in;
    }
}

// Either the argument or the record's own KeepAmp keeps "&amp;" in the normalised URL. R.URL gets
// the plain "&" in each case, so the two texts may differ.
TEST(RecordUrl, AmpersandPassesAndTheNormalisedUrl) {
    struct Case {
        bool keepEntities;
        bool recordKeepAmp;
        const char* normalised;
    };
    const Case Cases[] = {
        {false, false, "http://host/a&b"},
        {true, false, "http://host/a&amp;b"},
        {false, true, "http://host/a&amp;b"},
    };
    for (const Case& C : Cases) {
        TGetRec R;
        R.URL = "http://host/a&amp;b";
        R.KeepAmp = C.recordKeepAmp;
        const Result X = Normalize(R, C.keepEntities);
        EXPECT_EQ(X.normalised, C.normalised);
        EXPECT_EQ(X.url, "http://host/a&b");
    }
    TGetRec R;
    R.URL = "http://host/x";
    // A caller that passes text in gets it back unchanged; only an empty string is filled.
    std::string Fragment, Normalised = "kept";
    NormalizeRecordUrl(R, Fragment, 0, false, false, nullptr, Normalised, false);
    EXPECT_EQ(Normalised, "kept");
}

TEST(RecordUrl, BackslashBeforeSlash) {
    TGetRec R;
    R.URL = "http://host/a\\/b\\c";
    // With the flag set, the pair of backslash and slash counts as one separator, and the single
    // backslash before "c" still turns into a slash.
    EXPECT_EQ(Normalize(R, false, true).url, "http://host/a/b/c");
    TGetRec S;
    S.URL = "http://host/a\\/b";
    // Without the flag the backslash is turned into a slash of its own, and the double slash that
    // results is not folded.
    EXPECT_EQ(Normalize(S).url, "http://host/a//b");
}

// Without a project there is no download folder, so the local name is the URL itself with "C|"
// written as "C:". The URL keeps its "|". Path is the name up to the last slash, without that
// slash, and RFile is what follows it.
TEST(RecordUrl, FileUrlsWithoutProject) {
    TGetRec R;
    R.URL = "file://C|/dir/../x.htm";
    const Result X = Normalize(R);
    EXPECT_TRUE(X.ok);
    EXPECT_EQ(X.url, "file://C|/x.htm");
    EXPECT_EQ(R.FName, "file://C:/x.htm");
    EXPECT_EQ(R.Path, "file://C:");
    EXPECT_EQ(R.RFile, "x.htm");
}

TEST(RecordUrl, OwnMachineHosts) {
    struct Case {
        const char* host;
        bool own;
    };
    // An address counts in whatever notation it comes: 2130706433 is 127 * 16777216 + 1,
    // 0x7f000001 is the same number, 0177 is octal for 127, and 127.1 is short for 127.0.0.1. A
    // name that merely begins with such an address, like 127.0.0.1.example.com, is not this
    // machine.
    const Case Cases[] = {
        {"127.0.0.1", true},       {"127.0.0.1:8080", true},   {"127.5.6.7", true},
        {"127.1", true},           {"2130706433", true},       {"0x7f000001", true},
        {"0177.0.0.1", true},      {"0.0.0.0", true},          {"localhost", true},
        {"localhost.", true},      {"foo.localhost", true},    {"[::1]", true},
        {"[::1]:80", true},        {"[::]", true},             {"[::ffff:127.0.0.1]", true},
        {"[0:0:0:0:0:0:0:1]", true}, {"example.com", false},   {"128.0.0.1", false},
        {"10.0.0.1", false},       {"[2001:db8::1]", false},   {"localhost.example", false},
        {"", false},               {"127.0.0.1.example.com", false},
    };
    for (const Case& C : Cases) EXPECT_EQ(IsOwnMachineHost(C.host), C.own) << C.host;
    // Asked again, in pairs and alternating, as a link and its page ask: the same answers.
    const size_t N = std::size(Cases);
    // Asking A, B and A again shows that an answer kept for one host is not given for another. 7
    // shares no factor with the 23 rows, so B visits each row as well; I = 1, for instance, pairs
    // row 1 with row 10.
    for (size_t I = 0; I < 3 * N; ++I) {
        const Case& A = Cases[I % N];
        const Case& B = Cases[(I * 7 + 3) % N];
        EXPECT_EQ(IsOwnMachineHost(A.host), A.own) << A.host;
        EXPECT_EQ(IsOwnMachineHost(B.host), B.own) << B.host;
        EXPECT_EQ(IsOwnMachineHost(A.host), A.own) << A.host;
    }
}

// ---- With a project
// -----------------------------------------------------------------------------------

class RecordUrlProject : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts from fresh globals, so that nothing an earlier test set reaches this one.
        ResetEngineGlobals();
        P = std::make_unique<TDClass>();
        P->IID = 3;
        P->SetDefaults();
        P->URL = "http://example.com/";
        P->Lev = 5;
        // The trailing backslash is needed, because the expected names below are built by plain
        // appending to DownloadDir.
        P->DownloadDir = Internal(Dir.path()) + "\\";
    }
    void TearDown() override {
        P.reset();
        ResetEngineGlobals();
    }
    // Replaces Rec, which destroys the record of the previous call: a reference from an earlier
    // Make must not be used after the next one. The referer is a remote page by default, so a link
    // counts as found on a foreign site unless the test sets another.
    TGetRec& Make(std::string_view Url, bool Starting = false) {
        Rec = std::make_unique<TGetRec>();
        Rec->Project = P.get();
        Rec->URL = std::string(Url);
        Rec->Lev = 3;
        Rec->StartingURL = Starting;
        Rec->Referer = "http://example.com/";
        return *Rec;
    }
    // Declared first and so destroyed last: the folder outlives the project and the record that
    // name files in it.
    twtest::TempDir Dir;
    std::unique_ptr<TDClass> P;
    std::unique_ptr<TGetRec> Rec;
};

// The hooks are read by every found link; a thread that copied them earlier still sees each
// change at its next link, and so does a thread that never read them.
TEST_F(RecordUrlProject, LocalNamesFollowTheAspNetHookAsItChanges) {
    struct Step {
        const char* suffix;  // what the installed hook appends; null: no hook
        bool otherThread;    // normalised on a thread of its own
        const char* expected;
    };
    // "_a" comes twice to cover a hook that did not change between two links. The steps on another
    // thread cover one that meets the hook, or its absence, for the first time.
    const Step Steps[] = {
        {nullptr, false, "page.htm"}, {"_a", false, "page.htm_a"}, {"_a", false, "page.htm_a"},
        {"_b", false, "page.htm_b"}, {"_c", true, "page.htm_c"},   {"_d", false, "page.htm_d"},
        {nullptr, false, "page.htm"}, {nullptr, true, "page.htm"},
    };
    for (const Step& S : Steps) {
        // A null suffix installs an empty function, which means no hook, and the plain "page.htm"
        // must come back.
        if (S.suffix != nullptr)
            SetAspNetStripHook([Suffix = std::string(S.suffix)](std::string& Name) { Name += Suffix; });
        else
            SetAspNetStripHook({});
        std::string FName;
        // The name is copied out, since the record may have been made on the other thread. That
        // thread is joined at once, so the fixture's members are never used by two threads
        // together.
        const auto Run = [&] {
            TGetRec& R = Make("http://example.com/dir/page.htm");
            EXPECT_TRUE(Normalize(R).ok);
            FName = R.FName;
        };
        if (S.otherThread)
            std::thread(Run).join();
        else
            Run();
        EXPECT_EQ(FName, P->DownloadDir + "example.com\\dir\\" + S.expected)
            << (S.suffix ? S.suffix : "no hook");
    }
    SetAspNetStripHook({});
}

TEST_F(RecordUrlProject, AcceptedRecordGetsItsLocalName) {
    TGetRec& R = Make("http://Example.com/dir/page.htm?a=1#top");
    const Result X = Normalize(R);
    ASSERT_TRUE(X.ok) << int(X.code);
    EXPECT_EQ(X.code, TRejectReason::None);
    EXPECT_EQ(X.fragment, "#top");
    // The "?" of the query becomes "@" in the file name.
    EXPECT_EQ(R.FName, P->DownloadDir + "example.com\\dir\\page.htm@a=1");
    EXPECT_EQ(R.Path, P->DownloadDir + "example.com\\dir");
    EXPECT_EQ(R.RFile, "page.htm@a=1");
    // The host folder counts too: example.com and dir make 2.
    EXPECT_EQ(R.Depth, 2);
    EXPECT_FALSE(R.RFileExists);
}

// FNameFromPost adds the body to the name after an "@", in the way a query is added, so posts with
// different bodies to one address can have different files.
TEST_F(RecordUrlProject, PostBodyJoinsTheLocalName) {
    TGetRec& R = Make("http://example.com/form.asp");
    R.FNameFromPost = true;
    R.PostData = "q=1";
    ASSERT_TRUE(Normalize(R).ok);
    EXPECT_NE(R.FName.find("form.asp@q=1"), std::string::npos) << R.FName;
}

// SecretBody wins over FNameFromPost: the body is left out of the name, where a password would
// otherwise be readable on disk, but stays in PostData.
TEST_F(RecordUrlProject, SecretBodyNeverJoinsTheLocalName) {
    TGetRec& R = Make("http://example.com/login.asp");
    R.FNameFromPost = true;
    R.SecretBody = true;
    R.PostData = "user=jo&password=s3cret";
    ASSERT_TRUE(Normalize(R).ok);
    EXPECT_EQ(R.FName.find("s3cret"), std::string::npos) << R.FName;
    EXPECT_EQ(R.PostData, "user=jo&password=s3cret");  // still sent
}

TEST_F(RecordUrlProject, RepeatedFoldersAreRefusedAsALoop) {
    struct Case {
        const char* url;
        bool starting;
        bool ignoreErrors;  // the project's NoIgnoreErrors off
        bool ok;
    };
    // Three repeats in a row make a loop and two do not. The repeated part may span folders: "a/b"
    // three times is refused although each name is short, while "ab" three times passes. Repeats
    // in the query do not count, and a starting URL is exempt.
    const Case Cases[] = {
        {"http://example.com/abc/abc/abc/x.htm", false, true, false},
        {"http://example.com/abc/abc/abc/x.htm", true, true, true},
        {"http://example.com/abc/abc/abc/x.htm", false, false, true},
        {"http://example.com/abc/abc/x.htm", false, true, true},
        {"http://example.com/ab/ab/ab/x.htm", false, true, true},  // names under 3 characters
        {"http://example.com/a/b/a/b/a/b/x.htm", false, true, false},
        {"http://example.com/a/b/c/d/x.htm?p=/abc/abc/abc/", false, true, true},
    };
    for (const Case& C : Cases) {
        // True switches the loop test on; with false the same "abc/abc/abc" is accepted.
        P->IgnoreErrors = C.ignoreErrors;
        TGetRec& R = Make(C.url, C.starting);
        const Result X = Normalize(R);
        EXPECT_EQ(X.ok, C.ok) << C.url << " starting " << C.starting;
        if (!C.ok) EXPECT_EQ(X.code, TRejectReason::RecursiveDirectory) << C.url;
    }
}

TEST_F(RecordUrlProject, FoundLinksToThisMachineAreRefused) {
    struct Case {
        const char* url;
        const char* referer;
        bool starting;
        bool refusedAsOwn;
    };
    const Case Cases[] = {
        {"http://127.0.0.1:8080/addlink?a", "http://example.com/", false, true},
        {"http://127.0.0.1/", "http://example.com/", false, true},
        {"https://localhost/admin", "http://example.com/", false, true},
        {"ftp://127.0.0.5/", "http://example.com/", false, true},
        {"http://[::1]:631/", "http://example.com/", false, true},
        {"http://2130706433/", "http://example.com/", false, true},
        {"http://user@0.0.0.0/", "http://example.com/", false, true},
        {"http://LOCALHOST./", "http://example.com/", false, true},
        // A starting URL, and links found on a page of this machine itself, are the user's.
        {"http://127.0.0.1/", "", true, false},
        {"http://127.0.0.1/b", "http://127.0.0.1/a", false, false},
    };
    for (const Case& C : Cases) {
        TGetRec& R = Make(C.url, C.starting);
        // Overrides the remote page set by Make, because the page a link was found on takes part
        // in the decision.
        R.Referer = C.referer;
        const Result X = Normalize(R);
        if (C.refusedAsOwn) {
            EXPECT_FALSE(X.ok) << C.url;
            EXPECT_EQ(X.code, TRejectReason::Unsafe) << C.url;
        } else {
            // Only the reason is checked here: these rows must not be refused as links to this
            // machine, and nothing is said about other refusals.
            EXPECT_NE(X.code, TRejectReason::Unsafe) << C.url;
        }
    }
}

// The program's own web server may listen on a network address too; links to it are refused
// whatever the address, as long as the server publishes it.
TEST_F(RecordUrlProject, FoundLinksToTheOwnWebServerAreRefused) {
    // The list is not part of the project or the record, so it must be emptied again at the end of
    // the test.
    SetOwnServerEndpoints({"192.168.1.5:800", "MyBox:800", "[fe80::1]:800", "10.0.0.2:80"});
    struct Case {
        const char* url;
        const char* referer;
        bool refusedAsOwn;
    };
    const Case Cases[] = {
        {"http://192.168.1.5:800/addlink?a=aHR0cDovL3g=", "http://example.com/", true},
        {"http://user:pw@192.168.1.5:800/projects.htm", "http://example.com/", true},
        {"http://mybox:800/", "http://example.com/", true},
        {"http://MYBOX.:800/", "http://example.com/", true},
        {"http://[FE80::1]:800/report.csv", "http://example.com/", true},
        {"http://10.0.0.2/", "http://example.com/", true},       // the default port of http
        {"http://10.0.0.2:80/x", "http://example.com/", true},
        {"http://192.168.1.5:8000/", "http://example.com/", false},  // another port
        {"http://192.168.1.6:800/", "http://example.com/", false},
        {"https://10.0.0.2/", "http://example.com/", false},     // 443 is not published
        {"ftp://192.168.1.5:800/", "http://example.com/", true},
        {"http://192.168.1.5:800/b", "http://192.168.1.5:800/a", false},  // found on its own pages
    };
    for (const Case& C : Cases) {
        TGetRec& R = Make(C.url);
        R.Referer = C.referer;
        const Result X = Normalize(R);
        if (C.refusedAsOwn) {
            EXPECT_FALSE(X.ok) << C.url;
            EXPECT_EQ(X.code, TRejectReason::Unsafe) << C.url;
        } else {
            EXPECT_NE(X.code, TRejectReason::Unsafe) << C.url;
        }
    }
    // Once the list is empty, the address refused above is an ordinary one again.
    SetOwnServerEndpoints({});
    TGetRec& R = Make("http://192.168.1.5:800/");
    EXPECT_NE(Normalize(R).code, TRejectReason::Unsafe);
}

// The answer for the page a link was found on is kept from link to link: it follows the
// addresses the server publishes while the page stays the same.
TEST_F(RecordUrlProject, ThePageOnTheOwnWebServerFollowsThePublishedAddresses) {
    struct Step {
        std::vector<std::string> endpoints;
        bool refusedAsOwn;
    };
    const Step Steps[] = {
        {{"192.168.1.5:800"}, false},  // found on the server's own page
        {{"192.168.1.5:800"}, false},
        {{}, true},  // the page is a foreign one now
        {{}, true},
        {{"10.0.0.2:80"}, true},
        {{"10.0.0.2:80", "192.168.1.5:800"}, false},
    };
    for (const Step& S : Steps) {
        SetOwnServerEndpoints(S.endpoints);
        // The link itself points to this machine in each step, so only the standing of the page
        // decides the outcome.
        TGetRec& R = Make("http://127.0.0.1/x");
        R.Referer = "http://192.168.1.5:800/a";
        const Result X = Normalize(R);
        // Compares both ways at once: a refusal where none is due fails just as a missing one
        // does.
        EXPECT_EQ(X.code == TRejectReason::Unsafe, S.refusedAsOwn) << S.endpoints.size();
    }
    SetOwnServerEndpoints({});
}

TEST_F(RecordUrlProject, LocalFilesFromRemotePagesAreRefused) {
    // "&#102;" is "f", so the scheme must be judged after entities are decoded, and after the
    // leading blank is cut off.
    for (const char* Url : {"file:///etc/passwd", "FILE://C:/secret.txt", "bttp://x/a.torrent",
                            "&#102;ile:///etc/passwd", " file:///etc/passwd"}) {
        TGetRec& R = Make(Url);
        R.Referer = "http://example.com/page.htm";
        const Result X = Normalize(R);
        EXPECT_FALSE(X.ok) << Url;
        // Some reason must be recorded, but the test does not tie these URLs to a particular one.
        EXPECT_NE(X.code, TRejectReason::None) << Url;
    }
}

// Whatever a found link holds, its local name stays beneath the download folder.
TEST_F(RecordUrlProject, LocalNamesStayBeneathTheDownloadFolder) {
    // Counts the links that were checked, because refused ones are skipped and the loop would
    // otherwise pass with nothing tested.
    int Named = 0;
    for (const char* Url :
         {"http://example.com/p?x=/../../../../etc/passwd", "http://example.com/a/..%2f..%2f..%2fx",
          "http://example.com/p?..\\..\\..\\x", "http://example.com/%2e%2e/%2e%2e/x",
          "http://example.com/..;/..;/x", "http://example.com/a/b?c=..&d=/..//../x",
          "http://example.com:8080/../../x", "http://example.com/p?q=%00/../x"}) {
        TGetRec& R = Make(Url);
        if (!Normalize(R).ok) continue;  // a refused link gets no name
        ++Named;
        // rfind with position 0 only tries the start of the string, so this asks whether the name
        // begins with the download folder.
        EXPECT_EQ(R.FName.rfind(P->DownloadDir, 0), 0u) << Url << " -> " << R.FName;
        const std::string Rest = R.FName.substr(P->DownloadDir.size());
        // The added backslashes let one search find ".." as the first, a middle or the last part:
        // "..\x" becomes "\..\x\". Dots inside a longer name are no match.
        EXPECT_EQ(("\\" + Rest + "\\").find("\\..\\"), std::string::npos) << Url << " -> " << R.FName;
    }
    // At least six of the eight links must have got a name.
    EXPECT_GE(Named, 6);
}

// The host is lower-cased before it is compared with WwwAlternate, and is then replaced by
// StartHost; the path stays.
TEST_F(RecordUrlProject, HostAliasOfTheWwwConversion) {
    P->ConvertWWW = true;
    P->WwwAlternate = "http://www.example.com";
    P->StartHost = "http://example.com";
    TGetRec& R = Make("http://WWW.Example.com/x.htm");
    Normalize(R);
    EXPECT_EQ(R.URL, "http://example.com/x.htm");
}

// The same URL is accepted while no file has its name and refused once one exists, so the file on
// disk alone makes the difference.
TEST_F(RecordUrlProject, ForcedRecordWithAnExistingFileIsRefused) {
    TGetRec& R = Make("http://example.com/have.htm");
    R.Forced = true;
    ASSERT_TRUE(Normalize(R).ok);
    // This is the place the computed name points to: the host folder beneath the download folder.
    std::filesystem::create_directories(Dir.path() / "example.com");
    twtest::WriteFileBytes(Dir.path() / "example.com" / "have.htm", "x");
    TGetRec& S = Make("http://example.com/have.htm");
    S.Forced = true;
    EXPECT_FALSE(Normalize(S).ok);
}

// The preset name takes the place of the computed one even outside the download folder. Path is
// derived from it, and the depth comes from PresetDepth instead of being counted.
TEST_F(RecordUrlProject, PresetNameReplacesTheComputedOneOnce) {
    TGetRec& R = Make("http://example.com/a/b.htm");
    R.Work().PresetName = "C:\\x\\y.htm";
    R.PresetDepth = 9;
    ASSERT_TRUE(Normalize(R).ok);
    EXPECT_EQ(R.FName, "C:\\x\\y.htm");
    EXPECT_EQ(R.Depth, 9);
    EXPECT_EQ(R.Path, "C:\\x");
    // Naming uses the preset up, so a later naming of the same record would compute its name
    // again.
    EXPECT_EQ(R.Ext().PresetName, "");
}

// A found link takes the URL form this thread made of the same text before. Each link form is
// normalised under every mark that changes a form, with and without a project, after the
// others filled the thread's forms and again right after itself; each result must be the one
// made from scratch.
TEST_F(RecordUrlProject, FoundLinksGiveWhatTheFullStepsGive) {
    // The first links differ only in the fragment and blanks, so they come close to sharing a
    // remembered form. The others each reach a different step: entities, ports, dot segments,
    // credentials, refusals and folder loops.
    const char* const Links[] = {
        "http://example.com/dir/page.htm",
        "http://example.com/dir/page.htm#top",
        "http://example.com/dir/page.htm#other",
        "  http://example.com/dir/page.htm#\t ",
        "http://example.com/dir/page.htm?a=1&amp;b=2#x",
        "http://example.com/dir/page.htm?a=1&#38;b=2",
        "http://example.com/dir/page&#35;frag.htm",
        "HTTP://Example.COM:80/Dir/Page.HTM",
        "http://example.com/dir/../up/./page.htm",
        "http://example.com/../../page.htm",
        "http://example.com/a/.../b.htm",
        "http://user:pw@example.com/private.htm",
        "http://other.example/x.htm",
        "http://127.0.0.1/admin",
        "http://localhost:8080/x",
        "ftp://example.com/pub/file.txt#not-a-fragment",
        "file:///etc/passwd",
        "http://example.com\\dir\\back\\/slash.htm",
        "http://example.com/say \"hi\"&quot;x&quot;",
        "http://example.com/a/b.way_back_stub/c.htm",
        "http:///nohost",
        "mailto:someone@example.com",
        "http://example.com/x&oslash;y",
        "http://example.com/abc/abc/abc/loop.htm",
    };
    // The settings that can change the result for one and the same link text. A form remembered
    // under one set must not answer for another.
    struct Marks {
        bool project, keepAmp, keepAmpEntities, backslashBeforeSlash;
        std::int32_t keepParentAtRoot;
    };
    const Marks Variants[] = {
        {true, false, false, false, 1},  {true, true, false, false, 1},
        {true, false, true, false, 1},   {true, false, false, true, 1},
        {true, false, false, false, 0},  {false, false, false, false, 1},
        {false, false, false, false, 0}, {false, true, true, true, 0},
    };
    // The defaulted comparison covers each member, so a field added here is compared too, provided
    // Run fills it.
    struct Out {
        bool ok = false;
        std::string url, psw, fragment, normalised, fname, path, rfile;
        bool keepAmp = false;
        std::int32_t depth = 0, extraDepth = 0;
        TRejectReason code = TRejectReason::None;
        bool operator==(const Out&) const = default;
    };
    // Makes a new record for each call, so both functions start from the same state and nothing
    // carries over except what the thread remembers. Both get the same arguments.
    const auto Run = [&](const char* Link, const Marks& M, bool Found) {
        TGetRec& R = Make(Link);
        // Make always sets the project, so the variants without one have to take it away again.
        if (!M.project) R.Project = nullptr;
        R.KeepAmp = M.keepAmp;
        Out X;
        X.ok = Found ? NormalizeFoundLinkUrl(R, X.fragment, M.keepParentAtRoot, true,
                                             M.backslashBeforeSlash, nullptr, X.normalised,
                                             M.keepAmpEntities)
                     : NormalizeRecordUrl(R, X.fragment, M.keepParentAtRoot, true,
                                          M.backslashBeforeSlash, nullptr, X.normalised,
                                          M.keepAmpEntities);
        X.url = R.URL;
        X.psw = R.URLPsw;
        X.keepAmp = R.KeepAmp;
        X.fname = R.FName;
        X.path = R.Path;
        X.rfile = R.RFile;
        X.depth = R.Depth;
        X.extraDepth = R.ExtraDepth;
        X.code = R.RejectCode;
        return X;
    };
    const auto Show = [](const Out& X) {
        return std::string(X.ok ? "ok " : "refused ") + X.url + " psw=" + X.psw +
               " fragment=" + X.fragment + " normalised=" + X.normalised + " name=" + X.fname +
               " code=" + std::to_string(int(X.code)) + " amp=" + std::to_string(X.keepAmp);
    };
    // A caller's own normalised URL is kept.
    {
        TGetRec& R = Make("http://example.com/dir/page.htm");
        std::string Fragment, Given = "given";
        ASSERT_TRUE(NormalizeFoundLinkUrl(R, Fragment, 1, true, false, nullptr, Given, false));
        EXPECT_EQ(Given, "given");
    }
    // Turns the loop test on, so that the last link is refused in the variants with a project and
    // the refusal is compared as well.
    P->IgnoreErrors = true;
    // In the second round the thread has already met each link under each set of marks, so a form
    // kept under too coarse a key would show up here.
    for (int Round = 0; Round < 2; ++Round)
        for (const Marks& M : Variants)
            for (const char* Link : Links) {
                // The full steps give the reference. First then runs after other links and marks,
                // and Again directly after the same link.
                const Out Full = Run(Link, M, false);
                const Out First = Run(Link, M, true);
                const Out Again = Run(Link, M, true);
                const std::string Where =
                    std::string(Link) + " project " + std::to_string(M.project) + " marks " +
                    std::to_string(M.keepAmp) + std::to_string(M.keepAmpEntities) +
                    std::to_string(M.backslashBeforeSlash) + std::to_string(M.keepParentAtRoot);
                EXPECT_TRUE(First == Full)
                    << Where << "\n  " << Show(First) << "\n  " << Show(Full);
                EXPECT_TRUE(Again == Full)
                    << Where << "\n  " << Show(Again) << "\n  " << Show(Full);
            }
    // A project that rewrites URLs (www conversion) is not answered from forms made without it.
    TGetRec& Before = Make("http://www.example.com/x.htm");
    std::string Fragment, Normalised;
    // Leaves a form of this very text behind, made while the project rewrote nothing.
    ASSERT_TRUE(
        NormalizeFoundLinkUrl(Before, Fragment, 1, true, false, nullptr, Normalised, false));
    EXPECT_EQ(Before.URL, "http://www.example.com/x.htm");
    P->ConvertWWW = true;
    P->WwwAlternate = "http://www.example.com";
    P->StartHost = "http://example.com";
    TGetRec& After = Make("http://www.example.com/x.htm");
    // Must be emptied, since the call above filled it and text passed in is kept as it is.
    Normalised.clear();
    NormalizeFoundLinkUrl(After, Fragment, 1, true, false, nullptr, Normalised, false);
    EXPECT_EQ(After.URL, "http://example.com/x.htm");
}

// A found link named again after a setting its name depends on changed gets the name the full
// steps give under the new setting, never the one given before; and the link written for a
// found link named from memory is spelt as after a naming made anew.
TEST_F(RecordUrlProject, FoundLinkNamesFollowTheSettingsTheyDependOn) {
    // Program options a row may change. They are collected here and take effect only through
    // Publish.
    struct Options {
        bool translateCom = false;
        const char* defaultDoc = "index.htm";
    };
    // One setting that a local name depends on, with a URL whose result differs before and after
    // the change.
    struct Row {
        const char* what;
        const char* url;
        bool startingBefore, startingAfter;  // named as a starting address
        bool loopsBefore;                    // folder loops refused at first
        std::function<void(TDClass&, Options&)> change;
    };
    const std::string OtherDir = Internal(Dir.path()) + "\\other\\";
    const auto Nothing = [](TDClass&, Options&) {};
    // In the "loop test" row the link is accepted first and refused after IgnoreErrors goes on. In
    // the "starting address" row no setting changes: the URL is accepted as a starting address and
    // refused as a loop when it is an ordinary link.
    const Row Rows[] = {
        {"download folder", "http://example.com/dir/page.htm", false, false, false,
         [&](TDClass& P, Options&) { P.DownloadDir = OtherDir; }},
        {"international names", "http://example.com/caf\xC3\xA9.htm", false, false, false,
         [](TDClass& P, Options&) { P.ConvertFileNames = !P.ConvertFileNames; }},
        {"links not rewritten", "http://example.com/a_2Fb.htm", false, false, false,
         [](TDClass& P, Options&) { P.LTMethod = std::int32_t(TLinkTranslation::NoConversion); }},
        {"loop test", "http://example.com/abc/abc/abc/loop.htm", false, false, false,
         [](TDClass& P, Options&) { P.IgnoreErrors = true; }},
        {"starting address", "http://example.com/abc/abc/abc/start.htm", true, false, true,
         Nothing},
        {".com folders", "http://example.com/x.com/y.htm", false, false, false,
         [](TDClass&, Options& O) { O.translateCom = true; }},
        {"default document", "http://example.com/dir/", false, false, false,
         [](TDClass&, Options& O) { O.defaultDoc = "start.html"; }},
    };
    // A full copy, because the rows below publish their own values over the current ones.
    const ProgramOptions Saved = *CurrentOptions();
    const auto Publish = [&](const Options& O) {
        UpdateOptions([&](ProgramOptions& X) {
            X.TranslateCOM = O.translateCom;
            X.DefaultDoc = O.defaultDoc;
        });
    };
    struct Named {
        bool ok = false;
        std::string fname, link;
        std::int32_t depth = 0;
        bool operator==(const Named&) const = default;
    };
    // Names a new record by either function and returns what the two must agree on: the outcome,
    // the file name, its depth and the link written for it.
    const auto Name = [&](const char* Url, bool Starting, bool Found) {
        TGetRec& R = Make(Url, Starting);
        std::string Fragment, Normalised;
        Named X;
        X.ok = Found ? NormalizeFoundLinkUrl(R, Fragment, 1, true, false, nullptr, Normalised, false)
                     : NormalizeRecordUrl(R, Fragment, 1, true, false, nullptr, Normalised, false);
        X.fname = R.FName;
        X.depth = R.Depth;
        // The link is written right after the record was named, as the page's rewriting does.
        bool Changed = false;
        // A refused record has no local name to link to, so its link stays empty.
        if (X.ok)
            X.link = UrlToLocalFileName(&R, R.URL, false, false, false, nullptr, nullptr, 0, true,
                                        0, Changed);
        return X;
    };
    for (const Row& W : Rows) {
        // A new project for each row, so that a change made by one row does not carry over to the
        // next.
        SetUp();
        P->IgnoreErrors = W.loopsBefore;
        Options O;
        Publish(O);
        const Named Before = Name(W.url, W.startingBefore, true);
        // Another link named in between: the memory of the naming holds more than one.
        Name("http://example.com/between.htm", false, true);
        // Nothing was changed since Before, so the result must be the same, including the spelling
        // of the link.
        const Named Remembered = Name(W.url, W.startingBefore, true);
        EXPECT_TRUE(Remembered == Before) << W.what << ": " << Remembered.fname << " / "
                                          << Remembered.link << " vs " << Before.link;
        W.change(*P, O);
        // Needed for the rows that change O; changes to the project take effect without it.
        Publish(O);
        // The reference under the new setting, made by the full steps.
        const Named Full = Name(W.url, W.startingAfter, false);
        const Named Again = Name(W.url, W.startingAfter, true);
        // Guards the row itself: if the change made no difference, an outdated name could pass the
        // next check unseen.
        EXPECT_FALSE(Full == Before) << W.what << ": the setting changes nothing for " << W.url;
        EXPECT_TRUE(Again == Full) << W.what << ": " << Again.ok << " " << Again.fname << " / "
                                   << Again.link << " vs " << Full.ok << " " << Full.fname
                                   << " / " << Full.link;
    }
    // Options are shared by the whole program, so later tests would otherwise run with the last
    // row's values.
    PublishOptions(Saved);
}

// URLs built to be expensive finish, and come out sound (no time is asserted here; the
// benchmark measures speed).
TEST_F(RecordUrlProject, HugeAndSlashHeavyUrls) {
    {
        TGetRec& R = Make("http://example.com/" + std::string(10000, '/') + "x.htm");
        Normalize(R);
        // The 5 is the length of "x.htm". Repeated slashes are kept one by one, so the length must
        // not shrink.
        EXPECT_EQ(R.URL.size(), std::string("http://example.com/").size() + 10000 + 5);
    }
    {
        std::string U = "http://example.com";
        // Each folder has its own number, so the path holds no repeats that look like a loop.
        for (int I = 0; I < 10000; ++I) U += "/s" + std::to_string(I);
        TGetRec& R = Make(U + "/x.htm");
        const Result X = Normalize(R);
        // Either outcome will do for such a deep path, but a refusal must carry its reason.
        EXPECT_TRUE(X.ok || X.code != TRejectReason::None);
        // 10000 folders and the host folder.
        if (X.ok) EXPECT_EQ(R.Depth, 10001);
    }
    {
        std::string U = "http://example.com/";
        // Each "a/../" cancels itself, so all 5000 pairs vanish and only the file is left.
        for (int I = 0; I < 5000; ++I) U += "a/../";
        TGetRec& R = Make(U + "x.htm");
        Normalize(R);
        EXPECT_EQ(R.URL, "http://example.com/x.htm");
    }
    {
        // Repeats the text until it holds at least 1048576 characters. "&#38;amp;" needs two
        // passes, first to "&amp;" and then to "&", and the bare "&#" is no complete entity.
        std::string Q;
        while (Q.size() < (1u << 20)) Q += "&#38;amp;&#&lt;%2d/./";
        TGetRec& R = Make("http://example.com/p?" + Q);
        Normalize(R);
        // The part before Q has 21 characters, so the limit means that decoding must not make the
        // URL longer.
        EXPECT_LT(R.URL.size(), Q.size() + 30);
        // No "&#" may be left over, not even one that only forms while others are decoded.
        EXPECT_EQ(R.URL.find("&#"), std::string::npos);
    }
}

}  // namespace
