// The URL map line of a saved file: the local name, the type with the referrer of a script
// file or the mark of a URL that ends in "/", the absolute level and the size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/get_rec.h"
#include "engine/url_map_entry.h"

namespace {

using namespace tw;

TEST(UrlMapEntry, LineOfASavedFile) {
    struct Case {
        const char* Name;
        std::string FName, Type, URL, Referer;
        bool Script;
        std::int32_t AbsLev;
        std::int64_t Size;
        std::string Want;
    };
    const Case Cases[] = {
        {"no type", "c:\\d\\a.bin", "", "http://h/a.bin", "http://h/", false, 2, 10,
         "c:\\d\\a.bin\tA=2\tFS=10"},
        {"type", "c:\\d\\a.html", "text/html", "http://h/a.html", "", false, 0, 0,
         "c:\\d\\a.html\ttext/html\tA=0\tFS=0"},
        {"folder URL", "c:\\d\\index.html", "text/html", "http://h/d/", "", false, 1, 5,
         "c:\\d\\index.html\ttext/html\t/\tA=1\tFS=5"},
        {"script file", "c:\\d\\s.js", "text/javascript", "http://h/d/", "http://h/p.html", true,
         3, 7, "c:\\d\\s.js\ttext/javascript\thttp://h/p.html\tA=3\tFS=7"},
        {"script without type", "c:\\d\\s.js", "", "http://h/s.js", "http://h/p.html", true, 3,
         7, "c:\\d\\s.js\tA=3\tFS=7"},
        {"large and negative numbers", "c:\\d\\big.iso", "application/x-iso9660-image",
         "http://h/big.iso", "", false, -1, 5000000000LL,
         "c:\\d\\big.iso\tapplication/x-iso9660-image\tA=-1\tFS=5000000000"},
        {"widest numbers", "n", "t", "u", "", false, INT32_MIN, INT64_MIN,
         "n\tt\tA=-2147483648\tFS=-9223372036854775808"},
    };
    for (const Case& C : Cases) {
        TGetRec R;
        R.FName = C.FName;
        R.MIMEType = C.Type;
        R.URL = C.URL;
        R.Referer = C.Referer;
        R.ScriptFile = C.Script;
        R.AbsLev = C.AbsLev;
        EXPECT_EQ(UrlMapEntry(R, C.Size), C.Want) << C.Name;
    }
}

}  // namespace
