// The arithmetic of the line plot (plot_window.h draws it): the samples (TData), the visible
// range with autoscale and zoom, the projection of the samples onto pixel columns and the tick
// tables of both axes. No widget and no painter here: the plot works on a plot area given in
// pixels, so every rule can be checked without a window.
//
// Cost follows the width of the plot area, not the number of samples: each pixel column keeps
// only the minimum and maximum of the samples that fall into it, and the columns and ticks are
// computed once per change of range, data or size (Prepared) and reused by every repaint.
//
// The samples are a ring: Push drops the oldest sample and appends a new one in O(1), and
// sample i is always the i-th oldest, so a chart that scrolls one sample per second never moves
// its array. Samples that are not finite (NaN, infinity) are ignored by autoscale and the
// columns: they leave a gap instead of spoiling the range.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw {

// Most samples a plot holds.
inline constexpr std::int32_t kPlotMaxSamples = 4194304;
// Magnitudes from here on are refused as range ends; beyond it a column has no value.
inline constexpr double kPlotRangeLimit = 1e20;
// ValueAt's answer where there is no sample.
inline constexpr double kPlotNoValue = 1e21;
// Pixel offsets are clamped to +/- this before anything is drawn.
inline constexpr int kPlotPixelLimit = 30000;
// ValueToX's answer for an x too far outside the range to have a pixel.
inline constexpr std::int32_t kPlotNoPixel = INT32_MIN + 1;

class TData {
public:
    TData() { Setup(0, false, 1, 1, 0); }

    // Count becomes Requested (0 when it is outside 2 .. kPlotMaxSamples) when it differs;
    // kept samples stay, new ones are 0. FirstX changes only when |FirstX| < 1e20; Rate is the
    // requested one when > 0 and Count x Rate < 1e20, else 1; Reference likewise when
    // 0 < Reference < 1e20.
    void Setup(std::int32_t Requested, bool PositiveOnly, float Reference, float Rate, float FirstX);

    std::int32_t Count() const { return std::int32_t(values_.size()); }
    float FirstX() const { return firstX_; }
    float LastX() const { return lastX_; }
    float Rate() const { return rate_; }
    float Step() const { return step_; }
    float Reference() const { return reference_; }
    bool PositiveOnly() const { return positiveOnly_; }

    // Sample Index (0 the oldest); 0 outside 0 .. Count - 1.
    float GetValue(std::int32_t Index) const;
    // Ignored outside 0 .. Count - 1.
    void SetValue(std::int32_t Index, float Value);
    // Drops sample 0 and appends Value as the last sample (nothing when Count is 0).
    void Push(float Value);

private:
    std::vector<float> values_;  // physical order; sample i is values_[(head_ + i) % Count]
    std::int32_t head_ = 0;
    float firstX_ = 0, lastX_ = 1, rate_ = 1, step_ = 1, reference_ = 1;
    bool positiveOnly_ = false;
};

enum class TPlotStyle { Line, Solid };              // Solid: a gradient fill under the line
enum class TPlotTypeLine { Plain, Antialiased };
enum class TPlotAxisMode { Line, Plus, Ruler };     // dotted grid, plus marks, edge ticks

enum class TLogMode { None, Log, DB };

// A marked x range: drawn as a translucent band at least MinPixels wide, with its text.
struct TPlotBand {
    double Center = 0, Width = 0;  // x units
    std::uint16_t MinPixels = 0;   // 0: not drawn
    std::uint32_t Color = 0xFF0000;  // 0xRRGGBB
    std::string Text;              // at most kMaxBandText characters
    std::uint8_t TextPos = 0;      // 0..8: top, middle, bottom rows; left of, centred on, right of
};
inline constexpr std::size_t kMaxBandText = 127;

// A rectangle in pixels, right and bottom exclusive.
struct TPlotRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool Empty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TPlotRect&) const = default;
};

struct TPlotTick {
    int Pos = 0;  // pixel; -1: not drawn
    float Value = 0;
    bool Label = false;
};

struct TPlotAxis {
    std::vector<TPlotTick> Ticks;  // first and last are the ends of the range
    int Digits = 3;                // significant digits of the labels
};

// One pixel column: the extreme samples it covers and the points drawn for them (X1 < 0: not
// drawn; the second point only for signed data).
struct TPlotColumn {
    float Min = 0, Max = 0;
    int X1 = -1, Y1 = -1, X2 = -1, Y2 = -1;
};

class TPlot {
public:
    explicit TPlot(TData& Data) : source_(Data), data_(&Data) {}

