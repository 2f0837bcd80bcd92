document.write('<a href="x.htm">x</a>');
document.write('<img src="' + 'pic' + '.gif">');
