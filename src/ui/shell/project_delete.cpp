/*
 * Deletes the downloaded files that a project's map names and the folders this leaves empty, and
 * restores deleted projects from an undo text. The map's lines are copied into a job; a worker
 * thread notes the job on disk, DeleteMappedFiles works through it, and the note goes once the job
 * has run to its end. A mapped name is resolved against the root before it reaches the store, and
 * one that does not land beneath it is counted as refused. The map has to be copied before the
 * project's data files go, because it is deleted with them.
 */
#include "ui/shell/project_delete.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "foundation/an_stream_kinds.h"
#include "foundation/debug_log.h"
#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "store/store_door.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/utf8.h"
#include "platform/paths.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "engine/queue_manager.h"
#include "foundation/map_strings.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

namespace {

// Ends each caption of an undo place, the last one too. EncodeUndoPlace writes it and
// FindUndoPlace splits at it, so both depend on the same value.
constexpr char kUndoPlaceEnd = '\x01';

std::vector<std::string_view> Components(std::string_view Path) {
    std::vector<std::string_view> Out;
    std::size_t From = 0;
    while (From <= Path.size()) {
        std::size_t End = Path.find_first_of("\\/", From);
        if (End == std::string_view::npos) End = Path.size();
        if (End > From) Out.push_back(Path.substr(From, End - From));
        From = End + 1;
    }
    return Out;
}

// A lone separator is kept, so the result is empty only for an empty S. Callers append "\" and a
// name to the result.
std::string WithoutTrailingSeparator(std::string_view S) {
    while (S.size() > 1 && (S.back() == '\\' || S.back() == '/')) S.remove_suffix(1);
    return std::string(S);
}

// Lower has to be in lower case already. These files do not keep a folder from being removed;
// "descr.dat" is one of them only for MainThreadVariant, so in DeleteMappedFiles, which passes
// false, it keeps its folder.
bool IsBookkeepingFile(std::string_view Lower, bool MainThreadVariant) {
    return Lower == "descr.qb3" || Lower == "%&ovrl.tmp" || (MainThreadVariant && Lower == "descr.dat");
}

// Counts and logs the names of Folder that stayed.
void NoteFailures(const std::string& Folder, const std::vector<std::string>& Names, const TStoreDeletion& D,
                  TDeletionCounts& Counts) {
    Counts.Failed += std::int64_t(D.Failed);
    if (D.Failed == 0) return;
    // ENOENT is not logged, since a file that was already absent did not stay.
    for (std::size_t K = 0; K < Names.size() && K < D.Errors.size(); ++K)
        if (D.Errors[K] != 0 && D.Errors[K] != ENOENT)
            WriteDebugLog("Deleting project files: " + Folder + "\\" + Names[K] + " stayed (" +
                              std::strerror(D.Errors[K]) + ")",
                          true);
}

// Deletes a whole folder beneath Root, links removed as links (depth first, without recursion
// on the stack): each folder's files go as one request to the store, the folder after its own
// folders.
void DeleteFolderTreeBeneath(const std::string& Root, const std::string& Relative, TDeletionCounts& Counts) {
    // A folder comes up twice: first it is listed, later it is removed. With "a" holding "b" the
    // order is list a, list b, remove b, remove a, so the subfolders have had their turn before
    // their parent.
    std::vector<std::pair<std::string, bool>> Todo{{Relative, false}};
    while (!Todo.empty()) {
        // These are copies, not references, because the push_back below may move the vector's
        // elements.
        auto [Folder, Listed] = Todo.back();
        const std::string Full = Root + "\\" + Folder;
        if (Listed) {
            Todo.pop_back();
            if (RemoveStoreFolder(Root, Full)) ++Counts.FoldersRemoved;
            continue;
        }
        // Set before subfolders are pushed, while this folder is still the last element. If the
        // listing fails, the folder gets one attempt at removal and leaves the stack, so the loop
        // ends.
        Todo.back().second = true;
        std::vector<BeneathEntry> Entries;
        if (!ListFolderBeneath(Root, Full, Entries, kMaxClimbEntries)) continue;
        std::vector<std::string> Files;
        for (const auto& E : Entries) {
            if (E.Name == "." || E.Name == "..") continue;
            // A link to a folder is put with the files, so the link itself is deleted and its
            // target is not entered.
            if (E.IsFolder && !E.IsLink)
                Todo.push_back({Folder + "\\" + E.Name, false});
            else
                Files.push_back(E.Name);
        }
        NoteFailures(Full, Files, DeleteStoreFiles(Root, Full, Files, false, false), Counts);
    }
}

// The mapped files of one folder (relative to the root; empty at the top), and which of them
// count as the map's own files (a name's single-byte twin does not).
struct TFolderFiles {
    std::string Folder;
    std::vector<std::string> Names;
    // Runs parallel to Names; both are appended together.
    std::vector<bool> Counted;
};

}  // namespace

