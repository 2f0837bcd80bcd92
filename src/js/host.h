// The host objects: a stub of the browser world around page scripts (window, document,
// location, collections, host functions) whose only purpose is to let URLs escape.
//
// Every value a script assigns to a property, and every argument it passes to a host function,
// is reported to the interpreter's string-assigned hook; every host property the stub does not
// hold itself is asked of the interpreter's read-host-property hook with its dotted path
// ("window.location.href"). JSGlobal is the window and the script's global object; it also holds
// the prototypes and constructors that conversions and literals are made through, and the this
// value of the running function.
#pragma once

#include <memory>
#include <string>

#include "js/object.h"

namespace tw::js {

class TInterpret;
struct TJSRegExpStatics;

class JSHost : public TJSObject {
 public:
  JSHost(JSGlobal* global, JSHost* parent, std::string hostName);
  TVart Get(const std::string& name) override;
  std::string HostPath() const;  // "window", "window.location", ...

  std::string HostName;
  JSHost* HostParent = nullptr;
};

class JSGlobal : public JSHost {
 public:
  JSGlobal(TInterpret* interpreter, TWall* wall);
  void Put(const std::string& name, const TVart& value, uint8_t attributes = 0) override;
  // Builds the stub table (window, document, location, collections, host functions).
  void InitHostObjects();

  // Forwarders to the interpreter's hooks.
  void ReportString(const std::string& name, const TVart& value);
  bool ReadHost(const std::string& dottedName, TVart& out);

  TInterpret* Interpreter = nullptr;
  TWall* Wall = nullptr;
  TJSObject* ObjectPrototype = nullptr;
  JSFunc* FunctionPrototype = nullptr;
  TJSObject* ErrorPrototype = nullptr;
  TJSObject* ArrayPrototype = nullptr;
  JSConstr* ArrayConstructor = nullptr;
  JSConstr* StringConstructor = nullptr;
  JSConstr* BooleanConstructor = nullptr;
  JSConstr* NumberConstructor = nullptr;
  // Set by whoever installs regular expressions; until then a literal is a placeholder object.
  JSConstr* RegExpConstructor = nullptr;
  std::shared_ptr<TJSRegExpStatics> RegExpStatics;  // the last-match record, made on first use
  TJSObject* ThisValue = nullptr;
  int TotalCallDepth = 0;
  // Advances whenever an object that stands (or stood) in a scope chain, or one it inherits
  // from, gains or loses a name: a cached identifier look-up is good while this and the chain
  // are unchanged.
  uint64_t ScopeEpoch = 0;
};

// A host collection (document.forms and the like): array rules for "length"; every member it
// does not hold is one shared placeholder object.
class JSCollection : public TJSObject {
 public:
  explicit JSCollection(JSGlobal* global);
  TVart Get(const std::string& name) override;
  void Put(const std::string& name, const TVart& value, uint8_t attributes = 0) override;
  TJSObject* Placeholder = nullptr;
};

// The catch-all host function: reports each argument as a string under "HostFunction".
class bi_hostFunc : public JSFunc {
 public:
  using JSFunc::JSFunc;
  TVart Execute(TArgs& args) override;
};

// location.toString(): the this object's "href" as a string.
class bi_hltoString : public JSFunc {
 public:
  using JSFunc::JSFunc;
  TVart Execute(TArgs& args) override;
};

}  // namespace tw::js
