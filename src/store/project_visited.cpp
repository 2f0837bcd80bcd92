// A project's visited-URL set, the file names handed out in a run, and its URL map file.
//
// The visited set is used by the main thread and by parser threads: creating it, adding to it
// and asking it run under VisitedUrlsLock; the normalisation and the key's digest run outside
// the lock. The URL map belongs to the main thread; other threads open their own copy
// (LoadUrlMapCopy).
#include <memory>
#include <utility>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/map_strings.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/local_path_hooks.h"
#include "store/project.h"
#include "store/url_clean.h"

namespace tw {

namespace {

// The social network whose photo-set links carry a "set=" parameter that names the same page
// many ways.
constexpr std::string_view kSetParameterHost = "https://www.facebook.com/";

// The form in which URLs enter the visited set: the photo-set parameter dropped, web-archive
// snapshots unwrapped (when the project asks for it), "%20" read as a blank, ASCII letters
// lower-cased and every "//" merged.
std::string VisitedForm(const TDClass& project, std::string_view url, bool cutFragment) {
    if (cutFragment) {
        const size_t hash = url.find('#');
        if (hash != std::string_view::npos) url = url.substr(0, hash);
    }
    // A copy only when a parameter is cut or an archive address unwrapped.
    std::string edited;
    if (url.compare(0, kSetParameterHost.size(), kSetParameterHost) == 0 ||
        project.ConvertWebArchive) {
        edited.assign(url);
        if (edited.compare(0, kSetParameterHost.size(), kSetParameterHost) == 0) {
            size_t at = edited.find("&set=");
            if (at != std::string::npos) CutUrlParameter(edited, static_cast<std::ptrdiff_t>(at + 2), true);
        }
        if (project.ConvertWebArchive) RunArchiveUnwrap(edited);
        url = edited;
    }
    // One pass: "%20" read as a blank, letters lower-cased, and of each "//" the second "/"
    // dropped (so "///" becomes "//", as merging left to right does).
    // The form is never longer than the URL: written in place, then cut to its length.
    std::string out(url.size(), '\0');
    char* o = out.data();
    bool afterSlash = false;  // the last byte written is a "/" that merged nothing
    const char* p = url.data();
    const char* const end = p + url.size();
    while (p < end) {
        char c = *p++;
        if (c == '%' && end - p >= 2 && p[0] == '2' && p[1] == '0') {
            c = ' ';
            p += 2;
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
        if (c == '/' && afterSlash) {
            afterSlash = false;
            continue;
        }
        *o++ = c;
        afterSlash = c == '/';
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

// Adds the key of a visited form to the project's set unless it is there; true when it was
// not. The caller holds VisitedUrlsLock, which every use of the set takes, so the set's own
// lock is not taken again and the key (an MD5 digest) is made once, before the lock. Node
// answers the key's node (0 when the set is full).
bool AddVisitedKey(TDClass& project, std::uint64_t id, THashNodeId* node = nullptr) {
    if (!project.VisitedUrls) project.VisitedUrls = std::make_unique<THashStrings>();
    THashStrings& set = *project.VisitedUrls;
    if (const THashNodeId known = set.IdOf(id)) {
        if (node) *node = known;
        return false;
    }
    const THashNodeId added = set.NewNode(id);
    set.InsertNode(added);
    if (node) *node = added;
    return true;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// Opens Map on the project's ".mpx" file; answers whether the older text form is to be
// imported (only that one exists).
bool OpenMapFile(const TDClass& project, TMapStrings& map) {
    const std::string base = DefaultDataFolder() + std::to_string(project.IID);
    const bool legacy = !FileExistsNotDir(base + ".mpx") && FileExistsNotDir(base + ".map");
    ForceDirectoriesFull(DefaultDataFolder());
    map.Open(base + ".mpx");
    return legacy;
}

// Reads the older text form line by line into Map; read errors end the import quietly.
void ImportLegacyMap(const TDClass& project, TMapStrings& map) {
    const std::string text =
        LoadFileToStr(DefaultDataFolder() + std::to_string(project.IID) + ".map");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = Trimmed(std::string_view(text).substr(start, end - start));
        if (!line.empty()) map.Add(line);
        start = end + 1;
    }
}

}  // namespace

void TDClass::MarkUrlSeen(std::string_view URL) {
    if (Engine().NoUrls) return;
    const std::uint64_t Id = THashStrings::KeyOf(VisitedForm(*this, URL, false));
    CriticalSectionGuard guard(EngineLocks().VisitedUrlsLock);
    AddVisitedKey(*this, Id);
}

bool TDClass::MarkUrlSeenIfNew(std::string_view URL) {
    if (Engine().NoUrls) return true;
    const std::uint64_t Id = THashStrings::KeyOf(VisitedForm(*this, URL, false));
    CriticalSectionGuard guard(EngineLocks().VisitedUrlsLock);
    return AddVisitedKey(*this, Id);
}

TFoundLinkTake TDClass::TakeFoundLink(std::string_view URL, std::int32_t LevelsLeft,
                                      TKeptLink& Link) {
    if (Engine().NoUrls) return TFoundLinkTake::Taken;
    const std::uint64_t Id = THashStrings::KeyOf(VisitedForm(*this, URL, false));
    CriticalSectionGuard guard(EngineLocks().VisitedUrlsLock);
    THashNodeId Node = 0;
    if (AddVisitedKey(*this, Id, &Node)) {
        VisitedUrls->SetValue(Node, LevelsLeft);
        return TFoundLinkTake::Taken;
    }
    // Seen without a level (a start address, a record of the queue, an earlier run): kept.
    const std::int32_t Levels = VisitedUrls->ValueOf(Node);
    if (Levels == THashStrings::kNoValue || Levels >= LevelsLeft) return TFoundLinkTake::Known;
    VisitedUrls->SetValue(Node, LevelsLeft);
    if (LevelsDecided.load(std::memory_order_relaxed)) return TFoundLinkTake::Taken;
    if (const auto It = KeptAt.find(Id); It != KeptAt.end()) {
        // The link kept before had fewer levels: this one takes its place.
        TKeptLink& Old = KeptLinks[static_cast<std::size_t>(It->second)];
        std::swap(Old.Key, Link.Key);
        std::swap(Old.Rec, Link.Rec);
        return TFoundLinkTake::Kept;
    }
    if (KeptLinks.size() >= kMaxKeptLinks) return TFoundLinkTake::Taken;
    KeptAt.emplace(Id, static_cast<std::int32_t>(KeptLinks.size()));
    Link.Id = Id;
    KeptLinks.push_back(std::move(Link));
    Link = TKeptLink{};
    return TFoundLinkTake::Kept;
}

std::vector<TKeptLink> TDClass::DecideByLevels() {
    if (LevelsDecided.load(std::memory_order_acquire)) return {};
    std::unordered_map<std::uint64_t, std::int32_t> Places;  // freed after the lock is left
    CriticalSectionGuard guard(EngineLocks().VisitedUrlsLock);
    if (LevelsDecided.load(std::memory_order_relaxed)) return {};
    LevelsDecided.store(true, std::memory_order_release);
    Places.swap(KeptAt);
    return std::exchange(KeptLinks, {});
}

void TDClass::ClearVisitedLevels(bool Decided) {
    std::vector<TKeptLink> Dropped;  // freed after the lock is left
    std::unordered_map<std::uint64_t, std::int32_t> Places;
    {
        CriticalSectionGuard guard(EngineLocks().VisitedUrlsLock);
        if (VisitedUrls) VisitedUrls->ClearValues();
        Places.swap(KeptAt);
        Dropped.swap(KeptLinks);
        LevelsDecided.store(Decided, std::memory_order_release);
    }
}

bool TDClass::IsUrlSeen(std::string_view URL, bool CutFragment) {
    if (Engine().NoUrls) return false;
    const std::uint64_t Id = THashStrings::KeyOf(VisitedForm(*this, URL, CutFragment));
    CriticalSectionGuard guard(EngineLocks().VisitedUrlsLock);
    return VisitedUrls && VisitedUrls->HasKey(Id);
}

bool TDClass::AddRunFileName(std::string_view Name) {
    const std::string lower = LowerAscii(Name);
    if (!RunFileNames) {
        RunFileNames = std::make_unique<THashStrings>(65536);
        RunFileNames->Add(lower);
        return true;
    }
    if (RunFileNames->Contains(lower)) return false;
    RunFileNames->Add(lower);
    return true;
}

std::string TDClass::UrlMapFileName() const {
    return DefaultDataFolder() + std::to_string(IID) + ".mpx";
}

TMapStrings* TDClass::GetUrlMap() {
    if (UrlMap) return UrlMap.get();
    auto map = std::make_unique<TMapStrings>();
    // Saved files are added on the main thread: the map's own writer writes its pages.
    map->WriteBehind(true);
    // The map lives inside the project, so its callback may refer to the project directly.
    map->OnChange = [this](TMapStringsBase&) { UrlMapChanged(); };
    const bool legacy = OpenMapFile(*this, *map);
    MapChanged = false;
    if (legacy) ImportLegacyMap(*this, *map);  // the adds mark the map changed
    UrlMap = std::move(map);
    return UrlMap.get();
}

std::unique_ptr<TMapStrings> TDClass::LoadUrlMapCopy() {
    auto map = std::make_unique<TMapStrings>();
    if (OpenMapFile(*this, *map)) ImportLegacyMap(*this, *map);
    return map;
}

void TDClass::AddMapLine(std::string_view Entry) {
    std::string_view entry = Trimmed(Entry);
    if (entry.empty() || Engine().NoMap) return;
    MapStats.clear();
    GetUrlMap()->Add(entry);
    MapChanged = true;
}

void TDClass::SaveUrlMap() {
    if (!UrlMap || !MapChanged) return;
    MapChanged = false;
    ForceDirectoriesFull(DefaultDataFolder());
    if (!UrlMap->Reopen(UrlMapFileName())) MapChanged = true;
}

void TDClass::CloseUrlMap() {
    if (!UrlMap) return;
    SaveUrlMap();
    UrlMap.reset();
}

void TDClass::DeleteUrlMap() {
    MapStats.clear();
    DeleteFile(UrlMapFileName());
}

bool TDClass::UrlMapExists() const { return FileExistsNotDir(UrlMapFileName()); }

void TDClass::UrlMapChanged() {
    MapChanged = true;
    MapStats.clear();
}

}  // namespace tw
