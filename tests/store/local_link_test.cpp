// The link form of the local path scheme.
#include "store/local_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "store/local_path.h"
#include "store/local_path_hooks.h"
#include "store/project.h"
#include "store/url_db_iface.h"
#include "support/test_support.h"

namespace {

// Fixture for the link form. Each test gets its own project, its own name record and a new
// in-memory URL database, so options set by one test do not reach the next. The tests call the
// mapping through Link, which passes no database handle, or directly when they need another
// argument, and compare it with FileForm where link and saved name must agree.
class LocalLink : public ::testing::Test {
protected:
    void SetUp() override {
        Db = std::make_shared<tw::MemoryUrlDatabase>();
        tw::SetUrlDatabaseEngine(Db);
        // The record keeps a pointer to the fixture's project, so a test can change Project's
        // options after SetUp and the next Link call works with them.
        Rec.Project = &Project;
    }
    // The engine is set by a free function, not held by the fixture, so it has to be taken out
    // here or it would stay in place for the tests that follow.
    void TearDown() override { tw::SetUrlDatabaseEngine(nullptr); }

    // The link form for a record of the project, without a URL-database handle.
    std::string Link(std::string_view Url, bool* Changed = nullptr, std::int32_t Mode = 0) {
        // The mapping wants a variable for its change flag on each call. The local one lets
        // callers that do not care leave Changed out.
        bool C = false;
        std::string R = tw::UrlToLocalFileName(&Rec, Url, false, false, false, nullptr, nullptr, 0,
                                               false, Mode, C);
        if (Changed) *Changed = C;
        return R;
    }
    // UrlToRelativeName rewrites its argument in place, hence the parameter by value. With no
    // project and an empty root the result is a relative name with "/" separators that can be
    // compared directly with a link.
    static std::string FileForm(std::string Url) {
        tw::UrlToRelativeName(nullptr, Url, false, true, false, nullptr, nullptr, "");
        return Url;
    }

