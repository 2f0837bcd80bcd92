// The controls of a dialog as one table: the dialog builds its controls from it and its tests
// find them by the same names and captions.
#pragma once

#include <QString>

class QWidget;

namespace tw {

enum class TControlKind { Label, Memo, Edit, Combo, Check, Button, Progress, List };

struct TDialogControl {
    const char* Name;     // the control's objectName
    TControlKind Kind;
    const char* Caption;  // label or button text ("&" marks the key), or a check box's text
    const char* Default;  // initial text, "1" for a checked box; may be empty
};

}  // namespace tw
