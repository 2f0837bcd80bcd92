// The run-time side of a project: its counters, change notices, the end of a run, its own log
// file, collected e-mail addresses, rotating user agents, its folders and its URL text.
//
// Threads: counters change on the main thread and on parser threads; every change is made under
// ProjectCountersLock. Whichever thread sees both counters reach zero claims the end of the run
// with one atomic exchange of `Running`, so a run ends exactly once; the closing work (WARC,
// plug-in, queue, URL map, notices) then runs on the main thread, where the project's owner and
// its callbacks live. Work handed to the main thread names the project by its serial number and
// finds nothing when the project has gone meanwhile.
#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <mutex>
#include <unordered_map>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/strsearch.h"
#include "store/descr_file.h"
#include "platform/thread.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/local_path.h"
#include "store/log_writer.h"
#include "store/project_filter.h"
#include "store/project.h"
#include "store/qb_class_names.h"

namespace tw {

namespace {

// Guards the map below. ProjectBySerial gives up the lock before its caller uses the pointer, so
// the lock does not keep the project alive. The callers here look it up inside work queued to the
// main thread and use the result at once.
std::mutex gSerialMutex;
std::unordered_map<std::uint64_t, TDClass*> gProjectsBySerial;
// Starts at 1 and only counts up, so a number is not handed out again after its project has gone.
// Late work holding an old number therefore finds nothing rather than a newer project.
std::atomic<std::uint64_t> gNextSerial{1};

std::mutex gRunEndHooksMutex;
TRunEndHooks gRunEndHooks;

// Returns a copy, so the hooks are called without the mutex held and a hook may itself call
// SetRunEndHooks without deadlock.
TRunEndHooks RunEndHooks() {
    std::lock_guard<std::mutex> lock(gRunEndHooksMutex);
    return gRunEndHooks;
}

// Strips every byte up to and including the blank, so tabs, line breaks and other control
// characters go too. The result points into the caller's text and must not outlive it.
std::string_view TrimView(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only, on both sides, so the prefix may be written in either case. Bytes from
// 0x80 up must match exactly.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(s[i]);
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// Goes through the text once and does not look again at what it has put in. Replacing "//" by "/"
// in "a///b" gives "a//b", which is why GetStartPagePath repeats the call until no pair is left.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    // An empty search text was turned away above, so each hit moves pos forward; a pos still at 0
    // means there was no hit and the text stays as it is.
    if (pos == 0) return;
    out.append(s, pos, std::string::npos);
    s.swap(out);
}


// A log file larger than this is started anew.
constexpr std::int64_t kMaxProjectLogBytes = 100000000;

// A plausible e-mail address: one "@" with a non-empty user part, a domain with a dot that
// neither starts nor ends it, and only the characters addresses use.
bool LooksLikeEmail(std::string_view s) {
    size_t at = s.find('@');
    if (at == std::string_view::npos || at == 0 || s.find('@', at + 1) != std::string_view::npos)
        return false;
    std::string_view domain = s.substr(at + 1);
    size_t dot = domain.find('.');
    if (domain.empty() || dot == std::string_view::npos || dot == 0 || domain.back() == '.')
        return false;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                  u == '.' || u == '-' || u == '_' || u == '+' || u == '@' || u >= 0x80;
        if (!ok) return false;
    }
    // The part after the last dot (the top-level domain) holds letters only.
    std::string_view tld = domain.substr(domain.rfind('.') + 1);
    for (char c : tld) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80)) return false;
    }
    return true;
}

}  // namespace

// Position (1-based) of the log filter character for a kind of the download log; 0 when the
// kind is never written.
int LogFilterPosition(std::int32_t kind) {
    // WriteLog uses the result less one as an index into LogFilter. The highest position is 8,
    // which is why WriteLog wants a filter of at least eight characters; a higher position added
    // here needs that check raised too.
    switch (kind) {
        case int(TLogGroup::Connect):
        case int(TLogGroup::Delay): return 1;
        case int(TLogGroup::Progress): return 2;
        case int(TLogGroup::Protocol): return 3;
        case int(TLogGroup::EndOfTransfer): return 4;
        case int(TLogGroup::Queue): return 5;
        case int(TLogGroup::WebServer): return 6;
        case int(TLogGroup::FileOnly): return 8;
        default: return 0;
    }
}

// ---- Serial numbers -----------------------------------------------------------------------------

