// Backups and restores: the archive's entries, their order and times, the map texts and
// "paths"; restores that put every file back byte for byte with the maps and settings, that
// renumber taken project ids, ask once before replacing, tell a cut archive apart, restore an
// archive made by zip, and write nothing outside the chosen directory whatever the archive
// names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"
#include "foundation/zip_reader.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "tools/backup_archive.h"
#include "tools/restore_archive.h"
#include "tools/tool_common.h"
#include "tools_fixture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using twtools::In;

// Keeps the reader's order and any repeated name, so comparing the whole vector checks both the
// order of the entries and that nothing is stored twice.
std::vector<std::string> EntryNames(const std::string& Archive) {
    TZipReader Z(Archive);
    std::vector<std::string> Names;
    for (const auto& E : Z.Entries()) Names.push_back(E.name);
    return Names;
}

// The result of ExtractToMemory is not looked at, so a failed extraction shows only as text that
// differs from what a test expects. The last argument, 1 << 24, is 16,777,216.
std::string EntryText(const std::string& Archive, const std::string& Name) {
    TZipReader Z(Archive);
    std::string Out;
    Z.ExtractToMemory(Name, Out, 1 << 24);
    return Out;
}

// The settings of a project as object text, without the lines a restore changes on purpose.
std::string SettingsOf(TDClass& P) {
    TStringList L;
    L.SetText(P.SaveToText());
    std::string Out;
    for (int I = 0; I < L.Count(); ++I) {
        const std::string& S = L[I];
        // The keys are compared together with their "=", so a longer key that merely begins alike
        // is kept. IID changes when the id is taken, Dir can follow the chosen directory, and
        // OptionsUntrusted is set on a restored project.
        if (StartsWith(S, "IID=") || StartsWith(S, "Dir=") || StartsWith(S, "OptionsUntrusted="))
            continue;
        Out += S + "\n";
    }
    return Out;
}

// SetUp builds the folder tree in memory and the matching files on disk, and Run packs a selection
// of it into Archive. The fixture Restore derives from this class, so its tests make the archives
// they restore with the same Run.
class Backup : public twtools::ToolsTest {
protected:
    // Folder "Docs" (own download root below Root) holding projects 8101 and 8102, which share
    // a file, and a subfolder "Inner" holding 8103.
    void SetUp() override {
        ToolsTest::SetUp();
        Docs = AddFolder("Docs", In(Root / "docs") + "\\");
        P1 = AddProject(Docs, "First", 8101);
        P2 = AddProject(Docs, "Second", 8102);
        auto Sub = std::make_unique<TDContainer>();
        Sub->Caption = "Inner";
        Sub->Dir = In(Root / "inner") + "\\";
        Inner = static_cast<TDContainer*>(Docs->AddChild(std::move(Sub)));
        P3 = AddProject(Inner, "Third", 8103);
        // The line break inside the value lets the round trip also show that a value of two lines
        // survives saving and loading.
        P1->URL = "http://h1/\r\nadditional=x";
        P1->Lev = 4;

        PutFile("docs\\h1\\index.htm", "<p>one</p>");
        // No map line below names this file, Descr.QB3 or %&Ovrl.tmp, yet the expected entries
        // contain all three: the backup takes such companions of mapped pages along.
        PutFile("docs\\h1\\index.htm.primary", "<p>one original</p>");
        PutFile("docs\\h1\\sub\\Page.HTM", "<p>page</p>");
        PutFile("docs\\h1\\Descr.QB3", "records");
        PutFile("docs\\h1\\%&Ovrl.tmp", "1234");
        PutFile("docs\\shared\\common.css", "body{}");
        // The folder name carries the project's id, which the renumbering test relies on, and the
        // 3000 bytes come back as FS=3000 in the map text.
        PutFile("docs\\h2\\8102_files\\pic.png", std::string(3000, 'p'));
        PutFile("outside\\other.htm", "not below the base directory");
        PutFile("inner\\h3\\a.htm", "<p>three</p>");
        PutFile("docs\\8101.png", "screenshot");
        twtools::SetAge(Root / "docs" / "h1" / "index.htm", -86400 * 10 - 1);
        twtest::WriteFileBytes(Data / "8101.sqlite", "saved pages");
        // Three of these five lines can reach the archive: missing.htm is never written, and
        // outside\other.htm lies beside docs, not below it.
        SetMap(P1, {MapLine("docs\\h1\\index.htm", "text/html"),
                    MapLine("docs\\h1\\sub\\Page.HTM", "text/html"),
                    MapLine("docs\\shared\\common.css", "text/css"),
                    MapLine("docs\\h1\\missing.htm", "text/html"),
                    MapLine("outside\\other.htm", "text/html")});
        SetMap(P2, {MapLine("docs\\shared\\common.css", "text/css"),
                    MapLine("docs\\h2\\8102_files\\pic.png", "image/png")});
        SetMap(P3, {MapLine("inner\\h3\\a.htm", "text/html")});
        // The archive lies outside Root. Below it, the manifest taken after a restore would
        // contain the archive and differ from the one taken before the backup.
        Archive = In(Temp.path() / "out" / "Docs.bzq");
        fs::create_directories(Temp.path() / "out");
    }

