#include "ui/shell/project_mover.h"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/map_strings.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "store/store_door.h"
#include "ui/shell/project_delete.h"

namespace tw {

namespace {

std::string WithoutTrailingSeparator(std::string_view S) {
    while (S.size() > 1 && (S.back() == '\\' || S.back() == '/')) S.remove_suffix(1);
    return std::string(S);
}

bool ExistsBeneath(std::string_view Root, const std::string& Path) {
    const FileHandle H = OpenFileBeneath(Root, Path, BeneathAccess::Read);
    if (H == InvalidHandle) return false;
    CloseFile(H);
    return true;
}

// Moves one file beneath the old root to its place beneath the new one. A file found only at its
// new place was moved before (a move finished after an interruption).
enum class TFileMove { Moved, Missing, Failed };
TFileMove MoveOne(const std::string& OldRoot, const std::string& NewRoot, const std::string& Relative) {
    const std::string From = OldRoot + "\\" + Relative, To = NewRoot + "\\" + Relative;
    if (MoveStoreFile(OldRoot, From, NewRoot, To)) return TFileMove::Moved;
    if (ExistsBeneath(OldRoot, From)) return TFileMove::Failed;
    return ExistsBeneath(NewRoot, To) ? TFileMove::Moved : TFileMove::Missing;
}

// The folder's own files go along into the folder made for the moved files (once per folder;
// one already there is kept).
void CopyFolderFiles(const std::string& OldRoot, const std::string& NewRoot, const std::string& Folder) {
    const std::string Old = Folder.empty() ? OldRoot : OldRoot + "\\" + Folder;
    const std::string New = Folder.empty() ? NewRoot : NewRoot + "\\" + Folder;
    for (const char* Name : {"descr.qb3", "%&ovrl.tmp"}) {
        const std::string From = Old + "\\" + Name, To = New + "\\" + Name;
        if (ExistsBeneath(OldRoot, From) && !ExistsBeneath(NewRoot, To)) CopyStoreFile(OldRoot, From, NewRoot, To);
    }
}

// Writes Entries as the map file MapFile: a new file beside it, replacing it in one step.
bool WriteMapFile(const std::string& MapFile, const std::vector<std::string>& Entries) {
    const std::size_t Slash = MapFile.find_last_of("\\/");
    if (Slash == std::string::npos || Slash == 0) return false;
    const std::string Folder = MapFile.substr(0, Slash);
    const std::string Temporary = MapFile + ".new";
    DeleteFileBeneath(Folder, Temporary);  // one left by an interrupted move
    bool Ok = false;
    {
        TMapStrings Map;
        if (!Map.Open(Temporary)) return false;
        for (const std::string& E : Entries) Map.Add(E);
        Ok = Map.FlushPages() && !Map.Damaged();
        Map.CloseFile();
    }
    if (Ok) Ok = RenameBeneath(Folder, Temporary, MapFile, true);
    if (!Ok) DeleteFileBeneath(Folder, Temporary);
    return Ok;
}

}  // namespace

bool MayMoveFilesBetween(std::string_view OldRoot, std::string_view NewRoot) {
    if (!IsDeletionRoot(OldRoot) || !IsDeletionRoot(NewRoot)) return false;
    // A name just below one root lies beneath the other exactly when that root is the same as
    // the other or inside it.
    std::string Relative;
    return !MapEntryBeneath(OldRoot, std::string(NewRoot) + "\\x", Relative) &&
           !MapEntryBeneath(NewRoot, std::string(OldRoot) + "\\x", Relative);
}

TMoveCounts MoveMappedFiles(const TFilesMoveJob& Job, const std::function<void(int)>& Progress,
                            const std::atomic<bool>* Stop) {
    TMoveCounts Counts;
    const std::string OldRoot = WithoutTrailingSeparator(Job.OldRoot);
    const std::string NewRoot = WithoutTrailingSeparator(Job.NewRoot);
    if (!MayMoveFilesBetween(OldRoot, NewRoot)) {
        Counts.Refused = std::int64_t(Job.Entries.size());
        return Counts;
    }
    std::vector<std::string> NewEntries;
    NewEntries.reserve(Job.Entries.size());
    std::set<std::string> FoldersSeen;
    std::vector<std::string> Folders;  // beneath the old root, in first-seen order
    int LastPercent = -1;
    const std::size_t N = Job.Entries.size();
    for (std::size_t I = 0; I < N; ++I) {
        const std::string& Entry = Job.Entries[I];
        if (Progress) {
            const int P = int(I * 100 / N);
            if (P > LastPercent) Progress(LastPercent = P);
        }
        if (!Counts.Stopped && Stop && Stop->load(std::memory_order_relaxed)) Counts.Stopped = true;
        const std::size_t Tab = Entry.find('\t');
        const std::string_view Name = std::string_view(Entry).substr(0, Tab);
        std::string Relative;
        if (Name.empty() || !MapEntryBeneath(OldRoot, Name, Relative)) {
            if (!Name.empty()) ++Counts.Refused;
            NewEntries.push_back(Entry);
            continue;
        }
        if (Counts.Stopped) {
            // Stopped: this file stays at its old place, unless an earlier run moved it already.
            const bool There = ExistsBeneath(NewRoot, NewRoot + "\\" + Relative) &&
                               !ExistsBeneath(OldRoot, OldRoot + "\\" + Relative);
            NewEntries.push_back(There ? NewRoot + "\\" + Relative + Entry.substr(Name.size()) : Entry);
            if (!There) ++Counts.Failed;
            continue;
        }
        const std::string Folder = MapEntryFolder(Relative);
        if (FoldersSeen.insert(LowerAscii(Folder)).second) {
            if (!Folder.empty()) Folders.push_back(Folder);
            CopyFolderFiles(OldRoot, NewRoot, Folder);
        }
        const TFileMove R = MoveOne(OldRoot, NewRoot, Relative);
        if (R == TFileMove::Failed) {
            ++Counts.Failed;
            NewEntries.push_back(Entry);
            continue;
        }
        // The companion of a page goes along (there is none for most files).
        const std::string Companion = Relative + ".primary";
        if (ExistsBeneath(OldRoot, OldRoot + "\\" + Companion)) MoveOne(OldRoot, NewRoot, Companion);
        if (R == TFileMove::Moved) ++Counts.Moved;
        else ++Counts.Missing;
        NewEntries.push_back(NewRoot + "\\" + Relative + Entry.substr(Name.size()));
    }
    Counts.MapWritten = !Job.MapFile.empty() && WriteMapFile(Job.MapFile, NewEntries);
    if (Progress) Progress(100);
    std::sort(Folders.begin(), Folders.end(),
              [](const std::string& A, const std::string& B) { return LowerAscii(A) < LowerAscii(B); });
    TDeletionCounts Climb;
    RemoveEmptyProjectDirs(Folders, OldRoot, false, Climb);
    Counts.FoldersRemoved = Climb.FoldersRemoved;
    return Counts;
}

// ---- The worker ---------------------------------------------------------------------------------

TMoveProject2::TMoveProject2(TFilesMoveJob Job, std::shared_ptr<std::atomic<bool>> Stop,
                             std::function<void(int)> Progress, std::function<void(const TMoveCounts&)> Done)
    : job_(std::move(Job)),
      stop_(Stop ? std::move(Stop) : std::make_shared<std::atomic<bool>>(false)),
      progress_(std::move(Progress)),
      done_(std::move(Done)) {}

TMoveProject2::~TMoveProject2() {
    if (!FreeOnTerminate()) {
        stop_->store(true);
        Terminate();
        WaitFor();
    }
}

bool TMoveProject2::StartMove(TFilesMoveJob Job, std::shared_ptr<std::atomic<bool>> Stop,
                              std::function<void(int)> Progress, std::function<void(const TMoveCounts&)> Done) {
    auto* T = new TMoveProject2(std::move(Job), std::move(Stop), std::move(Progress), std::move(Done));
    T->SetFreeOnTerminate(true);
    if (T->Start()) return true;
    T->SetFreeOnTerminate(false);
    delete T;
    return false;
}

void TMoveProject2::Execute() {
    const auto Post = [this](int P) {
        if (!progress_) return;
        auto Fn = progress_;
        Thread::Queue([Fn, P] { Fn(P); });
    };
    const TMoveCounts Counts = MoveMappedFiles(job_, Post, stop_.get());
    Post(kProgressHide);
    if (done_) {
        auto Fn = done_;
        Thread::Queue([Fn, Counts] { Fn(Counts); });
    }
}

// ---- The note -----------------------------------------------------------------------------------

namespace {

constexpr std::string_view kMoveHead = "Tarnwell move 1";
constexpr std::string_view kFromKey = "From=", kToKey = "To=", kMapKey = "Map=", kEntryKey = "Entry=";

}  // namespace

std::string MoveJournalText(const TFilesMoveJob& Job) {
    TWorkNoteText T(kMoveHead);
    T.Add(kFromKey, Job.OldRoot);
    T.Add(kToKey, Job.NewRoot);
    T.Add(kMapKey, Job.MapFile);
    for (const auto& E : Job.Entries) T.Add(kEntryKey, E);
    return T.Text();
}

bool ReadMoveJournal(std::string_view Text, TFilesMoveJob& Job) {
    Job = {};
    const bool Read = ReadWorkNoteLines(Text, kMoveHead, [&Job](std::string_view Line) {
        std::string Value;
        if (TakeWorkNoteField(Line, kFromKey, Value)) Job.OldRoot = Value;
        else if (TakeWorkNoteField(Line, kToKey, Value)) Job.NewRoot = Value;
        else if (TakeWorkNoteField(Line, kMapKey, Value)) Job.MapFile = Value;
        else if (TakeWorkNoteField(Line, kEntryKey, Value)) Job.Entries.push_back(Value);
    });
    return Read && !Job.OldRoot.empty() && !Job.NewRoot.empty() && !Job.MapFile.empty();
}

}  // namespace tw
