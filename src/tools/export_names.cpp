// Export file naming and link mapping.
#include "tools/export_names.h"

#include <algorithm>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "foundation/masks.h"
#include "foundation/strsearch.h"
#include "store/descr_file.h"
#include "store/local_to_url.h"
#include "store/overflow_dirs.h"

namespace tw {

namespace {

constexpr std::size_t kDirCacheLimit = 10000;
constexpr std::size_t kJolietMax = 64;
constexpr std::size_t kJolietCut = 62;
constexpr std::size_t kJolietDot = 55;  // 1-based position of the "." after shortening
constexpr std::size_t kExtMax = 5;
constexpr std::int64_t kStubMaxSize = 512;
constexpr std::size_t kStubHead = 1000;
constexpr int kMaxSuffix = 999999;
// The text before the "*" is 55 characters long, and StubTarget takes the target from that offset;
// a change here has to change the number there.
constexpr std::string_view kStubMask =
    "^<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=*\"><TITLE>302 File moved</TITLE></HEAD></HTML>$";
constexpr std::string_view kAdsScript = "googlesyndication.com/pagead/show_ads.js";

// Digits are not in this set. JolietSegment cuts the extension of an overlong segment at the first
// character outside it, so "mp4" is left as "mp" there.
bool InJolietExtSet(unsigned char C) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z')) return true;
    return std::string_view("!$-_~").find(char(C)) != std::string_view::npos;
}
bool IsSep(char C) { return C == '\\' || C == '/'; }

std::string ReplaceAll(std::string_view S, std::string_view A, std::string_view B) {
    return FastStringReplace(S, A, B, rfReplaceAll);
}

std::string Ext(std::string_view Name) {
    const std::size_t Dot = Name.rfind('.');
    if (Dot == std::string_view::npos) return {};
    const std::size_t Sep = Name.find_last_of("\\/");
    if (Sep != std::string_view::npos && Sep > Dot) return {};
    return std::string(Name.substr(Dot + 1));
}

// Removes the first segment that begins with Prefix (a separator and the segment's start), up to
// the next backslash at least seven characters further on.
void RemoveSegment(std::string& S, std::string_view Prefix) {
    // Example: "a\_25&ovr0\b.htm" becomes "a\b.htm". A prefix found in the last segment has no
    // backslash after it, and the text then stays as it is.
    const std::ptrdiff_t At = PosLower(LowerAscii(Prefix), S);
    if (At <= 0) return;
    const std::size_t From = std::size_t(At - 1);
    const std::size_t To = S.find('\\', From + 7);
    if (To == std::string::npos) return;
    S.erase(From, To - From);
}

// One content type rule: Types are looked for anywhere in the lower-case type, Kept are the
// extensions that already fit, and Appended is added to a name with another one. A null Appended
// marks the text/plain rule, which rewrites the extension instead.
struct TExtRule {
    std::vector<const char*> Types;
    std::vector<const char*> Kept;
    const char* Appended;
};

const std::vector<TExtRule>& ExtRules() {
    // The rules are tried from the top, and the first one that changes the name ends the search. A
    // rule whose Kept holds the extension changes nothing, and the search goes on with the rules
    // below.
    static const std::vector<TExtRule> Rules = {
        {{"image/gif"}, {"gif"}, ".gif"},
        {{"video/mp4"}, {"mp4"}, ".mp4"},
        {{"video/webm"}, {"webm"}, ".webm"},
        {{"javascript"}, {"js"}, ".js"},
        {{"video/x-ms-wmv"}, {"wmv"}, ".wmv"},
        {{"audio/x-mpegurl"}, {"m3u"}, ".m3u"},
        {{"audio/x-ms-wma"}, {"wma"}, ".wma"},
        {{"image/png", "image/x-png"}, {"png"}, ".png"},
        {{"image/tif"}, {"tif", "tiff"}, ".tif"},
        {{"image/jpeg", "image/pjpeg", "application/vnd.rn-jpegstream"}, {"jpg", "jpeg"}, ".jpg"},
        {{"application/vnd.rn-rmadriver"}, {"smi", "smil"}, ".smi"},
        {{"application/x-gzip", "application/zip"},
         {"zip", "docx", "xlsx", "pptx", "docm", "xlsm", "pptm"}, ".zip"},
        {{"application/x-shockwave-flash"}, {"swf"}, ".swf"},
        {{"powerpoint"}, {"ppt"}, ".ppt"},
        {{"msword"}, {"doc"}, ".doc"},
        {{"ms-excel"}, {"xls"}, ".xls"},
        {{"application/pdf", "application/x-pdf"}, {"pdf"}, ".pdf"},
        {{"text/css"}, {"css"}, ".css"},
        {{"text/plain"}, {}, nullptr},  // "html" in the extension: it becomes "htm"
        {{"wap.wml"}, {"htm", "wml"}, ".wml"},
        {{"+xml", "/xml"}, {"xml", "rss", "svg"}, ".xml"},
    };
    return Rules;
}

}  // namespace

