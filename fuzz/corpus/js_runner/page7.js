var q = window.location.search;
var link = 'detail.php' + q + '&item=5';
document.links[0].href = link;
