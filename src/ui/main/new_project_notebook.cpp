/*
 * Builds the wizard pages from a static control table, leads the user through them and turns the
 * state of the widgets into the answers that make a project. The widgets themselves hold the
 * answers: findChild reaches them by the table's names, so a name changed there must change here
 * too. Next and Back let the page rules pick a page, and ShowPage sets its heading, buttons and
 * focus. After acceptance Answers is read and AddNotebookProject puts the project into the tree
 * before acting on it.
 */
#include "ui/main/new_project_notebook.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/idn_host.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/ui_strings.h"
#include "ui/shell/wizard_url.h"

namespace tw {
namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& Q) { return Q.toStdString(); }

// The headings of the pages: shown in the notebook's heading, not on the page.
bool IsHeading(const char* Name) { return QByteArray(Name).startsWith("lblW"); }

// The kind picks the widget and Default its first state: the text of a field, or "1" for a checked
// box or radio button. Page becomes the parent and so the owner.
QWidget* MakeControl(const TDialogControl& C, QWidget* Page) {
    QWidget* W = nullptr;
    switch (C.Kind) {
        case TControlKind::Label: {
            auto* L = new QLabel(C.Caption, Page);
            L->setWordWrap(true);
            // lblSrv and lblURL later take text from the typed address, which must not be read as
            // markup.
            L->setTextFormat(Qt::PlainText);
            W = L;
            break;
        }
        case TControlKind::Edit:
            // This Edit entry becomes a spin box, so a search for a QLineEdit named edtLevel finds
            // nothing. Default "1" gives level 1; text that is no number would give 0.
            if (QByteArray(C.Name) == "edtLevel") {
                auto* Spin = new QSpinBox(Page);
                Spin->setRange(0, 999999);
                Spin->setValue(QString(C.Default).toInt());
                W = Spin;
            } else {
                W = new QLineEdit(C.Default, Page);
            }
            break;
        case TControlKind::Check: {
            auto* B = new QCheckBox(C.Caption, Page);
            B->setChecked(QByteArray(C.Default) == "1");
            W = B;
            break;
        }
        case TControlKind::Radio: {
            auto* B = new QRadioButton(C.Caption, Page);
            B->setChecked(QByteArray(C.Default) == "1");
            W = B;
            break;
        }
        case TControlKind::Button:
            W = new QPushButton(C.Caption, Page);
            break;
        default:
            W = new QLabel(C.Caption, Page);
            break;
    }
    W->setObjectName(C.Name);
    return W;
}

// The groups of boxes that belong to a choice, indented under it.
bool IsIndented(const QByteArray& Name) {
    static const QList<QByteArray> Names = {"cbImages", "cbAudio", "cbVideo", "cbArchive", "cbImages2",
                                            "cbAudio2", "cbVideo2", "cbArchive2", "cbText2", "cbUDef2",
                                            "cbExts2", "edtExts2", "lblURL", "lblSrv"};
    return Names.contains(Name);
}

}  // namespace

