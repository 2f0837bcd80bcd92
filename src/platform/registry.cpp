/*
 * Keeps a registry of keys and typed values in an SQLite file. RegistryDatabase owns the
 * connection and guards it and its kept statements with mu_; its methods ending in Locked expect
 * the caller to hold that lock. Changes of several steps run in a Transaction, which also shuts
 * out other processes. Registry sits on top as a cursor: it normalizes key paths, checks access
 * rights, remembers one open key and turns typed values into bytes and back. It may hold a copy of
 * the open key's values, which its own writes keep up to date.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/paths.h"
#include "platform/sql_db.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

// How long a statement waits for another connection's lock before it fails as busy.
constexpr int kBusyTimeoutMs = 15000;
// Bits tested in a Registry's access mask: this one allows writing and deleting, the next one
// creating keys.
constexpr std::uint32_t kKeySetValue = 0x0002;
constexpr std::uint32_t kKeyCreateSubKey = 0x0004;

// Key paths and value names compare without regard to ASCII case, yet keep the spelling they were
// first stored with. The parent column repeats the path without its last level, so that subkeys
// are found through the index instead of by matching path prefixes.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    " root INTEGER NOT NULL,"
    " path TEXT NOT NULL COLLATE NOCASE,"
    " parent TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL,"
    " PRIMARY KEY(root, path)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS reg_keys_parent ON reg_keys(root, parent);"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " root INTEGER NOT NULL,"
    " path TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(root, path, name)) WITHOUT ROWID;";

// A prepared statement that finalises itself, or one kept prepared in a slot for the next use
// (prepared on first use, reset and unbound after each).
class Stmt {
public:
    // A failed prepare leaves st_ null; the binders then do nothing and Step reports an error, so
    // callers need to check only Step.
    Stmt(sqlite3* db, const char* sql) {
        if (db != nullptr) sqlite3_prepare_v2(db, sql, -1, &st_, nullptr);
    }
    // Only one Stmt may use a slot at a time, since both would drive the same statement. A failed
    // prepare leaves the slot null and the next use tries again.
    Stmt(sqlite3* db, const char* sql, sqlite3_stmt*& slot) : slot_(&slot) {
        if (slot == nullptr && db != nullptr)
            sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
        st_ = slot;
    }
    ~Stmt() {
        if (slot_ == nullptr) {
            sqlite3_finalize(st_);
        } else if (st_ != nullptr) {
            // Resetting ends the run and its locks; clearing the bindings keeps this call's values
            // from reaching the next one.
            sqlite3_reset(st_);
            sqlite3_clear_bindings(st_);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return st_ != nullptr; }
    // Ends the statement's run now (a kept statement holds no read of the store after it).
    void Reset() {
        if (st_ != nullptr) sqlite3_reset(st_);
    }
    Stmt& Int(int i, int v) {
        if (st_) sqlite3_bind_int(st_, i, v);
        return *this;
    }
    Stmt& Text(int i, std::string_view v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may pass views of temporaries.
        if (st_) sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Blob(int i, std::string_view v) {
        // A zero-length blob must still be a blob, not NULL.
        if (st_)
            sqlite3_bind_blob(st_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
    // The column readers are valid only after Step returned SQLITE_ROW.
    int ColInt(int c) { return sqlite3_column_int(st_, c); }
    // Copies the bytes out by length, so embedded zero bytes survive. A null pointer, which SQLite
    // gives for an empty blob, becomes an empty string.
    std::string ColBytes(int c) {
        const void* p = sqlite3_column_blob(st_, c);
        int n = sqlite3_column_bytes(st_, c);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* st_ = nullptr;
    // Null for a statement that this object owns; otherwise the slot that outlives it.
    sqlite3_stmt** slot_ = nullptr;
};

// Slots of RegistryDatabase::kept_.
enum KeptStatement {
    kKeyExists,
    kGetValue,
    kGetValues,
    kInsertKey,
    kSetValue,
    kDeleteValue,
    kBegin,
    kCommit,
    kRollback,
    kKeptCount
};
// The enum indexes kept_, so a new statement needs the array in the class enlarged too.
static_assert(kKeptCount == RegistryDatabase::kKeptStatements);

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed; the three statements are kept
// prepared in their slots.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so what is read inside the transaction cannot
    // be changed by another connection before the write. Without it, a check followed by a write
    // could act on old data.
    Transaction(sqlite3* db, sqlite3_stmt* (&kept)[kKeptCount]) : db_(db), kept_(kept) {
        ok_ = db_ != nullptr && Run(kBegin, "BEGIN IMMEDIATE");
    }
    // An early return in a caller thus undoes everything done since BEGIN.
    ~Transaction() {
        if (ok_ && !done_) Run(kRollback, "ROLLBACK");
    }
    bool ok() const { return ok_; }
    bool Commit() {
        if (!ok_) return false;
        // Set before the attempt, because a failed commit is rolled back here and the destructor
        // must not do it again.
        done_ = true;
        if (Run(kCommit, "COMMIT")) return true;
        // A commit that fails as busy leaves the transaction open, and the next BEGIN on this
        // connection would then fail.
        Run(kRollback, "ROLLBACK");
        return false;
    }

private:
    bool Run(KeptStatement slot, const char* sql) {
        Stmt st(db_, sql, kept_[slot]);
        return st.Step() == SQLITE_DONE;
    }

    sqlite3* db_;
    // A reference to the database's slots, so the Transaction must be used under mu_ and end
    // before the statements are finalized.
    sqlite3_stmt* (&kept_)[kKeptCount];
    bool ok_ = false;
    bool done_ = false;
};

// "A\B\C" gives "A\B". A top key such as "A" gives the empty string, which is the path of the root
// itself.
std::string ParentOf(const std::string& key) {
    auto p = key.rfind('\\');
    return p == std::string::npos ? std::string() : key.substr(0, p);
}

// "A\B\C" gives "C", and a key without a separator is its own last level.
std::string LastLevel(const std::string& key) {
    auto p = key.rfind('\\');
    return p == std::string::npos ? key : key.substr(p + 1);
}

// Creates the file readable and writable by the user only, and narrows an existing one. True
// when the file is empty: a store made now, with nothing in it to lose.
bool PrepareFile(const fs::path& file) {
    // The mode applies only to a file created here; the fchmod after it covers one that was
    // already there.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    struct stat st {};
    const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
    ::close(fd);
    return empty;
}

}  // namespace

// Drops leading, trailing and doubled separators: "\A\\B\" becomes "A\B". The database compares
// paths as text, so a key must have this single form to be found again. A path of separators only
// becomes empty, which means the root.
std::string NormalizeRegKeyPath(std::string_view key) {
    std::string out;
    size_t i = 0;
    while (i < key.size()) {
        size_t j = key.find('\\', i);
        if (j == std::string_view::npos) j = key.size();
        if (j > i) {
            if (!out.empty()) out += '\\';
            out.append(key.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
}

// Lowest byte first, whatever the machine's order: 258 is stored as 2, 1, 0, 0. The cast to
// unsigned keeps the shifts well defined for negative numbers.
std::string RegDWordBytes(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    const char b[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                       static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
    return std::string(b, 4);
}

// The reverse of RegDWordBytes; another type or a length other than four bytes gives no value.
std::optional<std::int32_t> RegDWordOf(const RegValue& value) {
    if (value.type != RegType::DWord || value.data.size() != 4) return std::nullopt;
    auto b = [&](int i) {
        // Going through unsigned char stops a byte of 0x80 or more from being sign-extended over
        // its neighbours.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(value.data[size_t(i)]));
    };
    return static_cast<std::int32_t>(b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24));
}

// ---------------------------------------------------------------------------------------------
// RegistryDatabase

RegistryDatabase::RegistryDatabase(fs::path file) : file_(std::move(file)) {}

RegistryDatabase::~RegistryDatabase() { CloseDatabase(); }

// Also used after a failed open, because SQLite may hand out a handle even then and it must be
// closed. Calling it again does nothing.
void RegistryDatabase::CloseDatabase() {
    for (sqlite3_stmt*& st : kept_) {
        // Statements go before the connection, which could not be fully released while they exist.
        sqlite3_finalize(st);
        st = nullptr;
    }
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Moves the write-ahead log into the main file. A store in memory or one that is not open has no
// log to move, which gives false.
bool RegistryDatabase::WriteLogIntoFile() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (db_ == nullptr || file_ == fs::path(":memory:")) return false;
    }
    // Runs without mu_, so other threads can go on using this store meanwhile.
    return WriteDatabaseLogIntoFile(file_.string(), kBusyTimeoutMs);
}

// Shares one store in the process for as long as the settings folder stays the same. When the
// folder changes, a new store is opened, and the earlier one lives on until its last holder lets
// go.
std::shared_ptr<RegistryDatabase> RegistryDatabase::Default() {
    static std::mutex mu;
    static std::shared_ptr<RegistryDatabase> current;
    fs::path folder = SettingsFolderPath();
    fs::path file = folder / "registry.db";
    // Held through the opening too, so two threads asking at once do not both open the file.
    std::lock_guard<std::mutex> lock(mu);
    if (current && current->file_ == file) return current;
    EnsurePrivateFolder(folder);
    current = Open(file);
    return current;
}

// Returns an object even when opening failed; IsOpen tells, and its methods then answer false or
// empty.
std::shared_ptr<RegistryDatabase> RegistryDatabase::Open(const fs::path& file) {
    std::shared_ptr<RegistryDatabase> db(new RegistryDatabase(file));
    std::lock_guard<std::mutex> lock(db->mu_);
    if (!db->OpenFile()) {
        // A file that is not a database (or a damaged one) is set aside and a new store made,
        // so that settings can be saved again.
        int code = db->db_ ? sqlite3_errcode(db->db_) : SQLITE_CANTOPEN;
        db->CloseDatabase();
        // Only these two codes condemn the file. One that is merely busy or not accessible is not
        // renamed, which would lose good settings.
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
            std::error_code ec;
            fs::rename(file, fs::path(file.string() + ".broken"), ec);
            // The log and its index belong to the file just set aside and must not be applied to
            // the new one.
            fs::remove(fs::path(file.string() + "-wal"), ec);
            fs::remove(fs::path(file.string() + "-shm"), ec);
            if (!db->OpenFile()) db->CloseDatabase();
        }
    }
    return db;
}

// A store for one connection, gone when it closes; file_ keeps the special name so that
// WriteLogIntoFile can recognize it.
std::shared_ptr<RegistryDatabase> RegistryDatabase::OpenInMemory() {
    std::shared_ptr<RegistryDatabase> db(new RegistryDatabase(fs::path(":memory:")));
    std::lock_guard<std::mutex> lock(db->mu_);
    if (sqlite3_open_v2(":memory:", &db->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK ||
        !db->CreateSchema()) {
        db->CloseDatabase();
    }
    return db;
}

// On failure the connection stays in db_ so that Open can read the error; the caller closes it.
bool RegistryDatabase::OpenFile() {
    const bool made = PrepareFile(file_);
    if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Keeps error codes in their basic form, so Open can compare them directly with
    // SQLITE_CORRUPT.
    sqlite3_extended_result_codes(db_, 0);
    // A store made now is set up without flushing each step or a journal file: it holds nothing
    // yet, a damaged one is set aside and made again, and the first move of its log into the
    // file flushes it.
    if (made && Exec("PRAGMA synchronous=OFF")) Exec("PRAGMA journal_mode=MEMORY");
    // The journal mode is a property of the file; another process may be setting it at the
    // same moment, which the busy handler waits for.
    Exec("PRAGMA journal_mode=WAL");
    // A store made now gets its tables before its steps are flushed; an older one is checked
    // for them.
    const bool schema = !made || CreateSchema();
    // With a write-ahead log this flushes at checkpoints instead of at each commit: a power cut
    // may cost the latest changes but does not damage the file.
    Exec("PRAGMA synchronous=NORMAL");
    // An older store runs the schema only here, with flushing back on. For a new one the earlier
    // result counts.
    return made ? schema : CreateSchema();
}

// May run on each opening, as every statement in the schema skips what already exists.
bool RegistryDatabase::CreateSchema() { return Exec(kSchema); }

bool RegistryDatabase::Exec(const char* sql) {
    return db_ != nullptr && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Takes no lock: db_ is set while opening and then stays until destruction.
bool RegistryDatabase::IsOpen() const { return db_ != nullptr; }

bool RegistryDatabase::KeyExistsLocked(RegRoot root, const std::string& key) {
    // The root has no row in reg_keys, yet counts as present.
    if (key.empty()) return true;
    Stmt st(db_, "SELECT 1 FROM reg_keys WHERE root=?1 AND path=?2", kept_[kKeyExists]);
    st.Int(1, static_cast<int>(root)).Text(2, key);
    return st.Step() == SQLITE_ROW;
}

// Inserts each level from the top down and leaves existing ones alone. "A\B" gives the rows "A"
// with an empty parent, then "B" under "A". The key must be normalized and not empty, and the
// caller supplies the transaction that makes the levels appear together.
bool RegistryDatabase::CreateKeyLocked(RegRoot root, const std::string& key) {
    size_t pos = 0;
    while (pos <= key.size()) {
        size_t next = key.find('\\', pos);
        if (next == std::string::npos) next = key.size();
        std::string path = key.substr(0, next);
        Stmt st(db_,
                "INSERT INTO reg_keys(root, path, parent, name) VALUES(?1, ?2, ?3, ?4) "
                "ON CONFLICT(root, path) DO NOTHING",
                kept_[kInsertKey]);
        st.Int(1, static_cast<int>(root))
            .Text(2, path)
            .Text(3, ParentOf(path))
            .Text(4, LastLevel(path));
        if (st.Step() != SQLITE_DONE) return false;
        // Steps over the separator; after the last level this passes the end of the key and stops
        // the loop.
        pos = next + 1;
    }
    return true;
}

// No value when the row is missing or the read fails; the two look alike to the caller.
std::optional<RegValue> RegistryDatabase::GetValueLocked(RegRoot root, const std::string& key,
                                                         std::string_view name) {
    Stmt st(db_, "SELECT type, data FROM reg_values WHERE root=?1 AND path=?2 AND name=?3",
            kept_[kGetValue]);
    st.Int(1, static_cast<int>(root)).Text(2, key).Text(3, name);
    if (st.Step() != SQLITE_ROW) return std::nullopt;
    RegValue v;
    v.type = static_cast<RegType>(st.ColInt(0));
    v.data = st.ColBytes(1);
    return v;
}

// The methods of this class take the key as it stands; normalizing it is the caller's part.
bool RegistryDatabase::KeyExists(RegRoot root, std::string_view key) {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_ == nullptr) return false;
    return KeyExistsLocked(root, std::string(key));
}

bool RegistryDatabase::CreateKey(RegRoot root, std::string_view key) {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_ == nullptr) return false;
    std::string k(key);
    if (k.empty()) return true;
    // A read first, so opening an existing key does not wait for the write lock.
    if (KeyExistsLocked(root, k)) return true;
    Transaction tx(db_, kept_);
    if (!tx.ok() || !CreateKeyLocked(root, k)) return false;
    return tx.Commit();
}

// Deletes the key with all its subkeys and values, or nothing. The root cannot be deleted, and a
// missing key gives false.
bool RegistryDatabase::DeleteKey(RegRoot root, std::string_view key) {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_ == nullptr || key.empty()) return false;
    Transaction tx(db_, kept_);
    if (!tx.ok()) return false;
    std::vector<std::string> paths;
    {
        // Starts at the key and adds the children of each path found. With "A", "A\B" and "A\B\C"
        // stored, deleting "A\B" collects the last two.
        Stmt st(db_,
                "WITH RECURSIVE sub(p) AS ("
                " SELECT path FROM reg_keys WHERE root=?1 AND path=?2"
                " UNION ALL SELECT k.path FROM reg_keys k JOIN sub ON k.root=?1 AND k.parent=sub.p)"
                " SELECT p FROM sub");
        st.Int(1, static_cast<int>(root)).Text(2, key);
        while (st.Step() == SQLITE_ROW) paths.push_back(st.ColBytes(0));
    }
    if (paths.empty()) return false;
    // The paths were gathered first and that query has ended, so the rows it walks through are not
    // deleted under it.
    for (const auto& p : paths) {
        Stmt dv(db_, "DELETE FROM reg_values WHERE root=?1 AND path=?2");
        dv.Int(1, static_cast<int>(root)).Text(2, p);
        if (dv.Step() != SQLITE_DONE) return false;
        Stmt dk(db_, "DELETE FROM reg_keys WHERE root=?1 AND path=?2");
        dk.Int(1, static_cast<int>(root)).Text(2, p);
        if (dk.Step() != SQLITE_DONE) return false;
    }
    return tx.Commit();
}

// Direct children only, by their last level. An empty key lists the top keys, whose parent is
// empty.
std::vector<std::string> RegistryDatabase::SubKeyNames(RegRoot root, std::string_view key) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    if (db_ == nullptr) return out;
    Stmt st(db_,
            "SELECT name FROM reg_keys WHERE root=?1 AND parent=?2 ORDER BY name COLLATE NOCASE");
    st.Int(1, static_cast<int>(root)).Text(2, key);
    while (st.Step() == SQLITE_ROW) out.push_back(st.ColBytes(0));
    return out;
}

// The order ignores ASCII case, as the column's collation does.
std::vector<std::string> RegistryDatabase::ValueNames(RegRoot root, std::string_view key) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    if (db_ == nullptr) return out;
    Stmt st(db_, "SELECT name FROM reg_values WHERE root=?1 AND path=?2 ORDER BY name");
    st.Int(1, static_cast<int>(root)).Text(2, key);
    while (st.Step() == SQLITE_ROW) out.push_back(st.ColBytes(0));
    return out;
}

std::optional<RegValue> RegistryDatabase::GetValue(RegRoot root, std::string_view key,
                                                   std::string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_ == nullptr) return std::nullopt;
    return GetValueLocked(root, std::string(key), name);
}

// Reads all values in one query under one lock, so they belong to the same state of the store. The
// order is not fixed.
std::vector<std::pair<std::string, RegValue>> RegistryDatabase::GetValues(RegRoot root,
                                                                          std::string_view key) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::pair<std::string, RegValue>> out;
    if (db_ == nullptr) return out;
    Stmt st(db_, "SELECT name, type, data FROM reg_values WHERE root=?1 AND path=?2",
            kept_[kGetValues]);
    st.Int(1, static_cast<int>(root)).Text(2, key);
    while (st.Step() == SQLITE_ROW) {
        RegValue v;
        v.type = static_cast<RegType>(st.ColInt(1));
        v.data = st.ColBytes(2);
        out.emplace_back(st.ColBytes(0), std::move(v));
    }
    return out;
}

// Inserts or overwrites. An overwritten value keeps the spelling of its name, as only type and
// data are updated. It does not test whether the key exists; callers do.
bool RegistryDatabase::SetValueLocked(RegRoot root, const std::string& key,
                                      std::string_view name, RegType type,
                                      std::string_view data) {
    Stmt st(db_,
            "INSERT INTO reg_values(root, path, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(root, path, name) DO UPDATE SET type=excluded.type, data=excluded.data",
            kept_[kSetValue]);
    st.Int(1, static_cast<int>(root))
        .Text(2, key)
        .Text(3, name)
        .Int(4, static_cast<int>(type))
        .Blob(5, data);
    return st.Step() == SQLITE_DONE;
}

bool RegistryDatabase::SetValue(RegRoot root, std::string_view key, std::string_view name,
                                RegType type, std::string_view data) {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_ == nullptr) return false;
    std::string k(key);
    Transaction tx(db_, kept_);
    // Tested inside the transaction, so the key cannot be deleted by another process between the
    // test and the write and leave a value without a key.
    if (!tx.ok() || !KeyExistsLocked(root, k)) return false;
    if (!SetValueLocked(root, k, name, type, data)) return false;
    return tx.Commit();
}

// Writes all values or none, creating missing keys on the way, unlike SetValue, which needs the
// key to exist. An empty list succeeds without touching the store.
bool RegistryDatabase::SetValues(RegRoot root, const std::vector<RegWrite>& writes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_ == nullptr) return false;
    if (writes.empty()) return true;
    Transaction tx(db_, kept_);
    if (!tx.ok()) return false;
    const std::string* made = nullptr;  // the key made or found last
    for (const RegWrite& w : writes) {
        // Saves the lookup for runs of the same key: writes to A, A, B look up twice, not three
        // times. A different spelling of the same key only costs another lookup.
        if (made == nullptr || *made != w.key) {
            if (!w.key.empty() && !KeyExistsLocked(root, w.key) && !CreateKeyLocked(root, w.key))
                return false;
            // Points into writes, which does not change during the loop.
            made = &w.key;
        }
        if (!SetValueLocked(root, w.key, w.name, w.value.type, w.value.data)) return false;
    }
    return tx.Commit();
}

bool RegistryDatabase::DeleteValue(RegRoot root, std::string_view key, std::string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_ == nullptr) return false;
    Stmt st(db_, "DELETE FROM reg_values WHERE root=?1 AND path=?2 AND name=?3",
            kept_[kDeleteValue]);
    st.Int(1, static_cast<int>(root)).Text(2, key).Text(3, name);
    // The statement also succeeds when nothing matched, so the count of changed rows tells whether
    // the value was there. It is read under mu_, before another statement on this connection can
    // alter it.
    return st.Step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

// Reads and removes a value as one step, so of several processes asking for it only one gets it. A
// value whose type is not in acceptedTypes stays in place.
std::optional<RegValue> RegistryDatabase::TakeValue(RegRoot root, std::string_view key,
                                                    std::string_view name,
                                                    std::uint32_t acceptedTypes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_ == nullptr) return std::nullopt;
    std::string k(key);
    // Mostly there is nothing to take: a read says so without taking the store's write lock.
    if (!GetValueLocked(root, k, name)) return std::nullopt;
    Transaction tx(db_, kept_);
    if (!tx.ok()) return std::nullopt;
    // Read again, because another process may have taken or changed the value before the write
    // lock was held.
    auto v = GetValueLocked(root, k, name);
    if (!v || (RegTypeBit(v->type) & acceptedTypes) == 0) return std::nullopt;
    Stmt st(db_, "DELETE FROM reg_values WHERE root=?1 AND path=?2 AND name=?3",
            kept_[kDeleteValue]);
    st.Int(1, static_cast<int>(root)).Text(2, k).Text(3, name);
    if (st.Step() != SQLITE_DONE) return std::nullopt;
    // Ends the delete before the commit, as st is still in scope there.
    st.Reset();
    // The value is handed out only once its removal is committed; otherwise it could be taken
    // twice.
    if (!tx.Commit()) return std::nullopt;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Registry

namespace {

std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// A value name as the store compares it: ASCII letters in lower case.
std::string FoldName(std::string_view name) {
    std::string r(name);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return r;
}

[[noreturn]] void RaiseType(std::string_view name) {
    throw RegistryError("Invalid data type for " + Quoted(name));
}

[[noreturn]] void RaiseGet(std::string_view name) {
    throw RegistryError("Failed to get data for " + Quoted(name));
}

}  // namespace

Registry::Registry(std::uint32_t access) : Registry(RegistryDatabase::Default(), access) {}

// A null store means the shared default one, so db_ is set from here on.
Registry::Registry(std::shared_ptr<RegistryDatabase> db, std::uint32_t access)
    : db_(db ? std::move(db) : RegistryDatabase::Default()), access_(access) {}

// The open path belongs to the old root, so it is closed and must be opened anew.
void Registry::SetRootKey(RegRoot root) {
    CloseKey();
    root_ = root;
}

bool Registry::CanWrite() const { return (access_ & kKeySetValue) != 0; }

// Closes the former key first, so after a failure no key is open. An empty key opens the root.
// Creating needs both canCreate and the create right in the access mask.
bool Registry::OpenKey(std::string_view key, bool canCreate) {
    CloseKey();
    std::string k = NormalizeRegKeyPath(key);
    if (!db_->KeyExists(root_, k)) {
        if (!canCreate || (access_ & kKeyCreateSubKey) == 0 || !db_->CreateKey(root_, k)) {
            return false;
        }
    }
    open_ = true;
    path_ = std::move(k);
    return true;
}

bool Registry::OpenKeyReadOnly(std::string_view key) {
    // The narrower access stays with this object, so keys opened later through OpenKey cannot be
    // written either.
    access_ = kKeyRead;
    return OpenKey(key, false);
}

void Registry::CloseKey() {
    open_ = false;
    path_.clear();
    // The held values describe the key being closed and would be wrong for the next one.
    held_.reset();
}

// Copies the open key's values so that later reads need no query. Changes made elsewhere stay
// unseen until this is called again or the key is closed. After a false return, reads go to the
// store.
bool Registry::HoldValues() {
    held_.reset();
    if (!open_ || !db_->IsOpen()) return false;
    std::map<std::string, RegValue, std::less<>> values;
    for (auto& [name, value] : db_->GetValues(root_, path_))
        values.emplace(FoldName(name), std::move(value));
    held_ = std::move(values);
    return true;
}

// Callers check open_ first, since path_ is empty without an open key and would name the root.
std::optional<RegValue> Registry::Lookup(std::string_view name) const {
    if (!held_) return db_->GetValue(root_, path_, name);
    const auto it = held_->find(FoldName(name));
    if (it == held_->end()) return std::nullopt;
    return it->second;
}

bool Registry::KeyExists(std::string_view key) const {
    return db_->KeyExists(root_, NormalizeRegKeyPath(key));
}

// The key is taken from the root, not from the open key, and does not become the open one.
bool Registry::CreateKey(std::string_view key) {
    if ((access_ & kKeyCreateSubKey) == 0) return false;
    return db_->CreateKey(root_, NormalizeRegKeyPath(key));
}

bool Registry::DeleteKey(std::string_view key) {
    if (!CanWrite()) return false;
    std::string k = NormalizeRegKeyPath(key);
    bool ok = db_->DeleteKey(root_, k);
    // The open key may have been inside the deleted tree.
    if (ok && open_ && !db_->KeyExists(root_, path_)) CloseKey();
    return ok;
}

std::vector<std::string> Registry::GetKeyNames() const {
    if (!open_) return {};
    return db_->SubKeyNames(root_, path_);
}

// Asks the store even while values are held.
std::vector<std::string> Registry::GetValueNames() const {
    if (!open_) return {};
    return db_->ValueNames(root_, path_);
}

bool Registry::ValueExists(std::string_view name) const {
    return open_ && Lookup(name).has_value();
}

RegType Registry::GetDataType(std::string_view name) const {
    if (!open_) return RegType::None;
    auto v = Lookup(name);
    return v ? v->type : RegType::None;
}

// Counts stored bytes: an empty value gives 0, a missing one or no open key -1.
std::int64_t Registry::GetDataSize(std::string_view name) const {
    if (!open_) return -1;
    auto v = Lookup(name);
    return v ? static_cast<std::int64_t>(v->data.size()) : -1;
}

bool Registry::DeleteValue(std::string_view name) {
    if (!open_ || !CanWrite()) return false;
    const bool deleted = db_->DeleteValue(root_, path_, name);
    // Removed from the copy only after the store agreed, so the two stay alike.
    if (deleted && held_) held_->erase(FoldName(name));
    return deleted;
}

// For readers that treat a missing value or a closed key as an error; ReadString does without it
// and returns an empty string then.
RegValue Registry::Require(std::string_view name) const {
    if (!open_) RaiseGet(name);
    auto v = Lookup(name);
    if (!v) RaiseGet(name);
    return std::move(*v);
}

std::string Registry::ReadString(std::string_view name) const {
    if (!open_) return {};
    auto v = Lookup(name);
    if (!v) return {};
    // A missing value is harmless here, but one of another type still raises an error.
    if (v->type != RegType::String && v->type != RegType::ExpandString) RaiseType(name);
    return std::move(v->data);
}

std::int32_t Registry::ReadInteger(std::string_view name) const {
    const auto n = RegDWordOf(Require(name));
    if (!n) RaiseType(name);
    return *n;
}

bool Registry::ReadBool(std::string_view name) const { return ReadInteger(name) != 0; }

double Registry::ReadDateTime(std::string_view name) const {
    RegValue v = Require(name);
    if (v.type != RegType::Binary || v.data.size() != sizeof(double)) RaiseType(name);
    double d;
    // Copied bytewise, as the string's buffer need not be aligned for a double. WriteDateTime
    // stores the bytes in the machine's own order.
    std::memcpy(&d, v.data.data(), sizeof d);
    return d;
}

std::string Registry::ReadBinaryData(std::string_view name) const {
    RegValue v = Require(name);
    if (v.type != RegType::Binary) RaiseType(name);
    return std::move(v.data);
}

// Splits at zero bytes. From "a", zero, "bc", zero, zero it takes "a" at 0 and "bc" at 2, then
// finds an empty string at 5 and stops.
std::vector<std::string> Registry::ReadMultiString(std::string_view name) const {
    RegValue v = Require(name);
    if (v.type != RegType::MultiString) RaiseType(name);
    std::vector<std::string> out;
    size_t i = 0;
    while (i < v.data.size()) {
        size_t z = v.data.find('\0', i);
        // Data without a closing zero byte still yields its last string.
        if (z == std::string::npos) z = v.data.size();
        if (z == i) break;  // the empty string ends the list
        out.emplace_back(v.data.substr(i, z - i));
        i = z + 1;
    }
    return out;
}

// The common way for all typed writes. A closed key, a missing right and a failed store all raise
// the same error, and the held copy changes only after the store did.
void Registry::Put(std::string_view name, RegType type, std::string_view data) {
    if (!open_ || !CanWrite() || !db_->SetValue(root_, path_, name, type, data)) {
        throw RegistryError("Failed to set data for " + Quoted(name));
    }
    if (held_) (*held_)[FoldName(name)] = RegValue{type, std::string(data)};
}

void Registry::WriteString(std::string_view name, std::string_view value) {
    Put(name, RegType::String, value);
}

void Registry::WriteExpandString(std::string_view name, std::string_view value) {
    Put(name, RegType::ExpandString, value);
}

void Registry::WriteInteger(std::string_view name, std::int32_t value) {
    Put(name, RegType::DWord, RegDWordBytes(value));
}

void Registry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

void Registry::WriteDateTime(std::string_view name, double value) {
    char b[sizeof(double)];
    std::memcpy(b, &value, sizeof b);
    Put(name, RegType::Binary, std::string_view(b, sizeof b));
}

void Registry::WriteBinaryData(std::string_view name, std::string_view bytes) {
    Put(name, RegType::Binary, bytes);
}

// Each string is followed by a zero byte and the list by one more: "a" and "bc" become six bytes.
void Registry::WriteMultiString(std::string_view name, const std::vector<std::string>& values) {
    std::string data;
    for (const auto& s : values) {
        std::string_view part(s);
        // A string is cut at its first zero byte, and an empty one is left out, because on reading
        // either would split or end the list early.
        part = part.substr(0, part.find('\0'));
        if (part.empty()) continue;
        data.append(part);
        data += '\0';
    }
    data += '\0';
    Put(name, RegType::MultiString, data);
}

// Goes to the store even while values are held, since another process may have taken the value
// already. Nothing is raised: a missing value, a wrong type or a missing right gives no result.
std::optional<std::string> Registry::TakeString(std::string_view name) {
    if (!open_ || !CanWrite()) return std::nullopt;
    auto v = db_->TakeValue(root_, path_, name,
                            RegTypeBit(RegType::String) | RegTypeBit(RegType::ExpandString));
    if (!v) return std::nullopt;
    if (held_) held_->erase(FoldName(name));
    return std::move(v->data);
}

std::optional<std::int32_t> Registry::TakeInteger(std::string_view name) {
    if (!open_ || !CanWrite()) return std::nullopt;
    auto v = db_->TakeValue(root_, path_, name, RegTypeBit(RegType::DWord));
    if (!v) return std::nullopt;
    // Keeps later held reads from returning the value that was just taken.
    if (held_) held_->erase(FoldName(name));
    return RegDWordOf(*v);
}

}  // namespace tw
