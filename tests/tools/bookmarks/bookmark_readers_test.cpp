// The bookmark readers: each format's tree from small files, the limits on hostile ones, and
// the search of a user's browser folders.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/bookmarks/bookmarks.h"
#include "tools/bookmarks/browser_fixtures.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using TKind = TBookmarkNode::TKind;

// L, F and S keep the expected trees short enough to read as trees. The braces fill kind, caption,
// address and children in the order in which TBookmarkNode declares them.
TBookmarkNode L(const std::string& Caption, const std::string& Url) {
    return {TKind::Link, Caption, Url, {}};
}
// Children is taken by value and moved into the node, so nested calls build a tree from the inside
// out.
TBookmarkNode F(const std::string& Caption, std::vector<TBookmarkNode> Children) {
    return {TKind::Folder, Caption, "", std::move(Children)};
}
TBookmarkNode S() { return {TKind::Separator, "-", "", {}}; }

// The tree as indented lines, so that a failure shows where the trees part.
void Dump(const TBookmarkNode& N, int Depth, std::string& Out) {
    Out += std::string(static_cast<std::size_t>(Depth) * 2, ' ');
    // Each kind has its own form: a folder in brackets, a link with its address in angle brackets,
    // anything else a dash. Two equal dumps therefore agree in kinds, captions, link addresses,
    // order and nesting. A folder's own address is not shown.
    Out += N.Kind == TKind::Folder ? "[" + N.Caption + "]" : N.Kind == TKind::Link ? N.Caption + " <" + N.Url + ">" : "-";
    Out += "\n";
    for (const auto& C : N.Children) Dump(C, Depth + 1, Out);
}
// Takes the children of a root rather than the root itself, so whatever caption a reader gives its
// root node plays no part in a comparison.
std::string Dump(const std::vector<TBookmarkNode>& Nodes) {
    std::string Out;
    for (const auto& N : Nodes) Dump(N, 0, Out);
    return Out;
}

// One row of a table test: Name is printed on failure, Expected is compared as a dump, and Ok
// tells whether the read should end without an error. Both are checked, since a reader can return
// part of a tree together with an error.
struct TFormatCase {
    const char* Name;
    std::string Input;
    std::vector<TBookmarkNode> Expected;
    bool Ok;
};

// ---- Netscape bookmark files ----

const char kFirefoxExport[] =
    "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
    "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks Menu</H1>\n\n<DL><p>\n"
    "    <DT><A HREF=\"https://example.org/a?x=1&amp;y=2\" ADD_DATE=\"1\" ICON=\"data:image/png;base64,AAA>\">Start &amp; more</A>\n"
    "    <HR>\n"
    "    <DT><H3 ADD_DATE=\"1\" LAST_MODIFIED=\"2\">News</H3>\n"
    "    <DL><p>\n"
    "        <DT><A HREF=\"http://news.example/\">Daily</A>\n"
    "        <DT><H3>Deeper</H3>\n"
    "        <DL><p>\n"
    "            <DT><A HREF=\"ftp://ftp.example/pub/\">Files</A>\n"
    "        </DL><p>\n"
    "    </DL><p>\n"
    "    <DT><H3 PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks Toolbar</H3>\n"
    "    <DL><p>\n"
    "        <DT><A HREF=\"https://toolbar.example/\">Bar</A>\n"
    "    </DL><p>\n"
    "</DL>\n";

