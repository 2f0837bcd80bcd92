/*
 * A second start of the program passes its arguments over a local socket to the one already
 * running. Every message is a length and a payload: the second start sends a probe number, waits
 * for the answer, sends the arguments as a JSON list and waits for their count. On the listening
 * side, bytes go from a channel through the frame reader into a conversation, whose events the
 * server carries out through its callbacks. Those callbacks may end a conversation, so it is known
 * by its Id and looked up again after each of them.
 */
#include "ui/shell/instance.h"

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "foundation/encodings.h"
#include "foundation/utf8.h"
#include "platform/digest.h"
#include "platform/ipc.h"
#include "platform/paths.h"

namespace tw {

namespace {

constexpr std::size_t kLengthBytes = 4;
// How long a second start waits for the answer to its probe.
constexpr int kProbeWaitMs = 10000;

// The most significant byte comes first, whatever the host's byte order: 300 gives 00 00 01 2C.
// TInstanceFrameReader puts it together in the same order.
std::string LengthPrefix(std::size_t N) {
    std::string P(kLengthBytes, '\0');
    for (std::size_t I = 0; I < kLengthBytes; ++I)
        P[I] = static_cast<char>((N >> (8 * (kLengthBytes - 1 - I))) & 0xFF);
    return P;
}

QByteArray ToBytes(std::string_view S) { return QByteArray(S.data(), qsizetype(S.size())); }

}  // namespace

// ---- Frames -----------------------------------------------------------------------------------

std::string EncodeInstanceFrame(std::string_view Payload) {
    return LengthPrefix(Payload.size()) + std::string(Payload);
}

// Arguments keep their order. One that Utf8Kind answers 2 for, or that holds a NUL byte, goes as
// an object with Base64 text, so its bytes arrive unchanged: "a", NUL, "b" becomes
// {"bytes":"YQBi"}.
std::string EncodeArgumentList(const std::vector<std::string>& Arguments) {
    QJsonArray A;
    for (const auto& Arg : Arguments) {
        if (Utf8Kind(Arg) != 2 && Arg.find('\0') == std::string::npos) {
            A.append(QString::fromUtf8(Arg.data(), qsizetype(Arg.size())));
        } else {
            QJsonObject O;
            O.insert("bytes", QString::fromLatin1(Base64Encode(Arg).c_str()));
            A.append(O);
        }
    }
    const QByteArray J = QJsonDocument(A).toJson(QJsonDocument::Compact);
    return std::string(J.constData(), std::size_t(J.size()));
}

// One bad entry refuses the whole list, so the caller gets all the arguments or none. Error counts
// the arguments from 1.
std::optional<std::vector<std::string>> DecodeArgumentList(std::string_view Payload,
                                                           std::string& Error) {
    if (Payload.size() > kMaxFrameBytes) {
        Error = "the argument list is longer than " + std::to_string(kMaxFrameBytes) + " bytes";
        return std::nullopt;
    }
    QJsonParseError Parse{};
    const QJsonDocument Doc = QJsonDocument::fromJson(ToBytes(Payload), &Parse);
    if (Parse.error != QJsonParseError::NoError || !Doc.isArray()) {
        Error = "the argument list is not a JSON array";
        return std::nullopt;
    }
    std::vector<std::string> Args;
    const QJsonArray A = Doc.array();
    for (qsizetype I = 0; I < A.size(); ++I) {
        const QJsonValue V = A.at(I);
        std::string Arg;
        if (V.isString()) {
            const QByteArray U = V.toString().toUtf8();
            Arg.assign(U.constData(), std::size_t(U.size()));
        } else if (V.isObject() && V.toObject().value("bytes").isString() &&
                   V.toObject().size() == 1) {
            const QByteArray B = V.toObject().value("bytes").toString().toLatin1();
            const std::string Text(B.constData(), std::size_t(B.size()));
            Arg = Base64Decode(Text);
            // An empty result from text that is not empty is taken as a decoding failure; empty
            // text is a valid empty argument.
            if (Arg.empty() && !Text.empty()) {
                Error = "argument " + std::to_string(I + 1) + " is not valid Base64";
                return std::nullopt;
            }
        } else {
            Error = "argument " + std::to_string(I + 1) + " is neither a text nor bytes";
            return std::nullopt;
        }
        // The limit is for the decoded bytes, the same measure HandOffToRunningInstance uses
        // before it sends, so the growth through Base64 does not count.
        if (Arg.size() > kMaxArgumentBytes) {
            Error = "argument " + std::to_string(I + 1) + " is " + std::to_string(Arg.size()) +
                    " bytes long; at most " + std::to_string(kMaxArgumentBytes) + " are taken";
            return std::nullopt;
        }
        Args.push_back(std::move(Arg));
    }
    return Args;
}

// The whole payload must be decimal digits with at most one leading "-". An empty payload, a lone
// "-", a "+", a blank or trailing text gives nothing, which compares unequal to every number the
// callers expect.
std::optional<std::int64_t> DecodeInstanceNumber(std::string_view Payload) {
    if (Payload.empty() || Payload.size() > 20) return std::nullopt;
    std::int64_t V = 0;
    std::size_t I = 0;
    const bool Negative = Payload[0] == '-';
    if (Negative) ++I;
    if (I == Payload.size()) return std::nullopt;
    for (; I < Payload.size(); ++I) {
        const char C = Payload[I];
        if (C < '0' || C > '9') return std::nullopt;
        V = V * 10 + (C - '0');
    }
    return Negative ? -V : V;
}

// Takes bytes in pieces of any size: an unfinished length or payload stays in the members until
// the next call. Finished frames are appended to Frames, and those completed before a failure stay
// there although the answer is false. A failure is final.
bool TInstanceFrameReader::Feed(std::string_view Bytes, std::vector<std::string>& Frames) {
    while (!Bytes.empty()) {
        switch (state_) {
            case State::Failed:
                return false;
            case State::Length: {
                const std::size_t Take = std::min(kLengthBytes - lengthBytes_.size(), Bytes.size());
                lengthBytes_.append(Bytes.substr(0, Take));
                Bytes.remove_prefix(Take);
                // Fewer than 4 bytes so far means that Bytes is used up, so this break also ends
                // the loop until more arrives.
                if (lengthBytes_.size() < kLengthBytes) break;
                expected_ = 0;
                // Read as unsigned char, since a byte from 0x80 up could otherwise be
                // sign-extended and spoil the sum. 00 00 01 2C gives 1 * 256 + 44 = 300.
                for (unsigned char C : lengthBytes_) expected_ = (expected_ << 8) | C;
                lengthBytes_.clear();
                if (expected_ > kMaxFrameBytes) {
                    state_ = State::Failed;
                    return false;
                }
                payload_.clear();
                // An empty frame is complete with its length. In the Payload state it would be
                // reported only once a further byte came.
                if (expected_ == 0) {
                    Frames.emplace_back();
                    break;
                }
                state_ = State::Payload;
                break;
            }
            case State::Payload: {
                const std::size_t Take = std::min(std::size_t(expected_) - payload_.size(), Bytes.size());
                payload_.append(Bytes.substr(0, Take));
                Bytes.remove_prefix(Take);
                if (payload_.size() == expected_) {
                    Frames.push_back(std::move(payload_));
                    payload_.clear();
                    state_ = State::Length;
                }
                break;
            }
        }
    }
    // Matters for an empty Bytes, which skips the loop: a failed stream still answers false.
    return state_ != State::Failed;
}

// ---- One conversation -----------------------------------------------------------------------

void TInstanceConversation::Feed(std::string_view Bytes, std::vector<Event>& Events) {
    // Nothing is read after the end, so a conversation yields at most one probe and one list or
    // refusal.
    if (state_ == State::Over) return;
    auto Refuse = [&](std::string Answer, std::string Why) {
        state_ = State::Over;
        Events.push_back(Event{Event::Kind::Refused, std::move(Answer), {}, std::move(Why)});
    };
    std::vector<std::string> Frames;
    // The result is looked at only after the loop, so that whole frames ahead of an oversized one
    // are still handled in their order.
    const bool Ok = reader_.Feed(Bytes, Frames);
    for (auto& Frame : Frames) {
        switch (state_) {
            case State::Probe:
                if (DecodeInstanceNumber(Frame) != kInstanceProbe) {
                    Refuse("0", "a connection without the probe");
                    return;
                }
                state_ = State::Arguments;
                Events.push_back(
                    Event{Event::Kind::Probed, std::to_string(kInstanceProbeAnswer), {}, {}});
                break;
            case State::Arguments: {
                std::string Error;
                auto Args = DecodeArgumentList(Frame, Error);
                if (!Args) {
                    // "-1" can never equal a number of arguments, so the second start sees the
                    // hand-over as failed.
                    Refuse("-1", "arguments refused: " + Error);
                    return;
                }
                state_ = State::Over;
                // A braced list is evaluated from left to right, so the count is taken before the
                // arguments are moved out. With parentheses that order would not be given.
                Events.push_back(Event{Event::Kind::Arguments, std::to_string(Args->size()),
                                       std::move(*Args), {}});
                return;
            }
            case State::Over:
                return;
        }
    }
    // The empty answer makes the server end the conversation without sending a frame.
    if (!Ok) Refuse({}, "a second start sent a frame above the size limit");
}

// ---- Where the socket lies --------------------------------------------------------------------

std::string InstanceSocketFolder(std::string& Error) { return IpcPrivateFolder("tarnwell", Error); }

// The name depends on the settings folder, so starts with different settings folders do not meet.
// 16 characters of the digest keep it short however long that path is, since a socket address has
// room for a limited path only.
std::string InstanceSocketPath(const std::string& Folder) {
    const std::string Key = DigestToHex(Sha256Digest(SettingsFolderPath().string())).substr(0, 16);
    return Folder + "/instance-" + Key;
}

namespace {
constexpr std::string_view kHeadlessInfix = ".run-";
}

std::string HeadlessSocketPath(const std::string& Folder, long Pid) {
    return InstanceSocketPath(Folder) + std::string(kHeadlessInfix) + std::to_string(Pid);
}

// Finds the sockets named by HeadlessSocketPath for the same settings folder: the prefix must be
// followed by digits alone. With the prefix "instance-<key>.run-", a name ending in "run-412" is
// taken, "run-412.tmp" or a bare "run-" is not. A folder that cannot be opened gives an empty
// list.
std::vector<std::string> HeadlessSocketPaths(const std::string& Folder) {
    const std::string Prefix =
        std::filesystem::path(InstanceSocketPath(Folder)).filename().string() + std::string(kHeadlessInfix);
    std::vector<std::string> Found;
    std::error_code Ec;
    for (std::filesystem::directory_iterator It(Folder, Ec), End; !Ec && It != End; It.increment(Ec)) {
        const std::string Name = It->path().filename().string();
        if (Name.size() <= Prefix.size() || Name.compare(0, Prefix.size(), Prefix) != 0) continue;
        if (Name.find_first_not_of("0123456789", Prefix.size()) != std::string::npos) continue;
        if (It->is_socket(Ec) && !Ec) Found.push_back(It->path().string());
        // An error about one entry, such as a socket removed meanwhile, must not end the loop,
        // whose condition tests the same Ec.
        Ec.clear();
    }
    // Directory order is unspecified. The sort is by text, so "run-10" comes before "run-9".
    std::sort(Found.begin(), Found.end());
    return Found;
}

// ---- The second start -------------------------------------------------------------------------

namespace {

// The connection of a second start, closed when it goes.
class ClientConnection {
public:
    ~ClientConnection() { IpcClose(fd_); }
    IpcConnectResult Connect(const std::string& Path, std::string& Error) {
        return IpcConnect(Path, fd_, Error);
    }
    bool Send(std::string_view Payload) { return IpcSend(fd_, EncodeInstanceFrame(Payload)); }
    // The next frame within WaitMs; nothing on a time-out, a close or a bad frame.
    std::optional<std::string> ReadFrame(int WaitMs) {
        // The end is fixed once, so a peer that sends a few bytes at a time cannot stretch the
        // wait. Frames left from an earlier read are handed out first, without waiting.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
        while (frames_.empty()) {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  Deadline - std::chrono::steady_clock::now()).count();
            if (Left <= 0) return std::nullopt;
            bool Closed = false;
            const std::string Bytes = IpcReceive(fd_, int(Left), Closed);
            if (Closed) return std::nullopt;
            if (!reader_.Feed(Bytes, frames_)) return std::nullopt;
        }
        std::string F = std::move(frames_.front());
        frames_.erase(frames_.begin());
        return F;
    }

private:
    int fd_ = -1;
    TInstanceFrameReader reader_;
    std::vector<std::string> frames_;
};

}  // namespace

