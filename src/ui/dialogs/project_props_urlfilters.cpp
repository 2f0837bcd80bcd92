// The URL Filters pages of the Project Properties dialog: the excluded addresses with the address
// test, the protocols, and the keyword lists of servers, directories and file names, which the
// pages edit in the edited project directly.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QTextBlock>
#include <QTextDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTabBar>
#include <algorithm>
#include <functional>
#include <utility>

#include "foundation/map_strings.h"
#include "store/checked_list.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "ui/dialogs/add_keyword.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/dialogs/project_props.h"

namespace tw {

namespace {

// The controls of one keyword page.
struct TKeywordPage {
    int Page;
    // These strings are the names by which Control finds the widgets at run time, so the compiler
    // can't catch a misspelled one.
    const char* Tabs;
    const char* List;
    const char* Edit;
    const char* Add;
    const char* Remove;
};
// A row's position is the page index L used throughout: 0 for servers, 1 for directories, 2 for
// file names. KeywordList switches on the same numbers, and ShownKeywordPage gets them by
// subtracting kPropServers from the page, so the rows and the page constants must keep one order.
constexpr TKeywordPage kKeywordPageControls[kKeywordPages] = {
    {kPropServers, "cbLSrvs2", "lbLSrvs", "edtLSrvs", "btnLSAdd", "btnLSDel"},
    {kPropDirectories, "cbLDirs2", "lbLPath", "edtLPath", "btnLPAdd", "btnLPDel"},
    {kPropFilenames, "cbLFiles2", "lbLFile", "edtLFile", "btnLFAdd", "btnLFDel"},
};
constexpr const char* kTabCaptions[2] = {"Excluded keywords", "Included keywords"};
// Holds a bool on each entry. It keeps the Remove button off for a protected entry and goes back
// into the project with the text and the check state.
constexpr int kProtectedRole = Qt::UserRole;
// The most addresses the test remembers.
constexpr int kTestHistory = 10;
// The largest keyword file read (a list of keywords, not a data file).
constexpr qint64 kMaxKeywordFile = 16 << 20;

// A new entry of a keyword list (at the end, or before Row), checkable and editable in place.
QListWidgetItem* NewKeywordItem(QListWidget& List, const QString& Text, bool Checked, bool Protected, int Row = -1) {
    // The item is fully set up before it joins the list, so none of these setters makes the list
    // report a change. Once added, the list owns it, and deleting it also takes it out of the
    // list.
    auto* Item = new QListWidgetItem(Text);
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
    Item->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
    Item->setData(kProtectedRole, Protected);
    Item->setToolTip(Text);
    if (Row < 0)
        List.addItem(Item);
    else
        List.insertItem(Row, Item);
    return Item;
}

// Lower case of A to Z only.
QString LowerAsciiText(QString T) {
    // Letters outside A to Z, such as an accented capital, stay as they are, unlike with
    // QString::toLower. T is a copy, so the caller's text is not changed.
    for (QChar& C : T)
        if (C >= 'A' && C <= 'Z') C = QChar(C.unicode() + 32);
    return T;
}

}  // namespace

// Sorts the lines of Memo into two lists. A line with its first '*' before the last character goes
// to Masks: "a*b" does, and so does "a*b*". A line without a star, or with its only star at the
// end like "a*", goes to Prefixes, with that star kept. Both lists are emptied first.
void SplitSkipUrls(std::string_view Memo, TStringList& Prefixes, TStringList& Masks) {
    // Lower case comes before sorting, so lines that differ only in case end up side by side and
    // count as duplicates. The pattern tries "\r\n" first, so that pair is one line break and not
    // two.
    QStringList Lines = QString::fromUtf8(Memo.data(), qsizetype(Memo.size())).toLower().split(QRegularExpression("\r\n|\r|\n"));
    Lines.sort();
    std::vector<std::string> Kept;
    Masks.Clear();
    // The walk goes from the last line to the first. Of a run of equal lines only the one with the
    // lowest index is kept, since each of the others equals its predecessor; I > 0 keeps that
    // comparison inside the list. Masks therefore come out in descending order: "a*c" and "b*c"
    // are stored as "b*c", "a*c".
    for (qsizetype I = Lines.size() - 1; I >= 0; --I) {
        const QString& L = Lines[I];
        // An empty line would exclude every address.
        if (L.trimmed().isEmpty() || (I > 0 && L == Lines[I - 1])) continue;
        const qsizetype Star = L.indexOf('*');
        if (Star >= 0 && Star < L.size() - 1)
            Masks.Add(L.toStdString());
        else
            Kept.push_back(L.toStdString());
    }
    Prefixes.Clear();
    // Kept was filled in descending order, so reading it backwards gives the prefixes in ascending
    // order.
    for (auto It = Kept.rbegin(); It != Kept.rend(); ++It) Prefixes.Add(*It);
}

int KeywordCount(const TStringList& List) {
    int N = List.Count();
    // Only the last line is looked at: when it is empty or starts with a space it is not counted,
    // so three lines ending in " x" count as 2. The empty test must come first, because front() on
    // an empty string is undefined.
    if (N > 0 && (List[N - 1].empty() || List[N - 1].front() == ' ')) --N;
    return N;
}

// Returns a reference into the edited project, so SetText on the result changes that project at
// once. Tab 0 selects the excluded list and any other value the included one.
TStringList& TdlgProp::KeywordList(int List, int Tab) {
    TDClass& P = *edited_;
    switch (List) {
        case 0: return Tab ? P.RSrvsIn : P.RSrvsEx;
        case 1: return Tab ? P.RPathIn : P.RPathEx;
        default: return Tab ? P.RFileIn : P.RFileEx;
    }
}

// Must run once for each dialog: a second run would add the two tabs of every page again and
// double each connection, so that one click on Add would be handled twice.
void TdlgProp::ConnectUrlFilterRules() {
    ShowVerdict = [this](const QString& Verdict) { QMessageBox::information(this, "Information", Verdict); };
    ShowError = [this](const QString& Message) { QMessageBox::critical(this, "Error", Message); };
    AskKeywordFile = [this] {
        QFileDialog D(this, "Load keywords from text file", {}, "Text files (*.txt);;All files (*)");
        D.setDefaultSuffix("txt");
        D.setFileMode(QFileDialog::ExistingFile);
        // A cancelled dialog gives an empty string, which both callers take as nothing to load.
        return D.exec() == QDialog::Accepted && !D.selectedFiles().isEmpty() ? D.selectedFiles().front() : QString();
    };
    auto* Test = Control<QComboBox>("edtUFTest");
    Test->setEditable(true);
    // Pressing Enter must not add the text to the drop-down by itself, since SetTestHistory keeps
    // the order, the limit and the absence of duplicates there.
    Test->setInsertPolicy(QComboBox::NoInsert);
    Control<QPushButton>("btnUFTest")->setEnabled(false);
    connect(Test, &QComboBox::editTextChanged, this,
            [this](const QString& T) { Control<QPushButton>("btnUFTest")->setEnabled(!T.isEmpty()); });
    connect(Control<QPushButton>("btnUFTest"), &QPushButton::clicked, this, &TdlgProp::TestAddress);
    for (const char* Name : {"rbUFProt1", "rbUFProt2", "rbUFProt3", "cbSPro2", "cbOtherSrvLev"})
        connect(Control<QAbstractButton>(Name), &QAbstractButton::toggled, this, &TdlgProp::UpdateUrlFilterEnabling);
    // A QLabel has no clicked signal, so the dialog watches the label's events itself. The check
    // box beside it loses its own text because UpdateWwwLabel writes the wording into the label.
    Control<QLabel>("lblWWW")->installEventFilter(this);
    Control<QCheckBox>("cbWWW")->setText({});

    for (int L = 0; L < kKeywordPages; ++L) {
        const TKeywordPage& K = kKeywordPageControls[L];
        auto* Tabs = Control<QTabBar>(K.Tabs);
        // The tabs are added before currentChanged is connected below. Adding the first tab to an
        // empty bar makes it current and emits that signal, which would otherwise already run
        // ShowKeywordList here.
        for (const char* Caption : kTabCaptions) Tabs->addTab(Caption);
        auto* List = Control<QListWidget>(K.List);
        List->setSelectionMode(QAbstractItemView::ExtendedSelection);
        List->setMaximumHeight(QWIDGETSIZE_MAX);
        auto* Edit = Control<QLineEdit>(K.Edit);
        auto* Remove = Control<QPushButton>(K.Remove);
        // Having a current entry is not enough: it must also be selected and unprotected. Both the
        // selection and the current entry can change alone, so the rule is connected to both
        // signals below.
        auto RemoveRule = [List, Remove] {
            const QListWidgetItem* Item = List->currentItem();
            Remove->setEnabled(Item && Item->isSelected() && !Item->data(kProtectedRole).toBool());
        };
        connect(List, &QListWidget::itemClicked, this, [this, L] { StoreKeywordList(L); });
        connect(Tabs, &QTabBar::currentChanged, this, [this, L] { ShowKeywordList(L); });
        // Only the platform's edit key, or EditKeyword, opens an entry for editing; a double click
        // does not.
        List->setEditTriggers(QAbstractItemView::EditKeyPressed);
        List->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(List, &QWidget::customContextMenuRequested, this,
                [this, L, List](const QPoint& At) { KeywordMenu(L, List->viewport()->mapToGlobal(At)); });
        // An entry edited in place is tidied once its editor is gone.
        connect(List->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
                [this, L] { QMetaObject::invokeMethod(this, [this, L] { KeywordEdited(L); }, Qt::QueuedConnection); });
        static constexpr const char* kBrowse[kKeywordPages] = {"SpeedButton1", "SpeedButton2", "SpeedButton3"};
        connect(Control<QPushButton>(kBrowse[L]), &QPushButton::clicked, this, [this, L] { BrowseKeyword(L); });
        // Covers ticking a box and editing the text. Code that changes many entries blocks the
        // list's signals first and stores once at the end, or this would rewrite the project's
        // list for each entry.
        connect(List, &QListWidget::itemChanged, this, [this, L] { StoreKeywordList(L); });
        connect(List, &QListWidget::itemSelectionChanged, this, RemoveRule);
        connect(List, &QListWidget::currentItemChanged, this, RemoveRule);
        connect(Control<QPushButton>(K.Add), &QPushButton::clicked, this, [this, L, List, Edit] {
            QString T = Edit->text();
            if (L == 0) {
                if (const qsizetype At = T.indexOf("://"); At >= 0) T = "^" + T.mid(At + 3);
                if (T.endsWith('/')) T = T.left(T.size() - 1) + "$";
            } else if (L == 1) {
                T.replace('\\', '/');
            }
            T = QLocale().toLower(T).trimmed();
            if (T.isEmpty()) return;
            // The block lasts to the end of the handler, so the list reports nothing and
            // StoreKeywordList has to be called by hand.
            const QSignalBlocker Block(List);
            QListWidgetItem* Item = NewKeywordItem(*List, T, true, false);
            List->setCurrentItem(Item);
            Edit->clear();
            Edit->setFocus();
            StoreKeywordList(L);
            MarkModified();
        });
        connect(Remove, &QPushButton::clicked, this, [this, L, List, Edit, RemoveRule] {
            QListWidgetItem* Current = List->currentItem();
            if (!Current) return;
            // The row and the text are read before the deletion, because Current may be one of the
            // deleted items. The text goes back to the edit box, where it can be corrected and
            // added again.
            const int Row = List->row(Current);
            Edit->setText(Current->text());
            {
                const QSignalBlocker Block(List);
                for (QListWidgetItem* Item : List->selectedItems()) delete Item;
            }
            List->setFocus();
            // Keeps the cursor near the removed place: after removing row 4 of five entries, four
            // are left and row 3 becomes current.
            if (List->count() > 0) List->setCurrentRow(std::min(Row, List->count() - 1));
            // The deletion ran with signals blocked, so the button is updated here; this matters
            // most when the list is now empty and no row is set.
            RemoveRule();
            StoreKeywordList(L);
            MarkModified();
        });
    }
}

void TdlgProp::UpdateUrlFilterEnabling() {
    Control<QWidget>("gbUFProtocols")->setEnabled(GetCheckedRadioTag(*groups_["rgUFProt"]) == 2);
    const bool Within = Control<QCheckBox>("cbSPro2")->isChecked();
    for (const char* Name : {"cbOtherSrvLev", "rbSProSrv", "rbSProDmn"}) Control<QWidget>(Name)->setEnabled(Within);
    // An option below an unchecked one stays disabled even if it is checked itself, so the level
    // controls need both boxes.
    const bool Other = Within && Control<QCheckBox>("cbOtherSrvLev")->isChecked();
    for (const char* Name : {"edtOtherSrvLev", "lblOtherSrvLev", "cbOtherSrvDir"}) Control<QWidget>(Name)->setEnabled(Other);
}

// Fills the list widget from the project for the current tab and drops what the widget held
// without saving it. Every change must therefore already be stored when the tab changes.
void TdlgProp::ShowKeywordList(int L) {
    const TKeywordPage& K = kKeywordPageControls[L];
    auto* List = Control<QListWidget>(K.List);
    const TStringList& Source = KeywordList(L, Control<QTabBar>(K.Tabs)->currentIndex());
    const QSignalBlocker Block(List);
    List->clear();
    for (const TCheckedEntry& E : ReadCheckedList(Source.JoinedLines(), false))
        NewKeywordItem(*List, QString::fromStdString(E.Text), E.Checked, E.Protected);
    // The block above also silences the signals that would run the Remove rule, and a freshly
    // filled list has no current entry to remove.
    Control<QPushButton>(K.Remove)->setEnabled(false);
    UpdateKeywordTabCounts();
}

// Writes the whole widget, with check states and protection, over the project list of the current
// tab. It may only run while the widget shows that tab's entries; called after a tab change but
// before a refill, it would write one list over the other.
void TdlgProp::StoreKeywordList(int L) {
    const TKeywordPage& K = kKeywordPageControls[L];
    auto* List = Control<QListWidget>(K.List);
    std::vector<TCheckedEntry> Entries;
    for (int I = 0; I < List->count(); ++I) {
        const QListWidgetItem* Item = List->item(I);
        Entries.push_back({Item->text().toStdString(), Item->checkState() == Qt::Checked,
                           Item->data(kProtectedRole).toBool()});
    }
    KeywordList(L, Control<QTabBar>(K.Tabs)->currentIndex()).SetText(CheckedListText(Entries));
    UpdateKeywordTabCounts();
}

void TdlgProp::UpdateKeywordTabCounts() {
    for (int L = 0; L < kKeywordPages; ++L) {
        auto* Tabs = Control<QTabBar>(kKeywordPageControls[L].Tabs);
        for (int T = 0; T < 2; ++T) {
            const int N = KeywordCount(KeywordList(L, T));
            // Three keywords give "Excluded keywords (3)"; a count of zero shows the caption
            // without a number.
            Tabs->setTabText(T, N > 0 ? QString("%1 (%2)").arg(kTabCaptions[T]).arg(N) : QString(kTabCaptions[T]));
        }
    }
}

void TdlgProp::UpdateWwwLabel() {
    const QString Url = urls_->toPlainText().trimmed();
    // Only the first address decides the wording, even when several are entered.
    const QString First = Url.section('\n', 0, 0).trimmed();
    const bool Https = First.startsWith("https://", Qt::CaseInsensitive);
    const bool Web = Https || First.startsWith("http://", Qt::CaseInsensitive);
    auto* Label = Control<QLabel>("lblWWW");
    auto Wrap = [](const QString& T) { return "<font color=\"navy\"><u>" + T.toHtmlEscaped() + "</u></font>"; };
    QString A, B;
    if (Web) {
        std::string Host, Dir, File;
        SplitUrl(First.toLower().toStdString(), Host, Dir, File);
        const QString Server = QString::fromStdString(Host);
        const QString Scheme = Https ? "https://" : "http://";
        if (Server.startsWith("www.")) {
            A = Wrap(Scheme + Server.mid(4));
            B = Wrap(Scheme + Server);
        } else {
            A = Wrap(Scheme + "www." + Server);
            B = Wrap(Scheme + Server);
        }
    } else {
        A = "example.com";
        B = "www.example.com";
    }
    Label->setTextFormat(Qt::RichText);
    // The two-argument form of arg fills both places in one pass, so a "%2" that occurs inside A
    // is not taken for a placeholder.
    Label->setText(QString("Convert %1 links to %2").arg(A, B));
    Label->setEnabled(Web);
    Control<QCheckBox>("cbWWW")->setEnabled(Web);
}

void TdlgProp::BrowseKeyword(int Mode) {
    auto* Edit = Control<QLineEdit>(kKeywordPageControls[Mode].Edit);
    // The dialog is created on first use and then kept, so its tree is attached only once and
    // serves all three pages; only Mode changes from call to call.
    if (!addR_) addR_ = std::make_unique<TdlgAddR>(this);
    if (!addR_->Attached()) {
        // The tree shows the project the dialog was opened for; a new project has none yet.
        if (!SourceProject || SourceProject->IID != edited_->IID) return;
        addR_->Attach(SourceProject->GetUrlMap(), SourceProject->Caption, SourceProject->GetBaseDir());
    }
    addR_->Mode = Mode;
    addR_->UpdateOk();
    // The chosen keyword only goes into the edit box. It joins the list when Add is pressed, which
    // also brings it into the usual form.
    if (addR_->exec() == QDialog::Accepted) Edit->setText(addR_->Keyword());
    Edit->setFocus();
}

void TdlgProp::KeywordMenu(int L, const QPoint& At) {
    QMenu Menu(this);
    Menu.setObjectName("pmList");
    auto Add = [&](const QString& Caption, const QKeySequence& Key, std::function<void()> Run) {
        QAction* A = Menu.addAction(Caption);
        A->setShortcut(Key);
        connect(A, &QAction::triggered, this, std::move(Run));
    };
    Add("C&ut", {}, [this, L] { CutKeyword(L); });
    Add("&Copy", {}, [this, L] { CopyKeyword(L); });
    Add("&Paste", {}, [this, L] { PasteKeywords(L); });
    Add("Load from file...", QKeySequence(Qt::CTRL | Qt::Key_L), [this, L] {
        if (const QString Path = AskKeywordFile(); !Path.isEmpty()) LoadKeywordsFromFile(L, Path);
    });
    Add("&Edit", QKeySequence(Qt::Key_F2), [this, L] { EditKeyword(L); });
    Add("Move &up", {}, [this, L] { MoveKeyword(L, -1); });
    Add("Move &down", {}, [this, L] { MoveKeyword(L, 1); });
    Menu.exec(At);
}

void TdlgProp::CutKeyword(int L) {
    // Works on the current entry alone, whatever else is selected. With no current entry, the
    // clipboard is left as it was.
    auto* List = Control<QListWidget>(kKeywordPageControls[L].List);
    QListWidgetItem* Item = List->currentItem();
    if (!Item) return;
    QGuiApplication::clipboard()->setText(Item->text());
    {
        const QSignalBlocker Block(List);
        delete Item;
    }
    StoreKeywordList(L);
}

void TdlgProp::CopyKeyword(int L) {
    if (QListWidgetItem* Item = Control<QListWidget>(kKeywordPageControls[L].List)->currentItem())
        QGuiApplication::clipboard()->setText(Item->text());
}

// Appends each non-empty clipboard line as a checked, unprotected entry, in lower case and without
// outer spaces: "A", an empty line and "B" add "a" and "b". The list is stored once after all of
// them.
void TdlgProp::PasteKeywords(int L) {
    auto* List = Control<QListWidget>(kKeywordPageControls[L].List);
    const QStringList Lines = QGuiApplication::clipboard()->text().toLower().split(QRegularExpression("\r\n|\r|\n"));
    {
        const QSignalBlocker Block(List);
        // An empty keyword would match every address: empty lines are not added.
        for (const QString& Line : Lines)
            if (!Line.trimmed().isEmpty()) NewKeywordItem(*List, Line.trimmed(), true, false);
    }
    StoreKeywordList(L);
}

void TdlgProp::LoadKeywordsFromFile(int L, const QString& Path) {
    QFile File(Path);
    // The size is asked for by path, before opening. A file that doesn't exist reports 0, passes
    // this test and gets its message from the failed open below.
    if (File.size() > kMaxKeywordFile) {
        ShowError(QString("%1: the file is too large for a keyword list.").arg(Path));
        return;
    }
    if (!File.open(QIODevice::ReadOnly)) {
        ShowError(QString("%1: %2").arg(Path, File.errorString()));
        return;
    }
    // Reads at most one byte over the limit. That extra byte tells a file of exactly the limit
    // from a longer one, and it catches a file whose size was reported too small or that has grown
    // since the test above.
    const QByteArray Bytes = File.read(kMaxKeywordFile + 1);
    if (File.error() != QFileDevice::NoError || Bytes.size() > kMaxKeywordFile) {
        ShowError(QString("%1: %2").arg(Path, File.error() != QFileDevice::NoError
                                                  ? File.errorString()
                                                  : QString("the file is too large for a keyword list.")));
        return;
    }
    auto* List = Control<QListWidget>(kKeywordPageControls[L].List);
    {
        const QSignalBlocker Block(List);
        for (const QString& Line : QString::fromUtf8(Bytes).split(QRegularExpression("\r\n|\r|\n")))
            if (!Line.trimmed().isEmpty()) NewKeywordItem(*List, Line.trimmed(), true, false);
    }
    StoreKeywordList(L);
}

void TdlgProp::EditKeyword(int L) {
    auto* List = Control<QListWidget>(kKeywordPageControls[L].List);
    if (QListWidgetItem* Item = List->currentItem()) {
        List->setFocus();
        List->editItem(Item);
    }
}

// Goes over all entries, because the caller passes only the page and not the entry that was
// edited. Tidying an entry twice changes nothing, so the others are not harmed.
void TdlgProp::KeywordEdited(int L) {
    auto* List = Control<QListWidget>(kKeywordPageControls[L].List);
    {
        const QSignalBlocker Block(List);
        for (int I = 0; I < List->count(); ++I) {
            QListWidgetItem* Item = List->item(I);
            QString T = Item->text();
            if (L == 1) T.replace('\\', '/');
            T = LowerAsciiText(T);
            Item->setText(T);
            Item->setToolTip(T);
        }
    }
    StoreKeywordList(L);
    MarkModified();
}

void TdlgProp::MoveKeyword(int L, int By) {
    auto* List = Control<QListWidget>(kKeywordPageControls[L].List);
    QListWidgetItem* Item = List->currentItem();
    if (!Item) return;
    const int Row = List->row(Item), To = Row + By;
    // At either end the move does nothing: row 0 with By = -1 gives To = -1.
    if (To < 0 || To >= List->count()) return;
    QListWidgetItem* Other = List->item(To);
    {
        // Text and check state move; the protection stays with the position.
        const QSignalBlocker Block(List);
        const QString Text = Item->text();
        const Qt::CheckState State = Item->checkState();
        Item->setText(Other->text());
        Item->setToolTip(Other->text());
        Item->setCheckState(Other->checkState());
        Other->setText(Text);
        Other->setToolTip(Text);
        Other->setCheckState(State);
    }
    // The selection follows the moved text, so repeating the command carries the same keyword
    // further.
    List->setCurrentItem(Other);
    List->scrollToItem(Other);
    StoreKeywordList(L);
}

void TdlgProp::CopyKeywordsToClipboard(int L) {
    auto* List = Control<QListWidget>(kKeywordPageControls[L].List);
    QString Text;
    // Takes every entry of the shown tab, checked or not, and only its text. The newline after the
    // last one does no harm when pasted back, since PasteKeywords skips empty lines.
    for (int I = 0; I < List->count(); ++I) Text += List->item(I)->text() + "\n";
    QGuiApplication::clipboard()->setText(Text);
}

void TdlgProp::AddKeywordFromFirstAddress() {
    const int L = ShownKeywordPage();
    if (L < 0 || !Control<QWidget>(kKeywordPageControls[L].List)->isEnabled()) return;
    const QTextBlock First = urls_->document()->firstBlock();
    std::string Host, Dir, File;
    SplitUrl(First.text().trimmed().toStdString(), Host, Dir, File);
    const QString Keyword = L == 0   ? "^" + QString::fromStdString(Host) + "$"
                            : L == 1 ? "^" + QString::fromStdString(Dir)
                                     : "^" + QString::fromStdString(File) + "$";
    Control<QLineEdit>(kKeywordPageControls[L].Edit)->setText(Keyword);
    // Pressing the real button sends the keyword through the Add handler, which puts it in lower
    // case, stores the list and marks the project modified.
    Control<QPushButton>(kKeywordPageControls[L].Add)->click();
}

// Gives the index into kKeywordPageControls, or -1 when another page is shown; callers must test
// for that before indexing.
int TdlgProp::ShownKeywordPage() const {
    const int Page = CurrentPage();
    return Page >= kPropServers && Page <= kPropFilenames ? Page - kPropServers : -1;
}

// Moves all entries of the shown tab to the end of the other one and shows that tab. With "a", "b"
// excluded and "c" included, the excluded list ends up empty and the included one holds "c", "a",
// "b". Check states are kept.
void TdlgProp::SwapKeywordTab(int L) {
    const TKeywordPage& K = kKeywordPageControls[L];
    auto* List = Control<QListWidget>(K.List);
    std::vector<std::pair<QString, Qt::CheckState>> Taken;
    for (int I = 0; I < List->count(); ++I) Taken.emplace_back(List->item(I)->text(), List->item(I)->checkState());
    {
        const QSignalBlocker Block(List);
        List->clear();
    }
    // The emptied list has to be stored before the tab changes, because StoreKeywordList writes to
    // whichever tab is current.
    StoreKeywordList(L);
    auto* Tabs = Control<QTabBar>(K.Tabs);
    // The change of tab runs ShowKeywordList at once, so the widget already holds the other tab's
    // own entries when the taken ones are appended below.
    Tabs->setCurrentIndex(1 - Tabs->currentIndex());
    {
        const QSignalBlocker Block(List);
        for (const auto& [Text, State] : Taken) NewKeywordItem(*List, Text, State == Qt::Checked, false);
    }
    StoreKeywordList(L);
}

void TdlgProp::CheckAllShown(bool Checked) {
    const int L = ShownKeywordPage();
    const bool FileTypes = currentGroup_ >= 0 && Control<QWidget>("gbFT1")->isVisibleTo(this);
    // Without a keyword page or the file types in view there is no list to change, so the keys
    // that call this do nothing elsewhere.
    if (L < 0 && !FileTypes) return;
    auto* List = Control<QListWidget>(L >= 0 ? kKeywordPageControls[L].List : "lbFT");
    {
        const QSignalBlocker Block(List);
        for (int I = 0; I < List->count(); ++I) List->item(I)->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
    }
    if (L >= 0)
        StoreKeywordList(L);
    else
        StoreFileTypeGroup();
}

// The keys of the list pages: the dialog sees them before the focused control.
void TdlgProp::ConnectListKeys() {
    auto Key = [this](QKeySequence Seq, std::function<bool()> Run) {
        auto* S = new QShortcut(Seq, this);
        // The shortcut works wherever the focus is inside the dialog's window, so each handler
        // checks for itself which page is shown.
        S->setContext(Qt::WindowShortcut);
        connect(S, &QShortcut::activated, this, [Run] { Run(); });
    };
    Key(QKeySequence(Qt::CTRL | Qt::Key_M), [this] {
        if (ShownKeywordPage() < 0) return false;
        SwapKeywordTab(ShownKeywordPage());
        return true;
    });
    Key(QKeySequence(Qt::CTRL | Qt::Key_N), [this] {
        CheckAllShown(false);
        return true;
    });
    Key(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] {
        if (ShownKeywordPage() < 0) return false;
        auto* Tabs = Control<QTabBar>(kKeywordPageControls[ShownKeywordPage()].Tabs);
        // Wraps from the last tab to the first, and the tab signal then loads the matching list.
        Tabs->setCurrentIndex((Tabs->currentIndex() + 1) % Tabs->count());
        return true;
    });
    // The list being edited in place keeps Ctrl+C and Ctrl+V for its editor (a focused text box
    // takes them before these shortcuts).
    Key(QKeySequence(Qt::CTRL | Qt::Key_C), [this] {
        const int L = ShownKeywordPage();
        if (L < 0 || !Control<QWidget>(kKeywordPageControls[L].List)->isEnabled()) return false;
        CopyKeywordsToClipboard(L);
        return true;
    });
    Key(QKeySequence(Qt::CTRL | Qt::Key_V), [this] {
        const int L = ShownKeywordPage();
        auto* List = L < 0 ? nullptr : Control<QWidget>(kKeywordPageControls[L].List);
        // While an entry is edited in place the focus is in its editor and not in the list, so
        // this test also keeps a paste from adding entries then.
        if (!List || !List->isEnabled() || !List->hasFocus()) return false;
        PasteKeywords(L);
        return true;
    });
    Key(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        const int L = ShownKeywordPage();
        if (L < 0) return false;
        if (const QString Path = AskKeywordFile(); !Path.isEmpty()) LoadKeywordsFromFile(L, Path);
        return true;
    });
    Key(QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        AddKeywordFromFirstAddress();
        return true;
    });
    Key(QKeySequence(Qt::CTRL | Qt::Key_A), [this] {
        // Text boxes select their text; the list pages check every entry.
        if (auto* E = qobject_cast<QLineEdit*>(focusWidget())) E->selectAll();
        if (auto* M = qobject_cast<QPlainTextEdit*>(focusWidget())) M->selectAll();
        CheckAllShown(true);
        return true;
    });
}

