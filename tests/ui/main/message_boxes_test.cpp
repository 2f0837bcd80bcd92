// The four message boxes: their buttons and answers, Escape, and the form for no window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <memory>

#include "foundation/message_box.h"
#include "ui/main/message_boxes.h"

using namespace tw;

namespace {

// Opens the box, types Key into it and answers what it returned.
int Answer(TMessageBoxKind Kind, Qt::Key Key) {
    std::unique_ptr<QMessageBox> Box(MakeMessageBox(Kind, "Question \xc3\xa9?", "Caption", nullptr));
    Box->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Box.get()));
    QTest::keyClick(Box.get(), Key);
    return MessageBoxAnswer(*Box, Kind);
}

TEST(MessageBoxes, KeysAndAnswers) {
    struct Row {
        TMessageBoxKind Kind;
        Qt::Key Key;
        int Answer;
    } Rows[] = {
        {TMessageBoxKind::YesNoCancel, Qt::Key_Escape, IDCANCEL},
        {TMessageBoxKind::YesNo, Qt::Key_Escape, IDNO},
        {TMessageBoxKind::YesNo, Qt::Key_Return, IDYES},
        {TMessageBoxKind::YesNoCancel, Qt::Key_Return, IDYES},
        {TMessageBoxKind::Info, Qt::Key_Escape, IDOK},
        {TMessageBoxKind::Error, Qt::Key_Return, IDOK},
    };
    for (const Row& R : Rows) EXPECT_EQ(Answer(R.Kind, R.Key), R.Answer) << int(R.Kind) << " " << R.Key;
}

TEST(MessageBoxes, ButtonsIconsAndTexts) {
    std::unique_ptr<QMessageBox> Box(MakeMessageBox(TMessageBoxKind::YesNoCancel, "Caf\xc3\xa9", "T", nullptr));
    EXPECT_EQ(Box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(Box->icon(), QMessageBox::Question);
    EXPECT_EQ(Box->text(), QString::fromUtf8("Caf\xc3\xa9"));
    // A text that is not UTF-8 is taken in the ANSI code page.
    std::unique_ptr<QMessageBox> Ansi(MakeMessageBox(TMessageBoxKind::Error, "Caf\xe9", "T", nullptr));
    EXPECT_EQ(Ansi->text(), QString::fromUtf8("Caf\xc3\xa9"));
    EXPECT_EQ(Ansi->icon(), QMessageBox::Critical);
}

TEST(MessageBoxes, WithoutAWindowQuestionsAreAnsweredNoOrCancel) {
    SetMessageBoxPresenter({});
    EXPECT_EQ(AskYesNo("Delete?", "Confirmation"), IDNO);
    EXPECT_EQ(AskYesNoCancel("Save?", "Confirmation"), IDCANCEL);
    // With the window's presenter an answer other than the buttons' is Cancel.
    SetMessageBoxPresenter([](TMessageBoxKind, std::string_view, std::string_view) { return 42; });
    EXPECT_EQ(AskYesNoCancel("Save?", "Confirmation"), IDCANCEL);
    EXPECT_EQ(AskYesNo("Delete?", "Confirmation"), IDNO);
    SetMessageBoxPresenter({});
}

}  // namespace
