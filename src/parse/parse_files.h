// The files of the parse step: reading the source (with its fallbacks: a folder saved in place
// of a page, a file kept in the project's other download folder or one of its overflow
// folders, a file another thread still holds), the free-space check before anything is
// written, the creation of the target (a folder in the way makes the page that folder's
// default document), and the two tails of every call: KeepPrimaryCopy and FinishParseCleanup.
//
// Failures end the call without an exception: they are reported through the running parser
// (TParser::SetStatusMessage) or, without one, posted to the queue window, and recorded in the
// outcome's message list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "parse/parse_state.h"
#include "parse/parse_step.h"

namespace tw {

enum class TSourceRead : std::uint8_t {
    Read,      // the text is in LowBuf / LowText
    Failed,    // nothing could be read (reported)
    Bypass,    // a large stream file: not read
    TooLarge,  // above ParseTextLimit: not read
};

// Reads the body into the state's working buffer (text length + kParseReadReserve bytes).
TSourceRead ReadParseSource(ParseState& State, TParseOutcome& Out);
// The free-space check; false when the call has to end (reported).
bool CheckParseDiskSpace(ParseState& State, TParseOutcome& Out);
// Makes the output for TargetFile (OutFile); false when none could be made (reported). A
// folder in TargetFile's place makes the page that folder's default document.
//
// The output is a temporary file beside the target, made by the download store beneath the
// project's download folder (no link followed, never an existing name): KeepPrimaryCopy hands
// it back to the store once the page is complete, where it takes the target's name and then
// the page's description record is written; every other end of the call (an error, a failed
// write, FinishParseCleanup without KeepPrimaryCopy) removes it. The target is therefore always
// the old file or the new one, also after a crash; a source that is the target itself has been
// read whole before the rename.
bool CreateParseTarget(ParseState& State, TParseOutcome& Out);
// Puts the making of the output off (State.TargetDeferred) when the file routines' own notes
// tell that TargetFile is free in a folder they made during this run, so that no folder and no
// link can stand in its way; false when it has to be made now by CreateParseTarget. A page's walk
// then runs before its file exists, and its found links go ahead while the file is made.
bool DeferParseTarget(ParseState& State);
// Makes the output put off by DeferParseTarget. False when it could not be made: reported as
// CreateParseTarget reports it, but without the folder fallback (the page's links were made for
// the page's own place already), and State.TargetCreateFailed is set.
bool MakeDeferredParseTarget(ParseState& State);
// True while the step has an output: open, or put off.
inline bool HasParseOutput(const ParseState& State) {
    return State.OutFile != InvalidHandle || State.TargetDeferred;
}

// The folder a file of the parse is written beneath: the project's download folder when Target
// lies in it, otherwise Target's own folder.
std::string ParseTargetRoot(const ParseState& State, std::string_view Target);
// The output's steps: open the temporary for TargetFile (no message; errno set); hand it to the
// store with Rest's records and deletions and wait for the outcome (the output's date is the
// record's file date; a failed write or rename removes the temporary and leaves the old file,
// the records and the companions as they were); or drop it.
bool OpenParseTarget(ParseState& State);
StoreResult CommitParseTarget(ParseState& State, StoreRequest Rest);
void CloseParseTarget(ParseState& State);
// The plain paths that put the page in place without rewriting it: TargetFile is replaced
// atomically by Len bytes of Data, or by a copy of Source, and gets the page's description
// record once it is in place.
bool ReplaceParseTarget(const ParseState& State, const char* Data, std::int64_t Len);
bool CopyToParseTarget(const ParseState& State, std::string_view Source);

// A page handed to the store without waiting for its commit, by a parser that lets its thread go
// meanwhile (TParser::SetCommitPending). KeepPrimaryCopy hands the complete output over with
// Done as the request's report (unless a ".primary" copy is written after the page, which waits
// as before), FinishParseCleanup leaves the retirement of the source to Finish, and the parser
// runs Finish once Done has come: the parse's tail in the order it has when the commit is waited
// for.
struct TPageCommitLater {
    // The store's report (on the thread that ended the request); set by the parser.
    std::function<void(const StoreResult&)> Done;
    bool Submitted = false;  // the output was handed over: Done will come
    std::string TargetFile;
    // The source FinishParseCleanup leaves, retired by Finish as it would have been: a
    // ".primary" source only when the page was put in place. SourceRoot: the download folder the
    // source lies beneath (its deletion then goes through the store), empty when elsewhere.
    bool RetireSource = false;
    bool SourceIsPrimary = false;
    std::string SourceFile, SourceRoot;
    // Reports a commit that failed (a full disk held until the parser ends) or lets go of what
    // the record carried for it, then retires the source.
    void Finish(TGetRec& Rec, TParser* Parser, const StoreResult& Result);
};

// Reports Text for the state's record: through its parser, or to the queue window. HoldUntilEnd
// marks the low-disk message (all downloads stop when the parser ends).
void ReportParseMessage(ParseState& State, TParseOutcome& Out, const std::string& Text,
                        bool HoldUntilEnd);

// Completes a parsed file (rest of the text, flush, date, rename into place, the page's
// description record marked as parsed, the ".primary" copy kept or retired after the mark),
// then FinishParseCleanup. A failed write or rename leaves the old file, the record unmarked and
// the ".primary" copy, and is reported ("Error writing file: " with the system's text; a full
// disk stops the downloads when the parser ends).
void KeepPrimaryCopy(ParseState& State);
// Releases the buffers, drops an output not completed, deletes the source when marked for deletion
// (except a ".primary" source of a project with "keepprimary" or of a page that could not be put
// in place), frees the record's body.
void FinishParseCleanup(ParseState& State);

// The free space of a path's drive; tests replace it (null restores the system's).
void SetDiskFreeProbe(std::function<std::int64_t(std::string_view Path)> Probe);
std::int64_t ParseDiskFree(std::string_view Path);

// The process-wide low-disk notice and the path it concerns (written on the main thread).
struct TLowDisk {
    std::string Notice;
    std::string Path;
};
TLowDisk CurrentLowDisk();
void SetLowDisk(std::string Notice, std::string Path);

}  // namespace tw
