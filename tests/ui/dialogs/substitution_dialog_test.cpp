// The URL substitution rules window and the rule forms it reads and writes, offscreen.
#include "ui/dialogs/substitution_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "foundation/string_list.h"
#include "store/project.h"
#include "ui/dialogs/dialog_checks.h"
#include "ui/shell/settings_table.h"

using namespace tw;

namespace {

// Outside quotes a blank or TAB separates fields as a comma does, but blanks around a comma add no
// empty field. Inside quotes a doubled quote means one quote, and an unclosed quote runs to the
// end of the line. A closing quote ends its field even without a comma, so "x"y,z gives three. An
// empty line has no fields, while "a," has two.
TEST(SubstRules, CsvLineSplitting) {
    struct Case {
        const char* Line;
        std::vector<std::string> Fields;
    } Cases[] = {
        {"a,b,c,d", {"a", "b", "c", "d"}},
        {"\"a,b\",\"c d\",\"say \"\"hi\"\"\"", {"a,b", "c d", "say \"hi\""}},
        // An unquoted blank splits, so the later fields move one place to the right.
        {"*.com,old text,new", {"*.com", "old", "text", "new"}},
        {"  a ,  b  ", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"\"unclosed, value", {"unclosed, value"}},
        {"\"x\"y,z", {"x", "y", "z"}},
        {"", {}},
        {"a\tb", {"a", "b"}},
    };
    for (const Case& C : Cases) EXPECT_EQ(SplitSubstCsvLine(C.Line), C.Fields) << C.Line;
}

// Words match in any letter case, and a number stands for itself, even -2. Whatever cannot be
// read, including a number too large for an int, falls back to 0, the URL rule.
TEST(SubstRules, KindWords) {
    struct Case {
        const char* Word;
        int Kind;
    } Cases[] = {{"Filenames", 1}, {"DISABLED", 2}, {"html text", 3}, {"URLs", 0}, {"5", 5},
                 {"", 0},          {"x1", 0},       {"99999999999999", 0}, {"-2", -2}};
    for (const Case& C : Cases) EXPECT_EQ(SubstKindFromWord(C.Word), C.Kind) << C.Word;
}

// A rule is mask, text to find and replacement, parted by TABs, with an optional fourth field for
// the kind: X is 1, D is 2, T is 3, and no letter is 0. The third rule has an empty replacement
// but keeps its TAB, as otherwise D would be read as the replacement.
TEST(SubstRules, RuleTextRoundTripAndKindLetters) {
    const std::string Text = "*a.com*\tx\ty\r\n*b*\tp\tq\tX\r\n*c*\tr\t\tD\r\n*d*\t<b>\t<i>\tT\r\n";
    const std::vector<TSubstRow> Rows = SubstRowsFromText(Text);
    ASSERT_EQ(Rows.size(), 4u);
    EXPECT_EQ(Rows[1], (TSubstRow{1, "*b*", "p", "q"}));
    EXPECT_EQ(Rows[2].Kind, 2);
    EXPECT_EQ(Rows[3].Kind, 3);
    // Writing the parsed rows must give the same bytes, which covers order, letters and the empty
    // field at once.
    EXPECT_EQ(SubstRowsToText(Rows), Text);
    // A code other than 1 to 3 shows and is written as a URL rule; empty lines are no rules.
    EXPECT_EQ(SubstRowsToText({{5, "m", "s", "r"}}), "m\ts\tr\r\n");
    EXPECT_EQ(SubstRowsFromText("\r\n\r\nm\ts\tr\n\n").size(), 1u);
}

TEST(SubstRules, FieldsNeverShiftTheRuleLine) {
    // A TAB or line break inside a pasted or loaded value would move the fields of the written
    // rule (or make two rules of one): it becomes a blank.
    const std::vector<TSubstRow> Rows = {{0, "*a\tb*", "x\ry", "p\nq"}};
    EXPECT_EQ(SubstRowsToText(Rows), "*a b*\tx y\tp q\r\n");
    // The quotes hold the TAB inside the first value, where a bare one would split it; it turns
    // into a blank on reading, before the rule text is ever written.
    const std::vector<TSubstRow> Back = SubstRowsFromCsv("\"*a\tb*\",\"x\",\"y\",\"Disabled\"\r\n");
    ASSERT_EQ(Back.size(), 1u);
    EXPECT_EQ(Back[0], (TSubstRow{2, "*a b*", "x", "y"}));
}

// The clipboard form is four label lines, each followed by its value line, so a rule needs eight
// lines. Lines after the eighth are ignored, and the kind may be a word or a number.
TEST(SubstRules, ClipboardForms) {
    const TSubstRow Row{3, "*.com/*", "<b>", "<strong>"};
    const std::string Copied = SubstRowToClipboard(Row);
    EXPECT_EQ(Copied, "URL:\r\n*.com/*\r\nReplace:\r\n<b>\r\nWith:\r\n<strong>\r\nApply to:\r\nHTML Text\r\n");
    TSubstRow Back;
    ASSERT_TRUE(SubstRowFromClipboard(Copied, Back));
    EXPECT_EQ(Back, Row);

    // Kind is compared for the texts that are read; for the refused ones it is a filler.
    struct Case {
        const char* Text;
        bool Read;
        int Kind;
    } Cases[] = {
        {"URL:\na\nReplace:\nb\nWith:\nc\nApply to:", false, 0},  // seven lines: nothing
        {"URL:\na\nReplace:\nb\nWith:\nc\nApply to:\n5", true, 5},
        {"URL:\na\nReplace:\nb\nWith:\nc\nApply to:\nfilenames\nmore", true, 1},
        {"url:\na\nReplace:\nb\nWith:\nc\nApply to:\nURLs", false, 0},  // the marker's case counts
        {"", false, 0},
    };
    for (const Case& C : Cases) {
        // The row starts with values no case produces, so a refused text can be seen to leave the
        // caller's row as it was.
        TSubstRow R{9, "keep", "", ""};
        EXPECT_EQ(SubstRowFromClipboard(C.Text, R), C.Read) << C.Text;
        if (C.Read) EXPECT_EQ(R, (TSubstRow{C.Kind, "a", "b", "c"})) << C.Text;
        else EXPECT_EQ(R.Mask, "keep");
    }
}

TEST(SubstRules, CsvReadsBackUnchangedAndPythonAgrees) {
    // The values hold what CSV finds hard: quotes, a comma with a blank, empty fields and trailing
    // blanks, which would be lost if written without quotes.
    const std::vector<TSubstRow> Rows = {
        {0, "*server.com*", "say \"hi\"", "a, b"},
        {1, "*x y*", "", "with blanks  "},
        {2, "*", ",", "\""},
        {3, "*.htm", "<b>", ""},
    };
    const std::string Csv = SubstRowsToCsv(Rows);
    EXPECT_EQ(SubstRowsFromCsv(Csv), Rows);
    // A line with one value is no rule; a missing replacement and kind are empty.
    EXPECT_EQ(SubstRowsFromCsv("only\r\n*a*,b\r\n"), (std::vector<TSubstRow>{{0, "*a*", "b", ""}}));

    // Another program's reader sees the same four values.
    QTemporaryDir Dir;
    const QString File = Dir.filePath("rules.csv");
    QFile F(File);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Csv.data(), qint64(Csv.size()));
    // Closing flushes the buffered bytes; Python opens the file by name and would otherwise find
    // it short or empty.
    F.close();
    QProcess P;
    // Needs python3 on the path. newline='' passes the line breaks unchanged to the csv module,
    // which does its own line handling.
    P.start("python3", {"-c",
                        "import csv,sys,json\n"
                        "print(json.dumps(list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))))",
                        File});
    ASSERT_TRUE(P.waitForFinished(60000));
    ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    // The expected text follows the json.dumps default of a blank after each comma, and trimmed()
    // removes the line break that print adds.
    EXPECT_EQ(P.readAllStandardOutput().trimmed().toStdString(),
              R"([["*server.com*", "say \"hi\"", "a, b", "URLs"], ["*x y*", "", "with blanks  ", "Filenames"], )"
              R"(["*", ",", "\"", "Disabled"], ["*.htm", "<b>", "", "HTML Text"]])");
}

