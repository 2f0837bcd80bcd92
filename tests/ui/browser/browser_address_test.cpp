// Typed addresses, searches and the addresses of downloaded files.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ui/browser/browser_address.h"

using namespace tw;

namespace {

using K = TTypedAddress::Kind;

// One row of the table: Text and Ctrl go into ResolveTypedAddress, What and Url are what has to
// come back. Rows with K::None carry an empty Url.
struct TypedCase {
    const char* Text;
    bool Ctrl;
    K What;
    const char* Url;
};

const TypedCase kTypedCases[] = {
    {"example.com", false, K::Address, "http://example.com"},
    {"  example.com/a?b=1  ", false, K::Address, "http://example.com/a?b=1"},
    {"https://example.com/x y", false, K::Address, "https://example.com/x y"},
    {"127.0.0.1:800/templates/", false, K::Address, "http://127.0.0.1:800/templates/"},
    {"localhost", false, K::Address, "http://localhost"},
    {"ftp://files.example.org/", false, K::Address, "ftp://files.example.org/"},
    // Ctrl: the domain is completed; a known ending stays, in any letter case.
    {"example", true, K::Address, "http://www.example.com"},
    {"Example.ORG", true, K::Address, "http://www.Example.ORG"},
    {"site.info", true, K::Address, "http://www.site.info"},
    // A local file path opens as a file, not as a host.
    {"/home/user/Download/site/index.htm", false, K::Address, "file:///home/user/Download/site/index.htm"},
    // Words with blanks, and one word without "." or ":", are searched for.
    {"offline browser", false, K::Search, "https://www.google.com/search?q=offline+browser"},
    {"tarnwell", false, K::Search, "https://www.google.com/search?q=tarnwell"},
    {"c++ & a=b", false, K::Search, "https://www.google.com/search?q=c%2B%2B+%26+a%3Db"},
    {"a.b c", true, K::Search, "https://www.google.com/search?q=a.b+c"},
    {"gr\xC3\xBC\xC3\x9F""e welt", false, K::Search, "https://www.google.com/search?q=gr%C3%BC%C3%9Fe+welt"},
    // A line break ends what was typed (a pasted second line is not part of the address).
    {"example.com\r\njavascript:alert(1)", false, K::Address, "http://example.com"},
    // Nothing to open.
    {"", false, K::None, ""},
    {"   \t ", false, K::None, ""},
    {"http://", false, K::None, ""},
};

TEST(BrowserAddress, TypedTextBecomesAnAddressOrASearch) {
    for (const auto& C : kTypedCases) {
        // All rows share the two checks below, so the trace is what tells which typed text failed.
        SCOPED_TRACE(C.Text);
        const TTypedAddress R = ResolveTypedAddress(C.Text, C.Ctrl);
        EXPECT_EQ(R.What, C.What);
        EXPECT_EQ(R.Url, C.Url);
    }
}

TEST(BrowserAddress, OverlongTextOpensNothing) {
    // The 12 bytes of "example.com/" come on top of a full kMaxTypedAddressBytes, so the text is
    // 12 bytes over the bound. It has to be refused, not shortened to something that opens.
    const std::string Long = "example.com/" + std::string(kMaxTypedAddressBytes, 'a');
    EXPECT_EQ(ResolveTypedAddress(Long, false).What, K::None);
    // Completion may not push a text over the bound either.
    const std::string Edge(kMaxTypedAddressBytes - 2, 'b');
    EXPECT_EQ(ResolveTypedAddress(Edge, true).What, K::None);
}

TEST(BrowserAddress, SearchesNeverCarryARawByteOfTheText) {
    std::string All;
    // Every byte value except 0. The bytes from 0x80 up do not form valid UTF-8 in this order, so
    // escaping has to work byte by byte and cope with broken text.
    for (int Ch = 1; Ch < 256; ++Ch) All += static_cast<char>(Ch);
    const std::string Url = WebSearchUrl(All);
    // The fixed start of the address is cut off, because its ":", "/", "?" and "=" are not in the
    // set allowed for the query.
    const std::string Query = Url.substr(kWebSearchAddress.size());
    // '%' opens an escape and '+' stands for a blank; a plus sign from the text itself arrives as
    // "%2B".
    const std::set<char> Allowed = {'%', '+', '-', '_', '.', '~'};
    // The cast below matters: std::isalnum is undefined for negative values, which a signed char
    // above 0x7F would give.
    for (char Ch : Query)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(Ch)) || Allowed.count(Ch)) << int(Ch);
    EXPECT_TRUE(Url.starts_with("https://"));
}

TEST(BrowserAddress, EscapesOfAddressesAndFolderNames) {
    // A blank becomes "%20" here, not "+" as in a search. Both kinds of quote and the byte 0xE9
    // are escaped, while ":" and "/" keep their meaning.
    EXPECT_EQ(EscapeUrlChars("http://h/a b\"c'd\xE9"), "http://h/a%20b%22c%27d%E9");
    // An existing "%20" must pass unchanged; escaping its percent sign again would give "%2520"
    // and name another file.
    EXPECT_EQ(EscapeUrlChars("http://h/a%20b?x=1"), "http://h/a%20b?x=1");
}

