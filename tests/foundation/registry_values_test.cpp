/*
 * Checks the helpers that read and write registry values, split command lines, register file types
 * and find browsers. The plain tests write keys, read them back through the helpers and delete
 * them again at the end, since registry values outlive a single call. The Desktop tests work on
 * real files instead: the fixture points the XDG variables at a temporary home, a test writes
 * desktop entries and association lists there, and the helpers must answer from those alone. The
 * variables belong to the whole process, so they are set before any helper runs and put back when
 * the fixture goes. The last test feeds the key file parser and its escaping functions directly.
 */
#include "foundation/registry_values.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_apps.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tw::HKEY_CLASSES_ROOT;
using tw::HKEY_CURRENT_USER;
using tw::HKEY_LOCAL_MACHINE;

// Sets or clears environment variables for the life of the object.
class ScopedEnv {
public:
    // An empty optional clears the variable, which differs from setting it to an empty string.
    void Set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        // The old value is copied before the change, because setenv and unsetenv may invalidate
        // the pointer that getenv returned. A variable that was not set is remembered as nullopt,
        // so that the destructor removes it again.
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // Restores newest first. If one name was set twice, its first saved value is written last,
        // so the variable ends as it was before the object existed.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const std::string kKey = "Software\\Brevlin\\ValueTests";

TEST(RegistryValues, SingleValuesReadWriteAndTake) {
    tw::Registry cleanup;
    // The key is deleted before the test as well as after it, so values left by a run that stopped
    // at an ASSERT cannot change the results.
    cleanup.DeleteKey(kKey);

    EXPECT_EQ(tw::ReadRegString(HKEY_CURRENT_USER, kKey, "Missing"), "");
    // The default must come back when the key itself is absent, not just the value.
    EXPECT_EQ(tw::ReadRegInteger(HKEY_CURRENT_USER, kKey + "\\NoKey", "x", 17), 17);
    EXPECT_EQ(tw::TakeRegInteger(HKEY_CURRENT_USER, kKey, "x", -4), -4);

    ASSERT_TRUE(tw::WriteRegString(HKEY_CURRENT_USER, kKey, "InstLang", "deutsch.int"));
    // Neither "Deeper" nor "Still" exists yet, so the write has to create the whole path.
    ASSERT_TRUE(tw::WriteRegInteger(HKEY_CURRENT_USER, kKey + "\\Deeper\\Still", "N", -9));
    ASSERT_TRUE(tw::WriteRegBool(HKEY_CURRENT_USER, kKey, "B", true));
    ASSERT_TRUE(tw::WriteRegInteger64View(HKEY_CURRENT_USER, kKey, "W", 64));
    ASSERT_TRUE(tw::WriteRegInteger(HKEY_CURRENT_USER, kKey, "InstZqNVCheck", 30));

    // Written as "InstLang" and read as "instlang": value names match without regard to letter
    // case.
    EXPECT_EQ(tw::ReadRegString(HKEY_CURRENT_USER, kKey, "instlang"), "deutsch.int");
    EXPECT_EQ(tw::ReadRegInteger(HKEY_CURRENT_USER, kKey + "\\Deeper\\Still", "N", 0), -9);
    // A bool is stored as an integer, so true reads back as 1 through the integer reader.
    EXPECT_EQ(tw::ReadRegInteger(HKEY_CURRENT_USER, kKey, "B", 0), 1);
    EXPECT_EQ(tw::ReadRegInteger64View(HKEY_CURRENT_USER, kKey, "W", 0), 64);
    // Another type gives the default, never an error.
    EXPECT_EQ(tw::ReadRegInteger(HKEY_CURRENT_USER, kKey, "InstLang", 5), 5);
    EXPECT_EQ(tw::ReadRegString(HKEY_CURRENT_USER, kKey, "B"), "");
    // Root keys are separate.
    EXPECT_EQ(tw::ReadRegString(HKEY_LOCAL_MACHINE, kKey, "InstLang"), "");

    // Read-once values.
    EXPECT_EQ(tw::TakeRegString(HKEY_CURRENT_USER, kKey, "InstLang"), "deutsch.int");
    // The first take removed the value, so the second gives what a missing string gives.
    EXPECT_EQ(tw::TakeRegString(HKEY_CURRENT_USER, kKey, "InstLang"), "");
    EXPECT_EQ(tw::TakeRegInteger(HKEY_CURRENT_USER, kKey, "InstZqNVCheck", 0), 30);
    EXPECT_EQ(tw::TakeRegInteger(HKEY_CURRENT_USER, kKey, "InstZqNVCheck", 0), 0);

    EXPECT_TRUE(tw::DeleteRegValue(HKEY_CURRENT_USER, kKey, "B"));
    // The result tells whether something was deleted, so the same call fails the second time.
    EXPECT_FALSE(tw::DeleteRegValue(HKEY_CURRENT_USER, kKey, "B"));
    EXPECT_EQ(tw::GetInprocServerPath("Tarnwell.Application"), "");
    cleanup.DeleteKey(kKey);
}

TEST(RegistryValues, SplitCommandLineTable) {
    struct Case {
        const char* line;
        const char* program;
        const char* params;
    };
    // A space inside the path must not end the program. An extension marks the end where there is
    // one: "c:\Program Files\x.exe -a" splits after ".exe". Without one, the first space after the
    // last backslash splits, so "c:\Program Files\tools\run arg b" gives "arg b" as parameters.
    // With neither extension nor backslash, as in "run me", the whole line is the program.
    const Case cases[] = {
        {"c:\\Program Files\\x.exe -a", "c:\\Program Files\\x.exe", "-a"},
        {"c:\\tools\\run arg", "c:\\tools\\run", "arg"},
        {"c:\\Program Files\\tools\\run arg b", "c:\\Program Files\\tools\\run", "arg b"},
        {"dial.cmd   /delay=5  ", "dial.cmd", "/delay=5"},
        {"c:\\a\\my_prog.e~1 x", "c:\\a\\my_prog.e~1", "x"},
        {"\\usr\\bin\\firefox --new-window", "\\usr\\bin\\firefox", "--new-window"},
        {"c:\\Program Files\\x.exe", "c:\\Program Files\\x.exe", ""},
        {"notepad", "notepad", ""},
        {"run me", "run me", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Both strings start filled, so a case that expects "" also proves that the function
        // overwrites old contents. In the call the parameters come before the program; both are
        // strings, so the compiler would not notice a swap.
        std::string program = "old", params = "old";
        tw::SplitCommandLine(c.line, params, program);
        EXPECT_EQ(program, c.program) << c.line;
        EXPECT_EQ(params, c.params) << c.line;
    }
}

TEST(RegistryValues, RemovePercentArgsTable) {
    EXPECT_EQ(tw::RemovePercentArgs("firefox %u"), "firefox ");
    EXPECT_EQ(tw::RemovePercentArgs("\"c:\\b.exe\" -osint -url \"%1\""),
              "\"c:\\b.exe\" -osint -url \"\"");
    // A percent sign goes together with the character after it: "%%" disappears as a pair, "b"
    // stays, and the last "%" goes alone.
    EXPECT_EQ(tw::RemovePercentArgs("a%%b%"), "ab");
    EXPECT_EQ(tw::RemovePercentArgs(""), "");
}

TEST(RegistryValues, ExePathFromRegKeyReadsTheClassKey) {
    twtest::TempDir dir;
    fs::path exe = dir.path() / "Viewer App" / "view.exe";
    fs::create_directories(exe.parent_path());
    // An empty file is enough here, since the lookup asks for existence and not for something that
    // can run.
    twtest::WriteFileBytes(exe, "");
    std::string exeInternal = tw::ToInternalSpelling(exe);
    const std::string cls = "ValueTests.Class\\DefaultIcon";

    // The form of an icon value: the leading space, the quotes and the icon index ",0" must all be
    // removed to leave the path.
    ASSERT_TRUE(tw::WriteRegString(HKEY_CLASSES_ROOT, cls, "", " \"" + exeInternal + "\",0"));
    EXPECT_EQ(tw::ExePathFromRegKey(cls), exeInternal);
    // Here the path is unquoted and contains a space in "Viewer App", so the end of the program
    // has to be found from ".exe" and not from the first space.
    ASSERT_TRUE(tw::WriteRegString(HKEY_CLASSES_ROOT, cls, "", exeInternal + " -nohome"));
    EXPECT_EQ(tw::ExePathFromRegKey(cls), exeInternal);

    // A leading %ProgramFiles% is taken from the machine's settings.
    const std::string cv = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    // The temporary folder takes the place of the program folder, so the expanded value leads to
    // the same view.exe as before.
    ASSERT_TRUE(tw::WriteRegString(HKEY_LOCAL_MACHINE, cv, "ProgramFilesPath",
                                   tw::ToInternalSpelling(dir.path())));
    ASSERT_TRUE(
        tw::WriteRegString(HKEY_CLASSES_ROOT, cls, "", "%ProgramFiles%\\Viewer App\\view.exe,1"));
    EXPECT_EQ(tw::ExePathFromRegKey(cls), exeInternal);

    // Only a file that exists is an answer.
    ASSERT_TRUE(tw::WriteRegString(HKEY_CLASSES_ROOT, cls, "", exeInternal + ".missing"));
    EXPECT_EQ(tw::ExePathFromRegKey(cls), "");
    EXPECT_EQ(tw::ExePathFromRegKey("No.Such.Class"), "");
    tw::Registry reg;
    // The test wrote under two root keys, so each root has to be selected before its branch is
    // deleted.
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    reg.DeleteKey("ValueTests.Class");
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    reg.DeleteKey("SOFTWARE\\Microsoft");
}

// A private desktop: XDG folders inside the test home, no system folders, a PATH of our own.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = home_.path() / "share";
        config_ = home_.path() / "config";
        bin_ = home_.path() / "bin";
        fs::create_directories(data_);
        fs::create_directories(config_);
        fs::create_directories(bin_);
        // The system folders exist but stay empty, so no application installed on the machine can
        // supply a handler.
        fs::create_directories(home_.path() / "sysdata");
        fs::create_directories(home_.path() / "sysconfig");
        env_.Set("XDG_DATA_HOME", data_.string());
        env_.Set("XDG_CONFIG_HOME", config_.string());
        env_.Set("XDG_DATA_DIRS", (home_.path() / "sysdata").string());
        env_.Set("XDG_CONFIG_DIRS", (home_.path() / "sysconfig").string());
        // Desktop environments can have association lists of their own, and xdg-mime picks its
        // method by these variables. Clearing them makes the result independent of the session
        // that runs the tests.
        for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                              "GNOME_DESKTOP_SESSION_ID", "XDG_MENU_PREFIX"}) {
            env_.Set(v, std::nullopt);
        }
        const char* path = std::getenv("PATH");
        systemPath_ = path ? path : "/usr/bin:/bin";
    }

    // Makes an executable file in the private bin folder.
    fs::path Program(const std::string& name) {
        fs::path p = bin_ / name;
        twtest::WriteFileBytes(p, "#!/bin/sh\nexit 0\n");
        chmod(p.c_str(), 0755);
        return p;
    }
    // The exec text goes into the file as it is, so the caller passes it already quoted and
    // escaped.
    void WriteDesktopEntry(const std::string& id, const std::string& exec) {
        fs::create_directories(data_ / "applications");
        twtest::WriteFileBytes(data_ / "applications" / id,
                               "[Desktop Entry]\nType=Application\nName=B\nExec=" + exec + "\n");
    }
    void WriteMimeApps(const std::string& text) {
        twtest::WriteFileBytes(config_ / "mimeapps.list", text);
    }

    // Members are destroyed in reverse order, so env_ puts the variables back before home_ goes.
    // Declared the other way round, the variables would for a moment name a removed folder.
    twtest::TempDir home_;
    ScopedEnv env_;
    fs::path data_, config_, bin_;
    std::string systemPath_;
};

