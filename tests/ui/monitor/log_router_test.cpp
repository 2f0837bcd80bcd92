// Where the engine's log lines go on screen: the filters by message group, the sources, errors
// shown with logging off, delay notices shown once, connection rows, and the lines threads
// post as "source:text".
#include <gtest/gtest.h>

#include <map>

#include "foundation/program_options.h"
#include "ui/monitor/color_log.h"
#include "ui/monitor/log_router.h"

using namespace tw;

namespace {

// Keeps the program options of a case from the next one.
class LogRouterTest : public ::testing::Test {
protected:
    // The options are shared by the whole program, so the copy is taken before a case changes
    // them. TearDown publishes it back even when an ASSERT leaves the test body early.
    void SetUp() override { saved_ = *CurrentOptions(); }
    void TearDown() override { PublishOptions(saved_); }

    // Writes all seven switches on each call, so nothing carries over from an earlier row or step.
    // The parameters are adjacent bools: a swapped pair still compiles and tests the wrong filter.
    static void Set(bool UseLog, bool Connect, bool Progress, bool Disconnect, bool Details, bool Queue, bool Server) {
        UpdateOptions([&](ProgramOptions& O) {
            O.UseLog = UseLog;
            O.FConnect = Connect;
            O.FProgress = Progress;
            O.FDisconnect = Disconnect;
            O.FDetails = Details;
            O.FQueue = Queue;
            O.FIntWebSrv = Server;
        });
    }

    ProgramOptions saved_;
};

// What the last update gave for one connection; the test keeps these in a map by connection index.
struct Row {
    std::string Caption, Status;
};

}  // namespace

TEST_F(LogRouterTest, GroupsFollowTheirFiltersAndErrorsAlwaysShow) {
    struct Case {
        const char* Name;
        // Same order as the parameters of Set, which receives them one by one.
        bool UseLog, Connect, Progress, Disconnect, Details, Queue, Server;
        int Code;
        bool WithClient;
        const char* Source;  // null: nothing shown
        const char* Text;
    };
    // Each "filtered" row turns off a single switch against its partner, so the missing line can
    // only come from that filter. Rows without a client get their source from the code: 18 gives
    // QUEUE, 19 gives SERVER and 102 gives ERROR.
    const Case Cases[] = {
        {"connect", true, true, true, true, true, true, false, 0, true, "HTTP3", "Connecting"},
        {"connect filtered", true, false, true, true, true, true, false, 0, true, nullptr, ""},
        {"progress", true, true, true, true, true, true, false, 1, true, "HTTP3", "Connecting"},
        {"progress filtered", true, true, false, true, true, true, false, 1, true, nullptr, ""},
        {"details", true, true, true, true, true, true, false, 3, true, "HTTP3", "Connecting"},
        {"details filtered", true, true, true, true, false, true, false, 3, true, nullptr, ""},
        {"queue", true, true, true, true, true, true, false, 18, false, "QUEUE", "Connecting"},
        {"queue filtered", true, true, true, true, true, false, false, 18, false, nullptr, ""},
        {"server off by default", true, true, true, true, true, true, false, 19, false, nullptr, ""},
        {"server", true, true, true, true, true, true, true, 19, false, "SERVER", "Connecting"},
        {"logging off", false, true, true, true, true, true, true, 0, true, nullptr, ""},
        {"error with logging off", false, false, false, false, false, false, false, 102, false, "ERROR", "Connecting"},
        {"group 4 has no filter", true, true, true, true, true, true, true, 4, true, nullptr, ""},
        {"unknown group", true, true, true, true, true, true, true, 55, true, nullptr, ""},
        // A lone end line (connect and progress off) still names its file.
        {"lone end", true, false, false, true, true, true, false, 2, true, "HTTP3",
         "Done. URL: http://a.example/x.htm"},
        {"end", true, true, false, true, true, true, false, 2, true, "HTTP3", "Connecting"},
    };
    for (const Case& C : Cases) {
        Set(C.UseLog, C.Connect, C.Progress, C.Disconnect, C.Details, C.Queue, C.Server);
        // A new log and router for each row: the count of 0 or 1 then belongs to this row alone,
        // and the router remembers nothing from earlier lines.
        TColorLog Log;
        TLogRouter Router(Log);
        const TLogOrigin Origin{"HTTP3", 3, "http://a.example/x.htm"};
        const std::string Text = std::string(C.Name) == "lone end" ? "Done." : "Connecting";
        // No callback is set on this router, so codes such as 0 and 1 also show that a line is
        // handled without a row to update.
        Router.HandleLine(C.WithClient ? &Origin : nullptr, Text, 0, C.Code);
        if (!C.Source) {
            EXPECT_EQ(Log.Count(), 0) << C.Name;
            continue;
        }
        // Must be an ASSERT, because Line(0) is read next and needs a line to be there.
        ASSERT_EQ(Log.Count(), 1) << C.Name;
        const TLogLineParts P = SplitLogLine(Log.Line(0));
        EXPECT_EQ(P.Source, C.Source) << C.Name;
        EXPECT_EQ(P.Text, C.Text) << C.Name;
    }
}

