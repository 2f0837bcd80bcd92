/*
 * Checks the option record on its whole way: defaults, loading from a registry-like store, saving
 * back, publishing to other threads, and applying it to the parts that registered hooks. Store
 * tests write raw values into a database in memory, load them over a default record and check the
 * result, or save a record and look at the stored types and bytes. The published record and the
 * hooks are shared by the whole process, so the fixture copies the record before a test and puts
 * it back afterwards. The later tests cover snapshots: a reader must see a whole record, a change
 * must reach the next read, and a view must keep the record it began with.
 */
#include "foundation/program_options.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/folder_util.h"
#include "foundation/registry_values.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tw::ProgramOptions;
using tw::RegType;

// A settings store in memory, open on the settings key.
struct MemoryStore {
    // The database starts empty, so the settings key has to be created while it is opened. The
    // check is an EXPECT because a fatal assertion returns from its function and cannot be used in
    // a constructor.
    MemoryStore() : db(tw::RegistryDatabase::OpenInMemory()), store(db) {
        store.SetRootKey(tw::RegRoot::CurrentUser);
        EXPECT_TRUE(store.OpenKey(tw::kSettingsKey, true));
    }
    // Gives the tests raw typed reads and writes on the same key that the load and save functions
    // use.
    tw::Registry& reg() { return store.Reg(); }

    // Must stay declared before store: members are built in declaration order, and store is
    // constructed from db.
    std::shared_ptr<tw::RegistryDatabase> db;
    tw::TRegistryE store;
};

// Every value of the settings key as (type, bytes).
std::map<std::string, std::pair<RegType, std::string>> SavedForm(const ProgramOptions& o) {
    // A fresh store for each call, so the map holds just what this one save wrote. Two records
    // compare equal here when their saved values agree; fields that are never saved, such as
    // MaxOvrFiles, make no difference.
    MemoryStore m;
    EXPECT_TRUE(tw::SaveOptionsTo(m.store, o));
    std::map<std::string, std::pair<RegType, std::string>> out;
    for (const auto& name : m.reg().GetValueNames()) {
        // Reads the database directly and not through the typed readers, so a value saved under
        // another type shows up as a difference. The name was just listed from this key, which is
        // why the result is used without a check.
        auto v = m.db->GetValue(tw::RegRoot::CurrentUser, tw::NormalizeRegKeyPath(tw::kSettingsKey),
                                name);
        out[name] = {v->type, v->data};
    }
    return out;
}

ProgramOptions Defaults() {
    // The record passes through DefaultOptions because that function fills in the values the tests
    // expect, such as the download root and its entry in DDs.
    ProgramOptions o;
    tw::DefaultOptions(o);
    return o;
}

ProgramOptions LoadFrom(MemoryStore& m) {
    // Loading works on top of the defaults, so a value the store lacks keeps its default. The
    // rules for old and missing values depend on this order.
    ProgramOptions o = Defaults();
    tw::LoadOptionsFrom(m.store, o);
    return o;
}

// Keeps the published record and the hooks of a test from leaking into the next one.
class Options : public ::testing::Test {
protected:
    // Copies the record itself, not just the pointer to it, so that TearDown can publish it again
    // whatever the test did.
    void SetUp() override { saved_ = *tw::CurrentOptions(); }
    void TearDown() override {
        // The hooks set by tests capture local variables by reference, and those are gone once the
        // test body has returned. They are therefore removed before the saved record is published.
        tw::SetChannelCountHook({});
        tw::SetClientConnectionCountHook({});
        tw::SetCookieStoreHook({});
        tw::SetConnRetriesHook({});
        tw::SetSpeedBudgetHook({});
        tw::SetDefaultDocHook({});
        tw::PublishOptions(saved_);
    }
    ProgramOptions saved_;
};

TEST_F(Options, DefaultsFollowTheTable) {
    ProgramOptions o = Defaults();
    EXPECT_EQ(o.PathPrefix, tw::DefaultDownloadRoot());
    EXPECT_EQ(o.PathPrefix.back(), '\\');
    EXPECT_EQ(o.TempDirectory, tw::SystemTempFolder());
    EXPECT_EQ(o.DDs.Count(), 1);
    EXPECT_EQ(o.DDs[0], o.PathPrefix);
    EXPECT_EQ(o.HTTPCount, 10);
    EXPECT_EQ(o.TimeOut, 60000);
    EXPECT_EQ(o.ProxyAddr, "192.168.1.1");
    EXPECT_EQ(o.HTTPPort, 800);
    EXPECT_EQ(o.NPause, 1000);
    EXPECT_EQ(o.Retries, 99);
    EXPECT_EQ(o.ConnRetries, 20);
    EXPECT_EQ(o.CompletionReport, -1);
    EXPECT_EQ(o.ReportMore, 1000000000);
    EXPECT_EQ(o.Speeds, (std::array<std::int32_t, 4>{1024, 3096, 20480, -1024}));
    EXPECT_EQ(o.SpeedMode, 3);
    EXPECT_TRUE(o.NTLMProxy);
    EXPECT_EQ(o.MaxOvrFiles, 10000);
    EXPECT_EQ(o.MPXCacheMax, 1024);
    EXPECT_EQ(o.OvrSymbol, "%&");
    // The explicit length 4 keeps the three zero bytes, which a plain C string would cut off. The
    // bytes are a little-endian 32-bit integer with bits 0 to 4 set, so five log flags are on by
    // default.
    EXPECT_EQ(SavedForm(o).at("LogFilters").second, std::string("\x1F\0\0\0", 4));  // 31

    // DefaultOptions keeps what other parts own, but resets NTLMProxy, MaxOvrFiles and lists.
    o.UAgent = "Agent";
    o.NTLMProxy = false;
    o.MaxOvrFiles = 5;
    // Fills both lists with an extra entry, to show that a second DefaultOptions call empties
    // ProxyList and brings DDs back to the root alone and does not append to them.
    o.ProxyList.Add("1:proxy:8080");
    o.DDs.Add("\\x\\");
    o.HTTPCount = 3;
    tw::DefaultOptions(o);
    EXPECT_EQ(o.UAgent, "Agent");
    EXPECT_TRUE(o.NTLMProxy);
    EXPECT_EQ(o.MaxOvrFiles, 10000);
    EXPECT_EQ(o.ProxyList.Count(), 0);
    EXPECT_EQ(o.DDs.Count(), 1);
    EXPECT_EQ(o.HTTPCount, 10);
}

