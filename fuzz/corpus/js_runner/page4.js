function go(){ location = 'http://example.net/next.htm'; }
setTimeout('go()', 1000);
go();