    // ---- Range ----
    double XMin() const { return xMin_; }
    double XMax() const { return xMax_; }
    double YMin() const { return yMin_; }
    double YMax() const { return yMax_; }
    // Refused (false, nothing changes) unless XMax > XMin, YMax > YMin and every magnitude is
    // below kPlotRangeLimit. An X span under Step / 55 is widened to Step / 25 around its centre,
    // OnZoomLimit is told, and the answer is false.
    bool SetRange(double YMax, double YMin, double XMax, double XMin);
    // The range of all samples (equal ones widened; PositiveOnly data from 0); X FirstX .. LastX.
    bool AutoScale();
    // One sample per pixel from the current left edge.
    bool Zoom1to1();
    // Factor 2 halves both spans around the centre, 0.5 doubles them; factors <= 0 and 1 do
    // nothing.
    void Zoom(double Factor);
    void ZoomIn() { Zoom(2); }
    void ZoomOut() { Zoom(0.5); }

    // ---- Pixels ----
    // The plot area (the columns lie on it); a change makes the plot unprepared.
    void SetArea(const TPlotRect& Area);
    const TPlotRect& Area() const { return area_; }
    int W() const { return area_.Right - area_.Left - 1; }
    int H() const { return area_.Bottom - area_.Top - 1; }
    int ValueToX(double X) const;
    int ValueToY(double V) const;
    int ZeroY() const { return ValueToY(0); }
    // (0, 0) outside the area.
    std::pair<double, double> PixelToValue(int X, int Y) const;
    // The sample at x, interpolated between neighbours; kPlotNoValue outside the data.
    double ValueAt(double X) const;

    // ---- Drawing state ----
    TPlotStyle Style = TPlotStyle::Line;
    TPlotTypeLine TypeLine = TPlotTypeLine::Antialiased;
    bool XGridEnabled = true, YGridEnabled = true, XTextEnabled = true, YTextEnabled = true;
    TPlotAxisMode AxisMode() const { return axisMode_; }
    void SetAxisMode(TPlotAxisMode Mode) {
        axisMode_ = Mode;
        Changed(true);
    }

    bool Prepared() const { return prepared_; }
    // Recompute: the ticks and columns are rebuilt before the next drawing. Then OnInvalidate.
    void Changed(bool Recompute);
    // Builds the ticks and columns when not Prepared.
    void Prepare();
    const TPlotAxis& XAxis() const { return xAxis_; }
    const TPlotAxis& YAxis() const { return yAxis_; }
    const std::vector<TPlotColumn>& Columns() const { return columns_; }
    // The data drawn: the window's, or its decibel copy in the log mode.
    const TData& Data() const { return *data_; }

    // ---- Log mode ----
    // None draws the samples; Log and DB (the same) draw 20 x log10(v / Reference) of positive
    // data (-1000 for samples <= 0). Setting a new mode applies it and autoscales. Signed data
    // is always drawn as it is.
    TLogMode LogMode() const { return logMode_; }
    void SetLogMode(TLogMode Mode);
    // Builds the copy again from the window's data (after the samples changed); answers
    // whether the copy is in use.
    bool ApplyLogMode();

    // ---- Bands ----
    // MarkerCount bands (default 3); a band with MinPixels 0 is not drawn.
    std::vector<TPlotBand> Bands = std::vector<TPlotBand>(3);
    void SetMarkerCount(std::uint16_t Count) {
        Bands.resize(Count);
        Changed(false);
    }
    // The columns a band covers (left, right), none when it is not drawn or lies outside the range.
    std::optional<std::pair<int, int>> BandColumns(const TPlotBand& Band) const;

    std::function<void()> OnInvalidate;  // the window repaints
    std::function<void()> OnZoomLimit;   // the X span reached its narrowest

private:
    void BuildTicks(bool Vertical);
    void BuildColumns();

    TData& source_;
    TData* data_;
    std::unique_ptr<TData> log_;
    TLogMode logMode_ = TLogMode::None;
    double xMin_ = 0, xMax_ = 1, yMin_ = -1, yMax_ = 1;
    TPlotAxisMode axisMode_ = TPlotAxisMode::Line;
    TPlotRect area_;
    bool prepared_ = false;
    TPlotAxis xAxis_, yAxis_;
    std::vector<TPlotColumn> columns_;
};

// "0" for 0; else the value scaled to one of the SI prefixes ("f" .. "T", "K" thousand, "MEG"
// million, "E15" for 1e15) in general format with Precision significant digits, e.g.
// (3, 2, 1500) -> "1.5K", -0.002 -> "-2m".
std::string FormatWithSIPrefix(int Precision, int Digits, double Value);
// (m, k) with X = m x 10^k and 1 <= |m| < 10 ((0, 0) for 0).
std::pair<double, int> SplitMantissa(double X);

}  // namespace tw
