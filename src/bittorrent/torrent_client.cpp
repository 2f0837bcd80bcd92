#include "bittorrent/torrent_client.h"

#include <chrono>
#include <random>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "bittorrent/peer_wire.h"
#include "bittorrent/torrent.h"
#include "bittorrent/upnp.h"
#include "foundation/debug_log.h"
#include "foundation/program_options.h"
#include "foundation/settings_store.h"
#include "net/torrent_hook.h"

namespace tw::bt {

namespace {

constexpr std::uintptr_t kRenewTimer = 1;

struct ClientState {
    std::unique_ptr<TUPNPPorts> Upnp;
    std::unique_ptr<MessageTarget> Timer;
    std::string Description;
    bool Installed = false;
};

ClientState& Client() {
    static ClientState S;
    return S;
}

void MapPort(TRouter& R) { R.AddPortMapping(ListenPort(), false, Client().Description); }

// How long the end of the program waits for the trackers to answer the "stopped" announces of
// the torrents that ended. A tracker that answers at all does so within a second or two (a
// lost connection attempt is tried again after one second); one that does not answer must not
// hold up the exit, and its announce is then given up.
constexpr unsigned kStopAnnounceWaitMs = 3000;

// A "stopped" announce is an asynchronous request of the main thread: the program's end lets it
// be sent and answered, with the event loop running meanwhile, so that the tracker no longer
// counts this client as a peer of the swarm.
void WaitForStopAnnounces(unsigned WaitMs) {
    const auto Pending = [] {
        for (const TorrentPtr& T : AllTorrents())
            if (T->StopAnnouncePending()) return true;
        return false;
    };
    if (!Pending()) return;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    // The timer wakes the wait when nothing else comes, so that the limit is kept; a window
    // closing meanwhile takes no more input.
    QTimer Wake;
    Wake.start(10);
    while (Pending() && std::chrono::steady_clock::now() < Until) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
        CheckSynchronize();
    }
}

}  // namespace

void ListenerStarted() {
    if (!IsMainThread()) {
        Thread::Queue([] { ListenerStarted(); });
        return;
    }
    ClientState& C = Client();
    if (!C.Installed || C.Upnp) return;
    std::random_device R;
    C.Description = "Zq BT port #" + std::to_string(R() % 100);
    C.Upnp = std::make_unique<TUPNPPorts>();
    C.Upnp->OnRouterFound = [](TUPNPPorts&, TRouter& Router) { MapPort(Router); };
    // The mapping's lease is renewed while the listener runs.
    C.Timer = std::make_unique<MessageTarget>([](MsgId M, WParam W, LParam) -> LResult {
        if (M == WM_TIMER && W == WParam(kRenewTimer) && Client().Upnp) {
            TUPNPPorts& U = *Client().Upnp;
            for (int I = 0; I < U.Count(); ++I)
                if (U.Router(I).HasControl()) MapPort(U.Router(I));
        }
        return 0;
    });
    C.Timer->SetTimer(kRenewTimer, unsigned(kMappingLeaseSeconds / 2) * 1000u);
}

void InstallTorrentClient(const std::string& DataFolder) {
    TClientSettings S;
    try {
        TRegistryE Store;
        if (OpenSettingsKey(Store)) {
            if (Store.ValueExists("DefMaxPeers")) S.DefMaxPeers = Store.ReadInteger("DefMaxPeers");
            if (Store.ValueExists("BTSrvPort")) S.BTSrvPort = Store.ReadInteger("BTSrvPort");
            if (Store.ValueExists("BTNoSeed")) S.BTNoSeed = Store.ReadBool("BTNoSeed");
        }
    } catch (const std::exception& E) {
        // Unreadable settings: the defaults serve.
        WriteDebugLog(std::string("BitTorrent settings unreadable: ") + E.what(), true);
    }
    SetClientSettings(S);
    std::string Folder = DataFolder;
    if (!Folder.empty() && Folder.back() != '\\') Folder += '\\';
    SetTorrentListFile(Folder.empty() ? std::string() : Folder + "BTPeers.dat");
    Client().Installed = true;
    TorrentHooks H;
    H.Open = [](const std::string& Path, bool Resume) -> TorrentTransfer* {
        TorrentPtr T = OpenTorrent(Path, Resume);
        return T.get();  // the torrent list keeps it
    };
    SetTorrentHooks(std::move(H));
}

void ShutdownTorrentClient() {
    ClientState& C = Client();
    SetTorrentHooks({});
    const std::string List = TorrentListFile();
    for (const TorrentPtr& T : AllTorrents()) T->Stop(false);
    WaitForStopAnnounces(kStopAnnounceWaitMs);
    SaveTorrentList(List);
    C.Timer.reset();
    if (C.Upnp) {
        C.Upnp->DeleteAll(ListenPort(), 2000);
        C.Upnp.reset();
    }
    StopListener();
    FreeTorrentList();
    C.Installed = false;
}

}  // namespace tw::bt
