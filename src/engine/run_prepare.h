// Preparing and starting a project's run: the run state is reset, the option lines of the URL
// text read, the project's URL-filter plug-in loaded, the "runbefore" program started, and the
// first download records queued: one for every combination of starting URL, POST line and
// cookie line, or, in an update run, one for every file of the project's file table. A new
// run then opens the project's WARC file and writes its "warcinfo" record.
//
// Everything here runs on the main thread.
//
// Safety: programs named by the option lines are started with an argument list, never through
// a shell; the option lines of a project from outside stay inert until the user confirms them
// (the option reader leaves them out); a filter plug-in is only loaded from the program's
// plug-in folder; an existing WARC file is never truncated unless the owner confirms it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"

namespace tw {

class TDClass;
class Event;
class TGetRec;

// Prepares and starts a run of Project. Automatic is copied into every start record. True
// when at least one record had a usable URL (or, in an update run, one file was queued).
bool PrepareProjectStart(TDClass& Project, bool Automatic);

// Prepares the run and lets the queue manager start downloads: the one call that runs a
// project. False when nothing could be queued (or no queue manager exists).
bool StartProjectRun(TDClass& Project, bool Automatic = false);

// Queues one URL added by hand. Text's first line is the URL; a later line beginning with
// "post=" gives its POST data, one beginning with "referer=" its referer. WaitEvent, when
// given, is signalled when the file is in place. True when the queue took the record.
bool AddUrlToQueue(TDClass& Project, std::string_view Text, std::shared_ptr<Event> WaitEvent,
                   bool SkipExisting);

// Hands Waiter to the record of Text's URL (read and normalised as AddUrlToQueue reads it)
// that already waits in Project's queue in memory or is being fetched; false when there is
// none, and the caller queues the URL itself.
bool HandWaiterToQueuedRecord(TDClass& Project, std::string_view Text, std::shared_ptr<Event> Waiter);

// ---- Pieces the preparation uses, open for their own callers and tests ----

// Dated archive folders of a new run: ArchivesList gets the run's subfolder name, and the
// previous run's folder becomes the other download folder where existing files are looked
// for. PrevDD becomes the run's download folder.
void ApplyDatedArchiveFolders(TDClass& Project);

// Splits an argument text into arguments: blanks separate, double quotes group (a doubled
// quote inside a quoted part is a literal quote; backslashes are ordinary characters).
std::vector<std::string> SplitProgramArguments(std::string_view Text);
// Starts a program with an argument list (no shell) without waiting for it. False when it
// could not be started.
bool StartProgramDetached(const std::vector<std::string>& Argv);
// Starts the program of a "runbefore" value (program, blank, arguments). False on failure.
bool RunBeforeProgram(std::string_view Value);

// Loads the filter plug-in at Path (once per run) and calls its Initialize with Param. A
// missing file or a library without all three entries leaves the project without a plug-in.
void LoadFilterPlugin(TDClass& Project, const std::string& Path, const std::string& Param);

// Asks the project's filter plug-in about a received file. Files of 2 GB or more are not
// handed to it (their size does not fit its 32-bit argument) and count as accepted. Message
// receives the plug-in's message text (empty when none).
enum class TFilterVerdict { NoPlugin, Accepted, Rejected, TooLarge };
TFilterVerdict AskFilterPlugin(TDClass& Project, std::string_view Data,
                               const std::string& ContentType, std::string& Message);

// The "warcinfo" record of a new WARC file named FileName.
std::string WarcInfoRecord(std::string_view FileName, std::string_view Caption);
// Opens the project's WARC file for the run and writes its "warcinfo" record. An existing
// file is truncated only when the confirmation hook answers true; without a hook (no user to
// ask) records are appended to it. A file that cannot be created is reported.
void OpenProjectWarc(TDClass& Project);

// ---- Owner hooks (each optional; main thread) ----
struct TRunPrepareHooks {
    // The main window deletes the project's downloaded files ("deletefilesbeforedownload");
    // called synchronously.
    std::function<void(TDClass& Project)> DeleteProjectFiles;
    // Asked before an existing WARC file would be truncated; true allows it.
    std::function<bool(const std::string& FileName)> ConfirmWarcOverwrite;
    // The browser's save step, given to the start records of a project whose pages are fetched
    // through the built-in browser in a run of missing files only.
    std::function<void(TGetRec& Rec)> BrowserSaveHook;
    // The clock of the preparation (tests set a fixed one).
    std::function<TDateTime()> Clock;
};
void SetRunPrepareHooks(TRunPrepareHooks Hooks);

}  // namespace tw
