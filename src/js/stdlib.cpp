// The global functions, Math, the Function constructor, eval, and the methods of the String,
// Number and Array prototypes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "foundation/textconv.h"
#include "foundation/thread_random.h"
#include "js/builtins.h"
#include "js/interpreter.h"
#include "js/regexp.h"

namespace tw::js {

namespace {

// Arguments are numbered from 1; slot 0 carries their count, as the calls made by ArrSort show.
// Loops over the arguments test both this count and the size of the list.
size_t Count(const TArgs& a) { return ArgCount(a); }
TInterpret& InterpOf(JSGlobal* g) { return *g->Interpreter; }
// Charges n units against the interpreter's work limit. The charge can throw, so the loops below
// charge before they change anything for the current element.
void Work(JSGlobal* g, uint64_t n) { InterpOf(g).ChargeWork(n); }

// ---- Global functions -----------------------------------------------------------------------

bool IsBlank(unsigned char c) { return (c >= 9 && c <= 13) || c == 32; }

TVart GlobalIsNaN(JSNative&, TArgs& a) { return TVart::Boolean(IsNaN(ToNumber(Arg(a, 1)))); }
TVart GlobalIsFinite(JSNative&, TArgs& a) {
  double d = ToNumber(Arg(a, 1));
  return TVart::Boolean(!(IsNaN(d) || std::isinf(d)));
}

// Reads blanks, one sign, the radix and an optional hex prefix, then digits up to the first
// character that does not fit the radix. Text after the digits is ignored, and no digit at all
// gives NaN.
TVart GlobalParseInt(JSNative&, TArgs& a) {
  std::string s = ToString(Arg(a, 1)).str();
  size_t i = 0;
  while (i < s.size() && IsBlank(static_cast<unsigned char>(s[i]))) ++i;
  if (i >= s.size()) return TVart::Number(NaNValue);
  int sign = 1;
  if (s[i] == '-') {
    sign = -1;
    ++i;
  } else if (s[i] == '+') {
    ++i;
  }
  int32_t r = ToInt32(Arg(a, 2));
  if (r != 0 && (r < 2 || r > 36)) return TVart::Number(NaNValue);
  // i never passes the end of s here, so the unsigned subtraction cannot wrap, even when the
  // string was only a sign.
  auto hexPrefix = [&] { return s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X'); };
  if (r == 0) {
    // Without a radix, a leading zero selects octal and a hex prefix selects 16: "010" gives 8,
    // "0x1F" gives 31 and "10" gives 10.
    r = (i < s.size() && s[i] == '0') ? 8 : 10;
    if (hexPrefix()) {
      r = 16;
      i += 2;
    }
  }
  if (r == 16 && hexPrefix()) i += 2;
  if (i >= s.size()) return TVart::Number(NaNValue);
  // The digits accumulate in 32-bit arithmetic that wraps, and so does the sign: "2147483648"
  // reads as -2147483648.
  uint32_t value = 0;
  bool any = false;
  for (; i < s.size(); ++i) {
    int c = static_cast<unsigned char>(s[i]);
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else break;
    // A digit too large for the radix ends the number like any other foreign character: "129" in
    // radix 8 reads 1 and 2, stops at 9 and gives 10.
    if (d >= r) break;
    value = value * static_cast<uint32_t>(r) + static_cast<uint32_t>(d);
    any = true;
  }
  if (!any) return TVart::Number(NaNValue);
  // Negating in unsigned arithmetic keeps the wrap defined for each value, which a signed negation
  // of the smallest integer would not be.
  if (sign < 0) value = 0u - value;
  return TVart::Number(static_cast<int32_t>(value));
}

// Takes the longest run of digits and dots after the blanks and converts only that run. "12.5px"
// gives 12.5; a run with two dots, as in "1.2.3", gives NaN.
TVart GlobalParseFloat(JSNative&, TArgs& a) {
  std::string s = ToString(Arg(a, 1)).str();
  size_t i = 0;
  while (i < s.size() && IsBlank(static_cast<unsigned char>(s[i]))) ++i;
  if (i >= s.size()) return TVart::Number(NaNValue);
  size_t j = i;
  while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
  std::string prefix = s.substr(i, j - i);
  if (prefix.empty() || std::count(prefix.begin(), prefix.end(), '.') > 1) return TVart::Number(NaNValue);
  if (prefix == ".") return TVart::Number(0);
  return TVart::Number(std::strtod(prefix.c_str(), nullptr));
}

const char kHexDigits[] = "0123456789ABCDEF";

// Works on UTF-16 units, not on the bytes of the string, so the output shows Unicode values: a
// blank becomes "%20", U+00E9 becomes "%E9" and U+20AC becomes "%u20AC". Letters, digits and a few
// signs pass unchanged.
TVart GlobalEscape(JSNative& self, TArgs& a) {
  std::string s = ToString(Arg(a, 1)).str();
  std::u16string w = AnsiToWide(s);
  std::string out;
  // The length is tested before each append, so the output cannot outgrow the string limit by more
  // than a refused piece.
  auto put = [&](std::string_view piece) {
    CheckStringLength(out.size() + piece.size());
    out.append(piece);
  };
  for (size_t i = 0; i < w.size(); ++i) {
    char16_t c = w[i];
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
        c == '+' || c == '-' || c == '.' || c == '/' || c == '@' || c == '_' || c == '"') {
      char ch = static_cast<char>(c);
      put(std::string_view(&ch, 1));
    } else if (w.compare(i, 5, u"&amp;") == 0) {
      put("&");
      // The entity has five characters; the loop's own increment skips the fifth. The same holds
      // for the six of the next case. Near the end of the text compare sees a shorter piece, which
      // is unequal.
      i += 4;
    } else if (w.compare(i, 6, u"&nbsp;") == 0) {
      put("%A0");
      i += 5;
    } else if (c > 255) {
      char buf[7] = {'%', 'u', kHexDigits[(c >> 12) & 15], kHexDigits[(c >> 8) & 15],
                     kHexDigits[(c >> 4) & 15], kHexDigits[c & 15], 0};
      put(buf);
    } else {
      char buf[4] = {'%', kHexDigits[(c >> 4) & 15], kHexDigits[c & 15], 0};
      put(buf);
    }
  }
  return MakeString(self.Global, std::move(out));
}

// Returns -1 for a character that is not a hex digit, which lets GlobalUnescape test and decode
// with the same function.
int Hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Builds UTF-16 text and converts it back to the code page once at the end. The four-digit form is
// tried before the two-digit one; a percent sign that starts neither is copied as it stands.
TVart GlobalUnescape(JSNative& self, TArgs& a) {
  std::string s = ToString(Arg(a, 1)).str();
  std::u16string out;
  size_t k = 0;
  while (k < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    if (c == '%') {
      if (k + 5 < s.size() + 0 && s[k + 1] == 'u' && Hex(s[k + 2]) >= 0 && Hex(s[k + 3]) >= 0 &&
          Hex(s[k + 4]) >= 0 && Hex(s[k + 5]) >= 0) {
        out.push_back(static_cast<char16_t>((Hex(s[k + 2]) << 12) | (Hex(s[k + 3]) << 8) |
                                            (Hex(s[k + 4]) << 4) | Hex(s[k + 5])));
        k += 6;
        continue;
      }
      if (k + 2 < s.size() + 0 && Hex(s[k + 1]) >= 0 && Hex(s[k + 2]) >= 0) {
        // The two-digit form names a byte of the code page, so it goes through AnsiToWide; the
        // four-digit form above names a UTF-16 unit and is stored directly.
        char b = static_cast<char>((Hex(s[k + 1]) << 4) | Hex(s[k + 2]));
        out += AnsiToWide(std::string_view(&b, 1));
        k += 3;
        continue;
      }
    }
    // The search starts after k, so a percent sign that was not an escape is consumed here and the
    // outer loop always moves on.
    size_t j = k + 1;
    while (j < s.size() && s[j] != '%') ++j;
    out += AnsiToWide(std::string_view(s).substr(k, j - k));
    k = j;
  }
  return MakeString(self.Global, WideToAnsi(out));
}

// ---- eval and Function ----------------------------------------------------------------------

TVart GlobalEval(JSNative& self, TArgs& a) {
  const TVart& x = Arg(a, 1);
  // Only a primitive string is compiled; another value is handed back unchanged, and an empty
  // string gives undefined without a compile.
  if (!x.IsString()) return x;
  if (x.Str.empty()) return TVart{};
  TInterpret& I = InterpOf(self.Global);
  std::unique_ptr<TByteCod> unit = I.Compiler->Compile(x.Str.str());
  if (!unit) throw EjsSyntaxError("eval");
  // The evaluated unit writes its result into the same Completion as the running script. The
  // caller's value is kept here and put back after a successful run, so the eval does not replace
  // the script's own completion value.
  TVart savedValue = I.Completion.Value;
  bool ok = I.Execute(*unit);
  TVart result;
  if (ok) {
    // A unit that leaves no value, for example one with declarations only, makes eval return
    // undefined, not the empty kind.
    if (I.Completion.Value.Kind != TVartKind::vkEmpty) result = I.Completion.Value;
    I.Completion.Value = savedValue;
  }
  return result;
}

// Builds a function from strings by joining them into source text and compiling it. The last
// argument is the body and those before it are parameters: "a", "b", "return a+b" become
// "(a,b){return a+b}". A call without new does the same as construction.
class JSFuncConstr : public JSConstr {
 public:
  using JSConstr::JSConstr;
  // Links constructor and prototype in both directions. It needs the finished object, so it runs
  // after creation, and FunctionPrototype must exist by then.
  void Init() {
    DefineProperty("prototype", TVart::Object(Global->FunctionPrototype), paFixed);
    Global->FunctionPrototype->DefineProperty("constructor", TVart::Object(this), paHidden);
  }
  TVart Execute(TArgs& args) override { return Construct(args); }
  TVart Construct(TArgs& args) override {
    size_t n = Count(args);
    std::string params, body;
    if (n == 1) {
      body = ToString(Arg(args, 1)).str();
    } else if (n >= 2) {
      body = ToString(Arg(args, n)).str();
      params = ToString(Arg(args, 1)).str();
      // The first parameter text is already in params and argument n is the body, so the loop
      // covers 2 to n - 1. The length is tested per step, before a long list can pile up.
      for (size_t i = 2; i < n; ++i) {
        params += ",";
        params += ToString(Arg(args, i)).str();
        CheckStringLength(params.size());
      }
    }
    std::string text = "(" + params + "){" + body + "}";
    CheckStringLength(text.size());
    TVart out;
    // A true result from CompileFunction means failure; success also requires that out holds an
    // object.
    if (InterpOf(Global).Compiler->CompileFunction(true, out, text) || !out.IsObject())
      throw EjsSyntaxError("JSFuncConstr");
    return out;
  }
};

// ---- Math -----------------------------------------------------------------------------------

class JSMath : public TJSObject {
 public:
  JSMath(JSGlobal* g, TJSObject* prototype) : TJSObject(g, prototype) { ClassName = "Math"; }
};

double X(const TArgs& a) { return ToNumber(Arg(a, 1)); }
double Y(const TArgs& a) { return ToNumber(Arg(a, 2)); }
TVart Num(double d) { return TVart::Number(d); }
bool IsPosZero(double d) { return d == 0 && !std::signbit(d); }

TVart MathAbs(JSNative&, TArgs& a) { return Num(std::fabs(X(a))); }
TVart MathAcos(JSNative&, TArgs& a) {
  double x = X(a);
  // Values outside -1 to 1 are answered here with the engine's own NaNValue and do not reach the
  // library call.
  return Num(std::isnan(x) || x > 1 || x < -1 ? NaNValue : std::acos(x));
}
TVart MathAsin(JSNative&, TArgs& a) {
  double x = X(a);
  return Num(std::isnan(x) || x > 1 || x < -1 ? NaNValue : std::asin(x));
}
TVart MathAtan(JSNative&, TArgs& a) { return Num(std::atan(X(a))); }
TVart MathCeil(JSNative&, TArgs& a) {
  double x = X(a);
  if (std::isnan(x) || x == 0 || std::isinf(x)) return Num(x);
  // A value between -1 and 0 rounds up to negative zero, which a script can tell apart by dividing
  // by it.
  if (x < 0 && x > -1) return Num(NegZero);
  return Num(std::ceil(x));
}
TVart MathFloor(JSNative&, TArgs& a) {
  double x = X(a);
  if (std::isnan(x) || x == 0 || std::isinf(x)) return Num(x);
  return Num(std::floor(x));
}
// Halves round towards positive infinity: 2.5 gives 3 and -2.5 gives -2, unlike std::round. From
// -0.5 up to zero the result is negative zero. From 2^52 on the value returns unchanged, because
// adding 0.5 there could round to a neighbour: 2^52 + 1 would become 2^52 + 2.
TVart MathRound(JSNative&, TArgs& a) {
  double x = X(a);
  if (std::isnan(x) || x == 0 || std::isinf(x)) return Num(x);
  if (x >= -0.5 && x < 0) return Num(NegZero);
  if (std::fabs(x) >= 4503599627370496.0) return Num(x);  // already whole
  return Num(std::floor(x + 0.5));
}
TVart MathCos(JSNative&, TArgs& a) {
  double x = X(a);
  return Num(std::isnan(x) || std::isinf(x) ? NaNValue : std::cos(x));
}
TVart MathSin(JSNative&, TArgs& a) {
  double x = X(a);
  if (std::isnan(x) || std::isinf(x)) return Num(NaNValue);
  return Num(x == 0 ? x : std::sin(x));
}
TVart MathTan(JSNative&, TArgs& a) {
  double x = X(a);
  if (std::isnan(x) || std::isinf(x)) return Num(NaNValue);
  return Num(x == 0 ? x : std::tan(x));
}
TVart MathSqrt(JSNative&, TArgs& a) {
  double x = X(a);
  if (std::isnan(x) || x < 0) return Num(NaNValue);
  // Negative zero passes the test for x < 0 and comes back with its sign.
  return Num(x == 0 ? x : std::sqrt(x));
}
TVart MathExp(JSNative&, TArgs& a) {
  double x = X(a);
  if (std::isnan(x)) return Num(NaNValue);
  if (x == NegInfinity) return Num(0);
  return Num(std::exp(x));
}
TVart MathLog(JSNative&, TArgs& a) {
  double x = X(a);
  if (std::isnan(x) || x < 0) return Num(NaNValue);
  // Matches both zeros, so negative zero also gives negative infinity.
  if (x == 0) return Num(NegInfinity);
  if (x == 1) return Num(0);
  return Num(std::log(x));
}
// Starts from the value that loses every comparison, so a call without arguments returns -Infinity
// for max and Infinity for min. The first NaN ends the loop, and the arguments after it are not
// converted.
TVart MinMax(TArgs& a, bool max) {
  double r = max ? NegInfinity : PosInfinity;
  size_t n = Count(a);
  for (size_t i = 1; i <= n && i < a.size(); ++i) {
    double v = ToNumber(a[i]);
    if (IsNaN(v)) return Num(NaNValue);
    if (max ? NumberGreater(v, r) : NumberGreater(r, v)) r = v;
  }
  return Num(r);
}
TVart MathMax(JSNative&, TArgs& a) { return MinMax(a, true); }
TVart MathMin(JSNative&, TArgs& a) { return MinMax(a, false); }

constexpr double kPi = 3.141592653589793;

// The first script argument is y, the second x. Zeros and infinities are settled by hand, in an
// order that matters: positive zero y is taken first, so the y == 0 test after it sees only
// negative zero. For y = -0 and x = -1 the result is -kPi. The library call gets finite, nonzero
// values of y.
TVart MathAtan2(JSNative&, TArgs& a) {
  double y = X(a), x = Y(a);
  if (std::isnan(x) || std::isnan(y)) return Num(NaNValue);
  if (y > 0 && x == 0) return Num(kPi / 2);
  if (IsPosZero(y)) return Num(IsPosZero(x) || x > 0 ? 0.0 : kPi);
  if (y == 0) return Num(IsPosZero(x) || x > 0 ? NegZero : -kPi);
  if (y < 0 && x == 0) return Num(-kPi / 2);
  if (y == PosInfinity) return Num(x == PosInfinity ? kPi / 4 : x == NegInfinity ? 3 * kPi / 4 : kPi / 2);
  if (y == NegInfinity) return Num(x == PosInfinity ? -kPi / 4 : x == NegInfinity ? -3 * kPi / 4 : -kPi / 2);
  if (x == PosInfinity) return Num(y > 0 ? 0.0 : NegZero);
  if (x == NegInfinity) return Num(y > 0 ? kPi : -kPi);
  return Num(std::atan2(y, x));
}

// Decides the sign of powers of negative zero and negative infinity. The test also works for
// negative y, where fmod gives -1, and an infinite y is not odd.
bool IsOddInteger(double y) { return std::isfinite(y) && std::trunc(y) == y && std::fmod(y, 2) != 0; }

// The order of the tests is part of the result. A NaN exponent wins over all else, then a zero
// exponent gives 1 even for a NaN base. A base of 1 or -1 with an infinite exponent gives NaN,
// where std::pow would give 1.
TVart MathPow(JSNative&, TArgs& a) {
  double x = X(a), y = Y(a);
  if (std::isnan(y)) return Num(NaNValue);
  if (y == 0) return Num(1);
  if (std::isnan(x)) return Num(NaNValue);
  double ax = std::fabs(x);
  if (y == PosInfinity) return Num(ax > 1 ? PosInfinity : ax == 1 ? NaNValue : 0.0);
  if (y == NegInfinity) return Num(ax > 1 ? 0.0 : ax == 1 ? NaNValue : PosInfinity);
  if (x == PosInfinity) return Num(y < 0 ? 0.0 : PosInfinity);
  if (x == NegInfinity) {
    if (y < 0) return Num(IsOddInteger(y) ? NegZero : 0.0);
    // An odd exponent keeps the base's sign and an even one drops it: the third power of -Infinity
    // is -Infinity, the second is Infinity.
    return Num(IsOddInteger(y) ? NegInfinity : PosInfinity);
  }
  if (IsPosZero(x)) return Num(y < 0 ? PosInfinity : 0.0);
  if (x == 0) {
    if (y < 0) return Num(IsOddInteger(y) ? NegInfinity : PosInfinity);
    return Num(IsOddInteger(y) ? NegZero : 0.0);
  }
  // A negative finite base has no real power for a fractional exponent, so -8 to the power 0.5
  // gives NaN.
  if (x < 0 && std::trunc(y) != y) return Num(NaNValue);
  return Num(std::pow(x, y));
}

// One generator per thread: interpreters on different threads never share its state.
TVart MathRandom(JSNative&, TArgs&) {
  // The shift keeps the top 53 of 64 bits, as many as a double holds exactly, and the factor is
  // 2^-53. The result starts at 0 and ends at 1 - 2^-53, so 1 itself cannot occur.
  return Num(static_cast<double>(ThreadRandom64()() >> 11) * (1.0 / 9007199254740992.0));
}

// ---- Number prototype -----------------------------------------------------------------------

template <class T>
T* ThisAs(JSNative& self) {
  // Methods that need a particular object type stop with a type error that carries the method's
  // class name when the script calls them on another kind of object.
  auto* o = dynamic_cast<T*>(self.This());
  if (!o) throw EjsTypeError(self.NativeClass);
  return o;
}

// Converts whole part and fraction apart. The whole part is divided down, which yields its last
// digit first, hence the reverse; the fraction is multiplied up. 10.5 in radix 2 collects "0101",
// turns it into "1010" and adds ".1". The sign is put in front at the end.
std::string NumberToRadix(double d, int radix) {
  if (IsNaN(d) || std::isinf(d)) return NumberToStr(d);
  bool neg = d < 0;
  d = std::fabs(d);
  double ip = std::floor(d);
  double fp = d - ip;
  std::string digits;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (ip == 0) digits = "0";
  // The largest double has 1024 binary digits, so the guard of 1100 does not cut a number short,
  // even in radix 2.
  int guard = 0;
  while (ip >= 1 && guard++ < 1100) {
    double q = std::floor(ip / radix);
    int dgt = static_cast<int>(ip - q * radix);
    // For very large values the product q * radix may be rounded, so the digit is forced into the
    // range of the table.
    digits.push_back(kDigits[std::clamp(dgt, 0, radix - 1)]);
    ip = q;
  }
  std::reverse(digits.begin(), digits.end());
  if (fp > 0) {
    digits.push_back('.');
    // Many fractions have no finite form in the radix, so at most 52 digits are written.
    for (int i = 0; i < 52 && fp > 0; ++i) {
      fp *= radix;
      int dgt = static_cast<int>(std::floor(fp));
      digits.push_back(kDigits[dgt]);
      fp -= dgt;
    }
  }
  return neg ? "-" + digits : digits;
}

TVart NumProtoToString(JSNative& self, TArgs& a) {
  double v = ThisAs<JSNumber>(self)->NumValue;
  const TVart& r = Arg(a, 1);
  if (r.IsUndefined()) return TVart::String(NumberToStr(v));
  double radix = ToNumber(r);
  // Radixes that are not whole numbers from 2 to 36 raise a range error; 10 uses the normal number
  // text, not the digit loops.
  if (IsNaN(radix) || radix < 2 || radix > 36 || std::trunc(radix) != radix)
    throw EjsRangeError(self.NativeClass);
  if (radix == 10) return TVart::String(NumberToStr(v));
  return TVart::String(NumberToRadix(v, static_cast<int>(radix)));
}

TVart NumProtoToLocaleString(JSNative& self, TArgs&) {
  double v = ThisAs<JSNumber>(self)->NumValue;
  // Numbers this large, NaN and infinities use the normal text. What remains has few enough digits
  // to fit buf with two decimals: 1234.5 gives "1234.50".
  if (IsNaN(v) || std::isinf(v) || std::fabs(v) >= 1e15) return TVart::String(NumberToStr(v));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return TVart::String(buf);
}

TVart NumProtoValueOf(JSNative& self, TArgs&) { return Num(ThisAs<JSNumber>(self)->NumValue); }

// ---- String prototype -----------------------------------------------------------------------

int32_t Position(const TVart& v) {
  // Limits the value to 32 bits without wrapping, so a huge index stays far outside the string and
  // does not come back as a small one.
  int64_t n = ToInteger(v);
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}
int64_t Clamp(int64_t x, int64_t len) { return std::clamp<int64_t>(x, 0, len); }

// Serves both toString and valueOf. Unlike the methods that use ThisString, it accepts only a
// String object.
TVart StrValue(JSNative& self, TArgs&) { return TVart::String(ThisAs<JSString>(self)->StrValue); }

TVart StrFromCharCode(JSNative& self, TArgs& a) {
  std::u16string w;
  size_t n = Count(a);
  Work(self.Global, n);
  for (size_t i = 1; i <= n && i < a.size(); ++i) w.push_back(static_cast<char16_t>(ToUint16(a[i])));
  std::string s = WideToAnsi(w);
  // The result ends before the first zero byte: the codes 65, 0, 66 give "A".
  size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return MakeString(self.Global, std::move(s));
}

TVart StrCharAt(JSNative& self, TArgs& a) {
  TStr s = ThisString(self);
  int32_t p = Position(Arg(a, 1));
  if (p < 0 || static_cast<size_t>(p) >= s.size()) return TVart::String(TStr());
  return TVart::String(s.str().substr(static_cast<size_t>(p), 1));
}

// ASCII bytes are their own code. A higher byte is translated to its UTF-16 value through the code
// page; if it does not stand for exactly one known character, the plain byte value is returned. A
// position outside the string gives NaN.
TVart StrCharCodeAt(JSNative& self, TArgs& a) {
  TStr s = ThisString(self);
  int32_t p = Position(Arg(a, 1));
  if (p < 0 || static_cast<size_t>(p) >= s.size()) return Num(NaNValue);
  unsigned char c = static_cast<unsigned char>(s.str()[static_cast<size_t>(p)]);
  if (c < 0x80) return Num(c);
  char b = static_cast<char>(c);
  std::u16string w = AnsiToWide(std::string_view(&b, 1));
  return Num(w.size() == 1 && w[0] != 0xFFFD ? w[0] : c);
}

TVart StrConcat(JSNative& self, TArgs& a) {
  std::string s = ThisString(self).str();
  size_t n = Count(a);
  for (size_t i = 1; i <= n && i < a.size(); ++i) {
    TStr t = ToString(a[i]);
    CheckStringLength(s.size() + t.size());
    s += t.str();
  }
  return MakeString(self.Global, std::move(s));
}

TVart StrIndexOf(JSNative& self, TArgs& a) {
  const std::string s = ThisString(self).str();
  std::string t = ToString(Arg(a, 1)).str();
  // A start before the string or past its end is moved to the nearest end, so the search always
  // begins at a valid offset.
  int64_t start = Clamp(Position(Arg(a, 2)), static_cast<int64_t>(s.size()));
  if (t.empty()) return Num(-1);
  size_t r = s.find(t, static_cast<size_t>(start));
  return Num(r == std::string::npos ? -1.0 : static_cast<double>(r));
}

TVart StrLastIndexOf(JSNative& self, TArgs& a) {
  const std::string s = ThisString(self).str();
  std::string t = ToString(Arg(a, 1)).str();
  double np = ToNumber(Arg(a, 2));
  // A position that is not a number, such as a missing one, selects the whole string.
  int64_t n = IsNaN(np) ? static_cast<int64_t>(s.size()) : Clamp(Position(Arg(a, 2)), static_cast<int64_t>(s.size()));
  if (t.empty() || t.size() > static_cast<size_t>(n)) return Num(-1);
  size_t r = std::string_view(s).substr(0, static_cast<size_t>(n)).rfind(t);
  return Num(r == std::string::npos ? -1.0 : static_cast<double>(r));
}

// Negative positions count from the end and both ends are limited to the string. For "hello",
// slice(-3, -1) gives from = 2 and to = 4, thus "ll". An end at or before the start gives the
// empty string.
TVart StrSlice(JSNative& self, TArgs& a) {
  const std::string s = ThisString(self).str();
  int64_t L = static_cast<int64_t>(s.size());
  auto rel = [&](int64_t v) { return v < 0 ? std::max<int64_t>(L + v, 0) : std::min(v, L); };
  int64_t from = rel(Position(Arg(a, 1)));
  int64_t to = Arg(a, 2).IsUndefined() ? L : rel(Position(Arg(a, 2)));
  if (to <= from) return TVart::String(TStr());
  return TVart::String(s.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

// The second argument is a length, not an end: "hello" with 1 and 3 gives "ell". A start equal to
// the size is allowed by std::string::substr and gives an empty string; a length past the end is
// cut there.
TVart StrSubstr(JSNative& self, TArgs& a) {
  const std::string s = ThisString(self).str();
  int64_t L = static_cast<int64_t>(s.size());
  int64_t from = Clamp(Position(Arg(a, 1)), L);
  int64_t n = Arg(a, 2).IsUndefined() ? L : Clamp(Position(Arg(a, 2)), L);
  return TVart::String(s.substr(static_cast<size_t>(from), static_cast<size_t>(n)));
}

TVart StrSubstring(JSNative& self, TArgs& a) {
  const std::string s = ThisString(self).str();
  int64_t L = static_cast<int64_t>(s.size());
  int64_t from = Clamp(Position(Arg(a, 1)), L);
  int64_t to = Arg(a, 2).IsUndefined() ? L : Clamp(Position(Arg(a, 2)), L);
  // The bounds may come in either order: 4 and 1 select the same text as 1 and 4. Negative bounds
  // have already become 0.
  if (from > to) std::swap(from, to);
  return TVart::String(s.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

// Case mapping of UTF-16 units for the letters a single-byte code page can hold.
char16_t UpperUnit(char16_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<char16_t>(c - 32);
  if (c < 0x80) return c;
  // Lower and upper letters lie 32 apart in this block. 0xF7 is the division sign, not a letter,
  // and 0xFF has its capital outside the block, at 0x178.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // In most of this block the capital is even and its small letter is the next odd value, but in
    // these two stretches the capital is odd: 0x17E gives 0x17D, while 0x161 below gives 0x160.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
    if (c == 0x131) return 'I';
    return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  }
  // 0x3C2 is the final sigma; subtracting 32 would hit a code that has no letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  if (c == 0x153) return 0x152;
  if (c == 0x161) return 0x160;
  if (c == 0x17E) return 0x17D;
  return c;
}
char16_t LowerUnit(char16_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char16_t>(c + 32);
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  // Must come before the block test below, whose even-to-odd rule would turn 0x178 into 0x179.
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    if (c == 0x130) return 'i';
    return (c & 1) ? c : static_cast<char16_t>(c + 1);
  }
  if (c >= 0x391 && c <= 0x3A9) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

// Pure ASCII text is mapped byte by byte in place. Other text goes through UTF-16, because a byte
// above 0x7F has a meaning only within its code page.
TVart ChangeCase(JSNative& self, bool upper) {
  std::string s = ThisString(self).str();
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (char& c : s)
      c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return MakeString(self.Global, std::move(s));
  }
  std::u16string w = AnsiToWide(s);
  std::u16string mapped = w;
  for (char16_t& c : mapped) c = upper ? UpperUnit(c) : LowerUnit(c);
  // A mapped letter the code page cannot hold keeps its original form.
  std::string out;
  out.reserve(s.size());
  // Units are converted back one at a time so that the fallback hits a single letter: 0xFF keeps
  // its form where the code page has no place for 0x178, and its neighbours still change.
  for (size_t i = 0; i < w.size(); ++i) {
    bool usedDefault = false;
    std::string b = WideToAnsi(std::u16string_view(&mapped[i], 1), '?', &usedDefault);
    if (usedDefault) b = WideToAnsi(std::u16string_view(&w[i], 1));
    out += b;
  }
  return MakeString(self.Global, std::move(out));
}
TVart StrToUpper(JSNative& self, TArgs&) { return ChangeCase(self, true); }
TVart StrToLower(JSNative& self, TArgs&) { return ChangeCase(self, false); }

// ---- Array prototype ------------------------------------------------------------------------

std::string Idx(uint64_t i) { return std::to_string(i); }
// Reads length as an ordinary property, so the array methods that use it also work on other
// objects that carry a length.
uint32_t LengthOf(TJSObject* o) { return ToUint32(o->Get("length")); }
void SetLength(TJSObject* o, double n) { o->Put("length", Num(n)); }

// Resolves a start or end for slice and splice to 0 up to L. With L = 5, -2 gives 3, -9 gives 0
// and 9 gives 5.
int64_t Relative(const TVart& v, int64_t L) {
  int64_t x = ToInteger(v);
  return x < 0 ? std::max<int64_t>(L + x, 0) : std::min(x, L);
}

std::string Join(JSNative& self, TJSObject* o, const std::string& sep) {
  uint32_t L = LengthOf(o);
  std::string out;
  for (uint32_t k = 0; k < L; ++k) {
    // Each index is charged, present or not, because a script can set a length far beyond the
    // elements it stored.
    Work(self.Global, 1);
    if (k > 0) {
      CheckStringLength(out.size() + sep.size());
      out += sep;
    }
    TVart e = o->Get(Idx(k));
    // Undefined and null add no text, but their separator is already written: 1, undefined, 3
    // joined with a comma gives "1,,3".
    if (e.IsUndefined() || e.IsNull()) continue;
    TStr t = ToString(e);
    CheckStringLength(out.size() + t.size());
    WallOf(self.Global)->Budget.ChargeChurn(t.size() + sep.size());
    out += t.str();
  }
  return out;
}

TVart ArrToString(JSNative& self, TArgs&) {
  TJSObject* o = ThisAs<JSArray>(self);
  return TVart::String(Join(self, o, ","));
}

// Joins with "; " and lets each element format itself through its own toLocaleString, looked up on
// the element as an object. A missing or uncallable one is a type error, and a result that is not
// a string adds nothing.
TVart ArrToLocaleString(JSNative& self, TArgs&) {
  TJSObject* o = ThisAs<JSArray>(self);
  uint32_t L = LengthOf(o);
  std::string out;
  for (uint32_t k = 0; k < L; ++k) {
    Work(self.Global, 1);
    if (k > 0) out += "; ";
    TVart e = o->Get(Idx(k));
    if (e.IsUndefined() || e.IsNull()) continue;
    TJSObject* eo = ToObject(self.Global, e);
    TVart f = eo->Get("toLocaleString");
    auto* fn = f.IsObject() ? dynamic_cast<JSFunc*>(f.Obj) : nullptr;
    if (!fn) throw EjsTypeError(self.NativeClass);
    TArgs args = MakeArgs({});
    // Native functions expect their fixed slots to be present; script functions get the list as it
    // is.
    if (!fn->IsUserFunc()) fn->PadArgs(args);
    TVart r = fn->Call(eo, args);
    if (r.IsString()) {
      CheckStringLength(out.size() + r.Str.size());
      out += r.Str.str();
    }
  }
  return MakeString(self.Global, std::move(out));
}

TVart ArrJoin(JSNative& self, TArgs& a) {
  std::string sep = Arg(a, 1).IsUndefined() ? std::string(",") : ToString(Arg(a, 1)).str();
  return TVart::String(Join(self, self.This(), sep));
}

// Treats this object as the first item, then appends the arguments. Arrays are opened one level
// and other values added whole: [1] with [2, 3] and 4 gives four elements. The result is a new
// array.
TVart ArrConcat(JSNative& self, TArgs& a) {
  JSArray* A = NewArray(self.Global);
  uint64_t n = 0;
  std::vector<TVart> items{TVart::Object(self.This())};
  size_t count = Count(a);
  for (size_t i = 1; i <= count && i < a.size(); ++i) items.push_back(a[i]);
  for (const TVart& item : items) {
    auto* arr = item.IsObject() ? dynamic_cast<JSArray*>(item.Obj) : nullptr;
    if (arr) {
      uint32_t L = LengthOf(arr);
      for (uint32_t k = 0; k < L; ++k, ++n) {
        Work(self.Global, 1);
        // n advances for a hole too, so gaps keep their place; the final length also covers holes
        // at the end, for which no put happens.
        if (arr->HasProperty(Idx(k))) A->Put(Idx(n), arr->Get(Idx(k)));
      }
    } else {
      A->Put(Idx(n++), item);
    }
  }
  SetLength(A, static_cast<double>(n));
  return TVart::Object(A);
}

TVart ArrPop(JSNative& self, TArgs&) {
  TJSObject* o = self.This();
  uint32_t L = LengthOf(o);
  if (L == 0) {
    // Writes length even when there is nothing to remove, so an object that had none has the
    // property afterwards.
    SetLength(o, 0);
    return TVart{};
  }
  TVart r = o->Get(Idx(L - 1));
  o->Delete(Idx(L - 1));
  SetLength(o, L - 1);
  return r;
}

TVart ArrPush(JSNative& self, TArgs& a) {
  TJSObject* o = self.This();
  // Kept as a double so that adding to a length near 2^32 does not wrap to index 0.
  double n = LengthOf(o);
  size_t count = Count(a);
  size_t i = 1;
  // An array whose elements reach its length takes the values at its end; its length is set
  // once, also when the work limit or the budget stops the loop part way (the puts one by one
  // leave it so).
  if (o->Is(otArray) && n == static_cast<double>(o->Elements.size()) &&
      n + static_cast<double>(count) < 4294967294.0) {
    auto* array = static_cast<JSArray*>(o);
    try {
      for (; i <= count && i < a.size(); ++i) {
        Work(self.Global, 1);
        array->Append(a[i]);
        n += 1;
      }
    } catch (...) {
      // n grows only after a successful append, so it is the exact length at the moment of the
      // exception.
      SetLength(o, n);
      throw;
    }
  }
  for (; i <= count && i < a.size(); ++i) {
    Work(self.Global, 1);
    o->Put(NumberToStr(n), a[i]);
    n += 1;
  }
  SetLength(o, n);
  return Num(n);
}

// Moves element from to element to (an absent one deletes the target).
void MoveElement(TJSObject* o, uint64_t from, uint64_t to) {
  // Keeps holes as holes: a missing source leaves a missing target, not one that holds undefined.
  // The source itself stays, so callers delete or overwrite it.
  std::string f = Idx(from), t = Idx(to);
  if (o->HasProperty(f)) o->Put(t, o->Get(f));
  else o->Delete(t);
}

// Swaps pairs from both ends inwards; the middle element of an odd length stays. Presence is
// swapped along with the value: with length 3 and only index 0 set, the value moves to 2 and index
// 0 is deleted.
TVart ArrReverse(JSNative& self, TArgs&) {
  TJSObject* o = self.This();
  uint32_t L = LengthOf(o);
  for (uint32_t k = 0; k < L / 2; ++k) {
    Work(self.Global, 1);
    std::string ks = Idx(k), us = Idx(L - k - 1);
    bool hk = o->HasProperty(ks), hu = o->HasProperty(us);
    // Both values are read before either put, since the first put would overwrite the other's
    // source.
    TVart vk = o->Get(ks), vu = o->Get(us);
    if (hk && hu) {
      o->Put(ks, vu);
      o->Put(us, vk);
    } else if (hu) {
      o->Put(ks, vu);
      o->Delete(us);
    } else if (hk) {
      o->Delete(ks);
      o->Put(us, vk);
    } else {
      o->Delete(ks);
      o->Delete(us);
    }
  }
  return TVart::Object(o);
}

TVart ArrShift(JSNative& self, TArgs&) {
  TJSObject* o = self.This();
  uint32_t L = LengthOf(o);
  if (L == 0) {
    SetLength(o, 0);
    return TVart{};
  }
  TVart r = o->Get("0");
  // Runs upwards so that each element is read before its place is overwritten. The last place then
  // holds a stale copy, which the delete after the loop removes.
  for (uint32_t k = 1; k < L; ++k) {
    Work(self.Global, 1);
    MoveElement(o, k, k - 1);
  }
  o->Delete(Idx(L - 1));
  SetLength(o, L - 1);
  return r;
}

TVart ArrSlice(JSNative& self, TArgs& a) {
  TJSObject* o = self.This();
  int64_t L = LengthOf(o);
  JSArray* A = NewArray(self.Global);
  int64_t k = Relative(Arg(a, 1), L);
  int64_t fin = Arg(a, 2).IsUndefined() ? L : Relative(Arg(a, 2), L);
  for (int64_t i = k; i < fin; ++i) {
    Work(self.Global, 1);
    std::string is = Idx(static_cast<uint64_t>(i));
    // Holes in the source stay holes in the result, and the length set below counts them.
    if (o->HasProperty(is)) A->Put(Idx(static_cast<uint64_t>(i - k)), o->Get(is));
  }
  SetLength(A, static_cast<double>(std::max<int64_t>(fin - k, 0)));
  return TVart::Object(A);
}

// Copies the removed range to a new array, shifts the tail, writes the new items and sets the
// length, in that order. For 1, 2, 3, 4, 5 with arguments 1, 2, 9: 2 and 3 are returned, 4 and 5
// move down one place, index 4 is deleted, 9 goes to index 1, and 1, 9, 4, 5 remain.
TVart ArrSplice(JSNative& self, TArgs& a) {
  TJSObject* o = self.This();
  int64_t L = LengthOf(o);
  JSArray* A = NewArray(self.Global);
  int64_t s = Relative(Arg(a, 1), L);
  // The number to delete cannot reach past the end, which keeps the tail length L - s - dc from
  // becoming negative.
  int64_t dc = std::clamp<int64_t>(ToInteger(Arg(a, 2)), 0, L - s);
  size_t count = Count(a);
  if (count < 2) dc = 0;  // only a start: nothing is deleted
  for (int64_t k = 0; k < dc; ++k) {
    Work(self.Global, 1);
    std::string from = Idx(static_cast<uint64_t>(s + k));
    if (o->HasProperty(from)) A->Put(Idx(static_cast<uint64_t>(k)), o->Get(from));
  }
  SetLength(A, static_cast<double>(dc));
  int64_t ic = count >= 2 ? static_cast<int64_t>(count) - 2 : 0;
  if (ic < dc) {
    // The tail moves down, so it is walked upwards; the loop after it deletes the places left over
    // at the end.
    for (int64_t k = s; k < L - dc; ++k) {
      Work(self.Global, 1);
      MoveElement(o, static_cast<uint64_t>(k + dc), static_cast<uint64_t>(k + ic));
    }
    for (int64_t k = L; k > L - dc + ic; --k) {
      Work(self.Global, 1);
      o->Delete(Idx(static_cast<uint64_t>(k - 1)));
    }
  } else if (ic > dc) {
    // The tail moves up, so it is walked from the end downwards; the other direction would
    // overwrite elements not yet moved.
    for (int64_t k = L - dc; k > s; --k) {
      Work(self.Global, 1);
      MoveElement(o, static_cast<uint64_t>(k + dc - 1), static_cast<uint64_t>(k + ic - 1));
    }
  }
  // The inserted items follow the start and the delete count, so the first one is a[3].
  for (int64_t k = 0; k < ic; ++k) o->Put(Idx(static_cast<uint64_t>(s + k)), a[static_cast<size_t>(k + 3)]);
  SetLength(o, static_cast<double>(L - dc + ic));
  return TVart::Object(A);
}

TVart ArrUnshift(JSNative& self, TArgs& a) {
  TJSObject* o = self.This();
  uint64_t L = LengthOf(o);
  uint64_t n = Count(a);
  // Works from the top down, because each target lies above its source. For 1, 2 with one new
  // value, index 1 goes to 2, then 0 to 1, and index 0 is free.
  for (uint64_t k = L; k > 0; --k) {
    Work(self.Global, 1);
    MoveElement(o, k - 1, k + n - 1);
  }
  for (uint64_t k = 0; k < n && k + 1 < a.size(); ++k) o->Put(Idx(k), a[k + 1]);
  SetLength(o, static_cast<double>(L + n));
  return Num(static_cast<double>(L + n));
}

// Sorts in place in three stages: holes and undefined values are moved behind the rest, the
// remaining values are read into v and ordered through an index list, and changed places are
// written back. last marks the final index that takes part in the ordering.
TVart ArrSort(JSNative& self, TArgs& a) {
  TJSObject* o = self.This();
  JSGlobal* g = self.Global;
  int64_t last = static_cast<int64_t>(LengthOf(o)) - 1;
  // An array whose elements fill its length, none undefined, has no hole or undefined to move
  // to the end: the two passes below would only visit each index, so they are charged at once.
  bool filled = o->Is(otArray) && last >= 0 && o->Elements.size() == static_cast<size_t>(last) + 1;
  for (size_t i = 0; filled && i < o->Elements.size(); ++i) {
    TVartKind kind = o->Elements[i].Kind;
    filled = kind != TVartKind::vkEmpty && kind != TVartKind::vkUndefined;
  }
  if (filled) {
    Work(g, 2 * static_cast<uint64_t>(last));
  } else {
    while (last > 0 && !o->HasProperty(Idx(static_cast<uint64_t>(last)))) {
      Work(g, 1);
      --last;
    }
    // While k goes down, the places from k + 1 to last are all present, so a hole can be filled
    // from last. With a hole at 0, then "b" and "a", index 0 receives "a", index 2 is deleted and
    // last becomes 1.
    for (int64_t k = last - 1; k >= 0; --k) {
      Work(g, 1);
      if (!o->HasProperty(Idx(static_cast<uint64_t>(k)))) {
        o->Put(Idx(static_cast<uint64_t>(k)), o->Get(Idx(static_cast<uint64_t>(last))));
        o->Delete(Idx(static_cast<uint64_t>(last)));
        --last;
      }
    }
    while (last > 0 && o->Get(Idx(static_cast<uint64_t>(last))).IsUndefined()) --last;
    // The same walk for undefined values, which are exchanged with the element at last and so
    // remain as elements. undefined, 3, 1 becomes 1, 3, undefined with last = 1, and the compare
    // function never sees them.
    for (int64_t k = last - 1; k >= 0; --k) {
      Work(g, 1);
      if (o->Get(Idx(static_cast<uint64_t>(k))).IsUndefined()) {
        o->Put(Idx(static_cast<uint64_t>(k)), o->Get(Idx(static_cast<uint64_t>(last))));
        o->Put(Idx(static_cast<uint64_t>(last)), TVart{});
        --last;
      }
    }
  }
  const TVart& cmp = Arg(a, 1);
  // An argument that is not a function is ignored, and the elements are ordered by their text.
  JSFunc* fn = cmp.IsObject() && cmp.Obj->Is(otFunction) ? static_cast<JSFunc*>(cmp.Obj) : nullptr;
  if (last <= 0) return TVart::Object(o);
  // Values are read once and ordered with a stable merge sort (n log n comparisons, so a long
  // array cannot hold the thread); only elements that moved are written back.
  size_t n = static_cast<size_t>(last + 1);
  // The order list holds 32-bit indexes.
  if (n > 0xFFFFFFFFu) throw EjsRangeError("sort");
  std::vector<TVart> v(n);
  std::vector<std::string> text;
  for (size_t i = 0; i < n; ++i) v[i] = filled ? o->Elements[i] : o->Get(Idx(i));
  if (!fn) {
    text.resize(n);
    // Each text is made once here, not again in each comparison.
    for (size_t i = 0; i < n; ++i) text[i] = ToString(v[i]).str();
  }
  // True when element b orders before element a. One argument array serves every call.
  TArgs args(3);
  const bool user = fn && fn->IsUserFunc();
  auto before = [&](uint32_t a, uint32_t b) {
    Work(g, 1);
    if (!fn) return text[b] < text[a];
    if (!user) {
      // The callee receives args by reference and may leave it changed, so a native function gets
      // it reset to size and padded again, and count and values are written anew for each call.
      args.resize(3);
      fn->PadArgs(args);
    }
    args[0] = TVart::Number(2);
    args[1] = v[a];
    args[2] = v[b];
    TVart r = fn->Call(o, args);
    return (r.IsNumber() ? r.Num : ToNumber(r)) > 0;
  };
  std::vector<uint32_t> order(n), scratch(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  // Merges runs of 1, 2, 4 and so on, with order as source and scratch as target. On equal
  // elements before returns false and the left one is taken, which keeps the sort stable. The
  // number of steps does not depend on the answers, so a contradictory compare function cannot
  // make it run on or leave the ranges.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) scratch[k++] = before(order[a], order[b]) ? order[b++] : order[a++];
      while (a < mid) scratch[k++] = order[a++];
      while (b < hi) scratch[k++] = order[b++];
    }
    // Each pass fills scratch completely, so the swap makes it the input of the next pass and
    // order holds the result at the end.
    order.swap(scratch);
  }
  // An element within the array's dense part is stored in place (the compare function may have
  // changed the array meanwhile, so each index is checked again).
  for (size_t i = 0; i < n; ++i)
    if (order[i] != i && !o->PutDenseElement(static_cast<uint32_t>(i), v[order[i]])) o->Put(Idx(i), v[order[i]]);
  return TVart::Object(o);
}

}  // namespace

// Lets the string methods work on objects of other types: these are converted to text, while a
// String object gives its value directly.
TStr ThisString(JSNative& self) {
  TJSObject* o = self.This();
  if (auto* s = dynamic_cast<JSString*>(o)) return s->StrValue;
  return ToString(TVart::Object(o));
}

// The common exit for strings built by the functions here: tests the length and charges the memory
// budget before the text becomes a script value.
TVart MakeString(JSGlobal* g, std::string s) {
  CheckStringLength(s.size());
  WallOf(g)->Budget.ChargeChurn(s.size());
  return TVart::String(std::move(s));
}

// Goes through the script-visible array constructor object with no arguments, so ArrayConstructor
// must be set up before the first call.
JSArray* NewArray(JSGlobal* g) {
  TArgs none = MakeArgs({});
  TVart r = g->ArrayConstructor->Construct(none);
  auto* a = r.IsObject() ? dynamic_cast<JSArray*>(r.Obj) : nullptr;
  if (!a) throw EjsTypeError("Array");
  return a;
}

// The two numbers are the argument slots and the length, as the table in InitStandardLibrary names
// them. indexOf reads two arguments but reports length 1; concat and fromCharCode walk the real
// argument count and ask for no slots.
void InstallStringMethods(TJSObject* p, JSConstr* c) {
  DefineNative(c, "fromCharCode", "bi_sfromCharCode", 0, 1, StrFromCharCode);
  DefineNative(p, "toString", "bi_sptoString", 0, 0, StrValue);
  DefineNative(p, "valueOf", "bi_spvalueOf", 0, 0, StrValue);
  DefineNative(p, "charAt", "bi_spcharAt", 1, 1, StrCharAt);
  DefineNative(p, "charCodeAt", "bi_spcharCodeAt", 1, 1, StrCharCodeAt);
  DefineNative(p, "concat", "bi_spconcat", 0, 1, StrConcat);
  DefineNative(p, "indexOf", "bi_spindexOf", 2, 1, StrIndexOf);
  DefineNative(p, "lastIndexOf", "bi_splastIndexOf", 2, 1, StrLastIndexOf);
  DefineNative(p, "slice", "bi_spslice", 2, 2, StrSlice);
  DefineNative(p, "substr", "bi_spsubstr", 2, 2, StrSubstr);
  DefineNative(p, "substring", "bi_spsubstring", 2, 2, StrSubstring);
  DefineNative(p, "toLowerCase", "bi_sptoLowerCase", 0, 0, StrToLower);
  DefineNative(p, "toLocaleLowerCase", "bi_sptoLocaleLowerCase", 0, 0, StrToLower);
  DefineNative(p, "toUpperCase", "bi_sptoUpperCase", 0, 0, StrToUpper);
  DefineNative(p, "toLocaleUpperCase", "bi_sptoLocaleUpperCase", 0, 0, StrToUpper);
  DefineNative(p, "match", "bi_spmatch", 1, 1, StringMatch);
  DefineNative(p, "replace", "bi_spreplace", 2, 2, StringReplace);
  DefineNative(p, "search", "bi_spsearch", 1, 1, StringSearch);
  DefineNative(p, "split", "bi_spsplit", 2, 2, StringSplit);
}

void InstallNumberMethods(TJSObject* p) {
  DefineNative(p, "toString", "bi_nptoString", 1, 1, NumProtoToString);
  DefineNative(p, "toLocaleString", "bi_nptoLocaleString", 1, 0, NumProtoToLocaleString);
  DefineNative(p, "valueOf", "bi_npvalueOf", 0, 0, NumProtoValueOf);
}

// toString and toLocaleString insist on a real array; the others work through length and index
// properties on the object they are called on.
void InstallArrayMethods(TJSObject* p) {
  DefineNative(p, "toString", "bi_aptoString", 0, 0, ArrToString);
  DefineNative(p, "toLocaleString", "bi_aptoLocaleString", 0, 0, ArrToLocaleString);
  DefineNative(p, "concat", "bi_apconcat", 0, 1, ArrConcat);
  DefineNative(p, "join", "bi_apjoin", 1, 1, ArrJoin);
  DefineNative(p, "pop", "bi_appop", 0, 0, ArrPop);
  DefineNative(p, "push", "bi_appush", 0, 1, ArrPush);
  DefineNative(p, "reverse", "bi_apreverse", 0, 0, ArrReverse);
  DefineNative(p, "shift", "bi_apshift", 0, 0, ArrShift);
  DefineNative(p, "slice", "bi_apslice", 2, 2, ArrSlice);
  DefineNative(p, "sort", "bi_apsort", 1, 1, ArrSort);
  DefineNative(p, "splice", "bi_apsplice", 2, 2, ArrSplice);
  DefineNative(p, "unshift", "bi_apunshift", 0, 1, ArrUnshift);
}

// The global functions, Math and Function (before the constructors of builtins.cpp).
void InitStandardLibrary(JSGlobal* g) {
  DefineNative(g, "eval", "bi_eval", 1, 1, GlobalEval);
  DefineNative(g, "isNaN", "bi_isNaN", 1, 1, GlobalIsNaN);
  DefineNative(g, "isFinite", "bi_isFinite", 1, 1, GlobalIsFinite);
  DefineNative(g, "parseInt", "bi_parseInt", 2, 2, GlobalParseInt);
  DefineNative(g, "parseFloat", "bi_parseFloat", 1, 1, GlobalParseFloat);
  DefineNative(g, "escape", "bi_escape", 1, 1, GlobalEscape);
  DefineNative(g, "unescape", "bi_unescape", 1, 1, GlobalUnescape);

  auto* math = New<JSMath>(g, g->ObjectPrototype);
  math->DefineProperty("E", Num(2.718281828459045), paFixed);
  math->DefineProperty("LN10", Num(2.302585092994046), paFixed);
  math->DefineProperty("LN2", Num(0.6931471805599453), paFixed);
  math->DefineProperty("LOG2E", Num(1.4426950408889634), paFixed);
  math->DefineProperty("LOG10E", Num(0.4342944819032518), paFixed);
  math->DefineProperty("PI", Num(kPi), paFixed);
  math->DefineProperty("SQRT1_2", Num(0.7071067811865476), paFixed);
  math->DefineProperty("SQRT2", Num(1.4142135623730951), paFixed);
  // max and min have no fixed slots because MinMax goes by the argument count; with padding
  // counted as arguments, the result could turn into NaN.
  struct {
    const char* name;
    const char* cls;
    int slots, length;
    TNativeFn fn;
  } fns[] = {
      {"abs", "bi_abs", 1, 1, MathAbs},     {"acos", "bi_acos", 1, 1, MathAcos},
      {"asin", "bi_asin", 1, 1, MathAsin},  {"atan", "bi_atan", 1, 1, MathAtan},
      {"atan2", "bi_atan2", 2, 2, MathAtan2}, {"ceil", "bi_ceil", 1, 1, MathCeil},
      {"cos", "bi_cos", 1, 1, MathCos},     {"exp", "bi_exp", 1, 1, MathExp},
      {"floor", "bi_floor", 1, 1, MathFloor}, {"log", "bi_log", 1, 1, MathLog},
      {"max", "bi_max", 0, 2, MathMax},     {"min", "bi_min", 0, 2, MathMin},
      {"pow", "bi_pow", 2, 2, MathPow},     {"random", "bi_random", 0, 0, MathRandom},
      {"round", "bi_round", 1, 1, MathRound}, {"sin", "bi_sin", 1, 1, MathSin},
      {"sqrt", "bi_sqrt", 1, 1, MathSqrt},  {"tan", "bi_tan", 1, 1, MathTan},
  };
  for (const auto& f : fns) DefineNative(math, f.name, f.cls, f.slots, f.length, f.fn);
  g->DefineProperty("Math", TVart::Object(math), paHidden);
}

void InitFunctionConstructor(JSGlobal* g) {
  // Created without slots, since Construct goes by the actual number of arguments.
  auto* f = New<JSFuncConstr>(g, 0, 1, std::string("Function"));
  f->Init();
  g->DefineProperty("Function", TVart::Object(f), paHidden);
}

}  // namespace tw::js
