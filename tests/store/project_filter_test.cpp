// The URL filter decision: URL splitting, file-type groups, disabled and unsafe URLs, logout
// links, the protocol filter, location rules and the keyword lists, with their reject codes
// and texts; the shipped host tables and "urlfilter.ini"; concurrent decisions while the
// lists are replaced.
#include "store/project_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_options.h"
#include "store/url_filter_data.h"
#include "support/test_support.h"

using namespace tw;

namespace {

class UrlFilter : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override {
        // Exclusions are published for the whole process, not for one project. Replacing them with
        // an empty set keeps a prefix or ending of one test from refusing the links of the next.
        PublishUrlExclusions({});
        ResetEngineGlobals();
    }
};

// Replaces the whole content of the list. A last line that starts with a space carries the tick
// marks of the entries above it, as in "*.html\r\n*.php\r\n ox", where only *.php is ticked.
void SetList(TStringList& L, std::string_view Text) { L.SetText(Text); }

// ---- Splitting
// ------------------------------------------------------------------------------------

TEST_F(UrlFilter, SplitUrlAndExtension) {
    struct Case {
        const char* url;
        const char* host;
        const char* dir;
        const char* file;
        const char* ext;
    };
    // The file part keeps query and fragment. An empty name becomes the default document, also in
    // front of a fragment, but a query alone stays as it is: "?q=1" is the file and its extension
    // is still htm. Port 80 is dropped for http and 443 for https, while ftp keeps ":80". Doubled
    // slashes and backslashes in the path collapse into one "/".
    const Case Cases[] = {
        {"http://host/dir/", "host", "/dir/", "default.htm", "htm"},
        {"http://host", "host", "/", "default.htm", "htm"},
        {"http://host/dir/?q=1", "host", "/dir/", "?q=1", "htm"},
        {"http://host/a.tar.gz", "host", "/", "a.tar.gz", "gz"},
        {"http://host/readme", "host", "/", "readme", "."},
        {"http://host/name.", "host", "/", "name.", "."},
        // Lower-cased first by the decision: user part and default port removed.
        {"http://user@host:80/a", "host", "/", "a", "."},
        {"https://host:443/a//b\\c.htm?x=1", "host", "/a/b/", "c.htm?x=1", "htm"},
        {"ftp://host:80/", "host:80", "/", "default.htm", "htm"},
        {"http://host/a#frag", "host", "/", "a#frag", "."},
        {"http://host/#top", "host", "/", "default.htm#top", "htm"},
        {"http://", "http:", "/", "default.htm", "htm"},
    };
    for (const Case& C : Cases) {
        std::string H, D, F;
        SplitUrl(C.url, H, D, F);
        EXPECT_EQ(H, C.host) << C.url;
        EXPECT_EQ(D, C.dir) << C.url;
        EXPECT_EQ(F, C.file) << C.url;
        // The extension is taken from the file part that SplitUrl has just returned, not from the
        // whole URL. A "." stands for no extension, both for "readme" and for "name.", so a group
        // can list it like any other extension.
        EXPECT_EQ(LinkExtension(F), C.ext) << C.url;
    }
    EXPECT_EQ(UrlRoot("http://host/a/b"), "http://host/");
    EXPECT_EQ(UrlRoot("ftp://host/"), "ftp://host/");
    // A root needs the slash after the host. Without one the result is empty, and the credentials
    // rule further down relies on that: a link without a root gets no login.
    EXPECT_EQ(UrlRoot("http://host"), "");
    EXPECT_EQ(RejectReasonText(TRejectReason::None), "");
    // A code outside the known reasons gives an empty text, the same as None, so the text alone
    // cannot tell a followed link from an unknown code.
    EXPECT_EQ(RejectReasonText(TRejectReason(21)), "");
    EXPECT_EQ(RejectReasonText(TRejectReason::Servers), "URL Filters | Servers");
}

TEST_F(UrlFilter, FileTypeGroupMarks) {
    TFTRec G;
    // The marks "xox" belong to htm, php and asp in that order. The result is 0 for an extension
    // that is not listed, 1 for one that is listed and downloaded, and 2 for one that is listed
    // but refused, so php with its o gives 2.
    G.Exts = "htm\r\nphp\r\nasp\r\n xox";
    TFilterRecord Rec;
    EXPECT_EQ(MatchFileTypeGroup(&G, "htm", &Rec, true), 1);
    EXPECT_EQ(Rec.ContentGroup, &G);
    EXPECT_EQ(MatchFileTypeGroup(&G, "php", nullptr, false), 2);
    EXPECT_EQ(MatchFileTypeGroup(&G, "asp", nullptr, false), 1);
    EXPECT_EQ(MatchFileTypeGroup(&G, "xox", nullptr, false), 0);  // the mark line is no entry
    EXPECT_EQ(MatchFileTypeGroup(&G, "", nullptr, false), 0);
    G.Exts = "htm\r\nphp\r\nasp\r\n x";  // extensions beyond the marks count as downloaded
    EXPECT_EQ(MatchFileTypeGroup(&G, "asp", nullptr, false), 1);
    // Switching the group off wins over the tick: htm is still marked x, yet its answer turns from
    // 1 into 2. It stays recognised as a member of the group, which is not the same as 0.
    G.Skip = true;
    EXPECT_EQ(MatchFileTypeGroup(&G, "htm", nullptr, false), 2);
    EXPECT_EQ(MatchFileTypeGroup(nullptr, "htm", nullptr, false), 0);
}

// ---- The decision, one row per case
// ---------------------------------------------------------------

struct Row {
    const char* name;
    // The project's URL text (starting URLs and option lines).
    const char* urlText;
    // Runs after SetDefaults and after the URL text is set, so it can override either. Left empty,
    // the row tests the default settings.
    std::function<void(TDClass&)> setup;
    const char* link;
    // Record fields beyond the URL; without them the row runs through TestUrl.
    std::function<void(TFilterRecord&)> record;
    // The number behind TRejectReason when the link is refused. Since several rules can refuse the
    // same link, the code also pins which of them answers first.
    std::int32_t code;  // 0: followed
    const char* text;   // the reason's text
    // Looks at the record after the decision. A row that has it goes through CheckUrlFilters even
    // without a record function, because TestUrl hands back only a code and a text.
    std::function<void(const TFilterRecord&)> check = {};
};

// Most rows measure their links against this one address: its host site.com, its directory /start/
// and its scheme http. Changing any of the three changes what those rows prove.
const char* kStart = "http://site.com/start/index.html";

