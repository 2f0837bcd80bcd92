#include "foundation/file_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tw::filenames {

namespace {

bool IsSep(char C) { return C == '\\' || C == '/'; }

// Hashes text of either kind, so that the maps below are searched with a part of a path without
// making a string of it first.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view S) const noexcept {
        return std::hash<std::string_view>{}(S);
    }
};
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// The first separator at or after P (End when there is none). Eight bytes are tested at a time
// where the machine reads them lowest address first: a byte equal to '\\' or '/' leaves a zero
// byte in the word XORed with that character repeated, and the lowest such byte is found
// exactly (the borrows of the test only ever mark bytes above it).
const char* NextSep(const char* P, const char* End) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighs = 0x8080808080808080ull;
        while (End - P >= 8) {
            uint64_t w;
            std::memcpy(&w, P, 8);
            const uint64_t back = w ^ (kOnes * uint8_t('\\'));
            const uint64_t slash = w ^ (kOnes * uint8_t('/'));
            const uint64_t zero = (((back - kOnes) & ~back) | ((slash - kOnes) & ~slash)) & kHighs;
            if (zero) return P + (std::countr_zero(zero) >> 3);
            P += 8;
        }
    }
    while (P != End && !IsSep(*P)) ++P;
    return P;
}

// S in ASCII lower case, written over Out.
void LowerInto(std::string_view S, std::string& Out) {
    Out.assign(S);
    for (char& c : Out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

// A folder's names by their lower-case form. When several names fold to the same form the
// smallest in byte order stands for them, so the choice never depends on the listing order.
struct FolderEntry {
    struct timespec mtime {};
    // The folder's change time when the listing was last known to be current.
    struct timespec ctime {};
    // The file routines made the folder themselves while the program runs (its listing began
    // empty) and every change of its entries they make is noted here: the listing answers
    // without a look at the folder's time. A name with its exact spelling is still looked at
    // on disk by every caller; only the match by letter case trusts the listing.
    bool made = false;
    dev_t dev = 0;
    ino_t ino = 0;
    // The listing was taken so soon after the folder's last change that another change within
    // the same clock tick would not have moved the folder's time: a miss is then not trusted
    // and the folder is read again. Changes through the file routines themselves clear it.
    bool racy = false;
    // Lower-case form -> the spelling that stands for it and how many names fold to it (a
    // count above one only ever errs high, which costs a fresh listing on a removal).
    struct Name {
        std::string spelling;
        uint32_t count = 0;
    };
    TextMap<Name> names;
    size_t bytes = 0;
    size_t total = 0;  // the sum of the names' counts
    // Its place among the folders by last use (set when it joins the cache).
    std::list<std::string>::iterator use;
};

// Longer than a tick of the clock that stamps folder changes.
constexpr int64_t kTickNs = 20'000'000;

int64_t Ns(const struct timespec& T) { return int64_t(T.tv_sec) * 1'000'000'000 + T.tv_nsec; }

// Bounds on what the cache keeps (the folders shared out evenly over its shards); beyond them
// the folders used longest ago leave it. A crawl writes into many folders by turns (a site of
// folders of a hundred pages has a thousand folders on the go at once): a bound below that, or a
// cache that started afresh when full, had every look-up of a new name read its folder again.
constexpr size_t kMaxFolders = 4096;
constexpr size_t kMaxBytes = 64u << 20;

// A folder being read without the lock, and the changes the file routines noted in it
// meanwhile: the listing may or may not show each of them, so they are made on it again
// before it joins the cache. Past kMaxWatchedChanges, or after a change that needs a fresh
// listing, the listing answers its own look and is not kept.
struct ScanWatch {
    int readers = 0;
    struct Change {
        bool created = false;
        std::string name;
    };
    std::vector<Change> changes;
    bool spoilt = false;
    // The latest folder times the notes brought (zero when none did).
    struct timespec mtime {};
    struct timespec ctime {};
};
constexpr size_t kMaxWatchedChanges = 4096;

// The cache is split by folder into shards, each with its own lock, so that threads working in
// different folders never wait for each other. The folders leave each shard by its own last
// use; the bound on names' bytes is the whole cache's.
constexpr size_t kShards = 16;
struct Shard {
    std::mutex mutex;
    TextMap<FolderEntry> cache;
    // The shard's folders by last use, the latest first.
    std::list<std::string> use;
    // The folders being read, with the changes noted meanwhile.
    std::unordered_map<std::string, ScanWatch> scans;
    // Told when a folder's last reader is done.
    std::condition_variable readDone;
};
Shard gShards[kShards];
Shard& ShardOf(std::string_view Folder) {
    return gShards[std::hash<std::string_view>{}(Folder) % kShards];
}
std::atomic<size_t> gMaxFoldersPerShard{kMaxFolders / kShards};
std::atomic<size_t> gBytes{0};
std::atomic<size_t> gListings{0};
std::function<void(const std::string&)> gReadHook;  // set by tests before any look-up

// Folders reached through case-insensitive matches: the absolute folder as asked for -> its
// components as spelled on disk and the folder's identity. An entry counts only while that
// folder still exists as the same folder; without it every look-up of a name beneath a folder
// spelled differently on disk walked the whole path one component at a time.
struct MatchedFolder {
    std::vector<std::string> parts;
    dev_t dev = 0;
    ino_t ino = 0;
};
constexpr size_t kMaxMatchedFolders = 1024;
std::mutex gMatchedMutex;
std::unordered_map<std::string, MatchedFolder> gMatched;

// Folders with changes of the file routines under way (see OwnChange) and how many. Its own
// mutex, so that a change never waits for a listing; taken after a shard's when both are held.
std::mutex gPendingMutex;
std::unordered_map<std::string, int> gPending;

bool OwnChangePending(const std::string& Folder) {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    return gPending.count(Folder) != 0;
}

bool SameTime(const struct timespec& A, const struct timespec& B) {
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

void DropLocked(Shard& S, const std::string& Folder) {
    auto it = S.cache.find(Folder);
    if (it == S.cache.end()) return;
    gBytes -= it->second.bytes;
    S.use.erase(it->second.use);
    S.cache.erase(it);
}

// Drops the entry of Folder, in whichever shard it is.
void DropFolder(const std::string& Folder) {
    Shard& s = ShardOf(Folder);
    std::lock_guard<std::mutex> lock(s.mutex);
    DropLocked(s, Folder);
}

void TouchLocked(Shard& S, FolderEntry& E) {
    if (E.use != S.use.begin()) S.use.splice(S.use.begin(), S.use, E.use);
}

// Lets the shard's folders used longest ago leave it until it holds at most Folders and the
// cache has room for Bytes more names' bytes (or the shard holds nothing more to let go).
void LeaveRoomLocked(Shard& S, size_t Folders, size_t Bytes) {
    while (!S.use.empty() && (S.cache.size() > Folders || gBytes + Bytes > kMaxBytes)) {
        const std::string oldest = S.use.back();
        DropLocked(S, oldest);
    }
}

// Puts E in the shard as Folder's entry (none there yet), the latest used.
TextMap<FolderEntry>::iterator InsertLocked(Shard& S, const std::string& Folder, FolderEntry&& E) {
    LeaveRoomLocked(S, gMaxFoldersPerShard - 1, E.bytes);
    gBytes += E.bytes;
    auto it = S.cache.emplace(Folder, std::move(E)).first;
    S.use.push_front(Folder);
    it->second.use = S.use.begin();
    return it;
}

// One more name folding to N's form; the smallest spelling stands for them all. The entry's
// total follows the count.
void AddSpelling(FolderEntry& E, FolderEntry::Name& N, std::string Name) {
    const uint32_t before = N.count;
    if (N.count == 0 || Name < N.spelling) {
        if (N.count != 0 && N.spelling != Name) ++N.count;
        N.spelling = std::move(Name);
        if (N.count == 0) N.count = 1;
    } else if (Name != N.spelling) {
        ++N.count;
    }
    E.total += N.count - before;
}

// The entry of Folder when the file routines made it (see FolderEntry::made); null otherwise.
FolderEntry* MadeLocked(Shard& S, std::string_view Folder) {
    auto it = S.cache.find(Folder);
    if (it == S.cache.end() || !it->second.made) return nullptr;
    TouchLocked(S, it->second);
    return &it->second;
}

// What one name costs the cache: both its forms and the map's node.
size_t NameBytes(const std::string& Lower, const std::string& Name) {
    return Lower.size() + Name.size() + 64;
}

// Adds Name to E's names; the bytes the entry grew by (the cache's total is the caller's).
size_t AddName(FolderEntry& E, std::string Name) {
    std::string lower = LowerAscii(Name);
    const size_t size = NameBytes(lower, Name);
    auto [it, added] = E.names.try_emplace(std::move(lower));
    if (added) E.bytes += size;
    AddSpelling(E, it->second, std::move(Name));
    return added ? size : 0;
}

// Takes Name out of E's names: the bytes the entry shrank by, or nothing when other names fold
// to the same form (which of them stands then needs a listing: Whole turns false).
size_t RemoveName(FolderEntry& E, const std::string& Name, bool& Whole) {
    std::string lower = LowerAscii(Name);
    auto n = E.names.find(lower);
    Whole = true;
    if (n == E.names.end()) return 0;
    if (n->second.count > 1 || n->second.spelling != Name) {
        Whole = false;
        return 0;
    }
    const size_t size = NameBytes(lower, Name);
    E.bytes -= size;
    E.total -= n->second.count;
    E.names.erase(n);
    return size;
}

// The watch of Folder while some look reads it; null otherwise.
ScanWatch* WatchLocked(Shard& S, const std::string& Folder) {
    if (S.scans.empty()) return nullptr;
    auto it = S.scans.find(Folder);
    return it == S.scans.end() ? nullptr : &it->second;
}

void WatchChangeLocked(Shard& S, const std::string& Folder, bool Created, const std::string& Name) {
    ScanWatch* w = WatchLocked(S, Folder);
    if (!w || w->spoilt) return;
    if (w->changes.size() >= kMaxWatchedChanges) {
        w->spoilt = true;
        w->changes.clear();
        return;
    }
    w->changes.push_back({Created, Name});
}

void WatchTimesLocked(Shard& S, const std::string& Folder, const struct stat* St) {
    ScanWatch* w = WatchLocked(S, Folder);
    if (!w) return;
    if (!St || !S_ISDIR(St->st_mode)) {
        w->spoilt = true;
        return;
    }
    if (Ns(St->st_mtim) > Ns(w->mtime)) w->mtime = St->st_mtim;
    if (Ns(St->st_ctim) > Ns(w->ctime)) w->ctime = St->st_ctim;
}

// Reads Folder into E without the cache's lock; false when it cannot be read. The folder's
// times are taken once its watch is in place: a change of ours after them is in the watch, and
// one before them is in the listing.
bool ReadFolder(const std::string& Folder, FolderEntry& E) {
    struct stat St {};
    if (stat(Folder.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) return false;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Closed however the read ends: taking in the names may run out of memory.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(Folder.c_str()), closedir);
    if (!dir) return false;
    DIR* d = dir.get();
    gListings.fetch_add(1, std::memory_order_relaxed);
    if (gReadHook) gReadHook(Folder);
    E = FolderEntry{};
    E.mtime = St.st_mtim;
    E.ctime = St.st_ctim;
    E.dev = St.st_dev;
    E.ino = St.st_ino;
    E.racy = Ns(now) - Ns(St.st_mtim) < kTickNs;
    while (struct dirent* de = readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        AddName(E, std::move(name));
    }
    return true;
}

// Makes on E the changes noted while it was read; false when it is not to be kept.
bool ApplyWatched(FolderEntry& E, const ScanWatch& W) {
    if (W.spoilt) return false;
    for (const ScanWatch::Change& c : W.changes) {
        if (c.created) {
            AddName(E, c.name);
        } else {
            bool whole = true;
            RemoveName(E, c.name, whole);
            if (!whole) return false;
        }
    }
    if (!W.changes.empty()) E.racy = false;
    if (Ns(W.mtime) > Ns(E.mtime)) E.mtime = W.mtime;
    if (Ns(W.ctime) > Ns(E.ctime)) E.ctime = W.ctime;
    return true;
}

// Ends a reader of a folder: its watch goes with the last one, and the look-ups waiting for the
// listing look again. However the read ends (an exception included), or they would wait for
// ever; the lock is taken here unless EndLocked was called under it.
struct ReadEnd {
    Shard& S;
    const std::string& Folder;
    bool ended = false;

    void EndLocked() {
        ended = true;
        auto w = S.scans.find(Folder);
        if (--w->second.readers == 0) {
            S.scans.erase(w);
            S.readDone.notify_all();
        }
    }
    ~ReadEnd() {
        if (ended) return;
        std::lock_guard<std::mutex> lock(S.mutex);
        EndLocked();
    }
};

// The on-disk spelling of Part in Folder matched without regard to ASCII case; empty when
// there is none. `Rescan` forces a fresh listing. `Known` is a stat of Folder the caller has
// just taken, to spare another one. The lock is taken only around the cache's own work: the
// stats and the listing are made without it, so no other look-up or note waits for the disk.
std::string Lookup(const std::string& Folder, const std::string& Part, bool Rescan,
                   const struct stat* Known = nullptr) {
    const std::string lower = LowerAscii(Part);
    struct stat st {};
    bool have = Known != nullptr;
    bool fresh = false;  // st was taken by this look, after the cache was last asked
    if (Known) st = *Known;
    Shard& s = ShardOf(Folder);
    for (;;) {
        if (!have) {
            if (stat(Folder.c_str(), &st) != 0) st.st_mode = 0;
            have = fresh = true;
        }
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            if (!Rescan) {
                if (const FolderEntry* made = MadeLocked(s, Folder)) {
                    auto n = made->names.find(lower);
                    return n == made->names.end() ? std::string() : n->second.spelling;
                }
            }
            if (!S_ISDIR(st.st_mode)) {
                DropLocked(s, Folder);
                return {};
            }
            auto it = s.cache.find(Folder);
            if (!Rescan && it != s.cache.end() && it->second.dev == st.st_dev &&
                it->second.ino == st.st_ino) {
                FolderEntry& e = it->second;
                // The stat was taken before the lock: notes of other threads' changes may have
                // moved the remembered time past it since. The folder's change time is set by
                // the system alone (never back): a listing brought up to date after that stat
                // was taken was current after the look began, and answers for it. Only a change
                // the listing has not seen needs a new stat (the caller's may be older).
                const bool current = SameTime(e.mtime, st.st_mtim) || Ns(st.st_ctim) < Ns(e.ctime);
                if (!current && !fresh) {
                    have = false;
                    continue;
                }
                // A folder time that moved while one of our own changes is under way is that
                // change's: its note brings the listing up to date.
                if (current || OwnChangePending(Folder)) {
                    TouchLocked(s, e);
                    auto n = e.names.find(lower);
                    if (n != e.names.end()) return n->second.spelling;
                    if (!e.racy) return {};
                    // A miss in a listing taken within a tick of the folder's last change is
                    // not trusted: read it again.
                }
            }
            // Another look is reading the folder: its listing will answer this one too.
            if (!Rescan && WatchLocked(s, Folder)) {
                s.readDone.wait(lock, [&] { return WatchLocked(s, Folder) == nullptr; });
                // The stat in hand was taken before that listing was: checked as a caller's.
                fresh = false;
                continue;
            }
            ++s.scans[Folder].readers;
        }
        ReadEnd end{s, Folder};
        FolderEntry e;
        const bool read = ReadFolder(Folder, e);
        std::lock_guard<std::mutex> lock(s.mutex);
        const bool keep = read && ApplyWatched(e, s.scans.find(Folder)->second);
        end.EndLocked();
        if (!read) {
            DropLocked(s, Folder);
            return {};
        }
        auto n = e.names.find(lower);
        std::string answer = n == e.names.end() ? std::string() : n->second.spelling;
        // The listing of a folder the file routines made stays unless this look was made because
        // it proved wrong (a name in it was gone).
        auto it = s.cache.find(Folder);
        if (keep && (it == s.cache.end() || !it->second.made || Rescan)) {
            DropLocked(s, Folder);
            InsertLocked(s, Folder, std::move(e));
        }
        return answer;
    }
}

bool Exists(const std::string& Path) {
    struct stat st {};
    return lstat(Path.c_str(), &st) == 0;
}

std::string Child(const std::string& Folder, const std::string& Name) {
    if (Folder.empty() || Folder == ".") return Name;
    if (Folder.back() == '/') return Folder + Name;
    return Folder + "/" + Name;
}

}  // namespace

std::string LowerAscii(std::string_view S) {
    std::string r;
    LowerInto(S, r);
    return r;
}

SplitName Split(std::string_view Name) {
    SplitName r;
    r.absolute = !Name.empty() && IsSep(Name.front());
    // One allocation for the list of components rather than one per doubling.
    r.parts.reserve(size_t(std::count_if(Name.begin(), Name.end(), IsSep)) + 1);
    size_t i = 0;
    while (i < Name.size()) {
        while (i < Name.size() && IsSep(Name[i])) ++i;
        size_t j = i;
        while (j < Name.size() && !IsSep(Name[j])) ++j;
        if (j == i) break;
        std::string part(Name.substr(i, j - i));
        i = j;
        if (part == ".") continue;
        if (part == "..") {
            if (!r.parts.empty() && r.parts.back() != "..") {
                r.parts.pop_back();
            } else if (!r.absolute) {
                r.parts.push_back(part);
            }
            continue;
        }
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
        if (part.empty()) continue;
        r.parts.push_back(std::move(part));
    }
    return r;
}

std::string Join(bool Absolute, const std::vector<std::string>& Parts, size_t Count) {
    std::string r = Absolute ? "/" : "";
    size_t length = r.size();
    for (size_t k = 0; k < Count && k < Parts.size(); ++k) length += Parts[k].size() + 1;
    r.reserve(length);
    for (size_t k = 0; k < Count && k < Parts.size(); ++k) {
        if (k) r += '/';
        r += Parts[k];
    }
    if (r.empty()) r = ".";
    return r;
}

std::string Join(const SplitName& S) { return Join(S.absolute, S.parts, S.parts.size()); }

std::string SystemPathOf(std::string_view Name) {
    // Written straight into a buffer of the name's size (the path is never longer: a separator
    // run becomes one "/", and a leading one stays as the root).
    std::string r(Name.size(), '\0');
    char* const out = r.data();
    size_t n = 0;
    const char* p = Name.data();
    const char* const end = p + Name.size();
    const size_t root = !Name.empty() && IsSep(Name.front()) ? 1 : 0;
    if (root) out[n++] = '/';
    while (p != end) {
        while (p != end && IsSep(*p)) ++p;
        if (p == end) break;
        const char* const from = p;
        p = NextSep(p, end);
        // A component ending in a dot or a blank (".", ".." among them) is changed or dropped
        // by the split: it decides.
        const char last = p[-1];
        if (last == '.' || last == ' ') return Join(Split(Name));
        if (n > root) out[n++] = '/';
        std::memcpy(out + n, from, size_t(p - from));
        n += size_t(p - from);
    }
    if (n == 0) return ".";
    r.resize(n);
    return r;
}

Resolved Resolve(std::string_view Name, bool ExactMissing) {
    Resolved r;
    // No file's name holds a NUL byte; the system would read only the part before it, which
    // names another file or folder. Such a name resolves to nothing, as an empty one does.
    if (Name.empty() || Name.find('\0') != std::string_view::npos) return r;
    r.split = Split(Name);
    r.path = Join(r.split);
    if (!ExactMissing && Exists(r.path)) {
        r.exists = true;
        r.existingParts = r.split.parts.size();
        return r;
    }
    std::string cur = r.split.absolute ? "/" : ".";
    size_t n = r.split.parts.size();
    size_t from = 0;
    // Most names asked for lie in a folder that exists: as spelled, or as found by case
    // before. Start there instead of at the root.
    std::string parentKey;
    struct stat parentSt {};
    bool lastChecked = false;  // the last component is known to be missing as spelled
    bool haveParentSt = false;  // parentSt is a fresh stat of the folder the walk starts in
    bool respelled = false;     // a component took its spelling on disk: the path is made again
    if (r.split.absolute && n >= 2) {
        parentKey = Join(true, r.split.parts, n - 1);
        struct stat& st = parentSt;
        bool made = false;
        {
            Shard& s = ShardOf(parentKey);
            std::lock_guard<std::mutex> lock(s.mutex);
            made = MadeLocked(s, parentKey) != nullptr;
        }
        if (made) {
            // A folder the file routines made: its listing answers for the other letter cases.
            from = n - 1;
            cur = parentKey;
            parentKey.clear();
            lastChecked = true;
        } else if (stat(parentKey.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            from = n - 1;
            cur = parentKey;
            parentKey.clear();  // nothing to remember
            lastChecked = true;  // cur + last part is r.path, which is missing
            haveParentSt = true;
        } else {
            MatchedFolder known;
            {
                std::lock_guard<std::mutex> lock(gMatchedMutex);
                auto it = gMatched.find(parentKey);
                if (it != gMatched.end()) known = it->second;
            }
            if (!known.parts.empty()) {
                std::string real = Join(true, known.parts, known.parts.size());
                if (stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == known.dev &&
                    st.st_ino == known.ino) {
                    for (size_t k = 0; k + 1 < n; ++k) r.split.parts[k] = std::move(known.parts[k]);
                    respelled = true;
                    from = n - 1;
                    cur = std::move(real);
                    parentKey.clear();
                    haveParentSt = true;
                }
            }
        }
    }
    for (size_t k = from; k < n; ++k) {
        if (k + 1 == n && !parentKey.empty()) {
            // The folder was found by case: remember its spelling for the next name in it.
            struct stat st {};
            if (stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                MatchedFolder m;
                m.parts.assign(r.split.parts.begin(), r.split.parts.begin() + std::ptrdiff_t(n - 1));
                m.dev = st.st_dev;
                m.ino = st.st_ino;
                std::lock_guard<std::mutex> lock(gMatchedMutex);
                if (gMatched.size() >= kMaxMatchedFolders) gMatched.clear();
                gMatched[parentKey] = std::move(m);
            }
        }
        std::string& part = r.split.parts[k];
        const bool known = lastChecked && k == from;
        if (part == "..") {
            cur = Child(cur, part);
            continue;
        }
        if (!known) {
            std::string cand = Child(cur, part);
            if (Exists(cand)) {
                cur = std::move(cand);
                continue;
            }
        }
        std::string match =
            Lookup(cur, part, false, haveParentSt && k == from ? &parentSt : nullptr);
        // A name the cache remembers may have gone meanwhile: look again.
        if (!match.empty() && !Exists(Child(cur, match))) match = Lookup(cur, part, true);
        if (match.empty()) {
            r.existingParts = k;
            if (respelled) r.path = Join(r.split);
            return r;
        }
        part = match;
        respelled = true;
        cur = Child(cur, match);
    }
    r.exists = true;
    r.existingParts = n;
    if (respelled) r.path = Join(r.split);
    return r;
}

bool CountNames(const std::string& Folder, size_t& Count) {
    (void)Lookup(Folder, std::string(1, '\0'), false);
    Shard& s = ShardOf(Folder);
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.cache.find(Folder);
    if (it == s.cache.end()) return false;
    Count = it->second.total;
    return true;
}

Noted NotedEntry(const std::string& SystemPath) {
    std::string_view child = SystemPath;
    std::string lower;
    // The nearest folder on the way up that the routines made answers: the name itself when it
    // is the name's folder; otherwise a folder on the way that it lacks is missing, and so is
    // everything beneath it (one it has may hold anything).
    for (;;) {
        const std::string_view folder = ParentView(child);
        if (folder.size() >= child.size()) return Noted::Unknown;  // at the top
        LowerInto(LastPartView(child), lower);
        bool made = false;
        bool has = false;
        {
            Shard& s = ShardOf(folder);
            std::lock_guard<std::mutex> lock(s.mutex);
            if (const FolderEntry* e = MadeLocked(s, folder)) {
                made = true;
                has = e->names.find(std::string_view(lower)) != e->names.end();
            }
        }
        if (made) {
            if (child.size() == SystemPath.size()) return has ? Noted::Present : Noted::Absent;
            return has ? Noted::Unknown : Noted::Absent;
        }
        child = folder;
    }
}

bool MadeFolder(const std::string& SystemPath) {
    Shard& s = ShardOf(SystemPath);
    std::lock_guard<std::mutex> lock(s.mutex);
    return MadeLocked(s, SystemPath) != nullptr;
}

std::string MatchInFolder(const std::string& Folder, const std::string& Part) {
    std::string match = Lookup(Folder, Part, false);
    // A name the cache remembers may have gone meanwhile: look again.
    if (!match.empty() && !Exists(Child(Folder, match))) match = Lookup(Folder, Part, true);
    return match;
}

std::string_view ParentView(std::string_view SystemPath) {
    const size_t p = SystemPath.rfind('/');
    if (p == std::string_view::npos) return ".";
    if (p == 0) return "/";
    return SystemPath.substr(0, p);
}

std::string_view LastPartView(std::string_view SystemPath) {
    const size_t p = SystemPath.rfind('/');
    return p == std::string_view::npos ? SystemPath : SystemPath.substr(p + 1);
}

std::string ParentOf(const std::string& SystemPath) { return std::string(ParentView(SystemPath)); }

std::string LastPartOf(const std::string& SystemPath) {
    return std::string(LastPartView(SystemPath));
}

namespace {

// The folder entry of a change the file routines themselves made in Folder, with the folder's
// new time taken as known (so the change does not force a fresh listing); null when the folder
// is not cached or is no longer the same folder. Changes made by others after this one still
// move the folder's time away from the one remembered here, and the next look lists it again.
// St is a stat of the folder taken after the change (null: it failed); taken before the lock,
// so that no other look-up waits for it. A later note may hold an older time than one already
// taken (the notes of two writers passing each other): the later time stays.
FolderEntry* OwnChangeLocked(Shard& S, const std::string& Folder, const struct stat* St) {
    auto it = S.cache.find(Folder);
    if (it == S.cache.end()) return nullptr;
    if (!St || !S_ISDIR(St->st_mode) || St->st_dev != it->second.dev ||
        St->st_ino != it->second.ino) {
        DropLocked(S, Folder);
        return nullptr;
    }
    FolderEntry& e = it->second;
    if (Ns(St->st_mtim) > Ns(e.mtime)) e.mtime = St->st_mtim;
    if (Ns(St->st_ctim) > Ns(e.ctime)) e.ctime = St->st_ctim;
    e.racy = false;
    return &e;
}

// A stat of Folder for OwnChangeLocked; null when it failed.
const struct stat* StatFolder(const std::string& Folder, struct stat& St) {
    return stat(Folder.c_str(), &St) == 0 ? &St : nullptr;
}

}  // namespace

namespace {

void CreatedLocked(FolderEntry& E, std::string Name) { gBytes += AddName(E, std::move(Name)); }

// False when the folder's entry had to go (other names fold to the removed one's form).
bool RemovedLocked(Shard& S, const std::string& Folder, FolderEntry& E, const std::string& Name) {
    bool whole = true;
    gBytes -= RemoveName(E, Name, whole);
    // Other names fold to the same form: which of them stands now needs a listing.
    if (!whole) DropLocked(S, Folder);
    return whole;
}

}  // namespace

void NoteCreated(const std::string& SystemPath) {
    const std::string folder = ParentOf(SystemPath);
    const std::string name = LastPartOf(SystemPath);
    Shard& s = ShardOf(folder);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        WatchChangeLocked(s, folder, true, name);
        if (FolderEntry* made = MadeLocked(s, folder)) {
            CreatedLocked(*made, name);
            return;
        }
    }
    struct stat st {};
    const struct stat* now = StatFolder(folder, st);
    std::lock_guard<std::mutex> lock(s.mutex);
    WatchTimesLocked(s, folder, now);
    FolderEntry* e = OwnChangeLocked(s, folder, now);
    if (e) CreatedLocked(*e, name);
}

void NoteRemoved(const std::string& SystemPath) {
    const std::string folder = ParentOf(SystemPath);
    const std::string name = LastPartOf(SystemPath);
    // A folder that went takes its own entry along.
    DropFolder(SystemPath);
    Shard& s = ShardOf(folder);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        WatchChangeLocked(s, folder, false, name);
        if (FolderEntry* made = MadeLocked(s, folder)) {
            RemovedLocked(s, folder, *made, name);
            return;
        }
    }
    struct stat st {};
    const struct stat* now = StatFolder(folder, st);
    std::lock_guard<std::mutex> lock(s.mutex);
    WatchTimesLocked(s, folder, now);
    FolderEntry* e = OwnChangeLocked(s, folder, now);
    if (e) RemovedLocked(s, folder, *e, name);
}

void NoteRenamed(const std::string& Folder, const std::string& From, const std::string& To) {
    // A folder renamed away takes its entry along.
    DropFolder(Child(Folder, From));
    Shard& s = ShardOf(Folder);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        WatchChangeLocked(s, Folder, false, From);
        WatchChangeLocked(s, Folder, true, To);
        if (FolderEntry* made = MadeLocked(s, Folder)) {
            if (RemovedLocked(s, Folder, *made, From)) CreatedLocked(*made, To);
            return;
        }
    }
    struct stat st {};
    const struct stat* now = StatFolder(Folder, st);
    std::lock_guard<std::mutex> lock(s.mutex);
    WatchTimesLocked(s, Folder, now);
    FolderEntry* e = OwnChangeLocked(s, Folder, now);
    if (e && RemovedLocked(s, Folder, *e, From)) CreatedLocked(*e, To);
}