// A root starts with a separator, has at least two components and holds no "." or "..". So "\data"
// is refused and "\data\sites" passes. Dots are refused because MapEntryBeneath resolves them in
// the name but compares the root's components as they stand.
bool IsDeletionRoot(std::string_view Root) {
    if (Root.empty() || (Root[0] != '\\' && Root[0] != '/')) return false;
    const std::vector<std::string_view> C = Components(Root);
    if (C.size() < 2) return false;
    return std::none_of(C.begin(), C.end(), [](std::string_view S) { return S == "." || S == ".."; });
}

// Expects Folders sorted with parents before children and walks them from the last to the first,
// so "a\b" is tried before "a". From each folder it climbs towards the root and stops when the
// relative path is empty, so the root itself is not removed.
void RemoveEmptyProjectDirs(const std::vector<std::string>& Folders, std::string_view RootIn,
                            bool MainThreadVariant, TDeletionCounts& Counts,
                            const std::function<void(int)>& Progress) {
    const std::string Root = WithoutTrailingSeparator(RootIn);
    if (!IsDeletionRoot(Root)) return;
    int LastPercent = -1;
    for (std::size_t K = Folders.size(); K-- > 0;) {
        std::string Folder = Folders[K];  // relative to Root
        // Once a level stays, this remains false for the levels above, which still hold that
        // folder. The climb goes on all the same, to remove orphans there.
        bool MayGo = true;
        while (!Folder.empty()) {
            const std::string Full = Root + "\\" + Folder;
            std::vector<BeneathEntry> Entries;
            // A folder that an earlier climb removed can no longer be listed; that climb went
            // through its parents as well.
            if (!ListFolderBeneath(Root, Full, Entries, kMaxClimbEntries)) break;
            std::set<std::string> Names;
            for (const auto& E : Entries) Names.insert(E.Name);
            std::vector<std::string> Orphans;
            // A listing that reached the limit may be incomplete, so the folder counts as not
            // empty.
            bool Stays = Entries.size() >= kMaxClimbEntries;
            for (const auto& E : Entries) {
                if (E.Name == "." || E.Name == "..") continue;
                if (E.IsFolder && !E.IsLink) {
                    Stays = true;  // a folder that is left keeps its parent
                    continue;
                }
                const std::string Lower = LowerAscii(E.Name);
                if (IsBookkeepingFile(Lower, MainThreadVariant)) continue;
                // Such a file belongs to the page named by the rest of its name. The suffix has 8
                // characters, so "a.htm.primary" looks for "a.htm", in exact case. With the page
                // present the folder stays; without it the file is an orphan.
                if (EndsWith(Lower, ".primary") && !E.IsLink) {
                    const std::string Page = E.Name.substr(0, E.Name.size() - 8);
                    if (Names.count(Page)) Stays = true;
                    else Orphans.push_back(E.Name);
                    continue;
                }
                Stays = true;
            }
            // The orphans go in any case; the store's own files and the folder only when nothing
            // else is left, all as one request.
            MayGo = MayGo && !Stays;
            std::vector<std::string> Gone = std::move(Orphans);
            if (MayGo)
                for (const auto& E : Entries)
                    if (!E.IsFolder && IsBookkeepingFile(LowerAscii(E.Name), MainThreadVariant))
                        Gone.push_back(E.Name);
            const TStoreDeletion D = DeleteStoreFiles(Root, Full, Gone, false, MayGo);
            NoteFailures(Full, Gone, D, Counts);
            // The store may report that the folder was not removed, and then the levels above have
            // to stay too.
            if (MayGo) {
                if (D.FolderRemoved) ++Counts.FoldersRemoved;
                else MayGo = false;
            }
            // One level up: "a\b" becomes "a", and "a" becomes the empty text that ends the climb.
            Folder = MapEntryFolder(Folder);
        }
        if (Progress && !Folders.empty()) {
            // Runs up to 200, following on from the file pass, which stays below 100. With four
            // folders the first one done (K = 3) gives 125 and the last (K = 0) gives 200.
            const int P = 100 + int((Folders.size() - K) * 100 / Folders.size());
            if (P > LastPercent) Progress(LastPercent = P);
        }
    }
}

