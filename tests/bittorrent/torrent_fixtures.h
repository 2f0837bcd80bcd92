// Metainfo made in the tests: bencoded bytes of torrents with chosen files and content.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bttest {

std::string Str(const std::string& S);  // "<len>:<bytes>"
std::string Int(std::int64_t V);        // "i<v>e"

struct FileSpec {
    std::vector<std::string> Path;
    std::string Content;
};

// The metainfo of Files (several: a "files" list under Name; one with Single: "length"), with
// the piece hashes of their content; Announce empty: no "announce" key. ExtraInfo is put in the
// info dictionary before its other keys (raw bencode, keys in any order).
std::string MakeTorrent(const std::vector<FileSpec>& Files, std::int64_t PieceLength,
                        const std::string& Announce = "http://127.0.0.1:1/announce",
                        bool Single = false, const std::string& Name = "content",
                        const std::string& ExtraInfo = "");

// The bencoded info dictionary alone, as MakeTorrent writes it.
std::string MakeInfo(const std::vector<FileSpec>& Files, std::int64_t PieceLength, bool Single,
                     const std::string& Name, const std::string& ExtraInfo = "");

// Content of N bytes that differs from piece to piece.
std::string Pattern(std::size_t N, unsigned Seed = 1);

}  // namespace bttest
