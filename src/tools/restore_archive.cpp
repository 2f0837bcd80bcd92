/*
 * Reads projects and folders out of backup archives and puts them back, both on the disk and in
 * the project tree. ReadBackupArchives turns the archives into a TRestoreSet, RestoreDirectoryRows
 * proposes where its folders go, and TRestorer then runs the finished plan on a worker through
 * TRestoreRun. Names from an archive pass CheckedArchiveName before they are looked up or become a
 * path. The worker writes files itself, but changes to the tree go through the host inside
 * Thread::Synchronize, and progress leaves as events.
 */
#include "tools/restore_archive.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "foundation/an_stream_kinds.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "platform/paths.h"
#include "foundation/zip_reader.h"
#include "store/descr_file.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/overflow_dirs.h"
#include "store/project.h"
#include "store/project_options.h"
#include "store/store_door.h"
#include "tools/tool_common.h"

namespace tw {

namespace {

// An archive that starts like one and cannot be opened was cut short.
bool LooksLikeZip(const std::string& Path) {
    char Head[4] = {};
    return ReadFileHead(Path, Head, 4) && Head[0] == 'P' && Head[1] == 'K' && Head[2] == 3 &&
           Head[3] == 4;
}

void MarkFromOutside(TQBClass& Object) {
    // Goes down through nested folders and marks the options of each project as not trusted, since
    // they come out of an archive and were not set here.
    if (auto* P = dynamic_cast<TDClass*>(&Object)) {
        SetProjectOptionsTrusted(*P, false);
    } else if (auto* F = dynamic_cast<TDContainer*>(&Object)) {
        for (const auto& C : F->Children) MarkFromOutside(*C);
    }
}

bool IsKnownDirectory(const std::string& Dir) {
    const auto O = CurrentOptions();
    // Both sides get a trailing slash, so "c:\data2" is not taken for a folder below "c:\data".
    // Anything below PathPrefix is known, while an entry of DDs has to match exactly.
    const std::string Key = LowerAscii(AddTrailingSlash(Dir));
    if (StartsWith(Key, LowerAscii(AddTrailingSlash(O->PathPrefix)))) return true;
    for (int I = 0; I < O->DDs.Count(); ++I)
        if (Key == LowerAscii(AddTrailingSlash(O->DDs[I]))) return true;
    return false;
}

bool HoldsProject(const TDContainer& F) {
    for (const auto& C : F.Children)
        if (dynamic_cast<const TDClass*>(C.get())) return true;
    return false;
}

void AddFolderDirectoryRows(TDContainer& F, const TRestoreSet& Set, bool Automatic,
                            std::vector<TRestoreRow>& Rows) {
    // Only a folder with a project directly inside it gets a row. One that holds just other
    // folders is still searched further down.
    if (HoldsProject(F)) {
        std::string Dir = F.GetBaseDir();
        // A folder without a directory of its own takes the first of the paths stored with the
        // archives.
        if (Dir.empty() && !Set.Paths.empty()) Dir = Set.Paths.front();
        Dir = AddTrailingSlash(Dir);
        // In automatic mode a directory that this installation does not know is replaced by the
        // default one.
        if (Automatic && !IsKnownDirectory(Dir)) Dir = AddTrailingSlash(CurrentOptions()->PathPrefix);
        const std::string Key = LowerAscii(Dir);
        // Folders that share a directory, compared without regard to case, share one row: the
        // captions are joined with "; " and the folder pointers gathered in Folders.
        auto It = std::find_if(Rows.begin(), Rows.end(),
                               [&](const TRestoreRow& R) { return LowerAscii(R.Directory) == Key; });
        if (It == Rows.end()) {
            Rows.push_back({Dir, F.Caption, {&F}});
        } else {
            It->StoredFolders += "; " + F.Caption;
            It->Folders.push_back(&F);
        }
    }
    for (const auto& C : F.Children)
        if (auto* Sub = dynamic_cast<TDContainer*>(C.get()))
            AddFolderDirectoryRows(*Sub, Set, Automatic, Rows);
}

// The entries of one archive by their checked, lower-case names.
class TArchiveIndex {
public:
    explicit TArchiveIndex(const std::string& Path) : zip_(Path) {
        if (!zip_.Ok()) return;
        for (const TZipReader::Entry& E : zip_.Entries()) {
            // Folders, links and names that CheckedArchiveName refuses never enter the index, so
            // Find cannot return them.
            if (E.folder || E.link) continue;
            const std::string Name = CheckedArchiveName(E.name);
            if (Name.empty()) continue;
            // emplace keeps the first entry when two names differ only in case.
            entries_.emplace(LowerAscii(Name), E);
        }
    }
    bool Ok() const { return zip_.Ok(); }
    // The entry's bytes (at most MaxSize); false when missing or damaged.
    bool ReadText(const std::string& LowerName, std::string& Out, std::int64_t MaxSize) const {
        Out.clear();
        const TZipReader::Entry* E = Find(LowerName);
        if (!E) return false;
        const bool Ok = zip_.ReadEntry(E->index, MaxSize, [&Out](std::string_view Part) {
            Out.append(Part);
            return true;
        });
        // A read that fails midway may have delivered some bytes already; they are dropped so that
        // the caller never works with half a text.
        if (!Ok) Out.clear();
        return Ok;
    }
    const TZipReader::Entry* Find(const std::string& LowerName) const {
        const auto It = entries_.find(LowerName);
        return It == entries_.end() ? nullptr : &It->second;
    }
    // Writes the entry to Path beneath Root with the entry's time; false when missing or when
    // anything failed (nothing is left under Path then).
    // The file takes its name when Batch is flushed.
    bool Extract(const std::string& LowerName, const std::string& Root, const std::string& Path,
                 TStoreFileBatch& Batch) const {
        const TZipReader::Entry* E = Find(LowerName);
        if (!E) return false;
        TStoreFileWriter W;
        if (!W.Open(Root, Path)) return false;
        // The entry's own size is the limit, with a negative size taken as 0. When reading fails,
        // W goes out of scope without having been handed to the batch.
        if (!zip_.ReadEntry(E->index, std::max<std::int64_t>(E->size, 0),
                            [&W](std::string_view Part) { return W.Write(Part); }))
            return false;
        return Batch.Add(W, E->mtime);
    }

private:
    TZipReader zip_;
    std::unordered_map<std::string, TZipReader::Entry> entries_;
};

// Does one run of the plan on the worker thread. It keeps references to the plan, the host, the
// stop flag and the counter, so the TRestorer that owns or holds them has to outlive it.
class TRestoreRun {
public:
    TRestoreRun(TRestorePlan& Plan, TRestoreHost& Host, const std::atomic<bool>& Stop,
                std::atomic<std::int64_t>& Counter, WindowHandle Report)
        : plan_(Plan), host_(Host), stop_(Stop), counter_(Counter), report_(Report) {}

