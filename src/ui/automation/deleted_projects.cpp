/*
 * Turns a project into one SQLite row and turns such a row back into a project in the tree. Adding
 * takes the project's text and appends its folder path as a closing FolderName line; restoring
 * splits that line off, parses the rest and hands the project to the paste code. Both sides
 * therefore have to agree on the exact form of that line. Open must succeed before rows can be
 * read or written.
 */
#include "ui/automation/deleted_projects.h"

#include <algorithm>

#include "foundation/datetime.h"
#include "foundation/textconv.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

std::string CutDeletedText(std::string_view Text) {
    // Exactly 250 characters pass unchanged; 251 come out as 253, the first 250 and the three
    // dots.
    if (Text.size() <= kDeletedTextLimit) return std::string(Text);
    return std::string(Text.substr(0, kDeletedTextLimit)) + "...";
}

std::string ProjectFolderPath(const TDClass& Project) {
    // Depth first from the top-level folders, each folder with its path, until the project's.
    std::vector<std::pair<const TDContainer*, std::string>> stack;
    for (const auto& root : RootFolders()) stack.emplace_back(root.get(), "\\" + root->Caption);
    while (!stack.empty()) {
        // Moved into locals before the pop, because the pop destroys the stack's element.
        auto [folder, path] = std::move(stack.back());
        stack.pop_back();
        // Folders are compared by address, so another folder with the same caption is not mistaken
        // for the parent.
        if (folder == Project.ParentFolder) return path;
        for (const auto& child : folder->Children)
            if (child->Kind == nkFolder)
                stack.emplace_back(static_cast<const TDContainer*>(child.get()),
                                   path + "\\" + child->Caption);
    }
    // Reached when ParentFolder is null or not in the tree. FolderAtPath later turns this empty
    // path into null.
    return {};
}

bool TDeletedProjects::Open(const std::string& SystemPath, std::string& Error) {
    if (!db_.Open(SystemPath) ||
        !db_.Exec("CREATE TABLE IF NOT EXISTS deleted (id INTEGER PRIMARY KEY, caption TEXT, "
                  "first_url TEXT, definition TEXT, deleted TEXT)")) {
        Error = db_.Error();
        return false;
    }
    open_ = true;
    return true;
}

// The path is found by walking the tree, so the project's folder must still be in it at this
// point.
bool TDeletedProjects::Add(TDClass& Project) { return Add(Project, ProjectFolderPath(Project)); }

bool TDeletedProjects::Add(TDClass& Project, std::string_view FolderPath) {
    std::string definition;
    {
        // The guard lives only for this block, so it covers the copying and nothing after it.
        TOmitSecrets noPasswords;
        definition = Project.CopyToText();
    }
    // A caption with a line break must not add a line to the definition.
    std::string folder(FolderPath);
    for (char& c : folder)
        if (c == '\r' || c == '\n') c = ' ';
    // This line has to stay last, since restoring takes everything after the final FolderName mark
    // as the path.
    definition += "\r\nFolderName=" + folder;
    // The id is left out, so SQLite assigns it. Caption and URL are cut before the conversion, so
    // the limit counts characters of the program's own encoding and not UTF-8 bytes.
    if (!db_.Exec("INSERT INTO deleted (caption, first_url, definition, deleted) VALUES (?, ?, ?, ?)",
                  {AnsiToUtf8(CutDeletedText(Project.Caption)),
                   AnsiToUtf8(CutDeletedText(FirstLine(Project.URL))), AnsiToUtf8(definition),
                   FormatDateTimeText(Now())})) {
        error_ = db_.Error();
        return false;
    }
    return true;
}

std::vector<TDeletedProject> TDeletedProjects::List() {
    std::vector<TDeletedProject> rows;
    db_.Query("SELECT id, caption, first_url, definition, deleted FROM deleted ORDER BY id", {},
              [&](const std::vector<std::string>& Row) {
                  TDeletedProject r;
                  r.Id = std::stoll(Row[0]);
                  r.Caption = Row[1];
                  r.FirstUrl = Row[2];
                  r.Definition = Row[3];
                  r.Deleted = Row[4];
                  rows.push_back(std::move(r));
                  return true;
              });
    return rows;
}

bool TDeletedProjects::Find(std::int64_t Id, TDeletedProject& Row) {
    // Reads the whole list, definitions included, and leaves Row untouched when no id matches.
    for (TDeletedProject& r : List())
        if (r.Id == Id) {
            Row = std::move(r);
            return true;
        }
    return false;
}

bool TDeletedProjects::Remove(std::int64_t Id) {
    // An id that matches no row still counts as success, as a DELETE of nothing is no SQL error.
    return db_.Exec("DELETE FROM deleted WHERE id = ?", {std::to_string(Id)});
}

namespace {

// The folder a "\Top\Sub" path names, by captions from the top; null when it is gone.
TDContainer* FolderAtPath(std::string_view Path) {
    if (Path.empty() || Path.front() != '\\') return nullptr;
    TDContainer* at = nullptr;
    // For "\Top\Sub" the first pass takes "Top" (from 1, end 4) and the second "Sub" (from 5, end
    // 8); from is then 9, past the size of 8, and the loop ends.
    size_t from = 1;
    while (from <= Path.size()) {
        size_t end = Path.find('\\', from);
        if (end == std::string_view::npos) end = Path.size();
        const std::string_view name = Path.substr(from, end - from);
        TDContainer* next = nullptr;
        auto look = [&](const TQBClass& Node) {
            // Among siblings with the same caption the first one wins.
            if (!next && Node.Kind == nkFolder && Node.Caption == name)
                next = const_cast<TDContainer*>(static_cast<const TDContainer*>(&Node));
        };
        if (!at)
            for (const auto& root : RootFolders()) look(*root);
        else
            for (const auto& child : at->Children) look(*child);
        if (!next) return nullptr;
        at = next;
        from = end + 1;
    }
    return at;
}

}  // namespace

TDClass* RestoreDeletedProject(TDeletedProjects& Store, std::int64_t Id, TProjectTreeModel& Tree,
                               std::string& Error) {
    TDeletedProject row;
    if (!Store.Find(Id, row)) {
        Error = "The deleted project is no longer in the list";
        return nullptr;
    }
    std::string text = Utf8ToAnsi(row.Definition);
    std::string folderPath;
    // Searched from the end, because the definition itself could hold the same text earlier. The
    // mark is 13 characters long, counting the line break, hence the offset below.
    const size_t folderLine = text.rfind("\r\nFolderName=");
    if (folderLine != std::string::npos) {
        folderPath = text.substr(folderLine + 13);
        text.erase(folderLine);
    }
    TProjectObjects objects = ReadProjectObjects(text);
    // Only the project itself comes back (a changed row could hold anything else).
    auto& list = objects.Objects;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const auto& O) { return !O || O->Kind != nkProject; }),
               list.end());
    if (list.size() > 1) list.resize(1);
    if (list.empty()) {
        Error = "The deleted project's definition can't be read";
        return nullptr;
    }
    // Done before pasting, so the project never enters the tree with those lines still active.
    for (auto& o : list) DisableOutsideProjectLines(static_cast<TDClass&>(*o));
    const TPasteResult pasted = PasteProjects(Tree, FolderAtPath(folderPath), false, objects, "Default");
    if (!pasted.FirstProject) {
        Error = "The deleted project could not be put back";
        return nullptr;
    }
    // The row goes last, so a failed paste loses nothing. A failed removal doesn't undo the
    // restore: the project is still returned, and its row stays in the list.
    if (!Store.Remove(Id)) Error = Store.Error();
    return pasted.FirstProject;
}

}  // namespace tw
