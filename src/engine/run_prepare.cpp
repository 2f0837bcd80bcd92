// Preparing a project's run: see run_prepare.h.
#include "engine/run_prepare.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/completion.h"
#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/skipped_links.h"
#include "engine/url_normalize.h"
#include "engine/warc.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/version.h"
#include "foundation/web_util.h"
#include "net/cookie_store.h"
#include "platform/thread.h"
#include "store/engine_globals.h"
#include "store/files_table.h"
#include "store/local_path_hooks.h"
#include "store/local_to_url.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "store/project_options.h"

extern char** environ;

namespace tw {

namespace {

// The web archive whose capture addresses keep the captured address without its own scheme.
constexpr std::string_view kArchiveHost = "web.archive.org";
// The published draft that the WARC files follow.
constexpr std::string_view kWarcConformsTo =
    "http://bibnum.bnf.fr/WARC/WARC_ISO_28500_version1_latestdraft.pdf";
// The log filter a run starts with.
constexpr std::string_view kDefaultLogFilter = "101110011111111111111111111111111";
// Files of this size (2 GB) or more are not handed to the filter plug-in: its size argument is
// a signed 32-bit count.
constexpr std::int64_t kFilterFileSizeLimit = std::int64_t(INT32_MAX) + 1;

std::mutex gHooksMutex;
TRunPrepareHooks gHooks;

TRunPrepareHooks Hooks() {
    std::lock_guard<std::mutex> Lock(gHooksMutex);
    return gHooks;
}

TDateTime ClockNow() {
    const TRunPrepareHooks H = Hooks();
    return H.Clock ? H.Clock() : Now();
}

std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    while (Start <= Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) End = Text.size();
        Lines.emplace_back(Text.substr(Start, End - Start));
        if (End < Text.size() && Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n')
            ++End;
        Start = End + 1;
    }
    return Lines;
}

// A web-archive capture address keeps the captured address without its own scheme: the first
// "http://" from the 5th character on is removed.
void DropCapturedScheme(std::string& Url) {
    const std::string Lower = LowerAscii(Url);
    std::size_t P = Lower.find("://");
    if (P == std::string::npos) return;
    const std::string Prefix = std::string(kArchiveHost) + "/web/";
    if (Lower.compare(P + 3, Prefix.size(), Prefix) != 0) return;
    const std::size_t H = Lower.find("http://", 4);
    if (H != std::string::npos) Url.erase(H, 7);
}

bool IsDrivePath(std::string_view U) {
    return U.size() >= 3 &&
           ((U[0] >= 'a' && U[0] <= 'z') || (U[0] >= 'A' && U[0] <= 'Z')) && U[1] == ':' &&
           (U[2] == '/' || U[2] == '\\');
}

// "http://" in front of a URL without a scheme; "file://" for drive and network paths.
void AddDefaultScheme(std::string& Url) {
    if (Url.find("://") != std::string::npos) return;
    if (Url.size() >= 4 && (IsDrivePath(Url) || Url.compare(0, 2, "\\\\") == 0))
        Url = "file://" + Url;
    else
        Url = "http://" + Url;
}

// Removes the ASP.NET page-state fields from a URL with POST data.
std::string StripStateFields(std::string Text) {
    static constexpr std::string_view kFields[] = {"&__viewstate=", "&__requestdigest=",
                                                   "&__eventvalidation=",
                                                   "&__viewstateencrypted="};
    for (const std::string_view F : kFields) {
        for (;;) {
            const std::size_t P = LowerAscii(Text).find(F);
            if (P == std::string::npos) break;
            std::size_t E = Text.find('&', P + 1);
            if (E == std::string::npos) E = Text.size();
            Text.erase(P, E - P);
        }
    }
    return Text;
}

// The run state and the option values start empty, with the run defaults.
void ResetRunOptions(TDClass& P) {
    P.ForceCookie.clear();
    P.SetCookie.clear();
    P.HttpHeaders.Clear();
    P.OldFiles.reset();
    P.ModifiedSince.clear();
    P.LogChanged.clear();
    P.AdditionalOptions.clear();
    P.RunAfter.clear();
    P.RunAfterSuccess.clear();
    P.RunAfterFailure.clear();
    P.RunBefore.clear();
    P.ProxyList.Clear();
    P.ProxyPtr = 0;
}

void ResetOptionValues(TDClass& P) {
    P.AcceptLanguage.clear();
    P.Accept.clear();
    P.AcceptCharset.clear();
    P.ReuseFtp = false;
    P.SuspendFile.clear();
    P.TextPipe.Clear();
    P.UserAgents.Clear();
    P.UserAgentIndex = 0;
    P.Channels = 0;
    P.ChannelsPerServer = 0;
    P.HwndParam.clear();
    P.Referer.clear();
    P.GlobalReferer.clear();
    P.WwwAlternate.clear();
    P.StartHost.clear();
    P.SuspendEveryFile.clear();
    P.SuspendEveryStart = 0;
    P.SuspendEveryInterval = 0;
    P.DoNotParseExisting = false;
    P.DoNotParseFiles = false;
    P.Pause = 0;
    P.RndPause = 0;
    P.ZeroRndPause = false;
    P.NoMap = false;
    P.StopOnCertificateErrors = false;
    P.TimeOut = 0;
    P.SkipDisposition = false;
    P.ExportMapToCsv.clear();
    P.SkipExistingFiles.Clear();
    P.IPAddr = 0;
    P.OtherDownloadDir.clear();
    P.OtherDirFromArchive = false;
    P.ExportListOfLoadedFiles.clear();
    P.StopOnHttpStatus.clear();
    P.StopOnFileSizeOver = 0;
    P.SavePage.clear();
    P.AmazonSecretKey.clear();
    P.SetFileModificationDate = CurrentOptions()->SetFMDate;
    P.BrowserEngine = 0;
    P.LogFile.clear();
    P.LogFilter = std::string(kDefaultLogFilter);
    P.ScriptsEnabled = true;
    P.JavaEnabled = true;
    P.KeepPrimary = false;
    P.SkipIFrames = false;
    P.NoMovedDuplicates = false;
    P.BrowseAfterDownload = false;
    P.KeepAmp = false;
    P.DeleteAfterParsing.reset();
    P.SkipParsingFiles.reset();
    P.SkipParsingAfter.Clear();
    P.SkipParsingBefore.clear();
    P.SkipParsingBefore2.clear();
    P.ResumeParsingAfter.clear();
    P.SkipFormDuplicates = true;
    P.ReparseExistingFiles = false;
    P.PrevDD.clear();
    P.RunFileNames.reset();
    ForgetFailedServers(P);
    P.StartProtocol.clear();
    P.DllFilterName.clear();
    P.DllFilterParam.clear();
    P.StartUrls.Clear();
    P.PostLines.Clear();
    P.Cookies.Clear();
}

// Hands a record to the project's queue; true when the queue took it (Rec is then owned by
// the queue, or null).
bool QueueRecord(TGetRec*& Rec, bool Notify) {
    TQueueManager* M = QueueManager();
    if (!M || !Rec->Project) {
        ReleaseGetRec(Rec);
        Rec = nullptr;
        return false;
    }
    TQueue* Q = M->GetProjectQueue(*Rec->Project);
    return Q->Enqueue(Rec, false, Notify, false);
}

void ApplyQueueLimits(TDClass& P, bool DepthFirst) {
    if (!P.Queue) return;
    P.Queue->MaxConnections = P.Channels;
    P.Queue->DepthFirst = DepthFirst;
    P.Queue->MaxPerServer = P.ChannelsPerServer;
}

struct TRunLists {
    std::unique_ptr<TStringList> Substs;
    bool SubstsBuilt = false;
    const TStringList* Get(TDClass& P, std::string_view Referer) {
        if (!SubstsBuilt) {
            SubstsBuilt = true;
            if (!P.Substs.empty()) Substs = BuildProjectSubstitutions(P, Referer);
            if (Substs && Substs->Count() == 0) Substs.reset();
        }
        return Substs.get();
    }
};

// Normalises Rec; false (the record released) when its URL is refused.
bool NormalizeStart(TGetRec*& Rec, const TStringList* Substs) {
    std::string Fragment, Normalised;
    if (!NormalizeRecordUrl(*Rec, Fragment, 0, Substs != nullptr, false, Substs, Normalised,
                            Rec->KeepAmp)) {
        ReleaseGetRec(Rec);
        Rec = nullptr;
        return false;
    }
    return true;
}

// One record for every file of the project's file table.
bool UpdateRunFromTable(TDClass& P, bool Automatic, bool ConvertPost, bool DepthFirst,
                        TRunLists& Lists) {
    const bool WasOpen = P.FilesTable != nullptr;
    if (!WasOpen && !OpenFilesTable(P)) return false;
    const std::string Dir = LowerAscii(P.GetDownloadDir());
    const std::int32_t Clients =
        QueueManager() ? std::int32_t(QueueManager()->Clients.size()) : 0;
    std::int32_t Queued = 0;
    bool Result = false;
    bool First = true;
    std::vector<TFilesRow> Rows;
    P.FilesTable->ForEach([&](const TFilesRow& Row) {
        Rows.push_back(Row);
        return true;
    });
    for (const TFilesRow& Row : Rows) {
        if (!StartsWithLower(Row.FN, Dir)) continue;
        std::string Name = Row.FN.substr(Dir.size());
        if (!Name.empty() && Name[0] == '\\') Name.erase(0, 1);
        LocalNameToUrl(Name, true, true);
        if (Name.empty()) continue;
        auto* Rec = new TGetRec();
        Rec->URL = Name;
        Rec->JavaClass = EndsWithLower(Name, ".class");
        Rec->Lev = Row.Levl < 0 ? 0 : Row.Levl;
        Rec->AbsLev = Row.AbsLevl;
        if (Rec->AbsLev >= 0)
            Rec->Lev = P.Lev - Rec->AbsLev;
        else
            Rec->AbsLev = P.Lev - Rec->Lev;
        AddDefaultScheme(Rec->URL);
        Rec->Img = true;
        Rec->Project = &P;
        Rec->Referer = ExpandProjectMacros(P, P.Referer, ClockNow());
        Rec->Cookie = P.Cookies.Count() ? P.Cookies[0] : std::string();
        Rec->Automatic = Automatic;
        Rec->StartingURL = Rec->AbsLev == 0;
        Rec->FNameFromPost = ConvertPost;
        Rec->Restored = true;
        Rec->MIMEType = Row.MIME;
        Rec->SubD = Row.SubD;
        Rec->Modf = Row.Modf;
        Rec->OLen = std::int32_t(std::min<std::int64_t>(Row.OLen, INT32_MAX));
        Rec->NeedPrimary = Row.NeedPrimary;
        Rec->PostData = P.PostLines.Count() ? P.PostLines[0] : std::string();
        Rec->ProjectPost = !Rec->PostData.empty();
        if (Rec->Referer.empty()) Rec->Referer = P.GlobalReferer;
        const TStringList* Substs = Lists.Get(P, Rec->Referer);
        if (!NormalizeStart(Rec, Substs)) continue;
        Result = true;
        P.MarkUrlSeen(Rec->URL);
        if (QueueRecord(Rec, Queued <= Clients)) {
            P.Running = true;
            ++Queued;
        }
        if (First) {
            First = false;
            ApplyQueueLimits(P, DepthFirst);
        }
    }
    if (!WasOpen) CloseFilesTable(P);
    return Result;
}

}  // namespace

