// The Levels page of the main window over a small saved site: the rows below a page are the
// links Python's own HTML parser finds in the same file, for every scope button, also for a
// page opened below the top; a link never downloaded is dimmed and cannot be opened as a level.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/browser/levels_view.h"
#include "ui/main/main_form.h"
#include "ui/monitor/source_editor.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/settings_table.h"
#include "ui/shell/project_tree_model.h"

using namespace tw;
using namespace twtest;
namespace fs = std::filesystem;

namespace {

// Serves as the project's starting address, as the address of the first saved page and as the
// reference handed to the Python script; the three have to agree.
const char* const kStart = "http://site.test/";

// The saved pages: address and text.
const struct {
    // The order matters: the editor check in MenuEntriesAreEnabledByTheRowUnderThem takes
    // page1.html as kPages[1]. Links that have no entry here, such as missing.html and up.html,
    // are the ones never downloaded.
    const char* Url;
    const char* Html;
} kPages[] = {
    {"http://site.test/",
     "<html><head><title>Fixture &amp; Home</title>\n"
     "<link rel=\"stylesheet\" href=\"style.css\">\n"
     "<script src=\"/js/app.js\"></script>\n"
     "</head><body>\n"
     "<a href=\"page1.html\">First page</a>\n"
     "<a href=\"sub/page2.html\">Second&nbsp;page</a>\n"
     "<a href=\"page1.html\">The same again</a>\n"
     "<a href=\"page1.html#part\">A part of it</a>\n"
     "<a href=\"http://other.test/x.html\">Elsewhere</a>\n"
     "<a href=\"https://external.example/path/?q=1\">External</a>\n"
     "<img src=\"images/logo.png\" alt=\"Logo\">\n"
     "<a href=\"missing.html\">Never downloaded</a>\n"
     "<a href=\"../up.html\"><b>Up</b></a>\n"
     "</body></html>\n"},
    {"http://site.test/page1.html",
     "<html><head><title>One</title></head><body>\n"
     "<p><a href=\"/\">Home</a> <a href=\"sub/page2.html\">Two</a></p>\n"
     "<a href=\"http://other.test/y.html\">Away</a>\n"
     "<img src=\"images/one.gif\">\n"
     "</body></html>\n"},
    {"http://site.test/sub/page2.html", "<html><body><a href=\"../page1.html\">Back</a></body></html>\n"},
    {"http://site.test/style.css", "body { color: black }\n"},
};

// The links Python's html.parser finds in File (the page at Url), kept to Scope.
std::vector<std::string> PythonLinks(const std::string& File, const std::string& Url, const char* Scope) {
    // The script is taken from the source tree, so the test needs that tree and python3 when it
    // runs.
    const std::string Script = std::string(TW_SOURCE_DIR) + "/tests/ui/main/levels_links.py";
    // The starting address goes along unchanged for every page, next to the page's own address.
    const RunResult R = RunProgram({"python3", Script, File, Url, Scope, kStart});
    // A failed script is reported with its output, but the function goes on and returns whatever
    // lines were printed.
    EXPECT_EQ(R.exitCode, 0) << R.out;
    std::vector<std::string> Links;
    std::istringstream In(R.out);
    for (std::string Line; std::getline(In, Line);)
        if (!Line.empty()) Links.push_back(Line);
    // Sorted because the comparison is about which links there are, not their order. Duplicates
    // are kept, so a link listed twice on one side only is a difference.
    std::sort(Links.begin(), Links.end());
    return Links;
}

// Sorted like PythonLinks so that the two lists can be compared directly. Only the rows directly
// below Parent are taken.
std::vector<std::string> RowUrls(const TLevelsModel& M, const QModelIndex& Parent) {
    std::vector<std::string> Urls;
    for (int I = 0; I < M.rowCount(Parent); ++I) Urls.push_back(M.NodeAt(M.index(I, 0, Parent))->Url);
    std::sort(Urls.begin(), Urls.end());
    return Urls;
}

// Looks at the direct children of Parent only. An address without a row gives an invalid index,
// which Qt models take for the root; check isValid() before using the result as a parent.
QModelIndex RowOf(const TLevelsModel& M, const QModelIndex& Parent, const std::string& Url) {
    for (int I = 0; I < M.rowCount(Parent); ++I)
        if (M.NodeAt(M.index(I, 0, Parent))->Url == Url) return M.index(I, 0, Parent);
    return {};
}

}  // namespace

