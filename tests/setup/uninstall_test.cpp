// The uninstaller: a home folder is left as it was before the install (find listings), a log
// edited to name other files keeps them, links never lead the deletion out, and nested
// folders go in any listed order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "setup/install_log.h"
#include "setup/support/home.h"
#include "setup/support/package.h"
#include "setup/uninstall.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace twtest;

// Member names use backslashes, and "data\hosts.ini" lands in a real "data" folder: the
// killed-install test below writes into that folder without making it.
std::string Package() {
    return MakePackage({{"data\\hosts.ini", "[hosts]\r\n"},
                        {"data\\rules\\a.fmc", "rule"},
                        {"data\\icons\\brevlin-tarnwell.svg", "<svg/>"},
                        {"data\\dbus\\org.brevlin.Tarnwell.service", "Exec=@PROGRAM@\n"},
                        {"zq_en.int", "[Intl File 4.0]\r\n"}});
}

// Adds raw lines to a log that an install has already written, going round the log class so that a
// line can hold any text. The CRLF ends match the log's form in these tests.
void AppendToLog(const tw::InstallPlaces& p, const std::vector<std::string>& lines) {
    std::string text = ReadFileBytes(p.LogFile());
    for (const std::string& l : lines) text += l + "\r\n";
    WriteFileBytes(p.LogFile(), text);
}

// Writes a file, making its folders.
void Put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    WriteFileBytes(file, bytes);
}

