// The contents page writer.
#include "tools/contents_page.h"

#include <mutex>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"

namespace tw {

namespace {

constexpr std::string_view kBodyOpen = "<ContentsBody>";
constexpr std::string_view kBodyClose = "</ContentsBody>";
constexpr std::string_view kFileMark = "<ContentsFile />";
constexpr std::string_view kSavedFrom = "<!-- saved from url=(0014)about:internet -->";

std::mutex& TemplatesMutex() {
    static std::mutex M;
    return M;
}

// Built from the defaults on first use. The reference is handed out without a lock, so a caller
// has to hold TemplatesMutex for as long as it uses it.
TContentsTemplates& UserTemplates() {
    static TContentsTemplates T = DefaultContentsTemplates();
    return T;
}

std::string ReplaceAllCI(std::string_view S, std::string_view Old, std::string_view New) {
    return FastStringReplace(S, Old, New, rfReplaceAll | rfIgnoreCase);
}

// Splits a page into lines at CR LF, LF or a lone CR (as a text list reads a file).
std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '\r' && Text[I] != '\n') continue;
        Lines.emplace_back(Text.substr(Start, I - Start));
        if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        Start = I + 1;
    }
    // Text that ends in a line break gives no empty last line. AddContentsEntryToLines depends on
    // that: it compares the last line with the file mark, and the page is written with CR LF after
    // the mark.
    if (Start < Text.size()) Lines.emplace_back(Text.substr(Start));
    return Lines;
}

// The value of a "\r\n<key>" line of the URL text, to the end of its line; false when absent.
bool LineValue(std::string_view Text, std::string_view LowerKey, std::string& Value) {
    // The key is sought together with the line break before it, so a key on the very first line is
    // not found. PosLower answers a position counted from 1, hence the At - 1 below. Value stays
    // untouched when the key is absent.
    const std::string Needle = "\r\n" + std::string(LowerKey);
    const std::ptrdiff_t At = PosLower(Needle, Text);
    if (At <= 0) return false;
    const std::size_t From = std::size_t(At - 1) + Needle.size();
    std::size_t To = Text.find_first_of("\r\n", From);
    if (To == std::string_view::npos) To = Text.size();
    Value.assign(Text.substr(From, To - From));
    return true;
}

}  // namespace

TContentsTemplates DefaultContentsTemplates() {
    TContentsTemplates T;
    T.Header =
        "<head><title>Exported Projects</title></head><body bgcolor=\"white\">\r\n"
        "<font face=\"Arial\" size=\"2\"><b>Exported Projects:</b><p><ul>\r\n";
    T.Body = "<li><a href=\"%URL%\">%Caption%</a><p>";
    T.Ending = "</ul></font></body></html>";
    return T;
}

TContentsTemplates UserContentsTemplates() {
    // The copy to return is made before the lock is released, so the caller gets a consistent set
    // even while another thread stores new templates.
    std::lock_guard<std::mutex> Lock(TemplatesMutex());
    return UserTemplates();
}

void SetUserContentsTemplates(const TContentsTemplates& Templates) {
    std::lock_guard<std::mutex> Lock(TemplatesMutex());
    UserTemplates() = Templates;
}

TContentsTemplates ProjectContentsTemplates(const TContentsTemplates& User,
                                            std::string_view ProjectUrlText) {
    TContentsTemplates T = User;
    std::string V;
    // A line with nothing after the "=" counts as present and makes the template empty; only an
    // absent line leaves the user's template in place.
    if (LineValue(ProjectUrlText, "contentsheader=", V)) T.Header = V;
    if (LineValue(ProjectUrlText, "contentsbody=", V)) T.Body = V;
    if (LineValue(ProjectUrlText, "contentsending=", V)) T.Ending = V;
    return T;
}

std::string ContentsTimeText(TDateTime Time) {
    if (Time == 0) return {};
    return FormatDateTimePattern("dddd, mmmm d, yyyy hh:nn:ss", Time);
}

