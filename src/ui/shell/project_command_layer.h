// TProjectCommands: the one command layer for projects. Every start, stop, pause and resume,
// the delayed starts, the numbered project commands (TMainCommand) and the tree's double click
// go through it, whoever asks: the window's menus, the download monitor, automation, the local
// web server, the scheduler and the sequencer.
//
// How to call it:
//   - On the main thread, with the program shell at hand (the window, the monitor, D-Bus
//     automation all are on the main thread):
//         TProjectCommands& C = Shell.Commands();
//         C.Run(TMainCommand::Start, Project);    // any TMainCommand; Object a project or folder
//         C.Run(TMainCommand::Stop, Folder);       // a folder: every project in it
//         C.SetPaused(Project, true);              // pause one project's queue (false: resume)
//         C.StartNodes({Node, ...}, Tag);          // the Start menu family with its item's tag
//         C.StopNodes({Node, ...});
//     Run answers the folder or project made for CreateFolder and CreateProject, else null.
//   - From any thread, or to act after the current event: PostProjectCommand(Command, ProjectId)
//     posts the project-command message; the shell hands it to RunPosted when it arrives (a
//     project that is gone by then is skipped).
// Questions and window work go through the Window hooks, which the main window sets. Without a
// window (the command-line run, tests) a question answers yes and window work is left out.
//
// Deleting downloaded files never blocks the caller: the files go on a worker whose progress
// reaches the window's gauge as progress-gauge messages; a run that asks for its old files to
// be deleted first waits, queue held, until that worker has ended.
//
// Main thread only (PostProjectCommand excepted).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/project_commands.h"
#include "ui/shell/project_delete.h"
#include "ui/shell/project_mover.h"

class QObject;

namespace tw {

class Event;
class TDClass;
class TDContainer;
class TProgramShell;
class TQBClass;

// Posts a project command for the project with ProjectId (any thread). False when no receiver
// is installed.
bool PostProjectCommand(TMainCommand Command, std::int32_t ProjectId);

// A delayed start read from a project's URL text: "runbeforewithdelay=" (a program), else
// "browsebeforewithdelay=" (a page), each "seconds;what". A value without ";" is all "what"
// and starts nothing late.
struct TDelayedStart {
    bool Present = false;
    int Seconds = 0;       // 0: the download is not delayed
    std::string What;      // the program (with its arguments) or the page; may be empty
    bool Browse = false;   // What is a page to show
};
TDelayedStart DelayedStartOf(std::string_view UrlText);

// What the window does for the command layer (every hook optional).
struct TCommandWindow {
    // A yes/no question under "Confirmation"; true for yes.
    std::function<bool(const std::string& Question)> Confirm;
    // Show (true) or hide (false) the program's window.
    std::function<void(bool Show)> ShowProgram;
    // The commands that open a tool or dialog (OpenWizard, BackUpProject, Restore, OpenOptions);
    // Object as the command carried it.
    std::function<void(TMainCommand Command, TQBClass* Object)> OpenTool;
    // The double click's actions.
    std::function<void(TDClass& Project)> BrowseOffline;
    std::function<void(TDClass& Project)> OpenProperties;
    // A page of a delayed start ("browsebeforewithdelay=").
    std::function<void(const std::string& Url)> BrowseUrl;
    // The queue page shows Project's queue and should read it again.
    std::function<void(TDClass& Project)> RefreshQueuePage;
    // Pages saved through the built-in browser: a start of a project that downloads with the
    // browser (true when it began), a page of "savepage=", and the end of a project's pages
    // when it stops.
    std::function<bool(TDClass& Project)> StartBrowserDownload;
    std::function<void(TDClass& Project, const std::string& Url)> SavePage;
    std::function<void(TDClass& Project)> CancelSavePages;
};

class TProjectCommands {
public:
    explicit TProjectCommands(TProgramShell& Shell);
    ~TProjectCommands();
    TProjectCommands(const TProjectCommands&) = delete;
    TProjectCommands& operator=(const TProjectCommands&) = delete;

    TCommandWindow Window;
    // The Map page's disabled-URL memo (written back with the settings too).
    TDisabledUrlMemo DisabledUrls;

    // ---- The numbered commands ----

