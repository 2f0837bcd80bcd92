/*
 * Turns a scheme's colours into a palette for the whole application, then colours the handles of
 * the splitters found in one window.
 */
#include "ui/main/color_scheme_view.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QSplitter>
#include <QWidget>

namespace tw {

namespace {

// The colour is packed as 0xRRGGBB: 0x2B579A gives 43, 87, 154.
QColor Rgb(TRgb C) { return QColor(int((C >> 16) & 0xFF), int((C >> 8) & 0xFF), int(C & 0xFF)); }

}  // namespace

void ApplyColorScheme(QWidget& Window, TColorScheme Scheme) {
    const TSchemeColors C = ColorsOf(Scheme);
    // Starting from the current palette keeps the roles not set below.
    QPalette P = QApplication::palette();
    P.setColor(QPalette::Window, Rgb(C.Window));
    P.setColor(QPalette::Base, Rgb(C.Base));
    P.setColor(QPalette::AlternateBase, Rgb(C.AlternateBase));
    P.setColor(QPalette::Button, Rgb(C.Button));
    for (const QPalette::ColorRole R : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        P.setColor(R, Rgb(C.Text));
    P.setColor(QPalette::Highlight, Rgb(C.Highlight));
    P.setColor(QPalette::HighlightedText, Rgb(C.HighlightedText));
    QApplication::setPalette(P);
    // Only splitters that exist at this moment are coloured. Handle 0 is always hidden in Qt, so
    // counting starts at 1.
    for (QSplitter* S : Window.findChildren<QSplitter*>())
        for (int I = 1; I < S->count(); ++I) {
            QSplitterHandle* H = S->handle(I);
            QPalette HP = H->palette();
            HP.setColor(QPalette::Window, Rgb(C.Splitter));
            H->setPalette(HP);
            H->setAutoFillBackground(true);
        }
}

}  // namespace tw
