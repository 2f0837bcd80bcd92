// String maps: large sets of paths (components joined by "\"), each path optionally carrying a
// value after a TAB, kept as a tree in which every entry counts the paths at or below it, so
// the n-th path is found without walking the earlier ones.
//
// TMapStrings keeps the tree in a file of 1024-byte pages (the ".mpx" URL map of a project)
// with a page cache; TMapStringsA keeps it in memory in sorted string lists.
//
// The ".mpx" file: page n lies at offset n x 1024; integers are u32 little-endian. A page holds
// at 0 the path count (page 0), the page it continues (a continuation page) or 0 (the first page
// of a folder level); at 4 the next page of its level (0 for none); at 8 the flags (1 on
// continuation pages); at 12 the page holding the folder's entry (first page of a folder
// level); from 16 the entries: name length N (1..254), value length V (0..254), the name, the
// value, the first page of the level below (0 for a leaf) and the number of paths at or below
// the entry. A pair N = 0, V = 0 ends a level; N = 0, V = 255 says it goes on at the next page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/string_list.h"

namespace tw {

class SerialJobs;
class TAStringList;

// The state of a folder listing (FindFirst / FindNext).
struct TMapSearchRec {
    int32_t Attr = 0;  // 16 when the current entry is a folder, else 0
    std::string Name;  // the entry's name, then a TAB and its value when it has one
    // File map: the page holding the current entry and the entry's offset in the page's entry
    // area. Memory map: the item index in List. -1 when there is no current entry.
    int32_t Level = -1;
    int32_t Position = -1;
    TAStringList* List = nullptr;  // memory map: the level being listed
    uint32_t Steps = 0;            // file map: pages passed so far (stops looping chains)
};

class TMapStringsBase {
public:
    // Called with the map when the set of stored paths changes.
    using TChangeEvent = std::function<void(TMapStringsBase&)>;

    virtual ~TMapStringsBase() = default;

    // Number of stored paths.
    virtual int32_t Count() = 0;
    // S := the Index-th path, followed by a TAB and its value when it has one. S is left
    // unchanged unless 0 <= Index < Count.
    virtual void Get(int32_t Index, std::string& S) = 0;
    // Starts listing the folder Path: false when Path is empty, missing, a leaf or empty;
    // otherwise Rec describes the folder's first entry.
    virtual bool FindFirst(std::string_view Path, TMapSearchRec& Rec) = 0;
    // Moves Rec to the next entry of the same folder; false when there is none.
    virtual bool FindNext(TMapSearchRec& Rec) = 0;
    // Empties the map.
    virtual void Clear() = 0;
    // Adds a path; its last component may carry a value after a TAB.
    virtual void Add(std::string_view S) = 0;
    // Removes a path (when the map can remove paths).
    virtual void Delete(std::string_view S) = 0;
    // The index of a path, -1 when absent (or when the map cannot tell).
    virtual int32_t IndexOf(std::string_view S) = 0;
    // Whether paths can be removed.
    virtual bool CanDelete() const = 0;
    // Removes the Index-th path (when the map can remove paths).
    virtual void DeleteAt(int32_t Index) = 0;

    TChangeEvent OnChange;

protected:
    void Changed() {
        if (OnChange) OnChange(*this);
    }
};

// Process-wide settings of the file maps, set from the program options.
// The name under which a leaf that becomes a folder is kept ("default.htm" at first).
void SetMapDefaultDocument(std::string_view Name);
std::string MapDefaultDocument();
// How many pages a file map caches before it drops the least recently used half (1,024 at
// first; values below 2 count as 2).
void SetMapCacheLimit(int32_t Pages);
int32_t MapCacheLimit();

inline constexpr uint32_t kMapPageSize = 1024;

// How many names the level indexes of one file map hold together before the least recently
// used indexes are dropped (they are read again from the pages when next needed).
inline constexpr size_t kMapIndexedNamesLimit = 1000000;
namespace map_testing {
// Replaces the limit above (0 restores it).
void SetIndexedNamesLimit(size_t Names);
// Whether file maps start adding a path below the folders it shares with the path added before
// (on at first); off, every path is looked up from the top.
void SetFolderMemory(bool On);
}  // namespace map_testing

// The file map. It never removes paths and cannot give a path's index.
class TMapStrings : public TMapStringsBase {
public:
    TMapStrings();
    ~TMapStrings() override;
    TMapStrings(const TMapStrings&) = delete;
    TMapStrings& operator=(const TMapStrings&) = delete;

