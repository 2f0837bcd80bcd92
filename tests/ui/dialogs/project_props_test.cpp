// The Project Properties dialog, offscreen: every setting of its control table goes from the
// page through OK into the project, survives the project's own text form and shows again when
// the dialog reopens; the stored forms that differ from what the page shows (level off, scroll
// count off, retries off, old flag forms, weekday sets, day of month) read and write as the
// project file has them; the frame's rules (first page, categories, Apply, template mode, the
// name following the first address, Escape) and the enabling rules of the pages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/checked_list.h"
#include "store/project.h"
#include "ui/dialogs/project_props.h"
#include "ui/dialogs/password_dialog.h"
#include "ui/dialogs/project_props_exceptions.h"
#include "ui/shell/settings_table.h"

using namespace tw;

namespace {

// A dialog over a copy of Source, shown offscreen (which loads the pages).
struct Opened {
    // Owned here and not destroyed by closing, so EditedProject() can still be read after OK.
    std::unique_ptr<TdlgProp> D;
    // StartPage, TemplateMode and the edited copy are set before show(), because showing loads the
    // pages from them. A StartPage of 0 leaves the choice to the page remembered in the project.
    // The event loop is run once so that work posted while opening is done before a test looks at
    // the controls.
    explicit Opened(const TDClass& Source, int StartPage = 0, bool Template = false, TPropsContext C = {}) {
        D = std::make_unique<TdlgProp>(std::move(C));
        D->StartPage = StartPage;
        D->TemplateMode = Template;
        D->EditedProject().AssignSettings(&Source, true);
        D->show();
        QApplication::processEvents();
    }
    template <typename T>
    T* Get(const char* Name) const {
        // A missing control is reported by its name, so a renamed widget can be found from the
        // test output.
        T* W = D->findChild<T*>(Name);
        EXPECT_NE(W, nullptr) << Name;
        return W;
    }
    bool Checked(const char* Name) const { return Get<QAbstractButton>(Name)->isChecked(); }
    QString Text(const char* Name) const { return Get<QLineEdit>(Name)->text(); }
    // setText sends textChanged but not textEdited, so a rule tied to textEdited would not run
    // through this helper.
    void SetText(const char* Name, const QString& T) const { Get<QLineEdit>(Name)->setText(T); }
    // click() does nothing on a disabled button, so a test that depends on the click also depends
    // on the button being enabled at that moment.
    void Click(const char* Name) const { Get<QAbstractButton>(Name)->click(); }
    void SetChecked(const char* Name, bool On) const {
        auto* B = Get<QAbstractButton>(Name);
        // A click toggles, so it is sent only when the state differs. A checked radio button in a
        // group cannot be switched off this way; another button of the group has to be clicked.
        if (B->isChecked() != On) B->click();
    }
    // OK, then the project through its own text form into a fresh project.
    std::unique_ptr<TDClass> OkAndReload() const {
        // OK moves the pages into the edited project. Its text is then read into an empty TDClass,
        // so a setting that is not written, or not read back, is missing from the result instead
        // of being covered by the dialog's own copy.
        D->findChild<QPushButton*>("btnOK")->click();
        const std::string Text = D->EditedProject().SaveToText();
        auto Fresh = std::make_unique<TDClass>();
        Fresh->AssignFromText(Text, true);
        return Fresh;
    }
};

// The caption does not look like an address, so it stays put when a test changes the addresses;
// the rule is in FollowingText below.
std::unique_ptr<TDClass> NewProject() {
    auto P = std::make_unique<TDClass>();
    P->SetDefaults();
    P->Caption = "Example";
    P->URL = "http://example.test/";
    return P;
}

using V = TPropValue;

// ---- Every plain setting of the table -------------------------------------------------------

TEST(ProjectProps, EveryPlainSettingGoesThroughOkTheProjectTextAndBack) {
    auto Source = NewProject();
    int Rows = 0;
    for (const TPropControl& C : PropControls()) {
        // The loop handles the four kinds whose control maps directly to one field, NotBool with
        // the sense turned round. The rows come from the dialog's own table, so a new control of
        // one of these kinds is covered without a change here. Each row opens its own dialogs, so
        // one setting cannot disturb the next.
        if (C.Value != V::Bool && C.Value != V::NotBool && C.Value != V::Int && C.Value != V::Text) continue;
        SCOPED_TRACE(C.Name);
        ++Rows;
        Opened First(*Source);
        QString Typed;
        bool Box = false;
        if (C.Value == V::Int || C.Value == V::Text) {
            // The text carries the control's name, so a value that lands in another control's
            // field is noticed. Numbers are the same 4321 for every row.
            Typed = C.Value == V::Int ? "4321" : "value of " + QString(C.Name);
            First.SetText(C.Name, Typed);
        } else {
            // The opposite of what the page shows, whatever the project's default is.
            auto* B = First.Get<QAbstractButton>(C.Name);
            // A box may be disabled because of another setting; enabling it by hand keeps that
            // rule out of this test.
            B->setEnabled(true);
            Box = !B->isChecked();
            B->setChecked(Box);
        }
        std::unique_ptr<TDClass> Read = First.OkAndReload();
        // The row holds a pointer to the project's field. The dot binds tighter than .*, so C.Int
        // is fetched first and then applied to the reread project.
        if (C.Value == V::Int) EXPECT_EQ((*Read).*C.Int, 4321);
        if (C.Value == V::Text) EXPECT_EQ((*Read).*C.Text, Typed.toStdString());
        if (C.Value == V::Bool) EXPECT_EQ((*Read).*C.Bool, Box);
        if (C.Value == V::NotBool) EXPECT_EQ((*Read).*C.Bool, !Box);
        Opened Again(*Read);
        if (C.Value == V::Int || C.Value == V::Text) EXPECT_EQ(Again.Text(C.Name), Typed);
        else EXPECT_EQ(Again.Checked(C.Name), Box);
    }
    // Without this an empty table, or a filter that skips every row, would pass with nothing
    // tested.
    EXPECT_GT(Rows, 20);
}

// ---- Stored forms that differ from what the page shows --------------------------------------

struct TConversionRow {
    const char* What;
    std::function<void(TDClass&)> Stored;            // the project as the file has it
    std::function<void(const Opened&)> Shown;        // what the pages show (and an edit)
    std::function<void(const TDClass&)> Saved;       // the project after OK and its text form
};

TEST(ProjectProps, StoredFormsOpenAndSaveAsTheProjectFileHasThem) {
    const TConversionRow Rows[] = {
        {"level off with 3 remembered",
         [](TDClass& P) { P.Lev = 1000003; },
         [](const Opened& O) {
             // A level that is off is stored as the remembered limit plus 1000000: 1000003 shows 3
             // beside an unchecked box, and OK adds the million again. The 3 is therefore still
             // there when the box is checked later.
             EXPECT_FALSE(O.Checked("cbLevel"));
             EXPECT_EQ(O.Text("edtLev"), "3");
             EXPECT_FALSE(O.Get<QLineEdit>("edtLev")->isEnabled());
         },
         [](const TDClass& P) { EXPECT_EQ(P.Lev, 1000003); }},
        {"level limit typed as text takes 1",
         [](TDClass& P) { P.Lev = 5; },
         [](const Opened& O) { O.SetText("edtLev", "deep"); },
         [](const TDClass& P) { EXPECT_EQ(P.Lev, 1); }},
        {"level limit beyond 32 bits takes 1",
         [](TDClass& P) { P.Lev = 5; },
         [](const Opened& O) { O.SetText("edtLev", "99999999999"); },
         [](const TDClass& P) { EXPECT_EQ(P.Lev, 1); }},
        {"scroll count off by default keeps 10",
         [](TDClass& P) { P.SavePageScroll = -10; },
         [](const Opened& O) {
             // The sign is the switch: -10 means off with 10 remembered. Opening and pressing OK
             // must not turn it into 10, which would switch scrolling on.
             EXPECT_FALSE(O.Checked("cbSPScroll"));
             EXPECT_EQ(O.Text("edtSPScroll"), "10");
         },
         [](const TDClass& P) { EXPECT_EQ(P.SavePageScroll, -10); }},
        {"scroll count on through the browser method",
         [](TDClass& P) { P.SavePageScroll = -10; },
         [](const Opened& O) {
             // The order matters. The box is disabled until the browser method is chosen, and a
             // click on a disabled box does nothing, so rbSavePages comes first. The typed -4 is
             // saved as 4, because a negative number would read as switched off.
             EXPECT_FALSE(O.Get<QCheckBox>("cbSPScroll")->isEnabled());
             O.Click("rbSavePages");
             O.SetChecked("cbSPScroll", true);
             O.SetText("edtSPScroll", "-4");
         },
         [](const TDClass& P) {
             EXPECT_TRUE(P.DownloadWithBrowser);
             EXPECT_EQ(P.SavePageScroll, 4);
         }},
        {"old content flag 0x04 chooses both 'all' and 'some' and is written in the new form",
         [](TDClass& P) { P.CFFlags = 0x04; },
         [](const Opened& O) {
             // The old flag sets four controls at once, and two of them are radio buttons, so this
             // holds only while those two are not in one exclusive group. OK writes 0x100, 0x200
             // and 0x400 together, that is 0x700, and the old 0x04 is gone from the project after
             // the first save.
             EXPECT_TRUE(O.Checked("rbFoundAll"));
             EXPECT_TRUE(O.Checked("rbNotFoundAny"));
             EXPECT_TRUE(O.Checked("cbSaveOnKw5"));
             EXPECT_TRUE(O.Checked("cbGraphOnKw5"));
         },
         [](const TDClass& P) { EXPECT_EQ(P.CFFlags, 0x100 | 0x200 | 0x400); }},
        {"content flags of the new form",
         [](TDClass& P) { P.CFFlags = 0x100 | 0x10 | 0x08 | 0x1000; },
         [](const Opened& O) {
             // Nothing is edited in this row. OK has to build the same number, 0x1118, again from
             // the controls, so a bit whose control is not read back would be lost here.
             EXPECT_FALSE(O.Checked("rbFoundAll"));
             EXPECT_FALSE(O.Checked("cbSaveOnKw5"));
             EXPECT_TRUE(O.Checked("cbGraphOnKw5"));
             EXPECT_TRUE(O.Checked("cbStopOnKw5"));
             EXPECT_TRUE(O.Checked("cbPauseNoKw"));
         },
         [](const TDClass& P) { EXPECT_EQ(P.CFFlags, 0x100 | 0x10 | 0x08 | 0x1000); }},
        {"retries unchecked with 10 are stored as 0",
         [](TDClass& P) { P.CFRetries = 10; },
         [](const Opened& O) {
             // The sign of CFRetries is the check box and its size the number in the edit. 10 is
             // the exception: unchecking it stores 0, while 7 in the next row becomes -7 so that
             // the 7 is remembered.
             EXPECT_TRUE(O.Checked("cbCRedownload"));
             O.SetChecked("cbCRedownload", false);
         },
         [](const TDClass& P) { EXPECT_EQ(P.CFRetries, 0); }},
        {"retries unchecked with 7 are stored as -7",
         [](TDClass& P) { P.CFRetries = 7; },
         [](const Opened& O) { O.SetChecked("cbCRedownload", false); },
         [](const TDClass& P) { EXPECT_EQ(P.CFRetries, -7); }},
        {"retries stored as -7 show 7 unchecked",
         [](TDClass& P) { P.CFRetries = -7; },
         [](const Opened& O) {
             // The way back: the minus sign becomes an unchecked box and a disabled edit that
             // still shows 7. Pressing OK without an edit leaves -7 as it was.
             EXPECT_FALSE(O.Checked("cbCRedownload"));
             EXPECT_EQ(O.Text("edtCRedownload"), "7");
             EXPECT_FALSE(O.Get<QLineEdit>("edtCRedownload")->isEnabled());
         },
         [](const TDClass& P) { EXPECT_EQ(P.CFRetries, -7); }},
        {"a total size beyond the up-down's range is kept whole",
         [](TDClass& P) {
             P.LimBTSize = true;
             P.LimTSize = 50000;
         },
         [](const Opened& O) { EXPECT_EQ(O.Text("edtSLTSize"), "50000"); },
         [](const TDClass& P) { EXPECT_EQ(P.LimTSize, 50000); }},
        {"a total size beyond 32 bits is a 64-bit value",
         [](TDClass& P) { P.LimBTSize = true; },
         [](const Opened& O) { O.SetText("edtSLTSize", "8000000000"); },
         [](const TDClass& P) { EXPECT_EQ(P.LimTSize, 8000000000LL); }},
        {"limits that are no numbers take their defaults",
         [](TDClass& P) { P.LimBNumber = P.LimBTime = true; },
         [](const Opened& O) {
             // Each edit falls back to a default of its own: "lots" gives 10000 and the empty edit
             // 5000. "1e3" gives 100, not 1000, because an exponent is not accepted as part of a
             // number.
             O.SetText("edtSLTSize", "lots");
             O.SetText("edtSLNumber", "");
             O.SetText("edtSLTime", "1e3");
         },
         [](const TDClass& P) {
             EXPECT_EQ(P.LimTSize, 10000);
             EXPECT_EQ(P.LimNumber, 5000);
             EXPECT_EQ(P.LimTime, 100);
         }},
        {"an old weekday number is one day and is saved as a set",
         [](TDClass& P) {
             P.When = 2;
             P.Weekday = 3;
         },
         [](const Opened& O) {
             auto* L = O.Get<QListWidget>("WeekdayBox");
             // An old number without 256 names one day by its row, so 3 checks row 3 alone. On OK
             // it becomes a set: 256 marks the set form and row 3 adds 8 (1 shifted left by 3),
             // together 264.
             for (int I = 0; I < 7; ++I) EXPECT_EQ(L->item(I)->checkState() == Qt::Checked, I == 3) << I;
         },
         [](const TDClass& P) { EXPECT_EQ(P.Weekday, 256 + 8); }},
        {"a set of weekdays",
         [](TDClass& P) {
             // Rows 0 and 6 are in the set (1 and 64). Checking row 2 adds 4, so 321 becomes 325
             // while the mark 256 stays.
             P.When = 2;
             P.Weekday = 256 + 1 + 64;
         },
         [](const Opened& O) { O.Get<QListWidget>("WeekdayBox")->item(2)->setCheckState(Qt::Checked); },
         [](const TDClass& P) { EXPECT_EQ(P.Weekday, 256 + 1 + 4 + 64); }},
        {"day 31 of a month is saved as 30",
         [](TDClass& P) { P.When = 3; },
         [](const Opened& O) { O.SetText("DayEdit", "31"); },
         [](const TDClass& P) { EXPECT_EQ(P.Day, 30); }},
        {"day 0 is saved as 0",
         [](TDClass& P) { P.Day = 5; },
         [](const Opened& O) {
             // The day is stored one lower than it is shown: 5 shows as 6, and 31 typed in the row
             // above is stored as 30. A typed 0 would give -1 and is held at 0; text that is no
             // number also ends at 0.
             EXPECT_EQ(O.Text("DayEdit"), "6");
             O.SetText("DayEdit", "0");
         },
         [](const TDClass& P) { EXPECT_EQ(P.Day, 0); }},
        {"a day that is text is saved as 0",
         [](TDClass& P) { P.Day = 5; },
         [](const Opened& O) { O.SetText("DayEdit", "first"); },
         [](const TDClass& P) { EXPECT_EQ(P.Day, 0); }},
        {"schedule kind, time and month",
         [](TDClass& P) {
             P.When = 4;
             P.Hour = 7;
             P.Minute = 45;
             P.Month = 11;
         },
         [](const Opened& O) {
             // When and Month are the list indexes themselves, without the shift by one that Day
             // has.
             EXPECT_EQ(O.Get<QComboBox>("WhenBox")->currentIndex(), 4);
             EXPECT_EQ(O.Get<QTimeEdit>("dtpSTime")->time(), QTime(7, 45));
             EXPECT_EQ(O.Get<QComboBox>("MonthBox")->currentIndex(), 11);
             O.Get<QTimeEdit>("dtpSTime")->setTime(QTime(23, 5));
             O.Get<QComboBox>("MonthBox")->setCurrentIndex(1);
         },
         [](const TDClass& P) {
             EXPECT_EQ(P.When, 4);
             EXPECT_EQ(P.Hour, 23);
             EXPECT_EQ(P.Minute, 5);
             EXPECT_EQ(P.Month, 1);
         }},
        {"a hidden password method 2 is kept while the page is left alone",
         [](TDClass& P) { P.pswMethod = 2; },
         [](const Opened& O) {
             // The two checked buttons do not tell that the stored method is 2, so OK must keep
             // the stored number as long as nobody touches the choice.
             EXPECT_TRUE(O.Checked("rbSPsw0"));
             EXPECT_TRUE(O.Checked("rbSPsw1"));
         },
         [](const TDClass& P) { EXPECT_EQ(P.pswMethod, 2); }},
        {"the password method of HTML forms",
         [](TDClass& P) { P.pswMethod = 1; },
         [](const Opened& O) {
             // Method 1 opens with rbSPsw2 checked and the user name disabled. The two clicks end
             // as method 4, the number that opens with rbSPsw5 checked in the next row.
             EXPECT_TRUE(O.Checked("rbSPsw2"));
             EXPECT_FALSE(O.Get<QLineEdit>("edtSPUsername")->isEnabled());
             O.Click("rbSPsw0");
             O.Click("rbSPsw5");
         },
         [](const TDClass& P) { EXPECT_EQ(P.pswMethod, 4); }},
        {"every password choice",
         [](TDClass& P) { P.pswMethod = 4; },
         [](const Opened& O) {
             EXPECT_TRUE(O.Checked("rbSPsw5"));
             O.Click("rbSPswURL");
         },
         [](const TDClass& P) { EXPECT_EQ(P.pswMethod, 5); }},
        {"file modification choice and its level",
         [](TDClass& P) { P.FMGroup = 1; },
         [](const Opened& O) {
             // FMGroup counts from 0 and the buttons from 1, so rbFM4 is stored as 3. The level
             // goes to FM3Lev, a field of its own, and its edit is disabled while another choice
             // is on.
             EXPECT_FALSE(O.Get<QLineEdit>("edtFMModf")->isEnabled());
             EXPECT_FALSE(O.Get<QCheckBox>("cbFMCheckSize")->isEnabled());
             O.Click("rbFM4");
             O.SetText("edtFMModf", "2");
         },
         [](const TDClass& P) {
             EXPECT_EQ(P.FMGroup, 3);
             EXPECT_EQ(P.FM3Lev, 2);
         }},
        {"link conversion method",
         [](TDClass& P) { P.LTMethod = 9; },
         [](const Opened& O) {
             EXPECT_TRUE(O.Checked("rbLOffline"));
             EXPECT_FALSE(O.Get<QCheckBox>("cbNoFollow")->isEnabled());
             O.Click("rbLMixed");
         },
         [](const TDClass& P) { EXPECT_EQ(P.LTMethod, 3); }},
        {"copies off with an empty date show the default format in a disabled edit",
         [](TDClass& P) {
             P.Copies = 0;
             P.CopiesDate.clear();
         },
         [](const Opened& O) {
             // The 1 and the date format are only suggestions on the page. With copies off OK must
             // not store them: Copies stays 0 and CopiesDate stays empty.
             EXPECT_FALSE(O.Checked("bxLKeepCopies"));
             EXPECT_EQ(O.Text("edtLKeepCopies"), "1");
             EXPECT_EQ(O.Text("edtFCDate"), "YYYYMMDDHHNN");
             EXPECT_FALSE(O.Get<QLineEdit>("edtFCDate")->isEnabled());
             EXPECT_FALSE(O.Get<QWidget>("gbCFmt")->isEnabled());
         },
         [](const TDClass& P) {
             EXPECT_EQ(P.Copies, 0);
             EXPECT_EQ(P.CopiesDate, "");
         }},
        {"copies with their format and date",
         [](TDClass& P) { P.Copies = 3; },
         [](const Opened& O) {
             // CopiesFmt counts from 0, so rbFCFmt3 is stored as 2. Using a date enables the date
             // edit and disables the zeros box.
             O.Click("rbFCFmt3");
             O.SetChecked("cbFCUseDate", true);
             EXPECT_TRUE(O.Get<QLineEdit>("edtFCDate")->isEnabled());
             EXPECT_FALSE(O.Get<QCheckBox>("cbFCZeros")->isEnabled());
             O.SetText("edtFCDate", "YYYYMMDD");
         },
         [](const TDClass& P) {
             EXPECT_EQ(P.Copies, 3);
             EXPECT_EQ(P.CopiesFmt, 2);
             EXPECT_EQ(P.CopiesDate, "YYYYMMDD");
         }},
        {"full-structure report without clearing is kept",
         [](TDClass& P) { P.ReportErrors = 0x12; },
         [](const Opened& O) {
             // 0x12 is 2, the choice of rbReportErrors3, plus 0x10, which means that the report is
             // not cleared. The check box therefore shows the opposite of that bit.
             EXPECT_TRUE(O.Checked("rbReportErrors3"));
             EXPECT_FALSE(O.Checked("cbReportClear"));
         },
         [](const TDClass& P) { EXPECT_EQ(P.ReportErrors, 0x12); }},
        {"report choice changed",
         [](TDClass& P) { P.ReportErrors = 5; },
         [](const Opened& O) {
             // A stored 5 shows as the first choice with clearing on. Choosing another button
             // replaces the number instead of adding to it: the result is 2, without 0x10 because
             // clearing is still checked.
             EXPECT_TRUE(O.Checked("rbReportErrors1"));
             EXPECT_TRUE(O.Checked("cbReportClear"));
             O.Click("rbReportErrors3");
         },
         [](const TDClass& P) { EXPECT_EQ(P.ReportErrors, 2); }},
        {"WARC recording off shows the file it would write",
         [](TDClass& P) {
             P.IID = 42;
             P.Dir = "\\sites\\";
         },
         [](const Opened& O) {
             // The file name is a suggestion built with the project's number, 42 here. It stays on
             // the page: with the box off WARCFile is saved empty.
             EXPECT_FALSE(O.Checked("cbRWARC"));
             EXPECT_FALSE(O.Get<QLineEdit>("edtRWARC")->isEnabled());
             EXPECT_TRUE(O.Text("edtRWARC").endsWith("42.warc")) << O.Text("edtRWARC").toStdString();
         },
         [](const TDClass& P) { EXPECT_EQ(P.WARCFile, ""); }},
        {"WARC recording on",
         [](TDClass& P) { P.WARCFile.clear(); },
         [](const Opened& O) {
             // The box is checked before the name is typed, so the typed name is the last thing
             // written to the edit and replaces the suggestion.
             O.SetChecked("cbRWARC", true);
             O.SetText("edtRWARC", "/tmp/run.warc");
         },
         [](const TDClass& P) { EXPECT_EQ(P.WARCFile, "/tmp/run.warc"); }},
        {"an archive setting out of the list shows the first item",
         [](TDClass& P) { P.ArchiveDetail = 7; },
         [](const Opened& O) { EXPECT_EQ(O.Get<QComboBox>("cbCArchives")->currentIndex(), 0); },
         [](const TDClass& P) { EXPECT_EQ(P.ArchiveDetail, 0); }},
        {"a folder of its own, cleaned of characters a folder name cannot hold",
         [](TDClass& P) { P.Dir.clear(); },
         [](const Opened& O) {
             // An empty Dir means no folder of its own and a disabled edit. The checks below look
             // for pieces of the path, because the stored form uses other separators than the
             // typed one.
             EXPECT_FALSE(O.Get<QLineEdit>("edtODirectory")->isEnabled());
             O.SetChecked("cbFDD", true);
             O.SetText("edtODirectory", "/tmp/sites/a|b");
         },
         [](const TDClass& P) {
             EXPECT_TRUE(P.HasOwnDir());
             EXPECT_EQ(P.Dir.find('|'), std::string::npos) << P.Dir;
             EXPECT_NE(P.Dir.find("sites"), std::string::npos) << P.Dir;
         }},
        {"a folder of its own switched off",
         [](TDClass& P) { P.Dir = "\\tmp\\own\\"; },
         [](const Opened& O) {
             // HasOwnDir() is asked instead of comparing Dir, so the row does not fix what the
             // field holds once the folder is switched off.
             EXPECT_TRUE(O.Checked("cbFDD"));
             O.SetChecked("cbFDD", false);
         },
         [](const TDClass& P) { EXPECT_FALSE(P.HasOwnDir()); }},
    };
    for (const TConversionRow& R : Rows) {
        SCOPED_TRACE(R.What);
        auto Source = NewProject();
        R.Stored(*Source);
        // The stored form goes through the project's text before the dialog sees it.
        TDClass Read;
        Read.AssignFromText(Source->SaveToText(), true);
        Opened O(Read);
        // Shown runs between opening and OK, so an edit it makes is what Saved gets to see. A row
        // whose Shown only checks tests that opening and saving change nothing.
        R.Shown(O);
        // The reread project is a temporary that lives until the end of this statement, which
        // covers the call to Saved.
        R.Saved(*O.OkAndReload());
    }
}

// ---- Address page ------------------------------------------------------------------------------

TEST(ProjectProps, TemplateTextKeepsOnlyOptionAndCommentLines) {
    // Lines that are addresses or start with "{:" are dropped, and the rest is joined with CRLF,
    // with none at the end. The last rows but one fix how far into a line "://" still makes an
    // address: after 13 letters it does, after 14 the line is kept as an option.
    const struct {
        const char* Text;
        const char* Kept;
    } Rows[] = {
        {"http://a.test/\r\n{:date}/x\r\nlevel=3\r\n; a comment", "level=3\r\n; a comment"},
        {"ftp://a.test/\nlevel=2", "level=2"},
        {"abcdefghijklm://a.test/", ""},                              // "://" at character 14
        {"abcdefghijklmn://a.test/", "abcdefghijklmn://a.test/"},     // at character 15
        {"", ""},
    };
    for (const auto& R : Rows) EXPECT_EQ(TemplateUrlText(R.Text), R.Kept) << R.Text;
}

TEST(ProjectProps, TheNameFollowsTheAddressBeingTypedUntilTheUserNamesIt) {
    const struct {
        const char* Follower;
        const char* Leader;
        const char* Result;
    } Rows[] = {
        {"http://", "http://a", "http://a"},
        {"http://a.tes", "http://a.test", "http://a.test"},
        {"http://a.test/old", "http://b.test", "http://b.test"},  // looks like an address
        {"My site", "http://b.test", "My site"},
        {"My site", "", "My site"},
        {"", "h", "h"},
    };
    for (const auto& R : Rows) EXPECT_EQ(FollowingText(R.Follower, R.Leader), QString(R.Result)) << R.Follower;

    auto Source = NewProject();
    // The name starts as a bare scheme, which still counts as an address, and there is no address
    // yet, so the rule takes hold from the first key.
    Source->Caption = "http://";
    Source->URL.clear();
    Opened O(*Source);
    auto* Urls = O.Get<QPlainTextEdit>("edtURLs3");
    Urls->setFocus();
    // Key by key, so the rule runs on every step: after "h" the name is "h", and each further
    // letter finds a name that is still replaced.
    QTest::keyClicks(Urls, "http://x.test");
    EXPECT_EQ(O.Text("edtCaption"), "http://x.test");
    O.SetText("edtCaption", "Mine");
    // The caret is still at the end, so this goes on with the same address. The name is "Mine" by
    // now and must not change any more.
    QTest::keyClicks(Urls, "/more");
    EXPECT_EQ(O.Text("edtCaption"), "Mine");
    EXPECT_EQ(Urls->toPlainText(), "http://x.test/more");
}

TEST(ProjectProps, TemplateModeDropsAddressesHidesMacrosAndDescription) {
    auto Source = NewProject();
    Source->URL = "http://a.test/\r\n{:x}\r\nlevel=3\r\n; note";
    Opened O(*Source, 0, true);
    EXPECT_EQ(O.D->NodeOfPage(kPropMacros), nullptr);
    // isHidden() is true only for a widget that was hidden itself. isVisible() would also be false
    // for controls on a page that is not in front.
    EXPECT_TRUE(O.Get<QPushButton>("sbDescr")->isHidden());
    EXPECT_TRUE(O.Get<QLabel>("lblF11a")->isHidden());
    // The name does not follow the addresses of a template.
    O.SetText("edtCaption", "http://");
    O.Get<QPlainTextEdit>("edtURLs3")->setPlainText("http://b.test/");
    EXPECT_EQ(O.Text("edtCaption"), "http://");
    // Puts the mixed text back, so that OK has addresses, a macro line, an option and a comment to
    // sort out.
    O.Get<QPlainTextEdit>("edtURLs3")->setPlainText(QString::fromStdString(Source->URL));
    EXPECT_EQ(O.OkAndReload()->URL, "level=3\r\n; note");

    // The same project opened normally, to show that the template mode hid these parts and not the
    // project's content.
    Opened Project(*Source);
    EXPECT_NE(Project.D->NodeOfPage(kPropMacros), nullptr);
    EXPECT_FALSE(Project.Get<QPushButton>("sbDescr")->isHidden());
}

TEST(ProjectProps, DoubledSchemeIsSavedOnce) {
    auto Source = NewProject();
    Opened O(*Source);
    O.Get<QPlainTextEdit>("edtURLs3")->setPlainText("http://ftp://files.test/a\nhttp://https://b.test/x");
    EXPECT_EQ(O.OkAndReload()->URL, "ftp://files.test/a\r\nhttps://b.test/x");
}

// ---- The frame ---------------------------------------------------------------------------------

TEST(ProjectProps, FirstPageFollowsStartPageAndTheRememberedPage) {
    const struct {
        int StartPage;
        // Used only when StartPage is 0. A remembered -1 means no page yet and leads to the
        // address page; a -1 in Shown means that no node is selected.
        int Remembered;
        int Shown;
    } Rows[] = {
        {kPropFirstPage, kPropLimits, kPropAddress},  // the first node, a category: its first page
        {0, kPropLimits, kPropLimits},
        {0, -1, kPropAddress},
        {kPropScheduling, kPropLimits, kPropScheduling},
        {kPropDataMining, -1, -1},  // pruned (the tool is not installed): nothing selected
    };
    for (const auto& R : Rows) {
        auto Source = NewProject();
        Source->LastPropertiesPage = R.Remembered;
        Opened O(*Source, R.StartPage);
        EXPECT_EQ(O.D->CurrentPage(), R.Shown) << R.StartPage << " " << R.Remembered;
    }
}

TEST(ProjectProps, CategoriesShowTheirFirstPageExceptWhenSteppingUp) {
    auto Source = NewProject();
    // Limits is one of the pages below Advanced, so selecting Advanced next is a step up inside
    // one category.
    Opened O(*Source, kPropLimits);
    QTreeWidget* Tree = O.D->Tree();
    Tree->setCurrentItem(O.D->NodeOfPage(kPropAdvanced));
    // A step up from one of its pages: the category stays.
    EXPECT_EQ(O.D->CurrentPage(), kPropAdvanced);
    // Content filters lies outside the file filters, so entering that category from here goes on
    // to its first page, kPropText. The second selection of the category below starts from
    // kPropText, is therefore a step up, and stays on the category with its empty page.
    Tree->setCurrentItem(O.D->NodeOfPage(kPropContentFilters));
    Tree->setCurrentItem(O.D->NodeOfPage(kPropFileFilters));
    EXPECT_EQ(O.D->CurrentPage(), kPropText);
    EXPECT_EQ(O.D->Notebook()->currentWidget()->objectName(), "FileType");
    Tree->setCurrentItem(O.D->NodeOfPage(kPropFileFilters));
    EXPECT_EQ(O.D->CurrentPage(), kPropFileFilters);
    EXPECT_EQ(O.D->Notebook()->currentWidget()->objectName(), "empty");
    EXPECT_EQ(O.Get<QLabel>("lblDescr")->text(), "Select a subcategory to display");
    Tree->setCurrentItem(O.D->NodeOfPage(kPropScheduling));
    EXPECT_EQ(O.Get<QLabel>("lblDescr")->text(), "When the Project should be downloaded");
    EXPECT_EQ(O.D->HelpTopic(), "PropSchedule");
}

TEST(ProjectProps, PagesLeaveApplyAloneEditsEnableItApplyCopiesBack) {
    auto Source = NewProject();
    Opened O(*Source);
    // The project Apply writes to. It is declared before the dialog and so outlives it.
    O.D->SourceProject = Source.get();
    auto* Apply = O.Get<QPushButton>("btnApply");
    EXPECT_FALSE(Apply->isEnabled());
    // Filling the controls of a page sends change signals too; these must not count as edits by
    // the user.
    for (int Page : {kPropLevel, kPropParsing, kPropScheduling, kPropLinkConversion})
        O.D->Tree()->setCurrentItem(O.D->NodeOfPage(Page));
    EXPECT_FALSE(Apply->isEnabled());
    O.SetText("edtLev", "4");
    EXPECT_TRUE(Apply->isEnabled());
    O.D->Tree()->setCurrentItem(O.D->NodeOfPage(kPropLimits));
    // The edit was made on another page, and leaving that page must not forget it.
    EXPECT_TRUE(Apply->isEnabled());
    Apply->click();
    EXPECT_FALSE(Apply->isEnabled());
    // Apply copies into the caller's project at once and, unlike OK, keeps the window open.
    EXPECT_EQ(Source->Lev, 4);
    EXPECT_TRUE(O.D->isVisible());
}

TEST(ProjectProps, CancelAndEscapeLeaveTheProjectAsItWas) {
    for (bool FromSearch : {false, true}) {
        auto Source = NewProject();
        Source->Lev = 2;
        bool Ok = true;
        // Set up before the call below, which does not return until the dialog is closed. The
        // timer fires inside the dialog's own event loop, where the dialog is the active modal
        // widget.
        QTimer::singleShot(0, [&] {
            auto* D = qobject_cast<TdlgProp*>(QApplication::activeModalWidget());
            ASSERT_NE(D, nullptr);
            D->findChild<QLineEdit*>("edtLev")->setText("9");
            // Escape has to cancel from the search edit as well, which could take the key for
            // itself.
            QWidget* Target = FromSearch ? static_cast<QWidget*>(D->findChild<QLineEdit*>("edtFindControls")) : D;
            Target->setFocus();
            QTest::keyClick(Target, Qt::Key_Escape);
            if (D->isVisible()) D->done(QDialog::Accepted);  // a failure must not hang the run
        });
        Ok = RunProjectProperties(nullptr, *Source, kPropLevel);
        EXPECT_FALSE(Ok) << FromSearch;
        EXPECT_EQ(Source->Lev, 2);
        // The page is remembered after a cancel too, while the edited level is thrown away: 9 was
        // typed and 2 is still stored.
        EXPECT_EQ(Source->LastPropertiesPage, kPropLevel);
    }
}

TEST(ProjectProps, OkCopiesTheEditedProjectBackAndRemembersThePage) {
    auto Source = NewProject();
    QTimer::singleShot(0, [&] {
        auto* D = qobject_cast<TdlgProp*>(QApplication::activeModalWidget());
        ASSERT_NE(D, nullptr);
        // The call starts with page 0, so the Limits page remembered at the end can only come from
        // this selection.
        D->Tree()->setCurrentItem(D->NodeOfPage(kPropLimits));
        D->findChild<QCheckBox*>("bxSLNumber")->setChecked(true);
        D->findChild<QLineEdit*>("edtSLNumber")->setText("77");
        D->findChild<QPushButton*>("btnOK")->click();
    });
    EXPECT_TRUE(RunProjectProperties(nullptr, *Source, 0));
    EXPECT_TRUE(Source->LimBNumber);
    EXPECT_EQ(Source->LimNumber, 77);
    EXPECT_EQ(Source->LastPropertiesPage, kPropLimits);
    // A field nobody edited must come back from the copy unchanged.
    EXPECT_EQ(Source->Caption, "Example");
}

// ---- Passwords ---------------------------------------------------------------------------------

TEST(ProjectProps, ThePasswordIsMaskedAndNotInTheProjectTextInTheClear) {
    auto Source = NewProject();
    Opened O(*Source);
    EXPECT_TRUE(O.Get<QWidget>("pnlPswAdvanced")->isHidden());
    // Sending the signal stands for a click on the link and needs no mouse position inside the
    // label text.
    O.Get<QLabel>("lblPswShowAdvanced")->linkActivated("#");
    EXPECT_FALSE(O.Get<QWidget>("pnlPswAdvanced")->isHidden());
    EXPECT_EQ(O.Get<QLineEdit>("edtSPPassword")->echoMode(), QLineEdit::Password);
    O.SetText("edtSPUsername", "DOMAIN\\me");
    O.SetText("edtSPPassword", "pa55-Secret");
    // OK is pressed without OkAndReload because the text itself is looked at before it is read.
    O.D->findChild<QPushButton*>("btnOK")->click();
    const std::string Text = O.D->EditedProject().SaveToText();
    EXPECT_EQ(Text.find("pa55-Secret"), std::string::npos);
    TDClass Read;
    Read.AssignFromText(Text, true);
    // Unlike the hash in Protection, the stored form of this password can be turned back:
    // rereading the text gives the full password again.
    EXPECT_EQ(Read.Psw, "pa55-Secret");
    // A project with credentials opens with the advanced settings shown.
    Opened Again(Read);
    EXPECT_FALSE(Again.Get<QWidget>("pnlPswAdvanced")->isHidden());
    EXPECT_EQ(Again.Text("edtSPUsername"), "DOMAIN\\me");
}

TEST(ProjectProps, PasswordWizardButtonOnlyForAWebAddress) {
    const struct {
        const char* Url;
        bool Template;
        bool Enabled;
    } Rows[] = {
        {"http://a.test/", false, true}, {"HTTPS://a.test/", false, true}, {"http://", false, false},
        {"", false, false},              {"ftp://a.test/", false, false},  {"http://a.test/", true, false},
    };
    for (const auto& R : Rows) {
        auto Source = NewProject();
        Source->URL = R.Url;
        Opened O(*Source, 0, R.Template);
        // Gives an update that runs from a timer time to arrive before the button is looked at.
        QTest::qWait(300);
        EXPECT_EQ(O.Get<QPushButton>("btnPswWizard")->isEnabled(), R.Enabled) << R.Url << R.Template;
    }
}

TEST(ProjectProps, PasswordWizardOutcomeReachesTheProject) {
    const struct {
        // What the wizard hands back. A recorded login replaces the address with the whole
        // recorded text, puts its password into PostPsws and sets method 5. Credentials keep the
        // address, fill User and Psw and set method 0. A rejected wizard changes nothing.
        TPswWizardResult Result;
        const char* Url;
        const char* User;
        const char* Psw;
        std::int32_t Method;
        const char* PostPsws = "";
    } Rows[] = {
        {{kPswWizardRecorded, "http://s.test/login\r\nPOST=a=1&pw=[[password-1]]\r\nAdditional=ConvertPOSTToFileName\r\nReferer=",
          "", "", "1\thunter2"},
         "http://s.test/login\r\nPOST=a=1&pw=[[password-1]]\r\nAdditional=ConvertPOSTToFileName\r\nReferer=", "", "", 5,
         "1\thunter2"},
        {{kPswWizardCredentials, "", "CORP\\ann", "hunter2"}, "http://s.test/", "CORP\\ann", "hunter2", 0},
        {{QDialog::Rejected, "", "", ""}, "http://s.test/", "", "", 1},
    };
    for (const auto& R : Rows) {
        auto Source = NewProject();
        Source->URL = "http://s.test/";
        // Neither of the two outcomes sets method 1, so finding it afterwards proves that the
        // rejected wizard left the project alone.
        Source->pswMethod = 1;
        std::string Asked;
        TPropsContext C;
        // Stands in for the wizard's window. It notes the address it was given and returns the
        // row's outcome; Asked and R outlive the dialog that holds the lambda.
        C.PasswordWizard = [&](const std::string& First) {
            Asked = First;
            return R.Result;
        };
        Opened O(*Source, 0, false, C);
        O.Click("btnPswWizard");
        EXPECT_EQ(Asked, "http://s.test/");
        const auto P = O.OkAndReload();
        EXPECT_EQ(P->URL, R.Url) << R.Method;
        // Empty for the recorded login, whose password must be found in PostPsws and nowhere else.
        EXPECT_EQ(P->User, R.User) << R.Method;
        EXPECT_EQ(P->Psw, R.Psw) << R.Method;
        EXPECT_EQ(P->pswMethod, R.Method) << R.Url;
        EXPECT_EQ(P->PostPsws, R.PostPsws) << R.Url;
    }
}

// ---- Other page rules --------------------------------------------------------------------------

TEST(ProjectProps, KeywordChoicesOnlyForSeveralKeywords) {
    const struct {
        // What counts is a space between two words, not the length: "a b" enables the choices and
        // "abc" does not.
        const char* Keywords;
        bool Enabled;
    } Rows[] = {{"a bc", true}, {"abc", false}, {"a b", true}, {"ab", false}, {"", false}};
    auto Source = NewProject();
    Opened O(*Source);
    for (const auto& R : Rows) {
        O.SetText("edtCFKeywords5", R.Keywords);
        // Called directly, so the result does not depend on when the page itself applies the rule
        // after typing.
        O.D->ContentKeywordsRule();
        for (const char* Name : {"rbFoundAny", "rbFoundAll", "rbFoundNone", "rbNotFoundAny"})
            EXPECT_EQ(O.Get<QRadioButton>(Name)->isEnabled(), R.Enabled) << R.Keywords << Name;
    }
}

TEST(ProjectProps, ScheduleControlsFollowTheKind) {
    // time, weekday, day, month, once, check Internet
    const bool Rows[6][6] = {
        {false, false, false, false, false, false}, {true, false, false, false, true, false},
        {true, true, false, false, true, false},    {true, false, true, false, true, false},
        {true, false, true, true, true, false},     {true, false, false, false, true, true},
    };
    const char* Names[6] = {"dtpSTime", "WeekdayBox", "DayEdit", "MonthBox", "OnceBox", "cbCheckInet"};
    auto Source = NewProject();
    Opened O(*Source);
    for (int When = 0; When < 6; ++When) {
        O.Get<QComboBox>("WhenBox")->setCurrentIndex(When);
        for (int I = 0; I < 6; ++I) EXPECT_EQ(O.Get<QWidget>(Names[I])->isEnabled(), Rows[When][I]) << When << Names[I];
        // Tied to kind 5, the same one that enables cbCheckInet.
        EXPECT_EQ(O.Get<QLabel>("Label5")->isHidden(), When != 5);
    }
}

TEST(ProjectProps, ALongFolderPathShowsTheWarning) {
    auto Source = NewProject();
    Opened O(*Source);
    O.SetChecked("cbFDD", true);
    // The lengths around the limit: 59 gives no warning, 60 is the first that does.
    for (int Length : {59, 60, 61}) {
        O.SetText("edtODirectory", QString(Length, 'd'));
        EXPECT_EQ(O.Get<QLabel>("lblDDWarning")->property("warning").toBool(), Length >= 60) << Length;
    }
    O.SetChecked("cbFDD", false);
    // Without a folder of its own the project has no path to warn about, whatever is left in the
    // edit.
    EXPECT_TRUE(O.Get<QLabel>("lblDDWarning")->isHidden());
}

TEST(ProjectProps, WebArchiveBoxOnlyForArchiveSnapshots) {
    const struct {
        // The host decides, in any case of letters. A "/web/" in the path of another host, as in
        // the last row, is not enough.
        const char* Url;
        bool Shown;
    } Rows[] = {{"https://web.archive.org/web/2020/http://a.test/", true},
                {"HTTP://WEB.ARCHIVE.ORG/web/1/x", true},
                {"http://a.test/web/", false}};
    for (const auto& R : Rows) {
        auto Source = NewProject();
        Source->URL = R.Url;
        Opened O(*Source, kPropParsing);
        EXPECT_EQ(O.Get<QCheckBox>("cbConvertWebArchive")->isHidden(), !R.Shown) << R.Url;
    }
}

// The exceptions dialog shows the mode the link conversion applies: any stored number but 0
// makes matching links on-line.
TEST(ProjectProps, LinkExceptionsDialogShowsTheModeTheConversionApplies) {
    const struct {
        std::int32_t Stored;
        bool Online;
    } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}, {INT32_MAX, true}};
    for (const auto& c : cases) {
        auto Source = NewProject();
        Source->LTMethod = 1;
        Source->LTExcMode = c.Stored;
        Opened O(*Source);
        // Starts as the opposite of the expected value, so the row fails if the lambda never gets
        // to read the button.
        bool Online = !c.Online;
        // The properties dialog is only shown here, not run modally, so the active modal widget is
        // the exceptions dialog. The timer is set before the click, because the click returns only
        // after that dialog has closed.
        QTimer::singleShot(0, [&] {
            auto* E = qobject_cast<TdlgLTExceptions*>(QApplication::activeModalWidget());
            ASSERT_NE(E, nullptr);
            Online = E->findChild<QRadioButton*>("rbDoOnline")->isChecked();
            E->reject();
        });
        O.Click("btnLTExceptions");
        EXPECT_EQ(Online, c.Online) << c.Stored;
    }
}