void RegisterProjectSerial(TDClass* Project, std::uint64_t& Serial) {
    // Relaxed order is enough because the counter only has to give distinct numbers; the map entry
    // itself is published under the mutex.
    Serial = gNextSerial.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(gSerialMutex);
    gProjectsBySerial[Serial] = Project;
}

// From here on, work already queued for the main thread under this number gets a null pointer and
// does nothing.
void UnregisterProjectSerial(std::uint64_t Serial) {
    std::lock_guard<std::mutex> lock(gSerialMutex);
    gProjectsBySerial.erase(Serial);
}

TDClass* ProjectBySerial(std::uint64_t Serial) {
    std::lock_guard<std::mutex> lock(gSerialMutex);
    auto it = gProjectsBySerial.find(Serial);
    return it == gProjectsBySerial.end() ? nullptr : it->second;
}

void SetRunEndHooks(TRunEndHooks Hooks) {
    std::lock_guard<std::mutex> lock(gRunEndHooksMutex);
    gRunEndHooks = std::move(Hooks);
}

// ---- Counters -------------------------------------------------------------------------------

void TDClass::IncQueued() {
    {
        // The inner block releases the counters lock before CheckFinished, which takes it again
        // and may go on to run callbacks and the closing work. The other methods that change a
        // counter and then call CheckFinished are built the same way.
        CriticalSectionGuard guard(EngineLocks().ProjectCountersLock);
        QueuedCount.fetch_add(1, std::memory_order_relaxed);
    }
    CheckFinished();
}

void TDClass::DecQueued(bool* Finished) {
    {
        CriticalSectionGuard guard(EngineLocks().ProjectCountersLock);
        // A surplus decrement leaves the count at zero. Below zero, the "== 0" test in
        // CheckFinished would fail and the run could not end.
        if (QueuedCount.load(std::memory_order_relaxed) > 0)
            QueuedCount.fetch_sub(1, std::memory_order_relaxed);
    }
    CheckFinished(Finished);
}

// Without AlsoParsePending, pages still waiting to be parsed keep the run open even though its
// queue count is now zero.
void TDClass::ResetQueued(bool AlsoParsePending) {
    {
        CriticalSectionGuard guard(EngineLocks().ProjectCountersLock);
        QueuedCount.store(0, std::memory_order_relaxed);
        if (AlsoParsePending) ParsePendingCount.store(0, std::memory_order_relaxed);
    }
    CheckFinished();
}

void TDClass::IncParsePending() {
    CriticalSectionGuard guard(EngineLocks().ProjectCountersLock);
    ParsePendingCount.fetch_add(1, std::memory_order_relaxed);
}

// Takes off at most what is there: 5 taken from 3 stores 0, and a negative N is ignored. Neither
// this method nor IncParsePending calls CheckFinished, so reaching zero here does not end the run
// by itself; a later CheckFinished does.
void TDClass::DecParsePending(std::int32_t N) {
    if (N < 0) return;
    CriticalSectionGuard guard(EngineLocks().ProjectCountersLock);
    std::int32_t now = ParsePendingCount.load(std::memory_order_relaxed);
    ParsePendingCount.store(N >= now ? 0 : now - N, std::memory_order_relaxed);
}

void TDClass::AddLoadedFiles(std::int32_t N) {
    {
        CriticalSectionGuard guard(EngineLocks().ProjectCountersLock);
        LFiles.fetch_add(N, std::memory_order_relaxed);
    }
    CheckFinished();
}

// Unlike AddLoadedFiles, this and AddFailedFiles only count: they send no change notice and do not
// test for the end of the run.
void TDClass::AddUnchangedFiles(std::int32_t N) {
    CriticalSectionGuard guard(EngineLocks().ProjectCountersLock);
    UnchangedCount.fetch_add(N, std::memory_order_relaxed);
}

void TDClass::AddFailedFiles(std::int32_t N) {
    CriticalSectionGuard guard(EngineLocks().ProjectCountersLock);
    FailedCount.fetch_add(N, std::memory_order_relaxed);
}

void TDClass::CheckFinished(bool* Finished) {
    // Set first, so the caller has a definite answer on the early return as well. It becomes true
    // only for the call that claimed the end of the run.
    if (Finished) *Finished = false;
    // HoldNotices silences the notice only; the test for the end of the run below still takes
    // place.
    if (!HoldNotices.load(std::memory_order_acquire)) NotifyChange(TChangeNotice::Counters);
    bool idle;
    {
        // Both counters are read under one lock. Read separately, a page moving from one counter
        // to the other between the reads could make a busy project look idle.
        CriticalSectionGuard guard(EngineLocks().ProjectCountersLock);
        idle = QueuedCount.load(std::memory_order_relaxed) == 0 &&
               ParsePendingCount.load(std::memory_order_relaxed) == 0;
    }
    if (!idle) return;
    const bool ended = FinishRun();
    if (Finished) *Finished = ended;
}