    void TearDown() override {
        std::error_code Ec;
        // Removing an absent file is no error, and the error_code form keeps other failures from
        // throwing out of TearDown. The ids are fixed, so a leftover database could turn up in the
        // next test that uses the same id.
        for (const char* F : {"8101.sqlite", "8102.sqlite", "8103.sqlite"}) fs::remove(Data / F, Ec);
        ToolsTest::TearDown();
    }

    // Packs Selection, or Preset alone when one is given, into Archive; a second call in the same
    // test replaces the first archive. StopAtOnce raises the flag before RunBackup begins, so a
    // stopped backup is tested without a second thread or any timing.
    TBackupResult Run(const std::vector<TQBClass*>& Selection, TDClass* Preset = nullptr,
                      bool StopAtOnce = false) {
        const TBackupJob Job = BackupJobOf(Selection, Preset, Archive);
        std::atomic<bool> Stop{StopAtOnce};
        return RunBackup(Job, Stop, {});
    }

    // These pointers own nothing; the tree in RootFolders() does. Once a test clears that tree
    // they dangle and must not be used.
    TDContainer* Docs = nullptr;
    TDContainer* Inner = nullptr;
    TDClass *P1 = nullptr, *P2 = nullptr, *P3 = nullptr;
    std::string Archive;
};