TEST_F(Desktop, RegisterFileTypeWritesAValidEntryAndAssociation) {
    // Each odd character needs its own treatment: the space forces quotes, "$" takes a backslash
    // inside them, and "%" is doubled so that "%1" is not read as a field code.
    fs::path exe = home_.path() / "My Apps" / "tarn$well%1" / "tarnwell";
    fs::create_directories(exe.parent_path());
    twtest::WriteFileBytes(exe, "");
    WriteMimeApps("[Default Applications]\ntext/plain=other.desktop\n# kept\n");

    ASSERT_TRUE(
        tw::RegisterFileType("Tarnwell Backup file", ".bzq", tw::ToInternalSpelling(exe), 1));

    fs::path entry = data_ / "applications" / "brevlin-tarnwell-bzq.desktop";
    ASSERT_TRUE(fs::exists(entry));
    std::string text = twtest::ReadFileBytes(entry);
    auto file = tw::ParseKeyFile(text);
    auto exec = tw::KeyFileValue(file, "Desktop Entry", "Exec");
    ASSERT_TRUE(exec.has_value());
    // The file placeholder has to stand outside the quotes, or it would be part of the program's
    // name.
    EXPECT_TRUE(exec->ends_with(" %f")) << *exec;
    EXPECT_EQ(exec->front(), '"');
    // The quoted program reads back as the program's own path.
    std::string unescaped = tw::UnescapeKeyFileString(*exec);
    // Unescaping removes just the key file layer. The Exec quoting is still there, so the folder
    // reads tarn\$well%%1 at this point.
    EXPECT_NE(unescaped.find("%%1"), std::string::npos);
    EXPECT_NE(unescaped.find("\\$"), std::string::npos);
    std::string expected;  // the path as the desktop reads it back: "%" stays doubled
    for (char c : exe.string()) expected += (c == '%') ? std::string("%%") : std::string(1, c);
    EXPECT_EQ(tw::FirstExecArgument(unescaped), expected);
    EXPECT_EQ(tw::KeyFileValue(file, "Desktop Entry", "MimeType"), "application/x-tarnwell-bzq;");

    // A missing validator is a failure and not a skip, because the outside check is part of what
    // the test proves.
    if (twtest::HaveProgram("desktop-file-validate")) {
        auto r = twtest::RunProgram({"desktop-file-validate", entry.string()});
        EXPECT_EQ(r.exitCode, 0) << r.out;
    } else {
        ADD_FAILURE() << "desktop-file-validate is missing (desktop-file-utils)";
    }
    if (twtest::HaveProgram("xdg-mime")) {
        auto r = twtest::RunProgram({"xdg-mime", "query", "default", "application/x-tarnwell-bzq"});
        EXPECT_EQ(r.out, "brevlin-tarnwell-bzq.desktop\n");
    } else {
        ADD_FAILURE() << "xdg-mime is missing (xdg-utils)";
    }
    // The program's own lookup must agree with what xdg-mime reported.
    EXPECT_EQ(tw::DefaultApplicationFor("application/x-tarnwell-bzq"),
              "brevlin-tarnwell-bzq.desktop");

    // The user's other associations stay.
    std::string mimeapps = twtest::ReadFileBytes(config_ / "mimeapps.list");
    EXPECT_NE(mimeapps.find("text/plain=other.desktop"), std::string::npos);
    EXPECT_NE(mimeapps.find("# kept"), std::string::npos);
    EXPECT_NE(mimeapps.find(
                  "[Added Associations]\napplication/x-tarnwell-bzq=brevlin-tarnwell-bzq.desktop;"),
              std::string::npos);

    // The MIME package knows the extension.
    std::string package =
        twtest::ReadFileBytes(data_ / "mime" / "packages" / "brevlin-tarnwell-bzq.xml");
    EXPECT_NE(package.find("<glob pattern=\"*.bzq\"/>"), std::string::npos);
    EXPECT_NE(package.find("<comment>Tarnwell Backup file</comment>"), std::string::npos);
    if (twtest::HaveProgram("update-mime-database")) {
        std::string globs = twtest::ReadFileBytes(data_ / "mime" / "globs2");
        EXPECT_NE(globs.find("application/x-tarnwell-bzq:*.bzq"), std::string::npos);
    }
}

