/*
 * Paints the chart and turns mouse gestures into new axis ranges. A change reported through
 * OnInvalidate marks the back buffer stale, and the next paintEvent calls Render, which hands the
 * plot area to plot_, lets it prepare, then draws data, bands and axes from what plot_ returns.
 * The mouse handlers remember the press point and the ranges held at that moment, and end in
 * SetRange or AutoScale on plot_. Hit tests and the overlay read the area that Render set, so they
 * match the last picture drawn.
 */
#include "ui/monitor/plot_window.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace tw {

namespace {

// Dotted grid: four pixels drawn, four left out.
const QVector<qreal> kGridDashes = {4, 4};

QColor Lighten(const QColor& C, int Amount) {
    return QColor(std::clamp(C.red() + Amount, 0, 255), std::clamp(C.green() + Amount, 0, 255),
                  std::clamp(C.blue() + Amount, 0, 255), C.alpha());
}

QString Label(const TPlotAxis& Axis, float Value) {
    return QString::fromStdString(FormatWithSIPrefix(Axis.Digits, Axis.Digits - 1, Value));
}

}  // namespace

// plot_ works on data_ itself, and FollowLogMode compares addresses to tell whether it still does.
// data_ is declared before plot_, so it is built first and destroyed last; keep that order.
TPlotWindow32::TPlotWindow32(QWidget* Parent) : QWidget(Parent), plot_(std::make_unique<TPlot>(data_)) {
    resize(400, 200);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    Caption = tr("Plot");
    CaptionX = QStringLiteral("Hz");
    CaptionY = QStringLiteral("V");
    plot_->OnInvalidate = [this] {
        dirty_ = true;
        cross_ = {-1, -1};  // the repaint wipes the overlay
        update();
    };
    plot_->OnZoomLimit = [this] {
        auto* Box = new QMessageBox(QMessageBox::Information, tr("Scaling"),
                                    tr("The maximum scale along the X axis is reached."), QMessageBox::Ok, this);
        Box->setAttribute(Qt::WA_DeleteOnClose);
        Box->open();
    };
    menu_ = new QMenu(this);
    menu_->setObjectName("internalPopupMenu");
    auto Add = [this](const char* Name, const QString& Text, QKeySequence Keys, auto Run) {
        auto* A = menu_->addAction(Text);
        A->setObjectName(Name);
        if (!Keys.isEmpty()) {
            A->setShortcut(Keys);
            // The shortcut works only while this widget has the focus, so several charts in one
            // window do not compete for the keys. That is why clicking has to give focus, as set
            // below.
            A->setShortcutContext(Qt::WidgetShortcut);
            addAction(A);
        }
        connect(A, &QAction::triggered, this, Run);
        return A;
    };
    Add("pmZoomIn", tr("Zoom &in"), QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Plus), [this] { plot_->ZoomIn(); });
    Add("pmZoomOut", tr("Zoom &out"), QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Minus), [this] { plot_->ZoomOut(); });
    menu_->addSeparator();
    Add("pmZoom1to1", tr("Scale &1:1"), QKeySequence(), [this] { plot_->Zoom1to1(); });
    Add("pmZoom100percent", tr("Show &100%"), QKeySequence(), [this] { plot_->AutoScale(); });
    setFocusPolicy(Qt::ClickFocus);
}

TPlotWindow32::~TPlotWindow32() {
    // The callbacks capture this. plot_ goes later, with the members, so clearing them keeps it
    // from calling into a window being torn down.
    plot_->OnInvalidate = nullptr;
    plot_->OnZoomLimit = nullptr;
}

void TPlotWindow32::SetFramed(bool On) {
    framed_ = On;
    // Changes that move the plot rectangle or the samples pass true; the colour and contrast
    // setters pass false.
    plot_->Changed(true);
}
void TPlotWindow32::SetContrast(int Value) {
    contrast_ = Value;
    plot_->Changed(false);
}
void TPlotWindow32::SetBackColor(const QColor& C) {
    backColor_ = C;
    plot_->Changed(false);
}
void TPlotWindow32::SetPlotColor(const QColor& C) {
    plotColor_ = C;
    plot_->Changed(false);
}

void TPlotWindow32::SetMargins(int Left, int Bottom) {
    marginLeft_ = std::max(0, Left);
    marginBottom_ = std::max(0, Bottom);
    plot_->Changed(true);
}

