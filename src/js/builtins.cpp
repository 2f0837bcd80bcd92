/*
 * Builds the global object of a script interpreter together with its built-in prototypes and
 * constructors. InitGlobals creates the global object and the two root prototypes first, because
 * the constructors set up after them link to these. The constructors' Init methods create or link
 * their prototype, and InitGlobals then registers each constructor as a hidden global property.
 * Native functions get the receiver through self.This() and find the script's arguments from index
 * 1. Execute serves a plain call such as String(x), Construct serves new String(x).
 */
#include "js/builtins.h"

#include <cmath>

#include "js/interpreter.h"
#include "js/regexp.h"

namespace tw::js {

namespace {

TVart ThisOrGlobal(JSNative& self) { return TVart::Object(self.This()); }

// Object prototype.
TVart ObjToString(JSNative& self, TArgs&) {
  // Depends on ClassName alone, so an object made by the TypeError constructor also prints as
  // "[object Error]".
  return TVart::String("[object " + self.This()->ClassName + "]");
}
TVart ObjValueOf(JSNative& self, TArgs&) { return ThisOrGlobal(self); }
TVart ObjHasOwnProperty(JSNative& self, TArgs& a) {
  // Asks for own properties only; a property inherited through the prototype chain gives false.
  return TVart::Boolean(self.This()->FindOwn(ToString(Arg(a, 1)).str()) != TOwn::None);
}
TVart ObjIsPrototypeOf(JSNative& self, TArgs& a) {
  const TVart& v = Arg(a, 1);
  if (!v.IsObject()) return TVart::Boolean(false);
  // Starts at the prototype of the value, not at the value itself, so an object does not count as
  // its own prototype. The walk ends at the null prototype of the root object.
  for (TJSObject* o = v.Obj->Prototype; o; o = o->Prototype)
    if (o == self.This()) return TVart::Boolean(true);
  return TVart::Boolean(false);
}
TVart ObjPropertyIsEnumerable(JSNative& self, TArgs& a) {
  TJSObject* o = self.This();
  size_t i;
  // FindOwn tells which store holds the property and sets i to its position there, so i may index
  // only the store named by the case. Elements have no attribute test and always count as
  // enumerable; an absent property gives false.
  switch (o->FindOwn(ToString(Arg(a, 1)).str(), i)) {
    case TOwn::Element: return TVart::Boolean(true);
    case TOwn::Assigned: return TVart::Boolean(!(o->AssignedProps[i].Attributes & paDontEnum));
    case TOwn::Predefined: return TVart::Boolean(!(o->PredefinedProps[i].Attributes & paDontEnum));
    default: return TVart::Boolean(false);
  }
}

// Function prototype.
JSFunc* ThisFunc(JSNative& self) {
  // A script can attach these methods to any object, so the receiver's real type is checked before
  // it is used as a function.
  auto* f = dynamic_cast<JSFunc*>(self.This());
  if (!f) throw EjsTypeError(self.NativeClass);
  return f;
}
TVart FuncToString(JSNative& self, TArgs&) {
  JSFunc* f = ThisFunc(self);
  // The body is this fixed placeholder whatever kind of function the receiver is; only the name
  // varies.
  return TVart::String("\r\nfunction " + f->FuncName + "() {\r\n  [native code]\r\n}");
}
TVart CallWith(JSNative& self, JSFunc* f, const TVart& thisArg, std::vector<TVart> list) {
  // An undefined or null receiver becomes the global object, and a primitive one is converted to
  // an object, so the called function always runs with an object as its receiver.
  TJSObject* thisObj = (thisArg.IsUndefined() || thisArg.IsNull()) ? self.Global : ToObject(self.Global, thisArg);
  TArgs args = MakeArgs(std::move(list));
  // Only functions that are not user functions get their argument list padded.
  if (!f->IsUserFunc()) f->PadArgs(args);
  return f->Call(thisObj, args);
}
TVart FuncApply(JSNative& self, TArgs& a) {
  JSFunc* f = ThisFunc(self);
  const TVart& arr = Arg(a, 2);
  std::vector<TVart> list;
  // A missing, undefined or null second argument means a call without arguments, not an error.
  if (!(arr.IsUndefined() || arr.IsNull())) {
    // Only a real array is accepted; an ordinary object that merely has a length property raises a
    // type error.
    auto* array = arr.IsObject() ? dynamic_cast<JSArray*>(arr.Obj) : nullptr;
    if (!array) throw EjsTypeError(self.NativeClass);
    uint32_t n = ToUint32(array->Get("length"));
    // Must precede the reserve and the loop: new Array(4294967295) has that length without holding
    // a single element, and copying it would exhaust memory.
    if (n > TDataStack::kMaxEntries) throw EjsRangeError(self.NativeClass);
    list.reserve(n);
    for (uint32_t i = 0; i < n; ++i) list.push_back(array->Get(std::to_string(i)));
  }
  return CallWith(self, f, Arg(a, 1), std::move(list));
}
TVart FuncCall(JSNative& self, TArgs& a) {
  JSFunc* f = ThisFunc(self);
  size_t n = ArgCount(a);
  std::vector<TVart> list;
  // Argument 1 is the receiver, so the passed ones start at 2: f.call(o, 7, 8) has n = 3 and hands
  // on 7 and 8. The second bound keeps the index inside the vector should the count exceed its
  // size.
  for (size_t i = 2; i <= n && i < a.size(); ++i) list.push_back(a[i]);
  return CallWith(self, f, Arg(a, 1), std::move(list));
}

// Wrapper prototypes.
template <class T>
T* ThisAs(JSNative& self) {
  // The same guard as in ThisFunc, for the wrapper classes: Boolean's valueOf borrowed by a plain
  // object gives a null cast and a type error.
  auto* o = dynamic_cast<T*>(self.This());
  if (!o) throw EjsTypeError(self.NativeClass);
  return o;
}
TVart BoolProtoToString(JSNative& self, TArgs&) {
  return TVart::String(ThisAs<JSBoolean>(self)->BoolValue ? "true" : "false");
}
TVart BoolProtoValueOf(JSNative& self, TArgs&) { return TVart::Boolean(ThisAs<JSBoolean>(self)->BoolValue); }

size_t Count(const TArgs& a) { return ArgCount(a); }

}  // namespace

// className is not the ClassName that scripts see through toString; it is the label, such as
// "bi_fpcall", that natives pass to the errors they throw.
JSNative::JSNative(JSGlobal* global, int argSlots, int length, std::string name,
                   std::string className, TNativeFn fn)
    : JSFunc(global, argSlots, length, std::move(name)), NativeClass(std::move(className)), Fn(fn) {}

JSNative* DefineNative(TJSObject* on, const std::string& name, const char* className, int argSlots,
                       int length, TNativeFn fn) {
  // The function is created in the same global object as its owner, so `on` must already have its
  // Global set.
  auto* f = New<JSNative>(on->Global, argSlots, length, name, std::string(className), fn);
  on->DefineProperty(name, TVart::Object(f), paHidden);
  return f;
}

// The null prototype makes this object the end of the prototype chains.
JSObjectProt::JSObjectProt(JSGlobal* global) : TJSObject(global, nullptr) {}

JSError::JSError(JSGlobal* global, EjsKind kind, TJSObject* prototype)
    : TJSObject(global, prototype), Kind(kind) {
  ClassName = "Error";
}

// The text serves as the global property, the constructor's function name and the prototype's name
// property. Plain errors take the default branch.
const char* ErrorName(EjsKind kind) {
  switch (kind) {
    case EjsKind::Eval: return "EvalError";
    case EjsKind::Range: return "RangeError";
    case EjsKind::Reference: return "ReferenceError";
    case EjsKind::Syntax: return "SyntaxError";
    case EjsKind::Type: return "TypeError";
    case EjsKind::URI: return "URIError";
    default: return "Error";
  }
}

// Links to the object prototype that InitGlobals has already made, where the other constructors
// create their own.
void JSObjectConstr::Init() {
  DefineProperty("prototype", TVart::Object(Global->ObjectPrototype), paFixed);
  Global->ObjectPrototype->DefineProperty("constructor", TVart::Object(this), paHidden);
}

TVart JSObjectConstr::Execute(TArgs& args) {
  const TVart& a1 = Arg(args, 1);
  // Object(x) converts x to an object; without a usable value it behaves like new Object() and
  // returns a fresh one.
  if (!(a1.IsUndefined() || a1.IsNull())) return TVart::Object(ToObject(Global, a1));
  return Construct(args);
}

TVart JSObjectConstr::Construct(TArgs& args) {
  const TVart& a1 = Arg(args, 1);
  switch (a1.Kind) {
    case TVartKind::vkBoolean: case TVartKind::vkString: case TVartKind::vkNumber:
      return TVart::Object(ToObject(Global, a1));
    // new Object(o) returns o itself, not a copy. Undefined and null fall through to the new empty
    // object.
    case TVartKind::vkObject: return a1;
    default: return TVart::Object(New<TJSObject>(Global, Global->ObjectPrototype));
  }
}

// Ties constructor and prototype to each other and remembers the prototype for Construct, so it
// must run before the first instance is made.
void JSProtoConstr::InstallPrototype(TJSObject* prototype) {
  InstancePrototype = prototype;
  DefineProperty("prototype", TVart::Object(prototype), paFixed);
  prototype->DefineProperty("constructor", TVart::Object(this), paHidden);
}

void JSArrayConstr::Init() {
  // The array prototype is itself an array, of length 0, and inherits from the object prototype.
  auto* p = New<JSArray>(Global, Global->ObjectPrototype);
  InstallPrototype(p);
  p->DefineProperty("length", TVart::Number(0), paKept);
  Global->ArrayPrototype = p;
  InstallArrayMethods(p);
}

TVart JSArrayConstr::Construct(TArgs& args) {
  auto* a = New<JSArray>(Global, InstancePrototype);
  size_t n = Count(args);
  const TVart& a1 = Arg(args, 1);
  // A single number is a length, not an element: new Array(3) has length 3 and no elements. For
  // -1, ToUint32 wraps to 4294967295, which differs from -1, so a range error is thrown.
  if (n == 1 && a1.IsNumber()) {
    double nearest = std::nearbyint(a1.Num);
    if (std::isnan(a1.Num) || static_cast<double>(ToUint32(a1)) != nearest)
      throw EjsRangeError("JSArrayConstr");
    a->Put("length", a1, paKept);
  } else if (n == 1) {
    // A single argument of another type is the first element: new Array("3") has length 1 and
    // holds the string.
    a->Put("length", TVart::Number(1), paKept);
    a->Put("0", a1);
  } else {
    a->Put("length", TVart::Number(static_cast<double>(n)), paKept);
    // Arguments count from 1 and elements from 0, so new Array(7, 8) stores args[1] under "0" and
    // args[2] under "1".
    for (size_t i = 1; i <= n && i < args.size(); ++i) a->Put(std::to_string(i - 1), args[i]);
  }
  return TVart::Object(a);
}

void JSStringConstr::Init() {
  auto* p = New<JSString>(Global, TStr(), Global->ObjectPrototype);
  InstallPrototype(p);
  InstallStringMethods(p, this);
}

TVart JSStringConstr::Execute(TArgs& args) {
  // The count separates String(), which gives an empty text, from String(undefined), which
  // converts the value it was given.
  return TVart::String(Count(args) ? ToString(Arg(args, 1)) : TStr());
}

TVart JSStringConstr::Construct(TArgs& args) {
  TStr text = Count(args) ? ToString(Arg(args, 1)) : TStr();
  return TVart::Object(New<JSString>(Global, text, InstancePrototype));
}

void JSBooleanConstr::Init() {
  auto* p = New<JSBoolean>(Global, false, Global->ObjectPrototype);
  InstallPrototype(p);
  DefineNative(p, "toString", "bi_bptoString", 0, 0, BoolProtoToString);
  DefineNative(p, "valueOf", "bi_bpvalueOf", 0, 0, BoolProtoValueOf);
}

TVart JSBooleanConstr::Execute(TArgs& args) { return TVart::Boolean(ToBoolean(Arg(args, 1))); }

TVart JSBooleanConstr::Construct(TArgs& args) {
  return TVart::Object(New<JSBoolean>(Global, ToBoolean(Arg(args, 1)), InstancePrototype));
}

void JSNumberConstr::Init() {
  auto* p = New<JSNumber>(Global, 0.0, Global->ObjectPrototype);
  InstallPrototype(p);
  DefineProperty("MAX_VALUE", TVart::Number(1.7976931348623157e308), paFixed);
  // The smallest positive double, not the most negative one.
  DefineProperty("MIN_VALUE", TVart::Number(5e-324), paFixed);
  DefineProperty("NaN", TVart::Number(NaNValue), paFixed);
  DefineProperty("NEGATIVE_INFINITY", TVart::Number(NegInfinity), paFixed);
  DefineProperty("POSITIVE_INFINITY", TVart::Number(PosInfinity), paFixed);
  InstallNumberMethods(p);
}

TVart JSNumberConstr::Execute(TArgs& args) {
  // Number() gives 0, while Number(undefined) goes through ToNumber and gives NaN.
  return TVart::Number(Count(args) ? ToNumber(Arg(args, 1)) : 0);
}

TVart JSNumberConstr::Construct(TArgs& args) {
  double v = Count(args) ? ToNumber(Arg(args, 1)) : 0;
  return TVart::Object(New<JSNumber>(Global, v, InstancePrototype));
}

void JSImageConstr::Init() { InstallPrototype(New<JSImage>(Global, Global->ObjectPrototype)); }

TVart JSImageConstr::Construct(TArgs&) {
  return TVart::Object(New<JSImage>(Global, InstancePrototype));
}

void JSErrorConstr::Init(EjsKind kind, const std::string& errorName) {
  Kind = kind;
  // The specific errors inherit from the prototype of Error, which exists only after Init has run
  // for the plain Error kind; that kind must therefore come first.
  TJSObject* parent = kind == EjsKind::Error ? Global->ObjectPrototype : Global->ErrorPrototype;
  auto* p = New<JSError>(Global, kind, parent);
  // Gives the prototype an empty message, so a look-up that reaches it finds a text instead of
  // undefined.
  p->Put("message", TVart::String(TStr()), paHidden);
  InstallPrototype(p);
  p->DefineProperty("name", TVart::String(errorName), paHidden);
  if (kind == EjsKind::Error) Global->ErrorPrototype = p;
}

TVart JSErrorConstr::Construct(TArgs& args) {
  auto* e = New<JSError>(Global, Kind, InstancePrototype);
  const TVart& a1 = Arg(args, 1);
  // Only undefined counts as no message: new Error(null) carries the text "null".
  e->Put("message", TVart::String(a1.IsUndefined() ? TStr() : ToString(a1)), paHidden);
  return TVart::Object(e);
}

void InitGlobals(TInterpret& interp) {
  TWall* wall = interp.Wall.get();
  // Allocated by hand because New takes an existing global object as its first argument. The
  // object must then be registered with the wall, under the same size it was allocated with.
  auto* g = new (wall->Allocate(sizeof(JSGlobal))) JSGlobal(&interp, wall);
  wall->Add(g, sizeof(JSGlobal));
  interp.Global = g;

  // Created before there is an object prototype, so its prototype link is set by hand a few lines
  // below, as is that of the global object.
  g->FunctionPrototype = New<JSFunc>(g, 0, 0, std::string("prototype"));
  auto* op = New<JSObjectProt>(g);
  g->ObjectPrototype = op;
  g->SetPrototype(op);
  g->FunctionPrototype->SetPrototype(op);

  DefineNative(op, "toString", "bi_toString", 0, 0, ObjToString);
  // Shares its code with toString; no locale plays a part.
  DefineNative(op, "toLocaleString", "bi_toLocaleString", 0, 0, ObjToString);
  DefineNative(op, "valueOf", "bi_valueOf", 0, 0, ObjValueOf);
  DefineNative(op, "hasOwnProperty", "bi_hasOwnProperty", 1, 1, ObjHasOwnProperty);
  DefineNative(op, "isPrototypeOf", "bi_isPrototypeOf", 1, 1, ObjIsPrototypeOf);
  DefineNative(op, "propertyIsEnumerable", "bi_propertyIsEnumerable", 1, 1, ObjPropertyIsEnumerable);

  JSFunc* fp = g->FunctionPrototype;
  DefineNative(fp, "toString", "bi_fptoString", 0, 0, FuncToString);
  DefineNative(fp, "apply", "bi_fpapply", 2, 2, FuncApply);
  DefineNative(fp, "call", "bi_fpcall", 1, 1, FuncCall);

  InitStandardLibrary(g);

  auto* object = New<JSObjectConstr>(g, 1, 1, std::string("Object"));
  object->Init();
  g->DefineProperty("Object", TVart::Object(object), paHidden);

  InitFunctionConstructor(g);

  auto* array = New<JSArrayConstr>(g, 0, 1, std::string("Array"));
  array->Init();
  g->DefineProperty("Array", TVart::Object(array), paHidden);
  // Besides the global property, the constructor is kept in a field, where C++ code reaches it
  // without a property look-up.
  g->ArrayConstructor = array;

  auto* string = New<JSStringConstr>(g, 0, 1, std::string("String"));
  string->Init();
  g->DefineProperty("String", TVart::Object(string), paHidden);
  g->StringConstructor = string;

  auto* boolean = New<JSBooleanConstr>(g, 1, 1, std::string("Boolean"));
  boolean->Init();
  g->DefineProperty("Boolean", TVart::Object(boolean), paHidden);
  g->BooleanConstructor = boolean;

  auto* number = New<JSNumberConstr>(g, 0, 1, std::string("Number"));
  number->Init();
  g->DefineProperty("Number", TVart::Object(number), paHidden);
  g->NumberConstructor = number;

  auto* regexp = New<JSRegExpConstr>(g, 2, 2, std::string("RegExp"));
  regexp->Init();
  g->DefineProperty("RegExp", TVart::Object(regexp), paHidden);
  g->RegExpConstructor = regexp;

  auto* image = New<JSImageConstr>(g, 0, 2, std::string("Image"));
  image->Init();
  g->DefineProperty("Image", TVart::Object(image), paHidden);

  g->InitHostObjects();

  // Pairs each error kind with the interpreter field that receives its constructor. Error must
  // stay first: its Init sets the ErrorPrototype that the following ones take as their parent.
  struct {
    EjsKind kind;
    JSConstr** field;
  } errors[] = {{EjsKind::Error, &interp.ErrorConstr},
                {EjsKind::Eval, &interp.EvalErrorConstr},
                {EjsKind::Range, &interp.RangeErrorConstr},
                {EjsKind::Reference, &interp.ReferenceErrorConstr},
                {EjsKind::Syntax, &interp.SyntaxErrorConstr},
                {EjsKind::Type, &interp.TypeErrorConstr},
                {EjsKind::URI, &interp.URIErrorConstr}};
  for (auto& e : errors) {
    auto* c = New<JSErrorConstr>(g, 1, 1, std::string(ErrorName(e.kind)));
    c->Init(e.kind, ErrorName(e.kind));
    g->DefineProperty(ErrorName(e.kind), TVart::Object(c), paHidden);
    *e.field = c;
  }
}

}  // namespace tw::js
