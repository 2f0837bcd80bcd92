/*
 * Maps a fixed set of request paths to a content type and the bytes of a data file.
 * FindBuiltinFile matches the path, drops its slash and asks ServerDataFile, which loads the file
 * on first use into a map shared by all threads. Entries are never erased or changed, so the
 * references and pointers handed out stay usable after the lock is released.
 */
#include "server/web_builtin.h"

#include <map>
#include <memory>
#include <mutex>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "store/url_filter_data.h"

namespace tw::web {

namespace {

// The names served from the program's data. The Flash player and its skin are not among them:
// Flash is not played, so saved pages that name them get the not-found page.
constexpr std::string_view kBuiltinNames[] = {
    "/folder.gif",       "/upfold.gif",        "/empty.gif",         "/empty2.gif",
    "/folder2.gif",      "/folderc2.gif",      "/browse.gif",        "/running.gif",
    "/pause.gif",        "/scheduled.gif",     "/notloaded.gif",     "/warning.gif",
    "/stopped.gif",      "/start.gif",         "/tip.gif",           "/arrowleft.gif",
    "/arrowright.gif",   "/tips_top.gif",      "/tips_bottom.gif",   "/tips_left.gif",
    "/tips_left_bg.gif", "/tips_right.gif",    "/tips_right_bg.gif", "/tips_prev.gif",
    "/tips_next.gif",    "/zq_start_01.gif",   "/zq_start_03.gif",   "/brv-logo.gif",
    "/brv_logo.gif",     "/wplogo.gif",        "/logo.gif",          "/text.gif",
    "/menu_bg.gif",      "/background.gif",    "/bg1.jpg",           "/style.css",
    "/productbox.gif"};

// The listed names end in .gif, .css or .jpg, so the last return is a fallback for later
// additions.
std::string_view TypeOf(std::string_view Name) {
    if (EndsWith(Name, ".gif")) return "image/gif";
    if (EndsWith(Name, ".css")) return "text/css";
    if (EndsWith(Name, ".jpg")) return "image/jpeg";
    return "application/octet-stream";
}

std::mutex gDataMutex;
// The transparent comparison lets find take a string_view without building a string.
std::map<std::string, std::unique_ptr<const std::string>, std::less<>> gData;

}  // namespace

const std::string& ServerDataFile(std::string_view Name) {
    // Held during the load as well, so threads asking for the same new name read it once, while
    // others wait.
    std::lock_guard<std::mutex> Lock(gDataMutex);
    auto It = gData.find(Name);
    if (It == gData.end()) {
        // Stays empty when no path is found, and that empty result is cached too: a file added
        // later is not noticed until restart.
        std::string Bytes;
        if (const std::string Path = FindDataFile("web\\" + std::string(Name)); !Path.empty())
            Bytes = LoadFileToStr(Path);
        It = gData.emplace(std::string(Name), std::make_unique<const std::string>(std::move(Bytes)))
                 .first;
    }
    return *It->second;
}

TBuiltinFile FindBuiltinFile(std::string_view LowerTarget) {
    for (std::string_view Name : kBuiltinNames) {
        if (Name != LowerTarget) continue;
        // "/tip.gif" becomes "tip.gif", looked up as "web\tip.gif".
        const std::string& Bytes = ServerDataFile(Name.substr(1));
        // A listed name without data looks to the caller just like an unknown one: Bytes is null.
        if (Bytes.empty()) return {};
        return {TypeOf(Name), &Bytes};
    }
    return {};
}

}  // namespace tw::web
