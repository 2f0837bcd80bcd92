// Source editor tabs: the colouring chosen for a file, tab captions, files of any bytes opened
// and saved unchanged, the size limit, long lines, page source read-only, the command states,
// and files read off the main thread.
#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>
#include <QAction>
#include <vector>
#include <QSignalSpy>
#include <QThread>
#include <QCoreApplication>
#include <QTabWidget>
#include <filesystem>
#include <sys/stat.h>

#include "support/test_support.h"
#include "platform/thread_pool.h"
#include "ui/monitor/source_editor.h"

using namespace tw;
using namespace twtest;
namespace fs = std::filesystem;

namespace {

// Opens a file tab and waits for its read: the editor, or null when the read failed (the tab
// is then gone again).
TSourceEditor* OpenRead(TSourceEditorTabs& Tabs, const std::string& Path) {
    QSignalSpy Spy(&Tabs, &TSourceEditorTabs::Loaded);
    TSourceEditor* E = Tabs.OpenSourceEditorTab(Path, {}, nullptr);
    if (!E) return nullptr;
    if (Spy.isEmpty() && !Spy.wait(30000)) return nullptr;
    return Spy.first().at(1).toBool() ? E : nullptr;
}

// Reads a file into the current editor through Open and waits for the read.
bool OpenInto(TSourceEditorTabs& Tabs, const std::string& Path) {
    QSignalSpy Spy(&Tabs, &TSourceEditorTabs::Loaded);
    Tabs.OpenFile(Path);
    if (Spy.isEmpty() && !Spy.wait(30000)) return false;
    return Spy.first().at(1).toBool();
}

}  // namespace

TEST(SourceEditor, ColouringByNameAndType) {
    struct Case {
        std::string Name, Type;
        TSourceLexer Lexer;
    };
    const Case Cases[] = {
        {"/s/app.js", "", TSourceLexer::JavaScript},
        {"/s/APP.JS", "", TSourceLexer::JavaScript},
        {"/s/app.js.primary", "", TSourceLexer::JavaScript},
        {"/s/lib.js@v=2", "", TSourceLexer::JavaScript},
        {"/s/x", "application/x-javascript", TSourceLexer::JavaScript},
        {"/s/site.css", "", TSourceLexer::Css},
        {"/s/style", "text/css; charset=utf-8", TSourceLexer::Css},
        {"/s/site.css.primary", "", TSourceLexer::Html},
        {"/s/index.htm", "text/html", TSourceLexer::Html},
        {"", "", TSourceLexer::Html},
        {"Page source: http://example.com/a.js", "text/html", TSourceLexer::JavaScript},
    };
    for (const Case& C : Cases) EXPECT_EQ(ChooseSourceLexer(C.Name, C.Type), C.Lexer) << C.Name << " " << C.Type;
}

TEST(SourceEditor, TabCaptionsAndFullPaths) {
    struct Case {
        std::string Caption;
        QString Shown;
        bool FullPath;  // Save writes without asking
    };
    const Case Cases[] = {
        {"/home/me/site/index.htm", "index.htm", true},
        {"C:\\sites\\a\\b.htm", "b.htm", true},
        {"\\\\server\\share\\c.htm", "\\\\server\\share\\c.htm", true},
        {"default.htm", "default.htm", false},
        {"Page source: http://example.com/a/b.htm", "Page source: http://example.com/a/b.htm", false},
        {"/home/me/caf\xc3\xa9.htm", QString::fromUtf8("caf\xc3\xa9.htm"), true},
        {"/home/me/caf\xe9.htm", QString::fromLatin1("caf\xe9.htm"), true},  // not UTF-8: as stored
        {"", "", false},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(TabCaptionText(C.Caption), C.Shown) << C.Caption;
        EXPECT_EQ(IsFullLocalPath(C.Caption), C.FullPath) << C.Caption;
    }
}

