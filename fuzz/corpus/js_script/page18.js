parent.frames['main'].location = 'http://fr.example/main.htm';
parent.location = 'http://fr.example/top.htm';