TEST_F(Backup, EntriesInTheirOrderWithMapTextsAndPaths) {
    const TBackupResult R = Run({Docs});
    ASSERT_TRUE(R.Ok) << R.Error;
    const std::vector<std::string> Expected = {
        "8101.mpx",
        "8101.png",
        "8101.sqlite",
        "dir1/h1/index.htm",
        "dir1/h1/index.htm.primary",
        "dir1/h1/Descr.QB3",
        "dir1/h1/%&Ovrl.tmp",
        "dir1/h1/sub/Page.HTM",
        "dir1/shared/common.css",
        "8101.map",
        "8102.mpx",
        "dir1/h2/8102_files/pic.png",
        "8102.map",
        "8103.mpx",
        "dir2/h3/a.htm",
        "8103.map",
        "paths",
        "quelby.dat",
    };
    EXPECT_EQ(EntryNames(Archive), Expected);
    const std::string Base = In(Root);
    EXPECT_EQ(EntryText(Archive, "paths"), Base + "\\\r\n" + LowerAscii(Base) + "\\docs\\\r\n" +
                                                LowerAscii(Base) + "\\inner\\\r\n");
    // The shared file is stored once and listed by both maps; a missing file and one outside
    // the base directory are in no map text.
    EXPECT_EQ(EntryText(Archive, "8101.map"),
              "dir1\\h1\\index.htm\ttext/html\tA=1\tFS=10\r\n"
              "dir1\\h1\\sub\\Page.HTM\ttext/html\tA=1\tFS=11\r\n"
              "dir1\\shared\\common.css\ttext/css\tA=1\tFS=6\r\n");
    // FS is the size in bytes: 3000 for pic.png and 6 for "body{}". SetUp names common.css first,
    // but h2 comes before shared here.
    EXPECT_EQ(EntryText(Archive, "8102.map"),
              "dir1\\h2\\8102_files\\pic.png\timage/png\tA=1\tFS=3000\r\n"
              "dir1\\shared\\common.css\ttext/css\tA=1\tFS=6\r\n");
    const std::string Objects = EntryText(Archive, "quelby.dat");
    EXPECT_EQ(Objects.rfind("[Object]", 0), 0u);
    EXPECT_NE(Objects.find("Caption=Third"), std::string::npos);
    // Counts mapped files once each: three of 8101, pic.png of 8102 and a.htm of 8103. Companions
    // such as Descr.QB3 are stored but not counted, and common.css does not count again for 8102.
    EXPECT_EQ(R.Files, 5);

    // Files carry their own times; the archive is the user's alone.
    TZipReader Z(Archive);
    for (const auto& E : Z.Entries())
        if (E.name == "dir1/h1/index.htm")
            EXPECT_EQ(E.mtime, GetFileWriteUnixSeconds(In(Root / "docs" / "h1" / "index.htm")));
    struct stat St {};
    ASSERT_EQ(::stat(ToSystemPath(Archive).c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);

    // unzip and zipinfo read it; zipinfo shows the exact time of the extended time stamp.
    const auto Test = twtest::RunProgram({"unzip", "-t", ToSystemPath(Archive)});
    EXPECT_EQ(Test.exitCode, 0) << Test.out;
    const auto Info = twtest::RunProgram({"zipinfo", ToSystemPath(Archive)});
    EXPECT_EQ(Info.exitCode, 0) << Info.out;
}

TEST_F(Backup, BaseDirectoriesOfTheSelection) {
    // A project chosen by itself takes its own base directory (the folder's here); the download
    // root is line 0 even when nothing lies there.
    ASSERT_TRUE(Run({P3}).Ok);
    // Directories are numbered per archive: inner is dir2 when Docs is packed, but dir1 here,
    // where it is the only base directory.
    EXPECT_EQ(EntryText(Archive, "paths"),
              In(Root) + "\\\r\n" + LowerAscii(In(Root)) + "\\inner\\\r\n");
    EXPECT_EQ(EntryText(Archive, "8103.map"), "dir1\\h3\\a.htm\ttext/html\tA=1\tFS=12\r\n");

    // A project with a download folder of its own.
    P2->Dir = In(Root / "docs" / "h2") + "\\";
    // With docs\h2 as the base, the h2 part leaves the stored path. docs\shared\common.css now
    // lies outside the base, so the map text has one line instead of two.
    ASSERT_TRUE(Run({P2}).Ok);
    EXPECT_EQ(EntryText(Archive, "8102.map"),
              "dir1\\8102_files\\pic.png\timage/png\tA=1\tFS=3000\r\n");

    // A preset project: that one alone.
    ASSERT_TRUE(Run({Docs}, P1).Ok);
    const std::string Objects = EntryText(Archive, "quelby.dat");
    EXPECT_NE(Objects.find("Caption=First"), std::string::npos);
    // Second belongs to the selected folder, so its absence shows that a preset replaces the
    // selection instead of adding to it.
    EXPECT_EQ(Objects.find("Caption=Second"), std::string::npos);
}

TEST_F(Backup, AStoppedBackupStillCompletesTheArchive) {
    const TBackupResult R = Run({Docs}, nullptr, true);
    EXPECT_TRUE(R.Ok);
    EXPECT_TRUE(R.Stopped);
    const auto Names = EntryNames(Archive);
    ASSERT_EQ(Names.size(), 2u);
    EXPECT_EQ(Names[0], "paths");
    // The object text still describes the whole selection, down to the project in the subfolder,
    // although no project's files were packed.
    EXPECT_NE(EntryText(Archive, "quelby.dat").find("Caption=Third"), std::string::npos);
}

// What restoring needs: a receiver and a host that answers and records.
class Host : public TRestoreHost {
public:
    bool AskOverwrite() override {
        ++Asked;
        return Answer;
    }
    TQBClass* AddObject(TDContainer* Folder, std::unique_ptr<TQBClass> O) override {
        Added.push_back(TRestoreHost::AddObject(Folder, std::move(O)));
        return Added.back();
    }
    // P is recorded before the base call, which may end its life. A test can compare the recorded
    // pointer with one it holds, but must not follow it.
    void RemoveProject(TDClass& P) override {
        Removed.push_back(&P);
        TRestoreHost::RemoveProject(P);
    }
    int Asked = 0;
    bool Answer = true;
    std::vector<TQBClass*> Added, Removed;
};

class Restore : public Backup {
protected:
    // Runs one restore to its end and returns the final event. The restorer works in its own
    // thread, and its events reach the lambda while PumpUntil pumps this one. Plan is moved away,
    // so a test reads what it needs from it beforehand. After 30 seconds without a Finished event
    // the test is marked failed and a default event is returned.
    TRestoreEvent RunRestore(TRestorePlan Plan) {
        TRestoreEvent End;
        bool Done = false;
        TToolReceiver<TRestoreEvent> Receiver([&](TRestoreEvent& E) {
            if (E.Signal == TRestoreSignal::Finished) {
                End = E;
                Done = true;
            }
        });
        auto* R = new TRestorer(std::move(Plan), TheHost, Receiver.Handle());
        // The restorer frees itself when it ends, which is why nothing deletes it. The flag has to
        // be set before Start, because the work may be over at once, and R is not touched
        // afterwards.
        R->SetFreeOnTerminate(true);
        EXPECT_TRUE(R->Start());
        EXPECT_TRUE(twtest::PumpUntil([&] { return Done; }, 30000));
        return End;
    }

    TRestorePlan PlanOf(const std::vector<std::string>& Archives, bool Automatic = true) {
        TRestorePlan Plan;
        // Reading comes first because the rows are derived from the set. Taken ids are also
        // replaced in this step, so a project that is meant to clash has to exist before PlanOf is
        // called.
        Plan.Set = ReadBackupArchives(Archives);
        Plan.TargetFolder = DefaultRestoreFolder(nullptr);
        Plan.Rows = RestoreDirectoryRows(Plan.Set, Automatic);
        return Plan;
    }

    Host TheHost;
};

TEST_F(Restore, ARoundTripPutsBackFilesMapsAndSettings) {
    const auto Before = twtools::Manifest(Root);
    const auto IndexTime = fs::last_write_time(Root / "docs" / "h1" / "index.htm");
    const std::string Settings1 = SettingsOf(*P1), Settings3 = SettingsOf(*P3);
    const auto Map1 = twtools::ReadMapFile(P1->UrlMapFileName());
    const auto Map3 = twtools::ReadMapFile(P3->UrlMapFileName());
    ASSERT_TRUE(Run({Docs}).Ok);

    // The projects, their maps and their files go.
    for (TDClass* P : {P1, P2, P3}) fs::remove(ToSystemPath(P->UrlMapFileName()));
    // This destroys the projects, so their map files had to be removed just before, while
    // UrlMapFileName() could still be asked. It also gives up their ids, which is why 8101 comes
    // back unchanged below.
    RootFolders().clear();
    fs::remove_all(Root / "docs");
    fs::remove_all(Root / "inner");
    fs::remove(Data / "8101.sqlite");
    AddFolder("Default");

    TRestorePlan Plan = PlanOf({Archive});
    ASSERT_TRUE(RestoreNeedsDirectories(Plan.Set));
    ASSERT_EQ(Plan.Rows.size(), 2u);
    EXPECT_EQ(Plan.Rows[0].StoredFolders, "Docs");
    EXPECT_EQ(Plan.Rows[1].StoredFolders, "Inner");
    const TRestoreEvent End = RunRestore(std::move(Plan));
    EXPECT_FALSE(End.Stopped);

    // Every file is back, byte for byte, with its time ("outside" never left).
    EXPECT_EQ(twtools::Manifest(Root), Before);
    // Both times are cut to whole seconds, since the archive's time does not carry the fraction
    // that the file system keeps.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(
                  fs::last_write_time(Root / "docs" / "h1" / "index.htm").time_since_epoch()),
              std::chrono::floor<std::chrono::seconds>(IndexTime.time_since_epoch()));
    EXPECT_EQ(twtest::ReadFileBytes(Data / "8101.sqlite"), "saved pages");
    ASSERT_EQ(RootFolders().size(), 2u);
    auto* Docs2 = RootFolders().back().get();
    EXPECT_EQ(Docs2->Caption, "Docs");
    EXPECT_EQ(End.LastAdded, Docs2);
    ASSERT_EQ(Docs2->ChildCount(), 3);
    auto* R1 = dynamic_cast<TDClass*>(Docs2->Children[0].get());
    auto* Inner2 = dynamic_cast<TDContainer*>(Docs2->Children[2].get());
    ASSERT_TRUE(R1 && Inner2);
    auto* R3 = dynamic_cast<TDClass*>(Inner2->Children[0].get());
    ASSERT_TRUE(R3);
    EXPECT_EQ(R1->IID, 8101);
    EXPECT_EQ(SettingsOf(*R1), Settings1);
    EXPECT_EQ(SettingsOf(*R3), Settings3);
    // The missing file's line is not restored: it was in no map text.
    auto Expected1 = Map1;
    Expected1.erase(std::remove_if(Expected1.begin(), Expected1.end(),
                                   [](const std::string& L) {
                                       return L.find("missing.htm") != std::string::npos ||
                                              L.find("outside") != std::string::npos;
                                   }),
                    Expected1.end());
    EXPECT_EQ(twtools::ReadMapFile(R1->UrlMapFileName()), Expected1);
    EXPECT_EQ(twtools::ReadMapFile(R3->UrlMapFileName()), Map3);
    // A project from an archive runs no program of its option lines until confirmed.
    EXPECT_TRUE(R1->OptionsUntrusted.load());
}

