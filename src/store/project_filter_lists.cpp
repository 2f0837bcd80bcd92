// The parts of the URL filter decision: splitting URLs, the file-type group lookup, the start
// lists, the compiled keyword lists and the keyword match.
#include <algorithm>
#include <mutex>

#include "foundation/encodings.h"
#include "foundation/masks.h"
#include "foundation/program_options.h"
#include "foundation/public_suffix.h"
#include "foundation/punycode.h"
#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/local_path_hooks.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "store/project_options.h"
#include "store/url_filter_data.h"

namespace tw {

namespace {

constexpr std::string_view kStartPrefixes[] = {"http://", "file://", "https://", "ftp://", "mms://",
                                               "mmst://", "rtsp://", "pnm://",   "www."};

// The seven schemes that keyword entries may begin with.
constexpr std::string_view kEntrySchemes[] = {"http://", "ftp://",  "https://", "mms://",
                                              "mmst://", "rtsp://", "pnm://"};

std::string DefaultDocument() {
    return OptionsView()->DefaultDoc;
}

bool BeginsWithAnyStartPrefix(std::string_view Line) {
    for (std::string_view P : kStartPrefixes)
        if (Line.starts_with(P)) return true;
    return false;
}

// The test is case-sensitive, which is enough because CompileFilterList lower-cases each entry
// after macro expansion.
bool BeginsWithEntryScheme(std::string_view E) {
    for (std::string_view S : kEntrySchemes)
        if (E.starts_with(S)) return true;
    return false;
}

// Adds S to a sorted list; a plain entry also clears the variant mark of an equal entry that
// was added as a variant before.
void AddStartEntry(TStringList& List, const std::string& S, bool Variant) {
    // The mark only ever moves from variant to plain: a variant added after an equal plain entry
    // leaves the plain one as it is, so the order of the starting URLs does not change the result.
    int Index = -1;
    if (List.Find(S, Index)) {
        if (!Variant) List.SetObjectInt(Index, 0);
        return;
    }
    List.AddObjectInt(S, Variant ? 1 : 0);
}

// The host without its port: up to the first ":" (a bracketed address keeps its brackets).
std::string_view WithoutPort(std::string_view H) {
    // The colons inside a bracketed address are not port separators, so the cut comes after the
    // "]": "[::1]:8080" gives "[::1]". Without a "]" the text is returned whole.
    if (H.starts_with('[')) {
        const std::size_t Close = H.find(']');
        return Close == std::string_view::npos ? H : H.substr(0, Close + 1);
    }
    return H.substr(0, H.find(':'));
}

bool IsNumericHost(std::string_view H) {
    if (H.starts_with('[')) return true;
    if (H.empty() || H.find('.') == std::string_view::npos) return false;
    return H.find_first_not_of("0123456789.") == std::string_view::npos;
}

// "^" + Rest (+ "$"), built by appending: GCC 12 warns of a possible overlap on the inserts a
// literal + string expression makes.
std::string Anchored(std::string_view Rest, bool AnchorEnd = false) {
    std::string M;
    M.reserve(Rest.size() + 2);
    M.append(1, '^').append(Rest);
    if (AnchorEnd) M.push_back('$');
    return M;
}

// "^" + Body + "$": "*" for "^*$"; a "#" in second place negates the mask.
std::string HostMask(std::string_view Body, bool& Negated) {
    // The "#" is taken out before the comparison with "^*$", so "#*" becomes the mask "*" with
    // Negated set. "#*.a.com" becomes "^*.a.com$", also negated; the caller must combine the flag
    // with the match result.
    std::string M = Anchored(Body, true);
    Negated = M.size() > 1 && M[1] == '#';
    if (Negated) M.erase(1, 1);
    if (M == "^*$") M = "*";
    return M;
}

}  // namespace

TStartLists::TStartLists() {
    for (TStringList* L : {&Hosts, &Dirs, &FileNames, &Roots}) {
        L->SetCaseSensitive(true);
        L->SetDuplicates(TDuplicates::dupIgnore);
        L->SetSorted(true);
    }
}

// ---- Splitting ----------------------------------------------------------------------------------

namespace {

// Where the first A or B stands in S, or npos: two memchr passes at most, the second only up to
// the first A (a table of the characters for every call cost more than the search).
std::size_t FirstOfTwo(std::string_view S, char A, char B) {
    const std::size_t P = S.find(A);
    const std::size_t Q = S.substr(0, P).find(B);
    return Q != std::string_view::npos ? Q : P;
}

}  // namespace

// Cuts from the left: scheme, host, then path and file name. It does not change letter case, and
// the default port is found by a lower-case scheme, so callers pass a lower-cased URL. The views
// may point into Url or into Parts, never into DefaultDoc, which is copied into Parts.File.
void SplitUrlParts(std::string_view Url, std::string_view DefaultDoc, TUrlSplit& Parts) {
    std::string_view U = Url;
    std::string_view Scheme;
    if (const std::size_t C = U.find(":/"); C != std::string_view::npos) {
        std::size_t E = C + 1;
        while (E < U.size() && (U[E] == '/' || U[E] == '\\')) ++E;
        if (E < U.size()) {
            Scheme = U.substr(0, E);
            U.remove_prefix(E);
        }
    }
    const std::size_t Slash = FirstOfTwo(U, '/', '\\');
    std::string_view Host = U.substr(0, Slash);
    U = Slash == std::string_view::npos ? std::string_view() : U.substr(Slash);
    // Searched in the host alone, after the path was cut off, so an "@" in a path or query stays
    // where it is.
    if (const std::size_t At = Host.find('@'); At != std::string_view::npos)
        Host.remove_prefix(At + 1);

    static constexpr std::pair<std::string_view, std::string_view> kPorts[] = {
        {"http://", ":80"},  {"mms://", ":80"},    {"https://", ":443"}, {"ftp://", ":21"},
        {"rtsp://", ":554"}, {"mmst://", ":1755"}, {"pnm://", ":7070"}};
    for (const auto& [S, Port] : kPorts)
        if (Scheme == S) {
            if (Host.ends_with(Port)) Host.remove_suffix(Port.size());
            break;
        }
    Parts.Host = TrimBlanks(Host);

    // The path up to the query or fragment: backslashes become slashes and each run of slashes
    // one slash. Most paths need neither, and are then the URL's own text.
    const std::size_t End = std::min(FirstOfTwo(U, '#', '?'), U.size());
    const std::string_view Path = U.substr(0, End);
    std::string_view Walked = U;
    if (Path.find('\\') != std::string_view::npos || Path.find("//") != std::string_view::npos) {
        std::string& W = Parts.Walked;
        W.clear();
        W.reserve(U.size());
        for (char Ch : Path) {
            if (Ch == '\\') Ch = '/';
            // Tested after the backslash was turned into a slash, so mixed runs such as "\/" also
            // shrink to one slash.
            if (Ch == '/' && !W.empty() && W.back() == '/') continue;
            W.push_back(Ch);
        }
        W.append(U.substr(End));
        // The view is taken only after the last append, since growing the buffer could leave an
        // earlier view dangling.
        Walked = W;
    }
    // The tail has the same length in U and in Walked, so it finds the end of the path in either.
    // For "/a//b/c.htm?x=/y" Tail is 5, Walked has 15 characters, and the search covers
    // "/a/b/c.htm": Dir is "/a/b/" and FileName "c.htm?x=/y". The slash in the query is not seen.
    const std::size_t Tail = U.size() - End;  // the query or fragment, as it came
    const std::size_t LastSlash = Walked.substr(0, Walked.size() - Tail).rfind('/');
    std::string_view FileName;
    if (LastSlash != std::string_view::npos) {
        Parts.Dir = Walked.substr(0, LastSlash + 1);
        FileName = Walked.substr(LastSlash + 1);
    } else {
        // Reached only when the URL has nothing after the host, because a non-empty rest begins
        // with a slash. Dir is then empty and becomes "/" below.
        Parts.Dir = Walked;
    }
    if (Parts.Dir.empty()) Parts.Dir = "/";
    // With "index.htm" as the default document, an empty name becomes "index.htm" and "#top"
    // becomes "index.htm#top". A name that begins with "?" is left as it is.
    if (FileName.empty() || FileName.front() == '#') {
        Parts.File.assign(DefaultDoc);
        Parts.File.append(FileName);
        FileName = Parts.File;
    }
    Parts.FileName = FileName;
}

void SplitUrl(std::string_view Url, std::string& Host, std::string& Dir, std::string& FileName) {
    // The parts are copied out because their views may point into this local split, which ends
    // with the call.
    TUrlSplit Parts;
    SplitUrlParts(Url, DefaultDocument(), Parts);
    Host.assign(Parts.Host);
    Dir.assign(Parts.Dir);
    FileName.assign(Parts.FileName);
}

// "a.tar.gz?v=1.2" gives "gz", because the query is cut off before the last dot is sought. Letter
// case is kept, and MatchFileTypeGroup compares exactly, so the caller must supply the case the
// group lists use.
std::string_view LinkExtensionView(std::string_view FileName) {
    const std::string_view F = FileName.substr(0, FirstOfTwo(FileName, '#', '?'));
    if (F.empty()) return "htm";
    const std::size_t Dot = F.rfind('.');
    if (Dot == std::string_view::npos || Dot + 1 == F.size()) return ".";
    return F.substr(Dot + 1);
}

std::string LinkExtension(std::string_view FileName) {
    return std::string(LinkExtensionView(FileName));
}

int CountDots(std::string_view S) {
    int N = 0;
    for (char C : S) N += C == '.';
    return N;
}

std::string_view CutAtQuery(std::string_view S) { return S.substr(0, S.find('?')); }

bool SkipEntryMatches(std::string_view U, std::string_view E, std::size_t N) {
    if (N == U.size() + 1) return LowerAscii(U) == E.substr(0, N - 1);
    return StartsWithLower(U, LowerAscii(E));
}

std::string UrlRoot(std::string_view Url) {
    int Seen = 0;
    for (std::size_t I = 4; I < Url.size(); ++I) {
        if (Url[I] == '/' && Url[I - 1] != '/' && ++Seen == 2)
            return std::string(Url.substr(0, I + 1));
    }
    return {};
}

// ---- File-type groups ---------------------------------------------------------------------------

bool ForEachGroupExtension(std::string_view X,
                           const std::function<bool(std::string_view, int)>& Visit) {
    // Counts visited entries, not text lines, because the number serves as the position of the
    // entry's mark in the marks line. Counting skipped lines as well would pair extensions with
    // the wrong marks.
    int Line = 0;
    std::size_t Pos = 0;
    while (Pos < X.size()) {
        // The line's end found byte by byte: find_first_of asks memchr once per byte.
        std::size_t End = Pos;
        while (End < X.size() && X[End] != '\r' && X[End] != '\n') ++End;
        // The casts keep bytes from 0x80 up from turning negative where char is signed, which
        // would make such an entry look like a blank line. An entry ends at its first control
        // character.
        if (static_cast<unsigned char>(X[Pos]) > ' ') {
            std::size_t Stop = Pos;
            while (Stop < End && static_cast<unsigned char>(X[Stop]) >= ' ') ++Stop;
            if (Visit(X.substr(Pos, Stop - Pos), Line)) return true;
            ++Line;
        }
        // Each round moves on: either the line had characters, or Pos stands on a line break that
        // the next loop steps over.
        Pos = End;
        while (Pos < X.size() && (X[Pos] == '\r' || X[Pos] == '\n')) ++Pos;
    }
    return false;
}

int MatchFileTypeGroup(TFTRec* Group, std::string_view Ext, TFilterRecord* Rec, bool Link) {
    if (!Group || Ext.empty() || Group->Exts.empty()) return 0;
    const std::string& X = Group->Exts;
    int Found = -1;
    ForEachGroupExtension(X, [&](std::string_view Entry, int Line) {
        if (Entry != Ext) return false;
        Found = Line;
        return true;
    });
    if (Found < 0) return 0;
    // Set before the switch and the mark are looked at, so a record gets its group even when the
    // answer is 2.
    if (Link && Rec) Rec->ContentGroup = Group;
    if (Group->Skip) return 2;
    // The marks are the text after the last line feed, if it begins with a blank. In "htm\nhtml\n
    // xo" the mark of "htm" is "x" (answer 1) and that of "html" is "o" (answer 2). Without marks,
    // or with too few of them, the extension counts as marked.
    const std::size_t Lf = X.rfind('\n');
    std::size_t P = Lf == std::string::npos ? 0 : Lf + 1;
    while (P < X.size() && (X[P] == '\r' || X[P] == '\n')) ++P;
    if (P >= X.size() || X[P] != ' ') return 1;
    const std::size_t Mark = P + 1 + static_cast<std::size_t>(Found);
    if (Mark >= X.size()) return 1;
    return (X[Mark] == 'x' || X[Mark] == 'X') ? 1 : 2;
}

// ---- Start lists --------------------------------------------------------------------------------

void BuildStartLists(TDClass& Project) {
    if (Project.StartLists) return;
    // The lists exist (empty) while they are filled: a start URL that uses "{:dir}" and the like
    // then expands over what is there instead of building them again.
    auto Lists = std::make_shared<TStartLists>();
    Project.StartLists = Lists;
    Lists->HaveRoots = !Project.User.empty();
    const auto Tables = CurrentHostTables();

    std::unique_ptr<TStringList> Rules;
    if (!Project.Substs.empty()) {
        Rules = std::make_unique<TStringList>();
        Rules->SetText(Project.Substs);
    }

    TStringList Lines;
    Lines.SetText(Project.URL);
    for (const auto& Item : Lines) {
        // Lower-cased before anything is stored: the lists are case-sensitive, so the hosts and
        // directories tested against them must be lower-cased too.
        std::string Line = LowerAscii(TrimBlanks(Item.str));
        // Tested before the substitution rules run, so a rule cannot turn an option line or a
        // comment into a starting URL.
        if (!BeginsWithAnyStartPrefix(Line)) continue;
        if (Rules) RunSubstitutions(Line, *Rules, false, Project.ApplyAllSubsts);

        std::string Host, Dir, FileName;
        SplitUrl(ExpandProjectMacros(Project, Line, Project.LastStart), Host, Dir, FileName);

        AddStartEntry(Lists->Hosts, Host, false);
        if (Host.starts_with("www."))
            AddStartEntry(Lists->Hosts, Host.substr(4), true);
        else
            AddStartEntry(Lists->Hosts, "www." + Host, true);
        // Links may spell an international host in its ASCII form.
        if (const std::string Ascii = PunycodeHost(Host); Ascii != Host)
            AddStartEntry(Lists->Hosts, Ascii, true);

        // The encoded and decoded spellings are added as plain entries, not as variants: for a
        // directory the variant mark would make them match in the middle of a path instead of at
        // its start.
        AddStartEntry(Lists->Dirs, Dir, false);
        if (const std::string E = PercentEncodeHighBytes(Dir); E != Dir)
            AddStartEntry(Lists->Dirs, E, false);
        if (const std::string D = PercentDecodeHighBytes(Dir); D != Dir)
            AddStartEntry(Lists->Dirs, D, false);
        AddStartEntry(Lists->FileNames, FileName, false);

        // A starting URL inside the web archive: the archived site's host and directory count
        // as start directories wherever they occur.
        if (const std::string& A = Tables->WebArchiveHost; !A.empty()) {
            // The added condition for https only saves work, since nothing is stored below unless
            // one of the two settings is 1.
            const bool Plain = Line.starts_with("http://" + A + "/web/");
            const bool Secure = Line.starts_with("https://" + A + "/web/") &&
                                (Project.RSrvsBx == 1 || Project.RPathBx == 1);
            if (Plain || Secure) {
                std::string Embedded;
                if (const std::size_t H = Line.find("http://", 9); H != std::string::npos)
                    Embedded = Line.substr(H);
                else if (const std::size_t S = Line.find('/', 34); S != std::string::npos)
                    Embedded = Line.substr(S + 1);
                if (!Embedded.empty()) {
                    std::string AHost, ADir, AFile;
                    SplitUrl(ExpandProjectMacros(Project, Embedded, Project.LastStart), AHost, ADir,
                             AFile);
                    if (Project.RPathBx == 1)
                        AddStartEntry(Lists->Dirs, "/" + AHost + ADir, true);
                    else if (Project.RSrvsBx == 1)
                        AddStartEntry(Lists->Dirs, "/" + AHost + "/", true);
                }
            }
        }

        if (Lists->HaveRoots && Line.size() >= 5)
            if (const std::string Root = UrlRoot(Line); !Root.empty())
                AddStartEntry(Lists->Roots, Root, false);
    }
}

bool HostInStartDomains(const TStartLists& Lists, std::string_view Host) {
    const std::string_view H = WithoutPort(Host);
    for (const auto& Item : Lists.Hosts) {
        if (reinterpret_cast<std::intptr_t>(Item.obj) == 1) continue;
        const std::string_view S = WithoutPort(Item.str);
        // An empty entry would otherwise equal an empty Host and let it through.
        if (S.empty()) continue;
        if (IsNumericHost(S)) {
            if (H == S) return true;
            continue;
        }
        // The domain: the host itself with at most one ".", else without its first label, but
        // never a public suffix ("example.co.uk" stays itself instead of admitting all ".co.uk").
        std::string_view D = CountDots(S) <= 1 ? S : S.substr(S.find('.') + 1);
        if (D != S && IsPublicSuffix(D)) D = S;
        if (H == D) return true;
        if (H.size() > D.size() && H.ends_with(D) && H[H.size() - D.size() - 1] == '.') return true;
    }
    return false;
}

bool DirUnderStartDirs(const TStartLists& Lists, std::string_view Dir) {
    for (const auto& Item : Lists.Dirs) {
        const std::string& E = Item.str;
        // Every text begins with and contains the empty string, so an empty entry would admit all
        // directories.
        if (E.empty()) continue;
        if (reinterpret_cast<std::intptr_t>(Item.obj) == 1) {
            if (Dir.find(E) != std::string_view::npos) return true;
        } else if (Dir.starts_with(E)) {
            return true;
        }
    }
    return false;
}

// ---- Keyword lists ------------------------------------------------------------------------------

void CompileFilterList(TDClass& Project, const TStringList& Source,
                       std::vector<std::string>& Compiled) {
    const int Count = Source.Count();
    // A first line that begins with a blank is a marks line without entries, so nothing is
    // compiled.
    if (Count == 0 || Source[0].starts_with(' ')) return;
    const bool HasMarks = Source[Count - 1].starts_with(' ');
    const std::string& Marks = HasMarks ? Source[Count - 1] : std::string();
    const int Entries = HasMarks ? Count - 1 : Count;
    for (int I = 0; I < Entries; ++I) {
        // The leading blank of the marks line takes position 0, so entry 0 has its mark at 1. With
        // " xo" entry 0 is on, entry 1 is off, and entry 2 lies beyond the end and is on.
        const std::size_t At = static_cast<std::size_t>(I) + 1;
        if (HasMarks && At < Marks.size() && Marks[At] != 'x' && Marks[At] != 'X') continue;
        const std::string& Entry = Source[I];
        if (Entry.empty()) {
            // MatchUrlFilter skips it, yet the list is no longer empty: an include list that holds
            // nothing else refuses everything, where an empty one would accept everything.
            Compiled.emplace_back();  // an empty entry still counts as an entry
            continue;
        }
        TStringList Out;
        std::string Unused;
        ExpandProjectMacros(Project, Entry, true, Unused, {}, Project.LastStart, 0, &Out);
        // Lower-cased after the expansion, because macro values can bring capitals of their own.
        for (const auto& E : Out) Compiled.push_back(LowerAscii(E.str));
    }
}

void BuildFilterLists(TDClass& Project) {
    if (Project.FilterLists) return;
    // Filled first and stored in the project last, unlike the start lists, which are stored while
    // still empty.
    auto F = std::make_shared<TFilterLists>();
    CompileFilterList(Project, Project.RFileIn, F->FilesIn);
    CompileFilterList(Project, Project.RFileEx, F->FilesEx);
    CompileFilterList(Project, Project.RPathIn, F->DirsIn);
    CompileFilterList(Project, Project.RPathEx, F->DirsEx);
    CompileFilterList(Project, Project.RSrvsIn, F->ServersIn);
    CompileFilterList(Project, Project.RSrvsEx, F->ServersEx);
    Project.FilterLists = std::move(F);
}

// Each match gives the same answer, Include, so the order of the entries does not affect the
// result. Text is the directory in DirMode and the file name in FileMode; scheme and "link:"
// prefixes have a special meaning only in those modes.
bool MatchUrlFilter(const std::vector<std::string>& List, std::string_view Text, bool Include,
                    std::string_view Dir, std::string_view Host, bool FileMode, bool DirMode,
                    std::string_view LinkText) {
    for (const std::string& Entry : List) {
        if (Entry.empty()) continue;
        bool M = false;
        if (FileMode && Entry.starts_with("link:")) {
            M = MatchesMask(LinkText, std::string_view(Entry).substr(5));
        } else if (DirMode && BeginsWithEntryScheme(Entry)) {
            std::string R = Entry.substr(Entry.find("://") + 3);
            // A host without a path stands for every directory of that host.
            if (R.find('/') == std::string::npos) R.push_back('/');
            const std::size_t P = R.find('/');
            bool Neg = false;
            const std::string HMask = HostMask(std::string_view(R).substr(0, P), Neg);
            M = (MatchesMask(Host, HMask) != Neg) && MatchesMask(Text, Anchored(std::string_view(R).substr(P)));
        } else if (FileMode && (BeginsWithEntryScheme(Entry) || Entry.starts_with('/'))) {
            const std::string E = Entry.starts_with('/') ? "http://*" + Entry : Entry;
            std::string R = E.substr(E.find("://") + 3);
            if (R.find('/') == std::string::npos) R.push_back('/');
            const std::size_t P = R.find('/');
            bool HNeg = false;
            const std::string HMask = HostMask(std::string_view(R).substr(0, P), HNeg);
            if (MatchesMask(Host, HMask) == HNeg) {
                M = false;
            } else {
                const std::string Path = Anchored(std::string_view(R).substr(P));
                const std::size_t C = Path.rfind('/') + 1;  // 1-based position of the last "/"
                // The only slash is the one after the host, so the entry names no directory and
                // the file name alone is tested: "/a.gif" matches in any directory.
                if (C <= 2) {
                    M = MatchesMask(Text, Anchored(std::string_view(R).substr(P + 1)));
                } else {
                    std::string DirMask = Path.substr(0, C) + "$";
                    if (DirMask == "^/*/$")
                        DirMask = "*";
                    else if (DirMask.ends_with("*/$"))
                        DirMask.resize(DirMask.size() - 2);
                    std::string FileMask = Anchored(std::string_view(Path).substr(C));
                    // An entry that ends with "/" means the directory's default page, and
                    // SplitUrlParts gives a URL without a file name that same name.
                    if (FileMask == "^") FileMask += DefaultDocument();
                    const bool DNeg = DirMask.size() > 3 && DirMask[2] == '#';
                    if (DNeg) DirMask.erase(2, 1);
                    const bool FNeg = FileMask.size() > 2 && FileMask[1] == '#';
                    if (FNeg) FileMask.erase(1, 1);
                    M = (MatchesMask(Dir, DirMask) != DNeg) &&
                        (MatchesMask(Text, FileMask) != FNeg);
                }
            }
        } else {
            M = MatchesMask(Text, Entry);
        }
        if (M) return Include;
    }
    // Without a match, only a non-empty include list refuses; an empty include list sets no limit,
    // and an exclude list lets the text pass.
    return !(Include && !List.empty());
}

}  // namespace tw