TEST(BookmarkHtml, ReadsEachFormOfTheFile) {
    // The export row hides several traps: the address holds "&amp;", which must become "&", and
    // the ICON value contains ">" inside its quotes, which must not end the tag. In the reference
    // row, unknown or malformed references stay as typed, while "&#0;" becomes U+FFFD, the three
    // bytes EF BF BD. In the row with malformed UTF-8, the byte FF becomes U+FFFD, and the control
    // character and the tab become one blank each.
    const std::vector<TFormatCase> Cases = {
        {"firefox export", kFirefoxExport,
         {L("Start & more", "https://example.org/a?x=1&y=2"), S(),
          F("News", {L("Daily", "http://news.example/"), F("Deeper", {L("Files", "ftp://ftp.example/pub/")})}),
          F("Bookmarks Toolbar", {L("Bar", "https://toolbar.example/")})},
         true},
        {"lower case, quotes of both kinds, unquoted value, one line",
         "<dl><dt><h3>A</h3><dl><dt><a href='http://a.example/'>One</a><dt><a href=http://b.example/ x>Two</a>"
         "</dl><dt><a HREF = \"http://c.example/\">Three</a></dl>",
         {F("A", {L("One", "http://a.example/"), L("Two", "http://b.example/")}), L("Three", "http://c.example/")},
         true},
        {"references in captions",
         "<A HREF=\"http://x.example/\">&#39;q&#39; &lt;b&gt; &#x41;&#66; &quot;z&quot; &bogus; &#xZZ; &#0;</A>",
         {L("'q' <b> AB \"z\" &bogus; &#xZZ; \xEF\xBF\xBD", "http://x.example/")},
         true},
        {"addresses that are no pages are dropped",
         "<A HREF=\"javascript:alert(1)\">js</A><A HREF=\"place:sort=8\">smart</A><A HREF=\"data:text/html,x\">d</A>"
         "<A HREF=\"file:///etc/passwd\">f</A><A HREF=\"http://ok.example/\">ok</A><A HREF=\"http://a.example/\x01x\">ctl</A>",
         {L("ok", "http://ok.example/")},
         true},
        {"a file cut inside a folder keeps what came before",
         "<DL><DT><H3>Cut</H3><DL><DT><A HREF=\"http://a.example/\">a</A><DT><A HREF=\"http://b.exa",
         {F("Cut", {L("a", "http://a.example/")})},
         true},
        {"a stray end of list at the top closes nothing",
         "</DL></DL><DT><A HREF=\"http://a.example/\">a</A>", {L("a", "http://a.example/")}, true},
        {"malformed UTF-8 and control characters in a caption",
         "<A HREF=\"http://a.example/\">caf\xC3\xA9 \xFF\x01tab\tend</A>",
         {L("caf\xC3\xA9 \xEF\xBF\xBD tab end", "http://a.example/")},
         true},
        {"a link inside a comment is none",
         "<!-- <A HREF=\"http://hidden.example/\">h</A> --><A HREF=\"http://seen.example/\">s</A>",
         {L("s", "http://seen.example/")},
         true},
        {"an untitled link shows its address", "<A HREF=\"http://a.example/p\"></A>",
         {L("http://a.example/p", "http://a.example/p")}, true},
        {"empty and tagless input", "no tags at all &amp; <", {}, true},
    };
    for (const auto& C : Cases) {
        // HTML is read leniently: the row cut inside an address loses only that last link, and
        // text without a single tag is an empty but successful read. The JSON test below expects
        // an error for input of that kind.
        const TBookmarkRead R = ParseBookmarksHtml(C.Input);
        EXPECT_EQ(Dump(R.Root.Children), Dump(C.Expected)) << C.Name;
        EXPECT_EQ(R.Ok(), C.Ok) << C.Name << ": " << R.Error;
    }
}

// ---- Chromium "Bookmarks" ----

const char kChromiumFile[] = R"({
   "checksum": "0",
   "roots": {
      "bookmark_bar": {
         "children": [ {
            "date_added": "1", "id": "5", "name": "Caf\u00e9 \ud83d\ude00", "type": "url",
            "url": "https://cafe.example/"
         }, {
            "children": [ {
               "id": "7", "name": "Inner", "type": "url", "url": "http://inner.example/"
            } ],
            "id": "6", "name": "Work", "type": "folder"
         } ],
         "id": "1", "name": "Bookmarks bar", "type": "folder"
      },
      "other": {
         "children": [ { "id": "8", "name": "Other one", "type": "url", "url": "http://other.example/" } ],
         "id": "2", "name": "Other bookmarks", "type": "folder"
      },
      "synced": { "children": [ ], "id": "3", "name": "Mobile bookmarks", "type": "folder" }
   },
   "sync_metadata": "x",
   "version": 1
}
)";

TEST(BookmarkJson, ReadsTheBrowsersFileAndRefusesBrokenOnes) {
    // Dropping blanks everywhere also takes them out of the captions, so "Bookmarks bar" turns
    // into "Bookmarksbar". That is why this row needs an expected tree of its own.
    std::string Minified;
    for (char C : std::string(kChromiumFile))
        if (C != '\n' && C != ' ') Minified += C;
    const std::vector<TBookmarkNode> Expected = {
        F("Bookmarks bar", {L("Caf\xC3\xA9 \xF0\x9F\x98\x80", "https://cafe.example/"),
                            F("Work", {L("Inner", "http://inner.example/")})}),
        F("Other bookmarks", {L("Other one", "http://other.example/")})};
    // In the row with wrong types, the number, the string, the link without an address and the
    // link whose address is 5 disappear. The folder F stays, although its "children" is a string,
    // and comes out empty. So an empty folder inside a root is kept, whereas an empty root such as
    // "synced" is not.
    const std::vector<TFormatCase> Cases = {
        {"as the browser writes it", kChromiumFile, Expected, true},
        // One line with no blanks: the layout of the file does not matter.
        {"minified", Minified, {F("Bookmarksbar", {L("Caf\xC3\xA9\xF0\x9F\x98\x80", "https://cafe.example/"),
                                                    F("Work", {L("Inner", "http://inner.example/")})}),
                                F("Otherbookmarks", {L("Otherone", "http://other.example/")})},
         true},
        {"truncated", std::string(kChromiumFile).substr(0, 300), {}, false},
        {"not UTF-8", "{\"roots\":{\"other\":{\"name\":\"\xFF\",\"children\":[]}}}", {}, false},
        {"no roots", "{\"version\":1}", {}, false},
        {"an array", "[1,2,3]", {}, false},
        {"empty", "", {}, false},
        {"entries of the wrong types are skipped",
         R"({"roots":{"x":{"name":"X","children":[1,"s",{"type":"url"},{"type":"url","name":"n","url":5},)"
         R"({"type":"folder","name":"F","children":"no"},{"type":"url","name":"ok","url":"http://ok.example/"}]}}})",
         {F("X", {F("F", {}), L("ok", "http://ok.example/")})},
         true},
    };
    // For each failing row the expected tree is empty: a JSON file that cannot be parsed gives
    // nothing at all, not the part before the damage.
    for (const auto& C : Cases) {
        const TBookmarkRead R = ParseBookmarksJson(C.Input);
        EXPECT_EQ(Dump(R.Root.Children), Dump(C.Expected)) << C.Name;
        EXPECT_EQ(R.Ok(), C.Ok) << C.Name << ": " << R.Error;
    }
}

