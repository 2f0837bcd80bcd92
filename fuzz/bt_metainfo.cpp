// Metainfo on arbitrary bytes: an accepted torrent has safe file names, files laid end to end,
// and as many piece hashes as its size needs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bittorrent/torrent.h"

// Loads the input into a fresh torrent. A refusal must give a reason and leave no pieces or files;
// an accepted torrent has its sizes, offsets and names checked before its selection is updated.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    tw::bt::TPeers T;
    std::string Why;
    const bool Ok = T.LoadTorrentData(
        std::string_view(reinterpret_cast<const char*>(Data), Size), &Why);
    if (!Ok) {
        if (Why.empty() || T.PieceCount != 0 || !T.Files.empty()) abort();
        return 0;
    }
    if (T.PieceSize <= 0 || T.PieceCount <= 0 || T.InfoHash.size() != 40) abort();
    if (std::int64_t(T.PieceHashes.size()) != T.PieceCount) abort();
    // Rounds up so that a short last piece counts: 250 bytes in pieces of 64 need (250 + 63) / 64
    // = 4.
    if ((T.TotalSize + T.PieceSize - 1) / T.PieceSize != T.PieceCount) abort();
    std::int64_t Offset = 0;
    for (const auto& F : T.Files) {
        if (F->Offset != Offset || F->Length < 0) abort();
        Offset += F->Length;
        std::size_t P = 0;
        const std::string& N = F->Filename;
        // The <= gives an empty name or a trailing backslash one last empty part, which aborts:
        // "a\" yields "a", then "".
        while (P <= N.size()) {
            std::size_t E = N.find('\\', P);
            if (E == std::string::npos) E = N.size();
            const std::string Part = N.substr(P, E - P);
            if (Part.empty() || Part == "." || Part == ".." || Part.find('/') != std::string::npos ||
                Part.find('\0') != std::string::npos)
                abort();
            P = E + 1;
        }
    }
    // Offset is now the sum of all file lengths.
    if (Offset != T.TotalSize) abort();
    T.UpdateSelection();
    if (T.PieceLeft > T.PieceCount || T.PieceLeft < 0) abort();
    return 0;
}
