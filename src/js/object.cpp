/*
 * Carries out property storage, look-up and deletion for script objects, the call frame around
 * functions, the array length rules and the arena that holds the objects. A put normally goes from
 * Put through CanPut to OrdinaryPut, which reports strings, tries the dense elements and falls
 * back to the assigned table; a read goes through FindOwn at each step of the prototype chain.
 * Stores and removals adjust the budget in the wall that the global object points to, and a name
 * that appears or disappears on an object in a scope chain advances ScopeEpoch. Arrays add length
 * upkeep on top through ArrayPut.
 */
#include "js/object.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "js/host.h"

namespace tw::js {

namespace {
constexpr size_t kEntryOverhead = sizeof(TPropEntry);

// The cost of a table entry: the fixed entry size plus the name, plus the text when the value is a
// string. Name "ab" with a five-byte string costs kEntryOverhead + 7. Charges and refunds must
// both use this formula or the budget drifts.
size_t EntryBytes(const std::string& name, const TVart& value) {
  return kEntryOverhead + name.size() +
         (value.Kind == TVartKind::vkString ? value.Str.size() : 0);
}

// An element has no stored name, so it costs less than the same value in a table.
size_t ElementBytes(const TVart& value) {
  return sizeof(TVart) + (value.Kind == TVartKind::vkString ? value.Str.size() : 0);
}

bool StartsWithDigit(const std::string& name) { return !name.empty() && name[0] >= '0' && name[0] <= '9'; }

// How far past the end of the dense elements a put may land and still extend them (the gap
// becomes holes); a put further out goes to the table.
constexpr uint32_t kMaxElementGap = 16;
}  // namespace

// Two arguments give a vector of three, with the Number 2 in front. The arguments are moved out of
// the by-value parameter, not copied again.
TArgs MakeArgs(std::vector<TVart> args) {
  TArgs a;
  a.reserve(args.size() + 1);
  a.push_back(TVart::Number(static_cast<double>(args.size())));
  for (auto& v : args) a.push_back(std::move(v));
  return a;
}

uint32_t TVartList::Hash(const std::string& s) {
  // FNV-1a: names are short, and the index compares the full name on every hit.
  uint32_t h = 2166136261u;
  // The unsigned char matters: a plain char may be signed, and bytes from 128 up would then be
  // sign-extended and flip the high bits of the hash.
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Compares hashes first and the text only when they agree. Without buckets it scans the slots and
// must test Live itself; with buckets it need not, since Delete replaces a slot's bucket by a
// tombstone. On a miss through the index or the scan, the value left in index means nothing.
bool TVartList::Find(const std::string& name, size_t& index) const {
  index = 0;
  if (count_ == 0) return false;
  uint32_t h = Hash(name);
  if (buckets_.empty()) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      const TPropEntry& e = slots_[i];
      if (e.Live && e.Hash == h && e.Name.str() == name) {
        index = i;
        return true;
      }
    }
    return false;
  }
  size_t mask = buckets_.size() - 1;
  // Linear probing that wraps through the mask. It ends because Insert keeps at least half of the
  // buckets empty. A tombstone must be stepped over, as an entry that once collided with the
  // deleted one may lie behind it.
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    uint32_t b = buckets_[i];
    if (b == 0) return false;
    if (b == kTombstone) continue;
    const TPropEntry& e = slots_[b - 1];
    if (e.Hash == h && e.Name.str() == name) {
      index = b - 1;
      return true;
    }
  }
}

// Builds the index anew from the live slots, which drops the tombstones. The bucket count must be
// a power of two for the mask to work, and larger than the number of live entries. Slot numbers do
// not change, so slot hints held elsewhere stay good.
void TVartList::Rehash(size_t buckets) {
  buckets_.assign(buckets, 0);
  used_ = 0;
  size_t mask = buckets - 1;
  for (size_t s = 0; s < slots_.size(); ++s) {
    if (!slots_[s].Live) continue;
    size_t i = slots_[s].Hash & mask;
    while (buckets_[i] != 0) i = (i + 1) & mask;
    buckets_[i] = static_cast<uint32_t>(s + 1);
    ++used_;
  }
}

