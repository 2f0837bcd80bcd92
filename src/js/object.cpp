#include "js/object.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "js/host.h"

namespace tw::js {

namespace {
constexpr size_t kEntryOverhead = sizeof(TPropEntry);

size_t EntryBytes(const std::string& name, const TVart& value) {
  return kEntryOverhead + name.size() +
         (value.Kind == TVartKind::vkString ? value.Str.size() : 0);
}
}  // namespace

TArgs MakeArgs(std::vector<TVart> args) {
  TArgs a;
  a.reserve(args.size() + 1);
  a.push_back(TVart::Number(static_cast<double>(args.size())));
  for (auto& v : args) a.push_back(std::move(v));
  return a;
}

bool TVartList::Find(const std::string& name, size_t& index) const {
  auto it = index_.find(name);
  if (it == index_.end()) {
    index = 0;
    return false;
  }
  index = it->second;
  return true;
}

TPropEntry& TVartList::Insert(std::string name, TVart value, uint8_t attributes) {
  size_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = slots_.size();
    slots_.emplace_back();
  }
  TPropEntry& e = slots_[slot];
  e.Name = std::move(name);
  e.Value = std::move(value);
  e.Attributes = attributes;
  index_.emplace(e.Name, slot);
  return e;
}

void TVartList::Delete(size_t index) {
  index_.erase(slots_[index].Name);
  slots_[index] = TPropEntry{};
  free_.push_back(index);
}

TJSObject::TJSObject(JSGlobal* global, TJSObject* prototype) : Global(global) {
  SetPrototype(prototype);
}

void TJSObject::SetPrototype(TJSObject* p) {
  Prototype = p;
  chainDepth_ = p ? p->chainDepth_ + 1 : 0;
}

TOwn TJSObject::FindOwn(const std::string& name, size_t& index) const {
  if (AssignedProps.Find(name, index))
    return (AssignedProps[index].Attributes & paDeleted) ? TOwn::None : TOwn::Assigned;
  if (PredefinedProps.Find(name, index)) return TOwn::Predefined;
  return TOwn::None;
}

TVart TJSObject::Get(const std::string& name) {
  size_t i;
  switch (FindOwn(name, i)) {
    case TOwn::Assigned: return AssignedProps[i].Value;
    case TOwn::Predefined: return PredefinedProps[i].Value;
    default: break;
  }
  return Prototype ? Prototype->Get(name) : TVart{};
}

bool TJSObject::CanPut(const std::string& name) const {
  for (const TJSObject* o = this; o; o = o->Prototype) {
    size_t i;
    switch (o->FindOwn(name, i)) {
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
  if (Global && Global->Wall) Global->Wall->Budget.Charge(EntryBytes(name, value));
}

void TJSObject::Put(const std::string& name, const TVart& value, uint8_t attributes) {
  if (!CanPut(name)) return;
  OrdinaryPut(name, value, attributes);
}

void TJSObject::OrdinaryPut(const std::string& name, const TVart& value, uint8_t attributes) {
  if (Global) {
    if (auto* host = dynamic_cast<JSHost*>(this))
      Global->ReportString(host->HostPath() + "." + name, value);
    else
      Global->ReportString(name, value);
  }
  size_t i;
  if (AssignedProps.Find(name, i)) {
    TPropEntry& e = AssignedProps[i];
    size_t oldBytes = EntryBytes(name, e.Value), newBytes = EntryBytes(name, value);
    if (Global && Global->Wall) {
      if (newBytes > oldBytes)
        Global->Wall->Budget.Charge(newBytes - oldBytes);
      else
        Global->Wall->Budget.Refund(oldBytes - newBytes);
    }
    e.Value = value;
    if (e.Attributes & paDeleted) e.Attributes = attributes;
    return;
  }
  ChargeEntry(name, value);
  AssignedProps.Insert(name, value, attributes);
}

void TJSObject::DefineProperty(const std::string& name, const TVart& value, uint8_t attributes) {
  size_t i;
  if (PredefinedProps.Find(name, i)) {
    PredefinedProps[i].Value = value;
    PredefinedProps[i].Attributes = attributes;
    return;
  }
  ChargeEntry(name, value);
  PredefinedProps.Insert(name, value, attributes);
}

bool TJSObject::Delete(const std::string& name) {
  size_t i;
  switch (FindOwn(name, i)) {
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
  ClassName = "Function";
  DefineProperty("length", TVart::Number(length), paFixed);
}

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
  if (g->TotalCallDepth >= kMaxTotalDepth) throw EjsRangeError("call depth");
  Frame frame{this, g->ThisValue};
  ++CallDepth;
  ++g->TotalCallDepth;
  g->ThisValue = thisObj ? thisObj : g;
  if (CallDepth > kMaxOwnDepth) return TVart{};
  return Execute(args);
}

TVart JSFunc::Execute(TArgs&) { return TVart{}; }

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
  if (!o->CanPut(name)) return;
  if (name != "length") {
    o->OrdinaryPut(name, value, 0);
    uint32_t idx;
    if (IsArrayIndex(name, idx)) {
      TVart len = o->Get("length");
      double cur = len.IsUndefined() ? 0 : ToNumber(len);
      if (static_cast<double>(idx) >= cur)
        o->OrdinaryPut("length", TVart::Number(static_cast<double>(idx) + 1), paKept);
    }
    return;
  }
  uint32_t n = ToUint32(value);
  if (ToNumber(value) != static_cast<double>(n)) throw EjsRangeError("PutArray");
  if (o->FindOwn("length") != TOwn::None) {
    // Walks the names the object holds rather than every index up to the old length, so a
    // huge old length costs nothing.
    std::vector<std::string> doomed;
    auto collect = [&](const TVartList& list) {
      list.ForEach([&](const TPropEntry& e) {
        uint32_t k;
        if (!(e.Attributes & paDeleted) && IsArrayIndex(e.Name, k) && k >= n) doomed.push_back(e.Name);
        return true;
      });
    };
    collect(o->AssignedProps);
    collect(o->PredefinedProps);
    for (const auto& d : doomed) o->Delete(d);
  }
  o->OrdinaryPut("length", TVart::Number(n), paKept);
}

JSArray::JSArray(JSGlobal* global, TJSObject* prototype) : TJSObject(global, prototype) {
  ClassName = "Array";
}

void JSArray::Put(const std::string& name, const TVart& value, uint8_t) { ArrayPut(this, name, value); }

JSString::JSString(JSGlobal* global, TStr text, TJSObject* prototype)
    : TJSObject(global, prototype), StrValue(std::move(text)) {
  ClassName = "String";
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
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) delete *it;
}

void TWall::Add(TJSObject* o, size_t bytes) {
  std::unique_ptr<TJSObject> guard(o);
  objects_.push_back(o);
  guard.release();
  Budget.Charge(bytes + kObjectOverhead);
}

TWall* WallOf(JSGlobal* g) { return g->Wall; }

}  // namespace tw::js
