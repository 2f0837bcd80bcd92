// The system monitor: its scales and texts, the /proc readers, the disk records, and the charts
// filled from a minute of samples.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QImage>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <cmath>
#include <unistd.h>

#include "store/engine_globals.h"
#include "ui/main/main_form.h"
#include "ui/monitor/plot_window.h"
#include "ui/monitor/system_monitor.h"
#include "ui/monitor/system_monitor_data.h"

using namespace tw;

// Exercises the system monitor from the bottom up: first the plain functions for axis limits,
// footer texts and /proc parsing, then a whole TSystemMonitor. The monitor takes its readings from
// replaceable callbacks; a call to Sample stores them in a history and draws them if their page is
// in view, so tests set a value, call Sample and read the chart. Disk scans run beside the test
// and post numbered records, so a test first waits for the scans and then runs the event loop
// before it reads Disks. The last tests cover the speed chart, its painted pixels and scans
// restarted in quick succession.
TEST(SystemMonitorData, ScalesTable) {
    struct Case {
        const char* Name;
        double Got, Want;
    } Cases[] = {
        {"no download: the line stays visible", SpeedPoint(0), 0.1},
        {"speed in KB/s", SpeedPoint(204800), 200},
        {"idle axis while sampling", SpeedAxisMax(0.1, kSpeedFloorSampling), 100},
        {"idle axis after a redraw", SpeedAxisMax(0.1, kSpeedFloorRedraw), 1000},
        {"200 KB/s while sampling", SpeedAxisMax(200, kSpeedFloorSampling), 220},
        {"200 KB/s after a redraw", SpeedAxisMax(200, kSpeedFloorRedraw), 1000},
        {"processor idle", CpuPoint(0), 0.1},
        {"processor busy", CpuPoint(42.5f), 42.5},
        {"memory axis", MemoryAxisMax(10000), 15000},
        {"empty queue axis", QueueAxisMax(0), 10},
        {"queue axis", QueueAxisMax(100), 110},
        {"10 GB free in MB", BytesToMb(10LL << 30), 10240},
        {"MB with one decimal", BytesToMb(1572864 + 52429), 1.6},
    };
    // The tolerance is tight enough that a line value held as a float would fail: 0.1f is about
    // 1.5e-9 off 0.1. The last row checks rounding to one decimal: 1572864 + 52429 bytes is just
    // over 1.55 MB, which gives 1.6.
    for (const Case& C : Cases) EXPECT_NEAR(C.Got, C.Want, 1e-9) << C.Name;
}

// Processor load is cut to two significant digits (12.34 gives 12, 7.04 gives 7, 0.456 gives
// 0.46), but 100 must not turn into an exponent form, and a negative load counts as 0. INT64_MIN
// is here because its positive counterpart does not fit in 64 bits, so the grouping cannot simply
// negate the number.
TEST(SystemMonitorData, FooterTexts) {
    struct Case {
        std::string Got, Want;
    } Cases[] = {
        {MemoryFooter(12345), "Used memory: 12,345 kb"},
        {MemoryFooter(0), "Used memory: 0 kb"},
        {SpeedFooter(1536), "Download speed: 1.5 kb/s"},
        {SpeedFooter(0), "Download speed: 0.0 kb/s"},
        {CpuFooter(12.34f), "Used CPU: 12%"},
        {CpuFooter(-3), "Used CPU: 0%"},
        {CpuFooter(100), "Used CPU: 100%"},
        {CpuFooter(7.04f), "Used CPU: 7%"},
        {CpuFooter(0.456f), "Used CPU: 0.46%"},
        {QueueFooter(1234567), "Files in queue: 1,234,567"},
        {WithThousands(-1000), "-1,000"},
        {WithThousands(999), "999"},
        {WithThousands(INT64_MIN), "-9,223,372,036,854,775,808"},
    };
    for (const Case& C : Cases) EXPECT_EQ(C.Got, C.Want);
}

// The key must match the whole name before the colon. VmRSSx stands ahead of VmRSS in the text, so
// a prefix match would return 1 instead of 4321, and the bare "Vm" must find nothing. A value that
// is no number gives nullopt, while the last line is read without a unit or a line end.
TEST(SystemMonitorData, StatusLinesAreReadByTheirKeyOnly) {
    const std::string Status = "Name:\ttw\nVmRSSx:\t 1 kB\nVmPeak:\t  9999 kB\nVmRSS:\t   4321 kB\nVmSwap:\tjunk kB\nLast:\t77";
    struct Case {
        const char* Key;
        std::optional<std::uint64_t> Want;
    } Cases[] = {
        {"VmRSS", 4321}, {"VmPeak", 9999}, {"VmSwap", std::nullopt}, {"VmHWM", std::nullopt},
        {"Last", 77},    {"Vm", std::nullopt},
    };
    for (const Case& C : Cases) EXPECT_EQ(StatusKb(Status, C.Key), C.Want) << C.Key;
    EXPECT_EQ(StatusKb("", "VmRSS"), std::nullopt);
}