// ---- Limits shared by the readers ----

std::string NestedHtml(int Depth) {
    // With Depth 2 the result is f > f > "deep", followed by "after" at the top level. The second
    // link shows whether a reader finds its way back up after folders it had to cut.
    std::string S;
    for (int I = 0; I < Depth; ++I) S += "<DT><H3>f</H3><DL>";
    S += "<DT><A HREF=\"http://deep.example/\">deep</A>";
    for (int I = 0; I < Depth; ++I) S += "</DL>";
    return S + "<DT><A HREF=\"http://after.example/\">after</A>";
}

std::string NestedJson(int Depth) {
    // The folders hang below the root "o", so this tree is one level deeper than the HTML one of
    // the same Depth. Each folder is closed by "]}", and the final "]}}}" closes the list, "o",
    // "roots" and the whole object.
    std::string S = R"({"roots":{"other":{"name":"o","children":[)";
    for (int I = 0; I < Depth; ++I) S += R"({"type":"folder","name":"f","children":[)";
    S += R"({"type":"url","name":"deep","url":"http://deep.example/"})";
    for (int I = 0; I < Depth; ++I) S += "]}";
    return S + "]}}}";
}

// Counts the levels below N, links included: a node without children gives 0, and a root holding a
// folder with one link gives 2. It calls itself once per level, so it depends on the readers
// limiting the depth of what they return.
int DepthOf(const TBookmarkNode& N) {
    int D = 0;
    for (const auto& C : N.Children) D = std::max(D, 1 + DepthOf(C));
    return D;
}

// Counts every node below N but not N itself, so a root with one folder of three links gives 4.
std::size_t CountOf(const TBookmarkNode& N) {
    std::size_t Count = N.Children.size();
    for (const auto& C : N.Children) Count += CountOf(C);
    return Count;
}

