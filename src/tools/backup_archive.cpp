/*
 * Builds a backup in two stages. BackupJobOf runs first and copies what is needed from the live
 * projects and folders into a plain TBackupJob, so the second stage touches no store object.
 * RunBackup then hands the job to a TBackupWriter, which walks the nodes, reads each project's URL
 * map and adds the listed files to the ZIP. The table of base directories and the set of stored
 * files are shared by all projects of a run, which is why "paths" is written only after the walk.
 * TBackuper runs this second stage on its thread and turns the events into posted messages.
 */
#include "tools/backup_archive.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "foundation/file_util.h"
#include "foundation/hash_strings.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "foundation/file_mode.h"
#include "platform/paths.h"
#include "foundation/zip_writer.h"
#include "store/descr_file.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/overflow_dirs.h"
#include "store/project.h"
#include "tools/tool_common.h"

namespace tw {

namespace {

TBackupProject BackupProjectOf(TDClass& P) {
    // Lines still in memory reach the map file before the worker reads it.
    P.SaveUrlMap();
    TBackupProject B;
    B.IID = P.IID;
    B.Caption = P.Caption;
    B.MapFile = P.UrlMapFileName();
    B.Screenshot = AddTrailingSlash(P.GetDownloadDir()) + std::to_string(P.IID) + ".png";
    B.Database = DefaultDataFolder() + std::to_string(P.IID) + ".sqlite";
    return B;
}

// A project inside a folder gets the folder's base directory, not one of its own, while a nested
// folder asks for its own through the recursion. Children that are neither are left out.
TBackupNode FolderNodeOf(TDContainer& F) {
    TBackupNode N;
    N.IsFolder = true;
    N.BaseDir = AddTrailingSlash(F.GetBaseDir());
    for (const auto& C : F.Children) {
        if (auto* P = dynamic_cast<TDClass*>(C.get())) {
            TBackupNode Child;
            Child.Project = BackupProjectOf(*P);
            Child.BaseDir = N.BaseDir;
            N.Children.push_back(std::move(Child));
        } else if (auto* Sub = dynamic_cast<TDContainer*>(C.get())) {
            N.Children.push_back(FolderNodeOf(*Sub));
        }
    }
    return N;
}

// An archive entry name: the parts joined by "/".
std::string EntryName(std::string Name) {
    std::replace(Name.begin(), Name.end(), '\\', '/');
    return Name;
}

// True when a path below a base directory climbs nowhere: no empty, "." or ".." part.
bool PlainRelativePath(std::string_view R) {
    // An empty path is refused here, which also covers a map line naming just the base directory.
    if (R.empty()) return false;
    std::size_t From = 0;
    for (;;) {
        const std::size_t Cut = R.find_first_of("\\/", From);
        // With "a\..\b" the parts are "a" and "..", and the second ends the test with false. A
        // trailing separator leaves an empty last part and is refused too.
        const std::string_view Part = R.substr(From, Cut == std::string_view::npos ? Cut : Cut - From);
        if (Part.empty() || Part == "." || Part == "..") return false;
        if (Cut == std::string_view::npos) return true;
        From = Cut + 1;
    }
}

// A regular file reached below Root without a symbolic link on the way.
bool FileBeneath(const std::string& Root, const std::string& Path) {
    const FileHandle H = OpenFileBeneath(Root, Path, BeneathAccess::Read);
    if (H == InvalidHandle) return false;
    CloseFile(H);
    return true;
}

// Keeps references to the job, the stop flag and the report function, so all three must outlive
// it.
class TBackupWriter {
public:
    TBackupWriter(const TBackupJob& Job, const std::atomic<bool>& Stop,
                  const std::function<void(TBackupEvent)>& Report)
        : job_(Job), stop_(Stop), report_(Report), zip_(Job.Archive) {
        // The download root takes number 0 in its configured spelling, but is indexed in lower
        // case, so a project based there finds it whatever the case.
        paths_.push_back(AddTrailingSlash(Job.DownloadRoot));
        pathIndex_.emplace(LowerAscii(paths_.front()), 0);
    }

