var html = '<div onclick="go(1)">x</div>';
document.write(html);
