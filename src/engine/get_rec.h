// TGetRec: one URL of a project on its way through the engine.
//
// A record is made when a starting URL is queued or a found link is accepted; it waits in its
// project's queue, is bound to an idle client, has its existing local copy examined on a
// preparation thread, is requested, followed through the reply callbacks, handed to the parse
// backlog and a parser thread, and freed. Queue files, spill files, the project list's running
// downloads and clipboard copies keep it as object text (class code 2, see SaveTo below).
//
// The record derives from the two records the store already reads: the URL filter's record
// (URL, PostData, LName, Referer, levels, group, reject code ...) and the local-name record
// (Project, UnicodeNames, OnLocalName). So the filter decision and the link form of the local
// path scheme take a TGetRec as it is.
//
// Size: a crawl keeps hundreds of thousands of records. Fields that every queued record needs
// live in the record itself; the texts, buffers and callbacks that only matter while a record
// is being transferred, prepared or parsed live in a TGetRecWork that is made on first use
// (Work()) and read through Ext() (an empty shared default when there is none), so a queued
// record stays a few hundred bytes (bench/get_rec.cpp measures it).
//
// Threads: a record is touched by one thread at a time: the main thread (queue, client
// callbacks), one preparation thread while Preparing() holds, or one parser thread. The only
// field shared between threads is the preparation state, which is atomic: ReleaseGetRec and
// FinishPreparing may meet from two threads and exactly one of them frees the record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/link_kind.h"
#include "foundation/an_stream.h"
#include "foundation/file_util.h"
#include "foundation/gunzip.h"
#include "platform/kept_buffers.h"
#include "store/local_link.h"
#include "store/project_filter.h"

namespace tw {

class TDClass;
class THTTPClient;
class Thread;
class Event;
class TStringList;
class TGetRec;
struct TFTRec;
// The description record of a saved file (the store's description files define it).
struct TDescr3Rec;
class StoreTicket;
struct TAheadPrep;

// A body received into memory: Length bytes used of Capacity. Buffers the record makes hold a
// zero byte after the data.
struct TRecBody {
    KeptBuffer Bytes;  // from MakeBodyBuffer
    std::size_t Length = 0;
    std::size_t Capacity = 0;

    bool Empty() const { return !Bytes || Length == 0; }
    std::string_view View() const { return Bytes ? std::string_view(Bytes.get(), Length) : ""; }
    // Replaces the body by a copy of Data in a buffer of Data's length + Extra bytes (zeroed
    // after the data).
    void Assign(std::string_view Data, std::size_t Extra = 10);
    void Clear();
};

// A buffer for a body received into memory, Bytes long. A large one is mapped, and its
// mapping kept for the next large body once it is freed (platform/kept_buffers): received
// bodies are made on the main thread and freed by the store's writers, a few each millisecond
// on a site of large files. Fill tells whether a new mapping is written whole (a body of
// announced length) or may stay mostly unused (a guess).
KeptBuffer MakeBodyBuffer(std::size_t Bytes, TBufferFill Fill);
// Gives the mappings kept for bodies back to the system (after a run).
void ReleaseKeptBodyBuffers();

// The largest number of first bytes of an image body kept for the dimension filter, and the
// size of the buffer that holds them.
inline constexpr std::int32_t kDimsKeep = 70000;
inline constexpr std::int32_t kDimsBufferSize = 70100;

// The fields a record needs only while it is transferred, prepared or parsed.
struct TGetRecWork {
    TGetRecWork();
    ~TGetRecWork();

    // ---- Stored texts of a record in flight (keys thrS, thrD, AskRealm, ... of SaveTo) ----
    // Temporary receive file ("htt*.tmp" in the temporary folder) or the ".primary" name.
    std::string Temp;
    // File the parser reads / final local file the parser writes.
    std::string ParseSource;
    std::string ParseTarget;
    // Realm of the credentials request (or "ntlm").
    std::string AskRealm;
    // Last 100 bytes of the previous incomplete HTML body.
    std::string LastSignature;
    // File the parse step copies into place, and its destination (or the ".primary" companion).
    std::string CopyFrom;
    std::string CopyTo;
    // File whose move into place the parser waits for.
    std::string WaitFor;
    // Raw reply header text, several lines.
    std::string Header;

