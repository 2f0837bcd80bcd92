// The exporter run and its thread.
#include "tools/exporter.h"

#include <algorithm>
#include <random>

#include "engine/get_rec.h"
#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "parse/parse_step.h"
#include "server/text_extract.h"
#include "store/descr_file.h"
#include "store/folder.h"
#include "store/local_link.h"
#include "store/local_to_url.h"
#include "store/project.h"
#include "store/qb_class_names.h"
#include "tools/chm/chm_file.h"
#include "tools/export_zip.h"
#include "tools/exporter_copies.h"
#include "tools/mht_writer.h"

namespace tw {

namespace {

// Exports selected projects: it reads each project's map of downloaded files, rewrites the pages
// so that their links fit the exported names, and puts the results in a folder tree or an archive.
// SnapshotForExport first copies what is needed from the live project tree, so the run works on
// its own data. TExportRun::Run then calls Start, Walk for the selected nodes and Finish, which
// share their state in Impl. Walk descends into folders and hands projects to ProjectPass, which
// writes the files and then the contents entries. A successful Start must be followed by Finish,
// which completes or discards the output. TExporter wraps the run and passes its progress on as Qt
// signals.
std::atomic<int> gRunning{0};
// One slot for the whole process: a project pass overwrites it, so with several runs at once it
// holds the project whose pass began last.
std::atomic<std::int32_t> gExportingIID{0};

// Limit in bytes on how much of a page the text-only target converts.
constexpr std::int64_t kMaxTextSource = 10000000;
// Lies beneath the export folder, so that scratch files can be written with the same root as the
// real output. Finish deletes the whole tree.
constexpr std::string_view kScratchFolder = ".~twexport";
constexpr std::string_view kProgramTitle = "Tarnwell";
constexpr std::uint32_t kChmButtonsWithContents = 14831;
constexpr std::uint32_t kChmButtonsPlain = 2471;

bool IsFileTarget(TExportTarget T) {
    return T == TExportTarget::Zip || T == TExportTarget::Mht || T == TExportTarget::Chm ||
           T == TExportTarget::ViewerExe || T == TExportTarget::ChmWithContents || T == TExportTarget::Maff;
}
// Files of these targets go straight to their place under the export folder, through Copies or the
// rewriter. The archive targets instead pass rewritten pages through scratch files. BrowserCache
// is in neither group, and Start refuses it.
bool IsFolderTarget(TExportTarget T) {
    return T == TExportTarget::Folder || T == TExportTarget::FtpUpload || T == TExportTarget::TextOnly;
}
bool IsChm(TExportTarget T) { return T == TExportTarget::Chm || T == TExportTarget::ChmWithContents; }
bool IsZip(TExportTarget T) { return T == TExportTarget::Zip || T == TExportTarget::Maff; }

// Accepts either separator at the end and adds a backslash only when both are absent; an empty
// string becomes a single backslash.
std::string WithSep(std::string S) {
    if (S.empty() || (S.back() != '\\' && S.back() != '/')) S += '\\';
    return S;
}
std::string Slashes(std::string S) {
    std::replace(S.begin(), S.end(), '\\', '/');
    return S;
}
std::string Backslashes(std::string S) {
    std::replace(S.begin(), S.end(), '/', '\\');
    return S;
}
// Splits at CR and at LF separately, so the empty piece inside a CR LF pair is dropped by the I >
// Start test. A line of blanks only passes that test and comes back as an empty string, so callers
// must cope with empty elements. The loop runs one step past the end to pick up a last line
// without a line break.
std::vector<std::string> Lines(std::string_view Text) {
    std::vector<std::string> L;
    std::size_t Start = 0;
    for (std::size_t I = 0; I <= Text.size(); ++I) {
        if (I == Text.size() || Text[I] == '\r' || Text[I] == '\n') {
            if (I > Start) L.emplace_back(TrimBlanks(Text.substr(Start, I - Start)));
            Start = I + 1;
        }
    }
    return L;
}
bool HasScheme(std::string_view L) {
    static constexpr const char* kSchemes[] = {"http://", "file://", "https://", "ftp://",
                                               "rtsp://", "mms://", "mmst://", "pnm://"};
    for (const char* S : kSchemes)
        if (StartsWithLower(L, S)) return true;
    return false;
}
// The "Local Files" form of a local path ("C:/x" or "//server/x").
std::string LocalFilesForm(std::string P) {
    // The drive letter and colon are replaced, and the separator stays: "C:/x" becomes "Local
    // Files/x". In the next case one of the two leading separators goes, so "//server/x" becomes
    // "Local Files/server/x". Anything else is returned unchanged.
    if (P.size() >= 3 && std::isalpha(static_cast<unsigned char>(P[0])) && P[1] == ':' && (P[2] == '/' || P[2] == '\\'))
        return "Local Files" + P.substr(2);
    if (P.size() >= 2 && (P[0] == '\\' || P[0] == '/') && (P[1] == '\\' || P[1] == '/'))
        return "Local Files" + P.substr(1);
    return P;
}

}  // namespace

bool ExportRunning() { return gRunning.load() > 0; }
std::int32_t ExportingProject() { return gRunning.load() > 0 ? gExportingIID.load() : 0; }

// ---- Option string ----------------------------------------------------------------------------------

std::string FormatExportFlags(const TExportOptions& O, std::string_view Previous) {
    // Begins with zeros and lays the previous string over them, cut to kExportFlagCount, so
    // positions not assigned below keep their earlier character. In burn mode that holds for 0, 1
    // and 11 too. Positions are a stored format shared with ApplyExportFlags: both must change
    // together, and kExportFlagCount must be at least 15 for the last assignment.
    std::string S(kExportFlagCount, '0');
    for (std::size_t I = 0; I < Previous.size() && I < S.size(); ++I) S[I] = Previous[I];
    auto B = [](bool V) { return V ? '1' : '0'; };
    if (!O.BurnMode) {
        S[0] = B(O.StandardExtensions);
        // Only two values survive the round trip: any format other than 0 is written as '2' and
        // read back as 2.
        S[1] = O.NamesFormat == 0 ? '0' : '2';
        S[11] = B(O.OpenWhenDone);
    }
    S[2] = B(O.PreserveOnline);
    S[3] = char('0' + int(O.Target));
    S[4] = '0';
    S[5] = B(O.AutorunCD);
    S[6] = B(O.MakeContents);
    S[7] = B(O.NoSubfolders);
    S[8] = B(O.RecentOnly);
    S[9] = B(O.AddOriginalUrl);
    S[10] = B(O.FasterExport);
    S[12] = B(O.DisablePopups);
    S[13] = B(O.MakeReport);
    S[14] = B(O.FtpDelete);
    return S;
}

// A string shorter than a position leaves that option as it was, so short strings are accepted and
// only override what they contain. For the yes/no options any character other than '1' means
// false. Position 4 is not read.
void ApplyExportFlags(std::string_view F, TExportOptions& O) {
    auto At = [&](std::size_t I, bool& V) {
        if (I < F.size()) V = F[I] == '1';
    };
    At(0, O.StandardExtensions);
    if (F.size() > 1) O.NamesFormat = F[1] == '0' ? 0 : 2;
    At(2, O.PreserveOnline);
    // A character that is not a digit selects target 0 rather than giving an enum value from an
    // arbitrary character.
    if (F.size() > 3) O.Target = TExportTarget(F[3] >= '0' && F[3] <= '9' ? F[3] - '0' : 0);
    At(5, O.AutorunCD);
    At(6, O.MakeContents);
    At(7, O.NoSubfolders);
    At(8, O.RecentOnly);
    At(9, O.AddOriginalUrl);
    At(10, O.FasterExport);
    At(11, O.OpenWhenDone);
    At(12, O.DisablePopups);
    At(13, O.MakeReport);
    At(14, O.FtpDelete);
}

bool ParseAutoExport(std::string_view Text, TAutoExport& Out) {
    const std::ptrdiff_t At = PosLower("autoexport=", Text);
    if (At <= 0) return false;
    // PosLower counts from 1 and gives 0 or less when nothing is found, hence the At - 1; 11 is
    // the length of "autoexport=". The value then ends at the line break. With
    // "autoexport=D:\out;0102" the destination is "D:\out" and the flags are "0102".
    std::string_view V = Text.substr(std::size_t(At - 1) + 11);
    V = V.substr(0, V.find_first_of("\r\n"));
    const std::size_t Semi = V.find(';');
    Out.Destination = std::string(TrimBlanks(V.substr(0, Semi)));
    // Keeps "no flags given" apart from "an empty flag string after the semicolon"; Flags is empty
    // in both cases.
    Out.HasFlags = Semi != std::string_view::npos;
    Out.Flags = Out.HasFlags ? std::string(V.substr(Semi + 1, kExportFlagCount)) : std::string();
    if (const std::ptrdiff_t Ftp = PosLower("ftp://", Text); Ftp > 0) {
        std::string_view F = Text.substr(std::size_t(Ftp - 1));
        Out.FtpUrl = std::string(F.substr(0, F.find_first_of(";\r\n")));
    }
    return true;
}

std::string DefaultExportFileName(TExportTarget T) {
    switch (T) {
        case TExportTarget::Zip: return "Exported.zip";
        case TExportTarget::Mht: return "Exported.mht";
        case TExportTarget::Chm:
        case TExportTarget::ChmWithContents: return "Exported.chm";
        case TExportTarget::ViewerExe: return "Exported.exe";
        case TExportTarget::Maff: return "Exported.maff";
        default: return {};
    }
}

// Splits the path at its last separator for the file targets, keeping the separator on the folder:
// "D:\out\a.zip" gives "D:\out\" and "a.zip". A bare name gives an empty folder, and a path ending
// in a separator gives an empty file name, which Start later fills with the default for the
// target. For other targets the whole path is the folder.
void SetExportDestination(std::string_view PathIn, TExportOptions& O) {
    std::string Path = Backslashes(std::string(TrimBlanks(PathIn)));
    O.ExportFileName.clear();
    if (IsFileTarget(O.Target)) {
        const std::size_t Sep = Path.find_last_of('\\');
        O.ExportFileName = Sep == std::string::npos ? Path : Path.substr(Sep + 1);
        O.ExportFolder = Sep == std::string::npos ? std::string() : Path.substr(0, Sep + 1);
        // A help file path typed with a trailing separator is still meant as a file:
        // "D:\out\book.chm\" first splits into that whole folder and no name, and is split again
        // here into "D:\out\" and "book.chm".
        if (IsChm(O.Target) && O.ExportFileName.empty() && EndsWithLower(O.ExportFolder, ".chm\\")) {
            const std::string F = O.ExportFolder.substr(0, O.ExportFolder.size() - 1);
            const std::size_t S2 = F.find_last_of('\\');
            O.ExportFileName = F.substr(S2 + 1);
            O.ExportFolder = F.substr(0, S2 + 1);
        }
    } else {
        O.ExportFolder = WithSep(Path);
    }
    while (O.ExportFolder.size() > 1 && EndsWith(O.ExportFolder, "\\\\")) O.ExportFolder.pop_back();
}

// ---- Snapshot ---------------------------------------------------------------------------------------

TExportNode SnapshotForExport(TQBClass& Node) {
    // Copies the tree recursively, keeping the order of the children. The node must be a container
    // or a project, since the reference cast below throws std::bad_cast for other types.
    TExportNode N;
    if (auto* F = dynamic_cast<TDContainer*>(&Node)) {
        N.IsFolder = true;
        N.Caption = F->Caption;
        for (auto& C : F->Children) N.Children.push_back(SnapshotForExport(*C));
        return N;
    }
    auto& P = dynamic_cast<TDClass&>(Node);
    // The run later reads the map from the file named in MapFile, not from the live project, so
    // the map in memory has to be saved before the snapshot is used.
    P.SaveUrlMap();
    TExportProject& S = N.Project;
    S.IID = P.IID;
    S.Caption = P.Caption;
    S.FolderCaption = P.ParentFolder ? P.ParentFolder->Caption : std::string();
    S.UrlText = P.URL;
    S.PrevUrl = P.PrevURL;
    S.Description = P.Descr;
    S.AdditionalOptions = P.AdditionalOptions;
    // Both folders get a trailing separator here, so the run can rely on it.
    S.BaseDir = WithSep(P.GetBaseDir());
    S.DownloadDir = WithSep(P.GetDownloadDir());
    S.MapFile = P.UrlMapFileName();
    S.Substs = P.Substs;
    S.Utf8Names = P.ConvertFileNames;
    S.LTMethod = P.LTMethod;
    S.LastStart = P.LastStart;
    S.LastEnd = P.LastEnd;
    return N;
}

void RecordProjectExported(std::int32_t IID, const std::string& Exported) {
    // The project is looked up again by its number, because the snapshot holds no pointer to it
    // and it may be gone by the time its export ends. The hook is called whether or not it is
    // found.
    if (TDClass* Done = FindProjectById(IID)) Done->Exported = Exported;
    if (DispatchHooks().ExportFinished) DispatchHooks().ExportFinished(IID);
}

// ---- The run ---------------------------------------------------------------------------------------

struct TExportRun::Impl {
    TExportRun& R;
    // Refers to the run's own options, not a copy: the default file name that Start fills in is
    // written back to them.
    TExportOptions& O;
    std::string Folder;  // the export folder (the root of every write)
    std::unique_ptr<TExportNaming> Naming;
    std::unique_ptr<TExportZip> Zip;
    std::unique_ptr<TMHT> Mht;
    std::unique_ptr<chm::TChmFile> Chm;
    // Points into the object owned by Chm and is set only for the help file target with contents.
    // It must not be used once Chm is reset.
    chm::TChmFileWithTOC* Toc = nullptr;
    std::string EntryPrefix;
    std::string FirstPage;
    std::string ScratchDir;
    std::int64_t ScratchCount = 0;
    bool ContentsOnly = false;
    std::string LastFolder;        // the folder FoldersOf made last
    // The copies of the folder targets, made by a few workers while the walk goes on; all of
    // them on the disk before the export reports its end.
    std::unique_ptr<TExportCopies> Copies;

