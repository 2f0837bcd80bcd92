// The download log's model: trimming at its limit, the colours by source and kind,
// continuation lines, copying, "Copy URL", searching and saving.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>
#include <filesystem>
#include <memory>

#include "support/test_support.h"
#include "ui/monitor/color_log.h"

using namespace tw;

namespace {

// Cells are compared as whole QColor values, so data() has to give exactly these channels. The
// invalid QColor() used in the cases equals none of them.
const QColor kRed(255, 224, 224), kYellow(255, 255, 224), kCyan(224, 255, 255), kGreen(224, 255, 224),
    kBlue(224, 224, 255);

// An empty QVariant converts to an invalid QColor, so a row for which the model gives no colour
// compares equal to QColor().
QColor Background(const TColorLog& Log, int Row) {
    return Log.data(Log.index(Row, 0), Qt::BackgroundRole).value<QColor>();
}

QString Cell(const TColorLog& Log, int Row, int Column) { return Log.data(Log.index(Row, Column)).toString(); }

}  // namespace

TEST(ColorLog, TrimsAtItsLimitSoItNeverHoldsTheLimit) {
    struct Case {
        int Max;
        bool ClearWhenFull;
        int Added;
        int Left;
        std::string FirstText;  // text of the oldest line kept
    };
    const Case Cases[] = {
        {5000, false, 4999, 4999, "line 0"},
        {5000, false, 5000, 4499, "line 501"},  // the 501 oldest go at once
        {5000, false, 5001, 4500, "line 501"},
        {10, false, 10, 8, "line 2"},
        {10, false, 19, 9, "line 10"},
        {10, true, 10, 0, ""},                // the new line goes too
        {10, true, 11, 1, "line 10"},
        {0, false, 5000, 4499, "line 501"},   // 0 is the default limit
    };
    for (const Case& C : Cases) {
        TColorLog Log;
        // The tester walks the whole model on every change: small logs only.
        std::unique_ptr<QAbstractItemModelTester> Tester;
        if (C.Added < 100)
            Tester = std::make_unique<QAbstractItemModelTester>(&Log, QAbstractItemModelTester::FailureReportingMode::Fatal);
        Log.SetMaxLines(C.Max);
        Log.ClearWhenFull = C.ClearWhenFull;
        for (int I = 0; I < C.Added; ++I) Log.AddLine("line " + std::to_string(I), "HTTP0", 0);
        EXPECT_EQ(Log.Count(), C.Left) << C.Max << " " << C.Added;
        EXPECT_EQ(Log.rowCount(), C.Left);
        // A log that was cleared when full has no row 0 to read, so the oldest text is checked
        // just for cases that keep lines.
        if (C.Left > 0) EXPECT_EQ(Cell(Log, 0, TColorLog::TextColumn).toStdString(), C.FirstText) << C.Added;
    }
}