TEST_F(Desktop, AnExtensionWithAHandlerIsLeftAlone) {
    WriteDesktopEntry("someone-else.desktop", "other %f");
    WriteMimeApps("[Default Applications]\napplication/x-tarnwell-qbq=someone-else.desktop\n");
    // Leaving another program's handler in place counts as success, so the result does not tell
    // whether an entry was written.
    ASSERT_TRUE(tw::RegisterFileType("Tarnwell Queue file", ".qbq", "\\usr\\bin\\tarnwell", 0));
    EXPECT_FALSE(fs::exists(data_ / "applications" / "brevlin-tarnwell-qbq.desktop"));
    EXPECT_EQ(tw::DefaultApplicationFor("application/x-tarnwell-qbq"), "someone-else.desktop");

    // A second registration of our own type changes nothing either.
    ASSERT_TRUE(tw::RegisterFileType("Tarnwell Sequencer file", ".szq", "\\opt\\one\\tarnwell", 0));
    std::string first =
        twtest::ReadFileBytes(data_ / "applications" / "brevlin-tarnwell-szq.desktop");
    // Same extension without its dot and with another program path. It still maps to the same
    // entry, which must keep the first program.
    ASSERT_TRUE(tw::RegisterFileType("Tarnwell Sequencer file", "szq", "\\opt\\two\\tarnwell", 0));
    EXPECT_EQ(twtest::ReadFileBytes(data_ / "applications" / "brevlin-tarnwell-szq.desktop"),
              first);
}

