// What the new-project notebook decides without a window: its answers, the order of its pages
// for each task, and the project those answers make. The window (main/new_project_notebook)
// only shows the pages, fills TWizardAnswers and hands the project to the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tw {

class TDClass;

// The task the start page's tile asked for.
enum class TWizardTask : std::int32_t {
    Regular = 0,
    Social = 1,
    WebArchive = 2,
    PhotoAlbum = 3,
    AccountPhotos = 4,
    SearchWords = 52,
    CollectEMails = 53,
    ChangedFiles = 70,
    ExportCHM = 101,
    ExportEXE = 102,
    ExportMHT = 103,
    ExportMAFF = 104,
};

// The tasks that export the site when its download ends (and show the export page).
bool IsExportTask(TWizardTask Task);
// The file a task proposes to write beneath the export folder ("Exported.chm", "EMails.txt");
// empty for tasks that write none.
std::string ProposedExportName(TWizardTask Task);

enum class TWizardPage : std::int32_t {
    Start = 0,      // address, name, folder
    Levels = 1,
    FileTypes = 2,
    Location = 3,
    Export = 4,     // only for export tasks and e-mail collection
    Search = 5,     // only for the word search
    Finish = 6,
};
inline constexpr int kWizardPageCount = 7;

enum class TWizardFiles : std::int32_t { All, Skip, Only };
enum class TWizardLocation : std::int32_t { Directory, Server, Any };
enum class TWizardFinish : std::int32_t { DownloadNow, Properties, Later, SiteMap };

// Every answer of the notebook. A default-made value is the state a tile click starts from.
struct TWizardAnswers {
    TWizardTask Task = TWizardTask::Regular;
    bool FromTemplate = false;

    std::string Url = "http://";
    std::string Name;
    std::string Folder;      // the download folder typed or picked
    std::string InitialDir;  // the folder proposed when the notebook opened

    bool LevelLimit = true;
    std::string Level = "1";

    TWizardFiles Files = TWizardFiles::All;
    // "Skip" choice: the groups not downloaded.
    bool SkipImages = false, SkipAudio = false, SkipVideo = true, SkipArchive = true;
    // "Only" choice: the groups downloaded, and extra extensions ("pdf, zip").
    bool OnlyImages = true, OnlyAudio = true, OnlyVideo = true, OnlyArchive = true,
         OnlyText = true, OnlyElements = true, OnlyExtensions = false;
    std::string Extensions;

    TWizardLocation Location = TWizardLocation::Directory;
    bool ImagesAnywhere = true;
    bool ExploreDirs = false;

    std::string ExportPath;  // export task: the file written; e-mail task: the address list
    std::string Keywords;
    bool SearchForAll = false, SearchInTags = false;

    TWizardFinish Finish = TWizardFinish::DownloadNow;
};

// The page Next leads to from Page; Page itself stays Finish (where Next creates the project).
// A template or the photo tasks go from the first page straight to Finish; the export and
// search pages are passed over unless the task needs them.
TWizardPage WizardNextPage(TWizardPage Page, TWizardTask Task, bool FromTemplate);
// The page Back leads to: the first page for a template or the photo tasks, else the page
// before, passing over the pages the task does not show.
TWizardPage WizardBackPage(TWizardPage Page, TWizardTask Task, bool FromTemplate);

// Next may be pressed: the address is not empty and does not end with "://".
bool WizardUrlComplete(const std::string& Url);
// The name proposed when the name field is left empty: the address less everything up to
// and including its first "://" (the whole address when that leaves nothing).
std::string WizardDefaultName(const std::string& Url);

// The folder warning shows from this many characters of folder text on.
inline constexpr std::size_t kLongFolderWarning = 60;

// The level typed, as stored: a number (1 when the text is none) kept in 0..999999, plus
// 1000000 when the level limit is off.
std::int32_t WizardLevel(const std::string& Text, bool LevelLimit);

// The project the answers make: a new project's defaults (or, with Template, a full copy of
// its settings), the normalised address and the task's option lines, the caption, and, unless
// a template decides them, the levels, file types, location rules, exploration and search
// words of the answers; "Dir" only when the folder differs from the proposed one. Line breaks
// in the typed address and export path cannot add option lines to the URL text: the address
// keeps its first line and the path loses its breaks. The project has no id yet: it joins the tree
// through the program shell.
std::unique_ptr<TDClass> CreateWizardProject(const TWizardAnswers& Answers,
                                             const TDClass* Template);

}  // namespace tw