std::vector<Row> Rows() {
    // Other takes the extensions that no group lists. With it switched off, a link that falls
    // through all the lists is refused with 2, which makes the fall-through visible; with Other
    // on, such a link would simply be followed.
    const auto OtherOff = [](TDClass& P) { P.FT[ftOther].Skip = true; };
    // Under the defaults a page on a foreign host is refused with 4. Setting 0 lifts that rule, so
    // that a row with such a link can reach the rule it is about.
    const auto AnyServer = [](TDClass& P) { P.RSrvsBx = 0; };
    return {
        // File-type groups.
        {"page of the starting server", kStart, {}, "http://site.com/start/a.html", {}, 0, ""},
        {"no extension falls into Text through its \".\" line",
         kStart,
         OtherOff,
         "http://site.com/readme",
         {},
         0,
         ""},
        {"name ending in a dot is Text as well",
         kStart,
         OtherOff,
         "http://site.com/name.",
         {},
         0,
         ""},
        {"extension listed twice belongs to the first group",
         kStart,
         [](TDClass& P) {
             // Now pdf stands in two groups, of which only Docs is switched off. The expected 2
             // shows that Docs decides; if the user-defined group claimed the extension, the link
             // would be followed.
             P.FT[ftUDef].Exts += "\r\npdf";
             P.FT[ftDocs].Skip = true;
         },
         "http://site.com/a.pdf",
         {},
         2,
         "Disabled in a File Filters section"},
        {"upper-case extension in a list never matches",
         kStart,
         [](TDClass& P) {
             P.FT[ftImages].Exts = "PNG";
             // Needed to see the miss. The list holds "PNG" but the link is compared in lower
             // case, so .png belongs to no group and falls to Other. With Other on, a match and a
             // miss would both give 0.
             P.FT[ftOther].Skip = true;
         },
         "http://site.com/a.png",
         {},
         2,
         "Disabled in a File Filters section"},
        {"unknown extension with Other switched off",
         kStart,
         OtherOff,
         "http://site.com/a.xyz",
         {},
         2,
         "Disabled in a File Filters section"},
        {"unknown extension with Other on", kStart, {}, "http://site.com/a.xyz", {}, 0, ""},
        {"unmarked php with Text switched off is still a page",
         kStart,
         [](TDClass& P) {
             // The marks tick html and leave php unticked. That refuses a.php with 2 as long as
             // Text is on, which the next row shows. With the whole group switched off, as here,
             // the same link is followed as a page.
             P.FT[ftText].Exts = "html\r\nphp\r\n xo";
             P.FT[ftText].Skip = true;
         },
         "http://site.com/a.php",
         {},
         0,
         ""},
        {"unmarked php with Text on",
         kStart,
         [](TDClass& P) { P.FT[ftText].Exts = "html\r\nphp\r\n xo"; },
         "http://site.com/a.php",
         {},
         2,
         "Disabled in a File Filters section"},
        {"video link of a known host",
         kStart,
         [](TDClass& P) {
             // The link carries no video extension; it is taken for video because its host and
             // path match the known video links. The Video switch therefore refuses it.
             P.FT[ftVideo].Skip = true;
             P.RSrvsBx = 0;
         },
         "http://www.youtube.com/embed/abc",
         {},
         2,
         "Disabled in a File Filters section"},
        {"image tag link without extension is an image",
         kStart,
         {},
         "http://cdn.org/pic",
         [](TFilterRecord& R) { R.FromImgTag = true; },
         0,
         ""},
        {"image tag link without extension, Other switched off", kStart, OtherOff,
         "http://cdn.org/pic", [](TFilterRecord& R) { R.FromImgTag = true; }, 2,
         "Disabled in a File Filters section"},

        // Starting URLs pass everything.
        {"starting URL whatever its type, entry or protocol", kStart,
         [](TDClass& P) {
             // Three things stand against this link at once: its group is off, its address is a
             // disabled entry, and protocol bit 8 admits only https. StartingURL has to be looked
             // at before all of them, or the project could not fetch its own first page.
             P.FT[ftOther].Skip = true;
             P.SkipURLs.Add("http://site.com/x.bin");
             P.RProtBx = 2;
             P.RProt = 8;
         },
         "http://site.com/x.bin", [](TFilterRecord& R) { R.StartingURL = true; }, 0, ""},

        // Disabled URLs.
        {"disabled and refused by type reports the entry",
         kStart,
         [](TDClass& P) {
             // The link breaks two rules, the type rule with code 2 and the disabled entry with
             // code 13. The expected 13 fixes which one is reported, so the order of the two tests
             // matters.
             P.FT[ftOther].Skip = true;
             P.SkipURLs.Add("http://site.com/x.bin");
         },
         "http://site.com/x.bin",
         {},
         13,
         "Disabled URL"},
        {"folder entry disables the URL one character shorter",
         kStart,
         [](TDClass& P) { P.SkipURLs.Add("http://site.com/dir/"); },
         "http://site.com/dir",
         {},
         13,
         "Disabled URL"},
        {"folder entry disables everything below it",
         kStart,
         [](TDClass& P) { P.SkipURLs.Add("http://site.com/dir/"); },
         "http://site.com/dir/sub/a.html",
         {},
         13,
         "Disabled URL"},
        {"folder entry leaves a longer name alone",
         kStart,
         [](TDClass& P) { P.SkipURLs.Add("http://site.com/dir/"); },
         "http://site.com/directory.html",
         {},
         0,
         ""},
        {"entry without scheme disables URLs containing it",
         kStart,
         [](TDClass& P) { P.SkipURLs.Add("ads"); },
         "http://site.com/start/ads.html",
         {},
         13,
         "Disabled URL"},
        {"mask entry",
         kStart,
         [](TDClass& P) { P.SkipURLs2.Add("*/private/*.html"); },
         "http://site.com/private/a.html",
         {},
         13,
         "Disabled URL"},

        // Unsafe URLs.
        {"built-in unsafe style sheet",
         kStart,
         {},
         "http://site.com/_layouts/corev15.css",
         {},
         18,
         "The link is unsafe for offline browsing"},
        {"urlfilter.ini prefix",
         kStart,
         {},
         "http://site.com/start/banner.js",
         {},
         18,
         "The link is unsafe for offline browsing"},
        {"urlfilter.ini ending",
         kStart,
         {},
         "http://site.com/start/x.tracker.js",
         {},
         18,
         "The link is unsafe for offline browsing"},

        // Logout and delete links.
        {"logout link",
         kStart,
         {},
         "http://site.com/start/logout.php",
         {},
         16,
         "Logout/delete link is disabled (File Filters-Text-Ignore Logout Link)"},
        {"delete link",
         kStart,
         {},
         "http://site.com/start/item.php?delete=1",
         {},
         16,
         "Logout/delete link is disabled (File Filters-Text-Ignore Logout Link)"},
        {"delete picture is no delete link",
         kStart,
         {},
         "http://site.com/start/delete.gif",
         {},
         0,
         ""},
        {"expires parameter is no logout link",
         kStart,
         {},
         "http://site.com/start/a.html?x=1&expires=5",
         {},
         0,
         ""},
        {"logout links followed when not ignored",
         kStart,
         [](TDClass& P) { P.IgnoreLogout = false; },
         "http://site.com/start/logout.php",
         {},
         0,
         ""},

        // Protocols.
        {"starting protocol skips option lines (mend)",
         "referer=http://ref.org/\r\nhttps://site.com/",
         [](TDClass& P) { P.RProtBx = 1; },
         "https://site.com/a.html",
         {},
         0,
         ""},
        {"starting protocol refuses another scheme",
         "referer=http://ref.org/\r\nhttps://site.com/",
         [](TDClass& P) { P.RProtBx = 1; },
         "http://site.com/a.html",
         {},
         15,
         "Protocol disallowed"},
        {"starting URL without scheme is http (mend)",
         "site.com/",
         [](TDClass& P) {
             P.RProtBx = 1;
             // Lifts the server rule, so that only the protocol can refuse the link. The address
             // "site.com/" has no scheme and counts as http, which makes http the starting
             // protocol.
             P.RSrvsBx = 0;
         },
         "http://site.com/a.html",
         {},
         0,
         ""},
        {"custom protocols: https not ticked",
         kStart,
         [](TDClass& P) {
             // The value 2 makes the bits of RProt count, and the value 1 in RProt ticks http
             // alone. Host and directory of the link are the starting ones, so nothing but the
             // protocol can give the 15.
             P.RProtBx = 2;
             P.RProt = 1;
         },
         "https://site.com/start/a.html",
         {},
         15,
         "Protocol disallowed"},
        {"file link from a remote page (mend)", kStart, AnyServer, "file:///etc/passwd",
         [](TFilterRecord& R) { R.Referer = "http://site.com/start/index.html"; }, 15,
         "Protocol disallowed"},
        {"torrent link from a remote page (mend)", kStart, AnyServer, "bttp://c:/x.torrent",
         [](TFilterRecord& R) { R.Referer = "http://site.com/"; }, 15, "Protocol disallowed"},
        {"file link from a local page",
         "file:///home/u/site/index.html",
         {},
         "file:///home/u/site/page.html",
         [](TFilterRecord& R) { R.Referer = "file:///home/u/site/index.html"; },
         0,
         ""},

        // Location rules.
        {"image only from a starting server, elsewhere",
         kStart,
         [](TDClass& P) { P.FT[ftImages].Location = 1; },
         "http://cdn.org/a.png",
         {},
         3,
         "File Filters | Location"},
        {"image only from a starting server, www variant",
         kStart,
         [](TDClass& P) { P.FT[ftImages].Location = 1; },
         "http://www.site.com/a.png",
         {},
         0,
         ""},
        {"image only from a starting server and directory",
         kStart,
         [](TDClass& P) { P.FT[ftImages].Location = 2; },
         "http://site.com/other/a.png",
         {},
         3,
         "File Filters | Location"},

        // Servers.
        {"other server without other-server levels",
         kStart,
         {},
         "http://other.org/a.html",
         {},
         4,
         "URL Filters | Servers"},
        {"starting domain takes whole labels (mend)",
         kStart,
         [](TDClass& P) { P.RSrvsBx = 3; },
         "http://badsite.com/a.html",
         {},
         4,
         "URL Filters | Servers"},
        {"starting domain admits a sub-domain",
         "http://www.site.com/",
         [](TDClass& P) { P.RSrvsBx = 3; },
         "http://img.site.com/a.html",
         {},
         0,
         ""},
        {"starting domain: a tail of the domain is no host of it (mend)",
         "http://www.site.com/",
         [](TDClass& P) { P.RSrvsBx = 3; },
         "http://te.com/a.html",
         {},
         4,
         "URL Filters | Servers"},
        {"start host without a dot admits no other host (mend)",
         "http://intranet/",
         [](TDClass& P) { P.RSrvsBx = 3; },
         "http://other.org/a.html",
         {},
         4,
         "URL Filters | Servers"},
        {"leaving the starting servers with other-server levels", kStart,
         [](TDClass& P) { P.OtherSrvLev = 2; }, "http://other.org/a.html",
         [](TFilterRecord& R) { R.Lev = 5; }, 0, "",
         [](const TFilterRecord& R) {
             // The record came in with level 5. On leaving the starting servers that value is
             // replaced by one less than OtherSrvLev, 2 - 1 = 1, and NewLev records that the
             // exchange has taken place.
             EXPECT_EQ(R.Lev, 1);
             EXPECT_TRUE(R.NewLev);
         }},
        {"a link below one that left keeps its level", kStart,
         [](TDClass& P) { P.OtherSrvLev = 2; }, "http://other.org/b.html",
         [](TFilterRecord& R) {
             // NewLev says that an earlier link already got its foreign level, so the 0 must
             // survive. If each foreign link were given a fresh 1, a chain of them would never run
             // out of levels.
             R.Lev = 0;
             R.NewLev = true;
         },
         0, "",
         [](const TFilterRecord& R) {
             EXPECT_EQ(R.Lev, 0);
             EXPECT_TRUE(R.NewLev);
         }},
        {"punycode form of an international start host (mend)",
         "http://b\xC3\xBC"
         "cher.de/",
         {},
         "http://xn--bcher-kva.de/a.html",
         {},
         0,
         ""},
        {"punycode form of an ANSI host ending in a high letter",
         "http://caf\xE9/",
         {},
         "http://xn--caf-dma/a.html",
         {},
         0,
         ""},
        {"included server keyword",
         kStart,
         [](TDClass& P) {
             // The server rule is off, yet the starting host itself is refused with 5, because its
             // name does not contain "mirror". An include list applies to the starting servers as
             // well.
             P.RSrvsBx = 0;
             SetList(P.RSrvsIn, "mirror");
         },
         "http://site.com/a.html",
         {},
         5,
         "URL Filters | Servers | Included server keywords"},
        {"excluded server keyword",
         kStart,
         [](TDClass& P) { SetList(P.RSrvsEx, "site"); },
         "http://site.com/start/a.html",
         {},
         6,
         "URL Filters | Servers | Excluded server keywords"},

        // Directories.
        {"outside the starting directory",
         kStart,
         [](TDClass& P) { P.RPathBx = 1; },
         "http://site.com/other/a.html",
         {},
         7,
         "URL Filters | Directories"},
        {"negated host of a directory entry, other host",
         kStart,
         [](TDClass& P) {
             P.RSrvsBx = 0;
             SetList(P.RPathIn, "http://#www.example.com/forum/");
         },
         "http://other.org/forum/a.html",
         {},
         0,
         ""},
        {"negated host of a directory entry, that host",
         kStart,
         [](TDClass& P) {
             P.RSrvsBx = 0;
             SetList(P.RPathIn, "http://#www.example.com/forum/");
         },
         "http://www.example.com/forum/a.html",
         {},
         8,
         "URL Filters | Directories | Included directory keywords"},
        {"directory entry of a host without path covers the host",
         kStart,
         [](TDClass& P) { SetList(P.RPathIn, "http://site.com"); },
         "http://site.com/deep/er/a.html",
         {},
         0,
         ""},
        {"excluded directory keyword",
         kStart,
         [](TDClass& P) { SetList(P.RPathEx, "/start/"); },
         "http://site.com/start/a.html",
         {},
         9,
         "URL Filters | Directories | Excluded directory keywords"},

        // File names.
        {"file entry /*/print* in any directory",
         kStart,
         [](TDClass& P) { SetList(P.RFileIn, "/*/print*"); },
         "http://site.com/start/print2.html",
         {},
         0,
         ""},
        {"file entry /*/print* needs the name",
         kStart,
         [](TDClass& P) { SetList(P.RFileIn, "/*/print*"); },
         "http://site.com/start/view.html",
         {},
         11,
         "URL Filters | Filenames | Included files keywords"},
        {"file entry /print.htm has no directory part",
         kStart,
         [](TDClass& P) { SetList(P.RFileIn, "/print.htm"); },
         "http://site.com/a/b/print.html",
         {},
         0,
         ""},
        {"link text entry", kStart, [](TDClass& P) { SetList(P.RFileIn, "link:*download*"); },
         "http://site.com/start/f.html", [](TFilterRecord& R) { R.LName = "Download now"; }, 0, ""},
        {"unticked entry is left out",
         kStart,
         [](TDClass& P) { SetList(P.RFileIn, "*.html\r\n*.php\r\n ox"); },
         "http://site.com/start/a.html",
         {},
         11,
         "URL Filters | Filenames | Included files keywords"},
        {"include list of only empty entries refuses everything",
         kStart,
         [](TDClass& P) {
             // A list of blank entries is not an empty list. An empty include list lets everything
             // through, while this one has entries of which none can match, so the link is refused
             // with 11.
             SetList(P.RFileIn, "\r\n\r\n");
             P.RFileIn.Add("");
         },
         "http://site.com/start/a.html",
         {},
         11,
         "URL Filters | Filenames | Included files keywords"},
        {"excluded file keyword with POST data", kStart,
         [](TDClass& P) { SetList(P.RFileEx, "*session=*"); }, "http://site.com/start/a.php",
         [](TFilterRecord& R) { R.PostData = "Session=1"; }, 12,
         "URL Filters | Filenames | Excluded files keywords"},
        {"starting file name keeps its query",
         "http://h.org/a.php?x=1",
         [](TDClass& P) { P.RFileBx = 1; },
         "http://h.org/a.php",
         {},
         10,
         "URL Filters | Filenames"},

        // Credentials.
        {"credentials to the starting root",
         kStart,
         [](TDClass& P) { P.User = "u"; },
         "http://site.com/start/a.html",
         {},
         0,
         "",
         [](const TFilterRecord& R) { EXPECT_FALSE(R.NoLoginServer); }},
        {"no credentials to another server",
         kStart,
         [](TDClass& P) {
             P.User = "u";
             P.RSrvsBx = 0;
         },
         "http://site.com.evil.org/a.html",
         {},
         0,
         "",
         [](const TFilterRecord& R) { EXPECT_TRUE(R.NoLoginServer); }},
        {"no credentials without a root (mend)",
         kStart,
         [](TDClass& P) {
             // The link has the right host but no slash behind it, so its root is empty. Nothing
             // can be compared with the starting roots, and the login is held back.
             P.User = "u";
             P.RSrvsBx = 0;
         },
         "http://site.com",
         {},
         0,
         "",
         [](const TFilterRecord& R) { EXPECT_TRUE(R.NoLoginServer); }},
    };
}