TEST_F(Desktop, UnusableExtensionsAreRefused) {
    // The extension becomes part of file names, so separators and ".." could lead out of the
    // folder.
    for (const char* ext : {"", ".", "../x", "a b", ".zq/tpl"}) {
        EXPECT_FALSE(tw::RegisterFileType("X", ext, "\\usr\\bin\\tarnwell", 0)) << ext;
    }
    // Refusal has to come before any writing: not even the folder may appear.
    EXPECT_FALSE(fs::exists(data_ / "applications"));
}

TEST_F(Desktop, DefaultBrowserCommandComesFromTheDesktopEntry) {
    EXPECT_EQ(tw::GetDefaultBrowserCommand(), "");
    WriteDesktopEntry("my-browser.desktop", "\"/opt/My Browser/browser\" --flag %u");
    // The first id has no entry file, so the lookup must go on to the second. The "%u" and the
    // space before it are dropped from the command.
    WriteMimeApps("[Default Applications]\ntext/html=missing.desktop;my-browser.desktop;\n");
    EXPECT_EQ(tw::GetDefaultBrowserCommand(), "\"/opt/My Browser/browser\" --flag");

    // Without an HTML handler the handler of http links counts.
    WriteMimeApps("[Default Applications]\nx-scheme-handler/http=my-browser.desktop\n");
    std::string command;
    tw::GetDefaultBrowserCommand(command);
    EXPECT_EQ(command, "\"/opt/My Browser/browser\" --flag");
}

