// The welcome timer: the data folder's write test, its alert, when the start page opens, and
// the wait for the web server's port that gives up after its twentieth tick.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/file_util.h"
#include "support/test_support.h"
#include "ui/browser/welcome.h"

#include <unistd.h>

using namespace tw;
namespace fs = std::filesystem;

// The probe works through a file called tmpfile.tmp. A folder that already has that name makes
// opening the file for writing fail even for root, so the read-only case needs no permission bits,
// which root would ignore. The plain file serves the "below a file" case, since no folder can be
// made under a file.
TEST(Welcome, TheDataFolderIsTestedByWritingAFile) {
    twtest::TempDir Temp;
    twtest::WriteFileBytes(Temp.path() / "plain", "x");
    fs::create_directories(Temp.path() / "blocked" / "tmpfile.tmp");
    struct Case {
        const char* What;
        std::string Folder;
        TDataFolderState State;
    };
    const Case Cases[] = {
        {"an existing folder", Temp.str() + "/", TDataFolderState::Writable},
        {"a folder made on the way", (Temp.path() / "new" / "deeper").string(), TDataFolderState::Writable},
        {"the test file's name taken by a folder", (Temp.path() / "blocked").string(), TDataFolderState::ReadOnly},
        {"below a file", (Temp.path() / "plain" / "data").string(), TDataFolderState::Missing},
        {"no folder at all", "", TDataFolderState::Missing},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // The cases hold system paths because the filesystem checks below use them as they are, so
        // each path is converted only for the call. The empty one skips the conversion, so the
        // function gets exactly an empty string.
        EXPECT_EQ(TestDataFolder(C.Folder.empty() ? C.Folder : FromSystemPath(C.Folder)), C.State);
        // A Writable answer has side effects to check too. For new/deeper neither level exists
        // beforehand, so the call itself must have made both, and its test file must be gone again
        // afterwards.
        if (C.State == TDataFolderState::Writable) {
            EXPECT_TRUE(fs::is_directory(C.Folder));
            EXPECT_FALSE(fs::exists(fs::path(C.Folder) / "tmpfile.tmp")) << "the test file stays behind";
        }
    }
}

TEST(Welcome, TheAlertNamesWhatIsWrong) {
    EXPECT_FALSE(DataFolderAlert(TDataFolderState::Writable, "Tarnwell").has_value());
    const auto ReadOnly = DataFolderAlert(TDataFolderState::ReadOnly, "Tarnwell");
    // This must be an ASSERT: the lines below dereference the optional, which is undefined when it
    // is empty.
    ASSERT_TRUE(ReadOnly.has_value());
    EXPECT_EQ(ReadOnly->Title, "Error with the Projects, Maps and Templates directory!");
    EXPECT_EQ(ReadOnly->Text,
              "The directory is read-only. The changes you make in Projects or downloads will be not preserved when "
              "you exit Tarnwell.");
    EXPECT_EQ(ReadOnly->Advice, "Open the Options dialog and correct the setting.");
    const auto Missing = DataFolderAlert(TDataFolderState::Missing, "Tarnwell");
    ASSERT_TRUE(Missing.has_value());
    EXPECT_EQ(Missing->Title, ReadOnly->Title);
    EXPECT_EQ(Missing->Text,
              "The directory cannot be created or points to a wrong disk. The changes you make in Projects or "
              "downloads will be not preserved when you exit Tarnwell.");
}

TEST(Welcome, TheStartPageOpensOnlyWithTheServersPort) {
    struct Case {
        const char* What;
        TWelcomeFacts Facts;
        bool Opens;
    };
    // The facts go in by position: server has its port, alert pending, welcome page wanted,
    // /nowelcomepage given, built-in browser in use, engine can start. All rows but the last leave
    // out the sixth, so its default applies. An alert outweighs the third, fourth and fifth facts,
    // as the seventh row shows, but neither a missing port nor an engine that cannot start. A new
    // field put in the middle would shift the meaning of every row.
    const Case Cases[] = {
        {"welcome page wanted", {true, false, true, false, true}, true},
        {"no port", {false, false, true, false, true}, false},
        {"no port, alert", {false, true, true, false, true}, false},
        {"welcome page off", {true, false, false, false, true}, false},
        {"/nowelcomepage", {true, false, true, true, true}, false},
        {"the built-in browser not in use", {true, false, true, false, false}, false},
        {"alert, welcome page off", {true, true, false, true, false}, true},
        {"an engine that cannot start", {true, true, true, false, true, false}, false},
    };
    for (const Case& C : Cases) EXPECT_EQ(WelcomeOpensStartPage(C.Facts), C.Opens) << C.What;
}

