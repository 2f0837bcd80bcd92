// The way back from local names and saved files to their URLs.
#include "store/local_to_url.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/program_options.h"
#include "store/engine_globals.h"
#include "store/url_db_iface.h"

namespace {

class LocalToUrl : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = *tw::CurrentOptions();
        Db = std::make_shared<tw::MemoryUrlDatabase>();
        tw::SetUrlDatabaseEngine(Db);
        tw::Engine().LastDownloadRootFound.clear();
    }
    void TearDown() override {
        tw::SetUrlDatabaseEngine(nullptr);
        tw::PublishOptions(Saved);
        tw::Engine().LastDownloadRootFound.clear();
    }
    static void SetDDs(std::initializer_list<const char*> Folders) {
        tw::UpdateOptions([&](tw::ProgramOptions& O) {
            O.DDs.Clear();
            for (const char* F : Folders) O.DDs.Add(F);
        });
    }
    static std::string Unescape(std::string Name, bool Drop, bool Scheme) {
        tw::UnescapeLocalName(Name, Drop, Scheme);
        return Name;
    }

    tw::ProgramOptions Saved;
    std::shared_ptr<tw::MemoryUrlDatabase> Db;
};

TEST_F(LocalToUrl, UnescapeTable) {
    struct Row {
        const char* Name;
        bool Drop;
        bool Scheme;
        const char* Url;
    };
    const Row Rows[] = {
        {"https@host/a/b.php@x=1_2Fy", false, true, "https://host/a/b.php?x=1/y"},
        {"host/dir/default.htm", true, true, "http://host/dir/"},
        {"host/dir/default.htm", false, true, "http://host/dir/default.htm"},
        {"host/a_2Fb/c.htm", false, true, "http://host/a_2Fb/c.htm"},
        {"ftp@h/x", false, true, "ftp://h/x"},
        {"FTP@h/x", false, true, "ftp://h/x"},
        {"file@/home/a.htm", false, true, "file:///home/a.htm"},
        {"host/x", false, false, "host/x"},
        // Escapes: always, or only in the query; decoded characters are not read again.
        {"h/_7c_2A_40_25_3a_5F_3C_3E_2F_5C", false, false, "h/|*@%:__3C_3E_2F_5C"},
        {"h/a@_3C_3E_2F_5C_40x", false, false, "h/a?<>/\\@x"},
        {"h/a_", false, false, "h/a_"},
        {"h/a_4", false, false, "h/a_4"},
        // Backslashes are separators outside the query.
        {"h\\a\\b@c\\d", false, true, "http://h/a/b?c\\d"},
        // A name that is a URL keeps the "@" of its user information.
        {"http://user@host/a@b@c", false, true, "http://user@host/a?b?c"},
        {"ftp://u@h\\x@y", false, false, "ftp://u@h/x?y"},
        // The query marker.
        {"\x13"
         "a_2Fb@c",
         false, false, "a/b?c"},
        // Only a leading marker: one inside a name (from a page's link) is a byte of it, and the
        // separators after it stay separators.
        {"h.cm\x13[x\\y\\", false, true, "http://h.cm\x13[x/y/"},
        {"h/x/zq_def73.htm", false, true, "http://h/x/"},
        {"h/x@q/default.htm", true, true, "http://h/x?q/default.htm"},
        {"", true, true, ""},
    };
    for (const Row& R : Rows) EXPECT_EQ(Unescape(R.Name, R.Drop, R.Scheme), R.Url) << R.Name;

    tw::UpdateOptions([](tw::ProgramOptions& O) { O.TranslateCOM = true; });
    EXPECT_EQ(Unescape("shop.co_/x", false, true), "http://shop.com/x");
}

