// Browsing with the built-in browser hidden (View > Internal Browser off): web addresses go to
// the desktop's browser and anything else is refused with a message; and streaming media of a
// project goes to the desktop's media player while other files are browsed.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTreeView>
#include <QDesktopServices>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/message_box.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "support/web_engine_test.h"
#include "ui/browser/browse_rules.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/main/main_form.h"
#include "ui/shell/settings_table.h"

using namespace tw;
namespace fs = std::filesystem;

// Receives what QDesktopServices is asked to open, per scheme.
class DesktopCatcher : public QObject {
    Q_OBJECT
public:
    // The slot is named by string, so Open must stay a slot that takes a QUrl. While this object
    // lives, requests for these three schemes land here and start no outside program; other
    // schemes are not caught.
    DesktopCatcher() {
        for (const char* Scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(Scheme, this, "Open");
    }
    // Handlers are registered for the whole process, so each is taken out before the object it
    // points to goes away.
    ~DesktopCatcher() override {
        for (const char* Scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(Scheme);
    }
    QStringList Opened;
public slots:
    // Kept fully encoded, so a space arrives as %20 and the tests can compare exact strings.
    void Open(const QUrl& Url) { Opened << Url.toString(QUrl::FullyEncoded); }
};

namespace {

// Replaces message boxes with a recorder. Each box becomes one "text|caption" string and gets the
// unattended answer, so a refusal can be compared as a single value and no box waits for a click.
class MainFormOutside : public ::testing::Test {
protected:
    void SetUp() override {
        twtest::UseWebEngineInTests();
        ResetEngineGlobals();
        SetMessageBoxPresenter([this](TMessageBoxKind Kind, std::string_view Text, std::string_view Caption) {
            Boxes.push_back(std::string(Text) + "|" + std::string(Caption));
            return UnattendedAnswer(Kind);
        });
    }
    void TearDown() override {
        // The presenter captured this fixture, so it is cleared before the fixture is destroyed.
        SetMessageBoxPresenter({});
        ResetEngineGlobals();
    }
    std::vector<std::string> Boxes;
};

TEST(BrowseRules, StreamingMediaIsToldByExtensionAndStoredType) {
    struct Case {
        const char* Path;
        bool MimeKnown;
        const char* Mime;
        bool Plays;
    };
    // Extension and stored type both have a say: clip.rm plays while its type is unknown but not
    // as text/html, and page.htm does not play even with a RealMedia type. Letter case and the
    // query are ignored, so a/b/Song.RA?x=1 plays, while the dot in a.rm/page belongs to a folder
    // and gives no extension.
    const Case Cases[] = {
        {"clip.rm", false, "", true},
        {"a/b/Song.RA?x=1", false, "", true},
        {"show.smil", true, "application/smil", true},
        {"clip.rm", true, "audio/x-pn-realaudio", true},
        {"clip.rm", true, "application/vnd.rn-realmedia", true},
        {"clip.rm", true, "text/html", false},
        {"page.htm", true, "application/vnd.rn-realmedia", false},
        {"notes.txt", false, "", false},
        {"a.rm/page", false, "", false},
        {"run.desktop", true, "audio/x-pn-realaudio", false},
        {"noext", false, "", false},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(PlaysAsStream(C.Path, C.MimeKnown, C.Mime), C.Plays) << C.Path << " " << C.Mime;
    // The upper-case spelling has to match as well, since types are compared without regard to
    // case.
    EXPECT_TRUE(IsStreamingMime("AUDIO/X-PN-MULTIRATE-REALAUDIO"));
    EXPECT_TRUE(IsStreamingMime("application/vnd.rn-rmadriver"));
    EXPECT_FALSE(IsStreamingMime("video/mp4"));
}

TEST_F(MainFormOutside, WithTheBrowserHiddenOnlyWebAddressesGoToTheDesktop) {
    DesktopCatcher Desktop;
    TMainForm Form({});
    ASSERT_TRUE(Form.FormCreate());
    auto* Internal = Form.findChild<QAction*>("miVInternalBrowser");
    ASSERT_NE(Internal, nullptr);
    ASSERT_TRUE(Internal->isChecked());
    // Unchecking the action has to reach both the window's state and the stored setting, which are
    // checked apart.
    Internal->setChecked(false);
    EXPECT_FALSE(Form.InternalBrowserShown());
    EXPECT_FALSE(Form.Shell().Settings().Bool(TSetting::InternalBrowser));
    struct Case {
        const char* Url;
        const char* Opened;  // empty: refused with a message
    };
    // The space in the first path has to leave as %20. The catcher would also receive a file:
    // address, so an empty list for /etc/passwd means that it was really held back.
    const Case Cases[] = {
        {"http://site.test/a b", "http://site.test/a%20b"},
        {"https://site.test/x?y=1", "https://site.test/x?y=1"},
        {"file:///etc/passwd", ""},
        {"about:blank", ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Url);
        Desktop.Opened.clear();
        Boxes.clear();
        Form.BrowseUrl(C.Url, nullptr, nullptr, false);
        if (*C.Opened) {
            EXPECT_EQ(Desktop.Opened, QStringList{C.Opened});
            EXPECT_TRUE(Boxes.empty());
        } else {
            EXPECT_TRUE(Desktop.Opened.isEmpty());
            // The whole vector is compared, so a refusal has to show this box once and no other.
            EXPECT_EQ(Boxes, std::vector<std::string>{"Cannot launch default Browser|Error..."});
        }
    }
    EXPECT_EQ(Form.Browser()->Count(), 0) << "nothing opened inside";

    // Shown again: the page opens inside.
    Internal->setChecked(true);
    Desktop.Opened.clear();
    Form.BrowseUrl("about:blank", nullptr, nullptr, false);
    EXPECT_TRUE(Desktop.Opened.isEmpty());
    EXPECT_EQ(Form.Browser()->Count(), 1);
}

TEST_F(MainFormOutside, StreamingMediaGoesToTheDesktopPlayer) {
    DesktopCatcher Desktop;
    twtest::TempDir Temp;
    TMainForm Form({});
    ASSERT_TRUE(Form.FormCreate());
    TProgramShell& S = Form.Shell();
    TDClass* P = S.NewProject(S.AddFolder(nullptr, "Media"), nullptr, "http://media.test/clip.rm", "media");
    ASSERT_NE(P, nullptr);
    P->Dir = FromSystemPath(Temp.str()) + "\\";
    std::string Start = P->GetStartPagePath(false);
    // The start page path is brought to backslashes to match the download folder, before
    // ToSystemPath turns the joined path into one for the disk.
    std::replace(Start.begin(), Start.end(), '/', '\\');
    const fs::path Clip = ToSystemPath(P->GetDownloadDir() + Start);
    fs::create_directories(Clip.parent_path());
    twtest::WriteFileBytes(Clip, "rmf");
    S.SelectObject(P);
    // Lets anything queued by the selection run before the pages and the menu are used.
    QApplication::processEvents();
    auto* Tabs = Form.findChild<QTabWidget*>("pgcItem");
    ASSERT_NE(Tabs, nullptr);
    Tabs->setCurrentWidget(Form.Tree()->parentWidget());
    auto* Menu = Form.findChild<QMenu*>("miBrowser");
    ASSERT_NE(Menu, nullptr);
    // Only direct children are searched, so an action of the same name deeper in the menu cannot
    // be taken instead.
    QAction* Browse = Menu->findChild<QAction*>("miTBrowse", Qt::FindDirectChildrenOnly);
    ASSERT_NE(Browse, nullptr);
    // The project's start page is the stream: played, not browsed.
    Browse->trigger();
    ASSERT_EQ(Desktop.Opened.size(), 1);
    EXPECT_EQ(Desktop.Opened[0].toStdString(), QUrl::fromLocalFile(QString::fromStdString(Clip.string())).toString().toStdString());
    EXPECT_EQ(Form.Browser()->Count(), 0);

    // A page of the same project is browsed inside.
    P->URL = "http://media.test/page.htm";
    Desktop.Opened.clear();
    Browse->trigger();
    EXPECT_TRUE(Desktop.Opened.isEmpty());
    EXPECT_EQ(Form.Browser()->Count(), 1);
}

}  // namespace

#include "main_form_outside_test.moc"
