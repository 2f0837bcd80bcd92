// The per-project table of pages saved through the built-in browser: "<data folder>\<IID>.sqlite"
// with one table "SavedPages" (save date, title, URL, file name relative to the project's
// download folder). The browser's saved-pages view lists it and the backup carries it.
#pragma once

#include <string>
#include <string_view>

namespace tw {

class TDClass;

// The saved-pages database of a project.
std::string SavedPagesFileName(const TDClass& Project);

// Records a page: a new row for a new file name (SavedPagesCnt grows by one), else the row of
// that file gets the new date and title. Title and URL are UTF-8 text (double quotes are
// removed); FileName is a local path. All values are bound, never spliced into the SQL, and
// stored as UTF-8. False on a database error, described in Error.
bool StoreSavedPage(TDClass& Project, std::string_view Title, std::string_view URL,
                    std::string_view FileName, std::string* Error = nullptr);

}  // namespace tw
