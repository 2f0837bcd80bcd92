#include "ui/dialogs/dialer_form.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "foundation/program_options.h"
#include "foundation/strsearch.h"

namespace tw {

namespace {

QPointer<TDialerForm>& TheDialer() {
    static QPointer<TDialerForm> W;
    return W;
}

// The handlers the window's events reach (set by the main window).
struct TDialerEvents {
    std::function<void()> StartDownloads, StopAll;
};

TDialerEvents& Events() {
    static TDialerEvents E;
    return E;
}

QString Q(const std::string& S) { return QString::fromStdString(S); }

}  // namespace

TDialerForm::TDialerForm(QWidget* Parent) : QDialog(Parent) {
    setObjectName("DialerForm");
    // No buttons in the title bar; above other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    BuildDialogControls(*this, kDialerControls);
    system_ = findChild<QLabel*>("lbSystem");
    state_ = findChild<QLabel*>("lbConnectState");
    error_ = findChild<QLabel*>("lbLastError");
    button_ = findChild<QPushButton*>("CancelButton");
    // Plain text only: the command's program name and its errors are shown as they are.
    for (QLabel* L : {system_, state_, error_}) L->setTextFormat(Qt::PlainText);
    connect(button_, &QPushButton::clicked, this, &TDialerForm::CancelButtonClick);
    timer_ = new QTimer(this);
    timer_->setInterval(1000 / kDialTicksPerSecond);
    connect(timer_, &QTimer::timeout, this, &TDialerForm::TimerTick);
    dialer_.OnRedialQuery = [this] {
        // Another attempt is always allowed; once the attempts are used up (or the user
        // cancelled) the downloads that wait for the line stop.
        if (dialer_.Attempt() > dialer_.Attempts && Events().StopAll) Events().StopAll();
        return true;
    };
    dialer_.OnConnected = [] {
        if (Events().StartDownloads) Events().StartDownloads();
    };
    dialer_.OnReconnected = dialer_.OnConnected;
}

TDialerForm::~TDialerForm() = default;

void TDialerForm::TakeSettings(const ProgramOptions& O) {
    dialer_.DialCommand = O.AEDial;
    dialer_.HangupCommand = O.AEHangup;
    dialer_.Attempts = O.Retries > 0 ? O.Retries : 1;
    dialer_.PauseSeconds = O.ADiscTime >= 0 ? O.ADiscTime : 0;
    entry_ = Q(O.EntryName);
    if (entry_.isEmpty()) {
        const TDialCommand C = ParseDialCommand(O.AEDial);
        if (!C.Argv.empty()) entry_ = Q(C.Argv.front());
    }
}

bool TDialerForm::StartDial() {
    setWindowTitle("Dialer - " + entry_);
    button_->setText("Cancel");
    const bool Started = dialer_.StartDial();
    if (Started) timer_->start();
    Refresh();
    if (dialer_.Visible && !isVisible()) {
        // Centred on the screen.
        adjustSize();
        if (const QScreen* S = screen()) move(S->availableGeometry().center() - rect().center());
        show();
    }
    return Started;
}

void TDialerForm::CancelButtonClick() {
    dialer_.Cancel();
    Refresh();
}

void TDialerForm::TimerTick() {
    if (dialer_.TimerRunning()) dialer_.Tick();
    Refresh();
    // The timer runs while a sequence is under way or its program may still report its end.
    if (!dialer_.TimerRunning() && dialer_.CurrentState() != TDialer::State::Dialing) timer_->stop();
}

void TDialerForm::Refresh() {
    system_->setText(Q(dialer_.SystemLine));
    state_->setText(Q(dialer_.StateLine));
    error_->setText(Q(dialer_.LastError));
    button_->setText(Q(dialer_.ButtonText));
    button_->setEnabled(dialer_.ButtonEnabled);
    if (dialer_.CloseRequested) {
        dialer_.CloseRequested = false;
        hide();
    } else if (dialer_.Visible != isVisible()) {
        setVisible(dialer_.Visible);
    }
}

TDialerForm* DialerWindow(bool Create) {
    QPointer<TDialerForm>& W = TheDialer();
    if (!W && Create && QCoreApplication::instance()) {
        W = new TDialerForm;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, W.data(),
                         &QObject::deleteLater);
    }
    return W.data();
}

bool LineReadyForDownloads() {
    const auto O = CurrentOptions();
    // Only the outside dialer dials here (a stored internal-dialer choice does not dial).
    if (O->AConnect != 2 || TrimBlanks(O->AEDial).empty()) return true;
    TDialerForm* W = DialerWindow(true);
    if (!W) return true;
    TDialer& D = W->Dialer();
    if (D.CurrentState() == TDialer::State::Connected) return true;
    // A sequence under way (dialling, or waiting between attempts): the line is not there yet.
    if (D.CurrentState() != TDialer::State::Idle || D.TimerRunning()) return false;
    W->TakeSettings(*O);
    W->StartDial();
    return false;
}

void InstallDialerEvents(std::function<void()> StartDownloads, std::function<void()> StopAll) {
    Events().StartDownloads = std::move(StartDownloads);
    Events().StopAll = std::move(StopAll);
}

}  // namespace tw
