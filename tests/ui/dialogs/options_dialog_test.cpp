// The Options dialog, offscreen: every control of its table is there; values set in the pages
// reach the program options and the settings store (read back with sqlite3) and show again when
// the dialog reopens; the rules of the pages (clamps, defaults, presets, the server restart, the
// password placeholders), the order of the storing steps, page switching, Apply, the search and
// the keyboard.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QKeySequenceEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "foundation/settings_store.h"
#include "platform/registry.h"
#include "support/test_support.h"
#include "ui/dialogs/options_dialog.h"
#include "ui/dialogs/proxy_bypass.h"
#include "ui/shell/settings_table.h"

using namespace tw;

namespace {

// A program's worth of options and settings, a settings store in a file, and hooks that record
// what the dialog asks for.
struct Harness {
    // Must stay the first member: StoreFile and Settings are built from its path, and C++
    // initialises members in the order they are declared.
    twtest::TempDir Dir;
    std::filesystem::path StoreFile = Dir.path() / "registry.db";
    TShellSettings Settings{Dir.path().string()};
    // Filled by the OnStep hook, in the order in which the dialog reports its storing steps.
    std::vector<std::string> Steps;
    std::vector<TServerAction> ServerActions;
    std::vector<std::string> ServerAccess;  // user and password hash handed to the server
    std::vector<int> SpeedCommands;
    // Counts calls of the Save hook, including one whose store could not be opened, because the
    // count goes up first.
    int Saves = 0;

    Harness() { DefaultOptions(); }
    // The program's options are global: what a case stored (a proxy list, say) must not reach
    // the next case of the same test program.
    ~Harness() { DefaultOptions(); }

    // Builds the dialog's surroundings from this harness. The hooks capture this, so the harness
    // must outlive each dialog made from the context and must not be moved. The tests keep to that
    // by declaring the harness before the dialog, which is then destroyed first.
    TOptionsContext Context() {
        TOptionsContext C;
        C.Settings = &Settings;
        C.DataFolder = Dir.path().string();
        // A fixed count makes the parsing limit testable on any machine: with 4 processors a limit
        // of 9 is refused and 3 is taken.
        C.ProcessorCount = 4;
        C.OnStep = [this](const char* S) { Steps.emplace_back(S); };
        C.WebServer = [this](TServerAction A) { ServerActions.push_back(A); };
        C.ServerAccess = [this](const TShellSettings& S) {
            // The user name is held encoded in the settings and is decoded here, while the
            // password hash is passed on as it stands. The assignment replaces the list, so only
            // the last call can be seen.
            ServerAccess = {AltBase64Decode(S.Text(TSetting::HU)), S.Text(TSetting::HP)};
        };
        C.SpeedCommand = [this](int L) { SpeedCommands.push_back(L); };
        // Writes the global options and the window settings under the same key, so one lookup by
        // value name in Stored finds either kind.
        C.Save = [this] {
            ++Saves;
            TRegistryE Store(RegistryDatabase::Open(StoreFile));
            // A failed ASSERT leaves only this lambda. The test goes on, marked as failed, and
            // nothing is written.
            ASSERT_TRUE(Store.OpenKey(kSettingsKey, true));
            SaveOptionsTo(Store, *CurrentOptions());
            Settings.WriteTo(Store);
        };
        return C;
    }

    // The stored value of a name as sqlite3 prints it: integers as numbers, texts as text.
    std::string Stored(const std::string& Name) {
        // Reads the file through a separate process, so what is checked is what reached the disk
        // and not the harness's memory. Asking for hex keeps line breaks and control bytes in a
        // text from upsetting the parsing. Name goes into the SQL as it is and must hold no quote.
        const auto R = twtest::RunProgram({"sqlite3", StoreFile.string(),
                                           "select type, hex(data) from reg_values where name = '" + Name + "';"});
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(R.exitCode, 0) << R.out;
        const std::size_t Bar = R.out.find('|');
        // No row means no output and so no bar between type and data. The marker text then shows
        // up in the failed comparison, distinct from an empty value.
        if (Bar == std::string::npos) return "<missing>";
        const int Type = std::stoi(R.out.substr(0, Bar));
        std::string Hex = R.out.substr(Bar + 1);
        while (!Hex.empty() && (Hex.back() == '\n' || Hex.back() == '\r')) Hex.pop_back();
        std::string Bytes;
        // Two hex digits make one byte, so 5A4950 becomes ZIP. The bound I + 1 keeps an odd last
        // digit from being read as a pair.
        for (std::size_t I = 0; I + 1 < Hex.size(); I += 2) Bytes += char(std::stoi(Hex.substr(I, 2), nullptr, 16));
        // Type 4 is the registry's 32-bit number, lowest byte first: 0A000000 gives 10. Data of
        // another type or length is returned as text below.
        if (Type == 4 && Bytes.size() == 4) {
            // Going through uint8_t stops a byte above 127 from being sign-extended into the
            // higher bits. The last byte is widened to 32 unsigned bits before its shift, so that
            // it does not move into the sign bit of an int.
            const std::uint32_t U = std::uint8_t(Bytes[0]) | std::uint8_t(Bytes[1]) << 8 |
                                    std::uint8_t(Bytes[2]) << 16 | std::uint32_t(std::uint8_t(Bytes[3])) << 24;
            // Read as signed, since several options use negative values: FEFFFFFF on disk is
            // 0xFFFFFFFE and comes back as -2.
            return std::to_string(std::int32_t(U));
        }
        while (!Bytes.empty() && Bytes.back() == '\0') Bytes.pop_back();
        // Only closing zero bytes have been cut. Other control bytes stay, which lets a case check
        // the \x01 at the end of a custom user agent.
        return Bytes;
    }
};

// Looks a control up by object name and type at any depth. A miss is reported with the name but
// does not stop the test, and the callers use the pointer at once, so the name must exist with
// exactly this kind of widget.
template <typename T>
T* Find(QWidget& D, const char* Name) {
    T* W = D.findChild<T*>(Name);
    EXPECT_NE(W, nullptr) << Name;
    return W;
}

// Imitates typing and then leaving the box. QLineEdit::setText does not emit editingFinished, so
// the signal is sent by hand to run the rules that apply on leaving. Cases that call setText
// directly skip those rules on purpose and test what storing does with the raw text.
void SetText(QWidget& D, const char* Name, const QString& Text) {
    auto* E = Find<QLineEdit>(D, Name);
    E->setText(Text);
    emit E->editingFinished();
}

// QAbstractButton::click does nothing on a disabled button, so a click that should have worked
// shows up only in the checks after it.
void Click(QWidget& D, const char* Name) { Find<QAbstractButton>(D, Name)->click(); }

QString Text(QWidget& D, const char* Name) { return Find<QLineEdit>(D, Name)->text(); }

// Answers every message box that comes up modally with Answer and keeps their texts.
struct BoxAnswers {
    // One answer serves all boxes of a test, including a second box that follows the first.
    QMessageBox::StandardButton Answer;
    std::vector<QString> Texts;
    // A modal box runs its own event loop inside the click that opened it, so the test's next line
    // cannot answer it. The timer fires within that loop. Create this object before the click, or
    // the test hangs.
    QTimer Timer;
    // The handler captures this, so the object must stay where it was built. The timer is a member
    // and ends with it, which also ends the connection.
    explicit BoxAnswers(QMessageBox::StandardButton A) : Answer(A) {
        Timer.setInterval(5);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            // Null when nothing is modal, and null after the cast when the modal window is not a
            // message box. In both cases the next tick looks again.
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!Box) return;
            Texts.push_back(Box->text());
            // If the box does not offer the chosen button it is closed with result 0, so that an
            // unexpected kind of box cannot block the test.
            if (QAbstractButton* B = Box->button(Answer)) B->click();
            else Box->done(0);
        });
        Timer.start();
    }
};

