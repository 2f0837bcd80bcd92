// libcurl, loaded on first use. A crawl over plain HTTP never needs it, and linking it would
// map some thirty libraries (TLS stacks, LDAP, Kerberos, SSH, RTMP...) into every process at
// start. The first call that needs a transfer opens "libcurl.so.4" and takes its entry points
// by name; the library then stays mapped until the process ends (a worker may still be inside
// it). When it cannot be opened, or lacks an entry point, the callers get a clear error text
// and no transfer is made.
//
// Only libcurl's header is used at build time, for its types and constants.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace tw {

// The entry points the program calls, taken from the loaded library.
struct CurlApi {
    CURLcode (*global_init)(long flags) = nullptr;
    void (*global_cleanup)() = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_pause)(CURL*, int bitmask) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...) = nullptr;
    CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_perform)(CURLM*, int* running) = nullptr;
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd extra[], unsigned int count, int timeoutMs,
                            int* numfds) = nullptr;
    CURLMcode (*multi_wakeup)(CURLM*) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM*, int* left) = nullptr;
    CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
};

// The library's file name as the dynamic loader looks it up.
inline constexpr std::string_view kCurlLibraryName = "libcurl.so.4";

// The loaded library's entry points, loading it (and running its global set-up once) on the
// first call. Null when it cannot be loaded; Error (when given) then receives why. Safe from
// any thread; a failed load is tried again by the next call.
const CurlApi* Curl(std::string* Error = nullptr);

// Tests: the file name the next load opens (an empty name: the library's own), and forgets a
// library loaded before, so that the next call loads again. Entry points handed out earlier stay
// valid.
void SetCurlLibraryNameForTest(std::string_view FileName);

}  // namespace tw
