/*
 * Finds the files below the download folders that no project's URL map names, and deletes those
 * handed back to it. CleanUpJobOf collects folders and maps into a job; the scan loads every map
 * into one set of lower-case paths, then walks each root and lists what the set lacks. The walk
 * itself already deletes emptied folders and ".primary" files whose main file is gone. The list
 * comes back sorted by key, which UnusedWithPrefix relies on, and each entry's Root is an index
 * into the same result's Roots, which DeleteUnusedFiles needs.
 */
#include "tools/cleanup_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <unordered_set>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/store_door.h"
#include "tools/tool_common.h"

namespace tw {

namespace {

// True when A is B or a folder above it (both "\"-terminated, lower case).
bool AtOrAbove(const std::string& A, const std::string& B) { return StartsWith(B, A); }

void CollectProjects(TDContainer& F, TCleanUpJob& Job) {
    // A container adds a root only when it has a folder of its own, has children, and the folder
    // exists. Duplicates do no harm, since the scan drops them.
    if (!F.Dir.empty() && !F.Children.empty() && DirectoryExistsW(F.GetBaseDir()))
        Job.Roots.push_back(AddTrailingSlash(F.GetBaseDir()));
    for (const auto& C : F.Children) {
        if (auto* P = dynamic_cast<TDClass*>(C.get())) {
            // The scan reads the maps from disk, so the one in memory must be written first;
            // otherwise files recorded since the last save would be listed as unused.
            P->SaveUrlMap();
            Job.Maps.push_back({P->IID, P->Caption, P->UrlMapFileName()});
            if (P->Running.load()) Job.Running.push_back(P->Caption);
        } else if (auto* Sub = dynamic_cast<TDContainer*>(C.get())) {
            CollectProjects(*Sub, Job);
        }
    }
}

// A folder opened below another without following a link; closed on scope exit.
class TDirFd {
public:
    // Takes over the descriptor: whoever passes it in must not close it.
    explicit TDirFd(int F) : f_(F) {}
    ~TDirFd() {
        if (f_ >= 0) ::close(f_);
    }
    // Two copies would close the same descriptor number twice, the second time perhaps one that
    // has been reused.
    TDirFd(const TDirFd&) = delete;
    TDirFd& operator=(const TDirFd&) = delete;
    int Get() const { return f_; }

private:
    int f_;
};

// Walks one root after another and appends to a shared result. It holds references only, so the
// set, the root keys, the result, the stop flag and the callback must outlive it. ScanRoot sets
// the fields that belong to the current root, so a scanner handles a single root at a time.
class TScanner {
public:
    TScanner(const std::atomic<bool>& Stop, const std::function<void(TCleanUpEvent)>& Report,
             THashStrings& Mapped, std::unordered_set<std::string>& RootKeys,
             TCleanUpResult& Result)
        : stop_(Stop), report_(Report), mapped_(Mapped), rootKeys_(RootKeys), result_(Result) {}

