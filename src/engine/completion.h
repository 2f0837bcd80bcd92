// The end of a record's transfer (main thread): what the end means (aborted, failed, an
// incomplete body to fetch again, a redirect, a credentials request, an unchanged file, an
// error page or a file to store) and where the record goes afterwards.
//
// Every call of RecordOnDone raises the project's parse-pending count once on entry and every
// path lowers it exactly once: directly, through DiscardBody with the decrement, through
// FinishRecord, or later through the parser that takes the record from the parse backlog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/http_client_settings.h"
#include "store/download_store.h"

namespace tw {

class TGetRec;
class THTTPClient;
class TDClass;

// The receive file's descriptor while the completion of its record decides what becomes of the
// file: handed to the download store with the request that moves that file into place (the
// store flushes the file through it), closed when the completion ends otherwise.
struct ReceivedFile {
    std::string Name;  // the receive file the descriptor is open on
    StoreSourceFile File;
    // The descriptor for a request that moves Source into place: handed over when Source is
    // this file, none otherwise.
    StoreSourceFile TakeFor(std::string_view Source);
};

inline constexpr const char* kMsgProbablyIncomplete = "File is probably incomplete, retrying.";
// Times a record whose reply broke off, or whose server could not be reached, is queued again
// at most when the options leave Retries at its default (the client has continued, restarted or
// reconnected it already); then it counts as an error.
inline constexpr std::int32_t kBrokenTransferRetries = 2;
// The options' Retries that stands for "as often as it takes" (also what a stored 0 becomes).
inline constexpr std::int32_t kDefaultRetries = 99;
// Tries of a record whose reply broke off or whose server could not be reached or stayed
// silent: the options' Retries when the user chose one, else kBrokenTransferRetries + 1.
constexpr std::int32_t BrokenTransferTries(std::int32_t OptionRetries) {
    return OptionRetries <= 0 || OptionRetries >= kDefaultRetries ? kBrokenTransferRetries + 1
                                                                  : OptionRetries;
}
// Redirects a record follows; the next one drops it.
inline constexpr std::int32_t kMaxRedirects = 7;
// Bodies on disk larger than this are not read for the completeness check (they count as
// complete).
inline constexpr std::int64_t kMaxCheckedBody = 64ll << 20;

// Installs the record's reply handlers on the request step (header, data, write, done).
void InstallRecordReplyHandlers();

// The done callback with the client's end code; Client is null for a record that needed no
// transfer (Status 304).
void RecordOnDone(TGetRec& Rec, THTTPClient* Client, TDoneCode Code);

// Deletes the receive file (Temp) and frees the memory body; with Decrement also lowers the
// project's parse-pending count by 1.
void DiscardBody(TGetRec& Rec, bool Decrement);
// Lowers the parse-pending count, finishes the run when the project is idle, and releases the
// record.
void FinishRecord(TGetRec& Rec);
// Finishes the project's run when it has neither queued nor parse-pending records.
void FinishProjectWhenIdle(TDClass& Project);
// Queues the record again at the end (random pause on).
void QueueAgain(TGetRec& Rec, bool Front = false);
// Takes the first mirror as the URL; true when there was one.
bool NextMirror(TGetRec& Rec);

// Servers of a run that could not be reached: a name that does not resolve, a port where
// nothing listens, no route, seen without a proxy on a record whose tries were all spent, or on
// as many tries of the server's records together as one record has, with no answer from the
// server between them. The server's other records of the run then fail at once with the same
// reason instead of each trying and pausing again. A new run of the project starts with none.
void ForgetFailedServers(const TDClass& Project);
// Ends Rec as failed, counted and reported like a failed transfer, when its server failed
// earlier in the run; true when it did (the record is then released).
bool FailRecordOfFailedServer(TGetRec& Rec);

// Hands the record to the parse backlog with its source, target and flags. Without a parse
// backlog installed, the file is put in place through the download store and the record is
// finished, so that downloads still end.
void AddToParseBacklog(TGetRec& Rec, const std::string& Source, const std::string& Target,
                       bool Writable, bool DeleteSource);

// The download store's completion for a file of Rec: once the file is in place, on the main
// thread, it goes to the index and to the queue manager's OnFileSaved callback with Size (a copy
// of the record's main fields, while its project is still there); a failure goes to the log
// (ReportStoreFailure).
std::function<void(const StoreResult&)> ReportWhenStored(const TGetRec& Rec, std::int64_t Size);
// Logs a failed store request, from any thread: "Error writing file: <name> Error code=<code>
// <text>"; a full disk stops the downloads.
void ReportStoreFailure(const StoreResult& Result);

// The completeness check of a body (HTML, GIF, JPEG); Kind "html", "gif" or "jpeg". Updates
// MaxSize and LastSignature as the check does; true when the body counts as complete.
bool BodyLooksComplete(TGetRec& Rec, std::string_view Kind, std::string_view Body);

// The parts of the status table that live elsewhere.
void HandleRedirect(TGetRec& Rec);
void HandleNotModified(TGetRec& Rec);
void HandleCredentials(TGetRec& Rec);
// Received: the receive file's descriptor, handed to the store with the file when it is moved
// into place.
void StoreDownloadedFile(TGetRec& Rec, bool Empty, ReceivedFile& Received);

// The location of a redirect made absolute against the record's URL.
std::string ResolveLocation(std::string_view Url, std::string_view Location);
// True when two URLs share scheme, host and port.
bool SameOrigin(std::string_view A, std::string_view B);
// A site-rule login body: the values percent-encoded.
std::string LoginBody(std::string_view User, std::string_view Password);
// Percent-encodes every byte outside the unreserved set.
std::string PercentEncode(std::string_view S);

}  // namespace tw