// Resolves the name purely as text. With the root "\data\site", "\data\site\a\..\b.htm" gives
// "b.htm", while the root itself gives false. The root is matched ignoring ASCII case, and
// Relative keeps the name's own spelling. On false Relative is left unchanged.
bool MapEntryBeneath(std::string_view Root, std::string_view Name, std::string& Relative) {
    const std::vector<std::string_view> R = Components(Root);
    std::vector<std::string_view> N;
    for (std::string_view C : Components(Name)) {
        if (C == ".") continue;
        if (C == "..") {
            // A ".." may only drop a component below the root's depth. With the root "\data\site",
            // "\data\x\..\site\a" is therefore refused, although it would end up beneath the root.
            if (N.size() <= R.size()) return false;  // climbs to or above the root
            N.pop_back();
            continue;
        }
        N.push_back(C);
    }
    if (N.size() <= R.size()) return false;
    for (std::size_t I = 0; I < R.size(); ++I)
        if (LowerAscii(R[I]) != LowerAscii(N[I])) return false;
    Relative.clear();
    for (std::size_t I = R.size(); I < N.size(); ++I) {
        if (!Relative.empty()) Relative += '\\';
        Relative += N[I];
    }
    return true;
}

// Empty for a name directly in the root. Splitting at '\' alone is enough, because MapEntryBeneath
// joins its results with it.
std::string MapEntryFolder(std::string_view Relative) {
    const std::size_t Slash = Relative.rfind('\\');
    return Slash == std::string_view::npos ? std::string() : std::string(Relative.substr(0, Slash));
}

