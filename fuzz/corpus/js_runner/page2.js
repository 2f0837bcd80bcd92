function pop(u){ window.open(u, 'w', 'width=300,height=200'); }
pop('popup.htm?id=7');
pop('plain.htm');
