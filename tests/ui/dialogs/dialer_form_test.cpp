// The dialer window offscreen: the engine's start permission dials the outside command once,
// the downloads start when the line is up, and used-up attempts or a cancel stop them. The dial
// program is recorded, not run (the dialer's own tests run real programs).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "foundation/program_options.h"
#include "ui/dialogs/dialer_form.h"

using namespace tw;

namespace {

// Sets up the shared dialer window for one test and puts it back afterwards. Published options
// choose the outside dialer, the installed events count starts and stops of the downloads, and the
// replaced StartProgram records each command line in place of running it. Tests ask
// LineReadyForDownloads, which begins the dialling, and then move time on by calling TimerTick
// themselves, so the results depend on tick counts and not on the clock.
struct DialerHarness {
    std::vector<std::vector<std::string>> Started;
    int Starts = 0, Stops = 0;
    // The answer StartProgram gives. It is read at each call, so a test can set it to false after
    // construction to play a program that cannot be started.
    bool ProgramStarts = true;
    TDialerForm* W = nullptr;

    DialerHarness(const std::string& Command, int Retries, int Pause, const std::string& Hangup = {}) {
        // DialerWindow(false) hands back the existing window or null without making one, so this
        // drops a window left by an earlier test and does nothing otherwise.
        delete DialerWindow(false);
        ProgramOptions O = *CurrentOptions();
        O.AConnect = 2;
        O.AEDial = Command;
        O.AEHangup = Hangup;
        O.Retries = Retries;
        O.ADiscTime = Pause;
        O.EntryName.clear();
        PublishOptions(O);
        InstallDialerEvents([this] { ++Starts; }, [this] { ++Stops; });
        W = DialerWindow(true);
        // The lambda holds this harness's address, so the harness must stay in place for as long
        // as the window can dial.
        W->Dialer().StartProgram = [this](const std::vector<std::string>& Argv) {
            Started.push_back(Argv);
            return ProgramStarts;
        };
    }
    ~DialerHarness() {
        // The events go first, since they point into this object and must not be called once it is
        // gone.
        InstallDialerEvents({}, {});
        delete DialerWindow(false);
        // Options are shared by the whole process; without this the next test would start with the
        // dialer switched on.
        DefaultOptions();
    }
    QString Label(const char* Name) const { return W->findChild<QLabel*>(Name)->text(); }
    QPushButton* Button() const { return W->findChild<QPushButton*>("CancelButton"); }
    void Ticks(int N) {
        for (int I = 0; I < N; ++I) W->TimerTick();
    }
};

}  // namespace

TEST(DialerForm, WithoutTheOutsideDialerTheLineIsAlwaysReady) {
    struct Row {
        const char* Name;
        int AConnect;
        const char* Command;
    } Rows[] = {
        {"no dialling", 0, "dialprog"},
        {"the internal dialer (not on this system)", 1, "dialprog"},
        {"outside dialer without a command", 2, "   "},
    };
    // With any earlier window gone, a null answer below proves that asking for the line made none.
    delete DialerWindow(false);
    for (const Row& R : Rows) {
        ProgramOptions O = *CurrentOptions();
        O.AConnect = R.AConnect;
        O.AEDial = R.Command;
        PublishOptions(O);
        EXPECT_TRUE(LineReadyForDownloads()) << R.Name;
        EXPECT_EQ(DialerWindow(false), nullptr) << R.Name << ": no window is made";
    }
    DefaultOptions();
}

TEST(DialerForm, DownloadsWaitForTheLineWhichIsDialledOnce) {
    DialerHarness H("dialprog --name \"my isp; rm -rf x\" /delay=2", 3, 1);
    EXPECT_FALSE(LineReadyForDownloads());
    ASSERT_EQ(H.Started.size(), 1u);
    // The quoted text stays one argument, semicolon included, as no shell is involved. The
    // /delay=2 part is taken out and becomes the wait in ticks.
    EXPECT_EQ(H.Started[0], (std::vector<std::string>{"dialprog", "--name", "my isp; rm -rf x"}));
    EXPECT_TRUE(H.W->isVisible());
    EXPECT_EQ(H.W->windowTitle(), "Dialer - dialprog");
    EXPECT_EQ(H.Label("lbSystem"), "Attempt No 1. Dialing...");
    EXPECT_EQ(H.Label("lbConnectState"), "Dialing...");
    // Asked again while dialling: still waiting, nothing dialled twice.
    EXPECT_FALSE(LineReadyForDownloads());
    EXPECT_EQ(H.Started.size(), 1u);
    H.Ticks(2);
    EXPECT_EQ(H.Starts, 0);
    H.Ticks(1);  // past the two-tick wait: the line is up
    EXPECT_EQ(H.Starts, 1);
    EXPECT_FALSE(H.W->isVisible());
    EXPECT_TRUE(LineReadyForDownloads());
    EXPECT_EQ(H.Started.size(), 1u);
    EXPECT_EQ(H.Stops, 0);
}

TEST(DialerForm, UsedUpAttemptsOrACancelStopTheDownloads) {
    {
        DialerHarness H("dialprog", 2, 1);
        // Set before the first request, because that request dials at once.
        H.ProgramStarts = false;
        EXPECT_FALSE(LineReadyForDownloads());
        EXPECT_EQ(H.Label("lbLastError"), "The dial command could not be started: dialprog");
        H.Ticks(1);  // the port reset: attempt 2 after the pause
        EXPECT_EQ(H.Stops, 0);
        H.Ticks(4);  // one second of pause, then attempt 2 fails as well
        // Failed starts are recorded too, so two entries mean that both allowed attempts were
        // made.
        EXPECT_EQ(H.Started.size(), 2u);
        H.Ticks(1);
        EXPECT_EQ(H.Label("lbSystem"), "No attempts left.");
        EXPECT_EQ(H.Stops, 1);
        EXPECT_EQ(H.Starts, 0);
        EXPECT_EQ(H.Button()->text(), "Close");
        EXPECT_TRUE(H.Button()->isEnabled());
        QTest::mouseClick(H.Button(), Qt::LeftButton);
        EXPECT_FALSE(H.W->isVisible());
    }
    {
        // A delay of 40 ticks keeps the dialling unfinished when the button is clicked.
        DialerHarness H("dialprog /delay=40", 5, 1, "hangprog now");
        EXPECT_FALSE(LineReadyForDownloads());
        QTest::mouseClick(H.Button(), Qt::LeftButton);
        EXPECT_EQ(H.Label("lbConnectState"), "Dialing aborted by user.");
        EXPECT_FALSE(H.Button()->isEnabled());
        ASSERT_EQ(H.Started.size(), 2u);
        // The hang-up command goes through the same StartProgram and is split into arguments in
        // the same way, so it appears as the second entry.
        EXPECT_EQ(H.Started[1], (std::vector<std::string>{"hangprog", "now"}));
        H.Ticks(1);
        EXPECT_EQ(H.Label("lbSystem"), "Dialing aborted by user.");
        EXPECT_EQ(H.Stops, 1);
        EXPECT_EQ(H.Starts, 0);
    }
}