// Right minus left must reach 495: 510 - 10 = 500 passes and 504 - 10 = 494 does not. A height of
// 400 passes and 389 does not. The left edge may be 1899 but not 1900, so more than 20 pixels must
// reach onto the 1920 screen; the right and bottom edges may lie beyond it.
TEST(SubstRules, RememberedBounds) {
    struct Case {
        int L, T, R, B;
        bool Usable;
    } Cases[] = {
        {10, 10, 510, 410, true},     {10, 10, 504, 410, false},  // narrower than 495
        {10, 10, 510, 399, false},    {1900, 10, 2500, 500, false},  // off the 1920 screen
        {-1, -1, -1, -1, false},      {1899, 1059, 2500, 1500, true},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(SubstBoundsUsable(C.L, C.T, C.R, C.B, 1920, 1080), C.Usable) << C.L << " " << C.R << " " << C.B;
}

// Project and Settings belong to the fixture and so outlive the dialogs, which read them when made
// and write to them when closed. A test can thus open a second dialog on the same data or look at
// the result after the first is gone.
struct SubstFixture : ::testing::Test {
    TDClass Project;
    TShellSettings Settings;
    std::vector<QString> Asked, Informed;
    bool AnswerYes = true;

    // Replaces the dialog's question, message and error outlets with recorders, and is called
    // right after construction, before a command could use them. An error fails the test unless
    // the test puts in its own OnError.
    void Hook(TdlgSubst& D) {
        D.AskAddRule = [this](const QString& Q) {
            Asked.push_back(Q);
            return AnswerYes;
        };
        D.Inform = [this](const QString& Title, const QString& Text) { Informed.push_back(Title + "|" + Text); };
        D.OnError = [](const QString& Text) { ADD_FAILURE() << Text.toStdString(); };
    }
    static QLineEdit* Edit(TdlgSubst& D, const char* Name) { return D.findChild<QLineEdit*>(Name); }
    // setText emits textChanged as typing does, so the state of the Add button follows these
    // calls.
    static void Fill(TdlgSubst& D, const char* U, const char* R, const char* W) {
        Edit(D, "edtURL")->setText(U);
        Edit(D, "edtReplace")->setText(R);
        Edit(D, "edtWith")->setText(W);
    }
};

TEST_F(SubstFixture, ShowsRulesAndWritesThemBackOnOkOnly) {
    Project.Substs = "*a*\tx\ty\r\n*b*\tp\tq\tX\r\n";
    Project.ApplyAllSubsts = true;
    {
        TdlgSubst D(Project, &Settings);
        Hook(D);
        twtest::CheckTable(D, kSubstControls);
        for (const TSubstMenuItem& M : kSubstMenu) EXPECT_NE(D.findChild<QAction*>(M.Name), nullptr) << M.Name;
        EXPECT_EQ(D.Rows().size(), 2u);
        EXPECT_TRUE(D.findChild<QCheckBox*>("cbApplyAll")->isChecked());
        // The dialog edits its own copy of the rules: clearing it and then cancelling must leave
        // the project's text alone.
        D.ClearRules();
        D.reject();
    }
    EXPECT_EQ(Project.Substs, "*a*\tx\ty\r\n*b*\tp\tq\tX\r\n");
    TdlgSubst D(Project, &Settings);
    Hook(D);
    D.SetCurrentRow(1);
    // The selection travels with the moved rule, so a second call would go on moving the same one.
    D.MoveRow(-1);
    EXPECT_EQ(D.CurrentRow(), 0);
    D.findChild<QCheckBox*>("cbApplyAll")->setChecked(false);
    D.findChild<QPushButton*>("btnOK")->click();
    EXPECT_EQ(D.result(), QDialog::Accepted);
    // The rules swapped places as a whole: the X stays with *b*.
    EXPECT_EQ(Project.Substs, "*b*\tp\tq\tX\r\n*a*\tx\ty\r\n");
    EXPECT_FALSE(Project.ApplyAllSubsts);
    EXPECT_TRUE(Asked.empty());
}

// Follows one rule through the edits and the list. The question at OK comes when the edits hold a
// complete rule that was not added, and the cases here differ in the replacement text and in what
// was done before.
TEST_F(SubstFixture, AddRemoveAndTheQuestionAtOk) {
    TdlgSubst D(Project, &Settings);
    Hook(D);
    auto* Add = D.findChild<QPushButton*>("btnAdd");
    EXPECT_FALSE(Add->isEnabled());
    Fill(D, "*a*", "", "");
    EXPECT_FALSE(Add->isEnabled());
    Fill(D, "*a*", "x", "");  // an empty replacement is a rule too
    ASSERT_TRUE(Add->isEnabled());
    Add->click();
    EXPECT_EQ(D.Rows(), (std::vector<TSubstRow>{{0, "*a*", "x", ""}}));
    EXPECT_TRUE(Edit(D, "edtURL")->text().isEmpty());

    // Remove puts the rule back into the edits; OK at once does not offer it again.
    D.SetCurrentRow(0);
    D.RemoveRule();
    EXPECT_TRUE(D.Rows().empty());
    EXPECT_EQ(Edit(D, "edtReplace")->text(), "x");
    Edit(D, "edtWith")->setText("");
    // The replacement is now y, so the edits no longer hold the rule that was removed, and OK must
    // ask about it.
    Fill(D, "*a*", "x", "y");
    D.RemoveRule();  // nothing focused: nothing removed, the mark is not set by it
    {
        TdlgSubst Other(Project, &Settings);
        Hook(Other);
        Fill(Other, "*z*", "1", "");
        Other.ConfirmAndAccept();  // an empty With is never offered
        EXPECT_TRUE(Asked.empty());
    }
    D.ConfirmAndAccept();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], "Do you want to add the following rule?\n\n*a*");
    // The answer was yes, so the rule joined the list before the list was written to the project.
    EXPECT_EQ(Project.Substs, "*a*\tx\ty\r\n");
}

