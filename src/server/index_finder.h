// The word search over one project's saved files, without the index: the project search of
// the automation interface and of the local web server's search page.
//
// StartProjectSearch reads the project's URL map on a worker thread (TDFinder) and, for every
// saved text or PDF file whose words match the query (any word; the query's syntax is that of
// SplitSearchQuery; an empty query lists every file), adds one HTML list item to the result:
//
//   <li><a href="/7/host/dir/page.htm">/7/host/dir/page.htm</a><br />before <b>match</b> after</li>
//
// The link is the local web server's path of the file: "/" + the project's id + "/" when the
// project has a download folder of its own, else "/" + its folder's caption + "/", then the
// file's path below the download folder with "/" separators. Link and snippet are HTML-escaped
// (and "%", "#", "?" of the href percent-escaped).
// The result's progress goes from 0 to 100 while the map is read and is 101 when the search
// has finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw {

class TDClass;
class TDFinder;

// The result list of one project search; shared by the searching thread and its readers.
class TStringListSearch {
public:
    // The list items found so far.
    std::vector<std::string> Items() const;
    std::size_t Count() const;
    // 0..100 while searching, 101 when finished.
    int Progress() const { return progress_.load(); }
    bool Finished() const { return progress_.load() == kFinished; }
    // Asks a running search to stop before its next file.
    void Cancel() { cancelled_.store(true); }
    bool Cancelled() const { return cancelled_.load(); }

    static constexpr int kFinished = 101;

private:
    friend class TDFinder;
    void Add(std::string Item);
    void SetProgress(int P) { progress_.store(P); }

    mutable std::mutex lock_;
    std::vector<std::string> items_;
    std::atomic<int> progress_{0};
    std::atomic<bool> cancelled_{false};
};

// What a search needs of its project, read on the main thread when it starts.
struct TProjectSearchScope {
    std::string MapFile;         // the URL map file (internal spelling)
    std::string DownloadFolder;  // with a trailing backslash
    std::string LinkPrefix;      // "/<id>/" or "/<folder caption>/"
};
TProjectSearchScope ProjectSearchScope(TDClass& Project);

// Starts the search of a project's files for Query; the list is kept until the program ends
// (StopProjectSearches). Call on the main thread. None when no thread could be started.
std::shared_ptr<TStringListSearch> StartProjectSearch(TDClass& Project, const std::string& Query);
// The same over a scope given directly.
std::shared_ptr<TStringListSearch> StartProjectSearch(const TProjectSearchScope& Scope,
                                                      const std::string& Query);
// Engine shut-down: every running search is cancelled and waited for; the lists are freed.
void StopProjectSearches();

}  // namespace tw
