// Deleting a project's downloaded files and the folders they leave empty, and the undo list of
// deleted tree items.
//
// Every file named by a URL map entry is deleted only beneath the project's download folder,
// through the store's door (store/store_door.h, in the order of the store's own writes): an entry outside it, an entry whose ".." climbs out and anything
// reached through a symbolic link are refused, and a link is removed as a link, never
// followed. The climb over emptied folders stops strictly inside that folder. The work runs on
// a worker (TDelMapFiles) that reports progress 0 to 200 to the main thread and ends with
// kProgressHide; nothing waits on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"

namespace tw {

class TQBClass;
class TDContainer;
class TProjectTreeModel;

// The progress value that hides the gauge.
inline constexpr int kProgressHide = -1973;
// Entries listed per folder during the climb at most (a folder holding more stays).
inline constexpr std::size_t kMaxClimbEntries = 100000;

// One deletion of mapped files.
struct TMappedDeletion {
    std::vector<std::string> Entries;  // URL map lines: the file name up to the first TAB
    std::string Root;                  // the download folder: nothing outside it is touched
    std::string Prefix;                // not empty: only entries beginning with it (any case)
    std::vector<std::string> Folders;  // whole folders (beneath Root) deleted afterwards
};

struct TDeletionCounts {
    std::int64_t FilesDeleted = 0;    // mapped files (not their companions)
    std::int64_t Refused = 0;         // entries outside the root or climbing out of it
    std::int64_t FoldersRemoved = 0;  // emptied folders and whole folders' folders
    std::int64_t Failed = 0;          // files that were there and stayed (each also in the debug log)
};

// The path of the map entry Name below Root ("a\\b.htm"), or false when Name does not lie
// strictly beneath Root once its "." and ".." are resolved by spelling (letter case ignored).
bool MapEntryBeneath(std::string_view Root, std::string_view Name, std::string& Relative);
// The folder part of such a relative path ("a" of "a\\b.htm"; empty at the top).
std::string MapEntryFolder(std::string_view Relative);

// Whether a root is one deletion may work beneath: an absolute folder at least two levels
// below the file system's root.
bool IsDeletionRoot(std::string_view Root);

// Deletes the mapped files with their ".primary" companions (and the same for a name's
// single-byte twin when the name is UTF-8), climbs the emptied folders, then deletes the whole
// folders. Progress gets 0 to 100 over the entries, 100 to 200 over the climb; Stop ends the
// work early.
TDeletionCounts DeleteMappedFiles(const TMappedDeletion& Job,
                                  const std::function<void(int Percent)>& Progress = {},
                                  const std::atomic<bool>* Stop = nullptr);

// The climb over emptied folders, each from the last to the first: a folder holding nothing
// but the store's own files ("descr.qb3", "%&ovrl.tmp", and "descr.dat" with MainThreadVariant)
// and ".primary" companions whose page file is gone loses them and goes, and its parent is
// looked at next; a folder holding anything else stays, and so do the folders above it (they
// are still cleaned of orphaned companions). Root itself is never removed.
void RemoveEmptyProjectDirs(const std::vector<std::string>& Folders, std::string_view Root,
                            bool MainThreadVariant, TDeletionCounts& Counts,
                            const std::function<void(int Percent)>& Progress = {});

// The note a deletion keeps beneath the data folder while it runs (see below): none when
// DataFolder is empty; Existing names a note left by an earlier process (it is finished), else
// the worker writes a new one before it deletes anything. Either goes when the files are gone.
struct TDeletionNote {
    std::string DataFolder;
    std::string Existing;
};

// The deletion on a worker. Progress runs on the main thread (posted), last with kProgressHide;
// Done runs on the main thread after it with the counts. The note is written and removed on the
// worker: for a project of 100,000 files it is megabytes, flushed to the disk, which the main
// thread must not wait for.
class TDelMapFiles : public Thread {
public:
    TDelMapFiles(TMappedDeletion Job, std::function<void(int)> Progress,
                 std::function<void(const TDeletionCounts&)> Done, TDeletionNote Note = {});
    ~TDelMapFiles() override;
    // Starts a self-freeing worker for Job. False when no worker could be had.
    static bool StartDeletion(TMappedDeletion Job, std::function<void(int)> Progress,
                              std::function<void(const TDeletionCounts&)> Done, TDeletionNote Note = {});

protected:
    void Execute() override;

private:
    TMappedDeletion job_;
    std::function<void(int)> progress_;
    std::function<void(const TDeletionCounts&)> done_;
    TDeletionNote note_;
    std::atomic<bool> stop_{false};
};

// ---- Deletions that outlive the process -------------------------------------------------------

// A deletion is written down beneath the data folder before its worker starts and the note is
// removed when the worker has ended, so a process ended midway (a crash, kill -9, a power loss)
// leaves the note behind and the next start finishes the deletion instead of leaving files that
// no map names any more. Deleting a file is one step, so each file is whole or gone.
inline constexpr std::string_view kDeletionJournalFolder = "Deleting";

// The note's text and back. Read answers false for a text that is not such a note (its first
// line differs or it names no root); lines it does not know are skipped.
std::string DeletionJournalText(const TMappedDeletion& Job);
bool ReadDeletionJournal(std::string_view Text, TMappedDeletion& Job);
// Writes the note of Job beneath DataFolder, flushed to the disk; answers its full name, empty
// when it could not be written.
std::string WriteDeletionJournal(std::string_view DataFolder, const TMappedDeletion& Job);
// The full names of the notes left beneath DataFolder.
std::vector<std::string> PendingDeletionJournals(std::string_view DataFolder);
// The same for any work written down this way: Text as the note "<DataFolder>\\<Folder>\\
// <pid>-<n>-<t>.job" (flushed, replaced in one step; empty when it could not be written), and the
// notes left in Folder, sorted.
std::string WriteWorkNote(std::string_view DataFolder, std::string_view Folder, std::string_view Text);
// A work note's text: its head line, then one "<Key><Value>" line per field. A value holding a
// line break is left out, so a name can never add a line of its own to the note.
class TWorkNoteText {
public:
    explicit TWorkNoteText(std::string_view Head) : text_(Head) { text_ += '\n'; }
    void Add(std::string_view Key, std::string_view Value);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};
// Hands every line after the head line to Field; false when the first line is not Head.
bool ReadWorkNoteLines(std::string_view Text, std::string_view Head,
                       const std::function<void(std::string_view Line)>& Field);
// The rest of Line when it starts with Key.
bool TakeWorkNoteField(std::string_view Line, std::string_view Key, std::string& Out);
std::vector<std::string> PendingWorkNotes(std::string_view DataFolder, std::string_view Folder);

// ---- Deleting projects from the tree ----------------------------------------------------------

class TProgramShell;
class TDClass;
class TUndoList;

// What becomes of a deleted project's downloaded files.
enum class TFilePolicy {
    Ask,     // asked once, when the first project with mapped files comes (then Delete or Keep)
    Delete,
    Keep,
};

// One Delete command: the file policy, settled at most once for all its projects.
struct TProjectDeletion {
    TFilePolicy Files = TFilePolicy::Ask;
    // The files question: true deletes. Unset counts as "keep".
    std::function<bool()> AskDeleteFiles;
    // Progress of the file workers (main thread), and their end.
    std::function<void(int)> Progress;
    std::function<void(const TDeletionCounts&)> FilesDone;
    int WorkersStarted = 0;
};

// The deletion of a project's downloaded files: the entries of its URL map beneath its
// download folder. False (Job untouched) for a BitTorrent project and a map without entries.
bool MappedDeletionOf(TDClass& Project, TMappedDeletion& Job);

// Deletes a project: stopped in the engine, taken out of the tree and the sequencer, its mapped
// files handed to a TDelMapFiles worker when the policy says so (a BitTorrent project's never),
// its URL map closed and deleted, its data files deleted (its screenshot "<IID>.png" in its
// download folder, "<IID>.sqlite", "DB\P<IID>.dat" and ".idx" in the data folder). Answers the
// object, which the caller keeps until nothing can refer to it any more (e.g. the next tick).
std::unique_ptr<TQBClass> DeleteProjectObject(TProgramShell& Shell, TDClass& Project,
                                              TProjectDeletion& How);

// The data files of a project as DeleteProjectObject deletes them; KeepFileTable leaves
// "DB\P<IID>.dat" and ".idx" (the Delete files command when the information is kept).
void DeleteProjectDataFiles(TProgramShell& Shell, TDClass& Project, bool KeepFileTable);

// ---- The undo list of the Delete command -------------------------------------------------------

// The objects removed by the last Delete command as object text, and the place of the last one:
// the captions of its ancestors from the top level down, each followed by 0x01. The program
// shell is the one writer of "Undo.dat"; this list never writes a file.
class TUndoList {
public:
    void Clear();
    // Adds Object (a folder with everything in it) and makes Ancestors the place.
    void Add(const TQBClass& Object, const std::vector<std::string>& Ancestors);
    bool Empty() const { return text_.empty(); }
    const std::string& Text() const { return text_; }
    const std::string& Place() const { return place_; }
    // Takes the list as kept across runs: the text the program shell reads from and writes to
    // "Undo.dat" with the project list, and the place from the setting "UndoPlace".
    void Set(std::string Text, std::string Place);

private:
    std::string text_;
    std::string place_;
    int count_ = 0;
};

// The place encoded as the undo list keeps it.
std::string EncodeUndoPlace(const std::vector<std::string>& Ancestors);

// The node the undo restores into: the place's captions looked for in turn among the children
// of the node found so far (the top level first); a caption that matches nothing is skipped, and
// the walk ends when the node found has no children. Null when nothing matched.
TQBClass* FindUndoPlace(TProjectTreeModel& Model, std::string_view Place);

// Restores the undo list into the tree: projects into the folder of the place's node (a tree
// without folders gets one captioned DefaultCaption), folders as the place's node's last
// children (top level without a place); each folder becomes the target of what follows it.
// Project ids already in use are renumbered. Answers the last object restored; the list is
// emptied.
TQBClass* RestoreUndoList(TProjectTreeModel& Model, TUndoList& Undo, std::string_view DefaultCaption);

}  // namespace tw
