// The window of deleted projects: the rows of the deleted-projects store (caption, first URL,
// when it was deleted), newest last. Restore (Enter) puts the selected project back into the
// tree through the paste path; Remove (Delete) drops its row; Close (Esc).
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <span>

class QLabel;
class QStandardItemModel;
class QTableView;

namespace tw {

class TDeletedProjects;
class TProgramShell;
class TProjectTreeModel;

// Opens the window over the store in the data folder, modal over Parent; a store that can't be
// opened is reported through the shell.
void ShowDeletedProjects(QWidget* Parent, TProgramShell& Shell);

// The window's controls: object name, caption and key, the one list the window and its tests
// use.
struct TDeletedControl {
    const char* Name;
    const char* Caption;
    const char* Key;  // a QKeySequence text, empty for none
};
std::span<const TDeletedControl> DeletedProjectsControls();

class TDeletedProjectsWindow : public QDialog {
public:
    TDeletedProjectsWindow(TDeletedProjects& Store, TProjectTreeModel& Tree, QWidget* Parent = nullptr);

    // Reads the rows again.
    void Reload();
    // Restores or removes the selected row; a failure is shown under the list.
    void RestoreSelected();
    void RemoveSelected();
    // The text shown under the list (the last failure, or empty).
    QString Problem() const;

private:
    std::int64_t SelectedId() const;

    TDeletedProjects& store_;
    TProjectTreeModel& tree_;
    QStandardItemModel* rows_;
    QTableView* view_;
    QLabel* problem_;
};

}  // namespace tw
