#include "net/sntp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>

#include "platform/socket.h"

namespace tw {

namespace {

// Seconds from 1900-01-01 (the NTP epoch) to 1970-01-01 (the Unix epoch).
constexpr std::int64_t kNtpToUnixSeconds = 2'208'988'800;
constexpr std::int64_t kTwoTo32 = std::int64_t{1} << 32;
// Bits of the fraction below one millisecond (2^32 / 1000 is about 2^22): they carry no time
// we use and are filled at random in the request, so that only a party that saw the request
// can answer it.
constexpr std::uint32_t kRandomFractionBits = 0xFFFFFu;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::uint32_t ReadBig32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void WriteBig32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

NtpTimestamp ReadTimestamp(const unsigned char* p) { return {ReadBig32(p), ReadBig32(p + 4)}; }

// The system clock (UTC) in milliseconds since 1900.
std::int64_t LocalClockNtpMs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() +
           kNtpToUnixSeconds * 1000;
}

// Milliseconds on the clock that counts from boot and goes on while the machine sleeps, so the
// time passed since the network answer is right after a suspend as well.
std::uint64_t BootClockMs() {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

// A UDP socket closed when it goes.
class UdpSocket {
public:
    UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~UdpSocket() {
        if (fd_ >= 0) close(fd_);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// ---- Conversions ----

std::int64_t NtpToMs(NtpTimestamp t) {
    std::int64_t seconds = t.seconds;
    if ((t.seconds & 0x80000000u) == 0) seconds += kTwoTo32;  // era 1: from February 2036
    const std::int64_t ms = static_cast<std::int64_t>((std::uint64_t{t.fraction} * 1000u) >> 32);
    return seconds * 1000 + ms;
}

NtpTimestamp MsToNtp(std::int64_t ms) {
    const std::int64_t seconds = FloorDiv(ms, 1000);
    const std::int64_t rest = ms - seconds * 1000;
    NtpTimestamp t;
    t.seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds) & 0xFFFFFFFFu);
    // Rounded up, so that cutting the fraction back to whole milliseconds gives `rest` again.
    t.fraction =
        static_cast<std::uint32_t>(((static_cast<std::uint64_t>(rest) << 32) + 999u) / 1000u);
    return t;
}

std::int64_t DateTimeToNtpMs(TDateTime value) {
    return std::llround((value - 2.0) * static_cast<double>(kMsPerDay));
}

TDateTime NtpMsToDateTime(std::int64_t ms) {
    return static_cast<double>(ms) / static_cast<double>(kMsPerDay) + 2.0;
}

void DateTimeToNtp(TDateTime value, std::uint32_t& seconds, std::uint32_t& fraction) {
    const double total = (value - 2.0) * static_cast<double>(kSecondsPerDay);
    const double whole = std::floor(total);
    const double part = total - whole;
    const std::int64_t w = static_cast<std::int64_t>(whole);
    seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) & 0xFFFFFFFFu);
    double f = std::floor(part * static_cast<double>(kTwoTo32));
    if (f >= static_cast<double>(kTwoTo32)) f = static_cast<double>(kTwoTo32 - 1);
    fraction = static_cast<std::uint32_t>(f);
}

TDateTime NtpToDateTime(std::uint32_t seconds, std::uint32_t fraction) {
    return NtpMsToDateTime(NtpToMs({seconds, fraction}));
}

// ---- Packets ----

std::string BuildSntpRequest(NtpTimestamp sent) {
    unsigned char p[kNtpPacketSize] = {};
    p[0] = 0x1B;  // leap indicator 0, version 3, mode 3 (client)
    WriteBig32(p + 40, sent.seconds);
    WriteBig32(p + 44, sent.fraction);
    return std::string(reinterpret_cast<const char*>(p), sizeof p);
}

bool IsForeignReply(SntpReplyStatus status) {
    return status == SntpReplyStatus::TooShort || status == SntpReplyStatus::NotServerMode ||
           status == SntpReplyStatus::WrongOriginate;
}

