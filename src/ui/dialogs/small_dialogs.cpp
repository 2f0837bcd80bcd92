// The authentication prompt, the image dimensions filter and the progress window.
#include "ui/dialogs/small_dialogs.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/credentials_queue.h"
#include "engine/get_rec.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/shell/options_values.h"

namespace tw {

namespace {

// Labels followed by an edit share a row; the buttons go to the bottom row.
void BuildFromTable(QDialog& D, const TDialogControl* Begin, const TDialogControl* End) {
    auto* Layout = new QVBoxLayout(&D);
    auto* Grid = new QGridLayout;
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    // Pending is the label still waiting for its partner, either an edit or a second label.
    // Because of it the order of the table decides the rows.
    QLabel* Pending = nullptr;
    int Row = 0;
    for (const TDialogControl* C = Begin; C != End; ++C) {
        switch (C->Kind) {
            case TControlKind::Label: {
                auto* L = new QLabel(C->Caption, &D);
                L->setObjectName(C->Name);
                if (Pending) {
                    // A caption followed by its value label.
                    Pending->setBuddy(L);
                    Grid->addWidget(Pending, Row, 0);
                    Grid->addWidget(L, Row++, 1);
                    Pending = nullptr;
                } else if (std::string_view(C->Caption).find(':') != std::string_view::npos) {
                    // A caption with a colon waits for the control it names. A caption without one
                    // is a heading and takes both columns at once, and an empty label waits like a
                    // caption does.
                    Pending = L;
                } else if (*C->Caption) {
                    Grid->addWidget(L, Row++, 0, 1, 2);
                } else {
                    Pending = L;
                }
                break;
            }
            case TControlKind::Edit: {
                auto* E = new QLineEdit(C->Default, &D);
                E->setObjectName(C->Name);
                if (Pending) {
                    Pending->setBuddy(E);
                    Grid->addWidget(Pending, Row, 0);
                }
                // An edit with no waiting label still goes to column 1, so the fields stay
                // aligned.
                Grid->addWidget(E, Row++, 1);
                Pending = nullptr;
                break;
            }
            case TControlKind::Button: {
                auto* B = new QPushButton(C->Caption, &D);
                B->setObjectName(C->Name);
                Buttons->addWidget(B);
                break;
            }
            default: break;
        }
    }
    Layout->addLayout(Grid);
    Layout->addLayout(Buttons);
}

}  // namespace

// ---- Authentication prompt ----------------------------------------------------------------------

TdlgAskPwd::TdlgAskPwd(const QString& Site, const QString& Realm, QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgAskPwd");
    setWindowTitle("Authentication");
    // The lookups below use what they find without a test, so the table must hold every name they
    // ask for.
    BuildFromTable(*this, std::begin(kAskPwdControls), std::end(kAskPwdControls));
    // Site and realm come from the server: shown as plain text, never as markup.
    for (const char* N : {"lblSite", "lblRealm"}) {
        auto* L = findChild<QLabel*>(N);
        L->setTextFormat(Qt::PlainText);
        L->setProperty("tag", 1973);
    }
    findChild<QLabel*>("lblSite")->setText(Site);
    findChild<QLabel*>("lblRealm")->setText(Realm);
    findChild<QLineEdit*>("edtPassword")->setEchoMode(QLineEdit::Password);
    auto* Ok = findChild<QPushButton*>("Button1");
    Ok->setDefault(true);
    connect(Ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(findChild<QPushButton*>("Button2"), &QPushButton::clicked, this, &QDialog::reject);
}

void TdlgAskPwd::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    CenterFormOnOwner(*this);
}

std::string TdlgAskPwd::Answer() const {
    // result() is Accepted just after OK; before exec() or after Cancel it is not, and the texts
    // are handed on together with that refusal.
    return AuthenticationAnswer(result() == QDialog::Accepted, findChild<QLineEdit*>("edtUser")->text().toStdString(),
                                findChild<QLineEdit*>("edtPassword")->text().toStdString());
}

std::string TdlgAskPwd::Ask(QWidget* Parent, const std::string& Url, const std::string& Realm) {
    TdlgAskPwd D(QString::fromStdString(Url), QString::fromStdString(Realm), Parent);
    // Blocks until the user answers, while an inner event loop keeps the rest of the window
    // running. The answer is read before D and its edits are destroyed.
    D.exec();
    return D.Answer();
}

void InstallAuthenticationPrompt(QWidget& Window) {
    // The handler stored below can outlive the window. The QPointer turns null when the window is
    // destroyed, and the handler then leaves Answer as it was.
    QPointer<QWidget> W = &Window;
    AskPassword().OnAsk = [W](TGetRec& Rec, std::string& Answer, const std::string& Realm) {
        if (W) Answer = TdlgAskPwd::Ask(W, Rec.URL, Realm);
    };
    // The window owns the timer, so polling ends with it. Call this once: another call would
    // replace the handler and add a second timer.
    auto* Timer = new QTimer(W);
    Timer->setInterval(1000);
    QObject::connect(Timer, &QTimer::timeout, W, [] { AskPassword().AskNext(); });
    Timer->start();
}

// ---- Image dimensions filter --------------------------------------------------------------------

TdlgImgDimensions::TdlgImgDimensions(TImageDimensions& Project, QWidget* Parent)
    : QDialog(Parent), project_(Project) {
    setObjectName("dlgImgDimensions");
    setWindowTitle("Image dimensions filter");
    auto* Layout = new QVBoxLayout(this);
    auto Group = [&](const char* Name, const char* Caption) {
        auto* L = new QLabel(Caption, this);
        L->setObjectName(Name);
        Layout->addWidget(L);
    };
    for (int G = 0; G < 2; ++G) {
        Group(G == 0 ? "lblSmaller" : "lblBigger", G == 0 ? "Skip image files if their dimensions are smaller than "
                                                           : "Skip image files if their dimensions are bigger than ");
        auto* Row = new QHBoxLayout;
        for (const TImageBoundRow& R : kImageBoundRows) {
            // Indexes 1 and 3 belong to the "bigger" group and the others to the "smaller" one.
            // For Index 3 the test skips the row while G is 0 and places it when G is 1.
            if ((R.Index == 1 || R.Index == 3) != (G == 1)) continue;
            auto* Check = new QCheckBox(R.Caption, this);
            Check->setObjectName(R.Check);
            auto* Edit = new QLineEdit(this);
            Edit->setObjectName(R.Edit);
            auto* Unit = new QLabel("pixels", this);
            // UpdateEnabling rebuilds this name from the edit's name, so the suffix must be the
            // same in both places.
            Unit->setObjectName(QString(R.Edit) + "Unit");
            Row->addWidget(Check);
            Row->addWidget(Edit);
            Row->addWidget(Unit);
            connect(Check, &QCheckBox::toggled, this, &TdlgImgDimensions::UpdateEnabling);
        }
        Layout->addLayout(Row);
    }
    auto* Dims = new QCheckBox("Skip image files with the following dime&nsions (comma-separated) ", this);
    Dims->setObjectName("cbDims");
    connect(Dims, &QCheckBox::toggled, this, &TdlgImgDimensions::UpdateEnabling);
    Layout->addWidget(Dims);
    auto* DimsEdit = new QLineEdit(this);
    DimsEdit->setObjectName("edtDims");
    Layout->addWidget(DimsEdit);
    auto* Note = new QLabel("Note: this version supports only the following file types:\nGIF, JPEG, JPEG 2000, PNG, BMP.", this);
    Note->setObjectName("lblNote");
    Layout->addWidget(Note);
    const auto [Ok, Cancel] = AddOkCancelRow(*this, *Layout);
    connect(Ok, &QPushButton::clicked, this, &TdlgImgDimensions::btnOKClick);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Has to come last: FormShow looks up every control by name, and its setChecked calls can
    // already set off UpdateEnabling, which needs them all too.
    FormShow();
}

void TdlgImgDimensions::FormShow() {
    for (const TImageBoundRow& R : kImageBoundRows) {
        // One number holds both the bound and its check box: the sign is the box, the magnitude
        // the size. 100 shows as checked with 100, -100 as unchecked with 100, and 0 as unchecked
        // with the row's default.
        const std::int32_t V = project_.ImgDim[R.Index];
        findChild<QCheckBox*>(R.Check)->setChecked(V > 0);
        // Widened before the sign is turned, because the smallest 32-bit value, -2147483648, has
        // no positive counterpart in 32 bits.
        const std::int64_t Magnitude = V < 0 ? -std::int64_t(V) : V;
        const std::int64_t Shown = V != 0 ? std::min<std::int64_t>(Magnitude, kMaxImageBound) : R.FormDefault;
        findChild<QLineEdit*>(R.Edit)->setText(QString::number(Shown));
    }
    std::string_view List = project_.Dims.empty() ? kBuiltinImageSizes : std::string_view(project_.Dims);
    // Takes one comma off each end, so ",A,B," is shown as "A,B". Emptiness is tested again for
    // the second end, since a lone comma is used up by the first.
    if (!List.empty() && List.front() == ',') List.remove_prefix(1);
    if (!List.empty() && List.back() == ',') List.remove_suffix(1);
    findChild<QLineEdit*>("edtDims")->setText(QString::fromUtf8(List.data(), int(List.size())));
    findChild<QCheckBox*>("cbDims")->setChecked(project_.DimsEnabled);
    // toggled is sent just when a box changes, so boxes that were already in the right state need
    // this call to get their edits enabled or disabled.
    UpdateEnabling();
}

void TdlgImgDimensions::UpdateEnabling() {
    for (const TImageBoundRow& R : kImageBoundRows) {
        const bool On = findChild<QCheckBox*>(R.Check)->isChecked();
        findChild<QLineEdit*>(R.Edit)->setEnabled(On);
        findChild<QLabel*>(QString(R.Edit) + "Unit")->setEnabled(On);
    }
    findChild<QLineEdit*>("edtDims")->setEnabled(findChild<QCheckBox*>("cbDims")->isChecked());
}

// The project is written here and nowhere else in the dialog, so Cancel leaves it untouched.
// project_ is a reference and must outlive the window.
void TdlgImgDimensions::btnOKClick() {
    for (const TImageBoundRow& R : kImageBoundRows) {
        const std::int32_t V = std::clamp(IntOfText(findChild<QLineEdit*>(R.Edit)->text().toStdString(), 0),
                                          -kMaxImageBound, kMaxImageBound);
        const std::int32_t Magnitude = V < 0 ? -V : V;
        // Keeps the size even when the box is off: 50 unchecked is stored as -50, and a typed -50
        // with the box checked as 50. A 0 loses the check, so the row opens unchecked with its
        // default next time.
        project_.ImgDim[R.Index] = findChild<QCheckBox*>(R.Check)->isChecked() ? Magnitude : -Magnitude;
    }
    project_.DimsEnabled = findChild<QCheckBox*>("cbDims")->isChecked();
    // The list is stored whether or not its box is checked, so switching the filter off doesn't
    // lose it.
    project_.Dims = StoredImageSizes(findChild<QLineEdit*>("edtDims")->text().toStdString());
    accept();
}

// ---- Progress window ----------------------------------------------------------------------------

TdlgProgress::TdlgProgress(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgProgress");
    setWindowTitle("Progress");
    auto* Layout = new QVBoxLayout(this);
    line_ = new QLabel(this);
    line_->setObjectName("Label1");
    line_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("pbBar");
    bar_->setRange(0, 100);
    bar_->setValue(0);
    auto* Abort = new QPushButton("Abort", this);
    Abort->setObjectName("Button1");
    Abort->setDefault(true);
    // Goes to the reject() of this class. Esc and closing the window arrive there too, so all
    // three ask the same question.
    connect(Abort, &QPushButton::clicked, this, &TdlgProgress::reject);
    Layout->addWidget(line_);
    Layout->addWidget(bar_);
    Layout->addWidget(Abort, 0, Qt::AlignHCenter);
    timer_ = new QTimer(this);
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &TdlgProgress::WaitTick);
    // A default that the owner may replace; with an empty Confirm, reject() goes ahead without
    // asking.
    Confirm = [this](const QString& Q) {
        return QMessageBox::question(this, "Tarnwell", Q) == QMessageBox::Yes;
    };
}

