// The sequencer's schedule ("Sequencer Schedule"): when the sequencer starts by itself, in the
// schedule fields of the project object the program keeps for it (When, Hour, Minute, Weekday,
// Day, Month, Once; the same encoding as a project's own schedule).
#pragma once

#include <QDialog>
#include <QString>
#include <array>

#include "ui/dialogs/dialog_table.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimeEdit;

namespace tw {

class TDClass;

inline constexpr TDialogControl kScheduleControls[] = {
    {"lblHeader", TControlKind::Label, "Start sequencer on the given schedule ", ""},
    {"lblWhen", TControlKind::Label, "Download &intervals:", ""},
    {"WhenBox", TControlKind::Combo, "", ""},
    {"lblTime", TControlKind::Label, "&Time:", ""},
    {"lblInterval", TControlKind::Label, "&Time interval:", ""},
    {"dtpSTime", TControlKind::Edit, "", ""},
    {"lblWeekday", TControlKind::Label, "&Weekday:", ""},
    {"WeekdayBox", TControlKind::List, "", ""},
    {"lblDay", TControlKind::Label, "&Day:", ""},
    {"DayEdit", TControlKind::Edit, "", "1"},
    {"lblMonth", TControlKind::Label, "&Month:", ""},
    {"MonthBox", TControlKind::Combo, "", ""},
    {"OnceBox", TControlKind::Check, "&Only once", ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};
inline constexpr const char* kScheduleKinds[] = {"No Schedule", "Daily", "Weekly", "Monthly", "Yearly", "Every"};
inline constexpr int kScheduleEvery = 5;
inline constexpr std::int32_t kWeekdaySetBit = 0x100;

// Which controls a kind of schedule enables.
struct TScheduleEnabling {
    bool Time, Weekday, Day, Month, Once;
};
TScheduleEnabling ScheduleEnabling(int When);

// The days a stored Weekday ticks (Sunday first): 0 to 6 names one day (the older form), else
// the bits of the set when its flag is on.
std::array<bool, 7> ScheduleTickedDays(std::int32_t Weekday);
// The stored Weekday of the ticked days: the flag plus one bit a day.
std::int32_t ScheduleWeekdayOf(const std::array<bool, 7>& Days);
// The stored Day of the day edit's text: the number (1 when it is none) less one, within 0..30.
std::int32_t ScheduleDayOf(const QString& Text);
// The time edit's format: "HH:mm" for an interval, else the locale's time format without its
// seconds (an AM/PM marker stays).
QString ScheduleTimeFormat(const QString& LocaleFormat, int When);

class TdlgSeqSchedule : public QDialog {
    Q_OBJECT
public:
    // Schedule: the object whose schedule fields are edited; OK writes them, Cancel leaves them.
    explicit TdlgSeqSchedule(TDClass& Schedule, QWidget* Parent = nullptr);
    // Enables the controls, the time label and the time format by the kind chosen.
    void ApplyKind();
    // Writes the controls into the schedule (OK).
    void Store();

private:
    TDClass& schedule_;
    QComboBox* when_ = nullptr;
    QTimeEdit* time_ = nullptr;
    std::array<QCheckBox*, 7> days_{};
    QLineEdit* day_ = nullptr;
    QComboBox* month_ = nullptr;
    QCheckBox* once_ = nullptr;
};

// Opens the schedule of Schedule; true when it was closed with OK.
bool RunSequencerSchedule(QWidget* Parent, TDClass& Schedule);

}  // namespace tw