// NoInstance means that nobody listens or the probe could not be sent; Refused, that the probe got
// no answer or a wrong one. Failed covers arguments that are too long, a failed connection and
// everything that goes wrong once the probe is answered, when some arguments may already have been
// handled.
THandOffResult HandOffToRunningInstance(const std::string& SocketPath,
                                        const std::vector<std::string>& Arguments,
                                        std::string& Error, int WaitMs) {
    // Checked before the probe, so that nothing is shown for arguments that cannot go.
    std::size_t Total = 0;
    for (std::size_t I = 0; I < Arguments.size(); ++I) {
        if (Arguments[I].size() > kMaxArgumentBytes) {
            Error = "argument " + std::to_string(I + 1) + " is " +
                    std::to_string(Arguments[I].size()) + " bytes long; the running program " +
                    "takes at most " + std::to_string(kMaxArgumentBytes) + " bytes per argument";
            return THandOffResult::Failed;
        }
        Total += Arguments[I].size();
    }
    const std::string List = EncodeArgumentList(Arguments);
    // The encoded list is what the receiver measures against its frame limit; quotes, escapes and
    // Base64 can make it longer than the raw total.
    if (List.size() > kMaxFrameBytes || Total > kMaxFrameBytes) {
        Error = "the arguments are longer than the " + std::to_string(kMaxFrameBytes) +
                " bytes the running program takes";
        return THandOffResult::Failed;
    }
    ClientConnection C;
    switch (C.Connect(SocketPath, Error)) {
        case IpcConnectResult::NobodyListens: return THandOffResult::NoInstance;
        case IpcConnectResult::Failed: return THandOffResult::Failed;
        case IpcConnectResult::Connected: break;
    }
    if (!C.Send(std::to_string(kInstanceProbe))) return THandOffResult::NoInstance;
    const auto Answer = C.ReadFrame(kProbeWaitMs);
    if (!Answer) {
        Error = "the running program did not answer";
        return THandOffResult::Refused;
    }
    // The arguments leave only after the right answer, so another kind of listener at this path
    // gets no more than the probe number.
    if (DecodeInstanceNumber(*Answer) != kInstanceProbeAnswer) {
        Error = "the program listening at " + SocketPath + " refused the hand-over";
        return THandOffResult::Refused;
    }
    if (!C.Send(List)) {
        Error = "the running program closed the connection";
        return THandOffResult::Failed;
    }
    // The server sends the count after its handlers have run for every argument, so WaitMs has to
    // cover their whole work, dialogs included.
    const auto Done = C.ReadFrame(WaitMs);
    if (!Done || DecodeInstanceNumber(*Done) != std::int64_t(Arguments.size())) {
        Error = "the running program did not confirm the arguments";
        return THandOffResult::Failed;
    }
    return THandOffResult::HandedOver;
}

