#include "engine/url_normalize.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "foundation/hash_strings.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/local_path.h"
#include "store/local_path_hooks.h"
#include "store/project.h"
#include "store/project_filter.h"

namespace tw {

namespace {

std::mutex gHookMutex;
TAspNetStripHook gAspNetStrip;
std::shared_ptr<const std::vector<std::string>> gSignedHosts =
    std::make_shared<const std::vector<std::string>>();
std::shared_ptr<const std::vector<std::string>> gOwnEndpoints =
    std::make_shared<const std::vector<std::string>>();
// Counts the changes of the three above; every change is made under gHookMutex.
std::atomic<std::uint64_t> gHookVersion{1};

// The hooks as a thread last copied them: every found link reads them, so each thread copies
// them under the lock only after they changed.
struct THookCopy {
    std::uint64_t Version = 0;
    TAspNetStripHook AspNetStrip;
    std::shared_ptr<const std::vector<std::string>> SignedHosts, OwnEndpoints;
};

const THookCopy& Hooks() {
    thread_local THookCopy Copy;
    if (Copy.Version != gHookVersion.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> Lock(gHookMutex);
        Copy.AspNetStrip = gAspNetStrip;
        Copy.SignedHosts = gSignedHosts;
        Copy.OwnEndpoints = gOwnEndpoints;
        Copy.Version = gHookVersion.load(std::memory_order_relaxed);
    }
    return Copy;
}

void HooksChanged() { gHookVersion.fetch_add(1, std::memory_order_release); }

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

char Lower(char C) { return LowerAsciiChar(C); }

// Case-insensitive test that S holds the lower-case Pat at Pos.
bool AtLower(std::string_view S, std::size_t Pos, std::string_view Pat) {
    if (Pos > S.size() || S.size() - Pos < Pat.size()) return false;
    for (std::size_t I = 0; I < Pat.size(); ++I)
        if (Lower(S[Pos + I]) != Pat[I]) return false;
    return true;
}

bool At(std::string_view S, std::size_t Pos, std::string_view Pat) {
    return Pos <= S.size() && S.substr(Pos, Pat.size()) == Pat;
}

void AppendUtf8(std::string& Out, std::uint32_t Cp) {
    if (Cp < 0x80) {
        Out += char(Cp);
    } else if (Cp < 0x800) {
        Out += char(0xC0 | (Cp >> 6));
        Out += char(0x80 | (Cp & 0x3F));
    } else {
        Out += char(0xE0 | (Cp >> 12));
        Out += char(0x80 | ((Cp >> 6) & 0x3F));
        Out += char(0x80 | (Cp & 0x3F));
    }
}

// Decodes the entity whose "&#" has just been consumed; In[I] is the first byte after it.
void DecodeEntityAt(std::string_view In, std::size_t& I, std::string& Out) {
    std::size_t Digits = 0;
    while (Digits < 6 && I + Digits < In.size() && IsDigit(In[I + Digits])) ++Digits;
    if (Digits < 2 || Digits > 5 || I + Digits >= In.size() || In[I + Digits] != ';')
        return;  // just the "&#": deleted
    std::uint32_t Value = 0;
    for (std::size_t K = 0; K < Digits; ++K) Value = Value * 10 + std::uint32_t(In[I + K] - '0');
    I += Digits + 1;
    if (Value == 0) return;
    if (Digits >= 4)
        AppendUtf8(Out, Value & 0xFFFF);
    else
        Out += char(Value % 256);
}

// Replaces numeric entities as a repeated search for the first "&#" would, in one pass: a
// replacement that forms a new "&#" with what precedes it is decoded in turn.
std::string DecodeNumericEntities(std::string_view In) {
    if (In.find("&#") == std::string_view::npos) return std::string(In);
    std::string Out;
    Out.reserve(In.size());
    std::size_t I = 0;
    for (;;) {
        if (Out.size() >= 2 && Out[Out.size() - 2] == '&' && Out.back() == '#') {
            Out.resize(Out.size() - 2);
            DecodeEntityAt(In, I, Out);
            continue;
        }
        if (I >= In.size()) break;
        if (In[I] == '#' && !Out.empty() && Out.back() == '&') {
            Out.pop_back();
            ++I;
            DecodeEntityAt(In, I, Out);
            continue;
        }
        if (In[I] == '&' && I + 1 < In.size() && In[I + 1] == '#') {
            I += 2;
            DecodeEntityAt(In, I, Out);
            continue;
        }
        Out += In[I++];
    }
    return Out;
}

struct TScheme {
    std::string_view Prefix;
    int Number;
};
constexpr TScheme kSchemes[] = {{"http://", 1}, {"file://", 2}, {"ftp://", 3},
                                {"https://", 4}, {"mms://", 5},  {"rtsp://", 6},
                                {"flex://", 9}, {"mmst://", 7}, {"pnm://", 8},
                                {"bttp://", 9}};

std::size_t SchemeLength(std::string_view Url) {
    for (const TScheme& S : kSchemes)
        if (AtLower(Url, 0, S.Prefix)) return S.Prefix.size();
    return 0;
}

// The default port text of a scheme (with its colon), empty when the scheme has none.
std::string_view DefaultPortOf(int Scheme) {
    switch (Scheme) {
        case 1:
        case 5:
            return ":80";
        case 3:
            return ":21";
        case 4:
            return ":443";
        case 6:
            return ":554";
        case 7:
            return ":1755";
        case 8:
            return ":7070";
        default:
            return {};
    }
}

// Every segment of three or more dots becomes that many dots less one ".." segments;
// a URL ending in "/.." gets a slash.
std::string ExpandDotRuns(std::string_view In) {
    std::string Out;
    Out.reserve(In.size());
    std::size_t I = 0;
    while (I < In.size()) {
        if (In[I] == '/') {
            std::size_t J = I + 1;
            while (J < In.size() && In[J] == '.') ++J;
            const std::size_t Dots = J - I - 1;
            if (Dots >= 3 && (J == In.size() || In[J] == '/')) {
                for (std::size_t K = 1; K < Dots; ++K) Out += "/..";
                I = J;
                continue;
            }
        }
        Out += In[I++];
    }
    if (Out.size() >= 3 && Out.compare(Out.size() - 3, 3, "/..") == 0) Out += '/';
    return Out;
}

bool IsSlash(char C) { return C == '/' || C == '\\'; }

// A byte table: true for the bytes of Chars (kept as a list too, at most 16 of them, for the
// block search of RunEnd).
struct TByteSet {
    std::array<bool, 256> In{};
    std::array<char, 16> List{};
    std::size_t Count = 0;
    constexpr explicit TByteSet(std::string_view Chars) {
        for (char C : Chars) {
            In[static_cast<unsigned char>(C)] = true;
            if (Count < List.size()) List[Count] = C;
            ++Count;
        }
    }
    bool operator()(char C) const { return In[static_cast<unsigned char>(C)]; }
};

// The end of the run of bytes from I on that Stop does not hold. Runs are most of a URL: they
// are passed over 16 bytes at a time.
std::size_t RunEnd(std::string_view S, std::size_t I, const TByteSet& Stop) {
#if defined(__SSE2__)
    if (Stop.Count <= Stop.List.size()) {
        const char* const D = S.data();
        for (; I + 16 <= S.size(); I += 16) {
            const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(D + I));
            __m128i Hit = _mm_setzero_si128();
            for (std::size_t K = 0; K < Stop.Count; ++K)
                Hit = _mm_or_si128(Hit, _mm_cmpeq_epi8(X, _mm_set1_epi8(Stop.List[K])));
            if (const int Mask = _mm_movemask_epi8(Hit); Mask != 0)
                return I + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(Mask)));
        }
    }
