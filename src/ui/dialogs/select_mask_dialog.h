// Two small windows of the main window. TdlgSelectMask ("Select URLs in the Queue") selects the
// rows of the download queue whose URL matches a wildcard mask; with Ctrl held at OK the
// selection is extended instead of replaced. Its mask history (at most 50, the latest first)
// is the main window's to keep. TdlgCountdown ("Countdown...") counts 20 seconds down before
// the program closes itself: OK when it reaches 0, Cancel when the user cancels.
#pragma once

#include <QDialog>
#include <cstddef>
#include <string>
#include <vector>

#include "ui/dialogs/dialog_table.h"

class QComboBox;
class QLabel;
class QTimer;

namespace tw {

inline constexpr TDialogControl kSelectMaskControls[] = {
    {"lblMask", TControlKind::Label, "Type the &mask to select URLs and press Enter key:", ""},
    {"cbMask", TControlKind::Combo, "", ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};
inline constexpr std::size_t kQueueMaskHistoryLimit = 50;

// The queue list as the window sees it (the main window's model).
class TQueueSelectHost {
public:
    virtual ~TQueueSelectHost() = default;
    virtual std::vector<std::string> MaskHistory() = 0;        // "QueueSelect.History"
    virtual void SetMaskHistory(const std::vector<std::string>& History) = 0;
    virtual std::vector<std::string> RowUrls() = 0;             // the first column, in row order
    virtual std::vector<bool> RowSelection() = 0;
    // The new selection, and the first matching row to scroll to (-1: none).
    virtual void ApplySelection(const std::vector<bool>& Selected, int FirstMatch) = 0;
};

// The rows selected after a mask: a row whose URL (lower case) matches the mask (lower case)
// is selected; another keeps its state only when Extend. FirstMatch gets the first match.
std::vector<bool> SelectRowsByMask(const std::vector<std::string>& Urls, const std::vector<bool>& Selected,
                                   const std::string& Mask, bool Extend, int& FirstMatch);

class TdlgSelectMask : public QDialog {
    Q_OBJECT
public:
    explicit TdlgSelectMask(TQueueSelectHost& Host, QWidget* Parent = nullptr);
    void FormShow();
    // The mask the field shows when the window opens (the URL of the row selected when the
    // queue's popup opened); empty keeps the latest of the history.
    std::string InitialMask;
    // OK: Extend is whether Ctrl is held.
    void Select(bool Extend);

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TQueueSelectHost& host_;
    QComboBox* cbMask_ = nullptr;
    bool shown_ = false;
};

inline constexpr TDialogControl kCountdownControls[] = {
    {"lblText", TControlKind::Label, "Closing Tarnwell... Seconds left:", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};
inline constexpr int kCountdownSeconds = 20;

class TdlgCountdown : public QDialog {
    Q_OBJECT
public:
    explicit TdlgCountdown(QWidget* Parent = nullptr);
    // One second has passed.
    void Tick();
    int SecondsLeft() const { return seconds_; }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void ShowSeconds();
    QLabel* label_ = nullptr;
    QTimer* timer_ = nullptr;
    int seconds_ = kCountdownSeconds;
};

}  // namespace tw
