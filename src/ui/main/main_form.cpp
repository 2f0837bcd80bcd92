#include "ui/main/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdio>

#include "engine/queue_manager.h"
#include "foundation/message_box.h"
#include "platform/paths.h"
#include "ui/shell/instance.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// The program's title.
constexpr const char* kAppTitle = "Brevlin Tarnwell";

}  // namespace

TMainForm::TMainForm(std::vector<std::string> Arguments)
    : shell_(*this), arguments_(std::move(Arguments)) {
    setObjectName("MainForm");
}

TMainForm::~TMainForm() { FormDestroy(); }

bool TMainForm::FormCreate() {
    setWindowTitle(kAppTitle);
    LoadBuiltInUIStrings();
    shell_.LoadOptions();
    shell_.StartEngine();
    shell_.LoadTree();
    BuildControls();

    // The single-instance server: a second start reaches this window through it.
    instance_ = std::make_unique<TInstanceServer>();
    instance_->OnRefused = [](const std::string& Why) {
        std::fprintf(stderr, "tarnwell: second start: %s\n", Why.c_str());
    };
    instance_->OnShow = [this] { ShowCommand(); };
    instance_->OnArgument = [this](const std::string& A) { shell_.HandleArg(A); };
    std::string Error;
    const std::string Folder = InstanceSocketFolder(Error);
    if (Folder.empty() || !instance_->Listen(InstanceSocketPath(Folder), Error))
        std::fprintf(stderr, "tarnwell: second starts cannot reach this program: %s\n", Error.c_str());
    resize(1300, 800);
    return true;
}

void TMainForm::BuildControls() {
    auto* File = menuBar()->addMenu(tr("&File"));
    File->setObjectName("miFile");
    QAction* Exit = File->addAction(tr("E&xit"));
    Exit->setObjectName("miFExit");
    Exit->setShortcut(QKeySequence::Quit);
    connect(Exit, &QAction::triggered, this, &TMainForm::ExitApp);

    pgcItem_ = new QTabWidget(this);
    pgcItem_->setObjectName("pgcItem");
    auto* Projects = new QWidget(pgcItem_);
    Projects->setObjectName("pgProjects");
    auto* Layout = new QVBoxLayout(Projects);
    Layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new QTreeView(Projects);
    tree_->setObjectName("Tree");
    tree_->setHeaderHidden(true);
    tree_->setModel(&shell_.Tree());
    tree_->setUniformRowHeights(true);
    Layout->addWidget(tree_);
    pgcItem_->addTab(Projects, tr("Projects"));
    setCentralWidget(pgcItem_);
    statusBar()->showMessage(Q(UIString(uisReady)));
    SelectNode(shell_.SelectedObject());
}

void TMainForm::SelectNode(TQBClass* Object) {
    if (!tree_) return;
    const QModelIndex I = shell_.Tree().IndexOf(Object);
    if (I.isValid()) tree_->setCurrentIndex(I);
}

void TMainForm::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TMainForm::FormShow() {
    if (tree_) tree_->setFocus();
    for (const auto& A : arguments_) shell_.HandleArg(A);
}

void TMainForm::ExitApp() {
    exitFlag_ = true;
    close();
}

void TMainForm::ShowCommand() {
    if (shell_.CommandLine().Flags.NeverShow) return;
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void TMainForm::CloseNow() {
    exitFlag_ = true;
    close();
}

void TMainForm::SelectionChanged(TQBClass* Object) { SelectNode(Object); }

void TMainForm::Report(const std::string& Text) { ShowInfoBox(Text, UIString(uisInformation)); }

bool TMainForm::FormCloseQuery() {
    const bool TrayInUse = tray_ && tray_->isVisible();
    const bool XMinButton = true;
    const int ConfirmExit = 3;
    auto& Flags = shell_.CommandLine().Flags;
    if (Flags.ExitWithoutConfirmation || !TrayInUse || !XMinButton || exitFlag_) {
        exitFlag_ = false;
        bool Ask = (ConfirmExit & 1) != 0;
        if (Ask && (ConfirmExit & 2) != 0) {
            TQueueManager* M = shell_.Manager();
            Ask = M && !M->Queues.empty();
        }
        if (Ask && !Flags.ExitWithoutConfirmation &&
            AskYesNo(UIString(uisDoYouWantToQuit) + "?", UIString(uisConfirmation)) != IDYES)
            return false;
        hide();
        return true;
    }
    exitFlag_ = false;
    hide();
    return false;
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    if (closed_) {
        Event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        Event->ignore();
        return;
    }
    FormClose();
    Event->accept();
    QApplication::quit();
}

void TMainForm::FormClose() {
    closing_ = true;
    shell_.StopAll();
    std::string Error;
    if (!shell_.SaveDataFiles(Error)) Report("The project list was not saved: " + Error);
    closed_ = true;
}

void TMainForm::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    if (instance_) instance_->Close();
    if (tree_) tree_->setModel(nullptr);
    if (!closed_) {
        std::string Error;
        shell_.SaveDataFiles(Error);
    }
    shell_.ShutDownEngine();
}

}  // namespace tw
