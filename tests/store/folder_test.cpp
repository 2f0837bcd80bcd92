// Folders: their keys, children in the object stream (counts that lie, blocks that give no
// object, nesting too deep), the base folder, sorting, the lookups over the tree, and the two
// small records kept beside projects and folders.
#include "store/folder.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/an_stream_kinds.h"
#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/project.h"
#include "store/tree_file.h"

using namespace tw;

namespace {

// Builds folder trees in memory and as object text, and checks that both forms agree. A folder
// owns its children and each child project points back to its folder; in the text, a folder's
// Count says how many of the following blocks are its children. The lookups walk the process-wide
// root folders, so the fixture resets the engine around each test. Path handling, sorting, and the
// layout and running-download records are checked with the same helpers.
class Folders : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }

    // Every top-level object of an object text, read through the string-list stream.
    static std::vector<std::unique_ptr<TClass>> ReadAll(const std::string& Text) {
        TStringList lines;
        lines.SetText(Text);
        TStringsStream s(lines, smRead);
        std::vector<std::unique_ptr<TClass>> out;
        while (!s.AtEnd) out.push_back(s.ReadNextObject());
        return out;
    }
    static std::string TextOf(TClass& Obj) {
        TStringList lines;
        SaveObjectToStrings(Obj, lines);
        return lines.Text();
    }
    static TDContainer* AsFolder(const std::unique_ptr<TClass>& O) {
        return dynamic_cast<TDContainer*>(O.get());
    }
    // The folder takes ownership and the returned pointer is only borrowed: it is good as long as
    // the project exists.
    static TDClass* AddProject(TDContainer& F, std::int32_t IID, const std::string& Caption = "") {
        auto p = std::make_unique<TDClass>();
        p->IID = IID;
        p->Caption = Caption;
        return static_cast<TDClass*>(F.AddChild(std::move(p)));
    }
    static TDContainer* AddFolder(TDContainer& F, const std::string& Caption,
                                  std::int32_t IID = 0) {
        auto f = std::make_unique<TDContainer>();
        f->Caption = Caption;
        f->IID = IID;
        return static_cast<TDContainer*>(F.AddChild(std::move(f)));
    }
    // The reference is to the folder itself and not to the list's slot, so it stays good when more
    // roots are added and the list grows.
    static TDContainer& AddRoot(const std::string& Caption) {
        RootFolders().push_back(std::make_unique<TDContainer>());
        RootFolders().back()->Caption = Caption;
        return *RootFolders().back();
    }
};

TEST_F(Folders, KeysOfAnEmptyAndAFullFolder) {
    TDContainer empty;
    // Text, Dir, Expanded and Count are written even when empty or zero, while IID, Descr and the
    // HTTP keys are left out when they hold nothing.
    EXPECT_EQ(TextOf(empty),
              "[Object]\r\nType=1\r\nText=\r\nDir=\r\nExpanded=False\r\nCount=0\r\n");

    TDContainer f;
    f.IID = 4;
    f.Caption = "Sites";
    f.Dir = "c:\\sites\\";
    f.Expanded = true;
    f.Descr = "notes";
    f.HTTPPasswordProtect = true;
    f.HTTPUsername = "viewer";
    f.HTTPPassword = "s3cret";
    AddProject(f, 7, "P");
    const std::string text = TextOf(f);
    // The child's block is cut from the text under test, so this comparison fixes only the
    // folder's own lines, their order, and that the child follows directly after Count.
    EXPECT_EQ(text,
              "[Object]\r\nType=1\r\nIID=4\r\nText=Sites\r\nDir=c:\\sites\\\r\nExpanded=True\r\n"
              "Descr=" +
                  Base64Encode("notes") +
                  "\r\nHTTPPasswordProtect=True\r\nHTTPUsername=viewer\r\n"
                  "HTTPPassword=" +
                  EncodeStoredPassword("s3cret") + "\r\nCount=1\r\n" +
                  text.substr(text.find("[Object]\r\nType=0")));
    EXPECT_EQ(text.find("s3cret"), std::string::npos);

    auto objs = ReadAll(text);
    ASSERT_EQ(objs.size(), 1u);
    TDContainer* back = AsFolder(objs[0]);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->IID, 4);
    EXPECT_EQ(back->Caption, "Sites");
    EXPECT_EQ(back->Dir, "c:\\sites\\");
    EXPECT_TRUE(back->Expanded);
    EXPECT_EQ(back->Descr, "notes");
    EXPECT_TRUE(back->HTTPPasswordProtect);
    EXPECT_EQ(back->HTTPUsername, "viewer");
    EXPECT_EQ(back->HTTPPassword, "s3cret");
    ASSERT_EQ(back->ChildCount(), 1);
    // The link to the parent isn't stored in the text; the reader has to set it when it adds the
    // child.
    EXPECT_EQ(static_cast<TDClass*>(back->Children[0].get())->ParentFolder, back);

    // A password stored by an older version in plain text still reads.
    auto plain = ReadAll("[Object]\r\nType=1\r\nText=F\r\nDir= c:\\a \r\nHTTPPassword=open\r\n");
    EXPECT_EQ(AsFolder(plain[0])->HTTPPassword, "open");
    // The stored path had blanks around it and no backslash at the end; reading trims it and adds
    // one.
    EXPECT_EQ(AsFolder(plain[0])->Dir, "c:\\a\\");
}

