// The dial-up dialer's state machine.
#include "ui/shell/dialer.h"

#include <QProcess>
#include <QStringList>
#include <memory>

#include "engine/run_prepare.h"

namespace tw {

namespace {

// Folds only S, so Prefix must be given in lower-case ASCII or it never matches.
bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
    if (S.size() < Prefix.size()) return false;
    for (std::size_t I = 0; I < Prefix.size(); ++I) {
        char C = S[I];
        if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
        if (C != Prefix[I]) return false;
    }
    return true;
}

}  // namespace

// Splits the line first and then sorts the parts: a "/delay=" part sets the wait and is dropped,
// the rest go to Argv in order. Should several appear, the last one decides the wait.
TDialCommand ParseDialCommand(std::string_view CommandLine) {
    TDialCommand Out;
    std::vector<std::string> Parts = SplitProgramArguments(CommandLine);
    for (std::size_t I = 0; I < Parts.size(); ++I) {
        // Part 0 is the program itself, so it stays in Argv even if it looks like the switch.
        if (I > 0 && StartsWithNoCase(Parts[I], "/delay=")) {
            const std::string Number = Parts[I].substr(7);
            int Ticks = kDefaultDialWaitTicks;
            // At most nine digits are accepted because 999999999 still fits an int, so std::stoi
            // cannot throw. "/delay=40" gives 40; "/delay=" and "/delay=-3" give the default, and
            // both are still removed.
            if (!Number.empty() && Number.size() <= 9 && Number.find_first_not_of("0123456789") == std::string::npos)
                Ticks = std::stoi(Number);
            Out.WaitTicks = Ticks;
            continue;
        }
        Out.Argv.push_back(std::move(Parts[I]));
    }
    return Out;
}

const char* DialStateName(TDialer::State S) {
    switch (S) {
        case TDialer::State::Idle: return "idle";
        case TDialer::State::Dialing: return "dialing";
        case TDialer::State::Connected: return "connected";
        case TDialer::State::PortWaiting: return "waiting for the port";
        case TDialer::State::Aborted: return "aborted";
    }
    return "";
}

// The running dial program.
struct TDialer::Process {
    std::unique_ptr<QProcess> Proc;
};

// Installs the QProcess starter as the default StartProgram; an owner may replace it. The lambda
// keeps this, which holds because a TDialer can be neither copied nor assigned.
TDialer::TDialer() : process_(new Process) {
    StartProgram = [this](const std::vector<std::string>& Argv) {
        if (Argv.empty()) return false;
        auto P = std::make_unique<QProcess>();
        QStringList Args;
        for (std::size_t I = 1; I < Argv.size(); ++I) Args << QString::fromStdString(Argv[I]);
        P->setProgram(QString::fromStdString(Argv[0]));
        P->setArguments(Args);
        P->setProcessChannelMode(QProcess::ForwardedChannels);
        // A crash is reported as -1, whatever code came with it, so that ProgramFinished sees it
        // as a non-zero end.
        QObject::connect(P.get(), &QProcess::finished, [this](int Code, QProcess::ExitStatus Status) {
            ProgramFinished(Status == QProcess::NormalExit ? Code : -1);
        });
        P->start();
        // Blocks the calling thread for up to five seconds; process_ still holds the earlier
        // program if this start fails.
        if (!P->waitForStarted(5000)) return false;
        // Destroying a QProcess that still runs kills it and may signal its end. Disconnecting
        // first keeps the old program's end from counting against the new attempt.
        if (process_->Proc) process_->Proc->disconnect();
        process_->Proc = std::move(P);
        return true;
    };
}

TDialer::~TDialer() {
    // The finished handler uses this, so it must be cut off before the process goes.
    if (process_->Proc) process_->Proc->disconnect();
    delete process_;
}

bool TDialer::StartDial() {
    // Idle also stands for the pause between attempts; only Idle with the timer stopped means that
    // no sequence is under way.
    if (state_ != State::Idle || timerRunning_) {
        // A sequence is under way: report its last error again.
        if (!LastError.empty()) StateLine = LastError;
        return false;
    }
    // Parsed once for each sequence: a change of DialCommand takes effect at the next StartDial,
    // not at a redial.
    command_ = ParseDialCommand(DialCommand);
    if (command_.Argv.empty()) {
        LastError = "No command line to dial is set.";
        StateLine = LastError;
        return false;
    }
    waitTicks_ = command_.WaitTicks;
    reason_ = EndReason::Dialing;
    StateLine = "Dialing...";
    LastError.clear();
    ButtonEnabled = true;
    ButtonText = "Cancel";
    CloseRequested = false;
    Visible = true;
    attempt_ = 1;
    ticks_ = 0;
    // Set before Dial so that a start that fails at once is still picked up by the next Tick.
    // StartDial answers true in that case too.
    timerRunning_ = true;
    Dial();
    return true;
}