// Calls FormShow directly, which fills the pages without putting a window on the screen. Tests
// that need real focus or visible controls call show() afterwards.
std::unique_ptr<TdlgOptions> Open(Harness& H) {
    auto D = std::make_unique<TdlgOptions>(H.Context());
    D->FormShow();
    return D;
}

// A row of the page tables: what is done to the page, then the value read back from the
// settings store through sqlite3 and the text or state the reopened dialog shows.
struct TValueCase {
    // Appears in the trace of a failed check, since all cases of a table share one test.
    const char* Name;
    std::function<void(TdlgOptions&)> Set;
    const char* StoredName;  // value name in the store
    // Written the way Stored returns it: numbers in decimal, in the unit of the store. A time-out
    // of 300 seconds is therefore "300000".
    std::string StoredValue;
    std::function<void(TdlgOptions&)> CheckReopened;
};

// Makes a check to be run later. The capture is by value because the arguments are gone by then;
// Control is copied as a pointer and so must be a string literal.
std::function<void(TdlgOptions&)> TextIs(const char* Control, QString Want) {
    return [=](TdlgOptions& D) { EXPECT_EQ(Text(D, Control), Want) << Control; };
}
std::function<void(TdlgOptions&)> CheckedIs(const char* Control, bool Want) {
    return [=](TdlgOptions& D) { EXPECT_EQ(Find<QAbstractButton>(D, Control)->isChecked(), Want) << Control; };
}

// Each case on fresh options: set, OK, read back from the store, reopen.
void RunValueCases(const std::vector<TValueCase>& Cases) {
    // A new harness for each case resets the options, so the cases do not depend on their order.
    for (const TValueCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Harness H;
        {
            // The inner block destroys the first dialog before the second is opened, so nothing
            // the reopened dialog shows can come from the old controls.
            auto D = Open(H);
            C.Set(*D);
            Click(*D, "btnOK");
            EXPECT_EQ(D->result(), QDialog::Accepted);
        }
        // One OK must save exactly once.
        EXPECT_EQ(H.Saves, 1);
        EXPECT_EQ(H.Stored(C.StoredName), C.StoredValue);
        // The reopened dialog reads the global options and the harness's Settings, not the
        // database file. Together with the check of Stored this covers both places a value has to
        // reach.
        auto Again = Open(H);
        C.CheckReopened(*Again);
    }
}

}  // namespace

TEST(OptionsDialog, EveryControlOfTheTableIsBuiltWithItsCaption) {
    Harness H;
    auto D = Open(H);
    std::set<std::string> Names;
    for (const TOptionControl& C : OptionControls()) {
        // findChild returns a single widget per name, so two rows with the same name would leave
        // one of them unchecked.
        EXPECT_TRUE(Names.insert(C.Name).second) << "two rows named " << C.Name;
        QWidget* W = D->findChild<QWidget*>(C.Name);
        ASSERT_NE(W, nullptr) << C.Name;
        // For a row without a caption only the existence of the widget is checked. The page check
        // below is skipped as well.
        if (!*C.Caption) continue;
        if (auto* L = qobject_cast<QLabel*>(W); L && std::string_view(C.Name) != "lblICProtect")
            EXPECT_EQ(L->text(), C.Caption) << C.Name;
        if (auto* B = qobject_cast<QAbstractButton*>(W)) EXPECT_EQ(B->text(), C.Caption) << C.Name;
        // The control lies on its page of the table.
        QWidget* Page = W;
        while (Page && Page->parentWidget() != D->Notebook()) Page = Page->parentWidget();
        // The loop climbs from the control to the ancestor that sits directly in the notebook.
        // Null means it reached the top without passing through a page.
        ASSERT_NE(Page, nullptr) << C.Name;
        EXPECT_EQ(Page->objectName(), kOptionsPages[C.Page].Notebook) << C.Name;
    }
}

TEST(OptionsDialog, TheConnectionPageStoresAndShowsItsValues) {
    // The box takes 1 to 500 connections; outside that the value is replaced by 10, not moved to
    // the nearest limit. Seconds are stored as milliseconds, so 60 becomes 60000. Of the delay
    // range 2-5 the upper end goes into NPause as 5000, and the range itself must still come back
    // in the box. Text that is no number falls back to a default: 300 seconds, or 1000000 retries.
    RunValueCases({
        {"connections 0 becomes 10 on leaving", [](TdlgOptions& D) { SetText(D, "edtOChanels", "0"); }, "HTTPCount",
         "10", TextIs("edtOChanels", "10")},
        {"connections 501 becomes 10 on leaving", [](TdlgOptions& D) { SetText(D, "edtOChanels", "501"); },
         "HTTPCount", "10", TextIs("edtOChanels", "10")},
        {"connections 37", [](TdlgOptions& D) { SetText(D, "edtOChanels", "37"); }, "HTTPCount", "37",
         TextIs("edtOChanels", "37")},
        {"time-out abc stores 300 s",
         [](TdlgOptions& D) { Find<QLineEdit>(D, "edtOTimeout")->setText("abc"); }, "TimeOut", "300000",
         TextIs("edtOTimeout", "300")},
        {"time-out 1 becomes 60", [](TdlgOptions& D) { SetText(D, "edtOTimeout", "1"); }, "TimeOut", "60000",
         TextIs("edtOTimeout", "60")},
        {"delay range", [](TdlgOptions& D) { SetText(D, "edtOPause", "2-5"); }, "NPause", "5000",
         TextIs("edtOPause", "2-5")},
        {"retries no number", [](TdlgOptions& D) { Find<QLineEdit>(D, "edtORetries")->setText("x"); },
         "ConnRetries", "1000000", TextIs("edtORetries", "1000000")},
        {"passive FTP off", [](TdlgOptions& D) { Find<QCheckBox>(D, "cbPASV")->setChecked(false); }, "FTPPasv", "0",
         CheckedIs("cbPASV", false)},
        {"keep awake (a window setting)",
         [](TdlgOptions& D) { Find<QCheckBox>(D, "cbKeepSystemActive")->setChecked(true); }, "KeepSystemActive",
         "1", CheckedIs("cbKeepSystemActive", true)},
    });
}