// ---- Change notices ---------------------------------------------------------------------------

void TDClass::NotifyChange(TChangeNotice Kind, std::int32_t Param) {
    // Param is not kept for this kind: the list holds only the project, once, however many
    // counters change before the next pass.
    if (Kind == TChangeNotice::Counters) {
        // Collected for the change thread, which hands each project once per pass to the main
        // thread. The owner's callback is looked up there, so it is never called elsewhere.
        CriticalSectionGuard guard(EngineLocks().ChangeListLock);
        auto& list = Engine().ChangeList;
        for (TDClass* p : list)
            if (p == this) return;
        list.push_back(this);
        return;
    }
    // Withdraws a counters notice that is still waiting, as the end notice takes its place. One
    // removal is enough because the branch above does not list a project twice.
    if (Kind == TChangeNotice::RunEnded) {
        CriticalSectionGuard guard(EngineLocks().ChangeListLock);
        auto& list = Engine().ChangeList;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == this) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    if (IsMainThread()) {
        if (OnChange) OnChange(*this, Kind, Param);
        return;
    }
    // The serial number is captured instead of "this", because the project may be destroyed before
    // the main thread gets to this work. OnChange is also read only then, so the callback in force
    // at delivery is the one called.
    const std::uint64_t serial = serial_;
    Thread::Queue([serial, Kind, Param] {
        TDClass* p = ProjectBySerial(serial);
        if (p && p->OnChange) p->OnChange(*p, Kind, Param);
    });
}

// ---- End of a run -----------------------------------------------------------------------------

bool TDClass::FinishRun() {
    {
        // Pages still to be saved by the browser hold the run open. Running is left true in that
        // case, so a later CheckFinished can still claim the end.
        CriticalSectionGuard guard(EngineLocks().SavePagesLock);
        if (!PendingBrowserSaves.empty() || SavingInBrowser) return false;
    }
    bool expected = true;
    // Fails when another thread has already claimed the end, and also when no run is going on, so
    // counters that stand at zero outside a run cause no closing work.
    if (!Running.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) return false;
    if (IsMainThread()) {
        FinishRunOnMainThread();
        return true;
    }
    const std::uint64_t serial = serial_;
    Thread::Queue([serial] {
        if (TDClass* p = ProjectBySerial(serial)) p->FinishRunOnMainThread();
    });
    // Off the main thread, true means the end is claimed, not that the closing work is done: the
    // files and the plug-in may still be open when the caller goes on.
    return true;
}

void TDClass::FinishRunOnMainThread() {
    // Called before anything is closed, so the hook still finds the WARC file, the plug-in, the
    // visited URLs and RunMode as the run had them.
    if (DispatchHooks().RunEnding) DispatchHooks().RunEnding(*this);
    const TRunEndHooks hooks = RunEndHooks();
    if (WarcHandle != InvalidHandle) {
        CloseFile(WarcHandle);
        WarcHandle = InvalidHandle;
    }
    // The description files the run wrote are not held open past its end.
    CloseKeptDescrFiles();
    // The hook runs before the field is reset, so it can still read which folder to stop. A
    // negative value means there is none.
    if (LinkDbFolder >= 0 && hooks.StopLinkDbFolder) hooks.StopLinkDbFolder(*this);
    LinkDbFolder = -1;
    // RunMode must be tested before the next line resets it. Restoring the map leaves LastEnd
    // alone. Once LastEnd is set, GetDatedSubfolder no longer uses the run's start time, so a
    // dated folder asked for after this point follows the current time.
    if (RunMode != TRunMode::RestoreMap) LastEnd = Now();
    RunMode = TRunMode::ProjectOwn;
    bool savesPending;
    {
        // Asked again although FinishRun has checked it, since this work may have waited in the
        // main thread's queue while new saves came in. With saves pending, the visited URLs,
        // levels, download set and filter lists are kept.
        CriticalSectionGuard guard(EngineLocks().SavePagesLock);
        savesPending = !PendingBrowserSaves.empty();
    }
    if (!savesPending) {
        {
            CriticalSectionGuard guard(EngineLocks().VisitedUrlsLock);
            VisitedUrls.reset();
        }
        ClearVisitedLevels(false);
        RunDownloadSet.reset();
        FreeFilterLists(*this);
    }
    if (hooks.IndexProjectFinished) hooks.IndexProjectFinished(*this);
    if (FilterDll) {
        // A plug-in without a shut-down entry is still unloaded.
        if (FilterShutdown) FilterShutdown();
        // The shut-down entry is code inside the library, so it has to run before the unloading.
        // The entry pointers are cleared afterwards because they would point into unmapped code.
        dlclose(FilterDll);
        FilterDll = nullptr;
        FilterInitialize = nullptr;
        FilterAllowFile = nullptr;
        FilterShutdown = nullptr;
        FilterContext = nullptr;
    }
    if (Queue && hooks.FreeQueueIfEmpty) hooks.FreeQueueIfEmpty(*this);
    // Saved before the notice: on the main thread NotifyChange calls the owner at once, so an
    // owner that reacts to the end finds the map already written. SSuccDowns does not yet count
    // this run at that moment.
    SaveUrlMap();
    NotifyChange(TChangeNotice::RunEnded);
    // A run that was stopped does not count as a successful one.
    if (!Stopped) ++SSuccDowns;
    RunFileNames.reset();
    {
        CriticalSectionGuard guard(EngineLocks().FolderCountsLock);
        PerFolderCounts.Clear();
    }
    {
        CriticalSectionGuard guard(EngineLocks().SavePagesLock);
        SavedPageKeys.Clear();
    }
    // Comes last, when the run's file names, folder counts and saved page keys have been cleared.
    if (DispatchHooks().RunFinished) DispatchHooks().RunFinished(*this);
}

