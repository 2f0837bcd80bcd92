if (navigator.userAgent.indexOf('MSIE') >= 0) { location = 'http://ua.example/ie.htm'; } else { location = 'http://ua.example/other.htm'; }
