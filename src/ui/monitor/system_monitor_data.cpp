/*
 * Turns raw counters into chart points, axis limits and label texts, and reads those counters from
 * /proc and the mounted volumes. Parsing is kept apart from file access: StatusKb and
 * TCpuLoad::Sample work on text that their callers fetch through ReadProcFile. A failed read
 * arrives as empty text and yields no value, which becomes 0 for memory and stays empty for the
 * processor. TCpuLoad alone carries state from one call to the next; ScanDisks works on locals, so
 * it can run on a scan thread.
 */
#include "ui/monitor/system_monitor_data.h"

#include <QStorageInfo>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

namespace tw {

namespace {

// Disks shown at most (bind mounts and snaps can list hundreds).
constexpr std::size_t kMaxDisks = 16;

// File systems that hold no user data.
bool PseudoFileSystem(const QByteArray& Type) {
    // Built on the first call. C++ guards the initialization of a static local, which matters
    // because overlapping scans may get here from several threads.
    static const std::set<QByteArray> kPseudo = {
        "proc",   "sysfs",       "devpts",    "devtmpfs", "tmpfs",  "cgroup",   "cgroup2",
        "mqueue", "debugfs",     "tracefs",   "securityfs", "pstore", "bpf",    "autofs",
        "configfs", "fusectl",   "hugetlbfs", "binfmt_misc", "nsfs", "squashfs", "ramfs",
        "efivarfs", "rpc_pipefs", "nfsd",     "overlay-lower"};
    return kPseudo.count(Type) != 0;
}

std::string_view TrimLeft(std::string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
    return S;
}

}  // namespace

// ---- Scales and texts --------------------------------------------------------------------------

double SpeedPoint(std::int64_t BytesPerSecond) {
    return BytesPerSecond == 0 ? 0.1 : double(BytesPerSecond) / 1024;
}

double CpuPoint(float Percent) { return Percent < 0.1f ? 0.1 : double(Percent); }

// With a floor of 100, a highest point of 200 gives 220 and one of 40 gives 100.
double SpeedAxisMax(double HighestPoint, double Floor) {
    return HighestPoint >= Floor ? 1.1 * HighestPoint : Floor;
}

double MemoryAxisMax(double HighestKb) { return HighestKb + 5000; }

double QueueAxisMax(double HighestCount) { return HighestCount > 0 ? 1.1 * HighestCount : 10; }

std::string WithThousands(std::int64_t Value) {
    // Adding 1 before negating keeps the smallest int64 from overflowing: -5 becomes 4, then 5 as
    // unsigned.
    const std::uint64_t Magnitude = Value < 0 ? std::uint64_t(-(Value + 1)) + 1 : std::uint64_t(Value);
    const std::string Digits = std::to_string(Magnitude);
    std::string Out;
    for (std::size_t I = 0; I < Digits.size(); ++I) {
        // A comma goes in where the digits left are a multiple of 3: in 12345 that is at I = 2. I
        // > 0 prevents a leading comma for 123.
        if (I > 0 && (Digits.size() - I) % 3 == 0) Out += ',';
        Out += Digits[I];
    }
    return Value < 0 ? "-" + Out : Out;
}

std::string MemoryFooter(std::uint32_t Kb) { return "Used memory: " + WithThousands(Kb) + " kb"; }

std::string SpeedFooter(std::int64_t BytesPerSecond) {
    char Buffer[48];
    std::snprintf(Buffer, sizeof Buffer, "%.1f", double(BytesPerSecond) / 1024);
    return std::string("Download speed: ") + Buffer + " kb/s";
}

std::string CpuFooter(float Percent) {
    // Two significant digits, never in exponent form (a full load is "100").
    const double V = Percent < 0 ? 0.0 : double(Percent);
    char Buffer[32];
    // From 99.5 up, %.2g would round to 1e+02, so %.0f takes over and prints 100. Below that,
    // 12.34 gives 12 and 3.456 gives 3.5.
    std::snprintf(Buffer, sizeof Buffer, V >= 99.5 ? "%.0f" : "%.2g", V);
    return std::string("Used CPU: ") + Buffer + "%";
}

std::string QueueFooter(std::int64_t Count) { return "Files in queue: " + WithThousands(Count); }

// ---- Readers ------------------------------------------------------------------------------------

std::string ReadProcFile(const char* Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) return {};
    // Files in /proc report no useful size, so the buffer starts at the limit and is cut to what
    // was read.
    std::string Text(kMaxProcFileBytes, '\0');
    In.read(Text.data(), std::streamsize(Text.size()));
    Text.resize(std::size_t(In.gcount()));
    return Text;
}