    void Run() {
        const std::string Root = AddTrailingSlash(CurrentOptions()->PathPrefix);
        for (TRestoreObject& O : plan_.Set.Objects) {
            if (!O.Object) continue;
            TArchiveIndex Archive(O.Archive);
            if (auto* P = dynamic_cast<TDClass*>(O.Object.get())) {
                TDContainer* Target = plan_.TargetFolder;
                // A single project needs a folder to go into; without one it is passed over and
                // stays in the plan.
                if (!Target) continue;
                // Ownership leaves the plan here, but the object itself does not move, so P
                // remains valid until it is attached.
                std::unique_ptr<TQBClass> Owned = std::move(O.Object);
                ReplaceExisting(*P, *Target);
                // The files are written before the project is attached, so it shows up in the tree
                // with its map already filled. After a stop the files are skipped, but the project
                // is still attached.
                if (!stop_.load()) RestoreProject(*P, Archive, AddTrailingSlash(Target->GetBaseDir()));
                Attach(std::move(Owned), *Target);
            } else if (auto* F = dynamic_cast<TDContainer*>(O.Object.get())) {
                // As above, F stays valid through the move. The folder joins the tree only after
                // all its projects were handled.
                std::unique_ptr<TQBClass> Owned = std::move(O.Object);
                RestoreFolder(*F, Archive, Root);
                AddTopLevelFolder(std::move(Owned));
            }
        }
        TRestoreEvent End;
        End.Signal = TRestoreSignal::Finished;
        End.LastAdded = last_;
        End.Files = files_;
        End.Failed = failed_;
        End.Stopped = stop_.load();
        PostToolEvent(report_, std::move(End));
    }

private:
    void Send(TRestoreSignal S, std::int64_t Position, std::int64_t Count, std::string Text = {}) {
        TRestoreEvent E;
        E.Signal = S;
        E.Position = Position;
        E.Count = Count;
        E.Text = std::move(Text);
        PostToolEvent(report_, std::move(E));
    }

