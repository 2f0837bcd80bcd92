// The message area of the main window's status bar: hints (a link under the mouse, a command's
// help, the status of a long operation) and the engine's low-disk-space warning. While the
// warning is set it holds the area in red and hints wait; it goes when the engine clears it
// (there is room again) or when the user clicks the status bar.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

class QStatusBar;

namespace tw {

class TStatusHints : public QObject {
public:
    // Default: the text the area goes back to when a hint ends.
    TStatusHints(QStatusBar& Bar, QString Default);

    // Shows a hint, or with none the default text; nothing while the warning is shown.
    // Timeout in milliseconds, 0 for a hint that stays.
    void ShowHint(const std::optional<QString>& Text, int TimeoutMs = 0);
    void SetDefault(QString Default);
    // The once-a-second look at the engine's warning: shown in red while set, taken away (the
    // colour back, the area emptied) once cleared.
    void Tick();
    bool WarningShown() const { return warningShown_; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void EndWarning();
    QStatusBar& bar_;
    QString default_;
    bool warningShown_ = false;
};

}  // namespace tw