    // Runs one command on Object (a project or a folder, as the command wants; Number is the
    // number of ShowOrHide). Answers the new object of CreateFolder and CreateProject, else
    // null. An unknown command or an object of the wrong kind does nothing.
    TQBClass* Run(TMainCommand Command, TQBClass* Object, std::int64_t Number = 0);
    // The posted form: the object is the project with ProjectId (ShowOrHide: ProjectId is the
    // number; CreateFolder and CreateProject: the selection decides).
    TQBClass* RunPosted(std::int64_t Command, std::int32_t ProjectId);

    // ---- Starting ----

    // The Start family on a selection (in selection order) with the clicked item's tag: a
    // folder's projects start in order, sub-folders walked the same way. When the first node
    // is a folder and "ConfirmFolderStart" is on, asks first. Then, when every download is
    // paused, offers to resume. Answers the projects whose run was prepared or delayed.
    int StartNodes(const std::vector<TQBClass*>& Nodes, std::int32_t Tag);
    // Starts one project in the mode of Tag: a delayed start waits for its timer, otherwise
    // the run is prepared now. True when the run began or waits for its delay.
    bool StartProjectDownload(TDClass& Project, std::int32_t Tag);
    // The first half of a start with "runbeforewithdelay=" or "browsebeforewithdelay=": the
    // program is started or the page shown now; true when the run itself waits for its timer
    // (it starts when the timer fires), false when it is to start now (or has no delay).
    bool BeginDelayedStart(TDClass& Project);
    // Prepares and starts a run in the project's current run mode. Scheduled: refused while
    // every download is paused and the project already has a queue. CheckOnly: answers
    // whether the start would be allowed, doing nothing.
    bool BeginProjectRun(TDClass& Project, bool Scheduled, bool CheckOnly);
    // Delayed starts waiting for their timer (the engine does not count as idle meanwhile).
    int DelayedStartsPending() const { return delayedPending_; }

    // ---- Stopping, pausing ----

    // The Stop command on a selection: asks first when the first node is a folder and
    // "ConfirmFolderStart" is on; projects stop, folders stop every project that has records
    // queued or waiting to be parsed.
    void StopNodes(const std::vector<TQBClass*>& Nodes);
    void StopProject(TDClass& Project);
    // Pauses or resumes one project's queue; resuming lets the engine fill its idle
    // connections. False when the project has no queue (nothing to pause).
    bool SetPaused(TDClass& Project, bool Paused);
    bool TogglePause(TDClass& Project);
    bool IsPaused(const TDClass& Project) const;

    // ---- Links added to projects ----

    // Adds a link to Project and queues it at once: a drop with Ctrl, the drop menu's Add, the
    // local web server's followed links and the add-link message. Text is the URL, optionally
    // followed by "post=" and "referer=" lines. The URL is cleaned as entered text, normalised
    // as a starting URL and loses a trailing default document; it becomes a "SingleURL=" line
    // of the project (once; not the project's own first line, and not a page's picture, style
    // sheet or script fetched for a waiting caller). Done (may be null) is signalled when the
    // file is in place, or at once when nothing was queued, so no caller waits for nothing.
    // ApplySubstitutions (the drop menu's "Add link (apply URL Substitutes)"): the project's
    // URL substitution rules rewrite the link first. Answers whether the link was queued.
    // Links of the book-preview site have their page parameters mended (MendBookPreviewLink).
    // With CheckAddedLinks set, a link the project's filters refuse is not added (Done is
    // signalled).
    bool AddLink(TDClass& Project, std::string_view Text, std::shared_ptr<Event> Done = nullptr,
                 bool ApplySubstitutions = false);
    // The links of a dropped page fragment added to Project: each cleaned and normalised as
    // AddLink does (substitution rules applied on request), written as a "SingleURL=" line once
    // and queued unless its file is already in place. Answers the links queued.
    int AddLinks(TDClass& Project, const std::vector<std::string>& Links, bool ApplySubstitutions);
    // The add-link message and the local web server: the link goes to the selected project;
    // without one nothing is added and Done is signalled.
    bool AddLinkToSelected(std::string_view Text, std::shared_ptr<Event> Done = nullptr);
    // Added links are tested against their project's filters first (the browser's automatic
    // saving switched on with Ctrl held sets it; off by default).
    bool CheckAddedLinks = false;

