document.forms[0].action = 'http://fa.example/post.cgi';
document.forms.login.action = 'login.cgi?next=home';