// The order matters: pages and buttons must exist before findChild can fetch them, and the signals
// are connected before the clipboard's address and the folder are filled in, so that both already
// pass through the handlers. ShowPage comes last because it reads the finished widgets.
TNewProjectNotebook::TNewProjectNotebook(TWizardTask Task, bool FromTemplate, const std::string& InitialDir,
                                         const QString& Clipboard, QWidget* Parent)
    : QDialog(Parent), task_(Task), fromTemplate_(FromTemplate), initialDir_(InitialDir) {
    setObjectName("dlgNewProject");
    setWindowTitle(tr("New Project"));
    auto* Layout = new QVBoxLayout(this);
    heading_ = new QLabel(this);
    heading_->setObjectName("lblWDescr");
    QFont F = heading_->font();
    F.setBold(true);
    F.setPointSizeF(F.pointSizeF() * 1.3);
    heading_->setFont(F);
    Layout->addWidget(heading_);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName("Notebook");
    Layout->addWidget(pages_, 1);
    // Each page takes its controls in table order. Page P lands at index P of the stack, which
    // Page and ShowPage rely on when they cast between index and enum.
    for (int P = 0; P < kWizardPageCount; ++P) {
        auto* Page = new QWidget(pages_);
        Page->setObjectName(QString("page%1").arg(P));
        auto* V = new QVBoxLayout(Page);
        QLabel* Pending = nullptr;  // a caption label waiting for its control
        for (const TNotebookControl& C : kNotebookControls) {
            if (static_cast<int>(C.Page) != P) continue;
            QWidget* W = MakeControl(C.Control, Page);
            // A heading stays as a hidden child outside the layout, because ShowPage copies its
            // text into heading_.
            if (IsHeading(C.Control.Name)) {
                W->hide();
                continue;
            }
            // A label gives its shortcut to the field right after it: "Starting &address:" is
            // pending when edtURL comes, so Alt+A goes to the address. Another control in between
            // clears Pending. On the export page two labels precede one field, so ShowPage sets
            // the buddies there.
            if (Pending && (C.Control.Kind == TControlKind::Edit)) Pending->setBuddy(W);
            Pending = (C.Control.Kind == TControlKind::Label && QString(C.Control.Caption).contains('&'))
                          ? static_cast<QLabel*>(W) : nullptr;
            if (IsIndented(C.Control.Name)) {
                auto* Row = new QHBoxLayout;
                Row->addSpacing(24);
                Row->addWidget(W, 1);
                V->addLayout(Row);
            } else {
                V->addWidget(W);
            }
        }
        V->addStretch(1);
        pages_->addWidget(Page);
    }
    auto* Buttons = new QHBoxLayout;
    for (const TDialogControl& C : kNotebookButtons) {
        QWidget* W = MakeControl(C, this);
        if (QByteArray(C.Name) == "btnWBack1") {
            Buttons->addWidget(W);
            Buttons->addStretch(1);
            connect(static_cast<QPushButton*>(W), &QPushButton::clicked, this, &QDialog::reject);
        } else {
            Buttons->addWidget(W);
        }
    }
    Layout->addLayout(Buttons);
    back_ = findChild<QPushButton*>("btnBack");
    next_ = findChild<QPushButton*>("btnNext");
    next_->setDefault(true);
    connect(back_, &QPushButton::clicked, this, &TNewProjectNotebook::Back);
    connect(next_, &QPushButton::clicked, this, &TNewProjectNotebook::Next);

    auto* Url = findChild<QLineEdit*>("edtURL");
    auto* Name = findChild<QLineEdit*>("edtName");
    auto* Keywords = findChild<QLineEdit*>("edtCFKeywords5");
    // Next() tests the same enabled state, so an incomplete address also stops a direct call, not
    // just the button.
    auto Complete = [this, Url] { next_->setEnabled(WizardUrlComplete(S(Url->text()))); };
    connect(Url, &QLineEdit::textChanged, this, Complete);
    connect(Keywords, &QLineEdit::textChanged, this, Complete);
    // Runs when editing is finished, not at each key, so the name comes from the whole address. A
    // name already there is kept.
    auto FillName = [Url, Name] {
        if (Name->text().isEmpty()) Name->setText(Q(WizardDefaultName(S(Url->text()))));
    };
    connect(Url, &QLineEdit::editingFinished, this, FillName);
    connect(Keywords, &QLineEdit::editingFinished, this, FillName);
    for (const char* N : {"cbLevel", "rbDAll", "rbDSkip", "rbDOnly", "cbExts2", "rbURL", "rbSrv", "rbAny"})
        connect(findChild<QAbstractButton*>(N), &QAbstractButton::toggled, this, &TNewProjectNotebook::UpdateFields);
    auto* Folder = findChild<QLineEdit*>("edtODirectory");
    connect(Folder, &QLineEdit::textChanged, this, &TNewProjectNotebook::FolderTextChanged);
    connect(findChild<QPushButton*>("btnDDBrowse"), &QPushButton::clicked, this, &TNewProjectNotebook::BrowseFolder);
    connect(findChild<QPushButton*>("btnConvertBrowse"), &QPushButton::clicked, this, &TNewProjectNotebook::BrowseExport);

    // The member hides the free function of the same name, hence the tw:: qualifier.
    AskYesNo = [](const QString& Question) {
        return tw::AskYesNo(S(Question), UIString(uisConfirmation)) == IDYES;
    };
    ChooseFolder = [this](const QString& Title, const QString& Start) {
        return QFileDialog::getExistingDirectory(this, Title, Start);
    };

    // A copied address fills the empty address field.
    const QString Pasted = Clipboard.section('\n', 0, 0).trimmed();
    // The address is replaced just while it still holds the table's default. Of the clipboard the
    // first line alone is tried, so a note copied below an address does no harm.
    if (Url->text() == "http://" && IsWizardClipboardURL(S(Pasted))) Url->setText(Q(UrlToUnicodeHost(S(Pasted))));
    // The photo tasks show an example of their service's addresses.
    auto* Example1 = findChild<QLabel*>("lblURLExample1");
    auto* Example2 = findChild<QLabel*>("lblURLExample2");
    const char* Example = nullptr;
    switch (Task) {
        case TWizardTask::Social: Example = "For example: https://www.facebook.com/"; break;
        case TWizardTask::WebArchive: Example = "For example: https://web.archive.org/web/2020/https://www.example.com/"; break;
        case TWizardTask::PhotoAlbum: Example = "For example: https://www.instagram.com/name/"; break;
        case TWizardTask::AccountPhotos: Example = "For example: https://www.facebook.com/name/photos"; break;
        default: break;
    }
    if (Example) {
        Example1->setText(tr(Example));
        Example2->hide();
    }
    // A task without a proposed name leaves the export field empty. Otherwise a name such as
    // site.txt becomes Export/site.txt below the home directory; this builds the path and creates
    // no directory.
    const std::string Proposed = ProposedExportName(Task);
    if (!Proposed.empty())
        findChild<QLineEdit*>("edtConvert")->setText(QDir(QDir::homePath()).filePath("Export/" + Q(Proposed)));
    Folder->setText(Q(InitialDir));
    // Setting an unchanged text sends no signal, so the button and the dependent fields get their
    // first state by direct calls.
    Complete();
    UpdateFields();
    ShowPage(TWizardPage::Start);
}

