/*
 * Tests host look-ups that a window asks for and gets answered as a message. A test passes an
 * Asker's handle to ResolveHostAsync and pumps messages until the answer shows up in the Asker's
 * list; a nonzero return means that a new look-up was started, 0 that a literal, the cache or a
 * running look-up serves the question. FakeResolver stands in for the system's resolver and holds
 * the workers back, so that a test can look at the pending state before it sets release. The cache
 * and the installed resolver outlive a single test, so the fixture clears the cache around each
 * one and waits for running look-ups to end.
 */
#include "net/dns.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using twtest::PumpFor;
using twtest::PumpUntil;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tw::Ipv4Address;
using tw::LParam;
using tw::LResult;
using tw::MsgId;
using tw::WParam;

constexpr MsgId kResolved = tw::WM_USER + 1;        // 1025
constexpr MsgId kTargetResolved = tw::WM_USER + 2;  // 1026

// One received message. The address comes from wParam, which has room for an IPv4 address only;
// message and lParam tell which question it answers.
struct Answer {
    MsgId message;
    Ipv4Address address;
    LParam lParam;
};

// A window that records the answers it receives.
struct Asker {
    // Declared before target, so it is built before a message can arrive and destroyed after the
    // target is gone.
    std::vector<Answer> answers;
    // The handler captures this, so an Asker must stay where it was built; tests that need many
    // keep them behind unique_ptr.
    tw::MessageTarget target{[this](MsgId m, WParam w, LParam l) {
        answers.push_back({m, static_cast<Ipv4Address>(w), l});
        return LResult{0};
    }};
    tw::WindowHandle h() const { return target.handle(); }
};

// A resolver that blocks until released and counts its calls per name.
struct FakeResolver {
    // Guards calls and table against the workers. Tests fill table without it, which holds only
    // because they do so before release is set or before they ask.
    std::mutex mutex;
    std::map<std::string, int> calls;
    std::map<std::string, Ipv4Address> table;
    // Set once per test and not reset, yet it has to let through the workers already blocked and
    // those that come later.
    tw::Event release{true};

    FakeResolver() {
        tw::dns_testing::SetResolver([this](const std::string& host) {
            {
                // The lock ends with this block, before the wait; held any longer, it would block
                // Calls() and the other workers until the release.
                std::lock_guard<std::mutex> lock(mutex);
                ++calls[host];
            }
            // The result is ignored: after 10 seconds the look-up goes on anyway, so a test that
            // forgets the release is slow but does not hang.
            release.WaitFor(10000);
            std::lock_guard<std::mutex> lock(mutex);
            auto it = table.find(host);
            return it == table.end() ? tw::kNoAddress : it->second;
        });
    }
    // The order matters: release the blocked workers, wait until none is running, then take the
    // resolver out. The installed function uses this object's mutex and maps, so a worker still
    // inside it would touch destroyed members.
    ~FakeResolver() {
        release.Set();
        PumpUntil([] { return tw::RunningResolverCount() == 0; });
        tw::dns_testing::SetResolver({});
    }
    int Calls(const std::string& host) {
        std::lock_guard<std::mutex> lock(mutex);
        return calls[host];
    }
};

class Dns : public ::testing::Test {
protected:
    void SetUp() override { tw::dns_testing::ClearCache(); }
    // A FakeResolver in the test body is already destroyed here. Waiting before the clearing keeps
    // a late worker from putting an entry into the cache that the next test starts with.
    void TearDown() override {
        EXPECT_TRUE(PumpUntil([] { return tw::RunningResolverCount() == 0; }));
        tw::dns_testing::ClearCache();
    }
};

TEST_F(Dns, LiteralAddressesAreAnsweredAtOnceWithoutThreadOrCacheEntry) {
    EXPECT_EQ(tw::LookupHostCached("10.0.0.1"), tw::ParseIpv4("10.0.0.1"));
    Asker a;
    EXPECT_EQ(tw::ResolveHostAsync(a.h(), kResolved, "10.0.0.1", 5), 0u);
    EXPECT_EQ(tw::RunningResolverCount(), 0);
    EXPECT_EQ(tw::dns_testing::PendingRequestCount(), 0);
    EXPECT_TRUE(a.answers.empty());  // posted, not called
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 1; }));
    EXPECT_EQ(a.answers[0].message, kResolved);
    EXPECT_EQ(a.answers[0].address, tw::ParseIpv4("10.0.0.1"));
    EXPECT_EQ(a.answers[0].lParam, 5);
    // AgeCacheEntry returns false for a name without an entry, so an age of 0 serves as a pure
    // presence check.
    EXPECT_FALSE(tw::dns_testing::AgeCacheEntry("10.0.0.1", 0));  // nothing cached
}

