// The URL filter decision of a project (CheckUrlFilters) and its bare-URL test (TestUrl).
#include "store/project_filter.h"

#include <array>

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

int GroupIndex(const TDClass& P, const TFTRec* G) {
    for (int I = 0; I < kFTGroupCount; ++I)
        if (G == &P.FT[static_cast<std::size_t>(I)]) return I;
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
bool IsDisabledUrl(const TDClass& P, const std::string& L) {
    if (P.SkipURLs.Empty() && P.SkipURLs2.Empty()) return false;
    std::string U = L;
    if (U.ends_with('/')) U += CurrentOptions()->DefaultDoc;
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

bool Decide(TDClass& P, TFilterRecord& Rec, std::string_view Extra) {
    const auto Tables = CurrentHostTables();
    std::string L = Rec.URL;
    L.append(Extra);
    L = LowerAscii(L);
    std::string Host, Dir, FileName;
    SplitUrl(L, Host, Dir, FileName);
    const std::string Ext = LinkExtension(FileName);
    auto& FT = P.FT;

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
    const int Gi = GroupIndex(P, Rec.ContentGroup);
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
    if (!P.User.empty()) {
        BuildStartLists(P);
        const std::string Root = UrlRoot(LowerAscii(Rec.URL));
        int Index = -1;
        Rec.NoLoginServer = Root.empty() || !P.StartLists->Roots.Find(Root, Index);
    }

    if (IsBuiltInUnsafeUrl(Rec.URL, *Tables) || IsExcludedUrl(Rec.URL, *CurrentUrlExclusions()))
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
        if (P.StartProtocol.empty()) P.StartProtocol = FirstStartProtocol(P);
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
        BuildStartLists(P);
        const TStartLists& SL = *P.StartLists;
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
    BuildFilterLists(P);
    const TFilterLists& F = *P.FilterLists;
    if (P.RSrvsBx == 1 || P.RSrvsBx == 3 || P.RPathBx == 1 || P.RFileBx == 1) {
        BuildStartLists(P);
        const TStartLists& SL = *P.StartLists;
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
    CriticalSectionGuard Guard(EngineLocks().ProjectSettingsLock);
    return Decide(Project, Rec, Extra);
}

void TestUrl(TDClass& Project, std::string_view Url, std::int32_t& Code, std::string& Text) {
    TFilterRecord Rec;
    Rec.URL = std::string(Url);
    bool Follow = false;
    try {
        Follow = CheckUrlFilters(Project, Rec);
    } catch (...) {
        // A decision that could not be made counts as a refusal, as for the download step.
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