TEST_F(Folders, PasswordIsLeftOutOfClipboardCopies) {
    TDContainer f;
    f.Caption = "F";
    f.HTTPUsername = "viewer";
    f.HTTPPassword = "s3cret";
    TMemoryClipboard clip;
    {
        TClpStream s(smRewrite, &clip);
        s.WriteObject(f);
    }
    std::string text;
    ASSERT_TRUE(clip.GetText(text));
    // The user name is looked for as well, to show that the password alone is held back and not
    // the whole group of keys.
    EXPECT_NE(text.find("HTTPUsername=viewer"), std::string::npos);
    EXPECT_EQ(text.find("HTTPPassword"), std::string::npos);
}

TEST_F(Folders, ChildrenFollowTheCountAndStopAtTheEnd) {
    struct Case {
        const char* Name;
        std::string Text;
        size_t TopLevel;
        int Children;  // of the first object
    };
    const std::string p = "[Object]\r\nType=0\r\nCaption=P\r\n";
    // A missing, negative or unreadable count works as 0, so the blocks that follow become
    // top-level objects. In the last case Count=4 is used up by code 9, the layout, the bare
    // object and the first project; only that project becomes a child, and the second one is left
    // at the top, which makes two top-level objects. The huge count must not be used to reserve
    // memory.
    const Case cases[] = {
        {"count 3, two objects follow", "[Object]\r\nType=1\r\nText=F\r\nCount=3\r\n" + p + p, 1,
         2},
        {"no count: the next objects are top-level", "[Object]\r\nType=1\r\nText=F\r\n" + p + p, 3,
         0},
        {"a count far too large", "[Object]\r\nType=1\r\nText=F\r\nCount=2147483647\r\n" + p, 1, 1},
        {"a negative count", "[Object]\r\nType=1\r\nText=F\r\nCount=-5\r\n" + p, 2, 0},
        {"a count that is not a number", "[Object]\r\nType=1\r\nText=F\r\nCount=two\r\n" + p, 2, 0},
        {"count 1 at the very end", "[Object]\r\nType=1\r\nText=F\r\nCount=1\r\n", 1, 0},
        // Blocks that give no object, and objects that are no tree nodes, use up the count.
        {"unknown codes and records use up the count",
         "[Object]\r\nType=1\r\nText=F\r\nCount=4\r\n[Object]\r\nType=9\r\n"
         "[Object]\r\nType=4\r\nCaption=L\r\n[Object]\r\nType=65535\r\n" +
             p + p,
         2, 1},
    };
    for (const Case& c : cases) {
        auto objs = ReadAll(c.Text);
        ASSERT_EQ(objs.size(), c.TopLevel) << c.Name;
        TDContainer* f = AsFolder(objs[0]);
        ASSERT_NE(f, nullptr) << c.Name;
        EXPECT_EQ(f->ChildCount(), c.Children) << c.Name;
    }
}