TEST(LevelsPage, RowsAreTheLinksPythonFindsInTheSameFileForEveryScope) {
    ResetEngineGlobals();
    TempDir Download;
    {
        // The window lives in this inner block so that it is gone before the engine's globals are
        // reset at the end.
        auto Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        TProgramShell& S = Form->Shell();
        TDContainer* Folder = S.AddFolder(nullptr, "Levels");
        auto* P = dynamic_cast<TDClass*>(S.NewProject(Folder, nullptr, kStart, "site"));
        ASSERT_NE(P, nullptr);
        // The project's folder is the temporary one, written as an internal name with a closing
        // backslash. It is set before the pages are saved, because their file names are asked of
        // the project.
        P->Dir = FromSystemPath(Download.str()) + "\\";
        std::string HomeFile, Page1File;
        for (const auto& Page : kPages) {
            std::string Name = Page.Url;
            std::int32_t Extra = 0;
            // The project itself turns the address into a file name, so each page lies exactly
            // where the Levels page will look for a downloaded one.
            const std::string File = ToSystemPath(P->UrlToLocalName(Name, true, nullptr, Extra));
            fs::create_directories(fs::path(File).parent_path());
            WriteFileBytes(File, Page.Html);
            // Kept so that Python can parse the same files the page reads.
            if (std::string(Page.Url) == kStart) HomeFile = File;
            if (std::string(Page.Url) == "http://site.test/page1.html") Page1File = File;
        }
        QTreeView& Tree = *Form->Tree();
        Tree.expandAll();
        S.SelectObject(P);
        Tree.setCurrentIndex(S.Tree().IndexOf(P));
        QApplication::processEvents();

        auto* Levels = Form->findChild<TLevelsPanel*>("pgLevels");
        auto* Tabs = Form->findChild<QTabWidget*>("pgcItem");
        auto* LevelsKey = Form->findChild<QAction*>("miVLevels");
        ASSERT_TRUE(Levels && Tabs && LevelsKey);
        // The project is selected before the page is shown, so the page has a start address to
        // read from.
        LevelsKey->trigger();
        EXPECT_EQ(Tabs->currentWidget(), Levels);
        TLevelsModel& M = Levels->Model();
        // Reading happens in the background. Waiting for the single top row as well as for the end
        // of reading rules out an empty tree on which no reading has begun.
        const auto Read = [&] { return PumpUntil([&] { return !Levels->Reading() && M.rowCount() == 1; }); };
        ASSERT_TRUE(Read());
        const QModelIndex Top = M.index(0, 0);
        // The title's "&amp;" must arrive decoded.
        EXPECT_EQ(M.data(Top).toString(), "Fixture & Home");
        // No scope button has been pressed yet, so this also fixes "all" as the scope the page
        // begins with.
        EXPECT_EQ(RowUrls(M, Top), PythonLinks(HomeFile, kStart, "all"));
        // The first text of a link names its row; a link never downloaded is dimmed and is no level.
        EXPECT_EQ(M.data(RowOf(M, Top, "http://site.test/page1.html")).toString(),
                  "First page -- http://site.test/page1.html");
        // The "&nbsp;" in the link's text shows as an ordinary blank.
        EXPECT_EQ(M.data(RowOf(M, Top, "http://site.test/sub/page2.html")).toString(),
                  "Second page -- http://site.test/sub/page2.html");
        const QModelIndex Missing = RowOf(M, Top, "http://site.test/missing.html");
        ASSERT_TRUE(Missing.isValid());
        // A dimmed row is known by having a foreground colour of its own; a normal row returns no
        // value for that role.
        EXPECT_TRUE(M.data(Missing, Qt::ForegroundRole).isValid());
        EXPECT_FALSE(M.hasChildren(Missing));
        EXPECT_FALSE(M.hasChildren(RowOf(M, Top, "http://site.test/style.css")));  // saved, but no page

        // A page below the top lists its own links when opened.
        const QModelIndex Page1 = RowOf(M, Top, "http://site.test/page1.html");
        ASSERT_TRUE(M.hasChildren(Page1));
        EXPECT_FALSE(M.data(Page1, Qt::ForegroundRole).isValid());
        // Opening the row is what starts the reading of its file, so its children are there only
        // after the wait.
        Levels->View().expand(Page1);
        ASSERT_TRUE(PumpUntil([&] { return !Levels->Reading() && M.rowCount(Page1) > 0; }));
        EXPECT_EQ(RowUrls(M, Page1), PythonLinks(Page1File, "http://site.test/page1.html", "all"));

        // "all" stands last, so it is also tested as a change back from a narrower scope and not
        // just as the initial state.
        const struct {
            const char* Button;
            const char* Scope;
        } Scopes[] = {
            {"tbLevelsShowStartingButton", "site"},
            {"tbLevelsShowExternalButton", "external"},
            {"tbLevelsShowAllButton", "all"},
        };
        for (const auto& C : Scopes) {
            auto* Button = Levels->findChild<QToolButton*>(C.Button);
            ASSERT_NE(Button, nullptr) << C.Button;
            QTest::mouseClick(Button, Qt::LeftButton);
            ASSERT_TRUE(Read()) << C.Scope;
            // The top index is fetched anew, since a model index must not be kept across a new
            // reading of the tree.
            EXPECT_EQ(RowUrls(M, M.index(0, 0)), PythonLinks(HomeFile, kStart, C.Scope)) << C.Scope;
        }
        // The tree is saved for the tests after this one as it was found.
        const bool AskDelete = S.Settings().Bool(TSetting::ConfirmDel);
        // With the question switched on, the deletion would wait for an answer that nobody gives.
        // The user's setting is put back right after.
        S.Settings().SetBool(TSetting::ConfirmDel, false);
        EXPECT_TRUE(S.Commands().DeleteNodes({Folder}, {}));
        S.Settings().SetBool(TSetting::ConfirmDel, AskDelete);
        S.SelectObject(S.Tree().NodeAt(0));
    }
    ResetEngineGlobals();
}