TEST(ProjectProps, LinkExceptionsAreEditedAsACopyAndSavedOnOk) {
    auto Source = NewProject();
    Source->LTMethod = 1;
    Source->LTExcMode = 1;
    Source->LTExceptions.Add("login");
    Opened O(*Source);
    bool SawMode = false;
    QTimer::singleShot(0, [&] {
        auto* E = qobject_cast<TdlgLTExceptions*>(QApplication::activeModalWidget());
        ASSERT_NE(E, nullptr);
        SawMode = E->findChild<QRadioButton*>("rbDoOnline")->isChecked();
        EXPECT_EQ(E->List()->count(), 1);
        // Replaces the keyword prompt: the text goes back through the reference, and true means
        // that the prompt was confirmed.
        E->AskKeyword = [](QString& K) {
            K = "logout";
            return true;
        };
        E->findChild<QPushButton*>("btnAdd")->click();
        E->findChild<QRadioButton*>("rbNoOnline")->click();
        E->findChild<QPushButton*>("btnOK")->click();
    });
    O.Click("btnLTExceptions");
    EXPECT_TRUE(SawMode);
    // The change was made in another window, yet it has to count as an edit of this one.
    EXPECT_TRUE(O.Get<QPushButton>("btnApply")->isEnabled());
    std::unique_ptr<TDClass> Read = O.OkAndReload();
    ASSERT_EQ(Read->LTExceptions.Count(), 2);
    // A new keyword goes behind the existing "login".
    EXPECT_EQ(Read->LTExceptions[1], "logout");
    EXPECT_EQ(Read->LTExcMode, 0);

    // Cancel in the exceptions dialog changes nothing.
    Opened Again(*Read);
    // The entry is really deleted in the exceptions dialog before Cancel. Both keywords are still
    // there afterwards only because that dialog works on a copy.
    QTimer::singleShot(0, [&] {
        auto* E = qobject_cast<TdlgLTExceptions*>(QApplication::activeModalWidget());
        ASSERT_NE(E, nullptr);
        E->List()->setCurrentRow(0);
        E->findChild<QPushButton*>("btnDelete")->click();
        E->findChild<QPushButton*>("btnCancel")->click();
    });
    Again.Click("btnLTExceptions");
    EXPECT_EQ(Again.OkAndReload()->LTExceptions.Count(), 2);
}

