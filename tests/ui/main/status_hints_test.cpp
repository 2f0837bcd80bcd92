// The status bar's message area: hints give way to the low-disk-space warning, which shows in
// red until the engine clears it or the bar is clicked.
#include <gtest/gtest.h>

#include <QPalette>
#include <QStatusBar>
#include <QTest>
#include <optional>
#include <string>

#include "store/engine_globals.h"
#include "ui/main/status_hints.h"

namespace tw {
namespace {

TEST(StatusHints, HintsWaitWhileTheLowDiskWarningHoldsTheArea) {
    ResetEngineGlobals();
    QStatusBar Bar;
    Bar.resize(400, 24);
    Bar.show();
    TStatusHints Hints(Bar, "Ready");
    const QColor Normal = Bar.palette().color(QPalette::WindowText);
    enum class Step { Hint, NoHint, SetNotice, ClearNotice, Tick, Click };
    struct Row {
        Step What;
        const char* Text;  // the hint or the notice
        const char* Shown;
        bool Red;
    } Rows[] = {
        {Step::Hint, "a link", "a link", false},
        {Step::NoHint, "", "Ready", false},
        // The engine sets the warning; the area shows it at the next tick, in red.
        {Step::SetNotice, "Low disk space. Project \"p\" stopped.", "Ready", false},
        {Step::Hint, "while the engine's notice waits", "Ready", false},
        {Step::Tick, "", "Low disk space. Project \"p\" stopped.", true},
        {Step::Hint, "another link", "Low disk space. Project \"p\" stopped.", true},
        {Step::NoHint, "", "Low disk space. Project \"p\" stopped.", true},
        // Room again: the engine clears it, the next tick empties the area and its colour.
        {Step::ClearNotice, "", "Low disk space. Project \"p\" stopped.", true},
        {Step::Tick, "", "", false},
        {Step::Hint, "a link", "a link", false},
        // A click on the bar dismisses a warning, in the engine too.
        {Step::SetNotice, "Low disk space. Project \"q\" suspended to a file.", "a link", false},
        {Step::Tick, "", "Low disk space. Project \"q\" suspended to a file.", true},
        {Step::Click, "", "", false},
        {Step::Tick, "", "", false},
        {Step::NoHint, "", "Ready", false},
    };
    int N = 0;
    for (const Row& R : Rows) {
        SCOPED_TRACE("row " + std::to_string(N++));
        switch (R.What) {
            case Step::Hint: Hints.ShowHint(QString(R.Text)); break;
            case Step::NoHint: Hints.ShowHint(std::nullopt); break;
            case Step::SetNotice:
                Engine().LowSpaceNotice = R.Text;
                Engine().LowSpaceFolder = "/full/disk";
                break;
            case Step::ClearNotice: Engine().LowSpaceNotice.clear(); break;
            case Step::Tick: Hints.Tick(); break;
            case Step::Click:
                QTest::mouseClick(&Bar, Qt::LeftButton);
                EXPECT_TRUE(Engine().LowSpaceNotice.empty());
                EXPECT_TRUE(Engine().LowSpaceFolder.empty());
                break;
        }
        EXPECT_EQ(Bar.currentMessage().toStdString(), R.Shown);
        EXPECT_EQ(Hints.WarningShown(), R.Red);
        EXPECT_EQ(Bar.palette().color(QPalette::WindowText), R.Red ? QColor(Qt::red) : Normal);
    }
    ResetEngineGlobals();
}

}  // namespace
}  // namespace tw
