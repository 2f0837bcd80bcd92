// The link form of the local path scheme.
#include "store/local_link.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "store/local_path.h"
#include "store/local_path_hooks.h"
#include "store/project.h"
#include "store/url_db_iface.h"
#include "support/test_support.h"

namespace {

class LocalLink : public ::testing::Test {
protected:
    void SetUp() override {
        Db = std::make_shared<tw::MemoryUrlDatabase>();
        tw::SetUrlDatabaseEngine(Db);
        Rec.Project = &Project;
    }
    void TearDown() override { tw::SetUrlDatabaseEngine(nullptr); }

    // The link form for a record of the project, without a URL-database handle.
    std::string Link(std::string_view Url, bool* Changed = nullptr, std::int32_t Mode = 0) {
        bool C = false;
        std::string R = tw::UrlToLocalFileName(&Rec, Url, false, false, false, nullptr, nullptr, 0,
                                               false, Mode, C);
        if (Changed) *Changed = C;
        return R;
    }
    static std::string FileForm(std::string Url) {
        tw::UrlToRelativeName(nullptr, Url, false, true, false, nullptr, nullptr, "");
        return Url;
    }

    std::shared_ptr<tw::MemoryUrlDatabase> Db;
    tw::TDClass Project;
    tw::TLocalNameRecord Rec;
};

TEST_F(LocalLink, WorkedExamples) {
    struct Row {
        const char* Url;
        const char* Link;
        bool Changed;
    };
    const Row Rows[] = {
        {"http://host/", "host/default.htm", false},
        {"http://host/dir/page.php?id=5&x=a/b", "host/dir/page.php@id=5&x=a_2Fb", false},
        {"https://host:8443/a%20b/c%2Cd.htm", "https@host_3A8443/a%20b/c,d.htm", false},
        {"ftp://user:pw@host/pub/file_2A.zip", "ftp@host/pub/file_5F2A.zip", true},
        {"http://host:80/con/x.htm", "host/con_/x.htm", true},
        {"http://host/%7Euser/%20/f%3f.htm", "host/~user/_2520/f_253f.htm", false},
        {"mms://host/x/", "mms@host/x/default.asf", false},
        {"file://C:/My%20Docs/a.htm", "C:/My%20Docs/a.htm", false},
    };
    for (const Row& R : Rows) {
        bool Changed = false;
        EXPECT_EQ(Link(R.Url, &Changed), R.Link) << R.Url;
        EXPECT_EQ(Changed, R.Changed) << R.Url;
    }
}

TEST_F(LocalLink, EdgeCases) {
    const std::pair<const char*, const char*> Cases[] = {
        {"http://host/a%2cb.htm", "host/a,b.htm"},
        {"http://host/a%20b.htm", "host/a%20b.htm"},
        {"http://host/a%2Bb%5b%5D%21%26%28%29%60%7E", "host/a%2Bb%5b%5D%21%26%28%29%60~"},
        // The trailing blank of a folder goes in both forms (the file form drops it).
        {"http://host/a%20/b", "host/a/b"},
        {"http://host", "host/default.htm"},
        {"http://host/a/./b/../c.htm", "host/a/c.htm"},
        {"http://host/../../c.htm", "host/c.htm"},
        {"http://host/dir/#top", "host/dir/default.htm#top"},
        {"http://host/a.htm#x y", "host/a.htm#x y"},
        {"http://h/a?x=%3d\\y", "h/a@x=_253d_5Cy"},
        {"http://h/a\x01\x1F", "h/a_01_1F"},
        {"http://h:/x", "h_3A/x"},
        {"http://h:80x/x", "h_3A80x/x"},
        {"rtsp://h:80/a.rm", "rtsp@h_3A80/a.rm"},
        {"flex://h/x", "flex@h/x"},
        {"http://h/\xE9", "h/_25E9"},
        {"h/x?u=http://y/", "h/x@u=http_3A_2F_2Fy_2F"},
    };
    for (const auto& [In, Out] : Cases) EXPECT_EQ(Link(In), Out) << In;
}

TEST_F(LocalLink, RecordAndModes) {
    bool C = false;
    // No record: a raw blank is written "%20"; shortening applies.
    EXPECT_EQ(tw::UrlToLocalFileName(nullptr, "http://h/a b", false, false, false, nullptr, nullptr,
                                     0, false, 0, C),
              "h/a%20b");
    EXPECT_EQ(Link("http://h/a b"), "h/a b");
    // Mode 3: no default document.
    EXPECT_EQ(Link("http://h/d/", nullptr, 3), "h/d/");
    EXPECT_EQ(Link("", nullptr, 0), "");

    // A record without a project shortens only when the caller asks.
    tw::TLocalNameRecord Bare;
    const std::string LongUrl = "http://h/" + std::string(200, 'x') + "/" + std::string(200, 'y');
    const std::string Long = tw::UrlToLocalFileName(&Bare, LongUrl, false, false, false, nullptr,
                                                    nullptr, 0, false, 0, C);
    EXPECT_EQ(Long.size(), 2 + 200 + 1 + 200u);
    const std::string Short = tw::UrlToLocalFileName(&Bare, LongUrl, true, false, false, nullptr,
                                                     nullptr, 0, false, 0, C);
    EXPECT_EQ(Short, FileForm(LongUrl));

    // Query escapes kept on request, unless the URL names a script.
    EXPECT_EQ(tw::UrlToLocalFileName(&Rec, "http://h/a?x=%3d\\y", false, true, false, nullptr,
                                     nullptr, 0, false, 0, C),
              "h/a@x=%3d\\y");
    EXPECT_EQ(tw::UrlToLocalFileName(&Rec, "http://h/a.js?x=%3d", false, true, false, nullptr,
                                     nullptr, 0, false, 0, C),
              "h/a.js@x=_253d");
}

TEST_F(LocalLink, HookGetsTheNameAndMode) {
    std::int32_t SeenMode = 0;
    std::uint8_t SeenFlag = 0;
    Rec.OnLocalName = [&](tw::TLocalNameRecord& R, std::string& Name, std::int32_t Mode,
                          std::uint8_t Flag) {
        EXPECT_EQ(&R, &Rec);
        SeenMode = Mode;
        SeenFlag = Flag;
        Name += ".hooked";
    };
    bool C = false;
    EXPECT_EQ(tw::UrlToLocalFileName(&Rec, "http://h/a", false, false, false, nullptr, nullptr, 7,
                                     false, 2, C),
              "h/a.hooked");
    EXPECT_EQ(SeenMode, 2);
    EXPECT_EQ(SeenFlag, 7);
    EXPECT_EQ(tw::UrlToLocalFileName(&Rec, "http://h/a", false, false, false, nullptr, nullptr, 7,
                                     true, 2, C),
              "h/a");
}

TEST_F(LocalLink, LongNamesMatchTheFileForm) {
    const std::string Url =
        "http://host/docs/" + std::string(120, 'a') + "/" + std::string(100, 'b') + ".htm";
    bool Changed = false;
    EXPECT_EQ(Link(Url, &Changed), FileForm(Url));
    EXPECT_TRUE(Changed);

    std::string Query;
    for (int I = 0; I < 50; ++I) Query += "k%20" + std::to_string(I % 10) + "=v&amp;";
    const std::string Q = Link("http://host/x.php?" + Query);
    // The head keeps "@" and 105 characters, an escape or an entity counting as one.
    std::string Decoded = Query;
    for (std::string::size_type P; (P = Decoded.find("&amp;")) != std::string::npos;)
        Decoded.replace(P, 5, "&");
    const std::string File = FileForm("http://host/x.php?" + Decoded);
    std::string LinkDecoded = Q;
    for (std::string::size_type P; (P = LinkDecoded.find("&amp;")) != std::string::npos;)
        LinkDecoded.replace(P, 5, "&");
    for (std::string::size_type P; (P = LinkDecoded.find("%20")) != std::string::npos;)
        LinkDecoded.replace(P, 3, " ");
    EXPECT_EQ(LinkDecoded, File);
    EXPECT_EQ(File.size(), 11 + 105 + 10u);

    // A shortened folder URL: the default document does not enter the hash.
    const std::string Folder = "http://host/docs/" + std::string(250, 'f') + "/";
    EXPECT_EQ(Link(Folder), FileForm(Folder));
    EXPECT_EQ(Link(Folder, nullptr, -1), FileForm(Folder));
}

TEST_F(LocalLink, AlteredNamesAreRecorded) {
    tw::TDBURLs2 H;
    tw::OpenUrlDatabase(H, "TS_1");
    const char* Urls[] = {"ftp://user:pw@host/pub/f.zip", "http://h/a%20b./c.htm", "http://h/con/x",
                          "http://h/a\x02"};
    for (const char* U : Urls) {
        bool C = false;
        const std::string Name =
            tw::UrlToLocalFileName(&Rec, U, false, false, false, &H, nullptr, 0, false, 0, C);
        EXPECT_FALSE(C) << U;  // stored: the caller has nothing to keep
        std::string Key = Name;
        EXPECT_TRUE(tw::LookupUrlOfFile(Key, &H)) << Name;
        EXPECT_EQ(Key, U);
    }
    // Recorded under the on-disk spelling too.
    std::string Key = "H/A B/C.HTM";
    EXPECT_TRUE(tw::LookupUrlOfFile(Key, &H));
    EXPECT_EQ(Key, "http://h/a%20b./c.htm");
    // A plain name is not recorded.
    const size_t Before = Db->Count();
    bool C = false;
    tw::UrlToLocalFileName(&Rec, "http://h/plain.htm", false, false, false, &H, nullptr, 0, false,
                           0, C);
    EXPECT_EQ(Db->Count(), Before);
    tw::CloseUrlDatabase(H);
}

TEST_F(LocalLink, ShopSessionValuesAreCutAndRemembered) {
    tw::SetShopSessionHosts({"Shop.Example"});
    Project.IID = 4711;
    const std::string Url = "http://shop.example/p.jsp?BV_SessionID=@@@@1&BV_EngineID=cc&x=1";
    EXPECT_EQ(Link(Url), "shop.example/p.jsp@x=1");
    EXPECT_EQ(tw::RememberedShopSessionId(Project), "BV_SessionID=@@@@1");
    EXPECT_EQ(tw::RememberedShopEngineId(Project), "BV_EngineID=cc");
    Link("http://shop.example/q.jsp?BV_SessionID=@@@@2");
    EXPECT_EQ(tw::RememberedShopSessionId(Project), "BV_SessionID=@@@@1");
    EXPECT_EQ(FileForm(Url), "shop.example/p.jsp@x=1");
    EXPECT_EQ(Link("http://other.example/p?BV_SessionID=1"), "other.example/p@BV_SessionID=1");
    tw::ForgetShopSessionIds(Project);
    EXPECT_EQ(tw::RememberedShopSessionId(Project), "");
    tw::SetShopSessionHosts({});
}

TEST_F(LocalLink, TakesTheSpellingOnDisk) {
    twtest::TempDir Dir;
    Project.DownloadDir = tw::FromSystemPath(Dir.str()) + "\\";
    const auto Create = [&](const std::string& Rel) {
        std::string Full = Rel;
        tw::JoinLocalPath(Full, Project.DownloadDir);
        tw::ForceFileDirectories(Full);
        ASSERT_NE(tw::CreateNewFile(Full), tw::InvalidHandle);
    };
    Create("Host/Dir/Page.htm");
    Create("h2/Default.htm");
    EXPECT_EQ(Link("http://host/dir/page.htm"), "Host/Dir/Page.htm");
    EXPECT_EQ(Link("http://HOST/DIR/PAGE.HTM?x#f"), "Host/Dir/PAGE.HTM@x#f");
    EXPECT_EQ(Link("http://h2/"), "h2/Default.htm");
    EXPECT_EQ(Link("http://host/dir/other.htm"), "Host/Dir/other.htm");
    EXPECT_EQ(Link("http://host/Dir%20x/a"), "Host/Dir%20x/a");
}

}  // namespace