TEST_F(Folders, DeepNestingIsFlattenedWithoutLosingAnything) {
    // 300 folders, each holding the next, the deepest holding a project; then a second tree.
    const int depth = 300;
    // Each folder's Count=1 claims the next block, and the last one claims the project. "After"
    // belongs to none of them, so it would end up inside the tree if flattening lost track of the
    // counts.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "[Object]\r\nType=1\r\nText=F" + std::to_string(i) + "\r\nCount=1\r\n";
    text += "[Object]\r\nType=0\r\nIID=5\r\nCaption=Deep\r\n";
    text += "[Object]\r\nType=1\r\nText=After\r\nCount=0\r\n";

    auto objs = ReadAll(text);
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(AsFolder(objs[1])->Caption, "After");

    int folders = 0, projects = 0, deepest = 0;
    // A std::function because the lambda calls itself by name, which a lambda held in an auto
    // variable can't do this way.
    std::function<void(TDContainer&, int)> walk = [&](TDContainer& f, int level) {
        ++folders;
        deepest = std::max(deepest, level);
        for (auto& c : f.Children) {
            if (c->Kind == nkFolder)
                walk(static_cast<TDContainer&>(*c), level + 1);
            else {
                ++projects;
                EXPECT_EQ(static_cast<TDClass&>(*c).ParentFolder, &f);
            }
        }
    };
    walk(*AsFolder(objs[0]), 1);
    // All 300 folders must still be there: those beyond the depth limit are moved up, not dropped.
    EXPECT_EQ(folders, depth);
    EXPECT_EQ(projects, 1);
    // The walk gives the top folder level 1, not 0, hence the one added to the limit.
    EXPECT_LE(deepest, kMaxFolderDepth + 1);

    // Writing the flattened tree and reading it again gives the same tree.
    const std::string again = TextOf(*objs[0]);
    auto back = ReadAll(again);
    ASSERT_EQ(back.size(), 1u);
    // A tree within the limit has to pass through unchanged; otherwise each save and load would
    // alter it a little more.
    EXPECT_EQ(TextOf(*back[0]), again);
}

TEST_F(Folders, BaseDir) {
    const std::string pf = ProgramFolder();
    struct Case {
        std::string Dir, Expected;
    };
    // An empty Dir falls back to the path prefix from the options, and a leading ".\" stands for
    // the program folder. Paths that name a server or a drive are complete and stay as they are.
    const Case cases[] = {
        {"", CurrentOptions()->PathPrefix},
        {".\\sites\\", pf + "\\sites\\"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"c:\\sites\\", "c:\\sites\\"},
        // The program folder has no drive letter here: a path from the root stays as it is.
        {"\\sites\\", "\\sites\\"},
        {"\\", "\\"},
    };
    for (const Case& c : cases) {
        TDContainer f;
        f.Dir = c.Dir;
        EXPECT_EQ(f.GetBaseDir(), c.Expected) << c.Dir;
    }
    // With a drive letter, a path from the root lies on the program folder's drive.
    EXPECT_EQ(ResolveStoredDir("\\sites\\", "D:\\Programs\\Tarnwell"), "D:\\sites\\");
    EXPECT_EQ(ResolveStoredDir(".\\sites\\", "D:\\Programs\\Tarnwell"),
              "D:\\Programs\\Tarnwell\\sites\\");
    EXPECT_EQ(ResolveStoredDir("\\\\srv\\x\\", "D:\\Programs"), "\\\\srv\\x\\");
    // Three characters are the shortest path from the root that takes a drive here; only "D:" is
    // used from the program folder, not its directories.
    EXPECT_EQ(ResolveStoredDir("\\xy", "D:\\Programs"), "D:\\xy");
    EXPECT_EQ(ResolveStoredDir("\\x", "D:\\Programs"), "\\x");  // two characters: as it is
    // A program folder that is just a drive is enough, since nothing after the colon is needed.
    EXPECT_EQ(ResolveStoredDir("\\xy", "D:"), "D:\\xy");
    EXPECT_EQ(ResolveStoredDir("\\\\", "D:\\Programs"), "\\\\");
}

