/*
 * Builds two tab pages of charts and one standalone speed plot, and feeds them from a one-second
 * timer. Each tick goes through Sample, which stores the readings in rings and extends the charts
 * of the page on show; a tab change goes through Redraw, which rebuilds those charts from the same
 * rings. Disk sizes take another path: StartDiskScan runs a thread whose results come back as
 * queued calls to DiskRecord, so the disk list is changed on the object's own thread and needs no
 * lock.
 */
#include "ui/monitor/system_monitor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "ui/monitor/plot_window.h"

namespace tw {

namespace {

constexpr int kSecondMs = 1000;
// Seconds between disk rescans while the system page is shown.
constexpr std::uint32_t kDiskRescanSeconds = 60;
const QColor kSeriesColor(32, 114, 69);

QColor Rgb(unsigned V) { return QColor(int((V >> 16) & 0xFF), int((V >> 8) & 0xFF), int(V & 0xFF)); }
unsigned RgbOf(const QColor& C) { return unsigned(C.red()) << 16 | unsigned(C.green()) << 8 | unsigned(C.blue()); }

}  // namespace

// The disks' bars: used and free megabytes side by side per disk, named below.
class TDiskBars : public QWidget {
public:
    explicit TDiskBars(QWidget* Parent) : QWidget(Parent) { setMinimumHeight(60); }
    void SetDisks(const std::vector<TDiskRecord>* Disks) {
        // Keeps the address and makes no copy, so the vector has to outlive its use here, and
        // whoever changes its content must call update() to have it drawn.
        disks_ = Disks;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter P(this);
        P.fillRect(rect(), palette().color(QPalette::Base));
        if (!disks_ || disks_->empty()) return;
        const QFontMetrics M(font());
        const int Bottom = height() - M.height() - 2;
        // Starting at 1 keeps the division by Max below away from zero when the totals round to 0
        // MB.
        double Max = 1;
        for (const TDiskRecord& D : *disks_) Max = std::max(Max, BytesToMb(D.Total));
        const int Slot = std::max(1, width() / int(disks_->size()));
        // Two bars share a slot, with about a third left as margin. At width 400 with 3 disks,
        // Slot is 133, BarW 44, and Left starts (133 - 88) / 2 = 22 pixels in.
        const int BarW = std::max(2, Slot / 3);
        int X = 0;
        for (const TDiskRecord& D : *disks_) {
            const double Used = BytesToMb(D.Total - D.Free), Free = BytesToMb(D.Free);
            auto Bar = [&](int Left, double Mb, QColor From, QColor To, QColor Outline) {
                // The disks share one scale, set by the largest total: with Bottom 104 and Max
                // 1000, 250 MB give a bar of 25 pixels.
                const int H = int((Bottom - 4) * Mb / Max);
                const QRect R(Left, Bottom - H, BarW, H);
                QLinearGradient G(R.topRight(), R.topLeft());
                G.setColorAt(0, From);
                G.setColorAt(1, To);
                P.setPen(Outline);
                P.setBrush(G);
                P.drawRect(R);
            };
            const int Left = X + (Slot - 2 * BarW) / 2;
            Bar(Left, Used, QColor(222, 234, 254), QColor(118, 164, 250), QColor(118, 164, 250));
            Bar(Left + BarW, Free, QColor(179, 206, 253), Qt::white, QColor(179, 206, 253));
            P.setPen(palette().color(QPalette::WindowText));
            const QString Name = M.elidedText(QString::fromStdString(D.Name), Qt::ElideLeft, Slot - 2);
            P.drawText(QRect(X, Bottom + 1, Slot, M.height()), Qt::AlignHCenter, Name);
            setToolTip(QString());
            X += Slot;
        }
    }

private:
    const std::vector<TDiskRecord>* disks_ = nullptr;
};

TSpeedChartColors SpeedChartColors(const std::string& Scheme, unsigned PaletteWindow, unsigned PaletteBase,
                                   unsigned PaletteHighlight) {
    struct Row {
        const char* Names[3];
        TSpeedChartColors Colors;
    };
    static constexpr Row kRows[] = {
        {{"Blue", "Office2007Blue", "Office2010Blue"}, {0xBFDBFF, 0xD5E2F3, 0x3E6AAA}},
        {{"Silver", "Office2007Silver", "Office2010Silver"}, {0xD0D4DD, 0x808080, 0x4C535C}},
        {{"Black", "Office2007Black", "Office2010Black"}, {0x535353, 0x626262, 0xFFFFFF}},
    };
    for (const Row& R : kRows)
        for (const char* N : R.Names)
            if (Scheme == N) return R.Colors;
    return {PaletteWindow, PaletteBase, PaletteHighlight};
}

std::int64_t QueuedFileCount(const TQueueManager* Manager) {
    if (!Manager) return 0;
    std::int64_t Count = 0;
    for (const TQueue* Q : Manager->Queues)
        if (Q) Count += Q->GetCount();
    return Count;
}

TSystemMonitor::TSystemMonitor(QWidget* Window) : QObject(Window), window_(Window) {
    MemoryKb = [] { return ReadProcessMemoryKb(); };
    Cpu = [this] { return cpuLoad_.SampleSystem(); };

    systemPage_ = new QWidget(Window);
    systemPage_->setObjectName("pnlMonitor");
    auto* Row = new QHBoxLayout(systemPage_);
    Row->setContentsMargins(2, 2, 2, 2);
    memory_ = MakeChart(systemPage_, "chMemory", "Used memory");
    network_ = MakeChart(systemPage_, "chNetwork", "Download speed");
    cpu_ = MakeChart(systemPage_, "chCPU", "Used CPU");
    auto* DiskBox = new QWidget(systemPage_);
    DiskBox->setObjectName("chHDDSpace");
    auto* DiskLayout = new QVBoxLayout(DiskBox);
    DiskLayout->setContentsMargins(0, 0, 0, 0);
    diskBars_ = new TDiskBars(DiskBox);
    diskBars_->SetDisks(&disks_);
    diskFooter_ = new QLabel(tr("Disk free  space (MB)"), DiskBox);
    diskFooter_->setAlignment(Qt::AlignHCenter);
    DiskLayout->addWidget(diskBars_, 1);
    DiskLayout->addWidget(diskFooter_);
    // Memory, processor and disks a quarter each; the speed takes the rest.
    Row->addWidget(memory_.Plot->parentWidget(), 1);
    Row->addWidget(cpu_.Plot->parentWidget(), 1);
    Row->addWidget(DiskBox, 1);
    Row->addWidget(network_.Plot->parentWidget(), 1);

    programPage_ = new QWidget(Window);
    programPage_->setObjectName("pnlProgMonitor");
    auto* Row2 = new QHBoxLayout(programPage_);
    Row2->setContentsMargins(2, 2, 2, 2);
    cpu2_ = MakeChart(programPage_, "chCPU2", "Used CPU");
    queue_ = MakeChart(programPage_, "chQueue", "Files in queue");
    Row2->addWidget(cpu2_.Plot->parentWidget(), 1);
    Row2->addWidget(queue_.Plot->parentWidget(), 3);
}

TSystemMonitor::~TSystemMonitor() {
    // With the timer gone no tick can start a new scan; then each thread is told to stop and
    // joined. A thread uses this as the target of its posts, and destroying a std::thread that is
    // still joinable terminates the program.
    Stop();
    JoinFinishedScans(true, true);
}

// The box around plot and footer is not returned; the constructor reaches it through
// Plot->parentWidget() to place it in a row. The Qt parents own the widgets.
TSystemMonitor::TChart TSystemMonitor::MakeChart(QWidget* Page, const char* Name, const char* Footer) {
    auto* Box = new QWidget(Page);
    auto* L = new QVBoxLayout(Box);
    L->setContentsMargins(0, 0, 0, 0);
    L->setSpacing(1);
    TChart C;
    C.Plot = new TPlotWindow32(Box);
    C.Plot->setObjectName(Name);
    C.Plot->setMinimumSize(60, 40);
    C.Plot->Caption.clear();
    C.Plot->CaptionX.clear();
    C.Plot->CaptionY.clear();
    C.Plot->SetContrast(0);
    C.Plot->SetPlotColor(C.Plot->palette().color(QPalette::Base));
    C.Plot->SetBackColor(C.Plot->palette().color(QPalette::Window));
    C.Plot->SetMargins(40, 0);
    C.Plot->Plot().XTextEnabled = false;
    C.Plot->Colors.Line = kSeriesColor;
    C.Plot->Data().Setup(kMonitorSamples, true, 1, 1, -float(kMonitorSamples));
    C.Plot->Plot().SetRange(1, 0, C.Plot->Data().LastX(), C.Plot->Data().FirstX());
    C.Footer = new QLabel(tr(Footer), Box);
    C.Footer->setObjectName(QString(Name) + "Footer");
    C.Footer->setAlignment(Qt::AlignHCenter);
    L->addWidget(C.Plot, 1);
    L->addWidget(C.Footer);
    return C;
}

void TSystemMonitor::AddPages(QTabWidget& Panel) {
    Panel.addTab(systemPage_, tr("SYSTEM MONITOR"));
    Panel.addTab(programPage_, tr("PROGRAM MONITOR"));
    connect(&Panel, &QTabWidget::currentChanged, this, [this, &Panel](int) {
        QWidget* W = Panel.currentWidget();
        const TPage Now = W == systemPage_ ? TPage::System : W == programPage_ ? TPage::Program : TPage::Other;
        // Changing between two foreign tabs gives Other both times and ends here. shown_ must be
        // set before Redraw, which picks the charts by it; for Other, Redraw just renews the
        // footers.
        if (Now == shown_) return;
        shown_ = Now;
        Redraw();
    });
}

void TSystemMonitor::Start() {
    if (timer_) return;
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { Sample(); });
    timer_->start(kSecondMs);
}

