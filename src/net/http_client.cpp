// THTTPClient: construction, reports and the small state routines.
#include "net/http_client.h"
#include "net/http_client_internal.h"

#include <atomic>

#include "foundation/strsearch.h"
#include "net/dns.h"
#include "net/socket_window.h"
#include "net/torrent_hook.h"
#include "store/log_writer.h"
#include "platform/socket.h"

namespace tw {

namespace {

std::atomic<void (*)()> gAfterClientMessage{nullptr};

// Client messages being handled on this thread (a callback may send to another client).
thread_local int tClientMessageDepth = 0;
// The number of the outermost client message being handled, with its after-message hook (0:
// none), and the count they are numbered from.
thread_local std::uint64_t tClientMessage = 0;
thread_local std::uint64_t tClientMessages = 0;

// Counts one client message while it is handled; the hook runs after the outermost one, still
// within its number. One handled from inside a hook gets a number of its own, and the hook's
// comes back after it.
class ClientMessageScope {
public:
    ClientMessageScope() : outer_(tClientMessage) {
        if (tClientMessageDepth++ == 0) tClientMessage = ++tClientMessages;
    }
    ~ClientMessageScope() {
        if (left_) return;
        if (--tClientMessageDepth == 0) tClientMessage = outer_;
    }
    ClientMessageScope(const ClientMessageScope&) = delete;
    ClientMessageScope& operator=(const ClientMessageScope&) = delete;
    void Leave() {
        left_ = true;
        if (--tClientMessageDepth > 0) return;
        struct Restore {
            std::uint64_t outer;
            ~Restore() { tClientMessage = outer; }
        } restore{outer_};
        if (void (*Hook)() = gAfterClientMessage.load(std::memory_order_acquire)) Hook();
    }

private:
    const std::uint64_t outer_;
    bool left_ = false;
};

}  // namespace

std::uint64_t CurrentClientMessage() { return tClientMessage; }

void SetAfterClientMessageHook(void (*Hook)()) {
    gAfterClientMessage.store(Hook, std::memory_order_release);
}

THTTPClient::THTTPClient() : life_(std::make_shared<int>(0)), settings_(ClientSettingsSnapshot()) {
    // The handler may end with the client gone: nothing of it is touched after WndProc.
    window_ = AllocateSocketWindow([this](MsgId msg, WParam w, LParam l) -> LResult {
        ClientMessageScope Scope;
        const LResult Result = WndProc(msg, w, l);
        Scope.Leave();
        return Result;
    });
}

THTTPClient::~THTTPClient() {
    destroying_ = true;
    if (torrent_) StopTorrent(torrent_, false);
    torrent_ = nullptr;
    KillTimer(window_, kClientTimer);
    KillTimer(window_, kKeepTimer);
    CancelHostRequests(window_);
    DeallocateSocketWindow(window_);
    CloseSockets();
    if (keptSocket_ >= 0) CloseSocket(keptSocket_);
    keptSocket_ = -1;
    life_.reset();
}

void THTTPClient::EndKeptConnection() {
    // Kept FTP control connections come with that protocol.
    CloseKeptConnection();
    EndKeptRtsp();
}

bool THTTPClient::Report(const std::string& Text, int Code, int Flags) {
    if (Code != LOG_DIALOGUE) {
        statusText_ = Text;
        return Call(OnLog, Text, 0, Code);
    }
    if (!OnLog || (DialogueWanted && !DialogueWanted(*this))) return true;
    // Dialogue lines never carry credentials or cookie values into the log.
    std::string text = RedactLogSecrets(Text);
    bool first = true;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t e = text.find_first_of("\r\n", i);
        bool last = e == std::string::npos;
        std::string line = text.substr(i, last ? std::string::npos : e - i);
        i = last ? text.size() : e + 1;
        if (line.empty()) continue;
        std::string lower = LowerAscii(line);
        if (lower.find("realchallenge2") != std::string::npos ||
            lower.find("realchallenge3") != std::string::npos) {
            continue;
        }
        int flags = last ? 0 : (first ? Flags : Flags + LOGF_CONTINUATION);
        first = false;
        if (!Call(OnLog, line, flags, LOG_DIALOGUE)) return false;
    }
    return true;
}

void THTTPClient::SetExpectedSize(std::int64_t Size) {
    if (Size == contentLength_) return;
    if (remaining_ != kUnknownRemaining) remaining_ += Size - contentLength_;
    contentLength_ = Size;
}

THTTPClient::TStreamTimes THTTPClient::StreamTimes() const {
    switch (Protocol()) {
        case PROTO_MMS:
        case PROTO_MMST: return MmsStreamTimes();
        case PROTO_RTSP: return RtspStreamTimes();
        case PROTO_PNM: return PnmStreamTimes();
        default: return {};
    }
}

std::string GetProtocolName(const THTTPClient& Client) {
    if (Client.HasTorrent()) return "TORRENT";
    return ProtocolName(Client.Protocol());
}

THTTPClient* CreateHttpRequest(const std::string& URL, const std::string& PostData,
                               const std::string& ContentType, THTTPClient::DoneEvent OnDone) {
    auto* c = new THTTPClient;
    c->SetURL(URL);
    c->InMemoryBody = true;
    c->NoGzip = true;
    c->PostData = PostData;
    c->PostContentType = ContentType;
    c->TimeOut = 10000;
    c->OnDone = std::move(OnDone);
    if (!c->Start(false)) {
        delete c;
        return nullptr;
    }
    return c;
}

}  // namespace tw
