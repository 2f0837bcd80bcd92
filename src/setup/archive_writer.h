// Building the appended archive: the build tool's side of setup/archive.h. Members are packed
// with the LZH encoder; the checksum list goes first and lists every member and the program
// image. No patch list is written (the installed copy of an ELF program needs none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class ArchiveBuilder {
public:
    // `programName` is the installed program's file name, under which the checksum list keeps
    // the image's digest.
    explicit ArchiveBuilder(std::string programName) : programName_(std::move(programName)) {}

    // Adds a member; false (with the reason in *error) for a name the installer would refuse,
    // one longer than 103 bytes, a reserved name (the checksum list, the program's own name),
    // a name already added (letter case ignored: installed names are matched that way), or
    // data larger than a member may be.
    bool Add(std::string_view name, std::string data, std::string* error);

    // The program file: the image, the magic, the records and the trailer. False (with the
    // reason) when the file would reach 2 GiB.
    bool Build(std::string_view image, std::string& out, std::string* error) const;

private:
    struct Member {
        std::string name;
        std::string data;
    };
    std::string programName_;
    std::vector<Member> members_;
};

}  // namespace tw
