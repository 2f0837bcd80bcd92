var f = new Function('a', 'return "http://nf.example/" + a;');
var u = f('made.htm');
