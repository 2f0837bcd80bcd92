// The folder properties window.
#include "ui/dialogs/folder_props.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "foundation/file_util.h"
#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "parse/start_url_lines.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/dialogs/descr_editor.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/shell/project_mover.h"
#include "ui/shell/settings_table.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// A name that is not in the table gives an empty caption, so a mistyped name shows up only as a
// blank control.
const char* CaptionOf(const char* Name) {
    for (const TDialogControl& C : kFolderPropControls)
        if (std::string_view(C.Name) == Name) return C.Caption;
    return "";
}

QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& Q) { return Q.toStdString(); }

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

}  // namespace

// Trims blanks at both ends, then replaces characters that a file name cannot hold. A text of
// blanks alone gives an empty name, which Store takes as "keep the old one".
std::string FolderNameOf(std::string_view Typed) {
    while (!Typed.empty() && IsBlank(Typed.front())) Typed.remove_prefix(1);
    while (!Typed.empty() && IsBlank(Typed.back())) Typed.remove_suffix(1);
    std::string Name(Typed);
    // The first two characters stay as typed: "a/b" becomes "a/b", but "ab/c" becomes "ab_c".
    for (std::size_t I = 2; I < Name.size(); ++I) {
        char& C = Name[I];
        if (C == '"' || C == '*' || C == '/' || C == ':' || C == '?' || C == '\\') C = '_';
    }
    return Name;
}

// The root is read once, before the walk, and each container at any depth gets that same value.
// Children that are not containers are passed over but follow their folder's root only as far as
// they take it from there.
void GiveSubfoldersTheRoot(TDContainer& Folder) {
    const std::string Root = AddTrailingSlash(Folder.GetBaseDir());
    const std::function<void(TDContainer&)> Apply = [&](TDContainer& F) {
        for (auto& C : F.Children)
            if (auto* Sub = dynamic_cast<TDContainer*>(C.get())) {
                Sub->Dir = Root;
                Apply(*Sub);
            }
    };
    Apply(Folder);
}

// Only direct children are looked at, and a project counts once its LastStart is not zero. Store
// uses the answer to decide whether there is anything worth moving.
bool FolderHasDownloadedProjects(const TDContainer& Folder) {
    return std::any_of(Folder.Children.begin(), Folder.Children.end(), [](const auto& C) {
        const auto* P = dynamic_cast<const TDClass*>(C.get());
        return P && P->LastStart != 0;
    });
}

