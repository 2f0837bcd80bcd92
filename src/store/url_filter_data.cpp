/*
 * Parses the two filter data files, keeps the results in two shared slots and tests links against
 * them. A text goes through SplitLines and its parser into plain lists; for host tables, Prepare
 * then derives the search patterns. Publishing swaps a slot's pointer under SnapshotMutex and then
 * raises DataGeneration, so a snapshot a reader already holds stays valid after a newer one
 * arrives. Host tables load themselves on first request, while the exclusions stay empty until
 * LoadUrlExclusionFile or PublishUrlExclusions is called. The matching functions work on the
 * snapshot passed to them and touch no shared state.
 */
#include "store/url_filter_data.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <mutex>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"

namespace tw {

namespace {

// An empty folder stays empty; adding the separator would turn it into "\", a root folder.
std::string WithBackslash(std::string S) {
    if (!S.empty() && S.back() != '\\') S.push_back('\\');
    return S;
}

// Splits a text into lines at CR LF, LF or CR.
std::vector<std::string_view> SplitLines(std::string_view Text) {
    // The lines are views into Text, so the caller's text must outlive them. Empty lines are kept,
    // but a break at the very end adds no further line.
    std::vector<std::string_view> Lines;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) End = Text.size();
        Lines.push_back(Text.substr(Start, End - Start));
        // CR LF counts as one break: in "a\r\nb" End moves from 1 to 2, so the next line starts at
        // 3 and no empty line appears between.
        if (End < Text.size() && Text[End] == '\r' && End + 1 < Text.size() &&
            Text[End + 1] == '\n')
            ++End;
        Start = End + 1;
    }
    return Lines;
}

// One lock serves both slots. As a local static it is made on the first call, so it also works for
// callers that run during static initialisation.
std::mutex& SnapshotMutex() {
    static std::mutex M;
    return M;
}

// Changed under SnapshotMutex after a slot took a new snapshot.
std::atomic<std::uint64_t>& DataGeneration() {
    // Counting starts at 1 and each publication adds one, so 0 can stand for "nothing copied yet"
    // in a reader.
    static std::atomic<std::uint64_t> G{1};
    return G;
}

// Null means that no tables were published yet, which is what makes CurrentHostTables load them.
// The reference may be used only while SnapshotMutex is held.
std::shared_ptr<const THostTables>& HostTablesSlot() {
    static std::shared_ptr<const THostTables> Slot;
    return Slot;
}

// Starts with an empty object instead of null, so CurrentUrlExclusions has something to return
// before the first publication. Needs SnapshotMutex as well.
std::shared_ptr<const TUrlExclusions>& ExclusionsSlot() {
    static std::shared_ptr<const TUrlExclusions> Slot = std::make_shared<TUrlExclusions>();
    return Slot;
}

// Empty patterns are skipped because find("") succeeds in any text.
bool ContainsAnyOf(std::string_view S, const std::vector<std::string>& Patterns) {
    for (const std::string& P : Patterns)
        if (!P.empty() && S.find(P) != std::string_view::npos) return true;
    return false;
}

}  // namespace

// ---- Host tables
// ----------------------------------------------------------------------------------

void THostTables::Prepare() {
    // Clearing first makes Prepare repeatable: tables from ParseHostTables are prepared already
    // and get prepared again when handed to SetHostTables.
    VideoContains.clear();
    VideoPrefixes.clear();
    // This pattern needs no host, so even tables without any entry must be prepared before use.
    VideoContains.push_back("/get_video?video_id=");
    for (const std::string& H : VideoStreamHosts) VideoContains.push_back(H + "/videoplayback?");
    for (const std::string& H : VideoDownloadDomains)
        VideoContains.push_back(H + "/videodownload?");
    for (const std::string& H : VideoSharingDomains) {
        VideoContains.push_back(H + "/embed/");
        VideoContains.push_back(H + "/v/");
    }
    for (const std::string& H : VideoEmbedHosts)
        VideoContains.push_back("https://" + H + "/embed/iframe/");
    for (const std::string& H : VideoPlayerHosts)
        VideoPrefixes.push_back("https://" + H + "/video/");
    VideoSlashAt.clear();
    VideoAfterSlash.fill(false);
    for (const std::string& P : VideoContains) {
        const std::size_t At = P.find('/');
        // Pushed even when it is npos, so that VideoSlashAt[I] keeps belonging to
        // VideoContains[I].
        VideoSlashAt.push_back(At);
        if (At == std::string::npos) continue;
        if (At + 1 < P.size())
            VideoAfterSlash[static_cast<unsigned char>(P[At + 1])] = true;
        else
            VideoAfterSlash.fill(true);
    }
}

