var a = 'http://rt.example/before.htm';
new 5;
var b = 'http://rt.example/after.htm';
