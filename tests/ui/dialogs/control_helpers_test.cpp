// The dialogs' shared routines: radio groups by value, centring over the owner with the pull
// back onto the desktop, the bevel after a label and the percentage bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>
#include <QWidget>
#include <vector>

#include "ui/dialogs/control_helpers.h"

using namespace tw;

TEST(ControlHelpers, RadioGroupsStandForOneValue) {
    QWidget Panel;
    QButtonGroup Group;
    auto* A = new QRadioButton("a", &Panel);
    auto* B = new QRadioButton("b", &Panel);
    Group.addButton(A, 0);
    Group.addButton(B, 7);
    EXPECT_EQ(GetCheckedRadioTag(Group), 0) << "none checked";
    CheckRadioByTag(Group, 7);
    EXPECT_TRUE(B->isChecked());
    EXPECT_EQ(GetCheckedRadioTag(Group), 7);
    CheckRadioByTag(Group, 3);
    EXPECT_TRUE(B->isChecked()) << "a value no button carries changes nothing";
    CheckRadioByTag(Group, 0);
    EXPECT_TRUE(A->isChecked());
    EXPECT_EQ(GetCheckedRadioTag(Group), 0);
}

TEST(ControlHelpers, FormsAreCentredAndPulledBackOnlyWhenWhollyOff) {
    const QRect Desktop(0, 0, 1920, 1080);
    struct Case {
        const char* Name;
        QRect Owner;
        QSize Form;
        QPoint Want;
    };
    const std::vector<Case> Cases = {
        {"centred", {100, 100, 800, 600}, {400, 300}, {300, 250}},
        {"odd sizes truncate", {0, 0, 801, 601}, {401, 301}, {200, 150}},
        {"top on the bottom edge moves up", {100, 930, 800, 600}, {400, 300}, {300, 780}},
        {"wholly below", {100, 1500, 800, 600}, {400, 300}, {300, 780}},
        {"wholly right", {3000, 100, 800, 600}, {400, 300}, {1520, 250}},
        {"hanging 10 pixels off the left stays", {-210, 100, 800, 600}, {400, 300}, {-10, 250}},
        {"wholly above", {100, -1000, 800, 100}, {400, 300}, {300, 0}},
        {"wholly left", {-2000, 100, 800, 600}, {400, 300}, {0, 250}},
    };
    for (const Case& C : Cases) EXPECT_EQ(CenteredOnOwner(C.Owner, C.Form, Desktop), C.Want) << C.Name;
}

TEST(ControlHelpers, BevelsFollowLabelsAndBarsTheirPercent) {
    const TBevelPlace Blank = BevelAfterLabel(10, 100, true, 50, 300);
    EXPECT_EQ(Blank.Left, 110);
    EXPECT_EQ(Blank.Left + Blank.Width, 350) << "the right edge stays";
    const TBevelPlace Gap = BevelAfterLabel(10, 100, false, 200, 100);
    EXPECT_EQ(Gap.Left, 114);
    EXPECT_EQ(Gap.Width, 186) << "a bevel moving left grows";
    EXPECT_EQ(ShapeBarWidth(202, 50), 100);
    EXPECT_EQ(ShapeBarWidth(202, 0), 0);
    EXPECT_EQ(ShapeBarWidth(202, 100), 200);
    EXPECT_EQ(ShapeBarWidth(0, 50), -1);
}

// Text in a scheme's accent colour stays readable: the Blue scheme's pale selection colour
// (0xC5DAF2) as page-header text on white, and white on it, were near 1.4:1.
TEST(ControlHelpers, AccentColoursAreMadeReadableOnTheirBackground) {
    struct Row {
        QRgb Color, Background;
        bool Kept;  // already readable: answered unchanged
    };
    const Row Rows[] = {
        {0xC5DAF2, 0xFFFFFF, false},  // Blue's selection colour as text on white
        {0x9FB7D6, 0xFFFFFF, false},  // Silver's
        {0x7A9CC6, 0x3A3C40, false},  // Black's on its dark base: lighter
        {0xFFFFFF, 0xC5DAF2, false},  // white text on the pale colour: only white is lighter, so black
        {0x0B4F9C, 0xFFFFFF, true},   // a dark accent is kept
        {0x000000, 0xFFFFFF, true},
    };
    for (const Row& R : Rows) {
        const QColor In = QColor::fromRgb(R.Color), Bg = QColor::fromRgb(R.Background);
        const QColor Out = ReadableOn(In, Bg);
        EXPECT_GE(ContrastRatio(Out, Bg), kReadableContrast) << std::hex << R.Color << " on " << R.Background;
        if (R.Kept) {
            EXPECT_EQ(Out.rgb(), In.rgb()) << std::hex << R.Color;
        } else {
            EXPECT_LT(ContrastRatio(In, Bg), kReadableContrast) << std::hex << R.Color;
            if (In.hslSaturation() > 0 && Out.hslSaturation() > 0 && Out.lightness() > 10 && Out.lightness() < 245)
                EXPECT_NEAR(Out.hslHue(), In.hslHue(), 3) << std::hex << R.Color << ": the hue is kept";
        }
    }
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::white), 1.0, 0.01);

    // A page header under the Blue scheme's palette.
    QPalette Blue;
    Blue.setColor(QPalette::Base, QColor(0xFFFFFF));
    Blue.setColor(QPalette::Highlight, QColor(0xC5DAF2));
    QWidget Page;
    auto* Header = new QLabel("Download limits", &Page);
    Header->setPalette(Blue);
    StylePageHeader(*Header);
    EXPECT_GE(ContrastRatio(Header->palette().color(QPalette::WindowText), Header->palette().color(QPalette::Window)),
              kReadableContrast);
}
