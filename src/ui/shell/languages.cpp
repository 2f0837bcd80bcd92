/*
 * Builds the list of languages a menu can offer and answers small questions about the one in use.
 * LanguageMenuEntriesIn scans a folder, takes each name through LanguageNameOf and passes the
 * pairs to LanguageMenuEntries, which cleans, sorts and marks them with accelerators. The other
 * functions compare file names without regard to ASCII case. The one piece of changing state is
 * the page header string behind PageHeader(), written by SetLanguagePageHeader and read by
 * CurrentLanguagePageHeader.
 */
#include "ui/shell/languages.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"

namespace tw {

namespace {

// Longest file read for its name (the name stands near the top).
constexpr std::int64_t kNameReadBytes = 1 << 20;

// Bytes above 0x7F never count as letters, so the second accelerator pass cannot put a "&" inside
// a multibyte UTF-8 character.
bool IsAsciiLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

}  // namespace

std::string LanguageNameOf(std::string_view Text) {
    bool InSection = false;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        // CR and LF each end a line. A CRLF pair therefore gives one extra empty line, which
        // neither test below accepts.
        std::size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) End = Text.size();
        const std::string_view Line = TrimBlanks(Text.substr(Start, End - Start));
        Start = End + 1;
        if (!Line.empty() && Line.front() == '[') {
            // Any other bracketed line closes the section again, so a "Language" key elsewhere in
            // the file is ignored.
            InSection = LowerAscii(Line) == "[intl file 4.0]";
            continue;
        }
        if (!InSection) continue;
        const std::size_t Eq = Line.find('=');
        // Only the first "=" splits the line, so a value may itself contain "=". The first
        // matching key wins, even with an empty value.
        if (Eq != std::string_view::npos && LowerAscii(TrimBlanks(Line.substr(0, Eq))) == "language")
            return std::string(TrimBlanks(Line.substr(Eq + 1)));
    }
    return {};
}

std::string RemoveFirstAmpersand(std::string_view Caption) {
    std::string S(Caption);
    if (const std::size_t A = S.find('&'); A != std::string::npos) S.erase(A, 1);
    return S;
}

std::vector<TLanguageEntry> LanguageMenuEntries(const std::vector<std::pair<std::string, std::string>>& Named) {
    std::vector<TLanguageEntry> Entries;
    for (const auto& [Name, File] : Named) {
        // Together with the removal of one "&" below, this leaves every caption at least one
        // character long; the first accelerator pass reads Caption[0] without a check.
        if (Name.empty() || Name == "&") continue;
        Entries.push_back({RemoveFirstAmpersand(Name), File});
    }
    // As a sorted list of "name=file" lines that ignores duplicates.
    auto Key = [](const TLanguageEntry& E) { return LowerAscii(E.Caption + "=" + E.File); };
    // std::unique drops only neighbours, so the sort must use the same key. Being stable, it keeps
    // the pair that came first in Named when two differ only in case.
    std::stable_sort(Entries.begin(), Entries.end(),
                     [&Key](const TLanguageEntry& A, const TLanguageEntry& B) { return Key(A) < Key(B); });
    Entries.erase(std::unique(Entries.begin(), Entries.end(),
                              [&Key](const TLanguageEntry& A, const TLanguageEntry& B) { return Key(A) == Key(B); }),
                  Entries.end());
    if (Entries.empty()) return {{"&English", "none"}};
    std::set<char> Used;
    std::vector<bool> Done(Entries.size(), false);
    // First pass: an entry may claim only its first byte. With Dansk, Deutsch and English, "d"
    // goes to &Dansk and "e" to &English, while Deutsch is left for the second pass.
    for (std::size_t I = 0; I < Entries.size(); ++I) {
        const char First = LowerAsciiChar(Entries[I].Caption[0]);
        if (Used.count(First)) continue;
        Used.insert(First);
        Entries[I].Caption.insert(0, "&");
        Done[I] = true;
    }
    // Second pass: Deutsch finds "d" and "e" taken and becomes "De&utsch". An entry whose letters
    // are all taken stays without an accelerator.
    for (std::size_t I = 0; I < Entries.size(); ++I) {
        if (Done[I]) continue;
        std::string& C = Entries[I].Caption;
        for (std::size_t K = 0; K < C.size(); ++K) {
            if (!IsAsciiLetter(C[K]) || Used.count(LowerAsciiChar(C[K]))) continue;
            Used.insert(LowerAsciiChar(C[K]));
            C.insert(K, "&");
            break;
        }
    }
    return Entries;
}

