// The queue selection and countdown windows.
#include "ui/dialogs/select_mask_dialog.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/masks.h"
#include "foundation/strsearch.h"
#include "tools/tool_common.h"

namespace tw {

// Both sides are lowered, so case plays no part in the match. The result has one entry for each
// URL. If rows 0 and 2 match and row 1 was selected before, Extend gives all three rows, otherwise
// rows 0 and 2; FirstMatch is 0 either way.
std::vector<bool> SelectRowsByMask(const std::vector<std::string>& Urls, const std::vector<bool>& Selected,
                                   const std::string& Mask, bool Extend, int& FirstMatch) {
    FirstMatch = -1;
    const std::string M = LowerAscii(Mask);
    std::vector<bool> Out(Urls.size(), false);
    for (std::size_t I = 0; I < Urls.size(); ++I) {
        if (MatchesMask(LowerAscii(Urls[I]), M)) {
            Out[I] = true;
            if (FirstMatch < 0) FirstMatch = int(I);
        } else {
            // Selected may be shorter than Urls; a row beyond its end counts as not selected.
            Out[I] = Extend && I < Selected.size() && Selected[I];
        }
    }
    return Out;
}

TdlgSelectMask::TdlgSelectMask(TQueueSelectHost& Host, QWidget* Parent) : QDialog(Parent), host_(Host) {
    setWindowTitle("Select URLs in the Queue");
    BuildDialogControls(*this, kSelectMaskControls);
    cbMask_ = findChild<QComboBox*>("cbMask");
    auto* OK = findChild<QPushButton*>("btnOK");
    OK->setDefault(true);
    connect(OK, &QPushButton::clicked, this, [this] {
        // Ctrl is read at the moment of the click, so it must still be held then.
        Select(QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
    });
    connect(findChild<QPushButton*>("btnCancel"), &QPushButton::clicked, this, [this] { reject(); });
}

void TdlgSelectMask::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // A dialog gets a show event again after being hidden; filling it once keeps text typed
    // meanwhile.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TdlgSelectMask::FormShow() {
    cbMask_->clear();
    for (const std::string& H : host_.MaskHistory()) cbMask_->addItem(QString::fromStdString(H));
    if (!InitialMask.empty()) cbMask_->setEditText(QString::fromStdString(InitialMask));
}

void TdlgSelectMask::Select(bool Extend) {
    // The text is copied first because the clear() below wipes the field along with the list.
    const std::string Mask = cbMask_->currentText().toStdString();
    std::vector<std::string> History = host_.MaskHistory();
    PushHistory(History, Mask, kQueueMaskHistoryLimit);
    host_.SetMaskHistory(History);
    cbMask_->clear();
    for (const std::string& H : History) cbMask_->addItem(QString::fromStdString(H));
    // Refilling the list changes the field, so the mask is put back last.
    cbMask_->setEditText(QString::fromStdString(Mask));
    int First = -1;
    host_.ApplySelection(SelectRowsByMask(host_.RowUrls(), host_.RowSelection(), Mask, Extend, First), First);
    accept();
}

TdlgCountdown::TdlgCountdown(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle("Countdown...");
    BuildDialogControls(*this, kCountdownControls);
    label_ = findChild<QLabel*>("lblText");
    connect(findChild<QPushButton*>("btnCancel"), &QPushButton::clicked, this, [this] { reject(); });
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
    setWindowFlag(Qt::WindowStaysOnTopHint);
}

void TdlgCountdown::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Each showing starts again from 20, so one object can be used repeatedly.
    seconds_ = kCountdownSeconds;
    ShowSeconds();
    timer_->start();
}

void TdlgCountdown::ShowSeconds() {
    // The caption is taken by position, so lblText has to stay the first entry of
    // kCountdownControls.
    label_->setText(QString(kCountdownControls[0].Caption) + " " + QString::number(seconds_));
}

void TdlgCountdown::Tick() {
    // Ticks after zero do nothing, so the count can't go negative or accept a second time. From
    // 20, the twentieth tick reaches 0 and accepts.
    if (seconds_ <= 0) return;
    --seconds_;
    ShowSeconds();
    if (seconds_ == 0) {
        timer_->stop();
        accept();
    }
}

}  // namespace tw
