// The line plot: its samples, range rules, pixel columns, ticks, number texts, and the mouse
// zoom of its window.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>
#include <cmath>
#include <limits>

#include "ui/monitor/plot.h"
#include "ui/monitor/plot_window.h"

using namespace tw;

namespace {

// Checks the line plot from its sample buffer up to the window that zooms it. A TData holds the
// samples. A TPlot reads them and takes a pixel area and a value range, and Prepare then turns
// these into the columns and ticks to draw. So the pixel tests set the area and the range first,
// call Prepare, and only then read results. The window tests drive the same plot through mouse
// events, menu actions and the log mode. Most tests walk a table of cases and print the case's
// name or input on failure.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

void Fill(TData& D, std::initializer_list<float> Values) {
    D.Setup(std::int32_t(Values.size()), D.PositiveOnly(), 1, 1, 0);
    std::int32_t I = 0;
    for (float V : Values) D.SetValue(I++, V);
}

}  // namespace

TEST(PlotData, SetupKeepsItsBounds) {
    // Each case starts from a fresh TData, so a refused rate or first x shows the starting values,
    // 1 and 0. The last x is FirstX + (Count - 1) / Rate: 100 samples at rate 2 from 10 end at 10
    // + 99 * 0.5 = 59.5. One sample or too many give an empty buffer, whose x range is still 0 to
    // 1 and so never has zero width.
    struct Case {
        std::int32_t Count;
        float Rate;
        float FirstX;
        std::int32_t WantCount;
        float WantRate, WantFirstX, WantLastX;
    } Cases[] = {
        {0, 1, 0, 0, 1, 0, 1},
        {1, 1, 0, 0, 1, 0, 1},
        {2, 1, 0, 2, 1, 0, 1},
        {100, 2, 10, 100, 2, 10, 10 + 99 * 0.5f},
        {100, -1, 0, 100, 1, 0, 99},
        {100, 1e19f, 0, 100, 1, 0, 99},   // count x rate reaches 1e20
        {100, 1, 1e21f, 100, 1, 0, 99},   // an x beyond the range keeps the old FirstX
        {kPlotMaxSamples, 1, 0, kPlotMaxSamples, 1, 0, float(kPlotMaxSamples - 1)},
        {kPlotMaxSamples + 1, 1, 0, 0, 1, 0, 1},
    };
    for (const Case& C : Cases) {
        TData D;
        D.Setup(C.Count, true, 1, C.Rate, C.FirstX);
        EXPECT_EQ(D.Count(), C.WantCount) << C.Count;
        EXPECT_FLOAT_EQ(D.Rate(), C.WantRate) << C.Count;
        EXPECT_FLOAT_EQ(D.FirstX(), C.WantFirstX) << C.Count;
        EXPECT_FLOAT_EQ(D.LastX(), C.WantLastX) << C.Count;
    }
}

TEST(PlotData, TheRingKeepsTheOrderThroughPushesAndResizes) {
    TData D;
    D.Setup(4, true, 1, 1, 0);
    // Six pushes into four places drop the two oldest samples, 1 and 2. Index 0 is the oldest
    // sample left, wherever the ring stores it.
    for (float V : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f}) D.Push(V);
    EXPECT_EQ(D.GetValue(0), 3);
    EXPECT_EQ(D.GetValue(3), 6);
    EXPECT_EQ(D.GetValue(4), 0);   // outside: 0
    EXPECT_EQ(D.GetValue(-1), 0);
    D.SetValue(4, 99);             // ignored
    // The ring has wrapped by now, so this proves that SetValue counts from the oldest sample as
    // GetValue does: index 1 held 4 and now holds 40.
    D.SetValue(1, 40);
    EXPECT_EQ(D.GetValue(1), 40);
    D.Setup(6, true, 1, 1, 0);     // growing keeps the samples in order, new ones 0
    const float Want[] = {3, 40, 5, 6, 0, 0};
    for (int I = 0; I < 6; ++I) EXPECT_EQ(D.GetValue(I), Want[I]) << I;
    // Shrinking keeps the samples at the front, not the newest: 3, 40, 5 stay, and index 2 reads
    // 5.
    D.Setup(3, true, 1, 1, 0);
    EXPECT_EQ(D.GetValue(2), 5);
    TData Empty;
    Empty.Push(1);  // nothing to push into
    EXPECT_EQ(Empty.Count(), 0);
}

