#include "net/dns.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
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

struct Answer {
    MsgId message;
    Ipv4Address address;
    LParam lParam;
};

// A window that records the answers it receives.
struct Asker {
    std::vector<Answer> answers;
    tw::MessageTarget target{[this](MsgId m, WParam w, LParam l) {
        answers.push_back({m, static_cast<Ipv4Address>(w), l});
        return LResult{0};
    }};
    tw::WindowHandle h() const { return target.handle(); }
};

// A resolver that blocks until released and counts its calls per name.
struct FakeResolver {
    std::mutex mutex;
    std::map<std::string, int> calls;
    std::map<std::string, Ipv4Address> table;
    tw::Event release{true};

    FakeResolver() {
        tw::dns_testing::SetResolver([this](const std::string& host) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++calls[host];
            }
            release.WaitFor(10000);
            std::lock_guard<std::mutex> lock(mutex);
            auto it = table.find(host);
            return it == table.end() ? tw::kNoAddress : it->second;
        });
    }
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
    EXPECT_FALSE(tw::dns_testing::AgeCacheEntry("10.0.0.1", 0));  // nothing cached
}

TEST_F(Dns, LocalhostResolvesOnWorkerAndIsCached) {
    EXPECT_EQ(tw::LookupHostCached("localhost"), tw::kNoAddress);
    Asker a;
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
    EXPECT_NE(tw::ResolveHostAsync(a.h(), kResolved, "no-such-host.invalid", 1), 0u);
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 2; }));
}

TEST_F(Dns, TwoWindowsAskingForOneNameShareOneResolver) {
    FakeResolver fake;
    fake.table["shared.test"] = tw::ParseIpv4("192.0.2.7");
    Asker a, b;
    EXPECT_NE(tw::ResolveHostAsync(a.h(), kResolved, "shared.test", 1), 0u);
    EXPECT_EQ(tw::ResolveHostAsync(b.h(), kResolved, "shared.test", 2), 0u);  // joins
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
    EXPECT_EQ(tw::ResolveHostAsync(a.h(), kResolved, "twice.test", 9), 0u);
    EXPECT_EQ(tw::dns_testing::PendingRequestCount(), 1);
    // Another message or parameter is another question.
    EXPECT_EQ(tw::ResolveHostAsync(a.h(), kTargetResolved, "twice.test", 9), 0u);
    fake.release.Set();
    ASSERT_TRUE(PumpUntil([&] { return a.answers.size() == 2; }));
    PumpFor(50);
    EXPECT_EQ(a.answers.size(), 2u);
}

TEST_F(Dns, ANewerQuestionReplacesTheOlderOne) {
    FakeResolver fake;
    fake.table["a.test"] = tw::ParseIpv4("192.0.2.1");
    fake.table["b.test"] = tw::ParseIpv4("192.0.2.2");
    Asker a;
    EXPECT_NE(tw::ResolveHostAsync(a.h(), kResolved, "a.test", 3), 0u);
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

    ASSERT_TRUE(tw::dns_testing::AgeCacheEntry("old.test", 8640 - 5));
    EXPECT_EQ(tw::LookupHostCached("old.test"), tw::ParseIpv4("192.0.2.3"));  // still fresh
    ASSERT_TRUE(tw::dns_testing::AgeCacheEntry("old.test", 10));
    EXPECT_EQ(tw::LookupHostCached("old.test"), tw::kNoAddress);  // stale: removed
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
                std::string host = "h" + std::to_string((n + i) % kHosts) + ".test";
                tw::ResolveHostAsync(h, kResolved, host, n);  // one question per lParam
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& a : askers)
            if (a->answers.size() < kHosts) return false;
        return true;
    }));
    for (int i = 0; i < kThreads; ++i) {
        for (auto& ans : askers[i]->answers) {
            int hostIndex = (static_cast<int>(ans.lParam) + i) % kHosts;
            EXPECT_EQ(ans.address, tw::ParseIpv4("192.0.2." + std::to_string(10 + hostIndex)));
        }
    }
    for (int i = 0; i < kHosts; ++i) EXPECT_EQ(fake.Calls("h" + std::to_string(i) + ".test"), 1);
}

}  // namespace
