// Local stream sockets between programs of the same user: the second start of the program
// reaches the running one through them. Only bytes cross; what they mean is the caller's.
//
// The sockets lie in a folder only the user can enter (IpcPrivateFolder); a listener's socket
// is made with the mode given (owner-only for the program) and every connection carries the
// peer's user id from the kernel (SO_PEERCRED), which the listener's owner checks before it
// reads a byte. A socket file left by a program that has gone is taken over by the next
// listener.
//
// IpcListener and IpcChannel run on the calling thread's Qt event loop (main thread); the
// blocking client calls (IpcConnect, IpcSend, IpcReceive) need no event loop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace tw {

// The user's private folder for sockets: "$XDG_RUNTIME_DIR/<Name>", else "<temp>/<Name>-<uid>";
// made with mode 0700 when missing. Empty (Error set) when it cannot be made, is a link, or
// belongs to another user; a folder of the user with wider access is narrowed to 0700.
std::string IpcPrivateFolder(std::string_view Name, std::string& Error);

// ---- The blocking client ----------------------------------------------------------------------

enum class IpcConnectResult { Connected, NobodyListens, Failed };
// Connects to the socket at Path; Fd receives the connected socket (close it with IpcClose).
// NobodyListens: no socket file, or one that nobody answers (a program that has gone).
IpcConnectResult IpcConnect(const std::string& Path, int& Fd, std::string& Error);
// Sends all of Bytes; false when the peer has gone.
bool IpcSend(int Fd, std::string_view Bytes);
// Receives what arrives within WaitMs (at most MaxBytes); empty on a time-out or when the peer
// closed (Closed tells which).
std::string IpcReceive(int Fd, int WaitMs, bool& Closed, std::size_t MaxBytes = 65536);
void IpcClose(int Fd);

// ---- One connection on the event loop ----------------------------------------------------------

class IpcChannel {
public:
    // Takes over a connected socket (made non-blocking here).
    IpcChannel(int Fd, uid_t PeerUid);
    ~IpcChannel();
    IpcChannel(const IpcChannel&) = delete;
    IpcChannel& operator=(const IpcChannel&) = delete;

    uid_t PeerUid() const { return peerUid_; }
    // Bytes as they arrive; the peer closed (or the socket failed). Either may delete the
    // channel's owner only through a deferred step (the channel is inside its own call).
    std::function<void(std::string_view Bytes)> OnData;
    std::function<void()> OnClosed;
    // Stops or resumes reading (a handler that runs a nested event loop pauses its channel).
    void SetReading(bool Reading);
    // Sends all of Bytes (small answers; waits briefly when the socket is full). False when the
    // peer has gone.
    bool Send(std::string_view Bytes);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    void ReadReady();
    int fd_;
    uid_t peerUid_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// ---- The listener ------------------------------------------------------------------------------

class IpcListener {
public:
    IpcListener();
    ~IpcListener();
    IpcListener(const IpcListener&) = delete;
    IpcListener& operator=(const IpcListener&) = delete;

    // Every accepted connection, with the peer's user id; the callee owns the socket (usually
    // an IpcChannel takes it).
    std::function<void(int Fd, uid_t PeerUid)> OnConnection;

    // Listens at Path with the socket file's Mode; a socket left by a program that is gone is
    // taken over. False (Error set) when another program listens there or the socket cannot be
    // made.
    bool Listen(const std::string& Path, unsigned Mode, std::string& Error);
    // Stops listening and removes the socket file.
    void Close();
    bool Listening() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

private:
    void AcceptReady();
    int fd_ = -1;
    ino_t inode_ = 0;
    std::string path_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tw
