var base = 'http://site.org/img/';
var names = ['home', 'news', 'contact'];
var imgs = [];
for (var i = 0; i < names.length; i++) { imgs[i] = new Image(); imgs[i].src = base + names[i] + '_on.gif'; }
