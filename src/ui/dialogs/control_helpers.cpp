// The dialogs' shared control routines.
#include "ui/dialogs/control_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tw {

// Stateless helpers that map radio buttons to integer ids, place and colour widgets, and size
// small parts of a dialog. Where geometry needs arithmetic, a function on plain rectangles or
// integers does the sum and a thin widget routine feeds it: CenterFormOnOwner calls
// CenteredOnOwner, and PlaceBevelAfterLabel calls BevelAfterLabel. StylePageHeader gets its text
// colour from ReadableOn, which searches lightness values and tests each candidate with
// ContrastRatio.
int GetCheckedRadioTag(const QButtonGroup& Group) {
    for (QAbstractButton* B : Group.buttons())
        if (B->isChecked()) return Group.id(B);
    // A checked button whose id is 0 gives this same answer, so 0 alone does not tell the two
    // cases apart.
    return 0;
}

void CheckRadioByTag(QButtonGroup& Group, int Value) {
    for (QAbstractButton* B : Group.buttons())
        if (Group.id(B) == Value) {
            // In an exclusive group this also unchecks the button that was checked before, and the
            // usual toggled signals are sent.
            B->setChecked(true);
            return;
        }
}

QPoint CenteredOnOwner(const QRect& Owner, const QSize& Form, const QRect& Desktop) {
    // For an owner at left 100, 800 wide, and a form 300 wide: 100 + 400 - 150 = 350.
    int Left = Owner.left() + Owner.width() / 2 - Form.width() / 2;
    int Top = Owner.top() + Owner.height() / 2 - Form.height() / 2;
    // The edges are sums because QRect::right() and bottom() lie one pixel short of left + width
    // and top + height.
    const int DesktopRight = Desktop.left() + Desktop.width();
    const int DesktopBottom = Desktop.top() + Desktop.height();
    // A form that is only partly outside stays where centring put it. On a desktop ending at 1920,
    // a form 300 wide with Left 2000 moves to 1620, while Left 1800 is kept.
    if (Left >= DesktopRight) Left = DesktopRight - Form.width();
    if (Top >= DesktopBottom) Top = DesktopBottom - Form.height();
    if (Top + Form.height() < Desktop.top()) Top = Desktop.top();
    if (Left + Form.width() < Desktop.left()) Left = Desktop.left();
    return {Left, Top};
}

void CenterFormOnOwner(QWidget& Form) {
    // The parent may be a control inside a window, so its top-level window is taken as the owner.
    QWidget* Owner = Form.parentWidget() ? Form.parentWidget()->window() : nullptr;
    if (!Owner) Owner = QApplication::activeWindow();
    // The active window can be Form itself, which cannot be its own owner; any other visible
    // top-level window then serves.
    if (!Owner || Owner == &Form) {
        for (QWidget* W : QApplication::topLevelWidgets())
            if (W != &Form && W->isVisible()) {
                Owner = W;
                break;
            }
    }
    // With no other window to centre over, the form keeps its position.
    if (!Owner || Owner == &Form) return;
    const QScreen* Screen = Owner->screen() ? Owner->screen() : QApplication::primaryScreen();
    // Without a screen, a square of 1048576 pixels stands in for the desktop, so the pull-back
    // rarely acts.
    const QRect Desktop = Screen ? Screen->virtualGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
    Form.move(CenteredOnOwner(Owner->frameGeometry(), Form.frameGeometry().size(), Desktop));
}

void StylePageHeader(QWidget& Panel) {
    if (QWidget* Parent = Panel.parentWidget()) Panel.setGeometry(0, Panel.y(), Parent->width(), Panel.height());
    // Without this a child widget does not paint its own background, and the Window colour set
    // below would not show.
    Panel.setAutoFillBackground(true);
    QPalette P = Panel.palette();
    P.setColor(QPalette::Window, P.color(QPalette::Base));
    P.setColor(QPalette::WindowText, ReadableOn(P.color(QPalette::Highlight), P.color(QPalette::Base)));
    Panel.setPalette(P);
    QFont F = Panel.font();
    F.setPointSize(12);
    F.setBold(false);
    F.setItalic(false);
    Panel.setFont(F);
}

