// The server over real sockets: statuses, ranges, conditional requests, the two hosts, the
// commands' proof, own pages and script pages, the not-found page and the on-demand download.
// One server serves the whole suite.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "foundation/datetime.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/map_strings.h"
#include "foundation/web_util.h"
#include "platform/thread.h"
#include "server/web_highlight.h"
#include "server/web_map.h"
#include "server/web_security.h"
#include "server/web_server.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "web_test_client.h"
#include "web_test_store.h"

namespace tw::web {
namespace {

namespace fs = std::filesystem;
using test::Exchange;
using test::Request;
using test::THttpReply;
using test::TStore;

// A real server runs on a free port and is asked over sockets, so each reply has passed through
// reading, host check and dispatch. SetUpTestSuite builds the files, a folder tree over them and
// the hooks, then starts the server that the tests share. Get speaks to the address host, where
// stored files live, and GetPage to localhost, where the own pages live; the same path is answered
// differently on each. Links to download arrive in the AddLink hook and gather in Links, which
// SetUp empties before each test.
class WebServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Store = new TStore;
        // The data folder (project maps, the data folder's own templates) lies in the store's
        // temporary folder.
        KeptDataDir = GetDataDir();
        // The old data folder is kept above, as SetDataDir changes a global that TearDownTestSuite
        // must put back.
        fs::create_directories(Store->Temp.path() / "data");
        SetDataDir(test::InternalDir(Store->Temp.path() / "data"));
        // A 10,000-byte file for the ranges; a stub, a page without extension, listing chaff.
        std::string Big;
        // The byte at position N is '0' + N % 10, so what a range must begin with can be worked
        // out from its start.
        for (int I = 0; I < 10000; ++I) Big += char('0' + I % 10);
        TStore::Write(Store->Docs / "host" / "big.bin", Big);
        TStore::Write(Store->Docs / "host" / "noext", "<HTML><body>sniffed</body></HTML>");
        TStore::Write(Store->Docs / "host" / "moved.html",
                      "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=http://example.com/new.html\">"
                      "</HEAD></HTML>");
        // This file and the next must lie on the disk, so that the listing test can show that they
        // are left out.
        TStore::Write(Store->Docs / "host" / "Descr.QB3", "");
        TStore::Write(Store->Docs / "host" / "a b.html.primary", "original");
        RootFolders().clear();
        auto F = std::make_unique<TDContainer>();
        F->Caption = "My Docs";
        F->Dir = test::InternalDir(Store->Docs);
        auto P = std::make_unique<TDClass>();
        // The angle brackets let the page tests see whether captions are encoded.
        P->Caption = "Docs <project>";
        // This is the number 7 in addresses such as /project.htm?7 and /7/host/find.
        P->IID = TStore::kProjectIID;
        P->URL = "http://host/a b.html";
        F->AddChild(std::move(P));
        RootFolders().push_back(std::move(F));
        // A second root folder over the same files, with a password. The start page counts it in
        // "holds 2 folders".
        auto L = std::make_unique<TDContainer>();
        L->Caption = "Locked";
        L->Dir = test::InternalDir(Store->Docs);
        L->HTTPPasswordProtect = true;
        L->HTTPUsername = "user";
        L->HTTPPassword = "pw";
        RootFolders().push_back(std::move(L));
        TWebServerHooks H;
        // The lock is needed because tests read and empty Links while the server may be handing
        // over a link. The test's own action runs before Done is set: a request that waits for
        // Done looks for the file right after it. Done can be empty when nobody waits.
        H.AddLink = [](const std::string& Text, std::shared_ptr<Event> Done) {
            std::lock_guard<std::mutex> Lock(LinksMutex);
            Links.push_back(Text);
            if (OnAddLink) OnAddLink(Text);
            if (Done) Done->Set();
        };
        // Looked up anew on each call, so the hook keeps no pointer into a tree that may be
        // cleared.
        H.SelectedProject = [] { return FindProjectById(TStore::kProjectIID); };
        // The hooks go in before the start, so that even the first request finds them.
        SetServerHooks(H);
        // Port 0 lets the system choose a free port. The real one is known only after the start,
        // so the host names are put together below it.
        ASSERT_TRUE(StartWebServer(0));
        Port = WebServerPort();
        Pages = "localhost:" + std::to_string(Port);
        StoreHost = "127.0.0.1:" + std::to_string(Port);
    }

    static void TearDownTestSuite() {
        // The server stops first, because its threads use the hooks, the tree and the files that
        // are taken away next.
        StopWebServer();
        SetServerHooks({});
        RootFolders().clear();
        SetDataDir(KeptDataDir);
        delete Store;
        Store = nullptr;
    }

