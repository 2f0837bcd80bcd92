// Bookmark stores written by the real browsers (tests/tools/bookmarks/browser_fixtures.py):
// firefox-esr's profile and chromium's user data folder in a home folder of their own, and what
// each browser holds there, read without the program, as the groups the readers should give.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/bookmarks/bookmarks.h"

namespace twtest {

struct TBrowserBookmarkFixtures {
    std::filesystem::path Home;            // ~ of both browsers (Firefox's profile under ~/.config)
    std::filesystem::path FirefoxProfile;  // the profile folder Firefox made, closed
    std::filesystem::path RunningPlaces;   // its places.sqlite with the log, copied while it ran
    std::filesystem::path FirefoxExport;   // the bookmark HTML Firefox wrote as it closed
    std::vector<tw::TBookmarkGroup> Expected;  // Firefox's group, then Chromium's
    std::string Failure;                   // empty when the browsers made everything
};

// Runs the browsers once into Folder (a few seconds each).
TBrowserBookmarkFixtures MakeBrowserBookmarkFixtures(const std::filesystem::path& Folder);

// A bookmark tree as indented lines ("[folder]", "caption <url>", "-"), so that a failure
// shows where two trees part.
std::string DumpBookmarkNodes(const std::vector<tw::TBookmarkNode>& Nodes);

}  // namespace twtest
