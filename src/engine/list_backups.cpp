#include "engine/list_backups.h"

#include <mutex>
#include <random>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/file_mode.h"

namespace tw {

TBackupDraw DefaultBackupDraw() {
    return [](std::uint32_t Below) -> std::uint32_t {
        static std::mutex Lock;
        static std::minstd_rand Random{std::random_device{}()};
        if (Below == 0) return 0;
        const std::lock_guard<std::mutex> Hold(Lock);
        return std::uint32_t(Random() % Below);
    };
}

bool CopyListFile(const std::string& Root, const std::string& Source, const std::string& Target) {
    if (!FileExistsNotDir(Source)) return false;
    if (!FileExistsNotDir(Target)) {
        const FileHandle H = CreateFileBeneath(Root, Target);
        if (H == InvalidHandle) return false;
        CloseFile(H);
    }
    // Made private before its content: the mode survives the replacement. A copy an earlier
    // version left readable by others is made private too.
    if (!MakeFilePrivate(Target)) return false;
    return ReplaceFileBeneath(Root, Target, LoadFileToStr(Source), true);
}

namespace {

// The list as it is kept under another name: a second name for its file where the file system
// has them, else a copy. Nothing is copied or flushed for a second name: the list was flushed
// when it was written and is never written again in place (each save names a new file), so the
// kept name holds the previous list whole, whatever later saves do.
bool KeepListAs(const std::string& Root, const std::string& List, const std::string& Target) {
    // Private as a copy made for the first time is (the list holds encoded passwords).
    if (LinkBeneath(Root, List, Target) && MakeFilePrivate(Target)) return true;
    return CopyListFile(Root, List, Target);
}

}  // namespace

std::vector<std::string> RotateBackupCopies(const std::string& Folder, std::string_view Base,
                                            const TBackupDraw& Draw) {
    std::vector<std::string> Failed;
    const std::string Stem = Folder + std::string(Base);
    const std::string List = Stem + ".dat";
    if (!FileExistsNotDir(List)) return Failed;
    const auto Copy = [&](const char* Ext) {
        if (!KeepListAs(Folder, List, Stem + Ext)) Failed.push_back(std::string(Base) + Ext);
    };
    Copy(".bak");
    if (Draw(10) == 5) Copy(".bk1");
    const std::uint32_t Second = Draw(100);
    if (Second == 55 || Second == 77) Copy(".bk2");
    const std::uint32_t Third = Draw(100);
    if (Third == 27 || Third == 34) Copy(".bk3");
    return Failed;
}

bool RefreshWeekdayCopy(const std::string& Folder, std::string_view Base, TDateTime Today) {
    const std::string Stem = Folder + std::string(Base);
    const std::string Weekly = Stem + ".bw" + std::to_string(DayOfWeek(Today));
    if (FileExistsNotDir(Weekly) && GetFileDateTime(Weekly) >= Today - 1.0) return true;
    return CopyListFile(Folder, Stem + ".dat", Weekly);
}

}  // namespace tw