void SetRunPrepareHooks(TRunPrepareHooks H) {
    std::lock_guard<std::mutex> Lock(gHooksMutex);
    gHooks = std::move(H);
}

void ApplyDatedArchiveFolders(TDClass& P) {
    const std::string Name = P.GetDatedSubfolder();
    if (!Name.empty()) {
        std::string Previous;
        const std::size_t Comma = P.ArchivesList.rfind(',');
        Previous = Comma == std::string::npos ? P.ArchivesList : P.ArchivesList.substr(Comma + 1);
        if (P.ArchivesList.empty()) {
            P.ArchivesList = Name;
            Previous.clear();
        } else if (Previous == Name) {
            Previous.clear();
        } else {
            P.ArchivesList += "," + Name;
        }
        if (!Previous.empty()) {
            std::string Base = P.GetBaseDir();
            if (Base.empty() || Base.back() != '\\') Base += '\\';
            P.OtherDownloadDir = Base + Previous + "\\";
            P.OtherDirFromArchive = true;
        }
    }
    P.PrevDD = P.GetDownloadDir();
}

std::vector<std::string> SplitProgramArguments(std::string_view Text) {
    enum class TState { Between, Plain, Quoted };
    std::vector<std::string> Args;
    std::string Cur;
    TState State = TState::Between;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        switch (State) {
            case TState::Between:
                if (C == ' ' || C == '\t') break;
                State = TState::Plain;
                [[fallthrough]];
            case TState::Plain:
                if (C == ' ' || C == '\t') {
                    Args.push_back(std::move(Cur));
                    Cur.clear();
                    State = TState::Between;
                } else if (C == '"') {
                    State = TState::Quoted;
                } else {
                    Cur += C;
                }
                break;
            case TState::Quoted:
                if (C == '"' && I + 1 < Text.size() && Text[I + 1] == '"') {
                    Cur += '"';
                    ++I;
                } else if (C == '"') {
                    State = TState::Plain;
                } else {
                    Cur += C;
                }
                break;
        }
    }
    if (State != TState::Between) Args.push_back(std::move(Cur));
    return Args;
}

