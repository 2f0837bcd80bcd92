var tpl = 'http://rp.example/show.php?id=ID';
var u = tpl.replace(/ID/, 17);
