// TSequencerPanel: the "SEQUENCER" page over the shell's TSequencer (ui/shell/sequencer.h): the
// list of projects to run one after another (a model, no widget per row), its toolbar (start and
// stop, loop, remove downloaded projects, start at..., move up and down) and its menu (select the
// project, make it the next to run, remove, remove all, load and save a ".szq" file).
//
// The panel keeps no state of its own beyond the selection: every change goes to the sequencer,
// whose OnChange refreshes the list. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QWidget>
#include <functional>
#include <vector>

class QAction;
class QListView;
class QMenu;
class QToolBar;

namespace tw {

class TQBClass;
class TProjectTreeModel;
class TSequencer;

class TSequencerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TSequencerListModel(TSequencer& Sequencer, QObject* Parent = nullptr)
        : QAbstractListModel(Parent), seq_(Sequencer) {}
    int rowCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    // The sequencer's list changed.
    void Refresh();

private:
    TSequencer& seq_;
};

class TSequencerPanel : public QWidget {
    Q_OBJECT
public:
    TSequencerPanel(TSequencer& Sequencer, QWidget* Parent = nullptr);
    ~TSequencerPanel() override;

    // Whether a project is downloading, and stopping it (the question before a skip or a stop).
    std::function<bool(std::int32_t IID)> IsDownloading;
    std::function<void(std::int32_t IID)> StopProject;
    // Yes/No for the question (UI string 84); a message box unless replaced.
    std::function<bool(const QString& Question)> Ask;
    // Selects the project's node in the tree.
    std::function<void(std::int32_t IID)> OnSelectProject;
    // "Start Sequencer at...": the sequencer's schedule.
    std::function<void()> OnStartAt;
    // File names for "Load Sequence..." and "Save Sequence..." (empty: cancelled); file dialogs
    // unless replaced.
    std::function<QString(bool Save)> AskFileName;
    // Errors of loading and saving.
    std::function<void(const QString&)> OnError;

    // The list follows the sequencer; the start button shows whether it runs.
    void Refresh();
    // Appends the projects of Nodes (a folder: its projects, recursively), in tree order.
    void AddNodes(const std::vector<TQBClass*>& Nodes, const TProjectTreeModel& Tree);

    // ---- Commands ----
    void SetRunning(bool Run);
    void SetLoop(bool Loop);
    void SetAutoRemove(bool On);
    void SkipToSelected();
    void RemoveSelected();
    void RemoveAll();
    void MoveSelected(int Delta);  // -1 up, +1 down
    void LoadSequence();
    void SaveSequence();
    // Moves the entry From to the place To (a drag inside the list).
    void MoveEntry(int From, int To);

    // A command of the window's on the page's toolbar and menu.
    void AddCommand(QAction* Command);

    int SelectedRow() const;
    void SelectRow(int Row);
    QListView* List() const { return list_; }
    TSequencerListModel& Model() const { return *model_; }
    QAction* Action(const char* Name) const;

private:
    void UpdateActions();
    // When Former is downloading, asks whether to stop it and stops it on Yes.
    void OfferStop(std::int32_t Former);

    TSequencer& seq_;
    TSequencerListModel* model_ = nullptr;
    QListView* list_ = nullptr;
    QMenu* menu_ = nullptr;
    QToolBar* bar_ = nullptr;
    std::vector<QAction*> actions_;
};

}  // namespace tw