    // ---- Run-time only ----
    // The URL before the first redirect; the fragment of the last redirect target.
    std::string FirstUrl;
    std::string Fragment;
    // First bytes of an image body (kDimsKeep at most, in a kDimsBufferSize buffer).
    std::unique_ptr<std::uint8_t[]> DimsBuffer;
    std::int32_t DimsLength = 0;
    // Alternative URLs for the same file, taken one by one on failure.
    std::unique_ptr<TStringList> Mirrors;
    // Name of the video-site rule the parse step applies to the reply.
    std::string VideoRule;
    // Local name chosen by the parse step; replaces the computed one once (with PresetDepth).
    std::string PresetName;
    // Description record of the local copy (valid when the record's DescrValid is set).
    std::shared_ptr<TDescr3Rec> Descr;
    // The local name for which LocalExists was decided; where the copy was found in the
    // project's other download folder; a file that must become a folder.
    std::string CheckedName;
    std::string AltCopy;
    std::string ConvertPath;
    // Conditional-request data found by the preparation, handed to the client by the request.
    std::string IfModifiedSince;
    std::int64_t ExpectedLength = 0;
    // The hand-over of found links in which the record was prepared ahead (0: it was not); see
    // PrepareFoundLinksAhead.
    std::uint64_t PreparedAhead = 0;
    // The preparation a preparation thread makes while the record waits near the front of its
    // queue (see PrepareQueuedAhead); null when none was asked for.
    std::shared_ptr<TAheadPrep> AheadPrep;
    // The "skipparsingafter=" cut of the reply data.
    bool SkipArmed = false;
    bool SkipCut = false;
    std::unique_ptr<std::uint8_t[]> SkipTail;
    std::int32_t SkipTailLen = 0;
    std::int32_t SkipMaxLen = 0;
    // Body bytes received by the current transfer (counted by the data callback).
    std::int64_t BodyBytes = 0;
    // The ".primary" companion a stored file's description step deletes (left from an earlier
    // run).
    std::string PrimaryToDelete;
    // The request the client sent (credentials masked) and the server's IPv4 address (network
    // order), kept at the end of the transfer for the WARC records.
    std::string RequestText;
    std::uint32_t ServerIp = 0;
    // Set when the download store is moving the received file to WaitFor's destination.
    std::shared_ptr<StoreTicket> WaitForDone;
    // The description record the stored file gets once the parse has put its page in place
    // (written with the page, never before it).
    std::shared_ptr<TDescr3Rec> PageDescr;

    // ---- Hooks that the parse step and the callers of subsystems above set ----
    // Called by the parser for each link found in the record's page before its own processing;
    // true: the link is taken care of.
    std::function<bool(TGetRec& Page, TGetRec& Link, const std::string& Suffix)> LinkVisitor;
    // Found-link notice (the link's text and kind) and title notice of the parse step.
    std::function<void(TGetRec& Rec, const std::string& Link, std::int32_t Kind)> OnFoundLink;
    // The same notice with the link's text (its anchor text, an image's alt text; empty when
    // the link has none), raised right after OnFoundLink.
    std::function<void(TGetRec& Rec, const std::string& Link, const std::string& Text, std::int32_t Kind)>
        OnFoundLinkText;
    std::function<void(TGetRec& Rec, const std::string& Title)> OnTitle;
    // Hook of a page saved through the built-in browser, with its data.
    std::function<void(TGetRec& Rec)> BrowserSaveHook;
    void* BrowserSaveData = nullptr;
    // Export parse: the link-rewrite callback (link by reference, link kind, no-redirect flag),
    // the unescaped name (the second URL field), the MHT and keep-online-links flags, the local
    // source path, and the stop flag the callback sets when the export is told to stop.
    std::function<void(TGetRec* Rec, std::string& Link, std::int32_t Kind, bool NoRedirect)>
        OnRewriteLink;
    std::string UnescapedUrl;
    bool MhtMode = false;
    bool KeepOnline = false;
    std::string LocalSource;
    bool StopRequested = false;
};

class TGetRec : public TClass, public TFilterRecord, public TLocalNameRecord {
public:
    // An empty record: Retries from the program options (0 when negative), no file handle,
    // every text empty, every flag false, no group, no body, no event.
    TGetRec();
    // Closes FileHandle, deletes the temporary receive file (an "htt*.tmp" name inside the
    // temporary folder) and the copy source of a finished copy (inside the project's download
    // folder or the temporary folder), signals and drops DoneEvent.
    ~TGetRec() override;
    TGetRec(const TGetRec&) = delete;
    TGetRec& operator=(const TGetRec&) = delete;

    // Copies FNameFromPost, SecretBody, ProjectPost, URL, InitWay, URLPsw, Referer, Project, NewLev, Cookie, ScriptFile,
    // StartingURL, Lev, AbsLev, JavaClass, ClassBase, Img, IsImage, PostData, FName and
    // MIMEType from Source; nothing else.
    void Assign(const TGetRec& Source);