TEST(PlotRange, AutoScaleTable) {
    // Flat data gets a margin so that the y range has a height: 10 either side of 2000, but 0.5
    // either side of 3 or 0. Positive data starts at 0 whatever its smallest sample is. Without a
    // finite sample y falls back to -1 to 1, even for positive data. X follows the sample count,
    // so skipped samples still take up their place: five samples with two finite ones span 0 to 4.
    struct Case {
        const char* Name;
        bool PositiveOnly;
        std::vector<float> Samples;
        double YMin, YMax, XMin, XMax;
    } Cases[] = {
        {"speed chart at start", true, std::vector<float>(100, 0.f), 0, 0.5, 0, 99},
        {"flat 2000 signed", false, {2000, 2000, 2000}, 1990, 2010, 0, 2},
        {"flat 2000 positive", true, {2000, 2000, 2000}, 0, 2010, 0, 2},
        {"flat -2000 signed", false, {-2000, -2000}, -2010, -1990, 0, 1},
        {"flat 3 signed", false, {3, 3}, 2.5, 3.5, 0, 1},
        {"rising", false, {-5, 0, 10}, -5, 10, 0, 2},
        {"not finite samples skipped", false, {1, kNaN, 3, kInf, -kInf}, 1, 3, 0, 4},
        {"nothing finite", false, {kNaN, kNaN}, -1, 1, 0, 1},
        {"no samples", true, {}, -1, 1, 0, 1},
    };
    for (const Case& C : Cases) {
        TData D;
        D.Setup(std::int32_t(C.Samples.size()), C.PositiveOnly, 1, 1, 0);
        for (std::size_t I = 0; I < C.Samples.size(); ++I) D.SetValue(std::int32_t(I), C.Samples[I]);
        TPlot P(D);
        P.AutoScale();
        EXPECT_NEAR(P.YMin(), C.YMin, 1e-3) << C.Name;
        EXPECT_NEAR(P.YMax(), C.YMax, 1e-3) << C.Name;
        EXPECT_NEAR(P.XMin(), C.XMin, 1e-6) << C.Name;
        EXPECT_NEAR(P.XMax(), C.XMax, 1e-6) << C.Name;
    }
}

TEST(PlotRange, RefusedRangesChangeNothing) {
    struct Case {
        const char* Name;
        double YMax, YMin, XMax, XMin;
    } Cases[] = {
        {"x max = x min", 1, 0, 5, 5},
        {"x max below x min", 1, 0, 4, 5},
        {"y max = y min", 1, 1, 5, 0},
        {"y magnitude 1e20", 1e20, 0, 5, 0},
        {"x magnitude 1e20", 1, 0, 5, -1e20},
        {"not a number", std::nan(""), 0, 5, 0},
    };
    TData D;
    D.Setup(10, false, 1, 1, 0);
    TPlot P(D);
    // SetRange takes the maximum before the minimum and y before x, so this is y 2 to 7 and x 1 to
    // 9. The refused calls below must leave exactly these numbers.
    ASSERT_TRUE(P.SetRange(7, 2, 9, 1));
    int Repaints = 0;
    // Hooked up only after the accepted range, so the count covers the refused calls alone.
    P.OnInvalidate = [&] { ++Repaints; };
    for (const Case& C : Cases) {
        EXPECT_FALSE(P.SetRange(C.YMax, C.YMin, C.XMax, C.XMin)) << C.Name;
        // All four bounds are checked after each case, because a case with one bad axis must not
        // let the other, valid axis through.
        EXPECT_EQ(P.XMin(), 1);
        EXPECT_EQ(P.XMax(), 9);
        EXPECT_EQ(P.YMin(), 2);
        EXPECT_EQ(P.YMax(), 7);
    }
    EXPECT_EQ(Repaints, 0);
}

