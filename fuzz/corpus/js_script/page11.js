var root = 'http://two.example/';
function u(p){ return root + p; }
//@@ script
var next = u('page2.htm');
var other = u('page3.htm?x=1');