TEST_F(Restore, ATakenIdIsRenumberedInEveryName) {
    ASSERT_TRUE(Run({P2}).Ok);
    // 8102 still exists: the restored copy takes a new id.
    TDContainer* Target = AddFolder("Target", In(Root / "restored") + "\\");
    TRestorePlan Plan = PlanOf({Archive});
    // A project packed by itself brings no folder directory to choose, so the target folder's own
    // Dir decides where the files go.
    ASSERT_FALSE(RestoreNeedsDirectories(Plan.Set));
    Plan.TargetFolder = Target;
    auto* P = dynamic_cast<TDClass*>(Plan.Set.Objects[0].Object.get());
    ASSERT_TRUE(P);
    // The new id is already given out when the archive is read. It is copied here because the
    // plan, and the object P points into, are handed over to the restore below.
    const std::int32_t New = P->IID;
    EXPECT_NE(New, 8102);
    EXPECT_EQ(P->LoadedIID, 8102);
    RunRestore(std::move(Plan));
    ASSERT_EQ(Target->ChildCount(), 1);
    const fs::path Moved = Root / "restored" / "h2" / (std::to_string(New) + "_files") / "pic.png";
    EXPECT_TRUE(fs::exists(Moved)) << Moved;
    const auto Lines = twtools::ReadMapFile(DefaultDataFolder() + std::to_string(New) + ".mpx");
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_NE(Lines[0].find("\\" + std::to_string(New) + "_files\\pic.png\timage/png"),
              std::string::npos)
        << Lines[0];
    fs::remove(ToSystemPath(DefaultDataFolder() + std::to_string(New) + ".mpx"));
}

