// TDClass: construction, destruction, the automation names.
#include "store/project.h"

#include <algorithm>
#include <mutex>

#include "foundation/hash_strings.h"
#include "foundation/map_strings.h"
#include "store/engine_globals.h"
#include "store/folder.h"

namespace tw {

namespace {

std::mutex gQueueHookMutex;
TQueueLimitsHook gQueueLimitsHook;

void MakeSortedNoDuplicates(TStringList& L) {
    L.SetDuplicates(TDuplicates::dupIgnore);
    L.SetSorted(true);
}

}  // namespace

void SetQueueLimitsHook(TQueueLimitsHook Hook) {
    std::lock_guard<std::mutex> lock(gQueueHookMutex);
    gQueueLimitsHook = std::move(Hook);
}

// Used by ApplyQueueDesc (project_assign.cpp).
TQueueLimitsHook QueueLimitsHook() {
    std::lock_guard<std::mutex> lock(gQueueHookMutex);
    return gQueueLimitsHook;
}

void TFTRec::AssignBlock(const TFTRec& Source) {
    Skip = Source.Skip;
    Reserved = Source.Reserved;
    MinSizeOn = Source.MinSizeOn;
    MinSize = Source.MinSize;
    MaxSizeOn = Source.MaxSizeOn;
    MaxSize = Source.MaxSize;
    Location = Source.Location;
    HandOver = Source.HandOver;
    Priority = Source.Priority;
}

TDClass::TDClass() {
    Kind = nkProject;
    MakeSortedNoDuplicates(SkipURLs);
    MakeSortedNoDuplicates(SkipURLs2);
    MakeSortedNoDuplicates(PerFolderCounts);
    PrjStart = Now();
    RegisterProjectSerial(this, serial_);
}

TDClass::~TDClass() {
    // Work queued for this project by other threads finds it gone from here on.
    UnregisterProjectSerial(serial_);
    {
        CriticalSectionGuard guard(EngineLocks().ChangeListLock);
        auto& list = Engine().ChangeList;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // The URL map is freed without being saved here (its own destructor writes the pages it
    // still holds); the sets, the lists and the run's objects go with the members.
}

bool TDClass::SupportsInterface(std::string_view InterfaceName) const {
    return InterfaceName == "TDClass";
}

}  // namespace tw