void TSystemMonitor::Stop() {
    delete timer_;
    timer_ = nullptr;
}

// ---- Sampling ---------------------------------------------------------------------------------

double TSystemMonitor::ChartMax(const TChart& C) const {
    const TData& D = C.Plot->Data();
    double Max = 0;
    for (int I = 0; I < D.Count(); ++I) Max = std::max(Max, double(D.GetValue(I)));
    return Max;
}

// Pushes first and measures afterwards, so the new value takes part in the axis limit. With a
// counter of 61 the chart starts at x 1 and its newest point is at 60; a counter of 3 gives a
// start of -57, as the subtraction is done in float and does not wrap.
void TSystemMonitor::AddPoint(const TChart& C, double Value, const std::function<double(double)>& AxisMax) {
    TData& D = C.Plot->Data();
    D.Push(float(Value));
    // The x of the newest point is the sample counter.
    D.Setup(kMonitorSamples, true, 1, 1, float(samples_.Counter) - kMonitorSamples);
    C.Plot->Plot().SetRange(AxisMax(ChartMax(C)), 0, D.LastX(), D.FirstX());
}

// Overwrites all 60 points, Value(0) being the oldest. The caller takes the axis limit from the
// ring, since the plot got no points while its page was hidden.
void TSystemMonitor::Refill(const TChart& C, const std::function<double(int)>& Value, double AxisMax) {
    TData& D = C.Plot->Data();
    D.Setup(kMonitorSamples, true, 1, 1, float(samples_.Counter) - kMonitorSamples);
    for (int I = 0; I < kMonitorSamples; ++I) D.SetValue(I, float(Value(I)));
    C.Plot->Plot().SetRange(AxisMax, 0, D.LastX(), D.FirstX());
}