    // Opens FileName for reading and writing, creating an empty map when it is missing or
    // empty, and calls the change callback. False when the file cannot be opened: the map then
    // has no file, holds nothing and ignores additions.
    bool Open(std::string_view FileName);
    // Writes the changed pages and opens the file again (FileName when it names another file,
    // compared without regard to case). False when a write or the opening failed.
    bool Reopen(std::string_view FileName);
    // Writes the changed pages and closes the file (with WriteBehind: waits for the writes).
    void CloseFile();
    // Writes every changed page and then page 0, and empties the page cache. False when a
    // write failed (with WriteBehind: one known to have failed so far).
    bool FlushPages();
    // Hands the page writes to a writer thread of this map's own, in order, so that adding to
    // the map never waits for the disk: a page on its way is read from memory, the file is
    // closed by the writer after its last write, and Open, Reopen, Clear, CloseFile and the
    // destructor wait for the writes still on their way (Reopen then tells of any write that
    // failed). Call before Open.
    void WriteBehind(bool On);
    // Whether a page write (or the closing of the file after writes) failed since Open or
    // Clear last made the file whole.
    bool WriteFailed() const;

    bool IsOpen() const { return handle_ != InvalidHandle; }
    // The file name given to Open.
    const std::string& FileName() const { return fileName_; }
    // Whether a page link, length or count read from the file did not hold together; the
    // operation that met it did nothing. Open and Clear start over.
    bool Damaged() const { return damaged_; }
    // Pages now in the cache (page 0 not included).
    int32_t CachedPages() const { return static_cast<int32_t>(cache_.size()); }

    int32_t Count() override;
    void Get(int32_t Index, std::string& S) override;
    bool FindFirst(std::string_view Path, TMapSearchRec& Rec) override;
    bool FindNext(TMapSearchRec& Rec) override;
    // Calls the change callback, then empties the map and cuts its file to the empty page 0.
    void Clear() override;
    // Adds S: a leading "\" is stored as "%"; the value runs from the first TAB to the end;
    // components and values are cut to 254 bytes and empty components are left out. A path
    // already stored (ASCII case folded) keeps its value. A leaf that gets paths below it
    // becomes a folder whose level starts with the default document, carrying the leaf's value.
    void Add(std::string_view S) override;
    // Does nothing.
    void Delete(std::string_view S) override;
    // Always -1.
    int32_t IndexOf(std::string_view S) override;
    bool CanDelete() const override { return false; }
    // Does nothing.
    void DeleteAt(int32_t Index) override;

private:
    struct Page {
        uint32_t Number = 0;
        uint32_t Stamp = 0;
        bool Dirty = false;
        unsigned char Data[kMapPageSize] = {};
    };
    struct Pos {
        uint32_t Page;
        uint32_t Off;
    };
    enum class Slot { Entry, End, Bad };
    struct Frame {  // a folder entry passed on the way down, for Get
        Pos At;
        int64_t Start;
        int64_t Count;
        size_t PrefixLen;
    };
    struct Cursor {
        bool Valid = false;
        int32_t Index = -1;  // the index it serves
        std::vector<Frame> Stack;
        Pos At{0, 0};         // the entry returned last
        int64_t Running = 0;  // its index
        std::string Prefix;
    };