// The removed rule has a replacement here, unlike the one with an empty With above. Its return to
// the edits is therefore the one thing that keeps the question away.
TEST_F(SubstFixture, RemoveThenOkDoesNotAsk) {
    Project.Substs = "*a*\tx\ty\r\n";
    TdlgSubst D(Project, &Settings);
    Hook(D);
    D.SetCurrentRow(0);
    D.RemoveRule();
    D.ConfirmAndAccept();
    EXPECT_TRUE(Asked.empty());
    EXPECT_EQ(Project.Substs, "");
}

TEST_F(SubstFixture, TestUsesOnlyUrlAndFileNameRules) {
    // The disabled and page-text rules come first; taken as URL rules they would end the pass.
    Project.Substs = "*\tpath\tDISABLED\tD\r\n*\tpath\tTEXT\tT\r\n*server.com*\tfile\tpage\r\n*\t.html\t.htm\tX\r\n";
    TdlgSubst D(Project, &Settings);
    Hook(D);
    Edit(D, "edtTest")->setText("http://www.server.com/path/file.html");
    // The third rule turns file.html into page.html and ends the pass, since the box for applying
    // all rules is off.
    EXPECT_EQ(D.TestResult(), "http://www.server.com/path/page.html");
    D.findChild<QCheckBox*>("cbApplyAll")->setChecked(true);
    // With the box on, the file name rule also runs on the result of the third one: page.html
    // becomes page.htm.
    EXPECT_EQ(D.TestResult(), "http://www.server.com/path/page.htm");
    D.findChild<QPushButton*>("btnTest")->click();
    ASSERT_EQ(Informed.size(), 1u);
    EXPECT_EQ(Informed[0], "URL Substitutes Test|http://www.server.com/path/page.htm");
}

