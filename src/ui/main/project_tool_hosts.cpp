/*
 * Answers what the tool dialogs ask of the program: the tree's selection, stored settings, file
 * choices, questions and messages. Lists such as the find history and the export items travel
 * through the settings as one text with an entry on each line. Changes to the project tree go
 * through the shell's tree model, and the backup host keeps removed projects alive. A page sent by
 * a browser is turned into a project whose fields are set before the page is stored. The two free
 * functions at the end run the template commands and a publish request that outlives its command.
 */
#include "ui/main/project_tool_hosts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include "foundation/message_box.h"
#include "foundation/text_lines.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "engine/browser_pages.h"
#include "engine/queue_manager.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/ui_strings.h"
#include "ui/dialogs/templates_dialog.h"
#include "ui/dialogs/publish_template.h"
#include <QTimer>

namespace tw {

// An installed ChooseFile hook replaces both system dialogs, and it is told through Save which
// kind is wanted. A cancelled dialog gives an empty name, so callers test for empty and need no
// separate flag.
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
// Only notes the name; the owner of the list deletes the file when the window goes. Without a list
// the name is dropped and the file stays.
void TWindowDataMineHost::DeleteAtExit(const std::string& File) {
    if (DeleteWithWindow) DeleteWithWindow->push_back(File);
}

// ---- Find Contents ----------------------------------------------------------------------------

std::vector<std::string> TWindowContentSearchHost::FindHistory() {
    // The text is held in a local because its pieces are read as views while the loop copies them
    // out.
    const std::string Stored = Shell.Settings().Text(TSetting::CbFind);
    std::vector<std::string> Out;
    for (std::string_view L : SplitLineBreaks(Stored, false))
        if (!L.empty()) Out.emplace_back(L);
    return Out;
}

// Stores the entries as one text with line breaks between them, the form FindHistory splits again.
// Entries that are empty or hold a line break are left out, since they would not come back as the
// same single entry: "a", "", "b\nc", "d" is stored as "a\r\nd".
void TWindowContentSearchHost::SetFindHistory(const std::vector<std::string>& History) {
    std::string Joined;
    for (const auto& H : History) {
        if (H.empty() || H.find_first_of("\r\n") != std::string::npos) continue;  // one entry a line
        // The break goes before an entry and only when something precedes it, so skipped entries
        // leave no blank lines and the text does not end in a break.
        if (!Joined.empty()) Joined += "\r\n";
        Joined += H;
    }
    Shell.Settings().SetText(TSetting::CbFind, Joined);
}

std::int32_t TWindowContentSearchHost::SearchSettings() { return Shell.Settings().Int(TSetting::CSearchSettings); }
void TWindowContentSearchHost::SetSearchSettings(std::int32_t Bits) {
    Shell.Settings().SetInt(TSetting::CSearchSettings, Bits);
}

void TWindowContentSearchHost::BrowseUrl(const std::string& Url, const std::string& Keywords) {
    // Browse is copied from the main window's hook and may be unset; then the user is told, with
    // the address, instead of nothing happening.
    if (Browse) {
        Browse(Url, Keywords);
        return;
    }
    Shell.Report("the built-in browser is not available in this version (" + Url + ")");
}

void TWindowContentSearchHost::EditFile(const std::string& Path, const std::string&) {
    Shell.Report("the source editor is not available in this version (" + Path + ")");
}

bool TWindowContentSearchHost::ConfirmRemove() {
    return AskYesNo("Do you want to remove?", UIString(uisConfirmation)) == IDYES;
}

std::string TWindowContentSearchHost::ChooseReportFile(bool& OnlineLinks) {
    // Only the system dialog fills Filter. When the ChooseFile hook answers, it stays empty and
    // OnlineLinks comes out false.
    QString Filter;
    const QString Online = QObject::tr("HTML file, online links (*.htm *.html)");
    const QString Chosen =
        ChooseFile ? ChooseFile(QObject::tr("Save report"), {}, true)
                   : QFileDialog::getSaveFileName(Window, QObject::tr("Save report"), {},
                                                  QObject::tr("HTML file (*.htm *.html)") + ";;" + Online, &Filter);
    // The chosen filter is recognised by its text, so the comparison must use the same translated
    // string that was given to the dialog. OnlineLinks is written on cancel too; the empty name is
    // what tells of the cancel.
    OnlineLinks = Filter == Online;
    return Chosen.toStdString();
}

// ---- Export -----------------------------------------------------------------------------------

TExportSettings TWindowExportHost::Settings() {
    TExportSettings S;
    S.LastExportDir = Shell.Settings().Text(TSetting::LastExportDir);
    for (std::string_view L : SplitLineBreaks(Shell.Settings().Text(TSetting::ExportItems), false))
        if (!L.empty()) S.Items.emplace_back(L);
    S.Params = Shell.Settings().Text(TSetting::ExportParams);
    S.ReplaceChar = Shell.Settings().Text(TSetting::ExportReplaceChar);
    // Only the stored value 1 turns this on; 0 and other numbers count as off.
    S.SkipHtml = Shell.Settings().Int(TSetting::SkipHTMLOnExport) == 1;
    return S;
}

// Writes back the directory, the item list and the parameters. ReplaceChar and SkipHtml are read
// by Settings() but not stored here, so a change to them in S lasts no longer than S.
void TWindowExportHost::SaveSettings(const TExportSettings& S) {
    Shell.Settings().SetText(TSetting::LastExportDir, S.LastExportDir);
    std::string Joined;
    for (const auto& I : S.Items) {
        if (I.empty() || I.find_first_of("\r\n") != std::string::npos) continue;  // one folder a line
        if (!Joined.empty()) Joined += "\r\n";
        Joined += I;
    }
    Shell.Settings().SetText(TSetting::ExportItems, Joined);
    Shell.Settings().SetText(TSetting::ExportParams, S.Params);
}

std::function<void(std::int32_t, const std::string&)> TWindowExportHost::ProjectExported() {
    // The callback captures nothing, so it stays usable after this host is gone.
    return [](std::int32_t IID, const std::string& Exported) { RecordProjectExported(IID, Exported); };
}

void TWindowExportHost::OpenResult(const std::string& Path) {
    // The path is made a local file URL first, so that the desktop opens it with the program
    // registered for its type.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(Path)));
}

std::string TWindowExportHost::ChooseDirectory(const std::string& Start) {
    return QFileDialog::getExistingDirectory(Window, QObject::tr("Select directory to export Project(s)"),
                                             QString::fromStdString(Start))
        .toStdString();
}

void TWindowExportHost::ShowError(const std::string& Text) { ShowErrorBox(Text, "Export"); }

void TWindowExportHost::ShowInformation(const std::string& Text) {
    const std::string& Caption = UIString(uisInformation);
    // A caption missing from the string table falls back to the English word, so the box is not
    // left without a title.
    ShowInfoBox(Text, Caption.empty() ? "Information" : Caption);
}

// ---- Backup -----------------------------------------------------------------------------------

TDClass* TWindowMapSelectHost::SelectedProject() {
    // Only the first node counts, which is the tree's current one. With a folder first and a
    // project second the answer is null, not the second node.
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

// Ownership passes to the tree; the returned pointer only refers to the object there.
TQBClass* TWindowBackupHost::AddObject(TDContainer* Folder, std::unique_ptr<TQBClass> Object) {
    return Shell.Tree().Add(Folder, std::move(Object));
}

void TWindowBackupHost::RemoveProject(TDClass& Project) {
    // The map is closed while the project is still in the tree. Take then hands over ownership,
    // and keeping the object in removed_ means that pointers the dialog still holds do not dangle
    // while this host lives. A null from Take adds nothing.
    Project.CloseUrlMap();
    if (std::unique_ptr<TQBClass> Gone = Shell.Tree().Take(&Project)) removed_.push_back(std::move(Gone));
}

// ---- Pages sent by a browser ----------------------------------------------------------------

std::vector<std::pair<TDContainer*, int>> TWindowAddPageHost::Folders() {
    std::vector<std::pair<TDContainer*, int>> Out;
    // Depth-first in tree order; an explicit stack, since a tree read from outside may nest deep.
    std::vector<std::pair<TDContainer*, int>> Stack;
    const TRootFolders& Roots = RootFolders();
    // Roots are pushed last to first, so the first root is popped first. With roots A (holding A1,
    // A2) and B the result is A 0, A1 1, A2 1, B 0.
    for (auto It = Roots.rbegin(); It != Roots.rend(); ++It) Stack.push_back({It->get(), 0});
    while (!Stack.empty()) {
        // The pair is copied, not referenced, because the pop_back that follows destroys the
        // element on the stack.
        const auto [Folder, Depth] = Stack.back();
        Stack.pop_back();
        Out.push_back({Folder, Depth});
        // Children are reversed for the same reason as the roots, and those that are not folders
        // are passed over. The depth grows by one with each level.
        for (auto It = Folder->Children.rbegin(); It != Folder->Children.rend(); ++It)
            if (auto* Sub = dynamic_cast<TDContainer*>(It->get())) Stack.push_back({Sub, Depth + 1});
    }
    return Out;
}

bool TWindowAddPageHost::SavePage(TDContainer& Folder, const TAddPageData& Page) {
    // Cleared first, so that a save that fails early does not leave LastProject() pointing at the
    // project of an earlier page.
    last_ = nullptr;
    if (!IsAddablePageUrl(Page.Url)) return false;
    TProjectFromUrl Request;
    Request.Text = Page.Url;
    Request.Caption = Page.Title;
    Request.Folder = &Folder;
    Request.CleanUp = false;
    const std::vector<TDClass*> Made = CreateProjectsFromUrl(shell_.Tree(), nullptr, Request, "Default");
    if (Made.empty() || Made.front() == nullptr) return false;
    TDClass& P = *Made.front();
    // The fields that decide what is fetched and where it goes are set before the page is stored,
    // since storing parses the page and queues its parts.
    P.Lev = 0;
    P.FMGroup = 2;
    std::string Dir = P.GetDownloadDir();
    // The separator is added only where it is missing: both "C:\Sites" and "C:\Sites\" with the id
    // 42 give "C:\Sites\42\". The id keeps projects of one download folder apart.
    if (!Dir.empty() && Dir.back() != '\\') Dir += '\\';
    P.Dir = Dir + std::to_string(P.IID) + "\\";
    // The cookie becomes a further line of the project's address text, so it is set through SetUrl
    // together with the existing addresses.
    if (!Page.Cookie.empty()) P.SetUrl(P.URL + "\r\nSetCookie=" + Page.Cookie);
    // The page is stored as downloaded, through the store's writer, beneath the project's
    // folder; its parse queues the page's parts.
    std::string LocalName;
    const bool Stored = AddBrowserSavedPage(P, Page.Url, AddPageContent(Page), LocalName, false, {}, 0, false);
    // A failed store is reported but does not undo the project: it stays in the tree, becomes
    // LastProject() and the method still returns true.
    if (!Stored) shell_.Report("the page could not be stored: " + Page.Url);
    // Comes after the storing, which queued the parts. Without a queue manager nothing is started
    // here.
    if (TQueueManager* M = QueueManager()) M->StartDownloads(false);
    shell_.Tree().Renamed(&P);
    last_ = &P;
    return true;
}

// ---- Templates ---------------------------------------------------------------------------------

void RunTemplatesCommand(const TToolHostBase& Base, bool Manage, const TPropsContext& Props,
                         const std::function<void(QDialog&)>& Run) {
    // The callbacks below hold Base, Props and Run by reference, so the context must not be used
    // once this function has returned.
    TTemplatesContext C;
    C.Templates = &ProjectTemplates();
    C.Names = TemplateNames();
    C.SelectedProject = [&Base] {
        const std::vector<TQBClass*> Nodes = Base.SelectedNodes();
        return Nodes.empty() ? nullptr : dynamic_cast<TDClass*>(Nodes.front());
    };
    C.EditProperties = [&Base, &Props, &Run](TDClass& Template) {
        // The active window is preferred as parent, so that the properties open above the template
        // manager when that is showing; the main window serves when none is active.
        return EditTemplateProperties(QApplication::activeWindow() ? QApplication::activeWindow() : Base.Window,
                                      Template, Props, Run);
    };
    C.NewProject = [&Base, &Props](TDClass& Template) {
        // The project exists before its properties open. Cancelling them keeps it in the tree and
        // only leaves out the renewal of its row.
        TDClass* P = Base.Shell.NewProject(nullptr, &Template, "http://", "New Project");
        if (P && RunProjectProperties(QApplication::activeWindow(), *P, 0, Props)) Base.Shell.Tree().Renamed(P);
    };
    C.ChooseTextFile = [&Base](const QString& Title, const QString& Filter) {
        return Base.ChooseFile ? Base.ChooseFile(Title, {}, false)
                               : QFileDialog::getOpenFileName(QApplication::activeWindow(), Title, {}, Filter);
    };
    C.Report = [&Base](const std::string& Text) { Base.Error(Text); };
    // The New Template command needs no manager window; it uses the same context and ends here.
    if (!Manage) {
        AddNewTemplate(C);
        return;
    }
    TdlgTemplates D(std::move(C), Base.Window);
    if (Run)
        Run(D);
    else
        D.exec();
}

// ---- Publishing -------------------------------------------------------------------------------

void RunPublishCommand(TProgramShell& Shell, QWidget* Window) {
    // The request outlives the command; it ends before the window's event loop does.
    static std::unique_ptr<TTemplatePublisher> Running;
    auto* Project = dynamic_cast<TDClass*>(Shell.SelectedObject());
    // A request still held in Running makes a second command do nothing, as does a selection that
    // is not a project.
    if (!Project || Running) return;
    std::string Nick = Shell.Settings().Text(TSetting::ShareNick);
    Running = PublishProject(Window, *Project, Nick, Shell.Settings().Text(TSetting::ZqGuid), [](bool Ok) {
        if (Ok)
            ShowInfoBox(kShareThanks, "Thank you!");
        else
            ShowErrorBox(kShareFailed, "Error");
        // Freed once its own callback has returned.
        QTimer::singleShot(0, [] { Running.reset(); });
    });
    // An empty nickname leaves the stored one as it was.
    if (!Nick.empty()) Shell.Settings().SetText(TSetting::ShareNick, Nick);
}

}  // namespace tw
