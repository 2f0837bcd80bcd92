// The install on its worker thread: the window's target gets the files, rising positions and
// one result, and a cancel stops the run between files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/message.h"
#include "setup/install_thread.h"
#include "setup/support/home.h"
#include "setup/support/lha_format.h"
#include "setup/support/package.h"

namespace {

using namespace twtest;

// Runs TInstallThread against a message target and records what it sends. Start() sets the worker
// going, its messages reach Recorder while the test pumps, and Seen collects them by kind until a
// result arrives. Only then do the tests read Outcome() and the files on disk.
struct Seen {
    std::vector<std::string> files;
    std::vector<std::int64_t> positions;
    std::vector<tw::LParam> results;
};

// A file message carries a string on the heap that the receiver owns, so it is taken into a
// unique_ptr at once and freed here. An install message that is neither a file nor a position
// counts as the result.
tw::MessageHandler Recorder(Seen& seen) {
    return [&seen](tw::MsgId m, tw::WParam w, tw::LParam l) -> tw::LResult {
        if (m != tw::WM_INSTALL_PROGRESS) return 0;
        if (w == tw::kInstallFile) {
            std::unique_ptr<std::string> name(reinterpret_cast<std::string*>(l));
            seen.files.push_back(*name);
        } else if (w == tw::kInstallPosition) {
            seen.positions.push_back(std::int64_t(l));
        } else {
            seen.results.push_back(l);
        }
        return 0;
    };
}

TEST(InstallThreadConcurrent, ReportsFilesPositionsAndOneResult) {
    ThrowawayHome home;
    TempDir src;
    const std::string package = MakePackage({{"a.txt", "a"}, {"data\\b.txt", "b"}});
    WriteFileBytes(src.path() / "setup", package);
    // Declared before the target because the handler keeps a reference to it.
    Seen seen;
    tw::MessageTarget target(Recorder(seen));
    tw::InstallRequest request;
    request.places = home.Places();
    request.source = src.path() / "setup";
    tw::TInstallThread thread(target.handle(), request);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(PumpUntil([&] { return !seen.results.empty(); }, 30000));
    // A result of 0 stands for a finished install; the cancelled run below ends with 1. Comparing
    // the whole vector also rules out a second result.
    EXPECT_EQ(seen.results, std::vector<tw::LParam>{0});
    EXPECT_EQ(thread.Outcome().unpack.outcome, tw::UnpackOutcome::Done);
    // The program file is reported last, after the two listed members.
    EXPECT_EQ(seen.files, (std::vector<std::string>{(home.Places().installFolder / "a.txt").string(),
                                                    (home.Places().installFolder / "data/b.txt").string(),
                                                    home.Places().ProgramFile().string()}));
    ASSERT_FALSE(seen.positions.empty());
    EXPECT_TRUE(std::is_sorted(seen.positions.begin(), seen.positions.end()));
    // Positions count bytes of the package, so the last one equals its size.
    EXPECT_EQ(seen.positions.back(), std::int64_t(package.size()));
    EXPECT_EQ(thread.Total(), std::int64_t(package.size()));
}

TEST(InstallThreadConcurrent, ACancelStopsBetweenFiles) {
    ThrowawayHome home;
    TempDir src;
    Members members;
    // A hundred members keep the worker busy long enough for the cancel to arrive before the end.
    for (int i = 0; i < 100; ++i) members.push_back({"m" + std::to_string(i), MakeText(50000, i)});
    WriteFileBytes(src.path() / "setup", MakePackage(members));
    Seen seen;
    tw::MessageTarget target(Recorder(seen));
    tw::InstallRequest request;
    request.places = home.Places();
    request.source = src.path() / "setup";
    tw::TInstallThread thread(target.handle(), request);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(PumpUntil([&] { return seen.files.size() >= 2; }, 30000));
    // The call only asks for the stop, so the result still has to be awaited.
    thread.Terminate();
    ASSERT_TRUE(PumpUntil([&] { return !seen.results.empty(); }, 30000));
    EXPECT_EQ(seen.results, std::vector<tw::LParam>{1});
    EXPECT_EQ(thread.Outcome().unpack.outcome, tw::UnpackOutcome::Cancelled);
    // The program file comes last in a full run, so its absence shows that the run ended early.
    EXPECT_FALSE(std::filesystem::exists(home.Places().ProgramFile()));
    // The log on disk names what was placed, and the uninstaller can take it away.
    EXPECT_TRUE(std::filesystem::exists(home.Places().LogFile()));
}

}  // namespace
