// TStringList: the system's ordered list of strings, each carrying one object slot.
//
// The list can be kept sorted (binary search through Find, duplicates ignored, accepted or
// refused), compares without regard to ASCII case by default, and reads and writes its lines
// as one text (CR LF between lines), as comma or delimited text and as name=value pairs.
// Indexes are 0-based; "not found" is -1. No routine throws: a refused operation answers
// false or -1 and leaves the list unchanged.
//
// Descendants change the order by overriding CompareStrings (used by Sort, Find, IndexOf and
// IndexOfName) and the look-up by overriding IndexOf.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// What a sorted list does when Add meets a string it already holds.
enum class TDuplicates {
    dupIgnore,  // the string is not added; Add answers the index of the one present
    dupAccept,  // the string is added next to its equals
    dupError,   // the string is not added; Add answers -1
};

class TStringList;

// Comparison for CustomSort: negative when item I must come before item J, 0 when equal,
// positive when after. The list is not changed while the comparison runs.
using TStringListSortCompare = std::function<int(const TStringList& List, int I, int J)>;

class TStringList {
public:
    TStringList() = default;
    TStringList(const TStringList& Other) = default;
    TStringList& operator=(const TStringList& Other) = default;
    TStringList(TStringList&&) noexcept = default;
    TStringList& operator=(TStringList&&) noexcept = default;
    virtual ~TStringList() = default;

    // ---- Size and items ------------------------------------------------------------------

