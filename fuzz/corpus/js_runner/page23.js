function bad(){ new 5; var x = 'http://fe.example/no.htm'; }
bad();
var after = 'http://fe.example/yes.htm';