// Does not look for the name first: the caller must know that the table lacks it, or the table
// would hold it twice. The returned reference lasts only until a later insertion makes the slot
// vector grow.
TPropEntry& TVartList::Insert(TStr name, TVart value, uint8_t attributes) {
  // A small table is searched entry by entry; a larger one gets the hash index, kept at most
  // half full (tombstones included) so every probe is short.
  bool indexed = !buckets_.empty();
  if (indexed ? (used_ + 1) * 2 > buckets_.size() : count_ + 1 > kLinearEntries) {
    // Sizes by live entries alone, so a table full of tombstones may keep its size or shrink. The
    // ninth entry needs at least 36 buckets and gets 64; the next rebuild comes when used_ has
    // reached 32.
    size_t want = 8;
    while (want < (count_ + 1) * 4) want *= 2;
    Rehash(want);
    indexed = true;
  }
  if (slots_.empty()) slots_.reserve(4);
  size_t slot;
  // Reuses the slot freed last, so slot order is not insertion order once something has been
  // deleted.
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = slots_.size();
    slots_.emplace_back();
  }
  TPropEntry& e = slots_[slot];
  e.Hash = Hash(name.str());
  e.Name = std::move(name);
  e.Value = std::move(value);
  e.Attributes = attributes;
  e.Live = true;
  ++count_;
  if (!indexed) return e;
  size_t mask = buckets_.size() - 1;
  size_t i = e.Hash & mask;
  while (buckets_[i] != 0 && buckets_[i] != kTombstone) i = (i + 1) & mask;
  // A reused tombstone is already counted in used_, so only a bucket that was empty adds to it.
  if (buckets_[i] == 0) ++used_;
  buckets_[i] = static_cast<uint32_t>(slot + 1);
  return e;
}

// The index must name a live slot. With no buckets the mask is meaningless, but the loop condition
// fails before it is used to reach a bucket. used_ stays as it is, because the tombstone still
// lengthens probes.
void TVartList::Delete(size_t index) {
  size_t mask = buckets_.size() - 1;
  for (size_t i = slots_[index].Hash & mask; !buckets_.empty(); i = (i + 1) & mask) {
    if (buckets_[i] == index + 1) {
      buckets_[i] = kTombstone;
      break;
    }
  }
  // Assigning an empty entry clears Live and lets go of the name and value at once; the slot
  // itself stays, so the other indexes hold.
  slots_[index] = TPropEntry{};
  free_.push_back(index);
  --count_;
}

TJSObject::TJSObject(JSGlobal* global, TJSObject* prototype) : Global(global) {
  SetPrototype(prototype);
}

// The depth is taken from the new prototype at this moment; objects that already inherit from this
// one keep their old depth. In a scope chain, a new prototype changes which names are visible, so
// the epoch moves and the new ancestors are marked too.
void TJSObject::SetPrototype(TJSObject* p) {
  Prototype = p;
  chainDepth_ = p ? p->chainDepth_ + 1 : 0;
  if (InScopeChain) {
    NamesChanged();
    MarkInScopeChain();
  }
}

void TJSObject::MarkInScopeChain() {
  int guard = 0;
  // The guard bounds the walk to kMaxChainDepth + 1 objects, so it ends even on a chain that
  // loops.
  for (TJSObject* o = this; o && guard <= kMaxChainDepth; o = o->Prototype, ++guard) o->InScopeChain = true;
}

void TJSObject::NamesChanged() {
  if (InScopeChain && Global) ++Global->ScopeEpoch;
}

// The order decides what shadows what: element, then assigned entry, then predefined one. A
// paDeleted marker ends the search with None, which is how a deleted predefined property stays
// hidden. The index refers to whichever store the result names.
TOwn TJSObject::FindOwn(const std::string& name, size_t& index) const {
  if (!Elements.empty() && StartsWithDigit(name)) {
    uint32_t k;
    if (IsArrayIndex(name, k) && k < Elements.size() && Elements[k].Kind != TVartKind::vkEmpty) {
      index = k;
      return TOwn::Element;
    }
  }
  if (AssignedProps.Find(name, index))
    return (AssignedProps[index].Attributes & paDeleted) ? TOwn::None : TOwn::Assigned;
  if (PredefinedProps.Find(name, index)) return TOwn::Predefined;
  return TOwn::None;
}

