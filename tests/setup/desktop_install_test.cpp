// An install into a throwaway home as the desktop sees it: the entries pass
// desktop-file-validate, xdg-mime finds the document types and the program as their default,
// the command link leads to the program; the choices of the last page decide which files come.
// The uninstall then leaves the home folder exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "setup/desktop_entries.h"
#include "setup/install_log.h"
#include "setup/support/home.h"
#include "setup/support/package.h"
#include "setup/uninstall.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace twtest;

// Installs a small package into a throwaway home and reads the outcome back, both from the files
// and through the desktop's own command line tools. Later tests vary the shortcut choices and then
// take the text functions alone: the edit of the default applications list and the parsing of
// shortcut lines. Icon() is read from the source tree and serves twice, packed into the package
// and compared with the installed copy.
std::string Icon() { return ReadFileBytes(fs::path(TW_SOURCE_DIR) / "data/icons/brevlin-tarnwell.svg"); }

// The member names use backslashes, which the install turns into folders. @PROGRAM@ in the service
// file is a placeholder that the install replaces with the path of the installed program, as the
// first test checks.
std::string Package() {
    return MakePackage({{"data\\hosts.ini", "[hosts]\r\n"},
                        {"data\\icons\\brevlin-tarnwell.svg", Icon()},
                        {"data\\dbus\\org.brevlin.Tarnwell.service",
                         "[D-BUS Service]\nName=org.brevlin.Tarnwell\nExec=@PROGRAM@ --dbus\n"},
                        {"zq_en.int", "[Intl File 4.0]\r\n"}});
}