// ---- The first start --------------------------------------------------------------------------

struct TInstanceServer::Conversation {
    std::uint64_t Id = 0;
    std::unique_ptr<IpcChannel> Channel;
    // Set on connecting and renewed only when the probe is answered; bytes that merely trickle in
    // do not move it.
    std::chrono::steady_clock::time_point Deadline;
    TInstanceConversation Talk;
    bool Handling = false;  // the arguments are being handled (maybe inside a dialog)
};

TInstanceServer::TInstanceServer() {
    // One sweep a second ends the conversations that fell silent.
    sweep_.setInterval(1000);
    QObject::connect(&sweep_, &QTimer::timeout, [this] {
        const auto Now = std::chrono::steady_clock::now();
        // The Ids are gathered first because Drop erases from conversations_, which would break
        // the loop over it.
        std::vector<std::uint64_t> Silent;
        for (const auto& C : conversations_)
            if (!C->Handling && Now >= C->Deadline) Silent.push_back(C->Id);
        for (std::uint64_t Id : Silent) Drop(Id, "a second start fell silent");
    });
    // With an interval of 0 the timer fires once control is back in an event loop, and the
    // conversations Drop has set aside are freed there.
    reap_.setSingleShot(true);
    reap_.setInterval(0);
    QObject::connect(&reap_, &QTimer::timeout, [this] { ended_.clear(); });
}

