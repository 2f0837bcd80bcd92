// The local path scheme: the file-name form, the web-server form and the small helpers.
#include "store/local_path.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/file_names.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "store/local_path_core.h"
#include "store/local_path_hooks.h"
#include "store/project.h"

namespace tw {

namespace {

constexpr size_t npos = std::string::npos;
constexpr std::uint32_t kShortHashSeed = 0x15A373B8;

bool IsSep(char Ch) { return Ch == '/' || Ch == '\\'; }

// With substitutions, the caller learns how many separators the name holds.
void CountSeparators(std::string_view Name, const TStringList* Substitutions,
                     std::int32_t* SeparatorCount) {
    if (Substitutions == nullptr || SeparatorCount == nullptr) return;
    std::int32_t N = 0;
    for (char Ch : Name)
        if (IsSep(Ch)) ++N;
    *SeparatorCount = N;
}

}  // namespace

std::string MakeShortHash(std::string_view Text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::uint32_t H = ElfHash(Text, kShortHashSeed);
    unsigned Sum = 0;
    for (char Ch : Text) Sum += static_cast<unsigned char>(Ch);
    std::string S(10, '0');
    for (int I = 7; I >= 0; --I) {
        S[static_cast<size_t>(I)] = kHex[H & 15];
        H >>= 4;
    }
    S[8] = kHex[(Sum >> 4) & 15];
    S[9] = kHex[Sum & 15];
    return S;
}

void UrlToRelativeName(const TDClass* Project, std::string& Url, bool Join, bool Shorten,
                       bool KeepUnderscores, const TStringList* Substitutions,
                       std::int32_t* SeparatorCount, std::string_view Folder) {
    if (Url.empty()) return;
    // The mapping is kept for the link form of the same URL where the two forms agree: no rule
    // rewrites the URL first, and the name is shortened as the link form shortens it.
    localpath::KeptFileForm& Kept = localpath::ThreadKeptFileForm();
    Kept.Valid = false;
    const bool Keep = (Substitutions == nullptr || Substitutions->Empty()) &&
                      !(Project != nullptr && Project->ConvertWebArchive) && Shorten &&
                      localpath::UrlMayBeKeptForLink(Url, Kept.FragmentMayFollow);
    if (Keep) Kept.Url.assign(Url);
    if (Substitutions != nullptr)
        RunSubstitutions(Url, *Substitutions, true, Project != nullptr && Project->ApplyAllSubsts);
    if (Project != nullptr && Project->ConvertWebArchive) RunArchiveUnwrap(Url);

    const OptionsView Options;
    localpath::MapOptions O;
    O.IntlNames = Project != nullptr && Project->ConvertFileNames;
    O.TranslateCom = Options->TranslateCOM;
    O.EscapeUnderscores = !KeepUnderscores;
    localpath::Mapped& M = Kept.M;
    // A URL that may be kept for its link is mapped by nothing but the options: a link found
    // again is spelt from the mapping made before.
    if (!Keep || !localpath::RecallFileForm(Url, O, Options->OvrSymbol, M)) {
        localpath::MapUrl(Url, O, M);
        if (Shorten && !M.RawHighKept) localpath::ShortenLongName(M);
        localpath::ShortenLongComponents(M);
        if (Keep) localpath::RememberFileForm(Url, O, Options->OvrSymbol, M);
    }
    if (Keep && !M.LocalFiles) {
        Kept.IntlNames = O.IntlNames;
        Kept.EscapeUnderscores = O.EscapeUnderscores;
        Kept.TranslateCom = O.TranslateCom;
        Kept.OvrSymbol = Options->OvrSymbol;
        Kept.Valid = true;
    }

    if (Join) {
        std::string Name;
        localpath::AppendFileText(M, Name);
        if (localpath::ReleaseLargeBuffers(M)) Kept = localpath::KeptFileForm();
        CountSeparators(Name, Substitutions, SeparatorCount);
        std::string Full = JoinedLocalPath(Name, Folder);
        // The mapping never leaves the folder; should it ever, the file gets a hashed name in
        // the folder itself rather than a place outside it; the URL as given names it.
        if (!LocalPathStaysInside(Full, Folder))
            Full = JoinedLocalPath("_" + MakeShortHash(Url), Folder);
        Url = std::move(Full);
        return;
    }
    Url.clear();
    localpath::AppendFileText(M, Url);
    if (localpath::ReleaseLargeBuffers(M)) Kept = localpath::KeptFileForm();
    CountSeparators(Url, Substitutions, SeparatorCount);
}

bool RecallKeptFileForm(const TDClass* Project, std::string_view Url, bool KeepUnderscores) {
    localpath::KeptFileForm& Kept = localpath::ThreadKeptFileForm();
    Kept.Valid = false;
    if (Url.empty() || (Project != nullptr && Project->ConvertWebArchive) ||
        !localpath::UrlMayBeKeptForLink(Url, Kept.FragmentMayFollow))
        return false;
    const OptionsView Options;
    localpath::MapOptions O;
    O.IntlNames = Project != nullptr && Project->ConvertFileNames;
    O.TranslateCom = Options->TranslateCOM;
    O.EscapeUnderscores = !KeepUnderscores;
    if (!localpath::RecallFileForm(Url, O, Options->OvrSymbol, Kept.M) || Kept.M.LocalFiles)
        return false;
    Kept.Url.assign(Url);
    Kept.IntlNames = O.IntlNames;
    Kept.EscapeUnderscores = O.EscapeUnderscores;
    Kept.TranslateCom = O.TranslateCom;
    Kept.OvrSymbol = Options->OvrSymbol;
    Kept.Valid = true;
    return true;
}

void UrlToLocalPath(std::string& Url, bool KeepAt, bool StripScheme) {
    bool KeepAllAt = KeepAt;
    size_t Start = 0;
    if (StripScheme) {
        static constexpr std::array<std::string_view, 8> kSchemes = {
            "mms://", "ftp://", "pnm://", "https://", "rtsp://", "flex://", "mmst://", "file://"};
        if (StartsWithLower(Url, "http://")) {
            Url.erase(0, 7);
        } else {
            for (std::string_view S : kSchemes) {
                if (!StartsWithLower(Url, S)) continue;
                if (S == "file://" && Url.find(':', S.size()) != npos) break;
                std::string Folder = S == "mmst://" ? std::string("mms@")
                                                    : LowerAscii(S.substr(0, S.size() - 3)) + "@";
                Url = Folder + Url.substr(S.size());
                KeepAllAt = true;
                Start = Folder.size();
                break;
            }
        }
    }
    static constexpr std::array<std::string_view, 10> kCodes = {"25", "2A", "2F", "3A", "3C",
                                                                "3E", "40", "5C", "5F", "7C"};
    std::string Out = Url.substr(0, Start);
    bool InQuery = false;
    for (size_t I = Start; I < Url.size(); ++I) {
        const char Ch = Url[I];
        switch (Ch) {
            case '%':
                if (I + 1 < Url.size() && Url.compare(I + 1, 2, "20") != 0)
                    Out += "_25";
                else
                    Out += '%';
                break;
            case '/':
                Out += InQuery ? "_2F" : "/";
                break;
            case '\\':
                Out += "_5C";
                break;
            case '?':
                Out += '@';
                InQuery = true;
                break;
            case '*':
                Out += "_2A";
                break;
            case ':':
                Out += "_3A";
                break;
            case '<':
                Out += "_3C";
                break;
            case '>':
                Out += "_3E";
                break;
            case '|':
                Out += "_7C";
                break;
            case '@':
                Out += KeepAllAt ? "@" : "_40";
                break;
            case '_': {
                bool Code = false;
                if (I + 2 < Url.size())
                    for (std::string_view C : kCodes)
                        if (Url.compare(I + 1, 2, C) == 0) Code = true;
                Out += Code ? "_5F" : "_";
                break;
            }
            default:
                Out += Ch;
                break;
        }
    }
    Url = std::move(Out);
}

namespace {

// The index of the first "/" or "\" of S from K on, or Len.
std::size_t NextSeparator(const char* S, std::size_t K, std::size_t Len) {
#if defined(__SSE2__)
    const __m128i Slash = _mm_set1_epi8('/'), Back = _mm_set1_epi8('\\');
    for (; Len - K >= 16; K += 16) {
        const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + K));
        const int Mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(X, Slash), _mm_cmpeq_epi8(X, Back)));
        if (Mask != 0) return K + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(Mask)));
    }