// The controls read and write Working, a copy, so Cancel leaves the real folder alone. Folder is
// the real one, used only for moving files; it and Settings may be null, which switches off the
// move and the update of the stored folder name.
TdlgFolderProp::TdlgFolderProp(TDContainer& Working, TDContainer* Folder, TShellSettings* Settings, QWidget* Parent)
    : QDialog(Parent), working_(Working), folder_(Folder), settings_(Settings) {
    setObjectName("dlgFolderProp");
    setWindowTitle("Folder Properties");
    setProperty("helpTopic", "FolderProp");
    // Each helper gives the control its table name as object name; ApplyOwnDirState later finds
    // the Browse button by it.
    auto Label = [this](const char* Name, QWidget* Owner) {
        auto* L = new QLabel(CaptionOf(Name), Owner);
        L->setObjectName(Name);
        return L;
    };
    auto Button = [this](const char* Name, QWidget* Owner) {
        auto* B = new QPushButton(CaptionOf(Name), Owner);
        B->setObjectName(Name);
        return B;
    };
    auto Edit = [](const char* Name, QWidget* Owner) {
        auto* E = new QLineEdit(Owner);
        E->setObjectName(Name);
        return E;
    };
    auto Check = [](const char* Name, QWidget* Owner) {
        auto* B = new QCheckBox(CaptionOf(Name), Owner);
        B->setObjectName(Name);
        return B;
    };
    auto* Layout = new QVBoxLayout(this);
    QLabel* Header = Label("lblHeader", this);
    // The header from the UI strings wins over the caption in the table, unless it is empty.
    if (!UIString(62).empty()) Header->setText(Q(UIString(62)));
    Layout->addWidget(Header);

    // General: the name and the description.
    auto* General = new QWidget(this);
    auto* GeneralLayout = new QVBoxLayout(General);
    GeneralLayout->addWidget(Label("pnlGeneral", General));
    auto* NameRow = new QFormLayout;
    caption_ = Edit("edtCaption", General);
    caption_->setMaxLength(kFolderNameMaxLength);
    QLabel* NameLabel = Label("lblCaption", General);
    NameLabel->setBuddy(caption_);
    NameRow->addRow(NameLabel, caption_);
    GeneralLayout->addLayout(NameRow);
    QPushButton* Descr = Button("sbDescr", General);
    GeneralLayout->addWidget(Descr, 0, Qt::AlignLeft);
    Layout->addWidget(General);

    // The download folder.
    auto* Folders = new QWidget(this);
    auto* FoldersLayout = new QVBoxLayout(Folders);
    FoldersLayout->addWidget(Label("pnlFDD", Folders));
    auto* DirRow = new QHBoxLayout;
    ownDir_ = Check("cbFDD", Folders);
    dir_ = Edit("edtODirectory", Folders);
    QPushButton* Browse = Button("btnBrowse", Folders);
    DirRow->addWidget(ownDir_);
    DirRow->addWidget(dir_, 1);
    DirRow->addWidget(Browse);
    FoldersLayout->addLayout(DirRow);
    warning_ = Label("lblDDWarning", Folders);
    FoldersLayout->addWidget(warning_);
    QPushButton* ApplyAll = Button("btnApplyFDD", Folders);
    FoldersLayout->addWidget(ApplyAll, 0, Qt::AlignLeft);
    Layout->addWidget(Folders);

    // The local web server's protection.
    auto* Password = new QWidget(this);
    auto* PasswordLayout = new QVBoxLayout(Password);
    PasswordLayout->addWidget(Label("pnlPassword", Password));
    protect_ = Check("cbPPInternalServer", Password);
    PasswordLayout->addWidget(protect_);
    auto* Credentials = new QFormLayout;
    user_ = Edit("edtPPSrvUser", Password);
    password_ = Edit("edtPPSrvPsw", Password);
    password_->setEchoMode(QLineEdit::Password);
    QLabel* UserLabel = Label("lblPPSrvUser", Password);
    UserLabel->setBuddy(user_);
    QLabel* PswLabel = Label("lblPPSrvPsw", Password);
    PswLabel->setBuddy(password_);
    Credentials->addRow(UserLabel, user_);
    Credentials->addRow(PswLabel, password_);
    PasswordLayout->addLayout(Credentials);
    Layout->addWidget(Password);

    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch();
    QPushButton* OK = Button("btnOK", this);
    OK->setDefault(true);
    QPushButton* Cancel = Button("btnCancel", this);
    Buttons->addWidget(OK);
    Buttons->addWidget(Cancel);
    Layout->addLayout(Buttons);

    // This and the next two are replaceable defaults. The callers test them for null, and a
    // missing Confirm counts as a refusal.
    Confirm = [](const QString& Question) {
        return AskYesNo(S(Question), UIString(uisConfirmation)) == IDYES;
    };
    // Cancelling gives an empty string, which the Browse handler takes as "leave the path alone".
    ChooseFolder = [this](const QString& Start) {
        QFileDialog D(this, "Select directory to save downloaded sites", Start);
        D.setFileMode(QFileDialog::Directory);
        D.setOption(QFileDialog::ShowDirsOnly);
        D.setLabelText(QFileDialog::Accept, "Browse");
        return D.exec() == QDialog::Accepted && !D.selectedFiles().isEmpty() ? D.selectedFiles().front() : QString();
    };
    EditDescription = [this](std::string& Stored) { return TdlgPDescr::Edit(this, Stored); };

    // Store must run before accept, because RunFolderProperties copies the working folder back as
    // soon as exec returns.
    connect(OK, &QPushButton::clicked, this, [this] {
        Store();
        accept();
    });
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ownDir_, &QCheckBox::toggled, this, [this] {
        ApplyOwnDirState();
        if (ownDir_->isChecked()) dir_->setFocus();
    });
    connect(dir_, &QLineEdit::textChanged, this, &TdlgFolderProp::UpdateDirWarning);
    connect(Browse, &QPushButton::clicked, this, [this] {
        // An empty field starts the chooser at the program's download root. The chosen path comes
        // in the system's spelling and is converted before it is shown.
        const QString Start = dir_->text().isEmpty() ? Q(CurrentOptions()->PathPrefix) : dir_->text();
        const QString Chosen = ChooseFolder ? ChooseFolder(Start) : QString();
        if (!Chosen.isEmpty()) dir_->setText(Q(FromSystemPath(S(Chosen))));
    });
    // This only sets a flag. The subfolders are changed after OK, when the new root is known, so
    // Cancel drops the request too.
    connect(ApplyAll, &QPushButton::clicked, this, [this] {
        if (Confirm && Confirm(Q(UIString(92) + "\n" + UIString(93)))) ApplyToSubfolders = true;
    });
    // The editor works on a separate string, so a cancelled edit leaves the description unchanged.
    // An accepted one still reaches the real folder only through OK.
    connect(Descr, &QPushButton::clicked, this, [this] {
        std::string Stored = working_.Descr;
        if (EditDescription && EditDescription(Stored)) working_.Descr = std::move(Stored);
    });

    // The folder as it is.
    caption_->setText(Q(working_.Caption));
    const std::string Base = working_.GetBaseDir();
    // Whether the folder has a directory of its own is judged by comparing its base with the
    // program's root, regardless of case. A folder explicitly set to that same root therefore
    // appears unticked.
    ownDir_->setChecked(LowerAscii(Base) != LowerAscii(CurrentOptions()->PathPrefix));
    dir_->setText(Q(Base));
    protect_->setChecked(working_.HTTPPasswordProtect);
    user_->setText(Q(working_.HTTPUsername));
    password_->setText(Q(working_.HTTPPassword));
    // Both calls are needed although the signals are connected: a box that stays unticked sends no
    // toggled, and an empty path sends no textChanged.
    ApplyOwnDirState();
    UpdateDirWarning();
    // findChild returns the first label made in each panel, which is its header. A label created
    // before it would get the header style instead.
    for (QWidget* Panel : {General, Folders, Password})
        if (auto* L = Panel->findChild<QLabel*>()) StylePageHeader(*L);
}