TInstanceServer::~TInstanceServer() { Close(); }

bool TInstanceServer::Listening() const { return listener_ && listener_->Listening(); }

// Any earlier listener and its conversations are closed first. After a failure listener_ is empty
// again, so Listening() answers false and the sweep stays off.
bool TInstanceServer::Listen(const std::string& SocketPath, std::string& Error, unsigned Mode) {
    Close();
    listener_ = std::make_unique<IpcListener>();
    listener_->OnConnection = [this](int Fd, uid_t Peer) { Accept(Fd, unsigned(Peer)); };
    if (!listener_->Listen(SocketPath, Mode, Error)) {
        listener_.reset();
        return false;
    }
    sweep_.start();
    return true;
}

// Each Drop takes the first conversation out of the list, so the loop comes to its end. The empty
// reason keeps OnRefused quiet.
void TInstanceServer::Close() {
    sweep_.stop();
    while (!conversations_.empty()) Drop(conversations_.front()->Id, {});
    ended_.clear();
    listener_.reset();
}

// The pointer holds only until the conversation is dropped, so look it up again after any
// callback; null means that it has ended.
TInstanceServer::Conversation* TInstanceServer::Find(std::uint64_t Id) {
    for (auto& C : conversations_)
        if (C->Id == Id) return C.get();
    return nullptr;
}

