<!--
var u = 'http://old.example/hidden.htm';
// -->
