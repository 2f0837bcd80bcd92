// The dial-up dialer on a fake clock (Tick called by hand): the dial command's arguments and
// "/delay=", connection after the wait, failures retried after the pause, the end of the
// attempts, Cancel, and a real dial script that logs the arguments it was given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "ui/shell/dialer.h"

using namespace tw;

namespace {

// A dialer whose programs are recorded, not run.
struct FakeDialer {
    TDialer D;
    std::vector<std::vector<std::string>> Started;
    // Queries isn't raised by any handler set in the constructor: a test that counts redial
    // questions installs its own OnRedialQuery.
    int Connected = 0, Reconnected = 0, Queries = 0;
    bool StartWorks = true;
    FakeDialer() {
        // The handlers hold this, so a FakeDialer has to stay where it was made: in a copy they
        // would still write to the first object. A start is recorded before StartWorks is
        // returned, so Started also counts starts that fail.
        D.StartProgram = [this](const std::vector<std::string>& Argv) {
            Started.push_back(Argv);
            return StartWorks;
        };
        D.OnConnected = [this] { ++Connected; };
        D.OnReconnected = [this] { ++Reconnected; };
    }
    // Stands in for the timer. Four ticks make one second of the redial pause: 10 seconds take 40
    // ticks in the retry test.
    void Ticks(int N) {
        for (int I = 0; I < N; ++I) D.Tick();
    }
};

}  // namespace

TEST(Dialer, CommandsSplitIntoArgumentsWithTheirWait) {
    struct Case {
        const char* Line;
        std::vector<std::string> Argv;
        int Wait;
    };
    // Blanks split words unless quoted, and a doubled quote inside quotes gives one quote.
    // "/delay=" is found in any letter case and taken out of the arguments; an empty or
    // non-numeric value leaves the wait at 20. As the first word it is the program's name, so
    // "/delay=5" alone stays an argument and sets no wait.
    const std::vector<Case> Cases = {
        {"nmcli connection up \"My VPN\"", {"nmcli", "connection", "up", "My VPN"}, 20},
        {"dial /delay=40 now", {"dial", "now"}, 40},
        {"dial /DELAY= now", {"dial", "now"}, 20},
        {"dial /Delay=x", {"dial"}, 20},
        {"dial \"a; \"\"b\"\" c\"", {"dial", "a; \"b\" c"}, 20},
        {"/delay=5", {"/delay=5"}, 20},
        {"", {}, 20},
    };
    for (const Case& C : Cases) {
        const TDialCommand Cmd = ParseDialCommand(C.Line);
        EXPECT_EQ(Cmd.Argv, C.Argv) << C.Line;
        EXPECT_EQ(Cmd.WaitTicks, C.Wait) << C.Line;
    }
}

TEST(Dialer, TheLineCountsAsUpAfterTheWait) {
    struct Case {
        const char* Command;
        int TicksToConnect;
    };
    // The line is up on the tick after the wait has run out: a wait of 40 connects on tick 41, the
    // default of 20 on tick 21.
    for (const Case& C : std::vector<Case>{{"dial /delay=40", 41}, {"dial /DELAY=", 21}, {"dial", 21}}) {
        FakeDialer F;
        F.D.DialCommand = C.Command;
        ASSERT_TRUE(F.D.StartDial());
        EXPECT_EQ(F.Started.size(), 1u);
        EXPECT_EQ(F.Started[0], std::vector<std::string>{"dial"}) << "\"/delay=\" is not passed on";
        EXPECT_EQ(F.D.SystemLine, "Attempt No 1. Dialing...");
        // Stops one tick short, so that connecting too early fails the test as surely as
        // connecting too late.
        F.Ticks(C.TicksToConnect - 1);
        EXPECT_EQ(F.D.CurrentState(), TDialer::State::Dialing) << C.Command;
        F.D.Tick();
        EXPECT_EQ(F.D.CurrentState(), TDialer::State::Connected) << C.Command;
        EXPECT_FALSE(F.D.TimerRunning());
        EXPECT_FALSE(F.D.Visible);
        EXPECT_EQ(F.Connected, 1);
        EXPECT_FALSE(F.D.StartDial()) << "a second start while connected";
    }
}

