/*
 * Turns a ring of samples into pixel columns and axis ticks for a line plot. TPlot reads the
 * samples through data_, which points at the caller's data or at the decibel copy. Zoom, Zoom1to1
 * and AutoScale end in SetRange; a new range or area clears prepared_, and Prepare then rebuilds
 * ticks and columns. TData does not know its plot, so after Push or SetValue the owner has to call
 * Changed(true), and ApplyLogMode before it when the decibel copy is in use.
 */
#include "ui/monitor/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tw {

namespace {

// Mantissas of the tick steps.
constexpr float kStepMantissas[] = {1.0f, 2.5f, 5.0f, 10.0f};
// Samples between the zoom limit's warning (Step / 55) and the width it widens to (Step / 25).
constexpr double kNarrowestSpanDivisor = 55;
constexpr double kWidenedHalfSpanDivisor = 50;
// Pixels a label keeps from the ends of its axis.
constexpr int kXLabelMargin = 32;
constexpr int kYLabelMarginBottom = 17;
constexpr int kYLabelMarginTop = 16;
// Pixels per tick.
constexpr int kXTickSpacing = 50;
constexpr int kYTickSpacing = 20;
// Columns farther than this many samples from the first have no data.
constexpr double kColumnIndexLimit = 2147483646.0;

bool Finite(float V) { return std::isfinite(V); }

}  // namespace

// ---- TData ------------------------------------------------------------------------------------

void TData::Setup(std::int32_t Requested, bool PositiveOnly, float Reference, float Rate, float FirstX) {
    const std::int32_t Count = (Requested < 2 || Requested > kPlotMaxSamples) ? 0 : Requested;
    if (Count != this->Count()) {
        // Resizing keeps the samples in their order: unroll the ring first.
        std::vector<float> Ordered(std::size_t(Count), 0.0f);
        // GetValue still reads the old ring here, so values_ and head_ are replaced after the
        // loop. Going from 5 samples to 3 keeps the three oldest; growing adds zeros at the newest
        // end.
        for (std::int32_t I = 0; I < Count && I < this->Count(); ++I) Ordered[std::size_t(I)] = GetValue(I);
        values_ = std::move(Ordered);
        head_ = 0;
    }
    if (std::fabs(FirstX) < kPlotRangeLimit) firstX_ = FirstX;
    rate_ = (Rate > 0 && double(Requested) * Rate < kPlotRangeLimit) ? Rate : 1.0f;
    step_ = 1.0f / rate_;
    reference_ = (Reference > 0 && Reference < kPlotRangeLimit) ? Reference : 1.0f;
    // The last sample lies Count - 1 steps after the first: 5 samples from 10 at Rate 2 end at 12.
    lastX_ = this->Count() < 2 ? 1.0f : firstX_ + float(this->Count() - 1) * step_;
    positiveOnly_ = PositiveOnly;
}

float TData::GetValue(std::int32_t Index) const {
    if (Index < 0 || Index >= Count()) return 0;
    return values_[std::size_t((head_ + Index) % Count())];
}

void TData::SetValue(std::int32_t Index, float Value) {
    if (Index < 0 || Index >= Count()) return;
    values_[std::size_t((head_ + Index) % Count())] = Value;
}

void TData::Push(float Value) {
    if (values_.empty()) return;
    values_[std::size_t(head_)] = Value;  // the oldest slot becomes the newest
    head_ = (head_ + 1) % Count();
}

// ---- Range ------------------------------------------------------------------------------------

bool TPlot::SetRange(double YMax, double YMin, double XMax, double XMin) {
    if (!(XMax > XMin) || !(YMax > YMin)) return false;
    for (double V : {YMax, YMin, XMax, XMin})
        if (!(std::fabs(V) < kPlotRangeLimit)) return false;
    const double Step = data_->Step();
    // With Step 1, a span of 0.01 is under 0.018 and becomes 0.04 around the same centre. The
    // requested Y range is dropped, so a false answer can still mean that X changed.
    if (XMax - XMin < Step / kNarrowestSpanDivisor) {
        const double Centre = (XMax + XMin) / 2;
        xMin_ = Centre - Step / kWidenedHalfSpanDivisor;
        xMax_ = Centre + Step / kWidenedHalfSpanDivisor;
        Changed(true);
        if (OnZoomLimit) OnZoomLimit();
        return false;
    }
    xMin_ = XMin;
    xMax_ = XMax;
    yMin_ = YMin;
    yMax_ = YMax;
    Changed(true);
    return true;
}

