// Script values and the conversions between their kinds.
//
// Every value the script compiler, the interpreter and the object model handle is one TVart:
// undefined, null, a Boolean, a string, a number, an object, or a reference to a named property
// (and, on the interpreter's value stack only, a for-in state or "no completion value").
// Strings are single-byte strings shared by reference counting, so copying a value never copies
// its text. A value never owns the object it points to: objects belong to the interpreter's
// registry (object.h) and live until the interpreter is destroyed.
//
// There is one NaN: every operation that yields NaN stores the bit pattern NaNValue, and IsNaN
// tests for exactly that pattern. TVart::Number turns any NaN into it.
//
// The conversions follow the ECMAScript 3rd edition abstract operations of the same names, with
// these differences kept on purpose: numbers print with at most 15 significant digits ("0.3" for
// 0.1 + 0.2), in "1E21" form outside 1e-4 .. 1e15, and as "NAN", "INF" and "-INF"; number text
// accepts "," as a decimal point as well as "." and a lone "." reads as 0, white space alone and
// "Infinity" are not numbers, and hexadecimal text is a 32-bit two's-complement integer
// ("0xFFFFFFFF" is -1). Errors are C++ exceptions of the Ejs family; the interpreter turns them
// into script error objects.
#pragma once

#include <cstdint>
#include <exception>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Small operations of the interpreter's inner loop that an optimising compiler must not leave as
// calls (unoptimised builds keep them as calls: inlined there, they would only swell the frames).
#ifdef __OPTIMIZE__
#define TW_JS_HOT [[gnu::always_inline]] inline
#else
#define TW_JS_HOT inline
#endif

