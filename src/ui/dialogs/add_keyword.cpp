// The Add Keyword dialog.
#include "ui/dialogs/add_keyword.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/monitor/dir_tree.h"

namespace tw {

TdlgAddR::TdlgAddR(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgAddR");
    setWindowTitle("Add Keyword");
    auto* Main = new QVBoxLayout(this);
    view_ = new TDirTreeView(this);
    view_->setObjectName("DTree");
    Main->addWidget(view_, 1);
    auto* Buttons = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName("StatusBar");
    Buttons->addWidget(status_, 1);
    btnOK_ = new QPushButton("OK", this);
    btnOK_->setObjectName("btnOK");
    btnOK_->setDefault(true);
    // OK stays off until the current node suits Mode. Changing Mode alone does not refresh it, so
    // code that does so on an attached tree must call UpdateOk.
    btnOK_->setEnabled(false);
    auto* Cancel = new QPushButton("Cancel", this);
    Cancel->setObjectName("btnCancel");
    Buttons->addWidget(btnOK_);
    Buttons->addWidget(Cancel);
    Main->addLayout(Buttons);
    connect(btnOK_, &QPushButton::clicked, this, &QDialog::accept);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, &TdlgAddR::UpdateOk);
    resize(420, 480);
}

TdlgAddR::~TdlgAddR() { Detach(); }

void TdlgAddR::Attach(TMapStringsBase* Map, const std::string& Caption, const std::string& Directory) {
    TDirTree& T = view_->Tree();
    status_->setText("Searching...");
    // The tree is off while its map, caption and directory are replaced, and goes on again once
    // all are set.
    T.SetActive(false);
    T.RootMode = 0;
    T.Map = Map;
    T.RootCaption = Caption;
    // Every address the project knows can be a keyword, downloaded or not.
    T.ShowMissing = true;
    T.SetDirectory(Directory);
    T.SetActive(true);
    view_->expand(T.IndexOf(T.FirstChild(nullptr)));
    view_->setFocus();
    UpdateOk();
    status_->clear();
}

bool TdlgAddR::Attached() const { return view_->Tree().Active(); }

void TdlgAddR::Detach() {
    TDirTree& T = view_->Tree();
    // The fill is stopped and the tree switched off before the map is let go, since the dialog
    // does not own the map.
    T.CancelFill();
    T.SetActive(false);
    T.Map = nullptr;
}

void TdlgAddR::UpdateOk() {
    const TDirNode* Node = view_->Tree().NodeAt(view_->currentIndex());
    bool Ok = false;
    if (Node) {
        const int Level = TDirTree::NodeLevel(Node);
        const bool Folder = TDirTree::NodeIsFolder(Node);
        // Level 1 is the servers. A folder at level 3 passes in mode 1 and a file there in mode 2,
        // while a level 1 node is refused in both.
        Ok = Mode == 0 ? Level == 1 : Level >= 2 && (Mode == 1 ? Folder : !Folder);
    }
    btnOK_->setEnabled(Ok);
}

QString TdlgAddR::Keyword() const {
    QString Text = view_->Tree().data(view_->currentIndex(), Qt::DisplayRole).toString();
    if (const qsizetype At = Text.indexOf("://"); At >= 0) Text = Text.mid(At + 3);
    return Text;
}

}  // namespace tw