    void SetUp() override {
        std::lock_guard<std::mutex> Lock(LinksMutex);
        Links.clear();
        OnAddLink = nullptr;
        // With saving on, a missing page waits for a download. Off is the starting point, so that
        // a test of missing pages gets its 404 without waiting.
        SetAutoSave(false);
    }

    static THttpReply Get(const std::string& Target, const std::string& Lines = {}) {
        return Request(Port, "GET", Target, StoreHost, Lines);
    }
    static THttpReply GetPage(const std::string& Target, const std::string& Lines = {}) {
        return Request(Port, "GET", Target, Pages, Lines);
    }
    // Returns a copy made under the lock and leaves Links as it is, so counts add up within a
    // test; only SetUp empties the list.
    static std::vector<std::string> TakeLinks() {
        std::lock_guard<std::mutex> Lock(LinksMutex);
        return Links;
    }

    static inline TStore* Store = nullptr;
    static inline std::string KeptDataDir;
    // Not fixed for the whole suite: the test that stops the server starts it again and sets the
    // port and both host names anew.
    static inline int Port = 0;
    static inline std::string Pages, StoreHost;
    static inline std::mutex LinksMutex;
    static inline std::vector<std::string> Links;
    static inline std::function<void(const std::string&)> OnAddLink;
};

TEST_F(WebServer, ServesAStoredPage) {
    const THttpReply R = Get("/My%20Docs/host/a%20b.html");
    EXPECT_EQ(R.Status, 200);
    EXPECT_EQ(R.Get("content-type"), "text/html");
    EXPECT_EQ(R.Body, "<html><body>spaced</body></html>");
    EXPECT_EQ(R.Get("content-length"), std::to_string(R.Body.size()));
    EXPECT_EQ(R.Get("connection"), "close");
    EXPECT_TRUE(R.Has("last-modified"));
    // Without this header a browser keeps scripts of other sites from reading the stored page.
    EXPECT_FALSE(R.Has("access-control-allow-origin"));
}

TEST_F(WebServer, HeadIsAnsweredAsGetWithoutBody) {
    const THttpReply R = Request(Port, "HEAD", "/My%20Docs/host/big.bin", StoreHost);
    EXPECT_EQ(R.Status, 200);
    // The length is the one a GET would send, although no body follows.
    EXPECT_EQ(R.Get("content-length"), "10000");
    EXPECT_EQ(R.Body, "");
}

TEST_F(WebServer, OtherMethodsGetTheBareError) {
    // The raw bytes are compared as a whole, which also shows that no further header and no body
    // is sent.
    EXPECT_EQ(test::ExchangeRaw(Port, "PUT /x HTTP/1.1\r\nHost: " + StoreHost + "\r\n\r\n"),
              "HTTP/1.0 500 Error\r\nServer: Quelby 11.8 (Win32)\r\n\r\n");
}

TEST_F(WebServer, ByteRanges) {
    struct Case {
        const char* Range;
        int Status;
        // 0 and -1 stand for no bytes: -1 - 0 + 1 gives a count of 0.
        std::int64_t First, Last;  // the bytes sent
    };
    // bytes=-500 asks for the last 500, so it starts at 10000 - 500 = 9500. An end past the file
    // is cut to 9999, and of several ranges only the first is sent. A start at or after 10000, or
    // a suffix of 0, gets 416. A range turned round or in another unit is ignored, and the whole
    // file goes out with 200.
    const Case Cases[] = {
        {"bytes=0-99", 206, 0, 99},       {"bytes=-500", 206, 9500, 9999},
        {"bytes=500-", 206, 500, 9999},   {"bytes=9990-20000", 206, 9990, 9999},
        {"bytes=-20000", 206, 0, 9999},   {"bytes=0-0,5-9", 206, 0, 0},
        {"bytes=20000-", 416, 0, -1},     {"bytes=10000-", 416, 0, -1},
        {"bytes=-0", 416, 0, -1},         {"bytes=500-100", 200, 0, 9999},
        {"items=0-5", 200, 0, 9999},
    };
    for (const Case& C : Cases) {
        const THttpReply R = Get("/My%20Docs/host/big.bin", std::string("Range: ") + C.Range + "\r\n");
        EXPECT_EQ(R.Status, C.Status) << C.Range;
        const std::int64_t Count = C.Last - C.First + 1;
        EXPECT_EQ(std::int64_t(R.Body.size()), Count) << C.Range;
        if (C.Status == 206) {
            EXPECT_EQ(R.Get("content-range"), "bytes " + std::to_string(C.First) + "-" +
                                                   std::to_string(C.Last) + "/10000")
                << C.Range;
            EXPECT_EQ(R.Body[0], char('0' + C.First % 10)) << C.Range;
        }
        // A refused range still tells the size, with a star in place of the positions, so the
        // client can ask again within it.
        if (C.Status == 416) EXPECT_EQ(R.Get("content-range"), "bytes */10000") << C.Range;
    }
}