#endif
    while (K < Len && S[K] != '/' && S[K] != '\\') ++K;
    return K;
}

// Prefix + Path joined into Out (see JoinLocalPath).
void JoinInto(std::string& Out, std::string_view Path, std::string_view Prefix,
              std::ptrdiff_t& Pos1, std::ptrdiff_t& Pos2) {
    const auto PrefixLen = static_cast<std::ptrdiff_t>(Prefix.size());
    if (Pos1 > 0) Pos1 += PrefixLen;
    if (Pos2 > 0) Pos2 += PrefixLen;
    // Written through a pointer: the result is never longer than the two parts.
    Out.resize(Prefix.size() + Path.size());
    char* const D = Out.data();
    size_t N = 0;
    std::ptrdiff_t New1 = Pos1, New2 = Pos2;
    // Prefix and Path read as one text; I counts through both.
    size_t I = 0;
    for (const std::string_view Part : {Prefix, Path}) {
        const char* const S = Part.data();
        const size_t Len = Part.size();
        size_t K = 0;
        while (K < Len) {
            // The bytes up to the next separator stand as they are.
            const size_t Sep = NextSeparator(S, K, Len);
            if (Sep > K) {
                std::memcpy(D + N, S + K, Sep - K);
                N += Sep - K;
                I += Sep - K;
                K = Sep;
                if (K == Len) break;
            }
            // A separator becomes "\"; from the second character on, a "\" after a "\" is
            // merged into it.
            if (N >= 2 && D[N - 1] == '\\') {
                const auto At = static_cast<std::ptrdiff_t>(I) + 1;
                if (Pos1 > At) --New1;
                if (Pos2 > At) --New2;
            } else {
                D[N++] = '\\';
            }
            ++I;
            ++K;
        }
    }
    Out.resize(N);
    Pos1 = New1;
    Pos2 = New2;
    if (!Out.empty() && Out.back() == '\\') Out += OptionsView()->DefaultDoc;
}

}  // namespace

