// Moving downloaded files to another download root, on a worker: one project's files
// (TMoveProject2: a project moved into a folder with another root, or given a new download
// folder) or those of every project of a folder (TMoveProjects: the folder's download folder
// changed).
//
// Each file a project's URL map names beneath the old root is moved to the same place beneath
// the new root (renamed on one file system; copied, flushed and only then deleted across file
// systems) through the store's door, with its ".primary" companion. A file that already has the
// target name is never replaced: when it holds the same bytes (a copy finished before an
// interruption) the old copy goes, otherwise both stay and the entry keeps naming the old
// place (counted as a conflict). Each folder made for the files gets the old folder's
// description file and overflow marker ("descr.qb3", "%&ovrl.tmp"), unless it has its own. Then
// the URL map is written again (a new file replacing the old in one step): each entry names
// the place where its file now lies, entries outside the old root and those of files that did
// not move stay as they were, and those of files found at neither place go. Last, the folders
// the move emptied beneath the old root are removed. Nothing outside the two roots is touched;
// names keep their letter case (only comparisons fold it).
//
// A move that is stopped midway ends between two files: the map then names each file where it
// is. The map is closed on the main thread before the worker starts, so that the worker alone
// writes the map file.
//
// A move outlives the process: it is written down beneath the data folder ("Moving\*.job") before
// its worker starts and the note goes when the worker has ended. Moving the same files again is
// harmless (a file already at its new place counts as moved), so the next start finishes a
// move that a crash or kill -9 interrupted; every file is whole at its old place or its new one.
//
// Progress reaches a progress window through the queued signals of TMoveSignals: a range, a
// position, a status text (the project's caption, "Changing Map file...", "Deleting empty
// directories...") and the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>

#include "platform/thread.h"

namespace tw {

inline constexpr std::string_view kMoveJournalFolder = "Moving";

// One move of a project's files.
struct TFilesMoveJob {
    std::vector<std::string> Entries;  // URL map lines ("name\tvalue")
    std::string OldRoot;               // where the files lie now
    std::string NewRoot;               // where they go
    std::string MapFile;               // the project's URL map file, written again at the end
    std::string Caption;               // the project's caption, shown while its files move
};

struct TMoveCounts {
    std::int64_t Moved = 0;          // files now beneath the new root
    std::int64_t Missing = 0;        // mapped files found at neither place (their entries go)
    std::int64_t Failed = 0;         // files left at the old place by an error (or a stop)
    std::int64_t Conflicts = 0;      // files left at the old place: another file has the new name
    std::int64_t Refused = 0;        // entries outside the old root
    std::int64_t FoldersRemoved = 0; // emptied folders beneath the old root
    std::vector<std::string> ConflictNames;  // the first few of those targets (paths as mapped)
    bool MapWritten = false;         // the URL map names the new places
    bool Stopped = false;
    bool Skipped = false;            // a stop came before this project's turn: nothing was done

    TMoveCounts& operator+=(const TMoveCounts& C);
};
inline constexpr std::size_t kConflictNamesKept = 20;

// The status texts of a move.
inline constexpr std::string_view kMoveMapStatus = "Changing Map file...";
inline constexpr std::string_view kMoveCleanStatus = "Deleting empty directories...";

// What a move tells as it goes (any of them may be empty; called on the mover's thread).
struct TMoveFeedback {
    std::function<void(int Percent)> Progress;         // 0 to 100 over the entries
    std::function<void(const std::string&)> Status;    // the caption, then the two status texts
};

// Whether the files may move from OldRoot to NewRoot at all: both are deletion roots (see
// project_delete.h), they differ, and neither lies inside the other (a move into a folder of
// its own root would replace files not moved yet).
bool MayMoveFilesBetween(std::string_view OldRoot, std::string_view NewRoot);

// The move itself (any thread). Progress gets 0 to 100 over the entries; Stop ends it between
// two files.
TMoveCounts MoveMappedFiles(const TFilesMoveJob& Job, const std::function<void(int Percent)>& Progress = {},
                            const std::atomic<bool>* Stop = nullptr);
TMoveCounts MoveMappedFiles(const TFilesMoveJob& Job, const TMoveFeedback& Feedback, const std::atomic<bool>* Stop);

// The signals of a running move, queued to the receivers' threads; each carries its own copy
// of its values. Made on the main thread by NewMoveSignals and shared by the mover and its
// caller; it goes (later, on its own thread) when neither holds it.
class TMoveSignals : public QObject {
    Q_OBJECT
signals:
    void RangeSet(int Maximum);          // a project begins: range 0..Maximum, position 0
    void PositionSet(int Position);
    void StatusChanged(QString Text);
    void Finished();                     // every project is done (last)
};
std::shared_ptr<TMoveSignals> NewMoveSignals();

// One project's part of a move on a worker: Done runs on the main thread with its counts once
// its map is written (or with Skipped when a stop came first).
struct TProjectMove {
    TFilesMoveJob Job;
    std::function<void(const TMoveCounts&)> Done;
};

// The moves of several projects one after another on a worker (a folder's projects). Progress
// runs on the main thread (posted), last with kProgressHide; each project's Done after its
// part; Signals (may be null) get the range, positions and texts of each project, Finished
// last. Setting *Stop ends the running project between two files and skips the rest.
class TMoveProjects : public Thread {
public:
    TMoveProjects(std::vector<TProjectMove> Moves, std::shared_ptr<std::atomic<bool>> Stop,
                  std::function<void(int)> Progress, std::shared_ptr<TMoveSignals> Signals);
    ~TMoveProjects() override;
    // Starts a self-freeing worker; false when no worker could be had.
    static bool StartMoves(std::vector<TProjectMove> Moves, std::shared_ptr<std::atomic<bool>> Stop,
                           std::function<void(int)> Progress, std::shared_ptr<TMoveSignals> Signals);

protected:
    void Execute() override;

private:
    std::vector<TProjectMove> moves_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::function<void(int)> progress_;
    std::shared_ptr<TMoveSignals> signals_;
};

// One project's move on a worker: Progress runs on the main thread (posted), last with
// kProgressHide; Done runs on the main thread after it with the counts.
class TMoveProject2 : public TMoveProjects {
public:
    TMoveProject2(TFilesMoveJob Job, std::shared_ptr<std::atomic<bool>> Stop,
                  std::function<void(int)> Progress, std::function<void(const TMoveCounts&)> Done,
                  std::shared_ptr<TMoveSignals> Signals = nullptr);
    // Starts a self-freeing worker for Job; setting *Stop ends it early. False when no worker
    // could be had.
    static bool StartMove(TFilesMoveJob Job, std::shared_ptr<std::atomic<bool>> Stop,
                          std::function<void(int)> Progress, std::function<void(const TMoveCounts&)> Done,
                          std::shared_ptr<TMoveSignals> Signals = nullptr);
};

// The note of a move and back. Read answers false for a text that is not such a note or that
// lacks a root or the map file.
std::string MoveJournalText(const TFilesMoveJob& Job);
bool ReadMoveJournal(std::string_view Text, TFilesMoveJob& Job);

}  // namespace tw