QRect TPlotWindow32::PlotRect() const {
    const int Frame = framed_ ? 1 : 0;
    return QRect(QPoint(Frame + marginLeft_, Frame), QPoint(width() - 1 - Frame, height() - 1 - Frame - marginBottom_));
}

TPlotRect TPlotWindow32::PlotArea() const {
    // The area is the plot rectangle less one pixel on each side.
    const QRect P = PlotRect();
    // Right and Bottom are exclusive here, unlike in QRect. A rectangle from (41, 1) to (398, 178)
    // becomes columns 42 to 397 and rows 2 to 177.
    return {P.left() + 1, P.top() + 1, P.right(), P.bottom()};
}

bool TPlotWindow32::InArea(const QPoint& Pos) const {
    const TPlotRect A = plot_->Area();
    return Pos.x() >= A.Left && Pos.x() < A.Right && Pos.y() >= A.Top && Pos.y() < A.Bottom;
}

void TPlotWindow32::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    plot_->Changed(true);
}

// ---- Rendering --------------------------------------------------------------------------------

void TPlotWindow32::Render() {
    // The buffer is sized in device pixels, 600 x 300 for a 400 x 200 widget at ratio 1.5; setting
    // its ratio lets the code below draw in widget coordinates.
    const qreal Ratio = devicePixelRatioF();
    if (buffer_.size() != size() * Ratio) buffer_ = QPixmap(size() * Ratio);
    buffer_.setDevicePixelRatio(Ratio);
    // Cleared before drawing, so a change reported meanwhile leaves the picture marked stale. The
    // early returns below also count as rendered.
    dirty_ = false;
    QRect C = rect();
    if (C.isEmpty()) return;
    QPainter P(&buffer_);
    if (framed_) {
        P.setPen(palette().color(QPalette::WindowText));
        P.drawRect(C.adjusted(0, 0, -1, -1));
        C.adjust(1, 1, -1, -1);
        if (C.isEmpty()) return;
    }
    P.setClipRect(C);
    P.fillRect(C, backColor_);
    const QRect Plot = PlotRect();
    if (!Plot.isEmpty()) DrawBackground(P, Plot);
    P.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics M(font());
    if (!Caption.isEmpty())
        P.drawText(C.right() / 2 - M.horizontalAdvance(Caption) / 2, C.top() + 3 + M.ascent(), Caption);

    // What follows is read back from plot_, so the area has to be set and Prepare run first. The
    // half-transparent bands go over the line, and the grid and labels over both.
    plot_->SetArea(PlotArea());
    if (plot_->Area().Empty()) return;
    plot_->Prepare();
    DrawData(P);
    DrawBands(P);
    DrawAxes(P);
}

void TPlotWindow32::DrawBands(QPainter& P) {
    const TPlotRect A = plot_->Area();
    const QRect Area(A.Left, A.Top, A.Right - A.Left, A.Bottom - A.Top);
    const QFontMetrics M(font());
    for (const TPlotBand& B : plot_->Bands) {
        const auto Cols = plot_->BandColumns(B);
        if (!Cols) continue;
        const auto [Left, Right] = *Cols;
        QColor C(int((B.Color >> 16) & 0xFF), int((B.Color >> 8) & 0xFF), int(B.Color & 0xFF), 128);
        P.fillRect(QRect(QPoint(Left, A.Top), QPoint(Right, A.Bottom - 1)), C);
        if (B.Text.empty()) continue;
        const QString Text = QString::fromStdString(B.Text.substr(0, kMaxBandText));
        const int W = M.horizontalAdvance(Text), H = M.height();
        // TextPos counts through a 3 x 3 grid row by row: 5 gives row 1 and column 2, halfway down
        // and starting at the band's right edge. Column 0 puts the text outside the band, ending
        // at its left edge. In the middle row, an area from 0 to 100 and a text height of 20 give
        // Y = 100 - 60 = 40.
        const int Row = B.TextPos / 3, Col = B.TextPos % 3;
        const int Y = Row == 0 ? A.Top : Row == 1 ? A.Bottom - 1 - ((A.Bottom - 1 - A.Top) + H) / 2 : A.Bottom - 1 - H;
        const int X = Col == 0 ? Left - W : Col == 1 ? Left + (Right - Left - W) / 2 : Right;
        P.save();
        // Text beside a band near the edge would otherwise run into the margin. The restore brings
        // back Render's wider clip, which the axis labels need.
        P.setClipRect(Area);
        C.setAlpha(255);
        P.setPen(C);
        P.drawText(X, Y + M.ascent(), Text);
        P.restore();
    }
}

