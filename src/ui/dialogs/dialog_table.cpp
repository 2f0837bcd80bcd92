// Dialog controls built from their tables.
#include "ui/dialogs/dialog_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace tw {

// Walks the table once, so table order is layout order except for buttons. Name, Caption and
// Default are handed to Qt or dereferenced unchecked: they may be empty strings but not null.
// Dialog becomes the parent of the created controls and owns them.
void BuildDialogControls(QDialog& Dialog, const TDialogControl* Table, std::size_t Count) {
    auto* Layout = new QVBoxLayout(&Dialog);
    // Filled during the walk but added to Layout last, so a button's place in the table does not
    // matter; the leading stretch pushes the row to the right.
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch();
    QFormLayout* Form = nullptr;
    QLabel* Pending = nullptr;  // a captioned label waiting for its edit or drop-down
    const auto Stack = [&](QWidget* W, int Stretch = 0) {
        // A caption still waiting here found no edit or drop-down, so it goes directly above W. In
        // the dialer's table "Last error:" is placed this way above the empty lbLastError.
        if (Pending) {
            Layout->addWidget(Pending);
            Pending = nullptr;
        }
        // Ends the current form, so that the next edit starts a new one below W instead of joining
        // the rows above it.
        Form = nullptr;
        Layout->addWidget(W, Stretch);
    };
    for (std::size_t I = 0; I < Count; ++I) {
        const TDialogControl& C = Table[I];
        QWidget* W = nullptr;
        switch (C.Kind) {
            case TControlKind::Label: {
                auto* L = new QLabel(C.Caption, &Dialog);
                L->setObjectName(C.Name);
                if (*C.Caption) {
                    // Two captioned labels in a row: the first gets a line of its own and the
                    // second waits.
                    if (Pending) Stack(Pending);
                    Pending = L;
                } else {
                    Stack(L);
                }
                // W is still null for labels, so the shared naming after the switch must be
                // skipped.
                continue;
            }
            case TControlKind::Edit:
            case TControlKind::Combo: {
                if (C.Kind == TControlKind::Edit) {
                    W = new QLineEdit(C.Default, &Dialog);
                } else {
                    auto* B = new QComboBox(&Dialog);
                    B->setEditable(true);
                    B->setInsertPolicy(QComboBox::NoInsert);
                    W = B;
                }
                if (!Form) {
                    Form = new QFormLayout;
                    Layout->addLayout(Form);
                }
                if (Pending) {
                    Pending->setBuddy(W);
                    Form->addRow(Pending, W);
                    Pending = nullptr;
                } else {
                    Form->addRow(W);
                }
                break;
            }
            case TControlKind::Memo:
                W = new QPlainTextEdit(C.Default, &Dialog);
                Stack(W, 1);
                break;
            case TControlKind::Check: {
                auto* B = new QCheckBox(C.Caption, &Dialog);
                // Looks at the first character alone; an empty Default reads as the terminator and
                // leaves the box unchecked.
                B->setChecked(*C.Default == '1');
                W = B;
                Stack(W);
                break;
            }
            case TControlKind::Radio: {
                auto* B = new QRadioButton(C.Caption, &Dialog);
                B->setChecked(*C.Default == '1');
                W = B;
                Stack(W);
                break;
            }
            case TControlKind::Progress:
                W = new QProgressBar(&Dialog);
                Stack(W);
                break;
            case TControlKind::List: {
                auto* V = new QTreeView(&Dialog);
                if (*C.Caption) {
                    auto* L = new QLabel(C.Caption, &Dialog);
                    L->setBuddy(V);  // its underlined letter moves to the list
                    Stack(L);
                }
                V->setRootIsDecorated(false);
                V->setUniformRowHeights(true);
                W = V;
                Stack(W, 1);
                break;
            }
            case TControlKind::Button:
                W = new QPushButton(C.Caption, &Dialog);
                // Does not go through Stack, so a button between two edits neither ends their form
                // nor releases a waiting label.
                Buttons->addWidget(W);
                break;
        }
        W->setObjectName(C.Name);
    }
    // A captioned label at the end of the table has no field to join but must still be placed.
    if (Pending) Layout->addWidget(Pending);
    Layout->addLayout(Buttons);
}

}  // namespace tw
