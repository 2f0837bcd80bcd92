// The new-project notebook without its window: the address helpers on typed and pasted text,
// the page order of each task, and the project each task's answers make.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parse/start_url_lines.h"
#include "store/project.h"
#include "ui/shell/wizard_project.h"
#include "ui/shell/wizard_url.h"

using namespace tw;

namespace {

// Follows the new-project notebook from typed text to the finished project, with no window
// involved. The address helpers complete, recognise and split URLs; the page functions say where
// Next and Back lead for a task; and CreateWizardProject turns a set of answers, with or without a
// template, into project settings. The project tests start from one base set of answers and change
// a few fields in copies or in place, so values not set in a test are the defaults of
// TWizardAnswers.
TEST(WizardUrl, NormalizeAddsHttpOnlyWithoutAKnownScheme) {
    const struct {
        const char* Text;
        const char* Expected;
    } Cases[] = {
        {"srv/a/b?x=1/2", "http://srv/a/b?x=1/2"},
        {"http://srv/", "http://srv/"},
        {"https://srv/", "https://srv/"},
        {"ftp://srv/", "ftp://srv/"},
        {"file:///home/u/a.htm", "file:///home/u/a.htm"},
        {"mmst://srv/s", "mmst://srv/s"},
        {"rtsp://srv/s", "rtsp://srv/s"},
        {"pnm://srv/s", "pnm://srv/s"},
        {"mms://srv/s", "mms://srv/s"},
        // the scheme is compared with its letter case
        {"HTTPS://srv/", "http://HTTPS://srv/"},
        {"", "http://"},
        {"gopher://srv/", "http://gopher://srv/"},
    };
    for (const auto& C : Cases) EXPECT_EQ(NormalizeWizardURL(C.Text), C.Expected) << C.Text;
}

// This check is both looser and stricter than NormalizeWizardURL: letter case does not matter, but
// a file address is refused, and so is text with a space before the scheme or with only one slash
// after it.
TEST(WizardUrl, ClipboardPrefillTakesKnownSchemesInAnyCase) {
    const struct {
        const char* Text;
        bool Taken;
    } Cases[] = {
        {"HTTPS://Srv/a", true}, {"http://srv", true},  {"Ftp://srv", true}, {"MMS://s", true},
        {"mmst://s", true},      {"RTSP://s", true},    {"pnm://s", true},   {"file:///a", false},
        {"srv/a", false},        {"", false},           {"http:/", false},   {" http://srv", false},
    };
    for (const auto& C : Cases) EXPECT_EQ(IsWizardClipboardURL(C.Text), C.Taken) << C.Text;
}

TEST(WizardUrl, ServerAndDirectoryParts) {
    const struct {
        const char* Url;
        const char* Server;
        const char* Directory;
    } Cases[] = {
        // the slash inside the query does not count
        {"http://srv/a/b?x=1/2", "http://srv/", "http://srv/a/"},
        // only a scheme and a host: both parts are the whole address
        {"http://srv", "http://srv", "http://srv"},
        {"http://srv/", "http://srv/", "http://srv/"},
        {"http://srv/page.htm", "http://srv/", "http://srv/"},
        {"http://srv/a/b/", "http://srv/", "http://srv/a/b/"},
        // backslashes count as slashes
        {"http:\\\\srv\\a\\b.htm", "http:\\\\srv\\", "http:\\\\srv\\a\\"},
        // a host followed at once by a query: the label shows the third slash, wherever it is
        {"http://srv?q=/x/y/z", "http://srv?q=/", "http://srv?q=/x/y/z"},
        {"", "", ""},
        {"srv", "srv", "srv"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(UrlServerPart(C.Url), C.Server) << C.Url;
        EXPECT_EQ(UrlDirectoryPart(C.Url), C.Directory) << C.Url;
    }
}

// The archived address follows "/web/" and a time stamp, and the marker is found in any letter
// case. The stamp may be short, as in 2020, or end with "*". Dir keeps its slashes on both ends
// and drops the page name: "srv/dir/page.htm" gives "srv" and "/dir/". An empty Host means the
// text is not a usable archive address, while an empty Dir with a Host means the site's root.
TEST(WizardUrl, SplitArchiveUrl) {
    const struct {
        const char* Url;
        const char* Host;
        const char* Dir;
    } Cases[] = {
        {"https://web.archive.org/web/20200101000000/http://srv/dir/page.htm", "srv", "/dir/"},
        {"https://web.archive.org/web/19990101000000/https://srv/a/b/", "srv", "/a/b/"},
        {"https://web.archive.org/WEB/2020/HTTP://srv/dir/x", "srv", "/dir/"},
        // the root of the archived site has no directory
        {"https://web.archive.org/web/20200101000000/http://srv/", "srv", ""},
        {"https://web.archive.org/web/20200101000000/http://srv/index.htm", "srv", ""},
        // an archived address written without its scheme
        {"https://web.archive.org/web/20200101000000/srv/dir/", "srv", "/dir/"},
        {"https://web.archive.org/web/20200101000000*/http://srv/dir/", "srv", "/dir/"},
        // not an archive address: a time stamp of another century, no "/web/", no host
        {"https://web.archive.org/web/18990101/http://srv/dir/", "", ""},
        {"https://web.archive.org/page/20200101/http://srv/dir/", "", ""},
        {"https://web.archive.org/web/20200101/", "", ""},
        {"https://web.archive.org/web/20200101", "", ""},
        {"https://web.archive.org/web/2020/http://srv", "", ""},
        {"http://srv/dir/", "", ""},
        {"", "", ""},
    };
    for (const auto& C : Cases) {
        const TArchivedSite Site = SplitArchiveURL(C.Url);
        EXPECT_EQ(Site.Host, C.Host) << C.Url;
        EXPECT_EQ(Site.Dir, C.Dir) << C.Url;
    }
}

TEST(WizardUrl, AlbumAddresses) {
    const struct {
        const char* Url;
        bool Album;
    } Cases[] = {
        {"https://www.instagram.com/name/", true},
        {"https://www.instagram.com/name", true},
        {"HTTPS://WWW.INSTAGRAM.COM/name/", true},
        {"http://www.instagram.com/name/", true},
        // a plain http address must end with its "/"
        {"http://www.instagram.com/name", false},
        {"https://www.instagram.com/name/p/x/", false},
        {"https://www.instagram.com/", false},
        {"https://www.instagram.com.evil/name/", false},
        {"https://srv/name/", false},
    };
    for (const auto& C : Cases) EXPECT_EQ(IsAlbumAddress(C.Url), C.Album) << C.Url;
}

TEST(WizardPages, NextAndBackPassOverThePagesATaskDoesNotShow) {
    using P = TWizardPage;
    using T = TWizardTask;
    // Each row gives only the Next direction; the Back order is worked out from it. Export and
    // Search are extra pages just before Finish, shown for the tasks that need them.
    const struct {
        T Task;
        bool Template;
        std::vector<P> Forward;  // the pages Next walks from the first page
    } Cases[] = {
        {T::Regular, false, {P::Start, P::Levels, P::FileTypes, P::Location, P::Finish}},
        {T::Social, false, {P::Start, P::Levels, P::FileTypes, P::Location, P::Finish}},
        {T::WebArchive, false, {P::Start, P::Levels, P::FileTypes, P::Location, P::Finish}},
        {T::ExportCHM, false, {P::Start, P::Levels, P::FileTypes, P::Location, P::Export, P::Finish}},
        {T::ExportMAFF, false, {P::Start, P::Levels, P::FileTypes, P::Location, P::Export, P::Finish}},
        {T::CollectEMails, false, {P::Start, P::Levels, P::FileTypes, P::Location, P::Export, P::Finish}},
        {T::SearchWords, false, {P::Start, P::Levels, P::FileTypes, P::Location, P::Search, P::Finish}},
        {T::PhotoAlbum, false, {P::Start, P::Finish}},
        {T::AccountPhotos, false, {P::Start, P::Finish}},
        {T::Regular, true, {P::Start, P::Finish}},
    };
    for (const auto& C : Cases) {
        // The task is turned into a number so that a failed row can be told from the others in the
        // message.
        const int Kind = static_cast<int>(C.Task);
        std::vector<P> Walked{P::Start};
        // The limit of 10 ends the walk if a wrong page order never reaches Finish; the longest
        // right one has six pages.
        while (Walked.back() != P::Finish && Walked.size() < 10)
            Walked.push_back(WizardNextPage(Walked.back(), C.Task, C.Template));
        EXPECT_EQ(Walked, C.Forward) << Kind << " template " << C.Template;
        // Finish leads to itself, so one Next too many stays on the last page.
        EXPECT_EQ(WizardNextPage(P::Finish, C.Task, C.Template), P::Finish);
        // Back walks the same pages in reverse; a template or a photo task returns to the first.
        std::vector<P> Back{P::Finish};
        while (Back.back() != P::Start && Back.size() < 10)
            Back.push_back(WizardBackPage(Back.back(), C.Task, C.Template));
        std::vector<P> Expected(C.Forward.rbegin(), C.Forward.rend());
        EXPECT_EQ(Back, Expected) << Kind << " template " << C.Template;
    }
}

TEST(WizardFields, NextEnablingDefaultNameAndLevel) {
    EXPECT_FALSE(WizardUrlComplete(""));
    EXPECT_FALSE(WizardUrlComplete("http://"));
    EXPECT_TRUE(WizardUrlComplete("http://s"));
    EXPECT_TRUE(WizardUrlComplete("srv"));

    EXPECT_EQ(WizardDefaultName("http://srv/a"), "srv/a");
    EXPECT_EQ(WizardDefaultName("srv/a"), "srv/a");
    EXPECT_EQ(WizardDefaultName("http://"), "http://");

    // Without a limit 1000000 is added to the level, so "3" gives 1000003. Limited levels are held
    // to at most 999999, which keeps the two ranges apart. Text that is not a whole number, or is
    // too big to read as one, counts as 1, hence "abc" without a limit is 1000001. A negative
    // level becomes 0, and outer spaces are ignored.
    const struct {
        const char* Text;
        bool Limit;
        int Lev;
    } Levels[] = {
        {"1", true, 1},        {"5", true, 5},          {" 7 ", true, 7},
        {"abc", true, 1},      {"abc", false, 1000001}, {"3", false, 1000003},
        {"", true, 1},         {"-4", true, 0},         {"99999999999999999999", true, 1},
        {"5000000", true, 999999}, {"2x", true, 1},
    };
    for (const auto& C : Levels) EXPECT_EQ(WizardLevel(C.Text, C.Limit), C.Lev) << C.Text;
}

TEST(WizardProject, EachTaskMakesItsSettings) {
    TWizardAnswers A;
    A.Url = "srv/a/b?x=1/2";
    A.Name = "Srv";
    // Folder and InitialDir start out equal, which stands for a user who left the proposed folder
    // alone.
    A.Folder = A.InitialDir = "/home/u/Sites";

    // A regular site with the answers a tile click starts from.
    auto P = CreateWizardProject(A, nullptr);
    EXPECT_EQ(P->URL, "http://srv/a/b?x=1/2");
    EXPECT_EQ(P->Caption, "Srv");
    EXPECT_EQ(P->Lev, 1);
    // The two numbers together express the location choice: 1 and 1 here, 1 and 0 for Server, 0
    // and 0 for Any, as the Near cases in the next test show.
    EXPECT_EQ(P->RSrvsBx, 1);
    EXPECT_EQ(P->RPathBx, 1);
    EXPECT_EQ(P->FT[ftImages].Location, 3);
    EXPECT_FALSE(P->DownloadWithBrowser);
    // the folder was not changed: the project keeps its default folder setting
    EXPECT_EQ(P->Dir, TDClass().Dir);

    // The options travel inside the project's URL text: the address is the first line, and the
    // task's option line follows after CR LF.
    struct TaskCase {
        TWizardTask Task;
        const char* UrlLine2;  // the option line after the address; "" for none
    };
    // The export path is written as given, so the .txt ending stays even for a CHM export. The
    // AutoExport lines differ only in the number after the semicolon, and CollectEMails has none.
    const TaskCase Exports[] = {
        {TWizardTask::CollectEMails, "Additional=CollectEMails=/home/u/Export/EMails.txt"},
        {TWizardTask::ExportCHM, "Additional=AutoExport=/home/u/Export/EMails.txt;121410100"},
        {TWizardTask::ExportEXE, "Additional=AutoExport=/home/u/Export/EMails.txt;121510100"},
        {TWizardTask::ExportMHT, "Additional=AutoExport=/home/u/Export/EMails.txt;121210100"},
        {TWizardTask::ExportMAFF, "Additional=AutoExport=/home/u/Export/EMails.txt;121810100"},
    };
    for (const auto& C : Exports) {
        TWizardAnswers E = A;
        E.Task = C.Task;
        E.ExportPath = "/home/u/Export/EMails.txt";
        EXPECT_EQ(CreateWizardProject(E, nullptr)->URL, std::string("http://srv/a/b?x=1/2\r\n") + C.UrlLine2);
        // a path pasted with a line break cannot add an option line of its own
        E.ExportPath = "/home/u/x\r\nAdditional=DeleteProjectFiles";
        EXPECT_EQ(CreateWizardProject(E, nullptr)->URL.find("\r\nAdditional=Delete"), std::string::npos);
    }

    TWizardAnswers Search = A;
    Search.Task = TWizardTask::SearchWords;
    Search.Keywords = "alpha beta";
    Search.SearchForAll = true;
    Search.SearchInTags = true;
    P = CreateWizardProject(Search, nullptr);
    // With SearchInTags off the flags are 4 and with it on 0x24, so that answer adds 0x20.
    EXPECT_EQ(P->CFFlags, 0x24);
    EXPECT_EQ(P->CFKeywords, "alpha beta");
    Search.SearchInTags = false;
    EXPECT_EQ(CreateWizardProject(Search, nullptr)->CFFlags, 4);
    // other tasks leave the search settings alone
    EXPECT_EQ(CreateWizardProject(A, nullptr)->CFKeywords, "");

    TWizardAnswers Social = A;
    Social.Task = TWizardTask::Social;
    EXPECT_TRUE(CreateWizardProject(Social, nullptr)->DownloadWithBrowser);

    TWizardAnswers Archive = A;
    Archive.Task = TWizardTask::WebArchive;
    Archive.Url = "https://web.archive.org/web/20200101000000/http://srv/dir/page.htm";
    // The archived pages are served by the archive's own host, so a server limit alone cannot hold
    // the download to one archived site. The Host and Dir from SplitArchiveURL go into RPathIn
    // instead: "srv" and "/dir/" make "srv/dir/".
    P = CreateWizardProject(Archive, nullptr);
    EXPECT_TRUE(P->ConvertWebArchive);
    EXPECT_EQ(P->RSrvsBx, 1);
    EXPECT_EQ(P->RPathBx, 0);
    // The count is asserted first because the next line reads entry 0, which an empty list would
    // not have.
    ASSERT_EQ(P->RPathIn.Count(), 1);
    EXPECT_EQ(P->RPathIn[0], "srv/dir/");
    Archive.Location = TWizardLocation::Server;
    // A whole server is kept by the host name alone, and Any leaves the list empty.
    P = CreateWizardProject(Archive, nullptr);
    ASSERT_EQ(P->RPathIn.Count(), 1);
    EXPECT_EQ(P->RPathIn[0], "srv");
    Archive.Location = TWizardLocation::Any;
    EXPECT_EQ(CreateWizardProject(Archive, nullptr)->RPathIn.Count(), 0);

    TWizardAnswers Album = A;
    Album.Task = TWizardTask::PhotoAlbum;
    Album.Url = "https://www.instagram.com/name/";
    // The account name is taken from the address and put into two file filters, and the level is
    // 20 whatever the answers say.
    P = CreateWizardProject(Album, nullptr);
    EXPECT_EQ(P->Lev, 20);
    EXPECT_EQ(P->RSrvsBx, 1);
    EXPECT_EQ(P->RPathBx, 0);
    EXPECT_EQ(P->RFileIn.Text(), "name\r\n/*name*/*\r\n");
    EXPECT_EQ(P->RFileEx.Text(), "?hl=\r\n&hl=\r\n");
    EXPECT_EQ(P->FT[ftImages].Location, 3);
    EXPECT_TRUE(P->DownloadWithBrowser);

    TWizardAnswers Account = A;
    Account.Task = TWizardTask::AccountPhotos;
    // This task keeps the base address and is told from an album by its level of 2. Only the
    // number of filters is checked, not their texts.
    P = CreateWizardProject(Account, nullptr);
    EXPECT_EQ(P->Lev, 2);
    EXPECT_EQ(P->RFileIn.Count(), 5);
    EXPECT_EQ(P->RFileEx.Count(), 10);
    EXPECT_EQ(P->SavePageScroll, 3);
    EXPECT_TRUE(P->DownloadWithBrowser);
}

// Covers the answers that every task shares: folder, file types, location and level. Projects are
// compared with an untouched TDClass, so a change of the defaults does not break these checks.
TEST(WizardProject, FileTypesLocationAndFolder) {
    TWizardAnswers A;
    A.Url = "http://srv/";
    A.InitialDir = "/home/u/Sites";
    A.Folder = "/home/u/Sites/";

    // the proposed folder with a trailing separator is the same folder
    EXPECT_EQ(CreateWizardProject(A, nullptr)->Dir, TDClass().Dir);
    // folder names differ by letter case on this system
    A.Folder = "/home/u/sites";
    // The expected value goes through the same clean-up as the project's folder, so the test does
    // not depend on what the clean-up changes.
    EXPECT_EQ(CreateWizardProject(A, nullptr)->Dir, SanitizeFolderPath("/home/u/sites"));
    A.Folder = A.InitialDir;

    // the default "all files" choice leaves every group as a new project has it
    TDClass Fresh;
    // SetDefaults fills in the file type groups that the comparisons below rely on.
    Fresh.SetDefaults();
    auto P = CreateWizardProject(A, nullptr);
    for (int G = 0; G < kFTGroupCount; ++G) EXPECT_EQ(P->FT[G].Skip, Fresh.FT[G].Skip) << G;

    TWizardAnswers Skip = A;
    Skip.Files = TWizardFiles::Skip;  // starts with video and archives skipped
    P = CreateWizardProject(Skip, nullptr);
    EXPECT_FALSE(P->FT[ftImages].Skip);
    EXPECT_FALSE(P->FT[ftAudio].Skip);
    EXPECT_TRUE(P->FT[ftVideo].Skip);
    EXPECT_TRUE(P->FT[ftArchive].Skip);

    TWizardAnswers Only = A;
    Only.Files = TWizardFiles::Only;
    // Images and web-page elements keep their default choice, so after these two lines they are
    // the only groups here still downloaded. ftOther has to be skipped as well, or files of
    // unknown type would get past an "only" choice.
    Only.OnlyAudio = false;
    Only.OnlyText = false;
    P = CreateWizardProject(Only, nullptr);
    EXPECT_FALSE(P->FT[ftImages].Skip);
    EXPECT_TRUE(P->FT[ftAudio].Skip);
    EXPECT_TRUE(P->FT[ftText].Skip);
    EXPECT_FALSE(P->FT[ftUDef].Skip);
    EXPECT_TRUE(P->FT[ftOther].Skip);
    EXPECT_EQ(P->FT[ftUDef].Exts, Fresh.FT[ftUDef].Exts);

    // extra extensions go before the web-page elements' list, or replace it
    Only.OnlyExtensions = true;
    // The text is split at commas, each piece is trimmed and blank ones are dropped, so " pdf,
    // ,djvu " gives two extensions, pdf and djvu.
    Only.Extensions = " pdf, ,djvu ";
    P = CreateWizardProject(Only, nullptr);
    EXPECT_EQ(P->FT[ftUDef].Exts, "pdf\r\ndjvu\r\n" + Fresh.FT[ftUDef].Exts);
    Only.OnlyElements = false;
    P = CreateWizardProject(Only, nullptr);
    // With no element list after them, the extensions end without a line end.
    EXPECT_EQ(P->FT[ftUDef].Exts, "pdf\r\ndjvu");
    // the extensions were asked for: their group is downloaded
    EXPECT_FALSE(P->FT[ftUDef].Skip);
    // nothing typed: the choice alone decides
    Only.Extensions = " , ";
    // Spaces and a comma hold no extension, and the elements were switched off above, so nothing
    // is left to download in this group.
    EXPECT_TRUE(CreateWizardProject(Only, nullptr)->FT[ftUDef].Skip);

    TWizardAnswers Near = A;
    Near.ImagesAnywhere = false;
    Near.Location = TWizardLocation::Server;
    P = CreateWizardProject(Near, nullptr);
    // Location 0 holds images, video and audio to the project's own limits; the regular project
    // above has 3 for its images.
    EXPECT_EQ(P->FT[ftImages].Location, 0);
    EXPECT_EQ(P->FT[ftVideo].Location, 0);
    EXPECT_EQ(P->FT[ftAudio].Location, 0);
    EXPECT_EQ(P->RSrvsBx, 1);
    EXPECT_EQ(P->RPathBx, 0);
    Near.Location = TWizardLocation::Any;
    Near.ExploreDirs = true;
    Near.LevelLimit = false;
    Near.Level = "abc";
    P = CreateWizardProject(Near, nullptr);
    EXPECT_EQ(P->RSrvsBx, 0);
    EXPECT_EQ(P->RPathBx, 0);
    EXPECT_TRUE(P->ExploreDirs);
    // The level text goes through the rule of WizardLevel: "abc" counts as 1, and no limit adds
    // 1000000.
    EXPECT_EQ(P->Lev, 1000001);
}

// The template's settings differ from what the answers would give: level 7 and not 1, no server
// limit and not the starting location. A project made from the answers would fail the checks, so
// only the address and the name may come from them.
TEST(WizardProject, TemplateSettingsWinOverTheAnswers) {
    TDClass Template;
    Template.SetDefaults();
    Template.Lev = 7;
    Template.RSrvsBx = 0;
    Template.RPathBx = 0;
    Template.ExploreDirs = true;
    TWizardAnswers A;
    A.FromTemplate = true;
    A.Url = "srv/x";
    A.Name = "From template";
    auto P = CreateWizardProject(A, &Template);
    EXPECT_EQ(P->Lev, 7);
    EXPECT_EQ(P->RSrvsBx, 0);
    EXPECT_TRUE(P->ExploreDirs);
    EXPECT_EQ(P->URL, "http://srv/x");
    EXPECT_EQ(P->Caption, "From template");
    // only the first line of a pasted address is taken
    A.Url = "srv/x\nlevel=99";
    // A lone line feed is enough to end the address, so "level=99" does not reach the project as
    // an option line.
    EXPECT_EQ(CreateWizardProject(A, &Template)->URL, "http://srv/x");
}

}  // namespace
