// Source and target files of the parse step, and its two tails.
#include "parse/parse_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/queue_manager.h"
#include "engine/redirect_stub.h"
#include "foundation/datetime.h"
#include "foundation/debug_log.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "parse/parse_output.h"
#include "parse/parser_thread.h"
#include "platform/thread.h"
#include "store/descr_file.h"
#include "store/engine_globals.h"
#include "store/local_link.h"
#include "store/overflow_dirs.h"
#include "store/project.h"

namespace tw {

namespace {

std::mutex gProbeLock;
std::function<std::int64_t(std::string_view)> gProbe;

std::mutex gLowDiskLock;
TLowDisk gLowDisk;

constexpr int kShareRetries = 500;
constexpr int kShareRetryMs = 50;
constexpr int kCreateRetries = 10;

std::string Hex8(int Code) {
    char B[16];
    std::snprintf(B, sizeof B, "%08X", static_cast<unsigned>(Code));
    return B;
}

std::string WithReferer(std::string Msg, const TGetRec& Rec) {
    if (!Rec.Referer.empty()) Msg += " Referer=" + Rec.Referer;
    return Msg;
}

// Something that exists but is neither a regular file nor a folder (a pipe, a device): opening
// it could block, so it counts as unreadable.
// The saved page Name when it is a file with exactly that spelling, opened for reading after one
// status (a folder, a device or a pipe under the name is never opened); InvalidHandle otherwise,
// and the caller takes its usual looks (by letter case too).
FileHandle OpenSavedPageAsSpelled(std::string_view Name) {
    const std::string Path = SpelledSystemPath(Name);
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return InvalidHandle;
    int Fd;
    do {
        Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (Fd < 0 && errno == EINTR);
    return Fd;
}

bool IsSpecialFile(std::string_view Name) {
    struct stat St {};
    if (::stat(ToSystemPath(Name).c_str(), &St) != 0) return false;
    return !S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode);
}

// The page context follows a page that turned out to be a folder's default document.
void RebaseOnFolder(ParseState& St, TGetRec& Rec, const std::string& FolderUrl) {
    St.Page = SplitUrlHost(FolderUrl);
    bool Changed = false;
    St.PageLocalPath = LowerAscii(UrlToLocalFileName(
        &Rec, FolderUrl, false, false, false, St.UrlDbSession, St.Substs, 0, true, 0, Changed));
}

// The other download folder's copy of a missing source (or one in its overflow folders).
std::string FindInOtherFolder(ParseState& St, TGetRec& Rec) {
    TDClass* P = Rec.Project;
    if (!P || P->OtherDownloadDir.empty()) return {};
    // The folder the current run saves into.
    std::string Current = P->DownloadDir.empty() ? P->GetDownloadDir() : P->DownloadDir;
    std::string Rel;
    if (!Current.empty() && StartsWithLower(LowerAscii(Rec.FName), LowerAscii(Current)))
        Rel = Rec.FName.substr(Current.size());
    else
        return {};
    while (!Rel.empty() && Rel.front() == '\\') Rel.erase(0, 1);
    std::string Other = P->OtherDownloadDir;
    if (!Other.empty() && Other.back() != '\\') Other += '\\';
    std::string Candidate = Other + Rel;
    if (!FileExistsNotDir(Candidate)) {
        const std::string Folder = FolderOf(Candidate);
        const std::string Name = NameOf(Candidate);
        std::string Found;
        if (FileExistsNotDir(Folder + "\\%&Ovrl.tmp") || DirectoryExistsW(Folder + "\\%&Ovr0")) {
            for (int N = 0; N < 100000; ++N) {
                const std::string Sub = Folder + "\\%&Ovr" + std::to_string(N);
                if (!DirectoryExistsW(Sub)) break;
                if (FileExistsNotDir(Sub + "\\" + Name)) {
                    Found = Sub + "\\" + Name;
                    break;
                }
            }
        }
        Candidate = Found;
    }
    if (Candidate.empty()) return {};
    if (P->OtherDirFromArchive) {
        // Never overwrites a copy already present; its record follows it.
        StoreRequest R;
        R.Root = ParseTargetRoot(St, Rec.FName);
        R.Target = Rec.FName;
        R.Source = Candidate;
        R.KeepExisting = true;
        R.FileDate = GetFileDateTime(Candidate);
        R.Marker = P;
        TDescr3Rec D;
        if (ReadDescrForPath(Candidate, D))
            R.Records.push_back({StoreRecord::Kind::Put, FolderOf(Rec.FName), D});
        RunInStore(std::move(R));
    }
    return Candidate;
}

// Replaces Name (beneath the parse's root) with Len bytes of Data through the store, with
// Records once it is in place; false (errno set) when it failed.
bool ReplaceBeneath(const ParseState& St, const std::string& Name, const char* Data,
                    std::int64_t Len, std::vector<StoreRecord> Records = {}) {
    if (Name.empty()) return false;
    StoreRequest R;
    R.Root = ParseTargetRoot(St, Name);
    R.Target = Name;
    R.Body = StoreBytes::Of(std::string(Len > 0 ? Data : "", std::size_t(Len > 0 ? Len : 0)));
    R.Records = std::move(Records);
    R.Marker = St.Project;
    const StoreResult Res = RunInStore(std::move(R));
    errno = Res.Error;
    return Res.Succeeded();
}

// Replaces Name (beneath the parse's root) with a copy of Source through the store (the copy
// keeps the source's date), with Records once it is in place.
bool CopyBeneath(const ParseState& St, std::string_view Source, const std::string& Name,
                 std::vector<StoreRecord> Records = {}) {
    if (Name.empty() || Source.empty()) return false;
    StoreRequest R;
    R.Root = ParseTargetRoot(St, Name);
    R.Target = Name;
    R.Source = std::string(Source);
    R.FileDate = GetFileDateTime(Source);
    R.Records = std::move(Records);
    R.Marker = St.Project;
    const StoreResult Res = RunInStore(std::move(R));
    errno = Res.Error;
    return Res.Succeeded();
}

// The description record of the page once it is in place: the download's own record (carried
// with the record from the store step), marked as parsed when MarkDone, or only the mark.
std::vector<StoreRecord> PageRecords(const ParseState& St, const std::string& Final,
                                     bool MarkDone) {
    std::vector<StoreRecord> Out;
    TGetRec& Rec = *St.ParsedRec;
    if (Rec.HasWork() && Rec.Ext().PageDescr && Rec.Project) {
        TDescr3Rec D = *Rec.Ext().PageDescr;
        D.Name = NameOf(Final);
        if (MarkDone) D.NeedPrimary = 1;
        Out.push_back({StoreRecord::Kind::Put, FolderOf(Final), D});
    } else if (MarkDone) {
        std::string Folder, Name;
        if (SplitDescrForPath(Final, Folder, Name)) {
            TDescr3Rec D;
            D.Name = Name;
            Out.push_back({StoreRecord::Kind::MarkParsed, Folder, D});
        }
    }
    return Out;
}

// A large page read on a parser thread waits until the parsers' other large pages leave room for
// it and its twin.
void TakeTextShare(ParseState& St, std::size_t Len) {
    if (!St.Parser || Len < kLargePageText || St.TextShare) return;
    TParser* const Parser = St.Parser;
    const std::size_t Share = 2 * Len;
    // Most often there is room at once; otherwise the parser, which holds no page while it
    // waits, lets another one run in its place.
    St.TextShare = ParserTextBudget().TryTake(Share);
    if (St.TextShare) return;
    if (St.StateText) *St.StateText = "waiting for memory";
    struct IdleWait {
        TParser* P;
        explicit IdleWait(TParser* Parser) : P(Parser) { P->NoteIdleWait(true); }
        ~IdleWait() { P->NoteIdleWait(false); }
    };
    {
        const IdleWait Waiting(Parser);
        St.TextShare = ParserTextBudget().Take(Share, [Parser] { return Parser->Terminated(); });
    }
    if (St.StateText) *St.StateText = "reading";
}

bool ReadWhole(ParseState& St, FileHandle H, TSourceRead& Result) {
    const std::int64_t Size = HandleFileSize64(H);
    if (Size < 0) return false;
    const std::string& M = St.ParsedRec->MIMEType;
    if ((M.find("audio/x-pn-realaudio") != std::string::npos ||
         M.find("video/quicktime") != std::string::npos) &&
        Size > kParseStreamBypassSize) {
        Result = TSourceRead::Bypass;
        return true;
    }
    if (Size > ParseTextLimit()) {
        Result = TSourceRead::TooLarge;
        return true;
    }
    const std::size_t Len = static_cast<std::size_t>(Size);
    TakeTextShare(St, Len);
    St.LowCap = Len + kParseReadReserve;
    St.LowBuf = MakeTextBuffer(St.LowCap);
    if (Len > 0 && !ReadExact(H, St.LowBuf.get(), Size)) {
        St.LowBuf.reset();
        St.LowCap = 0;
        St.TextShare.Reset();
        return false;
    }
    std::memset(St.LowBuf.get() + Len, 0, kParseReadReserve);
    St.LowText = St.LowBuf.get();
    St.TextEnd = St.LowText + Len;
    St.TextPos = St.LowText;
    Result = TSourceRead::Read;
    return true;
}

}  // namespace

void SetDiskFreeProbe(std::function<std::int64_t(std::string_view)> Probe) {
    std::lock_guard<std::mutex> G(gProbeLock);
    gProbe = std::move(Probe);
}

std::int64_t ParseDiskFree(std::string_view Path) {
    std::function<std::int64_t(std::string_view)> P;
    {
        std::lock_guard<std::mutex> G(gProbeLock);
        P = gProbe;
    }
    return P ? P(Path) : DiskFreeForPath(Path);
}

TLowDisk CurrentLowDisk() {
    std::lock_guard<std::mutex> G(gLowDiskLock);
    return gLowDisk;
}

void SetLowDisk(std::string Notice, std::string Path) {
    {
        std::lock_guard<std::mutex> G(gLowDiskLock);
        gLowDisk = {Notice, Path};
    }
    // The engine's own copy is read by the main window on the main thread.
    Thread::Queue([Notice = std::move(Notice), Path = std::move(Path)] {
        Engine().LowSpaceNotice = Notice;
        Engine().LowSpaceFolder = Path;
    });
}

void ReportParseMessage(ParseState& State, TParseOutcome& Out, const std::string& Text,
                        bool HoldUntilEnd) {
    Out.Messages.push_back(Text);
    if (!State.ParsedRec || !State.ParsedRec->Project) return;
    if (State.Parser) {
        TParser::SetStatusMessage(State.Parser, Text, HoldUntilEnd);
        return;
    }
    PostQueueText(WM_QUEUE_MESSAGE, HoldUntilEnd ? 1 : 0, Text);
}

TSourceRead ReadParseSource(ParseState& St, TParseOutcome& Out) {
    TGetRec& Rec = *St.ParsedRec;
    if (!St.RelocateOnly && !Rec.Data.Empty()) {
        if (std::int64_t(Rec.Data.Length) > ParseTextLimit()) return TSourceRead::TooLarge;
        const std::size_t Len = Rec.Data.Length;
        TakeTextShare(St, Len);
        St.LowCap = Len + kParseReadReserve;
        St.LowBuf = MakeTextBuffer(St.LowCap);
        std::memcpy(St.LowBuf.get(), Rec.Data.Bytes.get(), Len);
        std::memset(St.LowBuf.get() + Len, 0, kParseReadReserve);
        St.LowText = St.LowBuf.get();
        St.TextEnd = St.LowText + Len;
        St.TextPos = St.LowText;
        St.BodyFromMemory = true;
        return TSourceRead::Read;
    }
    std::string Name = St.SourceFile;
    int Code = 0;
    FileHandle H = InvalidHandle;
    if (!Name.empty()) H = OpenSavedPageAsSpelled(Name);
    if (H != InvalidHandle) {
        // Read below.
    } else if (!Name.empty() && DirectoryExistsW(Name)) {
        // A folder saved in place of the page: its default document is the page.
        Code = 5;
        const std::string Doc = Name + "\\" + St.DefaultDoc;
        if (FileExistsNotDir(Doc)) {
            H = OpenSourceFile(St, Doc);
            if (H != InvalidHandle) {
                Name = Doc;
                RebaseOnFolder(St, Rec, Rec.URL + "/");
            }
        }
    } else if (!Name.empty() && IsSpecialFile(Name)) {
        Code = 5;
    } else if (!Name.empty()) {
        H = OpenSourceFile(St, Name);
        if (H == InvalidHandle) {
            Code = WindowsFileError(errno);
            if (Code == 2 || Code == 3) {
                const std::string Alt = FindInOtherFolder(St, Rec);
                if (!Alt.empty()) {
                    H = OpenSourceFile(St, Alt);
                    if (H != InvalidHandle) Name = Alt;
                }
            } else if (Code == 32) {
                for (int I = 1; I < kShareRetries && H == InvalidHandle && Code == 32; ++I) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kShareRetryMs));
                    H = OpenSourceFile(St, Name);
                    if (H == InvalidHandle) Code = WindowsFileError(errno);
                }
            }
        }
    } else {
        Code = 2;
    }
    TSourceRead Result = TSourceRead::Failed;
    if (H != InvalidHandle) {
        const bool Ok = ReadWhole(St, H, Result);
        if (!Ok) Code = WindowsFileError(errno == 0 ? EIO : errno);
        CloseFile(H);
        if (Ok) return Result;
    }
    std::string Shown = St.SourceFile;
    if (Shown.find_first_not_of(" \t\r\n") == std::string::npos) {
        Shown = Rec.URL;
        if (Rec.Project) Shown = "(" + std::to_string(Rec.Project->IID) + ") " + Shown;
    }
    ReportParseMessage(St, Out,
                       WithReferer("Error reading from file: " + Shown +
                                       " Error code=" + Hex8(Code) + " " + FileErrorText(Code),
                                   Rec),
                       false);
    return TSourceRead::Failed;
}