TEST_F(LogRouterTest, DialogueKeepsItsKindAndRowsFollowTheirConnection) {
    Set(true, true, true, true, true, true, false);
    TColorLog Log;
    TLogRouter Router(Log);
    std::map<int, Row> Rows;
    int Updates = 0;
    // Updates are counted apart from the map, since a repeated update of the same index would only
    // overwrite its entry.
    Router.UpdateConnectionRow = [&](int Index, const std::string& Caption, const std::string& Status) {
        Rows[Index] = {Caption, Status};
        ++Updates;
    };
    const TLogOrigin Origin{"HTTPS1", 1, "https://a.example/"};
    Router.HandleLine(&Origin, "Connecting to a.example", 0, 0);
    Router.HandleLine(&Origin, "GET / HTTP/1.1", 1, 3);
    // The continuation flag is combined with kind 1. The stored line is then two tabs and the
    // text, with no source in front, which is why the whole line is compared below.
    Router.HandleLine(&Origin, "Host: a.example", kLogContinuation | 1, 3);
    Router.HandleLine(&Origin, "HTTP/1.1 200 OK", 2, 3);
    ASSERT_EQ(Log.Count(), 4);
    // The tag is the kind passed as the third argument: 1 for the request line, 2 for the reply.
    EXPECT_EQ(Log.Tag(1), 1);
    EXPECT_EQ(Log.Line(2), "\t\tHost: a.example");
    EXPECT_EQ(Log.Tag(3), 2);
    // Dialogue lines do not touch the row; the connect line did.
    EXPECT_EQ(Updates, 1);
    EXPECT_EQ(Rows[1].Caption, "HTTPS1:");
    EXPECT_EQ(Rows[1].Status, "Connecting to a.example");
    // Codes 0, 1, 2, 4 and 10 update the row also while logging is off.
    Set(false, true, true, true, true, true, false);
    // One update from the connect line plus these four makes 5, and the last code sent, 10, leaves
    // its text in the row.
    for (int Code : {1, 2, 4, 10}) Router.HandleLine(&Origin, "code " + std::to_string(Code), 0, Code);
    EXPECT_EQ(Updates, 5);
    EXPECT_EQ(Rows[1].Status, "code 10");
    // A line without a connection has no row.
    Router.HandleLine(nullptr, "queue line", 0, 18);
    EXPECT_EQ(Updates, 5);
}