void TInstanceServer::Accept(int Fd, unsigned PeerUid) {
    // Only programs running as the same effective user are heard; others are closed before a
    // conversation exists.
    if (PeerUid != geteuid()) {
        IpcClose(Fd);
        if (OnRefused) OnRefused("a program of user " + std::to_string(PeerUid) + " was refused");
        return;
    }
    auto C = std::make_unique<Conversation>();
    // Ids count upwards and are not taken from ended conversations, so a late callback finds
    // nothing instead of a newer conversation.
    const std::uint64_t Id = ++lastId_;
    C->Id = Id;
    C->Channel = std::make_unique<IpcChannel>(Fd, uid_t(PeerUid));
    C->Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInstanceIdleMs);
    C->Channel->OnData = [this, Id](std::string_view Bytes) { Read(Id, Bytes); };
    C->Channel->OnClosed = [this, Id] {
        // A peer that closes while its arguments are being handled does not stop them: Handle goes
        // on through the list and drops the conversation itself.
        if (Conversation* Found = Find(Id); Found && !Found->Handling)
            Drop(Id, {});
    };
    conversations_.push_back(std::move(C));
}

void TInstanceServer::Read(std::uint64_t Id, std::string_view Bytes) {
    Conversation* C = Find(Id);
    if (!C || C->Handling) return;
    std::vector<TInstanceConversation::Event> Events;
    // Feed only collects events and calls nothing back, so C stays valid during it. One read may
    // bring the probe and the arguments together, hence the check after each event.
    C->Talk.Feed(Bytes, Events);
    for (auto& E : Events) {
        Handle(Id, E);
        if (!Find(Id)) return;
    }
}

void TInstanceServer::Handle(std::uint64_t Id, TInstanceConversation::Event& E) {
    using Kind = TInstanceConversation::Event::Kind;
    Conversation* C = Find(Id);
    if (!C) return;
    switch (E.kind) {
        case Kind::Refused:
            if (!E.Answer.empty()) C->Channel->Send(EncodeInstanceFrame(E.Answer));
            Drop(Id, E.Why);
            return;
        case Kind::Probed:
            if (OnShow) OnShow();
            // OnShow may have closed the server or let the conversation end. The new deadline is
            // set after it, so the time spent there is not counted as silence.
            if (!(C = Find(Id))) return;
            C->Channel->Send(EncodeInstanceFrame(E.Answer));
            C->Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInstanceIdleMs);
            return;
        case Kind::Arguments:
            // Handlers may open dialogs (a nested event loop): the conversation then waits
            // without its idle limit and unread, and is looked up again after every argument.
            C->Handling = true;
            C->Channel->SetReading(false);
            // E belongs to the list in Read and not to the conversation, so the loop may go on
            // using it after a handler has run. If the conversation is gone, the remaining
            // arguments are left out.
            for (const auto& A : E.Arguments) {
                if (OnArgument) OnArgument(A);
                if (!Find(Id)) return;
            }
            if (!(C = Find(Id))) return;
            C->Channel->Send(EncodeInstanceFrame(E.Answer));
            Drop(Id, {});
            return;
    }
}

void TInstanceServer::Drop(std::uint64_t Id, const std::string& Why) {
    for (auto It = conversations_.begin(); It != conversations_.end(); ++It) {
        if ((*It)->Id != Id) continue;
        // Moved out before the erase, which would otherwise destroy the channel at once. The erase
        // also invalidates It, so the loop must be left afterwards.
        std::unique_ptr<Conversation> Gone = std::move(*It);
        conversations_.erase(It);
        // The channel may be inside its own callback: it is closed now and freed later.
        Gone->Channel->OnData = nullptr;
        Gone->Channel->OnClosed = nullptr;
        Gone->Channel->SetReading(false);
        ended_.push_back(std::move(Gone));
        reap_.start();
        break;
    }
    // Reported last, when the lists are consistent again, because OnRefused may call back into the
    // server. An Id that is no longer found still has its reason reported.
    if (!Why.empty() && OnRefused) OnRefused(Why);
}

}  // namespace tw