bool CheckParseDiskSpace(ParseState& St, TParseOutcome& Out) {
    TGetRec& Rec = *St.ParsedRec;
    std::int64_t F = ParseDiskFree(St.TargetFile);
    if (F < 0 && StartsWith(St.TargetFile, "\\\\")) F = 10000000000LL;
    if (F < 0) return true;
    F -= std::llround(1.2 * double(St.TextLength()));
    const std::int64_t Min = std::int64_t(CurrentOptions()->DiskSpace) * 1048576;
    if (Rec.Project) F -= Min;
    if (F >= 0) return true;
    if (Rec.Project) {
        ReportParseMessage(St, Out,
                           "Not enough disk space(" + std::to_string(F) + " free, min " +
                               std::to_string(Min) + " required): " + St.TargetFile,
                           true);
        SetLowDisk("Low disk space. Project \"" + Rec.Project->Caption + "\" stopped.",
                   St.TargetFile);
        PostQueueText(WM_STORE_FAILED, WParam(ENOSPC), St.TargetFile);
    }
    return false;
}

namespace {

// CreateParseTarget; FolderFallback: a folder in the target's place makes the page that folder's
// default document (only before the page's links were made).
bool CreateTarget(ParseState& St, TParseOutcome& Out, bool FolderFallback) {
    TGetRec& Rec = *St.ParsedRec;
    int E = 0;
    bool Opened = OpenParseTarget(St);
    // A folder in the way (the writer looks before it makes its file, since a rename can never
    // put a file in a folder's place): the page becomes that folder's default document.
    if (!Opened && FolderFallback && errno == EISDIR && !St.TargetFile.empty()) {
        E = WindowsFileError(EISDIR);
        St.TargetFile += "\\" + St.DefaultDoc;
        Rec.URL += "/";
        Rec.Depth += 1;
        RebaseOnFolder(St, Rec, Rec.URL);
        if (Rec.Project) Rec.FName = St.TargetFile;
        Opened = OpenParseTarget(St);
    }
    // A file put where the page's folder belongs after the page looked (a page saved meanwhile
    // beside it): it becomes that folder's default document, and the page is opened again.
    if (!Opened && errno == ENOTDIR && Rec.Project) {
        Rec.Work().ConvertPath = St.TargetFile;
        ConvertFileToFolder(Rec);
        Opened = OpenParseTarget(St);
    }
    if (Opened) {
        St.TargetCreated = true;
        return true;
    }
    const int OpenError = errno;
    if (E == 0) E = WindowsFileError(OpenError);
    int Retries = 0;
    if (E == 82) {
        while (St.OutFile == InvalidHandle && Retries < kCreateRetries) {
            ++Retries;
            OpenParseTarget(St);
        }
    }
    std::string Msg;
    if (St.OutFile != InvalidHandle) {
        Msg = "File created: " + St.TargetFile + " Attempts=" + std::to_string(Retries);
    } else {
        Msg = WithReferer("Error creating file: " + St.TargetFile + " Error code=" + Hex8(E) + " " +
                              FileErrorText(E),
                          Rec);
        if (E == 112) Msg += " Probably the directory is overloaded.";
        Msg += " Attempts=" + std::to_string(Retries);
        if (Rec.Project) PostQueueText(WM_STORE_FAILED, WParam(OpenError), St.TargetFile);
    }
    ReportParseMessage(St, Out, Msg, false);
    if ((E == 0 || E == 3) && Rec.Project) {
        TDClass& P = *Rec.Project;
        std::lock_guard<CriticalSection> G(EngineLocks().ProjectCountersLock);
        if (P.S200 == 1 && P.SPar == 1 && P.SSav == 1 && P.QueuedCount.load() == 0 &&
            P.ParsePendingCount.load() == 1) {
            P.S200 = 0;
            P.SErr = 1;
            P.SLast = 1000;
        }
    }
    if (St.OutFile == InvalidHandle) return false;
    St.TargetCreated = true;
    return true;
}

}  // namespace

