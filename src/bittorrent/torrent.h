// The torrent model: a torrent (TPeers) with its files (TFileInfo) and its peers (TPeer), the
// process-wide torrent list keyed by info hash, and the locks that guard them.
//
// Locks, always taken in this order: the BitTorrent lock (the torrent list, every torrent's
// peer list, InProgress, BitField, PartList, Discarded, pending writes and the counters that peer
// threads write), then the take-over lock (a peer's Busy and TakenOver flags and the take-over
// itself); the listener's connection list and each peer's speed lists have locks of their own.
// No lock is held across disk I/O: blocks are read and written with pread/pwrite on descriptors
// that stay open while any thread uses them (TPieceFiles).
//
// Threads: tracker announces and the periodic check run on the main thread (the Internet client
// lives there); peer threads and the listener's connection threads touch a torrent only under
// the BitTorrent lock, and reach windows only by posted messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "bittorrent/bencode.h"
#include "foundation/an_stream.h"
#include "net/done_code.h"
#include "net/torrent_hook.h"
#include "platform/digest.h"
#include "platform/message.h"
#include "platform/thread.h"

namespace tw {
class THTTPClient;
}

namespace tw::bt {

class TPeers;
class TTPeer;

CriticalSection& BitTorrentLock();
CriticalSection& TakeOverLock();

// Named bounds.
inline constexpr std::int64_t kMaxTorrentFileSize = 64ll << 20;  // a ".torrent" file
inline constexpr std::size_t kMaxTrackerReply = 1u << 20;          // a tracker's reply
inline constexpr std::int64_t kMaxPendingBytes = 64ll << 20;       // unwritten blocks per torrent
inline constexpr std::size_t kMaxPeersListed = 2000;               // peers a torrent keeps
inline constexpr std::size_t kMaxDiscardedLines = 10000;           // hash failures remembered
inline constexpr int kBlockSize = 16384;                           // one request
inline constexpr int kMaxRequestLength = 32768;                    // a peer may ask for
inline constexpr std::int64_t kMaxPieceSize = 64ll << 20;          // a piece
inline constexpr int kMaxFiles = 200000;                           // files of one torrent

// One file of a torrent.
class TFileInfo : public TClass {
public:
    std::string Filename;  // relative to the torrent's Directory, parts joined with "\"
    std::int64_t Length = 0;
    bool Enabled = true;      // wanted
    std::int64_t Offset = 0;  // its first byte's place in the torrent's byte sequence
    bool Written = false;     // opened for writing at least once
    std::int32_t SPiece = 0, EPiece = 0;  // first and last piece it touches
    std::int64_t Loaded = 0;              // bytes of verified pieces inside it
    // Blocks that could not be written: position in the file -> bytes.
    std::map<std::int64_t, std::string> PendingWrites;

    void LoadFrom(TAnStream& Stream) override;
    void SaveTo(TAnStream& Stream) override;
};

// A file part of a block: which file, where in it, how many bytes, where in the block.
struct FilePart {
    std::size_t File;
    std::int64_t FilePos;
    std::int64_t Count;
    std::int64_t BlockPos;
};

// A peer of a running torrent. Owned by the torrent's peer list and by its thread (shared).
class TPeer {
public:
    std::string Host;
    int Port = 0;
    bool Active = false;             // its thread has been started
    TPeers* Torrent = nullptr;       // none once the torrent detached it (BitTorrent lock)
    std::string PeerID, InfoHash;    // the torrent's own (sent in the handshake)
    std::int32_t Piece = -1;         // the piece being fetched from it
    std::int64_t PieceOffset = 0;    // bytes of that piece received in order
    std::int64_t PieceLength = 0;    // its length
    std::vector<std::uint8_t> BitField;  // the pieces the remote side has
    std::string Discarded;               // ":n:" for every piece of it that failed its check
    std::atomic<int> Socket{-1};
    std::string Status = "Pause";  // BitTorrent lock
    double LastActivity = 0;       // monotonic seconds (BitTorrent lock)
    enum class End : int { None = 0, Timeout = 1, Reconnect = 2, Aborted = 3 };
    std::atomic<int> EndReason{0};
    std::string RemoteId;          // the remote peer id from its handshake (BitTorrent lock)
    bool Busy = false;       // a request is outstanding (take-over lock)
    bool TakenOver = false;  // another peer took its piece over (take-over lock)
    std::unique_ptr<Digester> Hash;  // running SHA-1 of the current piece
    TTPeer* Thread = nullptr;        // BitTorrent lock
    bool Stopping = false;           // its thread was asked to end (BitTorrent lock)

    // Received payload per whole second, the last 60 seconds.
    std::mutex SpeedLock;
    std::vector<std::pair<std::int64_t, std::int64_t>> Speed60;  // second, bytes
    std::int64_t FirstSecond = -1;
    void CountReceived(std::int64_t Bytes);
    // Bytes per second received over the last minute.
    std::int64_t Speed();