TEST_F(WebServer, ConditionalRequests) {
    const THttpReply First = Get("/My%20Docs/host/big.bin");
    const std::string Modified = First.Get("last-modified");
    ASSERT_FALSE(Modified.empty());
    // Times count in days, so this is tomorrow. The zone is added by hand, as the formatted date
    // does not hold it.
    const std::string Later = FormatHttpDate(NowUtc() + 1) + "GMT";
    const std::string Earlier = "Sun, 06 Nov 1994 08:49:37 GMT";
    // The client's copy is current when its date is equal to or later than the file's, so both
    // this date and tomorrow's give 304.
    EXPECT_EQ(Get("/My%20Docs/host/big.bin", "If-Modified-Since: " + Modified + "\r\n").Status, 304);
    EXPECT_EQ(Get("/My%20Docs/host/big.bin", "If-Modified-Since: " + Later + "\r\n").Status, 304);
    EXPECT_EQ(Get("/My%20Docs/host/big.bin", "If-Modified-Since: " + Earlier + "\r\n").Status, 200);
    // A range of a file that is still the one the client has; otherwise the whole new file.
    EXPECT_EQ(Get("/My%20Docs/host/big.bin", "Range: bytes=0-9\r\nIf-Range: " + Modified + "\r\n").Status, 206);
    // A piece of the new file joined to the client's old part would give a broken file, so the
    // range is dropped and all 10,000 bytes are sent.
    const THttpReply Changed = Get("/My%20Docs/host/big.bin", "Range: bytes=0-9\r\nIf-Range: " + Earlier + "\r\n");
    EXPECT_EQ(Changed.Status, 200);
    EXPECT_EQ(Changed.Body.size(), 10000u);
    // An entity tag cannot be compared with the file's date, so it counts as no match.
    EXPECT_EQ(Get("/My%20Docs/host/big.bin", "Range: bytes=0-9\r\nIf-Range: \"etag\"\r\n").Status, 200);
}

TEST_F(WebServer, FoldersAreListedOrCompleted) {
    const THttpReply Bare = Get("/My%20Docs/host");
    // Without the slash at the end, a browser would resolve the listing's relative links one
    // folder too high.
    EXPECT_EQ(Bare.Status, 302);
    EXPECT_EQ(Bare.Get("location"), "/My%20Docs/host/");
    const THttpReply List = Get("/My%20Docs/host/");
    EXPECT_EQ(List.Status, 200);
    EXPECT_NE(List.Body.find("a%20b.html"), std::string::npos);
    EXPECT_NE(List.Body.find("/Folder.gif"), std::string::npos);
    EXPECT_EQ(List.Body.find("Descr.QB3"), std::string::npos);
    EXPECT_EQ(List.Body.find(".primary"), std::string::npos);
    EXPECT_EQ(List.Body.find("link.html"), std::string::npos);  // links are never listed
    // A folder's default document that does not exist: the listing.
    EXPECT_EQ(Get("/My%20Docs/host/empty%20dir/default.htm").Status, 200);
}

TEST_F(WebServer, SpecialStoredFiles) {
    // A stored page that holds nothing but a refresh is answered with a real redirect to its
    // address.
    const THttpReply Stub = Get("/My%20Docs/host/moved.html");
    EXPECT_EQ(Stub.Status, 302);
    EXPECT_EQ(Stub.Get("location"), "http://example.com/new.html");
    // There is no extension to go by, so the type comes from the content, here the <HTML> at the
    // start.
    const THttpReply Sniffed = Get("/My%20Docs/host/noext");
    EXPECT_EQ(Sniffed.Get("content-type"), "text/html");
}

TEST_F(WebServer, HighlightsSearchedWords) {
    const THttpReply R = Get("/My%20Docs/host/a%20b.html?highlight=SPACED");
    // The word is found in any case, but the page keeps its own spelling between the tags.
    EXPECT_EQ(R.Body, "<html><body>" + std::string(kHighlightTags[0]) + "spaced</B></body></html>");
}