    TBackupResult Run() {
        TBackupResult R;
        if (!zip_.Ok()) {
            R.Error = job_.Archive + ": the archive could not be created";
            Finish(R);
            return R;
        }
        for (const TBackupNode& N : job_.Nodes) {
            // A stop only ends the walk; the closing entries below are still written, so the
            // archive stays complete for what it holds.
            if (stop_.load()) break;
            if (N.IsFolder)
                BackupFolder(N);
            else
                BackupProject(N.Project, N.BaseDir);
        }
        std::string Paths;
        for (const std::string& P : paths_) Paths += P + "\r\n";
        bool Ok = zip_.AddBuffer("paths", Paths) && zip_.AddBuffer("quelby.dat", job_.ObjectText);
        // Close stands on the left so that it runs even when an entry has failed; the other order
        // would skip it.
        Ok = zip_.Close() && Ok;
        // Done after Close, since the archive bears its final name only from then on. If the mode
        // cannot be set, the backup counts as failed.
        if (Ok && !MakeFilePrivate(job_.Archive)) Ok = false;
        R.Ok = Ok;
        R.Files = files_;
        R.Stopped = stop_.load();
        if (!Ok) R.Error = job_.Archive + ": the archive could not be written";
        Finish(R);
        return R;
    }

private:
    void Send(TBackupSignal S, std::int64_t Position = 0, std::int64_t Count = 0,
              std::string Text = {}) {
        if (!report_) return;
        TBackupEvent E;
        E.Signal = S;
        E.Position = Position;
        E.Count = Count;
        E.Text = std::move(Text);
        report_(std::move(E));
    }

    // Called once on either way out of Run, so a listener gets its closing event even when the
    // archive could not be created.
    void Finish(const TBackupResult& R) {
        if (!report_) return;
        TBackupEvent E;
        E.Signal = TBackupSignal::Finished;
        E.Ok = R.Ok;
        E.Stopped = R.Stopped;
        E.Text = R.Error;
        report_(std::move(E));
    }

    // The number of a base directory in "paths" (added when new).
    std::size_t PathNumber(const std::string& BaseDir) {
        // Slash and case are evened out first, so "C:\Data" and "c:\data\" share one number. The
        // first directory that differs from the root gets 1.
        const std::string Key = LowerAscii(AddTrailingSlash(BaseDir));
        auto It = pathIndex_.find(Key);
        if (It != pathIndex_.end()) return It->second;
        paths_.push_back(Key);
        pathIndex_.emplace(Key, paths_.size() - 1);
        return paths_.size() - 1;
    }

    void BackupFolder(const TBackupNode& F) {
        for (const TBackupNode& C : F.Children) {
            if (stop_.load()) return;
            if (C.IsFolder)
                BackupFolder(C);
            else
                BackupProject(C.Project, F.BaseDir);
        }
    }

    // Adds a file once for the whole archive; false when it is there already or missing.
    bool AddOnce(const std::string& Entry, const std::string& Path, bool Check = true) {
        // The key is the path on disk, not the entry name: a file reached through two projects is
        // stored once, under the name the first one gave it.
        const std::string Key = LowerAscii(Path);
        if (stored_.Contains(Key)) return false;
        if (Check && !FileExistsNotDir(Path)) return false;
        if (!zip_.AddFile(EntryName(Entry), Path, GetFileWriteUnixSeconds(Path))) return false;
        // Marked only after a successful add, so a file that failed can be tried again when
        // another map line names it.
        stored_.Add(Key);
        return true;
    }