TVart TJSObject::Get(const std::string& name) {
  size_t i;
  switch (FindOwn(name, i)) {
    case TOwn::Element: return Elements[i];
    case TOwn::Assigned: return AssignedProps[i].Value;
    case TOwn::Predefined: return PredefinedProps[i].Value;
    default: break;
  }
  // The call is virtual, so a prototype that overrides Get answers in its own way.
  return Prototype ? Prototype->Get(name) : TVart{};
}

// The nearest holder of the name decides: a read-only property on a prototype blocks the put,
// unless a closer object has a writable one of that name. A name found nowhere may be put.
bool TJSObject::CanPut(const std::string& name) const {
  for (const TJSObject* o = this; o; o = o->Prototype) {
    size_t i;
    switch (o->FindOwn(name, i)) {
      case TOwn::Element: return true;
      case TOwn::Assigned: return !(o->AssignedProps[i].Attributes & paReadOnly);
      case TOwn::Predefined: return !(o->PredefinedProps[i].Attributes & paReadOnly);
      default: break;
    }
  }
  return true;
}

bool TJSObject::HasProperty(const std::string& name) const {
  for (const TJSObject* o = this; o; o = o->Prototype)
    if (o->FindOwn(name) != TOwn::None) return true;
  return false;
}

void TJSObject::ChargeEntry(const std::string& name, const TVart& value) {
  Charge(EntryBytes(name, value));
}

void TJSObject::Charge(size_t bytes) {
  if (Global && Global->Wall) Global->Wall->Budget.Charge(bytes);
}

void TJSObject::Refund(size_t bytes) {
  if (Global && Global->Wall) Global->Wall->Budget.Refund(bytes);
}

// An index inside the run is replaced in place, with the budget moved by the difference; one at
// the end or within the gap extends the run. With 10 elements, index 26 is accepted and leaves
// holes at 10 to 25, while 27 is refused.
bool TJSObject::PutElement(uint32_t k, const TVart& value) {
  size_t n = Elements.size();
  if (k < n) {
    TVart& slot = Elements[k];
    size_t oldBytes = slot.Kind == TVartKind::vkEmpty ? 0 : ElementBytes(slot);
    if (slot.Kind == TVartKind::vkEmpty) NamesChanged();
    size_t newBytes = ElementBytes(value);
    if (newBytes > oldBytes) Charge(newBytes - oldBytes);
    else Refund(oldBytes - newBytes);
    slot = value;
    return true;
  }
  if (k - n > kMaxElementGap || k == 0xFFFFFFFFu) return false;
  // Index names from the old end up to k that the table holds move into the elements; they
  // were put there while they lay too far out.
  std::vector<std::pair<uint32_t, size_t>> absorbed;
  if (AssignedProps.Count() != 0)
    for (uint32_t j = static_cast<uint32_t>(n); j < k; ++j) {
      size_t i;
      if (AssignedProps.Find(std::to_string(j), i)) {
        // Elements have no room for attributes, so an entry with any attribute bit, a deleted
        // marker included, sends the put back to the table. Nothing has been changed yet, as the
        // entries to move are only noted here.
        if (AssignedProps[i].Attributes != 0) return false;
        absorbed.emplace_back(j, i);
      }
    }
  size_t at;
  if (AssignedProps.Count() != 0 && AssignedProps.Find(std::to_string(k), at)) {
    if (AssignedProps[at].Attributes != 0) return false;
    Refund(EntryBytes(AssignedProps[at].Name.str(), AssignedProps[at].Value));
    // Deleting this entry leaves the slots noted in absorbed valid, since they belong to other
    // names and slots do not move.
    AssignedProps.Delete(at);
  }
  Charge(ElementBytes(value) + (k - n) * sizeof(TVart));
  NamesChanged();
  // May reallocate the run, so a reference to an element taken earlier must not be used
  // afterwards.
  Elements.Extend(static_cast<size_t>(k) + 1, TVart::Empty());
  for (const auto& [j, i] : absorbed) {
    TPropEntry& e = AssignedProps[i];
    Refund(EntryBytes(e.Name.str(), e.Value));
    Charge(ElementBytes(e.Value));
    Elements[j] = std::move(e.Value);
    AssignedProps.Delete(i);
  }
  Elements[k] = value;
  return true;
}