bool CreateParseTarget(ParseState& St, TParseOutcome& Out) { return CreateTarget(St, Out, true); }

bool DeferParseTarget(ParseState& St) {
    if (St.TargetFile.empty() || NotedNameOf(St.TargetFile) != NotedName::Missing) return false;
    St.TargetDeferred = true;
    return true;
}

bool MakeDeferredParseTarget(ParseState& St) {
    if (!St.TargetDeferred) return St.OutFile != InvalidHandle;
    St.TargetDeferred = false;
    // What the walk wrote so far stays in the buffer: it goes to the file with the rest.
    TParseOutcome Ignored;
    if (CreateTarget(St, St.Outcome ? *St.Outcome : Ignored, false)) return true;
    St.TargetCreateFailed = true;
    return false;
}

std::string ParseTargetRoot(const ParseState& St, std::string_view Target) {
    std::string Dd = St.DownloadDir;
    while (!Dd.empty() && Dd.back() == '\\') Dd.pop_back();
    if (!Dd.empty() && Target.size() > Dd.size() + 1 && Target[Dd.size()] == '\\' &&
        LowerAscii(Target.substr(0, Dd.size())) == LowerAscii(Dd))
        return Dd;
    return FolderOf(Target);
}

bool OpenParseTarget(ParseState& St) {
    CloseParseTarget(St);
    if (St.TargetFile.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!St.OutWriter.Open(ParseTargetRoot(St, St.TargetFile), St.TargetFile)) return false;
    // The walk writes through the writer's handle, which the writer keeps and closes.
    St.OutFile = St.OutWriter.Handle();
    St.OutFailed = false;
    St.OutError = 0;
    St.OutAt = St.OutEnd = 0;
    return true;
}