#endif
    while (I < S.size() && !Stop(S[I])) ++I;
    return I;
}

// The loop detection of a local name, over Name from HostStart to the first '?': the number of
// folder levels and whether a repeated folder pattern was found (count above 1).
struct TLoopScan {
    std::int32_t Depth = 0;
    bool Loop = false;
};

TLoopScan ScanFolders(std::string_view Name, std::size_t HostStart, bool CheckLoops,
                      std::size_t SlashesBeforeQuery) {
    TLoopScan R;
    const std::size_t End = std::min(Name.find('?'), Name.size());
    int Count = 0;
    // Positions of the last three counted slashes (npos: none yet).
    std::size_t P1 = std::string_view::npos, P2 = std::string_view::npos;
    std::map<std::string_view, int> Pairs;  // two-segment texts seen (long URLs only)
    const bool UsePairs = SlashesBeforeQuery >= 15;
    for (std::size_t I = HostStart; I < End; ++I) {
        if (!IsSlash(Name[I]) || (I > 0 && IsSlash(Name[I - 1]))) continue;
        ++R.Depth;
        if (CheckLoops && Count < 2 && P1 != std::string_view::npos) {
            // (a) the segment just ended, with both slashes, repeats the text before it.
            const std::size_t Len = I - P1 + 1;
            if (I - P1 - 1 > 2 && P1 + 1 >= Len &&
                Name.substr(P1 + 1 - Len, Len) == Name.substr(P1, Len))
                ++Count;
            if (Count < 2 && P2 != std::string_view::npos) {
                const std::size_t Len2 = I - P2 + 1;
                const std::string_view Two = Name.substr(P2, Len2);
                // (c) in long URLs every two-segment text is counted.
                if (UsePairs) {
                    const int N = ++Pairs[Two] - 1;  // repetitions so far
                    if (N > 1) Count = std::max(Count, N);
                }
                // (b) the last two segments repeat the text before them.
                if (Count < 2 && P2 + 1 >= Len2 && Name.substr(P2 + 1 - Len2, Len2) == Two)
                    ++Count;
            }
        }
        P2 = P1;
        P1 = I;
    }
    R.Loop = Count > 1;
    return R;
}

bool HasLoopbackV6(const in6_addr& A) {
    if (IN6_IS_ADDR_LOOPBACK(&A) || IN6_IS_ADDR_UNSPECIFIED(&A)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&A) || IN6_IS_ADDR_V4COMPAT(&A)) {
        const std::uint8_t First = A.s6_addr[12];
        const bool Zero = A.s6_addr[12] == 0 && A.s6_addr[13] == 0 && A.s6_addr[14] == 0 &&
                          A.s6_addr[15] == 0;
        return First == 127 || Zero;
    }
    return false;
}

std::string_view HostOfUrl(std::string_view Url) {
    const std::size_t Sl = SchemeLength(Url);
    if (Sl == 0) return {};
    std::string_view Rest = Url.substr(Sl);
    static constexpr TByteSet kHostEnd("/\\?#");
    Rest = Rest.substr(0, RunEnd(Rest, 0, kHostEnd));
    const std::size_t At = Rest.rfind('@');
    return At == std::string_view::npos ? Rest : Rest.substr(At + 1);
}

}  // namespace

void SetAspNetStripHook(TAspNetStripHook Hook) {
    std::lock_guard<std::mutex> Lock(gHookMutex);
    gAspNetStrip = std::move(Hook);
    HooksChanged();
}

