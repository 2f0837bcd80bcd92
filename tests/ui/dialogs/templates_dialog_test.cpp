// The template manager offscreen: its controls and first show, the list commands with the
// rule for the default, text taken from the clipboard and from files (hostile: garbage, too
// long, outside option lines), and the properties dialog in template mode.
#include "ui/dialogs/templates_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "foundation/clipboard.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_options.h"
#include "ui/dialogs/project_props.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/ui_strings.h"
#include "support/test_support.h"

using namespace tw;
using namespace twtest;

namespace {

// The dialog works on the fixture's list and clipboard through pointers in Ctx, so the tests can
// act on the dialog and read the result straight from List and Clip. What would need a person or
// the main window goes through callbacks, which here record the call and give a prepared answer.
class TemplatesDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine's globals are shared by the whole process, so they are reset before and after
        // a test to keep one from changing the next.
        ResetEngineGlobals();
        LoadBuiltInUIStrings();
        std::string Error;
        // Empty text makes the list fall back on the default names, which gives the 12 templates
        // the counts below start from.
        List.LoadFromText("", DefaultTemplateNames(), Error);
        Ctx.Templates = &List;
        Ctx.Clipboard = &Clip;
        Ctx.Report = [this](const std::string& T) { Reports.push_back(T); };
        // Takes the place of the properties dialog. Lev = 42 marks a template that went through it
        // and was accepted; EditAnswer = false plays Cancel and leaves the template unchanged.
        Ctx.EditProperties = [this](TDClass& T) {
            Edited.push_back(T.IID);
            if (EditAnswer) T.Lev = 42;
            return EditAnswer;
        };
        // Selected is read at the time of the call, so a test may set it after the dialog is made.
        Ctx.SelectedProject = [this] { return Selected; };
    }
    void TearDown() override { ResetEngineGlobals(); }

    // The numbers in list order; comparing them before and after a command shows what was lost,
    // added or moved.
    std::vector<std::int32_t> Numbers() const {
        std::vector<std::int32_t> Out;
        for (int i = 0; i < List.GetCount(); ++i) Out.push_back(List.GetTemplate(i)->IID);
        return Out;
    }
    QPushButton* Button(TdlgTemplates& D, const char* Name) { return D.findChild<QPushButton*>(Name); }
    QAction* Action(TdlgTemplates& D, const char* Name) { return D.findChild<QAction*>(Name); }

    TTemplatesList List;
    TMemoryClipboard Clip;
    TTemplatesContext Ctx;
    std::vector<std::string> Reports;
    std::vector<std::int32_t> Edited;
    bool EditAnswer = true;
    TDClass* Selected = nullptr;
};

// One project block as another copy of the program puts it on the clipboard.
std::string Block(int IID, const std::string& Caption, const std::string& More = "") {
    // More must consist of whole lines ending in a line break, so that blocks can be joined with +
    // and still be read as separate objects.
    return "[Object]\r\nType=0\r\nIID=" + std::to_string(IID) + "\r\nCaption=" + Caption + "\r\n" + More;
}

