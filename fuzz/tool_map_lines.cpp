// Reads arbitrary bytes as a project's URL map in its older text form ("<IID>.map"), as the
// maintenance tools meet maps left by earlier versions or restored from a backup: the line
// reader, the statistics scan with sizes from the map, the old-file list, the map selection
// and the data-mining list. Also the cached "MapStats" text, which must read back the same
// after it is written again.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "tools/data_mine.h"
#include "tools/map_select.h"
#include "tools/old_files.h"
#include "tools/stats_project.h"
#include "tools/tool_common.h"

namespace {

using namespace tw;

// Lines looked at one by one per input at most (keeps a run short).
constexpr std::int32_t kMaxLines = 4096;

std::string TempDir() {
    static const std::string name = [] {
        const char* dir = getenv("TMPDIR");
        std::string d = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_tool_map_lines_" +
                        std::to_string(getpid());
        ForceDirectoriesFull(d);
        return d + "/";
    }();
    return name;
}

void CheckMapStats(std::string_view Text) {
    const auto Counts = ParseMapStats(Text);
    if (!Counts) return;
    const auto Again = ParseMapStats(FormatMapStats(*Counts));
    if (!Again || !(*Again == *Counts)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string_view Bytes(reinterpret_cast<const char*>(data), size);
    CheckMapStats(Bytes);

    const std::string Dir = TempDir();
    const std::string Mpx = Dir + "7.mpx";
    if (!SaveBufToFile(Dir + "7.map", data, int64_t(size))) return 0;
    {
        TUrlMapReader R;
        if (R.Open(Mpx)) {
            const std::int32_t N = R.Count();
            for (std::int32_t I = 0; I < N && I < kMaxLines; ++I) {
                std::string Line;
                if (!R.Get(I, Line)) abort();
                const std::string_view Path = MapLinePath(Line);
                const std::string_view Rest = MapLineRest(Line);
                if (Path.size() > Line.size() || Rest.size() > Line.size()) abort();
                if (MapLineType(Rest).size() > Rest.size()) abort();
                const std::int64_t Size = MapLineFileSize(Rest);
                (void)ClassifyMapFile(Path, MapLineType(Rest), Size);
            }
            std::string Line;
            if (R.Get(N, Line)) abort();
        }
    }
    const std::atomic<bool> Stop{false};
    const TMapStatsCounts Counts = ScanUrlMapStats(Mpx, true, Stop, [](int) {});
    for (int K = 0; K < kFileKindCount; ++K)
        if (Counts.Count[K] < 0 || Counts.Count[K] > Counts.MapEntries) abort();
    CheckMapStats(FormatMapStats(Counts));
    {
        THashStrings Met;
        (void)ListOldFiles(Mpx, Met);
    }
    // Lines below a folder that does not exist: every row is a gone file.
    const std::string Base = "\\fuzz-missing-base\\";
    const TMapSelectResult Rows = SearchMapFiles(
        Mpx, Base, "*", [](const std::string& Relative) { return MapSelectUrl(Relative); }, Stop);
    if (Rows.Total != 0) abort();
    (void)MapFileList(Mpx, true);
    unlink((Dir + "7.map").c_str());
    return 0;
}
