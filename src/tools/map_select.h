// Map file selection: the downloaded files of a project whose URLs match a wildcard mask, with
// their sizes, below the folder the site-map view shows; the rows can be sorted, saved or
// copied as URLs, and their files deleted (the URL map keeps its lines).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct TMapSelectRow {
    std::string Url;
    std::string Path;      // empty for a file that is gone
    std::int64_t Size = -1;  // -1 for a file that is gone
    bool Missing() const { return Size < 0; }
};

struct TMapSelectResult {
    std::vector<TMapSelectRow> Rows;  // found files in map order, then the gone ones
    std::int64_t Total = 0;           // bytes of the found files
    bool Stopped = false;
};

// The rows of the map lines below BaseDir (the site-map view's folder, else the download root)
// whose URL (lower case) matches Mask; nothing for an empty mask. UrlOf turns a path below
// BaseDir into its URL (LocalNameToUrl with the scheme and the default document). Percent is
// called as the share of lines done rises; the search stops (rows so far) once Stop is set.
TMapSelectResult SearchMapFiles(const std::string& MapFile, std::string_view BaseDir,
                                std::string_view Mask,
                                const std::function<std::string(const std::string& Relative)>& UrlOf,
                                const std::atomic<bool>& Stop,
                                const std::function<void(int Percent)>& Percent = {});
// The URL of a path below the download folder as the map selection shows it.
std::string MapSelectUrl(const std::string& Relative);

// A URL without the overflow folder segment ("/" + the overflow symbol + "ovr" + digits, up to
// the next "/").
std::string WithoutOverflowSegment(std::string_view Url);
// The size column: decimal, left-padded with blanks to 10 characters; empty for a gone file.
std::string MapSelectSizeText(std::int64_t Size);

enum class TMapSelectColumn { Url, Size };
// Sorts by URL (byte order) or by size; Descending reverses.
void SortMapSelectRows(std::vector<TMapSelectRow>& Rows, TMapSelectColumn Column, bool Descending);

// The status line: "N file(s), T bytes", and with a selection ", Selected: n file(s), s bytes".
std::string MapSelectStatus(std::size_t Rows, std::int64_t Total, std::size_t Selected,
                            std::int64_t SelectedBytes, bool WithSelection);

// The URLs of rows, one a line (CR LF).
std::string MapSelectUrlText(const std::vector<TMapSelectRow>& Rows);

// Deletes the rows' files with their ".primary" companions (last to first), then removes the
// folders this empties below BaseDir (never BaseDir). Answers the files deleted.
std::int64_t DeleteMapSelectFiles(const std::vector<TMapSelectRow>& Rows, std::string_view BaseDir);

}  // namespace tw
