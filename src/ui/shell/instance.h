// One running program per user (and per settings folder): the first start listens on a local
// socket, a second start hands its arguments to it and ends.
//
// The socket lies in a folder of its own that only the user can enter ("$XDG_RUNTIME_DIR/
// tarnwell", else "<temp>/tarnwell-<uid>", platform/ipc.h); the socket itself is owner-only, and
// the server checks the peer's user id (SO_PEERCRED) before it reads a byte. Its name carries a
// hash of the settings folder, so runs with their own TARNWELL_HOME do not meet.
//
// The conversation, one connection per second start. Every message is a frame: a 4-byte
// length (most significant byte first) and that many bytes of UTF-8 JSON.
//   client  515                   the probe
//   server  1973                  shown (the Show command ran); 0 means "not the program"
//   client  ["arg1", "arg2", ...] the arguments in order; an argument that is not UTF-8
//                                 travels as {"bytes": "<Base64>"}
//   server  N                     after all N arguments were handled, in order
// Only data crosses the socket, never pointers. Limits: kMaxArgumentBytes per argument (the
// kernel's own limit for one argument), kMaxFrameBytes per frame; a connection that is silent
// for kIdleMs is closed.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class IpcListener;

// Values of the conversation.
inline constexpr std::int32_t kInstanceProbe = 515;
inline constexpr std::int32_t kInstanceProbeAnswer = 1973;
// Bounds.
inline constexpr std::size_t kMaxArgumentBytes = 131072;
inline constexpr std::size_t kMaxFrameBytes = 4u << 20;
inline constexpr int kInstanceIdleMs = 5000;

// ---- The frames -----------------------------------------------------------------------------

// A frame: the length prefix followed by Payload.
std::string EncodeInstanceFrame(std::string_view Payload);
// The arguments as the JSON array of the conversation.
std::string EncodeArgumentList(const std::vector<std::string>& Arguments);
// The arguments of a JSON array payload; nothing (and Error says why) for anything else: not
// JSON, not an array, an element that is neither a string nor a {"bytes": Base64} object, or
// an argument longer than kMaxArgumentBytes.
std::optional<std::vector<std::string>> DecodeArgumentList(std::string_view Payload,
                                                           std::string& Error);
// A JSON number payload (the probe and the answers); nothing when it is not one.
std::optional<std::int64_t> DecodeInstanceNumber(std::string_view Payload);

// Splits a byte stream into frames as it arrives (any split of the bytes gives the same
// frames).
class TInstanceFrameReader {
public:
    enum class State {
        Length,   // reading the 4 length bytes
        Payload,  // reading the payload of the announced length
        Failed,   // a length above kMaxFrameBytes: nothing more is read
    };
    // Takes more bytes; the frames completed by them are appended to Frames. False once the
    // stream has failed.
    bool Feed(std::string_view Bytes, std::vector<std::string>& Frames);
    State state() const { return state_; }

private:
    State state_ = State::Length;
    std::string lengthBytes_;
    std::uint32_t expected_ = 0;
    std::string payload_;
};

// The first start's side of one conversation, without the socket: bytes in, events out, in
// order. After the arguments or a refusal the conversation is over and takes nothing more.
class TInstanceConversation {
public:
    enum class State {
        Probe,      // waiting for the probe
        Arguments,  // the probe was answered: waiting for the argument list
        Over,       // the arguments came, or the peer was refused
    };
    struct Event {
        enum class Kind {
            Probed,     // the probe came: show the window, then send Answer
            Arguments,  // the argument list came: handle them in order, then answer their count
            Refused,    // send Answer when not empty, then close; Why says what went wrong
        } kind;
        std::string Answer;  // a frame to send
        std::vector<std::string> Arguments;
        std::string Why;
    };
    // Takes more bytes of the peer; the events they complete are appended to Events.
    void Feed(std::string_view Bytes, std::vector<Event>& Events);
    State state() const { return state_; }

private:
    State state_ = State::Probe;
    TInstanceFrameReader reader_;
};

// ---- Where the socket lies --------------------------------------------------------------------

// The private folder of the user's sockets (platform/ipc.h); empty with Error set when there is
// none to be had.
std::string InstanceSocketFolder(std::string& Error);
// The socket of this settings folder inside Folder.
std::string InstanceSocketPath(const std::string& Folder);

// A run without a window listens at a socket of its own, one per process (Pid), beside the
// window's: a second start never hands it arguments, and it takes only "/exit", with which an
// install or uninstall asks it to save its queues and end before files are replaced.
std::string HeadlessSocketPath(const std::string& Folder, long Pid);
// The sockets of such runs of this settings folder found in Folder (listening, or left by a
// run that was killed), sorted.
std::vector<std::string> HeadlessSocketPaths(const std::string& Folder);

// ---- The second start -------------------------------------------------------------------------

enum class THandOffResult {
    NoInstance,  // nobody listens (no socket, or a stale one): start as the first instance
    HandedOver,  // the running program showed itself and handled every argument
    Refused,     // a program answered but not with the probe's answer, or broke off
    Failed,      // the arguments could not be handed over (too long, time-out); Error says why
};

// Hands Arguments to the program listening at SocketPath. WaitMs bounds the wait for the
// answer after the arguments (their handling may open dialogs).
THandOffResult HandOffToRunningInstance(const std::string& SocketPath,
                                        const std::vector<std::string>& Arguments,
                                        std::string& Error, int WaitMs = 120000);

// ---- The first start --------------------------------------------------------------------------

// Listens for second starts on the main thread's event loop. OnShow runs for every probe, then
// OnArgument once per argument, in order, before the answer goes back.
class TInstanceServer {
public:
    std::function<void()> OnShow;
    std::function<void(const std::string& Argument)> OnArgument;
    // A refused peer or a broken conversation (for the log).
    std::function<void(const std::string& Why)> OnRefused;

    TInstanceServer();
    ~TInstanceServer();
    TInstanceServer(const TInstanceServer&) = delete;
    TInstanceServer& operator=(const TInstanceServer&) = delete;

    // Listens at SocketPath; a socket left by a program that is gone is taken over. False
    // (Error set) when another program listens there or the socket cannot be made. Mode is the
    // socket file's (tests open it wider to reach the user-id check).
    bool Listen(const std::string& SocketPath, std::string& Error, unsigned Mode = 0600);
    void Close();
    bool Listening() const;

private:
    struct Conversation;
    void Accept(int Fd, unsigned PeerUid);
    void Read(std::uint64_t Id, std::string_view Bytes);
    void Handle(std::uint64_t Id, TInstanceConversation::Event& E);
    void Drop(std::uint64_t Id, const std::string& Why);
    Conversation* Find(std::uint64_t Id);

    std::unique_ptr<IpcListener> listener_;
    std::vector<std::unique_ptr<Conversation>> conversations_;
    std::uint64_t lastId_ = 0;
    QTimer sweep_;
    // Conversations ended inside their own callbacks, freed at the next sweep of the loop.
    std::vector<std::unique_ptr<Conversation>> ended_;
    QTimer reap_;
};

}  // namespace tw
