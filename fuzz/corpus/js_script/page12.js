function jump(sel){ var v = sel.options[sel.selectedIndex].value; if (v) location.href = v; }
var sel = {options: [{value: 'http://nav.example/a.htm'}], selectedIndex: 0};
jump(sel);
