// The commands of the Queue page and of the connections list, without their menus: limits and
// pauses of one queue or of the whole download queue, "Abort & Disable" by URL, folder, server
// or mask, copying POST requests, removing what the filters now refuse, and ending, restarting
// and copying connections. Main thread only; a queue that its last record freed is never
// touched again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TDClass;
class TQueue;
class TQueueManager;
class THTTPClient;

// Sets a queue's own connection limit (0 none). Raising it (or lifting it) from a limit above 0
// starts waiting downloads at once; lowering it stops nothing.
void SetQueueConnectionLimit(TQueueManager& Manager, TQueue& Queue, std::int32_t Limit);
// The connection limits of a project's URL text: the "channels=" and "channelsperserver=" lines
// (keywords in any case, not the first line); a missing line, or a value that is not a whole
// number of 0 or more, is 0 (no limit).
struct TChannelLimits {
    std::int32_t Connections = 0, PerServer = 0;
    bool operator==(const TChannelLimits&) const = default;
};
TChannelLimits ChannelLimitsOf(std::string_view UrlText);
// A project's settings changed: a running queue takes the limits of its URL text at once
// (raised or lifted limits start waiting downloads). False when the project has no queue.
bool ApplyProjectChannels(TQueueManager& Manager, TDClass& Project);
// Pauses or resumes one queue; a resume starts waiting downloads.
void ToggleQueuePause(TQueueManager& Manager, TQueue& Queue);
// Pauses or resumes the whole download queue; answers the new state.
bool TogglePauseAll(TQueueManager& Manager);

// The masks "Abort & Disable" offers for a row's URL: the URL cut after its server (the third
// "/"), after its first and its second folder, and after its last "/"; a cut that does not
// exist is empty.
struct TAbortMasks {
    std::string Server, Folder1, Folder2, LastFolder;
};
TAbortMasks AbortMasksFor(const std::string& Url);

// The captions of the Queue page's "Abort & Disable" targets for the one selected row's URL.
// The URL is cut at its first "?"; when its last "/" lies beyond the ninth character, the text
// up to that "/" is the folder target. The server, first-level and second-level targets are the
// prefixes of that text ending at its third, fourth and fifth "/" (empty when it has fewer).
// A target shows when it is not empty and differs from the server target (the folder) or from
// the folder target (the two levels).
struct TQueueAbortCaptions {
    std::string Folder, Server, Folder1, Folder2;
    bool ShowFolder = false, ShowServer = false, ShowFolder1 = false, ShowFolder2 = false;
    bool operator==(const TQueueAbortCaptions&) const = default;
};
TQueueAbortCaptions QueueAbortCaptions(std::string_view RowUrl);

// The queue item of view row Row: rows first cover the Pending pages waiting to be saved through
// the browser, then the Items queue items. -1 for a save-page row and beyond the queue.
std::int32_t QueueItemOfRow(std::int32_t Row, std::int32_t Pending, std::int32_t Items);

// Moves the queue items of the view rows Rows (save-page rows are left alone) to the front of
// the waiting records, or behind all of them, keeping their order among themselves. Records
// being fetched stay where they are. Answers the items moved.
int MoveQueueRows(TQueue& Queue, std::vector<int> Rows, bool ToTop);
// The referrers of the view rows Rows in row order (a save-page row gives its page's referrer),
// each followed by CR LF, trimmed.
std::string CopyQueueReferers(TQueue& Queue, std::vector<int> Rows);
// The pool position of the connection that fetches the queue item of view row Row; -1 when the
// row is a save-page row or its item is waiting.
int QueueRowConnection(TQueueManager& Manager, TQueue& Queue, int Row);

// What "Abort & Disable" does with the rows.
enum class TAbortScope {
    SelectedRows,  // the selected rows; each URL is disabled itself
    Prefix,        // every row whose URL starts with the mask (ASCII case ignored)
    Wildcard,      // every row whose URL matches the mask ("*" and "?")
};
// Adds the mask (a prefix mask without a trailing "*") to the project's disabled URLs (a
// wildcard mask to its wildcard list) and deletes the matching queue rows, also those no view
// shows; SelectedRows (view rows, the pages waiting for the browser first) counts for
// TAbortScope::SelectedRows only. Answers the records deleted.
int AbortAndDisable(TQueue& Queue, TAbortScope Scope, const std::string& Mask, std::vector<int> SelectedRows);

// The POST data of the view rows Rows, each followed by CR LF, trimmed (records whose body holds
// a password give nothing).
std::string CopyQueuePostData(TQueue& Queue, std::vector<int> Rows);

// The URLs of the view rows Rows (pages waiting for the browser included), each followed by
// CR LF, trimmed: what "Copy URL" of the queue list copies.
std::string CopyQueueUrls(TQueue& Queue, std::vector<int> Rows);
// "Abort" of the queue list: the view rows Rows go, from the last to the first: a queue row's
// record is deleted, a page waiting for the browser leaves its project's list and the program's
// list of pages to save. Answers the rows removed (the queue may be gone afterwards when its
// last record went; Project->Queue tells).
int AbortQueueRows(TQueue& Queue, std::vector<int> Rows);
// The queue list as text: every row's URL on a line of its own; with Referers a queue row (not
// a waiting page) is followed by a tab and its referring page.
std::string QueueListText(TQueue& Queue, bool Referers);
// Writes Text to the file FileName (a path of the system the user chose) by a temporary file
// renamed into place, so a failed write leaves an older file whole. Error receives the system's
// reason.
bool SaveQueueListFile(const std::string& FileName, const std::string& Text, std::string& Error);

// A connection's transfer as the user saw it when the command was chosen: ended only while the
// client still works on that URL, so a click never hits the next file.
struct TConnectionTarget {
    int PoolIndex = -1;
    std::string Url;
};
// Ends the targets' transfers as failed (Abort) or through their user abort (Restart: the
// engine tries the record again); answers how many were ended.
int AbortConnections(TQueueManager& Manager, const std::vector<TConnectionTarget>& Targets, bool Restart);
// Whether a connection carries media that can be finalized: an "audio/mpeg" reply, a URL that
// ends with ".mp3", ".mp2", ".mpg" or ".wmv", or a stream (MMS, RTSP, MMST, PNM) that has
// captured play time or fetches a ".rt" URL. An HTTP transfer of a ".rt" file is no media.
bool IsMediaConnection(THTTPClient& Client);
// Ends the targets' media transfers that have bytes done as if the server had closed them, so
// that what was recorded is kept (other targets are left alone); answers how many.
int FinalizeConnections(TQueueManager& Manager, const std::vector<TConnectionTarget>& Targets);
// The project a busy connection works for; null when it is idle, outside the pool or its project
// is gone.
TDClass* ConnectionProject(TQueueManager& Manager, int PoolIndex);
// The pool sizes the connections' count menu offers.
inline constexpr int kPoolSizes[] = {1, 2, 3, 5, 10, 15, 20};
// Sets the program's connection count (HTTPCount) and applies it (the pool follows).
void SetPoolSize(int Count);
// The URLs (or referrers) of the clients, each followed by CR LF, "http:///" and empty ones
// left out, trimmed.
std::string CopyConnectionTexts(TQueueManager& Manager, const std::vector<int>& PoolIndexes, bool Referers);

}  // namespace tw