TEST_F(WebServer, TheTwoHosts) {
    // Own pages live on localhost, stored files on the address: each host sends the other kind on.
    EXPECT_EQ(GetPage("/My%20Docs/host/a%20b.html").Get("location"),
              StoreOrigin(Port) + "/My%20Docs/host/a%20b.html");
    EXPECT_EQ(Get("/projects.htm").Get("location"), PagesOrigin(Port) + "/projects.htm");
    EXPECT_EQ(GetPage("/projects.htm").Status, 200);
    // Built-in pictures on both.
    EXPECT_EQ(Get("/folder.gif").Get("content-type"), "image/gif");
    EXPECT_EQ(GetPage("/Folder.gif").Status, 200);
    // Any other name is refused (DNS rebinding), and so is a port that is not ours.
    for (const std::string& Host : {std::string("evil.example"), "evil.example:" + std::to_string(Port),
                                   std::string("localhost:1"), std::string("localhost.")}) {
        // The path is one that succeeds under the right host, so the refusal can come only from
        // the name.
        const THttpReply R = Request(Port, "GET", "/My%20Docs/host/a%20b.html", Host);
        EXPECT_EQ(R.Status, 403) << Host;
        EXPECT_EQ(R.Body.find("spaced"), std::string::npos) << Host;
    }
    // Only the Host text is the IPv6 address; it is accepted as another spelling of the own
    // machine.
    EXPECT_EQ(Request(Port, "GET", "/My%20Docs/host/a%20b.html", "[::1]:" + std::to_string(Port)).Status, 200);
}

TEST_F(WebServer, CommandsNeedTheTokenFromTheOwnPages) {
    // Starts with the page on, so that a command that ran in spite of its refusal would show as
    // off.
    SetShowWelcomePage(true);
    const std::string Token = "token=" + RunToken();
    const std::string Own = "Origin: " + PagesOrigin(Port) + "\r\n";
    struct Case {
        const char* Name;
        std::string Method, Host, Lines, Body;
        int Status;
    };
    // Each row asks for the same command. The GET gets 200 because it only shows a page with a
    // button, and the post to the store host gets 302 because it is sent on instead of being run.
    const Case Refused[] = {
        {"get shows a button", "GET", Pages, "", "", 200},
        {"post without token", "POST", Pages, Own, "", 403},
        {"wrong token", "POST", Pages, Own, "token=" + std::string(32, '0'), 403},
        {"other origin", "POST", Pages, "Origin: " + StoreOrigin(Port) + "\r\n", Token, 403},
        {"null origin", "POST", Pages, "Origin: null\r\n", Token, 403},
        {"cross-site fetch", "POST", Pages, "Sec-Fetch-Site: cross-site\r\n", Token, 403},
        {"from the store host", "POST", StoreHost, Own, Token, 302},
    };
    for (const Case& C : Refused) {
        const THttpReply R = Request(Port, C.Method, "/nostartpage", C.Host, C.Lines, C.Body);
        EXPECT_EQ(R.Status, C.Status) << C.Name;
        // The status alone proves little: the switch itself must still be as it was.
        EXPECT_TRUE(ShowWelcomePage()) << C.Name;
    }
    // The confirm page posts back with the token.
    const THttpReply Confirm = GetPage("/nostartpage");
    EXPECT_NE(Confirm.Body.find(RunToken()), std::string::npos);
    // Kept out of frames, so that another site cannot lay this page under its own and draw a click
    // on the button.
    EXPECT_EQ(Confirm.Get("x-frame-options"), "DENY");
    EXPECT_EQ(Request(Port, "POST", "/nostartpage", Pages, Own, Token).Status, 200);
    EXPECT_FALSE(ShowWelcomePage());
    // Programs that are no browsers send no Origin, and the token alone is proof enough for them.
    EXPECT_EQ(Request(Port, "POST", "/startpage", Pages, "", Token).Status, 200);  // curl: no Origin
    EXPECT_TRUE(ShowWelcomePage());
}

TEST_F(WebServer, AddLinkGoesToTheOwnerOnlyWhenConfirmed) {
    // The address to load travels in Base64, so its own slashes and colon cannot disturb the
    // query.
    const std::string Target = "/addlink?" + Base64Encode("http://example.com/x.html");
    // A GET only asks for confirmation; no link may go out yet.
    EXPECT_EQ(GetPage(Target).Status, 200);
    EXPECT_EQ(Request(Port, "POST", Target, Pages, "Origin: " + StoreOrigin(Port) + "\r\n",
                      "token=" + RunToken()).Status,
              403);
    // A link is handed over apart from the reply, so an immediate look could find the list empty
    // too early. This gives a wrong one time to arrive.
    twtest::PumpFor(20);
    EXPECT_TRUE(TakeLinks().empty());
    const THttpReply R = Request(Port, "POST", Target, Pages, "", "token=" + RunToken());
    EXPECT_NE(R.Body.find("The missing link is being loaded"), std::string::npos);
    // The reply may come before the hook has run, so the test waits for the link instead of
    // reading once.
    ASSERT_TRUE(twtest::PumpUntil([] { return !TakeLinks().empty(); }));
    EXPECT_EQ(TakeLinks(), std::vector<std::string>{"http://example.com/x.html"});
}

