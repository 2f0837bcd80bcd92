// TSystemMonitor: the charts of the bottom panel's "SYSTEM MONITOR" page (the program's memory,
// the download speed, the processor load, the free space of the disks) and "PROGRAM MONITOR" page
// (files in the queues, the processor load), and the small download-speed chart of the status
// bar. Every chart is a TPlotWindow32 over a minute of samples, except the disks' bars.
//
// A one-second timer reads the counters (the shell's average speed, the queues' counts, /proc) on
// the main thread; nothing here waits for the engine. The samples go into 60-entry rings every
// second; a chart gets the new point only while its page is shown, and showing a page refills
// its charts from the rings. The disk sizes are read by a scan thread that posts one record per
// disk; a new scan drops what an older one still posts.
#pragma once

#include <QObject>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/monitor/system_monitor_data.h"

class QLabel;
class QTabWidget;
class QTimer;

namespace tw {

class TPlotWindow32;
class TQueueManager;
class TDiskBars;

class TSystemMonitor : public QObject {
    Q_OBJECT
public:
    explicit TSystemMonitor(QWidget* Window);
    ~TSystemMonitor() override;

    // Adds the two pages to the bottom panel and follows which page it shows.
    void AddPages(QTabWidget& Panel);
    QWidget* SystemPage() const { return systemPage_; }
    QWidget* ProgramPage() const { return programPage_; }
    // The status bar's speed chart (made by SetupSpeedChart).
    TPlotWindow32* SpeedChart() const { return speedChart_; }

    // What is sampled (main thread). Unset: 0 (Cpu: no processor chart).
    std::function<std::int64_t()> Speed;        // bytes per second
    std::function<std::int64_t()> QueuedFiles;
    std::function<std::uint32_t()> MemoryKb;    // /proc/self/status by default
    std::function<std::optional<float>()> Cpu;  // /proc/stat by default

    // Starts and stops the one-second sampling.
    void Start();
    void Stop();
    // One second's samples; the shown page's charts get their points.
    void Sample();
    // Refills the shown page's charts from the rings (and rescans the disks for the system page).
    void Redraw();
    void StartDiskScan();
    // Makes the speed chart in Parent (once) and colours it for the colour scheme Scheme.
    TPlotWindow32* SetupSpeedChart(QWidget* Parent, const std::string& Scheme);

    const TSystemSamples& Samples() const { return samples_; }
    const std::vector<TDiskRecord>& Disks() const { return disks_; }
    // The chart called Name ("chMemory", "chNetwork", "chCPU", "chQueue", "chCPU2") and its footer.
    TPlotWindow32* Chart(const QString& Name) const;
    QString Footer(const QString& Name) const;
    // A scan's record; records of a scan that is no longer the running one are dropped.
    void DiskRecord(int Scan, const TDiskRecord& Record);
    // Waits for the running scans (tests).
    void WaitForDiskScans();

private:
    enum class TPage { Other, System, Program };
    struct TChart {
        TPlotWindow32* Plot = nullptr;
        QLabel* Footer = nullptr;
    };
    TChart MakeChart(QWidget* Page, const char* Name, const char* Footer);
    void AddPoint(const TChart& C, double Value, const std::function<double(double)>& AxisMax);
    void Refill(const TChart& C, const std::function<double(int)>& Value, double AxisMax);
    void UpdateFooters();
    void JoinFinishedScans(bool All, bool StopThem);
    double ChartMax(const TChart& C) const;

    QWidget* window_;
    TSystemSamples samples_;
    TCpuLoad cpuLoad_;
    QTimer* timer_ = nullptr;
    QWidget* systemPage_ = nullptr;
    QWidget* programPage_ = nullptr;
    TChart memory_, network_, cpu_, queue_, cpu2_;
    QLabel* diskFooter_ = nullptr;
    TDiskBars* diskBars_ = nullptr;
    TPage shown_ = TPage::Other;
    TPlotWindow32* speedChart_ = nullptr;
    std::vector<TDiskRecord> disks_;
    int scan_ = 0;  // the running scan's number
    struct TScan {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Stop, Done;
    };
    std::vector<TScan> scans_;
};

// Files waiting in every queue of the manager (0 without one).
std::int64_t QueuedFileCount(const TQueueManager* Manager);

// The colours of the speed chart for a colour-scheme name: the window, the plot's background,
// the line; unknown names take the desktop palette's.
struct TSpeedChartColors {
    unsigned Window, Background, Line;  // 0xRRGGBB
};
TSpeedChartColors SpeedChartColors(const std::string& Scheme, unsigned PaletteWindow, unsigned PaletteBase,
                                   unsigned PaletteHighlight);

}  // namespace tw