void JoinLocalPath(std::string& Path, std::string_view Prefix, std::ptrdiff_t& Pos1,
                   std::ptrdiff_t& Pos2) {
    std::string Out;
    JoinInto(Out, Path, Prefix, Pos1, Pos2);
    Path = std::move(Out);
}

void JoinLocalPath(std::string& Path, std::string_view Prefix) {
    std::ptrdiff_t P1 = 0, P2 = 0;
    JoinLocalPath(Path, Prefix, P1, P2);
}

std::string JoinedLocalPath(std::string_view Path, std::string_view Prefix) {
    std::string Out;
    JoinLocalPathInto(Out, Path, Prefix);
    return Out;
}

void JoinLocalPathInto(std::string& Out, std::string_view Path, std::string_view Prefix) {
    std::ptrdiff_t P1 = 0, P2 = 0;
    JoinInto(Out, Path, Prefix, P1, P2);
}

bool LocalPathStaysInside(std::string_view Path, std::string_view Root) {
    // The root is nearly always the same download folder: each thread takes it apart once.
    struct TRootParts {
        bool Known = false;
        std::string Root;
        bool Absolute = false;
        std::vector<std::string> Lower;  // its components in lower case
    };
    thread_local TRootParts R;
    if (!R.Known || R.Root != Root) {
        filenames::SplitName S = filenames::Split(Root);
        R.Known = true;
        R.Root.assign(Root);
        R.Absolute = S.absolute;
        R.Lower.clear();
        for (const std::string& Part : S.parts) R.Lower.push_back(LowerAscii(Part));
    }
    // Path taken apart as filenames::Split does, into views of its own bytes.
    const bool Absolute = !Path.empty() && IsSep(Path.front());
    if (Absolute != R.Absolute) return false;
    const auto SameAsRootPart = [&](std::string_view Part, size_t I) {
        return Part.size() == R.Lower[I].size() && StartsWithLower(Part, R.Lower[I]);
    };
    // Nearly always no component begins with a dot, so none is "." or "..": the components
    // then stand as written, and only the root's number of them is looked at.
    bool DotStart = !Path.empty() && Path.front() == '.';
    for (size_t D = Path.find('.'); D != std::string_view::npos && !DotStart;
         D = Path.find('.', D + 1))
        DotStart = D > 0 && IsSep(Path[D - 1]);
    if (!DotStart) {
        // Nearly always Path is the root as written (a separator of either kind for one of
        // the other) followed by a name: the components of that prefix are the root's.
        if (Path.size() > Root.size() &&
            ((!Root.empty() && IsSep(Root.back())) || IsSep(Path[Root.size()]))) {
            size_t I = 0;
            while (I < Root.size() &&
                   (Path[I] == Root[I] || (IsSep(Path[I]) && IsSep(Root[I]))))
                ++I;
            if (I == Root.size()) return true;
        }
        size_t Matched = 0;
        for (size_t I = 0; I < Path.size() && Matched < R.Lower.size();) {
            while (I < Path.size() && IsSep(Path[I])) ++I;
            size_t J = I;
            while (J < Path.size() && !IsSep(Path[J])) ++J;
            std::string_view Part = Path.substr(I, J - I);
            I = J;
            while (!Part.empty() && (Part.back() == '.' || Part.back() == ' '))
                Part.remove_suffix(1);
            if (Part.empty()) continue;
            if (!SameAsRootPart(Part, Matched)) return false;
            ++Matched;
        }
        return Matched == R.Lower.size();
    }
    thread_local std::vector<std::string_view> Parts;
    Parts.clear();
    for (size_t I = 0; I < Path.size();) {
        while (I < Path.size() && IsSep(Path[I])) ++I;
        size_t J = I;
        while (J < Path.size() && !IsSep(Path[J])) ++J;
        if (J == I) break;
        std::string_view Part = Path.substr(I, J - I);
        I = J;
        if (Part == ".") continue;
        if (Part == "..") {
            if (!Parts.empty() && Parts.back() != "..")
                Parts.pop_back();
            else if (!Absolute)
                Parts.push_back(Part);
            continue;
        }
        while (!Part.empty() && (Part.back() == '.' || Part.back() == ' ')) Part.remove_suffix(1);
        if (!Part.empty()) Parts.push_back(Part);
    }
    for (std::string_view Part : Parts)
        if (Part == "..") return false;
    if (Parts.size() < R.Lower.size()) return false;
    for (size_t I = 0; I < R.Lower.size(); ++I)
        if (!SameAsRootPart(Parts[I], I)) return false;
    return true;
}

