#include "ui/automation/deleted_projects.h"

#include "foundation/datetime.h"
#include "foundation/textconv.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

std::string CutDeletedText(std::string_view Text) {
    if (Text.size() <= kDeletedTextLimit) return std::string(Text);
    return std::string(Text.substr(0, kDeletedTextLimit)) + "...";
}

std::string ProjectFolderPath(const TDClass& Project) {
    // Depth first from the top-level folders, each folder with its path, until the project's.
    std::vector<std::pair<const TDContainer*, std::string>> stack;
    for (const auto& root : RootFolders()) stack.emplace_back(root.get(), "\\" + root->Caption);
    while (!stack.empty()) {
        auto [folder, path] = std::move(stack.back());
        stack.pop_back();
        if (folder == Project.ParentFolder) return path;
        for (const auto& child : folder->Children)
            if (child->Kind == nkFolder)
                stack.emplace_back(static_cast<const TDContainer*>(child.get()),
                                   path + "\\" + child->Caption);
    }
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

bool TDeletedProjects::Add(TDClass& Project) { return Add(Project, ProjectFolderPath(Project)); }

bool TDeletedProjects::Add(TDClass& Project, std::string_view FolderPath) {
    std::string definition;
    {
        TOmitSecrets noPasswords;
        definition = Project.CopyToText();
    }
    // A caption with a line break must not add a line to the definition.
    std::string folder(FolderPath);
    for (char& c : folder)
        if (c == '\r' || c == '\n') c = ' ';
    definition += "\r\nFolderName=" + folder;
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

bool TDeletedProjects::Remove(std::int64_t Id) {
    return db_.Exec("DELETE FROM deleted WHERE id = ?", {std::to_string(Id)});
}

}  // namespace tw
