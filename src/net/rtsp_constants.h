// Fixed texts and tables of RTSP sessions with Windows Media and RealNetworks servers: the
// client identifiers the servers expect, the RealChallenge2 scheme and the RN5 scheme. Kept
// here, in one place, as data.
#pragma once

#include <array>
#include <cstdint>

namespace tw::rtsp {

inline constexpr int kDefaultPort = 554;

// Client identification sent to RealNetworks servers.
inline constexpr char kRealUserAgent[] = "RealMedia Player Version 6.0.8.1649 (win32)";
inline constexpr char kClientChallenge[] = "4d8a2f6e1b9c07d35e7a0c2b8f4619de";
inline constexpr char kPlayerStartTime[] = "[05/08/2002:14:08:53 03:00]";
inline constexpr char kCompanyId[] = "Qw3rTy9uIoPaSdFgHjKlZx==";
inline constexpr char kZeroGuid[] = "00000000-0000-0000-0000-000000000000";
inline constexpr char kClientId[] = "WinNT_5.0_6.0.10.505_RealPlayer_RN9GPD_en_686";
inline constexpr char kTunnelClientId[] = "Win98_4.10_6.0.11.872_RealPlayer_RN10PD_ru_586";
inline constexpr char kTunnelUserAgent[] = "RealPlayer G2";
inline constexpr char kTunnelGuid[] = "632609c2-b457-11d6-8c75-00c0df030e23";

// Client identification sent to Windows Media servers.
inline constexpr char kWmUserAgent[] =
    "User-Agent: WMPlayer/9.0.0.2991 guid/3300AD50-2C39-46C0-AE0A-8038C077EF16";
inline constexpr char kWmExtraLines[] =
    "Accept-Charset: UTF-8, *;q=0.1\r\n"
    "X-Accept-Authentication: Negotiate, NTLM, Digest, Basic\r\n"
    "Accept-Language: en-us, *;q=0.1\r\n";
inline constexpr char kWmSupported[] =
    "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, "
    "com.microsoft.wm.eosmsg, com.microsoft.wm.predstrm";
inline constexpr char kWmSsrc[] = "54f33838";

// RealChallenge2: the 64-byte block starts with this key, the challenge follows from byte 8
// (the rest is zeros), and bytes 8 to 44 are XORed with the table before the MD5 digest.
inline constexpr std::array<std::uint8_t, 8> kChallengeKey = {0xa1, 0xe9, 0x14, 0x9d,
                                                              0x0e, 0x6b, 0x3b, 0x59};
inline constexpr std::array<std::uint8_t, 37> kChallengeXor = {
    0x05, 0x18, 0x74, 0xd0, 0x0d, 0x09, 0x02, 0x53, 0xc0, 0x01, 0x05, 0x05, 0x67,
    0x03, 0x19, 0x70, 0x08, 0x27, 0x66, 0x10, 0x10, 0x72, 0x08, 0x09, 0x63, 0x11,
    0x03, 0x71, 0x08, 0x08, 0x70, 0x02, 0x10, 0x57, 0x05, 0x18, 0x54};
inline constexpr char kChallengeSuffix[] = "01d0a8e3";

// RN5 authorization.
inline constexpr char kRn5Guid[] = "dc15d551-3f0a-11d2-eeaf-e978b8cc11c3";
inline constexpr char kRn5Text[] = "Copyright (C) 1995,1996,1997 RealNetworks, Inc.";
static_assert(sizeof kRn5Text - 1 == 47);

}  // namespace tw::rtsp