// Chromium refuses to run as root with its sandbox on, so the rows only differ under root. For any
// other user the expected value is true in each row, because geteuid() != 0 decides it alone.
TEST(Welcome, AsRootTheEngineStartsOnlyWithoutItsSandbox) {
    const char* Names[] = {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS"};
    std::string Kept[2];
    bool Had[2];
    for (int I = 0; I < 2; ++I) {
        const char* V = std::getenv(Names[I]);
        // Had is kept apart from Kept because an unset variable and one set to an empty string are
        // different states. The value is copied into a string since later setenv and unsetenv
        // calls may invalidate the pointer getenv returned.
        Had[I] = V != nullptr;
        Kept[I] = V ? V : "";
    }
    struct Case {
        const char* Disable;  // nullptr: unset
        const char* Flags;
        bool CanStart;
    };
    const Case Cases[] = {
        {nullptr, nullptr, false},
        {"1", nullptr, true},
        {"0", nullptr, false},
        {nullptr, "--disable-gpu --no-sandbox", true},
        {nullptr, "--disable-gpu", false},
    };
    for (const Case& C : Cases) {
        // Both variables are cleared before each row, so neither the caller's environment nor the
        // previous row can decide the result. The "0" row shows that the variable being set is not
        // enough.
        for (int I = 0; I < 2; ++I) unsetenv(Names[I]);
        if (C.Disable) setenv(Names[0], C.Disable, 1);
        if (C.Flags) setenv(Names[1], C.Flags, 1);
        // An EXPECT lets the loop go on after a failure, so the restoring loop below is still
        // reached. An ASSERT would leave the test and hand the changed environment to later tests
        // in the process.
        EXPECT_EQ(BrowserEngineCanStart(), ::geteuid() != 0 || C.CanStart) << (C.Disable ? C.Disable : "-") << " "
                                                                           << (C.Flags ? C.Flags : "-");
    }
    for (int I = 0; I < 2; ++I) {
        if (Had[I]) setenv(Names[I], Kept[I].c_str(), 1);
        else unsetenv(Names[I]);
    }
}

TEST(Welcome, TheTimerWaitsForThePortAtMostTwentyTicks) {
    twtest::TempDir Temp;
    struct Case {
        const char* What;
        int PortFromTick;  // the tick at which the server has its port; 0: never
        int TicksAtEnd;
        bool Opens;
    };
    const Case Cases[] = {
        {"the port on the third tick", 3, 3, true},
        {"the server never starts", 0, TWelcomeTimer::kMaxWaitTicks, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        TWelcomeTimer Timer;
        Timer.DataFolder = FromSystemPath(Temp.str());
        Timer.ProgramName = "Tarnwell";
        int Asked = 0;
        // With PortFromTick 3 the first two questions get 0 and the third gets 800. The check for
        // > 0 matters: without it, a PortFromTick of 0 would satisfy Asked >= 0 and give a port at
        // once.
        Timer.ServerPort = [&] {
            ++Asked;
            return C.PortFromTick > 0 && Asked >= C.PortFromTick ? 800 : 0;
        };
        // Both cases supply the same default facts, so the different outcomes can only come from
        // the port the timer found.
        Timer.Facts = [] { return TWelcomeFacts{}; };
        // The spy has to be connected before Start, or a signal sent early would be missed.
        QSignalSpy Finished(&Timer, &TWelcomeTimer::Finished);
        Timer.Start(5);
        ASSERT_TRUE(Finished.wait(5000));
        EXPECT_FALSE(Timer.Running());
        // One question per tick, and one more when the folder's test is done.
        EXPECT_EQ(Asked, C.TicksAtEnd + 1);
        // The signal's first argument is the optional alert, the second tells whether the start
        // page opens. The temporary folder is writable, so there is no alert even when the server
        // never starts.
        EXPECT_FALSE(Finished[0][0].value<std::optional<TWelcomeAlert>>().has_value());
        EXPECT_EQ(Finished[0][1].toBool(), C.Opens);
        // The event loop keeps running for another 30 ms, so a timer that was still ticking would
        // get the chance to send Finished again.
        QTest::qWait(30);
        EXPECT_EQ(Finished.count(), 1) << "the timer runs once";
    }
}

TEST(Welcome, AnUnwritableFolderArmsTheAlertAndOpensTheStartPage) {
    twtest::TempDir Temp;
    // A folder in place of the test file gives the ReadOnly state, as in the first test.
    fs::create_directories(Temp.path() / "tmpfile.tmp");
    TWelcomeTimer Timer;
    Timer.DataFolder = FromSystemPath(Temp.str());
    Timer.ProgramName = "Tarnwell";
    Timer.ServerPort = [] { return 8080; };
    // The welcome page is not wanted: the alert opens the start page all the same.
    Timer.Facts = [] { return TWelcomeFacts{false, false, false, true, false}; };
    QSignalSpy Finished(&Timer, &TWelcomeTimer::Finished);
    Timer.Start(5);
    ASSERT_TRUE(Finished.wait(5000));
    const auto Alert = Finished[0][0].value<std::optional<TWelcomeAlert>>();
    ASSERT_TRUE(Alert.has_value());
    // The words "read-only" occur in the ReadOnly text but not in the Missing one, so this also
    // tells which alert was armed.
    EXPECT_NE(Alert->Text.find("read-only"), std::string::npos);
    EXPECT_TRUE(Finished[0][1].toBool());
}