TEST(PlotRange, ZoomFactorsAndTheNarrowestSpan) {
    TData D;
    D.Setup(100, false, 1, 1, 0);
    TPlot P(D);
    // Zoom keeps the centre and divides both spans by the factor. Factor 2 on x 0 to 40 keeps the
    // centre 20 and halves the span to 20, giving 10 to 30. Zero and negative factors do nothing.
    struct Case {
        double Factor;
        double XMin, XMax, YMin, YMax;
    } Cases[] = {
        {1, 0, 40, -10, 10},
        {0, 0, 40, -10, 10},
        {-2, 0, 40, -10, 10},
        {2, 10, 30, -5, 5},
        {0.5, -20, 60, -20, 20},
    };
    for (const Case& C : Cases) {
        // Set again for each case, since each zoom would otherwise build on the one before.
        ASSERT_TRUE(P.SetRange(10, -10, 40, 0));
        P.Zoom(C.Factor);
        EXPECT_DOUBLE_EQ(P.XMin(), C.XMin) << C.Factor;
        EXPECT_DOUBLE_EQ(P.XMax(), C.XMax) << C.Factor;
        EXPECT_DOUBLE_EQ(P.YMin(), C.YMin) << C.Factor;
        EXPECT_DOUBLE_EQ(P.YMax(), C.YMax) << C.Factor;
    }
    int Warned = 0;
    P.OnZoomLimit = [&] { ++Warned; };
    // False does not mean unchanged here: a span that is too narrow is replaced by one of 0.04
    // about the same centre, 5, and OnZoomLimit is called once.
    EXPECT_FALSE(P.SetRange(10, -10, 5.005, 4.995));  // span 0.01 with one sample per x unit
    EXPECT_EQ(Warned, 1);
    EXPECT_NEAR(P.XMax() - P.XMin(), 0.04, 1e-9);
    EXPECT_NEAR((P.XMax() + P.XMin()) / 2, 5, 1e-9);
    // The span the limit itself chooses, 0.04, must pass the check when it is asked for directly.
    EXPECT_TRUE(P.SetRange(10, -10, 5.02, 4.98));  // wider than Step / 55: taken
    EXPECT_EQ(Warned, 1);
}

TEST(PlotPixels, ValuesAndPixelsMapBothWays) {
    TData D;
    D.Setup(101, false, 1, 1, 0);
    for (int I = 0; I <= 100; ++I) D.SetValue(I, float(I * 2));
    TPlot P(D);
    // Right and Bottom lie one past the last pixel, so W is 111 - 10 - 1 = 100 and the last column
    // is 110.
    P.SetArea({10, 20, 111, 71});  // W 100, H 50
    ASSERT_TRUE(P.SetRange(100, 0, 100, 0));
    EXPECT_EQ(P.ValueToX(0), 10);
    EXPECT_EQ(P.ValueToX(100), 110);
    // The axes treat far values differently: x reports that there is no pixel, while y is clamped
    // to a limit.
    EXPECT_EQ(P.ValueToX(1e9), kPlotNoPixel);
    // Rows grow downwards, so the smallest value lies on the bottom row, 70, and the largest on
    // the top row, 20.
    EXPECT_EQ(P.ValueToY(0), 70);
    EXPECT_EQ(P.ValueToY(100), 20);
    EXPECT_EQ(P.ValueToY(1e9), -kPlotPixelLimit);
    EXPECT_EQ(P.ValueToY(-1e9), kPlotPixelLimit);
    // x is (60 - 10) / 100 of the range and y is (70 - 45) / 50 of it, both 50.
    auto [X, Y] = P.PixelToValue(60, 45);
    EXPECT_DOUBLE_EQ(X, 50);
    EXPECT_DOUBLE_EQ(Y, 50);
    EXPECT_EQ(P.PixelToValue(5, 45), std::make_pair(0.0, 0.0));  // outside the area
    // Between samples the value is interpolated: a quarter of the way from 20 to 22 is 20.5.
    // Beyond the first or last sample nothing is extrapolated.
    EXPECT_DOUBLE_EQ(P.ValueAt(10.25), 20.5);
    EXPECT_DOUBLE_EQ(P.ValueAt(100), 200);
    EXPECT_EQ(P.ValueAt(100.5), kPlotNoValue);
    EXPECT_EQ(P.ValueAt(-0.5), kPlotNoValue);
}