TEST_F(Desktop, BrowserFindersLookOnThePathAndAtTheDefaultBrowser) {
    // The fixture leaves PATH alone. Narrowing it to the private folder keeps browsers installed
    // on the machine from being found.
    env_.Set("PATH", bin_.string());
    EXPECT_EQ(tw::FindFirefoxExe(), "");
    EXPECT_EQ(tw::FindChromeExe(), "");

    fs::path firefox = Program("firefox-esr");
    fs::path chromium = Program("chromium");
    Program("opera");
    EXPECT_EQ(tw::FindFirefoxExe(), tw::ToInternalSpelling(firefox));
    EXPECT_EQ(tw::FindChromeExe(), tw::ToInternalSpelling(chromium));
    EXPECT_EQ(tw::FindOperaExe(), tw::ToInternalSpelling(bin_ / "opera"));
    EXPECT_EQ(tw::FindRealPlayerExe(), "");
    EXPECT_EQ(tw::FindAcrobatReaderExe(), "");

    // Windows-only programs are never found.
    Program("iexplore.exe");
    EXPECT_EQ(tw::FindIExplorerExe(), "");
    EXPECT_EQ(tw::FindNetCaptorExe(), "");
    EXPECT_EQ(tw::FindAirmosExe(), "");
    EXPECT_EQ(tw::FindSafariExe(), "");

    // A browser outside PATH is found when it is the desktop's default browser.
    fs::path outside = home_.path() / "opt" / "google-chrome";
    fs::create_directories(outside.parent_path());
    twtest::WriteFileBytes(outside, "#!/bin/sh\n");
    chmod(outside.c_str(), 0755);
    // With chromium gone, PATH holds no match for Chrome, so only the default browser can give the
    // answer.
    fs::remove(chromium);
    WriteDesktopEntry("chrome.desktop", outside.string() + " %U");
    WriteMimeApps("[Default Applications]\ntext/html=chrome.desktop\n");
    EXPECT_EQ(tw::FindChromeExe(), tw::ToInternalSpelling(outside));
    // Chrome is the default browser now, but the Firefox search must not take it for its own.
    EXPECT_EQ(tw::FindFirefoxExe(), tw::ToInternalSpelling(firefox));
}