TEST_F(TemplatesDialog, ControlsAndFirstShow) {
    // Both changes come before the dialog is made, because making and showing it is what fills in
    // the name and selects the default.
    List.GetTemplate(4)->Caption.clear();
    ASSERT_TRUE(List.SetDefaultIndex(2));
    TdlgTemplates D(Ctx);
    D.show();
    EXPECT_EQ(D.windowTitle(), "Templates Editor");
    for (const TTemplatesControl& C : kTemplatesControls) {
        QObject* O = D.findChild<QObject*>(C.Name);
        ASSERT_NE(O, nullptr) << C.Name;
        if (auto* B = qobject_cast<QPushButton*>(O)) {
            EXPECT_EQ(B->text(), C.Caption) << C.Name;
            EXPECT_EQ(B->toolTip(), C.Hint) << C.Name;
        }
        if (auto* A = qobject_cast<QAction*>(O)) EXPECT_EQ(A->text(), C.Caption) << C.Name;
    }
    EXPECT_EQ(D.Model().rowCount(), 12);
    EXPECT_EQ(D.Selected(), 2);
    EXPECT_TRUE(Button(D, "btnDef")->isChecked());
    EXPECT_TRUE(D.Model().data(D.Model().index(2, 0), Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(D.Model().data(D.Model().index(3, 0), Qt::FontRole).value<QFont>().bold());
    // An unnamed template is named after its place; the list is marked changed for its readers.
    EXPECT_EQ(List.GetTemplate(4)->Caption, "Template 4");
    EXPECT_TRUE(List.TemplatesChanged);
    // Nothing selected in the main tree, no object text on the clipboard.
    EXPECT_FALSE(Button(D, "btnNewFromSelected")->isEnabled());
    // isHidden() tells that the button itself was hidden, while a disabled one would still be on
    // show.
    EXPECT_TRUE(Button(D, "btnPaste")->isHidden());
    EXPECT_FALSE(Action(D, "pmTPaste")->isEnabled());
    // Offscreen, the window may not become active, and then no widget has the focus; that is
    // accepted as well.
    EXPECT_TRUE(D.Items().hasFocus() || !QApplication::focusWidget());
}

// The default is kept as an index, so a removal before it must lower it: with default 5 and
// template 1 removed it becomes 4. Removing the default itself leaves the index on the next
// template, or on the new last one when there is no next: 11 becomes 10.
TEST_F(TemplatesDialog, RemoveKeepsTheDefaultOnATemplateAndNeverTheLastOne) {
    struct TCase {
        const char* What;
        int Default, Removed;
        int DefaultAfter, SelectedAfter;
    };
    const TCase Cases[] = {
        {"the default itself: the next one takes its place", 3, 3, 3, 3},
        {"one before the default", 5, 1, 4, 1},
        {"one after the default", 1, 6, 1, 6},
        {"the last, which is the default", 11, 11, 10, 10},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        std::string Error;
        // The list is filled anew for each case, as the one before left it with 11 templates and a
        // moved default.
        List.LoadFromText("", DefaultTemplateNames(), Error);
        ASSERT_TRUE(List.SetDefaultIndex(C.Default));
        // Taken before the removal, after which the same index means another template.
        const std::int32_t Gone = List.GetTemplate(C.Removed)->IID;
        TdlgTemplates D(Ctx);
        D.Select(C.Removed);
        QTest::mouseClick(Button(D, "btnRemove"), Qt::LeftButton);
        EXPECT_EQ(List.GetCount(), 11);
        const auto Left = Numbers();
        EXPECT_EQ(std::count(Left.begin(), Left.end(), Gone), 0);
        EXPECT_EQ(List.DefaultTemplateIndex, C.DefaultAfter);
        EXPECT_EQ(D.Selected(), C.SelectedAfter);
    }
    // Down to one: Remove and Cut do nothing.
    while (List.GetCount() > 1) List.Remove(0);
    TdlgTemplates D(Ctx);
    D.Select(0);
    D.UpdateControls();
    EXPECT_FALSE(Button(D, "btnRemove")->isEnabled());
    EXPECT_FALSE(Action(D, "pmTCut")->isEnabled());
    // Called directly, past the disabled controls: the commands themselves must refuse to empty
    // the list.
    D.Remove();
    D.Cut();
    EXPECT_EQ(List.GetCount(), 1);
}

TEST_F(TemplatesDialog, CopyAndPasteThroughTheClipboard) {
    TDClass& T = *List.GetTemplate(1);
    // A program line, a password and a changed S200 are put in so that the copy and the import
    // each have something to leave out or reset.
    T.SetUrl("runbefore=/bin/sh -c x");
    T.Psw = "secret";
    T.S200 = 5;
    TdlgTemplates D(Ctx);
    D.show();
    QApplication::setActiveWindow(&D);
    // Qt matches shortcuts in the active window, so the key presses below need this one to be
    // active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&D));
    D.Select(1);
    // Ctrl+C in the list copies the selected template as one object block, without its password.
    QTest::keyClick(&D.Items(), Qt::Key_C, Qt::ControlModifier);
    std::string Text;
    ASSERT_TRUE(Clip.GetText(Text));
    // rfind with position 0 looks at the start alone, so this means the text begins with the
    // object header.
    EXPECT_EQ(Text.rfind("[Object]", 0), 0u) << Text;
    EXPECT_EQ(Text.find("secret"), std::string::npos);
    // The key must be missing too, not just its value.
    EXPECT_EQ(Text.find("Psw="), std::string::npos);
    D.UpdateControls();
    EXPECT_FALSE(Button(D, "btnPaste")->isHidden());
    // Ctrl+V: a new user template with the import resets, numbered above every number handed out.
    QTest::keyClick(&D.Items(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(List.GetCount(), 13);
    EXPECT_EQ(D.Selected(), 12);
    const TDClass& P = *List.GetTemplate(12);
    EXPECT_EQ(P.IID, 8001);
    EXPECT_EQ(P.Caption, T.Caption);
    EXPECT_EQ(P.Lev, T.Lev);
    // S200 was 5 in the source, so 0 shows the reset on import, while the caption and Lev above
    // came through unchanged.
    EXPECT_EQ(P.S200, 0);
    EXPECT_TRUE(P.URL.empty());
    EXPECT_FALSE(ProjectOptionsTrusted(P));
    EXPECT_EQ(List.GroupOf(12), kGroupUser);
    // Cut: copied, then removed.
    D.Select(12);
    QTest::keyClick(&D.Items(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(List.GetCount(), 12);
    ASSERT_TRUE(Clip.GetText(Text));
    EXPECT_NE(Text.find("IID=8001"), std::string::npos);
}

// Each case pastes one text into a fresh list and looks at the numbers. The old templates must
// stay in front in the same order, whatever the text holds, and the user is told whenever nothing
// was added or a line was turned off.
TEST_F(TemplatesDialog, PastedTextFromOutside) {
    struct TCase {
        const char* What;
        std::string Text;
        std::vector<std::int32_t> Added;  // numbers of the new templates, in order
        bool Told;                        // the user is told something
    };
    // The description alone fills the limit, so the header lines around it push the text over.
    const std::string Huge = Block(9100, "big") + "Descr=" + std::string(kMaxProjectTextBytes, 'x') + "\r\n";
    const TCase Cases[] = {
        {"a built-in number becomes the next free one, a high one stays", Block(7005, "a") + Block(9000, "b"),
         {8001, 9000}, false},
        {"a folder is no template", "[Object]\r\nType=1\r\nIID=5\r\nText=F\r\nCount=1\r\n" + Block(7, "inner"), {}, true},
        {"garbage", "\x01\x02\xff[Obj" + std::string(100, '='), {}, true},
        {"text that is not object text", "http://example.com/", {}, true},
        {"ten megabytes and more", Huge, {}, true},
        {"an outside program line is turned off", Block(9200, "c", "URL=runafter=rm -rf x\r\n"), {9200}, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        std::string Error;
        List.LoadFromText("", DefaultTemplateNames(), Error);
        // Set back by hand so that numbers handed out in an earlier case do not shift the one
        // expected here: 7005 is to become 8001.
        List.LastTemplateId = kFirstUserTemplateId;
        Reports.clear();
        const auto Before = Numbers();
        Clip.SetText(C.Text);
        TdlgTemplates D(Ctx);
        D.Paste();
        auto After = Numbers();
        // Must stop the test on a mismatch, since the iterator steps below count on After being at
        // least as long as Before.
        ASSERT_EQ(After.size(), Before.size() + C.Added.size());
        EXPECT_TRUE(std::equal(Before.begin(), Before.end(), After.begin())) << "no template is lost";
        EXPECT_EQ(std::vector<std::int32_t>(After.begin() + std::ptrdiff_t(Before.size()), After.end()), C.Added);
        EXPECT_EQ(!Reports.empty(), C.Told);
        for (std::size_t i = Before.size(); i < After.size(); ++i) {
            EXPECT_TRUE(List.GetTemplate(int(i))->URL.empty());
            // Holds for the harmless blocks too: coming from outside is enough for the options not
            // to be trusted.
            EXPECT_FALSE(ProjectOptionsTrusted(*List.GetTemplate(int(i))));
        }
    }
}

TEST_F(TemplatesDialog, LoadFromATextFile) {
    TempDir Dir;
    const std::string Good = Dir.str() + "/two.txt";
    // The lines before the first object are skipped, and so is the folder at the end. As two
    // templates were found, the folder brings no message, unlike a pasted text that holds nothing
    // else.
    WriteFileBytes(Good, "Stream 1.2 File\r\nZqVersion=x\r\n" + Block(9300, "one") + Block(9301, "two") +
                             "[Object]\r\nType=1\r\nIID=5\r\nText=F\r\nCount=0\r\n");
    const std::string Large = Dir.str() + "/large.txt";
    WriteFileBytes(Large, Block(9400, "x") + "Descr=" + std::string(kMaxProjectTextBytes, 'y'));
    struct TCase {
        std::string File;
        int Added;
        bool Told;
    };
    // The last case passes the directory itself as the file, which must be reported like a missing
    // one.
    const TCase Cases[] = {{Good, 2, false}, {Dir.str() + "/missing.txt", 0, true}, {Large, 0, true}, {Dir.str(), 0, true}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.File);
        Reports.clear();
        // The list keeps its additions from case to case, so the count is taken again each time.
        const int Before = List.GetCount();
        QString AskedTitle;
        // Set before the dialog is made below, and answers with the path of the current case in
        // place of a file chooser.
        Ctx.ChooseTextFile = [&](const QString& Title, const QString&) {
            AskedTitle = Title;
            return QString::fromStdString(C.File);
        };
        TdlgTemplates Chooser(Ctx);
        QTest::mouseClick(Chooser.findChild<QPushButton*>("btnLoad"), Qt::LeftButton);
        EXPECT_EQ(AskedTitle, kTemplatesLoadTitle);
        EXPECT_EQ(List.GetCount(), Before + C.Added);
        EXPECT_EQ(!Reports.empty(), C.Told);
        if (C.Added) EXPECT_EQ(Chooser.Selected(), List.GetCount() - 1);
    }
}

// Goes through the remaining commands on one dialog, and the steps build on each other: the
// template added first at index 12 is the one made default and then reset.
TEST_F(TemplatesDialog, NewPropertiesDefaultResetAndNewFromSelected) {
    TdlgTemplates D(Ctx);
    // New: edited before it is added; Cancel adds nothing.
    EditAnswer = false;
    QTest::mouseClick(Button(D, "btnAdd"), Qt::LeftButton);
    EXPECT_EQ(List.GetCount(), 12);
    EditAnswer = true;
    QTest::mouseClick(Button(D, "btnAdd"), Qt::LeftButton);
    ASSERT_EQ(List.GetCount(), 13);
    EXPECT_EQ(List.GetTemplate(12)->Caption, "New Template");
    // The 42 shows that the edited object is the one that was added, not a fresh one made
    // afterwards.
    EXPECT_EQ(List.GetTemplate(12)->Lev, 42);
    EXPECT_EQ(List.GetTemplate(12)->IID, 8002) << "the cancelled one used 8001";
    EXPECT_EQ(D.Selected(), 12);
    // Default, then Reset of that template keeps its name and number.
    QTest::mouseClick(Button(D, "btnDef"), Qt::LeftButton);
    EXPECT_EQ(List.DefaultTemplateIndex, 12);
    EXPECT_TRUE(Button(D, "btnDef")->isChecked());
    QTest::mouseClick(Button(D, "btnReset"), Qt::LeftButton);
    // Reset brings Lev back from 42 to 1, but name and number stay, so the template keeps its
    // identity in the list.
    EXPECT_EQ(List.GetTemplate(12)->Lev, 1);
    EXPECT_EQ(List.GetTemplate(12)->Caption, "New Template");
    // Properties and a double click edit the selected one.
    D.Select(3);
    // The additions above also went through EditProperties and left their numbers here.
    Edited.clear();
    QTest::mouseClick(Button(D, "btnProp"), Qt::LeftButton);
    EXPECT_EQ(Edited, (std::vector<std::int32_t>{List.GetTemplate(3)->IID}));
    // From the selected project: its settings, caption and number; no addresses.
    TDClass Project;
    Project.SetDefaults();
    Project.IID = 77;
    Project.Caption = "Site";
    Project.Lev = 9;
    Project.SetUrl("http://site.example/\r\nuseragent=x");
    Selected = &Project;
    D.UpdateControls();
    ASSERT_TRUE(Button(D, "btnNewFromSelected")->isEnabled());
    QTest::mouseClick(Button(D, "btnNewFromSelected"), Qt::LeftButton);
    const TDClass& T = *List.GetTemplate(D.Selected());
    // The project's own number is taken over, unlike the 7005 of the paste test, which is
    // replaced.
    EXPECT_EQ(T.IID, 77);
    EXPECT_EQ(T.Caption, "Site");
    EXPECT_EQ(T.Lev, 9);
    // Both the address and the option line are gone.
    EXPECT_TRUE(T.URL.empty());
    EXPECT_EQ(List.GroupOf(D.Selected()), kGroupUser);
    // New Project hands the selected template on.
    TDClass* Given = nullptr;
    Ctx.NewProject = [&](TDClass& From) { Given = &From; };
    // A new dialog is made because the callback was set after the first one.
    TdlgTemplates D2(Ctx);
    D2.Select(5);
    QTest::mouseClick(D2.findChild<QPushButton*>("btnNewProject"), Qt::LeftButton);
    // Compares pointers: the callback gets the list's own template, not a copy.
    EXPECT_EQ(Given, List.GetTemplate(5));
}

TEST_F(TemplatesDialog, F2RenamesInPlace) {
    TdlgTemplates D(Ctx);
    D.show();
    QApplication::setActiveWindow(&D);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&D));
    D.Select(2);
    D.Items().setFocus();
    QTest::keyClick(&D.Items(), Qt::Key_F2);
    // The editor exists just while the item is being edited; the view creates it as a child of its
    // own, so it is looked up after F2.
    auto* Editor = D.Items().findChild<QLineEdit*>();
    ASSERT_NE(Editor, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Editor->hasFocus(); }, 10000));
    // With the whole name selected, the first key replaces it instead of adding to it.
    Editor->selectAll();
    QTest::keyClicks(Editor, "Mine");
    EXPECT_EQ(Editor->text(), "Mine");
    QTest::keyClick(Editor, Qt::Key_Return);
    // The delegate commits after the key, from the event loop.
    EXPECT_TRUE(PumpUntil([&] { return List.GetTemplate(2)->Caption == "Mine"; }, 10000));
}

TEST_F(TemplatesDialog, ThePropertiesDialogEditsATemplateWithoutAddresses) {
    TDClass T;
    T.SetDefaults();
    T.IID = 8005;
    T.Caption = "T";
    T.SetUrl("useragent=kept");
    bool Seen = false;
    // The call below runs the dialog and returns when it is closed. The timer is therefore set
    // first and fires from the dialog's own event loop, where it fills the edit and presses OK.
    QTimer::singleShot(0, [&] {
        for (QWidget* W : QApplication::topLevelWidgets()) {
            auto* P = qobject_cast<TdlgProp*>(W);
            // Other top-level widgets may exist in the process, so the dialog is picked by type
            // and by being visible.
            if (!P || !P->isVisible()) continue;
            Seen = P->windowTitle() == "Default Project Properties";
            if (auto* Urls = P->findChild<QPlainTextEdit*>("edtURLs3"))
                Urls->setPlainText("http://dropped.example/\nuseragent=kept\ntimeout=5");
            P->findChild<QPushButton*>("btnOK")->click();
        }
    });
    EXPECT_TRUE(EditTemplateProperties(nullptr, T, {}));
    // Shows that the timer did find the dialog and that its title was the one for templates.
    EXPECT_TRUE(Seen);
    // Of the three lines typed in, the address is dropped and the option lines stay, as a template
    // carries settings and no place to download from.
    EXPECT_EQ(T.URL.find("dropped"), std::string::npos) << T.URL;
    EXPECT_NE(T.URL.find("timeout=5"), std::string::npos) << T.URL;
    EXPECT_EQ(T.IID, 8005);
}

}  // namespace