TEST(OptionsDialog, UserAgentSpeedAndDialUpPagesStoreAndShowTheirValues) {
    // Bad numbers are treated differently here: 101 peers is refused and the former 10 stays,
    // while a dial interval of 0 is raised to 1. List choices are stored as what they mean (item 1
    // of the bandwidth list is 19200), but the third dial button is stored as its index counted
    // from zero, 2.
    RunValueCases({
        {"preset Firefox",
         [](TdlgOptions& D) {
             Click(D, "rbUA1");
             Find<QComboBox>(D, "cbUAgent")->setCurrentIndex(5);
         },
         "UAgent", UserAgentPreset(5, ""), CheckedIs("rbUA1", true)},
        {"custom agent keeps its marker",
         [](TdlgOptions& D) {
             // The stored text ends in the byte \x01, which sets a typed agent apart from a
             // preset. The box must show the text without it.
             Click(D, "rbUA2");
             Find<QLineEdit>(D, "edtUAgent")->setText("MyBot/1");
         },
         "UAgent", "MyBot/1\x01", TextIs("edtUAgent", "MyBot/1")},
        {"GZIP", [](TdlgOptions& D) { Find<QCheckBox>(D, "cbGZIP")->setChecked(true); }, "AcceptGZIP", "1",
         CheckedIs("cbGZIP", true)},
        {"RTSP bandwidth item 1", [](TdlgOptions& D) { Find<QComboBox>(D, "cbRTSPBandwidth")->setCurrentIndex(1); },
         "StreamsBandwidth", "19200",
         [](TdlgOptions& D) { EXPECT_EQ(Find<QComboBox>(D, "cbRTSPBandwidth")->currentIndex(), 1); }},
        {"torrent peers out of range kept", [](TdlgOptions& D) { SetText(D, "edtBTConns", "101"); }, "DefMaxPeers",
         "10", TextIs("edtBTConns", "10")},
        {"external dialer", [](TdlgOptions& D) { Click(D, "rbDial3"); }, "AConnect", "2", CheckedIs("rbDial3", true)},
        {"dial interval 0 becomes 1", [](TdlgOptions& D) { SetText(D, "edtInterval", "0"); }, "ADiscTime", "1",
         TextIs("edtInterval", "1")},
    });
}

TEST(OptionsDialog, CompletionExitAndConfirmationPagesStoreAndShowTheirValues) {
    RunValueCases({
        {"e-mail report unchecked",
         [](TdlgOptions& D) {
             // The report is switched on, set up and switched off again. The stored -2 keeps the
             // choice in its size and the off state in its sign, so the second button is still
             // chosen on reopening.
             Find<QCheckBox>(D, "cbACPReport")->setChecked(true);
             Click(D, "rbACPReport2");
             Find<QLineEdit>(D, "edtACPEMail")->setText("me@example.org");
             Find<QCheckBox>(D, "cbACPReport")->setChecked(false);
         },
         "CompletionReport", "-2", CheckedIs("rbACPReport2", true)},
        {"report when more than 5",
         [](TdlgOptions& D) {
             // With the box ticked the count is stored plainly as 5. In the next case it is not
             // ticked, and 1000000000 is added: 1000000005 means off, with 5 remembered for the
             // edit box.
             Find<QCheckBox>(D, "cbACPReport")->setChecked(true);
             Find<QCheckBox>(D, "cbRMore")->setChecked(true);
             Find<QLineEdit>(D, "edtRMore")->setText("5");
         },
         "ReportMore", "5", CheckedIs("cbRMore", true)},
        {"report more unchecked keeps the count",
         [](TdlgOptions& D) { Find<QLineEdit>(D, "edtRMore")->setText("5"); }, "ReportMore", "1000000005",
         TextIs("edtRMore", "5")},
        {"shutdown after exit",
         [](TdlgOptions& D) {
             Find<QCheckBox>(D, "cbClose")->setChecked(true);
             Find<QCheckBox>(D, "cbShutdown")->setChecked(true);
             Find<QCheckBox>(D, "cbHibernate")->setChecked(true);
         },
         "AShutExtra", "2", CheckedIs("cbHibernate", true)},
        {"confirm exit only while downloading",
         [](TdlgOptions& D) {
             Find<QCheckBox>(D, "cbACExit")->setChecked(true);
             Find<QCheckBox>(D, "cbACExitDownload")->setChecked(false);
         },
         "ConfirmExit", "1", CheckedIs("cbACExitDownload", false)},
        {"URL moved: stop", [](TdlgOptions& D) { Click(D, "rbACMStop"); }, "ConfirmURLMoved", "0",
         CheckedIs("rbACMStop", true)},
    });
}

TEST(OptionsDialog, IntegrationUpdatesAndGeneralPagesStoreAndShowTheirValues) {
    // A switched-off version check keeps its interval as a negative number, 45 becoming -45. The
    // second map button is stored as 2 but the second double-click button as 1, so the two groups
    // number their choices differently. A parsing limit of 9 exceeds the harness's 4 processors
    // and leaves 0 in the store, which the reopened box shows as the processor count, 4.
    RunValueCases({
        {"clipboard filter text", [](TdlgOptions& D) { Find<QLineEdit>(D, "meICFilter")->setText("ZIP,ISO"); },
         "ClipBoardFilterText", "ZIP,ISO", TextIs("meICFilter", "ZIP,ISO")},
        {"no automatic version check",
         [](TdlgOptions& D) {
             Find<QSlider>(D, "tbNVCheck")->setValue(45);
             Find<QCheckBox>(D, "cbNVCheck")->setChecked(false);
         },
         "NVCheck", "-45", CheckedIs("cbNVCheck", false)},
        {"map sorted by extension", [](TdlgOptions& D) { Click(D, "rbAMapSort2"); }, "MapMode", "2",
         CheckedIs("rbAMapSort2", true)},
        {"double click opens properties", [](TdlgOptions& D) { Click(D, "rbODblClick2"); }, "DblClkAction", "1",
         CheckedIs("rbODblClick2", true)},
        {"parsing limit above the processors not taken", [](TdlgOptions& D) { SetText(D, "edtParsingLimit", "9"); },
         "MaxParsers", "0", TextIs("edtParsingLimit", "4")},
        {"parsing limit 3", [](TdlgOptions& D) { SetText(D, "edtParsingLimit", "3"); }, "MaxParsers", "3",
         TextIs("edtParsingLimit", "3")},
    });
}

