// URL cleaning: parameter cutting, session identifiers, partial decoding and the clean-up of
// entered URL text.
#include "store/url_clean.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/encodings.h"
#include "store/url_db_iface.h"

namespace {

struct CutCase {
    const char* Url;
    int Start;
    bool KeepDots;
    const char* After;
    const char* Removed;
};

TEST(UrlCleanCut, Table) {
    const CutCase Cases[] = {
        // "&" terminator: the parameter goes with its "&".
        {"/a.php?x=1&y=2", 8, false, "/a.php?y=2", "x=1"},
        // Runs to the end: the separator before it goes too.
        {"/a.php?x=1&y=2", 12, false, "/a.php?x=1", "&y=2"},
        {"/a.php?y=2", 8, false, "/a.php", "?y=2"},
        // ";" start: ends at "?", which stays; the answer lacks the last character.
        {"/p.jsp;jsessionid=A1B2C3?x=1", 7, false, "/p.jsp?x=1", ";jsessionid=A1B2C"},
        // Ends at ".": the dot stays, the separator before the parameter goes.
        {"/a?sid=77.x", 4, false, "/a.x", "?sid=7"},
        {"/a-sid=77.x", 4, false, "/a.x", "-sid=7"},
        // KeepDots: the dot does not end the parameter.
        {"/a?v=1.5&w=2", 4, true, "/a?w=2", "v=1.5"},
        // A start outside the URL changes nothing.
        {"/a?x=1", 0, false, "/a?x=1", ""},
        {"/a?x=1", 7, false, "/a?x=1", ""},
        // An end right at the start: only a separator before it goes.
        {"/a?.x", 4, false, "/a.x", ""},
        {"/ab.x", 4, false, "/ab.x", ""},
    };
    for (const CutCase& C : Cases) {
        std::string Url = C.Url;
        const std::string Removed = tw::CutUrlParameter(Url, C.Start, C.KeepDots);
        EXPECT_EQ(Url, C.After) << C.Url << " at " << C.Start;
        EXPECT_EQ(Removed, C.Removed) << C.Url << " at " << C.Start;
    }
}

TEST(UrlCleanSessions, Table) {
    const std::pair<const char*, const char*> Cases[] = {
        {"/page.jsp;jsessionid=A1B2C3?x=1", "/page.jsp?x=1"},
        {"/page.jsp;jsessionid=A1B2.node3", "/page.jsp.node3"},
        {"/a.php?sessionid=77&b=2", "/a.php?b=2"},
        {"/a.php?x=1&PHPSESSID=abc&y=2", "/a.php?x=1&y=2"},
        {"/a.php?x=1&sid=abc123&y=2", "/a.php?x=1&y=2"},
        {"/a.php?sid=abc123&y=2", "/a.php?y=2"},
        {"/a.php?x=1&sid=abcdefghijklm", "/a.php?x=1"},
        {"/a.php?x=1&sid=abc123", "/a.php?x=1&sid=abc123"},
        {"/a.php?sid=ab-12&y=2", "/a.php?sid=ab-12&y=2"},
        // Only the first "sid=" counts, and it must follow "&" or "?".
        {"/a.php?xsid=1&sid=2&y", "/a.php?xsid=1&sid=2&y"},
        {"sid=abc&y=2", "sid=abc&y=2"},
        // Case-sensitive searches.
        {"/a.php?SID=abc&y=2", "/a.php?SID=abc&y=2"},
        {"/page.jsp;JSESSIONID=1?x", "/page.jsp;JSESSIONID=1?x"},
        {"", ""},
    };
    for (const auto& [In, Out] : Cases) {
        std::string Url = In;
        tw::StripSessionIds(Url);
        EXPECT_EQ(Url, Out) << In;
    }
}

TEST(UrlCleanPartialDecode, OnlyTheListedUpperCaseEscapes) {
    EXPECT_EQ(tw::PartialUrlDecode("a%20b%26c%28d%29e%5Bf%5Dg"), "a b&c(d)e[f]g");
    EXPECT_EQ(tw::PartialUrlDecode("%5b%5d%2C%21%7E"), "%5b%5d%2C%21%7E");
    EXPECT_EQ(tw::PartialUrlDecode("x%2"), "x%2");
    EXPECT_EQ(tw::PartialUrlDecode("%20"), " ");
    EXPECT_EQ(tw::PartialUrlDecode("%%20"), "% ");
}

class UrlCleanEntered : public ::testing::Test {
protected:
    void SetUp() override {
        Db = std::make_shared<tw::MemoryUrlDatabase>();
        tw::SetUrlDatabaseEngine(Db);
    }
    void TearDown() override { tw::SetUrlDatabaseEngine(nullptr); }
    std::shared_ptr<tw::MemoryUrlDatabase> Db;
};

TEST_F(UrlCleanEntered, LocalServerAddressesTurnBack) {
    std::string T = "http://127.0.0.1:800/proj/host/dir/a.htm";
    EXPECT_TRUE(tw::CleanEnteredUrls(T, false));
    EXPECT_EQ(T, "http://host/dir/a.htm");

    // Known in the URL database: the stored URL, found with backslashes and any case.
    tw::AddUrlOfFile("host/long@x=1", "http://host/long?x=1&session=9", &tw::GlobalUrlDatabase());
    T = "HTTP://127.0.0.1:800/proj/Host\\Long@x=1";
    EXPECT_TRUE(tw::CleanEnteredUrls(T, false));
    EXPECT_EQ(T, "http://host/long?x=1&session=9");

    // The add-link page carries the URL in Base64.
    T = "http://127.0.0.1:800/addlink?" + tw::Base64Encode("http://site/x\\y");
    EXPECT_FALSE(tw::CleanEnteredUrls(T, false));
    EXPECT_EQ(T, "http://site/x/y");
}

TEST_F(UrlCleanEntered, HostMustBeTheLoopbackAddressExactly) {
    for (const char* In : {"http://127.0.0.1.example.com/proj/host/a.htm",
                           "http://127.0.0.10/proj/host/a.htm", "http://127.0.0.1@evil/p/h/a"}) {
        std::string T = In;
        EXPECT_FALSE(tw::CleanEnteredUrls(T, false)) << In;
        EXPECT_EQ(T, In);
    }
    std::string T = "http://127.0.0.1.evil/addlink?" + tw::Base64Encode("http://x/");
    const std::string Before = T;
    EXPECT_FALSE(tw::CleanEnteredUrls(T, false));
    EXPECT_EQ(T, Before);
}

TEST_F(UrlCleanEntered, SchemeFoldersSeparatorsAndPorts) {
    const std::pair<const char*, const char*> Cases[] = {
        {"http://mms@host/x", "mms://host/x"},
        {"http://https@host/x", "https://host/x"},
        {"http://ftp@host/pub", "ftp://host/pub"},
        {"http://HTTPS@host/x", "http://HTTPS@host/x"},
        {"http:\\\\host\\a\\b?c\\d", "http://host/a/b?c\\d"},
        {"http://host+8080/a+b", "http://host:8080/a+b"},
    };
    for (const auto& [In, Out] : Cases) {
        std::string T = In;
        EXPECT_FALSE(tw::CleanEnteredUrls(T, false)) << In;
        EXPECT_EQ(T, Out) << In;
    }
}

TEST_F(UrlCleanEntered, LineBreaks) {
    std::string T = "http://a/x\r\nwww.b/x";
    tw::CleanEnteredUrls(T, true);
    EXPECT_EQ(T, "http://a/x\r\nhttp://www.b/x");
    T = "http://a/x\r\nwww.b/x";
    tw::CleanEnteredUrls(T, false);
    EXPECT_EQ(T, "http://a/xwww.b/x");
    // The pass stops at the first "?" of the whole text.
    T = "http://a/?q\r\nwww.b/x";
    tw::CleanEnteredUrls(T, true);
    EXPECT_EQ(T, "http://a/?q\r\nwww.b/x");
}

}  // namespace
