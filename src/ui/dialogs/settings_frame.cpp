/*
 * Builds the common frame of a tree-driven settings dialog and gives derived dialogs the steps to
 * fill and switch it. Each tree node carries its page number as item data, while a stack page is
 * found by its object name, so the two sides are tied together by the caller's page table and not
 * by position. Typing in the search box restarts a short timer, and the search runs when that
 * timer expires. Pages and radio groups are made on first request and kept in maps by name, so
 * asking again gives the same object.
 */
#include "ui/dialogs/settings_frame.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace tw {

TSettingsDialog::TSettingsDialog(const char* TreeName, QWidget* Parent) : QDialog(Parent) {
    auto* Main = new QVBoxLayout(this);
    auto* Splitter = new QSplitter(this);
    tree_ = new QTreeWidget(Splitter);
    tree_->setObjectName(TreeName);
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* Right = new QWidget(Splitter);
    auto* RightLayout = new QVBoxLayout(Right);
    RightLayout->setContentsMargins(0, 0, 0, 0);
    lblDescr_ = new QLabel(Right);
    lblDescr_->setObjectName("lblDescr");
    RightLayout->addWidget(lblDescr_);
    notebook_ = new QStackedWidget(Right);
    notebook_->setObjectName("nbRight");
    RightLayout->addWidget(notebook_, 1);
    // The page side takes the extra width when the dialog grows; the tree keeps its own.
    Splitter->setStretchFactor(1, 1);
    Main->addWidget(Splitter, 1);

    auto* Buttons = new QHBoxLayout;
    auto* FindLabel = new QLabel("Fi&nd setting (F4):", this);
    edtFind_ = new QLineEdit(this);
    edtFind_->setObjectName("edtFindControls");
    FindLabel->setBuddy(edtFind_);
    Buttons->addWidget(FindLabel);
    Buttons->addWidget(edtFind_);
    Buttons->addStretch(1);
    btnOK_ = new QPushButton("OK", this);
    btnOK_->setObjectName("btnOK");
    btnOK_->setDefault(true);
    btnCancel_ = new QPushButton("Cancel", this);
    btnCancel_->setObjectName("btnCancel");
    btnApply_ = new QPushButton("&Apply", this);
    btnApply_->setObjectName("btnApply");
    btnHelp_ = new QPushButton("&Help", this);
    btnHelp_->setObjectName("btnHelp");
    for (QPushButton* B : {btnOK_, btnCancel_, btnApply_, btnHelp_}) Buttons->addWidget(B);
    Main->addLayout(Buttons);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Pages come parents first, so a child's parent node already exists.
void TSettingsDialog::AddPageNode(int Page, const char* TreeText, int Parent) {
    auto* Item = Parent < 0 ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(NodeOfPage(Parent));
    Item->setText(0, TreeText);
    // NodeOfPage finds the node again through this number, so it holds even if nodes are removed
    // or moved.
    Item->setData(0, kPageNumberRole, Page);
}

void TSettingsDialog::StartTreeSearch() {
    tmrTreeSearch_ = new QTimer(this);
    tmrTreeSearch_->setSingleShot(true);
    // Calling start() on a running timer begins its 200 ms again, so a quickly typed word leads to
    // one search and not one for each letter.
    tmrTreeSearch_->setInterval(200);
    connect(tmrTreeSearch_, &QTimer::timeout, this, [this] {
        find_.Search(edtFind_->text());
        tree_->viewport()->update();
    });
    connect(edtFind_, &QLineEdit::textChanged, this, [this] { tmrTreeSearch_->start(); });
    edtFind_->installEventFilter(this);
}

QTreeWidgetItem* TSettingsDialog::NodeOfPage(int Page) const {
    // Walks the whole tree, nested nodes included. A node without the role would read as 0 and
    // pass for page 0.
    for (QTreeWidgetItemIterator It(tree_); *It; ++It)
        if ((*It)->data(0, kPageNumberRole).toInt() == Page) return *It;
    return nullptr;
}

void TSettingsDialog::ShowPage(const char* Notebook, const char* Header, const char* HelpTopic) {
    // Looks at direct children so that a control inside a page can't be taken for the page. With
    // an unknown name the current page stays, but the header still changes.
    if (QWidget* Page = notebook_->findChild<QWidget*>(Notebook, Qt::FindDirectChildrenOnly))
        notebook_->setCurrentWidget(Page);
    lblDescr_->setText(*Header ? Header : kSelectSubcategory);
    if (*HelpTopic) helpTopic_ = HelpTopic;
}

void TSettingsDialog::OpenFirstChild(bool Category, QTreeWidgetItem* Current, QTreeWidgetItem* Previous) {
    // Coming from a child to its category leaves the category selected; otherwise the user could
    // not step up to it. Current must not be null when Category is set. Selecting the child makes
    // the tree report another change of current item before this returns.
    if (Category && Current->childCount() > 0 && !(Previous && Previous->parent() == Current))
        tree_->setCurrentItem(Current->child(0));
}

QWidget* TSettingsDialog::StackPage(const char* Name) {
    if (auto It = stackPages_.find(Name); It != stackPages_.end()) return It->second;
    auto* Page = new QWidget(notebook_);
    Page->setObjectName(Name);
    auto* L = new QVBoxLayout(Page);
    L->setAlignment(Qt::AlignTop);
    notebook_->addWidget(Page);
    stackPages_[Name] = Page;
    return Page;
}

QRadioButton* TSettingsDialog::NewGroupedRadio(const char* Caption, QWidget* Parent, const char* Group, int Tag) {
    auto* R = new QRadioButton(Caption, Parent);
    // G refers to the map's own entry, which is null on first use, so assigning to it below also
    // stores the group.
    QButtonGroup*& G = groups_[Group];
    if (!G) {
        G = new QButtonGroup(this);
        G->setObjectName(Group);
    }
    // Tag becomes the button's id in the group. It should not be -1, which Qt takes as a request
    // to choose an id itself.
    G->addButton(R, Tag);
    return R;
}

}  // namespace tw