// Works in three passes: the mapped files, the folders they were in, then the whole folders of
// Job.Folders. Stop is looked at before each batch of files and each whole folder, but not in the
// middle pass. A stop among the files returns at once with the counts so far, leaving the emptied
// folders in place. Progress starts again at 0 for the third pass.
TDeletionCounts DeleteMappedFiles(const TMappedDeletion& Job, const std::function<void(int)>& Progress,
                                  const std::atomic<bool>* Stop) {
    TDeletionCounts Counts;
    const std::string Root = WithoutTrailingSeparator(Job.Root);
    if (!IsDeletionRoot(Root)) {
        Counts.Refused = std::int64_t(Job.Entries.size());
        return Counts;
    }
    const std::string Prefix = LowerAscii(Job.Prefix);
    std::set<std::string> FolderSet;
    std::vector<std::string> Folders;  // in first-seen order
    std::string Previous;
    // The entries grouped by folder (in first-seen order), so that each folder's files go as
    // few requests to the store.
    std::vector<TFolderFiles> Groups;
    // Holds an index into Groups rather than a pointer, because Groups grows while it is being
    // filled.
    std::unordered_map<std::string, std::size_t> GroupOf;  // a folder in lower case
    std::size_t Total = 0;
    const auto Add = [&](const std::string& Relative, bool Counted) {
        const std::size_t Slash = Relative.rfind('\\');
        const std::string Folder = Slash == std::string::npos ? std::string() : Relative.substr(0, Slash);
        // For a new folder the index is the size before the push_back, which is the place the
        // group is about to take; a known folder keeps its index.
        const auto [It, Fresh] = GroupOf.try_emplace(LowerAscii(Folder), Groups.size());
        if (Fresh) Groups.push_back({Folder, {}, {}});
        TFolderFiles& G = Groups[It->second];
        G.Names.push_back(Slash == std::string::npos ? Relative : Relative.substr(Slash + 1));
        G.Counted.push_back(Counted);
        ++Total;
    };
    for (const std::string& EntryText : Job.Entries) {
        const std::string_view Entry = EntryText;
        // The name ends at the first tab; without a tab the whole line is the name.
        const std::string_view Name = Entry.substr(0, Entry.find('\t'));
        if (Name.empty()) continue;
        // The prefix is compared with the full name as written, before any ".." is resolved.
        // Entries outside it are skipped without counting as refused.
        if (!Prefix.empty() && LowerAscii(Name).rfind(Prefix, 0) != 0) continue;
        std::string Relative;
        if (!MapEntryBeneath(Root, Name, Relative)) {
            ++Counts.Refused;
            continue;
        }
        const std::string Folder = MapEntryFolder(Relative);
        // Previous spares the set lookup for runs of entries in one folder; the set catches
        // repeats further apart. Names directly in the root add no folder.
        if (!Folder.empty() && Folder != Previous && FolderSet.insert(LowerAscii(Folder)).second)
            Folders.push_back(Folder);
        Previous = Folder;
        // The single-byte twin of a UTF-8 name.
        if (IsUtf8Text(Relative)) {
            const std::string Twin = Utf8ToAnsi(Relative);
            // Only a shorter conversion is a twin: a plain ASCII name keeps its length and is not
            // added twice, while a letter of two UTF-8 bytes can shrink to one.
            if (!Twin.empty() && Twin.size() < Relative.size()) Add(Twin, false);
        }
        Add(Relative, true);
    }
    int LastPercent = -1;
    std::size_t Done = 0;
    for (const TFolderFiles& G : Groups) {
        const std::string Full = G.Folder.empty() ? Root : Root + "\\" + G.Folder;
        for (std::size_t From = 0; From < G.Names.size(); From += kStoreDeletionBatch) {
            if (Stop && Stop->load(std::memory_order_relaxed)) return Counts;
            if (Progress) {
                // Total includes the twins and is above 0 here, since a group exists only with a
                // name in it. 300 of 1200 names done gives 25.
                const int P = int(Done * 100 / Total);
                if (P > LastPercent) Progress(LastPercent = P);
            }
            const std::size_t To = std::min(G.Names.size(), From + kStoreDeletionBatch);
            const std::vector<std::string> Names(G.Names.begin() + std::ptrdiff_t(From),
                                                 G.Names.begin() + std::ptrdiff_t(To));
            const TStoreDeletion D = DeleteStoreFiles(Root, Full, Names, true, false);
            NoteFailures(Full, Names, D, Counts);
            // K counts within the batch while Counted covers the whole group, hence From + K.
            for (std::size_t K = 0; K < Names.size(); ++K)
                if (G.Counted[From + K] && D.Errors[K] == 0) ++Counts.FilesDeleted;
            Done += To - From;
        }
    }
    // RemoveEmptyProjectDirs relies on this order: a folder sorts before what lies in it, "a"
    // before "a\b".
    std::sort(Folders.begin(), Folders.end(),
              [](const std::string& A, const std::string& B) { return LowerAscii(A) < LowerAscii(B); });
    RemoveEmptyProjectDirs(Folders, Root, false, Counts, Progress);
    for (std::size_t I = 0; I < Job.Folders.size(); ++I) {
        if (Stop && Stop->load(std::memory_order_relaxed)) break;
        if (Progress) Progress(int(I * 100 / Job.Folders.size()));
        std::string Relative;
        // Whole folders pass the same check as entries, so one equal to the root is refused.
        // Job.Prefix does not apply to them.
        if (!MapEntryBeneath(Root, Job.Folders[I], Relative)) {
            ++Counts.Refused;
            continue;
        }
        DeleteFolderTreeBeneath(Root, Relative, Counts);
    }
    return Counts;
}

