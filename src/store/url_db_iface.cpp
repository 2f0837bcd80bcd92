// Handles on the URL database, their shared name cache, and the in-memory engine.
#include "store/url_db_iface.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <unordered_map>

#include "foundation/folder_util.h"
#include "foundation/strsearch.h"
#include "foundation/thread_random.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/url_db.h"

namespace tw {

// ---- In-memory engine ---------------------------------------------------------------------------

class MemoryUrlDatabase::Session : public UrlDatabaseSession {
public:
    // Holds a plain reference, so the engine must outlive its sessions.
    explicit Session(MemoryUrlDatabase& Owner) : owner_(Owner) {}
    void Store(const std::string& Name, const std::string& Url) override {
        std::lock_guard<std::mutex> Lock(owner_.mutex_);
        // Keeps the first URL stored under a name, as the table engine does.
        owner_.pairs_.emplace(Name, Url);
    }
    bool Find(const std::string& Name, std::string& Url) override {
        std::lock_guard<std::mutex> Lock(owner_.mutex_);
        const auto It = owner_.pairs_.find(Name);
        if (It == owner_.pairs_.end()) return false;
        Url = It->second;
        return true;
    }

private:
    MemoryUrlDatabase& owner_;
};

std::unique_ptr<UrlDatabaseSession> MemoryUrlDatabase::OpenSession(std::string_view) {
    return std::make_unique<Session>(*this);
}

size_t MemoryUrlDatabase::Count() const {
    std::lock_guard<std::mutex> Lock(mutex_);
    return pairs_.size();
}

void MemoryUrlDatabase::Clear() {
    std::lock_guard<std::mutex> Lock(mutex_);
    pairs_.clear();
}

// ---- The engine in use --------------------------------------------------------------------------

namespace {

std::mutex& EngineMutex() {
    static std::mutex M;
    return M;
}

std::shared_ptr<UrlDatabaseEngine>& EngineSlot() {
    // Never destroyed, so sessions that outlive static destruction stay valid.
    static auto* Slot = new std::shared_ptr<UrlDatabaseEngine>();
    return *Slot;
}

bool DatabaseOff() { return Engine().NoDatabase; }

// The shared name cache of "TS_" handles: key form name -> URL. Guarded by UrlDatabaseLock.
std::unordered_map<std::string, std::string>& NameCache() {
    static auto* Cache = new std::unordered_map<std::string, std::string>();
    return *Cache;
}

// The caller holds UrlDatabaseLock. A full cache is emptied as a whole when a new key arrives,
// which then becomes its only entry; a key already present neither clears the cache nor changes
// its URL.
void CacheName(const std::string& Key, const std::string& Url) {
    auto& Cache = NameCache();
    if (Cache.size() >= kUrlNameCacheLimit && Cache.find(Key) == Cache.end()) Cache.clear();
    Cache.emplace(Key, Url);
}

bool UsesNameCache(const TDBURLs2& Handle) { return Handle.SessionName().starts_with("TS_"); }

}  // namespace

// The two locks are taken one after the other, never nested. SessionOf takes EngineMutex while it
// holds UrlDatabaseLock, so nesting them the other way round here could deadlock. Handles other
// than the global one keep their present session until they are closed or reopened.
void SetUrlDatabaseEngine(std::shared_ptr<UrlDatabaseEngine> NewEngine) {
    {
        std::lock_guard<std::mutex> Lock(EngineMutex());
        EngineSlot() = std::move(NewEngine);
    }
    {
        CriticalSectionGuard Lock(EngineLocks().UrlDatabaseLock);
        // The cached pairs came from the previous engine and may not exist in the new one.
        NameCache().clear();
    }
    // The program-wide handle moves to the new engine on its next use.
    OpenUrlDatabase(GlobalUrlDatabase(), "");
}

// Makes the default table engine on first use, or again after a null engine was set. The returned
// shared_ptr keeps the engine alive for the caller even if another one is installed meanwhile.
std::shared_ptr<UrlDatabaseEngine> CurrentUrlDatabaseEngine() {
    std::lock_guard<std::mutex> Lock(EngineMutex());
    if (!EngineSlot()) {
        std::string Folder = GetDataDir();
        if (Folder.empty()) Folder = DefaultDataFolder();
        EngineSlot() = std::make_shared<SqliteUrlDatabase>(Folder);
    }
    return EngineSlot();
}

size_t UrlNameCacheCount() {
    CriticalSectionGuard Lock(EngineLocks().UrlDatabaseLock);
    return NameCache().size();
}

// ---- Handles ------------------------------------------------------------------------------------

TDBURLs2::~TDBURLs2() = default;

// The handle's session, made on first use; null with "/nodb" or when the engine made none.
UrlDatabaseSession* SessionOf(TDBURLs2& Handle) {
    if (DatabaseOff()) return nullptr;
    if (!Handle.prepared_) {
        CriticalSectionGuard Lock(EngineLocks().UrlDatabaseLock);
        if (!Handle.prepared_) {
            // Marks the attempt, not its success: when the engine makes no session, the null is
            // remembered and not retried until the handle is opened or closed again.
            Handle.prepared_ = true;
            Handle.session_ = CurrentUrlDatabaseEngine()->OpenSession(Handle.sessionName_);
        }
    }
    return Handle.session_.get();
}

// Opens nothing yet: it drops the old session and notes the name, and SessionOf asks the engine
// for a session on the next use.
void OpenUrlDatabase(TDBURLs2& Handle, std::string_view SessionName) {
    CriticalSectionGuard Lock(EngineLocks().UrlDatabaseLock);
    Handle.session_.reset();
    Handle.prepared_ = false;
    Handle.sessionName_ = std::string(SessionName);
}

// The session name is kept, so using the handle after this opens a new session under the same
// name.
void CloseUrlDatabase(TDBURLs2& Handle) {
    CriticalSectionGuard Lock(EngineLocks().UrlDatabaseLock);
    Handle.session_.reset();
    Handle.prepared_ = false;
}

// Both storing and looking up go through this form, so spellings that differ only in ASCII case or
// slash direction meet in one entry: "C:\Sites\A.htm" gives "c:/sites/a.htm".
std::string UrlDatabaseKey(std::string_view Name) {
    std::string Key = LowerAscii(Name);
    for (char& Ch : Key)
        if (Ch == '\\') Ch = '/';
    return Key;
}

TDBURLs2& GlobalUrlDatabase() {
    // Allocated once and never freed, so the handle stays usable during static destruction.
    static TDBURLs2* Handle = [] {
        auto* H = new TDBURLs2();
        OpenUrlDatabase(*H, "");
        return H;
    }();
    return *Handle;
}

// The answer is no success flag: true comes back only for a null handle with the database on, and
// false in the other cases, whether or not the pair was stored.
bool AddUrlOfFile(std::string_view Name, std::string_view Url, TDBURLs2* Handle) {
    if (DatabaseOff()) return false;
    if (Handle == nullptr) return true;
    const std::string Key = UrlDatabaseKey(Name);
    if (UsesNameCache(*Handle)) {
        CriticalSectionGuard Lock(EngineLocks().UrlDatabaseLock);
        // A cached key was added or found earlier, so the engine is not asked to store it again.
        if (NameCache().count(Key) != 0) return false;
        CacheName(Key, std::string(Url));
    }
    const bool Shared = Handle == &GlobalUrlDatabase();
    // The global handle is shared between threads, so its session is used under the lock.
    // SessionOf enters the same lock again on first use, which is why the lock has to be
    // re-entrant. Other handles reach their session without it.
    if (Shared) EngineLocks().UrlDatabaseLock.Enter();
    if (UrlDatabaseSession* S = SessionOf(*Handle)) S->Store(Key, std::string(Url));
    if (Shared) EngineLocks().UrlDatabaseLock.Leave();
    return false;
}

// Name is both input and output: a hit replaces the file name with its URL, a miss leaves it
// untouched.
bool LookupUrlOfFile(std::string& Name, TDBURLs2* Handle) {
    if (DatabaseOff() || Handle == nullptr) return false;
    const bool Shared = Handle == &GlobalUrlDatabase();
    if (Shared) EngineLocks().UrlDatabaseLock.Enter();
    const std::string Key = UrlDatabaseKey(Name);
    const bool Cached = UsesNameCache(*Handle);
    bool Found = false;
    std::string Url;
    if (Cached) {
        CriticalSectionGuard Lock(EngineLocks().UrlDatabaseLock);
        const auto It = NameCache().find(Key);
        if (It != NameCache().end()) {
            Url = It->second;
            Found = true;
        }
    }
    if (!Found) {
        if (UrlDatabaseSession* S = SessionOf(*Handle)) Found = S->Find(Key, Url);
        // Only hits are cached, so a name that misses now can still be found once its pair has
        // been added.
        if (Found && Cached) {
            CriticalSectionGuard Lock(EngineLocks().UrlDatabaseLock);
            CacheName(Key, Url);
        }
    }
    if (Shared) EngineLocks().UrlDatabaseLock.Leave();
    if (Found) Name = std::move(Url);
    return Found;
}

std::string RandomSessionName(std::string_view Prefix) {
    // Both bounds are included, which gives 10000 possible names; two calls can return the same
    // one.
    std::uniform_int_distribution<int> Dist(0, 9999);
    return std::string(Prefix) + std::to_string(Dist(ThreadRandom()));
}

// The process id separates running processes and the atomic counter separates calls within one:
// with process id 4120 and prefix "TS_" the first call gives "TS_4120_1", the next "TS_4120_2".
std::string UniqueSessionName(std::string_view Prefix) {
    static std::atomic<std::uint64_t> Next{0};
    return std::string(Prefix) + std::to_string(::getpid()) + "_" + std::to_string(++Next);
}

// A prefix that begins with "TS_" also makes the handle use the shared name cache.
TScopedUrlDatabase::TScopedUrlDatabase(std::string_view Prefix) { OpenUrlDatabase(handle_, UniqueSessionName(Prefix)); }

TScopedUrlDatabase::~TScopedUrlDatabase() { CloseUrlDatabase(handle_); }

}  // namespace tw
