// The folder properties window, offscreen: the folder read into its controls and back, the
// name rule, the own download folder and the move it offers, the subfolders' roots; and a move
// of files run under the progress window through the mover's queued signals, to its end and
// aborted midway.
#include "ui/dialogs/folder_props.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_checks.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/shell/project_mover.h"
#include "ui/shell/settings_table.h"

using namespace tw;

namespace {

// mkdtemp fills in the six X characters inside T's own buffer and returns a pointer to it, so T
// has to be a writable string and the result is copied out before T goes away. When no directory
// can be made the result is an empty string, which the caller has to check before building paths
// on it.
std::string MakeTemp() {
    std::string T = "/tmp/tw_folderprop_XXXXXX";
    const char* D = mkdtemp(T.data());
    return D ? std::string(D) : "";
}

// Makes the missing parent directories by calling mkdir on each prefix that ends before a slash
// and then on the whole directory: for "/tmp/a/f" that is "/tmp", then "/tmp/a". The results of
// mkdir are ignored, so a directory that is already there does no harm. Path has to contain a
// slash, as otherwise the whole of it would be taken for the directory.
void Write(const std::string& Path, const std::string& Text) {
    const std::string Dir = Path.substr(0, Path.rfind('/'));
    for (std::size_t I = 1; I <= Dir.size(); ++I)
        if (I == Dir.size() || Dir[I] == '/') ::mkdir(Dir.substr(0, I).c_str(), 0755);
    // The stream is a temporary that ends with this statement, so the text is flushed and the file
    // closed by the time Write returns.
    std::ofstream(Path, std::ios::binary) << Text;
}

// lstat looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as existing.
bool Exists(const std::string& Path) {
    struct stat St {};
    return ::lstat(Path.c_str(), &St) == 0;
}

// The program's download root for the test, put back afterwards.
class FolderProps : public ::testing::Test {
protected:
    // The old prefix is read before it is replaced, since TearDown has nothing else to restore it
    // from. The cases below repeat this root literally, so a change here has to be made in their
    // expected texts too.
    void SetUp() override {
        Saved = CurrentOptions()->PathPrefix;
        UpdateOptions([](ProgramOptions& O) { O.PathPrefix = "\\tmp\\tw-global\\Download\\"; });
    }
    void TearDown() override {
        UpdateOptions([this](ProgramOptions& O) { O.PathPrefix = Saved; });
    }
    std::string Saved;
};

// In "my/folder:one" the slash is the third character once the blanks are gone, which is the first
// position where a character is replaced. In "C:\sites" the colon is second and stays, while the
// backslash right after it becomes an underscore.
TEST(FolderName, TrimmedAndCleanedFromTheThirdCharacter) {
    const struct {
        const char* Typed;
        const char* Name;
    } Cases[] = {
        {"  my/folder:one  ", "my_folder_one"},
        {"C:\\sites", "C:_sites"},          // a colon in the second character stays
        {"a*b?c\"d", "a*b_c_d"},            // the first two characters are kept as typed
        {"x<y>z|w", "x<y>z|w"},             // angle brackets and the bar stay
        {"   ", ""},
        {"ab", "ab"},
        {"\t tab \t", "tab"},
    };
    for (const auto& C : Cases) EXPECT_EQ(FolderNameOf(C.Typed), C.Name) << C.Typed;
}

// The own folder counts as on only when Dir is set and differs from the program's root, ignoring
// case: "\TMP\tw-global\download\" opens with the box off and is stored as an empty Dir. A typed
// "/tmp/tw-other/dl" comes back with backslashes and a closing one.
TEST_F(FolderProps, ControlsShowTheFolderAndOkStoresThem) {
    const struct {
        const char* Name;
        const char* Dir;          // the folder's own, or empty
        bool OwnChecked;          // as the dialog opens
        bool TurnOff;             // the user turns the own folder off
        const char* Typed;        // typed into the folder edit (with the own folder on), or null
        const char* StoredDir;    // the folder's Dir after OK
    } Cases[] = {
        {"no own folder", "", false, false, nullptr, ""},
        {"own folder kept", "\\tmp\\tw-own\\", true, false, nullptr, "\\tmp\\tw-own\\"},
        {"the global root in other letters", "\\TMP\\tw-global\\download\\", false, false, nullptr, ""},
        {"own folder typed", "\\tmp\\tw-own\\", true, false, "/tmp/tw-other/dl", "\\tmp\\tw-other\\dl\\"},
        {"own folder turned off", "\\tmp\\tw-own\\", true, true, nullptr, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TDContainer Working;
        Working.Caption = "Old name";
        Working.Dir = C.Dir;
        Working.HTTPPasswordProtect = true;
        Working.HTTPUsername = "ann";
        Working.HTTPPassword = "secret";
        // The dialog writes its results into Working, which is why the checks after OK read that
        // object. The null second argument means there is no existing folder behind it, so no move
        // comes into question here.
        TdlgFolderProp D(Working, nullptr, nullptr);
        twtest::CheckTable(D, kFolderPropControls);
        auto* Own = D.findChild<QCheckBox*>("cbFDD");
        auto* Dir = D.findChild<QLineEdit*>("edtODirectory");
        EXPECT_EQ(Own->isChecked(), C.OwnChecked);
        EXPECT_EQ(Dir->isEnabled(), C.OwnChecked);
        EXPECT_EQ(D.findChild<QPushButton*>("btnBrowse")->isEnabled(), C.OwnChecked);
        // With the own folder off, the edit shows the program's root as the options spell it, not
        // the spelling held in Dir.
        if (!C.OwnChecked) EXPECT_EQ(Dir->text(), "\\tmp\\tw-global\\Download\\");
        EXPECT_EQ(D.findChild<QLineEdit*>("edtPPSrvPsw")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(D.findChild<QLineEdit*>("edtPPSrvPsw")->text(), "secret");
        EXPECT_TRUE(D.findChild<QCheckBox*>("cbPPInternalServer")->isChecked());
        EXPECT_EQ(D.findChild<QLineEdit*>("edtCaption")->maxLength(), kFolderNameMaxLength);
        if (C.TurnOff) {
            // The toggle signal is handled before setChecked returns, so the edit is already
            // disabled and shows the program's root on the next lines.
            Own->setChecked(false);
            EXPECT_FALSE(Dir->isEnabled());
            EXPECT_EQ(Dir->text(), "\\tmp\\tw-global\\Download\\");
        }
        if (C.Typed) Dir->setText(C.Typed);
        // The blanks around the name are trimmed and the slash, then the fourth character, becomes
        // an underscore, giving "New_name".
        D.findChild<QLineEdit*>("edtCaption")->setText(" New/name ");
        D.findChild<QLineEdit*>("edtPPSrvUser")->setText("bob");
        D.findChild<QCheckBox*>("cbPPInternalServer")->setChecked(false);
        D.findChild<QPushButton*>("btnOK")->click();
        EXPECT_EQ(D.result(), QDialog::Accepted);
        EXPECT_EQ(Working.Caption, "New_name");
        EXPECT_EQ(Working.Dir, C.StoredDir);
        // Clearing the protection box does not clear the credentials: the new user name and the
        // untouched password are still stored.
        EXPECT_FALSE(Working.HTTPPasswordProtect);
        EXPECT_EQ(Working.HTTPUsername, "bob");
        EXPECT_EQ(Working.HTTPPassword, "secret");
    }
}

// The move is offered only for an existing folder whose download root changes and that has a
// project downloaded at least once; the target is the typed folder, or the program's root when
// the own folder is turned off.
TEST_F(FolderProps, TheMoveIsOfferedOnlyWhenFilesCouldMove) {
    // Answer is what the question gets and matters only in rows where Asked is true. "declined"
    // and "moved" share the same target root and differ in the answer, so they show that the move
    // depends on it.
    const struct {
        const char* Name;
        bool Existing;
        bool Downloaded;
        bool TurnOff;
        const char* Typed;
        bool Answer;
        const char* MovedTo;  // null: no move
        bool Asked;
    } Cases[] = {
        {"new folder", false, true, false, "\\tmp\\tw-new\\", true, nullptr, false},
        {"never downloaded", true, false, false, "\\tmp\\tw-new\\", true, nullptr, false},
        {"same root", true, true, false, "\\tmp\\tw-own\\", true, nullptr, false},
        {"same root in other letters", true, true, false, "\\TMP\\TW-OWN", true, nullptr, false},
        {"declined", true, true, false, "\\tmp\\tw-new\\", false, nullptr, true},
        {"moved", true, true, false, "\\tmp\\tw-new", true, "\\tmp\\tw-new\\", true},
        {"turned off", true, true, true, nullptr, true, "\\tmp\\tw-global\\Download\\", true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TDContainer Folder;
        Folder.Caption = "Sites";
        Folder.Dir = "\\tmp\\tw-own\\";
        auto* P = static_cast<TDClass*>(Folder.AddChild(std::make_unique<TDClass>()));
        // A LastStart that is set marks the project as downloaded at least once; in the "never
        // downloaded" row it keeps its default.
        if (C.Downloaded) P->LastStart = 45000.5;
        TDContainer Working;
        // Working is a separate copy, so the dialog can change it while Folder still holds the old
        // root during the move.
        Working.AssignFrom(Folder);
        TdlgFolderProp D(Working, C.Existing ? &Folder : nullptr, nullptr);
        std::vector<QString> Asked;
        // Both hooks are set before Store, so the question is answered by the row and the move is
        // only recorded, with no message box and no files touched.
        D.Confirm = [&](const QString& Q) {
            Asked.push_back(Q);
            return C.Answer;
        };
        std::string MovedTo;
        TDContainer* MovedFolder = nullptr;
        D.MoveFiles = [&](TDContainer& F, const std::string& Root) {
            MovedFolder = &F;
            MovedTo = Root;
            EXPECT_EQ(F.Dir, "\\tmp\\tw-own\\") << "the folder itself changes only after the move";
        };
        if (C.TurnOff) D.findChild<QCheckBox*>("cbFDD")->setChecked(false);
        if (C.Typed) D.findChild<QLineEdit*>("edtODirectory")->setText(C.Typed);
        D.Store();
        EXPECT_EQ(!Asked.empty(), C.Asked);
        if (!Asked.empty()) EXPECT_EQ(Asked[0], kMoveFilesQuestion);
        // MovedTo stays empty if MoveFiles is not called, which is why a null target is compared
        // as an empty string.
        EXPECT_EQ(MovedTo, C.MovedTo ? C.MovedTo : "");
        if (C.MovedTo) EXPECT_EQ(MovedFolder, &Folder);
        // The new root is stored whether or not files move, so "declined" also ends with
        // "\tmp\tw-new\". A backslash is added only if the typed text lacks one: "\TMP\TW-OWN"
        // becomes "\TMP\TW-OWN\".
        EXPECT_EQ(Working.Dir, C.TurnOff ? "" : (C.Typed ? std::string(C.Typed) + (std::string(C.Typed).back() == '\\' ? "" : "\\") : ""));
    }
}

TEST_F(FolderProps, IntegrationFolderFollowsTheNameAndSubfoldersTakeTheRoot) {
    TShellSettings Settings;
    // The setting starts out equal to the folder's caption, which ties the two together; after the
    // rename is stored it has to hold the new name.
    Settings.SetText(TSetting::IFolder, "Old");
    TDContainer Working;
    Working.Caption = "Old";
    TdlgFolderProp D(Working, nullptr, &Settings);
    D.findChild<QLineEdit*>("edtCaption")->setText("Renamed");
    // "Apply to all subfolders" asks first.
    std::vector<QString> Asked;
    // The lambda captures Answer by reference, so the same hook refuses the first click and
    // accepts the second. A refusal has to leave ApplyToSubfolders false.
    bool Answer = false;
    D.Confirm = [&](const QString& Q) {
        Asked.push_back(Q);
        return Answer;
    };
    D.findChild<QPushButton*>("btnApplyFDD")->click();
    EXPECT_FALSE(D.ApplyToSubfolders);
    Answer = true;
    D.findChild<QPushButton*>("btnApplyFDD")->click();
    EXPECT_TRUE(D.ApplyToSubfolders);
    ASSERT_EQ(Asked.size(), 2u);
    EXPECT_TRUE(Asked[0].contains('\n'));
    D.Store();
    EXPECT_EQ(Settings.Text(TSetting::IFolder), "Renamed");
    // An empty name keeps the old one.
    TdlgFolderProp E(Working, nullptr, &Settings);
    // Three blanks trim to nothing. Working already carries "Renamed" from the first dialog's
    // Store, so that is the name to keep.
    E.findChild<QLineEdit*>("edtCaption")->setText("   ");
    E.Store();
    EXPECT_EQ(Working.Caption, "Renamed");

    TDContainer Top;
    // The root is given without its closing backslash on purpose of the check below: the
    // subfolders receive it with one.
    Top.Dir = "\\tmp\\tw-top";
    auto* A = static_cast<TDContainer*>(Top.AddChild(std::make_unique<TDContainer>()));
    auto* B = static_cast<TDContainer*>(A->AddChild(std::make_unique<TDContainer>()));
    B->Dir = "\\elsewhere\\";
    auto* P = static_cast<TDClass*>(A->AddChild(std::make_unique<TDClass>()));
    P->Dir = "\\project\\own\\";
    // The root is passed down through nested folders and replaces a root they already had: B, two
    // levels down, loses "\elsewhere\".
    GiveSubfoldersTheRoot(Top);
    EXPECT_EQ(A->Dir, "\\tmp\\tw-top\\");
    EXPECT_EQ(B->Dir, "\\tmp\\tw-top\\");
    EXPECT_EQ(P->Dir, "\\project\\own\\") << "projects keep their own folders";
}

TEST_F(FolderProps, TheLongPathNoteTurnsRedAndBold) {
    TDContainer Working;
    Working.Dir = "\\tmp\\a\\";
    TdlgFolderProp D(Working, nullptr, nullptr);
    auto* Note = D.findChild<QLabel*>("lblDDWarning");
    auto* Dir = D.findChild<QLineEdit*>("edtODirectory");
    // 59 and 60 sit on either side of the limit, so a comparison that is off by one fails here.
    // The length of the text alone counts, as a run of letters is enough to turn the note on.
    for (const int Length : {10, 59, 60, 120}) {
        Dir->setText(QString(Length, 'a'));
        const bool Long = Length >= 60;
        EXPECT_EQ(Note->font().bold(), Long) << Length;
        EXPECT_EQ(Note->palette().color(QPalette::WindowText) == QColor(Qt::red), Long) << Length;
    }
    // Runs only if the variable is set; otherwise the window is never shown. The short path is put
    // back first, since the loop leaves 120 letters in the edit.
    if (const char* Shots = getenv("TW_SCREENSHOT_DIR")) {
        Dir->setText("\\tmp\\a\\");
        D.show();
        D.grab().save(QString("%1/folder-properties.png").arg(Shots));
    }
}

// A move under the progress window: the window follows the mover's queued signals (the status
// texts, the bar) and closes at the end; an abort (confirmed) stops the mover between two
// files, the window waits for its end, and the map names each file where it is.
TEST(FolderMoveProgress, TheWindowFollowsTheMoveAndAnAbortStopsIt) {
    for (const bool Abort : {false, true}) {
        SCOPED_TRACE(Abort ? "aborted" : "to the end");
        const std::string Base = MakeTemp();
        ASSERT_FALSE(Base.empty());
        const std::string Old = Base + "/Download/old", New = Base + "/Download/new";
        // The abort has to land while files are still waiting, so that round gets far more of them
        // than the round that runs to its end.
        const int Count = Abort ? 4000 : 200;
        TFilesMoveJob Job;
        // The job takes paths in the program's own form, while Old and New stay in system form for
        // Write.
        Job.OldRoot = FromSystemPath(Old);
        Job.NewRoot = FromSystemPath(New);
        Job.MapFile = FromSystemPath(Base + "/1.mpx");
        Job.Caption = "The project";
        for (int K = 0; K < Count; ++K) {
            const std::string Rel = "/d" + std::to_string(K % 9) + "/f" + std::to_string(K) + ".html";
            Write(Old + Rel, std::to_string(K));
            // An entry is the file's path, a tab and a further field; the check at the end cuts
            // each map line at the same tab.
            Job.Entries.push_back(FromSystemPath(Old + Rel) + "\t1");
        }
        std::vector<QString> Texts;
        std::vector<QString> Questions;
        int MaxBar = 0;
        bool Ended = false;
        TMoveCounts Got;
        QTimer Watch;
        Watch.setInterval(1);
        // RunMoveWithProgress returns only after the window has closed, so the window is watched
        // from a timer that fires inside its event loop. Ticks that find no progress window are
        // skipped.
        QObject::connect(&Watch, &QTimer::timeout, [&] {
            auto* D = qobject_cast<TdlgProgress*>(QApplication::activeModalWidget());
            if (!D) return;
            if (Texts.empty() || Texts.back() != D->Line()->text()) Texts.push_back(D->Line()->text());
            MaxBar = std::max(MaxBar, D->Bar()->value());
            // Later ticks may press the button again while the window waits for the mover, yet the
            // test expects exactly one question.
            if (Abort && D->Bar()->value() >= 5) D->findChild<QPushButton*>("Button1")->click();
        });
        Watch.start();
        const bool Ran = RunMoveWithProgress(
            nullptr,
            [&](std::shared_ptr<std::atomic<bool>> Stop, std::shared_ptr<TMoveSignals> Signals,
                std::function<void(const TMoveCounts&)> Done) {
                // The result is recorded before Done is passed on, so Ended and Got are filled in
                // by the time the window is told of the end.
                return TMoveProject2::StartMove(Job, Stop, {}, [&Ended, &Got, Done](const TMoveCounts& C) {
                    Ended = true;
                    Got = C;
                    Done(C);
                }, Signals);
            },
            [&](const QString& Q) {
                Questions.push_back(Q);
                return true;
            });
        Watch.stop();
        EXPECT_TRUE(Ran);
        EXPECT_TRUE(Ended) << "the window waited for the mover's end";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_GT(MaxBar, 0);
        ASSERT_FALSE(Texts.empty());
        EXPECT_TRUE(std::find(Texts.begin(), Texts.end(), "The project") != Texts.end());
        if (Abort) {
            ASSERT_EQ(Questions.size(), 1u);
            EXPECT_EQ(Questions[0], kAbortMoveQuestion);
            EXPECT_TRUE(Got.Stopped);
            EXPECT_GT(Got.Failed, 0);
        } else {
            EXPECT_TRUE(Questions.empty());
            EXPECT_EQ(Got.Moved, Count);
        }
        // Each entry names the place where its file is.
        TMapStrings Map;
        ASSERT_TRUE(Map.Open(Job.MapFile));
        // The map keeps all its entries after an abort too; each path is then looked up on disk,
        // whether it lies under the old root or the new one.
        EXPECT_EQ(Map.Count(), Count);
        std::string Line;
        for (std::int32_t I = 0; I < Map.Count(); ++I) {
            Map.Get(I, Line);
            EXPECT_TRUE(Exists(ToSystemPath(Line.substr(0, Line.find('\t'))))) << Line;
        }
        // The map is closed before its directory is removed.
        Map.CloseFile();
        std::system(("rm -rf '" + Base + "'").c_str());
    }
}

}  // namespace