TEST_F(Options, EmptyStoreGivesExactlyTheDefaults) {
    MemoryStore m;
    ProgramOptions o = LoadFrom(m);
    // Comparing the saved forms covers all stored values at once, while the folder list is checked
    // by hand below because loading builds it anew from the root.
    EXPECT_EQ(SavedForm(o), SavedForm(Defaults()));
    EXPECT_EQ(o.DDs.Count(), 1);
    EXPECT_EQ(o.DDs[0], o.PathPrefix);
    EXPECT_TRUE(m.reg().GetValueNames().empty());  // loading wrote nothing
}

// One row of the load table: store writes raw values before the load and check runs after it. The
// check also receives the registry because some rules change the store, as when an old Retry value
// is removed.
struct EdgeCase {
    const char* what;
    std::function<void(tw::Registry&)> store;
    std::function<void(const ProgramOptions&, tw::Registry&)> check;
};

TEST_F(Options, LoadRulesTable) {
    // The lambdas below capture this string by reference, so it has to outlive the table. At 60
    // characters it is 10 over the limit of 50 at which addresses are cut.
    const std::string sixty(60, 'p');
    const std::vector<EdgeCase> cases = {
        {"PathPrefix with a blank before a backslash",
         [](auto& r) { r.WriteString("PathPrefix", "d:\\data \\files"); },
         [](auto& o, auto&) {
             // The blank before the backslash is dropped and a closing backslash is added, so the
             // root can be joined with a file name directly.
             EXPECT_EQ(o.PathPrefix, "d:\\data\\files\\");
             EXPECT_EQ(o.DDs.IndexOf("d:\\data\\files\\"), o.DDs.IndexOf(o.PathPrefix));
         }},
        {"several blanks and a trailing one",
         [](auto& r) { r.WriteString("PathPrefix", "e:\\a  \\b "); },
         [](auto& o, auto&) { EXPECT_EQ(o.PathPrefix, "e:\\a\\b\\"); }},
        {"empty PathPrefix", [](auto& r) { r.WriteString("PathPrefix", ""); },
         [](auto& o, auto&) { EXPECT_EQ(o.PathPrefix, tw::DefaultDownloadRoot()); }},
        {"HTTPCount 0", [](auto& r) { r.WriteInteger("HTTPCount", 0); },
         [](auto& o, auto&) { EXPECT_EQ(o.HTTPCount, 10); }},
        {"HTTPCount 501", [](auto& r) { r.WriteInteger("HTTPCount", 501); },
         [](auto& o, auto&) { EXPECT_EQ(o.HTTPCount, 10); }},
        {"HTTPCount 500", [](auto& r) { r.WriteInteger("HTTPCount", 500); },
         [](auto& o, auto&) { EXPECT_EQ(o.HTTPCount, 500); }},
        {"LogLimit 0", [](auto& r) { r.WriteInteger("LogLimit", 0); },
         [](auto& o, auto&) { EXPECT_EQ(o.LogLimit, 5000); }},
        {"Retries 0", [](auto& r) { r.WriteInteger("Retries", 0); },
         [](auto& o, auto&) { EXPECT_EQ(o.Retries, 99); }},
        {"ConnRetries -1", [](auto& r) { r.WriteInteger("ConnRetries", -1); },
         [](auto& o, auto&) { EXPECT_EQ(o.ConnRetries, 1000000); }},
        {"TimeOut negative", [](auto& r) { r.WriteInteger("TimeOut", -5); },
         [](auto& o, auto&) { EXPECT_EQ(o.TimeOut, 0); }},
        {"MaxOvrFiles 60000", [](auto& r) { r.WriteInteger("MaxOvrFiles", 60000); },
         [](auto& o, auto&) { EXPECT_EQ(o.MaxOvrFiles, 1000); }},
        {"MaxOvrFiles 99", [](auto& r) { r.WriteInteger("MaxOvrFiles", 99); },
         [](auto& o, auto&) { EXPECT_EQ(o.MaxOvrFiles, 1000); }},
        {"MaxOvrFiles 100", [](auto& r) { r.WriteInteger("MaxOvrFiles", 100); },
         [](auto& o, auto&) { EXPECT_EQ(o.MaxOvrFiles, 100); }},
        {"MPXCacheMax 100", [](auto& r) { r.WriteInteger("MPXCacheMax", 100); },
         [](auto& o, auto&) { EXPECT_EQ(o.MPXCacheMax, 256); }},
        {"MPXCacheMax 200000", [](auto& r) { r.WriteInteger("MPXCacheMax", 200000); },
         [](auto& o, auto&) { EXPECT_EQ(o.MPXCacheMax, 102400); }},
        {"old Pause without NPause", [](auto& r) { r.WriteInteger("Pause", 3); },
         [](auto& o, auto&) { EXPECT_EQ(o.NPause, 3000); }},
        {"NPause wins over Pause",
         [](auto& r) {
             // Pause alone would give 3 * 1000 = 3000. A stored NPause is taken as it is and the
             // old value is then ignored, whichever was written first.
             r.WriteInteger("Pause", 3);
             r.WriteInteger("NPause", 500);
         },
         [](auto& o, auto&) { EXPECT_EQ(o.NPause, 500); }},
        {"old RndPause without NRndPause", [](auto& r) { r.WriteInteger("RndPause", 2); },
         [](auto& o, auto&) { EXPECT_EQ(o.NRndPause, 2000); }},
        {"a huge old Pause does not overflow", [](auto& r) { r.WriteInteger("Pause", 3000000); },
         [](auto& o, auto&) { EXPECT_EQ(o.NPause, 2147483647); }},
        {"old Retry true", [](auto& r) { r.WriteBool("Retry", true); },
         [](auto& o, auto& r) {
             EXPECT_EQ(o.Retries, 99);  // 0, then the final rule
             // Loading deletes the old flag, so it is converted once and cannot override Retries
             // again at a later load.
             EXPECT_FALSE(r.ValueExists("Retry"));
         }},
        {"old Retry false beats Retries",
         [](auto& r) {
             r.WriteInteger("Retries", 7);
             r.WriteBool("Retry", false);
         },
         [](auto& o, auto& r) {
             // The old flag decides even though a valid 7 is stored: false means 1, and true means
             // 0, which validation then turns into 99.
             EXPECT_EQ(o.Retries, 1);
             EXPECT_FALSE(r.ValueExists("Retry"));
         }},
        {"LogFilters beats the single flags",
         [](auto& r) {
             // 5 is binary 101, so bit 0 (FConnect) and bit 2 (FDisconnect) are on and the rest
             // are off. The two single flags below say the opposite for their fields and must have
             // no effect.
             r.WriteInteger("LogFilters", 5);
             r.WriteBool("FConnect", false);
             r.WriteBool("FRejects", true);
         },
         [](auto& o, auto&) {
             EXPECT_TRUE(o.FConnect);
             EXPECT_FALSE(o.FProgress);
             EXPECT_TRUE(o.FDisconnect);
             EXPECT_FALSE(o.FDetails);
             EXPECT_FALSE(o.FQueue);
             EXPECT_FALSE(o.FRejects);
             EXPECT_FALSE(o.FIntWebSrv);
         }},
        {"single flags without LogFilters",
         [](auto& r) {
             r.WriteBool("FRejects", true);
             r.WriteBool("FQueue", false);
         },
         [](auto& o, auto&) {
             EXPECT_TRUE(o.FRejects);
             EXPECT_FALSE(o.FQueue);
             // FConnect was not stored, so it keeps its default; each single flag is looked up on
             // its own.
             EXPECT_TRUE(o.FConnect);
         }},
        {"ProxyAddr of 60 characters", [&](auto& r) { r.WriteString("ProxyAddr", sixty); },
         [&](auto& o, auto&) { EXPECT_EQ(o.ProxyAddr, sixty.substr(0, 50)); }},
        {"RTSPPrxAddr of 60 characters", [&](auto& r) { r.WriteString("RTSPPrxAddr", sixty); },
         [&](auto& o, auto&) { EXPECT_EQ(o.RTSPPrxAddr.size(), 50u); }},
        {"plain password without the marker", [](auto& r) { r.WriteString("HTTPPass", "secret"); },
         [](auto& o, auto&) { EXPECT_EQ(o.HTTPPass, "secret"); }},
        {"encoded user name",
         [](auto& r) { r.WriteString("FTPUser", "\x01" + tw::NibbleLetterEncode("anna")); },
         [](auto& o, auto&) { EXPECT_EQ(o.FTPUser, "anna"); }},
        {"empty encoded password", [](auto& r) { r.WriteString("APassword", "\x01"); },
         [](auto& o, auto&) { EXPECT_EQ(o.APassword, ""); }},
        {"proxy on with kind 0", [](auto& r) { r.WriteBool("UseProxy", true); },
         [](auto& o, auto&) { EXPECT_EQ(o.ProxyType, 1); }},
        {"proxy on with kind 4",
         [](auto& r) {
             // A kind of 0 with the proxy switched on is raised to 1, as in the row above, but a
             // kind that is already set must not be touched.
             r.WriteBool("UseProxy", true);
             r.WriteInteger("ProxyType", 4);
         },
         [](auto& o, auto&) { EXPECT_EQ(o.ProxyType, 4); }},
        {"AShutdown above 1 sets AShutExtra", [](auto& r) { r.WriteInteger("AShutdown", 2); },
         [](auto& o, auto&) { EXPECT_EQ(o.AShutExtra, 1); }},
        {"AShutExtra read after AShutdown",
         [](auto& r) {
             // AShutdown 2 by itself would set AShutExtra to 1. The stored AShutExtra is applied
             // after that and wins, so swapping the two reads would give 1 here.
             r.WriteInteger("AShutdown", 2);
             r.WriteInteger("AShutExtra", 2);
         },
         [](auto& o, auto&) { EXPECT_EQ(o.AShutExtra, 2); }},
        {"Speeds with a bad part", [](auto& r) { r.WriteString("Speeds", "1,x,,-7"); },
         [](auto& o, auto&) {
             // A part that is empty or not a number becomes 0 but still holds its place, so the -7
             // stays in the fourth slot.
             EXPECT_EQ(o.Speeds, (std::array<std::int32_t, 4>{1, 0, 0, -7}));
         }},
        {"Speeds with too few parts", [](auto& r) { r.WriteString("Speeds", "5"); },
         [](auto& o, auto&) {
             // Missing parts become 0 and do not keep the default speeds 3096, 20480 and -1024.
             EXPECT_EQ(o.Speeds, (std::array<std::int32_t, 4>{5, 0, 0, 0}));
         }},
        {"DDs lines are trimmed, sorted and joined by the root",
         [](auto& r) {
             r.WriteString("PathPrefix", "c:\\root\\");
             // Blank lines are dropped, and the second z: folder goes as well because it differs
             // from the first in letter case only; the spelling met first is kept. With the root
             // added, three entries remain in sorted order.
             r.WriteString("DDs", "  z:\\b\\\r\n\r\nA:\\a\\\r\nz:\\B\\\r\n ");
         },
         [](auto& o, auto&) {
             ASSERT_EQ(o.DDs.Count(), 3);
             EXPECT_EQ(o.DDs[0], "A:\\a\\");
             EXPECT_EQ(o.DDs[1], "c:\\root\\");
             EXPECT_EQ(o.DDs[2], "z:\\b\\");
         }},
        {"DDs saved empty", [](auto& r) { r.WriteString("DDs", " "); },
         [](auto& o, auto&) {
             // A single blank is the saved form of an empty list. Trimming leaves no entry, and
             // the root is then added, so a loaded list holds at least the root.
             ASSERT_EQ(o.DDs.Count(), 1);
             EXPECT_EQ(o.DDs[0], o.PathPrefix);
         }},
        {"empty DefaultDoc", [](auto& r) { r.WriteString("DefaultDoc", ""); },
         [](auto& o, auto&) { EXPECT_EQ(o.DefaultDoc, "default.htm"); }},
        {"read-only values",
         [](auto& r) {
             // These three are taken from the store when present but are not written by a save, so
             // a change made in the record does not reach the store.
             r.WriteInteger("ParsingMax", 40);
             r.WriteBool("SetFMDate", true);
             r.WriteString("OvrSymbol", "~~");
         },
         [](auto& o, auto&) {
             EXPECT_EQ(o.ParsingMax, 40);
             EXPECT_TRUE(o.SetFMDate);
             EXPECT_EQ(o.OvrSymbol, "~~");
         }},
        {"times", [](auto& r) { r.WriteDateTime("AHangupAt", 0.75); },
         [](auto& o, auto&) { EXPECT_DOUBLE_EQ(o.AHangupAt, 0.75); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store and a new default record for each row, so that no value written by one row
        // can change the result of another.
        MemoryStore m;
        c.store(m.reg());
        ProgramOptions o = LoadFrom(m);
        c.check(o, m.reg());
    }
}

TEST_F(Options, AWrongTypeLosesThatValueOnly) {
    MemoryStore m;
    // This root does not begin with a drive letter, so the fallback for unreachable drive roots
    // leaves it alone.
    m.reg().WriteString("PathPrefix", "\\data\\dl\\");
    m.reg().WriteString("HTTPCount", "25");         // a string where an integer belongs
    m.reg().WriteInteger("ProxyAddr", 5);           // an integer where a string belongs
    m.reg().WriteBinaryData("AHangupAt", "short");  // not an 8-byte time
    m.reg().WriteString("LogFilters", "5");         // and the single flags are not used either
    m.reg().WriteBool("FRejects", true);
    m.reg().WriteInteger("TimeOut", 1234);
    // The type is right but the value is not allowed. It must end as 99, which shows that the
    // final rules still run after several values failed to load.
    m.reg().WriteInteger("Retries", 0);
    m.reg().WriteInteger("MPXCacheMax", 300);

    // Starts at -1 so that a hook that was never called can be told from one called with a real
    // count.
    int applied = -1;
    tw::SetChannelCountHook([&](std::int32_t n) { applied = n; });
    // The form without an argument resets the published record, and LoadOptions then works on that
    // record. The result is therefore read through CurrentOptions.
    tw::DefaultOptions();
    tw::LoadOptions(m.store);
    auto o = tw::CurrentOptions();
    EXPECT_EQ(o->HTTPCount, 10);
    EXPECT_EQ(o->ProxyAddr, "192.168.1.1");
    EXPECT_EQ(o->AHangupAt, 0);
    EXPECT_FALSE(o->FRejects);
    EXPECT_EQ(o->PathPrefix, "\\data\\dl\\");
    EXPECT_EQ(o->TimeOut, 1234);  // values after the bad ones are read
    EXPECT_EQ(o->MPXCacheMax, 300);
    EXPECT_EQ(o->Retries, 99);  // validation ran
    EXPECT_EQ(applied, 10);     // and so did ApplyOptions
}

// Value names are found whatever their letter case, as the store finds them one by one.
TEST_F(Options, ValueNamesInAnotherCaseAreRead) {
    MemoryStore m;
    m.reg().WriteInteger("timeout", 4321);
    m.reg().WriteString("DEFAULTDOC", "index.html");
    m.reg().WriteBool("frejects", true);
    ProgramOptions o = LoadFrom(m);
    EXPECT_EQ(o.TimeOut, 4321);
    EXPECT_EQ(o.DefaultDoc, "index.html");
    EXPECT_TRUE(o.FRejects);
}

TEST_F(Options, SaveAndLoadGiveTheSameRecord) {
    // The fields below are moved away from their defaults, so a value lost while saving or loading
    // would come back as the default and show up as a difference.
    ProgramOptions o = Defaults();
    o.PathPrefix = "d:\\web\\";
    o.DDs.Clear();
    o.DDs.Add("d:\\web\\");
    o.DDs.Add("e:\\more\\");
    o.UseProxy = true;
    o.ProxyType = 6;
    o.ProxyAddr = "proxy.example";
    o.HTTPCount = 42;
    o.NPause = 5000;
    o.NRndPause = 1500;
    o.ZeroRndPause = true;
    o.FConnect = false;
    o.FRejects = true;
    o.AShutdown = 1;
    o.AShutExtra = 3;
    o.AHangupAt = 0.25;
    o.ACloseAt = 45000.5;
    o.ALogin = "dial";
    // The byte E4 is not valid UTF-8 by itself, so this checks that a password is carried as plain
    // bytes without conversion.
    o.APassword = "p\xE4ss";
    o.HTTPUser = "u";
    o.HTTPPass = "p:w@d";
    o.RTSPPass = "";
    o.Speeds = {1, -2, 30000, 0};
    o.SpeedMode = 1;
    o.UAgent = "Agent/1.0";
    o.AcceptGZIP = true;
    o.NTLMProxy = false;
    o.MPXCacheMax = 4096;
    o.CompletionReport = 2;
    o.ReportString = "me@example.com";
    o.Retries = 5;

    MemoryStore m;
    ASSERT_TRUE(tw::SaveOptionsTo(m.store, o));
    ProgramOptions back = LoadFrom(m);
    // Equal saved forms prove only that a second save would write the same values. The fields
    // checked one by one below show that the loaded record really holds what was set.
    EXPECT_EQ(SavedForm(back), SavedForm(o));
    EXPECT_EQ(back.AShutdown, 1);
    EXPECT_EQ(back.AShutExtra, 3);
    EXPECT_EQ(back.APassword, "p\xE4ss");
    EXPECT_EQ(back.HTTPPass, "p:w@d");
    EXPECT_EQ(back.DDs.Count(), 2);

    // Credentials are stored encoded, behind the marker byte.
    EXPECT_EQ(m.reg().ReadString("HTTPPass"), "\x01" + tw::NibbleLetterEncode("p:w@d"));
    // An empty secret is still stored with the marker, and the marker alone decodes to an empty
    // text again.
    EXPECT_EQ(m.reg().ReadString("RTSPPass"), "\x01");
    // Values that are never written.
    for (const char* name : {"ParsingMax", "SetFMDate", "OvrSymbol", "MaxOvrFiles", "ProxyList",
                             "FConnect", "Retry", "Pause"}) {
        // FConnect travels inside LogFilters, and Retry and Pause are old names that are read but
        // replaced by Retries and NPause when saving.
        EXPECT_FALSE(m.reg().ValueExists(name)) << name;
    }
    // FConnect is bit 0 and now off, FRejects is bit 5 and now on, and bits 1 to 4 keep their
    // default of on: 2 + 4 + 8 + 16 + 32 = 62.
    EXPECT_EQ(m.reg().ReadInteger("LogFilters"), 0b0111110);
    EXPECT_EQ(m.reg().ReadString("Speeds"), "1,-2,30000,0");
    // The folders are joined by a line break between entries, with none after the last one.
    EXPECT_EQ(m.reg().ReadString("DDs"), "d:\\web\\\r\ne:\\more\\");
}

TEST_F(Options, AnEmptyDownloadFolderListIsSavedAsABlank) {
    ProgramOptions o = Defaults();
    o.DDs.Clear();
    MemoryStore m;
    ASSERT_TRUE(tw::SaveOptionsTo(m.store, o));
    // The value is written as one blank and not left empty; loading trims it away and puts the
    // root in the list.
    EXPECT_EQ(m.reg().ReadString("DDs"), " ");
}

TEST_F(Options, SecretsNeverLieInTheStoreFileAsPlainText) {
    twtest::TempDir dir;
    fs::path file = dir.path() / "registry.db";
    {
        // The inner block ends the life of the store before the file is read back as raw bytes.
        tw::TRegistryE store(tw::RegistryDatabase::Open(file));
        ASSERT_TRUE(tw::OpenSettingsKeyForSave(store));
        ProgramOptions o = Defaults();
        o.HTTPPass = "VerySecretProxyPassword";
        o.APassword = "AnotherSecretDialPassword";
        ASSERT_TRUE(tw::SaveOptionsTo(store, o));
    }
    std::string bytes = twtest::ReadFileBytes(file);
    // With write-ahead logging, recent writes may still lie in the file next to the database, so
    // both are searched when the log exists.
    if (fs::exists(file.string() + "-wal")) bytes += twtest::ReadFileBytes(file.string() + "-wal");
    EXPECT_EQ(bytes.find("VerySecretProxyPassword"), std::string::npos);
    EXPECT_EQ(bytes.find("AnotherSecretDialPassword"), std::string::npos);
}

TEST_F(Options, TempDirectoryIsTakenOnlyWhenUsable) {
    twtest::TempDir dir;
    // Settings hold paths in the internal spelling, so the native path of the test folder is
    // converted before it is stored.
    std::string usable = tw::ToInternalSpelling(dir.path());
    {
        MemoryStore m;
        m.reg().WriteString("TempDirectory", usable);
        ProgramOptions o = LoadFrom(m);
        EXPECT_EQ(o.TempDirectory, usable + "\\");
        EXPECT_FALSE(fs::exists(dir.path() / "temp_zq.$$$"));  // the probe is gone
    }
    {
        MemoryStore m;
        m.reg().WriteString("TempDirectory", usable + "\\missing\\");
        ProgramOptions o = LoadFrom(m);
        // A folder that does not exist is not taken over, and the record keeps the system folder
        // that DefaultOptions had put there.
        EXPECT_EQ(o.TempDirectory, tw::SystemTempFolder());
    }
}

TEST_F(Options, SettingsOfAnEarlierEditionAreReadAndSavedUnderTheCurrentKey) {
    auto db = tw::RegistryDatabase::OpenInMemory();
    {
        tw::Registry r(db);
        // The second earlier key is created first, so the expected 6 can come only from the fixed
        // search order and not from the order of creation.
        ASSERT_TRUE(r.OpenKey(tw::kEarlierSettingsKey2, true));
        r.WriteInteger("HTTPCount", 7);
        ASSERT_TRUE(r.OpenKey(tw::kEarlierSettingsKey1, true));
        r.WriteInteger("HTTPCount", 6);
    }
    tw::TRegistryE store(db);
    ASSERT_TRUE(tw::OpenSettingsKey(store));
    ProgramOptions o = Defaults();
    tw::LoadOptionsFrom(store, o);
    EXPECT_EQ(o.HTTPCount, 6);  // the first earlier key in order

    // Switches the store from the earlier key that was read to the current one. Without this step
    // the save would go to whichever key is open.
    ASSERT_TRUE(tw::OpenSettingsKeyForSave(store));
    ASSERT_TRUE(tw::SaveOptionsTo(store, o));
    // A second store on the same database repeats the search from the start, as the next run of
    // the program would.
    tw::TRegistryE again(db);
    ASSERT_TRUE(tw::OpenSettingsKey(again));
    ProgramOptions o2 = Defaults();
    tw::LoadOptionsFrom(again, o2);
    EXPECT_EQ(o2.HTTPCount, 6);
    // The value 6 alone would prove little, because the first earlier key holds it too. That the
    // current key exists shows where the save went.
    EXPECT_TRUE(again.KeyExists(tw::kSettingsKey));

    // With no key at all the current one is created.
    auto empty = tw::RegistryDatabase::OpenInMemory();
    tw::TRegistryE fresh(empty);
    ASSERT_TRUE(tw::OpenSettingsKey(fresh));
    EXPECT_TRUE(fresh.KeyExists(tw::kSettingsKey));
}

TEST_F(Options, ApplyOptionsFeedsTheRegisteredParts) {
    // The hooks append to one list, so both their arguments and the order in which ApplyOptions
    // calls them are compared.
    std::vector<std::string> calls;
    tw::SetChannelCountHook(
        [&](std::int32_t n) { calls.push_back("channels " + std::to_string(n)); });
    tw::SetClientConnectionCountHook(
        [&](std::int32_t n) { calls.push_back("client " + std::to_string(n)); });
    tw::SetCookieStoreHook([&](bool on) {
        calls.push_back(std::string("cookies ") + (on ? "on" : "off"));
        return false;  // the store could not be switched on
    });
    tw::SetConnRetriesHook(
        [&](std::int32_t n) { calls.push_back("retries " + std::to_string(n)); });
    tw::SetSpeedBudgetHook([&](std::int32_t n) { calls.push_back("speed " + std::to_string(n)); });
    tw::SetDefaultDocHook([&](const std::string& d) { calls.push_back("doc " + d); });

    tw::UpdateOptions([](ProgramOptions& o) {
        o.HTTPCount = 12;
        o.IECookies = true;
        // A negative count reaches the hook as 0, while the field itself is not checked here.
        o.ConnRetries = -3;
        // The mode is a zero-based index into Speeds, so 2 selects the third entry, 20480.
        o.SpeedMode = 2;
        o.DefaultDoc = "index.html";
    });
    tw::ApplyOptions(false);
    EXPECT_EQ(calls, (std::vector<std::string>{"channels 12", "client 12", "cookies on",
                                               "retries 0", "speed 20480", "doc index.html"}));
    // The hook returned false although the option was on, and ApplyOptions wrote that answer back
    // into the published record.
    EXPECT_FALSE(tw::CurrentOptions()->IECookies);  // what the cookie store reported

    calls.clear();
    tw::UpdateOptions([](ProgramOptions& o) { o.SpeedMode = 9; });
    tw::ApplyOptions(false);
    // Index 4 is the speed call, after channels, client, cookies and retries. Mode 9 lies outside
    // the four entries of Speeds and must not be used as an index.
    EXPECT_EQ(calls[4], "speed 0");  // an unknown speed mode sets no limit

    // Without hooks nothing is called and nothing fails.
    tw::SetChannelCountHook({});
    tw::SetClientConnectionCountHook({});
    tw::SetCookieStoreHook({});
    tw::SetConnRetriesHook({});
    tw::SetSpeedBudgetHook({});
    tw::SetDefaultDocHook({});
    calls.clear();
    tw::ApplyOptions(true);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Options, AnUnreachableDriveRootFallsBackToTheDefaultRoot) {
    fs::create_directories(tw::DownloadRootPath().parent_path());
    // Publishing accepts the path as it is; the drive is looked at only by ApplyOptions when its
    // argument is true.
    tw::UpdateOptions([](ProgramOptions& o) { o.PathPrefix = "q:\\nowhere\\"; });
    tw::ApplyOptions(false);
    EXPECT_EQ(tw::CurrentOptions()->PathPrefix, "q:\\nowhere\\");  // no check asked
    tw::ApplyOptions(true);
    EXPECT_EQ(tw::CurrentOptions()->PathPrefix, tw::DefaultDownloadRoot());
    EXPECT_EQ(tw::GetDownloadRoot(), tw::DefaultDownloadRoot());

    // A root that is not a drive path stays as it is.
    tw::UpdateOptions([](ProgramOptions& o) { o.PathPrefix = "\\srv\\missing\\"; });
    tw::ApplyOptions(true);
    EXPECT_EQ(tw::CurrentOptions()->PathPrefix, "\\srv\\missing\\");
}

TEST_F(Options, ConnectionLimitsAreRaisedNeverLowered) {
    const std::string inet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    // Removes a value that may be left in the registry, so that the first raise starts from a
    // missing one. These functions use the process-wide registry and not a MemoryStore.
    tw::DeleteRegValue(tw::HKEY_CURRENT_USER, inet, "MaxConnectionsPerServer");
    tw::RaiseIEConnectionLimits(16);
    EXPECT_EQ(tw::ReadRegInteger(tw::HKEY_CURRENT_USER, inet, "MaxConnectionsPerServer", -1), 16);
    EXPECT_EQ(tw::ReadRegInteger(tw::HKEY_CURRENT_USER, inet, "MaxConnectionsPer1_0Server", -1),
              16);
    // 4 is below the 16 already stored, so nothing may change. The fallback of -1 in the reads
    // makes a missing value fail the comparison.
    tw::RaiseIEConnectionLimits(4);
    EXPECT_EQ(tw::ReadRegInteger(tw::HKEY_CURRENT_USER, inet, "MaxConnectionsPerServer", -1), 16);
    const std::string feature =
        "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\"
        "FEATURE_MAXCONNECTIONSPER1_0SERVER";
    EXPECT_EQ(tw::ReadRegInteger(tw::HKEY_CURRENT_USER, feature, tw::ProgramFileName(), -1), 16);
}

TEST_F(Options, StoredSecretForm) {
    // The expected text is written as two literals because B and E are hexadecimal digits: in one
    // literal they would be read as part of the \x escape and not as letters.
    EXPECT_EQ(tw::EncodeStoredSecret("A"),
              "\x01"
              "BE");
    EXPECT_EQ(tw::EncodeStoredSecret(""), "\x01");
    EXPECT_EQ(tw::DecodeStoredSecret("\x01"
                                     "BE"),
              "A");
    EXPECT_EQ(tw::DecodeStoredSecret("BE"), "BE");  // no marker: plain text
    EXPECT_EQ(tw::DecodeStoredSecret(""), "");
}

TEST_F(Options, ConcurrentReadersSeeWholeSnapshots) {
    std::atomic<bool> stop{false};
    // The readers only count mismatches, and the test thread checks the sum after joining them.
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The fields compared below must come from this one pointer; a new call for each
                // field could mix two records, even if each record is whole.
                auto o = tw::CurrentOptions();
                // Every published record keeps NRndPause = NPause / 2 and a matching agent text.
                if (o->NRndPause * 2 != o->NPause && o->NPause != 1000) ++torn;
                // An empty agent text is accepted because readers may run before the first update
                // has set one.
                if (o->UAgent != "" && o->UAgent != std::to_string(o->NPause)) ++torn;
            }
        });
    }
    for (int i = 1; i <= 2000; ++i) {
        // The three fields change inside one callback and are published together, so a reader sees
        // all of them from the same round or none.
        tw::UpdateOptions([i](ProgramOptions& o) {
            o.NPause = 2 * i;
            o.NRndPause = i;
            o.UAgent = std::to_string(2 * i);
        });
    }
    // The readers loop until this is set, so it has to come before the joins.
    stop = true;
    for (auto& th : readers) th.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(tw::CurrentOptions()->NPause, 4000);
}

