/*
 * Wraps one SQLite connection behind calls that take statement text with text parameters and give
 * back a flag, a number or rows of strings. Exec, QueryInt and Query share one path: Prepare
 * compiles and binds, the caller steps, and a local Stmt releases the statement on return. They
 * need a successful Open first; without one Prepare fails with a misuse code. Failures leave their
 * text in error_, which later successes do not clear, so it means something only after a failed
 * call.
 */
#include "platform/sql_db.h"

#include <sqlite3.h>

namespace tw {

namespace {

// Waits this long for another writer of the same file.
constexpr int kBusyTimeoutMs = 5000;

// Finalizes on scope exit, so early returns after a failed bind or step leak nothing; finalizing a
// null S does nothing.
struct Stmt {
    sqlite3_stmt* S = nullptr;
    ~Stmt() { sqlite3_finalize(S); }
};

}  // namespace

SqlDatabase::~SqlDatabase() { Close(); }

bool SqlDatabase::Open(const std::string& SystemPath) {
    Close();
    const int Rc = sqlite3_open_v2(SystemPath.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    if (Rc != SQLITE_OK) {
        // The message is copied before Close because it belongs to the handle. SQLite usually
        // hands out a handle even when opening fails, and that one still has to be closed.
        error_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(Rc);
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return true;
}

bool WriteDatabaseLogIntoFile(const std::string& SystemPath, int BusyTimeoutMs) {
    sqlite3* Db = nullptr;
    bool Done = false;
    // Without the create flag a missing file is a failure here, not a new empty database.
    if (sqlite3_open_v2(SystemPath.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(Db, BusyTimeoutMs);
        // As a statement: a connection that has read nothing yet does not know of the log,
        // and the statement reads the schema first.
        Done = sqlite3_exec(Db, "PRAGMA wal_checkpoint(PASSIVE);", nullptr, nullptr, nullptr) ==
               SQLITE_OK;
    }
    sqlite3_close_v2(Db);
    return Done;
}

void SqlDatabase::Close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Params[0] goes to placeholder 1, as SQLite counts from 1. A surplus parameter fails the bind; a
// placeholder without one stays NULL. Only the first statement in Sql is compiled.
static bool Prepare(sqlite3* Db, std::string_view Sql, const std::vector<std::string>& Params,
                    Stmt& St, std::string& Error, int& Code) {
    if (!Db) {
        Error = "database not open";
        Code = SQLITE_MISUSE;
        return false;
    }
    if (sqlite3_prepare_v2(Db, Sql.data(), int(Sql.size()), &St.S, nullptr) != SQLITE_OK) {
        Error = sqlite3_errmsg(Db);
        Code = sqlite3_errcode(Db) & 0xFF;
        return false;
    }
    for (std::size_t I = 0; I < Params.size(); ++I) {
        if (sqlite3_bind_text(St.S, int(I + 1), Params[I].data(), int(Params[I].size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            Error = sqlite3_errmsg(Db);
            Code = sqlite3_errcode(Db) & 0xFF;
            return false;
        }
    }
    return true;
}

bool SqlDatabase::Exec(std::string_view Sql, const std::vector<std::string>& Params) {
    Stmt St;
    if (!Prepare(db_, Sql, Params, St, error_, errorCode_)) return false;
    int Rc;
    // Rows are dropped, but stepping goes on to the end so that a statement returning rows still
    // finishes its work.
    while ((Rc = sqlite3_step(St.S)) == SQLITE_ROW) {
    }
    if (Rc != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        errorCode_ = Rc & 0xFF;
        return false;
    }
    return true;
}

std::optional<std::int64_t> SqlDatabase::QueryInt(std::string_view Sql,
                                                  const std::vector<std::string>& Params) {
    Stmt St;
    if (!Prepare(db_, Sql, Params, St, error_, errorCode_)) return std::nullopt;
    const int Rc = sqlite3_step(St.S);
    if (Rc != SQLITE_ROW) {
        if (Rc != SQLITE_DONE) {
            error_ = sqlite3_errmsg(db_);
            errorCode_ = Rc & 0xFF;
        }
        return std::nullopt;
    }
    return sqlite3_column_int64(St.S, 0);
}

bool SqlDatabase::TableExists(std::string_view Name) {
    return QueryInt("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?",
                    {std::string(Name)})
        .has_value();
}

bool SqlDatabase::Query(std::string_view Sql, const std::vector<std::string>& Params,
                        const std::function<bool(const std::vector<std::string>& Row)>& OnRow) {
    Stmt St;
    if (!Prepare(db_, Sql, Params, St, error_, errorCode_)) return false;
    const int Columns = sqlite3_column_count(St.S);
    std::vector<std::string> Row(static_cast<std::size_t>(Columns));
    int Rc;
    while ((Rc = sqlite3_step(St.S)) == SQLITE_ROW) {
        for (int C = 0; C < Columns; ++C) {
            // The text is fetched before its length: the conversion to text can change the byte
            // count.
            const auto* Text = sqlite3_column_text(St.S, C);
            Row[static_cast<std::size_t>(C)].assign(
                Text ? reinterpret_cast<const char*>(Text) : "",
                static_cast<std::size_t>(sqlite3_column_bytes(St.S, C)));
        }
        if (!OnRow(Row)) return true;
    }
    if (Rc != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        errorCode_ = Rc & 0xFF;
        return false;
    }
    return true;
}

std::int64_t SqlDatabase::LastInsertRowId() const {
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

}  // namespace tw
