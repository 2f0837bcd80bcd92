// The one mapping behind the file-name form and the link form of the local path scheme.
#include "store/local_path_core.h"

#include <array>
#include <memory>

#include "foundation/hash_strings.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "store/local_path.h"
#include "store/local_path_hooks.h"
#include "store/store_names.h"
#include "store/url_clean.h"

namespace tw::localpath {

namespace {

constexpr size_t npos = std::string::npos;
constexpr size_t kLongName = 210;       // names longer than this are shortened
constexpr size_t kMaxComponent = 255;   // longest component a Linux file system takes
constexpr size_t kComponentHead = 100;  // bytes an over-long component keeps

const char* const kHex = "0123456789ABCDEF";

std::string HexCode(unsigned char B) {
    std::string S(2, '0');
    S[0] = kHex[B >> 4];
    S[1] = kHex[B & 15];
    return S;
}

bool IsHex(char Ch) {
    return (Ch >= '0' && Ch <= '9') || (Ch >= 'a' && Ch <= 'f') || (Ch >= 'A' && Ch <= 'F');
}

bool IsAsciiLetter(char Ch) { return (Ch >= 'a' && Ch <= 'z') || (Ch >= 'A' && Ch <= 'Z'); }

bool AllDigits(std::string_view S) {
    if (S.empty()) return false;
    for (char Ch : S)
        if (Ch < '0' || Ch > '9') return false;
    return true;
}

Unit Same(std::string_view S) {
    Unit U;
    U.File.assign(S);
    return U;
}

Unit Separator() {
    Unit U = Same("/");
    U.Sep = true;
    return U;
}

// Appends a unit spelt alike in both forms, or spelt File on disk and Link in a link.
void PushSame(std::vector<Unit>& Out, std::string_view S) { Out.emplace_back().File.assign(S); }
void PushPair(std::vector<Unit>& Out, std::string_view File, std::string_view Link) {
    Unit& U = Out.emplace_back();
    U.File.assign(File);
    U.Link.assign(Link);
    U.Alike = false;
}
void PushSeparator(std::vector<Unit>& Out) {
    Unit& U = Out.emplace_back();
    U.File.assign(1, '/');
    U.Sep = true;
}

bool HoldsV(std::string_view T) {
    return T.find('v') != std::string_view::npos || T.find('V') != std::string_view::npos;
}

// Reserved device names of Windows: the segment gets "_" after its fourth character
// ("/con/" reads "/con_/", "/com1." reads "/com_1."), and a URL ending in "/con" or "/aux"
// gets "_" appended. Works on "/" + the URL after its scheme, so a host is treated as a segment.
bool FixDeviceNames(std::string& Rest) {
    static constexpr std::array<std::string_view, 5> kDevices = {"/con/", "/prn/", "/com1.",
                                                                 "/com1%20", "/com2."};
    // Nearly no name holds a device name: look for one before copying anything.
    // Only a segment's first byte can start one: the scan jumps from separator to separator.
    bool Found = false;
    for (size_t I = 0; I < Rest.size() && !Found;) {
        const char Next = LowerAsciiChar(Rest[I]);
        if (Next == 'c' || Next == 'p') {
            const std::string_view Seg = std::string_view(Rest).substr(I);
            for (std::string_view D : kDevices)
                if (D[1] == Next && StartsWithLower(Seg, D.substr(1))) Found = true;
        }
        const size_t Sep = Rest.find('/', I);
        if (Sep == npos) break;
        I = Sep + 1;
    }
    const auto EndsInSegment = [&](std::string_view Word) {
        return EndsWithLower(Rest, Word) &&
               (Rest.size() == Word.size() || Rest[Rest.size() - Word.size() - 1] == '/');
    };
    const char Last = Rest.empty() ? '\0' : LowerAsciiChar(Rest.back());
    if (!Found && !(Last == 'n' && EndsInSegment("con")) && !(Last == 'x' && EndsInSegment("aux")))
        return false;
    std::string T = "/" + Rest;
    bool Changed = false;
    for (std::string_view D : kDevices) {
        const std::ptrdiff_t P = PosLower(D, T);
        if (P > 0) {
            T.insert(static_cast<size_t>(P - 1 + 4), 1, '_');
            Changed = true;
        }
    }
    if (EndsWithLower(T, "/con") || EndsWithLower(T, "/aux")) {
        T += '_';
        Changed = true;
    }
    Rest = T.substr(1);
    return Changed;
}

// Resolves the dot segments of Path ("host/seg/seg..."): "." vanishes, ".." takes the segment
// before it away but never the first (the host, or the drive of a local path); a trailing dot
// segment leaves the path ending in "/".
void ResolveDotSegments(std::string& Path) {
    // A dot segment follows a "/".
    if (Path.find("/.") == npos) return;
    std::vector<std::string_view> In;
    size_t Start = 0;
    for (;;) {
        const size_t S = Path.find('/', Start);
        In.push_back(std::string_view(Path).substr(Start, S == npos ? npos : S - Start));
        if (S == npos) break;
        Start = S + 1;
    }
    std::vector<std::string_view> Out;
    Out.push_back(In[0]);
    for (size_t I = 1; I < In.size(); ++I) {
        const bool Last = I + 1 == In.size();
        if (In[I] == "." || In[I] == "..") {
            if (In[I] == ".." && Out.size() > 1) Out.pop_back();
            if (Last) Out.push_back({});
            continue;
        }
        Out.push_back(In[I]);
    }
    std::string R;
    for (size_t I = 0; I < Out.size(); ++I) {
        if (I) R += '/';
        R += Out[I];
    }
    Path = std::move(R);
}

// Merges every run of "/" into one, from Pos on.
void MergeSlashes(std::string& Path, size_t Pos) {
    // Written in place: W is where the next kept character goes.
    size_t W = Path.find("//", Pos);
    if (W == npos) return;
    ++W;
    for (size_t R = W + 1; R < Path.size(); ++R)
        if (Path[R] != '/' || Path[W - 1] != '/') Path[W++] = Path[R];
    Path.resize(W);
}

// The printable ASCII characters that the character pass spells as themselves in both forms,
// whatever stands around them: a run of them can be one unit.
constexpr std::array<bool, 256> kPlainChars = [] {
    std::array<bool, 256> A{};
    for (int C = 0x21; C < 0x7F; ++C) A[static_cast<size_t>(C)] = true;
    for (unsigned char C : std::string_view("%&.?/\\*:<>|\"@_")) A[C] = false;
    return A;
}();

// The character pass: spells T (path and query; the query starts at QPos) as units.
void CharPass(const std::string& T, size_t QPos, const MapOptions& O, bool UrlHasJs,
              size_t RawColonAt, Mapped& M) {
    std::vector<Unit>& Out = M.Units;
    // A run of plain characters, with the dots inside it (a dot followed by a plain character
    // is neither a trailing dot nor one before a separator), is one unit; answers its end.
    const auto PushRun = [&](size_t From) {
        size_t J = From + 1;
        for (;;) {
            while (J < T.size() && kPlainChars[static_cast<unsigned char>(T[J])]) ++J;
            if (J + 1 < T.size() && T[J] == '.' && kPlainChars[static_cast<unsigned char>(T[J + 1])])
                J += 2;
            else
                break;
        }
        PushSame(Out, std::string_view(T).substr(From, J - From));
        return J;
    };
    bool QuerySeen = false;
    int OnlySpaces = -1;  // the current segment holds only blanks and "%20"; -1 not yet known
    for (size_t I = 0; I < T.size();) {
        const char Ch = T[I];
        if (Ch == '/' || Ch == '\\') OnlySpaces = -1;
        const unsigned char B = static_cast<unsigned char>(Ch);
        const bool InQ = I >= QPos;
        const size_t After = T.size() - I - 1;  // characters after this one
        if (Ch == '%') {
            if (After >= 2) {
                const std::string_view Pair = std::string_view(T).substr(I + 1, 2);
                const char LpChars[2] = {LowerAsciiChar(Pair[0]), LowerAsciiChar(Pair[1])};
                const std::string_view Lp(LpChars, 2);
                char Dec = 0;
                if (Lp == "20") {
                    if (OnlySpaces < 0)
                        OnlySpaces = SegmentIsOnlySpaces(T, static_cast<std::ptrdiff_t>(I) + 1);
                    if (!OnlySpaces) Dec = ' ';
                } else if (Lp == "21") {
                    Dec = '!';
                } else if (Lp == "26") {
                    Dec = '&';
                } else if (Lp == "28") {
                    Dec = '(';
                } else if (Lp == "29") {
                    Dec = ')';
                } else if (Lp == "2b") {
                    Dec = '+';
                } else if (Lp == "5b") {
                    Dec = '[';
                } else if (Lp == "5d") {
                    Dec = ']';
                } else if (Lp == "60") {
                    Dec = '`';
                }
                const std::string_view Escape = std::string_view(T).substr(I, 3);
                if (Dec != 0) {
                    PushPair(Out, std::string_view(&Dec, 1), Escape);
                    I += 3;
                    continue;
                }
                if (Lp == "2c" || Lp == "7e") {
                    PushSame(Out, Lp == "2c" ? "," : "~");
                    I += 3;
                    continue;
                }
                if (O.IntlNames && IsHex(Pair[0]) && IsHex(Pair[1]) &&
                    !(Pair[0] >= '0' && Pair[0] <= '7')) {
                    const char Byte = static_cast<char>(HexPairToByte(Pair));
                    PushPair(Out, std::string_view(&Byte, 1), Escape);
                    I += 3;
                    continue;
                }
                if (O.Link && O.KeepQueryEscapes && !UrlHasJs && (Lp == "3f" || Lp == "3d")) {
                    PushPair(Out, "_25" + std::string(Pair), Escape);
                    I += 3;
                    continue;
                }
            }
            PushSame(Out, "_25");
            ++I;
            continue;
        }
        if (O.AmpEntities && Ch == '&' && T.compare(I, 5, "&amp;") == 0) {
            PushPair(Out, "&", "&amp;");
            I += 5;
            continue;
        }
        switch (Ch) {
            case '.':
                if (After >= 1 && kPlainChars[static_cast<unsigned char>(T[I + 1])]) {
                    I = PushRun(I);
                    continue;
                }
                // In the query a dot before "/" (or two dots before "/") go; outside it the
                // trailing dots of every component are dropped later.
                if (InQ && After >= 2) {
                    if (T[I + 1] == '/') {
                        ++I;
                        continue;
                    }
                    if (T[I + 1] == '.' && T[I + 2] == '/') {
                        I += 2;
                        continue;
                    }
                }
                PushSame(Out, ".");
                break;
            case '?':
                PushSame(Out, "@");
                if (!QuerySeen) Out.back().QueryStart = true;
                QuerySeen = true;
                break;
            case '/':
                if (InQ)
                    PushSame(Out, "_2F");
                else
                    PushSeparator(Out);
                break;
            case '\\':
                if (InQ) {
                    // Always escaped: a browser reads a "\\" in a link as "/".
                    PushSame(Out, "_5C");
                } else {
                    PushSeparator(Out);
                }
                break;
            case '*':
                PushSame(Out, "_2A");
                break;
            case ':':
                PushSame(Out, I == RawColonAt ? ":" : "_3A");
                break;
            case '<':
                PushSame(Out, "_3C");
                if (!InQ) M.Lossy = true;
                break;
            case '>':
                PushSame(Out, "_3E");
                if (!InQ) M.Lossy = true;
                break;
            case '|':
                PushSame(Out, "_7C");
                break;
            case '"':
                PushSame(Out, "_2522");
                break;
            case '@':
                PushSame(Out, "_40");
                break;
            case ' ':
                if (O.SpaceAsEscape)
                    PushPair(Out, " ", "%20");
                else
                    PushSame(Out, " ");
                break;
            case '_': {
                static constexpr std::array<std::string_view, 10> kCodes = {
                    "25", "2a", "2f", "3a", "3c", "3e", "40", "5c", "5f", "7c"};
                bool Code = false;
                if (O.EscapeUnderscores && After >= 2) {
                    const char LpChars[2] = {LowerAsciiChar(T[I + 1]), LowerAsciiChar(T[I + 2])};
                    const std::string_view Lp(LpChars, 2);
                    for (std::string_view C : kCodes)
                        if (Lp == C) Code = true;
                }
                PushSame(Out, Code ? "_5F" : "_");
                break;
            }
            default:
                if (B < 0x20 || B == 0x7F) {
                    // Browsers drop or re-encode control bytes in links: escape them.
                    PushSame(Out, "_" + HexCode(B));
                    if (B != 0x1F) M.Lossy = true;
                } else if (B >= 0x80) {
                    if (O.IntlNames) {
                        PushSame(Out, std::string_view(&T[I], 1));
                        M.RawHighKept = true;
                    } else {
                        PushSame(Out, "_25" + HexCode(B));
                    }
                } else {
                    I = PushRun(I);
                    continue;
                }
                break;
        }
        ++I;
    }
}

// The name as components (separators dropped); a name ending in "/" has an empty last one.
std::vector<std::vector<Unit>> SplitComponents(std::vector<Unit>&& Units) {
    std::vector<std::vector<Unit>> Comps(1);
    for (Unit& U : Units) {
        if (U.Sep)
            Comps.emplace_back();
        else
            Comps.back().push_back(std::move(U));
    }
    return Comps;
}

std::vector<Unit> JoinComponents(std::vector<std::vector<Unit>>&& Comps) {
    std::vector<Unit> Units;
    for (size_t I = 0; I < Comps.size(); ++I) {
        if (I) Units.push_back(Separator());
        for (Unit& U : Comps[I]) Units.push_back(std::move(U));
    }
    return Units;
}

std::string FileOf(const std::vector<Unit>& Units, size_t From = 0) {
    size_t Length = 0;
    for (size_t I = From; I < Units.size(); ++I) Length += Units[I].File.size();
    std::string S;
    S.reserve(Length);
    for (size_t I = From; I < Units.size(); ++I) S += Units[I].File;
    return S;
}

// The Windows name rules: every component loses its trailing dots and blanks, and one left
// empty vanishes (a last empty component stays: the name is a folder).
// True when a component could be named like one of the store's own files or folders: every
// such name holds "ovr" or ends in ".qb3", ".tmp", ".primary" or ".$$$" (any letter case).
bool MayBeReservedName(std::string_view Name) {
    if (Name.empty()) return false;
    const char Last = LowerAsciiChar(Name.back());
    if ((Last == 'p' || Last == '3' || Last == 'y' || Last == '$') &&
        (EndsWithLower(Name, ".tmp") || EndsWithLower(Name, ".qb3") ||
         EndsWithLower(Name, ".primary") || EndsWithLower(Name, ".$$$")))
        return true;
    // Setting bit 5 lowers a letter and maps no other byte onto "o", "v" or "r".
    const auto Lowered = [&](size_t I) { return static_cast<char>(Name[I] | 0x20); };
    for (size_t I = 0; I + 3 <= Name.size(); ++I)
        if (Lowered(I) == 'o' && Lowered(I + 1) == 'v' && Lowered(I + 2) == 'r') return true;
    return false;
}

// The Windows name rules: every component loses its trailing dots and blanks, and one left
// empty vanishes (a last empty component stays: the name is a folder). The units are
// compacted in place: W is where the next kept unit goes, R the unit read. TextHasV tells
// whether the text the units were spelt from holds a "v" or "V": no escape, scheme folder or
// decoded byte brings one in, so without it no component holds "ovr".
void ApplyNameRules(Mapped& M, bool TextHasV) {
    std::vector<Unit>& V = M.Units;
    size_t W = 0;
    size_t Start = 0;       // where the current component begins
    bool HadUnits = false;  // the current component had units before the rules
    thread_local std::string Name;
    auto StripTrailing = [&] {
        while (W > Start && V[W - 1].File.size() == 1 &&
               (V[W - 1].File[0] == '.' || V[W - 1].File[0] == ' ')) {
            --W;
            M.Lossy = true;
        }
    };
    // A component named like one of the store's own files or folders takes a "_" at its end;
    // answers true when that unit had to be inserted before R.
    auto AvoidReserved = [&](size_t R) {
        if (W == Start) return false;
        // Only a name holding a "v" (of "ovr") or ending in the last letter of a reserved
        // ending can be one: most components are passed without being put together.
        const std::string& LastFile = V[W - 1].File;
        bool Candidate = LastFile.empty();
        if (!Candidate) {
            const char Last = LowerAsciiChar(LastFile.back());
            Candidate = Last == 'p' || Last == '3' || Last == 'y' || Last == '$';
        }
        for (size_t I = Start; I < W && !Candidate && TextHasV; ++I)
            for (const char Ch : V[I].File)
                if ((Ch | 0x20) == 'v') Candidate = true;
        if (!Candidate) return false;
        Name.clear();
        for (size_t I = Start; I < W; ++I) Name += V[I].File;
        if (!MayBeReservedName(Name) || !IsReservedStoreName(Name)) return false;
        M.Changed = true;
        if (W < R) {
            V[W++] = Same("_");
            return false;
        }
        V.insert(V.begin() + static_cast<std::ptrdiff_t>(W), Same("_"));
        ++W;
        return true;
    };
    for (size_t R = 0; R < V.size(); ++R) {
        if (!V[R].Sep) {
            if (W != R) V[W] = std::move(V[R]);
            ++W;
            HadUnits = true;
            continue;
        }
        StripTrailing();
        if (AvoidReserved(R)) ++R;
        if (W > Start) {
            if (W != R) V[W] = std::move(V[R]);
            ++W;
        } else if (HadUnits) {
            M.Lossy = true;  // a component of dots and blanks vanished
        }
        Start = W;
        HadUnits = false;
    }
    StripTrailing();
    AvoidReserved(V.size());
    V.erase(V.begin() + static_cast<std::ptrdiff_t>(W), V.end());
    // A name left as a lone separator is the top folder itself.
    if (V.size() == 1 && V[0].Sep) V.clear();
}

// The first units of Units whose file spelling holds Keep characters; a unit spelt alike in
// both forms is split at that place, any other unit is kept whole.
std::vector<Unit> HeadUnits(const std::vector<Unit>& Units, size_t Keep, size_t& FileKept) {
    std::vector<Unit> Head;
    FileKept = 0;
    for (const Unit& U : Units) {
        if (FileKept >= Keep) break;
        const size_t Room = Keep - FileKept;
        if (U.File.size() <= Room || !U.Alike) {
            Head.push_back(U);
            FileKept += U.File.size();
        } else {
            Head.push_back(Same(U.File.substr(0, Room)));
            FileKept += Room;
        }
    }
    return Head;
}

// Head units followed by "_" when they end in a cut escape and by the hash.
void FinishShortened(std::vector<Unit>& Head, const std::string& Hash) {
    const std::string H = FileOf(Head);
    if (EndsWith(H, "_252") || EndsWith(H, "_25")) Head.push_back(Same("_"));
    Head.push_back(Same(Hash));
}

}  // namespace

SchemeInfo LookupScheme(std::string_view S, std::string_view Rest) {
    if (S == "http") return {"", "80"};
    if (S == "https") return {"https@", "443"};
    if (S == "ftp") return {"ftp@", "21"};
    if (S == "mms") return {"mms@", "80"};
    if (S == "mmst") return {"mms@", "1755"};
    if (S == "rtsp") return {"rtsp@", "554"};
    if (S == "pnm") return {"pnm@", "7070"};
    if (S == "flex") return {"flex@", ""};
    if (S == "file") {
        if (Rest.find(':') == std::string_view::npos) return {"file@", ""};
        return {"", "80"};
    }
    return {"", "80"};
}

void MapUrl(std::string_view Url, const MapOptions& O, Mapped& M) {
    M.Folder.clear();
    M.Units.clear();
    M.Fragment.clear();
    M.LocalFiles = M.RawHighKept = M.Changed = M.Lossy = false;
    M.ShopSessionCut.clear();
    M.ShopEngineCut.clear();
    // The working copy and the query keep their buffers from one URL to the next.
    thread_local std::string U;
    thread_local std::string Query;
    U.assign(Url);
    Query.clear();
    const bool UrlHasJs = O.Link && O.KeepQueryEscapes && U.find(".js") != npos;

    // Every session parameter cut ends in "id=" or "ID=".
    for (size_t I = U.find('=', 2); I != npos; I = U.find('=', I + 1)) {
        if (((U[I - 2] == 'i' && U[I - 1] == 'd') || (U[I - 2] == 'I' && U[I - 1] == 'D'))) {
            StripSessionIds(U);
            break;
        }
    }

    // The scheme: the first "://" with no "?" before it.
    std::string Scheme;
    bool HasScheme = false;
    size_t Sep = U.find("://");
    if (Sep == 0) {
        U.erase(0, 3);
    } else if (Sep != npos && U.find('?') > Sep) {
        HasScheme = true;
        Scheme.assign(U, 0, Sep);
        for (char& Ch : Scheme) Ch = LowerAsciiChar(Ch);
    }
    if (HasScheme && Scheme == "rtsp") {
        const std::ptrdiff_t P = PosLower(".rm?cloakport=", U);
        if (P > 0) U.erase(static_cast<size_t>(P - 1 + 3));
    }

    // Shop session parameters (only a URL holding one is looked at).
    if ((!HasScheme || Scheme == "http" || Scheme == "https") && U.find("BV_") != npos) {
        const std::string_view Host = std::string_view(U).substr(HasScheme ? Sep + 3 : 0);
        const auto Shops = ShopSessionHosts();
        for (const std::string& Shop : *Shops) {
            if (!Shop.empty() && StartsWithLower(Host, Shop)) {
                size_t P = U.find("BV_SessionID=");
                if (P != npos)
                    M.ShopSessionCut =
                        CutUrlParameter(U, static_cast<std::ptrdiff_t>(P) + 1, false);
                P = U.find("BV_EngineID=");
                if (P != npos)
                    M.ShopEngineCut = CutUrlParameter(U, static_cast<std::ptrdiff_t>(P) + 1, false);
                break;
            }
        }
    }

    if (HasScheme) U.erase(0, Sep + 3);
    std::string& Rest = U;
    if (Scheme == "file" && Rest.size() >= 2 && Rest[1] == '|') Rest[1] = ':';
    const SchemeInfo Info = LookupScheme(Scheme, Rest);
    M.Folder.assign(Info.Folder);
    // The way back reads "mms@" as "mms://".
    if (Scheme == "mmst") M.Lossy = true;

    if (Rest.find('_') != npos) {
        const std::ptrdiff_t P = PosLower(".way_back_stub/", Rest);
        if (P > 0) Rest.erase(static_cast<size_t>(P - 1), 14);
    }
    if (Rest.find("/web/") != npos) {
        const std::string Archive = WebArchiveHost();
        if (!Archive.empty() && Rest.find(Archive + "/web/") != npos) {
            const std::ptrdiff_t P = PosLower("/http://", Rest);
            if (P > 0) Rest.erase(static_cast<size_t>(P), 7);
        }
    }

    // Fragment and query.
    const size_t Hash = Rest.find('#');
    if (Hash != npos) {
        M.Fragment.assign(Rest, Hash);
        Rest.resize(Hash);
    }
    const size_t Q = Rest.find('?');
    if (Q != npos) {
        Query.assign(Rest, Q);
        Rest.resize(Q);
    }
    std::string& Path = Rest;

    // User information: up to the last "@" of the host part.
    if (HasScheme) {
        size_t At = npos;
        for (size_t I = 0; I < Path.size() && Path[I] != '/' && Path[I] != '\\'; ++I)
            if (Path[I] == '@') At = I;
        if (At != npos) {
            Path.erase(0, At + 1);
            M.Changed = true;
        }
    }

    // Drive and network paths, in "file" URLs and in names without a scheme.
    const bool Local = (!HasScheme || Scheme == "file") && M.Folder.empty();
    const bool Network = Local && HasPrefix(Path, "\\\\");
    for (size_t B = Path.find('\\'); B != npos; B = Path.find('\\', B + 1)) Path[B] = '/';
    if (Path.find('/') == npos) Path += '/';
    const bool Drive =
        Local && Path.size() >= 3 && IsAsciiLetter(Path[0]) && Path[1] == ':' && Path[2] == '/';
    M.LocalFiles = Drive || Network;

    if (M.LocalFiles && (!O.Link || Network)) {
        // "Local Files" and the path from its separator, with "%20" read as blanks and no
        // further escapes; the query is part of the name. The link form keeps the drive path
        // of a drive (its callers give it this form); a network path it links in this form
        // too, so that no link leaves the download folder.
        std::string T = "Local Files" + Path.substr(Drive ? 2 : 1) + Query;
        T = FastStringReplace(T, "%20", " ", rfReplaceAll);
        for (char& Ch : T)
            if (Ch == '\\') Ch = '/';
        MergeSlashes(T, 0);
        ResolveDotSegments(T);
        if (FixDeviceNames(T)) M.Changed = true;
        for (char Ch : T) {
            const unsigned char B = static_cast<unsigned char>(Ch);
            if (Ch == '/') {
                PushSeparator(M.Units);
            } else if (B >= 0x80) {
                PushSame(M.Units, "_25" + HexCode(B));
            } else if (B < 0x20 || B == 0x7F) {
                PushSame(M.Units, "_" + HexCode(B));
            } else if (Ch == '?' || Ch == '%' || (Ch == ' ' && O.SpaceAsEscape)) {
                PushPair(M.Units, std::string_view(&Ch, 1), "%" + HexCode(B));
            } else {
                PushSame(M.Units, std::string_view(&Ch, 1));
            }
        }
        ApplyNameRules(M, HoldsV(T));
        return;
    }

    MergeSlashes(Path, 0);

    // The port: dropped when it is the scheme's own; other colons are escaped by the pass.
    size_t RawColonAt = npos;
    {
        const size_t HostEnd = Path.find('/');
        const std::string_view Host = std::string_view(Path).substr(0, HostEnd);
        const size_t Colon = Host.rfind(':');
        if (Drive && O.KeepDriveColon) {
            RawColonAt = 1;
        } else if (Colon != npos) {
            const std::string_view Port = Host.substr(Colon + 1);
            if (AllDigits(Port) && !Info.Port.empty() && Port == Info.Port)
                Path.erase(Colon, HostEnd - Colon);
        }
    }
    ResolveDotSegments(Path);

    // Names the host and path end up with: ".com/" and the reserved device names.
    Path += Query;
    std::string& T = Path;
    if (O.TranslateCom) {
        const std::ptrdiff_t P = PosLower(".com/", T);
        if (P > 0) T[static_cast<size_t>(P - 1 + 3)] = '_';
    }
    if (FixDeviceNames(T)) M.Changed = true;

    M.Units.reserve(T.size() + 2);
    if (!M.Folder.empty()) M.Units.push_back(Same(M.Folder));
    CharPass(T, Query.empty() ? npos : T.find('?'), O, UrlHasJs, RawColonAt, M);
    ApplyNameRules(M, HoldsV(T));
}

bool ShortenLongName(Mapped& M) {
    size_t Length = 0;
    for (const Unit& U : M.Units) Length += U.File.size();
    if (Length <= kLongName) return false;
    const std::string Name = FileOf(M.Units);
    // Positions (1-based) of the query's "@" and of the last separator before position 100.
    size_t Pos = 0, QueryAt = 0, CutAt = 0;
    for (size_t I = 0; I < M.Units.size(); ++I) {
        const Unit& U = M.Units[I];
        if (U.QueryStart && QueryAt == 0) QueryAt = Pos + 1;
        if (U.Sep && Pos + 1 < 100) CutAt = Pos + 1;
        Pos += U.File.size();
    }
    size_t FileKept = 0;
    std::vector<Unit> Head;
    std::string Rest;
    if (QueryAt >= 1 && QueryAt <= 99) {
        Head = HeadUnits(M.Units, QueryAt + 105, FileKept);
        Rest = Name.substr(FileKept);
    } else if (CutAt >= 1 && CutAt <= 99) {
        Head = HeadUnits(M.Units, CutAt + 100, FileKept);
        Rest = LowerAscii(std::string_view(Name).substr(FileKept));
        for (char& Ch : Rest)
            if (Ch == '/') Ch = '\\';
    } else {
        return false;
    }
    FinishShortened(Head, MakeShortHash(Rest));
    M.Units = std::move(Head);
    M.Changed = true;
    return true;
}

bool ShortenLongComponents(Mapped& M) {
    size_t Length = 0, Longest = 0;
    for (const Unit& U : M.Units) {
        Length = U.Sep ? 0 : Length + U.File.size();
        if (Length > Longest) Longest = Length;
    }
    if (Longest <= kMaxComponent) return false;
    bool Any = false;
    auto Comps = SplitComponents(std::move(M.Units));
    for (auto& C : Comps) {
        const std::string Text = FileOf(C);
        if (Text.size() <= kMaxComponent) continue;
        size_t Keep = kComponentHead;
        // Do not split a UTF-8 sequence.
        while (Keep > 0 && (static_cast<unsigned char>(Text[Keep]) & 0xC0) == 0x80) --Keep;
        size_t FileKept = 0;
        std::vector<Unit> Head = HeadUnits(C, Keep, FileKept);
        FinishShortened(Head, MakeShortHash(LowerAscii(std::string_view(Text).substr(FileKept))));
        C = std::move(Head);
        Any = true;
    }
    M.Units = JoinComponents(std::move(Comps));
    if (Any) M.Changed = true;
    return Any;
}

std::string FileText(const Mapped& M) { return FileOf(M.Units); }

void AppendFileText(const Mapped& M, std::string& Out) {
    size_t Length = Out.size();
    for (const Unit& U : M.Units) Length += U.File.size();
    Out.reserve(Length);
    for (const Unit& U : M.Units) Out += U.File;
}

std::string LinkText(const Mapped& M) {
    std::string S;
    AppendLinkText(M, S);
    return S;
}

void AppendLinkText(const Mapped& M, std::string& Out) {
    size_t Length = Out.size();
    for (const Unit& U : M.Units) Length += U.LinkSpelling().size();
    Out.reserve(Length);
    for (const Unit& U : M.Units) Out += U.LinkSpelling();
}

bool ReleaseLargeBuffers(Mapped& M) {
    // A long URL's units are not kept for the rest of the thread's life.
    constexpr size_t kKeptUnits = 512;
    if (M.Units.capacity() <= kKeptUnits) return false;
    std::vector<Unit>().swap(M.Units);
    return true;
}

KeptFileForm& ThreadKeptFileForm() {
    thread_local KeptFileForm Kept;
    return Kept;
}

namespace {

// Two entries per set, chosen by the URL's hash; a miss replaces the one used less lately. An
// entry keeps the mapping packed (its texts one after another in one string, each unit's
// lengths and marks beside them): a thread keeps many at the memory of a few copies.
struct PackedUnit {
    std::uint16_t File = 0, Link = 0;  // the lengths of its spellings in the text
    bool Sep = false, QueryStart = false, Alike = true;
};
struct RecentFileForm {
    std::string OvrSymbol;
    MapOptions Options;
    bool Used = false;
    // The URL, the folder, the fragment, the two shop parameters, then each unit's file and
    // (when they differ) link spelling.
    std::string Text;
    std::array<std::uint16_t, 5> Lengths{};
    std::vector<PackedUnit> Units;
    bool LocalFiles = false, RawHighKept = false, Changed = false, Lossy = false;
};
constexpr size_t kRecentSets = 32;
constexpr size_t kRecentLongestUrl = 256;
constexpr size_t kRecentMostUnits = 48;
constexpr size_t kRecentLongestText = 2048;

struct RecentFileForms {
    std::array<std::array<RecentFileForm, 2>, kRecentSets> Sets;
    std::array<std::uint8_t, kRecentSets> Older{};  // the entry of each set to replace next
};

RecentFileForms& ThreadRecentFileForms() {
    // Made on the first use, so that a thread that names no file carries none of it.
    thread_local std::unique_ptr<RecentFileForms> Recent;
    if (!Recent) Recent = std::make_unique<RecentFileForms>();
    return *Recent;
}

size_t RecentSetOf(std::string_view Url) { return RecentTextHash(Url) % kRecentSets; }

bool SameOptions(const MapOptions& A, const MapOptions& B) {
    return A.Link == B.Link && A.IntlNames == B.IntlNames && A.TranslateCom == B.TranslateCom &&
           A.EscapeUnderscores == B.EscapeUnderscores && A.KeepQueryEscapes == B.KeepQueryEscapes &&
           A.SpaceAsEscape == B.SpaceAsEscape && A.AmpEntities == B.AmpEntities &&
           A.KeepDriveColon == B.KeepDriveColon;
}

// The URL an entry answers for.
std::string_view UrlOf(const RecentFileForm& E) {
    return std::string_view(E.Text).substr(0, E.Lengths[0]);
}

// Packs Url and its mapping M into E; false when they are too large to be remembered.
bool Pack(std::string_view Url, const Mapped& M, RecentFileForm& E) {
    if (Url.size() > kRecentLongestUrl || M.Units.size() > kRecentMostUnits) return false;
    size_t Length = M.Folder.size() + M.Fragment.size() + M.ShopSessionCut.size() +
                    M.ShopEngineCut.size();
    for (const Unit& U : M.Units) Length += U.File.size() + (U.Alike ? 0 : U.Link.size());
    if (Length > kRecentLongestText) return false;
    E.Text.clear();
    const std::string_view Parts[] = {Url, M.Folder, M.Fragment, M.ShopSessionCut,
                                      M.ShopEngineCut};
    for (size_t I = 0; I < E.Lengths.size(); ++I) {
        E.Lengths[I] = static_cast<std::uint16_t>(Parts[I].size());
        E.Text += Parts[I];
    }
    E.Units.clear();
    for (const Unit& U : M.Units) {
        // A run of plain units (spelt alike, neither a separator nor the query's start) is
        // kept as one: the names read the same and the recall assigns one string, not many.
        const auto Plain = [](const auto& X) { return X.Alike && !X.Sep && !X.QueryStart; };
        if (!E.Units.empty() && Plain(U) && Plain(E.Units.back())) {
            E.Units.back().File = static_cast<std::uint16_t>(E.Units.back().File + U.File.size());
            E.Text += U.File;
            continue;
        }
        PackedUnit& P = E.Units.emplace_back();
        P.File = static_cast<std::uint16_t>(U.File.size());
        P.Link = static_cast<std::uint16_t>(U.Alike ? 0 : U.Link.size());
        P.Sep = U.Sep;
        P.QueryStart = U.QueryStart;
        P.Alike = U.Alike;
        E.Text += U.File;
        if (!U.Alike) E.Text += U.Link;
    }
    E.LocalFiles = M.LocalFiles;
    E.RawHighKept = M.RawHighKept;
    E.Changed = M.Changed;
    E.Lossy = M.Lossy;
    return true;
}

// S becomes Text (appended to S emptied: the thread's buffers are large enough nearly always,
// and an append skips the overlap checks of an assignment).
void Spell(std::string& S, std::string_view Text) {
    S.clear();
    S.append(Text);
}

// Spells E's mapping into M, as MapUrl and the shortening left it.
void Unpack(const RecentFileForm& E, Mapped& M) {
    const char* At = E.Text.data() + E.Lengths[0];
    const auto Next = [&At](size_t Length) {
        const std::string_view Piece(At, Length);
        At += Length;
        return Piece;
    };
    Spell(M.Folder, Next(E.Lengths[1]));
    Spell(M.Fragment, Next(E.Lengths[2]));
    Spell(M.ShopSessionCut, Next(E.Lengths[3]));
    Spell(M.ShopEngineCut, Next(E.Lengths[4]));
    M.Units.resize(E.Units.size());
    for (size_t I = 0; I < E.Units.size(); ++I) {
        const PackedUnit& P = E.Units[I];
        Unit& U = M.Units[I];
        Spell(U.File, Next(P.File));
        if (P.Alike)
            U.Link.clear();
        else
            Spell(U.Link, Next(P.Link));
        U.Sep = P.Sep;
        U.QueryStart = P.QueryStart;
        U.Alike = P.Alike;
    }
    M.LocalFiles = E.LocalFiles;
    M.RawHighKept = E.RawHighKept;
    M.Changed = E.Changed;
    M.Lossy = E.Lossy;
}

}  // namespace

bool RecallFileForm(std::string_view Url, const MapOptions& O, std::string_view OvrSymbol,
                    Mapped& M) {
    if (Url.size() > kRecentLongestUrl) return false;
    RecentFileForms& R = ThreadRecentFileForms();
    const size_t Set = RecentSetOf(Url);
    for (std::uint8_t Way = 0; Way < 2; ++Way) {
        const RecentFileForm& E = R.Sets[Set][Way];
        if (!E.Used || UrlOf(E) != Url || !SameOptions(E.Options, O) || E.OvrSymbol != OvrSymbol)
            continue;
        Unpack(E, M);
        R.Older[Set] = Way ^ 1;
        return true;
    }
    return false;
}

void RememberFileForm(std::string_view Url, const MapOptions& O, std::string_view OvrSymbol,
                      const Mapped& M) {
    if (Url.size() > kRecentLongestUrl) return;
    RecentFileForms& R = ThreadRecentFileForms();
    const size_t Set = RecentSetOf(Url);
    const std::uint8_t Way = R.Older[Set];
    RecentFileForm& E = R.Sets[Set][Way];
    E.Used = false;
    if (!Pack(Url, M, E)) return;
    E.OvrSymbol.assign(OvrSymbol);
    E.Options = O;
    E.Used = true;
    R.Older[Set] = Way ^ 1;
}

bool UrlMayBeKeptForLink(std::string_view Url, bool& FragmentMayFollow) {
    // Each character looked for is rare in a URL but "/": searched for one by one.
    const size_t Amp = Url.find('&');
    // The link form reads "&amp;" as "&"; the file form spells it as written.
    if (Amp != npos && Url.find("&amp;", Amp) != npos) return false;
    const size_t Equals = Url.find('=');
    // Only the session parameter cut (a parameter ending in "id=" or "ID=") can join text
    // into a new "&amp;".
    if (Amp != npos)
        for (size_t E = Equals; E != npos; E = Url.find('=', E + 1))
            if (E >= 2 && ((Url[E - 2] == 'i' && Url[E - 1] == 'd') ||
                           (Url[E - 2] == 'I' && Url[E - 1] == 'D')))
                return false;
    // Shop session hosts and the web archive's host are settings of their own.
    if (Url.find("BV_") != npos || Url.find("/web/") != npos) return false;
    // A fragment after the URL is cut off whole by the mapping as long as no rule that reads
    // the whole URL (the session parameters) can see it and the URL has no fragment of its own.
    FragmentMayFollow = Equals == npos && Url.find('#') == npos;
    return true;
}

bool EndsWithSeparator(const Mapped& M) { return !M.Units.empty() && M.Units.back().Sep; }

}  // namespace tw::localpath