// A thread keeps the snapshot it read last; whatever a writer publishes afterwards must reach
// that thread's next read, through either way of publishing.
TEST_F(Options, AThreadThatReadBeforeAChangeSeesItAtItsNextRead) {
    struct Case {
        const char* name;
        std::function<void(std::int32_t)> publish;
    };
    const std::vector<Case> cases = {
        {"update", [](std::int32_t v) { tw::UpdateOptions([v](ProgramOptions& o) { o.NPause = v; }); }},
        {"publish",
         [](std::int32_t v) {
             // Reading, changing and publishing are separate steps here, so a change published by
             // another writer in between would be overwritten. In this test only one thread
             // publishes.
             ProgramOptions o = *tw::CurrentOptions();
             o.NPause = v;
             tw::PublishOptions(std::move(o));
         }},
    };
    std::int32_t value = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mu;
        std::condition_variable cv;
        int step = 0;  // 1: the reader read once; 2: the change is published
        std::int32_t before = 0, after = 0;
        c.publish(value);
        std::thread reader([&] {
            before = tw::CurrentOptions()->NPause;
            {
                std::unique_lock<std::mutex> lock(mu);
                step = 1;
                cv.notify_all();
                // Waiting releases the mutex so that the writer can go on. The condition is tested
                // on step, so a notification sent before the wait began is not missed.
                cv.wait(lock, [&] { return step == 2; });
            }
            after = tw::CurrentOptions()->NPause;
        });
        {
            std::unique_lock<std::mutex> lock(mu);
            // The change may be published only after the reader has taken its first snapshot,
            // otherwise there would be no old snapshot to replace.
            cv.wait(lock, [&] { return step == 1; });
        }
        c.publish(value + 1);
        EXPECT_EQ(tw::CurrentOptions()->NPause, value + 1);  // the writer's own thread too
        {
            std::lock_guard<std::mutex> lock(mu);
            step = 2;
        }
        cv.notify_all();
        // before and after are plain integers written by the reader, so they may be read only once
        // the join has finished.
        reader.join();
        EXPECT_EQ(before, value);
        EXPECT_EQ(after, value + 1);
        // The next case starts from a value that has not been used yet, so a snapshot left over
        // from this one cannot pass by chance.
        value += 10;
    }
}