bool StartProgramDetached(const std::vector<std::string>& Argv) {
    if (Argv.empty() || Argv[0].empty()) return false;
    std::vector<char*> Args;
    Args.reserve(Argv.size() + 1);
    for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
    Args.push_back(nullptr);
    pid_t Pid = 0;
    const int Rc = posix_spawnp(&Pid, Args[0], nullptr, nullptr, Args.data(), environ);
    if (Rc != 0) return false;
    // The program runs on its own; a waiting thread collects its exit status.
    std::thread([Pid] {
        int Status = 0;
        while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool RunBeforeProgram(std::string_view Value) {
    std::string Program(TrimBlanks(Value));
    std::string Params;
    std::vector<std::string> Argv;
    if (!Program.empty() && Program.front() == '"') {
        // A quoted program name: the quoted part is the program, the rest its arguments.
        Argv = SplitProgramArguments(Program);
    } else {
        SplitOffParams(Program, Params);
        Argv.push_back(Program);
        for (std::string& A : SplitProgramArguments(Params)) Argv.push_back(std::move(A));
    }
    if (Argv.empty()) return false;
    Argv[0] = ToSystemPath(Argv[0]);
    return StartProgramDetached(Argv);
}

void LoadFilterPlugin(TDClass& P, const std::string& Path, const std::string& Param) {
    if (!P.FilterDll && FileExistsNotDir(Path)) {
        if (TQueueManager* M = QueueManager(); M && M->OnLog)
            M->OnLog(nullptr, "DLL Init: " + Path, 0, 3);
        void* Lib = dlopen(ToSystemPath(Path).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (Lib) {
            auto Init = reinterpret_cast<TFilterInitializeProc>(dlsym(Lib, "Initialize"));
            auto Allow = reinterpret_cast<TFilterAllowFileProc>(dlsym(Lib, "AllowFile"));
            auto Shut = reinterpret_cast<TFilterShutdownProc>(dlsym(Lib, "Shutdown"));
            if (Init && Allow && Shut) {
                P.FilterDll = Lib;
                P.FilterInitialize = Init;
                P.FilterAllowFile = Allow;
                P.FilterShutdown = Shut;
                P.FilterContext = nullptr;
            } else {
                dlclose(Lib);
            }
        }
    }
    if (P.FilterDll && P.FilterInitialize) {
        std::string Text = Param;  // the plug-in gets a zero-terminated copy of its own
        P.FilterInitialize(Text.c_str(), 0, &P.FilterContext);
    }
}

TFilterVerdict AskFilterPlugin(TDClass& P, std::string_view Data, const std::string& ContentType,
                               std::string& Message) {
    Message.clear();
    if (!P.FilterAllowFile) return TFilterVerdict::NoPlugin;
    if (std::int64_t(Data.size()) >= kFilterFileSizeLimit) return TFilterVerdict::TooLarge;
    // The plug-in may read a little past the end (the buffer keeps 10 spare zero bytes).
    std::string Copy(Data);
    Copy.append(10, '\0');
    char Buffer[302] = {0};
    const std::int32_t R = P.FilterAllowFile(Copy.data(), std::int32_t(Data.size()),
                                             ContentType.c_str(), P.FilterContext, Buffer);
    Buffer[301] = 0;
    // A length byte, then the text (zero-terminated when shorter).
    const std::size_t Len = static_cast<unsigned char>(Buffer[0]);
    if (Len > 0) {
        std::string_view Text(Buffer + 1, std::min<std::size_t>(Len, 300));
        const std::size_t Nul = Text.find('\0');
        Message = std::string(Text.substr(0, Nul));
    }
    if (!Message.empty())
        if (TQueueManager* M = QueueManager()) M->OnClientLog(nullptr, "DLL Filter: " + Message, 0, kLogMessage);
    return R == 1 ? TFilterVerdict::Rejected : TFilterVerdict::Accepted;
}

std::string WarcInfoRecord(std::string_view FileName, std::string_view Caption) {
    const std::string Block =
        "software: Tarnwell " + std::string(kProgramVersion) + "\r\n" +
        "format: WARC File Format 0.17\r\n" + "conformsTo: " + std::string(kWarcConformsTo) +
        "\r\n" + "created: " + FormatWarcDate(NowUtc()) + "\r\n" +
        "description: " + std::string(Caption) + "\r\n" +
        "http-header-user-agent: " + CurrentOptions()->UAgent + "\r\n" + "\r\n";
    std::string R = "WARC/0.17\r\nWARC-Type: warcinfo\r\n";
    R += "WARC-Date: " + FormatWarcDate(NowUtc()) + "\r\n";
    R += "WARC-Filename: " + std::string(FileName) + "\r\n";
    R += "WARC-Record-ID: " + NewWarcRecordId() + "\r\n";
    R += "Content-Type: application/warc-fields\r\n";
    R += "Content-Length: " + std::to_string(Block.size()) + "\r\n\r\n";
    R += Block;
    R += "\r\n\r\n";
    return R;
}

void OpenProjectWarc(TDClass& P) {
    const std::string Name(TrimBlanks(ExpandProjectMacros(P, P.WARCFile, ClockNow())));
    if (Name.empty()) return;
    if (P.WarcHandle != InvalidHandle) {
        CloseFile(P.WarcHandle);
        P.WarcHandle = InvalidHandle;
    }
    std::string Folder;
    ForceFileDirectories(Name, Folder);
    FileHandle H = InvalidHandle;
    if (PathExists(Name)) {
        const TRunPrepareHooks Hk = Hooks();
        if (Hk.ConfirmWarcOverwrite && Hk.ConfirmWarcOverwrite(Name)) {
            // The user chose to start the file anew.
            if (DeleteFile(Name)) H = CreateNewFile(Name);
        } else {
            H = OpenFileAppend(Name);
        }
    } else {
        H = CreateNewFile(Name);
    }
    if (H == InvalidHandle) {
        const std::string Text = "The WARC file " + Name + " could not be created; the download of the \"" +
                                 P.Caption + "\" project goes on without it.";
        P.WriteLog("", "", kLogMessage, Text);
        if (TQueueManager* M = QueueManager()) M->ReportMessage(Text, false);
        return;
    }
    ResetWarcFailure(P);
    const std::string Info = WarcInfoRecord(Name, P.Caption);
    if (!WriteExact(H, Info.data(), std::int64_t(Info.size()))) {
        CloseFile(H);
        const std::string Text = "The WARC file " + Name + " could not be written.";
        if (TQueueManager* M = QueueManager()) M->ReportMessage(Text, false);
        return;
    }
    P.WarcHandle = H;
}

bool PrepareProjectStart(TDClass& P, bool Automatic) {
    const TDateTime RunStart = ClockNow();
    // Folders made during earlier runs may have been changed by others since.
    ForgetMadeFolders();
    ResetRunOptions(P);
    // Restoring the map starts without the old URL map; any other run notes its start time.
    if (P.RunMode == TRunMode::RestoreMap) {
        P.CloseUrlMap();
        P.DeleteUrlMap();
    } else {
        P.LastStart = RunStart;
    }
    P.LastFMGroup = std::int32_t(P.GetRunMode());
    ResetOptionValues(P);
    ApplyDatedArchiveFolders(P);
    // The project's option lines (the reader rebuilds "modifiedsince=" itself).
    TOptionLineFlags Flags;
    ReadProjectOptionLines(P, RunStart, Flags,
                           [&P](const std::string& Path, const std::string& Param) {
                               LoadFilterPlugin(P, Path, Param);
                           });
    const std::string Additional = LowerAscii(P.AdditionalOptions);
    // The files of an earlier run go first, when the trusted options ask for it.
    if (Additional.find("deletefilesbeforedownload") != std::string::npos &&
        ProjectOptionsTrusted(P)) {
        if (auto Del = Hooks().DeleteProjectFiles) Del(P);
    }
    // Nothing is visited yet, unless the options keep the queued addresses.
    {
        CriticalSectionGuard Guard(EngineLocks().VisitedUrlsLock);
        if (P.VisitedUrls) P.VisitedUrls->Clear();
    }
    // An update that skips existing files above a depth reads every record's
    // levels: a link found with more levels is taken again at once from the start.
    P.ClearVisitedLevels(P.GetRunMode() == TRunMode::SkipExistingAboveLevel);
    ForgetSkippedLinks(P);
    if (Flags.KeepCurrentUrls && P.Queue) {
        // Every queued item, spilled ones included.
        TQueue& Q = *P.Queue;
        const std::int32_t N = Q.GetCount();
        for (std::int32_t I = 0; I < N; ++I) {
            std::int32_t Id = 0;
            std::string U;
            Q.GetItemInfo(I, Id, U);
            if (!U.empty()) P.MarkUrlSeen(U);
        }
    }
    // A masked download paces itself: long pauses and two channels per server.
    if (P.MaskDownload) {
        P.Pause = 2000;
        P.RndPause = 5000;
        P.ZeroRndPause = false;
        P.ChannelsPerServer = 2;
    }
    // The run's start joins the project's history.
    if (P.History) P.DHistory += DoubleToByteText(P.LastStart) + ",";
    // The run's statistics start over (the file counts only when nothing is pending).
    {
        CriticalSectionGuard Guard(EngineLocks().ProjectCountersLock);
        if (P.QueuedCount + P.ParsePendingCount == 0) {
            P.LFiles = 0;
            P.UnchangedCount = 0;
            P.FailedCount = 0;
        }
    }
    P.LSize = 0;
    if (P.RunMode != TRunMode::RestoreMap) {
        P.S200 = P.S304 = P.S400 = P.SErr = P.SAbr = P.SPar = 0;
        P.SSiz = 0;
        P.SHTML = 0;
    }
    P.SSav = P.SMdf = P.SLast = 0;
    P.Stopped = false;
    // Per-folder counts and filter lists are rebuilt for the run.
    {
        CriticalSectionGuard Guard(EngineLocks().FolderCountsLock);
        P.PerFolderCounts.Clear();
    }
    FreeFilterLists(P);
    // A sorted list for the e-mail addresses to collect.
    if (Additional.find("collectemails=") != std::string::npos && !P.Emails) {
        P.Emails = std::make_unique<TStringList>();
        P.Emails->SetSorted(true);
        P.Emails->SetDuplicates(TDuplicates::dupIgnore);
    }
    // The program to run first, when the options are trusted; its failure is reported only.
    if (!P.RunBefore.empty() && ProjectOptionsTrusted(P)) {
        if (!RunBeforeProgram(P.RunBefore)) {
            const std::string Text = "Failed executing the " + P.RunBefore +
                                     " when starting the download of the \"" + P.Caption +
                                     "\" project.";
            if (TQueueManager* M = QueueManager()) M->ReportMessage(Text, false);
        }
    }
    // At least one POST line and one cookie, so that every start URL gives a record.
    if (P.PostLines.Count() == 0) P.PostLines.Add("");
    if (P.Cookies.Count() == 0) P.Cookies.Add("");
    // The system's connection limit rises to the number of clients.
    TQueueManager* M = QueueManager();
    const std::int32_t Clients = M ? std::int32_t(M->Clients.size()) : 0;
    if (Clients > 0) RaiseIEConnectionLimits(Clients);
    TRunLists Lists;
    // A files table left by an earlier run: a run of all files deletes it, a run of changed and
    // new files, of missing files or one that restores the map updates from it.
    const TRunMode Mode = P.GetRunMode();
    if (PathExists(FilesTableFileName(P.IID))) {
        if (Mode == TRunMode::All) {
            CloseFilesTable(P);
            DeleteFilesTable(P.IID);
        } else if (Mode == TRunMode::ChangedAndNew || Mode == TRunMode::Missing || Mode == TRunMode::RestoreMap) {
            P.HoldNotices = true;
            const bool R =
                UpdateRunFromTable(P, Automatic, Flags.ConvertPostToFileName, Flags.DepthFirst, Lists);
            P.HoldNotices = false;
            P.StartUrls.Clear();
            P.PostLines.Clear();
            P.Cookies.Clear();
            return R;
        }
    }
    // With ConvertWWW, the start host's other form (with or without "www.") is noted.
    if (P.ConvertWWW && P.StartUrls.Count() > 0) {
        const std::string First = P.StartUrls[0];
        const std::string Lower = LowerAscii(First);
        const bool Https = StartsWithLower(Lower, "https://");
        if (Https || StartsWithLower(Lower, "http://")) {
            const std::string Scheme = Https ? "https://" : "http://";
            std::string Host = Lower.substr(Scheme.size());
            const std::size_t E = Host.find_first_of("/?#:");
            if (E != std::string::npos) Host.resize(E);
            if (Host.compare(0, 4, "www.") == 0) {
                P.WwwAlternate = Scheme + Host.substr(4);
            } else {
                P.WwwAlternate = Scheme + "www." + Host;
            }
            P.StartHost = Scheme + Host;
        }
    }
    // A page saved through the browser counts as seen.
    if (!P.SavePage.empty()) P.MarkUrlSeen(P.SavePage);
    // One start record per start URL, POST line and cookie.
    P.HoldNotices = true;
    const auto BrowserHook = Hooks().BrowserSaveHook;
    const bool Several = P.StartUrls.Count() > 1 || P.PostLines.Count() > 1;
    bool Result = false;
    bool FirstDone = false;
    std::int32_t Queued = 0;
    for (int I = 0; I < P.StartUrls.Count(); ++I) {
        std::string Url = P.StartUrls[I];
        std::int32_t Depth = std::int32_t(reinterpret_cast<std::intptr_t>(P.StartUrls.Objects(I)));
        if (Depth < 0) Depth = P.Lev;
        // The project's substitutions.
        if (const TStringList* S = Lists.Get(P, P.Referer))
            RunSubstitutions(Url, *S, false, P.ApplyAllSubsts);
        DropCapturedScheme(Url);
        for (int J = 0; J < P.PostLines.Count(); ++J) {
            for (int K = 0; K < P.Cookies.Count(); ++K) {
                // The record.
                auto* Rec = new TGetRec();
                Rec->SeveralStarts = Several;
                Rec->URL = Url;
                if (StartsWithLower(Rec->URL, "singleurl=")) {
                    Rec->URL.erase(0, 10);
                    Rec->Lev = 0;
                    Rec->SingleUrl = true;
                } else {
                    Rec->Lev = Depth;
                }
                AddDefaultScheme(Rec->URL);
                Rec->AbsLev = 0;
                Rec->Img = true;
                Rec->Project = &P;
                Rec->Referer = ExpandProjectMacros(P, P.Referer, ClockNow(), Rec->URL);
                Rec->Cookie = P.Cookies[K];
                Rec->Automatic = Automatic;
                Rec->StartingURL = true;
                Rec->FNameFromPost = Flags.ConvertPostToFileName;
                if (P.DownloadWithBrowser && P.RunMode == TRunMode::Missing && BrowserHook)
                    Rec->Work().BrowserSaveHook = BrowserHook;
                if (!Rec->SingleUrl) Rec->PostData = P.PostLines[J];
                Rec->ProjectPost = !Rec->PostData.empty();
                if (Rec->Referer.empty()) Rec->Referer = P.GlobalReferer;
                // A start URL that does not normalise is skipped.
                if (!NormalizeStart(Rec, Lists.Get(P, P.Referer))) continue;
                // Seen; the project's own cookie goes to the cookie store.
                Result = true;
                if (!P.SetCookie.empty() && CookieStoreEnabled()) StoreCookieText(Rec->URL, P.SetCookie);
                P.MarkUrlSeen(Rec->PostData.empty() ? Rec->URL : Rec->URL + "?" + Rec->PostData);
                // The first record gives the project's previous URL.
                if (!FirstDone) {
                    P.PrevURL = Rec->URL;
                    Rec->FirstRecord = true;
                    Rec->FirstRecord2 = true;
                    if (!Rec->PostData.empty() && Rec->FNameFromPost)
                        P.PrevURL = StripStateFields(P.PrevURL + "?" + Rec->PostData);
                }
                // Queued; the queue is told of the first ones, up to one per client.
                if (QueueRecord(Rec, Queued <= Clients)) {
                    P.Running = true;
                    ++Queued;
                }
                // The queue limits apply from the first record on.
                if (!FirstDone) {
                    FirstDone = true;
                    ApplyQueueLimits(P, Flags.DepthFirst);
                }
            }
        }
    }
    // Notices flow again; a run that queued nothing finishes here.
    P.HoldNotices = false;
    P.CheckFinished();
    // The start lists have served.
    P.StartUrls.Clear();
    P.PostLines.Clear();
    P.Cookies.Clear();
    // The WARC file, once the run is under way and the options are trusted.
    if (P.Running && !P.WARCFile.empty() && ProjectOptionsTrusted(P)) OpenProjectWarc(P);
    return Result;
}

bool StartProjectRun(TDClass& P, bool Automatic) {
    TQueueManager* M = QueueManager();
    if (!M) return false;
    const bool R = PrepareProjectStart(P, Automatic);
    if (R) M->StartDownloads(false);
    return R;
}

namespace {

// The start record of a URL added by hand (Text as AddUrlToQueue takes it), its URL
// normalised; null when there is none.
TGetRec* AddedUrlRecord(TDClass& P, std::string_view Text) {
    const std::vector<std::string> Lines = SplitLines(Text);
    if (Lines.empty()) return nullptr;
    std::string Url(TrimBlanks(Lines[0]));
    if (Url.empty()) return nullptr;
    std::string Post, Referer;
    for (std::size_t I = 1; I < Lines.size(); ++I) {
        if (StartsWithLower(Lines[I], "post="))
            Post = Lines[I].substr(5);
        else if (StartsWithLower(Lines[I], "referer="))
            Referer = Lines[I].substr(8);
    }
    DropCapturedScheme(Url);
    auto* Rec = new TGetRec();
    Rec->URL = Url;
    if (Rec->URL.find("://") == std::string::npos) Rec->URL = "http://" + Rec->URL;
    Rec->Lev = 0;
    Rec->AbsLev = 0;
    Rec->Img = true;
    Rec->Project = &P;
    Rec->StartingURL = true;
    Rec->SingleUrl = true;
    Rec->PostData = Post;
    Rec->Referer = Referer;
    Rec->FNameFromPost = !Post.empty();
    if (!NormalizeStart(Rec, nullptr)) return nullptr;
    return Rec;
}

}  // namespace

bool HandWaiterToQueuedRecord(TDClass& P, std::string_view Text, std::shared_ptr<Event> Waiter) {
    if (!Waiter || !P.Queue) return false;
    TGetRec* Probe = AddedUrlRecord(P, Text);
    if (!Probe) return false;
    const std::string Url = Probe->URL;
    ReleaseGetRec(Probe);
    return HandWaiterToQueued(*P.Queue, Url, std::move(Waiter));
}

bool AddUrlToQueue(TDClass& P, std::string_view Text, std::shared_ptr<Event> WaitEvent,
                   bool SkipExisting) {
    P.Search = false;
    TGetRec* Rec = AddedUrlRecord(P, Text);
    if (!Rec) return false;
    const std::optional<TRunMode> Own = RunModeFromNumber(P.FMGroup);
    if (SkipExisting && !WaitEvent &&
        (Own == TRunMode::Missing || Own == TRunMode::SkipExistingAboveLevel) &&
        FileExistsNotDir(Rec->FName)) {
        ReleaseGetRec(Rec);
        return false;
    }
    if (WaitEvent) {
        Rec->DoneEvent = std::move(WaitEvent);
        Rec->Retries = 2;
    }
    P.MarkUrlSeen(Rec->URL);
    if (QueueRecord(Rec, true)) {
        P.Running = true;
        return true;
    }
    return false;
}

}  // namespace tw
