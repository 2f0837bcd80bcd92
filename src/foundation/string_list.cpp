#include "foundation/string_list.h"

namespace tw {

namespace {
const std::string kEmpty;
}

const std::string& TStringList::Get(int Index) const {
    return ValidIndex(Index) ? items_[Index].str : kEmpty;
}
bool TStringList::Put(int, const std::string&) { return false; }
void* TStringList::Objects(int) const { return nullptr; }
std::intptr_t TStringList::ObjectInt(int) const { return 0; }
bool TStringList::SetObject(int, void*) { return false; }
bool TStringList::SetObjectInt(int, std::intptr_t) { return false; }
int TStringList::AddObject(const std::string& S, void* Obj) {
    items_.push_back({S, Obj});
    return Count() - 1;
}
bool TStringList::InsertObject(int, const std::string&, void*) { return false; }
bool TStringList::Delete(int) { return false; }
void TStringList::Clear() { items_.clear(); }
bool TStringList::Exchange(int, int) { return false; }
bool TStringList::Move(int, int) { return false; }
void TStringList::AddStrings(const TStringList&) {}
void TStringList::Assign(const TStringList&) {}
int TStringList::CompareStrings(const std::string&, const std::string&) const { return 0; }
int TStringList::IndexOf(const std::string&) const { return -1; }
int TStringList::IndexOfObject(const void*) const { return -1; }
bool TStringList::Find(const std::string&, int& Index) const {
    Index = 0;
    return false;
}
void TStringList::Sort() {}
void TStringList::CustomSort(const TStringListSortCompare&) {}
void TStringList::SetSorted(bool Value) { sorted_ = Value; }
void TStringList::SetCaseSensitive(bool Value) { caseSensitive_ = Value; }
std::string TStringList::Text() const { return {}; }
void TStringList::SetText(std::string_view) {}
std::string TStringList::DelimitedText() const { return {}; }
void TStringList::SetDelimitedText(std::string_view) {}
std::string TStringList::CommaText() const { return {}; }
void TStringList::SetCommaText(std::string_view) {}
std::string TStringList::Names(int) const { return {}; }
std::string TStringList::ValueFromIndex(int) const { return {}; }
bool TStringList::SetValueFromIndex(int, const std::string&) { return false; }
int TStringList::IndexOfName(const std::string&) const { return -1; }
std::string TStringList::Values(const std::string&) const { return {}; }
void TStringList::SetValue(const std::string&, const std::string&) {}
void TStringList::Reserve(int) {}
void TStringList::InsertItem(int, const std::string&, void*) {}
void TStringList::SortWith(const std::function<bool(const Item&, const Item&)>&) {}
void TStringList::AddLinesSorted(std::vector<std::string>&&) {}

}  // namespace tw
