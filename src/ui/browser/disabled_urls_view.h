// The disabled-URL panel below the site map ("pnlDisabledURLs"): the memo "memDisabledURLs" over
// the program's TDisabledUrlMemo, one disabled URL a line, for the project whose map is shown.
// Typing changes only the memo; the project's list changes when the Map page is left or the
// settings are saved. Links dropped from other programs become lines (cleaned as typed text);
// rows dragged from the site map are disabled at once through the Disable command. Main thread.
#pragma once

#include <QWidget>
#include <functional>

class QMimeData;
class QPlainTextEdit;

namespace tw {

class TDisabledUrlMemo;

class TDisabledUrlsPanel : public QWidget {
    Q_OBJECT
public:
    TDisabledUrlsPanel(TDisabledUrlMemo& Memo, QWidget* Parent = nullptr);

    // Shows the memo's lines again (after it was given another project or a new list); the
    // panel is enabled only while a project is shown.
    void Reload();

    // The view whose rows are disabled when dragged here, whether it holds rows that may be
    // (rows below its top are selected), and the Disable command that takes them.
    const QObject* MapView = nullptr;
    std::function<bool()> MapHasRows;
    std::function<void()> DisableMapRows;

    // Whether a drag of Data from Source is taken, and its drop.
    bool AcceptsDrag(const QMimeData& Data, const QObject* Source) const;
    void Dropped(const QMimeData& Data, const QObject* Source);

    QPlainTextEdit& Editor() const { return *edit_; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TDisabledUrlMemo& memo_;
    QPlainTextEdit* edit_ = nullptr;
    bool filling_ = false;
};

}  // namespace tw
