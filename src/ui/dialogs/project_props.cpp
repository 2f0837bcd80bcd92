// The Project Properties dialog: its frame, the building of its pages from the control table,
// loading and saving the edited project, and the rules of the pages.
#include "ui/dialogs/project_props.h"
#include "ui/dialogs/password_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <cstdlib>
#include <utility>

#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "parse/start_url_lines.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "ui/dialogs/add_keyword.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/dialogs/descr_editor.h"
#include "ui/dialogs/find_controls.h"
#include "ui/dialogs/project_props_exceptions.h"
#include "ui/dialogs/url_editor.h"
#include "store/project_options.h"
#include "ui/shell/settings_table.h"

namespace tw {

namespace {

// The Parsing page offers cbConvertWebArchive only when the address text starts with one of these,
// in upper or lower case.
constexpr const char* kWebArchivePrefixes[] = {"http://web.archive.org/web/", "https://web.archive.org/web/"};
// The longest download folder shown without the warning standing out.
constexpr int kLongFolderPath = 60;
// The text shown for the copies' date format when the project has none.
constexpr const char* kDefaultCopiesDate = "YYYYMMDDHHNN";
// The tab bars of the three keyword pages.
constexpr const char* kKeywordTabBars[kKeywordPages] = {"cbLSrvs2", "cbLDirs2", "cbLFiles2"};

using K = TPropKind;
using V = TPropValue;

// These kinds join the row of the label, check box or radio button that precedes them in the
// control table; see BuildPages.
bool SharesRow(K Kind) { return Kind == K::Edit || Kind == K::Password || Kind == K::Combo || Kind == K::Time; }

QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& T) { return T.toStdString(); }

// The time picker's format for times of day: the locale's short time without seconds.
QString TimeOfDayFormat() {
    // A locale format such as "h:mm:ss AP" becomes "h:mm AP"; one without ":ss" stays as it is.
    QString F = QLocale().timeFormat(QLocale::ShortFormat);
    if (const qsizetype At = F.indexOf(":ss"); At >= 0) F.remove(At, 3);
    return F;
}

// Draws the nodes whose settings depend on the URL filters in navy, unless a settings search
// is active (its matches are bold) or marked the node as not matching.
class TPropTreeDelegate : public QStyledItemDelegate {
public:
    explicit TPropTreeDelegate(TdlgProp& Dialog) : QStyledItemDelegate(&Dialog), dialog_(Dialog) {}

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
        QStyledItemDelegate::initStyleOption(Option, Index);
        // A bold node is a search match and keeps the normal colour, as does a node marked as a
        // miss.
        if (Index.data(kSearchMissRole).toBool() || Option->font.bold()) return;
        // The dialog is asked at each drawing, so a changed file-type location shows with the next
        // repaint and no colour has to be stored.
        if (dialog_.NodeDependsOnUrlFilters(Index.data(kPageNumberRole).toInt()))
            Option->palette.setColor(QPalette::Text, QColor(0, 0, 128));
    }

private:
    TdlgProp& dialog_;
};

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TdlgProp::TdlgProp(TPropsContext Context, QWidget* Parent)
    : TSettingsDialog("ItemTree7", Parent), ctx_(std::move(Context)), edited_(std::make_unique<TDClass>()) {
    setObjectName("dlgProp");
    setWindowTitle("Project Properties");
    StylePageHeader(*lblDescr_);
    FillPageTree(kPropPages);
    // The controls must exist before the Connect methods run, since those look them up by name.
    // The project is not loaded here but in FormShow, at the first show, after the opener has set
    // its fields.
    BuildPages();
    ConnectRules();
    ConnectFileTypeRules();
    ConnectUrlFilterRules();
    ConnectListKeys();
    ConnectMacroPage();

    StartTreeSearch();
    tree_->setItemDelegate(new TPropTreeDelegate(*this));
    timer1_ = new QTimer(this);
    // Timer1 polls four times a second for states that depend on focus and address text together.
    timer1_->setInterval(250);
    connect(timer1_, &QTimer::timeout, this, &TdlgProp::Timer1);
    timer1_->start();
    timer3_ = new QTimer(this);
    // Single shot and restarted by each change of the keyword edit, so the rule runs half a second
    // after typing stops and not at every key.
    timer3_->setSingleShot(true);
    timer3_->setInterval(500);
    connect(timer3_, &QTimer::timeout, this, &TdlgProp::ContentKeywordsRule);

    connect(tree_, &QTreeWidget::currentItemChanged, this, &TdlgProp::OnTreeChange);
    // OK writes into the dialog's own copy only; the opener copies it to the real project after
    // exec has returned Accepted.
    connect(btnOK_, &QPushButton::clicked, this, [this] {
        SaveToProject();
        accept();
    });
    connect(btnApply_, &QPushButton::clicked, this, &TdlgProp::btnApplyClick);
    connect(btnHelp_, &QPushButton::clicked, this, [this] {
        if (ctx_.ShowHelp) ctx_.ShowHelp(helpTopic_);
    });
    btnApply_->setEnabled(false);
    resize(860, 600);
}

// The Add Keyword dialog's tree is switched off before it goes.
TdlgProp::~TdlgProp() = default;

// Answers -1 when no node is selected, as during FormShow before the first page is chosen.
int TdlgProp::CurrentPage() const {
    QTreeWidgetItem* Item = tree_->currentItem();
    return Item ? Item->data(0, kPageNumberRole).toInt() : -1;
}

bool TdlgProp::NodeDependsOnUrlFilters(int Page) const {
    // Relies on the page numbers from kPropExclusions to kPropFilenames lying next to each other.
    // A file-type page counts only while its group's Location is 0.
    if (Page >= kPropExclusions && Page <= kPropFilenames) return true;
    const int Group = FileTypeGroupOfPage(Page);
    return Group >= 0 && edited_->FT[std::size_t(Group)].Location == 0;
}

// The Apply button's enabled state is itself the record of unsaved changes; there is no separate
// flag.
bool TdlgProp::Modified() const { return btnApply_->isEnabled(); }

void TdlgProp::MarkModified() {
    // Filling controls fires the same signals as typing does. The two flags keep loading and page
    // changes from counting as edits.
    if (!inPageChange_ && !loading_) btnApply_->setEnabled(true);
}

