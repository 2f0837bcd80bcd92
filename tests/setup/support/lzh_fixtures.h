// Test data and outside tools for the LZH codec tests: the input cases and the jlha library's
// encoder as a reference (the archive form and data makers are in lha_format.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/support/lha_format.h"

namespace twtest {

struct LzhCase {
    std::string name;
    std::string data;
};

// The inputs every codec test runs: empty, one byte, 4,096 and 4,097 bytes, runs longer than
// the longest match, blanks first (matches into the ring's starting blanks), random data
// around the first tree rebuild, and mixed text.
const std::vector<LzhCase>& LzhCases();

// Packs each input with jlha's -lh1- encoder in one Java run; answers the packed streams in
// input order. Fails the calling test when Java or the library is missing.
std::vector<std::string> JlhaEncode(const std::vector<std::string>& inputs,
                                    const std::filesystem::path& work);

}  // namespace twtest
