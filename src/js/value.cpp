/*
 * Converts script values from one kind to another and holds the less frequent paths of strings,
 * the memory budget and the value stack. The conversions switch on the kind; an object first
 * passes through ToPrimitive to DefaultValue, which calls its valueOf or toString, so converting
 * an object can run a script function and can throw. Text turns into a number in StrToNumber and
 * back in NumberToStr, both independent of the process locale. The integer conversions start from
 * ToNumber, then ToInteger saturates while the 32-bit and 16-bit ones wrap. Failures leave as
 * exceptions of the Ejs family.
 */
#include "js/value.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "js/host.h"
#include "js/object.h"

namespace tw::js {

namespace {

double FromBits(uint64_t b) { return std::bit_cast<double>(b); }

bool IsSpace(unsigned char c) { return (c >= 9 && c <= 13) || c == 32; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strtod in the "C" locale, whatever the process locale says.
double CStrtod(const std::string& text) {
  // Created at the first call and kept for the life of the process, so later calls pay nothing for
  // it.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  // No end pointer is needed: StrToNumber has already checked the whole text and rebuilt it with
  // "." as the point.
  return strtod_l(text.c_str(), nullptr, cLocale);
}

}  // namespace

const double NaNValue = FromBits(0x7FFFFFFFFFFFFFFFull);
const double PosInfinity = FromBits(0x7FF0000000000000ull);
const double NegInfinity = FromBits(0xFFF0000000000000ull);
const double NegZero = FromBits(0x8000000000000000ull);

// str() returns a reference even when there is no Rep, so it needs a string that outlives the
// call.
const std::string& TStr::Empty() {
  static const std::string empty;
  return empty;
}

void TStr::Free(Rep* p) { delete p; }

void TVart::FreeEnum(TEnumState* e) { delete e; }

TStr::TStr(std::string s) {
  // An empty text leaves p_ null, so empty strings need no allocation and SameRep holds between
  // them. The count of 1 stands for this object.
  if (!s.empty()) p_ = new Rep{std::move(s), 1};
}

bool IsNaN(double d) { return std::bit_cast<uint64_t>(d) == 0x7FFFFFFFFFFFFFFFull; }
bool IsNegZero(double d) { return std::bit_cast<uint64_t>(d) == 0x8000000000000000ull; }
double CanonNaN(double d) { return std::isnan(d) ? NaNValue : d; }

// Strict comparison that, unlike the built-in operator, ranks 0 above -0: (0, -0) gives true and
// (-0, 0) false. The order of the infinity tests makes two equal infinities give false.
bool NumberGreater(double a, double b) {
  if (!(a == 0 && b == 0)) {
    if (b == PosInfinity) return false;
    if (a == PosInfinity) return true;
    if (a == NegInfinity) return false;
    if (b == NegInfinity) return true;
    return a > b;
  }
  return IsNegZero(b) && !IsNegZero(a);
}

void CheckStringLength(size_t n) {
  if (n > kMaxStringLength) throw EjsRangeError("string length");
}

void TBudget::Exceeded() { throw EjsRangeError("memory"); }

void TBudget::ChargeChurn(size_t n) {
  // The bytes are counted before the test, so they stay counted when the call throws and also
  // while Relaxed is set.
  Churn += n;
  if (Churn > ChurnLimit && !Relaxed) throw EjsRangeError("memory");
}

bool ToBoolean(const TVart& v) {
  switch (v.Kind) {
    case TVartKind::vkBoolean: return v.Bool;
    // Only the length matters, so the texts "0" and "false" are true.
    case TVartKind::vkString: return !v.Str.empty();
    case TVartKind::vkNumber: return !(v.Num == 0 || std::isnan(v.Num));
    case TVartKind::vkObject: return true;
    default: return false;
  }
}

double ToNumber(const TVart& v) {
  switch (v.Kind) {
    case TVartKind::vkUndefined: return NaNValue;
    case TVartKind::vkBoolean: return v.Bool ? 1 : 0;
    case TVartKind::vkString: return StrToNumber(v.Str.str());
    case TVartKind::vkNumber: return v.Num;
    // DefaultValue returns a primitive or throws, so this recursion goes one level deep.
    case TVartKind::vkObject: return ToNumber(ToPrimitive(v, THint::Number));
    default: return 0;
  }
}

// Number text. An empty text is 0. Leading white space (codes 9 to 13 and 32) is skipped; a text
// of white space only is not a number. "0x" or "0X" starts a hexadecimal integer of at most 32
// bits (leading zeros allowed), surrounded by any characters up to code 32, read as a 32-bit
// two's-complement value: "0xFFFFFFFF" is -1, and a longer value is not a number. Otherwise a
// decimal number: optional sign, digits, an optional decimal point ("." or ",") with digits, an
// optional exponent, trailing white space; at least one digit or the point, so a lone point
// reads as zero. "Infinity" is not a number text.
double StrToNumber(const std::string& s) {
  // Must come before the white space test below, which would turn an empty text into NaN.
  if (s.empty()) return 0;
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(static_cast<unsigned char>(s[b]))) ++b;
  if (b == e) return NaNValue;  // white space only
  // The prefix is looked for without a sign, so "-0x10" goes to the decimal branch and fails there
  // at the "x".
  if (e - b >= 2 && s[b] == '0' && (s[b + 1] == 'x' || s[b + 1] == 'X')) {
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    if (e - b == 2) return NaNValue;
    uint64_t v = 0;
    for (size_t i = b + 2; i < e; ++i) {
      int h = HexValue(static_cast<unsigned char>(s[i]));
      if (h < 0) return NaNValue;
      v = v * 16 + static_cast<uint64_t>(h);
      // Testing after each digit keeps v far from overflowing 64 bits, however long the text is.
      if (v > 0xFFFFFFFFull) return NaNValue;
    }
    return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v)));
  }
  while (e > b && IsSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  size_t i = b;
  // Collects a normalised copy for CStrtod: " 1,5e3 " becomes "1.5e3" and reads as 1500.
  std::string text;
  if (s[i] == '+' || s[i] == '-') text += s[i++];
  size_t digits = 0;
  while (i < e && IsDigit(static_cast<unsigned char>(s[i]))) text += s[i++], ++digits;
  bool point = false;
  if (i < e && (s[i] == '.' || s[i] == ',')) {
    point = true;
    text += '.';
    ++i;
    while (i < e && IsDigit(static_cast<unsigned char>(s[i]))) text += s[i++], ++digits;
  }
  if (digits == 0 && !point) return NaNValue;
  if (i < e && (s[i] == 'e' || s[i] == 'E')) {
    // A point without digits may not carry an exponent: ".e5" is NaN, although "." alone is zero.
    if (digits == 0) return NaNValue;
    text += 'e';
    ++i;
    if (i < e && (s[i] == '+' || s[i] == '-')) text += s[i++];
    size_t expDigits = 0;
    while (i < e && IsDigit(static_cast<unsigned char>(s[i]))) text += s[i++], ++expDigits;
    if (expDigits == 0) return NaNValue;
  }
  // Anything left over, as in "12px" or "1 2", makes the whole text NaN.
  if (i != e) return NaNValue;
  if (digits == 0) return text[0] == '-' ? NegZero : 0;  // a lone point reads as zero
  return CanonNaN(CStrtod(text));
}

