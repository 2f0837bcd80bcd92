/*
 * Exercises a registry-like store of keys and typed values kept in an SQLite file. A
 * RegistryDatabase owns the file, and Registry handles share it through a shared_ptr while each
 * keeps its own root, access rights and current key. A value call acts on the handle's current
 * key, so OpenKey has to succeed before values are written or read. The store tests build their
 * file in a temporary folder declared before the store, so the folder is removed after the store
 * is closed. The later tests reach the file from several threads, a second connection and a second
 * process.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/sql_db.h"
#include "support/test_support.h"

// POSIX leaves the declaration of this variable to the program; the two-process test copies it to
// build the child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tw::RegistryError;
using tw::RegRoot;
using tw::RegType;

// Returns the store even when the open fails: EXPECT records the failure and carries on, since
// ASSERT cannot be used in a function that returns a value. The store lives as long as the last
// handle or pointer to it.
std::shared_ptr<tw::RegistryDatabase> FreshStore(const twtest::TempDir& dir) {
    auto db = tw::RegistryDatabase::Open(dir.path() / "registry.db");
    EXPECT_TRUE(db->IsOpen());
    return db;
}

TEST(Registry, KeyPathsAreNormalised) {
    // The leading, doubled and trailing separators all go, so different spellings of one path lead
    // to one key.
    EXPECT_EQ(tw::NormalizeRegKeyPath("\\a\\\\b\\"), "a\\b");
    EXPECT_EQ(tw::NormalizeRegKeyPath(""), "");
    // A lone separator becomes the empty path, which stands for the root key itself.
    EXPECT_EQ(tw::NormalizeRegKeyPath("\\"), "");
    EXPECT_EQ(tw::NormalizeRegKeyPath("SOFTWARE\\Brevlin"), "SOFTWARE\\Brevlin");
}

TEST(Registry, ValuesComeBackWithTheirTypes) {
    twtest::TempDir dir;
    tw::Registry reg(FreshStore(dir));
    ASSERT_TRUE(reg.OpenKey("Software\\Test", true));

    // The byte E9 followed by a plain letter is not valid UTF-8, so an exact match shows that
    // strings are kept byte for byte, line ends included. The hex escape stops at the t because t
    // is not a hex digit.
    const std::string multiLine = "first\r\nsecond\r\n\xE9t\xE9";
    reg.WriteString("s", multiLine);
    reg.WriteString("empty", "");
    reg.WriteExpandString("x", "%HOME%\\a");
    reg.WriteInteger("i", -123456);
    reg.WriteInteger("max", 0x7FFFFFFF);
    reg.WriteBool("t", true);
    reg.WriteBool("f", false);
    reg.WriteDateTime("d", 45000.75);
    // The length is given because the data starts with a zero byte; built from the bare literal,
    // the string would end there and be empty.
    reg.WriteBinaryData("b", std::string("\0\1\2\xFF", 4));
    // The empty middle entry does not survive: three strings go in and the read below gives back
    // "one" and "two".
    reg.WriteMultiString("m", {"one", "", "two"});
    // The empty name is a value of its own, separate from the one named "empty".
    reg.WriteString("", "default value");

    EXPECT_EQ(reg.ReadString("s"), multiLine);
    EXPECT_EQ(reg.ReadString("empty"), "");
    // ReadString gives an empty string for a missing value too, so ValueExists is what tells an
    // empty value from none.
    EXPECT_TRUE(reg.ValueExists("empty"));
    EXPECT_EQ(reg.ReadString("x"), "%HOME%\\a");  // an expand-string reads as a string
    EXPECT_EQ(reg.GetDataType("x"), RegType::ExpandString);
    EXPECT_EQ(reg.ReadInteger("i"), -123456);
    EXPECT_EQ(reg.ReadInteger("max"), 0x7FFFFFFF);
    EXPECT_TRUE(reg.ReadBool("t"));
    EXPECT_FALSE(reg.ReadBool("f"));
    EXPECT_DOUBLE_EQ(reg.ReadDateTime("d"), 45000.75);
    EXPECT_EQ(reg.ReadBinaryData("b"), std::string("\0\1\2\xFF", 4));
    EXPECT_EQ(reg.ReadMultiString("m"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(reg.ReadString(""), "default value");
    // A DWORD takes four bytes whatever its number. A missing value gives -1, which cannot be
    // mistaken for the size of an empty one.
    EXPECT_EQ(reg.GetDataSize("i"), 4);
    EXPECT_EQ(reg.GetDataSize("nothing"), -1);

    // Any DWORD other than 0 reads as true.
    reg.WriteInteger("seven", 7);
    EXPECT_TRUE(reg.ReadBool("seven"));
}

TEST(Registry, ReadingAnotherTypeRaises) {
    twtest::TempDir dir;
    tw::Registry reg(FreshStore(dir));
    ASSERT_TRUE(reg.OpenKey("k", true));
    // The contents could pass for the type asked for: "12" spells a number and bin4 has the four
    // bytes of a DWORD. Only the recorded type can therefore make these reads fail.
    reg.WriteString("str", "12");
    reg.WriteInteger("int", 12);
    reg.WriteBinaryData("bin4", std::string("\1\0\0\0", 4));
    reg.WriteBinaryData("bin3", "abc");
    reg.WriteMultiString("multi", {"a"});

    struct Case {
        const char* what;
        // Holds reg by reference, so a row has to be run while reg is still alive.
        std::function<void()> read;
    };
    const std::vector<Case> cases = {
        {"integer from string", [&] { reg.ReadInteger("str"); }},
        {"bool from string", [&] { reg.ReadBool("str"); }},
        {"integer from binary", [&] { reg.ReadInteger("bin4"); }},
        {"string from integer", [&] { reg.ReadString("int"); }},
        {"string from binary", [&] { reg.ReadString("bin3"); }},
        {"string from multi-string", [&] { reg.ReadString("multi"); }},
        {"time from integer", [&] { reg.ReadDateTime("int"); }},
        {"time from short binary", [&] { reg.ReadDateTime("bin3"); }},
        {"binary from string", [&] { reg.ReadBinaryData("str"); }},
        {"multi-string from string", [&] { reg.ReadMultiString("str"); }},
        {"missing integer", [&] { reg.ReadInteger("none"); }},
        {"missing time", [&] { reg.ReadDateTime("none"); }},
    };
    for (const auto& c : cases) {
        // Each row fails at this same line, so the streamed name is what identifies the read that
        // did not throw.
        EXPECT_THROW(c.read(), RegistryError) << c.what;
    }
    // A missing string is simply empty.
    EXPECT_EQ(reg.ReadString("none"), "");
}

TEST(Registry, KeysIgnoreLetterCaseAndKeepTheirSpelling) {
    twtest::TempDir dir;
    tw::Registry reg(FreshStore(dir));
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Brevlin\\Tarnwell\\Parameters", true));
    reg.WriteInteger("HTTPCount", 5);
    EXPECT_TRUE(reg.KeyExists("software\\brevlin"));
    EXPECT_TRUE(reg.KeyExists("\\Software\\BREVLIN\\tarnwell\\\\parameters\\"));
    EXPECT_FALSE(reg.KeyExists("Software\\Brevlin\\Other"));

    // With false nothing may be created, so success means the differently spelled path found the
    // existing key.
    ASSERT_TRUE(reg.OpenKey("software\\brevlin\\TARNWELL\\parameters", false));
    EXPECT_EQ(reg.ReadInteger("httpcount"), 5);

    ASSERT_TRUE(reg.OpenKey("Software\\Brevlin", false));
    // The path counts from the root key, not from the current key: Software\Brevlin is open here,
    // yet the new key turns up directly below it rather than deeper.
    ASSERT_TRUE(reg.CreateKey("Software\\Brevlin\\Alpha"));
    // Gives the direct children alone, so Parameters is absent. They come sorted, Alpha before the
    // older Tarnwell, and in the spelling they were created with.
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Alpha", "Tarnwell"}));

    // Root keys are separate trees.
    reg.SetRootKey(RegRoot::LocalMachine);
    EXPECT_FALSE(reg.KeyExists("Software\\Brevlin"));
    // The root of a tree exists even though no key was ever made under it.
    EXPECT_TRUE(reg.KeyExists(""));
}

TEST(Registry, DeleteKeyRemovesTheWholeTree) {
    twtest::TempDir dir;
    tw::Registry reg(FreshStore(dir));
    // Creating a deep path also makes the levels above it, so a\b exists here without a call of
    // its own.
    ASSERT_TRUE(reg.OpenKey("a\\b\\c", true));
    reg.WriteString("v", "1");
    ASSERT_TRUE(reg.OpenKey("a\\bb", true));  // "a\bb" is not below "a\b"
    reg.WriteString("w", "2");

    EXPECT_TRUE(reg.DeleteKey("A\\B"));
    EXPECT_FALSE(reg.KeyExists("a\\b"));
    EXPECT_FALSE(reg.KeyExists("a\\b\\c"));
    EXPECT_TRUE(reg.KeyExists("a\\bb"));
    // The handle still has a\bb open, so this read also shows that deleting a neighbouring key
    // leaves the current key usable.
    EXPECT_EQ(reg.ReadString("w"), "2");

    // Re-creating the deleted key finds no old values.
    ASSERT_TRUE(reg.OpenKey("a\\b\\c", true));
    EXPECT_FALSE(reg.ValueExists("v"));
    // A key that is not there is reported by the return value, not by an exception.
    EXPECT_FALSE(reg.DeleteKey("not\\there"));
}

TEST(Registry, DeleteValueAndValueNames) {
    twtest::TempDir dir;
    tw::Registry reg(FreshStore(dir));
    ASSERT_TRUE(reg.OpenKey("k", true));
    reg.WriteString("b", "1");
    reg.WriteInteger("A", 2);
    // The names come back sorted, not in the order written: b was stored first.
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"A", "b"}));
    // The name matches whatever its letter case, so "B" removes "b" and the second call has
    // nothing left to delete.
    EXPECT_TRUE(reg.DeleteValue("B"));
    EXPECT_FALSE(reg.DeleteValue("b"));
    EXPECT_FALSE(reg.ValueExists("b"));
}

TEST(Registry, ReadOnlyAccessRefusesChanges) {
    twtest::TempDir dir;
    auto db = FreshStore(dir);
    {
        // This handle goes away at the end of the block, but db keeps the store open for the
        // reader below.
        tw::Registry w(db);
        ASSERT_TRUE(w.OpenKey("k", true));
        w.WriteString("v", "x");
    }
    // Access rights belong to the handle: the same database object that was just written through
    // refuses changes made through this one.
    tw::Registry r(db, tw::kKeyRead);
    EXPECT_FALSE(r.OpenKey("new", true));  // cannot create
    ASSERT_TRUE(r.OpenKey("k", false));
    EXPECT_EQ(r.ReadString("v"), "x");
    // A refused write raises, while a refused delete or take is told by its result, so callers of
    // those two have to look at what they return.
    EXPECT_THROW(r.WriteString("v", "y"), RegistryError);
    EXPECT_FALSE(r.DeleteValue("v"));
    // Taking means reading and removing in one step. Without the right to remove, no value is
    // handed out, because it would stay in the store and could be taken again.
    EXPECT_FALSE(r.TakeString("v").has_value());
    EXPECT_EQ(r.ReadString("v"), "x");
}

TEST(Registry, AfterAFailedOpenNothingIsReadOrWritten) {
    twtest::TempDir dir;
    tw::Registry reg(FreshStore(dir));
    ASSERT_TRUE(reg.OpenKey("k", true));
    reg.WriteString("v", "x");
    // The failed open also lets go of "k". Were the old key kept, a caller that missed the false
    // result would write into the wrong key.
    EXPECT_FALSE(reg.OpenKey("missing", false));
    EXPECT_FALSE(reg.HasCurrentKey());
    // "v" is still stored under "k", so a false answer here means the old key is no longer
    // consulted.
    EXPECT_FALSE(reg.ValueExists("v"));
    EXPECT_EQ(reg.ReadString("v"), "");
    EXPECT_THROW(reg.ReadInteger("v"), RegistryError);
    EXPECT_THROW(reg.WriteString("v", "y"), RegistryError);
    // The failed open did not leave the key behind either.
    EXPECT_FALSE(reg.KeyExists("missing"));
}

TEST(Registry, TakeReturnsAValueOnce) {
    twtest::TempDir dir;
    tw::Registry reg(FreshStore(dir));
    ASSERT_TRUE(reg.OpenKey("Software\\Brevlin", true));
    reg.WriteString("ZqCmdLine", "\"a\",");
    reg.WriteInteger("InstZqNVCheck", 30);
    reg.WriteInteger("Wrong", 1);

    // The first take removes the value, so the second finds nothing. This is what lets a value
    // serve as a message that one receiver gets once.
    EXPECT_EQ(reg.TakeString("ZqCmdLine"), std::optional<std::string>("\"a\","));
    EXPECT_EQ(reg.TakeString("ZqCmdLine"), std::nullopt);
    EXPECT_EQ(reg.TakeInteger("InstZqNVCheck"), std::optional<int>(30));
    EXPECT_EQ(reg.TakeInteger("InstZqNVCheck"), std::nullopt);
    // A value of another type is not taken and stays.
    EXPECT_EQ(reg.TakeString("Wrong"), std::nullopt);
    EXPECT_EQ(reg.ReadInteger("Wrong"), 1);
}

// Values written together: every key they need is made and every value stored, or, when one
// write fails (here a trigger another connection put on the file refuses the name "Refused"),
// nothing of the batch is kept and the values stored before stay as they were.
TEST(Registry, ValuesWrittenTogetherAreAllKeptOrNone) {
    // The store holds 1 before the batch and the batch writes 8, so the number found afterwards
    // tells whether the old or the new value survived.
    const tw::RegValue one{RegType::DWord, tw::RegDWordBytes(1)};
    const tw::RegValue eight{RegType::DWord, tw::RegDWordBytes(8)};
    struct Case {
        const char* what;
        // The order matters for the refused rows: a refusal in last place has earlier writes to
        // undo, one in first place has none.
        std::vector<tw::RegWrite> writes;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"two new keys", {{"a\\b\\c", "Limit", eight}, {"a\\d", "Other", eight}}, true},
        {"an old value and a new key",
         {{"Old", "Limit", eight}, {"New\\Deep", "Limit", eight}},
         true},
        {"a refused write after others",
         {{"Old", "Limit", eight}, {"New\\Deep", "Limit", eight}, {"Old", "Refused", eight}},
         false},
        {"a refused write first", {{"Old", "Refused", eight}, {"Old", "Limit", eight}}, false},
        {"nothing to write", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row gets its own folder, store and trigger, so nothing a row wrote can satisfy the
        // checks of the next.
        twtest::TempDir dir;
        auto db = FreshStore(dir);
        ASSERT_TRUE(db->CreateKey(RegRoot::CurrentUser, "Old"));
        ASSERT_TRUE(db->SetValue(RegRoot::CurrentUser, "Old", "Limit", one.type, one.data));
        tw::SqlDatabase other;
        ASSERT_TRUE(other.Open((dir.path() / "registry.db").string()));
        // ABORT takes back the failing statement but leaves earlier statements of the same
        // transaction standing. The earlier writes of a batch therefore vanish only if SetValues
        // rolls the whole transaction back.
        ASSERT_TRUE(other.Exec("CREATE TRIGGER refuse BEFORE INSERT ON reg_values "
                               "WHEN NEW.name = 'Refused' BEGIN SELECT RAISE(ABORT, 'refused'); END"));

        EXPECT_EQ(db->SetValues(RegRoot::CurrentUser, c.writes), c.stored);
        for (const auto& w : c.writes) {
            // This name occurs only in rows that fail and was not stored beforehand, so there is
            // no value to compare.
            if (w.name == "Refused") continue;
            const auto v = db->GetValue(RegRoot::CurrentUser, w.key, w.name);
            // For the refused batches Old\Limit must still be 1; for a stored batch each value is
            // the 8 it was given.
            const tw::RegValue& expected = c.stored ? w.value : one;
            if (!c.stored && w.key != "Old") {
                // Keys made for the batch have to go as well, not just their values: New\Deep must
                // not remain as an empty key.
                EXPECT_FALSE(db->KeyExists(RegRoot::CurrentUser, w.key)) << w.key;
                continue;
            }
            ASSERT_TRUE(v.has_value()) << w.key << " " << w.name;
            EXPECT_EQ(v->data, expected.data) << w.key << " " << w.name;
        }
        // Every level of a key made for the batch exists.
        for (const auto& w : c.writes)
            for (std::size_t at = w.key.find('\\'); c.stored && at != std::string::npos;
                 at = w.key.find('\\', at + 1))
                EXPECT_TRUE(db->KeyExists(RegRoot::CurrentUser, w.key.substr(0, at))) << w.key;
    }
}

// A handle that holds its key's values answers from them, and its own changes keep them true;
// another key opened reads the store again.
TEST(Registry, HeldValuesFollowTheHandlesOwnChanges) {
    twtest::TempDir dir;
    auto db = FreshStore(dir);
    tw::Registry reg(db);
    ASSERT_TRUE(reg.OpenKey("Software\\Held", true));
    reg.WriteString("Name", "first");
    reg.WriteInteger("Count", 3);
    reg.WriteInteger("Gone", 1);
    reg.WriteInteger("Taken", 2);
    ASSERT_TRUE(reg.OpenKey("Software\\Other", true));
    reg.WriteString("Name", "other");
    // HoldValues works on the current key, so the handle first has to come back from Other to
    // Held.
    ASSERT_TRUE(reg.OpenKey("Software\\Held", false));
    ASSERT_TRUE(reg.HoldValues());

    // The steps run in order on one handle, so each sees the changes of those before it. A row
    // with a text is read as a string; a row that exists without one is read as a number.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* name;
        bool exists;
        const char* text;  // the string read, for a string value
        int number;        // the number read, for a DWORD value
    };
    // Several names are looked up in another letter case than they were stored in, as "NAME" for
    // "Name", so held values have to match names as the store does.
    const std::vector<Step> steps = {
        {"held as stored", [] {}, "NAME", true, "first", 0},
        {"written through the handle", [&] { reg.WriteInteger("count", 4); }, "Count", true, nullptr, 4},
        {"a new value", [&] { reg.WriteString("Added", "new"); }, "added", true, "new", 0},
        {"deleted", [&] { EXPECT_TRUE(reg.DeleteValue("Gone")); }, "Gone", false, nullptr, 0},
        {"taken", [&] { EXPECT_EQ(reg.TakeInteger("Taken"), 2); }, "Taken", false, nullptr, 0},
        {"another key opened", [&] { ASSERT_TRUE(reg.OpenKey("Software\\Other", false)); },
         "Name", true, "other", 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(reg.ValueExists(s.name), s.exists);
        if (s.text) EXPECT_EQ(reg.ReadString(s.name), s.text);
        if (s.exists && !s.text) EXPECT_EQ(reg.ReadInteger(s.name), s.number);
        if (!s.exists) EXPECT_THROW(reg.ReadInteger(s.name), RegistryError);
        // The store itself agrees with what the handle answers.
        const auto stored = db->GetValue(RegRoot::CurrentUser, reg.CurrentPath(), s.name);
        // This lookup goes past the handle straight to the store, so a change kept only in the
        // held values would show up here. CurrentPath follows the opened key, so the last row
        // looks in Software\Other.
        EXPECT_EQ(stored.has_value(), s.exists);
    }
    // A held value of another type raises as a stored one does.
    ASSERT_TRUE(reg.OpenKey("Software\\Held", false));
    // Another key was opened in between, so the values have to be held again for these reads to be
    // answered from them.
    ASSERT_TRUE(reg.HoldValues());
    EXPECT_THROW(reg.ReadInteger("Name"), RegistryError);
    EXPECT_THROW(reg.ReadString("Count"), RegistryError);
}

TEST(Registry, StoreFileIsReadableByTheUserOnly) {
    twtest::TempDir dir;
    fs::path file = dir.path() / "registry.db";
    {
        tw::Registry reg(tw::RegistryDatabase::Open(file));
        ASSERT_TRUE(reg.OpenKey("k", true));
        reg.WriteString("HTTPPass", "\x01secret");
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // The mask drops the file type bits, leaving the permissions alone to compare.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // SQLite's write-ahead log can hold the same values as the file itself, so it needs the
        // same narrow rights. It is checked only if it exists.
        fs::path wal = file.string() + "-wal";
        if (stat(wal.c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    // A file left with wider rights is narrowed when opened.
    chmod(file.c_str(), 0644);
    // The first store was closed at the end of the block above, so the narrowing seen below is the
    // work of this opening.
    auto db = tw::RegistryDatabase::Open(file);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A store is made without flushing each step, and what a run writes is moved from its log into
// its file through a connection of its own: whether the store is new or not, whether the move came or
// not, and whatever was written after it, every value is there when the store is opened again,
// and the close leaves no log behind.
TEST(Registry, StoreMadeNowAndLogMovedEarlyKeepEveryValue) {
    struct Row {
        bool madeBefore;   // the file was made by an earlier opening
        bool move;         // the log is moved into the file before the close
        int before, after;  // values written before the move and after it
    };
    // The number of values expected at the end is before + after, plus one if the store was there
    // already: the last row gives 200 + 200 + 1 = 401.
    const Row rows[] = {{false, false, 3, 0}, {false, true, 3, 0}, {false, true, 0, 0},
                        {false, true, 40, 5}, {true, false, 3, 2},  {true, true, 3, 0},
                        {true, true, 0, 4},  {true, true, 200, 200}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.madeBefore ? "store there" : "new store") +
                     (r.move ? ", log moved" : "") + ", " + std::to_string(r.before) + " + " +
                     std::to_string(r.after) + " values");
        twtest::TempDir dir;
        const fs::path file = dir.path() / "registry.db";
        // The handle is the sole owner of this store, so the file is closed again before the
        // opening under test.
        if (r.madeBefore) {
            tw::Registry reg(tw::RegistryDatabase::Open(file));
            ASSERT_TRUE(reg.OpenKey("k", true));
            reg.WriteInteger("earlier", 7);
        }
        {
            auto db = tw::RegistryDatabase::Open(file);
            ASSERT_TRUE(db->IsOpen());
            tw::Registry reg(db);
            ASSERT_TRUE(reg.OpenKey("k", true));
            for (int i = 0; i < r.before; ++i) reg.WriteInteger("v" + std::to_string(i), i);
            if (r.move) {
                ASSERT_TRUE(db->WriteLogIntoFile());
                // The file alone, without its log, holds what was written so far.
                const fs::path copy = dir.path() / "copy.db";
                // Only the main file is copied. Anything still sitting in the log would be missing
                // from the copy, so the count below shows whether the move was complete.
                fs::copy_file(file, copy);
                tw::Registry moved(tw::RegistryDatabase::Open(copy));
                ASSERT_TRUE(moved.OpenKey("k", false));
                EXPECT_EQ(moved.GetValueNames().size(), std::size_t(r.before + (r.madeBefore ? 1 : 0)));
            }
            // The length follows the index, so w0 is empty and w4 is "xxxx"; a value stored under
            // a wrong name would be noticed.
            for (int i = 0; i < r.after; ++i) reg.WriteString("w" + std::to_string(i), std::string(i, 'x'));
        }
        // The handle and the store are gone by now, so the last connection has closed. This has to
        // be looked at before the next opening, which may start a log again.
        EXPECT_FALSE(fs::exists(file.string() + "-wal"));
        tw::Registry reg(tw::RegistryDatabase::Open(file));
        ASSERT_TRUE(reg.OpenKey("k", false));
        EXPECT_EQ(reg.GetValueNames().size(), std::size_t(r.before + r.after + (r.madeBefore ? 1 : 0)));
        for (int i = 0; i < r.before; ++i) EXPECT_EQ(reg.ReadInteger("v" + std::to_string(i)), i);
        for (int i = 0; i < r.after; ++i)
            EXPECT_EQ(reg.ReadString("w" + std::to_string(i)), std::string(i, 'x'));
        if (r.madeBefore) EXPECT_EQ(reg.ReadInteger("earlier"), 7);
    }
}

TEST(Registry, DamagedStoreIsSetAsideAndReplaced) {
    twtest::TempDir dir;
    fs::path file = dir.path() / "registry.db";
    // An SQLite file starts with a fixed header text, so a page of x is not accepted as a
    // database.
    twtest::WriteFileBytes(file, std::string(4096, 'x'));
    auto db = tw::RegistryDatabase::Open(file);
    ASSERT_TRUE(db->IsOpen());
    // The unreadable file is kept under another name, not deleted, and a new store takes its
    // place.
    EXPECT_TRUE(fs::exists(file.string() + ".broken"));
    tw::Registry reg(db);
    ASSERT_TRUE(reg.OpenKey("k", true));
    reg.WriteInteger("v", 1);
    EXPECT_EQ(reg.ReadInteger("v"), 1);
}

TEST(Registry, UnopenableStoreReadsNothingAndRefusesWrites) {
    twtest::TempDir dir;
    // Open does not make missing folders. It still returns an object, so callers have to ask
    // IsOpen instead of testing for null.
    auto db = tw::RegistryDatabase::Open(dir.path() / "no" / "such" / "folder" / "r.db");
    EXPECT_FALSE(db->IsOpen());
    tw::Registry reg(db);
    EXPECT_FALSE(reg.OpenKey("k", true));
    EXPECT_THROW(reg.WriteString("v", "x"), RegistryError);
    EXPECT_FALSE(reg.KeyExists("k"));
    EXPECT_EQ(reg.ReadString("v"), "");
}

TEST(Registry, DefaultStoreLiesInTheSettingsFolder) {
    auto db = tw::RegistryDatabase::Default();
    EXPECT_TRUE(db->IsOpen());
    EXPECT_EQ(db->File(), tw::SettingsFolderPath() / "registry.db");
    // A second call gives the same object, so handles on the default store share one database.
    EXPECT_EQ(tw::RegistryDatabase::Default(), db);
    tw::Registry reg;  // HKEY_CURRENT_USER of the default store
    EXPECT_EQ(reg.RootKey(), RegRoot::CurrentUser);
}

TEST(Registry, ConcurrentHandlesOnOneStoreLoseNothing) {
    twtest::TempDir dir;
    auto db = FreshStore(dir);
    constexpr int kThreads = 4;
    constexpr int kValues = 100;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // thread runs. The rest is captured by reference and outlives the threads, which are
        // joined below.
        threads.emplace_back([&, t] {
            // The current key is part of the handle, so each thread has its own and shares only
            // the database.
            tw::Registry reg(db);
            if (!reg.OpenKey("Shared\\Key", true)) {
                ++failures;
                return;
            }
            for (int i = 0; i < kValues; ++i) {
                // The names of the threads do not overlap, so 4 threads with 100 values each must
                // leave 400; a smaller count means a lost write.
                std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                reg.WriteInteger(name, i);
                if (reg.ReadInteger(name) != i) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    tw::Registry reg(db);
    ASSERT_TRUE(reg.OpenKey("Shared\\Key", false));
    EXPECT_EQ(reg.GetValueNames().size(), static_cast<size_t>(kThreads * kValues));
}

// --- Two processes on one store ---------------------------------------------------------------

constexpr int kProcessValues = 300;
// Carries the path of the store to the child. In an ordinary run it is unset, and the child's test
// returns at once.
constexpr const char* kChildEnv = "TW_REGISTRY_CHILD_STORE";

// Writes values of its own and hands command lines to the other process, which takes them.
void WriterWork(tw::Registry& reg, const std::string& who) {
    for (int i = 0; i < kProcessValues; ++i) {
        std::string name = who + "-" + std::to_string(i);
        reg.WriteInteger(name, i);
        // A failing ASSERT leaves this function only, so the calling test goes on to its own
        // checks.
        ASSERT_EQ(reg.ReadInteger(name), i);
        if (who == "child")
            reg.WriteString("Cmd" + std::to_string(i), "\"arg" + std::to_string(i) + "\",");
    }
}

// Run only as the child of RegistryProcesses.TwoProcessesLoseNothing.
TEST(RegistryChildProcess, Writer) {
    const char* store = std::getenv(kChildEnv);
    if (store == nullptr) return;  // only the child process of the test below does the work
    tw::Registry reg(tw::RegistryDatabase::Open(store));
    ASSERT_TRUE(reg.OpenKey("Software\\Brevlin", true));
    WriterWork(reg, "child");
}

TEST(RegistryProcesses, TwoProcessesLoseNothing) {
    twtest::TempDir dir;
    fs::path file = dir.path() / "shared.db";
    // Limits the child to the one writer test; without the filter it would run the parent's test
    // as well and start another child.
    std::string filter = "--gtest_filter=RegistryChildProcess.Writer";
    std::string exe = tw::ProgramFilePath().string();
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    envStrings.push_back(std::string(kChildEnv) + "=" + file.string());
    std::vector<char*> envp;
    // The pointers lead into envStrings, so they are collected after its last push_back; growing
    // the vector later could move the strings and leave them dangling.
    for (auto& s : envStrings) envp.push_back(s.data());
    // posix_spawn finds the end of the environment and of the arguments by a closing null pointer.
    envp.push_back(nullptr);
    std::vector<char*> argv = {exe.data(), filter.data(), nullptr};

    // Both processes open the same file at the same moment.
    auto db = tw::RegistryDatabase::Open(file);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

    tw::Registry reg(db);
    ASSERT_TRUE(reg.OpenKey("Software\\Brevlin", true));
    WriterWork(reg, "parent");

    // Take the child's command lines as they arrive; each is taken exactly once.
    std::set<std::string> taken;
    int status = 0;
    bool childDone = false;
    // The bound on the rounds ends the loop if commands go missing while the child hangs.
    for (int round = 0; round < 60000 && static_cast<int>(taken.size()) < kProcessValues; ++round) {
        for (int i = 0; i < kProcessValues; ++i) {
            auto v = reg.TakeString("Cmd" + std::to_string(i));
            // insert reports false for a text already in the set, which would mean that one
            // command was handed out twice.
            if (v) { EXPECT_TRUE(taken.insert(*v).second) << *v; }
        }
        // WNOHANG returns at once while the child still runs. childDone keeps a child already
        // waited for from being waited for again, which would fail.
        if (!childDone && waitpid(pid, &status, WNOHANG) == pid) childDone = true;
        if (childDone && static_cast<int>(taken.size()) < kProcessValues) {
            // One more sweep after the child ended catches what it wrote last.
            for (int i = 0; i < kProcessValues; ++i) {
                auto v = reg.TakeString("Cmd" + std::to_string(i));
                if (v) { EXPECT_TRUE(taken.insert(*v).second) << *v; }
            }
            break;
        }
    }
    // If all the commands were taken before the child ended, the loop stopped without collecting
    // it. This wait does so and fills in the status.
    if (!childDone) { ASSERT_EQ(waitpid(pid, &status, 0), pid); }
    ASSERT_TRUE(WIFEXITED(status));
    // The exit code has a meaning only after a normal exit, hence the check before it. The test
    // program ends with a nonzero code when a check fails, so this also covers the checks made in
    // the child.
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(static_cast<int>(taken.size()), kProcessValues);
    for (int i = 0; i < kProcessValues; ++i) {
        EXPECT_EQ(reg.ReadInteger("parent-" + std::to_string(i)), i);
        EXPECT_EQ(reg.ReadInteger("child-" + std::to_string(i)), i);
    }
    // The takes removed all the Cmd values, which leaves the 300 numbers of each process, 600 in
    // all.
    EXPECT_EQ(reg.GetValueNames().size(), static_cast<size_t>(2 * kProcessValues));
}

}  // namespace