    Page* GetPage(uint32_t n);
    Page* FindCached(uint32_t n);
    void CacheInsert(std::unique_ptr<Page> p);
    void Trim();
    bool WritePage(const Page& p);
    uint32_t AddNewPage(std::unique_ptr<Page> p);
    void DropCache();
    void BeginOp(uint32_t stepsUsed = 0);
    void ResetBudget(uint32_t stepsUsed = 0);
    bool Spend();
    bool Bad();
    uint32_t NextLink(const Page* p) const;
    bool LinkOk(uint32_t n) const { return n > 0 && n < pageCount_; }
    bool NextOk(uint32_t next, uint32_t from);
    bool ChildOk(uint32_t child, uint32_t holder);
    Slot Settle(Pos& pos);
    // Where every name of a folder level stands (keyed by a seeded hash of the ASCII-folded
    // name; the first entry of a name wins, as in a walk along the level) and where the level
    // ends, so that finding and appending do not walk the level's page chain. Built when a
    // level is first used; dropped when anything read does not hold together.
    struct LevelIndex {
        std::unordered_map<uint64_t, Pos> Names;
        Pos End{0, 0};  // the last page of the level and the offset after its last entry
        uint64_t LastUse = 0;
    };
    LevelIndex* IndexFor(uint32_t level);
    LevelIndex* NewLevelIndex(uint32_t level, Pos end);
    void DropIndexes();
    // hash (when given) gets the hash of the name as stored.
    Slot FindEntry(uint32_t level, std::string_view name, Pos& found, uint64_t* hash = nullptr);
    Slot WalkForEntry(uint32_t level, std::string_view name, Pos& found);
    bool LevelEnd(uint32_t fromPage, Pos& end);
    // hash (when given): the name's hash, as FindEntry gave it.
    bool AppendEntry(uint32_t level, std::string_view name, std::string_view value, Pos& at,
                     const uint64_t* hash = nullptr);
    bool NewChildPage(Pos entry, uint32_t& child);
    void AddToCount(Pos entry, int delta);
    void CloseHandle();
    // Waits for the writer's pending writes (nothing without WriteBehind).
    void SettleWrites();
    // What the writer still holds: the newest image of each page whose write has not ended,
    // and whether a write failed.
    struct PendingWrites;

    FileHandle handle_ = InvalidHandle;
    Page header_;
    uint32_t pageCount_ = 0;
    std::vector<std::unique_ptr<Page>> cache_;  // sorted by page number
    // Pages of the cache found lately, by page number modulo the size (a page whose slot holds
    // another page is looked up in cache_): the few pages every addition passes (the folders on
    // its way, the end of its level) are found without a search. Emptied whenever a page leaves
    // the cache.
    static constexpr size_t kRecentPages = 64;
    Page* recent_[kRecentPages] = {};
    void ForgetRecentPages();
    uint32_t useCounter_ = 0;
    Cursor cursor_;
    std::string fileName_;
    std::string lowerName_;
    bool damaged_ = false;
    bool inUpdate_ = false;
    bool writeFailed_ = false;  // a write made here failed
    std::unique_ptr<SerialJobs> writer_;
    std::shared_ptr<PendingWrites> pending_;
    uint64_t budget_ = 0;
    std::unordered_map<uint32_t, LevelIndex> levels_;  // by the level's first page
    size_t indexedNames_ = 0;
    uint64_t indexUse_ = 0;
    // The folders of the path added last, from the top, so that the next path starts below the
    // folders it shares with it instead of looking each one up again (consecutive saved files
    // nearly always share their folder). Entries never move and a folder's level never
    // changes, so a step stays true until the file is read afresh (DropIndexes forgets them).
    struct FolderStep {
        std::string Name;  // the component as added (cut to the name limit); compared folded
        Pos At;            // the folder's entry
        uint32_t Level;    // the first page of the folder's level
    };
    void RememberFolder(size_t depth, std::string_view name, Pos at, uint32_t level);
    std::vector<FolderStep> folders_;  // only the first folderDepth_ steps hold
    size_t folderDepth_ = 0;
    // Buffers of Add, kept between calls.
    std::string addCopy_;
    std::vector<std::string_view> addParts_;
    std::vector<Pos> addPassed_;
};

// What the items of a memory map's levels point at: a level below or a value element.
class TMapObject {
public:
    virtual ~TMapObject() = default;
};

// A value shared by the leaves of a memory map that carry it.
class TMIMEElement : public TMapObject {
public:
    explicit TMIMEElement(std::string value) : Value(std::move(value)) {}
    std::string Value;
};

// One level of a memory map: its components in sorted order (duplicates ignored, ASCII case
// folded), each item's object the level below (a folder), a TMIMEElement (a leaf with a
// value) or nothing (a leaf without one). A level owns the levels below it.
class TAStringList : public TStringList, public TMapObject {
public:
    explicit TAStringList(TAStringList* parent = nullptr);
    ~TAStringList() override;
    TAStringList(const TAStringList&) = delete;
    TAStringList& operator=(const TAStringList&) = delete;