// General decimal format with at most 15 significant digits; "NAN", "INF" and "-INF" for the
// values that have no digits.
std::string NumberToStr(double d) {
  if (std::isnan(d)) return "NAN";
  if (d == PosInfinity) return "INF";
  if (d == NegInfinity) return "-INF";
  // Negative zero also ends here, so its sign is not printed.
  if (d == 0) return "0";
  // Whole numbers below 10^15 print all their digits.
  if (d == std::trunc(d) && std::fabs(d) < 1e15) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(d));
    return std::string(buf, res.ptr);
  }
  // 40 significant digits, then rounding to 15 with ties away from zero (as number text
  // conversions in scripts round; the library's own rounding would take ties to even).
  char buf[96];
  // A precision of 39 counts the digits after the point, which with the one before it makes 40.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 39);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  size_t p = negative ? 1 : 0;
  std::string all;
  size_t epos = sci.find('e');
  for (size_t i = p; i < epos; ++i)
    if (sci[i] != '.') all += sci[i];
  int exp10 = std::atoi(sci.c_str() + epos + 1);
  std::string digits = all.substr(0, 15);
  if (all.size() > 15 && all[15] >= '5') {
    // Index 14 is the last digit kept. The carry turns trailing nines into zeros and raises the
    // digit before them. If all 15 are nines, a 1 goes in front and the exponent grows:
    // 999999999999999.9 becomes the digit 1 with exp10 15, printed as "1E15".
    int i = 14;
    while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exp10;
    } else {
      ++digits[static_cast<size_t>(i)];
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int e = exp10 + 1;  // value = 0.d1d2... x 10^e
  std::string out = negative ? "-" : "";
  // Plain notation covers e from -3 to 15: 0.00012 has digits "12" and e = -3, giving "0." then
  // "000" then "12". With e = -4, 0.00001 prints as "1E-5".
  if (e >= -3 && e <= 15) {
    if (e <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-e), '0');
      out += digits;
    } else if (static_cast<size_t>(e) >= digits.size()) {
      out += digits;
      // Puts back zeros stripped above: 100000000000000.1 rounds to the digit 1 with e = 15, so 14
      // zeros follow.
      out.append(static_cast<size_t>(e) - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(e));
      out += '.';
      out += digits.substr(static_cast<size_t>(e));
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'E';
  out += std::to_string(e - 1);
  return out;
}

