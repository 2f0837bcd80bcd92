#include "platform/cookie_jar.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sql_db.h"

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

// MoveLog: what the log holds goes into the file, after the batch's transaction.
enum class OpKind { Put, Delete, DeleteExpired, DeleteAll, MoveLog };

struct Op {
    OpKind kind;
    CookieRow row;  // Put; domain, path and name for Delete
    std::int64_t now = 0;
};

bool Apply(sqlite3* db, const Op& op) {
    switch (op.kind) {
        case OpKind::Put: {
            Stmt s(db,
                   "INSERT OR REPLACE INTO cookies (domain, path, name, value, expires, created, "
                   "secure, httponly, hostonly) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);");
            if (!s.get()) return false;
            const CookieRow& row = op.row;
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
        case OpKind::Delete: {
            Stmt s(db, "DELETE FROM cookies WHERE domain = ?1 AND path = ?2 AND name = ?3;");
            if (!s.get()) return false;
            s.Text(1, op.row.domain);
            s.Text(2, op.row.path);
            s.Text(3, op.row.name);
            return sqlite3_step(s.get()) == SQLITE_DONE;
        }
        case OpKind::DeleteExpired: {
            Stmt s(db, "DELETE FROM cookies WHERE expires <> 0 AND expires <= ?1;");
            if (!s.get()) return false;
            s.Int(1, op.now);
            return sqlite3_step(s.get()) == SQLITE_DONE;
        }
        case OpKind::DeleteAll:
            return sqlite3_exec(db, "DELETE FROM cookies;", nullptr, nullptr, nullptr) == SQLITE_OK;
        case OpKind::MoveLog:
            return true;
    }
    return false;
}

}  // namespace

// The writer thread: takes every queued change at once and writes it in one transaction.
struct CookieJarFile::Writer {
    Writer(sqlite3* db, std::string file) : db(db), file(std::move(file)), thread([this] { Run(); }) {}
    ~Writer() {
        {
            std::lock_guard<std::mutex> g(mu);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }
    void Push(Op op) {
        {
            std::lock_guard<std::mutex> g(mu);
            queue.push_back(std::move(op));
            ++queued;
        }
        wake.notify_all();
    }
    void Flush() {
        std::unique_lock<std::mutex> g(mu);
        const std::uint64_t target = queued;
        idle.wait(g, [&] { return written >= target; });
    }
    void Run() {
        std::unique_lock<std::mutex> g(mu);
        for (;;) {
            wake.wait(g, [&] { return stop || !queue.empty(); });
            if (queue.empty() && stop) return;
            std::deque<Op> batch;
            batch.swap(queue);
            g.unlock();
            sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
            bool moveLog = false;
            for (const Op& op : batch) {
                Apply(db, op);
                moveLog = moveLog || op.kind == OpKind::MoveLog;
            }
            sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
            // Not moved now: the close moves what is left.
            if (moveLog) (void)WriteDatabaseLogIntoFile(file, kBusyTimeoutMs);
            g.lock();
            written += batch.size();
            idle.notify_all();
        }
    }

    sqlite3* db;
    const std::string file;
    std::mutex mu;
    std::condition_variable wake, idle;
    std::deque<Op> queue;
    std::uint64_t queued = 0, written = 0;
    bool stop = false;
    std::thread thread;  // last: starts when the rest is ready
};

CookieJarFile::CookieJarFile() = default;
CookieJarFile::~CookieJarFile() { Close(); }

void CookieJarFile::Close() {
    writer_.reset();  // writes what is queued
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    unmade_.clear();
}

void CookieJarFile::Flush() {
    if (writer_) writer_->Flush();
}

bool CookieJarFile::Exec(const char* sql) {
    return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CookieJarFile::Open(const std::string& file) {
    Close();
    // A jar that does not exist is made when its first row is written: a run that keeps no
    // cookie makes no file, and has no database or writer thread to start and close.
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
        unmade_ = file;
        return true;
    }
    return OpenFile(file);
}

bool CookieJarFile::MakeFile() {
    if (unmade_.empty()) return writer_ != nullptr;
    const std::string file = unmade_;
    if (!OpenFile(file)) {
        // Tried again at the next write.
        unmade_ = file;
        return false;
    }
    return true;
}

bool CookieJarFile::StillUnmade() const {
    struct stat st {};
    return !unmade_.empty() && ::lstat(unmade_.c_str(), &st) != 0 && errno == ENOENT;
}

bool CookieJarFile::OpenFile(const std::string& file) {
    unmade_.clear();
    // Created for the user alone before SQLite opens it; an existing link is not followed.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    struct stat st {};
    const bool made = ::fstat(fd, &st) == 0 && st.st_size == 0;
    ::close(fd);
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // A jar made now is set up without flushing each step or a journal file (it holds nothing
    // yet); the writer then moves its log into the file, flushed, off the caller's thread.
    int synchronous = -1;
    if (made) {
        Stmt s(db_, "PRAGMA synchronous;");
        if (s.get() && sqlite3_step(s.get()) == SQLITE_ROW) synchronous = sqlite3_column_int(s.get(), 0);
        if (synchronous >= 0 && !Exec("PRAGMA synchronous=OFF;")) synchronous = -1;
        if (synchronous >= 0) (void)Exec("PRAGMA journal_mode=MEMORY;");  // else one in a file
    }
    const bool ready =
        Exec("PRAGMA journal_mode=WAL;") &&
        Exec("CREATE TABLE IF NOT EXISTS cookies (domain TEXT NOT NULL, path TEXT NOT NULL, "
             "name TEXT NOT NULL, value TEXT NOT NULL, expires INTEGER NOT NULL, "
             "created INTEGER NOT NULL, secure INTEGER NOT NULL, httponly INTEGER NOT NULL, "
             "hostonly INTEGER NOT NULL, PRIMARY KEY (domain, path, name));") &&
        (synchronous < 0 ||
         Exec(("PRAGMA synchronous=" + std::to_string(synchronous) + ";").c_str()));
    if (!ready) {
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    writer_ = std::make_unique<Writer>(db_, file);
    if (made) writer_->Push(Op{OpKind::MoveLog, {}, 0});
    return true;
}

bool CookieJarFile::LoadAll(std::vector<CookieRow>& rows) {
    if (!db_) return !unmade_.empty();  // a jar not made yet holds no row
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
    if (!writer_ && !MakeFile()) return false;
    writer_->Push(Op{OpKind::Put, row, 0});
    return true;
}

bool CookieJarFile::Delete(const std::string& domain, const std::string& path,
                           const std::string& name) {
    // A file nobody has made holds nothing to delete; one another program made meanwhile is
    // opened.
    if (StillUnmade()) return true;
    if (!writer_ && !MakeFile()) return false;
    Op op{OpKind::Delete, {}, 0};
    op.row.domain = domain;
    op.row.path = path;
    op.row.name = name;
    writer_->Push(std::move(op));
    return true;
}

bool CookieJarFile::DeleteExpired(std::int64_t now) {
    if (!writer_) return !unmade_.empty();
    writer_->Push(Op{OpKind::DeleteExpired, {}, now});
    return true;
}

bool CookieJarFile::DeleteAll() {
    if (StillUnmade()) return true;
    if (!writer_ && !MakeFile()) return false;
    writer_->Push(Op{OpKind::DeleteAll, {}, 0});
    return true;
}

}  // namespace tw
