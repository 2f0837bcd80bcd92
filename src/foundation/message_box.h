// One way for every command and dialog to ask a question or report an error: four modal boxes
// with fixed buttons and icons. The window installs the presenter that shows them; without one
// (no window: the headless run, tests, tools) the question and the message go to standard error
// and a question is answered No (or Cancel where Cancel is offered), so that nothing unasked
// for happens.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tw {

// Answers, numbered as the platform's message boxes number them.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

enum class TMessageBoxKind {
    YesNo,        // question icon, Yes and No
    YesNoCancel,  // question icon, Yes, No and Cancel
    Error,        // error icon, OK
    Info,         // information icon, OK
};

// Shows one box and answers the button pressed (IDYES, IDNO, IDCANCEL or IDOK). Texts are
// UTF-8 or the ANSI code page (a text that is not UTF-8 is converted from the code page).
using TMessageBoxPresenter =
    std::function<int(TMessageBoxKind Kind, std::string_view Message, std::string_view Caption)>;

// Installs the presenter (an empty function brings back the form for no window). Main thread.
void SetMessageBoxPresenter(TMessageBoxPresenter Presenter);

// IDYES or IDNO.
int AskYesNo(std::string_view Message, std::string_view Caption);
// IDYES, IDNO or IDCANCEL (Escape and the close button answer IDCANCEL).
int AskYesNoCancel(std::string_view Message, std::string_view Caption);
void ShowErrorBox(std::string_view Message, std::string_view Caption);
void ShowInfoBox(std::string_view Message, std::string_view Caption);

// The answer a box gets when nobody can press a button: No for Yes/No, Cancel for
// Yes/No/Cancel, OK for the others.
int UnattendedAnswer(TMessageBoxKind Kind);

}  // namespace tw
