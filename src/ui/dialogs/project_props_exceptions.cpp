// The exceptions of the on-line link conversion.
#include "ui/dialogs/project_props_exceptions.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/dialogs/control_helpers.h"

namespace tw {

// Keeps a list of keywords and a mode on widgets while the dialog is open. showEvent fills the
// list and radio buttons from Keywords and Mode, so the caller must set both before showing.
// Adding, renaming and deleting then touch only the rows, and btnOKClick rebuilds Keywords from
// them. Mode is written at the click on a radio button, so it can differ even after Cancel; a
// caller takes both values only after OK.
TdlgLTExceptions::TdlgLTExceptions(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgLTExceptions");
    setWindowTitle("Links Conversion Exceptions");
    auto* Main = new QVBoxLayout(this);
    rbNoOnline_ = new QRadioButton("&Do not make online links if they contain:", this);
    rbNoOnline_->setObjectName("rbNoOnline");
    rbDoOnline_ = new QRadioButton("A&lways make online links if the contain:", this);
    rbDoOnline_->setObjectName("rbDoOnline");
    Main->addWidget(rbNoOnline_);
    Main->addWidget(rbDoOnline_);
    auto* Row = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setObjectName("lvLayouts");
    Row->addWidget(list_, 1);
    auto* Side = new QVBoxLayout;
    btnAdd_ = new QPushButton("&Add...", this);
    btnAdd_->setObjectName("btnAdd");
    btnRename_ = new QPushButton("Rename", this);
    btnRename_->setObjectName("btnRename");
    btnDelete_ = new QPushButton("Delete", this);
    btnDelete_->setObjectName("btnDelete");
    for (QPushButton* B : {btnAdd_, btnRename_, btnDelete_}) Side->addWidget(B);
    Side->addStretch(1);
    Row->addLayout(Side);
    Main->addLayout(Row, 1);
    const auto [Ok, Cancel] = AddOkCancelRow(*this, *Main);

    AskKeyword = [this](QString& Keyword) {
        bool Ok = false;
        Keyword = QInputDialog::getText(this, "Links Translations Exceptions", "Add exception keyword:",
                                        QLineEdit::Normal, {}, &Ok);
        return Ok;
    };
    connect(btnAdd_, &QPushButton::clicked, this, [this] {
        QString Keyword;
        if (!AskKeyword(Keyword)) return;
        // Giving the list as parent appends the row at once. List items are not editable by
        // default, so without the extra flag Rename could not open an editor on it.
        auto* Item = new QListWidgetItem(Keyword, list_);
        Item->setFlags(Item->flags() | Qt::ItemIsEditable);
        list_->setCurrentItem(Item);
    });
    connect(btnRename_, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem* Item = list_->currentItem()) {
            list_->setFocus();
            list_->editItem(Item);
        }
    });
    connect(btnDelete_, &QPushButton::clicked, this, [this] {
        // Deleting an item also takes it out of the list, and deleting null does nothing when no
        // row is current.
        delete list_->currentItem();
        UpdateButtons();
    });
    connect(list_, &QListWidget::currentItemChanged, this, &TdlgLTExceptions::UpdateButtons);
    // clicked comes only from the user, not from setChecked, so the preselection in showEvent does
    // not write Mode.
    connect(rbNoOnline_, &QRadioButton::clicked, this, [this] { Mode = TLinkExceptionMode::KeepLocal; });
    connect(rbDoOnline_, &QRadioButton::clicked, this, [this] { Mode = TLinkExceptionMode::MakeOnline; });
    connect(Ok, &QPushButton::clicked, this, &TdlgLTExceptions::btnOKClick);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(440, 320);
}

void TdlgLTExceptions::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // The list is emptied first because a dialog shown a second time would otherwise hold each
    // keyword twice.
    list_->clear();
    for (const std::string& K : Keywords) {
        auto* Item = new QListWidgetItem(QString::fromStdString(K), list_);
        Item->setFlags(Item->flags() | Qt::ItemIsEditable);
    }
    (Mode == TLinkExceptionMode::MakeOnline ? rbDoOnline_ : rbNoOnline_)->setChecked(true);
    UpdateButtons();
}

void TdlgLTExceptions::UpdateButtons() {
    const bool Selected = list_->currentItem() != nullptr;
    btnRename_->setEnabled(Selected);
    btnDelete_->setEnabled(Selected);
}

void TdlgLTExceptions::btnOKClick() {
    // Rows are taken in their shown order, with renamed texts, and repeated keywords are kept.
    Keywords.clear();
    for (int I = 0; I < list_->count(); ++I) Keywords.push_back(list_->item(I)->text().toStdString());
    accept();
}

}  // namespace tw
