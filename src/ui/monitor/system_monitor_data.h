// What the system monitor samples and how its charts are scaled and labelled, without widgets:
// the minute of samples per figure (60-entry rings), the readers of the process's memory and the
// processor load from /proc, the disk-space records, and the texts under the charts.
//
// The rings are filled every second whether a chart is shown or not, so that showing a page
// always has the last minute to draw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Samples per chart: one a second for a minute.
inline constexpr int kMonitorSamples = 60;
// Longest /proc file the readers look at (status and stat are a few KB).
inline constexpr std::size_t kMaxProcFileBytes = 1 << 20;

template <typename T>
class TSampleRing {
public:
    void Add(T Value) {
        values_[std::size_t(next_)] = Value;
        next_ = (next_ + 1) % kMonitorSamples;
    }
    // Entry I of the minute, 0 the oldest.
    T Oldest(int I) const { return values_[std::size_t((next_ + I) % kMonitorSamples)]; }
    T Newest() const { return Oldest(kMonitorSamples - 1); }
    T Max() const {
        T M = values_[0];
        for (T V : values_) M = V > M ? V : M;
        return M;
    }

private:
    std::array<T, kMonitorSamples> values_{};
    int next_ = 0;
};

struct TSystemSamples {
    TSampleRing<std::uint32_t> MemoryKb;  // the process's resident memory
    TSampleRing<std::int64_t> Speed;      // bytes per second (the five-second average)
    TSampleRing<float> Cpu;               // percent of all processors
    TSampleRing<std::int64_t> Queued;     // files waiting in every queue
    std::uint32_t Counter = 0;            // samples taken; the x of the newest is Counter - 1
    bool HasCpu = false;                  // a processor load could be read
};

// ---- Scales and texts --------------------------------------------------------------------------

// The speed chart's point, KB/s: 0.1 for no download so the line stays visible at the bottom.
double SpeedPoint(std::int64_t BytesPerSecond);
// The processor chart's point: at least 0.1.
double CpuPoint(float Percent);
// Top of the speed axis: 1.1 x the highest point, but at least Floor (100 while sampling, 1000
// when a page is redrawn from the rings).
double SpeedAxisMax(double HighestPoint, double Floor);
inline constexpr double kSpeedFloorSampling = 100;
inline constexpr double kSpeedFloorRedraw = 1000;
// Top of the memory axis: the highest KB + 5000.
double MemoryAxisMax(double HighestKb);
// Top of the queue axis: 1.1 x the highest count, 10 when that is 0.
double QueueAxisMax(double HighestCount);

// "12,345" (thousands separators, the C locale's digits).
std::string WithThousands(std::int64_t Value);
std::string MemoryFooter(std::uint32_t Kb);       // "Used memory: 12,345 kb"
std::string SpeedFooter(std::int64_t BytesPerSecond);  // "Download speed: 1.5 kb/s"
std::string CpuFooter(float Percent);             // "Used CPU: 12%" (two significant digits, "100")
std::string QueueFooter(std::int64_t Count);      // "Files in queue: 1,234"

// ---- Readers ------------------------------------------------------------------------------------

// The value of a "Key:   123 kB" line of /proc/<pid>/status, in KB; none when the key is missing
// or its value is not a number.
std::optional<std::uint64_t> StatusKb(std::string_view StatusText, std::string_view Key);
// The process's resident memory in KB (0 when /proc cannot be read).
std::uint32_t ReadProcessMemoryKb();

// The processor load between two readings of /proc/stat's "cpu" line.
class TCpuLoad {
public:
    // The percentage busy since the previous reading; none for the first reading, a line that
    // cannot be read, or when no time passed.
    std::optional<float> Sample(std::string_view StatText);
    // Reads /proc/stat.
    std::optional<float> SampleSystem();

private:
    bool have_ = false;
    std::uint64_t busy_ = 0, total_ = 0;
};

// ---- Disks ------------------------------------------------------------------------------------

struct TDiskRecord {
    std::string Name;        // the mount point
    std::int64_t Free = 0;   // bytes available to the user
    std::int64_t Total = 0;  // bytes
};
// Megabytes (1,048,576 bytes) with one decimal.
double BytesToMb(std::int64_t Bytes);
// The local disks worth showing: real file systems with a size, each mount point once.
std::vector<TDiskRecord> ScanDisks();

// ---- Reading files ------------------------------------------------------------------------------

// A /proc file whole (up to kMaxProcFileBytes); empty when it cannot be read.
std::string ReadProcFile(const char* Path);

}  // namespace tw
