// Leftover temporaries of killed writes, removed once per folder.
#include "store/stale_temporaries.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/safe_files.h"
#include "foundation/strsearch.h"

namespace tw {

namespace {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Taken when the program is loaded: every temporary of an earlier program is older.
const std::int64_t kProgramStartNs = NowNs();

// True while the process Pid exists (also when it belongs to another user).
bool ProcessRuns(long Pid) {
    if (Pid <= 0) return true;  // no single process: never taken as gone
    return ::kill(pid_t(Pid), 0) == 0 || errno == EPERM;
}

struct SweptFolders {
    std::mutex M;
    std::unordered_set<std::string> Done;  // folders already swept, lower-cased
};

SweptFolders& Swept() {
    static SweptFolders* S = new SweptFolders;  // left to the end of the process
    return *S;
}

}  // namespace

std::size_t RemoveStaleTemporaries(std::string_view Root, std::string_view Folder,
                                   std::int64_t RunStartNs) {
    std::vector<BeneathEntry> Entries;
    // Only the temporaries' names are looked at: a folder of many saved files is listed, not
    // asked about each of them.
    if (!ListFolderBeneath(Root, Folder, Entries, 100000,
                           [](std::string_view Name) { return IsAtomicTemporaryName(Name); }))
        return 0;
    const long Self = long(::getpid());
    std::string Base(Folder);
    if (!Base.empty() && Base.back() != '\\' && Base.back() != '/') Base += '\\';
    std::size_t Removed = 0;
    for (const BeneathEntry& E : Entries) {
        long Pid = 0;
        if (E.IsFolder || E.IsLink || !IsAtomicTemporaryName(E.Name, &Pid)) continue;
        if (Pid == Self || E.ModifiedNs >= RunStartNs || ProcessRuns(Pid)) continue;
        if (DeleteFileBeneath(Root, Base + E.Name)) ++Removed;
    }
    return Removed;
}

std::size_t RemoveStaleTemporariesOnce(std::string_view Root, std::string_view Folder) {
    {
        SweptFolders& S = Swept();
        std::lock_guard<std::mutex> L(S.M);
        if (!S.Done.insert(LowerAscii(Folder)).second) return 0;
    }
    return RemoveStaleTemporaries(Root, Folder, kProgramStartNs);
}

}  // namespace tw
