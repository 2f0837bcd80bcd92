var u = unescape('http%3A//ue.example/%7Euser/a.htm');