TEST(ColorLog, ColoursComeFromSourceThenTagAndContinuationsStandAlone) {
    struct Case {
        const char* Source;
        int Kind;
        QColor Expected;  // invalid: the window's own colour
    };
    const Case Cases[] = {
        {"ERROR", 1, kRed},   {"ERROR", 2, kRed},     {"QUEUE", 2, kYellow}, {"SERVER", 1, kCyan},
        {"HTTP3", 2, kGreen}, {"HTTP3", 1, kBlue},    {"HTTP3", 0, QColor()}, {"", 0, QColor()},
        // Continuation lines: no source, their own tag decides, not the line above.
        {"ERROR", kLogContinuation | 2, kGreen}, {"QUEUE", kLogContinuation | 0, QColor()},
        {"HTTP1", kLogContinuation | 1, kBlue},
    };
    // One log serves all the cases and grows by two rows a case. The 22 rows stay far below the
    // default limit, so no trim shifts them and the row under test is the last one.
    TColorLog Log;
    QAbstractItemModelTester Tester(&Log, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const Case& C : Cases) {
        Log.AddLine("before", "ERROR", 0);  // a red line above each case
        Log.AddLine("text", C.Source, C.Kind);
        const int Row = Log.Count() - 1;
        EXPECT_EQ(Background(Log, Row), C.Expected) << C.Source << " " << C.Kind;
        // Kind carries the tag in its low byte and the continuation mark as a flag. Tag() must
        // give the byte alone, so kLogContinuation | 2 is expected to read back as 2.
        EXPECT_EQ(Log.Tag(Row), C.Kind & 0xFF);
        const bool Continuation = (C.Kind & kLogContinuation) != 0;
        EXPECT_EQ(Log.data(Log.index(Row, 0), TColorLog::ContinuationRole).toBool(), Continuation);
        if (Continuation) {
            // A continuation is stored with its source and time fields empty but both TABs kept,
            // so the text still stands after the second TAB as in an ordinary line.
            EXPECT_EQ(Log.Line(Row), "\t\ttext");
            EXPECT_TRUE(Cell(Log, Row, TColorLog::SourceColumn).isEmpty());
            EXPECT_TRUE(Cell(Log, Row, TColorLog::TimeColumn).isEmpty());
        } else {
            // An ordinary line added with an empty source is shown as "HTTP". That keeps it apart
            // from a continuation, whose source cell stays empty.
            EXPECT_EQ(Cell(Log, Row, TColorLog::SourceColumn).toStdString(), *C.Source ? C.Source : "HTTP");
            EXPECT_FALSE(Cell(Log, Row, TColorLog::TimeColumn).isEmpty());
        }
        EXPECT_EQ(Cell(Log, Row, TColorLog::TextColumn), "text");
    }
}

TEST(ColorLog, StoredLinesSplitAtTheirFirstTwoTabs) {
    // The first TAB ends Source and the second ends Time; later TABs belong to Text, as in
    // "text\twith\ttabs". Where a TAB is missing, the fields after it are empty, so a line without
    // any TAB is all Source.
    struct Case {
        const char* Line;
        const char* Source;
        const char* Time;
        const char* Text;
    };
    const Case Cases[] = {
        {"HTTP0\t12:00\tConnected", "HTTP0", "12:00", "Connected"},
        {"\t\tGET / HTTP/1.1", "", "", "GET / HTTP/1.1"},
        {"QUEUE\t12:00\ttext\twith\ttabs", "QUEUE", "12:00", "text\twith\ttabs"},
        {"no tab at all", "no tab at all", "", ""},
        {"one\ttab", "one", "tab", ""},
        {"", "", "", ""},
    };
    for (const Case& C : Cases) {
        const TLogLineParts P = SplitLogLine(C.Line);
        EXPECT_EQ(P.Source, C.Source) << C.Line;
        EXPECT_EQ(P.Time, C.Time) << C.Line;
        EXPECT_EQ(P.Text, C.Text) << C.Line;
    }
}

TEST(ColorLog, CopyUrlTakesTheUrlToTheEndWithoutOneFullStop) {
    struct Case {
        const char* Line;
        const char* Url;
    };
    const Case Cases[] = {
        {"HTTP0\tt\tDone: 200 OK http://a.example/x.htm.", "http://a.example/x.htm"},
        {"HTTP0\tt\tsee HTTPS://A.example/y then more", "HTTPS://A.example/y then more"},
        {"HTTP0\tt\tftp://f.example/a.. ", "ftp://f.example/a.. "},
        {"HTTP0\tt\tfile://x and http://y.", "file://x and http://y"},
        {"HTTP0\tt\tmmst://s.example/live", "mmst://s.example/live"},
        {"HTTP0\tt\tno address here.", ""},
        {"HTTP0\tt\thttp:/broken", ""},
    };
    for (const Case& C : Cases) EXPECT_EQ(LogLineUrl(C.Line), C.Url) << C.Line;
}