TEST_F(Restore, SameCaptionsAskOnceAndARunningProjectStays) {
    ASSERT_TRUE(Run({P1, P2}).Ok);
    TDContainer* Target = AddFolder("Target", In(Root / "t") + "\\");
    // The ids differ from the archive's 8101 and 8102 on purpose: what makes two projects clash
    // here is the caption within the target folder.
    TDClass* Old1 = AddProject(Target, "First", 8111);
    TDClass* Old2 = AddProject(Target, "Second", 8112);
    Old2->Running = true;
    TRestorePlan Plan = PlanOf({Archive});
    Plan.TargetFolder = Target;
    TheHost.Answer = true;
    RunRestore(std::move(Plan));
    EXPECT_EQ(TheHost.Asked, 1);
    ASSERT_EQ(TheHost.Removed.size(), 1u);
    EXPECT_EQ(TheHost.Removed[0], Old1);
    std::vector<std::string> Captions;
    for (const auto& C : Target->Children) Captions.push_back(C->Caption);
    // The running "Second" kept its place, the old "First" is gone, and the two restored projects
    // were appended behind.
    EXPECT_EQ(Captions, (std::vector<std::string>{"Second", "First", "Second"}));
    Old2->Running = false;

    // No question without the setting.
    TheHost.Asked = 0;
    TRestorePlan Again = PlanOf({Archive});
    Again.TargetFolder = Target;
    Again.ConfirmRestore = false;
    RunRestore(std::move(Again));
    EXPECT_EQ(TheHost.Asked, 0);
    // Three children plus two restored ones: with ConfirmRestore off nothing is replaced, and
    // equal captions stand side by side.
    EXPECT_EQ(Target->ChildCount(), 5);
    for (const auto& C : Target->Children)
        if (auto* P = dynamic_cast<TDClass*>(C.get()); P && P->IID != 8112)
            fs::remove(ToSystemPath(P->UrlMapFileName()));
}