TEST(SourceEditor, FilesOfAnyBytesComeBackUnchanged) {
    TempDir D;
    std::string AllBytes;
    for (int I = 0; I < 256; ++I) AllBytes.push_back(static_cast<char>(I));
    struct Case {
        std::string Name, Bytes;
    };
    const Case Cases[] = {
        {"latin1.htm", std::string("caf\xe9\r\nna\xefve\0end\n", 17)},
        {"utf8.htm", "<p>caf\xc3\xa9 \xe2\x82\xac</p>\n"},
        {"nul.js", std::string("a\0\0b", 4)},
        {"all.bin", AllBytes},
        {"bad-utf8.css", "a{content:\"\xc3\x28\xa0\xa1\"}"},
        {"empty.htm", ""},
    };
    TSourceEditorTabs Tabs;
    for (const Case& C : Cases) {
        const std::string Path = (D.path() / C.Name).string();
        WriteFileBytes(Path, C.Bytes);
        TSourceEditor* E = OpenRead(Tabs, Path);
        ASSERT_NE(E, nullptr) << C.Name;
        EXPECT_FALSE(E->Edit->isReadOnly());
        EXPECT_EQ(TSourceEditorTabs::Bytes(E), C.Bytes) << C.Name;
        // Saved as it is, and with a line typed at its start.
        const std::string Copy = (D.path() / ("copy-" + C.Name)).string();
        ASSERT_TRUE(Tabs.Save(Copy)) << C.Name;
        EXPECT_EQ(ReadFileBytes(Copy), C.Bytes) << C.Name;
        EXPECT_EQ(E->Caption, Copy);
        E->Edit->SendScintilla(QsciScintilla::SCI_INSERTTEXT, 0UL, "x\n");
        ASSERT_TRUE(Tabs.Save()) << C.Name;  // the caption is a full path: no dialog
        EXPECT_EQ(ReadFileBytes(Copy), "x\n" + C.Bytes) << C.Name;
        EXPECT_FALSE(E->Edit->isModified());
        EXPECT_FALSE(E->Edit->isUndoAvailable());
    }
    EXPECT_EQ(Tabs.Count(), static_cast<int>(std::size(Cases)));
}

TEST(SourceEditor, ALargeFileOpensReadOnlyAndIsNeverSavedCut) {
    // A small limit stands in for the real one (a 10 MB file costs seconds under the sanitizers).
    constexpr std::int64_t kLimit = 4096;
    source_editor_testing::SetMaxFileBytes(kLimit);
    struct Restore {
        ~Restore() { source_editor_testing::SetMaxFileBytes(0); }
    } RestoreLimit;
    TempDir D;
    const std::string Path = (D.path() / "big.htm").string();
    std::string Big(static_cast<std::size_t>(kLimit) + 10, 'a');
    Big.replace(Big.size() - 4, 4, "TAIL");
    WriteFileBytes(Path, Big);
    TSourceEditorTabs Tabs;
    TSourceEditor* E = OpenRead(Tabs, Path);
    ASSERT_NE(E, nullptr);
    EXPECT_TRUE(E->Truncated);
    EXPECT_TRUE(E->Edit->isReadOnly());
    EXPECT_EQ(TSourceEditorTabs::Bytes(E).size(), static_cast<std::size_t>(kLimit));
    // A file of exactly the limit is whole and editable.
    const std::string Exact = (D.path() / "exact.htm").string();
    WriteFileBytes(Exact, std::string(static_cast<std::size_t>(kLimit), 'b'));
    TSourceEditor* Whole = OpenRead(Tabs, Exact);
    ASSERT_NE(Whole, nullptr);
    EXPECT_FALSE(Whole->Truncated);
    EXPECT_FALSE(Whole->Edit->isReadOnly());
    Tabs.Strip()->setCurrentIndex(0);
    EXPECT_FALSE(Tabs.SaveAction()->isEnabled());
    EXPECT_FALSE(Tabs.Save(Path));
    EXPECT_FALSE(Tabs.Save((D.path() / "other.htm").string()));
    EXPECT_EQ(fs::file_size(Path), Big.size());
    EXPECT_FALSE(fs::exists(D.path() / "other.htm"));
}