THostTables ParseHostTables(std::string_view Text) {
    THostTables T;
    std::string Section;
    for (std::string_view Raw : SplitLines(Text)) {
        const std::string_view Line = TrimBlanks(Raw);
        if (Line.empty() || Line.front() == ';' || Line.front() == '#') continue;
        if (Line.front() == '[') {
            // The brackets stay in the name, and the comparisons below include them.
            Section = LowerAscii(Line);
            continue;
        }
        const std::size_t Eq = Line.find('=');
        if (Eq == std::string_view::npos) continue;
        const std::string Key = LowerAscii(TrimBlanks(Line.substr(0, Eq)));
        const std::string Value = LowerAscii(TrimBlanks(Line.substr(Eq + 1)));
        // An empty host would leave patterns such as "/v/", which match links of unrelated sites.
        if (Value.empty()) continue;
        // Stays null for unknown sections and keys, and the line is then dropped.
        std::vector<std::string>* Target = nullptr;
        if (Section == "[video]") {
            if (Key == "stream-host")
                Target = &T.VideoStreamHosts;
            else if (Key == "download-domain")
                Target = &T.VideoDownloadDomains;
            else if (Key == "sharing-domain")
                Target = &T.VideoSharingDomains;
            else if (Key == "embed-host")
                Target = &T.VideoEmbedHosts;
            else if (Key == "player-host")
                Target = &T.VideoPlayerHosts;
        } else if (Section == "[unsafe]") {
            if (Key == "broadcaster-host")
                Target = &T.BroadcasterHosts;
            else if (Key == "broadcaster-static-host")
                Target = &T.BroadcasterStaticHosts;
            else if (Key == "encyclopedia-upload-host")
                Target = &T.EncyclopediaUploadHosts;
        } else if (Section == "[archive]" && Key == "host") {
            // There is a single archive host, so a later line replaces an earlier one, unlike the
            // lists, which grow with each repeated key.
            T.WebArchiveHost = Value;
        }
        if (Target) Target->push_back(Value);
    }
    T.Prepare();
    return T;
}

std::string FindDataFile(std::string_view Name) {
    std::vector<std::string> Folders;
    Folders.push_back(WithBackslash(ProgramFolder()));
    Folders.push_back(WithBackslash(ProgramFolder()) + "data\\");
    // An empty data folder is left out, since it would yield the bare file name, resolved against
    // the current folder.
    if (const std::string Data = GetDataDir(); !Data.empty())
        Folders.push_back(WithBackslash(Data));
#ifdef TW_DATA_DIR
    Folders.push_back(WithBackslash(ToInternalSpelling(std::filesystem::path(TW_DATA_DIR))));
#endif
    for (const std::string& Folder : Folders) {
        std::string Path = Folder;
        Path.append(Name);
        if (FileExistsNotDir(Path)) return Path;
    }
    return {};
}

// A missing file publishes prepared but hostless tables too, so the folders are not searched again
// on later calls.
std::shared_ptr<const THostTables> CurrentHostTables() {
    {
        std::lock_guard<std::mutex> G(SnapshotMutex());
        if (HostTablesSlot()) return HostTablesSlot();
    }
    // Read outside the lock; the first reader to publish wins.
    THostTables T;
    if (const std::string File = FindDataFile(kHostTablesFile); !File.empty())
        T = ParseHostTables(LoadFileToStr(File));
    else
        T.Prepare();
    auto Made = std::make_shared<const THostTables>(std::move(T));
    std::lock_guard<std::mutex> G(SnapshotMutex());
    // Tables that SetHostTables installed while the file was being read are kept as well, and the
    // generation moves only if the slot changed.
    if (!HostTablesSlot()) {
        HostTablesSlot() = std::move(Made);
        DataGeneration().fetch_add(1, std::memory_order_acq_rel);
    }
    return HostTablesSlot();
}

