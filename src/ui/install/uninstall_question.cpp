/*
 * Asks whether the installed program should be removed, runs the uninstall on a yes and shows the
 * outcome in a message box, with texts from the given language file in the install folder.
 */
#include "ui/install/uninstall_question.h"

#include "foundation/message_box.h"
#include "setup/install_session.h"
#include "setup/installer_texts.h"
#include "setup/uninstall.h"

namespace tw {

int RunConfirmedUninstall(const InstallPlaces& Places, const std::string& LanguageFile) {
    TInstallerTexts Texts;
    if (!LanguageFile.empty()) Texts.Load(Places.installFolder / LanguageFile);
    const std::string Caption = Texts.Format("ilUninstCapt", {kProductDisplayName});
    // Declining returns 0, the same as a finished removal; 1 is returned only when RunUninstallOf
    // reports a failure.
    if (AskYesNo(Texts.Format("ilRemoveQ", {kProductDisplayName}), Caption) != IDYES) return 0;
    UninstallReport Report;
    if (RunUninstallOf(Places, &Report) != 0) {
        ShowErrorBox(Texts.Format("ilUnInstRunQ1", {kProductDisplayName}), Caption);
        return 1;
    }
    std::string Text = Texts.Format("ilRemoved", {kProductDisplayName});
    // What the log named but was not the install's, and what could not go, are named.
    for (const std::string& E : Report.kept) Text += "\nKept (not the install's): " + E;
    for (const std::string& E : Report.failed) Text += "\nCould not remove: " + E;
    ShowInfoBox(Text, Caption);
    return 0;
}

}  // namespace tw
