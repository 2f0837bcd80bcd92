// The window module's second entry: the installer's and uninstaller's windows. The program
// opens the module and calls this once, instead of the main window's entry, when a start is a
// setup start that asks for a window (ui/shell/setup_start.h).
#include <QApplication>
#include <string>
#include <vector>

#include "foundation/message_box.h"
#include "setup/install_session.h"
#include "ui/install/install_wizard.h"
#include "ui/install/uninstall_question.h"
#include "ui/main/message_boxes.h"
#include "ui/shell/setup_start.h"

extern "C" __attribute__((visibility("default"))) int tw_setup_main(const TwSetupStart* Start) {
    int Argc = Start->argc;
    QApplication App(Argc, Start->argv);
    QApplication::setApplicationName("Tarnwell Setup");
    QApplication::setApplicationVersion(Start->version);
    tw::InstallWindowMessageBoxes();
    const tw::SetupOptions Options =
        tw::ParseSetupOptions(std::vector<std::string>(Start->argv + 1, Start->argv + Start->argc));
    int Result = 1;
    switch (static_cast<tw::SetupRole>(Start->role)) {
        case tw::SetupRole::InstallWizard: {
            tw::TdlgInstall Wizard(tw::InstallSetupFromStart(Options));
            Wizard.exec();
            Result = Wizard.ExitCode();
            break;
        }
        case tw::SetupRole::ConfirmUninstall:
            Result = tw::RunConfirmedUninstall(tw::PlacesOfRunningProgram(), tw::PreferredLanguageFile());
            break;
        default:
            break;
    }
    tw::SetMessageBoxPresenter({});
    return Result;
}