void TSystemMonitor::Sample() {
    const std::uint32_t Kb = MemoryKb ? MemoryKb() : 0;
    samples_.MemoryKb.Add(Kb);
    // Has to advance before the AddPoint calls, which derive the x range from it.
    ++samples_.Counter;
    const std::int64_t Bps = Speed ? Speed() : 0;
    samples_.Speed.Add(Bps);
    samples_.Queued.Add(QueuedFiles ? QueuedFiles() : 0);
    // Empty for the first reading or a failed one. The Cpu ring then does not move, so it can hold
    // fewer readings than the others.
    std::optional<float> Load = Cpu ? Cpu() : std::nullopt;
    if (Load) {
        samples_.HasCpu = true;
        samples_.Cpu.Add(*Load);
    }

    if (shown_ == TPage::System) {
        AddPoint(memory_, Kb, MemoryAxisMax);
        AddPoint(network_, SpeedPoint(Bps), [](double Max) { return SpeedAxisMax(Max, kSpeedFloorSampling); });
        if (Load) AddPoint(cpu_, CpuPoint(*Load), [](double) { return 100.0; });
        // Counts from the first sample and not from the opening of the page, so this rescan comes
        // 1 to 60 ticks after the one Redraw starts.
        if (samples_.Counter % kDiskRescanSeconds == 0) StartDiskScan();
    } else if (shown_ == TPage::Program) {
        AddPoint(queue_, double(samples_.Queued.Newest()), QueueAxisMax);
        if (Load) AddPoint(cpu2_, CpuPoint(*Load), [](double) { return 100.0; });
    }
    UpdateFooters();

    // The standalone chart gets its point whichever page is shown, because Redraw does not refill
    // it. Zero stays 0 here, without SpeedPoint's 0.1.
    if (speedChart_) {
        speedChart_->Data().Push(float(double(Bps) / 1024));
        speedChart_->Plot().AutoScale();
        speedChart_->setToolTip(QString::fromStdString(SpeedFooter(Bps)));
    }
}

