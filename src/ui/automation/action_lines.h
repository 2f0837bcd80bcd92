// The completion-action lines automation clients ask for: "AutoExport=" and "AutoSiteMap=", the
// one line a project's completion path then runs (tools/auto_actions reads them).
//
// The reader takes the folder up to the first ";" and one character per switch after it, so
// a folder holding ";" or a control character, or a switch written as anything but one
// character, would make another line or other switches than the client asked for: such a folder
// is refused and every switch is written as "0" or "1" (any non-zero value is true).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

struct TExportRequest {
    std::string Directory;
    std::int32_t PutTo = 0;            // 0 folder, 1 ZIP, 2 MHT, 3 cache, 4 help file, 5 program
    std::int32_t PlainDir = 0;         // switches: any non-zero value is on
    std::int32_t StandardExtensions = 0;
    std::int32_t PreserveOnline = 0;
    std::int32_t NamesFormat = 0;      // 0 as is, 1 8.3, 2 Joliet
    std::int32_t AutorunCD = 0;
    std::int32_t ContentsFile = 1;
    // The two switches only the longer form writes.
    bool LongForm = false;
    std::int32_t RecentOnly = 0;
    std::int32_t OriginalUrls = 0;
};

// The highest values of the two numbered choices.
inline constexpr std::int32_t kMaxExportPutTo = 5;
inline constexpr std::int32_t kMaxExportNamesFormat = 2;

// Why Directory can't stand in an action line, or empty when it can.
std::string ActionDirectoryProblem(std::string_view Directory);

// "AutoExport=" Directory ";" then the switches: StandardExtensions, NamesFormat,
// PreserveOnline, PutTo, "0", AutorunCD, ContentsFile, PlainDir and, in the long form,
// RecentOnly and OriginalUrls. False with Error set for a refused folder or a choice out of
// range.
bool ExportActionLine(const TExportRequest& R, std::string& Line, std::string& Error);
// "AutoSiteMap=" Directory ";" RecentOnly "," Frequency "," Priority.
bool SiteMapActionLine(std::string_view Directory, std::int32_t RecentOnly,
                       std::int32_t Frequency, std::int32_t Priority, std::string& Line,
                       std::string& Error);

}  // namespace tw
