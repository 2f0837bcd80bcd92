// The traffic limit and the stale temporary files.
#include "engine/traffic_limit.h"

#include <algorithm>
#include <unordered_set>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/file_names.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "foundation/string_list.h"
#include "net/http_client.h"
#include "platform/paths.h"
#include "store/engine_globals.h"

namespace tw {

namespace {

// The clients the limit paused (and only those are resumed by the tick).
std::unordered_set<const THTTPClient*>& LimitPaused() {
    // Holds bare addresses without owning the clients, so a client has to leave through
    // TrafficForgetClient before it is freed; a new client at the same address could otherwise be
    // taken for one the limit paused.
    static std::unordered_set<const THTTPClient*> S;
    return S;
}

// The name may be in either case, but LowerPrefix must already be lower case: "HTT1A.TMP" matches
// "htt".
bool NameMatches(std::string_view Name, std::string_view LowerPrefix) {
    return StartsWithLower(Name, LowerPrefix) && EndsWithLower(Name, ".tmp");
}

int CleanFolder(const std::string& Folder, std::initializer_list<std::string_view> Prefixes,
                TDateTime Now) {
    // An empty folder must stop here, since the step below would turn it into "\", the root of the
    // drive.
    if (Folder.empty()) return 0;
    std::string Dir = Folder;
    if (Dir.back() != '\\') Dir += '\\';
    TStringList Entries;
    ListFolderEntries(Dir, Entries, false, "*.tmp");
    int Deleted = 0;
    for (int I = 0; I < Entries.Count(); ++I) {
        if (Entries.ObjectInt(I) == 1) continue;  // a folder
        const std::string& Name = Entries[I];
        bool Ours = false;
        for (std::string_view P : Prefixes) Ours = Ours || NameMatches(Name, P);
        if (!Ours) continue;
        const std::string Full = Dir + Name;
        // Times count in days: with Now at 100.0, a file written at 98.0 is kept and one at 97.9
        // goes.
        const TDateTime Written = GetFileDateTime(Full);
        // A time that cannot be read counts as stale; a file from the future does not.
        if (Written != 0 && Written >= Now - kStaleTempDays) continue;
        if (DeleteFile(Full)) ++Deleted;
    }
    return Deleted;
}

}  // namespace

void SetTrafficBudget(std::int64_t Budget) { Engine().TrafficBudget = Budget; }
std::int64_t TrafficBudget() { return Engine().TrafficBudget; }
std::int64_t TrafficCounted() { return Engine().TrafficBytes; }
bool TrafficPaused() { return Engine().TrafficPaused; }

void TrafficCount(THTTPClient& Client, std::int64_t Bytes) {
    TEngineGlobals& E = Engine();
    if (E.TrafficBudget <= 0 || Bytes <= 0) return;
    E.TrafficBytes += Bytes;
    if (E.TrafficBytes > E.TrafficBudget) {
        // A client that is already paused is not entered in the set, so the tick will not resume
        // one the user paused.
        if (!Client.IsPaused()) {
            ClientDriver().SetPaused(Client, true);
            LimitPaused().insert(&Client);
        }
        E.TrafficPaused = true;
    }
}

// Erasing a client that the limit never paused does nothing.
void TrafficForgetClient(const THTTPClient* Client) { LimitPaused().erase(Client); }

void TrafficLimitTick(TQueueManager* Manager) {
    TEngineGlobals& E = Engine();
    // With a budget of 1000 and a count of 2500, the first tick leaves 1500 and the clients stay
    // paused; the second leaves 500 and they resume. Without a budget the count drops to 0, which
    // lifts a pause at once.
    if (E.TrafficBytes <= 0 || E.TrafficBudget <= 0)
        E.TrafficBytes = 0;
    else
        E.TrafficBytes = std::max<std::int64_t>(0, E.TrafficBytes - E.TrafficBudget);
    if (!E.TrafficPaused) return;
    if (E.TrafficBudget > 0 && E.TrafficBytes >= E.TrafficBudget) return;
    auto& Paused = LimitPaused();
    if (Manager) {
        for (auto& C : Manager->Clients) {
            // Only addresses are compared, so nothing is read through the pointers in the set.
            if (!Paused.count(C.get())) continue;
            // A pool the user paused keeps its clients paused.
            if (!Manager->Paused) ClientDriver().SetPaused(*C, false);
        }
    }
    Paused.clear();
    E.TrafficPaused = false;
}

int CleanStaleTempFiles(TDateTime Now) {
    int Deleted = 0;
    std::string Temp = CurrentOptions()->TempDirectory;
    if (Temp.empty()) Temp = SystemTempFolder();
    Deleted += CleanFolder(Temp, {"htt"}, Now);
    // The queue folder is looked at only once a data folder is set.
    if (!GetDataDir().empty()) Deleted += CleanFolder(QueueFolder(), {"que", "pqu"}, Now);
    return Deleted;
}

int CleanStaleTempFiles() { return CleanStaleTempFiles(tw::Now()); }

}  // namespace tw
