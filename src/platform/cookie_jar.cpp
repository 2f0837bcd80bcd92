#include "platform/cookie_jar.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// A prepared statement that finalizes itself.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
    }
    ~Stmt() { sqlite3_finalize(s_); }
    sqlite3_stmt* get() const { return s_; }
    void Text(int i, const std::string& v) {
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void Int(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }

private:
    sqlite3_stmt* s_ = nullptr;
};

std::string Column(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(s, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

}  // namespace

CookieJarFile::~CookieJarFile() { Close(); }

void CookieJarFile::Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

bool CookieJarFile::Exec(const char* sql) {
    return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CookieJarFile::Open(const std::string& file) {
    Close();
    // Created for the user alone before SQLite opens it; an existing link is not followed.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    ::close(fd);
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (!Exec("PRAGMA journal_mode=WAL;") ||
        !Exec("CREATE TABLE IF NOT EXISTS cookies (domain TEXT NOT NULL, path TEXT NOT NULL, "
              "name TEXT NOT NULL, value TEXT NOT NULL, expires INTEGER NOT NULL, "
              "created INTEGER NOT NULL, secure INTEGER NOT NULL, httponly INTEGER NOT NULL, "
              "hostonly INTEGER NOT NULL, PRIMARY KEY (domain, path, name));")) {
        Close();
        return false;
    }
    return true;
}

bool CookieJarFile::LoadAll(std::vector<CookieRow>& rows) {
    if (!db_) return false;
    Stmt s(db_,
           "SELECT domain, path, name, value, expires, created, secure, httponly, hostonly "
           "FROM cookies;");
    if (!s.get()) return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        CookieRow r;
        r.domain = Column(s.get(), 0);
        r.path = Column(s.get(), 1);
        r.name = Column(s.get(), 2);
        r.value = Column(s.get(), 3);
        r.expires = sqlite3_column_int64(s.get(), 4);
        r.created = sqlite3_column_int64(s.get(), 5);
        r.secure = sqlite3_column_int(s.get(), 6) != 0;
        r.httpOnly = sqlite3_column_int(s.get(), 7) != 0;
        r.hostOnly = sqlite3_column_int(s.get(), 8) != 0;
        rows.push_back(std::move(r));
    }
    return rc == SQLITE_DONE;
}

bool CookieJarFile::Put(const CookieRow& row) {
    if (!db_) return false;
    Stmt s(db_,
           "INSERT OR REPLACE INTO cookies (domain, path, name, value, expires, created, secure, "
           "httponly, hostonly) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);");
    if (!s.get()) return false;
    s.Text(1, row.domain);
    s.Text(2, row.path);
    s.Text(3, row.name);
    s.Text(4, row.value);
    s.Int(5, row.expires);
    s.Int(6, row.created);
    s.Int(7, row.secure);
    s.Int(8, row.httpOnly);
    s.Int(9, row.hostOnly);
    return sqlite3_step(s.get()) == SQLITE_DONE;
}

bool CookieJarFile::Delete(const std::string& domain, const std::string& path,
                           const std::string& name) {
    if (!db_) return false;
    Stmt s(db_, "DELETE FROM cookies WHERE domain = ?1 AND path = ?2 AND name = ?3;");
    if (!s.get()) return false;
    s.Text(1, domain);
    s.Text(2, path);
    s.Text(3, name);
    return sqlite3_step(s.get()) == SQLITE_DONE;
}

bool CookieJarFile::DeleteExpired(std::int64_t now) {
    if (!db_) return false;
    Stmt s(db_, "DELETE FROM cookies WHERE expires <> 0 AND expires <= ?1;");
    if (!s.get()) return false;
    s.Int(1, now);
    return sqlite3_step(s.get()) == SQLITE_DONE;
}

bool CookieJarFile::DeleteAll() { return Exec("DELETE FROM cookies;"); }

}  // namespace tw
