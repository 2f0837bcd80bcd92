// The new-project notebook as the user meets it: every control of its table on its page and
// reachable by a key, the pages Next and Back walk with the keyboard, the address's server and
// directory on the location page, the folder warning, the album question, the clipboard's
// address, and a project made from the File menu's command joining the selected folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/main/main_form.h"
#include "ui/main/new_project_notebook.h"
#include "ui/main/project_tree_commands.h"
#include "ui/main/start_page.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_tools.h"

using namespace tw;

namespace {

// Drives the notebook through its widgets and checks the page it lands on and the answers it gives
// back. All but the last test get a shown window of their own from Open, which waits for
// activation because focus and key presses depend on it. Child then finds controls by object name,
// input goes in by keys or setters, and Page() and Answers() are read back. The last test goes
// through the main window instead, so the engine globals are reset before that window is built.
std::unique_ptr<TNewProjectNotebook> Open(TWizardTask Task, bool Template = false, const QString& Clipboard = {}) {
    auto N = std::make_unique<TNewProjectNotebook>(Task, Template, "/home/u/Sites/", Clipboard);
    N->show();
    N->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(N.get()));
    return N;
}

// The search covers nested children, and the object must also be of type T to match. A wrong name
// is reported with EXPECT because ASSERT cannot be used in a function that returns a value; the
// caller still receives null.
template <class T = QWidget>
T* Child(QWidget& W, const char* Name) {
    T* C = W.findChild<T*>(Name);
    EXPECT_NE(C, nullptr) << Name;
    return C;
}

TEST(NewProjectNotebook, EveryControlOfTheTableSitsOnItsPageWithAKey) {
    auto N = Open(TWizardTask::Regular);
    auto* Pages = Child<QStackedWidget>(*N, "Notebook");
    ASSERT_EQ(Pages->count(), kWizardPageCount);
    for (const TNotebookControl& C : kNotebookControls) {
        QWidget* W = Child(*N, C.Control.Name);
        ASSERT_NE(W, nullptr);
        // The page's enum value is also its index in the stack, so changing the order of one
        // without the other fails here. The control must be a direct child of the page, not
        // wrapped in another container.
        EXPECT_EQ(W->parentWidget(), Pages->widget(static_cast<int>(C.Page))) << C.Control.Name;
        // Check boxes, choices and buttons have their own key; edits have a labelled key or the
        // focus of their page.
        if (C.Control.Kind == TControlKind::Check || C.Control.Kind == TControlKind::Radio ||
            C.Control.Kind == TControlKind::Button)
            EXPECT_TRUE(QString(C.Control.Caption).contains('&')) << C.Control.Name;
    }
    for (const TDialogControl& B : kNotebookButtons) EXPECT_TRUE(QString(B.Caption).contains('&')) << B.Name;
    // Within a page and the buttons below it, each key names one control.
    for (int P = 0; P < kWizardPageCount; ++P) {
        // Starts empty for each page: two pages may share a letter, since the stack shows one page
        // at a time.
        QString Keys;
        auto Take = [&](const char* Caption, const char* Name) {
            const QString C(Caption);
            // The key is the letter after the first ampersand, in lower case, so "&Next" gives
            // "n". A caption with no ampersand, or with one as its last character, claims nothing.
            const int At = C.indexOf('&');
            if (At < 0 || At + 1 >= C.size()) return;
            const QChar Key = C.at(At + 1).toLower();
            EXPECT_FALSE(Keys.contains(Key)) << "page " << P << ": " << Name;
            Keys += Key;
        };
        // The buttons go in first because they stay below every page; a clash between a button and
        // a page control is then reported under the page control's name.
        for (const TDialogControl& B : kNotebookButtons) Take(B.Caption, B.Name);
        for (const TNotebookControl& C : kNotebookControls)
            if (static_cast<int>(C.Page) == P) Take(C.Control.Caption, C.Control.Name);
    }
}

