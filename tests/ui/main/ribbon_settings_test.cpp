// The quick settings: typed texts become option values by the bar's rules, and a change on the
// bar reaches the published options and shows again as stored.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "foundation/program_options.h"
#include "ui/main/ribbon_settings.h"

using namespace tw;

namespace {

TEST(QuickSettings, TypedTextsBecomeOptionValues) {
    const struct {
        const char* Text;
        std::int32_t Connections, TimeOutMs, Retries;
    } Cases[] = {
        {"0", 10, 5000, 0},
        {"501", 10, 501000, 501},
        {"500", 500, 500000, 500},
        {"1", 1, 5000, 1},
        {"4", 4, 5000, 4},
        {"5", 5, 5000, 5},
        {"-1", 10, 5000, 1000000},
        {"abc", 10, 300000, 1000000},
        {"", 10, 300000, 1000000},
        {" 20 ", 20, 20000, 20},
        {"99999999999", 10, 300000, 1000000},
        {"2147483", 10, 2147483000, 2147483},
        {"2147484", 10, INT32_MAX, 2147484},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(QuickConnections(C.Text), C.Connections) << C.Text;
        EXPECT_EQ(QuickTimeOutMs(C.Text), C.TimeOutMs) << C.Text;
        EXPECT_EQ(QuickRetries(C.Text), C.Retries) << C.Text;
    }
    EXPECT_EQ(ShownRetries(-5), 1000000);
    EXPECT_EQ(ShownRetries(7), 7);
}

TEST(QuickSettings, BarChangesThePublishedOptions) {
    DefaultOptions();
    UpdateOptions([](ProgramOptions& O) { O.ConnRetries = -1; });
    TQuickSettingsBar Bar;
    Bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Bar));
    auto Type = [&](const char* Name, const char* Text) {
        auto* Box = Bar.findChild<QComboBox*>(Name);
        ASSERT_NE(Box, nullptr) << Name;
        Box->lineEdit()->setFocus();
        Box->lineEdit()->selectAll();
        QTest::keyClicks(Box->lineEdit(), Text);
        QTest::keyClick(Box->lineEdit(), Qt::Key_Return);
    };
    auto Shown = [&](const char* Name) { return Bar.findChild<QComboBox*>(Name)->currentText().toStdString(); };
    // a negative stored value shows as no limit
    EXPECT_EQ(Shown("tbSIRetries"), "1000000");
    Type("tbSIConns", "600");
    EXPECT_EQ(CurrentOptions()->HTTPCount, 10);
    EXPECT_EQ(Shown("tbSIConns"), "10");
    Type("tbSIRetries", "-1");
    EXPECT_EQ(CurrentOptions()->ConnRetries, 1000000);
    EXPECT_EQ(Shown("tbSIRetries"), "1000000");
    Type("tbSITimeout", "2");
    EXPECT_EQ(CurrentOptions()->TimeOut, 5000);
    EXPECT_EQ(Shown("tbSITimeout"), "5");
    Type("tbSIDelay", "2-5");
    EXPECT_EQ(CurrentOptions()->NRndPause, 2000);
    EXPECT_EQ(CurrentOptions()->NPause, 5000);
    EXPECT_EQ(Shown("tbSIDelay"), "2-5");
    Type("tbSIUAgent", "MyAgent/1.0");
    EXPECT_EQ(CurrentOptions()->UAgent, "MyAgent/1.0");

    auto* Gzip = Bar.findChild<QCheckBox*>("tbIOGZIP");
    const bool Was = CurrentOptions()->AcceptGZIP;
    EXPECT_EQ(Gzip->isChecked(), Was);
    Gzip->click();
    EXPECT_EQ(CurrentOptions()->AcceptGZIP, !Was);
    auto* Pasv = Bar.findChild<QCheckBox*>("tbIOPASV");
    Pasv->click();
    EXPECT_EQ(CurrentOptions()->FTPPasv, Pasv->isChecked());
    DefaultOptions();
}

}  // namespace