std::optional<std::uint64_t> StatusKb(std::string_view Text, std::string_view Key) {
    while (!Text.empty()) {
        const std::size_t End = Text.find('\n');
        std::string_view Line = Text.substr(0, End);
        Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
        // The length test comes first so that Line[Key.size()] exists. Requiring the colon right
        // after the key keeps a longer key with the same start from matching.
        if (Line.size() <= Key.size() || Line.substr(0, Key.size()) != Key || Line[Key.size()] != ':') continue;
        const std::string_view Value = TrimLeft(Line.substr(Key.size() + 1));
        std::uint64_t N = 0;
        const auto [Ptr, Ec] = std::from_chars(Value.data(), Value.data() + Value.size(), N);
        if (Ec != std::errc() || Ptr == Value.data()) return std::nullopt;
        return N;
    }
    return std::nullopt;
}

std::uint32_t ReadProcessMemoryKb() {
    const auto Kb = StatusKb(ReadProcFile("/proc/self/status"), "VmRSS");
    // Clamped before the cast, so a huge value does not wrap to a small one.
    return Kb ? std::uint32_t(std::min<std::uint64_t>(*Kb, UINT32_MAX)) : 0;
}

std::optional<float> TCpuLoad::Sample(std::string_view Text) {
    // "cpu  user nice system idle iowait irq softirq steal ...": idle and iowait are not busy.
    if (Text.substr(0, 4) != "cpu ") return std::nullopt;
    std::string_view Rest = Text.substr(4, Text.find('\n') == std::string_view::npos ? std::string_view::npos
                                                                                       : Text.find('\n') - 4);
    // Columns that are absent stay 0. Reading ends after eight, so the guest times that follow,
    // which Linux already counts in user and nice, are not added twice.
    std::uint64_t Fields[8] = {};
    int Read = 0;
    for (; Read < 8; ++Read) {
        Rest = TrimLeft(Rest);
        if (Rest.empty()) break;
        const auto [Ptr, Ec] = std::from_chars(Rest.data(), Rest.data() + Rest.size(), Fields[Read]);
        if (Ec != std::errc()) return std::nullopt;
        Rest.remove_prefix(std::size_t(Ptr - Rest.data()));
    }
    if (Read < 4) return std::nullopt;
    std::uint64_t Total = 0;
    for (std::uint64_t F : Fields) Total += F;
    const std::uint64_t Idle = Fields[3] + Fields[4];
    const std::uint64_t Busy = Total - Idle;
    // The new reading is stored before the checks, so a rejected one still becomes the next
    // baseline. Text that cannot be parsed returned earlier and leaves the old baseline.
    const bool Had = have_;
    const std::uint64_t PrevBusy = busy_, PrevTotal = total_;
    have_ = true;
    busy_ = Busy;
    total_ = Total;
    // Counters only grow; a smaller one (a reset, another machine's text) starts again.
    if (!Had || Total <= PrevTotal || Busy < PrevBusy) return std::nullopt;
    // From busy 100 of 1000 to 150 of 1200: 50 * 100 / 200 = 25 percent.
    return float(double(Busy - PrevBusy) * 100.0 / double(Total - PrevTotal));
}

std::optional<float> TCpuLoad::SampleSystem() { return Sample(ReadProcFile("/proc/stat")); }

// ---- Disks ------------------------------------------------------------------------------------

double BytesToMb(std::int64_t Bytes) { return std::round(double(Bytes) / 1048576.0 * 10) / 10; }

std::vector<TDiskRecord> ScanDisks() {
    std::vector<TDiskRecord> Disks;
    std::set<QByteArray> Devices;
    auto Volumes = QStorageInfo::mountedVolumes();
    // Shorter mount points first: a device mounted in several places shows under its top one.
    std::sort(Volumes.begin(), Volumes.end(),
              [](const QStorageInfo& A, const QStorageInfo& B) { return A.rootPath().size() < B.rootPath().size(); });
    for (const QStorageInfo& V : Volumes) {
        if (Disks.size() >= kMaxDisks) break;
        if (!V.isValid() || !V.isReady() || V.bytesTotal() <= 0 || PseudoFileSystem(V.fileSystemType())) continue;
        // Comes after the filter, so a skipped mount does not use up its device. insert fails for
        // a device already listed under a shorter path.
        if (!Devices.insert(V.device()).second) continue;
        Disks.push_back({V.rootPath().toStdString(), V.bytesAvailable(), V.bytesTotal()});
    }
    return Disks;
}

}  // namespace tw