namespace {

// The output's last bytes written and the request completed: a failure to answer at once, or
// none when the output can be handed over.
std::optional<StoreResult> ReadyParseTarget(ParseState& St, StoreRequest& Rest) {
    if (St.OutFile == InvalidHandle)
        return StoreResult{StoreOutcome::WriteFailed, EBADF, St.TargetFile, -1};
    OutFlush(St);
    St.OutFile = InvalidHandle;
    if (St.OutFailed) {
        const int Err = St.OutError != 0 ? St.OutError : EIO;
        St.OutWriter.Abandon();
        return StoreResult{StoreOutcome::WriteFailed, Err, St.TargetFile, -1};
    }
    // The date goes on before the rename, so the file appears under its name complete.
    if (St.ParsedRec && St.ParsedRec->FileTime != 0) Rest.FileDate = St.ParsedRec->FileTime;
    Rest.Marker = St.Project;
    if (St.Outcome) {
        St.Outcome->HandedTarget = St.TargetFile;
        St.Outcome->HandedSize = St.OutEnd;
    }
    return std::nullopt;
}

// As CommitParseTarget without waiting for the store (see TPageCommitLater): none when the
// output was handed over, the failure when it could not be.
std::optional<StoreResult> CommitParseTargetLater(ParseState& St, StoreRequest Rest) {
    if (auto Failure = ReadyParseTarget(St, Rest)) return Failure;
    TPageCommitLater& Later = *St.CommitLater;
    Later.TargetFile = St.TargetFile;
    Rest.Done = Later.Done;
    St.OutWriter.CommitLater(std::move(Rest));
    // Only a request handed over reports (its report may have come already).
    Later.Submitted = true;
    return std::nullopt;
}

std::string PageWriteError(const TGetRec& Rec, const std::string& Target,
                           const StoreResult& Res) {
    return WithReferer("Error writing file: " + Target + " Error code=" +
                           Hex8(Res.WindowsError()) + " " + Res.ErrorText(),
                       Rec);
}

// Deletes the parse's source; Root: the download folder it lies beneath (through the store), or
// empty.
void RetireParseSource(TGetRec& Rec, const std::string& Source, const std::string& Root) {
    if (!Root.empty()) {
        // A file of the download folder goes through the store.
        StoreRequest R;
        R.Root = Root;
        R.DeleteAfter.push_back(Source);
        R.Marker = Rec.Project;
        SubmitToStore(std::move(R));
    } else if (!DeleteFile(Source)) {
        WriteDebugLog("Parsed source could not be deleted: " + Source, true);
    }
    if (Rec.HasWork() && Rec.Work().Temp == Source) Rec.Work().Temp.clear();
}

}  // namespace

