// The new project wizard: its address rules on typed and pasted text, the project each set of
// answers builds, the pages offscreen, and the whole command from the main window by keyboard.
#include "ui/dialogs/new_project_wizard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <functional>

#include "foundation/message_box.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/main/main_form.h"
#include "ui/main/project_tree_commands.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_tools.h"
#include "ui/shell/settings_table.h"

using namespace tw;

namespace {

TEST(WizardRules, TypedAndPastedAddressText) {
    struct TCase {
        const char* Text;
        const char* Line;
    };
    const TCase Cases[] = {
        {"http://", "http://"},
        {"", ""},
        {"  www.site.example/a/b.html  ", "www.site.example/a/b.html"},
        // A pasted second line would become an option line of the project: it never comes through.
        {"http://a.example/\r\nrunbeforewithdelay=1;xterm", "http://a.example/"},
        {"http://a.example/\nPOST=x", "http://a.example/"},
        {"http://a.example/x\x7fy", "http://a.example/x"},
        {"\thttp://a.example/\t", "http://a.example/"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(WizardUrlLine(C.Text), C.Line);
    }
    EXPECT_EQ(WizardUrlLine(std::string("http://a.example/x\0y", 20)), "http://a.example/x");
    // A 10 MB paste is cut to the bound.
    const std::string Huge = "http://a.example/" + std::string(10 << 20, 'x');
    EXPECT_EQ(WizardUrlLine(Huge).size(), kMaxWizardUrlChars);

    struct TClip {
        const char* Field;
        const char* Clipboard;
        const char* Taken;  // null: the field keeps its text
    };
    for (const TClip& C : {TClip{"http://", "ftp://ftp.example/pub/", "ftp://ftp.example/pub/"},
                           TClip{"http://", "HTTPS://A.example/x", "HTTPS://A.example/x"},
                           TClip{"http://", "rtsp://s.example/live\r\nsecond line", "rtsp://s.example/live"},
                           TClip{"http://", "file:///etc/passwd", nullptr},
                           TClip{"http://", "just text", nullptr},
                           TClip{"http://", "", nullptr},
                           TClip{"http://x.example/", "http://other.example/", nullptr}}) {
        SCOPED_TRACE(C.Clipboard);
        const auto Taken = WizardClipboardUrl(C.Field, C.Clipboard);
        ASSERT_EQ(Taken.has_value(), C.Taken != nullptr);
        if (C.Taken) EXPECT_EQ(*Taken, C.Taken);
    }
}

bool WaitUntil(const std::function<bool()>& Done) {
    for (int i = 0; i < 1200 && !Done(); ++i) QTest::qWait(50);
    return Done();
}

template <class T>
T& Find(QWidget& D, const char* Name) {
    T* W = D.findChild<T*>(Name);
    EXPECT_NE(W, nullptr) << Name;
    return *W;
}

TEST(NewProjectWizard, ControlsPagesAndStates) {
    TShellSettings Settings;
    std::string Topic;
    TWizardContext Ctx;
    Ctx.ShowHelp = [&](const std::string& T) { Topic = T; };
    Ctx.Settings = &Settings;
    Ctx.ClipboardText = [] { return std::string("ftp://ftp.example/pub/"); };
    TdlgWizard D(Ctx);
    for (std::size_t i = 0; i < kNewProjectWizardControlCount; ++i) {
        const TWizardControl& C = kNewProjectWizardControls[i];
        if (!*C.Name) continue;
        QWidget* W = D.findChild<QWidget*>(C.Name);
        ASSERT_NE(W, nullptr) << C.Name;
        // The program's name stands in the captions as the application shows it.
        const QString Caption = QString::fromUtf8(C.Caption).replace("Tarnwell", QGuiApplication::applicationDisplayName());
        if (auto* B = qobject_cast<QAbstractButton*>(W); B && *C.Caption) EXPECT_EQ(B->text(), Caption) << C.Name;
    }
    auto& Next = Find<QPushButton>(D, "btnNext");
    auto& Back = Find<QPushButton>(D, "btnBack");
    // TW_SCREENSHOT_DIR keeps a picture of each page as the test leaves it.
    auto Grab = [&D] {
        if (const char* Dir = getenv("TW_SCREENSHOT_DIR"))
            D.grab().save(QString("%1/new-project-wizard-%2.png").arg(Dir).arg(D.PageIndex()));
    };
    EXPECT_FALSE(Next.isEnabled());
    D.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&D));
    // The FTP address on the clipboard replaces "http://" and Next is enabled at once.
    auto& Url = Find<QLineEdit>(D, "edtURL");
    EXPECT_EQ(Url.text(), "ftp://ftp.example/pub/");
    EXPECT_TRUE(Next.isEnabled());
    EXPECT_FALSE(Back.isEnabled());
    EXPECT_EQ(Find<QLabel>(D, "lblDescr").text(), kNewProjectWizardTitles[0]);
    Url.setText("http://");
    EXPECT_FALSE(Next.isEnabled());
    D.GoNext();
    EXPECT_EQ(D.PageIndex(), 0);
    Url.setText("site.example/d/p.php?a=/b");
    EXPECT_TRUE(Next.isEnabled());
    Grab();
    D.GoNext();
    // Leaving the page names the project after its address.
    EXPECT_EQ(Find<QLineEdit>(D, "edtName").text(), "site.example/d/p.php?a=/b");
    EXPECT_EQ(D.PageIndex(), 1);
    EXPECT_TRUE(Back.isEnabled());
    EXPECT_EQ(Find<QLabel>(D, "lblDescr").text(), kNewProjectWizardTitles[1]);
    Find<QCheckBox>(D, "cbLevel").setChecked(false);
    EXPECT_FALSE(Find<QSpinBox>(D, "edtLevel").isEnabled());
    Grab();
    D.GoNext();
    // File types: the boxes follow their radio button.
    EXPECT_FALSE(Find<QCheckBox>(D, "cbImages").isEnabled());
    Find<QRadioButton>(D, "rbDSkip").setChecked(true);
    EXPECT_TRUE(Find<QCheckBox>(D, "cbImages").isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(D, "cbText2").isEnabled());
    Find<QCheckBox>(D, "cbImages").setChecked(true);
    Grab();
    D.GoNext();
    EXPECT_EQ(Find<QLabel>(D, "lblURL").text(), "http://site.example/d/");
    EXPECT_EQ(Find<QLabel>(D, "lblSrv").text(), "http://site.example/");
    // Images skipped: the "images from anywhere" box is hidden, its state still used.
    EXPECT_FALSE(Find<QCheckBox>(D, "cbAllImages").isVisible());
    Find<QRadioButton>(D, "rbAny").setChecked(true);
    EXPECT_FALSE(Find<QCheckBox>(D, "cbAllImages").isEnabled());
    Grab();
    D.GoBack();
    EXPECT_EQ(D.PageIndex(), 2);
    D.GoNext();
    D.GoNext();
    EXPECT_EQ(D.PageIndex(), 4);
    Grab();
    EXPECT_EQ(D.TakeProject(), nullptr);
    // The start-up box writes the setting at each click.
    auto& Show = Find<QCheckBox>(D, "cbShow");
    EXPECT_FALSE(Show.isChecked());
    Show.click();
    EXPECT_TRUE(Settings.Bool(TSetting::ShowWizard));
    emit D.findChild<QLabel*>("lblPassword")->linkActivated("Password");
    EXPECT_EQ(Topic, "Password");
    Find<QRadioButton>(D, "rbDSiteMap").setChecked(true);
    D.GoNext();
    EXPECT_EQ(D.result(), QDialog::Accepted);
    EXPECT_EQ(D.Next(), TWizardFinish::SiteMap);
    auto P = D.TakeProject();
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->URL, "http://site.example/d/p.php?a=/b");
    EXPECT_EQ(P->Lev, 1000001);
    EXPECT_TRUE(P->FT[ftImages].Skip);
    EXPECT_EQ(P->FT[ftImages].Location, 3);
    EXPECT_EQ(P->RSrvsBx, 0);
}

