/*
 * Feeds tables of start lines, URLs and folder paths to three text functions and compares the
 * results byte for byte. NormalizeStartUrlLine and StripDoubledScheme edit the string they are
 * given, so their loops work on a copy, while SanitizeFolderPath returns its result. A failing row
 * prints its input, which is the only label a row has.
 */
#include "parse/start_url_lines.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

struct Case {
    const char* In;
    const char* Out;
};

TEST(NormalizeStartUrlLine, Table) {
    // Only a quote ends an address taken from a script call, so the unquoted ftp row keeps its
    // ")". A drive letter such as "c:" is not taken for a scheme.
    const Case Cases[] = {
        // The address inside a script call, without its closing quote and what follows.
        {"javascript:openWin('http://a.com/x.htm','w',1)", "http://a.com/x.htm"},
        {"JavaScript:go(\"https://a.com/b?c=1\");", "https://a.com/b?c=1"},
        {"javascript:load(ftp://a.com/f.zip)", "ftp://a.com/f.zip)"},
        {"javascript:x('{:file=c:\\a.txt}')", "{:file=c:\\a.txt}"},
        // A missing scheme.
        {"www.example.com", "http://www.example.com"},
        {"ab", "http://ab"},
        {"", "http://"},
        {"c:\\docs\\a.htm", "file://c:\\docs\\a.htm"},
        {"D:/docs/a.htm", "file://D:/docs/a.htm"},
        {"\\\\server\\share\\a.htm", "file://\\\\server\\share\\a.htm"},
        {"file:///c:/x.htm", "file://c:/x.htm"},
        {"FILE:////c:/x.htm", "FILE://c:/x.htm"},
        // Option lines and known schemes stay.
        {"proxy=1.2.3.4:8080", "proxy=1.2.3.4:8080"},
        {"level=3", "level=3"},
        {"Referer=http://x.com/", "Referer=http://x.com/"},
        {"additional=keepprimary", "additional=keepprimary"},
        {"{:file=c:\\list.txt}", "{:file=c:\\list.txt}"},
        {"HTTPS://a.com/", "HTTPS://a.com/"},
        {"mmst://a.com/s", "mmst://a.com/s"},
        // A doubled scheme (exact case only).
        {"http://http://a.com/", "http://a.com/"},
        {"http://https://a.com/", "https://a.com/"},
        {"http://mmst://a.com/", "mmst://a.com/"},
        {"http://{:file=x.txt}", "{:file=x.txt}"},
        {"HTTP://http://a.com/", "HTTP://http://a.com/"},
    };
    for (const Case& C : Cases) {
        std::string L = C.In;
        NormalizeStartUrlLine(L);
        EXPECT_EQ(L, C.Out) << C.In;
    }
}

TEST(StripDoubledScheme, Table) {
    const Case Cases[] = {
        {"http://https://a.com/x", "https://a.com/x"},
        {"http://http://a.com/", "http://a.com/"},
        {"https://http://a.com/", "http://a.com/"},
        {"HTTP://HTTPS://a.com/", "HTTPS://a.com/"},
        {"http://a.com:80/x", "http://a.com:80/x"},
        {"http://a.com/x?u=http://b.com/", "http://a.com/x?u=http://b.com/"},
        {"http://ftp://a.com/", "http://ftp://a.com/"},
        {"http://xhttp:a//", "http://xhttp:a//"},
        {"http://https:", "http://https:"},
        {"http://x", "http://x"},
        {"ftp://http://a.com/", "ftp://http://a.com/"},
    };
    for (const Case& C : Cases) {
        std::string U = C.In;
        StripDoubledScheme(U);
        EXPECT_EQ(U, C.Out) << C.In;
    }
}

TEST(SanitizeFolderPath, Table) {
    // The colon after the drive letter survives, while a later one becomes "_". Empty input stays
    // empty instead of turning into a lone backslash, and a leading "/" is kept.
    const Case Cases[] = {
        {"C:/Down loads /a?b/", "C:\\Down loads\\a_b\\"},
        {"C:\\x", "C:\\x\\"},
        {"", ""},
        {"D:\\a:b*c|d\"e<f>g", "D:\\a_b_c_d_e_f_g\\"},
        {"\\home\\me\\dl  \\x ", "\\home\\me\\dl\\x\\"},
        {"/home/me/x", "/home\\me\\x\\"},
        {"C:\\caf\xc3\xa9\\\x01", "C:\\caf\xc3\xa9\\\x01\\"},
    };
    for (const Case& C : Cases) EXPECT_EQ(SanitizeFolderPath(C.In), C.Out) << C.In;
}

}  // namespace
}  // namespace tw