void TDialer::Dial() {
    SystemLine = "Attempt No " + std::to_string(attempt_) + ". Dialing...";
    state_ = State::Dialing;
    ticks_ = 0;
    // An unset StartProgram counts as a failed start. Argv[0] exists because StartDial refuses an
    // empty command.
    if (!StartProgram || !StartProgram(command_.Argv)) Failed("The dial command could not be started: " + command_.Argv[0]);
}

void TDialer::Connected() {
    state_ = State::Connected;
    timerRunning_ = false;
    Visible = false;
    StateLine = "Modem connection established.";
    // connectedOnce_ outlives the sequence, so a later sequence that connects reports
    // OnReconnected.
    if (connectedOnce_) {
        if (OnReconnected) OnReconnected();
    } else {
        connectedOnce_ = true;
        if (OnConnected) OnConnected();
    }
}

// Leaves the timer running; the next Tick finds PortWaiting and lets NextAttempt decide on a
// redial.
void TDialer::Failed(const std::string& Error) {
    state_ = State::PortWaiting;
    reason_ = EndReason::Error;
    LastError = Error;
    // A failed command is retried after the pause, as a busy line is.
}

void TDialer::ProgramFinished(int ExitCode) {
    // Ending before the wait is over with an error is a failed attempt; a clean end, or any
    // end once connected, changes nothing.
    if (state_ == State::Dialing && ExitCode != 0)
        Failed("The dial command ended with exit code " + std::to_string(ExitCode) + ".");
}

void TDialer::Tick() {
    if (!timerRunning_) return;
    ++ticks_;
    switch (state_) {
        case State::Dialing:
            // The started command counts as connected once its wait is over.
            if (ticks_ > waitTicks_) Connected();
            break;
        case State::Idle: {
            const int PauseTicks = PauseSeconds * kDialTicksPerSecond;
            // The text changes once a second. With a pause of 10 seconds (40 ticks), tick 4 shows
            // (40 - 4) / 4 = 9 seconds left.
            if (ticks_ % kDialTicksPerSecond == 0) {
                const int Left = (PauseTicks - ticks_) / kDialTicksPerSecond;
                SystemLine = "Waiting between redial attempts - " + std::to_string(Left) + " sec.";
            }
            if (ticks_ >= PauseTicks) {
                Visible = true;
                LastError.clear();
                Dial();
            }
            break;
        }
        case State::Connected: break;  // the line stays up until the owner says otherwise
        case State::PortWaiting:
        case State::Aborted:
            SystemLine = "Waiting for port resetting...";
            NextAttempt();
            break;
    }
}

void TDialer::NextAttempt() {
    ++attempt_;
    // Raising attempt_ past Attempts is how a refusal or an abort ends the sequence. An unset
    // OnRedialQuery counts as a refusal.
    if (!OnRedialQuery || !OnRedialQuery()) attempt_ = Attempts + 1;
    if (state_ == State::Aborted) attempt_ = Attempts + 1;
    if (attempt_ > Attempts) {
        timerRunning_ = false;
        SystemLine = reason_ == EndReason::Aborted ? "Dialing aborted by user." : "No attempts left.";
        state_ = State::Idle;
        ButtonEnabled = true;
        ButtonText = "Close";
        return;
    }
    ticks_ = 0;
    // Idle with the timer still running is the pause; Tick counts it from zero and then dials.
    state_ = State::Idle;
}

void TDialer::Cancel() {
    if (state_ == State::Idle && !timerRunning_) {
        SystemLine.clear();
        Visible = false;
        CloseRequested = true;
        return;
    }
    // Must be read before state_ is overwritten. While waiting for the port or pausing, no hang-up
    // command is run.
    const bool LineUp = state_ == State::Dialing || state_ == State::Connected;
    state_ = State::Aborted;
    attempt_ = Attempts + 1;
    if (process_->Proc) {
        // Disconnected first, so the kill is not reported as a failed attempt. The wait may block
        // for two seconds.
        process_->Proc->disconnect();
        process_->Proc->kill();
        process_->Proc->waitForFinished(2000);
        process_->Proc.reset();
    }
    if (LineUp && !HangupCommand.empty()) {
        const TDialCommand Hangup = ParseDialCommand(HangupCommand);
        // The hang-up program goes through the same starter. Its exit code changes nothing, since
        // state_ is no longer Dialing.
        if (!Hangup.Argv.empty() && StartProgram) StartProgram(Hangup.Argv);
    }
    reason_ = EndReason::Aborted;
    StateLine = "Dialing aborted by user.";
    ButtonEnabled = false;
    timerRunning_ = true;  // the next tick ends the sequence
}

}  // namespace tw
