// THTTPClient: a torrent as the client's transfer.
#include "net/torrent_hook.h"

#include <mutex>

#include "foundation/file_names.h"
#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "net/http_client.h"
#include "net/http_client_internal.h"
#include "net/local_file.h"

namespace tw {

namespace {

// Guards gHooks. It is held only to replace or copy the hooks, never while a hook runs.
std::mutex gHooksMutex;
TorrentHooks gHooks;

}  // namespace

void SetTorrentHooks(TorrentHooks Hooks) {
    std::lock_guard<std::mutex> Lock(gHooksMutex);
    gHooks = std::move(Hooks);
}

TorrentTransfer* OpenTorrent(const std::string& Path, bool Resume) {
    std::function<TorrentTransfer*(const std::string&, bool)> Open;
    {
        // The hook is copied under the lock and called after its release, so a slow Open blocks no
        // other caller and may itself call SetTorrentHooks, which would otherwise deadlock on this
        // mutex.
        std::lock_guard<std::mutex> Lock(gHooksMutex);
        Open = gHooks.Open;
    }
    if (!Open) return nullptr;
    const std::string Local = NormaliseLocalPath(Path);
    // The same repairs as for a local file ("%20", a path taken from the root).
    const std::string Found =
        FindLocalPath(Local, [](const std::string& P) { return FileExistsNotDir(P); });
    if (Found.empty()) return nullptr;
    return Open(Found, Resume);
}

void StopTorrent(TorrentTransfer* Torrent, bool Announce) {
    if (Torrent) Torrent->StopTransfer(Announce);
}

void SetTorrentPaused(TorrentTransfer* Torrent, bool Paused) {
    if (Torrent) Torrent->SetClientPaused(Paused);
}

// The torrent's side of a client: its own message target receives the torrent's messages and
// the periodic-check timer, so the client's procedure stays as it is.
class THTTPClient::TorrentWay {
public:
    // The handler captures this, so the object has to stay at one address, and the destructor
    // gives the target back before the object is gone.
    explicit TorrentWay(THTTPClient& Client) : c_(Client) {
        target_ = AllocateMessageTarget(
            [this](MsgId M, WParam W, LParam L) -> LResult { return Handle(M, W, L); });
    }
    ~TorrentWay() { DeallocateMessageTarget(target_); }

    bool Start();
    WindowHandle Target() const { return target_; }

private:
    // True while the transfer that Start began is still the client's running one. Messages are
    // posted, so one can arrive after the client has stopped or begun another transfer; the
    // generation copied in Start tells the two apart.
    bool Current() const {
        return c_.busy_ && c_.generation_ == generation_ && !c_.destroying_ && c_.torrent_;
    }
    LResult Handle(MsgId Msg, WParam W, LParam L);
    void UpdateProgress();
    void Complete();
    void Failed(const std::string& Why);