bool TPlot::AutoScale() {
    bool Any = false;
    float Max = 0, Min = 0;
    for (std::int32_t I = 0; I < data_->Count(); ++I) {
        const float V = data_->GetValue(I);
        if (!Finite(V)) continue;
        if (!Any) Max = Min = V;
        Max = std::max(Max, V);
        Min = std::min(Min, V);
        Any = true;
    }
    if (!Any) return SetRange(1, -1, 1, 0);
    double Hi = Max, Lo = Min;
    if (Hi == Lo) {
        // A flat line gets a band around it: half a percent for large values (either sign),
        // half a unit for small ones.
        if (std::fabs(Hi) >= 1000) {
            // A flat 2000 becomes 1990 to 2010. Without a band, SetRange would refuse the equal
            // ends.
            const double Margin = std::fabs(Hi) * 0.005;
            Hi += Margin;
            Lo -= Margin;
        } else {
            Hi += 0.5;
            Lo -= 0.5;
        }
    }
    // The decibel copy is marked PositiveOnly yet can lie wholly below zero; Lo = 0 would then be
    // above Hi and SetRange would refuse the range.
    if (data_->PositiveOnly() && Hi > 0) Lo = 0;
    return SetRange(Hi, Lo, data_->LastX(), data_->FirstX());
}

bool TPlot::Zoom1to1() {
    const std::int32_t Count = data_->Count();
    if (Count == 0) return SetRange(1, -1, 1, 0);
    const double Scaled = xMin_ * data_->Rate();
    std::int32_t Start;
    if (Scaled <= -0.49999) Start = 0;
    else if (Scaled >= kPlotMaxSamples) Start = kPlotMaxSamples - 1;
    else Start = std::int32_t(std::lround(Scaled));
    Start = std::clamp(Start, 0, Count - 1);
    bool Any = false;
    float Max = 0, Min = 0;
    const std::int64_t End = std::min<std::int64_t>(std::int64_t(Start) + std::max(W(), 0), Count - 1);
    for (std::int64_t I = Start; I <= End; ++I) {
        const float V = data_->GetValue(std::int32_t(I));
        if (!Finite(V)) continue;
        if (!Any) Max = Min = V;
        Max = std::max(Max, V);
        Min = std::min(Min, V);
        Any = true;
    }
    if (!Any) return SetRange(1, -1, 1, 0);
    return SetRange(Max, data_->PositiveOnly() ? 0 : Min, xMin_ + W() * double(data_->Step()), xMin_);
}

void TPlot::Zoom(double Factor) {
    if (!(Factor > 0) || Factor == 1) return;
    // G is the share of each half span cut away. Factor 2 gives 0.5, so 0 to 8 becomes 2 to 6;
    // factor 0.5 gives -1 and widens it to -4 to 12. SetRange still applies its limits.
    const double G = 1 - 1 / Factor;
    const double Dy = (yMax_ - yMin_) / 2 * G;
    const double Dx = (xMax_ - xMin_) / 2 * G;
    SetRange(yMax_ - Dy, yMin_ + Dy, xMax_ - Dx, xMin_ + Dx);
}

// ---- Pixels -----------------------------------------------------------------------------------

void TPlot::SetArea(const TPlotRect& Area) {
    if (Area == area_) return;
    area_ = Area;
    prepared_ = false;
}

int TPlot::ValueToX(double X) const {
    // W() is one less than the pixel count, so xMin_ lands on Left and xMax_ on Right - 1. Adding
    // 0.5 before the cut rounds to the nearest pixel inside the range.
    const double A = (X - xMin_) * W() / (xMax_ - xMin_);
    if (!(std::fabs(A) < kPlotPixelLimit)) return kPlotNoPixel;
    return area_.Left + int(std::trunc(A + 0.5));
}

int TPlot::ValueToY(double V) const {
    const double A = (V - yMin_) / (yMax_ - yMin_) * H();
    // Y runs downwards, so a value far above the range gets a large negative pixel. Unlike
    // ValueToX, this gives a clamped pixel and not a marker.
    if (!(std::fabs(A) < kPlotPixelLimit)) return A > 0 ? -kPlotPixelLimit : kPlotPixelLimit;
    return area_.Bottom - int(std::trunc(A + 0.5)) - 1;
}

