/*
 * Supplies the byte-wise comparison that orders the list, and a look-up that turns the result of
 * Find into an index or -1.
 */
#include "foundation/string_list_fast.h"

#include <algorithm>

namespace tw {

int TStringListFast::CompareStrings(const std::string& S1, const std::string& S2) const {
    const size_t common = std::min(S1.size(), S2.size());
    // Unsigned, so bytes from 0x80 up sort after ASCII: 0xC3 against 'z' gives 195 - 122 = 73,
    // where signed chars would give -183.
    const auto* a = reinterpret_cast<const unsigned char*>(S1.data());
    const auto* b = reinterpret_cast<const unsigned char*>(S2.data());
    const auto diff = std::mismatch(a, a + common, b);
    if (diff.first != a + common)
        return static_cast<int>(*diff.first) - static_cast<int>(*diff.second);
    if (S1.size() == S2.size()) return 0;
    return S1.size() < S2.size() ? -1 : 1;
}

int TStringListFast::IndexOf(const std::string& S) const {
    int index = 0;
    return Find(S, index) ? index : -1;
}

}  // namespace tw