TEST_F(SubstFixture, ClipboardAndMenuState) {
    Project.Substs = "*a*\tx\ty\tT\r\n*b*\tp\tq\r\n";
    TdlgSubst D(Project, &Settings);
    Hook(D);
    auto* Up = D.findChild<QAction*>("miMoveUp");
    auto* Down = D.findChild<QAction*>("miMoveDown");
    D.SetCurrentRow(0);
    EXPECT_FALSE(Up->isEnabled());
    EXPECT_TRUE(Down->isEnabled());
    D.SetCurrentRow(1);
    EXPECT_TRUE(Up->isEnabled());
    EXPECT_FALSE(Down->isEnabled());
    D.SetCurrentRow(0);
    D.CopyRow();
    // The state of Paste depends on the clipboard, so it is brought up to date after each change
    // to it.
    D.UpdateCommands();
    EXPECT_TRUE(D.findChild<QAction*>("miPaste")->isEnabled());
    ASSERT_TRUE(D.PasteRow());
    D.DuplicateRow();
    // Both copies carry kind 3 along with the texts. One ends up beside the original and the other
    // after *b*.
    EXPECT_EQ(D.Rows(), (std::vector<TSubstRow>{{3, "*a*", "x", "y"}, {3, "*a*", "x", "y"}, {0, "*b*", "p", "q"},
                                                 {3, "*a*", "x", "y"}}));
    QApplication::clipboard()->setText("not a rule");
    D.UpdateCommands();
    EXPECT_FALSE(D.findChild<QAction*>("miPaste")->isEnabled());
    // The command checks the clipboard itself and does not rely on the disabled menu item.
    EXPECT_FALSE(D.PasteRow());
    // Ctrl+Down on the grid moves the focused row.
    D.SetCurrentRow(0);
    QTest::keyClick(D.findChild<QWidget*>("List"), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(D.CurrentRow(), 1);
}

TEST_F(SubstFixture, LoadAndSaveFiles) {
    QTemporaryDir Dir;
    const QString File = Dir.filePath("r.csv");
    // The mask has a blank, the find text has quotes and the replacement has a comma, so the file
    // is right only if quoting works in both directions.
    Project.Substs = "*x y*\t\"q\"\ta,b\tD\r\n";
    {
        TdlgSubst D(Project, &Settings);
        Hook(D);
        ASSERT_TRUE(D.SaveRules(File));
    }
    TDClass Other;
    TdlgSubst D(Other, &Settings);
    Hook(D);
    ASSERT_TRUE(D.LoadRules(File));
    D.accept();
    EXPECT_EQ(Other.Substs, Project.Substs);
    std::vector<QString> Errors;
    // Takes the place of the hook that fails the test, because the missing file below is meant to
    // report an error, and just once.
    D.OnError = [&](const QString& T) { Errors.push_back(T); };
    EXPECT_FALSE(D.LoadRules(Dir.filePath("missing.csv")));
    EXPECT_EQ(Errors.size(), 1u);
}

// Remembered values are checked one by one: 400 - 10 = 390 is too narrow for a window and 5000 is
// refused, yet 222 and the test address from the same settings are used.
TEST_F(SubstFixture, RemembersWindowAndTestTexts) {
    Settings.SetInt(TSetting::URLSubstsLeft, 10);
    Settings.SetInt(TSetting::URLSubstsTop, 10);
    Settings.SetInt(TSetting::URLSubstsRight, 400);  // narrower than the minimum: ignored
    Settings.SetInt(TSetting::URLSubstsBottom, 500);
    Settings.SetInt(TSetting::URLSubsts2, 5000);      // out of range: ignored
    Settings.SetInt(TSetting::URLSubsts1, 222);
    Settings.SetText(TSetting::URLSubstsTestURL, "http://remembered/");
    TdlgSubst D(Project, &Settings);
    Hook(D);
    EXPECT_GE(D.width(), kSubstMinWidth);
    EXPECT_EQ(Edit(D, "edtTest")->text(), "http://remembered/");
    // Nothing was stored for this edit, so it starts with the built-in address.
    EXPECT_EQ(Edit(D, "edtRef")->text(), "http://www.server.com/");
    Edit(D, "edtTest")->setText("");
    Edit(D, "edtRef")->setText("");
    D.reject();
    EXPECT_EQ(Settings.Int(TSetting::URLSubsts1), 222);
    EXPECT_EQ(Settings.Text(TSetting::URLSubstsTestURL), "http://remembered/");  // an empty one is not kept
    EXPECT_EQ(Settings.Text(TSetting::URLSubstsTestRef), "");
    // Cancel also stores the window's bounds: the refused width of 390 has been replaced by the
    // real one.
    EXPECT_EQ(Settings.Int(TSetting::URLSubstsRight) - Settings.Int(TSetting::URLSubstsLeft), D.width());
}

}  // namespace
