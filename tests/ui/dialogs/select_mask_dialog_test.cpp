// The queue selection by mask and the close countdown, offscreen.
#include "ui/dialogs/select_mask_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "ui/dialogs/dialog_checks.h"

using namespace tw;

namespace {

class FakeQueue : public TQueueSelectHost {
public:
    std::vector<std::string> MaskHistory() override { return History; }
    void SetMaskHistory(const std::vector<std::string>& H) override { History = H; }
    std::vector<std::string> RowUrls() override { return Urls; }
    std::vector<bool> RowSelection() override { return Selected; }
    void ApplySelection(const std::vector<bool>& S, int First) override {
        Selected = S;
        FirstMatch = First;
    }
    std::vector<std::string> History, Urls;
    std::vector<bool> Selected;
    int FirstMatch = -2;
};

TEST(SelectMask, RowsByMask) {
    const std::vector<std::string> Urls = {"http://a/x.htm", "http://a/Doc.PDF", "http://a/y.pdf", "http://a/z.gif"};
    const std::vector<bool> Before = {true, false, false, true};
    struct Row {
        const char* Mask;
        bool Extend;
        std::vector<bool> After;
        int First;
    } Rows[] = {
        {"*.pdf", false, {false, true, true, false}, 1},
        {"*.pdf", true, {true, true, true, true}, 1},
        {"*.zip", false, {false, false, false, false}, -1},
        {"", true, {true, false, false, true}, -1},
        {"HTTP://A/*.HTM", false, {true, false, false, false}, 0},
    };
    for (const Row& R : Rows) {
        int First = -2;
        EXPECT_EQ(SelectRowsByMask(Urls, Before, R.Mask, R.Extend, First), R.After) << R.Mask << R.Extend;
        EXPECT_EQ(First, R.First) << R.Mask;
    }
}

TEST(SelectMask, OkSelectsAndKeepsFiftyMasksLatestFirst) {
    FakeQueue Q;
    for (int I = 0; I < 50; ++I) Q.History.push_back("*." + std::to_string(I));
    Q.History[10] = "*.PDF";
    Q.Urls = {"http://a/x.htm", "http://a/y.pdf"};
    Q.Selected = {true, false};
    TdlgSelectMask D(Q);
    twtest::CheckTable(D, kSelectMaskControls);
    EXPECT_EQ(D.windowTitle(), "Select URLs in the Queue");
    D.show();
    auto* Mask = D.findChild<QComboBox*>("cbMask");
    EXPECT_EQ(Mask->count(), 50);
    Mask->setEditText("*.pdf");
    QTest::mouseClick(D.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    EXPECT_EQ(D.result(), QDialog::Accepted);
    EXPECT_EQ(Q.Selected, (std::vector<bool>{false, true}));
    EXPECT_EQ(Q.FirstMatch, 1);
    ASSERT_EQ(Q.History.size(), 50u);
    EXPECT_EQ(Q.History[0], "*.pdf");
    EXPECT_EQ(std::count(Q.History.begin(), Q.History.end(), "*.PDF"), 0);
    EXPECT_EQ(Q.History[49], "*.49");

    // With Ctrl the selection grows; an empty mask joins no history.
    Q.Selected = {true, false};
    TdlgSelectMask E(Q);
    E.show();
    E.findChild<QComboBox*>("cbMask")->setEditText("*.pdf");
    E.Select(true);
    EXPECT_EQ(Q.Selected, (std::vector<bool>{true, true}));
    TdlgSelectMask F(Q);
    F.show();
    F.findChild<QComboBox*>("cbMask")->setEditText("");
    const auto Kept = Q.History;
    F.Select(false);
    EXPECT_EQ(Q.History, Kept);
}

TEST(Countdown, CountsFromTwentyAndClosesWithOkAtZero) {
    TdlgCountdown D;
    twtest::CheckTable(D, kCountdownControls);
    EXPECT_EQ(D.windowTitle(), "Countdown...");
    D.show();
    auto* Label = D.findChild<QLabel*>("lblText");
    EXPECT_EQ(Label->text(), "Closing Tarnwell... Seconds left: 20");
    D.Tick();
    EXPECT_EQ(Label->text(), "Closing Tarnwell... Seconds left: 19");
    for (int I = 0; I < 18; ++I) D.Tick();
    EXPECT_TRUE(D.isVisible());
    D.Tick();
    EXPECT_EQ(D.SecondsLeft(), 0);
    EXPECT_FALSE(D.isVisible());
    EXPECT_EQ(D.result(), QDialog::Accepted);

    TdlgCountdown C;
    C.show();
    QTest::mouseClick(C.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    EXPECT_EQ(C.result(), QDialog::Rejected);
}

}  // namespace
