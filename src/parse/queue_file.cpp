// Queue files: save, project suspend and load. See queue_file.h.
#include "parse/queue_file.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/completion.h"
#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/receive_files.h"
#include "engine/reply_callbacks.h"
#include "foundation/an_stream_kinds.h"
#include "foundation/encodings.h"
#include "foundation/file_names.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "parse/parse_backlog.h"
#include "foundation/file_mode.h"
#include "foundation/zip_reader.h"
#include "foundation/zip_writer.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project_filter.h"

namespace tw {

namespace {

// Records a spill-form save writes at most.
constexpr std::int32_t kSpillFormRecords = 1000;
// Largest entry taken from a packed file: the state stream and its backlog lists, one body.
constexpr std::int64_t kMaxStreamEntry = 2'000'000'000;
// Applied by RestoreBacklogEntry to the body of one record, while the limit above covers a whole
// list or state stream.
constexpr std::int64_t kMaxBodyEntry = 100'000'000;
// Largest visited-set companion read.
constexpr std::int64_t kMaxCompanion = 1'000'000'000;

// Marks the manager busy while a save or load runs. It counts rather than flags, so a save inside
// another one does not end the busy state early, and the check in the destructor keeps the count
// from falling below zero.
struct BusyScope {
    TQueueManager& M;
    explicit BusyScope(TQueueManager& m) : M(m) { ++M.BusyCount; }
    ~BusyScope() {
        if (M.BusyCount > 0) --M.BusyCount;
    }
};

// Puts back the value found on entry instead of false, so that a spill inside another spill leaves
// the outer one still in spill mode.
struct SpillScope {
    TQueueManager& M;
    bool Was;
    explicit SpillScope(TQueueManager& m) : M(m), Was(m.SpillMode) { M.SpillMode = true; }
    ~SpillScope() { M.SpillMode = Was; }
};

// The last component of a path (either separator).
std::string FileNameOf(std::string_view Path) {
    // A path without a separator is its own name, "a/b\c.htm" gives "c.htm", and a path that ends
    // in a separator gives an empty name, which RestoreBacklogEntry refuses for a body kept in a
    // file.
    const std::size_t At = Path.find_last_of("\\/");
    return std::string(At == std::string_view::npos ? Path : Path.substr(At + 1));
}

// Brings a folder into the form InsideFolder compares: "/tmp/q" becomes "\tmp\q\". An empty folder
// stays empty and does not turn into the root "\".
std::string WithSlash(std::string S) {
    for (char& C : S)
        if (C == '/') C = '\\';
    if (!S.empty() && S.back() != '\\') S += '\\';
    return S;
}

// True when Path lies inside Folder by its spelling: no "." or ".." component, no NUL byte,
// compared without regard to ASCII case.
bool InsideFolder(std::string_view Path, std::string_view Folder) {
    // An empty folder would be a prefix of every path, so it has to match nothing; ConfineRecord
    // relies on this for records without a project.
    if (Folder.empty() || Path.empty()) return false;
    if (Path.find('\0') != std::string_view::npos) return false;
    std::string P(Path);
    for (char& C : P)
        if (C == '/') C = '\\';
    // The closing separator is part of the comparison, so that folder "\down" does not take in
    // "\down2\x".
    const std::string F = WithSlash(std::string(Folder));
    // The folder itself does not count as a path inside it; at least one more character must
    // follow.
    if (P.size() <= F.size()) return false;
    if (LowerAscii(P.substr(0, F.size())) != LowerAscii(F)) return false;
    std::size_t Start = F.size();
    // Walks the components behind the folder prefix. With folder "\q\" and path "\q\a\..\b" the
    // walk starts at offset 3, passes "a" and stops with false at "..". When no separator is left,
    // End is the path's length and the next Start ends the loop.
    while (Start <= P.size()) {
        std::size_t End = P.find('\\', Start);
        if (End == std::string::npos) End = P.size();
        const std::string_view Part(P.data() + Start, End - Start);
        if (Part == "." || Part == "..") return false;
        Start = End + 1;
    }
    return true;
}

// The directory stored in the project wins and the getter is asked only when that is empty. No
// project, or no directory at all, gives an empty string, which as a root admits no path.
std::string ProjectDownloadFolder(const TDClass* P) {
    if (!P) return {};
    std::string D = P->DownloadDir;
    if (D.empty()) D = P->GetDownloadDir();
    return D.empty() ? std::string() : WithSlash(D);
}

// Keeps a path field only inside this instance's temporary, queue and download folders.
void Confine(std::string& Field, const std::vector<std::string>& Roots) {
    // The field is kept as spelled when one root contains it and is otherwise emptied, never
    // rewritten to some other path.
    if (Field.empty()) return;
    for (const std::string& R : Roots)
        if (InsideFolder(Field, R)) return;
    Field.clear();
}

// A record read from a queue file: no credentials, and no local path outside our folders.
void ConfineRecord(TGetRec& Rec) {
    Rec.URLPsw.clear();
    const std::vector<std::string> Roots = {ReceiveFolder(), QueueFolder(),
                                            ProjectDownloadFolder(Rec.Project)};
    Confine(Rec.FName, Roots);
    Confine(Rec.Path, Roots);
    Confine(Rec.LName, Roots);
    // RFile has to be a bare file name, so one separator anywhere in it is enough to drop it.
    if (Rec.RFile.find_first_of("\\/") != std::string::npos || Rec.RFile == "." ||
        Rec.RFile == "..")
        Rec.RFile.clear();
    if (Rec.HasWork()) {
        TGetRecWork& W = Rec.Work();
        // Temp gets a narrower test than the path fields below: lying in one of the folders is not
        // enough, it must be a receive file of the engine, because the code here deletes files by
        // that name.
        if (!IsReceiveFile(W.Temp)) W.Temp.clear();
        Confine(W.ParseSource, Roots);
        Confine(W.ParseTarget, Roots);
        Confine(W.CopyFrom, Roots);
        Confine(W.CopyTo, Roots);
        Confine(W.WaitFor, Roots);
    }
}

// A proxy line that carries a user name or password ("user[:password]@host:port").
bool ProxyLineHasCredentials(std::string_view Line) {
    // Text from "#" on is not looked at: "u:p@host:80" counts as carrying credentials,
    // "host:80#a@b" does not. Without a "#" the position is npos and substr takes the whole line.
    const std::size_t Hash = Line.find('#');
    const std::string_view Body = Line.substr(0, Hash);
    return Body.find('@') != std::string_view::npos;
}

// Appends the objects of a stream file (from its first "[Object]" line on) to Out's file.
// With DeleteTemps, every engine receive file named by a "Temp=" line is deleted.
bool AppendObjectText(const std::string& Source, const std::string& Target, bool DeleteTemps) {
    const std::string Text = LoadFileToStr(Source);
    std::size_t At = 0;
    // The search below needs a line break before "[Object]", so a file that starts with an object
    // is tested separately. Whatever stands before the first object, such as a count, is not
    // copied, since the target already has its own beginning.
    if (!StartsWith(Text, "[Object]")) {
        At = Text.find("\n[Object]");
        if (At == std::string::npos) return true;
        // Steps over the line break that was matched, so that the copied text starts with "[".
        ++At;
    }
    if (DeleteTemps) {
        std::size_t P = At;
        while ((P = Text.find("\nTemp=", P)) != std::string::npos) {
            // Six is the length of the line break plus "Temp=". The name ends at the first CR or
            // LF, so a CR before the line feed does not become part of it.
            P += 6;
            std::size_t E = Text.find_first_of("\r\n", P);
            if (E == std::string::npos) E = Text.size();
            const std::string Name = Text.substr(P, E - P);
            if (IsReceiveFile(Name)) DeleteFile(Name);
        }
    }
    const FileHandle H = OpenFileAppend(Target);
    if (H == InvalidHandle) return false;
    bool Ok = WriteExact(H, Text.data() + At, std::int64_t(Text.size() - At));
    // The next append starts with "[Object]", which must stand at the start of a line; without
    // this line end it would run into the last value.
    if (Ok && !Text.empty() && Text.back() != '\n') Ok = WriteExact(H, "\r\n", 2);
    CloseFile(H);
    return Ok;
}

// Before a save that ends the run, the links the project kept aside for their levels join its
// queue: the resumed run follows them with their levels as the uninterrupted run would once
// levels decided something.
void QueueKeptLinks(TQueue& Q) {
    if (!Q.Project) return;
    for (TKeptLink& L : Q.Project->DecideByLevels()) {
        // The kept link gives up its ownership here, and the queue holds the record from the
        // Enqueue on.
        TGetRec* R = L.Rec.release();
        Q.Enqueue(R, false, false, false);
    }
}

// One companion entry: the project id, then its visited set.
void AppendVisitedEntry(std::string& Out, TDClass& P) {
    // The lock covers both the null test and the writing of the set, as FirstRecord assigns
    // VisitedUrls under the same lock. A project without a set writes nothing, not even its id,
    // because ReadCompanion expects a set behind every id.
    std::lock_guard<CriticalSection> G(EngineLocks().VisitedUrlsLock);
    if (!P.VisitedUrls) return;
    const std::uint32_t Id = std::uint32_t(P.IID);
    // Lowest byte first, whatever the machine's own order: id 258 is written as 02 01 00 00, and
    // ReadCompanion puts it together the same way.
    for (int I = 0; I < 4; ++I) Out += char((Id >> (8 * I)) & 0xFF);
    P.VisitedUrls->SaveToBytes(Out);
}

bool WritePrivateFile(const std::string& Name, std::string_view Data) {
    const FileHandle H = CreateNewPrivateFile(Name);
    if (H == InvalidHandle) return false;
    const bool Ok = WriteExact(H, Data.data(), std::int64_t(Data.size()));
    // CloseFile stands first so that the handle is closed after a failed write too; a failing
    // close also makes the result false.
    return CloseFile(H) && Ok;
}

// A new unique file name in the queue folder.
std::string NewQueueTempName(std::string_view Stem) {
    // The counter separates names within this process and the process id separates processes: stem
    // "qla", pid 412 and counter 1 give "qla412-1.tmp". The file is not created here, and after
    // 1000 taken names the result is empty, which the callers treat as failure.
    static std::uint32_t Counter = 0;
    const std::string Folder = QueueFolder();
    ForceDirectoriesFull(Folder);
    for (int Try = 0; Try < 1000; ++Try) {
        const std::string Name = Folder + std::string(Stem) +
                                 std::to_string(::getpid()) + "-" + std::to_string(++Counter) +
                                 ".tmp";
        if (!PathExists(Name)) return Name;
    }
    return {};
}

// Records per project id in the backlog: its lists and its spill files (by their "IID=" lines).
std::map<std::int32_t, std::int32_t> BacklogCounts(TParseBacklog& BL) {
    // Takes ParseBacklogLock itself, so SaveQueue calls it before entering its own locked section.
    // Records without a project are not counted, as there is no pending count to give back for
    // them.
    std::map<std::int32_t, std::int32_t> Out;
    std::lock_guard<CriticalSection> G(EngineLocks().ParseBacklogLock);
    for (const auto* L : {&BL.Backlog, &BL.Overflow})
        for (const TGetRec* R : *L)
            if (R && R->Project) ++Out[R->Project->IID];
    for (const std::string& F : BL.Files) {
        const std::string Text = LoadFileToStr(F);
        for (std::size_t P = Text.find("\nIID="); P != std::string::npos;
             P = Text.find("\nIID=", P + 1)) {
            std::size_t E = Text.find_first_of("\r\n", P + 5);
            if (E == std::string::npos) E = Text.size();
            // Five is the length of the line break plus "IID=". For a line "IID=12" V becomes "12"
            // and the count of project 12 goes up by one; an empty value, one over ten characters
            // or one with other characters is passed over.
            const std::string V = Text.substr(P + 5, E - P - 5);
            if (V.empty() || V.size() > 10 || V.find_first_not_of("-0123456789") != std::string::npos)
                continue;
            ++Out[std::int32_t(std::strtol(V.c_str(), nullptr, 10))];
        }
    }
    return Out;
}

// Has to be called after the caller's BusyScope has ended, since the caller's own count would
// otherwise prevent the start. That is why the saves and the load keep their work in an inner
// block.
void StartAfterBusy(TQueueManager& M) {
    if (!M.Paused && M.BusyCount == 0) M.StartDownloads(true);
}

}  // namespace

// ---- TQueueDesc -------------------------------------------------------------------------------

void TQueueDesc::SaveTo(TAnStream& S) {
    // The names here and in LoadFrom form the file format, so a field renamed or added in one must
    // be changed in the other.
    S.WriteIntegerNZ("IID", IID);
    S.WriteIntegerNZ("MaxConnections", MaxConnections);
    S.WriteBoolTrue("DepthFirst", DepthFirst);
    S.WriteBoolTrue("NoMovedDuplicates", NoMovedDuplicates);
    S.WriteIntegerNZ("MaxPerServer", MaxPerServer);
    S.WriteBool("KeepPrimary", KeepPrimary);
    S.WriteBool("DoNotParseFiles", DoNotParseFiles);
    S.WriteBool("DoNotParseExisting", DoNotParseExisting);
    S.WriteIntegerNZ("Pause", Pause);
    S.WriteIntegerNZ("RndPause", RndPause);
    S.WriteBool("ZeroRndPause", ZeroRndPause);
    // Already Base64 text when it comes from TakeFrom, so it is written as it is, unlike
    // SkipParsingAfter, which is held as plain text and encoded on the way out. Both can span
    // several lines, while the file holds one value per line.
    S.WriteStringNE("Proxy", Proxy);
    S.WriteIntegerNZ("ProxyPtr", ProxyPtr);
    S.WriteStringNE("SkipParsingAfter",
                    SkipParsingAfter.empty() ? std::string() : Base64Encode(SkipParsingAfter));
    S.WriteStringNE("SkipParsingBefore", SkipParsingBefore);
    S.WriteStringNE("SkipParsingBefore2", SkipParsingBefore2);
    S.WriteStringNE("ResumeParsingAfter", ResumeParsingAfter);
}

void TQueueDesc::LoadFrom(TAnStream& S) {
    IID = S.ReadInteger("IID");
    MaxConnections = S.ReadInteger("MaxConnections");
    DepthFirst = S.ReadBool("DepthFirst");
    NoMovedDuplicates = S.ReadBool("NoMovedDuplicates");
    MaxPerServer = S.ReadInteger("MaxPerServer");
    KeepPrimary = S.ReadBool("KeepPrimary");
    DoNotParseFiles = S.ReadBool("DoNotParseFiles");
    DoNotParseExisting = S.ReadBool("DoNotParseExisting");
    Pause = S.ReadInteger("Pause");
    RndPause = S.ReadInteger("RndPause");
    ZeroRndPause = S.ReadBool("ZeroRndPause");
    // Stays encoded in the descriptor; ApplyDesc hands it on in that form and encodes the
    // project's own list to match.
    Proxy = S.ReadString("Proxy");
    ProxyPtr = S.ReadInteger("ProxyPtr");
    // Emptied first, so that a descriptor loaded a second time does not keep the earlier text when
    // the value is absent.
    SkipParsingAfter.clear();
    if (S.ValueExists("SkipParsingAfter"))
        SkipParsingAfter = Base64Decode(S.ReadString("SkipParsingAfter"));
    SkipParsingBefore = S.ReadString("SkipParsingBefore");
    SkipParsingBefore2 = S.ReadString("SkipParsingBefore2");
    ResumeParsingAfter = S.ReadString("ResumeParsingAfter");
}

// Without a queue the queue's own settings become 0 and false, while the project's settings are
// still taken.
void TQueueDesc::TakeFrom(const TDClass& P, const TQueue* Q) {
    IID = P.IID;
    MaxConnections = Q ? Q->MaxConnections : 0;
    DepthFirst = Q ? Q->DepthFirst : false;
    MaxPerServer = Q ? Q->MaxPerServer : 0;
    NoMovedDuplicates = P.NoMovedDuplicates;
    KeepPrimary = P.KeepPrimary;
    DoNotParseFiles = P.DoNotParseFiles;
    DoNotParseExisting = P.DoNotParseExisting;
    Pause = P.Pause;
    RndPause = P.RndPause;
    ZeroRndPause = P.ZeroRndPause;
    // A proxy list with credentials stays out of the file; the project keeps its own list.
    bool Secret = false;
    // One line with credentials keeps the whole list out, not just that line. ProxyPtr then
    // becomes 0 along with it, and on loading ApplyDesc sees the empty list and takes both values
    // from the project.
    for (int I = 0; I < P.ProxyList.Count(); ++I)
        if (ProxyLineHasCredentials(P.ProxyList[I])) Secret = true;
    const std::string ProxyText = P.ProxyList.Text();
    Proxy = Secret || ProxyText.empty() ? std::string() : Base64Encode(ProxyText);
    ProxyPtr = Secret ? 0 : P.ProxyPtr;
    SkipParsingAfter = P.SkipParsingAfter.Count() ? P.SkipParsingAfter.Text() : std::string();
    SkipParsingBefore = P.SkipParsingBefore;
    SkipParsingBefore2 = P.SkipParsingBefore2;
    ResumeParsingAfter = P.ResumeParsingAfter;
}

// The save and load functions below call this before they open a stream, so that the reader can
// create a TQueueDesc and the writer can recognise one.
void RegisterQueueDescStreamClass() {
    RegisterEngineStreamClass(
        3, [] { return std::make_unique<TQueueDesc>(); },
        [](const TClass& Obj) { return dynamic_cast<const TQueueDesc*>(&Obj) != nullptr; });
}

// ---- Saving -------------------------------------------------------------------------------------

bool SaveQueueBlock(TQueue& Q, const std::string& FileName, bool Append, bool StopAfter) {
    // Writes one queue as its descriptor, the active records, the objects of its spill files and
    // last the overflow. The descriptor comes first so that LoadStreamFile knows the settings when
    // it meets the queue's records.
    RegisterQueueDescStreamClass();
    if (Q.Project) Q.Project->SuspendFile = FileName;
    // Must come before the count and the active list are written, or the links added here would be
    // missing from the file.
    if (StopAfter) QueueKeptLinks(Q);
    bool Ok = true;
    {
        TNewAStream Out(FileName, Append ? smAppend : smRewrite);
        // The descriptor is one object more: a queue of 5 records writes 6. In append mode the
        // file has already been started by the caller and no count is added.
        if (!Append) Out.WriteCount(Q.GetCount() + 1);
        TQueueDesc D;
        if (Q.Project) D.TakeFrom(*Q.Project, &Q);
        Out.WriteObject(D);
        for (TGetRec* R : Q.Active)
            if (R) Out.WriteObject(*R);
        // The stream has to be closed before the spill files follow, because AppendObjectText
        // opens the same file by name and adds to its end.
        Ok = Out.Close();
    }
    // The spill files are read here: their writes must have ended.
    Q.SettleSpillFiles();
    // The spill files and the bodies they name stay in place, as they still belong to the queue;
    // only their text is copied.
    for (const TSpillFile& F : Q.SpillFiles)
        if (!AppendObjectText(F.Name, FileName, false)) Ok = false;
    if (!Q.Overflow.empty()) {
        TNewAStream Out(FileName, smAppend);
        for (TGetRec* R : Q.Overflow)
            if (R) Out.WriteObject(*R);
        if (!Out.Close()) Ok = false;
    }
    // Stopping comes last, since the records written above are read from the queue's own lists.
    if (StopAfter) Q.Stop(true);
    return Ok;
}

// Has two forms. With List it moves records from the front of that list into a spill file. Without
// it the whole state is written: the parse backlog, then the queues, and beside them the visited
// sets. If the backlog was packed, stream and companion go into that archive.
bool SaveQueue(TQueueManager& M, const std::string& FileName, std::deque<TGetRec*>* List,
               bool NoPack) {
    RegisterQueueDescStreamClass();
    M.Stopping = false;
    if (List) {
        SpillScope Spill(M);
        TNewAStream Out(FileName, smRewrite);
        // With 2500 records in the list, 1000 go into this file and 1500 stay for the caller's
        // next call.
        const std::int32_t N = std::min<std::int32_t>(std::int32_t(List->size()), kSpillFormRecords);
        Out.WriteCount(N);
        for (std::int32_t I = 0; I < N; ++I) {
            TGetRec* R = List->front();
            List->pop_front();
            if (R) Out.WriteObject(*R);
            // The record now lives in the file alone; the list gave it up in the pop above.
            ReleaseGetRec(R);
        }
        return Out.Close();
    }
    bool Ok = true;
    {
        BusyScope Busy(M);
        TParseBacklog* BL = CurrentParseBacklog();
        std::unique_ptr<TZipWriter> Zip;
        std::map<std::int32_t, std::int32_t> Packed;
        if (!NoPack && BL) {
            // Counted before ParseNow, because afterwards the packed records are no longer in the
            // backlog to be counted.
            if (!BL->Backlog.empty()) Packed = BacklogCounts(*BL);
            Zip = BL->ParseNow(FileName, nullptr);
        }
        if (Zip) {
            // The packed records left the backlog: their projects no longer wait for them.
            for (const auto& [Id, N] : Packed)
                if (TDClass* P = FindProjectById(Id)) P->DecParsePending(N);
        }
        // An archive that failed is given up here, and the save goes on as a plain stream under
        // FileName itself.
        if (Zip && !Zip->Ok()) Zip.reset();
        // For "run.q" the packed form uses "run.qa" for the stream, "run.qh" for the visited sets
        // and "run.qz" for the archive, which takes the name "run.q" only at the end. In the plain
        // form the stream is "run.q" itself and "run.qh" stays beside it.
        const std::string StreamName = Zip ? FileName + "a" : FileName;
        const std::string Companion = FileName + "h";
        ForceFileDirectories(FileName);

        // The backlog: its records are downloaded again after a load.
        {
            // Opened even when there is no backlog: the queues below are appended, so an older
            // file of this name must be emptied first.
            TNewAStream Out(StreamName, smRewrite);
            // Parse-pending counts given back after the lock is left (never two locks at once);
            // records of the backlog's spill files count too.
            std::map<std::int32_t, std::int32_t> Written;
            // A second count, of what the backlog holds now after the packing. It is taken before
            // the lock because BacklogCounts takes that lock itself.
            if (BL) Written = BacklogCounts(*BL);
            if (BL) {
                std::unique_lock<CriticalSection> G(EngineLocks().ParseBacklogLock);
                // Expects ParseBacklogLock to be held. The receive file of each record is deleted,
                // as its body is not saved in this form, and the record is released once written.
                const auto WriteList = [&](std::deque<TGetRec*>& L) {
                    for (TGetRec* R : L) {
                        if (!R) continue;
                        if (IsReceiveFile(R->Ext().Temp)) DeleteFile(R->Ext().Temp);
                        Out.WriteObject(*R);
                        ReleaseGetRec(R);
                    }
                    L.clear();
                };
                WriteList(BL->Backlog);
                // Closed before the spill files are appended by name, and the overflow then gets a
                // stream of its own, so the order stays backlog, spill files, overflow.
                Ok = Out.Close() && Ok;
                for (const std::string& F : BL->Files) {
                    if (!AppendObjectText(F, StreamName, true)) Ok = false;
                    DeleteFile(F);
                }
                BL->Files.clear();
                TNewAStream Tail(StreamName, smAppend);
                WriteList(BL->Overflow);
                Ok = Tail.Close() && Ok;
                G.unlock();
                for (const auto& [Id, N] : Written)
                    if (TDClass* P = FindProjectById(Id)) P->DecParsePending(N);
            } else {
                Ok = Out.Close() && Ok;
            }
        }

        // The queues, last first; each is stopped once written.
        std::string Visited;
        std::set<const TDClass*> Written;
        // A copy, because stopping a queue may change the manager's list during the loop. The test
        // below looks the pointer up in the live list before it is used, so a queue that has gone
        // meanwhile is skipped.
        const std::vector<TQueue*> Queues = M.Queues;
        for (auto It = Queues.rbegin(); It != Queues.rend(); ++It) {
            TQueue* Q = *It;
            if (std::find(M.Queues.begin(), M.Queues.end(), Q) == M.Queues.end()) continue;
            // The insert succeeds once per project, so a project met through a second queue does
            // not get a second entry. The set is taken before SaveQueueBlock stops the queue.
            if (Q->Project && Written.insert(Q->Project).second)
                AppendVisitedEntry(Visited, *Q->Project);
            if (!SaveQueueBlock(*Q, StreamName, true, true)) Ok = false;
        }
        if (!WritePrivateFile(Companion, Visited)) Ok = false;

        if (Zip) {
            const std::string Base = FileNameOf(FileName);
            // LoadQueue builds the same two entry names from the name of the file it opens, so the
            // endings must be changed in both places together.
            bool Packed = Zip->AddFile(Base + "a", StreamName);
            // The call stands before "&& Packed" here and in the next line, so that the companion
            // is still added and the archive still closed after an earlier step failed.
            Packed = Zip->AddFile(Base + "h", Companion) && Packed;
            Packed = Zip->Close() && Packed;
            // The archive library creates its file with the default mode.
            Packed = Packed && MakeFilePrivate(FileName + "z");
            // The written lists go only once the archive holding them replaced the queue file;
            // else they stay beside it and the failure is reported.
            if (Packed && RenameFile(FileName + "z", FileName, true)) {
                DeleteFile(StreamName);
                DeleteFile(Companion);
            } else {
                Ok = false;
            }
        }
    }
    StartAfterBusy(M);
    return Ok;
}

// Saves one project. A project without a queue writes no file and gives false.
bool SaveProjectQueue(TQueueManager& M, const std::string& FileName, TDClass& P,
                      bool StopAfter) {
    RegisterQueueDescStreamClass();
    M.Stopping = false;
    bool Ok = false;
    {
        BusyScope Busy(M);
        // The result is not kept: a project's file is written below as a plain stream and not as
        // an archive.
        if (TParseBacklog* BL = CurrentParseBacklog()) BL->ParseNow(FileName, &P);
        TQueue* Q = P.Queue;
        if (Q) {
            ForceFileDirectories(FileName);
            std::string Visited;
            AppendVisitedEntry(Visited, P);
            Ok = WritePrivateFile(FileName + "h", Visited);
            // The queue is written even if the companion failed, since SaveQueueBlock is the left
            // operand; the result is true only when both succeeded.
            Ok = SaveQueueBlock(*Q, FileName, false, StopAfter) && Ok;
            P.SuspendFile = FileName;
        }
    }
    StartAfterBusy(M);
    return Ok;
}

// Differs from SaveProjectQueue in that waiting pages are not parsed first: their records go back
// into the queue to be fetched again, and the queue is not stopped here.
bool SaveInterruptedQueue(TQueueManager& M, const std::string& FileName, TDClass& P) {
    RegisterQueueDescStreamClass();
    M.Stopping = false;
    bool Ok = false;
    {
        BusyScope Busy(M);
        TQueue* Q = P.Queue;
        // Without a queue the waiting records are left where they are, as there would be nothing
        // to take them over.
        if (TParseBacklog* BL = CurrentParseBacklog(); BL && Q) {
            for (TGetRec* R : BL->TakeWaiting(&P)) {
                // Fetched again by the next run: what arrived is not kept half-handled.
                DiscardBody(*R, true);
                // The record returns to the queue as one that no connection is working on.
                R->Busy = false;
                R->Client = nullptr;
                Q->Enqueue(R, false, false, false);
            }
        }
        // Done here because SaveQueueBlock adds the kept links only when it is told to stop the
        // queue, and below it is not.
        if (Q) QueueKeptLinks(*Q);
        if (Q) {
            ForceFileDirectories(FileName);
            std::string Visited;
            AppendVisitedEntry(Visited, P);
            Ok = WritePrivateFile(FileName + "h", Visited);
            Ok = SaveQueueBlock(*Q, FileName, false, false) && Ok;
            P.SuspendFile = FileName;
        }
    }
    StartAfterBusy(M);
    return Ok;
}

void AddQueueFileRunEndHooks(TRunEndHooks& Hooks) {
    Hooks.SaveProjectQueue = [](TDClass& Project, const std::string& FileName) {
        // The manager is looked up when the hook runs and not when it is installed, so without a
        // manager at that moment nothing is saved.
        if (TQueueManager* M = QueueManager()) SaveProjectQueue(*M, FileName, Project, true);
    };
}

// ---- Loading ------------------------------------------------------------------------------------

namespace {

// What one load shares between the state stream and the packed backlog. Visited sets and
// descriptors wait here by project id until a record of that project turns up; one whose project
// has no record in the file is freed with this object.
struct LoadState {
    explicit LoadState(TQueueManager& m) : M(m) {}
    TQueueManager& M;
    std::map<std::int32_t, std::unique_ptr<THashStrings>> Sets;
    std::map<std::int32_t, std::unique_ptr<TQueueDesc>> Descs;
    // Kept apart from Descs because ApplyDesc empties the entry there; a later descriptor with the
    // same id must still be known as a duplicate.
    std::set<std::int32_t> DescSeen;
    std::set<TDClass*> FirstSeen;
    // Projects in the order in which their first record was accepted, each one once; LoadQueue
    // ends their loading state from this list.
    std::vector<TDClass*> Remembered;
    std::int32_t Taken = 0;