// TCpuLoad keeps the previous reading and reports the busy share of the time since then, so the
// steps depend on their order. From step 1 to step 2 the total grows from 1000 to 1200 and idle
// from 800 to 900, which leaves 100 busy of 200. In step 4 the total grows by 100, of which 80 is
// idle and 10 iowait, so 10 percent is busy.
TEST(SystemMonitorData, ProcessorLoadFromTwoReadings) {
    TCpuLoad Load;
    struct Step {
        const char* Stat;
        std::optional<float> Want;
    } Steps[] = {
        {"cpu  100 0 100 800 0 0 0 0\ncpu0 1 2 3 4\n", std::nullopt},  // the first reading
        {"cpu  150 0 150 900 0 0 0 0\n", 50.0f},                       // 100 busy of 200
        {"cpu  150 0 150 900 0 0 0 0\n", std::nullopt},                // no time passed
        {"cpu  160 0 150 980 10 0 0 0\n", 10.0f},                      // iowait is idle time
        {"cpu  1 0 1 1 0 0 0 0\n", std::nullopt},                      // counters went back
        {"cpu  x 0 1 1\n", std::nullopt},
        {"intr 5 6 7 8\n", std::nullopt},
        {"cpu  1 2\n", std::nullopt},
    };
    for (const Step& S : Steps) {
        const auto Got = Load.Sample(S.Stat);
        // Stops at the first mismatch, since later steps build on the state left here. It also
        // guarantees that Want holds a value whenever Got does, which the line below relies on.
        ASSERT_EQ(Got.has_value(), S.Want.has_value()) << S.Stat;
        if (Got) EXPECT_NEAR(*Got, *S.Want, 1e-4) << S.Stat;
    }
}

namespace {

// A monitor on a bottom panel that shows another page first.
struct MonitorFixture : ::testing::Test {
    QWidget Window;
    // Declared after Window so that it is destroyed first. A parent widget deletes its remaining
    // children, and this one was not allocated with new.
    QTabWidget Panel{&Window};
    TSystemMonitor Monitor{&Window};
    // The four Now values stand for the machine's readings. A test changes them and the next
    // Sample picks them up through the callbacks set in SetUp.
    std::int64_t SpeedNow = 0;
    std::int64_t QueuedNow = 0;
    std::uint32_t MemoryNow = 0;
    // Empty means that there is no processor reading, which is not the same as a load of 0.
    std::optional<float> CpuNow;

    void SetUp() override {
        // The first tab added becomes the current one, so both monitor pages start hidden.
        Panel.addTab(new QWidget, "Log");
        Monitor.AddPages(Panel);
        Monitor.Speed = [this] { return SpeedNow; };
        Monitor.QueuedFiles = [this] { return QueuedNow; };
        Monitor.MemoryKb = [this] { return MemoryNow; };
        Monitor.Cpu = [this] { return CpuNow; };
    }
    // A scan may still be running when a test ends; it is waited for before the members are
    // destroyed.
    void TearDown() override { Monitor.WaitForDiskScans(); }
    TData& Data(const char* Chart) { return Monitor.Chart(Chart)->Data(); }
    TPlot& Plot(const char* Chart) { return Monitor.Chart(Chart)->Plot(); }
};

}  // namespace

// All 600 samples are taken while the page is hidden, so the charts can only be right if the
// history is kept apart from them and copied when the page is shown.
TEST_F(MonitorFixture, ShowingThePageAfterTenMinutesShowsTheLastMinute) {
    for (int S = 1; S <= 600; ++S) {
        MemoryNow = std::uint32_t(1000 + S);
        QueuedNow = S;
        CpuNow = float(S % 100);
        Monitor.Sample();
    }
    Panel.setCurrentWidget(Monitor.SystemPage());
    ASSERT_EQ(Data("chMemory").Count(), kMonitorSamples);
    // The last 60 of 600 samples are seconds 541 to 600, so index 0 holds 1000 + 541 = 1541 and
    // index 59 holds 1600.
    for (int I = 0; I < kMonitorSamples; ++I) EXPECT_EQ(Data("chMemory").GetValue(I), float(1541 + I)) << I;
    // X counts samples from 0, so the 600th sample lies at 599 although the chart holds just the
    // last minute.
    EXPECT_EQ(Data("chMemory").LastX(), 599);
    EXPECT_EQ(Plot("chMemory").YMax(), 1600 + 5000);
    EXPECT_EQ(Monitor.Footer("chMemory"), "Used memory: 1,600 kb");
    EXPECT_EQ(Data("chCPU").GetValue(59), 0.1f);  // 600 % 100 = 0, drawn at 0.1
    EXPECT_EQ(Monitor.Footer("chCPU"), "Used CPU: 0%");

    Panel.setCurrentWidget(Monitor.ProgramPage());
    EXPECT_EQ(Data("chQueue").GetValue(0), 541);
    EXPECT_EQ(Data("chQueue").GetValue(59), 600);
    // The queue axis leaves a tenth above the largest value: 600 gives 660.
    EXPECT_NEAR(Plot("chQueue").YMax(), 660, 1e-9);
    EXPECT_EQ(Monitor.Footer("chQueue"), "Files in queue: 600");
}

