var links = new Array('http://arr.example/1.htm', 'http://arr.example/2.htm');
var pick = links[1];
