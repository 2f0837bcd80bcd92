var s = 'http:\/\/esc.example\/a\/b.htm';
var t = s;