// The axis follows the largest value in the minute, not the newest one, and never drops below a
// floor. That floor is 100 while sampling and 1000 after Redraw, so the same samples give 220
// first and 1000 at the end.
TEST_F(MonitorFixture, TheSpeedAxisWhileSamplingAndAfterARedraw) {
    Panel.setCurrentWidget(Monitor.SystemPage());
    struct Step {
        std::int64_t Speed;
        double AxisMax;
        float Newest;
    } Steps[] = {
        {0, 100, 0.1f},         // idle while sampling: 0 .. 100, the line at 0.1
        {204800, 220, 200},     // 200 KB/s
        {0, 220, 0.1f},         // the 200 is still in the minute
    };
    for (const Step& S : Steps) {
        SpeedNow = S.Speed;
        Monitor.Sample();
        EXPECT_NEAR(Plot("chNetwork").YMax(), S.AxisMax, 1e-6) << S.Speed;
        EXPECT_EQ(Data("chNetwork").GetValue(kMonitorSamples - 1), S.Newest) << S.Speed;
    }
    Monitor.Redraw();
    EXPECT_NEAR(Plot("chNetwork").YMax(), 1000, 1e-6);  // the redraw's floor
    // The line is drawn at 0.1 for an idle network, but the footer shows the real speed.
    EXPECT_EQ(Monitor.Footer("chNetwork"), "Download speed: 0.0 kb/s");
}

TEST_F(MonitorFixture, ChartsOfAHiddenPageAreLeftAlone) {
    MemoryNow = 5000;
    for (int S = 0; S < 3; ++S) Monitor.Sample();
    EXPECT_EQ(Data("chMemory").GetValue(kMonitorSamples - 1), 0);  // the page was never shown
    // The history still takes the samples, so nothing is lost while the page is hidden.
    EXPECT_EQ(Monitor.Samples().MemoryKb.Newest(), 5000u);
    EXPECT_FALSE(Monitor.Samples().HasCpu);
    Panel.setCurrentWidget(Monitor.SystemPage());
    EXPECT_EQ(Data("chMemory").GetValue(kMonitorSamples - 1), 5000);
    // With no reading the point stays at 0. An idle processor would be drawn at 0.1, so the two
    // cases can be told apart.
    EXPECT_EQ(Data("chCPU").GetValue(kMonitorSamples - 1), 0);  // no processor reading at all
}

// Each record carries the number of its scan, counted from 1, and just those of the latest scan
// are kept. The record handed in by hand plays a straggler from scan 1.
TEST_F(MonitorFixture, RecordsOfAnOlderScanAreDropped) {
    Monitor.StartDiskScan();
    Monitor.WaitForDiskScans();
    Monitor.StartDiskScan();  // scan 2 runs; scan 1's posted records arrive late
    Monitor.WaitForDiskScans();
    Monitor.DiskRecord(1, {"/old", 1, 2});
    // Waiting for the scans does not deliver their records; these sit in the event queue until it
    // is processed.
    QCoreApplication::processEvents();
    for (const TDiskRecord& D : Monitor.Disks()) EXPECT_NE(D.Name, "/old");
    EXPECT_EQ(Monitor.Disks().size(), ScanDisks().size());  // scan 2's records, each once
    bool Root = false;
    for (const TDiskRecord& D : Monitor.Disks()) Root |= D.Name == "/";
    EXPECT_TRUE(Root) << "the root file system is a disk worth showing";
}

