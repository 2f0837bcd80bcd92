// The order in which expressions are evaluated, against node. Every case logs its side effects
// into r through L() and leaves a value in v; the interpreter and node run the same text and
// must give the same "r|v". The last rows are where this interpreter gives another answer on
// purpose: a name or member operand is a reference that is read when the instruction that
// consumes it runs (a call reads its arguments at the call, a binary operator its left operand
// after the right one is evaluated), and a binary operator converts its right operand first.
// Those rows state both answers, and node is checked to still give its own.
#include <gtest/gtest.h>

#include <sstream>

#include "js_test_util.h"
#include "support/test_support.h"

namespace tw::js {
namespace {

struct OrderCase {
  const char* script;  // sets v; calls L(x) to log x
  const char* node;    // "r|v" as node gives it
  const char* ours;    // "r|v" here when it differs from node, else nullptr
};

const OrderCase kCases[] = {
    // Arguments and callees.
    {"function g(a, b, c) { return [a, b, c].join(','); } var v = g(L('a'), L('b'), L('c'));", "a;b;c;|a,b,c", nullptr},
    {"function g(a, b) { return a + b; } var v = g(g(L(1), L(2)), g(L(3), L(4)));", "1;2;3;4;|10", nullptr},
    {"var i = 0; function g(a, b) { return a + ',' + b; } var v = g(i++, i);", "|0,1", nullptr},
    {"var o = { m: function (a, b) { return a + b; } }; var v = o[L('m')](L(1), L(2));", "m;1;2;|3", nullptr},
    {"var v = (L('f'), function (a) { return a; })(L('x'));", "f;x;|x", nullptr},
    {"function F(a, b) { this.s = a + '-' + b; } var v = new F(L('a'), L('b')).s;", "a;b;|a-b", nullptr},
    {"var a = []; var v = a.push(L(1), L(2)) + ':' + a.join(',');", "1;2;|2:1,2", nullptr},
    {"var re = /a/g; var s = 'aa'; function g(a, b) { return a + ',' + b; } var v = g(re.test(s), re.lastIndex);",
     "|true,1", nullptr},
    // Array and object literals: each element is taken when it is evaluated.
    {"var o = { x: 1 }; function f() { o.x = 2; return 0; } var v = [o.x, f(), o.x].join(',');", "|1,0,2", nullptr},
    {"var o = { x: 1 }; var v = [o.x = 5, o.x].join(',');", "|5,5", nullptr},
    {"var re = /a/g; var s = 'aa'; var v = [re.test(s), re.lastIndex].join(',');", "|true,1", nullptr},
    {"var o = { x: 1 }; function f() { o.x = 2; return 0; } var t = { a: o.x, b: f(), c: o.x }; var v = t.a + ',' + t.b + ',' + t.c;",
     "|1,0,2", nullptr},
    {"var v = [L('a'), L('b'), L('c')].length;", "a;b;c;|3", nullptr},
    {"var t = { p: L(1), q: L(2) }; var v = t.p + t.q;", "1;2;|3", nullptr},
    // Operators.
    {"var v = L('a') + L('b') + L('c');", "a;b;c;|abc", nullptr},
    {"var v = L(1) * L(2) - L(3);", "1;2;3;|-1", nullptr},
    {"var v = L(1) < L(2);", "1;2;|true", nullptr},
    {"var v = L('a') || L('b');", "a;|a", nullptr},
    {"var v = L(0) && L('b');", "0;|0", nullptr},
    {"var v = L(true) ? L('y') : L('n');", "true;y;|y", nullptr},
    {"var v = (L(1), L(2));", "1;2;|2", nullptr},
    {"var o = {}; var v = (o[L('k')] = L('x'));", "k;x;|x", nullptr},
    {"var a = [10, 20]; var i = 0; a[i] = (i = 1); var v = a.join(',');", "|1,20", nullptr},
    {"var i = 0; var v = i++ + i;", "|1", nullptr},
    {"var x = 1; var v = (x = 2) + x;", "|4", nullptr},
    {"var i = 0; var v = [i++, i++, i++].join(',');", "|0,1,2", nullptr},
    // Where the references are read late and the right operand converts first.
    {"var o = { x: 1 }; function f() { o.x = 2; return 0; } function g(a, b) { return a + ',' + b; } var v = g(o.x, f());",
     "|1,0", "|2,0"},
    {"var re = /a/g; var s = 'aa'; function g(a, b) { return a + ',' + b; } var v = g(re.lastIndex, re.test(s));",
     "|0,true", "|1,true"},
    {"var o = { x: 1 }; var v = o.x + (o.x = 5);", "|6", "|10"},
    {"var i = 0; var v = i + i++;", "|0", "|1"},
    {"var x = 1; x += (x = 5); var v = x;", "|6", "|10"},
    {"var a = { valueOf: function () { L('a'); return 1; } }; var b = { valueOf: function () { L('b'); return 2; } }; var v = a - b;",
     "a;b;|-1", "b;a;|-1"},
};

constexpr const char* kPrelude = "var r = ''; function L(x) { r += x + ';'; return x; }\n";

std::string Ours(const std::string& script) {
  jstest::Script s;
  int rc = s.Run(std::string(kPrelude) + script + "\nvar res = r + '|' + String(v);");
  if (rc != 0) return "run:" + std::to_string(rc);
  return ToString(s.Global("res")).str();
}

TEST(JsEvaluationOrder, AgainstNode) {
  std::string program;
  for (const auto& c : kCases)
    program += std::string("console.log((function () {\n") + kPrelude + c.script +
               "\nreturn r + '|' + String(v); })());\n";
  twtest::RunResult node = twtest::RunProgram({"timeout", "120", "node", "-"}, program);
  ASSERT_EQ(node.exitCode, 0) << "node failed or is missing";
  std::istringstream lines(node.out);
  for (const auto& c : kCases) {
    std::string nodeLine;
    ASSERT_TRUE(std::getline(lines, nodeLine)) << c.script;
    EXPECT_EQ(nodeLine, c.node) << "node: " << c.script;
    EXPECT_EQ(Ours(c.script), c.ours ? c.ours : c.node) << c.script;
  }
}

}  // namespace
}  // namespace tw::js
