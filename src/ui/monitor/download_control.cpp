#include "ui/monitor/download_control.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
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

std::string WithExtension(const QString& Name) {
    QString F = Name;
    if (QFileInfo(F).suffix().isEmpty()) F += ".qbq";
    return F.toStdString();
}

}  // namespace

bool SuspendProjectToFile(TQueueManager& Manager, TDClass& Project, const std::string& FileName,
                          std::string& Error) {
    const std::string Target = FromSystemPath(FileName);
    const std::string Part = Target + std::string(kPartSuffix);
    const auto DropParts = [&] {
        DeleteFile(Part);
        DeleteFile(Part + "h");
    };
    if (!Project.Queue) {
        Error = "the project has nothing queued";
        return false;
    }
    const std::string Before = Project.SuspendFile;
    if (!SaveProjectQueue(Manager, Part, Project, false)) {
        DropParts();
        Project.SuspendFile = Before;
        Error = "the queue could not be written to " + FileName;
        return false;
    }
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
        connect(A, &QAction::toggled, this, [this, Once, Always] { SetShutdown(Once->isChecked(), Always->isChecked()); });
    }
    Always->setChecked(CurrentOptions()->AShutdown > 0);
    Menu.addSeparator();
    Add(tr("&Save Changes"), "miFSaveChanges", [this] { SaveChanges(); }, QKeySequence::Save);
}

TDClass* TDownloadControl::SelectedProject() const { return dynamic_cast<TDClass*>(shell_.SelectedObject()); }

void TDownloadControl::Report(const std::string& Text) const { ShowErrorBox(Text, UIString(uisError)); }

void TDownloadControl::StartSelected() {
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
    const std::int32_t Id = P->IID;
    const QString Name = QFileDialog::getSaveFileName(window_, tr("Suspend to file"), Q(lastFolder_), tr(kQueueFilter));
    if (Name.isEmpty()) return;
    // The dialog ran its own event loop: the project may have gone meanwhile.
    P = FindProjectById(Id);
    if (!P) return;
    const std::string File = WithExtension(Name);
    lastFolder_ = QFileInfo(Q(File)).absolutePath().toStdString();
    std::string Error;
    if (!tw::SuspendProjectToFile(*M, *P, File, Error)) Report(Error);
}

void TDownloadControl::SetShutdown(bool Once, bool Always) {
    UpdateOptions([Always](ProgramOptions& O) {
        O.AShutdown = Always ? 1 : 0;
        O.AClose = O.AShutdown > 0;
    });
    shell_.CommandLine().Flags.ShutdownWhenDone = Once;
}

void TDownloadControl::SaveChanges() { shell_.SaveSettings(shell_.CommandLine().Flags.KeepFiles); }

}  // namespace tw
