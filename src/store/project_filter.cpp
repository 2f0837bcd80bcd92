// The URL filter decision of a project (CheckUrlFilters) and its bare-URL test (TestUrl).
#include "store/project_filter.h"

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "foundation/enum_number.h"
#include "foundation/hash_strings.h"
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

// Every logout word holds one of these: a text that holds none of them holds no logout word,
// which spares most links the search for each word.
constexpr std::string_view kLogoutStems[] = {"log", "sign", "bye", "showproperties", "captcha"};
static_assert([] {
    for (std::string_view W : kLogoutWords) {
        bool Held = false;
        for (std::string_view S : kLogoutStems) Held = Held || W.find(S) != std::string_view::npos;
        if (!Held) return false;
    }
    return true;
}());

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
    // Each extension named in a group's list with what MatchFileTypeGroup answers for it in
    // every group (0 where the group does not name it).
    using TGroupAnswers = std::array<std::int8_t, kFTGroupCount>;
    struct TExtHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view S) const { return std::hash<std::string_view>()(S); }
    };
    std::unordered_map<std::string, TGroupAnswers, TExtHash, std::equal_to<>> ExtAnswers;
    // The answers for Ext (null: no group names it).
    const TGroupAnswers* AnswersFor(std::string_view Ext) const {
        const auto It = ExtAnswers.find(Ext);
        return It == ExtAnswers.end() ? nullptr : &It->second;
    }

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
    // The group lists are read once here instead of at every decision.
    for (int G = 0; G < kFTGroupCount; ++G) {
        TFTRec& Group = S->FT[static_cast<std::size_t>(G)];
        ForEachGroupExtension(Group.Exts, [&](std::string_view Ext, int) {
            auto [It, New] = S->ExtAnswers.try_emplace(std::string(Ext));
            if (New) It->second.fill(0);
            std::int8_t& A = It->second[static_cast<std::size_t>(G)];
            if (A == 0)
                A = static_cast<std::int8_t>(MatchFileTypeGroup(&Group, Ext, nullptr, false));
            return false;
        });
    }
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

