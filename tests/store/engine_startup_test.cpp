// Engine start-up and shut-down happen once; shut-down waits for worker threads before it frees
// the caches they use.
#include "store/engine_startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/thread.h"
#include "store/change_thread.h"
#include "store/engine_globals.h"
#include "store/download_store.h"
#include <sys/stat.h>
#include "support/test_support.h"

using namespace tw;

namespace {

class SleepyWorker : public Thread {
public:
    explicit SleepyWorker(int ms) : ms_(ms) { SetFreeOnTerminate(true); }

protected:
    void Execute() override { std::this_thread::sleep_for(std::chrono::milliseconds(ms_)); }

private:
    int ms_;
};

TEST(EngineStartUp, OnceAndConcurrentWorkersAreWaitedForAtShutDown) {
    std::atomic<int> cleaned{0}, cachesFreed{0}, started{0};
    SetEngineStepHook(TEngineStep::CleanStaleTempFiles, [&] { ++cleaned; });
    SetEngineStepHook(TEngineStep::CreateCredentialsQueue, [&] { ++started; });
    SetEngineStepHook(TEngineStep::FreeFolderCaches, [&] { ++cachesFreed; });
    SetEngineStepHook(TEngineStep::StopIndexThreads, [] { throw std::runtime_error("fails"); });

    TEngineStartOptions options;
    options.CrashHandler = false;
    ASSERT_TRUE(EngineStartUp(options));
    EXPECT_TRUE(ChangeThreadRunning());
    Engine().NextIID = 77;
    EXPECT_FALSE(EngineStartUp(options));  // the second call leaves everything as it is
    EXPECT_EQ(Engine().NextIID, 77);
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(cleaned.load(), 1);

    // A file save still writing when shut-down begins finishes whole: the wait covers it.
    twtest::TempDir dir;
    StoreRequest save;
    save.Target = dir.str() + "/big.bin";
    save.Root = dir.str();
    save.Body = StoreBytes::Of(std::string(24u << 20, 'q'));
    auto signal = SubmitToStore(std::move(save));
    // A worker still running when the wait ends keeps the caches it may use.
    (new SleepyWorker(400))->Start();
    EXPECT_TRUE(EngineShutDown(50));
    EXPECT_FALSE(ChangeThreadRunning());
    EXPECT_EQ(cachesFreed.load(), 0);
    EXPECT_EQ(cleaned.load(), 2);  // a failing step before it did not stop the rest
    EXPECT_FALSE(EngineShutDown(50));
    EXPECT_FALSE(EngineIsUp());
    EXPECT_TRUE(WaitForThreads(5000));
    ASSERT_TRUE(signal->Wait(5000));
    EXPECT_TRUE(signal->Result().Succeeded());
    struct stat st {};
    ASSERT_EQ(stat((dir.str() + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 24 << 20);

    for (auto step : {TEngineStep::CleanStaleTempFiles, TEngineStep::CreateCredentialsQueue,
                      TEngineStep::FreeFolderCaches, TEngineStep::StopIndexThreads})
        SetEngineStepHook(step, nullptr);
    ResetEngineGlobals();
}

TEST(EngineStartUp, ShrinkRecordBuffer) {
    struct Row {
        size_t used, capacity;
        bool shrinks;
    } rows[] = {{100, 100 + 50001, true}, {100, 100 + 50000, false}, {0, 60000, true}};
    for (const Row& r : rows) {
        std::string b(r.used, 'x');
        b.reserve(r.capacity);
        const size_t before = b.capacity();
        ShrinkRecordBuffer(b);
        EXPECT_EQ(b, std::string(r.used, 'x'));
        if (r.shrinks && before - r.used >= 50001)
            EXPECT_LT(b.capacity(), r.used + 50001);
        else
            EXPECT_EQ(b.capacity(), before);
    }
}

}  // namespace
