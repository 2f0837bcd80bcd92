var a = 'ht', b = 'tp:', c = '//ob.example', d = '/secret' + '.htm';
top.location.href = a + b + c + d;
