// Limits and fixed values of the PNM transfers of THTTPClient (pnm:// URLs). The transfer itself
// runs inside the client (pnm_client.cpp): hello, greeting, header chunks, challenge answer,
// begin byte, data packets recorded as a RealMedia file, and the fall-backs when no data comes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// The default ports: a PNM server that sends no data is tried over RTSP, on RTSP's port when
// the URL used PNM's.
inline constexpr int kPnmDefaultPort = 7070;
inline constexpr int kPnmRtspFallbackPort = 554;
// After the begin byte the data should start within this time (or the transfer's time-out
// when that is shorter).
inline constexpr unsigned kPnmBeginWaitMs = 10000;
// A header without a challenge waits this long for one before the begin byte goes out.
inline constexpr unsigned kPnmChallengeGraceMs = 250;
// Header chunks of one stream: ".RMF", "PROP", "CONT", one "MDPR" per stream, "DATA".
inline constexpr int kPnmMaxStreams = 64;
inline constexpr int kPnmMaxHeaderChunks = kPnmMaxStreams + 4;
// An existing recording that a new one continues is read up to this size; a larger one ends
// the transfer (starting afresh would replace it).
inline constexpr std::uint64_t kPnmMaxContinuedFile = 256ull << 20;
// Bytes the server may send while the existing recording is read.
inline constexpr std::size_t kPnmMaxHeldBytes = 4u << 20;
// The old recording's packets go to the owner in pieces of this size.
inline constexpr std::size_t kPnmCopyPiece = 4096;

}  // namespace tw