std::pair<double, double> TPlot::PixelToValue(int X, int Y) const {
    // An area one pixel wide or high is not Empty, yet its W() or H() is 0 and would be a divisor
    // below.
    if (area_.Empty() || W() <= 0 || H() <= 0) return {0, 0};
    if (X < area_.Left || X >= area_.Right || Y < area_.Top || Y >= area_.Bottom) return {0, 0};
    return {xMin_ + double(X - area_.Left) / W() * (xMax_ - xMin_),
            yMin_ + double(area_.Bottom - Y - 1) / H() * (yMax_ - yMin_)};
}

double TPlot::ValueAt(double X) const {
    // A is the fractional sample index: FirstX 0, Rate 2 and X 1.25 give 2.5, halfway between
    // samples 2 and 3.
    const double A = (X - data_->FirstX()) * data_->Rate();
    if (!(std::fabs(A) <= kPlotMaxSamples)) return kPlotNoValue;
    const double Lo = std::floor(A), Hi = std::ceil(A);
    if (Lo < 0 || Hi > data_->Count() - 1) return kPlotNoValue;
    const float L = data_->GetValue(std::int32_t(Lo)), R = data_->GetValue(std::int32_t(Hi));
    double V = Lo == Hi ? double(L) : L + (R - double(L)) * (A - Lo);
    return std::isfinite(V) ? V : kPlotNoValue;
}

// ---- Preparing --------------------------------------------------------------------------------

void TPlot::Changed(bool Recompute) {
    if (Recompute) prepared_ = false;
    if (OnInvalidate) OnInvalidate();
}

void TPlot::Prepare() {
    if (prepared_) return;
    BuildTicks(false);
    BuildTicks(true);
    BuildColumns();
    prepared_ = true;
}

void TPlot::BuildTicks(bool Vertical) {
    TPlotAxis& Axis = Vertical ? yAxis_ : xAxis_;
    const double Lo = Vertical ? yMin_ : xMin_, Hi = Vertical ? yMax_ : xMax_;
    const int Span = Vertical ? H() : W();
    // Two end ticks plus one per full spacing: a W() of 400 gives 10. The lower bound keeps both
    // end ticks when the area is empty.
    const int N = std::max(2, Span / (Vertical ? kYTickSpacing : kXTickSpacing) + 2);
    // Pixel of the first and last tick; even spacing walks from the first towards the last.
    const int First = Vertical ? area_.Bottom - 1 : area_.Left;
    const int Last = Vertical ? area_.Top : area_.Right - 1;
    const int Extent = Vertical ? area_.Bottom - area_.Top - 1 : area_.Right - area_.Left - 1;
    Axis.Ticks.assign(std::size_t(N), TPlotTick{});

    // An end within a five-hundredth of the larger magnitude gets the value 0 but keeps its pixel;
    // for -0.001 to 1 the limit is 0.002.
    const double E = std::max(std::fabs(Lo), std::fabs(Hi)) / 500;
    const double EndZero = E == 0 ? 1e-12 : E;
    Axis.Ticks.front() = {First, float(std::fabs(Lo) <= EndZero ? 0 : Lo), false};
    Axis.Ticks.back() = {Last, float(std::fabs(Hi) <= EndZero ? 0 : Hi), false};

    const double Larger = std::max(Lo, Hi);
    double R = std::fabs(Larger) <= 1e-12 ? (Hi - Lo) * 1e9 : (Hi - Lo) / Larger;
    R = std::fabs(float(R));
    // Labels need more digits the smaller the span is against the upper end: 0 to 100 gets 3,
    // while 1000 to 1001 has R near 0.001 and gets 2 + 3 = 5.
    Axis.Digits = R > 0 ? std::max(3, int(std::trunc(std::log10(0.5 / R))) + 3) : 3;

    // Round steps give way to even spacing when the span is below 0.005 percent of the upper end
    // or there are fewer than three inner ticks.
    if (R < 5e-5 || N < 5) {
        for (int I = 1; I <= N - 2; ++I) {
            const int Offset = int(std::lround(double(Extent) / (N - 1) * I));
            Axis.Ticks[std::size_t(I)] = {Vertical ? First - Offset : First + Offset,
                                          float(Lo + I * (Hi - Lo) / (N - 1)), true};
        }
        return;
    }
    // Takes the first round step not below the even one. For 0 to 100 with N 10 the even step is
    // 11.1, so M is 1.11 and S becomes 25. The factor 0.999999 lets a mantissa a hair above an
    // entry still use it.
    const auto [M, K] = SplitMantissa((Hi - Lo) / (N - 1));
    double S = 1;
    for (float Entry : kStepMantissas) {
        if (M * 0.999999 <= Entry) {
            S = std::pow(10.0, K) * Entry;
            break;
        }
    }
    double F = S * std::ceil(Lo / S);
    // The end tick already stands at Lo, so the inner ticks begin one step later.
    if (F == Lo) F = Lo + S;
    const double InnerZero = E == 0 ? 1e-4 : E / 2000;
    for (int J = 1; J <= N - 2; ++J) {
        double V = F + S * (J - 1);
        // Sums such as -0.3 + 3 * 0.1 miss zero by a rounding error, which the label would
        // otherwise show.
        if (std::fabs(V) <= InnerZero) V = 0;
        TPlotTick& T = Axis.Ticks[std::size_t(J)];
        T.Value = float(V);
        T.Pos = Vertical ? ValueToY(V) : ValueToX(V);
        // The step is rounded up, so inner ticks can reach or pass the far end; Pos -1 hides them.
        // For 0 to 100 in steps of 25 that begins at 100, where the end tick stands. Ticks too
        // close to an end keep their pixel but lose the label.
        if (!Vertical) {
            if (T.Pos <= area_.Left + kXLabelMargin) T.Label = false;
            else if (T.Pos >= area_.Right - 1) { T.Label = false; T.Pos = -1; }
            else T.Label = T.Pos < area_.Right - kXLabelMargin;
        } else {
            if (T.Pos > area_.Bottom - kYLabelMarginBottom) T.Label = false;
            else if (T.Pos <= area_.Top) { T.Label = false; T.Pos = -1; }
            else T.Label = T.Pos > area_.Top + kYLabelMarginTop;
        }
    }
}

