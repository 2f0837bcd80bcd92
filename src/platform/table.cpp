// Indexed tables on SQLite: one connection per Table, statements prepared once per connection.
#include "platform/table.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <system_error>

namespace tw {

namespace {

// Makes a name usable as an SQL identifier, since names cannot be bound as parameters. Inner
// quotes are doubled: a"b becomes "a""b".
std::string Quote(const std::string& Name) {
    std::string Q = "\"";
    for (char C : Name) {
        if (C == '"') Q += '"';
        Q += C;
    }
    return Q + "\"";
}

const char* TypeName(TableFieldType T) {
    switch (T) {
        case TableFieldType::Integer: return "INTEGER";
        case TableFieldType::Real: return "REAL";
        case TableFieldType::Blob: return "BLOB";
        case TableFieldType::Text: break;
    }
    return "TEXT";
}

// Only the low byte counts, so extended codes map like their primary one: 2067 (unique constraint)
// & 0xff is 19, SQLITE_CONSTRAINT, hence Exists. Other kinds of constraint failure give Exists
// too.
TableStatus StatusOf(int Code) {
    switch (Code & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW: return TableStatus::Ok;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return TableStatus::Damaged;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return TableStatus::Busy;
        case SQLITE_CONSTRAINT: return TableStatus::Exists;
        default: return TableStatus::Failed;
    }
}

std::string SelectList(const TableDefinition& D) {
    std::string S;
    for (size_t I = 0; I < D.Fields.size(); ++I) S += (I ? ", " : "") + Quote(D.Fields[I].Name);
    return S;
}

}  // namespace

// Accepts extended codes as well: 267 & 0xff is 11, SQLITE_CORRUPT.
bool IsDamagedCode(int SqliteCode) {
    const int Primary = SqliteCode & 0xff;
    return Primary == SQLITE_CORRUPT || Primary == SQLITE_NOTADB;
}

// Takes over the connection; from here on the destructor closes it.
Table::Table(sqlite3* Db, std::filesystem::path File, TableDefinition Definition)
    : db_(Db), file_(std::move(File)), def_(std::move(Definition)) {}

// Statements go before their connection, which would otherwise linger until the last of them is
// finalized. Null ones, left when Prepare stopped early or needed no update, are harmless to
// finalize.
Table::~Table() {
    sqlite3_finalize(find_);
    sqlite3_finalize(insert_);
    sqlite3_finalize(update_);
    sqlite3_finalize(delete_);
    sqlite3_close_v2(db_);
}

// Call it right after the failing SQLite call and before finalizing its statement: the message
// comes from the connection's most recent error, and a later call can replace it.
TableStatus Table::Fail(int Code) {
    lastError_ = Code;
    lastMessage_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(Code);
    return StatusOf(Code);
}

// The comparison is exact, upper and lower case included; NoCase on a field concerns its values,
// not its name.
int Table::FieldIndex(const std::string& Name) const {
    for (size_t I = 0; I < def_.Fields.size(); ++I)
        if (def_.Fields[I].Name == Name) return static_cast<int>(I);
    return -1;
}

// Checks the definition, opens the connection, resolves the key fields, then lets Prepare set up
// the schema and statements. Null on failure, with the reason in Status when given; the Table that
// held the SQLite message is gone by then.
std::unique_ptr<Table> Table::Open(const std::filesystem::path& File,
                                   const TableDefinition& Definition, bool Create,
                                   TableStatus* Status) {
    auto Report = [&](TableStatus S) {
        if (Status) *Status = S;
    };
    if (Definition.Fields.empty() || Definition.PrimaryKey.empty()) {
        Report(TableStatus::Failed);
        return nullptr;
    }
    std::error_code Ec;
    if (!Create && !std::filesystem::exists(File, Ec)) {
        Report(TableStatus::NotFound);
        return nullptr;
    }
    sqlite3* Db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the connection, so a Table must not be used by
    // two threads at once.
    const int Flags = SQLITE_OPEN_READWRITE | (Create ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX;
    const int Rc = sqlite3_open_v2(File.c_str(), &Db, Flags, nullptr);
    if (Rc != SQLITE_OK) {
        // A failed open can still have produced a handle.
        sqlite3_close_v2(Db);
        Report(StatusOf(Rc) == TableStatus::Ok ? TableStatus::Failed : StatusOf(Rc));
        return nullptr;
    }
    // The Table owns Db now, so the returns below close it without further code.
    std::unique_ptr<Table> T(new Table(Db, File, Definition));
    for (const auto& K : Definition.PrimaryKey) {
        const int I = T->FieldIndex(K);
        if (I < 0) {
            Report(TableStatus::Failed);
            return nullptr;
        }
        // Filled before Prepare runs, because the WHERE clauses are built from keyFields_. Its
        // order is that of PrimaryKey, which is also the order of values in the Key passed to Find
        // and Delete.
        T->keyFields_.push_back(I);
    }
    // Set before Prepare, so that its first statements already wait for another connection's lock.
    sqlite3_busy_timeout(Db, kBusyTimeoutMs);
    const TableStatus S = T->Prepare();
    Report(S);
    if (S != TableStatus::Ok) return nullptr;
    struct stat St {};
    // Device and inode identify the file behind the path; FileReplaced compares against them
    // later.
    if (::stat(File.c_str(), &St) == 0) {
        T->fileDev_ = static_cast<std::uint64_t>(St.st_dev);
        T->fileIno_ = static_cast<std::uint64_t>(St.st_ino);
    }
    return T;
}

// An open connection keeps working on its old file after another one was renamed over the path or
// the file was deleted. A changed device or inode shows this, and a path that cannot be examined
// counts as replaced.
bool Table::FileReplaced() const {
    struct stat St {};
    if (::stat(file_.c_str(), &St) != 0) return true;
    return static_cast<std::uint64_t>(St.st_dev) != fileDev_ ||
           static_cast<std::uint64_t>(St.st_ino) != fileIno_;
}

// Brings the file to the defined schema and compiles the four lasting statements. Existing tables
// and indexes are left as they are: IF NOT EXISTS compares names only, so a changed definition
// does not alter a table already there.
TableStatus Table::Prepare() {
    auto Exec = [&](const std::string& Sql) {
        const int Rc = sqlite3_exec(db_, Sql.c_str(), nullptr, nullptr, nullptr);
        return Rc == SQLITE_OK ? TableStatus::Ok : Fail(Rc);
    };
    // Reading the schema is the first touch of the file: a damaged or foreign file shows here.
    TableStatus S = Exec("PRAGMA journal_mode=WAL");
    // In write-ahead mode NORMAL syncs at checkpoints rather than at each commit: a power cut may
    // lose the latest commits but does not corrupt the file.
    if (S == TableStatus::Ok) S = Exec("PRAGMA synchronous=NORMAL");
    // A constraint failure has no meaning for these settings, so Exists is not passed on to the
    // caller.
    if (S != TableStatus::Ok) return S == TableStatus::Exists ? TableStatus::Failed : S;

    std::string Create = "CREATE TABLE IF NOT EXISTS " + Quote(def_.Name) + " (";
    for (size_t I = 0; I < def_.Fields.size(); ++I) {
        const auto& F = def_.Fields[I];
        Create += (I ? ", " : "") + Quote(F.Name) + " " + TypeName(F.Type);
        // Applies to key fields as well: "ABC" and "abc" are then the same key. SQLite folds only
        // ASCII letters this way.
        if (F.NoCase) Create += " COLLATE NOCASE";
    }
    Create += ", PRIMARY KEY (";
    for (size_t I = 0; I < def_.PrimaryKey.size(); ++I)
        Create += (I ? ", " : "") + Quote(def_.PrimaryKey[I]);
    // Rows are stored in the primary key's own tree, which saves a second lookup through a rowid
    // and makes NULL in a key field a constraint failure.
    Create += ")) WITHOUT ROWID";
    if ((S = Exec(Create)) != TableStatus::Ok) return S;
    for (const auto& Ix : def_.Indexes) {
        // A unique index over rows that already hold duplicates fails here and gives Exists.
        std::string Sql = std::string("CREATE ") + (Ix.Unique ? "UNIQUE " : "") +
                          "INDEX IF NOT EXISTS " + Quote(Ix.Name) + " ON " + Quote(def_.Name) +
                          " (";
        for (size_t I = 0; I < Ix.Fields.size(); ++I) Sql += (I ? ", " : "") + Quote(Ix.Fields[I]);
        if ((S = Exec(Sql + ")")) != TableStatus::Ok) return S;
    }

    // With fields Id, Name, Size and key Id, KeyWhere is "Id" = ?, Marks is ?, ?, ? and Sets is
    // "Name" = ?, "Size" = ?. The update statement thus takes Name at 1, Size at 2 and Id at 3,
    // the order in which Update binds.
    std::string KeyWhere;
    for (size_t I = 0; I < keyFields_.size(); ++I)
        KeyWhere += (I ? " AND " : "") + Quote(def_.Fields[keyFields_[I]].Name) + " = ?";
    std::string Marks, Sets;
    for (size_t I = 0; I < def_.Fields.size(); ++I) {
        Marks += I ? ", ?" : "?";
        bool IsKey = false;
        for (int K : keyFields_) IsKey |= K == static_cast<int>(I);
        if (!IsKey) Sets += (Sets.empty() ? "" : ", ") + Quote(def_.Fields[I].Name) + " = ?";
    }
    const std::string T = Quote(def_.Name);
    auto Prep = [&](const std::string& Sql, sqlite3_stmt** St) {
        // PERSISTENT tells SQLite that the statement will be kept and reused for long.
        const int Rc = sqlite3_prepare_v3(db_, Sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, St,
                                          nullptr);
        return Rc == SQLITE_OK ? TableStatus::Ok : Fail(Rc);
    };
    if ((S = Prep("SELECT " + SelectList(def_) + " FROM " + T + " WHERE " + KeyWhere, &find_)) !=
        TableStatus::Ok)
        return S;
    // Names no columns, so the table's columns must stand in the order of def_.Fields.
    if ((S = Prep("INSERT INTO " + T + " VALUES (" + Marks + ")", &insert_)) != TableStatus::Ok)
        return S;
    // An empty SET list would be a syntax error; update_ stays null and Update handles that case.
    if (!Sets.empty() &&
        (S = Prep("UPDATE " + T + " SET " + Sets + " WHERE " + KeyWhere, &update_)) !=
            TableStatus::Ok)
        return S;
    return Prep("DELETE FROM " + T + " WHERE " + KeyWhere, &delete_);
}

// Pos counts from 1. The type of the value chooses the SQLite type; the field matters only for
// strings, which serve for both text and blobs. On failure Fail has recorded the code, which the
// callers turn into their status from lastError_.
bool Table::Bind(sqlite3_stmt* St, int Pos, const TableValue& V, const TableField& F) {
    int Rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(V)) {
        Rc = sqlite3_bind_null(St, Pos);
    } else if (const auto* I = std::get_if<std::int64_t>(&V)) {
        Rc = sqlite3_bind_int64(St, Pos, *I);
    } else if (const auto* D = std::get_if<double>(&V)) {
        Rc = sqlite3_bind_double(St, Pos, *D);
    } else {
        // SQLite copies the bytes, so the caller's row need not outlive the call.
        const std::string& S = std::get<std::string>(V);
        if (F.Type == TableFieldType::Blob)
            Rc = sqlite3_bind_blob64(St, Pos, S.data(), S.size(), SQLITE_TRANSIENT);
        else
            Rc = sqlite3_bind_text64(St, Pos, S.data(), S.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (Rc != SQLITE_OK) Fail(Rc);
    return Rc == SQLITE_OK;
}

// Goes by the type stored in each cell, not the declared one, so a value may come back as another
// alternative than its field suggests. Values are copied and stay valid after the next step or
// reset.
TableRow Table::ReadRow(sqlite3_stmt* St) {
    TableRow Row;
    const int N = sqlite3_column_count(St);
    Row.reserve(N);
    for (int C = 0; C < N; ++C) {
        switch (sqlite3_column_type(St, C)) {
            case SQLITE_INTEGER: Row.emplace_back(std::int64_t(sqlite3_column_int64(St, C))); break;
            case SQLITE_FLOAT: Row.emplace_back(sqlite3_column_double(St, C)); break;
            case SQLITE_NULL: Row.emplace_back(std::monostate{}); break;
            default: {
                // Text arrives here too, as its raw bytes. The pointer is null for an empty blob,
                // hence the length 0 then. The pointer is asked for before the length, the order
                // SQLite advises.
                const void* P = sqlite3_column_blob(St, C);
                const int Len = sqlite3_column_bytes(St, C);
                Row.emplace_back(std::string(static_cast<const char*>(P), P ? Len : 0));
            }
        }
    }
    return Row;
}

// Resets even after a failure, so that the statement can be bound again and holds no lock.
// Clearing the bindings frees the copied values and keeps them out of the next call. The reset
// repeats the step's error, so Fail still finds its message.
TableStatus Table::StepWrite(sqlite3_stmt* St) {
    const int Rc = sqlite3_step(St);
    sqlite3_reset(St);
    sqlite3_clear_bindings(St);
    if (Rc == SQLITE_DONE) return TableStatus::Ok;
    return Fail(Rc);
}

// Key holds the key values in PrimaryKey order; a wrong count fails without touching lastError_.
// Row may be null to test for presence only.
TableStatus Table::Find(const TableRow& Key, TableRow* Row) {
    if (Key.size() != keyFields_.size()) return TableStatus::Failed;
    for (size_t I = 0; I < Key.size(); ++I)
        if (!Bind(find_, int(I) + 1, Key[I], def_.Fields[keyFields_[I]])) {
            sqlite3_reset(find_);
            return StatusOf(lastError_);
        }
    const int Rc = sqlite3_step(find_);
    TableStatus S = TableStatus::NotFound;
    if (Rc == SQLITE_ROW) {
        if (Row) *Row = ReadRow(find_);
        S = TableStatus::Ok;
    } else if (Rc != SQLITE_DONE) {
        S = Fail(Rc);
    }
    // The row was copied above, before this reset ends the statement's read. A statement left open
    // would keep its snapshot and hold back checkpoints of the log.
    sqlite3_reset(find_);
    sqlite3_clear_bindings(find_);
    return S;
}

// Row needs one value per field, in field order. A key that is already present is not overwritten:
// the step fails and gives Exists.
TableStatus Table::Insert(const TableRow& Row) {
    if (Row.size() != def_.Fields.size()) return TableStatus::Failed;
    for (size_t I = 0; I < Row.size(); ++I)
        if (!Bind(insert_, int(I) + 1, Row[I], def_.Fields[I])) {
            sqlite3_reset(insert_);
            return StatusOf(lastError_);
        }
    return StepWrite(insert_);
}

// Row is a full row whose key values select the row to change; the key itself cannot be changed
// this way.
TableStatus Table::Update(const TableRow& Row) {
    if (Row.size() != def_.Fields.size()) return TableStatus::Failed;
    if (!update_) {  // every field is a key field: nothing to change but presence
        TableRow Key;
        for (int K : keyFields_) Key.push_back(Row[K]);
        return Find(Key, nullptr);
    }
    // Pos runs on over both loops: the non-key fields first, then the key, as the statement was
    // built in Prepare. The two must be changed together.
    int Pos = 1;
    for (size_t I = 0; I < Row.size(); ++I) {
        bool IsKey = false;
        for (int K : keyFields_) IsKey |= K == static_cast<int>(I);
        if (!IsKey && !Bind(update_, Pos++, Row[I], def_.Fields[I])) {
            sqlite3_reset(update_);
            return StatusOf(lastError_);
        }
    }
    for (int K : keyFields_)
        if (!Bind(update_, Pos++, Row[K], def_.Fields[K])) {
            sqlite3_reset(update_);
            return StatusOf(lastError_);
        }
    const TableStatus S = StepWrite(update_);
    if (S != TableStatus::Ok) return S;
    // SQLite counts the rows matched, even if the new values equal the old, so 0 means that no
    // such key exists.
    return sqlite3_changes(db_) > 0 ? TableStatus::Ok : TableStatus::NotFound;
}

// Deleting a key that is not there gives NotFound, read from the change count of the step just
// done.
TableStatus Table::Delete(const TableRow& Key) {
    if (Key.size() != keyFields_.size()) return TableStatus::Failed;
    for (size_t I = 0; I < Key.size(); ++I)
        if (!Bind(delete_, int(I) + 1, Key[I], def_.Fields[keyFields_[I]])) {
            sqlite3_reset(delete_);
            return StatusOf(lastError_);
        }
    const TableStatus S = StepWrite(delete_);
    if (S != TableStatus::Ok) return S;
    return sqlite3_changes(db_) > 0 ? TableStatus::Ok : TableStatus::NotFound;
}

// Visits rows in primary key order. The statement is prepared anew for each call rather than kept,
// so Visit can use Find or a nested ForEach without disturbing this walk.
TableStatus Table::ForEach(const std::function<bool(const TableRow&)>& Visit) {
    std::string Sql = "SELECT " + SelectList(def_) + " FROM " + Quote(def_.Name) + " ORDER BY ";
    for (size_t I = 0; I < def_.PrimaryKey.size(); ++I)
        Sql += (I ? ", " : "") + Quote(def_.PrimaryKey[I]);
    sqlite3_stmt* St = nullptr;
    int Rc = sqlite3_prepare_v2(db_, Sql.c_str(), -1, &St, nullptr);
    if (Rc != SQLITE_OK) return Fail(Rc);
    TableStatus S = TableStatus::Ok;
    while ((Rc = sqlite3_step(St)) == SQLITE_ROW)
        if (!Visit(ReadRow(St))) break;
    // A Visit that answers false leaves Rc at SQLITE_ROW, so an early stop counts as success. Fail
    // comes before the finalize to catch the right message.
    if (Rc != SQLITE_ROW && Rc != SQLITE_DONE) S = Fail(Rc);
    sqlite3_finalize(St);
    return S;
}

// Gives -1 on failure. SQLite keeps no row count, so the time grows with the table.
std::int64_t Table::Count() {
    sqlite3_stmt* St = nullptr;
    const std::string Sql = "SELECT count(*) FROM " + Quote(def_.Name);
    int Rc = sqlite3_prepare_v2(db_, Sql.c_str(), -1, &St, nullptr);
    std::int64_t N = -1;
    if (Rc == SQLITE_OK && (Rc = sqlite3_step(St)) == SQLITE_ROW) N = sqlite3_column_int64(St, 0);
    if (N < 0) Fail(Rc);
    sqlite3_finalize(St);
    return N;
}

// IMMEDIATE takes the write lock at once, so Busy shows here and not halfway through the writes.
// SQLite does not nest transactions: a second one on the same Table fails to begin and, with open_
// false, does not roll back the first.
Table::Transaction::Transaction(Table& T) : table_(T) {
    const int Rc = sqlite3_exec(T.db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    status_ = Rc == SQLITE_OK ? TableStatus::Ok : T.Fail(Rc);
    open_ = Rc == SQLITE_OK;
}

// Leaving the scope without a successful Commit undoes the writes. The Table must outlive this
// object.
Table::Transaction::~Transaction() {
    if (open_) sqlite3_exec(table_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// After a failure open_ stays true: the caller may try again, for instance after Busy, or let the
// destructor roll back. Once committed, or if BEGIN failed, it only repeats the status.
TableStatus Table::Transaction::Commit() {
    if (!open_) return status_;
    const int Rc = sqlite3_exec(table_.db_, "COMMIT", nullptr, nullptr, nullptr);
    if (Rc == SQLITE_OK) {
        open_ = false;
        return status_ = TableStatus::Ok;
    }
    return status_ = table_.Fail(Rc);
}

// A sound file gives a single row "ok"; otherwise the rows describe the problems and are joined by
// line breaks into Report. Damage found this way does not set lastError_, and Report stays
// untouched when the statement cannot be prepared.
TableStatus Table::IntegrityCheck(std::string* Report) {
    sqlite3_stmt* St = nullptr;
    int Rc = sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &St, nullptr);
    if (Rc != SQLITE_OK) return Fail(Rc);
    std::string Text;
    while ((Rc = sqlite3_step(St)) == SQLITE_ROW) {
        const unsigned char* Line = sqlite3_column_text(St, 0);
        if (!Text.empty()) Text += '\n';
        Text += Line ? reinterpret_cast<const char*>(Line) : "";
    }
    TableStatus S = TableStatus::Ok;
    if (Rc != SQLITE_DONE) S = Fail(Rc);
    else if (Text != "ok") S = TableStatus::Damaged;
    sqlite3_finalize(St);
    if (Report) *Report = Text;
    return S;
}

// Removes the database with its companion files, for data.db also data.db-wal, data.db-shm and
// data.db-journal. True when none is left, including when there were none to begin with.
bool Table::DeleteFiles(const std::filesystem::path& File) {
    std::error_code Ec;
    bool Gone = true;
    for (const char* Suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path P = File;
        P += Suffix;
        std::filesystem::remove(P, Ec);
        Gone &= !std::filesystem::exists(P, Ec);
    }
    return Gone;
}

// Builds a fresh file beside the old one, copies the readable rows, then renames it into place.
// Being in the same directory, it can be renamed without a copy. Tables already open on File keep
// the old file and must be opened again.
TableStatus Table::Rebuild(const std::filesystem::path& File, const TableDefinition& Definition) {
    std::filesystem::path Temp = File;
    Temp += ".rebuild";
    // Clears what an interrupted earlier run may have left.
    DeleteFiles(Temp);
    {
        TableStatus S = TableStatus::Failed;
        // Fresh lives in this block only: its closing at the end moves the log into the new file,
        // which must be complete before the rename.
        auto Fresh = Open(Temp, Definition, true, &S);
        if (!Fresh) return S;
        // Copy what can still be read; a read that meets damage ends the copy there.
        sqlite3* Old = nullptr;
        if (sqlite3_open_v2(File.c_str(), &Old, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(Old, kBusyTimeoutMs);
            const std::string Sql =
                "SELECT " + SelectList(Definition) + " FROM " + Quote(Definition.Name);
            sqlite3_stmt* St = nullptr;
            if (sqlite3_prepare_v2(Old, Sql.c_str(), -1, &St, nullptr) == SQLITE_OK) {
                // One transaction for the whole copy spares a commit per row. It is declared after
                // Fresh and so ends before the connection closes.
                Transaction Tx(*Fresh);
                while (sqlite3_step(St) == SQLITE_ROW) Fresh->Insert(Fresh->ReadRow(St));
                Tx.Commit();
            }
            sqlite3_finalize(St);
        }
        sqlite3_close_v2(Old);
    }
    // The old log files must go before the new file takes the name, or they would be applied
    // to it.
    DeleteFiles(File);
    std::error_code Ec;
    for (const char* Suffix : {"-wal", "-shm"}) {
        std::filesystem::path P = Temp;
        P += Suffix;
        std::filesystem::remove(P, Ec);
    }
    std::filesystem::rename(Temp, File, Ec);
    if (Ec) return TableStatus::Failed;
    TableStatus S = TableStatus::Failed;
    // Opens the result once to prove it usable. This connection closes on return, so the caller
    // opens its own.
    auto Check = Open(File, Definition, false, &S);
    return Check ? TableStatus::Ok : S;
}

}  // namespace tw