    explicit Impl(TExportRun& Run) : R(Run), O(Run.opts_) {}

    void Status(const std::string& S) {
        if (R.reports_.Status) R.reports_.Status(S);
    }
    bool Stopped() const { return R.stop_->load(); }

    void Report(const std::vector<std::string>& Parts) {
        if (!O.MakeReport) return;
        std::string Entry;
        for (const auto& P : Parts) Entry += P + "\r\n";
        Entry += "\r\n";
        // The report is opened, extended at its end and closed for each entry, so no handle stays
        // open during the run. If it cannot be opened the entry is dropped and the export goes on.
        const FileHandle H = OpenFileBeneath(Folder, Folder + "report.txt", BeneathAccess::CreateReadWrite);
        if (H == InvalidHandle) return;
        SeekEnd(H);
        WriteExact(H, Entry.data(), std::int64_t(Entry.size()));
        CloseFile(H);
    }

    // Makes the folders of the file Dest beneath the export folder. Files come folder by folder,
    // so the folder made last is remembered and not made again for the next file.
    void FoldersOf(const std::string& Dest) {
        const std::string_view Parent = std::string_view(Dest).substr(0, Dest.find_last_of('\\'));
        if (Parent == LastFolder) return;
        // Cleared before the attempt, so that a folder that could not be made is tried again for
        // the next file instead of being taken as present.
        LastFolder.clear();
        if (CreateFoldersBeneath(Folder, Parent)) LastFolder = Parent;
    }

