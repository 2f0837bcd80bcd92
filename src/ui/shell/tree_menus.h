// The rules behind the project tree's menus, without widgets: the sort order of the Sort
// commands, the text Copy URL puts on the clipboard, and the entries "Disable from loading" adds
// to a project's disabled-URL list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TDClass;
class TQBClass;

// The Sort commands' keys (the menu items' tags).
enum class TTreeSortKey { Name = 0, DownloadTime = 1, Url = 2 };

// The order of two nodes of one folder: folders before projects; between two projects, the URL
// texts (byte order) for Url and the start times of their last runs (earlier first, a project
// that never ran first of all) for DownloadTime; ties, and every other pair, by the captions in
// lower case (byte order).
bool TreeSortLess(const TQBClass& A, const TQBClass& B, TTreeSortKey Key);

// The folder whose children the Sort command orders for a selected node: a folder's own, a
// project's parent folder (null: none).
class TDContainer;
TDContainer* FolderToSort(TQBClass& Node);

// Copy URL of the Projects and Levels pages: the texts joined by CR LF, "\" turned into "/",
// the whole trimmed.
std::string CopiedUrlText(const std::vector<std::string>& Texts);
// Copy URL of the Map page: each site-map path loses a trailing "/" or "\" when its item has no
// children, then as CopiedUrlText.
struct TMapPath {
    std::string Path;
    bool HasChildren = false;
};
std::string CopiedMapText(const std::vector<TMapPath>& Paths);
// The site-map paths as Copy URL and "Disable from loading" take them: a trailing "/" or "\"
// removed from an item without children, "\" turned into "/".
std::vector<std::string> MapPathTexts(const std::vector<TMapPath>& Paths);
// The text after " -- " of a Levels node (the whole text without one).
std::string LevelsNodeUrl(std::string_view NodeText);

// Entry joins the project's disabled URLs (Wildcard: its masks) unless it is there already;
// the running filters take it at their next decision. Answers whether it was added.
bool AddDisabledUrl(TDClass& Project, const std::string& Entry, bool Wildcard);
// "Disable from loading": each text in lower case joins the project's disabled URLs; answers
// how many were added.
int AddDisabledUrls(TDClass& Project, const std::vector<std::string>& Texts);

}  // namespace tw
