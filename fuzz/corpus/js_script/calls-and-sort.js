function f(a, b) { var t = a; if (b) delete a; return t; }
function g(a, b) { var u; return typeof b + u; }
var e = eval;
function h(s) { if (s) e('var q = s'); return typeof q; }
var r = '' + f(1, 2) + f(3) + g(4) + f(5, 0) + h(1) + h(0);
var a = [5, 'x', 3, 9, 'b', 1, 7];
a.sort(function (x, y) { if (x === 9) a.length = 2; return x < y ? -1 : 1; });
var o = { 0: 'c', 1: 'a', 2: 'b', length: 3 };
Array.prototype.sort.call(o, function (x, y) { o.length = 0; return x > y; });
var n = []; for (var i = 0; i < 40; i++) n[i] = (i * 7) % 40; n[60] = 1;
n.sort(function (x, y) { return x - y; }); n.sort(Math.max); n.sort();
