/*
 * Draws projects of one schedule kind as bars on a time axis and writes bar moves and tree drops
 * back into their schedules. Rebuild picks the projects whose When matches the kind, and
 * RefreshTimeLine then recreates the scene from that list. XOf and PositionAt convert between
 * moments and pixels, both from the current viewport width. A dragged bar reports through
 * itemChange to BarMoved, which updates the project and the bar's text in place. The panel holds
 * plain pointers to projects and bars, so the list has to be rebuilt before a listed project goes
 * away.
 */
#include "ui/monitor/time_line.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "store/project.h"

namespace tw {

namespace {

// Layout of the view, pixels.
constexpr int kSideMargin = 12;
constexpr int kLabelBand = 22;   // division labels above the bars
constexpr int kRowHeight = 34;
constexpr int kBarWidth = 8;
constexpr int kBarHeight = 28;
constexpr int kMinViewWidth = 200;
const QColor kBarColor(32, 114, 69);

// The annotation keeps its CR LF line break; only the text drawn in the scene gets a plain line
// feed.
QString Displayed(const QString& Annotation) { return QString(Annotation).replace("\r\n", "\n"); }

}  // namespace

// A project's bar: a marker at the schedule's time with the annotation beside it. Moves only
// sideways; its panel hears of every move.
class TTimeLineBar : public QGraphicsRectItem {
public:
    // The rectangle is centred on local x 0, so pos().x() is the schedule's own x with no
    // half-width correction. Row fixes y: row 2 lies at 22 + 2 * 34 = 90.
    TTimeLineBar(TTimeLinePanel& Panel, TDClass& Project, int Row)
        : QGraphicsRectItem(-kBarWidth / 2.0, 0, kBarWidth, kBarHeight), panel_(Panel), project_(Project) {
        setBrush(kBarColor);
        setPen(QPen(kBarColor.darker(130)));
        setPos(0, kLabelBand + Row * kRowHeight);
        text_ = new QGraphicsSimpleTextItem(this);
        text_->setPos(kBarWidth, 0);
        setToolTip(QString::fromStdString(Project.Caption));
        setCursor(Qt::SizeHorCursor);
    }
    TDClass& Project() const { return project_; }
    void SetAnnotation(const QString& Text) {
        annotation_ = Text;
        text_->setText(Displayed(Text));
    }
    const QString& Annotation() const { return annotation_; }
    // No X means the schedule has no valid position: the bar stays visible, but hollow, at the
    // left margin and not draggable.
    void Place(std::optional<int> X) {
        placed_ = X.has_value();
        setFlag(ItemIsMovable, placed_);
        setFlag(ItemSendsGeometryChanges, placed_);
        setVisible(true);
        setBrush(placed_ ? QBrush(kBarColor) : QBrush(Qt::NoBrush));
        // moving_ keeps itemChange from treating this placement as a drag, which would write the
        // rounded pixel position back into the schedule.
        moving_ = true;
        setPos(X.value_or(kSideMargin), pos().y());
        moving_ = false;
    }
    bool Placed() const { return placed_; }

protected:
    // Qt calls this twice for a move: before it, where the returned point replaces the requested
    // one, and after it, where the final x goes to the panel. Both need ItemSendsGeometryChanges,
    // which Place sets only for bars with a position.
    QVariant itemChange(GraphicsItemChange Change, const QVariant& Value) override {
        if (Change == ItemPositionChange && !moving_) {
            // Sideways only, and inside the period.
            QPointF P = Value.toPointF();
            const int Left = kSideMargin, Right = std::max(Left, int(scene()->width()) - kSideMargin);
            P.setX(std::clamp(P.x(), double(Left), double(Right)));
            P.setY(pos().y());
            return P;
        }
        if (Change == ItemPositionHasChanged && !moving_) panel_.BarMoved(this, int(std::lround(pos().x())));
        return QGraphicsRectItem::itemChange(Change, Value);
    }
    void mousePressEvent(QGraphicsSceneMouseEvent* Event) override {
        // The right button is kept from the base class, so it opens the menu without starting the
        // item's own press handling.
        if (Event->button() == Qt::RightButton) {
            panel_.BarMenu(this, Event->screenPos());
            Event->accept();
            return;
        }
        QGraphicsRectItem::mousePressEvent(Event);
    }

private:
    TTimeLinePanel& panel_;
    TDClass& project_;
    QGraphicsSimpleTextItem* text_ = nullptr;
    QString annotation_;
    bool placed_ = false;
    bool moving_ = false;
};

// The view: drops from the project tree and the double click.
class TTimeLineView : public QGraphicsView {
public:
    TTimeLineView(QGraphicsScene* Scene, TTimeLinePanel& Panel) : QGraphicsView(Scene, &Panel), panel_(Panel) {
        setAcceptDrops(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setRenderHint(QPainter::Antialiasing);
    }

protected:
    // Accepts a drag only from an item view with the object name "Tree", and only while a project
    // is selected. The dragged data is not read: the selection decides what gets scheduled.
    bool FromTree(QDropEvent* Event) const {
        auto* Source = qobject_cast<QAbstractItemView*>(Event->source());
        return Source && Source->objectName() == "Tree" && panel_.SelectedProject && panel_.SelectedProject();
    }
    void dragEnterEvent(QDragEnterEvent* Event) override {
        if (FromTree(Event)) Event->acceptProposedAction();
        else Event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* Event) override {
        if (FromTree(Event)) Event->acceptProposedAction();
        else Event->ignore();
    }
    void dropEvent(QDropEvent* Event) override {
        if (!FromTree(Event)) return Event->ignore();
        panel_.DropProject(panel_.SelectedProject(), int(mapToScene(Event->position().toPoint()).x()));
        Event->acceptProposedAction();
    }
    void mouseDoubleClickEvent(QMouseEvent* Event) override {
        // Converted to scene x now, because the event is gone when the timer fires. With the panel
        // as context, the call is dropped if the panel is destroyed first.
        const int X = int(mapToScene(Event->position().toPoint()).x());
        // Posted, so that the properties dialog does not run inside the view's mouse handling.
        QTimer::singleShot(0, &panel_, [Panel = &panel_, X] { Panel->OpenAt(X); });
        Event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* Event) override {
        QGraphicsView::mouseReleaseEvent(Event);
        // An empty hint clears the schedule text that BarMoved showed during the drag.
        if (panel_.OnHint) panel_.OnHint({});
    }

private:
    TTimeLinePanel& panel_;
};

TTimeLinePanel::TTimeLinePanel(QWidget* Parent) : QWidget(Parent) {
    setObjectName("pnlScheduleManager");
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(2, 2, 2, 2);
    combo_ = new QComboBox(this);
    combo_->setObjectName("dxcSSelect");
    combo_->addItems({tr("Daily schedule"), tr("Weekly schedule"), tr("Monthly schedule"), tr("Yearly schedule")});
    // Connected after the items are added, so filling the combo box does not trigger a rebuild.
    // Index 0 is Daily, whose enum value is 1, hence the + 1 below; the items must stay in enum
    // order.
    connect(combo_, &QComboBox::currentIndexChanged, this, [this](int Index) {
        if (filling_ || Index < 0) return;
        kind_ = TTimeLineKind(Index + 1);
        Rebuild();
    });
    scene_ = new QGraphicsScene(this);
    view_ = new TTimeLineView(scene_, *this);
    view_->setObjectName("TimeLine");
    L->addWidget(combo_);
    L->addWidget(view_, 1);

    menu_ = new QMenu(this);
    menu_->setObjectName("pmTimeLine");
    auto Add = [this](const char* Name, const QString& Text, auto Run) {
        auto* A = menu_->addAction(Text);
        A->setObjectName(Name);
        connect(A, &QAction::triggered, this, Run);
    };
    Add("miSSelect", tr("Select &Project"), [this] {
        if (menuProject_ && OnSelect) OnSelect(*menuProject_);
    });
    Add("tbTPSetupSchedule", tr("Setup Schedule..."), [this] {
        if (!menuProject_) return;
        if (OnSelect) OnSelect(*menuProject_);
        if (OnOpen) OnOpen(*menuProject_);
        // The opened properties may have changed the schedule or its kind, so the list is
        // collected again.
        Rebuild();
    });
    Add("tbTPRemoveFromSchedule", tr("Remove from Schedule"), [this] {
        if (menuProject_) RemoveFromSchedule(*menuProject_);
    });
}

TTimeLinePanel::~TTimeLinePanel() = default;

void TTimeLinePanel::SetKind(TTimeLineKind Kind) {
    kind_ = Kind;
    // Without filling_, the index change would run the combo box handler and rebuild a second
    // time.
    filling_ = true;
    combo_->setCurrentIndex(int(Kind) - 1);
    filling_ = false;
    Rebuild();
}

// Starts from the Projects callback each time, so no pointer from an earlier list survives.
// Without that callback the list is empty and only the divisions are drawn.
void TTimeLinePanel::Rebuild() {
    listed_.clear();
    menuProject_ = nullptr;  // the project may be gone
    if (Projects)
        for (TDClass* P : Projects())
            if (P && P->When == int(kind_)) listed_.push_back(P);
    RefreshTimeLine();
}

// Linear over the period between the side margins. With a viewport 824 wide, 800 pixels are
// usable, and noon in the daily view gives 12 + 0.5 * 800 = 412.
int TTimeLinePanel::XOf(const QDateTime& At) const {
    const TTimeLineRange R = TimeLineRange(kind_);
    const double Span = double(R.Start.secsTo(R.End));
    const int Width = std::max(kMinViewWidth, view_->viewport()->width()) - 2 * kSideMargin;
    return kSideMargin + int(std::lround(double(R.Start.secsTo(At)) / Span * Width));
}

// The inverse of XOf, to the nearest minute; an x outside the margins is clamped to the period. In
// the 824 pixel daily view, x 412 gives minute 720, 12:00. The right edge gives 1440, cut to 1439,
// so it reads 23:59 and not 0:00 of the following day.
QDateTime TTimeLinePanel::PositionAt(int X) const {
    const TTimeLineRange R = TimeLineRange(kind_);
    const double Span = double(R.Start.secsTo(R.End));
    const int Width = std::max(kMinViewWidth, view_->viewport()->width()) - 2 * kSideMargin;
    const double Fraction = std::clamp(double(X - kSideMargin) / Width, 0.0, 1.0);
    // To the minute; the end of the period is its last minute.
    std::int64_t Minutes = std::llround(Fraction * Span / 60);
    Minutes = std::min<std::int64_t>(Minutes, std::int64_t(Span / 60) - 1);
    return R.Start.addSecs(Minutes * 60);
}

void TTimeLinePanel::DrawDivisions() {
    const TTimeLineRange R = TimeLineRange(kind_);
    // Fills the viewport at least, and grows when the rows need more, so that many projects can be
    // scrolled vertically.
    const int Height = std::max(view_->viewport()->height(), kLabelBand + int(listed_.size()) * kRowHeight + 4);
    const int Width = std::max(kMinViewWidth, view_->viewport()->width());
    scene_->setSceneRect(0, 0, Width, Height);
    const QPen Line(QColor(200, 200, 200));
    const double Span = double(R.Start.secsTo(R.End));
    // One line more than there are divisions: the last closes the period and gets no label. The z
    // value of -1 keeps lines and labels behind the bars.
    for (int I = 0; I <= R.SubDivisions; ++I) {
        const QDateTime At = R.Start.addSecs(std::int64_t(Span * I / R.SubDivisions));
        const int X = XOf(At);
        scene_->addLine(X, kLabelBand - 4, X, Height, Line)->setZValue(-1);
        if (I == R.SubDivisions) break;
        auto* T = scene_->addSimpleText(DivisionLabel(kind_, At));
        T->setPos(X + 2, 2);
        T->setZValue(-1);
    }
}

void TTimeLinePanel::RefreshTimeLine() {
    // QGraphicsScene::clear deletes its items, so the pointers in bars_ dangle until they are
    // cleared too. Nothing may use a bar between the two calls.
    scene_->clear();  // the bars go with it
    bars_.clear();
    DrawDivisions();
    int Row = 0;
    for (TDClass* P : listed_) {
        auto* Bar = new TTimeLineBar(*this, *P, Row++);
        scene_->addItem(Bar);
        Bar->SetAnnotation(BarAnnotation(QString::fromStdString(P->Caption), ScheduleText(kind_, *P)));
        const auto At = SchedulePosition(kind_, *P);
        Bar->Place(At ? std::optional<int>(XOf(*At)) : std::nullopt);
        bars_.push_back(Bar);
    }
}

// Overwrites When with the current kind, so a project from another schedule moves over to this
// one.
bool TTimeLinePanel::DropProject(TDClass* Project, int X) {
    if (!Project) return false;
    SetScheduleFromPosition(kind_, PositionAt(X), *Project);
    if (OnChanged) OnChanged(*Project);
    Rebuild();  // the project is listed now (when it was not), in tree order
    return true;
}

// Runs inside the bar's own itemChange, so it must not rebuild: that would delete the bar while
// its code is still running. The same holds for what OnHint and OnChanged do synchronously. Only
// this bar's text is renewed.
void TTimeLinePanel::BarMoved(TTimeLineBar* Bar, int X) {
    TDClass& P = Bar->Project();
    SetScheduleFromPosition(kind_, PositionAt(X), P);
    const QString Line = ScheduleText(kind_, P);
    Bar->SetAnnotation(BarAnnotation(QString::fromStdString(P.Caption), Line));
    if (OnHint) OnHint(Line);
    if (OnChanged) OnChanged(P);
}

void TTimeLinePanel::MoveBar(int Index, int X) {
    if (Index < 0 || Index >= BarCount()) return;
    // As a drag does: the bar's own move reports the new place.
    bars_[std::size_t(Index)]->setPos(X, bars_[std::size_t(Index)]->pos().y());
}

void TTimeLinePanel::RemoveFromSchedule(TDClass& Project) {
    // 0 matches none of the view kinds, so the following Rebuild leaves the project out. The
    // callbacks run after the change and see the new value.
    Project.When = 0;
    if (OnChanged) OnChanged(Project);
    if (OnSettingsChanged) OnSettingsChanged(Project);
    menuProject_ = nullptr;
    Rebuild();
}

void TTimeLinePanel::OpenAt(int X) {
    // Collected first, because the callbacks below may lead to a rebuild that deletes the bars
    // being walked.
    std::vector<TDClass*> Hit;
    for (TTimeLineBar* B : bars_) {
        if (!B->Placed()) continue;
        const double Left = B->pos().x() - kBarWidth / 2.0;
        // The hit range takes in the annotation's width: a bar at 412 with a text 90 wide answers
        // from 408 to 506. Only x counts, so overlapping bars in several rows all open, in list
        // order.
        const double Right = B->pos().x() + kBarWidth / 2.0 + B->childrenBoundingRect().width();
        if (X >= Left && X <= Right) Hit.push_back(&B->Project());
    }
    for (TDClass* P : Hit) {
        if (OnSelect) OnSelect(*P);
        if (OnOpen) OnOpen(*P);
    }
    if (!Hit.empty()) Rebuild();
}

void TTimeLinePanel::BarMenu(TTimeLineBar* Bar, const QPoint& ScreenPos) {
    // popup returns at once, so the project is remembered for the action that is triggered later.
    // A Rebuild in between sets it to null, and the actions then do nothing.
    menuProject_ = &Bar->Project();
    menu_->popup(ScreenPos);
}

TDClass* TTimeLinePanel::BarProject(int Index) const {
    return Index >= 0 && Index < BarCount() ? &bars_[std::size_t(Index)]->Project() : nullptr;
}

QString TTimeLinePanel::BarText(int Index) const {
    return Index >= 0 && Index < BarCount() ? bars_[std::size_t(Index)]->Annotation() : QString();
}

std::optional<int> TTimeLinePanel::BarX(int Index) const {
    // A bar without a position still sits at the left margin, but that x stands for no time and is
    // not given out.
    if (Index < 0 || Index >= BarCount() || !bars_[std::size_t(Index)]->Placed()) return std::nullopt;
    return int(std::lround(bars_[std::size_t(Index)]->pos().x()));
}

void TTimeLinePanel::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // A new width changes every x from XOf, but not which projects are listed, so the list is
    // kept.
    RefreshTimeLine();
}

}  // namespace tw