TEST_F(Dns, LocalhostResolvesOnWorkerAndIsCached) {
    EXPECT_EQ(tw::LookupHostCached("localhost"), tw::kNoAddress);
    Asker a;
    // No fake is installed, so this goes through the system's own resolver; a nonzero id shows
    // that a name, unlike a literal, needs a look-up.
    tw::ResolverId id = tw::ResolveHostAsync(a.h(), kResolved, "localhost", 77);
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 1; }));
    EXPECT_EQ(a.answers[0].address, tw::LoopbackAddress());
    EXPECT_EQ(a.answers[0].lParam, 77);
    EXPECT_EQ(tw::LookupHostCached("localhost"), tw::LoopbackAddress());
    // A second question is answered from the cache, without a thread.
    EXPECT_EQ(tw::ResolveHostAsync(a.h(), kTargetResolved, "localhost", 78), 0u);
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 2; }));
    EXPECT_EQ(a.answers[1].message, kTargetResolved);
    EXPECT_EQ(a.answers[1].address, tw::LoopbackAddress());
}

TEST_F(Dns, UnknownNameIsAnsweredWithNoAddressAndNotCached) {
    Asker a;
    EXPECT_NE(tw::ResolveHostAsync(a.h(), kResolved, "no-such-host.invalid", 1), 0u);
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 1; }));
    EXPECT_EQ(a.answers[0].address, tw::kNoAddress);
    EXPECT_EQ(tw::LookupHostCached("no-such-host.invalid"), tw::kNoAddress);
    // Asked again: the resolver is asked again.
    ASSERT_TRUE(PumpUntil([] { return tw::RunningResolverCount() == 0; }));
    // Nonzero proves a fresh look-up. The wait above is needed for that: while the first one was
    // still running, this question could join it and return 0.
    EXPECT_NE(tw::ResolveHostAsync(a.h(), kResolved, "no-such-host.invalid", 1), 0u);
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 2; }));
}

TEST_F(Dns, TwoWindowsAskingForOneNameShareOneResolver) {
    FakeResolver fake;
    fake.table["shared.test"] = tw::ParseIpv4("192.0.2.7");
    Asker a, b;
    EXPECT_NE(tw::ResolveHostAsync(a.h(), kResolved, "shared.test", 1), 0u);
    EXPECT_EQ(tw::ResolveHostAsync(b.h(), kResolved, "shared.test", 2), 0u);  // joins
    // Two questions wait on one look-up: pending requests are counted per question, not per name.
    EXPECT_EQ(tw::dns_testing::PendingRequestCount(), 2);
    fake.release.Set();
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 1 && b.answers.size() == 1; }));
    EXPECT_EQ(a.answers[0].address, tw::ParseIpv4("192.0.2.7"));
    EXPECT_EQ(b.answers[0].address, tw::ParseIpv4("192.0.2.7"));
    EXPECT_EQ(b.answers[0].lParam, 2);
    EXPECT_EQ(fake.Calls("shared.test"), 1);
}

TEST_F(Dns, TheSameQuestionTwiceGetsOneAnswer) {
    FakeResolver fake;
    fake.table["twice.test"] = tw::ParseIpv4("192.0.2.8");
    Asker a;
    EXPECT_NE(tw::ResolveHostAsync(a.h(), kResolved, "twice.test", 9), 0u);
    // Same window, message, lParam and name: the question is merged with the waiting one, so the
    // count below stays at 1.
    EXPECT_EQ(tw::ResolveHostAsync(a.h(), kResolved, "twice.test", 9), 0u);
    EXPECT_EQ(tw::dns_testing::PendingRequestCount(), 1);
    // Another message or parameter is another question.
    EXPECT_EQ(tw::ResolveHostAsync(a.h(), kTargetResolved, "twice.test", 9), 0u);
    fake.release.Set();
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 2; }));
    // PumpUntil stops as soon as two answers are there; the extra 50 ms give a wrongly sent third
    // one time to arrive.
    PumpFor(50);
    EXPECT_EQ(a.answers.size(), 2u);
}