// Holds only what differs between the rows; the rest of the route is filled in the same way for
// each row inside the loop.
struct RouteCase {
    const char* Name;
    bool Server;
    int Port;
    bool SameFolders;  // the project's download folder is its folder's root
    const char* Url;
    const char* Want;
};

TEST(BrowserAddress, LocalPathsOpenThroughTheServerWhileItRuns) {
    // The first path part is the project's id, "42", unless the project downloads straight into
    // its folder's root, when it is the folder's caption. Port 80 is left out of the address.
    // Backslashes in the path stay as they are on this route.
    const RouteCase kCases[] = {
        {"own download folder", true, 800, false, "site\\index.htm", "http://127.0.0.1:800/42/site\\index.htm"},
        {"port 80", true, 80, false, "site\\index.htm", "http://127.0.0.1/42/site\\index.htm"},
        {"folder's root", true, 800, true, "site\\index.htm", "http://127.0.0.1:800/My%2FSites/site\\index.htm"},
        {"blank and byte above 0x7F", true, 800, false, "a b\xE9.htm", "http://127.0.0.1:800/42/a%20b%E9.htm"},
        {"an address stays", true, 800, false, "https://example.com/a b", "https://example.com/a b"},
        {"about stays", true, 800, false, "about:blank", "about:blank"},
        {"trailing double slash", true, 800, false, "http://example.com//", "http://example.com/"},
    };
    for (const auto& C : kCases) {
        SCOPED_TRACE(C.Name);
        // A new route for each row, so that no setting leaks from one case into the next.
        TLocalRoute R;
        R.ServerRunning = C.Server;
        R.Port = C.Port;
        R.Project = true;
        R.ProjectIid = "42";
        R.ProjectHasFolder = true;
        R.DownloadDir = "/dl/proj/";
        // Equal DownloadDir and FolderBaseDir select the caption, different ones the id.
        R.FolderBaseDir = C.SameFolders ? "/dl/proj/" : "/dl/";
        R.Folder = true;
        // The slash is there on purpose: it has to come out as "%2F", or the caption would split
        // into two path parts.
        R.FolderCaption = "My/Sites";
        EXPECT_EQ(LocalAddressFor(C.Url, R), C.Want);
    }
}

TEST(BrowserAddress, LocalPathsOpenAsFilesWhileTheServerIsStopped) {
    // These sets stand in for the disk. "/dl/proj/default.htm" is listed so that the empty path
    // below could find a default document and still must not take it.
    const std::set<std::string> Files = {"/dl/proj/site/default.htm", "/dl/proj/default.htm"};
    const std::set<std::string> Folders = {"/dl/proj/site"};
    TLocalRoute R;
    R.Project = true;
    // The doubled slash and the closing backslash are deliberate: the addresses below must come
    // out with single forward slashes.
    R.DownloadDir = "/dl//proj\\";
    // Accepts a path in either style: "/dl//proj\site" is folded to "/dl/proj/site" before the
    // lookup, so the test does not depend on when the separators are cleaned up.
    R.FileExists = [&](const std::string& P) {
        std::string N;
        for (char Ch : P) N += Ch == '\\' ? '/' : Ch;
        std::string M;
        for (char Ch : N)
            if (!(Ch == '/' && !M.empty() && M.back() == '/')) M += Ch;
        return Files.count(M) > 0;
    };
    R.FolderExists = [&](const std::string& P) { return Folders.count(P) > 0 || Folders.count(P.substr(0, P.size())) > 0; };
    // This file is not in Files: a path that names a document gets its address whether or not it
    // exists.
    EXPECT_EQ(LocalAddressFor("site\\index.htm", R), "file:///dl/proj/site/index.htm");
    // The closing separator marks a folder, and its default.htm is in Files, so that name is
    // appended.
    EXPECT_EQ(LocalAddressFor("site\\", R), "file:///dl/proj/site/default.htm");
    // An empty path is the folder itself: no default document is added for it.
    EXPECT_EQ(LocalAddressFor("", R), "file:///dl/proj/");
    // Without a project: the folder's root, else the download root.
    TLocalRoute F;
    F.Folder = true;
    F.FolderRoot = "/roots/a/";
    EXPECT_EQ(LocalAddressFor("x.htm", F), "file:///roots/a/x.htm");
    TLocalRoute P;
    // With neither project nor folder set, PathPrefix is the base. The blank in the name stays raw
    // in a file address, unlike on the server route.
    P.PathPrefix = "/home/u/Download\\";
    EXPECT_EQ(LocalAddressFor("x y.htm", P), "file:///home/u/Download/x y.htm");
}

TEST(BrowserAddress, AFolderWithoutSeparatorGetsItsDefaultDocument) {
    TLocalRoute R;
    R.Project = true;
    R.DownloadDir = "/dl/proj/";
    // Both probes compare whole strings, so a path asked for with a doubled or trailing separator
    // would not be found.
    R.FolderExists = [](const std::string& P) { return P == "/dl/proj/site"; };
    R.FileExists = [](const std::string& P) { return P == "/dl/proj/site/default.htm"; };
    EXPECT_EQ(LocalAddressFor("site", R), "file:///dl/proj/site/default.htm");
    // The folder still exists but has no default document now: its own path is the address, with
    // no separator added.
    R.FileExists = [](const std::string&) { return false; };
    EXPECT_EQ(LocalAddressFor("site", R), "file:///dl/proj/site");
}

}  // namespace