TEST_F(UrlFilter, DecisionTable) {
    TUrlExclusions Ex;
    // Published once for all rows. Just two links of the table fit, banner.js by its beginning and
    // x.tracker.js by its ending. A new row must avoid both, or it gets 18 for a reason it does
    // not name.
    Ex.Prefixes.push_back("http://site.com/start/banner");
    Ex.Endings.push_back(".tracker.js");
    PublishUrlExclusions(Ex);
    for (const Row& R : Rows()) {
        SCOPED_TRACE(R.name);
        // A new project for each row, since the lists are compiled on first use and kept in the
        // project. A shared one would carry the keywords of one row into the next.
        TDClass P;
        P.SetDefaults();
        P.URL = R.urlText;
        if (R.setup) R.setup(P);
        // No row expects -1, so a call that failed to set the code would show up as a mismatch
        // instead of passing for a followed link.
        std::int32_t Code = -1;
        std::string Text;
        TFilterRecord Rec;
        Rec.URL = R.link;
        if (R.record) {
            R.record(Rec);
            const bool Follow = CheckUrlFilters(P, Rec);
            Code = Follow ? 0 : std::int32_t(Rec.RejectCode);
            // Tested apart from the code: a refusal that left RejectCode at None would give 0
            // below and look like a followed link.
            EXPECT_EQ(Follow, R.code == 0);
            Text = std::string(RejectReasonText(TRejectReason(Code)));
        } else if (R.check) {
            const bool Follow = CheckUrlFilters(P, Rec);
            Code = Follow ? 0 : std::int32_t(Rec.RejectCode);
            Text = std::string(RejectReasonText(TRejectReason(Code)));
        } else {
            TestUrl(P, R.link, Code, Text);
        }
        EXPECT_EQ(Code, R.code);
        EXPECT_EQ(Text, R.text);
        if (R.check) R.check(Rec);
    }
}

