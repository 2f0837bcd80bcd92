// Argument texts of the programs a project starts ("runbefore=" lines): split into an argument
// list, never longer than the text, and a list of plain words re-joined splits back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_prepare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args = tw::SplitProgramArguments(text);
    std::size_t total = 0;
    for (const std::string& a : args) total += a.size();
    if (total > text.size()) __builtin_trap();
    // Quoting every argument (quotes doubled) gives the same list back.
    std::string joined;
    for (const std::string& a : args) {
        if (!joined.empty()) joined += ' ';
        joined += '"';
        for (char c : a) {
            if (c == '"') joined += '"';
            joined += c;
        }
        joined += '"';
    }
    if (tw::SplitProgramArguments(joined) != args) __builtin_trap();
    return 0;
}
