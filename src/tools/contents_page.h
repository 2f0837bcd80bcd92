// The contents page "contents.htm" of an export: one entry per exported start page and a
// heading per exported folder, built from three templates (header, entry, footer). The page
// grows entry by entry while an export walks its projects; markers around every entry let a
// later export into the same folder add its entries to the page an earlier one wrote, and an
// entry already present (same link and caption) is not added twice.
//
// Layout as written: "<html>", the saved-from comment (only when the first entry asks for the
// original URL), the header template, "<ContentsBody>" + entry + "</ContentsBody>" per entry,
// the footer template, "<ContentsFile />" as the last line (the mark of a page this writer made).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"

namespace tw {

inline constexpr const char* kContentsFileName = "contents.htm";

struct TContentsTemplates {
    std::string Header, Body, Ending;
    bool operator==(const TContentsTemplates&) const = default;
};

// The fixed defaults.
TContentsTemplates DefaultContentsTemplates();
// The user's templates (process-wide; the defaults until set). The main window loads and saves
// them; the export dialog copies them into the working templates of one export.
TContentsTemplates UserContentsTemplates();
void SetUserContentsTemplates(const TContentsTemplates& Templates);

// The working templates of one export of a project: the user's, each replaced by the value of
// the project's "contentsheader=", "contentsbody=" or "contentsending=" line (matched at the
// start of a line after the first, any case; the value runs to the end of its line).
TContentsTemplates ProjectContentsTemplates(const TContentsTemplates& User,
                                            std::string_view ProjectUrlText);

// One entry. An empty Link makes a folder heading (its anchor shows without a link).
struct TContentsEntry {
    std::string Link;            // the exported name, relative to the export folder
    std::string Caption;
    std::string FolderCaption;
    bool AddOriginalUrl = false;  // the page gets the saved-from comment when it is made
    bool NotFirst = false;        // not the project's first start page: "URL: " before the caption
    TDateTime End = 0, Start = 0;
    std::string OriginalUrl;      // the project's URL text
    std::string Description;
};

// The entry text: the entry template with its placeholders replaced (any case, every
// occurrence, in the order %URL%, %Caption%, %Folder%, %Description%, %OriginalURL%,
// %DownloadStart%, %DownloadEnd%); for a heading every "<a " becomes "<fa ".
std::string ContentsEntryText(const TContentsEntry& Entry, const TContentsTemplates& Templates);

// The page's lines after adding Entry to the lines of an existing page (empty: none). Never
// fails, whatever the existing lines hold.
std::vector<std::string> AddContentsEntryToLines(std::vector<std::string> Lines,
                                                 const TContentsEntry& Entry,
                                                 const TContentsTemplates& Templates);

// Adds Entry to ExportFolder + "contents.htm" (read when present; replaced atomically beneath
// the export folder). False when the page could not be written.
bool AddContentsEntry(std::string_view ExportFolder, const TContentsEntry& Entry,
                      const TContentsTemplates& Templates);

// The time form of the %DownloadStart% and %DownloadEnd% placeholders (long date and time in
// English, the same whatever the user's locale); empty for 0.
std::string ContentsTimeText(TDateTime Time);

}  // namespace tw
