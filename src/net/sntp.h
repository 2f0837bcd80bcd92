// Network time: one SNTP exchange (the client side of NTP, version 3, over UDP) with a time
// server, and the process-wide "now" in UTC derived from its answer.
//
// GetSntpTime blocks (name resolution, then at most the answer time-out) and keeps no state:
// call it on a worker thread. StartTimeSync runs it once on a self-freeing TUTCTimeThread and
// records the answer with the boot-time clock at its arrival; NetworkUtcNow then derives the
// current UTC time from that pair, so a local clock that is wrong or moved afterwards does not
// matter. Until an answer is known NetworkUtcNow falls back to the system clock in UTC: a
// signed request never carries a time stamp of 1899.
//
// The reply is checked as a client must: at least 48 bytes, mode 4 (server), the originate
// timestamp equal to the transmit timestamp we sent (its sub-millisecond bits are random, so a
// forged answer must have seen the request), and then the server's own verdict: leap
// indicator 3 (not synchronised), stratum 0 (kiss of death) or above 15, or a zero transmit
// timestamp give 0. A datagram that is not an answer to our request is ignored and the wait
// goes on until the time-out.
//
// The 32-bit NTP seconds wrap in February 2036. Seconds with the top bit set are read as
// 1968 to 2036, seconds without it as 2036 to 2104.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/datetime.h"
#include "platform/thread.h"

namespace tw {

inline constexpr int kSntpPort = 123;
// How long GetSntpTime waits for the answer.
inline constexpr unsigned kSntpTimeoutMs = 5000;
// The public server pool asked by StartTimeSync.
inline constexpr const char* kDefaultTimeServer = "pool.ntp.org";
inline constexpr std::size_t kNtpPacketSize = 48;

struct SntpOptions {
    int port = kSntpPort;
    unsigned timeoutMs = kSntpTimeoutMs;
};

// An NTP timestamp as carried in the packet: seconds since 1900-01-01 00:00 UTC (modulo 2^32)
// and the fraction of a second in units of 2^-32.
struct NtpTimestamp {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;
    bool operator==(const NtpTimestamp&) const = default;
};

// ---- Conversions ----

// Milliseconds since 1900-01-01 00:00 UTC of a timestamp, the fraction cut to whole
// milliseconds and the era chosen as described above.
std::int64_t NtpToMs(NtpTimestamp t);
// The timestamp of a millisecond count since 1900 (seconds modulo 2^32).
NtpTimestamp MsToNtp(std::int64_t ms);
// The same for date-time values (UTC; day 2.0 is 1900-01-01).
void DateTimeToNtp(TDateTime value, std::uint32_t& seconds, std::uint32_t& fraction);
TDateTime NtpToDateTime(std::uint32_t seconds, std::uint32_t fraction);
// Milliseconds since 1900 of a date-time value and back.
std::int64_t DateTimeToNtpMs(TDateTime value);
TDateTime NtpMsToDateTime(std::int64_t ms);

// ---- Packets ----

// The 48-byte client request: leap indicator 0, version 3, mode 3, transmit timestamp `sent`,
// every other byte zero.
std::string BuildSntpRequest(NtpTimestamp sent);

enum class SntpReplyStatus {
    Ok,
    // Not an answer to our request: the wait goes on.
    TooShort,
    NotServerMode,
    WrongOriginate,
    // The server's answer, refusing to give the time.
    Unsynchronised,   // leap indicator 3
    BadStratum,       // 0 (kiss of death) or above 15
    NoTransmitTime,   // transmit timestamp zero
};

// True for the statuses that mean "not an answer to our request".
bool IsForeignReply(SntpReplyStatus status);

struct SntpResult {
    int leap = 0;
    int version = 0;
    int mode = 0;
    int stratum = 0;
    std::int64_t receiveMs = 0;   // T2, server clock
    std::int64_t transmitMs = 0;  // T3, server clock
    std::int64_t offsetMs = 0;    // server clock minus local clock
    std::int64_t delayMs = 0;     // round trip less the server's holding time
    std::int64_t serverNowMs = 0; // the server's time at `arrivedMs` (local)
};

// Reads a reply to the request that carried `sent`, which arrived when the local clock read
// `arrivedMs` (milliseconds since 1900, UTC). Fills `out` (fields after the header ones only
// for Ok).
SntpReplyStatus ReadSntpReply(std::string_view reply, NtpTimestamp sent, std::int64_t arrivedMs,
                              SntpResult& out);

// ---- The exchange ----

// The server's current UTC time at the moment its answer arrived; 0 on any failure (name not
// resolved, no socket, send failure, no valid answer within the time-out, an answer refused
// as above). Blocking; any thread.
TDateTime GetSntpTime(const std::string& server, const SntpOptions& options = {});

// ---- Process-wide network time ----

// Asks the time server once: GetSntpTime, then the answer is recorded with the boot-time
// clock. Frees itself when done.
class TUTCTimeThread : public Thread {
public:
    explicit TUTCTimeThread(std::string server = kDefaultTimeServer, SntpOptions options = {})
        : server_(std::move(server)), options_(options) {}

protected:
    void Execute() override;

private:
    std::string server_;
    SntpOptions options_;
};

// Starts a TUTCTimeThread that frees itself; false when the thread could not start.
bool StartTimeSync(std::string server = kDefaultTimeServer, SntpOptions options = {});

// The current UTC time: the network time plus the time passed since it arrived (on the clock
// that counts from boot, suspend included), or the system clock's UTC time while no network
// time is known. Any thread.
TDateTime NetworkUtcNow();
// True once a network time has been recorded.
bool NetworkTimeKnown();
// Records a network time (UTC) as arriving now; 0 forgets it. Any thread.
void SetNetworkTime(TDateTime utc);

}  // namespace tw