    void FirstRecord(TDClass& P) {
        // The rest runs once per project and load, however many records follow.
        if (!FirstSeen.insert(&P).second) return;
        FreeFilterLists(P);
        auto It = Sets.find(P.IID);
        std::lock_guard<CriticalSection> G(EngineLocks().VisitedUrlsLock);
        // A project that already has a visited set keeps it and its SuspendFile; the saved set is
        // moved in only where there is none.
        if (!P.VisitedUrls && It != Sets.end() && It->second) {
            P.VisitedUrls = std::move(It->second);
            P.SuspendFile.clear();
        }
    }
    void Accepted(TDClass& P) {
        if (std::find(Remembered.begin(), Remembered.end(), &P) == Remembered.end()) {
            // Holds only during the load; LoadQueue sets RunState back to 0 for the remembered
            // projects, while Running stays set.
            P.RunState = 11;
            P.Stopped = false;
            P.Running = true;
            Remembered.push_back(&P);
        }
        M.GetProjectQueue(P);
    }
    void ApplyDesc(TDClass& P) {
        auto It = Descs.find(P.IID);
        if (It == Descs.end() || !It->second) return;
        // A copy of the settings part, so that the project's own proxy list can be filled in
        // without touching the descriptor.
        TQueueSettings S = *It->second;
        // A file without a proxy list leaves the project's own list alone.
        if (S.Proxy.empty()) {
            S.Proxy = P.ProxyList.Text().empty() ? std::string() : Base64Encode(P.ProxyList.Text());
            S.ProxyPtr = P.ProxyPtr;
        }
        P.ApplyQueueDesc(S);
        // The settings are applied once; calls for later records of the project return at the null
        // test above.
        It->second.reset();
    }
};

void ReadCompanion(LoadState& St, std::string_view Bytes) {
    while (Bytes.size() >= 4) {
        std::uint32_t Id = 0;
        for (int I = 0; I < 4; ++I) Id |= std::uint32_t(std::uint8_t(Bytes[I])) << (8 * I);
        Bytes.remove_prefix(4);
        auto Set = std::make_unique<THashStrings>();
        std::size_t Used = 0;
        // The length of a set is known only from reading it, so after one that cannot be read the
        // start of the next entry is unknown and the reading ends. Sets read before it are kept.
        if (Set->LoadFromBytes(Bytes, &Used) != THashLoadResult::Ok || Used == 0 ||
            Used > Bytes.size())
            break;
        Bytes.remove_prefix(Used);
        Set->Tag = Id;
        auto& Slot = St.Sets[std::int32_t(Id)];
        // With two entries for one id the first stays and the second is dropped.
        if (!Slot) Slot = std::move(Set);
    }
}

void LoadStreamFile(LoadState& St, const std::string& Name) {
    TNewAStream In(Name, smRead);
    while (!In.AtEnd) {
        std::unique_ptr<TClass> Obj;
        In.ReadObject(Obj);
        if (!Obj) continue;
        if (auto* D = dynamic_cast<TQueueDesc*>(Obj.get())) {
            // The first descriptor of an id is taken over from Obj into Descs; a repeated one is
            // left in Obj and freed with it.
            if (St.DescSeen.insert(D->IID).second) {
                Obj.release();
                St.Descs[D->IID].reset(D);
            }
            continue;
        }
        auto* Rec = dynamic_cast<TGetRec*>(Obj.get());
        if (!Rec) continue;
        // From here on the record is no longer freed by Obj, so each path that refuses it has to
        // call ReleaseGetRec.
        Obj.release();
        TDClass* P = Rec->Project;
        if (!P || Rec->SecretBody) {  // a body with a password was never written
            ReleaseGetRec(Rec);
            continue;
        }
        Rec->Busy = false;
        // Comes before the filter check because it frees the project's filter lists, and lists
        // from before the load should not decide about the first record.
        St.FirstRecord(*P);
        if (!CheckUrlFilters(*P, *Rec)) {
            ReleaseGetRec(Rec);
            continue;
        }
        ConfineRecord(*Rec);
        // Emptied even when ConfineRecord kept it, so a loaded record starts without a file name.
        Rec->FName.clear();
        P->IncQueued();
        if (St.M.OnQueueEvent)
            St.M.OnQueueEvent(&St.M, std::intptr_t(Rec), std::string(),
                              int(TQueueEvent::Added));
        St.Accepted(*P);
        TQueue* Q = St.M.GetProjectQueue(*P);
        AddToQueue(*Q, Rec, false);
        ++St.Taken;
        // In a file from SaveQueue the backlog's records stand before the descriptors, so the
        // first calls may find none. A later record of the same project then applies it.
        St.ApplyDesc(*P);
    }
}

// One list of the packed backlog: its records go back to the parse backlog with their bodies.
bool RestoreBacklogEntry(LoadState& St, TZipReader& Z, const std::string& Entry) {
    // False means that the list is absent or could not be extracted, which ends the numbered
    // series in LoadQueue. A list whose records were all refused still gives true.
    if (!Z.Has(Entry)) return false;
    const std::string Tmp = NewQueueTempName("pqr");
    if (Tmp.empty() || !Z.ExtractTo(Entry, Tmp, kMaxStreamEntry)) {
        DeleteFile(Tmp);
        return false;
    }
    // The records are collected first, so that the temporary list is closed and deleted before the
    // bodies are extracted.
    std::vector<TGetRec*> Recs;
    {
        TNewAStream In(Tmp, smRead);
        while (!In.AtEnd) {
            std::unique_ptr<TClass> Obj;
            In.ReadObject(Obj);
            auto* Rec = dynamic_cast<TGetRec*>(Obj.get());
            if (!Rec || Rec->SecretBody) continue;
            Obj.release();
            Recs.push_back(Rec);
        }
    }
    DeleteFile(Tmp);
    TParseBacklog* BL = CurrentParseBacklog();
    for (TGetRec* Rec : Recs) {
        TDClass* P = Rec->Project;
        if (!P || !BL) {
            ReleaseGetRec(Rec);
            continue;
        }
        Rec->Busy = false;
        St.FirstRecord(*P);
        // Read before ConfineRecord, which may empty it: the path belongs to the run that saved
        // the file, but its last component still names the body's entry in the archive.
        // "\tmp\p7.htm" leads to the entry "p7.htm".
        const std::string Source = Rec->Ext().ParseSource;
        ConfineRecord(*Rec);
        TGetRecWork& W = Rec->Work();
        // Nothing of the record's own files is trusted: its body comes back from the archive.
        W.Temp.clear();
        W.CopyFrom.clear();
        W.CopyTo.clear();
        W.WaitFor.clear();
        Rec->FName.clear();
        bool Ok = false;
        const std::string EntryName = FileNameOf(Source);
        // Names ending ".mem" stand for bodies held in memory, which go back into Data without a
        // file. An empty one is not accepted.
        if (EndsWithLower(Source, ".mem")) {
            std::string Body;
            if (Z.ExtractToMemory(EntryName, Body, kMaxBodyEntry) && !Body.empty()) {
                Rec->Data.Assign(Body, 10);
                W.ParseSource.clear();
                Ok = true;
            }
        } else if (!EntryName.empty()) {
            int H = -1;
            const std::string Temp = CreateReceiveFile(H);
            if (!Temp.empty()) {
                // Only the name is needed, since ExtractTo writes to the file by name.
                CloseFile(H);
                if (Z.ExtractTo(EntryName, Temp, kMaxBodyEntry)) {
                    W.ParseSource = Temp;
                    // The file was made for this record alone, so the record is marked to remove
                    // it.
                    Rec->DeleteTemp = true;
                    Ok = true;
                } else {
                    DeleteFile(Temp);
                }
            }
        }
        // A page written in place needs a target inside its project's download folder.
        if (Ok && Rec->Writable && W.ParseTarget.empty()) Ok = false;
        if (!Ok) {
            // Only a file created above is deleted: if ParseSource still equals the saved path,
            // the body was not extracted and that path is not ours to remove.
            if (Rec->Ext().ParseSource != Source && IsReceiveFile(Rec->Ext().ParseSource))
                DeleteFile(Rec->Ext().ParseSource);
            ReleaseGetRec(Rec);
            continue;
        }
        // Raised before the record enters the backlog; SaveQueue gives the same count back with
        // DecParsePending when it writes the record out.
        P->IncParsePending();
        St.Accepted(*P);
        St.ApplyDesc(*P);
        BL->Add(Rec, false);
        ++St.Taken;
    }
    return true;
}

}  // namespace

// With List it reads a spill file back into that list, whose owner then holds the records, and
// returns their number. Without it the whole state is restored and the result counts the records
// taken from the stream and the packed backlog.
std::int32_t LoadQueue(TQueueManager& M, const std::string& FileName, std::deque<TGetRec*>* List,
                       std::int32_t Limit) {
    RegisterQueueDescStreamClass();
    if (List) {
        SpillScope Spill(M);
        TNewAStream In(FileName, smRead);
        std::int32_t N = 0;
        while (!In.AtEnd) {
            // Tested before the next read, so a record beyond the limit is not taken out of the
            // stream. A limit of 0 or less reads to the end.
            if (Limit > 0 && N >= Limit) {
                In.BlankConsumed();
                break;
            }
            TGetRec* Rec = ReadQueuedRecord(In);
            if (!Rec) break;
            Rec->Busy = false;
            ConfineRecord(*Rec);
            List->push_back(Rec);
            ++N;
        }
        return N;
    }

    if (M.OnQueueEvent) M.OnQueueEvent(&M, 0, std::string(), int(TQueueEvent::LoadStarted));
    LoadState St(M);
    {
        BusyScope Busy(M);
        std::unique_ptr<TZipReader> Zip;
        std::string StreamName = FileName;
        std::string StreamTemp;
        std::string CompanionBytes;
        // Zip archives begin with the bytes "PK", which tells the packed form from a plain stream
        // without relying on the file's name.
        if (FileStartsWith(FileName, "PK")) {
            Zip = std::make_unique<TZipReader>(FileName);
            const std::string Base = FileNameOf(FileName);
            StreamTemp = NewQueueTempName("qla");
            if (!Zip->Ok() || StreamTemp.empty() ||
                !Zip->ExtractTo(Base + "a", StreamTemp, kMaxStreamEntry)) {
                DeleteFile(StreamTemp);
                // An empty name makes the stream be skipped below, while the packed backlog is
                // still restored if the archive itself could be opened.
                StreamTemp.clear();
            }
            StreamName = StreamTemp;
            if (Zip->Ok()) Zip->ExtractToMemory(Base + "h", CompanionBytes, kMaxCompanion);
        } else {
            const std::string Companion = FileName + "h";
            const std::int64_t Size = FileSize64ByName(Companion);
            if (Size > 0 && Size <= kMaxCompanion) CompanionBytes = LoadFileToStr(Companion);
        }
        // The visited sets must be ready before the stream is read, because FirstRecord looks for
        // a project's set only at its first record.
        ReadCompanion(St, CompanionBytes);
        CompanionBytes.clear();
        if (!StreamName.empty()) LoadStreamFile(St, StreamName);
        if (!StreamTemp.empty()) DeleteFile(StreamTemp);

        if (Zip && Zip->Ok()) {
            ForceDirectoriesFull(QueueFolder());
            RestoreBacklogEntry(St, *Zip, "HTMLs.dat");
            // Starts at "Files20.dat" and goes on with "Files21.dat" until a number gives false;
            // the number of lists is not stored.
            for (int N = 0; RestoreBacklogEntry(St, *Zip, "Files2" + std::to_string(N) + ".dat");
                 ++N) {
            }
            RestoreBacklogEntry(St, *Zip, "HTMLs2.dat");
        }
        // Runs inside the busy block, so the projects have left the loading state before
        // StartAfterBusy can start downloads.
        for (TDClass* P : St.Remembered) {
            P->RunState = 0;
            P->LSize = 0;
            P->NotifyChange(TChangeNotice::Pictures);
        }
    }
    if (M.OnQueueEvent) M.OnQueueEvent(&M, 0, std::string(), int(TQueueEvent::LoadFinished));
    StartAfterBusy(M);
    return St.Taken;
}

}  // namespace tw
