// Test entry point: a QCoreApplication on the main thread (the message layer runs on its
// event loop) and a private TARNWELL_HOME so that no test touches the user's own files.
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/thread.h"

namespace {
// CI runs each test program in shards chosen through the environment. Once this process has
// picked its share, the variables go, so that a test that starts this program again for one
// case of its own runs that case.
class ForgetShardEnvironment : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        unsetenv("GTEST_SHARD_STATUS_FILE");
    }
};
}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path home = fs::temp_directory_path() / ("tarnwell-test-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("TARNWELL_HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetShardEnvironment);
    int rc = RUN_ALL_TESTS();
    // Workers a test left running (description writes, file saves) end before the statics they
    // use are destroyed.
    tw::WaitForThreads(30000);

    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
