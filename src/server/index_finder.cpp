// The project word search (see index_finder.h).
#include "server/index_finder.h"

#include <list>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/strsearch.h"
#include "net/local_file.h"
#include "platform/thread.h"
#include "server/text_extract.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

std::vector<std::string> TStringListSearch::Items() const {
    // Copies the list under the lock, so the caller can walk it while the search thread goes on
    // adding.
    std::lock_guard<std::mutex> L(lock_);
    return items_;
}

std::size_t TStringListSearch::Count() const {
    std::lock_guard<std::mutex> L(lock_);
    return items_.size();
}

void TStringListSearch::Add(std::string Item) {
    std::lock_guard<std::mutex> L(lock_);
    items_.push_back(std::move(Item));
}

// The thread of one search; owned by the list of searches, ended by StopProjectSearches.
class TDFinder : public Thread {
public:
    TDFinder(TProjectSearchScope Scope, std::string Query,
             std::shared_ptr<TStringListSearch> Result)
        : scope_(std::move(Scope)), query_(std::move(Query)), result_(std::move(Result)) {}
    ~TDFinder() override {
        // The wait must happen here: Execute uses the members below, which are gone once this
        // destructor ends. Both flags are set first, so the wait lasts no longer than the entry
        // being considered.
        result_->Cancel();
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override;

private:
    void Consider(const std::string& Path, const std::string& Type, const std::string& Previous);

    TProjectSearchScope scope_;
    std::string query_;
    std::shared_ptr<TStringListSearch> result_;
};

void TDFinder::Consider(const std::string& Path, const std::string& Type,
                        const std::string& Previous) {
    const std::string Key = LowerAscii(Path);
    const std::string Root = LowerAscii(scope_.DownloadFolder);
    // Only an adjacent repeat is dropped, ignoring ASCII case. The path must lie below the
    // download folder; the folder itself is skipped.
    if (Key == LowerAscii(Previous) || !Key.starts_with(Root) || Key.size() == Root.size())
        return;
    const std::string LowerType = LowerAscii(Type);
    // Tested first because text/css would pass the text/ test below. An empty type passes both.
    if (LowerType.find("/css") != std::string::npos) return;
    if (!LowerType.empty() && LowerType.find("pdf") == std::string::npos &&
        LowerType.find("text/") == std::string::npos)
        return;
    if (!FileExistsNotDir(Path)) return;
    TFileSearch Found;
    // A blank query lists each file that got this far, with an empty context.
    if (!TrimBlanks(query_).empty() &&
        FindWordsInFile(Path, nullptr, 0, false, Found, false, query_) <= 0)
        return;
    std::string Below = Path.substr(scope_.DownloadFolder.size());
    for (char& C : Below)
        if (C == '\\') C = '/';
    const std::string Link = scope_.LinkPrefix + Below;
    result_->Add("<li><a href=\"" + HrefEscape(Link) + "\">" + HtmlEscape(Link) +
                 "</a><br />" + HtmlEscape(Found.Context.Before) + "<b>" +
                 HtmlEscape(Found.Context.Match) + "</b>" + HtmlEscape(Found.Context.After) +
                 "</li>");
}

void TDFinder::Execute() {
    TMapStrings Map;
    if (Map.Open(scope_.MapFile)) {
        const std::int32_t Count = Map.Count();
        std::string Entry, Previous;
        for (std::int32_t I = 0; I < Count; ++I) {
            if (Terminated() || result_->Cancelled()) break;
            // Widened to 64 bits because I * 100 overflows 32 bits from entry 21,474,837 on. Stays
            // below 100 here: entry 50 of 200 gives 25.
            result_->SetProgress(static_cast<int>(static_cast<std::int64_t>(I) * 100 / Count));
            Map.Get(I, Entry);
            const std::size_t Tab = Entry.find('\t');
            // Without a tab the whole entry is the path and the type stays empty.
            std::string Path = Entry.substr(0, Tab);
            std::string Type;
            if (Tab != std::string::npos) {
                const std::size_t Tab2 = Entry.find('\t', Tab + 1);
                // The type ends at the second tab or at the end of the entry: tabs at 7 and 17
                // give 9 characters.
                Type = Entry.substr(Tab + 1, Tab2 == std::string::npos ? Tab2 : Tab2 - Tab - 1);
            }
            // Consider compares the path with a download folder that ends in a backslash.
            for (char& C : Path)
                if (C == '/') C = '\\';
            Consider(Path, Type, Previous);
            Previous = std::move(Path);
        }
        Map.CloseFile();
    }
    // Also reached when the map did not open or the search was cancelled, so whoever polls the
    // progress sees an end.
    result_->SetProgress(TStringListSearch::kFinished);
}

namespace {

std::mutex gSearchesLock;
// Never destroyed, so process exit runs no TDFinder destructor; callers hold gSearchesLock.
std::list<std::unique_ptr<TDFinder>>& Searches() {
    static auto* L = new std::list<std::unique_ptr<TDFinder>>;
    return *L;
}

}  // namespace

TProjectSearchScope ProjectSearchScope(TDClass& Project) {
    TProjectSearchScope S;
    S.MapFile = Project.UrlMapFileName();
    S.DownloadFolder = Project.GetDownloadDir();
    // The closing backslash keeps the prefix test in Consider to whole folder names: C:\dl would
    // also match C:\dl2\x.
    if (!S.DownloadFolder.empty() && S.DownloadFolder.back() != '\\') S.DownloadFolder += '\\';
    std::string FolderDir = Project.ParentFolder ? Project.ParentFolder->GetBaseDir() : "";
    if (!FolderDir.empty() && FolderDir.back() != '\\') FolderDir += '\\';
    // A project that shares its parent folder's directory is linked by the folder's caption, any
    // other by its own id.
    const bool OwnFolder = LowerAscii(FolderDir) != LowerAscii(S.DownloadFolder);
    if (OwnFolder || !Project.ParentFolder)
        S.LinkPrefix = "/" + std::to_string(Project.IID) + "/";
    else
        S.LinkPrefix = "/" + Project.ParentFolder->Caption + "/";
    return S;
}

std::shared_ptr<TStringListSearch> StartProjectSearch(TDClass& Project, const std::string& Query) {
    // The map's pending additions reach its file first, so that the search sees them.
    Project.SaveUrlMap();
    return StartProjectSearch(ProjectSearchScope(Project), Query);
}

std::shared_ptr<TStringListSearch> StartProjectSearch(const TProjectSearchScope& Scope,
                                                      const std::string& Query) {
    auto Result = std::make_shared<TStringListSearch>();
    auto Finder = std::make_unique<TDFinder>(Scope, Query, Result);
    std::lock_guard<std::mutex> L(gSearchesLock);
    // Finished searches leave the list when the next one starts.
    Searches().remove_if([](const std::unique_ptr<TDFinder>& F) { return F->Finished(); });
    // Started and listed under one lock, so StopProjectSearches cannot miss a search that is
    // already running.
    if (!Finder->Start()) return nullptr;
    Searches().push_back(std::move(Finder));
    return Result;
}

void StopProjectSearches() {
    std::list<std::unique_ptr<TDFinder>> Running;
    {
        std::lock_guard<std::mutex> L(gSearchesLock);
        // Taken out under the lock but destroyed after it, so the waits do not block
        // StartProjectSearch.
        Running.swap(Searches());
    }
    Running.clear();  // each destructor cancels its search and waits for it
}

}  // namespace tw
