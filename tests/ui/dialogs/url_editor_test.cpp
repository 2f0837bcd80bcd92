// The project dialog's URL editor, offscreen: its colouring read back from a QTextDocument,
// the marks of dangerous lines and the trust confirmation, the completion lists typed keys open
// and what a chosen entry inserts, and the F12 command list's new line.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>

#include "store/project.h"
#include "store/project_options.h"
#include "ui/dialogs/project_props.h"
#include "ui/dialogs/url_editor.h"
#include "ui/shell/url_editor_lexer.h"

using namespace tw;

namespace {

using T = TUrlToken;

// The format over one character of a highlighted block; the default format where none is set.
QTextCharFormat FormatAt(const QTextBlock& Block, int Pos) {
    // Format ranges are half-open and counted from the block's start: a range with start 4 and
    // length 3 covers positions 4 to 6, and position 7 belongs to whatever follows. The first
    // range that holds the position wins.
    for (const QTextLayout::FormatRange& R : Block.layout()->formats())
        if (Pos >= R.start && Pos < R.start + R.length) return R.format;
    return {};
}

// Compares the text colour and whether the weight is bold, nothing else. A format with no
// foreground counts as black, so unformatted text equals a format that sets black itself. The
// background is left out, so the mark of a dangerous line does not upset a token check.
bool SameStyle(const QTextCharFormat& A, const QTextCharFormat& B) {
    const QColor Ca = A.hasProperty(QTextFormat::ForegroundBrush) ? A.foreground().color() : QColor(0, 0, 0);
    const QColor Cb = B.hasProperty(QTextFormat::ForegroundBrush) ? B.foreground().color() : QColor(0, 0, 0);
    return Ca == Cb && (A.fontWeight() == QFont::Bold) == (B.fontWeight() == QFont::Bold);
}

struct TPiece {
    const char* Text;  // a piece of the line (its first occurrence)
    TUrlToken Token;
};
// Only the characters named in Pieces are checked. The "=" between "qa" and "1" in the first row,
// for example, may have any colour.
struct TColourRow {
    const char* Line;
    std::vector<TPiece> Pieces;
};

// Each row is highlighted in its own document, then every character of each piece is compared with
// the highlighter's format for the expected token. The comparison is by look, so two tokens drawn
// alike cannot be told apart here.
TEST(UrlEditor, ColoursLinesByTheirTokens) {
    const TColourRow Rows[] = {
        {"http://user@www.example.com/dir/page.html?qa=1&qbb=2",
         {{"http://", T::Protocol}, {"user@", T::UserName}, {"www.example.com", T::Server},
          {"/dir/page.html", T::UrlBody}, {"?", T::Question}, {"qa", T::Param}, {"1", T::None}, {"&", T::Question},
          {"qbb", T::Param}}},
        {"HTTPS://Example.com/", {{"HTTPS://", T::Protocol}, {"Example.com", T::Server}, {"/", T::UrlBody}}},
        {"# a comment http://x.test/", {{"# a comment http://x.test/", T::Comment}}},
        {"see originalurl=http://x.test/", {{"see", T::None}, {"originalurl=http://x.test/", T::Comment}}},
        {"Level=3", {{"Level=", T::ResWord}, {"3", T::None}}},
        {"  cookie=a=b", {{"cookie=", T::ResWord}, {"a=b", T::None}}},
        {"ignorelogoutlinks", {{"ignorelogoutlinks", T::ResWord}}},
        {"spb2=<body", {{"spb2=", T::ResWord}}},  // the second name of a row
        {"level 3", {{"level 3", T::None}}},      // no keyword without its "="
        {"POST=user=joe&pass=x", {{"POST=", T::ResWord}, {"user", T::Param}, {"&", T::Question}, {"pass", T::Param}}},
        {"Additional=DisableScripts; depthfirst;unknown;AutoExport=c:\\x\\;101",
         {{"Additional=", T::ResWord}, {"DisableScripts", T::Addit}, {"depthfirst", T::Addit}, {"unknown", T::None},
          {"AutoExport=", T::Addit}}},
        {"add=printer", {{"add=", T::ResWord}, {"printer", T::None}}},  // a switch ends at ";" or the line's end
        {"http://a.test/p{:1..10|2}.html",
         {{"{:", T::Macro}, {"1..10|2", T::MacroEnum}, {"}", T::Macro}, {".html", T::UrlBody}}},
        {"http://a.test/{:#n}/{:a,b#x}",
         {{"#n", T::MacroDiez}, {"a,b", T::MacroEnum}, {"#x", T::MacroDiez}}},
        {"http://a.test/{:shortday}/{:roman:iv..xix}",
         {{"shortday", T::Macro}, {"roman:", T::Macro}, {"iv..xix", T::MacroEnum}}},
        {"http://a.test/{:setdate=date-1}{:file=list.txt}",
         {{"setdate=date-1", T::Macro}, {"file=", T::Macro}, {"list.txt", T::None}}},
        {"http://a.test/{:day", {{"{:day", T::Macro}}},  // a macro without its end runs to the line's end
        {"C:\\dir\\file.txt", {{"C:\\", T::Protocol}, {"dir\\file.txt", T::UrlBody}}},
        {"\\\\server\\share", {{"\\\\", T::Protocol}, {"server", T::Server}, {"\\share", T::UrlBody}}},
        {"xhttp://a", {{"xhttp://a", T::None}}},  // an address begins a word
    };
    for (const TColourRow& R : Rows) {
        QTextDocument Doc;
        // Declared after Doc, so it is destroyed before the document it is attached to.
        TUrlHighlighter H(&Doc);
        Doc.setPlainText(QString::fromUtf8(R.Line));
        H.rehighlight();  // a new highlighter colours on the next event round
        const QTextBlock Block = Doc.firstBlock();
        for (const TPiece& P : R.Pieces) {
            const int At = Block.text().indexOf(QString::fromUtf8(P.Text));
            // Ends the test when a table entry names text that its line lacks; going on would read
            // formats from position -1.
            ASSERT_GE(At, 0) << R.Line << " / " << P.Text;
            // strlen counts bytes while block positions count UTF-16 units. The two agree because
            // the pieces are plain ASCII; a piece with other characters would need its QString
            // length here.
            for (int I = At; I < At + int(std::strlen(P.Text)); ++I)
                EXPECT_TRUE(SameStyle(FormatAt(Block, I), TUrlHighlighter::Format(P.Token)))
                    << R.Line << ": '" << P.Text << "' at " << I << " is not " << UrlTokenName(P.Token);
        }
    }
}

TEST(UrlEditor, LexerSpansStayInsideLongAndOddLines) {
    // A megabyte line: the spans end inside the lexed part, in order.
    std::u16string Long = u"http://a.test/";
    // 14 characters of address plus 1048576 of "x". The lexer may stop early, so the check below
    // holds the last span's end against kMaxLexedLine, not against the length of the line.
    Long.append(1 << 20, u'x');
    std::vector<TUrlTokenSpan> Spans;
    LexUrlEditorLine(Long, Spans);
    ASSERT_FALSE(Spans.empty());
    EXPECT_LE(std::size_t(Spans.back().Start + Spans.back().Length), kMaxLexedLine);
    // Macros left open or empty, bare address prefixes, separators with no names between them, and
    // halves of surrogate pairs standing alone.
    for (std::u16string_view Odd : {std::u16string_view(u"{:"), std::u16string_view(u"{:}"), std::u16string_view(u"http://"),
                                    std::u16string_view(u"a:\\"), std::u16string_view(u"\\\\"),
                                    std::u16string_view(u"post=&&==?"), std::u16string_view(u"add=;;;"),
                                    std::u16string_view(u"{:roman:"), std::u16string_view(u"\xd800{:\xdc00}")}) {
        // Spans still holds the result of the line before, so the lexer has to replace the
        // contents, not append to them. Spans left from the long line would break the bound on End
        // below.
        LexUrlEditorLine(Odd, Spans);
        int End = 0;
        for (const TUrlTokenSpan& S : Spans) {
            // Spans may leave gaps but may not overlap or run backwards: after a span over 0 to 2
            // exclusive, the next may start at 2 or later, not at 1.
            EXPECT_GE(S.Start, End);
            EXPECT_GT(S.Length, 0);
            End = S.Start + S.Length;
        }
        // A line that yields no spans passes, as End is then still 0.
        EXPECT_LE(std::size_t(End), Odd.size());
    }
}

// The rows become the lines of one document, so a mark that spilled into a neighbouring line would
// show up as well. Case and leading spaces do not matter. For "Additional=" the switch decides:
// DeleteOldFiles is marked, DisableScripts is not.
TEST(UrlEditor, DangerousLinesAreMarked) {
    const struct {
        const char* Line;
        bool Marked;
    } Rows[] = {
        {"RunAfter=/usr/bin/touch x", true}, {"  runbefore=x", true},        {"LogFile=/tmp/x.log", true},
        {"WARCFile=/tmp/a.warc", true},      {"dllfilter=a.so", true},        {"Additional=DeleteOldFiles", true},
        {"add=depthfirst;autoexport=/x;1", true}, {"Additional=DisableScripts", false}, {"http://a.test/", false},
        {"# runafter=x", false},             {"Level=2", false},
    };
    QTextDocument Doc;
    TUrlHighlighter H(&Doc);
    QStringList Text;
    for (const auto& R : Rows) Text << R.Line;
    Doc.setPlainText(Text.join("\n"));
    H.rehighlight();
    for (const auto& R : Rows) {
        // The distance from the table's start is the row's index and also its block number. This
        // needs R to be a reference into Rows and each row to be a single line.
        const QTextBlock B = Doc.findBlockByNumber(int(&R - Rows));
        EXPECT_EQ(B.userState() == TUrlHighlighter::kMarkedLine, R.Marked) << R.Line;
        // Position 0 is a space in the "  runbefore=x" row, so the mark has to cover the indent
        // too.
        EXPECT_EQ(FormatAt(B, 0).background().color() == TUrlHighlighter::MarkColor(), R.Marked) << R.Line;
    }
}

// The last character of each line is the key just typed, and the text before it decides the list.
// ":" counts only after "{", and ";" opens the switches on an "additional=" or "add=" line but
// nothing on a "cookie=" line.
TEST(UrlEditor, KeysOpenTheirCompletionList) {
    const struct {
        const char16_t* Line;  // the line after the key, the caret at its end
        TUrlCompletion List;
    } Rows[] = {
        {u"http://a.test/{:", TUrlCompletion::Macros},
        {u"http://a.test/:", TUrlCompletion::None},
        {u"{:SetDate=", TUrlCompletion::SetDate},
        {u"{:setDATE=", TUrlCompletion::SetDate},
        {u"{:date=", TUrlCompletion::None},
        {u"Additional=", TUrlCompletion::Additional},
        {u"ADD=DepthFirst;", TUrlCompletion::Additional},
        {u"additional=a;b=", TUrlCompletion::Additional},
        {u"Accept=", TUrlCompletion::Accept},
        {u"acceptlanguage=", TUrlCompletion::Accept},
        {u"cookie=a;", TUrlCompletion::None},
        {u"", TUrlCompletion::None},
    };
    for (const auto& R : Rows) {
        const std::u16string_view L(R.Line);
        EXPECT_EQ(UrlCompletionFor(L, L.size()), R.List) << QString::fromStdU16String(std::u16string(L)).toStdString();
    }
    // Exact sizes: adding or removing an entry in either list means changing the number here.
    EXPECT_EQ(UrlCompletionEntries(TUrlCompletion::Macros).size(), 35u);
    EXPECT_EQ(UrlCompletionEntries(TUrlCompletion::Additional).size(), 36u);
    // What a chosen entry inserts.
    EXPECT_EQ(UrlCompletionText("Day", true), "Day}");
    // The flag asks for a closing "}", but "SetDate=" stays open because its offset is still to be
    // chosen.
    EXPECT_EQ(UrlCompletionText("SetDate=", true), "SetDate=");
    EXPECT_EQ(UrlCompletionText("DepthFirst", false), "DepthFirst");
    // Entries hold their backslashes doubled and the inserted text has them single: c:\\dir\\;101
    // becomes c:\dir\;101.
    EXPECT_EQ(UrlCompletionText("AutoExport=c:\\\\dir\\\\;101", false), "AutoExport=c:\\dir\\;101");
    // No "}" is added here although the flag is true.
    EXPECT_EQ(UrlCompletionText("CollectEMails=c:\\\\file.txt", true), "CollectEMails=c:\\file.txt");
}

// Keys are sent to the editor itself, and ChooseCompletion takes the place of picking a row in the
// popup. The sections share one editor, so each clears the text before it types its own.
TEST(UrlEditor, TypingOpensTheListsAndAChoiceIsInserted) {
    TUrlEditor E;
    E.show();
    E.setFocus();
    QTest::keyClicks(&E, "http://a.test/{");
    EXPECT_EQ(E.OpenList(), TUrlCompletion::None);
    QTest::keyClicks(&E, ":");
    EXPECT_EQ(E.OpenList(), TUrlCompletion::Macros);
    EXPECT_TRUE(E.MacroAutoBrace);
    EXPECT_TRUE(E.Completer()->popup()->isVisible());
    E.ChooseCompletion("Day");
    EXPECT_EQ(E.toPlainText(), "http://a.test/{:Day}");
    // What was typed after the list opened filters it and gives way to the choice.
    QTest::keyClicks(&E, "/{:");
    QTest::keyClicks(&E, "sh");
    EXPECT_EQ(E.Completer()->completionPrefix(), "sh");
    // The typed "sh" is replaced, not extended: "{:sh" turns into "{:ShortDay}", not
    // "{:shShortDay}".
    E.ChooseCompletion("ShortDay");
    EXPECT_EQ(E.toPlainText(), "http://a.test/{:Day}/{:ShortDay}");
    // "=" after SetDate: the offsets, closed with "}".
    E.clear();
    QTest::keyClicks(&E, "http://a.test/{:");
    E.ChooseCompletion("SetDate=");
    EXPECT_EQ(E.toPlainText(), "http://a.test/{:SetDate=");
    QTest::keyClicks(&E, "x");
    // Closes any list still showing, so that the next section's list is opened by its own keys.
    E.Completer()->popup()->hide();
    E.clear();
    // "{:" opens the macro list on the way; the final "=" has to switch it to the offsets.
    QTest::keyClicks(&E, "{:SetDate=");
    EXPECT_EQ(E.OpenList(), TUrlCompletion::SetDate);
    E.ChooseCompletion("date+10");
    EXPECT_EQ(E.toPlainText(), "{:SetDate=date+10}");
    // On an "additional=" line: the switches, no "}".
    E.clear();
    QTest::keyClicks(&E, "Additional=DepthFirst;");
    EXPECT_EQ(E.OpenList(), TUrlCompletion::Additional);
    // The macro sections needed this flag true, so opening the switches must reset it; otherwise
    // the choice below would end in "}".
    EXPECT_FALSE(E.MacroAutoBrace);
    E.ChooseCompletion("AutoExport=c:\\\\dir\\\\;101");
    EXPECT_EQ(E.toPlainText(), "Additional=DepthFirst;AutoExport=c:\\dir\\;101");
    // Escape closes the list and leaves the text.
    E.clear();
    QTest::keyClicks(&E, "Accept=");
    EXPECT_EQ(E.OpenList(), TUrlCompletion::Accept);
    // Sent to the popup, not to the editor, since an open popup is what receives the keyboard.
    QTest::keyClick(E.Completer()->popup(), Qt::Key_Escape);
    EXPECT_FALSE(E.Completer()->popup()->isVisible());
    EXPECT_EQ(E.toPlainText(), "Accept=");
}

struct TF12Row {
    const char* Before;
    // Counted from 0; the caret is put at the start of that line.
    int CaretLine;
    int Choice;  // a row of the command list, -1 for none
    const char* After;
    const char* LineWhileOpen;  // the caret's line while the list is open
};

TEST(UrlEditor, F12PutsTheCommandOnANewLine) {
    // Looked up by name, so the table does not depend on where the command stands in the list.
    int Level = -1;
    for (std::size_t I = 0; I < UrlCommands().size(); ++I)
        if (std::string_view(UrlCommands()[I].Name) == "Level=") Level = int(I);
    // -1 means "no choice" in the rows below, so a failed lookup must end the test here.
    ASSERT_GE(Level, 0);
    const TF12Row Rows[] = {
        {"http://a.test/", 0, -1, "http://a.test/", ""},
        {"http://a.test/", 0, Level, "http://a.test/\nLevel=1", ""},
        {"a\nb", 0, -1, "a\nb", ""},
        {"a\nb", 0, Level, "a\nLevel=1\n\nb", ""},
        {"a\n\nb", 0, -1, "a\n\nb", ""},  // a blank line of the user's own stays
        {"", 0, Level, "Level=1", ""},
        {"a\n\nb", 1, Level, "a\nLevel=1\nb", ""},  // an empty caret line takes the command
    };
    for (const TF12Row& R : Rows) {
        TUrlEditor E;
        E.setPlainText(R.Before);
        E.setTextCursor(QTextCursor(E.document()->findBlockByNumber(R.CaretLine)));
        // No row expects "?", so a list that never opened fails the comparison.
        QString WhileOpen = "?";
        // Runs inside the key press, in place of the real list, and so sees the text as it is
        // between opening and choosing.
        E.ChooseCommand = [&](const QPoint&) {
            WhileOpen = E.textCursor().block().text();
            return R.Choice;
        };
        QTest::keyClick(&E, Qt::Key_F12);
        EXPECT_EQ(WhileOpen, R.LineWhileOpen) << R.Before;
        EXPECT_EQ(E.toPlainText(), R.After) << R.Before << " choice " << R.Choice;
    }
    // The command's own text, not its name.
    for (const TUrlCommand& C : UrlCommands())
        if (std::string_view(C.Name) == "SkipParsingBefore2=") EXPECT_STREQ(C.Text, "SkipParsingBefore=<body");
}

// ---- In the dialog ------------------------------------------------------------------------------

struct TAddress {
    // Declared before D and so destroyed after it: the dialog keeps a pointer to this project.
    TDClass Project;
    std::unique_ptr<TdlgProp> D;
    // Found by object name and owned by the dialog; null if no such child exists.
    TUrlEditor* Urls = nullptr;
    TAddress(const std::string& UrlText, bool Untrusted, bool Template = false) {
        Project.SetDefaults();
        Project.Caption = "Editor";
        Project.URL = UrlText;
        // Set before AssignSettings below, so that the edited project is filled from a source
        // whose trust is already decided.
        SetProjectOptionsTrusted(Project, !Untrusted);
        D = std::make_unique<TdlgProp>();
        D->TemplateMode = Template;
        D->SourceProject = &Project;
        D->EditedProject().AssignSettings(&Project, true);
        // isVisible() is true only when the parents are shown as well, so the label checks in the
        // tests depend on this.
        D->show();
        QApplication::processEvents();
        Urls = D->findChild<TUrlEditor*>("edtURLs3");
    }
};

// Runs once for each answer. The question has to quote the dangerous lines and leave out the plain
// address.
TEST(UrlEditor, AProjectFromOutsideIsTrustedOnlyWhenTheUserConfirms) {
    for (const bool Yes : {false, true}) {
        TAddress A("http://a.test/\nRunAfter=/usr/bin/touch /tmp/x\nLogFile=/tmp/l.log", true);
        ASSERT_NE(A.Urls, nullptr);
        EXPECT_TRUE(A.D->findChild<QLabel*>("lblUntrusted")->isVisible());
        QString Asked;
        // Answers in place of a message box, which would block the test.
        A.D->AskYesNo = [&](const QString& Q) {
            Asked = Q;
            return Yes;
        };
        A.D->findChild<QPushButton*>("btnTrustLines")->click();
        EXPECT_TRUE(Asked.contains("RunAfter=/usr/bin/touch /tmp/x")) << Asked.toStdString();
        EXPECT_TRUE(Asked.contains("LogFile=/tmp/l.log"));
        EXPECT_FALSE(Asked.contains("http://a.test/"));
        EXPECT_EQ(A.D->findChild<QLabel*>("lblUntrusted")->isVisible(), !Yes);
        // Pressed after a No as well: applying the settings must not grant trust by itself.
        A.D->findChild<QPushButton*>("btnApply")->click();
        EXPECT_EQ(ProjectOptionsTrusted(A.Project), Yes);
        EXPECT_EQ(ProjectOptionsTrusted(A.D->EditedProject()), Yes);
    }
    // A project of the user's own shows no question.
    TAddress Own("RunAfter=/bin/true", false);
    // The line is one that gets marked, yet no label shows: the project's trust decides, not the
    // text.
    EXPECT_FALSE(Own.D->findChild<QLabel*>("lblUntrusted")->isVisible());
}

TEST(UrlEditor, F12InTheDialogOnlyOutsideTemplateMode) {
    for (const bool Template : {false, true}) {
        TAddress A("Level=2", false, Template);
        int Opened = 0;
        // Counts the call and returns -1, so no command is inserted and the text can be compared
        // unchanged.
        A.Urls->ChooseCommand = [&](const QPoint&) { return ++Opened, -1; };
        // Takes the focus away from the editor, so the first F12 reaches the dialog and only the
        // second goes to the editor. One opening for each makes 2.
        A.D->Tree()->setFocus();
        QTest::keyClick(A.D.get(), Qt::Key_F12);
        QTest::keyClick(A.Urls, Qt::Key_F12);
        EXPECT_EQ(Opened, Template ? 0 : 2);
        EXPECT_EQ(A.Urls->toPlainText(), "Level=2");
    }
}

}  // namespace
