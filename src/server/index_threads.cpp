// The index queue, the indexing thread and the search thread (see index_threads.h).
#include "server/index_threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "engine/get_rec.h"
#include "foundation/datetime.h"
#include "foundation/debug_log.h"
#include "foundation/file_util.h"
#include "foundation/masks.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "platform/fulltext.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "server/text_charset.h"
#include "server/text_extract.h"
#include "store/project.h"

namespace tw {

namespace {

// The longest title kept.
constexpr std::size_t kMaxTitleBytes = 1000;
// A write pass is committed after about this much page text and a new one begun: a large batch
// (a whole project flushed at once) would otherwise hold all of its index in the write-ahead
// log until its end, gigabytes for a hundred thousand pages, written twice. It is of the order
// of what the index gathers in memory before it writes a segment anyway, so the commits add
// few segments.
constexpr std::size_t kPassTextBytes = 64u << 20;
// The latest date a request may name: 31 December 9999.
constexpr double kLatestDate = 2958465.0;
constexpr std::int64_t kDaySeconds = 86400;

// Where a flush wants to hear that the indexer got to its marker.
struct TFlushTarget {
    WindowHandle Window = kNoWindow;
    MsgId Message = 0;
    // Shared, because the waiter may time out and leave while its marker is still queued; the
    // indexer can then still set the event.
    std::shared_ptr<Event> Done;  // the shut-down wait
};

// One queue entry: a file, or a flush marker.
struct TQueuedFile {
    std::string Path, Url, Title = " ";
    // Lists of the form ",7,12,": with a comma at both ends, id 7 is found as ",7," and never
    // inside 17. OldProjectIds are those of the version already in the index; IndexFile joins both
    // lists.
    std::string ProjectIds, OldProjectIds;
    std::int64_t FileTime = 0;  // 0: taken from the file when it is indexed
    bool Marker = false;
    TFlushTarget Target;
};
using TBatch = std::list<TQueuedFile>;

class TIndThread;
class TSrchThread;

// The process-wide state, guarded by Lock (the index-queue lock).
struct TIndexState {
    std::mutex Lock;
    // Shared by both threads for all signals, so a change is announced with notify_all and each
    // waiter tests its own condition.
    std::condition_variable Changed;
    bool Initialised = false;
    std::string Folder;  // native spelling
    TIndexReportSink OnReport;
    TBatch Queue;
    // List iterators stay valid while other entries come and go. Once Queue is swapped away they
    // point into the batch, so this map has to be cleared in the same step.
    std::unordered_map<std::string, TBatch::iterator> Queued;  // the files in Queue by path
    // Makes the indexer take the queue although it holds fewer than kIndexBatch files.
    bool Flush = false;
    // Raised when a new path is queued, lowered when its file is found unchanged or has gone
    // through WritePass. It therefore also covers files the indexer has taken out of Queue.
    std::atomic<std::int64_t> Pending{0};
    // The indexer's signals.
    bool Wake = false;
    // The search thread sets this and waits for Paused, which the indexer sets only after its open
    // pass is closed.
    bool PauseRequested = false;
    bool Paused = false;
    // Set while StopIndexThreads runs; it keeps out new files, flush markers, searches and
    // threads.
    bool Stopping = false;
    std::unique_ptr<TIndThread> Indexer;
    std::unique_ptr<TSrchThread> Searcher;
    // Search requests waiting for the search thread.
    std::deque<std::pair<std::string, TIndexSearchReply>> Requests;
};

TIndexState& State() {
    static TIndexState* S = new TIndexState;  // outlives every thread that may still look
    return *S;
}

void Report(int Code, const std::string& Subject, const std::string& Text, int Severity) {
    // The sink is copied under the lock and called outside it, so it may itself call routines that
    // take Lock. For the same reason Report must not be called with Lock held: the mutex is not
    // recursive.
    TIndexReportSink Sink;
    {
        std::lock_guard<std::mutex> L(State().Lock);
        Sink = State().OnReport;
    }
    WriteDebugLog("Index: " + Text + (Subject.empty() ? "" : " " + Subject), true);
    if (Sink) Sink(TIndexReport{Code, Subject, Text, Severity});
}

// Appends a file entry under the lock; merges the ids when the path is queued already.
void AppendFileLocked(TIndexState& S, TQueuedFile&& F) {
    const auto At = S.Queued.find(F.Path);
    if (At != S.Queued.end()) {
        // A page saved by project 7 and again by project 12 before it is indexed stays one entry
        // with the ids ",12,7,". The first entry keeps its place and title; the address is taken
        // over only when it had none.
        TQueuedFile& Q = *At->second;
        Q.ProjectIds = MergeProjectIds(Q.ProjectIds, F.ProjectIds);
        if (!F.OldProjectIds.empty())
            Q.OldProjectIds = MergeProjectIds(Q.OldProjectIds, F.OldProjectIds);
        if (Q.Url == " " || Q.Url.empty()) Q.Url = F.Url;
        return;
    }
    // The key is copied first, because F is moved from before the map entry is made.
    std::string Path = F.Path;
    S.Queue.push_back(std::move(F));
    S.Queued.emplace(std::move(Path), std::prev(S.Queue.end()));
}

// Markers are not in Queued, so they do not count towards kIndexBatch.
std::size_t QueuedFilesLocked(const TIndexState& S) { return S.Queued.size(); }

// Puts what is left of a batch back at the queue's end.
// A marker among them keeps its flush asked for.
void RequeueBatchLocked(TIndexState& S, TBatch& Batch) {
    while (!Batch.empty()) {
        TQueuedFile F = std::move(Batch.front());
        Batch.pop_front();
        if (F.Marker) {
            S.Flush = true;
            S.Queue.push_back(std::move(F));
        } else {
            // Going through AppendFileLocked merges the entry with one queued for the same path
            // meanwhile, and carries along the old ids that CheckPass collected.
            AppendFileLocked(S, std::move(F));
        }
    }
}

void AnswerMarkers(std::vector<TFlushTarget>& Met) {
    for (TFlushTarget& T : Met) {
        // An event takes precedence over a window; a target with neither is dropped. Clearing the
        // list afterwards keeps a marker from being answered twice.
        if (T.Done) T.Done->Set();
        else if (T.Window != kNoWindow) PostMessage(T.Window, T.Message, 0, 0);
    }
    Met.clear();
}

std::string TrimmedIds(std::string_view S) { return std::string(TrimBlanks(S)); }

// ---- The indexing thread ------------------------------------------------------------------

class TIndThread : public Thread {
public:
    ~TIndThread() override {
        // The thread may be asleep in Changed.wait, so the end flag alone would not reach it.
        // Taking Lock before the notification keeps it from falling between the thread's test and
        // its sleep. WaitFor then runs without Lock, which the thread needs to finish, and before
        // the members it uses are destroyed.
        Terminate();
        {
            std::lock_guard<std::mutex> L(State().Lock);
            State().Changed.notify_all();
        }
        WaitFor();
    }

protected:
    void Execute() override;

private:
    // At a check point: a pause or stop puts the batch back, ends the open pass and (for a
    // pause) waits for the release. True when the batch was given up.
    bool CheckPoint(TBatch& Batch, bool PassOpen);
    void CheckPass(TBatch& Batch);
    bool WritePass(TBatch& Batch, std::vector<TFlushTarget>& Met);
    // Adds one file; answers the bytes of text it added (0 when none).
    std::size_t IndexFile(TQueuedFile& F);
    // The writer cannot be opened: reports it and answers the markers of the batch.
    bool WriterUnavailable(TBatch& Batch, std::vector<TFlushTarget>& Met,
                           const std::string& Folder);
    void ReportDamage();

