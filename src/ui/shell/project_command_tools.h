// The window's commands that open a tool or a dialog, as one table: the window builds its menu
// items from it (named and captioned as here) and gives each the handler of its dialog; an
// entry whose dialog or tool this version does not have tells the user so instead of doing
// nothing. Also the commands of that family that have logic of their own: projects saved to
// and loaded from an object text file, and the names proposed for such files and backups.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/project_paste.h"

namespace tw {

class TProjectTreeModel;
class TQBClass;

enum class TOpenCommand {
    About,
    ManageTemplates,
    NewTemplate,
    Wizard,
    DataMining,
    FindContents,
    Description,
    Export,
    SiteMap,
    BurnFiles,
    Backup,
    Restore,
    Statistics,
    SelectMapFiles,
    BitTorrents,
    TorrentFile,
    LoadTextFile,
    SaveTextFile,
    OptimizeIndex,
    ReleaseNotes,
    ReportProblem,
    WebSite,
    DeleteProjectFiles,
    DeleteWebsiteFiles,
    Migration,
};

enum class TOpenCommandMenu { File, Edit, Tools, Help };

struct TOpenCommandEntry {
    TOpenCommand Command;
    const char* Name;     // the menu item's object name
    const char* Caption;  // "&" marks the key
    TOpenCommandMenu Menu;
    bool NeedsNode;       // does nothing without a selected node
    bool Protected;       // adds projects: asks for the protection password when that is set
};

// Every command of the family, in menu order.
const std::vector<TOpenCommandEntry>& OpenCommands();
const TOpenCommandEntry* FindOpenCommand(TOpenCommand Command);
// A caption as a title: without "&" (a doubled "&&" stays one "&") and a trailing "...".
std::string CommandTitle(std::string_view Caption);
// What the user is told for a command whose dialog or tool this version does not have.
std::string NotAvailableText(const TOpenCommandEntry& Entry);

// The file name proposed for Object saved with Extension (".txt", ".bzq"): its caption made a
// safe file name (SafeFileNameFromCaption) plus the extension.
std::string ProposedFileName(const TQBClass& Object, std::string_view Extension);

// Writes Nodes (a folder with everything in it) as object text beginning with VersionLine to
// FileName (a local path), replacing the file in one step. False with Error when it cannot be
// written.
bool SaveProjectsToTextFile(const std::vector<const TQBClass*>& Nodes, const std::string& FileName,
                            std::string_view VersionLine, std::string& Error);

// What loading an object text file did.
struct TLoadedProjects {
    TPasteResult Pasted;
    int DisabledLines = 0;  // lines that run or write elsewhere, turned off
    std::string Error;      // set when nothing was read
};
// Reads the object text file FileName (at most kMaxProjectTextBytes) and puts its projects and
// folders into the tree as a paste does (into Selected's folder; lines that run programs or
// write elsewhere arrive turned off, as for any text from outside).
TLoadedProjects LoadProjectsFromTextFile(TProjectTreeModel& Model, TQBClass* Selected,
                                         const std::string& FileName, std::string_view DefaultCaption);

}  // namespace tw
