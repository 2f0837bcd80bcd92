/*
 * Carries out user commands on one queue, on the whole download queue and on the pooled
 * connections. Queue commands take view rows, in which the pages waiting for the browser come
 * before the queue's own items, so rows are turned into item positions by subtracting the number
 * of waiting pages. Commands that take items out work from the highest position down, and those
 * that delete stop once the project no longer points to the queue. Connection commands take pool
 * positions and check that the client there is still busy before they use it. Changes that loosen
 * a limit or end a pause call the manager to start downloads.
 */
#include "ui/monitor/queue_commands.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "engine/browser_pages.h"
#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/browser_pages.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/masks.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "net/http_client.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "store/project_options.h"
#include "ui/shell/tree_menus.h"

namespace tw {

namespace {

// The view rows before the queue's own positions (pages waiting for the browser).
int PendingRows(const TQueue& Queue) {
    if (!Queue.Project) return 0;
    // The list is read under SavePagesLock, and the lock is released on return, so the count can
    // be out of date by the time a caller uses it.
    std::lock_guard<CriticalSection> G(EngineLocks().SavePagesLock);
    return int(Queue.Project->PendingBrowserSaves.size());
}

std::string Trimmed(const std::string& S) { return std::string(TrimBlanks(S)); }

}  // namespace

// Zero means unlimited and negative input becomes 0, so a plain comparison of old and new is not
// enough. Going from 4 to 8 or from 4 to 0 starts downloads; 4 to 2 does not, and neither does 0
// to 5, which tightens an unlimited queue.
void SetQueueConnectionLimit(TQueueManager& Manager, TQueue& Queue, std::int32_t Limit) {
    const std::int32_t Old = Queue.MaxConnections;
    Queue.MaxConnections = std::max<std::int32_t>(Limit, 0);
    if (Old > 0 && (Queue.MaxConnections == 0 || Queue.MaxConnections > Old)) Manager.StartDownloads(false);
}

TChannelLimits ChannelLimitsOf(std::string_view UrlText) {
    TChannelLimits L;
    // The whole trimmed value must be a positive number that fits 32 bits. "8" gives 8, while
    // "8x", "-3", an empty value and an overflowing one all give 0, which means no limit.
    const auto Number = [](std::string_view V) {
        V = TrimBlanks(V);
        std::int32_t N = 0;
        const auto [End, Err] = std::from_chars(V.data(), V.data() + V.size(), N);
        return Err == std::errc() && End == V.data() + V.size() && N > 0 ? N : 0;
    };
    // The first line is the starting URL, never an option.
    std::size_t From = UrlText.find_first_of("\r\n");
    // From stands on a line break at the top of each pass. CR LF counts as two breaks with an
    // empty line between them, which matches no keyword. When a keyword occurs twice, the later
    // line wins.
    while (From != std::string_view::npos && From < UrlText.size()) {
        ++From;
        std::size_t End = UrlText.find_first_of("\r\n", From);
        if (End == std::string_view::npos) End = UrlText.size();
        const std::string_view Line = TrimBlanks(UrlText.substr(From, End - From));
        const std::string_view Keyword = OptionLineKeyword(Line);
        if (Keyword == "channels=")
            L.Connections = Number(Line.substr(Keyword.size()));
        else if (Keyword == "channelsperserver=")
            L.PerServer = Number(Line.substr(Keyword.size()));
        From = End;
    }
    return L;
}

bool ApplyProjectChannels(TQueueManager& Manager, TDClass& Project) {
    TQueue* Queue = Project.Queue;
    if (!Queue) return false;
    const TChannelLimits L = ChannelLimitsOf(Project.URL);
    Project.Channels = L.Connections;
    Project.ChannelsPerServer = L.PerServer;
    const std::int32_t OldPerServer = Queue->MaxPerServer;
    // Stored before the connection limit is set, because that call may start downloads at once and
    // they should meet the new per-server limit.
    Queue->MaxPerServer = L.PerServer;
    SetQueueConnectionLimit(Manager, *Queue, L.Connections);
    // SetQueueConnectionLimit looks at the connection limit only, so a loosened per-server limit
    // needs its own start.
    if (OldPerServer > 0 && (L.PerServer == 0 || L.PerServer > OldPerServer)) Manager.StartDownloads(false);
    return true;
}

void ToggleQueuePause(TQueueManager& Manager, TQueue& Queue) {
    Queue.Paused = !Queue.Paused;
    if (!Queue.Paused) Manager.StartDownloads(false);
}

bool TogglePauseAll(TQueueManager& Manager) {
    Manager.SetPaused(!Manager.Paused);
    return Manager.Paused;
}

TAbortMasks AbortMasksFor(const std::string& Url) {
    TAbortMasks M;
    // Cut after the N-th "/" (1-based); empty when the URL has fewer.
    const auto CutAfter = [&Url](int N) -> std::string {
        std::size_t At = std::string::npos;
        for (int I = 0; I < N; ++I) {
            At = Url.find('/', At == std::string::npos ? 0 : At + 1);
            if (At == std::string::npos) return {};
        }
        return Url.substr(0, At + 1);
    };
    M.Server = CutAfter(3);
    M.Folder1 = CutAfter(4);
    M.Folder2 = CutAfter(5);
    const std::size_t Last = Url.rfind('/');
    if (Last != std::string::npos && !M.Server.empty() && Last + 1 >= M.Server.size()) M.LastFolder = Url.substr(0, Last + 1);
    return M;
}

TQueueAbortCaptions QueueAbortCaptions(std::string_view RowUrl) {
    TQueueAbortCaptions C;
    // The query goes first, so that a "/" inside it is not taken for a folder.
    std::string_view Text = RowUrl.substr(0, RowUrl.find('?'));
    // "Beyond the ninth character": past "http://x/", so a bare server is no folder.
    if (const std::size_t Last = Text.rfind('/'); Last != std::string_view::npos && Last >= 9) {
        Text = Text.substr(0, Last + 1);
        C.Folder = std::string(Text);
    }
    const auto UpTo = [Text](int N) -> std::string {
        std::size_t At = 0;
        for (int I = 0; I < N; ++I, ++At) {
            At = Text.find('/', At);
            if (At == std::string_view::npos) return {};
        }
        return std::string(Text.substr(0, At));
    };
    C.Server = UpTo(3);
    C.Folder1 = UpTo(4);
    C.Folder2 = UpTo(5);
    C.ShowServer = !C.Server.empty();
    C.ShowFolder = !C.Folder.empty() && C.Folder != C.Server;
    C.ShowFolder1 = !C.Folder1.empty() && C.Folder1 != C.Folder;
    C.ShowFolder2 = !C.Folder2.empty() && C.Folder2 != C.Folder;
    return C;
}

// With 2 pending pages and 4 items, row 1 gives -1, row 2 gives item 0, row 5 gives item 3 and row
// 6 gives -1.
std::int32_t QueueItemOfRow(std::int32_t Row, std::int32_t Pending, std::int32_t Items) {
    if (Pending < 0 || Row < Pending || Items <= 0) return -1;
    const std::int64_t Item = std::int64_t(Row) - Pending;
    return Item < Items ? std::int32_t(Item) : -1;
}

int MoveQueueRows(TQueue& Queue, std::vector<int> Rows, bool ToTop) {
    const int Pending = PendingRows(Queue);
    const std::int32_t Items = Queue.GetCount();
    std::sort(Rows.begin(), Rows.end());
    // A row named twice would otherwise take out a second record, the one that moved into the
    // freed position.
    Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
    // Taken out from the last up, so that no position still to come shifts; Taken ends up in
    // reverse row order.
    std::vector<TGetRec*> Taken;
    for (auto R = Rows.rbegin(); R != Rows.rend(); ++R) {
        const std::int32_t Item = QueueItemOfRow(*R, Pending, Items);
        if (Item < 0) continue;
        if (TGetRec* Rec = Queue.ExtractItem(Item)) Taken.push_back(Rec);
    }
    if (ToTop) {
        // In front of the waiting records, behind those being fetched; each goes in front of the
        // one before it, so the first row ends up first.
        std::size_t At = 0;
        while (At < Queue.Active.size() && Queue.Active[At] && Queue.Active[At]->Busy) ++At;
        // With A busy in A B C D E and rows 2 and 4 chosen, Taken is E, C. Both go in at position
        // 1, E first and then C, which gives A C E B D.
        for (TGetRec* Rec : Taken) Queue.Active.insert(Queue.Active.begin() + std::ptrdiff_t(At), Rec);
    } else {
        // Walking Taken backwards restores the row order. Once records are spilled or in Overflow,
        // the end of Active is no longer the end of the queue, so the records go behind Overflow
        // instead.
        for (auto R = Taken.rbegin(); R != Taken.rend(); ++R) {
            if (Queue.SpillFiles.empty() && Queue.Overflow.empty())
                Queue.Active.push_back(*R);
            else
                Queue.Overflow.push_back(*R);
        }
    }
    return int(Taken.size());
}

std::string CopyQueueReferers(TQueue& Queue, std::vector<int> Rows) {
    std::sort(Rows.begin(), Rows.end());
    std::string Text;
    std::vector<std::string> PageReferers;
    if (Queue.Project) {
        // The referrers are copied out under the lock, so the loop below runs without holding it.
        // A null entry still adds an empty string, which keeps index and view row in step.
        std::lock_guard<CriticalSection> G(EngineLocks().SavePagesLock);
        for (const TSavePage* S : Queue.Project->PendingBrowserSaves) PageReferers.push_back(S ? S->Referer : "");
    }
    for (const int Row : Rows) {
        if (Row < 0) continue;
        std::string Referer;
        if (std::size_t(Row) < PageReferers.size())
            Referer = PageReferers[std::size_t(Row)];
        else
            Queue.GetRowReferer(Row, Referer);
        Text += Referer + "\r\n";
    }
    return std::string(TrimBlanks(Text));
}

int QueueRowConnection(TQueueManager& Manager, TQueue& Queue, int Row) {
    const std::int32_t Item = QueueItemOfRow(Row, PendingRows(Queue), Queue.GetCount());
    // Records being fetched are in memory only.
    if (Item < 0 || std::size_t(Item) >= Queue.Active.size()) return -1;
    const TGetRec* Rec = Queue.Active[std::size_t(Item)];
    if (!Rec || !Rec->Busy) return -1;
    // The client is found by the identity of the record it works on, not by URL, so two items with
    // the same URL are not confused.
    for (std::size_t I = 0; I < Manager.Clients.size(); ++I) {
        const THTTPClient* C = Manager.Clients[I].get();
        if (C && C->IsBusy() && C->OwnerRecord == Rec) return int(I);
    }
    return -1;
}

int AbortAndDisable(TQueue& Queue, TAbortScope Scope, const std::string& Mask, std::vector<int> SelectedRows) {
    // Kept in a local because the queue may be gone after a deletion, when only the project can
    // still be asked.
    TDClass* const Project = Queue.Project;
    if (!Project) return 0;
    std::string Lowered = LowerAscii(Mask);
    if (Scope != TAbortScope::SelectedRows) {
        // An empty prefix would match every URL and so clear the whole queue.
        if (Lowered.empty()) return 0;
        AddDisabledUrl(*Project, Mask, Scope == TAbortScope::Wildcard);
        if (Scope == TAbortScope::Prefix && Lowered.back() == '*') Lowered.pop_back();
    }
    const int Pending = PendingRows(Queue);
    std::sort(SelectedRows.begin(), SelectedRows.end());
    // The positions first, in one pass over the rows (spilled rows are read a file at a time),
    // then the deletions from the last down, so that none shifts a position still to go.
    std::vector<std::int32_t> Hits;
    const std::int32_t Count = Queue.GetCount();
    for (std::int32_t Pos = 0; Pos < Count; ++Pos) {
        if (Scope == TAbortScope::SelectedRows) {
            // Pos is an item position and the selection holds view rows. With 2 pending pages,
            // selected rows 1 and 3 hit item 1 only; row 1 is a waiting page and is left alone.
            if (!std::binary_search(SelectedRows.begin(), SelectedRows.end(), Pos + Pending)) continue;
        }
        std::int32_t Id = 0;
        std::string Url;
        Queue.GetItemInfo(Pos, Id, Url);
        bool Hit = false;
        switch (Scope) {
            case TAbortScope::SelectedRows:
                Hit = true;
                AddDisabledUrl(*Project, Url, false);
                break;
            case TAbortScope::Prefix: Hit = StartsWithLower(Url, Lowered); break;
            case TAbortScope::Wildcard: Hit = MatchesMask(LowerAscii(Url), Lowered); break;
        }
        if (Hit) Hits.push_back(Pos);
    }
    int Deleted = 0;
    for (auto It = Hits.rbegin(); It != Hits.rend(); ++It) {
        if (Queue.DeleteItem(*It) == TQueueDeleteResult::Deleted) ++Deleted;
        // The last record gone frees the queue with its project's run.
        if (Project->Queue != &Queue) break;
    }
    return Deleted;
}

std::string CopyQueuePostData(TQueue& Queue, std::vector<int> Rows) {
    std::sort(Rows.begin(), Rows.end());
    std::string Out;
    for (int Row : Rows) {
        std::string Post;
        // A row without data still adds its CR LF, so empty lines stay between the others; the
        // final trim removes those at both ends.
        Queue.GetRowPostData(Row, Post);
        Out += Post + "\r\n";
    }
    return Trimmed(Out);
}

std::string CopyQueueUrls(TQueue& Queue, std::vector<int> Rows) {
    std::sort(Rows.begin(), Rows.end());
    std::string Out;
    for (int Row : Rows) {
        std::int32_t Id = 0;
        std::string Url;
        Queue.GetRowUrl(Row, Id, Url);
        Out += Url + "\r\n";
    }
    return Trimmed(Out);
}

int AbortQueueRows(TQueue& Queue, std::vector<int> Rows) {
    TDClass* const Project = Queue.Project;
    std::sort(Rows.begin(), Rows.end());
    Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
    int Removed = 0;
    // Going down, queue rows come before waiting pages, and removing a row never shifts one still
    // to be handled.
    for (auto It = Rows.rbegin(); It != Rows.rend(); ++It) {
        const int Row = *It;
        if (Row < 0) continue;
        const int Pending = PendingRows(Queue);
        if (Row >= Pending) {
            if (Queue.DeleteItem(Row - Pending) == TQueueDeleteResult::Deleted) ++Removed;
            // The last record gone frees the queue with its project's run.
            if (!Project || Project->Queue != &Queue) break;
            continue;
        }
        // A page waiting for the browser: off both lists, then freed.
        std::unique_ptr<TSavePage> Job;
        {
            // Project is not null here: without a project the pending count is 0, and every row
            // that is not negative takes the branch above.
            CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
            auto& Own = Project->PendingBrowserSaves;
            // The list may have become shorter since it was counted under an earlier hold of the
            // lock, so the index is checked again.
            if (std::size_t(Row) >= Own.size()) continue;
            Job.reset(Own[std::size_t(Row)]);
            Own.erase(Own.begin() + Row);
            // The program's list holds the same pointer and must drop it before the page is freed.
            // Job is declared outside this block, so the page is destroyed after the lock is
            // released.
            auto& All = Engine().PagesToSave;
            All.erase(std::remove(All.begin(), All.end(), Job.get()), All.end());
        }
        ++Removed;
    }
    return Removed;
}

std::string QueueListText(TQueue& Queue, bool Referers) {
    const int Pending = PendingRows(Queue);
    const std::int64_t Rows = std::int64_t(Pending) + Queue.GetCount();
    std::string Out;
    for (std::int64_t Row = 0; Row < Rows; ++Row) {
        std::int32_t Id = 0;
        std::string Url;
        Queue.GetRowUrl(std::int32_t(Row), Id, Url);
        Out += Url;
        // GetItemReferer takes an item position, not a view row, hence the subtraction.
        if (Referers && Row >= Pending) {
            std::string Referer;
            Queue.GetItemReferer(std::int32_t(Row - Pending), Referer);
            Out += "\t" + Referer;
        }
        Out += "\n";
    }
    return Out;
}

bool SaveQueueListFile(const std::string& FileName, const std::string& Text, std::string& Error) {
    // Both failures end at the same message, built from errno; the missing folder sets it by hand
    // because no system call has reported it.
    const std::string Name = FromSystemPath(FileName);
    // The chosen folder must be there: nothing is made on the way to it.
    if (!DirectoryExistsUtf8(FolderOf(Name)))
        errno = ENOENT;
    else if (ReplaceFileBeneath(FolderOf(Name), Name, Text, true))
        return true;
    Error = FileName + ": " + std::strerror(errno);
    return false;
}

int AbortConnections(TQueueManager& Manager, const std::vector<TConnectionTarget>& Targets, bool Restart) {
    int Ended = 0;
    for (const TConnectionTarget& T : Targets) {
        if (T.PoolIndex < 0 || std::size_t(T.PoolIndex) >= Manager.Clients.size()) continue;
        THTTPClient* C = Manager.Clients[std::size_t(T.PoolIndex)].get();
        // The pool slot may have moved on to another file since the user chose the command, so the
        // URL must still match.
        if (!C || !C->IsBusy() || C->GetURL() != T.Url) continue;
        if (Restart)
            C->Abort();
        else
            ClientDriver().Fail(*C, {});
        ++Ended;
    }
    return Ended;
}

namespace {

THTTPClient* PoolClient(TQueueManager& Manager, int PoolIndex) {
    if (PoolIndex < 0 || std::size_t(PoolIndex) >= Manager.Clients.size()) return nullptr;
    return Manager.Clients[std::size_t(PoolIndex)].get();
}

}  // namespace

// The reply header and the file endings are tested for every protocol, the rest for streams only.
// The ending is that of the whole URL, so ".mp3?id=1" does not pass that test.
bool IsMediaConnection(THTTPClient& Client) {
    const std::string Url = Client.GetURL();
    if (PosLower("audio/mpeg", Client.HeaderText()) > 0) return true;
    for (const char* Ext : {".mp3", ".mp2", ".mpg", ".wmv"})
        if (EndsWithLower(Url, Ext)) return true;
    const TProtocolKind P = Client.Protocol();
    if (P != PROTO_MMS && P != PROTO_RTSP && P != PROTO_MMST && P != PROTO_PNM) return false;
    return ClientDriver().HasCapturedPlayTime(Client) || EndsWithLower(Url, ".rt");
}

int FinalizeConnections(TQueueManager& Manager, const std::vector<TConnectionTarget>& Targets) {
    int Ended = 0;
    for (const TConnectionTarget& T : Targets) {
        THTTPClient* C = PoolClient(Manager, T.PoolIndex);
        // The null check must come first and the media test last, since each later condition uses
        // the client.
        if (!C || !C->IsBusy() || C->GetURL() != T.Url || C->GetPosition() <= 0 || !IsMediaConnection(*C))
            continue;
        C->Disconnect();
        ++Ended;
    }
    return Ended;
}

TDClass* ConnectionProject(TQueueManager& Manager, int PoolIndex) {
    THTTPClient* C = PoolClient(Manager, PoolIndex);
    if (!C || !C->IsBusy() || C->ProjectId == 0) return nullptr;
    // The client holds a project id, not a pointer, so a project that is gone is simply not found.
    return FindProjectById(C->ProjectId);
}

void SetPoolSize(int Count) {
    // Counts below 1 are ignored. The option is stored before it is applied, because ApplyOptions
    // is not given the count.
    if (Count < 1) return;
    UpdateOptions([Count](ProgramOptions& O) { O.HTTPCount = Count; });
    ApplyOptions(false);
}

std::string CopyConnectionTexts(TQueueManager& Manager, const std::vector<int>& PoolIndexes, bool Referers) {
    std::string Out;
    // Keeps the order of PoolIndexes as given, unlike the queue copies, which sort their rows
    // first.
    for (int I : PoolIndexes) {
        if (I < 0 || std::size_t(I) >= Manager.Clients.size()) continue;
        THTTPClient* C = Manager.Clients[std::size_t(I)].get();
        if (!C) continue;
        const std::string Text = Referers ? C->Referer : C->GetURL();
        if (Text.empty() || Text == "http:///") continue;
        Out += Text + "\r\n";
    }
    return Trimmed(Out);
}

}  // namespace tw
