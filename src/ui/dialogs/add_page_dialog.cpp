// The add-page window.
#include "ui/dialogs/add_page_dialog.h"

#include <Qsci/qscilexerhtml.h>
#include <Qsci/qsciscintilla.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "store/folder.h"

namespace tw {

namespace {

// The item data role that holds a node's index in rows_, which leads from a tree node back to its
// folder.
constexpr int kRowRole = Qt::UserRole + 1;

// Compares the names by content, not by pointer; a name not in the table gives an empty caption.
const char* CaptionOf(const char* Name) {
    for (const TDialogControl& C : kAddPageControls)
        if (std::string_view(C.Name) == Name) return C.Caption;
    return "";
}

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

QsciScintilla* SourceView(QWidget* Parent, const char* Name, const std::string& Text, bool Html) {
    auto* E = new QsciScintilla(Parent);
    E->setObjectName(Name);
    if (Html) E->setLexer(new QsciLexerHTML(E));
    // Set before the text goes in, so that characters outside Latin-1 are kept.
    E->setUtf8(true);
    E->setText(Q(Text));
    E->setReadOnly(true);
    E->setWrapMode(QsciScintilla::WrapWord);
    return E;
}

}  // namespace

// The host is kept as a reference and must outlive the dialog. The page is the dialog's own copy.
TdlgAddPage::TdlgAddPage(TAddPageData Page, TAddPageHost& Host, QWidget* Parent)
    : QDialog(Parent), page_(std::move(Page)), host_(Host) {
    setWindowTitle("Add page");
    resize(760, 560);
    auto* Layout = new QVBoxLayout(this);
    auto* Form = new QFormLayout;
    auto Edit = [&](const char* Label, const char* Name, const std::string& Text) {
        auto* E = new QLineEdit(Q(Text), this);
        E->setObjectName(Name);
        auto* L = new QLabel(CaptionOf(Label), this);
        L->setObjectName(Label);
        L->setBuddy(E);
        Form->addRow(L, E);
        return E;
    };
    url_ = Edit("lblURL", "edtURL", page_.Url);
    title_ = Edit("lblTitle", "edtTitle", page_.Title);
    cookies_ = Edit("lblCookies", "edtCookies", page_.Cookie);
    Layout->addLayout(Form);

    auto* Split = new QSplitter(Qt::Horizontal, this);
    auto* Views = new QSplitter(Qt::Vertical, Split);
    // The source views are for display; Save takes the page and selection from page_, not from
    // these widgets.
    Views->addWidget(SourceView(Views, "eeHTML", page_.Html, true));
    auto* SelBox = new QWidget(Views);
    auto* SelLayout = new QVBoxLayout(SelBox);
    SelLayout->setContentsMargins(0, 0, 0, 0);
    auto* SelLabel = new QLabel(CaptionOf("lblSel"), SelBox);
    SelLabel->setObjectName("lblSel");
    SelLayout->addWidget(SelLabel);
    SelLayout->addWidget(SourceView(SelBox, "eeSel", page_.Selection, true), 1);
    Views->addWidget(SelBox);

    folders_ = new QStandardItemModel(this);
    tree_ = new QTreeView(Split);
    tree_->setObjectName("Tree");
    tree_->setHeaderHidden(true);
    tree_->setModel(folders_);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Split->addWidget(Views);
    Split->addWidget(tree_);
    Split->setStretchFactor(0, 3);
    Split->setStretchFactor(1, 1);
    Layout->addWidget(Split, 1);

    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch();
    auto* Save = new QPushButton(CaptionOf("Button1"), this);
    Save->setObjectName("Button1");
    Save->setDefault(true);
    Buttons->addWidget(Save);
    Layout->addLayout(Buttons);
    connect(Save, &QPushButton::clicked, this, &TdlgAddPage::Save);
    ShowError = [this](const QString& Text) { QMessageBox::warning(this, windowTitle(), Text); };

    // Every folder at every level, nested as in the project tree.
    std::vector<QStandardItem*> Parents;
    // Parents holds the latest item at each depth on the current branch. For depths 0, 1, 2, 1 the
    // fourth folder cuts the list to one entry and becomes a child of the first. A depth that
    // jumps ahead is clamped: 0 followed by 3 is placed at level 1.
    for (const auto& [Folder, Depth] : host_.Folders()) {
        if (Folder == nullptr || Depth < 0) continue;
        auto* Item = new QStandardItem(Q(Folder->Caption));
        // The number is taken before the push, so it is the folder's own index. Skipped entries
        // use no number, which keeps the indices without gaps.
        Item->setData(int(rows_.size()), kRowRole);
        rows_.push_back(Folder);
        const std::size_t Level = std::min<std::size_t>(std::size_t(Depth), Parents.size());
        Parents.resize(Level);
        (Parents.empty() ? folders_->invisibleRootItem() : Parents.back())->appendRow(Item);
        Parents.push_back(Item);
    }
    tree_->expandAll();
    // Selects the first top-level folder, so Save has a target from the start.
    if (!rows_.empty()) tree_->setCurrentIndex(folders_->index(0, 0));
}

TDContainer* TdlgAddPage::SelectedFolder() const {
    const QModelIndex I = tree_->currentIndex();
    if (!I.isValid()) return nullptr;
    const int Row = I.data(kRowRole).toInt();
    return Row >= 0 && std::size_t(Row) < rows_.size() ? rows_[std::size_t(Row)] : nullptr;
}

// Row counts the folders in tree order, across levels. A negative row clears the selection; a row
// that no node carries leaves it as it was.
void TdlgAddPage::SelectFolder(int Row) {
    if (Row < 0) {
        tree_->setCurrentIndex({});
        return;
    }
    const QModelIndexList Found =
        folders_->match(folders_->index(0, 0), kRowRole, Row, 1, Qt::MatchExactly | Qt::MatchRecursive);
    if (!Found.isEmpty()) tree_->setCurrentIndex(Found.front());
}

void TdlgAddPage::Save() {
    TDContainer* Folder = SelectedFolder();
    if (Folder == nullptr) return;
    // The edits go into a copy, so after a refusal page_ is unchanged and the user can correct the
    // fields and save again.
    TAddPageData Page = page_;
    Page.Url = url_->text().trimmed().toStdString();
    Page.Title = title_->text().toStdString();
    Page.Cookie = cookies_->text().toStdString();
    // The address was trimmed above, so surrounding blanks do not decide this check. On refusal
    // the dialog stays open.
    if (!IsAddablePageUrl(Page.Url)) {
        ShowError("Only a web page (an http or https address) can be added.");
        return;
    }
    // Each break character is replaced by itself, so "a\r\nb" ends up with two spaces between the
    // letters.
    for (std::string* S : {&Page.Title, &Page.Cookie})
        for (char& C : *S)
            if (C == '\r' || C == '\n') C = ' ';  // a line break would add an option line
    // If the host made nothing, the window stays open with the user's input.
    if (host_.SavePage(*Folder, Page)) accept();
}

}  // namespace tw