TEST_F(Restore, ACutArchiveIsBrokenOnlyWhenNothingWasRead) {
    ASSERT_TRUE(Run({P3}).Ok);
    const std::string Whole = twtest::ReadFileBytes(ToSystemPath(Archive));
    const fs::path Cut = Temp.path() / "cut.bzq";
    // Half the file lacks the end, where a zip keeps its directory and where the backup wrote
    // "quelby.dat", so no object can be read from it.
    twtest::WriteFileBytes(Cut, Whole.substr(0, Whole.size() / 2));
    const fs::path Junk = Temp.path() / "junk.bzq";
    twtest::WriteFileBytes(Junk, "not an archive");

    const TRestoreSet Alone = ReadBackupArchives({In(Cut)});
    EXPECT_TRUE(Alone.Objects.empty());
    EXPECT_TRUE(Alone.Broken);
    EXPECT_STREQ(RestoreReadError(Alone), kBrokenArchiveText);

    const TRestoreSet Both = ReadBackupArchives({In(Cut), Archive});
    EXPECT_EQ(Both.Objects.size(), 1u);
    EXPECT_STREQ(RestoreReadError(Both), "");

    const TRestoreSet Other = ReadBackupArchives({In(Junk)});
    EXPECT_TRUE(Other.Objects.empty());
    // Bytes without any archive structure do not count as a broken archive, so no message appears,
    // unlike for the cut one.
    EXPECT_STREQ(RestoreReadError(Other), "");
}

TEST_F(Restore, AnArchiveMadeByZipRestores) {
    ASSERT_TRUE(Run({P3}).Ok);
    // The same layout unpacked and packed again by zip -r (folder entries included).
    const fs::path Unpacked = Temp.path() / "unpacked";
    fs::create_directories(Unpacked);
    ASSERT_EQ(twtest::RunProgram({"unzip", "-q", ToSystemPath(Archive), "-d", Unpacked.string()})
                  .exitCode,
              0);
    const fs::path Zipped = Temp.path() / "zipped.bzq";
    // Changing into the folder first makes the stored names relative to it. zip chooses its own
    // order, so the restore cannot count on "paths" and "quelby.dat" coming last. The quotes hold
    // a path with blanks together.
    ASSERT_EQ(twtest::RunProgram({"sh", "-c", "cd '" + Unpacked.string() + "' && zip -qr '" +
                                                  Zipped.string() + "' ."})
                  .exitCode,
              0);
    TDContainer* Target = AddFolder("Target", In(Root / "fromzip") + "\\");
    TRestorePlan Plan = PlanOf({In(Zipped)});
    Plan.TargetFolder = Target;
    RunRestore(std::move(Plan));
    ASSERT_EQ(Target->ChildCount(), 1);
    EXPECT_EQ(twtest::ReadFileBytes(Root / "fromzip" / "h3" / "a.htm"), "<p>three</p>");
    auto* P = dynamic_cast<TDClass*>(Target->Children[0].get());
    fs::remove(ToSystemPath(P->UrlMapFileName()));
}

