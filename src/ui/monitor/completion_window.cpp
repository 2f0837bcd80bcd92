/*
 * Ties the completion chain to the running program. The constructor fills a table of callbacks
 * through which the chain reaches dialogs, mail, sounds and messages, then hooks itself into the
 * ends of runs and the saving of files, calling the handlers found there first. PostActions posts
 * a message that comes back through HandleMessage and starts the chain's AfterDownloadActions from
 * the message loop. The flag detached_ is shared by the hooks and HandleMessage: once Detach sets
 * it, they pass nothing more to the chain.
 */
#include "ui/monitor/completion_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QPointer>
#include <QSoundEffect>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "setup/install_places.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/qb_class_names.h"
#include "tools/auto_actions.h"
#include "ui/dialogs/make_site_map.h"
#include "ui/dialogs/old_files_dialog.h"
#include "ui/dialogs/print_dialog.h"
#include "ui/monitor/completion.h"
#include "ui/monitor/completion_mail.h"
#include "ui/monitor/taskbar_progress.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_delete.h"
#include "ui/shell/shell_messages.h"

namespace tw {

namespace {

// How long the balloon of a finished run shows (ms).
constexpr int kBalloonMs = 30000;
// The launcher progress tick (ms).
constexpr int kProgressTickMs = 1000;
// A project removed by its completion actions is freed this much later, so that notices still
// on their way find nothing (ms).
constexpr int kDeletedProjectDelayMs = 1000;
// The log group of the mail notice's lines.
constexpr std::int64_t kSmtpLogGroup = 3;

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

}  // namespace

TCompletionWindow::TCompletionWindow(TProgramShell& Shell, QMainWindow& Window, QSystemTrayIcon* Tray)
    : QObject(&Window), shell_(Shell), window_(Window), tray_(Tray) {
    // The manager is looked up at each call instead of being captured, so a line goes to the shell
    // whenever there is no manager.
    auto Report = [this](const std::string& Text) {
        if (TQueueManager* M = shell_.Manager()) M->ReportMessage(Text, false);
        else shell_.Report(Text);
    };
    auto_ = std::make_unique<TAutoActions>(Report);
    TCompletionChain::THost H;
    H.ErrorLine = Report;
    H.InfoLine = Report;
    H.PlaySound = [this](const std::string& FileName) {
        auto* Effect = new QSoundEffect(this);
        // The signal comes at the start of playing as well as at the end, hence the test. The
        // effect is the sender here, so it is freed later from the event loop, not inside its own
        // signal.
        connect(Effect, &QSoundEffect::playingChanged, Effect, [Effect] {
            if (!Effect->isPlaying()) Effect->deleteLater();
        });
        Effect->setSource(QUrl::fromLocalFile(Q(FileName)));
        Effect->play();
    };
    H.Beep = [] { QApplication::beep(); };
    H.SendMail = [this, Report](const TMailServer& Server, const TMailNotice& Notice) {
        TMailJob Job;
        Job.Server = Server;
        Job.Notice = Notice;
        // The answer may come after this object has gone. Report holds a plain pointer to it, so
        // Self must be tested before Report is called.
        QPointer<TCompletionWindow> Self(this);
        SendMailNotice(std::move(Job), [Self, Report](bool Ok, const std::string& Log) {
            if (!Self) return;
            if (!Ok) {
                Report(Log);
                return;
            }
            auto M = std::make_unique<TShellMessage>(TMainMessage::LogLine);
            M->Param = kSmtpLogGroup;
            M->Text = Log;
            PostShellMessage(std::move(M));
        });
    };
    H.RemoveOldFiles = [this](TDClass& P, const std::string& MoveFolder) {
        TdlgOldFiles Dialog(&window_);
        Dialog.SetProject(&P);
        Dialog.SetAutomatic(true);
        Dialog.SetMoveFolder(MoveFolder);
        // exec() returns when the dialog has closed, so this step is over when the callback
        // returns, unlike the site map below.
        Dialog.exec();
    };
    H.SiteMap = [this](TDClass& P, const std::string& Value, std::function<void()> Closed) {
        // Opened without a loop of its own: the chain waits for finished().
        auto* Dialog = new TdlgMakeSiteMap(&window_);
        Dialog->setAttribute(Qt::WA_DeleteOnClose);
        Dialog->SetPresetProject(&P);
        Dialog->PresetAutoSiteMap(Value);
        connect(Dialog, &QDialog::finished, this, [Dialog, Closed = std::move(Closed)] {
            // The dialog lives on until its deferred deletion, so it lets go of the project before
            // Closed() gives control back to the chain, which has the means to remove that
            // project.
            Dialog->SetPresetProject(nullptr);
            Closed();
        });
        Dialog->open();
    };
    H.AutoExport = [this](TDClass& P) { auto_->RunExport(P); };
    H.PrintPages = [this, Report](TDClass& P, bool RecentOnly) {
        TdlgPrint Dialog(&window_);
        Dialog.SetProject(&P);
        Dialog.SetRecentOnly(RecentOnly);
        Dialog.exec();
        if (Dialog.Failed() > 0)
            Report("Printing " + std::to_string(Dialog.Failed()) + " page(s) of the \"" + P.Caption + "\" project failed.");
    };
    H.DeleteProjectFiles = [this](TDClass& P) { shell_.Commands().DeleteProjectFiles(P, false); };
    H.DeleteProject = [this](TDClass& P) {
        TProjectDeletion How;
        // Only the project object goes here; its files have a callback of their own,
        // DeleteProjectFiles.
        How.Files = TFilePolicy::Keep;
        std::shared_ptr<TQBClass> Gone = DeleteProjectObject(shell_, P, How);
        // The empty function matters for its capture: Gone holds a reference to the project until
        // the timer has fired, and drops it together with the function.
        QTimer::singleShot(kDeletedProjectDelayMs, this, [Gone] {});
    };
    H.ShowBalloon = [this](const std::string& Title, const std::string& Text) {
        // The result tells the chain whether a balloon was handed to the tray; false covers a
        // missing or hidden icon and a platform without tray messages.
        if (!tray_ || !tray_->isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
        tray_->showMessage(Q(Title), Q(Text), QSystemTrayIcon::Information, kBalloonMs);
        return true;
    };
    H.Browse = [](const std::string& Path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(Q(ToSystemPath(Path))));
    };
    H.Roots = [] {
        std::vector<TDContainer*> Roots;
        // The pointers are borrowed: the root list keeps ownership, so the result is not for
        // keeping.
        for (const auto& F : RootFolders()) Roots.push_back(F.get());
        return Roots;
    };
    H.SkipIndexInDD = [this] { return shell_.Settings().Bool(TSetting::SkipIndexInDD); };
    H.ShowTrayBalloon = [this] { return shell_.Settings().Bool(TSetting::ShowTrayBalloon); };
    H.FirstPageSaved = [this](TDClass& P) {
        // The member is read when the page is saved, so a handler may be set or changed after
        // construction.
        if (FirstPageSaved) FirstPageSaved(P);
    };
    H.PostActions = [](std::int32_t IID) {
        auto M = std::make_unique<TShellMessage>(TMainMessage::AfterDownloadActions);
        // The message carries the project's id, not a pointer, because the project can be deleted
        // while the message waits.
        M->Id = IID;
        PostShellMessage(std::move(M));
    };
    // The chain is a child of this object and is freed by the QObject base, so chain_ is never
    // deleted by hand.
    chain_ = new TCompletionChain(std::move(H), this);

    // The end of every run, after the automation clients heard of it.
    auto Before = DispatchHooks().RunFinished;
    // The earlier handler runs even when this window is detached or the shell is closing; just the
    // chain's part is skipped.
    DispatchHooks().RunFinished = [this, Before](TDClass& P) {
        if (Before) Before(P);
        if (!detached_ && !shell_.Closing()) chain_->RunEnded(P);
    };
    // Saved files: the first starting page of a run writes the contents page; the window's views
    // hear of every file after that.
    if (TQueueManager* M = shell_.Manager()) {
        // Detach does not take this hook out of the manager, so the hook watches the window
        // through a guarded pointer.
        QPointer<TCompletionWindow> Self(this);
        auto Saved = M->OnFileSaved;
        M->OnFileSaved = [Self, Saved](TGetRec& Rec, std::int64_t Size) {
            if (Saved) Saved(Rec, Size);
            if (!Self || Self->detached_ || Self->shell_.Closing()) return;
            Self->chain_->FileSaved(Rec);
            // Self is tested a second time because the chain has just run callbacks, and these
            // could have ended the window.
            if (Self && Self->FileSaved) Self->FileSaved(Rec);
        };
    }
    // "/export=" of a selected project in the running window.
    shell_.CompletionActions = [this](TDClass& P) { auto_->Run(P); };
    if (tray_) connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] { BalloonClicked(); });

    taskbar_ = std::make_unique<TTaskbarProgress>(LauncherEntrySink(ProgramDesktopId()));
    tick_ = new QTimer(this);
    connect(tick_, &QTimer::timeout, this, [this] {
        // The cast gives null when the selection is empty or is not a project, so Update is also
        // called without a project.
        taskbar_->Update(dynamic_cast<TDClass*>(shell_.SelectedObject()), shell_.Manager());
    });
    tick_->start(kProgressTickMs);
}

