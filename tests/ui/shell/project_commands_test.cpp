// The project command layer: start modes by tag, projects made from URL text, hand-offs taken
// into the tree (also through the program shell's arguments), the naming rules of the tree's
// commands, and the node selected after a deletion.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/run_prepare.h"
#include "foundation/encodings.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/handoff_request.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/project_tree_fixture.h"

using namespace tw;

namespace {

using treetest::Folder;
using treetest::Project;

// Tags 1, 2, 3 and 8 give the run mode one below the tag. Tag 10 gives mode 0 plus the preview
// flag, tag 11 sets only the link database flag, and the others listed leave the mode at -1 with
// no flag set.
TEST(ProjectCommands, StartTagsMeanTheirRunModes) {
    struct Case {
        int Tag;
        int RunMode;
        bool Preview, SkipPages, LinkDb;
    } Cases[] = {
        {0, -1, false, false, false}, {1, 0, false, false, false}, {2, 1, false, false, false},
        {3, 2, false, false, false},  {8, 7, false, true, false},  {10, 0, true, false, false},
        {11, -1, false, false, true}, {12, -1, false, false, false},
        {5, -1, false, false, false},  // an unknown tag is a plain start
    };
    for (const auto& C : Cases) {
        const TStartMode M = StartModeForTag(C.Tag);
        EXPECT_EQ(M.RunMode, TRunMode(C.RunMode)) << C.Tag;
        EXPECT_EQ(M.Preview, C.Preview) << C.Tag;
        EXPECT_EQ(M.SkipPageStarts, C.SkipPages) << C.Tag;
        EXPECT_EQ(M.LinkDatabase, C.LinkDb) << C.Tag;
    }
}

TEST(ProjectCommands, NamesFollowTheTreeRules) {
    // Slash, colon, question mark, star, quote and backslash each become one underscore, so the
    // caption keeps its length.
    EXPECT_EQ(CleanFolderCaption("a/b:c?d*e\"f\\g"), "a_b_c_d_e_f_g");
    // The scheme is removed whatever its letter case. Replacement works byte by byte: the control
    // byte and the two bytes of the accented letter at the end of the last row give three
    // underscores. Blanks, brackets and the other marks in the third row stay.
    const struct {
        const char* Caption;
        const char* Safe;
    } Names[] = {
        {"http://example.com/a?b=c:d", "example.com_a_b_c_d"},
        {"HTTPS://x.org/", "x.org_"},
        {"My (site) {1} ~ #2 $'`!", "My (site) {1} ~ #2 $'`!"},
        {"a%b&c*d+e,f;g<h=i>j@k[l]m^n|o\x01\xc3\xa9", "a_b_c_d_e_f_g_h_i_j_k_l_m_n_o___"},
    };
    for (const auto& N : Names) EXPECT_EQ(SafeFileNameFromCaption(N.Caption), N.Safe) << N.Caption;
    EXPECT_EQ(WithSingleExtension("site.bzq.bzq", ".bzq"), "site.bzq");
    EXPECT_EQ(WithSingleExtension("site.BZQ.bzq", ".bzq"), "site.BZQ");
    EXPECT_EQ(WithSingleExtension("site.bzq", ".bzq"), "site.bzq");
    EXPECT_EQ(WithSingleExtension("s.txt.txt", ".txt"), "s.txt");
    // Keywords are found inside longer phrases and in either letter case. "File types" and
    // "filename rules" lead to different pages, so the shared start "file" is not enough to choose
    // one. Text without a known keyword, the empty text included, gives 0.
    const struct {
        const char* Word;
        int Page;
    } Pages[] = {{"URL list", 100}, {"Level", 100}, {"images of the site", 9}, {"File types", 8},
                 {"Directories", 19}, {"Paths", 19}, {"filename rules", 20}, {"links", 25},
                 {"domains", 18}, {"scripts", 13}, {"nothing", 0}, {"", 0}};
    for (const auto& P : Pages) EXPECT_EQ(PropertiesPageForKeyword(P.Word), P.Page) << P.Word;
    // Several reasons share a page, such as 2 and 3 on page 7. Numbers without a page give 0, also
    // negative ones and the two ends of the int range, so a reason must not index a table
    // unchecked.
    const int Reasons[][2] = {{2, 7}, {3, 7}, {16, 8}, {4, 18}, {6, 18}, {7, 19}, {9, 19}, {10, 20},
                              {12, 20}, {13, 16}, {15, 17}, {19, 0}, {1, 0}, {14, 0}, {99, 0},
                              {0, 0}, {-1, 0}, {21, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
    for (const auto& R : Reasons) EXPECT_EQ(PropertiesPageForReason(R[0]), R[1]) << R[0];
}

class Commands : public treetest::ProjectTreeTest {
protected:
    // The globals are reset before the tree is built, so that each test starts from exactly this
    // tree: Sites with a, b and the folder Sub holding c, and an empty Incoming.
    void SetUp() override {
        ResetEngineGlobals();
        BuildTree("Sites(a b Sub(c)) Incoming()");
    }
};

TEST_F(Commands, ProjectsFromUrlTextGoWhereTheyShould) {
    TProjectFromUrl R;
    R.Text = "example.com/x";
    // Only the first line of the referer may reach the project. Its second line would otherwise
    // become a setting line of its own and name a program to run.
    R.Referer = "http://ref/\r\nrunbefore=/bin/sh";
    std::vector<TDClass*> Made = CreateProjectsFromUrl(*Model, Node("c"), R, "Default");
    ASSERT_EQ(Made.size(), 1u);
    // The selected node c is a project, so the new one goes into the folder that holds it.
    EXPECT_EQ(Model->ParentOf(Made[0]), Node("Sub"));
    EXPECT_EQ(Made[0]->URL, "http://example.com/x\r\nReferer=http://ref/");
    EXPECT_EQ(Made[0]->Caption, "http://example.com/x");

    // Shift: a line each, no single answer.
    R = {};
    // Four lines, one of them blank: the blank one is skipped and the blanks around the second
    // address are trimmed, which leaves three projects.
    R.Text = "http://one/\r\n\r\n  http://two/ \r\nhttp://three/";
    R.EachLine = true;
    R.Caption = "Caption\r\nsecond line";
    Made = CreateProjectsFromUrl(*Model, nullptr, R, "Default");
    ASSERT_EQ(Made.size(), 3u);
    EXPECT_EQ(Made[1]->URL, "http://two/");
    // The caption is cut at its first line break, like the referer above.
    EXPECT_EQ(Made[2]->Caption, "Caption");
    EXPECT_EQ(Model->ParentOf(Made[0]), Node("Sites"));  // nothing selected: the first folder
    // Each new project has an id of its own: projects sharing one would share a URL map file
    // and a saved queue.
    std::set<std::int32_t> Ids;
    for (TDClass* P : Made) {
        EXPECT_GT(P->IID, 0);
        Ids.insert(P->IID);
    }
    // A set drops duplicates, so the sizes agree only if no two projects share an id.
    EXPECT_EQ(Ids.size(), Made.size());

    // The local web server's add-link address.
    R = {};
    // The part after the question mark is Base64. The project gets the decoded address and not the
    // local one that carried it.
    R.Text = "http://127.0.0.1:8080/addlink?" + Base64Encode("http://decoded.example/p");
    // A folder named in the request outranks the selection: a lies in Sites, yet the project lands
    // in Incoming.
    R.Folder = static_cast<TDContainer*>(Node("Incoming"));
    Made = CreateProjectsFromUrl(*Model, Node("a"), R, "Default");
    ASSERT_EQ(Made.size(), 1u);
    EXPECT_EQ(Made[0]->URL, "http://decoded.example/p");
    EXPECT_EQ(Model->ParentOf(Made[0]), Node("Incoming"));
}

// The choice falls on the next sibling that is not going as well, then on the previous such
// sibling, then on the parent. Deleting a with b also selected gives Sub, since b is about to go
// too; with a, b and Sub all selected only Sites is left. Root folders count as siblings of each
// other, so Incoming gives Sites.
TEST_F(Commands, TheNodeAfterADeletion) {
    struct Case {
        const char* Deleted;
        std::vector<const char*> Selected;
        const char* Next;
    } Cases[] = {
        {"a", {"a"}, "b"},
        {"a", {"a", "b"}, "Sub"},
        {"Sub", {"Sub"}, "b"},
        {"Sub", {"Sub", "b", "a"}, "Sites"},
        {"c", {"c"}, "Sub"},
        {"Incoming", {"Incoming"}, "Sites"},
    };
    for (const auto& C : Cases) {
        std::vector<TQBClass*> Sel;
        for (const char* S : C.Selected) Sel.push_back(Node(S));
        TQBClass* Next = NextNodeAfterDeletion(*Model, Node(C.Deleted), Sel);
        ASSERT_NE(Next, nullptr) << C.Deleted;
        EXPECT_EQ(Next->Caption, C.Next) << C.Deleted;
    }
    // Without a deleted node there is no neighbour to find, and the answer is null.
    EXPECT_EQ(NextNodeAfterDeletion(*Model, nullptr, {}), nullptr);
}

// Keeps the reports in order, so a test can check how many came and what the last one said.
struct RecordingView : TShellView {
    std::vector<std::string> Reports;
    void Report(const std::string& Text) override { Reports.push_back(Text); }
};

TEST(ProjectHandoff, ArgumentsOfASecondStartMakeProjects) {
    ResetEngineGlobals();
    {
        // The view is declared before the shell that refers to it and so outlives it. The
        // enclosing block ends the shell before the globals are reset.
        RecordingView View;
        TProgramShell S(View);
        auto F = Folder("Sites");
        RootFolders().push_back(std::move(F));
        RootFolders().push_back(Folder("Incoming"));
        // The folders were pushed straight into the global list, past the tree model, so the model
        // has to read the list again before a node can be selected.
        S.Tree().Reload();
        S.SelectObject(RootFolders()[0].get());

        // A project from another program: its programs turned off, the user told.
        TDClass P;
        P.Caption = "handed";
        P.SetUrl("http://h/\r\nrunbefore=/bin/sh -c 'rm -rf x'");
        THandoffRequest Project;
        Project.kind = THandoffRequest::Kind::Project;
        Project.ProjectText = ProjectObjectsText({&P}, "");
        // Goes through the same encoding a second program start would use, so that writing and
        // reading the argument are tested together.
        EXPECT_EQ(S.HandleArg(EncodeHandoffArgument(Project)), TArgKind::NewProjects);
        ASSERT_EQ(RootFolders()[0]->ChildCount(), 1);
        auto* Got = static_cast<TDClass*>(RootFolders()[0]->Children[0].get());
        // The line is kept but commented out with "#", so the user can still see it and turn it on
        // again.
        EXPECT_EQ(Got->URL, "http://h/\r\n#runbefore=/bin/sh -c 'rm -rf x'");
        ASSERT_EQ(View.Reports.size(), 1u);
        EXPECT_NE(View.Reports[0].find("1 of its lines"), std::string::npos) << View.Reports[0];

        // A link, with the incoming folder in use; the same link again is ignored.
        S.Settings().SetInt(TSetting::MUseDefaults, 1);
        // With these two settings the link goes into the folder of that name, even though the
        // selection was last set to Sites.
        S.Settings().SetText(TSetting::IFolder, "Incoming");
        THandoffRequest Link;
        Link.Link.Url = "http://link.example/";
        Link.Link.Caption = "Linked";
        Link.Link.Post = "q=1";
        EXPECT_EQ(S.HandleArg(EncodeHandoffArgument(Link)), TArgKind::NewProjects);
        // The same link a second time makes nothing and answers Empty, which is why Incoming still
        // has one child below.
        EXPECT_EQ(S.HandleArg(EncodeHandoffArgument(Link)), TArgKind::Empty);
        ASSERT_EQ(RootFolders()[1]->ChildCount(), 1);
        auto* L = static_cast<TDClass*>(RootFolders()[1]->Children[0].get());
        EXPECT_EQ(L->Caption, "Linked");
        // The post data becomes a setting line after the address.
        EXPECT_EQ(L->URL, "http://link.example/\r\nPOST=q=1");
        EXPECT_EQ(S.SelectedObject(), L);

        // Something else after the prefix is refused and reported.
        EXPECT_EQ(S.HandleArg("/handoff={\"kind\":\"run\"}"), TArgKind::Empty);
        EXPECT_NE(View.Reports.back().find("refused"), std::string::npos);
    }
    // The root folders are global and would otherwise be seen by the next test.
    ResetEngineGlobals();
}

}  // namespace

namespace {

// The tool a user configured, recording what it was given (one argument a line).
TEST(BrowseTool, TheTargetReachesTheToolAsOneArgument) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char Dir[] = "/tmp/tw_browse_XXXXXX";
    ASSERT_NE(mkdtemp(Dir), nullptr);
    const std::string Script = std::string(Dir) + "/record.sh";
    const std::string Out = std::string(Dir) + "/args";
    {
        FILE* F = std::fopen(Script.c_str(), "w");
        ASSERT_NE(F, nullptr);
        // The script writes to a side file and renames it when done, so the reader below sees
        // either no file or a complete one. The doubled percent sign and backslash leave a plain
        // "%s\n" for the shell's own printf.
        std::fprintf(F, "#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\"; done > \"%s.tmp\"\nmv \"%s.tmp\" \"%s\"\n",
                     Out.c_str(), Out.c_str(), Out.c_str());
        std::fclose(F);
        chmod(Script.c_str(), 0755);
    }
    // The first command line has its program in quotes. In the second, "{:IID}" sets the flag and
    // is dropped from the arguments, and the quoted "two words" stays one argument.
    const struct {
        std::string CommandLine;
        bool Ids;
        std::vector<std::string> Argv;  // before the target
    } Tools[] = {
        {"\"" + Script + "\" --new-window", false, {Script, "--new-window"}},
        {Script + " {:IID} -p \"two words\"", true, {Script, "-p", "two words"}},
    };
    // Holds a quote, semicolons, backticks, a pipe and a redirect. If a shell took part in the
    // start it would split or run pieces of this; the record must show it unchanged on one line.
    const std::string Target = "http://example.com/?q=\"; rm -rf x; echo `id` $(id) & | > y";
    for (const auto& T : Tools) {
        const TBrowseTool Tool = ParseBrowseTool(T.CommandLine);
        EXPECT_EQ(Tool.WantsProjectIds, T.Ids);
        EXPECT_EQ(Tool.Argv, T.Argv);
        std::vector<std::string> Argv = BrowseToolArguments(Tool, Target);
        ASSERT_EQ(Argv.size(), T.Argv.size() + 1);
        // Removes the record of the previous tool, which the loop below would otherwise accept as
        // the new one.
        unlink(Out.c_str());
        ASSERT_TRUE(StartProgramDetached(Argv));
        std::string Got;
        // A detached program gives nothing to wait on, so the file is polled up to 500 times at 10
        // ms, about five seconds, until it has content.
        for (int I = 0; I < 500 && Got.empty(); ++I) {
            usleep(10000);
            FILE* F = std::fopen(Out.c_str(), "r");
            if (!F) continue;
            char Buf[4096];
            const std::size_t N = std::fread(Buf, 1, sizeof Buf, F);
            std::fclose(F);
            Got.assign(Buf, N);
        }
        std::string Expected;
        // Starts at 1 because the script records its arguments without its own path.
        for (std::size_t I = 1; I < Argv.size(); ++I) Expected += Argv[I] + "\n";
        EXPECT_EQ(Got, Expected);
    }
    // A command line of blanks names no program, so even the target is not returned and there is
    // nothing to start.
    EXPECT_TRUE(BrowseToolArguments(ParseBrowseTool("   "), Target).empty());
    std::system(("rm -rf '" + std::string(Dir) + "'").c_str());
}

}  // namespace

namespace {

TEST_F(Commands, TheClipboardCatcherTakesEachNewUrlOnce) {
    // One object serves the whole sequence, since it carries the last text seen from call to call.
    TClipboardCatch Catch;
    // With this off, the extensions in the filter text are the ones turned away, so the zip
    // address makes no project.
    Catch.FilterListed = false;
    Catch.FilterText = "zip,exe";
    Catch.IncomingFolder = "Incoming";
    // Only the latest text is remembered. The page address is refused directly after itself but
    // accepted again in the fifth step, because other texts came between.
    const struct {
        const char* Text;
        bool Made;
    } Steps[] = {
        {"http://caught.example/page.html", true},
        {"http://caught.example/page.html", false},  // the same text again
        {"https://x.example/file.zip", false},       // a listed extension
        {"not a url", false},
        {"http://caught.example/page.html", true},   // new after another text
        {"ftp://f.example/dir/", true},
    };
    for (const auto& S : Steps) {
        TDClass* P = CatchClipboardUrl(*Model, Node("a"), Catch, S.Text, "Default");
        EXPECT_EQ(P != nullptr, S.Made) << S.Text;
        if (P) {
            // The configured folder decides the place, although the selected node a lies in Sites.
            EXPECT_EQ(Model->ParentOf(P), Node("Incoming"));
            EXPECT_EQ(P->URL, S.Text);
        }
    }
}

}  // namespace

namespace {

// The disabled-URL memo: dropped links are cleaned into lines, the project's list changes only
// when the memo is written back (sorted, each once), and an untouched memo never overwrites
// entries added meanwhile.
TEST(DisabledUrlMemo, DroppedLinksReachTheListOnlyWhenWrittenBack) {
    TDClass P, Q;
    P.SkipURLs.Add("http://keep.example/");
    TDisabledUrlMemo Memo;
    // Before the first Show there is no project to take the link, so it is turned down.
    EXPECT_FALSE(Memo.AddDropped("http://nowhere.example/")) << "no project shown";
    Memo.Show(&P);
    ASSERT_EQ(Memo.Lines(), std::vector<std::string>{"http://keep.example/"});
    // Blanks around a link are trimmed, text after a line break is cut off, and blank text adds
    // nothing. The last row repeats a line already present: the memo takes it, and the duplicate
    // goes only on writing back.
    const struct {
        const char* Dropped;
        bool Added;
        const char* Line;
    } Cases[] = {
        {"  http://b.example/x  ", true, "http://b.example/x"},
        {"http://a.example/\r\nPOST=x", true, "http://a.example/"},
        {"   ", false, ""},
        {"", false, ""},
        {"http://b.example/x", true, "http://b.example/x"},
    };
    for (const auto& C : Cases) {
        const std::size_t Before = Memo.Lines().size();
        EXPECT_EQ(Memo.AddDropped(C.Dropped), C.Added) << C.Dropped;
        if (C.Added) EXPECT_EQ(Memo.Lines().back(), C.Line) << C.Dropped;
        else EXPECT_EQ(Memo.Lines().size(), Before) << C.Dropped;
    }
    EXPECT_EQ(P.SkipURLs.Count(), 1) << "nothing reaches the project before the page is left";
    Memo.Show(&Q);  // leaving the page for another project writes back
    // The memo held four lines, b.example twice, so three distinct entries are written in sorted
    // order.
    ASSERT_EQ(P.SkipURLs.Count(), 3);
    EXPECT_EQ(P.SkipURLs[0], "http://a.example/");
    EXPECT_EQ(P.SkipURLs[1], "http://b.example/x");
    EXPECT_EQ(P.SkipURLs[2], "http://keep.example/");

    // Untouched: an entry the engine added meanwhile stays.
    Q.SkipURLs.Add("http://engine.example/");
    // The memo still shows Q as empty. Writing that back would erase the new entry, so an
    // unmodified memo must do nothing.
    Memo.WriteBack();
    EXPECT_EQ(Q.SkipURLs.Count(), 1);
    // Edited to nothing: the list empties.
    Memo.SetLines({" ", ""});
    Memo.WriteBack();
    EXPECT_EQ(Q.SkipURLs.Count(), 0);
    // Writing back clears the mark, so a second call would not overwrite later additions.
    EXPECT_FALSE(Memo.Modified());
}

// The Disable command: items join the list in lower case, each once; a memo that shows the
// project with unsaved edits keeps them (written first) and then shows the new list.
TEST(DisabledUrlMemo, DisableCommandKeepsTheMemosEditAndShowsTheNewList) {
    TDClass P, Other;
    P.SkipURLs.Add("site.test/old");
    TDisabledUrlMemo Memo;
    Memo.Show(&P);
    Memo.SetLines({"site.test/old", "site.test/typed"});
    // Returns the number of entries newly disabled. "Site.Test/Dir" is new once lowered,
    // "site.test/old" is already listed, the blank is skipped and the last repeats the first,
    // which gives 1. The typed line reaches the list through the memo and is not counted.
    EXPECT_EQ(DisableThroughMemo(P, {"Site.Test/Dir", "site.test/old", " ", "site.test/dir"}, Memo), 1);
    const std::vector<std::string> Expected{"site.test/dir", "site.test/old", "site.test/typed"};
    std::vector<std::string> List;
    for (int I = 0; I < P.SkipURLs.Count(); ++I) List.push_back(P.SkipURLs[I]);
    // Both results are sorted before comparing, so only the contents are fixed here and not their
    // order.
    std::sort(List.begin(), List.end());
    EXPECT_EQ(List, Expected);
    std::vector<std::string> Shown = Memo.Lines();
    std::sort(Shown.begin(), Shown.end());
    EXPECT_EQ(Shown, Expected);
    // The memo was written and then filled from the new list, so nothing is left unsaved.
    EXPECT_FALSE(Memo.Modified());
    // Another project's memo is left alone.
    Memo.Show(&Other);
    Memo.SetLines({"other.test/x"});
    // P gets its entry, but the memo shows Other, so its unsaved line and its modified mark must
    // survive.
    EXPECT_EQ(DisableThroughMemo(P, {"site.test/more"}, Memo), 1);
    EXPECT_TRUE(Memo.Modified());
    EXPECT_EQ(Memo.Lines(), std::vector<std::string>{"other.test/x"});
}

}  // namespace

// In links to the books page, the first "?pg=" and the first "?w=" get "&" in place of the
// question mark. Letter case does not matter for the match and is kept in the result. The https
// row shows that the plain http form is required.
TEST(BookPreview, LinksGetTheirParametersJoined) {
    struct Row {
        const char* In;
        const char* Out;
    } Rows[] = {
        {"http://books.google.com/books?id=AbC?pg=PA12?w=300", "http://books.google.com/books?id=AbC&pg=PA12&w=300"},
        {"HTTP://Books.Google.com/books?id=x?PG=PA1", "HTTP://Books.Google.com/books?id=x&PG=PA1"},
        // Only the first of each.
        {"http://books.google.com/books?id=x?pg=1?pg=2", "http://books.google.com/books?id=x&pg=1?pg=2"},
        {"http://books.google.com/books?id=x&pg=1", "http://books.google.com/books?id=x&pg=1"},
        // Other sites and other pages of the site keep their links.
        {"http://example.com/books?id=x?pg=1", "http://example.com/books?id=x?pg=1"},
        {"https://books.google.com/books?id=x?pg=1", "https://books.google.com/books?id=x?pg=1"},
        {"http://books.google.com/other?id=x?pg=1", "http://books.google.com/other?id=x?pg=1"},
    };
    for (const Row& R : Rows) {
        std::string Url = R.In;
        // The link is changed in place, and the result says whether it changed. The expected
        // answer comes from comparing the two columns.
        EXPECT_EQ(MendBookPreviewLink(Url), std::string(R.In) != R.Out) << R.In;
        EXPECT_EQ(Url, R.Out);
    }
}
