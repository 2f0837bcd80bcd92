// Entry point of the window tests: a QApplication (offscreen unless QT_QPA_PLATFORM names
// another platform) on the main thread and a private TARNWELL_HOME, as the other suites have.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/thread.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path home = fs::temp_directory_path() / ("tarnwell-test-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("TARNWELL_HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    tw::WaitForThreads(30000);

    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
