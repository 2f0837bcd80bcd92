/*
 * Opens a project's URL map, walks its lines in order and cuts them into fields; small helpers
 * tidy histories and captions. Open decides which source backs a reader: map_ for the file map,
 * legacy_ for the old text's lines. Count and Get ask map_ first and fall back to legacy_, so a
 * missing map simply counts zero lines. ForEachMapLine wraps that open, count and get sequence for
 * callers that want each line once. The field functions return views into the caller's line, which
 * must outlive them.
 */
#include "tools/tool_common.h"

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"

namespace tw {

// Defined here, where TMapStrings is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
TUrlMapReader::TUrlMapReader() = default;
TUrlMapReader::~TUrlMapReader() = default;

bool TUrlMapReader::Open(const std::string& MpxFile) {
    map_.reset();
    legacy_.clear();
    exists_ = false;
    if (FileExistsNotDir(MpxFile)) {
        exists_ = true;
        // map_ stays set when the open fails, so Damaged can still be asked afterwards.
        map_ = std::make_unique<TMapStrings>();
        if (!map_->Open(MpxFile) || map_->Damaged()) return false;
        return true;
    }
    std::string Legacy = MpxFile;
    // "ab.mpx" becomes "ab.map". A name under four characters stays as it is and then counts as
    // having no map.
    if (Legacy.size() >= 4) Legacy.replace(Legacy.size() - 4, 4, ".map");
    if (Legacy == MpxFile || !FileExistsNotDir(Legacy)) return true;
    exists_ = true;
    // This open only tests that the text can be read, so a failure is reported instead of passing
    // for an empty map.
    const FileHandle H = OpenFileRead(Legacy);
    if (H == InvalidHandle) return false;
    CloseFile(H);
    TStringList Lines;
    Lines.SetText(LoadFileToStr(Legacy));
    for (int I = 0; I < Lines.Count(); ++I) {
        const std::string_view L = TrimBlanks(Lines[I]);
        if (!L.empty()) legacy_.emplace_back(L);
    }
    return true;
}

std::int32_t TUrlMapReader::Count() {
    if (map_) return map_->Count();
    return static_cast<std::int32_t>(legacy_.size());
}

bool TUrlMapReader::Get(std::int32_t Index, std::string& Line) {
    if (Index < 0 || Index >= Count()) return false;
    if (map_) {
        Line.clear();
        map_->Get(Index, Line);
        // Damage met while fetching this very line makes the call fail, even though Line may have
        // been filled.
        return !map_->Damaged();
    }
    Line = legacy_[std::size_t(Index)];
    return true;
}

bool TUrlMapReader::Damaged() const { return map_ && map_->Damaged(); }

bool ForEachMapLine(const std::string& MpxFile,
                    const std::function<bool(const std::string& Line)>& Line) {
    TUrlMapReader Map;
    if (!Map.Open(MpxFile)) return false;
    std::string Text;
    const std::int32_t N = Map.Count();
    for (std::int32_t I = 0; I < N; ++I) {
        if (!Map.Get(I, Text)) return false;
        // A stop asked for by the callback still ends in true; false is kept for read failures.
        if (!Line(Text)) break;
    }
    return true;
}

std::string ParentOfPath(std::string_view Path) {
    const std::size_t Cut = Path.find_last_of('\\');
    return Cut == std::string_view::npos ? std::string() : std::string(Path.substr(0, Cut));
}

// Without a TAB, find gives npos and substr then keeps the whole line.
std::string_view MapLinePath(std::string_view Line) { return Line.substr(0, Line.find('\t')); }

std::string_view MapLineRest(std::string_view Line) {
    const std::size_t Tab = Line.find('\t');
    return Tab == std::string_view::npos ? std::string_view() : Line.substr(Tab + 1);
}

std::string_view MapLineType(std::string_view Line) {
    const std::string_view Rest = MapLineRest(Line);
    return Rest.substr(0, Rest.find('\t'));
}

void PushHistory(std::vector<std::string>& History, std::string_view Text, std::size_t Limit) {
    // Text goes in before duplicates are dropped, so the newest spelling wins: "a" pushed on "b",
    // "A" with Limit 2 gives "a", "b".
    if (!Text.empty()) History.insert(History.begin(), std::string(Text));
    std::vector<std::string> Kept, KeptLower;
    Kept.reserve(History.size());
    for (std::string& Entry : History) {
        std::string Lower = LowerAscii(Entry);
        bool Seen = false;
        for (const std::string& Earlier : KeptLower) Seen = Seen || Earlier == Lower;
        if (Seen) continue;
        KeptLower.push_back(std::move(Lower));
        Kept.push_back(std::move(Entry));
    }
    if (Kept.size() > Limit) Kept.resize(Limit);
    History = std::move(Kept);
}

std::string StripMenuAccelerator(std::string_view Caption) {
    std::string S;
    for (char C : Caption)
        if (C != '&') S += C;
    // Each search starts again from the front, so five dots leave two. The "&" are gone by now, so
    // ".&.." is removed as well.
    for (std::size_t P; (P = S.find("...")) != std::string::npos;) S.erase(P, 3);
    return S;
}

}  // namespace tw