TEST_F(LogRouterTest, ADelayShowsOnlyItsOpeningNotice) {
    Set(true, true, true, true, true, true, false);
    TColorLog Log;
    TLogRouter Router(Log);
    const TLogOrigin A{"HTTP0", 0, "http://a.example/"};
    const TLogOrigin B{"HTTP1", 1, "http://b.example/"};
    // Delays are tracked for each connection: B's notice shows although A is already waiting, and
    // it does not make A's countdown start anew. Of the six lines, A's "2 seconds" and "1 seconds"
    // are dropped, which leaves four.
    Router.HandleLine(&A, "Delay 3 seconds before http://a.example/.", 0, 10);
    Router.HandleLine(&B, "Delay 2 seconds before http://b.example/.", 0, 10);
    Router.HandleLine(&A, "Delay 2 seconds before http://a.example/.", 0, 10);
    Router.HandleLine(&A, "Delay 1 seconds before http://a.example/.", 0, 10);
    // Another line from the same connection ends its delay, so the "5 seconds" notice after it
    // counts as an opening one.
    Router.HandleLine(&A, "Connecting", 0, 0);
    Router.HandleLine(&A, "Delay 5 seconds before http://a.example/.", 0, 10);
    ASSERT_EQ(Log.Count(), 4);
    EXPECT_EQ(SplitLogLine(Log.Line(0)).Text, "Delay 3 seconds before http://a.example/.");
    EXPECT_EQ(SplitLogLine(Log.Line(1)).Source, "HTTP1");
    EXPECT_EQ(SplitLogLine(Log.Line(3)).Text, "Delay 5 seconds before http://a.example/.");
    // Without the connect filter no delay notice shows.
    Set(true, false, true, true, true, true, false);
    // This line ends B's earlier delay. The notice that follows would otherwise be an opening one,
    // so only the connect filter can hold it back.
    Router.HandleLine(&B, "Connecting", 0, 1);
    Router.HandleLine(&B, "Delay 4 seconds", 0, 10);
    EXPECT_EQ(Log.Count(), 5);  // only the progress line
}

TEST_F(LogRouterTest, CommandsReachStatusBarAndTree) {
    TColorLog Log;
    TLogRouter Router(Log);
    std::string Status;
    int Pauses = 0;
    Router.SetStatusText = [&](const std::string& T) { Status = T; };
    Router.PauseChanged = [&] { ++Pauses; };
    Router.HandleLine(nullptr, "Downloading", 0, 101);
    Router.HandleLine(nullptr, "", 0, 103);
    // Code 103 came later with an empty text; the status still reads "Downloading", so that code
    // does not write to the status bar.
    EXPECT_EQ(Status, "Downloading");
    EXPECT_EQ(Pauses, 1);
    EXPECT_EQ(Log.Count(), 0);
}

TEST_F(LogRouterTest, PostedLinesSplitTheirSourceAtAnEarlyColon) {
    struct Case {
        int Code;
        bool Details;
        const char* Line;
        const char* Source;  // null: nothing shown
        const char* Text;
    };
    // The source may have at most eight characters before the colon; with nine the whole line
    // stays as text under HTTP. A leading colon is dropped and also falls back to HTTP. The space
    // after a colon stays in the text.
    const Case Cases[] = {
        {3, true, "SMTP: 250 OK", "SMTP", " 250 OK"},
        {3, false, "SMTP: 250 OK", nullptr, ""},
        {0, true, "123456789: text", "HTTP", "123456789: text"},  // colon at byte 10
        {0, true, "12345678: text", "12345678", " text"},          // colon at byte 9
        {0, true, ":leading", "HTTP", "leading"},
        {0, true, "no colon", "HTTP", "no colon"},
        {18, true, "Q:x", "Q", "x"},
        {5, true, "X: code 5 is not shown", nullptr, ""},
        {102, true, "X: errors post no lines", nullptr, ""},
    };
    for (const Case& C : Cases) {
        Set(true, true, true, true, C.Details, true, false);
        TColorLog Log;
        TLogRouter Router(Log);
        Router.HandlePostedLine(C.Code, C.Line);
        if (!C.Source) {
            EXPECT_EQ(Log.Count(), 0) << C.Line;
            continue;
        }
        ASSERT_EQ(Log.Count(), 1) << C.Line;
        const TLogLineParts P = SplitLogLine(Log.Line(0));
        EXPECT_EQ(P.Source, C.Source) << C.Line;
        EXPECT_EQ(P.Text, C.Text) << C.Line;
    }
    // Logging off: nothing.
    Set(false, true, true, true, true, true, true);
    // The filter for code 0 is on here, so UseLog alone silences the line.
    TColorLog Log;
    TLogRouter Router(Log);
    Router.HandlePostedLine(0, "A: b");
    EXPECT_EQ(Log.Count(), 0);
}
