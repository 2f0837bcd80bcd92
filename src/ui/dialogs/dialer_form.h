// The dialer window: shows the dial-up line being brought up by the outside dial command (the
// attempt line, the state, the last error) with its Cancel / Close button, and drives TDialer on
// a 250 ms timer. One window exists for the program's life (DialerWindow), created hidden when
// dialling is first needed or switched on in the Options dialog.
//
// The engine asks LineReadyForDownloads before it opens connections: with the outside dialer
// set ("AConnect" 2 and a dial command) the answer is the line's state, and a line that is not
// up and not being dialled is dialled now (the downloads start when it comes up).
#pragma once

#include <QDialog>
#include <functional>

#include "ui/dialogs/dialog_table.h"
#include "ui/shell/dialer.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tw {

struct ProgramOptions;

inline constexpr TDialogControl kDialerControls[] = {
    {"lbSystem", TControlKind::Label, "", ""},
    {"lbConnectState", TControlKind::Label, "", ""},
    {"lblLastErrorCaption", TControlKind::Label, "Last error:", ""},
    {"lbLastError", TControlKind::Label, "", ""},
    {"CancelButton", TControlKind::Button, "Cancel", ""},
};

class TDialerForm : public QDialog {
    Q_OBJECT
public:
    explicit TDialerForm(QWidget* Parent = nullptr);
    ~TDialerForm() override;

    TDialer& Dialer() { return dialer_; }
    // Takes the dial command, hang-up command, attempts and pause from the options; the caption
    // names the dial-up entry (or the dial program when no entry is named).
    void TakeSettings(const ProgramOptions& O);
    // Shows the window and starts a dial sequence; false while one is under way.
    bool StartDial();
    void CancelButtonClick();
    // The window's texts from the dialer (after every tick and every event).
    void Refresh();
    // One 250 ms tick (the timer's; tests call it directly).
    void TimerTick();

private:
    TDialer dialer_;
    QTimer* timer_ = nullptr;
    QLabel* system_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* button_ = nullptr;
    QString entry_;
};

// The program's one dialer window, created hidden (without a parent, deleted when the
// application ends) when Create is set and none exists yet; null otherwise.
TDialerForm* DialerWindow(bool Create);

// What the engine's start permission asks: true when no dialling is set up or the line is up.
// Otherwise starts dialling when no sequence is under way and answers false.
bool LineReadyForDownloads();

// Connects the dialer window's events to the downloads: the line up starts them
// (StartDownloads), a sequence that used up its attempts stops them (StopAll).
void InstallDialerEvents(std::function<void()> StartDownloads, std::function<void()> StopAll);

}  // namespace tw
