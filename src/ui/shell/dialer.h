// TDialer: brings up the line before downloads that need it by running the outside dial command
// of the options ("Command line to dial"), with attempts, a pause between them and a cancel. The
// command is split into a program and its arguments (double quotes group; no shell ever runs
// it); "/delay=N" in it is taken out and is the number of 250 ms ticks after which a started
// command counts as connected (20 when absent or no number). A command that cannot start, or
// ends with a non-zero exit code before that, is a failed attempt.
//
// The dialer is a state machine driven by Tick, which its owner calls every 250 ms (a QTimer in
// the program, direct calls in the tests); it keeps the texts its window shows. Main thread.
// Dialling through the system's phone book (the internal dialer) does not exist on this system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Ticks per second of the dialer's timer.
inline constexpr int kDialTicksPerSecond = 4;
// Ticks after which a started command counts as connected without "/delay=".
inline constexpr int kDefaultDialWaitTicks = 20;

// The dial command as run: the program, its arguments without "/delay=N", and the wait.
struct TDialCommand {
    std::vector<std::string> Argv;
    int WaitTicks = kDefaultDialWaitTicks;
};
// "/delay=" is found in any letter case after the program; the text from it to the next blank
// is removed from the arguments.
TDialCommand ParseDialCommand(std::string_view CommandLine);

class TDialer {
public:
    enum class State : std::uint8_t {
        Idle,         // nothing running, or waiting between attempts
        Dialing,      // the command started, waiting for the line
        Connected,    // the line counts as up
        PortWaiting,  // after an error or a disconnection, before the next attempt
        Aborted,      // cancelled by the user
    };
    enum class EndReason : std::uint8_t { None, Dialing, Disconnected, Aborted, Error };

    // Settings, given before StartDial.
    std::string DialCommand;
    std::string HangupCommand;  // run on Cancel while dialling or connected (may be empty)
    int Attempts = 99;
    int PauseSeconds = 10;

    // Events (each may be unset).
    std::function<void()> OnConnected;    // the line came up for the first time
    std::function<void()> OnReconnected;  // the line came up again
    std::function<bool()> OnRedialQuery;  // may another attempt follow? unset: no
    // Starts a program with its arguments; answers false when it cannot start. Its end is told
    // through ProgramFinished. The default runs it through QProcess.
    std::function<bool(const std::vector<std::string>& Argv)> StartProgram;

    TDialer();
    ~TDialer();
    TDialer(const TDialer&) = delete;
    TDialer& operator=(const TDialer&) = delete;

    // Starts a dial sequence; false while one is under way (the last error is reported again)
    // or when no dial command is set.
    bool StartDial();
    // One 250 ms tick.
    void Tick();
    // The Cancel button: aborts a sequence under way; when none is, clears the line and asks
    // the window to close.
    void Cancel();
    // The started program ended with this exit code (-1: it crashed).
    void ProgramFinished(int ExitCode);

    State CurrentState() const { return state_; }
    EndReason Reason() const { return reason_; }
    int Attempt() const { return attempt_; }
    bool TimerRunning() const { return timerRunning_; }
    int WaitTicks() const { return waitTicks_; }

    // What the window shows.
    std::string SystemLine;   // the attempt line
    std::string StateLine;    // the connection state
    std::string LastError;
    std::string ButtonText = "Cancel";
    bool ButtonEnabled = true;
    bool Visible = false;
    bool CloseRequested = false;

private:
    void Dial();
    void Connected();
    void Failed(const std::string& Error);
    void NextAttempt();

    State state_ = State::Idle;
    EndReason reason_ = EndReason::None;
    int attempt_ = 0;
    int ticks_ = 0;
    int waitTicks_ = kDefaultDialWaitTicks;
    bool timerRunning_ = false;
    bool connectedOnce_ = false;
    TDialCommand command_;
    struct Process;
    Process* process_ = nullptr;
};

const char* DialStateName(TDialer::State S);

}  // namespace tw