TEST_F(Restore, LockFoldersStayOutOfTheMap) {
    PutFile("inner\\h3\\.lock\\page.htm", "locked");
    SetMap(P3, {MapLine("inner\\h3\\a.htm", "text/html"),
                MapLine("inner\\h3\\.lock\\page.htm", "text/html")});
    ASSERT_TRUE(Run({P3}).Ok);
    TDContainer* Target = AddFolder("Target", In(Root / "lock") + "\\");
    TRestorePlan Plan = PlanOf({Archive});
    Plan.TargetFolder = Target;
    RunRestore(std::move(Plan));
    EXPECT_EQ(twtest::ReadFileBytes(Root / "lock" / "h3" / ".lock" / "page.htm"), "locked");
    auto* P = dynamic_cast<TDClass*>(Target->Children[0].get());
    const auto Lines = twtools::ReadMapFile(P->UrlMapFileName());
    // page.htm below .lock is back on disk, as checked above, but only a.htm is listed in the map.
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_NE(Lines[0].find("a.htm"), std::string::npos);
    fs::remove(ToSystemPath(P->UrlMapFileName()));
}

TEST(RestoreNames, RefusedAndKept) {
    struct Case {
        const char* Name;
        const char* Checked;
    };
    // An empty Checked means the name is refused. Accepted names come back with backslashes
    // whichever separator they used. Only a whole part of "." or ".." is refused, so "..a.htm"
    // passes as an ordinary name, while "dir0//x" fails for its empty part.
    const std::vector<Case> Cases = {
        {"dir0/h/a.htm", "dir0\\h\\a.htm"},
        {"dir0\\h\\a.htm", "dir0\\h\\a.htm"},
        {"../x", ""},
        {"dir0/../../x", ""},
        {"dir0/./x", ""},
        {"/etc/x", ""},
        {"\\etc\\x", ""},
        {"c:/x", ""},
        {"dir0/c:/x", ""},
        {"dir0//x", ""},
        {"", ""},
        {"dir0/h/..a.htm", "dir0\\h\\..a.htm"},
    };
    for (const Case& C : Cases) EXPECT_EQ(CheckedArchiveName(C.Name), C.Checked) << C.Name;
    // The explicit length of 8 keeps the zero byte and the "b" behind it. Without it the string
    // would end at "dir0/a", a name with nothing to refuse.
    EXPECT_EQ(CheckedArchiveName(std::string("dir0/a\0b", 8)), "");

    // The dirN part gives way to the chosen directory, and the old id 7 becomes 12 in the folder
    // 7_files, while the last part, 7_y, keeps its number.
    EXPECT_EQ(RestoreTargetOf("\\d\\", "dir3\\7_files\\x\\7_y", 7, 12), "\\d\\12_files\\x\\7_y");
    // A directory without a final backslash gets one, and 17_a is left alone although it contains
    // "7_".
    EXPECT_EQ(RestoreTargetOf("\\d", "dir0\\h\\17_a", 7, 12), "\\d\\h\\17_a");
    EXPECT_EQ(RestoreTargetOf("\\d\\", "noslash", 7, 12), "");
    EXPECT_EQ(RestoreTargetOf("\\d\\", "dir0\\..\\x", 7, 12), "");
    EXPECT_EQ(FolderPartOf("dir0\\h\\a.htm"), "dir0\\h\\");
    EXPECT_EQ(FolderPartOf("a.htm"), "");
}