TEST_F(Folders, CleanStoredDir) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"   ", ""},
        {"c:\\x", "c:\\x\\"},
        {" c:\\x \\ y  ", "c:\\x\\ y\\"},
        {"c:\\a   \\b \\", "c:\\a\\b\\"},
        {"\t\\\\srv\\share", "\\\\srv\\share\\"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(CleanStoredDir(in), out) << in;
}

TEST_F(Folders, SortChildrenExchangesAsSpecified) {
    TDContainer f;
    for (const char* c : {"d", "b", "a", "c"}) AddProject(f, 0, c);
    // The folder is added last and ends up between the projects "a" and "b": the order comes from
    // the comparer alone, and folders aren't grouped.
    AddFolder(f, "aa");
    std::vector<int> modes;
    f.SortChildren(
        [&](TQBClass& a, TQBClass& b, int mode) {
            modes.push_back(mode);
            return a.Caption.compare(b.Caption);
        },
        3);
    std::string order;
    for (auto& c : f.Children) order += c->Caption + ",";
    EXPECT_EQ(order, "a,aa,b,c,d,");
    // Five children make 4 + 3 + 2 + 1 = 10 pairs. The count would change with another sorting
    // method even if the final order were the same.
    EXPECT_EQ(modes.size(), 10u);  // every pair once
    // The comparer doesn't get the mode as passed in: 3 arrives as 1003, so a comparer has to
    // expect the added 1000.
    for (int m : modes) EXPECT_EQ(m, 1003);

    TDContainer empty;
    // This comparer asks for an exchange every time, which must do no harm when there is no pair
    // to exchange.
    empty.SortChildren([](TQBClass&, TQBClass&, int) { return 1; }, 0);
    EXPECT_EQ(empty.ChildCount(), 0);
}

TEST_F(Folders, AssignFromCopiesTheFolderNotItsChildren) {
    TDContainer a, b;
    a.IID = 3;
    a.Caption = "A";
    a.Dir = "d\\";
    a.Expanded = true;
    a.Descr = "x";
    a.HTTPPasswordProtect = true;
    a.HTTPUsername = "u";
    a.HTTPPassword = "p";
    a.UITag = 9;
    AddProject(a, 1);
    b.AssignFrom(a);
    EXPECT_EQ(b.IID, 3);
    EXPECT_EQ(b.Caption, "A");
    EXPECT_EQ(b.Dir, "d\\");
    EXPECT_TRUE(b.Expanded);
    EXPECT_EQ(b.Descr, "x");
    EXPECT_TRUE(b.HTTPPasswordProtect);
    EXPECT_EQ(b.HTTPUsername, "u");
    EXPECT_EQ(b.HTTPPassword, "p");
    // The source has UITag 9 and one child. Neither goes over to the copy: a child has a single
    // owner and stays with its folder.
    EXPECT_EQ(b.UITag, 0);
    EXPECT_EQ(b.ChildCount(), 0);
}

TEST_F(Folders, ChildrenAreAddedMovedAndExtracted) {
    TDContainer f;
    EXPECT_EQ(f.Kind, nkFolder);
    TDClass* p = AddProject(f, 1);
    EXPECT_EQ(p->ParentFolder, &f);
    EXPECT_EQ(f.AddChild(nullptr), nullptr);
    auto qm = std::make_unique<TQBClass>();  // kind 0: not a tree node
    // Null is also the answer for an object that is no tree node, so a caller that isn't sure of
    // the kind has to check the result before using it.
    EXPECT_EQ(f.AddChild(std::move(qm)), nullptr);
    // Inserting at position 0 moves the project from index 0 to 1, which the two index checks
    // below confirm.
    TDContainer* sub = static_cast<TDContainer*>(f.InsertChild(0, std::make_unique<TDContainer>()));
    EXPECT_EQ(f.IndexOfChild(sub), 0);
    EXPECT_EQ(f.IndexOfChild(p), 1);
    // Ownership passes to the caller, so p stays usable because "out" keeps the project alive. Its
    // link to the folder is cleared, so it can't point to a folder it has left.
    std::unique_ptr<TQBClass> out = f.ExtractChild(p);
    ASSERT_EQ(out.get(), p);
    EXPECT_EQ(p->ParentFolder, nullptr);
    // A child that is no longer in the folder gives null, so extracting twice does no damage.
    EXPECT_EQ(f.ExtractChild(p), nullptr);
    sub->AddChild(std::move(out));
    EXPECT_EQ(p->ParentFolder, sub);
}