    // Only makes up a name, unique within the run through the counter; the scratch folder itself
    // is made by FoldersOf when something is to be written there.
    std::string NewScratch() { return ScratchDir + std::to_string(++ScratchCount) + ".tmp"; }

    // Adds a finished file to the archive of the run under Name (backslashes).
    void AddToArchive(const std::string& Path, const std::string& Name, const std::string& Type) {
        // At most one of the three writers exists in a run. The result of the ZIP call is not
        // used: a file that cannot be opened, or whose name is taken, is left out and the others
        // follow.
        if (Zip) {
            Zip->AddFile(Slashes(EntryPrefix + Name), Path);
        } else if (Mht) {
            Mht->AddPartFile(Path, Name, O.SelectionCaption, Type);
        } else if (Chm) {
            std::string N = Name;
            // Help files do not keep the "%ovr" folders: "site\%ovr1\page.htm" has its match at 4
            // and the next separator at 10, so six characters go and "site\page.htm" remains.
            // Without a later separator the name is cut at the match. ContentsEntries makes the
            // same cut in its links, and the two must stay in step or the links miss their files.
            const std::size_t Ovr = LowerAscii(N).find("\\%ovr");
            if (Ovr != std::string::npos) {
                const std::size_t End = N.find('\\', Ovr + 1);
                N.erase(Ovr, End == std::string::npos ? std::string::npos : End - Ovr);
            }
            try {
                Chm->AddFile(N, Path);
                // The test is case-sensitive, so callers pass the type in lower case. Only HTML
                // pages get a contents item and go into the full-text index.
                if (Toc && Type.find("html") != std::string::npos) {
                    Toc->AddTocItem(Slashes(N), Slashes(N));
                    Chm->IndexPageFile(Path);
                }
            } catch (const chm::TChmError&) {
                // the file is missing from the help file
            }
        }
    }

