/*
 * Makes projects out of entered URLs, hand-offs from other programs and caught clipboard text, and
 * holds the rules that go with them. Links from each source end in CreateProjectsFromUrl, which
 * picks a folder, cleans the text, fills a new project and adds it to the tree; a hand-off that
 * carries a whole project goes through PasteProjects instead. TDisabledUrlMemo buffers edits of a
 * project's SkipURLs: Show loads them, SetLines and AddDropped change only the buffer, and
 * WriteBack stores it under ProjectSettingsLock. The remaining functions are small mappings for
 * captions, file names, dialog pages, tool command lines and the selection after a deletion.
 */
#include "ui/shell/project_commands.h"
#include "ui/shell/tree_menus.h"

#include <algorithm>
#include <memory>

#include "foundation/strsearch.h"
#include "engine/run_prepare.h"
#include "parse/start_url_lines.h"
#include "store/engine_globals.h"
#include "platform/thread.h"
#include "store/folder.h"
#include "store/local_to_url.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "store/url_clean.h"
#include "ui/shell/handoff_request.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

namespace {

// Tags have gaps, so rows are found by value and not by index. The plain start must stay the first
// row, because StartModeForTag falls back on it.
struct TagMode {
    std::int32_t Tag;
    TStartMode Mode;
};
// The Start family: the clicked item's tag and the run it means.
constexpr TagMode kStartModes[] = {
    {0, {TRunMode::ProjectOwn, false, false, false}},      // Start
    {1, {TRunMode::ChangedAndNew, false, false, false}},   // Download updated and new files, Update Pages
    {2, {TRunMode::All, false, false, false}},             // Restart Download
    {3, {TRunMode::Missing, false, false, false}},         // Download missing files
    {8, {TRunMode::RestoreMap, false, true, false}},       // Restore Project Map
    {10, {TRunMode::ChangedAndNew, true, false, false}},   // Site Map (the preview is an update run)
    {11, {TRunMode::ProjectOwn, false, false, true}},      // Check site links
    {12, {TRunMode::ProjectOwn, false, false, false}},     // Locked Download
};

// Cuts at whichever break comes first: for "a\nb\rc" the first step leaves "a\nb" and the second
// leaves "a".
std::string CutAtLineBreak(std::string_view S) {
    std::size_t End = S.find('\r');
    std::string_view T = S.substr(0, End);
    return std::string(T.substr(0, T.find('\n')));
}

std::vector<std::string> NonEmptyTrimmedLines(std::string_view Text) {
    std::vector<std::string> Out;
    std::size_t From = 0;
    // When the last piece ends at Text.size(), From becomes one more than that and the loop stops.
    // A "\r\n" pair yields an empty piece between its two characters, which is dropped like a
    // blank line.
    while (From <= Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", From);
        if (End == std::string_view::npos) End = Text.size();
        const std::string_view L = TrimBlanks(Text.substr(From, End - From));
        if (!L.empty()) Out.emplace_back(L);
        From = End + 1;
    }
    return Out;
}

TDContainer* FirstFolder(TProjectTreeModel& Model) {
    if (Model.rowCount() == 0) return nullptr;
    // The cast is unchecked and relies on the tree's top level holding folders only.
    return static_cast<TDContainer*>(TProjectTreeModel::ObjectAt(Model.index(0, 0)));
}

// Tries the given folder, then the selection's folder, then the first folder of the tree. Only an
// empty tree gets a new folder, captioned DefaultCaption and owned by the model from then on.
TDContainer* FolderOrDefault(TProjectTreeModel& Model, TDContainer* Folder, TQBClass* Selected,
                             std::string_view DefaultCaption) {
    if (Folder == nullptr) Folder = FolderOfNode(Model, Selected);
    if (Folder == nullptr) Folder = FirstFolder(Model);
    if (Folder == nullptr) {
        auto F = std::make_unique<TDContainer>();
        F->Caption = std::string(DefaultCaption);
        Folder = static_cast<TDContainer*>(Model.Add(nullptr, std::move(F)));
    }
    return Folder;
}

}  // namespace

// A tag without a row, such as 4, gives the same mode as tag 0 and is not reported as an error.
TStartMode StartModeForTag(std::int32_t Tag) {
    for (const auto& M : kStartModes)
        if (M.Tag == Tag) return M.Mode;
    return kStartModes[0].Mode;
}

