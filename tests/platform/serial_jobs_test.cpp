#include "platform/serial_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_pool.h"

namespace {

// Jobs run one at a time in the order they were posted, from one poster or several, with a
// worker or (when none can be had) on the poster's thread; Drain returns once all have run.
TEST(SerialJobs, ConcurrentJobsRunInPostedOrderWithOrWithoutAWorker) {
    struct Case {
        const char* what;
        bool noWorker;
        int posters;
    } cases[] = {
        {"one poster", false, 1},
        {"four posters", false, 4},
        {"no worker to be had", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tw::EndIdleWorkers();
        tw::SetPooledWorkerCreationFails(c.noWorker);
        tw::SerialJobs jobs;
        std::mutex m;
        std::vector<std::vector<int>> seen(std::size_t(c.posters));
        int running = 0, overlaps = 0;
        std::vector<std::thread> posters;
        for (int p = 0; p < c.posters; ++p)
            posters.emplace_back([&, p] {
                for (int i = 0; i < 500; ++i)
                    jobs.Post([&, p, i] {
                        {
                            std::lock_guard<std::mutex> g(m);
                            if (++running > 1) ++overlaps;
                            seen[std::size_t(p)].push_back(i);
                        }
                        std::lock_guard<std::mutex> g(m);
                        --running;
                    });
            });
        for (std::thread& t : posters) t.join();
        jobs.Drain();
        EXPECT_TRUE(jobs.Idle());
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(overlaps, 0);
        for (const std::vector<int>& s : seen) {
            ASSERT_EQ(s.size(), 500u);
            for (int i = 0; i < 500; ++i) ASSERT_EQ(s[std::size_t(i)], i);
        }
    }
    tw::SetPooledWorkerCreationFails(false);
}

// Jobs whose worker is kept: jobs posted a while apart run on one thread, which no other pooled
// job takes meanwhile, and which goes back to the pool as soon as the jobs are destroyed rather
// than at the end of its wait.
TEST(SerialJobs, ConcurrentJobsPostedApartKeepTheirWorkerUntilTheJobsGo) {
    tw::EndIdleWorkers();
    std::thread::id first, second, other;
    int idleWhileKept = 0;
    {
        tw::SerialJobs jobs(std::chrono::seconds(60));
        jobs.Post([&] { first = std::this_thread::get_id(); });
        jobs.Drain();
        std::promise<std::thread::id> ran;
        ASSERT_TRUE(tw::RunOnPooledWorker(
            [](void* arg) {
                static_cast<std::promise<std::thread::id>*>(arg)->set_value(
                    std::this_thread::get_id());
            },
            &ran));
        other = ran.get_future().get();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        jobs.Post([&] { second = std::this_thread::get_id(); });
        jobs.Drain();
        idleWhileKept = tw::PooledWorkers().Idle;
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tw::PooledWorkers().Idle <= idleWhileKept && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(tw::PooledWorkers().Idle, idleWhileKept) << "the kept worker never went back";
}

}  // namespace
