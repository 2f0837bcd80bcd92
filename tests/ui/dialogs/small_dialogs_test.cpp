// The small shared dialogs, offscreen: the authentication prompt's answers, the image
// dimensions filter's bounds and size list, the progress window's messages and waiting mode,
// the proxy entry dialog's TOR choice, and the description editor with its RTF.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <atomic>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "ui/dialogs/descr_editor.h"
#include "ui/dialogs/dialog_checks.h"
#include "ui/dialogs/set_proxy_dialog.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/shell/descr_rtf.h"
#include "ui/shell/options_values.h"

using namespace tw;

TEST(AskPwdDialog, AnswersUserColonPasswordOrNothing) {
    struct Case {
        const char* Name;
        const char* User;
        const char* Password;
        bool Ok;
        std::string Want;
    };
    const std::vector<Case> Cases = {
        {"both empty", "", "", true, ":"},
        {"cancel", "u", "p", false, ""},
        {"user with a colon", "a:b", "c", true, "a:b:c"},
        {"plain", "alice", "s3cret", true, "alice:s3cret"},
    };
    for (const Case& C : Cases) {
        TdlgAskPwd D("http://example.com/<b>x</b>", "Private <i>area</i>");
        twtest::CheckTable(D, kAskPwdControls);
        EXPECT_EQ(D.findChild<QLabel*>("lblRealm")->textFormat(), Qt::PlainText) << "server text is never markup";
        EXPECT_EQ(D.findChild<QLineEdit*>("edtPassword")->echoMode(), QLineEdit::Password);
        QTest::keyClicks(D.findChild<QLineEdit*>("edtUser"), C.User);
        QTest::keyClicks(D.findChild<QLineEdit*>("edtPassword"), C.Password);
        D.findChild<QPushButton*>(C.Ok ? "Button1" : "Button2")->click();
        EXPECT_EQ(D.Answer(), C.Want) << C.Name;
    }
}

TEST(ImgDimensionsDialog, BoundsAndSizesAreShownAndStored) {
    struct Case {
        const char* Name;
        TImageDimensions Before;
        std::function<void(TdlgImgDimensions&)> Change;
        TImageDimensions After;
    };
    auto Check = [](const char* N, bool On) {
        return [=](TdlgImgDimensions& D) { D.findChild<QCheckBox*>(N)->setChecked(On); };
    };
    auto Text = [](const char* N, const char* T) {
        return [=](TdlgImgDimensions& D) { D.findChild<QLineEdit*>(N)->setText(T); };
    };
    const std::vector<Case> Cases = {
        {"unchanged zeros store the defaults off", {{0, 0, 0, 0}, false, ""}, [](TdlgImgDimensions&) {},
         {{-20, -1000, -20, -1000}, false, ""}},
        {"unchecking a width of 300", {{300, 0, 0, 0}, false, ""}, Check("cbLowWidth", false),
         {{-300, -1000, -20, -1000}, false, ""}},
        {"checking it again", {{-300, 0, 0, 0}, false, ""}, Check("cbLowWidth", true),
         {{300, -1000, -20, -1000}, false, ""}},
        {"sizes typed with X and semicolons", {{0, 0, 0, 0}, false, ""},
         [&](TdlgImgDimensions& D) {
             Check("cbDims", true)(D);
             Text("edtDims", "468X60; 120x600")(D);
         },
         {{-20, -1000, -20, -1000}, true, ",468x60,120x600,"}},
        {"an empty list is the built-in list", {{0, 0, 0, 0}, true, ",1x1,"}, Text("edtDims", ""),
         {{-20, -1000, -20, -1000}, true, ""}},
        {"bounds beyond the up-down's range held", {{0, 0, 0, 0}, false, ""},
         [&](TdlgImgDimensions& D) {
             Check("cbHighWidth", true)(D);
             Text("edtHighWidth", "99999999")(D);
         },
         {{-20, 32500, -20, -1000}, false, ""}},
    };
    for (const Case& C : Cases) {
        TImageDimensions P = C.Before;
        TdlgImgDimensions D(P);
        C.Change(D);
        D.findChild<QPushButton*>("btnOK")->click();
        EXPECT_EQ(P, C.After) << C.Name;
    }
    // The built-in list is shown when the project has none, and kept as none when untouched.
    TImageDimensions P;
    TdlgImgDimensions D(P);
    EXPECT_TRUE(D.findChild<QLineEdit*>("edtDims")->text().startsWith("60x52,80x340"));
    EXPECT_FALSE(D.findChild<QLineEdit*>("edtDims")->isEnabled());
    EXPECT_EQ(D.findChild<QLineEdit*>("edtLowWidth")->text(), "20");
    D.findChild<QPushButton*>("btnOK")->click();
    EXPECT_EQ(P.Dims, "");
}