TDContainer* FolderOfNode(TProjectTreeModel& Model, TQBClass* Node) {
    if (Node == nullptr) return nullptr;
    if (Node->Kind == nkFolder) return static_cast<TDContainer*>(Node);
    return Model.ParentOf(Node);
}

// The caption must match exactly, including case, and the first match in the model's node order
// wins. Null, also for an empty caption, lets the callers here fall back on the selection's
// folder.
TDContainer* FindIncomingFolder(TProjectTreeModel& Model, std::string_view Caption) {
    if (Caption.empty()) return nullptr;
    for (std::size_t I = 0; I < Model.NodeCount(); ++I) {
        TQBClass* O = Model.NodeAt(std::int64_t(I));
        if (O->Kind == nkFolder && O->Caption == Caption) return static_cast<TDContainer*>(O);
    }
    return nullptr;
}

// The id is replaced first, so DeleteUrlMap runs on the project under its new id; in the other
// order it would run under the old one.
void GiveNewProjectId(TDClass& Project) {
    Project.IID = TakeNextIID();
    Project.DeleteUrlMap();
}

// Answers the projects in the order they were made. The tree owns them and the pointers are only
// borrowed.
std::vector<TDClass*> CreateProjectsFromUrl(TProjectTreeModel& Model, TQBClass* Selected,
                                            const TProjectFromUrl& Request,
                                            std::string_view DefaultCaption) {
    std::vector<TDClass*> Made;
    if (Request.EachLine) {
        const std::vector<std::string> Lines = NonEmptyTrimmedLines(Request.Text);
        // One usable line is no list, so it falls through and is handled as an ordinary request
        // with its text as entered. "a\n\nb" counts as two lines and makes two projects.
        if (Lines.size() >= 2) {
            for (const auto& L : Lines) {
                // Each line gets a copy of the whole request, so a given caption, folder or
                // template applies to every project made. Without a caption, each project is named
                // after its own line.
                TProjectFromUrl One = Request;
                One.Text = L;
                // Ends the recursion after one level.
                One.EachLine = false;
                for (TDClass* P : CreateProjectsFromUrl(Model, Selected, One, DefaultCaption))
                    Made.push_back(P);
            }
            return Made;
        }
    }
    std::string Text = Request.Text;
    // A link that points at this machine's own add-link page is unwrapped first, so that the
    // cleaning, the caption and the project all work on the decoded text and not on the wrapper.
    if (StartsWithLower(Text, "http://127.0.0.1") && Text.find("/addlink?") != std::string::npos)
        Text = DecodeAddLinkUrl(Text);
    TDContainer* Folder = FolderOrDefault(Model, Request.Folder, Selected, DefaultCaption);
    if (Request.CleanUp && CleanEnteredUrls(Text, true)) UnescapeLocalName(Text, false, true);
    NormalizeStartUrlLine(Text);
    auto P = std::make_unique<TDClass>();
    P->SetDefaults();
    // Laid over the defaults; calling SetDefaults afterwards would wipe the template's settings.
    if (Request.Template) P->AssignSettings(Request.Template, true);
    // Taken after the cleaning but before the Referer line is appended, and cut to a single line
    // for the tree.
    P->Caption = CutAtLineBreak(Request.Caption.empty() ? std::string_view(Text) : Request.Caption);
    // The project's URL text is read line by line, so the value is cut at its first break to keep
    // it from adding lines of its own.
    if (!Request.Referer.empty()) Text += "\r\nReferer=" + CutAtLineBreak(Request.Referer);
    P->SetUrl(Text);
    // Given before Model.Add, so the project enters the tree already carrying its own id.
    GiveNewProjectId(*P);
    if (TQBClass* Added = Model.Add(Folder, std::move(P))) Made.push_back(static_cast<TDClass*>(Added));
    return Made;
}