// The figures agree with ps and df (within 5%).
TEST(SystemMonitorFigures, AgreeWithPsAndDf) {
    // Runs a program and returns its output. EXPECT is used because the ASSERT macros return
    // without a value and cannot stand in a lambda that returns one.
    auto Run = [](const QString& Program, const QStringList& Args) {
        QProcess P;
        P.start(Program, Args);
        EXPECT_TRUE(P.waitForFinished(10000)) << Program.toStdString();
        return QString::fromUtf8(P.readAllStandardOutput());
    };
    // The "=" after rss suppresses the column heading, so the output is just the number for this
    // process.
    const double Rss = Run("ps", {"-o", "rss=", "-p", QString::number(getpid())}).trimmed().toDouble();
    ASSERT_GT(Rss, 0);
    EXPECT_NEAR(ReadProcessMemoryKb(), Rss, Rss * 0.05);

    // df -m -P /: "Filesystem 1048576-blocks Used Available Capacity Mounted on" and one row.
    const QStringList Rows = Run("df", {"-m", "-P", "/"}).split('\n', Qt::SkipEmptyParts);
    // The -P option keeps a file system on one line however long its name is, so a heading and one
    // row are expected.
    ASSERT_EQ(Rows.size(), 2);
    const QStringList F = Rows[1].split(' ', Qt::SkipEmptyParts);
    ASSERT_GE(F.size(), 6);
    const double AvailableMb = F[3].toDouble();
    const double TotalMb = F[1].toDouble();
    for (const TDiskRecord& D : ScanDisks()) {
        if (D.Name != "/") continue;
        EXPECT_NEAR(BytesToMb(D.Total), TotalMb, TotalMb * 0.05 + 1);
        // Free is compared with df's Available column, which can be less than total minus used
        // where blocks are reserved. The tolerance is taken from the total so that it does not
        // shrink to nothing on a nearly full disk, and the extra 1 covers df's whole megabytes.
        EXPECT_NEAR(BytesToMb(D.Free), AvailableMb, TotalMb * 0.05 + 1);
        // Leaving here means that the failure below is reached only when no record is named "/".
        return;
    }
    ADD_FAILURE() << "no record for /";
}

TEST(SpeedChart, OneSamplePerPixelScrollingLeft) {
    QWidget Panel;
    Panel.resize(122, 20);
    TSystemMonitor Monitor(&Panel);
    std::int64_t Speed = 0;
    Monitor.Speed = [&] { return Speed; };
    Monitor.MemoryKb = [] { return 0u; };
    Monitor.Cpu = [] { return std::nullopt; };
    TPlotWindow32* Chart = Monitor.SetupSpeedChart(&Panel, "Blue");
    // The chart has two samples fewer than the panel has pixels: 122 wide gives 120.
    ASSERT_EQ(Chart->Data().Count(), 120);
    EXPECT_EQ(Chart->Plot().YMax(), 0.5);  // nothing downloaded yet
    for (std::int64_t S : {1024, 2048, 4096}) {
        Speed = S;
        Monitor.Sample();
    }
    // The newest sample enters at the right edge and pushes the others left: 1, 2 and 4 KB/s end
    // at 117, 118 and 119. The axis then ends exactly at the largest value, 4, without the
    // headroom of the page's charts.
    EXPECT_EQ(Chart->Data().GetValue(119), 4);
    EXPECT_EQ(Chart->Data().GetValue(117), 1);
    EXPECT_EQ(Chart->Data().GetValue(0), 0);
    EXPECT_EQ(Chart->Plot().YMax(), 4);
    EXPECT_EQ(Chart->Plot().YMin(), 0);
    EXPECT_EQ(Chart->toolTip(), "Download speed: 4.0 kb/s");
}

// The numbers 1, 2 and 3 are the fallback colours for a scheme that is not known. They differ from
// one another so that a mix-up of the three would show.
TEST(SpeedChart, ColoursOfTheSchemes) {
    struct Case {
        const char* Scheme;
        unsigned Window, Background, Line;
    } Cases[] = {
        {"Blue", 0xBFDBFF, 0xD5E2F3, 0x3E6AAA},     {"Office2010Blue", 0xBFDBFF, 0xD5E2F3, 0x3E6AAA},
        {"Office2007Silver", 0xD0D4DD, 0x808080, 0x4C535C}, {"Black", 0x535353, 0x626262, 0xFFFFFF},
        {"", 1, 2, 3},                              {"blue", 1, 2, 3},  // names are exact
    };
    for (const Case& C : Cases) {
        const TSpeedChartColors Got = SpeedChartColors(C.Scheme, 1, 2, 3);
        EXPECT_EQ(Got.Window, C.Window) << C.Scheme;
        EXPECT_EQ(Got.Background, C.Background) << C.Scheme;
        EXPECT_EQ(Got.Line, C.Line) << C.Scheme;
    }
}

