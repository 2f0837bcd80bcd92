// The URL database on its table file: handles, the shared name cache, damage and migration.
#include "store/url_db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "foundation/file_util.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/url_db_iface.h"
#include "support/test_support.h"

namespace {

// Lookup and Add each open a handle of their own and close it again, so a pair that Lookup returns
// has outlived the handle that stored it. Tests that need a handle to stay open call the tw
// functions directly.
class UrlDb : public ::testing::Test {
protected:
    void SetUp() override { Install(); }
    // The switch and the installed engine belong to the whole process, so a value left here would
    // reach the next test.
    void TearDown() override {
        tw::Engine().NoDatabase = false;
        tw::SetUrlDatabaseEngine(nullptr);
    }
    // Each call makes a new engine object, so Db->RebuildCount() starts again for the case that
    // follows.
    void Install() {
        Db = std::make_shared<tw::SqliteUrlDatabase>(tw::ToInternalSpelling(Dir.path()));
        tw::SetUrlDatabaseEngine(Db);
    }
    std::filesystem::path TableFile() const { return Dir.path() / "URL2s.dat"; }
    // Name is taken by value because a successful look-up overwrites it with the URL; on a miss
    // the marker text is returned instead.
    static std::string Lookup(std::string Name, const std::string& Session) {
        tw::TDBURLs2 H;
        tw::OpenUrlDatabase(H, Session);
        const bool Found = tw::LookupUrlOfFile(Name, &H);
        tw::CloseUrlDatabase(H);
        return Found ? Name : "<none>";
    }
    // False is the good result here: it means the caller need not keep the pair itself. A null
    // handle gives true, as NoDatabaseSwitch shows.
    static void Add(const std::string& Name, const std::string& Url, const std::string& Session) {
        tw::TDBURLs2 H;
        tw::OpenUrlDatabase(H, Session);
        EXPECT_FALSE(tw::AddUrlOfFile(Name, Url, &H));
        tw::CloseUrlDatabase(H);
    }