TEST_F(Dns, ANewerQuestionReplacesTheOlderOne) {
    FakeResolver fake;
    fake.table["a.test"] = tw::ParseIpv4("192.0.2.1");
    fake.table["b.test"] = tw::ParseIpv4("192.0.2.2");
    Asker a;
    EXPECT_NE(tw::ResolveHostAsync(a.h(), kResolved, "a.test", 3), 0u);
    // Window, message and lParam identify a question, and the name does not. This one therefore
    // takes the place of the question for a.test, but it still needs a look-up of its own, hence
    // the nonzero id.
    EXPECT_NE(tw::ResolveHostAsync(a.h(), kResolved, "b.test", 3), 0u);
    EXPECT_EQ(tw::dns_testing::PendingRequestCount(), 1);
    fake.release.Set();
    ASSERT_TRUE(PumpUntil([] { return tw::RunningResolverCount() == 0; }));
    PumpFor(50);
    ASSERT_EQ(a.answers.size(), 1u);
    EXPECT_EQ(a.answers[0].address, tw::ParseIpv4("192.0.2.2"));
    // The look-up of a.test still filled the cache.
    EXPECT_EQ(tw::LookupHostCached("a.test"), tw::ParseIpv4("192.0.2.1"));

    // An answer already queued for the older question is dropped as well.
    a.answers.clear();
    // Both answers are queued before any message is pumped, so the second call has to withdraw one
    // that is already posted. The new lParam 4 keeps this part apart from the questions above.
    tw::ResolveHostAsync(a.h(), kResolved, "a.test", 4);  // cached: posted at once
    tw::ResolveHostAsync(a.h(), kResolved, "b.test", 4);  // cached: posted at once
    PumpFor(50);
    ASSERT_EQ(a.answers.size(), 1u);
    EXPECT_EQ(a.answers[0].address, tw::ParseIpv4("192.0.2.2"));
}

TEST_F(Dns, CachedEntryExpiresAfterATenthOfADay) {
    FakeResolver fake;
    fake.release.Set();
    fake.table["old.test"] = tw::ParseIpv4("192.0.2.3");
    Asker a;
    tw::ResolveHostAsync(a.h(), kResolved, "old.test", 0);
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 1; }));
    ASSERT_TRUE(PumpUntil([] { return tw::RunningResolverCount() == 0; }));
    EXPECT_EQ(fake.Calls("old.test"), 1);

    // The lifetime is 86400 / 10 = 8640 seconds. Ageing by 8635 leaves 5 seconds of margin for a
    // slow run; the 10 added below bring the age to 8645, past the limit.
    ASSERT_TRUE(tw::dns_testing::AgeCacheEntry("old.test", 8640 - 5));
    EXPECT_EQ(tw::LookupHostCached("old.test"), tw::ParseIpv4("192.0.2.3"));  // still fresh
    ASSERT_TRUE(tw::dns_testing::AgeCacheEntry("old.test", 10));
    EXPECT_EQ(tw::LookupHostCached("old.test"), tw::kNoAddress);  // stale: removed
    // False because the stale LookupHostCached just above removed the entry itself.
    EXPECT_FALSE(tw::dns_testing::AgeCacheEntry("old.test", 0));
    EXPECT_NE(tw::ResolveHostAsync(a.h(), kResolved, "old.test", 0), 0u);  // asked again
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 2; }));
    EXPECT_EQ(fake.Calls("old.test"), 2);
}

TEST_F(Dns, CancelledQuestionsAreNeverAnswered) {
    FakeResolver fake;
    fake.table["slow.test"] = tw::ParseIpv4("192.0.2.4");
    Asker a, b;
    tw::ResolveHostAsync(a.h(), kResolved, "slow.test", 1);
    tw::ResolveHostAsync(b.h(), kResolved, "slow.test", 1);
    // Drops only the question of window a. The look-up they share goes on for b, so one request
    // stays pending.
    tw::CancelHostRequests(a.h());
    EXPECT_EQ(tw::dns_testing::PendingRequestCount(), 1);
    fake.release.Set();
    ASSERT_TRUE(PumpUntil([&] { return b.answers.size() == 1; }));
    PumpFor(30);
    EXPECT_TRUE(a.answers.empty());

    // An answer already posted and still queued is dropped too.
    tw::ResolveHostAsync(a.h(), kResolved, "slow.test", 2);  // cached: posted at once
    tw::CancelHostRequests(a.h());
    PumpFor(30);
    EXPECT_TRUE(a.answers.empty());
    // Later questions of the window are answered again.
    tw::ResolveHostAsync(a.h(), kResolved, "slow.test", 3);
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 1; }));
    EXPECT_EQ(a.answers[0].lParam, 3);
}

