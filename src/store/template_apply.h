// Applying a project template to a project: chosen groups of settings (named by the properties
// page that edits them) are copied from the template, and keyword and extension lists are
// either replaced or merged.
//
// Merging a list: the template's entries that the project's list lacks (compared without regard
// to letter case; empty lines skipped) are added in the template's order at the end of the
// project's entries (in their sorted place for a list that keeps itself sorted). For the lists
// with a check mark per entry, the template's marks come along: the project's marks line gets
// the added entries' marks, or a new marks line is made with "x" for each entry the project
// had before.
#pragma once

#include <bitset>
#include <functional>
#include <vector>
#include <string>
#include <string_view>

namespace tw {

class TDClass;
class TQBClass;
class TStringList;

// The settings pages whose values a template can carry over.
enum class TTemplatePage : int {
    Address, Level, FileModification, Passwords, DownloadDirectory,
    Text, Images, Videos, Audios, Archives, UserDefined, Other,
    UrlExclusions, Protocols, Servers, Directories, Filenames, ContentFilters,
    Limits, Parsing, LinkConversion, Scheduling, FileCopies, DataMining, DataExtraction, Reports,
    Count
};
using TTemplatePages = std::bitset<std::size_t(TTemplatePage::Count)>;

// The list rule. Merge of a list with marks (the last line a blank followed by one mark per
// entry): see above. Answers the project's new list text (CR LF between lines, none after the
// last).
std::string MergeListText(std::string_view Project, std::string_view Template, bool WithMarks);
// The same for a string list; a sorted list takes each added entry in its sorted place.
void MergeList(TStringList& Project, const TStringList& Template, bool WithMarks);

// Copies the settings of every page in Pages from Template into Project (Merge: lists merged,
// else replaced), then frees the project's built filter lists so that the next run builds them
// from the new settings.
void ApplyTemplate(TDClass& Project, const TDClass& Template, const TTemplatePages& Pages, bool Merge);

// Applies Template to each selected node in order: a project directly, a folder to every
// project below it, depth first in child order. Changed is told after each project. Answers the
// number of projects changed (a project reached twice counts twice).
int ApplyTemplateToNodes(const std::vector<TQBClass*>& Nodes, const TDClass& Template, const TTemplatePages& Pages,
                         bool Merge, const std::function<void(TDClass&)>& Changed);

}  // namespace tw
