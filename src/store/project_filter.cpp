// The URL filter decision of a project (CheckUrlFilters) and its bare-URL test (TestUrl).
#include "store/project_filter.h"

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "foundation/masks.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_options.h"
#include "store/url_filter_data.h"

namespace tw {

namespace {

constexpr std::array<std::string_view, 21> kReasonTexts = {
    "",
    "Insufficient Level",
    "Disabled in a File Filters section",
    "File Filters | Location",
    "URL Filters | Servers",
    "URL Filters | Servers | Included server keywords",
    "URL Filters | Servers | Excluded server keywords",
    "URL Filters | Directories",
    "URL Filters | Directories | Included directory keywords",
    "URL Filters | Directories | Excluded directory keywords",
    "URL Filters | Filenames",
    "URL Filters | Filenames | Included files keywords",
    "URL Filters | Filenames | Excluded files keywords",
    "Disabled URL",
    "Wrong URL syntax",
    "Protocol disallowed",
    "Logout/delete link is disabled (File Filters-Text-Ignore Logout Link)",
    "The link doesn't fit the selected visual block",
    "The link is unsafe for offline browsing",
    "Image disabled because of Content Filters",
    "Recursive directory in URL",
};

constexpr std::string_view kLogoutWords[] = {
    "showproperties", "signoff",    "logout",           "logoff",  "signout", "/bye",    "?bye",
    "&bye",           "logins/out", "act=login&code=0", "log_off", "log_out", "captcha", "wyloguj"};

constexpr std::string_view kExpireExceptions[] = {"&expires", "-expires", "?expires", "%2cexpire",
                                                  "videoplayback"};

// Protocol bits of the custom protocol set, in the order they are tested.
struct TProtocolBit {
    std::string_view Scheme;
    std::int32_t Bit;
};
constexpr TProtocolBit kProtocolBits[] = {{"http://", 1},  {"ftp://", 2},  {"file://", 4},
                                          {"https://", 8}, {"mms://", 16}, {"mmst://", 16},
                                          {"rtsp://", 32}, {"pnm://", 64}, {"bttp://", 128}};

// Everything the decision reads of a project and of the process-wide filter data, copied
// together under ProjectSettingsLock and never changed afterwards, so that any number of
// threads decide at once without a lock and without writing to anything they share.
struct TFilterSnapshot {
    std::array<TFTRec, kFTGroupCount> FT{};
    TStringList SkipURLs, SkipURLs2;
    bool HasUser = false;
    bool IgnoreLogout = false;
    bool OtherSrvDir = false;
    std::int32_t RProtBx = 0, RProt = -1, RSrvsBx = 0, RPathBx = 0, RFileBx = 0;
    std::int32_t OtherSrvLev = 0;
    std::string StartProtocol;
    std::shared_ptr<const TStartLists> Start;
    std::shared_ptr<const TFilterLists> Lists;
    std::exception_ptr StartError, ListsError;  // a list that could not be built
    std::shared_ptr<const THostTables> Tables;
    std::shared_ptr<const TUrlExclusions> Exclusions;
    std::uint64_t DataGen = 0;

