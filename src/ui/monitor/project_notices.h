// What the main window does with a project's change notices (TDClass::OnChange, delivered on
// the main thread by the engine): the statistics texts of the selected node (kind 1 and the
// end of a run), the unread mark and the node pictures at the end of a run (kind 2), received
// bytes for the speed shown (kind 4) and the node pictures (kind 5). The completion actions of
// an ended run are the completion chain's (it hears of ends through the shell's dispatch hooks).
//
// The figures and texts are plain functions (no widgets); TProjectNotices installs itself on
// every project of the tree, keeps the texts and shows them in four status-bar panels once a
// second when they changed. Main thread only.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAbstractItemModel;
class QLabel;
class QModelIndex;
class QStatusBar;
class QTimer;
class QToolButton;

namespace tw {

class TDClass;
enum class TChangeNotice : std::int32_t;
class TQBClass;

// The four figures of a node: files downloaded and found existing, queued, bytes.
struct TStatisticsFigures {
    std::int64_t Downloaded = 0, Existing = 0, Queued = 0, Size = 0;
    bool operator==(const TStatisticsFigures&) const = default;
};

// A running project: downloaded = loaded files minus those found existing, existing = found
// existing, queued = its queue's count + pages waiting for the browser, size = bytes of the
// run. A project that is not running: its last run's S200, S304 and SSiz (queued 0).
TStatisticsFigures ProjectFigures(const TDClass& Project);
// The figures of a project, or the sums over a folder's projects (nested folders included);
// zeros for nothing.
TStatisticsFigures NodeFigures(const TQBClass* Node);

// "Downloaded: 1,234 file(s)", "Found existing: ...", "Queue: ...", "Size: 12 Kb" (the size in
// KB, MB or GB by SizeDisplay 0, 1, 2; anything else is KB), from the numbered UI strings.
std::array<std::string, 4> StatisticsTexts(const TStatisticsFigures& Figures, int SizeDisplay);

class TProjectNotices : public QObject {
    Q_OBJECT
public:
    // The window's means; each may be left empty.
    struct THooks {
        std::function<TQBClass*()> Selected;             // the selected tree node
        std::function<bool()> Closing;                   // the window is going away
        std::function<void(std::int64_t)> ReceivedBytes; // for the speed shown
        std::function<void(TDClass&)> RefreshPictures;   // a project's node pictures
        std::function<int()> SizeDisplay;                // "LSizeDisplay"
        std::function<void(int)> SetSizeDisplay;
        std::function<void(TDClass&)> SettingsChanged;   // a project's settings were changed
        std::function<void(TDClass&)> Installed;         // a project of the tree got its handler
    };
    TProjectNotices(THooks Hooks, QObject* Parent = nullptr);
    ~TProjectNotices() override;

    // Installs the change handler on every project of Tree now and on every project that
    // appears in it later.
    void Follow(const QAbstractItemModel& Tree);
    // Installs the change handler on a project, or on every project below a folder.
    void Install(TQBClass* Node);
    // The four panels ("stDownloaded", "stExisting", "stQueue", and the size button "stSize",
    // whose click cycles the size unit KB, MB, GB).
    void AddStatusPanels(QStatusBar& Bar);

    // A change notice (the installed handler calls this).
    void HandleProjectNotify(TDClass& Project, TChangeNotice Kind, std::int32_t Value);
    // The selection changed: the texts follow at the next tick.
    void SelectionChanged() { dirty_ = true; }
    // The one-second work: recomputes the texts when a notice or the selection asked for it and
    // shows them when they changed.
    void Tick();
    const std::array<std::string, 4>& Texts() const { return texts_; }
    // Cycles the size unit 0, 1, 2, 0 and shows the texts again.
    void CycleSizeDisplay();

private:
    THooks hooks_;
    // Shared with every installed handler: cleared when this object goes, so a project that
    // outlives the window calls nothing.
    std::shared_ptr<TProjectNotices*> self_;
    std::array<std::string, 4> texts_;
    bool dirty_ = true;
    std::array<QLabel*, 3> labels_{};
    QToolButton* size_ = nullptr;
    QTimer* tick_ = nullptr;
};

}  // namespace tw