    // ---- Hanging up ----

    // Hangs up the dial-up line: with the external dialer ("AConnect" 2) its hang-up command
    // line ("AEHangup") is started as an argument list, never through a shell. Nothing else
    // dials on this system. True when a program was started.
    bool HangUpModems();

    // ---- Other tree commands ----

    // A full copy of Project (new id) in Project's folder, selected.
    TDClass* Duplicate(TDClass& Project);
    // Renames Object (the tree's edit in place): a folder's caption loses the characters the
    // tree does not keep (CleanFolderCaption) and the incoming folder ("IFolder") follows its
    // folder; line breaks become blanks; an empty caption is refused (false).
    bool Rename(TQBClass& Object, std::string_view Text);
    // The tree's double click on Object: "DblClkAction" 0 browses the project offline, 1 opens
    // its properties; folders and other values do nothing.
    void DoubleClick(TQBClass* Object);

    // ---- Deleting ----

    // Who asks for a Delete command.
    struct TDeleteSource {
        bool KeepFiles = false;  // "Only Project Properties": downloaded files never go
        bool WebServer = false;  // the local web server's pages: no removal question
    };
    // The Delete command on a selection, in selection order (the first node is the focused
    // one): asks "Do you want to remove ..." when "ConfirmDel" is on, and whether downloaded
    // files go at most once, when the first project with files comes ("ConfirmDelPFiles"
    // off: they go). Projects and folders are stopped and taken out of the tree with their
    // data files, the undo list holds them afterwards, and the next node is selected (a tree
    // left empty gets the folder "Default"). False when the user said no.
    bool DeleteNodes(const std::vector<TQBClass*>& Nodes, TDeleteSource Source);
    // Deletes a project's downloaded files (worker), its URL map and its data files; the
    // project stays, stopped. KeepFileTable leaves the file table.
    void DeleteProjectFiles(TDClass& Project, bool KeepFileTable);
    // Who asks for the Delete files command.
    struct TDeleteFilesSource {
        bool WebServer = false;  // the local web server's pages
        bool OneNode = false;    // one node handed over by a caller that asked already
    };
    // The Delete files command: the downloaded files of every project in Nodes (folders walked,
    // a project reached twice done once) go on workers, with the URL map and the data files;
    // the projects stay in the tree, stopped. Asks first whether the files are to go (not for
    // OneNode, and for the web server only when a window is there to ask), then whether their
    // records are kept so that a later run finds changed and new files (yes: the URL map is
    // copied into the file table; no: the file table goes). The web server and OneNode leave
    // the file table as it is. Answers the projects whose files were handed over; -1 when the
    // user said no.
    int DeleteFiles(const std::vector<TQBClass*>& Nodes, TDeleteFilesSource Source);
    // Finishes the deletions and file moves an earlier process left unfinished (their notes
    // beneath the data folder, see project_delete.h and project_mover.h), each on a worker; a
    // note that cannot be read is reported and left. Answers the workers started.
    int ResumePendingDeletions();

    // ---- Moving files ----

