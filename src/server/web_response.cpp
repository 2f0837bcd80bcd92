/*
 * Puts together the answers of the local web server as plain strings, head and body apart. A
 * builder finishes its body first and then calls MakeHead, because Content-Length must count the
 * body's final bytes; ServerError writes its short head itself. Text from callers is fitted to its
 * place: HtmlEncode for markup, character filters for the Location and the realm, CsvField for
 * CSV. No state is kept between calls.
 */
#include "server/web_response.h"

#include "net/local_file.h"

namespace tw::web {

namespace {

// Own pages are never framed by a stored page (no clickjacking of their buttons), and no
// stored page may read them (no Access-Control-Allow-Origin).
constexpr std::string_view kOwnPageLines =
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\n"
    "Cache-Control: no-store\r\n";

// Cuts at the first blank: "403 Forbidden" gives "403". Without a blank, find answers npos and the
// whole line is kept.
std::string StatusOf(std::string_view StatusLine) {
    return std::string(StatusLine.substr(0, StatusLine.find(' ')));
}

}  // namespace

std::string HtmlEncode(std::string_view Text) { return HtmlEscape(Text); }

std::string CsvField(std::string_view Text) {
    // A field a"b becomes "a""b"; one without any of these four characters goes out unquoted.
    if (Text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(Text);
    std::string Out = "\"";
    for (char C : Text) {
        if (C == '"') Out += '"';
        Out += C;
    }
    Out += '"';
    return Out;
}

std::string GroupDigits(std::string_view Digits) {
    std::string Out(Digits);
    // Runs from the right, so an insertion does not shift the places still to come: 1234567 gets
    // commas at 4 and then at 1. The index is signed because short input makes it negative, and I
    // > 0 keeps a comma off the front of 123.
    for (std::ptrdiff_t I = std::ptrdiff_t(Out.size()) - 3; I > 0; I -= 3) Out.insert(std::size_t(I), ",");
    return Out;
}

// Max counts bytes and leaves out the dots, so a cut result is Max + 3 long.
std::string ShortName(std::string_view Text, std::size_t Max) {
    if (Text.size() <= Max) return std::string(Text);
    return std::string(Text.substr(0, Max)) + "...";
}

std::string PageFooter() {
    return "\r\n<hr/>\r\n<p><small><i><b>" + std::string(kProductTitle) + "</b> &mdash; <a href=\"http://" +
           std::string(kMakerHost) + "/\" class=\"blacktext\">" + std::string(kMakerName) +
           "</a></i></small></p></body></html>";
}

std::string MakeHead(std::string_view StatusLine, std::string_view Lines, std::uint64_t Length,
                     std::string_view Version) {
    std::string H;
    H.reserve(160 + Lines.size());
    H.append(Version).append(" ").append(StatusLine).append("\r\n");
    H.append(kServerLine);
    H.append(Lines);
    H.append("Content-Length: ").append(std::to_string(Length)).append("\r\n");
    H.append("Connection: close\r\n\r\n");
    return H;
}

TResponse OkPage(std::string Body, std::string_view ContentType) {
    TResponse R;
    std::string Lines = "Content-Type: " + std::string(ContentType) + "\r\n";
    Lines += kOwnPageLines;
    // Takes the length before the next line moves Body away.
    R.Head = MakeHead("200 OK", Lines, Body.size());
    R.Body = std::move(Body);
    R.Status = "200";
    return R;
}

TResponse Redirect(std::string_view Location) {
    TResponse R;
    const std::string L = HtmlEncode(Location);
    R.Body = "<html><body>Object Moved to <a href=\"" + L + "\">" + L + "</a></body></html>";
    // A Location with a line end would split the head: such characters never reach it.
    std::string Clean;
    for (char C : Location)
        if (C != '\r' && C != '\n' && C != '\0') Clean += C;
    R.Head = MakeHead("302 Object Moved", "Content-Type: text/html\r\nLocation: " + Clean + "\r\n",
                      R.Body.size(), "HTTP/1.0");
    R.Status = "302";
    return R;
}

TResponse AuthRequired(std::string_view Realm) {
    TResponse R;
    std::string Clean;
    // A quote or backslash would end or escape the quoted realm, and a line end would start
    // another header line.
    for (char C : Realm.empty() ? kDefaultRealm : Realm)
        if (C != '"' && C != '\\' && C != '\r' && C != '\n' && C != '\0') Clean += C;
    R.Body = "<html><body>Authorization required." + PageFooter();
    R.Head = MakeHead("401 Authorization Required",
                      "Content-Type: text/html\r\nWWW-Authenticate: Basic realm=\"" + Clean +
                          "\"\r\n",
                      R.Body.size(), "HTTP/1.0");
    R.Status = "401";
    return R;
}

TResponse ServerError() {
    TResponse R;
    R.Head = "HTTP/1.0 500 Error\r\n" + std::string(kServerLine) + "\r\n";
    R.Status = "500";
    return R;
}

TResponse ErrorPage(std::string_view StatusLine, std::string_view Text) {
    TResponse R;
    R.Body = "<html><head><meta charset=\"utf-8\"><title>" + HtmlEncode(StatusLine) +
             "</title></head><body><h2>" + HtmlEncode(StatusLine) + "</h2><p>" + HtmlEncode(Text) +
             "</p>" + PageFooter();
    R.Head = MakeHead(StatusLine, "Content-Type: text/html\r\nCache-Control: no-store\r\n",
                      R.Body.size());
    R.Status = StatusOf(StatusLine);
    return R;
}

}  // namespace tw::web