TEST(Dialer, FailuresAreRetriedAfterThePauseUntilTheAttemptsEnd) {
    FakeDialer F;
    F.D.DialCommand = "dial";
    F.D.PauseSeconds = 10;
    F.D.Attempts = 2;
    // Asked once per failure, and true allows another try. It is asked after the last attempt as
    // well: two failures give two queries, though only the first leads to a redial.
    F.D.OnRedialQuery = [&] {
        ++F.Queries;
        return true;
    };
    ASSERT_TRUE(F.D.StartDial());
    // The exit code only records the failure and its text. The state changes on the next tick, so
    // a Tick has to follow before the pause can be checked.
    F.D.ProgramFinished(3);
    EXPECT_EQ(F.D.LastError, "The dial command ended with exit code 3.");
    F.D.Tick();  // the port is free again: the pause begins
    EXPECT_EQ(F.D.CurrentState(), TDialer::State::Idle);
    EXPECT_TRUE(F.D.TimerRunning());
    // Four ticks are one second, so the countdown goes from 10 to 9.
    F.Ticks(4);
    EXPECT_EQ(F.D.SystemLine, "Waiting between redial attempts - 9 sec.");
    // With the 4 ticks above this makes 39, one short of the 40 that ten seconds take, so there
    // must still be a single start.
    F.Ticks(35);
    EXPECT_EQ(F.Started.size(), 1u);
    F.D.Tick();  // ten seconds into the pause
    EXPECT_EQ(F.Started.size(), 2u);
    EXPECT_EQ(F.D.SystemLine, "Attempt No 2. Dialing...");
    // A command that cannot start fails the same way; the attempts are then used up.
    F.D.ProgramFinished(1);
    F.D.Tick();
    // Attempts counts the first dial too: with 2, the second failure is final.
    EXPECT_EQ(F.D.SystemLine, "No attempts left.");
    EXPECT_EQ(F.D.ButtonText, "Close");
    EXPECT_FALSE(F.D.TimerRunning());
    EXPECT_EQ(F.Queries, 2);
    EXPECT_EQ(F.Connected, 0);
    // A clean end of the command before the wait is no failure.
    FakeDialer G;
    G.D.DialCommand = "dial";
    ASSERT_TRUE(G.D.StartDial());
    G.D.ProgramFinished(0);
    // Exit code 0 doesn't end the wait early or cancel it: the default 20 ticks and the one after
    // them still bring a connection.
    G.Ticks(21);
    EXPECT_EQ(G.Connected, 1);
}

TEST(Dialer, WithoutARedialHandlerTheFirstFailureEnds) {
    FakeDialer F;
    F.StartWorks = false;
    F.D.DialCommand = "missing-dialer";
    // StartDial returns true although the program didn't start: the result says that a dial
    // sequence began. The failure shows in LastError and is dealt with on the next tick, like a
    // bad exit code.
    ASSERT_TRUE(F.D.StartDial());
    EXPECT_NE(F.D.LastError.find("could not be started"), std::string::npos);
    F.D.Tick();
    EXPECT_EQ(F.D.SystemLine, "No attempts left.");
    EXPECT_FALSE(F.D.TimerRunning());
    // No command set: nothing starts.
    FakeDialer G;
    // Only here is the result false for a dialer at rest, because there is no command to run.
    EXPECT_FALSE(G.D.StartDial());
    EXPECT_TRUE(G.Started.empty());
}

