// The data-mining window, offscreen, over a fake main window: the tabs and Start, an external
// program in a folder with a blank that receives the list, and the list on the clipboard.
#include "ui/dialogs/data_mine_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "foundation/file_util.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Runs the data-mining window against a host that answers from plain members and records what the
// window asks of it. The fixture puts a page and a style sheet on disk, enters both in a project's
// URL map and makes that project the host's selection. A test then sets the host's answers and the
// controls, presses Start and compares the list that comes out, whether as a file for an outside
// program, on the clipboard or in a chosen text file. The window holds a reference to the host, so
// the host has to outlive it; here the fixture owns the host and the windows are locals of the
// tests.
class FakeHost : public TDataMineHost {
public:
    std::vector<TQBClass*> Selection() override { return Selected; }
    std::int32_t FilterSet() override { return Bits; }
    void SetFilterSet(std::int32_t B) override { Bits = B; }
    std::string ToolCommand() override { return Command; }
    void SetToolCommand(const std::string& C) override { Command = C; }
    // An empty TextFile, the initial value, plays the part of a cancelled save dialog.
    std::string ChooseTextFile() override { return TextFile; }
    std::string ChooseProgram() override { return Program; }
    void DeleteAtExit(const std::string& F) override { AtExit.push_back(F); }
    void ShowError(const std::string& T) override { Errors.push_back(T); }
    std::vector<TQBClass*> Selected;
    std::int32_t Bits = 0;
    std::string Command, TextFile, Program;
    std::vector<std::string> AtExit, Errors;
};

// Map lines and the list file's name use the program's own path form, so disk paths pass through
// here first; ToSystemPath goes the other way.
std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

class DataMineWindow : public ::testing::Test {
protected:
    // The full list expected for this project: disk paths in the order of the map lines, with CR
    // LF after the last one too.
    std::string Both() const {
        return (Dir.path() / "site" / "a.htm").string() + "\r\n" + (Dir.path() / "site" / "s.css").string() + "\r\n";
    }
    void SetUp() override {
        fs::create_directories(Dir.path() / "site");
        P.IID = 4791;
        twtest::WriteFileBytes(Dir.path() / "site" / "a.htm", "<p>a</p>");
        twtest::WriteFileBytes(Dir.path() / "site" / "s.css", "p{}");
        P.AddMapLine(In(Dir.path() / "site" / "a.htm") + "\ttext/html");
        P.AddMapLine(In(Dir.path() / "site" / "s.css") + "\ttext/css");
        P.SaveUrlMap();
        Host.Selected = {&P};
    }
    void TearDown() override {
        // The map is closed before its file is deleted, so the deletion does not meet a file still
        // in use.
        P.CloseUrlMap();
        DeleteFile(P.UrlMapFileName());
    }
    twtest::TempDir Dir;
    TDClass P;
    FakeHost Host;
};

TEST_F(DataMineWindow, AnExternalProgramGetsTheListFileAsOneArgument) {
    // The blank in the folder's name is what makes the quoting of the command matter.
    const fs::path ToolDir = Dir.path() / "my tools";
    fs::create_directories(ToolDir);
    const fs::path Tool = ToolDir / "record";
    const fs::path Out = Dir.path() / "args.txt";
    // The script prints one argument per line, so a path split at its blank would show as two
    // lines. It writes to a .tmp name and renames it at the end, because the test waits only for
    // the file to exist and could otherwise read half of it.
    twtest::WriteFileBytes(Tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Out.string() +
                                     ".tmp'\nmv '" + Out.string() + ".tmp' '" + Out.string() + "'\n");
    fs::permissions(Tool, fs::perms::owner_all);
    Host.Program = Tool.string();

    TdlgDataMine D(Host);
    twtest::CheckTable(D, kDataMineControls);
    EXPECT_EQ(D.windowTitle(), "Data mining");
    D.show();
    auto* Start = D.findChild<QPushButton*>("btnStart");
    ASSERT_EQ(D.Tabs().count(), 3);
    EXPECT_EQ(D.Tabs().currentIndex(), 1);
    EXPECT_FALSE(Start->isEnabled());  // no command yet
    D.Tabs().setCurrentIndex(0);
    EXPECT_FALSE(Start->isEnabled());  // the Windows tool is not here
    D.Tabs().setCurrentIndex(2);
    EXPECT_TRUE(Start->isEnabled());
    D.Tabs().setCurrentIndex(1);

    // A chosen program with a blank in its path is quoted.
    D.btnBrowseToolClick();
    EXPECT_EQ(D.findChild<QLineEdit*>("edtDMToolFN")->text().toStdString(), "\"" + Tool.string() + "\"");
    // The list's place is in the middle of the command, so the test sees that %1 is replaced where
    // it stands and that the argument after it survives.
    D.findChild<QLineEdit*>("edtDMToolFN")->setText(QString::fromStdString("\"" + Tool.string() + "\" -in %1 -v"));
    D.findChild<QCheckBox*>("cbTextOnlyExternal")->setChecked(true);
    D.findChild<QCheckBox*>("cbDeleteTemp")->setChecked(true);
    QTest::mouseClick(Start, Qt::LeftButton);
    EXPECT_EQ(D.result(), QDialog::Accepted);
    // The window is accepted without waiting for the program to end, so its output has to be
    // waited for.
    ASSERT_TRUE(twtest::PumpUntil([&] { return fs::exists(Out); }));
    ASSERT_EQ(Host.AtExit.size(), 1u);
    const std::string List = ToSystemPath(Host.AtExit[0]);
    // The shell's "$@" leaves out the program itself, hence three lines for -in, the list file and
    // -v.
    EXPECT_EQ(twtest::ReadFileBytes(Out), "-in\n" + List + "\n-v\n");
    // Text and HTML only: the style sheet is left out; the outside program reads real paths.
    EXPECT_EQ(twtest::ReadFileBytes(List), (Dir.path() / "site" / "a.htm").string() + "\r\n");
    EXPECT_EQ(DataMineFlagsFromBits(Host.Bits).ExternalTextOnly, true);
    EXPECT_EQ(DataMineFlagsFromBits(Host.Bits).DeleteListAtExit, true);
    EXPECT_EQ(Host.Command, "\"" + Tool.string() + "\" -in %1 -v");
    // The fake host only notes the file for deletion at exit, so the test removes it.
    fs::remove(List);
}

TEST_F(DataMineWindow, TheListGoesToTheClipboardOrAFile) {
    TdlgDataMine D(Host);
    D.show();
    D.Tabs().setCurrentIndex(2);
    D.findChild<QRadioButton*>("rbToClipboard")->setChecked(true);
    QTest::mouseClick(D.findChild<QPushButton*>("btnStart"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              Both());

    // A cancelled save dialog keeps the window open.
    TdlgDataMine E(Host);
    E.show();
    E.Tabs().setCurrentIndex(2);
    // TextFile is still empty here, so this first press counts as cancelled; the second press,
    // with a name set, finishes in the same window.
    QTest::mouseClick(E.findChild<QPushButton*>("btnStart"), Qt::LeftButton);
    EXPECT_TRUE(E.isVisible());
    Host.TextFile = In(Dir.path() / "list.txt");
    QTest::mouseClick(E.findChild<QPushButton*>("btnStart"), Qt::LeftButton);
    EXPECT_FALSE(E.isVisible());
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "list.txt"),
              Both());
}

}  // namespace
