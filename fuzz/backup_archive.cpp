// Opens arbitrary bytes as a backup archive, as a restore reads one picked by the user or given
// on the command line: the entry walk with every name checked, the object text and "paths",
// the rows of the directory chooser, and the target of every map-text line. A target is never
// outside the directory it is put beneath, and a refused name never gets one.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "foundation/zip_reader.h"
#include "store/folder.h"
#include "store/project.h"
#include "tools/restore_archive.h"

namespace {

using namespace tw;

// Entries looked at and bytes read per input at most (keeps a run short).
constexpr int kMaxEntries = 256;
constexpr std::int64_t kMaxEntryBytes = 1 << 20;
constexpr int kMaxMapLines = 4096;

std::string TempName() {
    static const std::string name = [] {
        const char* dir = getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_backup_archive_" +
               std::to_string(getpid()) + ".bzq";
    }();
    return name;
}

// A target must lie strictly beneath Dir and hold no part that climbs.
void CheckTarget(std::string_view Dir, const std::string& Target) {
    if (Target.empty()) return;
    if (Target.size() <= Dir.size() || Target.compare(0, Dir.size(), Dir) != 0) abort();
    const std::string Below = Target.substr(Dir.size());
    if (CheckedArchiveName(Below) != Below) abort();
}

void CheckMapText(const std::string& Text) {
    TStringList Lines;
    Lines.SetText(Text);
    const std::string Dir = "\\fuzz\\restore\\";
    for (int I = 0; I < Lines.Count() && I < kMaxMapLines; ++I) {
        const std::string& Line = Lines[I];
        const std::string Name = CheckedArchiveName(Line.substr(0, Line.find('\t')));
        const std::string Target = RestoreTargetOf(Dir, Name, 7, 12);
        if (Name.empty() && !Target.empty()) abort();
        CheckTarget(Dir, Target);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const std::string name = TempName();
    if (!SaveBufToFile(name, data, int64_t(size))) return 0;
    {
        TZipReader Z(name);
        int Seen = 0;
        for (const TZipReader::Entry& E : Z.Entries()) {
            if (++Seen > kMaxEntries) break;
            const std::string Checked = CheckedArchiveName(E.name);
            if (!Checked.empty() && CheckedArchiveName(Checked) != Checked) abort();
            if (!Checked.empty() && FolderPartOf(Checked).size() > Checked.size()) abort();
            std::string Text;
            const bool Read = Z.ReadEntry(E.index, kMaxEntryBytes, [&Text](std::string_view Part) {
                Text.append(Part);
                return Text.size() <= std::size_t(kMaxEntryBytes);
            });
            if (Read && Text.size() > std::size_t(kMaxEntryBytes)) abort();
            if (Read && E.name.size() > 4 && E.name.compare(E.name.size() - 4, 4, ".map") == 0)
                CheckMapText(Text);
        }
    }
    TRestoreSet Set = ReadBackupArchives({name});
    (void)RestoreReadError(Set);
    (void)RestoreNeedsDirectories(Set);
    for (const bool Automatic : {false, true}) {
        for (const TRestoreRow& Row : RestoreDirectoryRows(Set, Automatic))
            if (Row.Folders.empty()) abort();
    }
    unlink(name.c_str());
    return 0;
}
