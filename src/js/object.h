// Script objects: property tables with attribute bits, the prototype chain, callable objects,
// arrays, the wrappers of strings, Booleans and numbers, and the registry that owns them all.
//
// An object keeps two tables sorted by name (byte-wise): PredefinedProps, filled by the
// constructors with DefineProperty, and AssignedProps, filled by Put. A Delete of a predefined
// property leaves a paDeleted marker in the assigned table. Objects are never freed one by one:
// New<T> registers every object in its interpreter's TWall, and destroying the wall frees them
// all. The wall also keeps the memory budget (value.h): objects and property entries are charged
// to it, so one interpreter cannot grow without bound.
//
// Calls: JSFunc::Call refuses more than kMaxOwnDepth nested activations of one function (the
// call yields undefined), and more than kMaxTotalDepth nested calls of all functions together
// raise EjsRangeError "call depth", so no script can run the native stack out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "js/value.h"

namespace tw::js {

class JSGlobal;

inline constexpr uint8_t paReadOnly = 1;
inline constexpr uint8_t paDontEnum = 2;
inline constexpr uint8_t paDontDelete = 4;
inline constexpr uint8_t paDeleted = 8;
inline constexpr uint8_t paFixed = paReadOnly | paDontEnum | paDontDelete;  // 7
inline constexpr uint8_t paHidden = paDontEnum;                             // 2
inline constexpr uint8_t paKept = paDontEnum | paDontDelete;                // 6

// Argument arrays: element 0 holds the argument count as a Number, the arguments follow.
using TArgs = std::vector<TVart>;
TArgs MakeArgs(std::vector<TVart> args);
inline size_t ArgCount(const TArgs& a) { return a.empty() ? 0 : static_cast<size_t>(a[0].Num); }
inline const TVart& Arg(const TArgs& a, size_t i) {
  static const TVart undef;
  return i < a.size() ? a[i] : undef;
}

struct TPropEntry {
  TStr Name;
  uint8_t Attributes = 0;
  bool Live = false;
  uint32_t Hash = 0;
  TVart Value;
};

// A property table: it never holds two entries of one name. Entries live in stable slots (an
// index names a slot until its entry is deleted), found through an open-addressing hash index,
// so look-up, insertion and deletion take constant time however many properties a script adds.
// ForEach visits the entries in name order (byte-wise), as for-in lists them; ForEachUnordered
// in slot order.
class TVartList {
 public:
  bool Find(const std::string& name, size_t& index) const;  // index: the slot of a hit
  TPropEntry& Insert(TStr name, TVart value, uint8_t attributes);
  void Delete(size_t index);
  void Reserve(size_t n) { slots_.reserve(n); }
  // Removes every entry; the room stays for the next ones.
  void Clear() {
    slots_.clear();
    free_.clear();
    buckets_.clear();
    count_ = used_ = 0;
  }
  size_t Count() const { return count_; }
  size_t SlotCount() const { return slots_.size(); }
  // True when the slot holds a live entry of that name (at once when the name is the entry's own
  // shared text).
  bool SlotHolds(size_t slot, const TStr& name) const {
    return slot < slots_.size() && slots_[slot].Live && slots_[slot].Name == name;
  }
  // The live entry at a slot when its name is that very shared text; null otherwise (the name
  // may still be there under other text: the caller then looks the ordinary way).
  TPropEntry* SameNameAt(size_t slot, const TStr& name) {
    TPropEntry* e = slots_.data() + slot;
    if (e >= std::to_address(slots_.end())) return nullptr;
    return e->Live && e->Name.SameRep(name) ? e : nullptr;
  }
  TPropEntry& operator[](size_t i) { return slots_[i]; }
  const TPropEntry& operator[](size_t i) const { return slots_[i]; }
  template <class F>
  void ForEach(F&& f) const {
    std::vector<const TPropEntry*> sorted;
    sorted.reserve(count_);
    ForEachUnordered([&](const TPropEntry& e) {
      sorted.push_back(&e);
      return true;
    });
    std::sort(sorted.begin(), sorted.end(),
              [](const TPropEntry* a, const TPropEntry* b) { return a->Name.str() < b->Name.str(); });
    for (const TPropEntry* e : sorted)
      if (!f(*e)) return;
  }
  template <class F>
  void ForEachUnordered(F&& f) const {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].Live && !f(slots_[i])) return;
  }

 private:
  static uint32_t Hash(const std::string& s);
  void Rehash(size_t buckets);
  std::vector<TPropEntry> slots_;
  std::vector<uint32_t> free_;
  // Buckets hold slot + 1; 0 is empty and kTombstone a deleted entry.
  static constexpr uint32_t kTombstone = 0xFFFFFFFFu;
  // Up to this many entries the table has no hash index.
  static constexpr size_t kLinearEntries = 8;
  std::vector<uint32_t> buckets_;
  size_t count_ = 0;
  size_t used_ = 0;  // live entries and tombstones in buckets_
};

