/*
 * Decides at first showing whether the start page opens and which alert it carries. TWelcomeTimer
 * polls for the server's port on the main thread, hands the folder test to a pooled worker, and
 * gets the state back as a queued call that ends in the Finished signal. The free functions keep
 * no state of their own. The timer's public fields must be set before the wait ends, since Tick
 * and Tested read them then.
 */
#include "ui/browser/welcome.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <cstdlib>
#include <unistd.h>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/safe_files.h"

namespace tw {

namespace {

constexpr std::string_view kTestFile = "tmpfile.tmp";
constexpr std::string_view kAlertTitle = "Error with the Projects, Maps and Templates directory!";
constexpr std::string_view kAlertAdvice = "Open the Options dialog and correct the setting.";
constexpr std::string_view kReadOnlyText =
    "The directory is read-only. The changes you make in Projects or downloads will be not preserved when you exit ";
constexpr std::string_view kMissingText =
    "The directory cannot be created or points to a wrong disk. The changes you make in Projects or downloads will be "
    "not preserved when you exit ";

}  // namespace

TDataFolderState TestDataFolder(const std::string& Folder) {
    if (Folder.empty()) return TDataFolderState::Missing;
    // The result is dropped because the existence check below decides, which also covers a folder
    // that was there already.
    ForceDirectoriesFull(Folder);
    if (!DirectoryExistsW(Folder)) return TDataFolderState::Missing;
    std::string Root = Folder;
    if (Root.back() != '\\') Root += '\\';
    const std::string File = Root + std::string(kTestFile);
    if (!ReplaceFileBeneath(Root, File, File)) return TDataFolderState::ReadOnly;
    const bool Written = FileExistsNotDir(File);
    // A file that stays behind is a folder whose changes are not all kept either.
    const bool Removed = DeleteFileBeneath(Root, File);
    return Written && Removed ? TDataFolderState::Writable : TDataFolderState::ReadOnly;
}

std::optional<TWelcomeAlert> DataFolderAlert(TDataFolderState State, std::string_view ProgramName) {
    if (State == TDataFolderState::Writable) return std::nullopt;
    TWelcomeAlert A;
    A.Title = kAlertTitle;
    A.Text = std::string(State == TDataFolderState::Missing ? kMissingText : kReadOnlyText) +
             std::string(ProgramName) + ".";
    A.Advice = kAlertAdvice;
    return A;
}

bool BrowserEngineCanStart() {
    if (::geteuid() != 0) return true;
    // Only the exact value "1" counts here, while the flags below match wherever the switch stands
    // in their text.
    const char* Disabled = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (Disabled && std::string_view(Disabled) == "1") return true;
    const char* Flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    return Flags && std::string_view(Flags).find("--no-sandbox") != std::string_view::npos;
}

bool WelcomeOpensStartPage(const TWelcomeFacts& F) {
    if (!F.ServerHasPort || !F.EngineCanStart) return false;
    // An alert opens the page even when the welcome page is switched off or another browser is in
    // use.
    if (F.Alert) return true;
    return F.ShowWelcomePage && !F.NoWelcomeArgument && F.InternalBrowser;
}

TWelcomeTimer::TWelcomeTimer(QObject* Parent) : QObject(Parent) {
    connect(&timer_, &QTimer::timeout, this, &TWelcomeTimer::Tick);
}

void TWelcomeTimer::Start(int TickMs) {
    if (started_) return;
    started_ = true;
    timer_.start(TickMs);
}

void TWelcomeTimer::Tick() {
    const int Port = ServerPort ? ServerPort() : 0;
    // At the default 500 ms, ticks 1 to 19 without a port return here and the 20th goes on, about
    // 10 seconds after Start.
    if (Port <= 0 && ++ticks_ < kMaxWaitTicks) return;
    timer_.stop();
    // Keeps Running() true between the stopped timer and Tested.
    testing_ = true;
    QPointer<TWelcomeTimer> Self(this);
    const std::string Folder = DataFolder;
    // The worker uses its own copy of the folder name and merely carries Self; the pointer is
    // tested back on the main thread, as the timer may be destroyed meanwhile.
    QThreadPool::globalInstance()->start([Self, Folder] {
        const TDataFolderState State = TestDataFolder(Folder);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [Self, State] {
                if (Self) Self->Tested(State);
            },
            Qt::QueuedConnection);
    });
}

void TWelcomeTimer::Tested(TDataFolderState State) {
    testing_ = false;
    const std::optional<TWelcomeAlert> Alert = DataFolderAlert(State, ProgramName);
    TWelcomeFacts F = Facts ? Facts() : TWelcomeFacts{};
    // Asked again because the port may have come during the test.
    F.ServerHasPort = ServerPort && ServerPort() > 0;
    F.Alert = Alert.has_value();
    emit Finished(Alert, WelcomeOpensStartPage(F));
}

}  // namespace tw