void TdlgProp::BuildPages() {
    QWidget* Empty = StackPage("empty");
    auto* Label9 = new QLabel(kSelectSubcategory, Empty);
    Label9->setObjectName("Label9");
    Empty->layout()->addWidget(Label9);
    for (const TPropPageInfo& P : kPropPages) StackPage(P.Notebook);

    // These three carry the layout from one table row to the next: the widget waiting for a
    // partner, the row still open, and the container both belong to. The order of the table
    // therefore decides the look of a page.
    QWidget* LastLead = nullptr;  // a label or box that the next editable control joins
    QHBoxLayout* LastRow = nullptr;
    const void* LastContainer = nullptr;
    for (const TPropControl& C : PropControls()) {
        QWidget* Page = StackPage(kPropPages[C.Page].Notebook);
        // A panel is found by its object name, so its row in the table must come before the rows
        // of the controls inside it; otherwise Holder would be null.
        QWidget* Holder = C.Panel ? Page->findChild<QWidget*>(C.Panel) : Page;
        auto* Layout = static_cast<QBoxLayout*>(Holder->layout());
        // A row is never continued in another container, so a change of page or panel forgets the
        // open row and its label.
        if (Holder != LastContainer) LastLead = nullptr, LastRow = nullptr, LastContainer = Holder;
        QWidget* W = nullptr;
        switch (C.Kind) {
            case K::Label: {
                auto* L = new QLabel(C.Caption, Holder);
                L->setWordWrap(std::string_view(C.Caption).size() > 60);
                W = L;
                break;
            }
            case K::Link: {
                // The link has no real target; it exists to raise linkActivated. The caption is
                // escaped so that its characters are not read as markup.
                auto* L = new QLabel(QString("<a href=\"#\">%1</a>").arg(QString(C.Caption).toHtmlEscaped()), Holder);
                L->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
                W = L;
                break;
            }
            case K::Edit: W = new QLineEdit(Holder); break;
            case K::Password: {
                auto* E = new QLineEdit(Holder);
                E->setEchoMode(QLineEdit::Password);
                W = E;
                break;
            }
            case K::Memo:
            case K::UrlEditor: {
                auto* M = C.Kind == K::UrlEditor ? new TUrlEditor(Holder) : new QPlainTextEdit(Holder);
                M->setLineWrapMode(QPlainTextEdit::NoWrap);
                // Tab moves on to the next control instead of being typed into the text, so the
                // page can be walked by keyboard.
                M->setTabChangesFocus(true);
                W = M;
                break;
            }
            case K::Check: W = new QCheckBox(C.Caption, Holder); break;
            case K::Radio: W = NewGroupedRadio(C.Caption, Holder, C.Group, C.Tag); break;
            case K::Combo: W = new QComboBox(Holder); break;
            case K::Time: W = new QTimeEdit(Holder); break;
            case K::CheckList: {
                auto* L = new QListWidget(Holder);
                L->setMaximumHeight(150);
                W = L;
                break;
            }
            case K::Button: W = new QPushButton(C.Caption, Holder); break;
            case K::Tabs: W = new QTabBar(Holder); break;
            case K::Panel: {
                W = new QWidget(Holder);
                // Tag 1 lays the panel's controls side by side; any other tag stacks them, set in
                // by 12 pixels.
                if (C.Tag == 1) {
                    auto* L = new QHBoxLayout(W);
                    L->setContentsMargins(0, 0, 0, 0);
                } else {
                    auto* L = new QVBoxLayout(W);
                    L->setContentsMargins(12, 0, 0, 0);
                }
                break;
            }
            case K::ResultList: {
                auto* L = new QListView(Holder);
                // The view may then measure one row for all of them, which matters for long result
                // lists.
                L->setUniformItemSizes(true);
                L->setEditTriggers(QAbstractItemView::NoEditTriggers);
                W = L;
                break;
            }
        }
        W->setObjectName(C.Name);
        // A label "Name" followed by an edit gives one row, with the edit as the label's buddy so
        // its shortcut key leads there. Clearing LastLead makes a second edit start a row of its
        // own.
        if (SharesRow(C.Kind) && LastLead && LastRow) {
            LastRow->addWidget(W, 1);
            if (auto* L = qobject_cast<QLabel*>(LastLead)) L->setBuddy(W);
            LastLead = nullptr;
        } else if (C.Kind == K::Label && LastRow && !LastLead && !SharesRow(C.Kind) &&
                   (std::string_view(C.Caption) == "times" || std::string_view(C.Caption) == "KBytes" ||
                    std::string_view(C.Caption) == "minutes" || std::string_view(C.Caption) == "copies" ||
                    std::string_view(C.Caption) == "kb")) {
            // For instance a check box, its edit and the label "minutes" end up on one row: the
            // edit used up the lead, and the unit joins the row still open.
            LastRow->addWidget(W);  // a unit after its box
        } else {
            // Everything else opens a new row. Wide kinds and edits take the full width, and the
            // text and result lists also get the spare height of the page.
            LastRow = new QHBoxLayout;
            const bool Wide = C.Kind == K::Memo || C.Kind == K::UrlEditor || C.Kind == K::Panel || C.Kind == K::ResultList;
            LastRow->addWidget(W, SharesRow(C.Kind) || Wide ? 1 : 0);
            if (!Wide) LastRow->addStretch(0);
            Layout->addLayout(LastRow, C.Kind == K::Memo || C.Kind == K::UrlEditor || C.Kind == K::ResultList ? 1 : 0);
            const bool Leads = C.Kind == K::Label || C.Kind == K::Check || C.Kind == K::Radio;
            LastLead = Leads ? W : nullptr;
        }
        // Nothing may join the row of a text box or a panel, so the next control starts afresh.
        if (C.Kind == K::Memo || C.Kind == K::UrlEditor || C.Kind == K::Panel) LastRow = nullptr, LastLead = nullptr;
        // Every change of a value enables Apply.
        if (C.Value == V::None) continue;
        // The signal is chosen by the real widget class. Rows without a value have been skipped
        // above, so plain buttons and labels do not enable Apply.
        if (auto* E = qobject_cast<QLineEdit*>(W)) connect(E, &QLineEdit::textChanged, this, &TdlgProp::MarkModified);
        else if (auto* M = qobject_cast<QPlainTextEdit*>(W))
            connect(M, &QPlainTextEdit::textChanged, this, &TdlgProp::MarkModified);
        else if (auto* B = qobject_cast<QAbstractButton*>(W))
            connect(B, &QAbstractButton::toggled, this, &TdlgProp::MarkModified);
        else if (auto* Cb = qobject_cast<QComboBox*>(W))
            connect(Cb, &QComboBox::currentIndexChanged, this, &TdlgProp::MarkModified);
        else if (auto* T = qobject_cast<QTimeEdit*>(W))
            connect(T, &QTimeEdit::timeChanged, this, &TdlgProp::MarkModified);
        else if (auto* L = qobject_cast<QListWidget*>(W))
            connect(L, &QListWidget::itemChanged, this, &TdlgProp::MarkModified);
    }
    for (auto& [Name, Page] : stackPages_) {
        (void)Name;
        // The stretch at the end takes the leftover height and keeps the controls at the top of
        // the page.
        static_cast<QVBoxLayout*>(Page->layout())->addStretch(1);
    }
    urls_ = Control<QPlainTextEdit>("edtURLs3");

    // Fixed lists.
    Control<QComboBox>("cbCArchives")
        ->addItems({"No archival", "Create separate folder per each day", "Create separate folder per each hour"});
    Control<QComboBox>("cbCArchives")->hide();
    // The positions are used as numbers: 1 is Daily, 2 Weekly, 3 Monthly, 4 Yearly and 5 Every.
    // UpdateScheduleEnabling tests them, so an entry must not be moved.
    Control<QComboBox>("WhenBox")->addItems({"No Schedule", "Daily", "Weekly", "Monthly", "Yearly", "Every"});
    auto* Days = Control<QListWidget>("WeekdayBox");
    for (const char* D : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}) {
        auto* Item = new QListWidgetItem(D, Days);
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setCheckState(Qt::Unchecked);
    }
    Control<QComboBox>("MonthBox")
        ->addItems({"January", "February", "March", "April", "May", "June", "July", "August", "September",
                    "October", "November", "December"});
    Control<QTimeEdit>("dtpSTime")->setDisplayFormat(TimeOfDayFormat());
    // These start hidden, and some are brought back by other methods: Label5 by
    // UpdateScheduleEnabling, pnlPswAdvanced by LoadFromProject or its link, and
    // cbConvertWebArchive on the Parsing page.
    Control<QLabel>("lblProjectID")->hide();
    Control<QLabel>("Label5")->hide();
    Control<QRadioButton>("rbSPsw3")->hide();
    Control<QWidget>("pnlPswAdvanced")->hide();
    Control<QCheckBox>("cbConvertWebArchive")->hide();
    Control<QRadioButton>("rbReportErrors2")->hide();
    Control<QCheckBox>("cbReportClear")->hide();
}