// The dense elements of an array. The room grows by realloc, so a large array grows in place
// where the allocator can (nothing copied, no fresh pages for the part already in use): a value
// moves bit for bit, since nothing in a TVart points into the value itself.
class TElementRun {
 public:
  TElementRun() = default;
  ~TElementRun() {
    Truncate(0);
    std::free(static_cast<void*>(data_));
  }
  TElementRun(const TElementRun&) = delete;
  TElementRun& operator=(const TElementRun&) = delete;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  TVart& operator[](size_t i) { return data_[i]; }
  const TVart& operator[](size_t i) const { return data_[i]; }
  void clear() { Truncate(0); }
  // Destroys the values from n on (the room stays).
  void Truncate(size_t n) {
    while (size_ > n) data_[--size_].~TVart();
  }
  // Adds copies of fill up to n values; the room at least doubles when it runs out.
  void Extend(size_t n, const TVart& fill) {
    if (n > room_) Grow(std::max({n, room_ * 2, size_t{8}}));
    for (; size_ < n; ++size_) new (data_ + size_) TVart(fill);
  }

 private:
  void Grow(size_t room) {
    void* p = std::realloc(static_cast<void*>(data_), room * sizeof(TVart));
    if (!p) throw std::bad_alloc();
    data_ = static_cast<TVart*>(p);
    room_ = room;
  }
  TVart* data_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
};

// What an object is, for the hot paths that would otherwise ask dynamic_cast.
inline constexpr uint8_t otFunction = 1;     // a JSFunc
inline constexpr uint8_t otConstructor = 2;  // a JSConstr
inline constexpr uint8_t otUserFunction = 4; // a JSUserFunc
inline constexpr uint8_t otActivation = 8;   // a JSActivate
inline constexpr uint8_t otHost = 16;        // a JSHost
inline constexpr uint8_t otCaptured = 32;    // stands in a function's captured scope chain
inline constexpr uint8_t otArray = 64;       // a JSArray

// Where FindOwn found a name.
enum class TOwn : uint8_t { None = 0, Assigned = 1, Predefined = 2, Element = 3 };

class TJSObject {
 public:
  static constexpr int kMaxChainDepth = 256;

  TJSObject(JSGlobal* global, TJSObject* prototype);
  virtual ~TJSObject() = default;
  TJSObject(const TJSObject&) = delete;
  TJSObject& operator=(const TJSObject&) = delete;

  TOwn FindOwn(const std::string& name, size_t& index) const;
  TOwn FindOwn(const std::string& name) const {
    size_t i;
    return FindOwn(name, i);
  }
  virtual TVart Get(const std::string& name);
  virtual void Put(const std::string& name, const TVart& value, uint8_t attributes = 0);
  bool CanPut(const std::string& name) const;
  bool HasProperty(const std::string& name) const;
  void DefineProperty(const std::string& name, const TVart& value, uint8_t attributes);
  bool Delete(const std::string& name);
  void SetPrototype(TJSObject* p);
  int ChainDepth() const { return chainDepth_; }