TEST(BookmarkLimits, DeepNestingManyItemsAndLargeFilesAreCut) {
    // Low limits let small inputs cross them. Cases that do not pass Small run with the reader's
    // default limits.
    TBookmarkLimits Small;
    Small.MaxDepth = 8;
    Small.MaxItems = 50;
    Small.MaxFileBytes = 4096;
    struct TCase {
        const char* Name;
        // Filled while the table is built, so the parsing is over before the first check runs.
        TBookmarkRead Read;
        int MaxDepth;           // deepest folder nesting allowed in the result
        std::size_t MaxItems;   // items allowed in the result
        bool Ok;
    };
    // 100 links side by side, twice the item limit of 50 and with no nesting, so only the number
    // of items can cut this input.
    std::string ManyLinks;
    for (int I = 0; I < 100; ++I) ManyLinks += "<A HREF=\"http://a.example/" + std::to_string(I) + "\">x</A>";
    // Large files in the browsers' own layouts: every link is read.
    constexpr int kBigLinks = 60000;
    constexpr int kBigHtmlLinks = 20000;
    std::string BigJson = "{\n   \"roots\": {\n      \"bookmark_bar\": {\n         \"children\": [ ";
    std::string BigHtml = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n    <DT><H3>Big</H3>\n    <DL><p>\n";
    // Both texts grow in one loop, and the HTML one stops after its 20,000 links. The "é" is an
    // escape in the JSON and raw UTF-8 in the HTML, so both have to give the same caption.
    for (int I = 0; I < kBigLinks; ++I) {
        const std::string N = std::to_string(I);
        // JSON allows no comma after the last item, so the comma goes before each item except the
        // first.
        BigJson += std::string(I ? ", " : "") + "{\n            \"date_added\": \"13441721011825883\",\n            "
                   "\"guid\": \"d94ccff8-96b3-4e94-bd43-b92163497be1\",\n            \"id\": \"" + N +
                   "\",\n            \"name\": \"Page \\u00e9 " + N + "\",\n            \"type\": \"url\",\n"
                   "            \"url\": \"https://big.example/" + N + "\"\n         }";
        if (I < kBigHtmlLinks)
            BigHtml += "        <DT><A HREF=\"https://big.example/" + N + "\" ADD_DATE=\"1700000000\" LAST_MODIFIED=\"1700000000\">"
                   "Page \xC3\xA9 " + N + "</A>\n";
    }
    BigJson += " ],\n         \"name\": \"Bookmarks bar\",\n         \"type\": \"folder\"\n      }\n   },\n   \"version\": 1\n}\n";
    BigHtml += "    </DL><p>\n</DL><p>\n";
    // Guards the test itself: if the entries were shortened, the case would no longer show that a
    // file above 10,485,760 bytes is read completely.
    ASSERT_GT(BigJson.size(), 10u * 1024 * 1024);
    ASSERT_GT(BigHtml.size(), 2u * 1024 * 1024);
    // A folder with links is 2 levels deep and holds one item more than its links, hence kBigLinks
    // + 1. The "+ 1" on the depth limits leaves room for what lies directly inside the deepest
    // folder allowed. The last row is 5,000 blanks and "{}", 5,002 bytes against a limit of 4,096,
    // and must give nothing.
    const std::vector<TCase> Cases = {
        {"a 10 MB file (JSON)", ParseBookmarksJson(BigJson), 2, kBigLinks + 1, true},
        {"20,000 links (HTML)", ParseBookmarksHtml(BigHtml), 2, kBigHtmlLinks + 1, true},
        {"10,000 folders deep (HTML)", ParseBookmarksHtml(NestedHtml(10000)), 64 + 1, 200000, false},
        {"deeper than the limit (HTML)", ParseBookmarksHtml(NestedHtml(20), Small), 8 + 1, 50, false},
        {"deeper than the limit (JSON)", ParseBookmarksJson(NestedJson(20), Small), 8 + 1, 50, false},
        // The JSON parser refuses such nesting itself.
        {"10,000 folders deep (JSON)", ParseBookmarksJson(NestedJson(10000)), 64 + 1, 200000, false},
        {"more items than the limit", ParseBookmarksHtml(ManyLinks, Small), 0 + 1, 50, false},
        {"a JSON file over the size limit", ParseBookmarksJson(std::string(5000, ' ') + "{}", Small), 0, 0, false},
    };
    for (const auto& C : Cases) {
        // These are upper bounds, because how much of a cut tree survives is left to the reader.
        // The exact numbers are checked after the loop where they matter.
        EXPECT_LE(DepthOf(C.Read.Root), C.MaxDepth) << C.Name;
        EXPECT_LE(CountOf(C.Read.Root), C.MaxItems) << C.Name;
        EXPECT_EQ(C.Read.Ok(), C.Ok) << C.Name;
        if (!C.Ok) EXPECT_FALSE(C.Read.Error.empty()) << C.Name;
    }
    // What follows a cut folder is still read.
    const TBookmarkRead Html = ParseBookmarksHtml(NestedHtml(20), Small);
    ASSERT_FALSE(Html.Root.Children.empty());
    // To get here the reader has to match the closing tags of folders it did not keep. If it lost
    // count, "after" would end up inside one of the nested folders.
    EXPECT_EQ(Html.Root.Children.back().Caption, "after");
    EXPECT_EQ(CountOf(ParseBookmarksHtml(ManyLinks, Small).Root), 50u);
    // Pairs a pointer to each of the two large cases with its number of links. The exact counts
    // are 60,001 and 20,001, and the last caption ends in 59999 and 19999, so neither file lost
    // its tail.
    for (const auto& [C, Links] : {std::pair{&Cases[0], kBigLinks}, std::pair{&Cases[1], kBigHtmlLinks}}) {
        EXPECT_EQ(CountOf(C->Read.Root), std::size_t(Links) + 1) << C->Name;
        ASSERT_FALSE(C->Read.Root.Children.empty()) << C->Name;
        // Both assertions come before back(), which must not be called on an empty list.
        ASSERT_FALSE(C->Read.Root.Children[0].Children.empty()) << C->Name;
        EXPECT_EQ(C->Read.Root.Children[0].Children.back().Caption, "Page \xC3\xA9 " + std::to_string(Links - 1)) << C->Name;
    }
}