TEST(ProgressDialog, MessagesMoveTheBarAndAbortAsks) {
    TdlgProgress D;
    D.SetRange(0);
    D.SetRange(-2);
    EXPECT_EQ(D.Bar()->maximum(), 100) << "a range of 0 or below changes nothing";
    D.SetRange(10);
    D.StepBy1();
    D.StepBy1();
    EXPECT_EQ(D.Bar()->value(), 2);
    D.SetPosition(50);
    EXPECT_EQ(D.Bar()->value(), 10);
    // Workers reach the dialog through queued calls that carry their own text.
    std::thread Worker([&] {
        for (int I = 0; I < 3; ++I)
            QMetaObject::invokeMethod(&D, "ShowText", Qt::QueuedConnection, Q_ARG(QString, QString("file %1").arg(I)));
        QMetaObject::invokeMethod(&D, "StepBy1", Qt::QueuedConnection);
    });
    Worker.join();
    QApplication::processEvents();
    EXPECT_EQ(D.Line()->text(), "file 2");
    // Abort answered No keeps the dialog and the worker; Yes stops both.
    int Aborts = 0;
    D.OnAbort = [&] { ++Aborts; };
    D.Confirm = [](const QString&) { return false; };
    D.show();
    QTest::keyClick(&D, Qt::Key_Escape);
    EXPECT_TRUE(D.isVisible());
    EXPECT_EQ(Aborts, 0);
    D.Confirm = [](const QString&) { return true; };
    D.findChild<QPushButton*>("Button1")->click();
    EXPECT_FALSE(D.isVisible());
    EXPECT_EQ(D.result(), QDialog::Rejected);
    EXPECT_EQ(Aborts, 1);
}

TEST(ProgressDialog, WaitingModeFollowsTheBacklogAndClosesAtZero) {
    TdlgProgress D;
    std::int64_t Count = 40;
    D.WaitingCount = [&] { return Count; };
    D.show();
    Count = 30;
    D.WaitTick();
    EXPECT_EQ(D.Bar()->value(), 25);
    Count = 55;
    D.WaitTick();
    EXPECT_EQ(D.Bar()->value(), 0) << "a backlog above the start keeps the bar at 0";
    Count = 0;
    D.WaitTick();
    EXPECT_FALSE(D.isVisible());
    EXPECT_EQ(D.result(), QDialog::Accepted);
}

TEST(SetProxyDialog, TorChoiceRestoresTheTypedAddress) {
    TdlgSetProxy D;
    twtest::CheckTable(D, kSetProxyControls);
    auto* Addr = D.findChild<QLineEdit*>("edtFTPPrxAddr");
    auto* Port = D.findChild<QLineEdit*>("edtFTPPrxPort");
    Addr->setText("proxy.lan");
    Port->setText("3128");
    D.findChild<QRadioButton*>("rbFProxy7")->click();
    EXPECT_EQ(Addr->text(), "127.0.0.1");
    EXPECT_EQ(Port->text(), "9150");
    EXPECT_FALSE(Addr->isEnabled());
    D.findChild<QRadioButton*>("rbFProxy1")->click();
    EXPECT_EQ(Addr->text(), "proxy.lan");
    EXPECT_EQ(Port->text(), "3128");
    // Credentials only for HTTP, SOCKS5 and RTSP; TOR rows carry none.
    D.findChild<QRadioButton*>("rbFProxy2")->click();
    EXPECT_FALSE(D.findChild<QLineEdit*>("edtFTPPrxUser")->isEnabled());
    D.SetRow({"TOR", "127.0.0.1", 9150, "u", "p", true});
    EXPECT_EQ(D.Row(), (TProxyRow{"TOR", "127.0.0.1", 9150, "", "", true}));
    D.SetRow({"CONNECT", "c.lan", 443, "u", "p", true});
    EXPECT_EQ(D.Row().Type, "HTTP") << "CONNECT rows are edited as HTTP";
}

