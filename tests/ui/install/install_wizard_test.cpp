// The install wizard and the uninstaller's question, offscreen: the controls of the table on
// their pages, an install driven by keys alone, the folder browser, a refused folder, a running
// copy of the program (also a real one over its socket), a cancel, a failed package, the silent
// run and the language files.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <optional>

#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "foundation/registry_values.h"
#include "setup/install_log.h"
#include "setup/install_session.h"
#include "setup/support/home.h"
#include "setup/support/package.h"
#include "support/test_support.h"
#include "ui/install/install_wizard.h"
#include "ui/install/uninstall_question.h"
#include "ui/shell/instance.h"
#include "ui/shell/setup_start.h"

using namespace tw;
using namespace twtest;
namespace fs = std::filesystem;

namespace {

// The boxes the code under test shows, answered by the test.
struct Boxes {
    // The text is stored as a string because the presenter only receives a view, which need not
    // outlive the call.
    struct Shown {
        TMessageBoxKind kind;
        std::string text;
    };
    std::vector<Shown> shown;
    // Goes to yes/no boxes alone; other kinds get IDOK. It is read when a box appears, so a test
    // can change it between two boxes, as the cancel test does.
    int answer = IDYES;
    Boxes() {
        // The presenter holds this object's address, so a Boxes must outlive the code that may
        // show a box. The tests declare it before the wizard, which is therefore destroyed first.
        SetMessageBoxPresenter([this](TMessageBoxKind K, std::string_view Text, std::string_view) {
            shown.push_back({K, std::string(Text)});
            return K == TMessageBoxKind::YesNo ? answer : IDOK;
        });
    }
    // Takes the presenter out again, since its captured pointer would dangle once this object is
    // gone.
    ~Boxes() { SetMessageBoxPresenter({}); }
    // Looks at everything recorded since the test began or last cleared the list, so a test with
    // several rounds has to clear it between them.
    bool Any(TMessageBoxKind K) const {
        for (const auto& S : shown)
            if (S.kind == K) return true;
        return false;
    }
};

// The running-copy hook for one test.
struct FakeCopy {
    bool running = false;
    bool quits = true;
    // Counts requests to quit, refused ones included.
    int asked = 0;
    FakeCopy() {
        // The first function says whether a copy runs, the second asks it to quit and reports
        // whether it did; the timeout is ignored. A granted request also clears the running flag,
        // so a later check finds no copy. Left at its defaults, the fake reports that nothing is
        // running.
        SetRunningCopyHook({[this] { return running; }, [this](int) {
                                ++asked;
                                if (quits) running = false;
                                return quits;
                            }});
    }
    ~FakeCopy() { SetRunningCopyHook({}); }
};

// A package on disk and a home to install it into.
struct Fixture {
    ThrowawayHome home;
    TempDir src;
    fs::path package;
    // Filled by the StartProgram replacement in Open, so a test sees what would have been started
    // without a process being launched.
    std::vector<fs::path> started;