// Compares whole strings, so an entry counts as reported only when the report repeats it exactly
// as it stands in the log.
bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Each row prepares a fresh home, lists it, installs, uninstalls and lists again. Equal listings
// mean that no file or folder was left behind and none that was there before has gone.
TEST(Uninstall, LeavesTheHomeAsItWasBefore) {
    struct Row {
        const char* what;
        std::function<void(ThrowawayHome&)> before;
    };
    const Row rows[] = {
        {"an empty home", [](ThrowawayHome&) {}},
        {"a lived-in home",
         [](ThrowawayHome& h) {
             const tw::InstallPlaces& p = h.Places();
             Put(h.Path() / ".bashrc", "alias x=y\n");
             Put(h.Path() / "Documents" / "x", "mine");
             // The desktop folder is made beforehand and left empty. An uninstall that removed
             // each folder it finds empty would take this one too, and the listings would differ;
             // in the empty home the same folder has to go if the install made it.
             fs::create_directories(p.desktopFolder);
             Put(p.ApplicationsFolder() / "other.desktop",
                            "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
             // This file exists before the install and names another program, so the uninstall has
             // to restore its text and not just delete it.
             Put(p.MimeAppsList(), "[Default Applications]\ntext/html=other.desktop\n");
             fs::create_directories(p.binFolder);
             Put(p.binFolder / "mytool", "#!/bin/sh\n");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ThrowawayHome home;
        row.before(home);
        const std::vector<std::string> before = home.Listing();
        // A listing holds type, mode and path but no contents, so this file's bytes are kept for a
        // comparison of their own. An empty string stands for a file that was not there.
        const std::string mimeapps =
            fs::exists(home.Places().MimeAppsList()) ? ReadFileBytes(home.Places().MimeAppsList()) : "";
        ASSERT_EQ(home.Install(Package()).outcome, tw::UnpackOutcome::Done);
        // Without this check an install that did nothing would pass the test.
        ASSERT_NE(home.Listing(), before);
        const tw::UninstallReport report = tw::RunUninstall(home.Places());
        // The message after the check is evaluated only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(report.kept.empty()) << report.kept.front();
        EXPECT_TRUE(report.failed.empty()) << report.failed.front();
        EXPECT_EQ(home.Listing(), before);
        if (!mimeapps.empty()) EXPECT_EQ(ReadFileBytes(home.Places().MimeAppsList()), mimeapps);
    }
}

// Plants lines in a real install's log that point at things the install did not make. Such an
// entry must come back as kept, or as failed where it seems to lie in the install folder, and the
// files must still hold their text. The genuine entries in the same log are still carried out.
TEST(Uninstall, AnEditedLogKeepsWhatIsNotTheInstalls) {
    ThrowawayHome home;
    const tw::InstallPlaces& p = home.Places();
    ASSERT_EQ(home.Install(Package()).outcome, tw::UnpackOutcome::Done);
    const fs::path docs = home.Path() / "Documents";
    Put(docs / "x", "mine");
    Put(home.Path() / ".bashrc", "mine");
    Put(p.ApplicationsFolder() / "other.desktop", "mine");
    // A link inside the install folder that leads to the documents.
    fs::create_directory_symlink(docs, p.installFolder / "docs");
    const std::string inst = p.installFolder.string();
    // The entries try different ways out: plain absolute paths, bare parent steps, folders with a
    // closing slash, a registry line and a relative path. The fourth begins with the install
    // folder, .local/lib/tarnwell, but its three parent steps lead back to the home, so it names
    // Documents/x. The fifth reaches the same file through the link.
    const std::vector<std::string> planted = {
        (docs / "x").string(),
        "../",
        "..",
        inst + "/../../../Documents/x",
        inst + "/docs/x",
        (home.Path() / ".bashrc").string(),
        (p.ApplicationsFolder() / "other.desktop").string(),
        docs.string() + "/",
        home.Path().string() + "/",
        "Reg:HKCU\\Software\\Brevlin",
        "relative/file",
    };
    AppendToLog(p, planted);
    const tw::UninstallReport report = tw::RunUninstall(p);
    EXPECT_EQ(ReadFileBytes(docs / "x"), "mine");
    EXPECT_EQ(ReadFileBytes(home.Path() / ".bashrc"), "mine");
    EXPECT_EQ(ReadFileBytes(p.ApplicationsFolder() / "other.desktop"), "mine");
    for (const std::string& e : planted) {
        if (e == inst + "/docs/x") continue;  // inside the folder, but behind a link
        EXPECT_TRUE(Contains(report.kept, e)) << e;
    }
    // By its text this path is inside the install folder, so it is not sorted out as foreign; the
    // removal itself is refused at the link, and the entry is reported as failed.
    EXPECT_TRUE(Contains(report.failed, inst + "/docs/x"));
    // The link itself was not the install's: it stays, and with it the install folder.
    EXPECT_TRUE(fs::is_symlink(p.installFolder / "docs"));
    // The planted lines must not stop the rest: the program and its menu entry are gone.
    EXPECT_FALSE(fs::exists(p.ProgramFile()));
    EXPECT_FALSE(fs::exists(p.ProgramEntry()));
}

TEST(Uninstall, NestedFoldersGoInAnyListedOrder) {
    // Parents first, children first and two mixed orders. A folder can be removed only when it is
    // empty, so following the log line by line would fail in most of these.
    const std::vector<std::vector<std::string>> orders = {
        {"a/", "a/b/", "a/b/c/", "a/b/c/d/"},
        {"a/b/c/d/", "a/b/c/", "a/b/", "a/"},
        {"a/b/", "a/b/c/d/", "a/", "a/b/c/"},
        {"a/b/c/", "a/", "a/b/c/d/", "a/b/"},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.front());
        ThrowawayHome home;
        const tw::InstallPlaces& p = home.Places();
        fs::create_directories(p.installFolder / "a" / "b" / "c" / "d");
        WriteFileBytes(p.installFolder / "a" / "b" / "c" / "d" / "f", "f");
        // The log is written by hand, with no install before it. The install folder comes first
        // and the only file inside the nested folders comes after them all, so files have to go
        // before folders whatever the order. A closing slash marks a folder, and the log lists
        // itself last.
        std::string log = p.installFolder.string() + "/\r\n";
        for (const std::string& f : order) log += (p.installFolder / f).string() + "\r\n";
        log += (p.installFolder / "a/b/c/d/f").string() + "\r\n" + p.LogFile().string() + "\r\n";
        WriteFileBytes(p.LogFile(), log);
        const tw::UninstallReport report = tw::RunUninstall(p);
        EXPECT_TRUE(report.failed.empty()) << report.failed.front();
        EXPECT_FALSE(fs::exists(p.installFolder));
    }
}

TEST(Uninstall, AKilledInstallIsRemovedToo) {
    // Leftovers of an install killed half-way: a temporary and a put-off rename.
    ThrowawayHome home;
    const tw::InstallPlaces& p = home.Places();
    ASSERT_EQ(home.Install(Package()).outcome, tw::UnpackOutcome::Done);
    // Both files are made after the install, so its log does not name them. The install folder can
    // vanish only if the uninstaller finds them itself, one in a subfolder and one at the top.
    WriteFileBytes(p.installFolder / "data" / ".~twhosts.ini.77.tmp", "half");
    WriteFileBytes(p.installFolder / ".~twtarnwell.5.tmp", "half");
    const tw::UninstallReport report = tw::RunUninstall(p);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front();
    EXPECT_FALSE(fs::exists(p.installFolder));
}

// Without a log nothing tells which files are the install's, so an unknown file stays, and with it
// the folder. The report must not claim any removal either.
TEST(Uninstall, AMissingLogRemovesNothingButTheFolderWhenEmpty) {
    ThrowawayHome home;
    const tw::InstallPlaces& p = home.Places();
    fs::create_directories(p.installFolder);
    WriteFileBytes(p.installFolder / "unknown", "x");
    const tw::UninstallReport report = tw::RunUninstall(p);
    EXPECT_TRUE(report.removed.empty());
    EXPECT_TRUE(fs::exists(p.installFolder / "unknown"));
}

}  // namespace
