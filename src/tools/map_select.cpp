/*
 * Lists the files named in a URL map whose online URL fits a wildcard mask, and then sorts,
 * describes, exports or deletes the rows found. SearchMapFiles builds the rows, and the other
 * functions work on the rows or numbers they are handed and share no state. A negative size marks
 * a file that is gone: such a row has no path, shows no size text and is passed over when files
 * are deleted.
 */
#include "tools/map_select.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "foundation/file_util.h"
#include "foundation/masks.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "foundation/textconv.h"
#include "store/local_to_url.h"
#include "store/store_door.h"
#include "tools/cleanup_scan.h"
#include "tools/tool_common.h"

namespace tw {

std::string MapSelectUrl(const std::string& Relative) {
    std::string Url = Relative;
    LocalNameToUrl(Url, false, true);
    return Url;
}

std::string WithoutOverflowSegment(std::string_view Url) {
    // The search runs on a lower-case copy while the cut is made in the original, so the case of
    // the URL stays. With the symbol "x" the marker is "/xovr": in "/a/xovr12/b.htm" it is found
    // at 2, the digits end at 9, and erasing 7 characters leaves "/a/b.htm".
    const std::string Marker = "/" + LowerAscii(CurrentOptions()->OvrSymbol) + "ovr";
    const std::string Lower = LowerAscii(Url);
    std::size_t From = 0;
    for (;;) {
        const std::size_t At = Lower.find(Marker, From);
        if (At == std::string::npos) return std::string(Url);
        std::size_t End = At + Marker.size();
        std::size_t Digits = End;
        while (Digits < Lower.size() && std::isdigit(static_cast<unsigned char>(Lower[Digits])))
            ++Digits;
        // At least one digit and then a "/" or the end are required, so a real folder such as
        // "/xovr" or "/xovr12a" is left alone and the search goes on behind it.
        if (Digits > End && (Digits == Lower.size() || Lower[Digits] == '/')) {
            std::string Out(Url);
            Out.erase(At, Digits - At);
            return Out;
        }
        From = At + 1;
    }
}

std::string MapSelectSizeText(std::int64_t Size) {
    if (Size < 0) return {};
    std::string S = std::to_string(Size);
    // A size of more than 10 digits is kept whole rather than cut.
    if (S.size() < 10) S.insert(0, 10 - S.size(), ' ');
    return S;
}

TMapSelectResult SearchMapFiles(const std::string& MapFile, std::string_view BaseDir,
                                std::string_view Mask,
                                const std::function<std::string(const std::string&)>& UrlOf,
                                const std::atomic<bool>& Stop,
                                const std::function<void(int)>& Percent) {
    TMapSelectResult R;
    const std::string LowerMask = LowerAscii(TrimBlanks(Mask));
    if (LowerMask.empty()) return R;
    const std::string Base = AddTrailingSlash(BaseDir);
    const std::string LowerBase = LowerAscii(Base);
    TUrlMapReader Map;
    if (!Map.Open(MapFile)) return R;
    const std::int32_t N = Map.Count();
    std::vector<TMapSelectRow> Missing;
    std::string Line;
    int Last = -1;
    for (std::int32_t I = 0; I < N; ++I) {
        // The product is taken in 64 bits because a map of more than about 21 million lines would
        // overflow 32 bits.
        const int P = int(std::int64_t(I) * 100 / N);
        if (P > Last) {
            Last = P;
            if (Percent) Percent(P);
            if (Stop.load()) {
                R.Stopped = true;
                break;
            }
        }
        if (!Map.Get(I, Line)) break;
        const std::string Path(MapLinePath(Line));
        if (!StartsWith(LowerAscii(Path), LowerBase)) continue;
        const std::string Url = WithoutOverflowSegment(UrlOf(Path.substr(Base.size())));
        if (!MatchesMask(LowerAscii(Url), LowerMask)) continue;
        TMapSelectRow Row;
        Row.Url = Url;
        const std::int64_t Size = FileSize64ByName(Path);
        if (Size < 0) {
            // Path stays empty and Size stays -1 here. The row is held back so that the gone files
            // follow all found ones.
            Missing.push_back(std::move(Row));
            continue;
        }
        Row.Path = Path;
        Row.Size = Size;
        R.Total += Size;
        R.Rows.push_back(std::move(Row));
    }
    for (TMapSelectRow& M : Missing) R.Rows.push_back(std::move(M));
    return R;
}

void SortMapSelectRows(std::vector<TMapSelectRow>& Rows, TMapSelectColumn Column, bool Descending) {
    // Each direction has its own strict comparison. Negating Less for a descending sort would call
    // equal rows smaller than each other, which std::stable_sort does not allow; this way equal
    // rows keep their order in both directions.
    std::stable_sort(Rows.begin(), Rows.end(), [&](const TMapSelectRow& A, const TMapSelectRow& B) {
        const bool Less = Column == TMapSelectColumn::Url ? A.Url < B.Url : A.Size < B.Size;
        const bool Greater = Column == TMapSelectColumn::Url ? B.Url < A.Url : B.Size < A.Size;
        return Descending ? Greater : Less;
    });
}

std::string MapSelectStatus(std::size_t Rows, std::int64_t Total, std::size_t Selected,
                            std::int64_t SelectedBytes, bool WithSelection) {
    std::string S = std::to_string(Rows) + " file(s), " + std::to_string(Total) + " bytes";
    if (WithSelection)
        S += ", Selected: " + std::to_string(Selected) + " file(s), " +
             std::to_string(SelectedBytes) + " bytes";
    return S;
}

std::string MapSelectUrlText(const std::vector<TMapSelectRow>& Rows) {
    std::string S;
    for (const TMapSelectRow& R : Rows) S += R.Url + "\r\n";
    return S;
}

std::int64_t DeleteMapSelectFiles(const std::vector<TMapSelectRow>& Rows, std::string_view BaseDir) {
    const std::string Base = AddTrailingSlash(BaseDir);
    std::set<std::string> Folders;
    std::int64_t Deleted = 0;
    for (std::size_t I = Rows.size(); I-- > 0;) {
        const TMapSelectRow& R = Rows[I];
        if (R.Missing() || R.Path.empty()) continue;
        if (!StartsWith(LowerAscii(R.Path), LowerAscii(Base))) continue;
        if (DeleteStoreFileAndCompanion(Base, R.Path)) ++Deleted;
        // The set holds each parent once, however many of its files were in the rows.
        Folders.insert(ParentOfPath(R.Path));
    }
    RemoveEmptiedFolders({Folders.begin(), Folders.end()}, Base);
    return Deleted;
}

}  // namespace tw