// Archives made with Python's zipfile that try to write elsewhere: climbing names, absolute
// names, a link entry and a name behind it, and map lines that climb.
TEST_F(Restore, HostileArchivesWriteNothingOutsideTheChosenDirectory) {
    const fs::path Outside = Temp.path() / "victim";
    fs::create_directories(Outside);
    twtest::WriteFileBytes(Outside / "keep.txt", "keep");
    const auto OutsideBefore = twtools::Manifest(Outside);
    const fs::path Hostile = Temp.path() / "hostile.bzq";
    // The raw string hands the backslashes to Python untouched, and Python turns each pair into
    // one. The script gets the archive's path and the victim folder as arguments. A zip entry made
    // on Unix keeps the file mode in the upper 16 bits of external_attr, so S_IFLNK there marks
    // dir0/h/link as a symbolic link whose content is its target.
    const std::string Script = R"PY(
import sys, zipfile, stat
out, victim = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(out, 'w')
z.writestr('quelby.dat', '[Object]\r\nType=0\r\nIID=8190\r\nCaption=Evil\r\n')
z.writestr('paths', '/tmp/\r\n')
z.writestr('../x.htm', 'climb')
z.writestr('dir0/../../y.htm', 'climb')
z.writestr(victim + '/abs.htm', 'absolute')
link = zipfile.ZipInfo('dir0/h/link')
link.create_system = 3
link.external_attr = (stat.S_IFLNK | 0o777) << 16
z.writestr(link, victim)
z.writestr('dir0/h/link/behind.htm', 'behind a link')
z.writestr('dir0/h/ok.htm', 'fine')
z.writestr('8190.map', '\r\n'.join([
  'dir0\\h\\ok.htm\ttext/html',
  'dir0\\..\\..\\x.htm\ttext/html',
  '..\\x.htm\ttext/html',
  'dir0\\h\\link\\behind.htm\ttext/html',
  'dir0\\' + victim.replace('/', '\\') + '\\abs.htm\ttext/html',
  'dir0\\c:\\x.htm\ttext/html',
]) + '\r\n')
z.close()
)PY";
    ASSERT_EQ(twtest::RunProgram({"/usr/bin/python3", "-c", Script, Hostile.string(),
                                  Outside.string()})
                  .exitCode,
              0);
    TDContainer* Target = AddFolder("Target", In(Root / "chosen") + "\\");
    // A link planted in the chosen directory, to the folder the archive aims at.
    fs::create_directories(Root / "chosen" / "h");
    fs::create_directory_symlink(Outside, Root / "chosen" / "h" / "link");
    // Taken after the link was planted, so that the link itself does not show up as a change.
    const auto RootBefore = twtools::Manifest(Temp.path() / "Download");
    TRestorePlan Plan = PlanOf({In(Hostile)});
    Plan.TargetFolder = Target;
    RunRestore(std::move(Plan));
    EXPECT_EQ(twtools::Manifest(Outside), OutsideBefore);
    EXPECT_FALSE(fs::exists(Temp.path() / "x.htm"));
    EXPECT_FALSE(fs::exists(Temp.path() / "y.htm"));
    EXPECT_FALSE(fs::exists(Root / "x.htm"));
    // Only the chosen directory changed, and only with the harmless file.
    auto After = twtools::Manifest(Temp.path() / "Download");
    std::vector<std::pair<std::string, std::string>> New;
    // set_difference needs both ranges sorted alike. It keeps the pairs of name and content that
    // exist only afterwards, so a changed file would be reported as well as a new one.
    std::set_difference(After.begin(), After.end(), RootBefore.begin(), RootBefore.end(),
                        std::back_inserter(New));
    std::vector<std::string> NewNames;
    for (const auto& N : New) NewNames.push_back(N.first);
    EXPECT_EQ(NewNames, (std::vector<std::string>{"chosen/h/ok.htm"}));
    ASSERT_EQ(Target->ChildCount(), 1);
    auto* P = dynamic_cast<TDClass*>(Target->Children[0].get());
    const auto Lines = twtools::ReadMapFile(P->UrlMapFileName());
    // The refused lines are not in the map; the line behind the link names a file never written.
    for (const std::string& L : Lines) {
        EXPECT_EQ(L.find(".."), std::string::npos) << L;
        EXPECT_EQ(L.find("abs.htm"), std::string::npos) << L;
    }
    fs::remove(ToSystemPath(P->UrlMapFileName()));
}

TEST_F(Restore, AutomaticDirectoriesStayInKnownPlaces) {
    // A folder whose stored directory lies elsewhere is restored below the download root when
    // nobody confirms the directory.
    Docs->Dir = In(Temp.path() / "elsewhere") + "\\";
    ASSERT_TRUE(Run({Docs}).Ok);
    const TRestoreSet Set = ReadBackupArchives({Archive});
    const auto Auto = RestoreDirectoryRows(Set, true);
    const auto Asked = RestoreDirectoryRows(Set, false);
    ASSERT_EQ(Auto.size(), 2u);
    // Without a confirmation the stored directory "elsewhere" is replaced by the download root;
    // when someone is asked, the row still offers the stored one.
    EXPECT_EQ(Auto[0].Directory, In(Root) + "\\");
    EXPECT_EQ(Asked[0].Directory, In(Temp.path() / "elsewhere") + "\\");
    // Below the download root is a known place.
    EXPECT_EQ(Auto[1].Directory, In(Root / "inner") + "\\");
}

}  // namespace
}  // namespace tw
