// The request of a prepared record: whether a transfer is needed at all (free disk space, the
// existing copy, the run mode), and when it is, the configuration of the bound client (URL,
// proxy, time-out, credentials, cookies, referer, Accept headers, POST body, request signing,
// callbacks) and its start. Main thread only.
//
// The reply side (header, data and done handling) is installed through one table of handlers,
// TRecordReplyHandlers: Request connects every client callback to that table, and the
// shortcut without a transfer (an unchanged existing copy) ends through RecordDone, the same
// path a finished transfer takes. Until the reply side is installed, RecordDone frees the
// client and drops the record from its queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/datetime.h"
#include "net/done_code.h"

namespace tw {

class TGetRec;
class TDClass;
class THTTPClient;

// The record's reply handlers. Each is optional.
struct TRecordReplyHandlers {
    std::function<void(TGetRec& Rec, THTTPClient& Client, bool& Stop)> OnHeader;
    std::function<void(TGetRec& Rec, THTTPClient& Client, const char* Data, bool& Stop,
                       std::int64_t Count)>
        OnFirstData;
    std::function<void(TGetRec& Rec, THTTPClient& Client, const char* Data, bool& Stop,
                       std::int64_t Count)>
        OnWrite;
    std::function<void(TGetRec& Rec, THTTPClient& Client, const std::string& FileName)> OnSaveAs;
    std::function<void(TGetRec& Rec, THTTPClient& Client, std::string& FileName)> OnGetLocalFile;
    // The done handling: Client is null for a record that ended without a transfer (its
    // Status then says 304).
    std::function<void(TGetRec& Rec, THTTPClient* Client, TDoneCode Code)> OnDone;
};
void SetRecordReplyHandlers(TRecordReplyHandlers Handlers);

// The one way a record's transfer ends (see the header comment).
void RecordDone(TGetRec& Rec, THTTPClient* Client, TDoneCode Code);

// The request of a prepared record bound to its client.
void Request(TGetRec& Rec);

// The body a record's request sends as far as anyone may see it: its POST data without the
// file-name marker, a recorded login's placeholders as they are (the request puts the
// passwords in only for the client; see PutPostSecrets).
std::string ShownPostBody(const TGetRec& Rec);
// A request's text as it may be kept (the WARC request record): a body that had a recorded
// login's passwords put in is kept as the record's body, with its placeholders.
std::string RequestTextAsShown(std::string_view RequestText, const TGetRec& Rec);

// True when Value may go into a request header: no CR, LF or NUL byte.
bool HeaderValueAllowed(std::string_view Value);

// The hosts of the signed-request services: the marketplace host (exact) and the queue-service
// host prefix. Empty: nothing is signed.
void SetSignedServices(std::string MarketplaceHost, std::string QueuePrefix);

// The query signature (version 2, HMAC-SHA256) of a POST body: the missing SignatureMethod,
// SignatureVersion and Timestamp parameters are appended (the time stamp from UtcNow), the
// parameters sorted in byte order, "POST\n" host "\n" path "\n" sorted parameters signed with
// Key, and "&Signature=" with the escaped base64 signature appended. A body that already holds
// "&Signature=" is returned as it is.
std::string SignQuery(std::string_view PostData, std::string_view Host, std::string_view Path,
                      std::string_view Key, TDateTime UtcNow);
// The text SignQuery signs for a body that already holds its three added parameters.
std::string QueryStringToSign(std::string_view PostData, std::string_view Host,
                              std::string_view Path);
// SignQuery over the record's PostData with its client's host and path, the project's key and
// the network time.
void SignRequest(TGetRec& Rec);

// Whether the record's file has to be fetched, as Request asks before it starts a transfer;
// SkipMedia is set to the project's media skip for this record.
bool TransferNeeded(const TGetRec& Rec, bool& SkipMedia);

// The low-disk notice for a project ("Low disk space. Project ..."), stopped or suspended.
std::string LowDiskNotice(const TDClass& Project, bool Suspended);

// Retries of a record whose option is 0 or below are still bounded: at most this many, with a
// pause between attempts to one host that grows with each attempt.
inline constexpr std::int32_t kMaxRecordRetries = 99;
std::int32_t RetryPauseMs(std::int32_t Attempt);

}  // namespace tw