void SetHostTables(THostTables Tables) {
    // Done before locking, so that the lock covers just the swap. Pattern lists filled in by the
    // caller are overwritten.
    Tables.Prepare();
    auto Made = std::make_shared<const THostTables>(std::move(Tables));
    std::lock_guard<std::mutex> G(SnapshotMutex());
    HostTablesSlot() = std::move(Made);
    DataGeneration().fetch_add(1, std::memory_order_acq_rel);
}

bool IsKnownVideoLink(std::string_view LowerUrl, const THostTables& Tables) {
    // Each pattern is tried where the link's own "/" could stand for its first one: one pass
    // over the link's slashes instead of a search per pattern, and only where a pattern goes on
    // with the byte after the "/".
    const std::vector<std::string>& Patterns = Tables.VideoContains;
    // Patterns without an entry in VideoSlashAt are left to the plain search further down.
    const std::size_t Count = std::min(Patterns.size(), Tables.VideoSlashAt.size());
    const char* const D = LowerUrl.data();
    const std::size_t N = LowerUrl.size();
    for (std::size_t Slash = LowerUrl.find('/'); Slash != std::string_view::npos;
         Slash = LowerUrl.find('/', Slash + 1)) {
        // No pattern goes on with the byte after this "/".
        if (Slash + 1 < N && !Tables.VideoAfterSlash[static_cast<unsigned char>(D[Slash + 1])])
            continue;
        for (std::size_t I = 0; I < Count; ++I) {
            const std::size_t At = Tables.VideoSlashAt[I];
            const std::string& P = Patterns[I];
            // With fewer than At bytes before this "/", Start would wrap around below zero.
            if (At == std::string_view::npos || Slash < At) continue;
            const std::size_t Start = Slash - At;
            // Has to come before the next test: only a pattern that fits into the rest of the link
            // makes D[Slash + 1] readable there.
            if (N - Start < P.size()) continue;
            if (At + 1 < P.size() && D[Slash + 1] != P[At + 1]) continue;
            if (std::memcmp(D + Start, P.data(), P.size()) == 0) return true;
        }
    }
    // Patterns the slash walk could not cover get an ordinary search.
    for (std::size_t I = 0; I < Patterns.size(); ++I) {
        const bool Slashless = I >= Count || Tables.VideoSlashAt[I] == std::string_view::npos;
        if (Slashless && !Patterns[I].empty() && LowerUrl.find(Patterns[I]) != std::string_view::npos)
            return true;
    }
    for (const std::string& P : Tables.VideoPrefixes)
        if (LowerUrl.starts_with(P)) return true;
    return false;
}

namespace {

// Whether S begins with Head, Host and Tail one after the other: as spelled, or with Lower
// ignoring the case of S (the parts are lower case). Nothing is built: this runs for every
// link a page holds.
bool StartsWithParts(std::string_view S, std::string_view Head, std::string_view Host,
                     std::string_view Tail, bool Lower) {
    for (const std::string_view Part : {Head, Host, Tail}) {
        // Each matched part is cut off, so the next one must follow without a gap.
        if (Lower ? !StartsWithLower(S, Part) : !S.starts_with(Part)) return false;
        S.remove_prefix(Part.size());
    }
    return true;
}

}  // namespace

