// The hand-off between the Internet client and the BitTorrent client for "bttp://" URLs.
//
// A client whose URL names a local ".torrent" file becomes the tracker client of that torrent.
// Until the BitTorrent client exists no torrent opens, and the client treats the URL as the
// local file it names.
#pragma once

#include <string>

namespace tw {

// A torrent of the BitTorrent client.
class TPeers;

// The torrent of a "bttp://" URL whose path names a local ".torrent" file, or null when the
// file cannot be read as a torrent (always null in this build).
TPeers* OpenTorrent(const std::string& Url, bool Resume);

// Stops a torrent; with Announce an "&event=stopped" announce is sent first.
void StopTorrent(TPeers* Torrent, bool Announce);

// Pauses or resumes a torrent with its client.
void SetTorrentPaused(TPeers* Torrent, bool Paused);

}  // namespace tw
