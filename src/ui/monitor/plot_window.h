// TPlotWindow32: a painted line chart over a TData ring (plot.h). One widget draws everything:
// the background shaded from light at the top to dark at the bottom, the line (with a gradient
// fill under it in the solid style), the grid and the labels. No widget per point.
//
// The picture is rendered into a back buffer once per change (TPlot::Changed, a resize); the
// crosshair and the zoom band are drawn over the buffer, so moving the mouse never renders the
// chart again.
//
// Mouse: a left drag inside the plot area draws a band and zooms to it (a band drawn up or to
// the left autoscales); a right drag pans (RMouseMode Hand) or the right button opens the zoom
// menu (RMouseMode Menu). The menu's commands also have keys: Ctrl+Plus and Ctrl+Minus on the
// keypad zoom in and out.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QWidget>
#include <memory>

#include "ui/monitor/plot.h"

class QAction;
class QMenu;

namespace tw {

// The colours a plot draws with (its owner sets them for the window's colour scheme).
struct TPlotColors {
    QColor Line = Qt::red;
    QColor Tick = QColor(0, 127, 0);
    QColor Grid = QColor(128, 128, 128);
    QColor FillFrom = QColor(255, 255, 0);  // at the zero line
    QColor FillTo = Qt::red;                // at the data line
};

enum class TRMouseMode { Hand, Menu };

class TPlotWindow32 : public QWidget {
    Q_OBJECT
public:
    explicit TPlotWindow32(QWidget* Parent = nullptr);
    ~TPlotWindow32() override;

    TData& Data() { return data_; }
    TPlot& Plot() { return *plot_; }
    QMenu& ZoomMenu() { return *menu_; }

    QString Caption, CaptionX, CaptionY;
    void SetFramed(bool On);
    bool Framed() const { return framed_; }
    // Lightening of the background from the middle up (darkening down), 0 for a flat fill.
    void SetContrast(int Value);
    void SetBackColor(const QColor& C);  // around the plot rectangle
    void SetPlotColor(const QColor& C);  // the plot rectangle's shaded field
    void SetRMouseMode(TRMouseMode Mode) { rMouseMode_ = Mode; }
    TRMouseMode RMouseMode() const { return rMouseMode_; }
    QColor CursorColor = Qt::blue;
    TPlotColors Colors;
    // Room left of and below the plot rectangle, for the labels (0: the plot fills the control).
    void SetMargins(int Left, int Bottom);

    // The log mode: the Y caption becomes "dB" while the decibel copy is drawn.
    void SetLogMode(TLogMode Mode);
    // The samples changed while the log mode is on: the copy is made again.
    void DataChanged();

    // The plot area inside the widget (the columns lie on it).
    TPlotRect PlotArea() const;
    // Renders the chart now (the next paint shows it); tests read the picture with grab().
    void Render();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    void DrawBackground(QPainter& P, const QRect& Client);
    void DrawData(QPainter& P);
    void DrawAxes(QPainter& P);
    void DrawBands(QPainter& P);
    void FollowLogMode();
    bool InArea(const QPoint& Pos) const;
    QRect PlotRect() const;

    TData data_;
    std::unique_ptr<TPlot> plot_;
    QMenu* menu_ = nullptr;
    QPixmap buffer_;
    bool dirty_ = true;
    bool framed_ = true;
    int marginLeft_ = 0, marginBottom_ = 0;
    QString savedCaptionY_;
    bool captionReplaced_ = false;
    int contrast_ = 64;
    QColor backColor_ = Qt::white;
    QColor plotColor_ = QColor(192, 192, 192);
    TRMouseMode rMouseMode_ = TRMouseMode::Hand;
    // Mouse state: a zoom band or a pan from Origin; the crosshair at Cross (x < 0: none).
    bool zooming_ = false, panning_ = false;
    QPoint origin_, extent_, cross_{-1, -1};
    double panX0_ = 0, panX1_ = 0, panY0_ = 0, panY1_ = 0;
};

}  // namespace tw