StoreResult CommitParseTarget(ParseState& St, StoreRequest Rest) {
    if (auto Failure = ReadyParseTarget(St, Rest)) return *Failure;
    StoreResult Result = St.OutWriter.Commit(std::move(Rest));
    // A page that did not take its name leaves the old file: its size is not the output's.
    if (!Result.Succeeded() && St.Outcome) St.Outcome->HandedTarget.clear();
    return Result;
}

void TPageCommitLater::Finish(TGetRec& Rec, TParser* Parser, const StoreResult& Result) {
    const bool Failed = !Result.Succeeded();
    if (Failed) {
        if (Rec.Project && Parser)
            TParser::SetStatusMessage(Parser, PageWriteError(Rec, TargetFile, Result),
                                      Result.Error == ENOSPC);
    } else if (Rec.HasWork()) {
        Rec.Work().PageDescr.reset();
        Rec.Work().PrimaryToDelete.clear();
    }
    if (RetireSource && !(SourceIsPrimary && Failed)) RetireParseSource(Rec, SourceFile, SourceRoot);
    RetireSource = false;
}

void CloseParseTarget(ParseState& St) {
    St.OutFile = InvalidHandle;
    St.OutWriter.Abandon();
}

bool ReplaceParseTarget(const ParseState& St, const char* Data, std::int64_t Len) {
    // The target is written anew: an output handed over before no longer tells its size.
    if (St.Outcome) St.Outcome->HandedTarget.clear();
    return ReplaceBeneath(St, St.TargetFile, Data, Len, PageRecords(St, St.TargetFile, false));
}