// A refused put is dropped silently; no error reaches the script.
void TJSObject::Put(const std::string& name, const TVart& value, uint8_t attributes) {
  if (!CanPut(name)) return;
  OrdinaryPut(name, value, attributes);
}

void TJSObject::OrdinaryPut(const std::string& name, const TVart& value, uint8_t attributes) {
  OrdinaryPut(TStr(name), value, attributes);
}

void TJSObject::OrdinaryPut(const TStr& name, const TVart& value, uint8_t attributes) {
  const std::string& text = name.str();
  ReportPut(text, value);
  // vkEmpty marks a hole, so such a value cannot be stored as an element, and neither can one with
  // attributes. An index that PutElement refuses falls through to the table.
  if (DenseElements && attributes == 0 && value.Kind != TVartKind::vkEmpty && StartsWithDigit(text)) {
    uint32_t k;
    if (IsArrayIndex(text, k) && PutElement(k, value)) return;
  }
  PutInTable(name, value, attributes);
}

void TJSObject::ReportPut(const std::string& name, const TVart& value) {
  // Only strings reach the string-assigned hook, so only they pay for the host path.
  if (!Global || value.Kind != TVartKind::vkString) return;
  if (Is(otHost))
    Global->ReportString(static_cast<JSHost*>(this)->HostPath() + "." + name, value);
  else
    Global->ReportString(name, value);
}

// Leaves out CanPut and the length update: the index lies below the elements' end, so nothing
// grows. The index is turned into text only when a string has to be reported.
bool TJSObject::PutDenseElement(uint32_t index, const TVart& value) {
  if (!Is(otArray) || !DenseElements || index >= Elements.size() || value.Kind == TVartKind::vkEmpty) return false;
  if (value.Kind == TVartKind::vkString) ReportPut(std::to_string(index), value);
  return PutElement(index, value);
}

// The first slots entries must exist, since they are not checked. Names, hashes and attributes
// stay in place, so the hash index needs no change and only the values are replaced.
void JSActivate::Renew(const TVart* values, size_t count, size_t slots) {
  static const TVart undefined;
  for (size_t i = 0; i < slots; ++i) {
    TPropEntry& e = AssignedProps[i];
    const TVart& value = i < count ? values[i] : undefined;
    if (value.Kind == TVartKind::vkString) ReportPut(e.Name.str(), value);
    Charge(EntryBytes(e.Name.str(), value));
    e.Value = value;
  }
}

// Inserting without a look-up is right only under the caller's promise that the name is new;
// otherwise the table would hold two entries of it.
void TJSObject::AddNewProperty(const TStr& name, const TVart& value, uint8_t attributes) {
  ReportPut(name.str(), value);
  ChargeEntry(name.str(), value);
  AssignedProps.Insert(name, value, attributes);
  NamesChanged();
}

void TJSObject::PutInTable(const TStr& name, const TVart& value, uint8_t attributes) {
  const std::string& text = name.str();
  size_t i;
  if (AssignedProps.Find(text, i)) {
    Overwrite(AssignedProps[i], value, attributes);
    return;
  }
  ChargeEntry(text, value);
  AssignedProps.Insert(name, value, attributes);
  NamesChanged();
}

// An existing entry keeps its own attributes; the ones passed in count only when a deleted marker
// comes back to life, which also makes the name appear again. Replacing a three-byte string with a
// five-byte one charges 2 bytes, the reverse refunds 2.
void TJSObject::Overwrite(TPropEntry& e, const TVart& value, uint8_t attributes) {
  if (e.Value.Kind != TVartKind::vkString && value.Kind != TVartKind::vkString && !(e.Attributes & paDeleted)) {
    e.Value = value;  // the entry's charge does not change
    return;
  }
  size_t oldBytes = EntryBytes(e.Name.str(), e.Value), newBytes = EntryBytes(e.Name.str(), value);
  if (newBytes > oldBytes)
    Charge(newBytes - oldBytes);
  else
    Refund(oldBytes - newBytes);
  e.Value = value;
  if (e.Attributes & paDeleted) {
    e.Attributes = attributes;
    NamesChanged();
  }
}

bool TJSObject::StoreInSlot(size_t slot, const TStr& name, const TVart& value) {
  if (!PlainPuts || !AssignedProps.SlotHolds(slot, name)) return false;
  TPropEntry& e = AssignedProps[slot];
  if (e.Attributes & (paReadOnly | paDeleted)) return false;
  ReportPut(name.str(), value);
  // The attributes passed are ignored here, because a deleted entry was turned away above.
  Overwrite(e, value, 0);
  return true;
}