    void ReplaceExisting(TDClass& P, TDContainer& Target) {
        // Without this flag nothing is asked or removed, and the restored project stands beside
        // one of the same name.
        if (!plan_.ConfirmRestore) return;
        // The children are searched, the question asked and the old project removed in one
        // synchronized call, so the tree cannot change between the steps.
        Thread::Synchronize([&] {
            TDClass* Same = nullptr;
            for (const auto& C : Target.Children)
                if (auto* Q = dynamic_cast<TDClass*>(C.get()); Q && Q->Caption == P.Caption) {
                    Same = Q;
                    break;
                }
            if (!Same) return;
            // The user is asked once in a run, at the first name that is already there; the answer
            // then holds for all later projects.
            if (!asked_) {
                asked_ = true;
                overwrite_ = host_.AskOverwrite();
            }
            // A project that is downloading stays; the restored one is added beside it.
            if (!overwrite_ || Same->Running.load()) return;
            host_.RemoveProject(*Same);
        });
    }

    void Attach(std::unique_ptr<TQBClass> Object, TDContainer& Target) {
        Thread::Synchronize([&] {
            // The host may answer null when it takes nothing in; last_ then keeps the object added
            // before.
            if (TQBClass* Added = host_.AddObject(&Target, std::move(Object))) last_ = Added;
        });
    }

    void AddTopLevelFolder(std::unique_ptr<TQBClass> Object) {
        Thread::Synchronize([&] {
            if (TQBClass* Added = host_.AddObject(nullptr, std::move(Object))) last_ = Added;
        });
    }

    std::string RowDirectory(const TDContainer& F, const std::string& Root) const {
        // Folders are matched by address. That works because the rows point at the objects of the
        // set, and moving a unique_ptr does not move what it owns. A folder without a row, having
        // no project directly inside, gets Root.
        for (const TRestoreRow& R : plan_.Rows)
            for (const TDContainer* G : R.Folders)
                if (G == &F) return AddTrailingSlash(R.Directory);
        return Root;
    }

    void RestoreFolder(TDContainer& F, const TArchiveIndex& Archive, const std::string& Root) {
        const std::string Dir = RowDirectory(F, Root);
        // A directory equal to Root is stored as empty, so the folder gets a setting of its own
        // only where it differs from the default.
        F.Dir = LowerAscii(Dir) == LowerAscii(Root) ? std::string() : Dir;
        for (const auto& C : F.Children) {
            if (stop_.load()) return;
            if (auto* Sub = dynamic_cast<TDContainer*>(C.get()))
                RestoreFolder(*Sub, Archive, Root);
            else if (auto* P = dynamic_cast<TDClass*>(C.get()))
                RestoreProject(*P, Archive, Dir);
        }
    }

