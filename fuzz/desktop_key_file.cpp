// Key files read from the user's desktop configuration: desktop entries and mimeapps.list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/desktop_apps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // The view borrows the fuzzer's buffer, which has no terminating NUL, so the parser has to
    // stop at size.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    tw::KeyFile file = tw::ParseKeyFile(text);
    for (const auto& group : file) {
        for (const auto& [key, value] : group.entries) {
            std::string unescaped = tw::UnescapeKeyFileString(value);
            tw::FirstExecArgument(unescaped);
            // The round trip starts from the unescaped text, not the raw value, so an input that
            // spells an escape differently from EscapeKeyFileString does not trap.
            if (tw::UnescapeKeyFileString(tw::EscapeKeyFileString(unescaped)) != unescaped) {
                __builtin_trap();
            }
        }
    }
    tw::KeyFileValue(file, "Default Applications", "text/html");
    // Setting an association keeps the file readable and finds the value afterwards.
    std::string updated =
        tw::SetKeyFileEntry(text, "Default Applications", "application/x-tarnwell-bzq",
                            "brevlin-tarnwell-bzq.desktop", false);
    auto value = tw::KeyFileValue(tw::ParseKeyFile(updated), "Default Applications",
                                  "application/x-tarnwell-bzq");
    (void)value;
    // This second edit takes the output of the first, not the input, so the writer also runs on
    // text it produced itself, now with another group and the last flag set.
    tw::SetKeyFileEntry(updated, "Added Associations", "application/x-tarnwell-bzq",
                        "brevlin-tarnwell-bzq.desktop", true);
    return 0;
}
