var a = 'http://err.example/never.htm';
var = broken;
