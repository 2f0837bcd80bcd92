/*
 * Resolves names against the scope chain and runs script functions on the scopes of their
 * definition. A plain call swaps the interpreter's shared chain for the captured scopes, while
 * construction first makes the new object and then takes the same call path. The arguments object
 * stays live: once its activation object is set, indexes that belong to parameters go to the
 * parameter variables, and the rest are its own properties.
 */
#include "js/scope.h"

#include "js/host.h"
#include "js/interpreter.h"

namespace tw::js {

bool TStackSymbolTable::Lookup(const TStr& name, TVart& result) const {
  const std::string& text = name.str();
  for (auto it = Scopes.rbegin(); it != Scopes.rend(); ++it) {
    TJSObject* scope = *it;
    size_t slot;
    TOwn own = scope->FindOwn(text, slot);
    if (own != TOwn::None || (scope->Prototype && scope->Prototype->HasProperty(text))) {
      if (own == TOwn::Assigned) {
        result = TVart::Reference(scope, scope->AssignedProps[slot].Name);
        // The slot is stored plus one, so property slot 0 becomes 1; inherited names get a
        // reference by name only.
        result.Slot = static_cast<uint32_t>(slot + 1);
      } else {
        result = TVart::Reference(scope, name);
      }
      return true;
    }
  }
  return false;
}

JSUserFunc::JSUserFunc(JSGlobal* global, TRunner runner, std::unique_ptr<TByteCod> code,
                       int paramCount, std::string name)
    : JSConstr(global, paramCount, paramCount, std::move(name)), Code(std::move(code)), Runner(runner) {
  Traits |= otUserFunction;
}

void JSUserFunc::InitPrototype() {
  auto* p = New<TJSObject>(Global, Global->ObjectPrototype);
  p->Put("constructor", TVart::Object(this), paDontEnum);
  Put("prototype", TVart::Object(p), paDontDelete);
}

TVart JSUserFunc::Execute(TArgs& args) { return Runner(Global, this, args); }

TVart JSUserFunc::Call(TJSObject* thisObj, TArgs& args) {
  if (!CapturedScopes) return JSFunc::Call(thisObj, args);
  TStackSymbolTable& chain = Global->Interpreter->ScopeChain;
  // Nothing to hide and nothing to add: the chain is the global object alone, as the body wants.
  if (CapturedScopes->empty() && chain.Depth() == 1) return JSFunc::Call(thisObj, args);
  // Hides the caller's scopes during the call and puts them back however it ends.
  struct Swap {
    TStackSymbolTable& chain;
    std::vector<TJSObject*> saved;
    // Also runs when the body throws. The pushes give the restored chain new numbers, so CurrentId
    // differs from before the call although the scopes are the same.
    ~Swap() {
      chain.PopToGlobal();
      for (TJSObject* s : saved) chain.Push(s);
      chain.GiveBack(std::move(saved));
    }
  } swap{chain, chain.Borrow()};
  swap.saved.assign(chain.Scopes.begin() + 1, chain.Scopes.end());
  chain.PopToGlobal();
  for (TJSObject* s : *CapturedScopes) chain.Push(s);
  return JSFunc::Call(thisObj, args);
}

TVart JSUserFunc::Construct(TArgs& args) {
  TVart proto = Get("prototype");
  TJSObject* p = proto.IsObject() ? proto.Obj : Global->ObjectPrototype;
  // Checked before the object exists, so a chain at the limit never gets one link longer.
  if (p && p->ChainDepth() >= kMaxChainDepth) throw EjsRangeError("prototype chain");
  auto* o = New<TJSObject>(Global, p);
  TVart r = Call(o, args);
  // An object returned by the body replaces the new one; other results are dropped.
  return r.IsObject() ? r : TVart::Object(o);
}

TArguments::TArguments(JSGlobal* global, const TArgs& args, JSUserFunc* function)
    : TJSObject(global, global->ObjectPrototype),
      Callee(function),
      ArgCount(static_cast<int>(tw::js::ArgCount(args))) {
  PlainPuts = false;
}

void TArguments::Init(const TArgs& args) {
  Put("callee", TVart::Object(Callee), paDontEnum);
  Put("length", TVart::Number(ArgCount), paDontEnum);
  size_t p = Callee->Code->ParamNames.size();
  // Arguments start at args[1]. With two parameters and four arguments, k runs over 3 and 4 and
  // fills "2" and "3".
  for (size_t k = p + 1; k <= static_cast<size_t>(ArgCount) && k < args.size(); ++k)
    Put(std::to_string(k - 1), args[k], paDontEnum);
}

bool TArguments::Forwarded(const std::string& name, std::string& param) const {
  uint32_t idx;
  // Until Activation is set, puts and reads stay on this object.
  if (!Activation || !IsArrayIndex(name, idx)) return false;
  const auto& names = Callee->Code->ParamNames;
  if (idx >= names.size()) return false;
  param = names[idx];
  return true;
}

TVart TArguments::Get(const std::string& name) {
  std::string param;
  if (Forwarded(name, param)) return Activation->Get(param);
  return TJSObject::Get(name);
}

void TArguments::Put(const std::string& name, const TVart& value, uint8_t attributes) {
  std::string param;
  if (Forwarded(name, param)) {
    Activation->Put(param, value);
    return;
  }
  TJSObject::Put(name, value, attributes);
}

}  // namespace tw::js
