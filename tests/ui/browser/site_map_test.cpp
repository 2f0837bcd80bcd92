// The site map beside the browser: the pictures of file types, what a row opens, the stored file
// behind a browser address (through the local web server's own lookup), and the panel itself
// over a real download folder (keys, double click, the row following the browser).
#include <gtest/gtest.h>

#include <QAction>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <filesystem>

#include "platform/paths.h"
#include "server/web_test_store.h"
#include "support/test_support.h"
#include "ui/browser/site_map.h"
#include "ui/browser/site_map_view.h"
#include "foundation/map_strings.h"
#include "ui/monitor/dir_tree.h"
#include "ui/shell/ui_strings.h"

using namespace tw;
namespace fs = std::filesystem;

// Where a MIME type is given it decides over the name: get.php yields 58 as application/javascript
// and 12 as text/html, with the charset parameter ignored. With an empty type the extension
// decides, in upper or lower case, after the query is cut off: "page.asp?id=1" counts as .asp.
TEST(SiteMap, PictureOfAFileGoesByItsTypeOrMime) {
    struct Case {
        const char* Mime;
        const char* Name;
        int Image;
    } Cases[] = {
        {"", "style.css", 59},
        {"text/css", "style", 59},
        {"", "photo.tif", 14},  // listed twice: the first row wins
        {"", "letter.rtf", 15},
        {"", "page.asp?id=1", 12},
        {"", "page.asp?v=1.2", 12},  // a dot in the query is no extension
        {"", "INDEX.HTM", 12},
        {"", "app.JS", 58},
        {"application/javascript", "get.php", 58},
        {"text/html; charset=utf-8", "get.php", 12},
        {"image/webp", "pic", 14},
        {"application/zip", "x.bin", 20},
        {"application/rar", "x.bin", 20},
        {"application/java-archive", "lib.JAR", 20},
        {"", "example.com/", 12},
        {"", "font.woff2", 24},
        {"", "noext", kSiteMapUnknownImage},
        {"", "weird.exe,zip", kSiteMapUnknownImage},  // a comma never matches across rows
        {"", "tail.", kSiteMapUnknownImage},
        {"", "", kSiteMapUnknownImage},
    };
    for (const Case& C : Cases) EXPECT_EQ(SiteMapImageIndex(C.Mime, C.Name), C.Image) << C.Mime << " " << C.Name;
}