TEST(BookmarkCaption, IsCleanedAndCutInTheMiddle) {
    // The ten "m" sit in the middle, where the cut is made, so none of them may be left in the
    // result.
    const std::string Long130 = std::string(60, 'a') + std::string(10, 'm') + std::string(60, 'z');
    const std::string Accented130 = [] {
        std::string S;
        for (int I = 0; I < 130; ++I) S += "\xC3\xA9";
        return S;
    }();
    // With a limit of 120, the three dots leave 117 characters: 58 from the start and 59 from the
    // end. A caption of exactly 120 is not cut. In the row with the tab, the ends are trimmed and
    // each control character becomes one blank, so CR LF leaves two blanks that are not merged.
    const struct {
        std::string In, Out;
    } Cases[] = {
        {Long130, std::string(58, 'a') + "..." + std::string(59, 'z')},
        {std::string(120, 'b'), std::string(120, 'b')},
        // Characters are counted, not bytes, and no character is split.
        {Accented130, [] {
             // Each "é" takes two bytes, so 58 characters are 116 bytes and 59 are 118. The input
             // has 130 characters in 260 bytes, and a cut by bytes would give a different text.
             std::string S;
             for (int I = 0; I < 117; ++I) S += "\xC3\xA9";
             return S.substr(0, 58 * 2) + "..." + S.substr(0, 59 * 2);
         }()},
        {"  tab\there\r\nnew  ", "tab here  new"},
        {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
        {"A & B", "A & B"},
    };
    for (const auto& C : Cases) EXPECT_EQ(CleanBookmarkCaption(C.In, 120), C.Out) << C.In;
}

// ---- Opera hotlist and profiles.ini ----

TEST(BookmarkOpera, FoldersLinksAndEmptyFolders) {
    // A line with only "-" closes the open folder. NAME and URL may come in either order,
    // "#SEPERATOR" leaves no node in the expected tree, and the last entry has no line break after
    // it.
    const char* Hotlist =
        "Opera Hotlist version 2.0\nOptions: encoding = utf8, version=3\n\n"
        "#URL\n\tID=1\n\tNAME=Top\n\tURL=http://top.example/\n\n"
        "#FOLDER\n\tID=2\n\tNAME=Empty\n\n-\n\n"
        "#FOLDER\n\tNAME=Full\n\n#URL\n\tURL=http://in.example/\n\tNAME=In\n\n#SEPERATOR\n\n-\n"
        "#URL\n\tNAME=Last\n\tURL=http://last.example/";
    const std::vector<TBookmarkNode> Expected = {L("Top", "http://top.example/"), F("Empty", {}),
                                                 F("Full", {L("In", "http://in.example/")}),
                                                 L("Last", "http://last.example/")};
    EXPECT_EQ(Dump(ParseOperaHotlist(Hotlist).Root.Children), Dump(Expected));
}

TEST(BookmarkProfiles, ProfilesIniNamesAndFolders) {
    // The keys appear in both letter cases and the lines end both ways. The Install section has a
    // Default but is no profile, and Profile2 has no Path, so neither appears in the result.
    const char* Ini =
        "[General]\nStartWithLastProfile=1\n\n[Install4F96D1932A9F858E]\nDefault=x.default\n\n"
        "[Profile1]\nName=work\nIsRelative=0\nPath=/srv/ff/work\n\n"
        "[Profile0]\r\nname=default-esr\r\nIsRelative=1\r\nPath=abc.default-esr\r\nDefault=1\r\n\n"
        "[Profile2]\nIsRelative=1\n";
    // The order is that of the sections in the file, not of their numbers. IsRelative=0 keeps the
    // path as written, while IsRelative=1 puts the folder given as second argument in front.
    const std::vector<TBrowserProfile> Expected = {{"work", "/srv/ff/work"},
                                                   {"default-esr", "/home/u/.mozilla/firefox/abc.default-esr"}};
    EXPECT_EQ(ParseProfilesIni(Ini, "/home/u/.mozilla/firefox"), Expected);
}

// ---- Firefox places ----

void Exec(sqlite3* Db, const std::string& Sql) {
    char* Message = nullptr;
    // A fatal assertion leaves only this function, so the caller goes on with its next statement
    // after a failure.
    ASSERT_EQ(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Message), SQLITE_OK) << (Message ? Message : "") << Sql;
}

// A database of the layout Firefox writes today (root folders found by their guids) or, with
// Roots, of the older layout with moz_bookmarks_roots; Extra runs last.
void MakePlaces(const fs::path& File, bool Roots, const std::string& Extra = {}) {
    sqlite3* Db = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &Db), SQLITE_OK);
    // Type 1 is a link, 2 a folder and 3 a separator; fk points to the row in moz_places, and
    // position gives the order inside a parent. Row 22 is inserted before rows 20 and 21, but its
    // position 2 puts it behind them. The id of moz_bookmarks is no primary key, which lets a test
    // add a second row with the same id.
    Exec(Db,
         "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR);"
         "CREATE TABLE moz_bookmarks (id INTEGER, type INTEGER, fk INTEGER, parent INTEGER, position INTEGER,"
         " title LONGVARCHAR, guid TEXT);"
         "INSERT INTO moz_places VALUES (1,'https://one.example/','p1'),(2,'http://two.example/','p2'),"
         " (3,'https://bar.example/','p3'),(4,'place:sort=8','smart');"
         "INSERT INTO moz_bookmarks VALUES (1,2,NULL,0,0,'','root________'),"
         " (12,2,NULL,1,0,'menu','menu________'),(13,2,NULL,1,1,'toolbar','toolbar_____'),"
         " (14,2,NULL,1,2,'tags','tags________'),(15,2,NULL,1,3,'unfiled','unfiled_____'),"
         // The menu: a link, a separator, a folder with a link, a smart query; out of order.
         " (22,2,NULL,12,2,'Folder',''),(20,1,1,12,0,'One',''),(21,3,NULL,12,1,NULL,''),"
         " (23,1,2,22,0,'Two',''),(24,1,4,12,3,'Most Visited',''),"
         " (30,1,3,13,0,'Bar',''),(40,1,1,14,0,'tagged','');");
    // The guids are emptied in this layout, so the special folders can be found only through the
    // roots table.
    if (Roots)
        Exec(Db,
             "CREATE TABLE moz_bookmarks_roots (root_name VARCHAR(16) UNIQUE, folder_id INTEGER);"
             "INSERT INTO moz_bookmarks_roots VALUES ('places',1),('menu',12),('toolbar',13),('tags',14),"
             " ('unfiled',15);"
             "UPDATE moz_bookmarks SET guid='';");
    // Runs after both layouts are complete, so a case can change or drop anything the earlier
    // statements made.
    if (!Extra.empty()) Exec(Db, Extra);
    sqlite3_close(Db);
}