TEST_F(WebServer, NotFoundPage) {
    // The name holds an encoded script tag. The page shows the address it could not find, so the
    // tag must not come back as markup.
    const THttpReply R = Get("/My%20Docs/host/missing%3Cscript%3Ealert(1).html");
    EXPECT_EQ(R.Status, 404);
    EXPECT_NE(R.Body.find("Document not found"), std::string::npos);
    EXPECT_EQ(R.Body.find("<script"), std::string::npos);
    // The button leads to localhost, since commands sent to the address host are not run there.
    EXPECT_NE(R.Body.find(PagesOrigin(Port) + "/addlink?"), std::string::npos);
    // A search address of a project: sent to the project's search page.
    const THttpReply Search = Get("/7/host/find?q=offline");
    EXPECT_EQ(Search.Status, 302);
    EXPECT_EQ(Search.Get("location"), PagesOrigin(Port) + "/templates/search.htm?id=7&search=offline");
}

TEST_F(WebServer, MissingPageIsDownloadedOnDemand) {
    SetAutoSave(true);
    const fs::path Target = Store->Docs / "host" / "later.html";
    // Plays the downloader: the file is written inside the hook, before Done is set, so the
    // waiting request finds it. Target is copied into the lambda, which may run on another thread.
    OnAddLink = [Target](const std::string&) { TStore::Write(Target, "<html>fetched</html>"); };
    const THttpReply R = Get("/My%20Docs/host/later.html", "Referer: " + StoreOrigin(Port) + "/My%20Docs/host/a%20b.html\r\n");
    EXPECT_EQ(R.Status, 200);
    EXPECT_EQ(R.Body, "<html>fetched</html>");
    ASSERT_EQ(TakeLinks().size(), 1u);
    // The Referer sent was the local address of the stored page. The site must see the page's
    // original address instead, so it is turned back through the project.
    EXPECT_EQ(TakeLinks()[0], "http://host/later.html\r\nReferer=http://host/a b.html");
    // Removed so that later tests find the folder as SetUpTestSuite left it.
    fs::remove(Target);
    // Never for a request from another site, nor for the favicon.
    OnAddLink = nullptr;
    // Another name is asked for here, as later.html could be answered from what was already
    // loaded.
    EXPECT_EQ(Get("/My%20Docs/host/later2.html", "Sec-Fetch-Site: cross-site\r\n").Status, 404);
    EXPECT_EQ(Get("/favicon.ico").Status, 404);
    // Still the one link from above: neither of the last two requests reached the hook.
    EXPECT_EQ(TakeLinks().size(), 1u);
}

TEST_F(WebServer, OwnPages) {
    const THttpReply Projects = GetPage("/projects.htm?0");
    EXPECT_NE(Projects.Body.find("My Docs"), std::string::npos);
    EXPECT_NE(Projects.Body.find("Docs &lt;project&gt;"), std::string::npos);
    const THttpReply Project = GetPage("/project.htm?7");
    EXPECT_NE(Project.Body.find("Browse the Project offline"), std::string::npos);
    const THttpReply Csv = GetPage("/report.csv");
    EXPECT_EQ(Csv.Get("content-type"), "text/csv");
    // The match must lie at position 0, so the file starts with the heading row and nothing comes
    // before it.
    EXPECT_EQ(Csv.Body.rfind("Folder,Project,Status,Starting URL,Size,Files,Elapsed time,Speed,Scheduled\r\n", 0), 0u);
    EXPECT_NE(GetPage("/tutorials.htm").Body.find("tutorials.htm?0"), std::string::npos);
    // Without a query there is no map to show, and the page is empty instead of an error.
    EXPECT_EQ(GetPage("/mappage.htm").Body, "");
    // This page shows the request's own headers, so a value that looks like a tag has to come back
    // encoded.
    const THttpReply Browser = GetPage("/browser", "X-Probe: <b>\r\n");
    EXPECT_NE(Browser.Body.find("X-Probe: &lt;b&gt;"), std::string::npos);
}

