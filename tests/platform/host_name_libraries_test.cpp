// The public suffix and international host name libraries, opened on first use: every entry
// point the program calls is found in the installed library, and a library that is missing or
// is another one is refused with the reason, without a crash, and opened again later.
#include "platform/host_name_libraries.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tw;

namespace {

struct LibraryCase {
    const char* What;
    std::function<void(std::string_view)> SetName;
    std::function<bool(std::string*)> Load;  // true when loaded with every entry point
};

const LibraryCase kLibraries[] = {
    {"libpsl", SetPslLibraryNameForTest,
     [](std::string* Error) {
         const PslApi* A = Psl(Error);
         return A && A->latest && A->builtin && A->is_public_suffix && A->registrable_domain;
     }},
    {"libidn2", SetIdn2LibraryNameForTest,
     [](std::string* Error) {
         const Idn2Api* A = Idn2(Error);
         return A && A->to_unicode_8z8z && A->free;
     }},
};

struct NameCase {
    const char* FileName;  // "" for the library's own
    bool Loads;
    const char* ErrorHolds;
};

TEST(HostNameLibraries, LoadedOrRefusedWithTheReason) {
    const NameCase Names[] = {
        {"", true, ""},
        {"libtw-no-such-library.so.0", false, "libtw-no-such-library.so.0 could not be loaded"},
        // a library that is there but is another one: its first missing entry point is named
        {"libz.so.1", false, "libz.so.1 has no "},
        {"", true, ""},  // the library's own name again after the failures
    };
    for (const LibraryCase& L : kLibraries) {
        for (const NameCase& N : Names) {
            SCOPED_TRACE(std::string(L.What) + " as \"" + N.FileName + "\"");
            L.SetName(N.FileName);
            std::string Error;
            EXPECT_EQ(L.Load(&Error), N.Loads);
            if (N.Loads) {
                EXPECT_TRUE(Error.empty()) << Error;
            } else {
                EXPECT_NE(Error.find(N.ErrorHolds), std::string::npos) << Error;
                // A failed load is tried again, and fails again, by the next call.
                EXPECT_FALSE(L.Load(nullptr));
            }
        }
        L.SetName("");
    }
}

}  // namespace