TEST(ProjectProps, AChangedFolderOffersToMoveTheFiles) {
    auto Source = NewProject();
    Source->Dir = "\\tmp\\old-place\\";
    std::vector<std::pair<std::string, std::string>> Moves;
    TPropsContext C;
    // Called with the old and the new folder. Returning true reports that the files were moved,
    // which the dialog passes on in FilesMoved.
    C.MoveFiles = [&](TDClass&, const std::string& Old, const std::string& New) {
        Moves.emplace_back(Old, New);
        return true;
    };
    // The same project with an unchanged folder: OK must not offer a move, even though the stored
    // path and the path on the page are written differently.
    Opened Same(*Source, 0, false, C);
    Same.D->findChild<QPushButton*>("btnOK")->click();
    EXPECT_TRUE(Moves.empty());
    Opened O(*Source, 0, false, C);
    O.SetText("edtODirectory", "/tmp/new-place");
    O.D->findChild<QPushButton*>("btnOK")->click();
    ASSERT_EQ(Moves.size(), 1u);
    // Parts of the names are compared, because the folders may arrive with other separators than
    // the ones typed.
    EXPECT_NE(Moves[0].first.find("old-place"), std::string::npos);
    EXPECT_NE(Moves[0].second.find("new-place"), std::string::npos);
    EXPECT_TRUE(O.D->FilesMoved);
}