  TVartList PredefinedProps;
  TVartList AssignedProps;
  // The elements of an array: the values of the index names 0 .. Elements.size() - 1 (a hole is
  // kind vkEmpty). Only objects with DenseElements use it; an index name below Elements.size()
  // lives here and never in the tables, and one above it in AssignedProps. An index put at or a
  // little past the end appends, so a growing array costs amortised constant time an element.
  TElementRun Elements;
  bool DenseElements = false;
  // Put stores an own assigned property the ordinary way (no descendant rule applies to names
  // already in the table), so a store may go straight to its slot (StoreInSlot).
  bool PlainPuts = true;
  // Set once the object or one it inherits from has stood in a scope chain; from then on a name
  // it gains or loses advances its global object's ScopeEpoch.
  bool InScopeChain = false;
  void MarkInScopeChain();
  uint8_t Traits = 0;  // ot* bits
  bool Is(uint8_t trait) const { return (Traits & trait) != 0; }
  TJSObject* Prototype = nullptr;
  JSGlobal* Global = nullptr;
  std::string ClassName = "Object";

  // Put without CanPut and without a descendant's override (reports, stores).
  void OrdinaryPut(const std::string& name, const TVart& value, uint8_t attributes);
  // The same with the name's shared text, which a new entry keeps.
  void OrdinaryPut(const TStr& name, const TVart& value, uint8_t attributes);
  void OrdinaryPut(const char* name, const TVart& value, uint8_t attributes) {
    OrdinaryPut(TStr(name), value, attributes);
  }
  // Adds an assigned property under a name the object holds in no form (no element, entry or
  // deleted marker) on an object without dense elements: what OrdinaryPut does for such a name,
  // without looking the name up first.
  void AddNewProperty(const TStr& name, const TVart& value, uint8_t attributes);
  // Put of an index below the size of an array's dense elements, as Put of its name would do
  // it (without making the name); false, nothing done, for any other object or index.
  bool PutDenseElement(uint32_t index, const TVart& value);
  // The value of an own assigned property through a slot hint; false when the slot no longer
  // holds that name.
  bool GetFromSlot(size_t slot, const TStr& name, TVart& out) const {
    if (!AssignedProps.SlotHolds(slot, name) || (AssignedProps[slot].Attributes & paDeleted)) return false;
    out = AssignedProps[slot].Value;
    return true;
  }
  // Put through a slot hint for objects with PlainPuts; false when the hint does not hold or the
  // property is read-only (the caller then takes the ordinary way).
  bool StoreInSlot(size_t slot, const TStr& name, const TVart& value);
  // Deletes the index properties from "from" up to "to" - 1 (array truncation); properties that
  // may not be deleted stay.
  void DeleteIndexes(uint32_t from, double to);
  // The names of the assigned properties and elements in name order (byte-wise), with their
  // attributes; deleted markers are left out.
  std::vector<std::pair<std::string, uint8_t>> AssignedNames() const;

 protected:
  void ChargeEntry(const std::string& name, const TVart& value);
  // Tells the string-assigned hook of a string stored under the name.
  void ReportPut(const std::string& name, const TVart& value);
  // Stores the name in the assigned properties' table (what OrdinaryPut does when no element
  // takes the value).
  void PutInTable(const TStr& name, const TVart& value, uint8_t attributes);
  void Charge(size_t bytes);
  void Refund(size_t bytes);
  // A name of this object appeared or disappeared.
  void NamesChanged();
  // Replaces the value of an assigned entry, with the budget adjusted.
  void Overwrite(TPropEntry& e, const TVart& value, uint8_t attributes);
  // Stores an element when the index is within or just past the dense part; false leaves the
  // put to the tables.
  bool PutElement(uint32_t index, const TVart& value);

 private:
  int chainDepth_ = 0;
};

bool HasInstance(TJSObject* f, const TVart& v);

// Marks activation objects: a call through a reference based on one runs with the global this.
class JSActivate : public TJSObject {
 public:
  JSActivate(JSGlobal* global, TJSObject* prototype) : TJSObject(global, prototype) { Traits |= otActivation; }
  // Empties an activation that nothing can reach any more, so that another call may use it as if
  // it were new: no names, not in a scope chain.
  void Empty() {
    AssignedProps.Clear();
    PredefinedProps.Clear();
    Elements.clear();
    InScopeChain = false;
  }
  // Gives the entries in slots 0 .. slots - 1 (live, one after the other) new values as new
  // entries of their names would take them, one by one: reported and charged in full (the old
  // values' charges stay, as an emptied object's would). Slot i takes values[i] below count and
  // undefined from there on.
  void Renew(const TVart* values, size_t count, size_t slots);
};