    void BackupProject(const TBackupProject& P, const std::string& BaseDirAsSet) {
        const std::string Base = AddTrailingSlash(BaseDirAsSet);
        // Lowering changes ASCII letters only and keeps the length, so Base.size() fits the
        // unlowered path as well.
        const std::string LowerBase = LowerAscii(Base);
        const std::size_t N = PathNumber(Base);
        const std::string Dir = "dir" + std::to_string(N) + "\\";
        const std::string Id = std::to_string(P.IID);

        TUrlMapReader Map;
        const bool MapOk = Map.Open(P.MapFile);
        // Depends on the file being there, not on MapOk, so a map that cannot be opened as a map
        // is still copied as it stands.
        if (Map.Exists() && FileExistsNotDir(P.MapFile)) zip_.AddFile(Id + ".mpx", P.MapFile);
        Send(TBackupSignal::Scale, 0, 100);
        Send(TBackupSignal::Status, 0, 0, "Project: " + P.Caption);
        // A map that did not open counts as empty; the loop is then not entered, and the division
        // by Count never meets zero.
        const std::int32_t Count = MapOk ? Map.Count() : 0;
        Send(TBackupSignal::Position, 0, 100);
        if (FileExistsNotDir(P.Screenshot)) zip_.AddFile(Id + ".png", P.Screenshot, GetFileWriteUnixSeconds(P.Screenshot));
        if (FileExistsNotDir(P.Database)) zip_.AddFile(Id + ".sqlite", P.Database, GetFileWriteUnixSeconds(P.Database));

        std::vector<std::string> MapText;
        std::unordered_map<std::string, bool> FoldersMet;
        int LastPercent = 0;
        bool Started = false;
        std::string Line;
        for (std::int32_t I = 0; I < Count && !stop_.load(); ++I) {
            const int Percent = int(std::int64_t(I) * 100 / Count);
            if (Percent > LastPercent) {
                LastPercent = Percent;
                Send(TBackupSignal::Position, Percent, 100);
            }
            if (!Map.Get(I, Line)) break;
            const std::string Path(MapLinePath(Line));
            if (!StartsWith(LowerAscii(Path), LowerBase)) continue;
            if (!Started) {
                Started = true;
                Send(TBackupSignal::Position, 1, 100);
            }
            const std::string Rel = Path.substr(Base.size());
            // The prefix test alone would accept a path that climbs out again through ".." or
            // passes a symbolic link, so both are ruled out before the line or the file is taken.
            if (!PlainRelativePath(Rel) || !FileBeneath(Base, Path)) continue;
            // Comes before AddOnce on purpose: a file already stored for another project still
            // needs its line in this project's map text.
            MapText.push_back(BackupMapTextLine(Line, Base.size(), N));
            // The existence check is switched off because FileBeneath has just opened this file.
            if (!AddOnce(Dir + Rel, Path, false)) continue;
            ++files_;
            AddOnce(Dir + Rel + ".primary", Path + ".primary");
            // "img\a.gif" gives the folder "img\", and "a.gif" gives the empty folder, which
            // stands for the base directory itself.
            const std::size_t Cut = Rel.find_last_of('\\');
            const std::string Folder = Cut == std::string::npos ? std::string() : Rel.substr(0, Cut + 1);
            const std::string FolderKey = LowerAscii(Folder);
            // emplace reports false for a folder met before, so the two companion files are looked
            // for once per folder and project.
            if (!FoldersMet.emplace(FolderKey, true).second) continue;
            // The entry name uses the lower-case folder, while the path on disk keeps the map's
            // spelling.
            AddOnce(Dir + FolderKey + kDescrFileName, Base + Folder + kDescrFileName);
            AddOnce(Dir + FolderKey + kOverflowMarkerFile, Base + Folder + kOverflowMarkerFile);
        }
        if (MapOk && Map.Damaged())
            Send(TBackupSignal::Warning, 0, 0,
                 "Project " + P.Caption + ": its URL map could not be read to the end");
        // Sorted without regard to ASCII case, each line once.
        std::vector<std::pair<std::string, std::string>> Keyed;
        Keyed.reserve(MapText.size());
        // std::move is only a cast here; the lower-case key is made before the pair takes over the
        // text of L.
        for (std::string& L : MapText) Keyed.emplace_back(LowerAscii(L), std::move(L));
        std::sort(Keyed.begin(), Keyed.end(),
                  [](const auto& A, const auto& B) { return A.first < B.first; });
        // unique drops equal neighbours only, so it relies on the sort above using the same key.
        Keyed.erase(std::unique(Keyed.begin(), Keyed.end(),
                                [](const auto& A, const auto& B) { return A.first == B.first; }),
                    Keyed.end());
        std::string Text;
        for (const auto& K : Keyed) Text += K.second + "\r\n";
        // Added even when Text is empty, so a project without any stored file still has its map
        // entry.
        zip_.AddBuffer(Id + ".map", Text);
    }

