// Printing a project's pages: which downloaded pages are printed, one after another, and in
// which order. The printing window walks them with TPrintPages and loads each page in a browser
// page before it prints it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/datetime.h"

namespace tw {

class TDClass;
class TUrlMapReader;

// A page waits this long for its load report before it is printed all the same (ms).
inline constexpr int kPrintLoadFallbackMs = 5000;
// After a load report the page is printed once it has been quiet for this long (ms).
inline constexpr int kPrintSettleMs = 200;

struct TPrintJob {
    std::string MapFile;
    std::string DownloadDir;  // only pages below it are printed
    bool RecentOnly = false;  // only pages written since the run started
    TDateTime LastStart = 0;
};
// The job of a project (main thread).
TPrintJob PrintJobOf(TDClass& Project, bool RecentOnly);

// The project's additional options that ask for printing after a run: "printupdatedonly"
// (updated pages, when the run saved files), "printwhenupdated" (every page, when the run saved
// files), "print" (every page). Answers whether to print and whether only updated pages.
struct TPrintAction {
    bool Print = false;
    bool RecentOnly = false;
};
TPrintAction PrintActionOf(std::string_view AdditionalOptions, std::int32_t SavedFiles);

class TPrintPages {
public:
    explicit TPrintPages(TPrintJob Job);
    ~TPrintPages();
    TPrintPages(const TPrintPages&) = delete;
    TPrintPages& operator=(const TPrintPages&) = delete;

    // The next page to print: its full path and its path below the download folder; false when
    // every line is taken.
    bool Next(std::string& FullPath, std::string& Page);
    // The share of map lines taken, 0..100.
    int Percent() const;
    bool Finished() const { return finished_; }

private:
    TPrintJob job_;
    std::unique_ptr<TUrlMapReader> map_;
    std::int32_t count_ = 0, line_ = 0;
    bool finished_ = false;
};

}  // namespace tw
