// A small SQL database file: open (created when missing), run statements whose values are
// bound as parameters (never spliced into the statement text), read one integer column.
// One object belongs to one thread.
#pragma once

#include <cstdint>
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

    const std::string& Error() const { return error_; }

private:
    sqlite3* db_ = nullptr;
    std::string error_;
};

}  // namespace tw