    TFullTextIndex index_;
    std::string buffer_;  // the read buffer, reused
};

bool TIndThread::CheckPoint(TBatch& Batch, bool PassOpen) {
    TIndexState& S = State();
    std::unique_lock<std::mutex> L(S.Lock);
    if (!S.PauseRequested && !Terminated()) return false;
    // The batch goes back while Lock is held, but the pass is closed without it, so downloads can
    // go on queueing during the commit. After true the batch is empty and the caller's iterators
    // into it are invalid.
    RequeueBatchLocked(S, Batch);
    L.unlock();
    if (PassOpen) index_.CloseIndexWriter();
    L.lock();
    // A thread that is ending does not report Paused; PauseIndexer also watches for the end and
    // for Stopping.
    if (Terminated()) return true;
    // Set only now that the writer is closed, so the search never runs beside an open write pass.
    // The wait gives up Lock, which the search thread needs to take the request back.
    S.Paused = true;
    S.Changed.notify_all();
    S.Changed.wait(L, [&] { return !S.PauseRequested || Terminated(); });
    S.Paused = false;
    return true;
}

void TIndThread::ReportDamage() {
    const std::string Aside = index_.TakeDamageReport();
    if (!Aside.empty())
        Report(4, Aside, "The index was damaged and has been moved aside; a new one is made", 1);
}

void TIndThread::CheckPass(TBatch& Batch) {
    // Compares each file's write time with the version in the index before any page is read, so
    // unchanged pages cost no reading. What is left in the batch is for WritePass.
    const std::string Folder = State().Folder;
    if (!index_.OpenIndexSearcherAndReader(Folder)) {
        ReportDamage();
        return;  // no index yet, or it cannot be opened: the write pass will tell
    }
    for (auto It = Batch.begin(); It != Batch.end();) {
        // Markers are met by the write pass, after the files before them are written.
        if (It->Marker) {
            ++It;
            continue;
        }
        const std::int64_t Time = GetFileWriteUnixSeconds(It->Path);
        if (Time < 0) {
            Report(ENOENT, It->Path, "Cannot open file", 0);
            // The entry stays in the batch although the file is missing: WritePass removes it and
            // lowers Pending.
            ++It;
            continue;
        }
        // Kept for AddHTMLDocument, so that the time stored is the one compared here and an
        // untouched file is found to be the same next time.
        It->FileTime = Time;
        std::string Old;
        switch (index_.DeleteOldVersionOfDocument(ToSystemPath(It->Path), Time, Old)) {
            case TOldVersion::Same:
                It = Batch.erase(It);
                // WritePass will not see this entry any more, so it is counted as done here. The
                // erase has already moved It on.
                State().Pending.fetch_sub(1);
                break;
            case TOldVersion::Replaced:
                // A page indexed for project 7 and now saved anew by project 12 is written with
                // ",12,7,", so searches limited to project 7 still find it.
                It->OldProjectIds = MergeProjectIds(It->OldProjectIds, Old);
                ++It;
                break;
            case TOldVersion::None: ++It; break;
        }
        // Nothing may touch It or Batch after a true answer, as the entries have gone back to the
        // queue.
        if (CheckPoint(Batch, true)) return;
    }
    if (!index_.CloseIndexWriter() && !index_.Error().empty())
        Report(2, Folder, "Error checking of the file presence: " + index_.Error(), 0);
    ReportDamage();
}

std::size_t TIndThread::IndexFile(TQueuedFile& F) {
    // Reads the whole file, turns it into plain text and adds that to the open pass. A failure is
    // reported with the file's name and ends this file only: the caller still drops the entry and
    // lowers Pending, so it is not tried again until it is queued anew.
    const std::int64_t Size = FileSize64ByName(F.Path);
    if (Size < 0) {
        Report(ENOENT, F.Path, "Cannot open file", 0);
        return 0;
    }
    // Tested before the buffer is sized, so this limit also bounds the memory taken for one file.
    // A file of exactly the limit is still indexed.
    if (Size > kMaxIndexedFileBytes) {
        Report(5, F.Path,
               "File too large to index (" + std::to_string(Size) + " bytes; at most " +
                   std::to_string(kMaxIndexedFileBytes) + ")",
               0);
        return 0;
    }
    FileHandle H = OpenFileRead(F.Path);
    if (H == InvalidHandle) {
        Report(errno ? errno : ENOENT, F.Path, "Cannot open file", 0);
        return 0;
    }
    buffer_.resize(static_cast<std::size_t>(Size));
    std::int64_t Got = 0;
    // An empty file needs no read and leaves Got at 0.
    const bool Read = Size == 0 || ReadSome(H, buffer_.data(), Size, Got);
    // Saved before CloseFile, which may change errno.
    const int ReadError = errno;
    CloseFile(H);
    if (!Read) {
        Report(ReadError ? ReadError : EIO, F.Path, "Error reading file", 0);
        return 0;
    }
    // The read may give fewer bytes than the size asked for before, for instance when the file has
    // shrunk; only what was read is kept.
    buffer_.resize(static_cast<std::size_t>(Got));
    TIndexText T = PageIndexText(std::move(buffer_));
    // A moved-from string has an unspecified value; this gives it a known one before the next
    // file.
    buffer_.clear();
    if (TrimBlanks(T.Text).empty()) return 0;  // nothing to add, but done
    // The time is still 0 when CheckPass returned before reaching this file, as it does when there
    // is no index yet. A file that has vanished meanwhile gets 0 instead of a negative time.
    if (F.FileTime == 0) F.FileTime = std::max<std::int64_t>(0, GetFileWriteUnixSeconds(F.Path));
    // The page's own title comes first, then the queued one, and a single blank when both are
    // empty.
    if (T.Title.empty()) T.Title = TrimBlanks(F.Title).empty() ? " " : F.Title;
    const std::string Ids = MergeProjectIds(F.ProjectIds, F.OldProjectIds);
    if (!index_.AddHTMLDocument(T.Text, ToSystemPath(F.Path), F.Url, T.Title, Ids, F.FileTime)) {
        Report(3, F.Path, "Error indexing file: " + index_.Error(), 0);
        return 0;
    }
    return T.Text.size();
}

bool TIndThread::WriterUnavailable(TBatch& Batch, std::vector<TFlushTarget>& Met,
                                   const std::string& Folder) {
    ReportDamage();
    Report(4, "", "Cannot open index: " + Folder + " (" + index_.Error() + ")", 1);
    // The files wait in the batch for the next wake-up; the flushes waiting for them are
    // told that the indexer has been there, so that no shut-down waits in vain.
    for (auto It = Batch.begin(); It != Batch.end();) {
        if (It->Marker) {
            Met.push_back(It->Target);
            It = Batch.erase(It);
        } else {
            ++It;
        }
    }
    // False in every case, so WritePass can return this call's answer as its own; Execute keeps
    // the files in its batch.
    return false;
}

bool TIndThread::WritePass(TBatch& Batch, std::vector<TFlushTarget>& Met) {
    // Takes the batch from front to back. Markers are only collected: with files A, B, a marker
    // and C, the marker is met after B but answered by Execute after the closing commit, when A
    // and B are really in the index. True also covers a batch given up at a check point.
    const std::string Folder = State().Folder;
    if (!index_.OpenIndexWriter(Folder)) return WriterUnavailable(Batch, Met, Folder);
    std::size_t PassBytes = 0;
    while (!Batch.empty()) {
        TQueuedFile& F = Batch.front();
        if (F.Marker) {
            Met.push_back(F.Target);
        } else {
            PassBytes += IndexFile(F);
            // Lowered for failed files too; otherwise Pending would never come back to 0.
            State().Pending.fetch_sub(1);
        }
        // Removed before the check point, so that a finished file is not put back and indexed
        // twice. F refers to this entry and is dead from here on.
        Batch.pop_front();
        if (CheckPoint(Batch, true)) return true;
        // With pages of 1 MiB of text each, the pass is committed after 64 of them. When the batch
        // is empty, the close after the loop does it.
        if (PassBytes >= kPassTextBytes && !Batch.empty()) {
            // The markers met so far are still answered after the last commit of the batch.
            PassBytes = 0;
            if (!index_.CloseIndexWriter() && !index_.Error().empty())
                Report(3, Folder, "Error indexing files: " + index_.Error(), 0);
            ReportDamage();
            if (!index_.OpenIndexWriter(Folder)) return WriterUnavailable(Batch, Met, Folder);
        }
    }
    if (!index_.CloseIndexWriter() && !index_.Error().empty())
        Report(3, Folder, "Error indexing files: " + index_.Error(), 0);
    ReportDamage();
    return true;
}

void TIndThread::Execute() {
    TIndexState& S = State();
    // Batch and Met outlive one round: files left over when the writer could not be opened are
    // still here at the next wake-up.
    TBatch Batch;
    std::vector<TFlushTarget> Met;
    for (;;) {
        {
            std::unique_lock<std::mutex> L(S.Lock);
            S.Changed.wait(L, [&] { return S.Wake || S.PauseRequested || Terminated(); });
            // Reset under the lock it was tested with, so a wake-up raised while the batch is
            // worked on stays set for the next round.
            S.Wake = false;
            if (Terminated()) break;
        }
        // A pause is served before new work is taken. Going back to the wait loses nothing,
        // because ReleaseIndexer sets Wake again.
        if (CheckPoint(Batch, false)) continue;
        {
            std::lock_guard<std::mutex> L(S.Lock);
            // A left-over batch is finished first; a new one is taken only when this is empty and
            // the queue is long enough or a flush is asked for.
            if (Batch.empty() && (QueuedFilesLocked(S) >= kIndexBatch || S.Flush)) {
                // The swap takes the whole queue at once, so the lock is not held while files are
                // read and downloads can go on queueing.
                Batch.swap(S.Queue);
                S.Queued.clear();
                S.Flush = false;
            }
        }
        if (Batch.empty()) continue;
        CheckPass(Batch);
        // The check may have removed every file, or a check point may have put them all back.
        if (!Batch.empty() && !Terminated()) {
            if (!WritePass(Batch, Met)) {
                AnswerMarkers(Met);
                // Wake is not set here, so a folder that cannot be opened does not keep the thread
                // spinning.
                continue;  // the writer could not be opened: try again at the next wake-up
            }
        }
        AnswerMarkers(Met);
        std::lock_guard<std::mutex> L(S.Lock);
        // The queue may have filled, or a flush been asked for, during the work. The thread sets
        // its own signal, so no notification is needed.
        if (QueuedFilesLocked(S) >= kIndexBatch || S.Flush) S.Wake = true;
    }
    index_.Close();
    // Flushes still waiting are told that nothing more will be done.
    std::lock_guard<std::mutex> L(S.Lock);
    for (TQueuedFile& F : Batch)
        if (F.Marker) Met.push_back(F.Target);
    AnswerMarkers(Met);
}

void WakeIndexThreadLocked(TIndexState& S) {
    // Call with Lock held. The thread is made at the first need; when it cannot start, Indexer
    // stays empty, so the next call tries again and the flush routines can see that nobody will
    // answer their marker. A new thread first waits for the caller to release Lock.
    if (S.Stopping) return;
    if (!S.Indexer) {
        S.Indexer = std::make_unique<TIndThread>();
        if (!S.Indexer->Start()) {
            S.Indexer.reset();
            return;
        }
    }
    S.Wake = true;
    S.Changed.notify_all();
}

// ---- The search thread --------------------------------------------------------------------

class TSrchThread : public Thread {
public:
    ~TSrchThread() override {
        Terminate();
        {
            std::lock_guard<std::mutex> L(State().Lock);
            State().Changed.notify_all();
        }
        WaitFor();
    }

protected:
    void Execute() override;

private:
    std::optional<std::string> Search(const std::string& Request);
    void PauseIndexer();
    void ReleaseIndexer();

