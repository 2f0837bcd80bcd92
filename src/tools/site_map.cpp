// The site-map writer.
#include "tools/site_map.h"

#include <cstdio>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/map_strings.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "store/descr_file.h"
#include "store/folder.h"
#include "store/local_to_url.h"
#include "store/project.h"

namespace tw::sitemap {

namespace {

constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Accepts plain decimal digits only: a sign, a blank or an empty string fails. Nine digits at most
// keep the result (up to 999999999) inside a 32-bit long, so the multiplication cannot overflow.
// Out is written only on success, which lets ApplyAutoSiteMap reuse one variable for several
// fields.
bool ParseNumber(std::string_view S, long& Out) {
    if (S.empty() || S.size() > 9) return false;
    long V = 0;
    for (char C : S) {
        if (C < '0' || C > '9') return false;
        V = V * 10 + (C - '0');
    }
    Out = V;
    return true;
}

std::string TwoDigits(long V) {
    char B[8];
    std::snprintf(B, sizeof B, "%02ld", V);
    return B;
}

}  // namespace

// Index counts tenths: 7 gives "0.7" and 10 gives "1.0". Anything outside 0 to 10 falls back to
// "0.5", the value for which the TWriter constructor writes no priority line.
std::string PriorityText(int Index) {
    if (Index < 0 || Index > 10) return "0.5";
    return Index == 10 ? "1.0" : "0." + std::to_string(Index);
}

// Copies unchanged stretches in one go and replaces single bytes between them. The five XML
// special characters become entities; each byte from 128 up becomes a percent escape, so byte E9
// turns into "%E9" and a multi-byte character into several escapes. A "%" already in the URL is
// left as it is, so existing escapes are not escaped twice.
std::string EscapeUrl(std::string_view Url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string Out;
    Out.reserve(Url.size() + 16);
    std::size_t Run = 0;  // start of the bytes not yet copied
    for (std::size_t I = 0; I < Url.size(); ++I) {
        const auto B = static_cast<unsigned char>(Url[I]);
        const char* Entity = nullptr;
        switch (B) {
            case '<': Entity = "&lt;"; break;
            case '>': Entity = "&gt;"; break;
            case '"': Entity = "&quot;"; break;
            case '&': Entity = "&amp;"; break;
            case '\'': Entity = "&apos;"; break;
            default:
                // This continue belongs to the for loop: a plain ASCII byte stays in the pending
                // run and is copied later.
                if (B < 128) continue;
        }
        Out.append(Url.substr(Run, I - Run));
        Run = I + 1;
        if (Entity) {
            Out += Entity;
        } else {
            const char Esc[3] = {'%', kHex[B >> 4], kHex[B & 15]};
            Out.append(Esc, 3);
        }
    }
    Out.append(Url.substr(Run));
    return Out;
}

// Expects the name in lower case, as LastModDate passes it. January is not in the table: it shares
// the "01" returned for every unknown name.
std::string MonthNumber(std::string_view M) {
    static constexpr const char* kNames[] = {"feb", "mar", "apr", "may", "jun", "jul",
                                             "aug", "sep", "oct", "nov", "dec"};
    // The table starts at February, so index 0 stands for month 2.
    for (int I = 0; I < 11; ++I)
        if (M == kNames[I]) return TwoDigits(I + 2);
    return "01";
}

// Blanks and control characters separate parts just as commas do, and blanks around one comma add
// nothing: "a , b c" gives "a", "b", "c". Two commas in a row give an empty part between them,
// which keeps later fields in their positions.
std::vector<std::string> CommaParts(std::string_view T) {
    std::vector<std::string> Parts;
    std::size_t P = 0;
    auto Blank = [&](std::size_t I) { return I < T.size() && static_cast<unsigned char>(T[I]) <= ' '; };
    while (Blank(P)) ++P;
    while (P < T.size()) {
        const std::size_t Start = P;
        while (P < T.size() && static_cast<unsigned char>(T[P]) > ' ' && T[P] != ',') ++P;
        Parts.emplace_back(T.substr(Start, P - Start));
        while (Blank(P)) ++P;
        if (P < T.size() && T[P] == ',') {
            ++P;
            // A comma that is the very last character still announces a part, so an empty one is
            // added; the loop would end without it.
            if (P >= T.size()) Parts.emplace_back();
            while (Blank(P)) ++P;
        }
    }
    return Parts;
}

// Takes the form "Tue, 15 Nov 1994 08:12:31 GMT": six parts, the weekday is dropped, and day,
// month and year give "1994-11-15". A text with fewer than five parts, or with a day or year out
// of range, gives an empty string, and AddPage then leaves out the lastmod line.
std::string LastModDate(std::string_view LastModified) {
    std::vector<std::string> Parts = CommaParts(LastModified);
    if (Parts.size() <= 4) return {};
    Parts.erase(Parts.begin());
    // A doubled comma after the weekday leaves an empty part here, which would otherwise be read
    // as the day.
    if (Parts.front().empty()) Parts.erase(Parts.begin());
    if (Parts.size() < 3) return {};
    long Day = 0, Year = 0;
    if (!ParseNumber(Parts[0], Day) || Day < 1 || Day > 31) return {};
    if (!ParseNumber(Parts[2], Year) || Year <= 1900 || Year > 9999) return {};
    return std::to_string(Year) + "-" + MonthNumber(LowerAscii(Parts[1])) + "-" + TwoDigits(Day);
}

// ---- TWriter ------------------------------------------------------------------------------------

TWriter::TWriter(TOptions Options) : opts_(std::move(Options)) {
    // File names are appended directly to Folder later on, so it must end in a separator.
    if (opts_.Folder.empty() || (opts_.Folder.back() != '\\' && opts_.Folder.back() != '/'))
        opts_.Folder += '\\';
    // The lines that are the same for every page are built once here. Frequency 0 or one out of
    // range leaves freqLine_ empty, and no changefreq line is written.
    if (opts_.Frequency > 0 && opts_.Frequency < kFrequencyCount)
        freqLine_ = "  <changefreq>" + LowerAscii(kFrequencies[opts_.Frequency]) + "</changefreq>\r\n";
    if (opts_.Priority != "0.5") prioLine_ = "  <priority>" + opts_.Priority + "</priority>\r\n";
    header_ = std::string(kXmlDecl) + "\r\n<urlset xmlns=\"" + kNamespace + "\">";
}

std::string TWriter::FileName(std::int32_t K) { return "SiteMap" + std::to_string(K) + ".xml"; }

// Writes the file numbered fileCount_. Clearing open_ makes the next AddPage start a new number;
// after a failure the page text and open_ stay as they were, and error_ holds the message.
bool TWriter::SaveCurrent() {
    const std::string Text = header_ + "\r\n" + body_ + "</urlset>\r\n";
    const std::string Name = FileName(fileCount_);
    if (!ReplaceFileBeneath(opts_.Folder, opts_.Folder + Name, Text)) {
        error_ = "Cannot write the site map " + opts_.Folder + Name + ".";
        return false;
    }
    open_ = false;
    body_.clear();
    return true;
}

bool TWriter::AddPage(std::string_view Url, std::string_view LastMod) {
    if (!open_) {
        open_ = true;
        ++fileCount_;
        urls_ = 0;
        // The 2 is the line break that SaveCurrent puts between the header and the pages.
        size_ = std::int64_t(header_.size()) + 2;
        body_.clear();
    }
    std::string Block = "<url>\r\n  <loc>" + EscapeUrl(Url) + "</loc>\r\n";
    Block += freqLine_;
    Block += prioLine_;
    if (!LastMod.empty()) Block += "  <lastmod>" + std::string(LastMod) + "</lastmod>\r\n";
    Block += "</url>";
    body_ += Block;
    body_ += "\r\n";
    ++urls_;
    ++pages_;
    size_ += std::int64_t(Block.size()) + 2;
    // Tested after the page is in, so the file closes with the page that brings it to
    // kMaxUrlsPerFile. The next file is opened only when another page arrives, so no empty file is
    // left behind.
    if (urls_ > kMaxUrlsPerFile - 1 || size_ > kMaxFileBytes) return SaveCurrent();
    return true;
}

// Must follow the last AddPage, since it saves the file still open before listing files 1 to
// fileCount_. Without a page nothing is written, not even the index.
bool TWriter::Finish(std::string_view IndexBase, std::string_view Today) {
    if (open_ && !SaveCurrent()) return false;
    if (fileCount_ == 0) return true;
    std::string Index = std::string(kXmlDecl) + "\r\n<sitemapindex xmlns=\"" + kNamespace + "\">\r\n";
    for (std::int32_t K = 1; K <= fileCount_; ++K) {
        Index += "<sitemap>\r\n  <loc>" + EscapeUrl(std::string(IndexBase) + FileName(K)) +
                 "</loc>\r\n  <lastmod>" + std::string(Today) + "</lastmod>\r\n</sitemap>\r\n";
    }
    Index += "</sitemapindex>\r\n";
    if (!ReplaceFileBeneath(opts_.Folder, opts_.Folder + kIndexFileName, Index)) {
        error_ = "Cannot write the site map index " + opts_.Folder + kIndexFileName + ".";
        return false;
    }
    return true;
}

// ---- Projects -------------------------------------------------------------------------------------

TProjectSnapshot SnapshotOf(TDClass& Project) {
    // WriteSiteMaps reads the map from disk, so the project's current map has to be saved first.
    Project.SaveUrlMap();
    TProjectSnapshot S;
    S.MapFile = Project.UrlMapFileName();
    S.DownloadDir = LowerAscii(Project.GetDownloadDir());
    // The closing "\" keeps the prefix test in WriteSiteMaps from taking "c:\site2\a.htm" as lying
    // below "c:\site".
    if (S.DownloadDir.empty() || S.DownloadDir.back() != '\\') S.DownloadDir += '\\';
    S.FirstUrl = Project.GetFirstUrl();
    return S;
}

// Walks folders depth first, so the projects keep their tree order. A null Node adds nothing,
// because both casts then give null.
void CollectProjects(TQBClass* Node, std::vector<TProjectSnapshot>& Out) {
    if (auto* P = dynamic_cast<TDClass*>(Node)) {
        Out.push_back(SnapshotOf(*P));
    } else if (auto* F = dynamic_cast<TDContainer*>(Node)) {
        for (auto& Child : F->Children) CollectProjects(Child.get(), Out);
    }
}

namespace {

// "scheme://host/" of a URL; empty when it has no host.
std::string HostRoot(std::string_view Url) {
    const std::size_t Scheme = Url.find("://");
    if (Scheme == std::string_view::npos || Scheme == 0) return {};
    // The search starts behind "://", whose own slashes would otherwise end the host at once.
    std::size_t End = Url.find_first_of("/?#", Scheme + 3);
    if (End == std::string_view::npos) End = Url.size();
    if (End == Scheme + 3) return {};
    return LowerAscii(Url.substr(0, End)) + "/";
}

}  // namespace

// Works from the snapshots alone and does not touch the project tree. A project whose map is
// missing or cannot be opened is skipped; a failed write ends the whole run. Stop only ends the
// collecting: the pages gathered so far are still saved and indexed by Finish.
TResult WriteSiteMaps(const TOptions& Options, const std::vector<TProjectSnapshot>& Projects,
                      const TProgress& Progress, const std::atomic<bool>& Stop) {
    TResult R;
    ForceDirectoriesFull(Options.Folder);
    if (!DirectoryExistsW(Options.Folder)) {
        R.Ok = false;
        R.Message = "Cannot create the folder " + Options.Folder + ".";
        return R;
    }
    TWriter W(Options);
    std::string IndexBase;
    for (const TProjectSnapshot& P : Projects) {
        // The first start URL with a host supplies the base for the index entries, even if that
        // project is then skipped. Failing that, the first listed page with a host does.
        if (IndexBase.empty()) IndexBase = HostRoot(P.FirstUrl);
        if (Stop) break;
        if (!FileExistsNotDir(P.MapFile)) continue;
        TMapStrings Map;
        if (!Map.Open(P.MapFile)) continue;
        const std::int32_t N = Map.Count();
        // Position -1 announces a new project with its line count; the later calls carry the line
        // index and a count of 0.
        if (Progress) Progress(-1, N);
        std::string Line;
        for (std::int32_t I = 0; I < N && !Stop; ++I) {
            if (Progress) Progress(I, 0);
            Map.Get(I, Line);
            const std::size_t Tab = Line.find('\t');
            // Looks for the type only behind the tab, so a path that happens to contain
            // "text/html" does not count. PosLower gives a position from 1, and 0 or less means
            // not found.
            if (Tab == std::string::npos || PosLower("text/html", std::string_view(Line).substr(Tab)) <= 0)
                continue;
            const std::string Path = Line.substr(0, Tab);
            if (!StartsWithLower(Path, P.DownloadDir)) continue;
            std::string Url = Path.substr(P.DownloadDir.size());
            LocalNameToUrl(Url, true, true);
            if (IndexBase.empty()) IndexBase = HostRoot(Url);
            TDescr3Rec D;
            std::string LastMod;
            if (ReadDescrForPath(Path, D)) LastMod = LastModDate(D.Modf);
            if (!W.AddPage(Url, LastMod)) {
                R.Ok = false;
                R.Message = W.Error();
                return R;
            }
        }
        Map.CloseFile();
    }
    if (!W.Finish(IndexBase, FormatDateTimePattern("yyyy-mm-dd", Now()))) {
        R.Ok = false;
        R.Message = W.Error();
    } else if (W.Pages() == 0) {
        R.Message = "No HTML page to list: no site map was written.";
    }
    R.Files = W.Files();
    R.Pages = W.Pages();
    return R;
}

// ---- The thread -----------------------------------------------------------------------------------

TExporter::TExporter(TOptions Options, std::vector<TProjectSnapshot> Projects,
                     std::function<void(const TResult&)> Done, TProgress Progress)
    : opts_(std::move(Options)), projects_(std::move(Projects)), done_(std::move(Done)),
      progress_(std::move(Progress)) {
    // The thread object frees itself when it ends, so its creator must not rely on the pointer
    // after that.
    SetFreeOnTerminate(true);
}

void TExporter::Execute() {
    TResult R = WriteSiteMaps(opts_, projects_, progress_, stop_);
    // The queued call may run after this object is gone, so it captures copies of the callback and
    // the result instead of this.
    if (done_) Thread::Queue([Done = done_, R] { Done(R); });
}

// Value reads "folder;recent,frequency,priority": "D:\maps;1,,7" sets the folder, Recent to true
// and Priority to "0.7". A field that is missing, empty or out of range keeps what Options or
// Recent held before, and without a semicolon nothing changes.
void ApplyAutoSiteMap(std::string_view Value, TOptions& Options, bool& Recent) {
    const std::size_t Semi = Value.find(';');
    if (Semi == std::string_view::npos) return;
    Options.Folder = std::string(TrimBlanks(Value.substr(0, Semi)));
    const std::vector<std::string> Parts = CommaParts(Value.substr(Semi + 1));
    long N = 0;
    if (Parts.size() > 0 && ParseNumber(Parts[0], N)) Recent = N != 0;
    if (Parts.size() > 1 && ParseNumber(Parts[1], N) && N < kFrequencyCount) Options.Frequency = int(N);
    if (Parts.size() > 2 && ParseNumber(Parts[2], N) && N <= 10) Options.Priority = PriorityText(int(N));
}

bool AutoSiteMapValue(std::string_view OptionText, std::string& Value) {
    static constexpr std::string_view kKey = "autositemap=";
    const std::ptrdiff_t At = PosLower(kKey, OptionText);
    if (At <= 0) return false;
    // At counts from 1, so a key at the very start (At = 1) puts the value at offset 12, the key's
    // length.
    std::string_view V = OptionText.substr(std::size_t(At - 1) + kKey.size());
    // The value ends at the line break; without one, the count is npos and the rest of the text is
    // taken.
    Value = std::string(V.substr(0, V.find_first_of("\r\n")));
    return true;
}

}  // namespace tw::sitemap
