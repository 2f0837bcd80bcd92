// The settings search of tree-and-pages dialogs.
#include "ui/dialogs/find_controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace tw {

namespace {

// ASCII letters folded to lower case; other characters are left as they are.
QString FoldAscii(QString S) {
    // The fold adds 32 to A-Z only, so "Q" (81) becomes "q" (113), while "Ä" stays as it is and
    // matches only in the same case. The search text and the captions must both pass through here,
    // or contains() would miss matches.
    for (QChar& C : S)
        if (C >= QChar('A') && C <= QChar('Z')) C = QChar(C.unicode() + ('a' - 'A'));
    return S;
}

// The panels the scan enters: plain frames and group boxes that hold other controls.
bool IsPanel(const QWidget& W) {
    // The class is compared exactly for frames because QLabel derives from QFrame: a cast would
    // take labels for panels, and their text would not be tested.
    return qobject_cast<const QGroupBox*>(&W) != nullptr ||
           (W.metaObject() == &QFrame::staticMetaObject) || W.metaObject() == &QWidget::staticMetaObject;
}

}  // namespace

bool TFindControls::IsMiss(const QTreeWidgetItem& Item) { return Item.data(0, kSearchMissRole).toBool(); }

std::vector<QFrame*> TFindControls::Frames() const {
    std::vector<QFrame*> Out;
    for (const auto& F : frames_)
        if (F) Out.push_back(F.data());
    return Out;
}

void TFindControls::ClearFrames() {
    // The pointers turn null when a page takes its frames down with it, so only frames that still
    // exist are deleted.
    for (auto& F : frames_)
        if (F) delete F.data();
    frames_.clear();
}

void TFindControls::Search(const QString& Text) {
    searchText_ = Text;
    ClearFrames();
    if (!Tree) return;
    const QString Folded = FoldAscii(Text);
    QTreeWidgetItem* First = nullptr;
    for (QTreeWidgetItemIterator It(Tree); *It; ++It) {
        QTreeWidgetItem* Item = *It;
        // An empty text makes no item a miss and skips the scan. Otherwise each item starts as a
        // miss and is cleared only by a match on its page.
        bool Miss = !Text.isEmpty();
        if (Miss && Notebook) {
            const int Number = Item->data(0, kPageNumberRole).toInt();
            if (Number >= 0 && Number < PageTable.size()) {
                QWidget* Page = Notebook->findChild<QWidget*>(PageTable[Number], Qt::FindDirectChildrenOnly);
                // The scan comes last because it adds frames as it goes; a named child that is no
                // page of the notebook is not scanned.
                if (Page && Notebook->indexOf(Page) >= 0 && ScanContainer(*Page, Folded)) {
                    Miss = false;
                    if (!First) First = Item;
                }
            }
        }
        Item->setData(0, kSearchMissRole, Miss);
        QFont F = Item->font(0);
        F.setBold(!Text.isEmpty() && !Miss);
        Item->setFont(0, F);
        Item->setForeground(0, Miss ? QBrush(Qt::gray) : QBrush());
    }
    QTreeWidgetItem* Current = Tree->currentItem();
    // A selected item whose page matches keeps its place while the user types on. Without a match
    // First is null and the selection stays.
    if (First && (!Current || !Current->isSelected() || IsMiss(*Current))) Tree->setCurrentItem(First);
}

bool TFindControls::ScanContainer(QWidget& Container, const QString& Folded) {
    bool Found = false;
    // A snapshot: the frames that a match adds are children too.
    const QList<QWidget*> Children = Container.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* Child : Children) {
        // isHidden asks for the control's own state; isVisible would be false for everything on a
        // page that is not in front.
        if (Child->isHidden() || qobject_cast<QFrame*>(Child) && Child->property("twSearchFrame").toBool())
            continue;
        if (IsPanel(*Child)) {
            // A matching title frames the whole box and leaves its contents unscanned, so no
            // frames are nested inside it.
            if (auto* Box = qobject_cast<QGroupBox*>(Child); Box && TestText(Box->title(), *Child, Folded)) {
                Found = true;
                continue;
            }
            if (ScanContainer(*Child, Folded)) {
                Found = true;
                continue;
            }
            continue;
        }
        QString Text;
        // Controls of other kinds, and edits that do not echo their input plainly, leave Text
        // empty, which TestText rejects. A typed password therefore cannot be found.
        if (auto* L = qobject_cast<QLabel*>(Child)) Text = L->text();
        else if (auto* B = qobject_cast<QAbstractButton*>(Child)) Text = B->text();
        else if (auto* E = qobject_cast<QLineEdit*>(Child)) Text = E->echoMode() == QLineEdit::Normal ? E->text() : QString();
        else if (auto* C = qobject_cast<QComboBox*>(Child)) Text = C->currentText();
        // The loop goes on after a match, so that each matching control gets its frame.
        if (TestText(Text, *Child, Folded)) Found = true;
    }
    return Found;
}

bool TFindControls::TestText(QString Text, QWidget& Control, const QString& Folded) {
    if (Folded.isEmpty() || Text.isEmpty()) return false;
    // The accelerator mark would split a word: "Preser&ve" must become "Preserve" for "serve" to
    // be found.
    Text.remove('&');
    if (!FoldAscii(Text).contains(Folded)) return false;
    QWidget* Parent = Control.parentWidget();
    if (!Parent) return true;
    auto* Frame = new QFrame(Parent);
    // ScanContainer recognises the frames by this property and passes over them.
    Frame->setProperty("twSearchFrame", true);
    Frame->setObjectName("twSearchFrame");
    Frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    Frame->setStyleSheet("QFrame#twSearchFrame { border: 1px solid rgb(255,128,0); background: transparent; }");
    // The frame is a sibling of the control, so both share one coordinate system; it reaches one
    // pixel beyond each edge.
    Frame->setGeometry(Control.geometry().adjusted(-1, -1, 1, 1));
    Frame->show();
    Frame->raise();
    frames_.emplace_back(Frame);
    return true;
}

}  // namespace tw