TEST_F(WebServer, ScriptPages) {
    EXPECT_EQ(GetPage("/").Get("location"), "/templates/start/");
    const THttpReply Start = GetPage("/templates/start/");
    EXPECT_EQ(Start.Status, 200);
    EXPECT_NE(Start.Body.find("holds 2 folders"), std::string::npos);
    // Forms on this page post commands, so the token of the run must be in it.
    EXPECT_NE(Start.Body.find(RunToken()), std::string::npos);
    // The searched text is shown again in the page and must come back encoded, never as a live
    // tag.
    const THttpReply Search = GetPage("/templates/search.htm?id=7&search=%3Cscript%3E");
    EXPECT_NE(Search.Body.find("&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(Search.Body.find("<script>"), std::string::npos);
    EXPECT_EQ(GetPage("/templates/style.css").Get("content-type"), "text/css");
    EXPECT_EQ(GetPage("/templates/nothing.htm").Status, 404);
    // The path leads out of the templates folder. It is tried both plain and with encoded dots,
    // because a check made before decoding would let the second form through.
    EXPECT_EQ(GetPage("/templates/../web/tips.txt").Status, 404);
    EXPECT_EQ(GetPage("/templates/%2e%2e/web/tips.txt").Status, 404);
}

TEST_F(WebServer, PostBodyInPieces) {
    const std::string Body = "token=" + RunToken() + "&id=7&search=pieces";
    const std::string Raw = "POST /templates/search.htm HTTP/1.1\r\nHost: " + Pages +
                            "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
    // The cuts fall inside the request line, three bytes into the body and four bytes before its
    // end, so the server has to go on reading until the announced length is there.
    const THttpReply R = Exchange(Port, Raw, {10, Raw.size() - Body.size() + 3, Raw.size() - 4});
    EXPECT_EQ(R.Status, 200);
    // Both values come from the posted body, as the address has no query.
    EXPECT_NE(R.Body.find("No saved page of project 7 holds <b>pieces</b>"), std::string::npos);
}

TEST_F(WebServer, SearchPageListsTheProjectsPagesWithTheWordsToHighlight) {
    TDClass& P = *FindProjectById(TStore::kProjectIID);
    fs::create_directories(twtest::TestHome() / "data");
    // The destructor deletes the map also when an ASSERT leaves the test early, so no later test
    // sees this file.
    struct Remove {
        std::string File;
        ~Remove() { DeleteFile(File); }
    } Cleanup{P.UrlMapFileName()};
    {
        TMapStrings Map;
        ASSERT_TRUE(Map.Open(P.UrlMapFileName()));
        // A line of the map is the stored file's path, a tab and the type.
        Map.Add(test::Internal(Store->Docs / "host" / "a b.html") + "\ttext/html");
        // Closed before the request, so that the line is on the disk when the server reads the
        // map.
        Map.CloseFile();
    }
    const THttpReply R = GetPage("/templates/search.htm?id=7&search=spaced");
    // The link goes to the address host, where the stored file lives, and takes the word along for
    // highlighting.
    EXPECT_NE(R.Body.find("<a href=\"" + StoreOrigin(Port) + "/My Docs/host/a b.html?highlight=spaced\">"),
              std::string::npos)
        << R.Body;
    // An unknown number gives a sentence in the page and not an empty result list.
    EXPECT_NE(GetPage("/templates/search.htm?id=99&search=x").Body.find("no project with the number 99"),
              std::string::npos);
}

TEST_F(WebServer, IncludesStayInTheTemplatesFolder) {
    // Templates of the data folder come before the shipped ones.
    const fs::path Folder = Store->Temp.path() / "data" / "Templates7";
    // These templates come before the shipped ones, so if they stayed, the other template tests
    // would get them. The destructor removes them on each way out.
    struct Remove {
        fs::path P;
        ~Remove() { fs::remove_all(P); }
    } Cleanup{Folder};
    TStore::Write(Folder / "default.htm", "index");
    // Include paths start at the templates folder, not at the including page: this page lies in
    // sub and still has to write sub/part.inc.
    TStore::Write(Folder / "sub" / "page.htm",
                  "[<!--#include file=\"../../outside.txt\"-->][<!--#include file=\"sub/part.inc\"-->]"
                  "[<!--#include file=\"sub/self.inc\"-->]");
    TStore::Write(Folder / "sub" / "part.inc", "part");
    TStore::Write(Folder / "sub" / "self.inc", "s<!--#include file=\"sub/self.inc\"-->");
    // Two steps up from the templates folder is the store's temporary folder, so the first include
    // does lead to an existing file. If it did not, the test would pass without proving anything.
    TStore::Write(Folder.parent_path().parent_path() / "outside.txt", "OUTSIDE");
    const THttpReply R = GetPage("/templates/sub/page.htm");
    EXPECT_EQ(R.Status, 200);
    EXPECT_EQ(R.Body.find("OUTSIDE"), std::string::npos);
    // The refused include leaves nothing between its brackets, the second gives its text, and the
    // third begins after them.
    EXPECT_EQ(R.Body.rfind("[][part][", 0), 0u) << R.Body;
    EXPECT_LT(R.Body.size(), 200u);  // the file that includes itself stops
}

TEST_F(WebServer, PeersThatAreNoBrowsers) {
    std::string Torrent = "\x13" "BitTorrent protocol";
    Torrent += std::string(68, '\0');
    // The peer gets no bytes at all; an HTTP error would mean nothing to it.
    EXPECT_EQ(test::ExchangeRaw(Port, Torrent), "");
    // 20,000 bytes of cookie go over the bound on heads, while 12 KB must still be read whole and
    // answered in the usual way.
    EXPECT_EQ(Exchange(Port, "GET / HTTP/1.1\r\nCookie: " + std::string(20000, 'c') + "\r\n\r\n").Status, 431);
    EXPECT_EQ(Exchange(Port, "GET /My%20Docs/host/a%20b.html HTTP/1.1\r\nHost: " + StoreHost +
                                 "\r\nCookie: " + std::string(12 * 1024, 'c') + "\r\n\r\n")
                  .Status,
              200);
    EXPECT_EQ(test::ExchangeRaw(Port, "GET / HTTP/1.1\r\nHost: x", {}, true), "");  // a head never ended
}

TEST_F(WebServer, ConcurrentClients) {
    std::atomic<int> Good{0};
    std::vector<std::thread> Clients;
    std::atomic<int> Finished{0};
    for (int I = 0; I < 16; ++I) {
        Clients.emplace_back([&] {
            for (int J = 0; J < 10; ++J) {
                // Each round opens a connection of its own, as the server closes after every
                // reply.
                const std::string Raw = "GET /My%20Docs/host/big.bin HTTP/1.1\r\nHost: " + StoreHost + "\r\n\r\n";
                const int S = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in A{};
                A.sin_family = AF_INET;
                A.sin_port = htons(std::uint16_t(Port));
                A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                std::string Answer;
                if (::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0) {
                    ::send(S, Raw.data(), Raw.size(), MSG_NOSIGNAL);
                    char Buf[16384];
                    // The reply ends when the server closes, so reading goes on until nothing more
                    // comes. An error ends the loop as well.
                    for (ssize_t N; (N = ::recv(S, Buf, sizeof Buf, 0)) > 0;) Answer.append(Buf, std::size_t(N));
                }
                ::close(S);
                // Only a reply with all 10,000 bytes counts; one cut short by the load is missing
                // from the total.
                if (test::ParseReply(Answer).Body.size() == 10000) ++Good;
            }
            // Counted whether the requests went well or not, so that failures cannot hold up the
            // wait below.
            ++Finished;
        });
    }
    // This thread keeps handling events while the clients run, and joins them only afterwards. A
    // join right away would block it.
    twtest::PumpUntil([&] { return Finished.load() == 16; }, 60000);
    for (auto& T : Clients) T.join();
    // 16 clients with 10 requests each.
    EXPECT_EQ(Good.load(), 160);
}

}  // namespace
}  // namespace tw::web

