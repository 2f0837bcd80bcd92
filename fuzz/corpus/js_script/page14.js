var ua = 'Mozilla/5.0 (X11; Linux) ?x@y';
var ok = 'http://moz.example/ok.htm';
