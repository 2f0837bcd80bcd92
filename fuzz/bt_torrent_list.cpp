// The torrent list file ("BTPeers.dat") read from arbitrary bytes, as an import: every torrent
// taken has safe file names laid end to end and a piece state that fits its pieces.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bittorrent/torrent.h"
#include "foundation/file_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const std::string Dir = [] {
        char T[] = "/tmp/fuzz-btlist-XXXXXX";
        const char* D = mkdtemp(T);
        auto S = tw::bt::ClientSettings();
        S.BTNoSeed = true;  // no listener
        tw::bt::SetClientSettings(S);
        return std::string(D ? D : "/tmp");
    }();
    const std::string File = Dir + "/BTPeers.dat";
    if (!tw::SaveBufToFile(tw::FromSystemPath(File), Data, std::int64_t(Size))) return 0;
    tw::bt::LoadTorrentList(tw::FromSystemPath(File), true);
    for (const auto& T : tw::bt::AllTorrents()) {
        if (T->PieceCount <= 0 || T->Files.empty()) abort();
        if (std::int64_t(T->PieceHashes.size()) != T->PieceCount) abort();
        if (T->BitField.size() != std::size_t((T->PieceCount + 7) / 8)) abort();
        std::int64_t Offset = 0;
        for (const auto& F : T->Files) {
            if (F->Offset != Offset || F->Filename.empty() || F->Filename[0] == '\\') abort();
            if (F->Filename.find("..") == 0 || F->Filename.find("\\..\\") != std::string::npos)
                abort();
            Offset += F->Length;
        }
        for (const auto& [N, Bytes] : T->PartList)
            if (N < 0 || N >= T->PieceCount || Bytes <= 0) abort();
        if (T->PieceLeft < 0 || T->PieceLeft > T->PieceCount) abort();
    }
    tw::bt::FreeTorrentList();
    return 0;
}
