#include "ui/shell/project_mover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Whether the two files hold the same bytes (false when either cannot be read).
bool SameBytes(std::string_view RootA, const std::string& A, std::string_view RootB, const std::string& B) {
    const FileHandle Ha = OpenFileBeneath(RootA, A, BeneathAccess::Read);
    if (Ha == InvalidHandle) return false;
    const FileHandle Hb = OpenFileBeneath(RootB, B, BeneathAccess::Read);
    if (Hb == InvalidHandle) {
        CloseFile(Ha);
        return false;
    }
    struct stat Sa {}, Sb {};
    bool Same = ::fstat(Ha, &Sa) == 0 && ::fstat(Hb, &Sb) == 0 && S_ISREG(Sa.st_mode) && S_ISREG(Sb.st_mode) &&
                Sa.st_size == Sb.st_size;
    std::string Ba(1 << 15, '\0'), Bb(1 << 15, '\0');
    while (Same) {
        std::int64_t Ga = 0, Gb = 0;
        if (!ReadSome(Ha, Ba.data(), std::int64_t(Ba.size()), Ga) || !ReadSome(Hb, Bb.data(), Ga > 0 ? Ga : 1, Gb) ||
            Ga != Gb) {
            Same = false;
            break;
        }
        if (Ga == 0) break;
        Same = std::memcmp(Ba.data(), Bb.data(), std::size_t(Ga)) == 0;
    }
    CloseFile(Ha);
    CloseFile(Hb);
    return Same;
}

// Moves one file beneath the old root to its place beneath the new one, never over another
// file. A file found only at its new place was moved before (a move finished after an
// interruption); one found at both places with the same bytes was copied before its original
// went.
// Across: the roots were found on two file systems (the first file was copied), so the next
// files are copied without trying a rename first, and without waiting for the disk: such a copy
// is Copied, and its original goes only once a flush has put the copy on the disk (TCopies).
// Copied (OwnCopy false): the same bytes were found at the new place; the original waits for
// the same flush, since that file may be an earlier copy of this run not yet on the disk.
enum class TFileMove { Moved, Copied, Missing, Failed, Conflict };
TFileMove MoveOne(const std::string& OldRoot, const std::string& NewRoot, const std::string& Relative, bool& Across,
                  bool* OwnCopy = nullptr) {
    const std::string From = OldRoot + "\\" + Relative, To = NewRoot + "\\" + Relative;
    if (OwnCopy) *OwnCopy = Across;
    const bool Moved = Across ? CopyStoreFile(OldRoot, From, NewRoot, To, false, false)
                              : MoveStoreFile(OldRoot, From, NewRoot, To, false, &Across);
    if (Moved) return OwnCopy && *OwnCopy ? TFileMove::Copied : TFileMove::Moved;
    if (OwnCopy) *OwnCopy = false;
    const int Error = errno;
    const bool AtOld = ExistsBeneath(OldRoot, From), AtNew = ExistsBeneath(NewRoot, To);
    if (AtOld && (AtNew || Error == EEXIST)) {
        if (AtNew && SameBytes(OldRoot, From, NewRoot, To)) {
            if (Across && OwnCopy) return TFileMove::Copied;
            if (DeleteStoreFile(OldRoot, From)) return TFileMove::Moved;
        }
        return Error == EEXIST || AtNew ? TFileMove::Conflict : TFileMove::Failed;
    }
    if (AtOld) return TFileMove::Failed;
    return AtNew ? TFileMove::Moved : TFileMove::Missing;
}

// Copies to another file system whose originals wait for one flush of that file system: each
// original goes once the flush has put its copy on the disk. When the flush fails, no original
// goes: each copy of this run is removed again and its map line goes back to the old place.
class TCopies {
public:
    TCopies(const std::string& OldRoot, const std::string& NewRoot) : oldRoot_(OldRoot), newRoot_(NewRoot) {}
    ~TCopies() {
        if (folder_ >= 0) ::close(folder_);
    }
    TCopies(const TCopies&) = delete;
    TCopies& operator=(const TCopies&) = delete;