TEST(PlotColumns, OneSamplePerPixelAndGaps) {
    // The speed chart: samples = width, one per column, X from 0 to Count - 1.
    TData D;
    D.Setup(11, true, 1, 1, 0);
    for (int I = 0; I < 11; ++I) D.SetValue(I, float(I));
    D.SetValue(4, kNaN);
    D.SetValue(6, kInf);
    TPlot P(D);
    P.SetArea({1, 1, 12, 22});  // W 10, H 20
    ASSERT_TRUE(P.SetRange(10, 0, 10, 0));
    P.Prepare();
    // W is 10, and both end pixels count, so there are W + 1 columns.
    ASSERT_EQ(P.Columns().size(), 11u);
    for (int I = 0; I < 11; ++I) {
        const TPlotColumn& C = P.Columns()[std::size_t(I)];
        if (I == 4 || I == 6) {
            // A column without a point keeps its place in the list with X1 at -1, so the index
            // still matches the pixel and drawing has to test for -1.
            EXPECT_EQ(C.X1, -1) << "column " << I << " of a sample that is no number has no point";
            continue;
        }
        EXPECT_EQ(C.X1, 1 + I);
        EXPECT_EQ(C.Y1, P.ValueToY(I)) << I;
        EXPECT_EQ(C.X2, -1) << "positive data draws only the upper envelope";
    }
}

TEST(PlotColumns, ManySamplesPerColumnKeepTheirExtremes) {
    TData D;
    D.Setup(1000, false, 1, 1, 0);
    // Odd indexes give 0 to 6 and even ones 0 to -4. A 6 comes every 14 samples and a -4 every 10,
    // so a column of about 100 samples must contain both extremes.
    for (int I = 0; I < 1000; ++I) D.SetValue(I, (I % 2) ? float(I % 7) : -float(I % 5));
    TPlot P(D);
    P.SetArea({0, 0, 11, 50});  // W 10: each column about 100 samples
    ASSERT_TRUE(P.SetRange(10, -10, 999, 0));
    P.Prepare();
    ASSERT_EQ(P.Columns().size(), 11u);
    // The first and last columns are left out of the check; only the inner ones are sure to have a
    // full share of samples.
    for (int I = 1; I < 10; ++I) {
        EXPECT_EQ(P.Columns()[std::size_t(I)].Max, 6) << I;
        EXPECT_EQ(P.Columns()[std::size_t(I)].Min, -4) << I;
        // Signed data uses the second point as well: Y2 is the pixel of the column's minimum.
        EXPECT_EQ(P.Columns()[std::size_t(I)].Y2, P.ValueToY(-4));
    }
}

TEST(PlotColumns, AreaTooNarrowHasNone) {
    // W is Right - 1, so these are widths of -1, 0 and 1, and Prepare must cope with each.
    for (int Right : {0, 1, 2}) {  // plot areas 2 pixels wide or less
        TData D;
        D.Setup(10, true, 1, 1, 0);
        TPlot P(D);
        P.SetArea({0, 0, Right, 10});
        P.AutoScale();
        P.Prepare();
        EXPECT_TRUE(P.Columns().empty()) << Right;
    }
}