bool InJolietSet(unsigned char C) {
    if ((C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z')) return true;
    return std::string_view(" !#$'()-._`{}~").find(char(C)) != std::string_view::npos;
}

TExportNaming::TExportNaming(TNamingSettings Settings) : s_(std::move(Settings)) {
    // Reserves the name of the contents page: with NoSubfolders an exported file of that name
    // becomes "contents0.htm".
    flatNames_["contents.htm"] = 0;
}

// Switches to another project. The rename table, the used names and the flat name counters are
// kept, so the numbering does not start afresh with each project; root_ is derived again on the
// next call of RelativeToDownloadRoot.
void TExportNaming::SetProject(std::string DownloadDir, std::string BaseDir, bool KeepAmp,
                               bool OnlineFallback, bool Utf8Names) {
    downloadDir_ = LowerAscii(DownloadDir);
    baseDir_ = std::move(BaseDir);
    if (!baseDir_.empty() && !IsSep(baseDir_.back())) baseDir_ += '\\';
    keepAmp_ = KeepAmp;
    onlineFallback_ = OnlineFallback;
    utf8_ = Utf8Names;
    root_.clear();
}

// While on, FileKnown remembers each answer, so a file that appears or vanishes later goes
// unnoticed. Switching on again starts with empty sets.
void TExportNaming::SetWalkCaches(bool On) {
    if (On) {
        knownFiles_ = std::make_unique<std::unordered_set<std::string>>();
        missingFiles_ = std::make_unique<std::unordered_set<std::string>>();
    } else {
        knownFiles_.reset();
        missingFiles_.reset();
    }
}

// Cuts the download root off Path and keeps the root in root_ for the paths that follow. The root
// is the project's download folder, else the last listed download folder Path begins with, else
// what stands before a host name. Without any of them the path comes back whole, apart from one
// leading separator.
std::string TExportNaming::RelativeToDownloadRoot(std::string_view Path) {
    const std::string Lower = LowerAscii(Path);
    if (root_.empty() && !downloadDir_.empty() && StartsWith(Lower, downloadDir_)) root_ = downloadDir_;
    if (root_.empty() || !StartsWith(Lower, root_)) {
        std::string Found;
        for (auto It = s_.DownloadFolders.rbegin(); It != s_.DownloadFolders.rend(); ++It) {
            const std::string D = LowerAscii(*It);
            if (!D.empty() && StartsWith(Lower, D)) {
                Found = D;
                break;
            }
        }
        if (Found.empty()) {
            // Up to the separator before the first segment that holds two dots (a host name).
            std::size_t Start = 0;
            while (Start < Lower.size()) {
                std::size_t End = Lower.find_first_of("\\/", Start);
                if (End == std::string::npos) End = Lower.size();
                const std::string_view Seg = std::string_view(Lower).substr(Start, End - Start);
                if (std::count(Seg.begin(), Seg.end(), '.') >= 2) {
                    Found = Lower.substr(0, Start);
                    break;
                }
                Start = End + 1;
            }
        }
        root_ = Found;
    }
    std::string Rel(Path.substr(std::min(root_.size(), Path.size())));
    if (!Rel.empty() && IsSep(Rel[0])) Rel.erase(0, 1);
    return Rel;
}

std::string TExportNaming::ContentTypeOf(std::string_view SourcePath) {
    std::string P(SourcePath);
    if (keepAmp_) P = ReplaceAll(P, "&amp;", "&");
    TDescr3Rec D;
    if (!ReadDescrForPath(P, D)) return {};
    return D.MIME;
}

void TExportNaming::Register(std::string_view Stored, std::string& Exported) {
    if (s_.NamesFormat != 0) {
        ConvertPathNames(Exported, Stored);
        // The stored name keeps this decision whatever its segments looked like.
    }
    renames_[std::string(Stored)] = Exported;
    usedNames_.insert(Exported);
}

// Flattens the path, corrects the extension by content type and registers the outcome. True means
// that Name is final, the conversion of its segments included; false leaves that conversion to the
// caller, and Name may still differ from what came in.
bool TExportNaming::StandardizeName(std::string_view SourcePath, std::string& Name,
                                    std::string& ContentType) {
    const std::string Stored = Name;
    Name = ReplaceAll(Name, "_252520", "%20");
    if (s_.NoSubfolders) {
        const std::size_t Sep = Name.find_last_of("\\/");
        if (Sep != std::string::npos) {
            const std::string Folder = Name.substr(0, Sep);
            const std::string File = Name.substr(Sep + 1);
            const std::size_t Prev = Folder.find_last_of("\\/");
            if (Prev == std::string::npos) {
                Name = File;
            } else {
                std::string Part = Folder.substr(Prev + 1) + "_";
                if (s_.NamesFormat == 2) std::replace(Part.begin(), Part.end(), '.', '_');
                Name = Part + File;
            }
        }
        auto [It, New] = flatNames_.try_emplace(Name, 0);
        // The first file keeps its name, and the next ones get 0, 1 and so on before the last dot:
        // x.htm, x0.htm, x1.htm.
        if (!New) {
            const std::string Counter = std::to_string(It->second++);
            const std::size_t Dot = Name.rfind('.');
            if (Dot == std::string::npos) Name += Counter;
            else Name.insert(Dot, Counter);
        }
    }
    bool Applied = false;
    if (s_.StandardExtensions) {
        std::string E = Ext(Name);
        std::string Type = ContentType.substr(0, 34);
        if (Type.empty()) Type = ContentTypeOf(SourcePath).substr(0, 34);
        Type = LowerAscii(Type);
        // The type is handed back as found; the text/html assumed below for an untyped .asp source
        // stays local.
        ContentType = Type;
        if (s_.AspAsHtml && LowerAscii(SourcePath).find(".asp") != std::string::npos &&
            TrimBlanks(Type).empty()) {
            Type = "text/html";
            E.clear();
        }
        const std::string LowerE = LowerAscii(E);
        if (s_.Target == TExportTarget::TextOnly && Type.find("text/html") != std::string::npos) {
            if (LowerE != "txt") {
                Name += ".txt";
                Applied = true;
            }
        } else if (Type.find("text/html") != std::string::npos) {
            if (LowerE != "htm" && LowerE != "html" && LowerE != "xsl") {
                // "a.php" becomes "a.htm", while "a.cgi" becomes "a.cgi.htm".
                if (EndsWithLower(Name, ".php") || EndsWithLower(Name, ".asp"))
                    Name.replace(Name.size() - 4, 4, ".htm");
                else
                    Name += ".htm";
                Applied = true;
            }
        } else {
            for (const TExtRule& R : ExtRules()) {
                const bool Matches = std::any_of(R.Types.begin(), R.Types.end(), [&](const char* T) {
                    return Type.find(T) != std::string::npos;
                });
                if (!Matches) continue;
                if (!R.Appended) {  // text/plain
                    if (LowerE.find("html") == std::string::npos) continue;
                    // E holds "html" here, so "a.html" and "a.shtml" both become "a.htm".
                    Name.replace(Name.size() - E.size(), E.size(), "htm");
                } else {
                    if (std::any_of(R.Kept.begin(), R.Kept.end(), [&](const char* K) { return LowerE == K; }))
                        continue;
                    Name += R.Appended;
                }
                Applied = true;
                break;
            }
        }
    }
    // A flat name is registered even when its extension stayed, because working it out again from
    // the stored name would move the counter and give another name.
    if (Applied || s_.NoSubfolders) {
        Register(Stored, Name);
        return true;
    }
    return false;
}

// Makes one path segment fit: characters are filtered, an overlong name is cut, and a number is
// added where a cut base or an empty one calls for it. Parent is the converted path before the
// segment, with its separator, because usedNames_ holds whole paths.
std::string TExportNaming::JolietSegment(std::string Segment, std::string_view Parent) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string S;
    for (std::size_t I = 0; I < Segment.size(); ++I) {
        const auto C = static_cast<unsigned char>(Segment[I]);
        if (C >= 128) {
            // A byte such as 0xE9 becomes the two characters "e9", so the length test below works
            // on the longer text.
            S += kHex[C >> 4];
            S += kHex[C & 15];
        } else if (C == '&' && keepAmp_ && Segment.compare(I, 4, "&amp") == 0) {
            I += 3;
        } else if (InJolietSet(C)) {
            S += char(C);
        }
    }
    const bool TooLong = S.size() > kJolietMax;  // before a "." is added
    std::size_t Dot = S.rfind('.');
    if (Dot == std::string::npos) {
        // Gives the name a dot to split at; with an empty extension it ends up last, where it is
        // taken off again before the return.
        S += '.';
        Dot = S.size() - 1;
    }
    // Nothing stands before the dot, as with ".htm" or a segment whose characters were all
    // dropped; the suffix and its number then serve as the base.
    bool Suffix = Dot == 0 || S.size() == 1;
    std::string Base = S.substr(0, Dot), E = S.substr(Dot + 1);
    if (TooLong) {
        if (E.size() > kExtMax) E.resize(kExtMax);
        for (std::size_t I = 0; I < E.size(); ++I)
            if (!InJolietExtSet(static_cast<unsigned char>(E[I]))) {
                E.resize(I);
                break;
            }
        if (Base.size() + 1 + E.size() > kJolietCut) {
            Base.resize(std::min(Base.size(), kJolietDot - 1));
            Suffix = true;
        }
    }
    std::string Result;
    if (Suffix) {
        for (int N = 1; N <= kMaxSuffix; ++N) {
            const std::string Digits = std::to_string(N);
            // Makes room for the number, at most one character a try. A base cut to 54 has 53 at N
            // = 1 and 52 from N = 2 on; the two digits at N = 10 take it to 51.
            if (Base.size() + 1 + Digits.size() + 1 > kJolietDot && !Base.empty()) Base.pop_back();
            Result = Base + s_.SuffixChar + Digits + "." + E;
            std::string Test = std::string(Parent) + Result;
            if (!Test.empty() && Test.back() == '.') Test.pop_back();
            if (!usedNames_.count(Test)) break;
        }
    } else {
        Result = Base + "." + E;
    }
    if (!Result.empty() && Result.back() == '.') Result.pop_back();
    return Result;
}

// Converts Name segment by segment and notes each prefix under its original spelling, so later
// files of the same folder get the same converted folder. "a+b\c.htm" becomes "ab\c.htm" and "a+b"
// is noted as "ab"; a later "a+b\d.htm" then starts behind that prefix.
void TExportNaming::ConvertPathNames(std::string& Name, std::string_view StoredName) {
    if (s_.NamesFormat == 0 || Name.empty()) return;
    const std::string Original = Name;
    std::size_t Start = 0;
    std::string Acc, Converted;
    // The longest registered prefix that ends before a separator.
    for (std::size_t I = Name.size(); I-- > 0;) {
        if (!IsSep(Name[I])) continue;
        auto It = renames_.find(Name.substr(0, I));
        if (It != renames_.end()) {
            Acc = Name.substr(0, I);
            Converted = It->second;
            Start = I;
            break;
        }
    }
    while (Start < Name.size()) {
        std::size_t SegStart = Start;
        std::string Sep;
        if (IsSep(Name[SegStart])) {
            Sep.assign(1, Name[SegStart]);
            ++SegStart;
        }
        std::size_t SegEnd = Name.find_first_of("\\/", SegStart);
        if (SegEnd == std::string::npos) SegEnd = Name.size();
        const std::string Segment = Name.substr(SegStart, SegEnd - SegStart);
        Acc = Acc.empty() ? Segment : Acc + "\\" + Segment;
        const std::string Parent = Converted + Sep;
        const std::string Seg = JolietSegment(Segment, Parent);
        const std::string Rest = Name.substr(SegEnd);
        Converted = Parent + Seg;
        Name = Converted + Rest;
        // Register passes a Name whose folder or extension is already changed; the whole path is
        // then filed under the stored name, the one later lookups use.
        const std::string Key = (!StoredName.empty() && Acc == Original) ? std::string(StoredName) : Acc;
        renames_[Key] = Converted;
        usedNames_.insert(Converted);
        // Name was rewritten above, so the next separator stands at the end of the converted part
        // and not at SegEnd.
        Start = Converted.size();
    }
}

std::string TExportNaming::ExportedName(std::string_view StoredRel, std::string_view SourcePath,
                                        std::string ContentType) {
    std::string Name = LowerAscii(StoredRel);
    if (auto It = renames_.find(Name); It != renames_.end()) return It->second;
    const std::string Stored = Name;
    // When StandardizeName answers true, the segments are converted already if the format asks for
    // it; a second conversion could take another number.
    if (!StandardizeName(SourcePath, Name, ContentType)) ConvertPathNames(Name, {});
    // Flat names count up and short names take the next free candidate, so a second call for
    // the same stored name must find the first answer rather than make another.
    if (s_.NamesFormat != 0 || s_.NoSubfolders || s_.StandardExtensions) renames_.emplace(Stored, Name);
    return Name;
}

bool TExportNaming::FileKnown(const std::string& Full) {
    if (knownFiles_ && knownFiles_->count(Full)) return true;
    if (missingFiles_ && missingFiles_->count(Full)) return false;
    std::string P = Full;
    const bool Exists = (utf8_ ? FileExistsUtf8(P) : FileExistsNotDir(P)) ||
                        (s_.DirOverload && ApplyOverflowFolder(P, utf8_));
    if (knownFiles_) (Exists ? *knownFiles_ : *missingFiles_).insert(Full);
    return Exists;
}

bool TExportNaming::IsDirectory(const std::string& Full) {
    if (auto It = dirCache_.find(Full); It != dirCache_.end()) return It->second;
    // Dropping the cache costs just new disk queries; it bounds the memory of a long export.
    if (dirCache_.size() > kDirCacheLimit) dirCache_.clear();
    const bool D = DirectoryExistsW(Full);
    dirCache_[Full] = D;
    return D;
}

std::string TExportNaming::StubTarget(std::string_view Head) {
    if (!MatchesMask(Head, kStubMask)) return {};
    const std::string_view After = Head.substr(std::min<std::size_t>(55, Head.size()));
    return std::string(After.substr(0, After.find('"')));
}

// Replaces Path, relative to Base and with backslashes, by the file that a saved redirect stub or
// a media metafile points to. Level 0 follows one further step and Level 1 none, so two redirects
// at most are taken and a loop of stubs ends.
void TExportNaming::ResolveRedirects(std::string& Path, const std::string& Base, int Level) {
    if (notRedirects_.count(Path)) return;
    if (auto It = redirects_.find(Path); It != redirects_.end()) {
        Path = It->second;
        if (Level == 0) ResolveRedirects(Path, Base, 1);
        return;
    }
    std::string Full = Base + ReplaceAll(Path, "%2b", "+");
    std::string Rel = Path;
    if (IsDirectory(Full)) {
        Full += "\\default.htm";
        // The added backslash makes the folder itself the base of a relative target: "a\b\" gives
        // the Folder "a\b", where "a\b" would give "a".
        Rel += "\\";
    }
    const bool Exists = FileKnown(Full);
    std::string Target;
    // A file of kStubMaxSize bytes or more is passed over without being read, unless its name
    // holds ".ram".
    if (Exists && (Rel.find(".ram") != std::string::npos || FileSizeByName(Full) < kStubMaxSize)) {
        const std::string Head = LoadFileHeadUtf8(Full, std::int64_t(kStubHead));
        std::string Type;
        TDescr3Rec D;
        if (ReadDescrForPath(Full, D)) Type = LowerAscii(D.MIME);
        if (!EndsWith(Rel, ".ram") && Type.find("audio/x-pn-realaudio") == std::string::npos) {
            Target = StubTarget(Head);
        } else {
            Target = Head.substr(0, Head.find_first_of("\r\n"));
            if (!Target.empty()) {
                notRedirects_.insert(Path);  // a metafile: its target is no stub
            }
        }
        if (!Target.empty()) {
            const std::size_t Last = Rel.find_last_of('\\');
            std::string Folder = Last == std::string::npos ? std::string() : Rel.substr(0, Last);
            bool Above = false;  // the target would climb above the project's base folder
            // Each "../" takes one folder off: from "a\b\c.htm" the target "../d.htm" ends as
            // "a\d.htm". Going up from an empty Folder sets Above, and the target is then refused.
            while (StartsWith(Target, "../")) {
                Target.erase(0, 3);
                if (Folder.empty()) Above = true;
                const std::size_t Up = Folder.find_last_of('\\');
                Folder = Up == std::string::npos ? std::string() : Folder.substr(0, Up);
            }
            if (Above || Target.find("..") != std::string::npos || (!Target.empty() && Target[0] == '/')) {
                Target.clear();  // never above the project's base folder
            } else {
                std::replace(Target.begin(), Target.end(), '/', '\\');
                Target = Folder.empty() ? Target : Folder + "\\" + Target;
                redirects_[Path] = Target;
                Path = Target;
                if (Level == 0) ResolveRedirects(Path, Base, 1);
                return;
            }
        }
    }
    if (Exists) {
        notRedirects_.insert(Path);
    } else if (onlineFallback_) {
        // Path may come back as an online URL, which is why MapExportedLink looks for "://" after
        // this call.
        UnescapeLocalName(Path, false, true);
    }
}

// Rewrites Link in place for the exported page. The order matters: the stored path is settled on
// disk first (redirects, overflow folder, default document), then ExportedName gives the name the
// file is exported under, and the URL escapes come last, since neither the disk nor the rename
// table knows the escaped form.
void TExportNaming::MapExportedLink(TGetRec* Rec, std::string& Link, std::int32_t Kind,
                                    bool NoRedirect) {
    if (stop_ && *stop_ && Rec) {
        Rec->Work().StopRequested = true;
        return;
    }
    // This target uses no export names: the path is resolved against the download folder and then
    // unescaped with forward slashes, unless it already is an online URL.
    if (s_.Target == TExportTarget::Mht) {
        std::string P = Link;
        std::replace(P.begin(), P.end(), '/', '\\');
        ResolveRedirects(P, downloadDir_, 0);
        if (P.find("://") == std::string::npos) {
            std::replace(P.begin(), P.end(), '\\', '/');
            UnescapeLocalName(P, false, true);
        }
        Link = P;
        return;
    }
    if (EndsWithLower(Link, std::string(kAdsScript))) {
        Link = ".";
        return;
    }
    // The fragment is no part of the file name; it is set aside for the lookups and put back at
    // the end.
    std::string Fragment;
    if (const std::size_t Hash = Link.find('#'); Hash != std::string::npos) {
        Fragment = Link.substr(Hash);
        Link.resize(Hash);
    }
    // Noted before the letters are lowered, since the script's name gets its capitals back at the
    // end.
    const bool MochiKit = Link.find("MochiKit.js") != std::string::npos;
    std::string L;
    for (std::size_t I = 0; I < Link.size(); ++I) {
        const char C = Link[I];
        // Only these escapes in this spelling are undone: "Docs/My%20File.htm" becomes "docs\my
        // file.htm", while "%2b" stays as it is and ResolveRedirects reads it as "+" for the disk.
        if (C == '%' && I + 2 < Link.size()) {
            const std::string_view Code = std::string_view(Link).substr(I + 1, 2);
            const char* Map = nullptr;
            if (Code == "20") Map = " ";
            else if (Code == "28") Map = "(";
            else if (Code == "29") Map = ")";
            else if (Code == "2B") Map = "+";
            else if (Code == "2C") Map = ",";
            else if (Code == "5B") Map = "[";
            else if (Code == "5D") Map = "]";
            if (Map) {
                L += Map;
                I += 2;
                continue;
            }
        }
        if (C == '/') L += '\\';
        else L += Kind == 3 ? C : LowerAsciiChar(C);
    }
    if (!keepAmp_) L = ReplaceAll(ReplaceAll(L, "&amp;", "&"), "%26", "&");
    const std::string Base = baseDir_;
    if (!s_.FasterExport && !NoRedirect) ResolveRedirects(L, Base, 0);
    if (L.find("://") != std::string::npos) {  // an online URL (on-line fallback)
        Link = L + Fragment;
        return;
    }
    RemoveSegment(L, "\\_25&ovr");
    RemoveSegment(L, "\\" + s_.OvrSymbol + "ovr");
    const std::string Full = Base + L;
    if (!s_.FasterExport && s_.DirOverload && !FileKnown(Full)) {
        const std::size_t Sep = Full.find_last_of('\\');
        const std::string Folder = Sep == std::string::npos ? std::string() : Full.substr(0, Sep);
        const std::string File = Sep == std::string::npos ? Full : Full.substr(Sep + 1);
        // The search counts from 0 and ends at the first folder that is missing, so it relies on a
        // numbering without gaps.
        for (int N = 0; N < kMaxOverflowFolders; ++N) {
            const std::string Ovr = Folder + "\\" + s_.OvrSymbol + "Ovr" + std::to_string(N);
            if (!IsDirectory(Ovr)) break;
            if (FileExistsNotDir(Ovr + "\\" + File)) {
                const std::size_t LSep = L.find_last_of('\\');
                L = (LSep == std::string::npos ? std::string() : L.substr(0, LSep)) + "\\" +
                    s_.OvrSymbol + "Ovr" + std::to_string(N) + "\\" + File;
                break;
            }
        }
    }
    if (!s_.FasterExport && IsDirectory(Full) && FileExistsNotDir(Full + "\\" + s_.DefaultDoc)) {
        if (!L.empty() && L.back() != '\\') L += '\\';
        L += s_.DefaultDoc;
    }
    if (s_.Target != TExportTarget::ViewerExe) {
        // An overflow folder or the default document may have brought capitals in, and Kind 3 kept
        // its own until here; the rename table is looked up in lower case.
        L = LowerAscii(L);
        L = ExportedName(L, Base + L, {});
    }
    std::string Out;
    bool AfterAt = false;
    for (std::size_t I = 0; I < L.size(); ++I) {
        const char C = L[I];
        if (C == '@') AfterAt = true;
        if (C == '\\' && !(AfterAt && Kind == 15)) Out += '/';
        else Out += C;
    }
    Out = ReplaceAll(Out, "_3A", "_3a");
    // Percent signs are not escaped, so codes still in the name pass unchanged: "my file(1).htm"
    // becomes "my%20file%281%29.htm". Kinds 6 and 8 keep the plain characters in a folder export.
    if (!(s_.Target == TExportTarget::Folder && (Kind == 6 || Kind == 8))) {
        std::string E;
        for (char C : Out) {
            switch (C) {
                case ' ': E += "%20"; break;
                case '(': E += "%28"; break;
                case ')': E += "%29"; break;
                case '[': E += "%5b"; break;
                case ']': E += "%5d"; break;
                default: E += C;
            }
        }
        Out = E;
    }
    if (MochiKit) {
        const std::size_t M = Out.find("mochikit.js");
        if (M != std::string::npos) Out.replace(M, 11, "MochiKit.js");
    }
    Link = Out + Fragment;
}

}  // namespace tw