// Looks only at the predefined table, so an assigned entry of the same name goes on shadowing the
// new value.
void TJSObject::DefineProperty(const std::string& name, const TVart& value, uint8_t attributes) {
  size_t i;
  if (PredefinedProps.Find(name, i)) {
    PredefinedProps[i].Value = value;
    PredefinedProps[i].Attributes = attributes;
    return;
  }
  ChargeEntry(name, value);
  PredefinedProps.Insert(name, value, attributes);
  NamesChanged();
}

// Returns false only for a property marked paDontDelete; a name that is not there counts as
// deleted. The epoch advances even when the deletion is then refused.
bool TJSObject::Delete(const std::string& name) {
  size_t i;
  TOwn own = FindOwn(name, i);
  if (own != TOwn::None) NamesChanged();
  switch (own) {
    case TOwn::Element:
      Refund(ElementBytes(Elements[i]));
      // Leaves a hole and keeps the run's size, so the later elements keep their indexes.
      Elements[i] = TVart::Empty();
      return true;
    case TOwn::Predefined: {
      if (PredefinedProps[i].Attributes & paDontDelete) return false;
      size_t at;
      if (AssignedProps.Find(name, at)) {
        AssignedProps[at].Value = TVart{};
        AssignedProps[at].Attributes = paDeleted;
      } else {
        ChargeEntry(name, TVart{});
        AssignedProps.Insert(name, TVart{}, paDeleted);
      }
      return true;
    }
    case TOwn::Assigned: {
      TPropEntry& e = AssignedProps[i];
      if (e.Attributes & paDontDelete) return false;
      size_t j;
      // With a predefined property of the same name underneath, removing the entry would bring
      // that one back into view, so a marker takes its place. Only the bytes of a string value are
      // refunded then, as the entry itself stays.
      if (PredefinedProps.Find(name, j)) {
        if (Global && Global->Wall) Global->Wall->Budget.Refund(EntryBytes(name, e.Value) - EntryBytes(name, TVart{}));
        e.Value = TVart{};
        e.Attributes = paDeleted;
      } else {
        if (Global && Global->Wall) Global->Wall->Budget.Refund(EntryBytes(name, e.Value));
        AssignedProps.Delete(i);
      }
      return true;
    }
    default: return true;
  }
}

void TJSObject::DeleteIndexes(uint32_t from, double to) {
  if (from < Elements.size()) {
    NamesChanged();
    for (size_t k = from; k < Elements.size(); ++k)
      if (Elements[k].Kind != TVartKind::vkEmpty) Refund(ElementBytes(Elements[k]));
    Elements.Truncate(from);
  }
  // The cheaper of the two walks: every index in the range (each a look-up), or every name the
  // tables hold, so neither a huge old length nor a huge table costs more than the other.
  uint32_t start = std::max<uint32_t>(from, static_cast<uint32_t>(Elements.size()));
  // Cutting a length of 1000000 to 10 with five names held gives a span of 999990, so the names
  // are walked instead of the indexes.
  double span = to - start;
  size_t held = AssignedProps.Count() + PredefinedProps.Count();
  if (span <= 0 || held == 0) return;
  if (span <= static_cast<double>(held)) {
    // The counter is a double so that the loop can end when start is 0: it goes on to -1, where an
    // unsigned counter would wrap round.
    for (double k = to - 1; k >= start; k -= 1) Delete(std::to_string(static_cast<uint32_t>(k)));
    return;
  }
  // The names are copied first because Delete changes the tables being walked. A name listed from
  // both tables is harmless, as its second Delete finds nothing.
  std::vector<std::string> doomed;
  auto collect = [&](const TVartList& list) {
    list.ForEachUnordered([&](const TPropEntry& e) {
      uint32_t k;
      if (!(e.Attributes & paDeleted) && IsArrayIndex(e.Name.str(), k) && k >= from) doomed.push_back(e.Name.str());
      return true;
    });
  };
  collect(AssignedProps);
  collect(PredefinedProps);
  for (const auto& d : doomed) Delete(d);
}