std::string ContentsEntryText(const TContentsEntry& Entry, const TContentsTemplates& Templates) {
    // AddContentsEntryToLines builds the same Link and Caption for its duplicate check, so a
    // change to either form has to be made in both places.
    std::string Link = FastStringReplace(Entry.Link, "//", "/", rfReplaceAll);
    std::string Caption = Entry.NotFirst ? "URL: " + Entry.Caption : Entry.Caption;
    std::string Text = Templates.Body;
    Text = ReplaceAllCI(Text, "%URL%", Link);
    Text = ReplaceAllCI(Text, "%Caption%", Caption);
    Text = ReplaceAllCI(Text, "%Folder%", Entry.FolderCaption);
    Text = ReplaceAllCI(Text, "%Description%", Entry.Description);
    Text = ReplaceAllCI(Text, "%OriginalURL%", Entry.OriginalUrl);
    Text = ReplaceAllCI(Text, "%DownloadStart%", ContentsTimeText(Entry.Start));
    Text = ReplaceAllCI(Text, "%DownloadEnd%", ContentsTimeText(Entry.End));
    // Runs after the placeholders are filled, so it reaches anchors of the template and of the
    // inserted values alike. Browsers ignore the unknown tag and show just the caption.
    if (Link.empty()) Text = ReplaceAllCI(Text, "<a ", "<fa ");
    return Text;
}

// Tells three cases apart: no page yet, a page without the file mark at its end, and a marked
// page. The first two leave Position at -1, which makes the new entry bring the footer and the
// file mark with it; the third puts the entry behind the last body.
std::vector<std::string> AddContentsEntryToLines(std::vector<std::string> Lines,
                                                 const TContentsEntry& Entry,
                                                 const TContentsTemplates& Templates) {
    const std::string Link = FastStringReplace(Entry.Link, "//", "/", rfReplaceAll);
    const std::string Caption = Entry.NotFirst ? "URL: " + Entry.Caption : Entry.Caption;
    std::ptrdiff_t Position = -1;
    if (Lines.empty()) {
        Lines.emplace_back("<html>");
        if (Entry.AddOriginalUrl) Lines.emplace_back(kSavedFrom);
        Lines.push_back(Templates.Header);
    } else if (Lines.back() != kFileMark) {
        // A page of another writer: it becomes one body between the new header and the entries.
        Lines.erase(Lines.begin(), Lines.begin() + std::ptrdiff_t(std::min<std::size_t>(2, Lines.size())));
        // Lines a, b, c, d become c, header, body mark, d, closing mark: the first two are gone
        // and the header goes in behind the first one left. A page of one or two lines is empty by
        // now, so At is 0 and the body holds nothing.
        const std::size_t At = std::min<std::size_t>(1, Lines.size());
        Lines.insert(Lines.begin() + std::ptrdiff_t(At), Templates.Header);
        Lines.insert(Lines.begin() + std::ptrdiff_t(At + 1), std::string(kBodyOpen));
        Lines.emplace_back(kBodyClose);
    } else {
        for (std::size_t I = 0; I < Lines.size(); ++I) {
            const std::string& L = Lines[I];
            // Both texts must stand in the same line, compared with case. A folder heading has no
            // link and is never taken for a duplicate.
            if (!Link.empty() && L.find(Link) != std::string::npos &&
                L.find(Caption) != std::string::npos)
                return Lines;  // already listed
            if (L == kBodyClose) Position = std::ptrdiff_t(I);
        }
    }
    const std::string Text = ContentsEntryText(Entry, Templates);
    if (Position <= 0) {
        Lines.emplace_back(kBodyOpen);
        Lines.push_back(Text);
        Lines.emplace_back(kBodyClose);
        Lines.push_back(Templates.Ending);
        Lines.emplace_back(kFileMark);
    } else {
        // Inserting invalidates older iterators, so each step goes on from the one it got back.
        // With the last closing mark at 5 the three new lines land at 6, 7 and 8, ahead of the
        // footer.
        auto At = Lines.begin() + Position + 1;
        At = Lines.insert(At, std::string(kBodyOpen)) + 1;
        At = Lines.insert(At, Text) + 1;
        Lines.insert(At, std::string(kBodyClose));
    }
    return Lines;
}

bool AddContentsEntry(std::string_view ExportFolder, const TContentsEntry& Entry,
                      const TContentsTemplates& Templates) {
    std::string Existing;
    std::string Path(ExportFolder);
    if (Path.empty() || (Path.back() != '\\' && Path.back() != '/')) Path += '\\';
    Path += kContentsFileName;
    const FileHandle H = OpenFileBeneath(ExportFolder, Path, BeneathAccess::Read);
    // A page that cannot be opened counts as empty, and the entry then starts a new one.
    if (H != InvalidHandle) {
        Existing = ReadStrFromHandle(H, MaxLoadFileSize);
        CloseFile(H);
    }
    const std::vector<std::string> Lines =
        AddContentsEntryToLines(SplitLines(Existing), Entry, Templates);
    std::string Page;
    for (const std::string& L : Lines) {
        Page += L;
        Page += "\r\n";
    }
    return ReplaceFileBeneath(ExportFolder, Path, Page);
}

}  // namespace tw
