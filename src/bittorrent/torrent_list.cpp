// The process-wide torrent list, its file "BTPeers.dat", the client's settings, and the
// registration of the client with the Internet client.
#include <algorithm>
#include <random>

#include "bittorrent/peer_wire.h"
#include "bittorrent/torrent.h"
#include "bittorrent/torrent_client.h"
#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/string_list.h"

namespace tw::bt {

namespace {

// Torrents and Order change together under the BitTorrent lock: the map finds a torrent, and the
// vector gives the order in which torrents are listed and saved.
struct ListState {
    std::map<std::string, TorrentPtr> Torrents;  // by info hash (BitTorrent lock)
    std::vector<std::string> Order;              // info hashes in the order they came
    std::string FileName;
    bool Loaded = false;
};

ListState& List() {
    static ListState S;
    return S;
}

std::mutex gSettingsLock;
TClientSettings gSettings;
std::atomic<int> gListenPort{0};

// These numbers stand in saved lists. ReadObject makes no object for a type it does not know, so a
// changed number would leave the torrents of older lists unread.
constexpr int kTorrentType = 300;
constexpr int kFileType = 301;

// The client's own object stream: torrents (300) with their files (301) nested.
class TNewAStream : public TAnStream {
public:
    using TAnStream::TAnStream;
    // For writing into memory: the lines collect in Text.
    explicit TNewAStream(std::string* Text) : TAnStream(smRewrite), text_(Text) {
        // The constructor's body runs after text_ is set, so the header line goes into Text like
        // the lines that follow. Text must outlive the stream.
        PutLine(kStreamFileHeader);
    }
    void ReadObject(std::unique_ptr<TClass>& Obj) override {
        ReadBlock();
        // A missing or unknown type leaves Obj null, which LoadTorrentList passes over. PopLevel
        // has to match ReadBlock in that case too.
        const int Type = ReadIntegerDef("Type", -1);
        Obj.reset();
        if (Type == kTorrentType) Obj = std::make_unique<TPeers>();
        if (Type == kFileType) Obj = std::make_unique<TFileInfo>();
        if (Obj) Obj->LoadFrom(*this);
        PopLevel();
    }
    void WriteObject(TClass& Obj) override {
        PutLine("[Object]");
        if (!ExtraLine.empty()) {
            PutLine(ExtraLine);
            ExtraLine.clear();
        }
        int Type = 32767;
        if (dynamic_cast<TPeers*>(&Obj)) Type = kTorrentType;
        if (dynamic_cast<TFileInfo*>(&Obj)) Type = kFileType;
        WriteInteger("Type", Type);
        // For a torrent, SaveTo calls WriteObject again for each file, which nests the files in
        // the torrent's block.
        Obj.SaveTo(*this);
    }

protected:
    void PutLine(std::string_view Line) override {
        if (text_) {
            text_->append(Line);
            text_->append("\r\n");
        } else {
            TAnStream::PutLine(Line);
        }
    }

private:
    std::string* text_ = nullptr;
};

}  // namespace

TClientSettings ClientSettings() {
    std::lock_guard<std::mutex> L(gSettingsLock);
    return gSettings;
}

void SetClientSettings(const TClientSettings& S) {
    {
        std::lock_guard<std::mutex> L(gSettingsLock);
        gSettings = S;
        // A peer limit outside 1 to 500 becomes 10: 0 and 501 both give 10.
        if (gSettings.DefMaxPeers < 1 || gSettings.DefMaxPeers > 500) gSettings.DefMaxPeers = 10;
    }
    // The port stays as it is while the listener runs, so that ListenPort keeps naming the port in
    // use.
    if (!ListenerRunning()) gListenPort = S.BTSrvPort;
}

int ListenPort() {
    int P = gListenPort.load();
    // A port outside 1 to 65535, such as an unset 0, is replaced by a random one from 10000 to
    // 64999, which is stored for later calls.
    if (P <= 0 || P > 65535) {
        std::random_device R;
        P = 10000 + int(R() % 55000);
        int Expected = gListenPort.load();
        if (!gListenPort.compare_exchange_strong(Expected, P)) P = Expected;
    }
    return P;
}

void SetListenPort(int Port) { gListenPort = Port; }

void SetTorrentListFile(const std::string& FileName) {
    CriticalSectionGuard G(BitTorrentLock());
    List().FileName = FileName;
}

std::string TorrentListFile() {
    CriticalSectionGuard G(BitTorrentLock());
    return List().FileName;
}

int LoadTorrentList(const std::string& FileName, bool Merge) {
    {
        CriticalSectionGuard G(BitTorrentLock());
        if (!Merge) {
            // Only the first plain load goes on. Loaded is set even when the file turns out to be
            // missing, since SaveTorrentList refuses to write until it is set.
            if (FileName.empty() || List().Loaded) return 0;
            List().Loaded = true;
        }
    }
    // The listener starts outside the lock, and not for a merge or when BTNoSeed is set.
    if (!Merge && !ClientSettings().BTNoSeed && StartListener()) ListenerStarted();
    if (FileName.empty() || !FileExistsNotDir(FileName)) return 0;
    TNewAStream S(FileName, smRead);
    int Added = 0;
    while (!S.AtEnd) {
        std::unique_ptr<TClass> Obj;
        S.ReadObject(Obj);
        auto* T = dynamic_cast<TPeers*>(Obj.get());
        if (!T || T->PieceCount <= 0) continue;
        // Ownership passes to the shared pointer. P is declared before the guard, so a duplicate
        // torrent is destroyed after the lock is released.
        Obj.release();
        TorrentPtr P(T);
        CriticalSectionGuard G(BitTorrentLock());
        if (List().Torrents.count(P->InfoHash)) continue;  // the known one stays
        List().Torrents[P->InfoHash] = P;
        List().Order.push_back(P->InfoHash);
        ++Added;
    }
    return Added;
}

bool SaveTorrentList(const std::string& FileName) {
    std::vector<TorrentPtr> All;
    {
        CriticalSectionGuard G(BitTorrentLock());
        // A list that was never loaded must not replace the file on disk with an empty one.
        if (!List().Loaded || FileName.empty()) return false;
    }
    All = AllTorrents();
    std::string Text;
    {
        TNewAStream S(&Text);
        S.WriteInteger("ObjectsCount", std::int32_t(All.size()));
        for (const auto& T : All) S.WriteObject(*T);
    }
    const std::string Sys = ToSystemPath(FileName);
    const std::size_t Slash = FileName.find_last_of('\\');
    if (Slash == std::string::npos) return false;
    const std::string Folder = FileName.substr(0, Slash + 1);
    return ReplaceFileBeneath(Folder, FileName, Text, true);
}

TorrentPtr OpenTorrent(const std::string& TorrentFileName, bool Resume, std::string* Error) {
    // The saved list must be in memory first, so that a torrent known from it is found below and
    // keeps its progress.
    LoadTorrentList(TorrentListFile(), false);
    auto New = std::make_shared<TPeers>();
    if (!New->LoadTorrentFile(TorrentFileName, Error)) return nullptr;
    CriticalSectionGuard G(BitTorrentLock());
    auto It = List().Torrents.find(New->InfoHash);
    if (It == List().Torrents.end()) {
        List().Torrents[New->InfoHash] = New;
        List().Order.push_back(New->InfoHash);
        return New;
    }
    TorrentPtr Known = It->second;
    // A fresh open takes over the new file's trackers, but only when it names one; a resume keeps
    // the stored ones.
    if (!Resume && !New->Tracker.empty()) {
        Known->Tracker = New->Tracker;
        Known->Trackers = New->Trackers;
    }
    Known->TorrentFile = TorrentFileName;
    // The stream form carries no Name, so a torrent from the list file gets it here.
    if (Known->Name.empty()) Known->Name = New->Name;
    return Known;
}

TorrentPtr FindTorrent(const std::string& InfoHash) {
    CriticalSectionGuard G(BitTorrentLock());
    auto It = List().Torrents.find(InfoHash);
    return It == List().Torrents.end() ? nullptr : It->second;
}

// The copy lets callers walk the torrents without the lock, and its shared pointers keep a torrent
// alive even if it is removed meanwhile.
std::vector<TorrentPtr> AllTorrents() {
    CriticalSectionGuard G(BitTorrentLock());
    std::vector<TorrentPtr> Out;
    for (const auto& H : List().Order) {
        auto It = List().Torrents.find(H);
        if (It != List().Torrents.end()) Out.push_back(It->second);
    }
    return Out;
}

// Takes the torrent off the list without stopping it, and gives null for an unknown hash.
TorrentPtr RemoveTorrent(const std::string& InfoHash) {
    CriticalSectionGuard G(BitTorrentLock());
    auto It = List().Torrents.find(InfoHash);
    if (It == List().Torrents.end()) return nullptr;
    TorrentPtr T = std::move(It->second);
    List().Torrents.erase(It);
    auto& Order = List().Order;
    Order.erase(std::remove(Order.begin(), Order.end(), InfoHash), Order.end());
    return T;
}

// The map is swapped out under the lock and the torrents are stopped after its release. With
// Loaded cleared, SaveTorrentList refuses to write, so the list must be saved before this call.
void FreeTorrentList() {
    std::map<std::string, TorrentPtr> Old;
    {
        CriticalSectionGuard G(BitTorrentLock());
        Old.swap(List().Torrents);
        List().Order.clear();
        List().Loaded = false;
    }
    for (auto& [Hash, T] : Old) T->Stop(false);
}

}  // namespace tw::bt
