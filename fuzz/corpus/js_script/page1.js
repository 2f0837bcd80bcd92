location.href = 'http://' + window.location.host + '/x.htm';
