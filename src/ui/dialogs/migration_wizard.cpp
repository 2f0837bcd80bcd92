/*
 * Guides the user through moving the program's data to or from another PC. One table describes the
 * controls of five pages; the constructor builds them and connects them to callbacks in a context,
 * which supply the message boxes, folder choosers and folder opening. Pages 0, 1 and 2 are the
 * export path, which only shows what to copy by hand. Pages 0, 3 and 4 are the import path: a
 * chosen folder is checked and previewed, then imported on a pooled worker whose result returns
 * through FinishImport. While importing_ is set, navigation and cancelling are refused.
 */
#include "ui/dialogs/migration_wizard.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include "foundation/file_util.h"
#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "platform/message.h"
#include "platform/thread_pool.h"
#include "store/folder.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/shell/migration.h"
#include "ui/shell/program_shell.h"

namespace tw {

using K = TMigrationControlKind;
// Each row gives the page number, the kind, the object name and the caption. Rows of one page
// appear in table order. The code finds named controls by these names, so a name or kind changed
// here must be changed there as well; plain texts need no name.
const TMigrationControl kMigrationControls[] = {
    {0, K::Text, "", "This tool helps to transfer all Projects and downloaded files to another PC."},
    {0, K::Radio, "rbExport", "I want to copy all Projects and files from this copy of Tarnwell"},
    {0, K::Radio, "rbImport", "I want to import the copies of Projects and files to this copy of Tarnwell"},

    {1, K::Text, "", "Exporting all Projects and downloaded files to another PC."},
    {1, K::Text, "", "Step 1."},
    {1, K::Text, "", "Copying Projects and settings."},
    {1, K::Text, "", "Please copy the contents of the following directory to another PC. Place it in any folder there "
                     "and run the Migration Wizard on another copy of Tarnwell to import the files."},
    {1, K::Edit, "edtProjects", ""},
    {1, K::Button, "btnOpen", "&Open..."},

    {2, K::Text, "", "Exporting all Projects and downloaded files to another PC."},
    {2, K::Text, "", "Step 2 (final)."},
    {2, K::Text, "", "Copying downloaded files and web sites."},
    {2, K::Text, "", "Tarnwell identified the following directories that contain downloaded web sites. Please examine "
                     "each of them. If the files will be useful on another computer, copy their contents and place the "
                     "copied folder exactly in the same location and path."},
    {2, K::List, "lvFolders", ""},
    {2, K::Button, "btnOpenSel", "&Open Selected..."},

    {3, K::Text, "", "Importing Projects and downloaded files from another PC."},
    {3, K::Text, "", "Step 1."},
    {3, K::Text, "", "Locating Projects and settings."},
    {3, K::Text, "", "Please click the Browse button to locate the Projects folder copied from another PC."},
    {3, K::Button, "btnBrowse", "&Browse..."},
    {3, K::List, "Tree", ""},

    {4, K::Text, "", "Importing Projects and downloaded files from another PC."},
    {4, K::Text, "", "Step 2 (final)."},
    {4, K::Text, "", "Copying Projects and settings."},
};
const std::size_t kMigrationControlCount = std::size(kMigrationControls);

namespace {

// A display name that is empty or only blanks falls back to the built-in one.
QString DisplayName() {
    const QString Name = QGuiApplication::applicationDisplayName().trimmed();
    return Name.isEmpty() ? QStringLiteral("Tarnwell") : Name;
}

// stat follows symbolic links, so a link to a directory counts. Any failure, such as a missing
// path, gives false.
bool IsDirectory(const std::string& Path) {
    struct stat St {};
    return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

}  // namespace

// A single root that is null or has no children counts as empty. Two or more roots count as filled
// without a look at their children. The answer selects the preset choice on page 0 and decides
// whether StartImport has to ask before overwriting.
bool MigrationTreeEmpty(const TRootFolders& Roots) {
    return Roots.empty() || (Roots.size() == 1 && (!Roots.front() || Roots.front()->Children.empty()));
}

// Returns null when the name or the type does not match. Callers use the result directly, so T has
// to fit the kind given in kMigrationControls.
template <class T>
T* TdlgMigration::Control(const char* Name) const {
    return findChild<T*>(QString::fromUtf8(Name));
}

TdlgMigration::TdlgMigration(TMigrationContext Context, QWidget* Parent)
    : QDialog(Parent), ctx_(std::move(Context)) {
    setWindowTitle(tr("Migration Wizard"));
    QFont F(QStringLiteral("Segoe UI"));
    F.setPointSize(10);
    setFont(F);
    auto* Top = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    // Both models are made before the pages because the list views take them while being built.
    folders_ = new QStandardItemModel(this);
    preview_ = new QStandardItemModel(this);
    // Pages are added in rising order, so the index in the stack equals the Page number in the
    // table. The bound must cover the highest Page used there.
    for (int Page = 0; Page < 5; ++Page) {
        auto* W = new QWidget(pages_);
        auto* L = new QVBoxLayout(W);
        for (std::size_t i = 0; i < kMigrationControlCount; ++i) {
            const TMigrationControl& C = kMigrationControls[i];
            if (C.Page != Page) continue;
            QWidget* Made = nullptr;
            switch (C.Kind) {
                case K::Text: {
                    auto* T = new QLabel(QString::fromUtf8(C.Caption), W);
                    T->setWordWrap(true);
                    T->setTextFormat(Qt::PlainText);
                    Made = T;
                    break;
                }
                case K::Radio:
                    Made = new QRadioButton(QString::fromUtf8(C.Caption).replace(QStringLiteral("Tarnwell"), DisplayName()), W);
                    break;
                case K::Edit: {
                    auto* E = new QLineEdit(W);
                    E->setReadOnly(true);
                    Made = E;
                    break;
                }
                case K::Button:
                    Made = new QPushButton(QString::fromUtf8(C.Caption), W);
                    // Keeps Enter for the default button, Next.
                    static_cast<QPushButton*>(Made)->setAutoDefault(false);
                    break;
                case K::List: {
                    auto* V = new QTreeView(W);
                    // The list named "Tree" shows the import preview; any other list shows the
                    // download folders.
                    V->setModel(std::string_view(C.Name) == "Tree" ? preview_ : folders_);
                    V->setHeaderHidden(true);
                    V->setRootIsDecorated(std::string_view(C.Name) == "Tree");
                    V->setEditTriggers(QAbstractItemView::NoEditTriggers);
                    Made = V;
                    break;
                }
            }
            if (*C.Name) Made->setObjectName(QString::fromUtf8(C.Name));
            // Lists take the spare height of a page and the other controls keep their own.
            L->addWidget(Made, C.Kind == K::List ? 1 : 0);
        }
        L->addStretch(0);
        pages_->addWidget(W);
    }
    Top->addWidget(pages_, 1);
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    btnBack_ = new QPushButton(tr("< Back"), this);
    btnBack_->setObjectName(QStringLiteral("btnBack"));
    btnNext_ = new QPushButton(tr("Next >"), this);
    btnNext_->setObjectName(QStringLiteral("btnNext"));
    btnNext_->setDefault(true);
    auto* Cancel = new QPushButton(tr("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("btnCancel"));
    Cancel->setAutoDefault(false);
    btnBack_->setAutoDefault(false);
    Buttons->addWidget(btnBack_);
    Buttons->addWidget(btnNext_);
    Buttons->addWidget(Cancel);
    Top->addLayout(Buttons);
    connect(btnNext_, &QPushButton::clicked, this, &TdlgMigration::GoNext);
    connect(btnBack_, &QPushButton::clicked, this, &TdlgMigration::GoBack);
    connect(Cancel, &QPushButton::clicked, this, [this] {
        if (!importing_) reject();
    });

    Control<QLineEdit>("edtProjects")->setText(QString::fromStdString(ctx_.DataFolder));
    // The callbacks in the context are optional. Calling an empty std::function throws, so each is
    // tested before use, here and below.
    auto Open = [this](const std::string& Folder) {
        if (ctx_.OpenFolder && !Folder.empty()) ctx_.OpenFolder(Folder);
    };
    connect(Control<QPushButton>("btnOpen"), &QPushButton::clicked, this, [this, Open] { Open(ctx_.DataFolder); });
    auto* List = Control<QTreeView>("lvFolders");
    auto OpenSelected = [this, List, Open] {
        const QModelIndex I = List->currentIndex();
        if (I.isValid()) Open(I.data().toString().toStdString());
    };
    connect(Control<QPushButton>("btnOpenSel"), &QPushButton::clicked, this, OpenSelected);
    connect(List, &QTreeView::doubleClicked, this, OpenSelected);
    // The button follows the current row. OpenSelected still checks the index itself, since the
    // double click and later changes of the model do not go through this handler.
    connect(List->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& I) { Control<QPushButton>("btnOpenSel")->setEnabled(I.isValid()); });
    Control<QPushButton>("btnOpenSel")->setEnabled(false);
    connect(Control<QPushButton>("btnBrowse"), &QPushButton::clicked, this, [this] {
        if (!ctx_.ChooseFolder) return;
        const std::string Chosen = ctx_.ChooseFolder(tr("Locate folder with Project files"));
        if (!Chosen.empty()) ChooseImportFolder(Chosen);
    });

    // Without projects of its own this copy has nothing to export, so import is preselected.
    const bool Empty = !ctx_.Roots || MigrationTreeEmpty(*ctx_.Roots);
    Control<QRadioButton>(Empty ? "rbImport" : "rbExport")->setChecked(true);
    ShowPage(0);
    resize(560, 420);
}

TdlgMigration::~TdlgMigration() = default;

int TdlgMigration::PageIndex() const { return pages_->currentIndex(); }

// Sets only the Back button. Whether Next is available depends on the import folder, so the
// callers decide that.
void TdlgMigration::ShowPage(int Index) {
    pages_->setCurrentIndex(Index);
    btnBack_->setEnabled(Index > 0);
}

std::vector<std::string> TdlgMigration::FolderRows() const {
    std::vector<std::string> Rows;
    for (int R = 0; R < folders_->rowCount(); ++R) Rows.push_back(folders_->item(R)->text().toStdString());
    return Rows;
}

void TdlgMigration::FillFolders() {
    // The page can be entered again after Back, and without clearing the rows would double. Roots
    // that are not existing directories are left out.
    folders_->clear();
    if (!ctx_.Roots) return;
    for (const std::string& Root : MigrationDownloadRoots(*ctx_.Roots, ctx_.PathPrefix)) {
        const std::string System = ToSystemPath(Root);
        if (IsDirectory(System)) folders_->appendRow(new QStandardItem(QString::fromStdString(System)));
    }
}

// A folder refused by the check leaves the earlier choice and its preview as they were. One that
// passes but cannot be read clears both and disables Next, so importFolder_ is only set when its
// preview was read.
void TdlgMigration::ChooseImportFolder(const std::string& Folder) {
    switch (CheckImportFolder(Folder, ctx_.DataFolder)) {
        case TImportFolderCheck::CurrentDataFolder:
            if (ctx_.Error) ctx_.Error("Sorry, this folder contains Projects used by the current Tarnwell copy.");
            return;
        case TImportFolderCheck::NoProjects:
            if (ctx_.Error) ctx_.Error("Sorry, this folder doesn't contain Tarnwell Projects.");
            return;
        case TImportFolderCheck::Ok:
            break;
    }
    // The preview: another installation's list, read with bounds, shown as plain text rows.
    const TMigrationPreview P = ReadMigrationPreviewFile(Folder);
    preview_->clear();
    if (!P.Error.empty()) {
        if (ctx_.Error) ctx_.Error("Sorry, the Projects of this folder cannot be read: " + P.Error);
        importFolder_.clear();
        btnNext_->setEnabled(false);
        return;
    }
    // Parents holds the chain of items above the current one. For depths 0, 1, 1 the third node
    // cuts the chain from two items to one and so lands beside the second, under the first. A node
    // may be at most one level deeper than the one before it, as resize would otherwise fill the
    // gap with null pointers.
    std::vector<QStandardItem*> Parents;
    for (const TMigrationPreviewNode& N : P.Nodes) {
        auto* Item = new QStandardItem(QString::fromStdString(N.Caption));
        Item->setEditable(false);
        Parents.resize(std::size_t(N.Depth));
        if (Parents.empty())
            preview_->appendRow(Item);
        else
            Parents.back()->appendRow(Item);
        Parents.push_back(Item);
    }
    // Opens the top level only, so a large list stays readable.
    Control<QTreeView>("Tree")->expandToDepth(0);
    importFolder_ = Folder;
    btnNext_->setEnabled(true);
}

void TdlgMigration::GoNext() {
    if (importing_) return;
    btnBack_->setEnabled(true);
    switch (PageIndex()) {
        case 0:
            if (Control<QRadioButton>("rbImport")->isChecked()) {
                ShowPage(3);
                // Next waits for a valid folder, but is available at once when one was chosen on
                // an earlier visit.
                btnNext_->setEnabled(!importFolder_.empty());
            } else {
                ShowPage(1);
            }
            return;
        case 1:
            ShowPage(2);
            // Filled on each entry, so the list shows the directories that exist now.
            FillFolders();
            return;
        case 2:
            accept();
            return;
        case 3:
            if (importFolder_.empty()) return;
            // The page changes first because StartImport can finish within the call, and a failure
            // then goes back to page 3. ShowPage also enables Back, which StartImport must be able
            // to disable afterwards.
            ShowPage(4);
            StartImport();
            return;
        default:
            return;
    }
}

void TdlgMigration::GoBack() {
    if (importing_) return;
    const int Index = PageIndex();
    // The steps follow the two paths backwards: 2 to 1, 4 to 3, and 1 or 3 to the start page.
    if (Index == 1 || Index == 3) ShowPage(0);
    else if (Index == 2) ShowPage(1);
    else if (Index == 4) ShowPage(3);
    // Page 3 may have disabled Next for lack of a folder, and the start page needs it again.
    btnNext_->setEnabled(true);
}

void TdlgMigration::StartImport() {
    // The question is asked only when there are projects to lose. Declining closes the wizard
    // without importing anything.
    if (ctx_.Roots && !MigrationTreeEmpty(*ctx_.Roots) && ctx_.Confirm &&
        !ctx_.Confirm("Do you really want to import and overwrite the Projects you already have?\n"
                      "Warning: the current Projects will be impossible to restore!")) {
        accept();
        return;
    }
    if (ctx_.Inform)
        ctx_.Inform("Tarnwell will now quit. Please click OK, wait for the files to finish copying. Then you may start "
                    "the program again.");
    // Set before the job is handed over, so no click can leave the page or close the window while
    // files are being copied.
    importing_ = true;
    btnBack_->setEnabled(false);
    btnNext_->setEnabled(false);
    // The worker gets copies of the paths and a QPointer, which turns null when the dialog is
    // destroyed.
    struct TJob {
        QPointer<TdlgMigration> Dialog;
        std::string From, To;
    };
    // Runs once for each import with its outcome. Success emits the signal and closes with
    // kMigrationImported. Failure shows the error and returns to page 3, where importFolder_ is
    // still set, so Next can try again.
    auto Finish = [this](const TMigrationResult& R) {
        importing_ = false;
        if (R.Ok) {
            emit ImportFinished(true);
            done(kMigrationImported);
            return;
        }
        if (ctx_.Error) ctx_.Error("The Projects were not imported: " + R.Error + ". Your Projects are unchanged.");
        ShowPage(3);
        btnNext_->setEnabled(true);
        emit ImportFinished(false);
    };
    // The lambda captures nothing and can therefore be passed as a plain function with one pointer
    // argument. It takes ownership of the job at once, so the job is freed on every way out.
    const auto Run = [](void* Arg) {
        std::unique_ptr<TJob> J(static_cast<TJob*>(Arg));
        // The result is shared because the posted call outlives this function.
        auto R = std::make_shared<TMigrationResult>(ImportDataFolder(J->From, J->To));
        QPointer<TdlgMigration> D = J->Dialog;
        if (!D) return;
        PostCall(D.data(), [D, R] {
            // Tested again, since the dialog may be destroyed between posting the call and running
            // it.
            if (D) D->FinishImport(*R);
        });
    };
    // Stored before the job is handed over, because FinishImport depends on it when the result
    // arrives.
    finish_ = Finish;
    auto* Job = new TJob{this, importFolder_, ctx_.DataFolder};
    // When no worker takes the job it still belongs to this function. It is deleted and the import
    // runs right here, holding up the window until it is done.
    if (RunOnPooledWorker(Run, Job)) return;
    delete Job;
    Finish(ImportDataFolder(importFolder_, ctx_.DataFolder));
}

void TdlgMigration::FinishImport(const TMigrationResult& Result) {
    if (finish_) finish_(Result);
}

// QDialog sends Esc and the closing of the window through here, so this one test covers them as
// well as the Cancel button.
void TdlgMigration::reject() {
    if (!importing_) QDialog::reject();
}

// Fills the context with the real message boxes and choosers. When Run is given it drives the
// dialog in place of exec. The return value is true only for a completed import; finishing the
// export pages or declining the overwrite ends in a plain accept.
bool RunMigrationWizard(TProgramShell& Shell, QWidget* Owner, const std::function<void(QDialog&)>& Run) {
    TMigrationContext C;
    C.DataFolder = ToSystemPath(Shell.DataFolder());
    C.Roots = &RootFolders();
    C.PathPrefix = CurrentOptions()->PathPrefix;
    C.ChooseFolder = [Owner](const QString& Title) {
        // A cancelled chooser returns an empty string, which the Browse handler ignores.
        return QFileDialog::getExistingDirectory(Owner, Title, QStringLiteral("/")).toStdString();
    };
    C.OpenFolder = [](const std::string& Folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(Folder)));
    };
    const std::string Title = DisplayName().toStdString();
    // Title is captured by value, so each callback carries its own copy into the dialog.
    C.Confirm = [Title](const std::string& Text) { return AskYesNo(Text, Title) == IDYES; };
    C.Inform = [Title](const std::string& Text) { ShowInfoBox(Text, Title); };
    C.Error = [Title](const std::string& Text) { ShowErrorBox(Text, Title); };
    TdlgMigration Dialog(std::move(C), Owner);
    if (Run)
        Run(Dialog);
    else
        Dialog.exec();
    return Dialog.result() == kMigrationImported;
}

}  // namespace tw
