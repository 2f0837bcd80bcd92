/*
 * Shows the program's message boxes as Qt dialogs and turns the clicked button into an ID code.
 * Once the presenter is installed, a request builds a box, runs it modally and reads the answer
 * from it before it is destroyed. Building and reading are separate steps, so both work without
 * the modal loop.
 */
#include "ui/main/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "foundation/textconv.h"
#include "foundation/utf8.h"

namespace tw {

namespace {

// Text of kind 2 is converted from the ANSI code page first; other kinds go to Qt as UTF-8
// unchanged.
QString ToQt(std::string_view Text) {
    if (Utf8Kind(Text) == 2) {
        const std::string U = CodePageToUtf8(AnsiCodePage(), Text);
        return QString::fromUtf8(U.data(), qsizetype(U.size()));
    }
    return QString::fromUtf8(Text.data(), qsizetype(Text.size()));
}

}  // namespace

// The box is returned unshown, and the caller must delete it unless Parent does.
QMessageBox* MakeMessageBox(TMessageBoxKind Kind, std::string_view Message, std::string_view Caption,
                            QWidget* Parent) {
    auto* Box = new QMessageBox(Parent);
    Box->setObjectName("MessageBox");
    Box->setWindowTitle(ToQt(Caption));
    Box->setText(ToQt(Message));
    switch (Kind) {
        case TMessageBoxKind::YesNo:
            Box->setIcon(QMessageBox::Question);
            Box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            // Escape counts as a click on No, so MessageBoxAnswer gives IDNO.
            Box->setEscapeButton(QMessageBox::No);
            break;
        case TMessageBoxKind::YesNoCancel:
            Box->setIcon(QMessageBox::Question);
            Box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            Box->setEscapeButton(QMessageBox::Cancel);
            break;
        case TMessageBoxKind::Error:
            Box->setIcon(QMessageBox::Critical);
            Box->setStandardButtons(QMessageBox::Ok);
            break;
        case TMessageBoxKind::Info:
            Box->setIcon(QMessageBox::Information);
            Box->setStandardButtons(QMessageBox::Ok);
            break;
    }
    return Box;
}

int MessageBoxAnswer(const QMessageBox& Box, TMessageBoxKind Kind) {
    const QAbstractButton* Clicked = Box.clickedButton();
    const QMessageBox::StandardButton B =
        Clicked ? Box.standardButton(const_cast<QAbstractButton*>(Clicked)) : QMessageBox::NoButton;
    switch (B) {
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        case QMessageBox::Ok: return IDOK;
        default: break;
    }
    // Reached by Cancel and by a box without a clicked button, for example one never run.
    return UnattendedAnswer(Kind);
}

void InstallWindowMessageBoxes() {
    SetMessageBoxPresenter([](TMessageBoxKind Kind, std::string_view Message, std::string_view Caption) {
        // With no active window the parent is null, so this pointer alone frees the box.
        std::unique_ptr<QMessageBox> Box(MakeMessageBox(Kind, Message, Caption, QApplication::activeWindow()));
        Box->exec();
        return MessageBoxAnswer(*Box, Kind);
    });
}

}  // namespace tw
