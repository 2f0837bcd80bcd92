// Names the download store keeps for itself are never given to downloaded content: not by the
// local path scheme (file form and link form alike), and not by a Content-Disposition name.
#include "store/store_names.h"

#include <gtest/gtest.h>

#include "foundation/program_options.h"
#include "store/local_link.h"
#include "store/local_path.h"
#include "store/local_path_hooks.h"
#include "store/project.h"
#include "store/url_db_iface.h"

namespace {

std::string FileForm(std::string Url) {
    tw::UrlToRelativeName(nullptr, Url, false, true, false, nullptr, nullptr, "");
    return Url;
}

std::string LinkForm(std::string_view Url) {
    tw::TDClass Project;
    tw::TLocalNameRecord Rec;
    Rec.Project = &Project;
    bool Changed = false;
    return tw::UrlToLocalFileName(&Rec, Url, false, false, false, nullptr, nullptr, 0, false, 0,
                                  Changed);
}

}  // namespace

TEST(StoreNames, ReservedInEveryLetterCase) {
    struct Row {
        const char* Name;
        bool Reserved;
    };
    const Row Rows[] = {
        {"Descr.QB3", true},       {"descr.qb3", true},       {"DESCR.QB3", true},
        {"dEsCr.Qb3", true},       {"%&Ovrl.tmp", true},      {"%&OVRL.TMP", true},
        {"%&ovrl.tmp", true},      {"%&Ovr0", true},          {"%&OVR17", true},
        {"page.html.primary", true}, {"PAGE.HTML.PRIMARY", true}, {"x.Primary", true},
        {".primary", true},        {"a.$$$", true},           {"A.$$$", true},
        {"$$$", false},            {"Descr.QB3_", false},     {"Descr.QB", false},
        {"xDescr.QB3", false},     {"%&Ovrl.tmp_", false},    {"%&Ovr", false},
        {"%&Ovrx", false},         {"%&Ovr1a", false},        {"ovr1", false},
        {"primary", false},        {"a.primary.html", false}, {"a.primary_", false},
        {"a.$$", false},           {"index.htm", false},
        {".~tw1a2b-0-5f3c.tmp", true}, {".~TW1A2B-0-5F3C.TMP", true}, {".~tw1-2.tmp", false},
        {".~tw1-2-3.tmp.html", false}, {"~tw1-2-3.tmp", false},
    };
    for (const Row& R : Rows) {
        EXPECT_EQ(tw::IsReservedStoreName(R.Name), R.Reserved) << R.Name;
        const std::string Avoided = tw::AvoidReservedStoreName(R.Name);
        EXPECT_EQ(Avoided, R.Reserved ? std::string(R.Name) + "_" : std::string(R.Name));
        EXPECT_FALSE(tw::IsReservedStoreName(Avoided)) << Avoided;
    }
}

TEST(StoreNames, OverflowFoldersOfTheConfiguredSymbol) {
    tw::ProgramOptions Saved = *tw::CurrentOptions();
    tw::UpdateOptions([](tw::ProgramOptions& O) { O.OvrSymbol = "~~"; });
    EXPECT_TRUE(tw::IsReservedStoreName("~~OVR3"));
    EXPECT_TRUE(tw::IsReservedStoreName("%&Ovr3"));  // the markers keep their fixed names
    EXPECT_FALSE(tw::IsReservedStoreName("~~OVR"));
    tw::PublishOptions(Saved);
}

// A site's URLs that end in the store's names, spelt plainly, escaped, in another case, as a
// folder or with trailing dots: every one gets a name of its own, in both forms of the scheme.
TEST(StoreNames, UrlsNeverMapToTheStoresNames) {
    auto Db = std::make_shared<tw::MemoryUrlDatabase>();
    tw::SetUrlDatabaseEngine(Db);
    struct Row {
        const char* Url;
        const char* File;
        const char* Link;
    };
    const Row Rows[] = {
        {"http://h/Descr.QB3", "h/Descr.QB3_", "h/Descr.QB3_"},
        {"http://h/dir/DESCR.qb3", "h/dir/DESCR.qb3_", "h/dir/DESCR.qb3_"},
        // Escaped dots and percent signs stay escaped, so they never spell a kept name.
        {"http://h/descr%2Eqb3", "h/descr_252Eqb3", "h/descr_252Eqb3"},
        {"http://h/Descr.QB3.", "h/Descr.QB3_", "h/Descr.QB3_"},
        {"http://h/Descr.QB3/page.html", "h/Descr.QB3_/page.html", "h/Descr.QB3_/page.html"},
        {"http://h/a/page.html.primary", "h/a/page.html.primary_",
         "h/a/page.html.primary_"},
        {"http://h/a/page.html.PRIMARY", "h/a/page.html.PRIMARY_",
         "h/a/page.html.PRIMARY_"},
        {"http://h/a/x.$$$", "h/a/x.$$$_", "h/a/x.$$$_"},
        {"http://h/a/page.html?x.primary", "h/a/page.html@x.primary_",
         "h/a/page.html@x.primary_"},
        {"http://h/%25%26Ovrl.tmp", "h/_2525&Ovrl.tmp", "h/_2525%26Ovrl.tmp"},
        {"http://h/%25%26ovr0/a.html", "h/_2525&ovr0/a.html", "h/_2525%26ovr0/a.html"},
        {"http://h/a/page.html", "h/a/page.html", "h/a/page.html"},
    };
    for (const Row& R : Rows) {
        EXPECT_EQ(FileForm(R.Url), R.File) << R.Url;
        EXPECT_EQ(LinkForm(R.Url), R.Link) << R.Url;
        const std::string File = FileForm(R.Url);
        for (std::size_t Start = 0; Start <= File.size();) {
            const std::size_t End = std::min(File.find('/', Start), File.size());
            EXPECT_FALSE(tw::IsReservedStoreName(File.substr(Start, End - Start))) << File;
            Start = End + 1;
        }
    }
    tw::SetUrlDatabaseEngine(nullptr);
}