TWizardPage TNewProjectNotebook::Page() const { return static_cast<TWizardPage>(pages_->currentIndex()); }

// Shows the page it is given without asking whether the task has it; the callers settle that. A
// new page needs a case here, because Heading has no default.
void TNewProjectNotebook::ShowPage(TWizardPage Page) {
    pages_->setCurrentIndex(static_cast<int>(Page));
    const bool Emails = task_ == TWizardTask::CollectEMails;
    const char* Heading = nullptr;
    QWidget* Focus = nullptr;
    auto Checked = [this](const char* A, const char* B) -> QWidget* {
        auto* First = findChild<QAbstractButton*>(A);
        return First->isChecked() ? First : findChild<QWidget*>(B);
    };
    switch (Page) {
        case TWizardPage::Start: Heading = "lblWWelcome"; Focus = findChild<QWidget*>("edtURL"); break;
        case TWizardPage::Levels:
            Heading = "lblWLimit";
            // A disabled field can't take the focus, so without a limit it goes to the box that
            // turns the limit on.
            Focus = findChild<QAbstractButton*>("cbLevel")->isChecked() ? findChild<QWidget*>("edtLevel")
                                                                        : findChild<QWidget*>("cbLevel");
            break;
        case TWizardPage::FileTypes: Heading = "lblWFT"; Focus = Checked("rbDAll", "rbDSkip"); break;
        case TWizardPage::Location: {
            Heading = "lblWURLFilters";
            // Must run before the loop: it may move the choice from rbURL to rbSrv, and the focus
            // would otherwise be meant for a button just hidden.
            FillLocationPage();
            for (const char* N : {"rbURL", "rbSrv", "rbAny"})
                if (auto* B = findChild<QAbstractButton*>(N); B->isChecked()) Focus = B;
            break;
        }
        case TWizardPage::Export:
            Heading = Emails ? "lblWEmails" : "lblWConvert";
            // One path field serves both uses of the page. Both labels get it as buddy, so the
            // shortcut of whichever label is visible leads to it.
            findChild<QWidget*>("lblConvertTo")->setVisible(!Emails);
            findChild<QWidget*>("lblFileToSave")->setVisible(Emails);
            findChild<QLabel*>("lblConvertTo")->setBuddy(findChild<QWidget*>("edtConvert"));
            findChild<QLabel*>("lblFileToSave")->setBuddy(findChild<QWidget*>("edtConvert"));
            Focus = findChild<QWidget*>("edtConvert");
            break;
        case TWizardPage::Search: Heading = "lblWSearch"; Focus = findChild<QWidget*>("edtCFKeywords5"); break;
        case TWizardPage::Finish:
            Heading = "lblWFinish";
            for (const char* N : {"rbDNow", "rbProperties", "rbDLater", "rbDSiteMap"})
                if (auto* B = findChild<QAbstractButton*>(N); B->isChecked()) Focus = B;
            break;
    }
    heading_->setText(findChild<QLabel*>(Heading)->text());
    back_->setVisible(Page != TWizardPage::Start);
    // Index 2 is btnNext in kNotebookButtons; reordering that table would put another button's
    // caption here.
    next_->setText(Page == TWizardPage::Finish ? tr(kNotebookFinishCaption) : tr(kNotebookButtons[2].Caption));
    if (Focus) Focus->setFocus();
}