TEST_F(LocalToUrl, NamesGoThroughTheDatabaseFirst) {
    const std::string Short = "host/x.php@" + std::string(105, 'q') + "0123456789";
    tw::AddUrlOfFile(Short, "http://host/x.php?" + std::string(300, 'q'), &tw::GlobalUrlDatabase());

    std::string Name = "HOST\\x.php@" + std::string(105, 'q') + "0123456789";
    tw::LocalNameToUrl(Name, true, true);
    EXPECT_EQ(Name, "http://host/x.php?" + std::string(300, 'q'));

    Name = "host\\a_3Ab";
    tw::LocalNameToUrl(Name, true, true);
    EXPECT_EQ(Name, "http://host/a:b");

    std::string Unescaped;
    Name = Short;
    tw::LocalPathToUrl(Name, true, true, Unescaped);
    EXPECT_EQ(Name, "http://host/x.php?" + std::string(300, 'q'));
    EXPECT_EQ(Unescaped, "http://host/x.php?" + std::string(105, 'q') + "0123456789");
    Name = "h\\d\\default.htm";
    tw::LocalPathToUrl(Name, true, true, Unescaped);
    EXPECT_EQ(Name, "http://h/d/");
    EXPECT_EQ(Unescaped, "http://h/d/");

    tw::Engine().NoDatabase = true;
    Name = Short;
    tw::LocalNameToUrl(Name, false, true);
    EXPECT_EQ(Name, "http://host/x.php?" + std::string(105, 'q') + "0123456789");
    tw::Engine().NoDatabase = false;
}

TEST_F(LocalToUrl, FilesUnderDownloadFolders) {
    SetDDs({"c:\\download\\site\\", "\\home\\me\\Download\\", "c:"});
    EXPECT_EQ(tw::LocalFileToUrl("c:\\download\\site\\host\\dir\\%&ovr3\\a.htm"),
              "http://host/dir/a.htm");
    EXPECT_EQ(tw::Engine().LastDownloadRootFound, "c:\\download\\site\\");
    EXPECT_EQ(tw::LocalFileToUrl("C:\\DOWNLOAD\\SITE\\host\\index@x=1"), "http://host/index?x=1");
    EXPECT_EQ(tw::LocalFileToUrl("\\home\\me\\Download\\https@h\\d\\default.htm"), "https://h/d/");
    EXPECT_EQ(tw::Engine().LastDownloadRootFound, "\\home\\me\\Download\\");
    // Under no download folder: the first component with two dots is the host.
    EXPECT_EQ(tw::LocalFileToUrl("c:\\x\\y\\a.b.c\\p.htm"), "http://a.b.c/p.htm");
    EXPECT_EQ(tw::LocalFileToUrl("\\srv\\x\\p.htm"), "");
    // Relative names go straight to the way back.
    EXPECT_EQ(tw::LocalFileToUrl("host\\a.htm"), "http://host/a.htm");
    EXPECT_EQ(tw::LocalFileToUrl("h"), "");
    EXPECT_EQ(tw::LocalFileToUrl(""), "");

    // A shortened name in an overflow folder is still found in the database.
    tw::AddUrlOfFile("host/dir/long0123456789", "http://host/dir/long-original",
                     &tw::GlobalUrlDatabase());
    EXPECT_EQ(tw::LocalFileToUrl("c:\\download\\site\\host\\dir\\%&ovr1\\long0123456789"),
              "http://host/dir/long-original");
}

TEST(LocalToUrlTrim, HostFolder) {
    EXPECT_EQ(tw::TrimToHostFolder("c:\\x\\y\\a.b.c\\p.htm"), "a.b.c\\p.htm");
    EXPECT_EQ(tw::TrimToHostFolder("www.x.org/a/b"), "www.x.org/a/b");
    EXPECT_EQ(tw::TrimToHostFolder("c:\\x\\a.b\\p.h.t"), "p.h.t");
    EXPECT_EQ(tw::TrimToHostFolder("c:\\x\\y"), "");
    EXPECT_EQ(tw::TrimToHostFolder(""), "");
}

}  // namespace
