/*
 * Builds a bar of combo and check boxes from a table of controls and ties them to the program
 * options. Each box carries its table name as objectName, and that name is the key both for
 * finding the box and for choosing the option it changes. A user's change runs through Changed or
 * Toggled, which store it, apply it and then refill all the boxes from the stored options. The
 * filling_ flag keeps that refill from being taken for another change.
 */
#include "ui/main/ribbon_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "foundation/debug_log.h"
#include "foundation/program_options.h"
#include "ui/shell/options_values.h"

namespace tw {

std::int32_t QuickConnections(std::string_view Text) {
    const std::int32_t N = IntOfText(Text, 10);
    // A number out of range falls back to 10 and is not clamped: "600" gives 10, not 500.
    return (N < 1 || N > 500) ? 10 : N;
}

std::int32_t QuickTimeOutMs(std::string_view Text) {
    return std::max(TimeOutOfText(Text), kMinQuickTimeOutMs);
}

// Zero is kept as 0; only text that is no number and negative numbers end as 1000000.
std::int32_t QuickRetries(std::string_view Text) { return ShownRetries(IntOfText(Text, 1000000)); }

std::int32_t ShownRetries(std::int32_t Retries) { return Retries < 0 ? 1000000 : Retries; }

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

}  // namespace

TQuickSettingsBar::TQuickSettingsBar(QWidget* Parent) : QWidget(Parent) {
    setObjectName("tbQuickSettings");
    // The boxes in two rows of label and box, the on/off buttons in columns of two beside them.
    auto* Grid = new QGridLayout(this);
    Grid->setContentsMargins(0, 0, 0, 0);
    Grid->setHorizontalSpacing(4);
    Grid->setVerticalSpacing(2);
    int Boxes = 0, Checks = 0;
    for (const TDialogControl& C : kQuickSettingsControls) {
        if (C.Kind == TControlKind::Combo) {
            auto* Label = new QLabel(C.Caption, this);
            auto* Box = new QComboBox(this);
            Box->setObjectName(C.Name);
            Box->setEditable(true);
            // Typed text must not join the list, which stays as filled here.
            Box->setInsertPolicy(QComboBox::NoInsert);
            Box->addItems(QString(C.Default).split('\n', Qt::SkipEmptyParts));
            if (QByteArray(C.Name) == "tbSIUAgent") {
                // The presets go in by number, since the other methods use the list index as the
                // preset number.
                for (int I = 0; I < kUserAgentPresetCount; ++I) Box->addItem(Q(UserAgentPresetName(I)));
                Box->setMinimumContentsLength(24);
            }
            Label->setBuddy(Box);
            // Three label and box pairs fill a row, so the fourth box (Boxes = 3) lands in row 1,
            // columns 0 and 1.
            Grid->addWidget(Label, Boxes / 3, (Boxes % 3) * 2);
            Grid->addWidget(Box, Boxes / 3, (Boxes % 3) * 2 + 1);
            ++Boxes;
            const char* Name = C.Name;
            // A choice from the list and a typed text that is confirmed both count.
            connect(Box, &QComboBox::textActivated, this, [this, Name](const QString& T) { Changed(Name, T); });
            connect(Box->lineEdit(), &QLineEdit::editingFinished, this,
                    [this, Name, Box] { Changed(Name, Box->currentText()); });
        } else {
            auto* Box = new QCheckBox(C.Caption, this);
            Box->setObjectName(C.Name);
            // Columns 0 to 5 belong to the combos; the third check box (Checks = 2) goes to row 0,
            // column 7.
            Grid->addWidget(Box, Checks % 2, 6 + Checks / 2);
            ++Checks;
            // The handlers keep only this pointer, which stays valid because it points to a
            // literal in the constant table.
            const char* Name = C.Name;
            connect(Box, &QCheckBox::toggled, this, [this, Name](bool On) { Toggled(Name, On); });
        }
    }
    // Must come last, because it looks up the boxes by name and uses them at once.
    UpdateQuickSettings();
}

