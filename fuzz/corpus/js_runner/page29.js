var up = '../index.htm';
var noscheme = 'index.htm';