int64_t ToInteger(const TVart& v) {
  double n = ToNumber(v);
  if (std::isnan(n)) return 0;
  // As a double this literal is 2^63, the first value too large for the cast below. The two bounds
  // also catch the infinities.
  if (n >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (n <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(n);
}

uint32_t NumberToUint32(double n) {
  if (std::isnan(n) || std::isinf(n)) return 0;
  double t = std::trunc(n);
  // fmod keeps the sign of t, so a negative remainder is moved up by 2^32: -1 becomes 4294967295.
  double r = std::fmod(t, 4294967296.0);
  if (r < 0) r += 4294967296.0;
  return static_cast<uint32_t>(r);
}

// Reinterprets the wrapped value as signed: 4294967295 becomes -1 and 2147483648 becomes
// -2147483648.
int32_t NumberToInt32(double n) { return static_cast<int32_t>(NumberToUint32(n)); }

int32_t ToInt32(const TVart& v) { return NumberToInt32(ToNumber(v)); }
uint32_t ToUint32(const TVart& v) { return NumberToUint32(ToNumber(v)); }
// Keeps the low 16 bits: 65537 gives 1 and -1 gives 65535.
uint16_t ToUint16(const TVart& v) { return static_cast<uint16_t>(NumberToUint32(ToNumber(v))); }

TStr ToString(const TVart& v) {
  switch (v.Kind) {
    case TVartKind::vkUndefined: return TStr("undefined");
    case TVartKind::vkBoolean: return TStr(v.Bool ? "true" : "false");
    case TVartKind::vkString: return v.Str;
    case TVartKind::vkNumber: return TStr(NumberToStr(v.Num));
    case TVartKind::vkObject: return ToString(ToPrimitive(v, THint::String));
    default: return TStr("null");
  }
}

TVart ToPrimitive(const TVart& v, THint hint) {
  if (v.Kind != TVartKind::vkObject) return v;
  return DefaultValue(v.Obj, hint);
}

TVart DefaultValue(TJSObject* o, THint hint) {
  const char* order[2] = {"valueOf", "toString"};
  // Only the String hint tries toString first; None behaves like Number.
  if (hint == THint::String) std::swap(order[0], order[1]);
  for (const char* name : order) {
    TVart m = o->Get(name);
    if (m.Kind == TVartKind::vkObject) {
      if (auto* f = dynamic_cast<JSFunc*>(m.Obj)) {
        TArgs args{TVart::Number(0)};
        if (!f->IsUserFunc()) f->PadArgs(args);
        TVart r = f->Call(o, args);
        // A method that returns an object is passed over and the next name is tried, as is a
        // property that is no function.
        if (r.IsPrimitive()) return r;
      }
    }
  }
  throw EjsTypeError("ToObject");
}

TJSObject* ToObject(JSGlobal* global, const TVart& v) {
  JSConstr* c = nullptr;
  switch (v.Kind) {
    case TVartKind::vkObject: return v.Obj;
    case TVartKind::vkBoolean: c = global->BooleanConstructor; break;
    case TVartKind::vkString: c = global->StringConstructor; break;
    case TVartKind::vkNumber: c = global->NumberConstructor; break;
    // Undefined and null give the global object instead of an error.
    default: return global;
  }
  if (!c) throw EjsTypeError("ToObject");
  TArgs args{TVart::Number(1), v};
  c->PadArgs(args);
  TVart r = c->Construct(args);
  if (r.Kind != TVartKind::vkObject) throw EjsTypeError("ToObject");
  return r.Obj;
}

// Nothing is allocated yet: with all three pointers null, top_ equals end_ and the first push
// calls Grow.
TDataStack::TDataStack(TBudget* budget) : budget_(budget), base_(nullptr), top_(nullptr), end_(nullptr) {}

TDataStack::~TDataStack() {
  while (top_ != base_) (--top_)->~TVart();
  ::operator delete(base_);
}

void TDataStack::Grow() {
  size_t size = Size(), room = static_cast<size_t>(end_ - base_);
  if (room >= kMaxEntries) throw EjsRangeError("stack");
  // The room goes 64, 128 and so on to 65536, then to the cap of 100000 instead of 131072.
  size_t grown = room == 0 ? 64 : std::min(room * 2, kMaxEntries);
  // Allocated before any member changes, so a failed allocation leaves the stack as it was.
  auto* fresh = static_cast<TVart*>(::operator new(grown * sizeof(TVart)));
  for (size_t i = 0; i < size; ++i) {
    // Moving hands over string and for-in references without touching their counts; the emptied
    // entry must still be destroyed by hand, as the storage is raw memory.
    new (fresh + i) TVart(std::move(base_[i]));
    base_[i].~TVart();
  }
  ::operator delete(base_);
  base_ = fresh;
  top_ = fresh + size;
  end_ = fresh + grown;
}

}  // namespace tw::js
