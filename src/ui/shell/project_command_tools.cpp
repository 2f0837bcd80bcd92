/*
 * Keeps the menu commands that open a tool or dialog in one fixed table, and carries projects
 * between the tree and text files. The lookups search the table by command and hand out references
 * into it, while the text helpers turn an entry's caption into a title or message. Saving renders
 * all nodes to text in memory before the file is touched. Loading goes the other way in strict
 * stages, reading, parsing and then pasting, and the tree changes only in the last one. Failures
 * come back as a sentence for the user, not as exceptions of their own.
 */
#include "ui/shell/project_command_tools.h"

#include <QSaveFile>
#include <filesystem>
#include <fstream>

#include "store/folder.h"
#include "ui/shell/project_commands.h"

namespace tw {

namespace {

using M = TOpenCommandMenu;
using C = TOpenCommand;

// Rows are filled by position, and the last two values are both bool (NeedsNode, then Protected),
// so swapping them still compiles. The row order is the order OpenCommands() promises its callers.
const std::vector<TOpenCommandEntry> kOpenCommands = {
    {C::Wizard, "tbWizard", "Project &Wizard...", M::File, false, true},
    {C::SiteMap, "miFSiteMap", "Make &Google Sitemap...", M::File, true, false},
    {C::TorrentFile, "tbHITorrent", "Torrent File...", M::File, false, true},
    {C::LoadTextFile, "tbHITextFile", "Load from &Text File...", M::File, false, true},
    {C::SaveTextFile, "tbHETextFile", "Save to &Text File...", M::File, true, false},
    {C::Export, "miFExport", "&Export Files...", M::File, true, false},
    {C::BurnFiles, "miFBurn", "Burn Project Files", M::File, true, false},
    {C::DeleteProjectFiles, "miEDeleteFiles", "&Only Project files", M::Edit, true, false},
    {C::DeleteWebsiteFiles, "miEDeleteWebFiles", "&Only Website files", M::Edit, true, false},
    {C::Description, "mpTDescription", "Des&cription...", M::Edit, true, false},
    {C::ManageTemplates, "miFDProperties", "Manage &Templates...", M::Tools, false, false},
    {C::NewTemplate, "mpATemplate", "New Template...", M::Tools, false, false},
    {C::DataMining, "miTDatamine", "&Data mining...", M::Tools, true, false},
    {C::FindContents, "miEFindContents", "Find C&ontents...", M::Tools, false, false},
    {C::Backup, "miTBackupProjects", "&Backup...", M::Tools, true, false},
    {C::Restore, "miTRestoreProjects", "&Restore...", M::Tools, false, false},
    {C::Migration, "tbTMigration", "Mi&gration Wizard...", M::Tools, false, false},
    {C::Statistics, "mpTStatistics", "&Statistics...", M::Tools, true, false},
    {C::SelectMapFiles, "mpTSelectFiles", "Select &Map Files...", M::Tools, true, false},
    {C::BitTorrents, "tbVSBTAll", "&BitTorrents", M::Tools, false, false},
    {C::OptimizeIndex, "tbAOptimizeIndex", "&Optimize Search Index", M::Tools, false, false},
    {C::ReleaseNotes, "tbHRelease", "Release &Notes...", M::Help, false, false},
    {C::ReportProblem, "tbHReportProblem", "Report a Prob&lem", M::Help, false, false},
    {C::WebSite, "lblMPWeb1", "&Web Site", M::Help, false, false},
    {C::About, "About1", "&About Tarnwell...", M::Help, false, false},
};

}  // namespace

const std::vector<TOpenCommandEntry>& OpenCommands() { return kOpenCommands; }

// The pointer leads into the constant table, so it stays valid and must not be freed. Null means
// the command has no row, which is what a newly added enumerator gets until it is given one.
const TOpenCommandEntry* FindOpenCommand(TOpenCommand Command) {
    for (const auto& E : kOpenCommands)
        if (E.Command == Command) return &E;
    return nullptr;
}

// "Save to &Text File..." becomes "Save to Text File", and "A && B" becomes "A & B". A single "&"
// at the very end is dropped.
std::string CommandTitle(std::string_view Caption) {
    std::string S;
    for (std::size_t I = 0; I < Caption.size(); ++I) {
        if (Caption[I] != '&') {
            S += Caption[I];
        } else if (I + 1 < Caption.size() && Caption[I + 1] == '&') {
            S += '&';
            // Steps over the second "&" of the pair, which would otherwise be taken for a key mark
            // of its own.
            ++I;
        }
    }
    while (!S.empty() && S.back() == '.') S.pop_back();
    return S;
}

std::string NotAvailableText(const TOpenCommandEntry& Entry) {
    return "\"" + CommandTitle(Entry.Caption) + "\" is not available in this version";
}

std::string ProposedFileName(const TQBClass& Object, std::string_view Extension) {
    return SafeFileNameFromCaption(Object.Caption) + std::string(Extension);
}

bool SaveProjectsToTextFile(const std::vector<const TQBClass*>& Nodes, const std::string& FileName,
                            std::string_view VersionLine, std::string& Error) {
    const std::string Text = ProjectObjectsText(Nodes, VersionLine);
    // A file the user chose: written under a temporary name beside it and renamed over it once
    // complete, so a failure leaves the old file whole.
    QSaveFile Out(QString::fromStdString(FileName));
    // The order matters: a failed open or a short write skips commit(), and a QSaveFile destroyed
    // without a commit discards its temporary file. Error is written only on this path.
    if (!Out.open(QIODevice::WriteOnly) || Out.write(Text.data(), qint64(Text.size())) != qint64(Text.size()) ||
        !Out.commit()) {
        Error = "\"" + FileName + "\" could not be written: " + Out.errorString().toStdString();
        return false;
    }
    return true;
}

TLoadedProjects LoadProjectsFromTextFile(TProjectTreeModel& Model, TQBClass* Selected,
                                         const std::string& FileName, std::string_view DefaultCaption) {
    TLoadedProjects Out;
    std::error_code Code;
    std::ifstream In;
    // The error-code overload reports a missing or unreachable path as false instead of throwing.
    // Directories, pipes and devices are turned away before anything is opened.
    if (std::filesystem::is_regular_file(FileName, Code)) In.open(FileName, std::ios::binary);
    if (!In.is_open()) {
        Out.Error = "\"" + FileName + "\" could not be read";
        return Out;
    }
    // One byte more than the limit is asked for, so a file of exactly kMaxProjectTextBytes passes
    // and a longer one shows itself by filling the buffer. Memory use stays bounded whatever the
    // file's size.
    std::string Text(kMaxProjectTextBytes + 1, '\0');
    In.read(Text.data(), std::streamsize(Text.size()));
    // A file shorter than the buffer ends the read early and sets the stream's fail state, which
    // is expected here; gcount() tells how much really arrived.
    Text.resize(std::size_t(In.gcount()));
    if (Text.size() > kMaxProjectTextBytes) {
        Out.Error = "\"" + FileName + "\" is too large for a project list";
        return Out;
    }
    TProjectObjects Read = ReadProjectObjects(Text);
    if (Read.Objects.empty()) {
        Out.Error = "\"" + FileName + "\" holds no projects";
        return Out;
    }
    Out.DisabledLines = Read.DisabledLines;
    Out.Pasted = PasteProjects(Model, Selected, false, Read, DefaultCaption);
    return Out;
}

}  // namespace tw
