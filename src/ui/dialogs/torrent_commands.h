// The main window's torrent commands: the list of torrents ("BitTorrents"), a BitTorrent
// project's details (its Properties command) and a new project from a ".torrent" file
// ("Torrent File..."). Each applies the window layout kept in "BT.Values" and stores it again.
#pragma once

#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace tw {

class TDClass;
class TProgramShell;
class TdlgTorrent;

// Shows a dialog until it closes (the main window: exec; tests replace it).
using TRunDialog = std::function<void(QDialog& Dialog)>;

// Shows the torrent details window with the kept layout, then keeps its layout.
void RunTorrentDetails(TProgramShell& Shell, TdlgTorrent& Dialog, const TRunDialog& Run);
// The list window of every torrent.
void ShowTorrentList(TProgramShell& Shell, QWidget* Parent, const TRunDialog& Run);
// The details of a BitTorrent project (its TorrentProject names a listed torrent): true when
// the project is one and the window was shown; false for any other project.
bool ShowProjectTorrent(TProgramShell& Shell, QWidget* Parent, TDClass& Project, const TRunDialog& Run);
// A new BitTorrent project for the ".torrent" file File (a system path): the file is read on
// a worker (a refused file is reported and nothing is made), a project is made for it, and the
// details window asks for the folder; Download there starts the project. Answers the project
// (null when nothing was made).
TDClass* OpenTorrentFile(TProgramShell& Shell, QWidget* Parent, const std::string& File, const TRunDialog& Run);

}  // namespace tw
