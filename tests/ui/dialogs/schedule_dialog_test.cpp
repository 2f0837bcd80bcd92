// The sequencer's schedule window: the stored encoding read and written back.
#include "ui/dialogs/schedule_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

#include "store/project.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;

namespace {

TEST(SeqSchedule, Encodings) {
    EXPECT_EQ(ScheduleTickedDays(3), (std::array<bool, 7>{false, false, false, true, false, false, false}));
    EXPECT_EQ(ScheduleTickedDays(0x100 | 1 | 64), (std::array<bool, 7>{true, false, false, false, false, false, true}));
    EXPECT_EQ(ScheduleTickedDays(7), (std::array<bool, 7>{}));  // neither a day nor a set
    EXPECT_EQ(ScheduleWeekdayOf({}), 256);
    EXPECT_EQ(ScheduleWeekdayOf({false, false, false, true}), 256 + 8);
    struct DayCase {
        const char* Text;
        int Stored;
    } Days[] = {{"1", 0}, {"0", 0}, {"abc", 0}, {"", 0}, {"45", 30}, {"31", 30}, {" 29 ", 28}, {"-5", 0},
                {"99999999999999999999", 0}};
    for (const DayCase& D : Days) EXPECT_EQ(ScheduleDayOf(D.Text), D.Stored) << D.Text;
    struct FormatCase {
        const char* Locale;
        int When;
        const char* Format;
    } Formats[] = {
        {"h:mm:ss AP", 1, "h:mm AP"},  // seconds go, the AM/PM marker stays
        {"HH:mm:ss", 2, "HH:mm"},
        {"h:mm AP", 5, "HH:mm"},       // an interval is hours and minutes
        {"HH:mm", 0, "HH:mm"},
    };
    for (const FormatCase& F : Formats) EXPECT_EQ(ScheduleTimeFormat(F.Locale, F.When), F.Format) << F.Locale;
}

TEST(SeqSchedule, EnablingByKind) {
    struct Case {
        int When;
        bool Time, Weekday, Day, Month, Once;
    } Cases[] = {
        {0, false, false, false, false, false}, {1, true, false, false, false, true},
        {2, true, true, false, false, true},    {3, true, false, true, false, true},
        {4, true, false, true, true, true},     {5, true, false, false, false, true},
    };
    TDClass S;
    TdlgSeqSchedule D(S);
    twtest::CheckTable(D, kScheduleControls);
    for (const Case& C : Cases) {
        D.findChild<QComboBox*>("WhenBox")->setCurrentIndex(C.When);
        EXPECT_EQ(D.findChild<QWidget*>("dtpSTime")->isEnabled(), C.Time) << C.When;
        EXPECT_EQ(D.findChild<QWidget*>("WeekdayBox")->isEnabled(), C.Weekday) << C.When;
        EXPECT_EQ(D.findChild<QWidget*>("DayEdit")->isEnabled(), C.Day) << C.When;
        EXPECT_EQ(D.findChild<QWidget*>("MonthBox")->isEnabled(), C.Month) << C.When;
        EXPECT_EQ(D.findChild<QWidget*>("OnceBox")->isEnabled(), C.Once) << C.When;
        EXPECT_EQ(D.findChild<QLabel*>("lblInterval")->isVisibleTo(&D), C.When == 5) << C.When;
        EXPECT_EQ(D.findChild<QLabel*>("lblTime")->isVisibleTo(&D), C.When != 5) << C.When;
        if (C.When == 5) EXPECT_EQ(D.findChild<QTimeEdit*>("dtpSTime")->displayFormat(), "HH:mm");
    }
}

TEST(SeqSchedule, OlderWeekdayAndLeapDayRoundTrip) {
    TDClass S;
    S.When = 2;
    S.Hour = 7;
    S.Minute = 45;
    S.Weekday = 3;  // Wednesday, as older versions stored one day
    S.Day = 28;
    S.Month = 1;  // 29 February
    S.Once = true;
    {
        TdlgSeqSchedule D(S);
        EXPECT_TRUE(D.findChild<QCheckBox*>("cbDay3")->isChecked());
        EXPECT_FALSE(D.findChild<QCheckBox*>("cbDay0")->isChecked());
        EXPECT_EQ(D.findChild<QLineEdit*>("DayEdit")->text(), "29");
        D.findChild<QPushButton*>("btnOK")->click();
        EXPECT_EQ(D.result(), QDialog::Accepted);
    }
    EXPECT_EQ(S.Weekday, 256 + 8);
    EXPECT_EQ(S.Hour, 7);
    EXPECT_EQ(S.Minute, 45);
    EXPECT_EQ(S.Day, 28);
    EXPECT_EQ(S.Month, 1);
    EXPECT_TRUE(S.Once);

    // A yearly 29 February stays as it is; Cancel changes nothing.
    TdlgSeqSchedule Y(S);
    Y.findChild<QComboBox*>("WhenBox")->setCurrentIndex(4);
    Y.findChild<QCheckBox*>("cbDay3")->setChecked(false);
    Y.findChild<QPushButton*>("btnCancel")->click();
    EXPECT_EQ(S.When, 2);
    Y.findChild<QLineEdit*>("DayEdit")->setText("abc");
    Y.Store();
    EXPECT_EQ(S.When, 4);
    EXPECT_EQ(S.Weekday, 256);
    EXPECT_EQ(S.Day, 0);
}

}  // namespace
