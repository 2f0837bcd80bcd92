// What the maintenance tools' windows ask of the main window, answered from the program shell
// and the window: the tree's selection, the tools' settings, file and folder choices and
// messages. The tree commands open the windows with them (project_tree_commands).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/dialogs/add_page_dialog.h"
#include "ui/dialogs/backup_restore_dialog.h"
#include "ui/dialogs/content_search_dialog.h"
#include "ui/dialogs/data_mine_dialog.h"
#include "ui/dialogs/export_dialog.h"
#include "ui/dialogs/map_select_dialog.h"
#include "ui/dialogs/project_props.h"

class QWidget;

namespace tw {

class TProgramShell;

// The shared part: the selection, messages and the choices of files.
struct TToolHostBase {
    TProgramShell& Shell;
    QWidget* Window = nullptr;
    // The tree's selection, in selection order.
    std::function<std::vector<TQBClass*>()> Selected;
    // A file chosen in a dialog (Save: a save dialog); empty when cancelled.
    std::function<QString(const QString& Title, const QString& Proposed, bool Save)> ChooseFile;
    // Files deleted when the window goes.
    std::vector<std::string>* DeleteWithWindow = nullptr;
    // Opens an address in the built-in browser, marking the words of Highlight in the page
    // (empty: none); unset where there is no browser.
    std::function<void(const std::string& Url, const std::string& Highlight)> Browse;

    std::vector<TQBClass*> SelectedNodes() const { return Selected ? Selected() : std::vector<TQBClass*>{}; }
    std::string Choose(const QString& Title, const QString& Proposed, bool Save) const;
    void Error(const std::string& Text) const;
};

class TWindowDataMineHost : public TDataMineHost, public TToolHostBase {
public:
    explicit TWindowDataMineHost(TToolHostBase Base) : TToolHostBase(std::move(Base)) {}
    std::vector<TQBClass*> Selection() override { return SelectedNodes(); }
    std::int32_t FilterSet() override;
    void SetFilterSet(std::int32_t Bits) override;
    std::string ToolCommand() override;
    void SetToolCommand(const std::string& Command) override;
    std::string ChooseTextFile() override;
    std::string ChooseProgram() override;
    void DeleteAtExit(const std::string& File) override;
    void ShowError(const std::string& Text) override { Error(Text); }
};

class TWindowContentSearchHost : public TContentSearchHost, public TToolHostBase {
public:
    explicit TWindowContentSearchHost(TToolHostBase Base) : TToolHostBase(std::move(Base)) {}
    std::vector<TQBClass*> Selection() override { return SelectedNodes(); }
    std::vector<std::string> FindHistory() override;
    void SetFindHistory(const std::vector<std::string>& History) override;
    std::int32_t SearchSettings() override;
    void SetSearchSettings(std::int32_t Bits) override;
    // Found files open in the built-in browser with the searched words marked; the source
    // editor is not reachable from here: the user is told.
    void BrowseUrl(const std::string& Url, const std::string& Keywords) override;
    void EditFile(const std::string& Path, const std::string& Keywords) override;
    bool ConfirmRemove() override;
    std::string ChooseReportFile(bool& OnlineLinks) override;
    void ShowError(const std::string& Text) override { Error(Text); }
};

// The map selection over the tree's selected project; without a site-map view in this window
// the files are looked for below the project's download folder.
class TWindowMapSelectHost : public TMapSelectHost, public TToolHostBase {
public:
    explicit TWindowMapSelectHost(TToolHostBase Base) : TToolHostBase(std::move(Base)) {}
    TDClass* SelectedProject() override;
    std::string SiteMapDirectory() override { return {}; }
    void BrowseUrls(const std::vector<std::string>& Urls) override;
    bool ConfirmRemove() override;
    std::string ChooseTextFile() override { return Choose(QObject::tr("Save to text file"), {}, true); }
    void ShowError(const std::string& Text) override { Error(Text); }
};

class TWindowBackupHost : public TBackupRestoreHost, public TToolHostBase {
public:
    explicit TWindowBackupHost(TToolHostBase Base) : TToolHostBase(std::move(Base)) {}
    std::vector<TQBClass*> Selection() override { return SelectedNodes(); }
    bool ConfirmRestore() override;
    std::string ChooseDirectory(const std::string& Start) override;
    void ShowError(const std::string& Text) override { Error(Text); }
    void SelectNode(TQBClass& Node) override;
    // The restore's additions and removals go through the tree's model, so its rows follow; a
    // replaced project leaves the tree at once and lives on until this host goes.
    TQBClass* AddObject(TDContainer* Folder, std::unique_ptr<TQBClass> Object) override;
    void RemoveProject(TDClass& Project) override;

private:
    std::vector<std::unique_ptr<TQBClass>> removed_;
};

// The export window over the tree's selection and the program's settings; a project's result
// is recorded on the project and told to the automation clients.
class TWindowExportHost : public TExportHost, public TToolHostBase {
public:
    explicit TWindowExportHost(TToolHostBase Base) : TToolHostBase(std::move(Base)) {}
    std::vector<TQBClass*> Selection() override { return SelectedNodes(); }
    TExportSettings Settings() override;
    void SaveSettings(const TExportSettings& S) override;
    std::function<void(std::int32_t IID, const std::string& Exported)> ProjectExported() override;
    void OpenResult(const std::string& Path) override;
    std::string ChooseDirectory(const std::string& Start) override;
    void ShowError(const std::string& Text) override;
    void ShowInformation(const std::string& Text) override;
};

// A page sent by a browser extension ("/addpage") becomes a project: made in the chosen folder
// from the page's address and title with the default settings, limited to the page itself
// (level 0) and kept in a folder of its own (the download folder plus its id); cookies become
// its "SetCookie=" line. The page (the selection when there is one) is stored through the
// engine's storing path as the project's first downloaded file, with its description record,
// and parsed, so that its pictures and other parts are queued and fetched.
class TWindowAddPageHost : public TAddPageHost {
public:
    explicit TWindowAddPageHost(TProgramShell& Shell) : shell_(Shell) {}
    std::vector<std::pair<TDContainer*, int>> Folders() override;
    bool SavePage(TDContainer& Folder, const TAddPageData& Page) override;
    // The project the last Save made (null: none).
    TDClass* LastProject() const { return last_; }

private:
    TProgramShell& shell_;
    TDClass* last_ = nullptr;
};

// The template manager (Manage) or the New Template command over the program's template list:
// templates are edited in the properties dialog (Props), a new project from a template goes
// where the selection says and opens in the properties dialog. Run shows a dialog (exec when
// empty).
void RunTemplatesCommand(const TToolHostBase& Base, bool Manage, const TPropsContext& Props,
                         const std::function<void(QDialog&)>& Run);

// The Publish Project command over the selected project: the dialog, the nickname saved, then
// the request; its outcome in a message box. One request at a time.
void RunPublishCommand(TProgramShell& Shell, QWidget* Window);

}  // namespace tw