TEST(SourceEditor, FilesThatCannotBeReadOrWrittenLeaveNothingBehind) {
    TempDir D;
    const std::string Fifo = (D.path() / "pipe").string();
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    fs::create_directories(D.path() / "folder");
    TSourceEditorTabs Tabs;
    for (const std::string& Bad : {(D.path() / "missing.htm").string(), Fifo, (D.path() / "folder").string()}) {
        EXPECT_EQ(OpenRead(Tabs, Bad), nullptr) << Bad;  // never blocks on the FIFO
        EXPECT_EQ(Tabs.Count(), 0) << Bad;
        EXPECT_FALSE(Tabs.StatusText().isEmpty());
    }
    // A save over a folder fails, and the editor keeps its text and caption.
    const std::string Good = (D.path() / "a.htm").string();
    WriteFileBytes(Good, "<p>");
    TSourceEditor* E = OpenRead(Tabs, Good);
    ASSERT_NE(E, nullptr);
    E->Edit->SendScintilla(QsciScintilla::SCI_APPENDTEXT, 4UL, "</p>");
    EXPECT_FALSE(Tabs.Save((D.path() / "folder").string()));
    EXPECT_EQ(E->Caption, Good);
    EXPECT_TRUE(E->Edit->isModified());
    EXPECT_EQ(ReadFileBytes(Good), "<p>");
}

TEST(SourceEditor, PageSourceIsReadOnlyAndTheCommandsFollowTheEditor) {
    TSourceEditorTabs Tabs;
    struct State {
        bool Cut, Copy, Paste, Undo, Save, Find;
    };
    const auto Now = [&] {
        return State{Tabs.CutAction()->isEnabled(), Tabs.CopyAction()->isEnabled(), Tabs.PasteAction()->isEnabled(),
                     Tabs.UndoAction()->isEnabled(), Tabs.SaveAction()->isEnabled(), Tabs.FindAction()->isEnabled()};
    };
    const auto Same = [](State A, State B) {
        return A.Cut == B.Cut && A.Copy == B.Copy && A.Paste == B.Paste && A.Undo == B.Undo && A.Save == B.Save &&
               A.Find == B.Find;
    };
    EXPECT_TRUE(Same(Now(), {false, false, false, false, false, false}));  // no editor

    const std::string Source = "<html><body>text</body></html>";
    TSourceEditor* Page = Tabs.OpenSourceEditorTab("Page source: http://example.com/", "text/html", &Source);
    ASSERT_NE(Page, nullptr);
    EXPECT_TRUE(Page->Edit->isReadOnly());
    EXPECT_EQ(Tabs.LexerOf(Page), TSourceLexer::Html);
    EXPECT_EQ(Tabs.Strip()->tabText(0), "Page source: http://example.com/");
    EXPECT_TRUE(Same(Now(), {false, false, false, false, true, true}));
    Page->Edit->selectAll();
    EXPECT_TRUE(Same(Now(), {false, true, false, false, true, true}));  // copy only
    Tabs.Paste();
    Tabs.Cut();
    EXPECT_EQ(TSourceEditorTabs::Bytes(Page), Source);
    EXPECT_TRUE(Tabs.Find("body"));
    EXPECT_FALSE(Tabs.Find("absent"));

    TSourceEditor* New = Tabs.OpenSourceEditorTab({}, {}, nullptr);
    ASSERT_NE(New, nullptr);
    EXPECT_EQ(New->Caption, "default.htm");
    EXPECT_TRUE(Same(Now(), {false, false, true, false, true, true}));
    New->Edit->SendScintilla(QsciScintilla::SCI_APPENDTEXT, 3UL, "abc");
    EXPECT_TRUE(Same(Now(), {false, false, true, true, true, true}));
    New->Edit->selectAll();
    EXPECT_TRUE(Same(Now(), {true, true, true, true, true, true}));
    Tabs.Undo();
    EXPECT_EQ(TSourceEditorTabs::Bytes(New), "");

    Tabs.Strip()->setCurrentIndex(0);  // back to the page source
    EXPECT_FALSE(Tabs.PasteAction()->isEnabled());
}