TEST(PlotTicks, TicksPastTheRightEdgeAndLabelsNearTheEndsAreLeftOut) {
    TData D;
    D.Setup(2, false, 1, 1, 0);
    TPlot P(D);
    P.SetArea({0, 0, 401, 101});  // W 400 -> 10 ticks; H 100 -> 7 ticks
    ASSERT_TRUE(P.SetRange(48, -5, 1000, -20));
    P.Prepare();
    const auto& X = P.XAxis().Ticks;
    // The number of ticks follows from the width alone. Ticks that find no room stay in the list
    // with Pos -1 and no label.
    ASSERT_EQ(X.size(), 10u);
    // The first and last ticks are the ends of the range; the round values lie between them, hence
    // the J + 1 below.
    EXPECT_EQ(X.front().Pos, 0);
    EXPECT_EQ(X.back().Pos, 400);
    // Step: 1020 / 9 = 113 -> mantissa 2.5 -> 250; inner values from 0.
    struct Want {
        float Value;
        int Pos;
        bool Label;
    } Inner[] = {{0, 8, false},  // within 32 pixels of the left end
                 {250, 106, true},  {500, 204, true}, {750, 302, true},
                 {1000, -1, false},  // on the right edge: not drawn
                 {1250, -1, false}, {1500, -1, false}, {1750, -1, false}};
    // For 250 the pixel is (250 + 20) * 400 / 1020 = 105.9, rounded to 106.
    for (std::size_t J = 0; J < std::size(Inner); ++J) {
        EXPECT_FLOAT_EQ(X[J + 1].Value, Inner[J].Value) << J;
        EXPECT_EQ(X[J + 1].Pos, Inner[J].Pos) << J;
        EXPECT_EQ(X[J + 1].Label, Inner[J].Label) << J;
    }
    const auto& Y = P.YAxis().Ticks;
    ASSERT_EQ(Y.size(), 7u);
    EXPECT_EQ(Y.front().Pos, 100);
    EXPECT_EQ(Y.back().Pos, 0);
    // 53 / 6 -> step 10 from 0: 0 lies within 17 pixels of the bottom, 40 within 16 of the top.
    const bool Labels[] = {false, true, true, true, false};
    for (int J = 1; J <= 5; ++J) {
        EXPECT_FLOAT_EQ(Y[std::size_t(J)].Value, float(10 * (J - 1)));
        EXPECT_EQ(Y[std::size_t(J)].Label, Labels[J - 1]) << J;
    }
    EXPECT_EQ(P.XAxis().Digits, 3);
}

TEST(PlotText, FormatWithSIPrefixTable) {
    // The prefix is chosen so that 1 to 999 stands before it, and trailing zeros are dropped. Mega
    // is written MEG because m already means milli. Past T the exponent is written out, as in
    // 20E15, and values too small for f use the plain exponent form.
    struct Case {
        double Value;
        const char* Want;
    } Cases[] = {
        {1500, "1.5K"},  {2500000, "2.5MEG"}, {-0.002, "-2m"}, {0, "0"},       {500, "500"},
        {2e-14, "20f"}, {3e-11, "30p"},      {4e-8, "40n"},   {5e-5, "50u"},  {999, "999"},
        {7e9, "7G"},     {1.25e13, "12.5T"},  {2e16, "20E15"}, {1e-20, "1e-20"},
    };
    for (const Case& C : Cases) EXPECT_EQ(FormatWithSIPrefix(3, 2, C.Value), C.Want) << C.Value;
}

TEST(PlotText, SplitMantissaTable) {
    // X equals M * 10^K with M from 1 up to but not including 10 in magnitude; the sign stays in
    // M, and 0 gives 0 and 0. Exact powers such as 1000 must not end up as 10 and 2.
    struct Case {
        double X;
        double M;
        int K;
    } Cases[] = {{0, 0, 0}, {1, 1, 0}, {125, 1.25, 2}, {-0.05, -5, -2}, {9.99, 9.99, 0}, {1000, 1, 3}};
    for (const Case& C : Cases) {
        const auto [M, K] = SplitMantissa(C.X);
        EXPECT_NEAR(M, C.M, 1e-9) << C.X;
        EXPECT_EQ(K, C.K) << C.X;
    }
}

