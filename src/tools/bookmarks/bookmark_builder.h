// The tree every bookmark reader fills: counts items against the limits, cuts folders nested
// too deep and keeps what came before a limit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/bookmarks/bookmarks.h"

namespace tw {

class TBookmarkBuilder {
public:
    TBookmarkBuilder(const TBookmarkLimits& Limits, TBookmarkRead& Out);

    // A link with a page address (http, https or ftp); other addresses (scripts, browser
    // internals, data) and over-long ones are dropped. An empty caption shows the URL.
    void AddLink(std::string_view Caption, std::string_view Url);
    void AddSeparator();
    // Opens a folder below the current one; below the depth limit it is added empty and what
    // it holds is skipped until its CloseFolder.
    void OpenFolder(std::string_view Caption);
    // Closes the current folder; at the top it does nothing.
    void CloseFolder();
    // True once the item limit was reached: the reader may stop.
    bool Full() const { return full_; }
    // Folders open below the top (skipped ones included).
    int Depth() const { return static_cast<int>(stack_.size()) - 1 + skipped_; }
    // Whether contents added now are kept (false inside a folder cut for its depth).
    bool Keeping() const { return skipped_ == 0 && !full_; }
    void Fail(const std::string& Error);

private:
    bool Count();
    const TBookmarkLimits& limits_;
    TBookmarkRead& out_;
    std::vector<TBookmarkNode*> stack_;
    std::size_t items_ = 0;
    int skipped_ = 0;
    bool full_ = false;
};

// True for the addresses a bookmark may carry into a project or a tab.
bool IsBookmarkUrl(std::string_view Url);

}  // namespace tw
