// Projects and folders as text: the Copy command's text, and reading text that comes from
// outside (a pasted clipboard text, possibly quoted in an e-mail or flattened by a web page, a
// project handed in by another program, a text file) into objects the tree can take.
//
// Text from outside is untrusted: every project read here has the option lines that run or
// load code or write files elsewhere turned into comments and is marked untrusted, so that a
// run never acts on them until the user confirms; the caller tells the user how many lines
// were turned off.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TDClass;
class TDContainer;
class TQBClass;
class TProjectTreeModel;

// Limits of object text from outside.
inline constexpr std::size_t kMaxProjectTextBytes = 10u << 20;  // longer texts are refused
inline constexpr std::size_t kMaxPastedObjects = 100000;        // top-level objects read
// Folder levels a paste may reach in the tree, counting the folder it is pasted into; folders
// deeper than that are dissolved into the deepest kept one (their projects kept).
inline constexpr int kMaxPastedFolderDepth = 32;

// Whether trimmed clipboard text is object text: it begins, in any letter case, with one of
// " \t[object]", ">> [object]", "> [object]", "[object]", " [object]", CR LF "[object]", or
// "stream 1.2 file" followed by CR CR LF, CR LF or " " CR LF and "[object]". Any other text is a
// URL text (a new project from the URL).
bool IsProjectObjectText(std::string_view Text);

// Repairs object text whose line breaks a web page or mail program flattened into "##": when
// the text holds "FTText.Exts=" and more than three "##" pairs follow it (scanning from the
// tenth character after it; the scan ends once more than three were counted and something
// other than a pair follows, or at "ftrext.b=" in any case), every "##" becomes the stored
// line break 0x02 0x01. Answers whether the text changed.
bool RepairFlattenedLineBreaks(std::string& Text);

// Turns off the outside programs, libraries and files of a project that came from outside:
// "#" before every line of its URL text that begins (after blanks, any case) with
// "runbefore", "runafter", "browsebefore", "dllfilter=", "logfile=", "warcfile=",
// "exportmaptocsv=" or "log-changed=", or that the option table counts as dangerous; the
// project is marked untrusted. Answers the number of lines turned off.
int DisableOutsideProjectLines(TDClass& Project);

// Objects read from outside text.
struct TProjectObjects {
    // Top-level projects and folders in stream order (other objects are dropped).
    std::vector<std::unique_ptr<TQBClass>> Objects;
    // Option lines turned off in all projects read (DisableOutsideProjectLines).
    int DisabledLines = 0;
    // The text was too long, or held more objects than are read: nothing or not all was read.
    bool Truncated = false;
};

// Reads object text from outside (after RepairFlattenedLineBreaks when the caller wants the
// repair). Project ids are renumbered against the current tree as a project list's are.
TProjectObjects ReadProjectObjects(std::string_view Text);

// The Copy command's text: one block per object in the given order (a folder with everything
// in it), the first carrying VersionLine (e.g. "ZqVersion=Tarnwell 0.1.0"); lines end in CR LF.
// Passwords are left out, as in every clipboard copy.
std::string ProjectObjectsText(const std::vector<const TQBClass*>& Objects,
                               std::string_view VersionLine);

// Folders nested deeper than MaxDepth levels below Folder (Folder being level 1) are dissolved:
// their projects move, in order, into their deepest ancestor that is kept. Answers the number
// of folders dissolved.
int CapFolderDepth(TDContainer& Folder, int MaxDepth);

// Where pasted objects went.
struct TPasteResult {
    TDClass* FirstProject = nullptr;  // the first project pasted (null: none)
    TQBClass* ToSelect = nullptr;     // the node to select: the last object pasted
    int Pasted = 0;                   // objects put into the tree
};

// Puts pasted objects into the tree. The target folder is Selected when it is a folder, the
// folder of Selected when it is a project, or the first top-level folder when nothing is
// selected. A project goes into the current target folder. A folder goes, with Ctrl (Nest),
// into the current target folder as its last child, else to the end of the top level; either
// way it becomes the target for the objects that follow it. The objects are taken out of
// Objects. A tree without folders gets projects in a new folder captioned DefaultCaption.
TPasteResult PasteProjects(TProjectTreeModel& Model, TQBClass* Selected, bool Nest,
                           TProjectObjects& Objects, std::string_view DefaultCaption);

}  // namespace tw