TEST(PlotWindow, DraggingABandZoomsAndBackwardsAutoscales) {
    TPlotWindow32 W;
    W.Data().Setup(100, false, 1, 1, 0);
    for (int I = 0; I < 100; ++I) W.Data().SetValue(I, float(I));
    W.Plot().AutoScale();
    W.resize(202, 102);
    W.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&W));
    // The plot area is read only after rendering, because the drag points below are built from it.
    W.Render();
    const TPlotRect A = W.PlotArea();
    struct Case {
        const char* Name;
        QPoint From, To;
        bool Zoomed;
    } Cases[] = {
        {"band down and right", {A.Left + 50, A.Top + 10}, {A.Left + 150, A.Top + 60}, true},
        {"width but no height", {A.Left + 50, A.Top + 10}, {A.Left + 150, A.Top + 10}, false},
        {"band up and left", {A.Left + 150, A.Top + 60}, {A.Left + 50, A.Top + 10}, false},
    };
    for (const Case& C : Cases) {
        W.Plot().AutoScale();
        // Read before the drag, since the zoom changes what the same pixel stands for.
        const auto [X0, Y0] = W.Plot().PixelToValue(C.From.x(), C.From.y());
        QTest::mousePress(&W, Qt::LeftButton, {}, C.From);
        QTest::mouseMove(&W, C.To);
        QTest::mouseRelease(&W, Qt::LeftButton, {}, C.To);
        if (C.Zoomed) {
            // The press point is the band's top left corner, so it becomes the smallest x and the
            // largest y.
            EXPECT_NEAR(W.Plot().XMin(), X0, 1e-4) << C.Name;
            EXPECT_NEAR(W.Plot().YMax(), Y0, 1e-4) << C.Name;
            EXPECT_LT(W.Plot().XMax() - W.Plot().XMin(), 99) << C.Name;
        } else {
            // A drag backwards or without height ends at the full range of the data, 0 to 99 on
            // both axes.
            EXPECT_DOUBLE_EQ(W.Plot().XMin(), 0) << C.Name;
            EXPECT_DOUBLE_EQ(W.Plot().XMax(), 99) << C.Name;
            EXPECT_DOUBLE_EQ(W.Plot().YMax(), 99) << C.Name;
        }
    }
}

TEST(PlotWindow, TheMenuCommandsZoom) {
    TPlotWindow32 W;
    W.Data().Setup(100, true, 1, 1, 0);
    for (int I = 0; I < 100; ++I) W.Data().SetValue(I, float(I % 10));
    W.Plot().AutoScale();
    auto Run = [&](const char* Name) {
        // The actions are found by object name, so renaming one in the menu breaks this lookup.
        auto* A = W.ZoomMenu().findChild<QAction*>(Name);
        ASSERT_NE(A, nullptr) << Name;
        A->trigger();
    };
    Run("pmZoomIn");
    EXPECT_DOUBLE_EQ(W.Plot().XMax() - W.Plot().XMin(), 49.5);
    Run("pmZoomOut");
    EXPECT_DOUBLE_EQ(W.Plot().XMax() - W.Plot().XMin(), 99);
    Run("pmZoom100percent");
    // 100 percent means the autoscaled range: the samples repeat 0 to 9, so y ends at 9.
    EXPECT_DOUBLE_EQ(W.Plot().XMin(), 0);
    EXPECT_DOUBLE_EQ(W.Plot().YMax(), 9);
}

TEST(PlotLogMode, DecibelsOfPositiveDataOnly) {
    TPlotWindow32 W;
    W.Data().Setup(4, true, 2, 1, 0);  // reference level 2
    const float Samples[] = {2, 20, 0, 200};
    for (int I = 0; I < 4; ++I) W.Data().SetValue(I, Samples[I]);
    W.CaptionY = "V";
    W.SetLogMode(TLogMode::DB);
    // Each value is 20 * log10(sample / 2): 20 gives 20 and 200 gives 40. Zero has no logarithm
    // and becomes -1000.
    const float Want[] = {0, 20, -1000, 40};
    // Plot().Data() is what gets drawn, here a converted copy, while W.Data() keeps the samples as
    // they were set.
    for (int I = 0; I < 4; ++I) EXPECT_NEAR(W.Plot().Data().GetValue(I), Want[I], 1e-4) << I;
    EXPECT_EQ(W.CaptionY, "dB");
    EXPECT_DOUBLE_EQ(W.Plot().YMin(), 0);  // positive data: the autoscale starts at 0 ...
    EXPECT_DOUBLE_EQ(W.Plot().YMax(), 40);
    W.Data().SetValue(2, 2000);  // ... a changed sample reaches the copy through DataChanged
    W.DataChanged();
    EXPECT_NEAR(W.Plot().Data().GetValue(2), 60, 1e-4);
    // Leaving the log mode brings back both the original samples and the caption that was set
    // before it.
    W.SetLogMode(TLogMode::None);
    EXPECT_EQ(W.Plot().Data().GetValue(2), 2000);
    EXPECT_EQ(W.CaptionY, "V");

    TPlotWindow32 Signed;  // signed data is drawn as it is
    Signed.Data().Setup(2, false, 1, 1, 0);
    Signed.Data().SetValue(0, -5);
    Signed.SetLogMode(TLogMode::Log);
    EXPECT_EQ(Signed.Plot().Data().GetValue(0), -5);
    EXPECT_EQ(Signed.CaptionY, "V");
}