void TPlotWindow32::SetLogMode(TLogMode Mode) {
    plot_->SetLogMode(Mode);
    FollowLogMode();
}

void TPlotWindow32::DataChanged() {
    plot_->ApplyLogMode();
    FollowLogMode();
    plot_->Changed(true);
}

// Goes by the ring plot_ is really drawing, not by the mode asked for. captionReplaced_ makes the
// swap happen once: a second call in log mode would otherwise save "dB" as the caption to put
// back.
void TPlotWindow32::FollowLogMode() {
    const bool Log = &plot_->Data() != &data_;
    if (Log && !captionReplaced_) {
        savedCaptionY_ = CaptionY;
        CaptionY = QStringLiteral("dB");
        captionReplaced_ = true;
    } else if (!Log && captionReplaced_) {
        CaptionY = savedCaptionY_;
        captionReplaced_ = false;
    }
}

// The shift runs from about plus half the contrast at the top to minus half at the bottom. With
// rows 0 to 99, contrast 64 and a channel of 192, row 0 gets 224, row 50 stays 192 and row 99 gets
// 161. Client must not be empty, or N would be 0.
void TPlotWindow32::DrawBackground(QPainter& P, const QRect& Client) {
    if (contrast_ == 0) {
        P.fillRect(Client, plotColor_);
        return;
    }
    const int Top = Client.top(), Bottom = Client.bottom() + 1;
    const int N = Bottom - Top, Mid = (Top + Bottom) / 2;
    for (int Y = Top; Y < Bottom; ++Y) {
        P.setPen(Lighten(plotColor_, contrast_ * (Mid - Y) / N));
        P.drawLine(Client.left(), Y, Client.right(), Y);
    }
}

void TPlotWindow32::DrawData(QPainter& P) {
    const auto& Cols = plot_->Columns();
    const TPlotRect A = plot_->Area();
    if (A.Empty() || Cols.size() < 2) return;
    P.save();
    P.setClipRect(QRect(A.Left, A.Top, A.Right - A.Left, A.Bottom - A.Top));
    P.setRenderHint(QPainter::Antialiasing, plot_->TypeLine == TPlotTypeLine::Antialiased);
    P.setPen(QPen(Colors.Line, 1));
    const bool Signed = !plot_->Data().PositiveOnly();
    for (std::size_t K = 1; K < Cols.size(); ++K) {
        const TPlotColumn& Prev = Cols[K - 1];
        const TPlotColumn& Cur = Cols[K];
        if (Prev.X1 >= 0 && Cur.X1 >= 0) P.drawLine(Prev.X1, Prev.Y1, Cur.X1, Cur.Y1);
        // Signed data can carry two heights per column. The span between them is drawn in the
        // earlier column, and its second point is joined to the next column's first. With equal
        // heights in both columns the line above is enough.
        if (Signed && Prev.X1 >= 0 && Cur.X1 >= 0 && (Prev.Y1 != Prev.Y2 || Cur.Y1 != Cur.Y2)) {
            P.drawLine(Prev.X1, Prev.Y1, Prev.X1, Prev.Y2);
            P.drawLine(Prev.X2, Prev.Y2, Cur.X1, Cur.Y1);
        }
    }
    if (plot_->Style == TPlotStyle::Solid) {
        P.setRenderHint(QPainter::Antialiasing, false);
        const int ZeroY = plot_->ZeroY();
        auto Fill = [&](int X, int Y) {
            if (ZeroY == Y) return;
            // The gradient is stretched over each stroke, so a short column also runs the full way
            // from FillFrom to FillTo.
            QLinearGradient G(X, ZeroY, X, Y);
            G.setColorAt(0, Colors.FillFrom);
            G.setColorAt(1, Colors.FillTo);
            P.setPen(QPen(QBrush(G), 1));
            P.drawLine(X, ZeroY, X, Y);
        };
        for (const TPlotColumn& C : Cols) {
            if (C.X1 <= 0) continue;
            if (!Signed) {
                Fill(C.X1, C.Y1);
                continue;
            }
            // Screen Y grows downward, so above zero means a smaller Y. With ZeroY 100, heights 60
            // and 130 get two strokes, one to each; 60 and 80 get one, to 60.
            const bool Above1 = C.Y1 < ZeroY, Above2 = C.Y2 < ZeroY;
            if (Above1 && Above2) Fill(C.X1, C.Y1);
            else if (!Above1 && !Above2) Fill(C.X2, C.Y2);
            else {
                Fill(C.X1, C.Y1);
                Fill(C.X2, C.Y2);
            }
        }
    }
    P.restore();
}

