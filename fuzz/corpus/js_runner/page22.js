var a = 'http://loop.example/first.htm';
var n = 0;
while (true) { n++; }