    // Moves Project's downloaded files from OldRoot to NewRoot on a worker (its URL map is
    // closed first and written again by the worker; the move is written down until it ended).
    // The project is stopped and cannot start until the move has ended. Progress reaches the
    // window's gauge; setting *Stop ends the move between two files. Done runs on the main
    // thread at the end. False (Done not called) when the roots do not allow a move, the
    // project has nothing mapped, or no worker could be had.
    // Signals, when given, get the move's progress for a progress window.
    bool MoveProjectFiles(TDClass& Project, std::string_view OldRoot, std::string_view NewRoot,
                          std::shared_ptr<std::atomic<bool>> Stop,
                          std::function<void(const TMoveCounts&)> Done,
                          std::shared_ptr<TMoveSignals> Signals = nullptr);
    // Moves the downloaded files of Folder's own projects (the direct children whose download
    // folder is the folder's) from the folder's download root to NewRoot, one project after
    // another on one worker, each as MoveProjectFiles does. Done runs on the main thread once
    // every project is done, with the sum of their counts. False (Done not called) when the
    // roots do not allow a move, no project has anything mapped, or no worker could be had.
    bool MoveFolderFiles(TDContainer& Folder, std::string_view NewRoot, std::shared_ptr<std::atomic<bool>> Stop,
                         std::function<void(const TMoveCounts&)> Done,
                         std::shared_ptr<TMoveSignals> Signals = nullptr);
    // Whether Project's files are being moved.
    bool FilesMoving(const TDClass& Project) const;
    // Moves of files whose workers have not ended.
    int MovesRunning() const { return movesRunning_; }
    // The automation's move: Project to the end of Folder; when the two folders' download roots
    // differ, its files follow without asking (Done as above, not called when nothing moves).
    // False when the project or folder is not in the tree.
    bool MoveProjectToFolder(TDClass& Project, TDContainer& Folder,
                             std::function<void(const TMoveCounts&)> Done = {});
    // Projects of a deletion whose files are still being deleted.
    int DeletionsRunning() const { return deletionsRunning_; }
    // Each project the Delete command removed, with its folder path ("\" before each folder
    // caption from the top): for the deleted-projects store.
    std::function<void(TDClass& Project, const std::string& FolderPath)> ProjectDeleted;
    // The Undo Delete command: the undo list back into the tree at its place; answers the last
    // object restored (selected), null when the list was empty.
    TQBClass* UndoDelete();

    // Recomputes a project's node pictures from the engine's pause states.
    void RefreshPictures(TDClass& Project);

private:
    void StartFolder(TDContainer& Folder, std::int32_t Tag, int& Started);
    void StopFolder(TDContainer& Folder);
    void StartFromCommand(TMainCommand Command, TDClass& Project);
    void DelayedStartFired(std::int32_t ProjectId);
    void DeleteByCommand(TMainCommand Command, TQBClass& Object);
    // Files of a project handed to a worker; Then runs on the main thread when it ended.
    bool DeleteMapOnWorker(TDClass& Project, std::function<void()> Then);
    // Job on a worker, written down beneath the data folder until it ended (Journal: a note
    // that exists already). False when no worker could be had.
    bool StartJournaledDeletion(TMappedDeletion Job, std::string Journal, std::function<void()> Then);
    // Everything of a project but its place in the tree: stopped, out of the sequencer, its
    // files by the policy (asked when Ask and it has files), its URL map and data files.
    void ReleaseProject(TDClass& Project, TFilePolicy& Files);
    void ReleaseFolder(TDContainer& Folder, TFilePolicy& Files);
    // Takes the objects out of the tree (they live until the next second, so that engine
    // callbacks queued for them still find them) and selects the node after Focused; an empty
    // tree gets the folder "Default".
    void RemoveNodes(const std::vector<TQBClass*>& Nodes, TQBClass* Focused);
    std::vector<std::string> AncestorCaptions(const TQBClass* Object) const;
    bool Ask(const std::string& Question) const;
    // A link as entered text made a starting URL (cleaned, normalised, a trailing default
    // document removed and the substitution rules applied on request); empty when nothing is left.
    std::string AddedLinkUrl(TDClass& Project, std::string_view Link, bool ApplySubstitutions,
                             bool StripDefault) const;
    void Progress(int Value) const;

    TProgramShell& shell_;
    std::unique_ptr<QObject> timers_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::vector<std::unique_ptr<TQBClass>> discarded_;
    int delayedPending_ = 0;
    int deletionsRunning_ = 0;
    // A run that waits for its old files to be deleted.
    std::vector<std::int32_t> heldForDeletion_;
    // Projects whose files are moving (by id).
    std::vector<std::int32_t> moving_;
    int movesRunning_ = 0;
    // Moves on one worker, each written down as its Journal (made when empty) until it ended.
    struct TJournaledMove {
        TFilesMoveJob Job;
        std::string Journal;
        std::int32_t ProjectId = 0;
        std::function<void(const TMoveCounts&)> Done;
    };
    bool StartJournaledMoves(std::vector<TJournaledMove> Moves, std::shared_ptr<std::atomic<bool>> Stop,
                             std::shared_ptr<TMoveSignals> Signals);
    bool StartJournaledMove(TFilesMoveJob Job, std::string Journal, std::shared_ptr<std::atomic<bool>> Stop,
                            std::int32_t ProjectId, std::function<void(const TMoveCounts&)> Done);
};

}  // namespace tw
