var a = []; for (var i = 0; i < 40; i++) a.push(i, 'x' + i);
a[90] = 'far'; a[60] = 'mid'; for (var j = 80; j < 95; j++) a[j] = j;
delete a[3]; a.length = 50; a.unshift(1, 2); a.splice(5, 3, 'a', 'b', 'c', 'd');
var s = ''; for (var n in a) s += n; a.sort(); a.reverse(); a = a.concat([1, , 3], 4);
r = parseInt('2147483648') + Number(' ') + Number('0xFFFFFFFF') + String(1 / 0) + a.join();