namespace tw::web {
namespace {

// A live site for the relay: answers /chunked in chunks, echoes a POST's body and type, and
// counts the requests it got.
class TOrigin {
public:
    TOrigin() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        // The port stays 0, so bind picks a free one, and getsockname below reads back which it
        // was.
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&A), sizeof A);
        socklen_t Len = sizeof A;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&A), &Len);
        Port = ntohs(A.sin_port);
        ::listen(listen_, 16);
        // Started last, when the socket already listens and Port is known, as Serve uses the
        // socket at once.
        thread_ = std::thread([this] { Serve(); });
    }
    // The shutdown wakes the thread out of accept, whose error ends Serve. The socket is closed
    // only after the join, so its number cannot be given to another socket while the thread still
    // uses it.
    ~TOrigin() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    int Port = 0;
    std::atomic<int> Requests{0};

private:
    // One connection at a time and one request on each. The request is read to the end of its body
    // before the reply, so that an echo is complete.
    void Serve() {
        for (;;) {
            const int C = ::accept(listen_, nullptr, nullptr);
            if (C < 0) return;
            ++Requests;
            std::string In;
            char Buf[4096];
            for (;;) {
                const std::size_t End = In.find("\r\n\r\n");
                if (End != std::string::npos) {
                    const std::size_t L = In.find("Content-Length: ");
                    // 16 is the length of "Content-Length: ", so the number begins right after it.
                    // Without that header no body is expected.
                    const std::size_t Need = L == std::string::npos ? 0 : std::size_t(std::atoi(In.c_str() + L + 16));
                    if (In.size() >= End + 4 + Need) break;
                }
                const ssize_t N = ::recv(C, Buf, sizeof Buf, 0);
                // The peer closed or failed: what has come so far is answered.
                if (N <= 0) break;
                In.append(Buf, std::size_t(N));
            }
            std::string Out;
            if (In.rfind("GET /chunked", 0) == 0) {
                // Chunks of 5 and 6 bytes make up "hello world". The keep-alive is there so that
                // the test can see the relay put its own close in its place.
                Out = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: keep-alive\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
            } else if (In.rfind("POST /echo", 0) == 0) {
                const std::string Body = In.substr(In.find("\r\n\r\n") + 4);
                const std::size_t T = In.find("Content-Type: ");
                // 14 is the length of "Content-Type: "; the value runs from there to the end of
                // its line.
                const std::string Type = In.substr(T + 14, In.find("\r\n", T) - T - 14);
                const std::string Reply = Type + "|" + Body;
                Out = "HTTP/1.1 201 Created\r\nContent-Length: " + std::to_string(Reply.size()) + "\r\n\r\n" + Reply;
            } else {
                Out = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            }
            ::send(C, Out.data(), Out.size(), MSG_NOSIGNAL);
            ::close(C);
        }
    }
    int listen_ = -1;
    std::thread thread_;
};