TEST(NewProjectNotebook, KeyboardWalkOfEachTask) {
    using P = TWizardPage;
    const struct {
        TWizardTask Task;
        bool Template;
        // The pages expected in order, the opening one included. Search words and e-mail each add
        // one page before Finish, while a template goes from Start straight to Finish.
        std::vector<P> Pages;
    } Cases[] = {
        {TWizardTask::Regular, false, {P::Start, P::Levels, P::FileTypes, P::Location, P::Finish}},
        {TWizardTask::SearchWords, false, {P::Start, P::Levels, P::FileTypes, P::Location, P::Search, P::Finish}},
        {TWizardTask::CollectEMails, false, {P::Start, P::Levels, P::FileTypes, P::Location, P::Export, P::Finish}},
        {TWizardTask::Regular, true, {P::Start, P::Finish}},
    };
    for (const auto& C : Cases) {
        auto N = Open(C.Task, C.Template);
        auto* Url = Child<QLineEdit>(*N, "edtURL");
        EXPECT_TRUE(Url->hasFocus());
        auto* Next = Child<QPushButton>(*N, "btnNext");
        // "http://" alone: Next cannot be pressed
        EXPECT_FALSE(Next->isEnabled());
        Url->selectAll();
        QTest::keyClicks(Url, "srv/a/b?x=1/2");
        EXPECT_TRUE(Next->isEnabled());
        std::vector<P> Walked{N->Page()};
        // The longest walk needs six presses, five to move and one to accept, so ten is only a
        // stop for a notebook that never closes.
        for (int I = 0; I < 10 && N->isVisible(); ++I) {
            // Looked up again for each press, since the focus moves when the page changes.
            QWidget* Focus = QApplication::focusWidget();
            ASSERT_NE(Focus, nullptr);
            // Enter presses the default button, Next.
            QTest::keyClick(Focus, Qt::Key_Return);
            // The last Enter closes the notebook, so that press adds no page to the list.
            if (N->isVisible()) Walked.push_back(N->Page());
        }
        EXPECT_EQ(N->result(), QDialog::Accepted);
        EXPECT_EQ(Walked, C.Pages) << static_cast<int>(C.Task);
        const TWizardAnswers A = N->Answers();
        // The address comes back as typed, with no scheme added.
        EXPECT_EQ(A.Url, "srv/a/b?x=1/2");
        // leaving the address with an empty name proposed one
        EXPECT_EQ(A.Name, "srv/a/b?x=1/2");
        EXPECT_EQ(A.Finish, TWizardFinish::DownloadNow);
        // the e-mail task proposes its list's file and names the field for it
        if (C.Task == TWizardTask::CollectEMails) {
            EXPECT_TRUE(QString::fromStdString(A.ExportPath).endsWith("/Export/EMails.txt"));
            // The notebook is closed by now, so isVisible() would be false for both labels.
            // isHidden() still tells which label was itself hidden.
            EXPECT_TRUE(Child(*N, "lblConvertTo")->isHidden());
            EXPECT_FALSE(Child(*N, "lblFileToSave")->isHidden());
        }
    }
}

TEST(NewProjectNotebook, BackReturnsOverTheSkippedPages) {
    auto N = Open(TWizardTask::Regular, true);
    // No selectAll here: any address that lets Next go on will do, and the text is not compared.
    QTest::keyClicks(Child<QLineEdit>(*N, "edtURL"), "srv");
    N->Next();
    EXPECT_EQ(N->Page(), TWizardPage::Finish);
    EXPECT_TRUE(Child(*N, "btnBack")->isVisible());
    N->Back();
    EXPECT_EQ(N->Page(), TWizardPage::Start);
    EXPECT_FALSE(Child(*N, "btnBack")->isVisible());
}

