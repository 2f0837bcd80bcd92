// The connections list: the Loaded and File size texts in every mode, the status column, rows
// that follow the pool, and rows told changed at most once per interval however many messages
// arrive.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QLocale>
#include <QSignalSpy>

#include "engine/queue_manager.h"
#include "net/http_client.h"
#include "store/engine_globals.h"
#include "support/test_support.h"
#include "ui/monitor/connections_model.h"
#include "ui/shell/ui_strings.h"

using namespace tw;

namespace {

// The expected texts hold group separators and built-in wording, so each test runs with the US
// English locale and the built-in strings whatever the machine is set to.
class ConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        LoadBuiltInUIStrings();
    }
    // The default locale is shared by the whole process. Putting the system one back keeps the US
    // setting from reaching tests outside this fixture.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

}  // namespace

TEST_F(ConnectionsTest, LoadedAndSizeTextsInEveryMode) {
    struct Case {
        const char* Name;
        // The cases fill this by position: busy, announced size (0 when unknown), bytes done,
        // bytes remaining. Reordering the leading fields of the struct would silently change what
        // every row means.
        TConnectionFigures F;
        int LoadedMode, SizeMode;
        const char* Loaded;
        const char* Size;
    };
    // Percent is (size - remaining) / size, cut to a whole number: (1000 - 400) / 1000 gives 60%,
    // and 2 of 3 gives 66%. When more remains than was announced, as with 150 of 100, the result
    // stays at 0%. The units divide by powers of 1024 and truncate too: 1500000 / 1024 = 1464.8
    // shows as 1,464, and 5000000000 bytes are 4.66 GB, shown as 4.
    const Case Cases[] = {
        // Unknown size: bytes with separators while running; afterwards the size column.
        {"unknown running", {true, 0, 12345, 0}, 0, 0, "12,345 bytes", ""},
        {"unknown done", {false, 0, 12345, 0}, 0, 0, "", "12,345"},
        {"unknown nothing yet", {true, 0, 0, 0}, 0, 0, "", ""},
        {"unknown idle nothing", {false, 0, 0, 0}, 0, 0, "", ""},
        {"unknown KB", {true, 0, 2048 * 1024, 0}, 2, 1, "2,048", ""},
        // Known size: percent from what remains, so a resumed file starts at its offset.
        {"resumed", {true, 1000, 600, 400}, 0, 0, "60%", "1,000"},
        {"start", {true, 1000, 0, 1000}, 0, 0, "0%", "1,000"},
        {"truncated not rounded", {true, 3, 2, 1}, 0, 0, "66%", "3"},
        {"more than announced", {true, 100, 150, 150}, 0, 0, "0%", "100"},
        {"bytes", {true, 5000000, 1500000, 3500000}, 1, 0, "1,500,000", "5,000,000"},
        {"KB", {true, 5000000, 1500000, 3500000}, 2, 1, "1,464", "4,882"},
        {"MB", {true, 5000000000LL, 1500000000LL, 3500000000LL}, 3, 2, "1,430", "4,768"},
        {"GB", {true, 5000000000LL, 1500000000LL, 3500000000LL}, 4, 3, "1", "4"},
        {"known idle", {false, 1000, 1000, 0}, 0, 0, "", "1,000"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(LoadedText(C.F, C.LoadedMode), C.Loaded) << C.Name;
        EXPECT_EQ(FileSizeText(C.F, C.SizeMode), C.Size) << C.Name;
    }
}

TEST_F(ConnectionsTest, StreamsOfKnownLengthCountSeconds) {
    // A stream: busy, bytes done, elapsed and length in milliseconds (-1 length not known).
    auto Stream = [](bool Busy, std::int64_t Done, std::int64_t ElapsedMs, std::int64_t DurationMs, bool Live) {
        TConnectionFigures F;
        F.Busy = Busy;
        F.Done = Done;
        // Set for every case, even those of length -1, so the last case proves that the flag alone
        // does not switch the columns to seconds.
        F.Stream = true;
        F.ElapsedMs = ElapsedMs;
        F.DurationMs = DurationMs;
        F.Live = Live;
        return F;
    };
    struct Case {
        const char* Name;
        TConnectionFigures F;
        const char* Loaded;
        const char* Size;
    };
    // Elapsed time rounds up (12001 ms is 13 seconds), while the length rounds down (60999 ms is
    // 60). An overrun of up to 4 seconds still shows the length: 64000 ms against 60000 reads 60
    // seconds, but 64200 ms reads 65. A length of 0 has no such cap, and the live flag then
    // decides whether the size column has a text. Unlike a byte transfer, an ended stream keeps
    // its Loaded text.
    const Case Cases[] = {
        {"60 s stream, 63 s recorded", Stream(true, 5000, 63000, 60000, false), "60 seconds", "60 seconds"},
        {"60 s stream, 65 s recorded", Stream(true, 5000, 65000, 60000, false), "65 seconds", "60 seconds"},
        {"60 s stream, 64.2 s recorded", Stream(true, 5000, 64200, 60000, false), "65 seconds", "60 seconds"},
        {"60 s stream, 64 s recorded", Stream(true, 5000, 64000, 60000, false), "60 seconds", "60 seconds"},
        {"rounded up", Stream(true, 5000, 12001, 60000, false), "13 seconds", "60 seconds"},
        {"exact", Stream(true, 5000, 12000, 60999, false), "12 seconds", "60 seconds"},
        {"nothing received yet", Stream(true, 0, 0, 60000, false), "", "60 seconds"},
        {"ended, idle", Stream(false, 5000, 60000, 60000, false), "60 seconds", "60 seconds"},
        {"live", Stream(true, 5000, 7500, 0, true), "8 seconds", "Live Stream"},
        {"no length, not live", Stream(true, 5000, 7500, 0, false), "8 seconds", ""},
        // A length not known (the MP3 recorder's streams): bytes, as any transfer.
        {"length not known", Stream(true, 12345, 7500, -1, false), "12,345 bytes", ""},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(LoadedText(C.F, 0), C.Loaded) << C.Name;
        EXPECT_EQ(FileSizeText(C.F, 0), C.Size) << C.Name;
        // The modes of the columns are for bytes; seconds stay seconds.
        if (C.F.DurationMs >= 0) {
            EXPECT_EQ(LoadedText(C.F, 3), C.Loaded) << C.Name;
            EXPECT_EQ(FileSizeText(C.F, 2), C.Size) << C.Name;
        }
    }
    // An idle client of another protocol reads no stream times.
    THTTPClient Client;
    const TConnectionFigures F = FiguresOf(Client);
    EXPECT_FALSE(F.Stream);
    // -1 means not known and differs from 0, which still counts seconds.
    EXPECT_EQ(Client.StreamTimes().DurationMs, -1);
}

TEST_F(ConnectionsTest, RowPicturesFollowThePhaseAndTheProgress) {
    using S = TConnectionStage;
    // An idle client gets 4 whatever its stage. A busy transfer of known size gets 8 plus the
    // whole ninths done, at most 17: 99 of 900 is still 8, 100 of 900 is 9, and half is 4.5
    // ninths, so 12. Delay shares picture 17 with a finished transfer. The INT64_MAX row guards
    // the arithmetic, since multiplying such a byte count by 9 would overflow 64 bits.
    const struct {
        const char* Name;
        TConnectionFigures F;
        S Stage;
        int Image;
    } Rows[] = {
        {"idle", {false, 1000, 500, 500}, S::Transfer, 4},
        {"idle while looking up", {false, 0, 0, 0}, S::LookingUp, 4},
        {"looking up", {true, 0, 0, 0}, S::LookingUp, 5},
        {"connecting", {true, 0, 0, 0}, S::Connecting, 6},
        {"delay", {true, 0, 0, 0}, S::Delay, 17},
        {"unknown size", {true, 0, 5000, 0}, S::Transfer, 7},
        {"start", {true, 1000, 0, 1000}, S::Transfer, 8},
        {"just below a ninth", {true, 900, 99, 801}, S::Transfer, 8},
        {"a ninth", {true, 900, 100, 800}, S::Transfer, 9},
        {"half", {true, 1000, 500, 500}, S::Transfer, 12},
        {"done", {true, 1000, 1000, 0}, S::Transfer, 17},
        {"more than announced", {true, 1000, 5000, 0}, S::Transfer, 17},
        {"huge file", {true, INT64_MAX, INT64_MAX / 2, INT64_MAX / 2}, S::Transfer, 12},
    };
    for (const auto& R : Rows) EXPECT_EQ(ConnectionImage(R.F, R.Stage), R.Image) << R.Name;
}

TEST_F(ConnectionsTest, StatusAndHeaders) {
    struct Case {
        const char* Message;
        const char* Url;
        const char* Status;
    };
    // The URL is cut out together with the full stop after it, but the space before it stays,
    // hence "Connecting to ". A progress message becomes one fixed word, so the text does not
    // change with each percent.
    const Case Cases[] = {
        {"45% of 1000 bytes of http://a/x.", "http://a/x", "Downloading"},
        {"Connecting to http://a/x.", "http://a/x", "Connecting to "},
        {"Done: 404 Not Found", "http://a/x", "Done: 404 Not Found"},
        {"http://a/x", "http://a/x", ""},  // empty: the column keeps what it had
        {"", "", ""},
    };
    for (const Case& C : Cases) EXPECT_EQ(ConnectionStatusText(C.Message, C.Url), C.Status) << C.Message;

    const char* Loaded[] = {"Loaded - %", "Loaded", "Loaded - Kb", "Loaded - Mb", "Loaded - Gb"};
    // The loop bound comes from the model, not from the array. A new mode needs a new entry here,
    // or the loop reads past the end; the size headers below work the same way.
    for (int M = 0; M < kLoadedModes; ++M) EXPECT_EQ(LoadedHeader(M), Loaded[M]);
    const char* Size[] = {"File size", "File size - Kb", "File size - Mb", "File size - Gb"};
    for (int M = 0; M < kSizeModes; ++M) EXPECT_EQ(FileSizeHeader(M), Size[M]);
}

TEST_F(ConnectionsTest, RowsFollowThePoolAndAreToldAtMostOncePerInterval) {
    ResetEngineGlobals();
    {
        // The inner block destroys the model first and then the manager, both before the closing
        // reset of the globals.
        TQueueManager Manager(3);
        TConnectionsModel Model;
        // In Fatal mode a breach of the item model rules, such as a row change that was not
        // announced properly, aborts the test program at once.
        QAbstractItemModelTester Tester(&Model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        Model.Attach(&Manager);
        ASSERT_EQ(Model.rowCount(), 3);
        // Until a message names the channel, the row shows HTTP and its zero-based index.
        EXPECT_EQ(Model.index(2, TConnectionsModel::ChannelColumn).data().toString(), "HTTP2");
        EXPECT_EQ(Model.index(2, TConnectionsModel::StatusColumn).data().toString(), "Empty");
        EXPECT_EQ(Model.index(0, TConnectionsModel::LoadedColumn).data().toString(), "");
        // An idle row shows its idle picture in the channel column only.
        EXPECT_EQ(Model.index(0, 0).data(TConnectionsModel::ImageRole).toInt(), 4);
        EXPECT_FALSE(Model.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
        EXPECT_FALSE(Model.index(0, TConnectionsModel::UrlColumn).data(Qt::DecorationRole).isValid());

        // Created after the first reads, so the counts below cover only the updates.
        QSignalSpy Changed(&Model, &QAbstractItemModel::dataChanged);
        for (int I = 0; I < 200; ++I) Model.UpdateRow(1, "HTTP1:", std::to_string(I) + "% of the file");
        Model.UpdateRow(2, "HTTPS2:", "Connecting to example.org");
        Model.UpdateRow(7, "HTTP7:", "outside the pool");  // ignored
        // No event loop has run since the updates, so a signal here would mean that UpdateRow told
        // the view directly instead of waiting for the interval.
        EXPECT_EQ(Changed.count(), 0);
        ASSERT_TRUE(twtest::PumpUntil([&] { return Changed.count() >= 2; }, 2000));
        // The wait above ends at the second signal. Pumping on gives a surplus one time to arrive,
        // which the exact count would then catch.
        twtest::PumpFor(250);
        ASSERT_EQ(Changed.count(), 2);  // one per row that changed
        // The first argument of dataChanged is the top left index, which gives the row.
        EXPECT_EQ(Changed.at(0).at(0).toModelIndex().row(), 1);
        EXPECT_EQ(Changed.at(1).at(0).toModelIndex().row(), 2);
        EXPECT_EQ(Model.index(1, TConnectionsModel::StatusColumn).data().toString(), "Downloading");
        EXPECT_EQ(Model.index(2, TConnectionsModel::ChannelColumn).data().toString(), "HTTPS2:");

        // The pool shrinks from its end and grows again.
        Manager.SetChannelCount(1);
        // The model is told after the pool has its new size, both when shrinking and when growing.
        Model.PoolChanged();
        ASSERT_EQ(Manager.Clients.size(), 1u);
        EXPECT_EQ(Model.rowCount(), 1);
        Manager.SetChannelCount(4);
        Model.PoolChanged();
        ASSERT_EQ(Manager.Clients.size(), 4u);
        EXPECT_EQ(Model.rowCount(), 4);
        // Row 3 did not exist before the pool grew, so it starts with the default name.
        EXPECT_EQ(Model.index(3, TConnectionsModel::ChannelColumn).data().toString(), "HTTP3");

        // Unit steps show in the headers.
        Model.SetModes(2, 3);
        EXPECT_EQ(Model.headerData(TConnectionsModel::LoadedColumn, Qt::Horizontal).toString(), "Loaded - Kb");
        EXPECT_EQ(Model.headerData(TConnectionsModel::SizeColumn, Qt::Horizontal).toString(), "File size - Gb");
        // Each argument is checked against its own range: loaded modes run from 0 to 4, size modes
        // from 0 to 3.
        Model.SetModes(9, -1);  // out of range: the defaults
        EXPECT_EQ(Model.LoadedMode(), 0);
        EXPECT_EQ(Model.SizeMode(), 0);
        // Detaching leaves a valid model without rows while the manager is still alive.
        Model.Attach(nullptr);
        EXPECT_EQ(Model.rowCount(), 0);
    }
    ResetEngineGlobals();
}