TEST(OptionsDialog, ServerAndFilesPagesStoreAndShowTheirValues) {
    // The expected temporary folder is read from the options while this list is being built,
    // before the first harness exists, so the options must hold their defaults at that moment. The
    // port falls back to 800 from either side of its range. The download root is stored with
    // backslashes and a closing one: /srv/sites becomes \srv\sites\.
    RunValueCases({
        {"server port 70000 becomes 800", [](TdlgOptions& D) { SetText(D, "edtOHTTPPort", "70000"); }, "HTTPPort",
         "800", TextIs("edtOHTTPPort", "800")},
        {"server port 0 becomes 800", [](TdlgOptions& D) { SetText(D, "edtOHTTPPort", "0"); }, "HTTPPort", "800",
         TextIs("edtOHTTPPort", "800")},
        {"server port 8080", [](TdlgOptions& D) { SetText(D, "edtOHTTPPort", "8080"); }, "HTTPPort", "8080",
         TextIs("edtOHTTPPort", "8080")},
        {"a temporary folder that cannot be made is not taken",
         [](TdlgOptions& D) { Find<QLineEdit>(D, "edtDTemp")->setText("/proc/no-such-folder"); }, "TempDirectory",
         CurrentOptions()->TempDirectory,
         [](TdlgOptions& D) { EXPECT_EQ(Text(D, "edtDTemp").toStdString(), CurrentOptions()->TempDirectory); }},
        {"disk space no number", [](TdlgOptions& D) { Find<QLineEdit>(D, "edtDSLimit")->setText("x"); }, "DiskSpace",
         "5", TextIs("edtDSLimit", "5")},
        {"download root", [](TdlgOptions& D) { Find<QLineEdit>(D, "edtODirectory")->setText("/srv/sites"); },
         "PathPrefix", "\\srv\\sites\\", TextIs("edtODirectory", "\\srv\\sites\\")},
    });
}

TEST(OptionsDialog, OpeningWithNoChangeAndOkChangesNothing) {
    // Comes before the seeding, because its constructor resets the options.
    Harness H;
    ProgramOptions Seed = *CurrentOptions();
    // The seeded values use the special forms of their fields: the \x01 of a custom agent, the
    // minus of a limit that is off, the -2 and the 1000000005 of switched-off reports. Loading
    // takes them apart into several controls, and storing has to put the same value together
    // again.
    Seed.HTTPCount = 7;
    Seed.UAgent = "Custom/3\x01";
    Seed.Speeds = {100, 200, 300, -400};
    Seed.CompletionReport = -2;
    Seed.ReportMore = 1000000005;
    PublishOptions(Seed);
    H.Settings.SetText(TSetting::Protection, HashProtectionPassword("pw"));
    // The hash does not tell how long the password was, so the length is kept separately for the
    // placeholders.
    H.Settings.SetInt(TSetting::PDigNumber, 2);
    const std::string Protection = H.Settings.Text(TSetting::Protection);
    auto D = Open(H);
    // The box holds two characters of code 1, which stand for a password that is set but not
    // known.
    EXPECT_EQ(Text(*D, "edtPP1"), QString(2, QChar(1))) << "placeholders of the stored length";
    Click(*D, "btnOK");
    const auto After = CurrentOptions();
    EXPECT_EQ(After->HTTPCount, 7);
    EXPECT_EQ(After->UAgent, "Custom/3\x01");
    EXPECT_EQ(After->Speeds, (std::array<std::int32_t, 4>{100, 200, 300, -400}));
    EXPECT_EQ(After->CompletionReport, -2);
    EXPECT_EQ(After->ReportMore, 1000000005);
    EXPECT_EQ(H.Settings.Text(TSetting::Protection), Protection) << "untouched placeholders change nothing";
    // OK always runs the web server step, so this shows that the step compares the old values with
    // the new ones before it acts.
    EXPECT_EQ(H.ServerActions, std::vector<TServerAction>{}) << "nothing restarts the server";
}

TEST(OptionsDialog, PasswordsAndSecretsAreStoredSafely) {
    Harness H;
    {
        auto D = Open(H);
        SetText(*D, "edtPP1", "open sesame");
        SetText(*D, "edtPP2", "open sesame");
        Find<QLineEdit>(*D, "edtPassword")->setText("dial-secret");
        Find<QLineEdit>(*D, "edtPPSrvUser")->setText("webadmin");
        Find<QLineEdit>(*D, "edtPPSrvPsw")->setText("srv-secret");
        Click(*D, "btnOK");
    }
    EXPECT_TRUE(ProtectionPasswordMatches(H.Settings.Text(TSetting::Protection), "open sesame"));
    // The length of "open sesame", space included.
    EXPECT_EQ(H.Settings.Int(TSetting::PDigNumber), 11);
    // The raw bytes of the whole database file are searched, so a secret is found under whatever
    // name it was written.
    const std::string Db = twtest::ReadFileBytes(H.StoreFile);
    EXPECT_EQ(Db.find("open sesame"), std::string::npos);
    EXPECT_EQ(Db.find("dial-secret"), std::string::npos);
    // The server's password: only a salted hash is stored and handed to the server.
    EXPECT_EQ(Db.find("srv-secret"), std::string::npos);
    // The encoded form is looked for too, as AltBase64 can be turned back into the text by anyone.
    EXPECT_EQ(Db.find(AltBase64Encode("srv-secret")), std::string::npos);
    const std::string HP = H.Settings.Text(TSetting::HP);
    EXPECT_TRUE(IsPasswordHash(HP)) << HP;
    EXPECT_TRUE(PasswordHashMatches(HP, "srv-secret"));
    // Differs only in the case of the last letter, which must be enough to fail.
    EXPECT_FALSE(PasswordHashMatches(HP, "srv-secreT"));
    EXPECT_EQ(H.ServerAccess, (std::vector<std::string>{"webadmin", HP}));
    {
        // Reopened, the box shows placeholders; OK with them untouched keeps the hash.
        auto D = Open(H);
        // Eight placeholders, although "srv-secret" has ten characters: unlike the protection
        // password, this box does not reveal the length.
        EXPECT_EQ(Text(*D, "edtPPSrvPsw"), QString(8, QChar(1)));
        EXPECT_EQ(Text(*D, "edtPPSrvUser"), "webadmin");
        Click(*D, "btnOK");
        EXPECT_EQ(H.Settings.Text(TSetting::HP), HP);
    }
    // The options in memory hold the dial-up password in the clear; only the stored form is
    // hidden.
    EXPECT_EQ(CurrentOptions()->APassword, "dial-secret");
    // Two different passwords: OK is disabled, Apply stores nothing and stays enabled.
    auto D = Open(H);
    // Plain setText is enough here, so the comparison of the two boxes follows each change of text
    // and does not wait for the box to be left.
    Find<QLineEdit>(*D, "edtPP1")->setText("a");
    Find<QLineEdit>(*D, "edtPP2")->setText("b");
    EXPECT_FALSE(Find<QPushButton>(*D, "btnOK")->isEnabled());
    EXPECT_FALSE(Find<QLabel>(*D, "lblPPMismatch")->isHidden());
    Find<QLineEdit>(*D, "edtOChanels")->setText("44");
    // setText does not emit textEdited, the signal for a change made by the user. It is sent by
    // hand so that Apply becomes enabled; a click on a disabled button would prove nothing.
    emit Find<QLineEdit>(*D, "edtOChanels")->textEdited("44");
    Click(*D, "btnApply");
    // The mismatch on one page holds back the values of the other pages too, so nothing is stored
    // by halves.
    EXPECT_NE(CurrentOptions()->HTTPCount, 44);
    EXPECT_TRUE(Find<QPushButton>(*D, "btnApply")->isEnabled());
    // Two empty boxes remove the password.
    Find<QLineEdit>(*D, "edtPP1")->clear();
    // Both boxes are now equal, which enables OK again. Without that the click below would have no
    // effect.
    Find<QLineEdit>(*D, "edtPP2")->clear();
    Click(*D, "btnOK");
    EXPECT_EQ(H.Settings.Text(TSetting::Protection), "");
}