    // Shared with the engine so that a test can look into the database itself, as
    // AlteredNamesAreRecorded does with Count.
    std::shared_ptr<tw::MemoryUrlDatabase> Db;
    tw::TDClass Project;
    tw::TLocalNameRecord Rec;
};

TEST_F(LocalLink, WorkedExamples) {
    struct Row {
        const char* Url;
        const char* Link;
        bool Changed;
    };
    // In a query "?" turns into "@" and "/" into "_2F". An underscore that already stands before
    // two hex digits is escaped itself, so "file_2A" becomes "file_5F2A" and is not mistaken for
    // an escaped "*". "%3f" keeps its digits and only the percent sign is rewritten, giving
    // "_253f". Changed is true in the rows that lose a login or a default port, or rename the
    // device name "con"; a port kept as "_3A8443" does not set it.
    const Row Rows[] = {
        {"http://host/", "host/default.htm", false},
        {"http://host/dir/page.php?id=5&x=a/b", "host/dir/page.php@id=5&x=a_2Fb", false},
        {"https://host:8443/a%20b/c%2Cd.htm", "https@host_3A8443/a%20b/c,d.htm", false},
        {"ftp://user:pw@host/pub/file_2A.zip", "ftp@host/pub/file_5F2A.zip", true},
        {"http://host:80/con/x.htm", "host/con_/x.htm", true},
        {"http://host/%7Euser/%20/f%3f.htm", "host/~user/_2520/f_253f.htm", false},
        {"mms://host/x/", "mms@host/x/default.asf", false},
        {"file://C:/My%20Docs/a.htm", "C:/My%20Docs/a.htm", false},
    };
    for (const Row& R : Rows) {
        bool Changed = false;
        EXPECT_EQ(Link(R.Url, &Changed), R.Link) << R.Url;
        EXPECT_EQ(Changed, R.Changed) << R.Url;
    }
}

TEST_F(LocalLink, EdgeCases) {
    // Pairs that sit close to a rule's limit. "%2c" is decoded to a comma while "%2B" stays
    // escaped. ".." stops at the host, so "/../../c.htm" gives "host/c.htm". ":80" is dropped for
    // http but kept for rtsp, and an empty or non-numeric port stays as "_3A" plus its text. Text
    // after "#" is copied with its blank.
    const std::pair<const char*, const char*> Cases[] = {
        {"http://host/a%2cb.htm", "host/a,b.htm"},
        {"http://host/a%20b.htm", "host/a%20b.htm"},
        {"http://host/a%2Bb%5b%5D%21%26%28%29%60%7E", "host/a%2Bb%5b%5D%21%26%28%29%60~"},
        // The trailing blank of a folder goes in both forms (the file form drops it).
        {"http://host/a%20/b", "host/a/b"},
        {"http://host", "host/default.htm"},
        {"http://host/a/./b/../c.htm", "host/a/c.htm"},
        {"http://host/../../c.htm", "host/c.htm"},
        {"http://host/dir/#top", "host/dir/default.htm#top"},
        {"http://host/a.htm#x y", "host/a.htm#x y"},
        {"http://h/a?x=%3d\\y", "h/a@x=_253d_5Cy"},
        {"http://h/a\x01\x1F", "h/a_01_1F"},
        {"http://h:/x", "h_3A/x"},
        {"http://h:80x/x", "h_3A80x/x"},
        {"rtsp://h:80/a.rm", "rtsp@h_3A80/a.rm"},
        {"flex://h/x", "flex@h/x"},
        {"http://h/\xE9", "h/_25E9"},
        {"h/x?u=http://y/", "h/x@u=http_3A_2F_2Fy_2F"},
        // A network path is linked under "Local Files", as it is saved.
        {"\\\\server\\share\\..\\a b%20c?x=%41", "Local Files/server/a b c%3Fx=%2541"},
    };
    for (const auto& [In, Out] : Cases) EXPECT_EQ(Link(In), Out) << In;
}

TEST_F(LocalLink, RecordAndModes) {
    bool C = false;
    // No record: a raw blank is written "%20"; shortening applies.
    EXPECT_EQ(tw::UrlToLocalFileName(nullptr, "http://h/a b", false, false, false, nullptr, nullptr,
                                     0, false, 0, C),
              "h/a%20b");
    // With a record the raw blank stays as it is, unlike the call without a record above.
    EXPECT_EQ(Link("http://h/a b"), "h/a b");
    // Mode 3: no default document.
    EXPECT_EQ(Link("http://h/d/", nullptr, 3), "h/d/");
    // An empty URL stays empty; no default document is added to it.
    EXPECT_EQ(Link("", nullptr, 0), "");

    // A record without a project shortens only when the caller asks.
    tw::TLocalNameRecord Bare;
    // Two path parts of 200 characters each, long enough for the shortening to act when it is on.
    const std::string LongUrl = "http://h/" + std::string(200, 'x') + "/" + std::string(200, 'y');
    const std::string Long = tw::UrlToLocalFileName(&Bare, LongUrl, false, false, false, nullptr,
                                                    nullptr, 0, false, 0, C);
    // Nothing is cut: "h/" is 2 characters, then 200, one "/" and 200 more, 403 in all.
    EXPECT_EQ(Long.size(), 2 + 200 + 1 + 200u);
    // The same call with only the third argument, the request to shorten, turned on.
    const std::string Short = tw::UrlToLocalFileName(&Bare, LongUrl, true, false, false, nullptr,
                                                     nullptr, 0, false, 0, C);
    // The link has to be cut exactly as the saved file's name is, or it would point to a file that
    // does not exist.
    EXPECT_EQ(Short, FileForm(LongUrl));

    // Query escapes kept on request, unless the URL names a script.
    EXPECT_EQ(tw::UrlToLocalFileName(&Rec, "http://h/a?x=%3d\\y", false, true, false, nullptr,
                                     nullptr, 0, false, 0, C),
              "h/a@x=%3d_5Cy");
    // The path ends in ".js", so the request to keep escapes is ignored and "%3d" becomes "_253d".
    EXPECT_EQ(tw::UrlToLocalFileName(&Rec, "http://h/a.js?x=%3d", false, true, false, nullptr,
                                     nullptr, 0, false, 0, C),
              "h/a.js@x=_253d");
}

TEST_F(LocalLink, HookGetsTheNameAndMode) {
    // Both start at 0, which differs from the 2 and 7 passed below, so a hook that did not run
    // would show.
    std::int32_t SeenMode = 0;
    std::uint8_t SeenFlag = 0;
    Rec.OnLocalName = [&](tw::TLocalNameRecord& R, std::string& Name, std::int32_t Mode,
                          std::uint8_t Flag) {
        EXPECT_EQ(&R, &Rec);
        SeenMode = Mode;
        SeenFlag = Flag;
        // The hook gets the name by reference, and what it leaves there is the link returned.
        Name += ".hooked";
    };
    bool C = false;
    EXPECT_EQ(tw::UrlToLocalFileName(&Rec, "http://h/a", false, false, false, nullptr, nullptr, 7,
                                     false, 2, C),
              "h/a.hooked");
    EXPECT_EQ(SeenMode, 2);
    EXPECT_EQ(SeenFlag, 7);
    // Only the ninth argument differs from the first call. With it true the hook's suffix is
    // missing from the result.
    EXPECT_EQ(tw::UrlToLocalFileName(&Rec, "http://h/a", false, false, false, nullptr, nullptr, 7,
                                     true, 2, C),
              "h/a");
}

TEST_F(LocalLink, LongNamesMatchTheFileForm) {
    const std::string Url =
        "http://host/docs/" + std::string(120, 'a') + "/" + std::string(100, 'b') + ".htm";
    bool Changed = false;
    EXPECT_EQ(Link(Url, &Changed), FileForm(Url));
    // A shortened name no longer spells out its URL, so the change is reported to the caller.
    EXPECT_TRUE(Changed);

    std::string Query;
    // Each round adds 12 characters, such as "k%203=v&amp;", that stand for only 6 once decoded,
    // "k 3=v&". The 50 rounds make 600 raw characters but 300 decoded ones, so counting raw
    // characters would cut the link at another place than the file name.
    for (int I = 0; I < 50; ++I) Query += "k%20" + std::to_string(I % 10) + "=v&amp;";
    const std::string Q = Link("http://host/x.php?" + Query);
    // The head keeps "@" and 105 characters, an escape or an entity counting as one.
    std::string Decoded = Query;
    for (std::string::size_type P; (P = Decoded.find("&amp;")) != std::string::npos;)
        Decoded.replace(P, 5, "&");
    // The file form gets plain "&" but still "%20", which it decodes itself. The link keeps both
    // spellings, so both are decoded below before the comparison.
    const std::string File = FileForm("http://host/x.php?" + Decoded);
    std::string LinkDecoded = Q;
    for (std::string::size_type P; (P = LinkDecoded.find("&amp;")) != std::string::npos;)
        LinkDecoded.replace(P, 5, "&");
    for (std::string::size_type P; (P = LinkDecoded.find("%20")) != std::string::npos;)
        LinkDecoded.replace(P, 3, " ");
    EXPECT_EQ(LinkDecoded, File);
    // "host/x.php@" takes 11 characters, 105 of the query are kept, and 10 more stand in for the
    // rest: 126 in all.
    EXPECT_EQ(File.size(), 11 + 105 + 10u);

    // A shortened folder URL: the default document does not enter the hash.
    const std::string Folder = "http://host/docs/" + std::string(250, 'f') + "/";
    EXPECT_EQ(Link(Folder), FileForm(Folder));
    // Mode -1 gives the same shortened folder name as mode 0.
    EXPECT_EQ(Link(Folder, nullptr, -1), FileForm(Folder));
}

TEST_F(LocalLink, AlteredNamesAreRecorded) {
    tw::TDBURLs2 H;
    // With an open handle the mapping stores an altered name together with its URL, so the name
    // can be turned back into the URL later.
    tw::OpenUrlDatabase(H, "TS_1");
    const char* Urls[] = {"ftp://user:pw@host/pub/f.zip", "http://h/a%20b./c.htm", "http://h/con/x",
                          "http://h/a\x02"};
    for (const char* U : Urls) {
        bool C = false;
        const std::string Name =
            tw::UrlToLocalFileName(&Rec, U, false, false, false, &H, nullptr, 0, false, 0, C);
        EXPECT_FALSE(C) << U;  // stored: the caller has nothing to keep
        // The lookup takes the file name and overwrites it with the URL found, so it works on a
        // copy.
        std::string Key = Name;
        EXPECT_TRUE(tw::LookupUrlOfFile(Key, &H)) << Name;
        EXPECT_EQ(Key, U);
    }
    // Recorded under the on-disk spelling too.
    std::string Key = "H/A B/C.HTM";
    EXPECT_TRUE(tw::LookupUrlOfFile(Key, &H));
    // The name lost the dot at the end of "a%20b.", so the exact URL can only come from the
    // database. The key in capitals and with a plain blank still finds it.
    EXPECT_EQ(Key, "http://h/a%20b./c.htm");
    // A plain name is not recorded.
    const size_t Before = Db->Count();
    bool C = false;
    tw::UrlToLocalFileName(&Rec, "http://h/plain.htm", false, false, false, &H, nullptr, 0, false,
                           0, C);
    EXPECT_EQ(Db->Count(), Before);
    tw::CloseUrlDatabase(H);
}

TEST_F(LocalLink, ShopSessionValuesAreCutAndRemembered) {
    // Written in mixed case on purpose: the lower-case host of the URL below still matches.
    tw::SetShopSessionHosts({"Shop.Example"});
    Project.IID = 4711;
    const std::string Url = "http://shop.example/p.jsp?BV_SessionID=@@@@1&BV_EngineID=cc&x=1";
    // Both session parameters are cut and only "x=1" is left, so pages fetched in different
    // sessions get one name.
    EXPECT_EQ(Link(Url), "shop.example/p.jsp@x=1");
    EXPECT_EQ(tw::RememberedShopSessionId(Project), "BV_SessionID=@@@@1");
    EXPECT_EQ(tw::RememberedShopEngineId(Project), "BV_EngineID=cc");
    // The first session value stays remembered; a later one does not replace it.
    Link("http://shop.example/q.jsp?BV_SessionID=@@@@2");
    EXPECT_EQ(tw::RememberedShopSessionId(Project), "BV_SessionID=@@@@1");
    // The file form cuts the same parameters, even without a project, so link and saved file
    // agree.
    EXPECT_EQ(FileForm(Url), "shop.example/p.jsp@x=1");
    EXPECT_EQ(Link("http://other.example/p?BV_SessionID=1"), "other.example/p@BV_SessionID=1");
    tw::ForgetShopSessionIds(Project);
    EXPECT_EQ(tw::RememberedShopSessionId(Project), "");
    // TearDown resets only the database engine, so the host list must be emptied here.
    tw::SetShopSessionHosts({});
}

TEST_F(LocalLink, TakesTheSpellingOnDisk) {
    twtest::TempDir Dir;
    // The folder name ends with a separator, as the relative names are joined to it.
    Project.DownloadDir = tw::FromSystemPath(Dir.str()) + "\\";
    // A failed assertion here leaves only this lambda, not the whole test.
    const auto Create = [&](const std::string& Rel) {
        std::string Full = Rel;
        tw::JoinLocalPath(Full, Project.DownloadDir);
        tw::ForceFileDirectories(Full);
        ASSERT_NE(tw::CreateNewFile(Full), tw::InvalidHandle);
    };
    Create("Host/Dir/Page.htm");
    Create("h2/Default.htm");
    EXPECT_EQ(Link("http://host/dir/page.htm"), "Host/Dir/Page.htm");
    // Folders and file are matched separately. "Host" and "Dir" exist and take the disk's
    // spelling, but no file "PAGE.HTM@x" exists, so that part keeps the case of the URL.
    EXPECT_EQ(Link("http://HOST/DIR/PAGE.HTM?x#f"), "Host/Dir/PAGE.HTM@x#f");
    EXPECT_EQ(Link("http://h2/"), "h2/Default.htm");
    EXPECT_EQ(Link("http://host/dir/other.htm"), "Host/Dir/other.htm");
    // A folder must match as a whole: "Dir" on disk does not lend its spelling to "Dir x".
    EXPECT_EQ(Link("http://host/Dir%20x/a"), "Host/Dir%20x/a");
}

}  // namespace