// Out.Project stays null when nothing was made. A project text is pasted relative to the
// selection, whereas a link prefers the incoming folder.
THandoffOutcome TakeHandoff(TProjectTreeModel& Model, TQBClass* Selected,
                            const THandoffRequest& Request, std::string_view IncomingFolder,
                            std::string_view DefaultCaption) {
    THandoffOutcome Out;
    if (Request.kind == THandoffRequest::Kind::Project) {
        TProjectObjects Read = ReadProjectObjects(Request.ProjectText);
        // The hand-off holds one project: the first one read.
        auto It = std::find_if(Read.Objects.begin(), Read.Objects.end(),
                               [](const auto& O) { return O && O->Kind == nkProject; });
        // Leaves before the paste, so a text without a project does not change the tree.
        if (It == Read.Objects.end()) return Out;
        TProjectObjects One;
        One.Objects.push_back(std::move(*It));
        // Counts the lines turned off in the whole text, not only those of the project that is
        // kept.
        Out.DisabledLines = Read.DisabledLines;  // turned off while reading
        Out.Project = PasteProjects(Model, Selected, false, One, DefaultCaption).FirstProject;
        return Out;
    }
    TProjectFromUrl R;
    R.Text = HandoffProjectUrlText(Request.Link);
    R.Caption = Request.Link.Caption;
    R.Folder = FindIncomingFolder(Model, IncomingFolder);
    R.CleanUp = true;
    const std::vector<TDClass*> Made = CreateProjectsFromUrl(Model, Selected, R, DefaultCaption);
    if (!Made.empty()) Out.Project = Made.front();
    return Out;
}

// Tells whether Text is a new catch. LastText changes only for catchable URLs, so copying a URL,
// then some plain text, then the same URL again catches it once.
bool TakeClipboardUrl(TClipboardCatch& Catch, std::string_view Text) {
    if (!IsCatchableClipboardUrl(Text) || Text == Catch.LastText) return false;
    // Remembered before the size test, so an oversized URL is refused here once and afterwards
    // stops at the comparison above.
    Catch.LastText = std::string(Text);
    return Text.size() <= kMaxHandoffBytes;
}

// The text is marked as seen before the filter is applied, so a URL the filter refuses is not
// tried again while it remains the last one caught.
TDClass* CatchClipboardUrl(TProjectTreeModel& Model, TQBClass* Selected, TClipboardCatch& Catch,
                           std::string_view Text, std::string_view DefaultCaption) {
    if (!TakeClipboardUrl(Catch, Text)) return nullptr;
    return MakeClipboardProject(Model, Selected, Catch, Text, DefaultCaption);
}

// Leaves Catch unchanged, so the repeat check is up to the caller. Null means the filter refused
// the text or no project was made.
TDClass* MakeClipboardProject(TProjectTreeModel& Model, TQBClass* Selected, const TClipboardCatch& Catch,
                              std::string_view Text, std::string_view DefaultCaption) {
    if (!ClipboardUrlCounts(Text, Catch.FilterListed, Catch.FilterText)) return nullptr;
    TProjectFromUrl R;
    R.Text = std::string(Text);
    R.Caption = R.Text;
    R.Folder = FindIncomingFolder(Model, Catch.IncomingFolder);
    const std::vector<TDClass*> Made = CreateProjectsFromUrl(Model, Selected, R, DefaultCaption);
    return Made.empty() ? nullptr : Made.front();
}

void TDisabledUrlMemo::Show(TDClass* Project) {
    // Pending edits belong to the project shown so far and must be stored before project_ changes.
    // That project therefore has to be alive still: show another one, or null, before destroying
    // it.
    WriteBack();
    project_ = Project;
    lines_.clear();
    modified_ = false;
    if (!Project) return;
    // Held only while the list is copied; later edits work on lines_ and need no lock.
    CriticalSectionGuard Guard(EngineLocks().ProjectSettingsLock);
    for (int I = 0; I < Project->SkipURLs.Count(); ++I) lines_.push_back(Project->SkipURLs[I]);
}

// Counts as an edit even if the lines are the same as before. With no project shown, WriteBack
// ignores them and the next Show discards them.
void TDisabledUrlMemo::SetLines(std::vector<std::string> Lines) {
    lines_ = std::move(Lines);
    modified_ = true;
}

// Uses only the first line of the dropped text. The URL reaches the project with the next
// WriteBack, which also removes it if it is a duplicate.
bool TDisabledUrlMemo::AddDropped(std::string_view Text) {
    if (!project_) return false;
    std::string Url(TrimBlanks(Text.substr(0, Text.find_first_of("\r\n"))));
    if (CleanEnteredUrls(Url, false)) UnescapeLocalName(Url, false, true);
    // Trimmed and tested again because only what the cleaning leaves behind counts.
    Url = std::string(TrimBlanks(Url));
    if (Url.empty()) return false;
    lines_.push_back(Url);
    modified_ = true;
    return true;
}

