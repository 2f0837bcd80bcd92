var p = location.pathname;
var dir = p.substring(0, p.lastIndexOf('/') + 1);
var u = 'http://' + location.host + dir + 'sibling.htm';
