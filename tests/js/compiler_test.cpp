// The script compiler: byte-code listings of its statements and expressions, what compiles and
// what does not, and the limits that keep outside input from overflowing the native stack or a
// jump operand.
#include <gtest/gtest.h>

#include <string>

#include "js/compiler.h"
#include "js/interpreter.h"

namespace tw::js {
namespace {

// The listing of a compiled program, instructions separated by "; " ("" when it fails).
std::string Listing(TInterpret& I, const std::string& source) {
  // Compile gives a unit to inspect without running it, so the names used in the table, such as f
  // or o, need no definitions in the interpreter.
  auto unit = I.Compiler->Compile(source);
  // The word FAIL keeps a refused source apart from one that compiles to no instructions, whose
  // listing is empty, as for "function f(a b) {}".
  if (!unit) return "FAIL";
  std::string text = unit->Listing(), out;
  // Each instruction's listing line ends in a line break, so the joined text ends in a surplus
  // separator: "0 oc_jmp -> 1\n" becomes "0 oc_jmp -> 1; ".
  for (char c : text) {
    if (c == '\n') out += "; ";
    else out += c;
  }
  // Cuts the last "; ". The size check matters for an empty listing, where subtracting 2 from an
  // unsigned size would wrap round to a huge length.
  if (out.size() >= 2) out.resize(out.size() - 2);
  return out;
}

// Instructions are numbered from 0, and the number after "->" is the instruction a jump goes to. A
// target may lie one past the end: "if (a) b(); else c()" has its last instruction at 10, and the
// jump over the else branch goes to 11. In the same listing oc_if -> 7 lands on the else branch,
// so it jumps when the condition is false.
TEST(JsCompiler, Listings) {
  // The whole listing is compared, so a change in instruction order, operand or jump target breaks
  // a case. When code generation changes on purpose, an instruction added early in a program
  // shifts the numbers and jump targets after it.
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      {"1 + 2 * 3",
       "0 oc_literal 1; 1 oc_literal 2; 2 oc_literal 3; 3 oc_multiply; 4 oc_plus; 5 oc_setval; 6 oc_drop"},
      {"1 * 2 + 3",
       "0 oc_literal 1; 1 oc_literal 2; 2 oc_multiply; 3 oc_literal 3; 4 oc_plus; 5 oc_setval; 6 oc_drop"},
      {"a - b - c",
       "0 oc_ident \"a\"; 1 oc_ident \"b\"; 2 oc_minus; 3 oc_ident \"c\"; 4 oc_minus; 5 oc_setval; 6 oc_drop"},
      {"x += 1",
       "0 oc_ident \"x\"; 1 oc_dup; 2 oc_literal 1; 3 oc_plus; 4 oc_setvar; 5 oc_setval; 6 oc_drop"},
      {"a && b", "0 oc_ident \"a\"; 1 oc_and -> 3; 2 oc_ident \"b\"; 3 oc_getval; 4 oc_setval; 5 oc_drop"},
      // && binds tighter than ||, & tighter than ^ tighter than |.
      {"a || b && c",
       "0 oc_ident \"a\"; 1 oc_or -> 6; 2 oc_ident \"b\"; 3 oc_and -> 5; 4 oc_ident \"c\"; 5 oc_getval; "
       "6 oc_getval; 7 oc_setval; 8 oc_drop"},
      {"a | b ^ c & d",
       "0 oc_ident \"a\"; 1 oc_ident \"b\"; 2 oc_ident \"c\"; 3 oc_ident \"d\"; 4 oc_bitwiseand; "
       "5 oc_bitwisexor; 6 oc_bitwiseor; 7 oc_setval; 8 oc_drop"},
      // Assignment associates to the right.
      {"a = b = c",
       "0 oc_ident \"a\"; 1 oc_ident \"b\"; 2 oc_ident \"c\"; 3 oc_setvar; 4 oc_setvar; 5 oc_setval; 6 oc_drop"},
      {"-x * y",
       "0 oc_ident \"x\"; 1 oc_uminus; 2 oc_ident \"y\"; 3 oc_multiply; 4 oc_setval; 5 oc_drop"},
      {"!!x", "0 oc_ident \"x\"; 1 oc_logicalnot; 2 oc_logicalnot; 3 oc_setval; 4 oc_drop"},
      {"-x++", "0 oc_ident \"x\"; 1 oc_postinc; 2 oc_uminus; 3 oc_setval; 4 oc_drop"},
      {"typeof x == 'string'",
       "0 oc_ident \"x\"; 1 oc_typeof; 2 oc_literal \"string\"; 3 oc_equal; 4 oc_setval; 5 oc_drop"},
      {"new F(1, 2)",
       "0 oc_ident \"F\"; 1 oc_literal 1; 2 oc_literal 2; 3 oc_new 2; 4 oc_setval; 5 oc_drop"},
      {"new F", "0 oc_ident \"F\"; 1 oc_new 0; 2 oc_setval; 3 oc_drop"},
      {"new F().g()",
       "0 oc_ident \"F\"; 1 oc_new 0; 2 oc_literal \"g\"; 3 oc_memb; 4 oc_call 0; 5 oc_setval; 6 oc_drop"},
      {"f(,a)", "0 oc_ident \"f\"; 1 oc_ident \"a\"; 2 oc_call 1; 3 oc_setval; 4 oc_drop"},
      {"f(a ? b : c, d)",
       "0 oc_ident \"f\"; 1 oc_ident \"a\"; 2 oc_if -> 5; 3 oc_ident \"b\"; 4 oc_jmp -> 6; "
       "5 oc_ident \"c\"; 6 oc_getval; 7 oc_ident \"d\"; 8 oc_call 2; 9 oc_setval; 10 oc_drop"},
      {"x = a ? b : c",
       "0 oc_ident \"x\"; 1 oc_ident \"a\"; 2 oc_if -> 5; 3 oc_ident \"b\"; 4 oc_jmp -> 6; "
       "5 oc_ident \"c\"; 6 oc_getval; 7 oc_setvar; 8 oc_setval; 9 oc_drop"},
      {"'abc'.length",
       "0 oc_literal \"abc\"; 1 oc_literal \"length\"; 2 oc_memb; 3 oc_setval; 4 oc_drop"},
      {"return 5", "0 oc_literal 5; 1 oc_drop"},
      {"switch (x) { }", "0 oc_ident \"x\"; 1 oc_jmp -> 2; 2 oc_drop"},
      {"switch (x) { case 1: f(); default: g() }",
       "0 oc_ident \"x\"; 1 oc_jmp -> 2; 2 oc_dup; 3 oc_literal 1; 4 oc_strictequal; 5 oc_if -> 12; "
       "6 oc_drop; 7 oc_ident \"f\"; 8 oc_call 0; 9 oc_setval; 10 oc_drop; 11 oc_jmp -> 13; "
       "12 oc_drop; 13 oc_ident \"g\"; 14 oc_call 0; 15 oc_setval; 16 oc_drop; 17 oc_jmp -> 18"},
      {"for (var k in o) {}",
       "0 oc_ident \"o\"; 1 oc_forin; 2 oc_ident \"k\"; 3 oc_next -> 5; 4 oc_jmp -> 2; 5 oc_droplist"},
      {"for (k in o) f()",
       "0 oc_ident \"o\"; 1 oc_forin; 2 oc_ident \"k\"; 3 oc_next -> 9; 4 oc_ident \"f\"; 5 oc_call 0; "
       "6 oc_setval; 7 oc_drop; 8 oc_jmp -> 2; 9 oc_droplist"},
      {"for (;;) {}", "0 oc_jmp -> 2; 1 oc_jmp -> 0; 2 oc_jmp -> 1"},
      {"for (i = 0; i < 2; i++) f()",
       "0 oc_ident \"i\"; 1 oc_literal 0; 2 oc_setvar; 3 oc_drop; 4 oc_ident \"i\"; 5 oc_literal 2; "
       "6 oc_lessthan; 7 oc_if -> 18; 8 oc_jmp -> 13; 9 oc_ident \"i\"; 10 oc_postinc; 11 oc_drop; "
       "12 oc_jmp -> 4; 13 oc_ident \"f\"; 14 oc_call 0; 15 oc_setval; 16 oc_drop; 17 oc_jmp -> 9"},
      {"while (a) b()",
       "0 oc_ident \"a\"; 1 oc_if -> 7; 2 oc_ident \"b\"; 3 oc_call 0; 4 oc_setval; 5 oc_drop; 6 oc_jmp -> 0"},
      {"do a(); while (b)",
       "0 oc_ident \"a\"; 1 oc_call 0; 2 oc_setval; 3 oc_drop; 4 oc_ident \"b\"; 5 oc_ifnot -> 0"},
      {"if (a) b(); else c()",
       "0 oc_ident \"a\"; 1 oc_if -> 7; 2 oc_ident \"b\"; 3 oc_call 0; 4 oc_setval; 5 oc_drop; "
       "6 oc_jmp -> 11; 7 oc_ident \"c\"; 8 oc_call 0; 9 oc_setval; 10 oc_drop"},
      {"L: { break L; }", "0 oc_jmp -> 1"},
      {"while (a) { with (o) { break } }",
       "0 oc_ident \"a\"; 1 oc_if -> 8; 2 oc_ident \"o\"; 3 oc_pushscope; 4 oc_popscope; 5 oc_jmp -> 8; "
       "6 oc_popscope; 7 oc_jmp -> 0"},
      {"L: for (k in o) for (j in p) break L",
       "0 oc_ident \"o\"; 1 oc_forin; 2 oc_ident \"k\"; 3 oc_next -> 13; 4 oc_ident \"p\"; 5 oc_forin; "
       "6 oc_ident \"j\"; 7 oc_next -> 11; 8 oc_droplist; 9 oc_jmp -> 13; 10 oc_jmp -> 6; "
       "11 oc_droplist; 12 oc_jmp -> 2; 13 oc_droplist"},
      {"[1,2,]",
       "0 oc_ident \"Array\"; 1 oc_new 0; 2 oc_literal 1; 3 oc_setprop \"0\"; 4 oc_literal 2; "
       "5 oc_setprop \"1\"; 6 oc_literal 2; 7 oc_setprop \"length\"; 8 oc_setval; 9 oc_drop"},
      {"[,]",
       "0 oc_ident \"Array\"; 1 oc_new 0; 2 oc_literal 1; 3 oc_setprop \"length\"; 4 oc_setval; 5 oc_drop"},
      {"({a:1, 'b c':2, 3:4})",
       "0 oc_ident \"Object\"; 1 oc_new 0; 2 oc_literal 1; 3 oc_setprop \"a\"; 4 oc_literal 2; "
       "5 oc_setprop \"b c\"; 6 oc_literal 4; 7 oc_setprop \"3\"; 8 oc_setval; 9 oc_drop"},
      {"var a = 1, b", "0 oc_ident \"a\"; 1 oc_literal 1; 2 oc_setvar; 3 oc_drop"},
      {"function f(a b) {}", ""},
      {"with (o) a = 1",
       "0 oc_ident \"o\"; 1 oc_pushscope; 2 oc_ident \"a\"; 3 oc_literal 1; 4 oc_setvar; 5 oc_setval; "
       "6 oc_drop; 7 oc_popscope"},
      {"a\nb", "0 oc_ident \"a\"; 1 oc_setval; 2 oc_drop; 3 oc_ident \"b\"; 4 oc_setval; 5 oc_drop"},
      {"a\n(b)", "0 oc_ident \"a\"; 1 oc_ident \"b\"; 2 oc_call 1; 3 oc_setval; 4 oc_drop"},
      {"x = 1, y", "0 oc_ident \"x\"; 1 oc_literal 1; 2 oc_setvar; 3 oc_getval; 4 oc_drop; 5 oc_ident \"y\"; "
                   "6 oc_setval; 7 oc_drop"},
  };
  TInterpret I;
  // All cases share this one assertion, so the source is printed to tell which one failed. The
  // loop goes on after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(Listing(I, c.source), c.want) << c.source;
}

// A function declaration adds no instructions to the program around it. Its body becomes a unit of
// its own, with its own parameter names, variable names and instruction numbers from 0, reached
// through the outer unit's Functions.
TEST(JsCompiler, FunctionUnits) {
  TInterpret I;
  auto unit = I.Compiler->Compile("function f(a b,) { var x = a; return x } var y;");
  ASSERT_TRUE(unit);
  // The entry is read by index below, so a wrong count has to end the test here.
  ASSERT_EQ(unit->Functions.size(), 1u);
  EXPECT_EQ(unit->Functions[0].Name, "f");
  // The x declared inside f must not show up among the program's names. The y is recorded although
  // it has no initial value and sits after the function.
  EXPECT_EQ(unit->VarNames, std::vector<std::string>{"y"});
  // The cast gives null if the stored object is of another type, and the assertion after it stops
  // the test before f is used.
  auto* f = dynamic_cast<JSUserFunc*>(unit->Functions[0].Value.Obj);
  ASSERT_TRUE(f);
  // The parameter list is written "a b,": the comma between two names may be left out, and one at
  // the end adds no empty third name.
  EXPECT_EQ(f->Code->ParamNames, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f->Code->VarNames, std::vector<std::string>{"x"});
  // Within a function, return ends in oc_return. At the top level "return 5" only evaluates its
  // value and drops it, as the listing table shows.
  EXPECT_EQ(f->Code->Listing(),
            "0 oc_ident \"x\"\n1 oc_ident \"a\"\n2 oc_setvar\n3 oc_drop\n4 oc_ident \"x\"\n5 oc_return\n");
  // Inside a function a return after a line break returns undefined; with-scopes and for-in
  // enumerations are left first.
  unit = I.Compiler->Compile("function g() { for (k in o) with (o) return\n5 }");
  ASSERT_TRUE(unit);
  // f still points to the function from the first source, so it is fetched again from the new unit
  // before its listing is read.
  f = dynamic_cast<JSUserFunc*>(unit->Functions[0].Value.Obj);
  // Only this stretch of the listing is fixed, but its numbers tie it to its place: 0 to 3 start
  // the enumeration, 4 and 5 enter the with-scope, then the return drops the enumeration, pushes
  // undefined, leaves the scope and returns. The 5 on the next line is not the returned value.
  EXPECT_NE(f->Code->Listing().find("6 oc_droplist\n7 oc_undefined\n8 oc_popscope\n9 oc_return"),
            std::string::npos)
      << f->Code->Listing();
}

// Records the language as this compiler accepts it, which is not quite ECMAScript. An unclosed
// block, an unterminated string or regular expression and a top-level return compile, while try
// and throw are refused. Many cases come in pairs that differ in one detail: "L: { break L; }"
// compiles but "L: { continue L; }" does not, because continue needs a loop.
TEST(JsCompiler, WhatCompiles) {
  struct Case {
    const char* source;
    bool ok;
  } cases[] = {
      {"", true},
      {"var a = 1", true},
      {"function f(){ var a = 1 }", true},
      {"var a = 1 b = 2", false},
      {"var a = 1\nb = 2", true},
      {"try { a() } catch (e) {}", false},
      {"throw 1", false},
      {"{ a = 1", true},
      {"L: for (;;) { continue L; }", true},
      {"L: { continue L; }", false},
      {"L: { break L; }", true},
      {"M: { break L; }", false},
      {"while (1) { switch (x) { case 1: continue; } }", true},
      {"switch (x) { case 1: continue; }", false},
      {"switch (x) { case 1: break; }", true},
      {"switch (x) { default: default: }", false},
      {"switch (x) { case 1: case 2: f(); }", true},
      {"break", false},
      {"continue", false},
      {"f(a,,b)", false},
      {"f(a,)", false},
      {"(function(){ return 1 })()", true},
      {"x = function(){ return 1 }()", true},
      {"!function(){}()", true},
      {"a b", false},
      {"a\nb", true},
      {"({if:1})", false},
      {"({'a\\'b': 1})", true},
      {"var s = c ? 1 : 2; t = 3", true},
      {"a ? b : c : d", false},
      {"x = 1 +", false},
      {"x = (1 +)", false},
      {"x = ,", false},
      {"f(a", false},
      {"a[1", false},
      {"a.1", false},
      {"a.if", false},
      {"x = 'abc'.length + (1).toString()", true},
      {"x = /=a/g", true},
      {"x = /abc", true},
      {"for (var i = 0, n = 2; i < n; i++) {}", true},
      {"for (var k = 0 in o) {}", true},
      {"for (a.b in o) {}", true},
      {"for (;;", false},
      {"function f(a, 1) {}", false},
      {"function (a) {}", true},
      {"return", true},
      {"if (a) return; else b()", true},
      {"do x(); while (y) z()", true},
      {"a = b\n++c", true},
      {"a\n!b", true},
      {"a !b", false},
      {"x = {a:1,}", true},
      {"x = {a:}", false},
      {"x = [1,,2]", true},
      {"with (o) { }", true},
      {"'unterminated", true},
      {"a = 1; }", false},
  };
  // One interpreter serves the whole table, with refused and accepted sources mixed, so anything a
  // failed compile left behind could show up as a wrong result in a later case.
  TInterpret I;
  for (const auto& c : cases) EXPECT_EQ(I.Compiler->Compile(c.source) != nullptr, c.ok) << c.source;
}

// Each opening is repeated 100,000 times, so a parser that recursed once per level without a limit
// would exhaust the native stack and crash the test program. For "if(a)", "while(a)" and "with(a)"
// the text is a complete statement ending in 1, so nothing but its depth explains the refusal. For
// "(" the missing closers are an error too, and the point is that the call returns at all.
TEST(JsCompiler, DeepNestingFailsInsteadOfOverflowing) {
  TInterpret I;
  const size_t n = 100000;
  for (const std::string& open : {"(", "{", "[", "x=function(){", "a?b:", "if(a)", "while(a)",
                                  "{a:", "f(", "with(a)", "!(", "-[", "new ("}) {
    std::string text;
    // This is the exact final length, so the appends need no reallocation: "x=function(){" has 13
    // characters, which makes 1,300,001 with the final 1.
    text.reserve(open.size() * n + 1);
    for (size_t i = 0; i < n; ++i) text += open;
    text += "1";
    EXPECT_EQ(I.Compiler->Compile(text), nullptr) << open;
    // Run has to report the same refusal as a parse error.
    EXPECT_EQ(I.Run(text), TInterpret::kParseError) << open;
  }
  // Long flat chains need no recursion and compile.
  std::string flat;
  // Each "!" adds one instruction, as the listing of "!!x" shows, so this unit has more than
  // 100,000. It still compiles because it contains no jump, and the limit tested in OperandLimits
  // concerns jump operands, not the length of the code.
  for (int i = 0; i < 100000; ++i) flat += "!";
  flat += "x";
  EXPECT_NE(I.Compiler->Compile(flat), nullptr);
  // Ordinary nesting is well within the cap.
  std::string nested;
  // Each round leaves two braces open, the function's and the if block's, and closes its own
  // parentheses and brackets. At the deepest point 80 braces are open, plus four brackets inside
  // the last expression. The loop below closes two braces per round.
  for (int i = 0; i < 40; ++i) nested += "function f(){ if (a) { x = (1 + [2, {b: (3)}][0]); ";
  for (int i = 0; i < 40; ++i) nested += "} }";
  EXPECT_NE(I.Compiler->Compile(nested), nullptr);
}

TEST(JsCompiler, OperandLimits) {
  TInterpret I;
  // The body's length sets how far the loop's two jumps reach: the one that leaves the loop when a
  // is false, and the one back to the condition.
  auto loop = [](int statements) {
    std::string s = "while (a) {";
    for (int i = 0; i < statements; ++i) s += "b;";
    return s + "}";
  };
  // Each "b;" is three instructions: a body of about 30,000 still jumps, 60,000 does not.
  EXPECT_NE(I.Compiler->Compile(loop(10000)), nullptr);
  // The body alone takes 60,000 instructions. With the condition and its jump before it and the
  // jump back after it, the exit target would be 60,003, against 30,003 for the loop above.
  // Compile has to return null rather than store a jump that does not fit.
  EXPECT_EQ(I.Compiler->Compile(loop(20000)), nullptr);
  // Numbers never share pool entries: 65,535 numbers and "x" fill the pool exactly.
  auto numbers = [](int count) {
    std::string s;
    // Each statement adds a new number but uses the same name, so the pool grows by one entry per
    // statement plus a single one for "x".
    for (int i = 0; i < count; ++i) s += "x=" + std::to_string(i) + ";";
    return s;
  };
  auto full = I.Compiler->Compile(numbers(65535));
  // The unit is read on the next line, so a null has to end the test here.
  ASSERT_NE(full, nullptr);
  // 65,535 numbers and one name make 65,536 entries, with indexes 0 to 65,535, the full range of
  // an unsigned 16-bit number. The exact size also shows that the name is stored once for all its
  // uses.
  EXPECT_EQ(full->Literals.size(), 65536u);
  // One number more would need index 65,536, so the compile must fail.
  EXPECT_EQ(I.Compiler->Compile(numbers(65536)), nullptr);
}

// Checks literals by running them and reading x back, so the result covers scanning, compiling and
// execution together. Some cases pin down lenient behaviour: "\x4" has too few digits and keeps
// its backslash, "\q" loses it, 010 is octal but 08 is decimal, and the property key 1.50 keeps
// its spelling instead of becoming 1.5.
TEST(JsCompiler, LiteralValues) {
  struct Case {
    const char* source;
    const char* want;  // the value of x, shown as a string
  } cases[] = {
      {"x = '\\x41\\u0042\\103'", "ABC"},
      {"x = 'a\\tb\\n'.length", "4"},
      {"x = '\\0'.length", "1"},
      {"x = '\\x4'", "\\x4"},
      {"x = '\\q'", "q"},
      {"x = 'a\\\\'", "a\\"},
      {"x = 0x10", "16"},
      {"x = 0xFFFFFFFF", "4294967295"},
      {"x = 0x80000000", "2147483648"},
      {"x = 010", "8"},
      {"x = 08", "8"},
      {"x = 0e1", "0"},
      {"x = 1.5e3", "1500"},
      {"x = .5", "0.5"},
      {"x = 1e", "NAN"},
      {"x = [1,2,].length", "2"},
      {"x = [,].length", "1"},
      {"x = [,,1].length", "3"},
      {"x = ({'a\\x62': 5}).ab", "5"},
      {"x = ({1.50: 'k'})['1.50']", "k"},
  };
  for (const auto& c : cases) {
    // A new interpreter for each case, so an x left by the previous one cannot satisfy the check.
    TInterpret I;
    // If the run fails, x holds nothing worth comparing, so the test stops here. A wrong value
    // below only marks a failure and lets the loop go on.
    ASSERT_EQ(I.Run(c.source), 0) << c.source;
    EXPECT_EQ(ToString(I.Global->Get("x")).str(), c.want) << c.source;
  }
}

}  // namespace
}  // namespace tw::js