TEST(ProjectProps, NumbersTypedIntoBoxes) {
    const struct {
        // Blanks around the number and a sign are accepted; everything else must be decimal
        // digits. "1x" is not read as 1 and "0x10" is not read as hexadecimal. 2147483648 is one
        // more than 32 bits can hold, so the default 7 is used.
        const char* Text;
        std::int32_t Default;
        std::int32_t Value;
    } Rows[] = {{"12", 1, 12},  {" 12 ", 1, 12},        {"-3", 1, -3}, {"", 7, 7},
                {"1x", 7, 7},   {"2147483648", 7, 7},  {"0x10", 7, 7}, {"+5", 7, 5}};
    for (const auto& R : Rows) EXPECT_EQ(PropNumber(R.Text, R.Default), R.Value) << R.Text;
    // The 64-bit form follows the same rule with a wider range: the twenty digits below do not fit
    // and give the default 1.
    EXPECT_EQ(PropNumber64("8000000000", 1), 8000000000LL);
    EXPECT_EQ(PropNumber64("99999999999999999999", 1), 1);
}

}  // namespace

namespace {

// A project protected by a password opens its properties only with that password.
TEST(ProjectProps, AProtectedProjectOpensOnlyWithItsPassword) {
    const struct {
        // A null pointer stands for a user who cancels the box without typing.
        const char* Typed;
        bool Opens;
    } Rows[] = {{"wrong", false}, {"right", true}, {nullptr, false}};
    const std::string Stored = HashProtectionPassword("right");
    for (const auto& R : Rows) {
        auto Source = NewProject();
        Source->Protection = Stored;
        bool DialogShown = false, Typed = false;
        // The password box, then (for the right one) the properties, then the warning for a
        // wrong one: each modal window is answered as it comes.
        std::function<void()> Answer = [&] {
            // For "wrong" the windows come as box, message, then the box again, which is now
            // cancelled. For "right" they come as box and properties. For the null row the box is
            // cancelled at once. When no window is up yet, the next look follows after 20 ms.
            QWidget* W = QApplication::activeModalWidget();
            if (!W) return QTimer::singleShot(20, Answer);
            if (auto* D = qobject_cast<TdlgProp*>(W)) {
                DialogShown = true;
                D->findChild<QPushButton*>("btnOK")->click();
                return;
            }
            if (auto* Box = qobject_cast<TdlgPassword*>(W)) {
                // A wrong password keeps the box open after its message: then it is cancelled.
                if (!R.Typed || Typed) return Box->reject();
                // Noted before OK is pressed, because the click may not return until the message
                // has been closed by a later call of Answer.
                Typed = true;
                Box->findChild<QLineEdit*>("edtPassword1")->setText(R.Typed);
                QTimer::singleShot(20, Answer);  // before OK, which may show a message
                Box->findChild<QPushButton*>("btnOK")->click();
                return;
            }
            W->close();  // the "invalid" message
            QTimer::singleShot(20, Answer);
        };
        QTimer::singleShot(0, Answer);
        EXPECT_EQ(RunProjectProperties(nullptr, *Source, 0), R.Opens) << (R.Typed ? R.Typed : "cancel");
        // A refused password must not even show the properties, so both answers have to agree.
        EXPECT_EQ(DialogShown, R.Opens);
    }
}

}  // namespace

