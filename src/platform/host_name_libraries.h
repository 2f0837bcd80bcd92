// libpsl (the public suffix list) and libidn2 (international host names), loaded on first use.
// Most runs never ask either, and linking them would map them and libunistring behind them,
// some two megabytes read from disk at every cold start, before the first request. The first
// call that needs one opens it and takes its entry points by name; it then stays mapped until
// the process ends. When it cannot be opened, or lacks an entry point, the caller gets null (and
// why) and answers without it.
//
// Only the libraries' headers are used at build time, for their types and constants.
#pragma once

#include <idn2.h>
#include <libpsl.h>

#include <string>
#include <string_view>

namespace tw {

// The entry points the program calls, taken from the loaded libraries.
struct PslApi {
    const psl_ctx_t* (*latest)(const char* fname) = nullptr;
    const psl_ctx_t* (*builtin)() = nullptr;
    int (*is_public_suffix)(const psl_ctx_t* psl, const char* domain) = nullptr;
    const char* (*registrable_domain)(const psl_ctx_t* psl, const char* domain) = nullptr;
};

struct Idn2Api {
    int (*to_unicode_8z8z)(const char* input, char** output, int flags) = nullptr;
    void (*free)(void* ptr) = nullptr;
};

// The libraries' file names as the dynamic loader looks them up.
inline constexpr std::string_view kPslLibraryName = "libpsl.so.5";
inline constexpr std::string_view kIdn2LibraryName = "libidn2.so.0";

// A loaded library's entry points, loading it on the first call. Null when it cannot be loaded;
// Error (when given) then receives why. Safe from any thread; a failed load is tried again by
// the next call.
const PslApi* Psl(std::string* Error = nullptr);
const Idn2Api* Idn2(std::string* Error = nullptr);

// Tests: the file name the next load opens (an empty name: the library's own), and forgets a
// library loaded before, so that the next call loads again. Entry points handed out earlier stay
// valid.
void SetPslLibraryNameForTest(std::string_view FileName);
void SetIdn2LibraryNameForTest(std::string_view FileName);

}  // namespace tw
