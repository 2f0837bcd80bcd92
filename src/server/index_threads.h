// The full-text index of downloaded files: the process-wide index queue, the indexing thread
// that adds queued files in batches, and the search thread that answers search requests.
//
// Files wait in the queue (one entry per path; the same file saved for two projects carries
// both ids, ",3,7,"). The indexer takes the whole queue as a batch once it holds kIndexBatch
// files or a flush asks for it, then runs two passes over the batch: a check pass drops the
// files whose indexed copy has the same time and removes older copies (their project ids are
// kept), a write pass turns each file into text (decoded to UTF-8, comments and scripts
// stripped, tags dropped, separators blanked) and adds it. Markers in the queue stand for a
// flush: when the indexer meets one it tells that flush's waiter (an event at shut-down, a
// posted message when a project's run ended). Each marker carries its own reply target, so a
// later wake-up never loses a notice.
//
// The search thread pauses the indexer while it searches (the indexer acknowledges after the
// file it is working on, putting the rest of its batch back), then releases it. The search
// thread, not the caller, waits for that acknowledgement, so the main thread never blocks on
// the indexer.
//
// Reports (a file that cannot be read or indexed, an index that cannot be opened or was
// damaged) go to the report callback, on the thread that found them; nothing is suppressed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message.h"

namespace tw {

class TGetRec;

// The message of a finished run's index flush in the main window.
inline constexpr MsgId WM_INDEX_DONE = 0x8062;
// The status report message of the main window (the report travels by the callback).
inline constexpr MsgId WM_INDEX_STATUS = WM_APP + 299;

// The batch size: the indexer starts on its own once this many files wait.
inline constexpr std::size_t kIndexBatch = 10;
// Files larger than this are reported and not indexed.
inline constexpr std::int64_t kMaxIndexedFileBytes = 64ll << 20;
// The longest shut-down wait for the indexer.
inline constexpr unsigned kIndexFlushWaitMs = 30000;

// One status report. Codes: a system error number (a file that cannot be opened or read), 2
// the check pass failed, 3 a file could not be indexed, 4 the index could not be opened (or a
// damaged one was moved aside), 5 a file is too large, 1 the index is unusable, 0 no index.
struct TIndexReport {
    int Code = 0;
    std::string Subject;  // the file, or the thread's name
    std::string Text;
    int Severity = 0;  // 1: the whole index is affected
};
using TIndexReportSink = std::function<void(const TIndexReport&)>;

// Stores the index folder (internal spelling) and the report sink and checks that the index
// can be opened there (answers that). Later calls only replace the sink.
bool InitFullTextIndex(const std::string& IndexFolder, TIndexReportSink OnReport);
// Keeps OnReport as the report sink without opening the index: the first file queued by
// IndexDownloadedFile opens it in the data folder then, and its reports reach OnReport.
void DeferFullTextIndex(TIndexReportSink OnReport);
bool FullTextIndexInitialised();
// The index folder of the program: "Index" in the data folder.
std::string DefaultIndexFolder();

// The engine's hand-over of a saved file: queued when its project indexes files and its
// content type is text; the first call initialises the index in the data folder. With no
// record it only initialises the index.
void IndexDownloadedFile(TGetRec* Rec);

// Queues a file (internal spelling) for the index with its project id and URL.
void QueueIndexFile(const std::string& Path, std::int32_t ProjectId, const std::string& Url = {});
// ",5," and ",3," give ",3,5,": the ids of both, sorted as text, each once.
std::string MergeProjectIds(std::string_view A, std::string_view B);
// Files queued and not yet done (the main window's "Indexing: N").
std::int64_t IndexPendingCount();

// Shut-down: when files are queued or being indexed, has the indexer take them all and waits
// for it (at most TimeoutMs). True when they were done in time.
bool FlushIndexQueueAndWait(unsigned TimeoutMs = kIndexFlushWaitMs);
// A project's run ended: the indexer takes the queue now, and Message (0, 0) is posted to
// Window when it has done so (at once when no file is queued or being indexed).
void FlushIndexQueueAndNotify(WindowHandle Window, MsgId Message);

// ---- Searches ---------------------------------------------------------------------------------

// A search request: name=value lines, "Phrase" (the query), "TimeAfter" and "TimeBefore"
// (16 hexadecimal digits: the 8 bytes, in memory order, of a date-time counted in days since
// 30 December 1899), "Includes" and "Excludes" (wildcard masks, one a line, in the program's
// line-break encoding), "ProjectIDs" (a comma text of project ids).
struct TIndexSearchRequest {
    std::string Phrase;
    std::int64_t After = 0, Before = 0;  // Unix seconds; 0 no bound
    std::vector<std::string> Includes, Excludes, ProjectIds;
};
// Reads a request; NowUnix gives the upper bound when only a lower one is set (now + 1 day).
TIndexSearchRequest ReadIndexSearchRequest(std::string_view Text, std::int64_t NowUnix);
// The date of 16 hexadecimal digits in Unix seconds; 0 when not above 0 (a pair that is not
// hexadecimal reads as a zero byte).
std::int64_t HexDateToUnix(std::string_view Hex);
// Whether a found document stays in the result: its ids hold a requested one (",3," is not
// in ",13,"), its lower-cased path matches an include mask when there are any and no exclude
// mask.
bool SearchResultFilter(const TIndexSearchRequest& Request, const std::string& Path,
                        const std::string& ProjectIds);

// The answer to a search: the result lines ("path|URL|title|,ids,", best first, CR LF after
// each), or none (no index, nothing found, bad request). Called on the search thread.
using TIndexSearchReply = std::function<void(std::optional<std::string> Result)>;
// Queues a request for the search thread (started on first use). Requests are answered in
// order, each exactly once.
void StartIndexSearch(std::string Request, TIndexSearchReply Reply);

// Process end, after FlushIndexQueueAndWait: ends the indexer and the search thread (each
// after the call it is in) and closes the index. Files still queued are not indexed. The index
// may be initialised again afterwards.
void StopIndexThreads();

// ---- Text of a page for the index ---------------------------------------------------------

// The title and the index text of a page's bytes: decoded to UTF-8, the title taken from its
// first title element, comments and scripts stripped, tags dropped, separators blanked.
struct TIndexText {
    std::string Title, Text;
};
TIndexText PageIndexText(std::string Page);
// Blanks the separator characters (ASCII punctuation and a few Latin-1 signs) of UTF-8 text
// in place.
void BlankSeparators(std::string& Text);

}  // namespace tw
