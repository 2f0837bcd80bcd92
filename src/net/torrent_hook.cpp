#include "net/torrent_hook.h"

namespace tw {

TPeers* OpenTorrent(const std::string&, bool) { return nullptr; }

void StopTorrent(TPeers*, bool) {}

void SetTorrentPaused(TPeers*, bool) {}

}  // namespace tw