namespace {

// Undoes the gamma curve of each channel, then adds the channels by weight. The weights sum to 1,
// so black gives 0 and white gives 1.
double RelativeLuminance(const QColor& C) {
    const auto Channel = [](double V) { return V <= 0.03928 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
    const QColor R = C.toRgb();
    return 0.2126 * Channel(R.redF()) + 0.7152 * Channel(R.greenF()) + 0.0722 * Channel(R.blueF());
}

}  // namespace

double ContrastRatio(const QColor& A, const QColor& B) {
    const double La = RelativeLuminance(A), Lb = RelativeLuminance(B);
    // Taking the larger luminance first makes the order of the arguments irrelevant, and 0.05
    // keeps the divisor above zero: white with black is 1.05 / 0.05 = 21.
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

QColor ReadableOn(const QColor& Color, const QColor& Background, double MinContrast) {
    if (ContrastRatio(Color, Background) >= MinContrast) return Color;
    const QColor Hsl = Color.toHsl();
    // Away from the background: toward black on a light one, toward white on a dark one.
    const bool Darker = RelativeLuminance(Background) > 0.18;
    const int From = Hsl.hslHue(), Saturation = Hsl.hslSaturation();
    // Starts at the colour's own lightness and moves one step at a time, so the first candidate
    // that passes is the one nearest to the original. The alpha is carried over.
    for (int L = Hsl.lightness(); L >= 0 && L <= 255; L += Darker ? -1 : 1) {
        const QColor Candidate = QColor::fromHsl(From, Saturation, L, Color.alpha());
        if (ContrastRatio(Candidate, Background) >= MinContrast) return Candidate.toRgb();
    }
    // Reached when even the end of the scale falls short of MinContrast. The default 4.5 is met
    // earlier: at luminance 0.18 black gives 0.23 / 0.05 = 4.6 and white 1.05 / 0.23, about 4.57.
    return Darker ? QColor(Qt::black) : QColor(Qt::white);
}

TBevelPlace BevelAfterLabel(int LabelLeft, int LabelWidth, bool CaptionEndsWithBlank, int BevelLeft,
                            int BevelWidth) {
    const int Gap = CaptionEndsWithBlank ? 0 : 4;
    const int NewLeft = LabelLeft + LabelWidth + Gap;
    // Label at 10, 50 wide, no final blank; bevel at 40, 200 wide: the new left is 64 and the
    // width 200 - 24 = 176, so the right edge stays at 240.
    return {NewLeft, BevelWidth - (NewLeft - BevelLeft)};
}

void PlaceBevelAfterLabel(const QLabel& Label, QFrame& Bevel) {
    const QString Caption = Label.text();
    // The size hint is the width the caption needs, which can differ from the label's present
    // width.
    const TBevelPlace P = BevelAfterLabel(Label.x(), Label.sizeHint().width(),
                                          !Caption.isEmpty() && Caption.back() == ' ', Bevel.x(),
                                          Bevel.width());
    Bevel.setGeometry(P.Left, Bevel.y(), P.Width, Bevel.height());
}

int ShapeBarWidth(int FrameWidth, int Percent) {
    // Signed 32-bit product first, as the bar has always computed it (wrapping, not trapping).
    const auto Product = static_cast<std::int32_t>(static_cast<std::uint32_t>(FrameWidth - 2) *
                                                   static_cast<std::uint32_t>(Percent));
    // A frame of 202 at 33 percent gives 200 * 33 = 6600, then 66. Percent is not limited here, so
    // values above 100 give a bar wider than the frame.
    return Product / 100;
}

TOkCancel AddOkCancelRow(QWidget& Dialog, QBoxLayout& Layout) {
    auto* Buttons = new QHBoxLayout;
    // The stretch comes first and takes the spare width, which pushes both buttons to the right.
    Buttons->addStretch(1);
    auto* Ok = new QPushButton("OK", &Dialog);
    Ok->setObjectName("btnOK");
    Ok->setDefault(true);
    auto* Cancel = new QPushButton("Cancel", &Dialog);
    Cancel->setObjectName("btnCancel");
    Buttons->addWidget(Ok);
    Buttons->addWidget(Cancel);
    // Layout takes ownership of the row; the buttons themselves belong to Dialog.
    Layout.addLayout(Buttons);
    return {Ok, Cancel};
}

}  // namespace tw