TEST(BookmarkPlaces, ReadsTheTreeOfEachLayoutAndRefusesBadFiles) {
    twtest::TempDir Dir;
    // What the menu holds stands at the top level, while the toolbar becomes a folder with a fixed
    // caption instead of its stored title "toolbar". The separator, the "place:" query and the
    // entry below the tags folder are left out.
    const std::vector<TBookmarkNode> Normal = {L("One", "https://one.example/"), F("Folder", {L("Two", "http://two.example/")}),
                                               F("Bookmarks Toolbar", {L("Bar", "https://bar.example/")})};
    struct TCase {
        const char* Name;
        bool Roots;
        std::string Extra;
        std::vector<TBookmarkNode> Expected;
        bool Ok;
    };
    // In the cycle row, 60 lies below 23, a second 22 lies below 60, and 23 already lies below 22;
    // following parents without remembering visited folders would never end. In the row with SQL
    // in a title, the doubled quote is one quote in the stored text, and the title must come out
    // as plain text. Position 9 puts it behind "Folder" but before the toolbar folder.
    const std::vector<TCase> Cases = {
        {"guids of today's layout", false, "", Normal, true},
        {"older layout with a roots table", true, "", Normal, true},
        {"neither: the menu is folder 2", false,
         "UPDATE moz_bookmarks SET guid=''; INSERT INTO moz_bookmarks VALUES (50,1,2,2,0,'At two','');",
         {L("At two", "http://two.example/")},
         true},
        // A folder that is its own grandparent: each folder is shown once, and the read ends.
        {"a cycle of folders", false,
         "INSERT INTO moz_bookmarks VALUES (60,2,NULL,23,0,'Loop',''),(22,2,NULL,60,0,'Folder again','');",
         Normal, true},
        {"unfiled bookmarks become a folder", false, "INSERT INTO moz_bookmarks VALUES (70,1,2,15,0,'Later','');",
         {L("One", "https://one.example/"), F("Folder", {L("Two", "http://two.example/")}),
          F("Bookmarks Toolbar", {L("Bar", "https://bar.example/")}), F("Other Bookmarks", {L("Later", "http://two.example/")})},
         true},
        {"a title that would be SQL", false,
         "INSERT INTO moz_bookmarks VALUES (80,1,2,12,9,'x''); DROP TABLE moz_places; --','');",
         {L("One", "https://one.example/"), F("Folder", {L("Two", "http://two.example/")}),
          L("x'); DROP TABLE moz_places; --", "http://two.example/"), F("Bookmarks Toolbar", {L("Bar", "https://bar.example/")})},
         true},
        {"bookmark tables that are views", false,
         "DROP TABLE moz_places; CREATE VIEW moz_places AS SELECT 1 AS id, 'http://v.example/' AS url;", {}, false},
    };
    int N = 0;
    for (const auto& C : Cases) {
        // Each case needs a new file name: opening an existing database would make the CREATE
        // TABLE statements fail.
        const fs::path File = Dir.path() / ("places" + std::to_string(N++) + ".sqlite");
        MakePlaces(File, C.Roots, C.Extra);
        const std::string Before = twtest::ReadFileBytes(File);
        const TBookmarkRead R = ReadFirefoxPlaces(File.string());
        EXPECT_EQ(Dump(R.Root.Children), Dump(C.Expected)) << C.Name;
        EXPECT_EQ(R.Ok(), C.Ok) << C.Name << ": " << R.Error;
        EXPECT_EQ(twtest::ReadFileBytes(File), Before) << C.Name << ": the browser's file is left as it was";
    }
}

TEST(BookmarkPlaces, BrokenAndLockedDatabases) {
    twtest::TempDir Dir;
    const fs::path Good = Dir.path() / "good.sqlite";
    MakePlaces(Good, false);
    const std::string Bytes = twtest::ReadFileBytes(Good);
    const fs::path Truncated = Dir.path() / "truncated.sqlite";
    twtest::WriteFileBytes(Truncated, Bytes.substr(0, Bytes.size() / 2));
    const fs::path Garbage = Dir.path() / "garbage.sqlite";
    twtest::WriteFileBytes(Garbage, std::string(8192, 'G'));
    const fs::path Empty = Dir.path() / "empty.sqlite";
    twtest::WriteFileBytes(Empty, "");
    // SQLite accepts a file of zero bytes as an empty database, so for that one the reader has to
    // notice that the tables are absent. The last path is never created.
    for (const fs::path& P : {Truncated, Garbage, Empty, Dir.path() / "missing.sqlite"}) {
        const TBookmarkRead R = ReadFirefoxPlaces(P.string());
        EXPECT_FALSE(R.Ok()) << P;
        EXPECT_TRUE(R.Root.Children.empty()) << P;
    }

    // A browser that holds the database locked does not stop the read.
    sqlite3* Holder = nullptr;
    ASSERT_EQ(sqlite3_open(Good.c_str(), &Holder), SQLITE_OK);
    // The exclusive transaction stays open during the read, and an ordinary connection to this
    // file would find it locked. No bookmark refers to the added row, which is rolled back
    // afterwards.
    Exec(Holder, "BEGIN EXCLUSIVE; INSERT INTO moz_places VALUES (99,'http://pending.example/','x');");
    const TBookmarkRead R = ReadFirefoxPlaces(Good.string());
    EXPECT_TRUE(R.Ok()) << R.Error;
    // The three are "One", "Folder" and the toolbar folder, as in the normal tree.
    EXPECT_EQ(R.Root.Children.size(), 3u);
    Exec(Holder, "ROLLBACK;");
    sqlite3_close(Holder);
}

