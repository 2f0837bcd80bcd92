#include "ui/main/project_tool_hosts.h"

#include <QFileDialog>

#include "foundation/message_box.h"
#include "foundation/text_lines.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/ui_strings.h"

namespace tw {

std::string TToolHostBase::Choose(const QString& Title, const QString& Proposed, bool Save) const {
    const QString Chosen = ChooseFile ? ChooseFile(Title, Proposed, Save)
                           : Save     ? QFileDialog::getSaveFileName(Window, Title, Proposed)
                                      : QFileDialog::getOpenFileName(Window, Title, Proposed);
    return Chosen.toStdString();
}

void TToolHostBase::Error(const std::string& Text) const { Shell.Report(Text); }

// ---- Data mining ------------------------------------------------------------------------------

std::int32_t TWindowDataMineHost::FilterSet() { return Shell.Settings().Int(TSetting::LastFilterSet); }
void TWindowDataMineHost::SetFilterSet(std::int32_t Bits) { Shell.Settings().SetInt(TSetting::LastFilterSet, Bits); }
std::string TWindowDataMineHost::ToolCommand() { return Shell.Settings().Text(TSetting::LastDMPath); }
void TWindowDataMineHost::SetToolCommand(const std::string& Command) {
    Shell.Settings().SetText(TSetting::LastDMPath, Command);
}
std::string TWindowDataMineHost::ChooseTextFile() { return Choose(QObject::tr("Save to text file"), {}, true); }
std::string TWindowDataMineHost::ChooseProgram() { return Choose(QObject::tr("Open executable file"), {}, false); }
void TWindowDataMineHost::DeleteAtExit(const std::string& File) {
    if (DeleteWithWindow) DeleteWithWindow->push_back(File);
}

// ---- Find Contents ----------------------------------------------------------------------------

std::vector<std::string> TWindowContentSearchHost::FindHistory() {
    const std::string Stored = Shell.Settings().Text(TSetting::CbFind);
    std::vector<std::string> Out;
    for (std::string_view L : SplitLineBreaks(Stored, false))
        if (!L.empty()) Out.emplace_back(L);
    return Out;
}

void TWindowContentSearchHost::SetFindHistory(const std::vector<std::string>& History) {
    std::string Joined;
    for (const auto& H : History) {
        if (H.empty() || H.find_first_of("\r\n") != std::string::npos) continue;  // one entry a line
        if (!Joined.empty()) Joined += "\r\n";
        Joined += H;
    }
    Shell.Settings().SetText(TSetting::CbFind, Joined);
}

std::int32_t TWindowContentSearchHost::SearchSettings() { return Shell.Settings().Int(TSetting::CSearchSettings); }
void TWindowContentSearchHost::SetSearchSettings(std::int32_t Bits) {
    Shell.Settings().SetInt(TSetting::CSearchSettings, Bits);
}

void TWindowContentSearchHost::BrowseUrl(const std::string& Url, const std::string&) {
    Shell.Report("the built-in browser is not available in this version (" + Url + ")");
}

void TWindowContentSearchHost::EditFile(const std::string& Path, const std::string&) {
    Shell.Report("the source editor is not available in this version (" + Path + ")");
}

bool TWindowContentSearchHost::ConfirmRemove() {
    return AskYesNo("Do you want to remove?", UIString(uisConfirmation)) == IDYES;
}

std::string TWindowContentSearchHost::ChooseReportFile(bool& OnlineLinks) {
    QString Filter;
    const QString Online = QObject::tr("HTML file, online links (*.htm *.html)");
    const QString Chosen =
        ChooseFile ? ChooseFile(QObject::tr("Save report"), {}, true)
                   : QFileDialog::getSaveFileName(Window, QObject::tr("Save report"), {},
                                                  QObject::tr("HTML file (*.htm *.html)") + ";;" + Online, &Filter);
    OnlineLinks = Filter == Online;
    return Chosen.toStdString();
}

// ---- Backup -----------------------------------------------------------------------------------

TDClass* TWindowMapSelectHost::SelectedProject() {
    const std::vector<TQBClass*> Nodes = SelectedNodes();
    return Nodes.empty() ? nullptr : dynamic_cast<TDClass*>(Nodes.front());
}

void TWindowMapSelectHost::BrowseUrls(const std::vector<std::string>& Urls) {
    if (!Urls.empty()) Shell.Report("the built-in browser is not available in this version (" + Urls.front() + ")");
}

bool TWindowMapSelectHost::ConfirmRemove() {
    return AskYesNo("Do you want to remove file(s) ?", UIString(uisConfirmation)) == IDYES;
}

bool TWindowBackupHost::ConfirmRestore() { return Shell.Settings().Bool(TSetting::ConfirmRestore); }

std::string TWindowBackupHost::ChooseDirectory(const std::string& Start) {
    return QFileDialog::getExistingDirectory(Window, QObject::tr("Select directory"), QString::fromStdString(Start))
        .toStdString();
}

void TWindowBackupHost::SelectNode(TQBClass& Node) { Shell.SelectObject(&Node); }

TQBClass* TWindowBackupHost::AddObject(TDContainer* Folder, std::unique_ptr<TQBClass> Object) {
    return Shell.Tree().Add(Folder, std::move(Object));
}

void TWindowBackupHost::RemoveProject(TDClass& Project) {
    Project.CloseUrlMap();
    if (std::unique_ptr<TQBClass> Gone = Shell.Tree().Take(&Project)) removed_.push_back(std::move(Gone));
}

}  // namespace tw
