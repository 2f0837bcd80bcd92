// The hand-off between the Internet client and the BitTorrent client for "bttp://" URLs.
//
// A client whose URL names a local ".torrent" file runs that torrent as its transfer: it asks
// the BitTorrent client (registered here with SetTorrentHooks, as this layer cannot link it) for
// the torrent, starts it with the client's own message target, and stays busy until the torrent
// reports that it is complete or failed. The torrent reports through messages posted to that
// target (the WM_BT_* numbers below); the client's timer 17 drives the torrent's periodic check.
// Without a registered BitTorrent client no torrent opens, and the client treats the URL as the
// local file it names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/message.h"

namespace tw {

// Messages a torrent posts to the target of the client that runs it.
// lParam: a heap std::string* (the receiver deletes it); wParam -11 the full path of a file the
// torrent began to write, -10 a progress line, -1 a tracker line, else the index of the peer.
inline constexpr MsgId WM_BT_PEER_REMOVED = WM_APP + 1;
inline constexpr MsgId WM_BT_STATUS = WM_APP + 2;
inline constexpr MsgId WM_BT_BITFIELD = WM_APP + 3;
// wParam: the state of the announce that ended (0 when it brought peers or the torrent has some).
inline constexpr MsgId WM_BT_ANNOUNCED = WM_APP + 4;
// wParam: payload bytes stored since the last such message.
inline constexpr MsgId WM_BT_RECEIVED = WM_APP + 5;
// wParam 0: complete. wParam -1: failed (the torrent's FailureText says why).
inline constexpr MsgId WM_BT_FINISHED = WM_APP + 7;
// The client's timer of the torrent's periodic check, and its interval.
inline constexpr std::uintptr_t kTorrentTimer = 17;
inline constexpr unsigned kTorrentTimerMs = 10000;

// Progress figures of a torrent for its client.
struct TorrentProgress {
    std::int64_t SelectedSize = 0;  // bytes of the wanted files
    std::int64_t Remaining = 0;     // bytes of the wanted pieces not yet verified
    std::int64_t Done = 0;          // bytes of the wanted pieces verified
    int Peers = 0;                  // peers known
};

// A torrent as the transfer of an Internet client (implemented by the BitTorrent client).
class TorrentTransfer {
public:
    virtual ~TorrentTransfer() = default;
    // Starts the torrent for the client whose target is Window: Folder is where its files go
    // unless it has a folder already; the first announce ("started") goes out. False, with
    // Error set, when it cannot start.
    virtual bool BeginTransfer(WindowHandle Window, const std::string& Folder,
                               std::string& Error) = 0;
    // Stops it; with Announce an "&event=stopped" announce is sent. The client's target gets no
    // more messages from it.
    virtual void StopTransfer(bool Announce) = 0;
    virtual void SetClientPaused(bool Paused) = 0;
    // The periodic check (timer 17).
    virtual void CheckTimeouts() = 0;
    virtual TorrentProgress Progress() = 0;
    // Why the torrent failed (a tracker's "failure reason" or a disk that keeps failing).
    virtual std::string FailureText() = 0;
};

struct TorrentHooks {
    // The torrent of a local ".torrent" file (internal path spelling), or null when the file
    // cannot be read as a torrent. Resume: the client starts again for the same URL.
    std::function<TorrentTransfer*(const std::string& Path, bool Resume)> Open;
};

// Registers the BitTorrent client (an empty Open unregisters it).
void SetTorrentHooks(TorrentHooks Hooks);

// The torrent of the path of a "bttp://" URL (a client's Path()) that names a local ".torrent"
// file, or null (no BitTorrent client, no such file, or not a torrent).
TorrentTransfer* OpenTorrent(const std::string& Path, bool Resume);

// Stops a torrent; with Announce an "&event=stopped" announce is sent first.
void StopTorrent(TorrentTransfer* Torrent, bool Announce);

// Pauses or resumes a torrent with its client.
void SetTorrentPaused(TorrentTransfer* Torrent, bool Paused);

}  // namespace tw