// The lines "b", " a", "" and "b " are stored as "a" and "b". The buffer keeps them as typed until
// the next Show.
void TDisabledUrlMemo::WriteBack() {
    if (!project_ || !modified_) return;
    std::vector<std::string> Lines;
    for (const auto& L : lines_)
        if (std::string T(TrimBlanks(L)); !T.empty()) Lines.push_back(std::move(T));
    // std::unique removes only neighbouring equals, so the sort has to come first. The comparison
    // is exact, which keeps lines differing in case apart.
    std::sort(Lines.begin(), Lines.end());
    Lines.erase(std::unique(Lines.begin(), Lines.end()), Lines.end());
    {
        // Clearing and refilling happen under one hold of the lock, so a thread that takes the
        // same lock cannot meet a half-filled list.
        CriticalSectionGuard Guard(EngineLocks().ProjectSettingsLock);
        project_->SkipURLs.Clear();
        for (auto& L : Lines) project_->SkipURLs.Add(L);
    }
    // The running filters take the new list at their next decision.
    FreeFilterLists(*project_);
    modified_ = false;
}

// When Project is the one shown, its edits are stored first and the list is reloaded afterwards.
// Without the reload, the memo's older lines would overwrite the added URLs at its next WriteBack.
int DisableThroughMemo(TDClass& Project, const std::vector<std::string>& Texts, TDisabledUrlMemo& Memo) {
    const bool Shown = Memo.Project() == &Project;
    if (Shown) Memo.WriteBack();
    const int Added = AddDisabledUrls(Project, Texts);
    if (Shown) Memo.Show(&Project);
    return Added;
}

// Turns a stray "?" before a later parameter into "&": an address ending in "id=X?pg=PA5?w=100"
// then ends in "id=X&pg=PA5&w=100". Only the first place of each parameter is mended.
bool MendBookPreviewLink(std::string& Url) {
    static constexpr std::string_view kPrefix = "http://books.google.com/books?id=";
    if (!StartsWithLower(Url, kPrefix)) return false;
    bool Changed = false;
    for (std::string_view Param : {"?pg=", "?w="}) {
        // The position found in the lowered copy is used on Url itself, which works as long as
        // LowerAscii keeps the length.
        const std::size_t At = LowerAscii(Url).find(Param);
        if (At == std::string::npos) continue;
        Url[At] = '&';
        Changed = true;
    }
    return Changed;
}

// Replaces one character by one, so the length stays: "a/b: c?" becomes "a_b_ c_".
std::string CleanFolderCaption(std::string_view Caption) {
    std::string S(Caption);
    for (char& C : S)
        if (C == '"' || C == '*' || C == '/' || C == ':' || C == '?' || C == '\\') C = '_';
    return S;
}

std::string SafeFileNameFromCaption(std::string_view Caption) {
    if (StartsWithLower(Caption, "http://")) Caption.remove_prefix(7);
    else if (StartsWithLower(Caption, "https://")) Caption.remove_prefix(8);
    std::string S(Caption);
    constexpr std::string_view kKept = " !#$'()-._`{}~";
    for (char& C : S) {
        const bool Alnum = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
        if (!Alnum && kKept.find(C) == std::string_view::npos) C = '_';
    }
    return S;
}

// "list.txt.txt" with ".txt" becomes "list.txt", and "list.txt" stays as it is. Case is ignored in
// the comparison, and one extension at most is removed.
std::string WithSingleExtension(std::string_view Name, std::string_view Extension) {
    const std::string Twice = LowerAscii(std::string(Extension) + std::string(Extension));
    if (Name.size() >= Twice.size() && LowerAscii(Name.substr(Name.size() - Twice.size())) == Twice)
        Name.remove_suffix(Extension.size());
    return std::string(Name);
}

