// The main window's command layer for projects, as far as it is not window code: the command
// numbers other parts of the program send (automation, the scheduler, the sequencer, the local
// web server), the run mode each Start command means, making projects from URLs and from
// hand-offs, and the small naming rules of the tree's commands. Everything runs on the main
// thread and changes the tree only through the tree model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/run_mode.h"

namespace tw {

class TDClass;
class TDContainer;
class TQBClass;
class TProjectTreeModel;
struct THandoffRequest;

// The commands of the project-command message (the object is a project or a folder unless
// said otherwise).
enum class TMainCommand : std::int32_t {
    Start = 0,
    StartBySchedule = 1,       // refused while paused and the project already has a queue
    Stop = 2,
    Repaint = 3,
    ProjectCaptionChanged = 4,
    ShowOrHide = 5,            // the object is a number: 0 shows, 1 hides
    DeleteProject = 10,
    DeleteProjectFiles = 11,
    DeleteProjectAndFiles = 12,
    DeleteDataFilesFirst = 13,  // 13 to 20: the project's data files only
    DeleteDataFilesLast = 20,
    FolderCaptionChanged = 21,
    CreateFolder = 22,
    CreateProject = 23,
    OpenWizard = 24,
    BackUpProject = 25,
    Restore = 26,
    OpenOptions = 27,
    DeleteFolderFirst = 30,     // 30 to 40; 31 and 32 also delete downloaded files
    DeleteFolderLast = 40,
    StartSiteMapPreview = 41,
    StartSelection = 42,
    RefreshQueuePage = 50,
};

// The run a Start command means, by the clicked item's tag.
struct TStartMode {
    TRunMode RunMode = TRunMode::ProjectOwn;
    bool Preview = false;         // site-map preview ("Search")
    bool SkipPageStarts = false;  // the Levels and Map pages do not take the command
    bool LinkDatabase = false;    // a link-database folder is opened for the run
};
// The modes of tags 0, 1, 2, 3, 8, 10, 11 and 12; any other tag is tag 0.
TStartMode StartModeForTag(std::int32_t Tag);

// A new project from URL text.
struct TProjectFromUrl {
    std::string Text;
    std::string Caption;           // empty: the URL text
    TDContainer* Folder = nullptr;  // null: the selected node's folder
    bool CleanUp = true;           // clean as entered text, local paths back into URLs
    std::string Referer;
    bool EachLine = false;         // Shift held: one project per line
    const TDClass* Template = nullptr;  // the settings to start from; null: a new project's defaults
};

// Gives a project made in this run (not read from a list) the next free project id and removes
// a URL map a deleted project left under that id, which would make the new one skip its pages.
void GiveNewProjectId(TDClass& Project);

// Makes projects from URL text: with EachLine and two lines or more, one project per trimmed
// line (none is answered as "the" project); an add-link address of the local web server is
// decoded first; the folder is the given one, else the selected node's folder, else the first
// folder, else a new folder captioned DefaultCaption. The caption is cut at the first line
// break; a referrer becomes a "Referer=" line. Each project gets a new id (GiveNewProjectId).
// Answers the projects made, in order.
std::vector<TDClass*> CreateProjectsFromUrl(TProjectTreeModel& Model, TQBClass* Selected,
                                            const TProjectFromUrl& Request,
                                            std::string_view DefaultCaption);

// The folder of a node: the node when it is a folder, its folder when it is a project.
TDContainer* FolderOfNode(TProjectTreeModel& Model, TQBClass* Node);

// The incoming folder: the first folder in tree order whose caption is exactly Caption; null
// for an empty caption or none.
TDContainer* FindIncomingFolder(TProjectTreeModel& Model, std::string_view Caption);

// What a hand-off made.
struct THandoffOutcome {
    TDClass* Project = nullptr;  // the project made (null: nothing)
    int DisabledLines = 0;       // lines of a project from outside that were turned off
    bool Repeated = false;       // the same link as the last one: ignored
};

// Takes a hand-off into the tree: a project goes into the selected node's folder (ids
// renumbered as a paste does); a link becomes a project with its Referer, POST and Cookie
// lines, in the incoming folder when IncomingFolder names one, else the selected node's folder.
THandoffOutcome TakeHandoff(TProjectTreeModel& Model, TQBClass* Selected,
                            const THandoffRequest& Request, std::string_view IncomingFolder,
                            std::string_view DefaultCaption);

// The clipboard catcher's rules and state: a copied URL (IsCatchableClipboardUrl) that differs
// from the last text looked at and passes the extension filter becomes a project in the
// incoming folder.
struct TClipboardCatch {
    bool FilterListed = false;     // "ClipBoardFilter": count only the listed extensions
    std::string FilterText;        // "ClipBoardFilterText"
    std::string IncomingFolder;    // "IFolder"
    std::string LastText;          // the last clipboard text looked at (not saved)
};
// Looks at the clipboard text once (the 250 ms tick): answers the project made, or null.
// The same as TakeClipboardUrl followed by MakeClipboardProject.
TDClass* CatchClipboardUrl(TProjectTreeModel& Model, TQBClass* Selected, TClipboardCatch& Catch,
                           std::string_view Text, std::string_view DefaultCaption);
// Whether the clipboard text is a URL not looked at before (it is remembered as looked at).
bool TakeClipboardUrl(TClipboardCatch& Catch, std::string_view Text);
// A taken URL that passes the extension filter made a project in the incoming folder; null
// when filtered out or not made.
TDClass* MakeClipboardProject(TProjectTreeModel& Model, TQBClass* Selected, const TClipboardCatch& Catch,
                              std::string_view Url, std::string_view DefaultCaption);

// Links of the book-preview site ("http://books.google.com/books?id=...") added to a project
// often carry their page and width parameters after a second "?": the first "?pg=" and the
// first "?w=" (any case) get "&" in place of their "?". Answers whether the link changed.
bool MendBookPreviewLink(std::string& Url);

// A folder caption as the tree keeps it: '"', '*', '/', ':', '?' and '\' become '_'.
std::string CleanFolderCaption(std::string_view Caption);

// A file name made from a tree caption: a leading "http://" or "https://" removed, and every
// character but letters, digits, blanks and ! # $ ' ( ) - . _ ` { } ~ turned into '_'.
std::string SafeFileNameFromCaption(std::string_view Caption);
// A chosen file name that ends in the extension twice ("a.bzq.bzq") loses one.
std::string WithSingleExtension(std::string_view Name, std::string_view Extension);

// The Properties page a summary keyword names (its beginning, any case); 0 for none.
int PropertiesPageForKeyword(std::string_view Keyword);
// The Properties page a reason code of the show-properties message names; 0 for none.
int PropertiesPageForReason(int Reason);

// A "Browse with" tool: its configured command line split into arguments (blanks separate,
// double quotes group; no shell ever reads it). When the command line holds "{:IID}" that text
// is removed and the tool is given project ids instead of files or addresses.
struct TBrowseTool {
    std::vector<std::string> Argv;
    bool WantsProjectIds = false;
};
TBrowseTool ParseBrowseTool(std::string_view CommandLine);
// The arguments that open Target (an address, a file or a project id) with the tool: the
// tool's arguments with Target appended as one argument, whatever characters it holds.
// Empty when the tool names no program.
std::vector<std::string> BrowseToolArguments(const TBrowseTool& Tool, std::string_view Target);

// The disabled-URL memo of the Map page: the disabled URLs of the project whose map is shown,
// as lines the user edits or drops links onto. They go back into the project's list (sorted,
// each once) when the page is left or the settings are saved, and only when they changed, so
// entries the engine disabled meanwhile are not undone by an untouched memo. Main thread only.
class TDisabledUrlMemo {
public:
    // Shows Project's list (null: none); a changed memo of the project shown before is
    // written back first.
    void Show(TDClass* Project);
    TDClass* Project() const { return project_; }
    const std::vector<std::string>& Lines() const { return lines_; }
    bool Modified() const { return modified_; }
    // The user's edit of the memo.
    void SetLines(std::vector<std::string> Lines);
    // A link dropped onto the memo: cleaned as entered text (a local path becomes its URL
    // again) and added as a line. False when no project is shown or nothing is left.
    bool AddDropped(std::string_view Text);
    // The page is left or the settings are saved: a changed memo becomes the project's list.
    void WriteBack();

private:
    TDClass* project_ = nullptr;
    std::vector<std::string> lines_;
    bool modified_ = false;
};

// The Disable command while the memo may show the project: a changed memo of the project is
// written back first, the texts then join the list (AddDisabledUrls), and the memo shows the new
// list, so neither the user's edit nor the new entries are lost. Answers how many entries were
// added. Main thread only.
int DisableThroughMemo(TDClass& Project, const std::vector<std::string>& Texts, TDisabledUrlMemo& Memo);

// The node to select after Node is deleted: its first following sibling that is not in
// Selected, else its nearest preceding one, else its parent; null for null.
TQBClass* NextNodeAfterDeletion(TProjectTreeModel& Model, TQBClass* Node,
                                const std::vector<TQBClass*>& Selected);

}  // namespace tw
