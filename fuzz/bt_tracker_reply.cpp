// Tracker replies on arbitrary bytes: peers are added within the torrent's bound, a failure
// reason is kept within its bound, nothing else changes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bittorrent/torrent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    tw::bt::TPeers T;
    T.CurrentEvent = Size % 2 ? "&event=started" : "";
    T.HandleTrackerReply(std::string(reinterpret_cast<const char*>(Data), Size),
                         tw::TDoneCode::Complete);
    if (T.Peers.size() > tw::bt::kMaxPeersListed) abort();
    if (T.PeerKeys.size() != T.Peers.size()) abort();
    for (const auto& P : T.Peers)
        if (P->Port <= 0 || P->Port > 65535 || P->Active) abort();
    if (T.FailureReason.size() > 1000) abort();
    return 0;
}