// In the main window: the pages sit in the bottom panel, the speed chart in the status bar, and
// a sample reads the shell's speed and the queues.
TEST(SystemMonitorWindow, ThePagesAndTheSpeedChartAreInTheMainWindow) {
    // The engine's state is global, so it is reset before the form is built and again after the
    // block has destroyed it.
    ResetEngineGlobals();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        TSystemMonitor* Monitor = Form.SystemMonitor();
        ASSERT_NE(Monitor, nullptr);
        auto* Bottom = Form.findChild<QTabWidget*>("pnlBottom");
        ASSERT_NE(Bottom, nullptr);
        // indexOf gives -1 for a widget that is not a page of this tab widget.
        EXPECT_GE(Bottom->indexOf(Monitor->SystemPage()), 0);
        EXPECT_GE(Bottom->indexOf(Monitor->ProgramPage()), 0);
        auto* Chart = Form.statusBar()->findChild<TPlotWindow32*>("pnlGraph");
        ASSERT_NE(Chart, nullptr);
        EXPECT_EQ(Chart->Data().Count(), 148);  // one sample per pixel of the panel
        Form.Shell().AddReceivedBytes(5 * 2048);
        for (int S = 0; S < 5; ++S) Form.Shell().SecondTick();
        Monitor->Sample();
        // Compared with the shell's own average rather than a fixed figure, so the test does not
        // depend on how the shell averages over the five ticks.
        EXPECT_EQ(Monitor->Samples().Speed.Newest(), Form.Shell().AverageSpeed());
        EXPECT_EQ(Monitor->Samples().Queued.Newest(), 0);
        EXPECT_GT(Monitor->Samples().MemoryKb.Newest(), 0u);
    }
    ResetEngineGlobals();
}

// The painted chart shows its samples: the line's colour lies over the column of the one sample
// that is not 0, and nowhere left of it. TW_SCREENSHOT_DIR keeps the picture.
TEST(SpeedChart, ThePictureShowsTheSamples) {
    QWidget Panel;
    Panel.resize(122, 40);
    TSystemMonitor Monitor(&Panel);
    TPlotWindow32* Chart = Monitor.SetupSpeedChart(&Panel, "Blue");
    // One sample out of 120 is set; after AutoScale it is the largest value and reaches the top of
    // the plot.
    Chart->Data().SetValue(100, 50);
    Chart->Plot().AutoScale();
    Panel.show();
    const QImage Image = Chart->grab().toImage();
    if (const char* Dir = getenv("TW_SCREENSHOT_DIR")) Image.save(QString(Dir) + "/speed-chart.png");
    const TPlotRect A = Chart->PlotArea();
    // The line's colour, give or take the painter's rounding of gradients and antialiasing.
    auto IsLine = [](QRgb C) {
        return std::abs(qRed(C) - 0x3E) <= 6 && std::abs(qGreen(C) - 0x6A) <= 6 && std::abs(qBlue(C) - 0xAA) <= 6;
    };
    auto LineAt = [&](int X) {
        for (int Y = A.Top; Y < A.Bottom; ++Y)
            if (IsLine(Image.pixel(X, Y))) return true;
        return false;
    };
    EXPECT_TRUE(LineAt(A.Left + 100));
    EXPECT_TRUE(IsLine(Image.pixel(A.Left + 100, A.Top))) << "the fill reaches the line colour at the top";
    // Columns 98 and 99 are left out because the line climbs from sample 99 to sample 100 and its
    // smoothed edge may spill to the left.
    for (int X = A.Left; X < A.Left + 98; ++X) EXPECT_FALSE(LineAt(X)) << X;
}

// Scans started one after another while the earlier ones still post: the window ends with the
// last scan's disks, each once, and no scan outlives the monitor.
TEST(SystemMonitorConcurrent, ScansRestartedWhileTheirRecordsArrive) {
    QWidget Window;
    std::size_t Want = ScanDisks().size();
    {
        TSystemMonitor Monitor(&Window);
        for (int I = 0; I < 20; ++I) {
            Monitor.StartDiskScan();
            // Events run after every third start only, so some records arrive between two starts
            // and others pile up behind several scans.
            if (I % 3 == 0) QCoreApplication::processEvents();
        }
        Monitor.WaitForDiskScans();
        QCoreApplication::processEvents();
        EXPECT_EQ(Monitor.Disks().size(), Want);
        Monitor.StartDiskScan();  // still running when the monitor goes
    }
    // The block above has destroyed the monitor while Window lives on, so this checks that
    // leftover events do not reach a dead object.
    QCoreApplication::processEvents();  // records posted to the gone monitor are dropped
}