std::vector<TLanguageEntry> LanguageMenuEntriesIn(const std::string& Folder) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> Named;
    // A folder that cannot be opened gives an empty iteration through Ec, and so the single
    // built-in English entry.
    std::error_code Ec;
    std::vector<fs::path> Files;
    for (const auto& E : fs::directory_iterator(fs::path(Folder), Ec))
        if (LowerAscii(E.path().extension().string()) == ".int" && E.is_regular_file(Ec)) Files.push_back(E.path());
    // The order of directory iteration is unspecified; sorting makes the pair kept among
    // duplicates the same on every run.
    std::sort(Files.begin(), Files.end());
    for (const auto& F : Files) {
        const std::string Name = FromSystemPath(F.string());
        // An oversized file is skipped whole, not read in part, so its language is missing from
        // the menu.
        if (FileSize64ByName(Name) > kNameReadBytes) continue;
        Named.emplace_back(LanguageNameOf(LoadFileToStr(Name)), F.filename().string());
    }
    return LanguageMenuEntries(Named);
}

bool IsCurrentLanguage(const TLanguageEntry& Entry, std::string_view Current) {
    const std::string File = LowerAscii(Entry.File);
    const std::string Cur = LowerAscii(Current);
    // Current may carry a folder with either kind of slash: "lang\ZQ_DE.int" matches the entry
    // "zq_de.int".
    const std::size_t Slash = Cur.find_last_of("\\/");
    return Cur == File || (Slash != std::string::npos && Cur.substr(Slash + 1) == File);
}

bool LanguageNeedsLoading(std::string_view FileName, std::string_view Current, int FontHeight) {
    // An empty FileName with the English file at height 10 gives false; the same call at height 12
    // gives true.
    return !FileName.empty() || LowerAscii(Current) != kEnglishLanguageFile || FontHeight != 10;
}

std::string LanguagePageHeader(std::string_view Current) {
    // The path's last 9 characters, the length of "zq_ru.int", are compared, so a folder in front
    // of the name does not matter.
    const std::string Lower = LowerAscii(Current);
    if (Lower.size() >= 9 && Lower.compare(Lower.size() - 9, 9, "zq_ru.int") == 0)
        return "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">";
    return {};
}

namespace {

// The string is made on first use, so it is ready even for a caller that runs during static
// initialisation.
std::string& PageHeader() {
    static std::string H;
    return H;
}

}  // namespace

void SetLanguagePageHeader(std::string Header) { PageHeader() = std::move(Header); }

const std::string& CurrentLanguagePageHeader() { return PageHeader(); }

const std::vector<std::string>& LanguageTemplateExclusions() {
    static const std::vector<std::string> List = {
        "dlgOptions.cbIFolder", "dlgPDescr.FontName", "dlgExport.edtPath", "dlgWizard.lblURL",
        "dlgWizard.lblSrv", "dlgProp.rbFCFmt1", "dlgProp.rbFCFmt2", "dlgProp.rbFCFmt3", "dlgProp.lblDescr",
        "MainForm.", "dlgCleanUp.lblProgress", "dlgProgress.Label1", "dlgExport.lblDescr",
        "dlgApplyTemplate.cbTemplates", "MainForm.edtWBURL", "dlgFolderProp.lblDescr",
        "dxBarCustomizingForm.LCategories", "dxBarCustomizingForm.TabSheet5", "dlgOptions.lblDescr",
        "dlgImgDimensions.Label5", "dlgImgDimensions.edtDims", "dlgProp.lblDD", "dlgOptions.cbACPSound",
        "dlgAbout.Label2", "dlgAbout.Label5", "dlgSubst.edtTest", "MainForm.pmiDownloadedL",
        "MainForm.pmiProcessedL", "MainForm.pmiQueueL", "MainForm.pmiSizeL", "MainForm.miKDZ1",
        "MainForm.miKDZ2", "MainForm.miKDZ3", "MainForm.miKDZ4", "dlgExport.cbPutTo1", "dlgExport.edtFTP",
        "MainForm.pmiDownloadedL.Hint", "MainForm.pmiQueueL.Hint", "MainForm.pmiSizeL.Hint",
        "MainForm.miKDZ1.Hint", "MainForm.miKDZ2.Hint", "MainForm.miKDZ3.Hint", "MainForm.miKDZ4.Hint",
        "dlgWizard.lblDescr", "dlgInstall.Label21", "dlgInstall.Label20", "dlgInstall.cbLanguages",
        "dlgInstall.cbOptions", "dxBarCustomizingForm.lbBarsList", "dxBarCustomizingForm.lbCategories",
        "dxBarCustomizingForm.lbItems", "dxBarCustomizingForm.ToolButton8", "dxBarCustomizingForm.ToolButton3",
        "dxBarCustomizingForm.Panel7", "dlgDXImages.", "dlgDXImages2.", "dxBarCustomizationForm.lbBarsList",
        "dxBarCustomizationForm.lbCategories", "dxBarCustomizationForm.lbItems",
        "dxBarCustomizationForm.ToolButton8", "dxBarCustomizationForm.ToolButton3",
        "dxBarCustomizationForm.Panel7", "dlgTorrent.lblPoint1", "dlgTorrent.lblPoint2"};
    return List;
}

}  // namespace tw