// ---- The worker ---------------------------------------------------------------------------------

TDelMapFiles::TDelMapFiles(TMappedDeletion Job, std::function<void(int)> Progress,
                           std::function<void(const TDeletionCounts&)> Done, TDeletionNote Note)
    : job_(std::move(Job)), progress_(std::move(Progress)), done_(std::move(Done)), note_(std::move(Note)) {}

// Execute uses job_ and stop_ of this object, so a worker that does not free itself is waited for
// before the members go. Setting stop_ first lets the deletion end at its next check instead of
// running through the whole map.
TDelMapFiles::~TDelMapFiles() {
    stop_.store(true);
    if (!FreeOnTerminate()) {
        Terminate();
        WaitFor();
    }
}

bool TDelMapFiles::StartDeletion(TMappedDeletion Job, std::function<void(int)> Progress,
                                 std::function<void(const TDeletionCounts&)> Done, TDeletionNote Note) {
    auto* T = new TDelMapFiles(std::move(Job), std::move(Progress), std::move(Done), std::move(Note));
    T->SetFreeOnTerminate(true);
    // A started worker frees itself and may already be gone, so T is not used after this succeeds.
    // After a failed start the object is deleted here and neither callback runs.
    if (T->Start()) return true;
    T->SetFreeOnTerminate(false);
    delete T;
    return false;
}

void TDelMapFiles::Execute() {
    const auto Post = [this](int P) {
        if (!progress_) return;
        // The queued call holds its own copies, so it can still run when this worker is gone.
        auto Fn = progress_;
        Thread::Queue([Fn, P] { Fn(P); });
    };
    // Written down before the first file goes, so that a process ended midway leaves the note
    // for the next start. Without a note (a full disk) the deletion still runs.
    std::string Note = note_.Existing;
    // A job that is taken up again brings its note in Existing and gets no second one.
    if (Note.empty() && !note_.DataFolder.empty()) Note = WriteDeletionJournal(note_.DataFolder, job_);
    const TDeletionCounts Counts = DeleteMappedFiles(job_, Post, &stop_);
    // A stopped deletion (the program closing) keeps its note for the next start.
    if (!Note.empty() && !stop_.load()) DeleteFileBeneath(note_.DataFolder, Note);
    Post(kProgressHide);
    if (done_) {
        auto Fn = done_;
        Thread::Queue([Fn, Counts] { Fn(Counts); });
    }
}

// ---- Deleting projects from the tree ----------------------------------------------------------

void DeleteProjectDataFiles(TProgramShell& Shell, TDClass& Project, bool KeepFileTable) {
    const std::string Id = std::to_string(Project.IID);
    const std::string Data =
        WithoutTrailingSeparator(Shell.DataFolder().empty() ? DefaultDataFolder() : Shell.DataFolder());
    const std::string Download = WithoutTrailingSeparator(Project.GetDownloadDir());
    // After these two calls the map's entries are gone; a caller that wants the mapped files
    // deleted has to copy them first, as DeleteProjectObject does.
    Project.CloseUrlMap();
    Project.DeleteUrlMap();
    if (IsDeletionRoot(Download)) DeleteStoreFile(Download, Download + "\\" + Id + ".png");
    if (!Data.empty()) {
        DeleteFileBeneath(Data, Data + "\\" + Id + ".sqlite");
        if (!KeepFileTable) {
            DeleteFileBeneath(Data, Data + "\\DB\\P" + Id + ".dat");
            DeleteFileBeneath(Data, Data + "\\DB\\P" + Id + ".idx");
        }
    }
    Project.SavedPagesCnt = 0;
}