TEST_F(Dns, AnswerToADestroyedWindowIsDropped) {
    FakeResolver fake;
    fake.table["gone.test"] = tw::ParseIpv4("192.0.2.5");
    auto a = std::make_unique<Asker>();
    tw::ResolveHostAsync(a->h(), kResolved, "gone.test", 1);
    // The window goes while its look-up is still blocked, so the answer is ready only after its
    // target is gone. The look-up itself is not wasted: the cache is filled all the same.
    a.reset();
    fake.release.Set();
    ASSERT_TRUE(PumpUntil([] { return tw::RunningResolverCount() == 0; }));
    PumpFor(30);  // nothing to see: ASan reports a delivery to freed memory
    EXPECT_EQ(tw::LookupHostCached("gone.test"), tw::ParseIpv4("192.0.2.5"));
}

TEST_F(Dns, ConcurrentQuestionsFromManyThreadsAreAllAnswered) {
    FakeResolver fake;
    fake.release.Set();
    constexpr int kHosts = 5;
    for (int i = 0; i < kHosts; ++i)
        fake.table["h" + std::to_string(i) + ".test"] =
            tw::ParseIpv4("192.0.2." + std::to_string(10 + i));
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<Asker>> askers;
    for (int i = 0; i < kThreads; ++i) askers.push_back(std::make_unique<Asker>());
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        tw::WindowHandle h = askers[i]->h();
        threads.emplace_back([h, i] {
            for (int n = 0; n < kHosts; ++n) {
                // Each thread starts at another host, so different names are asked at the same
                // time. Thread 3 asks for h3, h4, h0, h1, h2.
                std::string host = "h" + std::to_string((n + i) % kHosts) + ".test";
                // With one lParam for all, each question would replace the thread's previous one,
                // and fewer than five answers would arrive.
                tw::ResolveHostAsync(h, kResolved, host, n);  // one question per lParam
            }
        });
    }
    // The threads are joined before this thread pumps messages, so asking must not depend on the
    // window's thread handling anything.
    for (auto& t : threads) t.join();
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& a : askers)
            if (a->answers.size() < kHosts) return false;
        return true;
    }));
    for (int i = 0; i < kThreads; ++i) {
        for (auto& ans : askers[i]->answers) {
            // Repeats the asking thread's formula: lParam 4 from thread 3 gives (4 + 3) % 5 = 2,
            // so the address must be 192.0.2.12.
            int hostIndex = (static_cast<int>(ans.lParam) + i) % kHosts;
            EXPECT_EQ(ans.address, tw::ParseIpv4("192.0.2." + std::to_string(10 + hostIndex)));
        }
    }
    // 8 threads ask 5 questions each, 40 in all, yet each name is looked up once; the rest join a
    // running look-up or hit the cache.
    for (int i = 0; i < kHosts; ++i) EXPECT_EQ(fake.Calls("h" + std::to_string(i) + ".test"), 1);
}


TEST_F(Dns, LookUpsShareABoundedPoolOfThreads) {
    FakeResolver fake;  // every look-up blocks until released
    constexpr int kNames = 200;
    std::vector<std::unique_ptr<Asker>> askers;
    for (int i = 0; i < kNames; ++i) {
        askers.push_back(std::make_unique<Asker>());
        std::string host = "n" + std::to_string(i) + ".test";
        fake.table[host] = tw::ParseIpv4("192.0.2." + std::to_string(i % 250));
        EXPECT_NE(tw::ResolveHostAsync(askers.back()->h(), kResolved, host, i), 0u);
    }
    // This counts unfinished look-ups, not threads: all 200 are open here, while the next check
    // limits the threads that serve them.
    EXPECT_EQ(tw::RunningResolverCount(), kNames);
    EXPECT_LE(tw::dns_testing::ResolverThreadCount(), tw::kMaxResolverThreads);
    fake.release.Set();
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& a : askers)
            if (a->answers.size() != 1) return false;
        return true;
    }));
    // The peak also covers the time after the release, which the check made while everything was
    // blocked cannot see.
    EXPECT_LE(tw::dns_testing::PeakResolverThreadCount(), tw::kMaxResolverThreads);
    for (int i = 0; i < kNames; ++i)
        EXPECT_EQ(askers[i]->answers[0].address, tw::ParseIpv4("192.0.2." + std::to_string(i % 250)));
}