    bool HasPiece(std::int32_t N) const;
    // Starts its thread (BitTorrent lock held); asks it to end.
    void StartThread(std::shared_ptr<TPeer> Self);
    void StopThread();
};

using PeerPtr = std::shared_ptr<TPeer>;

// The open descriptors of a torrent's files, shared by the threads that read and write blocks.
class TPieceFiles {
public:
    // The descriptor of a file beneath Root (opened or created on first use); null when it
    // cannot be opened. Create false: an existing file only.
    std::shared_ptr<int> Get(const std::string& Root, std::size_t Index, const std::string& Name,
                             bool Create);
    void CloseAll();

private:
    std::mutex Lock_;
    std::map<std::size_t, std::shared_ptr<int>> Open_;
};

// A torrent's state as a window shows it: a copy taken under the BitTorrent lock.
struct TorrentSnapshot {
    struct File {
        std::string Filename;
        std::int64_t Length, Offset, Loaded;
        bool Enabled;
        std::int32_t SPiece, EPiece;
    };
    struct Peer {
        std::string Host;
        int Port;
        bool Active;
        std::string Status;
        std::int32_t Piece;
        std::int64_t Speed;
        std::vector<std::uint8_t> BitField;
        std::string Client;  // the remote client's name from its peer id
    };
    std::string InfoHash, Tracker, Directory, ProjectName, FailureReason;
    std::int32_t PieceSize = 0, PieceCount = 0, PieceLeft = 0, DMaxPeers = 0;
    std::int64_t TotalSize = 0, TotalRead = 0, TotalUpl = 0, SelectedSize = 0;
    std::vector<std::uint8_t> BitField;
    std::vector<File> Files;
    std::vector<Peer> Peers;
    std::int32_t DiscardedCount = 0;
    std::int64_t PendingWriteCount = 0, PendingWriteBytes = 0;
    bool Running = false;
};

class TPeers : public TClass, public TorrentTransfer, public std::enable_shared_from_this<TPeers> {
public:
    TPeers();
    ~TPeers() override;
    TPeers(const TPeers&) = delete;
    TPeers& operator=(const TPeers&) = delete;

    // ---- Metainfo ----
    // Fills the torrent from metainfo bytes. False, with Error set, when the metainfo is
    // refused (no usable info dictionary, pieces, piece length or files, or an unsafe name).
    bool LoadTorrentData(std::string_view Data, std::string* Error = nullptr);
    bool LoadTorrentFile(const std::string& FileName, std::string* Error = nullptr);
    // Recounts the wanted pieces (after metainfo or state is read, and when Enabled changes).
    void UpdateSelection();
    bool HasPiece(std::int32_t N) const;
    bool IsPieceWanted(std::int32_t N) const;
    std::int64_t PieceLengthOf(std::int32_t N) const;

    // ---- Piece storage (the callers hold no lock: each takes the BitTorrent lock itself
    // around the shared state and none across the disk) ----
    // Stores received bytes of a piece; false when a file part could not be written (it then
    // waits in the file's PendingWrites).
    bool WriteBlock(TPeer* Peer, const char* Data, std::int64_t Count, std::int64_t Begin,
                    std::int32_t Piece);
    // Reads bytes of a piece; true when all were read. Never creates a file or a folder.
    bool ReadBlock(char* Buffer, std::int32_t Piece, std::int64_t Count, std::int64_t Begin,
                   bool CountAsUpload);
    // The peer has received its whole current piece; HashHex its SHA-1. BitTorrent lock held.
    void PieceDone(TPeer& Peer, const std::string& HashHex);
    // Re-hashes every piece from disk and rebuilds the held pieces.
    void CheckIntegrity();
    // Retries the blocks that could not be written. BitTorrent lock held.
    void FlushPendingWrites();

    // ---- Tracker ----
    std::string GetAnnounceUrl(const std::string& Event);
    void Announce(const std::string& Event);
    // True while a "stopped" announce is on its way to the tracker or waits for its answer.
    bool StopAnnouncePending() const;
    // Handles a complete tracker reply (State: the client's end code).
    void HandleTrackerReply(const std::string& Reply, TDoneCode State);

    // ---- Swarm ----
    // Index -2: a peer from a tracker (skipped when listed); 0 <= Index < count replaces that
    // entry and starts it; else it is appended and waits. False when it was not added.
    bool AddPeer(const std::string& Host, int Port, int Index, const std::string& Discarded);
    void StartPeers();
    std::int32_t PickPiece(TPeer& Peer, bool CheckOnly, std::int64_t& ResumeOffset);
    bool TryTakeOver(TPeer& Peer, bool FromWindow);
    // A peer thread ended. BitTorrent lock held. True when the peer left the list.
    bool RemovePeer(TPeer& Peer);
    int PeerIndex(const TPeer& Peer) const;
    void Stop(bool AnnounceStop);
    // Posts a message to the window that runs the torrent (and frees a text that is dropped).
    void PostToClient(MsgId Msg, WParam W, const std::string* Text = nullptr, LParam L = 0);
    // Counts stored bytes for the client's progress (one message in flight at a time).
    void NoteReceived(std::int64_t Count);

