/*
 * Sends each box through one function, which hands it to the installed presenter or, with none
 * set, prints it to standard error and takes the unattended answer. The asking functions then
 * narrow whatever comes back to the answers their callers expect.
 */
#include "foundation/message_box.h"

#include <cstdio>

#include "foundation/textconv.h"
#include "foundation/utf8.h"

namespace tw {

namespace {

TMessageBoxPresenter& Presenter() {
    // Built empty on first use, so a box shown before any presenter is installed takes the
    // standard error path.
    static TMessageBoxPresenter P;
    return P;
}

// A text for the terminal: UTF-8 as it is, the ANSI code page converted.
std::string ForTerminal(std::string_view Text) {
    if (Utf8Kind(Text) != 2) return std::string(Text);
    return CodePageToUtf8(AnsiCodePage(), Text);
}

int Show(TMessageBoxKind Kind, std::string_view Message, std::string_view Caption) {
    if (const auto& P = Presenter()) return P(Kind, Message, Caption);
    const int Answer = UnattendedAnswer(Kind);
    const char* Said = Answer == IDNO ? " [answered No]" : Answer == IDCANCEL ? " [answered Cancel]" : "";
    // The temporary strings live until the call ends, which keeps both c_str() pointers valid.
    std::fprintf(stderr, "tarnwell: %s: %s%s\n", ForTerminal(Caption).c_str(),
                 ForTerminal(Message).c_str(), Said);
    return Answer;
}

}  // namespace

void SetMessageBoxPresenter(TMessageBoxPresenter P) { Presenter() = std::move(P); }

int UnattendedAnswer(TMessageBoxKind Kind) {
    switch (Kind) {
        case TMessageBoxKind::YesNo: return IDNO;
        case TMessageBoxKind::YesNoCancel: return IDCANCEL;
        case TMessageBoxKind::Error:
        case TMessageBoxKind::Info: return IDOK;
    }
    // Reached only by a value outside the enumerators.
    return IDCANCEL;
}

int AskYesNo(std::string_view Message, std::string_view Caption) {
    // Anything but IDYES counts as No, so a presenter returning IDCANCEL (2) gives IDNO (7).
    return Show(TMessageBoxKind::YesNo, Message, Caption) == IDYES ? IDYES : IDNO;
}

int AskYesNoCancel(std::string_view Message, std::string_view Caption) {
    const int A = Show(TMessageBoxKind::YesNoCancel, Message, Caption);
    // An unexpected answer such as IDOK becomes IDCANCEL.
    return (A == IDYES || A == IDNO) ? A : IDCANCEL;
}

void ShowErrorBox(std::string_view Message, std::string_view Caption) {
    Show(TMessageBoxKind::Error, Message, Caption);
}

void ShowInfoBox(std::string_view Message, std::string_view Caption) {
    Show(TMessageBoxKind::Info, Message, Caption);
}

}  // namespace tw