TEST_F(Folders, FindProjectByIdSearchesDepthFirstAndNeverAnswersFolders) {
    EXPECT_EQ(FindProjectById(1), nullptr);
    TDContainer& r1 = AddRoot("One");
    r1.IID = 50;  // a root folder with the IID looked for is never the answer
    TDContainer* sub = AddFolder(r1, "Sub", 50);
    TDContainer* subsub = AddFolder(*sub, "SubSub");
    // This project lies two folders down but in a branch added before "later". A search that went
    // level by level would meet "later" first, so the check below tells the two orders apart.
    TDClass* deep = AddProject(*subsub, 50, "deep");
    TDClass* later = AddProject(r1, 50, "later");
    TDContainer& r2 = AddRoot("Two");
    TDClass* other = AddProject(r2, 7);
    TDClass* minusOne = AddProject(r2, -1);

    EXPECT_EQ(FindProjectById(50), deep);  // inside a folder inside a folder, found first
    EXPECT_NE(FindProjectById(50), later);
    EXPECT_EQ(FindProjectById(7), other);
    // A project with the ID -1 does exist in the second tree, yet -1 is never looked up: it gives
    // null like an unknown ID.
    EXPECT_EQ(FindProjectById(-1), nullptr);
    EXPECT_NE(minusOne, nullptr);
    EXPECT_EQ(FindProjectById(8), nullptr);
    EXPECT_TRUE(ProjectIdExists(7));
    EXPECT_FALSE(ProjectIdExists(8));
}

TEST_F(Folders, FindFolderByNameTakesTheFirstInTreeOrder) {
    TDContainer& r1 = AddRoot("Alpha");
    TDContainer* news = AddFolder(r1, "News");
    // In tree order this folder comes before the root "SPORT", so the deeper folder wins although
    // the other one is at the top level.
    TDContainer* inner = AddFolder(*news, "Sport");
    AddProject(r1, 1, "sport");  // projects are never answered
    TDContainer& r2 = AddRoot("SPORT");
    TDContainer* news2 = AddFolder(r2, "NEWS");

    EXPECT_EQ(FindFolderByName("sport"), inner);
    EXPECT_EQ(FindFolderByName("news"), news);
    EXPECT_EQ(FindFolderByName("alpha"), &r1);
    EXPECT_EQ(FindFolderByName("Alpha"), nullptr);  // the caller passes a lower-case name
    EXPECT_EQ(FindFolderByName("missing"), nullptr);
    // Erasing the root destroys the whole first tree, so r1, news and inner must not be used after
    // this line. The same names are now found in the second tree, with a root folder itself as one
    // of the answers.
    RootFolders().erase(RootFolders().begin());
    EXPECT_EQ(FindFolderByName("sport"), &r2);
    EXPECT_EQ(FindFolderByName("news"), news2);
}

TEST_F(Folders, WindowLayoutRecord) {
    TUILayout fresh;
    EXPECT_EQ(fresh.LeftPanel, 2147483647);
    EXPECT_EQ(fresh.Monitors, 2147483647);
    EXPECT_EQ(fresh.Browser, 20671);
    EXPECT_EQ(fresh.Other, 29);
    TUILayout l;
    l.Caption = "Wide";
    l.LeftWidth = 200;
    // Zero is written out like other values, as the BottomHeight=0 line in the expected text
    // shows.
    l.BottomHeight = 0;
    EXPECT_EQ(
        TextOf(l),
        "[Object]\r\nType=4\r\nCaption=Wide\r\nLeftPanel=2147483647\r\nMonitors=2147483647\r\n"
        "Browser=20671\r\nOther=29\r\nLeftWidth=200\r\nRightWidth=0\r\nBottomHeight=0\r\n");
    auto objs = ReadAll("[Object]\r\nType=4\r\nCaption=Narrow\r\nLeftWidth=10\r\n");
    auto* back = dynamic_cast<TUILayout*>(objs[0].get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Caption, "Narrow");
    EXPECT_EQ(back->LeftWidth, 10);
    EXPECT_EQ(back->LeftPanel, 0);  // missing: 0, not the constructor's value
    EXPECT_EQ(back->Browser, 0);
}

