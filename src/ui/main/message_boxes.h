// The message boxes of foundation/message_box.h shown as Qt message boxes over the active
// window.
#pragma once

#include <string_view>

#include "foundation/message_box.h"

class QMessageBox;
class QWidget;

namespace tw {

// Makes the four boxes Qt message boxes (the window's presenter).
void InstallWindowMessageBoxes();

// The box for one question, not yet shown (tests press its buttons): icon, buttons and escape
// button as Kind says, the texts as given (UTF-8, else the ANSI code page).
QMessageBox* MakeMessageBox(TMessageBoxKind Kind, std::string_view Message, std::string_view Caption,
                            QWidget* Parent);
// The answer of a closed box: IDYES, IDNO, IDCANCEL or IDOK.
int MessageBoxAnswer(const QMessageBox& Box, TMessageBoxKind Kind);

}  // namespace tw