void TdlgFolderProp::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    CenterFormOnOwner(*this);
    caption_->setFocus();
    caption_->selectAll();
}

// Unticking the box overwrites the typed path with the program's root, so ticking it again does
// not bring the old text back. The new text also refreshes the length warning through textChanged.
void TdlgFolderProp::ApplyOwnDirState() {
    const bool Own = ownDir_->isChecked();
    dir_->setEnabled(Own);
    findChild<QPushButton*>("btnBrowse")->setEnabled(Own);
    if (!Own) dir_->setText(Q(CurrentOptions()->PathPrefix));
}

void TdlgFolderProp::UpdateDirWarning() {
    // A path exactly at the limit already warns. The normal colour comes from the dialog's
    // palette, since the label's own may still hold the red.
    const bool Long = dir_->text().size() >= kLongFolderPathWarning;
    QPalette P = warning_->palette();
    P.setColor(QPalette::WindowText, Long ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    warning_->setPalette(P);
    QFont F = warning_->font();
    F.setBold(Long);
    warning_->setFont(F);
}

// Moves the controls' values into the working folder. The order matters: the old caption and the
// old base are read before they are overwritten, and the files are moved while the real folder
// still has its old directory.
void TdlgFolderProp::Store() {
    // The name.
    const std::string Name = FolderNameOf(S(caption_->text()));
    if (!Name.empty()) {
        // The stored folder name follows a rename, but only if it named this folder; the test
        // needs the old caption and so comes before the assignment.
        if (settings_ && settings_->Text(TSetting::IFolder) == working_.Caption)
            settings_->SetText(TSetting::IFolder, Name);
        working_.Caption = Name;
    }
    // The download folder: the move target is the typed folder, or the program's download
    // root when the folder has none of its own.
    std::string Typed = S(dir_->text());
    // "D:/Sites" becomes "D:\Sites" before it is sanitized, as the program's own paths use
    // backslashes.
    std::replace(Typed.begin(), Typed.end(), '/', '\\');
    const std::string Target = SanitizeFolderPath(Typed);
    // With the box unticked the field shows the program's root, so Target is that root while the
    // folder stores an empty directory.
    const std::string NewDir = ownDir_->isChecked() ? Target : std::string();
    const std::string OldBase = working_.GetBaseDir();
    // The names are compared as the file routines find them: without regard to letter case.
    const bool Changed = LowerAscii(AddTrailingSlash(OldBase)) != LowerAscii(AddTrailingSlash(Target));
    // The question stands last, so the user is asked only when there are files to move, somewhere
    // to move them and a routine to do it. The new directory is stored below whatever the answer.
    if (folder_ && !Target.empty() && Changed && FolderHasDownloadedProjects(*folder_) && MoveFiles && Confirm &&
        Confirm(kMoveFilesQuestion))
        MoveFiles(*folder_, Target);
    working_.Dir = NewDir;
    if (!NewDir.empty()) UpdateOptions([&NewDir](ProgramOptions& O) { O.DDs.Add(NewDir); });
    // The local web server's protection.
    working_.HTTPPasswordProtect = protect_->isChecked();
    working_.HTTPUsername = S(user_->text());
    working_.HTTPPassword = S(password_->text());
}

// Edits a copy and writes it back only after OK; false means that the window was cancelled and
// Folder is as before. Without MoveFiles the window never offers to move anything.
bool RunFolderProperties(QWidget* Parent, TDContainer& Folder, TShellSettings* Settings,
                         std::function<void(TDContainer& Folder, const std::string& NewRoot)> MoveFiles) {
    TDContainer Working;
    Working.AssignFrom(Folder);
    TdlgFolderProp D(Working, &Folder, Settings, Parent);
    D.MoveFiles = std::move(MoveFiles);
    if (D.exec() != QDialog::Accepted) return false;
    // The copy goes back first, because GiveSubfoldersTheRoot reads the new base from Folder.
    Folder.AssignFrom(Working);
    if (D.ApplyToSubfolders) GiveSubfoldersTheRoot(Folder);
    return true;
}

// Returns only when the move has ended, or false at once when it could not start. True says that
// it ran, not that it finished: an aborted move returns true as well.
bool RunMoveWithProgress(QWidget* Parent, const TMoveStarter& Start, std::function<bool(const QString&)> Confirm) {
    TdlgProgress Dialog(Parent);
    Dialog.AbortQuestion = kAbortMoveQuestion;
    if (Confirm) Dialog.Confirm = std::move(Confirm);
    // The flag is shared so that the worker can go on reading it independently of this function's
    // locals.
    auto Stop = std::make_shared<std::atomic<bool>>(false);
    Dialog.OnAbort = [Stop] { Stop->store(true); };
    const std::shared_ptr<TMoveSignals> Signals = NewMoveSignals();
    TdlgProgress* D = &Dialog;
    // Queued connections make the slots run on the dialog's thread, even when the worker emits the
    // signals.
    QObject::connect(Signals.get(), &TMoveSignals::RangeSet, D, &TdlgProgress::SetRange, Qt::QueuedConnection);
    QObject::connect(Signals.get(), &TMoveSignals::PositionSet, D, &TdlgProgress::SetPosition, Qt::QueuedConnection);
    QObject::connect(Signals.get(), &TMoveSignals::StatusChanged, D, &TdlgProgress::ShowText, Qt::QueuedConnection);
    QObject::connect(Signals.get(), &TMoveSignals::Finished, D, [D] {
        if (D->isVisible()) D->Finish();
    }, Qt::QueuedConnection);
    // The end may come before or after the window closes (an abort closes it at once while
    // the worker still writes the map): either way this waits for it.
    auto Ended = std::make_shared<bool>(false);
    QEventLoop Loop;
    QEventLoop* L = &Loop;
    // The callback holds only a weak pointer. Once this function has returned, Ended is gone,
    // lock() gives null, and a late call touches neither the dialog nor the loop. Until then it
    // must run on the dialog's thread, as it uses both.
    const std::weak_ptr<bool> Alive = Ended;
    const bool Started = Start(Stop, Signals, [Alive, L, D](const TMoveCounts&) {
        const auto E = Alive.lock();
        if (!E) return;
        *E = true;
        if (D->isVisible()) D->Finish();
        L->quit();
    });
    if (!Started) return false;
    // If Start has already called back, the dialog is not opened at all, since nothing would be
    // left to close it.
    if (!*Ended) Dialog.exec();
    // Reached without an end when the user closed the dialog by aborting. The flag is tested first
    // because a quit sent before the loop runs has no effect, and the loop would then wait
    // forever.
    if (!*Ended) Loop.exec();
    return true;
}

}  // namespace tw