void TPlotWindow32::DrawAxes(QPainter& P) {
    const TPlotRect A = plot_->Area();
    const TPlotAxis& X = plot_->XAxis();
    const TPlotAxis& Y = plot_->YAxis();
    const QRect Area(A.Left, A.Top, A.Right - A.Left, A.Bottom - A.Top);
    const QColor Tick = Colors.Tick, Grid = Colors.Grid;
    QPen Dotted(Grid, 1);
    Dotted.setDashPattern(kGridDashes);
    const QFontMetrics M(font());
    P.setRenderHint(QPainter::Antialiasing, false);
    // The first and last tick get no mark, grid line or label; an axis with two ticks or fewer
    // shows none.
    auto Inner = [](const TPlotAxis& Axis) {
        return Axis.Ticks.size() > 2 ? std::vector<TPlotTick>(Axis.Ticks.begin() + 1, Axis.Ticks.end() - 1)
                                     : std::vector<TPlotTick>{};
    };
    const auto XInner = Inner(X), YInner = Inner(Y);
    const TPlotAxisMode Mode = plot_->AxisMode();
    for (const TPlotTick& T : XInner) {
        if (T.Pos < 1) continue;
        P.setPen(Tick);
        P.drawLine(T.Pos, A.Bottom + 1, T.Pos, A.Bottom + 4);
        if (plot_->XGridEnabled) {
            if (Mode == TPlotAxisMode::Line) {
                P.setPen(Dotted);
                P.drawLine(T.Pos, A.Top - 1, T.Pos, A.Bottom - 1);
            } else {
                const int Len = Mode == TPlotAxisMode::Plus ? 4 : 8;
                P.setPen(Grid);
                P.drawLine(T.Pos, A.Bottom - Len, T.Pos, A.Bottom - 1);
                P.drawLine(T.Pos, A.Top, T.Pos, A.Top + Len - 1);
                if (Mode == TPlotAxisMode::Plus) {
                    P.save();
                    P.setClipRect(Area);
                    // Draws the upright arms of the crosses. The flat arms come from the Y loop,
                    // so whole crosses need both grids enabled.
                    for (const TPlotTick& U : YInner)
                        if (U.Pos >= 1) P.drawLine(T.Pos, U.Pos - 4, T.Pos, U.Pos + 4);
                    P.restore();
                }
            }
        }
        if (plot_->XTextEnabled && T.Label) {
            const QString S = Label(X, T.Value);
            P.setPen(palette().color(QPalette::WindowText));
            P.drawText(T.Pos - M.horizontalAdvance(S) / 2, A.Bottom + 11 + M.ascent(), S);
        }
    }
    for (const TPlotTick& T : YInner) {
        if (T.Pos < 1) continue;
        P.setPen(Tick);
        P.drawLine(A.Left - 1, T.Pos, A.Left - 4, T.Pos);
        if (plot_->YGridEnabled) {
            if (Mode == TPlotAxisMode::Line) {
                P.setPen(Dotted);
                P.drawLine(A.Left - 1, T.Pos, A.Right - 1, T.Pos);
            } else {
                const int Len = Mode == TPlotAxisMode::Plus ? 4 : 8;
                P.setPen(Grid);
                P.drawLine(A.Left, T.Pos, A.Left + Len - 1, T.Pos);
                P.drawLine(A.Right - Len, T.Pos, A.Right - 1, T.Pos);
                if (Mode == TPlotAxisMode::Plus) {
                    P.save();
                    P.setClipRect(Area);
                    for (const TPlotTick& U : XInner)
                        if (U.Pos >= 1) P.drawLine(U.Pos - 4, T.Pos, U.Pos + 4, T.Pos);
                    P.restore();
                }
            }
        }
        if (plot_->YTextEnabled && T.Label) {
            const QString S = Label(Y, T.Value);
            P.setPen(palette().color(QPalette::WindowText));
            P.drawText(A.Left - 1 - M.horizontalAdvance(S) - 3, T.Pos + M.ascent() / 2, S);
        }
    }
}

