// The memory map: levels are sorted string lists whose items point at the level below or at a
// shared value element.
#include <algorithm>
#include <vector>

#include "foundation/map_strings.h"

namespace tw {

namespace {

// Keeps paths in memory as a tree of sorted levels in which a folder item points at the level
// below and a leaf item at a shared value element or at nothing. Adding and deleting adjust the
// path counts from the root down to the level touched, and the running sums built from those
// counts turn a path number into an item and back. Whoever changes a count must also make that
// level's sums stale. A cursor left by the last read lets reading in order go on from there; it
// holds raw level pointers, so changes to the tree drop it first.
std::vector<std::string_view> SplitAll(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('\\', start);
        // Empty components are kept: "a\\b" gives "a", "", "b", and an empty path gives one empty
        // component.
        out.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// The cast back from void* is right only for pointers stored as TMapObject*. TAStringList has
// TMapObject as its second base, so storing a plain TAStringList* would give another address.
inline TMapObject* ObjectOf(const TStringList& l, int i) {
    return static_cast<TMapObject*>(l.Objects(i));
}

}  // namespace

// ---- Levels -----------------------------------------------------------------------------------

TAStringList::TAStringList(TAStringList* parent) : Parent(parent) {
    SetSorted(true);
    SetDuplicates(TDuplicates::dupIgnore);
    SetCaseSensitive(false);
}

TAStringList::~TAStringList() { ClearLevels(); }

// The dynamic cast reads the object itself, so whatever an item points at must still be alive
// here.
TAStringList* TAStringList::Level(int Index) const {
    return dynamic_cast<TAStringList*>(ObjectOf(*this, Index));
}

TMIMEElement* TAStringList::Element(int Index) const {
    return dynamic_cast<TMIMEElement*>(ObjectOf(*this, Index));
}

void TAStringList::ClearLevels() {
    // Deleting a level runs this again for the levels below it. Value elements are left alone, as
    // several leaves may share one.
    for (int i = 0; i < Count(); ++i) delete Level(i);
    Clear();
    PathCount = 0;
}

int TAStringList::AddObject(const std::string& S, void* Obj) {
    // The sums are checked by size alone, and one removal plus one addition would leave the size
    // fitting, so every edit has to drop them.
    Stale();
    return TStringList::AddObject(S, Obj);
}

bool TAStringList::InsertObject(int Index, const std::string& S, void* Obj) {
    Stale();
    return TStringList::InsertObject(Index, S, Obj);
}

bool TAStringList::Delete(int Index) {
    Stale();
    return TStringList::Delete(Index);
}

void TAStringList::Clear() {
    Stale();
    TStringList::Clear();
}

// Items holding 3, 1 and 2 paths give the sums 0, 3, 4, 6; the extra last sum is the level's
// total.
void TAStringList::BuildSums() {
    sums_.resize(size_t(Count()) + 1);
    int64_t run = 0;
    for (int i = 0; i < Count(); ++i) {
        sums_[size_t(i)] = run;
        const TAStringList* l = Level(i);
        run += l ? l->PathCount : 1;
    }
    sums_[size_t(Count())] = run;
}

int64_t TAStringList::Before(int Index) {
    // Stale sums have size 0, which never equals Count() + 1, so even an empty level gets its
    // single sum 0.
    if (sums_.size() != size_t(Count()) + 1) BuildSums();
    return sums_[size_t(std::clamp(Index, 0, Count()))];
}

int TAStringList::ItemAt(int64_t Number) {
    if (sums_.size() != size_t(Count()) + 1) BuildSums();
    if (Number < 0) return 0;
    // The last item starting at or before Number; items that hold no path are passed over.
    auto it = std::upper_bound(sums_.begin(), sums_.end(), Number);
    // With sums 0, 3, 4, 6, number 3 finds the 4 at position 2 and gives item 1; number 6 finds
    // the end and gives 3, which is Count().
    int i = int(it - sums_.begin()) - 1;
    return i;  // Count() when Number is past the last path
}

// ---- The memory map ---------------------------------------------------------------------------

TMapStringsA::TMapStringsA() : root_(std::make_unique<TAStringList>()) {
    values_.SetSorted(true);
    values_.SetDuplicates(TDuplicates::dupIgnore);
    values_.SetCaseSensitive(false);
}

TMapStringsA::~TMapStringsA() {
    // The callback goes first so that Clear does not call out with a map that is being destroyed.
    OnChange = nullptr;
    Clear();
}

void TMapStringsA::FreeValues() {
    for (int i = 0; i < values_.Count(); ++i) delete ObjectOf(values_, i);
    values_.Clear();
}

// Values equal under the list's case folding share one element, which keeps the text stored first.
// Elements stay until Clear, even when no leaf uses them any more.
TMIMEElement* TMapStringsA::ElementFor(const std::string& value) {
    int i = 0;
    if (values_.Find(value, i)) return static_cast<TMIMEElement*>(ObjectOf(values_, i));
    auto* e = new TMIMEElement(value);
    values_.AddObject(value, static_cast<TMapObject*>(e));
    return e;
}

int32_t TMapStringsA::Count() { return root_->PathCount; }

void TMapStringsA::Clear() {
    cursor_ = Cursor{};
    const int32_t was = root_->PathCount;
    // Levels go before values: ClearLevels casts each item's object, which may be a value element,
    // so the elements must outlive it.
    root_->ClearLevels();
    FreeValues();
    if (was != 0) Changed();
}

void TMapStringsA::Add(std::string_view S) {
    size_t tab = S.find('\t');
    std::string_view path = S.substr(0, tab);
    std::string value(tab == std::string_view::npos ? std::string_view() : S.substr(tab + 1));
    if (path.empty()) return;
    cursor_ = Cursor{};
    std::vector<std::string_view> parts = SplitAll(path);
    TAStringList* level = root_.get();
    // Counts go up on the way down, before it is known whether the path is new; a path found to be
    // stored already has them taken back at the end.
    ++level->PathCount;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::string name(parts[i]);
        level->Stale();  // an item is added here or a count below it changes
        int idx = 0;
        if (!level->Find(name, idx)) {
            idx = level->AddObject(name, nullptr);
            if (!last) {
                auto* below = new TAStringList(level);
                // The count already includes the path being added, whose next component goes into
                // this level on the next pass.
                below->PathCount = 1;
                level->SetItemObject(idx, below);
                level = below;
                continue;
            }
            if (!value.empty()) level->SetItemObject(idx, ElementFor(value));
            Changed();
            return;
        }
        if (!last) {
            TAStringList* below = level->Level(idx);
            if (!below) {
                // A leaf that gets paths below it becomes a folder; the leaf stays in it as
                // the folder's default document, with its value, so that no path is lost and
                // the counts stay true.
                TMIMEElement* old = level->Element(idx);
                below = new TAStringList(level);
                // One for the old leaf; the path being added is counted just below. Adding "a\b"
                // to a map holding only "a" brings this level and the root to 2.
                below->PathCount = 1;
                int doc = below->AddObject(MapDefaultDocument(), nullptr);
                below->SetItemObject(doc, old);
                level->SetItemObject(idx, below);
            }
            level = below;
            ++level->PathCount;
            continue;
        }
        // Already stored. A leaf takes a new value; a folder keeps its level.
        if (!level->Level(idx) && !value.empty()) {
            TMIMEElement* e = ElementFor(value);
            if (level->Element(idx) != e) level->SetItemObject(idx, e);
        }
        // The sums need no second reset, since each level on the way was made stale and none has
        // been rebuilt since.
        for (TAStringList* l = level; l; l = l->Parent) --l->PathCount;
        return;
    }
}

bool TMapStringsA::Locate(int32_t Index, Cursor& c) {
    // A cursor from Get stands on the path before Index, so the walk below has a single step to
    // make, plus any moves between levels.
    if (cursor_.Valid && cursor_.Index == Index) {
        c = std::move(cursor_);
    } else {
        // Straight down: in each level the running sums give the item holding the path.
        c = Cursor{};
        c.List = root_.get();
        for (;;) {
            // The number passed is relative to this level: Running is the index of the level's
            // first path.
            const int item = c.List->ItemAt(Index - c.Running);
            if (item >= c.List->Count()) return false;
            c.Item = item;
            const int64_t start = c.Running + c.List->Before(item);
            TAStringList* below = c.List->Level(item);
            if (!below) {
                c.Running = start;
                break;
            }
            c.Stack.push_back(Frame{c.List, item, start, c.Prefix.size()});
            c.Prefix += c.List->Get(item);
            c.Prefix.push_back('\\');
            c.List = below;
            c.Item = 0;
            c.Running = start;
        }
    }
    // Moving from the cursor leaves its Valid and Index set but may empty its stack, so it must be
    // reset before a later call could match it.
    cursor_ = Cursor{};
    int64_t running = c.Running;
    // With "a\b", "a\c" and "d" stored, going from index 1 to 2 steps past "c", finds the level
    // done, checks 2 = 0 + 2, and goes on at the item after "a", which is "d".
    for (;;) {
        if (c.Item >= c.List->Count()) {
            // The level is done: go on after its folder in the level above.
            if (c.Stack.empty()) return false;
            Frame f = c.Stack.back();
            c.Stack.pop_back();
            if (running != f.Start + c.List->PathCount) return false;
            c.Prefix.resize(f.PrefixLen);
            c.List = f.List;
            c.Item = f.Item + 1;
            continue;
        }
        TAStringList* below = c.List->Level(c.Item);
        if (!below) {
            if (running == Index) {
                c.Running = running;
                c.Index = Index;
                return true;
            }
            ++running;
            ++c.Item;
            continue;
        }
        // Index lies inside this folder, so enter it; otherwise its whole count is skipped without
        // looking inside.
        if (Index < running + below->PathCount) {
            c.Stack.push_back(Frame{c.List, c.Item, running, c.Prefix.size()});
            c.Prefix += c.List->Get(c.Item);
            c.Prefix.push_back('\\');
            c.List = below;
            c.Item = 0;
            continue;
        }
        running += below->PathCount;
        ++c.Item;
    }
}

void TMapStringsA::Get(int32_t Index, std::string& S) {
    if (Index < 0 || Index >= Count()) return;
    Cursor c;
    if (!Locate(Index, c)) return;
    std::string r = c.Prefix + c.List->Get(c.Item);
    if (TMIMEElement* e = c.List->Element(c.Item); e && !e->Value.empty()) {
        r.push_back('\t');
        r += e->Value;
    }
    S = std::move(r);
    c.Valid = true;
    // The cursor still stands on the path just returned but is filed under the next index, the one
    // it can serve cheaply.
    c.Index = Index + 1;
    cursor_ = std::move(c);
}

int32_t TMapStringsA::IndexOf(std::string_view S) {
    std::vector<std::string_view> parts = SplitAll(S.substr(0, S.find('\t')));
    TAStringList* level = root_.get();
    int64_t index = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        int idx = 0;
        if (!level->Find(std::string(parts[i]), idx)) return -1;
        // Adds the paths before this item in each level. With "a\b", "a\c" and "d" stored, "a\c"
        // gives 0 + 1 = 1 and "d" gives 2.
        index += level->Before(idx);
        TAStringList* below = level->Level(idx);
        const bool last = i + 1 == parts.size();
        // The last component must be a leaf and the earlier ones folders; anything else is not a
        // stored path.
        if (last != (below == nullptr)) return -1;
        level = below;
    }
    return index < root_->PathCount ? int32_t(index) : -1;
}

