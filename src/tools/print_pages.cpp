/*
 * Picks the downloaded HTML pages of a project that are to be printed, one at a time in the order
 * of the URL map. PrintJobOf takes what is needed out of the project, and TPrintPages then reads
 * the map line by line, each call of Next going on where the last one ended.
 */
#include "tools/print_pages.h"

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "store/descr_file.h"
#include "store/project.h"
#include "tools/tool_common.h"

namespace tw {

TPrintJob PrintJobOf(TDClass& Project, bool RecentOnly) {
    Project.SaveUrlMap();
    TPrintJob J;
    J.MapFile = Project.UrlMapFileName();
    J.DownloadDir = Project.GetDownloadDir();
    if (!J.DownloadDir.empty() && J.DownloadDir.back() != '\\') J.DownloadDir += '\\';
    J.RecentOnly = RecentOnly;
    J.LastStart = Project.LastStart;
    return J;
}

TPrintAction PrintActionOf(std::string_view AdditionalOptions, std::int32_t SavedFiles) {
    const std::string L = LowerAscii(AdditionalOptions);
    const auto Has = [&L](std::string_view K) { return L.find(K) != std::string::npos; };
    TPrintAction A;
    // Both longer words contain "print", so they have to be tested first; otherwise the last
    // branch would print every page even after a run that saved nothing.
    if (Has("printupdatedonly")) {
        A.Print = SavedFiles > 0;
        A.RecentOnly = true;
    } else if (Has("printwhenupdated")) {
        A.Print = SavedFiles > 0;
    } else if (Has("print")) {
        A.Print = true;
    }
    return A;
}

TPrintPages::TPrintPages(TPrintJob Job) : job_(std::move(Job)), map_(std::make_unique<TUrlMapReader>()) {
    // If the map cannot be opened count_ stays 0: Next then answers false at once and Percent
    // gives 100.
    if (map_->Open(job_.MapFile)) count_ = map_->Count();
}

TPrintPages::~TPrintPages() = default;

int TPrintPages::Percent() const { return count_ > 0 ? int(std::int64_t(line_) * 100 / count_) : 100; }

bool TPrintPages::Next(std::string& FullPath, std::string& Page) {
    const std::string LowerDir = LowerAscii(job_.DownloadDir);
    std::string Line;
    while (line_ < count_) {
        // line_ moves on before the line is judged, so a line that is passed over is not read
        // again by the next call.
        if (!map_->Get(line_++, Line)) break;
        const std::string Path(MapLinePath(Line));
        std::string Type(MapLineRest(Line));
        // A line without a TAB carries no type, which is then taken from the file's description
        // record if there is one.
        if (Line.find('\t') == std::string::npos) {
            TDescr3Rec Rec;
            if (ReadDescrForPath(Path, Rec)) Type = Rec.MIME;
        }
        if (job_.RecentOnly && GetFileDateTime(Path) < job_.LastStart) continue;
        if (LowerAscii(Type).find("text/html") == std::string::npos) continue;
        if (LowerDir.empty() || !StartsWith(LowerAscii(Path), LowerDir)) continue;
        if (!FileExistsNotDir(Path)) continue;
        // LowerDir is as long as DownloadDir, so its size also cuts the original path, whose case
        // is kept.
        std::string Rest = Path.substr(LowerDir.size());
        while (!Rest.empty() && (Rest.front() == '\\' || Rest.front() == '/')) Rest.erase(0, 1);
        if (Rest.empty()) continue;
        FullPath = Path;
        Page = Rest;
        return true;
    }
    finished_ = true;
    return false;
}

}  // namespace tw