void SetSignedRequestHosts(std::vector<std::string> Hosts) {
    auto P = std::make_shared<const std::vector<std::string>>(std::move(Hosts));
    std::lock_guard<std::mutex> Lock(gHookMutex);
    gSignedHosts = std::move(P);
    HooksChanged();
}

void SetOwnServerEndpoints(std::vector<std::string> Endpoints) {
    for (std::string& E : Endpoints) E = LowerAscii(E);
    auto P = std::make_shared<const std::vector<std::string>>(std::move(Endpoints));
    std::lock_guard<std::mutex> Lock(gHookMutex);
    gOwnEndpoints = std::move(P);
    HooksChanged();
}

bool IsOwnServerEndpoint(std::string_view Host, int Scheme) {
    const std::vector<std::string>& Endpoints = *Hooks().OwnEndpoints;
    if (Endpoints.empty() || Host.empty()) return false;
    std::string H = LowerAscii(Host);
    // The port: after the last ':' of a plain host, after the ']' of a bracketed one; else the
    // scheme's default.
    const std::size_t Close = H.rfind(']');
    std::size_t Colon = H.rfind(':');
    if (Colon == std::string::npos || (Close != std::string::npos && Colon < Close)) {
        Colon = H.size();
        if (Scheme == 1)
            H += ":80";
        else if (Scheme == 4)
            H += ":443";
        else
            return false;
    }
    // "host.:800" names the same host as "host:800".
    if (Colon > 0 && H[Colon - 1] == '.') H.erase(Colon - 1, 1);
    for (const std::string& E : Endpoints)
        if (E == H) return true;
    return false;
}

int UrlSchemeNumber(std::string_view Url) {
    for (const TScheme& S : kSchemes)
        if (AtLower(Url, 0, S.Prefix)) return S.Number;
    return 0;
}

namespace {

bool JudgeOwnMachineHost(std::string_view Host) {
    std::string H = LowerAscii(Host);
    if (!H.empty() && H.front() == '[') {
        const std::size_t Close = H.find(']');
        std::string Inner = H.substr(1, Close == std::string::npos ? std::string::npos : Close - 1);
        const std::size_t Zone = Inner.find('%');
        if (Zone != std::string::npos) Inner.resize(Zone);
        in6_addr A{};
        return inet_pton(AF_INET6, Inner.c_str(), &A) == 1 && HasLoopbackV6(A);
    }
    const std::size_t Colon = H.rfind(':');
    if (Colon != std::string::npos) H.resize(Colon);
    while (!H.empty() && H.back() == '.') H.pop_back();
    if (H.empty()) return false;
    if (H == "localhost" || EndsWith(H, ".localhost") || H == "localhost.localdomain") return true;
    // Every numeric spelling the resolver accepts ("127.1", "2130706433", "0x7f.0.0.1").
    static constexpr TByteSet kNumeric("0123456789abcdefx.");
    for (const char C : H)
        if (!kNumeric(C)) return false;
    in_addr A{};
    if (inet_aton(H.c_str(), &A) == 0) return false;
    const std::uint32_t V = ntohl(A.s_addr);
    return (V >> 24) == 127 || V == 0;
}

}  // namespace

bool IsOwnMachineHost(std::string_view Host) {
    // A found link and its page nearly always name the same one or two hosts: each thread keeps
    // its last two answers (the judgement reads nothing but the host's spelling).
    struct TAnswer {
        std::string Host;
        bool Own = false;
        bool Known = false;
    };
    thread_local TAnswer Last[2];
    for (const TAnswer& A : Last)
        if (A.Known && A.Host == Host) return A.Own;
    const bool Own = JudgeOwnMachineHost(Host);
    Last[1] = std::move(Last[0]);
    Last[0].Host.assign(Host);
    Last[0].Own = Own;
    Last[0].Known = true;
    return Own;
}