TEST(NewProjectNotebook, LocationPageOffersServerAndDirectory) {
    const struct {
        TWizardTask Task;
        const char* Url;
        const char* Server;
        const char* Directory;
        bool DirectoryShown;
    } Cases[] = {
        {TWizardTask::Regular, "srv/a/b?x=1/2", "http://srv/", "http://srv/a/", true},
        {TWizardTask::Regular, "http://srv", "http://srv", "http://srv", false},
        {TWizardTask::WebArchive, "https://web.archive.org/web/20200101000000/http://srv/dir/page.htm", "srv",
         "srv/dir/", true},
    };
    for (const auto& C : Cases) {
        auto N = Open(C.Task);
        Child<QLineEdit>(*N, "edtURL")->setText(C.Url);
        // Three steps: Start to Levels, to FileTypes, to Location.
        for (int I = 0; I < 3; ++I) N->Next();
        ASSERT_EQ(N->Page(), TWizardPage::Location);
        EXPECT_EQ(Child<QLabel>(*N, "lblSrv")->text(), C.Server) << C.Url;
        EXPECT_EQ(Child<QLabel>(*N, "lblURL")->text(), C.Directory) << C.Url;
        EXPECT_EQ(Child(*N, "rbURL")->isVisible(), C.DirectoryShown) << C.Url;
        // with the directory hidden the server is chosen
        if (!C.DirectoryShown) {
            EXPECT_TRUE(Child<QAbstractButton>(*N, "rbSrv")->isChecked());
            EXPECT_EQ(N->Answers().Location, TWizardLocation::Server);
        }
    }
}

TEST(NewProjectNotebook, FieldsFollowTheirChoices) {
    auto N = Open(TWizardTask::Regular);
    auto* Warning = Child<QLabel>(*N, "lblDDWarning");
    auto* Folder = Child<QLineEdit>(*N, "edtODirectory");
    EXPECT_EQ(Folder->text(), "/home/u/Sites/");
    // The limit lies between 59 and 60 characters. Going back to 59 afterwards checks that the
    // warning is also withdrawn.
    Folder->setText(QString(59, 'a'));
    EXPECT_FALSE(Warning->font().bold());
    Folder->setText(QString(60, 'a'));
    EXPECT_TRUE(Warning->font().bold());
    EXPECT_EQ(Warning->palette().color(QPalette::WindowText), QColor(Qt::red));
    Folder->setText(QString(59, 'a'));
    EXPECT_FALSE(Warning->font().bold());

    // the boxes of a file choice are usable only while it is chosen
    EXPECT_FALSE(Child(*N, "cbImages")->isEnabled());
    EXPECT_FALSE(Child(*N, "cbImages2")->isEnabled());
    Child<QAbstractButton>(*N, "rbDOnly")->setChecked(true);
    EXPECT_TRUE(Child(*N, "cbImages2")->isEnabled());
    // This edit depends on two choices: rbDOnly alone leaves it disabled, and its own box cbExts2
    // must be checked as well.
    EXPECT_FALSE(Child(*N, "edtExts2")->isEnabled());
    Child<QAbstractButton>(*N, "cbExts2")->setChecked(true);
    EXPECT_TRUE(Child(*N, "edtExts2")->isEnabled());
    Child<QAbstractButton>(*N, "cbLevel")->setChecked(false);
    EXPECT_FALSE(Child(*N, "edtLevel")->isEnabled());
    Child<QAbstractButton>(*N, "rbAny")->setChecked(true);
    EXPECT_FALSE(Child(*N, "cbAllImages")->isEnabled());
    const TWizardAnswers A = N->Answers();
    EXPECT_EQ(A.Files, TWizardFiles::Only);
    EXPECT_FALSE(A.LevelLimit);
    EXPECT_EQ(A.Location, TWizardLocation::Any);
}

TEST(NewProjectNotebook, AlbumAddressIsAskedAbout) {
    for (bool Yes : {false, true}) {
        auto N = Open(TWizardTask::PhotoAlbum);
        int Asked = 0;
        // The question is a replaceable callback, so the test answers it itself and counts how
        // often it was asked.
        N->AskYesNo = [&](const QString&) {
            ++Asked;
            return Yes;
        };
        Child<QLineEdit>(*N, "edtURL")->setText("https://www.instagram.com/name/p/x/");
        N->Next();
        EXPECT_EQ(Asked, 1);
        // No keeps the page; Yes goes on as a regular site, through every page
        EXPECT_EQ(N->Page(), Yes ? TWizardPage::Levels : TWizardPage::Start);
        if (Yes) EXPECT_EQ(N->Answers().Task, TWizardTask::Regular);
    }
    // An address with only the name after the host counts as an album: no question is asked, and
    // one Next leads from Start to Finish.
    auto N = Open(TWizardTask::PhotoAlbum);
    N->AskYesNo = [](const QString&) -> bool { ADD_FAILURE() << "asked about an album address"; return false; };
    Child<QLineEdit>(*N, "edtURL")->setText("https://www.instagram.com/name/");
    N->Next();
    EXPECT_EQ(N->Page(), TWizardPage::Finish);
}

