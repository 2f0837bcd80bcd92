// TStringListFast: a string list ordered byte by byte, for large sorted lists that need exact
// and fast look-ups (the overflow-folder table, the exporter's name lists).
#pragma once

#include <string>

#include "foundation/string_list.h"

namespace tw {

// Order: the bytes as unsigned values over the common length; when one string is a prefix
// of the other, the shorter comes first. No locale and no case folding. Meant to be used
// sorted (SetSorted(true)), usually with duplicates ignored.
class TStringListFast : public TStringList {
public:
    // Negative, zero or positive: the difference of the first differing bytes, or -1 / 1
    // when one string is a prefix of the other.
    int CompareStrings(const std::string& S1, const std::string& S2) const override;
    // The index that the binary search (Find) gives under that order, or -1. There is no
    // linear search: on an unsorted list the answer is meaningless.
    int IndexOf(const std::string& S) const override;
};

}  // namespace tw