// A view borrows its thread's snapshot without a share of it: the thread's later reads of the
// options (after changes were published) take the new record and never free the one a view
// still shows, also when views nest and end in any order.
TEST_F(Options, AViewKeepsItsSnapshotWhileItsThreadReadsNewerOnes) {
    struct Case {
        const char* name;
        // Runs while the outer view still shows the old record. The row that does nothing leaves
        // it to the inner view to pick up the new record.
        std::function<void()> readAgain;  // the same thread's read after the change
    };
    const std::vector<Case> cases = {
        {"shared read", [] { (void)tw::CurrentOptions(); }},
        {"second view", [] { const tw::OptionsView v; }},
        {"none", [] {}},
    };
    std::int32_t value = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tw::UpdateOptions([value](ProgramOptions& o) {
            o.NPause = value;
            // The text is too long for the small buffer inside common string implementations, so
            // its characters live on the heap, where use of a freed record is more likely to be
            // noticed.
            o.DefaultDoc = std::string(64, 'a') + std::to_string(value);
        });
        {
            const tw::OptionsView outer;
            tw::UpdateOptions([value](ProgramOptions& o) {
                o.NPause = value + 1;
                o.DefaultDoc = "changed.htm";
            });
            c.readAgain();
            {
                const tw::OptionsView inner;
                EXPECT_EQ(inner->NPause, value + 1);
                // A third record is published while two views are open: outer still belongs to the
                // first one and inner to the second, and the shared read below must already return
                // the third.
                tw::UpdateOptions([value](ProgramOptions& o) { o.NPause = value + 2; });
                EXPECT_EQ(tw::CurrentOptions()->NPause, value + 2);
            }
            // The first snapshot is whole after the inner view and the newer reads.
            EXPECT_EQ(outer->NPause, value);
            EXPECT_EQ(outer->DefaultDoc, std::string(64, 'a') + std::to_string(value));
        }
        // With both views closed, a new one must start from the latest record and not from one of
        // the snapshots kept for them.
        EXPECT_EQ(tw::OptionsView()->NPause, value + 2);
        value += 10;
    }
}

TEST_F(Options, ConcurrentUpdatesLoseNothing) {
    tw::UpdateOptions([](ProgramOptions& o) { o.DiskSpace = 0; });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([] {
            // Four threads with 250 increments each must give exactly 1000. This holds only if
            // reading, changing and publishing inside UpdateOptions form one step with respect to
            // other writers.
            for (int i = 0; i < 250; ++i)
                tw::UpdateOptions([](ProgramOptions& o) { ++o.DiskSpace; });
        });
    }
    for (auto& th : writers) th.join();
    EXPECT_EQ(tw::CurrentOptions()->DiskSpace, 1000);
}

}  // namespace
