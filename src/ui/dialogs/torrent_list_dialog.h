// TdlgBTAll: every torrent the BitTorrent client knows ("BitTorrent downloads"): the list with
// project, first file, counts, sizes and folder; Check Integrity, Import Peers (another torrent
// list file merged in) and Delete; a double click (or Enter) opens a torrent's details.
//
// Reading files (an imported list, a torrent's pieces) runs on a worker; the list is refilled
// when it ends. A torrent that a project's download runs is not deleted (its download holds
// it): the user is told to stop the project first.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "bittorrent/torrent.h"

class QLabel;
class QMenu;
class QPushButton;
class QThread;
class QTreeView;

namespace tw {

class TTorrentListModel;

class TdlgBTAll : public QDialog {
    Q_OBJECT
public:
    explicit TdlgBTAll(QWidget* Parent = nullptr);

    // Fills the list from the client's torrent list (read first when it was not yet).
    void Fill();
    // Merges the torrent list file FileName in (on a worker); the list is refilled after.
    void Import(const std::string& FileName);
    void CheckIntegrity();
    // Deletes the selected torrents after the question; answers how many went.
    int DeleteSelected();
    void OpenSelected();
    // True while a worker reads files.
    bool Busy() const { return worker_ != nullptr; }

    TTorrentListModel& Model() { return *model_; }
    QTreeView& View() { return *lvBT_; }
    QMenu& PopupMenu() { return *pmPeers_; }

    // What the window asks of its opener (the tests replace them).
    std::function<bool()> ConfirmDelete;
    std::function<std::string()> ChooseListFile;
    std::function<void(const QString& Text)> ShowMessage;
    std::function<void(const bt::TorrentPtr& Torrent)> OpenDetails;

signals:
    // A worker ended (import or integrity check).
    void WorkDone();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void UpdateEnabling();
    std::vector<int> SelectedRows() const;
    void RunOnWorker(std::function<void()> Work, std::function<void()> After);

    TTorrentListModel* model_;
    QTreeView* lvBT_;
    QMenu* pmPeers_;
    QPushButton* btnCheck_;
    QPushButton* btnImport_;
    QThread* worker_ = nullptr;
};

}  // namespace tw