const std::shared_ptr<const TFilterSnapshot>& SnapshotOf(TDClass& P) {
    // The generations are read before anything they guard.
    const std::uint64_t ListsGen = gListsGeneration.load(std::memory_order_acquire);
    const std::uint64_t DataGen = FilterDataGeneration();
    const std::uint64_t Serial = P.Serial();
    TCachedSnapshot* Slot = nullptr;
    for (TCachedSnapshot& C : tSnapshots) {
        if (C.Serial != Serial || !C.Snap) continue;
        if (C.ListsGen == ListsGen && C.DataGen == DataGen) return C.Snap;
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
    return Slot->Snap;
}

int GroupIndex(const std::array<TFTRec, kFTGroupCount>& FT, const TFTRec* G) {
    for (int I = 0; I < kFTGroupCount; ++I)
        if (G == &FT[static_cast<std::size_t>(I)]) return I;
    return -1;
}

bool Contains(std::string_view S, std::string_view Sub) {
    return S.find(Sub) != std::string_view::npos;
}

// The logout and delete link test; true when the link must not be followed. LowerUrl is the
// record's URL lower-cased, when HaveLower.
bool IsLogoutLink(const TFilterRecord& Rec, std::string_view LowerUrl, bool HaveLower) {
    // The words are tested on the URL, "&" and the POST data; no word ends with "&", so
    // without POST data the URL alone answers alike.
    std::string Built;
    std::string_view T = LowerUrl;
    if (!Rec.PostData.empty() || !HaveLower) {
        Built.reserve(Rec.URL.size() + 1 + Rec.PostData.size());
        Built.append(Rec.URL).append(1, '&').append(Rec.PostData);
        for (char& Ch : Built) Ch = LowerAsciiChar(Ch);
        T = Built;
    }
    // The picture exception looks at the address itself: the text tested always ends with
    // "&" and the POST data.
    if (Contains(T, "delete") && !EndsWithLower(Rec.URL, ".gif") &&
        !EndsWithLower(Rec.URL, ".png") && !EndsWithLower(Rec.URL, ".jpg"))
        return true;
    bool Logout = false;
    for (std::string_view S : kLogoutStems) Logout = Logout || Contains(T, S);
    if (Logout) {
        Logout = false;
        for (std::string_view W : kLogoutWords) Logout = Logout || Contains(T, W);
    }
    if (Logout && !Contains(T, "logout.gif")) return true;
    if (!Contains(T, "expire")) return false;
    for (std::string_view W : kExpireExceptions)
        if (Contains(T, W)) return false;
    return true;
}

// The disabled-URL test of the lower-cased URL L.
bool IsDisabledUrl(const TFilterSnapshot& P, std::string_view L, std::string_view DefaultDoc) {
    if (P.SkipURLs.Empty() && P.SkipURLs2.Empty()) return false;
    std::string U(L);
    if (U.ends_with('/')) U += DefaultDoc;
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

bool Reject(TFilterRecord& Rec, TRejectReason Code) {
    Rec.RejectCode = Code;
    return false;
}

bool IsLocalScheme(std::string_view Url) {
    return StartsWithLower(Url, "file://") || StartsWithLower(Url, "bttp://");
}

// The snapshot's answer for group G: as MatchFileTypeGroup, from the table.
int GroupAnswer(const TFilterSnapshot::TGroupAnswers* A, int G) {
    return A ? (*A)[static_cast<std::size_t>(G)] : 0;
}

bool Decide(const TFilterSnapshot& P, TFilterRecord& Rec, std::string_view Extra) {
    const THostTables* Tables = P.Tables.get();
    const OptionsView Options;
    const std::string_view DefaultDoc = Options->DefaultDoc;
    // The lower-cased URL in the thread's own buffer, which keeps its size from link to link;
    // the decision never runs inside another on one thread.
    thread_local std::string Lowered;
    std::string& L = Lowered;
    L.assign(Rec.URL).append(Extra);
    for (char& Ch : L) Ch = LowerAsciiChar(Ch);
    TUrlSplit Parts;
    SplitUrlParts(L, DefaultDoc, Parts);
    const std::string_view Host = Parts.Host, Dir = Parts.Dir;
    const std::string_view Ext = LinkExtensionView(Parts.FileName);
    const TFilterSnapshot::TGroupAnswers* Answers = P.AnswersFor(Ext);
    // The groups are the snapshot's; the record is handed the project's own in the end.
    auto& FT = const_cast<std::array<TFTRec, kFTGroupCount>&>(P.FT);

    // File-type verdict: 0 none, 1 accept, 2 refuse.
    int V = 0;
    if (Rec.GroupFixed) {
        if (Rec.ContentGroup && Rec.ContentGroup->Skip) {
            V = 2;
        } else {
            const int Gi = GroupIndex(FT, Rec.ContentGroup);
            const int M = Gi >= 0 ? GroupAnswer(Answers, Gi)
                                  : MatchFileTypeGroup(Rec.ContentGroup, Ext, &Rec, false);
            V = M == 2 ? 2 : 1;
        }
    } else {
        Rec.ContentGroup = nullptr;
    }
    if (!Rec.GroupFixed && Rec.FromImgTag) {
        TFTRec& Images = FT[ftImages];
        Rec.ContentGroup = &Images;
        if (GroupAnswer(Answers, ftImages) != 0)
            V = Images.Skip ? 2 : 1;
        else
            V = (FT[ftOther].Skip || Images.Skip) ? 2 : 1;
    } else if (IsKnownVideoLink(L, *Tables)) {
        Rec.ContentGroup = &FT[ftVideo];
        V = FT[ftVideo].Skip ? 2 : 1;
    } else if (!Rec.ContentGroup) {
        for (int G = ftText; G <= ftUDef && V == 0; ++G) {
            V = GroupAnswer(Answers, G);
            if (V != 0) Rec.ContentGroup = &FT[static_cast<std::size_t>(G)];
        }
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
    if (!Accept) Rec.RejectCode = TRejectReason::FileFilters;

    if (IsDisabledUrl(P, L, DefaultDoc)) return Reject(Rec, TRejectReason::DisabledUrl);

    // Credentials go only to the project's own servers: a URL whose root is not a starting
    // root, or that has no root at all, is foreign.
    if (P.HasUser) {
        const std::string Root = UrlRoot(std::string_view(L).substr(0, Rec.URL.size()));
        int Index = -1;
        Rec.NoLoginServer = Root.empty() || !P.StartLists().Roots.Find(Root, Index);
    }

    if (IsBuiltInUnsafeUrl(Rec.URL, *Tables) || IsExcludedUrl(Rec.URL, *P.Exclusions))
        return Reject(Rec, TRejectReason::Unsafe);

    if (P.IgnoreLogout && IsLogoutLink(Rec, L, Extra.empty())) {
        Rec.RejectCode = TRejectReason::LogoutLink;
        Accept = false;
    }
    if (!Accept) return false;

    // Local files and torrents are followed only from starting URLs and local pages.
    if (IsLocalScheme(Rec.URL) && !StartsWithLower(Rec.Referer, "file://"))
        return Reject(Rec, TRejectReason::Protocol);

    if (P.RProtBx == 1) {
        if (P.StartProtocol.empty() || !StartsWithLower(Rec.URL, P.StartProtocol))
            return Reject(Rec, TRejectReason::Protocol);
    } else if (P.RProtBx == 2) {
        for (const TProtocolBit& B : kProtocolBits)
            if (StartsWithLower(Rec.URL, B.Scheme) && (P.RProt & B.Bit) == 0)
                return Reject(Rec, TRejectReason::Protocol);
    }

    if (StartsWithLower(Rec.URL, "bttp://")) return true;

    // The start lists are sorted lists of strings.
    std::string HostKey;
    const auto StartHost = [&](const TStartLists& SL) {
        HostKey.assign(Host);
        int Index = -1;
        return SL.Hosts.Find(HostKey, Index);
    };
    using G = TGroupLocation;
    const G Location = Rec.ContentGroup ? Rec.ContentGroup->Where() : G::ServerRules;
    if (Location == G::Anywhere) return true;
    if (Location == G::StartServer || Location == G::StartServerAndDirectory ||
        Location == G::StartDomain) {
        const TStartLists& SL = P.StartLists();
        bool Holds = false;
        if (Location == G::StartServer)
            Holds = StartHost(SL);
        else if (Location == G::StartServerAndDirectory)
            Holds = StartHost(SL) && DirUnderStartDirs(SL, Dir);
        else
            Holds = HostInStartDomains(SL, Host);
        Rec.RejectCode = Holds ? TRejectReason::None : TRejectReason::Location;
        return Holds;
    }

    // The URL filters proper.
    bool SkipInServers = false, SkipInDirs = false, SkipInFiles = false;
    const TFilterLists& F = P.FilterLists();
    if (P.RSrvsBx == 1 || P.RSrvsBx == 3 || P.RPathBx == 1 || P.RFileBx == 1) {
        const TStartLists& SL = P.StartLists();
        if (P.RSrvsBx == 1 || P.RSrvsBx == 3) {
            SkipInServers = P.RSrvsBx == 1 ? StartHost(SL) : HostInStartDomains(SL, Host);
            if (!SkipInServers) {
                if (Rec.NewLev || P.OtherSrvLev > 0) {
                    if (!Rec.NewLev) {
                        Rec.Lev = P.OtherSrvLev - 1;
                        Rec.NewLev = true;
                    }
                    SkipInServers = true;
                } else if (F.ServersIn.empty()) {
                    return Reject(Rec, TRejectReason::Servers);
                }
            }
        }
        if (P.OtherSrvDir && Rec.NewLev) {
            SkipInDirs = true;
        } else if (P.RPathBx == 1) {
            SkipInDirs = DirUnderStartDirs(SL, Dir);
            if (!SkipInDirs && F.DirsIn.empty()) return Reject(Rec, TRejectReason::Directories);
        }
        if (P.RFileBx == 1) {
            int Index = -1;
            SkipInFiles = SL.FileNames.Find(std::string(CutAtQuery(Parts.FileName)), Index);
            if (!SkipInFiles && F.FilesIn.empty()) return Reject(Rec, TRejectReason::Filenames);
        }
    }
    if (!SkipInServers && !MatchUrlFilter(F.ServersIn, Host, true))
        return Reject(Rec, TRejectReason::ServersIncluded);
    if (!MatchUrlFilter(F.ServersEx, Host, false)) return Reject(Rec, TRejectReason::ServersExcluded);
    if (!SkipInDirs && !MatchUrlFilter(F.DirsIn, Dir, true, {}, Host, false, true))
        return Reject(Rec, TRejectReason::DirectoriesIncluded);
    if (!MatchUrlFilter(F.DirsEx, Dir, false, {}, Host, false, true))
        return Reject(Rec, TRejectReason::DirectoriesExcluded);
    // An empty list answers without looking at the name or the link text.
    const bool FilesIn = !SkipInFiles && !F.FilesIn.empty();
    if (!FilesIn && F.FilesEx.empty()) return true;
    std::string_view FileName = Parts.FileName;
    if (!Rec.PostData.empty()) {
        std::string& File = Parts.File;
        if (FileName.data() != File.data()) File.assign(FileName);
        File += Contains(File, "?") ? "&" : "?";
        for (char Ch : Rec.PostData) File += LowerAsciiChar(Ch);
        FileName = File;
    }
    const std::string LinkText = LowerAscii(Rec.LName);
    if (FilesIn && !MatchUrlFilter(F.FilesIn, FileName, true, Dir, Host, true, false, LinkText))
        return Reject(Rec, TRejectReason::FilenamesIncluded);
    if (!MatchUrlFilter(F.FilesEx, FileName, false, Dir, Host, true, false, LinkText))
        return Reject(Rec, TRejectReason::FilenamesExcluded);
    return true;
}

}  // namespace

std::optional<TRejectReason> RejectReasonFromNumber(std::int32_t N) {
    return EnumFromNumber(N, TRejectReason::None, TRejectReason::RecursiveDirectory);
}

std::string_view RejectReasonText(TRejectReason Reason) {
    const auto N = static_cast<std::size_t>(Reason);
    return N < kReasonTexts.size() ? kReasonTexts[N] : std::string_view();
}

namespace {

// The decisions this thread made lately. A site links the same pages from every page, and the
// decision for a record without POST data, extra text or a group of its own, with no refusal
// yet, under a snapshot without credentials and without file-name keywords (which read the
// link's text), reads nothing of the record but its URL and the marks below, and changes
// nothing of it but its group, its refusal and the levels a foreign server gives: a record
// found again takes the decision made before. The table answers for one snapshot (kept, so
// that its address names no other) and one default document at a time.
constexpr std::size_t kDecisions = 64;
constexpr std::size_t kDecisionUrlLength = 256;

struct TDecision {
    bool Used = false;
    std::uint8_t Marks = 0;
    bool Follow = false;
    bool LevelSet = false;  // the decision gave the record the foreign servers' levels
    int Group = -1;         // the snapshot's group of the record, -1 for none
    TRejectReason Code = TRejectReason::None;
    std::int32_t Lev = 0;
    std::string Url;
};

struct TDecisions {
    std::shared_ptr<const TFilterSnapshot> Snap;
    std::string DefaultDoc;
    std::array<TDecision, kDecisions> Slots;
};

// The marks of a record, besides its URL, that a remembered decision was made for.
std::uint8_t DecisionMarks(const TFilterRecord& Rec) {
    return std::uint8_t((Rec.FromImgTag ? 1 : 0) | (Rec.NotHTML ? 2 : 0) |
                        (Rec.StartingURL ? 4 : 0) | (Rec.NewLev ? 8 : 0) |
                        (StartsWithLower(Rec.Referer, "file://") ? 16 : 0));
}

// The slot of Rec's decision under Snap, or null when its decision is not remembered.
TDecision* DecisionSlot(const std::shared_ptr<const TFilterSnapshot>& Snap,
                        const TFilterRecord& Rec, std::string_view Extra) {
    const TFilterSnapshot& S = *Snap;
    if (!Extra.empty() || !Rec.PostData.empty() || Rec.GroupFixed ||
        Rec.RejectCode != TRejectReason::None || Rec.URL.size() > kDecisionUrlLength ||
        S.HasUser || !S.Lists || !S.Lists->FilesIn.empty() || !S.Lists->FilesEx.empty())
        return nullptr;
    thread_local std::unique_ptr<TDecisions> Table;
    if (!Table) Table = std::make_unique<TDecisions>();
    TDecisions& T = *Table;
    const OptionsView Options;
    if (T.Snap != Snap || T.DefaultDoc != Options->DefaultDoc) {
        for (TDecision& D : T.Slots) D.Used = false;
        T.Snap = Snap;
        T.DefaultDoc = Options->DefaultDoc;
    }
    const std::size_t Hash = RecentTextHash(Rec.URL);
    return &T.Slots[(Hash ^ (Hash >> 17)) % kDecisions];
}

}  // namespace

bool CheckUrlFilters(TDClass& Project, TFilterRecord& Rec, std::string_view Extra) {
    const std::shared_ptr<const TFilterSnapshot>& Held = SnapshotOf(Project);
    const TFilterSnapshot& S = *Held;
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
    TDecision* const Slot = DecisionSlot(Held, Rec, Extra);
    const std::uint8_t Marks = Slot ? DecisionMarks(Rec) : 0;
    if (Slot && Slot->Used && Slot->Marks == Marks && Slot->Url == Rec.URL) {
        Rec.ContentGroup = Slot->Group >= 0
                               ? const_cast<TFTRec*>(&S.FT[static_cast<std::size_t>(Slot->Group)])
                               : nullptr;
        Rec.RejectCode = Slot->Code;
        if (Slot->LevelSet) {
            Rec.Lev = Slot->Lev;
            Rec.NewLev = true;
        }
        return Slot->Follow;
    }
    const bool NewLevGiven = Rec.NewLev;
    const bool Follow = Decide(S, Rec, Extra);
    const int Group = GroupIndex(S.FT, Rec.ContentGroup);
    if (Slot && (Group >= 0 || Rec.ContentGroup == nullptr)) {
        Slot->Used = false;
        Slot->Url.assign(Rec.URL);
        Slot->Marks = Marks;
        Slot->Follow = Follow;
        Slot->Group = Group;
        Slot->Code = Rec.RejectCode;
        Slot->LevelSet = !NewLevGiven && Rec.NewLev;
        Slot->Lev = Rec.Lev;
        Slot->Used = true;
    }
    return Follow;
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
        if (Rec.RejectCode == TRejectReason::None) Rec.RejectCode = TRejectReason::WrongSyntax;
    }
    const TRejectReason Why = Follow ? TRejectReason::None : Rec.RejectCode;
    Code = std::int32_t(Why);
    Text = std::string(RejectReasonText(Why));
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