TCompletionWindow::~TCompletionWindow() { Detach(); }

// Runs from the destructor too, so a second call returns at once. The flag is set before anything
// is stopped, so a hook that fires during the shutdown already finds the window detached.
void TCompletionWindow::Detach() {
    if (detached_) return;
    detached_ = true;
    if (tick_) tick_->stop();
    if (auto_) auto_->Stop();
    shell_.CompletionActions = nullptr;
    // The launcher shows no bar of a program that has gone.
    if (taskbar_) taskbar_->UpdateFrom(0, {});
}

// A completion message counts as handled even when it starts nothing, so the caller does not offer
// it elsewhere. That happens after Detach, while the shell closes, or when Param says that the run
// was not started.
bool TCompletionWindow::HandleMessage(TShellMessage& M) {
    if (M.message != TMainMessage::AfterDownloadActions) return false;
    if (!detached_ && !shell_.Closing() && M.Param != kRunNotStarted) chain_->AfterDownloadActions(M.Id);
    return true;
}

void TCompletionWindow::BalloonClicked() {
    // The chain gives an id, and -1 when no project belongs to the balloon. The project is looked
    // up afresh because it may have been deleted while the balloon was showing.
    const std::int32_t IID = chain_->BalloonProject();
    if (IID == -1) return;
    TDClass* P = FindProjectById(IID);
    if (!P) return;
    shell_.ShowWindow();
    if (auto* Pages = window_.findChild<QTabWidget*>("pgcItem")) Pages->setCurrentIndex(0);
    shell_.SelectObject(P);
}

}  // namespace tw