TEST_F(Desktop, NetscapeFamilyLines) {
    env_.Set("PATH", bin_.string());
    tw::TStringList none = tw::ListNetscapeBrowsers();
    // With nothing found the list still has one line, a name with an empty path, so callers can
    // read the first line without checking the count.
    ASSERT_EQ(none.Count(), 1);
    EXPECT_EQ(none[0], "Netscape Navigator=");

    fs::path netscape = Program("netscape");
    fs::path seamonkey = Program("seamonkey");
    tw::TStringList lines = tw::ListNetscapeBrowsers();
    ASSERT_EQ(lines.Count(), 2);
    EXPECT_EQ(lines[0], "Netscape Navigator=" + tw::ToInternalSpelling(netscape));
    EXPECT_EQ(lines[1], "Mozilla SeaMonkey=" + tw::ToInternalSpelling(seamonkey));
}

TEST(DesktopKeyFile, ParsingAndEscapes) {
    auto file = tw::ParseKeyFile(
        "ignored=before group\n# comment\n[Desktop Entry]\n Name = Tarn well \nExec=a\\sb\\\\c\r\n"
        "[Other]\nName=x\n[broken\nkey without value\n=empty key\n");
    // Only the two well-formed groups count. The line before any group, the comment, the unclosed
    // "[broken" and the lines without a key or value add no group.
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(tw::KeyFileValue(file, "Desktop Entry", "Name"), "Tarn well");
    EXPECT_EQ(tw::KeyFileValue(file, "Other", "Name"), "x");
    // "Exec" exists in the first group only; a lookup must not fall back to another group.
    EXPECT_EQ(tw::KeyFileValue(file, "Other", "Exec"), std::nullopt);
    // The file holds a\sb\\c, where "\s" stands for a space and the doubled backslash for one. The
    // carriage return at the line's end is not part of the value.
    EXPECT_EQ(tw::UnescapeKeyFileString(*tw::KeyFileValue(file, "Desktop Entry", "Exec")),
              "a b\\c");
    EXPECT_EQ(tw::EscapeKeyFileString("a\\b\nc"), "a\\\\b\\nc");
    // Inside the quotes the double quote, dollar sign, backtick and backslash each get a
    // backslash, while the percent sign is doubled.
    EXPECT_EQ(tw::QuoteExecArgument("/a b/\"q\"$`\\%"), "\"/a b/\\\"q\\\"\\$\\`\\\\%%\"");
    // Leading spaces are skipped, the space inside the quotes belongs to the argument, and the
    // escaped quote does not end it.
    EXPECT_EQ(tw::FirstExecArgument("  \"/a b/\\\"q\" --x"), "/a b/\"q");
    EXPECT_EQ(tw::FirstExecArgument("firefox %u"), "firefox");
    EXPECT_EQ(tw::FirstExecArgument(""), "");
}

}  // namespace
