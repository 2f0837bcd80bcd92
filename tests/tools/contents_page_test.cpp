// The contents page: a page made afresh, entries added to a page of this writer and to a page of
// another, headings, placeholders and per-project templates.
#include "tools/contents_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace tw {
namespace {

// Puts "\n" after each line, the last one too, so a whole page compares as one string and a lost
// or extra line shows up. No lines give "".
std::string Joined(const std::vector<std::string>& Lines) {
    std::string S;
    for (const auto& L : Lines) S += L + "\n";
    return S;
}

// The three values fill the struct's fields in declared order: header, body, ending. They are
// short enough for the expected pages below to be written out in full.
TContentsTemplates Simple() { return {"<h>", "<li><a href=\"%URL%\">%Caption%</a>", "</f>"}; }

// Fields not set here keep their defaults. Tests that need a folder caption, a description, times
// or the saved-from comment set them on the returned entry.
TContentsEntry Entry(std::string Link, std::string Caption, bool NotFirst = false) {
    TContentsEntry E;
    E.Link = std::move(Link);
    E.Caption = std::move(Caption);
    E.NotFirst = NotFirst;
    return E;
}

TEST(ContentsPage, LinesAfterAnEntry) {
    struct Case {
        const char* Name;
        // Empty means there is no page yet, so the result starts with a new "<html>" line.
        std::vector<std::string> Before;
        TContentsEntry Add;
        // Kept beside the entry because Entry() has no parameter for it. The loop sets it on its
        // copy.
        bool AddOriginalUrl;
        std::string After;
    };
    // Each entry has its own ContentsBody block, and a new block goes after the last one, before
    // the ending. With NotFirst set, the caption "A" is shown as "URL: A". In the saved-from
    // comment, 0014 is the length of "about:internet".
    const std::vector<Case> Cases = {
        {"fresh page", {}, Entry("a.com/i.htm", "Site"), false,
         "<html>\n<h>\n<ContentsBody>\n<li><a href=\"a.com/i.htm\">Site</a>\n</ContentsBody>\n</f>\n"
         "<ContentsFile />\n"},
        {"fresh page with the saved-from comment", {}, Entry("x.htm", "X"), true,
         "<html>\n<!-- saved from url=(0014)about:internet -->\n<h>\n<ContentsBody>\n"
         "<li><a href=\"x.htm\">X</a>\n</ContentsBody>\n</f>\n<ContentsFile />\n"},
        {"second entry goes after the last body",
         {"<html>", "<h>", "<ContentsBody>", "<li><a href=\"a.htm\">A</a>", "</ContentsBody>", "</f>",
          "<ContentsFile />"},
         Entry("b.htm", "A", true), false,
         "<html>\n<h>\n<ContentsBody>\n<li><a href=\"a.htm\">A</a>\n</ContentsBody>\n<ContentsBody>\n"
         "<li><a href=\"b.htm\">URL: A</a>\n</ContentsBody>\n</f>\n<ContentsFile />\n"},
        {"an entry already there is not added again",
         {"<html>", "<h>", "<ContentsBody>", "<li><a href=\"a.htm\">A</a>", "</ContentsBody>", "</f>",
          "<ContentsFile />"},
         Entry("a.htm", "A"), false,
         "<html>\n<h>\n<ContentsBody>\n<li><a href=\"a.htm\">A</a>\n</ContentsBody>\n</f>\n"
         "<ContentsFile />\n"},
        {"a page of another writer is wrapped as one body",
         {"<html>", "<body>", "old text", "</body></html>"}, Entry("n.htm", "N"), false,
         "old text\n<h>\n<ContentsBody>\n</body></html>\n</ContentsBody>\n<ContentsBody>\n"
         "<li><a href=\"n.htm\">N</a>\n</ContentsBody>\n</f>\n<ContentsFile />\n"},
        {"a one-line page of another writer", {"junk"}, Entry("n.htm", "N"), false,
         "<h>\n<ContentsBody>\n</ContentsBody>\n<ContentsBody>\n<li><a href=\"n.htm\">N</a>\n"
         "</ContentsBody>\n</f>\n<ContentsFile />\n"},
        {"doubled slashes of the link become one", {}, Entry("a.com//x//y.htm", "S"), false,
         "<html>\n<h>\n<ContentsBody>\n<li><a href=\"a.com/x/y.htm\">S</a>\n</ContentsBody>\n</f>\n"
         "<ContentsFile />\n"},
    };
    for (const Case& C : Cases) {
        // The case is const, so the flag is set on a copy.
        TContentsEntry E = C.Add;
        E.AddOriginalUrl = C.AddOriginalUrl;
        EXPECT_EQ(Joined(AddContentsEntryToLines(C.Before, E, Simple())), C.After) << C.Name;
    }
}

// One entry serves all rows; a row changes just its body template and its link.
TEST(ContentsPage, EntryText) {
    TContentsEntry E = Entry("d/p.htm", "Docs");
    E.FolderCaption = "Manuals";
    E.Description = "about";
    E.OriginalUrl = "http://d/";
    struct Case {
        const char* Name;
        std::string Body;
        std::string Link;
        std::string Text;
    };
    // With an empty link, the opening "<A" becomes "<fa", so the tag is no longer an anchor, while
    // the closing "</a>" stays as it is. The upper case "A" in that row shows that the tag is
    // matched in any case.
    const std::vector<Case> Cases = {
        {"placeholders in any case", "%url%|%CAPTION%|%Folder%|%description%|%OriginalUrl%",
         "d/p.htm", "d/p.htm|Docs|Manuals|about|http://d/"},
        {"every occurrence", "%URL% %URL%", "d/p.htm", "d/p.htm d/p.htm"},
        {"a heading has no link", "<li><A href=\"%URL%\">%Caption%</a>", "",
         "<li><fa href=\"\">Docs</a>"},
        {"a time that is not set is empty", "[%DownloadStart%][%DownloadEnd%]", "x", "[][]"},
    };
    for (const Case& C : Cases) {
        // Built anew for each row, so a body set by one row cannot reach the next.
        TContentsTemplates T = Simple();
        T.Body = C.Body;
        E.Link = C.Link;
        EXPECT_EQ(ContentsEntryText(E, T), C.Text) << C.Name;
    }
    TContentsTemplates T = Simple();
    T.Body = "%DownloadStart%";
    // Set only after the loop, because the last row there needs a start time that is not set. The
    // day is written without a leading zero, the time with a 24-hour clock and two digits each: 5
    // and 14:07:09.
    E.Start = EncodeDateTime(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(ContentsEntryText(E, T), "Tuesday, March 5, 2024 14:07:09");
}

TEST(ContentsPage, ProjectTemplatesReplaceTheUsersForOneProject) {
    const TContentsTemplates User = DefaultContentsTemplates();
    // Option lines follow the address line as name=value, and the names match in any case, as
    // "contentsending" shows. A template that is not named, here the header, comes from the user's
    // set.
    const TContentsTemplates T = ProjectContentsTemplates(
        User, "http://a/\r\nContentsBody=<p>%URL%</p>\r\ncontentsending=</body>");
    EXPECT_EQ(T.Body, "<p>%URL%</p>");
    EXPECT_EQ(T.Ending, "</body>");
    EXPECT_EQ(T.Header, User.Header);
    // The first line is an address, never an option line.
    EXPECT_EQ(ProjectContentsTemplates(User, "contentsbody=x").Body, User.Body);
}

TEST(ContentsPage, TwoExportsIntoOneFolderListEachPageOnce) {
    twtest::TempDir Dir;
    const std::string Folder = Dir.str() + "/";
    // The second run repeats both entries, so it has to find them in the file the first run wrote.
    // Without that look-up each link would be counted twice below.
    for (int Run = 0; Run < 2; ++Run) {
        ASSERT_TRUE(AddContentsEntry(Folder, Entry("a.com/index.htm", "A site"),
                                     DefaultContentsTemplates()));
        ASSERT_TRUE(AddContentsEntry(Folder, Entry("a.com/more.htm", "A site", true),
                                     DefaultContentsTemplates()));
    }
    // Read as raw bytes, so the "\r\n" line ends can be checked.
    const std::string Page = twtest::ReadFileBytes(Dir.path() / "contents.htm");
    // Moves on by one character after each match, so overlapping matches would count too.
    auto Count = [&](const std::string& S) {
        std::size_t N = 0;
        for (std::size_t P = Page.find(S); P != std::string::npos; P = Page.find(S, P + 1)) ++N;
        return N;
    };
    EXPECT_EQ(Count("a.com/index.htm"), 1u);
    EXPECT_EQ(Count("a.com/more.htm"), 1u);
    EXPECT_EQ(Count("<ContentsFile />"), 1u);
    // 18 is the 16 characters of "<ContentsFile />" plus "\r\n", so the marker must be the very
    // last line of the file.
    EXPECT_EQ(Page.substr(Page.size() - 18), "<ContentsFile />\r\n");
}

}  // namespace
}  // namespace tw
