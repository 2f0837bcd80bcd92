// Scopes and user functions.
//
// TStackSymbolTable is the scope chain, outermost first; entry 0 is the global object and is
// never popped. JSUserFunc is a function written in the script: it owns its compiled body, runs
// it through the interpreter's runner, and remembers the scopes around its definition (set each
// time the definition is evaluated). TArguments is the arguments object of one call; its index
// properties below the number of parameters read and write the parameter variables of the
// call's activation object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "js/bytecode.h"
#include "js/compiler.h"
#include "js/object.h"

namespace tw::js {

class TStackSymbolTable {
 public:
  // A pushed scope and the objects of its prototype chain are marked: a name added to or
  // removed from one of them may change what a look-up finds (see JSGlobal::ScopeEpoch).
  void Push(TJSObject* scope) {
    if (!scope->InScopeChain) scope->MarkInScopeChain();
    Scopes.push_back(scope);
    Ids.push_back(++lastId_);
    currentId_ = lastId_;
  }
  void Pop() {
    if (Scopes.size() > 1) {
      Scopes.pop_back();
      Ids.pop_back();
      currentId_ = Ids.back();
    }
  }
  void PopToGlobal() { PopTo(1); }
  void PopTo(size_t depth) {
    if (depth < 1) depth = 1;
    while (Scopes.size() > depth) {
      Scopes.pop_back();
      Ids.pop_back();
    }
    currentId_ = Ids.empty() ? 0 : Ids.back();
  }
  // Names the chain as it is now: every push gives the new top a number never used before, and
  // a pop brings back the number of the chain below, so equal numbers mean the same chain.
  uint64_t CurrentId() const { return currentId_; }
  // The innermost scope that has the name (own or inherited): a reference to it.
  bool Lookup(const TStr& name, TVart& result) const;
  TJSObject* Innermost() const { return Scopes.back(); }
  size_t Depth() const { return Scopes.size(); }

  std::vector<TJSObject*> Scopes;

  // Lists for saving a chain during a call, lent and given back so calls do not allocate.
  std::vector<TJSObject*> Borrow() {
    if (spare_.empty()) return {};
    std::vector<TJSObject*> v = std::move(spare_.back());
    spare_.pop_back();
    return v;
  }
  void GiveBack(std::vector<TJSObject*> v) {
    v.clear();
    if (spare_.size() < 64) spare_.push_back(std::move(v));
  }

 private:
  std::vector<std::vector<TJSObject*>> spare_;
  std::vector<uint64_t> Ids;
  uint64_t lastId_ = 0;
  uint64_t currentId_ = 0;
};

class JSUserFunc : public JSConstr {
 public:
  JSUserFunc(JSGlobal* global, TRunner runner, std::unique_ptr<TByteCod> code, int paramCount,
             std::string name);
  TVart Call(TJSObject* thisObj, TArgs& args) override;
  TVart Execute(TArgs& args) override;
  TVart Construct(TArgs& args) override;
  bool IsUserFunc() const override { return true; }
  // Puts "constructor" and "prototype" (after registration, so they are charged and reported).
  void InitPrototype();

  std::unique_ptr<std::vector<TJSObject*>> CapturedScopes;
  std::unique_ptr<TByteCod> Code;
  TRunner Runner;
};

class TArguments : public TJSObject {
 public:
  TArguments(JSGlobal* global, const TArgs& args, JSUserFunc* function);
  TVart Get(const std::string& name) override;
  void Put(const std::string& name, const TVart& value, uint8_t attributes = 0) override;
  void Init(const TArgs& args);  // puts callee, length and the extra arguments

  JSUserFunc* Callee;
  int ArgCount;
  TJSObject* Activation = nullptr;  // the call's activation object, set by the runner

 private:
  bool Forwarded(const std::string& name, std::string& param) const;
};

}  // namespace tw::js
