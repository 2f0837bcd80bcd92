// The link form of the local path scheme.
#include "store/local_link.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "store/local_path.h"
#include "store/local_path_core.h"
#include "store/local_path_hooks.h"
#include "store/project.h"
#include "store/url_db_iface.h"

namespace tw {

namespace {

using localpath::Unit;

// ---- Remembered shop session values, per project id ----

struct ShopValues {
    std::string SessionId;
    std::string EngineId;
};

std::mutex& ShopMutex() {
    static std::mutex M;
    return M;
}

std::map<std::int32_t, ShopValues>& ShopTable() {
    static auto* T = new std::map<std::int32_t, ShopValues>();
    return *T;
}

void RememberShopValues(const TDClass& Project, const std::string& Session,
                        const std::string& EngineCut) {
    if (Session.empty() && EngineCut.empty()) return;
    std::lock_guard<std::mutex> Lock(ShopMutex());
    ShopValues& V = ShopTable()[Project.IID];
    if (V.SessionId.empty()) V.SessionId = Session;
    if (V.EngineId.empty()) V.EngineId = EngineCut;
}

std::vector<std::string_view> SplitSlash(std::string_view S) {
    std::vector<std::string_view> Parts;
    size_t Start = 0;
    for (;;) {
        const size_t P = S.find('/', Start);
        Parts.push_back(S.substr(Start, P == std::string_view::npos ? P : P - Start));
        if (P == std::string_view::npos) break;
        Start = P + 1;
    }
    return Parts;
}

// Gives the name's letters the case of the entries that lie on disk under DownloadDir, where
// an entry matches a component only without regard to case (the file routines would open that
// entry for this name).
void AdoptDiskSpelling(std::vector<Unit>& Units, const std::string& DownloadDir) {
    // Every link is spelt through here: the name's buffer is the thread's own (a long name's
    // is let go at the next link).
    thread_local std::string Rel;
    constexpr size_t kKeptBuffer = 4096;
    if (Rel.capacity() > kKeptBuffer) std::string().swap(Rel);
    Rel.clear();
    for (const Unit& U : Units) Rel += U.File;
    if (Rel.empty()) return;
    const std::string Sys = ToSystemPath(JoinedLocalPath(Rel, DownloadDir));
    // Nearly always the disk has no other spelling: the name ends the system path as it is.
    if (Sys.size() >= Rel.size() && Sys.compare(Sys.size() - Rel.size(), Rel.size(), Rel) == 0 &&
        (Sys.size() == Rel.size() || Sys[Sys.size() - Rel.size() - 1] == '/'))
        return;
    const auto RelParts = SplitSlash(Rel);
    const auto SysParts = SplitSlash(Sys);
    if (SysParts.size() < RelParts.size()) return;
    const size_t Skip = SysParts.size() - RelParts.size();
    bool AnyDiffers = false;
    for (size_t I = 0; I < RelParts.size(); ++I) {
        const std::string_view Disk = SysParts[Skip + I];
        if (Disk == RelParts[I]) continue;
        if (Disk.size() != RelParts[I].size() || LowerAscii(Disk) != LowerAscii(RelParts[I]))
            return;  // not the same names: leave the link alone
        AnyDiffers = true;
    }
    if (!AnyDiffers) return;
    size_t Comp = 0, Offset = 0;
    for (Unit& U : Units) {
        if (U.Sep) {
            ++Comp;
            Offset = 0;
            continue;
        }
        const std::string_view Disk = SysParts[Skip + Comp];
        if (U.Alike) {
            for (size_t J = 0; J < U.File.size() && Offset + J < Disk.size(); ++J) {
                const char D = Disk[Offset + J];
                if (D != U.File[J] && LowerAsciiChar(D) == LowerAsciiChar(U.File[J])) U.File[J] = D;
            }
        }
        Offset += U.File.size();
    }
}

// This thread's kept file-form mapping when it mapped Url, or Url without a fragment that the
// mapping would only have cut off, under options that spell the same units; null otherwise. The
// link form's own spellings (a blank as "%20" for a record without a project, "%3f" and "%3d"
// kept as escapes) are never in a file-form mapping. The mapping taken is no longer kept.
localpath::Mapped* TakeKeptFileForm(std::string_view Url, const localpath::MapOptions& O,
                                    const std::string& OvrSymbol) {
    localpath::KeptFileForm& K = localpath::ThreadKeptFileForm();
    if (!K.Valid || O.SpaceAsEscape || O.KeepQueryEscapes || O.IntlNames != K.IntlNames ||
        O.EscapeUnderscores != K.EscapeUnderscores || O.TranslateCom != K.TranslateCom ||
        OvrSymbol != K.OvrSymbol)
        return nullptr;
    std::string_view Fragment;
    if (Url.size() != K.Url.size()) {
        if (!K.FragmentMayFollow || Url.size() <= K.Url.size() || Url[K.Url.size()] != '#')
            return nullptr;
        Fragment = Url.substr(K.Url.size());
        // No character that a step of the mapping looks for in the whole URL (the scheme's
        // "?", a folder's "/", a drive's ":", a parameter's "=").
        for (size_t I = 1; I < Fragment.size(); ++I) {
            const char Ch = Fragment[I];
            if (Ch == '#' || Ch == '=' || Ch == '?' || Ch == '/' || Ch == '\\' || Ch == ':')
                return nullptr;
        }
    }
    if (Url.substr(0, K.Url.size()) != K.Url) return nullptr;
    K.Valid = false;
    if (!Fragment.empty()) K.M.Fragment.assign(Fragment);
    return &K.M;
}

}  // namespace

std::string RememberedShopSessionId(const TDClass& Project) {
    std::lock_guard<std::mutex> Lock(ShopMutex());
    const auto It = ShopTable().find(Project.IID);
    return It == ShopTable().end() ? std::string() : It->second.SessionId;
}

std::string RememberedShopEngineId(const TDClass& Project) {
    std::lock_guard<std::mutex> Lock(ShopMutex());
    const auto It = ShopTable().find(Project.IID);
    return It == ShopTable().end() ? std::string() : It->second.EngineId;
}

void ForgetShopSessionIds(const TDClass& Project) {
    std::lock_guard<std::mutex> Lock(ShopMutex());
    ShopTable().erase(Project.IID);
}

std::string UrlToLocalFileName(TLocalNameRecord* Rec, std::string_view Url,
                               bool ShortenWithoutProject, bool KeepQueryEscapes,
                               bool SecondSubstitutionPass, TDBURLs2* Db,
                               const TStringList* Substitutions, std::uint8_t HookFlag,
                               bool SuppressHook, std::int32_t Mode, bool& Changed) {
    if (Url.empty()) return {};
    TDClass* Project = Rec != nullptr ? Rec->Project : nullptr;
    const std::string_view Given = Url;
    const bool NoRules = (Substitutions == nullptr || Substitutions->Empty()) &&
                         !(Project != nullptr && Project->ConvertWebArchive);
    // The URL is copied only when a rule may change it.
    std::string Changeable;
    bool Mark = false;
    const bool Substituted = Substitutions != nullptr && !Substitutions->Empty();
    if (Substituted) {
        Changeable.assign(Given);
        const bool All = Project != nullptr && Project->ApplyAllSubsts;
        RunSubstitutions(Changeable, *Substitutions, true, All);
        if (SecondSubstitutionPass) RunSubstitutions(Changeable, *Substitutions, false, All);
        Mark = Changeable != Given;
        Url = Changeable;
    }
    if (Project != nullptr && Project->ConvertWebArchive) {
        if (!Substituted) Changeable.assign(Given);
        RunArchiveUnwrap(Changeable);
        Url = Changeable;
    }

    const OptionsView Options;
    localpath::MapOptions O;
    O.Link = true;
    O.IntlNames =
        (Project != nullptr && Project->ConvertFileNames) || (Rec != nullptr && Rec->UnicodeNames);
    O.TranslateCom = Options->TranslateCOM;
    O.EscapeUnderscores = true;
    O.KeepQueryEscapes = KeepQueryEscapes;
    O.SpaceAsEscape = Project == nullptr;
    O.AmpEntities = true;
    O.KeepDriveColon = true;
    thread_local localpath::Mapped Own;
    // A found link's record was named by the file form just before its link is written.
    localpath::Mapped* const Taken =
        NoRules && Project != nullptr ? TakeKeptFileForm(Given, O, Options->OvrSymbol) : nullptr;
    const bool Kept = Taken != nullptr;
    localpath::Mapped& M = Kept ? *Taken : Own;
    if (!Kept) localpath::MapUrl(Url, O, M);
    if (Project != nullptr) RememberShopValues(*Project, M.ShopSessionCut, M.ShopEngineCut);

    // A kept mapping was shortened by the same rule.
    if (!Kept) {
        if (!M.RawHighKept && (Rec == nullptr || Project != nullptr || ShortenWithoutProject))
            localpath::ShortenLongName(M);
        localpath::ShortenLongComponents(M);
    }

    bool DocAppended = false;
    if (Mode != 3 && (M.Units.empty() || localpath::EndsWithSeparator(M))) {
        M.Units.emplace_back().File = Options->DefaultDoc;
        DocAppended = true;
    }
    // The default document of an "mms@" folder is linked as ".asf".
    if (M.Folder == "mms@" && DocAppended && EndsWith(M.Units.back().File, ".htm")) {
        std::string& Last = M.Units.back().File;
        Last.replace(Last.size() - 4, 4, ".asf");
    }
    if (!M.LocalFiles && Project != nullptr && !Project->DownloadDir.empty())
        AdoptDiskSpelling(M.Units, Project->DownloadDir);

    std::string Result;
    Result.reserve(M.Fragment.size() + 64);
    localpath::AppendLinkText(M, Result);
    const size_t NameLength = Result.size();
    Result += M.Fragment;

    Mark = Mark || M.Changed || M.Lossy;
    if (Mark && Project != nullptr) {
        // Recorded under the name as linked and, where the escapes differ, under the name as
        // it lies on disk, which is what the way back from a file path looks up.
        const std::string OnDisk = localpath::FileText(M);
        const std::string_view Name = std::string_view(Result).substr(0, NameLength);
        Mark = AddUrlOfFile(Name, Given, Db);
        if (OnDisk != Name) AddUrlOfFile(OnDisk, Given, Db);
    }
    localpath::ReleaseLargeBuffers(M);
    if (Mark) Changed = true;

    if (!SuppressHook && Rec != nullptr && Rec->OnLocalName)
        Rec->OnLocalName(*Rec, Result, Mode, HookFlag);
    return Result;
}

}  // namespace tw