    bool Start();
    void Walk(const TExportNode& N);
    void ProjectPass(const TExportProject& P);
    void ContentsEntries(const TExportProject& P, bool Raw);
    bool Finish();
};

// Checks the target, prepares the folder, the naming rules and the writer, and reports trouble
// through message_. Run does not call Finish after a false return, so every failure has to return
// before the running count is raised at the end.
bool TExportRun::Impl::Start() {
    if (O.Target == TExportTarget::BrowserCache || O.Target == TExportTarget::ViewerExe) {
        R.message_ = "This export target is not available on Linux.";
        return false;
    }
    Folder = WithSep(O.ExportFolder);
    ForceDirectoriesFull(Folder);
    if (!DirectoryExistsW(Folder)) {
        R.message_ = "The path is invalid";
        return false;
    }
    const auto Options = CurrentOptions();
    TNamingSettings S;
    S.Target = O.Target;
    S.NamesFormat = O.NamesFormat;
    S.NoSubfolders = O.NoSubfolders;
    S.StandardExtensions = O.StandardExtensions;
    S.FasterExport = O.FasterExport;
    S.SuffixChar = O.SuffixChar;
    S.DefaultDoc = Options->DefaultDoc;
    S.OvrSymbol = Options->OvrSymbol;
    S.DirOverload = Options->DirOverload;
    for (int I = 0; I < Options->DDs.Count(); ++I) S.DownloadFolders.push_back(Options->DDs.Get(I));
    Naming = std::make_unique<TExportNaming>(S);
    // Hands over a plain pointer to the flag, which belongs to the run and so outlives Naming.
    Naming->SetStop(R.stop_.get());
    ScratchDir = Folder + std::string(kScratchFolder) + "\\";
    if (IsFolderTarget(O.Target)) Copies = std::make_unique<TExportCopies>(Folder, *R.stop_);
    if (O.ExportFileName.empty()) O.ExportFileName = DefaultExportFileName(O.Target);
    const std::string Output = Folder + O.ExportFileName;
    if (IsZip(O.Target) || O.Target == TExportTarget::Mht) {
        R.output_ = Output;
        DeleteFileBeneath(Folder, Output);
        // Finish adds whatever contents page it finds in the folder, so one left by an earlier
        // export has to go before this run writes its own.
        DeleteFileBeneath(Folder, Folder + kContentsFileName);
    }
    if (IsZip(O.Target)) {
        Zip = std::make_unique<TExportZip>(Folder, Output);
        if (!Zip->Ok()) {
            R.message_ = "Cannot create " + Output;
            return false;
        }
        // Puts the pages of a MAFF archive in its folder "1", the same folder in which Finish
        // places the index pages; change both together.
        if (O.Target == TExportTarget::Maff) EntryPrefix = "1\\";
    } else if (O.Target == TExportTarget::Mht) {
        Mht = std::make_unique<TMHT>(Folder, O.ExportFileName);
    } else if (IsChm(O.Target)) {
        std::string Path = Output, Root = Folder;
        if (EndsWithLower(O.ExportFolder, ".chm\\")) {
            Path = O.ExportFolder.substr(0, O.ExportFolder.size() - 1);
            Root = Path.substr(0, Path.find_last_of('\\') + 1);
        }
        R.output_ = Path;
        // Unlike the ZIP, MAFF and MHT targets, which delete an earlier output above, a help file
        // is never replaced.
        if (PathExists(Path)) {
            R.message_ = "Cannot update existing file: \r\n" + Path;
            return false;
        }
        DeleteFileBeneath(Folder, Folder + kContentsFileName);
        try {
            if (O.Target == TExportTarget::ChmWithContents) {
                auto T = std::make_unique<chm::TChmFileWithTOC>(Root, Path);
                // Taken before the move below, which empties T; the object itself does not move,
                // so the pointer stays valid as long as Chm owns it.
                Toc = T.get();
                Toc->SetTocFile("toc.hhc");
                Chm = std::move(T);
                Chm->SetFullText(true);
            } else {
                Chm = std::make_unique<chm::TChmFile>(Root, Path);
            }
        } catch (const chm::TChmError& E) {
            R.message_ = E.what();
            return false;
        }
        chm::TChmHeader& H = Chm->Header();
        H.SetShowToolbar(true);
        if (Toc) {
            H.SetToolbarButtons(kChmButtonsWithContents);
            H.ContentsFile = "toc.hhc";
            H.KeepContents = true;
            H.SetFavoritesTab(true);
            H.SetSearchTab(true);
            H.FullTextSearch = true;
            H.TabPosition = 0;
        } else {
            H.SetToolbarButtons(kChmButtonsPlain);
            H.SetMaximized(true);
        }
        // With the caption "News" the title starts with "News - " and the program title; with no
        // caption the dash is left out as well.
        std::string Title = O.SelectionCaption.empty() ? std::string() : O.SelectionCaption + " - ";
        H.Title = std::string(TrimBlanks(Title + std::string(kProgramTitle))) + " HTML Help";
        // Language by the first project's start address.
        std::string FirstUrl;
        // Depth-first search for the first project whose first line is not empty. It is a
        // std::function because a lambda held in an auto variable could not call itself by name.
        std::function<void(const TExportNode&)> FindFirst = [&](const TExportNode& N) {
            if (!FirstUrl.empty()) return;
            if (!N.IsFolder) {
                const auto L = Lines(N.Project.UrlText);
                if (!L.empty()) FirstUrl = L.front();
            }
            for (const auto& C : N.Children) FindFirst(C);
        };
        for (const auto& N : R.selection_) FindFirst(N);
        // Takes the text after "://", or the whole line when there is no scheme, and cuts it at
        // the first path, port, query or fragment character, so only the host name decides the
        // language.
        std::string Host = FirstUrl.substr(FirstUrl.find("://") == std::string::npos ? 0 : FirstUrl.find("://") + 3);
        Host = LowerAscii(Host.substr(0, Host.find_first_of("/:?#")));
        H.SetLanguage(chm::LanguageOfHost(Host));
        if (O.MakeContents) {
            H.SetDefaultTopic(kContentsFileName);
        } else if (!FirstUrl.empty()) {
            bool Changed = false;
            std::string L = UrlToLocalFileName(nullptr, FirstUrl, false, false, false, nullptr, nullptr, 0,
                                               true, 0, Changed);
            L = FastStringReplace(LocalFilesForm(L), "%2b", "+", rfReplaceAll);
            // The opening topic has to carry its exported name, so it goes through the same
            // mapping as the links; Naming must exist by now.
            Naming->MapExportedLink(nullptr, L, 0, false);
            H.SetDefaultTopic(L);
        }
        Chm->BeginWrite();
    }
    // Raised only here, past the last failure return; Run lowers it after Finish.
    ++gRunning;
    return true;
}

// With Raw set, lines are taken as written and names are not put in the "Local Files" form; that
// is the separate contents pass for MHT. Otherwise backslashes become slashes and the fragment is
// cut first, so lines differing only in their fragment become duplicates and give one entry.
void TExportRun::Impl::ContentsEntries(const TExportProject& P, bool Raw) {
    std::vector<std::string> L;
    if (Raw) {
        L = Lines(P.UrlText);
    } else {
        for (std::string Line : Lines(P.UrlText)) {
            std::replace(Line.begin(), Line.end(), '\\', '/');
            L.push_back(Line.substr(0, Line.find('#')));
        }
    }
    std::sort(L.begin(), L.end());
    L.erase(std::unique(L.begin(), L.end()), L.end());
    // Sorting has lost the order of the lines, so the previous address is moved to the front,
    // where it gets the project's caption. Removing it first keeps it from appearing twice.
    if (!P.PrevUrl.empty()) {
        L.erase(std::remove(L.begin(), L.end(), P.PrevUrl), L.end());
        L.insert(L.begin(), P.PrevUrl);
    }
    bool First = true;
    for (const std::string& Line : L) {
        // The start address text also holds option lines such as "additional=", which have no
        // scheme and are dropped here, as are empty lines.
        if (!HasScheme(Line) || Line.find("{:") != std::string::npos) continue;
        std::string Name;
        bool Changed = false;
        Name = UrlToLocalFileName(nullptr, Line, false, false, false, nullptr, nullptr, 0, true,
                                  Raw ? 0 : -1, Changed);
        if (!Raw) Name = FastStringReplace(LocalFilesForm(Name), "%2b", "+", rfReplaceAll);
        Naming->MapExportedLink(nullptr, Name, 0, false);
        if (!Raw && !Name.empty() && Name[0] == '/') Name.erase(0, 1);
        if (FirstPage.empty()) FirstPage = Name;
        if (!O.MakeContents) continue;
        if (IsChm(O.Target)) {
            const std::size_t Ovr = LowerAscii(Name).find("/%ovr");
            if (Ovr != std::string::npos) {
                const std::size_t End = Name.find('/', Ovr + 1);
                Name.erase(Ovr, End == std::string::npos ? std::string::npos : End - Ovr);
            }
        }
        TContentsEntry E;
        E.Link = Name;
        E.Caption = First ? P.Caption : Line;
        E.NotFirst = false;
        if (!First) E.Caption = "URL: " + Line;
        E.FolderCaption = P.FolderCaption;
        E.AddOriginalUrl = O.AddOriginalUrl;
        E.Start = P.LastStart;
        E.End = P.LastEnd;
        E.OriginalUrl = P.UrlText;
        E.Description = P.Description;
        AddContentsEntry(Folder, E, ProjectContentsTemplates(R.templates_, P.UrlText));
        // Cleared only after an entry was written, so skipped lines do not use up the project's
        // caption. With two usable addresses the first entry is captioned with the project's name
        // and the second with "URL: " and its address.
        First = false;
    }
}

void TExportRun::Impl::Walk(const TExportNode& N) {
    if (Stopped()) return;
    if (N.IsFolder) {
        // The folder's own entry goes in before those of its children, so contents entries follow
        // the order of the tree.
        if (O.MakeContents) {
            TContentsEntry E;
            E.Caption = N.Caption;
            E.FolderCaption = N.Caption;
            AddContentsEntry(Folder, E, R.templates_);
        }
        for (const auto& C : N.Children) {
            Walk(C);
            if (Stopped()) break;
        }
        return;
    }
    ProjectPass(N.Project);
}

void TExportRun::Impl::ProjectPass(const TExportProject& P) {
    gExportingIID.store(P.IID);
    if (ContentsOnly) {
        ContentsEntries(P, true);
        return;
    }
    // The first "add=" or "additional=" line decides; later ones are not looked at.
    const bool KeepAmp = [&] {
        for (const std::string& L : Lines(P.UrlText)) {
            if (StartsWithLower(L, "add=") || StartsWithLower(L, "additional="))
                return PosLower("keepamp", L) > 0;
        }
        return false;
    }();
    const bool OnlineFallback = P.LTMethod == 1 && O.PreserveOnline;
    // Names, relative paths and links are all worked out by Naming from these project settings, so
    // this has to come before the loop and the contents entries.
    Naming->SetProject(P.DownloadDir, P.BaseDir, KeepAmp, OnlineFallback, P.Utf8Names);
    const std::string Exported = FormatDateTimeText(Now()) + " - " + O.ExportFolder;
    Report({"Project: " + P.Caption + "\r\n" + Exported + "\r\n-------------------------------"});
    if (Toc) Toc->AddTocFolder(P.Caption, kContentsFileName);
    const bool SkipScripts = [&] {
        const std::ptrdiff_t A = PosLower("skipparsingfiles=", P.UrlText);
        return A > 0 && PosLowerFrom("*.js", P.UrlText, A) > 0;
    }();
    std::uint8_t Flags = 0;
    if (O.AddOriginalUrl) Flags |= kParseSavedFromComment;
    if (O.SkipHtml) Flags |= kParseNoHtmlLine;
    // AddToArchive drops the "%ovr" folders from help file names, so the links inside the pages
    // must lose them as well.
    if (IsChm(O.Target)) Flags |= kParseErrorScript | kParseStripOvrSegments;
    if (O.DisablePopups) Flags |= kParseNeutralisePopups;
    if (P.Utf8Names) Flags |= kParseUtf8Names;
    if (KeepAmp) Flags |= kParseLinkFlag;
    // When this is false the files go out byte for byte as downloaded, and the parse flags above
    // are not used.
    const bool NeedsRewrite = P.LTMethod != 2 || O.NamesFormat != 0 || O.StandardExtensions;

    TMapStrings Map;
    if (FileExistsNotDir(P.MapFile) && Map.Open(P.MapFile)) {
        const std::int32_t N = Map.Count();
        int LastPercent = -1;
        std::string Line;
        for (std::int32_t I = 0; I < N && !Stopped(); ++I) {
            // The product is formed in 64 bits, since an index above 21,474,836 times 100 would
            // overflow 32. Entry 50 of 200 gives 25, and the last entry gives 99. Reports go out
            // only when the number rises; the start value -1 lets 0 through.
            const int Percent = int(std::int64_t(I) * 100 / std::max(1, N));
            if (Percent > LastPercent && R.reports_.Progress) R.reports_.Progress(Percent);
            LastPercent = std::max(LastPercent, Percent);
            Map.Get(I, Line);
            // A map line holds path, type and original address, separated by tabs; anything after
            // a third tab is ignored. Missing fields leave Type or OrigUrl empty, and both have a
            // fallback further down.
            const std::size_t Tab1 = Line.find('\t');
            const std::string RealPath = Backslashes(Line.substr(0, Tab1));
            std::string Type, OrigUrl;
            if (Tab1 != std::string::npos) {
                const std::size_t Tab2 = Line.find('\t', Tab1 + 1);
                Type = Line.substr(Tab1 + 1, Tab2 == std::string::npos ? std::string::npos : Tab2 - Tab1 - 1);
                if (Tab2 != std::string::npos) {
                    const std::size_t Tab3 = Line.find('\t', Tab2 + 1);
                    OrigUrl = Line.substr(Tab2 + 1, Tab3 == std::string::npos ? std::string::npos : Tab3 - Tab2 - 1);
                }
            }
            if (RealPath.empty() || !(P.Utf8Names ? FileExistsUtf8(RealPath) : FileExistsNotDir(RealPath))) continue;
            // A project without a recorded start is exported in full. Otherwise a file is left out
            // when it is older than the last start or its time is 0.
            if (O.RecentOnly && P.LastStart != 0) {
                const TDateTime T = GetFileDateTime(RealPath);
                if (T == 0 || T < P.LastStart) continue;
            }
            if (Type.empty()) {
                TDescr3Rec D;
                if (ReadDescrForPath(RealPath, D)) Type = D.MIME;
            }
            std::string Rel = Naming->RelativeToDownloadRoot(RealPath);
            // Name is taken before the escaping below, because it becomes a file name, while Rel
            // goes on as the basis of the page's address: "a (1).htm" becomes "a%20%281%29.htm" in
            // Rel only.
            std::string Name = LowerAscii(Rel);
            Rel = FastStringReplace(FastStringReplace(FastStringReplace(Rel, " ", "%20", rfReplaceAll), "(",
                                                      "%28", rfReplaceAll),
                                    ")", "%29", rfReplaceAll);
            // The number of folders above the file: "site\a\b.htm" gives 2.
            const auto Depth = std::int32_t(std::count(Rel.begin(), Rel.end(), '\\'));
            if (O.Target != TExportTarget::Mht) {
                Name = Naming->ExportedName(Name, RealPath, Type);
                Name = FastStringReplace(Name, "%20", " ", rfReplaceAll);
            }
            if (Name.find("..") != std::string::npos) continue;  // never above the export folder
            const std::string LowerType = LowerAscii(Type);
            const std::string LowerPath = LowerAscii(RealPath);
            // A page is parsed when its exported name ends in .html or .htm, whatever its type, or
            // when its type or source extension may hold links. The .ssi and .shtml files count
            // only when they are listed as plain text. Scripts are left out if the project asks
            // for that.
            const bool Rewrite =
                !(SkipScripts && LowerType.find("javascript") != std::string::npos) && NeedsRewrite &&
                (EndsWith(LowerAscii(Name), ".html") || EndsWith(LowerAscii(Name), ".htm") ||
                 ContainsAny(LowerType, {"x-javascript", "text/html", "application/x-shockwave-flash",
                                         "application/vnd.rn-rmadriver", "text/css", "wap.wml",
                                         "application/vnd.rn-realtext", "application/smil"}) ||
                 EndsWith(LowerPath, ".swf") ||
                 ((EndsWith(LowerPath, ".ssi") || EndsWith(LowerPath, ".shtml")) &&
                  LowerType.find("text/plain") != std::string::npos));
            const std::string Dest = IsFolderTarget(O.Target) ? Folder + Name : NewScratch();
            // Files that go into an archive unchanged are read from their source, so the scratch
            // folder is made only when a page is really rewritten.
            if (IsFolderTarget(O.Target) || Rewrite) FoldersOf(Dest);
            if (Rewrite) {
                TGetRecPtr Rec(new TGetRec());
                Rec->Depth = Depth;
                Rec->KeepAmp = KeepAmp;
                std::string Url = Rel;
                {
                    std::string Ovr = "\\" + CurrentOptions()->OvrSymbol + "ovr";
                    // Removes every such folder from the address, not just the first; each round
                    // erases at least the match, so the loop ends. The search text is put in lower
                    // case because PosLower is given its pattern that way.
                    for (std::ptrdiff_t At; (At = PosLower(LowerAscii(Ovr), Url)) > 0;) {
                        const std::size_t From = std::size_t(At - 1);
                        const std::size_t To = Url.find('\\', From + 1);
                        Url.erase(From, To == std::string::npos ? std::string::npos : To - From);
                    }
                }
                std::string Unescaped;
                // The page's address (with its scheme, so that its relative links resolve).
                if (O.AddOriginalUrl) {
                    LocalPathToUrl(Url, false, true, Unescaped);
                } else {
                    std::replace(Url.begin(), Url.end(), '\\', '/');
                    UnescapeLocalName(Url, false, true);
                    Unescaped = Url;
                }
                Rec->URL = Url;
                Rec->Work().UnescapedUrl = Unescaped;
                // The address recorded in the map is preferred; without a usable scheme the
                // address derived from the path stands in.
                Rec->Referer = HasScheme(OrigUrl) ? OrigUrl : Url;
                Rec->MIMEType = LowerType;
                Rec->JavaClass = EndsWith(LowerPath, ".class");
                Rec->Work().MhtMode = O.Target == TExportTarget::Mht;
                Rec->Work().KeepOnline = O.PreserveOnline;
                Rec->Work().LocalSource = RealPath;
                TExportNaming* Nm = Naming.get();
                // The lambda keeps a plain pointer, so Naming has to outlive Rec; it belongs to
                // the run, while Rec is made anew for each page.
                Rec->Work().OnRewriteLink = [Nm](TGetRec* Rc, std::string& Link, std::int32_t Kind,
                                                 bool NoRedirect) {
                    Nm->MapExportedLink(Rc, Link, Kind, NoRedirect);
                };
                Report({Url, RealPath, IsFolderTarget(O.Target) ? Dest : std::string()});
                if (Copies) Copies->WaitFor(Dest);  // an earlier copy to the same name ends first
                Status("Parsing (" + std::to_string(I) + "/" + std::to_string(N) + ") " + Folder + Name + ".");
                bool Done = false;
                if (O.Target == TExportTarget::TextOnly) {
                    std::int64_t Size = 0;
                    PCharBuffer Buf = LoadFileToPChar(RealPath, Size, kMaxTextSource + 1);
                    // No buffer with size 0 means an empty page, which still gets an empty text
                    // file. No buffer with another size counts as a failed read, and nothing is
                    // written.
                    if (Buf || Size == 0) {
                        std::string Text;
                        if (Buf) {
                            const std::size_t Len = HtmlToTextWithBreaks(Buf.get(), std::size_t(std::min(Size, kMaxTextSource)),
                                                                         true, true, false);
                            // The conversion works inside the buffer: its first Len bytes are now
                            // the text.
                            Text.assign(Buf.get(), Len);
                        }
                        Done = ReplaceFileBeneath(Folder, Dest, Text);
                    }
                } else {
                    TParseCall Call;
                    Call.SourceFile = RealPath;
                    Call.TargetFile = Dest;
                    Call.Writable = true;
                    Call.ParseFlags = Flags;
                    try {
                        const TParseOutcome Out = ProcessDownloadedFile(*Rec, Call);
                        Done = !Out.Failed && FileExistsNotDir(Dest);
                    } catch (const std::exception&) {
                        // An exception costs at most this one page: the loop goes on, and a target
                        // file already written still counts as done.
                        Done = FileExistsNotDir(Dest);
                    }
                }
                if (!IsFolderTarget(O.Target) && Done) AddToArchive(Dest, Name, LowerType);
                if (!IsFolderTarget(O.Target)) DeleteFileBeneath(Folder, Dest);  // archives have read it
            } else {
                Status("Copying (" + std::to_string(I) + "/" + std::to_string(N) + ") " + Folder + Name + ".");
                // Report would return at once without this option; testing it here saves the
                // address conversion for each copied file.
                if (O.MakeReport) {
                    std::string U = Rel;
                    LocalNameToUrl(U, false, true);
                    Report({U, RealPath, IsFolderTarget(O.Target) ? Dest : std::string()});
                }
                if (IsFolderTarget(O.Target)) Copies->Add(RealPath, Dest);
                else AddToArchive(RealPath, Name, LowerType);
            }
        }
        Map.CloseFile();
    }
    if (Copies) Copies->Drain();  // the project's files are written before it is reported done
    ContentsEntries(P, false);
    if (Toc) Toc->CloseTocFolder();
    if (R.reports_.ProjectFinished) R.reports_.ProjectFinished(P.IID, Exported);
}

// Completes the output in order: copies, contents page, archive, scratch files. It also runs after
// a stop, where Ok starts false, so that workers end, unfinished archives are dropped and the
// scratch folder goes.
bool TExportRun::Impl::Finish() {
    bool Ok = !Stopped();
    // Called after a stop too, because the test does not depend on Ok. A count above 0 means files
    // that could not be written; otherwise the failure was in flushing.
    if (Copies && !Copies->Finish()) {
        R.message_ = Copies->Failures() > 0
                         ? "Cannot write " + std::to_string(Copies->Failures()) + " exported files in " + Folder
                         : "Cannot flush the exported files in " + Folder;
        Ok = false;
    }
    Copies.reset();
    const std::string Contents = Folder + kContentsFileName;
    // The contents page is complete only now that the walk is over, so it goes in last. For a ZIP
    // or MAFF archive its absence is an error; for a help file it is simply left out.
    if (Ok && IsZip(O.Target) && O.MakeContents) {
        if (!FileExistsNotDir(Contents)) {
            R.message_ = "Cannot find " + Contents;
            Ok = false;
        } else if (O.Target == TExportTarget::Maff) {
            // The same page is stored under two names, which the archive accepts because only a
            // repeated name is refused.
            Ok = Zip->AddFile("1/index.htm", Contents) && Zip->AddFile("1/index.html", Contents);
        } else {
            Ok = Zip->AddFile(kContentsFileName, Contents);
        }
    }
    if (Ok && Chm && O.MakeContents && FileExistsNotDir(Contents)) {
        try {
            Chm->AddFile(kContentsFileName, Contents);
        } catch (const chm::TChmError&) {
        }
    }
    if (Ok && Zip && !Zip->Close()) {
        R.message_ = "Cannot write " + R.output_;
        Ok = false;
    }
    Zip.reset();  // without Close the archive is discarded
    if (Mht) {
        if (Ok && Mht->Created() && !Mht->Finish()) {
            R.message_ = "Cannot write " + R.output_;
            Ok = false;
        }
        Mht.reset();
    }
    if (Chm) {
        try {
            if (Ok) {
                // The table of contents must be finished before the help file that carries it.
                if (Toc) Toc->FinishToc();
                Chm->Finish();
            }
        } catch (const chm::TChmError& E) {
            R.message_ = E.what();
            Ok = false;
        }
        Chm.reset();
    }
    if (!ScratchDir.empty() && DirectoryExistsW(ScratchDir)) DeleteFolderTree(ScratchDir);
    // Keeps a more exact message set earlier; the general one is used only when none was given.
    if (!Ok && R.message_.empty()) R.message_ = "The export was stopped.";
    return Ok;
}

TExportRun::TExportRun(TExportOptions Options, std::vector<TExportNode> Selection,
                       TContentsTemplates Templates, TExportReports Reports)
    : opts_(std::move(Options)), selection_(std::move(Selection)), templates_(std::move(Templates)),
      reports_(std::move(Reports)) {}

TExportRun::~TExportRun() = default;

bool TExportRun::Run() {
    Impl I(*this);
    // Returns before Start, so no folder or file is made and the running count is not touched.
    if (selection_.empty()) return true;  // nothing selected: no output
    if (!I.Start()) return false;
    // MHT with contents needs two walks: the first only collects contents entries, so that the
    // contents page can be added ahead of the exported pages. ContentsOnly must be off again
    // before the second walk, or no files would be exported.
    if (opts_.Target == TExportTarget::Mht && opts_.MakeContents) {
        DeleteFileBeneath(I.Folder, I.Folder + kContentsFileName);
        I.ContentsOnly = true;
        for (const auto& N : selection_) I.Walk(N);
        I.ContentsOnly = false;
        const std::string Contents = I.Folder + kContentsFileName;
        if (FileExistsNotDir(Contents))
            I.Mht->AddPartFile(Contents, kContentsFileName, opts_.SelectionCaption, "text/html");
    }
    // The naming caches are on only while files are being walked, and are switched off again
    // before Finish.
    I.Naming->SetWalkCaches(true);
    for (const auto& N : selection_) {
        I.Walk(N);
        if (*stop_) break;
    }
    I.Naming->SetWalkCaches(false);
    const bool Ok = I.Finish();
    gExportingIID.store(0);
    --gRunning;
    return Ok;
}

// ---- The thread ---------------------------------------------------------------------------------------

namespace {
std::shared_ptr<TExporterSignals> NewSignals() {
    // deleteLater leaves the deletion to the event loop of the thread the object lives in, because
    // the last reference may be dropped in another thread.
    return std::shared_ptr<TExporterSignals>(new TExporterSignals, [](TExporterSignals* S) { S->deleteLater(); });
}
}  // namespace

TExporter::TExporter(TExportOptions Options, std::vector<TExportNode> Selection, TContentsTemplates Templates)
    : signals_(NewSignals()),
      run_(std::move(Options), std::move(Selection), std::move(Templates),
           TExportReports{[S = signals_](int P) { emit S->Progress(P); },
                          [S = signals_](const std::string& T) { emit S->StatusChanged(QString::fromStdString(T)); },
                          [S = signals_](std::int32_t IID, const std::string& E) {
                              emit S->ProjectFinished(IID, QString::fromStdString(E));
                          }}) {
    SetFreeOnTerminate(true);
}

TExporter::~TExporter() = default;

void TExporter::Execute() {
    const bool Ok = run_.Run();
    // Sent for success, failure and stop alike, so a receiver can rely on it to learn that the run
    // has returned.
    emit signals_->Ended(Ok, QString::fromStdString(run_.Message()));
}

}  // namespace tw