// ---- File filters ------------------------------------------------------------------------------

namespace {

// Row order, which is what the checks for sorting rely on.
QStringList ListTexts(QListWidget* L) {
    QStringList T;
    for (int I = 0; I < L->count(); ++I) T << L->item(I)->text();
    return T;
}

TEST(ProjectPropsFileTypes, ExtensionsShowSortedWithTheirMarksAndAreStoredOnEveryChange) {
    auto Source = NewProject();
    // The last line starts with a blank and holds one mark for each entry: x is checked, o
    // unchecked, and a capital means protected. The four entries have three marks here, so php has
    // none and counts as checked.
    Source->FT[ftText].Exts = "htm\r\nasp\r\nhtml\r\nphp\r\n xOo";
    Opened O(*Source, kPropText);
    auto* L = O.Get<QListWidget>("lbFT");
    EXPECT_EQ(ListTexts(L), QStringList({"asp", "htm", "html", "php"}));
    // Looks an entry up by its text, since sorting gives it another row than its place in the
    // stored list.
    auto State = [L](const char* Name) { return L->findItems(Name, Qt::MatchExactly).front()->checkState(); };
    EXPECT_EQ(State("htm"), Qt::Checked);
    EXPECT_EQ(State("asp"), Qt::Unchecked);
    EXPECT_EQ(State("html"), Qt::Unchecked);
    EXPECT_EQ(State("php"), Qt::Checked);  // no mark of its own
    // The protected entry cannot be removed; another one can.
    L->setCurrentItem(L->findItems("asp", Qt::MatchExactly).front());
    EXPECT_FALSE(O.Get<QPushButton>("btnFTDel")->isEnabled());
    L->setCurrentItem(L->findItems("html", Qt::MatchExactly).front());
    EXPECT_TRUE(O.Get<QPushButton>("btnFTDel")->isEnabled());
    // A check box stores the group at once, protected marks in upper case.
    L->findItems("php", Qt::MatchExactly).front()->setCheckState(Qt::Unchecked);
    // The marks moved with their entries when the list was sorted: asp O, htm x, html o, and php o
    // after the change just made.
    EXPECT_EQ(O.D->EditedProject().FT[ftText].Exts, "asp\r\nhtm\r\nhtml\r\nphp\r\n Oxoo");
    O.Click("btnFTDel");
    // The removed extension goes into the edit, so one click on Add would bring it back. The
    // selection moves on to the entry that followed it.
    EXPECT_EQ(O.Text("edtFTE"), "html");
    EXPECT_EQ(L->currentItem()->text(), "php");
    EXPECT_EQ(O.D->EditedProject().FT[ftText].Exts, "asp\r\nhtm\r\nphp\r\n Oxo");
    O.Click("btnSelAll");
    // Protection stops an entry from being removed, not from being checked: O becomes X here and O
    // again below.
    EXPECT_EQ(O.D->EditedProject().FT[ftText].Exts, "asp\r\nhtm\r\nphp\r\n Xxx");
    O.Click("btnSelNone");
    EXPECT_EQ(O.OkAndReload()->FT[ftText].Exts, "asp\r\nhtm\r\nphp\r\n Ooo");
}

TEST(ProjectPropsFileTypes, AddingAnExtension) {
    const struct {
        // A leading "*." or "." and blanks are taken off and capitals become lower case, so "*.PDF
        // " is stored as pdf. When nothing is left, "*." is not added, while a single "." is an
        // entry of its own.
        const char* Typed;
        bool Answer;          // to the question, when asked
        const char* Asked;    // the group named, or "" when nothing is asked
        const char* EditAfter;
        const char* Exts;     // the Text group afterwards
    } Rows[] = {
        {"*.PDF ", true, "", "", "htm\r\npdf\r\n xx"},
        {".JPG", false, "Images", ".JPG", "htm\r\n x"},
        {".JPG", true, "Images", "", "htm\r\njpg\r\n xx"},
        {"htm", true, "", "", "htm\r\n x"},  // already there: selected only
        {"*.", true, "", "*.", "htm\r\n x"},  // nothing left: the edit keeps it
        {".", true, "", "", ".\r\nhtm\r\n xx"},
    };
    for (const auto& R : Rows) {
        auto Source = NewProject();
        Source->FT[ftText].Exts = "htm\r\n x";
        // The jpg here makes adding ".JPG" to the Text group raise the question. With the answer
        // no, neither the list nor the typed text changes.
        Source->FT[ftImages].Exts = "gif\r\njpg\r\n xx";
        Opened O(*Source, kPropText);
        QString Asked;
        O.D->AskYesNo = [&](const QString& Q) {
            Asked = Q;
            return R.Answer;
        };
        O.SetText("edtFTE", R.Typed);
        O.Click("btnFTAdd");
        // The question ends with the name of the group that already has the extension. In rows
        // without a question Asked must stay empty.
        if (*R.Asked) EXPECT_TRUE(Asked.endsWith(R.Asked)) << R.Typed << " " << Asked.toStdString();
        else EXPECT_TRUE(Asked.isEmpty()) << R.Typed;
        EXPECT_EQ(O.Text("edtFTE"), R.EditAfter) << R.Typed;
        EXPECT_EQ(O.D->EditedProject().FT[ftText].Exts, R.Exts) << R.Typed;
    }
}

TEST(ProjectPropsFileTypes, TheTreeCheckBoxSwitchesTheWholeGroup) {
    auto Source = NewProject();
    Opened O(*Source, kPropImages);
    QTreeWidgetItem* Node = O.D->NodeOfPage(kPropImages);
    // The box in the tree is the opposite of the group's Skip.
    EXPECT_EQ(Node->checkState(0), Qt::Checked);
    EXPECT_FALSE(O.Get<QPushButton>("btnApply")->isEnabled());
    // Setting the state by code sends the same change signal as a click, so the group and Apply
    // follow at once.
    Node->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(O.D->EditedProject().FT[ftImages].Skip);
    EXPECT_TRUE(O.Get<QPushButton>("btnApply")->isEnabled());
    for (const char* Name : {"cbFTSLow", "cbFTLocation", "cbFTPriority", "lbFT", "btnImageSize", "btnSelAll"})
        EXPECT_FALSE(O.Get<QWidget>(Name)->isEnabled()) << Name;
    // The labels stay enabled while the controls of the group are switched off.
    for (const char* Name : {"Label19", "Label20", "Label21"}) EXPECT_TRUE(O.Get<QWidget>(Name)->isEnabled()) << Name;
    std::unique_ptr<TDClass> Read = O.OkAndReload();
    EXPECT_TRUE(Read->FT[ftImages].Skip);
    Opened Again(*Read, kPropImages);
    EXPECT_EQ(Again.D->NodeOfPage(kPropImages)->checkState(0), Qt::Unchecked);
    // The way back: the controls are enabled again and Skip is cleared.
    Again.D->NodeOfPage(kPropImages)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(Again.Get<QWidget>("lbFT")->isEnabled());
    EXPECT_FALSE(Again.OkAndReload()->FT[ftImages].Skip);
}

TEST(ProjectPropsFileTypes, SizesLocationAndPriorityOfEachGroup) {
    for (int Page = kPropText; Page <= kPropOther; ++Page) {
        SCOPED_TRACE(Page);
        const int G = FileTypeGroupOfPage(Page);
        auto Source = NewProject();
        Source->FT[std::size_t(G)].Location = 9;  // out of the list: the first item
        Opened O(*Source, Page);
        EXPECT_EQ(O.Get<QComboBox>("cbFTLocation")->currentIndex(), 0);
        // The file-type pages use the same control names, so each part that belongs to some groups
        // only has to be shown and hidden again: gbFT1 on all but Other, btnImageSize for Images,
        // cbIgnoreLogout1 for Text.
        EXPECT_EQ(O.Get<QWidget>("gbFT1")->isHidden(), Page == kPropOther);
        EXPECT_EQ(O.Get<QWidget>("btnImageSize")->isHidden(), Page != kPropImages);
        EXPECT_EQ(O.Get<QWidget>("cbIgnoreLogout1")->isHidden(), Page != kPropText);
        EXPECT_FALSE(O.Get<QLineEdit>("edtFTSHigh")->isEnabled());
        // The size boxes are checked before their edits are filled. The upper edit was disabled
        // until its box was checked.
        O.SetChecked("cbFTSLow", true);
        O.SetText("edtFTSLow", "12");
        O.SetChecked("cbFTSHigh", true);
        EXPECT_TRUE(O.Get<QLineEdit>("edtFTSHigh")->isEnabled());
        O.SetText("edtFTSHigh", "lots");
        O.Get<QComboBox>("cbFTLocation")->setCurrentIndex(4);
        O.SetChecked("cbFTPriority", true);
        std::unique_ptr<TDClass> Read = O.OkAndReload();
        const TFTRec& R = Read->FT[std::size_t(G)];
        EXPECT_TRUE(R.MinSizeOn);
        EXPECT_EQ(R.MinSize, 12);
        EXPECT_TRUE(R.MaxSizeOn);
        // "lots" is no number, so the default of the upper limit is stored and the limit stays
        // switched on.
        EXPECT_EQ(R.MaxSize, 100);
        EXPECT_EQ(R.Location, 4);
        EXPECT_EQ(R.Priority, 1);
        // No other group changed.
        for (int Other = 0; Other < kFTGroupCount; ++Other)
            if (Other != G) EXPECT_EQ(Read->FT[std::size_t(Other)], Source->FT[std::size_t(Other)]) << Other;
    }
}

}  // namespace

