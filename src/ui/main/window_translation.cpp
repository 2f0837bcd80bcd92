/*
 * Gives the translation service its way into Qt widgets: which forms are open, how numbered texts
 * are read and written, and how a font is changed. InstallWindowTranslation hands the functions
 * over as hooks, and nothing is kept here between calls. Indexed and SetIndexed must number items
 * alike, since the number one lists is the place the other writes to. Both find out a widget's
 * class by casting.
 */
#include "ui/main/window_translation.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>
#include <functional>

#include "foundation/translation.h"

namespace tw {

namespace {

constexpr int kTagOwnFont = 2048;
constexpr int kTagTreeNodes = 1007;

// An object without the property, or with one that is no number, counts as tag 0.
int Tag(const QObject* O) {
    const QVariant V = O->property("tag");
    return V.isValid() ? V.toInt() : 0;
}

// The nodes of a tree widget in tree order.
std::vector<QTreeWidgetItem*> Nodes(QTreeWidget* Tree) {
    std::vector<QTreeWidgetItem*> Out;
    // A parent comes before its children and closed branches are included, so a root A with child
    // B, followed by a root C, gives A 0, B 1 and C 2.
    std::function<void(QTreeWidgetItem*)> Walk = [&](QTreeWidgetItem* I) {
        Out.push_back(I);
        for (int K = 0; K < I->childCount(); ++K) Walk(I->child(K));
    };
    for (int K = 0; K < Tree->topLevelItemCount(); ++K) Walk(Tree->topLevelItem(K));
    return Out;
}

// N counts from 0; false means that the widget has no such item or is of another class. Hints can
// be set for the pages of tab widgets only.
bool SetIndexed(QObject* O, int N, const QString& Text, bool Hint) {
    if (N < 0) return false;
    if (Hint) {
        if (auto* T = qobject_cast<QTabWidget*>(O); T && N < T->count()) return T->setTabToolTip(N, Text), true;
        return false;
    }
    if (auto* C = qobject_cast<QComboBox*>(O); C && N < C->count()) return C->setItemText(N, Text), true;
    if (auto* L = qobject_cast<QListWidget*>(O); L && N < L->count()) return L->item(N)->setText(Text), true;
    if (auto* T = qobject_cast<QTabWidget*>(O); T && N < T->count()) return T->setTabText(N, Text), true;
    if (auto* B = qobject_cast<QTabBar*>(O); B && N < B->count()) return B->setTabText(N, Text), true;
    if (auto* Tr = qobject_cast<QTreeWidget*>(O)) {
        if (Tag(Tr) == kTagTreeNodes) {
            const auto All = Nodes(Tr);
            if (std::size_t(N) >= All.size()) return false;
            All[std::size_t(N)]->setText(0, Text);
            return true;
        }
        if (N >= Tr->columnCount()) return false;
        Tr->headerItem()->setText(N, Text);
        return true;
    }
    if (auto* Tb = qobject_cast<QTableWidget*>(O); Tb && N < Tb->columnCount()) {
        // The table owns the item made here for a column that had none.
        if (!Tb->horizontalHeaderItem(N)) Tb->setHorizontalHeaderItem(N, new QTableWidgetItem);
        Tb->horizontalHeaderItem(N)->setText(Text);
        return true;
    }
    return false;
}

std::vector<std::pair<int, QString>> Indexed(QObject* O, bool Hint) {
    std::vector<std::pair<int, QString>> Out;
    if (Hint) return Out;
    if (auto* C = qobject_cast<QComboBox*>(O))
        for (int I = 0; I < C->count(); ++I) Out.emplace_back(I, C->itemText(I));
    else if (auto* L = qobject_cast<QListWidget*>(O))
        for (int I = 0; I < L->count(); ++I) Out.emplace_back(I, L->item(I)->text());
    else if (auto* T = qobject_cast<QTabWidget*>(O))
        for (int I = 0; I < T->count(); ++I) Out.emplace_back(I, T->tabText(I));
    else if (auto* B = qobject_cast<QTabBar*>(O))
        for (int I = 0; I < B->count(); ++I) Out.emplace_back(I, B->tabText(I));
    else if (auto* Tr = qobject_cast<QTreeWidget*>(O)) {
        if (Tag(Tr) == kTagTreeNodes) {
            int I = 0;
            for (QTreeWidgetItem* N : Nodes(Tr)) Out.emplace_back(I++, N->text(0));
        } else {
            for (int I = 0; I < Tr->columnCount(); ++I) Out.emplace_back(I, Tr->headerItem()->text(I));
        }
    } else if (auto* Tb = qobject_cast<QTableWidget*>(O)) {
        // Columns without a header item are left out but keep their number: items on columns 0 and
        // 2 are listed as 0 and 2.
        for (int I = 0; I < Tb->columnCount(); ++I)
            if (Tb->horizontalHeaderItem(I)) Out.emplace_back(I, Tb->horizontalHeaderItem(I)->text());
    }
    return Out;
}

// An empty Name or a Size of 0 or less leaves that part of each font as it is. The own-font tag
// exempts just the widget that bears it, as its children are visited on their own.
void ApplyFont(QObject* Form, const std::string& Name, int Size) {
    auto* W = qobject_cast<QWidget*>(Form);
    if (!W || (Name.empty() && Size <= 0)) return;
    auto Set = [&](QWidget* X) {
        if (Tag(X) == kTagOwnFont) return;
        QFont F = X->font();
        if (!Name.empty()) F.setFamily(QString::fromStdString(Name));
        if (Size > 0) F.setPointSize(Size);
        X->setFont(F);
    };
    Set(W);
    for (QWidget* C : W->findChildren<QWidget*>()) Set(C);
}

}  // namespace

void InstallWindowTranslation() {
    TTranslationHooks H;
    H.Forms = [] {
        // Collected anew on each call, so windows opened after the installation are found.
        std::vector<QObject*> Forms;
        for (QWidget* W : QApplication::topLevelWidgets())
            if (!W->objectName().isEmpty()) Forms.push_back(W);
        return Forms;
    };
    H.SetIndexed = SetIndexed;
    H.Indexed = Indexed;
    H.ApplyFont = ApplyFont;
    SetTranslationHooks(std::move(H));
}

}  // namespace tw
