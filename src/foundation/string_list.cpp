/*
 * Keeps strings and their object slots together in one vector, so that every reordering carries
 * both. Sorted lists rest on one invariant: the items stand in CompareStrings order, which Find
 * needs for its binary search. AddObject therefore asks Find for the place, while the operations
 * that take a position from the caller refuse a sorted list. The text readers clear the list first
 * and then add the parsed items, and the name=value routines work on the same strings, splitting
 * each at its first separator.
 */
#include "foundation/string_list.h"

#include <algorithm>
#include <numeric>

namespace tw {

namespace {

// Get returns a reference, so an index out of range needs a string that outlives the call.
const std::string kEmpty;

// Adding 32 turns 'A' (65) into 'a' (97). Bytes outside A to Z pass unchanged, so the bytes of a
// multi-byte UTF-8 character are never altered.
inline unsigned char FoldByte(unsigned char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<unsigned char>(C + 32) : C;
}

// The cast matters where char is signed: a byte of 0x80 or above would be negative there and would
// count as a blank.
inline bool IsBlankOrControl(char C) { return C != '\0' && static_cast<unsigned char>(C) <= ' '; }

}  // namespace

// ---- Items ----------------------------------------------------------------------------------

const std::string& TStringList::Get(int Index) const {
    return ValidIndex(Index) ? items_[static_cast<std::size_t>(Index)].str : kEmpty;
}

// A sorted list refuses because new text in an old place could break the order that Find relies
// on.
bool TStringList::Put(int Index, const std::string& S) {
    if (!ValidIndex(Index) || sorted_) return false;
    items_[static_cast<std::size_t>(Index)].str = S;
    return true;
}

void* TStringList::Objects(int Index) const {
    return ValidIndex(Index) ? items_[static_cast<std::size_t>(Index)].obj : nullptr;
}

std::intptr_t TStringList::ObjectInt(int Index) const {
    return reinterpret_cast<std::intptr_t>(Objects(Index));
}

bool TStringList::SetObject(int Index, void* Obj) {
    if (!ValidIndex(Index)) return false;
    items_[static_cast<std::size_t>(Index)].obj = Obj;
    return true;
}

bool TStringList::SetObjectInt(int Index, std::intptr_t Value) {
    return SetObject(Index, reinterpret_cast<void*>(Value));
}

// ---- Adding and removing -------------------------------------------------------------------

void TStringList::InsertItem(int Index, const std::string& S, void* Obj) {
    // Index may equal Count, which makes the position end() and appends the item.
    items_.insert(items_.begin() + Index, Item{S, Obj});
}

// In a sorted list Find gives the index to use whether or not S is present. With dupIgnore the
// item already there keeps its own object and Obj is dropped. With dupAccept the new string goes
// in front of its equals, since Find reports the lowest position: adding "b" to "a", "b", "b"
// inserts at 1.
int TStringList::AddObject(const std::string& S, void* Obj) {
    if (!sorted_) {
        items_.push_back(Item{S, Obj});
        return Count() - 1;
    }
    int index = 0;
    if (Find(S, index)) {
        if (duplicates_ == TDuplicates::dupIgnore) return index;
        if (duplicates_ == TDuplicates::dupError) return -1;
    }
    InsertItem(index, S, Obj);
    return index;
}

bool TStringList::InsertObject(int Index, const std::string& S, void* Obj) {
    // Index equal to Count is accepted here, unlike in ValidIndex, so that an insert can also
    // append.
    if (sorted_ || Index < 0 || Index > Count()) return false;
    InsertItem(Index, S, Obj);
    return true;
}

bool TStringList::Delete(int Index) {
    if (!ValidIndex(Index)) return false;
    items_.erase(items_.begin() + Index);
    return true;
}

void TStringList::Clear() { items_.clear(); }

bool TStringList::Exchange(int Index1, int Index2) {
    if (sorted_ || !ValidIndex(Index1) || !ValidIndex(Index2)) return false;
    std::swap(items_[static_cast<std::size_t>(Index1)], items_[static_cast<std::size_t>(Index2)]);
    return true;
}

bool TStringList::Move(int CurIndex, int NewIndex) {
    if (sorted_ || !ValidIndex(CurIndex) || !ValidIndex(NewIndex)) return false;
    if (CurIndex == NewIndex) return true;
    // The item is taken out before it is put back, so NewIndex counts in the shortened list and is
    // also the final position. For A B C D, Move(0, 2) leaves B C D and then gives B C A D.
    Item item = std::move(items_[static_cast<std::size_t>(CurIndex)]);
    items_.erase(items_.begin() + CurIndex);
    items_.insert(items_.begin() + NewIndex, std::move(item));
    return true;
}

void TStringList::AddStrings(const TStringList& Source) {
    // Appending to the vector while looping over it could reallocate it and invalidate the loop's
    // iterators, so adding a list to itself reads from a copy.
    if (&Source == this) {
        const TStringList copy(Source);
        AddStrings(copy);
        return;
    }
    for (const Item& it : Source.items_) AddObject(it.str, it.obj);
}

void TStringList::Assign(const TStringList& Source) {
    if (&Source == this) return;
    // The items are copied straight across without AddObject, so the duplicates rule is not
    // applied to them.
    items_ = Source.items_;
    sorted_ = Source.sorted_;
    caseSensitive_ = Source.caseSensitive_;
    duplicates_ = Source.duplicates_;
    delimiter_ = Source.delimiter_;
    quoteChar_ = Source.quoteChar_;
    nameValueSeparator_ = Source.nameValueSeparator_;
    // This must follow the copying of the settings, because the comparison reads the case rule
    // just taken over.
    if (sorted_) Sort();
}

void TStringList::Reserve(int Capacity) {
    // A negative capacity would turn into a huge size in the cast, so anything below 1 is ignored.
    if (Capacity > 0) items_.reserve(static_cast<std::size_t>(Capacity));
}

// ---- Search and order -------------------------------------------------------------------------

int TStringList::CompareStrings(const std::string& S1, const std::string& S2) const {
    // The common length is compared first; if it is equal, the shorter string comes first, so "ab"
    // stands before "abc".
    const std::size_t n = std::min(S1.size(), S2.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned bytes put values of 0x80 and above after all ASCII characters, whether or not
        // char is signed.
        unsigned char a = static_cast<unsigned char>(S1[i]);
        unsigned char b = static_cast<unsigned char>(S2[i]);
        if (!caseSensitive_) {
            a = FoldByte(a);
            b = FoldByte(b);
        }
        if (a != b) return a < b ? -1 : 1;
    }
    if (S1.size() == S2.size()) return 0;
    return S1.size() < S2.size() ? -1 : 1;
}

// Among equal strings both branches answer the lowest index.
int TStringList::IndexOf(const std::string& S) const {
    if (sorted_) {
        int index = 0;
        return Find(S, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i) {
        if (CompareStrings(items_[static_cast<std::size_t>(i)].str, S) == 0) return i;
    }
    return -1;
}

int TStringList::IndexOfObject(const void* Obj) const {
    for (int i = 0; i < Count(); ++i) {
        if (items_[static_cast<std::size_t>(i)].obj == Obj) return i;
    }
    return -1;
}

bool TStringList::Find(const std::string& S, int& Index) const {
    // Lower bound: the first item not less than S.
    int lo = 0, hi = Count();
    // Items before lo are less than S and items from hi onwards are not, until the two meet.
    // Looking for "d" in "a", "c", "e": mid 1 holds "c", so lo becomes 2; mid 2 holds "e", so hi
    // becomes 2. Index is 2 and the answer false.
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (CompareStrings(items_[static_cast<std::size_t>(mid)].str, S) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    Index = lo;
    // When every item is less than S, or the list is empty, lo equals Count, so the range test
    // must come before the item is read.
    return lo < Count() && CompareStrings(items_[static_cast<std::size_t>(lo)].str, S) == 0;
}

void TStringList::SortWith(const std::function<bool(const Item&, const Item&)>& Less) {
    std::stable_sort(items_.begin(), items_.end(), Less);
}

void TStringList::Sort() {
    // CompareStrings is virtual, so a descendant's own order applies here as well.
    SortWith([this](const Item& a, const Item& b) { return CompareStrings(a.str, b.str) < 0; });
}

void TStringList::CustomSort(const TStringListSortCompare& Compare) {
    if (!Compare || Count() < 2) return;
    // The comparison sees the list unchanged: sort a permutation, then apply it.
    std::vector<int> order(static_cast<std::size_t>(Count()));
    std::iota(order.begin(), order.end(), 0);
    // Compare receives positions in the list, which would change their meaning if the items moved
    // during the sort. For "C", "A", "B" in alphabetical order the permutation becomes 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return Compare(*this, a, b) < 0; });
    std::vector<Item> sortedItems;
    sortedItems.reserve(items_.size());
    // Each index occurs once in the permutation, so no item is read after it has been moved from.
    for (int i : order) sortedItems.push_back(std::move(items_[static_cast<std::size_t>(i)]));
    items_ = std::move(sortedItems);
}

// A list that is already sorted is not sorted again. Switching on keeps duplicates already
// present, and switching off leaves the items in their current order.
void TStringList::SetSorted(bool Value) {
    if (Value && !sorted_) Sort();
    sorted_ = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
    if (Value == caseSensitive_) return;
    // The new rule must be stored before Sort, which compares by it.
    caseSensitive_ = Value;
    if (sorted_) Sort();
}

// ---- Whole-list texts ---------------------------------------------------------------------------

std::string TStringList::Text() const {
    std::size_t total = 0;
    // The 2 covers the CR LF after each string, so the buffer is reserved at its exact final size.
    for (const Item& it : items_) total += it.str.size() + 2;
    std::string out;
    out.reserve(total);
    for (const Item& it : items_) {
        out.append(it.str);
        out.append("\r\n");
    }
    return out;
}

std::string TStringList::JoinedLines() const {
    std::string out = Text();
    // Text is either empty or ends in CR LF, so two bytes can be cut. A list of one empty string
    // therefore gives the same empty result as an empty list.
    if (!out.empty()) out.resize(out.size() - 2);
    return out;
}

void TStringList::AddLinesSorted(std::vector<std::string>&& Lines) {
    // Going through AddObject puts each line in its place and applies the duplicates rule; its
    // answer is ignored, so a refused line is simply left out.
    for (std::string& line : Lines) AddObject(line, nullptr);
}

void TStringList::SetText(std::string_view Value) {
    Clear();
    std::vector<std::string> lines;
    std::size_t i = 0;
    const std::size_t n = Value.size();
    // Each pass takes one line, possibly empty, and then its break. "a\r\n\nb" gives "a", an empty
    // line and "b".
    while (i < n) {
        std::size_t start = i;
        while (i < n && Value[i] != '\r' && Value[i] != '\n') ++i;
        lines.emplace_back(Value.substr(start, i - start));
        // Testing CR before LF makes CR LF a single break, while LF followed by CR counts as two.
        if (i < n && Value[i] == '\r') ++i;
        if (i < n && Value[i] == '\n') ++i;
    }
    if (sorted_) {
        AddLinesSorted(std::move(lines));
    } else {
        items_.reserve(lines.size());
        // An unsorted list has no place or duplicate to look for, so the lines are moved in
        // directly with empty object slots.
        for (std::string& line : lines) items_.push_back(Item{std::move(line), nullptr});
    }
}

std::string TStringList::DelimitedText() const { return DelimitedTextWith(delimiter_, quoteChar_); }

void TStringList::SetDelimitedText(std::string_view Value) {
    SetDelimitedTextWith(Value, delimiter_, quoteChar_);
}

std::string TStringList::DelimitedTextWith(char Delim, char Quote) const {
    // Without this case the result would be an empty text, which reads back as a list with no
    // items.
    if (Count() == 1 && items_[0].str.empty()) return std::string(2, Quote);
    std::string out;
    bool first = true;
    for (const Item& it : items_) {
        if (!first) out.push_back(Delim);
        first = false;
        const std::string& s = it.str;
        // Quoted when it holds a byte up to blank, the delimiter or the quote character before
        // its first NUL.
        bool quote = false;
        for (char c : s) {
            if (c == '\0') break;
            if (static_cast<unsigned char>(c) <= ' ' || c == Delim || c == Quote) {
                quote = true;
                break;
            }
        }
        // An empty string in a longer list is not quoted and leaves nothing between its
        // delimiters: "a", "", "b" becomes a,,b with a comma as delimiter.
        if (!quote) {
            out.append(s);
            continue;
        }
        out.push_back(Quote);
        for (char c : s) {
            out.push_back(c);
            // Doubling an inner quote lets the reader tell it from the closing one: a"b is written
            // as "a""b".
            if (c == Quote) out.push_back(c);
        }
        out.push_back(Quote);
    }
    return out;
}

void TStringList::SetDelimitedTextWith(std::string_view Value, char Delim, char Quote) {
    Clear();
    // The text ends at its first NUL.
    const std::size_t nul = Value.find('\0');
    if (nul != std::string_view::npos) Value = Value.substr(0, nul);
    std::size_t i = 0;
    const std::size_t n = Value.size();
    auto skipBlanks = [&] {
        while (i < n && IsBlankOrControl(Value[i])) ++i;
    };
    skipBlanks();
    // Each pass adds one item and then steps over at most one delimiter. An item may be empty, as
    // between two delimiters in a row, but then the delimiter itself moves i forward, so the loop
    // ends.
    while (i < n) {
        std::string item;
        if (Value[i] == Quote) {
            ++i;
            // If the closing quote is missing, the item runs to the end of the text. Blanks and
            // delimiters inside the quotes are kept as part of it.
            while (i < n) {
                if (Value[i] == Quote) {
                    if (i + 1 < n && Value[i + 1] == Quote) {
                        item.push_back(Quote);
                        i += 2;
                        continue;
                    }
                    ++i;  // closing quote
                    break;
                }
                item.push_back(Value[i++]);
            }
        } else {
            const std::size_t start = i;
            while (i<n&& static_cast<unsigned char>(Value[i])> ' ' && Value[i] != Delim) {
                ++i;
            }
            item.assign(Value.substr(start, i - start));
        }
        // AddObject applies the sort order and duplicates rule, so a sorted list can end up with
        // fewer items than the text holds.
        AddObject(item, nullptr);
        skipBlanks();
        if (i < n && Value[i] == Delim) {
            // The loop stops once the last byte is consumed, so the empty item after a final
            // delimiter has to be added here: "a," gives "a" and an empty string.
            if (i + 1 == n) AddObject(std::string(), nullptr);
            ++i;
            skipBlanks();
        }
    }
}

std::string TStringList::CommaText() const { return DelimitedTextWith(',', '"'); }

void TStringList::SetCommaText(std::string_view Value) { SetDelimitedTextWith(Value, ',', '"'); }

// ---- Name=value lines
// -----------------------------------------------------------------------------

std::string TStringList::Names(int Index) const {
    if (!ValidIndex(Index)) return {};
    const std::string& s = items_[static_cast<std::size_t>(Index)].str;
    // The first separator divides the line, so "a=b=c" has the name "a" and the value "b=c".
    const std::size_t p = s.find(nameValueSeparator_);
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int Index) const {
    if (!ValidIndex(Index)) return {};
    const std::string& s = items_[static_cast<std::size_t>(Index)].str;
    const std::size_t p = s.find(nameValueSeparator_);
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

bool TStringList::SetValueFromIndex(int Index, const std::string& Value) {
    if (!ValidIndex(Index)) return false;
    if (Value.empty()) return Delete(Index);
    // The name is copied out first because the line it comes from is then replaced or deleted.
    const std::string name = Names(Index);
    const std::string line = name + nameValueSeparator_ + Value;
    // The new text may belong elsewhere in the order, so the line is removed and added again, and
    // its index can change. The object is fetched before Delete, which discards the slot.
    if (sorted_) {
        void* obj = Objects(Index);
        Delete(Index);
        AddObject(line, obj);
        return true;
    }
    items_[static_cast<std::size_t>(Index)].str = line;
    return true;
}

int TStringList::IndexOfName(const std::string& Name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = items_[static_cast<std::size_t>(i)].str;
        const std::size_t p = s.find(nameValueSeparator_);
        // Lines without a separator have no name and are skipped, so an empty Name matches "=x"
        // but not "x". Names are compared by the list's case rule.
        if (p != std::string::npos && CompareStrings(s.substr(0, p), Name) == 0) return i;
    }
    return -1;
}

std::string TStringList::Values(const std::string& Name) const {
    // A missing name gives -1, which ValueFromIndex answers with an empty string, so a missing
    // line and one with an empty value look alike to the caller.
    return ValueFromIndex(IndexOfName(Name));
}

void TStringList::SetValue(const std::string& Name, const std::string& Value) {
    const int i = IndexOfName(Name);
    if (Value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    if (i < 0) {
        Add(Name + nameValueSeparator_ + Value);
        return;
    }
    // The line is rebuilt with Name as the caller spelled it: by default, setting "color" to 2
    // turns "Color=1" into "color=2". SetValueFromIndex keeps the stored spelling instead.
    const std::string line = Name + nameValueSeparator_ + Value;
    if (sorted_) {
        void* obj = Objects(i);
        Delete(i);
        AddObject(line, obj);
    } else {
        // Only the string is replaced, so the object slot stays with the line.
        items_[static_cast<std::size_t>(i)].str = line;
    }
}

}  // namespace tw