namespace {

// With TW_SCREENSHOTS set, a widget's look is kept there for a person to check.
void Shot(QWidget& W, const char* Name) {
    // Unset or empty means no pictures; no check depends on them.
    const char* Dir = std::getenv("TW_SCREENSHOTS");
    if (!Dir || !*Dir) return;
    fs::create_directories(Dir);
    W.grab().save(QString::fromStdString((fs::path(Dir) / Name).string()));
}

// The window over the saved site with its Levels page shown and read; the download manager
// paused so that nothing queued goes out.
class LevelsCommands : public ::testing::Test {
protected:
    // The pages are saved before the Levels page is shown, so that its first reading already finds
    // them. If an ASSERT fails here, the test body is skipped but TearDown still runs, with
    // whatever members were set by then.
    void SetUp() override {
        ResetEngineGlobals();
        Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        TProgramShell& S = Form->Shell();
        Folder = S.AddFolder(nullptr, "Levels commands");
        P = dynamic_cast<TDClass*>(S.NewProject(Folder, nullptr, kStart, "site"));
        // Gives ASavedFileUndimsExactlyTheRowsOfItsAddress a project whose saved files must not
        // touch the rows shown.
        Other = dynamic_cast<TDClass*>(S.NewProject(Folder, nullptr, "http://other.test/", "other"));
        ASSERT_TRUE(P && Other);
        P->Dir = FromSystemPath(Download.str()) + "\\";
        for (const auto& Page : kPages) {
            std::string Name = Page.Url;
            std::int32_t Extra = 0;
            const std::string File = ToSystemPath(P->UrlToLocalName(Name, true, nullptr, Extra));
            fs::create_directories(fs::path(File).parent_path());
            WriteFileBytes(File, Page.Html);
        }
        ASSERT_NE(S.Manager(), nullptr);
        // Paused before any test can start something: links may then be queued and seen as queued
        // without a request being sent.
        S.Manager()->Paused = true;
        Form->Tree()->expandAll();
        // Selected explicitly because the other project was made last.
        S.SelectObject(P);
        Form->Tree()->setCurrentIndex(S.Tree().IndexOf(P));
        QApplication::processEvents();
        Levels = Form->findChild<TLevelsPanel*>("pgLevels");
        Tabs = Form->findChild<QTabWidget*>("pgcItem");
        ASSERT_TRUE(Levels && Tabs);
        Form->findChild<QAction*>("miVLevels")->trigger();
        ASSERT_TRUE(PumpUntil([&] { return !Levels->Reading() && Levels->Model().rowCount() == 1; }));
    }

