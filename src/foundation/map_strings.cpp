#include "foundation/map_strings.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/serial_jobs.h"

namespace tw {

// ---- Process-wide settings --------------------------------------------------------------------

namespace {

std::mutex settingsLock;
std::string defaultDocument = "default.htm";
std::atomic<int32_t> cacheLimit{1024};
std::atomic<size_t> indexedNamesLimit{kMapIndexedNamesLimit};
std::atomic<bool> folderMemory{true};

}  // namespace

void SetMapDefaultDocument(std::string_view Name) {
    std::lock_guard<std::mutex> g(settingsLock);
    defaultDocument.assign(Name);
}

std::string MapDefaultDocument() {
    std::lock_guard<std::mutex> g(settingsLock);
    return defaultDocument;
}

void SetMapCacheLimit(int32_t Pages) { cacheLimit = std::max<int32_t>(Pages, 2); }

int32_t MapCacheLimit() { return cacheLimit; }

void map_testing::SetIndexedNamesLimit(size_t Names) {
    indexedNamesLimit = Names ? Names : kMapIndexedNamesLimit;
}

void map_testing::SetFolderMemory(bool On) { folderMemory = On; }

// ---- Page layout ------------------------------------------------------------------------------

namespace {

constexpr uint32_t kArea = 16;              // where the entry area starts in a page
constexpr uint32_t kAreaSize = 1008;        // bytes of the entry area
constexpr uint32_t kLastPairOffset = 1006;  // the last entry-area offset that holds a byte pair
constexpr uint32_t kMaxLen = 254;
constexpr uint32_t kUseCounterLimit = 2000000000;

inline uint32_t Get32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool EqualFolded(const unsigned char* a, std::string_view b) {
    for (size_t i = 0; i < b.size(); ++i)
        if (Fold(a[i]) != Fold(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The hash of a stored name with the ASCII letters folded, seeded once per process so that
// names cannot be chosen to collide.
uint64_t NameHash(std::string_view name) {
    static const uint64_t seed = [] {
        std::random_device rd;
        return (uint64_t(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ull;
    }();
    uint64_t h = seed ^ 0xCBF29CE484222325ull;
    for (unsigned char c : name) {
        h ^= Fold(c);
        h *= 0x100000001B3ull;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    return r;
}

// A component as the file stores it: the name up to the first TAB, cut to 254 bytes.
std::string_view StoredName(std::string_view s) {
    s = s.substr(0, s.find('\t'));
    return s.substr(0, kMaxLen);
}

// The components of a path, "\" separated; empty components (doubled or trailing separators)
// are left out, since the page format cannot hold an empty name.
void SplitPath(std::string_view path, std::vector<std::string_view>& out) {
    out.clear();
    size_t start = 0;
    for (;;) {
        size_t end = path.find('\\', start);
        std::string_view c = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (!c.empty()) out.push_back(c);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> out;
    SplitPath(path, out);
    return out;
}

// One entry as read from a page.
struct EntryView {
    uint32_t N, V;
    std::string_view Name, Value;
    uint32_t Child, Count;
};

EntryView ReadEntry(const unsigned char* page, uint32_t off) {
    const unsigned char* e = page + kArea + off;
    EntryView v;
    v.N = e[0];
    v.V = e[1];
    v.Name = std::string_view(reinterpret_cast<const char*>(e + 2), v.N);
    v.Value = std::string_view(reinterpret_cast<const char*>(e + 2 + v.N), v.V);
    v.Child = Get32(e + 2 + v.N + v.V);
    v.Count = Get32(e + 6 + v.N + v.V);
    return v;
}

inline uint32_t CountOffset(const unsigned char* page, uint32_t off) {
    const unsigned char* e = page + kArea + off;
    return kArea + off + 6 + e[0] + e[1];
}

inline uint32_t ChildOffset(const unsigned char* page, uint32_t off) {
    const unsigned char* e = page + kArea + off;
    return kArea + off + 2 + e[0] + e[1];
}

void WriteEntry(unsigned char* page, uint32_t off, std::string_view name, std::string_view value) {
    unsigned char* e = page + kArea + off;
    e[0] = static_cast<unsigned char>(name.size());
    e[1] = static_cast<unsigned char>(value.size());
    if (!name.empty()) std::memcpy(e + 2, name.data(), name.size());
    if (!value.empty()) std::memcpy(e + 2 + name.size(), value.data(), value.size());
    Put32(e + 2 + name.size() + value.size(), 0);
    Put32(e + 6 + name.size() + value.size(), 1);
    // The level ends after the new entry.
    uint32_t next = off + uint32_t(name.size() + value.size()) + 10;
    if (next <= kLastPairOffset) {
        page[kArea + next] = 0;
        page[kArea + next + 1] = 0;
    }
}

}  // namespace

// ---- The file map -----------------------------------------------------------------------------

namespace {

// Writes a whole page at its place without moving the handle's position, so that the owner may
// read other pages through the same handle meanwhile.
bool WritePageAt(FileHandle Handle, const unsigned char* Data, int64_t At) {
    size_t Done = 0;
    while (Done < kMapPageSize) {
        const ssize_t N =
            ::pwrite(Handle, Data + Done, kMapPageSize - Done, off_t(At + int64_t(Done)));
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return false;
        Done += size_t(N);
    }
    return true;
}

}  // namespace

struct TMapStrings::PendingWrites {
    using Image = std::array<unsigned char, kMapPageSize>;
    std::mutex M;
    // By page number: the sequence number of its newest write and the image it writes.
    std::unordered_map<uint32_t, std::pair<uint64_t, std::shared_ptr<const Image>>> Pages;
    uint64_t Sequence = 0;
    std::atomic<bool> Failed{false};
};

TMapStrings::TMapStrings() = default;

TMapStrings::~TMapStrings() {
    OnChange = nullptr;
    FlushPages();
    CloseHandle();
    // Nothing of the map may be lost when the program ends right after it.
    SettleWrites();
}

void TMapStrings::WriteBehind(bool On) {
    if (On == (writer_ != nullptr)) return;
    if (On) {
        writer_ = std::make_unique<SerialJobs>();
        pending_ = std::make_shared<PendingWrites>();
        return;
    }
    SettleWrites();
    if (pending_->Failed.load()) writeFailed_ = true;
    writer_.reset();
    pending_.reset();
}

bool TMapStrings::WriteFailed() const {
    return writeFailed_ || (pending_ && pending_->Failed.load());
}

void TMapStrings::SettleWrites() {
    if (writer_) writer_->Drain();
}

void TMapStrings::CloseHandle() {
    if (handle_ == InvalidHandle) return;
    if (writer_) {
        // The writer closes the file once the writes it holds have ended.
        writer_->Post([Pending = pending_, Handle = handle_] {
            if (!tw::CloseFile(Handle)) Pending->Failed = true;
        });
    } else if (!tw::CloseFile(handle_)) {
        writeFailed_ = true;
    }
    handle_ = InvalidHandle;
}

bool TMapStrings::WritePage(const Page& p) {
    if (handle_ == InvalidHandle) return false;
    const int64_t At = int64_t(p.Number) * kMapPageSize;
    if (!writer_) {
        const bool Ok = Seek64(handle_, At) && WriteExact(handle_, p.Data, kMapPageSize);
        if (!Ok) writeFailed_ = true;
        return Ok;
    }
    auto Image = std::make_shared<PendingWrites::Image>();
    std::memcpy(Image->data(), p.Data, kMapPageSize);
    uint64_t Sequence = 0;
    {
        std::lock_guard<std::mutex> Lock(pending_->M);
        Sequence = ++pending_->Sequence;
        pending_->Pages[p.Number] = {Sequence, Image};
    }
    writer_->Post([Pending = pending_, Handle = handle_, Number = p.Number, At, Sequence, Image] {
        if (!WritePageAt(Handle, Image->data(), At)) Pending->Failed = true;
        std::lock_guard<std::mutex> Lock(Pending->M);
        const auto It = Pending->Pages.find(Number);
        if (It != Pending->Pages.end() && It->second.first == Sequence) Pending->Pages.erase(It);
    });
    // A failure of this write is told by a later FlushPages, Reopen or WriteFailed.
    return !pending_->Failed.load();
}

void TMapStrings::DropCache() {
    ForgetRecentPages();
    cache_.clear();
}

void TMapStrings::ForgetRecentPages() {
    std::fill(std::begin(recent_), std::end(recent_), nullptr);
}

bool TMapStrings::FlushPages() {
    bool ok = true;
    for (auto& p : cache_)
        if (p->Dirty) {
            ok = WritePage(*p) && ok;
            p->Dirty = false;
        }
    DropCache();
    header_.Dirty = false;
    return WritePage(header_) && ok && !WriteFailed();
}

bool TMapStrings::Open(std::string_view FileName) {
    if (handle_ != InvalidHandle) {
        FlushPages();
        CloseHandle();
    }
    // The file may be the one just closed: its size counts once every write has ended.
    SettleWrites();
    cursor_ = Cursor{};
    DropCache();
    DropIndexes();
    damaged_ = false;
    writeFailed_ = false;
    if (pending_) pending_->Failed = false;
    useCounter_ = 0;
    fileName_.assign(FileName);
    lowerName_ = LowerAscii(FileName);
    header_ = Page{};
    pageCount_ = 0;
    handle_ = OpenOrCreateFile(FileName);
    if (handle_ == InvalidHandle) return false;
    int64_t size = HandleFileSize(handle_);
    int64_t pages = size > 0 ? size / kMapPageSize : 0;
    pageCount_ = static_cast<uint32_t>(std::min<int64_t>(pages, 0xFFFFFFFF));
    if (pageCount_ >= 1) {
        if (!Seek64(handle_, 0) || !ReadExact(handle_, header_.Data, kMapPageSize)) {
            header_ = Page{};
            damaged_ = true;
        }
    } else {
        WritePage(header_);
        pageCount_ = 1;
    }
    Changed();
    return true;
}

bool TMapStrings::Reopen(std::string_view FileName) {
    bool ok = FlushPages();
    CloseHandle();
    SettleWrites();
    ok = ok && !WriteFailed();
    DropIndexes();  // the file may have changed while it was closed
    if (LowerAscii(FileName) != lowerName_) return Open(FileName) && ok;
    handle_ = OpenOrCreateFile(fileName_);
    if (handle_ == InvalidHandle) return false;
    int64_t size = HandleFileSize(handle_);
    int64_t pages = size > 0 ? size / kMapPageSize : 0;
    pageCount_ = static_cast<uint32_t>(std::min<int64_t>(pages, 0xFFFFFFFF));
    if (pageCount_ == 0) {
        ok = WritePage(header_) && ok;
        pageCount_ = 1;
    }
    return ok;
}

void TMapStrings::CloseFile() {
    FlushPages();
    CloseHandle();
    SettleWrites();
}

// ---- Page cache -------------------------------------------------------------------------------

TMapStrings::Page* TMapStrings::FindCached(uint32_t n) {
    auto it =
        std::lower_bound(cache_.begin(), cache_.end(), n,
                         [](const std::unique_ptr<Page>& p, uint32_t v) { return p->Number < v; });
    return it != cache_.end() && (*it)->Number == n ? it->get() : nullptr;
}

void TMapStrings::CacheInsert(std::unique_ptr<Page> p) {
    if (int32_t(cache_.size()) >= MapCacheLimit()) Trim();
    auto it =
        std::lower_bound(cache_.begin(), cache_.end(), p->Number,
                         [](const std::unique_ptr<Page>& q, uint32_t v) { return q->Number < v; });
    cache_.insert(it, std::move(p));
}

// Drops the least recently used pages until half the limit remain. Between operations every
// changed page is written first (page 0 last), so the file on disk always holds a whole state
// of the map; inside an update only unchanged pages are dropped.
void TMapStrings::Trim() {
    const size_t keep = size_t(MapCacheLimit()) * 50 / 100;
    if (!inUpdate_) {
        bool any = false;
        for (auto& p : cache_)
            if (p->Dirty) {
                WritePage(*p);
                p->Dirty = false;
                any = true;
            }
        if (any || header_.Dirty) {
            header_.Dirty = false;
            WritePage(header_);
        }
    }
    std::vector<std::unique_ptr<Page>*> order;
    for (auto& p : cache_)
        if (!p->Dirty) order.push_back(&p);
    std::sort(order.begin(), order.end(),
              [](auto* a, auto* b) { return (*a)->Stamp < (*b)->Stamp; });
    size_t size = cache_.size();
    ForgetRecentPages();
    for (auto* p : order) {
        if (size <= keep) break;
        p->reset();
        --size;
    }
    cache_.erase(std::remove(cache_.begin(), cache_.end(), nullptr), cache_.end());
}

TMapStrings::Page* TMapStrings::GetPage(uint32_t n) {
    Page* p = nullptr;
    if (n == 0) {
        p = &header_;
    } else if (Page* const recent = recent_[n % kRecentPages]; recent && recent->Number == n) {
        p = recent;
    } else if ((p = FindCached(n)) != nullptr) {
        recent_[n % kRecentPages] = p;
    } else {
        if (handle_ == InvalidHandle || n >= pageCount_) return nullptr;
        auto page = std::make_unique<Page>();
        page->Number = n;
        bool pending = false;
        if (pending_) {
            // A page whose write has not ended is not yet (wholly) in the file.
            std::lock_guard<std::mutex> Lock(pending_->M);
            const auto It = pending_->Pages.find(n);
            if (It != pending_->Pages.end()) {
                std::memcpy(page->Data, It->second.second->data(), kMapPageSize);
                pending = true;
            }
        }
        if (!pending && (!Seek64(handle_, int64_t(n) * kMapPageSize) ||
                         !ReadExact(handle_, page->Data, kMapPageSize)))
            return nullptr;
        p = page.get();
        CacheInsert(std::move(page));
        recent_[n % kRecentPages] = p;
    }
    p->Stamp = useCounter_++;
    return p;
}

uint32_t TMapStrings::AddNewPage(std::unique_ptr<Page> p) {
    p->Number = pageCount_++;
    WritePage(*p);
    uint32_t n = p->Number;
    p->Stamp = useCounter_++;
    CacheInsert(std::move(p));
    return n;
}

// ---- Walking levels ---------------------------------------------------------------------------

void TMapStrings::BeginOp(uint32_t stepsUsed) {
    if (useCounter_ > kUseCounterLimit) {
        FlushPages();
        useCounter_ = 1;
    }
    ResetBudget(stepsUsed);
}

void TMapStrings::ResetBudget(uint32_t stepsUsed) {
    // A level chain or a walk down the tree passes each page at most once.
    uint64_t allowed = uint64_t(pageCount_) + 1;
    budget_ = stepsUsed < allowed ? allowed - stepsUsed : 0;
}

bool TMapStrings::Spend() {
    if (budget_ == 0) return false;
    --budget_;
    return true;
}

bool TMapStrings::Bad() {
    damaged_ = true;
    DropIndexes();  // what was read may not hold together: read it afresh next time
    return false;
}

// A continuation page names the page it continues and carries the continuation flag.
bool TMapStrings::NextOk(uint32_t next, uint32_t from) {
    if (!LinkOk(next)) return false;
    const Page* p = GetPage(next);
    return p && Get32(p->Data) == from && (Get32(p->Data + 8) & 1) != 0;
}

// The first page of a folder level names the page holding the folder's entry.
bool TMapStrings::ChildOk(uint32_t child, uint32_t holder) {
    if (!LinkOk(child)) return false;
    const Page* p = GetPage(child);
    return p && Get32(p->Data) == 0 && (Get32(p->Data + 8) & 1) == 0 &&
           Get32(p->Data + 12) == holder;
}

uint32_t TMapStrings::NextLink(const Page* p) const {
    uint32_t next = Get32(p->Data + 4);
    return next == p->Number ? 0 : next;
}

// Moves pos onto the entry it stands at, following the level's chain past continuation
// marks and page ends.
TMapStrings::Slot TMapStrings::Settle(Pos& pos) {
    for (;;) {
        Page* p = GetPage(pos.Page);
        if (!p) return Bad(), Slot::Bad;
        if (pos.Off <= kLastPairOffset) {
            uint32_t n = p->Data[kArea + pos.Off], v = p->Data[kArea + pos.Off + 1];
            if (n == 0 && v != 255) return Slot::End;
            if (n != 0) {
                if (v == 255 || pos.Off + n + v + 10 > kAreaSize) return Bad(), Slot::Bad;
                return Slot::Entry;
            }
        }
        uint32_t next = NextLink(p);
        if (next == 0) return Slot::End;
        if (!NextOk(next, pos.Page) || !Spend()) return Bad(), Slot::Bad;
        pos = Pos{next, 0};
    }
}

TMapStrings::Slot TMapStrings::WalkForEntry(uint32_t level, std::string_view name, Pos& found) {
    Pos pos{level, 0};
    for (;;) {
        Slot s = Settle(pos);
        if (s != Slot::Entry) return s;
        const unsigned char* e = GetPage(pos.Page)->Data + kArea + pos.Off;
        if (e[0] == name.size() && EqualFolded(e + 2, name)) {
            found = pos;
            return Slot::Entry;
        }
        pos.Off += e[0] + e[1] + 10u;
    }
}

TMapStrings::Slot TMapStrings::FindEntry(uint32_t level, std::string_view name, Pos& found,
                                         uint64_t* hash) {
    name = StoredName(name);
    const uint64_t h = NameHash(name);
    if (hash) *hash = h;
    LevelIndex* ix = IndexFor(level);
    if (!ix) return Slot::Bad;
    auto it = ix->Names.find(h);
    if (it == ix->Names.end()) return Slot::End;
    const Page* p = GetPage(it->second.Page);
    if (!p) return Bad(), Slot::Bad;
    const unsigned char* e = p->Data + kArea + it->second.Off;
    if (e[0] == name.size() && EqualFolded(e + 2, name)) {
        found = it->second;
        return Slot::Entry;
    }
    // Another name with the same hash came first: look along the level.
    return WalkForEntry(level, name, found);
}

// The end of the level that `fromPage` belongs to: its last page and the offset after its
// last entry.
bool TMapStrings::LevelEnd(uint32_t fromPage, Pos& end) {
    uint32_t page = fromPage;
    for (;;) {
        Page* p = GetPage(page);
        if (!p) return Bad();
        uint32_t next = NextLink(p);
        if (next == 0) break;
        if (!NextOk(next, page) || !Spend()) return Bad();
        page = next;
    }
    Page* p = GetPage(page);
    uint32_t off = 0;
    while (off <= kLastPairOffset) {
        uint32_t n = p->Data[kArea + off], v = p->Data[kArea + off + 1];
        if (n == 0) break;
        if (v == 255 || off + n + v + 10 > kAreaSize) return Bad();
        off += n + v + 10;
    }
    end = Pos{page, off};
    return true;
}

TMapStrings::LevelIndex* TMapStrings::NewLevelIndex(uint32_t level, Pos end) {
    const size_t limit = indexedNamesLimit.load(std::memory_order_relaxed);
    if (indexedNames_ > limit) {
        // Drop the least recently used indexes until half the bound is left.
        std::vector<std::pair<uint64_t, uint32_t>> byUse;
        for (auto& [n, ix] : levels_) byUse.emplace_back(ix.LastUse, n);
        std::sort(byUse.begin(), byUse.end());
        for (auto& [use, n] : byUse) {
            if (indexedNames_ <= limit / 2) break;
            auto it = levels_.find(n);
            indexedNames_ -= std::min(indexedNames_, it->second.Names.size());
            levels_.erase(it);
        }
    }
    LevelIndex& ix = levels_[level];
    ix = LevelIndex{};
    ix.End = end;
    ix.LastUse = ++indexUse_;
    return &ix;
}

TMapStrings::LevelIndex* TMapStrings::IndexFor(uint32_t level) {
    auto it = levels_.find(level);
    if (it != levels_.end()) {
        it->second.LastUse = ++indexUse_;
        return &it->second;
    }
    // A walk along one level passes each page at most once, whatever the caller has spent.
    const uint64_t callerBudget = budget_;
    ResetBudget();
    std::unordered_map<uint64_t, Pos> names;
    Pos pos{level, 0};
    for (;;) {
        Slot s = Settle(pos);
        if (s == Slot::Bad) return nullptr;
        if (s == Slot::End) break;
        const unsigned char* e = GetPage(pos.Page)->Data + kArea + pos.Off;
        names.try_emplace(NameHash(std::string_view(reinterpret_cast<const char*>(e + 2), e[0])),
                          pos);
        pos.Off += e[0] + e[1] + 10u;
    }
    Pos end{};
    ResetBudget();
    const bool ended = LevelEnd(pos.Page, end);
    budget_ = callerBudget;
    if (!ended) return nullptr;
    LevelIndex* ix = NewLevelIndex(level, end);
    indexedNames_ += names.size();
    ix->Names = std::move(names);
    return ix;
}

void TMapStrings::DropIndexes() {
    levels_.clear();
    indexedNames_ = 0;
    folderDepth_ = 0;
}

void TMapStrings::RememberFolder(size_t depth, std::string_view name, Pos at, uint32_t level) {
    if (folders_.size() <= depth) folders_.resize(depth + 1);
    FolderStep& f = folders_[depth];
    f.Name.assign(name);
    f.At = at;
    f.Level = level;
    folderDepth_ = depth + 1;
}

bool TMapStrings::AppendEntry(uint32_t level, std::string_view name, std::string_view value,
                              Pos& at, const uint64_t* hash) {
    name = name.substr(0, kMaxLen);
    value = value.substr(0, kMaxLen);
    LevelIndex* ix = IndexFor(level);
    if (!ix) return false;
    const uint32_t page = ix->End.Page;
    const uint32_t end = ix->End.Off;
    Page* p = GetPage(page);
    if (!p) return Bad();
    const uint32_t size = uint32_t(name.size() + value.size()) + 10;
    if (size < kAreaSize - end) {
        WriteEntry(p->Data, end, name, value);
        p->Dirty = true;
        at = Pos{page, end};
    } else {
        // The level goes on in a continuation page.
        if (end <= kLastPairOffset) {
            p->Data[kArea + end] = 0;
            p->Data[kArea + end + 1] = 255;
        }
        Put32(p->Data + 4, pageCount_);
        p->Dirty = true;
        auto np = std::make_unique<Page>();
        Put32(np->Data, page);
        Put32(np->Data + 8, 1);
        WriteEntry(np->Data, 0, name, value);
        at = Pos{AddNewPage(std::move(np)), 0};
    }
    // The page reads above may have dropped other levels' indexes, never this one's entry.
    ix = IndexFor(level);
    if (ix) {
        if (ix->Names.try_emplace(hash ? *hash : NameHash(name), at).second) ++indexedNames_;
        ix->End = Pos{at.Page, at.Off + size};
    }
    return true;
}

bool TMapStrings::NewChildPage(Pos entry, uint32_t& child) {
    Page* p = GetPage(entry.Page);
    if (!p) return Bad();
    child = pageCount_;
    Put32(p->Data + ChildOffset(p->Data, entry.Off), child);
    p->Dirty = true;
    auto np = std::make_unique<Page>();
    Put32(np->Data + 12, entry.Page);
    AddNewPage(std::move(np));
    NewLevelIndex(child, Pos{child, 0});  // a new level is empty: nothing to read
    return true;
}

void TMapStrings::AddToCount(Pos entry, int delta) {
    Page* p = entry.Page == 0 && entry.Off == UINT32_MAX ? &header_ : GetPage(entry.Page);
    if (!p) return;
    unsigned char* c =
        entry.Off == UINT32_MAX ? p->Data : p->Data + CountOffset(p->Data, entry.Off);
    uint32_t v = Get32(c);
    if (delta < 0)
        v = v > uint32_t(-delta) ? v + delta : 0;
    else
        v += uint32_t(delta);
    Put32(c, v);
    p->Dirty = true;
}

// ---- Operations -------------------------------------------------------------------------------

int32_t TMapStrings::Count() {
    uint32_t n = Get32(header_.Data);
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(n);
}

void TMapStrings::Add(std::string_view S) {
    if (S.empty() || handle_ == InvalidHandle) return;
    std::string_view s = S;
    if (s[0] == '\\') {
        addCopy_.assign(S);
        addCopy_[0] = '%';
        s = addCopy_;
    }
    // The value runs from the first TAB to the end; only the part before it is a path.
    const size_t tab = s.find('\t');
    const std::string_view path = s.substr(0, tab);
    const std::string_view value =
        tab == std::string_view::npos ? std::string_view() : s.substr(tab + 1);
    std::vector<std::string_view>& parts = addParts_;
    SplitPath(path, parts);
    if (parts.empty()) return;

    if (cursor_.Valid) cursor_ = Cursor{};
    BeginOp();
    inUpdate_ = true;
    // The folder entries passed on the way down: each counts the new path once it is added.
    std::vector<Pos>& passed = addPassed_;
    passed.clear();
    // The folders this path shares with the one added last are known already: the walk starts
    // below them. Not after a failed write: what the file holds may then differ from them.
    if (WriteFailed() || !folderMemory.load(std::memory_order_relaxed)) folderDepth_ = 0;
    size_t i = 0;
    uint32_t level = 0;
    while (i + 1 < parts.size() && i < folderDepth_) {
        const std::string_view name = parts[i].substr(0, kMaxLen);
        const FolderStep& f = folders_[i];
        // Nearly always spelled as before: the exact comparison is the quick one.
        if (f.Name.size() != name.size() ||
            (std::memcmp(f.Name.data(), name.data(), name.size()) != 0 &&
             !EqualFolded(reinterpret_cast<const unsigned char*>(f.Name.data()), name)))
            break;
        passed.push_back(f.At);
        level = f.Level;
        ++i;
    }
    folderDepth_ = i;
    bool added = false, failed = false;
    for (; i < parts.size() && !failed; ++i) {
        const bool last = i + 1 == parts.size();
        const std::string_view name = parts[i].substr(0, kMaxLen);
        Pos at{};
        ResetBudget();  // each walk along a level may pass every page once
        // The name holds no TAB (the path ends at the first one): its hash as found is the one
        // it is stored under.
        uint64_t hash = 0;
        Slot found = FindEntry(level, name, at, &hash);
        if (found == Slot::Bad) {
            failed = true;
        } else if (found == Slot::End) {
            ResetBudget();
            if (!AppendEntry(level, name, last ? value : std::string_view(), at, &hash)) {
                failed = true;
            } else if (!last) {
                failed = !NewChildPage(at, level);
                if (!failed) RememberFolder(i, name, at, level);
            } else {
                added = true;
            }
        } else if (!last) {
            EntryView e = ReadEntry(GetPage(at.Page)->Data, at.Off);
            if (e.Child != 0) {
                if (!ChildOk(e.Child, at.Page)) {
                    Bad();
                    failed = true;
                    break;
                }
                passed.push_back(at);
                level = e.Child;
            } else {
                // A leaf that gets paths below it becomes a folder; the leaf itself stays as
                // the folder's default document, with its value.
                std::string leafValue(e.Value);
                uint32_t child = 0;
                if (!NewChildPage(at, child)) {
                    failed = true;
                    break;
                }
                passed.push_back(at);
                Pos doc{};
                ResetBudget();
                if (!AppendEntry(child, MapDefaultDocument(), leafValue, doc)) {
                    failed = true;
                    break;
                }
                level = child;
            }
            RememberFolder(i, name, at, level);
        } else {
            break;  // already stored
        }
    }
    if (failed) folderDepth_ = 0;
    // The counts change only when the path is added: the header's and each folder's passed.
    if (added) {
        AddToCount(Pos{0, UINT32_MAX}, 1);
        for (const Pos& p : passed) AddToCount(p, 1);
    }
    inUpdate_ = false;
    if (int32_t(cache_.size()) >= MapCacheLimit()) Trim();
    if (added) Changed();
}

void TMapStrings::Get(int32_t Index, std::string& S) {
    if (handle_ == InvalidHandle || Index < 0 || Index >= Count()) return;
    BeginOp();
    Cursor c;
    if (cursor_.Valid && cursor_.Index == Index) {
        c = std::move(cursor_);
    } else {
        c.At = Pos{0, 0};
        c.Running = 0;
    }
    cursor_ = Cursor{};
    Pos pos = c.At;
    int64_t running = c.Running;
    for (;;) {
        Slot s = Settle(pos);
        if (s == Slot::Bad) return;
        if (s == Slot::End) {
            // The level is done: the walk goes on after its folder entry in the level above,
            // which must have counted exactly the paths passed.
            if (c.Stack.empty()) {
                Bad();
                return;
            }
            Frame f = c.Stack.back();
            c.Stack.pop_back();
            if (running != f.Start + f.Count || running > Index) {
                Bad();
                return;
            }
            c.Prefix.resize(f.PrefixLen);
            Page* p = GetPage(f.At.Page);
            if (!p) return (void)Bad();
            pos = Pos{f.At.Page,
                      f.At.Off + p->Data[kArea + f.At.Off] + p->Data[kArea + f.At.Off + 1] + 10u};
            continue;
        }
        if (!c.Stack.empty() && running >= c.Stack.back().Start + c.Stack.back().Count) {
            Bad();  // the level holds more paths than its folder counted
            return;
        }
        EntryView e = ReadEntry(GetPage(pos.Page)->Data, pos.Off);
        const bool hasValue = e.V >= 1;
        if (running == Index && (hasValue || e.Child == 0)) {
            // A leaf, or a former leaf with a value that now heads a folder: either stands
            // for this index itself.
            std::string r = c.Prefix;
            r.append(e.Name);
            if (hasValue) {
                r.push_back('\t');
                r.append(e.Value);
            }
            if (!r.empty() && r[0] == '%') r[0] = '\\';
            S = std::move(r);
            c.Valid = true;
            c.Index = Index + 1;
            c.At = pos;
            c.Running = running;
            cursor_ = std::move(c);
            return;
        }
        if (e.Child == 0) {
            ++running;
        } else {
            if (Index < running + int64_t(e.Count)) {
                c.Stack.push_back(Frame{pos, running, int64_t(e.Count), c.Prefix.size()});
                c.Prefix.append(e.Name);  // before the next page read: e points into a page
                c.Prefix.push_back('\\');
                if (!ChildOk(e.Child, pos.Page) || !Spend()) return (void)Bad();
                pos = Pos{e.Child, 0};
                continue;
            }
            running += e.Count;
        }
        pos.Off += e.N + e.V + 10;
    }
}

bool TMapStrings::FindFirst(std::string_view Path, TMapSearchRec& Rec) {
    Rec.Attr = 0;
    Rec.Name.clear();
    Rec.Level = -1;
    Rec.Position = -1;
    Rec.List = nullptr;
    Rec.Steps = 0;
    if (Path.empty() || handle_ == InvalidHandle) return false;
    std::string p(Path);
    if (p[0] == '\\') p[0] = '%';
    if (p.back() == '/' || p.back() == '\\') p.pop_back();
    std::vector<std::string_view> parts = SplitPath(p);
    if (parts.empty()) return false;
    BeginOp();
    uint32_t level = 0;
    for (std::string_view part : parts) {
        Pos at{};
        if (FindEntry(level, part, at) != Slot::Entry) return false;
        uint32_t child = ReadEntry(GetPage(at.Page)->Data, at.Off).Child;
        if (child == 0) return false;
        if (!ChildOk(child, at.Page) || !Spend()) return Bad();
        level = child;
    }
    Pos pos{level, 0};
    uint64_t before = budget_;
    if (Settle(pos) != Slot::Entry) return false;
    Rec.Steps = uint32_t(before - budget_);
    EntryView e = ReadEntry(GetPage(pos.Page)->Data, pos.Off);
    Rec.Level = int32_t(pos.Page);
    Rec.Position = int32_t(pos.Off);
    Rec.Name.assign(e.Name);
    if (e.V >= 1) {
        Rec.Name.push_back('\t');
        Rec.Name.append(e.Value);
    }
    Rec.Attr = e.Child != 0 ? 16 : 0;
    return true;
}

bool TMapStrings::FindNext(TMapSearchRec& Rec) {
    if (Rec.Level < 0 || Rec.Position < 0 || handle_ == InvalidHandle) return false;
    BeginOp(Rec.Steps);
    Pos pos{uint32_t(Rec.Level), uint32_t(Rec.Position)};
    // The current entry must still be one.
    Pos check = pos;
    uint64_t before = budget_;
    if ((pos.Page != 0 && !LinkOk(pos.Page)) || pos.Off > kLastPairOffset ||
        Settle(check) != Slot::Entry || check.Page != pos.Page || check.Off != pos.Off) {
        Rec.Level = Rec.Position = -1;
        return false;
    }
    const unsigned char* d = GetPage(pos.Page)->Data + kArea + pos.Off;
    pos.Off += d[0] + d[1] + 10u;
    Slot s = Settle(pos);
    Rec.Steps += uint32_t(before - budget_);
    if (s != Slot::Entry) {
        Rec.Level = Rec.Position = -1;
        return false;
    }
    EntryView e = ReadEntry(GetPage(pos.Page)->Data, pos.Off);
    Rec.Level = int32_t(pos.Page);
    Rec.Position = int32_t(pos.Off);
    Rec.Name.assign(e.Name);
    if (e.V >= 1) {
        Rec.Name.push_back('\t');
        Rec.Name.append(e.Value);
    }
    Rec.Attr = e.Child != 0 ? 16 : 0;
    return true;
}

void TMapStrings::Clear() {
    Changed();
    header_ = Page{};
    cursor_ = Cursor{};
    DropCache();
    DropIndexes();
    useCounter_ = 0;
    damaged_ = false;
    if (handle_ == InvalidHandle) return;
    // The file is cut to the empty page 0: no page of the old tree stays behind (nor a write
    // of the old tree still on its way).
    CloseHandle();
    SettleWrites();
    writeFailed_ = false;
    if (pending_) pending_->Failed = false;
    handle_ = CreateNewFile(fileName_);
    pageCount_ = 0;
    if (handle_ == InvalidHandle) return;
    WritePage(header_);
    pageCount_ = 1;
}

void TMapStrings::Delete(std::string_view) {}

int32_t TMapStrings::IndexOf(std::string_view) { return -1; }

void TMapStrings::DeleteAt(int32_t) {}

}  // namespace tw