TEST(ColorLog, CopyFindAndSave) {
    TColorLog Log;
    Log.AddLine("Connecting to a.example", "HTTP0", 0);
    Log.AddLine("GET /x HTTP/1.1", "HTTP0", 1);
    Log.AddLine("Host: a.example", "", kLogContinuation | 1);
    Log.AddLine("Queue: 5 URLs", "QUEUE", 0);

    // One row: no line break; several: each line ends with CR LF, in row order.
    const std::string One = Log.CopyText({2});
    // Fields are joined with " - ". The source and time of a continuation are empty, which leaves
    // the two separators with nothing around them.
    EXPECT_EQ(One, " -  - Host: a.example");
    // The rows are passed as 3, 0 and come out as 0, 3: the order of the selection does not
    // matter.
    const std::string Two = Log.CopyText({3, 0});
    EXPECT_EQ(Two.substr(0, 8), "HTTP0 - ");
    EXPECT_NE(Two.find("Connecting to a.example\r\nQUEUE - "), std::string::npos);
    EXPECT_EQ(Two.substr(Two.size() - 2), "\r\n");
    EXPECT_EQ(Log.CopyText({}), "");
    // A row outside the log is passed over instead of being read.
    EXPECT_EQ(Log.CopyText({99}), "");

    // The search begins at the row after From, so -1 includes row 0 and the row just found is not
    // found again. It does not wrap: from row 2 no later row holds "a.example" and the result is
    // -1. An empty text matches nothing. "QUEUE:" fails because a TAB follows the source in the
    // stored line.
    struct FindCase {
        int From;
        const char* What;
        bool MatchCase;
        int Row;
    };
    const FindCase Finds[] = {
        {-1, "a.example", false, 0}, {0, "a.example", false, 2}, {2, "a.example", false, -1},
        {-1, "QUEUE", true, 3},      {-1, "queue", true, -1},    {-1, "QUEUE:", true, -1},
        {-1, "host:", false, 2},     {-1, "", false, -1},
        {-1, "\t\tHost", false, 2},  // whole stored lines, TABs included
    };
    for (const FindCase& F : Finds) EXPECT_EQ(Log.Find(F.From, F.What, F.MatchCase), F.Row) << F.What << " " << F.From;

    twtest::TempDir Dir;
    const std::string Name = (Dir.path() / "messages.log").string();
    std::string Error;
    ASSERT_TRUE(Log.SaveToFile(Name, "Tarnwell.1", Error)) << Error;
    const std::string Saved = twtest::ReadFileBytes(Name);
    // rfind with position 0 tests for a prefix: the header must be the first line of the file,
    // ended by a bare LF, with the stored TAB-separated lines following it.
    EXPECT_EQ(Saved.rfind("Tarnwell.1\nHTTP0\t", 0), 0u) << Saved;
    EXPECT_NE(Saved.find("\n\t\tHost: a.example\n"), std::string::npos);
    EXPECT_EQ(Log.Count(), 4);  // the header is not a line of the log

    // A folder that does not exist: an error, and nothing is left behind.
    EXPECT_FALSE(Log.SaveToFile((Dir.path() / "missing" / "x.log").string(), {}, Error));
    EXPECT_FALSE(Error.empty());
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "missing"));
}

TEST(ColorLog, LineAddedNamesTheNewestRowAfterTrimming) {
    TColorLog Log;
    Log.SetMaxLines(10);
    QSignalSpy Spy(&Log, &TColorLog::LineAdded);
    for (int I = 0; I < 10; ++I) Log.AddLine("x", "HTTP0", 0);
    // Stops the test here if signals are missing, since Spy.last() needs a non-empty list. The
    // trim must not add or swallow a signal: ten lines give ten.
    ASSERT_EQ(Spy.count(), 10);
    EXPECT_EQ(Spy.last().at(0).toInt(), 7);  // 8 lines left after the trim
    EXPECT_EQ(Log.Count(), 8);
    Log.Clear();
    EXPECT_EQ(Log.rowCount(), 0);
}
