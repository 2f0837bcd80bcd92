/*
 * Checks where the path functions put data, settings, downloads and the XDG folders, by changing
 * environment variables and comparing the paths that come back. The environment tests build a
 * temporary folder, point the variables into it through scoped objects, and call the functions
 * while those objects live. The environment is shared by the whole process, so each scoped object
 * puts back what it found. The last two tests look at the running executable and at the mode of a
 * created folder instead.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string at once, because the pointer from getenv may not survive the setenv
        // or unsetenv below.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            // setenv copies the value, so a caller may pass c_str() of a temporary string.
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, and the destructor uses it again: the name must outlive the
    // object, as a string literal does.
    const char* name_;
    // Empty means the variable was not set, which differs from set to an empty string.
    std::optional<std::string> old_;
};

TEST(Paths, TarnwellHomeHoldsDataSettingsAndDownloadRoot) {
    twtest::TempDir home;
    ScopedEnv th("TARNWELL_HOME", home.str().c_str());
    EXPECT_EQ(tw::DataFolderPath(), home.path() / "data");
    EXPECT_EQ(tw::SettingsFolderPath(), home.path() / "settings");
    EXPECT_EQ(tw::DownloadRootPath(), home.path() / "Download");
    EXPECT_EQ(tw::XdgDataHomePath(), home.path() / "xdg" / "data");
    EXPECT_EQ(tw::XdgConfigHomePath(), home.path() / "xdg" / "config");

    std::string internal = tw::ToInternalSpelling(home.path());
    EXPECT_EQ(tw::DefaultDataFolder(), internal + "\\data\\");
    EXPECT_EQ(tw::SettingsFolder(), internal + "\\settings\\");
    EXPECT_EQ(tw::DefaultDownloadRoot(), internal + "\\Download\\");
    // The separators inside the home path are converted too, not just the ones appended to it.
    EXPECT_EQ(tw::DefaultDownloadRoot().find('/'), std::string::npos);
}

TEST(Paths, XdgHomesInsideTarnwellHomeAreKept) {
    twtest::TempDir home;
    ScopedEnv th("TARNWELL_HOME", home.str().c_str());
    std::string inside = (home.path() / "mine").string();
    ScopedEnv xd("XDG_DATA_HOME", inside.c_str());
    ScopedEnv xc("XDG_CONFIG_HOME", "/somewhere/else");  // outside: not used
    EXPECT_EQ(tw::XdgDataHomePath(), home.path() / "mine");
    EXPECT_EQ(tw::XdgConfigHomePath(), home.path() / "xdg" / "config");
}

TEST(Paths, WithoutTarnwellHomeXdgFoldersAndHomeAreUsed) {
    twtest::TempDir tmp;
    // Cleared first, since a value inherited from the environment would take the place of the XDG
    // variables set below.
    ScopedEnv th("TARNWELL_HOME", nullptr);
    std::string data = (tmp.path() / "share").string();
    std::string config = (tmp.path() / "conf").string();
    std::string user = (tmp.path() / "user").string();
    ScopedEnv xd("XDG_DATA_HOME", data.c_str());
    ScopedEnv xc("XDG_CONFIG_HOME", config.c_str());
    ScopedEnv h("HOME", user.c_str());

    fs::path program = tmp.path() / "bin";
    fs::create_directories(program);
    EXPECT_EQ(tw::DataFolderPathFor(program), tmp.path() / "share" / "Brevlin" / "Tarnwell");
    EXPECT_EQ(tw::SettingsFolderPath(), tmp.path() / "conf" / "Brevlin" / "Tarnwell");
    EXPECT_EQ(tw::DownloadRootPath(), tmp.path() / "user" / "Download");

    // The project list file in the program folder makes it the data folder.
    twtest::WriteFileBytes(program / "quelby.dat", "");
    // Same call and same environment as before: the added file alone outranks XDG_DATA_HOME.
    EXPECT_EQ(tw::DataFolderPathFor(program), program);
}

TEST(Paths, RelativeOrMissingXdgValuesFallBackToHome) {
    twtest::TempDir tmp;
    ScopedEnv th("TARNWELL_HOME", nullptr);
    ScopedEnv h("HOME", tmp.str().c_str());
    {
        // Set but not absolute, so it counts as missing.
        ScopedEnv xd("XDG_DATA_HOME", "relative/share");
        ScopedEnv xc("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(tw::XdgDataHomePath(), tmp.path() / ".local" / "share");
        EXPECT_EQ(tw::XdgConfigHomePath(), tmp.path() / ".config");
    }
}

TEST(Paths, ProgramFolderIsWhereTheExecutableLies) {
    fs::path exe = tw::ProgramFilePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_EQ(tw::ProgramFolderPath(), exe.parent_path());
    std::string folder = tw::ProgramFolder();
    EXPECT_EQ(folder, tw::ToInternalSpelling(exe.parent_path()));
    // Unlike the default data folder, this one has no trailing backslash, so a separator is needed
    // before appending a name.
    EXPECT_NE(folder.back(), '\\');
    EXPECT_EQ(tw::ProgramFileName(), exe.filename().string());
}

TEST(Paths, EnsurePrivateFolderCreatesUserOnlyFolder) {
    twtest::TempDir tmp;
    fs::path f = tmp.path() / "a" / "b";
    ASSERT_TRUE(tw::EnsurePrivateFolder(f));
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. Only the innermost folder's mode is checked,
    // not that of its parent.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(tw::EnsurePrivateFolder(f));  // already there
}

}  // namespace