// ---- URL filters -------------------------------------------------------------------------------

namespace {

// A plain vector, so that EXPECT_EQ can compare the list and print it when it differs.
std::vector<std::string> Lines(const TStringList& L) {
    std::vector<std::string> Out;
    for (int I = 0; I < L.Count(); ++I) Out.push_back(L[I]);
    return Out;
}

TEST(ProjectPropsUrlFilters, ExclusionsSplitIntoPrefixesAndMasks) {
    const struct {
        // Lines are trimmed and put in lower case, and blank and repeated ones are dropped. A star
        // at the very end of an address still makes a prefix; a star anywhere else makes a mask.
        // In the third row the masks come out in another order than they were typed.
        const char* Memo;
        std::vector<std::string> Prefixes;
        std::vector<std::string> Masks;
    } Rows[] = {
        {"http://A.test/x\nhttp://a.test/x", {"http://a.test/x"}, {}},
        {"http://a.test/*", {"http://a.test/*"}, {}},
        {"*.zip\r\nhttp://b.test/*/old\nhttp://c.test/", {"http://c.test/"}, {"http://b.test/*/old", "*.zip"}},
        {"\n  \nhttp://d.test/\n\n", {"http://d.test/"}, {}},
        {"", {}, {}},
    };
    for (const auto& R : Rows) {
        TStringList P, M;
        SplitSkipUrls(R.Memo, P, M);
        EXPECT_EQ(Lines(P), R.Prefixes) << R.Memo;
        EXPECT_EQ(Lines(M), R.Masks) << R.Memo;
    }
    // Through the page: the two lists show together and are split again on OK.
    auto Source = NewProject();
    Opened O(*Source, kPropExclusions);
    O.Get<QPlainTextEdit>("edtSkipURLs")->setPlainText("http://x.test/ads\n*.exe\nhttp://x.test/ads");
    std::unique_ptr<TDClass> Read = O.OkAndReload();
    EXPECT_EQ(Lines(Read->SkipURLs), std::vector<std::string>{"http://x.test/ads"});
    EXPECT_EQ(Lines(Read->SkipURLs2), std::vector<std::string>{"*.exe"});
    Opened Again(*Read, kPropExclusions);
    // The prefixes come first and the masks after them, and the repeated line is gone. The order
    // typed by the user is therefore not kept across a save.
    EXPECT_EQ(Again.Get<QPlainTextEdit>("edtSkipURLs")->toPlainText(), "http://x.test/ads\n*.exe");
}

TEST(ProjectPropsUrlFilters, TheAddressTestGivesTheFiltersVerdictAndKeepsAHistory) {
    auto Source = NewProject();
    Source->URL = "http://site.test/";
    Source->SkipURLs.Add("http://site.test/private/");
    Opened O(*Source, kPropExclusions);
    QStringList Verdicts;
    // Collects the verdicts instead of showing a message for each of them.
    O.D->ShowVerdict = [&](const QString& V) { Verdicts << V; };
    auto* Combo = O.Get<QComboBox>("edtUFTest");
    // There is no address to test yet.
    EXPECT_FALSE(O.Get<QPushButton>("btnUFTest")->isEnabled());
    auto Test = [&](const QString& Url) {
        Combo->setEditText(Url);
        O.Click("btnUFTest");
    };
    Test("http://site.test/private/a.html");
    Test("http://site.test/public/a.html");
    ASSERT_EQ(Verdicts.size(), 2);
    // Only the start is compared, since the reason that follows depends on the filter that
    // matched.
    EXPECT_TRUE(Verdicts[0].startsWith("The URL is rejected. Reason: ")) << Verdicts[0].toStdString();
    EXPECT_EQ(Verdicts[1], "The URL will be downloaded.");
    // A keyword added on a page counts at once, before OK.
    O.D->Tree()->setCurrentItem(O.D->NodeOfPage(kPropFilenames));
    O.SetText("edtLFile", "secret");
    // The keyword is added to the edited project here, without OK, and the test that follows must
    // already use it.
    O.Click("btnLFAdd");
    Test("http://site.test/public/secret.html");
    EXPECT_TRUE(Verdicts.back().startsWith("The URL is rejected")) << Verdicts.back().toStdString();
    // The same address twice is kept once, at the top; the eleventh drops out.
    Test("http://site.test/private/a.html");
    EXPECT_EQ(O.D->TestHistory().front(), "http://site.test/private/a.html");
    EXPECT_EQ(O.D->TestHistory().count("http://site.test/private/a.html"), 1);
    // Twelve new addresses, 0 to 11, go in at the front. With ten kept, 11 is first and 2 last; 0,
    // 1 and the earlier addresses have dropped out.
    for (int I = 0; I < 12; ++I) Test(QString("http://site.test/%1").arg(I));
    EXPECT_EQ(O.D->TestHistory().size(), 10);
    EXPECT_EQ(O.D->TestHistory().front(), "http://site.test/11");
    EXPECT_EQ(O.D->TestHistory().back(), "http://site.test/2");
}

TEST(ProjectPropsUrlFilters, ProtocolsAndStartingServerChoices) {
    const struct {
        const char* What;
        std::function<void(TDClass&)> Stored;
        std::function<void(const Opened&)> Shown;
        std::function<void(const TDClass&)> Saved;
    } Rows[] = {
        {"custom protocols",
         [](TDClass& P) {
             P.RProtBx = 2;
             P.RProt = 1 | 8;
         },
         [](const Opened& O) {
             EXPECT_TRUE(O.Checked("rbUFProt3"));
             EXPECT_TRUE(O.Get<QWidget>("gbUFProtocols")->isEnabled());
             // Box cbUPn stands for bit n: 1 and 8 are boxes 0 and 3. Checking box 7 adds 128 and
             // unchecking box 0 takes away 1, so 9 becomes 136.
             EXPECT_TRUE(O.Checked("cbUP0"));
             EXPECT_FALSE(O.Checked("cbUP1"));
             EXPECT_TRUE(O.Checked("cbUP3"));
             O.SetChecked("cbUP7", true);
             O.SetChecked("cbUP0", false);
         },
         [](const TDClass& P) {
             EXPECT_EQ(P.RProtBx, 2);
             EXPECT_EQ(P.RProt, 8 | 128);
         }},
        {"the starting protocol only",
         [](TDClass& P) { P.RProtBx = 0; },
         [](const Opened& O) {
             EXPECT_FALSE(O.Get<QWidget>("gbUFProtocols")->isEnabled());
             // RProtBx counts from 0 and the buttons from 1, so rbUFProt2 is stored as 1. The
             // protocol boxes are enabled for 2, the custom choice, as the row above shows.
             O.Click("rbUFProt2");
         },
         [](const TDClass& P) { EXPECT_EQ(P.RProtBx, 1); }},
        {"within the starting domain",
         [](TDClass& P) { P.RSrvsBx = 3; },
         [](const Opened& O) {
             // One number holds a box and its choice: 0 is unchecked, 1 is the starting server, 3
             // the starting domain. The level for other servers has a box of its own, which
             // enables its edit.
             EXPECT_TRUE(O.Checked("cbSPro2"));
             EXPECT_TRUE(O.Checked("rbSProDmn"));
             EXPECT_FALSE(O.Get<QLineEdit>("edtOtherSrvLev")->isEnabled());
             O.SetChecked("cbOtherSrvLev", true);
             EXPECT_TRUE(O.Get<QLineEdit>("edtOtherSrvLev")->isEnabled());
             O.SetText("edtOtherSrvLev", "3");
         },
         [](const TDClass& P) {
             EXPECT_EQ(P.RSrvsBx, 3);
             EXPECT_EQ(P.OtherSrvLev, 3);
         }},
        {"within the starting server switched off",
         [](TDClass& P) {
             P.RSrvsBx = 1;
             P.OtherSrvLev = 2;
         },
         [](const Opened& O) {
             EXPECT_TRUE(O.Checked("rbSProSrv"));
             EXPECT_EQ(O.Text("edtOtherSrvLev"), "2");
             // Switching the box off sets RSrvsBx to 0 and disables the choices below it, but does
             // not uncheck them.
             O.SetChecked("cbSPro2", false);
             EXPECT_FALSE(O.Get<QWidget>("rbSProDmn")->isEnabled());
             EXPECT_FALSE(O.Get<QWidget>("cbOtherSrvDir")->isEnabled());
         },
         [](const TDClass& P) {
             EXPECT_EQ(P.RSrvsBx, 0);
             EXPECT_EQ(P.OtherSrvLev, 2);  // its box is still checked
         }},
        {"starting directory and file name",
         [](TDClass& P) { P.RPathBx = 1; },
         [](const Opened& O) {
             // The directory and the file name are two separate fields, so changing both in one go
             // must not mix them up.
             EXPECT_TRUE(O.Checked("cbUFDir2"));
             O.SetChecked("cbUFDir2", false);
             O.SetChecked("cbUFFile2", true);
         },
         [](const TDClass& P) {
             EXPECT_EQ(P.RPathBx, 0);
             EXPECT_EQ(P.RFileBx, 1);
         }},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.What);
        auto Source = NewProject();
        R.Stored(*Source);
        Opened O(*Source);
        R.Shown(O);
        R.Saved(*O.OkAndReload());
    }
}