    // Declared before Db and therefore destroyed after it, so the fixture drops its hold on the
    // engine before the folder is removed.
    twtest::TempDir Dir;
    std::shared_ptr<tw::SqliteUrlDatabase> Db;
};

TEST_F(UrlDb, PairsFoundThroughOtherHandles) {
    // Both names are 406 characters long and differ only in the last one, so a key cut short
    // anywhere would mix up the two pairs.
    const std::string Long1 = "host/" + std::string(400, 'n') + "1";
    const std::string Long2 = "host/" + std::string(400, 'n') + "2";
    Add("host/a@x=1", "http://host/a?x=1", "ES_");
    Add(Long1, "http://host/long1", "TS_7");
    Add(Long2, "http://host/long2", "LS_");
    Add("host/a@x=1", "http://host/other", "WSM_1");  // the first pair stays

    struct Row {
        const char* Asked;
        std::string Want;
    };
    // Letter case and the slash direction do not matter to a look-up, while a different query part
    // is a different name.
    const Row Rows[] = {
        {"host/a@x=1", "http://host/a?x=1"},
        {"HOST\\A@X=1", "http://host/a?x=1"},
        {"host/a@x=2", "<none>"},
    };
    for (const char* Session : {"WS_1", "TS_8", ""})
        for (const auto& R : Rows) EXPECT_EQ(Lookup(R.Asked, Session), R.Want) << R.Asked << " " << Session;
    EXPECT_EQ(Lookup(Long1, "WS_2"), "http://host/long1");
    EXPECT_EQ(Lookup(Long2, "WS_2"), "http://host/long2");

    // The program-wide handle stores and finds as well, and the file holds the marker row.
    EXPECT_FALSE(tw::AddUrlOfFile("host/b", "http://host/b?s=1", &tw::GlobalUrlDatabase()));
    EXPECT_EQ(Lookup("HOST/B", "WS_3"), "http://host/b?s=1");
    auto T = tw::Table::Open(TableFile(), tw::SqliteUrlDatabase::Definition(), false);
    ASSERT_TRUE(T);
    EXPECT_EQ(T->Find({std::string(tw::kUrlMarkerName)}), tw::TableStatus::Ok);
}

TEST_F(UrlDb, NoDatabaseSwitch) {
    // Set before the handle is opened, so the opening, the add and the look-up all run with the
    // switch on.
    tw::Engine().NoDatabase = true;
    tw::TDBURLs2 H;
    tw::OpenUrlDatabase(H, "TS_1");
    EXPECT_FALSE(tw::AddUrlOfFile("h/x", "http://h/x", &H));
    std::string Name = "h/x";
    EXPECT_FALSE(tw::LookupUrlOfFile(Name, &H));
    EXPECT_EQ(Name, "h/x");
    tw::CloseUrlDatabase(H);
    // SetUp has already built an engine on this folder, so this also shows that building one
    // creates no file.
    EXPECT_FALSE(std::filesystem::exists(TableFile()));
    tw::Engine().NoDatabase = false;
    EXPECT_TRUE(tw::AddUrlOfFile("h/x", "http://h/x", nullptr));  // no handle: caller keeps it
}

TEST_F(UrlDb, SharedNameCacheOfParserHandles) {
    tw::TDBURLs2 H;
    tw::OpenUrlDatabase(H, "TS_1");
    // The cache must be empty at the start for the count to match. With 5 names already in it, the
    // 996th add would clear it and the loop would end at 5.
    for (size_t I = 0; I < tw::kUrlNameCacheLimit; ++I)
        tw::AddUrlOfFile("h/n" + std::to_string(I), "http://h/" + std::to_string(I), &H);
    EXPECT_EQ(tw::UrlNameCacheCount(), tw::kUrlNameCacheLimit);
    tw::AddUrlOfFile("h/n0", "http://h/again", &H);  // known: no growth, no clearing
    EXPECT_EQ(tw::UrlNameCacheCount(), tw::kUrlNameCacheLimit);
    tw::AddUrlOfFile("h/new", "http://h/new", &H);  // the 1001st name clears first
    EXPECT_EQ(tw::UrlNameCacheCount(), 1u);
    tw::CloseUrlDatabase(H);
    // Everything reached the table all the same.
    EXPECT_EQ(Lookup("h/n5", "WS_1"), "http://h/5");
    // The second add of h/n0 changed neither the count nor the stored pair: the URL from the loop
    // is still the answer.
    EXPECT_EQ(Lookup("h/n0", "WS_1"), "http://h/0");
    // A look-up through a parser handle feeds the cache.
    EXPECT_EQ(Lookup("h/n6", "TS_2"), "http://h/6");
    // The two names are h/new, left after the clearing, and h/n6, fetched from the table through
    // the TS_2 handle. The WS_1 look-ups in between added nothing.
    EXPECT_EQ(tw::UrlNameCacheCount(), 2u);
    // Other sessions neither read nor feed it.
    EXPECT_EQ(Lookup("h/n7", "WS_1"), "http://h/7");
    EXPECT_EQ(tw::UrlNameCacheCount(), 2u);
}

// Opening for both reading and writing keeps the rest of the file, where writing alone would empty
// it. The file must exist already, and junk that runs past its end makes it longer.
void Corrupt(const std::filesystem::path& File, std::int64_t Offset, size_t Count) {
    std::fstream F(File, std::ios::in | std::ios::out | std::ios::binary);
    F.seekp(Offset);
    const std::string Junk(Count, '\x5A');
    F.write(Junk.data(), std::streamsize(Junk.size()));
}

TEST_F(UrlDb, DamageGivesOneRebuild) {
    struct Case {
        const char* What;
        std::function<void(const std::filesystem::path&)> Damage;
        // A missing file is simply made anew and does not count as a rebuild; a file that is
        // present but unusable does.
        bool Rebuilt;
    };
    const Case Cases[] = {
        {"file deleted", [](const std::filesystem::path& F) { tw::Table::DeleteFiles(F); }, false},
        {"not a database", [](const std::filesystem::path& F) { twtest::WriteFileBytes(F, std::string(5000, 'j')); }, true},
        {"header page damaged", [](const std::filesystem::path& F) { Corrupt(F, 0, 100); }, true},
        {"every page damaged", [](const std::filesystem::path& F) { Corrupt(F, 4096, 400000); }, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        tw::Table::DeleteFiles(TableFile());
        Install();
        {
            tw::TDBURLs2 H;
            tw::OpenUrlDatabase(H, "ES_");
            // The URLs alone take 3000 * 91 = 273000 bytes, so the table reaches far beyond the
            // first 4096 bytes that the last case leaves untouched.
            for (int I = 0; I < 3000; ++I)
                tw::AddUrlOfFile("h/page" + std::to_string(I), "http://h/p?" + std::string(80, 'q'), &H);
            tw::CloseUrlDatabase(H);
        }
        // Proves the pairs were stored, without which the later count of 0 would say nothing about
        // the damage.
        ASSERT_EQ(Lookup("h/page1", "WS_1"), "http://h/p?" + std::string(80, 'q'));
        tw::SetUrlDatabaseEngine(nullptr);  // every connection closed
        C.Damage(TableFile());
        Install();
        tw::TDBURLs2 H;
        tw::OpenUrlDatabase(H, "ES_");
        int Found = 0;
        // Thirty look-ups go through one handle. The first may meet the damage, and the rest must
        // work on the new empty table without starting another rebuild.
        for (int I = 0; I < 3000; I += 100) {
            std::string Name = "h/page" + std::to_string(I);
            Found += tw::LookupUrlOfFile(Name, &H);
        }
        EXPECT_EQ(Found, 0);
        EXPECT_FALSE(tw::AddUrlOfFile("h/after", "http://h/after", &H));
        tw::CloseUrlDatabase(H);
        EXPECT_EQ(Lookup("h/after", "WS_2"), "http://h/after");
        EXPECT_EQ(Db->RebuildCount(), C.Rebuilt ? 1 : 0);
        auto T = tw::Table::Open(TableFile(), tw::SqliteUrlDatabase::Definition(), false);
        ASSERT_TRUE(T);
        std::string Report;
        EXPECT_EQ(T->IntegrityCheck(&Report), tw::TableStatus::Ok) << Report;
    }
}

// Handles that stay open while the file goes: what they store afterwards lands in the new file,
// where other handles find it, instead of in the deleted one.
TEST_F(UrlDb, FileDeletedUnderOpenHandles) {
    // Remove receives the data folder rather than the table file, because one case deletes the
    // folder itself and the engine then has to create it again.
    struct Case {
        const char* What;
        std::function<void(const std::filesystem::path&)> Remove;
    };
    const Case Cases[] = {
        {"file deleted", [](const std::filesystem::path& D) { tw::Table::DeleteFiles(D / "URL2s.dat"); }},
        {"data folder deleted", [](const std::filesystem::path& D) { std::filesystem::remove_all(D); }},
        {"file replaced", [](const std::filesystem::path& D) {
             // The path exists again afterwards but leads to another file, so checking only that a
             // file is there would not reveal the change.
             tw::Table::DeleteFiles(D / "URL2s.dat");
             auto T = tw::Table::Open(D / "URL2s.dat", tw::SqliteUrlDatabase::Definition(), true);
             ASSERT_TRUE(T);
             T->Insert({std::string("h/planted"), std::string("http://h/planted")});
         }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        tw::Table::DeleteFiles(TableFile());
        Install();
        tw::TDBURLs2 Writer, Reader;
        tw::OpenUrlDatabase(Writer, "ES_");
        tw::OpenUrlDatabase(Reader, "LS_");
        EXPECT_FALSE(tw::AddUrlOfFile("h/before", "http://h/before", &Writer));
        std::string Name = "h/before";
        // Makes Reader use the original file before it goes, so that it really has something
        // outdated to let go of.
        ASSERT_TRUE(tw::LookupUrlOfFile(Name, &Reader));
        C.Remove(Dir.path());
        // The look-up above replaced Name with the URL. Without this reset the next one would miss
        // merely because it asked for the wrong name.
        Name = "h/before";
        EXPECT_FALSE(tw::LookupUrlOfFile(Name, &Reader));
        EXPECT_FALSE(tw::AddUrlOfFile("h/after", "http://h/after", &Writer));
        Name = "h/after";
        EXPECT_TRUE(tw::LookupUrlOfFile(Name, &Reader));
        EXPECT_EQ(Name, "http://h/after");
        tw::CloseUrlDatabase(Writer);
        tw::CloseUrlDatabase(Reader);
        EXPECT_EQ(Lookup("h/after", "WS_1"), "http://h/after");
        // Losing the file under open handles is handled by moving to the new file, not by a
        // repair.
        EXPECT_EQ(Db->RebuildCount(), 0);
    }
}

TEST_F(UrlDb, DamageThatComesBackIsNotRepairedInALoop) {
    {
        tw::TDBURLs2 H;
        tw::OpenUrlDatabase(H, "ES_");
        tw::AddUrlOfFile("h/a", "http://h/a", &H);
        tw::CloseUrlDatabase(H);
    }
    tw::SetUrlDatabaseEngine(nullptr);
    Install();
    tw::TDBURLs2 H;
    tw::OpenUrlDatabase(H, "ES_");
    // The file is spoiled again in each round while H stays open. Round 0 uses up the one rebuild;
    // rounds 1 and 2 must fail without another, which keeps the count at 1.
    for (int Round = 0; Round < 3; ++Round) {
        tw::SetUrlDatabaseEngine(Db);  // keep H on this engine
        twtest::WriteFileBytes(TableFile(), std::string(5000, 'j'));
        std::string Name = "h/a";
        EXPECT_FALSE(tw::LookupUrlOfFile(Name, &H));
    }
    EXPECT_EQ(Db->RebuildCount(), 1);  // one per opening of the handle
    tw::CloseUrlDatabase(H);
}

TEST_F(UrlDb, LegacyTableIsMoved) {
    // A legacy table this engine can read keeps its pairs; one it cannot read is dropped.
    for (bool Readable : {true, false}) {
        SCOPED_TRACE(Readable ? "readable" : "unreadable");
        // The engine is detached while the old files are laid out, and the current table is
        // removed so that both passes start without one.
        tw::SetUrlDatabaseEngine(nullptr);
        tw::Table::DeleteFiles(TableFile());
        const auto Legacy = Dir.path() / "URLs.dat";
        if (Readable) {
            // Written with the current table definition, which is what makes this legacy file
            // readable. T ends with the block, before the engine is installed.
            auto T = tw::Table::Open(Legacy, tw::SqliteUrlDatabase::Definition(), true);
            ASSERT_TRUE(T);
            T->Insert({std::string("h/old"), std::string("http://h/old?1")});
        } else {
            twtest::WriteFileBytes(Legacy, "legacy table bytes");
        }
        twtest::WriteFileBytes(Dir.path() / "URLs.idx", "i");
        twtest::WriteFileBytes(Dir.path() / "URLs.blb", "b");
        twtest::WriteFileBytes(Dir.path() / "URL2s.bup", "backup");
        Install();
        EXPECT_EQ(Lookup("h/old", "WS_1"), Readable ? "http://h/old?1" : "<none>");
        Add("h/new", "http://h/new", "LS_");
        EXPECT_EQ(Lookup("h/new", "WS_1"), "http://h/new");
        // URL2s.dat is not in the list because it is the live table; its side files and the backup
        // must go along with the legacy files.
        for (const char* Gone : {"URLs.dat", "URLs.idx", "URLs.blb", "URL2s.idx", "URL2s.blb", "URL2s.bup"})
            EXPECT_FALSE(std::filesystem::exists(Dir.path() / Gone)) << Gone;
        // Dropping an unreadable legacy table is part of the move and is not counted as damage.
        EXPECT_EQ(Db->RebuildCount(), 0);
    }
}

TEST_F(UrlDb, LegacyUpgradeHookRuns) {
    std::string Seen;
    // The hook captures the local Seen by reference, so it has to be taken out again before this
    // test returns.
    tw::SetLegacyUrlTableUpgrade([&](const std::string& Folder) {
        Seen = Folder;
        return false;  // cannot convert: the moved files go
    });
    twtest::WriteFileBytes(Dir.path() / "URLs.dat", "legacy");
    EXPECT_EQ(Lookup("h/x", "WS_1"), "<none>");
    tw::SetLegacyUrlTableUpgrade(nullptr);
    // The hook receives the folder in the internal spelling with a closing backslash, ready for a
    // file name to be appended.
    EXPECT_EQ(Seen, tw::ToInternalSpelling(Dir.path()) + "\\");
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "URLs.dat"));
}

// Eight parser-like threads, each with its own handle, add pairs and look up the pairs of the
// others while they are written; the file must be sound afterwards.
TEST_F(UrlDb, ConcurrentAddAndLookup) {
    constexpr int kThreads = 8, kPairs = 400;
    // The threads only count their failures; the checks are made on the main thread after all of
    // them have been joined.
    std::atomic<int> Missing{0}, Wrong{0};
    std::vector<std::thread> Threads;
    // T is captured by value because the loop goes on changing it while the threads run.
    for (int T = 0; T < kThreads; ++T)
        Threads.emplace_back([&, T] {
            tw::TDBURLs2 H;
            // Odd threads get TS_ handles and even ones ES_, for example TS_3 and ES_4, so both
            // kinds write at the same time.
            tw::OpenUrlDatabase(H, (T % 2 ? "TS_" : "ES_") + std::to_string(T));
            for (int I = 0; I < kPairs; ++I) {
                // The thread number is part of the name, so no two threads store the same name and
                // the final row count is exact.
                const std::string Name = "host" + std::to_string(T) + "/f" + std::to_string(I);
                tw::AddUrlOfFile(Name, "http://" + Name + "?t", &H);
                std::string Own = Name;
                if (!tw::LookupUrlOfFile(Own, &H)) ++Missing;
                else if (Own != "http://" + Name + "?t") ++Wrong;
                // Another thread's earlier pair, when it has been written already.
                std::string Other = "HOST" + std::to_string((T + 1) % kThreads) + "\\F" + std::to_string(I / 2);
                // The result is ignored because the neighbour may not have got that far. At I =
                // 100 thread 7 asks for HOST0\F50, in other letter case and with a backslash.
                tw::LookupUrlOfFile(Other, &H);
            }
            tw::CloseUrlDatabase(H);
        });
    for (auto& Th : Threads) Th.join();
    EXPECT_EQ(Missing.load(), 0);
    EXPECT_EQ(Wrong.load(), 0);
    tw::SetUrlDatabaseEngine(nullptr);
    auto T = tw::Table::Open(TableFile(), tw::SqliteUrlDatabase::Definition(), false);
    ASSERT_TRUE(T);
    std::string Report;
    EXPECT_EQ(T->IntegrityCheck(&Report), tw::TableStatus::Ok) << Report;
    // 8 * 400 pairs and one marker row make 3201.
    EXPECT_EQ(T->Count(), kThreads * kPairs + 1);  // and the marker row
}

}  // namespace