TQuickSettingsBar::~TQuickSettingsBar() {
    // The search is recursive, so it also reaches the line edits inside the combos. It has to
    // happen here: the base class deletes the children after this class's own part is gone.
    for (QObject* Child : findChildren<QObject*>()) disconnect(Child, nullptr, this, nullptr);
}

void TQuickSettingsBar::UpdateQuickSettings() {
    // setChecked emits toggled when the state differs, which would otherwise store options halfway
    // through the fill.
    filling_ = true;
    const auto O = CurrentOptions();
    auto Set = [this](const char* Name, const std::string& Text) {
        findChild<QComboBox*>(Name)->setCurrentText(Q(Text));
    };
    Set("tbSIConns", std::to_string(O->HTTPCount));
    Set("tbSITimeout", std::to_string(O->TimeOut / 1000));
    Set("tbSIRetries", std::to_string(ShownRetries(O->ConnRetries)));
    Set("tbSIDelay", FormatDelayRange(O->NPause, O->NRndPause, O->ZeroRndPause));
    std::string Agent = O->UAgent;
    const int Preset = MatchUserAgentPreset(Agent, {});
    auto* Agents = findChild<QComboBox*>("tbSIUAgent");
    // An agent that matches a preset appears under the preset's name, any other as its own text.
    if (Preset >= 0)
        Agents->setCurrentIndex(Preset);
    else
        Agents->setCurrentText(Q(O->UAgent));
    findChild<QCheckBox*>("tbSICookies")->setChecked(O->IECookies);
    findChild<QCheckBox*>("tbIOGZIP")->setChecked(O->AcceptGZIP);
    findChild<QCheckBox*>("tbIONTLM")->setChecked(O->NTLMProxy);
    findChild<QCheckBox*>("tbIOPASV")->setChecked(O->FTPPasv);
    filling_ = false;
}

void TQuickSettingsBar::Changed(const char* Name, const QString& Text) {
    if (filling_) return;
    const std::string T = Text.toStdString();
    // QByteArray compares the characters; comparing the bare pointers would not.
    const QByteArray N(Name);
    if (N == "tbSIConns") {
        UpdateOptions([&](ProgramOptions& O) { O.HTTPCount = QuickConnections(T); });
    } else if (N == "tbSITimeout") {
        UpdateOptions([&](ProgramOptions& O) { O.TimeOut = QuickTimeOutMs(T); });
    } else if (N == "tbSIRetries") {
        UpdateOptions([&](ProgramOptions& O) { O.ConnRetries = QuickRetries(T); });
    } else if (N == "tbSIDelay") {
        const DelayRange R = ParseDelayRange(T);
        UpdateOptions([&](ProgramOptions& O) {
            O.NPause = R.Upper;
            O.NRndPause = R.Lower;
            O.ZeroRndPause = R.ZeroLower;
        });
    } else if (N == "tbSIUAgent") {
        auto* Agents = findChild<QComboBox*>("tbSIUAgent");
        const int Preset = Agents->findText(Text);
        // Text that is not in the list gives -1 and is stored as typed; a preset's name is
        // replaced by the agent string it stands for.
        const std::string Agent = Preset >= 0 && Preset < kUserAgentPresetCount ? UserAgentPreset(Preset, {}) : T;
        UpdateOptions([&](ProgramOptions& O) { O.UAgent = Agent; });
    }
    ApplyOptions(false);
    // Shows what was really stored: after typing "600" connections the box goes back to 10.
    UpdateQuickSettings();
}

void TQuickSettingsBar::Toggled(const char* Name, bool On) {
    if (filling_) return;
    const QByteArray N(Name);
    UpdateOptions([&](ProgramOptions& O) {
        if (N == "tbSICookies") O.IECookies = On;
        if (N == "tbIOGZIP") O.AcceptGZIP = On;
        if (N == "tbIONTLM") O.NTLMProxy = On;
        if (N == "tbIOPASV") O.FTPPasv = On;
    });
    ApplyOptions(false);
    UpdateQuickSettings();
}

}  // namespace tw