    void RestoreProject(TDClass& P, const TArchiveIndex& Archive, const std::string& DirAsSet) {
        const std::string D = AddTrailingSlash(DirAsSet);
        const std::int32_t S = P.LoadedIID, I = P.IID;
        const std::string Stored = std::to_string(S), Current = std::to_string(I);
        P.Dir.clear();  // the project follows its folder
        TStringList Lines;
        {
            std::string Text;
            // A missing or damaged map leaves Text empty: the loop over the lines then does
            // nothing, while the picture and the database are still tried.
            Archive.ReadText(Stored + ".map", Text, kMaxRestoreTextBytes * 16);
            Lines.SetText(Text);
        }
        Send(TRestoreSignal::Status, 0, -1, "Project: " + P.Caption + " loading map...");
        // A map left by a project that no longer exists is not mixed into this one.
        TMapStrings Map;
        const std::string MapFile = P.UrlMapFileName();
        // The data folder has to exist before the map file can be made in it.
        ForceDirectoriesFull(DefaultDataFolder());
        // If the map cannot be opened, the files are restored all the same and just not recorded.
        const bool MapOpen = Map.Open(MapFile);
        if (MapOpen) Map.Clear();
        Send(TRestoreSignal::Scale, -1, 100);
        Send(TRestoreSignal::Status, 0, -1, "Project: " + P.Caption);
        Send(TRestoreSignal::Position, 0, 0);

        // The files are flushed to the disk together (one flush per file costs more than the
        // whole rest of a restore): a new file takes its name at once, one that replaces a file
        // only after its content is on the disk; all of them are on the disk before the map is
        // closed and the project is put into the tree.
        TStoreFileBatch Batch(128, BatchNaming::NewNamesAtOnce);
        Count(Archive.Extract(Stored + ".png", D, D + Current + ".png", Batch));
        Count(Archive.Extract(Stored + ".sqlite", DefaultDataFolder(),
                              DefaultDataFolder() + Current + ".sqlite", Batch));

        // No folder part can equal this: FolderPartOf answers either an empty string or one that
        // ends in a backslash. The first usable line therefore always prepares its folder.
        std::string PreviousFolder = "\x01";
        int LastPercent = 0;
        const int N = Lines.Count();
        for (int L = 0; L < N && !stop_.load(); ++L) {
            const int Percent = int(std::int64_t(L) * 100 / N);
            if (Percent > LastPercent) {
                LastPercent = Percent;
                Send(TRestoreSignal::Position, Percent, 100);
            }
            if (L == 0) Send(TRestoreSignal::Position, 1, 100);
            const std::string& Line = Lines[L];
            const std::string Name = CheckedArchiveName(MapLinePath(Line));
            // Rest begins right behind the path and so still holds the separator; appended to the
            // new path further down, it gives a complete map line again.
            const std::string_view Rest = Line.size() > MapLinePath(Line).size()
                                              ? std::string_view(Line).substr(MapLinePath(Line).size())
                                              : std::string_view();
            const std::string Target = RestoreTargetOf(D, Name, S, I);
            // A refused name, or one without any folder part, has no place below D and is skipped,
            // map line included.
            if (Name.empty() || Target.empty()) continue;
            const std::string Folder = FolderPartOf(Name);
            const std::string TargetFolder = FolderPartOf(Target);
            // Map lines of one folder mostly follow each other, so remembering the last folder
            // avoids most repeats. If a folder comes up again later, its two files are simply
            // extracted once more.
            if (Folder != PreviousFolder) {
                PreviousFolder = Folder;
                CreateFoldersOf(D, Target);
                // The index holds lower-case names, so each look-up has to be lowered, while the
                // target keeps the case of the map.
                const std::string LowerFolder = LowerAscii(Folder);
                Archive.Extract(LowerFolder + "descr.qb3", D, TargetFolder + kDescrFileName, Batch);
                Archive.Extract(LowerFolder + "%&ovrl.tmp", D, TargetFolder + kOverflowMarkerFile, Batch);
            }
            // The file is counted even when the archive does not hold it, which keeps the counter
            // in step with the lines handled.
            Count(Archive.Extract(LowerAscii(Name), D, Target, Batch));
            // The original of a rewritten page comes back with it, so that an update run can
            // parse it again instead of fetching it whole.
            Archive.Extract(LowerAscii(Name) + ".primary", D, Target + ".primary", Batch);
            // The file's own folder named ".lock" keeps its files out of the map.
            const std::string OwnFolder =
                LowerAscii(NameOfFolder(TargetFolder.substr(0, TargetFolder.size() - 1)));
            // The line is added whether or not the file could be extracted.
            if (MapOpen && OwnFolder != ".lock") Map.Add(Target + std::string(Rest));
        }
        // failed_ counts only the files the batch could not put in place; an entry missing from
        // the archive is not among them.
        if (!Batch.Flush() || Batch.Failures() > 0) failed_ += std::int64_t(Batch.Failures());
        if (MapOpen) Map.CloseFile();
    }

    static std::string NameOfFolder(std::string_view Folder) {
        const std::size_t Cut = Folder.find_last_of('\\');
        return std::string(Cut == std::string_view::npos ? Folder : Folder.substr(Cut + 1));
    }

    static void CreateFoldersOf(const std::string& Root, const std::string& Target) {
        const std::string Folder = FolderPartOf(Target);
        // Only a target in a subfolder needs this, since a file directly in Root has a folder part
        // no longer than Root. The trailing backslash is taken off for the call.
        if (Folder.size() > Root.size()) CreateStoreFolders(Root, Folder.substr(0, Folder.size() - 1));
    }

    // counter_ rises with each file tried and files_ only with those written, so the two differ by
    // the entries that were missing or failed.
    void Count(bool Written) {
        counter_.fetch_add(1);
        if (Written) ++files_;
    }