// ---- The project's log file -------------------------------------------------------------------

void TDClass::WriteLog(std::string_view Source, std::string_view URL, std::int32_t Kind,
                       std::string_view Message) {
    const int pos = LogFilterPosition(Kind);
    if (LogFile.empty() || LogFilter.size() < 8 || pos == 0) return;
    // Each kind has one character in LogFilter and is written only when that is "1". EndOfTransfer
    // has position 4, so LogFilter[3] decides.
    if (LogFilter[static_cast<size_t>(pos - 1)] != '1') return;

    std::string line;
    line.reserve(Source.size() + Message.size() + URL.size() + 40);
    line.append(Source).append("\t").append(FormatDateTimeText(Now())).append("\t").append(Message);
    if (Kind == 2) line.append("\t URL: ").append(URL);
    // The file is written on the log writer's thread; the caller (the main thread's log
    // handler) never waits for the disk.
    LogWriter().Append(TLogLine{LogFile, kMaxProjectLogBytes, std::string(), RedactLogSecrets(line)});
}

// ---- E-mail addresses and user agents -----------------------------------------------------------

void TDClass::AddEmailAddress(std::string_view Address) {
    std::string text(Address);
    // These spellings are undone first, as the tests below look for real "@" and "." characters.
    // Only the lower-case forms are known.
    ReplaceAll(text, "[at]", "@");
    ReplaceAll(text, "[dot]", ".");
    // Addresses written backwards (a common disguise) are turned round, but only when the
    // turned form is an address and the text as written is not.
    const size_t p = text.find('.') == std::string::npos ? 0 : text.find('.') + 1;
    const size_t q = text.rfind('.') == std::string::npos ? 0 : text.rfind('.') + 1;
    const size_t a = text.find('@') == std::string::npos ? 0 : text.find('@') + 1;
    if (a > 0 && p > 0 && p < 6 && p < a && (q < a || text.size() - q > 5)) {
        std::string reversed(text.rbegin(), text.rend());
        if (LooksLikeEmail(reversed) && !LooksLikeEmail(text)) text.swap(reversed);
    }
    // The text is added even when it does not pass LooksLikeEmail, which decides only about the
    // turning. Without a list nothing is collected.
    if (Emails) Emails->Add(text);
}

std::string TDClass::NextUserAgent() {
    if (UserAgents.Count() == 0) return {};
    // The index is checked before use, not after the increment, so it also recovers when the list
    // has become shorter since the last call. With three agents the order is 0, 1, 2, and then 3
    // is put back to 0.
    if (UserAgentIndex < 0 || UserAgentIndex >= UserAgents.Count()) UserAgentIndex = 0;
    return UserAgents.Get(UserAgentIndex++);
}

std::string TDClass::GetFirstUrl() const {
    if (!PrevURL.empty()) return PrevURL;
    // SetUrl joins the lines with CR LF, so the first CR ends the first line. PrevURL, when set,
    // is returned whole.
    size_t cr = URL.find('\r');
    return cr == std::string::npos ? URL : URL.substr(0, cr);
}

