#include "platform/curl_library.h"

#include <dlfcn.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/library_symbol.h"

namespace tw {

namespace {

std::mutex gLoadLock;
std::string gFileName(kCurlLibraryName);
// Every set of entry points ever loaded stays here: a worker may hold one while a test loads
// again.
std::deque<CurlApi> gLoaded;
std::atomic<const CurlApi*> gCurrent{nullptr};
bool gGlobalInitDone = false;

// Loads under gLoadLock; answers null with Error set when it fails.
const CurlApi* Load(std::string& Error) {
    ::dlerror();
    // RTLD_LOCAL: the library's own dependencies stay out of the program's symbol look-ups.
    void* module = ::dlopen(gFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        Error = "The network library " + gFileName + " could not be loaded" +
                (why ? std::string(": ") + why : std::string(".")) +
                " Installing libcurl4 (libcurl.so.4) makes HTTPS transfers possible.";
        return nullptr;
    }
    CurlApi api;
    std::string missing;
    TakeSymbol(module, "curl_global_init", api.global_init, missing);
    TakeSymbol(module, "curl_global_cleanup", api.global_cleanup, missing);
    TakeSymbol(module, "curl_easy_init", api.easy_init, missing);
    TakeSymbol(module, "curl_easy_setopt", api.easy_setopt, missing);
    TakeSymbol(module, "curl_easy_getinfo", api.easy_getinfo, missing);
    TakeSymbol(module, "curl_easy_perform", api.easy_perform, missing);
    TakeSymbol(module, "curl_easy_pause", api.easy_pause, missing);
    TakeSymbol(module, "curl_easy_cleanup", api.easy_cleanup, missing);
    TakeSymbol(module, "curl_easy_strerror", api.easy_strerror, missing);
    TakeSymbol(module, "curl_multi_init", api.multi_init, missing);
    TakeSymbol(module, "curl_multi_setopt", api.multi_setopt, missing);
    TakeSymbol(module, "curl_multi_add_handle", api.multi_add_handle, missing);
    TakeSymbol(module, "curl_multi_remove_handle", api.multi_remove_handle, missing);
    TakeSymbol(module, "curl_multi_perform", api.multi_perform, missing);
    TakeSymbol(module, "curl_multi_poll", api.multi_poll, missing);
    TakeSymbol(module, "curl_multi_wakeup", api.multi_wakeup, missing);
    TakeSymbol(module, "curl_multi_info_read", api.multi_info_read, missing);
    TakeSymbol(module, "curl_multi_cleanup", api.multi_cleanup, missing);
    TakeSymbol(module, "curl_slist_append", api.slist_append, missing);
    TakeSymbol(module, "curl_slist_free_all", api.slist_free_all, missing);
    if (!missing.empty()) {
        ::dlclose(module);
        Error = "The network library " + gFileName + " has no " + missing +
                " (it is older than this program needs).";
        return nullptr;
    }
    // Once per process: libcurl counts its set-ups, and its clean-up runs at exit.
    if (!gGlobalInitDone) {
        const CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) {
            Error = "The network library " + gFileName + " could not be set up: " +
                    std::string(api.easy_strerror(rc));
            return nullptr;  // kept mapped: its set-up may have left state behind
        }
        gGlobalInitDone = true;
    }
    // Kept mapped until the process ends.
    gLoaded.push_back(api);
    return &gLoaded.back();
}

}  // namespace

const CurlApi* Curl(std::string* Error) {
    if (const CurlApi* api = gCurrent.load(std::memory_order_acquire)) return api;
    std::lock_guard<std::mutex> lock(gLoadLock);
    if (const CurlApi* api = gCurrent.load(std::memory_order_acquire)) return api;
    std::string why;
    const CurlApi* api = Load(why);
    if (!api) {
        if (Error) *Error = std::move(why);
        return nullptr;
    }
    gCurrent.store(api, std::memory_order_release);
    return api;
}

void SetCurlLibraryNameForTest(std::string_view FileName) {
    std::lock_guard<std::mutex> lock(gLoadLock);
    gFileName = FileName.empty() ? std::string(kCurlLibraryName) : std::string(FileName);
    gCurrent.store(nullptr, std::memory_order_release);
}

}  // namespace tw