// The page numbers are those of the Project Properties dialog's page tree: 8 Text, 9 Images,
// 10 Videos, 11 Audios, 12 Archives, 13 User Defined, 16 URL Exclusions, 17 Protocols,
// 18 Servers, 19 Directories, 20 Filenames, 25 Link Conversion; 100 the first page.
int PropertiesPageForKeyword(std::string_view Keyword) {
    struct Entry {
        std::string_view Word;
        int Page;
    };
    // Words are matched as beginnings of the keyword, and the first hit wins: "director" serves
    // both "directory" and "directories". Keep new words in lower case, and put a longer word
    // before a shorter one it begins with.
    static constexpr Entry kPages[] = {
        {"url", 100},      {"level", 100},   {"text", 8},       {"file types", 8}, {"images", 9},
        {"audio", 11},     {"video", 10},    {"archive", 12},   {"scripts", 13},   {"protocol", 17},
        {"server", 18},    {"domain", 18},   {"director", 19},  {"paths", 19},     {"filename", 20},
        {"links", 25},
    };
    for (const auto& E : kPages)
        if (StartsWithLower(Keyword, E.Word)) return E.Page;
    return 0;
}

int PropertiesPageForReason(int Reason) {
    // The number is checked before it is used as a reason. An unknown number and a reason without
    // a case below both give 0, for no page.
    const std::optional<TRejectReason> Why = RejectReasonFromNumber(Reason);
    if (!Why) return 0;
    switch (*Why) {
        case TRejectReason::FileFilters:
        case TRejectReason::Location:
            return 7;  // the File Filters, which show their first group
        case TRejectReason::LogoutLink:
            return 8;
        case TRejectReason::Servers:
        case TRejectReason::ServersIncluded:
        case TRejectReason::ServersExcluded:
            return 18;
        case TRejectReason::Directories:
        case TRejectReason::DirectoriesIncluded:
        case TRejectReason::DirectoriesExcluded:
            return 19;
        case TRejectReason::Filenames:
        case TRejectReason::FilenamesIncluded:
        case TRejectReason::FilenamesExcluded:
            return 20;
        case TRejectReason::DisabledUrl:
            return 16;
        case TRejectReason::Protocol:
            return 17;
        default:
            return 0;
    }
}

TBrowseTool ParseBrowseTool(std::string_view CommandLine) {
    TBrowseTool T;
    std::string Line(CommandLine);
    constexpr std::string_view kIds = "{:IID}";
    // Each pass shortens the line, so the loop ends, and searching from the start again finds
    // every occurrence.
    for (std::size_t At; (At = Line.find(kIds)) != std::string::npos;) {
        Line.erase(At, kIds.size());
        T.WantsProjectIds = true;
    }
    // Split only after the placeholder is gone, so "app {:IID} -x" gives the arguments "app" and
    // "-x".
    T.Argv = SplitProgramArguments(Line);
    return T;
}

// Target is added after the splitting, as one argument, so blanks or quotes in it cannot break it
// apart. An empty answer means there is no program to start.
std::vector<std::string> BrowseToolArguments(const TBrowseTool& Tool, std::string_view Target) {
    if (Tool.Argv.empty() || Tool.Argv.front().empty()) return {};
    std::vector<std::string> Argv = Tool.Argv;
    Argv.emplace_back(Target);
    return Argv;
}

// Must run while Node is still in the tree, since it works from Node's row. With siblings A, B, C,
// D and B and C selected, B leads to D; if D is selected too, the search turns back and finds A.
TQBClass* NextNodeAfterDeletion(TProjectTreeModel& Model, TQBClass* Node,
                                const std::vector<TQBClass*>& Selected) {
    if (Node == nullptr) return nullptr;
    const QModelIndex I = Model.IndexOf(Node);
    if (!I.isValid()) return nullptr;
    const QModelIndex Parent = I.parent();
    const auto IsSelected = [&Selected](TQBClass* O) {
        return std::find(Selected.begin(), Selected.end(), O) != Selected.end();
    };
    const int Rows = Model.rowCount(Parent);
    for (int R = I.row() + 1; R < Rows; ++R)
        if (TQBClass* O = TProjectTreeModel::ObjectAt(Model.index(R, 0, Parent)); !IsSelected(O)) return O;
    for (int R = I.row() - 1; R >= 0; --R)
        if (TQBClass* O = TProjectTreeModel::ObjectAt(Model.index(R, 0, Parent)); !IsSelected(O)) return O;
    // No sibling is left, so the selection moves up to the parent; at the top level there is none
    // and the answer is null.
    return Parent.isValid() ? TProjectTreeModel::ObjectAt(Parent) : nullptr;
}

}  // namespace tw