TEST(PlotBands, ColumnsOfABand) {
    TData D;
    D.Setup(101, true, 1, 1, 0);
    TPlot P(D);
    P.SetArea({0, 0, 101, 50});  // W 100: one column per x unit
    ASSERT_TRUE(P.SetRange(1, 0, 100, 0));
    // A band is a centre, a width in x units and a least width in pixels, where 0 hides it. The
    // result includes both ends: 7 pixels about 50 are columns 47 to 53. Cutting comes after
    // widening, so 9 pixels about 0 run from -4 to 4 and leave 0 to 4.
    struct Case {
        const char* Name;
        TPlotBand Band;
        std::optional<std::pair<int, int>> Want;
    } Cases[] = {
        {"not drawn", {50, 10, 0}, std::nullopt},
        {"wide band", {50, 10, 1}, std::make_pair(45, 55)},
        {"narrow band widened to its pixels", {50, 0.5, 7}, std::make_pair(47, 53)},
        {"cut at the range's end", {98, 10, 1}, std::make_pair(93, 100)},
        {"outside the range", {150, 10, 3}, std::nullopt},
        {"widened past the left edge", {0, 0, 9}, std::make_pair(0, 4)},
    };
    for (const Case& C : Cases) EXPECT_EQ(P.BandColumns(C.Band), C.Want) << C.Name;
    P.SetMarkerCount(5);
    EXPECT_EQ(P.Bands.size(), 5u);
}

TEST(PlotRange, ZoomOneToOneShowsOneSamplePerPixelFromTheLeftEdge) {
    // With W 50 and one sample per x unit, the new range is 50 wide from the old left edge, even
    // when that lies before the first sample. Y is fitted to the data again, and without samples
    // both axes take the ranges of an empty plot.
    struct Case {
        const char* Name;
        std::int32_t Count;
        bool PositiveOnly;
        double XMin;  // the left edge before
        double WantXMin, WantXMax, WantYMin, WantYMax;
    } Cases[] = {
        {"from x 10", 200, false, 10, 10, 60, -3, 7},
        {"positive data from 0", 200, true, 10, 10, 60, 0, 7},
        {"left edge before the first sample", 200, false, -30, -30, 20, -3, 7},
        {"no samples", 0, false, 10, 0, 1, -1, 1},
    };
    for (const Case& C : Cases) {
        TData D;
        D.Setup(C.Count, C.PositiveOnly, 1, 1, 0);
        for (int I = 0; I < C.Count; ++I) D.SetValue(I, float(I % 11) - 3);
        TPlot P(D);
        P.SetArea({0, 0, 51, 30});  // W 50
        // Starts far too wide on both axes, so each expected bound except the kept left edge has
        // to come from Zoom1to1.
        ASSERT_TRUE(P.SetRange(100, -100, C.XMin + 500, C.XMin)) << C.Name;
        P.Zoom1to1();
        EXPECT_DOUBLE_EQ(P.XMin(), C.WantXMin) << C.Name;
        EXPECT_DOUBLE_EQ(P.XMax(), C.WantXMax) << C.Name;
        EXPECT_DOUBLE_EQ(P.YMin(), C.WantYMin) << C.Name;
        EXPECT_DOUBLE_EQ(P.YMax(), C.WantYMax) << C.Name;
    }
}