bool CopyToParseTarget(const ParseState& St, std::string_view Source) {
    if (St.Outcome) St.Outcome->HandedTarget.clear();
    return CopyBeneath(St, Source, St.TargetFile, PageRecords(St, St.TargetFile, false));
}

namespace {

// Frees the page text (both copies) and clears the pointers into it.
void ReleaseText(ParseState& St) {
    St.LowText = St.CasedText = St.TextEnd = St.TextPos = nullptr;
    St.LowBuf.reset();
    St.CasedBuf.reset();
    St.LowCap = St.CasedCap = 0;
    St.TextShare.Reset();
}

}  // namespace

void KeepPrimaryCopy(ParseState& St) {
    TGetRec& Rec = *St.ParsedRec;
    TDClass* P = Rec.Project;
    const bool KeepPrimary =
        P && (P->KeepPrimary ||
              LowerAscii(P->AdditionalOptions).find("keepprimary") != std::string::npos);
    const std::string Final = St.TargetFile.empty() ? Rec.FName : St.TargetFile;
    if (Rec.NeedPrimary && P && P->LinkTranslation() == TLinkTranslation::NoConversion) Rec.NeedPrimary = false;
    const bool MarkDone = P && !KeepPrimary && !Rec.NeedPrimary;
    // The page no longer needs its unchanged form once it is in place and marked: the ".primary"
    // companion goes after the mark (a companion left on a disk error or a kill is read again by
    // the next run's parse).
    std::vector<std::string> Retire;
    if (MarkDone && Rec.Data.Empty() && FileExistsNotDir(Final + ".primary"))
        Retire.push_back(Final + ".primary");
    if (Rec.HasWork() && !Rec.Ext().PrimaryToDelete.empty())
        Retire.push_back(Rec.Ext().PrimaryToDelete);
    if (St.Writable && HasParseOutput(St)) {
        // The walk is over: the page's found links may go on while its file is made and written.
        if (St.Parser) St.Parser->PageWalked();
        if (St.LowText && St.TextPos && St.TextPos < St.TextEnd) {
            const std::size_t Off = St.OffsetOf(St.TextPos);
            OutWrite(St, St.CasedAt(Off), std::int64_t(St.TextLength() - Off));
            St.TextPos = St.TextEnd;
        }
        // Everything of the text is in the output now: its two copies go before the flush and
        // rename, which take long on a large page, so pages parsed side by side overlap less.
        ReleaseText(St);
        if (St.TargetCreateFailed || !MakeDeferredParseTarget(St)) {
            FinishParseCleanup(St);
            return;
        }
        // The page takes its name, then its record is written (marked when the page is done),
        // then the companion goes; a failure leaves the old page, the record and the companion.
        StoreRequest Rest;
        Rest.Records = PageRecords(St, Final, MarkDone);
        Rest.DeleteAfter = Retire;
        Rest.FolderInTheWay = FileIntoFolderOnceAside(Rec, Final);
        // A parser that lets its thread go meanwhile hands the page over without waiting, unless
        // a ".primary" copy is written below after it.
        const bool PrimaryFollows = KeepPrimary || (Rec.NeedPrimary && !Rec.Data.Empty());
        const std::optional<StoreResult> Res =
            St.CommitLater && !PrimaryFollows ? CommitParseTargetLater(St, std::move(Rest))
                                              : CommitParseTarget(St, std::move(Rest));
        if (!Res) {
            // Reported to the parser once the store has ended it.
        } else if (!Res->Succeeded()) {
            St.PageCommitFailed = true;
            TParseOutcome Ignored;
            ReportParseMessage(St, St.Outcome ? *St.Outcome : Ignored,
                               PageWriteError(Rec, St.TargetFile, *Res), Res->Error == ENOSPC);
        } else if (Rec.HasWork()) {
            Rec.Work().PageDescr.reset();
            Rec.Work().PrimaryToDelete.clear();
        }
    } else if (!St.Writable && (MarkDone || !Retire.empty())) {
        // Nothing written (links only): the saved page is marked and its companion retired.
        StoreRequest R;
        R.Root = ParseTargetRoot(St, Final);
        R.Records = PageRecords(St, Final, MarkDone);
        R.DeleteAfter = Retire;
        R.Marker = P;
        SubmitToStore(std::move(R));
    }
    if (St.Writable && !Rec.Data.Empty() && (Rec.NeedPrimary || KeepPrimary)) {
        const std::string Primary = Final + ".primary";
        ReplaceBeneath(St, Primary, Rec.Data.Bytes.get(), std::int64_t(Rec.Data.Length));
        if (Rec.HasWork() && Rec.Work().Temp == Primary) Rec.Work().Temp.clear();
    } else if (St.Writable && Rec.Data.Empty() && KeepPrimary) {
        const std::string Temp = Rec.HasWork() ? Rec.Ext().Temp : std::string();
        if (EndsWithLower(Temp, ".tmp") && Temp != Final) CopyBeneath(St, Temp, Final + ".primary");
    }
    FinishParseCleanup(St);
}