TEST_F(LocalLink, ConcurrentMappingGivesTheSameNames) {
    std::vector<std::string> Urls;
    for (int I = 0; I < 200; ++I)
        Urls.push_back("http://h" + std::to_string(I % 7) + "/con/a%20b/" + std::to_string(I) +
                       "?q=" + std::string(static_cast<size_t>(I), 'x'));
    // The expected names are made on one thread before the others start.
    std::vector<std::string> Expected;
    for (const std::string& U : Urls) Expected.push_back(Link(U));
    std::vector<std::thread> Threads;
    std::atomic<int> Mismatches{0};
    for (int T = 0; T < 4; ++T) {
        // T is captured by value because the loop changes it while the threads run. Each thread
        // opens its own handle on its own database, but all share the record and the project.
        Threads.emplace_back([&, T] {
            tw::TDBURLs2 H;
            tw::OpenUrlDatabase(H, "TS_" + std::to_string(T));
            for (size_t I = 0; I < Urls.size(); ++I) {
                bool C = false;
                const std::string L = tw::UrlToLocalFileName(&Rec, Urls[I], false, false, false, &H,
                                                             nullptr, 0, false, 0, C);
                if (L != Expected[I]) ++Mismatches;
                std::string Key = L;
                // Reading the URL back shows that entries written at the same time did not get
                // mixed up.
                if (!tw::LookupUrlOfFile(Key, &H) || Key != Urls[I]) ++Mismatches;
            }
            tw::CloseUrlDatabase(H);
        });
    }
    // The threads use this function's locals by reference, so they must end before the total is
    // read and the locals go away.
    for (auto& Th : Threads) Th.join();
    EXPECT_EQ(Mismatches.load(), 0);
}