void TPlotWindow32::paintEvent(QPaintEvent*) {
    // The size test also catches a new device pixel ratio, as when the window moves to another
    // screen, which by itself does not set dirty_.
    if (dirty_ || buffer_.size() != size() * devicePixelRatioF()) Render();
    QPainter P(this);
    P.drawPixmap(0, 0, buffer_);
    // The overlay: the zoom band or the crosshair, dotted in the cursor colour.
    QPen Pen(CursorColor, 1, Qt::DotLine);
    P.setPen(Pen);
    P.setBrush(Qt::NoBrush);
    const TPlotRect A = plot_->Area();
    if (zooming_ && !extent_.isNull()) {
        P.drawRect(QRect(origin_, origin_ + extent_).normalized());
    } else if (cross_.x() >= 1 && cross_.y() >= 1) {
        P.drawLine(cross_.x(), A.Top, cross_.x(), A.Bottom - 1);
        P.drawLine(A.Left, cross_.y(), A.Right - 1, cross_.y());
    }
}

// ---- Mouse ------------------------------------------------------------------------------------

void TPlotWindow32::mousePressEvent(QMouseEvent* Event) {
    const QPoint Pos = Event->position().toPoint();
    origin_ = Pos;
    extent_ = {0, 0};
    cross_ = {-1, -1};
    // A pan is computed from the ranges at the press, not from the last step, so rounding does not
    // build up during the drag.
    panX0_ = plot_->XMin();
    panX1_ = plot_->XMax();
    panY0_ = plot_->YMin();
    panY1_ = plot_->YMax();
    if (Event->button() == Qt::LeftButton && InArea(Pos)) {
        zooming_ = true;
        setCursor(Qt::CrossCursor);
    } else if (Event->button() == Qt::RightButton) {
        if (rMouseMode_ == TRMouseMode::Menu) {
            menu_->popup(Event->globalPosition().toPoint());
        } else if (InArea(Pos)) {
            panning_ = true;
            setCursor(Qt::ClosedHandCursor);
        }
    }
    update();
    QWidget::mousePressEvent(Event);
}

void TPlotWindow32::mouseMoveEvent(QMouseEvent* Event) {
    QWidget::mouseMoveEvent(Event);
    const QPoint Pos = Event->position().toPoint();
    const TPlotRect A = plot_->Area();
    if (zooming_) {
        // The band stays within the area even when the pointer leaves it. The inner max keeps the
        // upper bound from falling below the lower one, which std::clamp requires.
        const QPoint Held(std::clamp(Pos.x(), A.Left, std::max(A.Left, A.Right - 1)),
                          std::clamp(Pos.y(), A.Top, std::max(A.Top, A.Bottom - 1)));
        extent_ = Held - origin_;
        update();
        return;
    }
    if (panning_) {
        const int W = std::max(plot_->W(), 1), H = std::max(plot_->H(), 1);
        // The range moves against the pointer so the data follows it. With 0 to 100 across 200
        // pixels, a drag from x = 150 to 130 shifts by 20 * 100 / 200 = 10, giving 10 to 110. Y is
        // subtracted because pixel rows count downward.
        const double ShiftX = double(origin_.x() - Pos.x()) * (panX1_ - panX0_) / W;
        const double ShiftY = double(origin_.y() - Pos.y()) * (panY1_ - panY0_) / H;
        // The arguments run upper Y, lower Y, upper X, lower X. When plot_ refuses the range, the
        // pan ends and the chart goes back to autoscaling.
        if (!plot_->SetRange(panY1_ - ShiftY, panY0_ - ShiftY, panX1_ + ShiftX, panX0_ + ShiftX)) {
            unsetCursor();
            panning_ = false;
            plot_->AutoScale();
        }
        return;
    }
    cross_ = InArea(Pos) ? Pos : QPoint(-1, -1);
    update();
}

void TPlotWindow32::mouseReleaseEvent(QMouseEvent* Event) {
    QWidget::mouseReleaseEvent(Event);
    if (zooming_) {
        unsetCursor();
        zooming_ = false;
        if (!extent_.isNull()) {
            if (extent_.x() < 0 || extent_.y() < 0) {
                plot_->AutoScale();
            } else {
                const QPoint End = origin_ + extent_;
                // The press point is the top left corner in this branch, so Ya is the upper Y
                // value and Xa the lower X value.
                const auto [Xa, Ya] = plot_->PixelToValue(origin_.x(), origin_.y());
                const auto [Xb, Yb] = plot_->PixelToValue(End.x(), End.y());
                plot_->SetRange(Ya, Yb, Xb, Xa);
            }
        }
        update();
    }
    if (panning_) {
        unsetCursor();
        panning_ = false;
    }
}

void TPlotWindow32::leaveEvent(QEvent* Event) {
    QWidget::leaveEvent(Event);
    cross_ = {-1, -1};
    update();
}

}  // namespace tw