TEST(Dialer, CancelHangsUpEndsAndASecondCancelCloses) {
    struct Case {
        const char* Name;
        int TicksBefore;  // 21: connected; 0: dialling
    };
    // 21 ticks are one more than the default wait, so the first case cancels a line that is up.
    // After 3 ticks the second is still dialling.
    for (const Case& C : std::vector<Case>{{"while connected", 21}, {"while dialling", 3}}) {
        SCOPED_TRACE(C.Name);
        FakeDialer F;
        F.D.DialCommand = "dial";
        F.D.HangupCommand = "hangup \"My VPN\"";
        // Redialling is allowed, so if no further attempt follows, it is the abort that prevents
        // it and not a refused query.
        F.D.OnRedialQuery = [] { return true; };
        ASSERT_TRUE(F.D.StartDial());
        F.Ticks(C.TicksBefore);
        // The first Cancel starts the hang-up command at once, as the second recorded program, and
        // disables the button until later ticks have finished the abort.
        F.D.Cancel();
        EXPECT_EQ(F.D.StateLine, "Dialing aborted by user.");
        EXPECT_FALSE(F.D.ButtonEnabled);
        ASSERT_EQ(F.Started.size(), 2u);
        EXPECT_EQ(F.Started[1], (std::vector<std::string>{"hangup", "My VPN"}));
        // Far more than the 21 ticks a connection takes: a wait that went on after Cancel would
        // raise Connected in the dialling case.
        F.Ticks(100);
        EXPECT_EQ(F.D.SystemLine, "Dialing aborted by user.");
        EXPECT_EQ(F.D.ButtonText, "Close");
        EXPECT_TRUE(F.D.ButtonEnabled);
        EXPECT_EQ(F.Started.size(), 2u) << "no attempt after the abort";
        EXPECT_EQ(F.Connected, C.TicksBefore > 20 ? 1 : 0);
        // With the abort finished and the button reading "Close", the same call now asks for the
        // window to close and clears the line.
        F.D.Cancel();
        EXPECT_TRUE(F.D.CloseRequested);
        EXPECT_EQ(F.D.SystemLine, "");
    }
    // Cancel during the pause stops the sequence instead of dialling again.
    FakeDialer F;
    F.D.DialCommand = "dial";
    F.D.OnRedialQuery = [] { return true; };
    ASSERT_TRUE(F.D.StartDial());
    F.D.ProgramFinished(2);
    // The first tick turns the failure into a pause and the other four pass inside it. No hang-up
    // command is set here, so Started must stay at the one dial.
    F.Ticks(5);
    F.D.Cancel();
    F.Ticks(100);
    EXPECT_EQ(F.Started.size(), 1u);
    EXPECT_EQ(F.D.SystemLine, "Dialing aborted by user.");
}

TEST(Dialer, ADialScriptGetsEachValueAsOneArgument) {
    twtest::TempDir Dir;
    const auto Log = Dir.path() / "argv.log";
    const auto Script = Dir.path() / "dial.sh";
    // Each argument is written on its own line in brackets, so one split in two or joined to its
    // neighbour shows in the log.
    twtest::WriteFileBytes(Script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"" + Log.string() +
                                       "\"; done\n");
    // The script is started directly as a program, which needs the execute permission that a
    // plainly written file may lack.
    std::filesystem::permissions(Script, std::filesystem::perms::owner_all);
    TDialer D;
    int Connected = 0;
    D.OnConnected = [&] { ++Connected; };
    // Blanks, ";", "&" and "$(...)" are all within quotes and must arrive as they are. "/delay=1"
    // stands between two arguments to show that taking it out leaves its neighbours alone.
    D.DialCommand = "\"" + Script.string() + "\" \"a; b & c\" \"q\"\"uote $(touch " + (Dir.path() / "pwned").string() +
                    ")\" /delay=1 last";
    ASSERT_TRUE(D.StartDial()) << D.LastError;
    // The script runs on its own and appends line by line, so the log exists before it is
    // complete. Waiting for the last argument avoids comparing half a log.
    ASSERT_TRUE(twtest::PumpUntil([&] { return std::filesystem::exists(Log) && twtest::ReadFileBytes(Log).find("[last]") != std::string::npos; }));
    EXPECT_EQ(twtest::ReadFileBytes(Log),
              "[a; b & c]\n[q\"uote $(touch " + (Dir.path() / "pwned").string() + ")]\n[last]\n");
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "pwned")) << "no shell ever saw the command";
    // A wait of 1 needs two ticks, by the same count as 41 for 40.
    D.Tick();
    D.Tick();
    EXPECT_EQ(Connected, 1);
}
