// The URL database as the local path scheme sees it: a program-wide store of (local name, URL)
// pairs for the names that cannot be turned back into their URL by undoing escapes (shortened
// names, removed user information, device-name fixes, substitutions).
//
// Every user works through a handle, TDBURLs2, bound to a named session: "TS_" + the thread id
// for parser threads, "ES_" for the exporter, "LS_" for the main window, "WSM_"/"WS_" + a random
// number for the web server and one-off look-ups, and no name for the program-wide handle.
// A handle is opened with a session name, used by one thread at a time for any number of adds
// and look-ups (its session is made on first use) and closed by its owner.
//
// The storage behind the handles is an engine (UrlDatabaseEngine). By default it is the table
// file in the data folder (store/url_db.h), made on first use; SetUrlDatabaseEngine installs
// another one, such as the in-memory engine (MemoryUrlDatabase) that keeps the pairs for the
// life of the process. Names are keys in lower case with "/" separators.
//
// Handles whose session name begins with "TS_" (the parser threads) share a name cache in front
// of the engine: a name added or found through one of them is answered from memory afterwards,
// and adding a name the cache holds does not reach the engine. The cache is emptied whenever it
// would grow beyond kUrlNameCacheLimit names.
//
// The "/nodb" switch (Engine().NoDatabase) turns the database off: nothing is stored or found.
// Session creation and closing, and every use of the program-wide handle, run under
// UrlDatabaseLock (store/engine_globals.h).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tw {

// One session of an engine: what a handle stores into and looks up in. An engine's sessions
// may be used from different threads at the same time, each by one thread.
class UrlDatabaseSession {
public:
    virtual ~UrlDatabaseSession() = default;
    // Stores the pair unless Name is there already (Name in key form: lower case, "/").
    // Failures are swallowed: the pair is then simply not remembered.
    virtual void Store(const std::string& Name, const std::string& Url) = 0;
    // True when Name (key form) is stored; Url receives the stored URL.
    virtual bool Find(const std::string& Name, std::string& Url) = 0;
};

// The storage behind the handles.
class UrlDatabaseEngine {
public:
    virtual ~UrlDatabaseEngine() = default;
    // A new session named SessionName (empty: the engine's default session); null when the
    // engine cannot make one (the handle then stores and finds nothing).
    virtual std::unique_ptr<UrlDatabaseSession> OpenSession(std::string_view SessionName) = 0;
};

// The in-memory engine: one map for the whole process, shared by all its sessions.
class MemoryUrlDatabase : public UrlDatabaseEngine {
public:
    std::unique_ptr<UrlDatabaseSession> OpenSession(std::string_view SessionName) override;
    // Number of pairs stored.
    size_t Count() const;
    // Forgets every pair.
    void Clear();

private:
    class Session;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> pairs_;
};

// Installs the engine behind every handle opened from now on (null: the default engine over the
// data folder, made again on next use); the program-wide handle moves to it too, and the shared
// name cache is emptied. Other handles keep the session of the engine they
// were made with. Meant for start-up and tests.
void SetUrlDatabaseEngine(std::shared_ptr<UrlDatabaseEngine> Engine);
// The engine in use; never null.
std::shared_ptr<UrlDatabaseEngine> CurrentUrlDatabaseEngine();

// A handle on the URL database.
class TDBURLs2 {
public:
    TDBURLs2() = default;
    TDBURLs2(const TDBURLs2&) = delete;
    TDBURLs2& operator=(const TDBURLs2&) = delete;
    ~TDBURLs2();

    // The session name given to OpenUrlDatabase.
    const std::string& SessionName() const { return sessionName_; }
    // True once the handle's session was made (on its first add or look-up).
    bool Prepared() const { return prepared_; }

private:
    friend void OpenUrlDatabase(TDBURLs2&, std::string_view);
    friend void CloseUrlDatabase(TDBURLs2&);
    friend UrlDatabaseSession* SessionOf(TDBURLs2&);
    std::string sessionName_;
    bool prepared_ = false;
    std::unique_ptr<UrlDatabaseSession> session_;
};

// Clears the handle (closing a session it had) and binds it to SessionName; the session itself
// is made on first use. Under UrlDatabaseLock.
void OpenUrlDatabase(TDBURLs2& Handle, std::string_view SessionName);
// Records the pair (Name, Url) through Handle. Answers true only when Handle is null: the
// caller then has to remember the pair itself. With "/nodb" or a handle the answer is false
// (the pair was stored, was there already, or could not be stored).
bool AddUrlOfFile(std::string_view Name, std::string_view Url, TDBURLs2* Handle);
// Looks Name up (lower-cased, every "\" read as "/"). True when found: Name is then replaced by
// the stored URL. False, with Name unchanged, when not found, with "/nodb" or without a handle.
bool LookupUrlOfFile(std::string& Name, TDBURLs2* Handle);
// Ends the handle's session; the handle may be opened again. Under UrlDatabaseLock.
void CloseUrlDatabase(TDBURLs2& Handle);

// The program-wide handle (no session name), made on first use and kept for the whole run.
// Uses of it from different threads are serialised.
TDBURLs2& GlobalUrlDatabase();

// Size limit of the shared name cache of "TS_" handles.
inline constexpr size_t kUrlNameCacheLimit = 1000;
// Number of names in the shared name cache (for tests).
size_t UrlNameCacheCount();

// Prefix followed by a random number from 0 to 9999: the name of a one-off session.
std::string RandomSessionName(std::string_view Prefix);
// Prefix followed by the process id and a number never handed out before in this process: the
// name of a one-off session that no other session of the run shares.
std::string UniqueSessionName(std::string_view Prefix);

// A one-off handle for the length of a scope: opened with UniqueSessionName(Prefix), closed
// when the scope ends, however it ends (a return, an exception).
class TScopedUrlDatabase {
public:
    explicit TScopedUrlDatabase(std::string_view Prefix);
    ~TScopedUrlDatabase();
    TScopedUrlDatabase(const TScopedUrlDatabase&) = delete;
    TScopedUrlDatabase& operator=(const TScopedUrlDatabase&) = delete;
    TDBURLs2* Handle() { return &handle_; }

private:
    TDBURLs2 handle_;
};

// The key form of a local name: ASCII letters lowered, every "\" turned into "/".
std::string UrlDatabaseKey(std::string_view Name);

}  // namespace tw
