/*
 * Tests a simple network time client from the bottom up: timestamp conversion, building the
 * request, reading a reply, asking servers over loopback UDP, and the process-wide clock that runs
 * on from an answer. The conversion and reply tests work on fixed values, while the server tests
 * compare against the system clock with a 100 ms tolerance. Times pass between the layers as
 * milliseconds since 1900, as 32-bit seconds plus a 32-bit fraction, or as a TDateTime counted in
 * days, where 0 stands for no time. The server tests depend on child processes started here, and
 * the clock tests share global state that has to be cleared between them.
 */
#include "net/sntp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "net/support/servers.h"
#include "support/test_support.h"

namespace {

using tw::NtpTimestamp;
using tw::SntpReplyStatus;

constexpr std::int64_t kMsPerDay = 86'400'000;
// Milliseconds since 1900 of a UTC date and time.
std::int64_t NtpMsOf(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return tw::DateTimeToNtpMs(tw::EncodeDateTime(y, mo, d, h, mi, s, ms));
}

// ---- Conversions ----

TEST(SntpConvert, TimestampsAroundTheEras) {
    // The 32-bit seconds wrap in 2036, so the top bit picks the era: set means 1968 to 2036, clear
    // means 2036 to 2104. Seconds value 100 therefore stands for 2^32 + 100, which is 06:28:16
    // plus 100 s, or 06:29:56. The fraction counts units of 2^-32 s and is truncated to
    // milliseconds: 4294967 * 1000 / 2^32 is just below 1 and gives 0, while 4294968 gives 1.
    const struct {
        std::uint32_t seconds, fraction;
        std::int64_t ms;
        const char* what;
    } cases[] = {
        {0x80000000u, 0, NtpMsOf(1968, 1, 20, 3, 14, 8), "first second of the pivot"},
        {0xFFFFFFFFu, 0, NtpMsOf(2036, 2, 7, 6, 28, 15), "last second of era 0"},
        {0, 0, NtpMsOf(2036, 2, 7, 6, 28, 16), "first second of era 1"},
        {100, 0, NtpMsOf(2036, 2, 7, 6, 29, 56), "inside era 1"},
        {3976214400u, 0, NtpMsOf(2026, 1, 1), "2026"},
        {3976214400u, 0x80000000u, NtpMsOf(2026, 1, 1, 0, 0, 0, 500), "half a second"},
        {3976214400u, 0xFFFFFFFFu, NtpMsOf(2026, 1, 1, 0, 0, 0, 999), "fraction cut to ms"},
        {3976214400u, 4294967u, NtpMsOf(2026, 1, 1), "just under one ms"},
        {3976214400u, 4294968u, NtpMsOf(2026, 1, 1, 0, 0, 0, 1), "just over one ms"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tw::NtpToMs({c.seconds, c.fraction}), c.ms) << c.what;
        // Compared exactly although the values are floating point, so both routes to a date have
        // to cut the fraction to the same millisecond first.
        EXPECT_EQ(tw::NtpToDateTime(c.seconds, c.fraction), tw::NtpMsToDateTime(c.ms)) << c.what;
    }
}

// Since NtpToMs truncates, MsToNtp may not round its fraction down. For 123 ms the exact fraction
// is 528280977.408; stored as 528280977 it would read back as 122 ms, while 528280978 gives 123.
// The last date lies less than ten hours before the end of the range the top-bit rule can express,
// 2104-02-26 09:42:24.
TEST(SntpConvert, RoundTripsThroughTheWire) {
    for (std::int64_t ms : {NtpMsOf(1970, 1, 1), NtpMsOf(2026, 12, 12, 21, 5, 26, 123),
                            NtpMsOf(2036, 2, 7, 6, 28, 15, 999), NtpMsOf(2036, 2, 7, 6, 28, 16),
                            NtpMsOf(2040, 1, 1, 12), NtpMsOf(2104, 2, 26)}) {
        const NtpTimestamp t = tw::MsToNtp(ms);
        EXPECT_EQ(tw::NtpToMs(t), ms) << ms;
        std::uint32_t s = 0, f = 0;
        tw::DateTimeToNtp(tw::NtpMsToDateTime(ms), s, f);
        EXPECT_EQ(s, t.seconds) << ms;
        // The path through TDateTime may lose sub-millisecond precision, so the fractions may
        // differ by about one millisecond, which is 2^32 / 1000 = 4294967 units.
        EXPECT_NEAR(static_cast<double>(f), static_cast<double>(t.fraction), 4294967.0) << ms;
    }
}

// ---- Reading replies ----

// A reply that the server built at t2/t3 (ms since 1900) to a request sent with `sent`.
std::string Reply(NtpTimestamp sent, std::int64_t t2, std::int64_t t3, int li = 0,
                  int stratum = 2, int mode = 4) {
    std::string r(48, '\0');
    // Leap indicator in the top two bits, version 4 in the next three, mode in the low three. The
    // defaults give 0x24; li = 3 gives 0xE4.
    r[0] = static_cast<char>((li << 6) | (4 << 3) | mode);
    r[1] = static_cast<char>(stratum);
    // Writes seconds, then fraction, most significant byte first as the wire format requires; the
    // cast to char keeps the low eight bits of each shift.
    auto put = [&r](std::size_t at, NtpTimestamp t) {
        for (int i = 0; i < 4; ++i) {
            r[at + i] = static_cast<char>(t.seconds >> (24 - 8 * i));
            r[at + 4 + i] = static_cast<char>(t.fraction >> (24 - 8 * i));
        }
    };
    // Offset 24 echoes the client's transmit time, which is how a reply is matched to its request;
    // 32 is the server's receive time and 40 its transmit time. The fields left out stay zero.
    put(24, sent);
    put(32, tw::MsToNtp(t2));
    put(40, tw::MsToNtp(t3));
    return r;
}

// Each rejected row breaks one thing in an otherwise acceptable reply, so the expected status does
// not depend on the order in which ReadSntpReply makes its checks.
TEST(SntpReply, ChecksAndVerdicts) {
    const std::int64_t t1 = NtpMsOf(2026, 6, 1, 12);
    const NtpTimestamp sent = tw::MsToNtp(t1);
    const std::string good = Reply(sent, t1 + 10, t1 + 11);
    std::string zeroTransmit = good;
    std::fill(zeroTransmit.begin() + 40, zeroTransmit.end(), '\0');
    // The changed bit is worth 2^-32 s, so the originate time has to be compared as raw fields; a
    // comparison in milliseconds would accept this reply.
    NtpTimestamp other = sent;
    other.fraction ^= 1;  // one bit off in the sub-millisecond part still counts

    const struct {
        std::string reply;
        NtpTimestamp sent;
        SntpReplyStatus status;
        const char* what;
    } cases[] = {
        {good, sent, SntpReplyStatus::Ok, "a server reply"},
        {good + std::string(20, 'x'), sent, SntpReplyStatus::Ok, "extension fields after 48"},
        {good.substr(0, 47), sent, SntpReplyStatus::TooShort, "47 bytes"},
        {"", sent, SntpReplyStatus::TooShort, "empty"},
        {Reply(sent, t1, t1, 0, 2, 3), sent, SntpReplyStatus::NotServerMode, "our own request"},
        {Reply(sent, t1, t1, 0, 2, 5), sent, SntpReplyStatus::NotServerMode, "broadcast"},
        {good, other, SntpReplyStatus::WrongOriginate, "answer to another request"},
        {Reply(sent, t1, t1, 3), sent, SntpReplyStatus::Unsynchronised, "leap indicator 3"},
        {Reply(sent, t1, t1, 1), sent, SntpReplyStatus::Ok, "leap second warning"},
        {Reply(sent, t1, t1, 0, 0), sent, SntpReplyStatus::BadStratum, "kiss of death"},
        {Reply(sent, t1, t1, 0, 16), sent, SntpReplyStatus::BadStratum, "stratum 16"},
        {Reply(sent, t1, t1, 0, 15), sent, SntpReplyStatus::Ok, "stratum 15"},
        {zeroTransmit, sent, SntpReplyStatus::NoTransmitTime, "no transmit time"},
    };
    for (const auto& c : cases) {
        tw::SntpResult r;
        EXPECT_EQ(tw::ReadSntpReply(c.reply, c.sent, t1 + 20, r), c.status) << c.what;
    }
    // A foreign reply is one that answers some other request, as opposed to a refusal from the
    // server that was asked.
    EXPECT_TRUE(tw::IsForeignReply(SntpReplyStatus::WrongOriginate));
    EXPECT_FALSE(tw::IsForeignReply(SntpReplyStatus::BadStratum));
}

// The server's time at the arrival, from honest timestamps: the local clock is `local` ms
// off true time, the server's `server` ms off, each way takes `oneWay` ms and the server holds
// the request `hold` ms.
TEST(SntpReply, ServerTimeAtArrival) {
    const std::int64_t truth = NtpMsOf(2026, 6, 1, 12);
    const struct {
        std::int64_t local, server, oneWay, hold;
        const char* what;
    } cases[] = {
        {0, 0, 5, 0, "clocks agree"},
        {0, 3 * 3600'000, 5, 0, "server three hours ahead"},
        {-10 * 3600'000, 0, 40, 0, "local clock set ten hours back"},
        {0, 3600'000, 5, 300, "the server held the request"},
        {25 * 365LL * kMsPerDay, 0, 1, 2, "local clock 25 years ahead"},
    };
    for (const auto& c : cases) {
        // t1 and t4 are read on the local clock, t2 and t3 on the server's. In the held row, with
        // T as the true time: t1 = T, t2 = T + 3600005, t3 = T + 3600305, t4 = T + 310. The offset
        // is ((t2 - t1) + (t3 - t4)) / 2 = (3600005 + 3599995) / 2 = 3600000, and the delay is (t4
        // - t1) - (t3 - t2) = 310 - 300 = 10. In the last row t1 falls in 2051, so the local and
        // server stamps lie on different sides of the 2036 wrap.
        const std::int64_t t1 = truth + c.local;
        const std::int64_t t2 = truth + c.oneWay + c.server;
        const std::int64_t t3 = t2 + c.hold;
        const std::int64_t t4 = truth + 2 * c.oneWay + c.hold + c.local;
        const NtpTimestamp sent = tw::MsToNtp(t1);
        tw::SntpResult r;
        ASSERT_EQ(tw::ReadSntpReply(Reply(sent, t2, t3), sent, t4, r), SntpReplyStatus::Ok)
            << c.what;
        // Equals t4 plus the offset: the local error cancels out and only the server's own error
        // remains.
        EXPECT_EQ(r.serverNowMs, truth + 2 * c.oneWay + c.hold + c.server) << c.what;
        EXPECT_EQ(r.offsetMs, c.server - c.local) << c.what;
        EXPECT_EQ(r.delayMs, 2 * c.oneWay) << c.what;
    }
}

TEST(SntpRequest, HeaderAndTransmitTime) {
    const NtpTimestamp sent{0xE1234567u, 0x89ABCDEFu};
    const std::string r = tw::BuildSntpRequest(sent);
    ASSERT_EQ(r.size(), 48u);
    EXPECT_EQ(static_cast<unsigned char>(r[0]), 0x1Bu);  // LI 0, version 3, client
    EXPECT_EQ(r.substr(1, 39), std::string(39, '\0'));
    EXPECT_EQ(r.substr(40), std::string("\xE1\x23\x45\x67\x89\xAB\xCD\xEF", 8));
}

// ---- Against servers ----

std::int64_t SystemNtpMs() { return tw::DateTimeToNtpMs(tw::NowUtc()); }

// The scripted responder: one UDP port per behaviour.
class FakeSntp {
public:
    FakeSntp() {
        const std::string portFile = dir_.str() + "/ports";
        started_ = proc_.Start({"/usr/bin/python3", std::string(TW_TEST_SCRIPTS) + "/fake_sntp.py",
                                portFile},
                               dir_.str() + "/log");
        // The child reports its ports through a file of name and port pairs, so the file is
        // reopened until a pair appears, for at most 200 * 50 ms = 10 s. If the child fails to
        // start, the loop is skipped and Ready() stays false.
        for (int i = 0; started_ && i < 200 && ports_.empty(); ++i) {
            std::ifstream in(portFile);
            std::string name;
            int port = 0;
            while (in >> name >> port) ports_[name] = port;
            if (ports_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool Ready() const { return !ports_.empty(); }
    // Returns 0 for an unknown name or when the responder never came up, so callers can tell a
    // missing port from a real one.
    int Port(const std::string& behaviour) const {
        const auto it = ports_.find(behaviour);
        return it == ports_.end() ? 0 : it->second;
    }

private:
    // Declared before proc_ and so destroyed after it: the directory with the log and port file
    // outlives the child process object.
    twtest::TempDir dir_;
    twtest::ChildProcess proc_;
    bool started_ = false;
    std::map<std::string, int> ports_;
};

class SntpServers : public ::testing::Test {
protected:
    // One responder serves the whole suite, which avoids starting a Python process for each test;
    // the pointer is static because suite setup runs without a fixture object.
    static void SetUpTestSuite() { fake_ = new FakeSntp(); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    static FakeSntp* fake_;
};
FakeSntp* SntpServers::fake_ = nullptr;

TEST_F(SntpServers, ScriptedResponder) {
    ASSERT_TRUE(fake_->Ready()) << "the python3 responder did not start";
    // A sentinel outside any real clock difference; 0 would not do, as it would mean that the
    // clocks agree.
    constexpr std::int64_t kNone = INT64_MIN;
    const struct {
        const char* behaviour;
        unsigned timeoutMs;
        std::int64_t aheadMs;  // the server's clock ahead of ours; kNone: no time (0)
        const char* zone;
    } cases[] = {
        {"honest", 2000, 3 * 3600'000LL, nullptr},
        {"honest", 2000, 3 * 3600'000LL, "XYZ-10"},  // local time far from UTC
        {"hold", 2000, 3600'000LL, nullptr},
        {"wrong_then_right", 2000, 3600'000LL, nullptr},
        {"stratum0", 2000, kNone, nullptr},
        {"stratum16", 2000, kNone, nullptr},
        {"li3", 2000, kNone, nullptr},
        {"zero_transmit", 2000, kNone, nullptr},
        {"wrong_originate", 300, kNone, nullptr},
        {"client_mode", 300, kNone, nullptr},
        {"short", 300, kNone, nullptr},
        {"silent", 300, kNone, nullptr},
    };
    for (const auto& c : cases) {
        // Lives for one iteration, also when the row ends in continue, so a zone applies to its
        // own row only. In POSIX TZ notation XYZ-10 is ten hours ahead of UTC, and the answer must
        // still come out in UTC.
        std::unique_ptr<twtest::ZoneScope> zone;
        if (c.zone) zone = std::make_unique<twtest::ZoneScope>(c.zone);
        tw::SntpOptions o;
        o.port = fake_->Port(c.behaviour);
        o.timeoutMs = c.timeoutMs;
        ASSERT_NE(o.port, 0) << c.behaviour;
        const tw::TDateTime t = tw::GetSntpTime("127.0.0.1", o);
        if (c.aheadMs == kNone) {
            EXPECT_EQ(t, 0) << c.behaviour;
            continue;
        }
        // The answer is the server's time at its arrival; compared with our clock right after.
        const std::int64_t diff = tw::DateTimeToNtpMs(t) - SystemNtpMs() - c.aheadMs;
        // The tolerance covers the time between the reply's arrival and the reading of our own
        // clock.
        EXPECT_LE(std::llabs(diff), 100) << c.behaviour << " off by " << diff << " ms";
    }
}

TEST_F(SntpServers, TimesAfterThe2036Wrap) {
    ASSERT_TRUE(fake_->Ready());
    tw::SntpOptions o;
    o.port = fake_->Port("post2036");
    const tw::TDateTime t = tw::GetSntpTime("127.0.0.1", o);
    const tw::DateTimeParts p = tw::DecodeDateTime(t);
    // 2040-01-01 is sent as 123010304 seconds, counted from the 2036 wrap. Checks stop at the
    // minute, leaving room for seconds to pass.
    EXPECT_EQ(p.year, 2040);
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.hour, 0);
    EXPECT_EQ(p.minute, 0);
}

TEST(SntpFailures, NothingToAsk) {
    tw::SntpOptions o;
    o.timeoutMs = 300;
    o.port = twtest::FreeLoopbackPort();  // nothing answers on this UDP port either
    EXPECT_EQ(tw::GetSntpTime("127.0.0.1", o), 0);
    EXPECT_EQ(tw::GetSntpTime("", {}), 0);
    o.port = 0;
    EXPECT_EQ(tw::GetSntpTime("127.0.0.1", o), 0);
    // Above the 16-bit limit of 65535; cut down to 16 bits it would become 4464, a valid port, so
    // the range has to be checked before narrowing.
    o.port = 70000;
    EXPECT_EQ(tw::GetSntpTime("127.0.0.1", o), 0);
}

// A real NTP server: chronyd serving its own clock (which is the system clock) as stratum 8
// on a high loopback port, not touching the system clock.
TEST(SntpChrony, AnswersWithTheSystemTime) {
    const std::string chronyd = twtest::FindProgram("chronyd");
    ASSERT_FALSE(chronyd.empty()) << "chronyd is needed (Debian package chrony)";
    ASSERT_EQ(geteuid(), 0u) << "chronyd starts only as root (it drops to its own user)";
    twtest::TempDir dir;
    const int port = twtest::FreeLoopbackPort();
    {
        // The enclosing block closes the stream, so the configuration is completely written before
        // chronyd starts and reads it.
        std::ofstream conf(dir.str() + "/chrony.conf");
        conf << "port " << port << "\n"
             << "bindaddress 127.0.0.1\n"
             << "cmdport 0\n"
             << "local stratum 8\n"
             << "allow 127.0.0.1\n"
             << "pidfile " << dir.str() << "/chronyd.pid\n";
    }
    twtest::ChildProcess proc;
    // -x: never adjust the system clock; -d: stay in the foreground; -f: this configuration.
    ASSERT_TRUE(proc.Start({chronyd, "-x", "-d", "-f", dir.str() + "/chrony.conf"},
                           dir.str() + "/chronyd.log"));
    tw::SntpOptions o;
    o.port = port;
    o.timeoutMs = 200;
    tw::TDateTime t = 0;
    // Until chronyd listens, each question is refused at once.
    for (int i = 0; i < 100 && t == 0; ++i) {
        t = tw::GetSntpTime("127.0.0.1", o);
        if (t == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(t, 0) << twtest::ReadFileBytes(dir.path() / "chronyd.log");
    const std::int64_t diff = tw::DateTimeToNtpMs(t) - SystemNtpMs();
    EXPECT_LE(std::llabs(diff), 100) << "off by " << diff << " ms";
}

// ---- Network time ----

class NetworkTime : public ::testing::Test {
protected:
    // The network time is global to the process, so a value left behind would leak into later
    // tests; setting 0 returns to the unknown state.
    void TearDown() override { tw::SetNetworkTime(0); }
};

TEST_F(NetworkTime, FallsBackToTheSystemClock) {
    tw::SetNetworkTime(0);
    EXPECT_FALSE(tw::NetworkTimeKnown());
    const std::int64_t diff = tw::DateTimeToNtpMs(tw::NetworkUtcNow()) - SystemNtpMs();
    EXPECT_LE(std::llabs(diff), 100);
}

TEST_F(NetworkTime, RunsOnFromTheAnswer) {
    // A date far from the system clock, so a reading that fell back to the system time would miss
    // the bounds below.
    const tw::TDateTime answer = tw::EncodeDateTime(2040, 1, 1);
    tw::SetNetworkTime(answer);
    EXPECT_TRUE(tw::NetworkTimeKnown());
    const tw::TDateTime a = tw::NetworkUtcNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const tw::TDateTime b = tw::NetworkUtcNow();
    EXPECT_GE(tw::DateTimeToNtpMs(a), tw::DateTimeToNtpMs(answer));
    EXPECT_LE(tw::DateTimeToNtpMs(a) - tw::DateTimeToNtpMs(answer), 50);
    // The sleep lasts at least 60 ms; the 5 ms of slack absorbs rounding in the date conversions.
    EXPECT_GE(tw::DateTimeToNtpMs(b) - tw::DateTimeToNtpMs(a), 55);
}

TEST_F(NetworkTime, SyncThreadRecordsTheServerTime) {
    FakeSntp fake;
    ASSERT_TRUE(fake.Ready());
    // Without this reset a time already known would end the wait below before the thread had
    // recorded anything.
    tw::SetNetworkTime(0);
    tw::SntpOptions o;
    o.port = fake.Port("honest");
    ASSERT_TRUE(tw::StartTimeSync("127.0.0.1", o));
    ASSERT_TRUE(twtest::PumpUntil([] { return tw::NetworkTimeKnown(); }, 10000));
    const std::int64_t diff =
        tw::DateTimeToNtpMs(tw::NetworkUtcNow()) - SystemNtpMs() - 3 * 3600'000LL;
    EXPECT_LE(std::llabs(diff), 100) << diff;
    // The thread has to be finished before the test ends, or it could still be running while
    // TearDown clears the network time and the responder goes away.
    EXPECT_TRUE(tw::WaitForThreads(5000));
}

TEST_F(NetworkTime, ConcurrentReadersAndWriter) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    const tw::TDateTime base = tw::EncodeDateTime(2030, 1, 1);
    tw::SetNetworkTime(base);
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const tw::TDateTime t = tw::NetworkUtcNow();
                // Each write restarts the clock at its value, so readings may jump back from base
                // + 0.09 to base; that is why the readers check bounds and not order. The unit is
                // days: the largest written value is about 2 h 10 min past base, and the upper
                // bound of one day leaves ample room for the clock to run on.
                if (t < base || t > base + 1) ++bad;
            }
        });
    for (int i = 0; i < 2000; ++i) tw::SetNetworkTime(base + (i % 10) * 0.01);
    // Set before joining, since the readers loop until they see it; the joins also keep the locals
    // captured by reference alive for as long as the threads use them.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