// ---- Folders ---------------------------------------------------------------------------------

std::string TDClass::GetDatedSubfolder() const {
    if (ArchiveDetail <= 0) return {};
    // While a run is going on (LastStart after LastEnd) its start time counts, so a run that
    // passes midnight or a full hour keeps to one folder. Otherwise the current time is used.
    const TDateTime t = (LastStart > 0 && LastStart > LastEnd) ? LastStart : Now();
    const double whole = std::floor(t);
    std::string name = std::to_string(static_cast<long long>(whole));
    if (ArchiveDetail == 2) {
        // The name is the day number, with the hour added for detail 2: 45000.75 gives "45000.18".
        // The small addend keeps a full hour that is stored slightly too low from falling into the
        // hour before; just before midnight it can reach 24, which the next line brings back to
        // 23.
        int hour = static_cast<int>(std::floor((t - whole) * 24.0 + 1e-9));
        if (hour > 23) hour = 23;
        if (hour < 0) hour = 0;
        name += "." + std::to_string(hour);
    }
    return name;
}

std::string TDClass::GetDownloadDir() const {
    const std::string sub = GetDatedSubfolder();
    std::string base = GetBaseDir();
    if (sub.empty()) return base;
    // The dated form always ends in a backslash, added to the base only where missing. Without a
    // dated subfolder the base is returned as it is, with or without one.
    if (base.empty() || base.back() != '\\') base += '\\';
    return base + sub + "\\";
}

std::string TDClass::GetPrevDownloadDir() const {
    return PrevDD.empty() ? GetDownloadDir() : PrevDD;
}

namespace {
std::mutex gSubstBuilderMutex;
std::function<std::unique_ptr<TStringList>(const TDClass&, std::string_view)> gSubstBuilder;
}  // namespace

void SetProjectSubstitutionsBuilder(
    std::function<std::unique_ptr<TStringList>(const TDClass&, std::string_view)> Builder) {
    std::lock_guard<std::mutex> lock(gSubstBuilderMutex);
    gSubstBuilder = std::move(Builder);
}