void TPlot::BuildColumns() {
    columns_.clear();
    const int Width = W();
    if (Width <= 1) return;
    columns_.resize(std::size_t(Width) + 1);
    const double Span = xMax_ - xMin_;
    const double FirstX = data_->FirstX(), Rate = data_->Rate();
    const std::int32_t Count = data_->Count();
    for (int I = 0; I <= Width; ++I) {
        TPlotColumn& C = columns_[std::size_t(I)];
        // A column takes the samples within half a pixel of its centre. With xMin_ and FirstX 0,
        // Rate 1, Span 128 and Width 64, column 10 runs from 19 to 21; sample 21 also counts for
        // column 11.
        const double Lo = (xMin_ + (I - 0.5) / Width * Span - FirstX) * Rate;
        const double Hi = (xMin_ + (I + 0.5) / Width * Span - FirstX) * Rate;
        std::int64_t First = std::fabs(Lo) >= kColumnIndexLimit ? -1 : std::max<std::int64_t>(0, std::int64_t(std::ceil(Lo)));
        std::int64_t Last = std::fabs(Hi) >= kColumnIndexLimit ? -1 : std::min<std::int64_t>(Count - 1, std::int64_t(std::floor(Hi)));
        double Min = -kPlotNoValue, Max = kPlotNoValue;  // no data
        if (First >= 0 && Last >= 0) {
            // Either the zoom is so close that no sample falls in this column, or the column lies
            // past the last sample; ValueAt interpolates in the first case and gives kPlotNoValue
            // in the second.
            if (Last < First) {
                Min = Max = ValueAt(xMin_ + double(I) / Width * Span);
            } else {
                bool Any = false;
                for (std::int64_t S = First; S <= Last; ++S) {
                    const float V = data_->GetValue(std::int32_t(S));
                    if (!Finite(V)) continue;
                    if (!Any) Min = Max = V;
                    Min = std::min<double>(Min, V);
                    Max = std::max<double>(Max, V);
                    Any = true;
                }
            }
        }
        C.Min = float(Min);
        C.Max = float(Max);
        // Columns without data end here too, since their marks of 1e21 exceed the limit, and so
        // leave a gap.
        if (Max > kPlotRangeLimit || Min < -kPlotRangeLimit) {
            C.X1 = C.Y1 = C.X2 = C.Y2 = -1;
            continue;
        }
        C.X1 = area_.Left + I;
        C.Y1 = ValueToY(Max);
        if (data_->PositiveOnly()) {
            C.X2 = C.Y2 = -1;
        } else {
            C.X2 = area_.Left + I;
            C.Y2 = ValueToY(Min);
        }
    }
}

