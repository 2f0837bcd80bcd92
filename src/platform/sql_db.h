// A small SQL database file: open (created when missing), run statements whose values are
// bound as parameters (never spliced into the statement text), read one integer column.
// One object belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tw {

class SqlDatabase {
public:
    SqlDatabase() = default;
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    // Opens the database at a system path, creating the file when missing.
    bool Open(const std::string& SystemPath);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // Runs Sql with Params bound in order as UTF-8 text. False on any error (Error() tells).
    bool Exec(std::string_view Sql, const std::vector<std::string>& Params = {});
    // The first column of the first row as an integer; none when no row came back or on error.
    std::optional<std::int64_t> QueryInt(std::string_view Sql,
                                         const std::vector<std::string>& Params = {});
    // Whether a table of that name exists.
    bool TableExists(std::string_view Name);
    // Runs Sql and hands each row to OnRow (its columns as text; NULL as empty), which answers
    // false to stop. False on any error.
    bool Query(std::string_view Sql, const std::vector<std::string>& Params,
               const std::function<bool(const std::vector<std::string>& Row)>& OnRow);
    // The rowid of the last row inserted through this connection.
    std::int64_t LastInsertRowId() const;

    const std::string& Error() const { return error_; }
    // SQLite's primary result code of the last error (0 when none was recorded).
    int ErrorCode() const { return errorCode_; }

private:
    sqlite3* db_ = nullptr;
    std::string error_;
    int errorCode_ = 0;
};

// Moves what the log of a database file in write-ahead-log mode holds into the file and flushes
// both, through a connection of its own (so that the other connections stay free meanwhile and
// the last one's close finds nothing left to write). False when the file could not be opened or
// the move did not finish.
bool WriteDatabaseLogIntoFile(const std::string& SystemPath, int BusyTimeoutMs);

}  // namespace tw