    // Index must be the position of Root in the result's Roots, because it is copied into every
    // file noted below it. A root that cannot be opened adds nothing.
    void ScanRoot(const std::string& Root, std::uint32_t Index) {
        root_ = Root;
        rootIndex_ = Index;
        escaped_ = EscapedUnusedRoot(Root);
        const int Fd = ::open(ToSystemPath(Root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Fd < 0) return;
        TDirFd Dir(Fd);
        Scan(Dir.Get(), Root, LowerAscii(Root), true, 0);
    }

private:
    // Scans the open folder Path ("\"-terminated; Lower its lower-case form); answers whether
    // it was left empty (never for the top level).
    bool Scan(int Fd, const std::string& Path, const std::string& Lower, bool Top, int Depth) {
        if (stop_.load()) return false;
        // closedir closes the descriptor given to fdopendir. The duplicate keeps Fd open for
        // fstatat and openat here, and for the TDirFd that owns it.
        const int Copy = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
        if (Copy < 0) return false;
        DIR* D = ::fdopendir(Copy);
        if (!D) {
            ::close(Copy);
            return false;
        }
        // Starts true and is cleared by anything that has to stay; only a folder that ends up true
        // may be removed by the caller.
        bool Empty = true;
        std::vector<std::string> Orphans, StoreFiles;
        while (struct dirent* E = ::readdir(D)) {
            if (stop_.load()) break;
            const std::string Name = E->d_name;
            if (Name == "." || Name == "..") continue;
            // The store's own files do not count as content. They are set aside and deleted only
            // if nothing else keeps the folder.
            if (IsStoreFolderFile(Name)) {
                StoreFiles.push_back(Name);
                continue;
            }
            unsigned char Type = E->d_type;
            // Some file systems do not fill in d_type, so the type is asked for, without following
            // a link. An entry that cannot be examined keeps its folder.
            if (Type == DT_UNKNOWN) {
                struct stat St {};
                if (::fstatat(Fd, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) {
                    Empty = false;
                    continue;
                }
                Type = S_ISDIR(St.st_mode) ? DT_DIR : S_ISLNK(St.st_mode) ? DT_LNK : DT_REG;
            }
            // A link is the user's own doing: neither followed nor listed.
            if (Type == DT_LNK) {
                Empty = false;
                continue;
            }
            const std::string LowerName = LowerAscii(Name);
            if (Type == DT_DIR) {
                const std::string Sub = Path + Name + "\\";
                const std::string SubLower = Lower + LowerName + "\\";
                // A root nested in this one gets a scan of its own, so it is skipped here. The
                // depth limit bounds the recursion and the descriptors held open. In both cases
                // the parent folder has to stay.
                if (rootKeys_.count(SubLower) || Depth + 1 > kMaxCleanUpDepth) {
                    Empty = false;
                    continue;
                }
                if (Top) Status("Cleaning " + Sub);
                // Opened relative to Fd, and O_NOFOLLOW makes the call fail if the entry has
                // turned into a link since it was read.
                const int SubFd = ::openat(Fd, Name.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (SubFd < 0) {
                    Empty = false;
                    continue;
                }
                bool SubEmpty = false;
                {
                    // The inner block closes the subfolder before RemoveStoreFolder is called on
                    // it.
                    TDirFd SubDir(SubFd);
                    SubEmpty = Scan(SubDir.Get(), Sub, SubLower, false, Depth + 1);
                }
                // Emptiness travels upwards: once the last subfolder is removed, this folder can
                // count as empty too. A removal that fails keeps this folder as well.
                if (!SubEmpty || !RemoveStoreFolder(root_, Path + Name)) Empty = false;
                continue;
            }
            // Files lying directly in a root are not listed; they only mark the root as not empty.
            if (Top) {
                Empty = false;
                continue;
            }
            if (EndsWith(LowerName, ".primary")) {
                // The suffix has 8 characters: "page.htm.primary" belongs to "page.htm". If that
                // file exists it is noted, and noted again at its own entry; the scan removes such
                // duplicates after sorting. If not, the companion is an orphan and does not keep
                // the folder.
                const std::string Base = Name.substr(0, Name.size() - 8);
                struct stat St {};
                if (::fstatat(Fd, Base.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0) {
                    Note(Path + Base, Lower + LowerAscii(Base));
                    Empty = false;
                } else {
                    Orphans.push_back(Name);
                }
                continue;
            }
            Note(Path + Name, Lower + LowerName);
            Empty = false;
        }
        ::closedir(D);
        // Deletion waits until the folder has been read to its end, because whether readdir still
        // shows entries changed during the reading is unspecified.
        for (const std::string& O : Orphans) DeleteStoreFile(root_, Path + O);
        // After a stop the listing may be incomplete, so Empty proves nothing and neither the
        // store's files nor the folder may go.
        if (stop_.load()) return false;
        if (Empty)
            for (const std::string& F : StoreFiles) DeleteStoreFile(root_, Path + F);
        // A root is never reported as empty, so the walk does not remove it.
        return Empty && !Top;
    }

    void Note(const std::string& Path, const std::string& Lower) {
        // Lower has the form ReadMaps stores, lower case with backslashes; any other spelling
        // would miss the set and list a file still in use.
        if (mapped_.Contains(Lower)) return;
        TUnusedFile F;
        F.Key = kUnusedTop;
        F.Key += '\x13';
        F.Key += escaped_;
        // Drops the root from the front, since escaped_ already stands for it. With the root
        // "C:\Web\" (7 characters), "c:\web\site\a.htm" adds "site\a.htm" after "c_3A_5Cweb\".
        // UnusedKey builds the same form.
        F.Key.append(Lower, root_.size());
        F.Path = Path;
        F.Root = rootIndex_;
        result_.Unused.push_back(std::move(F));
    }

    void Status(std::string Text) {
        if (!report_) return;
        TCleanUpEvent E;
        E.Signal = TCleanUpSignal::Status;
        E.Position = 0;
        E.Count = -1;
        E.Text = std::move(Text);
        report_(std::move(E));
    }

    const std::atomic<bool>& stop_;
    const std::function<void(TCleanUpEvent)>& report_;
    THashStrings& mapped_;
    std::unordered_set<std::string>& rootKeys_;
    TCleanUpResult& result_;
    std::string root_, escaped_;
    std::uint32_t rootIndex_ = 0;
};

void Send(const std::function<void(TCleanUpEvent)>& Report, TCleanUpSignal S, std::int64_t Position,
          std::int64_t Count, std::string Text = {}) {
    if (!Report) return;
    TCleanUpEvent E;
    E.Signal = S;
    E.Position = Position;
    E.Count = Count;
    E.Text = std::move(Text);
    Report(std::move(E));
}

// All or nothing: a map left out would make all its files look unused. False with Error set means
// an unreadable map, false without it a stop.
bool ReadMaps(const TCleanUpJob& Job, const std::atomic<bool>& Stop,
              const std::function<void(TCleanUpEvent)>& Report, THashStrings& Mapped,
              std::string& Error) {
    std::string Line;
    for (const TCleanUpMap& M : Job.Maps) {
        if (Stop.load()) return false;
        Send(Report, TCleanUpSignal::Scale, -1, 10);
        Send(Report, TCleanUpSignal::Status, 0, -1, "Project: " + M.Caption);
        TUrlMapReader Map;
        bool Ok = Map.Open(M.MapFile);
        const std::int32_t N = Ok ? Map.Count() : 0;
        Send(Report, TCleanUpSignal::Scale, -1, N);
        int Last = -1;
        for (std::int32_t I = 0; Ok && I < N; ++I) {
            if (Stop.load()) return false;
            const int Percent = int(std::int64_t(I) * 100 / N);
            if (Percent > Last) {
                Last = Percent;
                Send(Report, TCleanUpSignal::Position, I, N);
            }
            if (!Map.Get(I, Line)) {
                Ok = false;
                break;
            }
            std::string Key = LowerAscii(MapLinePath(Line));
            std::replace(Key.begin(), Key.end(), '/', '\\');
            Mapped.Add(Key);
        }
        // Damaged is asked again after the last line, as reading may have gone through while the
        // map reports damage.
        if (!Ok || Map.Damaged()) {
            Error = "The URL map of the project \"" + M.Caption + "\" (" + M.MapFile +
                    ") could not be read: nothing was listed or deleted.";
            return false;
        }
    }
    return true;
}

// Lists the map files in the data folder whose number belongs to no project of the job: "17.map"
// is listed when no project has IID 17.
std::vector<std::string> FindUnusedMaps(const TCleanUpJob& Job) {
    std::unordered_set<std::int32_t> Ids;
    for (const TCleanUpMap& M : Job.Maps) Ids.insert(M.IID);
    std::vector<std::string> Out;
    TStringList Entries;
    ListFolderEntries(Job.DataFolder, Entries, false);
    for (int I = 0; I < Entries.Count(); ++I) {
        // ObjectInt is 1 for a folder.
        if (Entries.ObjectInt(I) == 1) continue;
        const std::string& Name = Entries[I];
        if (!EndsWithLower(Name, ".map") && !EndsWithLower(Name, ".mpx")) continue;
        // Both extensions have four characters with the dot.
        const std::string_view Number = std::string_view(Name).substr(0, Name.size() - 4);
        std::int64_t Id = 0;
        const auto R = std::from_chars(Number.data(), Number.data() + Number.size(), Id);
        // The whole name must be a number: "17a.map" stops from_chars early and is left alone. The
        // range check comes before the cast to 32 bits, which could otherwise turn a large number
        // into some project's id.
        if (R.ec != std::errc() || R.ptr != Number.data() + Number.size() || Id <= 0 ||
            Id > 2147483647 || Ids.count(std::int32_t(Id)))
            continue;
        Out.push_back(AddTrailingSlash(Job.DataFolder) + Name);
    }
    std::sort(Out.begin(), Out.end());
    return Out;
}

}  // namespace

// Copies everything the scan needs into the job, so the scan itself works without the project tree
// or the options. It also saves the URL map of each project on the way, through CollectProjects.
TCleanUpJob CleanUpJobOf() {
    TCleanUpJob Job;
    const auto O = CurrentOptions();
    for (int I = 0; I < O->DDs.Count(); ++I) Job.Roots.push_back(AddTrailingSlash(O->DDs[I]));
    Job.Roots.push_back(AddTrailingSlash(O->PathPrefix));
    for (const auto& F : RootFolders()) CollectProjects(*F, Job);
    Job.DataFolder = DefaultDataFolder();
    // A root equal to one of these folders or above it is refused; a root below one of them is
    // still allowed.
    Job.Protected = {AddTrailingSlash(DefaultDataFolder()), AddTrailingSlash(ProgramFolder()),
                     AddTrailingSlash(ToInternalSpelling(HomeFolderPath()))};
    return Job;
}

namespace {

// The scan without its Done event: the callers hand the result on, moved where they can.
TCleanUpResult ScanForUnusedFiles(const TCleanUpJob& Job, const std::atomic<bool>& Stop,
                                  const std::function<void(TCleanUpEvent)>& Report) {
    TCleanUpResult R;
    // The roots as the known download directories keep them: sorted, each once (case folded).
    std::vector<std::string> Roots;
    {
        std::set<std::string> Seen;
        std::vector<std::pair<std::string, std::string>> Keyed;
        for (const std::string& Root : Job.Roots) {
            std::string T(TrimBlanks(Root));
            if (T.empty()) continue;
            T = AddTrailingSlash(T);
            // The first spelling wins: "C:\Web" followed by "c:\web\" leaves just "C:\Web\".
            if (Seen.insert(LowerAscii(T)).second) Keyed.emplace_back(LowerAscii(T), T);
        }
        std::sort(Keyed.begin(), Keyed.end());
        for (auto& K : Keyed) Roots.push_back(std::move(K.second));
    }
    // One running project refuses the whole scan, since its download can add files that the saved
    // map does not name.
    if (!Job.Running.empty()) {
        R.Error = "The project \"" + Job.Running.front() +
                  "\" is downloading: clean up once the downloads have ended.";
        // The full list of roots is handed back even here, so that applying this result does not
        // lose any of them.
        R.KnownDirs = Roots;
        return R;
    }
    THashStrings Mapped;
    if (!ReadMaps(Job, Stop, Report, Mapped, R.Error)) {
        R.Stopped = Stop.load();
        R.KnownDirs = Roots;
        return R;
    }
    std::unordered_set<std::string> RootKeys;
    for (const std::string& Root : Roots) RootKeys.insert(LowerAscii(Root));
    std::vector<std::string> Protected;
    for (const std::string& P : Job.Protected) Protected.push_back(LowerAscii(AddTrailingSlash(P)));

    TScanner Scanner(Stop, Report, Mapped, RootKeys, R);
    std::vector<std::string> Known;
    // Runs from the last root to the first. A nested root sorts after the one around it, so it is
    // scanned first. R.Roots is filled in this reverse order, while Known is turned round
    // afterwards.
    for (std::size_t I = Roots.size(); I-- > 0;) {
        if (Stop.load()) break;
        const std::string& Root = Roots[I];
        if (!DirectoryExistsW(Root)) continue;  // no longer known
        Known.push_back(Root);
        const std::string Key = LowerAscii(Root);
        // A bare "\" or a single character is no usable root.
        bool Refuse = Key == "\\" || Key.size() < 2;
        for (const std::string& P : Protected) Refuse = Refuse || AtOrAbove(Key, P);
        if (Refuse) {
            R.Refused.push_back(Root);
            continue;
        }
        R.Roots.push_back(Root);
        Scanner.ScanRoot(Root, std::uint32_t(R.Roots.size() - 1));
    }
    std::reverse(Known.begin(), Known.end());
    R.KnownDirs = Known;
    Send(Report, TCleanUpSignal::Status, 0, -1, "Looking for unused Map files...");
    if (!Stop.load()) R.UnusedMaps = FindUnusedMaps(Job);
    // UnusedWithPrefix searches this order by halving, and unique only drops equal keys that are
    // neighbours, so sorting must come first.
    std::sort(R.Unused.begin(), R.Unused.end(),
              [](const TUnusedFile& A, const TUnusedFile& B) { return A.Key < B.Key; });
    R.Unused.erase(std::unique(R.Unused.begin(), R.Unused.end(),
                               [](const TUnusedFile& A, const TUnusedFile& B) { return A.Key == B.Key; }),
                   R.Unused.end());
    R.Stopped = Stop.load();
    // After a stop the lists hold only what was found until then, and Ok stays false.
    R.Ok = !R.Stopped;
    return R;
}

TCleanUpEvent DoneEvent(TCleanUpResult Result) {
    TCleanUpEvent E;
    E.Signal = TCleanUpSignal::Done;
    E.Result = std::move(Result);
    return E;
}

}  // namespace

TCleanUpResult RunCleanUpScan(const TCleanUpJob& Job, const std::atomic<bool>& Stop,
                              const std::function<void(TCleanUpEvent)>& Report) {
    TCleanUpResult R = ScanForUnusedFiles(Job, Stop, Report);
    // The event gets a copy because the result is also returned. Report runs on the calling thread
    // and may be empty.
    if (Report) Report(DoneEvent(R));
    return R;
}

void ApplyKnownDownloadDirs(const TCleanUpResult& Result) {
    // An empty list leaves the options alone rather than wiping the configured folders.
    if (Result.KnownDirs.empty()) return;
    UpdateOptions([&](ProgramOptions& O) {
        O.DDs.Clear();
        for (const std::string& D : Result.KnownDirs) O.DDs.Add(D);
    });
}

TCleanUp::TCleanUp(TCleanUpJob Job, WindowHandle Report) : job_(std::move(Job)), report_(Report) {}

TCleanUp::~TCleanUp() {
    // The running scan uses job_ and stop_, so it has to end before they are destroyed. A thread
    // that frees itself is not waited for, as it would be waiting for itself.
    Stop();
    if (!FreeOnTerminate()) WaitFor();
}

void TCleanUp::Stop() {
    // The scan functions look only at stop_; Terminate informs the thread class.
    stop_.store(true);
    Terminate();
}

void TCleanUp::Execute() {
    const auto Post = [this](TCleanUpEvent E) { PostToolEvent(report_, std::move(E)); };
    // The window gets the list itself, not a copy of it (half a million files is no rarity).
    Post(DoneEvent(ScanForUnusedFiles(job_, stop_, Post)));
}

// ---- Keys and deletion -------------------------------------------------------------------------

std::string EscapedUnusedRoot(std::string_view Root) {
    const std::string L = LowerAscii(AddTrailingSlash(Root));
    std::string Out;
    // The closing backslash is left out of the escaping and added at the end. The result therefore
    // holds exactly one backslash, its last character: "C:\Web" becomes "c_3A_5Cweb\".
    for (std::size_t I = 0; I + 1 < L.size(); ++I) {
        if (L[I] == ':') Out += "_3A";
        else if (L[I] == '/' || L[I] == '\\') Out += "_5C";
        else Out += L[I];
    }
    return Out + "\\";
}

std::string UnusedKey(std::string_view Root, std::string_view PathBelowRoot) {
    return std::string(kUnusedTop) + '\x13' + EscapedUnusedRoot(Root) + LowerAscii(PathBelowRoot);
}

bool DecodeUnusedKey(std::string_view Key, std::string& Root, std::string& Path) {
    const std::string Top = std::string(kUnusedTop) + '\x13';
    if (!StartsWith(Key, Top)) return false;
    Key.remove_prefix(Top.size());
    // The first backslash ends the escaped root. "c_3A_5Cweb\site\a.htm" gives the Root "c:\web\"
    // and the Path "c:\web\site\a.htm", in lower case like the key. On a false return, Root and
    // Path are untouched.
    const std::size_t Cut = Key.find('\\');
    if (Cut == std::string_view::npos) return false;
    const std::string Escaped(Key.substr(0, Cut));
    // Case is ignored so that a key that was lower-cased on the way ("_3a") still decodes.
    Root = FastStringReplace(FastStringReplace(Escaped, "_3a", ":", rfReplaceAll | rfIgnoreCase), "_5c", "\\", rfReplaceAll | rfIgnoreCase) + "\\";
    Path = Root + std::string(Key.substr(Cut + 1));
    return true;
}

std::vector<TUnusedFile> UnusedWithPrefix(const std::vector<TUnusedFile>& Sorted,
                                          std::string_view Prefix) {
    // Keys with a common prefix lie side by side in sorted order, so the first one not below
    // Prefix starts the run and the first mismatch ends it.
    auto It = std::lower_bound(Sorted.begin(), Sorted.end(), Prefix,
                               [](const TUnusedFile& F, std::string_view P) { return F.Key < P; });
    std::vector<TUnusedFile> Out;
    for (; It != Sorted.end() && StartsWith(It->Key, Prefix); ++It) Out.push_back(*It);
    return Out;
}

// Roots must be the list of the scan that produced Files. Files of one root should stand together,
// because each change of root triggers a clean-up of the folders collected so far. Returns the
// number of files deleted.
std::int64_t DeleteUnusedFiles(const std::vector<TUnusedFile>& Files,
                               const std::vector<std::string>& Roots,
                               const std::function<void(int)>& Percent) {
    std::int64_t Deleted = 0;
    std::set<std::string> Folders;
    std::uint32_t Previous = 0;
    int Last = -1;
    for (std::size_t I = 0; I < Files.size(); ++I) {
        const TUnusedFile& F = Files[I];
        if (F.Root >= Roots.size()) continue;
        // Based on the files already handled, so it never reaches 100: three files give 0, 33 and
        // 66.
        const int P = int(std::int64_t(I) * 100 / std::int64_t(Files.size()));
        if (P != Last && Percent) Percent(P);
        Last = P;
        // The collected folders belong to the previous root and must be cleaned up against that
        // one before F.Root takes over. Folders is empty for the first file, so the initial 0 in
        // Previous does not matter.
        if (F.Root != Previous && !Folders.empty()) {
            RemoveEmptiedFolders({Folders.begin(), Folders.end()}, Roots[Previous]);
            Folders.clear();
        }
        Previous = F.Root;
        // A set names each folder once however many files it held, and its order puts a parent
        // before its subfolders, which RemoveEmptiedFolders relies on.
        Folders.insert(ParentOfPath(F.Path));
        if (DeleteStoreFileAndCompanion(Roots[F.Root], F.Path)) ++Deleted;
    }
    if (!Folders.empty() && Previous < Roots.size())
        RemoveEmptiedFolders({Folders.begin(), Folders.end()}, Roots[Previous]);
    return Deleted;
}

void RemoveEmptiedFolders(const std::vector<std::string>& Folders, std::string_view Root) {
    const std::string RootKey = LowerAscii(AddTrailingSlash(Root));
    // Going backwards through a sorted list handles subfolders before their parents, so a parent
    // may already be empty when its turn comes.
    for (std::size_t K = Folders.size(); K-- > 0;) {
        std::string Folder = Folders[K];
        while (!Folder.empty() && Folder.back() == '\\') Folder.pop_back();
        // Both flags only ever turn false while climbing: after one folder has to stay, no folder
        // above it is removed in this climb.
        bool MayRemove = true, MayClean = true;
        // Climbs only through existing folders strictly below the root; the root itself is never
        // touched.
        while (Folder.size() >= 3 && StartsWith(LowerAscii(Folder + "\\"), RootKey) &&
               LowerAscii(Folder + "\\") != RootKey && DirectoryExistsW(Folder)) {
            TStringList Entries;
            ListFolderEntries(Folder, Entries, false);
            bool OnlyFolders = true, Nothing = true;
            for (int I = 0; I < Entries.Count(); ++I) {
                if (IsStoreFolderFile(Entries[I])) continue;
                Nothing = false;
                if (Entries.ObjectInt(I) != 1) OnlyFolders = false;
            }
            // Store files aside, a folder with no entries may be removed, and one holding only
            // folders loses its store files but stays. If "s\a" is empty and "s" also holds "b",
            // "a" is removed and "s" is merely cleaned. An ordinary file ends the climb.
            MayRemove = MayRemove && Nothing;
            MayClean = MayClean && OnlyFolders;
            if (MayClean) {
                for (int I = 0; I < Entries.Count(); ++I)
                    if (IsStoreFolderFile(Entries[I]) && Entries.ObjectInt(I) != 1)
                        DeleteStoreFile(Root, Folder + "\\" + Entries[I]);
            }
            // The result needs no check: a folder that could not be removed shows up when its
            // parent is listed in the next round and clears MayRemove there.
            if (MayRemove) RemoveStoreFolder(Root, Folder);
            if (!MayClean) break;
            Folder = ParentOfPath(Folder);
        }
    }
}

// Returns how many were really deleted; a file that cannot be deleted is passed over and the rest
// still follow.
std::int32_t DeleteUnusedMapFiles(const std::vector<std::string>& Files, std::string_view DataFolder) {
    std::int32_t N = 0;
    for (const std::string& F : Files)
        if (DeleteStoreFile(DataFolder, F)) ++N;
    return N;
}

int CleanUpImageIndex(std::string_view LowerExtension) {
    struct Row {
        int Index;
        const char* Extensions;  // every entry between commas
    };
    // The first matching row wins: "tif" stands in rows 14 and 15 and gives 14.
    static constexpr Row kRows[] = {
        {12, ",htm,html,shtml,rhtml,asp,stm,aspx,"},
        {13, ",txt,text,diz,"},
        {14, ",gif,bmp,jpeg,jpg,xbm,tga,pcx,png,fif,rle,tif,ico,tiff,"},
        {15, ",tif,rtf,"},
        {16, ",au,wav,aif,aifc,aiff,snd,mp3,wma,"},
        {17, ",mid,"},
        {18, ",avi,mov,mpeg,mpg,asf,wmv,asx,flv,"},
        {19, ",qt,"},
        {20, ",zip,lha,arc,lei,lay,arj,rar,z,gz,lzh,jar,"},
        {21, ",exe,com,class,"},
        {22, ",doc,"},
        {23, ",hlp,hhc,chm,"},
        {24, ",ttf,woff,woff2,eot,"},
        {25, ",fon,"},
        {26, ",ra,ram,rp,rv,rm,smi,smil,"},
        {58, ",js,"},
        {59, ",css,"},
    };
    // A comma inside the extension could match across two entries, as "htm,html" would, so it gets
    // the default 27, like an empty or unknown one.
    if (LowerExtension.empty() || LowerExtension.find(',') != std::string_view::npos) return 27;
    // The commas on both sides force a whole-entry match, so "htm" does not hit "shtml". The rows
    // are lower case and carry no dots, so the argument must be the same.
    const std::string Needle = "," + std::string(LowerExtension) + ",";
    for (const Row& R : kRows)
        if (std::string_view(R.Extensions).find(Needle) != std::string_view::npos) return R.Index;
    return 27;
}

}  // namespace tw