TEST(ProjectPropsUrlFilters, KeywordsAreAddedRemovedCheckedAndCounted) {
    auto Source = NewProject();
    // Two included directories, the second protected by its capital X. They are used further down,
    // after the servers are done.
    Source->RPathIn.SetText("docs\r\nkeep\r\n xX");
    Opened O(*Source, kPropServers);
    auto* Tabs = O.Get<QTabBar>("cbLSrvs2");
    EXPECT_EQ(Tabs->tabText(0), "Excluded keywords");
    for (const char* Typed : {"HTTP://WWW.Example.com/", "ads", "track"}) {
        O.SetText("edtLSrvs", Typed);
        O.Click("btnLSAdd");
    }
    EXPECT_TRUE(O.Get<QPushButton>("btnApply")->isEnabled());
    EXPECT_EQ(Tabs->tabText(0), "Excluded keywords (3)");
    // A full address is reduced to its server and anchored with ^ and $, so it matches that name
    // only. Plain words are stored as typed and match as parts.
    EXPECT_EQ(O.D->EditedProject().RSrvsEx.JoinedLines(), "^www.example.com$\r\nads\r\ntrack\r\n xxx");
    auto* List = O.Get<QListWidget>("lbLSrvs");
    List->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(O.D->EditedProject().RSrvsEx.JoinedLines(), "^www.example.com$\r\nads\r\ntrack\r\n xox");
    // The other tab shows the other list.
    Tabs->setCurrentIndex(1);
    // One list widget serves both tabs, so changing the tab has to replace the entries and then
    // bring the first list back with its three.
    EXPECT_EQ(List->count(), 0);
    Tabs->setCurrentIndex(0);
    EXPECT_EQ(List->count(), 3);
    List->selectAll();
    // Makes row 0 current without dropping the selection; without the Select flag the other rows
    // could be deselected and only one entry removed.
    List->setCurrentRow(0, QItemSelectionModel::Select);
    O.Click("btnLSDel");
    EXPECT_EQ(List->count(), 0);
    EXPECT_EQ(Tabs->tabText(0), "Excluded keywords");
    EXPECT_EQ(O.D->EditedProject().RSrvsEx.Count(), 0);

    // Directories: backslashes become slashes, capitals lower case; a protected entry stays.
    O.D->Tree()->setCurrentItem(O.D->NodeOfPage(kPropDirectories));
    O.Get<QTabBar>("cbLDirs2")->setCurrentIndex(1);
    EXPECT_EQ(O.Get<QTabBar>("cbLDirs2")->tabText(1), "Included keywords (2)");
    auto* Dirs = O.Get<QListWidget>("lbLPath");
    Dirs->setCurrentRow(1);
    // Row 1 is the protected "keep".
    EXPECT_FALSE(O.Get<QPushButton>("btnLPDel")->isEnabled());
    O.SetText("edtLPath", "Old\\Stuff");
    O.Click("btnLPAdd");
    std::unique_ptr<TDClass> Read = O.OkAndReload();
    // The new entry goes to the end, checked and unprotected. The two entries before it keep their
    // marks, the capital X included.
    EXPECT_EQ(Read->RPathIn.JoinedLines(), "docs\r\nkeep\r\nold/stuff\r\n xXx");
    EXPECT_EQ(Read->RSrvsEx.Count(), 0);
}

}  // namespace