SntpReplyStatus ReadSntpReply(std::string_view reply, NtpTimestamp sent, std::int64_t arrivedMs,
                              SntpResult& out) {
    out = SntpResult{};
    if (reply.size() < kNtpPacketSize) return SntpReplyStatus::TooShort;
    const auto* p = reinterpret_cast<const unsigned char*>(reply.data());
    out.leap = p[0] >> 6;
    out.version = (p[0] >> 3) & 7;
    out.mode = p[0] & 7;
    out.stratum = p[1];
    if (out.mode != 4) return SntpReplyStatus::NotServerMode;
    if (!(ReadTimestamp(p + 24) == sent)) return SntpReplyStatus::WrongOriginate;
    if (out.leap == 3) return SntpReplyStatus::Unsynchronised;
    if (out.stratum == 0 || out.stratum > 15) return SntpReplyStatus::BadStratum;
    const NtpTimestamp receive = ReadTimestamp(p + 32);
    const NtpTimestamp transmit = ReadTimestamp(p + 40);
    if (transmit.seconds == 0 && transmit.fraction == 0) return SntpReplyStatus::NoTransmitTime;

    const std::int64_t t1 = NtpToMs(sent);
    const std::int64_t t2 = NtpToMs(receive);
    const std::int64_t t3 = NtpToMs(transmit);
    const std::int64_t t4 = arrivedMs;
    out.receiveMs = t2;
    out.transmitMs = t3;
    out.offsetMs = FloorDiv((t2 - t1) + (t3 - t4), 2);
    out.delayMs = (t4 - t1) - (t3 - t2);
    // The server's clock at the arrival: the local arrival time moved by the offset. (Adding
    // the delay to the send time instead would lose the time the server held the request.)
    out.serverNowMs = t4 + out.offsetMs;
    return SntpReplyStatus::Ok;
}

// ---- The exchange ----

// UDP has no counterpart in the platform's socket layer, whose sockets report to message
// targets; this exchange is one blocking request and answer on the caller's own thread, so it
// uses the system calls directly, non-blocking with poll for the time-out.
TDateTime GetSntpTime(const std::string& server, const SntpOptions& options) {
    if (server.empty() || options.port <= 0 || options.port > 65535) return 0;
    Ipv4Address address = ParseIpv4(server);
    if (address == kNoAddress) address = ResolveHostBlocking(server);
    if (address == kNoAddress) return 0;

    UdpSocket sock;
    if (sock.fd() < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(options.port));
    sa.sin_addr.s_addr = address;
    if (connect(sock.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return 0;

    NtpTimestamp sent = MsToNtp(LocalClockNtpMs());
    {
        std::random_device rd;
        sent.fraction = (sent.fraction & ~kRandomFractionBits) | (rd() & kRandomFractionBits);
    }
    const std::string request = BuildSntpRequest(sent);
    if (send(sock.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return 0;

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    char buffer[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return 0;
        pollfd pfd{sock.fd(), POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (ready == 0) return 0;
        const ssize_t n = recv(sock.fd(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return 0;  // ECONNREFUSED: nothing listens on the server's port
        }
        const std::int64_t arrived = LocalClockNtpMs();
        SntpResult result;
        const SntpReplyStatus status = ReadSntpReply(
            std::string_view(buffer, static_cast<std::size_t>(n)), sent, arrived, result);
        if (status == SntpReplyStatus::Ok) return NtpMsToDateTime(result.serverNowMs);
        if (!IsForeignReply(status)) return 0;
        // Not an answer to this request (a late answer to an earlier one, or forged): wait on.
    }
}

// ---- Process-wide network time ----

namespace {

struct NetworkClock {
    std::mutex mutex;
    TDateTime time = 0;       // guarded by mutex
    std::uint64_t bootMs = 0; // guarded by mutex
};

NetworkClock& TheNetworkClock() {
    static NetworkClock clock;
    return clock;
}

}  // namespace

void SetNetworkTime(TDateTime utc) {
    const std::uint64_t now = BootClockMs();
    NetworkClock& c = TheNetworkClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.time = utc;
    c.bootMs = now;
}

bool NetworkTimeKnown() {
    NetworkClock& c = TheNetworkClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.time != 0;
}

TDateTime NetworkUtcNow() {
    TDateTime time = 0;
    std::uint64_t since = 0;
    {
        NetworkClock& c = TheNetworkClock();
        std::lock_guard<std::mutex> lock(c.mutex);
        time = c.time;
        since = c.bootMs;
    }
    if (time == 0) return NowUtc();
    const std::uint64_t passed = BootClockMs() - since;
    return time + static_cast<double>(passed) / static_cast<double>(kMsPerDay);
}

void TUTCTimeThread::Execute() {
    const TDateTime t = GetSntpTime(server_, options_);
    if (t != 0) SetNetworkTime(t);
}

bool StartTimeSync(std::string server, SntpOptions options) {
    auto* thread = new TUTCTimeThread(std::move(server), options);
    thread->SetFreeOnTerminate(true);
    if (!thread->Start()) {
        delete thread;
        return false;
    }
    return true;
}

}  // namespace tw