void TdlgProp::ConnectRules() {
    // Any of these boxes can change what others allow, so each one runs the whole of
    // UpdateEnabling. A new box that method reads must be added here too, or its change would show
    // late.
    for (const char* Name : {"rbSavePages", "rbDownloadPages", "cbSPScroll", "cbLevel", "rbFM1", "rbFM2", "rbFM3",
                             "rbFM4", "rbSPsw0", "rbSPsw2", "rbSPsw4", "rbSPswURL", "cbFDD", "cbCRedownload",
                             "cbPauseOnKw", "cbPauseNoKw", "bxSLTSize", "bxSLNumber", "bxSLTime", "rbLOffline",
                             "rbLOnline", "rbNotTranslate", "rbLMixed", "bxLKeepCopies", "cbFCUseDate", "cbRWARC"})
        connect(Control<QAbstractButton>(Name), &QAbstractButton::toggled, this, &TdlgProp::UpdateEnabling);
    // A click on a file-modification choice reaches the edited project at once.
    connect(groups_["FMGroup"], &QButtonGroup::idClicked, this, [this](int Tag) { edited_->FMGroup = Tag; });
    // The password method: the main choice's tag, or for the first one the tag of its sub-choice.
    auto TakeMethod = [this] {
        const int Main = GetCheckedRadioTag(*groups_["SPswMain"]);
        pswMethod_ = Main == kPswOwnCredentials ? GetCheckedRadioTag(*groups_["SPswHow"]) : Main;
    };
    // idClicked comes from the user's clicks and not from setChecked, so LoadFromProject can set
    // the buttons without changing pswMethod_.
    connect(groups_["SPswMain"], &QButtonGroup::idClicked, this, TakeMethod);
    connect(groups_["SPswHow"], &QButtonGroup::idClicked, this, TakeMethod);
    connect(Control<QLabel>("lblPswShowAdvanced"), &QLabel::linkActivated, this, [this] {
        Control<QWidget>("pnlPswAdvanced")->show();
        Control<QLabel>("lblPswShowAdvanced")->hide();
    });
    connect(Control<QLabel>("lblPassword"), &QLabel::linkActivated, this, [this] {
        if (ctx_.ShowHelp) ctx_.ShowHelp("Password");
    });
    connect(Control<QPushButton>("btnPswWizard"), &QPushButton::clicked, this, [this, TakeMethod] {
        // The wizard is given only the first line of the address box; without a wizard or with an
        // empty box the button does nothing.
        if (!ctx_.PasswordWizard || urls_->document()->isEmpty()) return;
        const TPswWizardResult R = ctx_.PasswordWizard(S(urls_->document()->firstBlock().text()));
        if (R.Outcome == kPswWizardRecorded) {
            // The recorded login replaces the address list and is what the run sends; its
            // passwords stay apart from the list.
            urls_->setPlainText(Q(R.UrlText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            // The recorded passwords go straight into the edited project, since no control of the
            // dialog holds them.
            edited_->PostPsws = R.PostSecrets;
            Control<QRadioButton>("rbSPswURL")->setChecked(true);
        } else if (R.Outcome == kPswWizardCredentials) {
            Control<QLineEdit>("edtSPUsername")->setText(Q(R.UserName));
            Control<QLineEdit>("edtSPPassword")->setText(Q(R.Password));
            // Two buttons are needed: rbSPsw0 is the main choice and rbSPsw1 the sub-choice under
            // it.
            Control<QRadioButton>("rbSPsw0")->setChecked(true);
            Control<QRadioButton>("rbSPsw1")->setChecked(true);
        } else {
            return;
        }
        // Needed because the setChecked calls above raise no idClicked. Any other outcome has
        // returned before this and leaves the project as it was.
        TakeMethod();
        MarkModified();
    });
    connect(Control<QPushButton>("btnTrustLines"), &QPushButton::clicked, this, &TdlgProp::ConfirmOptionLines);
    connect(Control<QPushButton>("sbDescr"), &QPushButton::clicked, this, [this] {
        // The description is edited in the project copy and not in a control of this dialog, so
        // the change has to be marked by hand.
        if (TdlgPDescr::Edit(this, edited_->Descr)) MarkModified();
    });
    connect(Control<QPushButton>("btnSubst"), &QPushButton::clicked, this, [this] {
        if (ctx_.Substitutions && ctx_.Substitutions(*edited_)) MarkModified();
    });
    connect(Control<QPushButton>("btnLTExceptions"), &QPushButton::clicked, this, &TdlgProp::EditLinkExceptions);
    connect(Control<QPushButton>("btnDDBrowse"), &QPushButton::clicked, this, [this] {
        auto* E = Control<QLineEdit>("edtODirectory");
        // The folder browser opens at the typed folder, or at the project's base folder when
        // nothing is typed.
        const QString Start = E->text().isEmpty() ? Q(edited_->GetBaseDir()) : E->text();
        const QString Dir = QFileDialog::getExistingDirectory(this, "Select directory to save downloaded sites", Start);
        if (!Dir.isEmpty()) E->setText(Dir);
    });
    connect(Control<QLineEdit>("edtODirectory"), &QLineEdit::textChanged, this, &TdlgProp::UpdateDirWarning);
    connect(Control<QPushButton>("btnRWARCBrowse"), &QPushButton::clicked, this, [this] {
        auto* E = Control<QLineEdit>("edtRWARC");
        const QString File = QFileDialog::getSaveFileName(this, "Select WARC file path and name", E->text(),
                                                          "WARC files (*.warc);;All files (*)");
        if (!File.isEmpty()) E->setText(File);
    });
    connect(Control<QComboBox>("WhenBox"), &QComboBox::currentIndexChanged, this, &TdlgProp::UpdateScheduleEnabling);
    // Each change restarts the half second of timer3, so ContentKeywordsRule sees the finished
    // text.
    connect(Control<QLineEdit>("edtCFKeywords5"), &QLineEdit::textChanged, this, [this] { timer3_->start(); });
    connect(urls_, &QPlainTextEdit::textChanged, this, &TdlgProp::OnUrlTextChanged);
    connect(Control<QLineEdit>("edtCaption"), &QLineEdit::textChanged, this, &TdlgProp::OnCaptionChanged);
    // The bound of the file-modification level follows the level limit.
    auto* FM = Control<QLineEdit>("edtFMModf");
    auto Bound = [this, FM] {
        const bool Limited = Control<QCheckBox>("cbLevel")->isChecked();
        // With the limit on and set to 5, a file-modification level of 8 is cut to 5; with the
        // limit off the bound is 32000. A level below the bound is left alone.
        const int Top = Limited ? PropNumber(Control<QLineEdit>("edtLev")->text(), 1) : 32000;
        if (PropNumber(FM->text(), 0) > Top) FM->setText(QString::number(Top));
    };
    // editingFinished is used because typing 12 passes through 1, which would already have cut the
    // other level.
    connect(Control<QLineEdit>("edtLev"), &QLineEdit::editingFinished, this, Bound);
    connect(Control<QCheckBox>("cbLevel"), &QCheckBox::toggled, this, Bound);
}

// ---- Rules of the pages -------------------------------------------------------------------------

void TdlgProp::UpdateEnabling() {
    // The states are worked out from the buttons as they stand now, with nothing remembered
    // between calls, so this may run at any time after the pages are built.
    auto On = [this](const char* Name) { return Control<QAbstractButton>(Name)->isChecked(); };
    auto Enable = [this](const char* Name, bool E) { Control<QWidget>(Name)->setEnabled(E); };
    // Address: the browser's options only for pages saved through the browser.
    const bool Browser = On("rbSavePages");
    Enable("cbSPScroll", Browser);
    Enable("cbSPScripts", Browser);
    // The scroll count needs both choices: saving through the browser, and scrolling.
    const bool Scroll = Browser && On("cbSPScroll");
    Enable("edtSPScroll", Scroll);
    Enable("lblSPScroll", Scroll);
    // Level and file modification.
    Enable("edtLev", On("cbLevel"));
    // Tags 0 and 3 allow the size and media options, but only tag 3 uses the level number.
    const int FMTag = GetCheckedRadioTag(*groups_["FMGroup"]);
    Enable("edtFMModf", FMTag == 3);
    Enable("cbFMCheckSize", FMTag == 0 || FMTag == 3);
    Enable("cbFMSkipMedia", FMTag == 0 || FMTag == 3);
    // Passwords: the name and password only for the first choice.
    const bool Own = On("rbSPsw0");
    for (const char* Name : {"rbSPsw1", "rbSPsw5", "lblSUserName", "lblSPassword", "edtSPUsername", "edtSPPassword"})
        Enable(Name, Own);
    // Download folder: the edit and the browse button for a folder of its own; otherwise the
    // folder the project inherits is shown.
    const bool OwnDir = On("cbFDD");
    // Only a folder of the project's own can be typed or browsed for. The edit also serves to show
    // the inherited one, greyed.
    Enable("edtODirectory", OwnDir);
    Enable("btnDDBrowse", OwnDir);
    if (!OwnDir) {
        // Showing the inherited folder is no edit by the user, so it must neither enable Apply nor
        // run UpdateDirWarning.
        QSignalBlocker Block(Control<QLineEdit>("edtODirectory"));
        // The folder the project inherits: its base folder without a folder of its own.
        const std::string Own = std::exchange(edited_->Dir, std::string());
        Control<QLineEdit>("edtODirectory")->setText(Q(edited_->GetBaseDir()));
        // Dir was emptied only so that GetBaseDir would answer with the inherited folder; it has
        // to be put back, or the project would lose its own folder through a mere display.
        edited_->Dir = Own;
    }
    Control<QLabel>("lblDDWarning")->setVisible(OwnDir);
    Control<QLabel>("lblDDExists")->setVisible(OwnDir);
    // Content filter: the count of retries with its box.
    Enable("edtCRedownload", On("cbCRedownload"));
    Enable("lblCRedownload", On("cbCRedownload"));
    // Limits.
    Enable("edtSLTSize", On("bxSLTSize"));
    Enable("lblSLTSize", On("bxSLTSize"));
    Enable("edtSLNumber", On("bxSLNumber"));
    Enable("edtSLTime", On("bxSLTime"));
    Enable("lblSLTime", On("bxSLTime"));
    // Link conversion: "nofollow" and the exceptions only for the on-line conversion.
    Enable("cbNoFollow", On("rbLOnline"));
    Enable("btnLTExceptions", On("rbLOnline"));
    // WARC recording.
    Enable("edtRWARC", On("cbRWARC"));
    Enable("btnRWARCBrowse", On("cbRWARC"));
    // File copies.
    const bool Copies = On("bxLKeepCopies");
    Enable("edtLKeepCopies", Copies);
    Enable("lblLKeepCopies", Copies);
    Enable("gbCFmt", Copies);
    // In Qt a widget inside a disabled parent also reports itself as disabled, so this is read
    // after gbCFmt has been switched above.
    const bool DateBox = Control<QCheckBox>("cbFCUseDate")->isEnabled();
    // The date format and the zeros option exclude each other: one goes with a ticked date box,
    // the other with an unticked one.
    Enable("edtFCDate", DateBox && On("cbFCUseDate"));
    Enable("cbFCZeros", DateBox && !On("cbFCUseDate"));
}

void TdlgProp::UpdateScheduleEnabling() {
    const int When = Control<QComboBox>("WhenBox")->currentIndex();
    auto Enable = [this](const char* Name, bool E) { Control<QWidget>(Name)->setEnabled(E); };
    // Above 0 means that some schedule is chosen. The fields below follow the kind: weekdays for
    // Weekly, the day for Monthly and Yearly, the month for Yearly alone.
    Enable("dtpSTime", When > 0);
    Enable("Label24", When > 0);
    Enable("WeekdayBox", When == 2);
    Enable("Label26", When == 2);
    Enable("DayEdit", When == 3 || When == 4);
    Enable("Label27", When == 3 || When == 4);
    Enable("MonthBox", When == 4);
    Enable("Label28", When == 4);
    Enable("OnceBox", When > 0);
    Enable("cbCheckInet", When == 5);
    // Label5 and Label24 take turns: the first is seen with "Every", the second with the other
    // kinds.
    Control<QLabel>("Label5")->setVisible(When == 5);
    Control<QLabel>("Label24")->setVisible(When != 5);
    auto* Time = Control<QTimeEdit>("dtpSTime");
    // With "Every" the picker holds a length of time, so it is shown as plain hours and minutes,
    // never with the AM or PM a locale may use for times of day.
    Time->setDisplayFormat(When == 5 ? "HH:mm" : TimeOfDayFormat());
}

void TdlgProp::UpdateDirWarning() {
    auto* L = Control<QLabel>("lblDDWarning");
    // A text of 59 characters keeps the plain style, one of 60 turns red and bold.
    const bool Long = Control<QLineEdit>("edtODirectory")->text().size() >= kLongFolderPath;
    L->setStyleSheet(Long ? "color: red; font-weight: bold;" : "");
    L->setProperty("warning", Long);
}

void TdlgProp::ContentKeywordsRule() {
    const QString T = Control<QLineEdit>("edtCFKeywords5")->text();
    // The shortest text that passes is two one-letter words, as in "a b". For a single word there
    // is nothing to choose between any and all.
    const bool Several = T.size() >= 3 && T.contains(' ');
    for (const char* Name : {"rbFoundAny", "rbFoundAll", "rbFoundNone", "rbNotFoundAny"})
        Control<QRadioButton>(Name)->setEnabled(Several);
}

void TdlgProp::OnUrlTextChanged() {
    // The caption follows the first address line and the line follows the caption. The shared flag
    // stops one from answering the change the other has just made.
    if (TemplateMode || captionSyncing_) return;
    captionSyncing_ = true;
    const QString First = urls_->document()->isEmpty() ? QString() : urls_->document()->firstBlock().text();
    auto* Caption = Control<QLineEdit>("edtCaption");
    const QString Name = FollowingText(Caption->text(), First);
    // Set only when it differs, which spares the edit a needless change and keeps its cursor in
    // place.
    if (Name != Caption->text()) Caption->setText(Name);
    captionSyncing_ = false;
}

void TdlgProp::OnCaptionChanged() {
    if (TemplateMode || captionSyncing_) return;
    const QString Name = Control<QLineEdit>("edtCaption")->text();
    // An emptied caption leaves the address line alone; without this, clearing the name could wipe
    // the address.
    if (Name.isEmpty()) return;
    captionSyncing_ = true;
    QTextDocument* Doc = urls_->document();
    const QString First = Doc->isEmpty() ? QString() : Doc->firstBlock().text();
    const QString NewFirst = FollowingText(First, Name);
    if (NewFirst != First) {
        // The cursor selects just the first line and replaces it, so the lines below stay
        // untouched and the step can be undone.
        QTextCursor C(Doc->firstBlock());
        C.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        C.insertText(NewFirst);
    }
    captionSyncing_ = false;
}

void TdlgProp::EditLinkExceptions() {
    // The dialog gets a copy of the words, so Cancel leaves linkExceptions_ as it was. Even after
    // OK they reach the project only in SaveToProject.
    TdlgLTExceptions D(this);
    for (int I = 0; I < linkExceptions_.Count(); ++I) D.Keywords.push_back(linkExceptions_[I]);
    D.Mode = linkExceptionMode_;
    if (D.exec() != QDialog::Accepted) return;
    linkExceptions_.Clear();
    for (const std::string& W : D.Keywords) linkExceptions_.Add(W);
    linkExceptionMode_ = D.Mode;
    MarkModified();
}

void TdlgProp::Timer1() {
    // Enter and Escape reach the search box while it has the focus.
    const bool Searching = edtFind_->hasFocus();
    // While the user types a search, Enter must not press OK and close the dialog.
    btnOK_->setDefault(!Searching);
    const QString Url = urls_->toPlainText().trimmed();
    const bool Web = Url.startsWith("http://", Qt::CaseInsensitive) || Url.startsWith("https://", Qt::CaseInsensitive);
    Control<QPushButton>("btnPswWizard")->setEnabled(!TemplateMode && !Url.isEmpty() && Url != "http://" && Web);
}

// ---- Loading and saving -------------------------------------------------------------------------

void TdlgProp::LoadControl(const TPropControl& C, const TDClass& P) {
    QWidget* W = Control<QWidget>(C.Name);
    // Both casts are tried for every control, and the one that does not fit is null. A case may
    // use only the pointer that matches the kind its value is given to in the table.
    auto* Box = qobject_cast<QAbstractButton*>(W);
    auto* Edit = qobject_cast<QLineEdit*>(W);
    auto SetChecked = [Box](bool On) { Box->setChecked(On); };
    switch (C.Value) {
        case V::None: break;
        case V::Bool: SetChecked(P.*C.Bool); break;
        case V::NotBool: SetChecked(!(P.*C.Bool)); break;
        case V::Int: Edit->setText(QString::number(P.*C.Int)); break;
        case V::Text: Edit->setText(Q(P.*C.Text)); break;
        case V::Caption: Edit->setText(Q(P.Caption)); break;
        case V::UrlText: urls_->setPlainText(Q(P.URL)); break;
        case V::DownloadMethod: SetChecked(P.DownloadWithBrowser == (C.Tag == 1)); break;
        // The sign holds the box and the size holds the number: -10 loads as unticked with 10 in
        // the edit, so the number survives while the option is off.
        case V::ScrollOn: SetChecked(P.SavePageScroll >= 0); break;
        case V::ScrollCount: Edit->setText(QString::number(std::llabs(P.SavePageScroll))); break;
        // A level without a limit is stored with 1000000 added: 1000003 loads as an unticked box
        // with 3 in the edit.
        case V::LevelOn: SetChecked(P.Lev < 1000000); break;
        case V::LevelCount: Edit->setText(QString::number(P.Lev > 999999 ? P.Lev - 1000000 : P.Lev)); break;
        case V::FMGroup: SetChecked(P.FMGroup == C.Tag); break;
        case V::PswMethod: break;  // the group as a whole, in LoadFromProject
        case V::OwnDir: SetChecked(P.HasOwnDir()); break;
        // Empty here without an own folder; UpdateEnabling later fills in the inherited one.
        case V::DirText: Edit->setText(P.HasOwnDir() ? Q(P.GetBaseDir()) : QString()); break;
        case V::ArchiveDetail: {
            auto* Cb = qobject_cast<QComboBox*>(W);
            Cb->setCurrentIndex(P.ArchiveDetail >= 0 && P.ArchiveDetail < Cb->count() ? P.ArchiveDetail : 0);
            break;
        }
        // An inverted control shows the opposite of its bit: with the bit set it is unticked.
        case V::CFBit: SetChecked(((P.CFFlags & C.Tag) != 0) != C.Inverted); break;
        case V::CFFoundAll: {
            // With 0x100 set, "found" and "not found" have bits of their own, 0x200 and 0x400.
            // Without it the single bit 0x04 decides both. Saving always writes the form with
            // 0x100.
            const int Bit = (P.CFFlags & 0x100) ? 0x200 : 0x04;
            SetChecked(((P.CFFlags & Bit) != 0) == (C.Tag == 1));
            break;
        }
        case V::CFNotFoundAny: {
            const int Bit = (P.CFFlags & 0x100) ? 0x400 : 0x04;
            SetChecked(((P.CFFlags & Bit) != 0) == (C.Tag == 1));
            break;
        }
        case V::CFRetriesOn: SetChecked(P.CFRetries > 0); break;
        case V::CFRetriesCount:
            // A stored 0 shows 10 beside an unticked box, and -7 shows 7 with the box unticked as
            // well.
            Edit->setText(P.CFRetries != 0 ? QString::number(std::llabs(P.CFRetries)) : QString("10"));
            break;
        case V::LimTSize: Edit->setText(QString::number(P.LimTSize)); break;
        // An unknown stored number falls back to choice 0, so that one button of the group is
        // ticked whatever was stored.
        case V::LTMethod: SetChecked((P.LTMethod >= 1 && P.LTMethod <= 3 ? P.LTMethod : 0) == C.Tag); break;
        case V::When: qobject_cast<QComboBox*>(W)->setCurrentIndex(P.When >= 0 && P.When <= 5 ? P.When : 0); break;
        case V::ScheduleTime:
            // The parts are clamped because QTime turns an hour such as 25 into an invalid time.
            qobject_cast<QTimeEdit*>(W)->setTime(QTime(std::clamp(P.Hour, 0, 23), std::clamp(P.Minute, 0, 59)));
            break;
        case V::Weekdays: {
            auto* L = qobject_cast<QListWidget*>(W);
            for (int I = 0; I < 7; ++I) {
                // Two forms are read: a number below 7 is a single day, so 3 is Wednesday, while
                // 0x100 marks a mask, so 0x10A ticks Monday and Wednesday. Other values tick
                // nothing.
                const bool On = P.Weekday < 7 ? P.Weekday == I : (P.Weekday & 0x100) && (P.Weekday & (1 << I));
                L->item(I)->setCheckState(On ? Qt::Checked : Qt::Unchecked);
            }
            break;
        }
        // Days are stored from 0 and shown from 1. The sum is made in 64 bits so that the largest
        // stored value cannot overflow.
        case V::Day: Edit->setText(QString::number(std::int64_t(P.Day) + 1)); break;
        case V::Month: qobject_cast<QComboBox*>(W)->setCurrentIndex(P.Month >= 0 && P.Month < 12 ? P.Month : 0); break;
        case V::CopiesOn: SetChecked(P.Copies > 0); break;
        case V::CopiesCount: Edit->setText(P.Copies > 0 ? QString::number(P.Copies) : QString("1")); break;
        case V::CopiesFmt: SetChecked((P.CopiesFmt == 1 || P.CopiesFmt == 2 ? P.CopiesFmt : 0) == C.Tag); break;
        case V::CopiesDateOn: SetChecked(!P.CopiesDate.empty()); break;
        case V::CopiesDate: Edit->setText(P.CopiesDate.empty() ? QString(kDefaultCopiesDate) : Q(P.CopiesDate)); break;
        case V::SkipUrls: {
            QStringList Lines;
            // Both lists are shown in one box, SkipURLs first; on saving, SplitSkipUrls divides
            // the lines between them again.
            for (const TStringList* L : {&P.SkipURLs, &P.SkipURLs2})
                for (int I = 0; I < L->Count(); ++I) Lines << Q((*L)[I]);
            qobject_cast<QPlainTextEdit*>(W)->setPlainText(Lines.join('\n'));
            break;
        }
        case V::ProtocolMode: SetChecked((P.RProtBx >= 0 && P.RProtBx <= 2 ? P.RProtBx : 0) == C.Tag); break;
        case V::ProtocolBit: SetChecked((P.RProt & (1 << C.Tag)) != 0); break;
        // Both 1 and 3 tick the box, and the radio buttons of SrvsKind then tell the two apart.
        case V::SrvsOn: SetChecked(P.RSrvsBx == 1 || P.RSrvsBx == 3); break;
        case V::SrvsKind: SetChecked((P.RSrvsBx == 3) == (C.Tag == 3)); break;
        case V::OtherSrvLevOn: SetChecked(P.OtherSrvLev > 0); break;
        case V::OtherSrvLevCount: Edit->setText(QString::number(P.OtherSrvLev > 0 ? P.OtherSrvLev : 1)); break;
        case V::IntBox: SetChecked(P.*C.Int == 1); break;
        case V::ReportKind: {
            // The low four bits hold the kind and 0x10 the clearing, reversed: 0x12 ticks kind 2
            // and leaves the ReportClear box empty.
            const int Low = P.ReportErrors & 0x0F;
            SetChecked((Low == 1 || Low == 2 ? Low : 0) == C.Tag);
            break;
        }
        case V::ReportClear: SetChecked((P.ReportErrors & 0x10) == 0); break;
        case V::WarcOn: SetChecked(!P.WARCFile.empty()); break;
        case V::WarcFile: {
            // Without a stored file a name is proposed in the base folder: number 12 in "C:\Sites"
            // gives "C:\Sites\12.warc". It is stored only if cbRWARC is ticked.
            std::string Base = P.GetBaseDir();
            if (!Base.empty() && Base.back() != '\\' && Base.back() != '/') Base += '\\';
            Edit->setText(P.WARCFile.empty() ? Q(Base + std::to_string(P.IID) + ".warc") : Q(P.WARCFile));
            break;
        }
    }
}

void TdlgProp::LoadFromProject() {
    // From here until it is cleared, the signals of the controls being filled do not enable Apply.
    loading_ = true;
    const TDClass& P = *edited_;
    for (const TPropControl& C : PropControls()) LoadControl(C, P);
    Control<QLabel>("lblProjectID")->setText("Project ID: " + QString::number(P.IID));
    // The password method: a stored 2 (its button is never shown) shows the first choice and
    // stays 2 until the user picks another.
    pswMethod_ = P.pswMethod;
    // The first choice and its first sub-choice are set beforehand, so the switch need only name
    // the exceptions. Method 4 is the other sub-choice and leaves rbSPsw0 ticked.
    Control<QRadioButton>("rbSPsw0")->setChecked(true);
    Control<QRadioButton>("rbSPsw1")->setChecked(true);
    switch (P.pswMethod) {
        case 4: Control<QRadioButton>("rbSPsw5")->setChecked(true); break;
        case 1: Control<QRadioButton>("rbSPsw2")->setChecked(true); break;
        case 3: Control<QRadioButton>("rbSPsw4")->setChecked(true); break;
        case 5: Control<QRadioButton>("rbSPswURL")->setChecked(true); break;
        default: break;
    }
    // The advanced panel opens by itself when something in it is in use: a method other than 0 and
    // 5, or a stored name or password. Otherwise the link offers it.
    const bool Advanced = (P.pswMethod != 0 && P.pswMethod != 5) || !P.User.empty() || !P.Psw.empty();
    Control<QWidget>("pnlPswAdvanced")->setVisible(Advanced);
    Control<QLabel>("lblPswShowAdvanced")->setVisible(!Advanced);
    optionsConfirmed_ = false;
    Control<QLabel>("lblUntrusted")->setVisible(!ProjectOptionsTrusted(P));
    Control<QPushButton>("btnTrustLines")->setVisible(!ProjectOptionsTrusted(P));
    // Kept so that SaveToProject can tell whether the download folder has moved.
    loadedBaseDir_ = P.GetBaseDir();
    linkExceptions_.Clear();
    for (int I = 0; I < P.LTExceptions.Count(); ++I) linkExceptions_.Add(P.LTExceptions[I]);
    linkExceptionMode_ = P.LinkExceptionMode();
    ShowGroupStates();
    for (int L = 0; L < kKeywordPages; ++L) {
        auto* Tabs = Control<QTabBar>(kKeywordTabBars[L]);
        // Blocked so that setting the tab does not set off what a user's click on it would. Each
        // page has one bit: 5 opens the second tab on the first and third keyword pages.
        const QSignalBlocker Block(Tabs);
        Tabs->setCurrentIndex(RememberedTabs & (1 << L) ? 1 : 0);
        // A keyword page's list is filled when the page is shown (lists may be long).
        if (ShownKeywordPage() == L) ShowKeywordList(L);
    }
    UpdateKeywordTabCounts();
    UpdateWwwLabel();
    UpdateUrlFilterEnabling();
    UpdateEnabling();
    UpdateScheduleEnabling();
    UpdateDirWarning();
    ContentKeywordsRule();
    // The page last used for this project counts only if the opener asked for none. FormShow
    // chooses the page after this call and so sees the result.
    if (StartPage <= 0 && P.LastPropertiesPage > 0) StartPage = P.LastPropertiesPage;
    loading_ = false;
    // A freshly loaded project has no unsaved changes, whatever the steps above did to the button.
    btnApply_->setEnabled(false);
}

void TdlgProp::SaveControl(const TPropControl& C, TDClass& P) {
    QWidget* W = Control<QWidget>(C.Name);
    auto* Box = qobject_cast<QAbstractButton*>(W);
    auto* Edit = qobject_cast<QLineEdit*>(W);
    auto Checked = [Box] { return Box->isChecked(); };
    auto On = [this](const char* Name) { return Control<QAbstractButton>(Name)->isChecked(); };
    switch (C.Value) {
        // Most of these are switches whose state is stored together with a number or text, for
        // example the level box with LevelCount.
        case V::None:
        case V::Caption:
        case V::UrlText:
        case V::PswMethod:
        case V::OwnDir:
        case V::CFRetriesOn:
        case V::LevelOn:
        case V::ScrollOn:
        case V::CopiesOn:
        case V::CopiesDateOn:
        case V::DirText: break;  // in SaveToProject, with the box they belong to
        case V::Bool: P.*C.Bool = Checked(); break;
        case V::NotBool: P.*C.Bool = !Checked(); break;
        case V::Int: P.*C.Int = PropNumber(Edit->text(), C.Default); break;
        case V::Text: P.*C.Text = S(Edit->text()); break;
        case V::DownloadMethod:
            // Both radio buttons carry this value, but one alone writes it; the other would store
            // the opposite.
            if (C.Tag == 1) P.DownloadWithBrowser = Checked();
            break;
        case V::ScrollCount: {
            // Clamped before abs, because the absolute value of the smallest integer does not fit.
            const std::int32_t N = std::abs(std::clamp(PropNumber(Edit->text(), 10), -1000000, 1000000));
            P.SavePageScroll = On("cbSPScroll") ? N : -N;
            break;
        }
        case V::LevelCount: {
            // The ceiling of 999999 keeps a real level apart from the added 1000000: 3 with the
            // box off is stored as 1000003, which loads as 3 again.
            std::int32_t N = std::clamp(PropNumber(Edit->text(), 1), 0, 999999);
            P.Lev = On("cbLevel") ? N : N + 1000000;
            break;
        }
        case V::FMGroup:
            // Only the ticked button of the group writes its tag; the others must leave the field
            // alone.
            if (Checked()) P.FMGroup = C.Tag;
            break;
        case V::ArchiveDetail: P.ArchiveDetail = std::max(0, qobject_cast<QComboBox*>(W)->currentIndex()); break;
        case V::CFBit:
            // Bits are only added here, never taken away, which works because SaveToProject resets
            // CFFlags before the loop.
            if (Checked() != C.Inverted) P.CFFlags |= C.Tag;
            break;
        case V::CFFoundAll:
            if (C.Tag == 1 && Checked()) P.CFFlags |= 0x200;
            break;
        case V::CFNotFoundAny:
            if (C.Tag == 1 && Checked()) P.CFFlags |= 0x400;
            break;
        case V::CFRetriesCount: {
            const std::int32_t N = std::abs(std::clamp(PropNumber(Edit->text(), 0), -1000000, 1000000));
            // With the box off, 10 is stored as 0, since 0 is shown as 10; another number such as
            // 7 is kept as -7 for the next time.
            P.CFRetries = On("cbCRedownload") ? N : (N == 10 ? 0 : -N);
            break;
        }
        case V::LimTSize: P.LimTSize = PropNumber64(Edit->text(), 10000); break;
        case V::LTMethod:
            if (Checked()) P.LTMethod = C.Tag;
            break;
        case V::When: P.When = std::max(0, qobject_cast<QComboBox*>(W)->currentIndex()); break;
        case V::ScheduleTime: {
            const QTime T = qobject_cast<QTimeEdit*>(W)->time();
            P.Hour = T.hour();
            P.Minute = T.minute();
            break;
        }
        case V::Weekdays: {
            auto* L = qobject_cast<QListWidget*>(W);
            // The days are written as a mask even if a single number was loaded: 3 comes back as
            // 0x108, which ticks Wednesday as before.
            std::int32_t Bits = 0x100;
            for (int I = 0; I < 7; ++I)
                if (L->item(I)->checkState() == Qt::Checked) Bits |= 1 << I;
            P.Weekday = Bits;
            break;
        }
        // Shown 1 to 31, stored 0 to 30; a typed 45 becomes 30, the last day.
        case V::Day: P.Day = std::clamp(PropNumber(Edit->text(), 1) - 1, 0, 30); break;
        case V::Month: P.Month = std::max(0, qobject_cast<QComboBox*>(W)->currentIndex()); break;
        case V::CopiesCount: P.Copies = On("bxLKeepCopies") ? PropNumber(Edit->text(), 1) : 0; break;
        case V::CopiesFmt:
            if (Checked()) P.CopiesFmt = C.Tag;
            break;
        case V::CopiesDate: P.CopiesDate = On("cbFCUseDate") ? S(Edit->text()) : std::string(); break;
        case V::SkipUrls: SplitSkipUrls(S(qobject_cast<QPlainTextEdit*>(W)->toPlainText()), P.SkipURLs, P.SkipURLs2); break;
        case V::ProtocolMode:
            if (Checked()) P.RProtBx = C.Tag;
            break;
        case V::ProtocolBit:
            if (Checked()) P.RProt |= 1 << C.Tag;
            break;
        case V::SrvsOn:
        case V::OtherSrvLevOn: break;  // with the control that follows it
        case V::SrvsKind:
            // The button with tag 3 writes for the whole group: 0 with cbSPro2 off, otherwise 3 if
            // it is ticked itself and 1 if not.
            if (C.Tag == 3) P.RSrvsBx = On("cbSPro2") ? (Checked() ? 3 : 1) : 0;
            break;
        case V::OtherSrvLevCount: P.OtherSrvLev = On("cbOtherSrvLev") ? PropNumber(Edit->text(), 0) : 0; break;
        case V::IntBox: P.*C.Int = Checked() ? 1 : 0; break;
        case V::ReportKind: break;  // with the box that follows
        case V::ReportClear:
            // A negative answer from the group counts as kind 0. Kind 2 with this box unticked
            // gives 0x12, the value LoadControl takes apart.
            P.ReportErrors = std::max(0, GetCheckedRadioTag(*groups_["ReportErrors"])) + (Checked() ? 0 : 0x10);
            break;
        case V::WarcOn: break;
        case V::WarcFile: P.WARCFile = On("cbRWARC") ? S(Edit->text()) : std::string(); break;
    }
}

void TdlgProp::SaveToProject() {
    // Everything below writes to the dialog's copy. The real project changes only through
    // btnApplyClick, or in RunProjectProperties after OK.
    TDClass& P = *edited_;
    // The macro line being edited goes into the URL text first (and again on leaving its page).
    if (macroPending_) WriteBackMacro();
    // The addresses: a template keeps only its option and comment lines.
    const std::string Typed = S(urls_->toPlainText());
    P.SetUrl(TemplateMode ? TemplateUrlText(Typed) : Typed);
    if (optionsConfirmed_) SetProjectOptionsTrusted(P, true);
    P.Caption = S(Control<QLineEdit>("edtCaption")->text());
    // Both fields start from their base value because SaveControl only sets bits; without the
    // reset, an unticked box would keep its old bit.
    P.CFFlags = 0x100;
    P.RProt = 0;
    for (const TPropControl& C : PropControls()) SaveControl(C, P);
    // Taken from pswMethod_ and not from the buttons, so a stored method that no visible button
    // stands for is kept.
    P.pswMethod = pswMethod_;
    // One bit for each keyword page whose second tab is open, in the form LoadFromProject reads.
    RememberedTabs = 0;
    for (int L = 0; L < kKeywordPages; ++L)
        if (Control<QTabBar>(kKeywordTabBars[L])->currentIndex() == 1) RememberedTabs |= 1 << L;
    P.LTExceptions.Clear();
    for (int I = 0; I < linkExceptions_.Count(); ++I) P.LTExceptions.Add(linkExceptions_[I]);
    P.LTExcMode = std::int32_t(linkExceptionMode_);
    // The download folder last: a changed base folder offers to move the downloaded files.
    P.Dir = Control<QCheckBox>("cbFDD")->isChecked()
                ? SanitizeFolderPath(S(Control<QLineEdit>("edtODirectory")->text()))
                : std::string();
    const std::string NewBase = P.GetBaseDir();
    // Letter case and a missing closing slash make no difference: "C:\Sites" and "c:\sites\" count
    // as one folder and offer no move.
    if (LowerAscii(AddTrailingSlash(loadedBaseDir_)) != LowerAscii(AddTrailingSlash(NewBase))) {
        if (ctx_.MoveFiles && ctx_.MoveFiles(P, loadedBaseDir_, NewBase)) FilesMoved = true;
        // Brought up to date even when no files were moved, so that OK after Apply does not offer
        // the same move a second time.
        loadedBaseDir_ = NewBase;
    }
}

void TdlgProp::btnApplyClick() {
    SaveToProject();
    // Apply passes the copy on to the real project while the dialog stays open. Without a source
    // project the changes stay in the copy.
    if (SourceProject) {
        SourceProject->AssignSettings(edited_.get(), true);
        if (optionsConfirmed_) SetProjectOptionsTrusted(*SourceProject, true);
    }
    btnApply_->setEnabled(false);
}

// ---- Showing, the tree and the keyboard ---------------------------------------------------------

void TdlgProp::PrunePageTree(bool ForTemplate) {
    // Deleting an item takes it out of the tree. A page whose node is already gone gives a null
    // pointer, and deleting that does nothing, so pruning twice does no harm.
    if (!ctx_.DataExtractionInstalled) delete NodeOfPage(kPropDataExtraction);
    if (!ctx_.TextPipeInstalled) delete NodeOfPage(kPropDataMining);
    if (ForTemplate || TemplateMode) delete NodeOfPage(kPropMacros);
    tree_->expandAll();
}

void TdlgProp::FormShow() {
    CenterFormOnOwner(*this);
    PrunePageTree(false);
    // The nodes are pruned before this and the page is chosen after it, as loading may set
    // StartPage.
    LoadFromProject();
    // With nothing selected, the choice below counts as a change and fills the page through
    // OnTreeChange, even for a node that was already current.
    tree_->setCurrentItem(nullptr);
    if (StartPage <= 0)
        tree_->setCurrentItem(NodeOfPage(kPropAddress));
    else if (StartPage == kPropFirstPage)
        tree_->setCurrentItem(NodeOfPage(kPropProject));
    else if (QTreeWidgetItem* Item = NodeOfPage(StartPage))
        tree_->setCurrentItem(Item);
    if (TemplateMode) {
        Control<QPushButton>("sbDescr")->hide();
        Control<QLabel>("lblAddress")->setText("Commands only (URLs will be removed from the template automatically):");
    }
    Control<QLabel>("lblF11a")->setVisible(!TemplateMode);
    static_cast<TUrlEditor*>(urls_)->CommandsEnabled = !TemplateMode;
    // When the opener or the last visit named a page, the tree gets the focus so the user can move
    // on from there; otherwise typing starts in the caption or the addresses.
    if (StartPage > 0)
        tree_->setFocus();
    else if (TemplateMode)
        Control<QLineEdit>("edtCaption")->setFocus();
    else
        urls_->setFocus();
}

void TdlgProp::OnTreeChange(QTreeWidgetItem* Current, QTreeWidgetItem* Previous) {
    previous_ = Previous;
    // Leaving the macros page writes its line back (a change there is a change of the project).
    if (macroPending_) {
        WriteBackMacro();
        macroPending_ = false;
    }
    if (!Current) return;
    // Read after the macro line was written back, so that a real change there stays marked, and
    // before the page is filled, whose changes do not count.
    const bool ApplyWas = btnApply_->isEnabled();
    inPageChange_ = true;
    const int N = Current->data(0, kPageNumberRole).toInt();
    lblDescr_->clear();
    if (N >= 0 && N < kPropPageCount) {
        const TPropPageInfo& P = kPropPages[N];
        ShowPage(P.Notebook, P.Header, P.HelpTopic);
        // The three keyword pages follow one another, so the difference from kPropServers is the
        // index of the list, 0 to 2.
        if (N >= kPropServers && N <= kPropFilenames) {
            // The notes show while a file-type group takes its files from elsewhere.
            bool Elsewhere = false;
            // A file-type page whose node has been removed from the tree does not count.
            for (int Page = kPropText; Page <= kPropOther; ++Page)
                Elsewhere |= NodeOfPage(Page) && edited_->FT[std::size_t(FileTypeGroupOfPage(Page))].Location != 0;
            for (const char* Name : {"lblSrvNote", "lblDirNote"}) Control<QLabel>(Name)->setVisible(Elsewhere);
            ShowKeywordList(N - kPropServers);
        }
        if (N == kPropMacros) EnterMacroPage();
        if (FileTypeGroupOfPage(N) >= 0)
            ShowFileTypeGroup(N);
        else
            currentGroup_ = -1;
        if (N == kPropParsing) {
            // The test looks at the start of the whole address text, so only its first line
            // matters. The box is shown or hidden anew at each visit to the page.
            const QString Url = urls_->toPlainText();
            bool Archive = false;
            for (const char* Prefix : kWebArchivePrefixes) Archive |= Url.startsWith(Prefix, Qt::CaseInsensitive);
            Control<QCheckBox>("cbConvertWebArchive")->setVisible(Archive);
        }
    }
    // N is clamped so that a node with an unexpected number cannot read outside the page table.
    const bool Category = std::string_view(kPropPages[std::clamp(N, 0, kPropPageCount - 1)].Notebook) == "empty";
    inPageChange_ = false;
    btnApply_->setEnabled(ApplyWas);
    // Comes last, after the flag and the Apply button are restored, so that another page selected
    // from here goes through the same steps from the start.
    OpenFirstChild(Category, Current, Previous);
}

void TdlgProp::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Only the first show loads the project; loading again at a later show would throw away what
    // the user has typed.
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

void TdlgProp::keyPressEvent(QKeyEvent* Event) {
    switch (Event->key()) {
        case Qt::Key_Escape: reject(); return;
        case Qt::Key_F1: btnHelp_->click(); return;
        case Qt::Key_F12:
            // The command list belongs to the address editor, so F12 does nothing on the other
            // pages.
            if (CurrentPage() == kPropAddress) static_cast<TUrlEditor*>(urls_)->ShowCommands();
            return;
        case Qt::Key_F4:
            if (edtFind_->isVisible()) edtFind_->setFocus();
            return;
        default: break;
    }
    QDialog::keyPressEvent(Event);
}

bool TdlgProp::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched->objectName() == "lblWWW" && Event->type() == QEvent::MouseButtonRelease) {
        auto* Box = Control<QCheckBox>("cbWWW");
        // A click on the label acts like one on the box, and so must respect a disabled box.
        if (Box->isEnabled()) Box->toggle();
        return true;
    }
    if (Watched == edtFind_ && Event->type() == QEvent::KeyPress) {
        const int Key = static_cast<QKeyEvent*>(Event)->key();
        if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
            // Enter searches at once, so the pending delayed search is stopped and does not run
            // again for the same text.
            tmrTreeSearch_->stop();
            find_.Search(edtFind_->text());
            // TPropTreeDelegate draws by the search marks, so the tree has to be repainted after
            // they change.
            tree_->viewport()->update();
            // The key is consumed here; passed on, it could still reach the dialog and press a
            // button.
            return true;
        }
        if (Key == Qt::Key_Escape) {
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

void TdlgProp::ConfirmOptionLines() {
    // The lines named are those the highlighter has marked. At most 20 are listed: with 25 the
    // question shows 20 and then gives the count.
    QStringList Marked;
    for (QTextBlock B = urls_->document()->begin(); B.isValid(); B = B.next())
        if (B.userState() == TUrlHighlighter::kMarkedLine) Marked << B.text();
    QString Question = "Trust this project's commands? The project came from outside.";
    if (!Marked.isEmpty())
        Question += " These lines will run programs or write files:\n\n" + Marked.mid(0, 20).join("\n") +
                    (Marked.size() > 20 ? QString("\n... (%1 lines)").arg(Marked.size()) : QString());
    if (!AskYesNo(Question)) return;
    // Only noted here. It takes effect in the copy at SaveToProject and in the real project at
    // Apply or OK, so Cancel without Apply drops it.
    optionsConfirmed_ = true;
    Control<QLabel>("lblUntrusted")->hide();
    Control<QPushButton>("btnTrustLines")->hide();
    MarkModified();
}

// ---- The caller's protocol ----------------------------------------------------------------------

bool AskProjectPassword(QWidget* Parent, const TDClass& Project) {
    // A project without a stored protection passes at once, as AskPassword opens no window for an
    // empty one.
    return AskPassword(Parent, Project.Protection, false);
}

bool RunProjectProperties(QWidget* Parent, TDClass& Project, int StartPage, TPropsContext Context) {
    // A project protected by a password opens only with it, whichever way the command came.
    if (!AskProjectPassword(Parent, Project)) return false;
    // The pointer is taken first because Context is moved into the dialog on the next line.
    TShellSettings* Settings = Context.Settings;
    TdlgProp D(std::move(Context), Parent);
    D.StartPage = StartPage;
    if (Settings) {
        D.RememberedTabs = Settings->Int(TSetting::PropSelects);
        D.SetTestHistory(QString::fromStdString(Settings->Text(TSetting::PropTestURLs)).split("\r\n", Qt::SkipEmptyParts));
    }
    // The dialog works on a copy, so Cancel has nothing to undo except what Apply has already
    // written through SourceProject.
    D.EditedProject().AssignSettings(&Project, true);
    D.SourceProject = &Project;
    // Saved before exec, since Apply can change the project's address while the dialog is still
    // open; comparing after OK then still notices it.
    const std::string OldUrl = Project.URL;
    const bool Ok = D.exec() == QDialog::Accepted;
    if (Ok) {
        Project.AssignSettings(&D.EditedProject(), true);
        if (D.OptionsConfirmed()) SetProjectOptionsTrusted(Project, true);
        // A new start makes the next run begin at the addresses as they are now.
        if (Project.URL != OldUrl) Project.PrevURL.clear();
        FreeFilterLists(Project);
    }
    // The page is remembered after Cancel too, and so is the test history below; the keyword tabs
    // are kept only after OK.
    Project.LastPropertiesPage = D.CurrentPage();
    if (Settings) {
        Settings->SetText(TSetting::PropTestURLs, D.TestHistory().join("\r\n").toStdString());
        if (Ok) Settings->SetInt(TSetting::PropSelects, D.RememberedTabs);
    }
    return Ok;
}

}  // namespace tw