// Copies whole map lines, from which DeleteMappedFiles later cuts the name, so the worker needs
// neither the map nor the project. False, with Job unchanged, for a torrent project or an absent
// or empty map.
bool MappedDeletionOf(TDClass& Project, TMappedDeletion& Job) {
    if (!Project.TorrentProject.empty()) return false;
    TMapStrings* Map = Project.GetUrlMap();
    const std::int32_t Count = Map ? Map->Count() : 0;
    if (Count <= 0) return false;
    Job.Root = Project.GetDownloadDir();
    Job.Entries.reserve(std::size_t(Count));
    std::string Line;
    for (std::int32_t I = 0; I < Count; ++I) {
        Map->Get(I, Line);
        Job.Entries.push_back(Line);
    }
    return true;
}

// First ends what still works on the project, then copies its map, then deletes its data files,
// and last takes it out of the tree. The caller owns the object that is returned.
std::unique_ptr<TQBClass> DeleteProjectObject(TProgramShell& Shell, TDClass& Project,
                                              TProjectDeletion& How) {
    // Pages still waiting for the browser would otherwise be saved into a project that is gone.
    if (const auto& Cancel = Shell.Commands().Window.CancelSavePages) Cancel(Project);
    if (TQueueManager* M = Shell.Manager()) M->StopProject(Project, false);
    Shell.Sequencer().DeleteProject(Project.IID);
    TMappedDeletion Job;
    if (MappedDeletionOf(Project, Job)) {
        // The answer is stored in How, so several projects deleted with the same How ask once.
        // Without a callback to ask, the files are kept; a project without mapped files does not
        // ask.
        if (How.Files == TFilePolicy::Ask)
            How.Files = How.AskDeleteFiles && How.AskDeleteFiles() ? TFilePolicy::Delete : TFilePolicy::Keep;
        if (How.Files == TFilePolicy::Delete) {
            // Written down by the worker until it ended, so that a start after a kill finishes it.
            const std::string Data = Shell.DataFolder().empty() ? DefaultDataFolder() : Shell.DataFolder();
            if (TDelMapFiles::StartDeletion(std::move(Job), How.Progress, How.FilesDone, {Data, {}}))
                ++How.WorkersStarted;
        }
    }
    DeleteProjectDataFiles(Shell, Project, false);
    if (Shell.SelectedObject() == &Project) Shell.SelectObject(nullptr);
    return Shell.Tree().Take(&Project);
}

// ---- Undo ---------------------------------------------------------------------------------------

std::string EncodeUndoPlace(const std::vector<std::string>& Ancestors) {
    // Ancestors are expected outermost first, because FindUndoPlace descends from the top level.
    // "A" and "B" give "A\x01B\x01"; no ancestors give an empty place.
    std::string P;
    for (const auto& A : Ancestors) {
        P += A;
        P += kUndoPlaceEnd;
    }
    return P;
}

void TUndoList::Clear() {
    text_.clear();
    place_.clear();
    count_ = 0;
}

// Texts pile up over several deletions, but the place is replaced, so it is that of the object
// added last.
void TUndoList::Add(const TQBClass& Object, const std::vector<std::string>& Ancestors) {
    text_ += ProjectObjectsText({&Object}, "");
    place_ = EncodeUndoPlace(Ancestors);
    ++count_;
}

void TUndoList::Set(std::string Text, std::string Place) {
    text_ = std::move(Text);
    place_ = std::move(Place);
}