void FinishParseCleanup(ParseState& St) {
    // An output not completed by KeepPrimaryCopy is dropped: the target keeps its old file (one
    // put off is never made).
    CloseParseTarget(St);
    St.TargetDeferred = false;
    ReleaseText(St);
    St.OutBuf.reset();
    St.OutPos = nullptr;
    St.OwnSubsts.reset();
    St.Substs = nullptr;
    St.ExploredDirs.reset();
    TGetRec* Rec = St.ParsedRec;
    if (!Rec) return;
    TDClass* P = Rec->Project;
    const bool KeepPrimary =
        P && (P->KeepPrimary ||
              LowerAscii(P->AdditionalOptions).find("keepprimary") != std::string::npos);
    // A source parsed into itself is the saved page: never deleted; nor is a ".primary" source
    // whose page could not be put in place.
    const bool Primary = EndsWithLower(St.SourceFile, ".primary");
    if (St.DeleteSource && !St.SourceFile.empty() &&
        LowerAscii(St.SourceFile) != LowerAscii(St.TargetFile) &&
        !(Primary && (KeepPrimary || St.PageCommitFailed))) {
        std::string Dd = St.DownloadDir;
        while (!Dd.empty() && Dd.back() == '\\') Dd.pop_back();
        if (Dd.empty() || ParseTargetRoot(St, St.SourceFile) != Dd) Dd.clear();
        if (St.CommitLater && St.CommitLater->Submitted) {
            // The page is still on its way: the source goes after it, as it would have here.
            TPageCommitLater& Later = *St.CommitLater;
            Later.RetireSource = true;
            Later.SourceIsPrimary = Primary;
            Later.SourceFile = St.SourceFile;
            Later.SourceRoot = Dd;
        } else {
            RetireParseSource(*Rec, St.SourceFile, Dd);
        }
    }
    Rec->Data.Clear();
}

}  // namespace tw