TEST(NewProjectNotebook, ClipboardAddressFillsTheField) {
    const struct {
        const char* Clipboard;
        const char* Field;
    } Cases[] = {
        {"HTTPS://xn--mnchen-3ya.de/a\nsecond line", "HTTPS://m\xc3\xbcnchen.de/a"},
        {"ftp://srv/pub/", "ftp://srv/pub/"},
        {"just some words", "http://"},
        {"file:///etc/passwd", "http://"},
    };
    // The notebook is a temporary that lives to the end of the whole expression, so the field is
    // still there when its text is read.
    for (const auto& C : Cases)
        EXPECT_EQ(Child<QLineEdit>(*Open(TWizardTask::Regular, false, QString::fromUtf8(C.Clipboard)), "edtURL")->text(),
                  QString::fromUtf8(C.Field))
            << C.Clipboard;
}

TEST(NewProjectNotebook, WizardCommandAddsTheProjectToTheSelectedFolder) {
    ResetEngineGlobals();
    TMainForm Form({});
    ASSERT_TRUE(Form.FormCreate());
    TProgramShell& Shell = Form.Shell();
    TDContainer* Folder = Shell.AddFolder(nullptr, "Notebook target");
    TDClass* Sibling = Shell.NewProject(Folder, nullptr, "http://127.0.0.1:1/", "sibling");
    // A project is selected, not the folder itself, so the new project has to find its way to the
    // folder of the selected one.
    Shell.SelectObject(Sibling);
    TProjectTreeCommands& C = *Form.TreeCommands();
    // The command shows the start page's tasks; the first tile opens the notebook in the page.
    TdlgDXImages& Page = *Form.StartPage();
    int Shown = 0;
    // Returns the page's own notebook, which the test does not own, or null if the tile opened
    // none. Shown counts only the openings that gave a notebook.
    auto OpenNotebook = [&]() -> TNewProjectNotebook* {
        C.RunOpenCommand(TOpenCommand::Wizard);
        EXPECT_TRUE(Page.Shown());
        Page.TileClicked("lvWebsite", 0);
        if (Page.Notebook()) ++Shown;
        return Page.Notebook();
    };
    const std::size_t Before = static_cast<std::size_t>(Folder->ChildCount());
    TNewProjectNotebook* N = OpenNotebook();
    ASSERT_NE(N, nullptr);
    Child<QLineEdit>(*N, "edtURL")->setText("http://127.0.0.1:1/made/");
    Child<QLineEdit>(*N, "edtName")->setText("Made by the notebook");
    while (N->Page() != TWizardPage::Finish) N->Next();
    // Download now is the choice a fresh notebook makes, so the later one has to be set before the
    // last step.
    Child<QAbstractButton>(*N, "rbDLater")->setChecked(true);
    // On the Finish page Next accepts the notebook, and the project is expected in the folder as
    // soon as the call returns.
    N->Next();
    EXPECT_EQ(Shown, 1);
    ASSERT_EQ(static_cast<std::size_t>(Folder->ChildCount()), Before + 1);
    // Taken from the selection rather than from the folder's children, which also checks that the
    // new project becomes the selected object.
    auto* Made = dynamic_cast<TDClass*>(Shell.SelectedObject());
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Made->ParentFolder, Folder);
    EXPECT_EQ(Made->Caption, "Made by the notebook");
    EXPECT_EQ(Made->URL, "http://127.0.0.1:1/made/");
    EXPECT_NE(Made->IID, Sibling->IID);

    // Cancelled: nothing is added.
    N = OpenNotebook();
    ASSERT_NE(N, nullptr);
    N->reject();
    // The page must let go of a rejected notebook at once, without waiting for the event loop.
    EXPECT_EQ(Page.Notebook(), nullptr);
    // Still two children, the sibling and the project made above.
    EXPECT_EQ(static_cast<std::size_t>(Folder->ChildCount()), Before + 1);
    Page.CloseUp();
    // The selection is saved with the tree and read by the next window: leave the first folder.
    Shell.SelectObject(nullptr);
}

}  // namespace
