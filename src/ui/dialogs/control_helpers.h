// Small routines the dialogs share: radio groups that stand for one integer setting, centring a
// dialog over its owner while keeping it on the desktop, the caption strip of a settings page,
// a separator placed after a label, a bar sized by a percentage and the OK and Cancel row. No
// state; main thread.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace tw {

// The id of the checked button of a group (each button's id is the value it stands for); 0 when
// none is checked.
int GetCheckedRadioTag(const QButtonGroup& Group);
// Checks the first button whose id is Value; nothing changes when none carries it.
void CheckRadioByTag(QButtonGroup& Group, int Value);

// The top-left corner of a form of size Form centred over Owner (outer bounds), then pulled back
// only when it lies wholly beyond an edge of Desktop: the right, the bottom, the top, the left,
// in this order. Integer halves truncate toward zero.
QPoint CenteredOnOwner(const QRect& Owner, const QSize& Form, const QRect& Desktop);
// Moves Form over its parent window (the application's active or first top-level window when
// it has none) by CenteredOnOwner against the virtual desktop.
void CenterFormOnOwner(QWidget& Form);

// The contrast text needs to be read easily.
inline constexpr double kReadableContrast = 4.5;

// The caption strip of a page: full width of its parent, window background, the accent colour
// (made readable on it by ReadableOn), a 12-point face.
void StylePageHeader(QWidget& Panel);

// The contrast of two colours as the web's accessibility rules measure it: from 1 (the same
// luminance) to 21 (black on white).
double ContrastRatio(const QColor& A, const QColor& B);
// Color with its hue and saturation kept and its lightness moved away from Background's (darker
// on a light background, lighter on a dark one) just until the two reach MinContrast; a colour
// that reaches it already is answered as it is. A colour scheme's pale selection colour used as
// the colour of text is what this is for.
QColor ReadableOn(const QColor& Color, const QColor& Background, double MinContrast = kReadableContrast);

// The left edge and width of a separator after a label: 4 pixels after the label's right edge
// (none when the caption ends with a blank), its right edge kept.
struct TBevelPlace {
    int Left;
    int Width;
};
TBevelPlace BevelAfterLabel(int LabelLeft, int LabelWidth, bool CaptionEndsWithBlank, int BevelLeft,
                            int BevelWidth);
void PlaceBevelAfterLabel(const QLabel& Label, QFrame& Bevel);

// The width of a bar showing Percent of a frame: (FrameWidth - 2) x Percent div 100, in 32 bits.
int ShapeBarWidth(int FrameWidth, int Percent);

// The row of a small dialog's OK ("btnOK", the default button) and Cancel ("btnCancel") buttons,
// kept to the right, added to the end of Layout. The caller connects them.
struct TOkCancel {
    QPushButton* Ok;
    QPushButton* Cancel;
};
TOkCancel AddOkCancelRow(QWidget& Dialog, QBoxLayout& Layout);

}  // namespace tw
