// Reject reasons: why a found link or a queued URL is not followed. Link acceptance, the URL
// normalisation of a download record and the project's filter decision produce the codes; the
// log of rejected links, the URL test of the local web server and the user interface show them
// through RejectReasonText. The numbers are stored and compared, so they never change.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

// A 32-bit code; 0 means nothing is rejected.
using TRejectReason = std::int32_t;

inline constexpr TRejectReason rrNone = 0;
inline constexpr TRejectReason rrLevel = 1;
inline constexpr TRejectReason rrFileFilterDisabled = 2;
inline constexpr TRejectReason rrFileFilterLocation = 3;
inline constexpr TRejectReason rrServers = 4;
inline constexpr TRejectReason rrServerIncludedKeywords = 5;
inline constexpr TRejectReason rrServerExcludedKeywords = 6;
inline constexpr TRejectReason rrDirectories = 7;
inline constexpr TRejectReason rrDirectoryIncludedKeywords = 8;
inline constexpr TRejectReason rrDirectoryExcludedKeywords = 9;
inline constexpr TRejectReason rrFileNames = 10;
inline constexpr TRejectReason rrFileIncludedKeywords = 11;
inline constexpr TRejectReason rrFileExcludedKeywords = 12;
inline constexpr TRejectReason rrDisabledUrl = 13;
inline constexpr TRejectReason rrWrongSyntax = 14;
inline constexpr TRejectReason rrProtocol = 15;
inline constexpr TRejectReason rrLogoutLink = 16;
inline constexpr TRejectReason rrVisualBlock = 17;
inline constexpr TRejectReason rrUnsafeOffline = 18;
inline constexpr TRejectReason rrImageContentFilter = 19;
inline constexpr TRejectReason rrRecursiveDirectory = 20;

// The text shown to the user for a code; empty for 0 and for every unknown code.
std::string RejectReasonText(TRejectReason Code);

}  // namespace tw
