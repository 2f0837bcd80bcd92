// Program files carrying an archive, for the installer tests: a pretend program image, members
// packed by the real builder, and ways to damage the result.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace twtest {

using Members = std::vector<std::pair<std::string, std::string>>;

// A pretend program image (an ELF header and filler bytes of the given size).
std::string PretendImage(std::size_t size = 5000);
// The image followed by an archive of the members; fails the test when the builder refuses.
std::string MakePackage(const Members& members, const std::string& image = PretendImage());
// The offset of the first packed byte of the named member in a package, or npos.
std::size_t PackedDataOffset(const std::string& package, const std::string& name);
// A package with the named member's record left out (its checksum line stays).
std::string WithoutMember(const std::string& package, const std::string& name);
// A ZIP archive of (name, data) entries made by Python's zipfile; a name ending in "@link"
// becomes a symbolic-link entry (without the suffix) pointing at its data.
std::string MakeZip(const Members& entries);

}  // namespace twtest