// Word wrap: the check shows the current editor's wrap, a click toggles that editor only, new
// editors take the last choice, and the window hears of it (to keep it as "KeepWordWrap").
TEST(SourceEditor, WordWrapFollowsTheCurrentEditorAndIsKept) {
    TSourceEditorTabs Tabs;
    QAction* Wrap = Tabs.WordWrapAction();
    ASSERT_NE(Wrap, nullptr);
    EXPECT_FALSE(Wrap->isEnabled());  // no editor
    std::vector<bool> Kept;
    QObject::connect(&Tabs, &TSourceEditorTabs::WordWrapChanged, [&](bool On) { Kept.push_back(On); });
    const std::string Text = "one two three";
    TSourceEditor* First = Tabs.OpenSourceEditorTab("Page source: a", "text/html", &Text);
    ASSERT_NE(First, nullptr);
    EXPECT_TRUE(Wrap->isEnabled());
    EXPECT_FALSE(Wrap->isChecked());
    Wrap->trigger();
    EXPECT_EQ(First->Edit->wrapMode(), QsciScintilla::WrapWord);
    EXPECT_TRUE(Wrap->isChecked());
    TSourceEditor* Second = Tabs.OpenSourceEditorTab("Page source: b", "text/html", &Text);
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(Second->Edit->wrapMode(), QsciScintilla::WrapWord);  // new editors follow
    Wrap->trigger();
    EXPECT_EQ(Second->Edit->wrapMode(), QsciScintilla::WrapNone);
    EXPECT_FALSE(Wrap->isChecked());
    Tabs.Strip()->setCurrentIndex(0);
    EXPECT_TRUE(Wrap->isChecked());  // the check follows the editor shown
    EXPECT_EQ(First->Edit->wrapMode(), QsciScintilla::WrapWord);
    EXPECT_EQ(Kept, (std::vector<bool>{true, false}));
}

TEST(SourceEditor, LongLinesAreShownBrokenOnlyWhenTooLong) {
    const std::string Piece(kShownLinePieceBytes, 'a');
    struct Case {
        const char* Name;
        std::string Text;
        bool Utf8, Broken;
        std::string Shown;  // when Broken
    };
    const std::string Euro = "\xe2\x82\xac";
    std::string EuroLine;  // euro signs across the piece boundaries
    while (EuroLine.size() <= kMaxEditorLineBytes) EuroLine += Euro;
    const Case Cases[] = {
        {"ordinary lines", "a\nb\r\nc", false, false, {}},
        {"a line of exactly the limit", std::string(kMaxEditorLineBytes, 'x') + "\ny", false, false, {}},
        {"one byte over", std::string(kMaxEditorLineBytes + 1, 'a'), false, true, {}},
        {"long line between short ones", "top\n" + std::string(kMaxEditorLineBytes + 5, 'a') + "\nend", false, true, {}},
        {"UTF-8 never split", EuroLine, true, true, {}},
    };
    for (const Case& C : Cases) {
        std::string Text = C.Text;
        EXPECT_EQ(BreakLongLines(Text, C.Utf8), C.Broken) << C.Name;
        if (!C.Broken) {
            EXPECT_EQ(Text, C.Text) << C.Name;
            continue;
        }
        // Only line ends were added, no piece is longer than kShownLinePieceBytes + 3 (a UTF-8
        // sequence finished), and the UTF-8 text stays valid.
        std::string Without;
        std::size_t Longest = 0, Run = 0;
        for (char Ch : Text) {
            Run = Ch == '\n' ? 0 : Run + 1;
            Longest = std::max(Longest, Run);
        }
        EXPECT_LE(Longest, kShownLinePieceBytes + 3) << C.Name;
        for (std::size_t I = 0, J = 0; I < Text.size(); ++I) {
            if (J < C.Text.size() && Text[I] == C.Text[J]) ++J;
            else EXPECT_EQ(Text[I], '\n') << C.Name << " at " << I;
        }
        if (C.Utf8) EXPECT_TRUE(QString::fromUtf8(Text.data(), qsizetype(Text.size())).toUtf8().toStdString() == Text) << C.Name;
    }
}

