// The URL Macros page and its two macro dialogs, offscreen: the line at the URL editor's caret
// is edited and written back where it came from, the insert buttons put their macros at the
// caret, the test lists the expansions, the numeric dialog builds its range or names the bad
// field, and the preview fits a label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>

#include "foundation/string_list.h"
#include "store/project.h"
#include "ui/dialogs/project_props.h"
#include "ui/dialogs/url_macro.h"

using namespace tw;

namespace {

struct TNumRow {
    const char *From, *To, *Step;
    bool LeadZero;
    const char* Expected;
    bool Valid;
};

TEST(UrlMacroDialogs, NumericMacroFromItsFields) {
    const TNumRow Rows[] = {
        {"1", "100", "1", true, "{:001..100}", true},
        {"1", "100", "5", false, "{:1..100|5}", true},
        {"7", "9", "1", true, "{:7..9}", true},
        {" 05", "10", "2", false, "{: 05..10|2}", true},  // without leading zeros the From text as typed
        {"5", "0010", "1", true, "{:0005..0010}", true},  // padded to the To text's length, not its value
        {"x", "10", "1", false, "Incorrect \"From\" value.", false},
        {"1", "", "1", false, "Incorrect \"To\" value.", false},
        {"1", "10", "1.5", false, "Incorrect \"Step\" value.", false},
        {"-999999999", "10", "1", false, "Incorrect \"From\" value.", false},
        {"99999999999", "10", "1", false, "Incorrect \"From\" value.", false},
    };
    for (const TNumRow& R : Rows) {
        bool Valid = !R.Valid;
        EXPECT_EQ(CustomNumberMacro(R.From, R.To, R.Step, R.LeadZero, &Valid), R.Expected) << R.From << " " << R.To;
        EXPECT_EQ(Valid, R.Valid) << R.From << " " << R.To;
    }
}

TEST(UrlMacroDialogs, PreviewFitsTheLabel) {
    const QFontMetrics M(QApplication::font());
    TStringList Ten;
    ExpandMacroPreview("{:1..10}", Ten);
    ASSERT_EQ(Ten.Count(), 10);
    EXPECT_EQ(MacroSampleText(Ten, M, 1000), "1,2,3,4,5,6,7,8,9,10");
    // Too narrow for all: first and last entries around " ... ", as many as fit.
    const int Narrow = M.horizontalAdvance("1,2 ... 9,10") + 1;
    EXPECT_EQ(MacroSampleText(Ten, M, Narrow), "1,2 ... 9,10");
    EXPECT_EQ(MacroSampleText(Ten, M, 2), " ... ");
    // Entries with a blank are quoted as in comma text.
    TStringList Quoted;
    Quoted.Add("a b");
    Quoted.Add("c");
    EXPECT_EQ(MacroSampleText(Quoted, M, 1000), "\"a b\",c");
    // A long expansion is not joined whole to be measured, and shows its ends.
    TStringList Many;
    ExpandMacroPreview("{:1..5000}", Many);
    ASSERT_EQ(Many.Count(), 5000);
    const QString Shown = MacroSampleText(Many, M, 200);
    EXPECT_TRUE(Shown.startsWith("1,2")) << Shown.toStdString();
    EXPECT_TRUE(Shown.endsWith("4999,5000")) << Shown.toStdString();
    // A preview is bounded whatever range is typed.
    TStringList Huge;
    ExpandMacroPreview("{:1..999999999}", Huge);
    EXPECT_LE(std::size_t(Huge.Count()), kMacroPreviewResults);
}

TEST(UrlMacroDialogs, NumericDialogKeepsThePreviewOfTheLastGoodInput) {
    TdlgCustNum D;
    D.show();
    auto* Sample = D.findChild<QLabel*>("lblSample");
    EXPECT_EQ(D.Sample(), "{:1..10}");
    EXPECT_EQ(Sample->text(), "1,2,3,4,5,6,7,8,9,10");
    D.findChild<QLineEdit*>("edtFrom")->setText("abc");
    EXPECT_EQ(D.Sample(), "Incorrect \"From\" value.");
    EXPECT_EQ(Sample->text(), "1,2,3,4,5,6,7,8,9,10");
    D.findChild<QLineEdit*>("edtFrom")->setText("8");
    D.findChild<QCheckBox*>("cbLeadZero")->setChecked(true);
    D.findChild<QLineEdit*>("edtTo")->setText("010");
    EXPECT_EQ(D.Sample(), "{:008..010}");
    EXPECT_EQ(Sample->text(), "008,009,010");
}

TEST(UrlMacroDialogs, DateMenuInsertsTheMacroAtTheCaret) {
    TdlgCustDate D;
    D.show();
    auto* Sample = D.findChild<QLineEdit*>("edtSample");
    const QList<QAction*> Items = D.MacroMenu()->actions();
    ASSERT_EQ(Items.size(), 14);
    Items[1]->trigger();  // {:0day}
    Sample->insert("-");
    Items[13]->trigger();  // {:0minute}
    EXPECT_EQ(D.Sample(), "{:0day}-{:0minute}");
    Sample->setCursorPosition(0);
    Items[9]->trigger();  // {:longyear}
    EXPECT_EQ(D.Sample(), "{:longyear}{:0day}-{:0minute}");
    EXPECT_EQ(Sample->cursorPosition(), int(QString("{:longyear}").size()));
    D.InsertMacroFromCaption("no macro here");
    EXPECT_EQ(D.Sample(), "{:longyear}{:0day}-{:0minute}");
    // The preview shows the expansion: four digits, a day and a minute.
    EXPECT_TRUE(QRegularExpression("^\\d{4}\\d\\d-\\d\\d$").match(D.findChild<QLabel*>("lblSample")->text()).hasMatch())
        << D.findChild<QLabel*>("lblSample")->text().toStdString();
}

// ---- The page -----------------------------------------------------------------------------------

struct TMacroPage {
    TDClass Project;
    std::unique_ptr<TdlgProp> D;
    QPlainTextEdit* Urls = nullptr;
    QLineEdit* Macro = nullptr;
    explicit TMacroPage(const std::string& UrlText, int CaretLine) {
        Project.SetDefaults();
        Project.Caption = "Macros";
        Project.URL = UrlText;
        D = std::make_unique<TdlgProp>();
        D->EditedProject().AssignSettings(&Project, true);
        D->show();
        QApplication::processEvents();
        Urls = D->findChild<QPlainTextEdit*>("edtURLs3");
        Macro = D->findChild<QLineEdit*>("edtMacro");
        QTextCursor C(Urls->document()->findBlockByNumber(CaretLine));
        if (CaretLine >= Urls->document()->blockCount()) C.movePosition(QTextCursor::End);
        Urls->setTextCursor(C);
        Go(kPropMacros);
    }
    void Go(int Page) const { D->Tree()->setCurrentItem(D->NodeOfPage(Page)); }
    QString Text() const { return Urls->toPlainText(); }
    void Click(const char* Name) const { D->findChild<QPushButton*>(Name)->click(); }
};

TEST(UrlMacroPage, TheCaretLineIsEditedAndWrittenBackWhereItCameFrom) {
    TMacroPage P("http://a.test/\nhttp://b.test/page\nhttp://c.test/", 1);
    EXPECT_EQ(P.Macro->text(), "http://b.test/page");
    EXPECT_EQ(P.Macro->cursorPosition(), P.Macro->text().size());
    EXPECT_FALSE(P.Macro->hasSelectedText());
    P.Macro->setCursorPosition(int(QString("http://b.test/").size()));
    P.Click("btnTomorrow");
    EXPECT_EQ(P.Macro->text(), "http://b.test/{:setdate=date+1}{:0day}-{:0month}-{:longyear}page");
    EXPECT_EQ(P.Macro->cursorPosition(), int(QString("http://b.test/{:setdate=date+1}{:0day}-{:0month}-{:longyear}").size()));
    // A selection is replaced.
    P.Macro->setText("http://b.test/XX");
    P.Macro->setSelection(14, 2);
    P.Click("btn00");
    EXPECT_EQ(P.Macro->text(), "http://b.test/{:00..99}");
    P.Go(kPropLevel);
    EXPECT_EQ(P.Text(), "http://a.test/\nhttp://b.test/{:00..99}\nhttp://c.test/");
    EXPECT_TRUE(P.D->Modified());
    // Back again and out without a change: the text stays as it is.
    P.Go(kPropMacros);
    P.Go(kPropLevel);
    EXPECT_EQ(P.Text(), "http://a.test/\nhttp://b.test/{:00..99}\nhttp://c.test/");
}

TEST(UrlMacroPage, WithNoLineAtTheCaretTheLineIsAdded) {
    struct {
        const char* Url;
        int Caret;
        const char* After;
    } Rows[] = {
        {"", 0, "http://x.test/{:A..Z}"},
        {"http://a.test/", 1, "http://a.test/\nhttp://x.test/{:A..Z}"},
    };
    for (const auto& R : Rows) {
        TMacroPage P(R.Url, R.Caret);
        EXPECT_EQ(P.Macro->text(), *R.Url ? "http://a.test/" : "http://") << R.Url;
        if (*R.Url) {
            // The caret after the final line break stands on no line.
            P.Go(kPropLevel);
            P.Urls->setPlainText("http://a.test/\n");
            P.Urls->moveCursor(QTextCursor::End);
            P.Go(kPropMacros);
            EXPECT_EQ(P.Macro->text(), "http://");
        }
        P.Macro->setText("http://x.test/");
        P.Click("btnAZ");
        P.Go(kPropLevel);
        EXPECT_EQ(P.Text(), R.After) << R.Url;
    }
}

TEST(UrlMacroPage, SavingWritesTheLineAndKeepsItPending) {
    TMacroPage P("http://a.test/", 0);
    P.Macro->setText("http://a.test/{:1..3}");
    P.D->findChild<QPushButton*>("btnApply")->setEnabled(true);
    P.Click("btnApply");
    EXPECT_EQ(P.D->EditedProject().URL, "http://a.test/{:1..3}");
    // Still pending: a later change of the line is written when the page is left.
    P.Macro->setText("http://a.test/{:4..6}");
    P.Go(kPropLevel);
    EXPECT_EQ(P.Text(), "http://a.test/{:4..6}");
}

TEST(UrlMacroPage, TestListsEveryExpansion) {
    TMacroPage P("http://a.test/p{:1..3}.html", 0);
    P.Click("btnTest");
    auto* List = P.D->findChild<QListView*>("lvTestResults");
    ASSERT_EQ(List->model()->rowCount(), 3);
    EXPECT_EQ(List->model()->index(2, 0).data().toString(), "http://a.test/p3.html");
    // Project macros expand too; a new test replaces the old results.
    P.Macro->setText("http://a.test/{:projectname}");
    P.Click("btnTest");
    ASSERT_EQ(List->model()->rowCount(), 1);
    EXPECT_EQ(P.D->MacroResults()[0], "http://a.test/Macros");
}

TEST(UrlMacroPage, CustomDialogsInsertTheirTextUnlessCancelled) {
    TMacroPage P("http://a.test/", 0);
    P.D->AskNumberMacro = [] { return QString("{:1..5|2}"); };
    P.D->AskDateMacro = [] { return QString(); };
    P.Click("btnCustNum");
    P.Click("btnCustDate");
    EXPECT_EQ(P.Macro->text(), "http://a.test/{:1..5|2}");
}

}  // namespace
