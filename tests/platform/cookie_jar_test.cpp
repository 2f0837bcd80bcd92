// The cookie jar's file: made when the first row is written, never for a run that keeps no
// cookie, and holding every row written once the writer has flushed.
#include "platform/cookie_jar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

tw::CookieRow Row(const std::string& name) {
    tw::CookieRow r;
    r.domain = "site.org";
    r.path = "/";
    r.name = name;
    r.value = "1";
    r.expires = 4000000000;
    r.created = 1700000000;
    return r;
}

std::vector<std::string> NamesIn(const std::string& file) {
    tw::CookieJarFile jar;
    std::vector<tw::CookieRow> rows;
    EXPECT_TRUE(jar.Open(file));
    EXPECT_TRUE(jar.LoadAll(rows));
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.name);
    return names;
}

TEST(CookieJar, FileIsMadeByTheFirstRowWritten) {
    struct Case {
        const char* what;
        // What the jar does once opened on a file that does not exist; `other` is a second jar
        // on the same file, as another program would have it.
        std::function<void(tw::CookieJarFile& jar, tw::CookieJarFile& other)> act;
        bool made;
        std::vector<std::string> rows;  // the rows in the file afterwards
    };
    const std::string file = "cookies.sqlite";
    const std::vector<Case> cases = {
        {"opened and closed", [](auto&, auto&) {}, false, {}},
        {"rows deleted and expired",
         [](auto& jar, auto&) {
             EXPECT_TRUE(jar.Delete("site.org", "/", "a"));
             EXPECT_TRUE(jar.DeleteExpired(1700000000));
             EXPECT_TRUE(jar.DeleteAll());
         },
         false,
         {}},
        {"a row put", [](auto& jar, auto&) { EXPECT_TRUE(jar.Put(Row("a"))); }, true, {"a"}},
        {"a row put then deleted",
         [](auto& jar, auto&) {
             EXPECT_TRUE(jar.Put(Row("a")));
             EXPECT_TRUE(jar.Delete("site.org", "/", "a"));
         },
         true,
         {}},
        {"all deleted after another program made the file",
         [](auto& jar, auto& other) {
             EXPECT_TRUE(other.Put(Row("b")));
             other.Flush();
             EXPECT_TRUE(jar.DeleteAll());
         },
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        twtest::TempDir dir;
        const std::string path = (dir.path() / file).string();
        {
            tw::CookieJarFile jar;
            tw::CookieJarFile other;
            ASSERT_TRUE(jar.Open(path));
            ASSERT_TRUE(other.Open(path));
            std::vector<tw::CookieRow> rows;
            EXPECT_TRUE(jar.LoadAll(rows));
            EXPECT_TRUE(rows.empty());
            c.act(jar, other);
            other.Close();
            // Flushed and not closed: what a crash now would leave.
            jar.Flush();
            EXPECT_EQ(std::filesystem::exists(path), c.made);
            if (c.made) EXPECT_EQ(NamesIn(path), c.rows);
        }
        EXPECT_EQ(std::filesystem::exists(path), c.made);
        if (!c.made) continue;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);  // cookies are credentials
        EXPECT_EQ(NamesIn(path), c.rows);
    }
}

}  // namespace