// ---- Lists --------------------------------------------------------------------------------------

TEST_F(UrlFilter, StartListsAndDomains) {
    TDClass P;
    P.SetDefaults();
    P.User = "u";
    // Only the two address lines may leave a trace in the lists. The cookie line and the commented
    // address must not, and the archived address counts under the host of the archive, not as
    // old.org.
    P.URL =
        "http://www.site.com/a/b.html\r\ncookie=x\r\n# http://comment.org/\r\n"
        "https://web.archive.org/web/20200101000000/http://old.org/dir/\r\n";
    P.RSrvsBx = 1;
    // Held to the end of the test, since the lists are built into the project and then read
    // through a plain reference. It is the same lock under which the other tests change the
    // settings.
    CriticalSectionGuard G(EngineLocks().ProjectSettingsLock);
    BuildStartLists(P);
    const TStartLists& L = *P.StartLists;
    EXPECT_EQ(L.Hosts.Text(),
              "site.com\r\nweb.archive.org\r\nwww.site.com\r\nwww.web.archive.org\r\n");
    EXPECT_EQ(L.Hosts.ObjectInt(0), 1);  // variant
    EXPECT_EQ(L.Roots.Text(), "http://www.site.com/\r\nhttps://web.archive.org/\r\n");
    EXPECT_TRUE(DirUnderStartDirs(L, "/a/sub/"));
    // The archived address counts by its host alone: the time stamp 2021 and the directory /x/
    // both differ from the starting URL, but old.org is the same. The single slash after "http:"
    // is what remains once doubled slashes in a path have been collapsed.
    EXPECT_TRUE(DirUnderStartDirs(L, "/web/2021/http:/old.org/x/"));  // archived host
    EXPECT_FALSE(DirUnderStartDirs(L, "/b/"));
    EXPECT_TRUE(HostInStartDomains(L, "site.com"));
    EXPECT_TRUE(HostInStartDomains(L, "cdn.site.com:8080"));
    EXPECT_FALSE(HostInStartDomains(L, "notsite.com"));
    TStartLists Empty;
    EXPECT_FALSE(HostInStartDomains(Empty, "site.com"));
    TStartLists Numeric;
    Numeric.Hosts.Add("192.168.1.10");
    EXPECT_TRUE(HostInStartDomains(Numeric, "192.168.1.10"));
    EXPECT_FALSE(HostInStartDomains(Numeric, "10.168.1.10"));
}

TEST_F(UrlFilter, CompiledListsExpandMacrosOnceUntilFreed) {
    TDClass P;
    P.SetDefaults();
    P.RSrvsBx = 0;
    P.URL = kStart;
    // The macro stands for three entries, page1.html to page3.html. That is why page2 is followed
    // and page4 is refused with 11.
    SetList(P.RFileIn, "page{:1..3}.html");
    std::int32_t Code = -1;
    std::string Text;
    TestUrl(P, "http://site.com/page2.html", Code, Text);
    EXPECT_EQ(Code, 0);
    TestUrl(P, "http://site.com/page4.html", Code, Text);
    EXPECT_EQ(Code, 11);
    {
        // The text of the list changes under the settings lock, and the block ends before
        // FreeFilterLists is called. The answers for page4 then run 11, 11, 0: refused by the old
        // list, still refused after the new text, and followed once the compiled list is dropped.
        CriticalSectionGuard G(EngineLocks().ProjectSettingsLock);
        SetList(P.RFileIn, "page4.html");
    }
    TestUrl(P, "http://site.com/page4.html", Code, Text);
    EXPECT_EQ(Code, 11);  // the compiled list stays until it is freed
    FreeFilterLists(P);
    TestUrl(P, "http://site.com/page4.html", Code, Text);
    EXPECT_EQ(Code, 0);
}

TEST_F(UrlFilter, MatchUrlFilterEmptyLists) {
    const std::vector<std::string> None;
    // True means that the link passes. The last argument is true for an include list and false for
    // an exclude list, and an empty list holds back nothing in either role.
    EXPECT_TRUE(MatchUrlFilter(None, "x", true));
    EXPECT_TRUE(MatchUrlFilter(None, "x", false));
    const std::vector<std::string> Blank = {""};
    // A blank entry matches nothing. As an include list it therefore passes no link, and as an
    // exclude list it stops none. "*" matches everything, so as an exclude list it stops the link.
    EXPECT_FALSE(MatchUrlFilter(Blank, "x", true));
    EXPECT_TRUE(MatchUrlFilter(Blank, "x", false));
    const std::vector<std::string> Star = {"*"};
    EXPECT_FALSE(MatchUrlFilter(Star, "x", false));
}

// ---- Data files ---------------------------------------------------------------------------------