// Turns a row's path below the root into the item to open: backslashes become slashes and a
// segment made of the prefix, "ovr" in either case and digits is left out. So
// "a\%&OVR12\%&ovr0\b.htm" becomes "a/b.htm". The root ignores its path and opens default.htm, and
// an empty prefix removes nothing.
TEST(SiteMap, RowOpensItsPathWithoutOverflowFolders) {
    struct Case {
        const char* Path;
        bool Root, Folder;
        const char* Prefix;
        const char* Item;
    } Cases[] = {
        {"", true, true, "%&", "default.htm"},
        {"http@x.com\\a\\b.htm", false, false, "%&", "http@x.com/a/b.htm"},
        {"http@x.com\\a\\", false, true, "%&", "http@x.com/a/"},  // a folder opens its default page
        {"http@x.com\\a\\", false, false, "%&", "http@x.com/a"},
        {"a\\%&ovr3\\b.htm", false, false, "%&", "a/b.htm"},
        {"a\\%&OVR12\\%&ovr0\\b.htm", false, false, "%&", "a/b.htm"},
        {"a\\x%&ovr3\\b.htm", false, false, "%&", "a/x%&ovr3/b.htm"},  // only whole segments
        {"a\\%&ovr3", false, false, "%&", "a/"},
        {"a\\~ovr1\\c.htm", false, false, "~", "a/c.htm"},
        {"a\\%&ovr1\\c.htm", false, false, "", "a/%&ovr1/c.htm"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(SiteMapBrowseItem(C.Path, C.Root, C.Folder, C.Prefix), C.Item) << C.Path;
}

TEST(SiteMap, StoredFileOfABrowserAddress) {
    web::test::TStore S;
    // This must equal the port written into Base; the row with 8124 relies on the two being
    // different.
    const int Port = 8123;
    const std::string Page = web::test::Internal(S.Docs / "host" / "a b.html");
    const std::string Base = "http://127.0.0.1:8123/";
    struct Case {
        std::string Address;
        bool Running;
        std::string Want;
    } Cases[] = {
        {Base + "7/host/a%20b.html", true, Page},
        {"http://localhost:8123/7/host/a%20b.html#top", true, Page},
        {Base + "My%20Docs/host/a%20b.html", true, Page},
        {Base + "7/host/sub/f.html", true, web::test::Internal(S.Docs / "host" / "sub" / "%&ovr2" / "f.html")},
        {Base + "7/host/a%20b.html", false, ""},               // the server does not run
        {"http://127.0.0.1:8124/7/host/a%20b.html", true, ""}, // another server
        {"http://example.com:8123/7/host/a%20b.html", true, ""},
        {"https://127.0.0.1:8123/7/host/a%20b.html", true, ""},
        {Base + "7/host/missing.html", true, ""},
        {Base + "7/host/link.html", true, ""},                 // a planted link leads nowhere
        {Base + "7/host/../../outside/secret.txt", true, ""},
        {Base + "My%20Docs/%2e%2e/outside/secret.txt", true, ""},
        {"file://" + (S.Docs / "host" / "a b.html").string(), true, Page},
        {"file://otherhost/tmp/x.html", true, ""},
        {"about:blank", true, ""},
        {"", true, ""},
    };
    for (const Case& C : Cases) EXPECT_EQ(StoredPathForAddress(C.Address, C.Running, Port), C.Want) << C.Address;
}

namespace {

// A download folder of two hosts, a deep file and an overflow folder, shown in a panel.
struct MapFixture {
    // Members are destroyed in reverse order, so the panel goes before the temporary folder it
    // shows is removed.
    twtest::TempDir Dir;
    TSiteMapPanel Panel;
    std::string Folder;
    MapFixture() {
        for (const char* F : {"http@example.com/index.htm", "http@example.com/a/b/c/deep.htm",
                              "http@example.com/a/%&ovr1/over.htm", "http@other.net/style.css"})
        {
            fs::create_directories((Dir.path() / F).parent_path());
            twtest::WriteFileBytes(Dir.path() / F, "x");
        }
        // The trailing backslash lets Select append a relative path directly.
        Folder = ToInternalSpelling(Dir.path()) + "\\";
        Panel.resize(400, 600);
        Panel.ShowFolder(Folder);
        // The tree is filled while events run, so the constructor waits until filling has ended
        // and the single root row is there. A test that selected earlier could miss its row.
        EXPECT_TRUE(twtest::PumpUntil([&] { return !Panel.Tree().Filling() && Panel.Tree().rowCount() == 1; }));
    }
    // Takes a path with backslashes and overflow folders as they are stored, makes its row
    // current, opening the folders above it if needed, and returns that row.
    QModelIndex Select(const std::string& Relative) {
        EXPECT_TRUE(Panel.SelectStoredPath(Folder + Relative)) << Relative;
        return Panel.View().currentIndex();
    }
};

}  // namespace

// Checks the ways of opening rows through the OpenItems signal: its first argument is the list of
// items, its second whether they go to a new tab. Opened keeps growing through the test, so the
// sizes and positions below are running totals.
TEST(SiteMapPanel, EnterAndDoubleClickOpenTheSelectedRows) {
    MapFixture F;
    QSignalSpy Opened(&F.Panel, &TSiteMapPanel::OpenItems);
    F.Panel.show();
    QApplication::setActiveWindow(&F.Panel);
    // Key presses need an active window and a focused view, so the test stops here if the window
    // system does not activate the panel.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&F.Panel));
    const QModelIndex Deep = F.Select("http@example.com\\a\\b\\c\\deep.htm");
    ASSERT_TRUE(Deep.isValid());
    EXPECT_EQ(Deep.data().toString(), "deep.htm");
    F.Panel.View().setFocus();

    // The stored path is sent with forward slashes and relative to the root; a plain Return asks
    // for no new tab.
    QTest::keyClick(&F.Panel.View(), Qt::Key_Return);
    ASSERT_EQ(Opened.size(), 1);
    EXPECT_EQ(Opened[0][0].toStringList(), QStringList{"http@example.com/a/b/c/deep.htm"});
    EXPECT_FALSE(Opened[0][1].toBool());

    // This is the keypad's Enter, a different key code from Return, so both keys are covered; Ctrl
    // turns the new-tab argument on.
    QTest::keyClick(&F.Panel.View(), Qt::Key_Enter, Qt::ControlModifier);
    ASSERT_EQ(Opened.size(), 2);
    EXPECT_TRUE(Opened[1][1].toBool());

    // This file lies in an overflow folder: the row is found by its stored path, but the item
    // opened below leaves out "%&ovr1".
    const QModelIndex Over = F.Select("http@example.com\\a\\%&ovr1\\over.htm");
    QCoreApplication::processEvents();  // the view lays out the rows it opened
    const QRect R = F.Panel.View().visualRect(Over);
    // A click outside the viewport would hit nothing, so the row is first shown to be visible.
    ASSERT_TRUE(F.Panel.View().viewport()->rect().contains(R.center()));
    // The plain click adds no signal while single-click browsing is off; click and double click
    // together raise the total from 2 to 3.
    QTest::mouseClick(F.Panel.View().viewport(), Qt::LeftButton, {}, R.center());
    QTest::mouseDClick(F.Panel.View().viewport(), Qt::LeftButton, {}, R.center());
    ASSERT_EQ(Opened.size(), 3);
    EXPECT_EQ(Opened[2][0].toStringList(), QStringList{"http@example.com/a/over.htm"});

    // Two rows: each in a tab of its own.
    F.Panel.View().selectionModel()->select(F.Select("http@other.net\\style.css"),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    F.Panel.View().selectionModel()->select(Deep, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Browse is asked for no new tab, yet the signal carries true, since two pages cannot share
    // one tab.
    F.Panel.Browse(false);
    ASSERT_EQ(Opened.size(), 4);
    EXPECT_EQ(Opened[3][0].toStringList().size(), 2);
    EXPECT_TRUE(Opened[3][1].toBool());

    // The root opens the default document.
    F.Panel.View().setCurrentIndex(F.Panel.Tree().index(0, 0));
    F.Panel.Browse(false);
    ASSERT_EQ(Opened.size(), 5);
    EXPECT_EQ(Opened[4][0].toStringList(), QStringList{"default.htm"});
    // The row's picture agrees with SiteMapImageIndex, which gives 59 for style.css in the table
    // above.
    EXPECT_EQ(F.Panel.Tree().data(F.Select("http@other.net\\style.css"), TDirTree::ImageRole).toInt(), 59);
}

// FollowAddress returns true when it could select the file behind the address. It returns false
// for a web page elsewhere, for a file outside the folder and when no folder is shown.
TEST(SiteMapPanel, RowFollowsTheBrowsedFile) {
    MapFixture F;
    const fs::path Deep = F.Dir.path() / "http@example.com" / "a" / "b" / "c" / "deep.htm";
    EXPECT_TRUE(F.Panel.FollowAddress(QUrl::fromLocalFile(QString::fromStdString(Deep.string()))));
    EXPECT_EQ(F.Panel.View().currentIndex().data().toString(), "deep.htm");
    // A page from elsewhere leaves the selection as it was.
    EXPECT_FALSE(F.Panel.FollowAddress(QUrl("https://example.com/")));
    EXPECT_FALSE(F.Panel.FollowAddress(QUrl::fromLocalFile("/nonexistent/x.htm")));
    EXPECT_EQ(F.Panel.View().currentIndex().data().toString(), "deep.htm");
    // Nothing shown: nothing selected, nothing opened.
    F.Panel.ShowFolder({});
    EXPECT_FALSE(F.Panel.FollowAddress(QUrl::fromLocalFile(QString::fromStdString(Deep.string()))));
    QSignalSpy Opened(&F.Panel, &TSiteMapPanel::OpenItems);
    F.Panel.Browse(false);
    EXPECT_EQ(Opened.size(), 0);
}

// Single-click browsing opens a row with one click (a double click adds nothing); closing
// unused folders closes the other folders beside the one opened; Refresh reads the folder again
// and keeps the selected row, showing a file that appeared meanwhile.
TEST(SiteMapPanel, SingleClickClosedFoldersAndRefresh) {
    MapFixture F;
    QSignalSpy Opened(&F.Panel, &TSiteMapPanel::OpenItems);
    QSignalSpy Switched(&F.Panel, &TSiteMapPanel::SingleClickBrowsingChanged);
    F.Panel.show();
    // Mouse events sent to the view need a shown and laid-out window, not an active one, so
    // exposure is enough here.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&F.Panel));
    auto* Single = F.Panel.findChild<QAction*>("mpTSingleClickMap");
    ASSERT_NE(Single, nullptr);
    // Triggering the action takes the path of a user's click on it: the mode changes and the panel
    // reports it once.
    Single->trigger();
    EXPECT_TRUE(F.Panel.SingleClickBrowsing());
    ASSERT_EQ(Switched.size(), 1);
    EXPECT_TRUE(Switched[0][0].toBool());

    // Selecting the row by program opens nothing, even in single-click mode: the total is 1 only
    // after the mouse click.
    const QModelIndex Css = F.Select("http@other.net\\style.css");
    QCoreApplication::processEvents();
    const QRect R = F.Panel.View().visualRect(Css);
    QTest::mouseClick(F.Panel.View().viewport(), Qt::LeftButton, {}, R.center());
    ASSERT_EQ(Opened.size(), 1);
    EXPECT_EQ(Opened[0][0].toStringList(), QStringList{"http@other.net/style.css"});
    // The signal is emitted by hand to reach the double-click handler alone, without the click
    // that comes before a real double click.
    emit F.Panel.View().doubleClicked(Css);
    EXPECT_EQ(Opened.size(), 1);  // the double click adds nothing
    // Setting the mode from code must also uncheck the action, so that the button and the
    // behaviour do not drift apart.
    F.Panel.SetSingleClickBrowsing(false);
    EXPECT_FALSE(Single->isChecked());
    // Without this pause the next click could be joined with the earlier one at the same spot into
    // a double click, which would open the row and spoil the count.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QTest::mouseClick(F.Panel.View().viewport(), Qt::LeftButton, {}, R.center());
    EXPECT_EQ(Opened.size(), 1);
    // With the mode off the roles are swapped: the click before this added nothing, and the double
    // click opens the row.
    emit F.Panel.View().doubleClicked(Css);
    EXPECT_EQ(Opened.size(), 2);

    F.Panel.SetCloseUnusedFolders(true);
    // Css.parent() is the other.net folder and the next line takes the example.com folder beside
    // it. They are opened one after the other, and opening the second must close the first.
    const QModelIndex Other = Css.parent();
    const QModelIndex Example = F.Select("http@example.com\\index.htm").parent();
    ASSERT_TRUE(Other.isValid() && Example.isValid());
    F.Panel.View().expand(Other);
    EXPECT_TRUE(F.Panel.View().isExpanded(Other));
    F.Panel.View().expand(Example);
    EXPECT_TRUE(F.Panel.View().isExpanded(Example));
    EXPECT_FALSE(F.Panel.View().isExpanded(Other));

    // The file is written after the folder was read, so the tree cannot know it until Refresh.
    twtest::WriteFileBytes(F.Dir.path() / "http@other.net" / "new.css", "y");
    F.Select("http@other.net\\style.css");
    F.Panel.Refresh();
    // Refresh reads in steps and puts the selection back during them, so both the end of filling
    // and the returned row are awaited.
    ASSERT_TRUE(twtest::PumpUntil([&] {
        return !F.Panel.Tree().Filling() && F.Panel.View().currentIndex().data().toString() == "style.css";
    }));
    EXPECT_NE(F.Panel.Tree().FindNodeByPath("http@other.net\\new.css"), nullptr);
}

// Searches the disk itself, with no panel. The text may stand anywhere in a name, ignoring case
// unless MatchCase is set: "README" finds Readme.TXT in the first mode and nothing in the second.
TEST(SiteMap, FindFileInFolderNeverFollowsALink) {
    twtest::TempDir Dir, Outside;
    for (const char* F : {"a/Readme.TXT", "a/b/deep.htm", "c/x.htm"}) {
        fs::create_directories((Dir.path() / F).parent_path());
        twtest::WriteFileBytes(Dir.path() / F, "x");
    }
    twtest::WriteFileBytes(Outside.path() / "secret.htm", "x");
    // d-link points to a folder outside the tree that holds secret.htm; the search may report the
    // link by its name but must not enter it.
    fs::create_directory_symlink(Outside.path(), Dir.path() / "d-link");
    // Root has no trailing backslash here, unlike the Folder of MapFixture, so the expected paths
    // and the calls add it themselves.
    const std::string Root = ToInternalSpelling(Dir.path());
    // A found folder is returned with a trailing backslash, a file or a link without one. For
    // ".htm" the walk goes into a, then into a\b, and meets deep.htm before it ever reaches
    // c\x.htm. An empty text finds nothing.
    struct Case {
        const char* Text;
        bool MatchCase;
        std::string Want;
    } Cases[] = {
        {"deep", false, Root + "\\a\\b\\deep.htm"},
        {"README", false, Root + "\\a\\Readme.TXT"},
        {"README", true, ""},
        {"b", false, Root + "\\a\\b\\"},  // a folder, before the files below it
        {".htm", false, Root + "\\a\\b\\deep.htm"},  // depth first, in name order
        {"secret", false, ""},  // behind a link
        {"link", false, Root + "\\d-link"},  // the link itself by its name
        {"", false, ""},
    };
    for (const Case& C : Cases) EXPECT_EQ(FindFileInFolder(Root + "\\", C.Text, C.MatchCase), C.Want) << C.Text;
    // A folder that does not exist gives an empty result just as a fruitless search does.
    EXPECT_EQ(FindFileInFolder(Root + "\\missing\\", "x", false), "");
}

// The steps share one panel, and a search goes on from the row the step before left selected, so
// their order matters. From deep.htm "STYLE" passes the rest of example.com and reaches other.net;
// "index" then fails, because index.htm lies before style.css and the search does not start again
// at the top.
TEST(SiteMapPanel, FindWalksOnThroughFoldersNotYetRead) {
    MapFixture F;
    QSignalSpy Done(&F.Panel, &TSiteMapPanel::FindDone);
    struct Step {
        const char* Text;
        bool MatchCase;
        bool Found;
        const char* Selected;
    } Steps[] = {
        {"deep", false, true, "deep.htm"},     // inside a host folder never opened
        {"STYLE", false, true, "style.css"},   // on past a folder searched in vain
        {"index", false, false, "style.css"},  // nothing after: the selection stays
        {"Deep", true, false, "style.css"},
    };
    for (const Step& S : Steps) {
        // The count is taken before FindNext, so the wait works whether FindDone arrives during
        // the call or later from the event loop.
        const int Before = Done.size();
        F.Panel.FindNext(S.Text, S.MatchCase);
        ASSERT_TRUE(twtest::PumpUntil([&] { return Done.size() > Before; })) << S.Text;
        EXPECT_EQ(Done.last()[0].toBool(), S.Found) << S.Text;
        EXPECT_EQ(F.Panel.View().currentIndex().data().toString(), S.Selected) << S.Text;
        // By the time FindDone is seen, the panel must no longer count as searching, whether or
        // not it found something.
        EXPECT_FALSE(F.Panel.Finding());
    }
}

// Over a project's URL map: the root carries the project's caption and opens its start page,
// only what the map holds is shown (a file on the disk outside the map is not), a file the
// running project saves joins the map and is selected, and Start takes the files' addresses.
TEST(SiteMapPanel, AProjectsUrlMapIsShownAndGrowsAsFilesAreSaved) {
    twtest::TempDir Dir;
    // All four files exist on the disk, but the map gets just index.htm and page.htm, so the tree
    // shows whether its rows come from the map or from the disk.
    for (const char* F : {"http@example.com/index.htm", "http@example.com/a/page.htm", "http@example.com/stray.htm",
                          "http@example.com/a/new.htm"}) {
        fs::create_directories((Dir.path() / F).parent_path());
        twtest::WriteFileBytes(Dir.path() / F, "x");
    }
    const std::string Folder = ToInternalSpelling(Dir.path()) + "\\";
    auto Map = std::make_unique<TMapStringsA>();
    // A map line is the full stored path, then the MIME type and the named fields, parted by tabs.
    Map->Add(Folder + "http@example.com\\index.htm\ttext/html\tA=0\tFS=1");
    Map->Add(Folder + "http@example.com\\a\\page.htm\ttext/html\tA=1\tFS=1");
    TSiteMapPanel Panel;
    Panel.resize(400, 600);
    QSignalSpy Opened(&Panel, &TSiteMapPanel::OpenItems);
    // The panel takes over the map, so Map is null after this call. 42 is the owner's number,
    // which ShowsMapOf compares with.
    Panel.ShowProjectMap(std::move(Map), "Example", Folder, 42, "http@example.com/index.htm");
    EXPECT_TRUE(Panel.ShowsMap());
    EXPECT_TRUE(Panel.ShowsMapOf(42));
    EXPECT_FALSE(Panel.ShowsMapOf(41));
    TDirTree& T = Panel.Tree();
    const QModelIndex Root = T.index(0, 0);
    EXPECT_EQ(Root.data().toString(), "Example");
    // The start page is selected first.
    ASSERT_TRUE(twtest::PumpUntil([&] { return Panel.View().currentIndex().data().toString() == "index.htm"; }));
    const QModelIndex Host = T.index(0, 0, Root);
    EXPECT_EQ(Host.data().toString(), "http://example.com");
    // Direct children of the host, folders before files: page.htm is not listed because it lies
    // one level down in a.
    std::vector<std::string> Rows;
    for (int R = 0; R < T.rowCount(Host); ++R) Rows.push_back(T.index(R, 0, Host).data().toString().toStdString());
    EXPECT_EQ(Rows, (std::vector<std::string>{"a", "index.htm"})) << "stray.htm is on the disk, not in the map";

    Panel.View().setCurrentIndex(Root);
    Panel.Browse(false);
    ASSERT_EQ(Opened.size(), 1);
    EXPECT_EQ(Opened[0][0].toStringList(), QStringList{"http@example.com/index.htm"}) << "the root opens the start page";

    struct Step {
        std::string Line;
        bool Select;
        bool Added;
    };
    // The first line lies under the shown folder and joins the map. The second lies under another
    // folder, so AddMapLine refuses it and returns false although selection was asked for.
    const Step Steps[] = {
        {Folder + "http@example.com\\a\\new.htm\ttext/html\tA=2\tFS=0", true, true},
        {"\\elsewhere\\http@other.net\\x.htm\ttext/html", true, false},
    };
    for (const Step& S : Steps) {
        SCOPED_TRACE(S.Line);
        EXPECT_EQ(Panel.AddMapLine(S.Line, S.Select), S.Added);
        if (S.Added) EXPECT_EQ(Panel.View().currentIndex().data().toString(), "new.htm");
    }
    // ClearAndSelect leaves exactly the current row, new.htm, selected, so one address and one
    // item are expected below.
    Panel.View().selectionModel()->select(Panel.View().currentIndex(),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(Panel.SelectedFileUrls(), std::vector<std::string>{"http://example.com/a/new.htm"});
    Panel.Browse(false);
    ASSERT_EQ(Opened.size(), 2);
    EXPECT_EQ(Opened[1][0].toStringList(), QStringList{"http@example.com/a/new.htm"});

    // The disk again: the map goes, every file shows.
    Panel.ShowFolder(Folder);
    EXPECT_FALSE(Panel.ShowsMap());
    // Without a map there is nothing to add to, so even a line that fits the folder is refused.
    EXPECT_FALSE(Panel.AddMapLine(Folder + "http@example.com\\a\\new.htm", false));
    ASSERT_TRUE(twtest::PumpUntil([&] { return !T.Filling() && T.rowCount() == 1; }));
    EXPECT_EQ(T.index(0, 0).data().toString(), "Web Sites");
}

// The level is either the A field as it stands or the project's levels less the L field: 3 - 1 = 2
// in the first row. "l=x" counts as 0 and gives 3 - 0 = 3, which also shows that field names match
// in either case. L=4 is more than the 3 levels, so no text is made, and the same goes for a line
// with neither field. A missing size is left out, and Date is appended as given, with its own
// leading comma.
TEST(SiteMap, FileDetailsOverTheUrlMap) {
    // The labels in the expected texts are interface strings, so these are loaded before the first
    // call.
    LoadBuiltInUIStrings();
    struct Case {
        const char* Fields;
        int Levels;
        const char* Date;
        const char* Details;
    };
    const Case Cases[] = {
        {"text/html\tL=1\tFS=120", 3, ", Downloaded: D", "File Level: 2, Size: 120 bytes, Downloaded: D"},
        {"text/html\tl=x\tfs=5", 3, "", "File Level: 3, Size: 5 bytes"},
        {"text/html\tL=4\tFS=5", 3, "", ""},
        {"text/html\tA=2\tFS=7", 3, "", "File Level: 2, Size: 7 bytes"},
        {"text/html\tA=2", 3, ", Downloaded: D", "File Level: 2"},
        {"text/html\tFS=7", 3, "", ""},
        {"", 3, "", ""},
        {"image/png\tA=1\tFS= 9 \tmore", 0, "", "File Level: 1, Size: 9 bytes"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(SiteMapFileDetails(C.Fields, C.Levels, C.Date), C.Details) << C.Fields;
}

TEST(SiteMapPanel, AFileRowOverTheMapTellsItsDetails) {
    LoadBuiltInUIStrings();
    twtest::TempDir Dir;
    fs::create_directories(Dir.path() / "http@example.com");
    twtest::WriteFileBytes(Dir.path() / "http@example.com" / "index.htm", "x");
    const std::string Folder = ToInternalSpelling(Dir.path()) + "\\";
    auto Map = std::make_unique<TMapStringsA>();
    Map->Add(Folder + "http@example.com\\index.htm\ttext/html\tL=1\tFS=1");
    TSiteMapPanel Panel;
    // The panel asks this callback for a project's levels by the owner number given to
    // ShowProjectMap. It is set before the map is shown; project 7 has 4 levels, any other number
    // gets 0.
    Panel.ProjectLevels = [](std::uint64_t Owner) { return Owner == 7 ? 4 : 0; };
    QSignalSpy Details(&Panel, &TSiteMapPanel::MapFileDetails);
    Panel.ShowProjectMap(std::move(Map), "Example", Folder, 7, "");
    // The project's 4 levels less the 1 left below the file; its size; its date on the disk.
    ASSERT_TRUE(Panel.SelectStoredPath(Folder + "http@example.com\\index.htm"));
    // The details may arrive after the selection and an empty text may come first, so the wait is
    // for the latest signal to carry some text.
    ASSERT_TRUE(twtest::PumpUntil([&] { return !Details.isEmpty() && !Details.back()[0].toString().isEmpty(); }));
    const std::string Text = Details.back()[0].toString().toStdString();
    // rfind with position 0 tests the beginning alone, because the file's date after "Downloaded:
    // " differs from run to run.
    EXPECT_EQ(Text.rfind("File Level: 3, Size: 1 bytes, Downloaded: ", 0), 0u) << Text;
    // The root: nothing to tell.
    Panel.View().setCurrentIndex(Panel.Tree().index(0, 0));
    // An empty text must be sent as well, otherwise the details of the file selected before would
    // stay on show.
    ASSERT_TRUE(twtest::PumpUntil([&] { return Details.back()[0].toString().isEmpty(); }));
}