TEST(BookmarkPlaces, ARunningBrowsersNewestBookmarksInItsLogAreRead) {
    twtest::TempDir Dir;
    const fs::path File = Dir.path() / "places.sqlite";
    MakePlaces(File, false);
    // The browser keeps the database open in write-ahead mode: what it added since its last
    // checkpoint is only in "places.sqlite-wal".
    sqlite3* Browser = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &Browser), SQLITE_OK);
    // Turning off the automatic checkpoint keeps the new rows in the log however much is written.
    // The new folder has position 8, so it follows the other menu entries.
    Exec(Browser,
         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
         "INSERT INTO moz_places VALUES (50,'https://new.example/','n');"
         "INSERT INTO moz_bookmarks VALUES (90,2,NULL,12,8,'New folder',''),(91,1,50,90,0,'Newest','');"
         "UPDATE moz_bookmarks SET title='One renamed' WHERE id=20;");
    // Without the log the test would pass without showing anything about it.
    ASSERT_TRUE(fs::exists(Dir.path() / "places.sqlite-wal"));
    const std::string Before = twtest::ReadFileBytes(File);
    const std::string LogBefore = twtest::ReadFileBytes(Dir.path() / "places.sqlite-wal");

    const std::vector<TBookmarkNode> Expected = {
        L("One renamed", "https://one.example/"), F("Folder", {L("Two", "http://two.example/")}),
        F("New folder", {L("Newest", "https://new.example/")}), F("Bookmarks Toolbar", {L("Bar", "https://bar.example/")})};
    const TBookmarkRead R = ReadFirefoxPlaces(File.string());
    EXPECT_TRUE(R.Ok()) << R.Error;
    EXPECT_EQ(Dump(R.Root.Children), Dump(Expected));
    // The database file alone is the state before the browser's changes.
    EXPECT_EQ(ReadPlacesCopy(File.string(), {}).Root.Children.size(), 3u);
    EXPECT_EQ(twtest::ReadFileBytes(File), Before);
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "places.sqlite-wal"), LogBefore);
    // Closed only after the last check, because closing the last connection writes the log back
    // into the database and removes it.
    sqlite3_close(Browser);
}

// ---- The stores of a user ----

TEST(BookmarkSources, FindsEachBrowsersStoresInTheUsersFolders) {
    twtest::TempDir Home;
    const fs::path Ff = Home.path() / ".mozilla/firefox";
    fs::create_directories(Ff / "abc.default-esr");
    fs::create_directories(Ff / "old.profile");
    fs::create_directories(Ff / "none.profile");
    // One profile gets a database, one only a bookmarks.html, and one no store at all; the last
    // must not appear in the groups.
    twtest::WriteFileBytes(Ff / "profiles.ini",
                           "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abc.default-esr\n"
                           "[Profile1]\nName=old\nIsRelative=1\nPath=old.profile\n"
                           "[Profile2]\nName=none\nIsRelative=1\nPath=none.profile\n");
    MakePlaces(Ff / "abc.default-esr/places.sqlite", false);
    twtest::WriteFileBytes(Ff / "old.profile/bookmarks.html", "<DL><DT><A HREF=\"http://old.example/\">Old</A></DL>");
    const fs::path Config = Home.path() / ".config";
    // Newer Firefox versions keep a new home's profiles in the XDG config folder; a profile
    // listed in both places is read once.
    const fs::path Xdg = Config / "mozilla/firefox";
    fs::create_directories(Xdg / "x1.xdg");
    // "again" names the folder of default-esr by its absolute path and with a slash at the end, so
    // the two spellings have to be recognised as the same place.
    twtest::WriteFileBytes(Xdg / "profiles.ini", "[Profile0]\nName=xdg\nIsRelative=1\nPath=x1.xdg\n"
                                                 "[Profile1]\nName=again\nIsRelative=0\nPath=" +
                                                     (Ff / "abc.default-esr/").string() + "\n");
    twtest::WriteFileBytes(Xdg / "x1.xdg/bookmarks.html", "<DL><DT><A HREF=\"http://xdg.example/\">Xdg</A></DL>");
    fs::create_directories(Config / "chromium/Default");
    fs::create_directories(Config / "chromium/Profile 1");
    twtest::WriteFileBytes(Config / "chromium/Default/Bookmarks", kChromiumFile);
    twtest::WriteFileBytes(Config / "chromium/Profile 1/Bookmarks", "{broken");
    fs::create_directories(Config / "google-chrome/Default");
    twtest::WriteFileBytes(Config / "google-chrome/Default/Bookmarks", kChromiumFile);

    const auto Groups = ReadInstalledBookmarks({Home.str(), Config.string()});
    std::vector<std::string> Seen;
    // Puts each group on one line with the captions directly below it, so one comparison covers
    // the order of the groups, their folders and their errors.
    for (const auto& G : Groups) {
        std::string Line = G.Folder.Caption + ":";
        for (const auto& C : G.Folder.Children) Line += " " + C.Caption;
        if (!G.Error.empty()) Line += " (error)";
        Seen.push_back(Line);
    }
    // Chrome has one profile here, so its bookmark folders stand directly below the group.
    // Chromium has two and gets a level for the profile in between.
    const std::vector<std::string> Expected = {
        "Mozilla FireFox Bookmarks: default-esr",
        "Mozilla FireFox Bookmarks: old",
        "Mozilla FireFox Bookmarks: xdg",
        "Chrome Bookmarks: Bookmarks bar Other bookmarks",
        // Two profiles: a folder each; the broken one gives nothing but its error.
        "Chromium Bookmarks: Default (error)",
    };
    EXPECT_EQ(Seen, Expected);
    // The message has to name the file that failed, since the group also holds the bookmarks of
    // the profile that could be read.
    EXPECT_NE(Groups.back().Error.find("Profile 1/Bookmarks"), std::string::npos) << Groups.back().Error;
    EXPECT_TRUE(ReadInstalledBookmarks({(Home.path() / "nobody").string(), ""}).empty());
}