    // Before the first copy: a descriptor on the new root's file system, opened before any
    // copy is written, so that its flush reports their write errors.
    void Prepare() {
        if (folder_ < 0) folder_ = ::open(ToSystemPath(newRoot_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // Entry: the index of the copy's line among the new map lines, or npos (a companion file);
    // OldLine is that line as it was.
    void Add(std::string Relative, bool OwnCopy, std::size_t Entry, std::string OldLine) {
        pending_.push_back({std::move(Relative), OwnCopy, Entry, std::move(OldLine)});
    }
    bool Full() const { return pending_.size() >= kCopiesPerFlush; }
    void Settle(std::vector<std::string>& Lines, TMoveCounts& Counts) {
        if (pending_.empty()) return;
        Prepare();
        const bool OnDisk = folder_ >= 0 && ::syncfs(folder_) == 0;
        for (const TPending& P : pending_) {
            const std::string From = oldRoot_ + "\\" + P.Relative;
            // An original already gone was one file under two lines.
            if (OnDisk && (DeleteStoreFile(oldRoot_, From) || !ExistsBeneath(oldRoot_, From))) continue;
            // The original stays, so its line does too; a copy made here goes again.
            if (P.OwnCopy) (void)DeleteStoreFile(newRoot_, newRoot_ + "\\" + P.Relative);
            if (P.Entry == std::string::npos) continue;
            Lines[P.Entry] = P.OldLine;
            --Counts.Moved;
            ++Counts.Failed;
        }
        pending_.clear();
    }

private:
    static constexpr std::size_t kCopiesPerFlush = 256;
    struct TPending {
        std::string Relative;
        bool OwnCopy;
        std::size_t Entry;
        std::string OldLine;
    };
    std::string oldRoot_, newRoot_;
    int folder_ = -1;
    std::vector<TPending> pending_;
};

// The folder's own files go along into the folder made for the moved files (once per folder;
// one already there is kept).
void CopyFolderFiles(const std::string& OldRoot, const std::string& NewRoot, const std::string& Folder) {
    const std::string Old = Folder.empty() ? OldRoot : OldRoot + "\\" + Folder;
    const std::string New = Folder.empty() ? NewRoot : NewRoot + "\\" + Folder;
    for (const char* Name : {"descr.qb3", "%&ovrl.tmp"}) {
        const std::string From = Old + "\\" + Name, To = New + "\\" + Name;
        // Best effort: a folder without them still serves its files.
        if (ExistsBeneath(OldRoot, From)) (void)CopyStoreFile(OldRoot, From, NewRoot, To, false);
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

TMoveCounts& TMoveCounts::operator+=(const TMoveCounts& C) {
    Moved += C.Moved;
    Missing += C.Missing;
    Failed += C.Failed;
    Conflicts += C.Conflicts;
    Refused += C.Refused;
    FoldersRemoved += C.FoldersRemoved;
    for (const auto& N : C.ConflictNames)
        if (ConflictNames.size() < kConflictNamesKept) ConflictNames.push_back(N);
    Stopped = Stopped || C.Stopped;
    return *this;
}

TMoveCounts MoveMappedFiles(const TFilesMoveJob& Job, const std::function<void(int)>& Progress,
                            const std::atomic<bool>* Stop) {
    return MoveMappedFiles(Job, TMoveFeedback{Progress, {}}, Stop);
}

TMoveCounts MoveMappedFiles(const TFilesMoveJob& Job, const TMoveFeedback& Feedback, const std::atomic<bool>* Stop) {
    TMoveCounts Counts;
    const auto& Progress = Feedback.Progress;
    const auto Status = [&Feedback](std::string_view Text) {
        if (Feedback.Status) Feedback.Status(std::string(Text));
    };
    const std::string OldRoot = WithoutTrailingSeparator(Job.OldRoot);
    const std::string NewRoot = WithoutTrailingSeparator(Job.NewRoot);
    if (!MayMoveFilesBetween(OldRoot, NewRoot)) {
        Counts.Refused = std::int64_t(Job.Entries.size());
        return Counts;
    }
    Status(Job.Caption);
    std::vector<std::string> NewEntries;
    NewEntries.reserve(Job.Entries.size());
    std::set<std::string> FoldersSeen;
    std::vector<std::string> Folders;  // beneath the old root, in first-seen order
    int LastPercent = -1;
    bool Across = false;
    TCopies Copies(OldRoot, NewRoot);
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
        const std::string NewEntry = NewRoot + "\\" + Relative + Entry.substr(Name.size());
        if (Counts.Stopped) {
            // Stopped: this file stays at its old place, unless an earlier run moved it already.
            const bool There = ExistsBeneath(NewRoot, NewRoot + "\\" + Relative) &&
                               !ExistsBeneath(OldRoot, OldRoot + "\\" + Relative);
            NewEntries.push_back(There ? NewEntry : Entry);
            if (!There) ++Counts.Failed;
            continue;
        }
        const std::string Folder = MapEntryFolder(Relative);
        if (FoldersSeen.insert(LowerAscii(Folder)).second) {
            if (!Folder.empty()) Folders.push_back(Folder);
            // The folders above it too: the clean-up removes their own files with them.
            for (std::size_t At = 0;; ++At) {
                At = Folder.find('\\', At);
                if (At == std::string::npos) break;
                const std::string Above = Folder.substr(0, At);
                if (FoldersSeen.insert(LowerAscii(Above)).second) CopyFolderFiles(OldRoot, NewRoot, Above);
            }
            CopyFolderFiles(OldRoot, NewRoot, Folder);
        }
        if (Across) Copies.Prepare();
        bool OwnCopy = false;
        const TFileMove R = MoveOne(OldRoot, NewRoot, Relative, Across, &OwnCopy);
        if (R == TFileMove::Failed || R == TFileMove::Conflict) {
            if (R == TFileMove::Failed) {
                ++Counts.Failed;
            } else {
                ++Counts.Conflicts;
                if (Counts.ConflictNames.size() < kConflictNamesKept)
                    Counts.ConflictNames.push_back(NewEntry.substr(0, NewEntry.size() - (Entry.size() - Name.size())));
            }
            NewEntries.push_back(Entry);
            continue;
        }
        if (R == TFileMove::Missing) {
            ++Counts.Missing;  // at neither place: the entry goes
            continue;
        }
        if (R == TFileMove::Copied) Copies.Add(Relative, OwnCopy, NewEntries.size(), Entry);
        // The companion of a page goes along (there is none for most files).
        const std::string Companion = Relative + ".primary";
        if (ExistsBeneath(OldRoot, OldRoot + "\\" + Companion)) {
            bool CompanionCopy = false;
            if (MoveOne(OldRoot, NewRoot, Companion, Across, &CompanionCopy) == TFileMove::Copied)
                Copies.Add(Companion, CompanionCopy, std::string::npos, {});
        }
        ++Counts.Moved;
        NewEntries.push_back(NewEntry);
        if (Copies.Full()) Copies.Settle(NewEntries, Counts);
    }
    Copies.Settle(NewEntries, Counts);
    if (Progress) Progress(100);
    Status(kMoveMapStatus);
    Counts.MapWritten = !Job.MapFile.empty() && WriteMapFile(Job.MapFile, NewEntries);
    Status(kMoveCleanStatus);
    std::sort(Folders.begin(), Folders.end(),
              [](const std::string& A, const std::string& B) { return LowerAscii(A) < LowerAscii(B); });
    TDeletionCounts Climb;
    RemoveEmptyProjectDirs(Folders, OldRoot, false, Climb);
    Counts.FoldersRemoved = Climb.FoldersRemoved;
    return Counts;
}

// ---- The worker ---------------------------------------------------------------------------------

std::shared_ptr<TMoveSignals> NewMoveSignals() {
    return std::shared_ptr<TMoveSignals>(new TMoveSignals, [](TMoveSignals* S) { S->deleteLater(); });
}

TMoveProjects::TMoveProjects(std::vector<TProjectMove> Moves, std::shared_ptr<std::atomic<bool>> Stop,
                             std::function<void(int)> Progress, std::shared_ptr<TMoveSignals> Signals)
    : moves_(std::move(Moves)),
      stop_(Stop ? std::move(Stop) : std::make_shared<std::atomic<bool>>(false)),
      progress_(std::move(Progress)),
      signals_(std::move(Signals)) {}

TMoveProjects::~TMoveProjects() {
    if (!FreeOnTerminate()) {
        stop_->store(true);
        Terminate();
        WaitFor();
    }
}

bool TMoveProjects::StartMoves(std::vector<TProjectMove> Moves, std::shared_ptr<std::atomic<bool>> Stop,
                               std::function<void(int)> Progress, std::shared_ptr<TMoveSignals> Signals) {
    auto* T = new TMoveProjects(std::move(Moves), std::move(Stop), std::move(Progress), std::move(Signals));
    T->SetFreeOnTerminate(true);
    if (T->Start()) return true;
    T->SetFreeOnTerminate(false);
    delete T;
    return false;
}

void TMoveProjects::Execute() {
    TMoveSignals* Signals = signals_.get();
    TMoveFeedback Feedback;
    Feedback.Progress = [this, Signals](int P) {
        if (Signals) emit Signals->PositionSet(P);
        if (!progress_) return;
        auto Fn = progress_;
        Thread::Queue([Fn, P] { Fn(P); });
    };
    if (Signals) Feedback.Status = [Signals](const std::string& T) { emit Signals->StatusChanged(QString::fromStdString(T)); };
    for (TProjectMove& M : moves_) {
        TMoveCounts Counts;
        if (stop_->load()) {
            Counts.Skipped = Counts.Stopped = true;
        } else {
            if (Signals) emit Signals->RangeSet(100);
            Counts = MoveMappedFiles(M.Job, Feedback, stop_.get());
        }
        if (M.Done) {
            auto Fn = std::move(M.Done);
            Thread::Queue([Fn, Counts] { Fn(Counts); });
        }
    }
    if (progress_) {
        auto Fn = progress_;
        Thread::Queue([Fn] { Fn(kProgressHide); });
    }
    if (Signals) emit Signals->Finished();
}

TMoveProject2::TMoveProject2(TFilesMoveJob Job, std::shared_ptr<std::atomic<bool>> Stop,
                             std::function<void(int)> Progress, std::function<void(const TMoveCounts&)> Done,
                             std::shared_ptr<TMoveSignals> Signals)
    : TMoveProjects({TProjectMove{std::move(Job), std::move(Done)}}, std::move(Stop), std::move(Progress),
                    std::move(Signals)) {}

bool TMoveProject2::StartMove(TFilesMoveJob Job, std::shared_ptr<std::atomic<bool>> Stop,
                              std::function<void(int)> Progress, std::function<void(const TMoveCounts&)> Done,
                              std::shared_ptr<TMoveSignals> Signals) {
    auto* T = new TMoveProject2(std::move(Job), std::move(Stop), std::move(Progress), std::move(Done),
                                std::move(Signals));
    T->SetFreeOnTerminate(true);
    if (T->Start()) return true;
    T->SetFreeOnTerminate(false);
    delete T;
    return false;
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
