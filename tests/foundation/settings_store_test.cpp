/*
 * Checks a settings store that keeps typed values under keys, in a database file or, when no file
 * is named, in the program's own registry. The first three tests use a file in a temporary folder;
 * the last writes to the shared registry and so deletes its key again. In each test a key is
 * opened before its values are read or written.
 */
#include "foundation/settings_store.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(SettingsStore, ValuesKeepTheirTypesAndMultiLineTexts) {
    twtest::TempDir dir;
    tw::TRegistryE store(tw::ToInternalSpelling(dir.path() / "store.db"));
    EXPECT_TRUE(store.IsRegistry());
    store.SetRootKey(tw::RegRoot::CurrentUser);
    EXPECT_FALSE(store.KeyExists("SOFTWARE\\Brevlin\\Tarnwell\\Parameters"));
    ASSERT_TRUE(store.OpenKey("SOFTWARE\\Brevlin\\Tarnwell\\Parameters", true));
    // Key names ignore case. The check before OpenKey was false, so the create flag is what made
    // this key.
    EXPECT_TRUE(store.KeyExists("software\\brevlin\\tarnwell\\parameters"));

    store.WriteString("Log.Widths", "70,77,70");
    store.WriteString("Notes", "line 1\r\nline 2\r\n");
    store.WriteBool("Maximized", true);
    store.WriteInteger("Left", -1200);
    store.WriteTime("NVLastCheck", 45123.5);

    std::string s;
    store.ReadString("Notes", s);
    EXPECT_EQ(s, "line 1\r\nline 2\r\n");
    EXPECT_EQ(store.ReadString("Log.Widths"), "70,77,70");
    EXPECT_TRUE(store.ReadBool("Maximized"));
    EXPECT_EQ(store.ReadInteger("Left"), -1200);
    EXPECT_DOUBLE_EQ(store.ReadTime("NVLastCheck"), 45123.5);
    // Value names ignore case too: Left is found as left.
    EXPECT_TRUE(store.ValueExists("left"));
    EXPECT_TRUE(store.DeleteValue("Left"));
    EXPECT_FALSE(store.ValueExists("Left"));
    // The file named at creation holds the values.
    EXPECT_TRUE(fs::exists(dir.path() / "store.db"));
}

TEST(SettingsStore, AValueOfAnotherTypeRaisesTheRegistryError) {
    twtest::TempDir dir;
    tw::TRegistryE store(tw::ToInternalSpelling(dir.path() / "store.db"));
    ASSERT_TRUE(store.OpenKey("k", true));
    store.WriteString("HTTPCount", "ten");
    store.WriteInteger("PathPrefix", 3);
    // Nothing is converted: text is not parsed and the integer 3 is not turned into text.
    EXPECT_THROW(store.ReadInteger("HTTPCount"), tw::RegistryError);
    EXPECT_THROW(store.ReadBool("HTTPCount"), tw::RegistryError);
    EXPECT_THROW(store.ReadTime("HTTPCount"), tw::RegistryError);
    std::string s;
    EXPECT_THROW(store.ReadString("PathPrefix", s), tw::RegistryError);
}

TEST(SettingsStore, ReadersOpenWithReadAccess) {
    twtest::TempDir dir;
    std::string file = tw::ToInternalSpelling(dir.path() / "store.db");
    {
        // The writer is destroyed before the reader opens, so the false read later can only come
        // from the file.
        tw::TRegistryE writer(file);
        ASSERT_TRUE(writer.OpenKey("k", true));
        writer.WriteBool("Splash Window", false);
    }
    tw::TRegistryE reader(file);
    reader.SetAccess(tw::kKeyRead);
    // Read access overrides the create flag, so a missing key stays missing.
    EXPECT_FALSE(reader.OpenKey("other", true));
    ASSERT_TRUE(reader.OpenKey("k", false));
    EXPECT_FALSE(reader.ReadBool("Splash Window"));
    EXPECT_THROW(reader.WriteBool("Splash Window", true), tw::RegistryError);
}

TEST(SettingsStore, WithoutAFileNameTheProgramsRegistryIsUsed) {
    {
        tw::TRegistryE store;
        ASSERT_TRUE(store.OpenKey("Software\\Brevlin\\StoreTest", true));
        store.WriteInteger("v", 9);
    }
    tw::Registry reg;
    // Reads the 9 back through tw::Registry, which shows that both types share one database.
    ASSERT_TRUE(reg.OpenKey("Software\\Brevlin\\StoreTest", false));
    EXPECT_EQ(reg.ReadInteger("v"), 9);
    EXPECT_EQ(reg.Database().File(), tw::SettingsFolderPath() / "registry.db");
    reg.DeleteKey("Software\\Brevlin\\StoreTest");
}

}  // namespace
