// The built-in objects the interpreter needs to run scripts: the object prototype and its
// methods, the function prototype's toString, apply and call, and the constructors Object,
// Array, String, Boolean, Number, Image, Error and the six native errors with their prototypes.
//
// Further built-ins register the same way: a JSNative is a built-in function whose behaviour is
// one plain C++ function, defined on an object with DefineNative (hidden, with its argument
// slots and "length"); constructors derive from JSConstr. A built-in reads its this object from
// the global object's ThisValue and gets its argument array padded to its argument slots.
#pragma once

#include <string>

#include "js/host.h"
#include "js/object.h"

namespace tw::js {

class JSNative;
using TNativeFn = TVart (*)(JSNative& self, TArgs& args);

class JSNative : public JSFunc {
 public:
  JSNative(JSGlobal* global, int argSlots, int length, std::string name, std::string className,
           TNativeFn fn);
  TVart Execute(TArgs& args) override { return Fn(*this, args); }
  TJSObject* This() const { return Global->ThisValue ? Global->ThisValue : Global; }

  std::string NativeClass;  // the class name, used as the message of its type errors
  TNativeFn Fn;
};

JSNative* DefineNative(TJSObject* on, const std::string& name, const char* className, int argSlots,
                       int length, TNativeFn fn);

// The text a string method works on: the this object converted with ToString.
TStr ThisString(JSNative& self);
// A string result: checked against the string cap and charged to the run's string budget.
TVart MakeString(JSGlobal* g, std::string s);
// A new empty array made through the global object's Array constructor.
JSArray* NewArray(JSGlobal* g);

// Installs the global functions, Math, the Function constructor and the methods of the String,
// Number and Array prototypes (stdlib.cpp).
void InitStandardLibrary(JSGlobal* g);
void InstallStringMethods(TJSObject* stringPrototype, JSConstr* stringConstructor);
void InstallArrayMethods(TJSObject* arrayPrototype);
void InstallNumberMethods(TJSObject* numberPrototype);
void InitFunctionConstructor(JSGlobal* g);

class JSObjectProt : public TJSObject {
 public:
  explicit JSObjectProt(JSGlobal* global);
};

// An error object: class text "Error" for every kind, a hidden "message".
class JSError : public TJSObject {
 public:
  JSError(JSGlobal* global, EjsKind kind, TJSObject* prototype);
  EjsKind Kind;
};

class JSObjectConstr : public JSConstr {
 public:
  using JSConstr::JSConstr;
  void Init();
  TVart Execute(TArgs& args) override;
  TVart Construct(TArgs& args) override;
};

// Constructors that build their own prototype object (InstancePrototype).
class JSProtoConstr : public JSConstr {
 public:
  using JSConstr::JSConstr;
  TJSObject* InstancePrototype = nullptr;

 protected:
  void InstallPrototype(TJSObject* prototype);
};

class JSArrayConstr : public JSProtoConstr {
 public:
  using JSProtoConstr::JSProtoConstr;
  void Init();
  TVart Execute(TArgs& args) override { return Construct(args); }
  TVart Construct(TArgs& args) override;
};

class JSStringConstr : public JSProtoConstr {
 public:
  using JSProtoConstr::JSProtoConstr;
  void Init();
  TVart Execute(TArgs& args) override;
  TVart Construct(TArgs& args) override;
};

class JSBooleanConstr : public JSProtoConstr {
 public:
  using JSProtoConstr::JSProtoConstr;
  void Init();
  TVart Execute(TArgs& args) override;
  TVart Construct(TArgs& args) override;
};

class JSNumberConstr : public JSProtoConstr {
 public:
  using JSProtoConstr::JSProtoConstr;
  void Init();
  TVart Execute(TArgs& args) override;
  TVart Construct(TArgs& args) override;
};

class JSImageConstr : public JSProtoConstr {
 public:
  using JSProtoConstr::JSProtoConstr;
  void Init();
  TVart Execute(TArgs& args) override { return Construct(args); }
  TVart Construct(TArgs& args) override;
};

// Error and the six native error constructors (Kind tells which).
class JSErrorConstr : public JSProtoConstr {
 public:
  using JSProtoConstr::JSProtoConstr;
  void Init(EjsKind kind, const std::string& errorName);
  TVart Execute(TArgs& args) override { return Construct(args); }
  TVart Construct(TArgs& args) override;
  EjsKind Kind = EjsKind::Error;
};

// The name of an error kind ("Error", "TypeError", ...).
const char* ErrorName(EjsKind kind);

}  // namespace tw::js
