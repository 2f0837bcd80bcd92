// The Options command of the main window.
#include "ui/dialogs/options_command.h"

#include <QLineEdit>
#include <QMessageBox>
#include <thread>

#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "server/web_server.h"
#include "ui/dialogs/options_dialog.h"
#include "ui/dialogs/password_dialog.h"
#include "ui/shell/program_shell.h"

namespace tw {

// Asks for the password if the Options dialog is protected, then runs the dialog with hooks that
// reach the shell, the web server and the saving of the settings. A refused password answers false
// before anything is built.
bool RunOptionsCommand(QWidget* Parent, TProgramShell& Shell, int StartPage, bool OpenAtSpeed) {
    TShellSettings& Settings = Shell.Settings();
    const std::string& Stored = Settings.Text(TSetting::Protection);
    if (Settings.Bool(TSetting::PPOptions) && !AskPassword(Parent, Stored, true)) return false;
    TOptionsContext C;
    C.Settings = &Settings;
    C.DataFolder = Shell.DataFolder();
    // hardware_concurrency may answer 0 when the count is unknown; the clamp makes that 1 and
    // holds large machines at 32.
    C.ProcessorCount = std::clamp(int(std::thread::hardware_concurrency()), 1, 32);
    C.ServerAccess = [](const TShellSettings& S) {
        web::TWebServerSettings W = *web::ServerSettings();
        W.LocalAccess = S.Bool(TSetting::HTTPLocalAccess);
        W.PasswordProtect = S.Bool(TSetting::HTTPSrvPasswordProtect);
        W.User = AltBase64Decode(S.Text(TSetting::HU));
        W.PasswordHash = S.Text(TSetting::HP);
        web::SetServerSettings(std::move(W));
    };
    C.WebServer = [&Shell](TServerAction Action) {
        // Both a stop and a restart begin by stopping the server; Restart then starts it again
        // through the shell.
        web::StopWebServer();
        if (Action == TServerAction::Restart) Shell.StartWebServer();
    };
    C.Apply = [] { ApplyOptions(true); };
    C.Save = [&Shell] { Shell.SaveSettings(true); };
    TdlgOptions D(std::move(C), Parent);
    D.StartPage = StartPage;
    D.OpenAtSpeed = OpenAtSpeed;
    return D.exec() == QDialog::Accepted;
}

}  // namespace tw