// Each host of the unsafe lists, with the URL forms around it that must and must not match.
TEST_F(UrlFilter, BuiltInUnsafeUrlsMatchTheirHostsWhole) {
    // The tables are parsed from a text with made-up hosts and handed to the test function, so the
    // cases do not depend on the shipped file or on what is currently published.
    const THostTables T = ParseHostTables(
        "[unsafe]\nbroadcaster-host=b.example\nbroadcaster-static-host=s.example\n"
        "encyclopedia-upload-host=u.example\n");
    // Each host has its own rule. For b.example scheme, host and path are compared exactly, letter
    // case included, and the URL must end in the script name. For s.example case and scheme do not
    // matter, but a query after the name breaks the match. For u.example the fixed beginning is
    // enough, so "?v=1" may follow. The corev15.css ending counts on any host.
    const struct {
        const char* url;
        bool unsafe;
    } cases[] = {
        {"http://b.example/includes/blq/resources/gvl/x/blq_core.js", true},
        {"https://b.example/includes/blq/resources/gvl/x/blq_core.js", false},
        {"http://b.example.other/includes/blq/resources/gvl/x/blq_core.js", false},
        {"http://B.example/includes/blq/resources/gvl/x/blq_core.js", false},
        {"http://b.example/includes/blq/resources/gvl/", false},
        {"http://s.example/a/blq_core.js", true},
        {"HTTPS://S.EXAMPLE/a/BARLESQUE.JS", true},
        {"http://s.example/a/other.js", false},
        {"http://s.examplex/a/blq_core.js", false},
        {"http://s.example", false},
        {"http://u.example/centralnotice/wikipedia/en/centralnotice.js", true},
        {"http://u.example/centralnotice/wikipedia/en/centralnotice.js?v=1", true},
        {"http://u.example/centralnotice/wikipedia/en/", false},
        {"http://other.example/style/corev15.css", true},
        {"http://u.example/x/centralnotice/wikipedia/en/centralnotice.js", false},
        {"http://x.example/centralnotice/wikipedia/en/centralnotice.js", false},
        {"http://s.example/blq_core.js?x", false},
        {"http://b.example/includes/blq/resources/gvl/blq_core.jsx", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsBuiltInUnsafeUrl(c.url, T), c.unsafe) << c.url;
}

TEST_F(UrlFilter, ShippedHostTablesAndExclusionFile) {
    const std::string File = FindDataFile(kHostTablesFile);
    // Ends the test here if the shipped table is not found, so that the failure names the cause
    // and not some empty host list further down.
    ASSERT_FALSE(File.empty());
    const auto T = CurrentHostTables();
    EXPECT_FALSE(T->WebArchiveHost.empty());
    EXPECT_FALSE(T->VideoSharingDomains.empty());
    EXPECT_TRUE(IsKnownVideoLink("http://x/get_video?video_id=1", *T));
    // The link is put together from the first shipped host, so the test survives a change of that
    // host. An empty list makes at() throw, which fails the test instead of reading past the end.
    EXPECT_TRUE(IsKnownVideoLink("https://" + T->VideoPlayerHosts.at(0) + "/video/1", *T));
    EXPECT_FALSE(IsKnownVideoLink("http://site.com/video/1", *T));

    // Blanks around the equals sign are dropped and the host is lower-cased, so " Stream.Example"
    // is stored as "stream.example". The comment line and the line without an equals sign are
    // passed over, and the sections after them are still read.
    const THostTables P = ParseHostTables(
        "[video]\nstream-host = Stream.Example\n;x\n[unsafe]\nbroadcaster-host=b.example\n"
        "encyclopedia-upload-host=u.example\nbogus\n[archive]\nhost=arch.example\n");
    EXPECT_EQ(P.VideoStreamHosts, std::vector<std::string>{"stream.example"});
    EXPECT_TRUE(IsKnownVideoLink("http://stream.example/videoplayback?id=1", P));
    EXPECT_TRUE(IsBuiltInUnsafeUrl("http://b.example/includes/blq/resources/gvl/x/blq_core.js", P));
    EXPECT_FALSE(
        IsBuiltInUnsafeUrl("http://b.example/includes/blq/resources/gvl/x/BLQ_core.js", P));
    EXPECT_TRUE(
        IsBuiltInUnsafeUrl("http://u.example/centralnotice/wikipedia/en/centralnotice.js", P));
    EXPECT_EQ(P.WebArchiveHost, "arch.example");

    // Only lines under the exclude section count, whatever the case of its name. Their form
    // decides the list: a plain http address is a beginning, text between two stars may stand
    // anywhere, and text after a single star is an ending. The "*ab*" and https lines end up in
    // none of the three.
    const TUrlExclusions E = ParseUrlExclusions(
        "[other]\nhttp://no/\n[Exclude]\n  http://ads.example/  \n*tracker*\n*.gif\n*ab*\n"
        "https://secure.example/\n[next]\n*later*\n");
    EXPECT_EQ(E.Prefixes, std::vector<std::string>{"http://ads.example/"});
    EXPECT_EQ(E.Contains, std::vector<std::string>{"tracker"});
    EXPECT_EQ(E.Endings, std::vector<std::string>{".gif"});
    // The same entry without a section heading is not read at all. A file that lacks the heading
    // thus excludes nothing.
    EXPECT_TRUE(ParseUrlExclusions("*tracker*\n").Empty());
    EXPECT_TRUE(IsExcludedUrl("http://x/mytracker/a", E));
    EXPECT_TRUE(IsExcludedUrl("http://x/a.gif", E));
    EXPECT_FALSE(IsExcludedUrl("http://x/a.GIF", E));
}

TEST_F(UrlFilter, ExclusionFileFromTheDataFolder) {
    twtest::TempDir Dir;
    const std::string Saved = GetDataDir();
    // The folder is stored in the program's internal spelling and has to end in a backslash, which
    // the temporary path does not bring along.
    SetDataDir(ToInternalSpelling(Dir.path()) + "\\");
    twtest::WriteFileBytes(Dir.path() / "urlfilter.ini", "[exclude]\r\n*counter*\r\n");
    // The result is the number of entries read. Loading also publishes them, which the next line
    // checks by asking the current set and not a parsed copy.
    EXPECT_EQ(LoadUrlExclusionFile(), 1);
    EXPECT_TRUE(IsExcludedUrl("http://a/counter.js", *CurrentUrlExclusions()));
    // The checks above do not end the test when they fail, so this line is still reached and later
    // tests do not look for their files in a deleted folder.
    SetDataDir(Saved);
}

// The record comes back with the project's own group (never a copy of it), and a group the
// caller chose is read as the project's; settings changed during a run count from the next
// FreeFilterLists, as the lists do.
TEST_F(UrlFilter, GroupsAreTheProjectsAndSettingsCountFromTheNextFree) {
    TDClass P;
    P.SetDefaults();
    P.RSrvsBx = 0;
    P.URL = kStart;
    TFilterRecord Rec;
    Rec.URL = "http://site.com/photo.jpg";
    EXPECT_TRUE(CheckUrlFilters(P, Rec));
    // Addresses are compared, not contents. The record points into P.FT, so it is valid only as
    // long as the project lives, and a caller can tell the group by its position in that array.
    EXPECT_EQ(Rec.ContentGroup, &P.FT[ftImages]);
    TFilterRecord Fixed;
    Fixed.URL = "http://site.com/clip.bin";
    // By its extension clip.bin is no video. GroupFixed keeps the decision from working out a
    // group of its own, so the caller's choice must come back unchanged and its switches must
    // apply.
    Fixed.ContentGroup = &P.FT[ftVideo];
    Fixed.GroupFixed = true;
    EXPECT_TRUE(CheckUrlFilters(P, Fixed));
    EXPECT_EQ(Fixed.ContentGroup, &P.FT[ftVideo]);
    {
        // Both groups are switched off under the lock, but decisions read a snapshot taken
        // earlier. The photo is therefore still followed, and the change shows only after
        // FreeFilterLists.
        CriticalSectionGuard G(EngineLocks().ProjectSettingsLock);
        P.FT[ftImages].Skip = true;
        P.FT[ftVideo].Skip = true;
    }
    // A new record, because the earlier decision has written its group and its code into the old
    // one.
    Rec = TFilterRecord{};
    Rec.URL = "http://site.com/photo.jpg";
    EXPECT_TRUE(CheckUrlFilters(P, Rec));  // the snapshot of this run still holds
    FreeFilterLists(P);
    Rec = TFilterRecord{};
    Rec.URL = "http://site.com/photo.jpg";
    EXPECT_FALSE(CheckUrlFilters(P, Rec));
    EXPECT_EQ(Rec.RejectCode, TRejectReason::FileFilters);
    EXPECT_EQ(Rec.ContentGroup, &P.FT[ftImages]);
    // This record is used again on purpose: GroupFixed and the chosen group must still hold, and
    // only the old answer is cleared. It is now refused because Video is off, while the group
    // pointer stays the same.
    Fixed.RejectCode = TRejectReason::None;
    EXPECT_FALSE(CheckUrlFilters(P, Fixed));
    EXPECT_EQ(Fixed.ContentGroup, &P.FT[ftVideo]);
}

// Records decided one after another on one thread, many of them for the same URL, answer as a
// thread that decides each of them first; so do records after the default document changed.
TEST_F(UrlFilter, DecisionsMadeAgainAnswerAsFirstOnes) {
    TDClass P;
    P.SetDefaults();
    P.URL = kStart;
    P.OtherSrvLev = 3;
    P.IgnoreLogout = true;
    // With Text and Other switched off, the type of a link decides its answer. A remembered type
    // that no longer fits the record would change the result and be noticed.
    P.FT[ftText].Skip = true;
    P.FT[ftOther].Skip = true;
    // The second project makes the login flag matter, and the third one refuses by link text. The
    // same URLs run through all of them, so an answer kept for a URL without regard to its project
    // would come out wrong.
    TDClass WithUser;
    WithUser.SetDefaults();
    WithUser.URL = kStart;
    WithUser.User = "u";
    TDClass WithKeywords;
    WithKeywords.SetDefaults();
    WithKeywords.URL = kStart;
    WithKeywords.RSrvsBx = 0;
    SetList(WithKeywords.RFileEx, "link:*logout*");
    struct Row {
        // Rows share the three projects, so their compiled lists live on from one row to the next,
        // as they would in a run. Inside this test the name Row hides the struct of the decision
        // table.
        TDClass* project;
        const char* url;
        std::function<void(TDClass&, TFilterRecord&)> make;
        const char* extra;
        const char* defaultDoc;
    };
    const auto Plain = [](TDClass&, TFilterRecord&) {};
    const char* Foreign = "http://other.org/a.html";
    const char* Own = "http://site.com/start/a.html";
    const char* NoExt = "http://site.com/start/file.xyz";
    const char* Folder = "http://site.com/start/";
    const char* Form = "http://site.com/start/form.php";
    // The order matters. Neighbouring rows often share the URL and differ in one input: level,
    // extra text, image tag, NotHTML, referer, POST data, link text, default document or project.
    // An answer remembered by URL alone would then be repeated where it no longer holds.
    const Row Rows[] = {
        {&P, Foreign, Plain, "", "index.htm"},  // the foreign servers' levels given
        {&P, Foreign, [](TDClass&, TFilterRecord& R) { R.NewLev = true; R.Lev = 7; }, "", "index.htm"},
        {&P, Foreign, [](TDClass&, TFilterRecord& R) { R.Lev = 9; }, "", "index.htm"},
        {&P, Foreign, [](TDClass&, TFilterRecord& R) { R.Lev = 5; }, "", "index.htm"},
        {&P, Own, Plain, "", "index.htm"},
        {&P, Own, Plain, ".jpg", "index.htm"},
        {&P, Own, [](TDClass&, TFilterRecord& R) { R.FromImgTag = true; }, "", "index.htm"},
        {&P, NoExt, Plain, "", "index.htm"},
        {&P, NoExt, [](TDClass&, TFilterRecord& R) { R.NotHTML = true; }, "", "index.htm"},
        {&P, NoExt, [](TDClass&, TFilterRecord& R) { R.NotHTML = true; R.StartingURL = true; }, "",
         "index.htm"},
        {&P, "file:///c:/docs/a.html", Plain, "", "index.htm"},
        {&P, "file:///c:/docs/a.html",
         [](TDClass&, TFilterRecord& R) { R.Referer = "file:///c:/x.htm"; }, "", "index.htm"},
        {&P, Form, Plain, "", "index.htm"},
        {&P, Form, [](TDClass&, TFilterRecord& R) { R.PostData = "action=logout"; }, "", "index.htm"},
        {&P, Own, Plain, "", "index.htm"},
        {&P, Own, [](TDClass&, TFilterRecord& R) { R.RejectCode = TRejectReason::ContentFilter; }, "",
         "index.htm"},
        {&P, Own,
         [](TDClass& Q, TFilterRecord& R) {
             // The same URL has just been decided with its own group. Here the caller fixes Video,
             // so neither the remembered group nor the answer based on it may be used.
             R.GroupFixed = true;
             R.ContentGroup = &Q.FT[ftVideo];
         },
         "", "index.htm"},
        {&P, Folder, Plain, "", "index.htm"},
        {&P, Folder, Plain, "", "default.jpg"},
        {&WithUser, Foreign, Plain, "", "index.htm"},
        {&WithUser, Own, Plain, "", "index.htm"},
        {&WithUser, Foreign, Plain, "", "index.htm"},
        {&WithKeywords, Own, Plain, "", "index.htm"},
        {&WithKeywords, Own, [](TDClass&, TFilterRecord& R) { R.LName = "Logout now"; }, "",
         "index.htm"},
    };
    // Taken as a value, because Decide changes DefaultDoc for the whole process. The copy is
    // published again at the end of the test.
    const ProgramOptions Saved = *CurrentOptions();
    const auto Decide = [](const Row& W) {
        // A folder URL gets its type from the default document: with "default.jpg" the same
        // address is an image and no longer a page. The option therefore has to be set before the
        // decision, for each row anew.
        UpdateOptions([&](ProgramOptions& O) { O.DefaultDoc = W.defaultDoc; });
        TFilterRecord Rec;
        Rec.URL = W.url;
        // Set before the row's own function runs, so a row can replace it. One of the two file
        // rows does so: the same local link is asked for once from a remote page and once from a
        // local one.
        Rec.Referer = "http://site.com/start/";
        W.make(*W.project, Rec);
        const bool Follow = CheckUrlFilters(*W.project, Rec, W.extra);
        // Stays -1 if the record ends up with no group of this project. The position is printed
        // instead of the pointer, so that two answers can be compared as text.
        int Group = -1;
        for (int G = 0; G < kFTGroupCount; ++G)
            if (Rec.ContentGroup == &W.project->FT[static_cast<std::size_t>(G)]) Group = G;
        // The parts are followed, reason, group, level, new level and no login, in that order. A
        // page refused by the server rule begins with "0.4.".
        return std::to_string(Follow) + "." + std::to_string(int(Rec.RejectCode)) + "." +
               std::to_string(Group) + "." + std::to_string(Rec.Lev) + "." +
               std::to_string(Rec.NewLev) + "." + std::to_string(Rec.NoLoginServer);
    };
    // The second round begins right after the last row of the first, so each row is also decided
    // on a thread that has already seen all the others.
    for (int Round = 0; Round < 2; ++Round)
        for (std::size_t I = 0; I < std::size(Rows); ++I) {
            std::string First;
            // A new thread starts with fresh thread-local storage, so nothing remembered there can
            // shape its answer. It is joined at once: the two decisions run one after the other,
            // and this is no test of concurrency.
            std::thread([&] { First = Decide(Rows[I]); }).join();
            // Runs on the test's own thread, which has decided all the earlier rows. Any
            // difference from First means that something kept from them has leaked into this
            // answer.
            const std::string Again = Decide(Rows[I]);
            EXPECT_EQ(Again, First) << "row " << I << " round " << Round << ": " << Rows[I].url;
        }
    PublishOptions(Saved);
}

// ---- Threads ------------------------------------------------------------------------------------

TEST_F(UrlFilter, ConcurrentDecisionsWhileListsAreReplaced) {
    TDClass P;
    P.SetDefaults();
    P.URL = "http://site.com/{:server}/\r\nhttp://mirror.site.com/";
    P.RSrvsBx = 0;
    SetList(P.RSrvsEx, "blocked");
    SetList(P.RFileEx, "*.exe");
    std::atomic<bool> Stop{false};
    std::atomic<int> Wrong{0};
    std::vector<std::thread> Workers;
    for (int T = 0; T < 8; ++T) {
        Workers.emplace_back([&, T] {
            int N = 0;
            // Each worker makes at least 200 rounds, even if the main thread has finished
            // replacing the lists before the worker gets going.
            while (!Stop.load() || N < 200) {
                TFilterRecord Rec;
                // Thread 3 asks for p300000, p300001 and so on. The numbers keep the threads on
                // different URLs and each URL new, so the full decision runs and not a repeated
                // one.
                Rec.URL = "http://site.com/p" + std::to_string(T * 100000 + N) + ".html";
                if (!CheckUrlFilters(P, Rec)) ++Wrong;
                TFilterRecord Bad;
                Bad.URL = "http://blocked.org/a.html";
                // Both the refusal and its reason count. A decision that saw a half-replaced list
                // could follow the link or refuse it by another rule, and either one adds to
                // Wrong.
                if (CheckUrlFilters(P, Bad) || Bad.RejectCode != TRejectReason::ServersExcluded) ++Wrong;
                std::int32_t Code = 0;
                std::string Text;
                TestUrl(P, "http://site.com/setup.exe", Code, Text);
                if (Code != 12) ++Wrong;
                ++N;
            }
        });
    }
    for (int I = 0; I < 300; ++I) {
        {
            CriticalSectionGuard G(EngineLocks().ProjectSettingsLock);
            // Both versions keep "blocked", and both file lists keep "*.exe", so the expected
            // answers hold whichever version a worker sees. The entries that come and go match
            // none of the workers' URLs; a new one must not match them either.
            SetList(P.RSrvsEx, I % 2 ? "blocked\r\nother" : "blocked");
            SetList(P.RFileEx, I % 2 ? "*.exe\r\n*.zip" : "*.exe");
            P.SkipURLs.Clear();
            // Every third pass leaves the disabled list empty, so the workers also meet the change
            // between a list with an entry and one without.
            if (I % 3) P.SkipURLs.Add("http://elsewhere.org/");
        }
        // Called after the settings lock is released. Until then the workers go on with the lists
        // already compiled; their next decision builds new ones from the changed texts.
        FreeFilterLists(P);
        TUrlExclusions Ex;
        if (I % 2) Ex.Contains.push_back("never-used");
        PublishUrlExclusions(Ex);
    }
    Stop = true;
    // The workers hold references to P, Stop and Wrong, so all of them must have ended before
    // these go out of scope.
    for (auto& W : Workers) W.join();
    EXPECT_EQ(Wrong.load(), 0);
}

}  // namespace