namespace {

// What the URL steps make of a record's URL, from its text without the fragment on: the
// quoted URL (the normalised URL), the record's URL after the late "amp;" pass and the stub
// folder, the user information taken out of it, and where its host starts.
struct TUrlForm {
    std::string Quoted, Url, Psw;
    bool HasPsw = false;
    std::size_t HostStart = 0;
    std::size_t SlashesBeforeQuery = 0;
};

// The URL steps after the fragment is cut off. Text is the URL with its numeric entities
// decoded, trimmed, its scheme known (Scheme as UrlSchemeNumber gives it) and without its
// fragment; KeepAmp is the record's "&amp;" mark as its project sets it. Out's strings are
// overwritten, their buffers reused.
void FormRecordUrl(std::string_view Text, int Scheme, bool KeepAmp, const TDClass* Project,
                   std::int32_t KeepParentAtRoot, bool ApplySubstitutions,
                   bool BackslashBeforeSlash, const TStringList* Substitutions,
                   bool KeepAmpersandEntities, TUrlForm& Out) {
    const bool IsFile = Scheme == 2;
    Out.HasPsw = false;
    Out.Psw.clear();
    // Each pass reads one of this thread's two buffers and writes the other, which then takes
    // its place: the buffers keep their size from link to link (a long URL's are let go at
    // the next one). Nothing the passes call forms a URL in turn.
    constexpr std::size_t kKeptBuffer = 4096;
    thread_local std::string UBuffer, OBuffer;
    std::string& U = UBuffer;
    std::string& O = OBuffer;
    if (U.capacity() > kKeptBuffer) std::string().swap(U);
    if (O.capacity() > kKeptBuffer) std::string().swap(O);
    U.assign(Text);
    // Extra slashes after "://".
    const std::size_t HostStart = SchemeLength(U);
    {
        std::size_t J = HostStart;
        while (J < U.size() && U[J] == '/') ++J;
        if (J > HostStart) U.erase(HostStart, J - HostStart);
    }
    Out.HostStart = HostStart;

    // Character pass.
    {
        O.clear();
        O.reserve(U.size() + 1);
        bool InHost = true, SeenQuery = false;
        const bool DropAmp = !KeepAmp && !KeepAmpersandEntities;
        // The bytes the pass does something with; runs of others are copied whole.
        static constexpr TByteSet kActive("\t\n\r?#\\/ &");
        O.append(U, 0, std::min(HostStart, U.size()));
        for (std::size_t I = std::min(HostStart, U.size()); I < U.size(); ++I) {
            if (const std::size_t E = RunEnd(U, I, kActive); E > I) {
                O.append(U, I, E - I);
                I = E;
                if (I == U.size()) break;
            }
            const char C = U[I];
            if (C == '\t' || C == '\n' || C == '\r') continue;
            if (C == '?' || C == '#') {
                if (C == '?' && InHost) O += '/';
                InHost = false;
                SeenQuery = true;
                O += C;
                continue;
            }
            if (C == '\\' && !SeenQuery) {
                InHost = false;
                if (BackslashBeforeSlash && I + 1 < U.size() && U[I + 1] == '/') continue;
                O += '/';
                continue;
            }
            if (C == '/') InHost = false;
            if (C == ' ' && InHost) continue;
            if (C == '&') {
                O += C;
                if (DropAmp) {
                    if (AtLower(U, I + 1, "amp;"))
                        I += 4;
                    else if (AtLower(U, I + 1, "#38;"))
                        I += 4;
                }
                if (!KeepAmpersandEntities && At(U, I, "&oslash;")) {
                    O.back() = '\xF8';
                    I += 7;
                }
                continue;
            }
            O += C;
        }
        U.swap(O);
    }

    // Host end, default port, user information, host case.
    std::size_t HostEnd = 0;  // index of the '/' that ends the host; 0 for file URLs
    if (!IsFile) {
        std::size_t Slash = U.find('/', HostStart);
        if (Slash == std::string::npos) {
            U += '/';
            Slash = U.size() - 1;
        }
        HostEnd = Slash;
        const std::string_view Port = DefaultPortOf(Scheme);
        if (!Port.empty()) {
            const std::string Pat = std::string(Port) + "/";
            const std::size_t P = U.find(Pat);
            if (P != std::string::npos && P < HostEnd) {
                U.erase(P, Port.size());
                HostEnd -= Port.size();
            }
        }
        const std::size_t AtPos = U.rfind('@', HostEnd);
        if (AtPos != std::string::npos && AtPos >= HostStart && AtPos < HostEnd) {
            Out.HasPsw = true;
            Out.Psw.assign(U, HostStart, AtPos - HostStart);
            U.erase(HostStart, AtPos + 1 - HostStart);
            HostEnd -= AtPos + 1 - HostStart;
        }
        for (std::size_t I = HostStart; I < HostEnd; ++I) U[I] = Lower(U[I]);
    }

    // Runs of three or more dots.
    if (U.find("/...") != std::string::npos)
        U = ExpandDotRuns(U);
    else if (U.size() >= 3 && U.compare(U.size() - 3, 3, "/..") == 0)
        U += '/';

    // Path pass.
    {
        O.clear();
        O.reserve(U.size());
        const std::size_t Query = std::min(U.find('?'), U.size());
        std::size_t I = 0;
        const std::size_t From = IsFile ? 0 : HostEnd;
        O.append(U, 0, std::min(From, U.size()));
        I = std::min(From, U.size());
        static constexpr TByteSet kActive("%&/");
        // A climb past the host stops at the scheme's "://" (at least "http://"): the URL
        // keeps its scheme however many folders its "../" ask for.
        const std::size_t SchemeFloor = std::max<std::size_t>(7, HostStart);
        while (I < U.size()) {
            if (const std::size_t E = RunEnd(U, I, kActive); E > I) {
                O.append(U, I, E - I);
                I = E;
                continue;
            }
            const char C = U[I];
            if (C == '%' && (AtLower(U, I + 1, "2d") || AtLower(U, I + 1, "7e"))) {
                O += AtLower(U, I + 1, "2d") ? '-' : '~';
                I += 3;
                continue;
            }
            if (C == '&' && (At(U, I, "&lt;") || At(U, I, "&gt;"))) {
                O += U[I + 1] == 'l' ? '<' : '>';
                I += 4;
                continue;
            }
            if (C == '/' && I < Query) {
                if (At(U, I, "/./")) {
                    I += 2;  // the next '/' is handled in turn
                    continue;
                }
                if (At(U, I, "/../")) {
                    const bool AtRoot = !IsFile && KeepParentAtRoot == 0 && O.size() <= HostEnd;
                    if (AtRoot || O.size() < SchemeFloor) {
                        I += 3;
                        continue;
                    }
                    const std::size_t Prev = O.rfind('/');
                    if (Prev == std::string::npos) {
                        I += 3;
                        continue;
                    }
                    O.resize(Prev);
                    if (!Project && O == "file:/") O.clear();
                    I += 3;
                    continue;
                }
            }
            O += C;
            ++I;
        }
        U.swap(O);
    }

    // Without a project, no leading slash.
    if (!Project && !U.empty() && U[0] == '/') U.erase(0, 1);

    // Substitution rules.
    if (ApplySubstitutions && Substitutions)
        RunSubstitutions(U, *Substitutions, false, Project && Project->ApplyAllSubsts);

    // The host alias of the www conversion.
    if (Project && Project->ConvertWWW && !Project->WwwAlternate.empty() &&
        !Project->StartHost.empty() && AtLower(U, 0, LowerAscii(Project->WwwAlternate)))
        U.replace(0, Project->WwwAlternate.size(), Project->StartHost);

    // The quote pass, which gives the record's URL.
    {
        std::string& Q = Out.Quoted;
        Q.clear();
        Q.reserve(U.size() + 8);
        static constexpr TByteSet kActive("\"&");
        for (std::size_t I = 0; I < U.size(); ++I) {
            if (const std::size_t E = RunEnd(U, I, kActive); E > I) {
                Q.append(U, I, E - I);
                I = E;
                if (I == U.size()) break;
            }
            if (U[I] == '"') {
                if (I + 1 < U.size()) Q += "%22";
                continue;
            }
            if (U[I] == '&' && At(U, I, "&quot;")) {
                Q += '"';
                I += 5;
                continue;
            }
            Q += U[I];
        }
    }
    Out.SlashesBeforeQuery = 0;
    {
        const std::size_t Q = std::min(Out.Quoted.find('?'), Out.Quoted.size());
        for (std::size_t I = 0; I < Q; ++I)
            if (Out.Quoted[I] == '/') ++Out.SlashesBeforeQuery;
    }

    // The late "amp;" pass.
    if (KeepAmpersandEntities || KeepAmp) {
        std::string& A = Out.Url;
        A.clear();
        A.reserve(Out.Quoted.size());
        for (std::size_t I = 0; I < Out.Quoted.size(); ++I) {
            A += Out.Quoted[I];
            if (Out.Quoted[I] == '&' && AtLower(Out.Quoted, I + 1, "amp;")) I += 4;
        }
    } else {
        Out.Url.assign(Out.Quoted);
    }

    // A web archive's stub folder leaves the address (its name holds a "_", which nearly no
    // URL does).
    if (Out.Url.find('_') != std::string::npos) {
        const std::ptrdiff_t P = PosLower(".way_back_stub/", Out.Url);
        if (P > 0) Out.Url.erase(P - 1, 14);
    }
}

// The URL forms this thread made lately of found links. A page links the same pages again and
// again (its navigation, its index, the same page at many fragments), and the URL steps read
// nothing but the URL's text without its fragment and the marks in the key: a link found again
// takes the form made before. The table is small and direct-mapped (a new form replaces the one
// in its slot); long URLs and records whose project rewrites URLs by rules or by the www
// conversion are not remembered.
constexpr std::size_t kRememberedForms = 64;
constexpr std::size_t kRememberedUrlLength = 512;

struct TRememberedForm {
    bool Used = false;
    std::uint8_t Marks = 0;
    // Where the quoted URL is the text and the record's URL the quoted URL (nearly always: a
    // found link is mostly in its final form already), one copy is kept.
    bool QuotedIsText = false, UrlIsQuoted = false;
    std::string Text;
    TUrlForm Form;
};

// A form and its two URLs (which may be kept in other fields of their slot).
struct TFormView {
    const TUrlForm& Form;
    const std::string& Quoted;
    const std::string& Url;
};

// The marks that, besides the text, decide a URL's form.
std::uint8_t FormMarks(bool KeepAmp, bool HasProject, std::int32_t KeepParentAtRoot,
                       bool BackslashBeforeSlash, bool KeepAmpersandEntities) {
    return std::uint8_t((KeepAmp ? 1 : 0) | (HasProject ? 2 : 0) | (KeepParentAtRoot == 0 ? 4 : 0) |
                        (BackslashBeforeSlash ? 8 : 0) | (KeepAmpersandEntities ? 16 : 0));
}

// The form of Text under Marks, made by Make(Form) into its slot when the slot held another.
template <typename MakeForm>
TFormView RememberedUrlForm(std::string_view Text, std::uint8_t Marks, MakeForm&& Make) {
    thread_local std::unique_ptr<std::array<TRememberedForm, kRememberedForms>> Table;
    if (!Table) Table = std::make_unique<std::array<TRememberedForm, kRememberedForms>>();
    const std::size_t Hash = RecentTextHash(Text) ^ (std::size_t(Marks) * 0x9E3779B97F4A7C15ull);
    TRememberedForm& Slot = (*Table)[(Hash ^ (Hash >> 17)) % kRememberedForms];
    if (!(Slot.Used && Slot.Marks == Marks && Slot.Text == Text)) {
        Slot.Used = false;
        Make(Slot.Form);
        Slot.Text.assign(Text);
        Slot.Marks = Marks;
        // A copy not kept is emptied, its buffer kept for the next form made in the slot.
        Slot.UrlIsQuoted = Slot.Form.Url == Slot.Form.Quoted;
        if (Slot.UrlIsQuoted) Slot.Form.Url.clear();
        Slot.QuotedIsText = Slot.Form.Quoted == Slot.Text;
        if (Slot.QuotedIsText) Slot.Form.Quoted.clear();
        Slot.Used = true;
    }
    const std::string& Quoted = Slot.QuotedIsText ? Slot.Text : Slot.Form.Quoted;
    return {Slot.Form, Quoted, Slot.UrlIsQuoted ? Quoted : Slot.Form.Url};
}

// The local names this thread gave found links lately. A site links the same pages from every
// page, and a found link's name reads nothing but its URL (with where its host starts and how
// many "/" come before its query), whether folder loops are refused, the project's naming
// settings, the naming options, the hooks and the download folder: a link found again under
// the same of each takes the name given before. The table answers for one project, folder and
// set of settings at a time and is emptied when any of them changes. The mapping that the
// link's rewriting takes over from the naming is made again from the local path scheme's own
// memory; where that has none, the name is made anew.
constexpr std::size_t kNamedLinks = 64;
constexpr std::size_t kNamedUrlLength = 256;

struct TNamedLink {
    bool Used = false;
    bool CheckLoops = false;
    bool RaisesDepth = false;  // the mapping added folder levels (ExtraDepth is set)
    std::size_t HostStart = 0, SlashesBeforeQuery = 0;
    std::int32_t Depth = 0, ExtraDepth = 0;
    std::string Url, FName;
};

struct TNamedLinks {
    // What every name in the table was made under.
    std::uint64_t Serial = 0, HookVersion = 0;
    bool ConvertFileNames = false, ConvertWebArchive = false, KeepUnderscores = false;
    bool TranslateCom = false;
    std::string Folder, OvrSymbol, DefaultDoc;
    std::array<TNamedLink, kNamedLinks> Slots;
};

// The slot of Url in this thread's table for Project's names under Folder, the table emptied
// first when it held names made under other settings.
TNamedLink& NamedLinkSlot(const TDClass& Project, std::string_view Folder, std::string_view Url,
                          std::uint64_t HookVersion, bool KeepUnderscores) {
    thread_local std::unique_ptr<TNamedLinks> Table;
    if (!Table) Table = std::make_unique<TNamedLinks>();
    TNamedLinks& T = *Table;
    const OptionsView Options;
    if (T.Serial != Project.Serial() || T.HookVersion != HookVersion ||
        T.ConvertFileNames != Project.ConvertFileNames ||
        T.ConvertWebArchive != Project.ConvertWebArchive || T.KeepUnderscores != KeepUnderscores ||
        T.TranslateCom != Options->TranslateCOM || T.Folder != Folder ||
        T.OvrSymbol != Options->OvrSymbol || T.DefaultDoc != Options->DefaultDoc) {
        for (TNamedLink& S : T.Slots) S.Used = false;
        T.Serial = Project.Serial();
        T.HookVersion = HookVersion;
        T.ConvertFileNames = Project.ConvertFileNames;
        T.ConvertWebArchive = Project.ConvertWebArchive;
        T.KeepUnderscores = KeepUnderscores;
        T.TranslateCom = Options->TranslateCOM;
        T.Folder.assign(Folder);
        T.OvrSymbol = Options->OvrSymbol;
        T.DefaultDoc = Options->DefaultDoc;
    }
    const std::size_t Hash = RecentTextHash(Url);
    return T.Slots[(Hash ^ (Hash >> 17)) % kNamedLinks];
}

bool NormalizeUrlOfRecord(TGetRec& Rec, std::string& Fragment, std::int32_t KeepParentAtRoot,
                          bool ApplySubstitutions, bool BackslashBeforeSlash,
                          const TStringList* Substitutions, std::string& NormalisedUrl,
                          bool KeepAmpersandEntities, bool RememberForm) {
    TDClass* const Project = Rec.Project;
    // Fragment cleared; numeric entities (the URL is copied only when it holds one).
    Fragment.clear();
    std::string Decoded;
    std::string_view U = Rec.URL;
    if (U.find("&#") != std::string_view::npos) {
        Decoded = DecodeNumericEntities(U);
        U = Decoded;
    }

    // Blanks and control bytes off both ends.
    while (!U.empty() && static_cast<unsigned char>(U.front()) <= ' ') U.remove_prefix(1);
    while (!U.empty() && static_cast<unsigned char>(U.back()) <= ' ') U.remove_suffix(1);

    // The scheme.
    const int Scheme = UrlSchemeNumber(U);
    if (Scheme == 0) {
        Rec.RejectCode = TRejectReason::WrongSyntax;
        return false;
    }
    const bool IsFtp = Scheme == 3;
    const bool IsFile = Scheme == 2;

    // The fragment.
    if (!IsFtp) {
        const std::size_t Hash = U.find('#');
        if (Hash != std::string_view::npos) {
            Fragment.assign(U.substr(Hash));
            U = U.substr(0, Hash);
        }
    }

    // A project that keeps "&amp;" keeps it for each of its records.
    if (!Rec.KeepAmp && Project && Project->KeepAmp) Rec.KeepAmp = true;

    // The URL steps, or the form this thread made of the same text before.
    const auto Make = [&](TUrlForm& Form) {
        FormRecordUrl(U, Scheme, Rec.KeepAmp, Project, KeepParentAtRoot, ApplySubstitutions,
                      BackslashBeforeSlash, Substitutions, KeepAmpersandEntities, Form);
    };
    const bool Rewritten = (ApplySubstitutions && Substitutions && !Substitutions->Empty()) ||
                           (Project && Project->ConvertWWW && !Project->WwwAlternate.empty() &&
                            !Project->StartHost.empty());
    std::size_t HostStart = 0, SlashesBeforeQuery = 0;
    // (U may view Rec.URL: it is not read once the form is known.)
    if (RememberForm && !Rewritten && U.size() <= kRememberedUrlLength) {
        const TFormView Form =
            RememberedUrlForm(U,
                              FormMarks(Rec.KeepAmp, Project != nullptr, KeepParentAtRoot,
                                        BackslashBeforeSlash, KeepAmpersandEntities),
                              Make);
        HostStart = Form.Form.HostStart;
        SlashesBeforeQuery = Form.Form.SlashesBeforeQuery;
        if (Form.Form.HasPsw) Rec.URLPsw = Form.Form.Psw;
        Rec.URL = Form.Url;
        // The normalised URL, unless the caller gave it already.
        if (NormalisedUrl.empty()) NormalisedUrl = Form.Quoted;
    } else {
        TUrlForm Made;
        Make(Made);
        HostStart = Made.HostStart;
        SlashesBeforeQuery = Made.SlashesBeforeQuery;
        if (Made.HasPsw) Rec.URLPsw = std::move(Made.Psw);
        Rec.URL = std::move(Made.Url);
        if (NormalisedUrl.empty()) NormalisedUrl = std::move(Made.Quoted);
    }

    // An empty host can not be fetched.
    if (!IsFile && Rec.URL.size() > HostStart && Rec.URL[HostStart] == '/') {
        Rec.RejectCode = TRejectReason::WrongSyntax;
        return false;
    }

    // A found link to this machine itself (the program's own web server, other local
    // services) is not followed, unless the page it was found on is on this machine too.
    if (Project && !Rec.StartingURL && !Rec.Forced && !IsFile) {
        const auto Own = [](std::string_view Url) {
            const std::string_view H = HostOfUrl(Url);
            return IsOwnMachineHost(H) || IsOwnServerEndpoint(H, UrlSchemeNumber(Url));
        };
        // The links of a page share its URL: each thread keeps its answer for the last page,
        // under the server addresses it was judged with.
        const auto OwnPage = [&Own](std::string_view Url) {
            struct TPageAnswer {
                std::uint64_t HookVersion = 0;
                std::string Url;
                bool Own = false;
            };
            thread_local TPageAnswer Last;
            const std::uint64_t Version = Hooks().Version;
            if (Last.HookVersion == Version && Last.Url == Url) return Last.Own;
            Last.HookVersion = 0;
            Last.Own = Own(Url);
            Last.Url.assign(Url);
            Last.HookVersion = Version;
            return Last.Own;
        };
        if (Own(Rec.URL) && !OwnPage(Rec.Referer)) {
            Rec.RejectCode = TRejectReason::Unsafe;
            return false;
        }
    }

    // The project's filters.
    bool Accepted = true;
    if (Project) {
        try {
            // The decision reads the filter's immutable snapshot; it locks only to make one.
            Accepted = CheckUrlFilters(*Project, Rec);
        } catch (const std::exception& E) {
            // A decision that could not be made counts as a refusal.
            PostQueueText(WM_QUEUE_MESSAGE, 0, "URL filters failed for " + Rec.URL + ": " + E.what());
            Accepted = false;
        }
    }
    if (!Accepted && !Rec.Forced) return false;

    // The local name.
    Rec.RejectCode = TRejectReason::None;
    if (!(Rec.KeepLocalName && !Rec.FName.empty())) {
        const THookCopy& Hook = Hooks();
        bool SignedHost = false;
        if (!Hook.SignedHosts->empty()) {
            const std::string Host = LowerAscii(HostOfUrl(Rec.URL));
            for (const std::string& H : *Hook.SignedHosts)
                if (!H.empty() && Host == H) SignedHost = true;
        }
        if (SignedHost) Rec.FNameFromPost = true;
        if (Rec.SecretBody) Rec.FNameFromPost = false;  // a password never names a file

        // The project's NoIgnoreErrors setting (stored inverted) turns the loop test off.
        const bool CheckLoops = Project && Project->IgnoreErrors && !Rec.StartingURL;
        const bool KeepUnderscores =
            Project && Project->LinkTranslation() == TLinkTranslation::NoConversion;
        std::string BaseDir;
        std::string_view Folder;
        if (Project) {
            if (Project->DownloadDir.empty()) BaseDir = Project->GetBaseDir();
            Folder = Project->DownloadDir.empty() ? std::string_view(BaseDir)
                                                  : std::string_view(Project->DownloadDir);
        }
        // A found link named before under the same settings (never one that POST data or
        // rewriting rules name).
        TNamedLink* Named = nullptr;
        if (RememberForm && Project && !Rewritten && (!Substitutions || Substitutions->Empty()) &&
            !SignedHost && Rec.PostData.empty() && Rec.URL.size() <= kNamedUrlLength)
            Named = &NamedLinkSlot(*Project, Folder, Rec.URL, Hook.Version, KeepUnderscores);
        if (Named && Named->Used && Named->Url == Rec.URL && Named->CheckLoops == CheckLoops &&
            Named->HostStart == HostStart && Named->SlashesBeforeQuery == SlashesBeforeQuery &&
            RecallKeptFileForm(Project, Rec.URL, KeepUnderscores)) {
            Rec.FName = Named->FName;
            Rec.Depth = Named->Depth;
            if (Named->RaisesDepth) Rec.ExtraDepth = Named->ExtraDepth;
        } else {
            // The name starts as the URL (and the POST data that names it). It is made in this
            // thread's buffer, which keeps its size from link to link, and joined to the
            // folder in the record's.
            constexpr std::size_t kKeptName = 4096;
            thread_local std::string Name;
            if (Name.capacity() > kKeptName) std::string().swap(Name);
            Name.assign(Rec.URL);
            if (Rec.FNameFromPost && !Rec.PostData.empty()) Name += "?" + Rec.PostData;
            if (IsFile && Name.size() > 8 && Name[8] == '|') Name[8] = ':';
            const TLoopScan Scan = ScanFolders(Name, HostStart, CheckLoops, SlashesBeforeQuery);
            Rec.Depth = Scan.Depth;
            if (Scan.Loop) {
                Rec.FName.assign(Name);
                Rec.RejectCode = TRejectReason::RecursiveDirectory;
                return false;
            }
            if (Hook.AspNetStrip) Hook.AspNetStrip(Name);
            bool RaisesDepth = false;
            if (!Project) {
                Rec.FName.assign(Name);
            } else {
                static const TStringList kNoRules;
                std::int32_t Seps = 0;
                UrlToRelativeName(Project, Name, false, true, KeepUnderscores,
                                  Substitutions ? Substitutions : &kNoRules, &Seps, {});
                JoinLocalPathInto(Rec.FName, Name, Folder);
                if (!LocalPathStaysInside(Rec.FName, Folder))
                    Rec.FName = JoinedLocalPath("_" + MakeShortHash(Name), Folder);
                if (Seps > Rec.Depth) {
                    Rec.ExtraDepth = Seps - Rec.Depth;
                    Rec.Depth = Seps;
                    RaisesDepth = true;
                }
            }
            if (Scheme == 5 && EndsWith(Rec.FName, ".htm"))
                Rec.FName.replace(Rec.FName.size() - 4, 4, ".asf");
            if (Named) {
                Named->Used = false;
                Named->Url.assign(Rec.URL);
                Named->FName.assign(Rec.FName);
                Named->CheckLoops = CheckLoops;
                Named->HostStart = HostStart;
                Named->SlashesBeforeQuery = SlashesBeforeQuery;
                Named->Depth = Rec.Depth;
                Named->RaisesDepth = RaisesDepth;
                Named->ExtraDepth = Rec.ExtraDepth;
                Named->Used = true;
            }
        }
        if (SignedHost && Rec.FNameFromPost && !Rec.PostData.empty() && Project &&
            !Project->AmazonSecretKey.empty())
            Rec.FName += ".xml";
    }

    // A name chosen by the parse step.
    if (Rec.HasWork() && !Rec.Ext().PresetName.empty()) {
        Rec.FName = std::move(Rec.Work().PresetName);
        Rec.Work().PresetName.clear();
        Rec.Depth = Rec.PresetDepth;
    }

    // The local folder and file name.
    {
        // The last separator found byte by byte: find_last_of asks memchr once per byte.
        std::size_t Cut = Rec.FName.size();
        while (Cut > 0 && Rec.FName[Cut - 1] != '/' && Rec.FName[Cut - 1] != '\\') --Cut;
        Cut = Cut == 0 ? std::string::npos : Cut - 1;
        if (Cut == std::string::npos) {
            Rec.Path.clear();
            Rec.RFile = Rec.FName;
        } else {
            Rec.Path.assign(Rec.FName, 0, Cut);
            Rec.RFile.assign(Rec.FName, Cut + 1);
        }
    }

    // A URL left without host or path is no address.
    if (Rec.URL == "http:///") return false;

    // The current files of the run and the overflow folders.
    Rec.RFileExists = false;
    if (Project && Project->OldFiles) {
        const auto Options = CurrentOptions();
        const std::string Marker = "\\" + Options->OvrSymbol + "Ovr";
        std::string Plain = Rec.FName;
        {
            const std::size_t P = Plain.find(Marker);
            if (P != std::string::npos) {
                const std::size_t Next = Plain.find('\\', P + 1);
                Plain.erase(P, Next == std::string::npos ? std::string::npos : Next - P);
            }
        }
        Project->OldFiles->Add(Plain);
        if (Options->DirOverload) {
            const std::int64_t Size = FileSize64ByName(Rec.FName);
            Rec.RFileExists = Size > 0;
            if (!Rec.RFileExists &&
                (FileExistsNotDir(Rec.Path + "\\" + Options->OvrSymbol + "Ovrl.tmp") ||
                 DirectoryExistsW(Rec.Path + "\\" + Options->OvrSymbol + "Ovr0"))) {
                for (int N = 0; N < 100000; ++N) {
                    const std::string Dir =
                        Rec.Path + "\\" + Options->OvrSymbol + "Ovr" + std::to_string(N);
                    if (!DirectoryExistsW(Dir)) break;
                    if (FileExistsNotDir(Dir + "\\" + Rec.RFile)) {
                        Rec.Path = Dir;
                        Rec.FName = Dir + "\\" + Rec.RFile;
                        Rec.RFileExists = true;
                        break;
                    }
                }
            }
        }
    } else if (Rec.Forced && FileExistsNotDir(Rec.FName)) {
        return false;
    }
    return true;
}

}  // namespace

bool NormalizeRecordUrl(TGetRec& Rec, std::string& Fragment, std::int32_t KeepParentAtRoot,
                        bool ApplySubstitutions, bool BackslashBeforeSlash,
                        const TStringList* Substitutions, std::string& NormalisedUrl,
                        bool KeepAmpersandEntities) {
    return NormalizeUrlOfRecord(Rec, Fragment, KeepParentAtRoot, ApplySubstitutions,
                                BackslashBeforeSlash, Substitutions, NormalisedUrl,
                                KeepAmpersandEntities, false);
}

bool NormalizeFoundLinkUrl(TGetRec& Rec, std::string& Fragment, std::int32_t KeepParentAtRoot,
                           bool ApplySubstitutions, bool BackslashBeforeSlash,
                           const TStringList* Substitutions, std::string& NormalisedUrl,
                           bool KeepAmpersandEntities) {
    return NormalizeUrlOfRecord(Rec, Fragment, KeepParentAtRoot, ApplySubstitutions,
                                BackslashBeforeSlash, Substitutions, NormalisedUrl,
                                KeepAmpersandEntities, true);
}

}  // namespace tw