void TSystemMonitor::UpdateFooters() {
    memory_.Footer->setText(QString::fromStdString(MemoryFooter(samples_.MemoryKb.Newest())));
    network_.Footer->setText(QString::fromStdString(SpeedFooter(samples_.Speed.Newest())));
    if (samples_.HasCpu) {
        const QString Text = QString::fromStdString(CpuFooter(samples_.Cpu.Newest()));
        cpu_.Footer->setText(Text);
        cpu2_.Footer->setText(Text);
    }
    queue_.Footer->setText(QString::fromStdString(QueueFooter(samples_.Queued.Newest())));
}

void TSystemMonitor::Redraw() {
    const TSystemSamples& S = samples_;
    if (shown_ == TPage::System) {
        Refill(memory_, [&](int I) { return double(S.MemoryKb.Oldest(I)); }, MemoryAxisMax(double(S.MemoryKb.Max())));
        // The ring holds bytes per second while the axis is in KB/s, so the maximum is taken over
        // converted points. The floor of 1000 lasts until the next tick, when Sample scales with
        // 100.
        double SpeedMax = 0;
        for (int I = 0; I < kMonitorSamples; ++I) SpeedMax = std::max(SpeedMax, SpeedPoint(S.Speed.Oldest(I)));
        Refill(network_, [&](int I) { return SpeedPoint(S.Speed.Oldest(I)); }, SpeedAxisMax(SpeedMax, kSpeedFloorRedraw));
        if (S.HasCpu) Refill(cpu_, [&](int I) { return CpuPoint(S.Cpu.Oldest(I)); }, 100);
        StartDiskScan();
    } else if (shown_ == TPage::Program) {
        Refill(queue_, [&](int I) { return double(S.Queued.Oldest(I)); }, QueueAxisMax(double(S.Queued.Max())));
        if (S.HasCpu) Refill(cpu2_, [&](int I) { return CpuPoint(S.Cpu.Oldest(I)); }, 100);
    }
    UpdateFooters();
}

// ---- Disks ------------------------------------------------------------------------------------

void TSystemMonitor::JoinFinishedScans(bool All, bool StopThem) {
    // All waits for unfinished threads as well and can block; without it, those that have set Done
    // are joined. Stop is checked between records, so a thread still inside ScanDisks finishes
    // that call first. erase returns the next position, hence the increment in the else branch.
    for (auto It = scans_.begin(); It != scans_.end();) {
        if (StopThem) It->Stop->store(true);
        if (All || It->Done->load()) {
            It->Thread.join();
            It = scans_.erase(It);
        } else {
            ++It;
        }
    }
}

