/*
 * Checks a client's request and writes it as one action line. The folder is tested first, then the
 * numbered choices, and Line is assigned only when all tests pass. On refusal Error holds the
 * reason and Line keeps its old text; on success Error is empty.
 */
#include "ui/automation/action_lines.h"

namespace tw {

namespace {

char Switch(std::int32_t V) { return V != 0 ? '1' : '0'; }

}  // namespace

std::string ActionDirectoryProblem(std::string_view Directory) {
    if (Directory.empty()) return "no folder was given";
    for (const char c : Directory) {
        if (c == ';') return "a folder for an action can't hold \";\"";
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
        // negative and be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "a folder for an action can't hold a control character";
    }
    return {};
}

bool ExportActionLine(const TExportRequest& R, std::string& Line, std::string& Error) {
    Error = ActionDirectoryProblem(R.Directory);
    // The range tests also keep '0' + value a single digit, which the position-based switches rely
    // on.
    if (Error.empty() && (R.PutTo < 0 || R.PutTo > kMaxExportPutTo))
        Error = "PutTo must be 0 to " + std::to_string(kMaxExportPutTo);
    if (Error.empty() && (R.NamesFormat < 0 || R.NamesFormat > kMaxExportNamesFormat))
        Error = "FilenamesFormat must be 0 to " + std::to_string(kMaxExportNamesFormat);
    if (!Error.empty()) return false;
    // A request with folder "D" and the defaults gives "AutoExport=D;00000010"; the single 1 is
    // ContentsFile.
    Line = "AutoExport=" + R.Directory + ";";
    Line += Switch(R.StandardExtensions);
    Line += char('0' + R.NamesFormat);
    Line += Switch(R.PreserveOnline);
    Line += char('0' + R.PutTo);
    Line += '0';
    Line += Switch(R.AutorunCD);
    Line += Switch(R.ContentsFile);
    Line += Switch(R.PlainDir);
    if (R.LongForm) {
        Line += Switch(R.RecentOnly);
        Line += Switch(R.OriginalUrls);
    }
    return true;
}

bool SiteMapActionLine(std::string_view Directory, std::int32_t RecentOnly,
                       std::int32_t Frequency, std::int32_t Priority, std::string& Line,
                       std::string& Error) {
    Error = ActionDirectoryProblem(Directory);
    if (!Error.empty()) return false;
    // Commas part these values because Frequency and Priority may take more than one character:
    // folder "D" with 5, 3, 8 gives "AutoSiteMap=D;1,3,8".
    Line = "AutoSiteMap=" + std::string(Directory) + ";" + Switch(RecentOnly) + "," +
           std::to_string(Frequency) + "," + std::to_string(Priority);
    return true;
}

}  // namespace tw
