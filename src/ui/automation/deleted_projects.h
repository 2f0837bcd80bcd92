// The store of deleted projects: "Deleted.sqlite" in the data folder keeps one row per deleted
// project (its caption, first URL and definition), so that a project deleted by mistake can be
// brought back through the paste path. The definition is the project's object text followed by
// "FolderName=" and its folder path; no password is kept (the text is written with secrets
// left out). Texts are stored as UTF-8; values go in as bound parameters only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql_db.h"

namespace tw {

class TDClass;
class TProjectTreeModel;

inline constexpr std::string_view kDeletedProjectsFile = "Deleted.sqlite";
// Longest caption and first URL kept; longer ones are cut and end in "...".
inline constexpr std::size_t kDeletedTextLimit = 250;

// Text cut to kDeletedTextLimit characters plus "..." when longer.
std::string CutDeletedText(std::string_view Text);
// The folder path of a project: "\" before each folder name from the top.
std::string ProjectFolderPath(const TDClass& Project);

struct TDeletedProject {
    std::int64_t Id = 0;
    std::string Caption, FirstUrl, Definition, Deleted;
};

class TDeletedProjects {
public:
    // Opens (creating when missing) the store at a system path.
    bool Open(const std::string& SystemPath, std::string& Error);
    // Adds a row for Project (as it is when it is deleted) in its folder, FolderPath ("\" before
    // each folder caption from the top; ProjectFolderPath when not given). False with Error()
    // on failure.
    bool Add(TDClass& Project);
    bool Add(TDClass& Project, std::string_view FolderPath);
    bool IsOpen() const { return open_; }
    std::vector<TDeletedProject> List();
    // The row Id; false when there is none.
    bool Find(std::int64_t Id, TDeletedProject& Row);
    bool Remove(std::int64_t Id);
    const std::string& Error() const { return error_; }

private:
    SqlDatabase db_;
    std::string error_;
    bool open_ = false;
};

// Puts the deleted project of row Id back into the tree through the paste path: into the folder
// the row names when it still exists, else as a pasted project goes (the first top-level
// folder); its option lines that run or load code or write elsewhere are turned off, as for any
// pasted text, since the store is a file anyone of the user's programs may have written. The
// row is removed once the project is back. Answers the project, or null with Error set.
TDClass* RestoreDeletedProject(TDeletedProjects& Store, std::int64_t Id, TProjectTreeModel& Tree,
                               std::string& Error);

}  // namespace tw