TEST(SourceEditor, AOneLineFileOpensAsABrokenReadOnlyViewAndIsNeverSaved) {
    TempDir D;
    const std::string Path = (D.path() / "min.js").string();
    const std::string OneLine(kMaxEditorLineBytes * 3, 'v');
    WriteFileBytes(Path, OneLine);
    TSourceEditorTabs Tabs;
    TSourceEditor* E = OpenRead(Tabs, Path);
    ASSERT_NE(E, nullptr);
    EXPECT_TRUE(E->BrokenLines);
    EXPECT_TRUE(E->Edit->isReadOnly());
    EXPECT_EQ(Tabs.LexerOf(E), TSourceLexer::Plain);
    EXPECT_EQ(E->Edit->lines(), int(OneLine.size() / kShownLinePieceBytes));
    EXPECT_FALSE(Tabs.SaveAction()->isEnabled());
    EXPECT_FALSE(Tabs.Save(Path));
    EXPECT_FALSE(Tabs.Save((D.path() / "copy.js").string()));
    EXPECT_EQ(ReadFileBytes(Path), OneLine);
    EXPECT_FALSE(fs::exists(D.path() / "copy.js"));
    // Page source with such a line is shown the same way.
    TSourceEditor* Page = Tabs.OpenSourceEditorTab("Page source: http://example.com/", "text/html", &OneLine);
    EXPECT_TRUE(Page->BrokenLines);
    EXPECT_EQ(Tabs.LexerOf(Page), TSourceLexer::Plain);
    // An ordinary file opened into the view afterwards is whole, coloured and editable again.
    const std::string Small = (D.path() / "small.css").string();
    WriteFileBytes(Small, "a{b:c}\n");
    ASSERT_TRUE(OpenInto(Tabs, Small));
    EXPECT_FALSE(Page->BrokenLines);
    EXPECT_FALSE(Page->Edit->isReadOnly());
    EXPECT_EQ(Tabs.LexerOf(Page), TSourceLexer::Css);
    EXPECT_EQ(TSourceEditorTabs::Bytes(Page), "a{b:c}\n");
}

// The read runs on a worker: the tab is there (read-only, "Loading") before the text arrives,
// a tab closed meanwhile and tabs destroyed meanwhile get nothing, and Open into an editor
// whose new file cannot be read keeps what the editor had.
TEST(SourceEditorConcurrent, ReadsArriveLaterAndOnlyWhereTheyAreStillWanted) {
    TempDir D;
    const std::string Path = (D.path() / "a.htm").string();
    WriteFileBytes(Path, "<p>text</p>\n");
    {
        TSourceEditorTabs Tabs;
        QSignalSpy Spy(&Tabs, &TSourceEditorTabs::Loaded);
        TSourceEditor* E = Tabs.OpenSourceEditorTab(Path, {}, nullptr);
        ASSERT_NE(E, nullptr);
        EXPECT_TRUE(E->Loading);
        EXPECT_TRUE(E->Edit->isReadOnly());
        EXPECT_FALSE(Tabs.SaveAction()->isEnabled());
        EXPECT_TRUE(Tabs.StatusText().startsWith("Loading"));
        ASSERT_TRUE(Spy.wait(30000));
        EXPECT_FALSE(E->Loading);
        EXPECT_FALSE(E->Edit->isReadOnly());
        EXPECT_EQ(TSourceEditorTabs::Bytes(E), "<p>text</p>\n");

        // A failed Open leaves the editor's text, caption and editability.
        EXPECT_FALSE(OpenInto(Tabs, (D.path() / "missing.htm").string()));
        EXPECT_EQ(Tabs.Count(), 1);
        EXPECT_EQ(TSourceEditorTabs::Bytes(E), "<p>text</p>\n");
        EXPECT_EQ(E->Caption, Path);
        EXPECT_FALSE(E->Edit->isReadOnly());

        // Closed before its read ends: nothing arrives for it.
        Spy.clear();
        TSourceEditor* Closed = Tabs.OpenSourceEditorTab(Path, {}, nullptr);
        ASSERT_NE(Closed, nullptr);
        Tabs.Strip()->tabCloseRequested(Tabs.Strip()->indexOf(Closed->Edit));
        EXPECT_EQ(Tabs.Count(), 1);
        EXPECT_FALSE(Spy.wait(300));
    }
    // Tabs destroyed while reads run: the reads end without a receiver.
    for (int I = 0; I < 20; ++I) {
        auto Tabs = std::make_unique<TSourceEditorTabs>();
        Tabs->OpenSourceEditorTab(Path, {}, nullptr);
        Tabs.reset();
    }
    // Their workers end their reads (bounded wait; nothing is checked beyond "no crash, no race").
    for (int Wait = 0; Wait < 1000; ++Wait) {
        const PooledWorkerStats S = PooledWorkers();
        if (S.Idle == S.Workers) break;
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
}