    // ---- TorrentTransfer ----
    bool BeginTransfer(WindowHandle Window, const std::string& Folder,
                       std::string& Error) override;
    void StopTransfer(bool AnnounceStop) override;
    void SetClientPaused(bool Paused) override;
    void CheckTimeouts() override;
    TorrentProgress Progress() override;
    std::string FailureText() override;

    TorrentSnapshot Snapshot();

    void LoadFrom(TAnStream& Stream) override;
    void SaveTo(TAnStream& Stream) override;

    // ---- Fields (BitTorrent lock where peer threads touch them) ----
    std::vector<PeerPtr> Peers;
    std::unordered_set<std::string> PeerKeys;  // "host:port" of every listed peer
    std::vector<std::uint8_t> BitField;
    std::map<std::int32_t, TPeer*> InProgress;
    std::int32_t PieceSize = 1048576, PieceCount = 0, PieceLeft = 0;
    std::int64_t TotalRead = 0, TotalSize = 0, TotalUpl = 0;
    std::int64_t SelectedSize = 0;
    std::int32_t SelectedPieces = 0, SelectedDone = 0;
    std::int64_t UploadedSinceStart = 0, DownloadedSinceStart = 0;
    std::string PeerID, InfoHash;
    WindowHandle ClientWindow = kNoWindow;
    std::vector<std::string> PieceHashes;  // 20 raw bytes each
    std::vector<std::unique_ptr<TFileInfo>> Files;
    std::string Tracker;
    std::vector<std::string> Trackers;
    std::string Directory;  // internal spelling, ends with "\"
    int DMaxPeers = 10;
    std::map<std::int32_t, std::int64_t> PartList;
    std::string CurrentEvent;
    double LastAnnounce = 0;  // monotonic seconds
    std::string FailureReason;
    std::string TorrentFile;
    std::vector<std::string> Discarded;
    bool Paused[2] = {false, false};
    int TopItem = 0;
    std::string BannedPeers;
    std::string ProjectName;
    // The folder name of a torrent of several files (its "name"; not kept in the list file).
    std::string Name;
    std::int64_t PendingBytes = 0;  // bytes waiting in the files' PendingWrites
    bool DiskFailed = false;

    TPieceFiles PieceFiles;

private:
    void OnTrackerData(const char* Data, std::int64_t Count, bool& Stop);
    void OnTrackerDone(TDoneCode State);
    std::vector<FilePart> PartsOf(std::int32_t Piece, std::int64_t Begin, std::int64_t Count) const;
    void RecountLoaded();
    void AddLoaded(std::int32_t N);
    void FailDownload(const std::string& Why);

    std::unique_ptr<THTTPClient> AnnounceClient_;
    std::shared_ptr<int> AnnounceLife_;  // the callbacks of the latest announce act while it lives
    std::string Reply_;
    bool ReplyTooLong_ = false;
    std::atomic<std::int64_t> ReceivedUnposted_{0};
    std::atomic<bool> ReceivedPosted_{false};
    bool FinishPosted_ = false;
    std::size_t TrackerTries_ = 0;  // other trackers asked since the start
};

using TorrentPtr = std::shared_ptr<TPeers>;

// ---- The process-wide client ----

struct TClientSettings {
    int DefMaxPeers = 10;
    int BTSrvPort = 0;  // 0: 10000 plus a random number below 55000
    bool BTNoSeed = false;
};
TClientSettings ClientSettings();
void SetClientSettings(const TClientSettings& Settings);
// The port the listener bound (or the preferred one before it runs).
int ListenPort();
void SetListenPort(int Port);

// The torrent list file name ("BTPeers.dat" in the data folder); empty: the list is not kept.
void SetTorrentListFile(const std::string& FileName);
std::string TorrentListFile();
// Reads a torrent list file: without Merge only once per process; with Merge a torrent already
// known is kept and the imported one dropped. Answers how many torrents were added.
int LoadTorrentList(const std::string& FileName, bool Merge);
// Rewrites the list file atomically; false when it could not be written.
bool SaveTorrentList(const std::string& FileName);
// The torrent of a ".torrent" file: the known one for its info hash (its tracker refreshed
// unless Resume), or a new one added to the list; null when the file is refused.
TorrentPtr OpenTorrent(const std::string& TorrentFileName, bool Resume, std::string* Error = nullptr);
TorrentPtr FindTorrent(const std::string& InfoHash);
std::vector<TorrentPtr> AllTorrents();
// Takes a torrent out of the list (the user deleted it); null when it was not listed. The
// caller stops it and lets it go.
TorrentPtr RemoveTorrent(const std::string& InfoHash);
// Stops every torrent and empties the list (at exit, and between tests).
void FreeTorrentList();

std::string MakePeerId();
std::string ClientNameFromPeerId(const std::string& Id);
std::string HexToBytes(std::string_view Hex);

// Monotonic seconds.
double NowSeconds();

}  // namespace tw::bt
