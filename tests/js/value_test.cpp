// Conversions between script value kinds, number text both ways, the one NaN, and the value
// stack.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "js_test_util.h"
#include "js/value.h"

namespace tw::js {
namespace {

// Checks the script value layer from single conversions up to whole scripts. Most tests walk a
// table of inputs and expected results, and Bits turns a double into its bit pattern so that 0 and
// -0, which compare equal, can be told apart. The NaN and object tests run scripts in a
// jstest::Script, whose globals last from one Run to the next and are read back afterwards. The
// last test drives the value stack together with the budget it charges.
std::string Bits(double d) { return std::to_string(std::bit_cast<uint64_t>(d)); }

TEST(JsValue, StrToNumberCases) {
  // Overflow and underflow are accepted, so 1e400 gives infinity and 1e-400 gives 0, but the word
  // Infinity is not a number. Because a comma is a decimal point, "1,000" is 1 and not a thousand.
  struct Case {
    const char* text;
    double want;  // NaN means NaNValue
  } cases[] = {
      {"", 0},
      {" ", NAN},  // white space alone is not a number
      {"\t\n\r ", NAN},
      {"  12  ", 12},
      {"12\n", 12},
      {"1e3", 1000},
      {"-2", -2},
      {"+2.5", 2.5},
      {".", 0},  // a lone point reads as zero
      {"-.", -0.0},
      {"1.2.3", NAN},
      {"0x1f", 31},
      {"0X1F", 31},
      {"0xFFFFFFFF", -1},  // a 32-bit two's-complement integer
      {"0x80000000", -2147483648.0},
      {"0x7FFFFFFF", 2147483647},
      {"0x123456789", NAN},  // more than 32 bits
      {"0x00000000FF", 255},  // leading zeros do not count
      {" 0x1f\t", 31},
      {"0x1f x", NAN},
      {"0x", NAN},
      {"0xG", NAN},
      {"-0x10", NAN},
      {"Infinity", NAN},
      {"-Infinity", NAN},
      {"+Infinity", NAN},
      {"infinity", NAN},
      {"1,5", 1.5},  // either decimal point
      {"1,000", 1},
      {"1 000", NAN},
      {"1e", NAN},
      {"1e+", NAN},
      {"e5", NAN},
      {".5", 0.5},
      {"5.", 5},
      {"007", 7},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1e-400", 0},
      {"abc", NAN},
      {"12px", NAN},
      {"- 5", NAN},
      {"0.1", 0.1},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    double got = StrToNumber(c.text);
    // std::isnan looks at the expected value, where any NaN serves as the marker. The result must
    // pass IsNaN, which accepts only the interpreter's own pattern.
    if (std::isnan(c.want))
      EXPECT_TRUE(IsNaN(got)) << "'" << c.text << "' gave " << got;
    else
      EXPECT_EQ(Bits(got), Bits(c.want)) << "'" << c.text << "' gave " << got;
  }
}

TEST(JsValue, NumberToStrCases) {
  // Text carries at most 15 significant digits, so 0.1 + 0.2 prints as 0.3. Plain notation ends
  // below 1E15 and at 0.0001; beyond these an exponent is used. Rounding comes before that choice:
  // 999999999999999.9 rounds up to 1E15 and is printed in exponent form. Negative zero loses its
  // sign.
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {1e21, "1E21"},
      {730246954466990.5, "730246954466991"},  // a tie rounds away from zero
      {-0.0000123456789012345, "-1.23456789012345E-5"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {1e15, "1E15"},
      {123456789012345, "123456789012345"},
      {0.00001, "1E-5"},
      {0.0001, "0.0001"},
      {0.001, "0.001"},
      {-0.5, "-0.5"},
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-42, "-42"},
      {100, "100"},
      {1234.5678, "1234.5678"},
      {4294967295.0, "4294967295"},
      {NaNValue, "NAN"},
      {PosInfinity, "INF"},
      {NegInfinity, "-INF"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      {-1.25e-10, "-1.25E-10"},
      {999999999999999.9, "1E15"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberToStr(c.value), c.want) << c.value;
}

TEST(JsValue, IntegerConversions) {
  // The fraction is cut toward zero first, then the value is taken modulo 2^32 or 2^16. So -3.9
  // becomes -3, which is 4294967296 - 3 = 4294967293 unsigned and 65536 - 3 = 65533 in 16 bits.
  // NaN and both infinities give 0.
  struct Case {
    double value;
    int32_t i32;
    uint32_t u32;
    uint16_t u16;
  } cases[] = {
      {4294967295.0, -1, 4294967295u, 65535},
      {-1, -1, 4294967295u, 65535},
      {65537, 65537, 65537, 1},
      {2147483648.0, -2147483647 - 1, 2147483648u, 0},
      {-2147483649.0, 2147483647, 2147483647u, 65535},
      {3.9, 3, 3, 3},
      {-3.9, -3, 4294967293u, 65533},
      {NaNValue, 0, 0, 0},
      {PosInfinity, 0, 0, 0},
      {NegInfinity, 0, 0, 0},
      {1e20, 1661992960, 1661992960u, 0},  // exact modulo even beyond 64 bits
      {-1e20, -1661992960, 2632974336u, 0},
      {4294967296.5, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TVart v = TVart::Number(c.value);
    EXPECT_EQ(ToInt32(v), c.i32) << c.value;
    EXPECT_EQ(ToUint32(v), c.u32) << c.value;
    EXPECT_EQ(ToUint16(v), c.u16) << c.value;
  }
  // ToInteger clamps infinities to the ends of the 64-bit range, where the narrower conversions
  // above give 0.
  EXPECT_EQ(ToInteger(TVart::Number(PosInfinity)), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ToInteger(TVart::Number(NegInfinity)), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ToInteger(TVart::Number(NaNValue)), 0);
  EXPECT_EQ(ToInteger(TVart::Number(-2.7)), -2);
}

TEST(JsValue, BooleanAndStringOfKinds) {
  // The string "0" is true although its number is 0, since only the empty string is false. A
  // reference with a null base converts like null in all three ways.
  struct Case {
    TVart v;
    bool b;
    const char* s;
    double n;  // NaN means NaNValue
  } cases[] = {
      {TVart::Undefined(), false, "undefined", NAN},
      {TVart::Null(), false, "null", 0},
      {TVart::Boolean(true), true, "true", 1},
      {TVart::Boolean(false), false, "false", 0},
      {TVart::String("0"), true, "0", 0},
      {TVart::String(""), false, "", 0},
      {TVart::Number(NaNValue), false, "NAN", NAN},
      {TVart::Number(-0.0), false, "0", -0.0},
      {TVart::Number(2), true, "2", 2},
      {TVart::Reference(nullptr, "x"), false, "null", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToBoolean(c.v), c.b) << c.s;
    EXPECT_EQ(ToString(c.v).str(), c.s);
    double n = ToNumber(c.v);
    // Undefined must give the interpreter's NaN. The other rows compare with ==, so this table
    // does not tell -0 from 0.
    if (std::isnan(c.n))
      EXPECT_TRUE(IsNaN(n)) << c.s;
    else
      EXPECT_EQ(n, c.n) << c.s;
  }
}

TEST(JsValue, OneNaN) {
  // Every NaN a value holds is the interpreter's pattern; another pattern is not recognised.
  double other = std::bit_cast<double>(0x7FF8000000000001ull);
  EXPECT_FALSE(IsNaN(other));
  EXPECT_FALSE(IsNaN(std::numeric_limits<double>::quiet_NaN()));
  // The Number factory replaces a foreign NaN with the interpreter's pattern, so code that builds
  // a value this way need not normalise it first.
  EXPECT_TRUE(IsNaN(TVart::Number(other).Num));
  EXPECT_TRUE(IsNaN(TVart::Number(std::numeric_limits<double>::infinity() * 0).Num));
  // A comparison with == cannot separate the two zeros, hence a function of its own.
  EXPECT_TRUE(IsNegZero(-0.0));
  EXPECT_FALSE(IsNegZero(0.0));
  // Arithmetic that makes a NaN in the processor still yields the one pattern.
  jstest::Script s;
  // Five routes to NaN: subtraction, multiplication, division, negation of a NaN, and a string
  // that does not convert.
  ASSERT_EQ(s.Run("a = Infinity - Infinity; b = 0 * Infinity; c = 0 / 0; d = -(0/0); e = 'x' * 1"), 0);
  for (const char* name : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(IsNaN(s.Global(name).Num)) << name;
}

// Differs from the C++ operator in one point: 0 counts as greater than -0. Equal infinities are
// not greater than each other.
TEST(JsValue, NumberGreaterCases) {
  struct Case {
    double a, b;
    bool want;
  } cases[] = {
      {1, 0, true},          {0, 1, false},     {PosInfinity, 5, true},
      {5, PosInfinity, false}, {NegInfinity, 5, false}, {5, NegInfinity, true},
      {0.0, -0.0, true},     {-0.0, 0.0, false}, {0.0, 0.0, false},
      {PosInfinity, PosInfinity, false},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberGreater(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(JsValue, ObjectConversions) {
  jstest::Script s;
  // Both methods of o return objects, so it has no primitive value. Those of p return different
  // primitives, so a result shows which one was called first. Later runs of the same Script reuse
  // both objects.
  ASSERT_EQ(s.Run("var o = {valueOf: function(){ return {} }, toString: function(){ return {} }};"
                  "var p = {valueOf: function(){ return 7 }, toString: function(){ return 'P' }};"
                  "a = 1"),
            0);
  // Neither method gives a primitive: a TypeError ends the run, a keeps its value.
  EXPECT_EQ(s.Run("a = o * 1; b = 'done'"), TInterpret::kExecutionError);
  EXPECT_EQ(s.Show("a"), "number:1");
  // The statement after the failing one never ran, so b has no value.
  EXPECT_EQ(s.Show("b"), "undefined:undefined");
  ASSERT_EQ(s.Run("c = p * 2; d = '' + p; e = String(p); g = ({}) + ''"), 0);
  // Multiplication asks valueOf, which gives 7, and 7 * 2 is 14.
  EXPECT_EQ(s.Show("c"), "number:14");
  EXPECT_EQ(s.Show("d"), "string:7");  // no hint: valueOf first
  EXPECT_EQ(s.Show("e"), "string:P");  // string hint: toString first
  EXPECT_EQ(s.Show("g"), "string:[object Object]");
  // The error object of the failed statement is a TypeError with message "ToObject".
  EXPECT_EQ(s.Run("x = o * 1"), TInterpret::kExecutionError);
  // After a failed run the thrown object is in Completion.Value. The kind is asserted before Obj
  // is used, as the following lines would otherwise follow a pointer that may not be set.
  ASSERT_EQ(s.I.Completion.Value.Kind, TVartKind::vkObject);
  EXPECT_EQ(ToString(s.I.Completion.Value.Obj->Get("message")).str(), "ToObject");
  EXPECT_EQ(ToString(s.I.Completion.Value.Obj->Get("name")).str(), "TypeError");
  // ToObject of undefined and null is the global object.
  EXPECT_EQ(ToObject(s.I.Global, TVart::Undefined()), s.I.Global);
  EXPECT_EQ(ToObject(s.I.Global, TVart::Null()), s.I.Global);
  // A primitive string is wrapped in a String object, which offers the number of characters as its
  // length property.
  TJSObject* w = ToObject(s.I.Global, TVart::String("abc"));
  EXPECT_EQ(w->ClassName, "String");
  EXPECT_EQ(ToNumber(w->Get("length")), 3);
}

TEST(JsValue, DataStack) {
  // Declared before the stack, which holds a pointer to it, so that it is destroyed after the
  // stack.
  TBudget budget;
  TDataStack st(&budget);
  // Taking from an empty stack throws EjsAbort for all three operations instead of returning some
  // default value.
  EXPECT_THROW(st.Pop(), EjsAbort);
  EXPECT_THROW(st.Drop(), EjsAbort);
  EXPECT_THROW(st.Peek(), EjsAbort);
  st.Push(TVart::Number(1));
  st.Push(TVart::String("abc"));
  // The number adds no charge and "abc" adds one for each of its three characters.
  EXPECT_EQ(budget.Used, 3u);
  EXPECT_EQ(st.Peek().Str.str(), "abc");
  EXPECT_EQ(st.Pop().Str.str(), "abc");
  // Pop gives back the charge of the string it removes; the Peek before it left the entry in
  // place.
  EXPECT_EQ(budget.Used, 0u);
  EXPECT_EQ(st.Pop().Num, 1);
  // The stack is empty at this point, so the loop fills it exactly to the limit. One entry more
  // throws EjsRangeError, a different type from the one for an empty stack.
  for (size_t i = 0; i < TDataStack::kMaxEntries; ++i) st.Push(TVart{});
  EXPECT_THROW(st.Push(TVart{}), EjsRangeError);
  st.Clear();
  EXPECT_EQ(st.Size(), 0u);
}

}  // namespace
}  // namespace tw::js