// ---- Saved pages opened from file:// in a real browser ----------------------------------------

namespace {

// A 1x1 PNG image.
const std::string kPng = std::string(
    "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1F\x15\xC4\x89"
    "\0\0\0\nIDAT\x78\x9C\x63\0\x01\0\0\x05\0\x01\x0D\x0A\x2D\xB4"
    "\0\0\0\0IEND\xAE\x42\x60\x82",
    67);

// Escaping "&" and the double quote is enough because SaveSite puts the links in double-quoted
// attributes. The browser undoes it, so it requests the link exactly as the mapping wrote it.
std::string HtmlAttr(std::string_view S) {
    std::string R;
    for (char Ch : S) {
        if (Ch == '&')
            R += "&amp;";
        else if (Ch == '"')
            R += "&quot;";
        else
            R += Ch;
    }
    return R;
}

// True for a target saved as an image (its path ends in ".png", any case).
bool IsImage(std::string_view Url) {
    // Query and fragment are cut first: "i.png?v=1.2" is an image, "img.php?w=10" is a page.
    // Without either, find_first_of gives npos and the whole URL is kept.
    Url = Url.substr(0, Url.find_first_of("?#"));
    return tw::EndsWithLower(Url, ".png");
}

// Saves every target under the file-name form and one page that links to all of them with the
// link form: images as <img>, pages as <a> that the page's script requests. On load the script
// writes into the title which links did not load. Answers the page's full file name.
std::string SaveSite(tw::TDClass& Project, const std::string& PageUrl,
                     const std::vector<std::string>& Targets) {
    tw::TLocalNameRecord Rec;
    Rec.Project = &Project;
    const std::string& Root = Project.DownloadDir;
    // Gives the full name below the download folder. The URL is copied first because the call
    // rewrites it in place.
    auto FileOf = [&](const std::string& Url) {
        std::string F = Url;
        tw::UrlToRelativeName(&Project, F, true, true, false, nullptr, nullptr, Root);
        return F;
    };
    for (const std::string& T : Targets) {
        std::string F = FileOf(T);
        // The download step saves an MMS stream under ".asf".
        if (tw::StartsWith(T, "mms://") && tw::EndsWith(F, ".htm"))
            F.replace(F.size() - 4, 4, ".asf");
        tw::ForceFileDirectories(F);
        const std::string Body =
            IsImage(T) ? kPng : "<!doctype html><meta charset=\"utf-8\"><title>target</title>";
        // A failed save is reported with its URL and file, and the remaining targets are still
        // written.
        EXPECT_TRUE(tw::SaveStrToFile(F, Body)) << T << " -> " << F;
    }
    // The page's own folder depth below the download folder gives the climb to the root.
    bool Changed = false;
    const std::string PageLink = tw::UrlToLocalFileName(&Rec, PageUrl, false, false, false, nullptr,
                                                        nullptr, 0, false, 0, Changed);
    std::string Up;
    for (char Ch : PageLink.substr(0, PageLink.find('#')))
        if (Ch == '/') Up += "../";
    std::string Html =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>pending</title></head><body>\n";
    // Links are written after all targets are saved, because the link form takes the spelling it
    // finds on disk.
    for (const std::string& T : Targets) {
        const std::string Link = Up + tw::UrlToLocalFileName(&Rec, T, false, false, false, nullptr,
                                                             nullptr, 0, false, 0, Changed);
        Html += IsImage(T) ? "<img src=\"" + HtmlAttr(Link) + "\">\n"
                           : "<a class=\"page\" href=\"" + HtmlAttr(Link) + "\">page</a>\n";
    }
    // The load event comes after the images have finished, and the page requests are synchronous,
    // so the title is set once, when each result is known. A page counts as loaded only if its
    // text holds the target title. Failures are listed by the attribute as written, not by the
    // resolved address.
    Html += R"(<script>
window.onload = function () {
  var bad = [];
  var imgs = document.images;
  for (var i = 0; i < imgs.length; i++)
    if (!(imgs[i].complete && imgs[i].naturalWidth > 0)) bad.push(imgs[i].getAttribute('src'));
  var pages = document.querySelectorAll('a.page');
  for (var j = 0; j < pages.length; j++) {
    var ok = false;
    try {
      var x = new XMLHttpRequest();
      x.open('GET', pages[j].href, false);
      x.send();
      ok = x.responseText.indexOf('<title>target</title>') >= 0;
    } catch (e) {}
    if (!ok) bad.push(pages[j].getAttribute('href'));
  }
  document.title = bad.length ? 'FAILED ' + bad.join(' | ')
                              : 'LOADED ' + (imgs.length + pages.length);
};
</script></body></html>
)";
    const std::string Page = FileOf(PageUrl);
    tw::ForceFileDirectories(Page);
    EXPECT_TRUE(tw::SaveStrToFile(Page, Html));
    return Page;
}