    // The default pair of small files is enough for tests that only need an install to succeed;
    // tests about the package's content pass their own members.
    explicit Fixture(const Members& members = {{"data/a.txt", "alpha"}, {"data/b.txt", "beta"}}) {
        package = src.path() / "tarnwell-setup";
        WriteFileBytes(package, MakePackage(members));
    }
    // Returns a fresh value, so a caller can alter it before it builds the wizard, as the language
    // test does with "de". The language is fixed to keep the captions independent of the machine
    // the test runs on.
    TInstallSetup Setup(SetupOptions options = {}) const {
        TInstallSetup S;
        S.Options = options;
        S.Source = package;
        S.Places = home.Places();
        S.SystemLanguage = "en";
        return S;
    }
    // StartProgram is replaced before the window is shown, because a silent run goes on by itself
    // from there. The replacement points into this fixture, which must therefore outlive the
    // returned wizard.
    std::unique_ptr<TdlgInstall> Open(SetupOptions options = {}) {
        auto W = std::make_unique<TdlgInstall>(Setup(options));
        W->StartProgram = [this](const fs::path& p) { started.push_back(p); };
        W->show();
        return W;
    }
};

// Uses EXPECT_NE because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
template <class T>
T* Find(QWidget& W, const char* Name) {
    T* C = W.findChild<T*>(Name);
    EXPECT_NE(C, nullptr) << Name;
    return C;
}

// A caption as shown: "%s" is the product's title.
QString Expected(const TDialogControl& C) { return QString(C.Caption).replace("%s", "Brevlin Tarnwell"); }

// The wait also ends when the window closes, so an install that fails does not use up the whole
// timeout. That is why the page is compared once more: a wizard that closed on another page gives
// false.
bool ReachPage(TdlgInstall& W, TInstallPage P, int ms = 30000) {
    return PumpUntil([&] { return W.currentId() == int(P) || !W.isVisible(); }, ms) &&
           W.currentId() == int(P);
}

TEST(InstallWizard, EveryControlOfTheTableIsOnItsPageWithItsCaption) {
    Fixture F;
    FakeCopy Copy;
    auto W = F.Open();
    // Driven by the wizard's own table, so a row added there is checked here without a change to
    // the test. The parent must be the page itself, not a container within it.
    for (const TInstallControl& C : kInstallControls) {
        QWidget* Control = W->findChild<QWidget*>(C.Control.Name);
        ASSERT_NE(Control, nullptr) << C.Control.Name;
        EXPECT_EQ(Control->parentWidget(), W->page(int(C.Page))) << C.Control.Name;
        // A control without a caption is checked for its place only.
        if (!*C.Control.Caption) continue;
        const QString Want = Expected(C.Control);
        if (auto* L = qobject_cast<QLabel*>(Control)) EXPECT_EQ(L->text(), Want) << C.Control.Name;
        // Check boxes are covered here too, since they are abstract buttons.
        if (auto* B = qobject_cast<QAbstractButton*>(Control)) EXPECT_EQ(B->text(), Want) << C.Control.Name;
    }
    EXPECT_EQ(W->windowTitle(), "Brevlin Tarnwell Setup");
    EXPECT_EQ(Find<QLineEdit>(*W, "lblDir")->text().toStdString(), F.home.Places().installFolder.string());
    // The default package holds no language file, yet the box still offers English.
    EXPECT_EQ(Find<QComboBox>(*W, "cbLanguages")->currentText(), "English");
}

// The whole install with the keyboard only: Return for Next, the marked letters for the
// folder and the check boxes.
TEST(InstallWizard, AnInstallDrivenByKeysAlone) {
    Fixture F;
    FakeCopy Copy;
    auto W = F.Open();
    // The check for a running copy finishes some time after the window is shown, so the keys wait
    // for it.
    ASSERT_TRUE(PumpUntil([&] { return W->CheckedForRunningCopy(); }));
    // Keys are sent to the window rather than to a widget, so focus and shortcuts decide who
    // receives them, as with a real keyboard. That works only while the window is active.
    QApplication::setActiveWindow(W.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
    QTest::keyClick(W->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(ReachPage(*W, TInstallPage::Folder));
    // The folder edit is not where the focus starts.
    W->button(QWizard::NextButton)->setFocus();
    // Alt+F reaches the folder edit through its label.
    QTest::keyClick(W->windowHandle(), Qt::Key_F, Qt::AltModifier);
    auto* Dir = Find<QLineEdit>(*W, "lblDir");
    ASSERT_TRUE(PumpUntil([&] { return Dir->hasFocus(); }, 2000)) << "folder edit not reached";
    // Differs from the default folder, so the checks at the end can tell that the typed path was
    // used and the default one was never created.
    const fs::path Folder = F.home.Path() / "apps" / "tw";
    Dir->selectAll();
    // The characters are sent as text with no key code. The first one replaces the selected
    // default path. The conversion to Latin-1 means the temporary path must hold no other
    // characters.
    for (const QChar Ch : QString::fromStdString(Folder.string()))
        QTest::sendKeyEvent(QTest::Click, W->windowHandle(), Qt::Key_unknown, Ch.toLatin1(), Qt::NoModifier);
    QTest::keyClick(W->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(ReachPage(*W, TInstallPage::Ready));
    auto* Desktop = Find<QCheckBox>(*W, "cbDesktop");
    ASSERT_TRUE(Desktop->isChecked());
    QTest::keyClick(W->windowHandle(), Qt::Key_D, Qt::AltModifier);
    // A marked letter clicks its box after the press shows (a short timer).
    EXPECT_TRUE(PumpUntil([&] { return !Desktop->isChecked(); }, 2000)) << "Alt+D did not reach the desktop box";
    QTest::keyClick(W->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(ReachPage(*W, TInstallPage::Finish)) << "stuck on page " << W->currentId();
    // With the files in place there is no way back: the button may be hidden or disabled, but not
    // both visible and enabled.
    EXPECT_FALSE(W->button(QWizard::BackButton)->isEnabled() && W->button(QWizard::BackButton)->isVisible());
    ASSERT_NE(W->Outcome(), nullptr);
    EXPECT_EQ(W->Outcome()->unpack.outcome, UnpackOutcome::Done);
    // Alt+E clears the version check; Return finishes and starts the program.
    QTest::keyClick(W->windowHandle(), Qt::Key_E, Qt::AltModifier);
    auto* Check = Find<QCheckBox>(*W, "cbNVCheck");
    EXPECT_TRUE(PumpUntil([&] { return !Check->isChecked(); }, 2000)) << "Alt+E did not reach the check box";
    QTest::keyClick(W->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return !W->isVisible(); }, 5000));
    EXPECT_EQ(W->result(), QDialog::Accepted);
    EXPECT_EQ(W->ExitCode(), 0);
    EXPECT_EQ(ReadFileBytes(Folder / "data/a.txt"), "alpha");
    EXPECT_TRUE(fs::exists(Folder / "tarnwell"));
    EXPECT_FALSE(fs::exists(F.home.Places().installFolder));
    // Compares the whole list, so the program must be started exactly once and from the chosen
    // folder.
    EXPECT_EQ(F.started, std::vector<fs::path>{Folder / "tarnwell"});
    // The desktop box began checked and was cleared by Alt+D, so this shows that the changed
    // choice was stored and not the default.
    EXPECT_FALSE(PreviousShortcutChoices().desktopLink);
    EXPECT_TRUE(PreviousShortcutChoices().uninstallEntry);
    // The fallback is 0, so a 1 can only come from a stored value. The version check box was
    // cleared before the wizard finished.
    EXPECT_EQ(ReadRegInteger(HKEY_CURRENT_USER, kMakerKey, "InstZqNVCheck", 0), 1);
    const auto Log = TInstallLog::Load((Folder / "Install.alg").string());
    ASSERT_TRUE(Log.has_value());
}

TEST(InstallWizard, BrowsingAppendsTheProductFolder) {
    // A null shown means that the text must stay as it was. The second row shows that a trailing
    // slash gives no doubled separator, the third that a folder already named after the product is
    // kept as picked.
    struct Row {
        const char* picked;
        const char* shown;
    } Rows[] = {
        {"/srv/apps", "/srv/apps/tarnwell"},
        {"/srv/apps/", "/srv/apps/tarnwell"},
        {"/srv/tarnwell-2", "/srv/tarnwell-2"},
        {"", nullptr},  // cancelled: the folder stays
    };
    Fixture F;
    FakeCopy Copy;
    auto W = F.Open();
    auto* Dir = Find<QLineEdit>(*W, "lblDir");
    for (const Row& R : Rows) {
        // One wizard serves all the rows, so each starts from the text the previous one left: the
        // second begins at "/srv/apps/tarnwell". The browser must be opened at that text.
        const QString Before = Dir->text();
        QString Start;
        // Captures this round's locals by reference, which holds because the click below calls it
        // before returning and the next round replaces it.
        W->BrowseForFolder = [&](const QString& S) {
            Start = S;
            return QString(R.picked);
        };
        W->btnBrowseClick();
        EXPECT_EQ(Start, Before);
        EXPECT_EQ(Dir->text(), R.shown ? QString(R.shown) : Before) << R.picked;
    }
}

TEST(InstallWizard, AFolderThatHoldsTheUsersFilesIsRefused) {
    Fixture F;
    FakeCopy Copy;
    Boxes B;
    auto W = F.Open();
    ASSERT_TRUE(PumpUntil([&] { return W->CheckedForRunningCopy(); }));
    W->next();
    ASSERT_EQ(W->currentId(), int(TInstallPage::Folder));
    // Taken before the first attempt and compared after the last, so a refusal that had already
    // created or removed something in the home would show.
    const auto Before = F.home.Listing();
    // The home itself, the folder above it, the root and the desktop: each holds more than the
    // product, so installing there would mix the product's files with others.
    for (const fs::path& Bad : {F.home.Path(), F.home.Path().parent_path(), fs::path("/"), F.home.Places().desktopFolder}) {
        Find<QLineEdit>(*W, "lblDir")->setText(QString::fromStdString(Bad.string()));
        // Emptied so that each folder has to produce its own error box; otherwise the first one
        // would satisfy all later rounds.
        B.shown.clear();
        W->next();
        EXPECT_EQ(W->currentId(), int(TInstallPage::Folder)) << Bad;
        EXPECT_TRUE(B.Any(TMessageBoxKind::Error)) << Bad;
    }
    EXPECT_EQ(F.home.Listing(), Before);
}

TEST(InstallWizard, ARunningCopyIsClosedOnlyWhenTheUserSaysSo) {
    struct Row {
        bool silent;
        int answer;  // to "Do you want to close ...?"
        bool quits;
        // Both a user who says no and a copy that will not quit end the wizard with 1. In the
        // first row the window is still open when the code is read, so its 0 is the value before
        // any ending.
        int exitCode;
        bool goesOn;  // Next is possible afterwards
        bool asksToQuit;
        bool asked;
    } Rows[] = {
        {false, IDYES, true, 0, true, true, true},
        {false, IDNO, true, 1, false, false, true},
        {false, IDYES, false, 1, false, true, true},
        {true, IDNO, true, 0, true, true, false},  // silent: never asked
    };
    for (const Row& R : Rows) {
        Fixture F;
        FakeCopy Copy;
        Copy.running = true;
        Copy.quits = R.quits;
        Boxes B;
        B.answer = R.answer;
        SetupOptions O;
        O.silent = R.silent;
        auto W = std::make_unique<TdlgInstall>(F.Setup(O));
        W->StartProgram = [](const fs::path&) {};
        W->show();
        // Either result ends the wait, because a wizard that may not go on closes its window
        // instead of completing the check.
        ASSERT_TRUE(PumpUntil([&] { return W->CheckedForRunningCopy() || !W->isVisible(); }, 10000));
        // A copy that refuses is asked once and not again, and with the answer no it is not asked
        // at all.
        EXPECT_EQ(Copy.asked, R.asksToQuit ? 1 : 0);
        EXPECT_EQ(B.Any(TMessageBoxKind::YesNo), R.asked);
        if (R.goesOn) {
            EXPECT_TRUE(W->CheckedForRunningCopy());
            if (R.silent) {
                // Silent: it goes on by itself to the end.
                ASSERT_TRUE(PumpUntil([&] { return !W->isVisible(); }, 30000));
                EXPECT_TRUE(fs::exists(F.home.Places().ProgramFile()));
            }
        } else {
            EXPECT_FALSE(W->isVisible());
            // The check comes before any writing, so a wizard stopped here leaves no install
            // folder behind.
            EXPECT_FALSE(fs::exists(F.home.Places().installFolder));
        }
        EXPECT_EQ(W->ExitCode(), R.exitCode);
    }
}

TEST(InstallWizard, CancelAsksFirstAndNoDoesNotClose) {
    Fixture F;
    FakeCopy Copy;
    Boxes B;
    auto W = F.Open();
    ASSERT_TRUE(PumpUntil([&] { return W->CheckedForRunningCopy(); }));
    W->next();
    // Answers the cancel question with no first; the same wizard is then cancelled again with yes,
    // which shows that the first refusal left it usable.
    B.answer = IDNO;
    W->reject();
    EXPECT_TRUE(W->isVisible());
    ASSERT_EQ(B.shown.size(), 1u);
    EXPECT_NE(B.shown[0].text.find("Do you really want to cancel installation?"), std::string::npos);
    // Checks that the message holds a real line break between its sentences and not a literal
    // marker.
    EXPECT_NE(B.shown[0].text.find("installed.\nYou may"), std::string::npos) << B.shown[0].text;
    B.answer = IDYES;
    // Escape has to lead to the same question as reject() above; the answer is now yes, so the
    // window closes.
    QTest::keyClick(W.get(), Qt::Key_Escape);
    EXPECT_FALSE(W->isVisible());
    // A cancel by the user counts as a normal end, unlike the 1 returned when a running copy
    // blocks the install.
    EXPECT_EQ(W->ExitCode(), 0);
    EXPECT_FALSE(fs::exists(F.home.Places().installFolder));
}

TEST(InstallWizard, AFailedPackageIsReportedWithTheMembersName) {
    Fixture F;
    // Overwrites the fixture's package before the wizard is opened. The package is built with both
    // members and then loses one, so the install has something to miss and a name to report.
    WriteFileBytes(F.package, WithoutMember(MakePackage({{"data/a.txt", "alpha"}, {"data/gone.txt", "x"}}), "data/gone.txt"));
    FakeCopy Copy;
    Boxes B;
    auto W = F.Open();
    ASSERT_TRUE(PumpUntil([&] { return W->CheckedForRunningCopy(); }));
    // Three steps: to the folder page, to the ready page, and from there into the copying, which
    // fails and closes the window by itself.
    W->next();
    W->next();
    W->next();
    ASSERT_TRUE(PumpUntil([&] { return !W->isVisible(); }, 30000));
    EXPECT_EQ(W->ExitCode(), 1);
    ASSERT_TRUE(B.Any(TMessageBoxKind::Error));
    // Looks at the last box, the one shown when the copying gave up.
    EXPECT_NE(B.shown.back().text.find("data/gone.txt"), std::string::npos) << B.shown.back().text;
    EXPECT_TRUE(F.started.empty());
}

TEST(InstallWizard, SilentGoesThroughEveryPageAndStartsNothing) {
    Fixture F;
    FakeCopy Copy;
    Boxes B;
    SetupOptions O;
    O.silent = true;
    auto W = F.Open(O);
    ASSERT_TRUE(PumpUntil([&] { return !W->isVisible(); }, 30000));
    EXPECT_EQ(W->result(), QDialog::Accepted);
    EXPECT_EQ(W->ExitCode(), 0);
    // Not even a notice may appear, since nobody is there to answer it.
    EXPECT_TRUE(B.shown.empty());
    // The keyboard test ends with the program started; a silent run has to leave this list empty.
    EXPECT_TRUE(F.started.empty());
    EXPECT_EQ(ReadFileBytes(F.home.Places().installFolder / "data/b.txt"), "beta");
    EXPECT_TRUE(fs::exists(F.home.Places().ProgramEntry()));
}

// The real hook over a real socket: the copy that runs is asked to quit from the wizard's worker
// while the window's thread serves the copy's socket, then the copy thread installs and posts
// its progress; a silent run goes to the end without a question. (Not among the race
// detector's tests: the wizard's window makes Qt start its own thread pools, whose locks the
// detector cannot see in the uninstrumented Qt libraries.)
TEST(InstallWizard, ARunningCopyQuitsOverItsSocketWhileTheWizardAnswers) {
    // No FakeCopy here: the test sets its own hook further down and takes it out itself.
    Fixture F;
    Boxes B;
    // Declared before the server, so the folder with the socket is removed only after the server
    // is gone.
    TempDir Sockets;
    const std::string Path = (Sockets.path() / "copy").string();
    TInstanceServer Copy;
    std::vector<std::string> Received;
    Copy.OnArgument = [&](const std::string& A) {
        Received.push_back(A);
        // It saves for a moment before it goes.
        QTimer::singleShot(200, [&] { Copy.Close(); });
    };
    std::string Error;
    ASSERT_TRUE(Copy.Listen(Path, Error)) << Error;
    // The path is captured by value, so the functions depend on no local variable when the worker
    // thread calls them.
    SetRunningCopyHook({[Path] { return RunningCopyListens(Path); },
                        [Path](int TimeoutMs) { return AskRunningCopyToQuit(Path, TimeoutMs); }});
    SetupOptions O;
    O.silent = true;
    auto W = F.Open(O);
    // Pumping events is what lets the server in this thread receive the request and its 200 ms
    // timer fire. If this thread merely blocked, the worker would wait for an answer that could
    // not come.
    ASSERT_TRUE(PumpUntil([&] { return !W->isVisible(); }, 60000));
    SetRunningCopyHook({});
    // Exactly one request, so the wizard does not repeat it while the copy takes its moment to
    // close.
    EXPECT_EQ(Received, std::vector<std::string>{"/exit"});
    EXPECT_FALSE(Copy.Listening());
    EXPECT_EQ(W->ExitCode(), 0);
    EXPECT_TRUE(B.shown.empty());
    EXPECT_EQ(ReadFileBytes(F.home.Places().installFolder / "data/a.txt"), "alpha");
    EXPECT_TRUE(fs::exists(F.home.Places().ProgramFile()));
}

// The language files of the package: the system's language is chosen, its texts are shown
// (a "%" the file holds stays text), and another choice shows its own.
TEST(InstallWizard, TheLanguageFilesOfThePackageTranslateTheWizard) {
    const std::string German =
        "[Intl File 4.0]\r\nLanguage=&Deutsch\r\nFormat=UTF8\r\n[dlgInstall]\r\n"
        "cbDesktop.Caption=Verknüpfung auf dem &Desktop\r\n"
        "lblReady.Caption=Bereit, %s zu installieren (100%n %x).\r\n"
        "ilSetupCapt.Caption=%s Installation\r\n";
    // Holds no dialog texts, so choosing it has to bring back the built-in English captions.
    const std::string English = "[Intl File 4.0]\r\nLanguage=English\r\n";
    // The language files sit at the top of the package, beside the data folder, and the wizard
    // reads them before anything is installed.
    Fixture F({{"zq_de.int", German}, {"zq_en.int", English}, {"data/a.txt", "alpha"}});
    FakeCopy Copy;
    TInstallSetup S = F.Setup();
    S.SystemLanguage = "de";
    // Never shown: the languages and captions must be ready once the constructor returns.
    TdlgInstall W(S);
    ASSERT_EQ(W.Languages().size(), 2u);
    EXPECT_EQ(W.LanguageFile(), "zq_de.int");
    auto* Languages = Find<QComboBox>(W, "cbLanguages");
    // The file says "&Deutsch"; the list shows the name without the accelerator mark.
    EXPECT_EQ(Languages->currentText(), "Deutsch");
    EXPECT_EQ(Find<QCheckBox>(W, "cbDesktop")->text(), QString::fromUtf8("Verknüpfung auf dem &Desktop"));
    // Only "%s" is replaced by the title. The "%n" and "%x" must come through unchanged, so the
    // text cannot be handed to a printf-style formatter.
    EXPECT_EQ(Find<QLabel>(W, "lblReady")->text(), "Bereit, Brevlin Tarnwell zu installieren (100%n %x).");
    EXPECT_EQ(W.windowTitle(), "Brevlin Tarnwell Installation");
    // Texts the file lacks stay English.
    EXPECT_EQ(Find<QCheckBox>(W, "cbRun")->text(), "&Run Brevlin Tarnwell now");
    // Changing the selection alone has to retranslate the controls and the window title, with no
    // further call.
    Languages->setCurrentIndex(Languages->findText("English"));
    EXPECT_EQ(W.LanguageFile(), "zq_en.int");
    EXPECT_EQ(Find<QCheckBox>(W, "cbDesktop")->text(), "Add shortcut to &Desktop");
    EXPECT_EQ(W.windowTitle(), "Brevlin Tarnwell Setup");
}

TEST(InstallWizard, ThePreferredLanguageIsTheProgramsThenTheLastInstalls) {
    struct Row {
        const char* current;  // "CurrentLanguage" of the program
        const char* installed;  // "InstLang" of the last install
        const char* preferred;
    } Rows[] = {
        {"zq_de.int", "zq_fr.int", "zq_de.int"},
        {"/usr/share/tarnwell/zq_ru.int", "", "zq_ru.int"},
        {"lang\\zq_pl.int", "", "zq_pl.int"},
        {"", "zq_fr.int", "zq_fr.int"},
        {"", "", ""},
    };
    for (const Row& R : Rows) {
        // Both values are written for each row, so nothing carries over from the row before.
        WriteRegString(HKEY_CURRENT_USER, kSettingsKey, "CurrentLanguage", R.current);
        WriteRegString(HKEY_CURRENT_USER, kMakerKey, "InstLang", R.installed);
        // Only the file name is returned: a path with slashes or with a backslash loses its
        // folders, so "lang\zq_pl.int" gives "zq_pl.int". With both values empty the result is
        // empty.
        EXPECT_EQ(PreferredLanguageFile(), R.preferred) << R.current << " " << R.installed;
    }
    // Leaves both values empty whatever the table's last row was, so that later tests do not pick
    // up a language from here.
    WriteRegString(HKEY_CURRENT_USER, kSettingsKey, "CurrentLanguage", "");
    WriteRegString(HKEY_CURRENT_USER, kMakerKey, "InstLang", "");
}

TEST(UninstallQuestion, OnlyYesRemovesTheInstall) {
    // Each answer gets a home with its own fresh install, since yes removes it.
    for (const int Answer : {IDNO, IDYES}) {
        ThrowawayHome Home;
        ASSERT_EQ(Home.Install(MakePackage({{"data/a.txt", "alpha"}})).outcome, UnpackOutcome::Done);
        FakeCopy Copy;
        Boxes B;
        B.answer = Answer;
        // Declining is not a failure: both answers return 0, and only the files tell them apart.
        EXPECT_EQ(RunConfirmedUninstall(Home.Places(), ""), 0);
        ASSERT_FALSE(B.shown.empty());
        EXPECT_EQ(B.shown[0].text, "Do you really want to completely remove Tarnwell?");
        EXPECT_EQ(fs::exists(Home.Places().ProgramFile()), Answer == IDNO);
        if (Answer == IDYES) {
            EXPECT_EQ(B.shown.back().text, "Tarnwell successfully removed from your system.");
            EXPECT_FALSE(fs::exists(Home.Places().ProgramEntry()));
        }
    }
}

TEST(UninstallQuestion, ARunningCopyThatStaysKeepsEverything) {
    ThrowawayHome Home;
    ASSERT_EQ(Home.Install(MakePackage({{"data/a.txt", "alpha"}})).outcome, UnpackOutcome::Done);
    FakeCopy Copy;
    // Boxes answers yes by default, so the user agrees to everything here and it is the copy's
    // refusal alone that stops the removal.
    Copy.running = true;
    Copy.quits = false;
    Boxes B;
    // A blocked removal returns 1, unlike a declined one, and the program file must still be there
    // afterwards.
    EXPECT_EQ(RunConfirmedUninstall(Home.Places(), ""), 1);
    EXPECT_EQ(Copy.asked, 1);
    EXPECT_TRUE(B.Any(TMessageBoxKind::Error));
    EXPECT_TRUE(fs::exists(Home.Places().ProgramFile()));
}

}  // namespace