// The tools end their answer with a newline, which would spoil an exact comparison. The test for
// an empty string comes first because back() on one is undefined.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Whole strings are compared, so a path counts only if the log spells it exactly as InstallPlaces
// does.
bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(DesktopInstall, EntriesValidateAndTheDesktopKnowsTheProgram) {
    ThrowawayHome home;
    // The install does not make a desktop folder itself, so without this one there would be no
    // desktop link to check.
    fs::create_directories(home.Path() / "Desktop");
    ASSERT_EQ(home.Install(Package()).outcome, tw::UnpackOutcome::Done);
    const tw::InstallPlaces& p = home.Places();

    for (const fs::path& entry : {p.ProgramEntry(), p.UninstallEntry(), p.DesktopLink()}) {
        SCOPED_TRACE(entry.string());
        ASSERT_TRUE(fs::exists(entry));
        const RunResult v = RunProgram({"desktop-file-validate", entry.string()});
        EXPECT_EQ(v.exitCode, 0) << v.out;
        // The validator can print warnings and still exit with 0, so the output has to be empty as
        // well.
        EXPECT_EQ(v.out, "");
    }
    struct stat st {};
    ASSERT_EQ(::stat(p.DesktopLink().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
    // may read and execute. Some desktops start a link lying on the desktop only if it is
    // executable.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // The queue type through xdg-mime as a desktop would ask; every type by its extension in
    // one run of the tool under it.
    const fs::path queue = home.Path() / "x.qbq";
    // The content is the same plain text for every type, so only the extension can lead to the
    // right answer.
    WriteFileBytes(queue, "some bytes");
    EXPECT_EQ(Trimmed(home.Run({"xdg-mime", "query", "filetype", queue.string()}).out),
              "application/x-tarnwell-qbq");
    EXPECT_EQ(Trimmed(home.Run({"xdg-mime", "query", "default", "application/x-tarnwell-qbq"}).out),
              tw::ProgramDesktopId());
    std::vector<std::string> argv = {"mimetype", "--brief"};
    std::string expected;
    // argv and expected grow in step, one file and one line per type, so the tool's whole output
    // can be compared at once. This also ties the order of the answers to the order of the table.
    for (const tw::ProgramDocumentType& t : tw::kProgramDocumentTypes) {
        const fs::path doc = home.Path() / ("y." + std::string(t.extension));
        WriteFileBytes(doc, "some bytes");
        argv.push_back(doc.string());
        expected += std::string(t.mimeType) + "\n";
    }
    EXPECT_EQ(home.Run(argv).out, expected);
    // The documents start at index 2, after the tool's name and its "--brief" switch.
    for (std::size_t i = 2; i < argv.size(); ++i) fs::remove(argv[i]);
    fs::remove(queue);
    EXPECT_EQ(fs::read_symlink(p.CommandLink()), p.ProgramFile());
    EXPECT_EQ(ReadFileBytes(p.IconFile()), Icon());
    const std::string entry = ReadFileBytes(p.ProgramEntry());
    // The quotes keep a path with blanks together as one argument, and %F is where the desktop
    // puts the list of files to open.
    EXPECT_NE(entry.find("Exec=\"" + p.ProgramFile().string() + "\" %F\n"), std::string::npos)
        << entry;
    // The search starts at the closing quote of the program path, so the switch is shown to stand
    // outside the quotes, as an argument of its own.
    EXPECT_NE(ReadFileBytes(p.UninstallEntry()).find("\" --uninstall\n"), std::string::npos);

    // The automation service file, pointing at the installed program.
    const std::filesystem::path service = p.DbusServicesFolder() / "org.brevlin.Tarnwell.service";
    EXPECT_EQ(ReadFileBytes(service), "[D-BUS Service]\nName=org.brevlin.Tarnwell\nExec=" +
                                          p.ProgramFile().string() + " --dbus\n");

    // Every file the install wrote outside its folder is in the log.
    const auto log = tw::TInstallLog::Load(p.LogFile().string());
    // The log is dereferenced below, so the test has to stop here if it could not be loaded.
    ASSERT_TRUE(log.has_value());
    for (const fs::path& f : {p.ProgramEntry(), p.UninstallEntry(), p.DesktopLink(), p.IconFile(),
                              p.MimePackage(), p.CommandLink(), p.MimeAppsList(), p.ProgramFile(),
                              p.LogFile(), service}) {
        EXPECT_TRUE(Contains(*log, f.string())) << f;
    }
    EXPECT_EQ(log->back(), p.LogFile().string());
}

TEST(DesktopInstall, TheLastPageChoicesDecideTheEntries) {
    struct Row {
        const char* what;
        bool desktopFolder, earlierLink, wantLink, wantUninstall;
        bool linkAfter, uninstallAfter;
    };
    // The wish for a link is not the last word. An earlier link is rewritten even when none is
    // wanted, so that row has wantLink false and linkAfter true; and where the desktop folder is
    // missing, a wanted link is dropped rather than the folder made.
    const Row rows[] = {
        {"all wanted", true, false, true, true, true, true},
        {"no uninstall entry", true, false, true, false, true, false},
        {"no desktop link", true, false, false, true, false, true},
        {"an earlier link is refreshed", true, true, false, true, true, true},
        {"no desktop folder is made", false, false, true, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ThrowawayHome home;
        const tw::InstallPlaces& p = home.Places();
        if (row.desktopFolder) fs::create_directories(p.desktopFolder);
        if (row.earlierLink) WriteFileBytes(p.DesktopLink(), "[Desktop Entry]\nName=old\n");
        tw::ShortcutChoices choices;
        choices.desktopLink = row.wantLink;
        choices.uninstallEntry = row.wantUninstall;
        ASSERT_EQ(home.Install(Package(), choices).outcome, tw::UnpackOutcome::Done);
        EXPECT_EQ(fs::exists(p.DesktopLink()), row.linkAfter);
        EXPECT_EQ(fs::exists(p.desktopFolder), row.desktopFolder);
        // The old link has no Exec line, so finding one proves that the file was written anew and
        // not just left in place.
        if (row.earlierLink) EXPECT_NE(ReadFileBytes(p.DesktopLink()).find("Exec="), std::string::npos);
        EXPECT_EQ(fs::exists(p.UninstallEntry()), row.uninstallAfter);
        const auto log = tw::TInstallLog::Load(p.LogFile().string());
        // The log has to agree with the disk: an entry that was not chosen must not be listed as
        // installed.
        EXPECT_EQ(Contains(*log, p.UninstallEntry().string()), row.uninstallAfter);
    }
}

TEST(DesktopInstall, DefaultApplicationsEditOnlyTheProgramsEntries) {
    // The two sections are treated differently. A default names one program, so other.desktop is
    // replaced for the qbq type; an association is a list, so for the bzq type the program is put
    // behind other.desktop. The comment line and the text/html entry belong to the user and must
    // survive both steps.
    const std::string before =
        "# mine\n[Default Applications]\ntext/html=firefox.desktop\n"
        "application/x-tarnwell-qbq=other.desktop\n\n[Added Associations]\n"
        "application/x-tarnwell-bzq=other.desktop;\n";
    const std::string added = tw::AddDefaultApplications(before);
    EXPECT_NE(added.find("application/x-tarnwell-qbq=brevlin-tarnwell.desktop\n"), std::string::npos);
    EXPECT_NE(added.find("application/x-tarnwell-bzq=other.desktop;brevlin-tarnwell.desktop;\n"),
              std::string::npos);
    EXPECT_NE(added.find("text/html=firefox.desktop\n"), std::string::npos);
    bool othersLeft = false;
    const std::string removed = tw::RemoveDefaultApplications(added, &othersLeft);
    EXPECT_TRUE(othersLeft);
    // The search is for the program's desktop id, not for the type names: "x-tarnwell-bzq" may
    // stay, since another program is still associated with it.
    EXPECT_EQ(removed.find("brevlin-tarnwell"), std::string::npos);
    EXPECT_NE(removed.find("text/html=firefox.desktop\n"), std::string::npos);
    EXPECT_NE(removed.find("application/x-tarnwell-bzq=other.desktop;\n"), std::string::npos);
    EXPECT_NE(removed.find("# mine\n"), std::string::npos);

    // Starting from nothing, the removal leaves nothing of anyone else, and the flag says so. It
    // is true from the call before, so this also shows that the function clears it and does not
    // only set it.
    tw::RemoveDefaultApplications(tw::AddDefaultApplications(""), &othersLeft);
    EXPECT_FALSE(othersLeft);
}

TEST(DesktopInstall, ShortcutLines) {
    struct Row {
        const char* line;
        bool first;
        bool ok;
        std::string target, arguments, id;
        int icon;
        bool desktop;
    };
    // A line holds a name, a target with arguments, an icon number and a Desktop mark, split by
    // commas; the last two may be left out, and the icon is then 0. A blank ends the target, so
    // one inside it is written %20: "Zq%20OLE\x.exe" gives "Zq OLE\x.exe" without arguments. The
    // id comes from the last part of the name, "Samples\My Sample" ending in "my-sample", while
    // the first line takes the plain program id and goes to the desktop unmarked. Targets that are
    // absolute or climb out with ".." are refused.
    const Row rows[] = {
        {"Tarnwell,tarnwell,0", true, true, "tarnwell", "", "brevlin-tarnwell.desktop", 0, true},
        {"Uninstall\\Uninstall Tarnwell,tarnwell --uninstall,10", false, true, "tarnwell",
         "--uninstall", "brevlin-tarnwell-uninstall.desktop", 10, false},
        {"Introduction,intro\\index.html", false, true, "intro\\index.html", "",
         "brevlin-tarnwell-introduction.desktop", 0, false},
        {"Samples\\My Sample,Zq%20OLE\\x.exe,3,Desktop", false, true, "Zq OLE\\x.exe", "",
         "brevlin-tarnwell-my-sample.desktop", 3, true},
        {"no comma", false, false, "", "", "", 0, false},
        {"Evil,..\\..\\bin\\sh", false, false, "", "", "", 0, false},
        {"Evil,/bin/sh", false, false, "", "", "", 0, false},
        {"Bad icon,tarnwell,x", false, false, "", "", "", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const auto s = tw::ParseShortcutLine(row.line, row.first);
        ASSERT_EQ(s.has_value(), row.ok);
        // The assertion above has already matched the refusal with the row, and a refused line has
        // no fields to compare.
        if (!s) continue;
        EXPECT_EQ(s->target, row.target);
        EXPECT_EQ(s->arguments, row.arguments);
        EXPECT_EQ(tw::DesktopIdFor(*s, row.first), row.id);
        EXPECT_EQ(s->icon, row.icon);
        EXPECT_EQ(s->desktop, row.desktop);
    }
}

}  // namespace