TEST_F(WebServer, RelaysWhatTheStoreDoesNotHold) {
    TOrigin Origin;
    const std::string Site = "http://127.0.0.1:" + std::to_string(Origin.Port);
    TDClass& P = *FindProjectById(TStore::kProjectIID);
    // The project is shared by the whole suite, so its address is kept and put back at the end.
    const std::string Kept = P.URL;
    // The project now starts at the live site, which lets its filter accept addresses of that
    // server.
    P.URL = Site + "/";
    P.RSrvsBx = 1;  // the starting server only, as new projects have it
    // The filter's lists were made for the old address. They are freed so that the new one takes
    // effect, and once more after the old one is back.
    FreeFilterLists(P);
    // The target is a full address, as a browser sends it to a proxy.
    const THttpReply Chunked = Request(Port, "GET", Site + "/chunked", "127.0.0.1:" + std::to_string(Origin.Port));
    EXPECT_EQ(Chunked.Status, 200);
    EXPECT_EQ(Chunked.Body, "hello world");
    // The relay hands on the body with the chunks already joined, so the header that announces
    // chunks must go.
    EXPECT_FALSE(Chunked.Has("transfer-encoding"));
    EXPECT_EQ(Chunked.Get("connection"), "close");
    const THttpReply Post = Request(Port, "POST", Site + "/echo", "x", "", "a=1&b=2");
    EXPECT_EQ(Post.Status, 201);
    // The echo shows that both the body and its type reached the site.
    EXPECT_EQ(Post.Body, "application/x-www-form-urlencoded|a=1&b=2");
    // What the store holds comes from the disk; what no project accepts is not fetched.
    const int Before = Origin.Requests.load();
    EXPECT_EQ(Request(Port, "GET", "http://127.0.0.1:9/index.html", "127.0.0.1:9").Body,
              "<html><body>root page</body></html>");
    EXPECT_EQ(Request(Port, "GET", "http://other.invalid/x", "other.invalid").Status, 403);
    // Neither request above may have opened a connection to the site: the first was answered from
    // the disk, the second was refused.
    EXPECT_EQ(Origin.Requests.load(), Before);
    P.URL = Kept;
    P.RSrvsBx = 0;
    FreeFilterLists(P);
}

TEST_F(WebServer, StoppingCutsADownloadWaitShort) {
    SetAutoSave(true);
    OnAddLink = nullptr;
    // A copy, because the hooks are replaced below and have to be put back afterwards.
    TWebServerHooks H = *ServerHooks();
    // An owner that takes the link and never says it is done.
    TWebServerHooks Silent = H;
    // Done is let go without being set, so the request can end only by its own time limit or by
    // the stop.
    Silent.AddLink = [](const std::string&, std::shared_ptr<Event>) {};
    SetServerHooks(Silent);
    std::string Answer;
    std::atomic<bool> Done{false};
    // The exchange blocks until the reply comes, so it needs a thread of its own while this one
    // stops the server.
    std::thread Client([&] {
        Answer = test::ExchangeRaw(Port, "GET /My%20Docs/host/never.html HTTP/1.1\r\nHost: " + StoreHost + "\r\n\r\n");
        Done = true;
    });
    // Gives the request time to reach its wait. If the stop came earlier, the test would pass
    // without having cut anything short.
    twtest::PumpFor(300);
    StopWebServer();
    EXPECT_TRUE(twtest::PumpUntil([&] { return Done.load(); }, 20000));
    // Joined before Answer and Done go out of scope, as the thread writes to both.
    Client.join();
    EXPECT_FALSE(WebServerRunning());
    // The server comes back for the remaining cases.
    SetServerHooks(H);
    ASSERT_TRUE(StartWebServer(0));
    // The system may choose another port this time. With the old number in them, the host names
    // would be refused by the tests that follow.
    Port = WebServerPort();
    Pages = "localhost:" + std::to_string(Port);
    StoreHost = "127.0.0.1:" + std::to_string(Port);
}

}  // namespace
}  // namespace tw::web