// ---- Many URLs under many settings ---------------------------------------------------------------

// Every URL of a varied list, as several kinds of record, under a range of project settings:
// each answer (followed, reason, group, levels, credentials) must stay what the table holds.
// TW_UPDATE_GOLDEN=1 writes the table anew.
TEST_F(UrlFilter, ManyUrlsUnderManySettingsAnswerAsTheirTable) {
    TUrlExclusions Ex;
    Ex.Prefixes.push_back("http://site.com/start/banner");
    Ex.Contains.push_back("/ads/");
    Ex.Endings.push_back(".tracker.js");
    PublishUrlExclusions(Ex);

    using Setup = std::function<void(TDClass&)>;
    // The name becomes the first column of the table. Renaming, adding or moving a setting
    // therefore changes the stored file, even if no decision changes. An empty function leaves the
    // defaults as they are.
    const std::vector<std::pair<const char*, Setup>> Settings = {
        {"defaults", {}},
        {"other-off", [](TDClass& P) { P.FT[ftOther].Skip = true; }},
        {"text-off", [](TDClass& P) { P.FT[ftText].Skip = true; }},
        {"images-off-other-servers",
         [](TDClass& P) {
             P.FT[ftImages].Skip = true;
             P.OtherSrvLev = 2;
         }},
        {"any-server", [](TDClass& P) { P.RSrvsBx = 0; }},
        {"start-domains", [](TDClass& P) { P.RSrvsBx = 3; }},
        {"start-dirs-and-names",
         [](TDClass& P) {
             P.RPathBx = 1;
             P.RFileBx = 1;
         }},
        {"start-protocol", [](TDClass& P) { P.RProtBx = 1; }},
        {"protocol-bits",
         [](TDClass& P) {
             P.RProtBx = 2;
             P.RProt = 1 | 8 | 128;
         }},
        {"keywords",
         [](TDClass& P) {
             P.RSrvsBx = 0;
             // The lists mix plain masks with negated ones, entries bound to a host and entries
             // for the link text. They are all in force together, so the table also pins which
             // list answers first when several of them refuse.
             SetList(P.RSrvsIn, "*site*\r\n*.org\r\n#*evil*\r\n x x");
             SetList(P.RSrvsEx, "ads.*\r\n*:8080");
             SetList(P.RPathIn, "/start/*\r\nhttp://*.org/docs/*\r\nhttps://#www.*/*\r\n/a/*");
             SetList(P.RPathEx, "*/private/*\r\nhttp://site.com/#start/*");
             SetList(P.RFileIn,
                     "*.html\r\n*.htm*\r\nlink:*next*\r\n/start/*.php\r\n"
                     "http://*.org/docs/*.pdf\r\nhttp://site.com/*/#*.gif\r\n*?q=*\r\n*.jpg");
             SetList(P.RFileEx, "*session=*\r\nlink:*logout*\r\n/*/private*\r\n*.exe");
         }},
        {"credentials-logout-kept",
         [](TDClass& P) {
             P.User = "u";
             P.IgnoreLogout = false;
         }},
        {"disabled-urls",
         [](TDClass& P) {
             P.SkipURLs.Add("http://site.com/start/skip/");
             P.SkipURLs.Add("http://site.com/start/page*");
             P.SkipURLs.Add("http://site.com/start/a.html");
             P.SkipURLs.Add("tracker");
             P.SkipURLs2.Add("*.zip");
         }},
        {"locations",
         [](TDClass& P) {
             // As the decision table shows, 1 asks for a starting server and 2 for a starting
             // directory as well. The groups get different values so that one URL list covers
             // several rules.
             P.FT[ftText].Location = 1;
             P.FT[ftImages].Location = 2;
             P.FT[ftDocs].Location = 4;
             P.FT[ftOther].Location = 2;
         }},
        {"group-lists",
         [](TDClass& P) {
             // Deliberately untidy: htm appears twice, there is a blank line, one entry has a
             // leading blank, and "." stands for names without an extension. The marks are counted
             // by position, so each of these can shift which tick belongs to which entry.
             P.FT[ftText].Exts = "htm\r\nhtml\r\nphp\r\nhtm\r\n\r\n asp\r\n.\r\n xoxx";
             // A blank and a control character inside the entries, and no mark line. The URL list
             // has file.ht m and file.gz\x01tar to meet them. The escape ends before the t because
             // t is no hexadecimal digit.
             P.FT[ftArchive].Exts = "zip\r\nht m\r\ngz\x01tar\r\n\r\n";
             P.FT[ftDocs].Exts = "pdf\nPDF\ndoc\n xo";
             P.FT[ftUDef].Exts = "css\r\njs\r\nhtml\r\n o";
         }},
        {"other-servers-keep-dirs",
         [](TDClass& P) {
             P.RPathBx = 1;
             P.OtherSrvLev = 1;
             P.OtherSrvDir = true;
         }},
    };
    // The list mixes ordinary links with cut-off, relative and empty ones, since a decision has to
    // give some answer for all of them. Their order is the order of the table's lines within each
    // setting, so an inserted URL calls for a newly written table.
    const char* Urls[] = {
        "http://site.com/start/a.html",
        "http://SITE.com/Start/A.HTML",
        "http://site.com/start/",
        "http://site.com",
        "http://site.com:80/start/b.htm",
        "http://user:pw@site.com/start/c.php?id=7&x=1",
        "http://site.com/start//deep\\\\dir/d.php?q=a//b\\\\c#frag",
        "http://site.com/start/#top",
        "http://site.com/start/page2.html",
        "http://site.com/start/skip/",
        "http://site.com/start/skip/x.html",
        "http://site.com/start/banner/x.gif",
        "http://site.com/start/img/logo.gif",
        "http://site.com/start/img/logo.JPG",
        "http://site.com/start/img/photo.jpeg?size=2",
        "http://site.com/other/a.html",
        "http://site.com/private/a.html",
        "http://site.com/start/private/a.html",
        "http://site.com/start/file.zip",
        "http://site.com/start/file.tar.gz",
        "http://site.com/start/file.ht m",
        "http://site.com/start/file.gz\x01tar",
        "http://site.com/start/readme",
        "http://site.com/start/name.",
        "http://site.com/start/doc.pdf",
        "http://site.com/start/doc.PDF",
        "http://site.com/start/style.css",
        "http://site.com/start/code.js",
        "http://site.com/start/setup.exe",
        "http://site.com/start/logout.php",
        "http://site.com/start/logout.gif",
        "http://site.com/start/delete.png",
        "http://site.com/start/delete_me.html",
        "http://site.com/start/a.php?expires=1",
        "http://site.com/start/a.php?session_expire=1",
        "http://site.com/start/a.php?q=1&bye",
        "http://site.com/start/a.html?session=9",
        "http://site.com/start/x.tracker.js",
        "http://site.com/ads/x.html",
        "http://www.site.com/start/a.html",
        "http://sub.site.com/start/a.html",
        "http://site.com.evil.org/a.html",
        "https://site.com/start/a.html",
        "https://site.com:443/start/",
        "https://www.other.org:8443/docs/guide.pdf",
        "https://www.other.org:8443/docs/sub/",
        "https://other.org/docs/a.html",
        "http://ads.example.net/banner.gif",
        "http://example.net:8080/x.html",
        "ftp://site.com/pub/file.zip",
        "ftp://site.com:21/pub/",
        "mms://media.site.com/stream.asf",
        "rtsp://media.site.com:554/clip.rm",
        "file:///c:/docs/a.html",
        "bttp://tracker.site.com/x.torrent",
        "http://r1---sn.googlevideo.com/videoplayback?id=1",
        "http://www.youtube.com/embed/abc",
        "https://www.youtube-nocookie.com/v/abc",
        "https://player.vimeo.com/video/123",
        "https://fast.wistia.net/embed/iframe/xyz",
        "http://video.google.com/videodownload?docid=1",
        "http://host/get_video?video_id=1",
        "http://www.bbc.co.uk/includes/blq/resources/gvl/r1/blq_core.js",
        "https://static.bbci.co.uk/frameworks/barlesque.js",
        "http://site.com/_layouts/corev15.css",
        "http://127.0.0.1/addlink?a=1",
        "http://[::1]:8080/a.html",
        "http://192.168.0.1/a.html",
        "http:/site.com/a.html",
        "site.com/start/a.html",
        "/start/a.html",
        "",
        "http://",
        "http://site.com/start/a.html?x=y#z",
        "http://site.com/start/A.Php?Logout=1",
        "http://site.com/start/%20space/a b.html",
        "javascript:void(0)",
        "mailto:me@site.com",
        "http://site.com/start/a.php?next=http://other.org/docs/a.pdf",
    };
    struct Variant {
        const char* name;
        // Gets the project as well as the record, because a fixed group must point into the
        // project of the current setting, and that one is created only inside the loop.
        std::function<void(TDClass&, TFilterRecord&)> make;
        const char* extra;
    };
    // A group that belongs to no project. It is static so that the lambda below can take its
    // address without a capture.
    static TFTRec Foreign;
    Foreign.Exts = "html\r\nphp\r\n ox";
    const Variant Variants[] = {
        {"plain", {}, ""},
        {"img", [](TDClass&, TFilterRecord& R) { R.FromImgTag = true; }, ""},
        {"udef",
         [](TDClass& P, TFilterRecord& R) {
             R.GroupFixed = true;
             R.ContentGroup = &P.FT[ftUDef];
         },
         ""},
        {"images-not-html",
         [](TDClass& P, TFilterRecord& R) {
             R.GroupFixed = true;
             R.ContentGroup = &P.FT[ftImages];
             R.NotHTML = true;
         },
         ""},
        {"post",
         [](TDClass&, TFilterRecord& R) {
             R.NotHTML = true;
             // Upper and lower case are mixed on purpose. Under the keywords setting "Session=1"
             // has to meet *session=*, and "Next PAGE" has to meet link:*next*.
             R.PostData = "User=Me&Session=1";
             R.LName = "Next PAGE";
         },
         ""},
        {"start", [](TDClass&, TFilterRecord& R) { R.StartingURL = true; }, ""},
        {"new-level-extra",
         [](TDClass&, TFilterRecord& R) {
             R.NewLev = true;
             R.Lev = 3;
         },
         "?X=1&Expires=2"},
        {"local-referer", [](TDClass&, TFilterRecord& R) { R.Referer = "file:///c:/x.htm"; }, ""},
        {"foreign-group",
         [](TDClass&, TFilterRecord& R) {
             R.GroupFixed = true;
             R.ContentGroup = &Foreign;
         },
         ""},
    };
    const auto Printable = [](std::string_view S) {
        std::string Out;
        for (char C : S) {
            // A tab or line break inside a URL would tear the table apart, so control characters
            // are written as two hex digits: the byte 1 becomes \x01. The backslash becomes \x5c,
            // which keeps the escapes unambiguous. Without the cast, bytes from 128 up could count
            // as negative and be escaped too.
            if (static_cast<unsigned char>(C) < ' ' || C == '\\') {
                static const char* Hex = "0123456789abcdef";
                Out += "\\x";
                Out += Hex[(C >> 4) & 15];
                Out += Hex[C & 15];
            } else {
                Out += C;
            }
        }
        return Out;
    };

    std::string Got;
    for (const auto& [Name, Make] : Settings) {
        // One project serves all URLs and variants of a setting, so from the second decision on
        // its compiled lists are used again, as in a real run.
        TDClass P;
        P.SetDefaults();
        P.URL = "http://Site.com/start/index.html\r\nhttps://www.other.org:8443/docs/\r\n"
                "ftp://site.com/pub/";
        if (Make) Make(P);
        for (const char* Url : Urls) {
            Got += Name;
            Got += '\t';
            Got += Printable(Url);
            for (const Variant& V : Variants) {
                // A fresh record for each variant, because the decision writes group, level and
                // flags back into it.
                TFilterRecord Rec;
                Rec.URL = Url;
                if (V.make) V.make(P, Rec);
                std::string Answer;
                // An exception becomes the answer "E" and thus part of the table. The remaining
                // cells are still filled in, and a URL that begins or stops throwing shows up as a
                // changed line.
                try {
                    const bool Follow = CheckUrlFilters(P, Rec, V.extra);
                    int Group = -1;
                    for (int G = 0; G < kFTGroupCount; ++G)
                        if (Rec.ContentGroup == &P.FT[static_cast<std::size_t>(G)]) Group = G;
                    // Gives the foreign group a number of its own. Otherwise it would print as -1
                    // and look like a record without any group.
                    if (Rec.ContentGroup == &Foreign) Group = 9;
                    Answer = std::to_string(Follow) + "." + std::to_string(int(Rec.RejectCode)) + "." +
                             std::to_string(Group) + "." + std::to_string(Rec.Lev) + "." +
                             std::to_string(Rec.NewLev) + "." + std::to_string(Rec.NoLoginServer);
                } catch (const std::exception&) {
                    Answer = "E";
                }
                Got += '\t';
                Got += Answer;
            }
            Got += '\n';
        }
    }
    const auto File = twtest::Fixture("urls/filter_decisions.tsv");
    // The table is written before it is read back, so a run with the variable set compares the
    // result with itself. The difference in the stored file is what has to be looked at.
    if (std::getenv("TW_UPDATE_GOLDEN")) twtest::WriteFileBytes(File, Got);
    // Compared line by line, so that a change names its setting and URL.
    const auto Lines = [](const std::string& Text) {
        std::vector<std::string> Out;
        std::size_t From = 0;
        while (From < Text.size()) {
            // At the last line without a break find returns npos, and min turns that into the end
            // of the text. For "a\nb" the parts are 0 to 1 and 2 to 3; From then becomes 4 and the
            // loop ends.
            const std::size_t End = std::min(Text.find('\n', From), Text.size());
            Out.push_back(Text.substr(From, End - From));
            From = End + 1;
        }
        return Out;
    };
    const std::vector<std::string> G = Lines(Got), W = Lines(twtest::ReadFileBytes(File));
    // Stops the test on different line counts, since the loop below reads both lists with the same
    // index.
    ASSERT_EQ(G.size(), W.size());
    int Reported = 0;
    // At most 20 differences are printed. One changed rule can touch hundreds of lines, and the
    // first few already name the settings and URLs concerned.
    for (std::size_t I = 0; I < G.size() && Reported < 20; ++I)
        if (G[I] != W[I]) {
            ADD_FAILURE() << "got:  " << G[I] << "\nwant: " << W[I];
            ++Reported;
        }
}