    // The stored form: one block of "Key=value" lines (see get_rec_stream.cpp). Every text is
    // written with the stream's line-break encoding, so no value can start a key or a block of
    // its own; URLPsw is never written (a loaded record takes the project's credentials again
    // when it is requested).
    void LoadFrom(TAnStream& Stream) override;
    void SaveTo(TAnStream& Stream) override;

    // The working part, made on first use; Ext() reads it without making it.
    TGetRecWork& Work();
    const TGetRecWork& Ext() const;
    bool HasWork() const { return Work_ != nullptr; }
    // Frees the working part (a record going back into its queue).
    void DropWork() { Work_.reset(); }

    // ---- Preparation hand-over ----
    // Set by the main thread before a preparation thread takes the record.
    void BeginPreparing();
    // Clears Preparing (the ready message arrived); frees the record when it was released
    // meanwhile and answers true then (Rec is gone).
    static bool FinishPreparing(TGetRec* Rec);
    bool Preparing() const;
    bool FreeWhenPrepared() const;

    // ===== Stored fields (their keys in SaveTo) =====
    // (From the filter record: URL, PostData, LName, Referer, NotHTML, StartingURL, Lev,
    // NewLev, ContentGroup (PFT), GroupFixed, FromImgTag, NoLoginServer, RejectCode.)
    // (From the local-name record: Project (IID), UnicodeNames, OnLocalName.)
    bool Img = false;             // asked for by the user or the project; inherited by links
    std::int32_t AbsLev = 0;      // absolute level
    std::string FName;            // full local file name under the download folder
    std::string Path;             // folder part of FName (no final backslash)
    std::string RFile;            // file-name part of FName
    std::string InitWay;          // copied from the referring record
    bool JavaClass = false;       // the URL is a Java class file
    std::string ClassBase;        // code base of a Java class
    std::int32_t Depth = 0;       // slash runs after "://", raised by the local-name mapping
    bool IsImage = false;         // found as an image
    std::string URLPsw;           // "user:password" for this URL (never stored)
    std::int32_t Retries = 0;     // attempts left
    std::string MovedFrom;        // local name before the last redirect
    std::string MovedTo;          // local name after it (target of the redirect stub)
    std::string MIMEType;         // content type, lower case
    bool Writable = false;        // the parser must write ParseTarget
    bool DeleteTemp = false;      // the parser deletes ParseSource when done
    bool ToOnNewFile = false;     // read and set by the parse step
    std::int32_t MaxSize = 0;     // largest size seen of an incomplete body
    std::string Cookie;           // cookie text sent instead of the client's own
    bool Automatic = false;       // a starting record of the run preparation
    bool KeywordsNotFound = false;
    // The body's content coding while it is still encoded (stored as "GZipped" or "Deflated").
    ContentCoding Coding = ContentCoding::Identity;
    bool Encoded() const { return Coding != ContentCoding::Identity; }
    bool ScriptFile = false;      // the URL is a script
    std::string RTSPProxy;        // proxy line for this record only
    bool RFileExists = false;     // the local file exists and is not empty
    bool FNameFromPost = false;   // the POST body is part of the local name
    // The POST body carries a password: it never becomes part of a local name, a URL map
    // entry or a log line, and it is never written to a queue, spill or backlog file (such a
    // record read back from one is dropped, so it is not resumed by a later run).
    bool SecretBody = false;
    // The POST body is one of the project's own POST lines (a starting record of its run): only
    // such a body gets a recorded login's passwords put in when it is sent.
    bool ProjectPost = false;
    bool UseRefererForXML = false;
    TLinkKind LinkKind = TLinkKind::lkComment;  // kind of link the record came from
    bool Restored = false;        // rebuilt from the file table; SubD ... NeedPrimary stored
    bool SubD = false;
    std::string Modf;             // stored modification stamp
    std::int32_t OLen = 0;        // stored length
    bool NeedPrimary = false;
    TRecBody Data;                // body received into memory

