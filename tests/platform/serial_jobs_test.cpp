#include "platform/serial_jobs.h"

#include <gtest/gtest.h>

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

}  // namespace