std::string BrowserTitle(const std::string& PageFile, const twtest::TempDir& Profile) {
    const std::string Url = "file://" + tw::ToSystemPath(PageFile);
    const twtest::RunResult R = twtest::RunProgram({"timeout",
                                                    "-k",
                                                    "5",
                                                    "60",
                                                    "chromium",
                                                    "--headless",
                                                    "--no-sandbox",
                                                    "--disable-gpu",
                                                    "--disable-quic",
                                                    "--no-first-run",
                                                    "--disable-background-networking",
                                                    "--disable-component-update",
                                                    "--disable-sync",
                                                    "--disable-dev-shm-usage",
                                                    "--allow-file-access-from-files",
                                                    "--host-resolver-rules=MAP * ~NOTFOUND",
                                                    "--user-data-dir=" + Profile.str(),
                                                    "--virtual-time-budget=10000",
                                                    "--dump-dom",
                                                    Url});
    // The first match is the title in the head; the script further down contains the same tags as
    // text.
    const size_t A = R.out.find("<title>");
    const size_t B = R.out.find("</title>");
    // The whole output is returned instead, so the failed comparison shows what the browser
    // printed.
    if (A == std::string::npos || B == std::string::npos || B < A) return "no title: " + R.out;
    return R.out.substr(A + 7, B - A - 7);
}