std::vector<std::pair<std::string, uint8_t>> TJSObject::AssignedNames() const {
  std::vector<std::pair<std::string, uint8_t>> names;
  names.reserve(AssignedProps.Count() + Elements.size());
  for (size_t k = 0; k < Elements.size(); ++k)
    if (Elements[k].Kind != TVartKind::vkEmpty) names.emplace_back(std::to_string(k), 0);
  AssignedProps.ForEachUnordered([&](const TPropEntry& e) {
    if (!(e.Attributes & paDeleted)) names.emplace_back(e.Name.str(), e.Attributes);
    return true;
  });
  // Elements were added in numeric order, but byte order puts "10" before "2", so they must be
  // sorted along with the rest.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return names;
}

// The walk starts at the value's prototype, so an object is not an instance merely by being f's
// prototype itself. A value that is no object gives false before f's prototype is looked at, so it
// cannot raise the error.
bool HasInstance(TJSObject* f, const TVart& v) {
  if (v.Kind != TVartKind::vkObject) return false;
  TVart p = f->Get("prototype");
  if (p.Kind != TVartKind::vkObject) throw EjsTypeError("ToObject");
  for (TJSObject* o = v.Obj->Prototype; o; o = o->Prototype)
    if (o == p.Obj) return true;
  return false;
}

JSFunc::JSFunc(JSGlobal* global, int argSlots, int length, std::string name)
    : TJSObject(global, global ? global->FunctionPrototype : nullptr),
      FuncName(std::move(name)),
      ArgSlots(argSlots) {
  Traits |= otFunction;
  ClassName = "Function";
  DefineProperty("length", TVart::Number(length), paFixed);
}

// With ArgSlots 3, an array of count 1 and one argument grows to four elements and its count
// becomes 3. An empty array gets its count element even when no slots are wanted.
void JSFunc::PadArgs(TArgs& args) const {
  size_t n = ArgCount(args);
  if (args.empty()) args.push_back(TVart::Number(0));
  if (static_cast<int>(n) < ArgSlots) {
    args.resize(static_cast<size_t>(ArgSlots) + 1);
    args[0] = TVart::Number(ArgSlots);
  }
}

TVart JSFunc::Call(TJSObject* thisObj, TArgs& args) {
  // Restores the this value and both depth counters however Execute ends.
  struct Frame {
    JSFunc* f;
    TJSObject* savedThis;
    ~Frame() {
      --f->CallDepth;
      --f->Global->TotalCallDepth;
      f->Global->ThisValue = savedThis;
    }
  };
  JSGlobal* g = Global;
  // Tested before the frame exists, so the throw leaves the counters and the this value untouched.
  if (g->TotalCallDepth >= kMaxTotalDepth) throw EjsRangeError("call depth");
  Frame frame{this, g->ThisValue};
  ++CallDepth;
  ++g->TotalCallDepth;
  g->ThisValue = thisObj ? thisObj : g;
  // Comes after the frame is set up, so the early return also passes through its destructor. The
  // 32nd nested activation still runs; the 33rd yields undefined.
  if (CallDepth > kMaxOwnDepth) return TVart{};
  return Execute(args);
}

TVart JSFunc::Execute(TArgs&) { return TVart{}; }

// Accepts only the canonical form: "0" and "17" pass, "017" and "" do not. Ten digits at most fit
// easily in 64 bits, so the sum cannot overflow before the range test. It accepts 4294967295,
// which callers that need a true array index must exclude.
bool IsArrayIndex(const std::string& name, uint32_t& index) {
  if (name.empty() || name.size() > 10) return false;
  if (name.size() > 1 && name[0] == '0') return false;
  uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  index = static_cast<uint32_t>(v);
  return true;
}