void TdlgProgress::SetRange(int Maximum) {
    // A maximum of 0 would turn the bar into Qt's endless busy display, so such calls leave the
    // range and position as they are.
    if (Maximum <= 0) return;
    bar_->setRange(0, Maximum);
    bar_->setValue(0);
}

// QProgressBar ignores a value outside its range. Clamping makes an overrun show as full instead:
// 15 in a range of 0 to 10 becomes 10.
void TdlgProgress::SetPosition(int Position) { bar_->setValue(std::clamp(Position, bar_->minimum(), bar_->maximum())); }

void TdlgProgress::StepBy1() { SetPosition(bar_->value() + 1); }

void TdlgProgress::ShowText(const QString& Text) { line_->setText(Text); }

void TdlgProgress::Finish() {
    // Stopped first so that no further tick arrives after the window has closed. This path accepts
    // directly and doesn't ask the abort question.
    timer_->stop();
    accept();
}

void TdlgProgress::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // WaitingCount has to be set before the window is shown, or the timer isn't started and the
    // position is left to the caller. The count at this moment stands for 0 percent.
    if (WaitingCount) {
        startCount_ = WaitingCount();
        timer_->start();
    }
}

void TdlgProgress::WaitTick() {
    if (!WaitingCount) return;
    const std::int64_t Count = WaitingCount();
    if (Count <= 0) {
        Finish();
        return;
    }
    // If the count has grown past its starting value, progress stays at 0 instead of turning
    // negative.
    const std::int64_t Done = std::max<std::int64_t>(startCount_ - Count, 0);
    bar_->setRange(0, 100);
    // Starting from 40 with 30 left, 10 * 100 / 40 gives 25 percent. The test avoids dividing by
    // zero when nothing was waiting at the start.
    bar_->setValue(startCount_ > 0 ? int(Done * 100 / startCount_) : 0);
}

void TdlgProgress::reject() {
    // Refusing leaves the window open and its timer running.
    if (Confirm && !Confirm(AbortQuestion)) return;
    timer_->stop();
    // Runs while the window is still open, before the base class closes it with a rejected result.
    if (OnAbort) OnAbort();
    QDialog::reject();
}

}  // namespace tw
