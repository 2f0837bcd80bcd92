// The entry of the window module (libtw_window.so): the application object with its windows,
// the main window and the event loop. The program opens the module and calls this once.
#include <QApplication>
#include <string>
#include <vector>

#include "ui/main/main_form.h"
#include "ui/main/message_boxes.h"
#include "ui/main/splash_window.h"
#include "ui/shell/window_module.h"

extern "C" __attribute__((visibility("default"))) int tw_window_main(const TwWindowStart* Start) {
    int Argc = Start->argc;
    QApplication App(Argc, Start->argv);
    QApplication::setApplicationName("Tarnwell");
    QApplication::setApplicationVersion(Start->version);
    QApplication::setQuitOnLastWindowClosed(false);
    tw::InstallWindowMessageBoxes();
    int Result = 0;
    // The splash shows while the main window is made, until its timer's first tick.
    if (tw::SplashWanted(Start->no_splash != 0)) tw::ShowSplash(QString::fromUtf8(Start->version));
    {
        std::vector<std::string> Args(Start->argv + 1, Start->argv + Start->argc);
        tw::TMainForm Form(std::move(Args));
        if (!Form.FormCreate()) {
            tw::CloseSplash();
            return 1;
        }
        const auto& Settings = Form.Shell().Settings();
        if (Settings.Bool(tw::TSetting::StartMinimized) && Form.TrayInUse())
            Form.ShowOnce();  // hidden in the tray from the start
        else if (Settings.Bool(tw::TSetting::Maximized))
            Form.showMaximized();
        else
            Form.show();
        Form.StartWelcomeTimer();
        Result = QApplication::exec();
    }
    tw::CloseSplash();
    tw::SetMessageBoxPresenter({});
    return Result;
}