// Goes down one level for each caption found. A caption without a match is passed over and the
// next is looked for at the same level: for "A", "B", "C" with "B" gone, a "C" directly in "A" is
// taken. Answers the deepest node found, or null if none matched.
TQBClass* FindUndoPlace(TProjectTreeModel& Model, std::string_view Place) {
    QModelIndex At;  // the node found so far; the top level first
    TQBClass* Found = nullptr;
    std::size_t From = 0;
    while (From < Place.size()) {
        std::size_t End = Place.find(kUndoPlaceEnd, From);
        if (End == std::string_view::npos) End = Place.size();
        const std::string_view Caption = Place.substr(From, End - From);
        From = End + 1;
        const int Rows = Model.rowCount(At);
        if (Found != nullptr && Rows == 0) break;
        for (int R = 0; R < Rows; ++R) {
            const QModelIndex I = Model.index(R, 0, At);
            TQBClass* O = TProjectTreeModel::ObjectAt(I);
            if (O != nullptr && O->Caption == Caption) {
                Found = O;
                At = I;
                break;
            }
        }
    }
    return Found;
}

// A restored folder becomes the target, so projects that follow it in the text land in it. With an
// empty place folders go to the top level. Answers the node added last, or null.
TQBClass* RestoreUndoList(TProjectTreeModel& Model, TUndoList& Undo, std::string_view DefaultCaption) {
    if (Undo.Empty()) return nullptr;
    TQBClass* PlaceNode = FindUndoPlace(Model, Undo.Place());
    const bool HasPlace = !Undo.Place().empty();
    TProjectObjects Read = ReadProjectObjects(Undo.Text());
    // Restored objects were ours: they come back as they were, trusted or not.
    TDContainer* Target = FolderOfNode(Model, PlaceNode);
    // Without a usable place the first top-level node serves; the cast relies on that node being a
    // folder.
    if (Target == nullptr && Model.rowCount() > 0)
        Target = static_cast<TDContainer*>(TProjectTreeModel::ObjectAt(Model.index(0, 0)));
    TDContainer* Current = Target;
    TQBClass* Last = nullptr;
    for (auto& O : Read.Objects) {
        if (O->Kind == nkProject) {
            // Reached when the tree had no nodes. The new folder then takes the projects that
            // follow as well.
            if (Target == nullptr) {
                auto F = std::make_unique<TDContainer>();
                F->Caption = std::string(DefaultCaption);
                Target = Current = static_cast<TDContainer*>(Model.Add(nullptr, std::move(F)));
            }
            if (TQBClass* A = Model.Add(Target, std::move(O))) Last = A;
        } else if (O->Kind == nkFolder) {
            TQBClass* A = Model.Add(HasPlace ? Current : nullptr, std::move(O));
            if (A == nullptr) continue;
            Last = A;
            Target = Current = static_cast<TDContainer*>(A);
        }
    }
    // Emptied even when nothing could be added, so one text is not restored twice.
    Undo.Clear();
    return Last;
}

// ---- Deletions that outlive the process -------------------------------------------------------

namespace {

constexpr std::string_view kJournalHead = "Tarnwell deletion 1";
// Each line is a key and its value; values hold no line break (map entries never do: a name
// with one could not stand in a map line either, and such an entry is left out).
constexpr std::string_view kRootKey = "Root=", kPrefixKey = "Prefix=", kEntryKey = "Entry=",
                           kFolderKey = "Folder=";

bool HasLineBreak(std::string_view S) { return S.find_first_of("\r\n") != std::string_view::npos; }

std::string JournalFolder(std::string_view DataFolder, std::string_view Folder) {
    std::string F(DataFolder);
    if (!F.empty() && F.back() != '\\') F += '\\';
    return F + std::string(Folder);
}

}  // namespace

// A value with a line break is dropped whole, since its second part would read as a line of its
// own. If that happens to the root, ReadDeletionJournal later answers false for the note.
void TWorkNoteText::Add(std::string_view Key, std::string_view Value) {
    if (HasLineBreak(Value)) return;
    text_ += Key;
    text_ += Value;
    text_ += '\n';
}

// The first line has to equal Head before Field is called at all, so a foreign or empty text gives
// false without any calls. A head alone gives true. A last line without a line feed is still
// handed on.
bool ReadWorkNoteLines(std::string_view Text, std::string_view Head,
                       const std::function<void(std::string_view Line)>& Field) {
    bool First = true;
    while (!Text.empty()) {
        const std::size_t End = Text.find('\n');
        const std::string_view Line = Text.substr(0, End);
        Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
        if (First) {
            if (Line != Head) return false;
            First = false;
            continue;
        }
        Field(Line);
    }
    return !First;
}

