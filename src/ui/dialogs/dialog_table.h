// The controls of a dialog as one table: the dialog builds its controls from it and its tests
// find them by the same names and captions.
#pragma once

#include <QString>
#include <cstddef>

class QDialog;
class QWidget;

namespace tw {

enum class TControlKind { Label, Memo, Edit, Combo, Check, Button, Progress, List, Radio };

struct TDialogControl {
    const char* Name;     // the control's objectName
    TControlKind Kind;
    const char* Caption;  // label or button text ("&" marks the key), or a check box's text
    const char* Default;  // initial text, "1" for a checked box; may be empty
};

// Builds the controls of a table into Dialog, each named by its table name: a label with a
// caption followed by an edit or a drop-down makes a form row (the label is its buddy); other
// labels, check boxes, memos, lists and bars are stacked in table order; buttons form a row at
// the bottom, right-aligned. A drop-down is editable; a list is a QTreeView (flat, with a
// label above it when it has a caption). Defaults: an edit's or a memo's text, a check box's
// "1" (a radio button likewise; radio buttons with one parent exclude each other).
void BuildDialogControls(QDialog& Dialog, const TDialogControl* Table, std::size_t Count);
template <std::size_t N>
void BuildDialogControls(QDialog& Dialog, const TDialogControl (&Table)[N]) {
    BuildDialogControls(Dialog, Table, N);
}

}  // namespace tw