void TSystemMonitor::StartDiskScan() {
    // Older scans are asked to stop but not waited for, so this call does not block on them. A
    // busy one stays in scans_ until a later call joins it.
    for (TScan& S : scans_) S.Stop->store(true);
    JoinFinishedScans(false, false);
    disks_.clear();
    diskBars_->update();
    // Marks the records of this scan. Posts from an older one may already wait in the event queue,
    // where the Stop flag cannot reach them, so DiskRecord compares this number.
    const int Number = ++scan_;
    // The flags are shared pointers because the thread and the vector entry both use them, and the
    // entry can be moved when scans_ grows or shrinks.
    TScan S{{}, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    // The thread reads the disks and posts each record; it touches nothing of this object.
    S.Thread = std::thread([this, Number, Stop = S.Stop, Done = S.Done] {
        for (TDiskRecord& R : ScanDisks()) {
            if (Stop->load()) break;
            QMetaObject::invokeMethod(
                this, [this, Number, R = std::move(R)] { DiskRecord(Number, R); }, Qt::QueuedConnection);
        }
        Done->store(true);
    });
    scans_.push_back(std::move(S));
}

void TSystemMonitor::DiskRecord(int Scan, const TDiskRecord& Record) {
    // If scan 3 starts while two records of scan 2 are queued, 2 != 3 drops both; otherwise those
    // disks could appear twice.
    if (Scan != scan_) return;
    disks_.push_back(Record);
    diskBars_->update();
}

// Joins without setting Stop. The records are still queued calls on return and reach Disks() once
// the event loop has run.
void TSystemMonitor::WaitForDiskScans() { JoinFinishedScans(true, false); }

// ---- Speed chart ------------------------------------------------------------------------------

TPlotWindow32* TSystemMonitor::SetupSpeedChart(QWidget* Parent, const std::string& Scheme) {
    if (!speedChart_) {
        speedChart_ = new TPlotWindow32(Parent);
        speedChart_->setObjectName("pnlGraph");
        if (Parent && Parent->layout()) Parent->layout()->addWidget(speedChart_);
        else if (Parent) speedChart_->setGeometry(Parent->rect());
        // The sample count comes from the parent's width at creation, less 2 and at least 2: a
        // width of 120 keeps 118 samples, close to two minutes.
        speedChart_->Data().Setup(std::max(2, (Parent ? Parent->width() : speedChart_->width()) - 2), true, 1, 1, 0);
        speedChart_->Caption.clear();
        speedChart_->CaptionX.clear();
        speedChart_->CaptionY.clear();
        speedChart_->setToolTip(tr("Download Speed Chart"));
        speedChart_->Plot().TypeLine = TPlotTypeLine::Antialiased;
        speedChart_->Plot().Style = TPlotStyle::Solid;
        speedChart_->SetFramed(false);
        speedChart_->Plot().SetAxisMode(TPlotAxisMode::Plus);
    }
    const QPalette& Pal = speedChart_->palette();
    const TSpeedChartColors C =
        SpeedChartColors(Scheme, RgbOf(Pal.color(QPalette::Window)), RgbOf(Pal.color(QPalette::Base)),
                         RgbOf(Pal.color(QPalette::Highlight)));
    speedChart_->SetPlotColor(Rgb(C.Window));
    speedChart_->SetBackColor(Rgb(C.Background));
    speedChart_->Colors.Grid = Rgb(C.Window);
    speedChart_->Colors.FillFrom = Rgb(C.Background);
    speedChart_->Colors.Line = Rgb(C.Line);
    speedChart_->Colors.FillTo = Rgb(C.Line);
    speedChart_->Plot().AutoScale();
    speedChart_->Plot().Changed(true);
    return speedChart_;
}

TPlotWindow32* TSystemMonitor::Chart(const QString& Name) const {
    // Matches the object names set by MakeChart, so the speed chart and the disk bars are not
    // found here and give null.
    for (const TChart* C : {&memory_, &network_, &cpu_, &queue_, &cpu2_})
        if (C->Plot->objectName() == Name) return C->Plot;
    return nullptr;
}

QString TSystemMonitor::Footer(const QString& Name) const {
    if (Name == "chHDDSpace") return diskFooter_->text();
    for (const TChart* C : {&memory_, &network_, &cpu_, &queue_, &cpu2_})
        if (C->Plot->objectName() == Name) return C->Footer->text();
    return {};
}

}  // namespace tw