QStringList TdlgProp::TestHistory() const {
    auto* Test = Control<QComboBox>("edtUFTest");
    QStringList H;
    for (int I = 0; I < Test->count(); ++I) H << Test->itemText(I);
    return H;
}

void TdlgProp::SetTestHistory(const QStringList& History) {
    auto* Test = Control<QComboBox>("edtUFTest");
    Test->clear();
    Test->addItems(History.mid(0, kTestHistory));
    // Filling an empty combo box makes its first item current and shows it in the edit field, so
    // the text is cleared again. That also disables the Test button.
    Test->setEditText({});
}

void TdlgProp::TestAddress() {
    auto* Test = Control<QComboBox>("edtUFTest");
    const QString Url = Test->currentText();
    if (Url.isEmpty()) return;
    // The tested address moves to the front without being listed twice: with "b", "a" remembered,
    // testing "a" gives "a", "b". A new one added to a full list pushes out the oldest.
    QStringList H = TestHistory();
    H.removeAll(Url);
    H.removeAll(QString());
    H.prepend(Url);
    SetTestHistory(H.mid(0, kTestHistory));
    // SetTestHistory has cleared the field, so the address is put back from the copy taken at the
    // start.
    Test->setEditText(Url);
    // The keyword lists compiled for an earlier test are out of date.
    FreeFilterLists(*edited_);
    std::int32_t Code = 0;
    std::string Text;
    tw::TestUrl(*edited_, Url.toStdString(), Code, Text);
    // An empty reason text means that the address was accepted.
    ShowVerdict(Text.empty() ? QString("The URL will be downloaded.")
                             : "The URL is rejected. Reason: " + QString::fromStdString(Text));
}

}  // namespace tw