TUrlHostParts SplitUrlHost(std::string_view Url) {
    TUrlHostParts R;
    const size_t Q = Url.find('?');
    if (Q != npos) Url = Url.substr(0, Q);
    size_t L = 0;
    while (L < Url.size() && ((Url[L] >= 'a' && Url[L] <= 'z') || (Url[L] >= 'A' && Url[L] <= 'Z')))
        ++L;
    std::string_view Rest = Url;
    if (L >= 1 && Url.substr(L, 3) == "://") {
        R.Scheme = std::string(Url.substr(0, L + 3));
        const std::string Lower = LowerAscii(Url.substr(0, L));
        if (Lower != "http") R.SchemeFolder = Lower + "@";
        Rest = Url.substr(L + 3);
    } else {
        R.Scheme = "http://";
    }
    // The first and the last separator, byte by byte: find_first_of and find_last_of ask
    // memchr once per byte.
    size_t HostEnd = 0;
    while (HostEnd < Rest.size() && !IsSep(Rest[HostEnd])) ++HostEnd;
    R.Host.assign(Rest.substr(0, HostEnd));
    size_t LastSep = npos;
    if (HostEnd < Rest.size()) {
        LastSep = Rest.size() - 1;
        while (!IsSep(Rest[LastSep])) --LastSep;
    }
    if (LastSep != npos) {
        std::string_view Dir = Rest.substr(0, LastSep + 1);
        if (!Dir.empty() && IsSep(Dir[0])) Dir.remove_prefix(1);
        R.DirectoryPart = std::string(Dir);
    }
    R.SchemeAndHost = R.Scheme + R.Host;
    return R;
}

void RemoveDotSegments(std::string& Url) {
    // Root: the "/" that begins the path of a URL with a scheme; segments before it (the host)
    // are never removed.
    size_t Root = npos;
    const size_t Scheme = Url.find("://");
    const size_t QueryOrFragment = Url.find_first_of("?#");
    if (Scheme != npos && Scheme < QueryOrFragment) {
        Root = Url.find('/', Scheme + 3);
        if (Root == npos) return;
    }
    const size_t Min = Root == npos ? 0 : Root;
    for (;;) {
        const size_t End = std::min(Url.find_first_of("?#"), Url.size());
        const size_t P = Url.find("/../", Min);
        if (P == npos || P + 4 > End) return;
        if (P == Min) {
            Url.erase(P, 3);  // no segment before it: the "/.." alone goes
            continue;
        }
        const size_t Q = Url.rfind('/', P - 1);
        if (Q == npos || Q < Min)
            Url.erase(0, P + 4);  // the first segment of a relative URL, with its "/../"
        else
            Url.erase(Q, P + 3 - Q);  // "/segment/.." goes, one "/" stays
    }
}

void StripDefaultDocument(std::string& Path) {
    const OptionsView Options;  // holds the snapshot Doc lives in
    const std::string& Doc = Options->DefaultDoc;
    if (!Doc.empty() && EndsWith(Path, Doc)) Path.erase(Path.size() - Doc.size());
}

std::string AppendDefaultDocument(std::string_view Path) {
    std::string R(Path);
    if (!R.empty() && R.back() == '/') R += OptionsView()->DefaultDoc;
    return R;
}

bool SegmentIsOnlySpaces(std::string_view Text, std::ptrdiff_t Position) {
    if (Position < 1 || Position > static_cast<std::ptrdiff_t>(Text.size())) return false;
    const size_t Pos = static_cast<size_t>(Position - 1);
    if (Pos == 0) return false;
    const size_t Prev = Text.find_last_of("/\\", Pos - 1);
    if (Prev == npos) return false;
    const size_t Next = Text.find_first_of("/\\", Pos);
    if (Next == npos) return false;
    const std::string_view Seg = Text.substr(Prev + 1, Next - Prev - 1);
    if (Seg.empty()) return false;
    for (size_t I = 0; I < Seg.size();) {
        if (Seg[I] == ' ') {
            ++I;
        } else if (Seg.compare(I, 3, "%20") == 0) {
            I += 3;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace tw