    TRestorePlan& plan_;
    TRestoreHost& host_;
    const std::atomic<bool>& stop_;
    std::atomic<std::int64_t>& counter_;
    WindowHandle report_;
    TQBClass* last_ = nullptr;
    bool asked_ = false;
    bool overwrite_ = false;
    std::int64_t files_ = 0;
    std::int64_t failed_ = 0;
};

}  // namespace

TQBClass* TRestoreHost::AddObject(TDContainer* Folder, std::unique_ptr<TQBClass> Object) {
    // The folder takes over the object. Only with a null Folder does the object go to the top
    // level.
    if (Folder) return Folder->AddChild(std::move(Object));
    // Just folders may stand at the top level. A refused object is destroyed with the parameter;
    // the check also has to come first because the cast below relies on Kind.
    if (!Object || Object->Kind != nkFolder) return nullptr;
    RootFolders().emplace_back(static_cast<TDContainer*>(Object.release()));
    return RootFolders().back().get();
}

void TRestoreHost::RemoveProject(TDClass& Project) {
    // The map is closed while the project still exists. Resetting the extracted child destroys the
    // project, so the caller's reference must not be used afterwards.
    Project.CloseUrlMap();
    if (TDContainer* Holder = Project.ParentFolder) Holder->ExtractChild(&Project).reset();
}

// Answers the name with backslashes, or an empty string if it could lead out of the target folder.
// "dir0/a/b.htm" becomes "dir0\a\b.htm"; "/a", "c:\a" and "dir0/../a" give nothing. A name that
// has passed comes out unchanged when checked again, as happens in RestoreTargetOf.
std::string CheckedArchiveName(std::string_view Name) {
    if (Name.empty() || Name.find('\0') != std::string_view::npos) return {};
    std::string N(Name);
    std::replace(N.begin(), N.end(), '/', '\\');
    if (N.front() == '\\') return {};
    if (N.size() >= 2 && N[1] == ':' && std::isalpha(static_cast<unsigned char>(N[0]))) return {};
    std::size_t From = 0;
    for (;;) {
        const std::size_t Cut = N.find('\\', From);
        const std::string_view Part =
            std::string_view(N).substr(From, Cut == std::string::npos ? Cut : Cut - From);
        // The empty part also refuses doubled separators and a trailing one, so a name such as
        // "dir0/" is not accepted as a file.
        if (Part.empty() || Part == "." || Part == "..") return {};
        // A drive in any part ("dir0\c:\x") is refused as well.
        if (Part.size() >= 2 && Part[1] == ':' && std::isalpha(static_cast<unsigned char>(Part[0])))
            return {};
        if (Cut == std::string::npos) break;
        From = Cut + 1;
    }
    return N;
}

std::string FolderPartOf(std::string_view Name) {
    const std::size_t Cut = Name.find_last_of('\\');
    return Cut == std::string_view::npos ? std::string() : std::string(Name.substr(0, Cut + 1));
}

std::string RestoreTargetOf(std::string_view Dir, std::string_view Name, std::int32_t Stored,
                            std::int32_t Current) {
    const std::string Checked = CheckedArchiveName(Name);
    const std::size_t Cut = Checked.find('\\');
    // The first part of a stored name only stands for the download folder, so a name made of one
    // part has nothing left to restore.
    if (Checked.empty() || Cut == std::string::npos) return {};
    // The leading backslash lets a match begin at the very first part and keeps "12_" from
    // matching inside "112_". With Dir "c:\d", Stored 12 and Current 57, "dir0\12_a\x.htm" becomes
    // "c:\d\57_a\x.htm". Only the first match is changed, and substr(1) takes the backslash off
    // again.
    std::string Rel = "\\" + Checked.substr(Cut + 1);
    const std::string From = "\\" + std::to_string(Stored) + "_";
    if (const std::size_t At = Rel.find(From); At != std::string::npos)
        Rel.replace(At, From.size(), "\\" + std::to_string(Current) + "_");
    return AddTrailingSlash(Dir) + Rel.substr(1);
}

TRestoreSet ReadBackupArchives(const std::vector<std::string>& Archives) {
    // The types have to be installed before the stream below can create objects by them.
    InstallEngineStreamTypes();
    TRestoreSet Set;
    TIIDReadScope Ids;
    TStringList Paths;
    // Sorted and without duplicates, the list gives each path once over all archives. The first
    // path, which AddFolderDirectoryRows falls back on, is thus the first in sort order.
    Paths.SetSorted(true);
    Paths.SetDuplicates(TDuplicates::dupIgnore);
    for (const std::string& A : Archives) {
        TZipReader Z(A);
        std::string Text;
        if (!Z.Ok() || !Z.ExtractToMemory("quelby.dat", Text, kMaxRestoreTextBytes)) {
            // Only a file that begins like an archive counts as broken; anything else is merely
            // listed as unreadable. Either way the other archives are still read.
            if (LooksLikeZip(A)) Set.Broken = true;
            Set.Unreadable.push_back(A);
            continue;
        }
        TStringList Lines;
        Lines.SetText(Text);
        TStringsStream S(Lines, smRead);
        S.Types = EngineStreamObjectTypes();
        std::size_t Before = Set.Objects.size();
        while (!S.AtEnd) {
            std::unique_ptr<TClass> Obj = S.ReadNextObject();
            auto* Node = dynamic_cast<TQBClass*>(Obj.get());
            // Objects of other kinds are destroyed with Obj at the end of the pass, and reading
            // goes on behind them.
            if (!Node || !(dynamic_cast<TDClass*>(Node) || dynamic_cast<TDContainer*>(Node)))
                continue;
            // Node owns the object from here until the unique_ptr in the set takes it over. Its
            // options are marked before it gets there.
            Obj.release();
            MarkFromOutside(*Node);
            Set.Objects.push_back({std::unique_ptr<TQBClass>(Node), A});
        }
        // An archive that opens but yields no project or folder is listed as unreadable too, yet
        // its paths are still collected.
        if (Set.Objects.size() == Before) Set.Unreadable.push_back(A);
        std::string PathText;
        if (Z.ExtractToMemory("paths", PathText, kMaxRestoreTextBytes)) {
            TStringList L;
            L.SetText(PathText);
            for (int I = 0; I < L.Count(); ++I)
                if (!TrimBlanks(L[I]).empty()) Paths.Add(L[I]);
        }
    }
    for (int I = 0; I < Paths.Count(); ++I) Set.Paths.push_back(Paths[I]);
    return Set;
}

const char* RestoreReadError(const TRestoreSet& Set) {
    // A broken archive is reported only if no archive gave any object; otherwise the restore can
    // go on with what was read.
    return Set.Objects.empty() && Set.Broken ? kBrokenArchiveText : "";
}

bool RestoreNeedsDirectories(const TRestoreSet& Set) {
    // The last object alone decides: a folder brings directories of its own, while a single
    // project goes into the chosen folder.
    return !Set.Objects.empty() &&
           dynamic_cast<const TDContainer*>(Set.Objects.back().Object.get()) != nullptr;
}

// The rows hold bare pointers to folders owned by Set, so those objects have to live as long as
// the rows are used.
std::vector<TRestoreRow> RestoreDirectoryRows(const TRestoreSet& Set, bool Automatic) {
    std::vector<TRestoreRow> Rows;
    for (const TRestoreObject& O : Set.Objects)
        if (auto* F = dynamic_cast<TDContainer*>(O.Object.get()))
            AddFolderDirectoryRows(*F, Set, Automatic, Rows);
    return Rows;
}

TDContainer* DefaultRestoreFolder(TQBClass* Selected) {
    // A selected folder is taken itself, a selected project gives the folder that holds it, and
    // anything else the first top-level folder. The answer is null when there are none.
    if (auto* F = dynamic_cast<TDContainer*>(Selected)) return F;
    if (auto* P = dynamic_cast<TDClass*>(Selected); P && P->ParentFolder) return P->ParentFolder;
    return RootFolders().empty() ? nullptr : RootFolders().front().get();
}

TRestorer::TRestorer(TRestorePlan Plan, TRestoreHost& Host, WindowHandle Report)
    : plan_(std::move(Plan)),
      host_(Host),
      report_(Report),
      counter_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

TRestorer::~TRestorer() {
    Stop();
    // The worker uses this object's members, so they must not be destroyed while it runs. A thread
    // that frees itself is not waited for, as it would be waiting for its own end.
    if (!FreeOnTerminate()) WaitFor();
}

void TRestorer::Stop() {
    // stop_ is the flag that TRestoreRun looks at between files and projects; Terminate tells the
    // thread class itself.
    stop_.store(true);
    Terminate();
}

void TRestorer::Execute() {
    TRestoreRun Run(plan_, host_, stop_, *counter_, report_);
    Run.Run();
}

}  // namespace tw