    // The level below item Index, nullptr for a leaf.
    TAStringList* Level(int Index) const;
    // The value element of item Index, nullptr for a folder or a leaf without value.
    TMIMEElement* Element(int Index) const;
    // Sets item Index's object (a level, taking ownership; an element; or nothing).
    void SetItemObject(int Index, TMapObject* Obj) { SetObject(Index, Obj); }
    // Frees the levels below and empties the list.
    void ClearLevels();

    int AddObject(const std::string& S, void* Obj) override;
    bool InsertObject(int Index, const std::string& S, void* Obj) override;
    bool Delete(int Index) override;
    void Clear() override;

    // The paths held by the items before item Index (a folder counts its PathCount, a leaf
    // 1), from sums kept until the level or a count below it changes.
    int64_t Before(int Index);
    // The item holding the path with the given number within this level: the last item whose
    // Before is at most Number (Count() when Number is past the level's paths).
    int ItemAt(int64_t Number);
    // Says that an item was added or removed here or a count below changed.
    void Stale() { sums_.clear(); }

    int32_t PathCount = 0;  // paths at or below this level
    TAStringList* Parent = nullptr;

private:
    void BuildSums();
    std::vector<int64_t> sums_;  // Count() + 1 running sums when valid, else empty
};

// The memory map: paths come back in sorted, case-insensitive order.
class TMapStringsA : public TMapStringsBase {
public:
    TMapStringsA();
    ~TMapStringsA() override;
    TMapStringsA(const TMapStringsA&) = delete;
    TMapStringsA& operator=(const TMapStringsA&) = delete;

    int32_t Count() override;
    void Get(int32_t Index, std::string& S) override;
    bool FindFirst(std::string_view Path, TMapSearchRec& Rec) override;
    bool FindNext(TMapSearchRec& Rec) override;
    // Frees every level and value; calls the change callback when paths were stored.
    void Clear() override;
    // Adds S (the value runs from the first TAB to the end). A path already stored takes a
    // new non-empty value. A leaf that gets paths below it becomes a folder whose level keeps
    // the leaf as the default document, with its value.
    void Add(std::string_view S) override;
    // Removes the path S (its value ignored) when it is stored.
    void Delete(std::string_view S) override;
    // The index of the leaf S (its value ignored), with or without a value; -1 when absent or
    // a folder.
    int32_t IndexOf(std::string_view S) override;
    bool CanDelete() const override { return true; }
    void DeleteAt(int32_t Index) override;

    // The top level.
    TAStringList& Root() { return *root_; }

private:
    struct Frame {  // a folder passed on the way down, for Get
        TAStringList* List;
        int Item;
        int64_t Start;
        size_t PrefixLen;
    };
    struct Cursor {
        bool Valid = false;
        int32_t Index = -1;
        std::vector<Frame> Stack;
        TAStringList* List = nullptr;
        int Item = 0;
        int64_t Running = 0;
        std::string Prefix;
    };
    // Finds the Index-th path: its level, item and the folder path before it.
    bool Locate(int32_t Index, Cursor& c);
    TMIMEElement* ElementFor(const std::string& value);
    void FreeValues();

    std::unique_ptr<TAStringList> root_;
    TStringList values_;  // sorted, case folded; objects: the TMIMEElement of each value
    Cursor cursor_;
};

}  // namespace tw
