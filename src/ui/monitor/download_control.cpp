/*
 * Runs the menu commands that start, stop, pause, suspend and resume downloads, most of them by
 * handing the selected object to the shell or its command layer. BuildMenu ties each menu item to
 * one method, so a command behaves the same from the menu and from a direct call. The free
 * function SuspendProjectToFile does its own work in a fixed order: save under temporary names,
 * rename, then stop the transfers. The file dialogs start in lastFolder_, and failures of the file
 * commands reach the user through Report.
 */
#include "ui/monitor/download_control.h"

#include <QAction>
#include <iterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QTreeView>
#include <QWidget>

#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "parse/queue_file.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// "Stop Downloading?"
constexpr int kUisStopDownloading = 23;
// The suffix of a queue file while it is being written.
constexpr std::string_view kPartSuffix = ".part";
// The queue files' filter in the file dialogs.
const char* const kQueueFilter = "Queue Files (*.qbq);;All Files (*)";

// Adds the extension only when the name has no suffix: "sites" becomes "sites.qbq", while
// "sites.old" stays as typed.
std::string WithExtension(const QString& Name) {
    QString F = Name;
    if (QFileInfo(F).suffix().isEmpty()) F += ".qbq";
    return F.toStdString();
}

}  // namespace

// The order of the steps is the point: save, rename, record the name, stop. StopProject is reached
// only after both renames succeeded, so a failure on the way returns with the project still
// downloading.
bool SuspendProjectToFile(TQueueManager& Manager, TDClass& Project, const std::string& FileName,
                          std::string& Error) {
    const std::string Target = FromSystemPath(FileName);
    // For a target "a.qbq" the save works on "a.qbq.part" with its companion "a.qbq.parth"; the
    // renames turn them into "a.qbq" and "a.qbqh".
    const std::string Part = Target + std::string(kPartSuffix);
    const auto DropParts = [&] {
        DeleteFile(Part);
        DeleteFile(Part + "h");
    };
    if (!Project.Queue) {
        Error = "the project has nothing queued";
        return false;
    }
    // The save is given the temporary name, so the old value is put back on failure; otherwise the
    // project could point at a file that DropParts has just deleted.
    const std::string Before = Project.SuspendFile;
    if (!SaveProjectQueue(Manager, Part, Project, false)) {
        DropParts();
        Project.SuspendFile = Before;
        Error = "the queue could not be written to " + FileName;
        return false;
    }
    // The companion goes first, so the queue file takes its final name only when its companion is
    // already in place. If the first rename fails, the second is not tried.
    if (!RenameFile(Part + "h", Target + "h", true) || !RenameFile(Part, Target, true)) {
        DropParts();
        Project.SuspendFile = Before;
        Error = "the queue could not be put in place as " + FileName;
        return false;
    }
    Project.SuspendFile = Target;
    Manager.StopProject(Project, true);
    return true;
}

TDownloadControl::TDownloadControl(TProgramShell& Shell, QWidget* Window)
    : QObject(Window), shell_(Shell), window_(Window) {
    setObjectName("DownloadControl");
}

void TDownloadControl::BuildMenu(QMenu& Menu) {
    const auto Add = [this, &Menu](const QString& Text, const char* Name, auto Slot, QKeySequence Key = {}) {
        auto* A = Menu.addAction(Text);
        A->setObjectName(Name);
        if (!Key.isEmpty()) A->setShortcut(Key);
        connect(A, &QAction::triggered, this, Slot);
        return A;
    };
    Add(tr("&Start"), "miDStart", [this] { StartSelected(); });
    Add(tr("S&top"), "miDStop", [this] { StopSelected(); });
    Add(tr("&Pause the Project"), "mpPause", [this] { PauseSelected(); });
    Add(tr("Stop &All"), "miDStopAll", [this] { StopAll(); }, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F8));
    Menu.addSeparator();
    Add(tr("Suspend to &File..."), "miDSuspendFile", [this] { SuspendAllToFile(); });
    Add(tr("Resume from F&ile..."), "miDResumeFile", [this] { ResumeFromFile(); });
    Add(tr("S&uspend the Project to File..."), "mpSuspendToFile", [this] { SuspendProjectToFile(); });
    Menu.addSeparator();
    auto* Once = Menu.addAction(tr("Shutdown &once"));
    Once->setObjectName("miTHSShutdownOnce");
    auto* Always = Menu.addAction(tr("Shutdown &always"));
    Always->setObjectName("miTHSShutdownAlways");
    for (QAction* A : {Once, Always}) {
        A->setCheckable(true);
        // Each toggle passes the state of both items, because SetShutdown writes both settings at
        // once. The two are in no action group, so both may be ticked together.
        connect(A, &QAction::toggled, this, [this, Once, Always] { SetShutdown(Once->isChecked(), Always->isChecked()); });
    }
    Always->setChecked(CurrentOptions()->AShutdown > 0);
    Menu.addSeparator();
    Add(tr("&Save Changes"), "miFSaveChanges", [this] { SaveChanges(); }, QKeySequence::Save);
}

namespace {

// The icons a project can carry, in their menu's order (the value stored is the index).
constexpr const char* kProjectIconNames[] = {
    "&Standard", "&Important", "&Review",   "&Do not delete", "R&eference", "&Live",    "&News",
    "Favori&te", "&Article",   "&Company",  "&Financial",     "&Usergroup", "S&pecial", "S&hared",
    "Pri&vate",  "Pers&onal",  "Hi&gh Priority", "Lo&w Priority", "&Questionable",
};

}  // namespace