TEST_F(Folders, RunningDownloadRecord) {
    TLockedDownload d;
    d.ID = 12;
    d.LastStart = 44000.5;
    d.LastEnd = 44000.75;
    d.S200 = 3;
    d.SavedPages.Add("http://a/");
    d.SavedPages.Add("http://b/");
    const std::string text = TextOf(d);
    // Each date is written as the eight bytes of the double, in decimal and each followed by a
    // colon, so no digits are lost and 44000.75 comes back exactly. The page list has to fit on
    // one line, so its entries are joined by two control characters instead of line breaks.
    EXPECT_EQ(text,
              "[Object]\r\nType=5\r\nID=12\r\nLastStart=0:0:0:0:16:124:229:64:\r\n"
              "LastEnd=0:0:0:0:24:124:229:64:\r\nS200=3\r\n"
              "SavedPages=http://a/\x02\x01http://b/\r\n");
    auto objs = ReadAll(text);
    auto* back = dynamic_cast<TLockedDownload*>(objs[0].get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ID, 12);
    EXPECT_EQ(back->LastEnd, 44000.75);
    EXPECT_EQ(back->SavedPages.Count(), 2);
    EXPECT_FALSE(back->Stopped);

    // An end before the start becomes the start; an end of 0 stays.
    auto early = ReadAll(
        "[Object]\r\nType=5\r\nLastStart=0:0:0:0:16:124:229:64:\r\n"
        "LastEnd=0:0:0:0:0:124:229:64:\r\nStopped=True\r\n");
    // The two stored dates differ in one place, 0 in the end against 16 in the start, which makes
    // the end the earlier one; loading raises it to the start.
    auto* e = dynamic_cast<TLockedDownload*>(early[0].get());
    EXPECT_EQ(e->LastEnd, e->LastStart);
    EXPECT_TRUE(e->Stopped);
    auto none = ReadAll("[Object]\r\nType=5\r\nLastStart=0:0:0:0:16:124:229:64:\r\n");
    EXPECT_EQ(dynamic_cast<TLockedDownload*>(none[0].get())->LastEnd, 0);
}

TEST_F(Folders, TreeReaderWrapsTopLevelProjectsAndDropsOtherObjects) {
    TStringList lines;
    lines.SetText(
        "Stream 1.2 File\r\nObjectsCount=3\r\n"
        "[Object]\r\nType=0\r\nIID=3\r\nCaption=Loose\r\n"
        "[Object]\r\nType=4\r\nCaption=Layout\r\n"
        "[Object]\r\nType=1\r\nText=Real\r\nCount=0\r\n");
    TStringsStream s(lines, smRead);
    TRootFolders roots;
    // The layout is the one object of the three that is neither a project nor a folder. It is read
    // and thrown away, and the result is 2 although the header announces 3.
    EXPECT_EQ(ReadProjectTree(s, roots, "Default"), 2);
    ASSERT_EQ(roots.size(), 2u);
    // The loose project can't be a root itself, so it gets a new folder with the name passed in.
    // That folder keeps the project's place ahead of "Real".
    EXPECT_EQ(roots[0]->Caption, "Default");
    ASSERT_EQ(roots[0]->ChildCount(), 1);
    EXPECT_EQ(roots[0]->Children[0]->Caption, "Loose");
    EXPECT_EQ(roots[1]->Caption, "Real");
}

TEST_F(Folders, MissingTreeFileLoadsNothing) {
    // Without a file the result is 0, and no folder called "Projects" is made just because a name
    // for one was passed.
    EXPECT_EQ(LoadProjectTree(DefaultDataFolder() + "no-such-tree.dat", "Projects"), 0);
    EXPECT_TRUE(RootFolders().empty());
}

}  // namespace