namespace tw::js {

class TJSObject;
class JSGlobal;

// Longest string a script may build; a longer result raises a RangeError.
inline constexpr size_t kMaxStringLength = size_t{4} << 20;

// An immutable single-byte string shared by reference counting. The count is a plain integer:
// strings are shared only among the values of one interpreter, which one thread uses at a time,
// and the texts that leave an interpreter (hooks, results) are copies.
class TStr {
 public:
  TStr() = default;
  TStr(std::string s);  // NOLINT: values are built from strings everywhere
  TStr(const char* s) : TStr(std::string(s)) {}
  TW_JS_HOT TStr(const TStr& o) : p_(o.p_) {
    if (p_) ++p_->Refs;
  }
  TW_JS_HOT TStr(TStr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  TW_JS_HOT TStr& operator=(const TStr& o) {
    if (o.p_) ++o.p_->Refs;
    Release();
    p_ = o.p_;
    return *this;
  }
  TW_JS_HOT TStr& operator=(TStr&& o) noexcept {
    if (this != &o) {
      Release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  TW_JS_HOT ~TStr() { Release(); }
  const std::string& str() const { return p_ ? p_->Text : Empty(); }
  size_t size() const { return p_ ? p_->Text.size() : 0; }
  bool empty() const { return size() == 0; }
  bool operator==(const TStr& o) const { return p_ == o.p_ || str() == o.str(); }
  // The same shared text (not only equal text).
  bool SameRep(const TStr& o) const { return p_ == o.p_; }

 private:
  struct Rep {
    std::string Text;
    size_t Refs = 1;
  };
  TW_JS_HOT void Release() {
    if (p_ && --p_->Refs == 0) Free(p_);
    p_ = nullptr;
  }
  static void Free(Rep* p);
  static const std::string& Empty();
  Rep* p_ = nullptr;
};

enum class TVartKind : uint8_t {
  vkUndefined = 0,
  vkNull = 1,
  vkBoolean = 2,
  vkString = 3,
  vkNumber = 4,
  vkObject = 5,
  vkReference = 6,
  vkEnumeration = 7,
  vkEmpty = 8,
};

// The base of the interpreter's for-in state: shared by the copies of its value, freed with the
// last of them.
struct TEnumState {
  size_t Refs = 1;
  virtual ~TEnumState() = default;
};

// 24 bytes: the kind, a slot hint, the number, object or for-in state (one at a time, by
// kind), and the string.
struct TVart {
  TVartKind Kind = TVartKind::vkUndefined;
  bool Bool = false;
  // A reference found by a scope look-up: the slot + 1 of the base object's assigned property
  // table that held the name then (0: none). A hint only: it is used after checking that the
  // slot still holds that name.
  uint32_t Slot = 0;
  union {
    uint64_t Bits = 0;
    double Num;
    TJSObject* Obj;  // the object, or the base object of a reference (may be null)
    TEnumState* Enum;  // the for-in state (kind 7 only)
  };
  TStr Str;  // the text of a string, the name of a reference

  TVart() noexcept {}
  TW_JS_HOT TVart(const TVart& o) : Kind(o.Kind), Bool(o.Bool), Slot(o.Slot), Bits(o.Bits), Str(o.Str) {
    if (Kind == TVartKind::vkEnumeration) ++Enum->Refs;
  }
  TW_JS_HOT TVart(TVart&& o) noexcept
      : Kind(o.Kind), Bool(o.Bool), Slot(o.Slot), Bits(o.Bits), Str(std::move(o.Str)) {
    o.Kind = TVartKind::vkUndefined;
  }
  TW_JS_HOT TVart& operator=(const TVart& o) {
    if (o.Kind == TVartKind::vkEnumeration) ++o.Enum->Refs;
    DropEnum();
    Kind = o.Kind;
    Bool = o.Bool;
    Slot = o.Slot;
    Bits = o.Bits;
    Str = o.Str;
    return *this;
  }
  TW_JS_HOT TVart& operator=(TVart&& o) noexcept {
    if (this != &o) {
      DropEnum();
      Kind = o.Kind;
      Bool = o.Bool;
      Slot = o.Slot;
      Bits = o.Bits;
      Str = std::move(o.Str);
      o.Kind = TVartKind::vkUndefined;
    }
    return *this;
  }
  TW_JS_HOT ~TVart() { DropEnum(); }

  static TVart Undefined() { return {}; }
  static TVart Null() {
    TVart v;
    v.Kind = TVartKind::vkNull;
    return v;
  }
  static TVart Boolean(bool b) {
    TVart v;
    v.Kind = TVartKind::vkBoolean;
    v.Bool = b;
    return v;
  }
  static TVart String(TStr s) {
    TVart v;
    v.Kind = TVartKind::vkString;
    v.Str = std::move(s);
    return v;
  }
  static TVart Number(double d) {  // any NaN becomes NaNValue
    TVart v;
    v.Kind = TVartKind::vkNumber;
    v.Num = d;
    if (d != d) v.Bits = 0x7FFFFFFFFFFFFFFFull;
    return v;
  }
  static TVart Object(TJSObject* o) {
    TVart v;
    v.Kind = TVartKind::vkObject;
    v.Obj = o;
    return v;
  }
  static TVart Reference(TJSObject* base, TStr name) {
    TVart v;
    v.Kind = TVartKind::vkReference;
    v.Obj = base;
    v.Str = std::move(name);
    return v;
  }
  static TVart Empty() {
    TVart v;
    v.Kind = TVartKind::vkEmpty;
    return v;
  }

  bool IsUndefined() const { return Kind == TVartKind::vkUndefined; }
  bool IsNull() const { return Kind == TVartKind::vkNull; }
  bool IsString() const { return Kind == TVartKind::vkString; }
  bool IsNumber() const { return Kind == TVartKind::vkNumber; }
  bool IsObject() const { return Kind == TVartKind::vkObject; }
  bool IsReference() const { return Kind == TVartKind::vkReference; }
  bool IsPrimitive() const { return static_cast<uint8_t>(Kind) < 5; }

 private:
  TW_JS_HOT void DropEnum() {
    if (Kind == TVartKind::vkEnumeration && --Enum->Refs == 0) FreeEnum(Enum);
  }
  static void FreeEnum(TEnumState* e);
};

// The interpreter's number constants.
extern const double NaNValue;     // bits 0x7FFFFFFFFFFFFFFF
extern const double PosInfinity;  // bits 0x7FF0000000000000
extern const double NegInfinity;  // bits 0xFFF0000000000000
extern const double NegZero;      // bits 0x8000000000000000

bool IsNaN(double d);      // exactly the bits of NaNValue
bool IsNegZero(double d);  // exactly the bits of NegZero
double CanonNaN(double d);  // any NaN becomes NaNValue
bool NumberGreater(double a, double b);

// The exception family of the interpreter. Each carries a short message naming the operation
// that failed.
enum class EjsKind : uint8_t { Error, Eval, Range, Reference, Syntax, Type, URI };

class Ejs : public std::exception {
 public:
  Ejs(EjsKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  EjsKind Kind() const { return kind_; }
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  EjsKind kind_;
  std::string message_;
};
struct EjsEvalError : Ejs { explicit EjsEvalError(std::string m) : Ejs(EjsKind::Eval, std::move(m)) {} };
struct EjsRangeError : Ejs { explicit EjsRangeError(std::string m) : Ejs(EjsKind::Range, std::move(m)) {} };
struct EjsReferenceError : Ejs { explicit EjsReferenceError(std::string m) : Ejs(EjsKind::Reference, std::move(m)) {} };
struct EjsSyntaxError : Ejs { explicit EjsSyntaxError(std::string m) : Ejs(EjsKind::Syntax, std::move(m)) {} };
struct EjsTypeError : Ejs { explicit EjsTypeError(std::string m) : Ejs(EjsKind::Type, std::move(m)) {} };
struct EjsURIError : Ejs { explicit EjsURIError(std::string m) : Ejs(EjsKind::URI, std::move(m)) {} };
// The silent abort (for example a pop from an empty value stack): a plain Error without message.
struct EjsAbort : std::exception {
  const char* what() const noexcept override { return "abort"; }
};

// Raises EjsRangeError when a string of that length may not be built.
void CheckStringLength(size_t n);

enum class THint : uint8_t { None, String, Number };

bool ToBoolean(const TVart& v);
double ToNumber(const TVart& v);
int64_t ToInteger(const TVart& v);  // saturates at the 64-bit bounds; NaN gives 0
int32_t ToInt32(const TVart& v);
uint32_t ToUint32(const TVart& v);
uint16_t ToUint16(const TVart& v);
int32_t NumberToInt32(double d);
uint32_t NumberToUint32(double d);
TStr ToString(const TVart& v);
TVart ToPrimitive(const TVart& v, THint hint);
TVart DefaultValue(TJSObject* o, THint hint);
TJSObject* ToObject(JSGlobal* global, const TVart& v);
double StrToNumber(const std::string& s);
std::string NumberToStr(double d);

// The memory one interpreter may hold and the string bytes one run may build. Objects,
// property entries and strings on the value stack are charged to Used (and refunded when a
// property or stack entry goes); every string an operation builds is charged to Churn, which
// bounds the copying work of one run. Going over either limit raises EjsRangeError "memory";
// while Relaxed is set (the error frame making its error object) nothing raises.
struct TBudget {
  static constexpr size_t kDefaultLimit = size_t{64} << 20;
  static constexpr size_t kDefaultChurnLimit = size_t{512} << 20;
  size_t Used = 0;
  size_t Limit = kDefaultLimit;
  size_t Churn = 0;
  size_t ChurnLimit = kDefaultChurnLimit;
  bool Relaxed = false;
  void Charge(size_t n) {
    Used += n;
    if (Used > Limit && !Relaxed) Exceeded();
  }
  [[noreturn]] static void Exceeded();
  void Refund(size_t n) { Used = n > Used ? 0 : Used - n; }
  void ChargeChurn(size_t n);
};

// The interpreter's value stack: last in, first out; each pushed value is a copy. Pop, Drop and
// Peek on an empty stack raise EjsAbort. Push beyond kMaxEntries raises EjsRangeError; the text
// of pushed strings is charged to the budget while it is on the stack. The room doubles as
// needed, so a reference to an entry holds only until the next push.
class TDataStack {
 public:
  static constexpr size_t kMaxEntries = 100000;
  explicit TDataStack(TBudget* budget = nullptr);
  ~TDataStack();
  TDataStack(const TDataStack&) = delete;
  TDataStack& operator=(const TDataStack&) = delete;

  TW_JS_HOT void Push(const TVart& v) {
    if (top_ == end_) {
      TVart copy(v);  // v may be an entry of this stack
      Grow();
      Push(std::move(copy));
      return;
    }
    if (v.Kind == TVartKind::vkString && budget_) budget_->Charge(v.Str.size());
    new (top_) TVart(v);
    ++top_;
  }
  TW_JS_HOT void Push(TVart&& v) {
    if (top_ == end_) Grow();
    if (v.Kind == TVartKind::vkString && budget_) budget_->Charge(v.Str.size());
    new (top_) TVart(std::move(v));
    ++top_;
  }
  TW_JS_HOT void PushNumber(double d) {
    if (top_ == end_) Grow();
    TVart* v = new (top_) TVart;
    v->Kind = TVartKind::vkNumber;
    v->Num = d;
    if (d != d) v->Bits = 0x7FFFFFFFFFFFFFFFull;
    ++top_;
  }
  TW_JS_HOT void PushBoolean(bool b) {
    if (top_ == end_) Grow();
    TVart* v = new (top_) TVart;
    v->Kind = TVartKind::vkBoolean;
    v->Bool = b;
    ++top_;
  }
  TW_JS_HOT void PushReference(TJSObject* base, const TStr& name, uint32_t slot) {
    if (top_ == end_) Grow();
    TVart* v = new (top_) TVart;
    v->Kind = TVartKind::vkReference;
    v->Obj = base;
    v->Slot = slot;
    v->Str = name;
    ++top_;
  }
  TW_JS_HOT TVart Pop() {
    if (top_ == base_) throw EjsAbort();
    TVart* p = --top_;
    TVart v(std::move(*p));
    p->~TVart();
    Release(v);
    return v;
  }
  TW_JS_HOT void Drop() {
    if (top_ == base_) throw EjsAbort();
    TVart* p = --top_;
    Release(*p);
    p->~TVart();
  }
  TVart Peek() const { return Top(); }
  TW_JS_HOT TVart& Top() {
    if (top_ == base_) throw EjsAbort();
    return top_[-1];
  }
  const TVart& Top() const {
    if (top_ == base_) throw EjsAbort();
    return top_[-1];
  }
  // The entry k places below the top (0: the top); the stack must hold more than k entries.
  TW_JS_HOT TVart& At(size_t k) { return top_[-1 - static_cast<ptrdiff_t>(k)]; }
  // Replaces an entry's value in place.
  TW_JS_HOT void Assign(TVart& entry, const TVart& v) {
    if (v.Kind == TVartKind::vkString && budget_) budget_->Charge(v.Str.size());
    Release(entry);
    entry = v;
  }
  // Removes the entry below the top; the top moves down into its place.
  TW_JS_HOT void Collapse() {
    TVart* p = top_ - 2;
    Release(*p);
    *p = std::move(top_[-1]);
    (--top_)->~TVart();
  }
  void Clear() { Truncate(0); }
  size_t Size() const { return static_cast<size_t>(top_ - base_); }
  // How many more entries may be pushed.
  size_t Room() const { return kMaxEntries - Size(); }
  void Truncate(size_t n) {
    while (Size() > n) Drop();
  }

 private:
  TW_JS_HOT void Release(const TVart& v) {
    if (v.Kind == TVartKind::vkString && budget_) budget_->Refund(v.Str.size());
  }
  // Doubles the room; raises EjsRangeError when kMaxEntries are in use.
  void Grow();
  TBudget* budget_;
  TVart* base_;
  TVart* top_;
  TVart* end_;
};

}  // namespace tw::js
