#include "js/interpreter.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>
#include <unordered_set>

#include "js/builtins.h"

namespace tw::js {

// The state of one for-in loop, owned by its entry on the value stack.
struct TEnumeration : TEnumState {
  size_t NextIndex = 0;
  std::deque<std::string> Names;
  std::unordered_set<std::string> Seen;
  TJSObject* Target = nullptr;
  size_t InheritedCount = 0;
};

namespace {

using Op = TOpcode;

constexpr size_t kMaxScopeDepth = 10000;

TW_JS_HOT double AddNumbers(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return NaNValue;
  if (std::isinf(x) && std::isinf(y) && x != y) return NaNValue;
  if (std::isinf(x)) return x;
  if (std::isinf(y)) return y;
  return x + y;
}

double Modulo(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NaNValue;
  if (std::isinf(a) || b == 0) return NaNValue;
  if (std::isinf(b) || a == 0) return a;
  return std::fmod(a, b);
}

// CompareLess: 1 true, 0 false, -1 undefined.
int CompareLess(const TVart& xv, const TVart& yv) {
  if (xv.IsNumber() && yv.IsNumber()) {
    double a = xv.Num, b = yv.Num;
    if (std::isnan(a) || std::isnan(b)) return -1;
    return a < b ? 1 : 0;  // IEEE order: infinities and zeros compare as the steps say
  }
  TVart x = ToPrimitive(xv, THint::None);
  TVart y = ToPrimitive(yv, THint::None);
  if (x.IsString() && y.IsString()) {
    const std::string& a = x.Str.str();
    const std::string& b = y.Str.str();
    return a.compare(b) < 0 ? 1 : 0;  // std::string compares as unsigned bytes
  }
  double a = ToNumber(x), b = ToNumber(y);
  if (std::isnan(a) || std::isnan(b)) return -1;
  if (a == b) return 0;
  if (a == PosInfinity) return 0;
  if (b == PosInfinity) return 1;
  if (b == NegInfinity) return 0;
  if (a == NegInfinity) return 1;
  return a < b ? 1 : 0;
}

bool SameKindEquals(const TVart& x, const TVart& y) {
  switch (x.Kind) {
    case TVartKind::vkUndefined: case TVartKind::vkNull: return true;
    case TVartKind::vkBoolean: return x.Bool == y.Bool;
    case TVartKind::vkString: return x.Str.str() == y.Str.str();
    case TVartKind::vkNumber: return !(std::isnan(x.Num) || std::isnan(y.Num)) && x.Num == y.Num;
    default: return x.Obj == y.Obj;
  }
}

bool LooseEquals(const TVart& x, const TVart& y) {
  // Each round replaces one side by a simpler value, so this ends within a few rounds.
  TVart a = x, b = y;
  for (int round = 0; round < 8; ++round) {
    if (a.Kind == b.Kind) return SameKindEquals(a, b);
    if ((a.IsNull() && b.IsUndefined()) || (a.IsUndefined() && b.IsNull())) return true;
    if (a.IsNumber() && b.IsString()) return SameKindEquals(a, TVart::Number(ToNumber(b)));
    if (a.IsString() && b.IsNumber()) return SameKindEquals(TVart::Number(ToNumber(a)), b);
    if (a.Kind == TVartKind::vkBoolean) { a = TVart::Number(ToNumber(a)); continue; }
    if (b.Kind == TVartKind::vkBoolean) { b = TVart::Number(ToNumber(b)); continue; }
    if ((a.IsString() || a.IsNumber()) && b.IsObject()) { b = ToPrimitive(b, THint::None); continue; }
    if (a.IsObject() && (b.IsString() || b.IsNumber())) { a = ToPrimitive(a, THint::None); continue; }
    return false;
  }
  return false;
}

bool StrictEquals(const TVart& x, const TVart& y) {
  return x.Kind == y.Kind && SameKindEquals(x, y);
}

bool IsFunctionObject(const TVart& v) { return v.IsObject() && v.Obj->Is(otFunction); }

}  // namespace

TInterpret::TInterpret() : Wall(std::make_unique<TWall>()), Stack(&Wall->Budget) {
  InitGlobals(*this);
  Compiler = std::make_unique<CParser>(&TInterpret::RunFunctionBody, Global);
  ScopeChain.Push(Global);
  Compiler->FunctionGlobal = Global;
}

TInterpret::~TInterpret() {
  Stack.Clear();
  Completion.Value = TVart{};
  Compiler.reset();
}

int TInterpret::Run(const std::string& source) {
  Wall->Budget.Churn = 0;
  std::unique_ptr<TByteCod> unit = Compiler->Compile(source);
  if (!unit) return kParseError;
  Global->ThisValue = Global;
  StepsDone = 0;
  HostCallSeen = false;
  bool ok = Execute(*unit);
  if (ok) return HostCallSeen ? 1 : 0;
  return StepsDone < StepLimit ? kExecutionError : kStepLimit;
}

bool TInterpret::Execute(TByteCod& unit) {
  size_t stackDepth = Stack.Size(), scopeDepth = ScopeChain.Depth();
  Completion.CompletionType = TCompletionType::ctNormal;
  Completion.Value = TVart::Empty();
  try {
    InstantiateFunctions(unit);
    InstantiateVariables(unit);
  } catch (const Ejs& e) {
    Completion.CompletionType = TCompletionType::ctThrow;
    Completion.Value = MakeErrorObject(e.Kind(), e.Message());
  } catch (const std::exception&) {
    Completion.CompletionType = TCompletionType::ctThrow;
    Completion.Value = MakeErrorObject(EjsKind::Error, std::string());
  }
  if (Completion.CompletionType == TCompletionType::ctNormal) RunUnit(unit, nullptr);
  bool ok = Completion.CompletionType == TCompletionType::ctNormal && StepsDone < StepLimit;
  if (!ok) {
    Stack.Truncate(stackDepth);
    ScopeChain.PopTo(scopeDepth);
  }
  return ok;
}

void TInterpret::ChargeWork(uint64_t units) {
  WorkCarry += units;
  uint64_t steps = WorkCarry / kWorkPerStep;
  WorkCarry %= kWorkPerStep;
  uint64_t room = StepsDone < StepLimit ? static_cast<uint64_t>(StepLimit - StepsDone) : 0;
  if (steps >= room) {
    StepsDone = StepLimit;
    throw EjsRangeError("steps");
  }
  StepsDone += static_cast<int32_t>(steps);
}

TVart TInterpret::MakeErrorObject(EjsKind kind, const std::string& message) {
  JSConstr* c = ErrorConstr;
  switch (kind) {
    case EjsKind::Eval: c = EvalErrorConstr; break;
    case EjsKind::Range: c = RangeErrorConstr; break;
    case EjsKind::Reference: c = ReferenceErrorConstr; break;
    case EjsKind::Syntax: c = SyntaxErrorConstr; break;
    case EjsKind::Type: c = TypeErrorConstr; break;
    case EjsKind::URI: c = URIErrorConstr; break;
    default: break;
  }
  if (!c) return TVart{};
  // Making the error object must not fail for the very reason the step failed.
  bool savedRelaxed = Wall->Budget.Relaxed;
  Wall->Budget.Relaxed = true;
  TVart result;
  try {
    TArgs args = MakeArgs({TVart::String(message)});
    result = c->Construct(args);
  } catch (const std::exception&) {
    // Out of memory or the script's limits even so: the error is thrown without its object.
    result = TVart{};
  }
  Wall->Budget.Relaxed = savedRelaxed;
  return result;
}

TVart TInterpret::GetValue(const TVart& v) {
  if (v.Kind != TVartKind::vkReference) return v;
  if (!v.Obj) return TVart{};
  // An own assigned property reads the same through every class's Get, so a slot hint that
  // still holds the name gives the value without a look-up.
  TVart out;
  if (v.Slot && v.Obj->GetFromSlot(v.Slot - 1, v.Str, out)) return out;
  return v.Obj->Get(v.Str.str());
}

void TInterpret::PutValue(const TVart& target, const TVart& value) {
  if (target.Kind != TVartKind::vkReference) throw EjsReferenceError("PutValue");
  if (target.Obj) {
    if (target.Slot && target.Obj->StoreInSlot(target.Slot - 1, target.Str, value)) return;
    target.Obj->Put(target.Str.str(), value, 0);
  } else {
    Global->Put(target.Str.str(), value, 0);
  }
}

namespace {
void PutValueChecked(TInterpret& I, const TVart& r, const TVart& v) {
  if (r.Kind != TVartKind::vkReference || static_cast<uint8_t>(v.Kind) >= 6)
    throw EjsReferenceError("PutValue");
  I.PutValue(r, v);
}
}  // namespace

void TInterpret::InstantiateFunctions(TByteCod& unit) { InstantiateFunctions(unit, ScopeChain.Innermost()); }

void TInterpret::InstantiateVariables(TByteCod& unit) { InstantiateVariables(unit, ScopeChain.Innermost()); }

void TInterpret::InstantiateFunctions(TByteCod& unit, TJSObject* scope) {
  for (const auto& f : unit.Functions) PutValue(TVart::Reference(scope, TStr(f.Name)), f.Value);
}

void TInterpret::InstantiateVariables(TByteCod& unit, TJSObject* scope) {
  for (const auto& name : unit.VarNames)
    if (scope->FindOwn(name) == TOwn::None) PutValue(TVart::Reference(scope, TStr(name)), TVart{});
}

namespace {
// True when the activation's table holds exactly these names, live and plain, in slots 0, 1, ...
// and the activation holds nothing else.
bool HoldsNames(const JSActivate* activation, const std::vector<TStr>& names) {
  const TVartList& table = activation->AssignedProps;
  if (names.empty() || table.Count() != names.size() || table.SlotCount() != names.size() ||
      activation->PredefinedProps.Count() != 0 || !activation->Elements.empty())
    return false;
  for (size_t i = 0; i < names.size(); ++i)
    if (!table.SlotHolds(i, names[i]) || table[i].Attributes != 0) return false;
  return true;
}
}  // namespace

TVart TInterpret::RunFunctionBody(JSGlobal* global, JSUserFunc* function, TArgs& args) {
  TInterpret& I = *global->Interpreter;
  TByteCod& code = *function->Code;
  // However the body ends, the scope chain and the value stack go back to their entry depth.
  struct Restore {
    TInterpret& I;
    size_t stackDepth, scopeDepth;
    ~Restore() {
      I.ScopeChain.PopTo(scopeDepth);
      I.Stack.Truncate(stackDepth);
    }
  } restore{I, I.Stack.Size(), I.ScopeChain.Depth()};

  // The activation is filled before it joins the scope chain, so its names do not count as
  // changes of the chain's names (JSGlobal::ScopeEpoch). One that an earlier call emptied serves
  // as a new one, charged as a new one: the budget counts what the calls would have made.
  // A body that declares no function and cannot reach its arguments object, with parameters of
  // different names, binds the same names in the same slots on every call: its spare activation
  // is kept with its names, and a call of the same body that finds them all still there (no
  // name added or deleted since) only gives each a new value, reported and charged as a new
  // entry would be.
  const TByteCod::TCallFacts& facts = code.CallFacts();
  const bool renewable = code.Functions.empty() && !facts.NamesArguments && facts.ParamsDistinct;
  JSActivate* activation;
  bool renewed = false;
  if (I.spareActivations_.empty()) {
    activation = New<JSActivate>(global, global->ObjectPrototype);
  } else {
    activation = I.spareActivations_.back();
    I.Wall->ChargeObject(sizeof(JSActivate));
    I.spareActivations_.pop_back();
    renewed = renewable && HoldsNames(activation, code.ActivationNames);
    if (!renewed) activation->Empty();
  }
  const double count = args.empty() ? 0.0 : args[0].Num;
  const size_t n = count > 0 ? static_cast<size_t>(count + 0.5) : 0;
  const std::vector<TStr>& params = facts.ParamTexts;
  const size_t p = params.size();
  static const TVart undefined;
  // The arguments object is made only for a body that can name it: nothing else reaches it.
  // Without it, the strings among the extra arguments still reach the string-assigned hook as
  // its puts would report them.
  if (!facts.NamesArguments)
    for (size_t k = p + 1; k <= n && k < args.size(); ++k)
      if (args[k].IsString()) global->ReportString(std::to_string(k - 1), args[k]);
  if (renewed) {
    size_t given = std::min({n, p, args.empty() ? size_t{0} : args.size() - 1});
    activation->Renew(args.data() + 1, given, code.ActivationNames.size());
  } else {
    activation->AssignedProps.Reserve(p + code.VarNames.size() + code.Functions.size() + 1);
    // The activation is new and its prototype holds no read-only property, so its variables are
    // stored without the checks of Put.
    if (facts.NamesArguments) {
      auto* arguments = New<TArguments>(global, args, function);
      arguments->Init(args);
      arguments->Activation = activation;
      activation->OrdinaryPut("arguments", TVart::Object(arguments), paDontDelete);
    }
    // The activation holds nothing but the arguments object yet, so parameters whose names are
    // all different go in without a look-up.
    for (size_t i = 1; i <= p; ++i) {
      const TVart& value = (i <= n && i < args.size()) ? args[i] : undefined;
      if (facts.ParamsDistinct)
        activation->AddNewProperty(params[i - 1], value, 0);
      else
        activation->OrdinaryPut(params[i - 1], value, 0);
    }
    I.InstantiateFunctions(code, activation);
    I.InstantiateVariables(code, activation);
    if (renewable && code.ActivationNames.empty()) {
      activation->AssignedProps.ForEachUnordered([&](const TPropEntry& e) {
        code.ActivationNames.push_back(e.Name);
        return true;
      });
    }
  }
  I.ScopeChain.Push(activation);

  rcompletion savedCompletion = I.Completion;
  I.Completion.CompletionType = TCompletionType::ctNormal;
  TVart result;
  I.RunUnit(code, &result);
  I.Completion = savedCompletion;
  // Only a function made in the body (its captured scopes) or the arguments object can hold on to
  // the activation; the stack and the chain are back at their entry depth and the returned value
  // is no reference. Without those nothing reaches it again, and the next call may use it.
  if (!activation->Is(otCaptured) && !facts.NamesArguments) {
    I.ScopeChain.PopTo(restore.scopeDepth);
    I.Stack.Truncate(restore.stackDepth);
    if (!renewable) activation->Empty();
    I.spareActivations_.push_back(activation);
  }
  return result;
}

bool TInterpret::HostPropertyRead(const std::string& name, TVart& out) {
  if (!OnReadHostProperty) return false;
  uint8_t kind = 0;
  double number = 0;
  std::string text;
  OnReadHostProperty(*this, name, kind, number, text);
  if (kind == 3) {
    if (text.size() > kMaxStringLength) text.resize(kMaxStringLength);
    out = TVart::String(std::move(text));
    return true;
  }
  if (kind == 4) {
    out = TVart::Number(number);
    return true;
  }
  return false;
}

void TInterpret::HostStringAssigned(const std::string& name, const TVart& value) {
  if (value.Kind == TVartKind::vkString && OnStringAssigned) OnStringAssigned(*this, name, value.Str.str());
}

TArgs TInterpret::PopArgs(uint16_t n) {
  TArgs args(static_cast<size_t>(n) + 1);
  args[0] = TVart::Number(n);
  for (size_t i = n; i >= 1; --i) args[i] = GetValue(Stack.Pop());
  return args;
}

void TInterpret::DoCall(uint16_t n) {
  // Argument arrays are lent from a pool and given back after the call, so a call allocates
  // none once the pool holds one per level of nesting.
  struct Lease {
    std::vector<TArgs>& pool;
    TArgs args;
    explicit Lease(std::vector<TArgs>& p) : pool(p) {
      if (!pool.empty()) {
        args = std::move(pool.back());
        pool.pop_back();
      }
    }
    ~Lease() {
      args.clear();
      if (pool.size() < kArgPoolSize) pool.push_back(std::move(args));
    }
  } lease(argPool_);
  TArgs& args = lease.args;
  args.resize(static_cast<size_t>(n) + 1);
  args[0] = TVart::Number(n);
  for (size_t i = n; i >= 1; --i) args[i] = PopValue();
  TVart c = Stack.Pop();
  TVart f = GetValue(c);
  if (f.IsObject() && f.Obj->Is(otFunction)) {
    auto* fn = static_cast<JSFunc*>(f.Obj);
    if (!fn->Is(otUserFunction)) fn->PadArgs(args);
    TJSObject* thisObj = nullptr;
    if (c.IsReference() && c.Obj && !c.Obj->Is(otActivation)) thisObj = c.Obj;
    Stack.Push(fn->Call(thisObj, args));
    return;
  }
  HostCallSeen = true;
  for (size_t i = 1; i <= n; ++i)
    if (!args[i].IsUndefined() && !args[i].IsNull())
      HostStringAssigned("HostFunction", TVart::String(ToString(args[i])));
  Stack.Push(TVart{});
}

void TInterpret::DoNew(uint16_t n) {
  TArgs args = PopArgs(n);
  TVart f = GetValue(Stack.Pop());
  JSConstr* c = f.IsObject() ? dynamic_cast<JSConstr*>(f.Obj) : nullptr;
  if (!c) throw EjsTypeError("oc_new");
  if (static_cast<int>(n) < c->ArgSlots) args.resize(static_cast<size_t>(c->ArgSlots) + 1);
  Stack.Push(c->Construct(args));
}

void TInterpret::DoForIn() {
  TJSObject* o = ToObject(Global, PopValue());
  auto* e = new TEnumeration;
  TVart v;
  v.Kind = TVartKind::vkEnumeration;
  v.Enum = e;
  e->Target = o;
  for (auto& [name, attributes] : o->AssignedNames())
    if (!(attributes & paDontEnum) && e->Seen.insert(name).second) e->Names.push_back(std::move(name));
  size_t own = e->Names.size();
  for (TJSObject* p = o->Prototype; p; p = p->Prototype)
    for (auto& [name, attributes] : p->AssignedNames())
      if (!(attributes & paDontEnum) && e->Seen.insert(name).second) e->Names.push_front(std::move(name));
  e->InheritedCount = e->Names.size() - own;
  Stack.Push(std::move(v));
}

bool TInterpret::DoNext() {
  TVart r = Stack.Pop();
  TVart& top = Stack.Top();
  if (top.Kind != TVartKind::vkEnumeration) throw EjsTypeError("oc_next");
  // The state stays alive while the loop variable is stored, whatever that store does.
  TVart hold = top;
  auto* e = static_cast<TEnumeration*>(hold.Enum);
  while (e->NextIndex < e->Names.size()) {
    std::string name = e->Names[e->NextIndex++];
    bool accept = e->NextIndex <= e->InheritedCount ? e->Target->HasProperty(name)
                                                      : e->Target->FindOwn(name) != TOwn::None;
    if (accept) {
      PutValueChecked(*this, r, TVart::String(name));
      return true;
    }
  }
  // Properties added during the loop are visited too, the first by name order each time.
  std::string added;
  bool found = false;
  TJSObject* t = e->Target;
  for (size_t k = 0; k < t->Elements.size(); ++k) {
    if (t->Elements[k].Kind == TVartKind::vkEmpty) continue;
    std::string name = std::to_string(k);
    if (e->Seen.count(name) || (found && !(name < added))) continue;
    added = std::move(name);
    found = true;
  }
  t->AssignedProps.ForEachUnordered([&](const TPropEntry& p) {
    if ((p.Attributes & (paDontEnum | paDeleted)) || e->Seen.count(p.Name.str())) return true;
    if (!found || p.Name.str() < added) {
      added = p.Name.str();
      found = true;
    }
    return true;
  });
  if (!found) return false;
  e->Seen.insert(added);
  e->Names.push_back(added);
  ++e->NextIndex;
  PutValueChecked(*this, r, TVart::String(added));
  return true;
}

void TInterpret::DoIdent(TByteCod& u, int index) {
  uint16_t li = u.Instructions[static_cast<size_t>(index)].Operand;
  if (li >= u.Literals.size()) throw EjsTypeError("unknown");
  const TVart& name = u.Literals[li];
  TByteCod::TIdentCache& cache = u.IdentCaches()[index];
  uint64_t chain = ScopeChain.CurrentId();
  TJSObject* innermost = ScopeChain.Innermost();
  // A reference to a table slot carries the entry's own name text, so the slot check on reading
  // and writing through it compares one pointer.
  if (cache.ChainId == chain && cache.Epoch == Global->ScopeEpoch) {
    Stack.PushReference(cache.Scope, cache.Name, cache.Slot);
    return;
  }
  if (cache.InInnermost && innermost->Elements.empty() &&
      innermost->AssignedProps.SlotHolds(cache.Slot - 1, name.Str) &&
      !(innermost->AssignedProps[cache.Slot - 1].Attributes & paDeleted)) {
    // The look-up would stop at the innermost scope, in this very slot.
    cache.ChainId = chain;
    cache.Epoch = Global->ScopeEpoch;
    cache.Scope = innermost;
    cache.Name = innermost->AssignedProps[cache.Slot - 1].Name;
    TVart ref = TVart::Reference(innermost, cache.Name);
    ref.Slot = cache.Slot;
    Stack.Push(std::move(ref));
    return;
  }
  TVart ref;
  if (!ScopeChain.Lookup(name.Str, ref)) ref = TVart::Reference(nullptr, name.Str);
  cache.ChainId = chain;
  cache.Epoch = Global->ScopeEpoch;
  cache.Scope = ref.Obj;
  cache.Slot = ref.Slot;
  cache.InInnermost = ref.Obj == innermost && ref.Slot != 0;
  cache.Name = ref.Str;
  Stack.Push(std::move(ref));
}

namespace {

// A finished sum or difference: any NaN becomes the interpreter's one NaN. (IEEE addition gives
// what AddNumbers asks: NaN from a NaN or from opposite infinities, else an infinite operand.)
inline double Canon(double d) { return d != d ? NaNValue : d; }

inline bool Truthy(const TVart& v) {
  switch (v.Kind) {
    case TVartKind::vkBoolean: return v.Bool;
    case TVartKind::vkNumber: return !(v.Num == 0 || v.Num != v.Num);
    default: return ToBoolean(v);
  }
}

// The entry a slot hint still names (same shared text, not a deleted marker), or null.
inline TPropEntry* HintedEntry(const TVart& ref) {
  if (!ref.Slot) return nullptr;
  TPropEntry* e = ref.Obj->AssignedProps.SameNameAt(ref.Slot - 1, ref.Str);
  return e && !(e->Attributes & paDeleted) ? e : nullptr;
}

}  // namespace

void TInterpret::Resolve(TVart& entry) {
  if (entry.Kind != TVartKind::vkReference) return;
  if (const TPropEntry* e = HintedEntry(entry)) {
    Stack.Assign(entry, e->Value);
    return;
  }
  Stack.Assign(entry, GetValue(entry));
}

bool TInterpret::StoreHinted(const TVart& ref, const TVart& v) {
  // What StoreInSlot does for a value that is not a string over one that is not: no report, no
  // change of the charge.
  if (v.Kind == TVartKind::vkString || !ref.Obj->PlainPuts) return false;
  TPropEntry* e = HintedEntry(ref);
  if (!e || (e->Attributes & paReadOnly) || e->Value.Kind == TVartKind::vkString) return false;
  e->Value = v;
  return true;
}

namespace {

// Runs of instructions carried out in one go when their quick conditions hold (see RunFused).
enum TRunKind : uint8_t {
  rkNone = 0,
  rkCompareBranch,    // ident A; ident B | number literal; comparison; if | ifnot
  rkAssignOperation,  // ident T; ident A | dup; ident B | number literal; arithmetic; setvar; [setval;] drop
  rkStep,             // ident A; ++ or -- (either side); [setval;] drop
  rkAssign,           // ident T; ident A | literal; setvar; [setval;] drop
  rkReturnOperation,  // ident A; ident B | number literal; arithmetic or comparison; return
  rkSetvalDrop,       // setval; drop
};

bool IsComparison(Op op) {
  return op == Op::oc_lessthan || op == Op::oc_greaterthan || op == Op::oc_lessthanequal ||
         op == Op::oc_greaterthanequal;
}

bool IsArithmetic(Op op) {
  return op == Op::oc_plus || op == Op::oc_minus || op == Op::oc_multiply || op == Op::oc_divide ||
         op == Op::oc_modulo;
}

bool IsStep(Op op) {
  return op == Op::oc_postinc || op == Op::oc_preinc || op == Op::oc_postdec || op == Op::oc_predec;
}

// Numbers compared in IEEE order, as CompareLess asks for them; a NaN gives false.
bool CompareNumbers(Op op, double x, double y) {
  if (x != x || y != y) return false;
  switch (op) {
    case Op::oc_greaterthan: return y < x;
    case Op::oc_lessthan: return x < y;
    case Op::oc_lessthanequal: return !(y < x);
    default: return !(x < y);
  }
}

// The arithmetic operators on two numbers.
TW_JS_HOT double Arithmetic(Op op, double a, double b) {
  switch (op) {
    case Op::oc_plus: return AddNumbers(a, b);
    case Op::oc_minus: return AddNumbers(a, -b);
    case Op::oc_multiply: return a * b;
    case Op::oc_divide: return a / b;
    default: return Modulo(a, b);
  }
}

// What FindRuns notes in a run's flags.
constexpr uint8_t rfDup = 1;          // the first operand of an assigned operation is the target (dup)
constexpr uint8_t rfNumber = 2;       // the (second) operand is the number literal in TRun::Number
constexpr uint8_t rfSetval = 4;       // the statement records its value (setval before drop)
constexpr uint8_t rfIfNot = 8;        // the branch jumps when the comparison holds
constexpr uint8_t rfLiteral = 16;     // an assignment's value is the literal TRun::Literal

void FindRuns(TByteCod& u) {
  const int count = u.Count;
  u.Runs.assign(static_cast<size_t>(count), TByteCod::TRun{});
  auto opAt = [&](int i) {
    return i < count ? static_cast<Op>(u.Instructions[static_cast<size_t>(i)].Op & 0x7F) : Op::oc_noop;
  };
  auto literalAt = [&](int i) -> const TVart* {
    uint16_t k = u.Instructions[static_cast<size_t>(i)].Operand;
    return k < u.Literals.size() ? &u.Literals[k] : nullptr;
  };
  auto isIdent = [&](int i) {
    const TVart* l = i < count && opAt(i) == Op::oc_ident ? literalAt(i) : nullptr;
    return l && l->IsString();
  };
  auto isNumber = [&](int i) {
    const TVart* l = i < count && opAt(i) == Op::oc_literal ? literalAt(i) : nullptr;
    return l && l->IsNumber();
  };
  auto isPlainLiteral = [&](int i) {
    const TVart* l = i < count && opAt(i) == Op::oc_literal ? literalAt(i) : nullptr;
    return l && l->IsPrimitive() && !l->IsString();
  };
  // The length of a statement's tail: [setval;] drop.
  auto tail = [&](int i) {
    return opAt(i) == Op::oc_drop ? 1 : opAt(i) == Op::oc_setval && opAt(i + 1) == Op::oc_drop ? 2 : 0;
  };
  for (int i = 0; i < count; ++i) {
    TByteCod::TRun& run = u.Runs[static_cast<size_t>(i)];
    auto set = [&](TRunKind kind, int length, Op op) {
      run.Kind = kind;
      run.Length = static_cast<uint8_t>(length);
      run.Operator = static_cast<uint8_t>(op);
    };
    // A number literal as the operand at i.
    auto number = [&](int at) {
      if (!isNumber(at)) return;
      run.Flags |= rfNumber;
      run.Number = literalAt(at)->Num;
    };
    if (opAt(i) == Op::oc_setval && opAt(i + 1) == Op::oc_drop) {
      set(rkSetvalDrop, 2, Op::oc_noop);
      continue;
    }
    if (!isIdent(i)) continue;
    bool operand = isIdent(i + 1) || isNumber(i + 1);
    if (operand && IsComparison(opAt(i + 2)) && (opAt(i + 3) == Op::oc_if || opAt(i + 3) == Op::oc_ifnot)) {
      set(rkCompareBranch, 4, opAt(i + 2));
      number(i + 1);
      if (opAt(i + 3) == Op::oc_ifnot) run.Flags |= rfIfNot;
    } else if (operand && (IsArithmetic(opAt(i + 2)) || IsComparison(opAt(i + 2))) &&
               opAt(i + 3) == Op::oc_return) {
      set(rkReturnOperation, 4, opAt(i + 2));
      number(i + 1);
    } else if ((isIdent(i + 1) || opAt(i + 1) == Op::oc_dup) && (isIdent(i + 2) || isNumber(i + 2)) &&
               IsArithmetic(opAt(i + 3)) && opAt(i + 4) == Op::oc_setvar && tail(i + 5)) {
      set(rkAssignOperation, 5 + tail(i + 5), opAt(i + 3));
      if (opAt(i + 1) == Op::oc_dup) run.Flags |= rfDup;
      number(i + 2);
      if (tail(i + 5) == 2) run.Flags |= rfSetval;
    } else if (IsStep(opAt(i + 1)) && tail(i + 2)) {
      set(rkStep, 2 + tail(i + 2), opAt(i + 1));
      if (tail(i + 2) == 2) run.Flags |= rfSetval;
    } else if ((isIdent(i + 1) || isPlainLiteral(i + 1)) && opAt(i + 2) == Op::oc_setvar && tail(i + 3)) {
      set(rkAssign, 3 + tail(i + 3), Op::oc_noop);
      if (isPlainLiteral(i + 1)) {
        run.Flags |= rfLiteral;
        run.Literal = u.Instructions[static_cast<size_t>(i + 1)].Operand;
      }
      if (tail(i + 3) == 2) run.Flags |= rfSetval;
    }
  }
  u.RunsFound = true;
}

}  // namespace

TPropEntry* TInterpret::CachedEntrySlow(TByteCod::TIdentCache& c) {
  // As the identifier instruction itself: the name is in the same slot of the innermost scope.
  TJSObject* innermost = ScopeChain.Innermost();
  if (!c.Slot || !c.InInnermost || !innermost->Elements.empty()) return nullptr;
  TPropEntry* e = innermost->AssignedProps.SameNameAt(c.Slot - 1, c.Name);
  if (!e || (e->Attributes & paDeleted)) return nullptr;
  c.ChainId = ScopeChain.CurrentId();
  c.Epoch = Global->ScopeEpoch;
  c.Scope = innermost;
  return e;
}

bool TInterpret::RunFused(TByteCod& u, int pc, const TByteCod::TRun& run, int& advance, TVart* result) {
  TByteCod::TIdentCache* const caches = u.IdentCache.data() + pc;
  const Op op = static_cast<Op>(run.Operator);
  // The number an identifier or number literal gives, read without side effects.
  auto number = [&](int i, double& out) {
    if (run.Flags & rfNumber) {
      out = run.Number;
      return true;
    }
    TPropEntry* e = CachedEntry(caches[i]);
    if (!e || !e->Value.IsNumber()) return false;
    out = e->Value.Num;
    return true;
  };
  // The entry an assignment may store a value other than a string into, as StoreHinted does.
  auto target = [&]() -> TPropEntry* {
    TPropEntry* e = CachedEntry(caches[0]);
    if (!e || !caches[0].Scope->PlainPuts || (e->Attributes & paReadOnly) || e->Value.IsString()) return nullptr;
    return e;
  };
  switch (run.Kind) {
    case rkCompareBranch: {
      double y, x;
      if (!number(1, y)) return false;
      TPropEntry* e = CachedEntry(caches[0]);
      if (!e || !e->Value.IsNumber()) return false;
      x = e->Value.Num;
      if (CompareNumbers(op, x, y) == ((run.Flags & rfIfNot) != 0))
        advance = static_cast<int16_t>(u.Instructions[static_cast<size_t>(pc + 3)].Operand);
      return true;
    }
    case rkAssignOperation: {
      TPropEntry* t = target();
      if (!t) return false;
      double a, b;
      if (!number(2, b)) return false;
      if (run.Flags & rfDup) {
        if (!t->Value.IsNumber()) return false;
        a = t->Value.Num;
      } else {
        TPropEntry* e = CachedEntry(caches[1]);
        if (!e || !e->Value.IsNumber()) return false;
        a = e->Value.Num;
      }
      double r = Arithmetic(op, a, b);
      t->Value.Kind = TVartKind::vkNumber;
      t->Value.Num = r;
      if (r != r) t->Value.Bits = 0x7FFFFFFFFFFFFFFFull;
      if (run.Flags & rfSetval) Completion.Value = t->Value;
      return true;
    }
    case rkStep: {
      TPropEntry* t = target();
      if (!t || !t->Value.IsNumber()) return false;
      double old = t->Value.Num;
      double now = AddNumbers(op == Op::oc_postinc || op == Op::oc_preinc ? 1 : -1, old);
      t->Value.Num = now;
      if (run.Flags & rfSetval) Completion.Value = TVart::Number(op == Op::oc_postinc || op == Op::oc_postdec ? old : now);
      return true;
    }
    case rkAssign: {
      TPropEntry* t = target();
      if (!t) return false;
      if (run.Flags & rfLiteral) {
        t->Value = u.Literals[run.Literal];
      } else {
        TPropEntry* e = CachedEntry(caches[1]);
        if (!e || e->Value.IsString() || static_cast<uint8_t>(e->Value.Kind) >= 6) return false;
        t->Value = e->Value;
      }
      if (run.Flags & rfSetval) Completion.Value = t->Value;
      return true;
    }
    case rkReturnOperation: {
      double b, a;
      if (!result || !number(1, b)) return false;
      TPropEntry* e = CachedEntry(caches[0]);
      if (!e || !e->Value.IsNumber()) return false;
      a = e->Value.Num;
      if (IsComparison(op)) *result = TVart::Boolean(CompareNumbers(op, a, b));
      else *result = TVart::Number(Arithmetic(op, a, b));
      return true;
    }
    case rkSetvalDrop: {
      if (Stack.Size() == 0 || Stack.Top().IsReference()) return false;
      Completion.Value = Stack.Top();
      Stack.Drop();
      return true;
    }
    default: return false;
  }
}

void TInterpret::StepGeneral(TByteCod& u, int pc, int& advance) {
  const TInstruction* const code = u.Instructions.data();
  const Op op = static_cast<Op>(code[pc].Op & 0x7F);
  auto literal = [&]() -> const TVart& {
    uint16_t i = code[pc].Operand;
    if (i >= u.Literals.size()) throw EjsTypeError("unknown");
    return u.Literals[i];
  };
  auto jump = [&] { advance = static_cast<int16_t>(code[pc].Operand); };
  switch (op) {
    case Op::oc_noop: break;
    case Op::oc_plus: {
      TVart b = PopValue();
      TVart a = PopValue();
      if (a.IsNumber() && b.IsNumber()) {
        Stack.PushNumber(AddNumbers(a.Num, b.Num));
        break;
      }
      b = ToPrimitive(b, THint::None);
      a = ToPrimitive(a, THint::None);
      if (a.IsString() || b.IsString()) {
        TStr sa = ToString(a), sb = ToString(b);
        size_t n = sa.size() + sb.size();
        CheckStringLength(n);
        Wall->Budget.ChargeChurn(n);
        std::string s;
        s.reserve(n);
        s += sa.str();
        s += sb.str();
        Stack.Push(TVart::String(std::move(s)));
      } else {
        Stack.PushNumber(AddNumbers(ToNumber(a), ToNumber(b)));
      }
      break;
    }
    case Op::oc_minus: case Op::oc_multiply: case Op::oc_divide: case Op::oc_modulo: {
      double b = ToNumber(PopValue());
      double a = ToNumber(PopValue());
      switch (op) {
        case Op::oc_minus: Stack.PushNumber(AddNumbers(a, -b)); break;
        case Op::oc_multiply: Stack.PushNumber(a * b); break;
        case Op::oc_divide: Stack.PushNumber(a / b); break;
        default: Stack.PushNumber(Modulo(a, b)); break;
      }
      break;
    }
    case Op::oc_uplus: Stack.PushNumber(ToNumber(PopValue())); break;
    case Op::oc_uminus: {
      double x = ToNumber(PopValue());
      Stack.PushNumber(std::isnan(x) ? NaNValue : -x);
      break;
    }
    case Op::oc_logicalnot: Stack.PushBoolean(!ToBoolean(PopValue())); break;
    case Op::oc_bitwisenot: Stack.PushNumber(~ToInt32(PopValue())); break;
    case Op::oc_bitwiseor: case Op::oc_bitwisexor: case Op::oc_bitwiseand: {
      int32_t b = ToInt32(PopValue());
      int32_t a = ToInt32(PopValue());
      Stack.PushNumber(op == Op::oc_bitwiseor ? (a | b) : op == Op::oc_bitwisexor ? (a ^ b) : (a & b));
      break;
    }
    case Op::oc_equal: case Op::oc_notequal: {
      TVart b = PopValue(), a = PopValue();
      bool eq = LooseEquals(a, b);
      Stack.PushBoolean(op == Op::oc_equal ? eq : !eq);
      break;
    }
    case Op::oc_strictequal: case Op::oc_strictnotequal: {
      TVart b = PopValue(), a = PopValue();
      bool eq = StrictEquals(a, b);
      Stack.PushBoolean(op == Op::oc_strictequal ? eq : !eq);
      break;
    }
    case Op::oc_greaterthan: case Op::oc_lessthan: case Op::oc_lessthanequal:
    case Op::oc_greaterthanequal: {
      TVart b = PopValue(), a = PopValue();
      int r;
      switch (op) {
        case Op::oc_greaterthan: r = CompareLess(b, a); Stack.PushBoolean(r == 1); break;
        case Op::oc_lessthan: r = CompareLess(a, b); Stack.PushBoolean(r == 1); break;
        case Op::oc_lessthanequal: r = CompareLess(b, a); Stack.PushBoolean(r == 0); break;
        default: r = CompareLess(a, b); Stack.PushBoolean(r == 0); break;
      }
      break;
    }
    case Op::oc_leftshift: case Op::oc_rightshift: case Op::oc_unsignedrightshift: {
      uint32_t n = ToUint32(PopValue()) & 31;
      TVart a = PopValue();
      if (op == Op::oc_leftshift)
        Stack.PushNumber(static_cast<int32_t>(static_cast<uint32_t>(ToInt32(a)) << n));
      else if (op == Op::oc_rightshift)
        Stack.PushNumber(ToInt32(a) >> n);
      else
        Stack.PushNumber(ToUint32(a) >> n);
      break;
    }
    case Op::oc_postinc: case Op::oc_preinc: case Op::oc_postdec: case Op::oc_predec: {
      const bool up = op == Op::oc_postinc || op == Op::oc_preinc;
      const bool post = op == Op::oc_postinc || op == Op::oc_postdec;
      TVart ref = Stack.Pop();
      double old = ToNumber(GetValue(ref));
      double now = AddNumbers(up ? 1 : -1, old);
      PutValueChecked(*this, ref, TVart::Number(now));
      Stack.PushNumber(post ? old : now);
      break;
    }
    case Op::oc_literal: Stack.Push(literal()); break;
    case Op::oc_ident: DoIdent(u, pc); break;
    case Op::oc_setvar: {
      TVart v = PopValue();
      TVart r = Stack.Pop();
      PutValueChecked(*this, r, v);
      Stack.Push(std::move(v));
      break;
    }
    case Op::oc_getval: Resolve(Stack.Top()); break;
    case Op::oc_drop: Stack.Drop(); break;
    case Op::oc_dup: Stack.Push(Stack.Top()); break;
    case Op::oc_delete: {
      TVart r = Stack.Pop();
      if (r.IsReference() && r.Obj) Stack.PushBoolean(r.Obj->Delete(r.Str.str()));
      else Stack.PushBoolean(true);
      break;
    }
    case Op::oc_void: PopValue(); Stack.Push(TVart{}); break;
    case Op::oc_typeof: {
      TVart r = Stack.Pop();
      const char* word = "undefined";
      if (!(r.IsReference() && !r.Obj)) {
        TVart v = GetValue(r);
        switch (v.Kind) {
          case TVartKind::vkNull: word = "object"; break;
          case TVartKind::vkBoolean: word = "boolean"; break;
          case TVartKind::vkString: word = "string"; break;
          case TVartKind::vkNumber: word = "number"; break;
          case TVartKind::vkObject: word = IsFunctionObject(v) ? "function" : "object"; break;
          default: break;
        }
      }
      Stack.Push(TVart::String(word));
      break;
    }
    case Op::oc_in: {
      TVart b = PopValue(), a = PopValue();
      if (!b.IsObject()) throw EjsTypeError("oc_in");
      Stack.PushBoolean(b.Obj->HasProperty(ToString(a).str()));
      break;
    }
    case Op::oc_instanceof: {
      TVart b = PopValue(), a = PopValue();
      if (!IsFunctionObject(b)) throw EjsTypeError("oc_instanceof");
      Stack.PushBoolean(HasInstance(b.Obj, a));
      break;
    }
    case Op::oc_and: case Op::oc_or: {
      TVart x = Stack.Pop();
      bool t = ToBoolean(GetValue(x));
      if (op == Op::oc_and ? !t : t) {
        Stack.Push(std::move(x));
        jump();
      }
      break;
    }
    case Op::oc_if: if (!ToBoolean(PopValue())) jump(); break;
    case Op::oc_ifnot: if (ToBoolean(PopValue())) jump(); break;
    case Op::oc_jmp: jump(); break;
    case Op::oc_call: DoCall(code[pc].Operand); break;
    case Op::oc_memb: {
      TStr name = ToString(PopValue());
      TJSObject* o = ToObject(Global, PopValue());
      Stack.Push(TVart::Reference(o, std::move(name)));
      break;
    }
    case Op::oc_this: Stack.Push(TVart::Object(Global->ThisValue ? Global->ThisValue : Global)); break;
    case Op::oc_new: DoNew(code[pc].Operand); break;
    case Op::oc_func: {
      const TVart& lit = literal();
      auto* f = lit.IsObject() ? dynamic_cast<JSUserFunc*>(lit.Obj) : nullptr;
      if (!f) throw EjsTypeError("unknown");
      if (!f->CapturedScopes) f->CapturedScopes = std::make_unique<std::vector<TJSObject*>>();
      f->CapturedScopes->assign(ScopeChain.Scopes.begin() + 1, ScopeChain.Scopes.end());
      for (TJSObject* s : *f->CapturedScopes) s->Traits |= otCaptured;
      if (!f->FuncName.empty()) {
        auto* own = New<TJSObject>(Global, Global->ObjectPrototype);
        own->Put(f->FuncName, lit, paReadOnly | paDontEnum);
        f->CapturedScopes->push_back(own);
      }
      Stack.Push(lit);
      break;
    }
    case Op::oc_pushscope: {
      TJSObject* o = ToObject(Global, PopValue());
      if (ScopeChain.Depth() >= kMaxScopeDepth) throw EjsRangeError("oc_pushscope");
      ScopeChain.Push(o);
      break;
    }
    case Op::oc_popscope: ScopeChain.Pop(); break;
    case Op::oc_forin: DoForIn(); break;
    case Op::oc_next: if (!DoNext()) jump(); break;
    case Op::oc_droplist: {
      TVart x = Stack.Pop();
      if (x.Kind != TVartKind::vkEnumeration) throw EjsTypeError("oc_droplist");
      break;
    }
    case Op::oc_true: Stack.PushBoolean(true); break;
    case Op::oc_false: Stack.PushBoolean(false); break;
    case Op::oc_null: Stack.Push(TVart::Null()); break;
    case Op::oc_undefined: Stack.Push(TVart{}); break;
    case Op::oc_setprop: {
      const TVart& name = literal();
      TVart v = PopValue();
      TJSObject* o = ToObject(Global, GetValue(Stack.Top()));
      PutValueChecked(*this, TVart::Reference(o, name.Str), v);
      break;
    }
    case Op::oc_setval: Completion.Value = GetValue(Stack.Top()); break;
    default: throw EjsTypeError("unknown");
  }
}

void TInterpret::RunUnit(TByteCod& u, TVart* result) {
  // A function body counts an instruction before running it; a program or eval text after it,
  // unless work charged inside the instruction reached the limit. The count lives in a local
  // while instructions run that cannot touch it; it goes back to StepsDone around everything
  // that may (calls, conversions that run script, built-ins that charge work).
  const bool body = result != nullptr;
  const TInstruction* const code = u.Instructions.data();
  const unsigned count = static_cast<unsigned>(u.Count);
  TByteCod::TIdentCache* const caches = u.IdentCaches();
  if (!u.RunsFound) FindRuns(u);
  const TByteCod::TRun* const runs = u.Runs.data();
  const bool fuse = FuseRuns;
  const int32_t limit = StepLimit;
  int32_t steps = StepsDone;
  int pc = 0;
  int advance = 0;
  auto jump = [&] { advance = static_cast<int16_t>(code[pc].Operand); };
  // Both operands on top of the stack read as numbers (right one first): true with a and b set
  // and the right one dropped; false leaves them (read or not) for the general way.
  auto twoNumbers = [&](double& a, double& b) {
    if (Stack.Size() < 2) return false;
    TVart& vb = Stack.At(0);
    Resolve(vb);
    if (!vb.IsNumber()) return false;
    TVart& va = Stack.At(1);
    Resolve(va);
    if (!va.IsNumber()) return false;
    a = va.Num;
    b = vb.Num;
    Stack.Drop();
    return true;
  };
  // Replaces the top entry, a number, by a number or a Boolean.
  auto topNumber = [&](double d) {
    TVart& t = Stack.At(0);
    t.Num = d;
    if (d != d) t.Bits = 0x7FFFFFFFFFFFFFFFull;
  };
  auto topBoolean = [&](bool v) {
    TVart& t = Stack.At(0);
    t.Kind = TVartKind::vkBoolean;
    t.Bool = v;
  };
  try {
    while (steps < limit) {
      pc += advance;
      if (static_cast<unsigned>(pc) >= count) break;
      advance = 1;
      if (runs[pc].Kind != rkNone && fuse && limit - steps >= runs[pc].Length && Stack.Room() >= 3 &&
          RunFused(u, pc, runs[pc], advance, result)) {
        // Each instruction of the run counts, as if it had run alone.
        steps += runs[pc].Length;
        if (runs[pc].Kind == rkReturnOperation) {
          StepsDone = steps;
          return;
        }
        pc += runs[pc].Length - 1;
        // A jump that follows goes with it.
        if (advance == 1 && static_cast<unsigned>(pc + 1) < count && steps < limit &&
            (code[pc + 1].Op & 0x7F) == static_cast<uint8_t>(Op::oc_jmp)) {
          ++pc;
          ++steps;
          advance = static_cast<int16_t>(code[pc].Operand);
        }
        continue;
      }
      const Op op = static_cast<Op>(code[pc].Op & 0x7F);
      if (body) {
        ++steps;
        if (op == Op::oc_return) {
          StepsDone = steps;
          try {
            *result = PopValue();
          } catch (const std::exception&) {
            // Nothing on the stack, or a value that cannot be read: the return gives undefined.
            *result = TVart{};
          }
          return;
        }
      }
      switch (op) {
        case Op::oc_ident: {
          TByteCod::TIdentCache& c = caches[pc];
          if (c.ChainId == ScopeChain.CurrentId() && c.Epoch == Global->ScopeEpoch)
            Stack.PushReference(c.Scope, c.Name, c.Slot);
          else
            DoIdent(u, pc);
          break;
        }
        case Op::oc_literal: {
          uint16_t i = code[pc].Operand;
          if (i >= u.Literals.size()) goto general;
          Stack.Push(u.Literals[i]);
          break;
        }
        case Op::oc_drop: Stack.Drop(); break;
        case Op::oc_jmp: jump(); break;
        case Op::oc_if: case Op::oc_ifnot: {
          TVart& t = Stack.Top();
          Resolve(t);
          bool truth = Truthy(t);
          Stack.Drop();
          if (truth == (op == Op::oc_ifnot)) jump();
          break;
        }
        case Op::oc_getval: Resolve(Stack.Top()); break;
        case Op::oc_dup: Stack.Push(Stack.Top()); break;
        case Op::oc_true: Stack.PushBoolean(true); break;
        case Op::oc_false: Stack.PushBoolean(false); break;
        case Op::oc_setval: {
          const TVart& t = Stack.Top();
          if (t.Kind != TVartKind::vkReference) Completion.Value = t;
          else Completion.Value = GetValue(t);
          break;
        }
        case Op::oc_plus: {
          double x, y;
          if (!twoNumbers(x, y)) goto general;
          topNumber(Canon(x + y));
          break;
        }
        case Op::oc_minus: case Op::oc_multiply: case Op::oc_divide: {
          double x, y;
          if (!twoNumbers(x, y)) goto general;
          topNumber(op == Op::oc_minus ? Canon(x - y) : op == Op::oc_multiply ? x * y : x / y);
          break;
        }
        case Op::oc_greaterthan: case Op::oc_lessthan: case Op::oc_lessthanequal:
        case Op::oc_greaterthanequal: {
          double x, y;
          if (!twoNumbers(x, y)) goto general;
          // Numbers compare in IEEE order, as CompareLess asks; a NaN gives false.
          bool unordered = x != x || y != y;
          switch (op) {
            case Op::oc_greaterthan: topBoolean(!unordered && y < x); break;
            case Op::oc_lessthan: topBoolean(!unordered && x < y); break;
            case Op::oc_lessthanequal: topBoolean(!unordered && !(y < x)); break;
            default: topBoolean(!unordered && !(x < y)); break;
          }
          break;
        }
        case Op::oc_setvar: {
          if (Stack.Size() < 2) goto general;
          TVart& v = Stack.At(0);
          Resolve(v);
          TVart& r = Stack.At(1);
          if (r.Kind != TVartKind::vkReference || !r.Obj || !StoreHinted(r, v)) goto general;
          Stack.Collapse();
          break;
        }
        case Op::oc_postinc: case Op::oc_preinc: case Op::oc_postdec: case Op::oc_predec: {
          TVart& r = Stack.Top();
          if (r.Kind != TVartKind::vkReference || !r.Obj || !r.Obj->PlainPuts) goto general;
          TPropEntry* e = HintedEntry(r);
          if (!e || !e->Value.IsNumber() || (e->Attributes & paReadOnly)) goto general;
          const bool up = op == Op::oc_postinc || op == Op::oc_preinc;
          const bool post = op == Op::oc_postinc || op == Op::oc_postdec;
          double old = e->Value.Num;
          double now = Canon((up ? 1 : -1) + old);
          e->Value.Num = now;
          Stack.Assign(r, TVart::Number(post ? old : now));
          break;
        }
        default:
        general:
          StepsDone = steps;
          StepGeneral(u, pc, advance);
          steps = StepsDone;
          // An eval text that failed inside the instruction ends this unit too.
          if (Completion.CompletionType != TCompletionType::ctNormal) {
            if (!body && steps < limit) ++steps;
            StepsDone = steps;
            return;
          }
          break;
      }
      if (!body && steps < limit) ++steps;
    }
    StepsDone = steps;
    return;
  } catch (const Ejs& e) {
    StepsDone = std::max(StepsDone, steps);
    Completion.CompletionType = TCompletionType::ctThrow;
    Completion.Value = MakeErrorObject(e.Kind(), e.Message());
  } catch (const std::exception&) {
    StepsDone = std::max(StepsDone, steps);
    Completion.CompletionType = TCompletionType::ctThrow;
    Completion.Value = MakeErrorObject(EjsKind::Error, std::string());
  }
  if (!body && StepsDone < StepLimit) ++StepsDone;
}

}  // namespace tw::js
