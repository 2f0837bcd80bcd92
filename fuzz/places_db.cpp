// Firefox's bookmark database: any bytes as a database file give a tree within the limits
// (see bookmark_tree_checks.h), and the read ends (the reader's statement budget bounds it).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bookmark_tree_checks.h"

namespace {

// One file per fuzzing process, written for an input and removed after it.
const std::string& InputFile() {
    static const std::string Name = "/tmp/fuzz_places_" + std::to_string(getpid()) + ".sqlite";
    return Name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string& File = InputFile();
    std::FILE* F = std::fopen(File.c_str(), "wb");
    if (!F) return 0;
    const bool Written = std::fwrite(Data, 1, Size, F) == Size;
    std::fclose(F);
    if (!Written) return 0;
    const tw::TBookmarkLimits Limits = twfuzz::SmallBookmarkLimits();
    const tw::TBookmarkRead Read = tw::ReadPlacesCopy(File, Limits);
    unlink(File.c_str());
    twfuzz::CheckBookmarkRead(Read, Limits);
    return 0;
}