    const TBackupJob& job_;
    const std::atomic<bool>& stop_;
    const std::function<void(TBackupEvent)>& report_;
    TZipWriter zip_;
    std::vector<std::string> paths_;
    // Lower-case directory to its position in paths_; PathNumber extends both together, as the
    // position is the N in "dirN".
    std::unordered_map<std::string, std::size_t> pathIndex_;
    THashStrings stored_;
    // Counts mapped files only; companions, maps and screenshots are not included.
    std::int64_t files_ = 0;
};

}  // namespace

// For "c:\web\img\a.gif" with a base length of 7 and N = 2, the result starts "dir2\img\a.gif",
// then comes the unchanged rest of the line.
std::string BackupMapTextLine(std::string_view MapLine, std::size_t BaseDirLength, std::size_t N) {
    const std::string_view Path = MapLinePath(MapLine);
    std::string Out = "dir" + std::to_string(N) + "\\";
    // The limit matters because substr throws when its start lies past the end; a path shorter
    // than the base gives an empty remainder instead.
    Out += Path.substr(std::min(BaseDirLength, Path.size()));
    Out += MapLine.substr(Path.size());
    return Out;
}

TBackupJob BackupJobOf(const std::vector<TQBClass*>& Selection, TDClass* Preset,
                       const std::string& Archive) {
    TBackupJob J;
    J.Archive = Archive;
    J.DownloadRoot = AddTrailingSlash(CurrentOptions()->PathPrefix);
    TStringList Text;
    if (Preset) {
        TBackupNode N;
        N.Project = BackupProjectOf(*Preset);
        // A preset is based on its download folder, whereas selected projects below use their base
        // directory.
        N.BaseDir = AddTrailingSlash(Preset->GetDownloadDir());
        J.Nodes.push_back(std::move(N));
        SaveObjectToStrings(*Preset, Text);
    } else {
        for (TQBClass* Node : Selection) {
            if (auto* P = dynamic_cast<TDClass*>(Node)) {
                TBackupNode N;
                N.Project = BackupProjectOf(*P);
                N.BaseDir = AddTrailingSlash(P->GetBaseDir());
                J.Nodes.push_back(std::move(N));
            } else if (auto* F = dynamic_cast<TDContainer*>(Node)) {
                J.Nodes.push_back(FolderNodeOf(*F));
            } else {
                // Skips the save below too, so the object text holds only objects that also have a
                // node in the job.
                continue;
            }
            SaveObjectToStrings(*Node, Text);
        }
    }
    J.ObjectText = Text.Text();
    return J;
}

TBackupResult RunBackup(const TBackupJob& Job, const std::atomic<bool>& Stop,
                        const std::function<void(TBackupEvent)>& Report) {
    TBackupWriter W(Job, Stop, Report);
    return W.Run();
}

TBackuper::TBackuper(TBackupJob Job, WindowHandle Report) : job_(std::move(Job)), report_(Report) {}

TBackuper::~TBackuper() {
    Stop();
    // A thread that frees itself runs this destructor on its own and would wait for itself.
    // Otherwise the wait is needed, because Execute still uses job_ and stop_.
    if (!FreeOnTerminate()) WaitFor();
}

void TBackuper::Stop() {
    // This is the flag the writer polls between nodes and map lines; a file being added is
    // finished first.
    stop_.store(true);
    Terminate();
}

void TBackuper::Execute() {
    RunBackup(job_, stop_, [this](TBackupEvent E) { PostToolEvent(report_, std::move(E)); });
}

}  // namespace tw
