// Indexed tables: one table of typed fields in its own database file, with a primary index and
// any number of secondary indexes; create, open, find by key, insert, edit and post, delete, scan,
// and rebuild when the file is damaged. Built on SQLite.
//
// Contract:
//   - One Table object is one connection to the file. Use it from one thread at a time; several
//     Table objects (in any threads or processes) may use the same file at once. The file is
//     kept in WAL mode: readers never wait for a writer, and a writer waits for another writer
//     up to a busy time-out (kBusyTimeoutMs) before the call answers Busy.
//   - Every write outside a Transaction is committed on its own. Commits go to the write-ahead
//     log without a flush to the disk (the log is flushed when it is folded back into the file),
//     so a crash of the program loses nothing and a power loss loses at most the last commits,
//     never the file's consistency. A Transaction groups many writes into one commit.
//   - Opening makes the table and every index that is missing (an index dropped or never made
//     is rebuilt from the rows), so a file of an older layout with fewer indexes is brought up
//     to the definition.
//   - A damaged file is reported as Damaged (SQLite's "corrupt" and "not a database" answers),
//     never repaired behind the caller's back: the caller decides to Rebuild, once. Rebuild keeps
//     every row that can still be read and replaces the file with a sound one.
//   - Field and table names come from the program, never from outside; values are always bound
//     as parameters, so no value can change what a statement does.
//   - Paths are native (std::filesystem) paths: callers in the engine turn their internal
//     spelling into one with ToSystemPath.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tw {

enum class TableFieldType { Text, Integer, Real, Blob };

struct TableField {
    std::string Name;
    TableFieldType Type = TableFieldType::Text;
    // Text compared without regard to ASCII letter case, in the indexes too.
    bool NoCase = false;
};

struct TableIndex {
    std::string Name;
    std::vector<std::string> Fields;
    bool Unique = false;
};

struct TableDefinition {
    std::string Name;                     // the table's name inside the file
    std::vector<TableField> Fields;       // in row order
    std::vector<std::string> PrimaryKey;  // the fields of the primary (unique) index
    std::vector<TableIndex> Indexes;      // secondary indexes
};

// A field value: null, a whole number, a real number, or bytes (text and blob fields).
using TableValue = std::variant<std::monostate, std::int64_t, double, std::string>;
// A row holds every field in definition order; a key holds the primary-key fields in order.
using TableRow = std::vector<TableValue>;

enum class TableStatus {
    Ok,
    NotFound,  // no row with that key
    Exists,    // Insert: a row with that key is there already
    Damaged,   // the file is corrupt or not a database: Rebuild it
    Busy,      // another writer held the file longer than the busy time-out
    Failed,    // anything else (no permission, disk full, bad row shape); see LastMessage
};

class Table {
public:
    static constexpr int kBusyTimeoutMs = 10000;

    // Opens the table in File. With Create a missing file (and nothing else: the folder must
    // exist) is created. Missing table and indexes are made. Null on failure, with *Status
    // (when given) telling why (Damaged for a corrupt file or one that is not a database).
    static std::unique_ptr<Table> Open(const std::filesystem::path& File,
                                       const TableDefinition& Definition, bool Create,
                                       TableStatus* Status = nullptr);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const TableDefinition& Definition() const { return def_; }
    const std::filesystem::path& File() const { return file_; }

    // The row whose primary key equals Key (Row may be null to test for presence).
    TableStatus Find(const TableRow& Key, TableRow* Row = nullptr);
    // Adds Row; Exists when its key is taken (the stored row is left as it is).
    TableStatus Insert(const TableRow& Row);
    // Edit and post: replaces the fields of the row with Row's key; NotFound when none.
    TableStatus Update(const TableRow& Row);
    // Deletes the row with Key; NotFound when none.
    TableStatus Delete(const TableRow& Key);
    // Calls Visit for every row in primary-key order until it answers false.
    TableStatus ForEach(const std::function<bool(const TableRow&)>& Visit);
    // Number of rows; -1 on failure.
    std::int64_t Count();

    // Groups writes into one commit. Commit makes them durable as one step; destruction
    // without Commit rolls them back. Transactions do not nest.
    class Transaction {
    public:
        explicit Transaction(Table& T);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        TableStatus Status() const { return status_; }
        TableStatus Commit();

    private:
        Table& table_;
        TableStatus status_;
        bool open_ = false;
    };

    // True when File no longer names the file this connection has open (deleted, or replaced
    // by another file): the connection should be dropped and the table opened again.
    bool FileReplaced() const;

    // SQLite's own full check of the file ("ok" in Report when sound).
    TableStatus IntegrityCheck(std::string* Report = nullptr);

    // The SQLite result code and message of the last failure.
    int LastError() const { return lastError_; }
    const std::string& LastMessage() const { return lastMessage_; }

    // Rebuilds the table in File: the rows that can still be read are copied into a new file,
    // which then replaces File (with its log files). A file that is not a database at all gives
    // an empty table. Ok when File holds a sound table afterwards. No Table may be open on the
    // file meanwhile in this process; others see the new file when they open it again.
    static TableStatus Rebuild(const std::filesystem::path& File,
                               const TableDefinition& Definition);
    // Deletes File with its log files ("-wal", "-shm", "-journal"); true when none is left.
    static bool DeleteFiles(const std::filesystem::path& File);

private:
    Table(sqlite3* Db, std::filesystem::path File, TableDefinition Definition);
    TableStatus Prepare();
    TableStatus Fail(int Code);
    bool Bind(sqlite3_stmt* St, int Pos, const TableValue& V, const TableField& F);
    TableRow ReadRow(sqlite3_stmt* St);
    int FieldIndex(const std::string& Name) const;
    TableStatus StepWrite(sqlite3_stmt* St);

    sqlite3* db_;
    std::filesystem::path file_;
    TableDefinition def_;
    std::vector<int> keyFields_;  // indexes into def_.Fields
    sqlite3_stmt* find_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    int lastError_ = 0;
    std::string lastMessage_;
    // The identity of the file opened (device and inode), for FileReplaced.
    std::uint64_t fileDev_ = 0;
    std::uint64_t fileIno_ = 0;
};

// True for SQLite result codes that mean a damaged file (corrupt, not a database).
bool IsDamagedCode(int SqliteCode);

}  // namespace tw
