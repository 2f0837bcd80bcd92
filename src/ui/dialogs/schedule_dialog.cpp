// The sequencer's schedule window.
#include "ui/dialogs/schedule_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "store/project.h"

namespace tw {

namespace {

// The names are compared as string_view because == on two char pointers would compare addresses.
// An unknown name gives an empty caption, not null.
const char* CaptionOf(const char* Name) {
    for (const TDialogControl& C : kScheduleControls)
        if (std::string_view(C.Name) == Name) return C.Caption;
    return "";
}

}  // namespace

// When is an index into kScheduleKinds, and the values fill the struct by position: Time, Weekday,
// Day, Month, Once. Yearly (4) thus enables time, day, month and once, while 0 or a value outside
// the list disables everything.
TScheduleEnabling ScheduleEnabling(int When) {
    const bool On = When > 0 && When <= kScheduleEvery;
    return {On, When == 2, When == 3 || When == 4, When == 4, On};
}

std::array<bool, 7> ScheduleTickedDays(std::int32_t Weekday) {
    std::array<bool, 7> Days{};
    // 3 ticks only Days[3], Wednesday. 0x10A has the flag and bits 1 and 3, so it ticks Monday and
    // Wednesday. 10 is neither a single day nor flagged and ticks nothing.
    for (int I = 0; I < 7; ++I)
        Days[std::size_t(I)] = Weekday >= 0 && Weekday <= 6 ? Weekday == I
                                                             : (Weekday & kWeekdaySetBit) && (Weekday & (1 << I));
    return Days;
}

std::int32_t ScheduleWeekdayOf(const std::array<bool, 7>& Days) {
    // The flag keeps a set apart from the older single-day numbers: Sunday alone would otherwise
    // be stored as 1 and read back as Monday. Sunday with Wednesday gives 0x109, and no ticked day
    // gives 0x100.
    std::int32_t Bits = kWeekdaySetBit;
    for (int I = 0; I < 7; ++I)
        if (Days[std::size_t(I)]) Bits |= 1 << I;
    return Bits;
}

std::int32_t ScheduleDayOf(const QString& Text) {
    bool Ok = false;
    const long long N = Text.trimmed().toLongLong(&Ok);
    // "31" gives 30 and "1" gives 0. "0" would give -1 and is raised to 0, "99" is lowered to 30,
    // and text that is no number counts as 1 and gives 0.
    return std::int32_t(std::clamp<long long>((Ok ? N : 1) - 1, 0, 30));
}

QString ScheduleTimeFormat(const QString& LocaleFormat, int When) {
    if (When == kScheduleEvery) return "HH:mm";
    QString F = LocaleFormat;
    // The longer pattern has to go first: removing ":s" from "h:mm:ss" would leave a stray "s".
    // "h:mm:ss AP" becomes "h:mm AP".
    F.remove(":ss");
    F.remove(":s");
    return F;
}

// Schedule is held by reference and must outlive the dialog. The object names given here are more
// than labels: ApplyKind finds the controls by them.
TdlgSeqSchedule::TdlgSeqSchedule(TDClass& Schedule, QWidget* Parent) : QDialog(Parent), schedule_(Schedule) {
    setWindowTitle("Sequencer Schedule");
    auto Label = [this](const char* Name) {
        auto* L = new QLabel(CaptionOf(Name), this);
        L->setObjectName(Name);
        return L;
    };
    auto* Layout = new QVBoxLayout(this);
    // The header with a line after it.
    auto* Header = new QHBoxLayout;
    Header->addWidget(Label("lblHeader"));
    auto* Bevel = new QFrame(this);
    Bevel->setFrameShape(QFrame::HLine);
    Bevel->setFrameShadow(QFrame::Sunken);
    Header->addWidget(Bevel, 1);
    Layout->addLayout(Header);

    auto* Form = new QGridLayout;
    when_ = new QComboBox(this);
    when_->setObjectName("WhenBox");
    for (const char* K : kScheduleKinds) when_->addItem(K);
    time_ = new QTimeEdit(this);
    time_->setObjectName("dtpSTime");
    auto* Days = new QWidget(this);
    Days->setObjectName("WeekdayBox");
    auto* DaysLayout = new QHBoxLayout(Days);
    DaysLayout->setContentsMargins(0, 0, 0, 0);
    const QLocale L;
    // QLocale counts Monday as 1 to Sunday as 7, so only index 0 needs mapping, to 7.
    for (int I = 0; I < 7; ++I) {
        // Sunday first, as the stored bits count.
        days_[std::size_t(I)] = new QCheckBox(L.dayName(I == 0 ? 7 : I, QLocale::ShortFormat), Days);
        days_[std::size_t(I)]->setObjectName(QString("cbDay%1").arg(I));
        DaysLayout->addWidget(days_[std::size_t(I)]);
    }
    day_ = new QLineEdit("1", this);
    day_->setObjectName("DayEdit");
    day_->setMaxLength(4);
    month_ = new QComboBox(this);
    month_->setObjectName("MonthBox");
    for (int M = 1; M <= 12; ++M) month_->addItem(L.monthName(M));
    once_ = new QCheckBox(CaptionOf("OnceBox"), this);
    once_->setObjectName("OnceBox");

    auto Row = [&](int R, QLabel* Caption, QWidget* W) {
        Caption->setBuddy(W);
        Form->addWidget(Caption, R, 0);
        Form->addWidget(W, R, 1);
    };
    Row(0, Label("lblWhen"), when_);
    auto* TimeLabel = Label("lblTime");
    auto* IntervalLabel = Label("lblInterval");
    TimeLabel->setBuddy(time_);
    IntervalLabel->setBuddy(time_);
    Form->addWidget(TimeLabel, 1, 0);
    // Both captions share one grid cell; ApplyKind shows one and hides the other.
    Form->addWidget(IntervalLabel, 1, 0);
    Form->addWidget(time_, 1, 1);
    Row(2, Label("lblWeekday"), Days);
    Row(3, Label("lblDay"), day_);
    Row(4, Label("lblMonth"), month_);
    Form->addWidget(once_, 5, 1);
    Layout->addLayout(Form);

    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch();
    auto* OK = new QPushButton(CaptionOf("btnOK"), this);
    OK->setObjectName("btnOK");
    OK->setDefault(true);
    auto* Cancel = new QPushButton(CaptionOf("btnCancel"), this);
    Cancel->setObjectName("btnCancel");
    Buttons->addWidget(OK);
    Buttons->addWidget(Cancel);
    Layout->addLayout(Buttons);
    connect(OK, &QPushButton::clicked, this, [this] {
        // The fields are written before accept() ends exec(), so a caller that sees Accepted finds
        // them up to date.
        Store();
        accept();
    });
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connected after all the controls are made, because ApplyKind touches nearly all of them and
    // setting the index below may already trigger it.
    connect(when_, &QComboBox::currentIndexChanged, this, [this] { ApplyKind(); });

    // The fields as stored.
    const TDClass& S = schedule_;
    // Stored values outside their range are replaced or clamped while loading, so each control
    // gets one it can show; an unknown kind becomes "No Schedule".
    when_->setCurrentIndex(S.When >= 0 && S.When <= kScheduleEvery ? S.When : 0);
    time_->setTime(QTime(std::clamp(S.Hour, 0, 23), std::clamp(S.Minute, 0, 59)));
    const std::array<bool, 7> Ticked = ScheduleTickedDays(S.Weekday);
    for (int I = 0; I < 7; ++I) days_[std::size_t(I)]->setChecked(Ticked[std::size_t(I)]);
    // Days are stored from 0 and shown from 1: a stored 14 appears as "15", and ScheduleDayOf
    // turns it back into 14.
    day_->setText(QString::number(std::int64_t(std::clamp(S.Day, 0, 30)) + 1));
    month_->setCurrentIndex(S.Month >= 0 && S.Month < 12 ? S.Month : 0);
    once_->setChecked(S.Once);
    // Needed although the signal is connected: with a stored kind of 0 the index does not change
    // and no signal comes.
    ApplyKind();
    when_->setFocus();
}

void TdlgSeqSchedule::ApplyKind() {
    const int When = when_->currentIndex();
    const TScheduleEnabling E = ScheduleEnabling(When);
    // The result of findChild is used without a check, so each name here must match an object name
    // set in the constructor. Disabling WeekdayBox disables the day boxes inside it too.
    auto Enable = [this](const char* Name, bool On) { findChild<QWidget*>(Name)->setEnabled(On); };
    Enable("dtpSTime", E.Time);
    Enable("lblTime", E.Time);
    Enable("lblInterval", E.Time);
    Enable("WeekdayBox", E.Weekday);
    Enable("lblWeekday", E.Weekday);
    Enable("DayEdit", E.Day);
    Enable("lblDay", E.Day);
    Enable("MonthBox", E.Month);
    Enable("lblMonth", E.Month);
    Enable("OnceBox", E.Once);
    findChild<QLabel*>("lblTime")->setVisible(When != kScheduleEvery);
    findChild<QLabel*>("lblInterval")->setVisible(When == kScheduleEvery);
    time_->setDisplayFormat(ScheduleTimeFormat(QLocale().timeFormat(QLocale::ShortFormat), When));
}

// Writes every field, including those disabled for the chosen kind, so their values survive a
// change of kind. A weekday stored in the older form comes back as a set: 3 becomes 0x108.
void TdlgSeqSchedule::Store() {
    TDClass& S = schedule_;
    // currentIndex() is -1 when nothing is selected; that is stored as 0.
    S.When = std::max(0, when_->currentIndex());
    S.Hour = time_->time().hour();
    S.Minute = time_->time().minute();
    std::array<bool, 7> Ticked{};
    for (int I = 0; I < 7; ++I) Ticked[std::size_t(I)] = days_[std::size_t(I)]->isChecked();
    S.Weekday = ScheduleWeekdayOf(Ticked);
    S.Day = ScheduleDayOf(day_->text());
    S.Once = once_->isChecked();
    S.Month = std::max(0, month_->currentIndex());
}

// Blocks until the dialog closes. The dialog itself does the writing, so on true Schedule is
// already changed and on false it is as before.
bool RunSequencerSchedule(QWidget* Parent, TDClass& Schedule) {
    TdlgSeqSchedule D(Schedule, Parent);
    return D.exec() == QDialog::Accepted;
}

}  // namespace tw
