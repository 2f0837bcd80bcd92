// The file of the shared cookie store: one SQLite database ("cookies.sqlite" in the data folder)
// that every project and, later, the built-in browser use. It only keeps rows; which cookie
// goes where is decided by the cookie store above it (net/cookie_store).
//
// The file is created readable by the user only (cookies are credentials), when the first row is
// written to it: opening a jar that does not exist makes no file, and loads no row. Two processes may
// use it at once (WAL, busy time-out). Opening and loading read the file at once; every change
// (Put, Delete, DeleteExpired, DeleteAll) is queued for a writer thread of the object, which
// applies the changes in their order, many to a transaction, so the caller never waits for the
// disk. Close (and the destructor) write what is queued before they return. The calls are meant
// for one thread (the store's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace tw {

struct CookieRow {
    std::string domain;  // lower case, no leading dot
    std::string path;
    std::string name;
    std::string value;
    std::int64_t expires = 0;  // seconds since 1970 (UTC); 0: ends with the session
    std::int64_t created = 0;  // seconds since 1970, for the order of equal paths
    std::uint64_t sequence = 0;  // order of setting within one second (not stored)
    bool secure = false;
    bool httpOnly = false;
    bool hostOnly = false;
};

class CookieJarFile {
public:
    CookieJarFile();
    ~CookieJarFile();
    CookieJarFile(const CookieJarFile&) = delete;
    CookieJarFile& operator=(const CookieJarFile&) = delete;

    // Opens the file; one that does not exist is made by the first Put. False when it cannot
    // be opened.
    bool Open(const std::string& file);
    void Close();
    bool IsOpen() const { return db_ != nullptr || !unmade_.empty(); }
    // True once the file is open (made or found).
    bool HasFile() const { return db_ != nullptr; }

    // Every persistent row (session rows are never written), read at once.
    bool LoadAll(std::vector<CookieRow>& rows);
    // Inserts or replaces the row with the same domain, path and name (queued).
    bool Put(const CookieRow& row);
    bool Delete(const std::string& domain, const std::string& path, const std::string& name);
    // Removes the rows expired at `now` (queued).
    bool DeleteExpired(std::int64_t now);
    bool DeleteAll();
    // Waits until every queued change is in the file.
    void Flush();

private:
    struct Writer;
    bool Exec(const char* sql);
    // Opens (creating) the file and starts the writer.
    bool OpenFile(const std::string& file);
    // Makes the file not made yet; true when the writer is there.
    bool MakeFile();
    // True while the file is not made and does not exist.
    bool StillUnmade() const;
    sqlite3* db_ = nullptr;
    std::string unmade_;  // the file to make at the first Put, while it does not exist
    std::unique_ptr<Writer> writer_;
};

}  // namespace tw
