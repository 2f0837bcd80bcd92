// The link form spelt from the file-form mapping that the record step made of the same URL: under
// every option that can make the two forms differ, the link written after the record's name is
// the link mapped afresh.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "store/local_link.h"
#include "store/local_path.h"
#include "store/local_path_hooks.h"
#include "store/project.h"
#include "support/test_support.h"

namespace {

// A record URL as the record step names it, and the link written for it (the URL, with a
// fragment or spelt otherwise).
struct LinkRow {
    std::string Record;
    std::string Link;
};

std::vector<LinkRow> Rows() {
    const std::string Long = std::string(130, 'a') + "/" + std::string(120, 'b');
    const std::string Fragments[] = {"",
                                     "#sec",
                                     "#a b",
                                     "#a/b",
                                     "#a:b",
                                     "#a=b",
                                     "#a?b",
                                     "#a#b",
                                     "#",
                                     "#x%20y",
                                     "#BV_x",
                                     "#a\\b",
                                     "#.way_back_stub/x",
                                     "#x&sid=0123456789abcdef01234567"};
    const std::string Urls[] = {
        "http://host/dir/page.html",
        "http://host/dir/",
        "http://host/",
        "http://host/a%20b/c%2Cd.htm",
        "http://host/a b/c",
        "http://host/p.php?a=1&b=2",
        "http://host/p.php?a=1&amp;b=2",
        "http://host/p.php?a&amp;b",
        "http://host/p.php?sid=0123456789abcdef0123&x=1",
        "http://host/p?sid=0123456789abcdef01234567",
        "http://host/p.jsp;jsessionid=ABC&amp;x?y=1",
        "http://host/a&am?PHPSESSID=1&p;",
        "http://host/x?id=1&amp",
        "http://host/x.php?a&amp;b=" + Long,
        "http://host/x?a&amPHPSESSID=1&p;" + Long,
        "mms://host/clip.htm",
        "mms://host/x/",
        "mmst://host/x/",
        "mmst://host/y.htm",
        "ftp://host/pub/file#1.txt",
        "ftp://user:pw@host/pub/f_2A.zip",
        "https://host:443/x",
        "http://host:8080/x",
        "http://user:pw@host/x",
        "http://host/con/aux",
        "http://host/com1.txt",
        "http://host/" + Long + ".html",
        "http://host/x.php?q=" + Long,
        "http://host/%E4%B8%AD/x",
        "http://host/\xE4\xB8\xAD.html",
        "http://host/\xE4\xB8\xAD/" + Long,
        "file:///C:/dir/x.html",
        "file://C|/dir/x.html",
        "file://server/share/x",
        "file:///tmp/x",
        "http://host/Dir/Page.HTML",
        "http://host/Std_1_1Basic__String_8h.html",
        "http://host/a_b/c%20d_e?f_g",
        "http://host/a/.way_back_stub/b",
        "http://web.archive.org/web/2020/http://host/x",
        "http://shop.example/x?BV_SessionID=@@@@&BV_EngineID=1",
        "http://shop.example/x?BV_SessionID=@@@@",
        "http://host/file_2A.zip",
        "http://host/x.com/y",
        "http://host/ovr/x",
        "http://host/%25&Ovr0/x",
        "http://host/Q&Ovr0/x",
        "http://host/a/Q&ovr1",
        "http://host/a/descr.qb3",
        "http://host/a./b../c",
        "http://host/x%3fy%3dz",
        "http://host/x.js?a=%3d",
        "rtsp://host/x.rm?cloakport=8080",
        "http://host/a\x02"
        "b",
        "http://host/q?a=/b\\c",
        "host/no/scheme",
    };
    std::vector<LinkRow> R;
    for (const std::string& U : Urls)
        for (const std::string& F : Fragments) R.push_back({U, U + F});
    // A link that is not its record's URL.
    R.push_back({"http://host/dir/page.html", "http://host/dir/page.html?x"});
    R.push_back({"http://host/dir/page.html", "http://host/dir/page.htm"});
    R.push_back({"http://host/dir/page.html", "http://host/dir/page.html/"});
    R.push_back({"http://host/dir/page.html?x", "http://host/dir/page.html"});
    return R;
}

// The settings that the record step's name and the link's name read.
struct OptionSet {
    const char* Name;
    bool ConvertFileNames = false;
    bool UnicodeNames = false;  // the parsed page's record only
    std::int32_t LTMethod = 0;
    bool Rules = false;       // a substitution rule of kind "X"
    bool EmptyRules = false;  // a rule list without rules
    bool ConvertWebArchive = false;
    bool ApplyAllSubsts = false;
    bool TranslateCom = false;
    bool OnDisk = false;         // a download folder holding other spellings of the names
    bool RecordShortens = true;  // the file form shortens long names
    bool OptionsChange = false;  // the options change between the record's name and the link
    bool ShopsChange = false;    // so do the shop session hosts
    bool NoProject = false;      // the link is written for a record without a project
};

const OptionSet kSets[] = {
    {.Name = "plain"},
    {.Name = "convert file names", .ConvertFileNames = true},
    {.Name = "unicode names of the page", .UnicodeNames = true},
    {.Name = "both", .ConvertFileNames = true, .UnicodeNames = true},
    {.Name = "absolute links", .LTMethod = 2},
    {.Name = "links by exception", .LTMethod = 1},
    {.Name = "links of files found", .LTMethod = 3},
    {.Name = "substitution rule", .Rules = true},
    {.Name = "empty rule list", .EmptyRules = true},
    {.Name = "archive unwrapping", .ConvertWebArchive = true},
    {.Name = "rules, all applied", .Rules = true, .ApplyAllSubsts = true},
    {.Name = "translate .com", .TranslateCom = true},
    {.Name = "spellings on disk", .OnDisk = true},
    {.Name = "record not shortened", .RecordShortens = false},
    {.Name = "options change", .OptionsChange = true},
    {.Name = "shop hosts change", .ShopsChange = true},
    {.Name = "no project", .NoProject = true},
};

class LocalLinkKept : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = *tw::CurrentOptions();
        tw::SetSubstitutionHook(
            [](std::string& Url, const tw::TStringList& Rules, bool KindX, bool ApplyAll) {
                if (!KindX || Rules.Empty()) return;
                for (std::string::size_type P; (P = Url.find("host/")) != std::string::npos;) {
                    Url.replace(P, 5, "swapped/");
                    if (!ApplyAll) break;
                }
            });
        tw::SetArchiveUnwrapHook([](std::string& Url) {
            const std::string Prefix = "http://web.archive.org/web/2020/";
            if (Url.compare(0, Prefix.size(), Prefix) == 0) Url.erase(0, Prefix.size());
        });
    }
    void TearDown() override {
        tw::SetSubstitutionHook(nullptr);
        tw::SetArchiveUnwrapHook(nullptr);
        tw::SetShopSessionHosts({});
        tw::PublishOptions(Saved);
    }
    tw::ProgramOptions Saved;
};

