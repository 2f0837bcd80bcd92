// The constant-pool reader over arbitrary class-file bytes: no read past the buffer, sorted
// unique lists, no platform class, and links built for every entry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parse/java_class.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Buf(reinterpret_cast<const char*>(Data), Size);
    const tw::TJavaRefs R = tw::ReadJavaClassRefs(Buf, "host/dir/");
    if (!std::is_sorted(R.Classes.begin(), R.Classes.end()) ||
        std::adjacent_find(R.Classes.begin(), R.Classes.end()) != R.Classes.end())
        std::abort();
    for (const auto& C : R.Classes)
        if (C.empty() || C.starts_with("java") || C.size() > tw::kMaxJavaText) std::abort();
    const auto Links = tw::JavaClassLinks(R, Size % 2 ? "http://cb/" : "", "host", "host/dir/");
    if (Links.size() < R.Files.size()) std::abort();
    return 0;
}
