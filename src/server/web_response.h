// The answers of the local web server: status lines and heads, the common pages, and the
// escaping of outside text put into generated HTML and CSV.
//
// Every answer closes the connection afterwards ("Connection: close"); nothing here touches a
// socket. Each builder answers the head and the body apart, so a HEAD request can be answered
// with the same head and no body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::web {

// The Server line of every answer, with its line end.
inline constexpr std::string_view kServerLine = "Server: Quelby 11.8 (Win32)\r\n";
// The program's identity texts as the pages show them.
inline constexpr std::string_view kProductTitle = "Tarnwell Offline Browser";
inline constexpr std::string_view kProductName = "Tarnwell";
inline constexpr std::string_view kMakerName = "Brevlin";
inline constexpr std::string_view kMakerHost = "www.brevlin.example";
// Realm of the server's own credentials.
inline constexpr std::string_view kDefaultRealm = "Zq";

// A head and its body.
struct TResponse {
    std::string Head;
    std::string Body;
    std::string Status;  // the status number as text, for the request log
};

// "&" "<" ">" and the double quote as character references (and the apostrophe, so that the
// text may stand in either kind of quoted attribute).
std::string HtmlEncode(std::string_view Text);
// One CSV field: quoted (with doubled quotes) when it holds a comma, a quote, CR or LF.
std::string CsvField(std::string_view Text);

// A decimal number with "," before every third digit from the right (1234567: 1,234,567).
std::string GroupDigits(std::string_view Digits);
// Text when it has at most Max characters, else its first Max characters and "...".
std::string ShortName(std::string_view Text, std::size_t Max);

// The footer of the generated pages; ends with "</body></html>".
std::string PageFooter();

// A head: the status line (e.g. "200 OK"), the Server line, the given lines (each ending in
// CR LF), "Content-Length", "Connection: close" and the empty line.
std::string MakeHead(std::string_view StatusLine, std::string_view Lines, std::uint64_t Length,
                     std::string_view Version = "HTTP/1.1");

// 200 with a page of the program (frames refused: own pages are never shown inside a stored
// page).
TResponse OkPage(std::string Body, std::string_view ContentType = "text/html");
// 302 to Location (escaped in the body).
TResponse Redirect(std::string_view Location);
// 401 asking for Basic credentials of Realm ("Zq" when empty).
TResponse AuthRequired(std::string_view Realm);
// The bare 500 answer: "HTTP/1.0 500 Error", the Server line and the empty line.
TResponse ServerError();
// An error status with a short page naming it ("403 Forbidden" and a sentence).
TResponse ErrorPage(std::string_view StatusLine, std::string_view Text);

}  // namespace tw::web
