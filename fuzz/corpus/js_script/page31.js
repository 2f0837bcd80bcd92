var target = 'http://er.example/search?q=' + escape('a b&c');
