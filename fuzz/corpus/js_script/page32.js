if (/index/.test(location.href)) location.replace('http://re.example/home.htm');