    void TearDown() override {
        // Form is null if SetUp gave up before creating it; then only the globals are left to
        // reset.
        if (Form) {
            TProgramShell& S = Form->Shell();
            // Whatever the test queued is stopped before its project is deleted.
            S.Commands().StopNodes({P, Other});
            const bool AskDelete = S.Settings().Bool(TSetting::ConfirmDel);
            S.Settings().SetBool(TSetting::ConfirmDel, false);
            EXPECT_TRUE(S.Commands().DeleteNodes({Folder}, {}));
            S.Settings().SetBool(TSetting::ConfirmDel, AskDelete);
            if (S.Manager()) S.Manager()->Paused = false;
            S.SelectObject(S.Tree().NodeAt(0));
            // Destroyed here and not with the fixture, because the window has to be gone before
            // the globals are reset.
            Form.reset();
        }
        ResetEngineGlobals();
    }

    TLevelsModel& M() const { return Levels->Model(); }
    // Searches only the links directly below the start page, not those of an opened page further
    // down.
    QModelIndex Row(const std::string& Url) const { return RowOf(M(), M().index(0, 0), Url); }
    bool Dimmed(const std::string& Url) const { return M().data(Row(Url), Qt::ForegroundRole).isValid(); }
    // Replaces the selection with the rows of Urls, "" standing for the start page. The last one
    // named also becomes the current row. A missing row ends only this function, not the calling
    // test, though the test is marked as failed.
    void Select(const std::vector<std::string>& Urls) {
        QItemSelectionModel& Sel = *Levels->View().selectionModel();
        // The call below adds to the selection, so the rows of an earlier call must be dropped
        // first.
        Sel.clearSelection();
        for (const std::string& U : Urls) {
            const QModelIndex I = U.empty() ? M().index(0, 0) : Row(U);
            ASSERT_TRUE(I.isValid()) << U;
            Sel.setCurrentIndex(I, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Declared before Form so that, whenever members are destroyed in turn, the window goes before
    // the folder it works in.
    TempDir Download;
    std::unique_ptr<TMainForm> Form;
    TDContainer* Folder = nullptr;
    TDClass* P = nullptr;
    TDClass* Other = nullptr;
    TLevelsPanel* Levels = nullptr;
    QTabWidget* Tabs = nullptr;
};

// Link entries need a row that stands for a link, so the start page has none of them. Edit needs a
// saved file as well: style.css has one although it cannot be opened as a level, missing.html has
// none.
TEST_F(LevelsCommands, MenuEntriesAreEnabledByTheRowUnderThem) {
    const struct {
        const char* Row;  // "" the start page; null: no row
        bool LinkItems;   // Browse, Browse in a new tab, Start, Copy URL
        bool Edit;
    } Cases[] = {
        {"http://site.test/page1.html", true, true},
        {"http://site.test/style.css", true, true},
        {"http://site.test/missing.html", true, false},
        {"", false, false},
        {nullptr, false, false},
    };
    auto* Menu = Levels->findChild<QMenu*>("pmLevels");
    ASSERT_NE(Menu, nullptr);
    for (const auto& C : Cases) {
        // A null Row must not reach std::string, so it gets a name of its own for the messages.
        const std::string Name = C.Row ? C.Row : "(none)";
        if (C.Row)
            Select({C.Row});
        else
            Levels->View().setCurrentIndex({});
        const QRect At = Levels->View().visualRect(Levels->View().currentIndex());
        // The signal is sent directly in place of a right click. It returns while the menu is
        // still open, which is why the next step waits for the menu to appear.
        emit Levels->View().customContextMenuRequested(At.center());
        ASSERT_TRUE(PumpUntil([&] { return Menu->isVisible(); })) << Name;
        for (const char* Item : {"pmLevelsBrowse", "pmLevelsBrowseNewTab", "pmLevelsStart", "pmLevelsCopyURL"}) {
            auto* A = Menu->findChild<QAction*>(Item);
            ASSERT_NE(A, nullptr) << Item;
            EXPECT_EQ(A->isEnabled(), C.LinkItems) << Name << " " << Item;
        }
        EXPECT_EQ(Menu->findChild<QAction*>("pmLevelsEdit")->isEnabled(), C.Edit) << Name;
        if (C.Row && std::string(C.Row) == "http://site.test/missing.html") Shot(*Menu, "levels_menu_dimmed_row.png");
        Menu->close();
    }

    // Edit opens the row's saved file in a source editor tab.
    auto* Editors = Form->findChild<TSourceEditorTabs*>();
    ASSERT_NE(Editors, nullptr);
    // Counted beforehand so that the check does not depend on tabs that are already open.
    const int Before = Editors->Count();
    Select({"http://site.test/page1.html"});
    // The point lies in the view's corner, not on the selected row; the file expected below shows
    // that the entry goes by the selection.
    emit Levels->View().customContextMenuRequested(QPoint(4, 4));
    Menu->findChild<QAction*>("pmLevelsEdit")->trigger();
    Menu->close();
    ASSERT_TRUE(PumpUntil([&] {
        // The count is checked first, so the current tab is looked at only once the new one
        // exists. Its bytes must equal the saved page exactly.
        return Editors->Count() == Before + 1 && TSourceEditorTabs::Bytes(Editors->Current()) == kPages[1].Html;
    }));

    // Copy URL puts the selected rows' addresses on the clipboard, one a line.
    Select({"http://site.test/page1.html", "http://site.test/missing.html"});
    emit Levels->View().customContextMenuRequested(QPoint(4, 4));
    Menu->findChild<QAction*>("pmLevelsCopyURL")->trigger();
    Menu->close();
    const QString Copied = QGuiApplication::clipboard()->text();
    // Either order is accepted, since the order of a selection is not fixed. The addresses are
    // parted by CR LF, with none after the last.
    EXPECT_TRUE(Copied == "http://site.test/page1.html\r\nhttp://site.test/missing.html" ||
                Copied == "http://site.test/missing.html\r\nhttp://site.test/page1.html")
        << Copied.toStdString();
}

TEST_F(LevelsCommands, StartOnTheLevelsPageQueuesTheSelectedLinksNotTheProject) {
    // Zero is the mark for "not started": any run of the project itself would change it, as the
    // last check of this test shows.
    P->LastStart = 0;
    // Both links are dimmed, so neither address can be known from an earlier download.
    Select({"http://site.test/missing.html", "http://site.test/up.html"});
    auto* Start = Form->findChild<QAction*>("miDStart");
    ASSERT_NE(Start, nullptr);
    // This is the same action that starts a whole project elsewhere; the page being shown decides
    // what it acts on.
    Start->trigger();
    // Being seen by the project stands here for having been queued. The paused manager keeps the
    // links from going out.
    EXPECT_TRUE(P->IsUrlSeen("http://site.test/missing.html", false));
    EXPECT_TRUE(P->IsUrlSeen("http://site.test/up.html", false));
    EXPECT_FALSE(P->IsUrlSeen("http://other.test/x.html", false)) << "a link not selected";
    EXPECT_EQ(P->LastStart, 0) << "the project's own run was not started";
    EXPECT_NE(P->Queue, nullptr);

    // The rest of the Start family too; Restore Project Map stays the project's.
    const struct {
        const char* Item;
        const char* Link;
        // Whether the action takes up the selected link. False means that it acted on the project
        // and left the link alone.
        bool Queued;
    } Family[] = {
        {"miDSUpdate", "https://external.example/path/?q=1", true},
        {"miTRestoreMap", "http://site.test/sub/page2.html", false},
    };
    for (const auto& F : Family) {
        auto* A = Form->findChild<QAction*>(F.Item);
        ASSERT_NE(A, nullptr) << F.Item;
        // Checked on each round because an action may change the page, and on another page it
        // would no longer act on the links.
        ASSERT_EQ(Tabs->currentWidget(), Levels);
        Select({F.Link});
        A->trigger();
        EXPECT_EQ(P->IsUrlSeen(F.Link, false), F.Queued) << F.Item;
    }
    // If the last action left the Levels page, it is shown again and read to the end, so that the
    // row used next is a current one.
    if (Tabs->currentWidget() != Levels) {
        Tabs->setCurrentWidget(Levels);
        ASSERT_TRUE(PumpUntil([&] { return !Levels->Reading() && M().rowCount() == 1; }));
    }

    // A double click on a dimmed row marks it running and queues it.
    const QModelIndex Away = Row("http://other.test/x.html");
    // The mark must be absent first, or finding it after the double click would prove nothing.
    EXPECT_FALSE(M().data(Away, TLevelsModel::RunningRole).toBool());
    emit Levels->View().doubleClicked(Away);
    EXPECT_TRUE(M().data(Away, TLevelsModel::RunningRole).toBool());
    EXPECT_TRUE(P->IsUrlSeen("http://other.test/x.html", false));

    // On the Projects page Start is the project's own again.
    Tabs->setCurrentIndex(0);
    ASSERT_NE(Tabs->currentWidget(), Levels);
    Start->trigger();
    // LastStart was still 0 after the links were started, so its change now comes from the
    // project's own run.
    EXPECT_NE(P->LastStart, 0);
}

// The manager's report of a saved file is called directly with records made up here. No file is
// written, so what changes in the tree comes from the report alone.
TEST_F(LevelsCommands, ASavedFileUndimsExactlyTheRowsOfItsAddress) {
    // The file name is built from the first project's folder even when the record belongs to the
    // other one; that case therefore differs in the project only. An empty FName leaves the record
    // without a file.
    const auto Saved = [&](TDClass* Project, const char* Url, const char* Mime, const char* FName) {
        TGetRec Rec;
        Rec.Project = Project;
        // The same for each record and no row's address, so a row can be matched only by the final
        // address in URL.
        Rec.Work().FirstUrl = "http://site.test/moved.html";  // the address before a redirect
        Rec.URL = Url;
        Rec.MIMEType = Mime;
        if (*FName) Rec.FName = P->GetDownloadDir() + FName;
        Form->Shell().Manager()->OnFileSaved(Rec, 10);
    };
    // None of these four links has a saved page, so all of them start out dimmed.
    const std::vector<std::string> Watched = {"http://site.test/missing.html", "http://site.test/up.html",
                                              "http://other.test/x.html", "https://external.example/path/?q=1"};
    // Tests every watched row in both directions: those listed must look normal and all the others
    // must still be dimmed, so a report that undims too much fails as well.
    const auto Shown = [&](const std::vector<std::string>& Undimmed, const char* Name) {
        for (const std::string& U : Watched) {
            const bool Normal = std::find(Undimmed.begin(), Undimmed.end(), U) != Undimmed.end();
            EXPECT_EQ(Dimmed(U), !Normal) << Name << ": " << U;
        }
    };

    // Another page shown: the tree is left as it is.
    Tabs->setCurrentIndex(0);
    ASSERT_NE(Tabs->currentWidget(), Levels);
    // The row stays dimmed even after the page is shown and read again, because no such file
    // exists on disk. The first case below relies on that.
    Saved(P, "http://other.test/x.html", "text/html", "x.html");
    Shown({}, "the Projects page shown");
    Tabs->setCurrentWidget(Levels);
    ASSERT_TRUE(PumpUntil([&] { return !Levels->Reading() && M().rowCount() == 1; }));

    // The running mark of a row started from the page goes when its file comes.
    const QModelIndex Missing = Row("http://site.test/missing.html");
    // Puts the mark on the row before the cases run, so that its removal can be checked after
    // them.
    emit Levels->View().doubleClicked(Missing);
    ASSERT_TRUE(M().data(Missing, TLevelsModel::RunningRole).toBool());
    Shot(*Levels, "levels_running_mark.png");

    const struct {
        const char* Name;
        bool OtherProject;
        const char* Url;
        const char* Mime;
        const char* FName;
        std::vector<std::string> Undimmed;  // the watched rows shown normally afterwards
    } Cases[] = {
        {"another project's file", true, "http://other.test/x.html", "text/html", "x.html", {}},
        {"a record without a file", false, "http://other.test/x.html", "text/html", "", {}},
        {"a page, its address in capitals", false, "HTTP://SITE.TEST/MISSING.HTML", "text/html; charset=utf-8",
         "missing.html", {"http://site.test/missing.html"}},
        {"a redirect's target, a picture", false, "http://site.test/up.html", "image/png", "up.html",
         {"http://site.test/missing.html", "http://site.test/up.html"}},
        {"an address only part of a row's", false, "http://other.test/x", "text/html", "x",
         {"http://site.test/missing.html", "http://site.test/up.html"}},
    };
    for (const auto& C : Cases) {
        Saved(C.OtherProject ? Other : P, C.Url, C.Mime, C.FName);
        Shown(C.Undimmed, C.Name);
    }
    // The page saved can be opened, the picture cannot; the mark has gone.
    EXPECT_TRUE(M().hasChildren(Row("http://site.test/missing.html")));
    // The report that cleared the mark gave the address in capitals, so the row was found
    // regardless of case.
    EXPECT_FALSE(M().data(Row("http://site.test/missing.html"), TLevelsModel::RunningRole).toBool());
    // The MIME type decides, not the name: this address ends in ".html" but was saved as
    // image/png, so the row looks normal and still has no level below it.
    EXPECT_FALSE(M().hasChildren(Row("http://site.test/up.html")));
}

}  // namespace
