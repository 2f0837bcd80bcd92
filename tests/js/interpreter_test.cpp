// The interpreter: instruction semantics, scopes and functions, host objects, the run results,
// the step limit and the bounds that keep hostile scripts from crashing or hanging the thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "js_test_util.h"

namespace tw::js {
namespace {

struct ScriptCase {
  const char* script;  // sets the global r
  const char* want;    // kind:text of r, or run:<result> when the run does not end with 0
};

void RunScripts(const std::vector<ScriptCase>& cases) {
  for (const auto& c : cases) {
    jstest::Script s;
    int r = s.Run(c.script);
    std::string got = (r == 0 || r == 1) ? s.Show("r") : "run:" + std::to_string(r);
    EXPECT_EQ(got, c.want) << c.script;
  }
}

TEST(JsInterpreter, Operators) {
  RunScripts({
      {"r = 1 + '2';", "string:12"},
      {"r = '3' - 1;", "number:2"},
      {"r = Infinity + -Infinity;", "number:NAN"},
      {"r = -8 >> 1;", "number:-4"},
      {"r = -1 >>> 0;", "number:4294967295"},
      {"r = 1 << 31;", "number:-2147483648"},
      {"r = 1 << 32;", "number:1"},
      {"r = 5.5 % 2;", "number:1.5"},
      {"r = -5 % 2;", "number:-1"},
      {"r = 5 % 0;", "number:NAN"},
      {"r = 5 % Infinity;", "number:5"},
      {"r = null == undefined;", "boolean:true"},
      {"r = '1' == 1;", "boolean:true"},
      {"r = NaN == NaN;", "boolean:false"},
      {"r = 'a' < 'b';", "boolean:true"},
      {"r = (NaN < 1) || (NaN >= 1);", "boolean:false"},
      {"r = '\\xe9' > 'z';", "boolean:true"},  // unsigned byte comparison
      {"r = 'ab' < 'abc';", "boolean:true"},
      {"r = typeof undeclaredName;", "string:undefined"},
      {"r = typeof null;", "string:object"},
      {"r = typeof function(){};", "string:function"},
      {"r = undeclaredName;", "undefined:undefined"},
      {"r = 1 || 2 && 0;", "number:1"},  // && binds tighter than ||
      {"r = 1 | 2 ^ 3 & 1;", "number:3"},
      {"var a, b; a = b = 3; r = a + b;", "number:6"},  // assignment associates to the right
      {"r = 0xFFFFFFFF;", "number:4294967295"},       // hex literals keep their whole value
      {"r = 1/0;", "number:INF"},
      {"r = -1/0;", "number:-INF"},
      {"r = 0/0;", "number:NAN"},
      {"var x = 5; x += 2; x *= 3; x -= 1; x /= 4; x %= 3; r = x;", "number:2"},
      {"var i = 1; r = i++ + ++i;", "number:4"},
      {"var o = {a: 1}; r = delete o.a && !('a' in o);", "boolean:true"},
      {"r = delete Math.PI;", "boolean:false"},
      {"r = void 3;", "undefined:undefined"},
      {"r = [] instanceof Array;", "boolean:true"},
      {"r = 1 ? 'y' : 'n';", "string:y"},
      {"r = new 5;", "run:-2"},
      {"r = 'x' in 'xyz';", "run:-2"},
      {"r = 1 instanceof 2;", "run:-2"},
      {"r = ({valueOf: function(){ return 4; }}) * 2;", "number:8"},
      {"r = '' + {toString: function(){ return 'T'; }};", "string:T"},
  });
}

TEST(JsInterpreter, StatementsAndScopes) {
  RunScripts({
      {"var s = 0; for (var i = 0; i < 5; i++) { if (i == 3) continue; s += i; } r = s;", "number:7"},
      {"var s = 0; outer: for (var i = 0; i < 3; i++) for (var j = 0; j < 3; j++) { if (j == 1) continue outer; if (i == 2) break outer; s++; } r = s;",
       "number:2"},
      {"var n = 0; do { n++; } while (n < 3); r = n;", "number:3"},
      {"var n = 0; while (true) { if (++n > 4) break; } r = n;", "number:5"},
      {"switch (2) { case 1: r = 'a'; break; case 2: r = 'b'; case 3: r += 'c'; break; default: r = 'd'; }",
       "string:bc"},
      {"switch ('z') { case 'a': r = 1; break; default: r = 2; }", "number:2"},
      // Case labels compare strictly.
      {"switch ('1') { case 1: r = 'loose'; break; default: r = 'strict'; }", "string:strict"},
      {"switch (true) { case 1: r = 'loose'; break; case true: r = 'strict'; }", "string:strict"},
      {"var o = {b: 1, a: 2}; var k = ''; for (var n in o) k += n; r = k;", "string:ab"},
      {"var o = {b: 1}; var k = ''; for (var n in o) { k += n; if (n == 'b') o.a = 1; } r = k;", "string:ba"},
      {"var k = ''; for (var n in []) k += n; for (var n in Math) k += n; r = k;", "string:"},
      {"function F(){ this.own = 1; } F.prototype.inh = 2; var k = ''; for (var n in new F()) k += n; r = k;",
       "string:inhown"},
      {"var o = {x: 1}; with (o) { x = 2; } r = o.x;", "number:2"},
      {"function outer(){ var v = 'in'; return function(){ return v; }; } r = outer()();", "string:in"},
      {"var f = function g(){ return typeof g; }; r = f();", "string:function"},
      {"function F(){} F.prototype = 3; r = Object.prototype.isPrototypeOf(new F());", "boolean:true"},
      {"function F(){ return {k: 1}; } r = new F().k;", "number:1"},
      {"function f(a){ return arguments.length + ':' + arguments[1]; } r = f(1, 'x');", "string:2:x"},
      {"function f(){ return arguments.callee === f; } r = f();", "boolean:true"},
      {"function f(a){ arguments[0] = 9; return a; } r = f(1);", "number:9"},
      {"var self = this; function f(){ return this === self; } var o = {m: function(){ var g = f; return g(); }}; r = o.m();",
       "boolean:true"},
      {"var o = {m: function(){ return this.v; }, v: 7}; r = o.m();", "number:7"},
      {"function f(){ new 5; return 1; } var a = f(); r = typeof a + 'after';", "string:undefinedafter"},
      {"return 1; r = 2;", "number:2"},
      {"var x; x.y.z = 1; r = z;", "number:1"},  // undefined as an object is the global object
      {"function f(n){ return n <= 0 ? 0 : 1 + f(n - 1); } r = f(20);", "number:20"},
      {"function f(n){ var x = f(n + 1); return 1; } r = f(0);", "number:1"},
      {"var depth = 0; function f(){ depth++; f(); } f(); r = depth;", "number:32"},
  });
}

// A function that calls other functions in a cycle cannot exhaust the native stack: past the
// global depth cap the innermost call ends with an error and the callers go on.
TEST(JsInterpreter, GlobalCallDepthCap) {
  jstest::Script s;
  std::string src;
  for (int i = 0; i < 30; ++i)
    src += "function f" + std::to_string(i) + "(){ depth++; f" + std::to_string((i + 1) % 30) + "(); }\n";
  src += "var depth = 0; f0(); r = depth;";
  EXPECT_EQ(s.Run(src), 0);
  TVart r = s.Global("r");
  ASSERT_TRUE(r.IsNumber());
  EXPECT_LE(r.Num, JSFunc::kMaxTotalDepth);
  EXPECT_GT(r.Num, 200);
  EXPECT_EQ(s.I.ScopeChain.Depth(), 1u);
  EXPECT_EQ(s.I.Global->TotalCallDepth, 0);
}

TEST(JsInterpreter, RunResults) {
  struct {
    const char* script;
    int want;
  } cases[] = {
      {"", 0},
      {"var a = ", -1},
      {"x = (1", -1},
      {"new 5;", -2},
      {"unknownFunction('a.htm');", 1},
      {"var q = 1;", 0},
  };
  for (const auto& c : cases) {
    jstest::Script s;
    EXPECT_EQ(s.Run(c.script), c.want) << c.script;
  }
  jstest::Script s;
  EXPECT_EQ(s.Run("unknownFunction('a.htm', undefined, 3);"), 1);
  EXPECT_TRUE(s.WasReported("HostFunction", "a.htm"));
  EXPECT_TRUE(s.WasReported("HostFunction", "3"));
}

TEST(JsInterpreter, GlobalsPersistAcrossRuns) {
  jstest::Script s;
  EXPECT_EQ(s.Run("var a = 1; function inc(x){ return x + 1; }"), 0);
  EXPECT_EQ(s.Run("r = inc(a);"), 0);
  EXPECT_EQ(s.Show("r"), "number:2");
}

// Runs of instructions that the interpreter carries out in one go (loop tests, assignments of
// sums, increments, returns of a difference) against the same scripts run one instruction at a
// time: the same results, hook reports and step counts, with the step limit falling at every
// instruction, so also inside a run.
TEST(JsInterpreter, InstructionRunsMatchSingleSteps) {
  const char* scripts[] = {
      "var s = 0; for (var i = 0; i < 3; i++) s = s + i; r = s;",
      "var s = 1; for (var i = 0; i < 2; i++) { s += i; s *= 3; s -= 1; s /= 2; s %= 7; } r = s;",
      "var s = 0; for (var i = 0; i < 4; i++) { s = s + i; if (i == 2) s = 'x'; } r = s;",
      "var s = ''; for (var i = 3; i > 0; i--) s = s + i; r = s;",
      "var n = NaN, c = 0; for (var i = 0; i <= 1; ++i) { if (n < 3) c++; if (n >= 3) c--; --c; } r = c;",
      "var z = -0, w = -0; z = z + 0; w = w - 0; r = (1 / z) + ':' + (1 / w);",
      "var q = 0.1; q = q + 0.2; q = q * 1e308; q = q * 10; r = q - q;",
      "r = eval('var q = 1; q++') + ':' + eval('q = q + 2') + ':' + eval('q = 7;') + ':' + eval('q;');",
      "function f(x, y) { return x - y; } var t = 0; for (var i = 0; i < 2; i++) t = t + f(i, 1);"
      " r = t + ':' + f('a', 'b') + ':' + f(5, '2');",
      "function lt(x, y) { return x < y; } r = lt(1, 2) + ':' + lt(2, 1) + ':' + lt(NaN, 1) + ':' + lt('a', 'b');",
      "var g = 1; for (var i = 0; i < 3; i++) { g = g + 1; if (i == 1) delete g; } r = typeof g + g;",
      "var o = {s: 100}; var s = 0; for (var i = 0; i < 3; i++) { with (o) { s = s + i; } s++; } r = o.s + ':' + s;",
      "var f = function g() { g = 5; g++; g = g + 1; return typeof g; }; r = f();",
      "function h(a, b) { arguments[0] = 9; a = a + 1; b = a; b++; return a + ':' + b; } r = h(1, 2);",
      "var a = [1, 2], t = 0; for (var i = 0; i < a.length; i++) t = t + a[i]; r = t;",
      "var u = 'a'; var v = u; u = u + 'b'; v = 3; v = u; r = u + v;",
      "var k = 0; while (k < 3) k = k + 1; do { k = k - 1; } while (k > 0); r = k;",
      "var x = 4; x; x++; x = x; r = eval('x;') + ':' + eval('x++') + ':' + eval('x = true;') + ':' + x;",
      "function c(n) { var m = n; m = m * 2; m++; return m - 1; } var t = 0; for (var i = 0; i < 2; i++) t = t + c(i); r = t;",
  };
  for (const char* script : scripts) {
    jstest::Script whole;
    ASSERT_EQ(whole.Run(script), 0) << script;
    int32_t total = whole.I.StepsDone;
    ASSERT_LT(total, 1000) << script;
    // One pair of interpreters runs the script once per limit; what a cut run leaves behind is
    // the same on both sides, so every run starts from the same state.
    jstest::Script runs, single;
    single.I.FuseRuns = false;
    for (int32_t limit = 1; limit <= total + 1; ++limit) {
      runs.I.StepLimit = single.I.StepLimit = limit;
      int a = runs.Run(script), b = single.Run(script);
      ASSERT_EQ(a, b) << script << " limit " << limit;
      ASSERT_EQ(runs.I.StepsDone, single.I.StepsDone) << script << " limit " << limit;
      ASSERT_EQ(runs.Reported, single.Reported) << script << " limit " << limit;
      for (const char* name : {"r", "s", "i", "t", "k", "x", "q", "g", "u", "v", "z"})
        ASSERT_EQ(runs.Show(name), single.Show(name)) << script << " limit " << limit << " " << name;
    }
  }
}

TEST(JsInterpreter, StepLimitIsExact) {
  jstest::Script s;
  s.I.StepLimit = 50000;
  EXPECT_EQ(s.Run("while (true) {}"), TInterpret::kStepLimit);
  EXPECT_EQ(s.I.StepsDone, 50000);
  // Inside a function the same limit holds and the caller stops too.
  jstest::Script t;
  t.I.StepLimit = 50000;
  EXPECT_EQ(t.Run("function spin(){ for (;;) {} } spin(); after = 1;"), TInterpret::kStepLimit);
  EXPECT_EQ(t.I.StepsDone, 50000);
  EXPECT_EQ(t.Show("after"), "undefined:undefined");
}

// After an error inside "with" or "for-in", the scope chain and the value stack are back at
// their depth at entry, both in a function body and at the top level.
TEST(JsInterpreter, ErrorInsideWithRestoresScopes) {
  jstest::Script s;
  EXPECT_EQ(s.Run("var o = {p: 1}; function f(){ with (o) { with (o) { for (var k in o) { new 5; } } } } f(); r = typeof p;"),
            0);
  EXPECT_EQ(s.Show("r"), "string:undefined");
  EXPECT_EQ(s.I.ScopeChain.Depth(), 1u);
  EXPECT_EQ(s.I.Stack.Size(), 0u);
  EXPECT_EQ(s.Run("with (o) { new 5; }"), -2);
  EXPECT_EQ(s.I.ScopeChain.Depth(), 1u);
  EXPECT_EQ(s.I.Stack.Size(), 0u);
  EXPECT_EQ(s.Run("r = typeof p;"), 0);
  EXPECT_EQ(s.Show("r"), "string:undefined");
}

// Nesting far beyond any real script fails the compile instead of overflowing the stack.
TEST(JsInterpreter, DeepNestingInput) {
  for (const char* open : {"(", "{", "[", "function(){", "!", "-", "a="}) {
    std::string src;
    for (int i = 0; i < 100000; ++i) src += open;
    jstest::Script s;
    EXPECT_EQ(s.Run(src), TInterpret::kParseError) << open;
  }
}

TEST(JsInterpreter, MemoryBudget) {
  jstest::Script s;
  s.I.Wall->Budget.Limit = size_t{4} << 20;
  EXPECT_EQ(s.Run("var a = []; for (var i = 0; ; i++) a[i] = {x: i, y: 'abcdefgh' + i};"), -2);
  EXPECT_LE(s.I.Wall->Budget.Used, (size_t{4} << 20) + 4096);
  // Nothing is freed before the interpreter goes, so further runs that need memory fail too,
  // in an orderly way.
  EXPECT_EQ(s.Run("var more = {p: 1};"), -2);
}

// A call's activation is used again by later calls once nothing can reach it: each call must
// still start with its own fresh names, and an activation that a function made in the body or
// an arguments object holds on to must keep its names however many calls follow.
TEST(JsInterpreter, CallsStartWithFreshActivations) {
  RunScripts({
      {"function f() { var x; var p = x; x = 5; return p; } r = '' + f() + f();", "string:undefinedundefined"},
      {"function f(s) { if (s) eval('var z = 1'); return typeof z; } r = f(1) + f(0);", "string:numberundefined"},
      {"function f(a, b) { return b; } f(1, 2); r = '' + f(3);", "string:undefined"},
      {"function mk(v) { return function () { return v; }; } var g = mk(1); function h(w) { var u = w; return u; }"
       " h(5); h(6); r = g();", "number:1"},
      {"function mk(v) { eval('k = function () { return v; }'); } mk(7); function h(w) { return w; } h(1); h(2); r = k();",
       "number:7"},
      {"var e = eval; function mk(v) { e('k = function () { return v; }'); } mk(8); function h(w) { return w; } h(1); r = k();",
       "number:8"},
      {"function f(a) { return arguments; } var x = f(1); function h(b) { return b; } h(2); h(3); r = x[0];", "number:1"},
      {"function fact(n) { return n <= 1 ? 1 : n * fact(n - 1); } r = fact(10) + fact(5);", "number:3628920"},
      {"function f(n) { function g() { return n; } return g(); } r = f(1) + f(2);", "number:3"},
      {"function f() { eval('function q() { return 4; }'); return q(); } r = f() + f();", "number:8"},
      {"function f(n) { var t = 0; for (var i = 0; i < n; i++) t = t + i; return t; } var s = 0;"
       " for (var j = 0; j < 50; j++) s = s + f(j % 7); r = s;", "number:245"},
      {"var a = [3, 1, 2]; a.sort(function (x, y) { var d = x - y; return d; }); r = a.join() + typeof d;",
       "string:1,2,3undefined"},
      // An activation kept with its names for the next call of the same body: a name the call
      // deleted or added, or another body with the same or other names, must not leak through.
      {"function f(a, b) { if (a) delete b; var c = typeof b; return c; } r = f(1, 2) + f(0, 3) + f(0);",
       "string:undefinednumberundefined"},
      {"var e = eval; function f(s) { if (s) e('var q = 1'); return typeof q; } r = f(1) + f(0) + typeof q;",
       "string:numberundefinedundefined"},
      {"function f(a, b) { return b; } function g(a, b) { return b; } f(1, 2); r = '' + g(3);", "string:undefined"},
      {"function f(a, b) { var t = a; return t; } function g(a, b) { return typeof t; } f(1); r = g(2) + f(3) + g(4);",
       "string:undefined3undefined"},
      {"function f(a) { var t; if (a) t = a; return t; } r = '' + f(1) + f() + f(2, 5);", "string:1undefined2"},
  });
  // Every call reports its string arguments under the parameters' names, kept activation or not.
  {
    jstest::Script s;
    ASSERT_EQ(s.Run("function f(p, q) { return p; } f('a', 'b'); f('c'); f(1, 'd', 'e');"), 0);
    std::vector<std::pair<std::string, std::string>> want = {{"p", "a"}, {"q", "b"}, {"p", "c"}, {"2", "e"}, {"q", "d"}};
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& rep : s.Reported)
      if (rep.first == "p" || rep.first == "q" || rep.first == "2") got.push_back(rep);
    EXPECT_EQ(got, want);
  }
  // Each call is charged as a new activation would be: a loop of calls still runs out of memory.
  jstest::Script s;
  s.I.Wall->Budget.Limit = size_t{4} << 20;
  s.I.StepLimit = 100000000;
  EXPECT_EQ(s.Run("function f(x) { return x; } for (var i = 0; ; i++) f(i);"), -2);
}

// Property tables search small tables entry by entry and larger ones through a hash index;
// these cases cross that border both ways with deletes and re-adds in between.
TEST(JsInterpreter, PropertyTablesGrowAndShrink) {
  RunScripts({
      {"var o = {}; for (var i = 0; i < 20; i++) o['k' + i] = i; for (i = 0; i < 20; i += 2) delete o['k' + i];"
       " var s = 0, n = 0; for (var k in o) { s += o[k]; n++; } r = n + ':' + s + ':' + o.k19 + ':' + o.k18;",
       "string:10:100:19:undefined"},
      {"var o = {}; for (var i = 0; i < 30; i++) { o['a' + i] = i; delete o['a' + (i - 1)]; } var n = 0;"
       " for (var k in o) n++; r = n + ':' + o.a29 + ':' + ('a28' in o);", "string:1:29:false"},
      {"var o = { b: 1, a: 2, c: 3 }; for (var i = 0; i < 12; i++) o['x' + i] = i; delete o.a; o.a = 9; var s = '';"
       " for (var k in o) if (k.length == 1) s += k + o[k]; r = s;", "string:a9b1c3"},
  });
}

// A name read again and again (in a loop) must follow every change of what the scope chain
// holds: a local made by eval, a with object that gains the name, a prototype of the global
// object, a delete, a function called in between.
TEST(JsInterpreter, RepeatedLookupsFollowTheChain) {
  RunScripts({
      {"var x = 1; function f() { var t = 0; for (var i = 0; i < 3; i++) { t += x; if (i == 0) eval('var x = 10'); } return t; } r = f();",
       "number:21"},
      {"var o = {}; var x = 1; var s = ''; with (o) { for (var i = 0; i < 3; i++) { s += x; if (i == 0) o.x = 2; } } r = s;",
       "string:122"},
      {"var o = { x: 2 }; var x = 1; var s = ''; with (o) { for (var i = 0; i < 3; i++) { s += x; if (i == 0) delete o.x; } } r = s;",
       "string:211"},
      {"var s = ''; for (var i = 0; i < 2; i++) { s += typeof zz; Object.prototype.zz = 1; } r = s;",
       "string:undefinednumber"},
      {"x = 1; var s = ''; for (var i = 0; i < 2; i++) { s += typeof x; delete x; } r = s;", "string:numberundefined"},
      {"var s = ''; function g() { return 'g'; } for (var i = 0; i < 3; i++) { s += g(); if (i == 1) g = function () { return 'h'; }; } r = s;",
       "string:ggh"},
      {"function f(n) { var t = ''; for (var i = 0; i < 2; i++) t += n; return n > 0 ? t + f(n - 1) : t; } r = f(2);",
       "string:221100"},
      {"var a = [5]; var s = ''; with (a) { for (var i = 0; i < 3; i++) { s += length; push(i); } } r = s;", "string:123"},
      {"var x = 'g'; function f(o) { with (o) { return x; } } r = f({ x: 'a' }) + f({ y: 1, x: 'b' }) + f({}) + f({ x: 'c' }) + f({ z: 0, x: 'd' });",
       "string:abgcd"},
      {"function f(a, b) { return a + b; } r = '' + f(1, 2) + f('x', 'y') + f(3);", "string:3xyNAN"},
      {"var p = { v: 'p' }; function F() {} F.prototype = p; var o = new F(); var s = '';"
       " with (o) { for (var i = 0; i < 2; i++) { s += typeof v; } } p.w = 1; with (o) { s += typeof w; } r = s;",
       "string:stringstringnumber"},
  });
}

// Arrays keep their elements apart from the named properties; these cases cross the border
// between the two (holes, far indexes that the elements later reach, truncation, for-in order).
TEST(JsInterpreter, ArrayElements) {
  RunScripts({
      {"var a = []; a[2] = 'c'; a[0] = 'a'; r = a.length + ':' + (1 in a) + ':' + a.join(',');", "string:3:false:a,,c"},
      {"var a = []; a[100] = 'far'; a[0] = 0; r = a.length;", "number:101"},
      {"var a = []; a[100] = 'far'; for (var i = 0; i < 100; i++) a[i] = i; a[101] = 'next';"
       " r = a[100] + ',' + a.length + ',' + a[99];", "string:far,102,99"},
      {"var a = ['x', 'y']; a[10] = 'z'; a.k = 1; var s = ''; for (var n in a) s += n + ','; r = s;",
       "string:0,1,10,k,"},
      {"var a = [1, 2, 3]; delete a[1]; r = (1 in a) + ',' + a.length + ',' + a.join('-');", "string:false,3,1--3"},
      {"var a = [1, 2, 3, 4]; a[1000] = 5; a.length = 2; r = a.length + ',' + (3 in a) + ',' + (1000 in a) + ',' + a.join();",
       "string:2,false,false,1,2"},
      {"var a = [1, 2, 3]; a.length = 5; a[4] = 'e'; r = a.join('-');", "string:1-2-3--e"},
      {"var a = []; for (var i = 0; i < 1000; i++) a.push(i); var s = 0; while (a.length) s += a.pop(); r = s + ',' + a.length;",
       "string:499500,0"},
      {"r = [5].hasOwnProperty('0') + ',' + [5].propertyIsEnumerable(0) + ',' + [5].hasOwnProperty('1');",
       "string:true,true,false"},
      {"var a = []; a['01'] = 1; a['1.0'] = 2; r = a.length + ',' + a['01'] + ',' + a[1];", "string:0,1,undefined"},
      {"var a = []; a[4294967295] = 1; a[4294967294] = 2; r = a.length;", "number:4294967295"},
      {"var a = ['p']; var s = ''; for (var n in a) { if (s == '') { a[1] = 'q'; a.z = 1; } s += n; } r = s;",
       "string:01z"},
      {"var a = [3, 1, 2]; a.sort(); a.reverse(); r = a.join('') + a.shift() + a.unshift(9, 8) + a.join('');",
       "string:321349821"},
  });
}

TEST(JsInterpreter, HostObjects) {
  struct {
    const char* script;
    const char* name;
    const char* value;
  } reported[] = {
      {"location = 'x.htm';", "window.location.href", "x.htm"},
      {"window.location = 'x.htm';", "window.location.href", "x.htm"},
      {"location.href = 'x.htm';", "window.location.href", "x.htm"},
      {"parent.location = 'y.htm';", "window.document.location", "y.htm"},
      {"document.forms[0].action = 'x.php';", "action", "x.php"},
      {"alert(1, 'x');", "HostFunction", "x"},
      {"alert(1, 'x');", "HostFunction", "1"},
      {"setTimeout('go()', 10);", "HostFunction", "go()"},
      {"window.open('a.htm');", "HostFunction", "a.htm"},
      {"var img = new Image(); img.src = 'pic.gif';", "src", "pic.gif"},
      {"var v = 'page.htm';", "window.v", "page.htm"},
  };
  for (const auto& c : reported) {
    jstest::Script s;
    EXPECT_GE(s.Run(c.script), 0) << c.script;
    EXPECT_TRUE(s.WasReported(c.name, c.value)) << c.script << " -> " << c.name;
  }
  RunScripts({
      {"r = document.forms.length;", "number:0"},
      {"document.forms.length = 3; r = document.forms.length;", "number:3"},
      {"r = document.forms[7] === document.forms.logo && document.forms[7] !== undefined;", "boolean:true"},
      {"document.forms[0].action = 'x.php'; r = document.forms[3].action;", "string:x.php"},
      {"r = typeof location.toString();", "string:string"},
      {"r = delete NaN;", "boolean:false"},
      {"var k = ''; for (var n in window) if (n == 'NaN' || n == 'undefined') k += n; r = k;", "string:"},
      {"r = window === self && window.window === window;", "boolean:true"},
      {"r = Object.prototype.toString.call(document.forms);", "string:[object Collection]"},
  });
  // Host properties the stub does not hold are asked of the hook with their dotted path.
  jstest::Script s;
  std::vector<std::string> asked;
  s.I.OnReadHostProperty = [&](TInterpret&, const std::string& n, uint8_t& kind, double&, std::string& text) {
    asked.push_back(n);
    kind = 3;
    text = "http://h/p";
  };
  EXPECT_EQ(s.Run("r = document.location.href + '|' + location.toString();"), 0);
  EXPECT_EQ(s.Show("r"), "string:http://h/p|http://h/p");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], "window.location.href");
}

// Interpreters on different threads share no mutable state.
TEST(JsInterpreter, ConcurrentSeparateInstances) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &results] {
      jstest::Script s;
      std::string src = "var acc = ''; for (var i = 0; i < 200; i++) acc = ('" + std::to_string(t) +
                        "' + i).replace(/(\\d)/g, '$1'); r = acc + Math.floor(Math.random());"
                        "var e = unescape(escape('\\xe9\\x80')).toUpperCase(); var s = [3, 1, 2].sort().join('');"
                        "var f = new Function('a', 'return eval(a)'); if (f('1 + 1') != 2 || s != '123' || e.charCodeAt(1) != 8364) r = 'bad';";
      s.Run(src);
      results[static_cast<size_t>(t)] = s.Show("r");
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(results[static_cast<size_t>(t)], "string:" + std::to_string(t) + "1990");
}

}  // namespace
}  // namespace tw::js