// Derives the page from the address and file types as they are now. It has to run each time the
// page is shown, since the user may have gone back and changed them.
void TNewProjectNotebook::FillLocationPage() {
    // cbImages keeps its tick while disabled, so it counts only together with rbDSkip.
    const bool SkipImages = findChild<QAbstractButton*>("rbDSkip")->isChecked() &&
                            findChild<QAbstractButton*>("cbImages")->isChecked();
    findChild<QWidget*>("cbAllImages")->setVisible(!SkipImages);
    const std::string Url = NormalizeWizardURL(S(findChild<QLineEdit*>("edtURL")->text()));
    std::string Server, Directory;
    // An archived address is scoped to the site inside it: host h with Dir /d/ gives server h and
    // directory h/d/. If no host can be split off, the address is handled as for the other tasks.
    if (task_ == TWizardTask::WebArchive) {
        const TArchivedSite Site = SplitArchiveURL(Url);
        Server = Site.Host;
        Directory = Site.Host + Site.Dir;
    }
    if (Server.empty()) {
        Server = UrlServerPart(Url);
        Directory = UrlDirectoryPart(Url);
    }
    findChild<QLabel*>("lblSrv")->setText(Q(Server));
    findChild<QLabel*>("lblURL")->setText(Q(Directory));
    // With equal texts the two choices would mean the same, so the directory choice is hidden. If
    // it was checked, as it is by default, rbSrv takes over, so that the choice does not rest on
    // an invisible button.
    const bool Differs = Directory != Server;
    auto* ByUrl = findChild<QAbstractButton*>("rbURL");
    ByUrl->setVisible(Differs);
    findChild<QWidget*>("lblURL")->setVisible(Differs);
    if (!Differs && ByUrl->isChecked()) findChild<QAbstractButton*>("rbSrv")->setChecked(true);
}

// Changes the enabled state and no tick, so switching to another file choice and back finds the
// earlier ticks again. With cbExts2 ticked but rbDAll chosen, edtExts2 stays disabled.
void TNewProjectNotebook::UpdateFields() {
    auto On = [this](const char* N) { return findChild<QAbstractButton*>(N)->isChecked(); };
    findChild<QWidget*>("edtLevel")->setEnabled(On("cbLevel"));
    for (const char* N : {"cbImages", "cbAudio", "cbVideo", "cbArchive"}) findChild<QWidget*>(N)->setEnabled(On("rbDSkip"));
    for (const char* N : {"cbImages2", "cbAudio2", "cbVideo2", "cbArchive2", "cbText2", "cbUDef2", "cbExts2"})
        findChild<QWidget*>(N)->setEnabled(On("rbDOnly"));
    findChild<QWidget*>("edtExts2")->setEnabled(On("rbDOnly") && On("cbExts2"));
    findChild<QWidget*>("cbAllImages")->setEnabled(!On("rbAny"));
}

