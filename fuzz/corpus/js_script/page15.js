var parts = 'http:,,sj.example,deep,file.htm'.split(',');
var url = parts.join('/');
