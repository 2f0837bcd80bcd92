// The name tables of the objects automation clients reach by name: folders (TDContainer), the
// queue manager (TQueueManager) and projects (TDClass).
//
// One table per class holds every name with its number, its kind (what a get answers, or that
// the entry is a method), the field it reads or writes, and whether it is read-only. The same
// rows feed the classes' GetIDOfName (in table order, case-insensitive ASCII), the session-bus
// introspection and the tests, so a name can't be answered by one and missed by another.
//
// Also here: the property convention every class applies to its rows, and the hooks through
// which an entry that must reach the program (rename and add notices, starting and stopping a
// project, its queue, the content search) does so; the store itself never reaches the window
// or the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "store/qb_class.h"

namespace tw {

class TDClass;
class TDContainer;
struct TFTRec;

// What an entry is.
enum class TDispKind : std::uint8_t {
    Int,     // a 32-bit integer property
    Int64,   // a 64-bit integer property
    Bool,    // a Boolean property
    Text,    // a text property
    Date,    // a date property
    Object,  // a property that answers an object
    Method,  // a method (its arguments and result are the row's own)
    None,    // found, does nothing and succeeds
};

struct TDispMember {
    std::string_view Name;   // upper case, as clients are expected to write it
    std::int32_t Id;         // the dispatch number
    TDispKind Kind;
    std::string_view Field;  // the field it reads or writes, or what a method does
    bool ReadOnly;           // a property with no put
};

// The tables, in lookup order, each ending with ITYPE.
std::span<const TDispMember> FolderDispNames();
std::span<const TDispMember> QueueManagerDispNames();
std::span<const TDispMember> ProjectDispNames();

// The first row whose name equals Name ignoring ASCII case; null when none.
const TDispMember* FindDispMember(std::span<const TDispMember> Table, std::string_view Name);
// The first row with that number; null when none.
const TDispMember* FindDispMemberById(std::span<const TDispMember> Table, std::int32_t Id);
// GetIDOfName over a table: S_OK with the row's number, else DISP_E_UNKNOWNNAME.
THResult DispIdOfName(std::span<const TDispMember> Table, std::string_view Name, std::int32_t& Id);

// ---- The property convention ----
// No argument: Result is the value. One argument of an accepted type: the value is set (Set is
// called with it). An argument of another type changes nothing and succeeds. Two or more
// arguments answer DISP_E_BADPARAMCOUNT, the value still set from the first one when its type
// is accepted.
THResult DispIntProperty(const TDispArgs& Args, TVariant& Result, std::int32_t Value,
                         const std::function<void(std::int32_t)>& Set);
THResult DispBoolProperty(const TDispArgs& Args, TVariant& Result, bool Value,
                          const std::function<void(bool)>& Set);
THResult DispTextProperty(const TDispArgs& Args, TVariant& Result, std::string_view Value,
                          const std::function<void(std::string)>& Set);
// Read-only: Result is Value; any argument answers DISP_E_BADPARAMCOUNT.
THResult DispReadOnly(const TDispArgs& Args, TVariant& Result, TVariant Value);

// ---- Hooks of the program (each optional; set on the main thread before clients call) ----
struct TDispatchHooks {
    // A folder or project was renamed through automation.
    std::function<void(TQBClass& Node)> NodeRenamed;
    // A folder or project was appended to Parent through automation.
    std::function<void(TDContainer& Parent, TQBClass& Node)> NodeAdded;
    // Starts a run of the project in its default mode; stops it.
    std::function<void(TDClass& Project)> StartProject;
    std::function<void(TDClass& Project)> StopProject;
    // The project's queue: whether it is paused (false without a queue), pausing or resuming
    // it (nothing without a queue), and its number of records (0 without a queue).
    std::function<bool(TDClass& Project)> ProjectPaused;
    std::function<void(TDClass& Project, bool Paused)> PauseProject;
    std::function<std::int32_t(TDClass& Project)> QueuedRecords;
    // Option lines of text from an automation client that run or load code or write elsewhere
    // are turned off in the project; answers how many.
    std::function<int(TDClass& Project)> DisableOutsideLines;
    // The content search: starts one over the project's files and answers its index (-1 when
    // searching is not available); a search's completed value, number of found items and an
    // item. The three readers answer false for an index that names no search.
    std::function<std::int32_t(TDClass& Project, const std::string& Text)> StartSearch;
    std::function<bool(std::int32_t Index, std::int32_t& Completed)> SearchComplete;
    std::function<bool(std::int32_t Index, std::int32_t& Count)> SearchCount;
    std::function<bool(std::int32_t Index, std::int32_t Item, std::string& Text, bool& ItemOk)>
        SearchItem;
    // A project's run is ending: its downloads are over and its end's own work (closing its
    // files, saving its map) follows at once (on the main thread).
    std::function<void(TDClass& Project)> RunEnding;
    // A project's run has ended (on the main thread, after its end's own work).
    std::function<void(TDClass& Project)> RunFinished;
    // An export of the project (by IID) finished (main thread).
    std::function<void(std::int32_t IID)> ExportFinished;
};
TDispatchHooks& DispatchHooks();

// The HTML text of a project's last run (the DOWNLOADSTATS entry).
std::string DownloadStatsHtml(const TDClass& Project);

// The file-type group an automation client's group number names: 0 text, 1 images, 2 video,
// 3 audio, 4 archives, 5 user-defined, 6 other (the documents group has no number); null for
// any other number.
TFTRec* ClientFileGroup(TDClass& Project, std::int32_t Number);

}  // namespace tw