// The note stays on the page; a long path turns it bold and red, a shorter one takes both back,
// and neither blocks Next. A path exactly at the threshold already counts as long.
void TNewProjectNotebook::FolderTextChanged(const QString& Text) {
    auto* Warning = findChild<QLabel*>("lblDDWarning");
    const bool Long = static_cast<std::size_t>(Text.size()) >= kLongFolderWarning;
    QFont F = Warning->font();
    F.setBold(Long);
    Warning->setFont(F);
    QPalette P = Warning->palette();
    P.setColor(QPalette::WindowText, Long ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    Warning->setPalette(P);
}

void TNewProjectNotebook::BrowseFolder() {
    auto* Folder = findChild<QLineEdit*>("edtODirectory");
    const QString Start = Folder->text().isEmpty() ? Q(CurrentOptions()->PathPrefix) : Folder->text();
    const QString Chosen = ChooseFolder(tr("Select directory to save downloaded sites"), Start);
    // An empty result means cancelled and leaves the field alone. cleanPath removes doubled and
    // trailing slashes before one is added: /a//b/ becomes /a/b/.
    if (!Chosen.isEmpty()) Folder->setText(QDir::cleanPath(Chosen) + "/");
}

void TNewProjectNotebook::BrowseExport() {
    auto* Path = findChild<QLineEdit*>("edtConvert");
    const QFileInfo Info(Path->text());
    // True just for a directory that exists. /a/mails.txt opens the picker at /a, and choosing /b
    // gives /b/mails.txt; /a/site, if not there yet, has no suffix and is replaced whole by /b/.
    const bool IsFolder = Info.isDir();
    const QString Start = IsFolder ? Path->text() : Info.path();
    const QString Chosen = ChooseFolder(tr("Select directory to export Project(s)"), Start);
    if (Chosen.isEmpty()) return;
    // A file keeps its name in the chosen folder.
    if (!IsFolder && !Info.suffix().isEmpty())
        Path->setText(QDir(Chosen).filePath(Info.fileName()));
    else
        Path->setText(QDir::cleanPath(Chosen) + "/");
}

void TNewProjectNotebook::Next() {
    if (!next_->isEnabled()) return;
    TWizardPage P = Page();
    // Asked on leaving the first page, because the answer decides which pages follow. Yes turns
    // the task into Regular for the rest of the run, in Answers too, and must do so before
    // WizardNextPage reads task_ below; No stays on the page.
    if (task_ == TWizardTask::PhotoAlbum && P == TWizardPage::Start) {
        const std::string Url = S(findChild<QLineEdit*>("edtURL")->text());
        if (!IsAlbumAddress(Url)) {
            const QString Question =
                tr("The address of an album has the form https://%1/xxx/.\n\n"
                   "Yes: download this address with the usual settings.\nNo: correct the address.")
                    .arg(Q(std::string(kAlbumServiceHost)));
            if (!AskYesNo(Question)) return;
            task_ = TWizardTask::Regular;
        }
    }
    if (P == TWizardPage::Finish) {
        accept();
        return;
    }
    ShowPage(WizardNextPage(P, task_, fromTemplate_));
}

void TNewProjectNotebook::Back() {
    if (Page() == TWizardPage::Start) return;
    ShowPage(WizardBackPage(Page(), task_, fromTemplate_));
}

// Reads the pages the task never showed and the disabled fields as well, so table defaults come
// along: with all files chosen, SkipVideo and SkipArchive are still true unless unticked. Files
// tells which group of ticks counts.
TWizardAnswers TNewProjectNotebook::Answers() const {
    auto On = [this](const char* N) { return findChild<QAbstractButton*>(N)->isChecked(); };
    auto Text = [this](const char* N) { return S(findChild<QLineEdit*>(N)->text()); };
    TWizardAnswers A;
    A.Task = task_;
    A.FromTemplate = fromTemplate_;
    A.Url = Text("edtURL");
    A.Name = Text("edtName");
    A.Folder = Text("edtODirectory");
    A.InitialDir = initialDir_;
    A.LevelLimit = On("cbLevel");
    A.Level = S(findChild<QSpinBox*>("edtLevel")->text());
    // The three radio buttons exclude each other, so whatever is neither Skip nor Only is All.
    A.Files = On("rbDSkip") ? TWizardFiles::Skip : On("rbDOnly") ? TWizardFiles::Only : TWizardFiles::All;
    A.SkipImages = On("cbImages");
    A.SkipAudio = On("cbAudio");
    A.SkipVideo = On("cbVideo");
    A.SkipArchive = On("cbArchive");
    A.OnlyImages = On("cbImages2");
    A.OnlyAudio = On("cbAudio2");
    A.OnlyVideo = On("cbVideo2");
    A.OnlyArchive = On("cbArchive2");
    A.OnlyText = On("cbText2");
    A.OnlyElements = On("cbUDef2");
    A.OnlyExtensions = On("cbExts2");
    A.Extensions = Text("edtExts2");
    A.Location = On("rbAny") ? TWizardLocation::Any
                 : (On("rbSrv") || !findChild<QWidget*>("rbURL")->isVisibleTo(this)) ? TWizardLocation::Server
                                                                                     : TWizardLocation::Directory;
    A.ImagesAnywhere = On("cbAllImages");
    A.ExploreDirs = On("cbExploreDirs");
    A.ExportPath = Text("edtConvert");
    A.Keywords = Text("edtCFKeywords5");
    A.SearchForAll = On("cbSearchForAll5");
    A.SearchInTags = On("cbSearchInTags5");
    A.Finish = On("rbProperties") ? TWizardFinish::Properties
               : On("rbDLater")   ? TWizardFinish::Later
               : On("rbDSiteMap") ? TWizardFinish::SiteMap
                                  : TWizardFinish::DownloadNow;
    return A;
}

std::unique_ptr<TNewProjectNotebook> MakeNewProjectNotebook(TProgramShell& Shell, QWidget* Parent, TWizardTask Task,
                                                            bool FromTemplate) {
    // The selected node's folder gives the proposed directory; without such a folder the general
    // path prefix does.
    TDContainer* Folder = FolderOfNode(Shell.Tree(), Shell.SelectedObject());
    const std::string InitialDir = Folder ? Folder->GetBaseDir() : CurrentOptions()->PathPrefix;
    QString Clipboard;
    if (QClipboard* C = QGuiApplication::clipboard()) Clipboard = C->text();
    return std::make_unique<TNewProjectNotebook>(Task, FromTemplate, InitialDir, Clipboard, Parent);
}

TDClass* AddNotebookProject(TProgramShell& Shell, const TWizardAnswers& A, const TDClass* Template,
                            const TNotebookHooks& Hooks) {
    std::unique_ptr<TDClass> Made = CreateWizardProject(A, Template);
    // The selection is read anew, as it may have changed while the notebook was open.
    TDContainer* Into = FolderOfNode(Shell.Tree(), Shell.SelectedObject());
    if (!Into) Into = Shell.FolderForNewProject();
    // Ownership goes into the call, and P merely points to the added project. The chosen action
    // follows because it works on the project in the tree; if nothing was added, nothing is
    // started.
    TDClass* P = Shell.AddProjectToFolder(std::move(Made), *Into, false);
    if (!P) return nullptr;
    switch (A.Finish) {
        case TWizardFinish::Properties:
            if (Hooks.OpenProperties) Hooks.OpenProperties(*P);
            break;
        case TWizardFinish::DownloadNow: Shell.Commands().Run(TMainCommand::Start, P); break;
        case TWizardFinish::SiteMap: Shell.Commands().Run(TMainCommand::StartSiteMapPreview, P); break;
        case TWizardFinish::Later: break;
    }
    return P;
}

TDClass* RunNewProjectNotebook(TProgramShell& Shell, QWidget* Parent, TWizardTask Task, const TDClass* Template,
                               const TNotebookHooks& Hooks) {
    std::unique_ptr<TNewProjectNotebook> Notebook = MakeNewProjectNotebook(Shell, Parent, Task, Template != nullptr);
    const bool Ok = Hooks.Run ? Hooks.Run(*Notebook) : Notebook->exec() == QDialog::Accepted;
    // No project has been created up to here, so a cancelled run has nothing to undo.
    if (!Ok) return nullptr;
    return AddNotebookProject(Shell, Notebook->Answers(), Template, Hooks);
}

}  // namespace tw
