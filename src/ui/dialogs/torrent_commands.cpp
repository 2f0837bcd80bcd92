#include "ui/dialogs/torrent_commands.h"

#include <QEventLoop>
#include <QThread>

#include "bittorrent/torrent.h"
#include "foundation/file_util.h"
#include "store/project.h"
#include "ui/dialogs/torrent_dialog.h"
#include "ui/dialogs/torrent_list_dialog.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

void RunTorrentDetails(TProgramShell& Shell, TdlgTorrent& Dialog, const TRunDialog& Run) {
    Dialog.SetLayout(ParseTorrentLayout(Shell.Settings().Text(TSetting::BTValues)));
    if (Run) Run(Dialog);
    else Dialog.exec();
    Shell.Settings().SetText(TSetting::BTValues, TorrentLayoutText(Dialog.Layout()));
}

void ShowTorrentList(TProgramShell& Shell, QWidget* Parent, const TRunDialog& Run) {
    TdlgBTAll List(Parent);
    List.OpenDetails = [&Shell, &List, &Run](const bt::TorrentPtr& T) {
        TdlgTorrent D(T, true, &List);
        RunTorrentDetails(Shell, D, Run);
    };
    if (Run) Run(List);
    else List.exec();
}

bool ShowProjectTorrent(TProgramShell& Shell, QWidget* Parent, TDClass& Project, const TRunDialog& Run) {
    if (Project.TorrentProject.empty()) return false;
    bt::LoadTorrentList(bt::TorrentListFile(), false);
    bt::TorrentPtr T = bt::FindTorrent(Project.TorrentProject);
    if (!T) return false;
    TdlgTorrent D(T, true, Parent);
    RunTorrentDetails(Shell, D, Run);
    return true;
}

TDClass* OpenTorrentFile(TProgramShell& Shell, QWidget* Parent, const std::string& File, const TRunDialog& Run) {
    // The list is read here (its first reading may start the listener, a main-thread task);
    // the ".torrent" file, up to its bound, on a worker while the window keeps answering.
    bt::LoadTorrentList(bt::TorrentListFile(), false);
    const std::string Name = FromSystemPath(File);
    bt::TorrentPtr T;
    std::string Error;
    QEventLoop Wait;
    QThread* Reader = QThread::create([&] { T = bt::OpenTorrent(Name, false, &Error); });
    QObject::connect(Reader, &QThread::finished, &Wait, &QEventLoop::quit);
    Reader->start();
    Wait.exec(QEventLoop::ExcludeUserInputEvents);
    Reader->wait();
    delete Reader;
    if (!T) {
        Shell.Report("Not a torrent file: " + File + (Error.empty() ? "" : " (" + Error + ")"));
        return nullptr;
    }

    TProjectFromUrl Request;
    Request.Text = File;
    Request.Caption = File;
    const std::vector<TDClass*> Made = CreateProjectsFromUrl(Shell.Tree(), Shell.SelectedObject(), Request, "Default");
    if (Made.empty() || !Made.front()) return nullptr;
    TDClass& P = *Made.front();
    // The project's address names the file as a torrent: a path without a scheme would be
    // completed to an http address, which fetches nothing.
    P.SetUrl("bttp://" + File);

    std::string Known;
    {
        CriticalSectionGuard G(bt::BitTorrentLock());
        Known = T->Directory;
    }
    // A torrent that knows its folder keeps it; another gets one beneath the project's.
    TdlgTorrent D(T, false, Parent);
    if (!Known.empty()) D.LockFolder();
    D.SetFolder(QString::fromStdString(ToSystemPath(Known.empty() ? ProposedTorrentFolder(P.GetDownloadDir(), Name) : Known)));
    RunTorrentDetails(Shell, D, Run);

    std::string Folder = Known;
    if (Folder.empty()) {
        Folder = FromSystemPath(D.Folder().toStdString());
        if (!Folder.empty() && Folder.back() != '\\') Folder += '\\';
    }
    std::string Hash;
    {
        CriticalSectionGuard G(bt::BitTorrentLock());
        if (T->Directory.empty()) T->Directory = Folder;
        T->ProjectName = P.Caption;
        Hash = T->InfoHash;
    }
    if (!Folder.empty()) P.Dir = Folder;
    P.TorrentProject = Hash;
    Shell.Tree().Renamed(&P);
    if (D.StartRequested()) Shell.Commands().StartNodes({&P}, 0);
    return &P;
}

}  // namespace tw
