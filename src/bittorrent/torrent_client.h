// The BitTorrent client in the program: its settings and list file, its registration with the
// Internet client (so that "bttp://" URLs run torrents), the listener and the UPnP mapping of its
// port, and the orderly end.
#pragma once

#include <string>

namespace tw::bt {

// Reads the client's settings ("DefMaxPeers", "BTSrvPort", "BTNoSeed") from the program's
// settings store, names the torrent list file "BTPeers.dat" in DataFolder and registers the
// client with the Internet client. Call on the main thread at start-up.
void InstallTorrentClient(const std::string& DataFolder);
// Stops every torrent, gives the "stopped" announces under way a few seconds to be answered,
// saves the torrent list, removes the port mappings, stops the listener and unregisters the
// client. Call on the main thread at the end.
void ShutdownTorrentClient();
// The listener is running: the port mapping starts (main thread; the listener's start calls it).
void ListenerStarted();

}  // namespace tw::bt