// ---- Stores written by the browsers themselves ----

TEST(BookmarkBrowsers, TheTreeReadEqualsWhatEachBrowserHolds) {
    twtest::TempDir Dir;
    const twtest::TBrowserBookmarkFixtures Made = twtest::MakeBrowserBookmarkFixtures(Dir.path());
    ASSERT_EQ(Made.Failure, "");
    ASSERT_EQ(Made.Expected.size(), 2u);
    ASSERT_EQ(Made.Expected[0].Folder.Children.size(), 1u);
    // Made by the support code's own dump but compared with the local Dump further down, so the
    // two have to write the same format.
    const std::string FirefoxHolds = twtest::DumpBookmarkNodes(Made.Expected[0].Folder.Children[0].Children);

    // Both browsers' stores as the user's installed browsers, found where they put them.
    const auto Groups = ReadInstalledBookmarks({Made.Home.string(), (Made.Home / ".config").string()});
    // Stops the test on a wrong number of groups, since the loop uses the same index in both
    // lists.
    ASSERT_EQ(Groups.size(), Made.Expected.size());
    for (std::size_t I = 0; I < Groups.size(); ++I) {
        EXPECT_EQ(Groups[I].Folder.Caption, Made.Expected[I].Folder.Caption);
        EXPECT_EQ(Groups[I].Error, "") << Groups[I].Folder.Caption;
        EXPECT_EQ(twtest::DumpBookmarkNodes(Groups[I].Folder.Children),
                  twtest::DumpBookmarkNodes(Made.Expected[I].Folder.Children))
            << Groups[I].Folder.Caption;
    }

    // The database as it was while the browser ran: the import still in its log.
    const fs::path Log = Made.RunningPlaces.string() + "-wal";
    // An empty log would mean the import had already reached the database, and the read below
    // would prove nothing about the log.
    ASSERT_GT(fs::file_size(Log), 0u);
    const std::string Before = twtest::ReadFileBytes(Made.RunningPlaces);
    const std::string LogBefore = twtest::ReadFileBytes(Log);
    const TBookmarkRead Running = ReadFirefoxPlaces(Made.RunningPlaces.string());
    EXPECT_TRUE(Running.Ok()) << Running.Error;
    EXPECT_EQ(Dump(Running.Root.Children), FirefoxHolds);
    EXPECT_EQ(twtest::ReadFileBytes(Made.RunningPlaces), Before) << "the browser's files are left as they were";
    EXPECT_EQ(twtest::ReadFileBytes(Log), LogBefore);

    // The browser's own HTML export holds the same tree, with the two separators.
    TBookmarkRead Export = ReadBookmarkFile(Made.FirefoxExport.string());
    EXPECT_TRUE(Export.Ok()) << Export.Error;
    int Separators = 0;
    // A lambda cannot call itself by name, so it receives itself as Self. The return type is
    // written out because the recursive call needs it before it could be deduced.
    const auto DropSeparators = [&](auto& Self, TBookmarkNode& Folder) -> void {
        auto& C = Folder.Children;
        for (auto It = C.begin(); It != C.end();) {
            if (It->Kind == TKind::Separator) {
                ++Separators;
                // erase invalidates the iterator, so the loop goes on with the one it returns.
                It = C.erase(It);
            } else {
                // Steps to the next child while handing over the current one. The call below
                // changes only that child's own list, so It stays valid.
                Self(Self, *It++);
            }
        }
    };
    DropSeparators(DropSeparators, Export.Root);
    EXPECT_EQ(Dump(Export.Root.Children), FirefoxHolds);
    // Reading the database leaves separators out, so they are removed and counted here before the
    // trees can be compared.
    EXPECT_EQ(Separators, 2);
}

}  // namespace
}  // namespace tw