TEST(DescrEditor, RtfRoundTripsThroughTheEditor) {
    TdlgPDescr D;
    std::string Error;
    ASSERT_TRUE(D.LoadDescription("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\b Bold\\b0  and \\i italic\\i0\\par"
                                  "\\pard plain\\line next}",
                                  Error))
        << Error;
    EXPECT_FALSE(D.Editor()->document()->isModified());
    TRtfDocument Back;
    ASSERT_TRUE(ReadRtf(D.Description(), Back, Error)) << Error;
    EXPECT_EQ(Back.PlainText(), "Bold and italic\nplain\nnext");
    ASSERT_EQ(Back.Paragraphs.size(), 2u);
    EXPECT_EQ(Back.Paragraphs[0].Align, TRtfAlign::Center);
    EXPECT_TRUE(Back.Paragraphs[0].Runs[0].Format.Bold);
    EXPECT_EQ(Back.Paragraphs[0].Runs[0].Text, "Bold");
    // A description that cannot be read is reported and the editor starts empty.
    EXPECT_FALSE(D.LoadDescription("{\\rtf1 " + std::string(100000, '{'), Error));
    EXPECT_FALSE(Error.empty());
    EXPECT_TRUE(D.Editor()->toPlainText().isEmpty());
}

TEST(DescrEditor, ClosingAsksOnlyAboutChanges) {
    struct Case {
        const char* Name;
        bool Edit;
        const char* Command;  // "esc" or an action name
        int Answer;           // what the question is answered with
        int Asked;
        int Result;           // -1: still open
    };
    const std::vector<Case> Cases = {
        {"unchanged, Esc", false, "esc", QMessageBox::Yes, 0, QDialog::Rejected},
        {"changed, Cancel changes, Yes saves", true, "FileSaveCmd", QMessageBox::Yes, 1, QDialog::Accepted},
        {"changed, Esc, No", true, "esc", QMessageBox::No, 1, QDialog::Rejected},
        {"changed, Esc, Cancel stays", true, "esc", QMessageBox::Cancel, 1, -1},
        {"changed, Apply changes saves without asking", true, "FileNewCmd", QMessageBox::No, 0, QDialog::Accepted},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TdlgPDescr D;
        std::string Error;
        D.LoadDescription("{\\rtf1 old}", Error);
        int Asked = 0;
        D.AskSave = [&] {
            ++Asked;
            return C.Answer;
        };
        D.show();
        if (C.Edit) {
            D.Editor()->moveCursor(QTextCursor::End);
            QTest::keyClicks(D.Editor(), " new");
            EXPECT_EQ(D.findChild<QLabel*>("lblModified")->text(), "Modified");
        }
        if (std::string_view(C.Command) == "esc") QTest::keyClick(D.Editor(), Qt::Key_Escape);
        else D.Action(C.Command)->trigger();
        EXPECT_EQ(Asked, C.Asked);
        if (C.Result < 0) {
            EXPECT_TRUE(D.isVisible());
        } else {
            EXPECT_FALSE(D.isVisible());
            EXPECT_EQ(D.result(), C.Result);
        }
        if (C.Result == QDialog::Accepted) {
            TRtfDocument Doc;
            ASSERT_TRUE(ReadRtf(D.Description(), Doc, Error));
            EXPECT_EQ(Doc.PlainText(), "old new");
        }
    }
}

TEST(DescrEditor, StylesApplyToTheSelectionOrToTextTypedNext) {
    TdlgPDescr D;
    std::string Error;
    D.LoadDescription("{\\rtf1 abc}", Error);
    D.show();
    // Nothing selected: Bold changes what is typed next, not the existing text.
    D.Editor()->moveCursor(QTextCursor::End);
    D.Action("BoldButton")->trigger();
    QTest::keyClicks(D.Editor(), "X");
    TRtfDocument Doc;
    ASSERT_TRUE(ReadRtf(D.Description(), Doc, Error));
    ASSERT_EQ(Doc.Paragraphs[0].Runs.size(), 2u);
    EXPECT_FALSE(Doc.Paragraphs[0].Runs[0].Format.Bold);
    EXPECT_TRUE(Doc.Paragraphs[0].Runs[1].Format.Bold);
    // A size of 0 or no number leaves the size alone.
    D.Editor()->selectAll();
    D.FontSizeChanged("0");
    D.FontSizeChanged("abc");
    ASSERT_TRUE(ReadRtf(D.Description(), Doc, Error));
    EXPECT_EQ(Doc.Paragraphs[0].Runs[0].Format.HalfPoints, 0);
    D.FontSizeChanged("14");
    ASSERT_TRUE(ReadRtf(D.Description(), Doc, Error));
    EXPECT_EQ(Doc.Paragraphs[0].Runs[0].Format.HalfPoints, 28);
    // The caret position.
    D.Editor()->moveCursor(QTextCursor::End);
    EXPECT_EQ(D.findChild<QLabel*>("lblCaret")->text(), "Line:   1   Col:   5");
}