    THTTPClient& c_;
    WindowHandle target_ = kNoWindow;
    std::uint64_t generation_ = 0;
    // Set by the first announce message of a transfer, so that later announces neither fail it nor
    // set the timer again.
    bool announced_ = false;
};

// TorrentWay is defined only in this file, and delete needs the complete type to run its
// destructor.
void THTTPClient::DeleteTorrentWay(TorrentWay* Way) { delete Way; }

bool THTTPClient::StartTorrent() {
    if (!torrent_) return ServeLocalFile();
    // Made once and reused for later torrents: the target keeps its handle, and Start takes over
    // the new generation.
    if (!torrentWay_) torrentWay_.reset(new TorrentWay(*this));
    return torrentWay_->Start();
}

bool THTTPClient::TorrentWay::Start() {
    generation_ = c_.generation_;
    announced_ = false;
    // The torrent's folder must take a file before the torrent starts there.
    std::string Folder = c_.TorrentFolder;
    if (!Folder.empty() && Folder.back() != '\\') Folder += '\\';
    // An empty folder skips the probe and is passed on as it is. When the probe fails, torrent_
    // and busy_ are reset before the report, so its handler finds the client idle.
    if (!Folder.empty()) {
        const std::string Probe = Folder + "bttestfile.dat";
        FileHandle H = CreateFileBeneath(Folder, Probe, true);
        if (H == InvalidHandle) {
            c_.torrent_ = nullptr;
            c_.busy_ = false;
            c_.Report("Cannot write to the torrent folder " + Folder + ".", LOG_END, 0);
            return false;
        }
        CloseFile(H);
        DeleteFileBeneath(Folder, Probe);
    }
    std::string Error;
    // Taken before BeginTransfer because the client may be gone when that call returns. This
    // object belongs to the client, so in that case no member may be touched.
    Life life = c_.Watch();
    if (!c_.torrent_->BeginTransfer(target_, Folder, Error)) {
        c_.torrent_ = nullptr;
        c_.busy_ = false;
        c_.Report("The torrent cannot start: " + Error, LOG_END, 0);
        return false;
    }
    if (Gone(life)) return true;
    UpdateProgress();
    c_.Report("Announcing the torrent to its tracker...", LOG_STATUS, 0);
    return true;
}

void THTTPClient::TorrentWay::UpdateProgress() {
    // The figures stay as they were once torrent_ is null, which is why Complete calls this before
    // it clears the pointer.
    if (!c_.torrent_) return;
    const TorrentProgress P = c_.torrent_->Progress();
    c_.contentLength_ = P.SelectedSize;
    c_.remaining_ = P.Remaining;
    c_.position_ = P.Done;
}

void THTTPClient::TorrentWay::Complete() {
    TorrentTransfer* T = c_.torrent_;
    UpdateProgress();
    // Clearing torrent_ first makes Current() false, so torrent messages handled during or after
    // the stop change nothing.
    c_.torrent_ = nullptr;
    KillTimer(target_, kTorrentTimer);
    T->StopTransfer(true);
    c_.complete_ = true;
    c_.remaining_ = 0;
    // Every wanted piece arrived and was verified: the transfer succeeded.
    c_.status_ = 200;
    c_.header_ = "HTTP/1.0 200 OK\r\n\r\n";
    c_.headerReceived_ = true;
    // The transfer ends before the report and the done event, so their handlers see a client that
    // is no longer in it.
    c_.EndTransfer();
    if (!c_.Report("Download complete.", LOG_END, 0)) return;
    c_.CallDone(TDoneCode::Complete);
}

void THTTPClient::TorrentWay::Failed(const std::string& Why) {
    TorrentTransfer* T = c_.torrent_;
    c_.torrent_ = nullptr;
    KillTimer(target_, kTorrentTimer);
    T->StopTransfer(false);
    c_.failureReason_ = ClientFailure::ProtocolError;
    c_.EndTransfer();
    if (!c_.Report("Aborted. " + Why, LOG_END, 0)) return;
    c_.CallDone(TDoneCode::Failed);
}

LResult THTTPClient::TorrentWay::Handle(MsgId Msg, WParam W, LParam L) {
    if (Msg == WM_BT_STATUS) {
        // The string is taken over before the other checks, so a late message of an ended transfer
        // still frees it.
        std::unique_ptr<std::string> Text(reinterpret_cast<std::string*>(L));
        if (!Current() || !Text) return 0;
        if (W == -11) {
            c_.Call(c_.OnSaveAs, *Text);
            return 0;
        }
        std::string Line = *Text;
        // Only the part before the first tab is reported: "a\tb" becomes "a".
        if (std::size_t Tab = Line.find('\t'); Tab != std::string::npos) Line.erase(Tab);
        c_.Report(Line, W == -10 ? LOG_PROGRESS : LOG_STATUS, 0);
        return 0;
    }
    if (Msg == WM_TIMER) {
        if (static_cast<std::uintptr_t>(W) != kTorrentTimer) return 0;
        // Stops a timer left by a transfer that ended by another way than Complete or Failed.
        if (!Current()) {
            KillTimer(target_, kTorrentTimer);
            return 0;
        }
        c_.torrent_->CheckTimeouts();
        return 0;
    }
    if (!Current()) return 0;
    switch (Msg) {
        case WM_BT_RECEIVED: {
            UpdateProgress();
            return 0;
        }
        case WM_BT_ANNOUNCED: {
            if (announced_) return 0;
            announced_ = true;
            const TorrentProgress P = c_.torrent_->Progress();
            // The announce's end code; a number that names no code counts as a failed announce.
            const bool Announced = DoneCodeFromNumber(W) == TDoneCode::Complete;
            // A failed announce ends the transfer only without peers: with 3 known it goes on,
            // with 0 it fails.
            if (!Announced && P.Peers == 0) {
                const std::string Why = c_.torrent_->FailureText();
                Failed(Why.empty() ? std::string("The tracker sent no peers.") : Why);
                return 0;
            }
            SetTimer(target_, kTorrentTimer, kTorrentTimerMs);
            c_.Report("Peers information received (" + std::to_string(P.Peers) + ").",
                      LOG_STATUS, 0);
            return 0;
        }
        case WM_BT_FINISHED:
            if (W == 0) {
                Complete();
            } else {
                // Read before Failed, which drops the client's pointer to the torrent.
                const std::string Why = c_.torrent_->FailureText();
                Failed(Why.empty() ? std::string("The torrent failed.") : Why);
            }
            return 0;
        default:
            return 0;
    }
}

WindowHandle THTTPClient::TorrentTarget() const {
    return torrentWay_ ? torrentWay_->Target() : kNoWindow;
}

}  // namespace tw