    TFullTextIndex index_;
};

void TSrchThread::PauseIndexer() {
    TIndexState& S = State();
    std::unique_lock<std::mutex> L(S.Lock);
    // With no indexer there is nobody to wait for, and the search goes on at once.
    if (!S.Indexer) return;
    S.PauseRequested = true;
    S.Changed.notify_all();
    // The indexer looks for the request between files, so a search waits for the file in hand and
    // the closing of the pass. The other conditions are there because an indexer that has ended
    // can no longer set Paused.
    S.Changed.wait(L, [&] {
        return S.Paused || !S.Indexer || S.Indexer->Finished() || S.Stopping || Terminated();
    });
}

void TSrchThread::ReleaseIndexer() {
    TIndexState& S = State();
    std::lock_guard<std::mutex> L(S.Lock);
    S.PauseRequested = false;
    // The pause put the batch back and the signal that started it has been used up. Without a new
    // one the interrupted files would lie in the queue until something else woke the indexer.
    S.Wake = true;
    S.Changed.notify_all();
}

std::optional<std::string> TSrchThread::Search(const std::string& Request) {
    const std::string Folder = State().Folder;
    if (!index_.IndexExists(Folder)) {
        Report(0, "Search thread", "Index does not exist.", 1);
        return std::nullopt;
    }
    const std::int64_t NowUnix = static_cast<std::int64_t>(std::time(nullptr));
    const TIndexSearchRequest R = ReadIndexSearchRequest(Request, NowUnix);
    TQueryWords Words;
    SplitSearchQuery(R.Phrase, Words, false);
    std::vector<std::string> Terms;
    for (const TQueryWord& W : Words) Terms.push_back(W.Text);
    std::optional<std::string> Result = index_.EnumerateFoundHTMLDocuments(
        Folder, Terms, R.After, R.Before,
        [&R](const std::string& Path, const std::string& Ids) {
            return SearchResultFilter(R, Path, Ids);
        });
    // A query without words is no failure and is not reported. The rfind from position 0 tests
    // only whether the error begins with that text.
    if (!Result && !index_.Error().empty() && Terms.size() > 0 &&
        index_.Error().rfind("nothing to search for", 0) != 0)
        Report(1, "Search thread", "Search failed: " + index_.Error(), 0);
    return Result;
}

void TSrchThread::Execute() {
    TIndexState& S = State();
    for (;;) {
        std::pair<std::string, TIndexSearchReply> Job;
        {
            std::unique_lock<std::mutex> L(S.Lock);
            S.Changed.wait(L, [&] { return !S.Requests.empty() || Terminated(); });
            if (Terminated()) break;
            // One request at a time, in order of arrival. It is moved out so that the search runs
            // without Lock and further requests can be queued.
            Job = std::move(S.Requests.front());
            S.Requests.pop_front();
        }
        PauseIndexer();
        std::optional<std::string> Result = Search(Job.first);
        ReleaseIndexer();
        // Called on this thread and after the release, so a slow reply holds up later searches but
        // not the indexing.
        if (Job.second) Job.second(std::move(Result));
    }
    index_.Close();
    // Requests left at the end are answered with no result.
    std::deque<std::pair<std::string, TIndexSearchReply>> Left;
    {
        std::lock_guard<std::mutex> L(S.Lock);
        // Taken out under the lock and answered outside it, so a reply may call back into the
        // index routines.
        Left.swap(S.Requests);
    }
    for (auto& J : Left)
        if (J.second) J.second(std::nullopt);
}

}  // namespace

// ---- Public routines ------------------------------------------------------------------------

std::string DefaultIndexFolder() { return DefaultDataFolder() + "Index"; }

bool InitFullTextIndex(const std::string& IndexFolder, TIndexReportSink OnReport) {
    TIndexState& S = State();
    std::string Folder;
    {
        std::lock_guard<std::mutex> L(S.Lock);
        S.OnReport = std::move(OnReport);
        // A second call only changes the sink and answers true, whatever the first opening gave.
        // The flag also stays set when the opening below fails: files are still queued, and the
        // indexer tries the folder again with its next batch.
        if (S.Initialised) return true;
        S.Initialised = true;
        S.Stopping = false;
        S.Folder = Folder = ToSystemPath(IndexFolder);
    }
    // Open the index once now, so that a folder that cannot hold one is reported at once.
    TFullTextIndex Probe;
    // Done after Lock is released, because Report takes it and opening an index may be slow.
    const bool Opened = Probe.OpenIndexWriter(Folder) && Probe.CloseIndexWriter();
    const std::string Aside = Probe.TakeDamageReport();
    if (!Aside.empty())
        Report(4, Aside, "The index was damaged and has been moved aside; a new one is made", 1);
    if (!Opened) Report(4, "", "Cannot open index: " + Folder + " (" + Probe.Error() + ")", 1);
    return Opened;
}

void DeferFullTextIndex(TIndexReportSink OnReport) {
    std::lock_guard<std::mutex> L(State().Lock);
    // Only the sink is stored; Initialised stays false, and that makes IndexDownloadedFile open
    // the index with its first file.
    State().OnReport = std::move(OnReport);
}

bool FullTextIndexInitialised() {
    std::lock_guard<std::mutex> L(State().Lock);
    return State().Initialised;
}

void IndexDownloadedFile(TGetRec* Rec) {
    // A null Rec only opens the index. A record is taken only with a file name, a project that
    // indexes its files and a type containing "text/" in any case: "Text/HTML; charset=utf-8"
    // passes, "application/pdf" does not.
    if (Rec) {
        TDClass* P = Rec->Project;
        if (!P || !P->IndexFiles || Rec->FName.empty() ||
            LowerAscii(Rec->MIMEType).find("text/") == std::string::npos)
            return;
    }
    // Two threads may both come through here; InitFullTextIndex tests the flag again under the
    // lock, so only one opens the index.
    if (!FullTextIndexInitialised()) {
        // Opened on first use: the reports go where they went before.
        TIndexReportSink Sink;
        {
            std::lock_guard<std::mutex> L(State().Lock);
            Sink = State().OnReport;
        }
        InitFullTextIndex(DefaultIndexFolder(), std::move(Sink));
    }
    if (!Rec) return;
    TDClass* P = Rec->Project;
    QueueIndexFile(Rec->FName, P->IID, Rec->URL);
    if (IsMainThread()) {
        P->LIndexed = true;
    } else {
        // The flag is set on the main thread. The project may be gone by the time the queued call
        // runs, so its serial is carried instead of the pointer and looked up again.
        const std::uint64_t Serial = P->Serial();
        Thread::Queue([Serial] {
            if (TDClass* Q = ProjectBySerial(Serial)) Q->LIndexed = true;
        });
    }
}

void QueueIndexFile(const std::string& Path, std::int32_t ProjectId, const std::string& Url) {
    TIndexState& S = State();
    std::lock_guard<std::mutex> L(S.Lock);
    if (S.Stopping) return;
    TQueuedFile F;
    F.Path = Path;
    F.Url = Url.empty() ? " " : Url;
    // Project 7 becomes ",7,", the form SearchResultFilter looks for.
    F.ProjectIds = "," + std::to_string(ProjectId) + ",";
    const std::size_t Before = QueuedFilesLocked(S);
    AppendFileLocked(S, std::move(F));
    // The path may have been merged into an entry already waiting; only a new entry raises the
    // count.
    if (QueuedFilesLocked(S) > Before) S.Pending.fetch_add(1);
    // Fewer files wait until the batch is full or a flush comes, so that the index is not opened
    // for single pages.
    if (QueuedFilesLocked(S) >= kIndexBatch) WakeIndexThreadLocked(S);
}

std::string MergeProjectIds(std::string_view A, std::string_view B) {
    // The set drops duplicates and sorts the ids as text, not as numbers: ",7,12," and "3, 7" give
    // ",12,3,7,". Blanks and empty parts are skipped, and two empty lists give an empty string
    // without commas.
    std::set<std::string> Ids;
    for (std::string_view Part : {A, B}) {
        std::size_t From = 0;
        while (From <= Part.size()) {
            std::size_t Comma = Part.find(',', From);
            if (Comma == std::string_view::npos) Comma = Part.size();
            const std::string Id = TrimmedIds(Part.substr(From, Comma - From));
            if (!Id.empty()) Ids.insert(Id);
            From = Comma + 1;
        }
    }
    std::string Out;
    for (const std::string& Id : Ids) Out += "," + Id;
    return Ids.empty() ? std::string() : Out + ",";
}

std::int64_t IndexPendingCount() { return State().Pending.load(); }

bool FlushIndexQueueAndWait(unsigned TimeoutMs) {
    TIndexState& S = State();
    auto Done = std::make_shared<Event>(true);
    {
        std::lock_guard<std::mutex> L(S.Lock);
        // Files the indexer has taken but not done yet count as well as queued ones.
        if ((S.Queue.empty() && S.Pending.load() == 0) || S.Stopping) return true;
        TQueuedFile M;
        M.Marker = true;
        M.Target.Done = Done;
        S.Queue.push_back(std::move(M));
        // The marker stands behind the files queued so far; the flag makes the indexer take them
        // although they may be fewer than a batch.
        S.Flush = true;
        WakeIndexThreadLocked(S);
        // No thread could be started, so nobody would set the event; waiting out the time would be
        // useless.
        if (!S.Indexer) return false;
    }
    // Waited for without Lock, which the indexer needs to take the queue.
    return Done->WaitFor(TimeoutMs);
}

void FlushIndexQueueAndNotify(WindowHandle Window, MsgId Message) {
    TIndexState& S = State();
    {
        std::lock_guard<std::mutex> L(S.Lock);
        // With nothing to do, during a stop, or when no indexer can be started, the message is
        // posted at once below, so the window is not left waiting for it.
        if ((!S.Queue.empty() || S.Pending.load() > 0) && !S.Stopping) {
            TQueuedFile M;
            M.Marker = true;
            M.Target.Window = Window;
            M.Target.Message = Message;
            S.Queue.push_back(std::move(M));
            S.Flush = true;
            WakeIndexThreadLocked(S);
            if (S.Indexer) return;
        }
    }
    if (Window != kNoWindow) PostMessage(Window, Message, 0, 0);
}

std::int64_t HexDateToUnix(std::string_view Hex) {
    // The text holds the eight bytes of a double in memory order, two digits each, counting days.
    // On a little-endian machine "0000000040F8D840" reads as 25569.0, which is 1 January 1970.
    // Short text leaves the remaining bytes 0, and a pair with a bad digit counts as 0.
    unsigned char Bytes[8] = {};
    for (std::size_t I = 0; I < 8 && 2 * I + 1 < Hex.size(); ++I) {
        const int Hi = HexDigitValue(LowerAsciiChar(Hex[2 * I]));
        const int Lo = HexDigitValue(LowerAsciiChar(Hex[2 * I + 1]));
        Bytes[I] = (Hi < 0 || Lo < 0) ? 0 : static_cast<unsigned char>(Hi * 16 + Lo);
    }
    double Days = 0;
    std::memcpy(&Days, Bytes, sizeof Days);
    // Any bit pattern can come in, so NaN and infinity have to be sorted out before the
    // arithmetic. They give 0, like zero and negative dates.
    if (!std::isfinite(Days) || !(Days > 0)) return 0;
    Days = std::min(Days, kLatestDate);
    // Dates before 1970 also end as 0.
    return std::max<std::int64_t>(0, LocalDateTimeToUnixMs(Days) / 1000);
}

TIndexSearchRequest ReadIndexSearchRequest(std::string_view Text, std::int64_t NowUnix) {
    TIndexSearchRequest R;
    // One value can carry several masks with encoded line breaks. They are decoded only here,
    // after the request has been split, or they would break its own lines. Empty pieces are
    // dropped, including the one inside a CR LF pair.
    const auto Lines = [](std::string_view V) {
        std::vector<std::string> Out;
        const std::string Decoded = DecodeLineBreaks(V);
        std::size_t From = 0;
        while (From <= Decoded.size()) {
            std::size_t Eol = Decoded.find_first_of("\r\n", From);
            if (Eol == std::string::npos) Eol = Decoded.size();
            const std::string_view Line = TrimBlanks(std::string_view(Decoded).substr(From, Eol - From));
            if (!Line.empty()) Out.emplace_back(Line);
            From = Eol + 1;
        }
        return Out;
    };
    bool HaveBefore = false;
    std::size_t From = 0;
    while (From < Text.size()) {
        std::size_t Eol = Text.find_first_of("\r\n", From);
        if (Eol == std::string_view::npos) Eol = Text.size();
        const std::string_view Line = Text.substr(From, Eol - From);
        From = Eol + 1;
        // Only the first "=" divides, so a phrase may contain more of them. Names are trimmed and
        // compared without case; lines without "=" and unknown names are passed over, and a
        // repeated name replaces the earlier value.
        const std::size_t Eq = Line.find('=');
        if (Eq == std::string_view::npos) continue;
        const std::string Name = LowerAscii(TrimBlanks(Line.substr(0, Eq)));
        const std::string_view Value = Line.substr(Eq + 1);
        if (Name == "phrase") {
            R.Phrase.assign(Value);
        } else if (Name == "timeafter") {
            R.After = HexDateToUnix(TrimBlanks(Value));
        } else if (Name == "timebefore") {
            R.Before = HexDateToUnix(TrimBlanks(Value));
            // A date that cannot be read counts as not given, so the default below applies.
            HaveBefore = R.Before > 0;
        } else if (Name == "includes") {
            R.Includes = Lines(Value);
        } else if (Name == "excludes") {
            R.Excludes = Lines(Value);
        } else if (Name == "projectids") {
            R.ProjectIds.clear();
            std::size_t P = 0;
            while (P <= Value.size()) {
                std::size_t Comma = Value.find(',', P);
                if (Comma == std::string_view::npos) Comma = Value.size();
                const std::string Id = TrimmedIds(Value.substr(P, Comma - P));
                if (!Id.empty()) R.ProjectIds.push_back(Id);
                P = Comma + 1;
            }
        }
    }
    // With only a start date the range ends a day from now: at 1700000000 that is 1700086400. With
    // neither date both limits stay 0.
    if (!HaveBefore) R.Before = R.After > 0 ? NowUnix + kDaySeconds : 0;
    return R;
}

bool SearchResultFilter(const TIndexSearchRequest& Request, const std::string& Path,
                        const std::string& ProjectIds) {
    const std::string Lower = LowerAscii(Path);
    const std::string Ids = TrimmedIds(ProjectIds);
    // An empty list sets no condition; otherwise one common id is enough. The commas are part of
    // the search, so project 1 does not match ",12,".
    if (!Request.ProjectIds.empty()) {
        bool Kept = false;
        for (const std::string& Id : Request.ProjectIds)
            Kept = Kept || Ids.find("," + Id + ",") != std::string::npos;
        if (!Kept) return false;
    }
    // One matching mask is enough, and no masks at all let every path through.
    if (!Request.Includes.empty()) {
        bool Kept = false;
        for (const std::string& M : Request.Includes) Kept = Kept || MatchesMask(Lower, M);
        if (!Kept) return false;
    }
    // Tested last and on its own, so an exclude mask wins over an include mask.
    for (const std::string& M : Request.Excludes)
        if (MatchesMask(Lower, M)) return false;
    return true;
}

void StartIndexSearch(std::string Request, TIndexSearchReply Reply) {
    TIndexState& S = State();
    std::unique_lock<std::mutex> L(S.Lock);
    if (S.Stopping || !S.Initialised) {
        // Report takes Lock and Reply may call back, so both run unlocked. A refused search is
        // answered here on the caller's thread, an accepted one on the search thread.
        L.unlock();
        if (!S.Initialised) Report(1, "Search Thread", "The index is not initialised.", 1);
        if (Reply) Reply(std::nullopt);
        return;
    }
    // Made with the first search and kept for later ones; after a failed start the next search
    // tries again.
    if (!S.Searcher) {
        S.Searcher = std::make_unique<TSrchThread>();
        if (!S.Searcher->Start()) {
            S.Searcher.reset();
            L.unlock();
            if (Reply) Reply(std::nullopt);
            return;
        }
    }
    S.Requests.emplace_back(std::move(Request), std::move(Reply));
    S.Changed.notify_all();
}

void StopIndexThreads() {
    TIndexState& S = State();
    std::unique_ptr<TIndThread> Indexer;
    std::unique_ptr<TSrchThread> Searcher;
    {
        std::lock_guard<std::mutex> L(S.Lock);
        // Set before the threads are taken out, so nobody can start new ones meanwhile. The
        // pointers are moved out because the destructors take Lock themselves and wait for threads
        // that need it: destroying them in this block would lock up.
        S.Stopping = true;
        Indexer.swap(S.Indexer);
        Searcher.swap(S.Searcher);
        S.Changed.notify_all();
    }
    // Each destructor tells its thread to end and waits for it.
    Searcher.reset();
    // The searcher has to go first, as it may be waiting for the indexer; Stopping ends that wait.
    Indexer.reset();
    // Files still queued are not indexed; a later InitFullTextIndex starts afresh.
    std::lock_guard<std::mutex> L(S.Lock);
    // Both threads have ended, so no signal can be set again behind this reset.
    S.PauseRequested = false;
    S.Paused = false;
    S.Wake = false;
    S.Flush = false;
    S.Queue.clear();
    S.Queued.clear();
    S.Pending.store(0);
    S.Initialised = false;
    // Cleared with the other fields under one lock, so a new initialisation finds either the stop
    // in progress or a clean state.
    S.Stopping = false;
}

// ---- Text of a page for the index ---------------------------------------------------------

void BlankSeparators(std::string& Text) {
    static constexpr std::string_view kAscii = "\"'/\\,.!?#^~`-&*()=+{}[]<>;:|_%";
    bool IsSep[256] = {};
    for (const char C : kAscii) IsSep[static_cast<unsigned char>(C)] = true;
    // Separators are overwritten with as many blanks as they have bytes, so the length stays the
    // same: "foo-bar.txt" becomes "foo bar txt".
    const std::size_t N = Text.size();
    for (std::size_t I = 0; I < N; ++I) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would index the table
        // with negative numbers.
        const auto B = static_cast<unsigned char>(Text[I]);
        if (B < 0x80) {
            if (IsSep[B]) Text[I] = ' ';
            continue;
        }
        // Guillemets, section, copyright and registered signs, y with diaeresis, and the
        // right single quotation mark.
        if (I + 1 < N) {
            const auto D = static_cast<unsigned char>(Text[I + 1]);
            if ((B == 0xC2 && (D == 0xAB || D == 0xBB || D == 0xA7 || D == 0xA9 || D == 0xAE)) ||
                (B == 0xC3 && D == 0xBF)) {
                Text[I] = Text[I + 1] = ' ';
                ++I;
                continue;
            }
        }
        if (B == 0xE2 && I + 2 < N && Text[I + 1] == '\x80' && Text[I + 2] == '\x99') {
            Text[I] = Text[I + 1] = Text[I + 2] = ' ';
            // Skips the other two bytes of the character; the loop's own step passes the first.
            I += 2;
        }
    }
}

