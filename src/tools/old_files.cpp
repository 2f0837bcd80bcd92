/*
 * Finds the URL map's files that the latest run did not meet, deletes or moves them, and then
 * removes the folders left empty. The lines come from ListOldFiles, OldFilesJobOf copies what is
 * needed into a job of plain strings, and RemoveOldFiles works from that job alone.
 * TOldFilesRemover can therefore run it on a worker without touching the project, sending progress
 * and the result as events to a window.
 */
#include "tools/old_files.h"

#include <algorithm>
#include <set>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "store/overflow_dirs.h"
#include "store/project.h"
#include "store/store_door.h"
#include "tools/tool_common.h"

namespace tw {

namespace {

// True when the folder holds nothing but the description files (an overflow marker keeps it).
bool OnlyDescriptions(const std::string& Folder, std::vector<std::string>& Descriptions) {
    // An empty folder also answers true. After false, Descriptions may hold some names already, so
    // it is of use only after true.
    TStringList Entries;
    ListFolderEntries(Folder, Entries, false);
    for (int I = 0; I < Entries.Count(); ++I) {
        const std::string L = LowerAscii(Entries[I]);
        if (Entries.ObjectInt(I) == 1 || (L != "descr.qb3" && L != "descr.dat")) return false;
        Descriptions.push_back(Entries[I]);
    }
    return true;
}

}  // namespace

std::vector<TOldFile> ListOldFiles(const std::string& MapFile, THashStrings& Met) {
    std::vector<TOldFile> Out;
    ForEachMapLine(MapFile, [&](const std::string& Line) {
        const std::string Path(MapLinePath(Line));
        // The run's set is asked with the overflow folder taken out, but the stored path keeps it,
        // since that is where the file lies on the disk.
        const std::string Plain = StripOverflowFolder(Path);
        if (!Met.Contains(Plain) && !Met.Contains(LowerAscii(Plain)))
            Out.push_back({Path, std::string(MapLineRest(Line))});
        return true;
    });
    return Out;
}

std::vector<TOldFile> ListOldFiles(TDClass& Project) {
    if (!Project.OldFiles) return {};
    // The lines are read from the map file and not from the project's memory, so the map is saved
    // first.
    Project.SaveUrlMap();
    return ListOldFiles(Project.UrlMapFileName(), *Project.OldFiles);
}

std::string MoveOldFilesFolder(std::string_view AdditionalOptions) {
    const std::string L = LowerAscii(AdditionalOptions);
    const std::size_t At = L.find("moveoldfiles=");
    if (At == std::string::npos) return {};
    // The option is found in the lower-case copy and its value cut from the original, which keeps
    // the folder's case; 13 is the length of "moveoldfiles=". From "a;MoveOldFiles= D:\Arc ;b"
    // comes "D:\Arc\".
    std::string_view V = AdditionalOptions.substr(At + 13);
    V = V.substr(0, V.find(';'));
    V = TrimBlanks(V);
    return V.empty() ? std::string() : AddTrailingSlash(V);
}

TOldFilesJob OldFilesJobOf(TDClass& Project, const std::vector<TOldFile>& Files,
                           const std::string& MoveFolder) {
    TOldFilesJob J;
    // The set drops paths that the map lists more than once and sorts the rest, so that the files
    // of one tree lie close together when RemoveOldFiles walks them.
    std::set<std::string> Sorted;
    for (const TOldFile& F : Files) Sorted.insert(F.Path);
    J.Paths.assign(Sorted.begin(), Sorted.end());
    J.BaseDir = AddTrailingSlash(Project.GetBaseDir());
    J.DownloadDir = AddTrailingSlash(Project.GetDownloadDir());
    J.MoveFolder = MoveFolder.empty() ? std::string() : AddTrailingSlash(MoveFolder);
    return J;
}

TOldFilesResult RemoveOldFiles(const TOldFilesJob& Job, const std::function<void(int)>& Progress) {
    TOldFilesResult R;
    int Shown = 0;
    const auto Show = [&](int P) {
        if (P > Shown) {
            Shown = P;
            if (Progress) Progress(P);
        }
    };
    // Called directly because Shown starts at 0 and Show passes on only values above it.
    if (Progress) Progress(0);
    const std::string D = AddTrailingSlash(Job.DownloadDir);
    const std::string LowerD = LowerAscii(D);
    const std::string Base = AddTrailingSlash(Job.BaseDir);
    const std::string LowerBase = LowerAscii(Base);
    // Used as it stands, so it must already end in a backslash, as OldFilesJobOf makes sure.
    const std::string M = Job.MoveFolder;
    std::vector<std::string> Folders;
    const std::size_t N = Job.Paths.size();
    for (std::size_t I = 0; I < N; ++I) {
        Show(int(I * 100 / N));
        const std::string Path(MapLinePath(Job.Paths[I]));
        const std::string Lower = LowerAscii(Path);
        const bool InD = !LowerD.empty() && StartsWith(Lower, LowerD);
        if (!M.empty()) {
            if (!InD) {
                R.Kept.push_back(Path + ": outside the download folder " + D);
                continue;
            }
            // Noted even when the file itself is already gone, because its folder may still be
            // there to clear away.
            Folders.push_back(ParentOfPath(Path));
            if (FileExistsNotDir(Path)) {
                // The path below D is kept under M: with D "c:\d\" and M "e:\old\", "c:\d\a\x.htm"
                // goes to "e:\old\a\x.htm".
                const std::string Target = M + Path.substr(D.size());
                if (MoveStoreFile(D, Path, M, Target)) {
                    ++R.Moved;
                } else {
                    R.Kept.push_back(Path + ": could not be moved to " + Target);
                }
            }
            // The companion is deleted, never moved.
            DeleteStoreFile(D, Path + ".primary");
            continue;
        }
        // Deleting is bounded by the project's base folder, while moving is bounded by the
        // download folder.
        if (LowerBase.empty() || !StartsWith(Lower, LowerBase)) {
            R.Kept.push_back(Path + ": outside the project's folder " + Base);
            continue;
        }
        Folders.push_back(ParentOfPath(Path));
        // Only the file itself is counted; its companion goes without a count.
        if (DeleteStoreFile(Base, Path)) ++R.Deleted;
        DeleteStoreFile(Base, Path + ".primary");
    }
    Show(100);
    // Emptied folders, up to the download folder and never it or above.
    const std::string Stop = LowerAscii(D.empty() ? Base : D);
    const std::string Root = D.empty() ? Base : D;
    const std::size_t K = Folders.size();
    // Walked backwards over the sorted paths, which tends to reach deeper folders before the ones
    // that hold them. A folder is listed once for each of its files; after it has been removed,
    // the repeats end at the DirectoryExistsW test.
    for (std::size_t I = K; I-- > 0;) {
        std::string Folder = Folders[I];
        // Climbs from the folder through its parents until one holds something else or the limit
        // is reached. The added backslash keeps "c:\down2" from counting as lying below
        // "c:\down\", and the length test ends the climb at a bare drive such as "c:".
        while (Folder.size() > 2 && StartsWith(LowerAscii(Folder + "\\"), Stop) &&
               LowerAscii(Folder + "\\") != Stop) {
            std::vector<std::string> Descriptions;
            if (!DirectoryExistsW(Folder) || !OnlyDescriptions(Folder, Descriptions)) break;
            // The description files go first so that the folder is empty when it is removed.
            for (const std::string& F : Descriptions) DeleteStoreFile(Root, Folder + "\\" + F);
            if (!RemoveStoreFolder(Root, Folder)) break;
            ++R.FoldersRemoved;
            Folder = ParentOfPath(Folder);
        }
        // With four folders the values are 125, 150, 175 and 200. K cannot be 0 here, since the
        // loop would not have run.
        Show(100 + int((K - I) * 100 / K));
    }
    // Brings the position to its end when there were no folders to look at.
    Show(200);
    return R;
}

TOldFilesRemover::TOldFilesRemover(TOldFilesJob Job, WindowHandle Report)
    : job_(std::move(Job)), report_(Report) {}

void TOldFilesRemover::Execute() {
    TOldFilesEvent Done;
    Done.Signal = TOldFilesSignal::Done;
    // The event's Signal defaults to Position, so only the number is set. Done is posted after
    // RemoveOldFiles has returned and so follows every position.
    Done.Result = RemoveOldFiles(job_, [this](int P) {
        TOldFilesEvent E;
        E.Position = P;
        PostToolEvent(report_, std::move(E));
    });
    PostToolEvent(report_, std::move(Done));
}

}  // namespace tw
