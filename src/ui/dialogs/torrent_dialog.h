// TdlgTorrent: the details of one torrent ("BitTorrent download details"): its files with check
// boxes (which files are wanted), the bar of the pieces held, its peers with their pieces, state
// and speed, and the commands for peers and files. It can run a listed torrent by itself
// (Download / Stop) and, for a torrent opened from a ".torrent" file, asks where its files go.
//
// The window reads the torrent through snapshots taken under the BitTorrent lock (each a short
// copy, never across disk I/O) on its timers and when the torrent posts to the window's message
// target; Check Integrity re-reads the files on a worker. Closing the window stops a torrent
// the window runs and detaches the window from it.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bittorrent/torrent.h"
#include "platform/message.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QStatusBar;
class QThread;
class QTimer;
class QTreeView;

namespace tw {

class TTorrentFilesModel;
class TTorrentPeersModel;
class TPieceBarView;

// The window's commands: the popup menus and their items, named and captioned as here (the
// window builds them from this table and the tests find them by these names).
enum class TTorrentCommand {
    Abort, Ban, Reconnect, HelpPeer, UpdateTracker, CheckIntegrity, Pause,
    OpenFolder, OpenFile, CheckAll, UncheckAll, CheckSelected, UncheckSelected, CheckIntegrityFiles,
};
struct TTorrentMenuItem {
    TTorrentCommand Command;
    const char* Name;
    const char* Caption;
    bool PeerMenu;  // pmPeer, else pmFiles
};
const std::vector<TTorrentMenuItem>& TorrentMenuItems();
// The choices of "Active Downloads" (peers fetched from at once).
inline constexpr std::array<int, 16> kActiveDownloadChoices = {1, 2, 3, 5, 7, 10, 15, 20, 30, 40, 50, 60, 70, 80, 90, 100};

// The window's layout kept between openings ("BT.Values"): 16 numbers, 0 keeps the default.
enum TTorrentLayoutValue {
    tlWidth, tlHeight, tlPeerCol0, tlPeerCol1, tlPeerCol3, tlFileCol0, tlFileCol1, tlFileCol2,
    tlFilesHeight, tlFileCol3, tlPeerCol2, tlFileCol4, tlPeerCol4, tlCount = 16
};
using TTorrentLayout = std::array<int, tlCount>;
// Comma-separated text; missing, negative, oversized or unreadable values read as 0.
TTorrentLayout ParseTorrentLayout(const std::string& Text);
std::string TorrentLayoutText(const TTorrentLayout& Layout);

// The folder proposed for a new torrent's files: DownloadDir (ends with "\") + "BitTorrent\" +
// the ".torrent" file's name without its last extension and surrounding blanks + "\".
std::string ProposedTorrentFolder(const std::string& DownloadDir, const std::string& TorrentFile);

class TdlgTorrent : public QDialog {
    Q_OBJECT
public:
    // Existing: a listed torrent (from the list window or a project's properties): its folder
    // is shown and locked. Otherwise a torrent just opened from a ".torrent" file: the folder
    // is asked for and Download accepts the window (the opener starts the project).
    TdlgTorrent(bt::TorrentPtr Torrent, bool Existing, QWidget* Parent = nullptr);
    ~TdlgTorrent() override;

    void SetFolder(const QString& Folder);
    // The folder is known already: shown, not changed.
    void LockFolder();
    QString Folder() const;
    void SetLayout(const TTorrentLayout& Layout);
    TTorrentLayout Layout() const;

    // Reads the torrent now (the timers and the torrent's messages call it).
    void Refresh();
    // Runs a listed torrent from the window; false with the reason on the status bar.
    bool Download();
    void StopRun();
    // The window runs the torrent (Download pressed, not stopped yet).
    bool RunsTorrent() const { return runs_; }
    // A new torrent: Download was pressed.
    bool StartRequested() const { return startRequested_; }
    void Run(TTorrentCommand Command);
    void SetActiveDownloads(int N);
    // Check Integrity runs on a worker; true while it does.
    bool Checking() const { return checking_ != nullptr; }

    TTorrentFilesModel& FilesModel() { return *files_; }
    TTorrentPeersModel& PeersModel() { return *peers_; }
    QTreeView& FilesView() { return *lvFiles_; }
    QTreeView& PeersView() { return *lvPeers_; }
    QMenu& PeerMenu() { return *pmPeer_; }
    QMenu& FilesMenu() { return *pmFiles_; }
    QString StatusText(int Panel) const;
    QString ProgressText() const;
    bool PeersShown() const;
    WindowHandle Target() const;

    // Opens a file or folder with the desktop (tests replace it).
    std::function<void(const std::string& SystemPath)> OpenPath;
    // Shows the discarded pieces (tests replace it).
    std::function<void(const QString& Text)> ShowDiscarded;

protected:
    void done(int Result) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    LResult OnTorrentMessage(MsgId Msg, WParam W, LParam L);
    void ApplyChecks();
    void UpdateMenus();
    std::vector<int> SelectedRows(QTreeView& View) const;
    std::vector<std::string> SelectedPeerKeys() const;
    void AbortPeers(const std::vector<std::string>& Keys, bool Reconnect);
    void ShowRunning(bool Running);
    void Browse();

    bt::TorrentPtr torrent_;
    bool existing_;
    bool runs_ = false;
    bool startRequested_ = false;
    bool detached_ = false;
    std::unique_ptr<MessageTarget> target_;
    TTorrentFilesModel* files_;
    TTorrentPeersModel* peers_;
    TPieceBarView* bar_;
    QTreeView* lvFiles_;
    QTreeView* lvPeers_;
    QSplitter* splitter_;
    QLabel* progress_;
    QLabel* done_;
    QStatusBar* status_;
    QLabel* panels_[3];
    QPushButton* btnStop_;
    QWidget* panel2_;
    QLabel* lblFolder_;
    QLineEdit* edtFolder_;
    QPushButton* btnBrowse_;
    QMenu* pmPeer_;
    QMenu* pmFiles_;
    QMenu* mpDMax_;
    QTimer* refresh_;
    QTimer* deferred_;
    QTimer* soon_;
    QThread* checking_ = nullptr;
    std::int32_t discardedShown_ = -1;
};

}  // namespace tw