TEST_F(Dns, EveryAddressOfBothFamiliesIsKept) {
    auto v4a = tw::ParseIpAddress("192.0.2.20"), v4b = tw::ParseIpAddress("192.0.2.21");
    auto v6 = tw::ParseIpAddress("2001:db8::20");
    // The function refers to this test's local addresses, so it is taken out again before they go,
    // once all three answers are in.
    tw::dns_testing::SetAddressResolver([&](const std::string& host) {
        if (host == "both.test") return std::vector<tw::IpAddress>{v6, v4a, v4b};
        if (host == "six.test") return std::vector<tw::IpAddress>{v6};
        return std::vector<tw::IpAddress>{};
    });
    Asker a;
    tw::ResolveHostAsync(a.h(), kResolved, "both.test", 1);
    tw::ResolveHostAsync(a.h(), kResolved, "six.test", 2);
    tw::ResolveHostAsync(a.h(), kResolved, "none.test", 3);
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 3; }));
    tw::dns_testing::SetAddressResolver({});
    // The three look-ups are independent and may finish in any order, so the answers are matched
    // by lParam instead of by position.
    std::map<LParam, Ipv4Address> byParam;
    for (auto& ans : a.answers) byParam[ans.lParam] = ans.address;
    EXPECT_EQ(byParam[1], v4a.ToIpv4()) << "wParam: the first IPv4 address";
    EXPECT_EQ(byParam[2], tw::kNoAddress);
    EXPECT_EQ(byParam[3], tw::kNoAddress);
    std::vector<tw::IpAddress> got;
    EXPECT_TRUE(tw::LookupHostAddresses("both.test", got));
    EXPECT_EQ(got, (std::vector<tw::IpAddress>{v6, v4a, v4b}));
    EXPECT_TRUE(tw::LookupHostAddresses("six.test", got));
    EXPECT_EQ(got, std::vector<tw::IpAddress>{v6});
    // got still holds the address of six.test at this point, so the check below shows that a
    // failed look-up empties the list.
    EXPECT_FALSE(tw::LookupHostAddresses("none.test", got));
    EXPECT_TRUE(got.empty());
}

TEST_F(Dns, AddressLiteralsOfBothFamiliesAnswerThemselves) {
    struct Case {
        const char* host;
        const char* address;  // empty: not a literal
    } cases[] = {
        {"::1", "::1"},           {"[::1]", "::1"},
        {"[2001:DB8::1]", "2001:db8::1"}, {"10.0.0.1", "10.0.0.1"},
        {"[10.0.0.1]", ""},       {"[::1", ""},
        {"::1]", ""},             {"1.2.3", ""},
        {"example.test", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        tw::IpAddress a = tw::ParseIpAddress(c.host);
        // An address that did not parse is formatted as an empty string, which is why the table
        // marks non-literals with one.
        EXPECT_EQ(tw::FormatIpAddress(a), c.address);
        std::vector<tw::IpAddress> got;
        EXPECT_EQ(tw::LookupHostAddresses(c.host, got), *c.address != 0);
        if (*c.address) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], a);
        }
    }
    Asker a;
    EXPECT_EQ(tw::ResolveHostAsync(a.h(), kResolved, "[::1]", 8), 0u);
    EXPECT_EQ(tw::RunningResolverCount(), 0);
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 1; }));
    // The message can carry only IPv4, so an IPv6 literal is answered with kNoAddress although it
    // is valid; its address has to be fetched with LookupHostAddresses.
    EXPECT_EQ(a.answers[0].address, tw::kNoAddress);
    EXPECT_EQ(a.answers[0].lParam, 8);
}