void TMapStringsA::Delete(std::string_view S) {
    int32_t i = IndexOf(S);
    if (i >= 0) DeleteAt(i);
}

void TMapStringsA::DeleteAt(int32_t Index) {
    if (Index < 0 || Index >= Count()) return;
    cursor_ = Cursor{};
    Cursor c;
    if (!Locate(Index, c)) return;
    cursor_ = Cursor{};
    c.List->Delete(c.Item);
    // Every level up to the root loses one path, so the sums of each are out of date.
    for (TAStringList* l = c.List; l; l = l->Parent) {
        --l->PathCount;
        l->Stale();
    }
    // Levels left empty go, with their folder items.
    TAStringList* l = c.List;
    // The root has no frame and so is never deleted. Counts were already lowered above, so only
    // the folder items remain to be removed, and their positions in the stack still hold.
    while (!c.Stack.empty() && l->Count() == 0) {
        Frame f = c.Stack.back();
        c.Stack.pop_back();
        delete l;
        f.List->Delete(f.Item);
        l = f.List;
    }
    Changed();
}

bool TMapStringsA::FindFirst(std::string_view Path, TMapSearchRec& Rec) {
    Rec.Attr = 0;
    Rec.Name.clear();
    Rec.Level = -1;
    Rec.Position = -1;
    Rec.List = nullptr;
    Rec.Steps = 0;
    if (Path.empty()) return false;
    // Only one trailing separator is dropped, and "/" counts as one only here; between components
    // the split knows just "\".
    if (Path.back() == '/' || Path.back() == '\\') Path.remove_suffix(1);
    TAStringList* level = root_.get();
    for (std::string_view part : SplitAll(Path)) {
        int idx = 0;
        if (!level->Find(std::string(part), idx)) return false;
        level = level->Level(idx);
        if (!level) return false;
    }
    if (level->Count() == 0) return false;
    // The record keeps a bare pointer and a position, so adding or deleting during a listing can
    // shift its entries or free the level.
    Rec.List = level;
    Rec.Position = 0;
    Rec.Name = level->Get(0);
    if (TMIMEElement* e = level->Element(0); e && !e->Value.empty()) {
        Rec.Name.push_back('\t');
        Rec.Name += e->Value;
    }
    Rec.Attr = level->Level(0) ? 16 : 0;
    return true;
}

bool TMapStringsA::FindNext(TMapSearchRec& Rec) {
    if (!Rec.List || Rec.Position < 0) return false;
    int i = Rec.Position + 1;
    if (i >= Rec.List->Count()) {
        // With the position at -1 further calls return false too; Name and Attr keep the last
        // entry.
        Rec.Position = -1;
        return false;
    }
    Rec.Position = i;
    Rec.Name = Rec.List->Get(i);
    if (TMIMEElement* e = Rec.List->Element(i); e && !e->Value.empty()) {
        Rec.Name.push_back('\t');
        Rec.Name += e->Value;
    }
    Rec.Attr = Rec.List->Level(i) ? 16 : 0;
    return true;
}

}  // namespace tw
