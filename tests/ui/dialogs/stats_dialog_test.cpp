// The statistics window, offscreen: its rows, the scan's rows added when it ends, the cache,
// and Copy.
#include "ui/dialogs/stats_dialog.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "foundation/file_util.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;

namespace {

std::string ValueOf(const TStatsRows& Rows, const std::string& Label) {
    for (const TStatsRow& R : Rows)
        if (R.Label == Label) return R.Value;
    return "<none>";
}

// The project's folder lies inside the temporary directory, so the scan meets just the files a
// test writes there.
class Statistics : public ::testing::Test {
protected:
    void SetUp() override {
        // The closing backslash matters: the tests append "h\\index.htm" straight to Store.
        Store = FromSystemPath(Dir.str()) + "\\dl\\";
        std::filesystem::create_directories(Dir.path() / "dl" / "h");
        // The number shows up again in the map's file name, expected below as 4721.mpx.
        P.IID = 4721;
        P.Caption = "Docs";
        P.Dir = Store;
        P.URL = "http://h/";
    }
    void TearDown() override {
        // The map is closed before its file is deleted, so that nothing still holds it open.
        P.CloseUrlMap();
        DeleteFile(P.UrlMapFileName());
    }
    twtest::TempDir Dir;
    std::string Store;
    TDClass P;
};

// Three map lines but two files on disk: gone.htm counts as a map entry and not as a file. The
// totals are therefore 3 entries, 2 files and 300 + 20 = 320 bytes, with one file each for text
// and images.
TEST_F(Statistics, TheScanAddsItsRowsThenCopyPutsEveryRowOnTheClipboard) {
    twtest::WriteFileBytes(Dir.path() / "dl" / "h" / "index.htm", std::string(300, 'x'));
    twtest::WriteFileBytes(Dir.path() / "dl" / "h" / "a.png", std::string(20, 'x'));
    P.AddMapLine(Store + "h\\index.htm\ttext/html");
    P.AddMapLine(Store + "h\\a.png\timage/png");
    P.AddMapLine(Store + "h\\gone.htm\ttext/html");
    P.SaveUrlMap();

    TdlgStatistics D;
    twtest::CheckTable(D, kStatisticsControls);
    EXPECT_EQ(D.windowTitle(), "Download Statistics");
    D.SetProject(&P);
    D.show();
    auto* Copy = D.findChild<QPushButton*>("btnCopy");
    auto* Bar = D.findChild<QProgressBar*>("prProgress");
    // The first block is there at once; Copy waits for the scan.
    const TStatsRows& Rows = D.Model().Rows();
    ASSERT_FALSE(Rows.empty());
    EXPECT_EQ(ValueOf(Rows, "Name:"), "Docs");
    // Rows is a reference taken before the scan ended; the checks after this wait rely on it
    // showing the added rows as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Copy->isVisible(); }, 10000));
    EXPECT_FALSE(Bar->isVisible());
    EXPECT_EQ(ValueOf(Rows, "Map file name:"), "4721.mpx");
    EXPECT_EQ(ValueOf(Rows, "Map entries:"), "3");
    EXPECT_EQ(ValueOf(Rows, "Web Pages/Text files:"), "1");
    EXPECT_EQ(ValueOf(Rows, "Image files:"), "1");
    EXPECT_EQ(ValueOf(Rows, "Total files:"), "2");
    // A kind without files gets no row at all, rather than a row with 0.
    EXPECT_EQ(ValueOf(Rows, "Audio files:"), "<none>");
    // The project keeps the result for the next reader.
    EXPECT_EQ(P.MapStats, "2,320,1,300,1,20,0,0,0,0,0,0,0,0");

    // Headings are bold, rows with values are not.
    const QModelIndex Heading = D.Model().index(0, 0);
    ASSERT_EQ(D.Model().data(Heading, Qt::DisplayRole).toString(), "GENERAL INFORMATION");
    EXPECT_TRUE(D.Model().data(Heading, Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(D.Model().data(D.Model().index(1, 0), Qt::FontRole).isValid());

    QTest::mouseClick(Copy, Qt::LeftButton);
    const std::string Text = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(Text, StatsClipboardText(Rows));
    // The literal lines pin the format itself, which the comparison with StatsClipboardText alone
    // would not. A heading has no value, so its TAB is followed directly by the line break.
    EXPECT_NE(Text.find("GENERAL INFORMATION\t\r\nName:\tDocs\r\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("Total files:\t2\r\n"), std::string::npos) << Text;
    QTest::mouseClick(D.findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    EXPECT_FALSE(D.isVisible());
}

// A cached result above 4 GB shows as it is, without a map to scan.
TEST_F(Statistics, ACachedResultShowsWithoutAScan) {
    // 6000000000 does not fit in 32 bits, so a narrowed size would show here.
    P.MapStats = "3,6000000000,3,6000000000,0,0,0,0,0,0,0,0,0,0";
    TdlgStatistics D;
    D.SetProject(&P);
    D.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return D.findChild<QPushButton*>("btnCopy")->isVisible(); }, 10000));
    const TStatsRows& Rows = D.Model().Rows();
    EXPECT_EQ(ValueOf(Rows, "Total files:"), "3");
    EXPECT_EQ(ValueOf(Rows, "Total size:"), FormatStatsSize(6000000000LL, TStatsWords{}));
    EXPECT_NE(ValueOf(Rows, "Total size:").find("Mb)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(ToSystemPath(P.UrlMapFileName())));
}

// Closing during a scan drops its result: the window is gone before the rows could come.
TEST_F(Statistics, ClosingRightAfterShowingLeavesNothingBehind) {
    P.AddMapLine(Store + "h\\index.htm\ttext/html");
    P.SaveUrlMap();
    {
        TdlgStatistics D;
        D.SetProject(&P);
        D.show();
        D.close();
        // Scanning ends for the window at close, though the worker may still run; hence the wait
        // below, after the window is destroyed.
        EXPECT_FALSE(D.Scanning());
    }
    ASSERT_TRUE(twtest::PumpUntil([] { return !TStats::Running(); }));
    // Gives a result queued late for the destroyed window time to arrive and do its harm inside
    // this test.
    twtest::PumpFor(50);
}

}  // namespace
