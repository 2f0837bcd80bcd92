/*
 * Works out the page order of the new-project notebook and turns its finished answers into a
 * project. WizardNextPage and WizardBackPage share the same two helpers and the same search test,
 * so both directions pass over the same pages. CreateWizardProject lays settings in layers, later
 * ones winning: the defaults, a template's copy, the address and caption, then, without a
 * template, the general answers followed by what the task forces. Nothing is kept between calls;
 * all input comes in the arguments.
 */
#include "ui/shell/wizard_project.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "parse/start_url_lines.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "ui/shell/wizard_url.h"

namespace tw {
namespace {

// E-mail collection (53) lies outside the export range 100..199, so it is named beside it: it
// needs a file path too.
bool ShowsExportPage(TWizardTask Task) {
    return Task == TWizardTask::CollectEMails || IsExportTask(Task);
}

// Next and Back both ask this, so a task added here skips the middle pages in both directions.
bool JumpsToFinish(TWizardTask Task, bool FromTemplate) {
    return FromTemplate || Task == TWizardTask::PhotoAlbum || Task == TWizardTask::AccountPhotos;
}

// Takes off blanks and tabs but no line breaks. The result is a view into S and lives no longer
// than its text.
std::string_view Trim(std::string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
    return S;
}

// Joins the pieces around a break: "a\r\nb" becomes "ab".
std::string WithoutLineBreaks(std::string_view S) {
    std::string R;
    for (char C : S)
        if (C != '\r' && C != '\n') R.push_back(C);
    return R;
}

std::string FirstLine(std::string_view S) { return std::string(S.substr(0, S.find_first_of("\r\n"))); }

// The comma-separated extensions as lines, trimmed, empty ones dropped.
std::vector<std::string> ExtensionLines(std::string_view Text) {
    std::vector<std::string> Lines;
    while (true) {
        const std::size_t Comma = Text.find(',');
        std::string_view One = Trim(Text.substr(0, Comma));
        // The stored list has one entry per line, so a break inside an item would make an extra
        // entry; the item ends there instead.
        One = One.substr(0, One.find_first_of("\r\n"));
        if (!One.empty()) Lines.emplace_back(One);
        if (Comma == std::string_view::npos) break;
        Text.remove_prefix(Comma + 1);
    }
    return Lines;
}

// Puts the extensions in front of a group's list. A list may end in a marks line (a blank,
// then one letter per extension above it): the new extensions get an "x" (on) each there.
std::string PrependExtensions(const std::vector<std::string>& Added, const std::string& List) {
    std::string Head;
    for (const std::string& E : Added) {
        if (!Head.empty()) Head += "\r\n";
        Head += E;
    }
    // Returned without a trailing break, so no empty entry follows the added ones.
    if (List.empty()) return Head;
    std::string Rest = List;
    const std::size_t LastBreak = Rest.rfind('\n');
    const std::size_t LastStart = LastBreak == std::string::npos ? 0 : LastBreak + 1;
    // With pdf and zip put before "exe\r\n x", the last line starts at 5 with a blank and "xx"
    // goes in at 6, giving " xxx". The new marks come first because their extensions do. A list of
    // one line is not taken for marks, and the size test covers a list that ends in a break.
    if (LastStart > 0 && LastStart < Rest.size() && Rest[LastStart] == ' ')
        Rest.insert(LastStart + 1, std::string(Added.size(), 'x'));
    return Head + "\r\n" + Rest;
}

// Used to compare folders: "/a" and "/a/" come out equal.
std::string WithSeparator(std::string S) {
    if (S.empty() || (S.back() != '/' && S.back() != '\\')) S.push_back('/');
    return S;
}

}  // namespace

bool IsExportTask(TWizardTask Task) {
    const auto K = static_cast<std::int32_t>(Task);
    return K >= 100 && K <= 199;
}

std::string ProposedExportName(TWizardTask Task) {
    switch (Task) {
        case TWizardTask::ExportCHM: return "Exported.chm";
        case TWizardTask::ExportEXE: return "Exported.exe";
        case TWizardTask::ExportMHT: return "Exported.mht";
        case TWizardTask::ExportMAFF: return "Exported.maff";
        case TWizardTask::CollectEMails: return "EMails.txt";
        default: return {};
    }
}

// From Location (3) a regular task steps to 4, passes over Export to 5 and over Search to 6,
// Finish. Export must be tested before Search, since the first skip may land on the second page.
// Finish is answered at once, as a further step would leave the enum.
TWizardPage WizardNextPage(TWizardPage Page, TWizardTask Task, bool FromTemplate) {
    if (Page == TWizardPage::Finish) return Page;
    auto P = static_cast<std::int32_t>(Page);
    if (Page == TWizardPage::Start && JumpsToFinish(Task, FromTemplate))
        return TWizardPage::Finish;
    ++P;
    if (P == static_cast<std::int32_t>(TWizardPage::Export) && !ShowsExportPage(Task)) ++P;
    if (P == static_cast<std::int32_t>(TWizardPage::Search) && Task != TWizardTask::SearchWords)
        ++P;
    return static_cast<TWizardPage>(P);
}

// The skips of Next in reverse: from Finish (6) a regular task goes to 5, 4, then 3, so here
// Search must be tested before Export.
TWizardPage WizardBackPage(TWizardPage Page, TWizardTask Task, bool FromTemplate) {
    if (Page == TWizardPage::Start || JumpsToFinish(Task, FromTemplate)) return TWizardPage::Start;
    auto P = static_cast<std::int32_t>(Page) - 1;
    if (P == static_cast<std::int32_t>(TWizardPage::Search) && Task != TWizardTask::SearchWords)
        --P;
    if (P == static_cast<std::int32_t>(TWizardPage::Export) && !ShowsExportPage(Task)) --P;
    return static_cast<TWizardPage>(P);
}

bool WizardUrlComplete(const std::string& Url) {
    return !Url.empty() && !std::string_view(Url).ends_with("://");
}

std::string WizardDefaultName(const std::string& Url) {
    const std::size_t Sep = Url.find("://");
    if (Sep == std::string::npos || Sep + 3 >= Url.size()) return Url;
    return Url.substr(Sep + 3);
}

std::int32_t WizardLevel(const std::string& Text, bool LevelLimit) {
    std::string_view T = Trim(Text);
    long long Value = 0;
    const auto [End, Error] = std::from_chars(T.data(), T.data() + T.size(), Value);
    // Anything left after the digits counts as no number: "12a" gives 1, and so does a number too
    // long for the type. "-5" is a number and is clamped to 0. With the limit off, "3" is stored
    // as 1000003.
    if (T.empty() || Error != std::errc() || End != T.data() + T.size()) Value = 1;
    Value = std::clamp(Value, 0LL, 999999LL);
    return static_cast<std::int32_t>(Value) + (LevelLimit ? 0 : 1000000);
}

std::unique_ptr<TDClass> CreateWizardProject(const TWizardAnswers& A, const TDClass* Template) {
    auto P = std::make_unique<TDClass>();
    P->SetDefaults();
    if (Template) P->AssignSettings(Template, true);

    // The task's option lines are appended behind this single line, so the address stays first in
    // the URL text.
    std::string UrlText = NormalizeWizardURL(FirstLine(A.Url));
    const std::string ExportPath = WithoutLineBreaks(A.ExportPath);
    switch (A.Task) {
        case TWizardTask::CollectEMails:
            UrlText += "\r\nAdditional=CollectEMails=" + ExportPath;
            break;
        case TWizardTask::ExportCHM: UrlText += "\r\nAdditional=AutoExport=" + ExportPath + ";121410100"; break;
        case TWizardTask::ExportEXE: UrlText += "\r\nAdditional=AutoExport=" + ExportPath + ";121510100"; break;
        case TWizardTask::ExportMHT: UrlText += "\r\nAdditional=AutoExport=" + ExportPath + ";121210100"; break;
        case TWizardTask::ExportMAFF: UrlText += "\r\nAdditional=AutoExport=" + ExportPath + ";121810100"; break;
        default: break;
    }
    // Set after the template was copied, so address and caption come from the answers in either
    // case.
    P->SetUrl(UrlText);
    P->Caption = A.Name;

    if (!Template) {
        P->Lev = WizardLevel(A.Level, A.LevelLimit);
        // Skip sets four groups and leaves the others at their defaults; Only also decides ftText,
        // ftUDef and ftOther.
        if (A.Files == TWizardFiles::Skip) {
            P->FT[ftImages].Skip = A.SkipImages;
            P->FT[ftAudio].Skip = A.SkipAudio;
            P->FT[ftVideo].Skip = A.SkipVideo;
            P->FT[ftArchive].Skip = A.SkipArchive;
        } else if (A.Files == TWizardFiles::Only) {
            P->FT[ftImages].Skip = !A.OnlyImages;
            P->FT[ftAudio].Skip = !A.OnlyAudio;
            P->FT[ftVideo].Skip = !A.OnlyVideo;
            P->FT[ftArchive].Skip = !A.OnlyArchive;
            P->FT[ftText].Skip = !A.OnlyText;
            P->FT[ftUDef].Skip = !A.OnlyElements;
            P->FT[ftOther].Skip = true;
            const std::vector<std::string> Added =
                A.OnlyExtensions ? ExtensionLines(A.Extensions) : std::vector<std::string>{};
            if (!Added.empty()) {
                TFTRec& Elements = P->FT[ftUDef];
                // With OnlyElements off the group's own list is replaced, so "pdf, zip" leaves
                // just those two; with it on they are put before that list.
                Elements.Exts = A.OnlyElements ? PrependExtensions(Added, Elements.Exts)
                                               : PrependExtensions(Added, {});
                // The extensions were asked for by name: their group is downloaded.
                Elements.Skip = false;
            }
        }
        // When images may come from anywhere, video and audio keep their default Location.
        if (A.ImagesAnywhere) {
            P->FT[ftImages].Location = 3;
        } else {
            P->FT[ftImages].Location = 0;
            P->FT[ftVideo].Location = 0;
            P->FT[ftAudio].Location = 0;
        }
        switch (A.Location) {
            case TWizardLocation::Directory: P->RSrvsBx = 1; P->RPathBx = 1; break;
            case TWizardLocation::Server: P->RSrvsBx = 1; P->RPathBx = 0; break;
            case TWizardLocation::Any: P->RSrvsBx = 0; P->RPathBx = 0; break;
        }
        // The task branches must follow the general level and location answers, because they
        // overwrite them. The photo tasks skip the pages that ask for these, so the values set
        // here decide.
        if (A.Task == TWizardTask::WebArchive) {
            P->ConvertWebArchive = true;
            P->RSrvsBx = 1;
            P->RPathBx = 0;
            const TArchivedSite Site = SplitArchiveURL(UrlText.substr(0, UrlText.find('\r')));
            if (!Site.Host.empty()) {
                if (A.Location == TWizardLocation::Server) P->RPathIn.Add(Site.Host);
                if (A.Location == TWizardLocation::Directory) P->RPathIn.Add(Site.Host + Site.Dir);
            }
        } else if (A.Task == TWizardTask::PhotoAlbum) {
            std::string Host, Dir, FileName;
            SplitUrl(UrlText, Host, Dir, FileName);
            const std::string Album = Dir.size() >= 2 ? Dir.substr(1, Dir.size() - 2) : std::string();
            P->Lev = 20;
            P->RSrvsBx = 1;
            P->RPathBx = 0;
            P->RFileIn.Add(Album);
            P->RFileIn.Add("/*" + Album + "*/*");
            P->RFileEx.Add("?hl=");
            P->RFileEx.Add("&hl=");
            P->FT[ftImages].Location = 3;
            P->DownloadWithBrowser = true;
        } else if (A.Task == TWizardTask::AccountPhotos) {
            P->Lev = 2;
            P->RSrvsBx = 1;
            P->RPathBx = 0;
            for (const char* Line : {"photos", "/*/photos/*/*", "photo.php", "/media/set/*", "{:dir}media_set"})
                P->RFileIn.Add(Line);
            for (const char* Line : {"tags_fetch", "uri=", "next=", "feedback_referrer=", "collection_token=",
                                     "&theater", "comment_id=", "permpage", "a.php", "newsfeedheading"})
                P->RFileEx.Add(Line);
            P->FT[ftImages].Location = 3;
            P->DownloadWithBrowser = true;
            P->SavePageScroll = 3;
        }
        P->ExploreDirs = A.ExploreDirs;
        if (A.Task == TWizardTask::SearchWords) {
            // Both switches on give 0x24.
            P->CFFlags = (A.SearchForAll ? 4 : 0) | (A.SearchInTags ? 0x20 : 0);
            P->CFKeywords = A.Keywords;
        }
    }
    // Folder names differ by letter case here: the folders are compared as they are.
    if (WithSeparator(A.Folder) != WithSeparator(A.InitialDir)) P->Dir = SanitizeFolderPath(A.Folder);
    // Stands outside the template test, so a social project gets this even when a template
    // supplied its settings.
    if (A.Task == TWizardTask::Social) P->DownloadWithBrowser = true;
    return P;
}

}  // namespace tw
