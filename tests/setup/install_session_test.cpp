// The setup switches, the install folder the wizard proposes, the choices handed to the
// installed program, and a running copy that will not close.
#include <gtest/gtest.h>

#include <filesystem>

#include "setup/install_places.h"
#include "setup/install_log.h"
#include "setup/install_session.h"
#include "setup/uninstall.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Follows a start of the setup from its switches to its effect. ParseSetupOptions turns the
// arguments into options, DecideSetupRole joins these with the presence of a package to choose
// what the start does, and the folder functions settle where an install may go. The later tests
// run the uninstall, the install and the silent install themselves to see that they refuse an
// unfit folder or a running copy. The running-copy hook is shared state, so the test that sets it
// also clears it.
TEST(SetupSwitches, Parsed) {
    struct Row {
        std::vector<std::string> args;
        bool silent, hidden, uninstall, doNotRun;
        std::string folder;
    };
    // Switches are independent of their order, and a value runs from the first "=" to the end, so
    // "/instdir=/a=b" gives "/a=b".
    const Row rows[] = {
        {{"/S", "/H"}, true, true, false, false, ""},
        {{"/H"}, false, false, false, false, ""},  // hidden only with silent
        {{"/s", "/h"}, false, false, false, false, ""},  // names compared exactly
        {{"/instdir=/opt/tw", "/S"}, true, false, false, false, "/opt/tw"},
        {{"/instdir=/a=b"}, false, false, false, false, "/a=b"},  // split at the first "="
        {{"/instdir="}, false, false, false, false, ""},
        {{"/UnInstall"}, false, false, true, false, ""},
        {{"/UnInstall2", "/S"}, true, false, true, false, ""},
        {{"--uninstall"}, false, false, true, false, ""},
        {{"/uninstall"}, false, false, false, false, ""},
        {{"/DoNotRunZq", "/reboot=n"}, false, false, false, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        const tw::SetupOptions o = tw::ParseSetupOptions(row.args);
        EXPECT_EQ(o.silent, row.silent);
        EXPECT_EQ(o.hidden, row.hidden);
        EXPECT_EQ(o.uninstall, row.uninstall);
        EXPECT_EQ(o.doNotRun, row.doNotRun);
        EXPECT_EQ(o.installFolder, row.folder);
    }
    EXPECT_EQ(tw::ParseSetupOptions({"/reboot=n"}).rebootMode, 'n');
    // A letter that is not known falls back to 'p' and does not reach the caller as it stands.
    EXPECT_EQ(tw::ParseSetupOptions({"/reboot=x"}).rebootMode, 'p');
}

TEST(SetupSwitches, TheRoleOfAStart) {
    struct Row {
        std::vector<std::string> args;
        bool archive;
        tw::SetupRole role;
    };
    using R = tw::SetupRole;
    // An install runs without a window only if both /S and /H are given, while for an uninstall /S
    // is enough. With neither a package nor an uninstall switch, the start is no setup at all.
    const Row rows[] = {
        {{}, false, R::None},
        {{"/S", "/H"}, false, R::None},
        {{}, true, R::InstallWizard},
        {{"/S"}, true, R::InstallWizard},
        {{"/S", "/H"}, true, R::SilentInstall},
        {{"/UnInstall"}, true, R::InstallWizard},  // a package always installs
        {{"/UnInstall"}, false, R::ConfirmUninstall},
        {{"--uninstall"}, false, R::ConfirmUninstall},
        {{"/UnInstall", "/S"}, false, R::SilentUninstall},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(tw::DecideSetupRole(tw::ParseSetupOptions(row.args), row.archive), row.role);
    }
}

TEST(SetupSwitches, TheFolderABrowseGives) {
    // The product folder is added only where the path does not already end in it, so browsing to
    // an existing install does not nest a second one inside.
    EXPECT_EQ(tw::WithProductFolder("/opt/apps"), fs::path("/opt/apps/tarnwell"));
    EXPECT_EQ(tw::WithProductFolder("/opt/apps/"), fs::path("/opt/apps/tarnwell"));
    EXPECT_EQ(tw::WithProductFolder("/opt/tarnwell"), fs::path("/opt/tarnwell"));
    // The path is cleaned of ".." before use: "/x/../y" becomes "/y".
    EXPECT_EQ(tw::ChosenInstallFolder(tw::ParseSetupOptions({"/instdir=/x/../y"})), fs::path("/y"));
    EXPECT_EQ(tw::ChosenInstallFolder(tw::ParseSetupOptions({})),
              tw::DefaultInstallPlaces().installFolder);
}

TEST(SetupSwitches, FoldersAnInstallMayNotTake) {
    twtest::TempDir dir;
    tw::InstallPlaces p;
    p.base = dir.path() / "home";
    p.dataHome = p.base / ".local" / "share";
    p.configHome = p.base / ".config";
    p.binFolder = p.base / ".local" / "bin";
    p.desktopFolder = p.base / "Desktop";
    struct Row {
        fs::path folder;
        bool allowed;
    };
    // An install folder has to be the program's own. The home folder is refused in three
    // spellings, plain, with a trailing slash and as "x/..", so comparing the raw text would not
    // do. Its parent, the root and the shared configuration and bin folders are refused too, and
    // so is a relative path, whose meaning depends on the working directory.
    const Row rows[] = {
        {p.base / ".local" / "lib" / "tarnwell", true},
        {"/opt/tarnwell", true},
        {p.base, false},
        {p.base / "", false},
        {p.base / "x" / "..", false},
        {p.base.parent_path(), false},
        {"/", false},
        {p.configHome, false},
        {p.binFolder, false},
        {"relative/tarnwell", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder.string());
        p.installFolder = row.folder;
        EXPECT_EQ(tw::IsInstallFolderAllowed(p), row.allowed);
    }
    // Neither an install nor an uninstall works in the home folder itself.
    p.installFolder = p.base;
    fs::create_directories(p.base / "Documents");
    twtest::WriteFileBytes(p.base / "Documents" / "x", "mine");
    // This log names a document of the user. An uninstall that followed it would delete the file,
    // so the folder has to be refused before the log is acted on.
    twtest::WriteFileBytes(p.LogFile(), (p.base / "Documents" / "x").string() + "\r\n");
    const tw::UninstallReport r = tw::RunUninstall(p);
    EXPECT_TRUE(r.removed.empty());
    EXPECT_TRUE(fs::exists(p.base / "Documents" / "x"));
    tw::TInstallLog log;
    tw::InstallRequest request;
    request.places = p;
    EXPECT_EQ(tw::RunInstall(request, log, {}).unpack.outcome, tw::UnpackOutcome::Failed);
}

// The two choices differ from each other and are both flipped for the second round. Swapped fields
// fail at once, and a value that is stuck or left from the first round fails in the second.
TEST(SetupSwitches, ChoicesReachTheNextInstall) {
    tw::InstallChoices c;
    c.desktopLink = false;
    c.uninstallEntry = true;
    tw::StoreInstallChoices(c);
    tw::ShortcutChoices s = tw::PreviousShortcutChoices();
    EXPECT_FALSE(s.desktopLink);
    EXPECT_TRUE(s.uninstallEntry);
    c.desktopLink = true;
    c.uninstallEntry = false;
    tw::StoreInstallChoices(c);
    s = tw::PreviousShortcutChoices();
    EXPECT_TRUE(s.desktopLink);
    EXPECT_FALSE(s.uninstallEntry);
}

TEST(SetupSwitches, ARunningCopyThatWillNotCloseStopsTheSilentInstall) {
    twtest::TempDir dir;
    int asked = 0;
    // The first function says that a copy is running; the second is asked to close it and refuses.
    tw::SetRunningCopyHook({[] { return true; }, [&](int) {
                                ++asked;
                                return false;
                            }});
    const fs::path folder = dir.path() / "inst";
    EXPECT_EQ(tw::RunSilentInstall(tw::ParseSetupOptions({"/S", "/H", "/instdir=" + folder.string()})), 1);
    // The copy is asked once, without a retry, and the missing folder shows that the install gives
    // up before it writes anything there.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(fs::exists(folder));
    // The hook holds a reference to the local counter, so it must not stay set after this test
    // returns.
    tw::SetRunningCopyHook({});
}

}  // namespace
