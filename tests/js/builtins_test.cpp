// Built-in functions through scripts: each case evaluates one expression on a fresh interpreter
// and compares the kind and text of the result ("number:3", "string:abc", ...).
#include <gtest/gtest.h>

#include <cmath>

#include "js_test_util.h"

namespace tw::js {
namespace {

// The script text must be an expression, since it is placed inside parentheses. Cases that need
// statements wrap them in a function that is called at once. The expected text is the kind and
// value of the result, or "run:" and a negative code when the script itself ended in an error.
struct ExprCase {
  const char* expr;
  const char* want;
};

// Stores the expression in a global and shows it afterwards. The added parentheses let an object
// literal or a comma list stand as a value. Each call has its own interpreter, so a case that
// assigns to Math.PI or declares a global cannot affect the next.
std::string EvalExpr(const std::string& expr) {
  jstest::Script s;
  int r = s.Run("var r = (" + expr + ");");
  // An error at the top level gives "run:-2". One raised inside a called function ends that
  // function's body and the call yields undefined, so such cases expect "undefined:undefined"
  // instead.
  if (r < 0) return "run:" + std::to_string(r);
  return s.Show("r");
}

void RunTable(const std::vector<ExprCase>& cases) {
  // A mismatch does not stop the loop, and the expression is printed with it, so one run shows all
  // failing rows of a table.
  for (const auto& c : cases) EXPECT_EQ(EvalExpr(c.expr), c.want) << c.expr;
}

// parseInt computes in 32 bits: 2147483648 is 2^31 and wraps to -2^31, 4294967297 is 2^32+1 and
// wraps to 1. For "-2147483649" the digits wrap to -2147483647 first and the sign is applied last,
// giving 2147483647. Without a radix a leading 0 means octal, so "012" is 8+2 = 10, while an
// explicit 10 gives 12. No usable digit, or a radix of 1, gives NaN.
TEST(JsBuiltins, GlobalFunctions) {
  // parseFloat reads digits and one dot. A leading sign or a second dot gives NaN, and "1e3" stops
  // at the letter and gives 1. escape turns character entities into characters first, so "&nbsp;"
  // comes out as %A0. unescape copies incomplete or malformed sequences unchanged. Script strings
  // hold code page 1252 bytes, yet charCodeAt reports Unicode: %u20AC comes back as 8364, which is
  // 0x20AC.
  RunTable({
      {"parseInt('  42abc')", "number:42"},
      {"parseInt('-0x1A')", "number:-26"},
      {"parseInt('012')", "number:10"},
      {"parseInt('012', 10)", "number:12"},
      {"parseInt('0x')", "number:NAN"},
      {"parseInt('z', 36)", "number:35"},
      {"parseInt('1', 1)", "number:NAN"},
      {"parseInt('2147483648')", "number:-2147483648"},  // 32-bit arithmetic that wraps
      {"parseInt('4294967297')", "number:1"},
      {"parseInt('-2147483649')", "number:2147483647"},
      {"parseInt('ffffffff', 16)", "number:-1"},
      {"parseInt('0x0x1F', 16)", "number:0"},
      {"parseInt('')", "number:NAN"},
      {"parseInt('   ')", "number:NAN"},
      {"parseInt('+7')", "number:7"},
      {"parseInt('ff', 16)", "number:255"},
      {"parseInt('9', 8)", "number:NAN"},
      {"parseFloat('3.25kg')", "number:3.25"},
      {"parseFloat(' .5')", "number:0.5"},
      {"parseFloat('+1')", "number:NAN"},
      {"parseFloat('-1.5')", "number:NAN"},
      {"parseFloat('1e3')", "number:1"},
      {"parseFloat('1.2.3')", "number:NAN"},
      {"parseFloat('.')", "number:0"},
      {"parseFloat('12px')", "number:12"},
      {"escape('a b&amp;c')", "string:a%20b&c"},
      {"escape('x&nbsp;y')", "string:x%A0y"},
      {"escape('\"q\"')", "string:\"q\""},
      {"escape('\\x80')", "string:%u20AC"},  // the euro sign of code page 1252
      {"escape('\\xe9')", "string:%E9"},
      {"unescape('%41')", "string:A"},
      {"unescape('%u0041')", "string:A"},
      {"unescape('100%')", "string:100%"},
      {"unescape('%4')", "string:%4"},
      {"unescape('%zz')", "string:%zz"},
      {"unescape('%u20AC').charCodeAt(0)", "number:8364"},
      {"isFinite('12')", "boolean:true"},
      {"isFinite(1/0)", "boolean:false"},
      {"isNaN('abc')", "boolean:true"},
      {"isNaN('')", "boolean:false"},
  });
}

// Rows of the form 1/x tell the two zeros apart, which print alike: 1/-0 is -INF and 1/0 is INF.
// They pin down that max prefers 0 over -0, min prefers -0, and that round, ceil, sqrt and atan2
// keep the sign of a zero result.
TEST(JsBuiltins, MathFunctions) {
  // round takes halves upward, so 2.5 gives 3 but -2.5 gives -2. The values around 3000000000 lie
  // above 2^31 and would show a detour through a 32-bit integer. An assignment to Math.PI is
  // ignored without an error, and for-in finds no names in Math. The random loop takes 100 samples
  // and checks the range from 0 up to but not including 1.
  RunTable({
      {"Math.max()", "number:-INF"},
      {"Math.min()", "number:INF"},
      {"Math.max(1, 'x', 3)", "number:NAN"},
      {"Math.max('7', 3)", "number:7"},
      {"1/Math.max(-0, 0)", "number:INF"},
      {"1/Math.min(0, -0)", "number:-INF"},
      {"Math.round(2.5)", "number:3"},
      {"Math.round(-2.5)", "number:-2"},
      {"1/Math.round(-0.2)", "number:-INF"},
      {"1/Math.ceil(-0.5)", "number:-INF"},
      {"Math.floor(-0.5)", "number:-1"},
      {"Math.floor(3000000000.5)", "number:3000000000"},  // no 32-bit wrap
      {"Math.ceil(-3000000000.5)", "number:-3000000000"},
      {"Math.round(1e20)", "number:1E20"},
      {"Math.pow(-8, 1/3)", "number:NAN"},
      {"Math.pow(NaN, 0)", "number:1"},
      {"Math.pow(1, Infinity)", "number:NAN"},
      {"Math.pow(2, 10)", "number:1024"},
      {"1/Math.pow(-Infinity, -3)", "number:-INF"},
      {"Math.pow(-0, -3)", "number:-INF"},
      {"Math.atan2(0, -0)", "number:3.14159265358979"},
      {"1/Math.atan2(-0, 1)", "number:-INF"},
      {"Math.atan2(Infinity, -Infinity)", "number:2.35619449019234"},
      {"Math.log(0)", "number:-INF"},
      {"1/Math.sqrt(-0)", "number:-INF"},
      {"Math.sqrt(-1)", "number:NAN"},
      {"Math.exp(-Infinity)", "number:0"},
      {"Math.abs('-3')", "number:3"},
      {"Math.acos(2)", "number:NAN"},
      {"Math.cos(Infinity)", "number:NAN"},
      {"(function(){ for (var i = 0; i < 100; i++) { var x = Math.random(); if (x < 0 || x >= 1) return false; } return true; })()",
       "boolean:true"},
      {"(Math.PI = 3, Math.PI)", "number:3.14159265358979"},
      {"(function(){ var n = 0; for (var k in Math) n++; return n; })()", "number:0"},
  });
}

// A function called without a this value gets the global object, which is why
// toString.call(undefined) names the window. A method applied to the wrong kind of object, such as
// Boolean's toString to a number, ends the run with -2. Numbers in locale form have two decimals
// and no group separator: 1234.5 becomes "1234.50".
TEST(JsBuiltins, ObjectAndFunctionPrototypes) {
  // The radix rows can be worked by hand: 255 is 7*36+3, so -255 in base 36 is "-73", and one half
  // in base 2 is "0.1". A single number given to Array is a length, so -1 and 2.4 are errors,
  // while '3' is text and becomes the one element. String, Number and Boolean called without
  // arguments return the empty value of their kind, and Error works without new.
  RunTable({
      {"Object.prototype.toString.call(undefined)", "string:[object window]"},
      {"({}).hasOwnProperty('toString')", "boolean:false"},
      {"[].propertyIsEnumerable('length')", "boolean:false"},
      {"({a:1}).propertyIsEnumerable('a')", "boolean:true"},
      {"Boolean.prototype.toString.call(1)", "run:-2"},
      {"(0.1).toLocaleString()", "string:0.10"},
      {"(1234.5).toLocaleString()", "string:1234.50"},
      {"(255).toString(16)", "string:ff"},  // the radix is honoured
      {"(255).toString(2)", "string:11111111"},
      {"(-255).toString(36)", "string:-73"},
      {"(0.5).toString(2)", "string:0.1"},
      {"(255).toString(10)", "string:255"},
      {"(255).toString(1)", "run:-2"},
      {"Math.max.apply(null, [1, 5, 3])", "number:5"},
      {"(function(){ function f(){ return 1; } return f.apply(this, arguments); })()", "undefined:undefined"},
      {"(function(){ var self = this; function f(){ return this; } return f.call() === self; })()",
       "boolean:true"},
      {"(function(){ function f(a, b){ return typeof b; } return f.apply(null, [1]); })()",
       "string:undefined"},
      {"String.prototype.indexOf.length", "number:1"},
      {"Function('return 7')()", "number:7"},
      {"new Function('a', 'b', 'return a + b')(1, 2)", "number:3"},
      {"typeof new Function()()", "string:undefined"},
      {"new Array(3).length", "number:3"},
      {"new Array(3, 4).length", "number:2"},
      {"new Array('3')[0]", "string:3"},
      {"new Array(-1)", "run:-2"},
      {"new Array(2.4)", "run:-2"},
      {"String()", "string:"},
      {"String(5)", "string:5"},
      {"Number()", "number:0"},
      {"Boolean()", "boolean:false"},
      {"Error('x').message", "string:x"},
      {"new Error('x').name", "string:Error"},
      {"new TypeError().name", "string:TypeError"},
  });
}

// Negative positions differ between the methods: slice(-2) counts from the end and gives "ef", but
// substr(-2, 2) starts at 0 and gives "ab". substring swaps its arguments when they are reversed,
// so (4, 1) yields positions 1 to 3, while slice leaves (4, 1) empty. In "abcabc"
// lastIndexOf('bc', 5) passes over the match at 4, which covers positions 4 and 5, and finds the
// one at 1.
TEST(JsBuiltins, StringMethods) {
  // fromCharCode ends its result at the first zero code: 65, 0, 66 gives "A". An array of 5000
  // unset elements supplies undefined, which converts to zero, and so gives an empty string. The
  // row with 3000 real codes shows that a long argument list itself arrives complete. Case mapping
  // goes through Unicode, so the byte 0xFF becomes character 376 in upper case.
  RunTable({
      {"'abc'.charAt(3)", "string:"},
      {"'abc'.charAt(1)", "string:b"},
      {"'abc'.charCodeAt(-1)", "number:NAN"},
      {"'\\x80'.charCodeAt(0)", "number:8364"},
      {"'abc'.indexOf('')", "number:-1"},
      {"'abcabc'.indexOf('c', 3)", "number:5"},
      {"'abcabc'.lastIndexOf('bc')", "number:4"},
      {"'abcabc'.lastIndexOf('bc', 5)", "number:1"},
      {"'aaa'.lastIndexOf('aa')", "number:1"},
      {"'abcdef'.slice(-2)", "string:ef"},
      {"'abcdef'.slice(1, -1)", "string:bcde"},
      {"'abcdef'.slice(4, 1)", "string:"},
      {"'abcdef'.substr(-2, 2)", "string:ab"},
      {"'abcdef'.substr(2)", "string:cdef"},
      {"'abcdef'.substring(4, 1)", "string:bcd"},
      {"'abcdef'.substring(NaN, 2)", "string:ab"},
      {"String.fromCharCode(72, 105)", "string:Hi"},
      {"String.fromCharCode(65, 0, 66)", "string:A"},
      {"String.fromCharCode(8364).charCodeAt(0)", "number:8364"},
      {"'x'.concat(1, null, undefined)", "string:x1nullundefined"},
      {"'AbC'.toLowerCase()", "string:abc"},
      {"'AbC'.toUpperCase()", "string:ABC"},
      {"'\\xe9t\\xe9'.toUpperCase() == '\\xc9T\\xc9'", "boolean:true"},
      {"'\\xff'.toUpperCase().charCodeAt(0)", "number:376"},
      {"String.fromCharCode.apply(null, new Array(5000)).length", "number:0"},
      {"(function(){ var a = []; for (var i = 0; i < 3000; i++) a[i] = 65; return String.fromCharCode.apply(null, a).length; })()",
       "number:3000"},
  });
}

// A string given to replace is literal text and replaces the first match only, whereas search
// turns its string into a pattern, so '.' matches at 0. In replacement text, $12 with two groups
// means group 1 followed by a "2", while $0 and $3 name no group and are copied as they stand. A
// function receives the match, the groups, the position and the whole text, and its result is
// inserted without expanding "$1".
TEST(JsBuiltins, PatternMethods) {
  RunTable({
      {"'a-b-c'.replace('-', '+')", "string:a+b-c"},
      {"'a-b-c'.replace(/-/g, '+')", "string:a+b+c"},
      {"'a.b'.replace('.', '!')", "string:a!b"},
      {"'john smith'.replace(/(\\w+)\\s(\\w+)/, '$2, $1')", "string:smith, john"},
      {"'ab'.replace(/(a)/, '$1x')", "string:axb"},
      {"'xy'.replace('x', 'x$$y')", "string:x$yy"},
      {"'ab'.replace(/(a)(b)/, '$3')", "string:$3"},
      {"'ab'.replace(/(a)(b)/, '$0')", "string:$0"},
      {"'ab'.replace(/(a)(b)/, '$12')", "string:a2"},
      {"'aaa'.replace(/a/g, '')", "string:"},
      {"'  x'.replace(/^\\s+/g, '')", "string:x"},
      {"'abc'.replace(/b/, '[$&|$\\']')", "string:a[b|c]c"},
      {"'abc'.replace(/b/, '[$`]')", "string:a[a]c"},
      {"'abc'.replace(/(b)/, '$+')", "string:abc"},
      {"'abc'.replace(/b/, function(m, p, s){ return '<' + m + p + s.length + '$1>'; })",
       "string:a<b13$1>c"},
      {"'a1b2'.replace(/(\\d)/g, function(m, d){ return '[' + d + ']'; })", "string:a[1]b[2]"},
      {"'abc'.match(/x/)", "null:null"},
      {"'a1b2'.match(/\\d/g).join(',')", "string:1,2"},
      {"'a1b2'.match(/\\d/g).length", "number:2"},
      {"'a1b2'.match(/b(\\d)/)[1]", "string:2"},
      {"'a1b2'.match(/b(\\d)/).index", "number:2"},
      {"'a.b'.search('.')", "number:0"},
      {"'abc'.search(/c/)", "number:2"},
      {"'abc'.search(/x/)", "number:-1"},
      {"'a,,b'.split(',').join('|')", "string:a||b"},
      {"',a'.split(',').length", "number:2"},
      {"'ab,'.split(',').length", "number:2"},
      {"'abc'.split('').join('|')", "string:a|b|c"},
      {"'a1b2c'.split(/(\\d)/).join('|')", "string:a|1|b|2|c"},
      {"'a,b,c'.split(',', 2).join('|')", "string:a|b"},
      {"'abc'.split()[0]", "string:abc"},
      {"'abc'.split().length", "number:1"},
      {"'abc'.split(/(?:)/).join('|')", "string:a|b|c"},
      {"''.split(',').length", "number:1"},
      {"''.split(/x*/).length", "number:0"},
      {"'a b  c'.split(/\\s+/).join('|')", "string:a|b|c"},
      {"(function(){ var r = /a/g; 'aaa'.replace(r, 'b'); return r.lastIndex; })()", "number:0"},
      {"'x'.replace(/(/, 'y')", "run:-2"},
      {"'x'.match(new RegExp('a('))", "run:-2"},
  });
}

// A global pattern carries its position in lastIndex between calls. In the first row the matches
// add "1" and 2, then "2" and 4, and the failed third call resets the position to 0, giving
// "12240". Patterns without the g flag leave lastIndex at 0, and a start beyond the text fails and
// resets it too. Building a malformed pattern succeeds, and the error appears at its first use.
TEST(JsBuiltins, RegExpObjects) {
  // The earliest start wins even over a shorter match: a{1,2}?b fails at 0 in "aaab", where at
  // most two letters precede the b, and matches "aab" at 1. \12 refers to group 12 if there is one
  // and is otherwise the octal code of a line feed. In the depth rows, 14 doublings give 16384
  // repeats of the group and exceed the bound, while 6 give 64 and a length of 128. Repeating a
  // single character takes no such depth, so 65536 letters pass.
  RunTable({
      {"(function(){ var r = /a(\\d)/g, s = 'a1a2', out = ''; var m; while ((m = r.exec(s)) != null) out += m[1] + r.lastIndex; return out + r.lastIndex; })()",
       "string:12240"},
      {"(function(){ var r = /a/; r.exec('aa'); r.exec('aa'); return r.lastIndex; })()", "number:0"},
      {"(function(){ var r = /a/g; r.lastIndex = 9; return r.exec('aa') === null && r.lastIndex === 0; })()",
       "boolean:true"},
      {"(function(){ var r = /a/g; r.test('aa'); return r.lastIndex; })()", "number:1"},
      {"new RegExp('a/b', 'gi').toString()", "string:/a/b/gi"},
      {"/x/m.toString()", "string:/x/m"},
      {"RegExp.prototype.exec.call({}, 'a')", "run:-2"},
      {"(function(){ var r = /ab/g; var n = new RegExp(r); return n !== r && n.source == 'ab' && n.global; })()",
       "boolean:true"},
      {"new RegExp(/ab/, 'i')", "run:-2"},
      {"(function(){ var r = /ab/; return RegExp(r) === r; })()", "boolean:true"},
      {"typeof new RegExp('a(')", "string:object"},
      {"/a.*c/.exec('abc\\nxc')[0]", "string:abc"},
      {"/a.*c/.exec('abxc')[0]", "string:abxc"},
      {"/a.*?c/.exec('abcbc')[0]", "string:abc"},
      {"/(a)|b/.exec('b')[1]", "string:"},
      {"/(a)?b/.exec('b')[1]", "string:"},
      {"/\\1(a)/.exec('aa')", "null:null"},
      {"/[z-a]/.exec('abc')", "null:null"},
      {"/[\\xe0-\\xff]/.test('\\xff')", "boolean:true"},
      {"/x/i.test('\\xff')", "boolean:true"},
      {"/\\xe9/i.test('\\xc9')", "boolean:true"},
      {"/a{1,2}?b/.exec('aaab').index", "number:1"},
      {"/a{1,2}?b/.exec('aaab')[0]", "string:aab"},
      {"/^b/m.exec('a\\nb').index", "number:2"},
      {"/a$/m.exec('a\\nb').index", "number:0"},
      {"/abc*/.exec('abccc')[0]", "string:abccc"},
      {"/(ab)*/.exec('ababx')[0]", "string:abab"},
      {"/a{2,3}/.exec('aaaa')[0]", "string:aaa"},
      {"/a{2,3}/.test('a')", "boolean:false"},
      {"typeof new RegExp('a{,3}').compiled", "string:undefined"},
      {"new RegExp('a{,3}').test('a')", "run:-2"},
      {"/{x/.test('{x')", "boolean:true"},
      {"/\\x4/.test('x4')", "boolean:true"},
      {"/\\x41/.test('A')", "boolean:true"},
      {"/\\u0041/.test('A')", "boolean:true"},
      {"/\\u1234/.test('4')", "boolean:true"},
      {"/[]/.test('a')", "boolean:false"},
      {"/[^]/.test('\\n')", "boolean:true"},
      {"/a)b/.test('a')", "boolean:true"},
      {"/(?:ab)+/.exec('ababc')[0]", "string:abab"},
      {"/a(?=b)/.exec('acab').index", "number:2"},
      {"/a(?!b)/.exec('abac').index", "number:2"},
      {"/\\bfoo\\b/.test('a foo b')", "boolean:true"},
      {"/\\Boo/.test('foo')", "boolean:true"},
      {"/(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)\\12/.test('abcdefghijkll')", "boolean:true"},
      {"/\\12/.test('\\n')", "boolean:true"},
      {"/[\\d-z]/.test('-')", "boolean:true"},
      {"/^(\\w+)@(\\w+)\\.com$/.exec('me@site.com')[2]", "string:site"},
      {"/(a*)*b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')", "boolean:false"},
      // Patterns that backtrack exponentially in other matchers end quickly.
      {"/(a|a)*b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')", "boolean:false"},
      {"/(x+x+)+y/.test('xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx')", "boolean:false"},
      {"/(.*a){12}x/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')", "boolean:false"},
      {"/(a|b|ab)*?c/.test('abababababababababababababababababababab')", "boolean:false"},
      {"/(?:a?){30}a{30}/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaa')", "boolean:false"},
      {"/(.*?,){13}z/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaa,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,')", "boolean:false"},
      {"/((a+)+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')", "boolean:false"},
      // A starred group over a long text ends at the depth bound instead of the native stack:
      // the error ends the function body, whose call yields undefined.
      {"(function(){ var s = 'ab'; for (var i = 0; i < 14; i++) s += s; return /(ab)*/.exec(s)[0].length; })()",
       "undefined:undefined"},
      {"(function(){ var s = 'ab'; for (var i = 0; i < 6; i++) s += s; return /(ab)*/.exec(s)[0].length; })()",
       "number:128"},
      {"(function(){ var s = 'a'; for (var i = 0; i < 16; i++) s += s; return /a*/.exec(s)[0].length; })()",
       "number:65536"},
  });
}

// concat opens arrays one level deep: 1, [2, 3], 4 and 5 make four elements, and holes stay holes.
// The default sort compares as text, which puts 10 before 9. Undefined values go behind all others
// and holes behind those, with the length unchanged. splice without a count removes nothing, and a
// negative start counts from the end, so -2 in three elements means index 1.
TEST(JsBuiltins, ArrayMethods) {
  // In the row with 300 elements, 37 and 300 share no factor, so the products modulo 300 give each
  // number from 0 to 299 once and the sorted value must equal its index. The row with k and n
  // checks stability: equal keys keep their order, giving b, d, then a, c. join and push also work
  // on plain objects, and push creates the missing length property.
  RunTable({
      {"(function(){ var a = [1, [2, 3]].concat(4, [5]); return a.length + ':' + a[1].length + ':' + a[3]; })()",
       "string:4:2:5"},
      {"(function(){ var h = [1]; h[2] = 3; var a = [].concat(h); return a.length + ':' + (1 in a); })()",
       "string:3:false"},
      {"[3, 1, 2].sort().join()", "string:1,2,3"},
      {"[10, 9, 1].sort().join()", "string:1,10,9"},
      {"[10, 9, 1].sort(function(a, b){ return a - b; }).join()", "string:1,9,10"},
      {"(function(){ var a = [1, undefined, 0].sort(); return a[0] + ',' + a[1] + ',' + typeof a[2]; })()",
       "string:0,1,undefined"},
      {"(function(){ var a = []; a[0] = 'b'; a[3] = 'a'; a.sort(); return a[0] + a[1] + a.length + (2 in a) + (3 in a); })()",
       "string:ab4falsefalse"},
      {"(function(){ var a = [1, 2, 3]; var r = a.splice(1); return r.length + ':' + a.join(); })()",
       "string:0:1,2,3"},
      {"(function(){ var a = [1, 2, 3]; var r = a.splice(-2, 1, 'a', 'b'); return r.join() + ':' + a.join(); })()",
       "string:2:1,a,b,3"},
      {"(function(){ var a = [1, 2, 3, 4]; var r = a.splice(0, 3, 'x'); return r.join() + ':' + a.join() + ':' + a.length; })()",
       "string:1,2,3:x,4:2"},
      {"(function(){ var a = []; for (var i = 0; i < 300; i++) a[i] = (i * 37) % 300; a.sort(function(x, y){ return x - y; }); for (var i = 0; i < 300; i++) if (a[i] !== i) return false; return true; })()",
       "boolean:true"},
      {"(function(){ var a = [{k: 1, n: 'a'}, {k: 0, n: 'b'}, {k: 1, n: 'c'}, {k: 0, n: 'd'}]; a.sort(function(x, y){ return x.k - y.k; }); return a[0].n + a[1].n + a[2].n + a[3].n; })()",
       "string:bdac"},
      {"[].pop()", "undefined:undefined"},
      {"[1, 2].push(3, 4)", "number:4"},
      {"[1, 2].unshift(0)", "number:3"},
      {"(function(){ var a = [1, 2]; a.unshift(0, 9); return a.join(); })()", "string:0,9,1,2"},
      {"(function(){ var a = [1, 2, 3]; var x = a.shift(); return x + ':' + a.join() + ':' + a.length; })()",
       "string:1:2,3:2"},
      {"(function(){ var a = [1, 2, 3]; var x = a.pop(); return x + ':' + a.length; })()", "string:3:2"},
      {"[1, 2].toLocaleString()", "string:1.00; 2.00"},
      {"[null, undefined, 1].join('-')", "string:--1"},
      {"[1, 2, 3].reverse().join()", "string:3,2,1"},
      {"(function(){ var a = [1]; a[2] = 3; a.reverse(); return a[0] + ':' + (1 in a) + ':' + (2 in a); })()",
       "string:3:false:true"},
      {"[1, 2, 3, 4].slice(1, -1).join()", "string:2,3"},
      {"[1, 2, 3].slice(-2).join()", "string:2,3"},
      {"[1, 2, 3].slice(2, 1).length", "number:0"},
      {"[1, 2, 3].toString()", "string:1,2,3"},
      {"Array.prototype.toString.call({})", "run:-2"},
      {"(function(){ var o = {length: 2, 0: 'a', 1: 'b'}; return Array.prototype.join.call(o, '+'); })()",
       "string:a+b"},
      {"(function(){ var o = {}; Array.prototype.push.call(o, 'x'); return o.length + o[0]; })()",
       "string:1x"},
  });
}

// push takes a shorter way when the array's elements reach its length; these cases are the
// arrays where they do not (holes past the end, far indexes, a length set by hand) and the
// ways a push can end part way.
TEST(JsBuiltins, PushOntoEveryKindOfArray) {
  // New elements go to the index given by length, not to the first hole: after a[17] is set, 17
  // pushes fill 18 to 34 and a[16] stays unset. Deleting an element does not shorten the array
  // either. The for-in count of 101 is 100 indexes plus the property x. A length of 4294967294 has
  // room for one more element, while at 4294967295 the push raises an error, so the function
  // yields undefined.
  RunTable({
      {"(function(){ var a = [1]; a.length = 3; a.push('x'); return a.length + ':' + a[3] + ':' + (1 in a); })()",
       "string:4:x:false"},
      {"(function(){ var a = []; a[40] = 1; var n = a.push(2); return n + ':' + a[41] + ':' + (0 in a); })()",
       "string:42:2:false"},
      {"(function(){ var a = [1, 2, 3]; a.length = 1; a.push(9); return a.join(); })()", "string:1,9"},
      {"(function(){ var a = [1]; delete a[0]; a.push(2); return a.length + ':' + (0 in a) + ':' + a[1]; })()",
       "string:2:false:2"},
      {"(function(){ var a = [1, 2]; return a.push() + ':' + a.length; })()", "string:2:2"},
      {"(function(){ var a = []; a.x = 1; for (var i = 0; i < 100; i++) a.push(i); var n = 0;"
       " for (var k in a) n++; return n + ':' + a.length + ':' + a[99]; })()",
       "string:101:100:99"},
      {"(function(){ var a = []; a[17] = 'far'; for (var i = 0; i < 17; i++) a.push(i); return a.length + ':' + a[16] + ':' + a[17]; })()",
       "string:35:undefined:far"},
      {"(function(){ var a = []; a.length = 4294967294; a.push(1); return a.length; })()", "number:4294967295"},
      {"(function(){ var a = []; a.length = 4294967295; a.push(1); return 'not reached'; })()", "undefined:undefined"},
  });
  // The step limit falls inside the push: the length still names exactly the elements put.
  std::string script = "a.push(";
  // Forty separate arguments in one call give the limit many places to fall between two elements.
  for (int i = 0; i < 40; ++i) script += std::string(i ? ", " : "") + "'v" + std::to_string(i) + "'";
  script += ");";
  // The limit is raised one step at a time, so the stop is tried at each point the range covers,
  // including before the first element is stored.
  for (int32_t limit = 1; limit < 80; ++limit) {
    jstest::Script s;
    ASSERT_EQ(s.Run("var a = ['s'];"), 0);
    // The low limit applies to the push alone. The array is created before it, and the limit is
    // lifted again before the script that inspects the outcome, which would otherwise be cut short
    // as well.
    s.I.StepLimit = limit;
    int r = s.Run(script);
    s.I.StepLimit = 1000000;
    // Nothing may exist at index n, and index n-1 must exist. A length updated too early would
    // break the second condition, and one updated too late the first.
    ASSERT_EQ(s.Run("var n = a.length; var last = n - 1; r = n + ':' + (n in a) + ':' + (last in a) + ':' + a[last];"), 0);
    std::string shown = s.Show("r");
    int n = static_cast<int>(s.Global("n").Num);
    // Index 0 holds "s" and index k holds "v" with k-1, so the last index n-1 holds "v" with n-2.
    // With n = 3 that is "v1". A length of 1 means that the run stopped before anything was
    // stored.
    std::string last = n == 1 ? "s" : "v" + std::to_string(n - 2);
    EXPECT_EQ(shown, "string:" + std::to_string(n) + ":false:true:" + last) << "limit " << limit << " run " << r;
    // Every string put is reported under its index, as a put of that name reports it.
    std::vector<std::pair<std::string, std::string>> want_reports;
    // For n = 3 this expects the pairs "1" with "v0" and "2" with "v1", in that order. A report
    // for an element that was not stored, or a stored one without a report, makes the lists
    // differ.
    for (int k = 1; k < n; ++k) want_reports.emplace_back(std::to_string(k), "v" + std::to_string(k - 1));
    std::vector<std::pair<std::string, std::string>> got;
    // Index 0 comes from the setup and the script's variables do not start with a digit, so this
    // filter leaves just the reports of the pushed elements.
    for (const auto& rep : s.Reported)
      if (!rep.first.empty() && rep.first[0] >= '1' && rep.first[0] <= '9') got.push_back(rep);
    EXPECT_EQ(got, want_reports) << "limit " << limit;
  }
}

// Sort reads the values once and writes back what moved: in place into an array whose elements
// fill its length, by name into anything else; the compare function may change the array
// meanwhile.
TEST(JsBuiltins, SortWritesBackIntoEveryKindOfArray) {
  // The values are held apart while the compare function runs, so setting the length to 0 loses
  // nothing and a 9 pushed meanwhile stays behind the three sorted values. Sorting by name leaves
  // holes at the end: 2, 1 and 0 in an array of length 6 become 0, 1, 2 and three holes. An object
  // that cannot be called falls back to the default order, and a compare result that is an object
  // is converted to a number. With Math.max just the length is checked, since it defines no order.
  RunTable({
      {"(function(){ var a = [3, 1, 2]; a.sort(function(x, y){ a.length = 0; return x - y; }); return a.length + ':' + a.join(); })()",
       "string:3:1,2,3"},
      {"(function(){ var a = [3, 1, 2]; a.sort(function(x, y){ a.push(9); return x - y; }); return a.slice(0, 4).join() + ':' + (a.length > 4); })()",
       "string:1,2,3,9:true"},
      {"(function(){ var a = [3, 1, 2]; a.x = 'k'; a.sort(); var n = 0; for (var k in a) n++; return a.join() + ':' + n; })()",
       "string:1,2,3:4"},
      {"(function(){ var o = {0: 'b', 1: 'c', 2: 'a', length: 3}; Array.prototype.sort.call(o); return o[0] + o[1] + o[2] + o.length; })()",
       "string:abc3"},
      {"(function(){ var a = [2, 1]; a[5] = 0; a.sort(function(x, y){ return x - y; }); return a.join() + ':' + a.length + (3 in a) + (5 in a); })()",
       "string:0,1,2,,,:6falsefalse"},
      {"(function(){ var a = [2, undefined, 1]; a.sort(function(x, y){ return x - y; }); return a[0] + ',' + a[1] + ',' + typeof a[2]; })()",
       "string:1,2,undefined"},
      {"[3, 1, 2].sort(Math.max).length", "number:3"},
      {"[3, 1, 2].sort({}).join()", "string:1,2,3"},
      {"(function(){ var a = [2, 1]; return a.sort(function(x, y){ return { valueOf: function(){ return x - y; } }; }).join(); })()",
       "string:1,2"},
  });
  // Strings written back are reported under their index, as puts of those names report them.
  jstest::Script s;
  // Each of the three indexes ends with a value other than its first one, so these reports cannot
  // stem from the array literal.
  ASSERT_EQ(s.Run("var a = ['b', 'c', 'a']; a.sort(function(x, y){ return x < y ? -1 : 1; });"), 0);
  EXPECT_TRUE(s.WasReported("0", "a"));
  EXPECT_TRUE(s.WasReported("1", "b"));
  EXPECT_TRUE(s.WasReported("2", "c"));
  // The step limit falls anywhere in the sort: the array is left as it was or wholly sorted.
  for (int32_t limit = 1; limit < 160; ++limit) {
    // A new interpreter for each limit makes sure that the sort starts from the same unsorted
    // array.
    jstest::Script t;
    ASSERT_EQ(t.Run("var a = [5, 11, 3, 8, 1, 12, 7, 2, 10, 4, 9, 6];"), 0);
    t.I.StepLimit = limit;
    // The return code is not checked, because low limits stop the run and high ones let it finish.
    // What counts is the content of the array afterwards.
    t.Run("a.sort(function(x, y){ return x - y; });");
    t.I.StepLimit = 1000000;
    ASSERT_EQ(t.Run("r = a.join();"), 0);
    std::string got = t.Show("r");
    // A stop during the comparisons must leave the first text and a completed sort the second. Any
    // mixture would mean that the limit can interrupt the writing back, with values lost or
    // doubled.
    EXPECT_TRUE(got == "string:5,11,3,8,1,12,7,2,10,4,9,6" || got == "string:1,2,3,4,5,6,7,8,9,10,11,12")
        << "limit " << limit << ": " << got;
  }
}

// eval returns the value of its last expression, undefined for a declaration alone, and its
// argument unchanged if that is not a string. It runs in the scope of its caller: it reads local
// variables, and what it declares inside a function is gone outside. Code made by new Function
// also sees the variables of the function that created it here, so typeof v is "number".
TEST(JsBuiltins, EvalScoping) {
  // In the row with 'x(' the syntax error ends the surrounding function too: done = 2 is not
  // reached and the call yields undefined, not 1. In the last row the parentheses added by
  // EvalExpr make the comma a sequence, so g is declared before it is called.
  RunTable({
      {"eval('1+2')", "number:3"},
      {"eval('var q = 5')", "undefined:undefined"},
      {"(eval('var q = 5'), q)", "number:5"},
      {"eval(42)", "number:42"},
      {"eval('')", "undefined:undefined"},
      {"(function(){ var local = 4; eval('var inner = local + 1'); return inner; })()", "number:5"},
      {"(function(){ eval('var only = 1'); return typeof only; })() + typeof only", "string:numberundefined"},
      {"(function(){ var done = 1; eval('x('); done = 2; return done; })()", "undefined:undefined"},
      {"(function(){ var v = 3; var f = new Function('return typeof v'); return f(); })()", "string:number"},
      {"eval('this') === this", "boolean:true"},
      {"eval('function g(){ return 9; }'), g()", "number:9"},
  });
}

// Work inside built-ins counts against the step limit: a long scan or join ends the run at
// the limit (-3) instead of running unbounded.
TEST(JsBuiltins, BuiltinWorkChargedToSteps) {
  // Each heavy script needs few statements of its own, so the built-in must use up the limit: 17
  // doublings give 131072 characters to scan, and the two arrays have a length of 4000000 without
  // a single element. The light ones, five elements and 32 characters, show that ordinary use
  // still fits.
  struct Case {
    const char* script;
    int want;
  } cases[] = {
      {"var s = 'a'; for (var i = 0; i < 17; i++) s += s; var r = /x/.test(s);", -3},
      {"var a = []; a.length = 4000000; var r = a.join('');", -3},
      {"var a = []; a.length = 4000000; a.reverse();", -3},
      {"var a = [5, 4, 3, 2, 1]; a.sort(); var r = a.join('');", 0},
      {"var s = 'a'; for (var i = 0; i < 5; i++) s += s; var r = s.replace(/a/g, 'b');", 0},
  };
  for (const auto& c : cases) {
    jstest::Script s;
    // Set before the run, so the loops that build the text are charged to the same 2000 steps as
    // the built-in.
    s.I.StepLimit = 2000;
    EXPECT_EQ(s.Run(c.script), c.want) << c.script;
    // The count must stop exactly at the limit. A built-in that charges a large amount at once may
    // not push it beyond.
    if (c.want == -3) EXPECT_EQ(s.I.StepsDone, 2000) << c.script;
  }
}

// Strings built by built-ins are capped: a doubling loop ends with a RangeError, not with the
// process out of memory.
TEST(JsBuiltins, StringCapRaises) {
  // Both loops have no exit of their own and double eight characters each time round, once through
  // concat and once through the + operator, so both ways of joining must check the cap. The code
  // -2 is a script error, distinct from the -3 of the step limit.
  jstest::Script s;
  EXPECT_EQ(s.Run("var s = 'abcdefgh'; while (true) s = s.concat(s);"), -2);
  jstest::Script t;
  EXPECT_EQ(t.Run("var s = 'abcdefgh'; while (true) s = s + s;"), -2);
  // Here no single input is long: the text has 16*16 = 256 characters and the array 2^15 = 32768
  // references to it. Joined they would take 8388608 characters plus 32767 separators, so the cap
  // must be applied to the growing result of join and not just to its parts.
  jstest::Script u;
  EXPECT_EQ(u.Run("var e = 'abcdefghijklmnop'; for (var i = 0; i < 4; i++) e += e;"
                  "var a = [e]; for (var i = 0; i < 15; i++) a = a.concat(a); var r = a.join('-');"),
            -2);
}

}  // namespace
}  // namespace tw::js
