// Indexed tables on SQLite: keys, writes, restructuring and rebuilding damaged files.
#include "platform/table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "support/test_support.h"

namespace {

using tw::Table;
using tw::TableDefinition;
using tw::TableFieldType;
using tw::TableRow;
using tw::TableStatus;

// A file table shape: a case-insensitive name key, a size and a secondary index on the size.
TableDefinition FilesDef() {
    TableDefinition D;
    D.Name = "Files";
    // Rows hold their values in this order: Row[0] is the name, Row[1] the size and Row[2] the
    // data.
    D.Fields = {{"Name", TableFieldType::Text, true},
                {"Size", TableFieldType::Integer},
                {"Data", TableFieldType::Blob}};
    D.PrimaryKey = {"Name"};
    D.Indexes = {{"BySize", {"Size"}, false}};
    return D;
}

// Uses the same file name for each call, so a second call with the same Dir opens the table that
// the first one made. S may be left out when the caller only needs to know whether a table came
// back.
std::unique_ptr<Table> OpenIn(const twtest::TempDir& Dir, TableStatus* S = nullptr) {
    return Table::Open(Dir.path() / "t.dat", FilesDef(), true, S);
}

TEST(Table, WritesAndFindsByKey) {
    // Declared before the table, so the table is destroyed first and Dir outlives the connection
    // to the file in it.
    twtest::TempDir Dir;
    auto T = OpenIn(Dir);
    ASSERT_TRUE(T);
    // The two keys share their first 300 characters and differ only in the last, so a key that was
    // cut short or compared by prefix would make the second insert answer Exists.
    const std::string Long1 = std::string(300, 'a') + "1", Long2 = std::string(300, 'a') + "2";
    // The explicit length 2 keeps the leading zero byte. Built from the bare literal, the string
    // would end at that byte and be empty.
    ASSERT_EQ(T->Insert({"Index.HTM", std::int64_t(10), std::string("\0x", 2)}), TableStatus::Ok);
    ASSERT_EQ(T->Insert({Long1, std::int64_t(1), std::monostate{}}), TableStatus::Ok);
    ASSERT_EQ(T->Insert({Long2, std::int64_t(2), std::monostate{}}), TableStatus::Ok);

    struct Step {
        const char* What;
        std::function<TableStatus()> Do;
        TableStatus Want;
    };
    // The order matters, because the steps share one table: the second delete finds nothing only
    // because the first one removed Long1, and the checks after the loop read the size 20 written
    // by the update.
    const Step Steps[] = {
        {"other case is the same key", [&] { return T->Insert({"index.htm", std::int64_t(1), std::monostate{}}); }, TableStatus::Exists},
        {"find in other case", [&] { return T->Find({"INDEX.htm"}); }, TableStatus::Ok},
        {"missing key", [&] { return T->Find({"nothing"}); }, TableStatus::NotFound},
        {"long keys differ at the end", [&] { return T->Find({std::string(300, 'A') + "2"}); }, TableStatus::Ok},
        {"edit and post", [&] { return T->Update({"INDEX.HTM", std::int64_t(20), std::string("y")}); }, TableStatus::Ok},
        {"edit of a missing row", [&] { return T->Update({"gone", std::int64_t(1), std::monostate{}}); }, TableStatus::NotFound},
        {"delete", [&] { return T->Delete({Long1}); }, TableStatus::Ok},
        {"delete again", [&] { return T->Delete({Long1}); }, TableStatus::NotFound},
        {"bad row shape", [&] { return T->Insert({"x"}); }, TableStatus::Failed},
    };
    for (const auto& S : Steps) EXPECT_EQ(S.Do(), S.Want) << S.What;

    TableRow Row;
    ASSERT_EQ(T->Find({"index.htm"}, &Row), TableStatus::Ok);
    ASSERT_EQ(Row.size(), 3u);
    EXPECT_EQ(std::get<std::string>(Row[0]), "Index.HTM");  // first spelling kept
    EXPECT_EQ(std::get<std::int64_t>(Row[1]), 20);
    EXPECT_EQ(std::get<std::string>(Row[2]), "y");
    ASSERT_EQ(T->Find({Long2}, &Row), TableStatus::Ok);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Row[2]));
    // Three rows went in and Long1 was deleted. The refused inserts and the update of a missing
    // key must not have added any.
    EXPECT_EQ(T->Count(), 2);

    // Another connection sees the committed rows.
    auto Other = OpenIn(Dir);
    ASSERT_TRUE(Other);
    EXPECT_EQ(Other->Find({"INDEX.HTM"}), TableStatus::Ok);
}

TEST(Table, TransactionRollsBackUnlessCommitted) {
    twtest::TempDir Dir;
    auto T = OpenIn(Dir);
    ASSERT_TRUE(T);
    {
        // This scope ends without Commit, so the destructor has to undo all 100 inserts before the
        // count is taken.
        Table::Transaction Tx(*T);
        ASSERT_EQ(Tx.Status(), TableStatus::Ok);
        for (int I = 0; I < 100; ++I) T->Insert({"r" + std::to_string(I), std::int64_t(I), std::monostate{}});
    }
    EXPECT_EQ(T->Count(), 0);
    {
        Table::Transaction Tx(*T);
        for (int I = 0; I < 100; ++I) T->Insert({"r" + std::to_string(I), std::int64_t(I), std::monostate{}});
        EXPECT_EQ(Tx.Commit(), TableStatus::Ok);
    }
    EXPECT_EQ(T->Count(), 100);
    int Seen = 0;
    std::string Last;
    // The callback returns false on the tenth row, which ends the walk early and still gives Ok.
    // Keys sort as text (r0, r1, r10, r11), and the strict comparison also rules out a name seen
    // twice.
    EXPECT_EQ(T->ForEach([&](const TableRow& R) {
        const auto& Name = std::get<std::string>(R[0]);
        EXPECT_LT(Last, Name);  // key order
        Last = Name;
        return ++Seen < 10;
    }), TableStatus::Ok);
    EXPECT_EQ(Seen, 10);
}

