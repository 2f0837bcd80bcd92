var user = 'info', host = 'mail.example';
var addr = 'mailto:' + user + '@' + host;
document.links[1].href = addr;