// ---- Log mode ---------------------------------------------------------------------------------

void TPlot::SetLogMode(TLogMode Mode) {
    if (Mode == logMode_) return;
    logMode_ = Mode;
    // data_ must be switched first, because AutoScale measures whatever data_ points at.
    ApplyLogMode();
    AutoScale();
}

bool TPlot::ApplyLogMode() {
    if (logMode_ == TLogMode::None || !source_.PositiveOnly()) {
        data_ = &source_;
    } else {
        if (!log_) log_ = std::make_unique<TData>();
        log_->Setup(source_.Count(), true, source_.Reference(), source_.Rate(), source_.FirstX());
        for (std::int32_t I = 0; I < source_.Count(); ++I) {
            const float V = source_.GetValue(I);
            // With Reference 1, a sample of 100 becomes 40 and one of 0.1 becomes -20.
            log_->SetValue(I, V > 0 ? float(20 * std::log10(double(V) / source_.Reference())) : -1000.0f);
        }
        data_ = log_.get();
    }
    prepared_ = false;
    return data_ != &source_;
}

// ---- Bands ------------------------------------------------------------------------------------

std::optional<std::pair<int, int>> TPlot::BandColumns(const TPlotBand& Band) const {
    if (Band.MinPixels == 0) return std::nullopt;
    const double Start = std::max(Band.Center - Band.Width / 2, xMin_);
    const double End = std::min(Band.Center + Band.Width / 2, xMax_);
    if (!(Start <= End)) return std::nullopt;
    const int P1 = ValueToX(Start), P2 = ValueToX(End);
    if (P1 == kPlotNoPixel || P2 == kPlotNoPixel) return std::nullopt;
    const int Mid = (P1 + P2) / 2;
    // A narrow band grows around Mid: at pixel 100 with MinPixels 4 it covers 99 to 102. At the
    // border of the area the clipping may leave fewer columns.
    const int Left = std::max(std::min(Mid - (Band.MinPixels + 1) / 2 + 1, P1), area_.Left);
    const int Right = std::min(std::max(Mid + Band.MinPixels / 2, P2), area_.Right - 1);
    if (Right < Left) return std::nullopt;
    return std::make_pair(Left, Right);
}

// ---- Numbers ----------------------------------------------------------------------------------

std::string FormatWithSIPrefix(int Precision, int Digits, double Value) {
    (void)Digits;  // exponent digits: the scaled value never needs an exponent below 1e18
    if (Value == 0) return "0";
    struct Row {
        double Below;
        double Scale;
        const char* Suffix;
    };
    static constexpr Row kRows[] = {
        {9.99999e-19, 1, ""},   {9.99999e-13, 1e15, "f"}, {9.99999e-10, 1e12, "p"},
        {9.99999e-7, 1e9, "n"}, {0.000999999, 1e6, "u"},  {0.999999, 1000, "m"},
        {1000, 1, ""},          {999999, 0.001, "K"},     {9.99999e8, 1e-6, "MEG"},
        {9.99999e11, 1e-9, "G"}, {9.99999e14, 1e-12, "T"}, {9.99999e17, 1e-15, "E15"},
    };
    const double A = std::fabs(Value);
    double Scale = 1;
    const char* Suffix = "";
    for (const Row& R : kRows) {
        // Limits such as 999999 sit just under a power of ten so that a value about to round up
        // takes the next prefix: 999999.5 with Precision 3 prints as "1MEG". A value beyond the
        // last row stays unscaled and has no suffix.
        if (A < R.Below) {
            Scale = R.Scale;
            Suffix = R.Suffix;
            break;
        }
    }
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%.*g", std::clamp(Precision, 1, 17), A * Scale);
    return std::string(Value < 0 ? "-" : "") + Buffer + Suffix;
}

std::pair<double, int> SplitMantissa(double X) {
    if (X == 0 || !std::isfinite(X)) return {0, 0};
    int K = int(std::floor(std::log10(std::fabs(X))));
    double M = X / std::pow(10.0, K);
    // log10 can come out a hair low near a power of ten, which leaves M at 10; this moves it to 1
    // and raises K.
    if (std::fabs(M) >= 10) {
        M /= 10;
        ++K;
    }
    return {M, K};
}

}  // namespace tw