TEST(Table, MissingIndexIsRebuiltOnOpen) {
    twtest::TempDir Dir;
    {
        // The inner scope closes the table before a plain SQLite connection drops the index.
        auto T = OpenIn(Dir);
        ASSERT_TRUE(T);
        T->Insert({"a", std::int64_t(1), std::monostate{}});
    }
    sqlite3* Db = nullptr;
    ASSERT_EQ(sqlite3_open((Dir.path() / "t.dat").c_str(), &Db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(Db, "DROP INDEX BySize", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(Db);
    auto T = OpenIn(Dir);
    ASSERT_TRUE(T);
    EXPECT_EQ(T->Find({"A"}), TableStatus::Ok);  // no row lost
    ASSERT_EQ(sqlite3_open((Dir.path() / "t.dat").c_str(), &Db), SQLITE_OK);
    sqlite3_stmt* St = nullptr;
    sqlite3_prepare_v2(Db, "SELECT count(*) FROM sqlite_master WHERE name='BySize'", -1, &St, nullptr);
    ASSERT_EQ(sqlite3_step(St), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(St, 0), 1);
    // The statement must be finalized first: sqlite3_close refuses to close a connection that
    // still has one open.
    sqlite3_finalize(St);
    sqlite3_close(Db);
}

TEST(Table, OpenWithoutCreateOfMissingFile) {
    twtest::TempDir Dir;
    // Starts as Ok, so the NotFound checked below can only have come from Open.
    TableStatus S = TableStatus::Ok;
    EXPECT_FALSE(Table::Open(Dir.path() / "none.dat", FilesDef(), false, &S));
    EXPECT_EQ(S, TableStatus::NotFound);
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "none.dat"));
}

// Fills a table with enough rows to span many pages, closed cleanly (log folded back).
void FillRows(const twtest::TempDir& Dir, int Count) {
    // A failed ASSERT in this helper leaves only the helper; the calling test carries on.
    auto T = OpenIn(Dir);
    ASSERT_TRUE(T);
    Table::Transaction Tx(*T);
    // Adding 100000 gives every number six digits, so text order equals insertion order, from
    // row100000 to row101999 for 2000 rows. At 200 bytes of data each, that is at least 400000
    // bytes.
    for (int I = 0; I < Count; ++I)
        T->Insert({"row" + std::to_string(100000 + I), std::int64_t(I), std::string(200, 'x')});
    ASSERT_EQ(Tx.Commit(), TableStatus::Ok);
}

// Opening for both in and out keeps the rest of the file, where out alone would empty it. The file
// must already exist.
void Overwrite(const std::filesystem::path& File, std::int64_t Offset, const std::string& Bytes) {
    std::fstream F(File, std::ios::in | std::ios::out | std::ios::binary);
    F.seekp(Offset);
    F.write(Bytes.data(), std::streamsize(Bytes.size()));
}

TEST(Table, DamageIsReportedAndRebuildKeepsReadableRows) {
    struct Case {
        const char* What;
        std::int64_t Offset;  // where garbage goes; -1: the whole file is garbage
        bool SomeRowsSurvive;
    };
    // The last offset is 81920, well inside the filled file. Garbage at offset 0 also covers
    // SQLite's first page, which holds the schema as well as the header, so no rows are expected
    // back.
    const Case Cases[] = {
        {"not a database", -1, false},
        {"header damaged", 0, false},
        {"a page in the middle", 4096 * 20, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        twtest::TempDir Dir;
        const auto File = Dir.path() / "t.dat";
        if (C.Offset < 0) {
            twtest::WriteFileBytes(File, std::string(10000, 'G'));
        } else {
            FillRows(Dir, 2000);
            Overwrite(File, C.Offset, std::string(4096, '\xA5'));
        }
        TableStatus S = TableStatus::Ok;
        auto T = OpenIn(Dir, &S);
        // Open may already report the damage, or may still return a table, in which case reading
        // the rows or the integrity check has to find it.
        bool SawDamage = S == TableStatus::Damaged;
        if (T) {
            // The damage may only show when the rows are read.
            SawDamage |= T->ForEach([](const TableRow&) { return true; }) == TableStatus::Damaged ||
                         T->IntegrityCheck() == TableStatus::Damaged;
            // Closes the connection before Rebuild works on the same path.
            T.reset();
        }
        EXPECT_TRUE(SawDamage);
        // Ok is expected even when no row could be saved: the result is then an empty, usable
        // table.
        ASSERT_EQ(Table::Rebuild(File, FilesDef()), TableStatus::Ok);
        T = OpenIn(Dir, &S);
        ASSERT_TRUE(T);
        std::string Report;
        EXPECT_EQ(T->IntegrityCheck(&Report), TableStatus::Ok) << Report;
        const auto N = T->Count();
        // With one page overwritten, some rows must be lost and others kept, so the count lies
        // strictly between 0 and 2000.
        if (C.SomeRowsSurvive) {
            EXPECT_GT(N, 0);
            EXPECT_LT(N, 2000);
        } else {
            EXPECT_EQ(N, 0);
        }
        // The rebuilt table must also accept writes; "new" cannot clash with a surviving key, as
        // those all start with "row".
        EXPECT_EQ(T->Insert({"new", std::int64_t(1), std::monostate{}}), TableStatus::Ok);
        EXPECT_FALSE(std::filesystem::exists(Dir.path() / "t.dat.rebuild"));
    }
}

}  // namespace
