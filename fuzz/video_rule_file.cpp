// The video rule-file reader and the host lookup over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parse/video_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view S(reinterpret_cast<const char*>(Data), Size);
    if (auto R = tw::TVHRule::ReadFromStrings(S)) {
        // Only input that parsed as a rule reaches the lookups, which then search a set holding
        // just that rule.
        auto Set = tw::BuildVideoRuleSet({*R});
        (void)tw::FindVideoRuleForPage(*Set, S.substr(0, 64), S.substr(Size / 2));
        (void)tw::FindVideoRule(*Set, S, "");
    }
    (void)tw::VideoUrlHost(S);
    // The first value holds its own placeholder, so a filling that expanded its own output again
    // would never end.
    const std::vector<std::string> Values{"{:A}=x{:A}", "B=" + std::string(S.substr(0, 32))};
    (void)tw::FillUrlTemplate(S, &Values);
    return 0;
}