void ArrayPut(TJSObject* o, const std::string& name, const TVart& value) {
  uint32_t idx;
  // 4294967295 is a name like any other: the length cannot go past it.
  bool index = StartsWithDigit(name) && IsArrayIndex(name, idx) && idx != 0xFFFFFFFFu;
  // No property with an index name is ever read-only (scripts cannot make one, and no built-in
  // has one), so an element within reach of the dense part skips the walk of the chain.
  bool dense = index && o->DenseElements && idx <= o->Elements.size() + kMaxElementGap;
  if (!dense && !o->CanPut(name)) return;
  if (name != "length") {
    o->OrdinaryPut(name, value, 0);
    if (index) {
      TVart len = o->Get("length");
      double cur = len.IsUndefined() ? 0 : ToNumber(len);
      // Putting index 7 into an array of length 3 makes the length 8; an index below the length
      // leaves it alone. OrdinaryPut avoids coming back through an array's own Put.
      if (static_cast<double>(idx) >= cur)
        o->OrdinaryPut("length", TVart::Number(static_cast<double>(idx) + 1), paKept);
    }
    return;
  }
  uint32_t n = ToUint32(value);
  // The conversion must lose nothing: 1.5, -1 and NaN all differ from their 32-bit form and raise
  // the error before anything is deleted.
  if (ToNumber(value) != static_cast<double>(n)) throw EjsRangeError("PutArray");
  if (o->FindOwn("length") != TOwn::None) {
    double old = ToNumber(o->Get("length"));
    // Elements past the new length go before the length is stored; only an own length counts, not
    // an inherited one.
    if (static_cast<double>(n) < old) o->DeleteIndexes(n, old);
  }
  o->OrdinaryPut("length", TVart::Number(n), paKept);
}

JSArray::JSArray(JSGlobal* global, TJSObject* prototype) : TJSObject(global, prototype) {
  ClassName = "Array";
  Traits |= otArray;
  DenseElements = true;
  // A store straight into a slot would bypass ArrayPut and the length rules, so StoreInSlot must
  // refuse arrays.
  PlainPuts = false;
}

void JSArray::Put(const std::string& name, const TVart& value, uint8_t) { ArrayPut(this, name, value); }

bool JSArray::Append(const TVart& value) {
  size_t k = Elements.size();
  if (k >= 0xFFFFFFFFu - 1 || value.Kind == TVartKind::vkEmpty) return false;
  // What Put of the index name does, with the same report to the string-assigned hook.
  if (Global && value.Kind == TVartKind::vkString) Global->ReportString(std::to_string(k), value);
  // PutElement can still refuse when the table holds this index with attributes; the value then
  // goes into the table.
  if (!PutElement(static_cast<uint32_t>(k), value)) PutInTable(TStr(std::to_string(k)), value, 0);
  return true;
}

JSString::JSString(JSGlobal* global, TStr text, TJSObject* prototype)
    : TJSObject(global, prototype), StrValue(std::move(text)) {
  ClassName = "String";
  // Reads StrValue, not text, which has been moved from by now.
  DefineProperty("length", TVart::Number(static_cast<double>(StrValue.size())), paFixed);
}

JSBoolean::JSBoolean(JSGlobal* global, bool value, TJSObject* prototype)
    : TJSObject(global, prototype), BoolValue(value) {
  ClassName = "Boolean";
}

JSNumber::JSNumber(JSGlobal* global, double value, TJSObject* prototype)
    : TJSObject(global, prototype), NumValue(CanonNaN(value)) {
  ClassName = "Number";
}

JSImage::JSImage(JSGlobal* global, TJSObject* prototype) : TJSObject(global, prototype) {
  ClassName = "Image";
}

TWall::~TWall() {
  // The objects were built by placement new in the blocks, so their destructors are called by hand
  // and they must not be deleted. The blocks are released afterwards, with the wall's members.
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) (*it)->~TJSObject();
}

void* TWall::AllocateSlow(size_t bytes) {
  // A large object gets a block of its own; the current block stays open for small ones.
  if (bytes > kBlockSize / 4) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    return blocks_.back().get();
  }
  // The room is left as it is: every object is constructed over it.
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
  next_ = blocks_.back().get();
  end_ = next_ + kBlockSize;
  void* p = next_;
  next_ += bytes;
  return p;
}

void TWall::Add(TJSObject* o, size_t bytes) {
  // If the list cannot grow, the wall would never destroy the object, so it is destroyed here. The
  // charge comes after registration, so the wall already owns the object by then.
  try {
    objects_.push_back(o);
  } catch (...) {
    o->~TJSObject();
    throw;
  }
  ChargeObject(bytes);
}

// Lives here because object.h only forward-declares JSGlobal, and New must reach the wall without
// its full definition.
TWall* WallOf(JSGlobal* g) { return g->Wall; }

}  // namespace tw::js