    // ===== Run-time fields =====
    THTTPClient* Client = nullptr;  // the client the record is bound to
    bool Busy = false;              // bound to a client
    int FileHandle = -1;            // open receive file (-1 none)
    std::uint64_t FileOpened = 0;   // when FileHandle was opened among the store's files
    Thread* ParseThread = nullptr;  // the parser thread that holds the record
    bool SniffPending = false;      // the first data block still has to be sniffed
    bool KeepErrorPage = false;     // a site rule keeps this 404 page as a page
    bool Marked404 = false;         // the 404 body contains ">404 "
    bool Forced = false;            // added by hand: passes the filters
    bool KeepStartName = false;     // a starting record that skips the Content-Disposition check
    std::int32_t ExtraDepth = 0;    // folder levels the local-name mapping added
    std::int32_t Received = 0;      // body length of the finished transfer
    std::int32_t Status = 0;        // status of the finished transfer
    std::int32_t LinkDbId = 0;      // id the link database returned
    bool ContentFilterDone = false;
    std::int32_t PresetDepth = 0;   // depth that goes with Work().PresetName
    bool KeepLocalName = false;     // local name kept, always fetched, no If-Modified-Since
    std::int64_t FreeSpace = -1;    // free bytes on the local file's drive (negative: unknown)
    bool LocalExists = false;       // the local copy exists
    bool HasPrimary = false;        // its ".primary" companion exists
    bool DescrValid = false;        // Work().Descr was read
    bool IsFolder = false;          // FName is an existing folder
    bool KeepAmp = false;           // keep "&amp;" in the URL
    bool NoFollow = false;          // the filters refused the page as a page
    bool ExpectImage = false;       // an Images record fails on a text reply
    std::int32_t RedirectCount = 0;
    std::int32_t ContentRetries = 0;
    bool KeywordsSearched = false;
    double FileTime = 0;            // Last-Modified of the reply
    std::shared_ptr<Event> DoneEvent;  // signalled when the file is in place
    // Waiters handed over when the same URL was asked for again while this record waited or
    // was fetched; told together with DoneEvent.
    std::vector<std::shared_ptr<Event>> MoreDoneEvents;
    bool FromStylesheet = false;    // the link stood in a stylesheet link tag
    bool RunScripts = false;        // the page's scripts go through the script link finder
    bool SingleFile = false;        // the page is saved as one file
    bool LocalTree = false;         // a record without a project in a local folder tree
    bool KeepTargets = false;       // saved links are written as their targets
    // Marks of the run preparation: a "singleurl=" start, one of several starts, the first
    // record of the run (two marks).
    bool SingleUrl = false;
    bool SeveralStarts = false;
    bool FirstRecord = false;
    bool FirstRecord2 = false;
    // Parse-step switches: scripts of complex pages are run, and the two parse-only flags.
    bool ComplexScripts = false;
    bool ParseOnly = false;
    bool ParseOnly2 = false;
    // A page saved through the built-in browser.
    bool BrowserPage = false;
    // Placed in front of its queue once (then cleared), as a record with a done event is.
    bool FrontOnce = false;
    // Adds a waiter: the done event when there is none yet, else one more to tell with it.
    void AddDoneEvent(std::shared_ptr<Event> Waiter);
    // Preparations of the record that failed or were cancelled.
    std::int32_t PrepareFailures = 0;

private:
    std::unique_ptr<TGetRecWork> Work_;
    static constexpr std::uint8_t kPreparing = 1;
    static constexpr std::uint8_t kFreeWhenPrepared = 2;
    std::atomic<std::uint8_t> PrepState_{0};

    friend void ReleaseGetRec(TGetRec* Rec);
};

// The one way to free a record: null is ignored; a record that a preparation thread holds is
// only marked (FinishPreparing frees it); any other record is destroyed at once.
void ReleaseGetRec(TGetRec* Rec);

// Deleter for owning pointers that go through ReleaseGetRec.
struct TGetRecRelease {
    void operator()(TGetRec* Rec) const { ReleaseGetRec(Rec); }
};
using TGetRecPtr = std::unique_ptr<TGetRec, TGetRecRelease>;

// Reads objects from In until a record of a known project comes; other objects, and records
// deleted in place, whose project is gone or whose secret body was left out, are dropped.
// Null when the stream has ended.
TGetRec* ReadQueuedRecord(TAnStream& In);

// A record read away from the main thread: what binds it to its project (the project tree is
// the main thread's) is kept beside it until BindQueuedRecord.
struct TUnboundRecord {
    TGetRec* Rec = nullptr;
    std::int32_t ProjectId = -1;
    bool Live = false;       // not deleted in place, and naming a project
    std::int8_t Group = -1;  // its file-type group, -1 none
};
// Reads every record of In without looking at the project tree (any thread).
std::vector<TUnboundRecord> ReadUnboundRecords(TAnStream& In);
// Binds a record of ReadUnboundRecords to its project (main thread): null, the record freed,
// where ReadQueuedRecord would have dropped it.
TGetRec* BindQueuedRecord(const TUnboundRecord& Read);

// Registers TGetRec for class code 2 of the engine's object streams (again: replaces).
void RegisterGetRecStreamClass();

// The stored names of the file-type groups, by group index ("Text" ... "Other").
std::string_view GroupStoredName(int Group);

// UTF-8 text converted to the ANSI code page; the input itself when that gives an empty text.
std::string Utf8ToAnsiOrKeep(std::string_view Text);

}  // namespace tw