// A server that listens on ::1 only, answering each connection with one byte.
struct Ipv6OnlyServer {
    // If binding or listening fails, port stays 0 and no thread is started, so tests check port
    // before they connect.
    tw::SocketHandle listener = tw::kInvalidSocket;
    int port = 0;
    std::thread thread;
    Ipv6OnlyServer() {
        listener = tw::CreateTcpSocket(tw::AddressFamily::IPv6);
        if (!tw::BindSocket(listener, tw::Ipv6LoopbackAddress(), 0) ||
            !tw::ListenSocket(listener, 4))
            return;
        // Binding to port 0 lets the system choose a free port, which is read back here.
        port = tw::SocketLocalPort(listener);
        // The thread accepts a single connection and ends, so each connection a test makes needs a
        // server of its own.
        thread = std::thread([this] {
            tw::SocketHandle c = tw::AcceptSocket(listener, static_cast<tw::IpAddress*>(nullptr),
                                                  nullptr);
            if (c != tw::kInvalidSocket) {
                tw::SendSocket(c, "k", 1);
                tw::CloseSocket(c);
            }
        });
    }
    ~Ipv6OnlyServer() {
        // The shutdown wakes a thread still waiting in accept, so the join can end. Closing comes
        // last, so the handle is not given to another socket while the thread still uses it.
        tw::ShutdownSocket(listener);
        if (thread.joinable()) thread.join();
        tw::CloseSocket(listener);
    }
};

// Resolves host through the pool and connects to its addresses in order; the byte read.
std::string ResolveAndConnect(const std::string& host, int port) {
    // Each failure returns its own text in place of the byte, so a failed comparison shows how far
    // the attempt got.
    Asker a;
    tw::ResolveHostAsync(a.h(), kResolved, host, 1);
    if (!PumpUntil([&] { return a.answers.size() == 1; })) return "no answer";
    std::vector<tw::IpAddress> addresses;
    // The message only says that the look-up is done; the full list with the IPv6 addresses is
    // read from the cache.
    if (!tw::LookupHostAddresses(host, addresses)) return "not resolved";
    for (const tw::IpAddress& address : addresses) {
        tw::SocketHandle s = tw::CreateTcpSocket(address.family);
        if (tw::ConnectSocket(s, address, port) == 0) {
            char c = 0;
            long n = tw::RecvSocket(s, &c, 1);
            tw::CloseSocket(s);
            // The first address that accepts the connection decides the result; later ones are not
            // tried even if nothing can be read.
            return n == 1 ? std::string(1, c) : "nothing read";
        }
        tw::CloseSocket(s);
    }
    return "no connection";
}

TEST_F(Dns, ServerOnlyOnIpv6LoopbackIsReachedByLiteralAndByName) {
    // The test runs itself a second time, and this variable marks the child. The child only
    // connects, to the server held by the parent, and returns before it could start another child.
    if (const char* name = std::getenv("TW_DNS_V6_NAME")) {
        // The child run below: the name is in this mount namespace's own hosts file.
        EXPECT_EQ(ResolveAndConnect(name, std::atoi(std::getenv("TW_DNS_V6_PORT"))), "k");
        return;
    }
    {
        Ipv6OnlyServer server;
        ASSERT_NE(server.port, 0);
        EXPECT_EQ(ResolveAndConnect("[::1]", server.port), "k");
    }
    // By name: the system resolver (getaddrinfo through /etc/hosts) must give the IPv6 address.
    // The host's own hosts file is not ours to change, so a child run of this test gets a
    // private mount namespace with a hosts file that names ::1 "tw-v6only.test" only.
    ASSERT_TRUE(twtest::HaveProgram("unshare"));
    // A second server, as the first one's thread has ended with its one connection. Only the mount
    // namespace is new in the child, so it still reaches this port over the shared loopback.
    Ipv6OnlyServer server;
    ASSERT_NE(server.port, 0);
    twtest::TempDir dir;
    twtest::WriteFileBytes(dir.path() / "hosts", "127.0.0.1 localhost\n::1 tw-v6only.test\n");
    setenv("TW_DNS_V6_NAME", "tw-v6only.test", 1);
    setenv("TW_DNS_V6_PORT", std::to_string(server.port).c_str(), 1);
    // sh takes the first argument after the script as $0, here the hosts file, and the rest as
    // "$@", the test program and its filter. The link is resolved in this process because in the
    // shell /proc/self/exe would name the shell. The mount needs the rights to create a mount
    // namespace.
    twtest::RunResult r = twtest::RunProgram(
        {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
         (dir.path() / "hosts").string(), std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=Dns.ServerOnlyOnIpv6LoopbackIsReachedByLiteralAndByName"});
    // Removed at once, or a repeated run of this test in the same process would take the child's
    // branch.
    unsetenv("TW_DNS_V6_NAME");
    unsetenv("TW_DNS_V6_PORT");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // A filter that matches no test can also exit with 0, so the output must show that one test
    // really ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