    const TStartLists& StartLists() const {
        if (!Start) std::rethrow_exception(StartError);
        return *Start;
    }
    const TFilterLists& FilterLists() const {
        if (!Lists) std::rethrow_exception(ListsError);
        return *Lists;
    }
};

// Changed by every FreeFilterLists: the snapshots threads keep are then out of date.
std::atomic<std::uint64_t> gListsGeneration{1};

// The snapshot of each project (by serial) made since its lists were last freed; guarded by
// ProjectSettingsLock.
std::unordered_map<std::uint64_t, std::shared_ptr<const TFilterSnapshot>>& SnapshotTable() {
    static auto* T = new std::unordered_map<std::uint64_t, std::shared_ptr<const TFilterSnapshot>>;
    return *T;
}

// Makes the project's snapshot; caller holds ProjectSettingsLock.
std::shared_ptr<const TFilterSnapshot> MakeSnapshot(TDClass& P, std::uint64_t DataGen) {
    auto S = std::make_shared<TFilterSnapshot>();
    S->DataGen = DataGen;
    S->Tables = CurrentHostTables();
    S->Exclusions = CurrentUrlExclusions();
    try {
        BuildStartLists(P);
        S->Start = P.StartLists;
    } catch (...) {
        S->StartError = std::current_exception();
    }
    try {
        BuildFilterLists(P);
        S->Lists = P.FilterLists;
    } catch (...) {
        S->ListsError = std::current_exception();
    }
    if (!S->Start && !S->StartError)
        S->StartError = std::make_exception_ptr(std::runtime_error("no start lists"));
    if (!S->Lists && !S->ListsError)
        S->ListsError = std::make_exception_ptr(std::runtime_error("no filter lists"));
    if (P.RProtBx == 1 && P.StartProtocol.empty()) P.StartProtocol = FirstStartProtocol(P);
    S->StartProtocol = P.StartProtocol;
    S->FT = P.FT;
    S->SkipURLs = P.SkipURLs;
    S->SkipURLs2 = P.SkipURLs2;
    S->HasUser = !P.User.empty();
    S->IgnoreLogout = P.IgnoreLogout;
    S->OtherSrvDir = P.OtherSrvDir;
    S->RProtBx = P.RProtBx;
    S->RProt = P.RProt;
    S->RSrvsBx = P.RSrvsBx;
    S->RPathBx = P.RPathBx;
    S->RFileBx = P.RFileBx;
    S->OtherSrvLev = P.OtherSrvLev;
    return S;
}

// The calling thread's copies of the snapshots it used last: the common path reads two
// generation numbers and compares, without a lock or a shared write.
struct TCachedSnapshot {
    std::uint64_t Serial = 0, ListsGen = 0, DataGen = 0;
    std::shared_ptr<const TFilterSnapshot> Snap;
};
constexpr std::size_t kCachedSnapshots = 4;
thread_local std::array<TCachedSnapshot, kCachedSnapshots> tSnapshots;
thread_local std::size_t tNextSnapshot = 0;

const TFilterSnapshot& SnapshotOf(TDClass& P) {
    // The generations are read before anything they guard.
    const std::uint64_t ListsGen = gListsGeneration.load(std::memory_order_acquire);
    const std::uint64_t DataGen = FilterDataGeneration();
    const std::uint64_t Serial = P.Serial();
    TCachedSnapshot* Slot = nullptr;
    for (TCachedSnapshot& C : tSnapshots) {
        if (C.Serial != Serial || !C.Snap) continue;
        if (C.ListsGen == ListsGen && C.DataGen == DataGen) return *C.Snap;
        Slot = &C;
    }
    if (!Slot) {
        Slot = &tSnapshots[tNextSnapshot];
        tNextSnapshot = (tNextSnapshot + 1) % kCachedSnapshots;
    }
    std::shared_ptr<const TFilterSnapshot> Snap;
    {
        CriticalSectionGuard Guard(EngineLocks().ProjectSettingsLock);
        auto& Table = SnapshotTable();
        auto It = Table.find(Serial);
        if (It != Table.end() && It->second->DataGen == DataGen) {
            Snap = It->second;
        } else {
            Snap = MakeSnapshot(P, DataGen);
            Table[Serial] = Snap;
        }
    }
    Slot->Serial = Serial;
    Slot->ListsGen = ListsGen;
    Slot->DataGen = DataGen;
    Slot->Snap = std::move(Snap);
    return *Slot->Snap;
}

int GroupIndex(const std::array<TFTRec, kFTGroupCount>& FT, const TFTRec* G) {
    for (int I = 0; I < kFTGroupCount; ++I)
        if (G == &FT[static_cast<std::size_t>(I)]) return I;
    return -1;
}

bool Contains(std::string_view S, std::string_view Sub) {
    return S.find(Sub) != std::string_view::npos;
}

// The logout and delete link test; true when the link must not be followed.
bool IsLogoutLink(const TFilterRecord& Rec) {
    const std::string T = LowerAscii(Rec.URL + "&" + Rec.PostData);
    // The picture exception looks at the address itself: the text tested always ends with
    // "&" and the POST data.
    const std::string U = LowerAscii(Rec.URL);
    if (Contains(T, "delete") && !U.ends_with(".gif") && !U.ends_with(".png") &&
        !U.ends_with(".jpg"))
        return true;
    bool Logout = false;
    for (std::string_view W : kLogoutWords) Logout = Logout || Contains(T, W);
    if (Logout && !Contains(T, "logout.gif")) return true;
    if (!Contains(T, "expire")) return false;
    for (std::string_view W : kExpireExceptions)
        if (Contains(T, W)) return false;
    return true;
}

// The disabled-URL test of the lower-cased URL L.
bool IsDisabledUrl(const TFilterSnapshot& P, const std::string& L) {
    if (P.SkipURLs.Empty() && P.SkipURLs2.Empty()) return false;
    std::string U = L;
    if (U.ends_with('/')) U += OptionsView()->DefaultDoc;
    for (const auto& Item : P.SkipURLs) {
        const std::string& E = Item.str;
        const std::size_t N = E.size();
        if (N == 0) continue;
        if (N > 5 && (E == U || (E.back() == '/' && SkipEntryMatches(U, E, N)) ||
                      (E.back() == '*' && StartsWithLower(U, LowerAscii(E.substr(0, N - 1))))))
            return true;
        if (!StartsWithLower(E, "http://") && !StartsWithLower(E, "https://") && Contains(U, E))
            return true;
    }
    for (const auto& Item : P.SkipURLs2)
        if (MatchesMask(U, Item.str)) return true;
    return false;
}

bool Reject(TFilterRecord& Rec, std::int32_t Code) {
    Rec.RejectCode = Code;
    return false;
}

bool IsLocalScheme(std::string_view Url) {
    return StartsWithLower(Url, "file://") || StartsWithLower(Url, "bttp://");
}

bool Decide(const TFilterSnapshot& P, TFilterRecord& Rec, std::string_view Extra) {
    const THostTables* Tables = P.Tables.get();
    std::string L;
    L.reserve(Rec.URL.size() + Extra.size());
    L.append(Rec.URL).append(Extra);
    for (char& Ch : L) Ch = LowerAsciiChar(Ch);
    std::string Host, Dir, FileName;
    SplitUrl(L, Host, Dir, FileName);
    const std::string Ext = LinkExtension(FileName);
    // The groups are the snapshot's; the record is handed the project's own in the end.
    auto& FT = const_cast<std::array<TFTRec, kFTGroupCount>&>(P.FT);

    // File-type verdict: 0 none, 1 accept, 2 refuse.
    int V = 0;
    if (Rec.GroupFixed) {
        if (Rec.ContentGroup && Rec.ContentGroup->Skip)
            V = 2;
        else
            V = MatchFileTypeGroup(Rec.ContentGroup, Ext, &Rec, false) == 2 ? 2 : 1;
    } else {
        Rec.ContentGroup = nullptr;
    }
    if (!Rec.GroupFixed && Rec.FromImgTag) {
        TFTRec& Images = FT[ftImages];
        Rec.ContentGroup = &Images;
        if (MatchFileTypeGroup(&Images, Ext, nullptr, false) != 0)
            V = Images.Skip ? 2 : 1;
        else
            V = (FT[ftOther].Skip || Images.Skip) ? 2 : 1;
    } else if (IsKnownVideoLink(L, *Tables)) {
        Rec.ContentGroup = &FT[ftVideo];
        V = FT[ftVideo].Skip ? 2 : 1;
    } else if (!Rec.ContentGroup) {
        for (int G = ftText; G <= ftUDef && V == 0; ++G)
            V = MatchFileTypeGroup(&FT[static_cast<std::size_t>(G)], Ext, &Rec, true);
    }
    if (V == 0 && !FT[ftOther].Skip) {
        V = 1;
        Rec.ContentGroup = &FT[ftOther];
    }

    // With the web-page group switched off, pages are still fetched.
    bool Accept = V == 1;
    const int Gi = GroupIndex(FT, Rec.ContentGroup);
    if (!Accept && FT[ftText].Skip && (Gi == ftText || !Rec.NotHTML) &&
        (Gi == -1 || Gi == ftText || Gi == ftOther || Gi == ftUDef)) {
        Rec.ContentGroup = &FT[ftText];
        Accept = true;
    }

    if (Rec.StartingURL) return true;
    if (!Accept) Rec.RejectCode = rrFileFilters;

    if (IsDisabledUrl(P, L)) return Reject(Rec, rrDisabledUrl);

    // Credentials go only to the project's own servers: a URL whose root is not a starting
    // root, or that has no root at all, is foreign.
    if (P.HasUser) {
        const std::string Root = UrlRoot(LowerAscii(Rec.URL));
        int Index = -1;
        Rec.NoLoginServer = Root.empty() || !P.StartLists().Roots.Find(Root, Index);
    }

    if (IsBuiltInUnsafeUrl(Rec.URL, *Tables) || IsExcludedUrl(Rec.URL, *P.Exclusions))
        return Reject(Rec, rrUnsafe);

    if (P.IgnoreLogout && IsLogoutLink(Rec)) {
        Rec.RejectCode = rrLogoutLink;
        Accept = false;
    }
    if (!Accept) return false;

    // Local files and torrents are followed only from starting URLs and local pages.
    if (IsLocalScheme(Rec.URL) && !StartsWithLower(Rec.Referer, "file://"))
        return Reject(Rec, rrProtocol);

    if (P.RProtBx == 1) {
        if (P.StartProtocol.empty() || !StartsWithLower(Rec.URL, P.StartProtocol))
            return Reject(Rec, rrProtocol);
    } else if (P.RProtBx == 2) {
        for (const TProtocolBit& B : kProtocolBits)
            if (StartsWithLower(Rec.URL, B.Scheme) && (P.RProt & B.Bit) == 0)
                return Reject(Rec, rrProtocol);
    }

    if (StartsWithLower(Rec.URL, "bttp://")) return true;

    const int Location = Rec.ContentGroup ? Rec.ContentGroup->Location : 0;
    if (Location == 3) return true;
    if (Location == 1 || Location == 2 || Location == 4) {
        const TStartLists& SL = P.StartLists();
        int Index = -1;
        bool Holds = false;
        if (Location == 1)
            Holds = SL.Hosts.Find(Host, Index);
        else if (Location == 2)
            Holds = SL.Hosts.Find(Host, Index) && DirUnderStartDirs(SL, Dir);
        else
            Holds = HostInStartDomains(SL, Host);
        Rec.RejectCode = Holds ? rrNone : rrLocation;
        return Holds;
    }

    // The URL filters proper.
    bool SkipInServers = false, SkipInDirs = false, SkipInFiles = false;
    const TFilterLists& F = P.FilterLists();
    if (P.RSrvsBx == 1 || P.RSrvsBx == 3 || P.RPathBx == 1 || P.RFileBx == 1) {
        const TStartLists& SL = P.StartLists();
        int Index = -1;
        if (P.RSrvsBx == 1 || P.RSrvsBx == 3) {
            SkipInServers =
                P.RSrvsBx == 1 ? SL.Hosts.Find(Host, Index) : HostInStartDomains(SL, Host);
            if (!SkipInServers) {
                if (Rec.NewLev || P.OtherSrvLev > 0) {
                    if (!Rec.NewLev) {
                        Rec.Lev = P.OtherSrvLev - 1;
                        Rec.NewLev = true;
                    }
                    SkipInServers = true;
                } else if (F.ServersIn.empty()) {
                    return Reject(Rec, rrServers);
                }
            }
        }
        if (P.OtherSrvDir && Rec.NewLev) {
            SkipInDirs = true;
        } else if (P.RPathBx == 1) {
            SkipInDirs = DirUnderStartDirs(SL, Dir);
            if (!SkipInDirs && F.DirsIn.empty()) return Reject(Rec, rrDirectories);
        }
        if (P.RFileBx == 1) {
            SkipInFiles = SL.FileNames.Find(std::string(CutAtQuery(FileName)), Index);
            if (!SkipInFiles && F.FilesIn.empty()) return Reject(Rec, rrFilenames);
        }
    }
    if (!SkipInServers && !MatchUrlFilter(F.ServersIn, Host, true))
        return Reject(Rec, rrServersIncluded);
    if (!MatchUrlFilter(F.ServersEx, Host, false)) return Reject(Rec, rrServersExcluded);
    if (!SkipInDirs && !MatchUrlFilter(F.DirsIn, Dir, true, {}, Host, false, true))
        return Reject(Rec, rrDirectoriesIncluded);
    if (!MatchUrlFilter(F.DirsEx, Dir, false, {}, Host, false, true))
        return Reject(Rec, rrDirectoriesExcluded);
    if (!Rec.PostData.empty()) {
        FileName += Contains(FileName, "?") ? "&" : "?";
        FileName += LowerAscii(Rec.PostData);
    }
    const std::string LinkText = LowerAscii(Rec.LName);
    if (!SkipInFiles &&
        !MatchUrlFilter(F.FilesIn, FileName, true, Dir, Host, true, false, LinkText))
        return Reject(Rec, rrFilenamesIncluded);
    if (!MatchUrlFilter(F.FilesEx, FileName, false, Dir, Host, true, false, LinkText))
        return Reject(Rec, rrFilenamesExcluded);
    return true;
}

}  // namespace

std::string_view RejectReasonText(std::int32_t Code) {
    if (Code < 1 || Code > 20) return {};
    return kReasonTexts[static_cast<std::size_t>(Code)];
}

bool CheckUrlFilters(TDClass& Project, TFilterRecord& Rec, std::string_view Extra) {
    const TFilterSnapshot& S = SnapshotOf(Project);
    // The record arrives and leaves with the project's own group; the decision works on the
    // snapshot's copy of it.
    const int In = GroupIndex(Project.FT, Rec.ContentGroup);
    if (In >= 0)
        Rec.ContentGroup = const_cast<TFTRec*>(&S.FT[static_cast<std::size_t>(In)]);
    struct BackToProject {
        TDClass& P;
        const TFilterSnapshot& S;
        TFilterRecord& Rec;
        ~BackToProject() {
            const int Out = GroupIndex(S.FT, Rec.ContentGroup);
            if (Out >= 0) Rec.ContentGroup = &P.FT[static_cast<std::size_t>(Out)];
        }
    } Back{Project, S, Rec};
    return Decide(S, Rec, Extra);
}

void TestUrl(TDClass& Project, std::string_view Url, std::int32_t& Code, std::string& Text) {
    TFilterRecord Rec;
    Rec.URL = std::string(Url);
    bool Follow = false;
    try {
        Follow = CheckUrlFilters(Project, Rec);
    } catch (const std::exception&) {
        // A decision that could not be made (filter lists that could not be built) counts as a
        // refusal, as for the download step; the reason shown says so.
        Follow = false;
        if (Rec.RejectCode == 0) Rec.RejectCode = rrWrongSyntax;
    }
    Code = Follow ? 0 : Rec.RejectCode;
    Text = std::string(RejectReasonText(Code));
}

void FreeFilterLists(TDClass& Project) {
    CriticalSectionGuard Guard(EngineLocks().ProjectSettingsLock);
    Project.StartLists.reset();
    Project.FilterLists.reset();
    SnapshotTable().erase(Project.Serial());
    gListsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::string FirstStartProtocol(const TDClass& Project) {
    TStringList Lines;
    Lines.SetText(Project.URL);
    for (const auto& Item : Lines) {
        if (OptionLineRow(Item.str) != 53) continue;
        std::string Line = LowerAscii(TrimBlanks(Item.str));
        if (Line.starts_with("singleurl=")) Line.erase(0, 10);
        const std::size_t Sep = Line.find("://");
        if (Sep != std::string::npos && Sep > 0 &&
            Line.find_first_not_of("abcdefghijklmnopqrstuvwxyz") >= Sep)
            return Line.substr(0, Sep + 3);
        const bool Drive = Line.size() >= 3 && Line[0] >= 'a' && Line[0] <= 'z' && Line[1] == ':' &&
                           (Line[2] == '/' || Line[2] == '\\');
        if (Line.size() >= 4 && (Drive || Line.starts_with("\\\\"))) return "file://";
        return "http://";
    }
    return {};
}

}  // namespace tw