bool IsBuiltInUnsafeUrl(std::string_view Url, const THostTables& Tables) {
    // What the address must end with or hold is tested before the hosts: nearly no link has it.
    if (Url.ends_with("/blq_core.js"))
        for (const std::string& H : Tables.BroadcasterHosts)
            if (StartsWithParts(Url, "http://", H, "/includes/blq/resources/gvl/", false))
                return true;
    // A URL ending in "/blq_core.js" that matched no host above arrives here too and is tried
    // against the static hosts, now ignoring case.
    if (EndsWithLower(Url, "blq_core.js") || EndsWithLower(Url, "barlesque.js"))
        for (const std::string& H : Tables.BroadcasterStaticHosts)
            if (StartsWithParts(Url, "http://", H, "/", true) ||
                StartsWithParts(Url, "https://", H, "/", true))
                return true;
    if (Url.find("/centralnotice/wikipedia/en/centralnotice.js") != std::string_view::npos)
        for (const std::string& H : Tables.EncyclopediaUploadHosts)
            if (StartsWithParts(Url, "http://", H, "/centralnotice/wikipedia/en/centralnotice.js",
                                false))
                return true;
    // The one test bound to no host: the text counts anywhere in the URL, in exactly this case.
    return Url.find("/corev15.css") != std::string_view::npos;
}

// ---- "urlfilter.ini"
// ------------------------------------------------------------------------------

TUrlExclusions ParseUrlExclusions(std::string_view IniText) {
    TUrlExclusions L;
    bool InSection = false;
    for (std::string_view Raw : SplitLines(IniText)) {
        const std::string_view Line = TrimBlanks(Raw);
        if (!InSection) {
            if (LowerAscii(Line) == "[exclude]") InSection = true;
            continue;
        }
        // The next section ends the reading for good, so a second "[exclude]" further down has no
        // effect.
        if (Line.starts_with('[')) break;
        if (Line.starts_with("http://")) {
            L.Prefixes.emplace_back(Line);
        } else if (Line.starts_with('*')) {
            std::string_view Rest = Line.substr(1);
            const bool Contained = Rest.ends_with('*');
            if (Contained) Rest.remove_suffix(1);
            if (Rest.size() <= 3) continue;
            (Contained ? L.Contains : L.Endings).emplace_back(Rest);
        }
    }
    return L;
}

int LoadUrlExclusionFile() {
    std::string File = WithBackslash(ProgramFolder()) + std::string(kUrlExclusionFile);
    if (!FileExistsNotDir(File)) {
        const std::string Data = GetDataDir();
        File = Data.empty() ? std::string() : WithBackslash(Data) + std::string(kUrlExclusionFile);
    }
    TUrlExclusions L;
    if (!File.empty() && FileExistsNotDir(File)) L = ParseUrlExclusions(LoadFileToStr(File));
    // Counted before the lists are moved away on the next line.
    const int Count = static_cast<int>(L.Prefixes.size() + L.Contains.size() + L.Endings.size());
    PublishUrlExclusions(std::move(L));
    return Count;
}

std::shared_ptr<const TUrlExclusions> CurrentUrlExclusions() {
    std::lock_guard<std::mutex> G(SnapshotMutex());
    return ExclusionsSlot();
}

void PublishUrlExclusions(TUrlExclusions Lists) {
    auto Made = std::make_shared<const TUrlExclusions>(std::move(Lists));
    std::lock_guard<std::mutex> G(SnapshotMutex());
    ExclusionsSlot() = std::move(Made);
    DataGeneration().fetch_add(1, std::memory_order_acq_rel);
}

// A reader that caches should load this number before taking the snapshot. A publication in
// between then merely causes one more refresh, whereas the opposite order could pair old data with
// the new number.
std::uint64_t FilterDataGeneration() { return DataGeneration().load(std::memory_order_acquire); }

bool IsExcludedUrl(std::string_view Url, const TUrlExclusions& Lists) {
    for (const std::string& P : Lists.Prefixes)
        if (Url.starts_with(P)) return true;
    if (ContainsAnyOf(Url, Lists.Contains)) return true;
    // Endings must not be empty, as ends_with("") is true for any URL; ParseUrlExclusions keeps
    // none that short.
    for (const std::string& E : Lists.Endings)
        if (Url.ends_with(E)) return true;
    return false;
}

}  // namespace tw
