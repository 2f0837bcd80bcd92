// Restores: the projects and folders of one or more backup archives (see backup_archive.h) put
// back into the project tree, their files written into directories that the user confirms.
//
// Reading (main thread, ReadBackupArchives): each archive's "quelby.dat" gives its objects
// (project ids renumbered against the tree and one another, as the tree loader does) and its
// "paths" the base directories. The last object read decides the chooser: a project asks for a
// folder of the tree, a folder for a directory per stored folder (RestoreDirectoryRows).
//
// Restoring (TRestorer, a worker): for each object read, in order, its files (with their
// ".primary" companions) are extracted from its archive, its URL map is rebuilt from the map text, and only then is it put into the tree
// (on the main thread, through a synchronised call), so the tree never shows a project whose
// files are still on their way and nothing else writes its map meanwhile.
//
// Hostile archives: an entry or map line whose name climbs out (".."), is absolute or names a
// drive is refused; every file is written beneath the directory chosen for its project without
// following a link (store/store_door.h); link entries are never written. Projects read from an
// archive came from outside: their option lines that run programs stay inert until the user
// confirms them. In automatic mode nobody confirms a directory, so a folder's directory from
// the archive is kept only when it is a known download directory or lies below the download
// root; otherwise the download root is used.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message.h"
#include "platform/thread.h"

namespace tw {

class TDClass;
class TDContainer;
class TQBClass;

// Largest "quelby.dat" and "paths" read.
inline constexpr std::int64_t kMaxRestoreTextBytes = 64ll << 20;

// One object read from an archive.
struct TRestoreObject {
    std::unique_ptr<TQBClass> Object;
    std::string Archive;
};

struct TRestoreSet {
    std::vector<TRestoreObject> Objects;  // in reading order
    std::vector<std::string> Paths;       // every "paths" line, sorted, each once (case folded)
    bool Broken = false;                  // an archive was cut short
    std::vector<std::string> Unreadable;  // archives that gave nothing
};

// The message shown when no object was read and an archive was cut short.
inline constexpr const char* kBrokenArchiveText = "The file contents is broken. Cannot restore.";

// Reads the archives (main thread: ids are checked against the tree).
TRestoreSet ReadBackupArchives(const std::vector<std::string>& Archives);
// What to tell when nothing can be restored: kBrokenArchiveText when no object was read and an
// archive was cut short; otherwise "" (nothing is said; the window just closes when empty).
const char* RestoreReadError(const TRestoreSet& Set);

// Whether the last object read is a folder (the directory chooser) or a project (the folder
// chooser).
bool RestoreNeedsDirectories(const TRestoreSet& Set);

// One row of the directory chooser: a download directory and the stored folders that go there.
struct TRestoreRow {
    std::string Directory;      // as it will be used (the user may change it)
    std::string StoredFolders;  // captions joined by "; "
    std::vector<TDContainer*> Folders;
};
// The rows: every folder read (top level and nested) that directly holds a project gives its
// directory (its base directory, else the first "paths" line); folders with the same directory
// (case folded) share a row. Automatic: a directory that is neither a known download directory
// nor below the download root is replaced by the download root.
std::vector<TRestoreRow> RestoreDirectoryRows(const TRestoreSet& Set, bool Automatic);

// The folder a restore puts top-level projects into when the user chose none: the selected
// folder, the folder of the selected project, else the first top-level folder (null when the
// tree has none).
TDContainer* DefaultRestoreFolder(TQBClass* Selected);

// ---- The worker --------------------------------------------------------------------------------

// What the restore asks of its owner, on the main thread. It must outlive the worker (keep it
// until Finished arrives). The worker never changes the tree itself: every addition and removal
// is handed to the host on the main thread, so that the owner of the tree (its model, in the
// program) makes the change and its views follow.
class TRestoreHost {
public:
    virtual ~TRestoreHost() = default;
    // "Do you want to overwrite existing Projects?" (asked at most once per restore).
    virtual bool AskOverwrite() { return true; }
    // Puts Object into the tree as the last child of Folder, or as a new top-level folder when
    // Folder is null; answers the object as the tree now holds it (null when refused). This
    // one changes the store's lists directly.
    virtual TQBClass* AddObject(TDContainer* Folder, std::unique_ptr<TQBClass> Object);
    // Takes Project out of the tree for good: a restored project of the same caption replaces
    // it. Its URL map is closed first. This one changes the store's lists directly.
    virtual void RemoveProject(TDClass& Project);
};

struct TRestorePlan {
    TRestoreSet Set;
    TDContainer* TargetFolder = nullptr;  // where top-level projects go
    std::vector<TRestoreRow> Rows;        // the directories of the stored folders
    bool ConfirmRestore = true;           // ask before a same-caption project is replaced
};

enum class TRestoreSignal { Scale, Status, Position, Finished };
struct TRestoreEvent {
    TRestoreSignal Signal = TRestoreSignal::Position;
    std::int64_t Position = 0, Count = 0;
    std::string Text;
    TQBClass* LastAdded = nullptr;  // Finished: the last object put into the tree, or null
    std::int64_t Files = 0;         // Finished: files written
    std::int64_t Failed = 0;        // Finished: files that could not be written
    bool Stopped = false;
};

class TRestorer : public Thread {
public:
    TRestorer(TRestorePlan Plan, TRestoreHost& Host, WindowHandle Report);
    ~TRestorer() override;
    void Stop();
    // Files written or found missing so far (the rate shown once a second); shared, so that
    // a window may read it while the worker frees itself.
    std::shared_ptr<std::atomic<std::int64_t>> Counter() const { return counter_; }

protected:
    void Execute() override;

private:
    TRestorePlan plan_;
    TRestoreHost& host_;
    WindowHandle report_;
    std::atomic<bool> stop_{false};
    std::shared_ptr<std::atomic<std::int64_t>> counter_;
};

// ---- Parts, for the tests and the fuzz target --------------------------------------------------

// The name of an archive entry or map line in internal spelling ("/" as "\"), or empty when it
// is refused: a "..", "." or empty part, a leading "\", a drive ("x:"), a NUL.
std::string CheckedArchiveName(std::string_view Name);
// The folder part of a name: up to and including its last "\" (empty when none).
std::string FolderPartOf(std::string_view Name);
// The target of a map-text name below Dir: the name after its first "\", with the first
// "\" + Stored + "_" turned into "\" + Current + "_"; empty when the name has no "\" or is
// refused.
std::string RestoreTargetOf(std::string_view Dir, std::string_view Name, std::int32_t Stored,
                            std::int32_t Current);

}  // namespace tw