TEST(LocalLinkBrowser, SavedPagesLoadEveryLinkedPageAndImage) {
    // Checked before anything is set up. A missing browser fails the test; it is not skipped.
    ASSERT_TRUE(twtest::HaveProgram("chromium"))
        << "chromium is installed by scripts/install-deps.sh";
    twtest::TempDir Dir, Profile;
    auto Db = std::make_shared<tw::MemoryUrlDatabase>();
    tw::SetUrlDatabaseEngine(Db);

    // The targets cover ports, logins, dot segments, device names, reserved characters, names that
    // differ only in case, and paths and queries long enough to be shortened.
    const std::vector<std::string> Targets = {
        "http://www.example.com/",
        "http://www.example.com/img/logo.png",
        "http://www.example.com/a%20b/c%20d.htm",
        "http://www.example.com/a b/space.png",
        "http://www.example.com/search?q=a/b&x=1",
        "http://www.example.com/img.php?w=10&h=%3F",
        "https://user:pw@secure.example.com:8443/acct/",
        "https://secure.example.com:443/i.png?v=1.2",
        "ftp://ftp.example.org/pub/readme.htm",
        "http://www.example.com/caf%C3%A9/men%C3%BC.png",
        "http://www.example.com/caf\xC3\xA9/raw.htm",
        "http://www.example.com/%7Euser/%2C%21%28%29%5B%5D.png",
        "http://www.example.com/dir/./x/../y.htm",
        "http://www.example.com/../../escape.png",
        "http://www.example.com/trailing./dots. /t.htm",
        "http://www.example.com/Case/Img.PNG",
        "http://www.example.com/case/img.png",
        "http://www.example.com/CASE/page.htm",
        "http://www.example.com/con/x.png",
        "http://www.example.com/a*b:c|d/x.htm",
        "http://www.example.com/under_2Fscore.png",
        "http://www.example.com/percent%25/%zz.htm",
        "http://www.example.com/docs/" + std::string(120, 'a') + "/" + std::string(100, 'b') +
            ".png",
        "http://www.example.com/list.php?" + std::string(300, 'q'),
        "http://www.example.com/" + std::string(300, 's') + ".png",
        "http://www.example.com/frag.htm#section",
        "mms://media.example.com/clips/",
        "http://www.example.com/semi;colon/%2B.htm",
    };
    tw::TDClass Plain;
    // The two sites get separate subfolders, so files of one cannot satisfy links of the other.
    Plain.DownloadDir = tw::FromSystemPath((Dir.path() / "plain").string()) + "\\";
    const std::string Page1 =
        SaveSite(Plain, "http://www.example.com/pages/deep/index.html", Targets);
    // The count proves that the script ran to its end and saw each target; a script that never ran
    // would leave "pending".
    EXPECT_EQ(BrowserTitle(Page1, Profile), "LOADED " + std::to_string(Targets.size()));
    // The check itself sees a missing file.
    std::string Gone = "http://www.example.com/a b/space.png";
    // The same arguments as SaveSite uses, so this names the very file it wrote.
    tw::UrlToRelativeName(&Plain, Gone, true, true, false, nullptr, nullptr, Plain.DownloadDir);
    ASSERT_TRUE(tw::DeleteFile(Gone));
    EXPECT_EQ(BrowserTitle(Page1, Profile), "FAILED ../../../www.example.com/a b/space.png");

    // International file names: the bytes of the URL stay bytes of the names.
    tw::TDClass Intl;
    Intl.ConvertFileNames = true;
    Intl.DownloadDir = tw::FromSystemPath((Dir.path() / "intl").string()) + "\\";
    // The names come both as raw UTF-8 and as escapes, in host, folder and file. The page itself
    // also lies in a folder given by escapes.
    const std::vector<std::string> IntlTargets = {
        "http://www.example.com/caf%C3%A9/men%C3%BC.png", "http://www.example.com/日本/索引.htm",
        "http://bücher.example/straße.png", "http://www.example.com/%E6%97%A5/a%20b.htm"};
    const std::string Page2 =
        SaveSite(Intl, "http://www.example.com/%E6%97%A5/start.htm", IntlTargets);
    EXPECT_EQ(BrowserTitle(Page2, Profile), "LOADED " + std::to_string(IntlTargets.size()));
    // This test has no fixture, so it takes out the engine itself.
    tw::SetUrlDatabaseEngine(nullptr);
}

}  // namespace
