// The main window's settings: defaults through the store and back, a bad value that keeps its
// default without stopping the reading, ranges, the values with rules of their own, the
// protection password kept as a hash, and the installer's read-once values.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "foundation/settings_store.h"
#include "platform/registry.h"
#include "ui/shell/settings_table.h"

using namespace tw;

namespace {

class SettingsTable : public ::testing::Test {
protected:
    // Each test gets an empty database in memory. Opening the settings key with true creates it,
    // and it stays the current key for the reads and writes of the tests.
    SettingsTable() : Db(RegistryDatabase::OpenInMemory()), Store(Db) {
        Store.SetRootKey(RegRoot::CurrentUser);
        Store.OpenKey(kSettingsKey, true);
    }
    // Must stay declared before Store: members are built in the order of their declaration, and
    // Store is given Db.
    std::shared_ptr<RegistryDatabase> Db;
    TRegistryE Store;
};

TEST_F(SettingsTable, EveryValueTravelsThroughTheStoreAndBack) {
    TShellSettings Written("c:\\data");
    int I = 0;
    for (const auto& D : SettingDefs()) {
        ++I;
        switch (D.Type) {
            // Each number differs from its neighbours as far as its range allows. INT_MIN as Lo
            // marks a row without a lower bound, and those get negative numbers, so the sign is
            // tested too.
            case TSettingType::Int: Written.SetInt(D.Id, D.Lo == INT_MIN ? -I : std::clamp(I, D.Lo, D.Hi)); break;
            // The opposite of the default, so a value that was not written or not read shows up as
            // a difference.
            case TSettingType::Bool: Written.SetBool(D.Id, D.IntDefault == 0); break;
            case TSettingType::Text: Written.SetText(D.Id, std::string(D.Name) + " \xc3\xa9\r\nline"); break;
        }
    }
    // Has to follow the loop, which gives every text row a plain text. Reading turns a plain
    // password into a salted hash, so a plain one would come back different from what was written.
    Written.SetText(TSetting::Protection, HashProtectionPassword("secret"));
    Written.SetText(TSetting::HP, HashProtectionPassword("web secret"));
    ASSERT_TRUE(Written.WriteTo(Store));
    TShellSettings Read;
    // An empty list of problems: every stored value had the right type.
    EXPECT_TRUE(Read.ReadFrom(Store).empty());
    for (const auto& D : SettingDefs()) {
        const bool Travels = D.Access == TSettingAccess::ReadWrite;
        if (D.Type == TSettingType::Text) {
            if (Travels) EXPECT_EQ(Read.Text(D.Id), Written.Text(D.Id)) << D.Name;
        } else if (Travels) {
            EXPECT_EQ(Read.Int(D.Id), Written.Int(D.Id)) << D.Name;
        }
        // Read-only values are never written; written-only ones never read back.
        EXPECT_EQ(Store.ValueExists(D.Name), D.Access != TSettingAccess::ReadOnly) << D.Name;
    }
}

TEST_F(SettingsTable, ABadValueKeepsItsDefaultAndTheReadingGoesOn) {
    Store.WriteString("Width", "wide");        // a text where a number belongs
    Store.WriteInteger("HomePage", 5);         // a number where a text belongs
    Store.WriteBool("XMinButton", false);      // read after both
    Store.WriteInteger("ConfirmExit", 0);
    TShellSettings S;
    const auto Problems = S.ReadFrom(Store);
    // Fatal, because Problems[0] is read next. The two values stored with the right type cause no
    // entry.
    ASSERT_EQ(Problems.size(), 2u);
    EXPECT_EQ(Problems[0].Name, "Width");
    EXPECT_EQ(S.Int(TSetting::Width), 1300);
    EXPECT_EQ(S.Text(TSetting::HomePage), "");
    EXPECT_FALSE(S.Bool(TSetting::XMinButton));
    EXPECT_EQ(S.Int(TSetting::ConfirmExit), 0);
    // Saving writes the good values back and mends the bad one.
    ASSERT_TRUE(S.WriteTo(Store));
    // The text "wide" has been replaced by the default as a number, so the next reading no longer
    // reports it.
    EXPECT_EQ(Store.ReadInteger("Width"), 1300);
    EXPECT_EQ(Store.ReadInteger("ConfirmExit"), 0);
}

TEST_F(SettingsTable, RangesAsEachRowSays) {
    // What lies outside a range is not simply moved to its nearer end: a ConnectionsLimit of 1
    // gives 500, not 2, just as 501 does. A Height of 300 is raised to 400, and LowerTab takes 99
    // as it is.
    struct Row {
        const char* Name;
        std::int32_t Stored, Read;
    } Rows[] = {
        {"Height", 300, 400},          {"Height", 400, 400},           {"Height", 900, 900},
        {"ConnectionsLimit", 1, 500},  {"ConnectionsLimit", 501, 500}, {"ConnectionsLimit", 2, 2},
        {"ConnectionsLimit", 250, 250}, {"BrowserPopupBehavior", 7, 2}, {"iAutoSave", 0, 1},
        {"LowerTab", 99, 99},
    };
    for (const Row& R : Rows) {
        Store.WriteInteger(R.Name, R.Stored);
        TShellSettings S;
        S.ReadFrom(Store);
        // The result is used without a check, so Rows may hold only names that are in the table.
        EXPECT_EQ(S.Int(FindSettingDef(R.Name)->Id), R.Read) << R.Name << " " << R.Stored;
    }
}

TEST(SettingsRules, WindowPositionAgainstTheDesktop) {
    // A position past the far end goes to 0 and not to the edge: 1281 gives 0, while 1280 itself
    // still counts as inside. Negative positions are valid when the desktop reaches to the left of
    // 0, as in the last row.
    struct Row {
        std::int32_t V, Lo, Hi, Out;
    } Rows[] = {{100, 0, 1280, 100}, {-5, 0, 1280, 0}, {1280, 0, 1280, 1280}, {1281, 0, 1280, 0},
                {-100, -1920, 1280, -100}};
    for (const Row& R : Rows) EXPECT_EQ(ClampToDesktop(R.V, R.Lo, R.Hi), R.Out) << R.V;
}

TEST(SettingsRules, ConnectionColumnWidths) {
    using W = std::array<std::int32_t, 5>;
    // A first width of 0 or 1, or an empty text, brings back all five defaults. After a usable
    // first width, a missing or unreadable part counts as 0 and a sixth part is ignored.
    const W Defaults = {70, 77, 70, 150, 700};
    EXPECT_EQ(ConnectionColumnWidths("0,0,0,0,0"), Defaults);
    EXPECT_EQ(ConnectionColumnWidths(""), Defaults);
    EXPECT_EQ(ConnectionColumnWidths("1,50,50,50,50"), Defaults);
    EXPECT_EQ(ConnectionColumnWidths("100,20"), (W{100, 20, 0, 0, 0}));
    EXPECT_EQ(ConnectionColumnWidths("100,x,30,,9"), (W{100, 0, 30, 0, 9}));
    EXPECT_EQ(ConnectionColumnWidths("5,6,7,8,9,10"), (W{5, 6, 7, 8, 9}));
    EXPECT_EQ(JoinWidths({70, 77, 70}), "70,77,70");
}

TEST(SettingsRules, InstallationIdentifier) {
    // The fourth row has the right length, the braces and four hyphens, but the hyphens are in the
    // wrong places, so counting characters is not enough.
    struct Row {
        const char* Guid;
        bool Good;
    } Rows[] = {
        {"{01234567-89AB-CDEF-0123-456789ABCDEF}", true},
        {"01234567-89AB-CDEF-0123-456789ABCDEF", false},
        {"{01234567-89AB-CDEF-0123-456789ABCDE}", false},
        {"{0123456789AB-CDEF-0123-456789ABCDEF-}", false},
        {"", false},
    };
    for (const Row& R : Rows) EXPECT_EQ(WellFormedGuid(R.Guid), R.Good) << R.Guid;
    const std::string G = NewGuid();
    EXPECT_TRUE(WellFormedGuid(G)) << G;
    EXPECT_NE(NewGuid(), G);
}

TEST_F(SettingsTable, TheProtectionPasswordIsKeptAsAHashOnly) {
    const std::string H = HashProtectionPassword("open sesame");
    // The stored text must not contain the password itself.
    EXPECT_EQ(H.find("open sesame"), std::string::npos);
    EXPECT_TRUE(ProtectionPasswordMatches(H, "open sesame"));
    EXPECT_FALSE(ProtectionPasswordMatches(H, "open sesame "));
    EXPECT_FALSE(ProtectionPasswordMatches(H, ""));
    EXPECT_NE(HashProtectionPassword("open sesame"), H);  // salted
    // An empty stored value means that no password is set, and it matches just the empty input.
    EXPECT_TRUE(ProtectionPasswordMatches("", ""));
    EXPECT_FALSE(ProtectionPasswordMatches("", "x"));
    // An older stored password, plain or in the program's encoding, becomes a hash when read.
    for (const std::string& Old : {std::string("plain"), EncodeStoredSecret("plain")}) {
        Store.WriteString("Protection", Old);
        TShellSettings S;
        S.ReadFrom(Store);
        EXPECT_NE(S.Text(TSetting::Protection), Old);
        EXPECT_TRUE(ProtectionPasswordMatches(S.Text(TSetting::Protection), "plain"));
        // Writing back is what removes the old form from the store; reading changes the value in
        // S.
        S.WriteTo(Store);
        EXPECT_EQ(Store.ReadString("Protection").find("plain"), std::string::npos);
    }
    // A broken hash is no hash: it is taken for an old password and hashed again.
    EXPECT_FALSE(ProtectionPasswordMatches("pbkdf2-sha256$1$zz$00", "x"));
}

TEST_F(SettingsTable, TheServerPasswordInItsOlderEncodingBecomesAHashWhenRead) {
    Store.WriteString("HP", AltBase64Encode("webpass"));
    TShellSettings S;
    S.ReadFrom(Store);
    const std::string HP = S.Text(TSetting::HP);
    EXPECT_TRUE(PasswordHashMatches(HP, "webpass")) << HP;
    // Differs in the case of its last letter alone.
    EXPECT_FALSE(PasswordHashMatches(HP, "webpasS"));
    S.WriteTo(Store);
    const std::string Written = Store.ReadString("HP");
    EXPECT_EQ(Written, HP);
    EXPECT_EQ(Written.find("webpass"), std::string::npos);
    // Neither the password nor its encoded form, which can be turned back, may be left in the
    // store.
    EXPECT_EQ(Written.find(AltBase64Encode("webpass")), std::string::npos);
    // Read again, a hash stays as it is.
    TShellSettings Again;
    // Hashing a hash again would make the real password stop matching after the second reading.
    Again.ReadFrom(Store);
    EXPECT_EQ(Again.Text(TSetting::HP), HP);
}

TEST(SettingsRules, TheInstallersVersionCheckChoice) {
    // A Choice of 30 gives the number without its sign, so -7 becomes 7; a Choice of 1 gives it
    // negative, so 45 becomes -45. Where NVCheck is 0, 30 takes its place. With 0 or 5 as Choice
    // the number stays as it was.
    struct Row {
        std::int32_t NVCheck, Choice, Out;
    } Rows[] = {{0, 30, 30}, {45, 1, -45}, {0, 1, -30}, {-7, 30, 7}, {12, 0, 12}, {12, 5, 12}};
    for (const Row& R : Rows) EXPECT_EQ(ApplyInstallerVersionCheck(R.NVCheck, R.Choice), R.Out);
}

TEST_F(SettingsTable, TheInstallersValuesAreReadOnce) {
    Db->CreateKey(RegRoot::CurrentUser, NormalizeRegKeyPath(kMakerKey));
    Db->SetValue(RegRoot::CurrentUser, NormalizeRegKeyPath(kMakerKey), "InstLang", RegType::String, "zq_de.int");
    // The database holds a DWord as its four bytes, lowest first, so this is 1. The length is
    // given because the string would otherwise end at the first zero byte.
    Db->SetValue(RegRoot::CurrentUser, NormalizeRegKeyPath(kMakerKey), "InstZqNVCheck", RegType::DWord,
                 std::string("\x01\x00\x00\x00", 4));
    TShellSettings S;
    S.SetInt(TSetting::NVCheck, 45);
    // Puts the values into S and writes them to the store as well, without a WriteTo. The 45 set
    // above becomes -45 because the installer's choice is 1.
    EXPECT_TRUE(TakeInstallerValues(S, Store));
    EXPECT_EQ(S.Text(TSetting::CurrentLanguage), "zq_de.int");
    EXPECT_EQ(S.Int(TSetting::NVCheck), -45);
    EXPECT_EQ(Store.ReadString("CurrentLanguage"), "zq_de.int");
    EXPECT_EQ(Store.ReadInteger("NVCheck"), -45);
    // Taking a value deletes it from the installer's key, so the second call finds nothing and
    // returns false. A language the user picks later is not overwritten at the next start.
    EXPECT_FALSE(Db->GetValue(RegRoot::CurrentUser, NormalizeRegKeyPath(kMakerKey), "InstLang"));
    EXPECT_FALSE(TakeInstallerValues(S, Store));
}

}  // namespace