// The video test tries each pattern where a "/" of the link could stand for the pattern's first
// one: it must find each pattern wherever a plain search finds it.
TEST_F(UrlFilter, VideoLinksAreFoundWhereverAPlainSearchFindsThem) {
    THostTables T;
    T.VideoStreamHosts = {"googlevideo.com", "a.b"};
    T.VideoSharingDomains = {"youtube.com", "tube.com"};
    T.VideoEmbedHosts = {"fast.wistia.net"};
    T.VideoPlayerHosts = {"player.vimeo.com"};
    // Has to follow the host lists, because the patterns that are searched for are built from
    // them. The loops at the end read those patterns back from VideoContains and VideoPrefixes.
    T.Prepare();
    THostTables Slashless = T;
    Slashless.VideoContains.push_back("videoid=");  // no "/" in it: searched as a whole
    THostTables EndsWithSlash;
    EndsWithSlash.VideoSharingDomains = {"tube.com"};
    EndsWithSlash.Prepare();
    EndsWithSlash.VideoContains = {"tube.com/", "/v/"};  // a pattern whose first "/" ends it
    // The offset of the first "/" in each pattern set above, in the same order: "tube.com/" has it
    // at 8 and "/v/" at 0. Since the patterns are replaced by hand after Prepare, these offsets
    // must be replaced along with them.
    EndsWithSlash.VideoSlashAt = {8, 0};
    EndsWithSlash.VideoAfterSlash.fill(true);
    // Includes near misses and awkward places: a pattern cut short by one letter, doubled slashes,
    // a pattern at the very start or end of the link, and hosts like mytube.com that merely end in
    // a listed domain, which a plain search does find.
    const char* Urls[] = {
        "http://r1.googlevideo.com/videoplayback?id=1", "googlevideo.com/videoplayback?",
        "http://googlevideo.com/videoplayback", "http://x/a.b/videoplayback?",
        "http://x/a.bb/videoplayback?", "http://www.youtube.com/embed/x", "//youtube.com/v/",
        "http://youtube.com//v/", "http://mytube.com/v/x", "http://tube.com/e/v/",
        "https://fast.wistia.net/embed/iframe/", "http://fast.wistia.net/embed/iframe/",
        "x/get_video?video_id=", "/get_video?video_id", "https://player.vimeo.com/video/1",
        "http://site/?videoid=3", "http://site/", "", "/", "//", "videoid=",
        "http://h/a/youtube.com/embed/", "http://h/youtube.com/embe", "http://tube.com",
        "http://tube.com/", "http://tube.co/", "x/v",
    };
    for (const THostTables* Tables : {&T, &Slashless, &EndsWithSlash})
        for (const char* U : Urls) {
            // The yardstick is the simple way: some pattern occurs anywhere in the link, or the
            // link starts with one of the prefixes. It reads the same tables as the function under
            // test, so both always work on the same patterns.
            bool Plain = false;
            for (const std::string& P : Tables->VideoContains)
                Plain = Plain || std::string_view(U).find(P) != std::string_view::npos;
            for (const std::string& P : Tables->VideoPrefixes)
                Plain = Plain || std::string_view(U).starts_with(P);
            EXPECT_EQ(IsKnownVideoLink(U, *Tables), Plain) << U;
        }
}
