/*
 * Orders tree nodes and turns selected texts into clipboard text or disabled-URL entries. Map
 * paths are normalised first and then share the joining used for other texts. New entries are
 * checked and added under the project settings lock, and the project's filter lists are freed
 * afterwards.
 */
#include "ui/shell/tree_menus.h"

#include <algorithm>

#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_filter.h"

namespace tw {

bool TreeSortLess(const TQBClass& A, const TQBClass& B, TTreeSortKey Key) {
    // Whatever is not a TDClass counts as a folder in this order.
    const auto* PA = dynamic_cast<const TDClass*>(&A);
    const auto* PB = dynamic_cast<const TDClass*>(&B);
    // Folders first.
    if (!PA != !PB) return !PA;
    if (PA && PB) {
        if (Key == TTreeSortKey::Url && PA->URL != PB->URL) return PA->URL < PB->URL;
        if (Key == TTreeSortKey::DownloadTime && PA->LastStart != PB->LastStart) return PA->LastStart < PB->LastStart;
    }
    return LowerAscii(A.Caption) < LowerAscii(B.Caption);
}

TDContainer* FolderToSort(TQBClass& Node) {
    if (auto* F = dynamic_cast<TDContainer*>(&Node)) return F;
    if (auto* P = dynamic_cast<TDClass*>(&Node)) return P->ParentFolder;
    return nullptr;
}

std::string CopiedUrlText(const std::vector<std::string>& Texts) {
    std::string Out;
    for (std::size_t I = 0; I < Texts.size(); ++I) {
        if (I > 0) Out += "\r\n";
        Out += TrimBlanks(Texts[I]);
    }
    std::replace(Out.begin(), Out.end(), '\\', '/');
    return std::string(TrimBlanks(Out));
}

std::vector<std::string> MapPathTexts(const std::vector<TMapPath>& Paths) {
    std::vector<std::string> Texts;
    Texts.reserve(Paths.size());
    for (const TMapPath& P : Paths) {
        std::string T = P.Path;
        // Removes one separator at most: "a/b/" becomes "a/b" without children and stays as it is
        // with them.
        if (!P.HasChildren && !T.empty() && (T.back() == '/' || T.back() == '\\')) T.pop_back();
        std::replace(T.begin(), T.end(), '\\', '/');
        Texts.push_back(std::move(T));
    }
    return Texts;
}

std::string CopiedMapText(const std::vector<TMapPath>& Paths) { return CopiedUrlText(MapPathTexts(Paths)); }

std::string LevelsNodeUrl(std::string_view NodeText) {
    const std::size_t At = NodeText.find(" -- ");
    // Skips the four characters of the first " -- ": "3 -- abc" gives "abc". Later ones stay in
    // the text.
    return std::string(At == std::string_view::npos ? NodeText : NodeText.substr(At + 4));
}

bool AddDisabledUrl(TDClass& Project, const std::string& Entry, bool Wildcard) {
    if (Entry.empty()) return false;
    {
        // One lock spans the search and the addition, so two callers using it cannot both miss an
        // entry and add it twice. It is released before FreeFilterLists runs.
        CriticalSectionGuard Guard(EngineLocks().ProjectSettingsLock);
        TStringList& List = Wildcard ? Project.SkipURLs2 : Project.SkipURLs;
        int At = 0;
        if (List.Find(Entry, At)) return false;
        List.Add(Entry);
    }
    // The running filters take the new entry at their next decision.
    FreeFilterLists(Project);
    return true;
}

int AddDisabledUrls(TDClass& Project, const std::vector<std::string>& Texts) {
    int Added = 0;
    // Texts that are blank or differ only in case from an earlier one are not counted.
    for (const std::string& T : Texts)
        if (AddDisabledUrl(Project, LowerAscii(TrimBlanks(T)), false)) ++Added;
    return Added;
}

}  // namespace tw