bool NoteMakingFolder(const std::string& SystemPath) {
    Shard& s = ShardOf(SystemPath);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.cache.count(SystemPath) != 0) return false;
    FolderEntry e;
    e.made = true;
    InsertLocked(s, SystemPath, std::move(e));
    return true;
}

void NoteFolderNotMade(const std::string& SystemPath) {
    Shard& s = ShardOf(SystemPath);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (MadeLocked(s, SystemPath)) DropLocked(s, SystemPath);
}

OwnChange::OwnChange(std::string FolderPath) : folder_(std::move(FolderPath)) {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    ++gPending[folder_];
}

OwnChange::~OwnChange() {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    auto it = gPending.find(folder_);
    if (it != gPending.end() && --it->second <= 0) gPending.erase(it);
}

size_t FolderListings() { return gListings.load(std::memory_order_relaxed); }

void ForgetMadeFolders() {
    for (Shard& s : gShards) {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto it = s.cache.begin(); it != s.cache.end();) {
            if (it->second.made) {
                gBytes -= it->second.bytes;
                s.use.erase(it->second.use);
                it = s.cache.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void ClearCache() {
    for (Shard& s : gShards) {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& [folder, e] : s.cache) gBytes -= e.bytes;
        s.cache.clear();
        s.use.clear();
    }
    std::lock_guard<std::mutex> lock(gMatchedMutex);
    gMatched.clear();
}

void SetFolderReadHookForTest(std::function<void(const std::string&)> Hook) {
    gReadHook = std::move(Hook);
}

void SetMaxCachedFoldersForTest(size_t Folders) {
    gMaxFoldersPerShard = std::max<size_t>(1, (Folders == 0 ? kMaxFolders : Folders) / kShards);
    for (Shard& s : gShards) {
        std::lock_guard<std::mutex> lock(s.mutex);
        LeaveRoomLocked(s, gMaxFoldersPerShard, 0);
    }
}

}  // namespace tw::filenames