    // Number of strings.
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }

    // The string at Index; an empty string when Index is out of range.
    const std::string& Get(int Index) const;
    const std::string& operator[](int Index) const { return Get(Index); }
    // Replaces the string at Index (its object stays). False when Index is out of range or
    // the list is sorted.
    virtual bool Put(int Index, const std::string& S);

    // The object slot at Index (nullptr / 0 when out of range or never set).
    void* Objects(int Index) const;
    // The same slot read as an integer tag.
    std::intptr_t ObjectInt(int Index) const;
    // Sets the object slot; false when Index is out of range.
    bool SetObject(int Index, void* Obj);
    bool SetObjectInt(int Index, std::intptr_t Value);

    // ---- Adding and removing -------------------------------------------------------------

    // Appends S (or inserts it at its place in a sorted list). Answers the index of the new
    // string; for a sorted list with dupIgnore the index of the equal string already present;
    // -1 when a sorted list with dupError already holds S.
    int Add(const std::string& S) { return AddObject(S, nullptr); }
    virtual int AddObject(const std::string& S, void* Obj);
    int AddObjectInt(const std::string& S, std::intptr_t Value) {
        return AddObject(S, reinterpret_cast<void*>(Value));
    }
    // Inserts S before Index (0..Count). False when Index is out of range or the list is sorted
    // (a sorted list decides the place itself: use Add).
    bool Insert(int Index, const std::string& S) { return InsertObject(Index, S, nullptr); }
    virtual bool InsertObject(int Index, const std::string& S, void* Obj);
    // Removes the string at Index; false when out of range. The object is not freed.
    virtual bool Delete(int Index);
    // Removes every string. Objects are not freed.
    virtual void Clear();
    // Swaps two items (strings and objects); false when an index is out of range or the list
    // is sorted.
    bool Exchange(int Index1, int Index2);
    // Moves the item at CurIndex so that it ends up at NewIndex; false when an index is out
    // of range or the list is sorted.
    bool Move(int CurIndex, int NewIndex);
    // Appends every string of Source with its object (through AddObject).
    void AddStrings(const TStringList& Source);
    // Makes this list a copy of Source: strings, objects and settings (sort, duplicates, case,
    // delimiters). A sorted result is re-sorted with this list's own CompareStrings.
    void Assign(const TStringList& Source);

    // ---- Search and order ----------------------------------------------------------------

    // Compares two strings by the list's rule: byte order with the ASCII letters folded to
    // lower case unless CaseSensitive is set. Negative, zero or positive.
    virtual int CompareStrings(const std::string& S1, const std::string& S2) const;
    // Index of the first string equal to S (CompareStrings); -1 when none. A sorted list
    // searches with Find, an unsorted one from the start.
    virtual int IndexOf(const std::string& S) const;
    // Index of the first item whose object slot is Obj; -1 when none.
    int IndexOfObject(const void* Obj) const;
    // Binary search of a sorted list: true when S is present, Index its lowest position;
    // otherwise false and Index the place where S would be inserted. Meaningless on an
    // unsorted list.
    bool Find(const std::string& S, int& Index) const;
    // Sorts the list with CompareStrings (equal strings keep their order).
    void Sort();
    // Sorts the list with the given comparison (equal items keep their order).
    void CustomSort(const TStringListSortCompare& Compare);

    bool Sorted() const { return sorted_; }
    // Switching sorting on sorts the list at once.
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates Value) { duplicates_ = Value; }
    bool CaseSensitive() const { return caseSensitive_; }
    // Changing the case rule re-sorts a sorted list.
    void SetCaseSensitive(bool Value);

    // ---- Whole-list texts ----------------------------------------------------------------

    // Every string followed by CR LF (the empty text for an empty list).
    std::string Text() const;
    // The strings joined by CR LF, without a break after the last.
    std::string JoinedLines() const;
    // Replaces the list with the lines of Value, split at CR LF, LF or CR; a final line break
    // adds no empty line. A sorted list sorts the new lines (duplicates by its rule).
    void SetText(std::string_view Value);

    // The strings joined by Delimiter; a string holding a byte up to blank, the delimiter or
    // the quote character is written between QuoteChar with inner quotes doubled. A list of
    // one empty string gives two quote characters.
    std::string DelimitedText() const;
    // Replaces the list with the items of Value: items are separated by the delimiter or by
    // blanks and control characters; an item beginning with QuoteChar runs to the closing
    // quote (a doubled quote stands for one); a delimiter at the very end adds an empty item.
    void SetDelimitedText(std::string_view Value);
    // DelimitedText and SetDelimitedText with "," and '"', whatever Delimiter and QuoteChar are.
    std::string CommaText() const;
    void SetCommaText(std::string_view Value);

    char Delimiter() const { return delimiter_; }
    void SetDelimiter(char Value) { delimiter_ = Value; }
    char QuoteChar() const { return quoteChar_; }
    void SetQuoteChar(char Value) { quoteChar_ = Value; }

    // ---- Name=value lines ----------------------------------------------------------------

    char NameValueSeparator() const { return nameValueSeparator_; }
    void SetNameValueSeparator(char Value) { nameValueSeparator_ = Value; }
    // The name part of line Index (before the first separator); empty when the line has no
    // separator or Index is out of range.
    std::string Names(int Index) const;
    // The value part of line Index (after the first separator); empty when the line has no
    // separator or Index is out of range.
    std::string ValueFromIndex(int Index) const;
    // Sets the value part of line Index (keeping its name); an empty Value deletes the line.
    // False when Index is out of range.
    bool SetValueFromIndex(int Index, const std::string& Value);
    // Index of the first line whose name equals Name (CompareStrings); -1 when none.
    int IndexOfName(const std::string& Name) const;
    // The value of the first line named Name; empty when there is none.
    std::string Values(const std::string& Name) const;
    // Sets the value of the line named Name, adding "Name=Value" when there is none; an empty
    // Value deletes that line.
    void SetValue(const std::string& Name, const std::string& Value);

    // ---- Iteration over the strings ------------------------------------------------------

    struct Item {
        std::string str;
        void* obj = nullptr;
    };
    using const_iterator = std::vector<Item>::const_iterator;
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // Reserves room for Capacity strings.
    void Reserve(int Capacity);

protected:
    // Inserts without any check of sorting or duplicates (Index already valid).
    void InsertItem(int Index, const std::string& S, void* Obj);
    bool ValidIndex(int Index) const { return Index >= 0 && Index < Count(); }

private:
    void SortWith(const std::function<bool(const Item&, const Item&)>& Less);
    void AddLinesSorted(std::vector<std::string>&& Lines);
    std::string DelimitedTextWith(char Delim, char Quote) const;
    void SetDelimitedTextWith(std::string_view Value, char Delim, char Quote);

    std::vector<Item> items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
    TDuplicates duplicates_ = TDuplicates::dupIgnore;
    char delimiter_ = ',';
    char quoteChar_ = '"';
    char nameValueSeparator_ = '=';
};

}  // namespace tw