// Out is written only on a match, and an empty value is a match too: "Prefix=" gives the empty
// text.
bool TakeWorkNoteField(std::string_view Line, std::string_view Key, std::string& Out) {
    if (Line.substr(0, Key.size()) != Key) return false;
    Out = std::string(Line.substr(Key.size()));
    return true;
}

std::string DeletionJournalText(const TMappedDeletion& Job) {
    TWorkNoteText T(kJournalHead);
    T.Add(kRootKey, Job.Root);
    T.Add(kPrefixKey, Job.Prefix);
    for (const auto& E : Job.Entries) T.Add(kEntryKey, E);
    for (const auto& F : Job.Folders) T.Add(kFolderKey, F);
    return T.Text();
}

// Job is reset first, so nothing of its former content survives. Lines with unknown keys are
// passed over, and a note without a root is refused, as its entries could not be resolved.
bool ReadDeletionJournal(std::string_view Text, TMappedDeletion& Job) {
    Job = {};
    const bool Read = ReadWorkNoteLines(Text, kJournalHead, [&Job](std::string_view Line) {
        std::string Value;
        if (TakeWorkNoteField(Line, kRootKey, Value)) Job.Root = Value;
        else if (TakeWorkNoteField(Line, kPrefixKey, Value)) Job.Prefix = Value;
        else if (TakeWorkNoteField(Line, kEntryKey, Value)) Job.Entries.push_back(Value);
        else if (TakeWorkNoteField(Line, kFolderKey, Value)) Job.Folders.push_back(Value);
    });
    return Read && !Job.Root.empty();
}

// Answers the note's path, or the empty text when none was written, in which case Execute deletes
// without a note.
std::string WriteWorkNote(std::string_view DataFolder, std::string_view Folder, std::string_view Text) {
    if (DataFolder.empty()) return {};
    // Atomic because notes are written from worker threads. The counter keeps names apart within a
    // process, the process id between running processes, and the clock between runs that got the
    // same id, as in "4711-0-123456.job".
    static std::atomic<std::uint32_t> Counter{0};
    const std::string Name = JournalFolder(DataFolder, Folder) + "\\" + std::to_string(getpid()) + "-" +
                             std::to_string(Counter.fetch_add(1)) + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFFFF) + ".job";
    if (!CreateFoldersBeneath(DataFolder, JournalFolder(DataFolder, Folder))) return {};
    if (!ReplaceFileBeneath(DataFolder, Name, Text, true)) return {};
    return Name;
}

std::vector<std::string> PendingWorkNotes(std::string_view DataFolder, std::string_view Folder) {
    std::vector<std::string> Names;
    std::vector<BeneathEntry> Entries;
    const std::string Path = JournalFolder(DataFolder, Folder);
    if (DataFolder.empty() || !ListFolderBeneath(DataFolder, Path, Entries)) return Names;
    for (const auto& E : Entries) {
        if (E.IsFolder || E.IsLink) continue;
        // At least one character has to stand before ".job"; files with other endings are ignored.
        if (E.Name.size() > 4 && E.Name.compare(E.Name.size() - 4, 4, ".job") == 0)
            Names.push_back(Path + "\\" + E.Name);
    }
    // Sorted as text, not by age: a name starting with "10-" comes before one starting with "9-".
    std::sort(Names.begin(), Names.end());
    return Names;
}

std::string WriteDeletionJournal(std::string_view DataFolder, const TMappedDeletion& Job) {
    return WriteWorkNote(DataFolder, kDeletionJournalFolder, DeletionJournalText(Job));
}

std::vector<std::string> PendingDeletionJournals(std::string_view DataFolder) {
    return PendingWorkNotes(DataFolder, kDeletionJournalFolder);
}

}  // namespace tw