TEST(OptionsDialog, TheServerRestartsOnlyForPortAndAccessAndOpensOnlyWithAPassword) {
    struct Case {
        const char* Name;
        std::function<void(TdlgOptions&)> Set;
        std::vector<TServerAction> Want;
        // The expected local-only setting after OK. It stays true both when nobody touched it and
        // when opening the server was refused.
        bool LocalAfter;
    };
    // New access data alone asks for no restart, as it reaches the server through the ServerAccess
    // hook. Switching the server off gives a Stop and no Restart. A refused opening gives no
    // action at all, because the setting does not change.
    const std::vector<Case> Cases = {
        {"user and password alone",
         [](TdlgOptions& D) {
             Find<QLineEdit>(D, "edtPPSrvUser")->setText("admin2");
             Find<QLineEdit>(D, "edtPPSrvPsw")->setText("pw2");
         },
         {}, true},
        {"port", [](TdlgOptions& D) { SetText(D, "edtOHTTPPort", "801"); }, {TServerAction::Restart}, true},
        {"switched off", [](TdlgOptions& D) { Find<QCheckBox>(D, "cbHTTPStart")->setChecked(false); },
         {TServerAction::Stop}, true},
        {"open to others without a password is refused",
         [](TdlgOptions& D) { Find<QCheckBox>(D, "cbOHTTPLocal")->setChecked(false); }, {}, true},
        {"open to others with a password",
         [](TdlgOptions& D) {
             // This tick is the only difference from the refused case above: with it, the server
             // may be opened to others and is restarted.
             Find<QCheckBox>(D, "cbPPInternalServer")->setChecked(true);
             Find<QCheckBox>(D, "cbOHTTPLocal")->setChecked(false);
         },
         {TServerAction::Restart}, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Harness H;
        auto D = Open(H);
        C.Set(*D);
        // The refusal is told in a message box; answer it.
        BoxAnswers Boxes(QMessageBox::Ok);
        Click(*D, "btnOK");
        EXPECT_EQ(H.ServerActions, C.Want);
        EXPECT_EQ(H.Settings.Bool(TSetting::HTTPLocalAccess), C.LocalAfter);
    }
}

TEST(OptionsDialog, SpeedLevelsKeepTheirLimitsAndRunTheSpeedCommand) {
    Harness H;
    auto D = Open(H);
    EXPECT_TRUE(Find<QRadioButton>(*D, "brHigh")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(*D, "cbSetSpeedLimit")->isChecked()) << "High starts without a limit";
    Find<QCheckBox>(*D, "cbSetSpeedLimit")->setChecked(true);
    // One edit box serves all levels, so choosing another level must first keep the number of the
    // level being left. The 5000 typed for High reappears after the visit to Low, which has its
    // own 3096.
    Find<QLineEdit>(*D, "edtSpeed")->setText("5000");
    Click(*D, "rbLow");
    EXPECT_EQ(Text(*D, "edtSpeed"), "3096");
    Click(*D, "brHigh");
    EXPECT_EQ(Text(*D, "edtSpeed"), "5000");
    // Unticking keeps the number and turns its sign on storing, which gives the -5000 expected
    // below.
    Find<QCheckBox>(*D, "cbSetSpeedLimit")->setChecked(false);
    Click(*D, "rbMedium");
    Find<QLineEdit>(*D, "edtSpeed")->setText("0");
    Click(*D, "btnOK");
    // Index 3 is High and index 2 is Medium, the same number that SpeedMode and the speed command
    // use.
    EXPECT_EQ(CurrentOptions()->Speeds[3], -5000);
    EXPECT_EQ(CurrentOptions()->Speeds[2], 1024) << "a level of 0 is stored as 1024";
    EXPECT_EQ(CurrentOptions()->SpeedMode, 2);
    // The command runs once, on OK, for the level chosen last. Clicking through the levels before
    // that must not run it.
    EXPECT_EQ(H.SpeedCommands, std::vector<int>{2});
}

TEST(OptionsDialog, StoringRunsItsStepsInOrder) {
    Harness H;
    auto D = Open(H);
    Click(*D, "btnOK");
    // Compared as a whole, so a step that is added, dropped or moved fails the test. "save" has to
    // be last: the Save hook writes the options and settings as they are at that moment, and a
    // value set later would miss the store.
    const std::vector<std::string> Want = {
        "dial-up credentials",
        "connections",
        "web server",
        "cookies",
        "proxy list",
        "projects folder and tools",
        "confirmations, map, tray, double click, auto-save, hide key",
        "user agent, splash, disk space",
        "clipboard and default template",
        "dial-up, hang-up, shut-down and times",
        "browser menus and the folder for new projects",
        "mail server and completion report",
        "speed levels",
        "directory overload, clipboard filter, RTSP and GZIP",
        "password, protection and version check",
        "apply",
        "download root, temporary folder, parser limit and browser",
        "save",
    };
    EXPECT_EQ(H.Steps, Want);
}

TEST(OptionsDialog, PagesSwitchAsTheTreeSays) {
    struct Case {
        const char* Name;
        int StartPage;
        // Wins over StartPage: the case that sets it starts from the browsers page and still ends
        // on Speed.
        bool AtSpeed;
        bool HideUpdates;
        const char* WantPage;  // the notebook page shown; empty: no node selected
    };
    const std::vector<Case> Cases = {
        {"start page 0 moves on to Connection", kPageInternet, false, false, "Connection"},
        {"from the Speed menu", kPageBrowsers, true, false, "Speed"},
        {"external browsers", kPageBrowsers, false, false, "Tools"},
        {"updates hidden", kPageUpdates, false, true, ""},
        {"viewers removed", kPageViewers, false, false, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Harness H;
        H.Settings.SetBool(TSetting::HideCheckNewVersion, C.HideUpdates);
        // Not made with Open, because the start page and the speed flag have to be set before
        // FormShow reads them.
        TdlgOptions D(H.Context());
        D.StartPage = C.StartPage;
        D.OpenAtSpeed = C.AtSpeed;
        D.FormShow();
        if (*C.WantPage) {
            EXPECT_EQ(D.Notebook()->currentWidget()->objectName(), C.WantPage);
        } else {
            // A start page without a node in the tree leaves nothing selected; the dialog does not
            // fall back to another page.
            EXPECT_EQ(D.Tree()->currentItem(), nullptr);
        }
        EXPECT_EQ(D.NodeOfPage(kPageUpdates) == nullptr, C.HideUpdates);
        EXPECT_EQ(D.NodeOfPage(kPageViewers), nullptr);
    }
    // The Program node moves on to Startup; going up from Startup stays on Program.
    Harness H;
    auto D = Open(H);
    // A category node has no controls of its own, so selecting it moves on to its first page.
    D->Tree()->setCurrentItem(D->NodeOfPage(kPageProgram));
    EXPECT_EQ(D->Tree()->currentItem(), D->NodeOfPage(kPageStartup));
    D->Tree()->setFocus();
    // Moving up is the exception. If Program jumped ahead here as well, the Up key would land on
    // Startup again and never get past it.
    QTest::keyClick(D->Tree(), Qt::Key_Up);
    EXPECT_EQ(D->Tree()->currentItem(), D->NodeOfPage(kPageProgram));
    EXPECT_EQ(Find<QLabel>(*D, "lblDescr")->text(), "Select a subcategory to display");
}

TEST(OptionsDialog, ApplyFollowsChangesNotPageSwitches) {
    Harness H;
    auto D = Open(H);
    auto* Apply = Find<QPushButton>(*D, "btnApply");
    // Filling the controls while opening must not count as a change.
    EXPECT_FALSE(Apply->isEnabled());
    for (int Page : {kPageSpeed, kPageProxy, kPageServer, kPageConnection})
        D->Tree()->setCurrentItem(D->NodeOfPage(Page));
    EXPECT_FALSE(Apply->isEnabled()) << "switching pages changes nothing";
    // Real key events are needed, since Apply follows what the user types. The digit is added to
    // the 10 already in the box, which makes the 105 checked at the end.
    QTest::keyClicks(Find<QLineEdit>(*D, "edtOChanels"), "5");
    EXPECT_TRUE(Apply->isEnabled());
    D->Tree()->setCurrentItem(D->NodeOfPage(kPageExit));
    EXPECT_TRUE(Apply->isEnabled());
    Apply->click();
    // Apply has stored the values and the dialog stays open, so there is nothing left to apply
    // until the next change.
    EXPECT_FALSE(Apply->isEnabled());
    EXPECT_EQ(CurrentOptions()->HTTPCount, 105);
}

TEST(OptionsDialog, SearchFramesMatchesAndGreysTheOtherPages) {
    Harness H;
    auto D = Open(H);
    D->show();
    // Lets the events of showing the window be handled before the search looks at the controls.
    QApplication::processEvents();
    TFindControls& F = D->Finder();
    struct Case {
        const char* Text;
        // Pages by number. An empty list means that all pages in the tree are greyed.
        std::vector<int> Hits;  // pages that are no miss
        const char* Selected;   // the page shown after the search
    };
    // The cases share one dialog and build on each other. "&connections" matches nothing, so the
    // page found by "timeout" stays in view. The first two cases show that upper and lower case
    // count as equal, and the ampersand case that the mnemonic marks of the captions are not
    // searched.
    const std::vector<Case> Cases = {
        {"gzip", {kPageSpeed}, "Speed"},
        {"GZIP", {kPageSpeed}, "Speed"},
        {"timeout", {kPageConnection}, "Connection"},
        {"&connections", {}, "Connection"},
        {"hibernate", {kPageExit}, "Events"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        F.Search(C.Text);
        for (int Page = 0; Page < kPageCount; ++Page) {
            QTreeWidgetItem* Item = D->NodeOfPage(Page);
            // Pages such as the removed viewers have no node and so nothing to grey.
            if (!Item) continue;
            const bool Hit = std::find(C.Hits.begin(), C.Hits.end(), Page) != C.Hits.end();
            EXPECT_EQ(TFindControls::IsMiss(*Item), !Hit) << kOptionsPages[Page].TreeText;
        }
        EXPECT_EQ(D->Notebook()->currentWidget()->objectName(), C.Selected);
        // Each of these texts matches one control on its page, so there are as many frames as
        // pages hit. It also shows that the frames of the search before are gone.
        EXPECT_EQ(F.Frames().size(), C.Hits.size());
    }
    // A match on the selected page keeps it even when an earlier page matches too.
    D->Tree()->setCurrentItem(D->NodeOfPage(kPageDialup));
    F.Search("password");
    EXPECT_EQ(D->Notebook()->currentWidget()->objectName(), "Dialup");
    // The frame sits around the matching control inside its page, not around the page.
    for (QFrame* Frame : F.Frames()) EXPECT_NE(Frame->parentWidget(), D->Notebook());
    // An empty search removes every frame, greys nothing and keeps the page.
    F.Search("");
    EXPECT_TRUE(F.Frames().empty());
    EXPECT_FALSE(TFindControls::IsMiss(*D->NodeOfPage(kPageSpeed)));
    EXPECT_EQ(D->Notebook()->currentWidget()->objectName(), "Dialup");
    // Category pages, whose one label is hidden, are misses during a search.
    F.Search("subcategory");
    // The description label of a category page contains the word searched for, so only its being
    // hidden keeps the page from matching.
    EXPECT_TRUE(TFindControls::IsMiss(*D->NodeOfPage(kPageInternet)));
}

TEST(OptionsDialog, KeyboardAloneFindsSetsAndConfirms) {
    Harness H;
    auto D = Open(H);
    D->show();
    // hasFocus is true only inside the active window, so the window is made active by hand before
    // focus is tested.
    QApplication::setActiveWindow(D.get());
    QApplication::processEvents();
    // F4 puts the caret in the search box; Enter there searches and does not close the dialog.
    QTest::keyClick(D->Tree(), Qt::Key_F4);
    auto* Find4 = Find<QLineEdit>(*D, "edtFindControls");
    EXPECT_TRUE(Find4->hasFocus());
    QTest::keyClicks(Find4, "connections");
    // In a dialog Enter normally presses the default button, so the search box has to use the key
    // up itself.
    QTest::keyClick(Find4, Qt::Key_Return);
    EXPECT_TRUE(D->isVisible());
    EXPECT_EQ(D->Notebook()->currentWidget()->objectName(), "Connection");
    // Alt+C reaches the connections box through its label; typing and Enter confirm.
    QTest::keyClick(D.get(), Qt::Key_C, Qt::AltModifier);
    auto* Box = Find<QLineEdit>(*D, "edtOChanels");
    // The mnemonic belongs to the label, which passes the focus on to its buddy, the edit box.
    EXPECT_TRUE(Box->hasFocus());
    // Typing then replaces the old number. Without this the digits would be added to it, 10
    // becoming 1023, which is out of range.
    Box->selectAll();
    QTest::keyClicks(Box, "23");
    QTest::keyClick(Box, Qt::Key_Return);
    EXPECT_EQ(D->result(), QDialog::Accepted);
    EXPECT_EQ(CurrentOptions()->HTTPCount, 23);
}

TEST(OptionsDialog, ProxyPageKeepsTheListUnlessShown) {
    Harness H;
    ProgramOptions Seed = *CurrentOptions();
    // An entry is a signed type number, a comma and the address. A negative number marks a proxy
    // that is switched off.
    Seed.ProxyList.Add("1,a.lan:3128");
    Seed.ProxyList.Add("garbage without colon");
    Seed.ProxyList.Add("-4,127.0.0.1:9150");
    PublishOptions(Seed);
    {
        auto D = Open(H);
        Click(*D, "btnOK");
        // Even the entry that cannot be read is kept, because the list is written back only once
        // its page has been shown.
        EXPECT_EQ(CurrentOptions()->ProxyList.Count(), 3) << "the list is untouched without a visit";
    }
    auto D = Open(H);
    D->Tree()->setCurrentItem(D->NodeOfPage(kPageProxy));
    // Selecting the page has parsed the list into rows. The entry without a colon gives no row, so
    // two of three remain and storing will drop it.
    std::vector<TProxyRow> Rows = D->ProxyRows();
    ASSERT_EQ(Rows.size(), 2u);
    // Type number 4 is TOR; the minus in front of it only switches the row off.
    EXPECT_EQ(Rows[1].Type, "TOR");
    EXPECT_FALSE(Rows[1].On);
    // In order: type, host, port, user, password and whether it is on.
    Rows.push_back({"HTTP", "b.lan", 8080, "bob", "pw", false});
    D->SetProxyRows(Rows);
    Click(*D, "btnOK");
    const TStringList& L = CurrentOptions()->ProxyList;
    ASSERT_EQ(L.Count(), 3);
    EXPECT_EQ(L[0], "1,a.lan:3128");
    EXPECT_EQ(L[1], "-4,127.0.0.1:9150");
    // The new row put together: HTTP is type 1, negative because the row is off, then user and
    // password, an at sign, host and port.
    EXPECT_EQ(L[2], "-1,bob:pw@b.lan:8080");
    // The list is also written to a file of its own in the data folder, next to the options.
    EXPECT_NE(twtest::ReadFileBytes(H.Dir.path() / "Proxy.dat").find("-1,bob:pw@b.lan:8080"), std::string::npos);
}

TEST(OptionsDialog, AutoDetectTakesTheEnvironmentsProxies) {
    Harness H;
    auto D = Open(H);
    // The lookup of environment variables is passed in, so the result does not depend on the
    // machine running the test. Only http_proxy has a value here; an empty answer adds no row.
    D->btnPAutoDetectClick([](const char* Name) {
        return std::string(Name) == "http_proxy" ? std::string("http://127.0.0.1:8888") : std::string();
    });
    const std::vector<TProxyRow> Rows = D->ProxyRows();
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0], (TProxyRow{"HTTP", "127.0.0.1", 8888, "", "", true}));
}


TEST(OptionsDialog, TheToolsListIsEditedAndStored) {
    Harness H;
    // One line per tool: the name, then a tab and a shortcut number if there is one, an equals
    // sign, the file and a closing flag. The last x of "firefoxx" is the flag for a ticked tool,
    // not part of the file name. The second line has no flag.
    H.Settings.SetText(TSetting::Browsers, "Firefox=/usr/bin/firefoxx\r\nLynx\t16456=/bin/elinks\r\n");
    auto D = Open(H);
    D->Tree()->setCurrentItem(D->NodeOfPage(kPageBrowsers));
    auto* List = Find<QListWidget>(*D, "bxOToolsList");
    ASSERT_EQ(List->count(), 2);
    EXPECT_EQ(List->item(1)->text(), "Lynx");
    EXPECT_EQ(List->item(1)->checkState(), Qt::Checked) << "a line without its flag is offered";
    // Without a selected row there is nothing to remove.
    EXPECT_FALSE(Find<QPushButton>(*D, "btnOBrRemove")->isEnabled());
    List->setCurrentRow(1);
    EXPECT_EQ(Text(*D, "edtOBrFile"), "/bin/elinks");
    EXPECT_EQ(Find<QKeySequenceEdit>(*D, "hkOBrFile")->keySequence(), QKeySequence(16456));
    EXPECT_TRUE(Find<QPushButton>(*D, "btnOBrRemove")->isEnabled());
    Find<QLineEdit>(*D, "edtOBrCaption")->setText("Links");
    // Writes the edit boxes back into the selected row; typing alone does not change the list.
    Click(*D, "btnOBrChange");
    EXPECT_EQ(List->item(1)->text(), "Links");
    List->item(0)->setCheckState(Qt::Unchecked);
    // Taking the selection away makes the following input a new tool and not a change to Lynx. The
    // boxes are then cleared one by one so that nothing of the old row is carried over.
    List->setCurrentRow(-1);
    Find<QLineEdit>(*D, "edtOBrFile")->clear();
    Find<QLineEdit>(*D, "edtOBrCaption")->setText("W3m");
    EXPECT_FALSE(Find<QPushButton>(*D, "btnOBrAdd")->isEnabled()) << "a name without a file";
    Find<QLineEdit>(*D, "edtOBrFile")->setText("/usr/bin/w3m");
    // With no shortcut the stored line has no tab and number, as the W3m line below shows.
    Find<QKeySequenceEdit>(*D, "hkOBrFile")->clear();
    Click(*D, "btnOBrAdd");
    ASSERT_EQ(List->count(), 3);
    // Adding empties the boxes, ready for the next tool.
    EXPECT_TRUE(Text(*D, "edtOBrCaption").isEmpty());
    List->setCurrentRow(0);
    Click(*D, "btnOBrRemove");
    EXPECT_EQ(List->count(), 2);
    EXPECT_EQ(List->currentRow(), 0) << "the row now at the removed one's place";
    Click(*D, "btnOK");
    // Firefox was removed. The renamed tool keeps its shortcut and now has the x it lacked on
    // reading, and the added tool is ticked from the start.
    EXPECT_EQ(H.Settings.Text(TSetting::Browsers), "Links\t16456=/bin/elinksx\r\nW3m=/usr/bin/w3mx\r\n");
    EXPECT_EQ(H.Stored("Browsers"), "Links\t16456=/bin/elinksx\r\nW3m=/usr/bin/w3mx\r\n");
}

TEST(OptionsDialog, ClearingTheUrlDatabaseDeletesItsFilesOnly) {
    const std::vector<std::string> Files = {"URL2s.dat", "URL2s.bbk", "URL2s.blb", "URL2s.dbk", "URL2s.ibk", "URL2s.idx"};
    struct Case {
        const char* Name;
        QMessageBox::StandardButton Answer;
        // Puts a folder where the last file should be, to make one deletion fail.
        bool IdxIsAFolder;
        bool Deleted;
        bool Error;
    } Cases[] = {
        {"no: nothing deleted", QMessageBox::No, false, false, false},
        {"yes: the six files go", QMessageBox::Yes, false, true, false},
        {"one that cannot go is an error", QMessageBox::Yes, true, true, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Harness H;
        const std::filesystem::path Dir = H.Dir.path() / "projects";
        std::filesystem::create_directories(Dir);
        for (const std::string& F : Files) {
            if (C.IdxIsAFolder && F == "URL2s.idx") {
                // The folder is not empty, so removing it like a single file fails.
                std::filesystem::create_directories(Dir / F / "inside");
                continue;
            }
            twtest::WriteFileBytes(Dir / F, "db");
        }
        twtest::WriteFileBytes(Dir / "keep.dat", "keep");
        auto D = Open(H);
        // The folder is taken from the edit box as it stands; it has not been stored with OK or
        // Apply.
        Find<QLineEdit>(*D, "edtOProjectsDir")->setText(QString::fromStdString(Dir.string()));
        BoxAnswers Boxes(C.Answer);
        Click(*D, "btnClearURLsDB");
        for (const std::string& F : Files) {
            if (C.IdxIsAFolder && F == "URL2s.idx") continue;
            // In the error case the other five files must still be gone: one failure does not stop
            // the rest.
            EXPECT_EQ(std::filesystem::exists(Dir / F), !C.Deleted) << F;
        }
        EXPECT_TRUE(std::filesystem::exists(Dir / "keep.dat"));
        // The question comes each time, and the error box only after a failed deletion. ASSERT
        // guards the indexing below.
        ASSERT_EQ(Boxes.Texts.size(), C.Error ? 2u : 1u);
        EXPECT_TRUE(Boxes.Texts[0].startsWith("This action cleans database"));
        if (C.Error) EXPECT_TRUE(Boxes.Texts[1].startsWith("Failed to clean the database."));
    }
}

TEST(OptionsDialog, FilesPageShowsFreeSpaceAndWarnsOfLongPaths) {
    Harness H;
    auto D = Open(H);
    D->Tree()->setCurrentItem(D->NodeOfPage(kPageFiles));
    auto* Root = Find<QLineEdit>(*D, "edtODirectory");
    // Setting the text is enough to refresh the free space and the note; the box need not be left.
    Root->setText(QString::fromStdString(H.Dir.path().string()));
    EXPECT_TRUE(Text(*D, "edtDSFree").endsWith(" MB Free")) << Text(*D, "edtDSFree").toStdString();
    EXPECT_FALSE(Find<QLabel>(*D, "lblPathNote")->font().bold());
    // A slash and 59 letters make 60 characters, long enough for the warning. The folder does not
    // exist, so the warning depends on the length of the text alone.
    Root->setText("/" + QString(59, 'a'));
    EXPECT_TRUE(Find<QLabel>(*D, "lblPathNote")->font().bold());
    EXPECT_EQ(Find<QLabel>(*D, "lblPathNote")->palette().color(QPalette::WindowText), QColor(Qt::red));
    Root->setText("");
    // With no path there is no disk to ask, so the box is empty and does not show a zero.
    EXPECT_EQ(Text(*D, "edtDSFree"), "");
}

TEST(OptionsDialog, CheckNowAndCleanUpReachTheirTools) {
    {
        // No version service configured: nothing is asked, the status says so.
        Harness H;
        auto D = Open(H);
        Click(*D, "btnNVCheck");
        EXPECT_FALSE(Find<QPushButton>(*D, "btnNVCheck")->isEnabled());
        EXPECT_TRUE(Find<QLabel>(*D, "lblStatus")->text().startsWith("No version service is set"));
    }
    {
        // A service that is not https:// is never asked; the check reports nothing newer.
        Harness H;
        // The service address has to be in the context before the dialog is built, which is why
        // Open is not used.
        TOptionsContext C = H.Context();
        C.VersionHost = "http://127.0.0.1:9";
        TdlgOptions D(std::move(C));
        D.FormShow();
        BoxAnswers Boxes(QMessageBox::Ok);
        Click(D, "btnNVCheck");
        // The count is checked right after the click: the box runs modally inside it, so the click
        // returns only when the box has been answered.
        ASSERT_EQ(Boxes.Texts.size(), 1u);
        EXPECT_EQ(Boxes.Texts[0], "You have the most recent version of Tarnwell.");
    }
    {
        // Clean...: the question, then the clean-up window (closed here as soon as it shows).
        Harness H;
        auto D = Open(H);
        BoxAnswers Boxes(QMessageBox::Yes);
        QString Shown;
        // A second timer works beside BoxAnswers, which answers message boxes only. This one
        // leaves those alone and takes care of the clean-up window.
        QTimer Closer;
        Closer.setInterval(5);
        QObject::connect(&Closer, &QTimer::timeout, [&] {
            QWidget* W = QApplication::activeModalWidget();
            // Passes over the moments with no modal window, the question itself and the Options
            // dialog, so that only the clean-up window gives its title to Shown.
            if (!W || qobject_cast<QMessageBox*>(W) || W == D.get()) return;
            Shown = W->windowTitle();
            // Closed once its scan is over (the Close button shows).
            auto* Close = W->findChild<QPushButton*>("btnClose");
            // Until the button shows, the next tick tries again, so the scan is not cut short.
            if (Close && Close->isVisible()) Close->click();
        });
        Closer.start();
        Click(*D, "btnClean");
        ASSERT_EQ(Boxes.Texts.size(), 1u);
        EXPECT_TRUE(Boxes.Texts[0].startsWith("This will search for all unused downloaded files"));
        // Empty if the clean-up window never came up, since only the timer sets it.
        EXPECT_EQ(Shown, "Clean downloaded sites");
    }
}

TEST(OptionsDialog, TheDesktopBypassListGetsTheLocalAddressAtStart) {
    // The desktop settings of this test only: gsettings' key-file store in a temporary folder.
    twtest::TempDir Config;
    // Kept so they can be put back at the end, as the environment belongs to the whole test
    // program.
    const QByteArray OldConfig = qgetenv("XDG_CONFIG_HOME"), OldBackend = qgetenv("GSETTINGS_BACKEND");
    // Set before the first gsettings run, because each child process takes its environment from
    // this one when it starts.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Config.path().string()));
    qputenv("GSETTINGS_BACKEND", "keyfile");
    // Runs one gsettings command and returns its output with the closing line break, which is why
    // the expected texts end in \n.
    auto Gsettings = [](const std::vector<std::string>& Args) {
        std::vector<std::string> Argv = {"gsettings"};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        const auto R = twtest::RunProgram(Argv);
        EXPECT_EQ(R.exitCode, 0) << R.out;
        return R.out;
    };
    struct Case {
        const char* Name;
        const char* Mode;
        const char* Hosts;
        const char* Want;
    } Cases[] = {
        {"a proxy in use: the address is added", "manual", "['localhost', '*.lan']",
         "['localhost', '*.lan', '127.0.0.1']\n"},
        {"there already: unchanged", "auto", "['127.0.0.1', 'a']", "['127.0.0.1', 'a']\n"},
        {"no proxy: left alone", "none", "['localhost']", "['localhost']\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", C.Hosts});
        Gsettings({"set", "org.gnome.system.proxy", "mode", C.Mode});
        // The gsettings processes are children of this object, so it serves both to see when they
        // are done and to end them with the case.
        QObject Owner;
        AddLocalhostToProxyBypass(&Owner);
        // Done when no gsettings run is left.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Owner.findChildren<QProcess*>().isEmpty(); }, 60000));
        EXPECT_EQ(Gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}), C.Want);
    }
    for (const auto& [Name, Old] : {std::pair{"XDG_CONFIG_HOME", OldConfig}, std::pair{"GSETTINGS_BACKEND", OldBackend}}) {
        // qgetenv returns an empty value for a variable that was not set. It is removed again,
        // since an empty value would not be the same as none.
        if (Old.isEmpty()) qunsetenv(Name);
        else qputenv(Name, Old);
    }
}