// The record step's call of the file form.
void NameRecord(tw::TDClass* Project, const std::string& Url, const tw::TStringList* Rules,
                bool Shorten) {
    static const tw::TStringList kNoRules;
    std::string Name = Url;
    std::int32_t Seps = 0;
    tw::UrlToRelativeName(Project, Name, false, Shorten, Project && Project->LTMethod == 2,
                          Rules ? Rules : &kNoRules, &Seps, {});
}

TEST_F(LocalLinkKept, LinkAfterTheRecordsNameIsTheLinkMappedAfresh) {
    twtest::TempDir Dir;
    const std::string Root = tw::FromSystemPath(Dir.str()) + "\\";
    // Other spellings of names the table links to.
    for (const char* Rel : {"Host\\Dir\\Page.html", "host\\DIR\\", "HOST\\A B\\C", "host\\X.PHP@Q=",
                            "mms@host\\X\\Default.asf", "host\\dir\\Default.HTM",
                            "host\\std_1_1basic__STRING_8H.html", "HOST\\A_B\\C D_E@F_G"}) {
        const std::string Full = Root + Rel;
        tw::ForceFileDirectories(Full);
        if (Full.back() != '\\') ASSERT_TRUE(tw::SaveStrToFile(Full, "x")) << Full;
    }
    int Compared = 0;
    for (const OptionSet& S : kSets) {
        tw::TDClass Project;
        Project.ConvertFileNames = S.ConvertFileNames;
        Project.LTMethod = S.LTMethod;
        Project.ConvertWebArchive = S.ConvertWebArchive;
        Project.ApplyAllSubsts = S.ApplyAllSubsts;
        if (S.OnDisk) Project.DownloadDir = Root;
        tw::TLocalNameRecord Page;
        Page.Project = S.NoProject ? nullptr : &Project;
        Page.UnicodeNames = S.UnicodeNames;
        tw::TStringList Rules;
        if (S.Rules) Rules.Add("host/*=swapped/*=X");
        const tw::TStringList* LinkRules = S.Rules || S.EmptyRules ? &Rules : nullptr;
        tw::UpdateOptions([&](tw::ProgramOptions& O) {
            O.TranslateCOM = S.TranslateCom;
            O.OvrSymbol = Saved.OvrSymbol;
        });
        // The settings the record is named under, and those the link is written under.
        const auto Use = [&](bool ForLink) {
            tw::UpdateOptions([&](tw::ProgramOptions& O) {
                O.OvrSymbol = ForLink && S.OptionsChange ? "Q&" : Saved.OvrSymbol;
            });
            tw::SetShopSessionHosts(ForLink && S.ShopsChange
                                        ? std::vector<std::string>{"shop.example"}
                                        : std::vector<std::string>{});
        };
        for (const LinkRow& R : Rows()) {
            // Afresh: the thread's last file form named another URL.
            Use(true);
            NameRecord(&Project, "http://elsewhere/", LinkRules, true);
            bool FreshChanged = false;
            const std::string Fresh = tw::UrlToLocalFileName(
                &Page, R.Link, false, false, false, nullptr, LinkRules, 0, true, 0, FreshChanged);
            // After the record's name, as a page's link is written.
            Use(false);
            NameRecord(&Project, R.Record, LinkRules, S.RecordShortens);
            Use(true);
            bool AfterChanged = false;
            const std::string After = tw::UrlToLocalFileName(
                &Page, R.Link, false, false, false, nullptr, LinkRules, 0, true, 0, AfterChanged);
            EXPECT_EQ(After, Fresh) << S.Name << ": " << R.Record << " -> " << R.Link;
            EXPECT_EQ(AfterChanged, FreshChanged) << S.Name << ": " << R.Link;
            ++Compared;
        }
    }
    EXPECT_GT(Compared, 5000);
}

// A link to the same URL written twice after one record's name, and a link written after the
// file form of another thread's record: each is its own link.
TEST_F(LocalLinkKept, EachLinkIsMappedFromItsOwnRecord) {
    tw::TDClass Project;
    tw::TLocalNameRecord Page;
    Page.Project = &Project;
    const auto Link = [&](const std::string& Url) {
        bool C = false;
        return tw::UrlToLocalFileName(&Page, Url, false, false, false, nullptr, nullptr, 0, true, 0,
                                      C);
    };
    NameRecord(&Project, "http://host/a/", nullptr, true);
    EXPECT_EQ(Link("http://host/a/#x"), "host/a/default.htm#x");
    EXPECT_EQ(Link("http://host/a/#y"), "host/a/default.htm#y");
    EXPECT_EQ(Link("http://host/a/"), "host/a/default.htm");
    NameRecord(&Project, "http://host/b.html", nullptr, true);
    std::thread Other([&] { NameRecord(&Project, "http://host/c.html", nullptr, true); });
    Other.join();
    EXPECT_EQ(Link("http://host/c.html"), "host/c.html");
    EXPECT_EQ(Link("http://host/b.html"), "host/b.html");
}

}  // namespace