// ---- Keys of the list pages --------------------------------------------------------------------

namespace {

TEST(ProjectPropsKeys, ListKeysSwapCheckAndCycle) {
    auto Source = NewProject();
    // Five servers, of which b is unchecked and d is protected, so the keys below meet all three
    // sorts of entries.
    Source->RSrvsEx.SetText("a\r\nb\r\nc\r\nd\r\ne\r\n xoxXx");
    Source->RSrvsIn.SetText("keep\r\n x");
    Opened O(*Source, kPropServers);
    auto* List = O.Get<QListWidget>("lbLSrvs");
    auto* Tabs = O.Get<QTabBar>("cbLSrvs2");
    List->setFocus();
    QTest::keyClick(List, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(O.D->EditedProject().RSrvsEx.JoinedLines(), "a\r\nb\r\nc\r\nd\r\ne\r\n oooOo")
        << "protected marks stay upper case";
    // In a list Ctrl+A normally selects all rows; here it checks all entries.
    QTest::keyClick(List, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(O.D->EditedProject().RSrvsEx.JoinedLines(), "a\r\nb\r\nc\r\nd\r\ne\r\n xxxXx");
    List->item(1)->setCheckState(Qt::Unchecked);
    // Ctrl+M: the five go behind the included ones, with their check states, unprotected.
    QTest::keyClick(List, Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(Tabs->currentIndex(), 1);
    EXPECT_EQ(O.D->EditedProject().RSrvsEx.Count(), 0);
    // Read with the entries: keep x, a x, b o, c x, d x, e x. The unchecked b stays unchecked, and
    // d has lost its capital because protection does not move along.
    EXPECT_EQ(O.D->EditedProject().RSrvsIn.JoinedLines(), "keep\r\na\r\nb\r\nc\r\nd\r\ne\r\n xxoxxx");
    EXPECT_EQ(Tabs->tabText(0), "Excluded keywords");
    EXPECT_EQ(Tabs->tabText(1), "Included keywords (6)");
    // With two tabs the step after the last one leads back to the first.
    QTest::keyClick(List, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(Tabs->currentIndex(), 0);
    EXPECT_FALSE(O.Get<QPushButton>("btnApply")->isEnabled());  // these keys leave Apply alone
    // On the file-type page the keys check and uncheck the extensions.
    O.D->Tree()->setCurrentItem(O.D->NodeOfPage(kPropText));
    O.Get<QListWidget>("lbFT")->setFocus();
    QTest::keyClick(O.Get<QListWidget>("lbFT"), Qt::Key_N, Qt::ControlModifier);
    for (const TCheckedEntry& E : ReadCheckedList(O.D->EditedProject().FT[ftText].Exts, true))
        EXPECT_FALSE(E.Checked) << E.Text;
}

}  // namespace