namespace {

// Cuts S to at most Max bytes, before a character that would not fit whole.
void CutUtf8(std::string& S, std::size_t Max) {
    if (S.size() <= Max) return;
    // S[Cut] is the first byte dropped. While it is a continuation byte, the cut would split a
    // character, so it moves back: "abcé" has 5 bytes, and with Max 4 the cut falls inside the
    // last character and leaves "abc".
    std::size_t Cut = Max;
    while (Cut > 0 && (static_cast<unsigned char>(S[Cut]) & 0xC0) == 0x80) --Cut;
    S.resize(Cut);
}

}  // namespace

TIndexText PageIndexText(std::string Page) {
    TIndexText Out;
    // Comes first, because the tag search and the cuts below count on UTF-8.
    MakePageUtf8(Page);
    std::string Text = std::move(Page);
    // The title: the text of the first title element.
    const std::string Head = FoldTextCase(std::string_view(Text).substr(0, 65536));
    // Positions found in Head are used on Text, so the folding must not change byte positions. A
    // title that does not end within the first 65536 bytes counts as missing.
    const std::size_t Open = Head.find("<title");
    if (Open != std::string::npos) {
        const std::size_t Gt = Head.find('>', Open);
        const std::size_t Close = Gt == std::string::npos ? Gt : Head.find("</title", Gt);
        if (Close != std::string::npos) {
            std::string T = Text.substr(Gt + 1, Close - Gt - 1);
            // A first, generous cut at 4000 bytes bounds the conversion; tags and entities shrink
            // in it, so the final limit is applied to the finished title.
            CutUtf8(T, 4 * kMaxTitleBytes);
            T.push_back('\0');
            // The conversion works in place and answers the new length. The zero added above is
            // not counted in the length passed.
            const std::size_t N = IndexHtmlToText(T.data(), T.size() - 1, true, true);
            T.resize(N);
            Out.Title = std::string(TrimBlanks(T));
            CutUtf8(Out.Title, kMaxTitleBytes);
        }
    }
    Text.push_back('\0');
    // Comments and scripts go before the tags are removed, or their contents would be left as page
    // words.
    std::size_t N = StripCommentsAndScripts(Text.data(), Text.size() - 1, true);
    N = IndexHtmlToText(Text.data(), N, true, true);
    Text.resize(N);
    // Only after the conversion, since it also blanks "<", "&" and ";", which the markup needs.
    // The title is not treated and keeps its punctuation.
    BlankSeparators(Text);
    Out.Text = std::move(Text);
    return Out;
}

}  // namespace tw