std::unique_ptr<TStringList> BuildProjectSubstitutions(const TDClass& Project,
                                                       std::string_view Referer) {
    // The builder is copied under the lock and called after it, so a slow builder holds up nobody
    // and one that calls SetProjectSubstitutionsBuilder does not deadlock.
    std::function<std::unique_ptr<TStringList>(const TDClass&, std::string_view)> builder;
    {
        std::lock_guard<std::mutex> lock(gSubstBuilderMutex);
        builder = gSubstBuilder;
    }
    if (builder) return builder(Project, Referer);
    // Without content parsing the rules are the lines of Substs as they are.
    auto list = std::make_unique<TStringList>();
    size_t start = 0;
    const std::string& s = Project.Substs;
    while (start < s.size()) {
        size_t end = s.find_first_of("\r\n", start);
        if (end == std::string::npos) end = s.size();
        // A CR LF pair leaves an empty piece between its two characters; this test drops it along
        // with blank lines.
        if (end > start) list->Add(s.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

std::string TDClass::UrlToLocalName(std::string& URL, bool Flag, const TStringList* Substitutions,
                                    std::int32_t& Extra) {
    // Owns the list that Substitutions may point to, so it has to live until UrlToRelativeName has
    // returned. A list given by the caller is used instead of building one; with neither a list
    // nor Substs, the pointer stays null.
    std::unique_ptr<TStringList> built;
    if (!Substitutions && !Substs.empty()) {
        built = BuildProjectSubstitutions(*this, {});
        Substitutions = built.get();
    }
    UrlToRelativeName(this, URL, Flag, true, LinkTranslation() == TLinkTranslation::NoConversion, Substitutions, &Extra,
                      GetDownloadDir());
    return URL;
}

std::string TDClass::GetStartPagePath(bool WithPrefix) {
    auto prefix = [&]() -> std::string {
        if (HasOwnDir() || !ParentFolder) return "/" + std::to_string(IID) + "/";
        return "/" + ParentFolder->Caption + "/";
    };
    if (!TorrentProject.empty()) return WithPrefix ? prefix() : std::string("/");

    std::string text = PrevURL.empty() ? URL : PrevURL;
    static constexpr std::string_view kSkipped[] = {"level=", "#",         "post=", "referer=",
                                                    "cookie=", "setcookie", "add"};
    // Drops leading comment and option lines until a line of another kind comes first, then cuts
    // the text after it. From "level=2" followed by a URL line, the URL is left. The last line has
    // no CR and is taken without the test.
    while (true) {
        size_t cr = text.find('\r');
        if (cr == std::string::npos) break;
        bool skip = false;
        for (std::string_view k : kSkipped)
            if (StartsWithNoCase(text, k)) skip = true;
        if (!skip) {
            text.resize(cr);
            break;
        }
        size_t next = cr;
        while (next < text.size() && (text[next] == '\r' || text[next] == '\n')) ++next;
        text.erase(0, next);
    }
    std::int32_t extra = 0;
    std::string name = UrlToLocalName(text, false, nullptr, extra);
    if (DownloadWithBrowser) {
        size_t hash = name.find('#');
        if (hash != std::string::npos && hash > 0) {
            // From the "#" on, "#" and "/" become "_", so the fragment ends up in the file name
            // and makes no folders: "/site/#a/b" becomes "/site/_a_b". If the "#" directly
            // followed a slash, the default document name is then put in front of that part.
            for (size_t i = hash; i < name.size(); ++i)
                if (name[i] == '#' || name[i] == '/') name[i] = '_';
            if (name[hash - 1] == '/') name.insert(hash, AppendDefaultDocument("/").substr(1));
        }
    }
    while (name.find("//") != std::string::npos) ReplaceAll(name, "//", "/");
    return WithPrefix ? prefix() + name : name;
}

void TDClass::SuspendToFileOnLimit() {
    // The lower-case copy serves only to find the key. Its positions are used on the original
    // text, so the file name keeps its case; this relies on both having the same length.
    // "SuspendToFileOnLimit=Night;depthfirst" gives "Night.qbq".
    const std::string lower = LowerAscii(AdditionalOptions);
    static constexpr std::string_view kKey = "suspendtofileonlimit=";
    size_t at = lower.find(kKey);
    if (at == std::string::npos) return;
    size_t start = at + kKey.size();
    size_t end = AdditionalOptions.find(';', start);
    std::string name = AdditionalOptions.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty()) return;
    if (name.size() < 4 || LowerAscii(name.substr(name.size() - 4)) != ".qbq") name += ".qbq";
    const TRunEndHooks hooks = RunEndHooks();
    if (hooks.SaveProjectQueue) hooks.SaveProjectQueue(*this, name);
}

// ---- URL text ----------------------------------------------------------------------------------

void TDClass::SetUrl(std::string_view Text) {
    if (Text == URL) return;
    static constexpr std::string_view kSchemes[] = {"http", "ftp", "https", "mms",
                                                    "rtsp", "mmst", "pnm"};
    static constexpr std::string_view kDoubled[] = {"http://http://", "http://ftp://",
                                                    "http://https://", "http://mms://",
                                                    "http://mmst://", "http://rtsp://",
                                                    "http://pnm://"};
    std::string joined;
    size_t start = 0;
    bool first = true;
    // The "<=" lets a text that ends in a line break yield one last empty line, and an empty text
    // a single one. The break further down ends the loop once the end of the text is reached.
    while (start <= Text.size()) {
        size_t end = Text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = Text.size();
        std::string line(TrimView(Text.substr(start, end - start)));
        const std::string lower = LowerAscii(line);
        const size_t sep = lower.find("://");
        if (sep != std::string::npos && sep + 3 < lower.size() &&
            lower.find('/', sep + 3) == std::string::npos) {
            // The scheme must begin the line, so an option line such as "referer=" with a URL as
            // its value gets no slash. Leaving at the first match matters, because "http" also
            // matches "https" and a second slash would follow.
            for (std::string_view scheme : kSchemes)
                if (lower.compare(0, scheme.size(), scheme) == 0) {
                    line += '/';
                    break;
                }
        }
        for (std::string_view d : kDoubled)
            if (line.compare(0, d.size(), d) == 0) {
                line.erase(0, 7);
                break;
            }
        if (!first) joined += "\r\n";
        joined += line;
        first = false;
        if (end >= Text.size()) break;
        // A CR LF pair is one line break.
        start = end + 1;
        if (Text[end] == '\r' && start < Text.size() && Text[start] == '\n') ++start;
    }
    // Blank lines at the start and end vanish here, while those between other lines are kept.
    URL = std::string(TrimView(joined));
    // A caption made from a typed address does not show its password.
    Caption = WithoutUrlPasswords(Caption);
}

}  // namespace tw