void TDownloadControl::BuildIconMenu(QMenu& Menu) {
    QMenu* Icons = Menu.addMenu(tr("Project &Icons"));
    Icons->setObjectName("miVIcons");
    for (int I = 0; I < int(std::size(kProjectIconNames)); ++I) {
        QAction* A = Icons->addAction(tr(kProjectIconNames[I]));
        // Object names count from 1 but stored icon numbers from 0: "miPI1" sets icon 0 and
        // "miPI19" sets icon 18.
        A->setObjectName(QString("miPI%1").arg(I + 1));
        connect(A, &QAction::triggered, this, [this, I] { SetProjectIcon(SelectedNodes(), I); });
        if (I == 0) Icons->addSeparator();
    }
}

// A number outside the icon table changes nothing and answers 0. Folders and null entries fail the
// cast and are skipped; a project listed twice is counted twice.
int TDownloadControl::SetProjectIcon(const std::vector<TQBClass*>& Nodes, int Icon) {
    if (Icon < 0 || Icon >= int(std::size(kProjectIconNames))) return 0;
    int Changed = 0;
    for (TQBClass* Node : Nodes)
        if (auto* P = dynamic_cast<TDClass*>(Node)) {
            P->Icon = Icon;
            shell_.Commands().RefreshPictures(*P);
            ++Changed;
        }
    return Changed;
}

// Looks up the tree by its object name "Tree" below the window, so renaming that widget would
// silently leave only the fallback, the shell's single selected object.
std::vector<TQBClass*> TDownloadControl::SelectedNodes() const {
    std::vector<TQBClass*> Nodes;
    if (auto* Tree = window_ ? window_->findChild<QTreeView*>("Tree") : nullptr; Tree && Tree->selectionModel())
        for (const QModelIndex& I : Tree->selectionModel()->selectedRows())
            if (TQBClass* O = TProjectTreeModel::ObjectAt(I)) Nodes.push_back(O);
    if (Nodes.empty())
        if (TQBClass* O = shell_.SelectedObject()) Nodes.push_back(O);
    return Nodes;
}

TDClass* TDownloadControl::SelectedProject() const { return dynamic_cast<TDClass*>(shell_.SelectedObject()); }

void TDownloadControl::Report(const std::string& Text) const { ShowErrorBox(Text, UIString(uisError)); }

void TDownloadControl::StartSelected() {
    // The page is asked first; when it answers true the tree's selection must not be started as
    // well.
    if (StartOnShownPage && StartOnShownPage()) return;
    if (TQBClass* O = shell_.SelectedObject()) shell_.Commands().StartNodes({O}, 0);
}

void TDownloadControl::StopSelected() {
    if (TQBClass* O = shell_.SelectedObject()) shell_.Commands().StopNodes({O});
}

void TDownloadControl::PauseSelected() {
    if (TDClass* P = SelectedProject()) shell_.Commands().TogglePause(*P);
}

void TDownloadControl::StopAll() {
    if (AskYesNo(UIString(kUisStopDownloading), UIString(uisConfirmation)) != IDYES) return;
    shell_.StopAll();
}

void TDownloadControl::SuspendAllToFile() {
    const QString Name = QFileDialog::getSaveFileName(window_, tr("Suspend to file"), Q(lastFolder_), tr(kQueueFilter));
    if (Name.isEmpty()) return;
    const std::string File = WithExtension(Name);
    // The folder is remembered before the save is tried, so the next dialog opens there even when
    // this save fails.
    lastFolder_ = QFileInfo(Q(File)).absolutePath().toStdString();
    std::string Message;
    if (!shell_.SaveQueueFile(File, Message)) Report(Message);
}

void TDownloadControl::ResumeFromFile() {
    const QString Name = QFileDialog::getOpenFileName(window_, tr("Resume from file"), Q(lastFolder_), tr(kQueueFilter));
    if (Name.isEmpty()) return;
    std::string Message;
    if (!shell_.LoadQueueFile(Name.toStdString(), Message)) Report(Message);
}

void TDownloadControl::SuspendProjectToFile() {
    TDClass* P = SelectedProject();
    TQueueManager* M = shell_.Manager();
    if (!P || !M) return;
    // The id is taken before the dialog opens, because it can be looked up again afterwards while
    // the pointer could be stale.
    const std::int32_t Id = P->IID;
    const QString Name = QFileDialog::getSaveFileName(window_, tr("Suspend to file"), Q(lastFolder_), tr(kQueueFilter));
    if (Name.isEmpty()) return;
    // The dialog ran its own event loop: the project may have gone meanwhile.
    P = FindProjectById(Id);
    if (!P) return;
    const std::string File = WithExtension(Name);
    lastFolder_ = QFileInfo(Q(File)).absolutePath().toStdString();
    std::string Error;
    // The "tw::" is needed: inside the class the member of the same name hides the free function.
    if (!tw::SuspendProjectToFile(*M, *P, File, Error)) Report(Error);
}

// Always is kept in the program options, Once only in this run's command line flags. AClose
// follows AShutdown, so Always sets both and clearing it clears both; Once alone leaves AShutdown
// at 0.
void TDownloadControl::SetShutdown(bool Once, bool Always) {
    UpdateOptions([Always](ProgramOptions& O) {
        O.AShutdown = Always ? 1 : 0;
        O.AClose = O.AShutdown > 0;
    });
    shell_.CommandLine().Flags.ShutdownWhenDone = Once;
}

void TDownloadControl::SaveChanges() { shell_.SaveSettings(shell_.CommandLine().Flags.KeepFiles); }

}  // namespace tw