class JSFunc : public TJSObject {
 public:
  static constexpr int kMaxOwnDepth = 32;
  static constexpr int kMaxTotalDepth = 256;

  JSFunc(JSGlobal* global, int argSlots, int length, std::string name);
  // Sets the global this value, counts the depth, runs Execute and restores both.
  virtual TVart Call(TJSObject* thisObj, TArgs& args);
  virtual TVart Execute(TArgs& args);
  virtual bool IsUserFunc() const { return false; }
  // Pads a built-in's argument array with undefined up to ArgSlots (element 0 the larger count).
  void PadArgs(TArgs& args) const;

  int CallDepth = 0;
  std::string FuncName;
  int ArgSlots = 0;
};

class JSConstr : public JSFunc {
 public:
  JSConstr(JSGlobal* global, int argSlots, int length, std::string name)
      : JSFunc(global, argSlots, length, std::move(name)) {
    Traits |= otConstructor;
  }
  virtual TVart Construct(TArgs& args) = 0;
};

// Array "length" rules, shared by arrays and the host collections.
void ArrayPut(TJSObject* o, const std::string& name, const TVart& value);
// True when name is the decimal text of a 32-bit array index; the index is stored.
bool IsArrayIndex(const std::string& name, uint32_t& index);

class JSArray : public TJSObject {
 public:
  JSArray(JSGlobal* global, TJSObject* prototype);
  void Put(const std::string& name, const TVart& value, uint8_t attributes = 0) override;
  // Puts the value under the index that follows the elements, as Put of that index would, but
  // leaves the length to the caller (push sets it once for all its arguments). The elements must
  // reach the length; false (nothing done) when the next index would be 4294967295 or more.
  bool Append(const TVart& value);
};

class JSString : public TJSObject {
 public:
  JSString(JSGlobal* global, TStr text, TJSObject* prototype);
  TStr StrValue;
};

class JSBoolean : public TJSObject {
 public:
  JSBoolean(JSGlobal* global, bool value, TJSObject* prototype);
  bool BoolValue;
};

class JSNumber : public TJSObject {
 public:
  JSNumber(JSGlobal* global, double value, TJSObject* prototype);
  double NumValue;
};

class JSImage : public TJSObject {
 public:
  JSImage(JSGlobal* global, TJSObject* prototype);
};

// Every object of one interpreter, in creation order. The objects live in the wall's own blocks
// (taken by bumping a pointer, since no object is freed before the wall) and are destroyed last
// first when the wall goes. Holds the budget.
class TWall {
 public:
  static constexpr size_t kObjectOverhead = 64;
  static constexpr size_t kBlockSize = size_t{64} << 10;
  TWall() = default;
  ~TWall();
  TWall(const TWall&) = delete;
  TWall& operator=(const TWall&) = delete;
  // Room for an object of that size, aligned for any type.
  void* Allocate(size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<size_t>(end_ - next_) < bytes) return AllocateSlow(bytes);
    void* p = next_;
    next_ += bytes;
    return p;
  }
  // Registers an object made in the wall's room: it is destroyed with the wall.
  void Add(TJSObject* o, size_t bytes);
  // Charges the budget for an object of that size as Add does (also for an object used again).
  void ChargeObject(size_t bytes) { Budget.Charge(bytes + kObjectOverhead); }
  size_t Count() const { return objects_.size(); }
  TBudget Budget;

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  void* AllocateSlow(size_t bytes);
  std::vector<TJSObject*> objects_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

TWall* WallOf(JSGlobal* g);

// Makes an object in the interpreter's wall and registers it there.
template <class T, class... A>
T* New(JSGlobal* g, A&&... args) {
  TWall* wall = WallOf(g);
  T* o = new (wall->Allocate(sizeof(T))) T(g, std::forward<A>(args)...);
  wall->Add(o, sizeof(T));
  return o;
}

}  // namespace tw::js