// The page title is white on the header strip; the strip takes the accent colour as far as white
// can be read on it (the Blue scheme's selection colour left the title near 1.4:1).
TEST(NewProjectWizard, TheTitleCanBeReadOnItsStrip) {
    const QPalette Saved = QApplication::palette();
    QPalette Blue = Saved;
    Blue.setColor(QPalette::Highlight, QColor(0xC5DAF2));
    QApplication::setPalette(Blue);
    {
        TdlgWizard D({});
        auto* Strip = D.findChild<QWidget*>("pnlHeader");
        auto* Title = D.findChild<QLabel*>("lblDescr");
        ASSERT_NE(Strip, nullptr);
        ASSERT_NE(Title, nullptr);
        EXPECT_EQ(Title->palette().color(QPalette::WindowText), QColor(Qt::white));
        EXPECT_GE(ContrastRatio(Title->palette().color(QPalette::WindowText), Strip->palette().color(QPalette::Window)),
                  kReadableContrast);
    }
    QApplication::setPalette(Saved);
}

TEST(NewProjectWizard, CancelAndEscapeMakeNothing) {
    TWizardContext Ctx;
    Ctx.ClipboardText = [] { return std::string(); };
    TdlgWizard D(Ctx);
    D.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&D));
    Find<QLineEdit>(D, "edtURL").setText("http://a.example/");
    for (int i = 0; i < 4; ++i) D.GoNext();
    QTest::keyClick(&D, Qt::Key_Escape);
    EXPECT_EQ(D.result(), QDialog::Rejected);
    EXPECT_EQ(D.TakeProject(), nullptr);
}

class WizardCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        SetMessageBoxPresenter([](TMessageBoxKind, std::string_view, std::string_view) { return IDYES; });
        Folder = Form->Shell().AddFolder(nullptr, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        Form->Shell().SelectObject(Folder);
        // With the ribbon hidden the File menu's command opens this wizard (else the start page's tasks).
        Form->Shell().Settings().SetBool(TSetting::RibbonInvisible, true);
    }
    void TearDown() override {
        SetMessageBoxPresenter({});
        Form.reset();
        ResetEngineGlobals();
    }
    std::unique_ptr<TMainForm> Form;
    TDContainer* Folder = nullptr;
};

// The menu command, driven by keys only: the address typed, Enter through the pages, "Download
// the Project later" chosen by its key; the project lands in the selected folder.
TEST_F(WizardCommand, KeyboardOnlyMakesAProjectInTheSelectedFolder) {
    TProjectTreeCommands& Commands = *Form->TreeCommands();
    bool Ran = false;
    Commands.RunToolDialog = [&](QDialog& Dialog) {
        auto* D = qobject_cast<TdlgWizard*>(&Dialog);
        ASSERT_NE(D, nullptr);
        Ran = true;
        D->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(D));
        QWidget* Url = D->findChild<QLineEdit*>("edtURL");
        ASSERT_EQ(D->focusWidget(), Url);
        // Ctrl+A selects the "http://" already there; typing replaces it.
        QTest::keyClick(Url, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Url, "docs.example/manual/");
        for (int Page = 0; Page < 4; ++Page) {
            ASSERT_NE(D->focusWidget(), nullptr) << Page;
            QTest::keyClick(D->focusWidget(), Qt::Key_Return);
        }
        ASSERT_EQ(D->PageIndex(), 4);
        // A mnemonic clicks its button after a short animation: wait for the click.
        QTest::keyClick(D->windowHandle(), Qt::Key_P, Qt::AltModifier);
        EXPECT_TRUE(WaitUntil([&] { return D->findChild<QRadioButton*>("rbDLater")->isChecked(); }));
        QTest::keyClick(D->windowHandle(), Qt::Key_N, Qt::AltModifier);
        EXPECT_TRUE(WaitUntil([&] { return D->result() == QDialog::Accepted; }));
    };
    Commands.RunOpenCommand(TOpenCommand::Wizard);
    ASSERT_TRUE(Ran);
    ASSERT_EQ(Folder->Children.size(), 1u);
    auto* P = dynamic_cast<TDClass*>(Folder->Children.front().get());
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->URL, "http://docs.example/manual/");
    EXPECT_EQ(P->Caption, "docs.example/manual/");
    EXPECT_EQ(P->Lev, 1);
    EXPECT_EQ(P->RSrvsBx, 1);
    EXPECT_EQ(P->RPathBx, 1);
    EXPECT_GT(P->IID, 0);
    EXPECT_EQ(Form->Shell().SelectedObject(), P);
}

TEST_F(WizardCommand, PropertiesChoiceOpensTheNewProjectAndCancelAddsNothing) {
    TDClass* Opened = nullptr;
    auto Finish = [](bool Ok) {
        return [Ok](QDialog& Dialog) {
            auto& D = static_cast<TdlgWizard&>(Dialog);
            D.findChild<QLineEdit*>("edtURL")->setText("http://p.example/");
            D.findChild<QLineEdit*>("edtName")->setText("");
            for (int i = 0; i < 4; ++i) D.GoNext();
            D.findChild<QRadioButton*>("rbProperties")->setChecked(true);
            if (Ok)
                D.GoNext();
            else
                D.reject();
        };
    };
    EXPECT_EQ(RunNewProjectWizard(Form->Shell(), nullptr, {}, Finish(false), [&](TDClass& P) { Opened = &P; }), nullptr);
    EXPECT_TRUE(Folder->Children.empty());
    EXPECT_EQ(Opened, nullptr);
    TDClass* Made = RunNewProjectWizard(Form->Shell(), nullptr, {}, Finish(true), [&](TDClass& P) { Opened = &P; });
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Opened, Made);
    // Next on page 0 named it from the address when the name was empty.
    EXPECT_EQ(Made->Caption, "p.example/");
    ASSERT_EQ(Folder->Children.size(), 1u);
    EXPECT_EQ(Folder->Children.front().get(), Made);
}

}  // namespace
